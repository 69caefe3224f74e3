/*
 * Runs one queued task: for type 1 it deletes archive folders that are no longer in use, then
 * takes the task off the list and commits. Execute finds the task by its id, lets
 * RemoveUnusedArchiveDirectories do the deleting and turns a thrown failure into a log line and a
 * false result. The order matters: the task goes only after the deletion has returned, so a run
 * that throws part way leaves it in the list.
 */
#include "batch/HRemoveFilesBatchCommand.h"

#include <new>
#include <vector>

#include "app/ArchiveStorages.h"
#include "app/HLRAccessLog.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "batch/BatchFailure.h"
#include "batch/PropertyNames.h"
#include "core/FileSystem.h"
#include "core/HDatabaseBuffer.h"
#include "core/HException.h"
#include "objdb/HCollection.h"
#include "server/HGeneralServer.h"
#include "system/HSystem.h"
#include "system/SystemDirectories.h"

HRemoveFilesBatchCommand::HRemoveFilesBatchCommand(HLRSystem& system, const char* name, uint32_t taskId)
    : HBatchCommandBase(system, name, 10), m_taskId(taskId)
{
    // Web requests go on while folders are removed.
    m_maintenance = 0;
    m_leaveMaintenanceOnFailure = 1;
    m_noResultFile = 0;
    m_writePidFile = 0;
    m_forceMaintenance = 0;
}

HObject* HRemoveFilesBatchCommand::QueueUnusedArchiveRemoval() { return AddRemoveFilesTaskEntry(1); }

void HRemoveFilesBatchCommand::RemoveRemoveFilesTask(uint32_t taskId)
{
    if (HCollection* tasks = ToCollection(GetRemoveFilesTaskList()))
        tasks->RemoveOID(taskId);
}

bool HRemoveFilesBatchCommand::OpenLog() { return HBatchCommandBase::OpenLog() ? true : false; }

void HRemoveFilesBatchCommand::Finish()
{
    RemoveStatusFileUnlessInterrupted();
    HBatchCommandBase::Finish();
}

bool HRemoveFilesBatchCommand::Execute(HGeneralServer& server, HCGIArgs&)
{
    if (!CanExecute()) {
        LogError(false, "Cannot execute %s, the system is in maintenance by another task", GetName().GetText());
        return false;
    }
    SetArchiveMaxStringLength(kArchiveCheckMaxStringLength);
    SetArchiveStrictMode(1);
    if (m_taskId == 0)
        return false;
    HObject* task = GetRemoveFilesTask(m_taskId);
    if (task == nullptr)
        return false;

    HString text;
    int32_t code = 0;
    try {
        if (task->GetProperty(BatchProp::Type).GetInt() == 1)
            RemoveUnusedArchiveDirectories(server);
        HLRSystem& system = m_system;
        // The deletion step closes the system object, and the task list has to be writable before
        // the entry can go. When the first switch to read-write is refused, the system is closed
        // and the switch is tried once more.
        if (!system.SetDatabaseMode("lr", HDatabaseEntry::kReadWrite)) {
            system.Close();
            system.SetDatabaseMode("lr", HDatabaseEntry::kReadWrite);
        }
        // Goes by id, so the task pointer fetched before the databases were closed is not used
        // again.
        RemoveRemoveFilesTask(m_taskId);
        system.Commit();
    } catch (...) {
        ReadBatchFailure(DescribeCurrentException(), text, code);
    }
    if (!text.IsEmpty()) {
        LogInfo("Error(%s)", text.GetText());
        return false;
    }
    if (code > 0) {
        LogInfo("Error(%d)", code);
        return false;
    }
    LogInfo("Success!");
    return true;
}

void HRemoveFilesBatchCommand::RemoveUnusedArchiveDirectories(HGeneralServer& server)
{
    if (HSystem* system = server.GetSystemObject())
        system->Close();
    LogInfo("Remove Unused Archive Directory.");
    std::vector<HString> entries;
    FindUnusedMailDirectories(entries);
    LogInfo("Remove %d directory", static_cast<int32_t>(entries.size()));
    if (entries.empty())
        return;
    int64_t total = 0;
    for (const HString& entry : entries) {
        HString path;
        path.Format("%s%s/%s", GetUserDataDirectory().GetText(), "lr", entry.GetText());
        // An entry whose folder is already gone is passed over without an error.
        if (!IsDirectory(path.GetText()))
            continue;
        const int64_t size = GetDirectorySize(path.GetText());
        LogInfo("Remove Start : %s (%lld)", path.GetText(), static_cast<long long>(size));
        // The first folder that cannot be deleted ends the loop. Folders deleted before it stay
        // deleted, and Execute catches the exception.
        if (!DeleteDirectory(path.GetText(), true))
            throw HBatchStepFailure("remove directory");
        LogInfo("Remove Success : %s", path.GetText());
        // A size of zero or below leaves the sum as it was.
        if (size > 0)
            total += size;
    }
    LogInfo("Removed total size : %lld", static_cast<long long>(total));
    WriteAccessLog(0, "System", "退避データ" "の削除", "不要な" "退避データ" "の削除");
}
