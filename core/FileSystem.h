// Paths, one-call file-system wrappers, directory trees and the program
// clock.
//
// Paths are UTF-8 and may use '/' or '\\' as separators; every '\\' becomes
// '/' before the kernel sees a path, and the functions here never produce a
// '\\'. A path is absolute when it starts with a separator. Results are
// reported by return values, never by exceptions, except where stated.
//
// The tree operations (remove, copy, walk, size) work on directory
// descriptors: they never change the process's current directory and never
// follow a symbolic link inside the tree (a link is an entry of its own: it
// is removed, copied as a link, or reported as a file, but never entered).
#pragma once

#include <cstdint>

class HString;
class StringList;

// Sets the process's file-creation mask (007): files 0660 or 0440,
// directories 0770. The program's entry calls it once at start-up.
void InitFileModes();

// ---- tests and one-call wrappers -------------------------------------------

// '/' or '\\'.
bool IsPathSeparator(char c);
// Starts with a separator; false for null.
bool IsAbsolutePath(const char* path);
// The path exists and is a directory (links followed).
bool IsDirectory(const char* path);
// The path exists and is not a directory.
bool IsFile(const char* path);

// The 32-bit status record.
struct HFileStatus {
    uint32_t mode = 0;  // type and permission bits
    int32_t size = 0;
    int32_t accessTime = 0;  // seconds since 1970
    int32_t modifyTime = 0;
    int32_t changeTime = 0;
    bool isDirectory = false;
};

// 0 on success; fails (EOVERFLOW) for a file of 2 GiB or more.
int GetFileStatus(const char* path, HFileStatus& status);
// The size, -1 when the status cannot be read.
int32_t GetFileSizeByName(const char* path);
// Creates one directory (0770); 0 on success.
int MakeDirectory(const char* path);
// Removes a file; 0 or -1. A file held open through HFile (in any process)
// is not removed (sharing violation).
int RemoveFile(const char* path);
bool TryRemoveFile(const char* path);
// TryRemoveFile up to tries times, waiting milliseconds between tries.
bool RemoveFileWithRetry(const char* path, int tries, int milliseconds);
// Renames or moves (also across file systems, for files); never replaces an
// existing destination. 0 on success.
int RenameFile(const char* oldPath, const char* newPath);
// RenameFile for a file opened only with kFilePrivate by the caller's run,
// which holds the lock that keeps other processes away from it.
int RenamePrivateFile(const char* oldPath, const char* newPath);
// Makes durable all that was written to the file system holding the folder
// folderPath, as one sync of each file written there would. 0 on success.
int SyncFolderFileSystem(const char* folderPath);
// A name beside path for a file made whole before it takes path's name
// (with MoveFileTo): in the same folder, so that the move is one step;
// hidden and ending in ".tmp", so that nothing that looks for files like
// path takes it for one; unique to this process and call.
void MakeSiblingTempPath(const char* path, HString& out);
// Moves source to destination. Unless keepExisting an existing destination
// file is replaced atomically (it stays as it was when the move fails); with
// keepExisting the move fails when the destination exists.
bool MoveFileTo(const char* source, const char* destination, bool keepExisting);
bool MoveFileWithRetry(const char* source, const char* destination, bool keepExisting, int tries,
                       int milliseconds);
// Copies a file (content and modification time); with failIfExists an
// existing destination makes it fail. The destination never holds a
// partial copy.
bool CopyFileTo(const char* source, const char* destination, bool failIfExists);
// Sets the process's current directory; 0 on success.
int ChangeDirectory(const char* path);
// The current directory into buffer; null when it cannot be read or does
// not fit.
char* GetCurrentDirUTF8(char* buffer, int size);
// The variable's value; null when not set, "" when empty. Without out the
// value is kept in one process-wide string that the next call overwrites.
const char* GetEnvUTF8(const char* name, HString* out = nullptr);
// "NAME=value" sets, "NAME=" removes; 0 on success.
int PutEnvironment(const char* text);
// There is no Windows directory on this host: false.
bool GetWindowsDirectoryUTF8(char* buffer, int size);
bool GetWindowsDirectoryPath(HString& out);

// ---- path arithmetic --------------------------------------------------------

// The part after the last separator (the whole path without one); false for
// a null or empty path.
bool ExtractFileName(const char* path, HString& out);
// ExtractFileName cut at its last '.'.
bool ExtractFileTitle(const char* path, HString& out);
// The directory part (GetDirectoryPart).
bool GetDirectoryName(const HString& path, HString& out);
// The path made absolute for an open: kept when absolute, else the current
// directory, '/' and the path; nothing resolved, '\\' turned into '/'.
// False for an empty path; throws HFileException when the current directory
// cannot be read.
bool GetFullPath(const char* path, HString& out);
// The absolute directory of a path: the current directory (when the path is
// relative) followed by the path up to and including its last separator.
// False when the current directory cannot be read.
bool GetAbsoluteDirectory(const char* path, HString& out);
// The non-empty components between separators; false for an empty text.
bool SplitPath(const char* text, StringList& out);
// Absolute, split, "." dropped, ".." removes the component before it; false
// when a ".." has nothing left to remove.
bool SplitNormalizedPath(const char* path, StringList& out);
// "/" followed by the components of SplitNormalizedPath joined by '/'.
bool NormalizePath(const char* path, HString& out);

// ---- directory trees --------------------------------------------------------

// Creates the directory, with withParents every missing parent first; when a
// later step fails, the directories created so far are removed again.
bool CreateDirectories(const char* path, bool withParents);
// Removes everything inside the directory (links are removed, not entered).
bool RemoveDirectoryContents(const char* path);
// With emptyFirst, RemoveDirectoryContents first (its failure is the
// result); then removes the directory.
bool DeleteDirectory(const char* path, bool emptyFirst);
bool DeleteDirectoryRetry(const char* path, bool emptyFirst, int tries, int milliseconds);

// Kinds reported to a walk and the flags that select them.
enum : int {
    kWalkFile = 1,
    kWalkDirectory = 2,
};

// A callback object: its call operation takes (path, kind) and returns
// non-zero to go on.
class HWalkHandler {
public:
    virtual ~HWalkHandler() = default;
    virtual int operator()(const char* path, int kind) = 0;
};

using WalkFunction = int (*)(const char* path, int kind, void* userData);

// The walk callback record: a function with its user data, or (isObject)
// an HWalkHandler passed as the user data.
struct WalkCallback {
    WalkFunction function = nullptr;
    void* userData = nullptr;
    bool isObject = false;

    int Call(const char* path, int kind) const;
};

// Walks a directory or a "directory/pattern" ('*' and '?', without regard to
// case), reporting "directory/name" with kind 1 (file; a symbolic link
// counts as a file) or 2 (directory) as flags select. With recursive, each
// reported directory is walked in turn after its parent's entries. A
// callback result of 0 stops the walk with false; false too when flags
// select nothing or the directory cannot be opened.
bool WalkDirectory(const char* target, int flags, bool recursive, const WalkCallback& callback);
bool WalkDirectory(const char* target, int flags, bool recursive, WalkFunction callback, void* userData);
// WalkDirectory without recursion, appending each reported path.
bool ListDirectory(const char* target, StringList& out, int flags);
// The total size of the files in the tree; -1 on failure.
int64_t GetDirectorySize(const char* path);
// False unless source is a directory; creates target (one level) when
// missing, fails when it exists and overwrite is false; then
// CopyDirectoryTree.
bool CopyDirectory(const char* source, const char* target, bool overwrite);
// Copies every file and subdirectory of source into target (created when
// missing); an existing file in the target makes it fail.
bool CopyDirectoryTree(const char* source, const char* target);

// ---- program clock and calendar --------------------------------------------

// Pins the program clock at timeStamp (0 releases it). A second pin keeps
// the first pin's real time.
void SetCurrentTimeStamp(int32_t timeStamp);
// Pins the program clock at timeStamp and keeps it there, however much real
// time passes: later pins move it and keep it still, until it is released
// (0). For checks that must see one instant on a busy machine.
void FreezeCurrentTimeStamp(int32_t timeStamp);
// Real time, or the pinned value plus the time since the pin.
int32_t GetCurrentTimeStamp();
// Days of the month; 0 unless 1970 <= year <= 2037 and 1 <= month <= 12.
int GetDaysInMonth(int year, int month);
