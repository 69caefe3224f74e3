/*
 * Puts a buffered platform stream on top of the descriptor that HFile manages, and adds line
 * reading and text writing to it. Open and Attach turn the flags into a short mode text, from
 * which the stream's read and write capabilities are taken; afterwards reads, writes and seeks go
 * through m_stream, whose presence alone decides whether the file counts as open. Opening problems
 * come back as false plus an optional HFileException, while later failures are thrown. The line
 * readers share one template, and the text writers end in Write.
 */
#include "core/HStdioFile.h"

#include <cstring>
#include <new>

#include "core/HByteString.h"
#include "core/HCharset.h"
#include "platform/PlatformError.h"
#include "platform/PlatformFile.h"

namespace {

void SetCause(HFileException* error, int cause) {
    if (error) *error = HFileException(cause);
}

// Stream capabilities from the mode text: "r" reads, "w"/"a" write, "+" both.
platform::FileStream* NewStream(int fd, const char* mode, uint32_t flags) {
    // Only the first letter and '+' count here: "w+" gives a stream that reads and writes, "r" one
    // that only reads. Text mode is taken from the flags, so it applies whenever kFileBinary is
    // absent.
    bool plus = std::strchr(mode, '+') != nullptr;
    bool canRead = mode[0] == 'r' || plus;
    bool canWrite = mode[0] != 'r' || plus;
    bool text = !(flags & kFileBinary);
    return new (std::nothrow) platform::FileStream(fd, canRead, canWrite, text);
}

}  // namespace

HStdioFile::HStdioFile() : m_stream(nullptr) {}

HStdioFile::~HStdioFile() {
    // The result of the close is dropped, because an exception leaving a destructor would end the
    // program. Call Close first where a failed final write must be noticed.
    if (m_stream) {
        m_stream->Close();
        delete m_stream;
        m_stream = nullptr;
        m_descriptor = -1;
    }
}

bool HStdioFile::Open(const char* path, uint32_t flags, HFileException* error) {
    // An object that already has a stream refuses and keeps that stream; the cause is then
    // kFileErrorNone, so the false result is what tells the caller.
    if (m_stream) {
        SetCause(error, kFileErrorNone);
        return false;
    }
    if (!OpenDescriptor(path, flags, error, false)) return false;
    char mode[8];
    BuildModeText(flags, mode);
    m_stream = NewStream(m_descriptor, mode, flags);
    if (!m_stream) {
        // The descriptor was opened by this call, so it is given back here. ENOMEM is set after
        // the close, which could otherwise overwrite the error that GetFileErrorCause reads.
        platform::CloseFile(m_descriptor);
        m_descriptor = -1;
        m_mode = 0;
        m_path.Release();
        PlatformSetLastError(ENOMEM);
        SetCause(error, GetFileErrorCause());
        return false;
    }
    return true;
}

void HStdioFile::Close() {
    if (!m_stream) {
        HFile::Close();
        return;
    }
    int rc = m_stream->Close();
    delete m_stream;
    m_stream = nullptr;
    m_descriptor = -1;
    m_mode = 0;
    m_path.Release();
    ForgetOffset(false);
    // Thrown only after all fields are reset, so the object is closed and can be opened again even
    // when the close failed.
    if (rc != 0) ThrowLastFileError();
}

bool HStdioFile::IsOpen() const { return m_stream != nullptr; }

void HStdioFile::CheckStream() const {
    if (!m_stream) throw HFileException(kFileErrorInvalidFile);
}

int32_t HStdioFile::Read(void* buffer, int32_t count) {
    CheckStream();
    if (count <= 0) return 0;
    int64_t n = m_stream->Read(buffer, count);
    if (n < 0) ThrowLastFileError();
    return int32_t(n);
}

int32_t HStdioFile::Write(const void* buffer, int32_t count) {
    CheckStream();
    if (count <= 0) return 0;
    // A short write counts as a failure. Since the stream buffers, an error may also show up only
    // in a later Flush, SetLength or Close.
    if (m_stream->Write(buffer, count) != count) ThrowLastFileError();
    return count;
}

void HStdioFile::Flush() {
    if (m_stream && m_stream->Flush() != 0) ThrowLastFileError();
}

int32_t HStdioFile::Seek(int32_t offset, int origin) {
    CheckStream();
    if (m_stream->Seek(offset, origin) != 0) {
        // EINVAL is reported as a bad seek, other errors by their own cause.
        if (PlatformGetLastError() == EINVAL) throw HFileException(kFileErrorBadSeek);
        ThrowLastFileError();
    }
    return GetPosition();
}

int32_t HStdioFile::SetLength(int32_t length) {
    CheckStream();
    if (length < 0) throw HFileException(kFileErrorBadSeek);
    // Buffered bytes go out first, or they would land past the new end.
    if (m_stream->Flush() != 0) ThrowLastFileError();
    if (platform::SetFileLength(m_stream->Descriptor(), length) != 0) ThrowLastFileError();
    return 0;
}

int32_t HStdioFile::GetPosition() {
    CheckStream();
    int64_t position = m_stream->Tell();
    if (position < 0) ThrowLastFileError();
    // The interface is 32-bit: a position above 0x7FFFFFFF throws instead of being cut. Through
    // Seek this happens after the stream has already moved.
    if (position > 0x7FFFFFFF) throw HFileException(kFileErrorBadSeek);
    return int32_t(position);
}

HFile* HStdioFile::Duplicate() {
    CheckStream();
    HFile* copy = HFile::Duplicate();
    // From now on the copy can move the common offset, so the stream must be told that its
    // descriptor is shared.
    m_stream->ShareDescriptor();
    return copy;
}

bool HStdioFile::Attach(int descriptor, uint32_t flags, HFileException* error) {
    if (m_stream) {
        SetCause(error, kFileErrorNone);
        return false;
    }
    if (descriptor == -1) {
        SetCause(error, kFileErrorFileNotFound);
        return false;
    }
    char mode[8];
    BuildModeText(flags, mode);
    m_stream = NewStream(descriptor, mode, flags);
    // Unlike in Open, the descriptor is not closed on failure: it stays with the caller, and
    // m_descriptor is not yet set.
    if (!m_stream) {
        PlatformSetLastError(ENOMEM);
        SetCause(error, GetFileErrorCause());
        return false;
    }
    // A descriptor from elsewhere may have copies that move its offset.
    m_stream->ShareDescriptor();
    m_descriptor = descriptor;
    m_mode = flags;
    m_path.Release();
    return true;
}

// Gathers a line of any length from 256-byte chunks until one ends in '\n'. False means the input
// had ended before anything was read.
template <class S>
bool HStdioFile::ReadLineRaw(S& out, bool keepLineEnd) {
    CheckStream();
    out.Release();
    char chunk[256];
    if (!m_stream->Gets(chunk, sizeof chunk)) {
        if (m_stream->Failed()) ThrowLastFileError();
        return false;
    }
    for (;;) {
        int length = int(std::strlen(chunk));
        // Keeps chunk[length - 1] below from reading in front of the array.
        if (length == 0) break;
        if (chunk[length - 1] == '\n') {
            // The CR check only looks inside this chunk: a CR that ended the
            // previous chunk stays in the line.
            if (!keepLineEnd) {
                --length;
                // "ab\r\n" has length 4, drops to 3 and then to 2, leaving "ab".
                if (length > 0 && chunk[length - 1] == '\r') --length;
            } else if (length >= 2 && chunk[length - 2] == '\r') {
                // A kept line end is normalised to a single '\n': "ab\r\n" becomes "ab\n", length
                // 3.
                chunk[length - 2] = '\n';
                --length;
            }
            out.Append(chunk, length);
            break;
        }
        out.Append(chunk, length);
        if (!m_stream->Gets(chunk, sizeof chunk)) {
            if (m_stream->Failed()) ThrowLastFileError();
            // A last line without a line end is still returned as a line; the next call then gives
            // false.
            break;
        }
    }
    return true;
}

bool HStdioFile::ReadLine(HString& out, bool keepLineEnd) {
    if (!ReadLineRaw(out, keepLineEnd)) return false;
    // Repaired only once the line is complete, since a chunk border may split a UTF-8 character.
    // ReadLineBytes leaves the bytes as read.
    RepairUTF8(out);
    return true;
}

char* HStdioFile::ReadString(char* buffer, int size, bool keepLineEnd) {
    CheckStream();
    if (!m_stream->Gets(buffer, size)) {
        if (m_stream->Failed()) ThrowLastFileError();
        return nullptr;
    }
    if (!keepLineEnd) {
        size_t length = std::strlen(buffer);
        if (length > 0 && buffer[length - 1] == '\n') {
            buffer[--length] = 0;
            if (length > 0 && buffer[length - 1] == '\r') buffer[--length] = 0;
        }
    }
    return buffer;
}

bool HStdioFile::ReadLineBytes(HByteString& out, bool keepLineEnd) { return ReadLineRaw(out, keepLineEnd); }

void HStdioFile::WriteString(const HString& text) { WriteText(text.GetText(), text.GetLength()); }

int32_t HStdioFile::WriteText(const char* text, int32_t length) {
    // Empty text returns before the stream check, so it does not throw even on a closed file. A
    // negative length means NUL-terminated text.
    if (!text || !*text || length == 0) return 0;
    CheckStream();
    if (length < 0) length = int32_t(std::strlen(text));
    Write(text, length);
    return length;
}

void HStdioFile::WriteStringInCodePage(const HString& text) {
    WriteTextInCodePage(text.GetText(), text.GetLength());
}

void HStdioFile::WriteTextInCodePage(const char* text, int32_t length) {
    CheckStream();
    if (!text || !*text || length == 0) return;
    HString utf8(text, length);
    HByteString bytes;
    UConverter* converter = GetShiftJisConverter();
    if (!converter) return;
    // A false result still leaves the substituted text, which is written.
    EncodeString(utf8, converter, bytes, kEncodeSubstitute);
    WriteText(bytes.GetText(), bytes.GetLength());
}

// Writes the mode text and returns its length without the 'b' or 't' suffix: create, read and
// binary flags give "w+b" and 2. Append matters only together with create or write. At most four
// bytes are used, including the NUL.
int HStdioFile::BuildModeText(uint32_t flags, char* out) {
    int n = 0;
    if ((flags & kFileCreate) || (flags & kFileWrite)) {
        out[n++] = (flags & kFileAppend) ? 'a' : 'w';
        if (flags & kFileRead) out[n++] = '+';
    } else {
        out[n++] = 'r';
    }
    int length = n;
    if (flags & kFileBinary)
        out[n++] = 'b';
    else if (flags & kFileText)
        out[n++] = 't';
    out[n] = 0;
    return length;
}
