#include "mailnet/CRecvPopMail.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/HDigest.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "core/HString.h"
#include "mailnet/CMimeEntity.h"
#include "mailnet/RecvText.h"
#include "mailnet/CSocketIO.h"

namespace {

constexpr uint32_t kLoginTimeout = 300000;
constexpr uint32_t kCheckTimeout = 60000;

}  // namespace

CRecvPopMail::CRecvPopMail(const char* host, const char* userName, const char* password, int encryption,
                           uint16_t port, bool apop)
    : m_encryption(encryption), m_apop(apop), m_port(port)
{
    try {
        if (host) {
            m_host = host;
            m_hasHost = true;
        }
        if (userName) {
            m_userName = userName;
            m_hasUserName = true;
        }
        if (password) {
            m_password = password;
            m_hasPassword = true;
        }
    } catch (const std::bad_alloc&) {
        m_error = kErrorNoMemory;
        throw HToolsException(ToolsError::OutOfMemory, __FILE__, __LINE__);
    }
}

CRecvPopMail::CRecvPopMail(uint16_t port) : m_port(port) {}

CRecvPopMail::~CRecvPopMail()
{
    FreeLists();
    Quit();
    // A QUIT that could not be sent leaves the connection for a later try;
    // at the end it goes in any case.
    DeleteConnection();
    recvtext::WipeString(m_password);
}

bool CRecvPopMail::SetCharsetKind(const char* name)
{
    m_error = kErrorNone;
    int32_t kind = recvtext::CharsetKindOf(name);
    if (kind == 0)
        return false;
    m_charsetKind = kind;
    return true;
}

void CRecvPopMail::KeepReply()
{
    if (m_connection == nullptr || m_connection->GetBuffer() == nullptr)
        return;
    m_reply.assign(m_connection->GetBuffer(), m_connection->GetLength());
}

void CRecvPopMail::FreeLists()
{
    m_sizes.clear();
    m_haveSizes = false;
    m_uids.clear();
    m_uidTexts.clear();
    m_haveUids = false;
}

bool CRecvPopMail::StartConnection()
{
    m_error = kErrorNone;
    DeleteConnection();
    ForgetGiveUp();
    m_connection = new (std::nothrow) CSocketIO();
    if (m_connection == nullptr) {
        m_error = kErrorNoMemory;
        return false;
    }
    return true;
}

void CRecvPopMail::DeleteConnection()
{
    KeepGiveUp(m_connection);
    delete m_connection;
    m_connection = nullptr;
    m_ahead = -1;
    m_pipelining = false;
}

bool CRecvPopMail::ConnectionFailed(int32_t negativeCode)
{
    KeepReply();
    m_error = m_connection->GetError();
    if (m_error == kErrorNegative)
        m_error = negativeCode;
    return false;
}

bool CRecvPopMail::SendLogged(const char* command, bool log)
{
    return m_connection->SendCommand(command, static_cast<uint32_t>(std::strlen(command)), log);
}

bool CRecvPopMail::ConnectAndLogIn(bool login)
{
    if (!m_hasHost || m_host.empty()) {
        m_error = kErrorArgument;
        return false;
    }
    if (login) {
        // A CR or LF inside a name or password would end the command early and
        // let the rest be read as a command of its own.
        if (!m_hasUserName || !m_hasPassword || !recvtext::IsSafeCommandText(m_userName) ||
            !recvtext::IsSafeCommandText(m_password)) {
            m_error = kErrorArgument;
            return false;
        }
        m_connection->SetTimeout(kLoginTimeout);
    } else {
        m_connection->SetTimeout(kCheckTimeout);
    }

    if (m_hasConnectAddress)
        m_connection->SetConnectAddress(m_connectAddress);
    if (!m_connection->Connect(m_host.c_str(), m_port)) {
        return ConnectionFailed();
    }
    if (m_encryption == kEncryptionTLS && !m_connection->StartTLS()) {
        m_error = kErrorTLS;
        return false;
    }
    uint32_t length = m_connection->ReadPopReply(true);
    if (length == 0) {
        return ConnectionFailed();
    }

    std::string digest;
    if (m_apop) {
        // The time stamp runs from the first "<" through the next ">" of the
        // greeting line, brackets included.
        const char* buffer = m_connection->GetBuffer();
        const char* lineEnd = recvtext::FindBytes(buffer, length, "\r\n");
        uint32_t lineLength = lineEnd ? static_cast<uint32_t>(lineEnd - buffer) : length;
        const char* open = static_cast<const char*>(std::memchr(buffer, '<', lineLength));
        const char* close =
            open ? static_cast<const char*>(std::memchr(open, '>', lineLength - (open - buffer))) : nullptr;
        if (close == nullptr) {
            KeepReply();
            m_error = kErrorNoTimeStamp;
            return false;
        }
        if (login) {
            std::string stamp(open, close + 1);
            stamp += m_password;
            HString hex;
            GetMD5Hex(hex, stamp.data(), static_cast<int>(stamp.size()));
            recvtext::WipeString(stamp);
            digest.assign(hex.GetText(), hex.GetLength());
        }
    }

    if (m_encryption == kEncryptionSTLS && !m_connection->IsTLSActive()) {
        if (!SendLogged("STLS\r\n")) {
            return ConnectionFailed();
        }
        if (m_connection->ReadPopReply(true) == 0) {
            return ConnectionFailed();
        }
        if (!m_connection->StartTLS()) {
            m_error = kErrorTLS;
            return false;
        }
    }
    if (!login)
        return true;

    if (m_apop) {
        // The digest stands for the password against a dictionary attack on
        // the log, so the log shows a mask in its place.
        std::string command = "APOP " + m_userName + " " + digest + "\r\n";
        std::string masked = "APOP " + m_userName + " ****\r\n";
        m_connection->WriteLog(CSocketIO::kLogSent, masked.c_str());
        if (!SendLogged(command.c_str(), false)) {
            return ConnectionFailed();
        }
        if (m_connection->ReadPopReply(true) != 0)
            return true;
        return ConnectionFailed(kErrorPassRefused);
    }

    std::string user = "USER " + m_userName + "\r\n";
    if (!SendLogged(user.c_str())) {
        return ConnectionFailed();
    }
    if (m_connection->ReadPopReply(true) == 0) {
        return ConnectionFailed(kErrorUserRefused);
    }
    m_connection->WriteLog(CSocketIO::kLogSent, "PASS ****\r\n");
    std::string pass = "PASS " + m_password + "\r\n";
    bool sent = SendLogged(pass.c_str(), false);
    recvtext::WipeString(pass);
    if (!sent) {
        return ConnectionFailed();
    }
    if (m_connection->ReadPopReply(true) != 0)
        return true;
    return ConnectionFailed(kErrorPassRefused);
}

int CRecvPopMail::Open(const char* logPath)
{
    if (!StartConnection())
        return 0;
    Prepare(*m_connection);
    if (logPath)
        m_connection->SetLogFile(logPath);
    FreeLists();
    m_count = 0;

    // The closing QUIT of a failed session must not replace the code and
    // reply that tell the caller why it failed.
    auto fail = [this]() {
        int32_t error = m_error;
        std::string reply = m_reply;
        Quit();
        m_error = error;
        m_reply = std::move(reply);
        return 0;
    };

    if (!ConnectAndLogIn(true)) {
        KeepReply();
        return fail();
    }
    m_nextRetrieve = -1;
    if (!ReadCapabilities()) {
        ConnectionFailed();
        return fail();
    }
    if (!SendLogged("STAT\r\n")) {
        ConnectionFailed();
        return fail();
    }
    uint32_t length = m_connection->ReadPopReply(true);
    if (length == 0) {
        ConnectionFailed();
        return fail();
    }

    // "+OK count size": the count stands between the first and the second
    // blank of the status line.
    const char* buffer = m_connection->GetBuffer();
    const char* lineEnd = recvtext::FindBytes(buffer, length, "\r\n");
    uint32_t lineLength = lineEnd ? static_cast<uint32_t>(lineEnd - buffer) : length;
    const char* first = static_cast<const char*>(std::memchr(buffer, ' ', lineLength));
    const char* second =
        first ? static_cast<const char*>(std::memchr(first + 1, ' ', lineLength - (first + 1 - buffer))) : nullptr;
    if (second == nullptr) {
        m_error = kErrorNegative;
        KeepReply();
        return fail();
    }
    int64_t count = recvtext::ParseLong(first + 1, static_cast<uint32_t>(second - first - 1));
    if (count > kMaxMessageCount) {
        m_error = kErrorNegative;
        KeepReply();
        return fail();
    }
    m_count = count > 0 ? static_cast<int32_t>(count) : 0;
    return m_count;
}

bool CRecvPopMail::CheckSession(bool login)
{
    if (!StartConnection())
        return false;
    Prepare(*m_connection);
    bool ok = ConnectAndLogIn(login);
    int32_t error = m_error;
    Quit();
    if (!ok)
        m_error = error;
    DeleteConnection();
    return ok;
}

bool CRecvPopMail::CheckConnection()
{
    return CheckSession(false);
}

bool CRecvPopMail::CheckLogin()
{
    return CheckSession(true);
}

uint32_t CRecvPopMail::ReadMultiLine()
{
    uint32_t length = 0;
    uint32_t searched = 0;
    for (;;) {
        length = m_connection->Receive(length, true);
        if (length == 0) {
            KeepReply();
            return 0;
        }
        // Start five bytes before the old end, so that a terminator split
        // between two reads is found; earlier bytes were searched already.
        uint32_t start = searched >= 5 ? searched - 5 : 0;
        if (const char* end = m_connection->FindInBuffer("\r\n.\r\n", length, start)) {
            m_connection->KeepPastReply(static_cast<uint32_t>(end + 5 - m_connection->GetBuffer()));
            break;
        }
        // A refusal is one line: waiting for a terminator that never comes
        // would hold the session until the time-out.
        if (m_connection->GetBuffer()[0] == '-') {
            if (const char* end = m_connection->FindInBuffer("\r\n", length, searched > 0 ? searched - 1 : 0)) {
                m_connection->KeepPastReply(static_cast<uint32_t>(end + 2 - m_connection->GetBuffer()));
                break;
            }
        }
        searched = length;
    }
    if (m_connection->GetBuffer()[0] != '+') {
        KeepReply();
        return 0;
    }
    return m_connection->GetLength();
}

uint32_t CRecvPopMail::ReadListReply(const char* command)
{
    if (m_connection == nullptr) {
        m_error = kErrorStatusLine;
        return 0;
    }
    if (!SettleAhead() || !SendLogged(command)) {
        m_error = m_connection->GetError();
        KeepReply();
        return 0;
    }
    uint32_t length = ReadMultiLine();
    if (length == 0) {
        m_error = m_connection->GetError();
        return 0;
    }
    return length;
}

// Walks the lines "number text\r\n" of a LIST or UIDL reply, at most count of
// them, and checks that exactly ".\r\n" follows. store(index, text, length)
// takes each line whose number lies in 1..count. The error code on failure.
template <class Store>
static int32_t WalkListLines(const char* buffer, uint32_t length, int32_t count, Store store)
{
    const char* end = buffer + length;
    const char* line = recvtext::FindBytes(buffer, length, "\r\n");
    if (line == nullptr)
        return CRecvPopMail::kErrorNegative;
    line += 2;
    for (int32_t n = 0; n < count && line < end; ++n) {
        const char* lineEnd = recvtext::FindBytes(line, static_cast<uint32_t>(end - line), "\r\n");
        if (lineEnd == nullptr)
            break;
        const char* blank = static_cast<const char*>(std::memchr(line, ' ', lineEnd - line));
        if (blank == nullptr)
            break;
        int64_t number = recvtext::ParseLong(line, static_cast<uint32_t>(std::min<ptrdiff_t>(blank - line, 1023)));
        if (number >= 1 && number <= count) {
            const char* text = blank + 1;
            store(static_cast<int32_t>(number - 1), text,
                  static_cast<uint32_t>(std::min<ptrdiff_t>(lineEnd - text, 1023)));
        }
        line = lineEnd + 2;
    }
    if (end - line != 3 || std::memcmp(line, ".\r\n", 3) != 0)
        return CRecvPopMail::kErrorStatusLine;
    return CRecvPopMail::kErrorNone;
}

const int32_t* CRecvPopMail::GetSizeList()
{
    m_sizes.clear();
    m_haveSizes = false;
    try {
        m_sizes.assign(static_cast<size_t>(m_count) + 1, 0);
    } catch (const std::bad_alloc&) {
        m_error = kErrorNoMemory;
        return nullptr;
    }
    uint32_t length = ReadListReply("LIST\r\n");
    if (length == 0)
        return nullptr;
    int32_t error = WalkListLines(m_connection->GetBuffer(), length, m_count,
                                  [this](int32_t index, const char* text, uint32_t n) {
                                      int64_t size = recvtext::ParseLong(text, n);
                                      m_sizes[index] = size > 0 ? static_cast<int32_t>(size) : -1;
                                  });
    if (error != kErrorNone) {
        m_error = error;
        return nullptr;
    }
    m_haveSizes = true;
    return m_sizes.data();
}

const char* const* CRecvPopMail::GetUIDList()
{
    m_uids.clear();
    m_uidTexts.clear();
    m_haveUids = false;
    try {
        m_uidTexts.assign(static_cast<size_t>(m_count) + 1, std::string());
        m_uids.assign(static_cast<size_t>(m_count) + 1, nullptr);
    } catch (const std::bad_alloc&) {
        m_error = kErrorNoMemory;
        return nullptr;
    }
    uint32_t length = ReadListReply("UIDL\r\n");
    if (length == 0)
        return nullptr;
    bool memoryOk = true;
    int32_t error = WalkListLines(m_connection->GetBuffer(), length, m_count,
                                  [this, &memoryOk](int32_t index, const char* text, uint32_t n) {
                                      try {
                                          m_uidTexts[index].assign(text, n);
                                          m_uids[index] = m_uidTexts[index].c_str();
                                      } catch (const std::bad_alloc&) {
                                          memoryOk = false;
                                      }
                                  });
    if (!memoryOk)
        error = kErrorNoMemory;
    if (error != kErrorNone) {
        m_error = error;
        m_uids.clear();
        m_uidTexts.clear();
        return nullptr;
    }
    m_haveUids = true;
    return m_uids.data();
}

bool CRecvPopMail::ReadCapabilities()
{
    if (!SendLogged("CAPA\r\n"))
        return false;
    const uint32_t length = ReadMultiLine();
    if (length == 0) {
        // A server without CAPA refuses it in one line; anything else is a
        // failed connection.
        const char* buffer = m_connection->GetBuffer();
        if (buffer == nullptr || buffer[0] != '-')
            return false;
        m_reply.clear();
        return true;
    }
    // One capability a line: its name, then perhaps its arguments.
    const char* buffer = m_connection->GetBuffer();
    const char* end = buffer + length;
    const char* line = recvtext::FindBytes(buffer, length, "\r\n");
    while (line != nullptr && line + 2 < end) {
        line += 2;
        const char* lineEnd = recvtext::FindBytes(line, static_cast<uint32_t>(end - line), "\r\n");
        if (lineEnd == nullptr)
            break;
        const size_t n = static_cast<size_t>(lineEnd - line);
        static const char kName[] = "PIPELINING";
        const size_t nameLength = sizeof kName - 1;
        if (n >= nameLength && (n == nameLength || line[nameLength] == ' ') &&
            std::equal(line, line + nameLength, kName,
                       [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; }))
            m_pipelining = true;
        line = lineEnd;
    }
    return true;
}

bool CRecvPopMail::SettleAhead()
{
    if (m_ahead < 0)
        return true;
    const int index = m_ahead;
    m_ahead = -1;
    const int32_t error = m_error;
    const bool ok = ReadMessage(index, nullptr) != Reply::kFailed;
    m_error = error;
    return ok;
}

bool CRecvPopMail::HaveSizeList()
{
    return m_haveSizes || GetSizeList() != nullptr;
}

bool CRecvPopMail::SendMessageCommand(const char* format, int index)
{
    char command[64];
    std::snprintf(command, sizeof command, format, static_cast<unsigned>(index) + 1);
    if (!SendLogged(command)) {
        return ConnectionFailed();
    }
    // The announced size pre-sizes the buffer for the reply.
    uint32_t size = static_cast<uint32_t>(std::max(m_sizes[index], 0));
    return m_connection->Reserve(std::min(size, kMaxReserve) + 1024, 0);
}

bool CRecvPopMail::GetHeader(int index, CMimeEntity* entity)
{
    if (entity == nullptr)
        return false;
    m_error = kErrorNone;
    if (m_connection == nullptr || index < 0 || index >= m_count || !SettleAhead() || !HaveSizeList())
        return false;

    if (!SendMessageCommand("TOP %u 0\r\n", index))
        return false;
    uint32_t length = ReadMultiLine();
    if (length == 0)
        return false;

    const char* buffer = m_connection->GetBuffer();
    const char* lineEnd = recvtext::FindBytes(buffer, length, "\r\n");
    if (lineEnd == nullptr) {
        m_error = kErrorNegative;
        return false;
    }
    const char* text = lineEnd + 2;
    uint32_t textLength = static_cast<uint32_t>(buffer + length - text);
    if (textLength == 0 || !entity->Parse(text, textLength, m_charsetKind)) {
        m_error = kErrorNegative;
        return false;
    }
    m_connection->FreeBuffer();
    return true;
}

bool CRecvPopMail::Retrieve(int index, HFile* file)
{
    m_error = kErrorNone;
    const int next = m_nextRetrieve;
    m_nextRetrieve = -1;
    if (file == nullptr || m_connection == nullptr || index < 0 || index >= m_count)
        return false;
    // The message's entries go to the log together once it is in the file,
    // before the caller syncs it.
    CSocketIO::LogHold logHold(m_connection);
    // Without a RETR for this message sent ahead, its RETR goes now; the
    // next message is asked for at once, in the same write, so that the
    // server sends it while this one is stored.
    const bool sentAhead = m_ahead == index;
    if (sentAhead)
        m_ahead = -1;
    else if (!SettleAhead() || !HaveSizeList())
        return false;
    char commands[64];
    int length = 0;
    if (!sentAhead)
        length = std::snprintf(commands, sizeof commands, "RETR %u\r\n", static_cast<unsigned>(index) + 1);
    const bool ahead = m_pipelining && next >= 0 && next < m_count && next != index;
    if (ahead)
        length += std::snprintf(commands + length, sizeof commands - length, "RETR %u\r\n",
                                static_cast<unsigned>(next) + 1);
    if (length > 0) {
        // A command after every reply was read may drop what came late;
        // one behind a RETR sent ahead must not.
        const bool sent = sentAhead ? m_connection->Send(commands, static_cast<uint32_t>(length), true)
                                    : SendLogged(commands);
        if (!sent)
            return ConnectionFailed();
    }
    if (ahead)
        m_ahead = next;
    return ReadMessage(index, file) == Reply::kOk;
}

CRecvPopMail::Reply CRecvPopMail::ReadMessage(int index, HFile* file)
{
    // The message has a clock of its own, sized by what LIST announced.
    m_connection->StartMessageClock(m_sizes[index]);
    // The announced size pre-sizes the buffer for the reply.
    const uint32_t size = static_cast<uint32_t>(std::max(m_sizes[index], 0));
    // A reply that breaks off leaves the dialogue in a state nobody knows:
    // a RETR sent ahead is not waited for.
    auto failed = [this]() {
        m_ahead = -1;
        return Reply::kFailed;
    };
    if (!m_connection->Reserve(std::min(size, kMaxReserve) + 1024, 0)) {
        ConnectionFailed();
        return failed();
    }

    // The status line first; the server's reply is bounded like any other
    // status line.
    uint32_t length = 0;
    const char* statusEnd = nullptr;
    while (statusEnd == nullptr) {
        uint32_t searchFrom = length > 0 ? length - 1 : 0;
        length = m_connection->Receive(length, false);
        if (length == 0) {
            KeepReply();
            return failed();
        }
        statusEnd = m_connection->FindInBuffer("\r\n", length, searchFrom);
        if (statusEnd == nullptr && length > CSocketIO::kMaxReplyLength) {
            KeepReply();
            m_connection->GiveUp(CSocketIO::kErrorPopIncomplete, "the server's status line is too long");
            m_connection->FreeBuffer();
            return failed();
        }
    }
    if (m_connection->GetBuffer()[0] != '+') {
        // A refusal is its status line alone; what follows answers the next
        // command.
        m_connection->KeepPastReply(static_cast<uint32_t>(statusEnd + 2 - m_connection->GetBuffer()));
        KeepReply();
        return Reply::kRefused;
    }

    // The data streams to the file chunk by chunk, never kept whole: each
    // byte is looked at once by a small machine that knows whether it
    // stands at a line start, removes the stuffing dot there and finds the
    // closing line ".". The first bytes up to the end of the header go to
    // the log, the body does not.
    enum State { kLineStart, kInLine, kCR, kDot, kDotCR };
    State state = kLineStart;
    const CConnectionLimits& limits = m_connection->GetLimits();
    const uint32_t logBound = limits.logEntryBytes != 0 ? limits.logEntryBytes : 65536;
    std::string head(m_connection->GetBuffer(), static_cast<size_t>(statusEnd - m_connection->GetBuffer()));
    head += "\r\n";
    bool headDone = false;
    bool blankLine = false;  // the line now ending held nothing
    bool heldCR = false;     // the "\r" of a "." line ended the last chunk
    int64_t written = 0;
    uint64_t received = length;
    uint32_t from = static_cast<uint32_t>(statusEnd - m_connection->GetBuffer()) + 2;
    uint32_t replyEnd = 0;  // in the last chunk, behind the closing line
    bool ended = false;
    // The runs of a chunk between stuffing dots go to the file in one
    // write at the chunk's end; a chunk of one run is written from the
    // buffer as it is, only more runs are gathered.
    std::string runs;
    const char* single = nullptr;
    uint32_t singleLength = 0;
    auto addRun = [&](const char* bytes, uint32_t count) {
        if (single == nullptr && runs.empty()) {
            single = bytes;
            singleLength = count;
            return;
        }
        if (single != nullptr) {
            runs.assign(single, singleLength);
            single = nullptr;
        }
        runs.append(bytes, count);
    };
    auto writeRuns = [&]() {
        if (file != nullptr) {
            if (single != nullptr)
                file->Write(single, static_cast<int32_t>(singleLength));
            else if (!runs.empty())
                file->Write(runs.data(), static_cast<int32_t>(runs.size()));
        }
        single = nullptr;
        runs.clear();
    };
    while (!ended) {
        const char* buffer = m_connection->GetBuffer();
        uint32_t runStart = from;
        uint32_t headUpTo = length;
        const bool headBefore = headDone;
        auto flush = [&](uint32_t upTo) {
            if (upTo > runStart) {
                addRun(buffer + runStart, upTo - runStart);
                written += upTo - runStart;
            }
        };
        for (uint32_t at = from; at < length && !ended; ++at) {
            const char c = buffer[at];
            switch (state) {
            case kLineStart:
                blankLine = c == '\r';
                if (c == '.') {
                    // The stuffing dot is not the message's: the run
                    // starts again behind it.
                    flush(at);
                    runStart = at + 1;
                    state = kDot;
                } else {
                    state = c == '\r' ? kCR : kInLine;
                }
                break;
            case kInLine: {
                // Inside a line only its "\r" matters: the bytes up to it
                // are passed over at once.
                const void* cr = c == '\r' ? buffer + at : std::memchr(buffer + at, '\r', length - at);
                if (cr == nullptr) {
                    at = length - 1;
                    break;
                }
                at = static_cast<uint32_t>(static_cast<const char*>(cr) - buffer);
                state = kCR;
                break;
            }
            case kCR:
                if (c == '\n') {
                    if (blankLine && !headDone) {
                        headDone = true;
                        headUpTo = at >= 1 ? at - 1 : 0;
                    }
                    state = kLineStart;
                } else {
                    blankLine = false;
                    state = c == '\r' ? kCR : kInLine;
                }
                break;
            case kDot:
                state = c == '\r' ? kDotCR : kInLine;
                break;
            case kDotCR:
                if (c == '\n') {
                    // ".\r\n" ends the data; its "\r" is not written.
                    runStart = at + 1;
                    replyEnd = at + 1;
                    ended = true;
                    break;
                }
                // A stuffed line ".\r...": a "\r" held back from the last
                // chunk is the message's after all.
                if (heldCR) {
                    addRun("\r", 1);
                    ++written;
                }
                state = c == '\r' ? kCR : kInLine;
                break;
            }
            heldCR = false;
        }
        if (!ended) {
            // The "\r" of a possible "." line waits until its line is known.
            uint32_t upTo = length;
            if (state == kDotCR && length > from) {
                --upTo;
                heldCR = true;
            }
            flush(upTo);
        }
        writeRuns();
        if (!headBefore && head.size() < logBound && headUpTo > from) {
            const uint32_t take =
                std::min<uint32_t>(headUpTo - from, logBound - static_cast<uint32_t>(head.size()));
            head.append(buffer + from, take);
        }
        if (limits.maxMessage != 0 && written > static_cast<int64_t>(limits.maxMessage)) {
            char reason[128];
            std::snprintf(reason, sizeof reason, "message %d is larger than %u bytes", index + 1, limits.maxMessage);
            m_connection->GiveUp(CSocketIO::kErrorTooLarge, reason);
            return failed();
        }
        if (ended)
            break;
        // The next chunk replaces this one: only the state carries over.
        length = m_connection->Receive(0, false);
        if (length == 0) {
            // Failures of the message calls are told by the result; the
            // reason says what happened.
            const int32_t error = m_connection->GetError();
            char reason[128];
            std::snprintf(reason, sizeof reason, "message %d: the data ended before its closing line", index + 1);
            m_connection->GiveUp(error != kErrorNone ? error : CSocketIO::kErrorSocket, reason);
            return failed();
        }
        received += length;
        from = 0;
    }
    m_connection->WriteLog(CSocketIO::kLogReceived, head.data(), static_cast<int32_t>(head.size()));
    char note[64];
    std::snprintf(note, sizeof note, "Data Received: %llu bytes.\r\n", static_cast<unsigned long long>(received));
    m_connection->WriteLog(CSocketIO::kLogReceived, note);
    m_connection->KeepPastReply(replyEnd);
    m_connection->FreeBuffer();
    return Reply::kOk;
}

bool CRecvPopMail::Delete(const int* indexes, int count)
{
    m_error = kErrorNone;
    if (m_connection == nullptr) {
        m_error = kErrorNoConnection;
        return false;
    }
    if (indexes == nullptr) {
        m_error = kErrorArgument;
        return false;
    }
    if (!SettleAhead())
        return ConnectionFailed();
    if (m_pipelining)
        return DeletePipelined(indexes, count);
    for (int i = 0; i < count; ++i) {
        char command[64];
        std::snprintf(command, sizeof command, "DELE %u\r\n", static_cast<unsigned>(indexes[i]) + 1);
        if (!SendLogged(command) || m_connection->ReadPopReply(true) == 0) {
            return ConnectionFailed();
        }
    }
    return true;
}

bool CRecvPopMail::DeletePipelined(const int* indexes, int count)
{
    // A group goes in one write and its replies are read in order; a
    // refusal lets no later group go, as one command at a time would stop
    // there. Groups keep what both sides must hold unread small.
    bool refused = false;
    std::string refusal;
    for (int first = 0; first < count && !refused; first += kDeleteGroup) {
        const int end = std::min(count, first + kDeleteGroup);
        std::string group;
        for (int i = first; i < end; ++i) {
            char command[64];
            std::snprintf(command, sizeof command, "DELE %u\r\n", static_cast<unsigned>(indexes[i]) + 1);
            group += command;
        }
        if (!m_connection->SendCommand(group.data(), static_cast<uint32_t>(group.size()), true))
            return ConnectionFailed();
        for (int i = first; i < end; ++i) {
            if (m_connection->ReadPopReply(true) != 0)
                continue;
            if (m_connection->GetError() != CSocketIO::kErrorPopNegative)
                return ConnectionFailed();
            if (!refused) {
                refused = true;
                KeepReply();
                refusal = m_reply;
            }
        }
    }
    if (refused) {
        m_error = kErrorNegative;
        m_reply = refusal;
        return false;
    }
    return true;
}

void CRecvPopMail::CacheTLSDetails()
{
    if (m_error != kErrorNone)
        m_tls.KeepFailure(m_connection);
}

bool CRecvPopMail::Quit()
{
    if (m_connection == nullptr)
        return false;
    CacheTLSDetails();
    if (!m_connection->IsOpen()) {
        DeleteConnection();
        return false;
    }
    if (!SettleAhead()) {
        // The dialogue is out of step: a QUIT now would be read wrongly.
        m_connection->Close();
        DeleteConnection();
        return false;
    }
    if (!SendLogged("QUIT\r\n")) {
        return ConnectionFailed();
    }
    m_connection->ReadPopReply(true);
    DeleteConnection();
    return true;
}

const char* CRecvPopMail::GetReplyString()
{
    return m_reply.empty() || m_reply[0] == '\0' ? nullptr : m_reply.c_str();
}

int CRecvPopMail::GetSSLErrorCode()
{
    return m_tls.ErrorCode(m_connection);
}

const char* CRecvPopMail::GetSSLErrorText()
{
    return m_tls.ErrorText(m_connection);
}

const char* CRecvPopMail::GetSSLProtocol()
{
    return m_tls.Protocol(m_connection);
}

const char* CRecvPopMail::GetSSLCipher()
{
    return m_tls.Cipher(m_connection);
}
