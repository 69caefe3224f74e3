// The receive-client holder: built from the settings of one receive account,
// it creates the POP3 or IMAP client and forwards every call to it, so that
// callers never see the concrete client.
//
// Typical use: construct, Open, GetErrorCode, GetUIDList, GetSizeList,
// GetHeader / Retrieve per message, Delete, Quit, Release. Release must run on
// every path, also when an exception passes.
#pragma once

#include <cstdint>

struct CConnectionLimits;
class CMimeEntity;
class CRecvServerMail;
class HFile;

class CRecvMail {
public:
    enum : int32_t {
        kProtocolPop3 = 0,
        kProtocolImap = 1
    };

    // protocol 1 creates the IMAP client (the APOP flag is not used); any
    // other value is kept as 0 and creates the POP3 client. Encryption: 0
    // none, 1 TLS from the start, 2 STARTTLS / STLS after the greeting. User
    // name and password may be null for a connection test. When the client
    // cannot be allocated the holder stays without one.
    CRecvMail(const char* host, const char* userName, const char* password, int encryption, uint16_t port,
              bool apop, int protocol);
    ~CRecvMail();
    CRecvMail(const CRecvMail&) = delete;
    CRecvMail& operator=(const CRecvMail&) = delete;

    // Deletes the client (its destructor closes an open session); 1 when
    // there was one, 0 otherwise.
    int Release();

    int32_t GetProtocol() const { return m_protocol; }
    bool HasClient() const { return m_client != nullptr; }

    // Forwarders. Those up to GetReplyString need a client (they answer
    // false, 0 or null without one); the four TLS getters answer 0 or null.
    bool SetCharsetKind(const char* name);
    // See CRecvServerMail::SetConnectAddress.
    void SetConnectAddress(uint32_t address);
    int Open(const char* logPath);
    bool CheckConnection();
    bool CheckLogin();
    bool GetHeader(int index, CMimeEntity* entity);
    bool Retrieve(int index, HFile* file);
    void PlanNextRetrieve(int index);
    bool Delete(const int* indexes, int count);
    bool Quit();
    const int32_t* GetSizeList();
    const char* const* GetUIDList();
    uint32_t GetUidValidity();
    // See CRecvServerMail: bounds and trusted authority of later sessions,
    // and the reason (with its code) the last one gave up ("" / 0: none).
    void SetLimits(const CConnectionLimits& limits);
    void SetTrustedCA(const char* path);
    const char* GetGiveUpReason();
    int32_t GetGiveUpError();
    int GetErrorCode();
    const char* GetReplyString();
    int GetSSLErrorCode();
    const char* GetSSLErrorText();
    const char* GetSSLProtocol();
    const char* GetSSLCipher();

private:
    CRecvServerMail* m_client = nullptr;
    int32_t m_protocol = kProtocolPop3;
};
