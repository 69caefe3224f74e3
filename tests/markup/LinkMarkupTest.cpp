/*
 * Compares the exact text that the builders of page addresses, link tags and image tags return.
 * Addresses and inner markup go through as given, while link names and alternative texts given as
 * plain text are escaped. Each builder returns a string of its own, so the cases share no state
 * and need no order.
 */
#include "markup/LinkMarkup.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Gives a std::string so that EXPECT_EQ compares characters, not pointers.
std::string Text(const HString& text) { return text.GetText(); }

TEST(LinkMarkupTest, PageAddressesAndLinksStandAsThePagesExpectThem)
{
    // The extra parameters bring their own leading "&". A null program name leaves just the query,
    // and null parameters add nothing.
    EXPECT_EQ("lr.exe?page=MailSend&WID=4&BS=11", Text(MakePageUrl("lr.exe", "MailSend", "&WID=4&BS=11")));
    EXPECT_EQ("?page=index", Text(MakePageUrl(nullptr, "index", nullptr)));
    // The address must come in already escaped: "&amp;" does not turn into "&amp;amp;".
    EXPECT_EQ("<a href=\"lr.exe?page=A&amp;b=1\">", Text(LinkOpenTag("lr.exe?page=A&amp;b=1")));
    EXPECT_EQ("<a href=\"u\" target=\"_top\"><b>x</b></a>", Text(LinkTag("u", "_top", "<b>x</b>")));
    EXPECT_EQ("<a href=\"u\"><img></a>", Text(LinkTag("u", nullptr, "<img>")));
    // A name the user gave is escaped, markup handed in is not.
    EXPECT_EQ("<a href=\"u\" target=\"_blank\">a&lt;b&gt; &amp; &quot;c&quot; &#39;d&#39;</a>",
              Text(TextLinkTag("u", "_blank", "a<b> & \"c\" 'd'")));
}

TEST(LinkMarkupTest, ImageTagsCarryOnlyTheAttributesAsked)
{
    struct Case {
        HImageTag image;
        const char* expected;
    };
    auto image = [](const char* url, const char* alt, int width, int height, bool noBorder, bool absMiddle,
                    const char* className) {
        HImageTag tag;
        tag.url = url;
        tag.alt = alt;
        tag.width = width;
        tag.height = height;
        tag.noBorder = noBorder;
        tag.absMiddle = absMiddle;
        tag.className = className;
        return tag;
    };
    // A size of 0 leaves its attribute out, but -5 is written, so only zero means unset. An empty
    // alt text still gives alt="".
    const Case cases[] = {
        {image("/i/a.gif", "", 0, 0, false, false, nullptr), "<img src=\"/i/a.gif\" alt=\"\">"},
        {image("/i/a.gif", "x<y", 20, 0, true, false, nullptr), "<img src=\"/i/a.gif\" alt=\"x&lt;y\" width=\"20\" border=\"0\">"},
        {image("/i/a.gif", "n", 0, 13, false, true, "c"),
         "<img src=\"/i/a.gif\" alt=\"n\" height=\"13\" align=\"absmiddle\" class=\"c\">"},
        {image("/i/a.gif", "n", -5, 7, true, true, "c d"),
         "<img src=\"/i/a.gif\" alt=\"n\" width=\"-5\" height=\"7\" border=\"0\" align=\"absmiddle\" class=\"c d\">"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Text(ImageTag(c.image)));
}

}  // namespace
