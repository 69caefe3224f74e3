/*
 * Writes diagnostic text in two ways: a best-effort trace file in the current directory, and typed
 * report channels that write to files, stdout or stderr. A report passes from WriteReport to its
 * channel, which opens its target at the first write, puts the request prefix in front and hands
 * the line to a slot. Slots are counted by path, so channels naming the same path share one open
 * file. SetRequestInfo supplies the prefix for all later reports. The channels set themselves up
 * on first use, while the trace flag stays off until InitDebugLogFlag has run.
 */
#include "core/DebugLog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "core/FileSystem.h"
#include "core/HDateTime.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "core/HStdioFile.h"
#include "core/TextUtils.h"
#include "platform/PlatformError.h"
#include "platform/PlatformFile.h"
#include "platform/PlatformStdout.h"

// ---- debug tracing -----------------------------------------------------------

namespace {

// Set only by InitDebugLogFlag. WriteDebugLog does not consult it, so callers ask
// IsDebugLogEnabled first.
bool g_debugLog = false;

// create without truncating, read-write, deny all, text
constexpr uint32_t kDebugLogFlags = kFileText | kFileNoTruncate | kFileCreate | kFileShareDenyAll | kFileReadWrite;

bool DebugPath(const char* name, HString& out)
{
    if (!GetDebugDirectory(out))
        return false;
    out += name;
    return true;
}

}  // namespace

bool GetDebugDirectory(HString& out)
{
    char buffer[4096];
    if (!GetCurrentDirUTF8(buffer, sizeof buffer))
        return false;
    out = buffer;
    // Gives the path a final slash without doubling it: "/tmp" becomes "/tmp/" and "/" stays. The
    // empty test comes first so that GetAt is never called with index -1.
    if (out.IsEmpty() || out.GetAt(out.GetLength() - 1) != '/')
        out += "/";
    return true;
}

// Only the existence of a file "lrdebug" counts, not its contents. A marker made or removed later
// has no effect until this runs again.
void InitDebugLogFlag()
{
    HString marker;
    g_debugLog = DebugPath("lrdebug", marker) && IsFile(marker.GetText());
}

bool IsDebugLogEnabled() { return g_debugLog; }

// Opens and closes the file on every call, so the deny-all share lasts for one write only. When
// the open fails, for instance because another process holds the file, the text is dropped
// silently. No line end is added.
void WriteDebugLog(const HString& text)
{
    HString path;
    if (!DebugPath("lrdebug.txt", path))
        return;
    try {
        HStdioFile file;
        if (!file.Open(path.GetText(), kDebugLogFlags))
            return;
        // Moves to the end of the file. The flags neither truncate nor append, so without this
        // each trace would overwrite the start of the file.
        file.Seek(0, 2);
        file.WriteText(text.GetText(), text.GetLength());
        file.Flush();
        file.Close();
    } catch (const HException&) {
        // Tracing is best effort: a trace that cannot be written is lost.
    }
}

// ---- request prefix ------------------------------------------------------------

namespace {

// What the prefix says about the current request. Time 0 and empty strings mean unknown, and their
// parts are left out.
struct RequestFacts {
    int32_t time = 0;
    HString domain;
    HString method;
    HString page;
};

// A local static is built at its first use, so the facts are ready even for a report made while
// other globals are still being constructed.
RequestFacts& Facts()
{
    static RequestFacts facts;
    return facts;
}

}  // namespace

void SetRequestInfo(int32_t timeStamp, const char* domain, const char* method, const char* page)
{
    RequestFacts& facts = Facts();
    facts.time = timeStamp;
    facts.domain = domain;
    facts.method = method;
    facts.page = page;
}

// Builds, for example, "[2024/05/01 09:30:00] 412 Warn: domain=a method=b page=c ", where 412 is
// the process id. The id and the tag belong to the time part, so with time 0, or a time
// SetTimeStamp refuses, they are left out as well.
void FormatRequestPrefix(HString& out, const char* tag)
{
    const RequestFacts& facts = Facts();
    out.Release();
    HString part;
    HDateTime local;
    if (facts.time != 0 && local.SetTimeStamp(facts.time)) {
        const HDate& d = local.date;
        const HTime& t = local.time;
        part.Format("[%04d/%02d/%02d %02d:%02d:%02d] %d %s", d.year, d.month, d.day, t.hour, t.minute, t.second,
                    platform::CurrentProcessId(), tag ? tag : "");
        out += part;
    }
    if (!facts.domain.IsEmpty()) {
        part.Format("domain=%s ", facts.domain.GetText());
        out += part;
    }
    if (!facts.method.IsEmpty()) {
        part.Format("method=%s ", facts.method.GetText());
        out += part;
    }
    if (!facts.page.IsEmpty()) {
        part.Format("page=%s ", facts.page.GetText());
        out += part;
    }
}

// ---- shared report files ---------------------------------------------------------

namespace {

enum TargetKind { kTargetNone = 0, kTargetFile, kTargetStdout, kTargetStderr };

// One open target. refs 0 marks a free slot, path is the key under which it is shared, and file is
// set only for kTargetFile; the slot owns it and deletes it at the last release.
struct ReportFile {
    int refs = 0;
    int kind = kTargetNone;
    HFile* file = nullptr;
    char path[kReportPathSize] = {};
};

// Channels hold an index into this array, not a pointer.
ReportFile g_files[kReportFileSlots];

// write only, append, create without truncating, shared with every other
// open, binary (the lines carry their own CR LF)
constexpr uint32_t kReportFileFlags =
    kFileWrite | kFileAppend | kFileCreate | kFileNoTruncate | kFileShareDenyNone | kFileBinary;

bool ValidSlot(int slot) { return slot >= 0 && slot < kReportFileSlots; }

// Expects a slot already checked by the caller. A failing file write comes back as false, not as
// an exception.
bool WriteSlot(int slot, const HString& line)
{
    ReportFile& entry = g_files[slot];
    switch (entry.kind) {
    case kTargetFile:
        try {
            entry.file->Write(line.GetText(), line.GetLength());
        } catch (const HException&) {
            return false;
        }
        return true;
    case kTargetStdout: {
        // The line already ends as it should: no text-mode translation.
        const bool wasBinary = platform::SetStdoutBinary(true);
        bool ok = platform::WriteStdout(line.GetText(), size_t(line.GetLength()));
        // The flush stands first in the condition so that it runs even when the write failed; ok
        // still ends up false then.
        ok = platform::FlushStdout() && ok;
        // Puts back the mode found before, so other output to stdout keeps its own translation.
        platform::SetStdoutBinary(wasBinary);
        return ok;
    }
    case kTargetStderr:
        return platform::WriteStderr(line.GetText(), size_t(line.GetLength()));
    default:
        return false;
    }
}

}  // namespace

// True means that no directory is missing: a bare file name and an existing directory both count
// as success. An empty path, or one too long for a slot, fails.
bool CreateReportDirectories(const char* path)
{
    const int length = StrLength(path);
    if (length == 0 || length >= kReportPathSize)
        return false;
    HString directory;
    if (!GetDirectoryPart(path, directory) || directory.IsEmpty() || IsDirectory(directory.GetText()))
        return true;
    return CreateDirectories(directory.GetText(), true);
}

// Returns a slot index or -1. Every success adds one reference and needs one ReleaseReportFile.
int OpenReportFile(const char* path)
{
    if (!path || !*path)
        return -1;
    for (int i = 0; i < kReportFileSlots; i++) {
        // Paths are compared as text, so "a.log" and "./a.log" take separate slots for the same
        // file.
        if (g_files[i].refs > 0 && std::strcmp(g_files[i].path, path) == 0) {
            g_files[i].refs++;
            return i;
        }
    }
    int slot = -1;
    for (int i = 0; i < kReportFileSlots && slot < 0; i++)
        if (g_files[i].refs == 0)
            slot = i;
    if (slot < 0)
        return -1;
    // ReportFile::path needs room for the final zero; the strcpy further down relies on this test.
    if (std::strlen(path) >= size_t(kReportPathSize))
        return -1;

    ReportFile& entry = g_files[slot];
    // The exact texts "stdout" and "stderr" choose the streams; "./stdout" would be an ordinary
    // file.
    if (std::strcmp(path, "stdout") == 0) {
        entry.kind = kTargetStdout;
    } else if (std::strcmp(path, "stderr") == 0) {
        entry.kind = kTargetStderr;
    } else {
        if (!CreateReportDirectories(path)) {
            HString message;
            message.Format("Cannot create path.\n%s\n", path);
            platform::ShowErrorMessage("DebugReport", message.GetText());
            return -1;
        }
        HFile* file = new HFile;
        if (!file->Open(path, kReportFileFlags)) {
            delete file;
            return -1;
        }
        // The entry is filled in only after the open succeeded, so the failed returns above leave
        // the slot free.
        entry.kind = kTargetFile;
        entry.file = file;
    }
    std::strcpy(entry.path, path);
    entry.refs = 1;
    return slot;
}

// Returns 1 while other users hold the slot, and 0 both when this call freed it and when it was
// not in use.
int ReleaseReportFile(int slot)
{
    if (!ValidSlot(slot) || g_files[slot].refs <= 0)
        return 0;
    ReportFile& entry = g_files[slot];
    if (--entry.refs > 0)
        return 1;
    switch (entry.kind) {
    case kTargetFile:
        try {
            entry.file->Flush();
            entry.file->Close();
        } catch (const HException&) {
            // The slot is freed whatever the close says.
        }
        delete entry.file;
        break;
    case kTargetStdout:
        platform::FlushStdout();
        break;
    case kTargetStderr:
        platform::WriteStderr("", 0);
        break;
    default:
        break;
    }
    // Clears the count, the deleted file's pointer and the path together, which makes the slot
    // free for any target.
    entry = ReportFile();
    return 0;
}

// ---- report channels -------------------------------------------------------------

namespace {

// GetReportChannel and InitReportChannels address these rows by position, so the order must stay.
// The last value holds the flags, whose lowest bit EnableReportChannel switches: warn, error and
// assert start on, log and fail off.
HReportChannel g_channels[5] = {
    {kReportWarn, {}, -1, kReportModeDebugger, 1},
    {kReportError, {}, -1, kReportModeDebugger, 1},
    {kReportAssert, {}, -1, kReportModeWindow, 1},
    {kReportLog, {}, -1, kReportModeFile, 0},
    {kReportFail, {}, -1, kReportModeFile, 0},
};

bool g_channelsReady = false;
// Kept apart from g_channelsReady so that a repeated InitReportChannels does not register the exit
// function twice.
bool g_exitHookSet = false;

void EnsureChannels()
{
    if (!g_channelsReady)
        InitReportChannels();
}

// GetReportChannel answers an unknown type with the assert channel; this test keeps
// EnableReportChannel from switching that one by mistake.
bool IsKnownType(int type)
{
    return type == kReportWarn || type == kReportError || type == kReportAssert || type == kReportLog ||
           type == kReportFail;
}

// Removes one final LF (with a CR before it) and appends CR LF.
void EndWithCRLF(HString& line)
{
    // "a", "a\n" and "a\r\n" all end as "a\r\n". Only one line end is taken off, so "a\n\n"
    // becomes "a\n\r\n".
    int n = line.GetLength();
    if (n > 0 && line.GetAt(n - 1) == '\n') {
        --n;
        if (n > 0 && line.GetAt(n - 1) == '\r')
            --n;
        line.Truncate(n);
    }
    line.Append("\r\n", 2);
}

}  // namespace

void InitReportChannels()
{
    g_channelsReady = true;
    // Run again, these calls release the files that assert, error and warn were sent to, since
    // leaving file mode closes them. Log and fail stay in file mode and keep theirs.
    g_channels[2].SetMode(kReportModeWindow);
    g_channels[1].SetMode(kReportModeDebugger);
    g_channels[0].SetMode(kReportModeDebugger);
    g_channels[3].SetMode(kReportModeFile);
    g_channels[4].SetMode(kReportModeFile);
    if (!g_exitHookSet) {
        g_exitHookSet = true;
        std::atexit(CloseAllReportFiles);
    }
}

HReportChannel& GetReportChannel(int type)
{
    EnsureChannels();
    switch (type) {
    case kReportWarn:
        return g_channels[0];
    case kReportError:
        return g_channels[1];
    case kReportLog:
        return g_channels[3];
    case kReportFail:
        return g_channels[4];
    default:
        return g_channels[2];
    }
}

const char* HReportChannel::GetPrefix() const
{
    switch (type) {
    case kReportWarn:
        return "Warn: ";
    case kReportError:
        return "Error: ";
    case kReportLog:
        return "Log: ";
    case kReportFail:
        return "LRFail: ";
    default:
        return "";
    }
}

// Forgets the path as well as the slot, so the channel cannot write again until SetFile names a
// new target.
void HReportChannel::CloseFile()
{
    if (slot >= 0)
        ReleaseReportFile(slot);
    slot = -1;
    path[0] = 0;
}

// Log and fail are fixed to file mode: -1 asks for the mode, kReportModeFile returns the previous
// one, and any other value is refused with -1. The other channels return 1 when they stay in file
// mode and 0 when the mode was set.
int HReportChannel::SetMode(int newMode)
{
    if (type == kReportLog || type == kReportFail) {
        if (newMode == -1)
            return mode;
        if (newMode != kReportModeFile)
            return -1;
        const int previous = mode;
        mode = kReportModeFile;
        return previous;
    }
    // For these channels -1 has two effects: in file mode it changes nothing and returns 1, in any
    // other mode it sets kReportModeNone below.
    if (mode == kReportModeFile && (newMode == kReportModeFile || newMode == -1))
        return 1;
    // Gives up the slot while leaving file mode; otherwise its reference would be held by a
    // channel that no longer uses it.
    if (mode == kReportModeFile)
        CloseFile();
    mode = newMode == -1 ? kReportModeNone : newMode;
    return 0;
}

// Stores the path without opening it, so a path that cannot be opened shows up only as -1 from
// WriteText. Naming the current path again keeps the open slot.
int HReportChannel::SetFile(const char* newPath)
{
    if (!newPath || !*newPath || std::strlen(newPath) >= size_t(kReportPathSize) || mode != kReportModeFile)
        return -1;
    if (std::strcmp(path, newPath) != 0) {
        // Comes before the copy because CloseFile empties path.
        CloseFile();
        std::strcpy(path, newPath);
    }
    return 1;
}

int HReportChannel::WriteText(const char* text)
{
    if (!IsEnabled())
        return -1;
    // A slot is opened only in file mode, and only when a text is really due. A channel without
    // one writes nothing and answers -1 further down.
    if (mode == kReportModeFile && slot < 0) {
        slot = OpenReportFile(path);
        if (slot < 0)
            return -1;
    }
    HString line;
    FormatRequestPrefix(line, GetPrefix());
    line += text ? text : "";
    // Assert texts keep their own ending; all other lines end in CR LF.
    if (type != kReportAssert)
        EndWithCRLF(line);
    if (slot < 0)
        return -1;
    return WriteSlot(slot, line) ? 0 : -1;
}

int HReportChannel::Write(const char* format, ...)
{
    if (!IsEnabled())
        return -1;
    HString text;
    va_list args;
    va_start(args, format);
    try {
        if (format)
            text.FormatV(format, args);
    } catch (const HException&) {
        va_end(args);
        return -1;
    }
    va_end(args);
    // The finished text goes on as plain text, so a percent sign in it is not read as a format
    // again.
    return WriteText(text.GetText());
}

bool SetReportChannelFile(int type, const char* path)
{
    HReportChannel& channel = GetReportChannel(type);
    // Needed first, because SetFile refuses a channel that is not in file mode. The channel is not
    // enabled by this: log and fail, which start off, also need EnableReportChannel.
    channel.SetMode(kReportModeFile);
    return channel.SetFile(path) == 1;
}

bool EnableReportChannel(int type, bool enable)
{
    if (!IsKnownType(type))
        return false;
    HReportChannel& channel = GetReportChannel(type);
    // The old state is returned so that a caller can restore it later. False also stands for an
    // unknown type.
    const bool previous = channel.IsEnabled();
    if (enable)
        channel.flags |= 1u;
    else
        channel.flags &= ~1u;
    return previous;
}

bool IsReportChannelEnabled(int type) { return GetReportChannel(type).IsEnabled(); }

bool SetReportChannelMode(int type, int mode)
{
    // Log and fail are refused because SetMode holds them in file mode.
    if (type != kReportWarn && type != kReportError && type != kReportAssert)
        return false;
    GetReportChannel(type).SetMode(mode);
    return true;
}

namespace {

// The caller's text, formatted; false when formatting failed (the report is
// then not written).
bool FormatReportText(HString& text, const char* format, va_list args)
{
    // A null format counts as success with an empty text, so the report then consists of its
    // prefix alone.
    try {
        if (format)
            text.FormatV(format, args);
    } catch (const HException&) {
        return false;
    }
    return true;
}

}  // namespace

int WriteReport(int type, const char* format, ...)
{
    HReportChannel& channel = GetReportChannel(type);
    // Tested before formatting, so a switched-off channel costs no text work.
    if (!channel.IsEnabled())
        return -1;
    HString text;
    va_list args;
    va_start(args, format);
    const bool formatted = FormatReportText(text, format, args);
    va_end(args);
    if (!formatted)
        return -1;
    return channel.WriteText(text.GetText());
}

int WriteErrnoReport(int type, const char* format, ...)
{
    // Taken first: formatting may change them.
    const int errnoValue = errno;
    const int lastError = PlatformGetLastError();
    // kReportFail and unknown types are refused here, whereas WriteReport accepts the first and
    // sends the second to the assert channel.
    if (type != kReportWarn && type != kReportError && type != kReportAssert && type != kReportLog)
        return -1;
    HReportChannel& channel = GetReportChannel(type);
    if (!channel.IsEnabled())
        return -1;
    HString caller;
    va_list args;
    va_start(args, format);
    const bool formatted = FormatReportText(caller, format, args);
    va_end(args);
    if (!formatted)
        return -1;

    char message[1023];
    // Puts both saved codes back before the HException is made, so that its message is not built
    // from codes that formatting the caller's text left behind.
    PlatformSetLastError(lastError);
    errno = errnoValue;
    HException().GetMessage(message, sizeof message);
    size_t n = std::strlen(message);
    // Strips a final LF and then a CR, so the message stays on the line whose own "\n" is added
    // below. The n > 0 tests cover an empty message.
    if (n > 0 && message[n - 1] == '\n')
        message[--n] = 0;
    if (n > 0 && message[n - 1] == '\r')
        message[--n] = 0;

    const char* name = GetErrnoName(errnoValue);
    HString text;
    // For the caller text "open a" with errno 2 and last error 5, the line reads "open a
    // [name/2/5] message", the name coming from GetErrnoName.
    text.Format("%s [%s/%d/%d] %s\n", caller.GetText(), name ? name : "UNKNOWN", errnoValue, lastError, message);
    return channel.WriteText(text.GetText());
}

void CloseAllReportFiles()
{
    // Releases each slot until its count is 0, however many channels share it. The channels must
    // then drop their indexes, or a later write would go to a freed slot.
    for (int i = 0; i < kReportFileSlots; i++)
        while (g_files[i].refs > 0)
            ReleaseReportFile(i);
    // The channels keep their paths and open them again at their next write.
    for (HReportChannel& channel : g_channels)
        channel.slot = -1;
}
