#include "core/TextUtils.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <unicode/uchar.h>

#include "core/HException.h"
#include "core/HItems.h"
#include "core/HServer.h"
#include "core/HString.h"

namespace {

inline unsigned char FoldLower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

inline unsigned char FoldUpper(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

inline bool IsAsciiLetter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

inline bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// U+3000 (ideographic space) is E3 80 80; the checks stop at a NUL.
inline bool IsIdeographicSpace(const char* p)
{
    return static_cast<unsigned char>(p[0]) == 0xE3 && static_cast<unsigned char>(p[1]) == 0x80 &&
           static_cast<unsigned char>(p[2]) == 0x80;
}

// The byte length of the blank (space or U+3000) at p, 0 when p holds none.
inline int BlankLength(const char* p)
{
    if (*p == ' ')
        return 1;
    return IsIdeographicSpace(p) ? 3 : 0;
}

// Decodes the character at p without validation and moves p past it. A
// character cut short by end takes only the bytes before end.
uint32_t DecodeNext(const unsigned char*& p, const unsigned char* end)
{
    unsigned lead = *p++;
    int extra = 0;
    uint32_t cp = lead;
    if (lead >= 0xF0) {
        extra = 3;
        cp = lead & 0x07;
    } else if (lead >= 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
    } else if (lead >= 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
    }
    for (; extra > 0 && p < end; extra--, p++)
        cp = (cp << 6) | (*p & 0x3F);
    return cp;
}

const unsigned char* TextEnd(const char* text, int length)
{
    const unsigned char* start = reinterpret_cast<const unsigned char*>(text);
    return start + (length < 0 ? std::strlen(text) : static_cast<size_t>(length));
}

void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            return;
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp <= 0x10FFFF) {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Full-width katakana U+30A1-U+30F6 as half-width katakana: the base sound,
// then 1 = the voiced mark U+FF9E, 2 = the semi-voiced mark U+FF9F. Small
// kana, ヰ and ヱ fold onto the large kana they sound like.
struct HalfWidthKana {
    uint16_t base;
    uint8_t mark;
};

const HalfWidthKana kHalfWidthKana[0x30F6 - 0x30A1 + 1] = {
    {0xFF71, 0}, {0xFF71, 0}, {0xFF72, 0}, {0xFF72, 0}, {0xFF73, 0}, {0xFF73, 0},  // ァアィイゥウ
    {0xFF74, 0}, {0xFF74, 0}, {0xFF75, 0}, {0xFF75, 0},                            // ェエォオ
    {0xFF76, 0}, {0xFF76, 1}, {0xFF77, 0}, {0xFF77, 1}, {0xFF78, 0}, {0xFF78, 1},  // カガキギクグ
    {0xFF79, 0}, {0xFF79, 1}, {0xFF7A, 0}, {0xFF7A, 1},                            // ケゲコゴ
    {0xFF7B, 0}, {0xFF7B, 1}, {0xFF7C, 0}, {0xFF7C, 1}, {0xFF7D, 0}, {0xFF7D, 1},  // サザシジスズ
    {0xFF7E, 0}, {0xFF7E, 1}, {0xFF7F, 0}, {0xFF7F, 1},                            // セゼソゾ
    {0xFF80, 0}, {0xFF80, 1}, {0xFF81, 0}, {0xFF81, 1}, {0xFF82, 0}, {0xFF82, 0},  // タダチヂッツ
    {0xFF82, 1}, {0xFF83, 0}, {0xFF83, 1}, {0xFF84, 0}, {0xFF84, 1},               // ヅテデトド
    {0xFF85, 0}, {0xFF86, 0}, {0xFF87, 0}, {0xFF88, 0}, {0xFF89, 0},               // ナニヌネノ
    {0xFF8A, 0}, {0xFF8A, 1}, {0xFF8A, 2}, {0xFF8B, 0}, {0xFF8B, 1}, {0xFF8B, 2},  // ハバパヒビピ
    {0xFF8C, 0}, {0xFF8C, 1}, {0xFF8C, 2}, {0xFF8D, 0}, {0xFF8D, 1}, {0xFF8D, 2},  // フブプヘベペ
    {0xFF8E, 0}, {0xFF8E, 1}, {0xFF8E, 2},                                         // ホボポ
    {0xFF8F, 0}, {0xFF90, 0}, {0xFF91, 0}, {0xFF92, 0}, {0xFF93, 0},               // マミムメモ
    {0xFF94, 0}, {0xFF94, 0}, {0xFF95, 0}, {0xFF95, 0}, {0xFF96, 0}, {0xFF96, 0},  // ャヤュユョヨ
    {0xFF97, 0}, {0xFF98, 0}, {0xFF99, 0}, {0xFF9A, 0}, {0xFF9B, 0},               // ラリルレロ
    {0xFF9C, 0}, {0xFF9C, 0}, {0xFF72, 0}, {0xFF74, 0}, {0xFF66, 0}, {0xFF9D, 0},  // ヮワヰヱヲン
    {0xFF73, 1}, {0xFF76, 0}, {0xFF79, 0},                                         // ヴヵヶ
};
static_assert(sizeof(kHalfWidthKana) / sizeof(kHalfWidthKana[0]) == 86);

// Steps shared by both normalisations: hiragana to katakana, full-width
// lower case to upper case, letters and digits to upper-case ASCII, katakana
// and voicing marks to half-width. True when the character was handled.
bool MapCommon(uint32_t& cp, std::string& out)
{
    if (cp >= 0x3041 && cp <= 0x3096)
        cp += 0x60;
    if (cp >= 0xFF41 && cp <= 0xFF5A)
        cp -= 0x20;
    if (cp >= 'a' && cp <= 'z') {
        out += static_cast<char>(cp - ('a' - 'A'));
        return true;
    }
    if ((cp >= 0xFF21 && cp <= 0xFF3A) || (cp >= 0xFF10 && cp <= 0xFF19)) {
        out += static_cast<char>(cp - 0xFEE0);
        return true;
    }
    if (cp == 0x3099 || cp == 0x309B) {
        AppendUtf8(out, 0xFF9E);
        return true;
    }
    if (cp == 0x309A || cp == 0x309C) {
        AppendUtf8(out, 0xFF9F);
        return true;
    }
    if (cp >= 0x30A1 && cp <= 0x30F6) {
        const HalfWidthKana& kana = kHalfWidthKana[cp - 0x30A1];
        AppendUtf8(out, kana.base);
        if (kana.mark == 1)
            AppendUtf8(out, 0xFF9E);
        else if (kana.mark == 2)
            AppendUtf8(out, 0xFF9F);
        return true;
    }
    // Small half-width kana become large ones.
    if (cp >= 0xFF67 && cp <= 0xFF6B) {
        AppendUtf8(out, cp + 10);
        return true;
    }
    if (cp >= 0xFF6C && cp <= 0xFF6E) {
        AppendUtf8(out, cp + 40);
        return true;
    }
    if (cp == 0xFF6F) {
        AppendUtf8(out, 0xFF82);
        return true;
    }
    return false;
}

bool MapIndexKey(uint32_t cp, std::string& out)
{
    switch (cp) {
    case ' ':
    case 0x3000:
        return true;
    case 0x30FB:
        AppendUtf8(out, 0xFF65);
        return true;
    case 0x30FC:
        AppendUtf8(out, 0xFF70);
        return true;
    default:
        return false;
    }
}

bool MapSearchForm(uint32_t cp, std::string& out)
{
    if ((cp >= 0xFF01 && cp <= 0xFF0C) || cp == 0xFF0E || cp == 0xFF0F || (cp >= 0xFF1A && cp <= 0xFF20) ||
        cp == 0xFF3B || (cp >= 0xFF3D && cp <= 0xFF40) || (cp >= 0xFF5B && cp <= 0xFF5E)) {
        out += static_cast<char>(cp - 0xFEE0);
        return true;
    }
    switch (cp) {
    case 0xFFE5:
        out += '\\';
        return true;
    case 0x201C:
    case 0x201D:
        out += '"';
        return true;
    case 0x2018:
    case 0x2019:
        out += '\'';
        return true;
    case 0x3002:
        AppendUtf8(out, 0xFF61);
        return true;
    case 0x300C:
        AppendUtf8(out, 0xFF62);
        return true;
    case 0x300D:
        AppendUtf8(out, 0xFF63);
        return true;
    case 0x3001:
        AppendUtf8(out, 0xFF64);
        return true;
    // Marks that a search condition ignores.
    case 0x30FC:
    case 0xFF0D:
    case 0x3000:
    case 0x30FB:
    case 0xFF70:
    case ' ':
    case 0x00B0:
    case '-':
    case 0xFF65:
    case '\n':
    case '\r':
    case '\t':
        return true;
    default:
        return false;
    }
}

void Normalize(HString& out, const char* text, bool searchForm)
{
    std::string key;
    if (text != nullptr) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
        const unsigned char* end = TextEnd(text, -1);
        key.reserve(static_cast<size_t>(end - p));
        while (p < end) {
            const unsigned char* start = p;
            uint32_t cp = DecodeNext(p, end);
            if (MapCommon(cp, key))
                continue;
            if (searchForm ? MapSearchForm(cp, key) : MapIndexKey(cp, key))
                continue;
            // Every other character is kept as it stands.
            key.append(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
        }
    }
    // Built apart from out, so text may point into out itself.
    out.Assign(key.c_str(), static_cast<int>(key.size()));
}

bool IsReadingChar(uint32_t cp, bool first)
{
    if ((cp >= 0x3041 && cp <= 0x3093) || (cp >= 0x30A1 && cp <= 0x30F6) || (cp >= 0xFF21 && cp <= 0xFF3A) ||
        (cp >= 0xFF41 && cp <= 0xFF5A) || (cp < 0x80 && IsAsciiLetter(static_cast<unsigned char>(cp))))
        return true;
    if (cp >= 0xFF66 && cp <= 0xFF9D)
        return !(first && cp == 0xFF70);
    if (first)
        return false;
    return cp == 0x30FC || (cp >= 0x3099 && cp <= 0x309C) || cp == 0x3000 || cp == 0x30FB || cp == 0xFF9E ||
           cp == 0xFF9F || cp == ' ' || cp == 0xFF65;
}

// The link names, taken from the server object on the first successful call.
const char* g_linkProgramName = nullptr;
int g_linkProgramNameLength = 0;
const StringList* g_linkScriptNames = nullptr;

}  // namespace

// ---- length, comparison and search ---------------------------------------

int StrLength(const char* text)
{
    return text == nullptr ? 0 : static_cast<int>(std::strlen(text));
}

bool SameName(const HString& a, const char* b)
{
    return b != nullptr && a.GetLength() == static_cast<int>(std::strlen(b)) && StrCompareNoCase(a.GetText(), b) == 0;
}

int StrCompareNoCase(const char* a, const char* b, int n)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a != nullptr ? a : "");
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b != nullptr ? b : "");
    if (n == 0)
        return 0;
    for (int i = 0; n < 0 || i < n; i++) {
        int d = FoldLower(p[i]) - FoldLower(q[i]);
        if (d != 0 || p[i] == 0)
            return d;
    }
    return 0;
}

int CompareNoCase(const char* a, const char* b)
{
    if (a == nullptr)
        return b == nullptr ? 0 : -FoldLower(static_cast<unsigned char>(*b));
    if (b == nullptr)
        return FoldLower(static_cast<unsigned char>(*a));
    if (a == b)
        return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
    for (;; p++, q++) {
        int d = FoldLower(*p) - FoldLower(*q);
        if (d != 0 || *p == 0)
            return d;
    }
}

int CompareNoCaseN(const void* a, const void* b, unsigned n)
{
    if (n == 0 || a == b)
        return 0;
    const unsigned char* p = static_cast<const unsigned char*>(a);
    const unsigned char* q = static_cast<const unsigned char*>(b);
    for (unsigned i = 0; i < n; i++) {
        int d = FoldLower(p[i]) - FoldLower(q[i]);
        if (d != 0)
            return d;
        if (p[i] == 0)
            break;
    }
    return 0;
}

int CompareCharNoCase(char a, char b)
{
    unsigned char x = static_cast<unsigned char>(a);
    unsigned char y = static_cast<unsigned char>(b);
    bool letterX = IsAsciiLetter(x);
    bool letterY = IsAsciiLetter(y);
    if (letterX && letterY) {
        int d = FoldUpper(x) - FoldUpper(y);
        return d < 0 ? -1 : (d > 0 ? 1 : 0);
    }
    if (letterX)
        return -1;
    if (letterY)
        return 1;
    return x == y ? 0 : (x < y ? -1 : 1);
}

namespace {

// The skip table of a folded pattern for FindNoCase's longer searches: a
// search runs the same pattern over thousands of texts (one per mail and
// place), so the table of the last pattern is kept.
struct FoldedSkips {
    static constexpr int kMaxPattern = 64;
    unsigned char pattern[kMaxPattern];
    int length = 0;
    unsigned char folded[kMaxPattern];
    unsigned char shift[256];

    void Prepare(const unsigned char* p, int n)
    {
        if (n == length && std::memcmp(pattern, p, size_t(n)) == 0)
            return;
        std::memcpy(pattern, p, size_t(n));
        length = n;
        for (int k = 0; k < n; k++)
            folded[k] = FoldUpper(p[k]);
        std::memset(shift, n, sizeof shift);
        // Indexed by the folded byte; the last byte of the pattern does not
        // count, as in Horspool's search.
        for (int k = 0; k + 1 < n; k++)
            shift[folded[k]] = static_cast<unsigned char>(n - 1 - k);
    }
};

thread_local FoldedSkips t_skips;

}  // namespace

int FindNoCase(const char* text, const char* pattern, int textLength, int patternLength)
{
    if (textLength < 0)
        textLength = StrLength(text);
    if (patternLength < 0)
        patternLength = StrLength(pattern);
    if (text == nullptr || pattern == nullptr || textLength == 0 || patternLength == 0)
        return -1;
    // Two characters are equal under CompareCharNoCase exactly when their
    // upper-case folds are.
    const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pattern);
    if (patternLength >= 3 && patternLength <= FoldedSkips::kMaxPattern && textLength >= 2 * patternLength) {
        // Horspool's search over the folded bytes: it tries the places from
        // the left as the plain loop does, only skipping those that cannot
        // match, so it answers the same first place.
        FoldedSkips& skips = t_skips;
        skips.Prepare(p, patternLength);
        const int last = patternLength - 1;
        const unsigned char tail = skips.folded[last];
        int i = 0;
        while (textLength - i >= patternLength) {
            const unsigned char c = FoldUpper(t[i + last]);
            if (c == tail) {
                int k = 0;
                while (k < last && FoldUpper(t[i + k]) == skips.folded[k])
                    k++;
                if (k == last)
                    return i;
            }
            i += skips.shift[c];
        }
        return -1;
    }
    // The first character is looked for in both cases.
    const unsigned char upper = FoldUpper(p[0]);
    const unsigned char lower = FoldLower(p[0]);
    for (int i = 0; textLength - i >= patternLength; i++) {
        if (t[i] != upper && t[i] != lower)
            continue;
        int k = 1;
        while (k < patternLength && FoldUpper(t[i + k]) == FoldUpper(p[k]))
            k++;
        if (k == patternLength)
            return i;
    }
    return -1;
}

const char* StrFindCore(const char* text, int patternLength, const char* pattern, bool ignoreCase)
{
    if (text == nullptr || pattern == nullptr || patternLength == 0)
        return nullptr;
    if (text == pattern)
        return text;
    // Never compare beyond the pattern's own NUL.
    size_t n = patternLength < 0 ? std::strlen(pattern) : strnlen(pattern, static_cast<size_t>(patternLength));
    if (n == 0)
        return nullptr;
    for (const char* p = text; *p != '\0'; p++) {
        size_t k = 0;
        for (; k < n; k++) {
            unsigned char x = static_cast<unsigned char>(p[k]);
            unsigned char y = static_cast<unsigned char>(pattern[k]);
            if (x == 0)
                return nullptr;  // the rest of the text is shorter than the pattern
            if (ignoreCase ? FoldLower(x) != FoldLower(y) : x != y)
                break;
        }
        if (k == n)
            return p;
    }
    return nullptr;
}

const char* StrFind(const char* text, const char* pattern)
{
    return StrFindCore(text, -1, pattern, false);
}

const char* StrFindNoCase(const char* text, const char* pattern)
{
    return StrFindCore(text, -1, pattern, true);
}

const char* StrFindN(const char* text, const char* pattern, int n)
{
    return StrFindCore(text, n, pattern, false);
}

const char* StrFindChar(const char* text, int c)
{
    if (text == nullptr)
        return nullptr;
    for (const char* p = text; *p != '\0'; p++)
        if (static_cast<unsigned char>(*p) == c)
            return p;
    return nullptr;
}

const char* StrFindCharNoCase(const char* text, int c)
{
    if (text == nullptr || c < 0 || c > 0xFF)
        return nullptr;
    unsigned char folded = FoldLower(static_cast<unsigned char>(c));
    for (const char* p = text; *p != '\0'; p++)
        if (FoldLower(static_cast<unsigned char>(*p)) == folded)
            return p;
    return nullptr;
}

int FindTextOffset(const char* text, const char* pattern, int start)
{
    if (text == nullptr || pattern == nullptr || start < 0 || start > StrLength(text))
        return -1;
    const char* found = std::strstr(text + start, pattern);
    return found == nullptr ? -1 : static_cast<int>(found - text);
}

int FindCharOffset(const char* text, int c, int start)
{
    if (text == nullptr || start < 0 || start > StrLength(text))
        return -1;
    const char* found = std::strchr(text + start, c);
    return found == nullptr ? -1 : static_cast<int>(found - text);
}

int ReverseFindChar(const char* text, char c)
{
    if (text == nullptr)
        return -1;
    const char* found = std::strrchr(text, c);
    return found == nullptr ? -1 : static_cast<int>(found - text);
}

const char* StrReverseFindChar(const char* text, char c, int length)
{
    if (text == nullptr || c == '\0')
        return nullptr;
    if (length < 0)
        length = StrLength(text);
    int pos = length - 1;
    while (pos >= 0) {
        // Step back to the start of the character that holds pos.
        while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80)
            pos--;
        if (text[pos] == c)
            return text + pos;
        pos--;
    }
    return nullptr;
}

// ---- paths ---------------------------------------------------------------

const char* FindPathSeparator(const char* text)
{
    if (text == nullptr)
        return nullptr;
    for (const char* p = text; *p != '\0'; p++)
        if (IsSeparator(*p))
            return p;
    return nullptr;
}

const char* ReverseFindPathSeparator(const char* text, const char* end)
{
    if (text == nullptr || *text == '\0')
        return nullptr;
    if (end == nullptr)
        end = text + std::strlen(text);
    for (const char* p = end; p > text;) {
        --p;
        if (IsSeparator(*p))
            return p;
    }
    return nullptr;
}

const char* FindFileName(const char* path)
{
    // Exception messages print the result with %s, so null gives "".
    if (path == nullptr)
        return "";
    if (*path == '\0')
        return path;
    const char* end = path + std::strlen(path);
    const char* last = ReverseFindPathSeparator(path, end);
    if (last == nullptr)
        return path;
    if (last + 1 == end) {
        // A trailing separator: the component before it keeps the separator.
        const char* before = ReverseFindPathSeparator(path, last);
        return before == nullptr ? path : before + 1;
    }
    return last + 1;
}

bool GetDirectoryPart(int length, const char* path, HString& out)
{
    if (path == nullptr || length <= 0)
        return false;
    int last = -1;
    for (int i = 0; i < length && path[i] != '\0'; i++)
        if (IsSeparator(path[i]))
            last = i;
    if (last < 0)
        return false;
    int keep = last;
    if (last == 0)
        keep = 1;  // the root itself
    else if ((last == 1 || last == 2) && path[last - 1] == ':')
        keep = last + 1;  // a drive root such as "C:\"
    out.Assign(path, keep);
    return true;
}

bool GetDirectoryPart(const char* path, HString& out)
{
    return GetDirectoryPart(StrLength(path), path, out);
}

// ---- formats and widths --------------------------------------------------

int GetFormatLength(const char* format, va_list args)
{
    if (format == nullptr)
        return 0;
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0)
        throw HInvalidArgumentException();
    return length;
}

int GetDisplayWidth(const char* text, int length)
{
    if (text == nullptr)
        return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = TextEnd(text, length);
    int width = 0;
    while (p < end) {
        UChar32 cp = static_cast<UChar32>(DecodeNext(p, end));
        if (u_getCombiningClass(cp) != 0)
            continue;
        switch (u_getIntPropertyValue(cp, UCHAR_EAST_ASIAN_WIDTH)) {
        case U_EA_HALFWIDTH:
        case U_EA_NARROW:
            width += 1;
            break;
        case U_EA_AMBIGUOUS:
        case U_EA_FULLWIDTH:
        case U_EA_WIDE:
            width += 2;
            break;
        default:  // Neutral
            break;
        }
    }
    return width;
}

// ---- text classes --------------------------------------------------------

bool IsDigits(const char* text)
{
    if (text == nullptr || *text == '\0')
        return false;
    for (const char* p = text; *p != '\0'; p++)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

bool IsBlankText(const char* text)
{
    if (text == nullptr)
        return true;
    const char* p = text;
    while (*p != '\0') {
        if ((*p >= 9 && *p <= 13) || *p == ' ')
            p++;
        else if (IsIdeographicSpace(p))
            p += 3;
        else
            return false;
    }
    return true;
}

bool IsUrlChar(int c)
{
    unsigned char b = static_cast<unsigned char>(c & 0xFF);
    return b == '!' || (b >= '#' && b <= ';') || b == '=' || (b >= '?' && b <= ']') || b == '_' ||
           (b >= 'a' && b <= 'z') || b == '|' || b == '~';
}

bool IsReadingText(const char* text, int length)
{
    if (text == nullptr)
        return true;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = TextEnd(text, length);
    bool first = true;
    while (p < end) {
        if (!IsReadingChar(DecodeNext(p, end), first))
            return false;
        first = false;
    }
    return true;
}

int GetLeadingBlankLength(const char* text)
{
    if (text == nullptr)
        return 0;
    const char* p = text;
    for (int n; (n = BlankLength(p)) > 0;)
        p += n;
    return static_cast<int>(p - text);
}

void SplitAtBlank(const char* text, char* first, char* rest)
{
    if (first != nullptr)
        *first = '\0';
    if (rest != nullptr)
        *rest = '\0';
    if (text == nullptr)
        return;
    const char* word = text + GetLeadingBlankLength(text);
    const char* blank = word;
    while (*blank != '\0' && BlankLength(blank) == 0)
        blank++;
    if (first != nullptr) {
        std::memcpy(first, word, static_cast<size_t>(blank - word));
        first[blank - word] = '\0';
    }
    if (*blank == '\0')
        return;
    const char* after = blank + GetLeadingBlankLength(blank);
    if (rest != nullptr)
        std::strcpy(rest, after);
}

// ---- name tables ---------------------------------------------------------

int LookupNameTable(const NameTableEntry* entries, const char* name, int defaultValue, int count)
{
    if (entries == nullptr)
        return defaultValue;
    const char* wanted = name != nullptr ? name : "";
    for (int i = 0; entries[i].name != nullptr && (count < 0 || i < count); i++) {
        bool equal = entries[i].caseSensitive ? std::strcmp(entries[i].name, wanted) == 0
                                              : StrCompareNoCase(entries[i].name, wanted) == 0;
        if (equal)
            return entries[i].value;
    }
    return defaultValue;
}

// ---- link names of the program -------------------------------------------

void InitLinkScriptPaths() { InitLinkScriptPaths(GetDefaultServer()); }

void InitLinkScriptPaths(const HServer& server)
{
    if (g_linkProgramName != nullptr && g_linkScriptNames != nullptr)
        return;
    // The server object lives until the process ends and never changes these
    // names during a run, so its own text and list are referred to.
    g_linkProgramName = server.GetProgramName().GetText();
    g_linkProgramNameLength = server.GetProgramName().GetLength();
    g_linkScriptNames = &server.GetScriptNames();
}

const char* GetLinkProgramName()
{
    return g_linkProgramName;
}

int GetLinkProgramNameLength()
{
    return g_linkProgramNameLength;
}

const StringList* GetLinkScriptNames()
{
    return g_linkScriptNames;
}

// ---- Japanese normalisation ----------------------------------------------

void NormalizeText(HString& out, const char* text)
{
    Normalize(out, text, false);
}

void NormalizeSearchText(HString& out, const char* text)
{
    Normalize(out, text, true);
}
