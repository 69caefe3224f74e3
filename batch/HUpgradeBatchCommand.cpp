#include "batch/HUpgradeBatchCommand.h"

#include <new>
#include <vector>

#include "app/HLRSystem.h"
#include "addressbook/CustomerDatabase.h"
#include "app/LRDataAccess.h"
#include "batch/HOptimizeBatchCommand.h"
#include "batch/PropertyNames.h"
#include "batch/RoutineTasks.h"
#include "batch/UpgradeStages.h"
#include "core/FileSystem.h"
#include "core/ErrorCodes.h"
#include "core/HException.h"
#include "core/HStdioFile.h"
#include "core/TextUtils.h"
#include "maillogic/MailIndexRebuild.h"
#include "objdb/HBTreeCounts.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HSQLiteDatabase.h"
#include "server/HCGIArgs.h"
#include "server/HGeneralServer.h"
#include "system/SystemDirectories.h"
#include "platform/PlatformFault.h"

namespace {

constexpr int32_t kCurrentVersion = 50;

// Runs a helper command that the upgrade discards whatever it answers: its
// failure must not turn the upgrade's own exit code into a failure.
void RunDiscarded(HBatchCommandBase& command, HGeneralServer& server)
{
    const int32_t exitCode = server.GetExitCode();
    HCGIArgs none;
    command.Run(server, none);
    server.SetExitCode(exitCode);
}

HString Join(const HString& head, const char* tail)
{
    HString path(head);
    path += tail;
    return path;
}

HString UserPath(const char* relative)
{
    HString path(GetUserDataDirectory());
    path += relative;
    return path;
}

// Every database file closed, the shared SQLite connection too, so that
// the trees can be measured, copied and renamed.
void CloseSystem(HGeneralServer* server)
{
    if (server != nullptr && server->GetSystemObject() != nullptr)
        server->GetSystemObject()->Close();
    HSQLiteDatabase::ReleaseSharedConnection();
}

// The line the report gets for what the guarded block threw; called inside
// a catch handler.
HString DescribeConversionFailure()
{
    HString line;
    try {
        throw;
    } catch (const HMemoryException&) {
        line = "(Memory Error)";
    } catch (const HBadAllocException&) {
        line = "(Memory Error)";
    } catch (const HInvalidArgumentException&) {
        line = "Data conversion failed.";
    } catch (const HToolsException& e) {
        line.Format("%s(%d)", "Error-Number", e.GetCode());
    } catch (const HFileException& e) {
        if (IsFileLockCause(e.GetCause()))
            line.Format("%s(%d)", "Error-Number", GetFileErrorCode(e.GetCause()));
        else
            line = "(File Error)";
    } catch (const HException&) {
        line = "Data conversion failed.";
    } catch (const HThrownText& thrown) {
        line = thrown.GetText();
    } catch (const std::bad_alloc&) {
        line = "(Memory Error)";
    } catch (...) {
        line = "Data conversion failed.";
    }
    return line;
}

// Room for the conversion: the spare space and, with a backup, both trees.
// A free space or a tree size that cannot be read counts as too little.
bool HasRoom(bool backup, const HString& dataPath, const HString& filePath)
{
    uint32_t high = 0;
    uint32_t low = 0;
    if (!GetDiskFreeSpace(high, low))
        return false;
    const uint64_t free = (static_cast<uint64_t>(high) << 32) | low;
    uint64_t needed = HUpgradeBatchCommand::kSpareBytes;
    if (backup)
        for (const HString* tree : {&dataPath, &filePath}) {
            if (!IsDirectory(tree->GetText()))
                continue;
            const int64_t size = GetDirectorySize(tree->GetText());
            if (size < 0)
                return false;
            needed += static_cast<uint64_t>(size);
        }
    return free > needed;
}

// Copies one live tree into its backup folder; a tree the installation does
// not have is not copied (and so not brought back by a restore).
void BackUpTree(const HString& tree, const HString& target)
{
    if (!IsDirectory(tree.GetText()))
        return;
    if (!CreateDirectories(target.GetText(), true) || !CopyDirectoryTree(tree.GetText(), target.GetText()) ||
        platform::FaultStep("upgrade.backup-tree"))
        throw HFileException(kFileErrorGeneric);
}

// The counted index of every mail list and of both card lists of every
// workspace that has none that fits (data made before the lists kept one,
// or changed by a program without them). The ids are taken first: each
// build commits and closes. Lists without counts are walked, so a build
// that cannot read its files leaves a line and the upgrade goes on.
void BuildListCounts(HLRSystem& system, HStdioFile* report)
{
    PrintProgress(report, "Counting the lists...");
    auto attempt = [&system, report](const char* what, uint32_t id, auto build) {
        try {
            build();
        } catch (const HException&) {
            HString line;
            line.Format("%s(%u) lists are not counted: %s", what, id, DescribeConversionFailure().GetText());
            PrintProgress(report, line.GetText());
        }
        system.Commit();
        system.Close();
    };
    const std::vector<uint32_t> workspaces = GetCollectionMemberIds(GetWorkSpaceList());
    std::vector<uint32_t> applications;
    for (uint32_t wid : workspaces) {
        if (HObject* workspace = GetWorkSpace(wid)) {
            for (uint32_t aid : GetCollectionMemberIds(workspace->GetObject("Mails")))
                applications.push_back(aid);
        }
    }
    for (uint32_t aid : applications)
        attempt("Mail", aid, [&system, aid] { BuildMailListCounts(system, aid); });
    for (uint32_t wid : workspaces) {
        attempt("Customer", wid, [wid] {
            EnsureMapCounts(GetPersonYomiIndex(wid, true));
            EnsureMapCounts(GetCompanyYomiIndex(wid, true));
        });
    }
}

}  // namespace

HUpgradeBatchCommand::HUpgradeBatchCommand(HLRSystem& system, const char* name, bool maintenance)
    : HBatchCommandBase(system, name, 10)
{
    m_maintenance = maintenance ? 1 : 0;
    m_leaveMaintenanceOnFailure = 1;
    m_noResultFile = 1;
    m_writePidFile = 1;
    m_forceMaintenance = 1;
}

int32_t HUpgradeBatchCommand::ParseArgs(HCGIArgs& args)
{
    const int32_t base = HBatchCommandBase::ParseArgs(args);
    if (base != 1)
        return base;
    for (HPosition pos = args.GetHeadPosition(); pos != nullptr;) {
        const HString& name = args.GetNext(pos)->GetName();
        if (name.Compare("-N") == 0)
            m_noDiskCheck = 1;
        else if (name.Compare("-B") == 0)
            m_backup = 1;
        else if (name.Compare("-O") == 0)
            m_optimize = 1;
    }
    return 1;
}

bool HUpgradeBatchCommand::OpenLog() { return HBatchCommandBase::OpenLog(); }

bool HUpgradeBatchCommand::Execute(HGeneralServer& server, HCGIArgs&)
{
    if (!CanExecute())
        return false;
    if (IsLogFileInUse("Archive"))
        return false;
    // An archive storage run left unfinished is undone before the data is
    // converted under it.
    if (GetSystemRoot()->GetObject("StorageInfo") != nullptr)
        if (std::unique_ptr<HBatchCommandBase> rollback = MakeArchiveRollbackCommand(m_system))
            RunDiscarded(*rollback, server);
    if (IsLogFileInUse("MoveMail"))
        return false;
    // Queued mail moves are told to stop and then run to their end, so that
    // no application is half moved while it is converted.
    std::vector<uint32_t> tasks;
    if (HCollection* list = ToCollection(GetMoveMailTaskList())) {
        HIterator* iterator = list->GetIterator();
        while (iterator != nullptr && iterator->HasNext())
            if (HObject* task = iterator->GetNext()) {
                task->SetPropertyInt(BatchProp::Stop, 1);
                tasks.push_back(task->GetOID());
            }
    }
    for (uint32_t id : tasks)
        if (std::unique_ptr<HBatchCommandBase> move = MakeMoveMailTaskCommand(m_system, id))
            RunDiscarded(*move, server);
    return ConvertData(m_backup != 0, m_optimize != 0, m_noDiskCheck != 0);
}

bool HUpgradeBatchCommand::ConvertData(bool backup, bool optimize, bool noDiskCheck)
{
    const HString reportPath = UserPath("converterror.txt");
    TryRemoveFile(reportPath.GetText());
    HStdioFile report;
    if (!report.Open(reportPath.GetText(), kFileReadWrite | kFileShareDenyAll | kFileCreate | kFileText))
        return false;
    bool backupMade = false;
    try {
        const int32_t version = GetSystemRoot()->GetProperty(BatchProp::Version).GetInt();
        if (version >= kCurrentVersion) {
            BuildListCounts(m_system, &report);
            report.Close();
            TryRemoveFile(reportPath.GetText());
            return true;
        }
        if (version < 20) {
            PrintProgress(&report, "(Version Error)");
            report.Close();
            return false;
        }
        CloseSystem(m_server);
        const HString dataPath = UserPath("lr/data");
        const HString filePath = UserPath("lr/file");
        if (!noDiskCheck) {
            PrintProgress(&report, "Checking disk free space...");
            if (!HasRoom(backup, dataPath, filePath)) {
                PrintProgress(&report, "(Disk Space Error)");
                report.Close();
                return false;
            }
        }
        if (backup) {
            PrintProgress(&report, "Copying backup data...");
            const HString backupPath = UserPath("lr/backup2");
            if (IsDirectory(backupPath.GetText()) && !DeleteDirectory(backupPath.GetText(), true))
                throw HFileException(kFileErrorGeneric);
            if (!CreateDirectories(backupPath.GetText(), true))
                throw HFileException(kFileErrorGeneric);
            BackUpTree(dataPath, Join(backupPath, "/data"));
            BackUpTree(filePath, Join(backupPath, "/file"));
            TryRemoveFile(Join(backupPath, "/data/maint").GetText());
            // Only a whole copy may replace the live trees after a failure;
            // a copy that broke off leaves them as they are.
            backupMade = true;
        }
        if (version <= 20)
            ConvertFrom2x(m_system, &report);
        if (version <= 30)
            ConvertFrom3x(m_system, &report);
        if (version <= 40)
            ConvertFrom4x(m_system, &report);
        BuildListCounts(m_system, &report);
        GetSystemRoot()->SetPropertyInt(BatchProp::Version, kCurrentVersion);
        m_system.Commit();
        m_system.Close();
        m_system.GetInstallation().InitProductID();
        if (optimize) {
            PrintProgress(&report, "Optimizing each databases...");
            HOptimizeBatchCommand command(m_system, "Optimize", false);
            if (m_server != nullptr)
                RunDiscarded(command, *m_server);
        }
    } catch (...) {
        PrintProgress(&report, DescribeConversionFailure().GetText());
        CloseSystem(m_server);
        if (backupMade)
            RestoreBackup(&report);
        report.Close();
        PrintProgress(nullptr, "Data conversion failed.");
        return false;
    }
    report.Close();
    TryRemoveFile(reportPath.GetText());
    PrintProgress(nullptr, "Data files are converted successfully.");
    return true;
}

bool HUpgradeBatchCommand::RestoreBackup(HStdioFile* report)
{
    const HString backupPath = UserPath("lr/backup2");
    bool restored = true;
    HString line;
    // The file tree is put back only after the data tree: a failed swap
    // stops there, so that the live trees still belong together and the
    // backup still holds a whole copy of both.
    for (const char* tree : {"data", "file"}) {
        HString live = UserPath("lr/");
        live += tree;
        const HString copy = Join(Join(backupPath, "/"), tree);
        const HString aside = Join(live, ".upgradeold");
        // The live tree goes aside first, so that a failed swap still leaves
        // one whole tree under each name.
        if (IsDirectory(aside.GetText()))
            DeleteDirectory(aside.GetText(), true);
        const bool hadLive = IsDirectory(live.GetText());
        if (hadLive && RenameFile(live.GetText(), aside.GetText()) != 0) {
            line.Format("Failed to restore %s: it could not be moved aside; the backup stays in %s",
                        live.GetText(), copy.GetText());
            PrintProgress(report, line.GetText());
            restored = false;
            break;
        }
        if (IsDirectory(copy.GetText()) && RenameFile(copy.GetText(), live.GetText()) != 0) {
            if (hadLive && RenameFile(aside.GetText(), live.GetText()) != 0)
                line.Format("Failed to restore %s: the backup stays in %s and the converted data in %s",
                            live.GetText(), copy.GetText(), aside.GetText());
            else
                line.Format("Failed to restore %s: the backup stays in %s", live.GetText(), copy.GetText());
            PrintProgress(report, line.GetText());
            restored = false;
            break;
        }
        if (!hadLive)
            continue;
        // The maintenance file belongs to the running command, not to the
        // converted data: it stays until the run ends.
        const HString maint = Join(aside, "/maint");
        if (IsFile(maint.GetText()) && IsDirectory(live.GetText()))
            RenameFile(maint.GetText(), Join(live, "/maint").GetText());
        if (!DeleteDirectory(aside.GetText(), true)) {
            line.Format("Failed to delete %s", aside.GetText());
            PrintProgress(report, line.GetText());
        }
    }
    if (restored && !DeleteDirectory(backupPath.GetText(), true)) {
        line.Format("Failed to delete %s", backupPath.GetText());
        PrintProgress(report, line.GetText());
    }
    return restored;
}

bool RunUpgradeWithoutLock(HLRSystem& system, HGeneralServer& server, HCGIArgs& args)
{
    HUpgradeBatchCommand command(system, "Upgrade", false);
    return command.Run(server, args);
}
