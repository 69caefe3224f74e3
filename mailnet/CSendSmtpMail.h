// The system's SMTP client and outgoing message builder. One object per
// message (or per batch of messages in bulk sending): set the server, the
// authentication, the charset, the addresses, header texts, body and
// attachments, then Send (connect, transmit, quit) or SendNext (transmit on
// a connection kept open, RSET between messages).
//
// Failures are reported by result and the error code (GetError):
//
// | code | condition                                                         |
// |------|-------------------------------------------------------------------|
// |   0  | success                                                           |
// |   1  | no memory                                                         |
// |   3  | address syntax; charset converter cannot be opened (back to       |
// |      | "UTF-8"); bad charset kind, priority or time-zone offset           |
// |  15  | a command on a closed connection                                  |
// |  16  | socket creation or connect failure; a write failed or timed out   |
// |  17  | the host does not resolve; no local host name for EHLO            |
// |  18  | TLS failed to start, or a TLS write failed                        |
// |  32  | malformed or unmapped reply, or the reply could not be read       |
// |  33  | reply 421; no host; SendMessage without a connection              |
// |  34  | reply 552                                                         |
// |  35  | reply 451, 452                                                    |
// |  36  | reply 450, 550, 553                                               |
// |  37  | reply 551                                                         |
// |  38  | reply 554                                                         |
// |  39  | reply 432, 454, 503, 530, 534, 535, 538                           |
// |  48  | no recipient list                                                 |
// |  49  | no From address                                                   |
//
// Message layout written after DATA (every line ends in CR LF):
//   Date, From, [Sender], [Reply-To], [To], [Cc], Message-ID, [References],
//   [In-Reply-To], [Subject], [Comments], [X-Mailer], [X-Priority],
//   extra "X-" headers; then, when there is a MIME structure, Mime-Version,
//   [multipart/mixed], [multipart/alternative with the plain part], the
//   main body
//   part's headers; an empty line; the body; closing boundaries; every
//   attachment as a Base64 part (72 characters a line). Bcc is never
//   written. Non-ASCII header texts become RFC 2047 encoded words ("B") in
//   the message charset; long ASCII header texts are folded. Text with 8-bit
//   bytes goes as "8bit" only to a server whose EHLO lists 8BITMIME, under
//   "MAIL FROM:<...> BODY=8BITMIME"; otherwise, like a line over 998 bytes,
//   as Base64. Each boundary is
//   its prefix (kMixedBoundary, kAlternativeBoundary), "." and 16 random
//   letters and digits, drawn again until it stands nowhere in the texts it
//   encloses, so no quoted or forwarded text can close or open a part.
//
// Passwords never reach the protocol log: the AUTH PLAIN line and the LOGIN
// password answer are logged as "****".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CSocketIO;
class HByteBuffer;
struct UConverter;

class CSendSmtpMail {
public:
    enum : int32_t {
        kErrorNone = 0,
        kErrorNoMemory = 1,
        kErrorSyntax = 3,
        kErrorNoRecipient = 48,
        kErrorNoFrom = 49
    };
    enum : int32_t { kAuthNone = 0, kAuthLogin = 1, kAuthPlain = 2, kAuthCramMD5 = 3 };
    enum : int32_t { kTlsNone = 0, kTlsOnConnect = 1, kTlsStartTls = 2 };

    // The fixed prefixes of the boundaries (see above).
    static constexpr const char* kMixedBoundary = "------------C22YB6063O2ZUI92SC65P537";
    static constexpr const char* kAlternativeBoundary = "------------F46D042FD7668F5C6504B730A5A1";
    static constexpr const char* kDefaultAttachmentType = "application/x-unknown";
    static constexpr uint32_t kDefaultTimeout = 300000;
    static constexpr uint32_t kCheckTimeout = 60000;
    static constexpr uint32_t kMaxLineLength = 998;
    static constexpr uint32_t kBase64LineLength = 72;

    CSendSmtpMail();
    ~CSendSmtpMail();
    CSendSmtpMail(const CSendSmtpMail&) = delete;
    CSendSmtpMail& operator=(const CSendSmtpMail&) = delete;

    // ---- set-up ----
    bool SetServer(const char* host, uint16_t port, int32_t tlsMode);
    // The checked address of the host (network byte order) to connect to.
    void SetConnectAddress(uint32_t address)
    {
        m_connectAddress = address;
        m_hasConnectAddress = true;
    }
    // Types 1 LOGIN, 2 PLAIN, 3 CRAM-MD5 are stored and returned; any other
    // means no authentication (0). -1 with error 1 when memory runs out.
    int SetAuth(int32_t type, const char* user, const char* password);
    // null: "UTF-8". A name ICU cannot open reverts to "UTF-8" with error 3.
    bool SetCharset(const char* name);
    const char* GetCharset() const { return m_charset.c_str(); }
    // Used for EHLO instead of the machine's name, and for the Message-ID
    // when the From address has no domain (the id ends in that domain).
    void SetLocalHostName(const char* name);
    // hours * 100 + minutes; error 3 when out of range. Without it the Date
    // header carries the offset in force at the time of writing.
    bool SetTimeZoneOffset(int value);
    void SetTimeout(uint32_t milliseconds) { m_timeout = milliseconds; }
    // A certificate file or hashed directory trusted in place of the system
    // store for TLS (empty: the system store). A refused certificate leaves
    // its reason ("証明書を検証できません (host: why)") as the reply string.
    void SetTrustedCA(const char* path) { m_trustedCA.assign(path ? path : ""); }
    uint32_t GetTimeout() const { return m_timeout; }

    // ---- addresses (error 3 on a syntax error) ----
    bool SetFrom(const char* text);
    bool SetReplyTo(const char* text);
    bool SetSender(const char* text);
    // The To list becomes the text's first address alone.
    bool SetToList(const char* text);
    // Every comma-separated address that passes the check is appended.
    bool SetTo(const char* text);
    bool SetCc(const char* text);
    bool SetBcc(const char* text);

    // ---- header texts (empty removes the header) ----
    bool SetSubject(const char* text);
    bool SetXMailer(const char* text);
    bool SetReferences(const char* text);
    bool SetInReplyTo(const char* text);
    bool SetComments(const char* text);
    bool SetPriority(uint32_t priority);
    bool SetCharsetKind(const char* text);
    int32_t GetCharsetKind() const { return m_charsetKind; }

    // ---- body, attachments, extra headers ----
    bool SetBody(const char* text, const char* contentType, const char* alternative);
    bool SetBodyBytes(const char* bytes, uint32_t length, const char* contentType, const char* alternative);
    bool AddAttachment(const void* data, uint32_t size, const char* contentType, const char* fileName,
                       bool isInline);
    // Appends "X-" + name + ": " + value; the value is taken as it is here.
    bool AddHeader(const char* name, const char* value);
    // Appends name + ": " + value without the "X-" (for registered header
    // names such as "Auto-Submitted").
    bool AddPlainHeader(const char* name, const char* value);

    // ---- charset handling ----
    // True when the text fits the message charset (always without a
    // converter); otherwise the message switches to "UTF-8" and false.
    bool CanEncode(const char* text, int32_t length);
    // Replaces *text (when given) by its encoded header form.
    bool EncodeHeader(HByteBuffer** text);
    // Replaces *text (when given) by RFC 2231 "filename*N*=" pieces when it
    // holds non-ASCII bytes.
    bool EncodeFileNameParameter(HByteBuffer** text);

    // ---- conversation ----
    bool Connect(const char* logPath);
    bool Reset();
    bool Quit();
    bool CheckConnection();
    bool Send(const char* logPath, HByteBuffer* capture);
    bool SendNext(HByteBuffer* capture);
    bool SendMessage(HByteBuffer* capture);
    bool IsConnected() const { return m_connection != nullptr; }

    // ---- results ----
    int32_t GetError() const { return m_error; }
    const char* GetReplyString() const;
    void ClearReplyString() { m_lastReply.clear(); }
    const char* GetMessageID() const;
    // The address whose RCPT TO the server refused in the last message;
    // empty when none was.
    const std::string& GetRefusedRecipient() const { return m_refusedRecipient; }
    // The first entry the last SetTo, SetCc or SetBcc skipped because it
    // names no mailbox (a typing error); empty when every entry did.
    const std::string& GetSkippedAddress() const { return m_skippedAddress; }
    int32_t GetSSLErrorCode();
    const char* GetSSLErrorText();
    const char* GetSSLProtocol();
    const char* GetSSLCipher();

    // ---- parsing helpers (exposed for the tests and the sending logic) ----
    struct ParsedAddress {
        std::string text;          // trimmed address text
        int32_t bareStart = 0;     // bare address inside text
        int32_t bareEnd = 0;
        int32_t phraseStart = -1;  // part to encode (non-ASCII display name)
        int32_t phraseEnd = -1;
    };
    // Checks one address starting at text[*cursor] (ending at a comma
    // outside quotes or the end); *cursor moves to that end. False with
    // error 3 on a syntax error.
    bool ParseAddress(const char* text, size_t length, size_t* cursor, ParsedAddress& out);

    // Body text as written: lines of at most 998 bytes (dot-stuffed), or
    // Base64 when allowed and a line needed splitting or (the server not
    // offering 8BITMIME) the text holds 8-bit bytes (*base64 set).
    bool EncodeBodyText(const char* text, size_t length, std::string& out, bool base64Allowed, bool* base64);

private:
    // Clears the error code; false (with the code set) without a recipient
    // or a sender. A message without a body is sent with an empty one.
    bool CheckEnvelope();
    struct Address {
        std::string text;
        int32_t bareStart = 0;
        int32_t bareEnd = 0;
        // Members of a group ("team: a@x, b@y;") are recipients like any
        // other; the header keeps the group around them.
        std::string groupName;  // on the group's first member
        bool opensGroup = false;
        bool closesGroup = false;
    };
    struct Attachment {
        std::string data;
        std::string contentType;
        std::string fileName;
        bool isInline = false;
    };

    bool SetSingleAddress(const char* text, bool skipBlanks, bool& has, Address& address);
    bool AppendAddresses(const char* text, std::vector<Address>& list);
    bool SetHeaderText(const char* text, bool& has, std::string& value);
    bool EncodeAddressText(Address& address);
    bool EncodeGroupName(std::string& name);
    bool EncodeHeaderText(std::string& text);
    bool EncodeWords(const char* text, size_t length, std::string& out);
    // The text as the message charset is to carry it (half-width katakana
    // widened for ISO-2022-JP).
    std::string InCharsetForm(const char* text, size_t length) const;
    bool ConvertChunk(const char*& text, unsigned& remaining, int limit, std::string& out);
    bool PrepareHeaders();
    bool WriteMessage(HByteBuffer* capture, uint32_t& sent);
    bool Emit(const std::string& bytes, HByteBuffer* capture);
    bool FlushCounted(uint32_t& sent);
    std::string BuildHeaderSection();
    std::string NewMessageID();
    bool EnsureLocalHostName();

    bool ConnectSteps(const char* logPath);
    bool Command(const std::string& line, bool log, const char* logText = nullptr);
    bool Reply(bool log);
    void KeepReply();
    void TakeConnectionError();
    void KeepTlsFailure();
    void NoteExtensions();
    bool Authenticate();
    bool AuthPlain();
    bool AuthLogin();
    bool AuthLoginStep();
    bool AuthCramMD5();
    bool DecodeChallenge(std::string& out);
    void DropConnection();
    void CacheTlsDetails();

    std::string m_host;
    bool m_hasHost = false;
    CSocketIO* m_connection = nullptr;
    uint32_t m_timeout = kDefaultTimeout;

    bool m_hasSender = false, m_hasFrom = false, m_hasReplyTo = false;
    Address m_sender, m_from, m_replyTo;
    std::vector<Address> m_to, m_cc, m_bcc;
    bool m_hasTo = false, m_hasCc = false, m_hasBcc = false;

    bool m_hasSubject = false, m_hasComments = false, m_hasXMailer = false, m_hasReferences = false,
         m_hasInReplyTo = false;
    std::string m_subject, m_comments, m_xMailer, m_references, m_inReplyTo;
    std::vector<std::string> m_extraHeaders;

    bool m_hasBody = false;
    std::string m_body;
    std::string m_bodyType;
    bool m_hasAlternative = false;
    std::string m_alternative;
    std::vector<Attachment> m_attachments;

    int32_t m_charsetKind = 257;
    std::string m_charset = "UTF-8";
    int32_t m_timeZoneOffset = 0;
    bool m_fixedTimeZoneOffset = false;
    uint32_t m_connectAddress = 0;
    bool m_hasConnectAddress = false;
    uint32_t m_priority = 0;
    bool m_body8Bit = false;
    bool m_bodyNoCharset = false;
    int32_t m_error = kErrorNone;
    uint16_t m_port = 0;
    std::string m_lastReply;
    int32_t m_authType = kAuthNone;
    bool m_hasUser = false, m_hasPassword = false;
    std::string m_user, m_password;
    std::string m_messageID;
    std::string m_localHostName;
    std::string m_trustedCA;
    bool m_offers8BitMime = false;  // the last EHLO listed 8BITMIME
    bool m_sevenBitOnly = false;    // body texts with 8-bit bytes go as Base64
    std::string m_refusedRecipient;
    std::string m_skippedAddress;
    int32_t m_tlsMode = kTlsNone;
    UConverter* m_converter = nullptr;
    int32_t m_sslErrorCode = 0;
    std::string m_sslErrorText, m_sslProtocol, m_sslCipher;
};
