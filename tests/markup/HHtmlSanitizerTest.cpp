#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "markup/HHtmlSanitizer.h"

namespace {

// The sanitized text, or "FAIL" when Sanitize answered 0 (output then empty).
std::string Clean(const char* html, int allowExternal = 0, int* external = nullptr) {
    HHtmlSanitizer sanitizer;
    sanitizer.SetAllowExternalImages(allowExternal);
    int result = sanitizer.Sanitize(html);
    if (external) *external = sanitizer.HasExternalImages();
    std::string out(sanitizer.GetOutput().GetText(), sanitizer.GetOutput().GetLength());
    if (result == 0) return out.empty() ? "FAIL" : "FAIL with output " + out;
    return out;
}

// Sanitizes each input with external images allowed or not and checks the
// output and the external-image flag.
struct CleanCase {
    const char* input;
    int allow;
    const char* output;
    int external;
};

template <std::size_t N>
void ExpectCleaned(const CleanCase (&cases)[N]) {
    for (const auto& c : cases) {
        int external = -1;
        EXPECT_EQ(c.output, Clean(c.input, c.allow, &external)) << c.input;
        EXPECT_EQ(c.external, external) << c.input;
    }
}

}  // namespace

TEST(HHtmlSanitizerTest, ElementsKeptDroppedAndClosed) {
    struct Case {
        const char* input;
        const char* output;
    } cases[] = {
        {"<script>alert(1)</script>x", "x"},
        {"<SCRIPT type=\"text/javascript\">var a = \"</p>\";</SCRIPT>x", "x"},
        {"a<iframe src=\"http://e/\"><p>in</p></iframe>b", "ab"},
        {"<object data=x><param name=a value=b><embed src=x></object>ok", "ok"},
        {"<style>p{color:red}</style>ok", "ok"},
        {"<div><span><span>x</span></span>y</div>", "<div><span><span>x</span></span>y</div>"},
        // Nested elements of the same forbidden name are skipped to the match.
        {"<select><select>a</select>b</select>c", "c"},
        {"<iframe/>after", "after"},
        // Optional-end elements are not closed; others are closed at the end.
        {"<p onclick=\"x()\">a", "<p>a</p>"},
        {"<div>a", "<div>a</div>"},
        {"<div><b>x", "<div><b>x</b></div>"},
        {"<ul><li>a</li><li>b</li></ul>", "<ul><li>a</li><li>b</li></ul>"},
        // Dropped tags whose content stays, also namespaced Office tags.
        {"<html><body><form action=x>t</form></body></html>", "t"},
        {"<p><o:p>text</o:p></p>", "<p>text</p>"},
        {"<st1:place>Tokyo</st1:place>", "Tokyo"},
        // Comments, DOCTYPE, XML declarations and CDATA write nothing.
        {"<?xml version=\"1.0\"?><!DOCTYPE html><!-- c -->a<![CDATA[<b>]]>", "a"},
        // Void elements: not allowed ones vanish; a self-closing BR loses "/".
        {"<input type=text value=x>a", "a"},
        {"a<br/>b<hr />", "a<br>b<hr>"},
        {"a</br>b", "ab"},
        // Stray "<" is escaped; a "<" ending the text fails the whole parse.
        {"a < b", "a &lt; b"},
        {"1<2 and 3<\n4", "1&lt;2 and 3&lt;\n4"},
        {"a <", "FAIL"},
        {"<p>x</p >", "<p>x</p>"},
        // Table parts and list items outside a table or list of the mail's
        // own would act on the page around it: only their content stays.
        {"<div><td>a</td><tr>b</tr><li>c</li><dd>d</div>", "<div>abcd</div>"},
        {"<ul><p>a<li>b<li><p>c</ul>", "<ul><p>a</p><li>b</li><li><p>c</p></li></ul>"},
        {"<P>a<p>b</P >", "<P>a</P><p>b</p>"},
        {"", "FAIL"},
        // Text and entities as written.
        {"&lt;script&gt; &amp; \xE6\x97\xA5\xE6\x9C\xAC", "&lt;script&gt; &amp; \xE6\x97\xA5\xE6\x9C\xAC"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.output, Clean(c.input)) << c.input;
}

TEST(HHtmlSanitizerTest, Attributes) {
    struct Case {
        const char* input;
        const char* output;
    } cases[] = {
        {"<p id=a name=b data-x=1 dynsrc=x onclick=y ONMOUSEOVER=z title=t class=c align=left>",
         "<p title=\"t\" class=\"c\" align=\"left\"></p>"},
        {"<span xml:lang=ja xlink:href=x lang=en>", "<span xml:lang=\"ja\" lang=\"en\"></span>"},
        {"<table><td nowrap>", "<table><td nowrap></td></table>"},
        {"<table><td NOWRAP=nowrap>", "<table><td NOWRAP></td></table>"},
        {"<table><td nowrap=yes>", "<table><td nowrap=\"yes\"></td></table>"},
        {"<span title='say \"hi\"'>", "<span title=\"say &quot;hi&quot;\"></span>"},
        // URL attributes other than A href and IMG src always go.
        {"<table background=x.gif><tr><td>", "<table><tr><td></td></tr></table>"},
        {"<q cite=http://x/>", "<q></q>"},
        {"<img srcset=\"a.png 2x\" lowsrc=x usemap=#m longdesc=y>", "<img alt=\"\">"},
        {"<a href=\"http://x/?a=1&amp;b=2\">l</a>", "<a href=\"http://x/?a=1&amp;b=2\">l</a>"},
        {"<a href=\"page.html\">l</a>", "<a href=\"page.html\">l</a>"},
        {"<a href=\"mailto:a@b\">l</a>", "<a href=\"mailto:a@b\">l</a>"},
        {"<a HREF=\"Https://x/\">l</a>", "<a HREF=\"Https://x/\">l</a>"},
        {"<a href=\"data:text/html,x\">l</a>", "<a>l</a>"},
        {"<a href=\"foo:bar\">l</a>", "<a>l</a>"},
        // A style with a plain colour survives, with entities made inert.
        {"<span style=\"color: red; font-family: 'A&amp;B'\">", "<span style=\"color:red;font-family:'A&amp;B'\"></span>"},
        {"<span style=\"color:&#114;ed\">", "<span style=\"color:red\"></span>"},
        {"<span style=\"col\\6f r:red\">", "<span></span>"},
        // "expression" hidden by lookalike letters, escapes, comments or
        // control characters is still found.
        {"<p style=\"width:\xEF\xBD\x85\xEF\xBD\x98pression(1)\">", "<p></p>"},
        {"<p style=\"width:exp\xCA\x80" "ess\xC9\xAAo\xC9\xB4(1)\">", "<p></p>"},
        {"<p style=\"width:exp\\ression(1)\">", "<p></p>"},
        {"<p style=\"width:exp/* x */ression(1)\">", "<p></p>"},
        {"<p style=\"width:exp\x01\x1fression(1)\">", "<p></p>"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.output, Clean(c.input)) << c.input;
}

// Style declarations pass one by one by an allowlist of properties that
// draw inside the element's box; the others go, the rest of the style stays.
TEST(HHtmlSanitizerTest, StyleDeclarations) {
    const CleanCase cases[] = {
        {"<p style=\"font-family:&quot;MS Gothic&quot;,sans-serif;font-size:10.5pt;mso-bidi:x\">", 0,
         "<p style=\"font-family:&quot;MS Gothic&quot;,sans-serif;font-size:10.5pt\"></p>", 0},
        {"<p style=\"COLOR:RGB(0,0,0) !important;width:calc(100% - 2em);border:1px solid hsl(0,0%,50%)\">", 0,
         "<p style=\"color:RGB(0,0,0) !important;width:calc(100% - 2em);border:1px solid hsl(0,0%,50%)\"></p>", 0},
        {"<p style=\"display:inline-block;float:left;position:static;margin:0 auto;text-indent:2em\">", 0,
         "<p style=\"display:inline-block;float:left;position:static;margin:0 auto;text-indent:2em\"></p>", 0},
        {"<p style=\"display:contents;float:inherit;margin-left:calc(0px - 9em);text-indent:-999px;color:red\">",
         0, "<p style=\"color:red\"></p>", 0},
        {"<p style=\"behavior:url(x.htc);-moz-binding:url(x);content:'x';cursor:url(x),auto\">", 0, "<p></p>", 0},
        {"<p style=\"font-family:javascript:x;color:red;x\">", 0, "<p style=\"color:red\"></p>", 0},
        // An open quote or bracket would let the browser read the rest
        // differently: the whole style goes.
        {"<p style=\"color:red;font-family:'a;b:c\">", 0, "<p></p>", 0},
        {"<p style=\"color:rgb(0,0,0;x:y)\">", 0, "<p></p>", 0},
        // Background images: reported, kept only when images may load and
        // only for the mail's parts or absolute http(s) addresses.
        {"<p style=\"background:url('http://x/a.png') no-repeat;color:red\">", 0, "<p style=\"color:red\"></p>",
         1},
        {"<p style=\"background:url('http://x/a.png') no-repeat\">", 1,
         "<p style=\"background:url('http://x/a.png') no-repeat\"></p>", 1},
        {"<p style=\"background-image:url(cid:a)\">", 0, "<p></p>", 0},
        {"<p style=\"background-image:url(cid:a)\">", 1, "<p style=\"background-image:url(cid:a)\"></p>", 0},
        {"<p style=\"background-image:url(//x/a.png)\">", 1, "<p></p>", 0},
        {"<p style=\"color:url(http://x/a.png)\">", 1, "<p></p>", 1},
    };
    ExpectCleaned(cases);
}

TEST(HHtmlSanitizerTest, ExternalImages) {
    const CleanCase cases[] = {
        {"<img src=\"http://x/a.png\" alt=a>", 0, "<img alt=\"a\">", 1},
        {"<img src=\"http://x/a.png\" alt=a>", 1, "<img src=\"http://x/a.png\" alt=\"a\">", 1},
        {"<img src=\"a.png\">", 1, "<img alt=\"\">", 0},
        {"<img src=\"//x/a.png\">", 1, "<img alt=\"\">", 0},
        {"<img src=\"cid:part1@x\">", 0, "<img src=\"cid:part1@x\" alt=\"\">", 0},
        {"<img src=\" CID:part1@x\">", 0, "<img src=\"CID:part1@x\" alt=\"\">", 0},
        {"<img src=\"javascript:alert(1)\">", 1, "<img alt=\"\">", 0},
        {"<img src=\"data:image/png;base64,AAAA\">", 1, "<img alt=\"\">", 0},
    };
    ExpectCleaned(cases);
}

// Markup that must never come out of the sanitizer with anything that runs:
// each sample's output may not contain any of the forbidden texts.
TEST(HHtmlSanitizerTest, AttackSamples) {
    const char* samples[] = {
        "<script>alert(1)</script>",
        "<ScRiPt>alert(1)</sCrIpT>",
        "<script src=//evil/x.js></script>",
        "<img src=x onerror=alert(1)>",
        "<img src=x OnError=\"alert(1)\">",
        "<body onload=alert(1)>",
        "<svg onload=alert(1)>",
        "<a href=\"javascript:alert(1)\">x</a>",
        "<a href=\"JaVaScRiPt:alert(1)\">x</a>",
        "<a href=\" javascript:alert(1)\">x</a>",
        "<a href=\"&nbsp;javascript:alert(1)\">x</a>",
        "<a href=\"&#106;avascript:alert(1)\">x</a>",
        "<a href=\"&#0000106avascript:alert(1)\">x</a>",
        "<a href=\"&#x6A;avascript:alert(1)\">x</a>",
        "<a href=\"&#X6A;avascript:alert(1)\">x</a>",
        "<a href=\"javascript&#58;alert(1)\">x</a>",
        "<a href=\"javascript&#x3a;alert(1)\">x</a>",
        "<a href=\"javascript&#X3A;alert(1)\">x</a>",
        "<a href=\"javascript&#X003A;alert(1)\">x</a>",
        "<a href=\"javascript&colon;alert(1)\">x</a>",
        "<a href=\"java\tscript:alert(1)\">x</a>",
        "<a href=\"java&#9;script:alert(1)\">x</a>",
        "<a href=\"java&Tab;script:alert(1)\">x</a>",
        "<a href=\"\x01javascript:alert(1)\">x</a>",
        "<a href=\"\xE2\x80\x8Bjavascript:alert(1)\">x</a>",
        "<a href=\"vbscript:msgbox(1)\">x</a>",
        "<a href=\"data:text/html;base64,PHNjcmlwdD4=\">x</a>",
        "<a href=javascript:alert(1)>x</a>",
        "<a href='javascript:alert(1)' href=http://ok/>x</a>",
        "<a HREF=\"http://ok/\" href=\"javascript:alert(1)\">x</a>",
        "<img src=\"javascript:alert(1)\">",
        "<iframe src=\"javascript:alert(1)\"></iframe>",
        "<form action=\"javascript:alert(1)\"><input type=submit></form>",
        "<button formaction=javascript:alert(1)>x</button>",
        "<object data=\"javascript:alert(1)\"></object>",
        "<embed src=\"javascript:alert(1)\">",
        "<table background=\"javascript:alert(1)\">",
        "<p style=\"width:expression(alert(1))\">",
        "<p style=\"width:EXPRESSION(alert(1))\">",
        "<p style=\"width:exp/**/ression(alert(1))\">",
        "<p style=\"width:exp\\ression(alert(1))\">",
        "<p style=\"width:e\\78 pression(alert(1))\">",
        "<p style=\"width:\xEF\xBD\x85\xEF\xBD\x98pression(alert(1))\">",
        "<p style=\"width:exp\xCA\x80" "ess\xC9\xAAo\xC9\xB4(alert(1))\">",
        "<p style=\"width:exp\x01ression(alert(1))\">",
        "<p style=\"background:url(javascript:alert(1))\">",
        "<p style=\"background:URL(http://evil/)\">",
        "<p style=\"behavior:url(x.htc)\">",
        "<p style=\"-moz-binding:url(x.xml#xss)\">",
        "<p style=\"-o-link:'javascript:alert(1)';-o-link-source:current\">",
        "<p style=\"x:vbscript:msgbox(1)\">",
        "<p style=\"position:fixed;top:0\">",
        "<p style=\"w&#105;dth:e&#120;pression(alert(1))\">",
        "<meta http-equiv=refresh content=\"0;url=javascript:alert(1)\">",
        "<link rel=stylesheet href=\"javascript:alert(1)\">",
        "<base href=\"javascript:alert(1)//\">",
        "<math><mtext><script>alert(1)</script></mtext></math>",
        "<p title=\"a\" onclick=\"alert(1)\" onmouseover=alert(1)>",
        "<p title='x\" onclick=\"alert(1)'>t</p>",
        "<x:script>alert(1)</x:script><img src=x onerror=alert(1)>",
        "<noframes><p title=\"</noframes><img src=x onerror=alert(1)>\">",
        "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\">",
        "<![if !IE]><script>alert(1)</script><![endif]>",
        "<!--[if IE]><script>alert(1)</script><![endif]-->",
        "<![CDATA[<script>alert(1)</script>]]>",
        "<<script>alert(1)//<</script>",
        "<scr<script>ipt>alert(1)</script>",
        "<div<script>alert(1)</script>",
    };
    // Values are always written in double quotes with '"' as "&quot;", so
    // ' onclick="' can only be a real attribute.
    const char* forbidden[] = {"<script", "<img src=x", " onerror=\"", " onclick=\"", " onload=\"",
                               " onmouseover=\"", "javascript",
                               "vbscript", "expression", "url(", "<iframe", "<object", "<embed", "<form", "formaction",
                               "<svg", "<meta", "<link", "<base", "-o-link", "behavior", "binding", "data:",
                               "position", "</noframes><", "</noscript><"};
    for (const char* sample : samples) {
        std::string out = Clean(sample, 0);
        std::string lower = out;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        for (const char* word : forbidden) EXPECT_EQ(std::string::npos, lower.find(word)) << sample << " -> " << out;
        // Every reference form of ":" or "j" is caught as well.
        EXPECT_EQ(std::string::npos, lower.find("&#x3a")) << sample << " -> " << out;
        EXPECT_EQ(std::string::npos, lower.find("&#58")) << sample << " -> " << out;
        EXPECT_EQ(std::string::npos, lower.find("&colon")) << sample << " -> " << out;
    }
    // The A element itself stays when only its href goes.
    EXPECT_EQ("<a>x</a>", Clean("<a href=\"javascript:alert(1)\">x</a>"));
    EXPECT_EQ("<a>x</a>", Clean("<a href=\"javascript&#X3A;alert(1)\">x</a>"));
}

// Inside elements that browsers read as raw text, a "</noframes" in an
// attribute value would end the element early; values are written with
// "<" and ">" as references, which browsers read back as the same text.
TEST(HHtmlSanitizerTest, AttributeValuesCannotCloseRawTextElements) {
    EXPECT_EQ("<noframes><p title=\"&lt;/noframes&gt;&lt;img src=x&gt;\"></p></noframes>",
              Clean("<noframes><p title=\"</noframes><img src=x>\">"));
    EXPECT_EQ("<span title=\"a &lt; b &gt; c\"></span>", Clean("<span title=\"a < b > c\">"));
    EXPECT_EQ("<a href=\"http://x/?q=&lt;b&gt;\">l</a>", Clean("<a href=\"http://x/?q=<b>\">l</a>"));
}

TEST(HHtmlSanitizerTest, ObjectIsReusableAndStartsClean) {
    HHtmlSanitizer sanitizer;
    sanitizer.SetAllowExternalImages(1);
    EXPECT_EQ(1, sanitizer.Sanitize("<div><img src=\"http://x/\"><script>"));
    EXPECT_STREQ("<div><img src=\"http://x/\" alt=\"\"></div>", sanitizer.GetOutput().GetText());
    EXPECT_EQ(1, sanitizer.HasExternalImages());

    // An open skip, open elements and the image flag do not leak into the next
    // text; the permission to keep external images stays.
    EXPECT_EQ(1, sanitizer.Sanitize("<b>x"));
    EXPECT_STREQ("<b>x</b>", sanitizer.GetOutput().GetText());
    EXPECT_EQ(0, sanitizer.HasExternalImages());
    EXPECT_EQ(1, sanitizer.Sanitize("<img src=\"http://y/\">"));
    EXPECT_STREQ("<img src=\"http://y/\" alt=\"\">", sanitizer.GetOutput().GetText());

    // A parse failure leaves nothing of the half-built output.
    EXPECT_EQ(0, sanitizer.Sanitize("<div>text<"));
    EXPECT_TRUE(sanitizer.GetOutput().IsEmpty());
    EXPECT_EQ(0, sanitizer.Sanitize(nullptr));
    EXPECT_TRUE(sanitizer.GetOutput().IsEmpty());
}

TEST(HHtmlSanitizerTest, TextHelpers) {
    HHtmlSanitizer sanitizer;
    struct Case {
        const char* input;
        const char* decoded;
    } refs[] = {
        {"&#106;", "j"},
        {"&#x6a;", "j"},
        {"&#X6A;", "j"},
        {"&#00106", "j"},
        {"&#x;", ""},
        {"&#abc;x", "x"},
        {"&#0;", ""},
        {"&#1114112;", ""},
        {"&#4294967354;", ""},
        {"a&#12354;b", "a\xE3\x81\x82" "b"},
        {"&amp;&#", "&amp;&#"},
    };
    for (const auto& c : refs) {
        HString out;
        sanitizer.DecodeNumericReferences(c.input, out);
        EXPECT_STREQ(c.decoded, out.GetText()) << c.input;
    }

    HString look;
    HHtmlSanitizer::NormalizeLookalikes("\xEF\xBC\xA5\xEF\xBD\x98\xEF\xBC\x91\xC9\xA2\xE2\x81\xBF", look);
    EXPECT_STREQ("Ex1Gn", look.GetText());

    HString css("a/* x\n */b/**/c/* open");
    sanitizer.RemoveCssComments(css);
    EXPECT_STREQ("abc/* open", css.GetText());
    HString ctl("a\x01\x1f\tb\x7f");
    sanitizer.RemoveControlChars(ctl);
    EXPECT_STREQ("ab\x7f", ctl.GetText());

    HString escaped;
    HHtmlSanitizer::EscapeStrayLessThan("<a><%x<1<\xE3\x81\x82<", escaped);
    EXPECT_STREQ("<a><%x&lt;1&lt;\xE3\x81\x82<", escaped.GetText());

    EXPECT_TRUE(sanitizer.IsDroppedKeepContentTag("W:Sdt"));
    EXPECT_TRUE(sanitizer.IsDroppedKeepContentTag("basefont"));
    EXPECT_FALSE(sanitizer.IsDroppedKeepContentTag("svg:script"));
    EXPECT_FALSE(sanitizer.IsDroppedKeepContentTag("p"));
}
