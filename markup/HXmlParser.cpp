/*
 * Walks a byte iterator once, forward only, and turns the markup it meets into handler calls.
 * XmlParse owns the loop: it gathers text and, at a "<", hands over to XmlParseMarkup, which picks
 * the routine for a declaration, comment or tag from the next byte. Those routines return with the
 * input on the closing ">", and the loop steps past it; the readers they use likewise stop on the
 * delimiter without consuming it. m_state and m_openElements carry the context from one piece of
 * markup to the next and decide at the end whether the document was complete. The free functions
 * at the end work on whole strings, without a parser.
 */
#include "markup/HXmlParser.h"

#include <cstring>

#include "core/HException.h"
#include "core/TextUtils.h"
#include "markup/XmlDeclaration.h"

namespace {

using Input = HBasicInputIterator<unsigned char>;

// __LINE__ expands here, so the exception carries this same position whichever routine failed;
// only the code tells the errors apart. Being noreturn, it can end a function that returns a
// value.
[[noreturn]] void Fail(int code) { throw HServerException(code, __FILE__, __LINE__); }

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Fixed ranges, unlike isalpha, do not depend on the locale: bytes 0x80-0xFF are not letters here.
bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Printable ASCII in the C locale: the space to the tilde.
bool IsAsciiPrint(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

// 1 a name character, -1 a character no name may hold at that place. Letters,
// control bytes and bytes 0x80-0xFF count as name characters.
int XmlClassifyNameChar(unsigned char c, bool first)
{
    // A digit, "-" and "." are refused only in first place: "a1" and "a-b" pass, "1a" and "-a" do
    // not.
    if (first) {
        if (IsAsciiDigit(c)) return -1;
        if (IsAsciiPrint(c) && !IsAsciiLetter(c) && c != '_' && c != ':') return -1;
        return 1;
    }
    if (IsAsciiPrint(c) && !IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '-' && c != '.' && c != ':' && c != '_')
        return -1;
    // UTF-8 names get through here byte by byte, since their bytes from 0x80 up are outside the
    // printable ASCII range tested above.
    return 1;
}

void AppendByte(HString& text, unsigned char c)
{
    char byte = static_cast<char>(c);
    // The length is needed because a single char has no terminating NUL behind it.
    text.Append(&byte, 1);
}

// The words of a trimmed text, cut at space, CR, LF and TAB.
std::vector<HString> XmlSplitWords(HString text)
{
    // text is a by-value parameter, so trimming leaves the caller's string alone.
    text.TrimLeft();
    text.TrimRight();
    std::vector<HString> words;
    const char* p = text.GetText();
    while (*p != '\0') {
        while (*p != '\0' && IsSpace(static_cast<unsigned char>(*p)))
            p++;
        const char* start = p;
        while (*p != '\0' && !IsSpace(static_cast<unsigned char>(*p)))
            p++;
        if (p > start) words.emplace_back(start, static_cast<int>(p - start));
    }
    return words;
}

}  // namespace

// ---------------------------------------------------------------- handler

int HXmlParseEventHandler::OnXmlStartDocument(HXmlParser*, const char*) { return 1; }
int HXmlParseEventHandler::OnXmlDoctype(HXmlParser*, const HString&, const HString&, const HString&) { return 1; }
int HXmlParseEventHandler::OnXmlDeclarationEvent(HXmlParser*, const HString&, const HString&, const HString&)
{
    return 1;
}
int HXmlParseEventHandler::OnXmlStartTag(HXmlParser*, const HString&, HHashMapStringToString&) { return 1; }
int HXmlParseEventHandler::OnXmlEndTag(HXmlParser*, const HString&) { return 1; }
int HXmlParseEventHandler::OnXmlText(HXmlParser*, const HString&) { return 1; }
void HXmlParseEventHandler::OnXmlEndDocument(HXmlParser*) {}

// ---------------------------------------------------------------- parser

HXmlParser::HXmlParser()
{
    // The array has no initializer in the class, and the parse takes any non-null slot for a
    // handler to call.
    for (auto& handler : m_handlers)
        handler = nullptr;
}

// Handlers are not owned: nothing here deletes them, so they must outlive the parses that report
// to them.
HXmlParser::~HXmlParser() = default;

void HXmlParser::XmlSetHandler(int index, HXmlParseEventHandler* handler)
{
    if (index >= 0 && index < kXmlEventCount) m_handlers[index] = handler;
}

void HXmlParser::XmlSetAllHandlers(HXmlParseEventHandler* handler)
{
    for (auto& slot : m_handlers)
        slot = handler;
}

HXmlParseEventHandler* HXmlParser::XmlGetHandler(int index) const
{
    return index >= 0 && index < kXmlEventCount ? m_handlers[index] : nullptr;
}

void HXmlParser::XmlParse(const char* text, Input& input)
{
    // Starting afresh lets one parser be used again, even after a parse that threw with elements
    // still open.
    m_state = 0;
    m_openElements.clear();
    if (HXmlParseEventHandler* h = m_handlers[kXmlEventStartDocument]) {
        if (h->OnXmlStartDocument(this, text) == 0) return;
    }

    // Bytes before the first "<", such as a byte order mark or blank lines, are passed over
    // without an event.
    while (input.IsValid() && input.Current() != '<')
        input.MoveNext();
    if (!input.IsValid()) Fail(MarkupError::XmlNoMarkup);

    HString gathered;
    while (input.IsValid()) {
        unsigned char c = input.Current();
        if (c == '<') {
            // A comment or child tag splits the text: "<a>x<!-- c -->y</a>" gives two text events,
            // "x" and "y". White space alone is reported too.
            if (m_state != 0 && !gathered.IsEmpty() && !m_openElements.empty()) {
                HXmlParseEventHandler* h = m_handlers[kXmlEventText];
                if (h != nullptr && h->OnXmlText(this, gathered) == 0) break;
            }
            // Dropped even when no handler took it, so that text never runs on into the next
            // piece.
            gathered.Release();
            input.MoveNext();
            if (XmlParseMarkup(input) == 0) break;
        } else if (m_state == 2) {
            // Only text inside an open element, before any child's end tag,
            // is kept; text after an end tag (mixed content) is dropped.
            AppendByte(gathered, c);
        }
        // Steps past a text byte or past the ">" on which the markup routine stopped. A routine
        // that went beyond its ">" would make this lose a character.
        input.MoveNext();
    }

    // A loop left because a handler answered 0 comes through this test as well, so stopping while
    // elements are open throws XmlUnbalanced. Stopping from OnXmlStartDocument returns earlier and
    // skips it.
    if (m_state == 1 && m_openElements.empty()) {
        if (HXmlParseEventHandler* h = m_handlers[kXmlEventEndDocument]) h->OnXmlEndDocument(this);
        return;
    }
    Fail(MarkupError::XmlUnbalanced);
}

// Expects the input just after "<" and answers 0 when a handler wants to stop.
int HXmlParser::XmlParseMarkup(Input& input)
{
    unsigned char c = input.Current();
    // Tested before m_state, because the XML declaration itself arrives in state 0; comments and a
    // DOCTYPE are therefore accepted ahead of it as well.
    if (c == '!' || c == '?') {
        input.MoveNext();
        return XmlParseDeclaration(input);
    }
    if (c == '/') {
        if (m_state == 0) Fail(MarkupError::XmlNoMarkup);
        if (m_openElements.empty()) Fail(MarkupError::XmlUnbalanced);
        input.MoveNext();
        return XmlParseEndTag(input);
    }
    if (m_state == 0) Fail(MarkupError::XmlNoMarkup);
    return XmlParseStartTag(input);
}

int HXmlParser::XmlParseDeclaration(Input& input)
{
    if (input.Current() == '-') {
        input.MoveNext();
        if (input.Current() != '-') Fail(MarkupError::XmlBadComment);
        input.MoveNext();
        XmlParseComment(input);
        return 1;
    }
    HString name;
    // XmlReadName throws XmlBadTagName itself for a character no name may hold, so "<![CDATA["
    // fails there at the "[". The code given here is for an empty name or input that ends within
    // it.
    if (!XmlReadName(input, name, kTagName)) Fail(MarkupError::XmlUnknownDeclaration);
    // DOCTYPE is matched in any case, "xml" only in lower case.
    if (name.CompareNoCase("DOCTYPE") == 0) return XmlParseDoctype(input);
    if (name.Compare("xml") == 0) return XmlParseXmlDeclaration(input);
    Fail(MarkupError::XmlUnknownDeclaration);
}

void HXmlParser::XmlParseComment(Input& input)
{
    // Length of the current run of dashes, not counting the opening "<!--". Two or more before ">"
    // end the comment, so "--->" closes it too.
    int dashes = 0;
    while (input.IsValid()) {
        unsigned char c = input.Current();
        if (c == '-') {
            dashes++;
        } else if (c == '>') {
            if (dashes >= 2) return;
        } else {
            dashes = 0;
        }
        input.MoveNext();
    }
    Fail(MarkupError::XmlBadComment);
}

int HXmlParser::XmlParseXmlDeclaration(Input& input)
{
    HString text;
    // A "?" inside a quoted value does not end the text, as XmlReadUntil copies quoted strings
    // whole.
    if (!XmlReadUntil(input, "?", text)) Fail(MarkupError::XmlBadDeclaration);
    input.MoveNext();
    if (input.Current() != '>') Fail(MarkupError::XmlBadDeclaration);

    // Words are cut at white space, so each must be a complete name="value"; version = "1.0" with
    // spaces around the "=" fails at its first word.
    std::vector<HString> words = XmlSplitWords(text);
    HXmlDeclarationFields fields;
    for (const HString& word : words) {
        HString name;
        HString value;
        if (!XmlSplitAttribute(word, name, value)) Fail(MarkupError::XmlBadDeclaration);
        fields.Take(name, value);
    }
    if (words.empty() || fields.version.IsEmpty()) Fail(MarkupError::XmlNoVersion);

    if (HXmlParseEventHandler* h = m_handlers[kXmlEventDeclaration]) {
        if (h->OnXmlDeclarationEvent(this, fields.version, fields.encoding, fields.standalone) == 0) return 0;
    }
    // Tags are refused until this is set. It comes after the handler, so a declaration the handler
    // stopped at leaves the state as it was.
    m_state = 1;
    return 1;
}

int HXmlParser::XmlParseDoctype(Input& input)
{
    HString text;
    // Stops at the "[" of an internal subset or at the ">" that ends a DOCTYPE without one.
    if (!XmlReadUntil(input, "[>", text)) Fail(MarkupError::XmlBadDoctype);
    std::vector<HString> words = XmlSplitWords(text);
    if (words.empty()) Fail(MarkupError::XmlBadDoctype);
    if (input.Current() == '[') {
        input.MoveNext();
        if (!XmlSkipBracketed(input)) Fail(MarkupError::XmlBadDoctype);
        // Moves from the "]" to the next byte, which must already be ">": white space between the
        // two is an error.
        input.MoveNext();
    }
    if (input.Current() != '>') Fail(MarkupError::XmlBadDoctype);

    HString systemId;
    HString publicId;
    // For <!DOCTYPE note SYSTEM "note.dtd"> the words are note, SYSTEM and "note.dtd"; the
    // identifier is passed on with its quotes.
    if (words.size() >= 3) {
        if (words[1].Compare("PUBLIC") == 0) {
            publicId = words[2];
            if (words.size() >= 4) systemId = words[3];
        } else if (words[1].Compare("SYSTEM") == 0) {
            systemId = words[2];
        }
    }
    if (HXmlParseEventHandler* h = m_handlers[kXmlEventDoctype])
        return h->OnXmlDoctype(this, words[0], systemId, publicId);
    return 1;
}

int HXmlParser::XmlParseStartTag(Input& input)
{
    HString name;
    if (!XmlReadName(input, name, kTagName)) Fail(MarkupError::XmlBadTagName);

    HHashMapStringToString attributes;
    attributes.SetCaseSensitive(true);
    attributes.SetGrowing(true);  // a tag may carry any number of attributes
    while (input.IsValid() && input.Current() != '/' && input.Current() != '>') {
        while (input.IsValid() && IsSpace(input.Current()))
            input.MoveNext();
        if (!input.IsValid()) Fail(MarkupError::XmlBadTagName);
        if (input.Current() == '/' || input.Current() == '>') break;
        HString attribute;
        // An attribute name ends only at "=", so the space in a ="1" counts as a bad name
        // character and throws.
        if (!XmlReadName(input, attribute, kAttributeName)) Fail(MarkupError::XmlBadAttributeName);
        // Checked before SetAt, where the earlier value could no longer be told from a repeated
        // one.
        if (attributes.FindNode(attribute) != nullptr) Fail(MarkupError::XmlAttributeTwice);
        input.MoveNext();  // past "="
        HString value;
        if (!XmlReadQuotedValue(input, value)) Fail(MarkupError::XmlBadAttributeValue);
        attributes.SetAt(attribute, value);
        input.MoveNext();  // past the closing quote
    }

    bool selfClosing = false;
    if (input.Current() == '/' && input.IsValid()) {
        selfClosing = true;
        input.MoveNext();
    }
    if (!input.IsValid() || input.Current() != '>') Fail(MarkupError::XmlBadTagName);

    if (HXmlParseEventHandler* h = m_handlers[kXmlEventStartTag]) {
        if (h->OnXmlStartTag(this, name, attributes) == 0) return 0;
    }
    // Reports both events but leaves m_openElements and m_state alone. Text gathering goes on
    // after it: "<a>x<b/>y</a>" reports "x" and "y", while "<a>x<b></b>y</a>" drops "y". A root
    // "<a/>" leaves state 1 and no open element, which XmlParse accepts as complete.
    if (selfClosing) {
        if (HXmlParseEventHandler* h = m_handlers[kXmlEventEndTag]) return h->OnXmlEndTag(this, name);
        return 1;
    }
    // Pushed together with state 2, so state 2 implies at least one open element.
    m_openElements.push_back(name);
    m_state = 2;
    return 1;
}

int HXmlParser::XmlParseEndTag(Input& input)
{
    HString name;
    if (!XmlReadName(input, name, kTagName)) Fail(MarkupError::XmlBadTagName);
    // The name must touch the ">": "</a >" is refused.
    if (!input.IsValid() || input.Current() != '>') Fail(MarkupError::XmlBadTagName);
    if (m_openElements.empty()) Fail(MarkupError::XmlUnbalanced);
    // Copied out first, since pop_back destroys the stacked string. The comparison below is
    // case-sensitive.
    HString open = m_openElements.back();
    m_openElements.pop_back();
    m_state = 1;
    if (open.Compare(name.GetText()) != 0) Fail(MarkupError::XmlUnbalanced);
    if (HXmlParseEventHandler* h = m_handlers[kXmlEventEndTag]) return h->OnXmlEndTag(this, name);
    return 1;
}

// Leaves the input on the character that ended the name. False means an empty name or the end of
// the input; a forbidden character throws instead of returning.
bool HXmlParser::XmlReadName(Input& input, HString& name, NameKind kind)
{
    name.Release();
    while (input.IsValid()) {
        unsigned char c = input.Current();
        bool ends = kind == kTagName ? (IsSpace(c) || c == '/' || c == '>') : c == '=';
        if (ends) return !name.IsEmpty();
        if (XmlClassifyNameChar(c, name.IsEmpty()) < 0) Fail(kind == kTagName ? MarkupError::XmlBadTagName : MarkupError::XmlBadAttributeName);
        AppendByte(name, c);
        input.MoveNext();
    }
    return false;
}

// Stops on the closing quote, which the caller must step past. Only the opening kind of quote
// closes the value, so "it's" in double quotes is read whole; an empty pair of quotes gives true
// with an empty value.
bool HXmlParser::XmlReadQuotedValue(Input& input, HString& value)
{
    value.Release();
    if (!input.IsValid()) return false;
    unsigned char quote = input.Current();
    if (quote != '"' && quote != '\'') return false;
    input.MoveNext();
    while (input.IsValid()) {
        unsigned char c = input.Current();
        if (c == quote) return true;
        AppendByte(value, c);
        input.MoveNext();
    }
    return false;
}

bool HXmlParser::XmlReadUntil(Input& input, const char* stops, HString& out)
{
    out.Release();
    while (input.IsValid()) {
        unsigned char c = input.Current();
        // The stop character is not copied. strchr also matches the terminator of stops, so a NUL
        // byte ends the reading as well.
        if (std::strchr(stops, c) != nullptr) return true;
        AppendByte(out, c);
        if (c == '"' || c == '\'') {
            // A quoted string is copied whole, stop characters included.
            input.MoveNext();
            while (input.IsValid() && input.Current() != c) {
                AppendByte(out, input.Current());
                input.MoveNext();
            }
            // Input that ends inside a quoted string is a failure, although out already holds part
            // of it.
            if (!input.IsValid()) return false;
            AppendByte(out, c);
        }
        input.MoveNext();
    }
    return false;
}

// Starts just after the opening "[" and stops on the "]" that matches it.
bool HXmlParser::XmlSkipBracketed(Input& input)
{
    int depth = 1;
    while (input.IsValid()) {
        unsigned char c = input.Current();
        if (c == '[') {
            depth++;
        } else if (c == ']') {
            // Quoted strings and "<...>" declarations are jumped over, so the bracket in <!ENTITY
            // a "]"> does not change the depth.
            if (--depth == 0) return true;
        } else if (c == '"' || c == '\'' || c == '<') {
            unsigned char end = c == '<' ? '>' : c;
            input.MoveNext();
            while (input.IsValid() && input.Current() != end)
                input.MoveNext();
            if (!input.IsValid()) return false;
        }
        input.MoveNext();
    }
    return false;
}

// ---------------------------------------------------------------- helpers

bool XmlSplitAttribute(const HString& word, HString& name, HString& value)
{
    // For version="1.0" the "=" is at 7 and rest is "1.0" with its quotes, length 5; Mid(1, 3)
    // then yields 1.0.
    int equals = word.Find('=');
    if (equals < 0 || equals == word.GetLength() - 1) return false;
    HString rest = word.MidFrom(equals + 1);
    int length = rest.GetLength();
    char first = rest.GetAt(0);
    // The length test catches a lone quote, which would otherwise match itself as both ends. name
    // and value are written only after these checks.
    if (length < 2 || (first != '"' && first != '\'') || rest.GetAt(length - 1) != first) return false;
    name = word.Left(equals);
    value = rest.Mid(1, length - 2);
    return true;
}

int CheckXmlName(const char* name)
{
    if (name == nullptr || name[0] == '\0' || StrCompareNoCase(name, "xml", 3) == 0)
        throw HServerException(MarkupError::XmlBadTagName, __FILE__, __LINE__);
    // Beyond the prefix test only the first byte is examined: "_a" gives 0 without throwing, and
    // later characters are not looked at.
    return IsAsciiLetter(static_cast<unsigned char>(name[0])) ? 1 : 0;
}

bool IsXmlChar(uint32_t c)
{
    // CR (0x0D) is left out, so FilterXmlText turns CR LF line ends into a plain LF.
    return c == 0x09 || c == 0x0A || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

bool FilterXmlText(const char* text, int length, HString& out)
{
    out.Release();
    if (text == nullptr || text[0] == '\0' || length == 0) return false;
    if (length < 0) length = static_cast<int>(std::strlen(text));
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    int pos = 0;
    // Each round decodes one character to judge it, then copies its original bytes. E2 82 AC
    // starts as 0x02, becomes 0x82, then 0x20AC and is kept; EF BF BE becomes 0xFFFE and is
    // dropped.
    while (pos < length && bytes[pos] != 0) {
        unsigned char lead = bytes[pos];
        int size;
        uint32_t cp;
        if (lead < 0x80) {
            size = 1;
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            size = 2;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            size = 3;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            size = 4;
            cp = lead & 0x07;
        } else {
            // A continuation byte or a lead of five or more bytes.
            out.Release();
            // Characters kept so far were released, so a failure never hands back part of the
            // text.
            return false;
        }
        // Comes before the following bytes are read, which keeps the loop within length. An
        // incomplete last character is dropped and the result is still true.
        if (pos + size > length) break;
        // A break in the inner loop leaves only that loop; the flag carries the end of the text to
        // the outer one.
        bool cut = false;
        for (int i = 1; i < size; i++) {
            if (bytes[pos + i] == 0) {
                cut = true;
                break;
            }
            cp = (cp << 6) | (bytes[pos + i] & 0x3F);
        }
        // A NUL ends the text even inside a character.
        if (cut) break;
        if (IsXmlChar(cp)) out.Append(text + pos, size);
        pos += size;
    }
    // out may be empty even so, for instance when the text was a single CR; HXmlDocument::ReadText
    // therefore tests for that separately.
    return true;
}
