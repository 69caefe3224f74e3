/*
 * Writes bytes to the C streams, expanding line feeds on standard output while a mode flag is off.
 * WriteStdout reads that file-wide flag on each call, so a mode change affects later writes only.
 */
#include "platform/PlatformStdout.h"

#include <cstdio>
#include <cstring>

namespace platform {

namespace {
bool g_stdoutBinary = false;
size_t g_stdoutBytes = 0;
}

bool SetStdoutBinary(bool binary)
{
    const bool previous = g_stdoutBinary;
    g_stdoutBinary = binary;
    return previous;
}

bool IsStdoutBinary() { return g_stdoutBinary; }

size_t GetStdoutBytesWritten() { return g_stdoutBytes; }

bool WriteStdout(const void* data, size_t count)
{
    if (count == 0)
        return true;
    // Counted before anything is written: a failed write still counts, and the CRs added in text
    // mode do not.
    g_stdoutBytes += count;
    const char* bytes = static_cast<const char*>(data);
    if (g_stdoutBinary)
        return std::fwrite(bytes, 1, count, stdout) == count;
    // Text mode: copy runs without LF as they are, each LF as CR LF.
    size_t start = 0;
    for (size_t i = 0; i < count; i++) {
        if (bytes[i] != '\n')
            continue;
        // For "ab", LF, "c" the LF is at i = 2: "ab" goes out, then CR LF, and start becomes 3.
        // Adjacent LFs leave no run to write.
        if (i > start && std::fwrite(bytes + start, 1, i - start, stdout) != i - start)
            return false;
        if (std::fwrite("\r\n", 1, 2, stdout) != 2)
            return false;
        start = i + 1;
    }
    if (start < count && std::fwrite(bytes + start, 1, count - start, stdout) != count - start)
        return false;
    return true;
}

bool FlushStdout() { return std::fflush(stdout) == 0; }

bool WriteStderr(const void* data, size_t count)
{
    bool ok = count == 0 || std::fwrite(data, 1, count, stderr) == count;
    // The flush stands first in the condition so that it runs even after a short write.
    return std::fflush(stderr) == 0 && ok;
}

void ShowErrorMessage(const char* title, const char* text)
{
    if (!text)
        text = "";
    if (title && *title) {
        std::fputs(title, stderr);
        std::fputs(": ", stderr);
    }
    std::fputs(text, stderr);
    const size_t length = std::strlen(text);
    if (length == 0 || text[length - 1] != '\n')
        std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace platform
