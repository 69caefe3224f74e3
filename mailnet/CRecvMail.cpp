/*
 * Holds one receive client, IMAP or POP3, chosen once in the constructor, and passes the calls on
 * to it. The holder owns the client through m_client, which is null when it could not be made and
 * after Release. The forwarding methods test for that and then answer with a failure or empty
 * value, so callers need no check of their own.
 */
#include "mailnet/CRecvMail.h"

#include <new>

#include "mailnet/CRecvImapMail.h"
#include "mailnet/CRecvPopMail.h"

// Any protocol value other than kProtocolImap selects POP3, and apop is used only there.
CRecvMail::CRecvMail(const char* host, const char* userName, const char* password, int encryption, uint16_t port,
                     bool apop, int protocol)
    : m_protocol(protocol == kProtocolImap ? kProtocolImap : kProtocolPop3)
{
    // A client that cannot be made leaves the holder empty; the callers see
    // the failure through Open's 0 and GetErrorCode.
    try {
        // nothrow covers only the memory of the object itself. The IMAP constructor also copies
        // host, user name and password into strings, which may throw, so the catch is needed as
        // well.
        if (m_protocol == kProtocolImap)
            m_client = new (std::nothrow) CRecvImapMail(host, userName, password, encryption, port);
        else
            m_client = new (std::nothrow) CRecvPopMail(host, userName, password, encryption, port, apop);
    } catch (...) {
        m_client = nullptr;
    }
}

CRecvMail::~CRecvMail()
{
    Release();
}

int CRecvMail::Release()
{
    if (m_client == nullptr)
        return 0;
    CRecvServerMail* client = m_client;
    // Cleared first, so that a second Release, or the destructor after one, finds null and deletes
    // nothing twice. Deleting an IMAP client that is still logged in also logs it out, so this
    // step can involve the network.
    m_client = nullptr;
    delete client;
    return 1;
}

bool CRecvMail::SetCharsetKind(const char* name)
{
    return m_client != nullptr && m_client->SetCharsetKind(name);
}

int CRecvMail::Open(const char* logPath)
{
    return m_client != nullptr ? m_client->Open(logPath) : 0;
}

bool CRecvMail::CheckConnection()
{
    return m_client != nullptr && m_client->CheckConnection();
}

bool CRecvMail::CheckLogin()
{
    return m_client != nullptr && m_client->CheckLogin();
}

bool CRecvMail::GetHeader(int index, CMimeEntity* entity)
{
    return m_client != nullptr && m_client->GetHeader(index, entity);
}

bool CRecvMail::Retrieve(int index, HFile* file)
{
    return m_client != nullptr && m_client->Retrieve(index, file);
}

void CRecvMail::PlanNextRetrieve(int index)
{
    if (m_client != nullptr)
        m_client->PlanNextRetrieve(index);
}

bool CRecvMail::Delete(const int* indexes, int count)
{
    return m_client != nullptr && m_client->Delete(indexes, count);
}

bool CRecvMail::Quit()
{
    // The client itself outlives Quit, so its error code can still be read and Open called again.
    return m_client != nullptr && m_client->Quit();
}

const int32_t* CRecvMail::GetSizeList()
{
    return m_client != nullptr ? m_client->GetSizeList() : nullptr;
}

const char* const* CRecvMail::GetUIDList()
{
    return m_client != nullptr ? m_client->GetUIDList() : nullptr;
}

int CRecvMail::GetErrorCode()
{
    // Without a client nothing could be done: report it as the clients report
    // a failed allocation, so that a caller's failure path is taken.
    return m_client != nullptr ? m_client->GetErrorCode() : 1;
}

const char* CRecvMail::GetReplyString()
{
    return m_client != nullptr ? m_client->GetReplyString() : nullptr;
}

int CRecvMail::GetSSLErrorCode()
{
    return m_client != nullptr ? m_client->GetSSLErrorCode() : 0;
}

const char* CRecvMail::GetSSLErrorText()
{
    return m_client != nullptr ? m_client->GetSSLErrorText() : nullptr;
}

const char* CRecvMail::GetSSLProtocol()
{
    return m_client != nullptr ? m_client->GetSSLProtocol() : nullptr;
}

const char* CRecvMail::GetSSLCipher()
{
    return m_client != nullptr ? m_client->GetSSLCipher() : nullptr;
}

void CRecvMail::SetLimits(const CConnectionLimits& limits)
{
    if (m_client != nullptr)
        m_client->SetLimits(limits);
}

void CRecvMail::SetTrustedCA(const char* path)
{
    if (m_client != nullptr)
        m_client->SetTrustedCA(path);
}

const char* CRecvMail::GetGiveUpReason()
{
    // Unlike the other text getters, this one gives an empty string, not null, when there is no
    // client.
    return m_client != nullptr ? m_client->GetGiveUpReason() : "";
}

int32_t CRecvMail::GetGiveUpError()
{
    return m_client != nullptr ? m_client->GetGiveUpError() : 0;
}

uint32_t CRecvMail::GetUidValidity()
{
    return m_client != nullptr ? m_client->GetUidValidity() : 0;
}

void CRecvMail::SetConnectAddress(uint32_t address)
{
    if (m_client != nullptr)
        m_client->SetConnectAddress(address);
}
