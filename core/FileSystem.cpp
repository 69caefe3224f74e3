/*
 * Puts the platform layer's file, directory, environment and time calls behind functions that take
 * plain C paths, and adds path arithmetic that treats both slashes as separators. That arithmetic
 * works on text alone, apart from asking for the current directory when a path is relative. Tree
 * operations open the top directory by path and then recurse through descriptors, reaching deeper
 * entries by name relative to an open directory. Failure usually comes back as false, -1 or null;
 * GetFullPath, and through it the normalizing functions, can also throw. The program clock near
 * the end keeps its state in three variables that the setters write and GetCurrentTimeStamp reads.
 */
#include "core/FileSystem.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/HException.h"
#include "core/HItems.h"
#include "core/HString.h"
#include "core/TextUtils.h"
#include "core/ToolFunctions.h"
#include "platform/PlatformClock.h"
#include "platform/PlatformDir.h"
#include "platform/PlatformError.h"
#include "platform/PlatformFile.h"
#include "platform/PlatformProcess.h"

#include <errno.h>

namespace {

// A path with every '\\' turned into '/'.
std::string Slashed(const char* path) { return platform::KernelPath(path); }

// Closes a directory descriptor when it goes out of scope.
struct DirFd {
    int fd;
    explicit DirFd(int f) : fd(f) {}
    ~DirFd() {
        // A negative value is a failed open with nothing to close, so callers can wrap the result
        // first and test fd afterwards.
        if (fd >= 0) platform::CloseDirectory(fd);
    }
    // Not copyable, since two owners would close the same descriptor twice.
    DirFd(const DirFd&) = delete;
    DirFd& operator=(const DirFd&) = delete;
};

bool CurrentDirectory(std::string& out) {
    if (!platform::GetCurrentDirectory(out)) return false;
    return true;
}

}  // namespace

void InitFileModes() { platform::InitFileCreationMask(); }

// ---- tests and one-call wrappers -------------------------------------------

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// The first character alone decides, so a path that begins with a drive letter counts as relative.
bool IsAbsolutePath(const char* path) { return path && IsPathSeparator(path[0]); }

bool IsDirectory(const char* path) {
    platform::FileStatus status;
    if (!path || !*path || platform::GetStatus(path, status) != 0) return false;
    return status.kind == platform::kEntryDirectory;
}

// True for whatever exists and is not a directory, not just for regular files.
bool IsFile(const char* path) {
    platform::FileStatus status;
    if (!path || !*path || platform::GetStatus(path, status) != 0) return false;
    return status.kind != platform::kEntryDirectory;
}

int GetFileStatus(const char* path, HFileStatus& status) {
    platform::FileStatus raw;
    if (!path || !*path) {
        // The platform is not reached for an empty path, so the error code is set here for callers
        // that read it after -1.
        PlatformSetLastError(ENOENT);
        return -1;
    }
    if (platform::GetStatus(path, raw) != 0) return -1;
    if (raw.size > 0x7FFFFFFF) {
        // The record's size is 32-bit: a larger file has no status here.
        PlatformSetLastError(EOVERFLOW);
        return -1;
    }
    // The record is filled only after both checks, so a failed call leaves the caller's values as
    // they were.
    status.mode = raw.mode;
    status.size = int32_t(raw.size);
    status.accessTime = int32_t(raw.accessTime);
    status.modifyTime = int32_t(raw.modifyTime);
    status.changeTime = int32_t(raw.changeTime);
    status.isDirectory = raw.kind == platform::kEntryDirectory;
    return 0;
}

// Returns -1 for a missing path and also for a file above 0x7FFFFFFF bytes, because GetFileStatus
// refuses both.
int32_t GetFileSizeByName(const char* path) {
    HFileStatus status;
    if (GetFileStatus(path, status) != 0) return -1;
    return status.size;
}

int MakeDirectory(const char* path) {
    if (!path || !*path) return -1;
    return platform::MakeDirectory(path);
}

int RemoveFile(const char* path) {
    if (!path || !*path) return -1;
    return platform::RemoveFile(path) == 0 ? 0 : -1;
}

bool TryRemoveFile(const char* path) { return RemoveFile(path) == 0; }

// Waits between attempts but not before the first or after the last: 3 tries mean at most 2 waits.
// With tries at zero or below nothing is attempted and the result is false.
bool RemoveFileWithRetry(const char* path, int tries, int milliseconds) {
    for (int i = 0; i < tries; ++i) {
        if (i > 0) WaitWithMessagePump(milliseconds);
        if (TryRemoveFile(path)) return true;
    }
    return false;
}

int RenameFile(const char* oldPath, const char* newPath) {
    if (!oldPath || !*oldPath || !newPath || !*newPath) return -1;
    return platform::RenameNoReplace(oldPath, newPath);
}

int RenamePrivateFile(const char* oldPath, const char* newPath) {
    if (!oldPath || !*oldPath || !newPath || !*newPath) return -1;
    return platform::RenamePrivateNoReplace(oldPath, newPath);
}

int SyncFolderFileSystem(const char* folderPath) {
    if (!folderPath || !*folderPath) return -1;
    return platform::SyncFileSystemOf(folderPath);
}

// Builds a name in the same folder as path, so a later rename onto path stays within one
// directory. The process id separates processes and the counter separates calls: in process 42 a
// first call with "/a/b.txt" gives "/a/.b.txt.42.1.tmp".
void MakeSiblingTempPath(const char* path, HString& out) {
    static unsigned s_counter = 0;
    const std::string text = Slashed(path != nullptr ? path : "");
    const size_t slash = text.rfind('/');
    // "b.txt" has no folder and gets ".", while "/b.txt" gets an empty folder, which the format's
    // own '/' turns back into the root.
    const std::string folder = slash == std::string::npos ? std::string(".") : text.substr(0, slash);
    const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    out.Format("%s/.%s.%d.%u.tmp", folder.empty() ? "" : folder.c_str(), name.c_str(), platform::GetProcessId(),
               ++s_counter);
}

bool MoveFileTo(const char* source, const char* destination, bool keepExisting) {
    if (!source || !*source || !destination || !*destination) return false;
    // A replacing rename is atomic: the destination is never removed before
    // a move that may still fail.
    if (keepExisting) return platform::RenameNoReplace(source, destination) == 0;
    return platform::RenameReplace(source, destination) == 0;
}

// With keepExisting set, a destination that stays in place uses up all the tries, since every
// attempt fails for the same reason.
bool MoveFileWithRetry(const char* source, const char* destination, bool keepExisting, int tries,
                       int milliseconds) {
    for (int i = 0; i < tries; ++i) {
        if (i > 0) WaitWithMessagePump(milliseconds);
        if (MoveFileTo(source, destination, keepExisting)) return true;
    }
    return false;
}

bool CopyFileTo(const char* source, const char* destination, bool failIfExists) {
    if (!source || !*source || !destination || !*destination) return false;
    return platform::CopyFile(source, destination, failIfExists) == 0;
}

int ChangeDirectory(const char* path) {
    if (!path || !*path) return -1;
    return platform::ChangeDirectory(path);
}

// The size must include the terminating zero: "/home" needs 6 bytes. A path that does not fit
// gives null and leaves the buffer untouched instead of cutting the path short.
char* GetCurrentDirUTF8(char* buffer, int size) {
    std::string dir;
    if (!buffer || size <= 0 || !CurrentDirectory(dir)) return nullptr;
    if (dir.size() + 1 > size_t(size)) return nullptr;
    std::memcpy(buffer, dir.c_str(), dir.size() + 1);
    return buffer;
}

// Without out, the value lands in one shared string, so the returned text is valid only until the
// next such call. With out, it belongs to the caller's string.
const char* GetEnvUTF8(const char* name, HString* out) {
    static HString shared;
    std::string value;
    if (!platform::GetEnvironment(name, value)) return nullptr;
    HString& target = out ? *out : shared;
    target.Assign(value.c_str(), int(value.size()));
    return target.GetText();
}

// Splits at the first '=', so "A=b=c" sets A to "b=c". Text without '=' or with nothing before it
// is refused.
int PutEnvironment(const char* text) {
    const char* equals = text ? std::strchr(text, '=') : nullptr;
    if (!equals || equals == text) return -1;
    std::string name(text, size_t(equals - text));
    return platform::SetEnvironment(name.c_str(), equals + 1) == 0 ? 0 : -1;
}

// There is no such directory here: the result is false for any input, and a usable buffer is left
// as an empty string.
bool GetWindowsDirectoryUTF8(char* buffer, int size) {
    if (buffer && size > 0) buffer[0] = 0;
    return false;
}

bool GetWindowsDirectoryPath(HString& out) {
    char buffer[260];
    if (!GetWindowsDirectoryUTF8(buffer, sizeof buffer)) return false;
    out = buffer;
    return true;
}

// ---- path arithmetic --------------------------------------------------------

bool ExtractFileName(const char* path, HString& out) {
    if (!path || !*path) return false;
    const char* separator = ReverseFindPathSeparator(path);
    // A path that ends in a separator gives an empty name and still returns true.
    out = separator ? separator + 1 : path;
    return true;
}

bool ExtractFileTitle(const char* path, HString& out) {
    if (!ExtractFileName(path, out)) return false;
    // Searching the extracted name keeps dots in folder names out of play. Only the last extension
    // goes: "a.tar.gz" becomes "a.tar", and ".profile" becomes empty.
    int dot = out.ReverseFind('.');
    if (dot >= 0) out.Truncate(dot);
    return true;
}

bool GetDirectoryName(const HString& path, HString& out) { return GetDirectoryPart(path.GetText(), out); }

// Makes a path absolute by putting the current directory in front, without resolving "." or "..":
// in "/home", "x\..\y" becomes "/home/x/../y". An empty path returns false, but an unreadable
// current directory throws, so callers must expect both.
bool GetFullPath(const char* path, HString& out) {
    if (!path || !*path) return false;
    std::string full;
    if (IsAbsolutePath(path)) {
        full = path;
    } else {
        if (!CurrentDirectory(full)) throw HFileException(GetFileErrorCause());
        if (full.empty()) throw HInvalidArgumentException();
        // The root already ends in a separator, and adding another would give "//name".
        if (!IsPathSeparator(full.back())) full += '/';
        full += path;
    }
    for (char& c : full)
        if (c == '\\') c = '/';
    out.Assign(full.c_str(), int(full.size()));
    return true;
}

// Gives the folder part of path as an absolute directory that ends in '/'. In "/home/u", "sub/f"
// gives "/home/u/sub/" and plain "f" gives "/home/u/". Unlike GetFullPath, it reports an
// unreadable current directory by releasing out and returning false.
bool GetAbsoluteDirectory(const char* path, HString& out) {
    std::string result;
    if (!path) path = "";
    if (!IsAbsolutePath(path)) {
        if (!CurrentDirectory(result)) {
            out.Release();
            return false;
        }
        if (result.empty() || !IsPathSeparator(result.back())) result += '/';
    }
    const char* separator = ReverseFindPathSeparator(path);
    if (separator) {
        // The separator is copied too, which keeps the trailing '/' in the result. A bare "./"
        // adds nothing to the current directory and is dropped.
        std::string part(path, size_t(separator - path) + 1);
        if (part != "./" && part != ".\\") result += part;
    }
    for (char& c : result)
        if (c == '\\') c = '/';
    out.Assign(result.c_str(), int(result.size()));
    return true;
}

namespace {

// Cuts at either slash and skips empty pieces, so "/a//b/" yields "a" and "b".
void SplitComponents(const char* text, std::vector<std::string>& out) {
    const char* start = text;
    for (const char* p = text;; ++p) {
        // The terminating zero is handled like a separator so that the last component is stored
        // before the loop ends.
        if (*p == 0 || IsPathSeparator(*p)) {
            if (p > start) out.emplace_back(start, size_t(p - start));
            if (*p == 0) break;
            start = p + 1;
        }
    }
}

// Resolves "." and ".." by text alone, without looking at links on disk: "/a/./b/../c" leaves "a"
// and "c". The caller must pass an empty vector, because ".." pops whatever it holds, and must
// ignore its content on failure.
bool NormalizedComponents(const char* path, std::vector<std::string>& out) {
    HString full;
    if (!GetFullPath(path, full)) return false;
    std::vector<std::string> parts;
    SplitComponents(full.GetText(), parts);
    for (const std::string& part : parts) {
        if (part == ".") continue;
        if (part == "..") {
            // Climbing above the root is an error here and is not clamped to the root, so "/.." is
            // refused.
            if (out.empty()) return false;
            out.pop_back();
            continue;
        }
        out.push_back(part);
    }
    return true;
}

}  // namespace

// Splits the text as given, keeping "." and ".." as components. A path made only of separators
// succeeds and adds nothing.
bool SplitPath(const char* text, StringList& out) {
    if (!text || !*text) return false;
    std::vector<std::string> parts;
    SplitComponents(text, parts);
    for (const std::string& part : parts) out.AddText(part.c_str(), int32_t(part.size()));
    return true;
}

bool SplitNormalizedPath(const char* path, StringList& out) {
    std::vector<std::string> parts;
    if (!NormalizedComponents(path, parts)) return false;
    for (const std::string& part : parts) out.AddText(part.c_str(), int32_t(part.size()));
    return true;
}

bool NormalizePath(const char* path, HString& out) {
    std::vector<std::string> parts;
    if (!NormalizedComponents(path, parts)) return false;
    // Starting from "/" makes a path with no components left come out as the root. Other results
    // carry no trailing separator.
    std::string result = "/";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result += '/';
        result += parts[i];
    }
    out.Assign(result.c_str(), int(result.size()));
    return true;
}

// ---- directory trees --------------------------------------------------------

namespace {

bool MakeOrFindDirectory(const std::string& path) {
    // The error code must be read before IsDirectory runs, as that makes a platform call of its
    // own. The directory test then rejects a plain file that holds the name.
    if (platform::MakeDirectory(path.c_str()) == 0) return true;
    // Another process may have made it meanwhile.
    return PlatformGetLastError() == EEXIST && IsDirectory(path.c_str());
}

// Removes every entry below the open directory: files and links first, then
// each subdirectory with its content. Stops at the first failure.
bool RemoveContentsAt(int dirFd) {
    // The full listing is taken before anything is removed, so the removals do not disturb the
    // reading.
    std::vector<platform::DirEntry> entries;
    if (platform::ReadDirectory(dirFd, entries) != 0) return false;
    for (const auto& entry : entries) {
        if (entry.kind == platform::kEntryDirectory) continue;
        if (platform::RemoveEntryAt(dirFd, entry.name.c_str(), false) != 0) return false;
    }
    for (const auto& entry : entries) {
        if (entry.kind != platform::kEntryDirectory) continue;
        // One descriptor stays open per level while recursing, so depth is bounded by the
        // process's descriptor limit.
        DirFd sub(platform::OpenDirectoryAt(dirFd, entry.name.c_str()));
        if (sub.fd < 0 || !RemoveContentsAt(sub.fd)) return false;
        // The subdirectory must be empty by now; the last argument asks for a directory removal,
        // where the first loop asked for a file removal.
        if (platform::RemoveEntryAt(dirFd, entry.name.c_str(), true) != 0) return false;
    }
    return true;
}

// Adds up the sizes of entries of kind kEntryFile at all depths; other kinds count as nothing. Any
// directory that cannot be read makes the whole result -1, so a partial total is not returned.
int64_t SizeAt(int dirFd) {
    std::vector<platform::DirEntry> entries;
    if (platform::ReadDirectory(dirFd, entries) != 0) return -1;
    int64_t total = 0;
    for (const auto& entry : entries)
        if (entry.kind == platform::kEntryFile) total += entry.size;
    for (const auto& entry : entries) {
        if (entry.kind != platform::kEntryDirectory) continue;
        DirFd sub(platform::OpenDirectoryAt(dirFd, entry.name.c_str()));
        if (sub.fd < 0) return -1;
        int64_t size = SizeAt(sub.fd);
        if (size < 0) return -1;
        total += size;
    }
    return total;
}

// Copies the entries of one open directory into another; every
// subdirectory is copied, whatever its name.
bool CopyTreeAt(int fromFd, int toFd) {
    std::vector<platform::DirEntry> entries;
    if (platform::ReadDirectory(fromFd, entries) != 0) return false;
    // These pointers refer into entries, which must therefore not change until the second loop has
    // finished.
    std::vector<const platform::DirEntry*> directories;
    for (const auto& entry : entries) {
        if (entry.kind == platform::kEntryDirectory) {
            directories.push_back(&entry);
            continue;
        }
        if (platform::CopyEntryAt(fromFd, entry.name.c_str(), toFd, entry.name.c_str(), true) != 0)
            return false;
    }
    for (const auto* entry : directories) {
        const char* name = entry->name.c_str();
        DirFd to(platform::OpenDirectoryAt(toFd, name));
        if (to.fd < 0) {
            // Only a missing target directory is created. Another error, such as a plain file
            // holding the name, ends the copy. An existing directory is merged into.
            if (PlatformGetLastError() != ENOENT || platform::MakeDirectoryAt(toFd, name) != 0) return false;
            // Assigning into the holder hands the new descriptor to its destructor; the old value
            // was negative, so nothing is lost.
            to.fd = platform::OpenDirectoryAt(toFd, name);
            if (to.fd < 0) return false;
        }
        DirFd from(platform::OpenDirectoryAt(fromFd, name));
        if (from.fd < 0 || !CopyTreeAt(from.fd, to.fd)) return false;
    }
    return true;
}

// A subdirectory waiting to be entered: name opens it relative to its parent, path is the prefix
// for what is reported from it.
struct Noted {
    std::string name;
    std::string path;
};

// Reports all matching entries of one directory, then enters the noted subdirectories. A
// subdirectory is noted only if its name matches the pattern and flags include kWalkDirectory, so
// both also decide where recursion goes. False means either a failed read or a callback that
// returned 0.
bool WalkAt(int dirFd, const std::string& prefix, const char* pattern, int flags, bool recursive,
            const WalkCallback& callback) {
    std::vector<platform::DirEntry> entries;
    if (platform::ReadDirectory(dirFd, entries) != 0) return false;
    std::vector<Noted> noted;
    for (const auto& entry : entries) {
        if (!platform::MatchFileName(pattern, entry.name.c_str())) continue;
        // A link is reported as a file and never entered.
        int kind = entry.kind == platform::kEntryDirectory ? kWalkDirectory : kWalkFile;
        if (!(flags & kind)) continue;
        std::string path = prefix + entry.name;
        if (kind == kWalkDirectory) noted.push_back({entry.name, path});
        // A zero from the callback ends the whole walk, since false passes up through every level.
        if (callback.Call(path.c_str(), kind) == 0) return false;
    }
    if (!recursive) return true;
    for (const auto& sub : noted) {
        DirFd fd(platform::OpenDirectoryAt(dirFd, sub.name.c_str()));
        // The pattern applies to the top level only; deeper levels are walked with "*".
        if (fd.fd < 0 || !WalkAt(fd.fd, sub.path + "/", "*", flags, recursive, callback)) return false;
    }
    return true;
}

}  // namespace

bool CreateDirectories(const char* path, bool withParents) {
    if (!path || !*path) return false;
    if (IsDirectory(path)) return true;
    // Another process may make it at the same moment: there it is then.
    if (!withParents) return MakeDirectory(path) == 0 || IsDirectory(path);

    std::string full = Slashed(path);
    size_t end = full.size();
    while (end > 1 && full[end - 1] == '/') --end;  // a trailing separator names the same directory
    // Prefixes before each separator, deepest first, until one exists. The
    // root (an empty prefix) is never tried; a run of separators counts once.
    std::vector<std::string> missing;
    // Walks backwards and stops at the first existing prefix. For "/a/b/c/d" with "/a" present, it
    // collects "/a/b/c" and "/a/b", then breaks at "/a".
    for (size_t i = end; i-- > 1;) {
        if (full[i] != '/' || full[i - 1] == '/') continue;
        std::string prefix = full.substr(0, i);
        if (IsDirectory(prefix.c_str())) break;
        missing.push_back(prefix);
    }
    // The shallowest directory handled by the loop below. Deleting it with its content on failure
    // takes down the deeper ones too, so one path is enough for the rollback.
    std::string first;
    // The list runs deepest first, so it is read in reverse to have each parent in place before
    // its child.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!MakeOrFindDirectory(*it)) {
            if (!first.empty()) DeleteDirectory(first.c_str(), true);
            return false;
        }
        if (first.empty()) first = *it;
    }
    if (MakeOrFindDirectory(full.substr(0, end))) return true;
    if (!first.empty()) DeleteDirectory(first.c_str(), true);
    return false;
}

bool RemoveDirectoryContents(const char* path) {
    if (!path) return false;
    std::string dir = Slashed(path);
    // The size test keeps "/" from becoming an empty path.
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir.empty()) return false;
    DirFd fd(platform::OpenDirectory(dir.c_str()));
    if (fd.fd < 0) return false;
    return RemoveContentsAt(fd.fd);
}

// Without emptyFirst the directory itself must already be empty for the removal to succeed. If
// emptying fails midway, what was removed by then stays removed.
bool DeleteDirectory(const char* path, bool emptyFirst) {
    if (!path || !*path) return false;
    if (emptyFirst && !RemoveDirectoryContents(path)) return false;
    return platform::RemoveDirectory(path) == 0;
}

bool DeleteDirectoryRetry(const char* path, bool emptyFirst, int tries, int milliseconds) {
    for (int i = 0; i < tries; ++i) {
        if (i > 0) WaitWithMessagePump(milliseconds);
        if (DeleteDirectory(path, emptyFirst)) return true;
    }
    return false;
}

// With isObject set, userData must point to an HWalkHandler; otherwise it is passed through to the
// plain function. A record with no function returns 0, which stops the walk at its first reported
// entry.
int WalkCallback::Call(const char* path, int kind) const {
    if (isObject) return (*static_cast<HWalkHandler*>(userData))(path, kind);
    return function ? function(path, kind, userData) : 0;
}

bool WalkDirectory(const char* target, int flags, bool recursive, const WalkCallback& callback) {
    if (!(flags & (kWalkFile | kWalkDirectory))) return false;
    std::string text = target ? Slashed(target) : std::string();
    std::string dir;
    std::string pattern = "*";
    HString dirPart;
    if (!text.empty() && GetDirectoryPart(text.c_str(), dirPart)) {
        size_t dirLength = size_t(dirPart.GetLength());
        // The root keeps its separator; otherwise the rest starts after it.
        size_t restStart = (dirLength > 0 && dirPart.GetText()[dirLength - 1] == '/') ? dirLength : dirLength + 1;
        std::string rest = restStart <= text.size() ? text.substr(restStart) : std::string();
        if (rest.empty()) {
            dir = dirPart.GetText();
        } else if (rest.find('*') == std::string::npos) {
            dir = text;
        } else {
            dir = dirPart.GetText();
            pattern = rest;
        }
    } else if (text.empty() || text == ".") {
        // An empty dir means the current directory: it is opened as "." below, but its entries are
        // reported without a prefix.
        dir.clear();
    } else if (text == "..") {
        dir = "..";
    } else if (text.find('*') != std::string::npos) {
        pattern = text;
    } else {
        dir = text;
    }

    DirFd fd(platform::OpenDirectory(dir.empty() ? "." : dir.c_str()));
    if (fd.fd < 0) return false;
    // Reported paths: the directory without its trailing separator, '/', the
    // name; the root stays "/"; the current directory reports bare names.
    std::string prefix = dir;
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    if (!prefix.empty() && prefix != "/") prefix += '/';
    return WalkAt(fd.fd, prefix, pattern.c_str(), flags, recursive, callback);
}

bool WalkDirectory(const char* target, int flags, bool recursive, WalkFunction callback, void* userData) {
    WalkCallback record;
    record.function = callback;
    record.userData = userData;
    return WalkDirectory(target, flags, recursive, record);
}

bool ListDirectory(const char* target, StringList& out, int flags) {
    return WalkDirectory(
        target, flags, false,
        [](const char* path, int, void* list) {
            static_cast<StringList*>(list)->AddText(path);
            // Non-zero keeps the walk going.
            return 1;
        },
        &out);
}

int64_t GetDirectorySize(const char* path) {
    if (!path || !*path) return -1;
    DirFd fd(platform::OpenDirectory(path));
    if (fd.fd < 0) return -1;
    return SizeAt(fd.fd);
}

// The target's parent must exist, because the target is created without parents. With overwrite,
// the source is merged into an existing target, and entries found only there remain.
bool CopyDirectory(const char* source, const char* target, bool overwrite) {
    if (!IsDirectory(source)) return false;
    if (!IsDirectory(target)) {
        if (!CreateDirectories(target, false)) return false;
    } else if (!overwrite) {
        return false;
    }
    return CopyDirectoryTree(source, target);
}

bool CopyDirectoryTree(const char* source, const char* target) {
    if (!source || !*source || !target || !*target) return false;
    if (!IsDirectory(target) && MakeDirectory(target) != 0) return false;
    DirFd from(platform::OpenDirectory(source));
    if (from.fd < 0) return false;
    DirFd to(platform::OpenDirectory(target));
    // Both top directories are open before any entry is copied, so a source or target that cannot
    // be opened leaves no partial content behind.
    if (to.fd < 0) return false;
    return CopyTreeAt(from.fd, to.fd);
}

// ---- program clock and calendar --------------------------------------------

namespace {

// Zero means that no time is pinned, so zero itself cannot be pinned.
int32_t g_pinnedTimeStamp = 0;
// The real time at the moment of pinning, from which a running pinned clock measures elapsed
// seconds.
int32_t g_pinRealTime = 0;
bool g_clockFrozen = false;

int32_t RealTimeStamp() {
    uint64_t fileTime = platform::GetSystemTimeAsFileTime();
    // File time counts 100-nanosecond units, so dividing by 10000000 gives whole seconds. The
    // epoch offset is in the same units and is converted before the subtraction, which gives
    // seconds since 1970.
    return int32_t(int64_t(fileTime / 10000000ULL) - int64_t(platform::kFileTimeEpochOffset / 10000000ULL));
}

}  // namespace

void SetCurrentTimeStamp(int32_t timeStamp) {
    if (timeStamp == 0) {
        g_pinnedTimeStamp = 0;
        g_clockFrozen = false;
        return;
    }
    if (g_pinnedTimeStamp == 0) g_pinRealTime = RealTimeStamp();
    g_pinnedTimeStamp = timeStamp;
}

// The flag is set after SetCurrentTimeStamp, and a zero argument both unpins and unfreezes.
void FreezeCurrentTimeStamp(int32_t timeStamp) {
    SetCurrentTimeStamp(timeStamp);
    g_clockFrozen = timeStamp != 0;
}

int32_t GetCurrentTimeStamp() {
    int32_t now = RealTimeStamp();
    if (g_pinnedTimeStamp == 0) return now;
    if (g_clockFrozen) return g_pinnedTimeStamp;
    // The pinned clock keeps running: pinned to 1000 when the real time was 5000, it reads 1030 at
    // 5030. Frozen, it would still read 1000.
    return g_pinnedTimeStamp + (now - g_pinRealTime);
}

// Returns 0 for a month or year out of range, so callers can use it as a validity test. The years
// 1970 to 2037 are those that a signed 32-bit time stamp covers from start to end.
int GetDaysInMonth(int year, int month) {
    if (year < 1970 || year > 2037 || month < 1 || month > 12) return 0;
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Within this range the century rule matters only for 2000, which is divisible by 400 and so
    // has 29 days in February.
    if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) return 29;
    return kDays[month - 1];
}
