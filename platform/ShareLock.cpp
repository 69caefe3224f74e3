#include "platform/ShareLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/PlatformError.h"
#include "platform/PlatformFile.h"

namespace platform {
namespace {

enum Marker : int64_t { kHasRead = 0, kHasWrite = 1, kDeniesRead = 2, kDeniesWrite = 3 };

// True when another open description holds a lock on the marker byte.
// A write-lock probe conflicts with every lock of another description.
bool MarkerTaken(int fd, int64_t marker, bool& error) {
    struct flock probe = LockRequest(F_WRLCK, kShareMarkerBase + marker, 1);
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0) {
        PlatformSetLastErrorFromErrno();
        error = true;
        return false;
    }
    return probe.l_type != F_UNLCK;
}

bool TakeMarker(int fd, int64_t marker) {
    struct flock lock = LockRequest(F_RDLCK, kShareMarkerBase + marker, 1);
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        PlatformSetLastErrorFromErrno();
        return false;
    }
    return true;
}

// Holds the exclusive guard of the file while an open checks and takes its
// markers, so that two opens racing each other are decided one after the
// other.
class Guard {
public:
    explicit Guard(int fd) : m_fd(fd) {
        int rc;
        do {
            rc = flock(m_fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        m_held = rc == 0;
        if (!m_held) PlatformSetLastErrorFromErrno();
    }
    ~Guard() {
        if (m_held) flock(m_fd, LOCK_UN);
    }
    bool Held() const { return m_held; }

private:
    int m_fd;
    bool m_held;
};

bool RangeLock(int fd, int64_t position, int64_t length, short type) {
    if (position < 0 || length < 0) {
        PlatformSetLastError(kPlatformErrorLockViolation);
        return false;
    }
    struct flock lock = LockRequest(type, position, length);
    if (length == 0) return true;  // an empty range locks nothing
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    if (errno == EBADF && type == F_WRLCK) {
        // A read-only descriptor can only hold a shared lock.
        lock.l_type = F_RDLCK;
        if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    }
    if (errno == EAGAIN || errno == EACCES)
        PlatformSetLastError(kPlatformErrorLockViolation);
    else
        PlatformSetLastErrorFromErrno();
    return false;
}

}  // namespace

struct ::flock LockRequest(short type, int64_t start, int64_t length) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return lock;
}

bool AcquireShareMarkers(int fd, bool readAccess, bool writeAccess, ShareMode share) {
    bool denyRead = share == kShareDenyReadWrite || share == kShareDenyRead;
    bool denyWrite = share == kShareDenyReadWrite || share == kShareDenyWrite;

    Guard guard(fd);
    if (!guard.Held()) return false;

    bool error = false;
    bool refused = (readAccess && MarkerTaken(fd, kDeniesRead, error)) ||
                   (writeAccess && MarkerTaken(fd, kDeniesWrite, error)) ||
                   (denyRead && MarkerTaken(fd, kHasRead, error)) ||
                   (denyWrite && MarkerTaken(fd, kHasWrite, error));
    if (error) return false;
    if (refused) {
        PlatformSetLastError(kPlatformErrorSharingViolation);
        return false;
    }
    if ((readAccess && !TakeMarker(fd, kHasRead)) || (writeAccess && !TakeMarker(fd, kHasWrite)) ||
        (denyRead && !TakeMarker(fd, kDeniesRead)) || (denyWrite && !TakeMarker(fd, kDeniesWrite)))
        return false;
    return true;
}

bool IsOpenElsewhere(int fd) {
    // Any marker held by another description means another open.
    struct flock probe = LockRequest(F_WRLCK, kShareMarkerBase, 4);
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
    return probe.l_type != F_UNLCK;
}

int HoldWaitMarker(const char* path, WaitMarker marker) {
    int fd;
    do {
        fd = open(KernelPath(path).c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        PlatformSetLastErrorFromErrno();
        return -1;
    }
    if (!TakeMarker(fd, marker)) {
        const int error = PlatformGetLastError();
        close(fd);
        PlatformSetLastError(error);
        return -1;
    }
    return fd;
}

void ReleaseWaitMarker(int fd) {
    if (fd >= 0) close(fd);
}

bool IsWaitMarkerHeld(const char* path, WaitMarker marker) {
    int fd;
    do {
        fd = open(KernelPath(path).c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    bool error = false;
    const bool waiting = MarkerTaken(fd, marker, error);
    close(fd);
    return waiting && !error;
}

bool LockFileRange(int fd, int64_t position, int64_t length) {
    return RangeLock(fd, position, length, F_WRLCK);
}

bool UnlockFileRange(int fd, int64_t position, int64_t length) {
    return RangeLock(fd, position, length, F_UNLCK);
}

}  // namespace platform
