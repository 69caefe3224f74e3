/*
 * Checks the text helpers on byte strings, with null and empty arguments, UTF-8 text and explicit
 * lengths that cut a text short. Expected answers are mostly literals, one by one or in small
 * tables; the generated search test instead compares FindNoCase with a plain left-to-right search
 * over the same input. The helpers under test keep to bytes, so offsets and lengths here are byte
 * counts even where a character takes three bytes. The link name tests at the end depend on
 * process-wide state: their bodies run in a child process that reports through its exit code.
 */
#include "core/TextUtils.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include <gtest/gtest.h>

#include "core/HException.h"
#include "core/HItems.h"
#include "core/HServer.h"
#include "core/HString.h"

namespace {

// The first place of pattern in text, each place tried from the left with
// ASCII letters folded: what FindNoCase answers, however it searches.
int FirstPlaceNoCase(const std::string& text, const std::string& pattern)
{
    // Without this test an empty pattern would match at place 0 of a text, while FindNoCase
    // answers -1 for it.
    if (text.empty() || pattern.empty())
        return -1;
    // The unsigned parameter keeps UTF-8 bytes positive. The range test matters: a plain
    // subtraction of 32 would fold '{' (0x7B) onto '[' (0x5B), which are different characters.
    auto fold = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
    // The sum stands on the left because text.size() - pattern.size() would wrap around for a
    // pattern longer than the text. With 3 and 5 bytes, 0 + 5 <= 3 fails at once and the answer is
    // -1.
    for (size_t i = 0; i + pattern.size() <= text.size(); i++) {
        size_t k = 0;
        // The bound is tested first so that pattern[k] is not read at its end; k reaches the
        // pattern's size only when every byte matched.
        while (k < pattern.size() && fold(text[i + k]) == fold(pattern[k]))
            k++;
        if (k == pattern.size())
            return static_cast<int>(i);
    }
    return -1;
}

// Texts and patterns over a few bytes that fold together or look alike
// ("a"/"A", "["/"{", "`"/"@", UTF-8 bytes), of every length up to beyond the
// longest pattern a skip table is kept for, the pattern changing from call
// to call (also to one that differs only in case or in its last byte).
TEST(TextSearch, FindNoCaseAnswersTheFirstPlaceForAnyTextAndPattern)
{
    // The order matters, since a round draws from the first few entries only. With two letters the
    // text consists of 'a' and 'A', which gives many partial and overlapping matches.
    const char alphabet[] = {'a', 'A', 'b', 'B', '[', '{', '@', '`', '\xe3', '\x80', 'z', 'Z'};
    // A fixed seed gives the same texts and patterns on each run, so a failing round can be
    // repeated.
    unsigned state = 12345;
    // A linear congruential generator; the unsigned arithmetic wraps modulo 2^32 by definition.
    // The upper 16 bits are used because the low bits of such a generator repeat after short
    // periods. The bound must not be 0, as it is a divisor.
    auto next = [&state](unsigned bound) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % bound;
    };
    for (int round = 0; round < 20000; round++) {
        // next(11) yields 0 to 10, so a round uses 2 to 12 of the twelve letters and the index
        // below stays inside the array.
        const unsigned letters = 2 + next(sizeof alphabet - 1);
        std::string pattern;
        // One round in ten draws a length of 1 to 80, the others 1 to 9. The added 1 keeps the
        // pattern non-empty, which other.back() below relies on.
        const unsigned patternLength = 1 + next(round % 10 == 0 ? 80 : 9);
        for (unsigned i = 0; i < patternLength; i++)
            pattern += alphabet[next(letters)];
        std::string text;
        // The length may be 0 or less than the pattern's, so the answer -1 for such texts is
        // covered too.
        const unsigned textLength = next(round % 10 == 0 ? 400 : 60);
        for (unsigned i = 0; i < textLength; i++)
            text += alphabet[next(letters)];
        // Now and then the pattern itself, folded otherwise, inside.
        if (next(3) == 0 && text.size() >= pattern.size()) {
            std::string inside = pattern;
            // Flipping bit 0x20 changes the case of an ASCII letter, as 'a' 0x61 to 'A' 0x41. The
            // isalpha test keeps '[' from turning into '{', and the cast is needed because isalpha
            // is undefined for negative values.
            for (char& c : inside)
                if (next(2) == 0 && std::isalpha(static_cast<unsigned char>(c)))
                    c = static_cast<char>(c ^ 0x20);
            // The + 1 makes the last possible start reachable and keeps the bound above 0 when
            // both have the same size. Equal lengths are exchanged, so the text does not grow.
            text.replace(next(static_cast<unsigned>(text.size() - pattern.size() + 1)), pattern.size(), inside);
        }
        ASSERT_EQ(FindNoCase(text.data(), pattern.data(), int(text.size()), int(pattern.size())),
                  FirstPlaceNoCase(text, pattern))
            << "text \"" << text << "\" pattern \"" << pattern << "\"";
        // The same length, its last byte otherwise: no table of the one before.
        std::string other = pattern;
        // A pattern ending in 'z' gets 'b', others get 'z'. One ending in 'Z' thus changes in case
        // only and must give the same answer as before, while "ab" becomes "az" and needs a search
        // of its own.
        other.back() = other.back() == 'z' ? 'b' : 'z';
        ASSERT_EQ(FindNoCase(text.data(), other.data(), int(text.size()), int(other.size())),
                  FirstPlaceNoCase(text, other))
            << "text \"" << text << "\" pattern \"" << other << "\"";
    }
}

TEST(TextCompare, NullSafetyAndFolding)
{
    EXPECT_EQ(StrLength(nullptr), 0);
    EXPECT_EQ(StrLength("abc"), 3);

    EXPECT_EQ(CompareNoCase(nullptr, nullptr), 0);
    // Null compares like an empty string. The result is the difference of the first unequal bytes
    // after folding to lower case, so null against "B" is 0 - 'b' = -98 rather than just -1.
    EXPECT_EQ(CompareNoCase(nullptr, "B"), -'b');
    EXPECT_EQ(CompareNoCase("A", nullptr), 'a');
    EXPECT_EQ(CompareNoCase("Hello", "hELLO"), 0);
    EXPECT_LT(CompareNoCase("abc", "ABD"), 0);
    // The shorter text ends first, so 'd' is compared with the terminating NUL and the longer text
    // sorts after.
    EXPECT_GT(CompareNoCase("abcd", "ABC"), 0);
    // Non-letters are compared exactly, as unsigned bytes.
    EXPECT_GT(CompareNoCase("\xE3", "a"), 0);

    // The first two bytes are equal after folding; 'C' against 'd' decides only when the length is
    // 3, in the next line.
    EXPECT_EQ(CompareNoCaseN("ABC", "abd", 2), 0);
    EXPECT_LT(CompareNoCaseN("ABC", "abd", 3), 0);
    EXPECT_EQ(CompareNoCaseN("ab\0x", "AB\0y", 10), 0);  // stops after the NUL
    EXPECT_EQ(CompareNoCaseN("a", "b", 0), 0);

    EXPECT_EQ(StrCompareNoCase("ABC", "abc"), 0);
    // The optional length stops before 'x' and 'y'. Without it, as in the next line, these two
    // decide the order.
    EXPECT_EQ(StrCompareNoCase("ABCx", "abcy", 3), 0);
    EXPECT_LT(StrCompareNoCase("ABCx", "abcy"), 0);
    EXPECT_LT(StrCompareNoCase(nullptr, "a"), 0);

    EXPECT_EQ(CompareCharNoCase('a', 'A'), 0);
    // The single-character form answers exactly -1, 0 or 1, not a byte difference like
    // CompareNoCase.
    EXPECT_EQ(CompareCharNoCase('a', 'B'), -1);
    EXPECT_EQ(CompareCharNoCase('Z', 'y'), 1);
    // This is the reverse of the byte order, where '1' (0x31) comes before 'a' (0x61). Replacing
    // the function by a plain comparison of folded bytes would change the order of mixed names.
    EXPECT_EQ(CompareCharNoCase('a', '1'), -1);  // the letter sorts first
    EXPECT_EQ(CompareCharNoCase('1', 'a'), 1);
    EXPECT_EQ(CompareCharNoCase('1', '1'), 0);
    EXPECT_EQ(CompareCharNoCase('1', '\xE3'), -1);  // unsigned byte order
}

TEST(TextSearch, FindNoCaseAndStrFind)
{
    EXPECT_EQ(FindNoCase("xAbc", "aB"), 1);
    // An empty pattern finds nothing here and in StrFind below, unlike std::strstr, which answers
    // the start of the text.
    EXPECT_EQ(FindNoCase("xAbc", ""), -1);
    EXPECT_EQ(FindNoCase("", "a"), -1);
    EXPECT_EQ(FindNoCase(nullptr, "a"), -1);
    EXPECT_EQ(FindNoCase("abcABC", "CA"), 2);
    EXPECT_EQ(FindNoCase("abcABC", "cab", 3), -1);  // only the first 3 bytes
    EXPECT_EQ(FindNoCase("abc", "abcd"), -1);
    EXPECT_EQ(FindNoCase("x[Y@z", "[y@Z"), 1);            // non-letters match only themselves
    EXPECT_EQ(FindNoCase("x{y`z", "[Y@Z"), -1);
    // The answer counts bytes: two characters of three bytes each and a space put the word at 3 +
    // 3 + 1 = 7.
    EXPECT_EQ(FindNoCase("\xe6\x97\xa5\xe6\x9c\xac ZANZIBAR", "zanzibar"), 7);
    EXPECT_EQ(FindNoCase("aaab", "AAB"), 1);                // a candidate that fails, then the hit

    const char* text = "Hello World";
    EXPECT_EQ(StrFind(text, "World"), text + 6);
    EXPECT_EQ(StrFind(text, "world"), nullptr);
    EXPECT_EQ(StrFindNoCase(text, "WORLD"), text + 6);
    EXPECT_EQ(StrFind(text, ""), nullptr);
    EXPECT_EQ(StrFind(nullptr, "a"), nullptr);
    EXPECT_EQ(StrFind(text, text), text);
    // The length belongs to the pattern, not to the text: three bytes of "Worms" leave "Wor",
    // which stands at offset 6.
    EXPECT_EQ(StrFindN(text, "Worms", 3), text + 6);
    EXPECT_EQ(StrFindN(text, "lo", 10), text + 3);  // never past the pattern's NUL
    EXPECT_EQ(StrFindN(text, "W", 0), nullptr);
    EXPECT_EQ(StrFind("ab", "abc"), nullptr);

    EXPECT_EQ(StrFindChar(text, 'o'), text + 4);
    EXPECT_EQ(StrFindChar(text, 'O'), nullptr);
    EXPECT_EQ(StrFindCharNoCase(text, 'O'), text + 4);
    EXPECT_EQ(StrFindChar(nullptr, 'a'), nullptr);
    const char* kana = "a\xE3\x81\x82";
    // This search goes by single bytes, so it finds 0x81 in the middle of U+3042.
    // StrReverseFindChar, tested below, does not accept such a place.
    EXPECT_EQ(StrFindChar(kana, 0x81), kana + 2);
}

TEST(TextSearch, OffsetsStayInsideTheText)
{
    EXPECT_EQ(FindTextOffset("abcabc", "bc", 0), 1);
    // The result counts from the beginning of the text, not from the start given: 4, not 2.
    EXPECT_EQ(FindTextOffset("abcabc", "bc", 2), 4);
    EXPECT_EQ(FindTextOffset("abcabc", "x", 0), -1);
    // The end of the text is still a valid start, and an empty pattern is found there, unlike with
    // FindNoCase and StrFind. A start of 4 is already outside.
    EXPECT_EQ(FindTextOffset("abc", "", 3), 3);
    // A start outside the text finds nothing rather than reading beyond it.
    EXPECT_EQ(FindTextOffset("abc", "c", 4), -1);
    EXPECT_EQ(FindTextOffset("abc", "a", -1), -1);
    EXPECT_EQ(FindTextOffset("abc", "a", 1000000), -1);

    EXPECT_EQ(FindCharOffset("abcabc", 'a', 1), 3);
    EXPECT_EQ(FindCharOffset("abc", 'z', 0), -1);
    EXPECT_EQ(FindCharOffset("abc", 'a', 4), -1);
    EXPECT_EQ(FindCharOffset("abc", 'a', -2), -1);

    EXPECT_EQ(ReverseFindChar("a/b/c", '/'), 3);
    EXPECT_EQ(ReverseFindChar("abc", '/'), -1);
    EXPECT_EQ(ReverseFindChar(nullptr, '/'), -1);
}

// The literal is cut after \x82 because a hex escape takes in all hex digits that follow, and 'b'
// and 'c' are hex digits. The bytes lie at offsets 0 'a', 1 to 3 U+3042, 4 'b', 5 to 7 U+3042 and
// 8 'c'.
TEST(TextSearch, StrReverseFindCharStepsOverContinuationBytes)
{
    // 'a', U+3042 (E3 81 82), 'b', U+3042, 'c'
    const char* text = "a\xE3\x81\x82" "b\xE3\x81\x82" "c";
    EXPECT_EQ(StrReverseFindChar(text, 'b'), text + 4);
    // 0xE3 starts both U+3042 characters, at 1 and at 5; the search from the end meets the later
    // one.
    EXPECT_EQ(StrReverseFindChar(text, '\xE3'), text + 5);
    EXPECT_EQ(StrReverseFindChar(text, '\x82'), nullptr);  // only character starts count
    EXPECT_EQ(StrReverseFindChar(text, 'c', 8), nullptr);  // length limits the search
    // A length of 3 cuts the first U+3042 after two of its bytes, and the search still gets back
    // to 'a'.
    EXPECT_EQ(StrReverseFindChar(text, 'a', 3), text);
    // The terminator does not count as part of the text, while std::strrchr would answer a pointer
    // to it.
    EXPECT_EQ(StrReverseFindChar(text, '\0'), nullptr);
    EXPECT_EQ(StrReverseFindChar(nullptr, 'a'), nullptr);
}

TEST(Paths, SeparatorsAndFileName)
{
    const char* path = "a\\b/c";
    EXPECT_EQ(FindPathSeparator(path), path + 1);
    EXPECT_EQ(FindPathSeparator("abc"), nullptr);
    EXPECT_EQ(ReverseFindPathSeparator(path), path + 3);
    // The second argument is an exclusive end: the '/' at offset 3 is left out and the backslash
    // at 1 is the answer. This allows stepping back from one separator to the next.
    EXPECT_EQ(ReverseFindPathSeparator(path, path + 3), path + 1);
    EXPECT_EQ(ReverseFindPathSeparator(""), nullptr);
    EXPECT_EQ(ReverseFindPathSeparator(nullptr), nullptr);

    struct Case {
        const char* path;
        const char* name;
    };
    // A separator at the very end does not start a name, so "a/b/" yields "b/" rather than an
    // empty string. A lone "/" is its own name.
    const Case cases[] = {
        {"c:\\dir\\file.txt", "file.txt"},
        {"/var/lib/lr/data.odb", "data.odb"},
        {"file", "file"},
        {"a/b/", "b/"},
        {"dir/", "dir/"},
        {"a\\b\\", "b\\"},
        {"/", "/"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(FindFileName(c.path), c.name) << c.path;
    EXPECT_STREQ(FindFileName(nullptr), "");
}

TEST(Paths, GetDirectoryPart)
{
    struct Case {
        const char* path;
        bool found;
        const char* directory;
    };
    // The last separator is dropped from the directory, except where it denotes the root: "/x"
    // yields "/" and "C:\x" yields "C:\", as without it the meaning would change. "/var/lib/"
    // loses just its trailing separator.
    const Case cases[] = {
        {"/x", true, "/"},
        {"C:\\x", true, "C:\\"},
        {"a/b/c", true, "a/b"},
        {"a\\b/c", true, "a\\b"},
        {"/var/lib/", true, "/var/lib"},
        {"abc", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        HString out("unchanged");
        EXPECT_EQ(GetDirectoryPart(c.path, out), c.found) << c.path;
        // The output is compared only after success; what it holds after a false answer is left
        // open here.
        if (c.found) {
            EXPECT_STREQ(out.GetText(), c.directory) << c.path;
        }
    }
    // Only the first length bytes are looked at.
    HString out;
    EXPECT_FALSE(GetDirectoryPart(3, "abc/def", out));
    // Five bytes are "ab/c/". The last separator in them is at offset 4, so the directory is
    // "ab/c" and the remaining "def" plays no part.
    EXPECT_TRUE(GetDirectoryPart(5, "ab/c/def", out));
    EXPECT_STREQ(out.GetText(), "ab/c");
}

// GetFormatLength takes a va_list, which only a function with variable arguments can supply.
int MeasureFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int length = 0;
    // va_end has to run in the function that called va_start, also when the measuring throws. The
    // exception is passed on unchanged because EXPECT_THROW waits for its type.
    try {
        length = GetFormatLength(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return length;
}

TEST(Formats, GetFormatLength)
{
    // "12345-abc" has 5 + 1 + 3 = 9 bytes; the terminator is not counted.
    EXPECT_EQ(MeasureFormat("%d-%s", 12345, "abc"), 9);
    EXPECT_EQ(MeasureFormat(""), 0);
    // A wide character with no form in the "C" locale cannot be measured.
    EXPECT_THROW(MeasureFormat("%ls", L"\x3042"), HInvalidArgumentException);
}

TEST(Formats, GetDisplayWidth)
{
    EXPECT_EQ(GetDisplayWidth("\xE3\x81\x82"), 2);       // U+3042 wide
    EXPECT_EQ(GetDisplayWidth("a"), 1);                  // narrow
    EXPECT_EQ(GetDisplayWidth("\xEF\xBD\xB1"), 1);       // U+FF71 half-width
    EXPECT_EQ(GetDisplayWidth("e\xCC\x81"), 1);          // U+0301 combining: 0
    EXPECT_EQ(GetDisplayWidth("\xE0\xB8\x81"), 0);       // U+0E01 neutral: 0
    EXPECT_EQ(GetDisplayWidth("\xE2\x80\xBB"), 2);       // U+203B ambiguous
    EXPECT_EQ(GetDisplayWidth("\xEF\xBC\xA1"), 2);       // U+FF21 full-width
    // The length is in bytes and the result in columns: two bytes cover "ab" and give 2, while the
    // whole text would give 1 + 1 + 2 = 4.
    EXPECT_EQ(GetDisplayWidth("ab\xE3\x81\x82", 2), 2);  // length limits
    EXPECT_EQ(GetDisplayWidth(""), 0);
    EXPECT_EQ(GetDisplayWidth(nullptr), 0);
}

TEST(TextClasses, DigitsAndBlanks)
{
    EXPECT_TRUE(IsDigits("0123456789"));
    // An empty text does not count as digits, yet it does count as blank below; callers cannot
    // treat the two checks alike.
    EXPECT_FALSE(IsDigits(""));
    EXPECT_FALSE(IsDigits(nullptr));
    EXPECT_FALSE(IsDigits("12a"));
    EXPECT_FALSE(IsDigits("-1"));

    EXPECT_TRUE(IsBlankText(""));
    EXPECT_TRUE(IsBlankText("\xE3\x80\x80\t"));
    EXPECT_TRUE(IsBlankText(" \r\n\v\f"));
    EXPECT_FALSE(IsBlankText(" a "));
    EXPECT_FALSE(IsBlankText("\xE3\x80"));  // a cut U+3000 is not blank

    EXPECT_EQ(GetLeadingBlankLength(nullptr), 0);
    EXPECT_EQ(GetLeadingBlankLength(""), 0);
    // Two spaces and one U+3000 of three bytes make 5. The count stops at 'x', so the space behind
    // it is not included.
    EXPECT_EQ(GetLeadingBlankLength("  \xE3\x80\x80x "), 5);
    EXPECT_EQ(GetLeadingBlankLength(" \xE3\x80\x80 "), 5);
    EXPECT_EQ(GetLeadingBlankLength("\tx"), 0);  // only spaces and U+3000
}

TEST(TextClasses, IsUrlChar)
{
    for (int c : std::initializer_list<int>{'@', '%', '~', '\\', '!', '#', ';', '=', '?', ']', '_', 'a', 'z', '|', 'A',
                                            '0', '/', ':', '&'})
        EXPECT_TRUE(IsUrlChar(c)) << c;
    // The list type is spelled out because char and int values stand together, from which no
    // common element type could be deduced. As int, a failing value is also printed as a number.
    for (int c : std::initializer_list<int>{'<', '>', '^', ' ', '"', '`', '{', '}', 0x7F, 0x80, 0xE3, 0xFF, '\t', 0})
        EXPECT_FALSE(IsUrlChar(c)) << c;
    EXPECT_TRUE(IsUrlChar(0x100 | '@'));  // only the low byte counts
}

TEST(TextClasses, IsReadingText)
{
    const char* readings[] = {
        "\xE3\x82\x84\xE3\x81\xBE\xE3\x81\xA0",                                                   // やまだ
        "\xE3\x83\xA4\xE3\x83\x9E\xE3\x83\x80 \xE3\x82\xBF\xE3\x83\xAD\xE3\x82\xA6",             // ヤマダ タロウ
        "\xEF\xBE\x94\xEF\xBE\x8F\xEF\xBE\x80\xEF\xBE\x9E",                                       // ﾔﾏﾀﾞ
        "Yamada",
        "\xE3\x83\xA9\xE3\x83\xBC\xE3\x83\xA1\xE3\x83\xB3",                                       // ラーメン
        "",
    };
    for (const char* text : readings)
        EXPECT_TRUE(IsReadingText(text)) << text;
    // Position matters for some of these: the long vowel mark and the space are accepted inside
    // the readings above but refused at the beginning.
    const char* others[] = {
        "\xE3\x83\xBC\xE3\x82\xA2",  // begins with ー
        "\xEF\xBD\xB0\xEF\xBD\xB1",  // begins with U+FF70
        " \xE3\x82\xA2",             // begins with a space
        "\xE3\x90\x82",              // U+3402
        "\xE5\xB1\xB1\xE7\x94\xB0",  // 山田
        "abc1",
    };
    for (const char* text : others)
        EXPECT_FALSE(IsReadingText(text)) << text;
    // Two bytes leave "ab"; the digit that would spoil the text lies behind the length.
    EXPECT_TRUE(IsReadingText("ab1", 2));
}

TEST(TextClasses, SplitAtBlank)
{
    struct Case {
        const char* text;
        const char* first;
        const char* rest;
    };
    // Leading blanks are skipped and the whole run between the parts is dropped, but blanks later
    // in the rest stay, as in "b c".
    const Case cases[] = {
        {"Yamada Taro", "Yamada", "Taro"},
        {"  \xE5\xB1\xB1\xE7\x94\xB0\xE3\x80\x80 \xE5\xA4\xAA\xE9\x83\x8E", "\xE5\xB1\xB1\xE7\x94\xB0",
         "\xE5\xA4\xAA\xE9\x83\x8E"},
        {"a\xE3\x80\x80" "b c", "a", "b c"},  // U+3000 before the space ends the first part
        {"Single", "Single", ""},
        {"Trailing  ", "Trailing", ""},
        {"   ", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        char first[64];
        char rest[64];
        // Filling both buffers first means that an output left unwritten cannot pass for an empty
        // string in the blank and empty cases.
        std::memset(first, 'x', sizeof first);
        std::memset(rest, 'x', sizeof rest);
        SplitAtBlank(c.text, first, rest);
        EXPECT_STREQ(first, c.first) << c.text;
        EXPECT_STREQ(rest, c.rest) << c.text;
    }
    char only[16];
    SplitAtBlank("a b", only, nullptr);
    EXPECT_STREQ(only, "a");
}

TEST(NameTable, Lookup)
{
    // The third field asks for an exact match: "GET" passes over "Get" and takes 3 from the folded
    // "get". The first matching entry wins, and the null name ends the table when no count is
    // given.
    const NameTableEntry table[] = {
        {"Get", 1, 1},
        {"post", 2, 0},
        {"get", 3, 0},
        {nullptr, 0, 0},
    };
    EXPECT_EQ(LookupNameTable(table, "Get", -1), 1);
    EXPECT_EQ(LookupNameTable(table, "GET", -1), 3);  // exact entry misses, folded one matches
    EXPECT_EQ(LookupNameTable(table, "POST", -1), 2);
    EXPECT_EQ(LookupNameTable(table, "put", -1), -1);
    EXPECT_EQ(LookupNameTable(table, "Get", -1, 0), -1);  // count 0 looks at nothing
    // With two entries allowed, the folded "get" in third place is out of reach and the default
    // comes back.
    EXPECT_EQ(LookupNameTable(table, "GET", -1, 2), -1);
    EXPECT_EQ(LookupNameTable(table, nullptr, 7), 7);
}

std::string Normalized(const char* text, bool search)
{
    HString out;
    if (search)
        NormalizeSearchText(out, text);
    else
        NormalizeText(out, text);
    return out.GetText();
}

// Kana become half-width katakana and letters become ASCII capitals. A voiced kana splits in two:
// U+304C, three bytes, turns into a letter and a sound mark of three bytes each, so a key can be
// longer than its text.
TEST(Normalize, IndexKey)
{
    // がっこう abc１２ -> ｶﾞﾂｺｳABC12
    EXPECT_EQ(Normalized("\xE3\x81\x8C\xE3\x81\xA3\xE3\x81\x93\xE3\x81\x86 abc\xEF\xBC\x91\xEF\xBC\x92", false),
              "\xEF\xBD\xB6\xEF\xBE\x9E\xEF\xBE\x82\xEF\xBD\xBA\xEF\xBD\xB3" "ABC12");
    struct Case {
        const char* text;
        const char* key;
    };
    const Case cases[] = {
        {"\xE3\x83\x91\xE3\x83\xB4", "\xEF\xBE\x8A\xEF\xBE\x9F\xEF\xBD\xB3\xEF\xBE\x9E"},  // パヴ -> ﾊﾟｳﾞ
        {"\xE3\x83\xBC\xE3\x83\xBB", "\xEF\xBD\xB0\xEF\xBD\xA5"},                          // ー・ -> ｰ･
        {"\xEF\xBD\xA7\xEF\xBD\xAC\xEF\xBD\xAF", "\xEF\xBD\xB1\xEF\xBE\x94\xEF\xBE\x82"},  // ｧｬｯ -> ｱﾔﾂ
        {"\xEF\xBD\x81\xEF\xBC\xBA", "AZ"},                                                 // ａＺ
        {"\xE3\x82\x9B\xE3\x82\x9C", "\xEF\xBE\x9E\xEF\xBE\x9F"},                          // ゛゜
        {"A\xE3\x80\x80 B-1\xE5\xB1\xB1", "AB-1\xE5\xB1\xB1"},                             // spaces dropped, rest kept
        {"\xE3\x82\x95\xE3\x83\xB6", "\xEF\xBD\xB6\xEF\xBD\xB9"},                          // ゕヶ -> ｶｹ
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Normalized(c.text, false), c.key) << c.text;
}

// The search form drops more than the index key: hyphens, long vowel marks and middle dots, which
// the key above keeps, go away here, so that "a-b" and "ab" give the same form.
TEST(Normalize, SearchForm)
{
    struct Case {
        const char* text;
        const char* form;
    };
    const Case cases[] = {
        // '-' and ー vanish, ！ becomes '!'
        {"a-b\xE3\x83\xBC\xEF\xBC\x81", "AB!"},
        {"\xE3\x80\x8C\xE3\x81\x82\xE3\x80\x8D\xE3\x80\x82", "\xEF\xBD\xA2\xEF\xBD\xB1\xEF\xBD\xA3\xEF\xBD\xA1"},
        {"\xEF\xBF\xA5\xE2\x80\x9C\xE2\x80\x99", "\\\"'"},
        {"1\xC2\xB0\t\r\n \xE3\x80\x80\xE3\x83\xBB\xEF\xBD\xA5\xEF\xBD\xB0\xEF\xBC\x8D" "2", "12"},
        {"\xEF\xBC\xBC\xEF\xBC\xBB", "\xEF\xBC\xBC["},  // ＼ is kept, ［ becomes '['
    };
    for (const Case& c : cases)
        EXPECT_EQ(Normalized(c.text, true), c.form) << c.text;
}

TEST(Normalize, OutputMayAliasInput)
{
    HString s("abc\xE3\x81\x82");
    // The input points into the output's own buffer, so NormalizeText must not clear or overwrite
    // it before the text has been read.
    NormalizeText(s, s.GetText());
    EXPECT_STREQ(s.GetText(), "ABC\xEF\xBD\xB1");
}

// The link names are cached for the life of the process, so each check runs
// in a fresh copy of the test program.
class LinkScriptPaths : public ::testing::Test {
protected:
    // In this style the death test starts the test program anew for the child instead of just
    // forking, so nothing cached in the parent carries over. The flag has to be set before
    // EXPECT_EXIT runs.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Ends the child process with 0 for success or the given code. _Exit skips static destructors and
// exit handlers, so that trouble there cannot alter the result. It must come last in a statement.
[[noreturn]] void Check(bool ok, int code)
{
    if (!ok)
        std::_Exit(code);
    std::_Exit(0);
}

TEST_F(LinkScriptPaths, CachedOnceFromTheDefaultServer)
{
    // The parent sees nothing but the exit code, so the conditions are gathered in one flag.
    // Comparing pointers, not just contents, shows that the list is the server's own and that the
    // second call replaced nothing.
    EXPECT_EXIT(
        {
            InitLinkScriptPaths();
            const char* name = GetLinkProgramName();
            const StringList* scripts = GetLinkScriptNames();
            bool ok = name != nullptr && std::strcmp(name, "lr.exe") == 0 && GetLinkProgramNameLength() == 6 &&
                      scripts == &GetDefaultServer().GetScriptNames() && scripts->GetCount() == 1;
            HPosition pos = scripts->GetHeadPosition();
            ok = ok && std::strcmp(scripts->GetNext(pos)->GetText(), "lr.cgi") == 0;
            // A second call keeps what the first one took, even when it
            // names another server.
            HServer other;
            other.SetProgramName("other.exe");
            InitLinkScriptPaths(other);
            ok = ok && GetLinkProgramName() == name && GetLinkProgramNameLength() == 6 &&
                 GetLinkScriptNames() == scripts;
            Check(ok, 2);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(LinkScriptPaths, TheHandedServerFirstThenKept)
{
    // Both names are null until the first call. The cached pointers lead into own, so it has to
    // stay alive while they are used; here the child ends before own is destroyed.
    EXPECT_EXIT(
        {
            bool ok = GetLinkProgramName() == nullptr && GetLinkScriptNames() == nullptr;
            HServer own;
            own.SetProgramName("own.exe");
            own.GetScriptNames().AddText("own.cgi", -1);
            InitLinkScriptPaths(own);
            ok = ok && std::strcmp(GetLinkProgramName(), "own.exe") == 0 && GetLinkProgramNameLength() == 7 &&
                 GetLinkScriptNames() == &own.GetScriptNames();
            // The plain default does not replace what the wiring handed.
            InitLinkScriptPaths();
            ok = ok && GetLinkProgramName() == own.GetProgramName().GetText() &&
                 GetLinkScriptNames() == &own.GetScriptNames();
            Check(ok, 3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
