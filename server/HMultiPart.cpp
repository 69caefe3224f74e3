#include "server/HMultiPart.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "core/TextUtils.h"
#include "platform/PlatformFile.h"
#include "server/HCGIArgs.h"
#include "system/SystemDirectories.h"

namespace {

constexpr int32_t kLineSize = 4096;

// The body as lines: bytes one at a time until a line feed (not kept) or
// kLineSize bytes (a piece of a longer line). Every byte counts against
// remaining; the end of the input ends the body as well.
class LineReader {
public:
    LineReader(std::FILE* input, int32_t& remaining) : m_input(input), m_remaining(remaining) {}

    // False when the body is over before a byte or line feed came.
    bool Next()
    {
        m_startsLine = !m_midLine;
        m_length = 0;
        m_newline = false;
        while (m_length < kLineSize) {
            if (m_remaining <= 0)
                break;
            int c = std::fgetc(m_input);
            if (c == EOF) {
                m_remaining = 0;
                break;
            }
            m_remaining--;
            if (c == '\n') {
                m_newline = true;
                break;
            }
            m_line[m_length++] = static_cast<char>(c);
        }
        m_midLine = !m_newline && m_length == kLineSize;
        return m_length > 0 || m_newline;
    }

    const char* Line() const { return m_line; }
    int32_t Length() const { return m_length; }
    bool HasNewline() const { return m_newline; }
    // The line or piece starts a line (is not the continuation of a piece).
    bool StartsLine() const { return m_startsLine; }

    // A line of only a line feed, or a lone carriage return.
    bool IsBlank() const
    {
        return m_startsLine && !m_midLine && (m_length == 0 || (m_length == 1 && m_line[0] == '\r'));
    }

    bool BeginsWith(const HString& delimiter, int32_t minLength) const
    {
        int32_t n = delimiter.GetLength();
        return m_startsLine && m_length >= minLength && m_length >= n &&
               CompareNoCaseN(m_line, delimiter.GetText(), static_cast<unsigned>(n)) == 0;
    }

    bool BeginsWithText(const char* prefix) const
    {
        int32_t n = static_cast<int32_t>(std::strlen(prefix));
        return m_startsLine && m_length >= n && CompareNoCaseN(m_line, prefix, static_cast<unsigned>(n)) == 0;
    }

    // After a delimiter line: 0 for the closing one ("--" follows), else 1.
    int AfterDelimiter(const HString& delimiter) const
    {
        int32_t n = delimiter.GetLength();
        return m_length >= n + 2 && m_line[n] == '-' && m_line[n + 1] == '-' ? 0 : 1;
    }

private:
    std::FILE* m_input;
    int32_t& m_remaining;
    char m_line[kLineSize];
    int32_t m_length = 0;
    bool m_newline = false;
    bool m_startsLine = true;
    bool m_midLine = false;
};

// The file name of a part as the form stores it: "\"" unescaped, the part
// after the last '/' or '\', blanks as '_'.
HString CleanFileName(const HString& raw)
{
    HString name = raw;
    name.ReplaceAll("\\\"", "\"");
    HString last;
    ExtractFileName(name.GetText(), last);
    last.ReplaceAll(" ", "_");
    return last;
}

}  // namespace

// ---- HUploadTempFile ------------------------------------------------------

HUploadTempFile::HUploadTempFile()
{
    m_buffer = new (std::nothrow) char[kBufferSize]();
    if (m_buffer == nullptr)
        throw HMemoryException();
}

HUploadTempFile::~HUploadTempFile()
{
    if (IsOpen()) {
        // Still open means the part never completed: nothing of it is kept.
        HString path = GetFilePath();
        try {
            HFile::Close();
        } catch (...) {
        }
        RemoveFile(path.GetText());
    }
    delete[] m_buffer;
}

void HUploadTempFile::WriteBuffer()
{
    if (m_buffered > 0) {
        HFile::Write(m_buffer, m_buffered);
        m_buffered = 0;
    }
}

void HUploadTempFile::Close()
{
    if (IsOpen())
        WriteBuffer();
    HTempFile::Close();
}

int32_t HUploadTempFile::Write(const void* buffer, int32_t count)
{
    CheckOpen();
    if (count <= 0)
        return 0;
    const char* bytes = static_cast<const char*>(buffer);
    if (count > kBufferSize) {
        WriteBuffer();
        return HFile::Write(bytes, count);
    }
    if (count > kBufferSize - m_buffered) {
        int32_t fill = kBufferSize - m_buffered;
        std::memcpy(m_buffer + m_buffered, bytes, static_cast<size_t>(fill));
        m_buffered = kBufferSize;
        WriteBuffer();
        std::memcpy(m_buffer, bytes + fill, static_cast<size_t>(count - fill));
        m_buffered = count - fill;
        return count;
    }
    std::memcpy(m_buffer + m_buffered, bytes, static_cast<size_t>(count));
    m_buffered += count;
    return count;
}

void HUploadTempFile::Flush()
{
    WriteBuffer();
    HTempFile::Flush();
}

// ---- HFileItem --------------------------------------------------------------

HFileItem::~HFileItem()
{
    if (!m_tempPath.IsEmpty())
        RemoveFile(m_tempPath.GetText());
}

void HFileItem::SetContentType(const char* text)
{
    m_contentType = text == nullptr ? "" : text;
    m_contentType.TrimLeft();
    m_contentType.TrimRight();
    int slash = m_contentType.Find('/');
    if (slash < 0) {
        m_mainType = m_contentType;
        m_subType = "";
    } else {
        m_mainType = m_contentType.Left(slash);
        m_subType = m_contentType.MidFrom(slash + 1);
    }
}

bool HFileItem::MoveTo(const char* destination)
{
    if (m_tempPath.IsEmpty() || !MoveFileTo(m_tempPath.GetText(), destination, false))
        return false;
    m_tempPath = "";
    return true;
}

int HFileItem::ReadFilePart(const HString& delimiter, int32_t& remaining, std::FILE* input,
                            const char* tempDirectory)
{
    if (delimiter.IsEmpty())
        throw HInvalidArgumentException();
    if (!m_tempPath.IsEmpty())
        throw HFileException(kFileErrorInvalidFile);

    LineReader reader(input, remaining);
    for (;;) {
        if (!reader.Next())
            return -1;
        if (reader.BeginsWith(delimiter, 0))
            return reader.AfterDelimiter(delimiter);
        if (reader.BeginsWithText("Content-Type:")) {
            HString type(reader.Line() + 13, reader.Length() - 13);
            SetContentType(type.GetText());
        }
        if (reader.IsBlank())
            break;
    }

    const char* directory = tempDirectory != nullptr ? tempDirectory : "";
    if (*directory != '\0')
        CreateDirectories(directory, true);
    auto file = std::make_unique<HUploadTempFile>();
    HFileException error(0);
    if (!file->Open(directory, kFileReadWrite | kFileCreate | kFileExclusive | kFileBinary, &error))
        throw error;

    for (;;) {
        // A body that ends inside the part leaves no file: the open file
        // is deleted with its object.
        if (!reader.Next())
            return -1;
        if (reader.BeginsWith(delimiter, 0)) {
            file->WriteBuffer();
            HString path = file->GetFilePath();
            // The line break before the delimiter belongs to the form.
            int32_t length = file->GetLength() - 2;
            if (length < 0)
                length = 0;
            file->SetLength(length);
            file->Close();
            m_tempPath = path;
            m_size = length;
            return reader.AfterDelimiter(delimiter);
        }
        file->Write(reader.Line(), reader.Length());
        if (reader.HasNewline())
            file->Write("\n", 1);
    }
}

// ---- HMultiPart -------------------------------------------------------------

int HMultiPart::ReadTextPart(const HString& delimiter, int32_t& remaining, std::FILE* input, HString& out,
                             int32_t maxLength)
{
    out = "";
    int32_t n = delimiter.GetLength();
    LineReader reader(input, remaining);
    for (;;) {
        if (!reader.Next())
            return -1;
        if (reader.BeginsWith(delimiter, n))
            return reader.AfterDelimiter(delimiter);
        if (reader.IsBlank())
            break;
    }
    for (;;) {
        if (!reader.Next())
            return -1;
        if (reader.BeginsWith(delimiter, n + 1)) {
            // Drop the line break before the delimiter.
            if (out.GetLength() < 2) {
                out = "";
            } else {
                out.Truncate(out.GetLength() - 2);
                if (out.GetLength() > 0 && out.GetAt(out.GetLength() - 1) == '\r')
                    out.Truncate(out.GetLength() - 1);
            }
            return reader.AfterDelimiter(delimiter);
        }
        out.Append(reader.Line(), reader.Length());
        if (reader.HasNewline())
            out.Append("\n", 1);
        // The line break before the delimiter (at most three bytes) is not
        // part of the value.
        if (maxLength >= 0 && out.GetLength() > maxLength + 3)
            return -2;
    }
}

bool HMultiPart::ExtractQuotedParameter(const char* line, const char* name, HString& out)
{
    out = "";
    if (line == nullptr || name == nullptr)
        return false;
    char pattern[512];
    int n = std::snprintf(pattern, sizeof pattern, "%s=\"", name);
    if (n < 0 || n >= static_cast<int>(sizeof pattern))
        return false;
    const char* start = std::strstr(line, pattern);
    if (start == nullptr)
        return false;
    const char* value = start + n;
    const char* quote = value;
    for (;;) {
        quote = std::strchr(quote, '"');
        if (quote == nullptr)
            return false;
        if (quote > value && quote[-1] == '\\') {
            quote++;
            continue;
        }
        break;
    }
    out.Assign(value, static_cast<int>(quote - value));
    return true;
}

bool HMultiPart::RemoveNamed(const char* name)
{
    HPosition pos = nullptr;
    if (HNamedItems<HFileItem>::Find(name, &pos) == nullptr)
        return false;
    RemoveAt(pos);
    return true;
}

void HMultiPart::Parse(int32_t length, const HString& delimiter, std::FILE* input, HCGIArgs& args)
{
    // The body can bring no more than it declares: refused before a byte is
    // read, a body over the limit leaves nothing in the upload folder.
    if (length > cgiargs::GetMaxUploadBytes())
        throw HToolsException(ToolsError::OutOfMemory, __FILE__, __LINE__);
    int32_t remaining = length;
    LineReader reader(input, remaining);
    // The preamble, up to the first delimiter.
    for (;;) {
        if (!reader.Next())
            return;
        if (reader.BeginsWith(delimiter, 0)) {
            if (reader.AfterDelimiter(delimiter) == 0)
                return;
            break;
        }
    }

    int result = 1;
    while (result == 1 && remaining > 0) {
        if (!reader.Next())
            return;
        if (!reader.BeginsWithText("Content-Disposition: form-data;"))
            continue;
        HString line(reader.Line(), reader.Length());
        HString name;
        HString fileName;
        ExtractQuotedParameter(line.GetText(), "name", name);
        ExtractQuotedParameter(line.GetText(), "filename", fileName);

        if (fileName.IsEmpty()) {
            HString value;
            const int32_t bound = cgiargs::GetValueBound(name.GetText());
            result = ReadTextPart(delimiter, remaining, input, value, bound);
            if (result == -2 || (bound >= 0 && result != -1 && value.GetLength() > bound))
                cgiargs::RefuseLongValue(args, name.GetText(), value.GetText(), static_cast<size_t>(value.GetLength()));
            if (result == -1 || cgiargs::IsServerArgument(name.GetText()))
                continue;
            cgiargs::CheckArgumentRoom(args);
            args.AddNamed(name.GetText())->value.SetFromText(value);
            continue;
        }

        // Too many files is an oversized request; a full disk is found
        // before the part is written, not after.
        if (++m_fileCount > cgiargs::GetMaxFiles())
            throw HToolsException(ToolsError::OutOfMemory, __FILE__, __LINE__);
        cgiargs::CheckArgumentRoom(args);
        if (m_checkDiskSpace && !HasEnoughDiskSpace())
            throw HServerException(ServerError::DiskFull, __FILE__, __LINE__);
        const HString& folder = GetRequestFolder();
        HFileItem* item = AddNamed(name.GetText());
        result = item->ReadFilePart(delimiter, remaining, input, folder.GetText());
        if (result == -1) {
            // The cut-off item is the one just added (the tail), not an
            // earlier complete upload of the same field name.
            RemoveAt(GetTailPosition());
            m_cutOff = 1;
            return;
        }
        HString cleaned = CleanFileName(fileName);
        item->value.SetString(cleaned);
        if (!cgiargs::IsServerArgument(name.GetText()))
            args.AddNamed(name.GetText())->value.SetString(cleaned);
    }
}

HMultiPart::~HMultiPart() { EndRequest(); }

void HMultiPart::SetTempDirectory(const char* path)
{
    m_tempDirectory = path != nullptr ? path : "";
    m_requestFolder = "";
}

const HString& HMultiPart::GetRequestFolder()
{
    if (!m_requestFolder.IsEmpty() || m_tempDirectory.IsEmpty())
        return m_requestFolder.IsEmpty() ? m_tempDirectory : m_requestFolder;
    RemoveAbandonedUploadFolders(m_tempDirectory.GetText());
    HString folder(m_tempDirectory);
    if (!IsPathSeparator(folder.GetAt(folder.GetLength() - 1)))
        folder += "/";
    HString name;
    name.Format("%s%lld", kUploadFolderPrefix, static_cast<long long>(platform::CurrentProcessId()));
    folder += name;
    // A folder of this name can only be left over from a dead process that
    // had the same id: nothing in it belongs to this request.
    if (IsDirectory(folder.GetText()))
        DeleteDirectory(folder.GetText(), true);
    if (!CreateDirectories(folder.GetText(), true))
        throw HFileException(kFileErrorAccessDenied);
    m_requestFolder = folder;
    return m_requestFolder;
}

void HMultiPart::EndRequest()
{
    RemoveAll();
    if (!m_requestFolder.IsEmpty())
        DeleteDirectory(m_requestFolder.GetText(), true);
    m_requestFolder = "";
    m_fileCount = 0;
    m_cutOff = 0;
}

HMultiPart& GetMultiPart()
{
    static HMultiPart multiPart;
    return multiPart;
}
