// HTML turned into plain text.
#include "markup/HtmlToText.h"

#include <gtest/gtest.h>

#include "core/HString.h"

namespace {

TEST(HtmlToTextTest, Table)
{
    struct Case {
        const char* html;
        const char* expected;
    } cases[] = {
        {"<p>a</p><p>b</p>", "a\nb"},
        {"<b>x</b>y", "xy"},
        {"a<br>b", "a\nb"},
        {"a<BR clear=all>b<hr>c", "a\nb\nc"},
        {"&amp;lt;", "&lt;"},  // the ampersand entity is decoded last
        {"&nbsp;&lt;&gt;&quot;&copy;", " <>\"&copy;"},
        {"<blockquote>q1<br>q2</blockquote>", "> q1\n> q2"},
        {"<table><tr><td>1</td><td>2</td></tr><tr><td>3</td></tr></table>", "1 2\n3"},
        {"x\r\n<div> in </div>\ny", "x\nin\ny"},
        {"<P></P>a<UL><LI>one</LI><LI>two</LI></UL>b", "a\none\ntwo\nb"},
        {"<span>s</span><pre>p</pre>t", "s\np\nt"},
        {"a</blockquote>b", "a\nb"},  // an end tag outside a quote quotes nothing
        {"", ""},
    };
    for (const Case& c : cases) {
        // The old content shows that the result replaces what the string held; the empty input at
        // the end of the table must leave "" and not "old".
        HString out("old");
        HtmlToText(c.html, out);
        EXPECT_STREQ(out.GetText(), c.expected) << c.html;
    }
}

TEST(HtmlToTextTest, InlineTagsAndTagNames)
{
    // The list ends at the null pointer. Upper-case names also match "b" and "font", attributes or
    // not, but a name must match whole: "B" leaves <bx> alone.
    const char* const names[] = {"B", "FONT", nullptr};
    HString text("<b>x</B><font color=red>y</font><bx>z</bx><p >w</p>");
    RemoveInlineTags(text, names);
    EXPECT_STREQ(text.GetText(), "xy<bx>z</bx><p >w</p>");

    HString name;
    GetTagName("</Table >", name);
    EXPECT_STREQ(name.GetText(), "Table");
    // A name ends at the first character that is not a letter, so the digit of "h1" is lost.
    GetTagName("<h1>", name);
    EXPECT_STREQ(name.GetText(), "h");
}

TEST(HtmlToTextTest, NestedQuotesGetOneMarkPerLine)
{
    // Depth adds no marks: "c" lies two quotes deep and still gets a single "> ". The tags stay,
    // and text after the outer end tag is unmarked.
    HString text("x</blockquote>a<blockquote>b<blockquote>c\nc</blockquote>d</blockquote>e");
    QuoteBlockquotes(text);
    EXPECT_STREQ(text.GetText(),
                 "x</blockquote>a<blockquote>> b<blockquote>> c\n> c</blockquote>> d</blockquote>e");
}

}  // namespace
