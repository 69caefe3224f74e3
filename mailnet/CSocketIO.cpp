/*
 * Carries SMTP and POP conversations over a TCP socket, plain or under TLS, with bounds on waiting
 * time, answer size and log size. CSSLSocket holds the OpenSSL objects, while CSocketIO holds the
 * descriptor, the receive buffer, the log and the optional send buffer. A session runs Connect,
 * perhaps StartTLS, then SendCommand followed by a reply reader, and ends with Close. The readers
 * pull bytes through Receive into m_buffer, and what lies behind a finished POP reply waits in
 * m_kept for the next read. BoundedWait cuts waits to the deadlines; failures leave their kind in
 * m_error, and GiveUp also keeps the first reason and may close the connection.
 */
#include "mailnet/CSocketIO.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <exception>
#include <new>

#include "core/FileSystem.h"
#include "core/HByteBuffer.h"
#include "core/HException.h"
#include "core/HStdioFile.h"
#include "platform/PlatformCtime.h"
#include "platform/PlatformError.h"
#include "platform/PlatformSocket.h"

// ---- CSSLSocket -----------------------------------------------------------------

int64_t CConnectionLimits::Now()
{
    // The steady clock does not jump when the system time is set. Its values have no calendar
    // meaning, so a deadline compared with Now() must itself be computed from Now().
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

// Whole milliseconds only: {0, 100} becomes 0. LeftUntil and ReceiveWithin depend on that
// truncation to recognise the drain's short wait.
int64_t MillisecondsOf(const CSocketTimeout& timeout)
{
    return static_cast<int64_t>(timeout.seconds) * 1000 + timeout.microseconds / 1000;
}

CSocketTimeout TimeoutOf(int64_t milliseconds)
{
    // A deadline that has already passed gives a negative remainder, which would otherwise turn
    // into negative seconds and microseconds. As an example of the split, 1500 becomes 1 second
    // and 500000 microseconds.
    if (milliseconds < 0)
        milliseconds = 0;
    CSocketTimeout timeout;
    timeout.seconds = static_cast<int32_t>(milliseconds / 1000);
    timeout.microseconds = static_cast<int32_t>((milliseconds % 1000) * 1000);
    return timeout;
}

// The part of a call's total wait still left at the deadline; a wait of
// less than a millisecond keeps its microseconds (the drain's short wait).
CSocketTimeout LeftUntil(int64_t deadline, const CSocketTimeout& whole)
{
    // For {0, 100} the deadline equals the starting time, so the subtraction below would give zero
    // and the short wait would vanish.
    if (MillisecondsOf(whole) == 0)
        return whole;
    return TimeoutOf(deadline - CConnectionLimits::Now());
}

// The function-local static is built on first use, so the path can also be set from another file's
// static initialisation. No lock is taken here: set it before other threads start connections.
HString& TrustedCAFile()
{
    static HString path;
    return path;
}

}  // namespace

// Affects later calls of Start; a connection that already has its context keeps the store it
// loaded.
void CSSLSocket::SetTrustedCAFile(const char* path)
{
    TrustedCAFile().Assign(path ? path : "");
}

const HString& CSSLSocket::GetTrustedCAFile()
{
    return TrustedCAFile();
}

// Leaves the descriptor open: SSL_set_fd does not hand over ownership, so CSocketIO::Close still
// has to close the socket after this object is gone.
CSSLSocket::~CSSLSocket()
{
    if (m_connection)
        SSL_free(m_connection);
    if (m_context)
        SSL_CTX_free(m_context);
}

// A time-out and a failed wait both come back as false. Callers then return the last OpenSSL
// result, from which GetError can still tell what was outstanding.
bool CSSLSocket::Wait(bool read, bool write, const CSocketTimeout& timeout) const
{
    return platform::SocketWait(m_socket, read, write, timeout.seconds, timeout.microseconds) > 0;
}

// Waits in the direction OpenSSL asks for, not the one the caller works in: a TLS read may first
// need to write, and the other way round. Other errors give false, which ends the caller's retry
// loop.
bool CSSLSocket::WaitFor(int sslError, const CSocketTimeout& timeout) const
{
    if (sslError == SSL_ERROR_WANT_READ)
        return Wait(true, false, timeout);
    if (sslError == SSL_ERROR_WANT_WRITE)
        return Wait(false, true, timeout);
    return false;
}

// OpenSSL derives the answer from the result together with the thread's error queue, so ask on the
// same thread, right after the failing call. Without a connection the answer fits the -1 that Read
// and Write return.
int CSSLSocket::GetError(int result) const
{
    return m_connection ? SSL_get_error(m_connection, result) : SSL_ERROR_SSL;
}

// Runs the client handshake on a socket that is already connected and stays the caller's. False
// covers set-up, certificate and handshake failures; GetVerifyFailure has text only for an
// unreadable authority or a rejected certificate.
bool CSSLSocket::Start(int socket, const CSocketTimeout& timeout, const char* host, const char* trustedCA)
{
    // One attempt per object: the context of a failed Start also blocks a second one, which is why
    // StartTLS creates a new object.
    if (m_context || m_connection || socket < 0)
        return false;
    // OpenSSL allows this call to be repeated, so each connection can make it without a global
    // start-up step.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    // Errors left by earlier work of the thread must not be reported as
    // this connection's.
    ERR_clear_error();

    m_context = SSL_CTX_new(TLS_client_method());
    if (!m_context)
        return false;
    m_verifyFailure.Release();
    // The connection's own authority (a file or a hashed directory) comes
    // first, then the process-wide file, then the system store.
    const HString& caFile = TrustedCAFile();
    int loaded = 0;
    if (trustedCA != nullptr && *trustedCA != '\0') {
        const bool directory = IsDirectory(trustedCA);
        loaded = SSL_CTX_load_verify_locations(m_context, directory ? nullptr : trustedCA,
                                               directory ? trustedCA : nullptr);
        // A configured authority that cannot be read ends the attempt. Falling through to the
        // process-wide file or the system store would accept certificates the caller meant to
        // exclude.
        if (loaded != 1) {
            m_verifyFailure.Format("cannot read the trusted certificate authority %s", trustedCA);
            return false;
        }
    } else {
        loaded = caFile.IsEmpty() ? SSL_CTX_set_default_verify_paths(m_context)
                                  : SSL_CTX_load_verify_locations(m_context, caFile.GetText(), nullptr);
    }
    if (loaded != 1)
        return false;
    // With SSL_VERIFY_PEER and no callback, OpenSSL itself aborts the handshake when the chain or
    // the host check fails, so a positive SSL_connect below also means a verified peer.
    SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);

    m_connection = SSL_new(m_context);
    if (!m_connection)
        return false;

    // The certificate must name the host the caller connected to: an
    // address text is checked against the certificate's IP entries, a
    // name against its DNS names (and sent as SNI).
    if (!host || !*host)
        return false;
    // Receives the parsed value only because the parser wants somewhere to put it; the check below
    // works on the text.
    uint32_t address = 0;
    if (platform::ParseIPv4Address(host, &address)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_connection), host) != 1)
            return false;
    } else {
        if (SSL_set1_host(m_connection, host) != 1)
            return false;
        // SNI is defined for DNS names and not for address literals, so the address branch above
        // sends none.
        SSL_set_tlsext_host_name(m_connection, host);
    }

    // On a blocking descriptor SSL_connect, SSL_read and SSL_write could sit in the system call
    // past the deadline. Non-blocking, they return WANT_READ or WANT_WRITE and the waiting happens
    // in WaitFor, which is bounded.
    if (!platform::SocketSetNonBlocking(socket, true))
        return false;
    m_socket = socket;
    if (SSL_set_fd(m_connection, socket) != 1)
        return false;

    // The time-out bounds the whole handshake: a peer dribbling its
    // records must not stretch it.
    const int64_t deadline = CConnectionLimits::Now() + MillisecondsOf(timeout);
    // Each round takes the handshake as far as the bytes at hand allow, then waits for the socket
    // with what is left of the time.
    for (;;) {
        const int rc = SSL_connect(m_connection);
        if (rc > 0)
            return true;
        // Asked before the general error so that a rejected certificate yields its own reason.
        // While no certificate has been checked the result reads X509_V_OK, so an ordinary
        // WANT_READ goes on to the wait.
        const long verified = SSL_get_verify_result(m_connection);
        if (verified != X509_V_OK) {
            m_verifyFailure.Assign(X509_verify_cert_error_string(verified));
            return false;
        }
        if (!WaitFor(SSL_get_error(m_connection, rc), LeftUntil(deadline, timeout)))
            return false;
    }
}

// Returns the byte count or the last non-positive OpenSSL result. After a time-out that result
// still maps to WANT_READ or WANT_WRITE, which is how ReceiveWithin tells a quiet peer from a
// broken connection.
int CSSLSocket::Read(void* buffer, int size, const CSocketTimeout& timeout)
{
    if (!m_connection)
        return -1;
    const int64_t deadline = CConnectionLimits::Now() + MillisecondsOf(timeout);
    for (;;) {
        const int rc = SSL_read(m_connection, buffer, size);
        if (rc > 0 || !WaitFor(SSL_get_error(m_connection, rc), LeftUntil(deadline, timeout)))
            return rc;
    }
}

int CSSLSocket::Write(const void* bytes, int length, const CSocketTimeout& timeout)
{
    if (!m_connection)
        return -1;
    const int64_t deadline = CConnectionLimits::Now() + MillisecondsOf(timeout);
    for (;;) {
        // OpenSSL requires an interrupted write to be repeated with the same data and length, so
        // neither may change between rounds.
        const int rc = SSL_write(m_connection, bytes, length);
        if (rc > 0 || !WaitFor(SSL_get_error(m_connection, rc), LeftUntil(deadline, timeout)))
            return rc;
    }
}

int CSSLSocket::Shutdown(const CSocketTimeout& timeout)
{
    if (!m_connection)
        return -1;
    const int64_t deadline = CConnectionLimits::Now() + MillisecondsOf(timeout);
    for (;;) {
        const int rc = SSL_shutdown(m_connection);
        // SSL_shutdown returns 0 once our close notice is sent and the peer's has not come. That
        // is accepted, so closing does not wait for the peer's answer.
        if (rc >= 0 || !WaitFor(SSL_get_error(m_connection, rc), LeftUntil(deadline, timeout)))
            return rc;
    }
}

// ---- CSocketIO: set-up ---------------------------------------------------------------

CSocketIO::CSocketIO() = default;

// Without the buffer AppendSend and FlushSend refuse to work; Send and SendCommand do not need it.
CSocketIO::CSocketIO(bool withSendBuffer)
{
    if (withSendBuffer)
        m_sendBuffer = new HByteBuffer();
}

// Close comes before the log is deleted because it writes its last entry there. Both may throw,
// and an exception leaving a destructor would end the program.
CSocketIO::~CSocketIO()
{
    try {
        Close();
    } catch (...) {
    }
    if (m_log) {
        try {
            m_log->Close();
        } catch (...) {
        }
        delete m_log;
    }
    std::free(m_buffer);
    delete m_sendBuffer;
}

void CSocketIO::SetTimeout(uint32_t milliseconds)
{
    // For example, 2500 ms becomes 2 seconds and 500000 microseconds. This limits a single wait;
    // the deadlines checked in BoundedWait limit the whole exchange.
    m_timeout.seconds = static_cast<int32_t>(milliseconds / 1000);
    m_timeout.microseconds = static_cast<int32_t>((milliseconds % 1000) * 1000);
    m_error = kErrorNone;
}

// A null or empty path is refused and leaves a running log as it was. When the new file cannot be
// opened, logging stops and m_log is null again.
bool CSocketIO::SetLogFile(const char* path)
{
    if (!path || !*path)
        return false;
    if (m_log) {
        try {
            m_log->Close();
        } catch (...) {
        }
    } else {
        HString directory;
        GetDirectoryName(HString(path), directory);
        if (!directory.IsEmpty() && !CreateDirectories(directory.GetText(), true))
            return false;
        m_log = new HStdioFile();
    }
    m_logPath.Assign(path);
    const uint32_t flags = kFileReadWrite | kFileCreate | kFileNoTruncate | kFileBinary | kFileShareDenyAll;
    bool opened = false;
    try {
        opened = m_log->Open(path, flags, nullptr);
        // New entries go behind what the file already holds, and RotateLogIfFull takes the
        // position reached here as the file's size.
        if (opened)
            m_log->SeekToEnd();
    } catch (const HException&) {
        opened = false;
    }
    if (!opened) {
        try {
            m_log->Close();
        } catch (...) {
        }
        delete m_log;
        m_log = nullptr;
        return false;
    }
    // A file left full by an earlier run is rotated at once. Rotation may lose the log object, so
    // the result is read from m_log afterwards and not assumed.
    RotateLogIfFull();
    return m_log != nullptr;
}

void CSocketIO::RotateLogIfFull()
{
    // A bound of zero switches rotation off.
    if (!m_log || m_limits.logFileBytes == 0)
        return;
    int64_t size = 0;
    try {
        // The position equals the size because the log is opened at its end and then only written
        // to.
        size = m_log->GetPosition();
    } catch (const HException&) {
        return;
    }
    if (size < static_cast<int64_t>(m_limits.logFileBytes))
        return;
    // One older generation is kept: the log never takes more than twice
    // its bound, however much a server sends.
    try {
        m_log->Close();
    } catch (...) {
    }
    HString older;
    older.Format("%s.1", m_logPath.GetText());
    // The previous generation goes first to free the name for the rename: for mail.log, the old
    // mail.log.1 is removed and mail.log then becomes mail.log.1.
    TryRemoveFile(older.GetText());
    RenameFile(m_logPath.GetText(), older.GetText());
    const uint32_t flags = kFileReadWrite | kFileCreate | kFileNoTruncate | kFileBinary | kFileShareDenyAll;
    bool opened = false;
    try {
        opened = m_log->Open(m_logPath.GetText(), flags, nullptr);
        if (opened)
            m_log->SeekToEnd();
    } catch (const HException&) {
        opened = false;
    }
    // If the log cannot be reopened, logging ends quietly and the connection carries on. Code that
    // runs after a rotation must therefore test m_log again.
    if (!opened) {
        delete m_log;
        m_log = nullptr;
    }
}

// Sets one deadline for the whole exchange, so a server that keeps sending small pieces does not
// extend it. A commandMs of zero means no deadline.
void CSocketIO::StartCommandClock()
{
    m_deadline = m_limits.commandMs != 0 ? CConnectionLimits::Now() + m_limits.commandMs : 0;
}

// Replaces the command's deadline with one that suits the message's size. With a floor of 30000 ms
// and a minimum rate of 10000, a size of 2000000 adds 200000 ms, giving 230 seconds. An unknown
// size, passed as zero or less, gets just the floor.
void CSocketIO::StartMessageClock(int64_t size)
{
    int64_t bound = m_limits.messageFloorMs;
    if (m_limits.minimumRate != 0 && size > 0)
        bound += size * 1000 / m_limits.minimumRate;
    m_deadline = bound != 0 ? CConnectionLimits::Now() + bound : 0;
}

// Sets wait to the shortest of the time-out, the exchange's deadline and the account's deadline.
// With a 60 second time-out and 20 seconds left, the wait is 20 seconds. False means that the time
// is up and GiveUp has already run, so the socket may be closed.
bool CSocketIO::BoundedWait(CSocketTimeout& wait)
{
    wait = m_timeout;
    int64_t end = m_deadline;
    bool account = false;
    // The earlier deadline wins, and it also decides which reason is reported. Zero stands for
    // "not set" in both, so it must not be compared as a time.
    if (m_limits.accountDeadline != 0 && (end == 0 || m_limits.accountDeadline < end)) {
        end = m_limits.accountDeadline;
        account = true;
    }
    if (end == 0)
        return true;
    const int64_t left = end - CConnectionLimits::Now();
    if (left <= 0) {
        GiveUp(kErrorSocket, account ? "the account's time is up; the server did not finish in time"
                                     : "no complete answer from the server in time");
        return false;
    }
    // At least one millisecond is left here, so the shortened wait does not drop to zero.
    if (left < MillisecondsOf(wait))
        wait = TimeoutOf(left);
    return true;
}

// Records a failure that ends the exchange. When closeOnGiveUp is set the socket, the TLS object
// and the kept bytes are gone on return, so callers must take what they need from them first.
void CSocketIO::GiveUp(int32_t error, const char* reason)
{
    m_error = error;
    // The first reason is the cause; later failures are often just its consequences, so they
    // change m_error but not the stored reason.
    if (m_giveUp.IsEmpty() && reason != nullptr) {
        m_giveUp.Assign(reason);
        m_giveUpError = error;
        try {
            HString line;
            line.Format("%s.\r\n", reason);
            WriteLog(kLogStatus, line.GetText());
        } catch (...) {
        }
    }
    if (m_limits.closeOnGiveUp) {
        try {
            Close();
        } catch (...) {
        }
    }
    // Set last, so the caller finds this error whatever the logging and the close did in between.
    m_error = error;
}

// Ask directly after the failing call, because a later system call may overwrite the value.
int CSocketIO::GetLastSocketError()
{
    return PlatformGetLastError();
}

// ---- connection -------------------------------------------------------------------------

bool CSocketIO::Connect(const char* host, uint16_t port)
{
    m_error = kErrorNone;
    if (!host) {
        m_error = kErrorHost;
        return false;
    }
    // A preset address skips the name lookup. The host text still goes to the log and, through
    // m_host, to the certificate check in StartTLS.
    uint32_t address = m_connectAddress;
    if (!m_hasConnectAddress && !platform::ResolveIPv4(host, &address)) {
        m_error = kErrorHost;
        return false;
    }
    m_host.Assign(host);
    char line[256];
    // The member is overwritten here, so a previous connection must have been closed before.
    m_socket = platform::SocketCreateTcp();
    if (m_socket == -1) {
        std::snprintf(line, sizeof line, "Error socket: socketID(%d), SocketError(%d).\r\n", -1,
                      GetLastSocketError());
        WriteLog(kLogStatus, line);
        m_error = kErrorSocket;
        return false;
    }
    // The greeting is the first answer: its clock starts with the connect,
    // which itself waits no longer than the command's bound.
    StartCommandClock();
    CSocketTimeout wait;
    BoundedWait(wait);
    platform::SocketSetTimeouts(m_socket, wait.seconds, wait.microseconds);

    // Address and port as held in network byte order, read as
    // little-endian integers: 192.168.0.1 port 25 is [0100a8c0:1900].
    const unsigned char* a = reinterpret_cast<const unsigned char*>(&address);
    const uint32_t addressWord = a[0] | (a[1] << 8) | (a[2] << 16) | (static_cast<uint32_t>(a[3]) << 24);
    // Swaps the two bytes: port 587 is 0x024b and becomes 0x4b02. The same value is passed to the
    // connect call below as the network-order port.
    const uint32_t portWord = ((port >> 8) & 0xFF) | ((port & 0xFF) << 8);
    HString connectLine;
    connectLine.Format("Connect...(%s:%u [%08x:%04x]).\r\n", host, static_cast<unsigned>(port), addressWord,
                       portWord);
    WriteLog(kLogStatus, connectLine.GetText());

    const uint16_t networkPort = static_cast<uint16_t>(portWord);
    if (platform::SocketConnectIPv4(m_socket, address, networkPort)) {
        // Marks the socket as connected; Close shuts down only such a socket before closing it.
        m_connectResult = 0;
        WriteLog(kLogStatus, "Connection established.\r\n");
        return true;
    }
    std::snprintf(line, sizeof line, "Error connect: socketID(%d), SocketError(%d).\r\n", m_socket,
                  GetLastSocketError());
    WriteLog(kLogStatus, line);
    platform::SocketClose(m_socket);
    m_socket = -1;
    m_error = kErrorSocket;
    return false;
}

bool CSocketIO::StartTLS()
{
    if (m_socket == -1)
        return false;
    // Bytes that came in the clear behind the reply that began TLS must
    // never pass for a reply under it.
    m_kept.clear();
    // Stays with the connection until Close deletes it, also when the start fails.
    m_ssl = new CSSLSocket();
    CSocketTimeout wait;
    if (!BoundedWait(wait))
        return false;
    if (m_ssl->Start(m_socket, wait, m_host.GetText(), m_trustedCA.GetText())) {
        // Set only after the handshake has succeeded. Until then reads and writes take the plain
        // path, and Close does not send a TLS close notice.
        m_tlsActive = true;
        return true;
    }
    // The reason is built before GiveUp, since GiveUp may call Close, which deletes m_ssl and the
    // failure text inside it.
    HString reason;
    if (!m_ssl->GetVerifyFailure().IsEmpty())
        reason.Format("証明書を検証できません (%s: %s)", m_host.GetText(), m_ssl->GetVerifyFailure().GetText());
    else
        reason.Format("TLS handshake with %s failed", m_host.GetText());
    GiveUp(kErrorTLS, reason.GetText());
    // Whatever the limits say, a connection whose TLS start failed is of no
    // use to anyone.
    try {
        Close();
    } catch (...) {
    }
    return false;
}

// May be called repeatedly; without a socket it returns true. The receive buffer is not released
// here, so an answer already read stays available.
bool CSocketIO::Close()
{
    if (m_ssl) {
        // The close notice travels over the socket, so TLS is ended before the socket is. The
        // plain time-out is used because BoundedWait could call GiveUp, which may call Close
        // again.
        if (m_tlsActive)
            m_ssl->Shutdown(m_timeout);
        delete m_ssl;
        m_ssl = nullptr;
    }
    m_tlsActive = false;
    m_kept.clear();
    if (m_socket == -1)
        return true;
    if (m_connectResult == 0)
        platform::SocketShutdown(m_socket);
    const bool closed = platform::SocketClose(m_socket);
    m_socket = -1;
    m_connectResult = -1;
    try {
        WriteLog(kLogStatus, "Connection Closed.\r\n");
    } catch (...) {
    }
    return closed;
}

// ---- receive buffer ---------------------------------------------------------------------

bool CSocketIO::GrowBuffer(uint32_t need, uint32_t keep)
{
    // The comparison is strict, so the capacity stays above the bytes needed. A buffer that is
    // already large enough is left untouched, and pointers into it stay valid.
    if (need < m_capacity && m_buffer)
        return true;
    if (need >= UINT32_MAX - 1 - m_growStep)
        return false;
    // Doubling keeps a long answer's growth linear; the bound of the
    // connection caps the step, not the need.
    uint64_t capacity = std::max<uint64_t>(static_cast<uint64_t>(m_capacity) * 2, m_growStep);
    if (m_limits.maxBuffer != 0 && capacity > m_limits.maxBuffer)
        capacity = m_limits.maxBuffer;
    // Example with a step of 4096, a capacity of 4096 and a need of 5000: doubling gives 8192,
    // which fits. Under a maximum of 4500 the step is cut to 4500, too little, so 5000 + 4096 =
    // 9096 is taken.
    if (capacity <= need)
        capacity = static_cast<uint64_t>(need) + m_growStep;
    if (capacity > UINT32_MAX - 1)
        return false;
    // The extra byte is for the terminator behind a completely filled buffer. On failure realloc
    // leaves the old block alone, so m_buffer and m_capacity still match.
    char* grown = static_cast<char*>(std::realloc(m_buffer, static_cast<size_t>(capacity) + 1));
    if (!grown)
        return false;
    m_buffer = grown;
    m_capacity = static_cast<uint32_t>(capacity);
    if (keep < m_capacity)
        m_buffer[keep] = '\0';
    return true;
}

// Makes room for a known size and keeps the first keep bytes, which become the new m_length.
// Unlike GrowBuffer it takes the capacity literally and does not copy what lies behind keep.
bool CSocketIO::Reserve(uint32_t capacity, uint32_t keep)
{
    if (capacity == 0) {
        FreeBuffer();
        return true;
    }
    // Bytes to keep must exist in the old buffer and fit into the new one, otherwise the copy
    // would run past one of them.
    if (keep > capacity || keep > m_capacity)
        return false;
    if (capacity == UINT32_MAX) {
        m_error = kErrorNoMemory;
        return false;
    }
    // A larger buffer is not shrunk, so one sized for a message also serves later replies.
    // Capacity zero is the way to give the memory back.
    if (m_capacity < capacity) {
        char* fresh = static_cast<char*>(std::malloc(static_cast<size_t>(capacity) + 1));
        if (!fresh) {
            m_error = kErrorNoMemory;
            return false;
        }
        if (keep > 0)
            std::memcpy(fresh, m_buffer, keep);
        std::free(m_buffer);
        m_buffer = fresh;
        m_capacity = capacity;
    }
    m_buffer[keep] = '\0';
    m_length = keep;
    return true;
}

// Pointers handed out earlier, such as ReadReply's result, are invalid after this.
void CSocketIO::FreeBuffer()
{
    std::free(m_buffer);
    m_buffer = nullptr;
    m_capacity = 0;
    m_length = 0;
}

// Searches bytes from start up to, but not including, end. The length is explicit because received
// data may contain NUL bytes, where a string search would stop. The result points into m_buffer
// and does not survive a growth.
const char* CSocketIO::FindInBuffer(const char* text, uint32_t end, uint32_t start) const
{
    if (!m_buffer || !text || !*text)
        return nullptr;
    if (end > m_capacity)
        end = m_capacity;
    const size_t n = std::strlen(text);
    if (start >= end || end - start < n)
        return nullptr;
    const void* found = memmem(m_buffer + start, end - start, text, n);
    return static_cast<const char*>(found);
}

// ---- reading -----------------------------------------------------------------------------

uint32_t CSocketIO::Receive(uint32_t offset, bool log)
{
    return ReceiveWithin(offset, log, m_timeout);
}

// Appends one read's worth of bytes at offset and returns the new total, not the number of bytes
// added; 0 means failure, with the kind in m_error. Offset 0 begins a new answer and overwrites
// the old one. tlsWait can shorten the TLS read, which the drain in SendCommand uses.
uint32_t CSocketIO::ReceiveWithin(uint32_t offset, bool log, const CSocketTimeout& tlsWait)
{
    if (m_socket == -1) {
        if (offset == 0)
            FreeBuffer();
        m_error = kErrorClosed;
        return 0;
    }
    m_error = kErrorNone;
    if (offset == 0) {
        if (!Reserve(m_growStep + 1, 0)) {
            m_error = kErrorNoMemory;
            return 0;
        }
    } else if (!m_buffer || offset > m_capacity) {
        // Appending behind bytes the buffer never held would expose garbage.
        m_error = kErrorNoMemory;
        return 0;
    }
    // These bytes are not logged here, because the read that fetched them already passed the
    // logging step.
    if (!m_kept.empty()) {
        // The next reply began in an earlier read: its bytes come first, and
        // the socket is read only when they do not complete it.
        const size_t got = m_kept.size();
        if (got > UINT32_MAX - 1 - offset || !GrowBuffer(offset + static_cast<uint32_t>(got), offset)) {
            FreeBuffer();
            m_error = kErrorNoMemory;
            return 0;
        }
        std::memcpy(m_buffer + offset, m_kept.data(), got);
        m_length = offset + static_cast<uint32_t>(got);
        m_buffer[m_length] = '\0';
        m_kept.clear();
        return m_length;
    }

    // The read may take no more than what is left of the exchange's time.
    CSocketTimeout wait;
    if (!BoundedWait(wait)) {
        FreeBuffer();
        return 0;
    }
    // The short drain wait of SendCommand stays as short as it is.
    const CSocketTimeout tlsBound =
        MillisecondsOf(tlsWait) < MillisecondsOf(wait) ? tlsWait : wait;

    // A buffer with room for a whole chunk (one sized for a message) takes
    // the read itself, as much as it has room for within the bounds; else
    // the read goes to the stack and is copied. On the stack: a
    // thread-local buffer would be cleared in every process at start, also
    // in the many that never receive anything.
    char chunk[kReadChunk];
    char* into = chunk;
    uint32_t room = kReadChunk;
    if (offset <= m_capacity && m_capacity - offset >= kReadChunk) {
        const uint32_t space = m_capacity - offset;
        // The test against offset prevents the unsigned subtraction from wrapping to a huge value
        // once the bound has been reached.
        const uint32_t bound =
            m_limits.maxBuffer == 0 ? space : (m_limits.maxBuffer > offset ? m_limits.maxBuffer - offset : 0);
        if (bound >= kReadChunk) {
            into = m_buffer + offset;
            // The cap of 1 GiB keeps the count within an int, which the TLS read takes.
            room = std::min<uint32_t>({space, bound, 0x40000000u});
        }
    }
    uint32_t got = 0;
    // Mostly what a plain socket is read for has arrived already (the
    // server sends the next message while this one is stored): a read that
    // does not wait comes first, and only when it finds nothing is there a
    // wait and the read as usual.
    long early = -1;
    // Under TLS the raw bytes belong to OpenSSL; taking them from the socket here would tear its
    // record stream.
    if (!m_tlsActive) {
        early = platform::SocketReceiveNoWait(m_socket, into, room);
        // Zero means the peer has closed its side. EAGAIN and EWOULDBLOCK only mean that nothing
        // has arrived yet, and lead to the wait below.
        if (early == 0 ||
            (early < 0 && PlatformGetLastError() != EAGAIN && PlatformGetLastError() != EWOULDBLOCK)) {
            FreeBuffer();
            GiveUp(kErrorSocket, early == 0 ? "the server closed the connection" : "the connection failed");
            return 0;
        }
        if (early > 0)
            got = static_cast<uint32_t>(early);
    }
    // Also true for TLS, where the early read was skipped and the value is still -1.
    if (early < 0) {
        bool readable = false;
        bool writable = false;
        // Under TLS the socket is also asked for writability, so the wait
        // ends at once and the TLS read (which may hold buffered data) does
        // the waiting.
        const int ready = platform::SocketWait(m_socket, true, m_tlsActive, wait.seconds, wait.microseconds,
                                               &readable, &writable);
        if (ready <= 0) {
            FreeBuffer();
            // Asked again after the wait: if a deadline ran out meanwhile, its reason is recorded
            // and not the less exact one below.
            if (!BoundedWait(wait))
                return 0;
            GiveUp(kErrorSocket, ready == 0 ? "the server sent nothing for too long" : "the connection failed");
            return 0;
        }
        if (m_tlsActive) {
            const int rc = m_ssl->Read(into, static_cast<int>(room), tlsBound);
            if (rc <= 0) {
                m_sslError = m_ssl->GetError(rc);
                FreeBuffer();
                // True only when the caller's wait was the shorter one, as in the drain. There an
                // unfinished read is normal and must not reach GiveUp, which could close a healthy
                // connection.
                if (MillisecondsOf(tlsWait) < MillisecondsOf(wait) &&
                    (m_sslError == SSL_ERROR_WANT_READ || m_sslError == SSL_ERROR_WANT_WRITE)) {
                    // Only the drain's short look found nothing: not a failure.
                    m_error = kErrorTLS;
                    return 0;
                }
                if (!BoundedWait(wait))
                    return 0;
                GiveUp(kErrorTLS, m_sslError == SSL_ERROR_ZERO_RETURN ? "the server closed the connection"
                                                                     : "the TLS connection failed");
                return 0;
            }
            got = static_cast<uint32_t>(rc);
        } else {
            const long rc = platform::SocketReceive(m_socket, into, room);
            if (rc <= 0) {
                FreeBuffer();
                GiveUp(kErrorSocket, rc == 0 ? "the server closed the connection" : "the connection failed");
                return 0;
            }
            got = static_cast<uint32_t>(rc);
        }
    }

    if (got > UINT32_MAX - 1 - offset) {
        FreeBuffer();
        m_error = kErrorNoMemory;
        return 0;
    }
    const uint32_t total = offset + got;
    // A read through the stack chunk can pass the bound by part of a chunk, so the total is
    // checked afterwards. A read straight into the buffer was already limited to the bound.
    if (m_limits.maxBuffer != 0 && total > m_limits.maxBuffer) {
        FreeBuffer();
        HString reason;
        reason.Format("the server's answer is longer than %u bytes", m_limits.maxBuffer);
        GiveUp(kErrorTooLarge, reason.GetText());
        return 0;
    }
    if (into == chunk) {
        if (!GrowBuffer(total, offset)) {
            FreeBuffer();
            m_error = kErrorNoMemory;
            return 0;
        }
        std::memcpy(m_buffer + offset, chunk, got);
    }
    // Stays in range after a direct read that fills the buffer, because the allocation is one byte
    // larger than m_capacity.
    m_buffer[total] = '\0';
    m_length = total;
    // Only the new bytes are logged; those before offset had their turn in an earlier call.
    if (log)
        WriteLog(kLogReceived, m_buffer + offset, static_cast<int32_t>(got));
    return total;
}

void CSocketIO::KeepPastReply(uint32_t end)
{
    if (m_buffer == nullptr || end >= m_length)
        return;
    // Inserted at the front because these bytes precede anything kept already. With "+OK\r\n+OK
    // 2\r\n" and end 5, the buffer keeps the first line and the 7 bytes of the second wait for the
    // next read.
    m_kept.insert(0, m_buffer + end, m_length - end);
    m_length = end;
    m_buffer[end] = '\0';
}

namespace {

// Sorts a reply code into the error kinds callers act on. 3xx counts as success too, since it asks
// the client to continue, as 354 does after DATA.
int32_t MapSmtpReplyCode(int code)
{
    if (code >= 200 && code <= 399)
        return CSocketIO::kErrorNone;
    switch (code) {
    case 421:
        return CSocketIO::kErrorSmtp421;
    case 432:
    case 454:
    case 503:
    case 530:
    case 534:
    case 535:
    case 538:
        return CSocketIO::kErrorSmtpAuth;
    // The temporary 450 and the permanent 550 end in the same kind, so m_error alone does not tell
    // them apart.
    case 450:
    case 550:
    case 553:
        return CSocketIO::kErrorSmtp550;
    case 451:
    case 452:
        return CSocketIO::kErrorSmtp451;
    case 551:
        return CSocketIO::kErrorSmtp551;
    case 552:
        return CSocketIO::kErrorSmtp552;
    case 554:
        return CSocketIO::kErrorSmtp554;
    default:
        return CSocketIO::kErrorSmtpReply;
    }
}

}  // namespace

// Reads until a line whose fourth byte is not '-', then judges the code of the first line. The
// returned pointer leads into m_buffer and holds until the next read or command. For a refusal the
// result is null, but the reply text is still in the buffer.
const char* CSocketIO::ReadReply(bool log)
{
    uint32_t length = Receive(0, log);
    if (length == 0) {
        // Replaces the kind set by the read; if GiveUp ran, the cause remains in m_giveUpError.
        m_error = kErrorSmtpReply;
        return nullptr;
    }
    // An offset and not a pointer, because a further read may move the buffer. After an incomplete
    // line the scan resumes at that line's start.
    uint32_t lineStart = 0;
    bool complete = false;
    for (;;) {
        // Scan the complete lines received so far.
        uint32_t at = lineStart;
        while (at < length) {
            if (m_buffer[at] != '\n') {
                ++at;
                continue;
            }
            const uint32_t lineLength = at - lineStart;  // without the LF
            if (lineLength < 3) {
                m_error = kErrorSmtpReply;
                return nullptr;
            }
            if (m_buffer[at - 1] == '\r') {
                // The length still counts the CR: "250\r\n" has 4 and passes, "25\r\n" has 3 and
                // is refused. This also makes sure that the fourth byte tested next belongs to
                // this line.
                if (lineLength <= 3) {
                    m_error = kErrorSmtpReply;
                    return nullptr;
                }
                // In "250-SIZE 1000\r\n250 OK\r\n" the first line has '-' there, so lineStart
                // moves to 15. The second has a space and completes the reply.
                if (m_buffer[lineStart + 3] != '-') {
                    complete = true;
                    break;
                }
            }
            // A continuation line, or one ending in a bare LF (skipped).
            lineStart = at + 1;
            ++at;
        }
        if (complete)
            break;
        // Ends the reading when a server keeps sending without a final line.
        if (length >= kMaxReplyLength) {
            m_error = kErrorSmtpReply;
            return nullptr;
        }
        length = Receive(length, log);
        if (length == 0) {
            m_error = kErrorSmtpReply;
            return nullptr;
        }
    }
    // The reply code is the number in the first line's first three bytes.
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        const char c = m_buffer[i];
        if (c < '0' || c > '9') {
            m_error = kErrorSmtpReply;
            return nullptr;
        }
        code = code * 10 + (c - '0');
    }
    const char fourth = m_buffer[3];
    // A bare "250\r\n" has the CR as its fourth byte, so that is valid next to the space and the
    // dash.
    if (fourth != '-' && fourth != ' ' && fourth != '\r') {
        m_error = kErrorSmtpReply;
        return nullptr;
    }
    m_error = MapSmtpReplyCode(code);
    return m_error == kErrorNone ? m_buffer : nullptr;
}

// Reads a single status line and returns its length including the CR LF, or 0. Bytes behind the
// line are kept for the next read, so replies to several commands sent together can be fetched one
// after the other.
uint32_t CSocketIO::ReadPopReply(bool log)
{
    uint32_t length = 0;
    for (;;) {
        // Only the new bytes (and the one before, for a split CR LF) are
        // searched: a long line costs its length once.
        const uint32_t from = length > 0 ? length - 1 : 0;
        length = Receive(length, log);
        if (length == 0) {
            m_error = kErrorPopIncomplete;
            return 0;
        }
        if (const char* end = FindInBuffer("\r\n", length, from)) {
            KeepPastReply(static_cast<uint32_t>(end + 2 - m_buffer));
            length = m_length;
            break;
        }
        if (length >= kMaxReplyLength) {
            m_error = kErrorPopIncomplete;
            return 0;
        }
    }
    // The line has at least its CR LF, so the first byte exists. After a refusal the server's text
    // is still in the buffer for the caller.
    if (m_buffer[0] != '+') {
        m_error = kErrorPopNegative;
        return 0;
    }
    return length;
}

// Reads a multi-line answer up to its final dot line and returns a copy that the caller must
// release with delete[]. An empty answer also returns 0, so success shows in *out being non-null.
uint32_t CSocketIO::ReadDotTerminated(char** out)
{
    if (!out)
        return 0;
    *out = nullptr;
    uint32_t length = 0;
    const char* end = nullptr;
    for (;;) {
        length = Receive(length, false);
        if (length == 0)
            return 0;
        // The data ends with a line "." (possibly the very first line).
        if (length >= 3 && std::memcmp(m_buffer, ".\r\n", 3) == 0)
            end = m_buffer;
        else
            end = FindInBuffer("\r\n.\r\n", length, 0);
        if (end)
            break;
    }
    // The CR LF before the dot still belongs to the data: for "a\r\n.\r\n" the match is at 1 and
    // the length is 3.
    const uint32_t dataLength = end == m_buffer ? 0 : static_cast<uint32_t>(end - m_buffer) + 2;
    char* result = new (std::nothrow) char[dataLength + 1];
    if (!result) {
        m_error = kErrorNoMemory;
        return 0;
    }
    // The copy only drops or replaces bytes, so written cannot exceed dataLength and the
    // terminator has its place.
    uint32_t written = 0;
    bool inBody = false;
    uint32_t at = 0;
    while (at < dataLength) {
        uint32_t lineEnd = at;
        while (lineEnd < dataLength && m_buffer[lineEnd] != '\n')
            ++lineEnd;
        if (lineEnd < dataLength)
            ++lineEnd;  // keep the LF
        uint32_t from = at;
        const uint32_t lineLength = lineEnd - at;
        // Removes the dot a server puts before body lines that begin with one: "..x" becomes ".x".
        // This starts only after the blank line that ends the headers.
        if (inBody && lineLength > 0 && m_buffer[at] == '.')
            ++from;
        if (!inBody && (lineLength == 2 && m_buffer[at] == '\r'))
            inBody = true;
        else if (!inBody && lineLength == 1)
            inBody = true;
        // NUL bytes become spaces, so the result can be used as a C string whose strlen equals the
        // returned length.
        for (uint32_t i = from; i < lineEnd; ++i)
            result[written++] = m_buffer[i] == '\0' ? ' ' : m_buffer[i];
        at = lineEnd;
    }
    result[written] = '\0';
    *out = result;
    return written;
}

// ---- writing -----------------------------------------------------------------------------

bool CSocketIO::Send(const void* bytes, uint32_t length, bool log)
{
    if (m_socket == -1) {
        m_error = kErrorClosed;
        return false;
    }
    m_error = kErrorNone;
    if (!bytes)
        return false;
    const char* at = static_cast<const char*>(bytes);
    uint32_t left = length;
    // Mostly a plain socket has room for all of it: a send that does not
    // wait comes first, and only what it leaves goes the usual way (a wait
    // for room within the bounds, then the send).
    if (!m_tlsActive && left > 0) {
        CSocketTimeout wait;
        if (!BoundedWait(wait))
            return false;
        // May take just a part; the loop below continues from there. With no room at all, the same
        // loop waits for it.
        const long rc = platform::SocketSendNoWait(m_socket, at, left > 0x40000000u ? 0x40000000u : left);
        if (rc > 0) {
            at += rc;
            left -= static_cast<uint32_t>(rc);
        } else if (rc < 0 && PlatformGetLastError() != EAGAIN && PlatformGetLastError() != EWOULDBLOCK) {
            GiveUp(kErrorSocket, "the connection failed");
            return false;
        }
    }
    while (left > 0) {
        bool readable = false;
        bool writable = false;
        CSocketTimeout wait;
        // Asked in each round, so a server that accepts tiny pieces cannot stretch the exchange
        // past its deadline.
        if (!BoundedWait(wait))
            return false;
        // Under TLS readability is awaited too, since OpenSSL may have to take in data before it
        // can write.
        const int ready =
            platform::SocketWait(m_socket, m_tlsActive, true, wait.seconds, wait.microseconds, &readable, &writable);
        if (ready <= 0) {
            GiveUp(kErrorSocket, "the server took nothing for too long");
            return false;
        }
        // TLS records are at most 16 KiB; larger pieces only mean longer
        // blocking inside one call.
        const uint32_t piece = left > 0x40000000u ? 0x40000000u : left;
        if (m_tlsActive) {
            const int rc = m_ssl->Write(at, static_cast<int>(piece), wait);
            if (rc <= 0) {
                m_sslError = m_ssl->GetError(rc);
                GiveUp(kErrorTLS, "the TLS connection failed");
                return false;
            }
            at += rc;
            left -= static_cast<uint32_t>(rc);
        } else {
            const long rc = platform::SocketSend(m_socket, at, piece);
            if (rc < 0) {
                GiveUp(kErrorSocket, "the connection failed");
                return false;
            }
            at += rc;
            left -= static_cast<uint32_t>(rc);
        }
    }
    // Logged once, after the last byte was accepted, so a failed send leaves no entry of its own
    // text.
    if (log)
        WriteLog(kLogSent, static_cast<const char*>(bytes), static_cast<int32_t>(length));
    return true;
}

// Sends a command after discarding whatever the server sent earlier, so the next reply read
// belongs to this command. Replies still unread are lost here; commands sent ahead of their
// replies have to go through Send.
bool CSocketIO::SendCommand(const void* bytes, uint32_t length, bool log)
{
    if (m_socket == -1) {
        m_error = kErrorClosed;
        return false;
    }
    // Clears the terminator's byte as well. A pointer from an earlier ReadReply then shows empty
    // text and not the previous answer.
    if (m_buffer)
        std::memset(m_buffer, 0, static_cast<size_t>(m_capacity) + 1);
    m_length = 0;
    m_kept.clear();
    StartCommandClock();
    // A server that never stops sending between answers would keep the
    // drain going for ever: what it may send there is bounded.
    uint64_t drained = 0;
    const uint64_t drainBound = m_limits.maxBuffer != 0 ? m_limits.maxBuffer : kMaxReplyLength;
    // Drain what is already waiting. The TLS read gets the same short wait:
    // a readable socket may carry only TLS housekeeping (such as session
    // tickets), and waiting the full time-out for data behind it would stall
    // every command.
    const CSocketTimeout drainWait{0, 100};
    for (;;) {
        // Decrypted bytes the TLS layer already holds do not show on the
        // socket.
        bool readable = m_tlsActive && m_ssl && m_ssl->GetConnection() && SSL_pending(m_ssl->GetConnection()) > 0;
        // The socket is asked only when OpenSSL holds nothing, and then for 100 microseconds, so a
        // quiet connection costs a command almost no delay.
        if (!readable &&
            (platform::SocketWait(m_socket, true, false, 0, 100, &readable, nullptr) <= 0 || !readable))
            break;
        const uint32_t got = ReceiveWithin(0, true, drainWait);
        // Zero may mean nothing to read or a failed connection; the socket test after the loop and
        // Send itself sort that out.
        if (got == 0)
            break;
        // Each pass reads at offset 0, so the returned total is exactly what this pass brought.
        drained += got;
        if (drained > drainBound) {
            GiveUp(kErrorTooLarge, "the server sends without being asked");
            return false;
        }
    }
    // The drain may have closed the socket through GiveUp. The caller sees kErrorClosed, while the
    // cause stays in m_giveUpError.
    if (m_socket == -1) {
        m_error = kErrorClosed;
        return false;
    }
    return Send(bytes, length, log);
}

bool CSocketIO::AppendSend(const char* text, uint32_t length)
{
    if (!m_sendBuffer || !text)
        return false;
    // Zero means "measure the text", so it must end in a NUL then. Data that may be empty or
    // contain NUL bytes needs care: its length has to be passed and be above zero.
    if (length == 0)
        length = static_cast<uint32_t>(std::strlen(text));
    if (length == 0)
        return true;
    if (!m_sendBuffer->Append(text, length)) {
        m_error = kErrorNoMemory;
        return false;
    }
    return true;
}

bool CSocketIO::FlushSend(bool log)
{
    if (!m_sendBuffer) {
        m_error = kErrorNoSendBuffer;
        return false;
    }
    bool ok = true;
    if (m_sendBuffer->length > 0)
        ok = Send(m_sendBuffer->data, m_sendBuffer->length, log);
    else
        m_error = kErrorNone;
    // Emptied even after a failed send: part of it may have gone out, and a second flush would
    // repeat those bytes.
    m_sendBuffer->length = 0;
    return ok;
}

uint32_t CSocketIO::GetSendLength() const
{
    return m_sendBuffer ? m_sendBuffer->length : 0;
}

// ---- protocol log ------------------------------------------------------------------------

void CSocketIO::WriteLog(int direction, const char* text, int32_t length)
{
    // Without a log this does nothing, so callers need not test for one. Writing may throw, which
    // is why Close and GiveUp wrap their calls.
    if (!m_log || !text)
        return;
    // A negative length stands for NUL-terminated text; received data passes its real length, as
    // it may contain NUL bytes.
    if (length < 0)
        length = static_cast<int32_t>(std::strlen(text));
    const char* mark = direction == kLogReceived ? "<--" : direction == kLogSent ? "-->" : "---";
    char when[32];
    if (!platform::FormatCurrentTimeCtime(when, sizeof when))
        when[0] = '\0';
    m_log->Write(mark, 3);
    m_log->Write(when, static_cast<int32_t>(std::strlen(when)));
    m_log->Write("\r\n", 2);
    // A bounded prefix of each entry: the log shows the conversation, not
    // every byte a server chooses to send.
    const int32_t kept =
        m_limits.logEntryBytes != 0 && static_cast<uint32_t>(length) > m_limits.logEntryBytes
            ? static_cast<int32_t>(m_limits.logEntryBytes)
            : length;
    if (kept > 0)
        m_log->Write(text, kept);
    // With a limit of 1000, an entry of 5000 bytes shows its first 1000 and then "(5000 bytes,
    // 1000 shown)".
    if (kept < length) {
        HString cut;
        cut.Format("\r\n... (%d bytes, %d shown)", static_cast<int>(length), static_cast<int>(kept));
        m_log->Write(cut.GetText(), cut.GetLength());
    }
    m_log->Write("\r\n", 2);
    // While a LogHold is alive the flush is left to its destructor, so a series of entries costs
    // one flush.
    if (m_logHolds == 0)
        m_log->Flush();
    // Comes last because it can delete m_log.
    RotateLogIfFull();
}

// Defers log flushes for its lifetime, and holds may be nested. The number of exceptions in flight
// is stored so that the destructor can tell a normal exit from unwinding. The CSocketIO must
// outlive it.
CSocketIO::LogHold::LogHold(CSocketIO* io) : m_io(io), m_uncaught(std::uncaught_exceptions())
{
    if (m_io != nullptr)
        ++m_io->m_logHolds;
}

CSocketIO::LogHold::~LogHold() noexcept(false)
{
    // The count drops even when nothing is flushed; only the outermost hold goes on. The log is
    // tested because a rotation may have removed it meanwhile.
    if (m_io == nullptr || --m_io->m_logHolds > 0 || m_io->m_log == nullptr)
        return;
    // A second exception thrown during unwinding would end the program, so a failed flush is
    // swallowed here. On a normal exit it reaches the caller, hence noexcept(false).
    if (std::uncaught_exceptions() > m_uncaught) {
        try {
            m_io->m_log->Flush();
        } catch (...) {
        }
        return;
    }
    m_io->m_log->Flush();
}

// Logs the whole current answer in one entry, useful after ReadDotTerminated, which reads without
// logging.
void CSocketIO::LogBuffer()
{
    if (m_buffer)
        WriteLog(kLogReceived, m_buffer, static_cast<int32_t>(m_length));
}

// ---- TLS details -------------------------------------------------------------------------

const char* CSocketIO::ProtocolVersionName(int version)
{
    switch (version) {
    case 0x0002:
        return "SSLv2";
    case 0x0100:
        return "DTLSv1-bad";
    case 0x0300:
        return "SSLv3";
    case 0x0301:
        return "TLSv1";
    case 0x0302:
        return "TLSv1.1";
    case 0x0303:
        return "TLSv1.2";
    case 0x0304:
        return "TLSv1.3";
    // DTLS writes its versions as ones' complement: 1.0 is 0x0100, and 0xFFFF - 0x0100 = 0xFEFF.
    case 0xFEFF:
        return "DTLSv1";
    default:
        return "unknown";
    }
}

// Leaves out untouched and returns false unless TLS is active and a session exists.
bool CSocketIO::GetSSLProtocol(HString& out) const
{
    if (!m_tlsActive || !m_ssl || !m_ssl->GetConnection())
        return false;
    SSL_SESSION* session = SSL_get_session(m_ssl->GetConnection());
    if (!session)
        return false;
    out.Assign(ProtocolVersionName(SSL_version(m_ssl->GetConnection())));
    return true;
}

bool CSocketIO::GetSSLCipher(HString& out) const
{
    if (!m_tlsActive || !m_ssl || !m_ssl->GetConnection())
        return false;
    const SSL_CIPHER* cipher = SSL_get_current_cipher(m_ssl->GetConnection());
    // Without a current cipher the session's one is reported by number, as no name is looked up on
    // this path.
    if (!cipher) {
        SSL_SESSION* session = SSL_get_session(m_ssl->GetConnection());
        const SSL_CIPHER* negotiated = session ? SSL_SESSION_get0_cipher(session) : nullptr;
        if (!negotiated)
            return false;
        // The low 24 bits drop the leading byte of OpenSSL's id: 0x0300C02F is shown as "00C02F".
        out.Format("%06lX", static_cast<unsigned long>(SSL_CIPHER_get_id(negotiated) & 0xFFFFFF));
        return true;
    }
    const char* name = SSL_CIPHER_get_name(cipher);
    out.Assign(name && *name ? name : "unknown");
    return true;
}

bool CSocketIO::GetSSLErrorText(HString& out) const
{
    if (!m_tlsActive)
        return false;
    char text[256];
    // Peeking leaves the entry in the queue, so asking again gives the same text. The queue
    // belongs to the thread, so call this on the one where the failure happened, and before Close,
    // which ends the TLS state tested above.
    ERR_error_string_n(ERR_peek_error(), text, sizeof text);
    out.Assign(text);
    return true;
}
