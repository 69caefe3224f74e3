/*
 * Converts text between encodings: URL and percent escapes, base64, hex, quoted-printable, HTML
 * and script escapes, UTF-8 and numeric character references, and a scrambling with a check value.
 * The functions that change an HString or HByteString build the result in a std::string first and
 * store it with SetRaw, so the source is not overwritten while it is read. Those that take an
 * HByteBuffer append to what it holds, end with TerminateBuffer and return false when it cannot
 * grow. The scrambler's two directions share their tables and the check value, and have to be
 * changed together.
 */
#include "core/TextEncoders.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/HByteBuffer.h"
#include "core/HByteString.h"
#include "core/HItems.h"
#include "core/HRegex.h"
#include "core/HString.h"
#include "core/ToolFunctions.h"

namespace {

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kUpperHex[] = "0123456789ABCDEF";

// Sets the exact bytes as the string's text, embedded zero bytes included
// (Assign would stop at a leading NUL).
template <class S>
void SetRaw(S& target, const char* bytes, size_t length)
{
    HStringData* data = target.GetBuffer(static_cast<int>(length) + 1, false, false);
    if (length > 0)
        std::memcpy(data->Text(), bytes, length);
    data->length = static_cast<int32_t>(length);
    data->Text()[length] = '\0';
}

template <class S>
void SetRaw(S& target, const std::string& bytes)
{
    SetRaw(target, bytes.data(), bytes.size());
}

// Letters and digits only, so "-", "_" and "." are escaped too. CensorFileName relies on this when
// it looks for "%2E".
bool IsUrlSafe(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// space is what a blank turns into; each other byte outside IsUrlSafe becomes three characters,
// the bytes of a UTF-8 character one by one. With "+" for space, "a b/c" gives "a+b%2Fc".
std::string EncodeUrl(const char* bytes, size_t length, const char* space)
{
    std::string out;
    out.reserve(length * 3);
    for (size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (IsUrlSafe(c)) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += space;
        } else {
            out += '%';
            out += kUpperHex[c >> 4];
            out += kUpperHex[c & 0x0F];
        }
    }
    return out;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The value of up to `count` leading hex digits (reading stops at the first
// other character; none gives 0).
unsigned ReadHexPrefix(const char* text, size_t count)
{
    unsigned value = 0;
    for (size_t i = 0; i < count; i++) {
        int digit = HexValue(text[i]);
        if (digit < 0)
            break;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

int Base64CharValue(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

std::string EncodeBase64(const unsigned char* bytes, size_t length)
{
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t group = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += kBase64Alphabet[(group >> 18) & 63];
        out += kBase64Alphabet[(group >> 12) & 63];
        out += kBase64Alphabet[(group >> 6) & 63];
        out += kBase64Alphabet[group & 63];
    }
    // Two bytes left over fill three characters and one fills two; "=" makes up the four. "M"
    // (0x4D) gives the values 19 and 16, so "TQ==".
    if (length - i == 2) {
        uint32_t group = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8);
        out += kBase64Alphabet[(group >> 18) & 63];
        out += kBase64Alphabet[(group >> 12) & 63];
        out += kBase64Alphabet[(group >> 6) & 63];
        out += '=';
    } else if (length - i == 1) {
        uint32_t group = uint32_t(bytes[i]) << 16;
        out += kBase64Alphabet[(group >> 18) & 63];
        out += kBase64Alphabet[(group >> 12) & 63];
        out += "==";
    }
    return out;
}

// Takes the characters in fixed fours from the start: one outside the alphabet counts as 0, and up
// to three left over at the end are ignored. Base64Decode instead skips foreign characters and
// still uses a last group that was cut short.
std::string DecodeBase64Groups(const char* text, size_t length)
{
    std::string out;
    for (size_t i = 0; i + 4 <= length; i += 4) {
        uint32_t group = 0;
        for (int k = 0; k < 4; k++) {
            int value = Base64CharValue(text[i + k]);
            group = (group << 6) | static_cast<uint32_t>(value < 0 ? 0 : value);
        }
        char piece[3] = {static_cast<char>(group >> 16), static_cast<char>(group >> 8), static_cast<char>(group)};
        int count = 3;
        if (text[i + 3] == '=') {
            count = 2;
            if (text[i + 2] == '=')
                count = 1;
        }
        // Each group is appended as a NUL-terminated piece.
        for (int k = 0; k < count && piece[k] != '\0'; k++)
            out += piece[k];
    }
    return out;
}

std::string DecodeUrl(const char* text, size_t length)
{
    // The string has its terminator behind the length bytes, which is where UrlDecodeInPlace
    // writes its zero byte when nothing was shortened.
    std::string copy(text, length);
    int n = UrlDecodeInPlace(copy.data(), static_cast<int>(length));
    copy.resize(static_cast<size_t>(n));
    return copy;
}

bool TerminateBuffer(HByteBuffer& buffer)
{
    if (!buffer.data && !buffer.Reserve(1))
        return false;
    return buffer.Terminate();
}

bool AppendByte(HByteBuffer& buffer, unsigned char c)
{
    return buffer.Append(&c, 1);
}

// A marker followed by two hex digits is that byte; any other marker stays
// as it is (a stray "=" in quoted-printable, a "%" in a file name), as a
// decoder must not invent bytes. For "=", a marker that ends a line or the
// text is a soft line break and is dropped.
bool DecodeMarked(HByteBuffer& buffer, const char* text, int length, char marker)
{
    if (!text)
        text = "";
    if (length < 0)
        length = static_cast<int>(std::strlen(text));
    // The text ends at a zero byte even when length reaches past it; the look-ahead below is
    // tested against n and so stays inside the text.
    const size_t n = strnlen(text, static_cast<size_t>(length));
    size_t i = 0;
    while (i < n) {
        const char c = text[i++];
        if (c != marker) {
            if (!AppendByte(buffer, static_cast<unsigned char>(c)))
                return false;
            continue;
        }
        if (marker == '=') {
            if (i == n)
                break;
            if (text[i] == '\n') {
                i++;
                continue;
            }
            if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') {
                i += 2;
                continue;
            }
        }
        const int high = i < n ? HexValue(text[i]) : -1;
        const int low = i + 1 < n ? HexValue(text[i + 1]) : -1;
        if (high < 0 || low < 0) {
            if (!AppendByte(buffer, static_cast<unsigned char>(c)))
                return false;
            continue;
        }
        // The digits are used up only here. A kept marker leaves what follows it to be read
        // afresh, so "%%41" gives "%A".
        i += 2;
        if (!AppendByte(buffer, static_cast<unsigned char>(high * 16 + low)))
            return false;
    }
    return TerminateBuffer(buffer);
}

// ---- The text scrambler's tables ----------------------------------------------

const char kScrambleAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijk";
static_assert(sizeof(kScrambleAlphabet) == 48, "47 characters");

// Multipliers are units modulo 47 (47 is prime, so any of 2-46 serves).
constexpr int16_t kScrambleMultipliers[24] = {5,  17, 29, 3,  41, 11, 23, 7,  37, 13, 31, 19,
                                              43, 2,  27, 9,  39, 21, 15, 33, 6,  45, 25, 35};
// Added after the multiplication. Each is below 47, so UnscrambleText can add 47 before it
// subtracts and never gets a negative number.
const int16_t kScrambleAddends[24] = {14, 3,  40, 22, 9,  31, 1,  27, 18, 44, 6,  35,
                                      12, 25, 38, 4,  29, 16, 42, 8,  20, 33, 11, 46};

// Tries the candidates in turn; 48 is there for m = 1, as the search begins at 2. For 5 it finds
// 19, since 5 * 19 = 95 = 2 * 47 + 1.
constexpr int InverseModulo47(int m)
{
    for (int e = 2; e <= 48; e++)
        if ((e * m) % 47 == 1)
            return e;
    return 1;
}

// The multipliers' inverses, worked out by the compiler: every request
// reads its session token back through them.
struct ScrambleInverses {
    int16_t values[24];
    constexpr ScrambleInverses() : values()
    {
        for (int i = 0; i < 24; i++)
            values[i] = static_cast<int16_t>(InverseModulo47(kScrambleMultipliers[i]));
    }
};
constexpr ScrambleInverses kScrambleInverses;

// The check value of the running 16-bit sum; the same in both directions,
// also once the sum has wrapped below zero.
int CheckValue(int16_t sum)
{
    // The remainder of a negative number is negative in C++: -1 % 47 is -1, and adding 47 gives
    // 46. The second remainder brings sums that were not negative back below 47.
    return ((sum % 47) + 47) % 47;
}

}  // namespace

// ---- In place ------------------------------------------------------------------

void PercentEncode(HString& text)
{
    SetRaw(text, EncodeUrl(text.GetText(), static_cast<size_t>(text.GetLength()), "%20"));
}

void PercentEncodeBytes(HByteString& bytes)
{
    SetRaw(bytes, EncodeUrl(bytes.GetText(), static_cast<size_t>(bytes.GetLength()), "%20"));
}

void UrlEncode(HString& text)
{
    SetRaw(text, EncodeUrl(text.GetText(), static_cast<size_t>(text.GetLength()), "+"));
}

void UrlEncodeBytes(HByteString& bytes)
{
    SetRaw(bytes, EncodeUrl(bytes.GetText(), static_cast<size_t>(bytes.GetLength()), "+"));
}

void UrlDecodeText(HString& text)
{
    SetRaw(text, DecodeUrl(text.GetText(), static_cast<size_t>(text.GetLength())));
    // Escapes can spell bytes that are not valid UTF-8, so the text is repaired; UrlDecodeBytes
    // keeps such bytes.
    text.RepairUTF8();
}

void UrlDecodeBytes(HByteString& bytes)
{
    SetRaw(bytes, DecodeUrl(bytes.GetText(), static_cast<size_t>(bytes.GetLength())));
}

void Base64EncodeString(HString& text)
{
    SetRaw(text, EncodeBase64(reinterpret_cast<const unsigned char*>(text.GetText()),
                              static_cast<size_t>(text.GetLength())));
}

void Base64EncodeBytes(HByteString& bytes)
{
    SetRaw(bytes, EncodeBase64(reinterpret_cast<const unsigned char*>(bytes.GetText()),
                               static_cast<size_t>(bytes.GetLength())));
}

void Base64DecodeString(HString& text)
{
    SetRaw(text, DecodeBase64Groups(text.GetText(), static_cast<size_t>(text.GetLength())));
}

void Base64DecodeBytes(HByteString& bytes)
{
    SetRaw(bytes, DecodeBase64Groups(bytes.GetText(), static_cast<size_t>(bytes.GetLength())));
}

void HexEncode(HString& text)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.GetText());
    size_t length = static_cast<size_t>(text.GetLength());
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; i++) {
        out += kUpperHex[bytes[i] >> 4];
        out += kUpperHex[bytes[i] & 0x0F];
    }
    SetRaw(text, out);
}

void HexDecode(HString& text)
{
    const char* in = text.GetText();
    size_t length = static_cast<size_t>(text.GetLength());
    std::string out;
    for (size_t i = 0; i < length && in[i] != '\0'; i += 2) {
        size_t count = (i + 1 < length && in[i + 1] != '\0') ? 2 : 1;
        unsigned char byte = static_cast<unsigned char>(ReadHexPrefix(in + i, count));
        if (byte == 0)
            break;  // the result ends at its first zero byte
        out += static_cast<char>(byte);
    }
    SetRaw(text, out);
    text.RepairUTF8();
}

// Control characters and both slashes become "_" in either mode, so the name holds no path
// separator. With urlEncode the rest is then form-encoded; without it only four more characters
// are changed. The name ends at its first zero byte, because ReplaceControlCharacters reads a C
// string.
void CensorFileName(HString& name, bool urlEncode)
{
    HString safe;
    ReplaceControlCharacters(name.GetText(), safe);
    std::string work(safe.GetText(), static_cast<size_t>(safe.GetLength()));
    for (char& c : work)
        if (c == '/' || c == '\\')
            c = '_';
    std::string out;
    if (urlEncode) {
        out = EncodeUrl(work.data(), work.size(), "+");
        // Keep the extension readable.
        size_t dot = out.rfind("%2E");
        // The last dot is looked for in its escaped form. A "%2E" that stood in the name itself is
        // not hit, because its "%" has become "%25". "a b.tar.gz" gives "a+b%2Etar.gz".
        if (dot != std::string::npos) {
            out[dot] = '.';
            out.erase(dot + 1, 2);
        }
    } else {
        for (char c : work) {
            if (c == '%')
                out += "%25";
            else if (c == '#')
                out += "%23";
            else if (c == '?' || c == '"')
                out += '_';
            else
                out += c;
        }
    }
    SetRaw(name, out);
}

// ---- Separate output -------------------------------------------------------------

void UrlEncodeForm(const char* in, char* out, int length)
{
    if (!out)
        return;
    // out must have room for 3 * length + 1 bytes. The result is built apart, so in and out may be
    // the same buffer; a null in or a length below 1 writes just the terminator.
    std::string encoded = in && length > 0 ? EncodeUrl(in, static_cast<size_t>(length), "+") : std::string();
    std::memcpy(out, encoded.c_str(), encoded.size() + 1);
}

HString FormEncodeText(const char* text)
{
    HString out;
    if (text != nullptr)
        SetRaw(out, EncodeUrl(text, std::strlen(text), "+"));
    return out;
}

// One buffer is enough because the write position never passes the read position. Returns the new
// length. With an explicit length the buffer needs a writable byte at text[length], as the
// terminator lands there when nothing was shortened.
int UrlDecodeInPlace(char* text, int length)
{
    if (!text)
        return 0;
    size_t limit = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    // The bytes actually there: never look past a NUL inside the limit.
    size_t end = 0;
    while (end < limit && text[end] != '\0')
        end++;
    size_t in = 0;
    size_t out = 0;
    while (in < end) {
        char c = text[in];
        if (c == '+') {
            text[out++] = ' ';
            in++;
        } else if (c == '%' && end - in >= 3) {
            // ReadHexPrefix takes the digits it finds: "%41" gives "A" and "%4z" the byte 4, with
            // all three characters used up. PercentDecode keeps "%4z" as it is.
            text[out++] = static_cast<char>(ReadHexPrefix(text + in + 1, 2));
            in += 3;
        } else {
            // A "%" without two characters after it stays as it is.
            text[out++] = c;
            in++;
        }
    }
    text[out] = '\0';
    return static_cast<int>(out);
}

void HtmlEscapeToString(const char* text, HString& out)
{
    std::string result;
    for (const char* p = text ? text : ""; *p; p++) {
        switch (*p) {
        case '&': result += "&amp;"; break;
        case '<': result += "&lt;"; break;
        case '>': result += "&gt;"; break;
        case '"': result += "&quot;"; break;
        case '\'': result += "&#39;"; break;
        default: result += *p; break;
        }
    }
    SetRaw(out, result);
}

// For text placed between quotes in a script. The slash is escaped because "</script>" would close
// the script element even inside a string. A carriage return is dropped, so a "\r\n" pair comes
// out as a single "\n" escape.
void EscapeForScript(const char* text, HString& out)
{
    std::string result;
    for (const char* p = text ? text : ""; *p; p++) {
        switch (*p) {
        case '\\': result += "\\\\"; break;
        case '\r': break;
        case '\n': result += "\\n"; break;
        case '"': result += "\\\""; break;
        case '\'': result += "\\'"; break;
        case '/': result += "\\u002f"; break;
        case '>': result += "\\u003e"; break;
        case '&': result += "\\u0026"; break;
        default: result += *p; break;
        }
    }
    SetRaw(out, result);
}

// Replaces one character by one, tabs and line breaks included, so the length stays the same. text
// is copied before out is written.
void ReplaceControlCharacters(const char* text, HString& out)
{
    std::string result(text ? text : "");
    for (char& c : result) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            c = '_';
    }
    SetRaw(out, result);
}

// Each separator found adds a piece, and empty pieces are kept: "a,,b" gives "a", "" and "b", and
// an empty text gives one empty piece. With a null or empty separator the whole text is the one
// piece.
void SplitText(const HString& text, const char* separator, StringList& out)
{
    out.RemoveAll();
    const char* chars = text.GetText();
    int length = text.GetLength();
    int separatorLength = separator ? static_cast<int>(std::strlen(separator)) : 0;
    if (separatorLength == 0) {
        out.AddTail(text);
        return;
    }
    int start = 0;
    for (;;) {
        int hit = text.FindText(separator, start);
        if (hit < 0)
            break;
        out.AddTail(HString(chars + start, hit - start));
        start = hit + separatorLength;
    }
    out.AddTail(HString(chars + start, length - start));
}

bool Base64Encode(HByteBuffer& buffer, const unsigned char* data, unsigned length)
{
    if (!data)
        data = reinterpret_cast<const unsigned char*>("");
    // Length 0 stands for a zero-terminated text, so a caller with no bytes to encode must still
    // point at a zero byte.
    if (length == 0)
        length = static_cast<unsigned>(std::strlen(reinterpret_cast<const char*>(data)));
    std::string text = EncodeBase64(data, length);
    if (!text.empty() && !buffer.Append(text.data(), static_cast<uint32_t>(text.size())))
        return false;
    return TerminateBuffer(buffer);
}

bool Base64Decode(HByteBuffer& buffer, const char* text, int length)
{
    if (!text)
        text = "";
    if (length < 0)
        length = static_cast<int>(std::strlen(text));
    // The text ends at its length or at a NUL, whichever comes first.
    const void* nul = std::memchr(text, '\0', static_cast<size_t>(length));
    const size_t end = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : static_cast<size_t>(length);

    // The output is sized once from the input: at most 3 bytes per 4
    // characters, plus the terminator.
    const uint64_t most = (static_cast<uint64_t>(end) + 3) / 4 * 3;
    // Reckoned in 64 bits, since in 32 the sum could wrap and too small a buffer would be reserved
    // for a large text.
    if (static_cast<uint64_t>(buffer.length) + most + 1 >= UINT32_MAX) {
        buffer.error = HByteBuffer::kErrorNoMemory;
        return false;
    }
    const uint32_t wanted = buffer.length + static_cast<uint32_t>(most) + 1;
    if (most > 0 && buffer.capacity < wanted && !buffer.Reserve(wanted))
        return false;

    // Character values: 0..63, 64 for "=", 255 for what is skipped.
    static const struct Table {
        unsigned char value[256];
        Table()
        {
            for (int c = 0; c < 256; ++c) {
                const int v = Base64CharValue(static_cast<char>(c));
                value[c] = static_cast<unsigned char>(v < 0 ? 255 : v);
            }
            value[static_cast<unsigned char>('=')] = 64;
        }
    } table;

    unsigned char* out = buffer.data ? buffer.data + buffer.length : nullptr;
    // group collects six bits per character, filled counts the characters in it, and bytes is how
    // many of its three bytes are real, one less for each "=".
    uint32_t group = 0;
    int filled = 0;
    int bytes = 3;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < end; ++i) {
        // Whole groups of four alphabet characters, the bulk of a body, go
        // at once.
        while (filled == 0 && i + 4 <= end) {
            const unsigned a = table.value[in[i]], b = table.value[in[i + 1]], c = table.value[in[i + 2]],
                           d = table.value[in[i + 3]];
            // Alphabet values need six bits, while 64 and 255 both have a higher one. It survives
            // the "or", so one test covers all four characters.
            if ((a | b | c | d) >= 64)
                break;
            const uint32_t whole = (a << 18) | (b << 12) | (c << 6) | d;
            out[0] = static_cast<unsigned char>(whole >> 16);
            out[1] = static_cast<unsigned char>(whole >> 8);
            out[2] = static_cast<unsigned char>(whole);
            out += 3;
            i += 4;
        }
        if (i >= end)
            break;
        // One character at a time, until the group is whole and the loop above can take over
        // again. "TW", a line break and "Fu" still give "Man".
        unsigned value = table.value[in[i]];
        if (value == 255)
            continue;  // line breaks and other noise between groups
        if (value == 64) {
            value = 0;
            bytes--;
        }
        group = (group << 6) | value;
        // Four "=" leave bytes at -1: nothing is written and, as padded is then false, reading
        // goes on behind them.
        if (++filled == 4) {
            // A group of four "=" gives nothing.
            if (bytes > 0) {
                const unsigned char piece[3] = {static_cast<unsigned char>(group >> 16),
                                                static_cast<unsigned char>(group >> 8),
                                                static_cast<unsigned char>(group)};
                std::memcpy(out, piece, static_cast<size_t>(bytes));
                out += bytes;
            }
            // Padding ends the data: what follows it (a signature a list
            // added, a second encoding) is not part of it.
            const bool padded = bytes >= 0 && bytes < 3;
            group = 0;
            filled = 0;
            bytes = 3;
            if (padded)
                break;
        }
    }
    // A last group cut short of its padding still holds its whole bytes.
    const int data = filled - (3 - bytes);
    // data is the number of alphabet characters in the cut group. "TWF" has 3 and gives two bytes,
    // "TQ=" has 2 and gives one; a single character holds six bits, too few for a byte.
    if (filled > 0 && data >= 2 && out) {
        group <<= 6 * (4 - filled);
        const unsigned char piece[2] = {static_cast<unsigned char>(group >> 16), static_cast<unsigned char>(group >> 8)};
        std::memcpy(out, piece, static_cast<size_t>(data - 1));
        out += data - 1;
    }
    if (buffer.data)
        buffer.length = static_cast<uint32_t>(out - buffer.data);
    return TerminateBuffer(buffer);
}

bool QuotedPrintableDecode(HByteBuffer& buffer, const char* text, int length)
{
    return DecodeMarked(buffer, text, length, '=');
}

bool PercentDecode(HByteBuffer& buffer, const char* text, int length)
{
    return DecodeMarked(buffer, text, length, '%');
}

// Returns false for a null or empty text too, and then leaves buffer alone. Blanks and line breaks
// are escaped like the other bytes outside the printable range: "a b" gives "a=20b".
bool QuotedPrintableEncode(HByteBuffer* buffer, const char* text)
{
    if (!buffer || !text || text[0] == '\0')
        return false;
    std::string out;
    int line = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        // Tested before a character is written, so a break never falls inside a "=XX".
        if (line > 76) {
            out += "=\r\n";
            line = 0;
        }
        unsigned char c = *p;
        if ((c >= 0x21 && c <= 0x3C) || (c >= 0x3E && c <= 0x7E)) {
            out += static_cast<char>(c);
            line += 1;
        } else {
            out += '=';
            out += kUpperHex[c >> 4];
            out += kUpperHex[c & 0x0F];
            line += 3;
        }
    }
    if (!buffer->Append(out.data(), static_cast<uint32_t>(out.size())))
        return false;
    return TerminateBuffer(*buffer);
}

// Returns the number of bytes, 0 above U+10FFFF, and always terminates out. U+20AC gives 0xE2 0x82
// 0xAC, made of its top 4 bits, the next 6 and the last 6. Code point 0 counts as one byte, though
// out then reads as an empty text.
int EncodeUTF8Char(unsigned codePoint, char out[5])
{
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    int count;
    if (codePoint < 0x80) {
        o[0] = static_cast<unsigned char>(codePoint);
        count = 1;
    } else if (codePoint < 0x800) {
        o[0] = static_cast<unsigned char>(0xC0 | (codePoint >> 6));
        o[1] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
        count = 2;
    } else if (codePoint <= 0xFFFF) {
        o[0] = static_cast<unsigned char>(0xE0 | (codePoint >> 12));
        o[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
        count = 3;
    } else if (codePoint <= 0x10FFFF) {
        o[0] = static_cast<unsigned char>(0xF0 | (codePoint >> 18));
        o[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 12) & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
        o[3] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
        count = 4;
    } else {
        count = 0;
    }
    out[count] = '\0';
    return count;
}

// Returns -1 for null, for a byte that cannot begin a character and for one cut short. *length is
// 0 only for null, so a loop that adds it always moves on. At the terminator the result is 0 with
// length 1, so a caller has to test for the end first.
int DecodeUTF8Char(const char* at, unsigned* length)
{
    unsigned dummy;
    if (!length)
        length = &dummy;
    if (!at) {
        *length = 0;
        return -1;
    }
    unsigned char lead = static_cast<unsigned char>(at[0]);
    if (lead < 0x80) {
        *length = 1;
        return lead;
    }
    unsigned count;
    int value;
    if ((lead & 0xE0) == 0xC0) {
        count = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 4;
        value = lead & 0x07;
    } else {
        *length = 1;
        return -1;
    }
    for (unsigned i = 1; i < count; i++) {
        if (at[i] == '\0') {
            // Cut short by the end of the text: count what is there.
            *length = i;
            return -1;
        }
        value = (value << 6) | (static_cast<unsigned char>(at[i]) & 0x3F);
    }
    *length = count;
    return value;
}

bool EncodeNumericCharRefs(const char* text, bool enabled, HString& out)
{
    out.Release();
    if (!text || text[0] == '\0' || !enabled)
        return false;
    const char* p = text;
    // The tests stop at the first mismatch, so a text of one or two bytes is not read past its
    // terminator. A leading byte order mark gets no reference.
    if (static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
        static_cast<unsigned char>(p[2]) == 0xBF)
        p += 3;
    std::string result;
    while (*p) {
        unsigned length = 0;
        int cp = DecodeUTF8Char(p, &length);
        // All or nothing: one bad sequence empties out, and the references made so far are lost.
        if (cp <= 0) {
            out.Release();
            return false;
        }
        char ref[16];
        std::snprintf(ref, sizeof ref, "&#x%X;", static_cast<unsigned>(cp));
        result += ref;
        p += length;
    }
    SetRaw(out, result);
    return true;
}

// Returns how many characters of text the reference takes, or 0 when there is none or its number
// is out of range. "&#65;" and "&#x41;" both put "A" in out and return 5 and 6.
int DecodeNumericCharRef(const char* text, HString& out)
{
    out.Release();
    if (!text || text[0] == '\0')
        return 0;
    HRegex regex;
    if (!regex.Compile("^&#x?[a-zA-Z0-9]+;?", 0, 0, 0))
        return 0;
    const char* start = nullptr;
    const char* end = nullptr;
    if (!regex.Find(text, text, &start, &end) || start != text)
        return 0;
    int matched = static_cast<int>(end - start);
    if (matched <= 2)
        return 0;
    std::string body(text + 2, static_cast<size_t>(matched - 2));
    if (!body.empty() && body.back() == ';')
        body.pop_back();
    unsigned long long number = 0;
    const unsigned long long kCap = 0x7FFFFFFFULL;  // anything above U+10FFFF is refused anyway
    if (!body.empty() && body[0] == 'x') {
        for (size_t i = 1; i < body.size(); i++) {
            int digit = HexValue(body[i]);
            if (digit < 0)
                break;
            number = number * 16 + static_cast<unsigned>(digit);
            // Held at the cap after each digit, or a long row of digits would wrap round and could
            // land on a valid code point.
            if (number > kCap)
                number = kCap;
        }
    } else {
        for (char c : body) {
            if (c < '0' || c > '9')
                break;
            number = number * 10 + static_cast<unsigned>(c - '0');
            if (number > kCap)
                number = kCap;
        }
    }
    char encoded[5];
    if (EncodeUTF8Char(static_cast<unsigned>(number), encoded) == 0)
        return 0;
    out.Assign(encoded, -1);
    return matched;
}

char ScrambleCharFromValue(int value)
{
    if (value < 0 || value >= 47)
        return '\0';
    return kScrambleAlphabet[value];
}

int ScrambleValueFromChar(char c)
{
    // strchr finds the terminator too and would give 47, a value that has no character.
    if (c == '\0')
        return -1;
    const char* hit = std::strchr(kScrambleAlphabet, c);
    return hit ? static_cast<int>(hit - kScrambleAlphabet) : -1;
}

// Each byte becomes two hex digits and each digit one character, coded with the table entries at a
// position that moves on by one and wraps at 24. The check value and the start position follow as
// the last two characters. With start 0, "A" (0x41) gives "db70".
bool ScrambleText(HString& out, const char* text, int start)
{
    if (!text)
        text = "";
    // A start of 0 or more fixes the result; with a negative one the same text can come out
    // differently each time.
    int position = start >= 0 ? start % 24 : GetRandom() % 24;
    int startPosition = position;
    std::string result;
    int16_t sum = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        char digits[2] = {kUpperHex[*p >> 4], kUpperHex[*p & 0x0F]};
        for (char digit : digits) {
            sum = static_cast<int16_t>(sum + digit);
            // "0" has the code 48, so v is 1 to 10 for digits and 18 to 23 for letters: all below
            // 47, and so still distinct after the multiplication. At position 0, "4" has v = 5,
            // and 5 * 5 + 14 = 39 is "d".
            int v = digit + 1 - '0';
            int coded = (v * kScrambleMultipliers[position] + kScrambleAddends[position]) % 47;
            result += ScrambleCharFromValue(coded);
            position = (position + 1) % 24;
        }
    }
    result += ScrambleCharFromValue(CheckValue(sum));
    // position has moved on by now, so the saved start is written; UnscrambleText needs it to find
    // its first table entry.
    result += ScrambleCharFromValue(startPosition);
    SetRaw(out, result);
    return true;
}

bool UnscrambleText(HString& out, const char* text, int* start)
{
    size_t m = text ? std::strlen(text) : 0;
    if (m < 2 || m % 2 != 0)
        return false;
    // An empty text scrambles to its check value and start position alone, so there are no digits
    // to read; out and *start keep what they held.
    if (m == 2)
        return true;
    int position = ScrambleValueFromChar(text[m - 1]);
    if (position < 0 || position > 23)
        return false;
    if (start)
        *start = position;
    std::string digits;
    int16_t sum = 0;
    for (size_t i = 0; i < m - 2; i++) {
        int w = ScrambleValueFromChar(text[i]);
        if (w < 0)
            return false;
        int e = kScrambleInverses.values[position];
        // Undoes the step in ScrambleText: w = 39 at position 0 gives (39 + 47 - 14) * 19 = 1368,
        // which leaves 5 modulo 47, and 5 + 47 = 52 is the code of "4" again.
        int code = ((w + 47 - kScrambleAddends[position]) * e) % 47 + 47;
        sum = static_cast<int16_t>(sum + code);
        digits += static_cast<char>(code);
        position = (position + 1) % 24;
    }
    std::string bytes;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        unsigned char byte = static_cast<unsigned char>(ReadHexPrefix(digits.data() + i, 2));
        if (byte == 0)
            break;
        bytes += static_cast<char>(byte);
    }
    // out is written before the check value is compared, so after a false result it may hold a
    // damaged text.
    SetRaw(out, bytes);
    return text[m - 2] == ScrambleCharFromValue(CheckValue(sum));
}
