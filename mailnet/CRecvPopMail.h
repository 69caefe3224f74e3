// The POP3 client (RFC 1939, STLS of RFC 2595, APOP) behind the receive
// interface. One object holds at most one connection; Open connects, logs in
// with USER/PASS or APOP and reads STAT; the lists, headers (TOP n 0),
// messages (RETR) and deletions (DELE) follow on that connection until Quit.
//
// A server that names PIPELINING in its CAPA reply gets the next message's
// RETR (see PlanNextRetrieve) before the current one's reply is read, and
// the DELE commands in groups; replies are read in the order the commands
// went, the bytes read past one reply kept for the next. Any other server
// gets one command at a time.
//
// The password stays in memory only for the life of the object; the protocol
// log shows "PASS ****" in its place. Replies are outside input: every walk
// over them is bounded by the bytes received.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mailnet/CRecvServerMail.h"
#include "mailnet/TlsDetails.h"

class CSocketIO;

class CRecvPopMail : public CRecvServerMail {
public:
    // Error codes besides the connection's (15, 16, 17, 18, 64, 65 are passed
    // through).
    enum : int32_t {
        kErrorNone = 0,
        kErrorNoMemory = 1,
        kErrorNoConnection = 2,  // Delete without a connection
        kErrorArgument = 3,      // no host; log-in without user name or password; Delete with null
        kErrorTLS = 18,
        kErrorStatusLine = 64,   // list reply not ending in ".\r\n"; no connection for a list
        kErrorNegative = 65,     // no "+", or no line end where one is needed
        kErrorUserRefused = 66,
        kErrorPassRefused = 67,  // PASS or APOP refused
        kErrorNoTimeStamp = 68   // APOP asked, greeting without <time stamp>
    };
    enum : int32_t {
        kEncryptionNone = 0,
        kEncryptionTLS = 1,
        kEncryptionSTLS = 2
    };
    // A mailbox announcing more messages than this is treated as a malformed
    // STAT reply: the lists are sized by the count, and no real mailbox comes
    // near it.
    static constexpr int32_t kMaxMessageCount = 10000000;
    // A message's announced size pre-sizes the receive buffer only up to this
    // much; larger messages grow the buffer as their data arrives.
    static constexpr uint32_t kMaxReserve = 16 * 1024 * 1024;

    // Throws HToolsException 2 (error 1) when a text cannot be copied.
    CRecvPopMail(const char* host, const char* userName, const char* password, int encryption, uint16_t port,
                 bool apop);
    explicit CRecvPopMail(uint16_t port);
    ~CRecvPopMail() override;
    CRecvPopMail(const CRecvPopMail&) = delete;
    CRecvPopMail& operator=(const CRecvPopMail&) = delete;

    bool SetCharsetKind(const char* name) override;
    int Open(const char* logPath) override;
    bool CheckConnection() override;
    bool CheckLogin() override;
    bool GetHeader(int index, CMimeEntity* entity) override;
    bool Retrieve(int index, HFile* file) override;
    void PlanNextRetrieve(int index) override { m_nextRetrieve = index; }
    bool Delete(const int* indexes, int count) override;
    bool Quit() override;
    const int32_t* GetSizeList() override;
    const char* const* GetUIDList() override;
    int GetErrorCode() override { return m_error; }
    const char* GetReplyString() override;
    int GetSSLErrorCode() override;
    const char* GetSSLErrorText() override;
    const char* GetSSLProtocol() override;
    const char* GetSSLCipher() override;

    int32_t GetCharsetKind() const { return m_charsetKind; }
    int32_t GetMessageCount() const { return m_count; }
    // The server named PIPELINING in its CAPA reply after the log-in.
    bool IsPipelining() const { return m_pipelining; }
    // DELE commands sent before their replies are read, at most.
    static constexpr int kDeleteGroup = 64;

protected:
    const CSocketIO* CurrentConnection() const override { return m_connection; }

private:
    bool ConnectAndLogIn(bool login);
    // Connects on a fresh connection (and logs in when login is true), then
    // closes it; the error code of a failure survives the closing QUIT.
    bool CheckSession(bool login);
    bool SendLogged(const char* command, bool log = true);
    // Reads a multi-line reply (LIST, UIDL, TOP) up to ".\r\n"; its length,
    // or 0 (the error code is left alone).
    uint32_t ReadMultiLine();
    // Sends LIST or UIDL and reads the reply; the length of the reply or 0
    // (error code set).
    uint32_t ReadListReply(const char* command);
    bool HaveSizeList();
    // Sends format (a command with one "%u" for the message number) for the
    // message at index and makes room for its reply; false on a failure.
    bool SendMessageCommand(const char* format, int index);
    // Asks CAPA whether the server takes pipelined commands; false only
    // when the connection failed (a refusal means it does not).
    bool ReadCapabilities();
    enum class Reply { kOk, kRefused, kFailed };
    // The reply of a RETR sent for the message at index: its data to the
    // file, or nowhere when file is null.
    Reply ReadMessage(int index, HFile* file);
    // Reads through the reply of a RETR sent ahead that nobody asked for;
    // false when the connection failed.
    bool SettleAhead();
    bool DeletePipelined(const int* indexes, int count);
    void KeepReply();
    // Keeps the reply and takes the connection's error code (a refusal,
    // kErrorNegative, as negativeCode); false, for returning.
    bool ConnectionFailed(int32_t negativeCode = kErrorNegative);
    void FreeLists();
    void DeleteConnection();
    // A fresh connection object in place of the last one (the error cleared);
    // false, with kErrorNoMemory, when none can be made.
    bool StartConnection();
    void CacheTLSDetails();

    std::string m_host;
    std::string m_userName;
    std::string m_password;
    bool m_hasHost = false;
    bool m_hasUserName = false;
    bool m_hasPassword = false;
    int32_t m_error = kErrorNone;
    int32_t m_encryption = kEncryptionNone;
    bool m_apop = false;
    uint16_t m_port = 0;
    int32_t m_charsetKind = 3;
    CSocketIO* m_connection = nullptr;
    int32_t m_count = 0;
    std::vector<int32_t> m_sizes;          // empty: no list
    bool m_haveSizes = false;
    std::vector<std::string> m_uidTexts;   // storage behind m_uids
    std::vector<const char*> m_uids;       // null entries: not listed
    bool m_haveUids = false;
    std::string m_reply;
    TlsDetails m_tls;
    bool m_pipelining = false;
    int m_nextRetrieve = -1;  // the caller's plan (PlanNextRetrieve)
    int m_ahead = -1;         // RETR sent for this index, its reply unread
};
