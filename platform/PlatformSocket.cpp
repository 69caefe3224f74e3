/*
 * Wraps IPv4 name lookup, TCP sockets and local time queries in calls that report failure by their
 * result and, for system and resolver errors, through the platform's last error. A client resolves
 * a name, creates a socket, sets its limits, connects, then sends and receives; a listener binds
 * to loopback and accepts. Resolved addresses stay in network byte order all the way into connect.
 * Blocking and no-wait transfers share one pair of helpers that differ only in the flags passed.
 */
#include "platform/PlatformSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "platform/PlatformError.h"
#include "platform/PlatformWait.h"

namespace platform {

namespace {

// Returns false so that callers can write "ok || Fail()". It has to run straight after the failed
// call, before anything else changes errno.
bool Fail()
{
    PlatformSetLastErrorFromErrno();
    return false;
}

// Cuts text that does not fit and terminates it in any case: "localhost" with size 4 becomes
// "loc".
void CopyText(const char* text, char* out, size_t size)
{
    if (size == 0)
        return;
    size_t n = strlen(text);
    if (n >= size)
        n = size - 1;
    memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace

// The result is in network byte order, as inet_pton stores it. On failure the caller's value is
// left untouched.
bool ParseIPv4Address(const char* text, uint32_t* address)
{
    if (!text || !address)
        return false;
    in_addr parsed{};
    if (inet_pton(AF_INET, text, &parsed) != 1)
        return false;
    *address = parsed.s_addr;
    return true;
}

bool ResolveIPv4All(const char* host, std::vector<uint32_t>& addresses)
{
    addresses.clear();
    if (!host || !*host)
        return false;
    uint32_t one = 0;
    // A numeric address needs no resolver, so it returns before the announced wait below.
    if (ParseIPv4Address(host, &one)) {
        addresses.push_back(one);
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type the resolver would list an address once for each type, giving
    // duplicates.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    BeforeOutsideWait();
    const int rc = getaddrinfo(host, nullptr, &hints, &result);
    if (rc != 0 || !result) {
        // glibc's resolver codes are negative, so subtracting one moves it above the base: -2
        // becomes base + 2. EAI_SYSTEM means that the real reason is in errno.
        PlatformSetLastError(rc == EAI_SYSTEM ? errno : kPlatformResolverErrorBase - rc);
        return false;
    }
    for (addrinfo* at = result; at; at = at->ai_next)
        if (at->ai_family == AF_INET && at->ai_addr)
            addresses.push_back(reinterpret_cast<const sockaddr_in*>(at->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(result);
    return !addresses.empty();
}

bool ResolveIPv4(const char* host, uint32_t* address)
{
    if (!address)
        return false;
    // The first IPv4 address the name gives.
    std::vector<uint32_t> all;
    if (!ResolveIPv4All(host, all) || all.empty())
        return false;
    *address = all.front();
    return true;
}

int SocketCreateTcp()
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0)
        PlatformSetLastErrorFromErrno();
    return s;
}

// These limits apply to each blocking call, not to a whole transfer, and zero for both parts means
// no limit. If the second setting fails, the first stays in force.
bool SocketSetTimeouts(int socket, int32_t seconds, int32_t microseconds)
{
    timeval tv{};
    tv.tv_sec = seconds;
    tv.tv_usec = microseconds;
    if (setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        return Fail();
    if (setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        return Fail();
    return true;
}

// Address and port go into the structure unchanged, so both must already be in network byte order.
// On a non-blocking socket a connection still being set up returns false, with errno at
// EINPROGRESS.
bool SocketConnectIPv4(int socket, uint32_t address, uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = port;
    BeforeOutsideWait();
    int rc;
    do {
        rc = connect(socket, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 || Fail();
}

// Returns 1 when a requested direction is ready, 0 when the time runs out and -1 on failure. Both
// outputs are cleared first, so they are false on every path but the ready one.
int SocketWait(int socket, bool read, bool write, int32_t seconds, int32_t microseconds, bool* readable,
               bool* writable)
{
    if (readable)
        *readable = false;
    if (writable)
        *writable = false;
    if (socket < 0) {
        PlatformSetLastError(EBADF);
        return -1;
    }
    pollfd p{};
    p.fd = socket;
    p.events = static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0));
    if (seconds < 0)
        seconds = 0;
    if (microseconds < 0)
        microseconds = 0;
    timespec limit{};
    // Whole seconds are carried over because tv_nsec must stay below one second: 1 s and 2500000
    // µs become 3 s and 500000000 ns.
    limit.tv_sec = seconds + microseconds / 1000000;
    limit.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
    int rc;
    do {
        rc = ppoll(&p, 1, &limit, nullptr);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        PlatformSetLastErrorFromErrno();
        return -1;
    }
    if (rc == 0)
        return 0;
    if (p.revents & POLLNVAL) {
        PlatformSetLastError(EBADF);
        return -1;
    }
    // An error or hang-up makes the next read or write report it.
    const bool broken = (p.revents & (POLLERR | POLLHUP)) != 0;
    // A broken connection counts as ready only for the directions asked for; with neither asked
    // for, the result is 0.
    const bool r = read && ((p.revents & POLLIN) || broken);
    const bool w = write && ((p.revents & POLLOUT) || broken);
    if (readable)
        *readable = r;
    if (writable)
        *writable = w;
    return (r || w) ? 1 : 0;
}

namespace {

// recv/send with the given flags, retried when a signal interrupts them.
long ReceiveWith(int socket, void* buffer, size_t size, int flags)
{
    ssize_t n;
    do {
        n = recv(socket, buffer, size, flags);
    } while (n < 0 && errno == EINTR);
    // A result of 0 is no error: on a TCP socket the peer has ended its sending side.
    if (n < 0)
        PlatformSetLastErrorFromErrno();
    return static_cast<long>(n);
}

long SendWith(int socket, const void* bytes, size_t length, int flags)
{
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error even where SIGPIPE is not
        // ignored. The count returned may be less than length, so callers must send the rest
        // themselves.
        n = send(socket, bytes, length, MSG_NOSIGNAL | flags);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        PlatformSetLastErrorFromErrno();
    return static_cast<long>(n);
}

}  // namespace

long SocketReceive(int socket, void* buffer, size_t size) { return ReceiveWith(socket, buffer, size, 0); }

long SocketSend(int socket, const void* bytes, size_t length) { return SendWith(socket, bytes, length, 0); }

// Does not block even on a blocking socket. With nothing waiting it returns -1 with errno at
// EAGAIN, which is not a broken connection.
long SocketReceiveNoWait(int socket, void* buffer, size_t size)
{
    return ReceiveWith(socket, buffer, size, MSG_DONTWAIT);
}

long SocketSendNoWait(int socket, const void* bytes, size_t length)
{
    return SendWith(socket, bytes, length, MSG_DONTWAIT);
}

bool SocketSetNonBlocking(int socket, bool nonBlocking)
{
    const int flags = fcntl(socket, F_GETFL, 0);
    if (flags < 0)
        return Fail();
    // Starts from the current flags so that the other status flags survive the change.
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(socket, F_SETFL, wanted) == 0 || Fail();
}

bool SocketShutdown(int socket)
{
    // Ends both directions but keeps the descriptor, which still has to go through SocketClose.
    return shutdown(socket, SHUT_RDWR) == 0 || Fail();
}

bool SocketClose(int socket)
{
    // close is not repeated on EINTR: the descriptor is gone either way.
    return close(socket) == 0 || Fail();
}

// The port is in host byte order here, unlike in SocketConnectIPv4. Null or 0 lets the kernel
// choose a free one, which getsockname then finds and the caller gets back through port.
int SocketListenLoopback(uint16_t* port)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) {
        PlatformSetLastErrorFromErrno();
        return -1;
    }
    const int on = 1;
    // Lets the port be bound again while old connections on it are still in TIME_WAIT.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port ? *port : 0);
    socklen_t len = sizeof at;
    if (bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || listen(s, 8) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
        // The error is recorded before close, which may change errno.
        PlatformSetLastErrorFromErrno();
        close(s);
        return -1;
    }
    if (port)
        *port = ntohs(at.sin_port);
    return s;
}

// A negative time waits without limit. Running out of time also returns -1 but leaves the last
// error alone, so that value may stem from an earlier call.
int SocketAccept(int listening, int milliseconds)
{
    pollfd p{};
    p.fd = listening;
    p.events = POLLIN;
    int rc;
    do {
        rc = poll(&p, 1, milliseconds < 0 ? -1 : milliseconds);
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0) {
        if (rc < 0)
            PlatformSetLastErrorFromErrno();
        return -1;
    }
    int s;
    do {
        // The accepted descriptor does not inherit close-on-exec from the listener, so it is
        // requested here.
        s = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    if (s < 0)
        PlatformSetLastErrorFromErrno();
    return s;
}

bool GetLocalHostName(char* out, size_t size)
{
    if (!out || size == 0)
        return false;
    char name[1024];
    if (gethostname(name, sizeof name) != 0)
        return Fail();
    // A name cut to fit may come back without its terminator.
    name[sizeof name - 1] = '\0';
    CopyText(name, out, size);
    return true;
}

bool GetCanonicalHostName(const char* host, char* out, size_t size)
{
    if (!host || !*host || !out || size == 0)
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* result = nullptr;
    const int rc = getaddrinfo(host, nullptr, &hints, &result);
    if (rc != 0 || !result) {
        PlatformSetLastError(rc == EAI_SYSTEM ? errno : kPlatformResolverErrorBase - rc);
        return false;
    }
    // The canonical name is carried by the first result; out is written only when it is not empty,
    // and before the list is freed.
    const bool found = result->ai_canonname && *result->ai_canonname;
    if (found)
        CopyText(result->ai_canonname, out, size);
    freeaddrinfo(result);
    return found;
}

uint32_t GetCurrentProcessId()
{
    return static_cast<uint32_t>(getpid());
}

// Seconds east of UTC without daylight saving: one hour east, timezone is -3600 and the result
// 3600.
int32_t GetStandardTimeZoneOffset()
{
    tzset();
    // `timezone` holds seconds west of UTC for standard time.
    return static_cast<int32_t>(-timezone);
}

bool GetLocalTimeParts(int64_t seconds, LocalTimeParts* out)
{
    if (!out)
        return false;
    const time_t t = static_cast<time_t>(seconds);
    tm parts{};
    if (!localtime_r(&t, &parts))
        return false;
    // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1; the weekday
    // stays 0 for Sunday. The offset below includes daylight saving at that moment, unlike
    // GetStandardTimeZoneOffset.
    out->year = parts.tm_year + 1900;
    out->month = parts.tm_mon + 1;
    out->day = parts.tm_mday;
    out->weekday = parts.tm_wday;
    out->hour = parts.tm_hour;
    out->minute = parts.tm_min;
    out->second = parts.tm_sec;
    out->gmtOffset = static_cast<int>(parts.tm_gmtoff);
    return true;
}

}  // namespace platform
