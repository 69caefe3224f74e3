// The process's small logging facilities: debug tracing to "lrdebug.txt",
// the prefix of the request's error lines, and five report channels.
//
// Debug tracing is on when the marker file "lrdebug" (not a directory)
// exists in the current directory at start; WriteDebugLog then appends to
// "lrdebug.txt" there, CR LF line ends on disk.
//
// Report channels:
//
// | type | prefix     | default mode | enabled | meaning               |
// |------|------------|--------------|---------|-----------------------|
// | 0    | "Warn: "   | 2            | yes     | warnings              |
// | 1    | "Error: "  | 2            | yes     | errors                |
// | 2    | ""         | 4            | yes     | assertions            |
// | 100  | "Log: "    | 1 (file)     | no      | log                   |
// | 200  | "LRFail: " | 1 (file)     | no      | failures              |
//
// Modes: 1 writes to the channel's target ("stdout", "stderr" or a file
// opened for appending, shared with other processes); 0, 2 and 4 write
// nothing. Every report line is "<request prefix><channel prefix><text>"
// ending in CR LF (type 2: as given). Channels pointed at the same path
// share one of five open-file slots. Nothing here throws.
#pragma once

#include <cstdint>

#include "core/HString.h"

// ---- debug tracing -----------------------------------------------------------

// The current directory with a trailing '/'; false when it cannot be read.
bool GetDebugDirectory(HString& out);
// Decides once at start whether tracing is on.
void InitDebugLogFlag();
bool IsDebugLogEnabled();
// Appends text to "lrdebug.txt" in the current directory (LF written as
// CR LF). A file that cannot be opened (held by another process, missing
// directory) silently takes nothing.
void WriteDebugLog(const HString& text);

// ---- request prefix ------------------------------------------------------------

// Stores copies of the facts of the current request; timeStamp 0 = none.
void SetRequestInfo(int32_t timeStamp, const char* domain, const char* method, const char* page);
// out = "[YYYY/MM/DD hh:mm:ss] <pid> <tag>" when a request time is set,
// then "domain=%s ", "method=%s ", "page=%s " for the facts that are not
// empty; the empty text when none applies.
void FormatRequestPrefix(HString& out, const char* tag);

// ---- report channels -------------------------------------------------------------

enum : int {
    kReportWarn = 0,
    kReportError = 1,
    kReportAssert = 2,
    kReportLog = 100,
    kReportFail = 200,
};

enum : int {
    kReportModeNone = 0,
    kReportModeFile = 1,
    kReportModeDebugger = 2,
    kReportModeWindow = 4,
};

constexpr int kReportPathSize = 260;  // path bytes with the terminating NUL
constexpr int kReportFileSlots = 5;

class HReportChannel {
public:
    int32_t type;
    char path[kReportPathSize];
    int32_t slot;   // in the shared file table, -1 = none
    int32_t mode;
    uint32_t flags;  // bit 0: enabled

    // Types 0-2: 1 when already in file mode and mode is 1 or -1 (nothing
    // changes), else 0 (leaving file mode releases the file; -1 means 0).
    // Types 100 and 200: -1 gives the current mode, 1 sets file mode and
    // gives the previous one, anything else -1.
    int SetMode(int newMode);
    // -1 for an empty or too long path or outside file mode; else 1 (a
    // different path releases the open file first).
    int SetFile(const char* newPath);
    // Releases the slot and clears the path.
    void CloseFile();
    // Formats and writes one report line; 0 written, -1 not.
    int Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Writes a finished text (not read as a format); 0 written, -1 not.
    int WriteText(const char* text);
    const char* GetPrefix() const;
    bool IsEnabled() const { return (flags & 1) != 0; }
};

// Sets the default modes (again) and arranges for CloseAllReportFiles to run
// at exit. Runs by itself before the first channel operation.
void InitReportChannels();
// The channel of type 0, 1, 100 or 200; every other value gives type 2's.
HReportChannel& GetReportChannel(int type);
// Switches the channel to file mode with path as its target (opened at the
// first write).
bool SetReportChannelFile(int type, const char* path);
// The previous enabled bit; false and no change for unknown types.
bool EnableReportChannel(int type, bool enable);
bool IsReportChannelEnabled(int type);
// Types 0-2 only.
bool SetReportChannelMode(int type, int mode);
// 0 written, -1 not.
int WriteReport(int type, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Types 0, 1, 2 and 100: "<text> [<errno name>/<errno>/<last error>]
// <system message>" as one report. 0 written, -1 not.
int WriteErrnoReport(int type, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The shared file table. OpenReportFile gives the slot holding path (its
// reference count raised) or a new one; -1 for an empty path, no free slot,
// a directory that cannot be created (reported on standard error) or a file
// that cannot be opened. ReleaseReportFile gives 1 while references remain,
// else 0 (the last one flushes and closes; standard streams stay open).
int OpenReportFile(const char* path);
int ReleaseReportFile(int slot);
// Releases every slot and detaches every channel from it.
void CloseAllReportFiles();
// Creates every missing directory above the file path; false when the path
// is 260 bytes or longer or a directory cannot be created.
bool CreateReportDirectories(const char* path);
