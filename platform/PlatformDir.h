// Directories and names: status, create, remove, rename, copy, the current
// directory, the environment, and descriptor-based helpers for tree walks.
//
// Tree walks work on directory descriptors (openat, fstatat, unlinkat with
// O_NOFOLLOW / AT_SYMLINK_NOFOLLOW): a symbolic link inside a tree is an
// entry of its own and is never followed, and the process's current
// directory is never changed to do them.
//
// Paths are UTF-8; '\\' becomes '/' before the kernel sees a path. Failing
// calls return -1 (or false) and set the last system error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Kind of a directory entry or status.
enum EntryKind : int {
    kEntryOther = 0,
    kEntryFile = 1,
    kEntryDirectory = 2,
    kEntrySymlink = 3,
};

struct FileStatus {
    uint32_t mode = 0;   // permission and type bits as the kernel gives them
    int kind = kEntryOther;  // of the file itself (links are followed)
    int64_t size = 0;
    int64_t accessTime = 0;  // seconds since 1970
    int64_t modifyTime = 0;
    int64_t changeTime = 0;
    // Which file it is and the nanoseconds of its modification time, for
    // telling one version of a file written in place from the next.
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t modifyNanoseconds = 0;
};

// Status of a path, following links. 0 or -1.
int GetStatus(const char* path, FileStatus& status);
// The same for the path itself: a link is not followed (its kind is then
// kEntrySymlink). 0 or -1.
int GetLinkStatus(const char* path, FileStatus& status);
// The same for an open descriptor. 0 or -1.
int GetDescriptorStatus(int fd, FileStatus& status);
// OpenReplacedFileForRead (PlatformFile.h) that also gives the status of the
// file it opened.
int OpenReplacedFileForRead(const char* path, FileStatus& status);

int MakeDirectory(const char* path);       // mode 0770
int RemoveDirectory(const char* path);
// Removes a file; refused with a sharing violation while the file layer
// holds it open anywhere (as the original platform refuses to delete an
// open file). 0 or -1.
int RemoveFile(const char* path);
// Renames; never replaces an existing destination. Across file systems a
// file is copied beside the target, synced, linked in and the source
// removed. Refused with a sharing violation while the source is open.
int RenameNoReplace(const char* from, const char* to);
// RenameNoReplace for a file that records no share mode (opened private
// under a lock that keeps every other process away): nothing can hold it
// open in a way that refuses the move, so that is not asked.
int RenamePrivateNoReplace(const char* from, const char* to);
// The fault setting "dir.cross-device-renames=1" makes every rename of a
// file take the cross-file-system way (copy, sync, link in, remove the
// source), so tests reach it without mounting a second file system.
// Renames, replacing an existing destination file atomically. Across file
// systems as RenameNoReplace, with a replacing rename at the end.
int RenameReplace(const char* from, const char* to);
// Copies a file's content and modification time. The copy is written under
// a temporary name beside the target, synced, then renamed in (replacing,
// or failing when the target exists and failIfExists is set), so the target
// never holds a partial copy. 0 or -1.
int CopyFile(const char* from, const char* to, bool failIfExists);
// Asked with the bytes copied so far and the source's size at the start of
// a copy and after every chunk; false cancels the copy.
using CopyProgressRoutine = bool (*)(uint64_t copied, uint64_t total, void* context);
// CopyFile that reports its progress; a cancelled copy leaves no target and
// fails with ECANCELED.
int CopyFileWithProgress(const char* from, const char* to, bool failIfExists, CopyProgressRoutine routine,
                         void* context);

int ChangeDirectory(const char* path);
// The current directory; false with the last system error on failure.
bool GetCurrentDirectory(std::string& out);
// false when the variable is not set.
bool GetEnvironment(const char* name, std::string& out);
// Sets a variable, or removes it when value is null or empty. 0 or -1.
int SetEnvironment(const char* name, const char* value);

// ---- descriptor-based tree helpers ---------------------------------------

struct DirEntry {
    std::string name;
    int kind = kEntryOther;  // of the entry itself: a link is kEntrySymlink
    int64_t size = 0;        // of a file; 0 for the others
};

// Opens a directory given by path (links in the path are followed: the
// caller named it). -1 on failure.
int OpenDirectory(const char* path);
// Opens the subdirectory name of dirFd without following a link. -1 on
// failure (ELOOP/ENOTDIR for a link).
int OpenDirectoryAt(int dirFd, const char* name);
int CloseDirectory(int dirFd);
// Every entry but "." and "..", sorted by name (ASCII case folded first,
// then bytes) so that walks are repeatable. 0 or -1.
int ReadDirectory(int dirFd, std::vector<DirEntry>& out);
// Removes a file or link (refused while open elsewhere, as RemoveFile) or,
// with directory set, an empty directory. 0 or -1.
int RemoveEntryAt(int dirFd, const char* name, bool directory);
// Creates a subdirectory (mode 0770). 0 or -1.
int MakeDirectoryAt(int dirFd, const char* name);
// Copies the entry name of fromDir to name of toDir as CopyFile does; a
// symbolic link is copied as a link with the same target text, never
// followed. 0 or -1.
int CopyEntryAt(int fromDir, const char* fromName, int toDir, const char* toName, bool failIfExists);

// File-name pattern match without regard to ASCII case ('*' and '?').
bool MatchFileName(const char* pattern, const char* name);

}  // namespace platform
