// Text and list helpers: wrapping, quoting, line values, splitting, number
// tests, extensions, image tags and id lookups.

#include "app/LRTextUtil.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "core/HItems.h"
#include "core/HValue.h"
#include "objdb/HArgs.h"
#include "system/HEnvObject.h"
#include "system/HGeneralSystem.h"
#include "program/Wiring.h"

namespace {

// The output starts with old text, so a WrapText that appended to it or left it alone would show
// up in the comparison.
std::string Wrap(const char* text, int width)
{
    HString out("stale");
    WrapText(HString(text), out, width);
    return out.GetText();
}

// GetNext returns the current entry and moves the position on; a null position ends the walk. The
// copies let a test compare content and order in one step.
std::vector<std::string> Texts(const StringList& list)
{
    std::vector<std::string> out;
    HPosition pos = list.GetHeadPosition();
    while (pos != nullptr)
        out.emplace_back(list.GetNext(pos)->GetText());
    return out;
}

// The width counts columns, not bytes or characters: at width 5 the ideographs break as at width
// 4, since a third would need six columns. A width of zero or less returns the text untouched, CR
// LF included, while a positive one also rewrites the line ends.
TEST(LRTextUtilTest, WrapText)
{
    // Six ideographs, two columns each, a break opportunity between any two.
    const char* ideographs = "\u65e5\u672c\u8a9e\u65e5\u672c\u8a9e";
    struct Case {
        const char* text;
        int width;
        std::string expected;
    } cases[] = {
        {"ab\r\ncd\r\n", 0, "ab\r\ncd\r\n"},
        {"ab\r\ncd", -3, "ab\r\ncd"},
        // No break opportunity: cut between characters.
        {"0123456789abc", 10, "0123456789\nabc"},
        {"0123456789abcdefghijklmnopqrstu", 10, "0123456789\nabcdefghij\nklmnopqrst\nu"},
        {ideographs, 4, "\u65e5\u672c\n\u8a9e\u65e5\n\u672c\u8a9e"},
        {ideographs, 5, "\u65e5\u672c\n\u8a9e\u65e5\n\u672c\u8a9e"},
        // A cut never parts a letter from its combining mark.
        {"a\u0301b\u0301c\u0301d", 2, "a\u0301b\u0301\nc\u0301d"},
        // Not even one character fits: the line stays as it is.
        {ideographs, 1, ideographs},
        // Words move to the next line whole; the space stays behind.
        {"aaaa bbbb\ncc", 5, "aaaa \nbbbb\ncc"},
        // Every line on its own; CR LF becomes LF; a final line end stays.
        {"abc def\r\nxy\r\n", 4, "abc \ndef\nxy\n"},
        {"\n\n", 3, "\n\n"},
        {"", 3, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Wrap(c.text, c.width), c.expected) << c.text << " / " << c.width;
}

TEST(LRTextUtilTest, QuoteLines)
{
    HString out;
    QuoteLines(HString("a\nb"), out, "> ");
    EXPECT_STREQ(out.GetText(), "> a\n> b");
    // The prefix goes at the start and behind each line feed, so a text with one line feed gets
    // two prefixes, the last with nothing after it. By the same rule an empty text becomes the
    // bare prefix.
    QuoteLines(HString("a\n"), out, "> ");
    EXPECT_STREQ(out.GetText(), "> a\n> ");
    QuoteLines(HString(""), out, ">");
    EXPECT_STREQ(out.GetText(), ">");
}

TEST(LRTextUtilTest, GetLineValue)
{
    const HString block("Code:12\r\nName:x");
    HString out("stale");
    // The result is the position just behind the value. "Name:" starts at 9 and its value is the
    // one character at 14, which gives 15, the length of the block. For "Code:" it is 7, the
    // position of the CR.
    EXPECT_EQ(GetLineValue(block, "Name:", 0, out), 15);
    EXPECT_STREQ(out.GetText(), "x");
    EXPECT_EQ(GetLineValue(block, "Code:", 0, out), 7);
    EXPECT_STREQ(out.GetText(), "12");
    EXPECT_EQ(GetLineValue(block, "Mail:", 0, out), -1);
    EXPECT_STREQ(out.GetText(), "");
    // From a later start only a line after a line feed counts.
    EXPECT_EQ(GetLineValue(block, "Code:", 1, out), -1);
    // Position 7 is the CR that ended the first value. The line feed at 8 still lies ahead, so the
    // line starting at 9 is found; an earlier result can therefore serve as the next start.
    EXPECT_EQ(GetLineValue(block, "Name:", 7, out), 15);
    EXPECT_EQ(GetLineValue(block, "Name:", 99, out), -1);
    // A blank or empty name is not a failed search: it answers 0, not -1, and leaves the value
    // empty.
    EXPECT_EQ(GetLineValue(block, " \t", 0, out), 0);
    EXPECT_EQ(GetLineValue(block, "", 0, out), 0);
    EXPECT_STREQ(out.GetText(), "");
    // The name is matched as bytes: no separator is skipped.
    EXPECT_EQ(GetLineValue(block, "Code", 0, out), 7);
    EXPECT_STREQ(out.GetText(), ":12");

    // The line exists but its value is empty, and that counts as having none. GetLineValue tells
    // the two apart by its position.
    EXPECT_FALSE(HasLineValue(HString("Code:\r\nName:x"), "Code:", out));
    EXPECT_TRUE(HasLineValue(HString("Code:\r\nName:x"), "Name:", out));
    EXPECT_STREQ(out.GetText(), "x");
    EXPECT_FALSE(HasLineValue(HString("Code:1"), "", out));
}

TEST(LRTextUtilTest, GetLineValuesAppendsNonEmptyValuesInOrder)
{
    const HString block("Tel:1\r\nTel:\nFax:3\nTel:2");
    StringList list;
    list.AddText("old");
    // The empty second "Tel:" is skipped, the "Fax:" line in between does not stop the search, and
    // "old" stays because values are appended.
    EXPECT_TRUE(GetLineValues(block, "Tel:", list));
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"old", "1", "2"}));

    // No matching line: the list stays and the answer says whether it holds
    // anything.
    EXPECT_TRUE(GetLineValues(block, "Mail:", list));
    EXPECT_EQ(list.GetCount(), 3u);
    StringList empty;
    EXPECT_FALSE(GetLineValues(block, "Mail:", empty));
    EXPECT_FALSE(GetLineValues(block, "  ", empty));
}

TEST(LRTextUtilTest, Splitting)
{
    StringList list;
    list.AddText("stale");
    // SplitLines replaces what the list held and drops empty lines, so a run of line ends counts
    // as one break.
    SplitLines(list, "a\r\n\r\nb\n");
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"a", "b"}));
    SplitLines(list, "a\r\n\nb");
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"a", "b"}));
    SplitLines(list, nullptr);
    EXPECT_EQ(list.GetCount(), 0u);

    // Unlike SplitLines, this keeps empty pieces: the blank between the two commas is trimmed to
    // "" and still takes its place, so positions match the fields of the text.
    SplitAndTrim(list, " a , ,b", ",");
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"a", "", "b"}));
    // The separator is matched as a whole string, not as a set of characters; otherwise ";;" would
    // leave an empty piece between "x" and "y".
    SplitAndTrim(list, "x;; y\t", ";;");
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"x", "y"}));
    // An empty text still gives one empty piece, never an empty list. An empty separator splits
    // nowhere.
    SplitAndTrim(list, "", ",");
    EXPECT_EQ(Texts(list), (std::vector<std::string>{""}));
    SplitAndTrim(list, "a,b", "");
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"a,b"}));
}

TEST(LRTextUtilTest, SetListLines)
{
    HArgs vector{HValue("old")};
    SetListLines(vector, "a\r\n\nb\n");
    // A fatal check, because both entries are read right after it.
    ASSERT_EQ(vector.GetCount(), 2);
    EXPECT_EQ(vector.GetAt(0).GetType(), HValue::kString);
    EXPECT_STREQ(vector.GetAt(0).GetCString(), "a");
    EXPECT_STREQ(vector.GetAt(1).GetCString(), "b");
    SetListLines(vector, nullptr);
    EXPECT_EQ(vector.GetCount(), 0);
    // The null text has just emptied the vector. Without a new entry the check of "" would pass
    // even if the call did nothing.
    vector.Add(HValue("x"));
    SetListLines(vector, "");
    EXPECT_EQ(vector.GetCount(), 0);
}

// The two functions differ on purpose-made cases such as "0123": IsNumberValue refuses it for its
// leading zero, while ToNumberValue turns it into 123. A time stamp is not a number, although it
// is set from one.
TEST(LRTextUtilTest, NumberValues)
{
    HValue integer;
    integer.SetInt(3);
    HValue real;
    real.SetDouble(0.5);
    HValue stamp;
    stamp.SetTimeStamp(100);
    struct Case {
        HValue value;
        bool isNumber;
    } cases[] = {
        {integer, true},         {real, true},           {HValue("12"), true},   {HValue("-5"), true},
        {HValue("1.25"), true},  {HValue("0123"), false}, {HValue("abc"), false}, {HValue(""), false},
        {HValue(), false},       {stamp, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsNumberValue(c.value), c.isNumber) << c.value.GetText().GetText();

    HValue v("0123");
    EXPECT_TRUE(ToNumberValue(v));
    EXPECT_EQ(v.GetType(), HValue::kDouble);
    EXPECT_EQ(v.GetDouble(), 123.0);
    v.SetText("-5");
    EXPECT_TRUE(ToNumberValue(v));
    EXPECT_EQ(v.GetType(), HValue::kInt);
    EXPECT_EQ(v.GetInt(), -5);
    // This would fit a 32-bit integer, yet it becomes a double, while "-5" becomes an integer.
    // Callers must look at the type before they read the value.
    v.SetText("1234567890");
    EXPECT_TRUE(ToNumberValue(v));
    EXPECT_EQ(v.GetType(), HValue::kDouble);
    EXPECT_EQ(v.GetDouble(), 1234567890.0);
    v.SetText("-1.5");
    EXPECT_TRUE(ToNumberValue(v));
    EXPECT_EQ(v.GetDouble(), -1.5);
    // Only plain decimal notation converts: exponents, hex and a leading blank are refused. A
    // refused value stays a string.
    for (const char* text : {"abc", "1e5", "0x10", "1.2.3", "-", "", " 5"}) {
        v.SetText(text);
        EXPECT_FALSE(ToNumberValue(v)) << text;
        EXPECT_EQ(v.GetType(), HValue::kString) << text;
    }
    // The answer means that a text was converted, not that the value is a number, so an integer
    // gives false and keeps its value.
    EXPECT_FALSE(ToNumberValue(integer));
    EXPECT_EQ(integer.GetInt(), 3);
}

TEST(LRTextUtilTest, FileExtensionAndIdIndex)
{
    HString out;
    EXPECT_TRUE(GetFileExtension("a.tar.gz", out));
    EXPECT_STREQ(out.GetText(), "gz");
    EXPECT_TRUE(GetFileExtension(".profile", out));
    EXPECT_STREQ(out.GetText(), "profile");
    // The cast gives all the entries one type; a bare nullptr among the literals would keep the
    // compiler from deducing the list.
    for (const char* name : {"a.", "abc", "", static_cast<const char*>(nullptr)}) {
        out = "stale";
        EXPECT_FALSE(GetFileExtension(name, out)) << (name ? name : "(null)");
        EXPECT_STREQ(out.GetText(), "");
    }

    const std::vector<uint32_t> ids{5, 7, 5};
    // The id 5 stands at positions 0 and 2, and the first one wins.
    EXPECT_EQ(FindIdIndex(5, ids), 0);
    EXPECT_EQ(FindIdIndex(7, ids), 1);
    EXPECT_EQ(FindIdIndex(9, ids), -1);
    EXPECT_EQ(FindIdIndex(5, {}), -1);
}

// The application object answers the static path of the page files.
class StaticPathSystem : public HGeneralSystem {
public:
    // A fixed prefix makes the whole tag predictable: "image/new.gif" comes out as
    // "/krlr540/image/new.gif".
    void MakeExternalPath(HString& out, const char* relative) override
    {
        out.Format("/krlr540/%s", relative);
    }
};

TEST(LRTextUtilTest, MakeImageTag)
{
    StaticPathSystem system;
    WireSystemObject(system);
    HString out;
    // The browser tests keep their answers for the run: each agent starts
    // afresh.
    setenv("HTTP_USER_AGENT", "Mozilla/5.0 (X11; Linux x86_64) Firefox/115.0", 1);
    ResetBrowserTests();
    MakeImageTag(system, "new.gif", false, 0, 0, out);
    EXPECT_STREQ(out.GetText(), "<img src=\"/krlr540/image/new.gif\" alt=\"\">");
    // With the flag set, border="0" appears and a size is written only if it is not zero, so the
    // height is left out here. In the alt text the markup characters are escaped and the Japanese
    // letters pass unchanged.
    MakeImageTag(system, "new.gif", true, 16, 0, out, "icon", "開く<\"");
    EXPECT_STREQ(out.GetText(),
                 "<img src=\"/krlr540/image/new.gif\" alt=\"開く&lt;&quot;\" width=\"16\" border=\"0\" class=\"icon\">");

    setenv("HTTP_USER_AGENT", "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)", 1);
    ResetBrowserTests();
    // Under this agent the tag also gets align="absmiddle", which the Firefox agent above did not
    // get for the same flag.
    MakeImageTag(system, "a.png", true, 16, 12, out, "icon");
    EXPECT_STREQ(out.GetText(),
                 "<img src=\"/krlr540/image/a.png\" alt=\"\" width=\"16\" height=\"12\" border=\"0\" align=\"absmiddle\""
                 " class=\"icon\">");
    // The environment belongs to the whole process. The agent is removed first and the answers
    // reset after it, so later tests do not inherit this browser.
    unsetenv("HTTP_USER_AGENT");
    ResetBrowserTests();
}

}  // namespace
