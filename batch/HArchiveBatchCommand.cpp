#include "app/HLRSystem.h"
#include "batch/HArchiveBatchCommand.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

#include "addressbook/CustomerDatabase.h"
#include "forms/FormDocument.h"
#include "app/ArchiveStorages.h"
#include "app/LRDataAccess.h"
#include "batch/ArchiveOutcomes.h"
#include "batch/BatchOptionWalk.h"
#include "batch/BatchErrorText.h"
#include "batch/BatchFailure.h"
#include "batch/HFixBatchCommand.h"
#include "batch/HOptimizeBatchCommand.h"
#include "batch/PropertyNames.h"
#include "batch/VerifiedCopy.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "maillogic/MailTrash.h"
#include "maillogic/PostDeletion.h"
#include "objdb/HCollection.h"
#include "objdb/HSQLiteDatabase.h"
#include "server/HCGIArgs.h"
#include "server/HGeneralServer.h"
#include "system/HSystem.h"
#include "system/SystemAccess.h"
#include "system/SystemDirectories.h"
#include "platform/PlatformFault.h"

namespace {

constexpr const char kStorageInfo[] = "StorageInfo";

// Before each step's work, with its number: a watching test may make the
// step fail there.
void CallStepHook(int32_t step) { platform::FaultStep("archive.step", {step}); }

HObject* FindStorageInfo() { return GetSystemRoot()->GetObject(kStorageInfo); }

HObject* FirstArchiveTask()
{
    HCollection* list = ToCollection(GetArchiveCreateList());
    return list != nullptr && list->GetCount() > 0 ? list->GetHead() : nullptr;
}

int32_t TimeStampOf(const HValue& value) { return value.GetType() == HValue::kTimeStamp ? value.GetTimeStampRef() : 0; }

// The entries of a directory (not its sub-directories' entries).
std::vector<std::pair<HString, int>> ListEntries(const char* directory)
{
    std::vector<std::pair<HString, int>> entries;
    WalkDirectory(directory, kWalkFile | kWalkDirectory, false,
                  [](const char* path, int kind, void* userData) -> int {
                      static_cast<std::vector<std::pair<HString, int>>*>(userData)->emplace_back(HString(path), kind);
                      return 1;
                  },
                  &entries);
    return entries;
}

const char* NameOf(const HString& path)
{
    const char* text = path.GetText();
    const char* slash = std::strrchr(text, '/');
    return slash != nullptr ? slash + 1 : text;
}

// Moves source into target: a missing target takes the whole directory;
// else existing files are replaced and sub-directories merged. Directories
// whose name holds a dot are no data of a workspace and stay. The source
// goes once it is empty.
bool MergeMoveDirectory(const HString& source, const HString& target)
{
    if (!IsDirectory(source.GetText()))
        return true;
    if (!IsDirectory(target.GetText())) {
        if (RenameFile(source.GetText(), target.GetText()) == 0)
            return true;
        if (!CreateDirectories(target.GetText(), true))
            return false;
    }
    bool ok = true;
    for (const auto& [path, kind] : ListEntries(source.GetText())) {
        HString destination;
        destination.Format("%s/%s", target.GetText(), NameOf(path));
        if (kind == kWalkDirectory) {
            if (std::strchr(NameOf(path), '.') == nullptr && !MergeMoveDirectory(path, destination))
                ok = false;
        } else if (!MoveFileTo(path.GetText(), destination.GetText(), false)) {
            ok = false;
        }
    }
    if (ok)
        DeleteDirectory(source.GetText(), false);
    return ok;
}

// Puts each directory of from (the full copies taken before anything was
// changed) in place of its namesake in to, so that the restored data
// equals the copy exactly. A directory already put back is no longer in
// from: a rollback that was itself interrupted goes on where it stopped.
bool RestoreDirectories(const HString& from, const HString& to)
{
    if (!IsDirectory(from.GetText()))
        return true;
    bool ok = true;
    for (const auto& [path, kind] : ListEntries(from.GetText())) {
        if (kind != kWalkDirectory || std::strchr(NameOf(path), '.') != nullptr)
            continue;
        HString destination;
        destination.Format("%s/%s", to.GetText(), NameOf(path));
        if (IsDirectory(destination.GetText()) && !DeleteDirectory(destination.GetText(), true)) {
            ok = false;
            continue;
        }
        if (RenameFile(path.GetText(), destination.GetText()) != 0 && !MergeMoveDirectory(path, destination))
            ok = false;
    }
    if (ok)
        DeleteDirectory(from.GetText(), false);
    return ok;
}

uint64_t SizeOf(const HString& directory)
{
    if (!IsDirectory(directory.GetText()))
        return 0;
    const int64_t size = GetDirectorySize(directory.GetText());
    return size > 0 ? static_cast<uint64_t>(size) : 0;
}

}  // namespace


HArchiveBatchCommand::HArchiveBatchCommand(HLRSystem& system, const char* name, bool taskMode, bool rollbackMode, bool maintenance)
    : HBatchCommandBase(system, name, 10), m_taskMode(taskMode ? 1 : 0), m_rollbackMode(rollbackMode ? 1 : 0)
{
    m_maintenance = maintenance ? 1 : 0;
    m_leaveMaintenanceOnFailure = 1;
    m_noResultFile = 1;
}

// ---- the run ----------------------------------------------------------------------------------

int32_t HArchiveBatchCommand::ParseArgs(HCGIArgs& args)
{
    const int32_t base = HBatchCommandBase::ParseArgs(args);
    if (base != 1 || m_taskMode != 0)
        return base;
    WalkOptions(args, [this](const HString& name, HCGIArgs& list, HPosition& pos) {
        if (name.Compare("-wid") == 0) {
            ReadOptionNumber(list, pos, m_wid);
        } else if (name.Compare("-nofix") == 0) {
            m_fixFirst = 0;
        } else if (name.Compare("-s") == 0) {
            m_silent = 1;
        } else if (name.Compare("-r") == 0) {
            m_rollbackMode = 1;
        } else if (name.Compare("-b") == 0) {
            if (pos != nullptr && !ParseSlashDate(list.GetNext(pos)->GetName().GetText(), m_date))
                m_date = HDate();
        }
    });
    return 1;
}

bool HArchiveBatchCommand::OpenLog()
{
    if (m_taskMode != 0 && IsRunning())
        return false;
    if (!HBatchCommandBase::OpenLog())
        return false;
    if (m_taskMode == 0)
        return true;
    // The run's own lines follow: the task's outcome keeps them.
    HString log;
    GetLogPath(log, false);
    std::error_code ignored;
    const auto size = std::filesystem::file_size(log.GetText(), ignored);
    m_logStart = ignored ? 0 : int64_t(size);
    HObject* task = FirstArchiveTask();
    // A rollback needs only the progress record: an unfinished run of the
    // console leaves no queued task behind.
    if (task == nullptr && m_rollbackMode == 0)
        return false;
    if (task != nullptr) {
        const int32_t start = TimeStampOf(task->GetProperty(BatchProp::Start));
        if (m_rollbackMode == 0 && start > GetCurrentTimeStamp())
            return false;
        m_wid = static_cast<uint32_t>(task->GetProperty(BatchProp::WID).GetInt());
        m_date = task->GetProperty(BatchProp::Date).GetDate().date;
        // "Limit" is in hours; none (0) sets no time limit. An end the
        // clock cannot count is its last second, not a wrap into the past.
        const int32_t limit = task->GetProperty(BatchProp::Limit).GetInt();
        if (limit > 0)
            SetDeadline(static_cast<int32_t>(
                std::min<int64_t>(int64_t{start} + int64_t{limit} * 3600, std::numeric_limits<int32_t>::max())));
    }
    m_silent = 1;
    if (m_server != nullptr)
        if (HSystem* system = m_server->GetSystemObject()) {
            system->Close();
            if (HDatabaseEntry* entry = system->FindDatabase("lr"))
                entry->mode = HDatabaseEntry::kReadWrite;
        }
    return true;
}

void HArchiveBatchCommand::CheckTimeLimit()
{
    if (m_errorCode == 0 && !m_rollingBack)
        HBatchCommandBase::CheckTimeLimit();
}

bool HArchiveBatchCommand::Execute(HGeneralServer&, HCGIArgs&)
{
    if (!CanExecute()) {
        LogError(false, "Cannot execute %s, the system is in maintenance by another task", GetName().GetText());
        return false;
    }
    if (m_rollbackMode != 0) {
        HObject* info = FindStorageInfo();
        if (info == nullptr) {
            LogError(false, "Can not find storage info.");
            return false;
        }
        const uint32_t wid = static_cast<uint32_t>(info->GetProperty(BatchProp::WID).GetInt());
        if (wid != 0)
            return Rollback(wid, static_cast<uint32_t>(info->GetProperty(BatchProp::StorageID).GetInt()));
        SetArchiveStep(0, 0, 0, false);
        return true;
    }
    return Archive(m_wid, m_date, m_fixFirst != 0);
}

void HArchiveBatchCommand::Finish()
{
    // A task that ran, archived or failed, records its outcome and leaves
    // the queue (a failed one is not tried again each minute: the
    // administrator sees why and queues it anew). A rollback (of a leftover
    // or for the upgrade) leaves the task queued for a later minute: the
    // archive it asks for has not been made yet.
    if (m_taskMode != 0 && m_rollbackMode == 0 && m_ranTask && !m_recorded) {
        m_recorded = true;
        try {
            if (HObject* task = FirstArchiveTask()) {
                HString log;
                GetLogPath(log, false);
                const bool archived = m_archived && m_status == kStatusSuccess;
                // A failure before the work began (no such workspace, a bad
                // date) has only its log line to tell it.
                const int32_t code = archived ? 0 : m_errorCode != 0 ? m_errorCode : int32_t(ServerError::Failed);
                RecordArchiveOutcome(task, archived, code, m_errorText, log.GetText(), m_logStart,
                                     GetCurrentTimeStamp());
                ToCollection(GetArchiveCreateList())->RemoveOID(task->GetOID());
                if (m_server != nullptr)
                    if (HSystem* system = m_server->GetSystemObject()) {
                        system->Commit();
                        system->Close();
                    }
            }
        } catch (const HException& e) {
            LogException(&e, "Failed to record the archive task");
        }
    }
    HBatchCommandBase::Finish();
}

// ---- progress ---------------------------------------------------------------------------------

void HArchiveBatchCommand::DiscardUnfinished()
{
    // What the failed step had written but not committed is no part of
    // either state: it must not become durable with the next commit.
    HSQLiteDatabase::DiscardScope discard;
    if (m_server != nullptr)
        if (HSystem* system = m_server->GetSystemObject())
            system->Close();
}

void HArchiveBatchCommand::CloseSystem()
{
    if (m_server != nullptr)
        if (HSystem* system = m_server->GetSystemObject()) {
            system->Commit();
            system->Close();
        }
}

void HArchiveBatchCommand::SetArchiveStep(int32_t step, uint32_t wid, uint32_t storageId, bool check)
{
    HObject* root = GetSystemRoot();
    if (step <= 0) {
        root->RemoveObject(kStorageInfo);
    } else {
        HObject* info = GetChildObject(root, kStorageInfo, kInterfaceTarget, "Object");
        if (storageId != 0)
            info->SetPropertyInt(BatchProp::StorageID, static_cast<int32_t>(storageId));
        if (wid != 0)
            info->SetPropertyInt(BatchProp::WID, static_cast<int32_t>(wid));
        info->SetPropertyInt(BatchProp::Step, step);
    }
    CloseSystem();
    if (step > 0)
        m_stepRecorded = true;
    if (check)
        CheckTimeLimit();
}

void HArchiveBatchCommand::MakePaths(uint32_t storageId, Paths& out) const
{
    const char* user = GetUserDataDirectory().GetText();
    out.data.Format("%s%s/%s", user, "lr", "data");
    out.file.Format("%s%s/%s", user, "lr", "file");
    out.temp.Format("%s%s/%s", user, "lr", "temp");
    out.tempData.Format("%s/%s", out.temp.GetText(), "data");
    out.tempFile.Format("%s/%s", out.temp.GetText(), "file");
    if (storageId != 0)
        MakeBackDirPath(storageId, out.back);
}

// ---- prompts ----------------------------------------------------------------------------------

char HArchiveBatchCommand::Ask(const char* prompt, const char* answers)
{
    std::fputs(prompt, stdout);
    std::fflush(stdout);
    for (;;) {
        const int c = std::getchar();
        if (c == EOF)
            return 'Q';
        if (c == '\n' || c == '\r')
            continue;
        const char* found = std::strchr(answers, c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        if (c != 0 && found != nullptr)
            return *found;
        std::fputc('\n', stdout);
        std::fputs(prompt, stdout);
        std::fflush(stdout);
    }
}

// ---- archive ----------------------------------------------------------------------------------

namespace {

// A named step of the run just done, its successor recorded: a test may
// kill the run there or make the step fail, which rolls the run back.
void StepDone(const char* step)
{
    if (platform::FaultPoint(step))
        throw HBatchStepFailure(step);
}

}  // namespace

bool HArchiveBatchCommand::Archive(uint32_t wid, HDate date, bool fix)
{
    m_errorText.Release();
    m_errorCode = 0;
    m_ranTask = true;
    if (!date.IsValid()) {
        LogError(false, "Given date is invalid");
        return false;
    }
    ArchiveRun run;
    run.wid = wid;
    run.date = date;
    if (FindStorageInfo() != nullptr) {
        if (const std::optional<bool> ended = TakeUpUnfinishedRun(run))
            return *ended;
    } else if (!ConfirmFreshRun(run)) {
        return false;
    }
    if (fix && (run.step < 60 || run.step > 79) && !RepairFirst(run.wid))
        return false;
    try {
        PrepareRun(run);
        RunSteps(run);
        LogInfo("Archived successfully.");
        LogInfo("Archived data id is %d", static_cast<int32_t>(run.storageId));
        m_archived = true;
        return true;
    } catch (...) {
        RecordFailure(DescribeCurrentException());
    }
    DiscardUnfinished();
    return RecoverFromFailure(run);
}

std::optional<bool> HArchiveBatchCommand::TakeUpUnfinishedRun(ArchiveRun& run)
{
    HObject* info = FindStorageInfo();
    run.step = info->GetProperty(BatchProp::Step).GetInt();
    run.storageId = static_cast<uint32_t>(info->GetProperty(BatchProp::StorageID).GetInt());
    // The copies in the temporary directory belong to the workspace the
    // unfinished run began with.
    if (const uint32_t stored = static_cast<uint32_t>(info->GetProperty(BatchProp::WID).GetInt()); stored != 0)
        run.wid = stored;
    HObject* workspace = GetWorkSpace(run.wid);
    if (workspace == nullptr) {
        LogError(false, "No Data");
        return false;
    }
    if (HCollection* storages = ToCollection(workspace->GetObject("Storages")))
        if (HObject* storage = storages->GetObjectByOID(run.storageId))
            run.date = storage->GetProperty(BatchProp::Date).GetDate().date;
    bool rollback = false;
    if (m_taskMode != 0) {
        LogInfo("It seems that the previous job is finished incompletely. Rollback data...");
        rollback = true;
    } else if (m_silent != 0) {
        LogInfo("It seems that the previous job is finished incompletely. Resume data...");
    } else {
        std::fputs("It seems that the previous job has been finished incompletely. Will you resume or rollback it?\n",
                   stdout);
        const char answer = Ask("[C]: Resume / [R]: Rollback / [Q]: Quit\n> ", "CRQ");
        if (answer == 'Q')
            return false;
        rollback = answer == 'R';
    }
    // Step 120 only deletes the temporary copies: what is left of them
    // cannot restore the data any more, so the run is finished instead.
    if (run.step == 120)
        rollback = false;
    if (run.step == kStepRollback)
        rollback = true;
    if (!rollback)
        return std::nullopt;
    // The queued task itself has not run: it stays for a later minute.
    m_ranTask = false;
    return Rollback(run.wid, run.storageId) && m_taskMode == 0;
}

bool HArchiveBatchCommand::ConfirmFreshRun(const ArchiveRun& run)
{
    if (GetWorkSpace(run.wid) == nullptr) {
        LogError(false, "No Data");
        return false;
    }
    if (m_taskMode != 0 || m_silent != 0)
        return true;
    HString line;
    line.Format("This program will archive data of mail system before %d/%d/%d.\n", run.date.year, run.date.month,
                run.date.day);
    std::fputs(line.GetText(), stdout);
    return Ask("[Y]: Start / [Q]: Quit\n> ", "YQ") != 'Q';
}

bool HArchiveBatchCommand::RepairFirst(uint32_t wid)
{
    HFixBatchCommand repair(m_system, "Fix", wid, false);
    repair.SetDeadline(GetDeadline());
    HCGIArgs none;
    if (repair.Run(*m_server, none))
        return true;
    m_errorCode = ServerError::Failed;
    m_errorText = "Failed to fix data";
    LogError(false, "%s", m_errorText.GetText());
    return false;
}

// The workspace's applications and directories, its customer data files,
// and the room the steps left to run need.
void HArchiveBatchCommand::PrepareRun(ArchiveRun& run)
{
    HObject* workspace = GetWorkSpace(run.wid);
    if (workspace == nullptr)
        throw HLRException(LrError::WorkspaceNotAllowed, __FILE__, __LINE__);
    run.mails = GetCollectionMemberIds(workspace->GetObject("Mails"));
    run.forms = GetCollectionMemberIds(workspace->GetObject("Forms"));
    HString name;
    MakeWorkSpaceDirName(run.wid, name);
    run.directories.push_back(name);
    for (uint32_t aid : run.mails) {
        name.Format("mail%u", aid);
        run.directories.push_back(name);
    }
    for (uint32_t n : run.forms) {
        name.Format("form%u", n);
        run.directories.push_back(name);
    }
    if (run.step != 0)
        run.customerFiles = FindStorageInfo()->GetProperty(BatchProp::CDBCount).GetInt();
    else if (HObject* index = OpenCustomerIndexFile(run.wid, false))
        run.customerFiles = index->GetProperty(BatchProp::DBID).GetInt();
    CloseSystem();
    CheckTimeLimit();
    LogInfo("Checking disk free space...");
    if (!HasEnoughSpace(run.wid, run.directories, run.customerFiles, run.step))
        throw HBatchStepFailure("disk space");
    if (run.step == 30) {
        HString back;
        MakeBackDirPath(run.storageId, back);
        if (IsDirectory(back.GetText()))
            DeleteDirectory(back.GetText(), true);
    }
}

void HArchiveBatchCommand::RecordFailure(const HBatchFailure& failure)
{
    if (failure.unknown) {
        m_errorText = "other";
        m_errorCode = ServerError::Failed;
    } else if (failure.standardAlloc) {
        m_errorText = "Bad alloc";
        m_errorCode = ServerError::Failed;
    } else if (failure.isCode) {
        FormatErrorCodeText(m_errorText, failure.code);
        m_errorCode = failure.code;
    } else if (failure.text.Compare("memory") == 0 || failure.text.Compare("bad alloc") == 0 ||
               failure.text.Compare("invalid argument") == 0 || failure.text.Compare("file") == 0) {
        static const char* const kNames[][2] = {
            {"memory", "Memory"}, {"bad alloc", "Bad alloc"}, {"invalid argument", "Invalid argument"}, {"file", "File"}};
        for (const auto& pair : kNames)
            if (failure.text.Compare(pair[0]) == 0)
                m_errorText = pair[1];
        m_errorCode = ServerError::Failed;
    } else {
        m_errorText.Format("Error (%s)", failure.text.GetText());
        m_errorCode = ServerError::Failed;
    }
    LogError(false, "%s", m_errorText.GetText());
}

bool HArchiveBatchCommand::RecoverFromFailure(const ArchiveRun& run)
{
    if (run.step == 0 && !m_stepRecorded) {
        // A fresh run that failed before its first step was recorded has
        // changed no data and no record: a rollback would only write, and on
        // a full disk fail and say so, though there is nothing to undo.
        GetSystemRoot()->RemoveObject(kStorageInfo);
        Paths paths;
        MakePaths(0, paths);
        if (IsDirectory(paths.temp.GetText()))
            DeleteDirectory(paths.temp.GetText(), true);
        LogInfo("Nothing has been changed.");
        return false;
    }
    // Once the last step dropped the record the archive is whole and the
    // copies are gone: undoing it would delete the only copy of the older
    // data.
    if (run.finished)
        return false;
    Rollback(run.wid, run.storageId);
    return false;
}

// Each step's work; the successor's number is recorded once it is done.
// A run resumed at a step goes on from there.
void HArchiveBatchCommand::RunSteps(ArchiveRun& run)
{
    struct Step {
        int32_t number;
        const char* name;
        void (HArchiveBatchCommand::*work)(ArchiveRun&);
    };
    static const Step kSteps[] = {
        {0, "archive.temp-made", &HArchiveBatchCommand::MakeTemporary},
        {10, "archive.copied", &HArchiveBatchCommand::CopyToTemporary},
        {20, "archive.storage-added", &HArchiveBatchCommand::AddStorage},
        {30, "archive.back-made", &HArchiveBatchCommand::MakeBack},
        {40, "archive.newer-cut", &HArchiveBatchCommand::CutNewer},
        {50, "archive.optimized", &HArchiveBatchCommand::OptimizeStep},
        {60, "archive.moved", &HArchiveBatchCommand::MoveToBack},
        {70, "archive.copied-back", &HArchiveBatchCommand::CopyBack},
        {80, "archive.older-cut", &HArchiveBatchCommand::CutOlder},
        {90, "archive.customer-files-copied", &HArchiveBatchCommand::CopyCustomerFiles},
        {100, "archive.optimized-again", &HArchiveBatchCommand::OptimizeStep},
        {110, "archive.files-relocated", &HArchiveBatchCommand::RelocateFiles},
        {120, "archive.cleaned", &HArchiveBatchCommand::CleanStep},
    };
    MakePaths(run.storageId, run.paths);
    const int32_t first = run.step <= 0 ? 0 : run.step;
    // A cut that was cut short left the live databases part-changed, and
    // not all alike: its batches commit file by file, and the records an
    // index no longer names would stay behind for good. The cut is made
    // again on the full copies, which stand untouched in the temporary
    // directory until the last step.
    if (first == 40 || first == 80)
        PutCopiesInPlace(run);
    bool reached = false;
    for (size_t i = 0; i < std::size(kSteps); ++i) {
        const Step& step = kSteps[i];
        reached = reached || step.number == first;
        if (!reached)
            continue;
        CallStepHook(step.number);
        (this->*step.work)(run);
        const int32_t next = i + 1 < std::size(kSteps) ? kSteps[i + 1].number : 0;
        // After the last step a time limit has nothing left to stop.
        SetArchiveStep(next, run.wid, run.storageId, next != 0);
        run.finished = next == 0;
        StepDone(step.name);
    }
}

void HArchiveBatchCommand::MakeTemporary(ArchiveRun& run)
{
    LogInfo("Create a temporary directory.");
    if (IsDirectory(run.paths.temp.GetText()) && !DeleteDirectory(run.paths.temp.GetText(), true))
        throw HBatchStepFailure("create directory");
    if (!CreateDirectories(run.paths.tempData.GetText(), true) || !CreateDirectories(run.paths.tempFile.GetText(), true))
        throw HBatchStepFailure("create directory");
    GetChildObject(GetSystemRoot(), kStorageInfo, kInterfaceTarget, "Object")
        ->SetPropertyInt(BatchProp::CDBCount, run.customerFiles);
}

void HArchiveBatchCommand::CopyToTemporary(ArchiveRun& run)
{
    LogInfo("Copying data files...");
    HString source;
    HString target;
    for (const HString& directory : run.directories) {
        source.Format("%s/%s", run.paths.data.GetText(), directory.GetText());
        target.Format("%s/%s", run.paths.tempData.GetText(), directory.GetText());
        if (IsDirectory(source.GetText()))
            CopyVerified(source, target, "copy directory");
        CheckTimeLimit();
    }
}

void HArchiveBatchCommand::AddStorage(ArchiveRun& run)
{
    LogInfo("Preparing to save data...");
    run.storageId = AddWorkSpaceStorage(run.wid, run.date);
    if (run.storageId == 0)
        throw HBatchStepFailure("create storage");
    MakePaths(run.storageId, run.paths);
}

void HArchiveBatchCommand::MakeBack(ArchiveRun& run)
{
    if (!MakeBackDirs(run.storageId, run.paths.back))
        throw HBatchStepFailure("create directory");
}

void HArchiveBatchCommand::CutNewer(ArchiveRun& run)
{
    LogInfo("Dividing data...");
    HDate next = run.date;
    next.NextDay();
    DeleteSpan(run.wid, run.mails, run.forms, next, HDate(), run.paths.tempFile.GetText(), true);
}

void HArchiveBatchCommand::OptimizeStep(ArchiveRun& run)
{
    LogInfo("Optimizing data...");
    Optimize(run.wid);
}

void HArchiveBatchCommand::MoveToBack(ArchiveRun& run)
{
    LogInfo("Moving data files...");
    CloseSystem();
    HString source;
    HString target;
    for (const HString& directory : run.directories) {
        source.Format("%s/%s", run.paths.data.GetText(), directory.GetText());
        target.Format("%s/%s/%s", run.paths.back.GetText(), "data", directory.GetText());
        if (IsDirectory(source.GetText()) && !MergeMoveDirectory(source, target)) {
            LogError(true, "Failed to move %s", source.GetText());
            throw HBatchStepFailure("move directory");
        }
        CheckTimeLimit();
    }
}

void HArchiveBatchCommand::CopyBack(ArchiveRun& run)
{
    LogInfo("Copying data files...");
    PutCopiesInPlace(run);
}

void HArchiveBatchCommand::PutCopiesInPlace(ArchiveRun& run)
{
    CloseSystem();
    HString source;
    HString target;
    for (const HString& directory : run.directories) {
        source.Format("%s/%s", run.paths.tempData.GetText(), directory.GetText());
        target.Format("%s/%s", run.paths.data.GetText(), directory.GetText());
        if (IsDirectory(source.GetText()))
            CopyVerified(source, target, "copy directory");
        CheckTimeLimit();
    }
}

void HArchiveBatchCommand::CutOlder(ArchiveRun& run)
{
    LogInfo("Cutting old data...");
    HString backFile;
    backFile.Format("%s/%s", run.paths.back.GetText(), "file");
    DeleteSpan(run.wid, run.mails, run.forms, HDate(), run.date, backFile.GetText(), false);
}

void HArchiveBatchCommand::CopyCustomerFiles(ArchiveRun& run)
{
    LogInfo("Copying the customer data files...");
    HString source;
    HString target;
    for (int32_t k = 1; k <= run.customerFiles; ++k) {
        source.Format("%s/ws%u/c%d", run.paths.file.GetText(), run.wid, k);
        target.Format("%s/%s/ws%u/c%d", run.paths.back.GetText(), "file", run.wid, k);
        if (IsDirectory(source.GetText()))
            CopyVerified(source, target, "copy customer files");
        CheckTimeLimit();
    }
}

void HArchiveBatchCommand::RelocateFiles(ArchiveRun& run)
{
    LogInfo("Relocationg the files...");
    CloseSystem();
    if (!MergeMoveDirectory(run.paths.tempFile, run.paths.file)) {
        LogError(true, "Failed to move %s", run.paths.tempFile.GetText());
        throw HBatchStepFailure("move directory");
    }
}

void HArchiveBatchCommand::CleanStep(ArchiveRun& run)
{
    LogInfo("Cleaning data files...");
    CleanTemporary(run.paths);
}

void HArchiveBatchCommand::CleanTemporary(const Paths& paths)
{
    DeleteDirectory(paths.tempData.GetText(), true);
    if (!IsDirectory(paths.tempFile.GetText()))
        DeleteDirectory(paths.temp.GetText(), true);
}

void HArchiveBatchCommand::CopyVerified(const HString& source, const HString& target, const char* failure)
{
    CloseSystem();
    // A copy left by an interrupted run may be partial: it is made afresh.
    if (IsDirectory(target.GetText()) && !DeleteDirectory(target.GetText(), true)) {
        LogError(true, "Failed to delete %s", target.GetText());
        throw HBatchStepFailure(failure);
    }
    HString parent;
    if (GetDirectoryName(target, parent) && !IsDirectory(parent.GetText()))
        CreateDirectories(parent.GetText(), true);
    HString failed;
    if (!CopyDirectoryVerified(source.GetText(), target.GetText(), true, &failed)) {
        LogError(true, "Failed to copy %s (%s)", source.GetText(), failed.GetText());
        throw HBatchStepFailure(failure);
    }
}

void HArchiveBatchCommand::DeleteSpan(uint32_t wid, const std::vector<uint32_t>& mails,
                                      const std::vector<uint32_t>& forms, const HDate& first, const HDate& last,
                                      const char* fileFolder, bool emptyTrash)
{
    auto batches = [this](auto more) {
        for (;;) {
            const bool again = more();
            CloseSystem();
            CheckTimeLimit();
            std::fputc('.', stdout);
            std::fflush(stdout);
            if (!again)
                return;
        }
    };
    for (uint32_t aid : mails)
        batches([&] { return DeleteAllMails(m_system, aid, first, last, fileFolder, emptyTrash, false); });
    for (uint32_t n : forms)
        batches([&] { return DeleteAllForms(n, first, last, fileFolder) != 0; });
    batches([&] { return DeleteAllPosts(wid, first, last, fileFolder) != 0; });
}

void HArchiveBatchCommand::Optimize(uint32_t wid)
{
    CloseSystem();
    HOptimizeBatchCommand optimize(m_system, "Optimize", false, wid);
    optimize.SetDeadline(GetDeadline());
    HCGIArgs none;
    // Its result is not this run's: a database it could not compact stays
    // as it is and the exit code stays this command's.
    const int32_t exitCode = m_server->GetExitCode();
    optimize.Run(*m_server, none);
    m_server->SetExitCode(exitCode);
}

bool HArchiveBatchCommand::HasEnoughSpace(uint32_t wid, const std::vector<HString>& directories,
                                          int32_t customerFiles, int32_t step)
{
    if (step >= 100)
        return true;
    HDiskSpace space;
    uint64_t free = 0;
    if (GetDiskFreeSpace64(space))
        free = (static_cast<uint64_t>(space.high) << 32) | space.low;
    if (free == UINT64_MAX)
        return true;
    Paths paths;
    MakePaths(0, paths);
    uint64_t customer = 0;
    HString path;
    for (int32_t k = 1; k <= customerFiles; ++k) {
        path.Format("%s/ws%u/c%d", paths.file.GetText(), wid, k);
        customer += SizeOf(path);
    }
    if (step >= 80)
        return free > customer;
    if (step < 20) {
        uint64_t data = 0;
        for (const HString& directory : directories) {
            path.Format("%s/%s", paths.data.GetText(), directory.GetText());
            data += SizeOf(path);
        }
        return free > customer + 2 * data;
    }
    return free > SizeOf(paths.tempData);
}

// ---- rollback ---------------------------------------------------------------------------------

bool HArchiveBatchCommand::Rollback(uint32_t wid, uint32_t storageId)
{
    m_rollingBack = true;
    bool done = false;
    try {
        Paths paths;
        MakePaths(storageId, paths);
        if (HObject* info = FindStorageInfo(); info != nullptr && info->GetProperty(BatchProp::Step).GetInt() == 120) {
            // The archive is complete and the copies are partly gone: the
            // run is finished, not undone.
            LogInfo("Cleaning data files...");
            CleanTemporary(paths);
            SetArchiveStep(0, 0, 0, false);
            m_rollingBack = false;
            return true;
        }
        SetArchiveStep(kStepRollback, 0, 0, false);
        if (storageId != 0) {
            bool ok = RestoreDirectories(paths.tempData, paths.data);
            ok = MergeMoveDirectory(paths.tempFile, paths.file) && ok;
            HString backFile;
            backFile.Format("%s/%s", paths.back.GetText(), "file");
            ok = MergeMoveDirectory(backFile, paths.file) && ok;
            if (!ok) {
                // The record stays at the rollback step: the next run
                // finishes it, and nothing that is still needed is deleted.
                LogError(true, "Failed to restore the data, rollback stays unfinished");
                m_rollingBack = false;
                return false;
            }
            if (!IsDirectory(paths.tempFile.GetText()) && !IsDirectory(paths.tempData.GetText()))
                DeleteDirectory(paths.temp.GetText(), true);
            DeleteDirectory(paths.back.GetText(), true);
            RemoveWorkSpaceStorage(wid, storageId);
        } else {
            DeleteDirectory(paths.temp.GetText(), true);
        }
        SetArchiveStep(0, 0, 0, false);
        LogInfo("Rollback finished.");
        done = true;
    } catch (const HException& e) {
        LogException(&e, "Failed to roll back");
    } catch (...) {
        LogError(false, "Failed to roll back");
    }
    if (!done)
        DiscardUnfinished();
    m_rollingBack = false;
    return done;
}
