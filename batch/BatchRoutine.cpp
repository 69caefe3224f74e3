// "-x Task": the scheduled routine. An outside scheduler starts it once a
// minute; everything it decides comes from the start minute of the run and
// the task lists of the system database. Within one minute at most one of
// {a successful archive, the cloud tasks, the daily maintenance, the
// receiving} does work, in that order of precedence. Before them, every run
// records the mails that went out while their recording was cut off.
//
// The marker "<user dir>lr/data/Task" holds one line: the run's local date
// and time, "Y/M/D h:mm".
//
// Every run also appends to the day's log "<user dir>lr/file/logs/task/
// YYYYMMDD.log": its start, an interrupted command's maintenance lock it
// took over, each task it ran with the outcome, each
// account's receive progress copied from the account's "Receive" file
// (which the next run overwrites), and how the run ended.
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "addressbook/CustomerRelinking.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "batch/HMaintenanceBatchCommand.h"
#include "batch/MaintenanceTakeover.h"
#include "batch/PropertyNames.h"
#include "batch/RoutineTasks.h"
#include "core/DebugLog.h"
#include "core/ErrorCodes.h"
#include "core/FileSystem.h"
#include "core/HDateTime.h"
#include "mailstore/MailApplication.h"
#include "objdb/HSQLiteDatabase.h"
#include "core/HStdioFile.h"
#include "maillogic/HMailLogic.h"
#include "maillogic/MailDraftSend.h"
#include "maillogic/MailTrash.h"
#include "mailstore/MailDirectories.h"
#include "platform/PlatformProcess.h"
#include "objdb/HCollection.h"
#include "server/HCGIArgs.h"
#include "server/HLRServer.h"
#include "server/StaticSetup.h"
#include "system/SystemDirectories.h"

namespace {

void Trace(const char* text)
{
    if (IsDebugLogEnabled())
        WriteDebugLog(HString(text));
}

// The flag word of the marker: read-write, exclusive, created and
// truncated, text.
constexpr uint32_t kMarkerFlags = kFileReadWrite | kFileShareDenyAll | kFileCreate | kFileText;

void WriteRoutineMarker(const HDateTime& local)
{
    try {
        HString path;
        path.Format("%s%s/%s", GetUserDataDirectory().GetText(), "lr/data", "Task");
        HStdioFile file;
        if (!file.Open(path.GetText(), kMarkerFlags))
            return;
        HString line;
        line.Format("%d/%d/%d %d:%02d", local.date.year, local.date.month, local.date.day, local.time.hour,
                    local.time.minute);
        WriteMessage(&file, line.GetText(), true);
        file.Close();
    } catch (...) {
        // The marker only tells an administrator that the routine runs; a
        // run must not fail for it.
    }
}

// The day's routine log. Writing it never makes a run fail.
class RoutineLog {
public:
    RoutineLog()
    {
        try {
            HDateTime local;
            local.SetTimeStamp(GetCurrentTimeStamp());
            HString folder;
            folder.Format("%s%s", GetUserDataDirectory().GetText(), "lr/file/logs/task");
            if (!IsDirectory(folder.GetText()) && !CreateDirectories(folder.GetText(), true))
                return;
            HString path;
            path.Format("%s/%04d%02d%02d.log", folder.GetText(), local.date.year, local.date.month, local.date.day);
            // Runs that overlap each other append whole lines.
            m_open = m_file.Open(path.GetText(), kFileWrite | kFileCreate | kFileNoTruncate | kFileAppend | kFileText |
                                                     kFileShareDenyNone);
        } catch (...) {
            m_open = false;
        }
    }
    ~RoutineLog()
    {
        if (m_open)
            m_file.Close();
    }
    RoutineLog(const RoutineLog&) = delete;
    RoutineLog& operator=(const RoutineLog&) = delete;

    void Line(const char* text)
    {
        if (!m_open)
            return;
        try {
            HDateTime local;
            local.SetTimeStamp(GetCurrentTimeStamp());
            HString line;
            line.Format("%04d/%02d/%02d %02d:%02d:%02d [%d] %s\n", local.date.year, local.date.month, local.date.day,
                        local.time.hour, local.time.minute, local.time.second,
                        static_cast<int>(platform::GetProcessId()), text != nullptr ? text : "");
            m_file.WriteString(line);
            m_file.Flush();
        } catch (...) {
            m_open = false;
        }
    }
    // The account's line, then the lines of its progress file indented.
    // A run that failed (failure not empty) adds what it failed with, the
    // mail account it was at and its last step: its progress lines above
    // tell what it had received by then.
    void Receive(uint32_t wid, uint32_t aid, const HString& failure = HString())
    {
        if (!m_open)
            return;
        HString head;
        head.Format("receive wid=%u id=%u", wid, aid);
        Line(head.GetText());
        HString account;
        HString step;
        ReadProgress(aid, account, step);
        if (failure.IsEmpty())
            return;
        HString line;
        line.Format("receive wid=%u id=%u failed: %s (account: %s, last step: %s)", wid, aid, failure.GetText(),
                    account.IsEmpty() ? "none" : account.GetText(), step.IsEmpty() ? "start" : step.GetText());
        Line(line.GetText());
    }

private:
    // Copies the progress file's lines, indented; account gets the mail
    // account of its last "Account:" line and step its last line, without
    // their times.
    void ReadProgress(uint32_t aid, HString& account, HString& step)
    {
        HMailApplication mailApp(aid);
        try {
            HString folder;
            mailApp.MakeMailFileDir(folder);
            HString path;
            path.Format("%s/%s", folder.GetText(), "Receive");
            HStdioFile progress;
            if (!IsFile(path.GetText()) || !progress.Open(path.GetText(), kFileRead | kFileText | kFileShareDenyWrite))
                return;
            char buffer[2048];
            while (progress.ReadString(buffer, sizeof buffer, false) != nullptr) {
                HString line("  ");
                line += buffer;
                Line(line.GetText());
                // "Y/M/D h:mm <step>"
                const char* text = std::strchr(buffer, ' ');
                text = text != nullptr ? std::strchr(text + 1, ' ') : nullptr;
                if (text == nullptr || text[1] == '\0')
                    continue;
                HString current(text + 1);
                current.TrimRight();
                if (current.IsEmpty())
                    continue;
                step = current;
                if (std::strncmp(current.GetText(), "Account:", 8) == 0)
                    account = HString(current.GetText() + 8);
            }
            progress.Close();
        } catch (...) {
            // An unreadable progress file leaves the account line alone.
        }
    }

    HStdioFile m_file;
    bool m_open = false;
};

// The log of the run in progress (null outside RunLoggedRoutine).
RoutineLog* g_routineLog = nullptr;

void LogTask(const char* text)
{
    if (g_routineLog != nullptr)
        g_routineLog->Line(text);
}

void LogReceive(uint32_t wid, uint32_t aid, const HString& failure = HString())
{
    if (g_routineLog != nullptr)
        g_routineLog->Receive(wid, aid, failure);
}

// What a failed run ended with, in the batch run's own words.
HString OutcomeOf(std::exception_ptr failure)
{
    HString text;
    try {
        std::rethrow_exception(failure);
    } catch (const HToolsException& e) {
        text.Format("Error(%d)", static_cast<int>(e.GetCode()));
    } catch (const HFileException& e) {
        // A file held past the lock window is busy, as the run's exit says.
        text.Format("Error(%d)", static_cast<int>(GetFileErrorCode(e.GetCause())));
    } catch (const HThrownText& thrown) {
        text = thrown.GetText();
        text.ReplaceChar('\n', ' ');
    } catch (...) {
        text = "Error(101)";
    }
    return text;
}

// Runs the queued tasks of one list from the front; a task whose command
// runs elsewhere already (or is not in this build) stops the walk, so that
// the rest wait for a later minute. True when any task ran.
template <class Maker>
bool RunQueuedTasks(HObject* list, Maker make)
{
    bool ran = false;
    for (uint32_t id : GetCollectionMemberIds(list)) {
        std::unique_ptr<HBatchCommandBase> command = make(id);
        if (command == nullptr || command->IsRunning())
            break;
        command->Run(GetProgramServer(), GetCGIArgs());
        ran = true;
    }
    return ran;
}

struct ReceiveEntry {
    uint32_t wid;
    uint32_t aid;
    int32_t interval;
};

void AppendError(HString& errors, int32_t code)
{
    if (code == 0)
        return;
    if (!errors.IsEmpty())
        errors += "\n";
    HString text;
    text.Format("Error(%d)", code);
    errors += text;
}

// Completes what each workspace's list of relinking holds (a customer
// import stopped after it stored its rows left it); a workspace whose
// completion fails is named in errors and left for the next run.
void CompleteListedRelinking(HLRSystem& system, HString& errors)
{
    const std::vector<uint32_t> workspaces = GetCollectionMemberIds(GetWorkSpaceList());
    system.Close();
    for (uint32_t wid : workspaces) {
        try {
            const bool listed = HasMailRelinkingToComplete(wid);
            system.Close();
            if (!listed)
                continue;
            CompleteMailRelinking(wid);
            system.Commit();
            system.Close();
            HString line;
            line.Format("relinking (wid: %u): done", wid);
            LogTask(line.GetText());
        } catch (const HToolsException& e) {
            AppendError(errors, e.GetCode());
            HSQLiteDatabase::DiscardScope discard;
            system.Close();
        } catch (const HFileException& e) {
            AppendError(errors, GetFileErrorCode(e.GetCause()));
            HSQLiteDatabase::DiscardScope discard;
            system.Close();
        }
    }
}

}  // namespace

namespace {

// The scheduled routine ("-x Task", started once a minute): the due
// archive, the queued removals and moves, the daily maintenance and the
// receiving of every mail application whose interval divides the minute
// count.
bool RunRoutineSteps(HLRSystem& system)
{
    Trace("##### Enter HLRSystem::ExecRoutine #####\n");
    HLRServer& server = GetProgramServer();
    // 1. A lock whose command was killed (or whose machine went down under
    // it) holds nobody out any more: it is taken over and let go. Nothing is
    // touched while a command holds maintenance.
    TakeOverInterruptedMaintenance(system, &server, "Task", [](const HString& line) {
        LogTask(line.GetText());
        WriteMessage(nullptr, line.GetText(), true);
    });
    if (server.IsMaintenance())
        throw HServerException(RequestError::Maintenance, __FILE__, __LINE__);

    // The run's minute, from the program clock (pinned by the batch run
    // when a test fixes the time).
    const int32_t now = GetCurrentTimeStamp();
    HDateTime local;
    local.SetTimeStamp(now);
    const int64_t minuteCount = now / 60;

    // 2. The marker.
    WriteRoutineMarker(local);

    // 3. A due archive creation takes the whole minute when it succeeds.
    const std::vector<HObject*> archives = GetCollectionMembers(GetArchiveCreateList());
    if (!archives.empty()) {
        const HValue& start = archives.front()->GetProperty(BatchProp::Start);
        const int32_t due = start.GetType() == HValue::kTimeStamp ? start.GetTimeStampRef() : 0;
        if (std::unique_ptr<HBatchCommandBase> archive = MakeArchiveTaskCommand(system)) {
            if (!archive->IsLogFileInUse("MoveMail") && due <= now &&
                archive->Run(server, GetCGIArgs())) {
                LogTask("archive: done");
                Trace("Return Value : (BOOL) = 1\n");
                Trace("##### Leave HLRSystem::ExecRoutine #####\n");
                return true;
            }
        }
    }

    // 4.
    if (!server.IsAvailable())
        throw HServerException(RequestError::ArchiveInProgress, __FILE__, __LINE__);

    // 5. Archived copies queued for removal.
    // The list is changed in write mode, and committed in it: committing
    // after the mode went back would keep the removed entries queued. An
    // empty queue is only read: the system's file, which every request
    // reads, is not locked for nothing.
    {
        system.Close();
        HCollection* queued = ToCollection(GetArchiveRemoveList());
        const bool any = queued != nullptr && queued->GetCount() > 0;
        system.Close();
        if (any) {
            HDatabaseEntry* entry = system.FindDatabase("lr");
            const int32_t mode = entry->mode;
            entry->mode = HDatabaseEntry::kReadWrite;
            system.RemoveQueuedStorages();
            system.Commit();
            system.Close();
            entry->mode = mode;
        }
    }

    // Mails that went out while their recording was cut off (a kill, a
    // failed write) are recorded on every run, whether or not their user
    // sends the request again.
    HString errors;
    CompleteCutOffSends(system, errors);
    if (!errors.IsEmpty()) {
        HString line("cut-off sends: ");
        line += errors;
        line.ReplaceChar('\n', ' ');
        LogTask(line.GetText());
    }

    // The relinking of mails and posts to the persons a customer import
    // stored, which a stopped import left listed, is completed on every
    // run, whether or not another import comes.
    CompleteListedRelinking(system, errors);

    bool receive = true;
    if (server.IsCloud()) {
        // 6. Queued moves and removals; a minute that ran any receives
        // nothing.
        const bool moved = RunQueuedTasks(GetMoveMailTaskList(),
                                          [&system](uint32_t id) { return MakeMoveMailTaskCommand(system, id); });
        const bool removed = RunQueuedTasks(GetRemoveFilesTaskList(),
                                            [&system](uint32_t id) { return MakeRemoveFilesTaskCommand(system, id); });
        receive = !moved && !removed;
        if (moved)
            LogTask("queued moves: done");
        if (removed)
            LogTask("queued removals: done");
    } else {
        // 7. The daily maintenance owns its minute.
        const HValue& checkTime = GetSystemRoot()->GetProperty(BatchProp::CheckTime);
        if (!checkTime.IsEmpty()) {
            const HTime& at = checkTime.GetTime();
            // Midnight may be stored as 24:00.
            if (at.hour % 24 == local.time.hour && at.minute == local.time.minute) {
                HMaintenanceBatchCommand maintenance(system, "Maintenance");
                const bool result = maintenance.Run(server, GetCGIArgs());
                LogTask(result ? "maintenance: done" : "maintenance: failed");
                Trace("##### Leave HLRSystem::ExecRoutine #####\n");
                return result;
            }
        }
    }

    if (receive) {
        // 8. Every application of every workspace, in list order. The
        // entries are read first: each application's changes are committed
        // and the databases closed before the next one is touched.
        std::vector<ReceiveEntry> entries;
        for (uint32_t wid : GetCollectionMemberIds(GetWorkSpaceList())) {
            HObject* workspace = GetWorkSpace(wid);
            HObject* mails = workspace != nullptr ? workspace->GetObject("Mails") : nullptr;
            for (HObject* mail : GetCollectionMembers(mails))
                entries.push_back({wid, mail->GetOID(), mail->GetProperty(BatchProp::Receive).GetInt()});
        }
        system.Commit();
        system.Close();
        const bool cloud = server.IsCloud();
        for (const ReceiveEntry& entry : entries) {
            // What a died run left of a trash, restore or deletion of the
            // application's mails is finished, whether it receives or not.
            try {
                FinishMailChangesOnce(system, entry.aid);
            } catch (const HToolsException& e) {
                AppendError(errors, e.GetCode());
                HSQLiteDatabase::DiscardScope discard;
                system.Close();
            }
            if (cloud) {
                HString line;
                line.Format("Receive mail from (wid: %d, id: %d)...", static_cast<int>(entry.wid),
                            static_cast<int>(entry.aid));
                WriteMessage(nullptr, line.GetText(), true);
                HString failure;
                try {
                    ReceiveApplicationMail(system, entry.aid, errors);
                } catch (const HToolsException& e) {
                    AppendError(errors, e.GetCode());
                    failure = OutcomeOf(std::current_exception());
                } catch (const HFileException& e) {
                    AppendError(errors, GetFileErrorCode(e.GetCause()));
                    failure = OutcomeOf(std::current_exception());
                } catch (const HException&) {
                    AppendError(errors, 101);
                    failure = OutcomeOf(std::current_exception());
                }
                // What the failed application left unfinished is not
                // committed with the next one's work.
                if (!failure.IsEmpty()) {
                    HSQLiteDatabase::DiscardScope discard;
                    system.Close();
                }
                LogReceive(entry.wid, entry.aid, failure);
            } else if (entry.interval != 0 && minuteCount % entry.interval == 0) {
                // A run that fails ends the routine; the day log still gets
                // its account, its step and what it received.
                try {
                    ReceiveApplicationMail(system, entry.aid, errors);
                } catch (...) {
                    LogReceive(entry.wid, entry.aid, OutcomeOf(std::current_exception()));
                    throw;
                }
                LogReceive(entry.wid, entry.aid);
            }
            system.Commit();
            system.Close();
        }
    }

    // 9.
    if (!errors.IsEmpty()) {
        // The batch run reports a thrown text as it is; it must outlive the
        // unwinding.
        static HString s_errors;
        s_errors = errors;
        Trace("##### Leave HLRSystem::ExecRoutine #####\n");
        throw HBatchStepFailure(s_errors.GetText());
    }
    const HValue& detail = system.GetProperty(BatchProp::ErrorDetail);
    if (!detail.IsEmpty() && !detail.GetText().IsEmpty())
        throw HLRException(LrError::RoutineStepFailed, __FILE__, __LINE__);
    Trace("Return Value : (BOOL) = 1\n");
    Trace("##### Leave HLRSystem::ExecRoutine #####\n");
    return true;
}

}  // namespace

bool RunLoggedRoutine(HLRSystem& system)
{
    RoutineLog log;
    g_routineLog = &log;
    log.Line("start");
    try {
        const bool result = RunRoutineSteps(system);
        log.Line(result ? "end: done" : "end: failed");
        g_routineLog = nullptr;
        return result;
    } catch (...) {
        HString line("end: ");
        line += OutcomeOf(std::current_exception());
        log.Line(line.GetText());
        g_routineLog = nullptr;
        throw;
    }
}
