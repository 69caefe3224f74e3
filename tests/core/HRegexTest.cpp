// Regular expressions over UTF-8 texts: byte offsets, the flag sense, the
// literal replacement rules and the handling of empty matches.
#include "core/HRegex.h"

#include <gtest/gtest.h>

#include <string>

#include "core/HString.h"

namespace {

// A lone \r is no match for \r?\n, so of the three line ends only the first two are replaced: the
// \r\n goes as one unit and the count is 2.
TEST(HRegexTest, ReplaceTextLineEnds)
{
    HRegex regex;
    HString text("line1\r\nline2\nline3\rline4");
    EXPECT_EQ(regex.ReplaceText(text, "\\r?\\n", "<BR>\n", 0), 2);
    EXPECT_STREQ(text.GetText(), "line1<BR>\nline2<BR>\nline3\rline4");
}

TEST(HRegexTest, CaseSenseOfTheFirstFlag)
{
    HRegex regex;
    HString text("<BR><br>");
    EXPECT_EQ(regex.ReplaceText(text, "<br", "[", 0), 2);  // 0: without case
    EXPECT_STREQ(text.GetText(), "[>[>");
    text = "<BR><br>";
    // With 1 the case counts, so only the lower-case tag at offset 4 matches and the upper-case
    // one stays.
    EXPECT_EQ(regex.ReplaceText(text, "<br", "[", 1), 1);
    EXPECT_STREQ(text.GetText(), "<BR>[>");
    HString none("nothing here");
    // No match gives 0 and leaves the text alone; a pattern that cannot be compiled gives -1
    // instead.
    EXPECT_EQ(regex.ReplaceText(none, "<br", "[", 0), 0);
    EXPECT_STREQ(none.GetText(), "nothing here");
}

TEST(HRegexTest, MultiLineAndDotAll)
{
    const char text[] = "a\nb";
    struct Case {
        const char* pattern;
        int multiLine;
        int dotAll;
        bool found;
    };
    // Each pattern runs with its flag off and on: ^ matches after the \n only with multiLine, and
    // the dot takes the \n only with dotAll.
    const Case cases[] = {
        {"^b", 0, 0, false}, {"^b", 1, 0, true}, {"a.b", 0, 0, false}, {"a.b", 0, 1, true},
    };
    for (const Case& c : cases) {
        HRegex regex(c.pattern, 1, c.multiLine, c.dotAll);
        ASSERT_TRUE(regex.IsCompiled());
        // The first argument is the start of the text, the second the place to search from. Both
        // range pointers may be null when only the answer matters.
        EXPECT_EQ(regex.Find(text, text, nullptr, nullptr), c.found) << c.pattern;
    }
}

TEST(HRegexTest, ReplacementIsLiteral)
{
    // The pattern has a group, so a replacement that expanded $1 would put "oo" into the result.
    // The backslash and the n also stay two separate characters.
    HRegex regex("(o+)", 1, 0, 0);
    HString out;
    EXPECT_EQ(regex.ReplaceAll("foo boo", "$1\\n", out), 2);
    EXPECT_STREQ(out.GetText(), "f$1\\n b$1\\n");
}

TEST(HRegexTest, EmptyMatches)
{
    HRegex regex("x*", 1, 0, 0);
    HString out;
    // Before each character, never after the last.
    EXPECT_EQ(regex.ReplaceAll("abc", "-", out), 3);
    EXPECT_STREQ(out.GetText(), "-a-b-c");
    // Multi-byte characters stay whole.
    EXPECT_EQ(regex.ReplaceAll("\u3042\U0001F600z", "-", out), 3);
    EXPECT_STREQ(out.GetText(), "-\u3042-\U0001F600-z");
    // Mixed with real matches.
    EXPECT_EQ(regex.ReplaceAll("axxb", "-", out), 3);
    // An empty match before a, the real match xx, then an empty match before b: three dashes, two
    // of them side by side.
    EXPECT_STREQ(out.GetText(), "-a--b");
}

TEST(HRegexTest, ReplaceAllIntoItsOwnText)
{
    HRegex regex("\u65e5\u672c", 1, 0, 0);
    HString text("\u65e5\u672c\u8a9e\u3068\u65e5\u672c");
    // The source pointer belongs to the string that receives the result, so the source must be
    // read to its end before that string changes.
    EXPECT_EQ(regex.ReplaceAll(text.GetText(), "JP", text), 2);
    EXPECT_STREQ(text.GetText(), "JP\u8a9e\u3068JP");
}

TEST(HRegexTest, FindWorksInByteOffsets)
{
    const char text[] = "\u65e5\u672c1234\u8a9e56";
    HRegex regex("[0-9]+", 1, 0, 0);
    int start = -1;
    int end = -1;
    // The two leading characters take three bytes each, so the digits start at 6; the end is
    // exclusive, 6 + 4 = 10.
    ASSERT_TRUE(regex.FindFrom(text, 0, &start, &end));
    EXPECT_EQ(start, 6);
    EXPECT_EQ(end, 10);
    // FindNext takes no text: it goes on behind the last match in the text given to FindFrom. The
    // character between the digit runs fills bytes 10 to 12.
    ASSERT_TRUE(regex.FindNext(&start, &end));
    EXPECT_EQ(start, 13);
    EXPECT_EQ(end, 15);
    // Asking for the range reports the last match again without moving on, and either pointer may
    // be null.
    ASSERT_TRUE(regex.GetMatchRange(&start, nullptr));
    EXPECT_EQ(start, 13);
    EXPECT_FALSE(regex.FindNext(&start, &end));

    // Offset 8 lies within 1234; the match starts right there and is not widened back to 6.
    ASSERT_TRUE(regex.FindFrom(text, 8, &start, &end));
    EXPECT_EQ(start, 8);
    // An offset behind the 15 bytes of the text is a plain failure, not a read past the end.
    EXPECT_FALSE(regex.FindFrom(text, 100, &start, &end));
}

TEST(HRegexTest, FindMovesIntoTheNextCharacter)
{
    const char text[] = "\u3042a\u3042b";  // bytes: E3 81 82 'a' E3 81 82 'b'
    HRegex any(".", 1, 0, 0);
    const char* start = nullptr;
    const char* end = nullptr;
    // text + 1 is inside the first character, so the search moves forward to the next whole one,
    // the a at byte 3.
    ASSERT_TRUE(any.Find(text, text + 1, &start, &end));
    EXPECT_EQ(start, text + 3);
    EXPECT_EQ(end, text + 4);

    HRegex hiragana("\u3042", 1, 0, 0);
    // The first character is skipped because the search starts within it, so the second one, bytes
    // 4 to 6, is found.
    ASSERT_TRUE(hiragana.Find(text, text + 2, &start, &end));
    EXPECT_EQ(start, text + 4);
    EXPECT_EQ(end, text + 7);
    ASSERT_TRUE(hiragana.Find(text, text, &start, nullptr));
    EXPECT_EQ(start, text);
    EXPECT_FALSE(hiragana.Find("", "", &start, &end));
    EXPECT_FALSE(hiragana.Find(nullptr, nullptr, &start, &end));
}

TEST(HRegexTest, BadPatternsLeaveAnEmptyObject)
{
    // The anchors make the whole text match or fail, so the one space is enough to refuse "user
    // name".
    HRegex regex("^[a-zA-Z0-9_\\.]+$", 0, 0, 0);
    ASSERT_TRUE(regex.IsCompiled());
    EXPECT_TRUE(regex.Find("user.name_01", "user.name_01", nullptr, nullptr));
    EXPECT_FALSE(regex.Find("user name", "user name", nullptr, nullptr));

    // A null pattern changes nothing.
    EXPECT_FALSE(regex.Compile(nullptr, 0, 0, 0));
    EXPECT_TRUE(regex.IsCompiled());

    // A syntax error empties the object.
    EXPECT_FALSE(regex.Compile("(unclosed", 0, 0, 0));
    EXPECT_FALSE(regex.IsCompiled());
    EXPECT_FALSE(regex.Find("x", "x", nullptr, nullptr));
    int start = 0;
    EXPECT_FALSE(regex.FindNext(&start, nullptr));
    EXPECT_FALSE(regex.FindFrom("x", 0, &start, nullptr));
    HString out;
    // Without a compiled pattern the source is still copied to the output, so a caller can use the
    // output even when the count is 0.
    EXPECT_EQ(regex.ReplaceAll("keep me", "-", out), 0);
    EXPECT_STREQ(out.GetText(), "keep me");

    HString text("unchanged");
    EXPECT_EQ(regex.ReplaceText(text, "[", "-", 0), -1);
    EXPECT_STREQ(text.GetText(), "unchanged");

    HRegex fresh;
    EXPECT_FALSE(fresh.FindNext(&start, nullptr));
    // The output still holds "keep me" here, so an empty result shows that it was overwritten.
    EXPECT_EQ(fresh.ReplaceAll("", "-", out), 0);
    EXPECT_TRUE(out.IsEmpty());
}

}  // namespace
