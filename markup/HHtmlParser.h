#pragma once

// A small event-driven parser for HTML and XHTML fragments. It walks a UTF-8
// text character by character and reports start and end of the document,
// the XML declaration, the DOCTYPE, CDATA sections, comments, start tags with
// their attributes, end tags and the text between tags. It builds no tree and
// keeps no element stack: nesting is the handlers' business.
//
// It is strict: markup it cannot read ends the parse with HServerException
// (events already sent stay sent):
//   11104 bad or empty tag name, text ending inside a tag, a tag not ending in
//         ">" after its name, attributes or "/", an unterminated quoted value
//   11105 text ending after an attribute name or "="; a quoted value in the
//         XML declaration without its closing quote
//   11106 "<?" not followed by the name "xml"
//   11107 "<!" followed by neither "-", "[" nor a name
//   11108 "<!-" not followed by "-"; a comment that never ends
//   11109 a "<![" section without keyword, with a keyword other than CDATA or
//         if, or never ending
//   11110 a DOCTYPE without words, with an unreadable internal subset or not
//         ending in ">"
//   11111 an XML declaration without "?>" or with a word that is no name or
//         name=value pair
//   11112 an XML declaration without version
// A "<" that starts no markup (before a space, a digit or the end) is an
// error, so callers with free text escape such a "<" first.

#include <vector>

#include "core/HHashMap.h"
#include "core/HString.h"
#include "markup/HBasicInputIterator.h"
#include "markup/HHtmlParseEventHandler.h"

class HHtmlParser {
public:
    HHtmlParser();
    virtual ~HHtmlParser();
    HHtmlParser(const HHtmlParser&) = delete;
    HHtmlParser& operator=(const HHtmlParser&) = delete;

    // Handlers are not owned; a null handler means the event is not
    // reported. Indexes outside 0-8 are ignored (GetHandler gives null).
    void SetHandler(int index, HHtmlParseEventHandler* handler);
    void SetAllHandlers(HHtmlParseEventHandler* handler);
    HHtmlParseEventHandler* GetHandler(int index) const;

    // Parses from the input's position to its end. text only goes to
    // OnStartDocument (null for none). Throws HServerException on bad markup.
    void Parse(const char* text, HBasicInputIterator<int>& input);

    // Character classes of the grammar.
    virtual bool IsBooleanAttribute(const HString& name) const;
    // The ASCII white space characters, form feed, vertical tab and 0; above
    // 0xFF only U+200B.
    virtual bool IsSpace(int ch) const;
    // first: an ASCII letter; later: letter, digit, "-", ".", ":" or "_".
    virtual bool IsNameChar(int ch, bool first) const;
    // 0 ends the name, 1 belongs to it, -1 is invalid.
    virtual int ClassifyTagNameChar(int ch, bool first) const;
    virtual int ClassifyAttributeNameChar(int ch, bool first) const;
    virtual bool IsAttributeValueChar(int ch, int quote, bool first) const;
    // Remove leading / trailing / both characters for which IsSpace holds.
    virtual void TrimLeft(HString& text) const;
    virtual void TrimRight(HString& text) const;
    virtual void Trim(HString& text) const;

protected:
    // Each reader is entered with the input after the characters that chose
    // it and leaves it on the ">" that ends the item (the main loop steps
    // over it). They answer the handler's result: 0 stops the parse.
    virtual int ParseMarkup(HBasicInputIterator<int>& input);
    virtual int ParseProcessingInstruction(HBasicInputIterator<int>& input);
    virtual int ParseDeclaration(HBasicInputIterator<int>& input);
    virtual int ParseXmlDeclaration(HBasicInputIterator<int>& input);
    virtual int ParseBracketSection(HBasicInputIterator<int>& input);
    virtual int ParseComment(HBasicInputIterator<int>& input);
    virtual int ParseDoctype(HBasicInputIterator<int>& input);
    virtual int ParseStartTag(HBasicInputIterator<int>& input);
    virtual int ParseEndTag(HBasicInputIterator<int>& input);

public:
    // One word of an XML declaration: name=value (a quoted value loses its
    // quotes) or a bare boolean attribute; false otherwise.
    virtual bool SplitAttribute(const HString& word, HString& name, HString& value) const;
    // Cuts the text into words at ASCII white space.
    static void SplitWords(const HString& text, std::vector<HString>& words);

protected:
    // Set membership compares whole code points: nothing above 0x7F is a
    // member of these ASCII sets.
    virtual bool SkipUntil(HBasicInputIterator<int>& input, const char* set);
    virtual bool SkipWhile(HBasicInputIterator<int>& input, const char* set);
    virtual bool ReadUntil(HBasicInputIterator<int>& input, const char* stops, HString& out);
    virtual bool SkipBracketed(HBasicInputIterator<int>& input);
    virtual bool SkipSpaces(HBasicInputIterator<int>& input);
    virtual bool ReadTagName(HBasicInputIterator<int>& input, HString& out);
    virtual bool ReadAttributeName(HBasicInputIterator<int>& input, HString& out);
    virtual bool ReadAttributeValue(HBasicInputIterator<int>& input, HString& out);

private:
    bool ReadName(HBasicInputIterator<int>& input, HString& out);
    void SkipRemainingAttributes(HBasicInputIterator<int>& input);
    void SkipAttribute(HBasicInputIterator<int>& input);
    void CheckNoscript(HBasicInputIterator<int>& input);
    void ReadNoscriptContent(HBasicInputIterator<int>& input, HString& content);

    HHtmlParseEventHandler* m_handlers[HHtmlParseEventHandler::kEventCount];
    // End of the NOSCRIPT content checked last; a NOSCRIPT nested in it
    // needs no check of its own (its content is the checked content's tail).
    int m_noscriptCheckedEnd = -1;
};
