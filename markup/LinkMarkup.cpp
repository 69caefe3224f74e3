/*
 * Builds page addresses and link and image tags by string formatting. TextLinkTag escapes its text
 * and passes it to LinkTag, which inserts it as markup; MakeMailComposeUrl goes through
 * MakePageUrl. Null arguments become empty strings, except a null target, which drops the
 * attribute.
 */
#include "markup/LinkMarkup.h"

#include "core/TextEncoders.h"

HString MakePageUrl(const char* program, const char* page, const char* query)
{
    HString url;
    // The query brings its own "&": program "p", page "A" and query "&k=1" give "p?page=A&k=1".
    url.Format("%s?page=%s%s", program != nullptr ? program : "", page != nullptr ? page : "",
               query != nullptr ? query : "");
    return url;
}

HString LinkOpenTag(const char* url)
{
    HString tag;
    tag.Format("<a href=\"%s\">", url != nullptr ? url : "");
    return tag;
}

HString LinkTag(const char* url, const char* target, const char* innerHtml)
{
    HString tag;
    if (target != nullptr)
        tag.Format("<a href=\"%s\" target=\"%s\">%s</a>", url != nullptr ? url : "", target,
                   innerHtml != nullptr ? innerHtml : "");
    else
        tag.Format("<a href=\"%s\">%s</a>", url != nullptr ? url : "", innerHtml != nullptr ? innerHtml : "");
    return tag;
}

HString TextLinkTag(const char* url, const char* target, const char* text)
{
    HString escaped;
    // Escaping has to come first, since LinkTag would let a "<" in the text start a tag.
    HtmlEscapeToString(text != nullptr ? text : "", escaped);
    return LinkTag(url, target, escaped.GetText());
}

HString ImageTag(const HImageTag& image)
{
    HString altText;
    HtmlEscapeToString(image.alt.GetText(), altText);
    HString tag;
    tag.Format("<img src=\"%s\" alt=\"%s\"", image.url.GetText(), altText.GetText());
    HString part;
    if (image.width != 0) {
        part.Format(" width=\"%d\"", image.width);
        tag += part;
    }
    if (image.height != 0) {
        // Format replaces what part held, so the width is not added a second time.
        part.Format(" height=\"%d\"", image.height);
        tag += part;
    }
    if (image.noBorder)
        tag += " border=\"0\"";
    if (image.absMiddle)
        tag += " align=\"absmiddle\"";
    if (image.className != nullptr) {
        part.Format(" class=\"%s\"", image.className);
        tag += part;
    }
    tag += ">";
    return tag;
}

HString MakeMailComposeUrl(const char* program, const char* query) { return MakePageUrl(program, "MailSend", query); }
