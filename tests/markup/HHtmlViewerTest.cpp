// Stored HTML written into the page with its links rewritten.
#include "markup/HHtmlViewer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <regex>
#include <string>
#include <vector>

#include "OutputSinkTestSupport.h"

namespace {

using lrtest::OutputSinkTest;

// Captured() appears to hand over the output gathered since the previous call and then forget it:
// the tests below compare it with the output of one call at a time, without a reset in between. A
// test that needs the text twice must therefore keep it in a variable.
class HHtmlViewerTest : public OutputSinkTest {};

TEST_F(HHtmlViewerTest, WritesTagsAndRewritesMailLinks)
{
    struct Case {
        const char* format;
        const char* html;
        const char* expected;
    } cases[] = {
        {"lr.exe?page=MailSend&text=%s", "<a href=\"MAILTO:x@y.jp\" class=m>X</a>",
         "<a href=\"lr.exe?page=MailSend&text=x%40y%2Ejp\" class=\"m\">X</a>"},
        // The address stays one argument value.
        {"lr.exe?page=MailSend&text=%s", "<a href=\"mailto:x@y.jp&page=Admin\">X</a>",
         "<a href=\"lr.exe?page=MailSend&text=x%40y%2Ejp%26page%3DAdmin\">X</a>"},
        {"lr.exe?page=MailSend&text=%s", "<a HREF=\"mailto:x@y.jp\">X</a>", "<a HREF=\"mailto:x@y.jp\">X</a>"},
        {"", "<A href=\"mailto:x@y.jp\">X</A>", "<A href=\"mailto:x@y.jp\">X</A>"},
        {"100%%/%s/%d", "<a href='mailto:a\"b'>", "<a href=\"100%/a%22b/%d\">"},
        {"", "a<!-- hidden -->&amp;&lt;b<br/>c<!DOCTYPE html>", "a&amp;&lt;b<br></br>c"},
        {"", "<input disabled value>", "<input disabled=\"disabled\" value=\"\">"},
    };
    for (const Case& c : cases) {
        // A fresh viewer for each row keeps the link format of one row from reaching the next.
        HHtmlViewer viewer;
        viewer.SetMailLinkFormat(c.format);
        EXPECT_EQ(viewer.SetHtml(c.html), 1) << c.html;
        EXPECT_EQ(Captured(), c.expected) << c.html;
    }
    HHtmlViewer viewer;
    // Null input counts as success and writes nothing.
    EXPECT_EQ(viewer.SetHtml(nullptr), 1);
    EXPECT_EQ(Captured(), "");
}

TEST_F(HHtmlViewerTest, SyntaxErrorStopsWhereItIs)
{
    HHtmlViewer viewer;
    // The "$" inside the end tag stops the parse. Output is written while parsing, so a result of
    // 0 can still leave "<p>one" on the page. ShowSanitized behaves differently for such input, as
    // the last test shows.
    EXPECT_EQ(viewer.SetHtml("<p>one</p$>two"), 0);
    EXPECT_EQ(Captured(), "<p>one");
}

TEST_F(HHtmlViewerTest, WebLinksFollowTheSecureAccessRule)
{
    // The host, the absent secure id and the configuration must all be in place before SetHtml,
    // because the link is rewritten during that call. Here the host acme.s.example.com loses its
    // "s" label.
    setenv("HTTP_HOST", "acme.example.com", 1);
    unsetenv("HTTP_X_KORVEL_SECURE_ID");
    SetSecureAccessConfig(true, "example.com");
    HHtmlViewer viewer;
    // A mail format is set as well, to show that it leaves an https link alone.
    viewer.SetMailLinkFormat("m?%s");
    EXPECT_EQ(viewer.SetHtml("<a href=\"https://acme.s.example.com/x\">l</a>"), 1);
    EXPECT_EQ(Captured(), "<a href=\"https://acme.example.com/x\">l</a>");
    // The environment belongs to the whole process, so the host is removed again before other
    // tests run.
    unsetenv("HTTP_HOST");
}

// The tags of the shown HTML nest: every end tag closes the innermost open
// element, and nothing is left open. Anything else could close or reopen an
// element of the page around the mail.
std::string Unbalanced(const std::string& html)
{
    // Group 1 is "/" for an end tag and empty for a start tag; group 2 is the name. The match ends
    // at the first ">", which is sound only because the sanitizer writes ">" in attribute values
    // as a reference.
    static const std::regex tag("<(/?)([A-Za-z][A-Za-z0-9:]*)[^>]*>");
    // These names are skipped as start and as end tags, since they never hold content and would
    // otherwise stay on the stack.
    static const char* const voids[] = {"br", "hr", "img", "wbr", "col"};
    std::vector<std::string> open;
    for (std::sregex_iterator it(html.begin(), html.end(), tag), end; it != end; ++it) {
        std::string name = (*it)[2];
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        bool isVoid = false;
        for (const char* v : voids)
            isVoid = isVoid || name == v;
        if (isVoid)
            continue;
        // For "<div><span></div>" the stack holds div and span when "</div>" arrives. The
        // innermost name is span, so the result is "stray </div>".
        if ((*it)[1].length() == 0) {
            open.push_back(name);
        } else if (open.empty() || open.back() != name) {
            return "stray </" + name + ">";
        } else {
            open.pop_back();
        }
    }
    // An empty result means balanced; otherwise the innermost open element is named, such as "<b>
    // left open" for "<div><b>".
    return open.empty() ? "" : "<" + open.back() + "> left open";
}

std::string Lower(std::string text)
{
    // The cast is needed because tolower is undefined for negative values, which UTF-8 bytes can
    // be where char is signed.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Hostile bodies through the display path, with external images off and on.
// The output must nest, and no construct that loads, runs, positions or
// escapes the mail's box may come out.
TEST_F(HHtmlViewerTest, HostileBodiesStayInTheirBox)
{
    const char* bodies[] = {
        "</div></div><p>Your session has expired",
        "<div><span></div>x</span></div>",
        "<b><i>x</b></i></td></tr></table></body></html>x",
        "<table><tr><td>a<td>b<tr><td>c</table></div>",
        "<ul><li>a<li>b</ol></ul></li>",
        "<p>a<div>b</p></div>",
        "</td><td>cell<tr><li>item<dd>term</li></dd></tr>",
        "<p style=\"background:url(http://evil/a.png)\">x</p>",
        "<p style=\"background-image:image-set('http://evil/a.png' 1x)\">x</p>",
        "<p style='background-image:-webkit-image-set(\"http://evil/a.png\" 1x)'>x</p>",
        "<ul style=\"list-style-image:image-set('http://evil/a.png' 1x)\"><li>x</ul>",
        "<p style=\"background:cross-fade(url(http://evil/a.png), url(http://evil/b.png), 50%)\">x",
        "<p style=\"background:element(#top)\">x",
        "<p style=\"background-image:image('http://evil/a.png')\">x",
        "<p style=\"color:red;background:u\\rl(http://evil/a.png)\">x",
        "<p style=\"background:&#117;rl(http://evil/a.png)\">x",
        "<p style=\"background:url(x.png)\">x",
        "<a href=\"http://ok.example/\" ping=\"http://evil/p\">x</a>",
        "<img src=\"cid:a\" srcset=\"http://evil/a.png 1x\" longdesc=\"http://evil/d\" usemap=\"#m\">",
        "<table background=\"http://evil/a.png\"><tr><td background=\"http://evil/b.png\">x</table>",
        "<q cite=\"http://evil/c\">x</q><a xlink:href=\"javascript:alert(1)\">y</a>",
        "<video poster=\"http://evil/p.png\"></video><button formaction=\"http://evil/\">x</button>",
        "<a href=\"javascript:alert(1)\" action=\"http://evil/\">x</a>",
        "<p style=\"position:relative;top:-200px\">x</p>",
        "<div style=\"position:absolute;z-index:9999;left:0\">x</div>",
        "<div style=\"position:fixed\">x</div>",
        "<div style=\"transform:translate(0,-500px)\">x</div>",
        "<div style=\"margin-top:-300px;margin:0 0 0 -.5em\">x</div>",
        "<img src=\"x\"><img src=\"/\"><img src=\"small.jpg\"><img src=\"//evil/a.png\">",
        "<img src=\" /x?page=Logout\"><img src=\"javascript:alert(1)\"><img src=\"data:image/png,x\">",
        "<base href=\"http://evil/\"><meta http-equiv=\"refresh\" content=\"0;url=http://evil/\">x",
        "<form action=\"http://evil/\"><input name=\"p\" formaction=\"http://evil/\">x</form>",
        "<style>body{background:url(http://evil/a.png)}</style>x",
        "<div onclick=\"alert(1)\" id=\"top\" unknown=\"1\">x",
    };
    // The words must be lower case, as they are searched for in lowered output. ":-" catches a
    // negative length such as "margin-top:-300px", and " -." one later in a list, as in "0 -.5em".
    // "formatted view" comes from the fallback note, so finding it would mean that a body was
    // shown as plain text instead of being sanitized.
    const char* alwaysForbidden[] = {
        "image-set", "image(",  "cross-fade", "element(", "ping=",   "position", "transform", "z-index",
        ":-",        " -.",     "top:",       "left:",    "<base",   "<meta",    "<form",     "<input",
        "<style",    "<video",  "<button",    "srcset",   "poster",  "formaction", "action=", "xlink",
        "longdesc",  "usemap",  "cite=",      "background=", "javascript", "data:", "onclick", "id=",
        "unknown",   "src=\"x\"", "src=\"/", "src=\" /", "src=\"small", "src=\"//", "x.png", "formatted view"};
    for (int allow = 0; allow <= 1; ++allow) {
        for (const char* body : bodies) {
            HHtmlViewer viewer;
            EXPECT_EQ(viewer.ShowSanitized(body, allow), 1) << body;
            const std::string shown = Captured();
            EXPECT_EQ(Unbalanced(shown), "") << body << " -> " << shown;
            const std::string lower = Lower(shown);
            for (const char* word : alwaysForbidden)
                EXPECT_EQ(lower.find(word), std::string::npos) << word << " in " << body << " -> " << shown;
            if (allow == 0) {
                EXPECT_EQ(lower.find("url("), std::string::npos) << body << " -> " << shown;
                EXPECT_EQ(lower.find("evil"), std::string::npos) << body << " -> " << shown;
            }
        }
    }
    // What may load with external images on: absolute http(s) images and
    // background images of the mail's own box.
    HHtmlViewer viewer;
    EXPECT_EQ(viewer.ShowSanitized("<img src=\"https://ok.example/a.png\"><p style=\"background:url(cid:b)\">x", 1), 1);
    EXPECT_EQ(Captured(), "<img src=\"https://ok.example/a.png\" alt=\"\"><p style=\"background:url(cid:b)\">x</p>");
    // "</div>" closes the open span first and then the div. The later "</span></div>" find nothing
    // to close and vanish, leaving only their text.
    EXPECT_EQ(viewer.ShowSanitized("<div><span></div>x</span></div>"), 1);
    EXPECT_EQ(Captured(), "<div><span></span></div>x");
    EXPECT_EQ(viewer.ShowSanitized("</td><td>cell<tr><li>item<dd>term</li></dd></tr>"), 1);
    EXPECT_EQ(Captured(), "cellitemterm");
}

// Ordinary mail written carelessly is shown formatted; a body the parser
// cannot read shows its text under a note instead of nothing.
TEST_F(HHtmlViewerTest, SloppyMailIsShownAndUnreadableMailShowsItsText)
{
    HHtmlViewer viewer;
    // The second P closes the first, and "</TABLE>" closes the open TD and TR. End tags are
    // written in the case of their start tag, so "</a >" becomes "</A>". The sanitizer turns
    // "<br/>" into "<br>" before the viewer sees it, so no "</br>" follows, and the viewer then
    // expands the bare nowrap.
    EXPECT_EQ(viewer.ShowSanitized("<HTML><BODY><P>Hello<P>See <A HREF=http://ok.example/x>this</a >"
                                   "<br/><FONT color=red face=Arial>soon</FONT></p ><TABLE border=1><TR><TD>a"
                                   "<TD nowrap>b</TABLE></BODY></HTML>"),
              1);
    const std::string shown = Captured();
    EXPECT_EQ(shown,
              "<P>Hello</P><P>See <A HREF=\"http://ok.example/x\">this</A><br><FONT color=\"red\" face=\"Arial\">soon"
              "</FONT></P><TABLE border=\"1\"><TR><TD>a</TD><TD nowrap=\"nowrap\">b</TD></TR></TABLE>")
        << shown;
    EXPECT_EQ(Unbalanced(shown), "");

    // The result 0 reports the failed parse, yet the page receives a complete block: the note,
    // then the text passed as third argument, with spaces as "&nbsp;" and the newline as "<BR>".
    // Nothing of the half-parsed markup precedes it.
    EXPECT_EQ(viewer.ShowSanitized("<p>Dear <b>Ann</b>,<br>the $ fell.</p$>", 0, "Dear Ann,\nthe $ fell."), 0);
    EXPECT_EQ(Captured(), "<p><i>The formatted view could not be shown; the text follows.</i></p>\n"
                          "<div>Dear&nbsp;Ann,<BR>\nthe&nbsp;$&nbsp;fell.</div>\n");
    // Without a third argument the text is taken from the body itself: tags are removed, and
    // "&amp;" comes out escaped once, not twice.
    EXPECT_EQ(viewer.ShowSanitized("<p>Dear <b>Ann</b> &amp; co</p$>"), 0);
    const std::string text = Captured();
    EXPECT_NE(text.find("Dear&nbsp;Ann&nbsp;&amp;&nbsp;co"), std::string::npos) << text;
    EXPECT_EQ(text.find("<b>"), std::string::npos) << text;
}

}  // namespace
