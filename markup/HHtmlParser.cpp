/*
 * Parses HTML in one forward pass over a code point iterator and reports what it finds to the
 * handlers set per event. Parse gathers text until a "<", then ParseMarkup picks a method by the
 * next character. Those methods share one contract: they start just behind the characters that
 * chose them, leave the input on the closing ">" for Parse to step over, and return 0 when a
 * handler asked to stop. Syntax errors that are not tolerated are thrown as HServerException. The
 * handlers stay the caller's and must live as long as the parse.
 */
#include "markup/HHtmlParser.h"

#include <cstring>

#include "core/HException.h"
#include "markup/XmlDeclaration.h"

namespace {

enum {
    kErrTag = MarkupError::HtmlBadTag,
    kErrAttribute = MarkupError::HtmlBadAttribute,
    kErrProcessing = MarkupError::HtmlBadProcessing,
    kErrDeclaration = MarkupError::HtmlBadDeclaration,
    kErrComment = MarkupError::HtmlBadComment,
    kErrSection = MarkupError::HtmlBadSection,
    kErrDoctype = MarkupError::HtmlBadDoctype,
    kErrXmlDecl = MarkupError::HtmlBadXmlDeclaration,
    kErrXmlVersion = MarkupError::HtmlNoXmlVersion,
};

[[noreturn]] void Fail(int code, int line) { throw HServerException(code, __FILE__, line); }
// A macro, so that __LINE__ is the line of the failing check and not a line inside Fail.
#define LR_HTML_FAIL(code) Fail(code, __LINE__)

// Zero has to be ruled out because strchr also finds the terminating NUL of the set; the upper
// bound keeps larger code points from being cut down to a char that happens to match.
bool InSet(int ch, const char* set) {
    return ch > 0 && ch < 0x80 && std::strchr(set, ch) != nullptr;
}

bool IsAsciiLetter(int ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }

// Narrower than IsSpace, which also takes NUL and U+200B.
bool IsAsciiWhite(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == '\v'; }

const char kSpaces[] = " \r\n\t\f\v";

}  // namespace

HHtmlParser::HHtmlParser() {
    for (auto& handler : m_handlers) handler = nullptr;
}

HHtmlParser::~HHtmlParser() = default;

// An index out of range is ignored. A null handler switches the event off; the markup is still
// parsed and checked.
void HHtmlParser::SetHandler(int index, HHtmlParseEventHandler* handler) {
    if (index >= 0 && index < HHtmlParseEventHandler::kEventCount) m_handlers[index] = handler;
}

void HHtmlParser::SetAllHandlers(HHtmlParseEventHandler* handler) {
    for (auto& h : m_handlers) h = handler;
}

HHtmlParseEventHandler* HHtmlParser::GetHandler(int index) const {
    if (index < 0 || index >= HHtmlParseEventHandler::kEventCount) return nullptr;
    return m_handlers[index];
}

// --- character classes --------------------------------------------------

bool HHtmlParser::IsBooleanAttribute(const HString& name) const {
    // These attributes may stand without a value and then get their own name as the value. The
    // comparison ignores case, so "CHECKED" counts as well.
    static const char* const kNames[] = {"disabled", "checked", "readonly", "ismap",  "multiple",
                                         "selected", "defer",   "declare",  "nohref", "nowrap"};
    for (const char* n : kNames)
        if (name.CompareNoCase(n) == 0) return true;
    return false;
}

bool HHtmlParser::IsSpace(int ch) const {
    // Above 0xFF only the zero width space counts. The no-break space, 0xA0, falls through to the
    // list below and is not white space here.
    if (ch > 0xFF) return ch == 0x200B;
    return ch == ' ' || ch == '\r' || ch == '\n' || ch == '\t' || ch == 0x0C || ch == 0x0B || ch == 0;
}

// A name starts with an ASCII letter; digits and "-", ".", ":", "_" are accepted only after it, so
// "h1" is a name and "1h" is not.
bool HHtmlParser::IsNameChar(int ch, bool first) const {
    if (IsAsciiLetter(ch)) return true;
    if (first) return false;
    return (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' || ch == ':' || ch == '_';
}

// Answers 0 for a character that ends the name, 1 for one that belongs to it and -1 for one that
// is not allowed there.
int HHtmlParser::ClassifyTagNameChar(int ch, bool first) const {
    if (IsSpace(ch) || ch == '/' || ch == '>') return 0;
    return IsNameChar(ch, first) ? 1 : -1;
}

int HHtmlParser::ClassifyAttributeNameChar(int ch, bool first) const {
    if (IsSpace(ch) || ch == '=' || ch == '>') return 0;
    return IsNameChar(ch, first) ? 1 : -1;
}

bool HHtmlParser::IsAttributeValueChar(int ch, int quote, bool first) const {
    if (quote) return ch != quote;
    if (first && (ch == '#' || ch == '+')) return true;
    return IsNameChar(ch, false);
}

void HHtmlParser::TrimLeft(HString& text) const {
    HUtf8InputIterator it(text);
    while (it.IsValid() && IsSpace(it.Current())) it.MoveNext();
    // The iterator position is a byte offset, so it is also the number of bytes to delete, even
    // when a three-byte U+200B was skipped.
    if (it.GetPosition() > 0) text.Delete(0, it.GetPosition());
}

void HHtmlParser::TrimRight(HString& text) const {
    // Walks to the end once and then back one character at a time. For "ab " the end starts at 3,
    // the step back finds the space at 2 and moves the end there, and the next step finds "b" and
    // stops, so the text is cut to 2 bytes.
    HUtf8InputIterator it(text);
    int end = text.GetLength();
    while (end > 0) {
        // Step back over the last character still kept.
        while (it.GetPosition() < end && it.IsValid()) it.MoveNext();
        it.MovePrevious();
        if (!IsSpace(it.Current())) break;
        end = it.GetPosition();
    }
    if (end < text.GetLength()) text.Truncate(end);
}

void HHtmlParser::Trim(HString& text) const {
    TrimRight(text);
    TrimLeft(text);
}

// Appends to words without clearing it first; runs of white space give no empty words. Working on
// bytes is enough, since the bytes of a multi-byte UTF-8 character are all 0x80 or above and never
// match white space.
void HHtmlParser::SplitWords(const HString& text, std::vector<HString>& words) {
    const char* s = text.GetText();
    int length = text.GetLength();
    int i = 0;
    while (i < length) {
        while (i < length && IsAsciiWhite(s[i])) ++i;
        int start = i;
        while (i < length && !IsAsciiWhite(s[i])) ++i;
        if (i > start) words.emplace_back(s + start, i - start);
    }
}

// Splits one word at its first "=": version="1.0" gives the name version and the value 1.0 without
// quotes. A word without "=" is accepted only when it is a boolean attribute.
bool HHtmlParser::SplitAttribute(const HString& word, HString& name, HString& value) const {
    int eq = word.Find('=');
    if (eq < 0) {
        name = word;
        Trim(name);
        if (IsBooleanAttribute(name)) {
            value = name;
            return true;
        }
        name = "";
        return false;
    }
    // With nothing after the "=", the caller's name and value are left as they were.
    if (eq == word.GetLength() - 1) return false;
    name = word.Left(eq);
    value = word.MidFrom(eq + 1);
    Trim(name);
    Trim(value);
    int length = value.GetLength();
    if (length > 0) {
        char quote = value.GetAt(0);
        if (quote == '"' || quote == '\'') {
            // The length test catches a value that is a single quote character, which would
            // otherwise count as both the opening and the closing quote.
            if (length < 2 || value.GetAt(length - 1) != quote) LR_HTML_FAIL(kErrAttribute);
            value = value.Mid(1, length - 2);
        }
    }
    return true;
}

// --- input helpers ------------------------------------------------------

bool HHtmlParser::SkipUntil(HBasicInputIterator<int>& input, const char* set) {
    while (input.IsValid()) {
        if (InSet(input.Current(), set)) return true;
        input.MoveNext();
    }
    return false;
}

bool HHtmlParser::SkipWhile(HBasicInputIterator<int>& input, const char* set) {
    while (input.IsValid()) {
        if (!InSet(input.Current(), set)) return true;
        input.MoveNext();
    }
    return false;
}

// Copies up to the first stop character and leaves the input on it. The result is false when the
// input ends first.
bool HHtmlParser::ReadUntil(HBasicInputIterator<int>& input, const char* stops, HString& out) {
    while (input.IsValid()) {
        int ch = input.Current();
        if (InSet(ch, stops)) return true;
        out.AppendChar(static_cast<uint32_t>(ch));
        input.MoveNext();
        // A quoted part is copied whole, quotes included, so a stop character inside it does not
        // end the reading. A quote that never closes runs to the end of the input and gives false.
        if (ch == '"' || ch == '\'') {
            while (input.IsValid() && input.Current() != ch) {
                out.AppendChar(static_cast<uint32_t>(input.Current()));
                input.MoveNext();
            }
            if (!input.IsValid()) return false;
            out.AppendChar(static_cast<uint32_t>(ch));
            input.MoveNext();
        }
    }
    return false;
}

// Called just behind a "[" and stops on the "]" that closes it. Quoted parts, inner brackets and
// "<...>" declarations are each jumped over up to their closing character, so a "]" inside a
// declaration does not end the section.
bool HHtmlParser::SkipBracketed(HBasicInputIterator<int>& input) {
    while (input.IsValid()) {
        int ch = input.Current();
        if (ch == ']') return true;
        const char* closer = nullptr;
        switch (ch) {
        case '[': closer = "]"; break;
        case '\'': closer = "'"; break;
        case '"': closer = "\""; break;
        case '<': closer = ">"; break;
        default: break;
        }
        // Steps over the opening character first; otherwise the search for a closing quote would
        // stop at once on the opening one.
        input.MoveNext();
        if (closer) {
            if (!SkipUntil(input, closer)) return false;
            input.MoveNext();
        }
    }
    return false;
}

bool HHtmlParser::SkipSpaces(HBasicInputIterator<int>& input) { return SkipWhile(input, kSpaces); }

bool HHtmlParser::ReadTagName(HBasicInputIterator<int>& input, HString& out) {
    out = "";
    while (input.IsValid()) {
        int ch = input.Current();
        int kind = ClassifyTagNameChar(ch, out.IsEmpty());
        // A delimiter before any character, as in "</>", means there is no name.
        if (kind == 0) return !out.IsEmpty();
        if (kind < 0) LR_HTML_FAIL(kErrTag);
        out.AppendChar(static_cast<uint32_t>(ch));
        input.MoveNext();
    }
    // The end of the input gives true even when nothing was read, which is why the callers test
    // for an empty name as well.
    return true;
}

// Unlike ReadTagName, an invalid character is only reported here and not thrown, so the tag can go
// on without its remaining attributes.
bool HHtmlParser::ReadAttributeName(HBasicInputIterator<int>& input, HString& out) {
    out = "";
    while (input.IsValid()) {
        int ch = input.Current();
        int kind = ClassifyAttributeNameChar(ch, out.IsEmpty());
        if (kind == 0) return !out.IsEmpty();
        if (kind < 0) return false;
        out.AppendChar(static_cast<uint32_t>(ch));
        input.MoveNext();
    }
    return true;
}

// On success the input is left on the last character that belongs to the value, such as the
// closing quote, and the caller steps past it.
bool HHtmlParser::ReadAttributeValue(HBasicInputIterator<int>& input, HString& out) {
    out = "";
    int quote = input.Current();
    if (quote == '"' || quote == '\'') {
        input.MoveNext();
        while (input.IsValid()) {
            int ch = input.Current();
            if (ch == quote) return true;
            out.AppendChar(static_cast<uint32_t>(ch));
            input.MoveNext();
        }
        return false;
    }
    if (!input.IsValid()) return true;
    // Unquoted: only the plain space ends the value (TAB and line breaks
    // belong to it); step back so that the caller's step lands on the
    // delimiter.
    while (input.IsValid()) {
        int ch = input.Current();
        // A "/" does not end an unquoted value, so an address such as /a/b/ stays whole.
        if (ch == '>' || ch == ' ') break;
        out.AppendChar(static_cast<uint32_t>(ch));
        input.MoveNext();
    }
    // An empty value works too: in "a=>" this goes back to the "=", and the caller's step returns
    // to the ">".
    input.MovePrevious();
    return true;
}

// Names after "<!" and "<?": letters first, then name characters; anything
// else ends the name without an error (the caller judges an empty name).
bool HHtmlParser::ReadName(HBasicInputIterator<int>& input, HString& out) {
    out = "";
    while (input.IsValid() && IsNameChar(input.Current(), out.IsEmpty())) {
        out.AppendChar(static_cast<uint32_t>(input.Current()));
        input.MoveNext();
    }
    return !out.IsEmpty();
}

// --- the parse ----------------------------------------------------------

void HHtmlParser::Parse(const char* text, HBasicInputIterator<int>& input) {
    // Forgets the mark of an earlier parse; positions of another input would make CheckNoscript
    // skip content it has never read.
    m_noscriptCheckedEnd = -1;
    HHtmlParseEventHandler* start = m_handlers[HHtmlParseEventHandler::kStartDocument];
    if (start) {
        HString given(text);
        // A stop here ends the parse without OnEndDocument; a stop at any later event still gets
        // it.
        if (start->OnStartDocument(*this, given) == 0) return;
    }
    HHtmlParseEventHandler* onText = m_handlers[HHtmlParseEventHandler::kText];
    HString gathered;
    bool textStopped = false;
    while (input.IsValid()) {
        int ch = input.Current();
        if (ch == '<') {
            // Text is reported before the markup behind it is read, so the events come in document
            // order, and a syntax error in that markup is thrown only after the text was
            // delivered.
            if (!gathered.IsEmpty() && onText && onText->OnText(*this, gathered) == 0) {
                textStopped = true;
                break;
            }
            gathered = "";
            input.MoveNext();
            if (ParseMarkup(input) == 0) break;
        } else {
            gathered.AppendChar(static_cast<uint32_t>(ch));
        }
        // Steps over either the text character just taken or the ">" on which ParseMarkup left the
        // input.
        input.MoveNext();
    }
    // Reports the text behind the last markup. The flag keeps text whose handler has already asked
    // to stop from being reported twice; after a stop in ParseMarkup the text is empty.
    if (!textStopped && !gathered.IsEmpty() && onText) onText->OnText(*this, gathered);
    if (HHtmlParseEventHandler* end = m_handlers[HHtmlParseEventHandler::kEndDocument]) end->OnEndDocument(*this);
}

int HHtmlParser::ParseMarkup(HBasicInputIterator<int>& input) {
    switch (input.Current()) {
    case '!':
        input.MoveNext();
        return ParseDeclaration(input);
    case '/':
        input.MoveNext();
        return ParseEndTag(input);
    case '?':
        input.MoveNext();
        return ParseProcessingInstruction(input);
    default:
        // Any other character has to begin a tag name, so a bare "<" in text, as in "1 < 2", is
        // thrown as a bad tag.
        return ParseStartTag(input);
    }
}

int HHtmlParser::ParseStartTag(HBasicInputIterator<int>& input) {
    HString name;
    if (!ReadTagName(input, name) || name.IsEmpty()) LR_HTML_FAIL(kErrTag);

    HHashMapStringToString attributes;
    attributes.SetGrowing(true);  // a tag may carry any number of attributes
    HString attrName, value;
    // Each round takes one attribute and ends one step behind it, on a delimiter or on the start
    // of the next attribute.
    while (input.IsValid() && input.Current() != '>') {
        if (input.Current() == '/') {
            // Only "/>" marks a self-closing tag; a "/" between attributes
            // ("<a/href=x>", "<img src=x / alt=y>") is white space to HTML.
            if (input.PeekNext() == '>') break;
            input.MoveNext();
            continue;
        }
        if (!SkipSpaces(input)) LR_HTML_FAIL(kErrTag);
        if (input.Current() == '>') break;
        // The spaces may have led to a "/", which the test at the top of the loop has to judge,
        // not the name reader.
        if (input.Current() == '/') continue;
        if (!ReadAttributeName(input, attrName)) {
            // A name with an invalid character drops it and every attribute
            // after it in this tag.
            SkipRemainingAttributes(input);
            break;
        }
        // White space is allowed on both sides of the "=", so the "=" is looked for only after
        // skipping it.
        if (!SkipSpaces(input)) LR_HTML_FAIL(kErrAttribute);
        if (input.Current() == '=') {
            input.MoveNext();
            if (!SkipSpaces(input)) LR_HTML_FAIL(kErrAttribute);
            if (!ReadAttributeValue(input, value)) {
                while (input.IsValid() && input.Current() != '/' && input.Current() != '>') input.MoveNext();
            }
        } else {
            value = IsBooleanAttribute(attrName) ? attrName : HString();
            // Undoes one character so that the common step at the end of the loop fits. In "<input
            // checked name=x>" the input already stands on the "n"; it goes back to the space and
            // then forward to the "n" again.
            input.MovePrevious();
        }
        Trim(value);
        attributes.SetAt(attrName, value);
        input.MoveNext();
    }

    bool selfClosing = false;
    if (input.Current() == '/') {
        selfClosing = true;
        input.MoveNext();
    }
    // A quoted value that never closes has used up the input by now and is thrown here as a bad
    // tag.
    if (!input.IsValid() || input.Current() != '>') LR_HTML_FAIL(kErrTag);

    if (HHtmlParseEventHandler* handler = m_handlers[HHtmlParseEventHandler::kStartTag]) {
        // The check comes before the event, so a syntax error in the content is thrown before the
        // handler sees the tag. It is tied to the handler, so the handlerless parser used inside
        // CheckNoscript does not start checks of its own.
        if (name.CompareNoCase("NOSCRIPT") == 0) CheckNoscript(input);
        if (handler->OnStartTag(*this, name, attributes) == 0) return 0;
    }
    // "<br/>" is reported as a start tag and an end tag in a row, while "<br>" gives only the
    // start tag.
    if (selfClosing) {
        if (HHtmlParseEventHandler* handler = m_handlers[HHtmlParseEventHandler::kEndTag])
            if (handler->OnEndTag(*this, name) == 0) return 0;
    }
    return 1;
}

// Skips attribute by attribute instead of searching for the next ">", because a quoted value may
// contain one: in "<a 1x="a>b">" the tag ends at the last ">" and not at the one inside the
// quotes.
void HHtmlParser::SkipRemainingAttributes(HBasicInputIterator<int>& input) {
    for (;;) {
        if (!SkipSpaces(input)) LR_HTML_FAIL(kErrTag);
        SkipAttribute(input);
        if (!input.IsValid() || input.Current() == '/' || input.Current() == '>') return;
        input.MoveNext();
    }
}

// The name is read with first set to false and runs on over invalid characters, since only its
// delimiter matters here.
void HHtmlParser::SkipAttribute(HBasicInputIterator<int>& input) {
    while (input.IsValid() && ClassifyAttributeNameChar(input.Current(), false) != 0) input.MoveNext();
    if (!SkipSpaces(input)) LR_HTML_FAIL(kErrAttribute);
    if (input.Current() != '=') return;
    input.MoveNext();
    if (!SkipSpaces(input)) LR_HTML_FAIL(kErrAttribute);
    HString value;
    if (!ReadAttributeValue(input, value)) {
        while (input.IsValid() && input.Current() != '/' && input.Current() != '>') input.MoveNext();
        return;
    }
    input.MoveNext();
}

int HHtmlParser::ParseEndTag(HBasicInputIterator<int>& input) {
    HString name;
    if (!ReadTagName(input, name) || name.IsEmpty()) LR_HTML_FAIL(kErrTag);
    // White space before the ">" ("</p >") is ordinary HTML.
    SkipSpaces(input);
    // Nothing but white space may follow the name, so an end tag with attributes is thrown as a
    // bad tag.
    if (!input.IsValid() || input.Current() != '>') LR_HTML_FAIL(kErrTag);
    if (HHtmlParseEventHandler* handler = m_handlers[HHtmlParseEventHandler::kEndTag])
        return handler->OnEndTag(*this, name) == 0 ? 0 : 1;
    return 1;
}

int HHtmlParser::ParseDeclaration(HBasicInputIterator<int>& input) {
    int ch = input.Current();
    if (ch == '-') {
        input.MoveNext();
        // After "<!-" only a second "-" is accepted; a single one is an error and not a
        // declaration.
        if (input.Current() != '-') LR_HTML_FAIL(kErrComment);
        input.MoveNext();
        return ParseComment(input);
    }
    if (ch == '[') {
        input.MoveNext();
        return ParseBracketSection(input);
    }
    HString name;
    if (!ReadName(input, name)) LR_HTML_FAIL(kErrDeclaration);
    if (name.CompareNoCase("DOCTYPE") == 0) return ParseDoctype(input);
    // Other declarations are passed over without an event. The result is not looked at, so one
    // that never closes quietly uses up the rest of the input.
    SkipUntil(input, ">");
    return 1;
}

// Starts behind "<!--". The dashes of the opening are not counted, so "<!-->" does not close the
// comment.
int HHtmlParser::ParseComment(HBasicInputIterator<int>& input) {
    HString text;
    int dashes = 0;
    while (input.IsValid()) {
        int ch = input.Current();
        if (ch == '-')
            ++dashes;
        else if (ch != '>')
            dashes = 0;
        if (ch == '>' && dashes >= 2) {
            // The closing dashes have already been appended. For "<!--ab-->" the text is "ab--"
            // when the ">" arrives, and cutting two bytes leaves "ab".
            text.Truncate(text.GetLength() - 2);
            if (HHtmlParseEventHandler* handler = m_handlers[HHtmlParseEventHandler::kComment])
                return handler->OnComment(*this, text) == 0 ? 0 : 1;
            return 1;
        }
        text.AppendChar(static_cast<uint32_t>(ch));
        input.MoveNext();
    }
    LR_HTML_FAIL(kErrComment);
}

int HHtmlParser::ParseBracketSection(HBasicInputIterator<int>& input) {
    if (!SkipSpaces(input)) LR_HTML_FAIL(kErrSection);
    HString keyword;
    while (input.IsValid() && input.Current() != '[' && !IsSpace(input.Current())) {
        keyword.AppendChar(static_cast<uint32_t>(input.Current()));
        input.MoveNext();
    }
    if (!input.IsValid() || keyword.IsEmpty()) LR_HTML_FAIL(kErrSection);

    // CDATA is matched with case, whereas the "if" below is not.
    if (keyword.Compare("CDATA") == 0) {
        input.MoveNext();
        HString data;
        // "]]>" ends the section; a "]" or "]]" not followed as required goes
        // into the data with the character that broke the match.
        while (input.IsValid()) {
            int ch = input.Current();
            input.MoveNext();
            if (ch != ']') {
                data.AppendChar(static_cast<uint32_t>(ch));
                continue;
            }
            if (!input.IsValid()) break;
            int second = input.Current();
            input.MoveNext();
            if (second != ']') {
                data.AppendChar(']');
                data.AppendChar(static_cast<uint32_t>(second));
                continue;
            }
            if (!input.IsValid()) break;
            int third = input.Current();
            if (third == '>') {
                if (HHtmlParseEventHandler* handler = m_handlers[HHtmlParseEventHandler::kCData])
                    return handler->OnCData(*this, data) == 0 ? 0 : 1;
                return 1;
            }
            input.MoveNext();
            data.Append("]]");
            data.AppendChar(static_cast<uint32_t>(third));
        }
        // Reached when the input ends before the section is closed, also in the middle of a
        // possible "]]>".
        LR_HTML_FAIL(kErrSection);
    }

    if (keyword.CompareNoCase("if") == 0) {
        // Downlevel-revealed conditional section: skipped without events.
        static const char kEnd[] = "<![endif]>";
        const int endLength = static_cast<int>(sizeof(kEnd) - 1);
        int matched = 0;
        while (input.IsValid()) {
            if (input.Current() == kEnd[matched]) {
                // The match ends on the ">" of the end mark, which is where Parse expects the
                // input to stand.
                if (++matched == endLength) return 1;
            } else {
                matched = 0;
            }
            input.MoveNext();
        }
        LR_HTML_FAIL(kErrSection);
    }
    LR_HTML_FAIL(kErrSection);
}

int HHtmlParser::ParseProcessingInstruction(HBasicInputIterator<int>& input) {
    HString name;
    // Only "<?xml" in lower case is accepted. "-" is a name character, so "<?xml-stylesheet" reads
    // as a longer name and is thrown, as is "<?php".
    if (!ReadName(input, name) || name.Compare("xml") != 0) LR_HTML_FAIL(kErrProcessing);
    return ParseXmlDeclaration(input);
}

int HHtmlParser::ParseXmlDeclaration(HBasicInputIterator<int>& input) {
    HString text;
    // A "?" inside a quoted value does not end the declaration; the one that does must be followed
    // directly by ">".
    if (!ReadUntil(input, "?", text)) LR_HTML_FAIL(kErrXmlDecl);
    input.MoveNext();
    if (!input.IsValid() || input.Current() != '>') LR_HTML_FAIL(kErrXmlDecl);
    Trim(text);
    std::vector<HString> words;
    SplitWords(text, words);
    HXmlDeclarationFields fields;
    HString name, value;
    for (const HString& word : words) {
        // Each word has to be a complete name=value pair, so white space around the "=" makes the
        // declaration fail.
        if (!SplitAttribute(word, name, value)) LR_HTML_FAIL(kErrXmlDecl);
        fields.Take(name, value);
    }
    // The version is required; an empty "<?xml?>" fails here too, with a code of its own.
    if (words.empty() || fields.version.IsEmpty()) LR_HTML_FAIL(kErrXmlVersion);
    if (HHtmlParseEventHandler* handler = m_handlers[HHtmlParseEventHandler::kXmlDeclaration])
        return handler->OnXmlDeclaration(*this, fields.version, fields.encoding, fields.standalone) == 0 ? 0 : 1;
    return 1;
}

int HHtmlParser::ParseDoctype(HBasicInputIterator<int>& input) {
    HString text;
    // Stops at the "[" of an internal subset or at the closing ">", whichever comes first outside
    // quotes.
    if (!ReadUntil(input, "[>", text)) LR_HTML_FAIL(kErrDoctype);
    Trim(text);
    std::vector<HString> words;
    SplitWords(text, words);
    if (words.empty()) LR_HTML_FAIL(kErrDoctype);
    if (input.Current() == '[') {
        input.MoveNext();
        // The internal subset is skipped without events. The input is then on its "]", and the ">"
        // has to follow directly.
        if (!SkipBracketed(input)) LR_HTML_FAIL(kErrDoctype);
        input.MoveNext();
    }
    if (!input.IsValid() || input.Current() != '>') LR_HTML_FAIL(kErrDoctype);
    HString systemId, publicId;
    // "<!DOCTYPE html>" has a single word, so the root is "html" and both ids stay empty. PUBLIC
    // and SYSTEM are recognised in upper case only.
    if (words.size() > 1) {
        if (words[1].Compare("PUBLIC") == 0) {
            if (words.size() > 2) publicId = words[2];
            if (words.size() > 3) systemId = words[3];
        } else if (words[1].Compare("SYSTEM") == 0) {
            if (words.size() > 2) systemId = words[2];
        }
    }
    if (HHtmlParseEventHandler* handler = m_handlers[HHtmlParseEventHandler::kDoctype])
        return handler->OnDoctype(*this, words[0], systemId, publicId) == 0 ? 0 : 1;
    return 1;
}

// Browsers with scripts on read a NOSCRIPT element's content as raw text up
// to the first "</noscript". That content must parse on its own, or markup
// hidden in it (say, inside a quoted attribute) would be read differently by
// a browser than by us; a syntax error there throws now.
//
// A NOSCRIPT start tag inside content already checked is not checked again:
// its content runs to the same "</noscript" and starts on a tag boundary of
// the checked content, so it parsed then. Checking each of many nested tags
// would read the same content again for every one of them.
void HHtmlParser::CheckNoscript(HBasicInputIterator<int>& input) {
    // The input stands on the ">" of the start tag. This position is kept because the content is
    // read twice: once here for the check, then again by the running parse, which reports its
    // events.
    int position = input.GetPosition();
    if (position < m_noscriptCheckedEnd) return;
    HString content;
    ReadNoscriptContent(input, content);
    // Taken before the check and the walk back; the input now stands behind the name of the end
    // tag, or at the end of the input when there is none.
    m_noscriptCheckedEnd = input.GetPosition();
    // This parser has no handlers, so its only effect is the exception it throws on a syntax
    // error.
    HHtmlParser check;
    HUtf8InputIterator contentInput(content);
    check.Parse(nullptr, contentInput);
    while (input.GetPosition() > position) input.MovePrevious();
}

// Copies the content up to the first end tag named NOSCRIPT in any case, or up to the end of the
// input when none follows.
void HHtmlParser::ReadNoscriptContent(HBasicInputIterator<int>& input, HString& content) {
    input.MoveNext();  // past the start tag's ">"
    HString name;
    while (input.IsValid()) {
        int ch = input.Current();
        if (ch == '<' && input.PeekNext() == '/') {
            input.MoveNext();
            input.MoveNext();
            // The result is not needed, since an empty name just fails the comparison. An invalid
            // character in the name, as in "</1>", is thrown from here.
            ReadTagName(input, name);
            if (name.CompareNoCase("NOSCRIPT") == 0) return;
            // Some other end tag: what was consumed to look at its name is put back into the
            // content, and the loop goes on with the character behind the name.
            content.Append("</");
            content.AppendString(name);
            continue;
        }
        content.AppendChar(static_cast<uint32_t>(ch));
        input.MoveNext();
    }
}
