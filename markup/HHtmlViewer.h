#pragma once

// Writes stored (already sanitized) HTML into the page through the output
// sink, tag by tag. Anchors' "mailto:" links become links to the
// application's mail composing page (the mail-link format), other links are
// adjusted for the secure-access domain. Comments, DOCTYPE, XML declarations
// and CDATA sections are left out; everything else passes as written.

#include "core/HString.h"
#include "markup/HHtmlParseEventHandler.h"

class HHtmlViewer : public HHtmlParseEventHandler {
public:
    HHtmlViewer() = default;

    // A printf format with one "%s" for the mail address (form-encoded);
    // empty leaves "mailto:" links alone. "%%" gives "%"; any other
    // conversion in it is written literally.
    void SetMailLinkFormat(const char* format) { m_mailLinkFormat = format; }
    const HString& GetMailLinkFormat() const { return m_mailLinkFormat; }

    // Parses and writes the HTML (null: empty). 1 when all of it was parsed;
    // 0 when the parser stopped on an error (what was written stays).
    int SetHtml(const char* html);

    int OnStartTag(HHtmlParser& parser, const HString& name, const HHashMapStringToString& attributes) override;
    int OnEndTag(HHtmlParser& parser, const HString& name) override;
    int OnText(HHtmlParser& parser, const HString& text) override;

private:
    // href of an anchor: the mail link or the secure-access adjustment.
    void RewriteHref(HString& href) const;

    HString m_mailLinkFormat;
};
