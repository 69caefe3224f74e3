#pragma once

// The event interface of the HTML parser. Every event gets the parser first
// and answers an int: 0 asks the parser to stop, anything else goes on. The
// base answers 1 to every event and does nothing, so a handler overrides
// only the events it cares for.

#include "core/HHashMap.h"
#include "core/HString.h"

class HHtmlParser;

class HHtmlParseEventHandler {
public:
    // Event indexes, as HHtmlParser::SetHandler takes them.
    enum {
        kStartDocument = 0,
        kXmlDeclaration = 1,
        kDoctype = 2,
        kCData = 3,
        kComment = 4,
        kStartTag = 5,
        kEndTag = 6,
        kText = 7,
        kEndDocument = 8,
        kEventCount = 9
    };

    // The text handed to Parse (empty when none was given).
    virtual int OnStartDocument(HHtmlParser& parser, const HString& text);
    // Each part empty when absent.
    virtual int OnXmlDeclaration(HHtmlParser& parser, const HString& version, const HString& encoding,
                                 const HString& standalone);
    virtual int OnDoctype(HHtmlParser& parser, const HString& root, const HString& systemId,
                          const HString& publicId);
    virtual int OnCData(HHtmlParser& parser, const HString& text);
    virtual int OnComment(HHtmlParser& parser, const HString& text);
    // The name as written; attribute names as written (compared
    // case-sensitively), values trimmed, a repeated name keeping its last
    // value. The map walks in the order the names first appeared.
    virtual int OnStartTag(HHtmlParser& parser, const HString& name, const HHashMapStringToString& attributes);
    virtual int OnEndTag(HHtmlParser& parser, const HString& name);
    // The text between two markup items, UTF-8, entities as written.
    virtual int OnText(HHtmlParser& parser, const HString& text);
    virtual void OnEndDocument(HHtmlParser& parser);

    virtual ~HHtmlParseEventHandler() = default;
};
