// The IMAP4 client behind the receive interface: it reads the INBOX of one
// account. Open connects, logs in, selects the INBOX, reads its message count
// (STATUS) and the message numbers (SEARCH ALL) with their unique ids
// (FETCH UID); sizes, headers, whole messages and deletions follow on the
// same connection until Quit. The conversation itself lives in CImap.
//
// A Retrieve sends the planned next message's FETCH along with its own
// (see PlanNextRetrieve), so that the server sends that message while the
// current one is stored; the flags and the deletions stay as they would be
// one command at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mailnet/CRecvServerMail.h"
#include "mailnet/TlsDetails.h"

class CImap;

class CRecvImapMail : public CRecvServerMail {
public:
    // Error codes besides the connection's 15, 16, 17 and 18.
    enum : int32_t {
        kErrorNone = 0,
        kErrorNoMemory = 1,
        kErrorNoConnection = 2,  // Delete without an IMAP object
        kErrorNoHost = 3,
        kErrorCommand = 15,      // SEARCH or FETCH (sizes, unique ids) not answered with OK
        kErrorTLS = 18,
        kErrorLogin = 80         // no user name or password; LOGIN refused
    };
    // The STATUS count above which the reply counts as malformed (the lists
    // are sized by it).
    static constexpr int32_t kMaxMessageCount = 10000000;

    CRecvImapMail(const char* host, const char* userName, const char* password, int encryption, int port);
    CRecvImapMail();
    ~CRecvImapMail() override;
    CRecvImapMail(const CRecvImapMail&) = delete;
    CRecvImapMail& operator=(const CRecvImapMail&) = delete;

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
    uint32_t GetUidValidity() override;
    int GetErrorCode() override { return m_error; }
    const char* GetReplyString() override;
    int GetSSLErrorCode() override;
    const char* GetSSLErrorText() override;
    const char* GetSSLProtocol() override;
    const char* GetSSLCipher() override;

    int32_t GetCharsetKind() const { return m_charsetKind; }
    int32_t GetMessageCount() const { return m_count; }

protected:
    const CSocketIO* CurrentConnection() const override;

private:
    bool ConnectAndLogIn(bool login);
    bool NewImap();
    void DeleteImap();
    void FreeLists();
    void CacheTLSDetails();
    bool HaveMessage(int index) const;
    // Whether the size list is there (read now when it is not), leaving the
    // error code as it was.
    bool HaveSizesQuietly();

    std::string m_host, m_userName, m_password;
    int32_t m_encryption = 0;
    int32_t m_error = kErrorNone;
    int32_t m_port = 143;
    int32_t m_charsetKind = 3;
    CImap* m_imap = nullptr;
    int32_t m_count = 0;
    std::vector<int32_t> m_sizes;
    bool m_haveSizes = false;
    std::vector<std::string> m_uidTexts;
    std::vector<const char*> m_uids;
    bool m_haveUids = false;
    std::vector<int32_t> m_numbers;
    bool m_haveNumbers = false;
    int m_nextRetrieve = -1;  // the caller's plan (PlanNextRetrieve)
    TlsDetails m_tls;
};
