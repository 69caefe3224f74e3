// The SMTP conversation of CSendSmtpMail: connection, greeting, EHLO/HELO,
// STARTTLS, authentication, envelope, DATA, RSET and QUIT. The content
// operations and the message writer are in CSendSmtpMailMessage.cpp.
#include "mailnet/CSendSmtpMail.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unicode/ucnv.h>

#include <strings.h>

#include <cstring>
#include <new>

#include "core/HByteBuffer.h"
#include "core/HException.h"
#include "core/TextEncoders.h"
#include "mailnet/CSocketIO.h"
#include "platform/PlatformSocket.h"

namespace {

// Overwrites a secret before its memory is given back.
void Wipe(std::string& secret)
{
    if (!secret.empty())
        OPENSSL_cleanse(secret.data(), secret.size());
    // The clearing comes after the overwrite because clear() alone only resets the length and
    // leaves the bytes in the string's memory.
    secret.clear();
}

// Empty input gives empty text without a call to the encoder. A failed encoding is thrown as
// bad_alloc, which Connect turns into kErrorNoMemory for the log-in steps that call this.
std::string Base64(const std::string& bytes)
{
    if (bytes.empty())
        return std::string();
    HByteBuffer buffer;
    if (!Base64Encode(buffer, reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<unsigned>(bytes.size())))
        throw std::bad_alloc();
    std::string text(reinterpret_cast<const char*>(buffer.data), buffer.length);
    // The encoded text may carry a password.
    OPENSSL_cleanse(buffer.data, buffer.length);
    return text;
}

// The connection's text through reader, read while kept is empty; null
// while there is none.
const char* ReadTlsText(std::string& kept, const CSocketIO* connection, bool (CSocketIO::*reader)(HString&) const)
{
    // Once kept holds a text the connection is not asked again, so a detail read in time can still
    // be handed out after DropConnection. The returned pointer is into kept and holds only as long
    // as that string is unchanged.
    if (kept.empty() && connection) {
        HString text;
        if ((connection->*reader)(text))
            kept.assign(text.GetText());
    }
    return kept.empty() ? nullptr : kept.c_str();
}

// A failed send leaves no half-written message in the caller's buffer;
// false, for returning.
bool DropCapture(HByteBuffer* capture)
{
    if (capture)
        capture->length = 0;
    return false;
}

}  // namespace

// The machine's standard offset serves until SetTimeZoneOffset replaces it.
CSendSmtpMail::CSendSmtpMail()
{
    m_timeZoneOffset = platform::GetStandardTimeZoneOffset();
}

CSendSmtpMail::~CSendSmtpMail()
{
    if (m_connection) {
        // No exception may leave a destructor. If Quit throws before it drops the connection, the
        // DropConnection below still frees it; after a normal Quit the pointer is null and that
        // call does nothing.
        try {
            Quit();
        } catch (...) {
        }
        DropConnection();
    }
    if (m_converter)
        ucnv_close(m_converter);
    Wipe(m_password);
    Wipe(m_user);
}

// Only stores the settings; a connection already open is not touched. A null host is kept as "not
// set", which ConnectSteps refuses, while an empty text counts as set.
bool CSendSmtpMail::SetServer(const char* host, uint16_t port, int32_t tlsMode)
{
    m_error = kErrorNone;
    try {
        m_host.assign(host ? host : "");
        m_hasHost = host != nullptr;
    } catch (const std::bad_alloc&) {
        m_hasHost = false;
        m_error = kErrorNoMemory;
        return false;
    }
    m_port = port;
    m_tlsMode = tlsMode;
    return true;
}

// Returns the type now in force: the given one, kAuthNone for an unknown one, or -1 when memory
// runs out. The old user name and password are gone in each case.
int CSendSmtpMail::SetAuth(int32_t type, const char* user, const char* password)
{
    // Wiped before the new values are assigned, since a string that has to grow gives back its old
    // memory with the old secret still in it.
    Wipe(m_user);
    Wipe(m_password);
    m_hasUser = m_hasPassword = false;
    if (type != kAuthLogin && type != kAuthPlain && type != kAuthCramMD5) {
        m_authType = kAuthNone;
        return kAuthNone;
    }
    try {
        if (user) {
            m_user.assign(user);
            m_hasUser = true;
        }
        if (password) {
            m_password.assign(password);
            m_hasPassword = true;
        }
    } catch (const std::bad_alloc&) {
        m_error = kErrorNoMemory;
        m_authType = kAuthNone;
        return -1;
    }
    m_authType = type;
    return type;
}

void CSendSmtpMail::SetLocalHostName(const char* name)
{
    m_localHostName.assign(name ? name : "");
    // 2051 characters is also what the 2052-byte buffers of EnsureLocalHostName can hold besides
    // the closing NUL. An empty name makes EnsureLocalHostName ask the system.
    if (m_localHostName.size() > 2051)
        m_localHostName.resize(2051);
}

bool CSendSmtpMail::SetTimeZoneOffset(int value)
{
    m_error = kErrorNone;
    // The value is written as hhmm with a sign, and the result is in seconds. Division and
    // remainder both round toward zero, so the minutes carry the sign of the whole: 530 gives 5
    // and 30, thus 19800; -330 gives -3 and -30, thus -12600.
    const int hours = value / 100;
    const int minutes = value % 100;
    if (hours < -12 || hours > 12 || minutes < -60) {
        m_error = kErrorSyntax;
        return false;
    }
    m_timeZoneOffset = hours * 3600 + minutes * 60;
    m_fixedTimeZoneOffset = true;
    return true;
}

// ---- results -----------------------------------------------------------------------

const char* CSendSmtpMail::GetReplyString() const
{
    return m_lastReply.empty() ? nullptr : m_lastReply.c_str();
}

const char* CSendSmtpMail::GetMessageID() const
{
    return m_messageID.empty() ? nullptr : m_messageID.c_str();
}

int32_t CSendSmtpMail::GetSSLErrorCode()
{
    // A positive code is kept and wins over the connection's, so it outlives the connection.
    // Otherwise the connection is asked anew and its answer stored, a side effect Quit relies on.
    if (m_sslErrorCode > 0)
        return m_sslErrorCode;
    if (m_connection) {
        m_sslErrorCode = m_connection->GetSSLErrorCode();
        return m_sslErrorCode;
    }
    return 0;
}

const char* CSendSmtpMail::GetSSLErrorText()
{
    return ReadTlsText(m_sslErrorText, m_connection, &CSocketIO::GetSSLErrorText);
}

const char* CSendSmtpMail::GetSSLProtocol()
{
    return ReadTlsText(m_sslProtocol, m_connection, &CSocketIO::GetSSLProtocol);
}

const char* CSendSmtpMail::GetSSLCipher()
{
    return ReadTlsText(m_sslCipher, m_connection, &CSocketIO::GetSSLCipher);
}

// ---- conversation helpers ------------------------------------------------------------

void CSendSmtpMail::KeepReply()
{
    // Without a connection or a buffer the reply kept earlier stays. Running out of memory is
    // swallowed here, so that the failure being reported keeps its own error code.
    if (!m_connection || !m_connection->GetBuffer())
        return;
    try {
        m_lastReply.assign(m_connection->GetBuffer(), m_connection->GetLength());
        // The reply is text for people; data after a NUL byte is not.
        m_lastReply.resize(std::strlen(m_lastReply.c_str()));
    } catch (const std::bad_alloc&) {
        m_lastReply.clear();
    }
}

// Needs the connection, so it has to run before Quit or DropConnection.
void CSendSmtpMail::KeepTlsFailure()
{
    m_error = CSocketIO::kErrorTLS;
    // The reason (a refused certificate names its host and why) is the
    // only reply there is: the server never answered under TLS.
    try {
        m_lastReply = m_connection->GetGiveUpReason().GetText();
    } catch (const std::bad_alloc&) {
        m_lastReply.clear();
    }
}

void CSendSmtpMail::NoteExtensions()
{
    // The EHLO reply lists one extension a line ("250-8BITMIME").
    m_offers8BitMime = false;
    const char* reply = m_connection->GetBuffer();
    if (reply == nullptr)
        return;
    const std::string text(reply, m_connection->GetLength());
    size_t at = 0;
    // The loop also takes a last line without a line feed: end is then the text size, and end + 1
    // finishes the walk.
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        // Four characters of reply code and separator plus the eight of the keyword make 12, so
        // "250-8BITMIME" and the closing "250 8BITMIME" both match. The length test also keeps the
        // comparison at offset 4 inside the line.
        if (line.size() == 12 && strncasecmp(line.c_str() + 4, "8BITMIME", 8) == 0)
            m_offers8BitMime = true;
        at = end + 1;
    }
}

void CSendSmtpMail::TakeConnectionError()
{
    // Without a connection m_error keeps its value.
    if (m_connection)
        m_error = m_connection->GetError();
}

// Success means only that the line was sent; the server's answer has to be fetched with Reply. For
// a line with a secret the caller passes log as false and a masked logText, which is written to
// the log in its place. The connection must exist.
bool CSendSmtpMail::Command(const std::string& line, bool log, const char* logText)
{
    if (!m_connection->SendCommand(line.data(), static_cast<uint32_t>(line.size()), log)) {
        KeepReply();
        TakeConnectionError();
        return false;
    }
    if (logText)
        m_connection->WriteLog(CSocketIO::kLogSent, logText);
    return true;
}

namespace {

bool AllSevenBitText(const std::string& text)
{
    // The unsigned type matters: where plain char is signed, bytes from 0x80 up would be negative
    // and never pass the test.
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

}  // namespace

// False covers a refusal by the server as well as a broken connection; m_error tells them apart,
// as the HELO fallback in ConnectSteps does with kErrorSmtpReply.
bool CSendSmtpMail::Reply(bool log)
{
    if (m_connection->ReadReply(log))
        return true;
    KeepReply();
    TakeConnectionError();
    return false;
}

void CSendSmtpMail::DropConnection()
{
    delete m_connection;
    // Quit, Reset and the TLS getters take null as "no connection", so the pointer must not
    // outlive the object.
    m_connection = nullptr;
}

// The getters are called for their side effect of filling the kept texts, which works only while
// the connection exists.
void CSendSmtpMail::CacheTlsDetails()
{
    GetSSLErrorText();
    GetSSLProtocol();
    GetSSLCipher();
}

// A name set by the caller or found by an earlier call is used as it is. Otherwise the system's
// name is looked up, in its canonical form if that can be had and plain if not.
bool CSendSmtpMail::EnsureLocalHostName()
{
    if (!m_localHostName.empty())
        return true;
    char name[2052];
    if (!platform::GetLocalHostName(name, sizeof name) || !*name)
        return false;
    char canonical[2052];
    if (platform::GetCanonicalHostName(name, canonical, sizeof canonical))
        m_localHostName.assign(canonical);
    else
        m_localHostName.assign(name);
    return !m_localHostName.empty();
}

// ---- connect, authenticate, reset, quit --------------------------------------------------

bool CSendSmtpMail::Connect(const char* logPath)
{
    try {
        return ConnectSteps(logPath);
    } catch (const std::bad_alloc&) {
        m_error = kErrorNoMemory;
        if (m_connection)
            Quit();
        // Set a second time because a QUIT that fails inside Quit puts the connection's error into
        // m_error.
        m_error = kErrorNoMemory;
        return false;
    }
}

bool CSendSmtpMail::ConnectSteps(const char* logPath)
{
    m_error = kErrorNone;
    if (!m_hasHost) {
        m_error = CSocketIO::kErrorSmtp421;
        return false;
    }
    // An existing connection is taken as it stands, without a new greeting or log-in.
    if (m_connection)
        return true;
    m_connection = new (std::nothrow) CSocketIO(true);
    if (!m_connection) {
        m_error = CSocketIO::kErrorSmtp421;
        return false;
    }
    if (logPath)
        m_connection->SetLogFile(logPath);
    m_connection->SetTimeout(m_timeout);
    m_connection->SetTrustedCA(m_trustedCA.c_str());
    if (m_hasConnectAddress)
        m_connection->SetConnectAddress(m_connectAddress);
    if (!m_connection->Connect(m_host.c_str(), m_port)) {
        // The reply and the error code are copied out first, since DropConnection deletes the
        // object that holds them.
        KeepReply();
        TakeConnectionError();
        DropConnection();
        return false;
    }

    // From here each step runs only while ok is true, and a failure falls through to the single
    // Quit at the end.
    bool ok = true;
    // With TLS from the start the handshake comes before the server's greeting, so it has to
    // precede the first Reply.
    if (m_tlsMode == kTlsOnConnect && !m_connection->StartTLS()) {
        KeepTlsFailure();
        ok = false;
    }
    ok = ok && Reply(true);
    if (ok && !EnsureLocalHostName()) {
        m_error = CSocketIO::kErrorHost;
        ok = false;
    }
    // Cleared for the case that no EHLO succeeds: after HELO the server has named no extensions,
    // and SendMessage then encodes the text to 7 bits.
    m_offers8BitMime = false;
    if (ok) {
        const std::string ehlo = "EHLO " + m_localHostName + "\r\n";
        ok = Command(ehlo, true);
        if (ok && Reply(true))
            NoteExtensions();
        else if (ok) {
            ok = false;
            // An old server that does not know EHLO: HELO, unless an
            // extension (authentication, STARTTLS) is needed.
            if (m_error == CSocketIO::kErrorSmtpReply && m_authType == kAuthNone && m_tlsMode != kTlsStartTls)
                ok = Command("HELO " + m_localHostName + "\r\n", true) && Reply(true);
        }
    }
    if (ok && m_tlsMode == kTlsStartTls && !m_connection->IsTLSActive()) {
        ok = Command("STARTTLS\r\n", true) && Reply(true);
        if (ok && !m_connection->StartTLS()) {
            KeepTlsFailure();
            ok = false;
        }
        // EHLO is repeated because the server may offer other extensions once TLS is active; the
        // list read before the handshake no longer counts.
        ok = ok && Command("EHLO " + m_localHostName + "\r\n", true) && Reply(true);
        if (ok)
            NoteExtensions();
    }
    // Authentication comes last, so that with STARTTLS the credentials travel only after the
    // handshake.
    ok = ok && Authenticate();
    if (ok)
        return true;
    // Quit takes leave if the connection is still open and then drops it, so a failed attempt
    // leaves no half-prepared connection for the next Connect to reuse.
    Quit();
    return false;
}

bool CSendSmtpMail::Authenticate()
{
    switch (m_authType) {
    case kAuthPlain:
        return AuthPlain();
    case kAuthLogin:
        return AuthLogin();
    case kAuthCramMD5:
        return AuthCramMD5();
    default:
        // No authentication configured counts as success.
        return true;
    }
}

bool CSendSmtpMail::AuthPlain()
{
    if (!m_hasUser)
        return false;
    std::string credentials;
    // PLAIN joins two identities and the password with NUL bytes; the user name serves as both
    // identities. "bob" with "pw" gives 3 + 1 + 3 + 1 + 2 = 10 bytes, exactly the size reserved,
    // so appending the password never moves the string and leaves no stray copy behind.
    credentials.reserve(m_user.size() * 2 + m_password.size() + 2);
    credentials.append(m_user).push_back('\0');
    credentials.append(m_user).push_back('\0');
    if (m_hasPassword)
        credentials.append(m_password);
    std::string line = "AUTH PLAIN " + Base64(credentials) + "\r\n";
    Wipe(credentials);
    const bool ok = Command(line, false, "AUTH PLAIN ****\r\n") && Reply(true);
    Wipe(line);
    return ok;
}

// Decodes the first line of the reply just read, from behind the three-digit code and its
// separator. For "334 VXNlcm5hbWU6" the text from offset 4 up to the line end yields "Username:".
bool CSendSmtpMail::DecodeChallenge(std::string& out)
{
    const char* reply = m_connection->GetBuffer();
    const uint32_t length = m_connection->GetLength();
    if (!reply || length < 4)
        return false;
    uint32_t end = 4;
    while (end < length && reply[end] != '\r' && reply[end] != '\n')
        ++end;
    HByteBuffer decoded;
    if (!Base64Decode(decoded, reply + 4, static_cast<int>(end - 4)))
        return false;
    // An empty challenge may come with a null data pointer, which assign must not be given.
    out.assign(decoded.data ? reinterpret_cast<const char*>(decoded.data) : "", decoded.length);
    return true;
}

// Reads one prompt and answers what it asks for, so the server may ask for name and password in
// either order. The reply to the answer is left for the next step or for AuthLogin.
bool CSendSmtpMail::AuthLoginStep()
{
    if (!Reply(true))
        return false;
    std::string challenge;
    if (!DecodeChallenge(challenge))
        return false;
    auto startsWith = [&challenge](const char* word) {
        // Both words have eight letters; the comparison ignores case and whatever follows, such as
        // the colon.
        return challenge.size() >= 8 && strncasecmp(challenge.c_str(), word, 8) == 0;
    };
    if (startsWith("username"))
        return Command(Base64(m_user) + "\r\n", true);
    if (startsWith("password")) {
        std::string answer = (m_hasPassword ? Base64(m_password) : std::string()) + "\r\n";
        const bool ok = Command(answer, false, "****\r\n");
        Wipe(answer);
        return ok;
    }
    return false;
}

bool CSendSmtpMail::AuthLogin()
{
    if (!m_hasUser)
        return false;
    // Two prompts are answered, then the last Reply brings the server's verdict on the log-in.
    return Command("AUTH LOGIN\r\n", true) && AuthLoginStep() && AuthLoginStep() && Reply(true);
}

bool CSendSmtpMail::AuthCramMD5()
{
    if (!m_hasUser)
        return false;
    if (!Command("AUTH CRAM-MD5\r\n", true) || !Reply(true))
        return false;
    std::string challenge;
    if (!DecodeChallenge(challenge))
        return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // HMAC (RFC 2104) hashes a key longer than the block size first and pads
    // a shorter one with zero bytes, as CRAM-MD5 requires.
    if (!HMAC(EVP_md5(), m_password.data(), static_cast<int>(m_password.size()),
              reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size(), digest, &digestLength))
        return false;
    // The answer is the user name, a space and the digest in lower-case hex, high half of each
    // byte first: 0x3A becomes "3a". The 16 bytes of MD5 thus give 32 digits, and the whole is
    // sent in Base64.
    std::string answer = m_user + " ";
    static const char kHex[] = "0123456789abcdef";
    for (unsigned i = 0; i < digestLength; ++i) {
        answer.push_back(kHex[digest[i] >> 4]);
        answer.push_back(kHex[digest[i] & 0x0F]);
    }
    return Command(Base64(answer) + "\r\n", true) && Reply(true);
}

bool CSendSmtpMail::Reset()
{
    if (!m_connection) {
        m_error = CSocketIO::kErrorClosed;
        return false;
    }
    return Command("RSET\r\n", true) && Reply(true);
}

// Whatever the result, no connection is left afterwards. True means there was none or the server
// confirmed QUIT; false means it was already closed or QUIT failed.
bool CSendSmtpMail::Quit()
{
    if (!m_connection)
        return true;
    // After a failure under TLS the details are saved before the connection goes. GetSSLErrorCode
    // stores the code it finds, so the test on m_sslErrorCode keeps this from being done twice.
    if (m_connection->IsTLSActive() && m_error != kErrorNone && m_sslErrorCode <= 0 && GetSSLErrorCode() > 0)
        CacheTlsDetails();
    bool ok = false;
    if (m_connection->IsOpen())
        ok = Command("QUIT\r\n", true) && Reply(true);
    DropConnection();
    return ok;
}

bool CSendSmtpMail::CheckConnection()
{
    m_timeout = kCheckTimeout;
    // Connect includes the configured log-in, so the check covers the credentials too; the RSET
    // after it shows that the server still answers commands.
    if (!Connect(nullptr))
        return false;
    const bool ok = Reset();
    // Quit can overwrite m_error, so the outcome of the RSET is put aside and restored.
    const int32_t error = m_error;
    Quit();
    m_error = error;
    return ok;
}

// ---- sending -------------------------------------------------------------------------------

bool CSendSmtpMail::CheckEnvelope()
{
    m_error = kErrorNone;
    // Lists of groups alone (set, yet empty) name nobody either.
    if (m_to.empty() && m_cc.empty() && m_bcc.empty()) {
        m_error = kErrorNoRecipient;
        return false;
    }
    if (!m_hasBody)
        m_hasBody = true;  // an empty body
    if (!m_hasFrom) {
        m_error = kErrorNoFrom;
        return false;
    }
    return true;
}

// Sends one message and closes the connection afterwards, whether it succeeded or not; SendNext is
// the variant that keeps the connection for more.
bool CSendSmtpMail::Send(const char* logPath, HByteBuffer* capture)
{
    if (!CheckEnvelope())
        return false;
    auto fail = [capture]() { return DropCapture(capture); };
    if (!Connect(logPath))
        return fail();
    if (!SendMessage(capture)) {
        // The caller should see why the message failed, not how the QUIT after it went.
        const int32_t error = m_error;
        Quit();
        m_error = error;
        return fail();
    }
    // The server took the message with its reply to the final "."; a lost
    // QUIT reply no longer changes that, and calling it a failure would
    // have the caller send the same mail again.
    if (m_connection && m_connection->IsOpen()) {
        const bool quitOk = Command("QUIT\r\n", true) && Reply(true);
        if (!quitOk && m_connection && m_connection->HasLog())
            m_connection->WriteLog(CSocketIO::kLogStatus, "QUIT failed after the message was accepted");
    }
    DropConnection();
    if (capture)
        capture->Terminate();
    m_error = kErrorNone;
    return true;
}

// On a connection already open, RSET first discards what an earlier message left behind, such as
// recipients accepted before one was refused. A failure in SendMessage does not close the
// connection here.
bool CSendSmtpMail::SendNext(HByteBuffer* capture)
{
    if (!CheckEnvelope())
        return false;
    auto fail = [capture]() { return DropCapture(capture); };
    if (m_connection) {
        if (!Command("RSET\r\n", true) || !Reply(true))
            return fail();
    } else if (!Connect(nullptr)) {
        return fail();
    }
    if (!SendMessage(capture))
        return fail();
    if (capture)
        capture->Terminate();
    m_error = kErrorNone;
    return true;
}

bool CSendSmtpMail::SendMessage(HByteBuffer* capture)
{
    m_refusedRecipient.clear();
    if (!m_connection) {
        m_error = CSocketIO::kErrorSmtp421;
        return false;
    }
    if (capture)
        capture->length = 0;
    try {
        // Done before MAIL FROM, so a failure here leaves no transaction begun on the server.
        if (!PrepareHeaders())
            return false;

        // 8-bit text goes only to a server that takes it, and then declared;
        // any other server gets it encoded.
        m_sevenBitOnly = !m_offers8BitMime;
        // BODY=8BITMIME is declared only if the server offers it and the body or the alternative
        // text really holds 8-bit data; pure 7-bit mail goes without it.
        const bool eightBit = m_offers8BitMime && (m_body8Bit || !AllSevenBitText(m_alternative));
        if (!Command("MAIL FROM:<" +
                         m_from.text.substr(m_from.bareStart, m_from.bareEnd - m_from.bareStart) + ">" +
                         (eightBit ? " BODY=8BITMIME" : "") + "\r\n",
                     true) ||
            !Reply(true))
            return false;
        // The envelope names the Bcc recipients like all others. One refused address ends the
        // whole attempt, and as DATA has not been sent yet, nobody receives the message.
        for (const std::vector<Address>* list : {&m_to, &m_cc, &m_bcc}) {
            for (const Address& a : *list) {
                const std::string bare = a.text.substr(a.bareStart, a.bareEnd - a.bareStart);
                if (!Command("RCPT TO:<" + bare + ">\r\n", true))
                    return false;
                if (!Reply(true)) {
                    // Kept so that the user learns which address it was.
                    m_refusedRecipient = bare;
                    return false;
                }
            }
        }
        // The content may follow only after the server has agreed to DATA.
        if (!Command("DATA\r\n", true) || !Reply(true))
            return false;

        uint32_t sent = 0;
        if (!WriteMessage(capture, sent))
            return false;
        // The end mark is a dot alone on its line. No line end is put in front of it here, so the
        // content must already have finished its last line.
        if (!m_connection->AppendSend(".\r\n", 3)) {
            m_error = kErrorNoMemory;
            return false;
        }
        if (!FlushCounted(sent))
            return false;
        char line[64];
        std::snprintf(line, sizeof line, "Data Sent: %d bytes.\r\n", static_cast<int>(sent));
        m_connection->WriteLog(CSocketIO::kLogSent, line);
        // Only this reply tells whether the server accepted the message; Send and SendNext build
        // their success on it.
        return Reply(true);
    } catch (const std::bad_alloc&) {
        m_error = kErrorNoMemory;
        return false;
    }
}

bool CSendSmtpMail::FlushCounted(uint32_t& sent)
{
    // The length is taken before the flush and added only after it succeeded, so sent counts no
    // bytes of a failed flush. The closing dot line is counted as well.
    const uint32_t pending = m_connection->GetSendLength();
    if (!m_connection->FlushSend(false)) {
        KeepReply();
        TakeConnectionError();
        return false;
    }
    sent += pending;
    return true;
}
