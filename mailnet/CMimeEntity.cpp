#include "mailnet/CMimeEntity.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <unicode/ucnv.h>

#include "core/HByteBuffer.h"
#include "core/HCharset.h"
#include "core/HException.h"
#include "core/IcuInit.h"
#include "core/TextEncoders.h"
#include "core/TextUtils.h"

namespace {

// Nested multiparts that a boundary search steps over (the lines it may look
// at in one split are counted in SplitState): a hostile mail of many unclosed
// nested headers must not make the split run away.
constexpr int kMaxNestedSkipDepth = 8;
// Numbered parameter pieces (name*0=, name*1=, ...) joined at most.
constexpr int kMaxParamPieces = 1000;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

char FoldCase(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when the n bytes at a equal the pattern's n bytes, ASCII case folded.
bool EqualNoCaseN(const char* a, const char* pattern, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (FoldCase(a[i]) != FoldCase(pattern[i]))
            return false;
    return true;
}

// Offset of the first occurrence of pattern in text[from, end) ignoring ASCII
// case; -1 when none.
int64_t FindNoCaseIn(const char* text, size_t from, size_t end, const char* pattern)
{
    const size_t n = std::strlen(pattern);
    if (n == 0 || end < n)
        return -1;
    for (size_t i = from; i + n <= end; i++)
        if (FoldCase(text[i]) == FoldCase(pattern[0]) && EqualNoCaseN(text + i, pattern, n))
            return static_cast<int64_t>(i);
    return -1;
}

// FindNoCaseIn for a delimiter pattern (CR LF "--" boundary ...): only the
// places where a line starts with "--" are compared, instead of every byte
// of the body.
int64_t FindDelimiterLine(const char* text, size_t from, size_t end, const char* pattern)
{
    const size_t n = std::strlen(pattern);
    if (n < 4 || std::memcmp(pattern, "\r\n--", 4) != 0)
        return FindNoCaseIn(text, from, end, pattern);
    size_t i = from;
    while (i + n <= end) {
        const void* hit = memmem(text + i, end - i, "\r\n--", 4);
        if (!hit)
            return -1;
        const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - text);
        if (at + n > end)
            return -1;
        if (EqualNoCaseN(text + at + 4, pattern + 4, n - 4))
            return static_cast<int64_t>(at);
        i = at + 1;
    }
    return -1;
}

// Whether the line at p (rest bytes) is a header line: a name of printable
// characters other than ":" followed by ":", a folded continuation (not on
// the first line), or an mbox "From " line.
bool IsHeaderLine(const char* p, uint32_t rest, bool first)
{
    if (!first && rest > 0 && IsBlank(*p))
        return true;
    if (rest >= 5 && std::memcmp(p, "From ", 5) == 0)
        return true;
    uint32_t k = 0;
    while (k < rest && p[k] > ' ' && p[k] <= '~' && p[k] != ':')
        k++;
    return k > 0 && k < rest && p[k] == ':';
}

// The offset just past the header block, or 2 for a text that begins with
// its blank line (a part without headers, whose body must not be mistaken
// for headers). The header lines run up to the first blank line, or up to
// the first line that is neither a header line nor a folded continuation:
// the body starts there, so that a text without headers (a part, or a mail
// whose first line is text) loses none of its lines to them.
uint32_t FindHeaderLength(const char* text, uint32_t length)
{
    if (length >= 2 && text[0] == '\r' && text[1] == '\n')
        return 2;
    const void* found = memmem(text, length, "\r\n\r\n", 4);
    const uint32_t blank =
        found ? static_cast<uint32_t>(static_cast<const char*>(found) - text) + 4 : length;
    uint32_t line = 0;
    while (line < blank) {
        const char* p = text + line;
        const uint32_t rest = length - line;
        if (rest >= 2 && p[0] == '\r' && p[1] == '\n')
            return line + 2;
        if (!IsHeaderLine(p, rest, line == 0))
            return line;
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', rest));
        if (!eol)
            return length;
        // A bare line feed: not a CR LF text, whose lines cannot be told
        // apart here. Before a blank line the headers run up to it as ever;
        // without one the text is read as body only.
        if (eol == p || eol[-1] != '\r')
            return found ? blank : 0;
        line = static_cast<uint32_t>(eol - text) + 1;
    }
    return blank;
}

bool AppendBytes(HByteBuffer& out, const void* bytes, size_t n)
{
    return out.Append(bytes, static_cast<uint32_t>(n));
}

bool AppendString(HByteBuffer& out, const std::string& text)
{
    return out.Append(text.data(), static_cast<uint32_t>(text.size()));
}

// Terminates the buffer, giving it a block first when it has none.
bool TerminateOut(HByteBuffer& out)
{
    if (!out.data && !out.Append("", 0))
        return false;
    return out.Terminate();
}

const char* BufferText(const HByteBuffer& buffer)
{
    return buffer.data ? reinterpret_cast<const char*>(buffer.data) : "";
}

// The value of a parameter piece: the pattern is name= (index -1) or
// name*index= with "*" before "=" when extended. Exact bytes, so "name="
// also matches inside "filename=". Appends the value and answers whether
// the piece exists.
bool GetParamPiece(const char* raw, const char* name, int index, bool extended, std::string& out)
{
    std::string pattern = name;
    if (index >= 0) {
        pattern += '*';
        pattern += std::to_string(index);
    }
    if (extended)
        pattern += '*';
    pattern += '=';
    const char* found = std::strstr(raw, pattern.c_str());
    if (!found)
        return false;
    const char* p = found + pattern.size();
    while (*p == '\r' || *p == '\n')
        p++;
    while (IsBlank(*p))
        p++;
    if (*p == '"') {
        p++;
        const char* close = std::strchr(p, '"');
        out.append(p, close ? static_cast<size_t>(close - p) : std::strlen(p));
        return true;
    }
    size_t n = std::strlen(p);
    const char* semicolon = std::strchr(p, ';');
    if (semicolon && semicolon[1] != '\0')
        n = static_cast<size_t>(semicolon - p);
    out.append(p, n);
    return true;
}

// One RFC 2231 extended piece: with first, charset'language' comes before
// the value; the value is percent-decoded and appended to collected.
bool DecodeExtendedPiece(std::string& collected, bool first, std::string& charset, const std::string& piece)
{
    size_t start = 0;
    if (first) {
        size_t quote1 = piece.find('\'');
        if (quote1 == std::string::npos)
            return false;
        size_t quote2 = piece.find('\'', quote1 + 1);
        if (quote2 == std::string::npos)
            return false;
        charset.assign(piece, 0, quote1);
        start = quote2 + 1;
    }
    HByteBuffer decoded;
    if (!PercentDecode(decoded, piece.c_str() + start, static_cast<int>(piece.size() - start)))
        return false;
    collected.append(BufferText(decoded), decoded.length);
    return true;
}

bool IsTransparentCharset(const char* charset)
{
    return !charset || charset[0] == '\0' || CompareNoCase(charset, "UTF-8") == 0 ||
           CompareNoCase(charset, "US-ASCII") == 0 || CompareNoCase(charset, "ASCII") == 0;
}

// Reads a boundary value right after "boundary": spaces, "=", spaces, then a
// quoted value (to the next quote, CR or end) or a plain one (to CR, space,
// ";" or end). False when no "=" follows.
bool ReadBoundaryValue(const char* p, const char* end, std::string& value)
{
    while (p < end && *p == ' ')
        p++;
    if (p >= end || *p != '=')
        return false;
    p++;
    while (p < end && *p == ' ')
        p++;
    const char* start;
    if (p < end && *p == '"') {
        start = ++p;
        while (p < end && *p != '"' && *p != '\r' && *p != '\0')
            p++;
    } else {
        start = p;
        while (p < end && *p != '\r' && *p != ' ' && *p != ';' && *p != '\0')
            p++;
    }
    value.assign(start, static_cast<size_t>(p - start));
    return true;
}

}  // namespace

// ---- Construction and text ------------------------------------------------------

CMimeEntity::CMimeEntity() = default;

CMimeEntity::~CMimeEntity()
{
    FreeText();
}

void CMimeEntity::FreeText()
{
    std::free(m_buffer);
    m_buffer = nullptr;
    m_text = nullptr;
    m_length = 0;
    m_headerLength = 0;
    std::free(m_spare);
    m_spare = nullptr;
    m_spareLength = 0;
}

void CMimeEntity::SetText(char* buffer, char* text, uint32_t length, int32_t charsetKind)
{
    m_buffer = buffer;
    m_text = text;
    m_text[length] = '\0';
    m_length = static_cast<int32_t>(length);
    m_headerLength = FindHeaderLength(text, length);
    m_charsetKind = charsetKind;
}

bool CMimeEntity::Parse(const char* text, uint32_t length, int32_t charsetKind)
{
    if (!text) {
        m_error = kErrorNoText;
        return false;
    }
    FreeText();
    if (length == 0)
        length = static_cast<uint32_t>(std::strlen(text));
    if (length > static_cast<uint32_t>(INT32_MAX) - 1) {
        m_error = kErrorNoMemory;
        return false;
    }
    char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (!buffer) {
        m_error = kErrorNoMemory;
        return false;
    }
    std::memcpy(buffer, text, length);
    SetText(buffer, buffer, length, charsetKind);
    return true;
}

bool CMimeEntity::ParseInPlace(char* buffer, uint32_t offset, uint32_t length, int32_t charsetKind)
{
    if (!buffer) {
        m_error = kErrorNoText;
        return false;
    }
    FreeText();
    char* text = buffer + offset;
    if (length == 0)
        length = static_cast<uint32_t>(std::strlen(text));
    if (length > static_cast<uint32_t>(INT32_MAX) - 1) {
        std::free(buffer);
        m_error = kErrorNoMemory;
        return false;
    }
    SetText(buffer, text, length, charsetKind);
    return true;
}

bool CMimeEntity::AppendRaw(HByteBuffer& out) const
{
    if (!m_text)
        return false;
    return AppendBytes(out, m_text, static_cast<size_t>(m_length));
}

const char* CMimeEntity::GetBody() const
{
    return m_text ? m_text + m_headerLength : nullptr;
}

bool CMimeEntity::SetSpare(const void* bytes, uint32_t length)
{
    if (!bytes)
        return false;
    const uint32_t n = length < kMaxSpareLength ? length : kMaxSpareLength;
    unsigned char* spare = static_cast<unsigned char*>(std::calloc(kMaxSpareLength, 1));
    if (!spare) {
        m_error = kErrorNoMemory;
        return false;
    }
    std::memcpy(spare, bytes, n);
    std::free(m_spare);
    m_spare = spare;
    m_spareLength = n;
    return true;
}

// ---- Headers --------------------------------------------------------------------

bool CMimeEntity::GetHeaderRaw(const char* name, HByteBuffer& out, int* position)
{
    if (!m_text) {
        m_error = kErrorNoText;
        return false;
    }
    if (!name || name[0] == '\0')
        return false;
    std::string search = name;
    if (search.back() != ':')
        search += ':';

    const size_t length = static_cast<size_t>(m_length);
    size_t start = 0;
    if (position) {
        if (*position < 0 || static_cast<size_t>(*position) > length)
            return false;
        start = static_cast<size_t>(*position);
    }
    // A header counts only inside the header block and at a line start.
    const size_t limit = m_headerLength < length ? m_headerLength : length;
    // From one line start to the next: only there can a header begin.
    int64_t found = -1;
    for (size_t i = start; i < limit && i + search.size() <= length;) {
        if ((i == 0 || m_text[i - 1] == '\n') && EqualNoCaseN(m_text + i, search.c_str(), search.size())) {
            found = static_cast<int64_t>(i);
            break;
        }
        const void* lineEnd = std::memchr(m_text + i, '\n', limit - i);
        if (lineEnd == nullptr)
            break;
        i = static_cast<size_t>(static_cast<const char*>(lineEnd) - m_text) + 1;
    }
    if (found < 0)
        return false;

    size_t value = static_cast<size_t>(found) + search.size();
    while (value < length && m_text[value] == ' ')
        value++;
    // The value ends at the first CR whose line is not continued (folded
    // lines start with a blank or tab two bytes after the CR).
    size_t end = value;
    while (end < length) {
        if (m_text[end] == '\r') {
            if (end + 2 >= length || !IsBlank(m_text[end + 2]))
                break;
        }
        end++;
    }
    if (position)
        *position = static_cast<int>(value);
    if (!AppendBytes(out, m_text + value, end - value) || !TerminateOut(out)) {
        m_error = kErrorNoMemory;
        return false;
    }
    return true;
}

bool CMimeEntity::GetHeader(const char* name, int addressFlag, HByteBuffer& out, int* position)
{
    HByteBuffer raw;
    if (!GetHeaderRaw(name, raw, position))
        return false;
    return DecodeHeaderValue(out, name, addressFlag, BufferText(raw), raw.length);
}

bool CMimeEntity::DecodeHeaderValue(HByteBuffer& out, const char* headerName, int addressFlag, const char* bytes,
                                    uint32_t length)
{
    std::string name = headerName ? headerName : "";
    if (!name.empty() && name.back() == ':')
        name.pop_back();
    const int structured =
        (CompareNoCase(name.c_str(), "Content-Type") == 0 || CompareNoCase(name.c_str(), "Content-Disposition") == 0)
            ? 1
            : 0;
    return DecodeHeaderText(out, structured, addressFlag, bytes, length);
}

bool CMimeEntity::DecodeHeaderText(HByteBuffer& out, int structured, int addressFlag, const char* bytes,
                                   uint32_t length)
{
    if (!bytes)
        bytes = "";
    // The value ends at its length or at a NUL, whichever comes first.
    const size_t n = strnlen(bytes, length);
    std::string result;
    int fold = 0;          // 1 after CR or LF, 2 after the blanks of a fold
    int pending = -1;      // blanks seen since the last encoded word, -1 none
    bool inQuotes = false;
    bool openWord = false;
    size_t wordStart = 0;

    auto appendConverted = [&](const char* charset, const char* data, size_t count) {
        HByteBuffer converted;
        if (!AppendConverted(converted, charset, data, static_cast<uint32_t>(count)))
            return false;
        result.append(BufferText(converted), converted.length);
        return true;
    };

    size_t i = 0;
    while (i < n) {
        const char c = bytes[i];
        if (c == '=' && i + 1 < n && bytes[i + 1] == '?') {
            openWord = true;
            wordStart = result.size();
            // The three "?" of =?charset?X?text?= .
            size_t marks[3];
            size_t p = i + 2;
            bool complete = true;
            for (int k = 0; k < 3; k++) {
                while (p < n && bytes[p] != '?' && bytes[p] != '\r' && bytes[p] != '\n')
                    p++;
                if (p >= n || bytes[p] != '?') {
                    complete = false;
                    break;
                }
                marks[k] = p++;
            }
            if (!complete) {
                // Not an encoded word: the bytes scanned so far are text.
                result.append("=?");
                result.append(bytes + i + 2, p - (i + 2));
                i = p;
                continue;
            }
            std::string charset(bytes + i + 2, marks[0] - (i + 2));
            const size_t star = charset.find('*');
            if (star != std::string::npos)
                charset.resize(star);  // RFC 2231 language suffix
            const char letter = bytes[marks[0] + 1];
            size_t textStart = marks[0] + 3;
            size_t textEnd = textStart;
            if (textStart <= marks[2]) {
                while (textEnd < marks[2] && bytes[textEnd] != '?')
                    textEnd++;
            } else {
                textStart = textEnd = marks[2];
            }
            HByteBuffer decoded;
            bool ok;
            if (letter == 'B' || letter == 'b') {
                ok = Base64Decode(decoded, bytes + textStart, static_cast<int>(textEnd - textStart));
            } else {
                std::string q(bytes + textStart, textEnd - textStart);
                for (char& ch : q)
                    if (ch == '_')
                        ch = ' ';
                ok = QuotedPrintableDecode(decoded, q.c_str(), static_cast<int>(q.size()));
            }
            if (!ok || !appendConverted(charset.c_str(), BufferText(decoded), decoded.length))
                return false;
            i = marks[2] + 2 < n ? marks[2] + 2 : n;
            openWord = false;
            pending = 0;
            continue;
        }
        if (c == '\r' || c == '\n') {
            fold = 1;
            i++;
            continue;
        }
        if (fold == 1 && IsBlank(c)) {
            fold = 2;
            while (i < n && IsBlank(bytes[i]))
                i++;
            continue;
        }
        if (!IsBlank(c) || pending == -1) {
            if (pending > 0)
                result.append(static_cast<size_t>(pending), ' ');
            pending = -1;
            if (fold == 2) {
                result += ' ';
                fold = 0;
            }
            if (c == '"') {
                if (!inQuotes)
                    inQuotes = true;
                else if (i == 0 || bytes[i - 1] != '\\')
                    inQuotes = false;
                result += c;
                i++;
                continue;
            }
            if (c == 0x1B) {
                if (addressFlag && inQuotes) {
                    // Raw ISO-2022-JP inside a quoted display name: convert up
                    // to the closing quote and keep the quoting intact.
                    size_t j = i;
                    while (j < n && bytes[j] != '"')
                        j += (bytes[j] == '\\' && j + 1 < n) ? 2 : 1;
                    if (j > n)
                        j = n;
                    HByteBuffer converted;
                    if (!AppendConverted(converted, "iso-2022-jp", bytes + i, static_cast<uint32_t>(j - i)))
                        return false;
                    const char* text = BufferText(converted);
                    for (uint32_t k = 0; k < converted.length; k++) {
                        if (text[k] == '"' || text[k] == '(' || text[k] == ')')
                            result += '\\';
                        result += text[k];
                    }
                    i = j;
                } else {
                    size_t j = i;
                    while (j < n && !(bytes[j] == '=' && j + 1 < n && bytes[j + 1] == '?'))
                        j++;
                    if (!appendConverted("iso-2022-jp", bytes + i, j - i))
                        return false;
                    i = j;
                }
                continue;
            }
            result += c;
            i++;
            continue;
        }
        pending++;  // a blank after an encoded word
        i++;
    }
    if (pending > 0)
        result.append(static_cast<size_t>(pending), ' ');
    // A structured value must not keep the remains of a broken encoded word.
    if (structured && openWord && result.size() > wordStart)
        result.resize(wordStart);
    if (!AppendString(out, result) || !TerminateOut(out)) {
        m_error = kErrorNoMemory;
        return false;
    }
    return true;
}

// ---- Parameters -----------------------------------------------------------------

bool CMimeEntity::GetParamValue(const char* rawValue, const char* paramName, HByteBuffer& out)
{
    if (!rawValue || !paramName)
        return false;
    std::string value;
    if (!GetParamPiece(rawValue, paramName, -1, false, value)) {
        if (!GetParamPiece(rawValue, paramName, 0, false, value))
            return false;
        for (int i = 1; i < kMaxParamPieces; i++)
            if (!GetParamPiece(rawValue, paramName, i, false, value))
                break;
    }
    return AppendString(out, value) && TerminateOut(out);
}

bool CMimeEntity::GetHeaderParamRaw(const char* headerName, const char* paramName, HByteBuffer& out, int* position)
{
    HByteBuffer raw;
    if (!GetHeaderRaw(headerName, raw, position))
        return false;
    return GetParamValue(BufferText(raw), paramName, out);
}

bool CMimeEntity::GetExtendedParam(const char* rawValue, const char* headerName, const char* paramName,
                                   HByteBuffer& out)
{
    std::string charset;
    std::string piece;
    std::string collected;
    if (GetParamPiece(rawValue, paramName, -1, true, piece)) {
        if (!DecodeExtendedPiece(collected, true, charset, piece))
            return false;
        return AppendConverted(out, charset.c_str(), collected.data(), static_cast<uint32_t>(collected.size())) &&
               TerminateOut(out);
    }
    int i = 0;
    bool any = false;
    while (i < kMaxParamPieces) {
        // A run of extended pieces is decoded and converted together, so a
        // multi-byte character split between two pieces comes out whole.
        for (; i < kMaxParamPieces; i++) {
            piece.clear();
            if (!GetParamPiece(rawValue, paramName, i, true, piece))
                break;
            if (!DecodeExtendedPiece(collected, i == 0, charset, piece))
                return false;
            any = true;
        }
        if (!any)
            return false;
        if (!AppendConverted(out, charset.c_str(), collected.data(), static_cast<uint32_t>(collected.size())))
            return false;
        collected.clear();
        piece.clear();
        if (!GetParamPiece(rawValue, paramName, i, false, piece))
            break;
        if (!DecodeHeaderValue(out, headerName, 0, piece.data(), static_cast<uint32_t>(piece.size())))
            return false;
        // DecodeHeaderValue terminated the buffer; the terminator is not data.
        i++;
    }
    return TerminateOut(out);
}

bool CMimeEntity::GetHeaderParameter(const char* headerName, const char* paramName, HByteBuffer& out, int* position)
{
    if (!headerName || !paramName || paramName[0] == '\0')
        return false;
    HByteBuffer raw;
    if (!GetHeaderRaw(headerName, raw, position))
        return false;
    std::string name = paramName;
    if (name.back() == '=')
        name.pop_back();
    if (name.empty())
        return false;
    const char* rawText = BufferText(raw);
    // name*= or name*0*= marks an RFC 2231 extended value.
    if (std::strstr(rawText, (name + "*=").c_str()) || std::strstr(rawText, (name + "*0*=").c_str()))
        return GetExtendedParam(rawText, headerName, name.c_str(), out);
    HByteBuffer value;
    if (!GetParamValue(rawText, name.c_str(), value))
        return false;
    return DecodeHeaderValue(out, headerName, 0, BufferText(value), value.length);
}

// ---- Body -----------------------------------------------------------------------

namespace {

// One converter per charset, opened on first use and kept for the process
// (every conversion resets it first): opening a converter costs more than
// converting a typical mail body. A charset that does not open is not kept,
// so the next use tries again. A handful of charsets covers real mail; past
// kMaxBodyConverters the kept ones are closed and the keeping starts over.
constexpr size_t kMaxBodyConverters = 16;

struct BodyConverters {
    std::vector<std::pair<std::string, UConverter*>> open;
    void CloseAll()
    {
        for (auto& entry : open)
            ucnv_close(entry.second);
        open.clear();
    }
};

UConverter* GetBodyConverter(const char* name)
{
    // Never destroyed: like the shared Shift_JIS converter, the converters
    // outlive every use, the ICU clean-up at exit included.
    static BodyConverters& converters = *new BodyConverters;
    const std::string key = name ? name : "";
    for (auto& entry : converters.open) {
        if (entry.first == key)
            return entry.second;
    }
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name, &status);
    if (U_FAILURE(status) || !converter) {
        if (converter)
            ucnv_close(converter);
        return nullptr;
    }
    if (converters.open.size() >= kMaxBodyConverters)
        converters.CloseAll();
    converters.open.emplace_back(key, converter);
    return converter;
}

}  // namespace

bool CMimeEntity::AppendConverted(HByteBuffer& out, const char* charset, const char* bytes, uint32_t length)
{
    if (!bytes)
        bytes = "";
    if (IsTransparentCharset(charset))
        return AppendBytes(out, bytes, length);
    InitIcu();
    UConverter* converter = GetBodyConverter(ConvertCharsetName(charset));
    if (!converter) {
        m_conversionFailed = 1;
        return AppendBytes(out, bytes, length);
    }
    bool ok = true;
    try {
        HString text;
        if (length > 0) {
            if (!text.Decode(converter, bytes, static_cast<int>(length)))
                m_conversionFailed = 1;
            ok = AppendBytes(out, text.GetText(), static_cast<size_t>(text.GetLength()));
        }
    } catch (const HException&) {
        ok = false;
    }
    if (!ok)
        m_error = kErrorNoMemory;
    return ok;
}

bool CMimeEntity::DecodeBody(HByteBuffer& out, int convert, const char* charset)
{
    if (!m_text) {
        m_error = kErrorNoText;
        return false;
    }
    m_error = kErrorNone;

    std::string bodyCharset;
    if (charset) {
        bodyCharset = charset;
    } else {
        HByteBuffer type;
        if (GetHeader("Content-Type:", 0, type, nullptr)) {
            const char* value = BufferText(type);
            const char* found = SearchNoCase(value, "charset=");
            if (found) {
                const char* p = found + 8;
                if (*p == '"') {
                    p++;
                    const char* close = std::strchr(p, '"');
                    bodyCharset.assign(p, close ? static_cast<size_t>(close - p) : std::strlen(p));
                } else {
                    size_t n = std::strspn(
                        p, "-_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
                    bodyCharset.assign(p, n);
                }
            }
        }
    }

    enum { kNone, kBase64, kQuotedPrintable } encoding = kNone;
    HByteBuffer transfer;
    if (GetHeader("Content-Transfer-Encoding:", 0, transfer, nullptr)) {
        const char* value = BufferText(transfer);
        if (SearchNoCase(value, "7bit") || SearchNoCase(value, "8bit"))
            encoding = kNone;
        else if (SearchNoCase(value, "base64"))
            encoding = kBase64;
        else if (SearchNoCase(value, "quoted-printable"))
            encoding = kQuotedPrintable;
    }

    const char* body = GetBody();
    if (!body)
        return false;
    uint32_t bodyLength = static_cast<uint32_t>(m_length) - m_headerLength;
    // The line break that ends the last line belongs to the delimiter or the
    // file, not to the content.
    if (encoding != kBase64 && bodyLength > 0 && body[bodyLength - 1] == '\n') {
        bodyLength--;
        if (bodyLength > 0 && body[bodyLength - 1] == '\r')
            bodyLength--;
    }
    if (bodyLength == 0)
        return true;

    HByteBuffer decoded;
    bool ok;
    switch (encoding) {
    case kQuotedPrintable:
        ok = QuotedPrintableDecode(decoded, body, static_cast<int>(bodyLength));
        break;
    case kBase64:
        ok = Base64Decode(decoded, body, static_cast<int>(bodyLength));  // sizes the buffer once
        break;
    default:
        ok = AppendBytes(decoded, body, bodyLength);
        break;
    }
    if (!ok) {
        m_error = kErrorNoMemory;
        return false;
    }

    if (!convert) {
        if (out.data == nullptr && decoded.data != nullptr) {
            // An empty output takes the decoded block as it is instead of a copy.
            std::swap(out.data, decoded.data);
            std::swap(out.length, decoded.length);
            std::swap(out.capacity, decoded.capacity);
            out.error = HByteBuffer::kErrorNone;
            return true;
        }
        if (!AppendBytes(out, BufferText(decoded), decoded.length)) {
            m_error = kErrorNoMemory;
            return false;
        }
        return true;
    }
    if (bodyCharset.empty()) {
        HString detected;
        DetectCharset(detected, BufferText(decoded), static_cast<int>(decoded.length));
        m_detectedCharset = detected;
        bodyCharset = detected.GetText();
    }
    return AppendConverted(out, bodyCharset.c_str(), BufferText(decoded), decoded.length);
}

// ---- Multipart ------------------------------------------------------------------

int64_t CMimeEntity::FindDelimiter(uint32_t start, bool closing) const
{
    std::string pattern = "\r\n" + m_boundary;
    if (closing)
        pattern += "--";
    const size_t length = static_cast<size_t>(m_length);
    size_t from = start;
    while (from < length) {
        const int64_t match = FindDelimiterLine(m_text, from, length, pattern.c_str());
        if (match < 0)
            return -1;
        size_t p = static_cast<size_t>(match) + pattern.size();
        while (p < length && IsBlank(m_text[p]))
            p++;
        if (p >= length || m_text[p] == '\0' || (m_text[p] == '\r' && p + 1 < length && m_text[p + 1] == '\n'))
            return match;
        from = static_cast<size_t>(match) + 1;
    }
    return -1;
}

uint32_t CMimeEntity::SkipNestedMultipart(uint32_t position, int depth, uint32_t& budget) const
{
    // Steps over a nested multipart whose own delimiter lines might look like
    // ours; gives up (position unchanged) when it cannot find its end.
    const size_t length = static_cast<size_t>(m_length);
    if (depth >= kMaxNestedSkipDepth)
        return position;
    const int64_t found = FindNoCaseIn(m_text, position, length, "boundary=");
    if (found < 0)
        return position;
    std::string inner;
    if (!ReadBoundaryValue(m_text + found + 8, m_text + length, inner) || inner.empty())
        return position;
    const std::string closing = "--" + inner + "--";

    // The lines after the one that holds the parameter.
    const char* eol = static_cast<const char*>(std::memchr(m_text + found, '\n', length - found));
    if (!eol)
        return position;
    size_t line = static_cast<size_t>(eol - m_text) + 1;
    while (line < length && budget > 0) {
        budget--;
        const size_t rest = length - line;
        if (rest >= closing.size() && std::memcmp(m_text + line, closing.data(), closing.size()) == 0)
            return static_cast<uint32_t>(line);
        if (rest >= 24 && EqualNoCaseN(m_text + line, "Content-Type: multipart/", 24)) {
            line = SkipNestedMultipart(static_cast<uint32_t>(line), depth + 1, budget);
        }
        const char* next = static_cast<const char*>(std::memchr(m_text + line, '\n', length - line));
        if (!next)
            break;
        line = static_cast<size_t>(next - m_text) + 1;
    }
    return position;
}

bool CMimeEntity::FindBoundary(uint32_t start, uint32_t& position, SplitState& state) const
{
    const size_t length = static_cast<size_t>(m_length);
    if (length - start >= 24 && EqualNoCaseN(m_text + start, "Content-Type: multipart/", 24))
        start = SkipNestedMultipart(start, 0, state.skipBudget);
    // The nearer of the next delimiter and the closing delimiter: a later
    // delimiter line (say, in a quoted epilogue) must not swallow the closing.
    // The closing one is searched again only when the search has passed it,
    // so that splitting stays linear in the length of the text.
    int64_t match = FindDelimiter(start, false);
    if (state.closing != kClosingNone && state.closing < static_cast<int64_t>(start))
        state.closing = FindDelimiter(start, true);
    if (state.closing >= 0 && (match < 0 || state.closing < match))
        match = state.closing;
    if (match < 0) {
        position = static_cast<uint32_t>(length);
        return false;
    }
    position = static_cast<uint32_t>(match) + 2;
    return true;
}

bool CMimeEntity::StartsDelimiterLine(uint32_t at) const
{
    const size_t length = static_cast<size_t>(m_length);
    const size_t n = m_boundary.size();
    if (at + n > length || !EqualNoCaseN(m_text + at, m_boundary.c_str(), n))
        return false;
    size_t p = at + n;
    if (p + 1 < length && m_text[p] == '-' && m_text[p + 1] == '-')
        p += 2;
    while (p < length && IsBlank(m_text[p]))
        p++;
    return p >= length || m_text[p] == '\0' || (m_text[p] == '\r' && p + 1 < length && m_text[p + 1] == '\n');
}

uint32_t CMimeEntity::GetPartCount()
{
    if (!m_text) {
        m_error = kErrorNoText;
        return 0;
    }
    if (!m_parts.empty())
        return static_cast<uint32_t>(m_parts.size());

    // The boundary is read from the raw value: decoding it as header text
    // would take a boundary holding "=?" for the start of an encoded word.
    HByteBuffer type;
    if (!GetHeaderRaw("Content-Type:", type, nullptr))
        return 0;
    const char* typeText = BufferText(type);
    if (!SearchNoCase(typeText, "multipart/"))
        return 0;
    const bool digest = SearchNoCase(typeText, "multipart/digest") != nullptr;
    const char* boundaryParam = SearchNoCase(typeText, "boundary");
    if (!boundaryParam)
        return 0;
    std::string boundary;
    if (boundaryParam[8] == '*') {
        // boundary*=charset'language'value, or its numbered pieces.
        HByteBuffer value;
        if (!GetHeaderParameter("Content-Type", "boundary", value, nullptr))
            return 0;
        boundary.assign(BufferText(value), value.length);
    } else if (!ReadBoundaryValue(boundaryParam + 8, typeText + type.length, boundary)) {
        return 0;
    }
    if (boundary.empty())
        return 0;
    m_boundary = "--" + boundary;
    if (!GetBody())
        return 0;

    const uint32_t length = static_cast<uint32_t>(m_length);
    // Two bytes back, so that a delimiter right after the header's blank line
    // is found with the CR LF in front of it.
    uint32_t position = m_headerLength >= 2 ? m_headerLength - 2 : 0;
    bool open = false;
    uint32_t partStart = 0;
    bool partAtLineStart = false;
    SplitState state;
    while (position < length) {
        uint32_t delimiter = 0;
        // A delimiter line right after the last one: the part between them
        // is empty, and nothing of the delimiter is read as its text.
        bool found = open && partAtLineStart && StartsDelimiterLine(partStart);
        if (found)
            delimiter = partStart;
        else
            found = FindBoundary(position, delimiter, state);
        if (open && delimiter == partStart && found) {
            // an empty part: nothing to read
        } else if (open) {
            // A missing closing delimiter (a cut-off mail) still leaves the
            // last part readable up to the end of the text.
            if (delimiter <= partStart)
                break;
            uint32_t partEnd = found ? delimiter : length;
            auto part = std::unique_ptr<CMimeEntity>(new (std::nothrow) CMimeEntity);
            if (part && part->Parse(m_text + partStart, partEnd - partStart, m_charsetKind)) {
                part->m_digestMember = digest;
                try {
                    m_parts.push_back(std::move(part));
                } catch (const std::bad_alloc&) {
                    // a part that cannot be kept is skipped
                }
            }
        }
        if (!found)
            break;
        uint32_t p = delimiter + static_cast<uint32_t>(m_boundary.size());
        while (p < length && IsBlank(m_text[p]))
            p++;
        partAtLineStart = p + 1 < length && m_text[p] == '\r' && m_text[p + 1] == '\n';
        if (partAtLineStart) {
            partStart = p + 2;
        } else if (p + 1 < length && m_text[p] == '-' && m_text[p + 1] == '-') {
            uint32_t q = p + 2;
            while (q < length && IsBlank(m_text[q]))
                q++;
            if (q >= length || m_text[q] == '\0' || (m_text[q] == '\r' && q + 1 < length && m_text[q + 1] == '\n'))
                break;  // the closing delimiter
            partStart = p;
        } else {
            partStart = p;
        }
        open = true;
        position = partStart;
    }
    return static_cast<uint32_t>(m_parts.size());
}

bool CMimeEntity::GetPart(uint32_t index, CMimeEntity*& part)
{
    m_error = kErrorNone;
    if (index >= m_parts.size())
        return false;
    part = m_parts[index].get();
    return true;
}

const char* ConvertCharsetName(const char* name)
{
    if (!name)
        return nullptr;
    return GetConverterName(name);
}
