#pragma once
// HRichTextCommand: the script object "RichText", which shows and cleans
// HTML texts (mail bodies written as rich text, information texts): it
// writes HTML to the page, sanitises it, tells whether it refers to
// external images and turns it into plain text.
//
// "View" sanitises before it shows: clean HTML passes the sanitizer
// unchanged, so stored HTML looks as it did, while HTML that never went
// through the sanitizer cannot bring script into the page.
//
// The object keeps two flags of its last sanitising for one request: the
// external-content flag (an image source other than "cid:" was met) and
// the sanitize-succeeded flag.

#include <cstdint>

#include "commands/HCommandBase.h"

class HRichTextCommand : public HCommandBase {
public:
    HRichTextCommand() = default;
    ~HRichTextCommand() override = default;
    HRichTextCommand(const HRichTextCommand&) = delete;
    HRichTextCommand& operator=(const HRichTextCommand&) = delete;

    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    // ---- handlers, in method-table order ----
    // text: written as HTML to the page (true); an empty text writes
    // "<br>\n" and answers empty.
    const HValue& View(HArgs& arguments);
    // html, [allow external images]: the sanitised HTML, or empty when the
    // sanitizer produced nothing (both flags then 0).
    const HValue& Sanitize(HArgs& arguments);
    // html: the plain text.
    const HValue& GetText(HArgs& arguments);
    // [html]: without an argument the external-content flag; with one, the
    // flag of sanitising that text (empty when it cannot be sanitised).
    const HValue& HasExternalContent(HArgs& arguments);
    const HValue& SanitizeSucceeded(HArgs& arguments);

    int32_t GetExternalContentFlag() const { return m_externalContent; }
    int32_t GetSanitizeSucceededFlag() const { return m_sanitizeSucceeded; }

private:
    int32_t m_externalContent = 0;
    int32_t m_sanitizeSucceeded = 0;
};
