/*
 * Wraps Linux descriptors in calls that mostly return -1 and record the last system error on
 * failure, and puts a buffered stream on top of them. OpenFile and CloseFile belong together,
 * because a table keyed by descriptor remembers which files to unlink at close. FileStream uses
 * one buffer either for bytes read ahead or for bytes waiting to be written. Its methods therefore
 * flush or drop the buffer before they change direction or seek, and positions are worked out from
 * the kernel offset and the buffer's fill.
 */
#include "platform/PlatformFile.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/PlatformDir.h"
#include "platform/PlatformError.h"
#include "platform/ShareLock.h"

namespace platform {
namespace {

constexpr int kStreamBufferSize = 4096;

// Files to unlink when their descriptor closes, with the identity of the
// file, so that a name taken over by another file in the meantime is left
// alone.
struct DeleteOnClose {
    std::string path;
    dev_t device;
    ino_t inode;
};

std::map<int, DeleteOnClose>& DeleteOnCloseTable() {
    static std::map<int, DeleteOnClose> table;
    return table;
}

// To be called before any cleanup such as close, which could overwrite errno.
int Fail() {
    PlatformSetLastErrorFromErrno();
    return -1;
}

}  // namespace

// Applies to the whole process: a file created later with mode 0666 ends up as 0660.
void InitFileCreationMask() { umask(007); }

int CurrentProcessId() { return int(getpid()); }

bool IsProcessAlive(long long pid)
{
    // Zero and negative numbers would address process groups, and a larger number would be cut to
    // some other pid.
    if (pid <= 0 || pid > INT32_MAX)
        return false;
    // Signal 0 only checks and sends nothing. An error other than ESRCH, such as EPERM for another
    // user's process, still means that the process exists.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

std::string KernelPath(const char* path) {
    std::string out = path ? path : "";
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

// The order is open, status, share markers, truncation, so a refused open leaves the content of an
// existing file as it was. A private open for writing without delete-on-close skips the middle
// steps. kOpenExclusive and kOpenTruncate count only together with kOpenCreate.
int OpenFile(const char* path, unsigned flags, int share, int permission) {
    std::string kernelPath = KernelPath(path);
    unsigned access = flags & kOpenAccessMask;
    bool readAccess = access != kOpenWrite;
    bool writeAccess = (access & kOpenWrite) != 0;
    bool create = (flags & kOpenCreate) != 0;

    // Share markers are read locks, which need a readable description; a
    // write-only open therefore opens the file read-write underneath.
    int oflags = O_CLOEXEC | (writeAccess ? O_RDWR : O_RDONLY);
    if (create) {
        oflags |= O_CREAT;
        if (flags & kOpenExclusive) oflags |= O_EXCL;
    }
    if (flags & kOpenAppend) oflags |= O_APPEND;
    // A private open with write access needs no status: no share check
    // comes before the truncation, so the open itself truncates, and the
    // kernel refuses a directory for writing.
    const bool quick = (flags & kOpenPrivate) && writeAccess && !(flags & kOpenDeleteOnClose);
    if (quick && create && (flags & kOpenTruncate)) oflags |= O_TRUNC;

    int fd;
    do {
        fd = open(kernelPath.c_str(), oflags, permission);
    } while (fd < 0 && errno == EINTR);
    // Reported as EACCES, the same value the status check below gives for a directory opened for
    // reading.
    if (fd < 0 && quick && errno == EISDIR) {
        PlatformSetLastError(EACCES);
        return -1;
    }
    if (fd < 0) return Fail();
    if (quick) return fd;

    struct stat st;
    if (fstat(fd, &st) != 0) {
        Fail();
        close(fd);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        // A directory is not a file to read or write.
        close(fd);
        PlatformSetLastError(EACCES);
        return -1;
    }
    if (!(flags & kOpenPrivate) && !AcquireShareMarkers(fd, readAccess, writeAccess, static_cast<ShareMode>(share))) {
        int error = PlatformGetLastError();
        close(fd);
        PlatformSetLastError(error);
        return -1;
    }
    // Truncate only now that no other open denies it.
    if (create && (flags & kOpenTruncate) && writeAccess && st.st_size != 0) {
        if (ftruncate(fd, 0) != 0) {
            Fail();
            close(fd);
            return -1;
        }
    }
    // The path is stored as given, so a relative one is resolved again at close, against the
    // directory current then; the stored device and inode keep a different file found there from
    // being removed.
    if (flags & kOpenDeleteOnClose) DeleteOnCloseTable()[fd] = {kernelPath, st.st_dev, st.st_ino};
    return fd;
}

int OpenReplacedFileForRead(const char* path) {
    FileStatus status;
    return OpenReplacedFileForRead(path, status);
}

int CloseFile(int fd) {
    auto& table = DeleteOnCloseTable();
    auto it = table.find(fd);
    if (it != table.end()) {
        struct stat open;
        struct stat named;
        // Unlinks only when the descriptor, the name and the stored identity all agree. lstat does
        // not follow a link, so a name that is a symbolic link never matches and stays.
        if (fstat(fd, &open) == 0 && lstat(it->second.path.c_str(), &named) == 0 &&
            open.st_dev == named.st_dev && open.st_ino == named.st_ino &&
            it->second.device == open.st_dev && it->second.inode == open.st_ino)
            unlink(it->second.path.c_str());
        // The entry goes before close, since the kernel may hand out the same number again right
        // afterwards.
        table.erase(it);
    }
    // On Linux the descriptor is already released when close reports EINTR, so this counts as
    // closed and must not be repeated.
    if (close(fd) != 0 && errno != EINTR) return Fail();
    return 0;
}

int CreateMemoryFile(const char* label, const void* data, int64_t count, std::string& path) {
    path.clear();
    const int fd = memfd_create(label != nullptr && *label != '\0' ? label : "lr", MFD_CLOEXEC);
    if (fd < 0) return Fail();
    // The name reaches the file through the process's own descriptor table:
    // no other process can open it, and without /proc there is none.
    std::string name = "/proc/self/fd/" + std::to_string(fd);
    struct stat status;
    // Writing at an explicit offset leaves the descriptor's own offset at 0, so a reader starts at
    // the beginning. The stat call checks that the /proc name can be reached.
    if ((count > 0 && WriteFileAt(fd, data, count, 0) != count) || stat(name.c_str(), &status) != 0) {
        const int error = errno;
        close(fd);
        PlatformSetLastError(error);
        return -1;
    }
    path = std::move(name);
    return fd;
}

namespace {

// Repeats a read or write (step(done) moves the rest at done) until count
// bytes are moved, retrying an interrupted call; -1 on failure. A step that
// moves nothing is the end of the file for a read (what was read counts)
// and a full disk for a write (-1, ENOSPC).
enum class Transfer { kRead, kWrite };

// With count 10000, a step that moves 4096, an interruption and a step that moves 5904 give done =
// 4096, 4096, 10000. An error after some progress still returns -1, so the caller does not learn
// how much was moved. A count of 0 returns 0 without a call.
template <class Step>
int64_t TransferAll(Transfer kind, int64_t count, Step step) {
    int64_t done = 0;
    while (done < count) {
        ssize_t n = step(done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail();
        }
        if (n == 0) {
            if (kind == Transfer::kRead) break;
            PlatformSetLastError(ENOSPC);
            return -1;
        }
        done += n;
    }
    return done;
}

template <class Step>
int64_t ReadAll(int64_t count, Step step) { return TransferAll(Transfer::kRead, count, step); }

template <class Step>
int64_t WriteAll(int64_t count, Step step) { return TransferAll(Transfer::kWrite, count, step); }

}  // namespace

int64_t ReadFile(int fd, void* buffer, int64_t count) {
    char* out = static_cast<char*>(buffer);
    return ReadAll(count, [&](int64_t done) { return read(fd, out + done, size_t(count - done)); });
}

// Leaves the descriptor's offset where it was, unlike ReadFile.
int64_t ReadFileAt(int fd, void* buffer, int64_t count, int64_t offset) {
    char* out = static_cast<char*>(buffer);
    return ReadAll(count,
                   [&](int64_t done) { return pread(fd, out + done, size_t(count - done), off_t(offset + done)); });
}

int64_t WriteFile(int fd, const void* buffer, int64_t count) {
    const char* in = static_cast<const char*>(buffer);
    return WriteAll(count, [&](int64_t done) { return write(fd, in + done, size_t(count - done)); });
}

// On Linux a descriptor opened for appending writes at the end of the file, whatever offset is
// given.
int64_t WriteFileAt(int fd, const void* buffer, int64_t count, int64_t offset) {
    const char* in = static_cast<const char*>(buffer);
    return WriteAll(count,
                    [&](int64_t done) { return pwrite(fd, in + done, size_t(count - done), off_t(offset + done)); });
}

int64_t SeekFile(int fd, int64_t offset, int origin) {
    // Any origin other than 0 and 1 means the end of the file.
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    off_t result = lseek(fd, offset, whence);
    if (result < 0) return Fail();
    return result;
}

int64_t GetFileLength(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return Fail();
    return st.st_size;
}

// Growing a file fills the new part with zeros; the descriptor's offset does not move.
int SetFileLength(int fd, int64_t length) {
    if (ftruncate(fd, length) != 0) return Fail();
    return 0;
}

int SyncFile(int fd) {
    if (fsync(fd) != 0) return Fail();
    return 0;
}

// path must name a directory itself; the path of a file fails with ENOTDIR.
int SyncFileSystemOf(const char* path) {
    int fd = open(KernelPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail();
    // Since Linux 5.8 a write-back error of any file there reaches syncfs.
    const int rc = syncfs(fd) != 0 ? Fail() : 0;
    close(fd);
    return rc;
}

// The copy shares offset and status flags with fd. A delete-on-close entry stays with the old
// number only.
int DuplicateFile(int fd) {
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return Fail();
    return copy;
}

// Sets access and modification time alike, to a whole second.
int SetFileTimes(int fd, int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    if (futimens(fd, times) != 0) return Fail();
    return 0;
}

int SetPathTimes(const char* path, int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    if (utimensat(AT_FDCWD, KernelPath(path).c_str(), times, 0) != 0) return Fail();
    return 0;
}

// Looks at the mode the descriptor was opened with, not at the file's permissions; a bad
// descriptor counts as not writable.
bool IsWritable(int fd) {
    int fl = fcntl(fd, F_GETFL);
    return fl >= 0 && (fl & O_ACCMODE) != O_RDONLY;
}

std::string DeleteOnClosePath(int fd) {
    auto& table = DeleteOnCloseTable();
    auto it = table.find(fd);
    return it == table.end() ? std::string() : it->second.path;
}

// ---- FileStream -------------------------------------------------------------

FileStream::FileStream(int fd, bool canRead, bool canWrite, bool text)
    : m_fd(fd), m_canRead(canRead), m_canWrite(canWrite), m_text(text),
      m_buffer(static_cast<char*>(std::malloc(kStreamBufferSize))) {}

// The result of Close is lost here, so a caller that must know whether the last bytes were written
// calls Close first.
FileStream::~FileStream() {
    if (m_fd >= 0) Close();
    std::free(m_buffer);
}

// Moves the unread bytes to the front and reads once behind them: with m_begin 4095 and m_end
// 4096, one byte goes to index 0 and 4095 places are free. False means end of file or an error,
// which m_failed tells apart. No write may be pending, as it would sit in the same buffer.
bool FileStream::Fill() {
    if (m_begin > 0) {
        std::memmove(m_buffer, m_buffer + m_begin, size_t(m_end - m_begin));
        m_end -= m_begin;
        m_begin = 0;
    }
    if (m_end >= kStreamBufferSize) return true;
    for (;;) {
        ssize_t n = read(m_fd, m_buffer + m_end, size_t(kStreamBufferSize - m_end));
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail();
            m_failed = true;
            return false;
        }
        if (n == 0) return false;
        m_end += int(n);
        // A negative m_offset means the kernel offset is unknown, and it stays so.
        if (m_offset >= 0) m_offset += n;
        return true;
    }
}

// Moves the kernel offset back to where the reader stands, so that a write lands there. After 4096
// bytes read from offset 0 and 100 consumed, it seeks back 3996, to 100.
int FileStream::DropReadAhead() {
    int unread = m_end - m_begin;
    m_begin = m_end = 0;
    if (unread > 0) {
        off_t here = lseek(m_fd, -off_t(unread), SEEK_CUR);
        if (here < 0) {
            m_failed = true;
            return Fail();
        }
        SetKernelOffset(here);
    }
    return 0;
}

// Asks the kernel only when the remembered offset is unknown, which saves a system call for each
// Tell.
int64_t FileStream::KernelOffset() {
    if (m_offset >= 0) return m_offset;
    off_t here = lseek(m_fd, 0, SEEK_CUR);
    if (here < 0) return Fail();
    SetKernelOffset(here);
    return here;
}

bool FileStream::Appends() {
    // O_APPEND belongs to the open file description, so another holder may change it; the
    // remembered answer counts only while the descriptor is not shared.
    if (m_appends >= 0 && !m_sharedOffset) return m_appends != 0;
    const int flags = fcntl(m_fd, F_GETFL);
    const bool appends = flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && (flags & O_APPEND) != 0;
    if (flags >= 0) m_appends = appends ? 1 : 0;
    return appends;
}

// Another holder can move the common offset at any time, so the remembered one is given up.
void FileStream::ShareDescriptor() {
    m_sharedOffset = true;
    m_offset = -1;
}

// Returns 0 to 255, -1 at the end of the file or -2 once the stream has failed. In text mode CR LF
// becomes one '\n', while a CR on its own is passed through.
int FileStream::NextByte() {
    if (m_begin == m_end && !Fill()) return m_failed ? -2 : -1;
    unsigned char c = static_cast<unsigned char>(m_buffer[m_begin]);
    if (m_text && c == '\r') {
        // A CR LF pair may straddle two reads: look at the next byte first.
        if (m_begin + 1 == m_end) Fill();
        // Fill may have moved the CR to the front of the buffer, so the positions are taken from
        // m_begin again.
        if (m_begin + 1 < m_end && m_buffer[m_begin + 1] == '\n') {
            m_begin += 2;
            return '\n';
        }
    }
    ++m_begin;
    return c;
}

int64_t FileStream::Read(void* buffer, int64_t count) {
    if (m_fd < 0 || !m_canRead) {
        PlatformSetLastError(EBADF);
        return -1;
    }
    // Pending bytes must go out first, because Fill would read into the buffer that holds them.
    if (m_pending > 0 && Flush() != 0) return -1;
    char* out = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        if (!m_text) {
            if (m_begin == m_end && !Fill()) break;
            int64_t n = std::min<int64_t>(count - done, m_end - m_begin);
            std::memcpy(out + done, m_buffer + m_begin, size_t(n));
            m_begin += int(n);
            done += n;
            continue;
        }
        int c = NextByte();
        if (c < 0) break;
        out[done++] = char(c);
    }
    // Bytes delivered before an error are returned as a count; -1 is left for a call that
    // delivered nothing.
    if (m_failed && done == 0) return -1;
    return done;
}

char* FileStream::Gets(char* buffer, int size) {
    if (m_fd < 0 || !m_canRead || size <= 0) {
        PlatformSetLastError(EBADF);
        m_failed = true;
        return nullptr;
    }
    if (m_pending > 0 && Flush() != 0) return nullptr;
    int n = 0;
    // One place is kept for the terminator: size 5 on "hello\n" gives "hell", and the next call
    // gives "o\n". Size 1 reads nothing and returns null.
    while (n < size - 1) {
        int c = NextByte();
        if (c < 0) break;
        buffer[n++] = char(c);
        if (c == '\n') break;
    }
    buffer[n] = 0;
    return n == 0 ? nullptr : buffer;
}

int64_t FileStream::Write(const void* buffer, int64_t count) {
    if (m_fd < 0 || !m_canWrite) {
        PlatformSetLastError(EBADF);
        return 0;
    }
    // Also taken when everything read was consumed: m_begin and m_end must return to 0 before the
    // buffer holds output, or Tell and NextByte would count stale bytes.
    if (m_end > m_begin || m_end > 0) {
        if (DropReadAhead() != 0) return 0;
    }
    const char* in = static_cast<const char*>(buffer);
    for (int64_t i = 0; i < count; ++i) {
        bool crlf = m_text && in[i] == '\n';
        // A line end needs two places: at m_pending 4095 a '\n' in text mode would reach 4097, so
        // the buffer is flushed first and the pair stays together.
        if (m_pending + (crlf ? 2 : 1) > kStreamBufferSize && Flush() != 0) return i;
        if (crlf) m_buffer[m_pending++] = '\r';
        m_buffer[m_pending++] = in[i];
    }
    return count;
}

int FileStream::Flush() {
    if (m_pending == 0) return 0;
    int64_t n = WriteFile(m_fd, m_buffer, m_pending);
    if (n != m_pending) {
        // The unwritten rest is dropped; the caller is told of the failure.
        m_failed = true;
        m_pending = 0;
        // Part of the data may have been written, so the offset has to be asked for again.
        m_offset = -1;
        return -1;
    }
    // An appending write leaves the offset at an end that another writer
    // may have moved.
    if (m_offset >= 0) m_offset = Appends() ? -1 : m_offset + n;
    m_pending = 0;
    return 0;
}

int FileStream::Seek(int64_t offset, int origin) {
    if (m_fd < 0) {
        PlatformSetLastError(EBADF);
        return -1;
    }
    // The kernel offset is off from the caller's position by the buffered bytes, so a relative
    // seek is made absolute. With 4096 bytes read from offset 0 and 100 consumed, Seek(10, 1) goes
    // to 110, where a plain lseek would reach 4106.
    if (origin == 1) {
        int64_t here = Tell();
        if (here < 0) return -1;
        offset += here;
        origin = 0;
    }
    // Must come before the seek, or pending bytes would be written at the new position.
    if (Flush() != 0) return -1;
    m_begin = m_end = 0;
    int64_t here = SeekFile(m_fd, offset, origin);
    if (here < 0) return -1;
    SetKernelOffset(here);
    return 0;
}

int64_t FileStream::Tell() {
    if (m_fd < 0) {
        PlatformSetLastError(EBADF);
        return -1;
    }
    int64_t here = KernelOffset();
    if (here < 0) return -1;
    if (m_pending > 0 && Appends()) {
        // Appended bytes land at the end, wherever the offset stands now.
        struct stat st;
        if (fstat(m_fd, &st) == 0) here = st.st_size;
    }
    // Unread bytes lie before the kernel offset and pending ones after it: offset 4096 with 3996
    // unread gives 100, and offset 500 with 20 pending gives 520. In text mode these are file
    // bytes, with each CR counted.
    return here - (m_end - m_begin) + m_pending;
}

int FileStream::Close() {
    if (m_fd < 0) return 0;
    int rc = Flush();
    if (CloseFile(m_fd) != 0) rc = -1;
    // Cleared whatever Flush and CloseFile returned, so the descriptor is not closed twice; a
    // second Close returns 0.
    m_fd = -1;
    m_begin = m_end = m_pending = 0;
    m_offset = -1;
    return rc;
}

}  // namespace platform
