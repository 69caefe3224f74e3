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

    // The display path for HTML from outside: sanitized (external images
    // as the reader allows), then written. When the HTML cannot be read at
    // all, a short note and the mail's text part (or, without one, the
    // HTML's own text) are written instead, so a mail never shows empty.
    // 1 when the formatted view was written, 0 when the text was.
    int ShowSanitized(const char* html, int allowExternalImages = 0, const char* textPart = nullptr);

    int OnStartTag(HHtmlParser& parser, const HString& name, const HHashMapStringToString& attributes) override;
    int OnEndTag(HHtmlParser& parser, const HString& name) override;
    int OnText(HHtmlParser& parser, const HString& text) override;

private:
    // href of an anchor: the mail link or the secure-access adjustment.
    void RewriteHref(HString& href) const;

    HString m_mailLinkFormat;
};
