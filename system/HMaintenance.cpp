#include "system/HMaintenance.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/FileSystem.h"
#include "core/HCharset.h"
#include "core/HException.h"
#include "core/HStdioFile.h"
#include "core/ToolFunctions.h"
#include "platform/PlatformClock.h"
#include "platform/PlatformDir.h"
#include "system/HSystem.h"
#include "system/SystemDirectories.h"
#include "system/SystemFiles.h"

namespace {

constexpr const char* kFirstLine = "Maintenance : File";
constexpr const char* kCommandKey = "command=";
constexpr const char* kOwnerPrefix = "systemtask:";
// OpenMaintenanceFile counts ten tries to a second of timeout, so this value and its factor of 10
// have to change together.
constexpr int kRetryWaitMs = 100;

// Keys of the holder record (lines 5 on).
constexpr const char* kPidKey = "pid=";
constexpr const char* kHostKey = "host=";
constexpr const char* kSinceKey = "since=";
constexpr const char* kLogKey = "log=";
constexpr const char* kEndedKey = "ended=";
constexpr const char* kRecoveryKey = "recovery=";

using systemfiles::CloseQuietly;
using systemfiles::IsLockCause;

// The command that holds the maintenance of an open file: the window must be
// active and line 4 name one.
bool ReadHeldCommand(HStdioFile& file, HString& command)
{
    // Emptied first, so that a caller who passes a used string never sees an old owner after a
    // false answer.
    command.Release();
    if (!IsMaintenanceWindowActive(file))
        return false;
    // The window check has already read from the file, so it is rewound before the three lines
    // ahead of the owner are skipped.
    file.Seek(0, 0);
    HString line;
    for (int i = 0; i < 3; ++i) {
        if (!file.ReadLine(line, false))
            return false;
    }
    if (!file.ReadLine(line, false))
        return false;
    const size_t keyLength = std::strlen(kCommandKey);
    if (std::strncmp(line.GetText(), kCommandKey, keyLength) != 0)
        return false;
    command = line.GetText() + keyLength;
    return !command.IsEmpty();
}

// Start and end of a window to be written: valid times, start first.
void CheckWindow(int sh, int sm, int eh, int em)
{
    const HTime start(sh, sm, 0, 0);
    const HTime end(eh, em, 0, 0);
    if (!start.IsValid())
        throw HServerException(RequestError::BadStartTime, __FILE__, __LINE__);
    if (!end.IsValid())
        throw HServerException(RequestError::BadEndTime, __FILE__, __LINE__);
    // Equal times are refused too, and so is a span over midnight: 22:00 to 02:00 ends in
    // BadTimeSpan, although IsInMaintenanceWindow could read it.
    if (start.Compare(end) >= 0)
        throw HServerException(RequestError::BadTimeSpan, __FILE__, __LINE__);
}

// Copies every line of from (at its start) to the end of to, as bytes.
void CopyLines(HStdioFile& from, HStdioFile& to)
{
    // Only the source is rewound; the target must already stand where the copy is to begin.
    // Working on bytes keeps a message in any encoding as it was.
    from.Seek(0, 0);
    HByteString line;
    while (from.ReadLineBytes(line, true)) {
        if (line.GetLength() > 0)
            to.Write(line.GetText(), line.GetLength());
    }
}

bool StartsWith(const HString& line, const char* key, const char** rest)
{
    // On a match rest points into the text of line itself, so it is good only until line is read
    // again; otherwise it stays untouched.
    const size_t length = std::strlen(key);
    if (std::strncmp(line.GetText(), key, length) != 0)
        return false;
    *rest = line.GetText() + length;
    return true;
}

// Text without a number gives 0, which the readers take as "not recorded": since then falls back
// to the file's change time, and ended means not ended.
int32_t ParseStamp(const char* text) { return static_cast<int32_t>(std::strtol(text, nullptr, 10)); }

// The lines after the owner (the file stands after line 4): the holder
// record.
void ReadHolderRecord(HStdioFile& file, HMaintenanceLock& lock)
{
    HString line;
    while (file.ReadLine(line, false)) {
        const char* rest = nullptr;
        if (StartsWith(line, kPidKey, &rest)) {
            char boot[128] = {};
            long pid = 0;
            unsigned long long ticks = 0;
            // The process number and its start ticks are required, the boot id may be missing. The
            // width 127 leaves room for the terminator in boot, and a line that fails the test
            // leaves the holder as it was.
            if (std::sscanf(rest, "%ld %llu %127s", &pid, &ticks, boot) >= 2 && pid > 0 && pid <= 0x7FFFFFFF) {
                lock.holder.pid = static_cast<int>(pid);
                lock.holder.startTicks = ticks;
                lock.holder.bootId = boot;
            }
        } else if (StartsWith(line, kHostKey, &rest)) {
            lock.holder.host = rest;
        } else if (StartsWith(line, kSinceKey, &rest)) {
            lock.since = ParseStamp(rest);
        } else if (StartsWith(line, kLogKey, &rest)) {
            // Only a path below the user data directory is followed.
            if (!IsAbsolutePath(rest) && std::strstr(rest, "..") == nullptr)
                lock.log = rest;
        } else if (StartsWith(line, kEndedKey, &rest)) {
            lock.ended = ParseStamp(rest);
        } else if (StartsWith(line, kRecoveryKey, &rest)) {
            lock.recovery = rest;
        }
    }
}

// The holder record of this process for a lock taken at since.
HString MakeHolderRecord(int32_t since, const HString& log, int32_t ended, const char* recovery)
{
    // The record names the process that writes it, while since comes from the caller, so a
    // takeover can keep the original start. Optional lines are left out altogether when they have
    // no value.
    const platform::ProcessIdentity own = platform::GetOwnIdentity();
    HString text;
    text.Format("%s%d %llu %s\n%s%s\n%s%d\n", kPidKey, own.pid, static_cast<unsigned long long>(own.startTicks),
                own.bootId.c_str(), kHostKey, own.host.c_str(), kSinceKey, static_cast<int>(since));
    HString line;
    if (!log.IsEmpty()) {
        line.Format("%s%s\n", kLogKey, log.GetText());
        text += line;
    }
    if (ended > 0) {
        line.Format("%s%d\n", kEndedKey, static_cast<int>(ended));
        text += line;
    }
    if (recovery != nullptr && *recovery != '\0') {
        line.Format("%s%s\n", kRecoveryKey, recovery);
        text += line;
    }
    return text;
}

// A log path below the user data directory, relative to it; empty for any
// other path.
HString RelativeLogPath(const char* path)
{
    if (path == nullptr || *path == '\0')
        return HString();
    // Stored relative so that a copied installation looks for the log in its own directory. With
    // the user directory "/u/", the path "/u/log/a.log" becomes "log/a.log"; LockLogPath joins the
    // two again without adding a separator.
    const HString& user = GetUserDataDirectory();
    if (user.IsEmpty() || std::strncmp(path, user.GetText(), static_cast<size_t>(user.GetLength())) != 0)
        return HString();
    return HString(path + user.GetLength());
}

// The log that the command of a lock holds in this installation, where it
// can be known: the recorded one; for the older form the named path while
// it exists, else the command's log of this installation.
HString LockLogPath(const HMaintenanceLock& lock)
{
    HString path;
    if (!lock.log.IsEmpty()) {
        path = GetUserDataDirectory();
        path += lock.log;
        return path;
    }
    // A lock that records its process but no log has no known log. Nothing is guessed from the
    // command's name then, and JudgeLock leaves such a lock running.
    if (lock.holder.pid > 0 || lock.command.IsEmpty())
        return path;
    const char* named = lock.owner.GetText() + std::strlen(kOwnerPrefix);
    if (std::strncmp(lock.owner.GetText(), kOwnerPrefix, std::strlen(kOwnerPrefix)) == 0 && IsAbsolutePath(named) &&
        IsFile(named))
        return HString(named);
    path.Format("%s/sched/dynamic/%s.log", GetLogDirectory(), lock.command.GetText());
    return path;
}

int64_t RealNow()
{
    // The system time counts steps of 100 ns, hence the division by 10,000,000 to get Unix seconds
    // that compare with a file's change time.
    return static_cast<int64_t>((platform::GetSystemTimeAsFileTime() - platform::kFileTimeEpochOffset) / 10000000ULL);
}

// The order of the tests matters: a recorded end outranks the state of the process, and a process
// that is gone outranks its log. What stays in doubt counts as running, because kInterrupted
// allows TakeOverMaintenanceLock to seize the lock.
void JudgeLock(HMaintenanceLock& lock, int64_t fileChanged)
{
    if (lock.ended > 0) {
        lock.state = MaintenanceLockState::kFailed;
        return;
    }
    const platform::ProcessLiveness live = lock.holder.pid > 0 ? platform::CheckProcessIdentity(lock.holder)
                                                                : platform::ProcessLiveness::kUnknown;
    if (live == platform::ProcessLiveness::kGone) {
        lock.state = MaintenanceLockState::kInterrupted;
        return;
    }
    lock.state = MaintenanceLockState::kRunning;
    // A run that finishes an interrupted command's work holds no log of
    // that command.
    if (!lock.recovery.IsEmpty())
        return;
    const HString log = LockLogPath(lock);
    // Only a free log speaks against the holder, and a log that does not exist probes as free too.
    // If the process is known to be alive, that is enough; if its state is unknown, the
    // maintenance file must also have gone unchanged for kStaleMaintenanceSeconds.
    if (log.IsEmpty() || ProbeFileHold(log.GetText()) != FileHold::kFree)
        return;
    // The process lives but holds no log here: it works on the installation
    // this one was copied from.
    if (live == platform::ProcessLiveness::kAlive || RealNow() - fileChanged >= kStaleMaintenanceSeconds)
        lock.state = MaintenanceLockState::kInterrupted;
}

// The lock of an open maintenance file; false when no command holds it.
bool ReadLockOf(HStdioFile& file, HMaintenanceLock& lock)
{
    lock = HMaintenanceLock();
    if (!ReadHeldCommand(file, lock.owner))
        return false;
    lock.command = GetMaintenanceOwnerName(lock.owner.GetText());
    ReadHolderRecord(file, lock);
    platform::FileStatus status;
    const int64_t changed = platform::GetStatus(GetMaintenanceFilePath().GetText(), status) == 0 ? status.modifyTime : 0;
    // A lock without a usable since line counts from the last change of the file.
    if (lock.since == 0)
        lock.since = static_cast<int32_t>(changed);
    JudgeLock(lock, changed);
    return true;
}

// Lines 1 to 4 of the open file as they are, then record; the file is
// closed.
void RewriteHolderRecord(HStdioFile& file, const HString& record)
{
    // The four lines must be in memory before SetLength empties the file. They go back byte for
    // byte, so window, message and owner survive while the old holder record is dropped.
    file.Seek(0, 0);
    HByteString kept;
    HByteString line;
    for (int i = 0; i < 4 && file.ReadLineBytes(line, true); ++i)
        kept.Append(line.GetText(), line.GetLength());
    file.Seek(0, 0);
    file.SetLength(0);
    if (kept.GetLength() > 0)
        file.Write(kept.GetText(), kept.GetLength());
    file.WriteText(record.GetText(), record.GetLength());
    file.Close();
}

}  // namespace

FileHold ProbeFileHold(const char* path)
{
    // A missing file counts as free, not as unknown: nobody can be holding it at this path.
    if (path == nullptr || *path == '\0' || !IsFile(path))
        return FileHold::kFree;
    HFile probe;
    HFileException error(kFileErrorNone);
    // The open denies all sharing, so it succeeds only while nobody else has the file open. The
    // probe closes at once, or it would itself look like a holder to others.
    if (probe.Open(path, kFileReadWrite | kFileShareDenyAll | kFileBinary, &error)) {
        probe.Close();
        return FileHold::kFree;
    }
    // Only a sharing violation proves a holder. Other failures, such as missing rights, say
    // nothing about one.
    return error.GetCause() == kFileErrorSharingViolation ? FileHold::kHeld : FileHold::kUnknown;
}

HString MakeMaintenanceOwner(const char* name)
{
    HString owner(kOwnerPrefix);
    owner += name != nullptr ? name : "";
    return owner;
}

// Brings both forms of an owner to the bare command name, so that they can be compared:
// "systemtask:backup" and "systemtask:/x/backup.log" both give "backup". An owner without the
// prefix is returned whole.
HString GetMaintenanceOwnerName(const char* owner)
{
    if (owner == nullptr)
        return HString();
    const size_t prefix = std::strlen(kOwnerPrefix);
    if (std::strncmp(owner, kOwnerPrefix, prefix) != 0)
        return HString(owner);
    const char* rest = owner + prefix;
    // The older form names the command's log by its path.
    if (std::strchr(rest, '/') == nullptr && std::strchr(rest, '\\') == nullptr)
        return HString(rest);
    const char* name = FindFileName(rest);
    const char* dot = std::strrchr(name, '.');
    // Only a final ".log" is cut off: "a.b.log" gives "a.b", while "a.txt" stays as it is.
    return dot != nullptr && std::strcmp(dot, ".log") == 0 ? HString(name, static_cast<int>(dot - name)) : HString(name);
}

bool ReadMaintenanceLock(HMaintenanceLock& lock)
{
    lock = HMaintenanceLock();
    HStdioFile file;
    // There is a single try here, so false can also mean that the file was busy or could not be
    // opened, not only that no command holds it.
    if (!OpenMaintenanceFile(file, kMaintenanceRead, 0, nullptr))
        return false;
    return ReadLockOf(file, lock);
}

bool TakeOverMaintenanceLock(const char* taker, HMaintenanceLock& previous, int timeoutSeconds)
{
    HStdioFile file;
    if (!OpenMaintenanceFile(file, kMaintenanceReset, timeoutSeconds, nullptr))
        return false;
    HMaintenanceLock lock;
    // The state is judged again through the handle that will rewrite the record, so a verdict the
    // caller read earlier is not relied upon.
    if (!ReadLockOf(file, lock) || lock.state != MaintenanceLockState::kInterrupted)
        return false;
    previous = lock;
    // The start and the log of the interrupted run are kept, but the process is now this one and
    // taker is noted as the recovery. While this process lives, JudgeLock therefore finds a
    // running lock and a second taker is refused.
    RewriteHolderRecord(file, MakeHolderRecord(lock.since, lock.log, 0, taker));
    return true;
}

bool MarkMaintenanceLockEnded(const char* owner)
{
    HStdioFile file;
    if (!OpenMaintenanceFile(file, kMaintenanceReset, 0, nullptr))
        return false;
    HMaintenanceLock lock;
    // Only the lock of the same command is marked, whichever form of the owner either side uses.
    if (!ReadLockOf(file, lock) || lock.command.Compare(GetMaintenanceOwnerName(owner).GetText()) != 0)
        return false;
    // The lock stays in the file, now with an end stamp. JudgeLock answers kFailed from then on,
    // even if the process lives, and TakeOverMaintenanceLock refuses it because it accepts only
    // interrupted locks.
    RewriteHolderRecord(file, MakeHolderRecord(lock.since, lock.log, GetCurrentTimeStamp(), nullptr));
    return true;
}

HString GetMaintenanceFilePath()
{
    HString path;
    const char* data = GetDataDirectory();
    // Without a data directory the path stays empty, which OpenMaintenanceFile reports as a bad
    // path and WriteMaintenanceFile as false.
    if (*data != '\0')
        path.Format("%s/maint", data);
    return path;
}

bool OpenMaintenanceFile(HStdioFile& file, uint32_t flags, int timeoutSeconds, HFileException* error)
{
    const HString path = GetMaintenanceFilePath();
    if (path.IsEmpty()) {
        if (error != nullptr)
            *error = HFileException(kFileErrorBadPath);
        return false;
    }
    // A timeout of 3 seconds gives 30 tries with 29 waits of 100 ms between them; zero or less
    // gives one try and no wait.
    const int tries = timeoutSeconds > 0 ? timeoutSeconds * 10 : 1;
    for (int attempt = 0;; ++attempt) {
        HFileException failure(0);
        if (file.Open(path.GetText(), flags, &failure))
            return true;
        // Overwritten by each failed try, so it may hold an earlier cause even when a later try
        // succeeds; it has a meaning only after false.
        if (error != nullptr)
            *error = failure;
        // Waiting helps only against another holder of the file. Any other cause ends the loop at
        // once, whatever time is left.
        if (!IsLockCause(failure.GetCause()) || attempt + 1 >= tries)
            return false;
        WaitWithMessagePump(kRetryWaitMs);
    }
}

bool ReadMaintenanceWindowLines(HStdioFile& file, int& sh, int& sm, int& eh, int& em)
{
    sh = sm = eh = em = 0;
    if (!file.IsOpen())
        return false;
    file.Seek(0, 0);
    HString line;
    if (!file.ReadLine(line, false))
        return false;
    // The first line only has to exist. If the second is missing or empty, all four values stay 0,
    // which IsInMaintenanceWindow takes as a window over the whole day.
    if (file.ReadLine(line, false))
        ParseMaintenanceWindow(line.GetText(), sh, sm, eh, em);
    return true;
}

void ParseMaintenanceWindow(const char* line, int& sh, int& sm, int& eh, int& em)
{
    const char* keys[4] = {"sh=", "sm=", "eh=", "em="};
    int* values[4] = {&sh, &sm, &eh, &em};
    for (int i = 0; i < 4; ++i) {
        *values[i] = 0;
        // The keys are searched anywhere in the line, and a missing one leaves its value at 0.
        // "sh=08sm=30eh=17em=05" gives 8, 30, 17 and 5.
        const char* found = line != nullptr ? std::strstr(line, keys[i]) : nullptr;
        if (found == nullptr)
            continue;
        const char* digits = found + 3;
        // Each value takes exactly two characters. A line cut off inside a value throws, and the
        // functions here that read the window let the exception through to their callers.
        if (digits[0] == '\0' || digits[1] == '\0')
            throw HInvalidArgumentException();
        *values[i] = (digits[0] - '0') * 10 + (digits[1] - '0');
    }
}

bool IsInMaintenanceWindow(int sh, int sm, int eh, int em, int minuteOfDay)
{
    if (sh < 0 || sh > 23 || eh < 0 || eh > 23 || sm < 0 || sm > 59 || em < 0 || em > 59)
        return false;
    const int start = sh * 60 + sm;
    const int end = eh * 60 + em;
    // The end minute still belongs to the window: 08:00 to 09:30 is 480 to 570, and 570 is inside.
    // For 22:00 to 02:00 the start 1320 lies above the end 120, so the last line admits 23:00
    // (1380) and 01:00 (60) but not noon (720).
    if (start < end)
        return start <= minuteOfDay && minuteOfDay <= end;
    // Over midnight; a window that starts where it ends covers the whole day.
    return minuteOfDay >= start || minuteOfDay <= end;
}

bool IsMaintenanceWindowActive(HStdioFile& file)
{
    int sh = 0, sm = 0, eh = 0, em = 0;
    if (!ReadMaintenanceWindowLines(file, sh, sm, eh, em))
        return false;
    // The window is measured by the request's time where a system exists, unlike the age of a
    // lock, which JudgeLock takes from the real clock.
    HDateTime now;
    if (const HSystem* system = FindSystem())
        now = system->GetRequestDateTime();
    else
        now.SetTimeStamp(GetCurrentTimeStamp());
    return IsInMaintenanceWindow(sh, sm, eh, em, now.time.hour * 60 + now.time.minute);
}

bool IsMaintenanceTime()
{
    HStdioFile file;
    // A file that cannot be opened at the first try counts as no maintenance, so this check never
    // waits.
    if (!OpenMaintenanceFile(file, kMaintenanceRead, 0, nullptr))
        return false;
    return IsMaintenanceWindowActive(file);
}

bool ReadMaintenanceSettings(HTime& start, HTime& end, HString& message, int timeoutSeconds)
{
    HStdioFile file;
    if (!OpenMaintenanceFile(file, kMaintenanceRead, timeoutSeconds, nullptr))
        return false;
    int sh = 0, sm = 0, eh = 0, em = 0;
    if (!ReadMaintenanceWindowLines(file, sh, sm, eh, em))
        return false;
    start.Set(sh, sm, 0, 0);
    end.Set(eh, em, 0, 0);
    HByteString bytes;
    if (file.ReadLineBytes(bytes, false))
        DecodeAutoDetect(message, bytes.GetText(), bytes.GetLength());
    return true;
}

bool ReadMaintenanceCommand(HString& command, int timeoutSeconds)
{
    HStdioFile file;
    if (!OpenMaintenanceFile(file, kMaintenanceRead, timeoutSeconds, nullptr))
        return false;
    return ReadHeldCommand(file, command);
}

bool IsMaintenanceCommand(const char* name)
{
    HString command;
    // Either form of the owner names the same command.
    return name != nullptr && ReadMaintenanceCommand(command, 0) &&
           GetMaintenanceOwnerName(command.GetText()).Compare(GetMaintenanceOwnerName(name).GetText()) == 0;
}

bool HasMaintenanceCommand()
{
    HString command;
    return ReadMaintenanceCommand(command, 0);
}

// Refusals and the backup come before the file is emptied, so a false answer or a refused window
// leaves existing content as it was. The window, its owner and the new text all go through the
// same open file.
bool WriteMaintenanceFile(int sh, int sm, int eh, int em, const char* message, const char* command,
                          int timeoutSeconds, bool force, bool emptyWindowWhenZero, const char* logPath)
{
    const HString path = GetMaintenanceFilePath();
    if (path.IsEmpty())
        return false;
    // Asked before the open, since afterwards a file just created could not be told from an old
    // one; the cleanup and the backup below depend on it.
    const bool existed = IsFile(path.GetText());
    HStdioFile file;
    if (!OpenMaintenanceFile(file, existed ? kMaintenanceWrite : kMaintenanceCreate, timeoutSeconds, nullptr))
        return false;

    const bool claim = command != nullptr && *command != '\0';
    const bool allZero = sh == 0 && sm == 0 && eh == 0 && em == 0;
    HString held;
    const bool holds = existed && ReadHeldCommand(file, held);
    // A command claiming again keeps the backup of what its first claim
    // replaced: copying its own claim over it would lose the administrator's
    // window and leave the claim standing after the reset.
    bool reclaim = false;
    if (claim && existed && IsMaintenanceWindowActive(file)) {
        if (holds) {
            // While the window is active, another command's claim is refused even with force;
            // force only lets a claim replace a window that no command holds.
            if (GetMaintenanceOwnerName(held.GetText()).Compare(GetMaintenanceOwnerName(command).GetText()) != 0)
                return false;
            reclaim = true;
        } else if (!force) {
            return false;
        }
    }
    // A plain window never overwrites a command's claim, and force makes no difference here
    // either.
    if (!claim && holds)
        return false;
    // A claim may pass four zeros to cover the whole day. CheckWindow would refuse them, as the
    // start equals the end, so they skip the check; a plain window of zeros does not.
    if (!claim || !allZero) {
        try {
            CheckWindow(sh, sm, eh, em);
        } catch (...) {
            // A refused window leaves no empty file that the open created.
            if (!existed) {
                CloseQuietly(file);
                TryRemoveFile(path.GetText());
            }
            throw;
        }
    }

    // Only a first claim saves what it replaces, for ClearMaintenanceFile to restore. A plain
    // window replaces the old one for good.
    if (existed && claim && !reclaim) {
        HString backupPath(path);
        backupPath += ".bak";
        HStdioFile backup;
        // Without a backup the claim is given up while the maintenance file is still unchanged.
        if (!backup.Open(backupPath.GetText(), kMaintenanceBackupWrite, nullptr))
            return false;
        CopyLines(file, backup);
        backup.Close();
    }

    // Reading and copying have moved the position, so the file is rewound before it is emptied and
    // written.
    file.Seek(0, 0);
    file.SetLength(0);
    HString text(kFirstLine);
    text += "\n";
    // An empty line and a line of four zeros read back alike, as the whole day; the flag only
    // chooses which of them is written.
    if (emptyWindowWhenZero && allZero) {
        text += "\n";
    } else {
        HString window;
        window.Format("sh=%02dsm=%02deh=%02dem=%02d\n", sh, sm, eh, em);
        text += window;
    }
    // The message is one line of the file: a line break in it would move
    // the command line and cut the message short when it is read back.
    HString oneLine(message != nullptr ? message : "");
    oneLine.ReplaceChar('\r', ' ');
    oneLine.ReplaceChar('\n', ' ');
    text += oneLine;
    text += "\n";
    if (claim) {
        text += kCommandKey;
        text += command;
        text += "\n";
        // A log outside the user data directory comes back empty from RelativeLogPath and is left
        // out of the record.
        text += MakeHolderRecord(GetCurrentTimeStamp(), RelativeLogPath(logPath), 0, nullptr);
    }
    file.WriteText(text.GetText(), text.GetLength());
    file.Close();
    return true;
}

// Ends a window or claim: the backup's content returns if there is one, otherwise the file is
// removed. The file is closed on success but stays open when a held command refuses the reset, so
// the caller still owns it then.
bool ClearMaintenanceFile(HStdioFile& file, bool force)
{
    if (!file.IsOpen())
        return false;
    HString held;
    if (!force && ReadHeldCommand(file, held))
        return false;
    // Both paths are built while the file is still open, because they are needed after it has been
    // closed.
    HString path(file.GetFilePath());
    if (path.IsEmpty())
        path = GetMaintenanceFilePath();
    HString backupPath(path);
    backupPath += ".bak";
    if (IsFile(backupPath.GetText())) {
        HStdioFile backup;
        // The backup is opened before the maintenance file is emptied, so a backup that cannot be
        // read leaves the claim in place instead of an empty file.
        if (!backup.Open(backupPath.GetText(), kMaintenanceBackupRead, nullptr))
            return false;
        file.Seek(0, 0);
        file.SetLength(0);
        CopyLines(backup, file);
        CloseQuietly(backup);
        file.Close();
        // Removed only once the restored content is written and the file closed. A backup left
        // behind would be restored again by a later reset.
        TryRemoveFile(backupPath.GetText());
        return true;
    }
    CloseQuietly(file);
    TryRemoveFile(path.GetText());
    return true;
}

bool ResetMaintenanceFile(bool force, int timeoutSeconds)
{
    HStdioFile file;
    if (!OpenMaintenanceFile(file, kMaintenanceReset, timeoutSeconds, nullptr))
        return false;
    // ClearMaintenanceFile works on the handle opened here, so the check for a holding command and
    // the restore see the same file.
    return ClearMaintenanceFile(file, force);
}
