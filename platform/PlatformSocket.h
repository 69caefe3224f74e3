// TCP sockets (IPv4) for the mail protocols, and the few host facts the
// outgoing mail headers need (host name, process id, time zone, local time).
//
// Every failing call stores its error as the last system error
// (PlatformGetLastError): errno for socket calls; for the resolver the
// getaddrinfo code, negated and offset by kPlatformResolverErrorBase so it
// never collides with errno. Writes never raise SIGPIPE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

constexpr int kPlatformResolverErrorBase = 0x20000;

// A dotted IPv4 text (a.b.c.d) in network byte order, without any look-up.
bool ParseIPv4Address(const char* text, uint32_t* address);

// The first IPv4 address of a host: a dotted text is taken as it is (no
// look-up); otherwise the name is resolved. Network byte order.
bool ResolveIPv4(const char* host, uint32_t* address);
// Every IPv4 address of a host in the resolver's order (a dotted text is
// its own single address). Network byte order; false when there is none.
bool ResolveIPv4All(const char* host, std::vector<uint32_t>& addresses);

// A new TCP socket, or -1.
int SocketCreateTcp();

// The socket's own receive and send time-outs (which also bound connect).
bool SocketSetTimeouts(int socket, int32_t seconds, int32_t microseconds);

// Blocking connect to an IPv4 address and port, both in network byte order.
bool SocketConnectIPv4(int socket, uint32_t address, uint16_t port);

// Waits up to the time-out for readability and/or writability. Returns -1
// on a wait error, 0 on time-out, 1 when ready; *readable / *writable (when
// given) tell which. A peer that closed counts as readable.
int SocketWait(int socket, bool read, bool write, int32_t seconds, int32_t microseconds,
               bool* readable = nullptr, bool* writable = nullptr);

// One recv / send (send with MSG_NOSIGNAL): bytes moved, 0 when the peer
// closed (recv), -1 on failure. Interrupted calls are repeated.
long SocketReceive(int socket, void* buffer, size_t size);
long SocketSend(int socket, const void* bytes, size_t length);
// The same without waiting for room: what the socket takes now, or -1 with
// EAGAIN when it takes nothing.
long SocketSendNoWait(int socket, const void* bytes, size_t length);
// A recv without waiting: -1 with EAGAIN when nothing has arrived.
long SocketReceiveNoWait(int socket, void* buffer, size_t size);

bool SocketSetNonBlocking(int socket, bool nonBlocking);
// Shut down both directions.
bool SocketShutdown(int socket);
bool SocketClose(int socket);

// A listening socket on 127.0.0.1 (port 0: any free port; *port receives
// the one taken). -1 on failure.
int SocketListenLoopback(uint16_t* port);
// The next connection of a listening socket, waiting up to milliseconds
// (negative: no limit); -1 on failure or time-out.
int SocketAccept(int listening, int milliseconds);

// The machine's host name (truncated to size - 1 bytes, NUL-terminated).
bool GetLocalHostName(char* out, size_t size);
// The canonical name of a host's address record; false when the look-up
// fails or gives none.
bool GetCanonicalHostName(const char* host, char* out, size_t size);

// The id of this process.
uint32_t GetCurrentProcessId();

// The host's standard time offset in seconds east of UTC (without daylight
// saving).
int32_t GetStandardTimeZoneOffset();

// The local calendar time of seconds since 1970.
struct LocalTimeParts {
    int year;     // e.g. 2024
    int month;    // 1-12
    int day;      // 1-31
    int weekday;  // 0 Sunday - 6 Saturday
    int hour;
    int minute;
    int second;
    int gmtOffset = 0;  // seconds east of UTC in force at that time (daylight saving included)
};
bool GetLocalTimeParts(int64_t seconds, LocalTimeParts* out);

}  // namespace platform
