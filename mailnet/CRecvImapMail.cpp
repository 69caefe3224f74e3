/*
 * Runs one IMAP session for a caller that addresses messages by index from 0. Open fills parallel
 * lists: m_numbers holds the server's number for each index, m_uids points into m_uidTexts, and
 * m_sizes is read later, when first needed. Fetches and deletions go through m_numbers, so Open
 * has to come first, while CheckConnection and CheckLogin only try the connection steps. Open and
 * the checks each begin with a new CImap, which lasts until Quit, the destructor or the next of
 * these calls.
 */
#include "mailnet/CRecvImapMail.h"

#include <cstdio>
#include <memory>
#include <new>

#include "core/HFile.h"
#include "core/HString.h"
#include "mailnet/CImap.h"
#include "mailnet/CMimeEntity.h"
#include "mailnet/RecvText.h"

namespace {

constexpr uint32_t kCheckTimeout = 60000;
const char* const kMailbox = "INBOX";

}  // namespace

CRecvImapMail::CRecvImapMail(const char* host, const char* userName, const char* password, int encryption, int port)
    : m_host(host ? host : ""),
      m_userName(userName ? userName : ""),
      m_password(password ? password : ""),
      m_encryption(encryption),
      m_port(port)
{
}

CRecvImapMail::CRecvImapMail() = default;

CRecvImapMail::~CRecvImapMail()
{
    FreeLists();
    m_count = 0;
    // An object destroyed while still connected is logged out here; after an earlier Quit m_imap
    // is null and the call returns at once.
    Quit();
    DeleteImap();
    recvtext::WipeString(m_password);
}

bool CRecvImapMail::SetCharsetKind(const char* name)
{
    m_error = kErrorNone;
    const int32_t kind = recvtext::CharsetKindOf(name);
    // For a result of 0 the earlier kind stays in force, and only the false result tells, as
    // m_error remains 0.
    if (kind == 0)
        return false;
    m_charsetKind = kind;
    return true;
}

void CRecvImapMail::FreeLists()
{
    // The flags are cleared together with the lists because they tell the other methods whether
    // the lists may be used.
    m_sizes.clear();
    m_haveSizes = false;
    m_uids.clear();
    m_uidTexts.clear();
    m_haveUids = false;
    m_numbers.clear();
    m_haveNumbers = false;
}

void CRecvImapMail::DeleteImap()
{
    KeepGiveUp(m_imap);
    delete m_imap;
    m_imap = nullptr;
}

bool CRecvImapMail::NewImap()
{
    // DeleteImap stores the old connection's give-up state through KeepGiveUp, so ForgetGiveUp has
    // to follow it; the other way round that state would be carried over to the new connection.
    DeleteImap();
    ForgetGiveUp();
    m_imap = new (std::nothrow) CImap();
    if (m_imap == nullptr) {
        m_error = kErrorNoMemory;
        return false;
    }
    Prepare(*m_imap);
    return true;
}

// Needs a fresh m_imap from NewImap. With encryption 1 TLS starts before the greeting is read,
// with 2 it is requested by STARTTLS afterwards, and other values start none. With login false it
// stops after these steps.
bool CRecvImapMail::ConnectAndLogIn(bool login)
{
    if (m_host.empty()) {
        m_error = kErrorNoHost;
        return false;
    }
    if (login) {
        if (m_userName.empty() || m_password.empty()) {
            m_error = kErrorLogin;
            return false;
        }
    } else {
        m_imap->SetTimeout(kCheckTimeout);
    }
    if (m_hasConnectAddress)
        m_imap->SetConnectAddress(m_connectAddress);
    if (!m_imap->Connect(m_host.c_str(), m_port, m_userName.c_str(), m_password.c_str())) {
        m_error = m_imap->GetError();
        return false;
    }
    if (m_encryption == 1 && !m_imap->StartTLS()) {
        m_error = kErrorTLS;
        return false;
    }
    // The connection's code says why a read failed; a greeting or STARTTLS
    // answer that was read but refused leaves it at 0, and a failure must
    // never read as success.
    if (m_imap->ReadResponse(true) == 0 || m_imap->GetBuffer()[0] != '*') {
        m_error = m_imap->GetError() != 0 ? m_imap->GetError() : static_cast<int32_t>(CSocketIO::kErrorSocket);
        return false;
    }
    // This has to sit between greeting and Login: STARTTLS is itself a command, and Login sends
    // the password, which would otherwise go out unencrypted.
    if (m_encryption == 2 && !m_imap->IsTLSActive()) {
        if (!m_imap->StartTLSCommand()) {
            m_error = m_imap->GetError() != 0 ? m_imap->GetError() : static_cast<int32_t>(kErrorTLS);
            return false;
        }
        if (!m_imap->StartTLS()) {
            m_error = kErrorTLS;
            return false;
        }
    }
    if (!login)
        return true;
    if (!m_imap->Login()) {
        m_error = m_imap->GetError() != 0 ? m_imap->GetError() : static_cast<int32_t>(kErrorLogin);
        return false;
    }
    return true;
}

int CRecvImapMail::Open(const char* logPath)
{
    m_error = kErrorNone;
    // When no CImap can be made, the lists and count of the previous Open stay, and that count is
    // returned. Failure therefore shows in the error code, not in the count; with m_imap null
    // HaveMessage refuses every index.
    const int32_t earlierCount = m_count;
    if (!NewImap())
        return earlierCount;
    FreeLists();
    m_count = 0;
    m_nextRetrieve = -1;
    if (logPath)
        m_imap->SetLogFile(logPath);
    if (!ConnectAndLogIn(true))
        return 0;

    int32_t count = m_imap->Status(kMailbox);
    if (count == 0 && m_imap->GetError() != 0)
        m_error = m_imap->GetError();
    if (count > kMaxMessageCount) {
        m_error = kErrorCommand;
        return 0;
    }
    try {
        // One entry more than there are messages: for a count of 3, indexes 0 to 2 are messages
        // and entry 3 stays 0 or null. It also gives data() an element to point at when the count
        // is 0.
        m_numbers.assign(static_cast<size_t>(count) + 1, 0);
        m_uidTexts.assign(static_cast<size_t>(count) + 1, std::string());
        m_uids.assign(static_cast<size_t>(count) + 1, nullptr);
    } catch (const std::bad_alloc&) {
        FreeLists();
        m_error = kErrorNoMemory;
        return 0;
    }
    m_count = count;
    m_haveNumbers = true;
    m_haveUids = true;
    // An empty (or unreadable) mailbox has nothing to list; asking anyway
    // would only replace the code that says why the count is 0.
    if (count == 0)
        return 0;

    std::unique_ptr<HString[]> texts(new (std::nothrow) HString[static_cast<size_t>(count) + 1]);
    std::unique_ptr<bool[]> hasText(new (std::nothrow) bool[static_cast<size_t>(count) + 1]());
    if (!texts || !hasText) {
        m_error = kErrorNoMemory;
        return m_count;
    }
    // On failure the count is returned all the same, with the code set; HaveMessage refuses
    // entries whose number is still 0.
    if (!m_imap->GetUIDs(m_numbers.data(), texts.get(), hasText.get(), count)) {
        m_error = m_imap->GetError();
        return m_count;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!hasText[i])
            continue;
        m_uidTexts[i].assign(texts[i].GetText(), texts[i].GetLength());
        // The pointer holds only while m_uidTexts is neither resized nor changed, which is why all
        // its strings exist before the first c_str is taken. A message without an id keeps its
        // null.
        m_uids[i] = m_uidTexts[i].c_str();
    }
    return m_count;
}

bool CRecvImapMail::CheckConnection()
{
    m_error = kErrorNone;
    if (!NewImap()) {
        Quit();
        return false;
    }
    return ConnectAndLogIn(false);
}

bool CRecvImapMail::CheckLogin()
{
    m_error = kErrorNone;
    if (!NewImap()) {
        Quit();
        return false;
    }
    return ConnectAndLogIn(true);
}

bool CRecvImapMail::HaveMessage(int index) const
{
    // IMAP message numbers start at 1, so 0 marks an entry that was not filled. The callers rely
    // on this test before they index m_numbers or m_sizes.
    return m_imap != nullptr && m_haveNumbers && index >= 0 && index < m_count && m_numbers[index] > 0;
}

bool CRecvImapMail::HaveSizesQuietly()
{
    // Failures of the message calls are reported by their result alone.
    const int32_t error = m_error;
    const bool haveSizes = m_haveSizes || GetSizeList() != nullptr;
    m_error = error;
    return haveSizes;
}

bool CRecvImapMail::GetHeader(int index, CMimeEntity* entity)
{
    if (entity == nullptr || !HaveMessage(index) || !HaveSizesQuietly())
        return false;
    const char* text = nullptr;
    uint32_t size = 0;
    if (!m_imap->FetchHeader(m_numbers[index], &text, &size))
        return false;
    // Parse takes length 0 to mean up to the NUL, so an empty header is passed as an empty string
    // instead of letting it read whatever text points to.
    if (size == 0)
        return entity->Parse("", 0, m_charsetKind);
    return entity->Parse(text, size, m_charsetKind);
}

bool CRecvImapMail::Retrieve(int index, HFile* file)
{
    const int next = m_nextRetrieve;
    // A plan serves one call and is dropped even when that call fails. After PlanNextRetrieve(5),
    // Retrieve(4) also hands over the number and size of message 5; a plan equal to index or out
    // of range leaves both at 0.
    m_nextRetrieve = -1;
    if (file == nullptr || !HaveMessage(index) || !HaveSizesQuietly())
        return false;
    // The message's entries go to the log together once it is in the file,
    // before the caller syncs it.
    CSocketIO::LogHold logHold(m_imap);
    int32_t nextNumber = 0;
    int32_t nextSize = 0;
    if (next != index && HaveMessage(next)) {
        nextNumber = m_numbers[next];
        nextSize = m_sizes[next];
    }
    const char* text = nullptr;
    uint32_t size = 0;
    // PEEK: a message left on the server stays unread for its other readers;
    // one taken off is deleted afterwards anyway.
    if (!m_imap->FetchBody(m_numbers[index], m_sizes[index], &text, &size, true, nextNumber, nextSize))
        return false;
    if (m_imap->HasLog()) {
        char note[64];
        std::snprintf(note, sizeof note, "Data Received: %d bytes.\r\n", static_cast<int>(size));
        m_imap->WriteLog(CSocketIO::kLogReceived, note);
    }
    if (size > 0)
        file->Write(text, static_cast<int32_t>(size));
    return true;
}

bool CRecvImapMail::Delete(const int* indexes, int count)
{
    m_error = kErrorNone;
    if (m_imap == nullptr) {
        m_error = kErrorNoConnection;
        return false;
    }
    if (!m_haveNumbers)
        return false;
    return m_imap->StoreDeleted(m_numbers.data(), m_count, indexes, count);
}

void CRecvImapMail::CacheTLSDetails()
{
    if (m_error != kErrorNone)
        m_tls.KeepFailure(m_imap);
}

bool CRecvImapMail::Quit()
{
    if (m_imap == nullptr)
        return false;
    // Has to precede DeleteImap, since the details are taken from m_imap; they are kept only when
    // m_error is set.
    CacheTLSDetails();
    m_imap->LogoutIfLoggedIn();
    DeleteImap();
    return true;
}

const int32_t* CRecvImapMail::GetSizeList()
{
    // Each call asks the server again and replaces the list, so a pointer from an earlier call
    // must no longer be used.
    m_sizes.clear();
    m_haveSizes = false;
    if (m_imap == nullptr || !m_haveNumbers) {
        m_error = kErrorNoConnection;
        return nullptr;
    }
    try {
        m_sizes.assign(static_cast<size_t>(m_count) + 1, 0);
    } catch (const std::bad_alloc&) {
        m_error = kErrorNoMemory;
        return nullptr;
    }
    if (!m_imap->FetchSizes(m_sizes.data(), m_numbers.data(), m_count)) {
        m_error = m_imap->GetError();
        m_sizes.clear();
        return nullptr;
    }
    m_haveSizes = true;
    return m_sizes.data();
}

const char* const* CRecvImapMail::GetUIDList()
{
    return m_haveUids ? m_uids.data() : nullptr;
}

const char* CRecvImapMail::GetReplyString()
{
    return m_imap != nullptr ? m_imap->GetBuffer() : nullptr;
}

int CRecvImapMail::GetSSLErrorCode()
{
    return m_tls.ErrorCode(m_imap);
}

const char* CRecvImapMail::GetSSLErrorText()
{
    return m_tls.ErrorText(m_imap);
}

const char* CRecvImapMail::GetSSLProtocol()
{
    return m_tls.Protocol(m_imap);
}

const char* CRecvImapMail::GetSSLCipher()
{
    return m_tls.Cipher(m_imap);
}

const CSocketIO* CRecvImapMail::CurrentConnection() const
{
    return m_imap;
}

uint32_t CRecvImapMail::GetUidValidity()
{
    // IMAP unique ids from different sessions are comparable only while this value is unchanged;
    // after Quit the answer is 0.
    return m_imap != nullptr ? m_imap->GetUidValidity() : 0;
}
