#include "core/HZipExtractor.h"

#include <unzip.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/FileSystem.h"
#include "core/HCharset.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "core/HString.h"
#include "platform/PlatformDir.h"

namespace {

constexpr unsigned kMaxNameBytes = 255;
constexpr int kReadPiece = 8192;

enum class EntryResult { kDone, kRefused, kFailed };

// Closes a directory descriptor when it goes out of scope.
class DirHandle {
public:
    explicit DirHandle(int fd = -1) : m_fd(fd) {}
    ~DirHandle() { Reset(-1); }
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    void Reset(int fd)
    {
        if (m_fd >= 0)
            platform::CloseDirectory(m_fd);
        m_fd = fd;
    }
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// The bytes when they are well-formed UTF-8.
bool TakeUtf8(const char* bytes, unsigned length, HString& out)
{
    out.Assign(bytes, static_cast<int>(length));
    out.RepairUTF8();
    return out.GetLength() == static_cast<int>(length) && std::memcmp(out.GetText(), bytes, length) == 0;
}

// The entry's name as UTF-8: Shift_JIS unless the entry's UTF-8 flag (bit
// 11) is set; a name that is no Shift_JIS but well-formed UTF-8 (archivers
// that omit the flag) is taken as UTF-8. False for bytes that cannot be
// read as a name.
bool DecodeEntryName(const char* bytes, unsigned length, unsigned long flags, HString& out)
{
    if (length == 0 || std::memchr(bytes, 0, length) != nullptr)
        return false;
    if ((flags & 0x0800) != 0)
        return TakeUtf8(bytes, length, out);
    if (DecodeShiftJisString(out, bytes, static_cast<int>(length)) && !out.IsEmpty())
        return true;
    return TakeUtf8(bytes, length, out);
}

// Splits a decoded entry name into the components below the target; false
// when the name would leave the target (absolute, drive letter, "..").
// Empty and "." components are dropped.
bool SplitEntryName(const HString& name, std::vector<std::string>& components, bool& isDirectory)
{
    std::string text(name.GetText(), static_cast<size_t>(name.GetLength()));
    for (char& c : text) {
        if (c == '\\')
            c = '/';
    }
    if (text.empty() || text[0] == '/')
        return false;
    if (text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    isDirectory = text.back() == '/';
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        std::string part = text.substr(start, end - start);
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            components.push_back(part);
        start = end + 1;
    }
    return !components.empty();
}

// Descends from the target through the directory components, creating the
// missing ones; a component that is a symbolic link (or a file) fails. The
// result is the innermost directory's descriptor, or -1.
int OpenDirectories(const char* target, const std::vector<std::string>& components, size_t count)
{
    int current = platform::OpenDirectory(target);
    for (size_t i = 0; i < count && current >= 0; ++i) {
        const char* name = components[i].c_str();
        int next = platform::OpenDirectoryAt(current, name);
        if (next < 0 && platform::MakeDirectoryAt(current, name) == 0)
            next = platform::OpenDirectoryAt(current, name);
        platform::CloseDirectory(current);
        current = next;
    }
    return current;
}

// Seconds of a DOS date and time taken as local time; 0 when they do not
// convert (the file then keeps the time of its writing).
int32_t DosTimeToSeconds(unsigned long dosDateTime)
{
    const unsigned date = static_cast<unsigned>(dosDateTime >> 16) & 0xFFFF;
    const unsigned time = static_cast<unsigned>(dosDateTime) & 0xFFFF;
    struct tm fields {};
    fields.tm_year = static_cast<int>((date >> 9) + 1980) - 1900;
    fields.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
    fields.tm_mday = static_cast<int>(date & 0x1F);
    fields.tm_hour = static_cast<int>(time >> 11);
    fields.tm_min = static_cast<int>((time >> 5) & 0x3F);
    fields.tm_sec = static_cast<int>(time & 0x1F) * 2;
    fields.tm_isdst = -1;
    if (fields.tm_mon < 0 || fields.tm_mday == 0)
        return 0;
    const time_t seconds = std::mktime(&fields);
    if (seconds <= 0 || seconds > INT32_MAX)
        return 0;
    return static_cast<int32_t>(seconds);
}

// Copies the current entry's data into the file; false on a read, write or
// CRC error.
bool CopyEntryData(unzFile archive, HFile& file, int32_t seconds)
{
    if (unzOpenCurrentFilePassword(archive, nullptr) != UNZ_OK)
        return false;
    std::vector<char> piece(kReadPiece);
    bool ok = true;
    try {
        for (;;) {
            const int got = unzReadCurrentFile(archive, piece.data(), kReadPiece);
            if (got < 0) {
                ok = false;
                break;
            }
            if (got == 0)
                break;
            if (file.Write(piece.data(), got) != got) {
                ok = false;
                break;
            }
        }
    } catch (const HException&) {
        ok = false;
    }
    // After a complete read the close checks the CRC.
    if (unzCloseCurrentFile(archive) != UNZ_OK)
        ok = false;
    if (ok && seconds > 0)
        file.SetFileTime(seconds);
    return ok;
}

EntryResult ExtractCurrentEntry(unzFile archive, const char* target)
{
    unz_file_info64 info{};
    char nameBytes[kMaxNameBytes + 1] = {};
    if (unzGetCurrentFileInfo64(archive, &info, nameBytes, sizeof nameBytes, nullptr, 0, nullptr, 0) !=
        UNZ_OK)
        return EntryResult::kFailed;
    if (info.size_filename > kMaxNameBytes)
        return EntryResult::kRefused;
    // Made on a Unix host with the link type in the upper attribute half.
    if ((info.version >> 8) == 3 && ((info.external_fa >> 16) & 0xF000) == 0xA000)
        return EntryResult::kRefused;

    HString name;
    std::vector<std::string> components;
    bool isDirectory = false;
    if (!DecodeEntryName(nameBytes, static_cast<unsigned>(info.size_filename), info.flag, name) ||
        !SplitEntryName(name, components, isDirectory))
        return EntryResult::kRefused;

    if (isDirectory) {
        DirHandle dir(OpenDirectories(target, components, components.size()));
        return dir.Get() >= 0 ? EntryResult::kDone : EntryResult::kFailed;
    }

    DirHandle parent(OpenDirectories(target, components, components.size() - 1));
    if (parent.Get() < 0)
        return EntryResult::kFailed;
    const char* leaf = components.back().c_str();
    // An existing file is replaced: the old entry (a file, or a link, which
    // is removed and never followed) goes first and the new file is created
    // exclusively, so nothing is ever written through a link.
    platform::RemoveEntryAt(parent.Get(), leaf, false);

    HString path(target);
    for (const std::string& part : components) {
        path += "/";
        path += part.c_str();
    }
    HFile file;
    if (!file.Open(path.GetText(), kFileWrite | kFileCreate | kFileExclusive | kFileBinary))
        return EntryResult::kFailed;
    const bool ok = CopyEntryData(archive, file, DosTimeToSeconds(info.dosDate));
    try {
        file.Close();
    } catch (const HException&) {
        return EntryResult::kFailed;
    }
    if (!ok) {
        // A partial file would pass for the entry's content.
        platform::RemoveEntryAt(parent.Get(), leaf, false);
        return EntryResult::kFailed;
    }
    return EntryResult::kDone;
}

}  // namespace

bool ExtractZipToDirectory(const char* zipPath, const char* targetDirectory)
{
    if (zipPath == nullptr || *zipPath == 0 || targetDirectory == nullptr || *targetDirectory == 0)
        return false;
    if (!IsDirectory(targetDirectory) && !CreateDirectories(targetDirectory, true))
        return false;

    std::string archivePath(zipPath);
    for (char& c : archivePath) {
        if (c == '\\')
            c = '/';
    }
    std::string target(targetDirectory);
    for (char& c : target) {
        if (c == '\\')
            c = '/';
    }

    unzFile archive = unzOpen64(archivePath.c_str());
    if (archive == nullptr)
        return false;
    bool allDone = true;
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(archive, &global) != UNZ_OK) {
        allDone = false;
    } else if (global.number_entry > 0) {
        int step = unzGoToFirstFile(archive);
        for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
            if (step != UNZ_OK) {
                allDone = false;
                break;
            }
            const EntryResult result = ExtractCurrentEntry(archive, target.c_str());
            if (result == EntryResult::kFailed) {
                allDone = false;
                break;
            }
            if (result == EntryResult::kRefused)
                allDone = false;
            if (i + 1 < global.number_entry)
                step = unzGoToNextFile(archive);
        }
    }
    unzClose(archive);
    return allDone;
}
