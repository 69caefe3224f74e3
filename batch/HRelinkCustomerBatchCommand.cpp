/*
 * Relinks the customers of the chosen mail applications as one unit: when a backup was made, a
 * failure in one application puts the folders of all of them back. RelinkCustomers runs the
 * sequence: collect ids and folder names, copy the folders, relink one application after another,
 * write the log record, or restore after an exception. Folders are copied and renamed after
 * ReleaseDatabases, and ReopenSharedConnection has to follow before databases are used again. In
 * install mode OpenLog, WriteRelinkProgress and Finish also share a status file of numbered lines.
 */
#include "batch/HRelinkCustomerBatchCommand.h"

#include <cstdlib>
#include <new>

#include "app/HLRSystem.h"
#include "batch/PropertyNames.h"
#include "core/BuildVersion.h"
#include "addressbook/MailCustomerRelink.h"
#include "app/LRDataAccess.h"
#include "batch/BatchOptionWalk.h"
#include "batch/BatchErrorText.h"
#include "core/FileSystem.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HCollection.h"
#include "objdb/HSQLiteDatabase.h"
#include "server/HCGIArgs.h"
#include "server/HGeneralServer.h"
#include "system/HSystem.h"
#include "system/SystemAccess.h"
#include "system/SystemDirectories.h"
#include "platform/PlatformFault.h"

namespace {

// Room the backup needs beyond the applications' own size.
constexpr uint64_t kBackupReserveBytes = 1048576;

bool ListHolds(HObject* list, uint32_t oid)
{
    for (HObject* member : GetCollectionMembers(list))
        if (member->GetOID() == oid)
            return true;
    return false;
}

}  // namespace

HRelinkCustomerBatchCommand::HRelinkCustomerBatchCommand(HLRSystem& system, const char* name) : HBatchCommandBase(system, name, 10)
{
    m_leaveMaintenanceOnFailure = 1;
}

int32_t HRelinkCustomerBatchCommand::ParseArgs(HCGIArgs& args)
{
    const int32_t base = HBatchCommandBase::ParseArgs(args);
    if (base != 1)
        return base;
    ReadOptions(args, {{.name = "-wid", .id = &m_wid},
                       {.name = "-aid", .id = &m_aid},
                       {.name = "-nobackup", .flag = &m_noBackup},
                       {.name = "-nocheck", .flag = &m_noCheck},
                       {.name = "-install", .flag = &m_install}});
    return 1;
}

bool HRelinkCustomerBatchCommand::OpenLog()
{
    if (m_install != 0) {
        const HString path = InstallFilePath("status");
        if (!m_statusFile.Open(path.GetText(), kFileReadWrite | kFileCreate | kFileAppend | kFileText |
                                                   kFileShareDenyNone)) {
            LogError(true, "Failed to open status file");
            return false;
        }
    }
    return HBatchCommandBase::OpenLog();
}

void HRelinkCustomerBatchCommand::Finish()
{
    // The closing line of the status file: every end other than kStatusSuccess, a time limit
    // included, reads "Fail".
    if (m_install != 0 && m_statusFile.IsOpen()) {
        WriteRelinkStatusLine(m_status == kStatusSuccess ? "Success" : "Fail");
        m_statusFile.Close();
    }
    HBatchCommandBase::Finish();
}

bool HRelinkCustomerBatchCommand::Execute(HGeneralServer&, HCGIArgs&)
{
    if (!CanExecute()) {
        LogError(false, "Cannot execute %s: the system is in maintenance.", GetName().GetText());
        return false;
    }
    return RelinkCustomers();
}

// Appends to list, so it can be called for one workspace after another. With an aid, only the
// workspace that holds it adds anything: for workspaces {5, 6} and {7}, aid 7 gives {7}, and an
// aid found nowhere leaves the list empty. A null workspace adds nothing.
void HRelinkCustomerBatchCommand::CollectRelinkApplications(HObject* workspace, uint32_t aid,
                                                            std::vector<uint32_t>& list)
{
    HObject* mails = workspace != nullptr ? workspace->GetObject("Mails") : nullptr;
    if (mails == nullptr)
        return;
    if (aid != 0) {
        if (ListHolds(mails, aid))
            list.push_back(aid);
        return;
    }
    for (HObject* member : GetCollectionMembers(mails))
        list.push_back(member->GetOID());
}

// Must run before application folders are copied or renamed, so that no open connection is still
// working on the files in them.
void HRelinkCustomerBatchCommand::ReleaseDatabases()
{
    if (m_server != nullptr)
        if (HSystem* system = m_server->GetSystemObject())
            system->Close();
    HSQLiteDatabase::ReleaseSharedConnection();
}

void HRelinkCustomerBatchCommand::ReopenSharedConnection()
{
    HString transaction;
    transaction.Format("%s/transaction", GetDataDirectory());
    HSQLiteDatabase::InitSharedConnection(transaction.GetText(), GetTempDirectory());
}

bool HRelinkCustomerBatchCommand::RelinkCustomers()
{
    // 1. The applications, in workspace order.
    std::vector<uint32_t> ids;
    // Install mode goes through every workspace whatever m_wid holds; m_aid still narrows the
    // choice.
    if (m_wid == 0 || m_install != 0) {
        std::vector<uint32_t> workspaces;
        for (HObject* member : GetCollectionMembers(GetWorkSpaceList()))
            workspaces.push_back(member->GetOID());
        for (uint32_t wid : workspaces)
            CollectRelinkApplications(GetWorkSpace(wid), m_aid, ids);
    } else if (HObject* workspace = GetWorkSpace(m_wid)) {
        CollectRelinkApplications(workspace, m_aid, ids);
    }
    // The names are made before the databases are released, and the copy and the restore both go
    // through this same list.
    std::vector<HString> names;
    for (uint32_t aid : ids) {
        HString name;
        HMailApplication(aid).MakeMailDirName(name);
        names.push_back(name);
    }

    // 2. A fresh backup folder, also without a backup.
    HString dataDir(GetDataDirectory());
    HString backupDir;
    HString backupData;
    backupDir.Format("%s%s/%s", GetUserDataDirectory().GetText(), "lr", "back");
    backupData.Format("%s/%s", backupDir.GetText(), "data");
    if (IsDirectory(backupDir.GetText()))
        DeleteDirectory(backupDir.GetText(), true);
    CreateDirectories(backupData.GetText(), true);

    // Set once every folder is copied and the connection is open again. Until then the live
    // folders are unchanged, and RestoreBackup must not see a partial copy. With "-nobackup" it
    // stays false and a failure is only logged.
    bool backedUp = false;
    HString error;
    try {
        if (m_noBackup == 0) {
            if (m_noCheck == 0) {
                LogInfo("Checking disk free space...");
                HDiskSpace space;
                // Free space that cannot be read counts as 0, which makes the test below fail and
                // ends the run before anything is copied.
                const uint64_t free =
                    GetDiskFreeSpace64(space) ? (static_cast<uint64_t>(space.high) << 32) | space.low : 0;
                uint64_t needed = 0;
                for (const HString& name : names) {
                    HString path;
                    path.Format("%s/%s", dataDir.GetText(), name.GetText());
                    const int64_t size = GetDirectorySize(path.GetText());
                    // A negative size adds nothing; converted to unsigned it would become a huge
                    // number.
                    needed += size > 0 ? static_cast<uint64_t>(size) : 0;
                }
                // Folders of 3 MB and 5 MB need more than 9 MB free, because the reserve of 1 MB
                // is added once for all of them.
                if (free <= needed + kBackupReserveBytes)
                    throw HBatchStepFailure("no disk free space");
            }
            ReleaseDatabases();
            LogInfo("Copying backup data...");
            for (const HString& name : names) {
                HString source;
                HString target;
                source.Format("%s/%s", dataDir.GetText(), name.GetText());
                target.Format("%s/%s", backupData.GetText(), name.GetText());
                // An application that never stored anything has no folder.
                if (!IsDirectory(source.GetText()))
                    continue;
                if (!CopyDirectoryTree(source.GetText(), target.GetText()))
                    throw HBatchStepFailure("copy directory");
            }
            ReopenSharedConnection();
            backedUp = true;
        }

        // Taken after the backup, so neither the remaining-time estimate nor the logged STime
        // counts the copying.
        m_start = GetCurrentTimeStamp();
        m_total = static_cast<int32_t>(ids.size());
        m_relinked = 0;
        // Without applications the run succeeds and leaves no log record.
        if (!ids.empty()) {
            RelinkApplications(ids);
            // The deadline serves as the end time here: WriteRelinkLog reads it back as ETime.
            SetDeadline(GetCurrentTimeStamp());
            WriteRelinkLog();
        }
        return true;
    } catch (...) {
        // Turns the exception into text while it is still being handled; the restore then runs
        // outside the handler.
        DescribeCaughtFailure(error);
    }

    if (backedUp) {
        ReleaseDatabases();
        LogInfo("%s", error.GetText());
        LogInfo("Restore backup data...");
        RestoreBackup(names, backupData);
        ReopenSharedConnection();
    }
    LogError(false, "%s", error.GetText());
    return false;
}

// Needs a complete backup: a folder missing from it is taken as one that did not exist before the
// run, and its live data is deleted. For mail7 the live folder becomes mail7.restore, the saved
// one is renamed to mail7, and mail7.restore is removed. The backup is moved, not copied. A folder
// that fails makes the result false, but the others are still handled.
bool HRelinkCustomerBatchCommand::RestoreBackup(const std::vector<HString>& names, const HString& backupData)
{
    bool all = true;
    for (const HString& name : names) {
        LogInfo("Restore backup %s data...", name.GetText());
        HString live;
        HString saved;
        HString aside;
        live.Format("%s/%s", GetDataDirectory(), name.GetText());
        saved.Format("%s/%s", backupData.GetText(), name.GetText());
        aside.Format("%s.restore", live.GetText());
        if (!IsDirectory(saved.GetText())) {
            // No folder before the run: whatever the run made goes.
            if (IsDirectory(live.GetText()) && !DeleteDirectory(live.GetText(), true)) {
                LogError(true, "Failed to remove %s", live.GetText());
                all = false;
            }
            continue;
        }
        // The live folder is only set aside, never deleted, until the
        // backup sits in its place: a failed rename must not leave the
        // application without any data.
        if (IsDirectory(aside.GetText()))
            DeleteDirectory(aside.GetText(), true);
        if (IsDirectory(live.GetText()) && RenameFile(live.GetText(), aside.GetText()) != 0) {
            LogError(true, "Failed to set %s aside; the backup stays in %s", live.GetText(), saved.GetText());
            all = false;
            continue;
        }
        if (RenameFile(saved.GetText(), live.GetText()) != 0) {
            LogError(true, "Failed to restore %s; the data of the run is in %s and the backup in %s", live.GetText(),
                     aside.GetText(), saved.GetText());
            all = false;
            continue;
        }
        // The backup is already in place here, so a leftover folder is logged without making the
        // result false.
        if (IsDirectory(aside.GetText()) && !DeleteDirectory(aside.GetText(), true))
            LogError(true, "Failed to remove %s", aside.GetText());
    }
    return all;
}

void HRelinkCustomerBatchCommand::RelinkApplications(const std::vector<uint32_t>& list)
{
    for (uint32_t aid : list) {
        LogInfo("Relink mail(%d) customer...", static_cast<int>(aid));
        platform::FaultStep("relink.account", {aid});
        RelinkMailCustomers(m_system, aid, true);
        LogInfo("Mail(%d) customer is relinked successfully.", static_cast<int>(aid));
        // Checked between applications, so that none is cut off halfway; the progress line follows
        // when the run may go on.
        CheckTimeLimit();
        WriteRelinkProgress();
    }
}

// Writes name, percent done and estimated time left, assuming that the remaining applications take
// as long on average as the finished ones. With 2 of 8 done after 30, that is 25 percent and 30 *
// 6 / 2 = 90 left.
void HRelinkCustomerBatchCommand::WriteRelinkProgress()
{
    if (m_install == 0)
        return;
    m_relinked += 1;
    const int32_t percent = m_total > 0 ? m_relinked * 100 / m_total : 0;
    int64_t elapsed = static_cast<int64_t>(GetCurrentTimeStamp()) - m_start;
    // An elapsed time of 0 would give an estimate of 0 with work still to do; with 1, the first of
    // 8 applications gives 7.
    if (elapsed == 0)
        elapsed = 1;
    // Stays -1, for no estimate, when the clock was set back and the elapsed time is negative.
    int64_t left = -1;
    if (elapsed >= 0 && m_relinked > 0)
        left = elapsed * (m_total - m_relinked) / m_relinked;
    HString text;
    text.Format("%s\t%d\t%d", GetName().GetText(), static_cast<int>(percent), static_cast<int>(left));
    WriteRelinkStatusLine(text.GetText());
}

// Without an open file neither a line is written nor a number used up. The flush lets a reader of
// the file see each line while the run goes on.
void HRelinkCustomerBatchCommand::WriteRelinkStatusLine(const char* text)
{
    if (!m_statusFile.IsOpen())
        return;
    HString line;
    line.Format("%d\t%s\n", ++m_sequence, text);
    m_statusFile.WriteString(line);
    m_statusFile.Flush();
}

// The record needs the "lr" database writable. If its entry has another mode, the database is
// closed and the entry switched, so that the next access opens it for writing; without an entry,
// mode keeps its default and nothing is switched.
void HRelinkCustomerBatchCommand::WriteRelinkLog()
{
    HSystem* system = m_server != nullptr ? m_server->GetSystemObject() : nullptr;
    HDatabaseEntry* entry = system != nullptr ? system->FindDatabase("lr") : nullptr;
    const int32_t mode = entry != nullptr ? entry->mode : HDatabaseEntry::kReadWrite;
    if (entry != nullptr && mode != HDatabaseEntry::kReadWrite) {
        system->CloseDatabase("lr");
        entry->mode = HDatabaseEntry::kReadWrite;
    }
    HObject* list = GetRelinkCustomerLogList();
    HObject* record = CreateStoredObject("Object", list);
    ToCollection(list)->Add(ToPersist(record));
    record->SetPropertyInt(BatchProp::WID, static_cast<int32_t>(m_wid));
    record->SetPropertyInt(BatchProp::AID, static_cast<int32_t>(m_aid));
    record->SetPropertyInt(BatchProp::InstallerMode, m_install);
    record->SetPropertyCString(BatchProp::Version, kBuildNumber);
    record->SetPropertyTimeStamp(BatchProp::STime, m_start);
    record->SetPropertyTimeStamp(BatchProp::ETime, GetDeadline());
    if (system != nullptr) {
        system->Commit();
        system->Close();
    }
    // Put back after the commit and close, so that the record is written in read/write mode and
    // later openings use the former mode.
    if (entry != nullptr)
        entry->mode = mode;
}
