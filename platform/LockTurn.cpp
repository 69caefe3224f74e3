#include "platform/LockTurn.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "platform/Invariant.h"
#include "platform/PlatformError.h"
#include "platform/PlatformFile.h"
#include "platform/ShareLock.h"

namespace platform {
namespace {

constexpr off_t kCounterLength = 8;
constexpr off_t kTicketBase = off_t(1) << 32;
// Far below the largest offset a lock can name.
constexpr uint64_t kLastTicket = uint64_t(1) << 62;
// Polling steps while a turn is awaited: short at first (most waits are
// for one short holder), never longer than a few milliseconds.
constexpr int64_t kFirstStepUs = 200;
constexpr int64_t kLongestStepUs = 4000;

bool SetLock(int fd, short type, off_t start, off_t length, bool wait)
{
    struct flock lock = LockRequest(type, start, length);
    int rc;
    do {
        rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

int OpenTurnFile(const char* path)
{
    const std::string kernel = KernelPath(path);
    int fd;
    do {
        fd = open(kernel.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPermissionReadWrite);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int64_t NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SleepUs(int64_t us)
{
    struct timespec step = {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    while (nanosleep(&step, &step) != 0 && errno == EINTR) {
    }
}

}  // namespace

std::string LockTurn::PathFor(const char* directory, const char* path)
{
    struct stat info = {};
    if (directory == nullptr || *directory == '\0' || path == nullptr || stat(KernelPath(path).c_str(), &info) != 0)
        return std::string();
    return PathFor(directory, static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino));
}

std::string LockTurn::PathFor(const char* directory, uint64_t device, uint64_t inode)
{
    if (directory == nullptr || *directory == '\0')
        return std::string();
    std::string result = KernelPath(directory);
    if (result.back() != '/')
        result += '/';
    result += std::to_string(static_cast<unsigned long long>(device));
    result += '-';
    result += std::to_string(static_cast<unsigned long long>(inode));
    return result;
}

bool LockTurn::IsWriterQueued(const char* turnPath) { return IsQueued(turnPath, false); }

bool LockTurn::IsQueued(const char* turnPath, bool writer)
{
    if (turnPath == nullptr || *turnPath == '\0')
        return false;
    int fd;
    do {
        fd = open(KernelPath(turnPath).c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    // A probe over every ticket: a write probe conflicts with any ticket, a
    // read probe with writers' tickets only (a probe needs no write access).
    struct flock probe = LockRequest(writer ? F_WRLCK : F_RDLCK, kTicketBase, 0);
    const bool queued = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    close(fd);
    return queued;
}

bool LockTurn::Take(const char* turnPath, bool writer)
{
    Release();
    if (turnPath == nullptr || *turnPath == '\0') {
        PlatformSetLastError(kPlatformErrorBadPathName);
        return false;
    }
    const int fd = OpenTurnFile(turnPath);
    if (fd < 0) {
        PlatformSetLastErrorFromErrno();
        return false;
    }
    // The guard is held for a few system calls only: waiting for it is
    // never long.
    if (!SetLock(fd, F_WRLCK, 0, kCounterLength, true)) {
        PlatformSetLastErrorFromErrno();
        close(fd);
        return false;
    }
    uint64_t next = 0;
    if (pread(fd, &next, sizeof next, 0) != static_cast<ssize_t>(sizeof next))
        next = 0;
    const uint64_t following = next + 1;
    const bool ok = next < kLastTicket &&
                    pwrite(fd, &following, sizeof following, 0) == static_cast<ssize_t>(sizeof following) &&
                    SetLock(fd, writer ? F_WRLCK : F_RDLCK, kTicketBase + static_cast<off_t>(next), 1, false);
    if (!ok) {
        PlatformSetLastErrorFromErrno();
        close(fd);
        return false;
    }
    SetLock(fd, F_UNLCK, 0, kCounterLength, false);
    m_fd = fd;
    m_ticket = next;
    m_writer = writer;
    m_reached = next == 0;
    return true;
}

bool LockTurn::IsReached()
{
    if (m_fd < 0 || m_reached)
        return true;
    // A writer waits for every earlier ticket, a reader for earlier writers
    // only: the probe's type decides which locks conflict with it.
    struct flock probe = LockRequest(m_writer ? F_WRLCK : F_RDLCK, kTicketBase, static_cast<off_t>(m_ticket));
    if (fcntl(m_fd, F_OFD_GETLK, &probe) != 0)
        return false;
    // The queue's order: a turn waits only for tickets taken before it.
    if (LR_BROKEN(probe.l_type == F_UNLCK ||
                  (probe.l_start >= kTicketBase && probe.l_start < kTicketBase + static_cast<off_t>(m_ticket))))
        return false;
    m_reached = probe.l_type == F_UNLCK;
    return m_reached;
}

bool LockTurn::Wait(int64_t timeoutMs)
{
    if (IsReached())
        return true;
    const int64_t deadline = NowUs() + (timeoutMs > 0 ? timeoutMs * 1000 : 0);
    int64_t step = kFirstStepUs;
    for (;;) {
        const int64_t left = deadline - NowUs();
        if (left <= 0)
            return false;
        SleepUs(step < left ? step : left);
        if (IsReached())
            return true;
        step = step * 2 < kLongestStepUs ? step * 2 : kLongestStepUs;
    }
}

void LockTurn::Release()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    m_ticket = 0;
    m_writer = false;
    m_reached = false;
}

}  // namespace platform
