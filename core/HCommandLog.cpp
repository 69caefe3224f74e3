/*
 * Formats the lines of a command's log, writes them to the log and the optional result file,
 * echoes them, and rotates the log by size. Open must succeed before lines reach a file; without
 * it WriteLine can still echo. The formatting methods build a text and hand it to WriteLine, which
 * puts the prefix on a separate copy and passes the bare text to Echo. The error formatters are
 * free functions, so Open can also use them for a message that is only echoed. Rotate finds old
 * copies by the name pattern that FormatRotatedLogName produces, so the two must change together.
 */
#include "core/HCommandLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/FileSystem.h"
#include "core/HDateTime.h"
#include "core/HItems.h"
#include "core/ToolFunctions.h"
#include "platform/PlatformError.h"
#include "platform/PlatformStdout.h"

namespace {

constexpr uint32_t kAppendFlag = kFileAppend;
constexpr uint32_t kNoTruncateFlag = kFileNoTruncate;
constexpr uint32_t kCreateFlag = kFileCreate;
// A rotated name is the base name followed by "_" 14 digits ".log".
constexpr int kRotatedSuffixLength = 19;

// The path without the extension of its file name. A '.' inside a directory
// name is no extension: cutting there would put the companion files into
// another directory.
HString PathWithoutExtension(const char* path)
{
    if (!path)
        return HString();
    // The name must point into path itself, since the cut below is a pointer difference. For
    // "/logs/batch.log" the dot is at offset 11, which gives "/logs/batch"; for "/logs.d/batch"
    // the name has no dot and the path comes back whole.
    const char* name = FindFileName(path);
    const char* dot = std::strrchr(name, '.');
    if (!dot)
        return HString(path);
    return HString(path, int(dot - path));
}

// Removes one trailing LF, then one trailing CR.
void TrimLineEnd(HString& text)
{
    int n = text.GetLength();
    // At most one LF and one CR go: "a\r\n" becomes "a", but "a\n\n" keeps one LF. Decrementing n
    // here makes the CR test look at the new last character.
    if (n > 0 && text.GetAt(n - 1) == '\n')
        text.Truncate(--n);
    if (n > 0 && text.GetAt(n - 1) == '\r')
        text.Truncate(--n);
}

// The end is exclusive, and an empty range counts as all digits, so the caller has to check the
// length itself.
bool AllDigits(const char* from, const char* to)
{
    for (const char* p = from; p < to; p++)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

}  // namespace

// ---- error texts -----------------------------------------------------------

void FormatSystemErrorV(HString& out, bool withSystemError, const char* format, va_list args)
{
    // Formatting may itself touch errno; the report is about the failure
    // that happened before this call.
    const int errnoValue = errno;
    const int lastError = PlatformGetLastError();
    HString text;
    if (format)
        text.FormatV(format, args);
    TrimLineEnd(text);
    // One nonzero code is enough, and both are then printed: errno 2 with last error 0 gives
    // "(2:0)".
    if (withSystemError && (errnoValue != 0 || lastError != 0)) {
        char message[1024];
        // Formatting the text may have changed the last error, so the saved value is put back
        // before FormatLastError reads it.
        PlatformSetLastError(lastError);
        FormatLastError(message, sizeof message);
        if (text.IsEmpty())
            out.Format("Error : (%d:%d) %s", errnoValue, lastError, message);
        else
            out.Format("Error : %s, (%d:%d) %s", text.GetText(), errnoValue, lastError, message);
        errno = errnoValue;
        return;
    }
    out = "Error : ";
    out += text;
}

void FormatSystemError(HString& out, bool withSystemError, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatSystemErrorV(out, withSystemError, format, args);
    va_end(args);
}

void FormatExceptionErrorV(HString& out, const HException* exception, const char* format, va_list args)
{
    HString text;
    if (format)
        text.FormatV(format, args);
    TrimLineEnd(text);
    if (exception) {
        char message[1024];
        exception->GetMessage(message, sizeof message);
        if (text.IsEmpty())
            out.Format("Error : %s", message);
        else
            out.Format("Error : %s, %s", text.GetText(), message);
        return;
    }
    out = "Error : ";
    out += text;
}

void FormatExceptionError(HString& out, const HException* exception, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatExceptionErrorV(out, exception, format, args);
    va_end(args);
}

void FormatCommandLogPrefix(HString& out, const char* tag, int32_t timeStamp)
{
    // Clearing first means a time that cannot be converted leaves an empty prefix, and WriteLine
    // then writes the text without one.
    out.Release();
    HDateTime local;
    if (!local.SetTimeStamp(timeStamp))
        return;
    const HDate& d = local.date;
    const HTime& t = local.time;
    if (tag && *tag)
        out.Format("[%s %04d-%02d-%02d %02d:%02d:%02d] ", tag, d.year, d.month, d.day, t.hour, t.minute, t.second);
    else
        out.Format("[%04d-%02d-%02d %02d:%02d:%02d] ", d.year, d.month, d.day, t.hour, t.minute, t.second);
}

void FormatRotatedLogName(HString& out, const char* logPath, int32_t timeStamp)
{
    HDateTime local;
    local.SetTimeStamp(timeStamp);
    const HDate& d = local.date;
    const HTime& t = local.time;
    HString dated;
    dated.Format("_%4d%02d%02d%02d%02d%02d.log", d.year, d.month, d.day, t.hour, t.minute, t.second);
    out = PathWithoutExtension(logPath);
    out += dated;
}

// ---- HCommandLog -----------------------------------------------------------

HCommandLog::~HCommandLog()
{
    try {
        // Inside a destructor the virtual call reaches this class's Close, not an override in a
        // derived class. An exception leaving a destructor would end the program, hence the catch.
        Close();
    } catch (const HException&) {
        // A destructor cannot report; the descriptors are gone either way.
    }
}

void HCommandLog::SetEchoMode(int mode) { m_echo = mode; }

int HCommandLog::GetEchoMode() const { return m_echo; }

bool HCommandLog::Wait(int milliseconds)
{
    WaitWithMessagePump(milliseconds);
    return true;
}

bool HCommandLog::OpenWithRetry(HFile& file, const char* path, uint32_t flags, int seconds)
{
    // With seconds = 3 there are 300 tries and 299 waits, because the first try comes at once. The
    // time spent in the opens themselves adds to the total. The 64-bit product cannot overflow for
    // any int.
    const int64_t tries = seconds > 0 ? int64_t(seconds) * 1000 / 10 : 1;
    for (int64_t i = 0; i < tries; i++) {
        // Wait is virtual, so an override that returns false ends the retries early.
        if (i > 0 && !Wait(10))
            break;
        // Whatever made the open fail (another process holding the log, a
        // directory being created), the next try may succeed.
        if (file.Open(path, flags))
            return true;
    }
    return false;
}

bool HCommandLog::Open(const char* path, uint32_t flags, int seconds, bool withResult, const char* suffix)
{
    // An open log is neither reopened nor given the new flags, and no result file is opened on
    // this path.
    if (m_log.IsOpen())
        return path && m_log.GetFilePath().Compare(path) == 0;
    HString message;
    if (!OpenWithRetry(m_log, path, flags, seconds)) {
        FormatSystemError(message, false, "Failed to open %s", path ? path : "");
        Echo(message);
        return false;
    }
    if (!withResult || m_result.IsOpen())
        return true;
    // From here on a false return leaves the log open, and WriteLine goes on writing to it alone.
    if (!suffix || !*suffix)
        return false;
    HString resultPath = PathWithoutExtension(path);
    resultPath += suffix;
    // The result file holds only this run's lines.
    const uint32_t resultFlags = (flags & ~(kAppendFlag | kNoTruncateFlag)) | kCreateFlag;
    if (!OpenWithRetry(m_result, resultPath.GetText(), resultFlags, seconds)) {
        FormatSystemError(message, false, "Failed to open %s", resultPath.GetText());
        Echo(message);
        return false;
    }
    m_log.SeekToBegin();
    return true;
}

bool HCommandLog::IsOpen() const { return m_log.IsOpen(); }

void HCommandLog::CloseResult()
{
    if (m_result.IsOpen())
        m_result.Close();
}

void HCommandLog::Close()
{
    CloseResult();
    if (m_log.IsOpen())
        m_log.Close();
}

// Hands out the member itself, not a copy: closing it through this reference also makes IsOpen
// false.
HFile& HCommandLog::GetFile() { return m_log; }

bool HCommandLog::Rotate(int32_t maxSize, int keep)
{
    if (!m_log.IsOpen())
        return false;
    // A limit of zero or less turns rotation off. Nothing to do counts as success.
    if (maxSize <= 0 || m_log.GetLength() < maxSize)
        return true;

    const HString logPath = m_log.GetFilePath();
    HString dated;
    FormatRotatedLogName(dated, logPath.GetText(), GetCurrentTimeStamp());
    try {
        // The order matters: pending data is flushed so the copy is complete, and the log is
        // emptied only after the copy succeeded.
        m_log.Flush();
        if (!CopyOpenFileTo(m_log, dated.GetText(), false))
            return false;
        m_log.SetLength(0);
        // Without the append flag the next write would land at the old end
        // and leave a run of NUL bytes in front of it.
        m_log.SeekToBegin();
        m_log.Flush();
    } catch (const HFileException&) {
        return false;
    }

    const HString base = PathWithoutExtension(logPath.GetText());
    const char* baseName = FindFileName(base.GetText());
    const int baseLength = int(std::strlen(baseName));
    HString pattern = base;
    pattern += "_*.log";
    StringList listed;
    // The wildcard is wider than the rotated names: for base "batch" it also matches
    // "batch_old.log", which the checks below must keep out of the deletion list.
    ListDirectory(pattern.GetText(), listed, kWalkFile);

    std::vector<HString> copies;
    for (HPosition pos = listed.GetHeadPosition(); pos;) {
        const HString* path = listed.GetNext(pos);
        const char* name = FindFileName(path->GetText());
        const int length = int(std::strlen(name));
        // The length is tested first, which keeps the memcmp and the index after it inside the
        // name. For "batch" it must be 5 + 19 = 24, as in "batch_20240131235959.log".
        if (length != baseLength + kRotatedSuffixLength || std::memcmp(name, baseName, size_t(baseLength)) != 0 ||
            name[baseLength] != '_')
            continue;
        const char* dot = std::strrchr(name, '.');
        if (dot <= name + baseLength || !AllDigits(name + baseLength + 1, dot))
            continue;
        copies.push_back(*path);
    }
    // The names carry the time, so byte order is age order.
    std::sort(copies.begin(), copies.end(),
              [](const HString& a, const HString& b) { return std::strcmp(a.GetText(), b.GetText()) < 0; });
    // The copy just made counts too. With keep = 3 two copies may stay, so of five the three
    // oldest go; with keep of 1 or less none stay, not even the new one.
    const size_t allowed = size_t(std::max(keep - 1, 0));
    // Adding to i instead of subtracting from size() avoids unsigned wrap-around when there are
    // fewer copies than allowed.
    for (size_t i = 0; i + allowed < copies.size(); i++)
        TryRemoveFile(copies[i].GetText());
    return true;
}

void HCommandLog::EnsureCRLF(HString& text)
{
    const int n = text.GetLength();
    if (n == 0)
        return;
    if (text.GetAt(n - 1) != '\n') {
        text.Append("\r\n", 2);
        return;
    }
    // Testing n == 1 first keeps the index n - 2 from going negative for a lone LF. Line ends
    // inside the text are not touched.
    if (n == 1 || text.GetAt(n - 2) != '\r')
        text.Insert(n - 1, "\r", 1);
}

void HCommandLog::WriteLine(const char* tag, HString& text, int level)
{
    if (text.IsEmpty())
        return;
    EnsureCRLF(text);
    // With the log closed nothing goes to the result file either, but the echo below still
    // happens.
    if (m_log.IsOpen()) {
        HString line;
        FormatCommandLogPrefix(line, tag, GetCurrentTimeStamp());
        line += text;
        m_log.Write(line.GetText(), line.GetLength());
        m_log.Flush();
        if (m_result.IsOpen()) {
            m_result.Write(line.GetText(), line.GetLength());
            m_result.Flush();
        }
    }
    if (level > 0 || (level == 0 && m_echo != 0))
        Echo(text);
}

void HCommandLog::Echo(const HString& text)
{
    if (text.IsEmpty())
        return;
    // The caller's text is const, so the line end is completed on a copy.
    HString line = text;
    EnsureCRLF(line);
    // The line already ends in CR LF: a text-mode stream would double the CR.
    const bool wasBinary = platform::SetStdoutBinary(true);
    platform::WriteStdout(line.GetText(), size_t(line.GetLength()));
    // Flushing has to come before the old mode is restored, or bytes still buffered could be
    // written in text mode.
    platform::FlushStdout();
    platform::SetStdoutBinary(wasBinary);
}

void HCommandLog::WriteFormat(const char* tag, const char* format, ...)
{
    HString text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    WriteLine(tag, text, 0);
}

void HCommandLog::EchoFormat(const char* format, ...)
{
    HString text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    Echo(text);
}

void HCommandLog::WriteSystemError(bool withSystemError, const char* tag, const char* format, ...)
{
    HString text;
    va_list args;
    va_start(args, format);
    // The error codes are read here, before WriteLine touches any file and could overwrite them.
    // Level 1 below then echoes the line even when the echo switch is off.
    FormatSystemErrorV(text, withSystemError, format, args);
    va_end(args);
    WriteLine(tag, text, 1);
}

void HCommandLog::WriteException(const HException* exception, const char* tag, const char* format, ...)
{
    HString text;
    va_list args;
    va_start(args, format);
    FormatExceptionErrorV(text, exception, format, args);
    va_end(args);
    WriteLine(tag, text, 1);
}
