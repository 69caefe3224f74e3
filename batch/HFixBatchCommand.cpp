#include "batch/HFixBatchCommand.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "addressbook/CustomerDatabase.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "batch/BatchOptionWalk.h"
#include "batch/BatchErrorText.h"
#include "batch/BatchFailure.h"
#include "batch/DataRepair.h"
#include "batch/HOptimizeBatchCommand.h"
#include "batch/InstallationDatabases.h"
#include "batch/VerifiedCopy.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "maillogic/MailIndexRebuild.h"
#include "objdb/HCollection.h"
#include "objdb/HSQLiteDatabase.h"
#include "search/MailTextIndex.h"
#include "server/HCGIArgs.h"
#include "server/HGeneralServer.h"
#include "server/PageChoice.h"
#include "core/HDateTime.h"
#include "objdb/HDatabaseLoader.h"
#include "platform/PlatformDir.h"
#include "system/HSystem.h"
#include "system/SystemDirectories.h"
#include "platform/PlatformFault.h"

namespace {


void CloseSystemDatabases(HGeneralServer& server)
{
    if (HSystem* system = server.GetSystemObject())
        system->Close();
}

}  // namespace

HFixBatchCommand::HFixBatchCommand(HLRSystem& system, const char* name) : HBatchCommandBase(system, name, 10)
{
    m_leaveMaintenanceOnFailure = 1;
}

HFixBatchCommand::HFixBatchCommand(HLRSystem& system, const char* name, uint32_t wid, bool maintenance)
    : HBatchCommandBase(system, name, 10), m_preset(1), m_wid(wid), m_noBackup(1), m_noCheck(1), m_noOptimize(1)
{
    m_maintenance = maintenance ? 1 : 0;
    m_leaveMaintenanceOnFailure = 1;
}

HFixBatchCommand::~HFixBatchCommand()
{
    if (m_statusFile != nullptr)
        std::fclose(m_statusFile);
}

int32_t HFixBatchCommand::ParseArgs(HCGIArgs& args)
{
    const int32_t base = HBatchCommandBase::ParseArgs(args);
    if (base != 1 || m_preset != 0)
        return base;
    // Without a value an option changes nothing.
    ReadOptions(args, {{.name = "-wid", .id = &m_wid},
                       {.name = "-aid", .number = &m_aid},
                       {.name = "-nobackup", .flag = &m_noBackup},
                       {.name = "-nocheck", .flag = &m_noCheck},
                       {.name = "-noopt", .flag = &m_noOptimize},
                       {.name = "-install", .flag = &m_install}});
    return 1;
}

bool HFixBatchCommand::OpenLog()
{
    if (m_install != 0) {
        m_statusFile = OpenInstallFile("status", "status file");
        if (m_statusFile == nullptr)
            return false;
    }
    return HBatchCommandBase::OpenLog();
}

void HFixBatchCommand::Finish()
{
    if (m_install != 0 && m_statusFile != nullptr) {
        WriteFixStatusLine(m_status == kStatusSuccess ? "Success" : "Fail");
        std::fclose(m_statusFile);
        m_statusFile = nullptr;
    }
    HBatchCommandBase::Finish();
}

void HFixBatchCommand::WriteFixStatusLine(const char* text)
{
    if (m_statusFile == nullptr)
        return;
    std::fprintf(m_statusFile, "%d\t%s\n", ++m_sequence, text);
    std::fflush(m_statusFile);
}

void HFixBatchCommand::WriteFixProgress()
{
    if (m_install == 0)
        return;
    ++m_stepsDone;
    const int32_t percent = m_totalSteps > 0 ? m_stepsDone * 100 / m_totalSteps : 100;
    const int64_t elapsed = static_cast<int64_t>(GetCurrentTimeStamp()) - m_fixStart;
    int64_t left = -1;
    if (elapsed > 0 && m_stepsDone > 0)
        left = elapsed * (m_totalSteps - m_stepsDone) / m_stepsDone;
    HString line;
    line.Format("%s\t%d\t%d", "Fix", percent, static_cast<int32_t>(left));
    WriteFixStatusLine(line.GetText());
}

void HFixBatchCommand::StepEnd()
{
    CheckTimeLimit();
    WriteFixProgress();
}

bool HFixBatchCommand::Execute(HGeneralServer& server, HCGIArgs&)
{
    if (!CanExecute()) {
        LogError(false, "Cannot execute %s, the system is in maintenance by another task", GetName().GetText());
        return false;
    }
    return FixData(server, m_wid, m_aid, m_noBackup != 0, m_noCheck != 0);
}

bool HFixBatchCommand::MakeBackup(const HString& data, const HString& backupData)
{
    return CopyDirectoryVerified(data.GetText(), backupData.GetText(), false);
}

bool HFixBatchCommand::RestoreBackup(const HString& data, const HString& backupData)
{
    HString aside;
    aside.Format("%s.fixold", data.GetText());
    if (IsDirectory(aside.GetText()))
        DeleteDirectory(aside.GetText(), true);
    if (RenameFile(data.GetText(), aside.GetText()) != 0) {
        LogError(true, "Failed to restore %s, the backup stays in %s", data.GetText(), backupData.GetText());
        return false;
    }
    if (RenameFile(backupData.GetText(), data.GetText()) != 0) {
        LogError(true, "Failed to restore %s from %s", data.GetText(), backupData.GetText());
        // The failed run's data is better than no data directory at all.
        if (RenameFile(aside.GetText(), data.GetText()) != 0)
            LogError(true, "The data of the failed run stays in %s", aside.GetText());
        return false;
    }
    if (!DeleteDirectory(aside.GetText(), true))
        LogError(true, "Failed to delete %s", aside.GetText());
    return true;
}

namespace {

// A named step of the repair just done: a test may kill the run there or
// make the step fail, which puts the backup back. ids: the workspace asked
// for (0: every one).
void StepDone(const char* step, uint32_t wid)
{
    if (platform::FaultPoint(step, {wid}))
        throw HBatchStepFailure(step);
}

}  // namespace

HFixBatchCommand::FixPaths HFixBatchCommand::MakeFixPaths()
{
    FixPaths paths;
    paths.data = GetDataDirectory();
    paths.backup.Format("%s%s/%s", GetUserDataDirectory().GetText(), "lr", "back");
    paths.backupData.Format("%s/%s", paths.backup.GetText(), "data");
    paths.transaction.Format("%s/transaction", paths.data.GetText());
    paths.marker.Format("%s/%s", paths.backup.GetText(), kKeptMarker);
    return paths;
}

// The steps: BackUpData ("fix.backup-made"), RepairWorkSpaces
// ("fix.repaired"), OptimizeRepaired ("fix.optimized") and
// ReportDropped; a failure in any of them puts the backup back
// (RestoreAfterFailure).
bool HFixBatchCommand::FixData(HGeneralServer& server, uint32_t wid, int32_t aid, bool noBackup, bool noCheck)
{
    const FixPaths paths = MakeFixPaths();
    // A copy made before a run that dropped records is the only place
    // those records still exist: it goes only when an administrator
    // removes it.
    const bool keepBackup = IsFile(paths.marker.GetText());
    if (keepBackup && !noBackup) {
        LogError(false, "The data before an earlier fix is kept in %s. Remove it to fix again.",
                 paths.backup.GetText());
        return false;
    }
    if (!keepBackup) {
        if (IsDirectory(paths.backup.GetText()))
            DeleteDirectory(paths.backup.GetText(), true);
        CreateDirectories(paths.backupData.GetText(), true);
    }
    m_dropped = 0;

    bool backupMade = false;
    HString error;
    try {
        if (!noBackup) {
            BackUpData(server, paths, noCheck);
            backupMade = true;
            StepDone("fix.backup-made", wid);
        }
        // The archive's own instance repairs what it is about to move; the
        // archive checks its files itself.
        if (m_preset == 0)
            RestoreDamagedFiles(server, wid, backupMade);
        // The data version is read only now: a damaged system database
        // could not say it before it came back.
        pagechoice::CheckDataVersion(server);
        // Each repair step commits and closes the databases of the run's
        // system object.
        HSystem* system = server.GetSystemObject();
        if (system == nullptr)
            throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
        RepairWorkSpaces(*system, wid, aid);
        StepDone("fix.repaired", wid);
        OptimizeRepaired(server);
        StepDone("fix.optimized", wid);
        return ReportDropped(paths, backupMade);
    } catch (...) {
        // The standard allocation failure is none of the system's own.
        const HBatchFailure failure = DescribeCurrentException();
        if (failure.unknown || failure.standardAlloc)
            error = "Error";
        else if (failure.isCode)
            FormatErrorCodeText(error, failure.code);
        else
            error.Format("Error (%s)", failure.text.GetText());
    }
    if (backupMade)
        RestoreAfterFailure(server, paths);
    LogError(false, "%s", error.GetText());
    return false;
}

void HFixBatchCommand::BackUpData(HGeneralServer& server, const FixPaths& paths, bool noCheck)
{
    if (!noCheck) {
        LogInfo("Checking disk free space...");
        HDiskSpace space;
        const int64_t size = GetDirectorySize(paths.data.GetText());
        if (GetDiskFreeSpace64(space)) {
            const uint64_t free = (static_cast<uint64_t>(space.high) << 32) | space.low;
            if (free <= static_cast<uint64_t>(size < 0 ? 0 : size) + kBackupReserveBytes)
                throw HBatchStepFailure("no disk free space");
        }
    }
    CloseSystemDatabases(server);
    HSQLiteDatabase::ReleaseSharedConnection();
    LogInfo("Copying backup data...");
    const bool copied = MakeBackup(paths.data, paths.backupData);
    HSQLiteDatabase::InitSharedConnection(paths.transaction.GetText(), GetTempDirectory());
    if (!copied)
        throw HBatchStepFailure("copy directory");
}

void HFixBatchCommand::RestoreDamagedFiles(HGeneralServer& server, uint32_t wid, bool backupMade)
{
    HString verified;
    verified.Format("%s/%s", GetDataDirectory(), "check");
    CloseSystemDatabases(server);
    // The system's own two first: the list of the others is read from them.
    for (const InstallationDatabase& entry : SystemDatabases())
        RestoreIfDamaged(entry, verified, backupMade);
    // Beside the system's and the users' own files, those of the workspaces
    // the run repairs. An index put back may count numbered files the list
    // did not know before: the walk goes again until nothing comes back.
    const bool every = wid == 0 || m_install != 0;
    bool restored = true;
    while (restored) {
        restored = false;
        for (const InstallationDatabase& entry : CollectInstallationDatabases(server.GetSystemObject()))
            if (!entry.sub.IsEmpty() && (every || entry.wid == 0 || entry.wid == wid))
                restored = RestoreIfDamaged(entry, verified, backupMade) || restored;
    }
}

bool HFixBatchCommand::RestoreIfDamaged(const InstallationDatabase& entry, const HString& verified, bool backupMade)
{
    const HString path = entry.PathBelow(GetDataDirectory());
    const bool present = IsFile(path.GetText());
    if (!present && entry.optional)
        return false;
    if (present) {
        const int32_t status = TestLoadDatabase(path.GetText());
        // A file another process holds is not this run's to judge.
        if (status == 0 || status == HDatabaseLoader::kEventCannotOpen)
            return false;
    }
    const HString relative = entry.Relative();
    const char* state = present ? "damaged" : "missing";
    const HString copy = entry.PathBelow(verified.GetText());
    // Without the copy of the data before the fix the damaged file would be
    // gone for good once the older copy is written over it.
    const bool restorable = backupMade && IsFile(copy.GetText()) && TestLoadDatabase(copy.GetText()) == 0;
    if (!restorable) {
        if (backupMade)
            m_failureText.Format("%s.odbx is %s and has no verified backup", relative.GetText(), state);
        else
            m_failureText.Format("%s.odbx is %s; only a run that backs up the data restores it", relative.GetText(),
                                 state);
        // Customer records the repair does without: it drops the customers
        // of a data file it cannot read, and counts them. With the damaged
        // file kept in the copy before the fix, an empty one takes its
        // place, so that new customers can be stored in it again.
        if (present && entry.customerData) {
            if (!backupMade) {
                LogError(false, "%s", m_failureText.GetText());
                return false;
            }
            LogError(false, "%s: it is made anew, empty, and its customers are dropped.", m_failureText.GetText());
            if (!TryRemoveFile(path.GetText()) ||
                !GetCustomerDatabaseGroup().CreateDatabase(entry.sub.GetText(), entry.name.GetText(), true)) {
                m_failureText.Format("make %s.odbx anew", relative.GetText());
                throw HBatchStepFailure(m_failureText.GetText());
            }
            if (HSystem* system = m_server != nullptr ? m_server->GetSystemObject() : nullptr) {
                system->Commit();
                system->Close();
            }
            return true;
        }
        throw HBatchStepFailure(m_failureText.GetText());
    }
    platform::FileStatus status;
    const int64_t taken = platform::GetStatus(copy.GetText(), status) == 0 ? status.modifyTime : 0;
    if (!entry.sub.IsEmpty()) {
        // The folder may be gone with the file.
        HString folder;
        folder.Format("%s/%s", GetDataDirectory(), entry.sub.GetText());
        if (!IsDirectory(folder.GetText()))
            CreateDirectories(folder.GetText(), true);
    }
    if (!CopyFileTo(copy.GetText(), path.GetText(), false) || !IsSameFileContent(copy.GetText(), path.GetText())) {
        m_failureText.Format("restore %s.odbx", relative.GetText());
        throw HBatchStepFailure(m_failureText.GetText());
    }
    HDateTime when;
    when.SetTimeStamp(static_cast<int32_t>(taken));
    LogError(false,
             "%s.odbx was %s and is restored from the verified backup of %04d/%02d/%02d %02d:%02d; "
             "what was written to it after that is lost (the file before the fix is kept in %s).",
             relative.GetText(), state, when.date.year, when.date.month, when.date.day, when.time.hour,
             when.time.minute, MakeFixPaths().backupData.GetText());
    return true;
}

// wid 0 (or an install run): every workspace, with progress counted over
// all of them.
void HFixBatchCommand::RepairWorkSpaces(HSystem& system, uint32_t wid, int32_t aid)
{
    if (wid != 0 && m_install == 0) {
        if (HObject* workspace = GetWorkSpace(wid))
            FixWorkSpace(system, workspace, aid);
        return;
    }
    const std::vector<uint32_t> ids = GetCollectionMemberIds(GetWorkSpaceList());
    m_fixStart = GetCurrentTimeStamp();
    m_stepsDone = 0;
    m_totalSteps = 0;
    for (uint32_t id : ids) {
        HObject* workspace = GetWorkSpace(id);
        if (workspace == nullptr)
            continue;
        m_totalSteps += 2 + static_cast<int32_t>(GetCollectionMemberIds(workspace->GetObject("Mails")).size()) +
                        static_cast<int32_t>(GetCollectionMemberIds(workspace->GetObject("Forms")).size());
    }
    for (uint32_t id : ids)
        if (HObject* workspace = GetWorkSpace(id))
            FixWorkSpace(system, workspace, aid);
}

void HFixBatchCommand::OptimizeRepaired(HGeneralServer& server)
{
    if (m_noOptimize != 0)
        return;
    if (HSystem* system = server.GetSystemObject()) {
        system->Commit();
        system->Close();
    }
    HOptimizeBatchCommand optimize(m_system, "Optimize", false);
    HCGIArgs none;
    optimize.Run(server, none);
}

// A repair that other commands run as one of their steps (archive,
// upgrade) drops the cards of data they moved; only the administrator's
// own run fails on it.
bool HFixBatchCommand::ReportDropped(const FixPaths& paths, bool backupMade)
{
    if (m_dropped == 0 || m_preset != 0)
        return true;
    if (!backupMade) {
        LogError(false, "%u records could not be recovered.", m_dropped);
        return false;
    }
    if (FILE* kept = std::fopen(paths.marker.GetText(), "wb")) {
        std::fprintf(kept, "%u\n", m_dropped);
        std::fclose(kept);
    }
    LogError(false, "%u records could not be recovered. The data before the fix is kept in %s.", m_dropped,
             paths.backup.GetText());
    return false;
}

void HFixBatchCommand::RestoreAfterFailure(HGeneralServer& server, const FixPaths& paths)
{
    // Nothing of the failed run may be written over the restored data.
    CloseSystemDatabases(server);
    HSQLiteDatabase::ReleaseSharedConnection();
    RestoreBackup(paths.data, paths.backupData);
    try {
        HSQLiteDatabase::InitSharedConnection(paths.transaction.GetText(), GetTempDirectory());
    } catch (const HException& e) {
        LogException(&e, "Failed to open %s", paths.transaction.GetText());
    }
}

void HFixBatchCommand::FixWorkSpace(HSystem& system, HObject* workspace, int32_t aid)
{
    const uint32_t wid = workspace->GetOID();
    const std::vector<uint32_t> mails = GetCollectionMemberIds(workspace->GetObject("Mails"));
    const std::vector<uint32_t> forms = GetCollectionMemberIds(workspace->GetObject("Forms"));

    if (aid == 0 || aid == -2) {
        LogInfo("Fixing the customer data...");
        platform::FaultStep("fix.customer", {wid, wid});
        const uint32_t dropped = FixCustomerData(system, wid);
        m_dropped += dropped;
        if (dropped == 0)
            LogInfo("Customer data is fixed successfully.");
        else
            LogError(false, "Customer data is fixed, %u records could not be recovered.", dropped);
        StepEnd();
    }
    for (uint32_t id : mails) {
        if (aid != 0 && static_cast<uint32_t>(aid) != id)
            continue;
        LogInfo("Fixing mail(%d)...", static_cast<int32_t>(id));
        platform::FaultStep("fix.mail", {wid, id});
        RebuildMailIndexes(m_system, id);
        // Made again from the repaired mails by the optimization that
        // follows, or by the next search.
        MailTextIndex::Remove(id);
        LogInfo("Mail(%d) is fixed successfully.", static_cast<int32_t>(id));
        StepEnd();
    }
    for (uint32_t id : forms) {
        if (aid != 0 && static_cast<uint32_t>(aid) != id)
            continue;
        LogInfo("Fixing form(%d)...", static_cast<int32_t>(id));
        platform::FaultStep("fix.form", {wid, id});
        FixFormData(system, id);
        LogInfo("Form(%d) is fixed successfully.", static_cast<int32_t>(id));
        StepEnd();
    }
    if (aid == 0 || aid == -1) {
        LogInfo("Fixing post data...");
        platform::FaultStep("fix.post", {wid, wid});
        FixPostData(system, wid);
        LogInfo("Post data is fixed successfully.");
        StepEnd();
    }
}
