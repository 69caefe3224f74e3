#include "core/HRegex.h"

#include <cstring>

#include <unicode/regex.h>
#include <unicode/utext.h>

#include "core/HString.h"
#include "core/IcuInit.h"

namespace {

// The size of a UTF-8 character by its lead byte alone.
inline int LeadLength(unsigned char lead)
{
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// Wraps a UTF-8 text without copying it; ICU's indexes into it are then byte
// offsets. Closed again when the operation returns (a matcher keeps its own
// shallow clone of its input).
class Utf8Text {
public:
    Utf8Text(const char* text, int64_t length)
    {
        UErrorCode status = U_ZERO_ERROR;
        m_text = utext_openUTF8(nullptr, text, length, &status);
        if (U_FAILURE(status)) {
            utext_close(m_text);
            m_text = nullptr;
        }
    }
    ~Utf8Text() { utext_close(m_text); }
    Utf8Text(const Utf8Text&) = delete;
    Utf8Text& operator=(const Utf8Text&) = delete;

    UText* get() const { return m_text; }

private:
    UText* m_text = nullptr;
};

}  // namespace

HRegex::HRegex(const char* pattern, int caseSensitive, int multiLine, int dotAll)
{
    Compile(pattern, caseSensitive, multiLine, dotAll);
}

HRegex::~HRegex()
{
    Release();
}

void HRegex::Release()
{
    delete m_matcher;
    m_matcher = nullptr;
    delete m_pattern;
    m_pattern = nullptr;
    m_hasInput = false;
}

bool HRegex::Compile(const char* pattern, int caseSensitive, int multiLine, int dotAll)
{
    if (!pattern)
        return false;
    InitIcu();
    Utf8Text text(pattern, -1);
    if (!text.get())
        return false;
    Release();

    uint32_t flags = 0;
    if (!caseSensitive)
        flags |= UREGEX_CASE_INSENSITIVE;
    if (multiLine)
        flags |= UREGEX_MULTILINE;
    if (dotAll)
        flags |= UREGEX_DOTALL;

    UParseError parseError;
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexPattern* compiled = icu::RegexPattern::compile(text.get(), flags, parseError, status);
    if (U_FAILURE(status) || !compiled) {
        delete compiled;
        return false;
    }
    icu::RegexMatcher* matcher = compiled->matcher(status);
    if (U_FAILURE(status) || !matcher) {
        delete matcher;
        delete compiled;
        return false;
    }
    m_pattern = compiled;
    m_matcher = matcher;
    return true;
}

bool HRegex::Find(const char* text, const char* from, const char** start, const char** end)
{
    if (!m_matcher || !text || !*text)
        return false;
    const int64_t length = static_cast<int64_t>(std::strlen(text));
    // Walk whole characters from the start until the walk reaches `from`, so a
    // position inside a character moves on to the next one.
    int64_t wanted = from && from > text ? from - text : 0;
    int64_t offset = 0;
    while (offset < wanted && offset < length)
        offset += LeadLength(static_cast<unsigned char>(text[offset]));
    if (offset > length)
        offset = length;

    int matchStart = 0;
    int matchEnd = 0;
    if (!FindFrom(text, offset, &matchStart, &matchEnd))
        return false;
    if (start)
        *start = text + matchStart;
    if (end)
        *end = text + matchEnd;
    return true;
}

bool HRegex::FindFrom(const char* input, int64_t startOffset, int* start, int* end)
{
    m_hasInput = false;
    if (!m_matcher || !input)
        return false;
    Utf8Text text(input, -1);
    if (!text.get())
        return false;
    m_matcher->reset(text.get());
    m_hasInput = true;
    UErrorCode status = U_ZERO_ERROR;
    if (!m_matcher->find(startOffset, status) || U_FAILURE(status))
        return false;
    return GetMatchRange(start, end);
}

bool HRegex::FindNext(int* start, int* end)
{
    if (!m_matcher || !m_hasInput)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    if (!m_matcher->find(status) || U_FAILURE(status))
        return false;
    return GetMatchRange(start, end);
}

bool HRegex::GetMatchRange(int* start, int* end)
{
    if (!m_matcher)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    const int64_t matchStart = m_matcher->start64(status);
    const int64_t matchEnd = m_matcher->end64(status);
    if (U_FAILURE(status))
        return false;
    if (start)
        *start = static_cast<int>(matchStart);
    if (end)
        *end = static_cast<int>(matchEnd);
    return true;
}

int HRegex::ReplaceAll(const char* text, const char* replacement, HString& out)
{
    if (!text || !*text) {
        out.SetLength(0);
        return 0;
    }
    const int length = static_cast<int>(std::strlen(text));
    if (!m_matcher) {
        out.Assign(text, length);
        return 0;
    }
    // Built apart from out: the text may be out's own characters.
    HString result;
    if (!replacement)
        replacement = "";
    const int replacementLength = static_cast<int>(std::strlen(replacement));

    int count = 0;
    int position = 0;  // end of the previous match
    int matchStart = 0;
    int matchEnd = 0;
    bool found = FindFrom(text, 0, &matchStart, &matchEnd);
    while (found) {
        if (matchStart >= length || matchEnd > length)
            break;
        result.Append(text + position, matchStart - position);
        result.Append(replacement, replacementLength);
        if (matchStart == matchEnd && matchStart == position) {
            // An empty match: keep the character in front of which it stands
            // (whole, never a part of it) and go on behind it.
            int n = LeadLength(static_cast<unsigned char>(text[matchStart]));
            if (n > length - matchStart)
                n = length - matchStart;
            result.Append(text + matchStart, n);
            position = matchStart + n;
        } else {
            position = matchEnd;
        }
        ++count;
        found = FindNext(&matchStart, &matchEnd);
    }
    if (position < length)
        result.Append(text + position, length - position);
    m_hasInput = false;  // the wrapped text was only borrowed for this call
    out.AssignString(result);
    return count;
}

int HRegex::ReplaceText(HString& text, const char* pattern, const char* replacement, int caseSensitive)
{
    if (!Compile(pattern, caseSensitive, 0, 0))
        return -1;
    HString out;
    const int count = ReplaceAll(text.GetText(), replacement, out);
    text.AssignString(out);
    return count;
}
