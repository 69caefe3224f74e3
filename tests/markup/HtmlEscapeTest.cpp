// Escapes of the output modes, plain text with links, and secure-access
// link rewriting.
#include "markup/HtmlEscape.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "core/HException.h"
#include "core/HString.h"
#include "OutputSinkTestSupport.h"

namespace {

using lrtest::OutputSinkTest;

class HtmlEscapeTest : public OutputSinkTest {};

TEST_F(HtmlEscapeTest, HtmlEscapeTable)
{
    struct Case {
        const char* text;
        int amp;
        int apos;
        const char* expected;
    } cases[] = {
        {"<a href=\"x\">", 1, 0, "&lt;a href=&quot;x&quot;&gt;"},
        {"Tom & Jerry's", 1, 0, "Tom &amp; Jerry's"},
        {"Tom & Jerry's", 0, 1, "Tom & Jerry&#39;s"},
        {"x\r\ny\rz", 1, 0, "x\ny\rz"},            // only a CR before an LF goes
        {"\xE6\x97\xA5\xE6\x9C\xAC", 1, 1, "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"bad\xC3", 1, 0, "bad\xEF\xBF\xBD"},      // a cut sequence reads as U+FFFD
        {"a\xFF<b\xE6\x97\xA5>", 1, 0, "a\xEF\xBF\xBD&lt;b\xE6\x97\xA5&gt;"},
        {"<<&>>\r\n\r\nx\r", 1, 1, "&lt;&lt;&amp;&gt;&gt;\n\nx\r"},
        {"", 1, 1, ""},
    };
    for (const Case& c : cases) {
        HtmlEscape(c.text, c.amp, c.apos);
        EXPECT_EQ(Captured(), c.expected) << c.text;
    }
}

TEST_F(HtmlEscapeTest, JsonEscapeTable)
{
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"\\\"", "\\\\\\\""},  // backslashes doubled before quotes are escaped
        {"a/b", "a\\/b"},
        {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
        {"\x01\x1f", "\\u0001\\u001f"},
        {"x\xE2\x80\xA8y\xE2\x80\xA9z", "x\\u2028y\\u2029z"},
        {"\xE2\x80\xA6 <&>'", "\xE2\x80\xA6 <&>'"},
    };
    for (const Case& c : cases) {
        OutputJsonText(c.text);
        EXPECT_EQ(Captured(), c.expected) << c.text;
    }
}

TEST_F(HtmlEscapeTest, CsvAndPlainText)
{
    OutputCsvText("a\"b\r\nc");
    EXPECT_EQ(Captured(), "a\"\"b&#010;c");

    system_.rawLineFeed = true;
    OutputCsvText("a\"b\r\nc\n");
    EXPECT_EQ(Captured(), "a\"\"b<LF>c<LF>");

    OutputPlainText("x\r\ny\r\"&<");
    EXPECT_EQ(Captured(), "x\ny\"&<");

    SetOutputSystem(nullptr);
    for (auto write : {OutputCsvText, OutputPlainText}) {
        try {
            write("x");
            ADD_FAILURE() << "no system object";
        } catch (HServerException& e) {
            EXPECT_EQ(e.GetCode(), ServerError::ObjectNotFound);
        }
    }
    EXPECT_EQ(Captured(), "");
}

// A cell a spreadsheet would run as a formula gets an apostrophe in front,
// wherever the cell starts; the same text inside a cell stays as it is.
TEST_F(HtmlEscapeTest, CsvFormulaCellsGetAnApostrophe)
{
    struct Case {
        const char* before;  // written raw ahead of the text
        const char* text;
        const char* expected;
    } cases[] = {
        {"\n\"", "=HYPERLINK(\"http://x\")", "\n\"'=HYPERLINK(\"\"http://x\"\")"},
        {"\n\"", "+1", "\n\"'+1"},
        {"\n\"", "-5", "\n\"'-5"},
        {"\n\"", "@SUM(A1)", "\n\"'@SUM(A1)"},
        {"\n\"", "\t=1", "\n\"'\t=1"},
        {"\n\"", "\r=1", "\n\"'=1"},             // the CR itself is dropped
        {"\"a\",\"", "=1", "\"a\",\"'=1"},         // a later cell of the row
        {"\"a\"\n\"", "=1", "\"a\"\n\"'=1"},       // the first cell of the next row
        {"\n", "=1", "\n'=1"},                     // an unquoted cell
        {"\xEF\xBB\xBF\"", "=1", "\xEF\xBB\xBF\"'=1"},  // after the byte-order mark
        {"\n\"x ", "=1", "\n\"x =1"},              // inside a cell
        {"\n\"a\"\"", "=1", "\n\"a\"\"=1"},        // after a doubled quote
        {"\n\"a,", "=1", "\n\"a,=1"},              // ',' inside a quoted cell
        {"\n\"", "a=1", "\n\"a=1"},
        {"\n\"", "5-3", "\n\"5-3"},
        {"\n\"", " =1", "\n\" =1"},
        {"\n\"", "", "\n\""},
    };
    for (const Case& c : cases) {
        ClearOutputBuffer();  // each case is a document of its own
        WriteOutput(c.before);
        OutputCsvText(c.text);
        EXPECT_EQ(Captured(), c.expected) << c.before << c.text;
    }
    ClearOutputBuffer();
    // A line break the system writes past the sink ends the row as well.
    system_.rawLineFeed = true;
    WriteOutput("\"a\"");
    system_.WriteRawLineFeed();
    WriteOutput("\"");
    OutputCsvText("=1");
    EXPECT_EQ(Captured(), "\"a\"<LF>\"'=1");
}

TEST_F(HtmlEscapeTest, EscapesIntoStrings)
{
    HString out;
    HtmlEscapeText(HString("<\"a\" & 'b'>\r\n"), out);
    EXPECT_STREQ(out.GetText(), "&lt;&quot;a&quot; &amp; 'b'&gt;\n");

    HtmlEscapeMultiline("a  <b>\r\n\"c\"\nd\re", out);
    EXPECT_STREQ(out.GetText(), "a&nbsp;&nbsp;&lt;b&gt;<BR>\n&quot;c&quot;<BR>\nd\re");
    EXPECT_EQ(Captured(), "");
}

TEST_F(HtmlEscapeTest, PreformattedTextSpacesAndTabs)
{
    EXPECT_EQ(OutputPreformattedText(" a  b\tc", 0, 0, 0), 2);
    EXPECT_EQ(Captured(), "&nbsp;a&nbsp; b&nbsp;&nbsp;&nbsp;c");

    // Not at the start of its line: a single space stays.
    EXPECT_EQ(OutputPreformattedText(" x\r\n", 3, 1, 1), 0);
    EXPECT_EQ(Captured(), " x\n");
    EXPECT_EQ(OutputPreformattedText("\tq'", 8, 1, 1), 7);
    EXPECT_EQ(Captured(), "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;q&#39;");

    SetNetscape3OrLaterTest([] { return true; });
    EXPECT_EQ(OutputPreformattedText("  a\tb", 0, 1, 0), 0);
    EXPECT_EQ(Captured(), "  a\tb");
}

TEST_F(HtmlEscapeTest, FindNextLinkTable)
{
    struct Case {
        const char* text;
        int kind;
        int position;
        int count;
    } cases[] = {
        {"see http://x.jp/ now", kLinkWeb, 4, 7},
        {"https://a http://b", kLinkWeb, 0, 8},
        {"go lr.exe?page=A", kLinkWeb, 3, 7},
        {"go lr.cgi?page=A", kLinkWeb, 3, 7},
        {"lr.cgi then lr.cgi?x", kLinkNone, -1, 7},  // only a name's first place counts
        {"mail a.b@c.jp or http://x", kLinkMail, 5, 4},
        {"http://x then a@b", kLinkWeb, 0, 7},
        {"a @b", kLinkNone, -1, 7},  // an at sign after a space starts nothing
        {"plain text", kLinkNone, -1, 7},
    };
    for (const Case& c : cases) {
        int position = 99;
        int count = 99;
        EXPECT_EQ(FindNextLink(c.text, -1, &position, &count), c.kind) << c.text;
        EXPECT_EQ(position, c.position) << c.text;
        EXPECT_EQ(count, c.count) << c.text;
    }
    // Nothing past the given length is looked at.
    int position = 0;
    int count = 0;
    EXPECT_EQ(FindNextLink("ab\nhttp://x", 2, &position, &count), kLinkNone);
}

TEST_F(HtmlEscapeTest, AutoLinkTextTable)
{
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"", "<br>\n"},
        {"a\nb\n", "a<br>\nb<br>\n"},
        {"a&#010;b", "a<br>\nb"},
        {"a\r\nb", "a<br>\nb"},
        {"see http://x.jp/?a=1&b=2 now",
         "see <a href=\"http://x.jp/?a=1&amp;b=2\">http://x.jp/?a=1&amp;b=2</a> now"},
        {"lr.cgi?page=Top", "<a href=\"lr.exe?page=Top\">lr.cgi?page=Top</a>"},
        {"to taro.y@mail.example.jp.", "to <a href=\"mailto:taro.y@mail.example.jp.\">taro.y@mail.example.jp.</a>"},
        {"a @b", "a @b"},
        // A link on a later line belongs to that line.
        {"x\nhttp://y", "x<br>\n<a href=\"http://y\">http://y</a>"},
        {"  <b>\thttp://q", "&nbsp; &lt;b&gt;&nbsp;&nbsp;&nbsp;<a href=\"http://q\">http://q</a>"},
    };
    for (const Case& c : cases) {
        OutputAutoLinkText(c.text, 1, 0);
        EXPECT_EQ(Captured(), c.expected) << c.text;
    }

    OutputLineWithLinks("x", -1, 1, 0, 1, 0);
    EXPECT_EQ(Captured(), "x<br>\n");

    system_.mailLink = "MAIL:";
    OutputAutoLinkText("ask a@b.jp", 1, 0);
    EXPECT_EQ(Captured(), "ask MAIL:a@b.jp");
}

TEST_F(HtmlEscapeTest, SecureAccessLinks)
{
    struct Case {
        bool secure;
        const char* url;
        const char* expected;
    } cases[] = {
        {true, "https://acme.example.com/lr.exe?x=https://acme.x", "https://acme.s.example.com/lr.exe?x=https://acme.s.x"},
        {false, "https://acme.s.example.com/a", "https://acme.example.com/a"},
        {true, "https://other.example.com/a", "https://other.example.com/a"},
        {true, "http://acme.example.com/a", "http://acme.example.com/a"},
        {false, "https://acme.example.com/a", "https://acme.example.com/a"},
    };
    setenv("HTTP_HOST", "acme.example.com", 1);
    for (const Case& c : cases) {
        if (c.secure)
            setenv("HTTP_X_KORVEL_SECURE_ID", "1", 1);
        else
            unsetenv("HTTP_X_KORVEL_SECURE_ID");
        HString url(c.url);
        SetSecureAccessConfig(false, "example.com");
        AdjustSecureAccessUrl(url);
        EXPECT_STREQ(url.GetText(), c.url) << "cloud setting off";
        SetSecureAccessConfig(true, "example.com");
        AdjustSecureAccessUrl(url);
        EXPECT_STREQ(url.GetText(), c.expected) << c.url;
    }

    // A host without a label before its first dot changes nothing.
    setenv("HTTP_HOST", ".example.com", 1);
    HString url("https://.example.com/");
    AdjustSecureAccessUrl(url);
    EXPECT_STREQ(url.GetText(), "https://.example.com/");
    unsetenv("HTTP_HOST");
    unsetenv("HTTP_X_KORVEL_SECURE_ID");

    // The viewer and the link writers rewrite through the same rule.
    setenv("HTTP_HOST", "acme.example.com", 1);
    setenv("HTTP_X_KORVEL_SECURE_ID", "1", 1);
    OutputAutoLinkText("https://acme.example.com/", 1, 0);
    EXPECT_EQ(Captured(), "<a href=\"https://acme.s.example.com/\">https://acme.example.com/</a>");
    unsetenv("HTTP_HOST");
    unsetenv("HTTP_X_KORVEL_SECURE_ID");
}

}  // namespace
