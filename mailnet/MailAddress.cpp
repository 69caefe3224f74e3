/*
 * Splits address texts into display name and address, and checks bare addresses. SplitMailAddress
 * runs AddressScan once over the text to find the quotes and brackets that count, then
 * StripAddressComments scans the cut-out address again to join its pieces. MakeQuotableDisplayName
 * builds on that split, then decodes and escapes the name. SplitMailAddressLegacy works by plain
 * searches instead of the scanner, and IsMailboxAddress does its own byte checks.
 */
#include "mailnet/MailAddress.h"

#include <cctype>
#include <cstring>
#include <string>

#include "core/HByteBuffer.h"
#include "core/HCharset.h"
#include "core/HString.h"
#include "mailnet/CMimeEntity.h"

namespace {

// Takes the half-open range from "from" up to but not including "to"; an empty or reversed range
// gives an empty string.
HString Piece(const char* text, size_t from, size_t to)
{
    if (to <= from)
        return HString();
    return HString(text + from, static_cast<int>(to - from));
}

HString Trimmed(HString text)
{
    text.TrimLeft();
    text.TrimRight();
    return text;
}

// The lexical rule of an address text, one character at a time: a
// backslash escapes the next character, quoted strings and (nested)
// comments hide what they hold. Next says what a character does.
class AddressScan {
public:
    enum Event { kHidden, kQuoteOpens, kQuoteCloses, kCommentOpens, kCommentCloses, kPlain };

    // State carries over from call to call, so a scan must be fed the characters in order from the
    // start of the text, without gaps.
    Event Next(char c)
    {
        // Tested first, so that an escaped quote or parenthesis cannot change the state. The
        // backslash also works outside quotes: "\<" is hidden and opens no bracket.
        if (m_escape) {
            m_escape = false;
            return kHidden;
        }
        if (c == '\\') {
            m_escape = true;
            return kHidden;
        }
        if (m_inQuote) {
            if (c != '"')
                return kHidden;
            m_inQuote = false;
            return kQuoteCloses;
        }
        // Inside a comment a double quote is ordinary text. For "(a(b)c)" the depth goes 1, 2, 1,
        // 0, and only the last parenthesis reports kCommentCloses.
        if (m_depth > 0) {
            if (c == '(')
                m_depth++;
            else if (c == ')' && --m_depth == 0)
                return kCommentCloses;
            return kHidden;
        }
        if (c == '"') {
            m_inQuote = true;
            return kQuoteOpens;
        }
        if (c == '(') {
            m_depth = 1;
            return kCommentOpens;
        }
        return kPlain;
    }

private:
    bool m_escape = false;
    bool m_inQuote = false;
    int m_depth = 0;
};

}  // namespace

void SplitMailAddress(const char* text, HString& name, HString& address, int lower)
{
    name.Release();
    address.Release();
    if (!text)
        return;
    const size_t length = std::strlen(text);
    AddressScan scan;
    // -1 stands for not found, since 0 is a valid position.
    long openQuote = -1;
    long closeQuote = -1;
    long lt = -1;
    long gt = -1;
    for (size_t i = 0; i < length; i++) {
        const char c = text[i];
        const AddressScan::Event event = scan.Next(c);
        if (event == AddressScan::kQuoteOpens) {
            if (openQuote < 0)
                openQuote = static_cast<long>(i);
        } else if (event == AddressScan::kQuoteCloses) {
            if (closeQuote < 0)
                closeQuote = static_cast<long>(i);
        } else if (event == AddressScan::kPlain) {
            if (c == '<') {
                if (lt < 0)
                    lt = static_cast<long>(i);
            } else if (c == '>' && lt >= 0) {
                // A ">" counts only after a "<", and the scan ends here, so a quoted string behind
                // the bracket is never taken as the name.
                gt = static_cast<long>(i);
                break;
            }
        }
    }

    if (lt < 0 || gt < 0) {
        address = text;
    } else {
        // This also holds for "Joe <>": the name is not taken either.
        if (gt == lt + 1)
            return;  // "<>": nothing to take
        address = Piece(text, static_cast<size_t>(lt) + 1, static_cast<size_t>(gt));
        if (openQuote >= 0 && closeQuote >= 0)
            name = Piece(text, static_cast<size_t>(openQuote) + 1, static_cast<size_t>(closeQuote));
        else
            name = Piece(text, 0, static_cast<size_t>(lt));
        name = Trimmed(name);
    }
    address = Trimmed(address);
    StripAddressComments(address);
    if (lower)
        address.MakeLower();
}

void StripAddressComments(HString& address)
{
    const char* text = address.GetText();
    const size_t length = static_cast<size_t>(address.GetLength());
    std::string joined;
    size_t pieceStart = 0;
    AddressScan scan;
    size_t quoteOpen = 0;
    size_t commentOpen = 0;
    auto appendTrimmed = [&joined, text](size_t from, size_t to) {
        HString piece = Trimmed(Piece(text, from, to));
        joined.append(piece.GetText(), static_cast<size_t>(piece.GetLength()));
    };
    for (size_t i = 0; i < length; i++) {
        switch (scan.Next(text[i])) {
        case AddressScan::kQuoteOpens:
            quoteOpen = i;
            break;
        case AddressScan::kQuoteCloses:
            appendTrimmed(pieceStart, quoteOpen);
            // The text between the quotes is copied with its backslashes as they stand.
            appendTrimmed(quoteOpen + 1, i);
            pieceStart = i + 1;
            break;
        case AddressScan::kCommentOpens:
            commentOpen = i;
            break;
        case AddressScan::kCommentCloses:
            appendTrimmed(pieceStart, commentOpen);
            pieceStart = i + 1;
            break;
        case AddressScan::kHidden:
        case AddressScan::kPlain:
            break;
        }
    }
    // A closing quote or comment sets pieceStart above 0, so 0 means that none was closed and the
    // address is left as it is.
    if (pieceStart == 0)
        return;
    appendTrimmed(pieceStart, length);
    // Assigned only now, because the pieces were read from the address's own buffer.
    address.Assign(joined.data(), static_cast<int>(joined.size()));
}

void SplitMailAddressLegacy(const char* text, HString& name, HString& address, int lower)
{
    name.Release();
    address.Release();
    if (!text)
        return;
    const size_t length = std::strlen(text);
    long openQuote = -1;
    long closeQuote = -1;
    bool escape = false;
    for (size_t i = 0; i < length; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Such a byte leaves a pending escape standing, so the escape falls on the next ASCII
        // byte. Changing this would change the keys the rule reproduces.
        if (c >= 0x80)
            continue;
        if (escape) {
            escape = false;
            continue;
        }
        if (c == '\\') {
            escape = true;
            continue;
        }
        if (c == '"') {
            if (openQuote < 0) {
                openQuote = static_cast<long>(i);
            } else {
                closeQuote = static_cast<long>(i);
                break;
            }
        }
    }
    const bool quoted = openQuote >= 0 && closeQuote >= 0;
    HString rest;
    if (quoted) {
        name = Trimmed(Piece(text, static_cast<size_t>(openQuote) + 1, static_cast<size_t>(closeQuote)));
        // The rest is the text with the quoted string cut out, so brackets inside the quotes
        // cannot mislead the searches below.
        rest = Piece(text, 0, static_cast<size_t>(openQuote));
        rest += text + closeQuote + 1;
    } else {
        rest = text;
    }

    const int lt = rest.Find('<');
    const int gt = rest.Find('>');
    const int open = rest.Find('(');
    const int close = rest.Find(')');
    const char* r = rest.GetText();
    const size_t restLength = static_cast<size_t>(rest.GetLength());
    if (lt >= 0 && lt < gt) {
        address = Piece(r, static_cast<size_t>(lt) + 1, static_cast<size_t>(gt));
        if (!quoted) {
            name = Trimmed(Piece(r, 0, static_cast<size_t>(lt)));
            if (name.IsEmpty())
                name = Trimmed(Piece(r, static_cast<size_t>(gt) + 1, restLength));
        }
    } else if (open >= 0 && open < close) {
        if (!quoted)
            name = Trimmed(Piece(r, static_cast<size_t>(open) + 1, static_cast<size_t>(close)));
        address = Trimmed(Piece(r, 0, static_cast<size_t>(open)));
        if (address.IsEmpty())
            address = Piece(r, static_cast<size_t>(close) + 1, restLength);
    } else {
        address = rest;
    }
    address = Trimmed(address);
    if (lower)
        address.MakeLower();
}

void MakeQuotableDisplayName(const char* text, HString& displayName, HString& address)
{
    displayName.Release();
    address.Release();
    HString name;
    SplitMailAddress(text, name, address, 0);
    // The address is already filled in here, so a text without a name, or with one that fails to
    // decode, still yields its address.
    if (name.IsEmpty())
        return;
    CMimeEntity decoder;
    HByteBuffer decoded;
    if (!decoder.DecodeHeaderText(decoded, 0, 1, name.GetText(), static_cast<uint32_t>(name.GetLength())))
        return;
    std::string value(decoded.data ? reinterpret_cast<const char*>(decoded.data) : "", decoded.length);
    // An encoded word can carry its own quotes, which show only after decoding. The size test
    // keeps a lone quote from counting as both ends.
    if (value.size() > 1 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    std::string escaped;
    for (char c : value) {
        // Comparing single bytes is enough, as UTF-8 never uses ASCII values inside a longer
        // sequence. "Joe (Home)" becomes "Joe \(Home\)".
        if (c == '"' || c == '(' || c == ')' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    displayName.Assign(escaped.data(), static_cast<int>(escaped.size()));
    displayName.RepairUTF8();
    displayName.Normalize(kNormalizeNFC);
}

bool IsMailboxAddress(const char* address, size_t length)
{
    if (address == nullptr || length == 0)
        return false;
    size_t at = length;
    // Searches backwards for the last "@", since a quoted local part may hold one itself. If none
    // is found, at stays equal to length.
    for (size_t i = length; i > 0; --i)
        if (address[i - 1] == '@') {
            at = i - 1;
            break;
        }
    if (at == 0 || at == length || at + 1 == length)
        return false;
    bool quoted = false;
    for (size_t i = 0; i < at; ++i) {
        const unsigned char c = static_cast<unsigned char>(address[i]);
        if (c < 0x20 || c == 0x7F)
            return false;
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (quoted) {
            // Skips the escaped character, so that an escaped quote does not end the quoted
            // string.
            if (c == '\\' && i + 1 < at)
                ++i;
            continue;
        }
        if (c == ' ' || std::strchr("<>(),;:@[]\\", c) != nullptr)
            return false;
    }
    if (quoted)
        return false;
    const char* domain = address + at + 1;
    const size_t domainLength = length - at - 1;
    // An address literal needs its closing bracket and something in between: "[]" has length 2 and
    // is refused.
    if (domain[0] == '[')
        return domain[domainLength - 1] == ']' && domainLength > 2;
    for (size_t i = 0; i < domainLength; ++i) {
        const unsigned char c = static_cast<unsigned char>(domain[i]);
        // Bytes of 0x80 and above pass, which lets domains written in UTF-8 through; an underscore
        // does not.
        if (!(std::isalnum(c) || c == '-' || c == '.' || c >= 0x80))
            return false;
    }
    return domain[0] != '.' && domain[domainLength - 1] != '.';
}
