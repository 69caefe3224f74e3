#pragma once

// One XML document read into libxml2 and queried by XPath: how many nodes an
// expression selects and the text of the one node it selects. Used for the
// synchronisation files and downloaded mail-server configurations.
//
// Nothing here throws for XML or XPath errors: a failure is a false or 0
// result and libxml2 prints nothing. The parse runs in recover mode (a
// well-formedness error further on keeps what came before) and never loads
// external entities or DTDs, and never reaches the network.
//
// libxml2 keeps global state (its error handler, its parser globals): use
// documents from one thread only.

#include "core/HString.h"

class HFileException;

class HXmlDocument {
public:
    HXmlDocument();
    ~HXmlDocument();
    HXmlDocument(const HXmlDocument&) = delete;
    HXmlDocument& operator=(const HXmlDocument&) = delete;

    // Reads the whole file (UTF-8; a byte order mark is left to the parser)
    // and parses it as ReadText does. An open failure gives false with the
    // file error in *error when given; a read failure throws HFileException.
    bool ReadFile(const char* path, HFileException* error = nullptr);
    // Parses a NUL-terminated UTF-8 text after dropping the characters XML
    // does not allow (CR, control characters, U+FFFE, ...). False for an
    // empty text, invalid UTF-8, or a text without any element. A document
    // read before is released first.
    bool ReadText(const char* text);
    // True when the text read last is well-formed throughout. The read
    // itself recovers and keeps what comes before an error; a caller that
    // must not act on a document cut off or broken part way asks here.
    bool IsWellFormed() const;

    // Nodes the expression selects; 0 for none, a result that is not a node
    // set, an invalid expression or no document.
    unsigned CountNodes(const char* expression);
    // True when the expression selects exactly one node that yields a text:
    // its own content (text, CDATA, comment), else its first child's content
    // (empty when the child has none). text is left unchanged otherwise.
    bool GetText(const char* expression, HString& text);
    // GetText read as a decimal integer (leading digits; saturated to 32 bits).
    bool GetInt(const char* expression, int& value);
    // Lets expressions use prefix for the namespace name.
    bool RegisterNamespace(const char* prefix, const char* namespaceName);

    // Releases the document; queries then answer nothing.
    void Close();

    bool IsLoaded() const { return m_loaded != 0; }

private:
    void* m_context = nullptr;  // xmlXPathContext
    void* m_reader = nullptr;   // xmlTextReader
    void* m_document = nullptr; // xmlDoc taken over from the reader
    HString m_input;            // the filtered text the reader parses in place
    int m_loaded = 0;
};
