/*
 * Carries out file and directory operations through POSIX calls, on whole paths or on names
 * relative to an open directory. Failures mostly go through Fail, which records the platform's
 * last error and yields -1. Removing or renaming a file first asks whether the file layer holds it
 * open. Copies are written to a temporary sibling and renamed into place, and a rename that meets
 * a file system boundary falls back to such a copy followed by removal of the source.
 */
#include "platform/PlatformDir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/PlatformError.h"
#include "platform/PlatformFile.h"
#include "platform/ShareLock.h"
#include "platform/PlatformFault.h"

namespace platform {
namespace {

// Reads errno, so it has to run before any cleanup call that could change it; in a return
// statement it runs before the destructors of Fd close anything.
int Fail() {
    PlatformSetLastErrorFromErrno();
    return -1;
}

int Fail(int error) {
    PlatformSetLastError(error);
    return -1;
}

// A symlink shows up here only when the mode came from a call that does not follow links; after
// stat the kind is that of the target.
int KindOf(mode_t mode) {
    if (S_ISREG(mode)) return kEntryFile;
    if (S_ISDIR(mode)) return kEntryDirectory;
    if (S_ISLNK(mode)) return kEntrySymlink;
    return kEntryOther;
}

// Closes a descriptor when it goes out of scope.
struct Fd {
    // May be negative: the result of an open is wrapped at once and tested afterwards. Copying is
    // deleted because two owners would close the same number twice.
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// True when the regular file name of dirFd is held open through the file
// layer by any open (share markers present). A name that cannot be opened
// for the probe is not in use as far as the file layer knows.
bool InUseAt(int dirFd, const char* name) {
    // O_NONBLOCK keeps the probe from hanging on a pipe without a writer. O_NOFOLLOW makes a
    // symlink fail to open, so a link counts as not in use even when its target is open.
    Fd fd(openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.fd < 0) return false;
    // Mostly nothing holds a marker: the kind of the file is asked only
    // when something does.
    if (!IsOpenElsewhere(fd.fd)) return false;
    struct stat st;
    return fstat(fd.fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Splits a kernel path into its directory (".", "/" or the part before the
// last '/') and its last name.
void SplitKernelPath(const std::string& path, std::string& dir, std::string& name) {
    // "a/b" gives "a" and "b", "/x" gives "/" and "x", "x" gives "." and "x". "a/" gives an empty
    // name, which CopyPath refuses.
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        dir = ".";
        name = path;
    } else {
        dir = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

int RenameAt(int fromDir, const char* from, int toDir, const char* to, bool replace) {
    if (replace) {
        if (renameat(fromDir, from, toDir, to) != 0) return Fail();
        return 0;
    }
    // The kernel tests for the target and renames in one step, so a name created by another
    // process meanwhile is not overwritten.
    if (renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return Fail();
    // The file system has no no-replace rename: a hard link cannot replace
    // either, so link and unlink the old name.
    if (linkat(fromDir, from, toDir, to, 0) != 0) return Fail();
    unlinkat(fromDir, from, 0);
    return 0;
}

// The progress routine of a copy: asked at the start and after every chunk;
// false cancels the copy.
struct CopyProgress {
    CopyProgressRoutine routine = nullptr;
    void* context = nullptr;
    // Set by CopyInto from the size the source had when its status was read; copied can pass it if
    // the file grows during the copy.
    uint64_t total = 0;
    uint64_t copied = 0;

    bool Report(ssize_t chunk) {
        copied += uint64_t(chunk);
        return routine == nullptr || routine(copied, total, context);
    }
};

// Copies from the current positions to the end of the input, inside the kernel in steps of up to 1
// MiB, or through the 64 KiB buffer where the kernel call is not supported. Cancelling ends it
// with ECANCELED, leaving the partial output for the caller to remove.
int CopyData(int in, int out, CopyProgress* progress = nullptr) {
    bool plain = false;
    char buffer[65536];
    if (progress && !progress->Report(0)) return Fail(ECANCELED);
    for (;;) {
        ssize_t n;
        if (!plain) {
            n = copy_file_range(in, nullptr, out, nullptr, 1 << 20, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                          errno == EOPNOTSUPP || errno == EBADF)) {
                // The null offsets above make both descriptors' own positions advance, so the
                // plain loop carries on where the kernel copy stopped: after 3 MiB, read starts at
                // 3 MiB.
                plain = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Fail();
            if (n == 0) return 0;
            if (progress && !progress->Report(n)) return Fail(ECANCELED);
            continue;
        }
        n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail();
        if (n == 0) return 0;
        // A short write counts as failure. Fail is not called here, so the last error stays as
        // WriteFile left it.
        if (WriteFile(out, buffer, n) != n) return -1;
        if (progress && !progress->Report(n)) return Fail(ECANCELED);
    }
}

// Writes a temporary name beside the target and returns its descriptor.
int CreateSibling(int dirFd, const char* name, mode_t mode, std::string& tempName) {
    static unsigned counter = 0;
    for (int tries = 0; tries < 100; ++tries) {
        char suffix[64];
        snprintf(suffix, sizeof suffix, ".%d.%u.tmp", int(getpid()), ++counter);
        // For "a.txt" in process 1234 with the counter at 7 the name is ".a.txt.1234.7.tmp".
        // O_EXCL refuses a name that exists already, and the next try takes a new counter value.
        tempName = std::string(".") + name + suffix;
        int fd = openat(dirFd, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) return Fail();
    }
    return Fail(EEXIST);
}

// Copies the open file in (status st) to name of dirFd through a synced
// temporary sibling that is renamed in at the end.
int CopyInto(int in, const struct stat& st, int dirFd, const char* name, bool failIfExists,
             CopyProgress* progress = nullptr) {
    struct stat existing;
    // Spares a long copy that could not be put in place. The name may still appear during the
    // copy, so the no-replace rename at the end decides.
    if (failIfExists && fstatat(dirFd, name, &existing, AT_SYMLINK_NOFOLLOW) == 0) return Fail(EEXIST);
    std::string temp;
    // Only the permission bits are carried over; set-user-ID, set-group-ID and sticky bits are
    // dropped, and the umask applies as well.
    Fd out(CreateSibling(dirFd, name, st.st_mode & 0777, temp));
    if (out.fd < 0) return -1;
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (progress) progress->total = uint64_t(st.st_size);
    int rc = CopyData(in, out.fd, progress);
    // The times are set after the data, since writing would move the modification time again. The
    // sync comes before the rename, so that the final name does not appear before the content has
    // been flushed.
    if (rc == 0 && futimens(out.fd, times) != 0) rc = Fail();
    if (rc == 0 && fsync(out.fd) != 0) rc = Fail();
    if (rc == 0) rc = RenameAt(dirFd, temp.c_str(), dirFd, name, !failIfExists);
    if (rc != 0) {
        // Held across the cleanup, so that the caller sees why the copy failed rather than the
        // outcome of the unlink.
        int error = PlatformGetLastError();
        unlinkat(dirFd, temp.c_str(), 0);
        return Fail(error);
    }
    return 0;
}

int CopyPath(const std::string& from, const std::string& to, bool failIfExists,
             CopyProgress* progress = nullptr) {
    Fd in(open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (in.fd < 0) return Fail();
    struct stat st;
    if (fstat(in.fd, &st) != 0) return Fail();
    if (!S_ISREG(st.st_mode)) return Fail(EACCES);
    std::string dir, name;
    SplitKernelPath(to, dir, name);
    if (name.empty()) return Fail(ENOENT);
    // The temporary file and the final rename both go through this one descriptor, so they stay in
    // the same directory even if its path is renamed meanwhile.
    Fd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.fd < 0) return Fail();
    return CopyInto(in.fd, st, dirFd.fd, name.c_str(), failIfExists, progress);
}

// Moves a file across file systems: copy beside the target, sync, rename
// in, then remove the source. A directory cannot be moved that way.
int MoveAcross(const std::string& from, const std::string& to, bool replace) {
    struct stat st;
    if (lstat(from.c_str(), &st) != 0) return Fail();
    // lstat does not follow links, so a symlink is refused with EXDEV just like a directory.
    if (!S_ISREG(st.st_mode)) return Fail(EXDEV);
    if (CopyPath(from, to, !replace) != 0) return -1;
    // If this fails the call fails, yet the finished copy stays, so both names exist.
    if (unlink(from.c_str()) != 0) return Fail();
    return 0;
}

// askInUse drops the question for the source only; a replaced target is asked about in either
// case.
int Rename(const char* fromPath, const char* toPath, bool replace, bool askInUse = true) {
    std::string from = KernelPath(fromPath), to = KernelPath(toPath);
    if (askInUse && InUseAt(AT_FDCWD, from.c_str())) return Fail(kPlatformErrorSharingViolation);
    struct stat st;
    if (replace) {
        if (InUseAt(AT_FDCWD, to.c_str())) return Fail(kPlatformErrorSharingViolation);
        // rename(2) would replace an empty directory; only files replace.
        if (lstat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) replace = false;
    }
    // A test may have every file go the way of a rename across file systems.
    const bool across = FaultSetting("dir.cross-device-renames", 0) != 0 && lstat(from.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (!across) {
        if (RenameAt(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), replace) == 0) return 0;
        // Only EXDEV leads on to the copy; other errors, such as an existing target without
        // replace, are final.
        if (PlatformGetLastError() != EXDEV) return -1;
    }
    return MoveAcross(from, to, replace);
}

bool NameLess(const DirEntry& a, const DirEntry& b) {
    int c = strcasecmp(a.name.c_str(), b.name.c_str());
    // Names that differ only in case fall through to a byte comparison, which gives them a fixed
    // order: "README" sorts before "readme".
    if (c != 0) return c < 0;
    return a.name < b.name;
}

}  // namespace

namespace {

void FillStatus(const struct stat& st, FileStatus& status) {
    status.mode = st.st_mode;
    status.kind = KindOf(st.st_mode);
    status.size = st.st_size;
    // The three times are whole seconds; the fraction is kept for the modification time alone.
    status.accessTime = st.st_atime;
    status.modifyTime = st.st_mtime;
    status.changeTime = st.st_ctime;
    status.device = static_cast<uint64_t>(st.st_dev);
    status.inode = static_cast<uint64_t>(st.st_ino);
    status.modifyNanoseconds = st.st_mtim.tv_nsec;
}

}  // namespace

// Follows symlinks, so the status is the target's and a dangling link fails; GetLinkStatus
// describes the link itself.
int GetStatus(const char* path, FileStatus& status) {
    struct stat st;
    if (stat(KernelPath(path).c_str(), &st) != 0) return Fail();
    FillStatus(st, status);
    return 0;
}

int GetLinkStatus(const char* path, FileStatus& status) {
    struct stat st;
    if (lstat(KernelPath(path).c_str(), &st) != 0) return Fail();
    FillStatus(st, status);
    return 0;
}

int GetDescriptorStatus(int fd, FileStatus& status) {
    struct stat st;
    if (fstat(fd, &st) != 0) return Fail();
    FillStatus(st, status);
    return 0;
}

int OpenReplacedFileForRead(const char* path, FileStatus& status) {
    std::string kernelPath = KernelPath(path);
    int fd;
    do {
        fd = open(kernelPath.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Fail();
    int error = 0;
    // Asking the descriptor rather than the path ties the status to the file actually opened, even
    // if the path is replaced right after. Opening a directory for reading succeeds, hence the
    // separate refusal. On success the caller owns the descriptor.
    if (GetDescriptorStatus(fd, status) != 0)
        error = PlatformGetLastError();
    else if (status.kind == kEntryDirectory)
        error = EACCES;
    if (error != 0) {
        close(fd);
        return Fail(error);
    }
    return fd;
}

int MakeDirectory(const char* path) {
    if (mkdir(KernelPath(path).c_str(), kPermissionDirectory) != 0) return Fail();
    return 0;
}

int RemoveDirectory(const char* path) {
    if (rmdir(KernelPath(path).c_str()) != 0) return Fail();
    return 0;
}

int RemoveFile(const char* path) {
    std::string kernelPath = KernelPath(path);
    // A missing file counts as not in use here, so the error reported for it is the one from
    // unlink.
    if (InUseAt(AT_FDCWD, kernelPath.c_str())) return Fail(kPlatformErrorSharingViolation);
    if (unlink(kernelPath.c_str()) != 0) return Fail();
    return 0;
}

int RenameNoReplace(const char* from, const char* to) { return Rename(from, to, false); }

int RenamePrivateNoReplace(const char* from, const char* to) { return Rename(from, to, false, false); }

int RenameReplace(const char* from, const char* to) { return Rename(from, to, true); }

int CopyFile(const char* from, const char* to, bool failIfExists) {
    return CopyPath(KernelPath(from), KernelPath(to), failIfExists);
}

// The routine runs within this call, so context need only live until it returns. A cancelled copy
// removes its temporary file and leaves an existing target as it was.
int CopyFileWithProgress(const char* from, const char* to, bool failIfExists, CopyProgressRoutine routine,
                         void* context) {
    CopyProgress progress;
    progress.routine = routine;
    progress.context = context;
    return CopyPath(KernelPath(from), KernelPath(to), failIfExists, &progress);
}

int ChangeDirectory(const char* path) {
    if (chdir(KernelPath(path).c_str()) != 0) return Fail();
    return 0;
}

bool GetCurrentDirectory(std::string& out) {
    // With a null buffer and size 0, getcwd allocates a string of the needed length, which has to
    // be freed here.
    char* dir = getcwd(nullptr, 0);
    if (!dir) {
        Fail();
        return false;
    }
    out = dir;
    std::free(dir);
    return true;
}

bool GetEnvironment(const char* name, std::string& out) {
    const char* value = name ? getenv(name) : nullptr;
    // No last error is set for a missing variable, and out keeps its old value. A variable that is
    // set but empty returns true.
    if (!value) return false;
    out = value;
    return true;
}

int SetEnvironment(const char* name, const char* value) {
    if (!name || !*name || strchr(name, '=')) return Fail(EINVAL);
    // An empty value removes the variable just as null does, so GetEnvironment then returns false
    // for it.
    int rc = (value && *value) ? setenv(name, value, 1) : unsetenv(name);
    if (rc != 0) return Fail();
    return 0;
}

int OpenDirectory(const char* path) {
    int fd = open(KernelPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail();
    return fd;
}

int OpenDirectoryAt(int dirFd, const char* name) {
    // O_NOFOLLOW keeps a walk down a tree from leaving it through a symlink; OpenDirectory does
    // follow one.
    int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Fail();
    return fd;
}

int CloseDirectory(int dirFd) {
    // On Linux the descriptor is already released when close reports EINTR; a second close could
    // hit a number reused elsewhere.
    if (close(dirFd) != 0 && errno != EINTR) return Fail();
    return 0;
}

int ReadDirectory(int dirFd, std::vector<DirEntry>& out) {
    out.clear();
    // closedir closes the descriptor it was given, so the stream gets a duplicate and dirFd stays
    // open for the caller.
    int copy = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return Fail();
    DIR* dir = fdopendir(copy);
    if (!dir) {
        Fail();
        close(copy);
        return -1;
    }
    // The duplicate shares its read position with dirFd; without the rewind a second listing would
    // start at the end and come out empty.
    rewinddir(dir);
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        struct dirent* entry = readdir(dir);
        if (!entry) {
            if (errno != 0) {
                Fail();
                closedir(dir);
                return -1;
            }
            break;
        }
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        DirEntry item;
        item.name = entry->d_name;
        struct stat st;
        // An entry whose status fails for a reason other than ENOENT is still listed, with the
        // kind and size a new DirEntry starts with.
        if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            item.kind = KindOf(st.st_mode);
            if (item.kind == kEntryFile) item.size = st.st_size;
        } else if (errno == ENOENT) {
            continue;  // removed while we were reading
        }
        out.push_back(std::move(item));
    }
    closedir(dir);
    std::sort(out.begin(), out.end(), NameLess);
    return 0;
}

int RemoveEntryAt(int dirFd, const char* name, bool directory) {
    // Directories skip the question, as share markers matter for regular files only; AT_REMOVEDIR
    // then removes the directory only if it is empty.
    if (!directory && InUseAt(dirFd, name)) return Fail(kPlatformErrorSharingViolation);
    if (unlinkat(dirFd, name, directory ? AT_REMOVEDIR : 0) != 0) return Fail();
    return 0;
}

int MakeDirectoryAt(int dirFd, const char* name) {
    if (mkdirat(dirFd, name, kPermissionDirectory) != 0) return Fail();
    return 0;
}

int CopyEntryAt(int fromDir, const char* fromName, int toDir, const char* toName, bool failIfExists) {
    struct stat st;
    if (fstatat(fromDir, fromName, &st, AT_SYMLINK_NOFOLLOW) != 0) return Fail();
    if (S_ISLNK(st.st_mode)) {
        // The link itself is copied; what it points to is not read.
        std::string target(size_t(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        // readlinkat writes no terminator and returns the length, so the string is cut to it: a
        // link to "../a" has size 4, gets 5 bytes and is cut back to 4.
        ssize_t n = readlinkat(fromDir, fromName, target.data(), target.size());
        if (n < 0) return Fail();
        target.resize(size_t(n));
        std::string temp = std::string(".") + toName + "." + std::to_string(getpid()) + ".lnk";
        // symlinkat cannot replace an existing name, so the link is made under a temporary name
        // and renamed, which also applies failIfExists.
        if (symlinkat(target.c_str(), toDir, temp.c_str()) != 0) return Fail();
        if (RenameAt(toDir, temp.c_str(), toDir, toName, !failIfExists) != 0) {
            int error = PlatformGetLastError();
            unlinkat(toDir, temp.c_str(), 0);
            return Fail(error);
        }
        return 0;
    }
    if (!S_ISREG(st.st_mode)) return 0;  // sockets and pipes hold no data to keep
    Fd in(openat(fromDir, fromName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (in.fd < 0) return Fail();
    // The name may denote another file since the first look, so the mode, times and size for the
    // copy are taken from the open descriptor.
    if (fstat(in.fd, &st) != 0) return Fail();
    return CopyInto(in.fd, st, toDir, toName, failIfExists);
}

bool MatchFileName(const char* pattern, const char* name) {
    // Case is ignored and a backslash is an ordinary character: "*.TXT" matches "a.txt". Without
    // FNM_PERIOD a leading "*" also matches names that start with a dot.
    return fnmatch(pattern, name, FNM_CASEFOLD | FNM_NOESCAPE) == 0;
}

}  // namespace platform
