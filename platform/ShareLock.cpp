#include "platform/ShareLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/Invariant.h"
#include "platform/PlatformError.h"
#include "platform/PlatformFile.h"

namespace platform {
namespace {

enum Marker : int64_t { kHasRead = 0, kHasWrite = 1, kDeniesRead = 2, kDeniesWrite = 3 };

bool TakeMarkers(int fd, int64_t from, int64_t to) {
    struct flock lock = LockRequest(F_RDLCK, kShareMarkerBase + from, to - from);
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        PlatformSetLastErrorFromErrno();
        return false;
    }
    return true;
}

bool TakeMarker(int fd, int64_t marker) { return TakeMarkers(fd, marker, marker + 1); }

// True when another open description holds a lock on some marker byte in
// [from, to). A write-lock probe conflicts with every lock of another
// description.
bool RunTaken(int fd, int64_t from, int64_t to, bool& error) {
    struct flock probe = LockRequest(F_WRLCK, kShareMarkerBase + from, to - from);
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0) {
        PlatformSetLastErrorFromErrno();
        error = true;
        return false;
    }
    return probe.l_type != F_UNLCK;
}

// Markers as bit sets (bit m for marker m, m < 4).
int64_t LowestBit(unsigned set) { return __builtin_ctz(set); }
int64_t SpanEnd(unsigned set) { return 32 - __builtin_clz(set); }
bool IsOneRun(unsigned set) {
    const unsigned shifted = set >> LowestBit(set);
    return (shifted & (shifted + 1)) == 0;
}

// Calls f(from, to) for each run of consecutive markers of the set.
template <class F>
void ForEachRun(unsigned set, F f) {
    int64_t marker = 0;
    while (set >> marker != 0) {
        if (!(set & (1u << marker))) {
            ++marker;
            continue;
        }
        int64_t end = marker;
        while (set & (1u << end)) ++end;
        f(marker, end);
        marker = end;
    }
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

    // The markers of other opens that refuse this one, and the markers this
    // open takes, as bit sets over the four share bytes.
    const unsigned refusing = (readAccess ? 1u << kDeniesRead : 0u) | (writeAccess ? 1u << kDeniesWrite : 0u) |
                              (denyRead ? 1u << kHasRead : 0u) | (denyWrite ? 1u << kHasWrite : 0u);
    const unsigned own = (readAccess ? 1u << kHasRead : 0u) | (writeAccess ? 1u << kHasWrite : 0u) |
                         (denyRead ? 1u << kDeniesRead : 0u) | (denyWrite ? 1u << kDeniesWrite : 0u);

    // Every open has some access and so holds a marker of it: an open
    // without one would be invisible to the share checks of later opens.
    if (LR_BROKEN(own != 0)) {
        PlatformSetLastError(kPlatformErrorSharingViolation);
        return false;
    }

    Guard guard(fd);
    if (!guard.Held()) return false;

    // Mostly no other open holds a marker at all: one probe over the span of
    // the refusing markers settles it. Only when something is held there is
    // each run of refusing markers probed on its own (a held marker between
    // them refuses nothing).
    bool error = false;
    bool refused = false;
    if (refusing != 0) {
        refused = RunTaken(fd, LowestBit(refusing), SpanEnd(refusing), error);
        if (refused && !error && !IsOneRun(refusing)) {
            refused = false;
            ForEachRun(refusing, [&](int64_t from, int64_t to) {
                if (!refused && !error) refused = RunTaken(fd, from, to, error);
            });
        }
    }
    if (error) return false;
    if (refused) {
        PlatformSetLastError(kPlatformErrorSharingViolation);
        return false;
    }
    // OFD locks of one description merge: a run taken at once is the same
    // lock as its bytes taken one by one.
    bool taken = true;
    ForEachRun(own, [&](int64_t from, int64_t to) {
        if (taken) taken = TakeMarkers(fd, from, to);
    });
    return taken;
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
    const bool waiting = RunTaken(fd, marker, marker + 1, error);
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
