#pragma once

// A small strict XML parser for simple documents (XML-RPC messages) and the
// XML character filter applied to texts before libxml2 sees them.
//
// The parser reads bytes from an input iterator and reports events to up to
// seven handler objects. It requires the XML declaration before the root
// element, checks that end tags match the open elements, skips comments, and
// refuses CDATA sections and processing instructions. Attribute values and
// text are passed on as they stand (no entity decoding); bytes 0x80-0xFF pass
// through unchanged. Syntax errors throw HServerException:
//
// | code  | raised when                                                         |
// |-------|---------------------------------------------------------------------|
// | 11003 | a DOCTYPE that does not end, has no words or a bad internal subset   |
// | 11004 | no "<" at all; a start or end tag before the XML declaration         |
// | 11005 | an XML declaration without "?>" or with a word that is not n="v"    |
// | 11006 | an end tag that matches no open element; elements left open; no root |
// | 11007 | an XML declaration without a version                                 |
// | 11009 | a bad or missing tag name; a tag not ending in ">"                   |
// | 11010 | a bad attribute name, or one not followed directly by "="            |
// | 11011 | "<!-" not followed by "-"; a comment that never ends                 |
// | 11012 | "<!" or "<?" followed by a name other than DOCTYPE and xml           |
// | 11013 | an attribute repeated in one start tag                               |
// | 11014 | an attribute value that is not quoted or never closed                |

#include <cstdint>
#include <vector>

#include "core/HHashMap.h"
#include "core/HString.h"
#include "markup/HBasicInputIterator.h"

class HXmlParser;

// Event receiver. Every event but the last answers 0 to stop the parse; the
// defaults do nothing and answer 1.
class HXmlParseEventHandler {
public:
    virtual ~HXmlParseEventHandler() = default;
    // text is what the caller gave XmlParse (may be null).
    virtual int OnXmlStartDocument(HXmlParser* parser, const char* text);
    // Identifiers are empty when absent.
    virtual int OnXmlDoctype(HXmlParser* parser, const HString& root, const HString& systemId,
                             const HString& publicId);
    virtual int OnXmlDeclarationEvent(HXmlParser* parser, const HString& version, const HString& encoding,
                                      const HString& standalone);
    // Attributes by name (case-sensitive keys), values without their quotes.
    virtual int OnXmlStartTag(HXmlParser* parser, const HString& name, HHashMapStringToString& attributes);
    virtual int OnXmlEndTag(HXmlParser* parser, const HString& name);
    // Text between two markup items inside an element (white space included).
    virtual int OnXmlText(HXmlParser* parser, const HString& text);
    virtual void OnXmlEndDocument(HXmlParser* parser);
};

// Handler slots, in the order of the events above.
enum HXmlEvent {
    kXmlEventStartDocument = 0,
    kXmlEventDoctype = 1,
    kXmlEventDeclaration = 2,
    kXmlEventStartTag = 3,
    kXmlEventEndTag = 4,
    kXmlEventText = 5,
    kXmlEventEndDocument = 6,
    kXmlEventCount = 7,
};

class HXmlParser {
public:
    HXmlParser();
    virtual ~HXmlParser();
    HXmlParser(const HXmlParser&) = delete;
    HXmlParser& operator=(const HXmlParser&) = delete;

    // Parses the input from its current position; results come through the
    // handlers. text only goes to OnXmlStartDocument.
    void XmlParse(const char* text, HBasicInputIterator<unsigned char>& input);

    // Slot 0-6; other indexes are ignored (set) or give null (get). A null
    // handler means the event is not reported.
    void XmlSetHandler(int index, HXmlParseEventHandler* handler);
    void XmlSetAllHandlers(HXmlParseEventHandler* handler);
    HXmlParseEventHandler* XmlGetHandler(int index) const;

private:
    enum NameKind { kTagName, kAttributeName };

    int XmlParseMarkup(HBasicInputIterator<unsigned char>& input);
    int XmlParseDeclaration(HBasicInputIterator<unsigned char>& input);
    void XmlParseComment(HBasicInputIterator<unsigned char>& input);
    int XmlParseXmlDeclaration(HBasicInputIterator<unsigned char>& input);
    int XmlParseDoctype(HBasicInputIterator<unsigned char>& input);
    int XmlParseStartTag(HBasicInputIterator<unsigned char>& input);
    int XmlParseEndTag(HBasicInputIterator<unsigned char>& input);
    bool XmlReadName(HBasicInputIterator<unsigned char>& input, HString& name, NameKind kind);
    bool XmlReadQuotedValue(HBasicInputIterator<unsigned char>& input, HString& value);
    bool XmlReadUntil(HBasicInputIterator<unsigned char>& input, const char* stops, HString& out);
    bool XmlSkipBracketed(HBasicInputIterator<unsigned char>& input);

    std::vector<HString> m_openElements;
    int m_state = 0;  // 0 before the declaration, 1 outside content, 2 in an open element
    HXmlParseEventHandler* m_handlers[kXmlEventCount];
};

// Splits "name=value" at the first "="; the value must be quoted with the
// same quote (double or single) at both ends, which is removed. False when
// there is no "=", the word ends with it, or the quotes do not match.
bool XmlSplitAttribute(const HString& word, HString& name, HString& value);

// Throws HServerException 11009 for an empty name or one beginning with "xml"
// in any case; 0 when the first byte is not an ASCII letter, else non-zero.
int CheckXmlName(const char* name);

// The characters XML allows: TAB, LF, 0x20-0xD7FF, 0xE000-0xFFFD,
// 0x10000-0x10FFFF.
bool IsXmlChar(uint32_t codePoint);

// out = the UTF-8 text without the characters XML does not allow (CR, other
// control characters, surrogates, U+FFFE, U+FFFF). Stops at a NUL, and before
// a character that would end beyond length bytes (length < 0: up to the NUL).
// False with out empty for an empty text or a byte that cannot start a
// character.
bool FilterXmlText(const char* text, int length, HString& out);
