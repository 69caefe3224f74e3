// Regular expressions over UTF-8 texts (ICU's pattern language). Positions
// are byte offsets into the UTF-8 text. The object keeps no copy of the
// text: a match is valid only while the caller keeps the text alive and
// unchanged. No operation throws; failures are reported by the results.
#pragma once

#include <cstdint>

#include <unicode/uversion.h>

class HString;

U_NAMESPACE_BEGIN
class RegexPattern;
class RegexMatcher;
U_NAMESPACE_END

class HRegex {
public:
    HRegex() = default;
    // Compile with the same arguments; a failure leaves the object empty.
    HRegex(const char* pattern, int caseSensitive, int multiLine, int dotAll);
    ~HRegex();
    HRegex(const HRegex&) = delete;
    HRegex& operator=(const HRegex&) = delete;

    // Compiles a NUL-terminated UTF-8 pattern and creates its matcher. Note
    // the sense of the first flag: 0 makes the pattern case-insensitive.
    // multiLine lets ^ and $ match at line ends, dotAll lets '.' match them.
    // A null pattern (or one that cannot be wrapped as UTF-8 text) gives
    // false and leaves the object as it was; otherwise the previous pattern
    // goes first, and a syntax error leaves the object empty.
    bool Compile(const char* pattern, int caseSensitive, int multiLine, int dotAll);

    // Deletes the matcher and the pattern.
    void Release();

    bool IsCompiled() const { return m_matcher != nullptr; }

    // Searches the NUL-terminated text from `from` (moved forward to a
    // character start when it points inside a UTF-8 character). On success
    // *start and *end (each when given) point at the first byte of the match
    // and one past its last byte. False when empty, the text is null or
    // empty, or nothing matches.
    bool Find(const char* text, const char* from, const char** start, const char** end);

    // Sets the NUL-terminated UTF-8 input and finds the first match at or
    // after the byte offset; *start and *end receive its byte offsets.
    bool FindFrom(const char* input, int64_t startOffset, int* start, int* end);

    // The next match in the input last given to FindFrom or Find; false
    // when no input is set or nothing more matches.
    bool FindNext(int* start, int* end);

    // Byte offsets of the current match (each when asked); false when there
    // is none.
    bool GetMatchRange(int* start, int* end);

    // out = text with every match replaced by the literal replacement ('$1'
    // and backslashes have no special meaning); returns the count. An empty
    // match at the very end of the text is not replaced.
    int ReplaceAll(const char* text, const char* replacement, HString& out);

    // Compile(pattern, caseSensitive, 0, 0), then ReplaceAll over the text
    // and the result assigned back; -1 when the pattern does not compile
    // (text unchanged), else the count.
    int ReplaceText(HString& text, const char* pattern, const char* replacement, int caseSensitive);

private:
    icu::RegexPattern* m_pattern = nullptr;
    icu::RegexMatcher* m_matcher = nullptr;
    bool m_hasInput = false;
};
