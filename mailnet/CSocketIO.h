// The one TCP connection object of the mail protocols (SMTP, POP3, IMAP):
// resolve and connect (IPv4), wait with a time-out, read into a growing
// receive buffer, write with a time-out, switch to TLS, and keep an optional
// protocol log. It also holds the two reply readers the clients share: the
// SMTP reply reader (reply code -> error code) and the POP3 status line
// reader.
//
// Failures are reported by result and the error code of the object (table
// below); nothing here throws, except a failing write to an open protocol
// log, which raises the file layer's HFileException (ignored while closing).
//
// | code | meaning                                                          |
// |------|------------------------------------------------------------------|
// |   0  | no error                                                         |
// |   1  | no memory, or a size overflowed                                  |
// |   2  | FlushSend without a send buffer                                  |
// |  15  | read or write on a closed socket                                 |
// |  16  | socket creation, connect, wait or read/write failure; time-out;  |
// |      | peer closed before sending anything                              |
// |  17  | null host, or the host name cannot be resolved                   |
// |  18  | TLS start, read or write failed (TLS error code: SSL_get_error)  |
// |  19  | a reply or message over the connection's bounds (memory, size)   |
// |  32  | SMTP reply malformed, incomplete, too long or an unmapped code   |
// |  33  | SMTP 421                                                         |
// |  34  | SMTP 552                                                         |
// |  35  | SMTP 451, 452                                                    |
// |  36  | SMTP 450, 550, 553                                               |
// |  37  | SMTP 551                                                         |
// |  38  | SMTP 554                                                         |
// |  39  | SMTP 432, 454, 503, 530, 534, 535, 538                           |
// |  64  | POP3 status line never completed (read failure, time-out, size)  |
// |  65  | POP3 status line not beginning with "+"                          |
//
// Every wait is bounded twice: by the time-out, which each arriving byte
// starts again, and by the clock of the exchange (CConnectionLimits): a
// command's answer, a message, the whole account. A give-up (time-out,
// closed peer, read failure, over a bound) leaves a one-line reason behind.
//
// Protocol log entry: direction mark ("-->" sent, "<--" received, "---"
// status), the local time in ctime form (24 characters), CR LF, the text,
// CR LF.
//
// TLS always verifies the server's certificate chain and that the
// certificate names the host given to Connect. The trusted authorities are
// the system store, or the file set with CSSLSocket::SetTrustedCAFile, or
// the file or directory the connection was given (SetTrustedCA).
#pragma once

#include <cstdint>
#include <string>

#include "core/HString.h"

class HByteBuffer;
class HStdioFile;
typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

// A wait limit as seconds and microseconds.
struct CSocketTimeout {
    int32_t seconds = 0;
    int32_t microseconds = 0;
};

// What one mail connection may cost. Times in milliseconds; 0 means no
// bound of that kind.
struct CConnectionLimits {
    // Each command's complete answer (the greeting counts as one).
    uint32_t commandMs = 60000;
    // One message: at least messageFloorMs, more for a large one at the
    // lowest rate a server is expected to keep (bytes per second).
    uint32_t messageFloorMs = 60000;
    uint32_t minimumRate = 16384;
    // The end of the whole account, as a steady-clock time in milliseconds
    // (CConnectionLimits::Now); 0: none.
    int64_t accountDeadline = 0;
    // The largest message (or IMAP literal) taken, and the most the receive
    // buffer may hold for one answer.
    uint32_t maxMessage = 100u * 1024 * 1024;
    uint32_t maxBuffer = 101u * 1024 * 1024;
    // Protocol log: the bytes of one entry kept, and the size at which the
    // file is moved to "<name>.1" and begun anew.
    uint32_t logEntryBytes = 2048;
    uint32_t logFileBytes = 20u * 1024 * 1024;
    // A give-up closes the connection (its state is no longer known).
    bool closeOnGiveUp = true;

    // The steady clock in milliseconds.
    static int64_t Now();
    // No bound besides the time-out: what a connection has until its owner
    // sets limits (the send side keeps its own rules).
    static CConnectionLimits Unbounded()
    {
        CConnectionLimits limits;
        limits.commandMs = 0;
        limits.messageFloorMs = 0;
        limits.minimumRate = 0;
        limits.maxMessage = 0;
        limits.maxBuffer = 0;
        limits.logEntryBytes = 0;
        limits.logFileBytes = 0;
        limits.closeOnGiveUp = false;
        return limits;
    }
};

// The TLS client layer over a connected socket.
class CSSLSocket {
public:
    CSSLSocket() = default;
    ~CSSLSocket();
    CSSLSocket(const CSSLSocket&) = delete;
    CSSLSocket& operator=(const CSSLSocket&) = delete;

    // Handshake as a client on the socket (which is put in non-blocking
    // mode), verifying the chain and that the certificate names host (a
    // dotted IPv4 text is checked as an address). False when already
    // started, when the context cannot be made or the handshake fails.
    bool Start(int socket, const CSocketTimeout& timeout, const char* host, const char* trustedCA = nullptr);
    // Why the last handshake failed when the certificate was refused: the
    // verification's reason as OpenSSL words it; empty otherwise.
    const HString& GetVerifyFailure() const { return m_verifyFailure; }

    // SSL_read / SSL_write / SSL_shutdown, repeated while OpenSSL wants to
    // read or write and the socket becomes ready within the time-out; a wait
    // that ends without readiness ends the loop with the last result.
    int Read(void* buffer, int size, const CSocketTimeout& timeout);
    int Write(const void* bytes, int length, const CSocketTimeout& timeout);
    int Shutdown(const CSocketTimeout& timeout);

    // SSL_get_error of a result (SSL_ERROR_SSL without a connection).
    int GetError(int result) const;

    // Waits up to the time-out for the socket to become readable and/or
    // writable; true when it did.
    bool Wait(bool read, bool write, const CSocketTimeout& timeout) const;
    // Waits in the direction an SSL_get_error value asks for; false for any
    // other value or when the wait ends without readiness.
    bool WaitFor(int sslError, const CSocketTimeout& timeout) const;

    SSL* GetConnection() const { return m_connection; }

    // The file of trusted certificate authorities used in place of the
    // system store by every later TLS start in the process; null or empty
    // returns to the system store.
    static void SetTrustedCAFile(const char* path);
    static const HString& GetTrustedCAFile();

private:
    SSL_CTX* m_context = nullptr;
    SSL* m_connection = nullptr;
    int m_socket = -1;
    HString m_verifyFailure;
};

class CSocketIO {
public:
    enum : int32_t {
        kErrorNone = 0,
        kErrorNoMemory = 1,
        kErrorNoSendBuffer = 2,
        kErrorClosed = 15,
        kErrorSocket = 16,
        kErrorHost = 17,
        kErrorTLS = 18,
        kErrorTooLarge = 19,
        kErrorSmtpReply = 32,
        kErrorSmtp421 = 33,
        kErrorSmtp552 = 34,
        kErrorSmtp451 = 35,
        kErrorSmtp550 = 36,
        kErrorSmtp551 = 37,
        kErrorSmtp554 = 38,
        kErrorSmtpAuth = 39,
        kErrorPopIncomplete = 64,
        kErrorPopNegative = 65
    };

    // Directions of a protocol log entry.
    enum : int { kLogStatus = 0, kLogReceived = 1, kLogSent = 2 };

    // Receive buffer grow step.
    static constexpr uint32_t kGrowStep = 1024;
    // Bytes taken by one read.
    static constexpr uint32_t kReadChunk = 32768;
    // A reply (SMTP reply, POP3 status line) the readers accept at most: a
    // server must not make the client hold unbounded data for one line.
    static constexpr uint32_t kMaxReplyLength = 1024 * 1024;

    // Without a send buffer (POP3, IMAP, connection tests).
    CSocketIO();
    // withSendBuffer: the SMTP form, with a buffer for outgoing bytes.
    explicit CSocketIO(bool withSendBuffer);
    ~CSocketIO();
    CSocketIO(const CSocketIO&) = delete;
    CSocketIO& operator=(const CSocketIO&) = delete;

    // Time-out of every wait; set it before Connect so that the socket
    // options carry it. Error reset to 0.
    void SetTimeout(uint32_t milliseconds);
    const CSocketTimeout& GetTimeout() const { return m_timeout; }

    void SetLimits(const CConnectionLimits& limits) { m_limits = limits; }
    const CConnectionLimits& GetLimits() const { return m_limits; }
    // Starts the clock of one command's answer / of one message of the
    // announced size (<= 0: unknown, the floor applies).
    void StartCommandClock();
    void StartMessageClock(int64_t size);
    // Ends the exchange: the reason is kept (the first one wins), logged,
    // the error code set and (closeOnGiveUp) the connection closed, since
    // its state is no longer known.
    void GiveUp(int32_t error, const char* reason);
    const HString& GetGiveUpReason() const { return m_giveUp; }
    int32_t GetGiveUpError() const { return m_giveUpError; }
    // A certificate authority file or directory trusted by this
    // connection's TLS in place of the system store; empty: the default.
    void SetTrustedCA(const char* path) { m_trustedCA.Assign(path ? path : ""); }

    // Opens (or reopens) the protocol log at path, creating its directory;
    // appends, not shared. False (no log) for a null path or when the file
    // cannot be opened; the connection works without a log.
    bool SetLogFile(const char* path);
    bool HasLog() const { return m_log != nullptr; }

    bool IsOpen() const { return m_socket != -1; }

    // Host name or dotted IPv4 text. Error 17 (no address; no socket made)
    // or 16 (socket or connect failure).
    bool Connect(const char* host, uint16_t port);
    // Connect goes to this address (network byte order) instead of looking
    // the host up again, so that the address a caller has checked is the
    // one used; TLS still verifies the host name and sends it as SNI.
    void SetConnectAddress(uint32_t address)
    {
        m_connectAddress = address;
        m_hasConnectAddress = true;
    }
    // Turns the open connection into a verified TLS client connection; a
    // failure closes the connection.
    bool StartTLS();
    // Ends TLS, shuts the socket down and closes it; logs
    // "Connection Closed.". True when already closed or the close succeeded.
    bool Close();

    // One read appended at offset (0 starts a new reply). The new total
    // length, or 0 with the error code set. Bytes kept by KeepPastReply come
    // first, in place of a read from the socket.
    uint32_t Receive(uint32_t offset, bool log);
    // The reply in the buffer ends at end: the bytes behind it, read along
    // with it, belong to the next reply (a command sent before this reply
    // was read), so the next Receive hands them out before reading the
    // socket again. The buffer keeps the first end bytes.
    void KeepPastReply(uint32_t end);
    // Puts bytes in front of those kept for the next reply.
    void KeepForNextReply(const char* bytes, uint32_t length) { m_kept.insert(0, bytes, length); }
    // Bytes read past the last reply and not handed out yet.
    uint32_t GetKeptLength() const { return static_cast<uint32_t>(m_kept.size()); }
    // Makes the buffer hold capacity bytes, keeping the first keep bytes and
    // writing a NUL behind them; 0 frees it. False when keep exceeds the
    // capacity asked or the current one.
    bool Reserve(uint32_t capacity, uint32_t keep);
    void FreeBuffer();
    // The first occurrence of text in the buffer between start and end
    // (exact bytes), or null.
    const char* FindInBuffer(const char* text, uint32_t end, uint32_t start) const;

    // One complete SMTP reply: the buffer (NUL-terminated) on a success code
    // (200-399), else null with the mapped error code.
    const char* ReadReply(bool log);
    // One POP3 status line: its length with CR LF when it begins with "+",
    // else 0 with error 65 (negative) or 64 (never completed). Bytes behind
    // it are kept for the next reply.
    uint32_t ReadPopReply(bool log);
    // Reads up to a line "."; *out receives a new array (delete[]) with
    // NUL bytes blanked, the terminator cut and, below the first empty line,
    // one leading dot removed from dotted lines. Returns its length (0 and
    // null on failure).
    uint32_t ReadDotTerminated(char** out);

    // Writes every byte. False with 15 (closed), 16 (wait or write failure,
    // time-out) or 18 (TLS); null bytes give false with error 0.
    bool Send(const void* bytes, uint32_t length, bool log);
    // Empties the receive buffer, drops kept bytes and drains input already
    // waiting, then Send: a late line of the previous exchange never answers
    // this command. A command sent while earlier replies are still to be
    // read goes by Send.
    bool SendCommand(const void* bytes, uint32_t length, bool log);
    // Appends to the send buffer (length 0: up to the NUL); false without
    // one or when memory runs out.
    bool AppendSend(const char* text, uint32_t length);
    // Sends the whole send buffer and empties it (also after a failure).
    bool FlushSend(bool log);
    uint32_t GetSendLength() const;

    // A protocol log entry (length -1: up to the NUL); nothing without a log
    // or text. Each entry is written out at once, unless a LogHold is on.
    void WriteLog(int direction, const char* text, int32_t length = -1);
    // While one is alive, the entries stay in the log's buffer; the last one
    // to end writes them out, so that the entries of one message cost one
    // write. Hold only over steps that end before the caller acts on their
    // outcome: a run killed during one loses the entries of that step only.
    class LogHold {
    public:
        explicit LogHold(CSocketIO* io);
        // A failing write throws as WriteLog would, unless an exception is
        // passing already.
        ~LogHold() noexcept(false);
        LogHold(const LogHold&) = delete;
        LogHold& operator=(const LogHold&) = delete;

    private:
        CSocketIO* m_io;
        int m_uncaught;
    };
    // Logs the whole receive buffer as received.
    void LogBuffer();

    // TLS details; false unless TLS is active (and, for the protocol and the
    // cipher, a handshake has negotiated them).
    bool GetSSLProtocol(HString& out) const;
    bool GetSSLCipher(HString& out) const;
    bool GetSSLErrorText(HString& out) const;

    // The receive buffer (NUL-terminated after a read; may hold NUL bytes),
    // its data length and capacity.
    char* GetBuffer() const { return m_buffer; }
    uint32_t GetLength() const { return m_length; }
    uint32_t GetCapacity() const { return m_capacity; }

    int32_t GetError() const { return m_error; }
    void SetError(int32_t error) { m_error = error; }
    int32_t GetSSLErrorCode() const { return m_sslError; }
    bool IsTLSActive() const { return m_tlsActive; }
    int GetSocket() const { return m_socket; }
    int32_t GetConnectResult() const { return m_connectResult; }

    // The name of a protocol version number as the TLS details show it.
    static const char* ProtocolVersionName(int version);

    // The last socket error of the calling thread (errno or resolver code).
    static int GetLastSocketError();

protected:
    uint32_t ReceiveWithin(uint32_t offset, bool log, const CSocketTimeout& tlsWait);
    // The wait left before the exchange's clock runs out, at most the
    // time-out; false (a time-out given up) when nothing is left.
    bool BoundedWait(CSocketTimeout& wait);
    // Moves a log that has grown over its bound to "<name>.1".
    void RotateLogIfFull();
    // Grows (or creates) the buffer to hold need bytes plus a NUL, in steps
    // of kGrowStep, keeping keep bytes.
    bool GrowBuffer(uint32_t need, uint32_t keep);

    HStdioFile* m_log = nullptr;
    int m_logHolds = 0;  // LogHolds alive
    int32_t m_connectResult = -1;
    int m_socket = -1;
    uint32_t m_connectAddress = 0;
    bool m_hasConnectAddress = false;
    CSocketTimeout m_timeout;
    int32_t m_error = kErrorNone;
    char* m_buffer = nullptr;  // m_capacity + 1 bytes, so a NUL always fits
    uint32_t m_growStep = kGrowStep;
    uint32_t m_capacity = 0;
    uint32_t m_length = 0;
    bool m_tlsActive = false;
    CSSLSocket* m_ssl = nullptr;
    int32_t m_sslError = 0;
    HByteBuffer* m_sendBuffer = nullptr;
    HString m_host;  // as given to Connect, for the certificate check
    HString m_logPath;
    HString m_trustedCA;
    CConnectionLimits m_limits = CConnectionLimits::Unbounded();
    int64_t m_deadline = 0;  // steady-clock end of the current exchange; 0: none
    HString m_giveUp;
    int32_t m_giveUpError = 0;
    std::string m_kept;  // read past the last reply (see KeepPastReply)
};
