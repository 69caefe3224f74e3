// The maintenance file: one small text file, "maint" in the data folder,
// that tells every process about maintenance. It holds a daily window during
// which pages show the maintenance notice, the notice's message, and
// optionally the batch command that holds the maintenance while it runs.
// Administrators write and clear the window; a batch command that needs
// exclusive access claims the file for its run (the content it replaced is
// kept in "maint.bak") and restores it at the end.
//
// The file is written in text mode (line ends CR LF on disk):
//
// | line | content                                                          |
// |------|------------------------------------------------------------------|
// | 1    | "Maintenance : File" (only its presence is checked)              |
// | 2    | "sh=%02dsm=%02deh=%02dem=%02d": start hour and minute, end hour   |
// |      | and minute; or an empty line                                     |
// | 3    | the message, one line, UTF-8 (read with charset detection)       |
// | 4    | optional: "command=" and the owner text of the holding batch     |
// |      | command: "systemtask:" and the command's name                    |
// | 5-   | while a command holds it, its holder record, one key a line:     |
// |      | "pid=<id> <start ticks> <boot id>" the holding process;          |
// |      | "host=<name>" its machine; "since=<time stamp>" when the command |
// |      | took the lock; optional "log=<path>" the command's log below the |
// |      | user data directory; optional "ended=<time stamp>" when the      |
// |      | command ended keeping the lock on purpose (a failed run);        |
// |      | optional "recovery=<name>": the process of "pid=" is that run,   |
// |      | finishing what the interrupted command of line 4 left            |
//
// Older files name the owner as "systemtask:" and the absolute path of the
// command's log and carry no holder record; both forms are read.
//
// A lock is "interrupted" once its holder is proved gone: its machine was
// started again, no process has its id and start, or the process lives but
// does not hold the command's log in this installation (the lock came with
// a copy of the installation). A lock whose holder cannot be looked at (of
// another machine, or of the older form) counts as running while the
// command's log is held, and as interrupted only once the log is free and
// the lock is older than kStaleMaintenanceSeconds.
//
// The window is active while the local time of day of the request lies in
// it; a window of four zeros, or an empty line 2, is active all day; a
// window whose start is not earlier than its end runs over midnight.
//
// Writers open the file exclusively, readers deny writers, so that nobody
// sees a half-written file; both wait as long as their time-out allows.
#pragma once

#include <cstdint>

#include "core/HDateTime.h"
#include "core/HString.h"
#include "platform/PlatformProcess.h"

class HFileException;
class HStdioFile;

// Open-flag words of the maintenance file and its backup.
constexpr uint32_t kMaintenanceRead = 0x4021;         // read, deny writers, text
constexpr uint32_t kMaintenanceWrite = 0x7013;        // read-write, exclusive, created when missing
constexpr uint32_t kMaintenanceCreate = 0x27013;      // the same, failing when the file exists
constexpr uint32_t kMaintenanceReset = 0x6013;        // read-write, exclusive, never created
constexpr uint32_t kMaintenanceBackupWrite = 0x5003;  // read-write, created or truncated, text
constexpr uint32_t kMaintenanceBackupRead = 0x4001;   // read, text

// How old a lock whose holder cannot be looked at must be before a free log
// counts as its holder's end.
constexpr int32_t kStaleMaintenanceSeconds = 600;

enum class MaintenanceLockState {
    kNone,         // no command holds the maintenance
    kRunning,      // its holder runs (or cannot be proved gone)
    kInterrupted,  // its holder is gone without letting the lock go
    kFailed,       // its holder ended keeping the lock on purpose
};

// What the maintenance file says of the command that holds it.
struct HMaintenanceLock {
    HString owner;    // the text after "command="
    HString command;  // the command's name, from either form of the owner
    platform::ProcessIdentity holder;  // pid 0: no holder record
    HString log;      // the log below the user data directory; may be empty
    int32_t since = 0;  // when it was taken (older form: the file's change)
    int32_t ended = 0;
    HString recovery;
    MaintenanceLockState state = MaintenanceLockState::kNone;
};

enum class FileHold { kFree, kHeld, kUnknown };
// Whether another open holds the file exclusively (a running command holds
// its log so): free when it is missing or an exclusive open succeeds, held
// on a sharing violation, unknown on any other failure.
FileHold ProbeFileHold(const char* path);

// "systemtask:" and name.
HString MakeMaintenanceOwner(const char* name);
// The command's name of an owner text: after "systemtask:" (the file name of
// a log path without ".log"); a text without the prefix is its own name.
HString GetMaintenanceOwnerName(const char* owner);

// The command that holds the maintenance in an active window, with its
// holder judged; false (lock.state kNone) when none does or the file cannot
// be read now (one try).
bool ReadMaintenanceLock(HMaintenanceLock& lock);
// Takes an interrupted lock over for this process, atomically: the holder
// record names this process with "recovery=" taker, the owner, its start and
// the backup stay. previous gets the lock as it was. False when no lock is
// interrupted (or the file cannot be opened in timeoutSeconds).
bool TakeOverMaintenanceLock(const char* taker, HMaintenanceLock& previous, int timeoutSeconds);
// Marks the lock of owner as kept on purpose by a run that ended ("ended=").
bool MarkMaintenanceLockEnded(const char* owner);

// <data folder>/maint; empty while the data folder is not known.
HString GetMaintenanceFilePath();

// Opens the maintenance file with flags, retrying every 100 ms for
// timeoutSeconds while another process holds it (one try for 0). False on
// any other failure, or when the data folder is not known.
bool OpenMaintenanceFile(HStdioFile& file, uint32_t flags, int timeoutSeconds, HFileException* error);

// The window and the message; false when the file cannot be opened or has
// no first line. A key of line 2 without two characters after it throws
// HInvalidArgumentException.
bool ReadMaintenanceSettings(HTime& start, HTime& end, HString& message, int timeoutSeconds);
// True when the window is active now and line 4 names a command.
bool ReadMaintenanceCommand(HString& command, int timeoutSeconds);
// The command that holds the maintenance is name (exact); one try.
bool IsMaintenanceCommand(const char* name);
// Some command holds the maintenance; one try.
bool HasMaintenanceCommand();

// Reads line 2 of a window: each key found gives the two characters after
// it as two digits, a missing key 0. HInvalidArgumentException when a key
// is followed by fewer than two characters.
void ParseMaintenanceWindow(const char* line, int& sh, int& sm, int& eh, int& em);
// Lines 1 and 2 of an open maintenance file, read from its start: false
// without a first line; a missing line 2 leaves the window at four zeros.
// The file is left after line 2.
bool ReadMaintenanceWindowLines(HStdioFile& file, int& sh, int& sm, int& eh, int& em);
// Whether minuteOfDay (0-1439) lies in the window; false for a window with
// an hour above 23 or a minute above 59.
bool IsInMaintenanceWindow(int sh, int sm, int eh, int em, int minuteOfDay);
// The window of an open maintenance file is active at the request time of
// the system object (the program clock when there is none).
bool IsMaintenanceWindowActive(HStdioFile& file);
// Opens the file for reading (one try) and checks its window.
bool IsMaintenanceTime();

// Writes the window (sh:sm to eh:em), the message and, for a batch claim,
// the command with this process as its holder (logPath: the command's log,
// recorded when it lies below the user data directory). False when the file cannot be opened, another command holds
// the maintenance, or (without force) a claim finds no command holding an
// active window or an administrator's window meets a claim. Start and end
// must be valid times with start before end (10405, 10406, 10414), except
// for a claim with four zeros; emptyWindowWhenZero then writes line 2 empty.
bool WriteMaintenanceFile(int sh, int sm, int eh, int em, const char* message, const char* command,
                          int timeoutSeconds, bool force, bool emptyWindowWhenZero, const char* logPath = nullptr);
// Restores the content a claim replaced (from the backup, which is then
// removed) or, without a backup, removes the file. Without force a file that
// a command holds in an active window is left alone (false).
bool ClearMaintenanceFile(HStdioFile& file, bool force);
// Opens the file for resetting (false when missing) and clears it.
bool ResetMaintenanceFile(bool force, int timeoutSeconds);
