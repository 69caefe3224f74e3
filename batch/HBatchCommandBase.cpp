/*
 * Runs a batch command from its arguments through logging and maintenance to an orderly end. Run
 * calls ParseArgs, OpenLog, EnterMaintenance and Execute in that order, and Finish closes down
 * after success and failure alike. The log, held open exclusively, marks a command as running:
 * another process probes it, asks for a stop by creating the ".end" file, or kills the process
 * named in the pid file. m_status carries the outcome to Finish, which decides by it whether the
 * maintenance lock is let go. Long work notices a stop or the deadline only where it polls
 * ShouldStop, as the copy functions do.
 */
#include "batch/HBatchCommandBase.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "batch/MaintenanceTakeover.h"
#include "core/FileSystem.h"
#include "core/ToolFunctions.h"
#include "objdb/HSQLiteDatabase.h"
#include "platform/PlatformDir.h"
#include "platform/PlatformError.h"
#include "platform/PlatformProcess.h"
#include "platform/PlatformStdout.h"
#include "server/HCGIArgs.h"
#include "server/HGeneralServer.h"
#include "system/HMaintenance.h"
#include "system/SystemDirectories.h"

namespace {

// Open-flag words of the task files.
constexpr uint32_t kLogFlags = 0x4B013;      // read-write, binary, append, created, kept, exclusive
constexpr uint32_t kEndFileFlags = 0x49013;  // read-write, binary, append, created, exclusive
constexpr uint32_t kPidFileFlags = 0x9002;   // write, binary, created and truncated

constexpr int32_t kRotateSize = 10485760;
constexpr int kRotateKeep = 10;
constexpr uint64_t kCopyProgressStep = 4194304;
constexpr uint64_t kMinimumCopyFreeBytes = 20971520;
// With the 100 ms pause after each failed try, a copy that keeps failing at once is given up after
// about ten seconds.
constexpr int kCopyAttempts = 100;
// How long "-kill" lets the process end on its own before it is killed.
constexpr int kKillWaitSeconds = 10;

// The text up to the last '.' of its file name (the whole text without one).
HString WithoutExtension(const HString& path)
{
    const char* text = path.GetText();
    // The dot is looked for in the file name only, so a dot in a directory name does not count:
    // "x/a.b/tool.log" gives "x/a.b/tool", and "x/a.b/tool" stays whole.
    const char* name = FindFileName(text);
    const char* dot = std::strrchr(name, '.');
    return dot != nullptr ? HString(text, int(dot - text)) : path;
}

// Optional "-", digits without a leading zero ("0" itself allowed), at most
// nine of them.
bool IsTimeLimitText(const char* text)
{
    if (*text == '-')
        text++;
    const size_t n = std::strlen(text);
    // Nine digits are at most 999999999, which fits an int32_t, so a text accepted here can be
    // converted with atoi without overflow. "0" and "60" pass; "", "-" and "060" do not.
    if (n == 0 || n > 9 || (text[0] == '0' && n > 1))
        return false;
    for (size_t i = 0; i < n; i++) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return true;
}

// Runs on the signal thread: the maintenance that a stopped command held
// must not outlive it.
void OnStopSignal(int)
{
    std::fflush(stdout);
    platform::FlushStdout();
    // The lock is reset without asking whose it is, so the handler may be installed only once this
    // command holds the lock; EnterMaintenance keeps to that order.
    ResetMaintenanceFile(true, 0);
}

}  // namespace

// A null name is stored as an empty one. A command without a name cannot run: Run sets exit code
// 1, OpenLog and Terminate return false, and ShouldStop never asks for a stop.
HBatchCommandBase::HBatchCommandBase(HLRSystem& system, const char* name, int32_t openTimeout)
    : m_name(name != nullptr ? name : ""), m_openTimeout(openTimeout), m_system(system)
{
}

// While a base destructor runs, virtual calls reach the base version, so an override of Finish in
// a derived command is not called from here. What such an override does has to happen through Run;
// here only the log, the lock and the pid file are still dealt with, and nothing is left to do if
// Finish has already run.
HBatchCommandBase::~HBatchCommandBase()
{
    try {
        Finish();
    } catch (...) {
        // A destructor cannot report; the files close with the log object.
    }
}

// ---- the run ----------------------------------------------------------------

bool HBatchCommandBase::Run(HGeneralServer& server, HCGIArgs& args)
{
    m_server = &server;
    if (m_name.IsEmpty()) {
        server.SetExitCode(1);
        return false;
    }
    try {
        m_startTime = GetCurrentTimeStamp();
        m_status = kStatusNone;
        // Negative means a failure, 0 that the arguments themselves were the whole job ("-E",
        // "-kill"), and positive that the command is to run. The first two return before the log
        // is opened, so there is nothing for Finish to close.
        const int32_t parsed = ParseArgs(args);
        if (parsed < 0) {
            server.SetExitCode(1);
            return false;
        }
        if (parsed == 0)
            return true;
        try {
            // The order matters: holding the log keeps a second instance out before the
            // maintenance lock is touched, and the work starts only under that lock. If one of the
            // three returns false, the later ones are skipped and m_status does not become
            // success.
            if (OpenLog() && EnterMaintenance() && Execute(server, args))
                m_status = kStatusSuccess;
        } catch (const HBatchException& e) {
            // Only the stop raised by CheckTimeLimit is absorbed; other batch exceptions go on to
            // the outer handlers. m_status keeps the reason that ShouldStop set, so the run still
            // ends with exit code 1.
            if (e.GetCode() != kBatchTimeLimitCode)
                throw;
            // Stopped at a check: the command ends in order and lets the
            // lock go, whatever it got done.
            m_leaveMaintenanceOnFailure = 1;
        }
        Finish();
    } catch (const HBatchException& e) {
        // Here and in the handlers below, the status is cleared before Finish so that a failed run
        // is not closed down as a success. Unless m_leaveMaintenanceOnFailure is set, Finish then
        // leaves the lock in place. The exception is passed on, so the exit code is not set here.
        m_status = kStatusNone;
        Finish();
        throw;
    } catch (const HException& e) {
        LogException(&e, "%s", "");
        m_status = kStatusNone;
        Finish();
        throw;
    } catch (const std::bad_alloc& e) {
        LogError(false, "Memory allocation failure occurred (%s)", e.what());
        m_status = kStatusNone;
        Finish();
        throw;
    } catch (const HThrownText& thrown) {
        LogError(false, "Exception occurred (%s)", thrown.GetText());
        m_status = kStatusNone;
        Finish();
        throw;
    } catch (...) {
        LogError(false, "Unknown exception occurred");
        m_status = kStatusNone;
        Finish();
        throw;
    }
    if (m_status != kStatusSuccess)
        server.SetExitCode(1);
    return m_status == kStatusSuccess;
}

int32_t HBatchCommandBase::ParseArgs(HCGIArgs& args)
{
    // Arguments take effect in the order they are met, and "-E" and "-kill" return at once. A
    // "-nomaint" before "-kill" therefore keeps ExitMaintenance from doing anything, while one
    // after it is not read. Names not known here are passed over without an error.
    for (HPosition pos = args.GetHeadPosition(); pos != nullptr;) {
        HProperty* item = args.GetNext(pos);
        const HString& name = item->GetName();
        if (name.Compare("-E") == 0 || name.Compare("-kill") == 0) {
            // The waiting process holds no database while the other one
            // finishes its work.
            if (m_server != nullptr && m_server->GetSystemObject() != nullptr)
                m_server->GetSystemObject()->Close();
            HSQLiteDatabase::ReleaseSharedConnection();
            if (name.Compare("-E") == 0) {
                if (Terminate(3600)) {
                    LogInfo("Terminate successfully");
                    return 0;
                }
                LogError(false, "Failed to terminate");
                return -1;
            }
            // Even with no process to kill, a lock that still belongs to this command is let go.
            // The result is a failure all the same, so Run sets exit code 1.
            if (!IsRunning()) {
                LogError(false, "Failed to kill process, command is not executing");
                ExitMaintenance();
                return -1;
            }
            if (!KillRunningProcess()) {
                LogError(false, "Failed to kill process");
                // The lock stays with an instance that still runs.
                if (!IsRunning())
                    ExitMaintenance();
                return -1;
            }
            LogInfo("Kill process successfully");
            ExitMaintenance();
            return 0;
        }
        if (name.Compare("-e") == 0) {
            if (pos == nullptr) {
                LogError(false, "Invalid parameter: -e ()");
                return -1;
            }
            HProperty* value = args.GetNext(pos);
            const char* text = value->GetName().GetText();
            // The minus sign that IsTimeLimitText allows is refused here, because a limit counts
            // forward from the start. "-e 0" is accepted and sets no deadline.
            if (value->value.GetType() != HValue::kInt || !IsTimeLimitText(text) || text[0] == '-') {
                LogError(false, "Invalid parameter: -e (%s)", text);
                return -1;
            }
            const int32_t seconds = std::atoi(text);
            // The limit counts from m_startTime, which Run sets before it parses the arguments, so
            // the time spent on opening the log and entering maintenance is part of it.
            if (seconds > 0)
                SetDeadline(m_startTime + seconds);
            continue;
        }
        if (name.Compare("-s") == 0)
            m_log.SetEchoMode(0);
        else if (name.Compare("-nomaint") == 0)
            m_maintenance = 0;
    }
    return 1;
}

bool HBatchCommandBase::OpenLog()
{
    if (m_name.IsEmpty())
        return false;
    if (m_log.IsOpen())
        return true;
    HString path;
    GetLogPath(path, true);
    // A stop file there before this instance holds the log was meant for
    // an earlier one (a stop is asked only of a running instance), which
    // ended without taking it away: killed, or gone before it looked.
    HString endPath;
    GetEndPath(endPath);
    // Looked up before the log is opened: a stop file created after this instance holds the log is
    // meant for it and must not be taken for a leftover.
    const bool staleStop = IsFile(endPath.GetText());
    if (!m_log.Open(path.GetText(), kLogFlags, m_openTimeout, m_noResultFile == 0, "_result.log")) {
        // HCommandLog has echoed its own error line; the second instance of
        // a command reports just the plain text.
        return false;
    }
    if (!m_log.Rotate(kRotateSize, kRotateKeep)) {
        LogError(false, "Failed to rotate log");
        return false;
    }
    // The result is not checked: a run without its pid file goes on, but "-kill" cannot find it.
    if (m_writePidFile != 0)
        WritePidFile();
    LogInfo("Start");
    if (staleStop && IsFile(endPath.GetText()) && TryRemoveFile(endPath.GetText()))
        LogInfo("Remove %s", endPath.GetText());
    return true;
}

void HBatchCommandBase::RemoveStatusFileUnlessInterrupted()
{
    // After a stop or an expired time limit the status file stays. Any other outcome, failure
    // included, removes it.
    if (m_status == kStatusStopRequested || m_status == kStatusTimeLimit)
        return;
    HString directory;
    GetLogDirectory(directory);
    HString path;
    path.Format("%s/%s.status", directory.GetText(), GetName().GetText());
    TryRemoveFile(path.GetText());
}

void HBatchCommandBase::Finish()
{
    // An open log is the sign that there is something to close, so a second call, as from the
    // destructor after Run, skips this part. The log is closed last because the lines before it
    // are written to it and because other processes take the held log as the sign that the command
    // still runs.
    if (m_log.IsOpen()) {
        LogInfo("End");
        m_log.CloseResult();
        HString endPath;
        GetEndPath(endPath);
        if (IsFile(endPath.GetText())) {
            TryRemoveFile(endPath.GetText());
            LogInfo("Remove %s", endPath.GetText());
        }
        // A successful run and a run stopped at a check let the lock go. After other failures a
        // lock held by this command stays and is marked as kept, so that the system remains in
        // maintenance and no later command takes it over.
        if (m_status == kStatusSuccess || m_leaveMaintenanceOnFailure != 0)
            ExitMaintenance();
        else if (m_maintenance != 0 && GetMaintenanceState() == 1)
            KeepMaintenanceOnPurpose();
        LogInfo("Exit");
        m_log.Close();
    }
    // Only the instance that wrote the pid file removes it. A second instance that failed to open
    // the log must not delete the file of the running one.
    if (m_writePidFile != 0 && m_pidWritten) {
        HString pidPath;
        GetPidPath(pidPath);
        TryRemoveFile(pidPath.GetText());
        m_pidWritten = false;
    }
}

// ---- stop, kill and the time limit ------------------------------------------

bool HBatchCommandBase::Terminate(int32_t timeoutSeconds)
{
    if (m_name.IsEmpty() || m_log.IsOpen())
        return false;
    HString path;
    GetLogPath(path, false);
    // A stop is asked only of a running instance. Without one nobody would take the file away, and
    // the wait below would run to its end.
    if (!IsLogFileInUse(path.GetText()))
        return false;
    HString endPath = WithoutExtension(path);
    endPath += ".end";
    // A stop file already there means that a stop is pending, and this second request fails
    // instead of waiting along with the first.
    if (IsFile(endPath.GetText()))
        return false;
    {
        HFile end;
        if (!end.Open(endPath.GetText(), kEndFileFlags))
            return false;
        end.Close();
    }
    // With 0 the request is left without waiting, and true means only that the file was created. A
    // negative timeout waits without limit. Otherwise there are 100 polls of 10 ms for each
    // second, so the 3600 seconds of "-E" make 360000 polls.
    if (timeoutSeconds == 0)
        return true;
    const int64_t polls = timeoutSeconds < 0 ? -1 : int64_t(timeoutSeconds) * 100;
    for (int64_t i = 0; polls < 0 || i < polls; i++) {
        // The running command removes the file in Finish, and that is the answer waited for. It
        // happens before that command lets its lock go and closes its log, so true does not yet
        // mean that the process has ended.
        if (!IsFile(endPath.GetText()))
            return true;
        if (!PumpMessages(10))
            return false;
    }
    return !IsFile(endPath.GetText());
}

bool HBatchCommandBase::IsRunning()
{
    if (m_log.IsOpen())
        return true;
    return IsLogFileInUse(m_name.GetText());
}

void HBatchCommandBase::SetDeadline(int32_t deadline) { m_deadline = deadline; }

bool HBatchCommandBase::ShouldStop()
{
    if (m_name.IsEmpty())
        return false;
    HString endPath;
    GetEndPath(endPath);
    // The stop file comes before the deadline, so when both apply the status is a requested stop.
    if (IsFile(endPath.GetText())) {
        m_status = kStatusStopRequested;
        return true;
    }
    // Without an open log the answer is to stop, but m_status is left as it was, so callers that
    // look for a stop status do not find one from here.
    if (!m_log.IsOpen())
        return true;
    // The comparison is strict: with a start at 1000 and "-e 60" the deadline is 1060, and the
    // first second that stops the run is 1061. A deadline of 0 means none.
    if (m_deadline != 0 && GetCurrentTimeStamp() > m_deadline) {
        m_status = kStatusTimeLimit;
        return true;
    }
    return false;
}

void HBatchCommandBase::CheckTimeLimit()
{
    if (!ShouldStop())
        return;
    LogInfo("The time limit has expired!");
    // Thrown for a stop file as well as for the deadline; m_status tells which it was. The
    // exception unwinds out of Execute to Run, so work between two checks has to leave a state
    // that can be ended there.
    throw HBatchException(kBatchTimeLimitCode);
}

bool HBatchCommandBase::KillRunningProcess()
{
    HString pidPath;
    GetPidPath(pidPath);
    HFile file;
    if (!file.Open(pidPath.GetText(), kFileRead | kFileShareDenyNone | kFileBinary))
        return false;
    char line[32] = {};
    int32_t length = 0;
    try {
        // One byte of the buffer is held back for the terminator set below.
        length = file.Read(line, int32_t(sizeof line - 1));
        file.Close();
    } catch (const HFileException&) {
        return false;
    }
    line[length > 0 ? length : 0] = '\0';
    char* end = nullptr;
    const long pid = std::strtol(line, &end, 10);
    // Refuses a text without leading digits, and 0 or negative numbers, which do not name a single
    // process. The upper bound matters where long has 64 bits, since the number is narrowed to int
    // below.
    if (end == line || pid <= 0 || pid > INT32_MAX)
        return false;
    // A pid file left over from a run that ended may name any process by
    // now: only a run of this very command is ended.
    if (!platform::IsBatchProcessOf(int(pid), m_name.GetText()))
        return false;
    if (!platform::EndProcess(int(pid), kKillWaitSeconds))
        return false;
    // A killed process does not reach its own Finish, so its pid file is removed here.
    TryRemoveFile(pidPath.GetText());
    return true;
}

bool HBatchCommandBase::WritePidFile()
{
    HString pidPath;
    GetPidPath(pidPath);
    HFile file;
    if (!file.Open(pidPath.GetText(), kPidFileFlags))
        return false;
    HString text;
    text.Format("%d", platform::GetProcessId());
    try {
        file.Write(text.GetText(), text.GetLength());
        file.Close();
    } catch (const HFileException&) {
        return false;
    }
    // Set only after the write and the close went through; Finish removes the file only when this
    // is set.
    m_pidWritten = true;
    return true;
}

// ---- maintenance --------------------------------------------------------------

bool HBatchCommandBase::EnterMaintenance()
{
    if (m_maintenance == 0)
        return true;
    // A lock whose holder is gone is nobody's: this run finishes what it
    // can of the interrupted command's work and lets it go first.
    TakeOverInterruptedMaintenance(m_system, m_server, m_name.GetText(),
                                   [this](const HString& line) { LogInfo("%s", line.GetText()); });
    // The lock of another command is respected unless m_forceMaintenance is set. This is asked
    // after the takeover above, so a lock that was just let go there no longer stands in the way.
    if (m_forceMaintenance == 0 && GetMaintenanceState() == -1) {
        LogError(false, "Failed to set maintenance");
        return false;
    }
    HString message;
    GetMaintenanceMessage(message);
    HString owner;
    GetMaintenanceOwner(owner);
    HString log;
    GetLogPath(log, false);
    if (!WriteMaintenanceFile(0, 0, 0, 0, message.GetText(), owner.GetText(), 10, m_forceMaintenance != 0,
                              m_emptyWindowLine != 0, log.GetText())) {
        LogError(false, "Failed to set command maintenance");
        return false;
    }
    if (!platform::InstallStopSignalThread(OnStopSignal)) {
        static const char kText[] = "Failed to set the console-control handler.\n";
        std::fwrite(kText, 1, sizeof kText - 1, stderr);
        std::fflush(stderr);
        std::exit(1);
    }
    LogInfo("Set maintenance");
    return true;
}

void HBatchCommandBase::ExitMaintenance()
{
    // Only a lock owned by this command is reset. The owner text is made from the command's name,
    // which is how a "-kill" run can let go of the lock of the instance it ended.
    if (m_maintenance == 0 || GetMaintenanceState() != 1)
        return;
    ResetMaintenanceFile(true, 0);
    LogInfo("Exit maintenance");
}

// Returns 0 without maintenance, 1 when this command owns it and -1 when another does. Before Run
// has set m_server, the state comes from IsMaintenanceTime instead of the server.
int32_t HBatchCommandBase::GetMaintenanceState()
{
    const bool maintenance = m_server != nullptr ? m_server->IsMaintenance() : IsMaintenanceTime();
    if (!maintenance)
        return 0;
    HString owner;
    GetMaintenanceOwner(owner);
    return IsMaintenanceCommand(owner.GetText()) ? 1 : -1;
}

bool HBatchCommandBase::CanExecute()
{
    // With "-nomaint" the lock of another command does not hold this one back.
    if (m_maintenance != 0 && GetMaintenanceState() == -1) {
        LogError(false, "The system is in maintenance by another process");
        return false;
    }
    return true;
}

void HBatchCommandBase::KeepMaintenanceOnPurpose()
{
    // The lock outlives this process on purpose: nobody is to take it over
    // as interrupted.
    HString owner;
    GetMaintenanceOwner(owner);
    if (MarkMaintenanceLockEnded(owner.GetText()))
        LogInfo("Keep maintenance");
}

void HBatchCommandBase::GetMaintenanceOwner(HString& out) { out = MakeMaintenanceOwner(m_name.GetText()); }

void HBatchCommandBase::GetMaintenanceMessage(HString& out) { out.Release(); }

// ---- paths --------------------------------------------------------------------

void HBatchCommandBase::GetLogDirectory(HString& out) { out.Format("%s/sched/dynamic", ::GetLogDirectory()); }

void HBatchCommandBase::GetLogPath(HString& out, bool createDirectory)
{
    HString directory;
    GetLogDirectory(directory);
    // Only callers about to write ask for the directory; probing whether a command runs creates
    // nothing.
    if (createDirectory)
        CreateDirectories(directory.GetText(), true);
    out.Format("%s/%s.log", directory.GetText(), m_name.GetText());
}

void HBatchCommandBase::GetResultLogPath(HString& out, bool createDirectory)
{
    HString directory;
    GetLogDirectory(directory);
    if (createDirectory)
        CreateDirectories(directory.GetText(), true);
    out.Format("%s/%s_result.log", directory.GetText(), m_name.GetText());
}

void HBatchCommandBase::GetEndPath(HString& out)
{
    HString directory;
    GetLogDirectory(directory);
    out.Format("%s/%s.end", directory.GetText(), m_name.GetText());
}

void HBatchCommandBase::GetPidPath(HString& out)
{
    // Joined without a separator, so the user data directory has to end with its own.
    out.Format("%s%s.pid", GetUserDataDirectory().GetText(), m_name.GetText());
}

bool HBatchCommandBase::IsLogFileInUse(const char* pathOrCommand)
{
    if (pathOrCommand == nullptr || *pathOrCommand == '\0')
        return false;
    HString path;
    // Takes either the full path of a log, as Terminate passes it, or a bare command name, as
    // IsRunning does; "tool" becomes "tool.log" in the log directory.
    if (IsAbsolutePath(pathOrCommand)) {
        path = pathOrCommand;
    } else {
        HString directory;
        GetLogDirectory(directory);
        path.Format("%s/%s.log", directory.GetText(), pathOrCommand);
    }
    return ProbeFileHold(path.GetText()) == FileHold::kHeld;
}

// ---- log lines ------------------------------------------------------------------

void HBatchCommandBase::WriteLogLine(HString& text, int level) { m_log.WriteLine(m_name.GetText(), text, level); }

void HBatchCommandBase::LogInfo(const char* format, ...)
{
    HString text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    WriteLogLine(text, 0);
}

void HBatchCommandBase::LogError(bool withSystemError, const char* format, ...)
{
    HString text;
    va_list args;
    va_start(args, format);
    FormatSystemErrorV(text, withSystemError, format, args);
    va_end(args);
    WriteLogLine(text, 1);
}

void HBatchCommandBase::LogException(const HException* exception, const char* format, ...)
{
    HString text;
    va_list args;
    va_start(args, format);
    FormatExceptionErrorV(text, exception, format, args);
    va_end(args);
    WriteLogLine(text, 1);
}

bool HBatchCommandBase::PumpMessages(int32_t milliseconds)
{
    WaitWithMessagePump(milliseconds);
    return true;
}

bool HBatchCommandBase::OpenFileWithRetry(HFile& file, const char* path, uint32_t flags, HFileException* error,
                                          int32_t timeoutSeconds)
{
    // Stands in when the caller wants no error details, so that the wrapped function gets an error
    // object in either case.
    HFileException local(kFileErrorNone);
    return ::OpenFileWithRetry(file, path, flags, error != nullptr ? error : &local, timeoutSeconds);
}

// ---- copies ---------------------------------------------------------------------

bool HBatchCommandBase::CopyProgressThunk(uint64_t copied, uint64_t, void* context)
{
    return static_cast<HBatchCommandBase*>(context)->OnCopyProgress(copied);
}

bool HBatchCommandBase::OnCopyProgress(uint64_t copied)
{
    // Checking for a stop looks at the file system, so it is done once per 4 MiB and not at every
    // report. After a check at 0 the next is due at 4194304 bytes: a report of 1000000 passes
    // straight through, one of 5000000 checks and moves the threshold to 9194304. A report of 0
    // always checks, which also brings the threshold back down when a new attempt starts over.
    if (copied != 0 && copied < m_copyThreshold)
        return true;
    if (ShouldStop()) {
        // Tells CopyFileWithProgress that the copy broke off on request, so that it neither tries
        // again nor logs a failure.
        m_copyCancelled = 1;
        return false;
    }
    m_copyThreshold = copied + kCopyProgressStep;
    return true;
}

bool HBatchCommandBase::CopyFileWithProgress(const char* source, const char* target, bool failIfExists)
{
    if (failIfExists && IsFile(target)) {
        LogError(true, "Failed to copy, target already exists %s", target);
        return false;
    }
    m_copyThreshold = 0;
    m_copyCancelled = 0;
    bool copied = false;
    for (int attempt = 0; attempt < kCopyAttempts && !copied; attempt++) {
        if (platform::CopyFileWithProgress(source, target, failIfExists, CopyProgressThunk, this) == 0) {
            copied = true;
            break;
        }
        if (m_copyCancelled != 0)
            break;
        PumpMessages(100);
        // Asked between attempts too, because an attempt that fails before its first progress
        // report never reaches OnCopyProgress.
        if (ShouldStop()) {
            m_copyCancelled = 1;
            break;
        }
    }
    if (m_copyCancelled != 0) {
        LogInfo("Stop copy %s\n", target);
        return false;
    }
    if (!copied) {
        LogError(true, "Failed to copy %s", target);
        return false;
    }
    return true;
}

bool HBatchCommandBase::CopyFileChecked(const char* source, const char* target, bool failIfExists)
{
    HDiskSpace space;
    // When the free space cannot be determined, the copy is tried without this check.
    if (GetDiskFreeSpace64(space)) {
        const uint64_t free = (uint64_t(space.high) << 32) | space.low;
        if (free < kMinimumCopyFreeBytes) {
            LogError(false, "No disk free space (%" PRIu64 ")", free);
            return false;
        }
        platform::FileStatus status;
        uint64_t size = 0;
        // A source whose status cannot be read counts as size 0: the error is logged, and the copy
        // is still tried and decides the outcome.
        if (platform::GetStatus(source, status) != 0)
            LogError(true, "Failed to stat %s", source);
        else
            size = uint64_t(status.size);
        // The reserve of 20 MiB has to remain after the copy: a source of 104857600 bytes needs
        // 125829120 bytes free.
        if (free < size + kMinimumCopyFreeBytes) {
            LogError(false, "No disk free space %" PRIu64 " < %" PRIu64, free, size + kMinimumCopyFreeBytes);
            return false;
        }
    }
    const bool copied = CopyFileWithProgress(source, target, failIfExists);
    if (!copied) {
        // A copy broken off by a stop or the deadline is no error and gets a plain line; the
        // caller sees false in both cases and tells them apart by m_status.
        if (m_status == kStatusStopRequested || m_status == kStatusTimeLimit)
            LogInfo("Stop copy %s", source);
        else
            LogError(false, "Failed to copy %s to %s", source, target);
    }
    return copied;
}

HString HBatchCommandBase::InstallFilePath(const char* extension) const
{
    HString path;
    path.Format("%s%s.%s", GetUserDataDirectory().GetText(), GetName().GetText(), extension);
    return path;
}

std::FILE* HBatchCommandBase::OpenInstallFile(const char* extension, const char* what)
{
    // An existing file of that name is emptied on opening. The caller owns the returned stream and
    // has to close it; null means that the failure has already been logged.
    std::FILE* file = std::fopen(InstallFilePath(extension).GetText(), "w+");
    if (file == nullptr)
        LogError(true, "Failed to open %s", what);
    return file;
}
