#pragma once

// HHtmlSanitizer turns HTML from outside (bodies of received mail, rich text
// typed into forms and comments) into HTML that can be shown inside the
// application's pages. It keeps a fixed set of harmless elements, drops
// scripts, frames, forms and embedded objects together with their content,
// removes event handlers and identifiers from attributes, keeps links and
// image sources only with allowed schemes, filters inline styles, and closes
// what was left open. The result goes into an output string; one object may
// sanitize several texts one after another.

#include <cstddef>
#include <string>
#include <vector>

#include "core/HHashMap.h"
#include "core/HRegex.h"
#include "core/HString.h"
#include "markup/HHtmlParseEventHandler.h"

class HHtmlParser;

class HHtmlSanitizer : public HHtmlParseEventHandler {
public:
    HHtmlSanitizer();

    // The events that build the output; the others keep the base behaviour
    // (comments, DOCTYPE, XML declarations and CDATA write nothing).
    int OnStartTag(HHtmlParser& parser, const HString& name, const HHashMapStringToString& attributes) override;
    int OnEndTag(HHtmlParser& parser, const HString& name) override;
    int OnText(HHtmlParser& parser, const HString& text) override;
    void OnEndDocument(HHtmlParser& parser) override;

    ~HHtmlSanitizer() override;

    // When set, the src of an IMG with an allowed URL other than "cid:"
    // survives; otherwise such a src is dropped (and reported through
    // HasExternalImages either way).
    virtual void SetAllowExternalImages(int allow) { m_allowExternalImages = allow; }

    // 1 when the text was sanitized (the output holds the result, possibly
    // empty); 0 for a null or empty text or one that fails to parse (the
    // output is then empty). The text ends at its first NUL byte.
    int Sanitize(const char* html);
    int Sanitize(const HString& html) { return Sanitize(html.GetText()); }

    const HString& GetOutput() const { return m_output; }
    // 1 when the last text had an IMG with an external source, kept or not.
    int HasExternalImages() const { return m_hasExternalImages; }

    // The steps of the filter, open for the callers' own checks and tests.
    bool IsAllowedTag(const HString& name) const;
    bool IsVoidElement(const HString& name) const;
    bool IsOptionalEndTag(const HString& name) const;
    bool IsUrlAttribute(const HString& name) const;
    bool IsAllowedScheme(const HString& scheme) const;
    // HTML, BODY, FORM, BASEFONT and namespaced Office tags (o:, v:, w:, x:,
    // p:, st1:): the tag goes, its content stays.
    bool IsDroppedKeepContentTag(const HString& name);
    bool IsAllowedAttributeName(const HString& name) const;
    // The attribute text (each with its leading space) of an allowed tag.
    void CleanAttributes(HHtmlParser& parser, const HString& tag, const HHashMapStringToString& attributes,
                         HString& out);
    // True when an inline style value may stay; cleaned is the value to
    // write (backslashes removed, every "&" written as "&amp;").
    bool CleanStyle(const HString& value, HString& cleaned);
    // One declaration (property lower-cased, value trimmed): true when it
    // may stay.
    bool CleanDeclaration(const std::string& property, const std::string& value);

    // Fullwidth letters and digits and the small-capital lookalikes of
    // Latin letters to their ASCII forms.
    static void NormalizeLookalikes(const HString& text, HString& out);
    // Numeric character references ("&#106;", "&#x6A;", "&#X6A") decoded;
    // a reference to 0 or an out-of-range number gives nothing.
    void DecodeNumericReferences(const HString& text, HString& out);
    void RemoveControlChars(HString& text);
    void RemoveCssComments(HString& text);
    // Every "<" not followed by an ASCII letter, "/", "!", "?" or "%" (nor
    // at the very end) becomes "&lt;".
    static void EscapeStrayLessThan(const char* html, HString& out);

private:
    HRegex& CompiledRegex(int which);
    // Writes end tags for the open elements beyond the first keep ones.
    void CloseOpenElements(std::size_t keep);
    // Before a start tag: close what a browser would end implicitly at it
    // (an open P before a block, an open LI before the next LI, a cell
    // before the next cell), so that every end tag written later still
    // closes the element it was written for.
    void CloseImplicitly(const HString& name);
    // False for a table part or list item outside a table or list of the
    // sanitized text itself.
    bool HasContainer(const HString& name) const;

    // Regular expressions, compiled on first use.
    HRegex m_cssCommentRegex;
    HRegex m_controlCharRegex;
    HRegex m_numericReferenceRegex;
    HRegex m_namespacedTagRegex;
    bool m_compiled[4] = {false, false, false, false};

    HHashMapStringToString m_allowedSchemes;  // exact keys, lower case
    HHashMapStringToString m_allowedTags;
    HHashMapStringToString m_voidElements;
    HHashMapStringToString m_optionalEndTags;
    HHashMapStringToString m_urlAttributes;
    HHashMapStringToString m_droppedKeepContentTags;
    HHashMapStringToString m_allowedAttributes;

    std::vector<HString> m_openElements;  // innermost last
    HString m_output;
    int m_skipDepth = 0;
    HString m_skippedTag;
    int m_allowExternalImages = 0;
    int m_hasExternalImages = 0;
};
