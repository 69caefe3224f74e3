#include "markup/HHtmlViewer.h"

#include "core/HException.h"
#include "core/TextEncoders.h"
#include "markup/HBasicInputIterator.h"
#include "markup/HHtmlParser.h"
#include "markup/HHtmlSanitizer.h"
#include "markup/HtmlEscape.h"
#include "markup/HtmlToText.h"
#include "markup/OutputSink.h"

namespace {

// The mail-link format filled with the address: the first "%s" takes it and
// "%%" stands for "%". The format is not handed to printf, so no other
// conversion in it can read arguments that are not there.
HString FillMailLink(const HString& format, const char* address)
{
    HString out;
    const char* p = format.GetText();
    bool used = false;
    while (*p != '\0') {
        if (p[0] == '%' && p[1] == '%') {
            out.Append("%", 1);
            p += 2;
        } else if (p[0] == '%' && p[1] == 's' && !used) {
            out += address;
            used = true;
            p += 2;
        } else {
            out.Append(p, 1);
            ++p;
        }
    }
    return out;
}

}  // namespace

int HHtmlViewer::SetHtml(const char* html)
{
    if (html == nullptr)
        html = "";
    try {
        HHtmlParser parser;
        parser.SetAllHandlers(this);
        HBasicStringInputIterator<1, int> input(html, -1);
        parser.Parse(html, input);
        return 1;
    } catch (HException&) {
        return 0;
    }
}

int HHtmlViewer::ShowSanitized(const char* html, int allowExternalImages, const char* textPart)
{
    HHtmlSanitizer sanitizer;
    sanitizer.SetAllowExternalImages(allowExternalImages);
    if (sanitizer.Sanitize(html) == 1 && SetHtml(sanitizer.GetOutput().GetText()) == 1)
        return 1;
    HString text;
    if (textPart != nullptr && *textPart != '\0')
        text = textPart;
    else
        HtmlToText(html, text);
    HString escaped;
    HtmlEscapeMultiline(text.GetText(), escaped);
    WriteOutput("<p><i>The formatted view could not be shown; the text follows.</i></p>\n<div>");
    WriteOutput(escaped);
    WriteOutput("</div>\n");
    return 0;
}

void HHtmlViewer::RewriteHref(HString& href) const
{
    if (m_mailLinkFormat.IsEmpty() || href.GetLength() < 7 || href.CompareNoCase("mailto:", 7) != 0) {
        AdjustSecureAccessUrl(href);
        return;
    }
    // The address comes from the stored mail: encoded as one argument value,
    // it cannot add arguments of its own to the program's link.
    HString address = href.MidFrom(7);
    UrlEncode(address);
    href = FillMailLink(m_mailLinkFormat, address.GetText());
}

int HHtmlViewer::OnStartTag(HHtmlParser& /*parser*/, const HString& name, const HHashMapStringToString& attributes)
{
    const bool anchor = name.CompareNoCase("A") == 0;
    HString tag("<");
    tag += name;
    HString key;
    HString v;
    for (HPosition pos = attributes.GetStartPosition(); pos;) {
        attributes.GetNextAssoc(pos, key, v);
        if (anchor && key.Compare("href") == 0)
            RewriteHref(v);
        v.Replace("\"", 1, "&quot;", 6);
        tag += " ";
        tag += key;
        tag += "=\"";
        tag += v;
        tag += "\"";
    }
    tag += ">";
    WriteOutput(tag);
    return 1;
}

int HHtmlViewer::OnEndTag(HHtmlParser& /*parser*/, const HString& name)
{
    HString tag("</");
    tag += name;
    tag += ">";
    WriteOutput(tag);
    return 1;
}

int HHtmlViewer::OnText(HHtmlParser& /*parser*/, const HString& text)
{
    WriteOutput(text);
    return 1;
}
