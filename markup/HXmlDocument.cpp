#include "markup/HXmlDocument.h"

#include <climits>
#include <cstring>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "core/HException.h"
#include "core/HFile.h"
#include "markup/HXmlParser.h"

namespace {

// Documents that hold libxml2 state right now: the library's global clean-up
// may only run when the last of them goes.
int g_openDocuments = 0;

void SilentError(void*, const char*, ...) {}

// Recover from well-formedness errors and lift the size limits; never fetch
// anything from the network. External entities and DTDs stay unloaded (no
// XML_PARSE_NOENT / XML_PARSE_DTDLOAD), so a document cannot make us read
// other files.
constexpr int kParseOptions = XML_PARSE_RECOVER | XML_PARSE_HUGE | XML_PARSE_NONET;

// Node kinds whose structure is a plain xmlNode with a content field.
bool HasContentField(xmlNodePtr node)
{
    switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
        return true;
    default:
        return false;
    }
}

// Node kinds whose structure has a children field at the xmlNode place.
bool HasChildrenField(xmlNodePtr node) { return node->type != XML_NAMESPACE_DECL; }

// The text of one node, null when it yields none.
const char* NodeText(xmlNodePtr node)
{
    if (node->type == XML_NAMESPACE_DECL) {
        // XPath hands namespace nodes over as xmlNs: its value is its name.
        const xmlNs* ns = reinterpret_cast<const xmlNs*>(node);
        return ns->href != nullptr ? reinterpret_cast<const char*>(ns->href) : "";
    }
    if (HasContentField(node) && node->content != nullptr) return reinterpret_cast<const char*>(node->content);
    if (HasChildrenField(node) && node->children != nullptr) {
        xmlNodePtr child = node->children;
        if (HasContentField(child) && child->content != nullptr) return reinterpret_cast<const char*>(child->content);
        return "";
    }
    return nullptr;
}

// "%d" reading: leading white space, a sign, at least one digit; the value
// saturates at the 32-bit range.
bool ReadDecimal(const char* text, int& value)
{
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return false;
    long long n = 0;
    while (*p >= '0' && *p <= '9') {
        if (n <= static_cast<long long>(INT_MAX) + 1) n = n * 10 + (*p - '0');
        p++;
    }
    if (negative) n = -n;
    if (n > INT_MAX) n = INT_MAX;
    if (n < INT_MIN) n = INT_MIN;
    value = static_cast<int>(n);
    return true;
}

}  // namespace

HXmlDocument::HXmlDocument() = default;

HXmlDocument::~HXmlDocument() { Close(); }

bool HXmlDocument::ReadFile(const char* path, HFileException* error)
{
    Close();
    HFile file;
    if (!file.Open(path, kFileRead | kFileShareDenyNone | kFileBinary, error)) return false;
    int32_t length = file.GetLength();
    HString text;
    if (length > 0) {
        HStringData* data = text.GetBuffer(length + 1, false, false);
        int32_t got = file.Read(data->Text(), length);
        text.ReleaseBuffer(got > 0 ? got : 0);
    }
    file.Close();
    return ReadText(text.GetText());
}

bool HXmlDocument::ReadText(const char* text)
{
    Close();
    if (text == nullptr) return false;
    HString filtered;
    if (!FilterXmlText(text, static_cast<int>(std::strlen(text)), filtered) || filtered.IsEmpty()) return false;
    m_input = filtered;

    xmlSetGenericErrorFunc(nullptr, SilentError);
    // The reader parses the buffer in place: m_input lives as long as it.
    xmlTextReaderPtr reader = xmlReaderForMemory(m_input.GetText(), m_input.GetLength(), nullptr, nullptr,
                                                 kParseOptions);
    if (reader == nullptr) {
        m_input.Release();
        return false;
    }
    g_openDocuments++;
    m_reader = reader;

    // Step to the root element (past a DOCTYPE, comments or processing
    // instructions before it) and build its whole subtree.
    int read;
    while ((read = xmlTextReaderRead(reader)) == 1 && xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT) {
    }
    if (read == 0) {
        Close();
        return false;
    }
    bool expanded = read == 1 && xmlTextReaderExpand(reader) != nullptr;
    // Taking the document keeps it alive past the reader; Close frees it.
    xmlDocPtr document = xmlTextReaderCurrentDoc(reader);
    if (document == nullptr) {
        Close();
        return false;
    }
    m_document = document;
    // The reader reports any well-formedness error it meets while reading
    // ahead, even in recover mode; the recovering parse has still built the
    // tree up to there, so a document with a root element is kept.
    if (!expanded && xmlDocGetRootElement(document) == nullptr) {
        Close();
        return false;
    }
    xmlXPathContextPtr context = xmlXPathNewContext(document);
    if (context == nullptr) {
        Close();
        return false;
    }
    m_context = context;
    m_loaded = 1;
    return true;
}

bool HXmlDocument::IsWellFormed() const
{
    if (!m_loaded) return false;
    // A second parse of the same filtered text without recovery: libxml2
    // hands back no document once it meets a well-formedness error.
    xmlSetGenericErrorFunc(nullptr, SilentError);
    xmlDocPtr strict = xmlReadMemory(m_input.GetText(), m_input.GetLength(), nullptr, nullptr,
                                     (kParseOptions & ~XML_PARSE_RECOVER) | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (strict == nullptr) return false;
    xmlFreeDoc(strict);
    return true;
}

unsigned HXmlDocument::CountNodes(const char* expression)
{
    if (!m_loaded || expression == nullptr) return 0;
    xmlXPathObjectPtr result =
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression), static_cast<xmlXPathContextPtr>(m_context));
    if (result == nullptr) return 0;
    unsigned count = 0;
    if (result->type == XPATH_NODESET && result->nodesetval != nullptr && result->nodesetval->nodeNr > 0)
        count = static_cast<unsigned>(result->nodesetval->nodeNr);
    xmlXPathFreeObject(result);
    return count;
}

bool HXmlDocument::GetText(const char* expression, HString& text)
{
    if (!m_loaded || expression == nullptr) return false;
    xmlXPathObjectPtr result =
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression), static_cast<xmlXPathContextPtr>(m_context));
    if (result == nullptr) return false;
    bool found = false;
    if (result->type == XPATH_NODESET && result->nodesetval != nullptr && result->nodesetval->nodeNr == 1) {
        const char* value = NodeText(result->nodesetval->nodeTab[0]);
        if (value != nullptr) {
            try {
                text = value;
            } catch (...) {
                xmlXPathFreeObject(result);
                throw;
            }
            found = true;
        }
    }
    xmlXPathFreeObject(result);
    return found;
}

bool HXmlDocument::GetInt(const char* expression, int& value)
{
    HString text;
    if (!GetText(expression, text)) return false;
    return ReadDecimal(text.GetText(), value);
}

bool HXmlDocument::RegisterNamespace(const char* prefix, const char* namespaceName)
{
    if (!m_loaded || prefix == nullptr || namespaceName == nullptr) return false;
    return xmlXPathRegisterNs(static_cast<xmlXPathContextPtr>(m_context), reinterpret_cast<const xmlChar*>(prefix),
                              reinterpret_cast<const xmlChar*>(namespaceName)) == 0;
}

void HXmlDocument::Close()
{
    m_loaded = 0;
    bool held = m_reader != nullptr;
    if (m_context != nullptr) {
        xmlXPathFreeContext(static_cast<xmlXPathContextPtr>(m_context));
        m_context = nullptr;
    }
    if (m_reader != nullptr) {
        xmlFreeTextReader(static_cast<xmlTextReaderPtr>(m_reader));
        m_reader = nullptr;
    }
    if (m_document != nullptr) {
        xmlFreeDoc(static_cast<xmlDocPtr>(m_document));
        m_document = nullptr;
    }
    m_input.Release();
    // The global clean-up would pull the library's state from under another
    // open document, so only the last one to close runs it.
    if (held && --g_openDocuments == 0) xmlCleanupParser();
}
