// Stored HTML written into the page with its links rewritten.
#include "markup/HHtmlViewer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "OutputSinkTestSupport.h"

namespace {

using lrtest::OutputSinkTest;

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
        HHtmlViewer viewer;
        viewer.SetMailLinkFormat(c.format);
        EXPECT_EQ(viewer.SetHtml(c.html), 1) << c.html;
        EXPECT_EQ(Captured(), c.expected) << c.html;
    }
    HHtmlViewer viewer;
    EXPECT_EQ(viewer.SetHtml(nullptr), 1);
    EXPECT_EQ(Captured(), "");
}

TEST_F(HHtmlViewerTest, SyntaxErrorStopsWhereItIs)
{
    HHtmlViewer viewer;
    EXPECT_EQ(viewer.SetHtml("<p>one</p$>two"), 0);
    EXPECT_EQ(Captured(), "<p>one");
}

TEST_F(HHtmlViewerTest, WebLinksFollowTheSecureAccessRule)
{
    setenv("HTTP_HOST", "acme.example.com", 1);
    unsetenv("HTTP_X_KORVEL_SECURE_ID");
    SetSecureAccessConfig(true, "example.com");
    HHtmlViewer viewer;
    viewer.SetMailLinkFormat("m?%s");
    EXPECT_EQ(viewer.SetHtml("<a href=\"https://acme.s.example.com/x\">l</a>"), 1);
    EXPECT_EQ(Captured(), "<a href=\"https://acme.example.com/x\">l</a>");
    unsetenv("HTTP_HOST");
}

}  // namespace
