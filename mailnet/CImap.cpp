#include "mailnet/CImap.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "mailnet/RecvText.h"

namespace {

std::atomic<int32_t> g_tagCounter{0};

constexpr uint32_t kDefaultTimeout = 300000;

// IMAP quoted string: backslashes doubled, double quotes escaped, the whole in
// double quotes.
std::string QuoteForImap(const char* text, int length)
{
    std::string out = "\"";
    for (int i = 0; i < length; ++i) {
        if (text[i] == '\\' || text[i] == '"')
            out += '\\';
        out += text[i];
    }
    out += '"';
    return out;
}

bool HasLineBreak(const HString& text)
{
    const char* p = text.GetText();
    for (int i = 0; i < text.GetLength(); ++i)
        if (p[i] == '\r' || p[i] == '\n' || p[i] == '\0')
            return true;
    return false;
}

// The line [start, end) of the buffer, end excluding its line break.
struct Line {
    const char* start;
    const char* end;
};

// The next line from *cursor (up to LF) within limit; false at the end.
bool NextLine(const char** cursor, const char* limit, Line* line)
{
    if (*cursor >= limit)
        return false;
    const char* lf = static_cast<const char*>(std::memchr(*cursor, '\n', limit - *cursor));
    line->start = *cursor;
    line->end = lf ? lf : limit;
    if (line->end > line->start && line->end[-1] == '\r')
        --line->end;
    *cursor = lf ? lf + 1 : limit;
    return true;
}

// The value after the item name (e.g. "UID", "RFC822.SIZE") inside a FETCH
// line: its digits as a number (-1 when the text there is not a positive
// number); false when the item is not on the line. When the name is missing,
// the text between the last blank before the first ")" and that ")" is taken
// instead.
// key is the item name followed by a blank; fetch points at the line's
// "FETCH".
bool FetchItemValue(const Line& line, const char* fetch, const std::string& key, int64_t* value, bool* found)
{
    const char* from = fetch + 5;
    const uint32_t rest = static_cast<uint32_t>(line.end - from);
    const char* at = recvtext::FindBytesNoCase(from, rest, key.c_str());
    // The item name must stand as a word of its own ("(UID 5" or " UID 5").
    while (at != nullptr && at > from && at[-1] != '(' && at[-1] != ' ') {
        const char* next = at + 1;
        at = recvtext::FindBytesNoCase(next, static_cast<uint32_t>(line.end - next), key.c_str());
    }
    const char* text;
    const char* textEnd;
    if (at != nullptr) {
        text = at + key.size();
        textEnd = text;
        while (textEnd < line.end && *textEnd >= '0' && *textEnd <= '9')
            ++textEnd;
    } else {
        const char* close = static_cast<const char*>(std::memchr(from, ')', rest));
        if (close == nullptr) {
            *found = false;
            return true;
        }
        text = close;
        while (text > from && text[-1] != ' ')
            --text;
        textEnd = close;
    }
    *found = true;
    *value = text < textEnd ? recvtext::ParseLong(text, static_cast<uint32_t>(textEnd - text)) : -1;
    return true;
}

// The message number of an untagged FETCH line ("* 12 FETCH ..."), 0 when
// the line is none; *at (when asked) receives where its "FETCH" stands.
int64_t FetchLineNumber(const Line& line, const char** at = nullptr)
{
    const uint32_t length = static_cast<uint32_t>(line.end - line.start);
    if (length < 2 || line.start[0] != '*' || line.start[1] != ' ')
        return 0;
    const char* fetch = recvtext::FindBytesNoCase(line.start, length, "FETCH");
    if (fetch == nullptr)
        return 0;
    if (at != nullptr)
        *at = fetch;
    const char* digit = line.start + 1;
    while (digit < fetch && (*digit < '0' || *digit > '9'))
        ++digit;
    return recvtext::ParseLong(digit, static_cast<uint32_t>(fetch - digit));
}

// Hands visit, for each FETCH line of the response about one of the listed
// message numbers that names item, the index of the number in numbers and
// the item's value.
template <typename Visit>
void ForEachFetchItem(const char* buffer, uint32_t length, const int32_t* numbers, int32_t count, const char* item,
                      Visit visit)
{
    // Positions by number, so that a large mailbox costs one look-up per
    // line; a number listed twice answers with its first position. The
    // usual list, 1 to count in order, needs no table.
    bool inOrder = true;
    for (int32_t i = 0; i < count && inOrder; ++i)
        inOrder = numbers[i] == i + 1;
    std::unordered_map<int32_t, int32_t> positions;
    if (!inOrder) {
        positions.reserve(static_cast<size_t>(count > 0 ? count : 0));
        for (int32_t i = 0; i < count; ++i)
            positions.emplace(numbers[i], i);
    }
    const std::string key = std::string(item) + " ";
    const char* cursor = buffer;
    const char* limit = buffer + length;
    Line line;
    while (NextLine(&cursor, limit, &line)) {
        const char* fetch = nullptr;
        const int64_t number = FetchLineNumber(line, &fetch);
        if (number <= 0 || number > INT32_MAX)
            continue;
        int32_t position = -1;
        if (inOrder) {
            if (number > count)
                continue;
            position = static_cast<int32_t>(number) - 1;
        } else {
            const auto at = positions.find(static_cast<int32_t>(number));
            if (at == positions.end())
                continue;
            position = at->second;
        }
        int64_t value = 0;
        bool found = false;
        if (!FetchItemValue(line, fetch, key, &value, &found) || !found)
            continue;
        visit(position, value);
    }
}

// Room for a whole-message response: the message (up to the bound of a
// reservation) and the lines around its literal.
uint32_t ResponseReserve(int32_t messageSize)
{
    return std::min(static_cast<uint32_t>(std::max(messageSize, 0)), CImap::kMaxReserve) + 1024;
}

}  // namespace

CImap::CImap()
{
    SetTimeout(kDefaultTimeout);
}

CImap::~CImap()
{
    if (m_password.GetLength() > 0) {
        OPENSSL_cleanse(m_password.MakeWritable(), static_cast<size_t>(m_password.GetLength()));
        m_password.Release();
    }
}

int32_t CImap::GetTagCounter()
{
    return g_tagCounter.load();
}

bool CImap::Connect(const char* host, int port, const char* userName, const char* password)
{
    m_hostName = host ? host : "";
    m_port = port;
    if (!CSocketIO::Connect(host, static_cast<uint16_t>(port)))
        return false;
    m_userName = userName ? userName : "";
    m_password = password ? password : "";
    return true;
}

const HString& CImap::NextTag()
{
    const int32_t number = ++g_tagCounter;
    m_tag.Format("%d-Tag ", static_cast<int>(number));
    return m_tag;
}

bool CImap::SendText(const HString& command, bool log)
{
    // The response of a FETCH sent ahead comes first: read past, it can
    // never be taken for this command's answer.
    if (!SettleAhead())
        return false;
    return SendCommand(command.GetText(), static_cast<uint32_t>(command.GetLength()), log);
}

bool CImap::SettleAhead()
{
    if (!m_ahead.pending)
        return true;
    m_ahead.pending = false;
    const HString tag = m_tag;
    m_tag = m_ahead.tag;
    const bool read = Reserve(ResponseReserve(m_ahead.size), 0) && ReadMessageResponse(m_ahead.size);
    m_tag = tag;
    return read;
}

uint32_t CImap::ReadResponse(bool log)
{
    m_tagLine = -1;
    m_literalStart = -1;
    m_literalSize = 0;
    m_fetched.clear();
    m_aheadDone = -1;
    const char* tag = m_tag.GetText();
    const uint32_t tagLength = static_cast<uint32_t>(m_tag.GetLength());
    const uint32_t aheadTagLength = m_ahead.pending ? static_cast<uint32_t>(m_ahead.tag.GetLength()) : 0;

    uint32_t length = 0;
    uint64_t scan = 0;      // start of the first line not examined yet
    uint64_t searched = 0;  // bytes of that line already searched for its end
    // The response line being read, literals and all: where it began and
    // its first literal.
    uint32_t unitStart = 0;
    int64_t unitLiteral = -1;
    uint32_t unitLiteralSize = 0;
    for (;;) {
        length = Receive(length, log);
        if (length == 0)
            return 0;
        for (;;) {
            if (scan > length)
                break;  // inside a literal that has not fully arrived
            const char* buffer = GetBuffer();
            const uint64_t from = std::max(scan, searched);
            const char* lf = from < length ? static_cast<const char*>(std::memchr(
                                                 buffer + from, '\n', length - static_cast<uint32_t>(from)))
                                           : nullptr;
            if (lf == nullptr) {
                searched = length;
                break;
            }
            const uint32_t lineStart = static_cast<uint32_t>(scan);
            const uint32_t lineEnd = static_cast<uint32_t>(lf - buffer) + 1;
            const bool crlf = lf > buffer + lineStart && lf[-1] == '\r';
            if (crlf && lineEnd - lineStart >= tagLength &&
                (tagLength == 0 || std::memcmp(buffer + lineStart, tag, tagLength) == 0)) {
                m_tagLine = lineStart;
                // What came along behind it answers a command sent ahead.
                KeepPastReply(lineEnd);
                return lineEnd;
            }
            // A command sent ahead may complete first: its tagged line is
            // kept for its own response.
            if (aheadTagLength > 0 && crlf && lineStart == unitStart && lineEnd - lineStart >= aheadTagLength &&
                std::memcmp(buffer + lineStart, m_ahead.tag.GetText(), aheadTagLength) == 0) {
                m_aheadDone = lineStart;
                m_aheadDoneEnd = lineEnd;
            }
            scan = lineEnd;
            bool literal = false;
            // "{n}" at the end of a line: n bytes of data follow.
            if (crlf && lineEnd - lineStart >= 5 && buffer[lineEnd - 3] == '}') {
                const char* close = buffer + lineEnd - 3;
                const char* open = close;
                while (open > buffer + lineStart && open[-1] >= '0' && open[-1] <= '9')
                    --open;
                if (open < close && open > buffer + lineStart && open[-1] == '{') {
                    uint64_t size = 0;
                    for (const char* p = open; p < close && size <= kMaxLiteral; ++p)
                        size = size * 10 + static_cast<uint64_t>(*p - '0');
                    const uint32_t bound = GetLimits().maxMessage != 0 ? GetLimits().maxMessage : kMaxLiteral;
                    if (size > bound) {
                        // The literal's bytes would follow unread: the
                        // connection is of no further use.
                        char reason[160];
                        std::snprintf(reason, sizeof reason, "the server announces %s%.*s bytes, more than %u",
                                      close - open > 20 ? "over " : "", static_cast<int>(std::min<ptrdiff_t>(close - open, 20)),
                                      open, bound);
                        GiveUp(kErrorTooLarge, reason);
                        return 0;
                    }
                    if (m_literalStart < 0) {
                        m_literalStart = lineEnd;
                        m_literalSize = static_cast<uint32_t>(size);
                    }
                    if (unitLiteral < 0) {
                        unitLiteral = lineEnd;
                        unitLiteralSize = static_cast<uint32_t>(size);
                    }
                    scan = static_cast<uint64_t>(lineEnd) + size;
                    literal = true;
                }
            }
            if (!literal) {
                // The response line ends here; one of "* n FETCH" with a
                // literal is noted by its message number.
                if (unitLiteral >= 0) {
                    const Line head{buffer + unitStart, buffer + unitLiteral};
                    const int64_t number = FetchLineNumber(head);
                    if (number > 0 && number <= INT32_MAX)
                        m_fetched.push_back(Fetched{static_cast<int32_t>(number), unitStart, lineEnd,
                                                    static_cast<uint32_t>(unitLiteral), unitLiteralSize});
                }
                unitStart = lineEnd;
                unitLiteral = -1;
            }
        }
    }
}

const CImap::Fetched* CImap::FindFetched(int32_t number) const
{
    for (const Fetched& fetched : m_fetched)
        if (fetched.number == number)
            return &fetched;
    return nullptr;
}

bool CImap::CheckOK() const
{
    const char* buffer = GetBuffer();
    if (buffer == nullptr)
        return false;
    const uint32_t length = GetLength();
    std::string tagged = std::string(m_tag.GetText(), m_tag.GetLength()) + "OK";
    if (m_tagLine >= 0) {
        return static_cast<uint64_t>(m_tagLine) + tagged.size() <= length &&
               std::memcmp(buffer + m_tagLine, tagged.data(), tagged.size()) == 0;
    }
    if (length >= tagged.size() && std::memcmp(buffer, tagged.data(), tagged.size()) == 0)
        return true;
    return recvtext::FindBytes(buffer, length, ("\n" + tagged).c_str()) != nullptr;
}

bool CImap::Login()
{
    if (HasLineBreak(m_userName) || HasLineBreak(m_password)) {
        // A line break inside a quoted string would end the command early and
        // let the rest be read as a command of its own.
        SetError(kErrorLoginRefused);
        return false;
    }
    NextTag();
    std::string head = std::string(m_tag.GetText(), m_tag.GetLength()) + "LOGIN " +
                       QuoteForImap(m_userName.GetText(), m_userName.GetLength()) + " ";
    std::string command = head + QuoteForImap(m_password.GetText(), m_password.GetLength()) + "\r\n";
    std::string masked = head + "***\r\n";
    WriteLog(kLogSent, masked.c_str());
    const bool sent = SendCommand(command.data(), static_cast<uint32_t>(command.size()), false);
    OPENSSL_cleanse(command.data(), command.size());
    if (!sent)
        return false;
    const uint32_t length = ReadResponse(true);
    if (length != 0 && CheckOK()) {
        m_loggedIn = true;
        return true;
    }
    if (length != 0)
        SetError(kErrorLoginRefused);
    LogoutIfLoggedIn();
    return false;
}

bool CImap::Logout()
{
    NextTag();
    HString command;
    command.Format("%s%s%s", m_tag.GetText(), "LOGOUT", "\r\n");
    m_loggedIn = false;
    if (!SendText(command) || ReadResponse(true) == 0)
        return false;
    return GetBuffer()[0] == '*';
}

bool CImap::LogoutIfLoggedIn()
{
    return m_loggedIn ? Logout() : true;
}

bool CImap::StartTLSCommand()
{
    NextTag();
    HString command;
    command.Format("%s%s%s", m_tag.GetText(), "STARTTLS", "\r\n");
    return SendText(command) && ReadResponse(true) != 0 && CheckOK();
}

bool CImap::Select(const char* mailbox)
{
    NextTag();
    HString command;
    command.Format("%s%s %s%s", m_tag.GetText(), "SELECT", mailbox, "\r\n");
    m_uidValidity = 0;
    const uint32_t length = SendText(command) ? ReadResponse(true) : 0;
    if (length == 0 || GetBuffer()[0] != '*')
        return false;
    // "[UIDVALIDITY n]": a change means the mailbox's UIDs name other messages.
    static const char kKey[] = "[UIDVALIDITY ";
    const char* buffer = GetBuffer();
    for (uint32_t i = 0; i + sizeof kKey - 1 < length; ++i) {
        if (std::memcmp(buffer + i, kKey, sizeof kKey - 1) != 0)
            continue;
        uint32_t end = i + sizeof kKey - 1;
        const uint32_t start = end;
        while (end < length && buffer[end] >= '0' && buffer[end] <= '9')
            ++end;
        const int64_t value = recvtext::ParseLong(buffer + start, end - start);
        m_uidValidity = value > 0 && value <= 0xFFFFFFFFLL ? static_cast<uint32_t>(value) : 0;
        break;
    }
    return true;
}

int32_t CImap::Status(const char* mailbox)
{
    if (!Select(mailbox))
        return 0;
    NextTag();
    HString command;
    command.Format("%s%s %s (MESSAGES)%s", m_tag.GetText(), "STATUS", mailbox, "\r\n");
    const uint32_t length = SendText(command) ? ReadResponse(true) : 0;
    // A refused STATUS gives 0, whatever its text holds.
    if (length == 0 || !CheckOK())
        return 0;
    const char* buffer = GetBuffer();
    const char* close = static_cast<const char*>(std::memchr(buffer, ')', length));
    if (close == nullptr)
        return 0;
    const char* start = close;
    while (start > buffer && start[-1] != ' ')
        --start;
    const int64_t count = recvtext::ParseLong(start, static_cast<uint32_t>(close - start));
    return count > 0 ? static_cast<int32_t>(count) : 0;
}

bool CImap::RunListCommand(const char* text)
{
    if (!Reserve(1024, 0))
        return false;
    NextTag();
    HString command;
    command.Format("%s%s\r\n", m_tag.GetText(), text);
    if (!SendText(command) || ReadResponse(true) == 0 || !CheckOK()) {
        SetError(kErrorCommand);
        return false;
    }
    return true;
}

bool CImap::SearchAll(int32_t* numbers, int32_t count)
{
    if (!RunListCommand("SEARCH ALL"))
        return false;
    const char* cursor = GetBuffer();
    const char* limit = cursor + GetLength();
    Line line;
    while (NextLine(&cursor, limit, &line)) {
        const uint32_t length = static_cast<uint32_t>(line.end - line.start);
        if (length < 9 || line.start[0] != '*' || line.start[1] != ' ' ||
            recvtext::FindBytesNoCase(line.start + 2, 7, "SEARCH ") != line.start + 2)
            continue;
        // The numbers from the first digit to the last, split at blanks.
        const char* p = line.start + 9;
        int32_t stored = 0;
        while (p < line.end && stored < count) {
            while (p < line.end && (*p < '0' || *p > '9'))
                ++p;
            if (p >= line.end)
                break;
            const char* end = p;
            while (end < line.end && *end >= '0' && *end <= '9')
                ++end;
            const int64_t value = recvtext::ParseLong(p, static_cast<uint32_t>(end - p));
            if (numbers != nullptr)
                numbers[stored] = static_cast<int32_t>(value);
            ++stored;
            p = end;
        }
        return true;
    }
    return false;
}

bool CImap::FetchSizes(int32_t* sizes, const int32_t* numbers, int32_t count)
{
    if (sizes == nullptr || numbers == nullptr)
        return false;
    std::fill(sizes, sizes + count, 0);
    if (!RunListCommand("FETCH 1:* RFC822.SIZE"))
        return false;
    ForEachFetchItem(GetBuffer(), GetLength(), numbers, count, "RFC822.SIZE", [sizes](ptrdiff_t index, int64_t value) {
        sizes[index] = value > 0 ? static_cast<int32_t>(value) : -1;
    });
    return true;
}

bool CImap::GetUIDs(int32_t* numbers, HString* texts, bool* hasText, int32_t count)
{
    if (numbers == nullptr || texts == nullptr || hasText == nullptr)
        return false;
    if (!SearchAll(numbers, count))
        return false;
    if (!RunListCommand("FETCH 1:* UID"))
        return false;
    for (int32_t i = 0; i < count; ++i) {
        texts[i].Release();
        hasText[i] = false;
    }
    ForEachFetchItem(GetBuffer(), GetLength(), numbers, count, "UID", [texts, hasText](ptrdiff_t index, int64_t value) {
        if (value <= 0)
            return;
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        texts[index].Assign(digits, static_cast<int>(end - digits));
        hasText[index] = true;
    });
    return true;
}

bool CImap::TakeLiteral(bool log, const char** text, uint32_t* size)
{
    if (m_literalStart < 0)
        return true;  // no literal: empty text, size 0
    *size = m_literalSize;
    uint32_t length = GetLength();
    while (static_cast<uint64_t>(m_literalStart) + m_literalSize > length) {
        length = Receive(length, log);
        if (length == 0)
            return false;
    }
    *text = GetBuffer() + m_literalStart;
    return true;
}

bool CImap::FetchHeader(int32_t number, const char** text, uint32_t* size)
{
    if (size == nullptr || text == nullptr || !Reserve(1024, 0))
        return false;
    *size = 0;
    *text = "";
    NextTag();
    HString command;
    command.Format("%s%s %d BODY.PEEK[HEADER]%s", m_tag.GetText(), "FETCH", static_cast<int>(number), "\r\n");
    if (!SendText(command) || ReadResponse(true) == 0)
        return false;
    return TakeLiteral(true, text, size);
}

bool CImap::FetchBody(int32_t number, int32_t messageSize, const char** text, uint32_t* size, bool peek,
                      int32_t nextNumber, int32_t nextSize)
{
    if (size == nullptr || text == nullptr)
        return false;
    const bool sentAhead = m_ahead.pending && m_ahead.number == number && m_ahead.peek == peek;
    if (!sentAhead && !SettleAhead())
        return false;
    if (!Reserve(ResponseReserve(messageSize), 0))
        return false;
    *size = 0;
    *text = "";
    const char* item = peek ? " BODY.PEEK[]" : " BODY[]";
    HString commands;
    if (sentAhead) {
        m_ahead.pending = false;
        m_tag = m_ahead.tag;
    } else {
        NextTag();
        commands.Format("%s%s %d%s%s", m_tag.GetText(), "FETCH", static_cast<int>(number), item, "\r\n");
    }
    const bool ahead = nextNumber > 0 && nextNumber != number;
    if (ahead) {
        const HString current = m_tag;
        m_ahead.tag = NextTag();
        m_ahead.number = nextNumber;
        m_ahead.size = nextSize;
        m_ahead.peek = peek;
        m_tag = current;
        HString next;
        next.Format("%s%s %d%s%s", m_ahead.tag.GetText(), "FETCH", static_cast<int>(nextNumber), item, "\r\n");
        commands += next;
    }
    if (!commands.IsEmpty()) {
        // Behind a FETCH sent ahead nothing may be drained: its response
        // is on its way.
        const uint32_t length = static_cast<uint32_t>(commands.GetLength());
        if (!(sentAhead ? Send(commands.GetText(), length, true) : SendCommand(commands.GetText(), length, true)))
            return false;
        m_ahead.pending = ahead;
    }
    if (!ReadMessageResponse(messageSize))
        return false;
    // A server may answer commands sent together in any mix of untagged
    // data before their tagged lines: the data of the message asked for
    // ahead goes back in front of what follows, to be read with its own
    // response.
    if (m_ahead.pending) {
        std::string early;
        if (const Fetched* next = FindFetched(m_ahead.number))
            early.assign(GetBuffer() + next->start, next->end - next->start);
        if (m_aheadDone >= 0)
            early.append(GetBuffer() + m_aheadDone, static_cast<size_t>(m_aheadDoneEnd - m_aheadDone));
        if (!early.empty())
            KeepForNextReply(early.data(), static_cast<uint32_t>(early.size()));
    }
    // The message is the literal of its own FETCH line; a refused FETCH
    // carries none: nothing of the message came.
    const Fetched* mine = FindFetched(number);
    if (mine == nullptr)
        return false;
    *text = GetBuffer() + mine->literal;
    *size = mine->literalSize;
    return true;
}

bool CImap::ReadMessageResponse(int32_t messageSize)
{
    StartMessageClock(messageSize);
    const uint32_t length = ReadResponse(false);
    if (length == 0) {
        // The dialogue is out of step: a FETCH sent ahead is not waited for.
        m_ahead.pending = false;
        return false;
    }
    // The FETCH line and the message header go to the log, the body does not.
    if (HasLog()) {
        const char* blank = recvtext::FindBytes(GetBuffer(), length, "\r\n\r\n");
        if (blank != nullptr)
            WriteLog(kLogReceived, GetBuffer(), static_cast<int32_t>(blank - GetBuffer()));
    }
    return true;
}

bool CImap::StoreDeleted(const int32_t* numbers, int32_t numberCount, const int* indexes, int count)
{
    if (numbers == nullptr || indexes == nullptr)
        return false;
    std::vector<int32_t> set;
    set.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        if (indexes[i] < 0 || indexes[i] >= numberCount)
            return false;
        set.push_back(numbers[indexes[i]]);
    }
    if (set.empty())
        return true;
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());

    // Runs of consecutive numbers as "a:b", single numbers alone.
    std::string runs;
    for (size_t i = 0; i < set.size();) {
        size_t j = i;
        while (j + 1 < set.size() && set[j + 1] == set[j] + 1)
            ++j;
        if (!runs.empty())
            runs += ',';
        char piece[32];
        if (j > i)
            std::snprintf(piece, sizeof piece, "%d:%d", static_cast<int>(set[i]), static_cast<int>(set[j]));
        else
            std::snprintf(piece, sizeof piece, "%d", static_cast<int>(set[i]));
        runs += piece;
        i = j + 1;
    }
    NextTag();
    HString command;
    command.Format("%s%s %s%s%s", m_tag.GetText(), "STORE", runs.c_str(), " FLAGS (\\Deleted)", "\r\n");
    if (!SendText(command) || ReadResponse(true) == 0 || !CheckOK())
        return false;
    return Expunge();
}

bool CImap::Expunge()
{
    NextTag();
    HString command;
    command.Format("%s%s%s", m_tag.GetText(), "EXPUNGE", "\r\n");
    return SendText(command) && ReadResponse(true) != 0 && GetBuffer()[0] == '*';
}
