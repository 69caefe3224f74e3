#include "markup/HHtmlSanitizer.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "markup/HBasicInputIterator.h"
#include "markup/HHtmlParser.h"

namespace {

enum { kCssComment = 0, kControlChar = 1, kNumericReference = 2, kNamespacedTag = 3 };

const char* const kAllowedSchemes[] = {"file:", "ftp:",   "gopher:", "http:",  "https:", "irc:",    "mailto:",
                                       "news:", "nntp:",  "telnet:", "webcal:", "xmpp:", "callto:", "wais:"};

const char* const kAllowedTags[] = {
    "A",      "ABBR",     "ACRONYM", "ADDRESS", "B",       "BDO",    "BIG",  "BLOCKQUOTE", "BR",    "CAPTION",
    "CENTER", "CITE",     "CODE",    "COL",     "COLGROUP", "DD",    "DEL",  "DFN",        "DIR",   "DIV",
    "DL",     "DT",       "EM",      "FIELDSET", "FONT",   "H1",     "H2",   "H3",         "H4",    "H5",
    "H6",     "HR",       "IMG",     "I",       "INS",     "KBD",    "LEGEND", "LI",       "MENU",  "NOBR",
    "NOFRAMES", "NOSCRIPT", "OL",    "P",       "PRE",     "Q",      "RB",   "RP",         "RT",    "RUBY",
    "S",      "SAMP",     "SMALL",   "SPAN",    "STRIKE",  "STRONG", "SUB",  "SUP",        "TABLE", "TBODY",
    "TD",     "TFOOT",    "TH",      "THEAD",   "TR",      "TT",     "U",    "UL",         "VAR",   "WBR"};

const char* const kVoidElements[] = {"AREA",  "BASE",  "BR",     "COL",   "COMMAND", "EMBED",   "HR",
                                     "IMG",   "INPUT", "KEYGEN", "LINK",  "META",    "PARAM",   "SOURCE",
                                     "TRACK", "WBR",   "ISINDEX", "BGSOUND", "FRAME"};

const char* const kOptionalEndTags[] = {"COLGROUP", "DD", "DT", "LI", "P", "TBODY", "TD", "TFOOT", "TH", "THEAD", "TR"};

const char* const kUrlAttributes[] = {"background", "href",    "usemap",     "action",   "src",    "classid",
                                      "codebase",   "data",    "longdesc",   "cite",     "profile", "dynsrc",
                                      "lowsrc",     "poster",  "formaction", "manifest", "srcset", "ping",
                                      "xlink:href"};

const char* const kDroppedKeepContent[] = {"HTML", "BODY", "FORM", "BASEFONT"};

// Attributes that only describe how the content looks or what it means.
// Anything else (unknown names, event handlers, identifiers, URL-bearing
// attributes other than an anchor's href and an image's src) is dropped.
const char* const kAllowedAttributes[] = {
    "abbr",    "align",   "alt",     "axis",    "bgcolor", "border",   "cellpadding", "cellspacing", "char",
    "charoff", "class",   "clear",   "color",   "cols",    "colspan",  "compact",     "datetime",    "dir",
    "face",    "frame",   "headers", "height",  "href",    "hspace",   "lang",        "noshade",     "nowrap",
    "rows",    "rowspan", "rules",   "scope",   "size",    "span",     "src",         "start",       "style",
    "summary", "target",  "title",   "type",    "valign",  "value",    "vspace",      "width",       "xml:lang"};

// Style properties that draw inside the element's own box. Positioning,
// transforms, z-index and anything that could place content over the page
// around the mail are not on it.
const char* const kAllowedCssProperties[] = {
    "background", "background-color", "background-image", "background-position", "background-repeat", "caption-side", "clear", "color", "direction", "display", "empty-cells",
    "float", "font", "font-family", "font-size", "font-stretch", "font-style", "font-variant", "font-weight",
    "height", "letter-spacing", "line-height", "list-style", "list-style-image", "list-style-position",
    "list-style-type", "margin", "margin-bottom", "margin-left", "margin-right", "margin-top", "max-height",
    "max-width", "min-height", "min-width", "overflow", "overflow-wrap", "overflow-x", "overflow-y", "padding",
    "padding-bottom", "padding-left", "padding-right", "padding-top", "position", "table-layout", "text-align",
    "text-decoration", "text-indent", "text-transform", "unicode-bidi", "vertical-align", "white-space", "width",
    "word-break", "word-spacing", "word-wrap"};

// Properties whose url() may name an image (only when images may load).
const char* const kCssImageProperties[] = {"background", "background-image", "list-style", "list-style-image"};

const char* const kCssDisplayValues[] = {"none",          "block",           "inline",          "inline-block",
                                         "list-item",     "table",           "inline-table",    "table-row",
                                         "table-cell",    "table-caption",   "table-column",    "table-column-group",
                                         "table-row-group", "table-header-group", "table-footer-group"};

// Colour and length functions; every other function (url(), image-set(),
// expression(), ...) makes a declaration go.
const char* const kCssFunctions[] = {"rgb", "rgba", "hsl", "hsla", "calc"};

// Elements the browser reads as raw inline content: an open P is closed
// by a block only across these.
const char* const kInlineElements[] = {"A",    "ABBR", "ACRONYM", "B",     "BDO",    "BIG", "CITE", "CODE",
                                       "DEL",  "DFN",  "EM",      "FONT",  "I",      "INS", "KBD",  "NOBR",
                                       "Q",    "RB",   "RP",      "RT",    "RUBY",   "S",   "SAMP", "SMALL",
                                       "SPAN", "STRIKE", "STRONG", "SUB",  "SUP",    "TT",  "U",    "VAR"};

const char* const kBlockElements[] = {"ADDRESS", "BLOCKQUOTE", "CENTER", "DIR", "DIV", "DL", "FIELDSET", "H1",
                                      "H2",      "H3",         "H4",     "H5",  "H6",  "HR", "MENU",     "OL",
                                      "P",       "PRE",        "TABLE",  "UL"};

// A start tag that ends an element left open (as a browser reads it): the
// names it closes, and the names that shelter an open one from it.
struct ImplicitClose {
    const char* tag;
    const char* closes;
    const char* boundary;
};
const ImplicitClose kImplicitCloses[] = {
    {"LI", " LI ", " UL OL MENU DIR TABLE "},
    {"DT", " DT DD ", " DL TABLE "},
    {"DD", " DT DD ", " DL TABLE "},
    {"TD", " TD TH ", " TR TABLE "},
    {"TH", " TD TH ", " TR TABLE "},
    {"TR", " TR ", " THEAD TBODY TFOOT TABLE "},
    {"THEAD", " THEAD TBODY TFOOT COLGROUP ", " TABLE "},
    {"TBODY", " THEAD TBODY TFOOT COLGROUP ", " TABLE "},
    {"TFOOT", " THEAD TBODY TFOOT COLGROUP ", " TABLE "},
    {"COLGROUP", " COLGROUP ", " TABLE "},
};

std::string Upper(const HString& name) {
    std::string text = name.GetText();
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Table parts and list items belong inside a table or list that the
// sanitized text opened itself. Outside one, a browser would apply them to
// the page around the mail (a cell start closes the page's own table cell,
// a list item start the page's own list item), so they are left out there
// and only their content stays.
struct Container {
    const char* tag;
    const char* inside;
};
const Container kContainers[] = {
    {"CAPTION", " TABLE "}, {"COL", " TABLE "},        {"COLGROUP", " TABLE "}, {"TBODY", " TABLE "},
    {"TD", " TABLE "},      {"TFOOT", " TABLE "},      {"TH", " TABLE "},       {"THEAD", " TABLE "},
    {"TR", " TABLE "},      {"LI", " UL OL MENU DIR "}, {"DT", " DL "},          {"DD", " DL "},
};

bool InWordList(const char* list, const HString& name) {
    std::string key = " " + Upper(name) + " ";
    return std::strstr(list, key.c_str()) != nullptr;
}

template <std::size_t N>
bool InList(const char* const (&names)[N], const std::string& word) {
    for (const char* name : names)
        if (word == name) return true;
    return false;
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string TrimCss(const std::string& text) {
    std::size_t begin = text.find_first_not_of(" \t\r\n\f");
    if (begin == std::string::npos) return std::string();
    std::size_t end = text.find_last_not_of(" \t\r\n\f");
    return text.substr(begin, end - begin + 1);
}

// Cuts a style text into declarations at ";" outside quotes and brackets.
// False when a quote or bracket is left open: the browser would read the
// rest differently from any cut made here.
bool SplitDeclarations(const std::string& text, std::vector<std::string>& out) {
    char quote = 0;
    int depth = 0;
    std::string current;
    for (char c : text) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth < 0) return false;
        } else if (c == ';' && depth == 0) {
            out.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    if (quote || depth != 0) return false;
    out.push_back(current);
    return true;
}

bool IsCssNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// An image URL that may load: the mail's own parts ("cid:") or, when the
// reader allows it, an absolute http or https address. Relative and
// scheme-relative addresses would reach this application with the reader's
// session and never load.
enum class ImageUrl { kRefused, kInline, kExternal };
ImageUrl ClassifyImageUrl(const std::string& url) {
    std::string lower = Lower(url);
    if (lower.compare(0, 4, "cid:") == 0) return ImageUrl::kInline;
    if ((lower.compare(0, 7, "http://") == 0 && lower.size() > 7) ||
        (lower.compare(0, 8, "https://") == 0 && lower.size() > 8))
        return ImageUrl::kExternal;
    return ImageUrl::kRefused;
}

template <std::size_t N>
void Fill(HHashMapStringToString& set, const char* const (&names)[N], bool caseSensitive) {
    set.SetCaseSensitive(caseSensitive);
    for (const char* name : names) set.SetAt(name, "");
}

bool Contains(const HHashMapStringToString& set, const HString& key) { return set.FindNode(key) != nullptr; }

bool StartsWithNoCase(const HString& text, const char* prefix) {
    int n = static_cast<int>(std::strlen(prefix));
    return text.GetLength() >= n && text.CompareNoCase(prefix, n) == 0;
}

// Attribute values are always written inside double quotes. Besides the
// quote, "<" and ">" are written as references: browsers read them back as
// the same characters, but inside elements they treat as raw text (NOFRAMES,
// NOSCRIPT) a literal "</noframes" in a value would end the element early
// and let the rest of the value be read as markup.
void AppendAttributeValue(HString& out, const HString& value) {
    const char* s = value.GetText();
    int length = value.GetLength();
    int run = 0;
    for (int i = 0; i < length; ++i) {
        const char* entity = nullptr;
        switch (s[i]) {
        case '"': entity = "&quot;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        default: break;
        }
        if (!entity) continue;
        out.Append(s + run, i - run);
        out.Append(entity);
        run = i + 1;
    }
    out.Append(s + run, length - run);
}

}  // namespace

HHtmlSanitizer::HHtmlSanitizer() {
    Fill(m_allowedSchemes, kAllowedSchemes, true);
    Fill(m_allowedTags, kAllowedTags, false);
    Fill(m_voidElements, kVoidElements, false);
    Fill(m_optionalEndTags, kOptionalEndTags, false);
    Fill(m_urlAttributes, kUrlAttributes, false);
    Fill(m_droppedKeepContentTags, kDroppedKeepContent, false);
    Fill(m_allowedAttributes, kAllowedAttributes, false);
}

HHtmlSanitizer::~HHtmlSanitizer() = default;

HRegex& HHtmlSanitizer::CompiledRegex(int which) {
    HRegex* regex[] = {&m_cssCommentRegex, &m_controlCharRegex, &m_numericReferenceRegex, &m_namespacedTagRegex};
    if (!m_compiled[which]) {
        m_compiled[which] = true;
        switch (which) {
        case kCssComment: m_cssCommentRegex.Compile("/\\*(?:(?!\\*/).)*\\*/", 1, 0, 1); break;
        case kControlChar: m_controlCharRegex.Compile("[\\x01-\\x1f]", 1, 0, 0); break;
        case kNumericReference: m_numericReferenceRegex.Compile("&#x?[a-zA-Z0-9]+;?", 0, 0, 0); break;
        default: m_namespacedTagRegex.Compile("([ovwxp]|st1):\\w+", 0, 0, 0); break;
        }
    }
    return *regex[which];
}

// --- tables -------------------------------------------------------------

bool HHtmlSanitizer::IsAllowedTag(const HString& name) const { return Contains(m_allowedTags, name); }

bool HHtmlSanitizer::IsVoidElement(const HString& name) const { return Contains(m_voidElements, name); }

bool HHtmlSanitizer::IsOptionalEndTag(const HString& name) const { return Contains(m_optionalEndTags, name); }

bool HHtmlSanitizer::IsUrlAttribute(const HString& name) const { return Contains(m_urlAttributes, name); }

bool HHtmlSanitizer::IsAllowedScheme(const HString& scheme) const { return Contains(m_allowedSchemes, scheme); }

bool HHtmlSanitizer::IsDroppedKeepContentTag(const HString& name) {
    if (Contains(m_droppedKeepContentTags, name)) return true;
    HRegex& regex = CompiledRegex(kNamespacedTag);
    return regex.IsCompiled() && regex.Find(name.GetText(), name.GetText(), nullptr, nullptr);
}

bool HHtmlSanitizer::IsAllowedAttributeName(const HString& name) const {
    return Contains(m_allowedAttributes, name);
}

// --- text filters -------------------------------------------------------

void HHtmlSanitizer::EscapeStrayLessThan(const char* html, HString& out) {
    out = "";
    if (!html) return;
    const char* run = html;
    for (const char* p = html; *p; ++p) {
        if (*p != '<') continue;
        unsigned char next = static_cast<unsigned char>(p[1]);
        if (next == 0) break;  // a "<" at the very end stays
        bool startsMarkup = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || next == '/' ||
                            next == '!' || next == '?' || next == '%';
        if (startsMarkup) continue;
        out.Append(run, static_cast<int>(p - run));
        out.Append("&lt;");
        run = p + 1;
    }
    out.Append(run, -1);
}

void HHtmlSanitizer::NormalizeLookalikes(const HString& text, HString& out) {
    out = "";
    HUtf8InputIterator it(text);
    for (; it.IsValid(); it.MoveNext()) {
        int ch = it.Current();
        switch (ch) {
        case 0x0262: ch = 'G'; break;
        case 0x026A: ch = 'I'; break;
        case 0x0274: ch = 'N'; break;
        case 0x0280: ch = 'R'; break;
        case 0x028F: ch = 'Y'; break;
        case 0x0299: ch = 'B'; break;
        case 0x029C: ch = 'H'; break;
        case 0x029F: ch = 'L'; break;
        case 0x207F: ch = 'n'; break;
        default:
            if ((ch >= 0xFF10 && ch <= 0xFF19) || (ch >= 0xFF21 && ch <= 0xFF3A) || (ch >= 0xFF41 && ch <= 0xFF5A))
                ch -= 0xFEE0;
            break;
        }
        out.AppendChar(static_cast<uint32_t>(ch));
    }
}

void HHtmlSanitizer::DecodeNumericReferences(const HString& text, HString& out) {
    out = "";
    HRegex& regex = CompiledRegex(kNumericReference);
    const char* s = text.GetText();
    int start = 0, end = 0, copied = 0;
    bool found = regex.IsCompiled() && regex.FindFrom(s, 0, &start, &end);
    while (found) {
        if (end - start >= 3) {
            out.Append(s + copied, start - copied);
            copied = end;
            HString digits(s + start + 2, end - start - 2);
            if (digits.GetLastChar() == ';') digits.Truncate(digits.GetLength() - 1);
            // Browsers read "&#X3A;" as readily as "&#x3a;": both are hex.
            if (!digits.IsEmpty() && (digits.GetAt(0) == 'x' || digits.GetAt(0) == 'X')) {
                digits.Insert(0, "0");
            } else {
                int zeros = 0;
                while (digits.GetAt(zeros) == '0') ++zeros;
                if (zeros > 0) digits.Delete(0, zeros);
            }
            errno = 0;
            long value = std::strtol(digits.GetText(), nullptr, 0);
            // Beyond the Unicode range nothing is appended; a wider number
            // must not wrap round to a harmless-looking small one.
            if (value != 0 && value != LONG_MAX && value != LONG_MIN && value > 0 && value <= 0x10FFFF)
                out.AppendChar(static_cast<uint32_t>(value));
        }
        found = regex.FindNext(&start, &end);
    }
    out.Append(s + copied, text.GetLength() - copied);
}

void HHtmlSanitizer::RemoveControlChars(HString& text) {
    HRegex& regex = CompiledRegex(kControlChar);
    if (!regex.IsCompiled()) return;
    HString out;
    regex.ReplaceAll(text.GetText(), "", out);
    text = out;
}

void HHtmlSanitizer::RemoveCssComments(HString& text) {
    HRegex& regex = CompiledRegex(kCssComment);
    if (!regex.IsCompiled()) return;
    HString out;
    regex.ReplaceAll(text.GetText(), "", out);
    text = out;
}

bool HHtmlSanitizer::CleanStyle(const HString& value, HString& cleaned) {
    cleaned = "";
    // The browser decodes references in the attribute before CSS sees the
    // text; decode them here too, check that text, and write it back with
    // every "&" escaped so that CSS gets exactly what was checked.
    HString decoded, check;
    DecodeNumericReferences(value, decoded);
    decoded.ReplaceAll("&quot;", "\"");
    decoded.ReplaceAll("&apos;", "'");
    decoded.ReplaceAll("&lt;", "<");
    decoded.ReplaceAll("&gt;", ">");
    decoded.ReplaceAll("&amp;", "&");
    decoded.Remove("\\");  // CSS escapes could spell any word
    NormalizeLookalikes(decoded, check);
    RemoveControlChars(check);
    RemoveCssComments(check);

    std::vector<std::string> declarations;
    if (!SplitDeclarations(check.GetText(), declarations)) return false;
    std::string kept;
    for (const std::string& declaration : declarations) {
        std::size_t colon = declaration.find(':');
        if (colon == std::string::npos) continue;
        std::string property = Lower(TrimCss(declaration.substr(0, colon)));
        std::string text = TrimCss(declaration.substr(colon + 1));
        if (!CleanDeclaration(property, text)) continue;
        if (!kept.empty()) kept += ";";
        kept += property + ":" + text;
    }
    if (kept.empty()) return false;
    cleaned = kept.c_str();
    cleaned.ReplaceAll("&", "&amp;");
    return true;
}

bool HHtmlSanitizer::CleanDeclaration(const std::string& property, const std::string& value) {
    // Borders of every side and corner, but no border images.
    bool border = property.compare(0, 6, "border") == 0 && property.find("image") == std::string::npos &&
                  property.find_first_not_of("abcdefghijklmnopqrstuvwxyz-") == std::string::npos;
    if ((!border && !InList(kAllowedCssProperties, property)) || value.empty()) return false;
    std::string lower = Lower(value);
    std::string plain = lower;  // the value without "!important"
    std::size_t bang = plain.find('!');
    if (bang != std::string::npos) {
        if (TrimCss(plain.substr(bang + 1)) != "important") return false;
        plain = TrimCss(plain.substr(0, bang));
    }
    if (plain.find_first_of("<>{}@\\") != std::string::npos) return false;
    if (property == "position") return plain == "static";
    if (property == "display") return InList(kCssDisplayValues, plain);
    if (property == "float" || property == "clear")
        return plain == "none" || plain == "left" || plain == "right" || plain == "both";

    // Functions: colour and length ones stay; url() only names an image
    // that may load; anything else drops the declaration.
    bool hasUrl = false;
    for (std::size_t open = plain.find('('); open != std::string::npos; open = plain.find('(', open + 1)) {
        std::size_t start = open;
        while (start > 0 && IsCssNameChar(plain[start - 1])) --start;
        std::string function = plain.substr(start, open - start);
        if (InList(kCssFunctions, function)) {
            // A calculated length may be negative and pull content out.
            if (function == "calc" && (property.compare(0, 6, "margin") == 0 || property == "text-indent" ||
                                       property == "background-position"))
                return false;
            continue;
        }
        if (function != "url") return false;
        std::size_t close = plain.find(')', open);
        std::string url = TrimCss(value.substr(open + 1, close - open - 1));
        if (url.size() >= 2 && (url[0] == '"' || url[0] == '\'') && url.back() == url[0])
            url = url.substr(1, url.size() - 2);
        ImageUrl kind = ClassifyImageUrl(url);
        if (kind == ImageUrl::kExternal) m_hasExternalImages = 1;
        if (!InList(kCssImageProperties, property) || !m_allowExternalImages || kind == ImageUrl::kRefused ||
            url.find_first_of("\"'() \t\r\n") != std::string::npos)
            return false;
        hasUrl = true;
    }
    // A scheme outside url() has no business in a presentational value.
    if (!hasUrl && plain.find(':') != std::string::npos) return false;
    // Negative offsets and margins draw outside the element's box.
    for (std::size_t i = 0; i + 1 < plain.size(); ++i) {
        if (plain[i] != '-') continue;
        char next = plain[i + 1];
        bool startsToken = i == 0 || !IsCssNameChar(plain[i - 1]);
        if (startsToken && ((next >= '0' && next <= '9') || next == '.')) return false;
    }
    return true;
}

void HHtmlSanitizer::CleanAttributes(HHtmlParser& parser, const HString& tag,
                                     const HHashMapStringToString& attributes, HString& out) {
    HString name, value, written, check, decoded;
    bool hasAlt = false;
    for (HPosition pos = attributes.GetStartPosition(); pos;) {
        attributes.GetNextAssoc(pos, name, value);
        if (!IsAllowedAttributeName(name)) continue;
        written = value;
        if (name.CompareNoCase("alt") == 0) hasAlt = true;
        if (name.CompareNoCase("style") == 0) {
            if (!CleanStyle(value, written)) continue;
        } else if (name.CompareNoCase("target") == 0) {
            // A named target could load the link into one of the
            // application's own frames.
            if (value.CompareNoCase("_blank") != 0) continue;
        } else if (IsUrlAttribute(name)) {
            bool isSrc = name.CompareNoCase("src") == 0;
            bool isHref = name.CompareNoCase("href") == 0;
            if (!((isSrc && tag.CompareNoCase("IMG") == 0) || (isHref && tag.CompareNoCase("A") == 0))) continue;
            DecodeNumericReferences(value, decoded);
            check = decoded;
            check.ReplaceAll("&nbsp;", " ");
            check.ReplaceAll("&colon;", ":");
            check.ReplaceAll("&amp;", "&");
            parser.TrimLeft(check);
            if (isSrc) {
                ImageUrl kind = ClassifyImageUrl(check.GetText());
                if (kind == ImageUrl::kRefused) continue;
                if (kind == ImageUrl::kExternal) {
                    m_hasExternalImages = 1;
                    if (!m_allowExternalImages) continue;
                }
            } else if (!StartsWithNoCase(check, "cid:")) {
                int colon = check.Find(':');
                if (colon >= 0) {
                    HString scheme = check.Left(colon + 1);
                    scheme.MakeLower();
                    if (!IsAllowedScheme(scheme)) continue;
                }
            }
        }
        out.Append(" ");
        out.AppendString(name);
        if (parser.IsBooleanAttribute(name) && written.CompareNoCase(name.GetText()) == 0) continue;
        out.Append("=\"");
        AppendAttributeValue(out, written);
        out.Append("\"");
    }
    // An image without a text (often one whose address was taken away) is
    // passed over by a screen reader instead of being read out by its file name.
    if (!hasAlt && tag.CompareNoCase("IMG") == 0) out.Append(" alt=\"\"");
}

// --- events -------------------------------------------------------------

void HHtmlSanitizer::CloseOpenElements(std::size_t keep) {
    while (m_openElements.size() > keep) {
        m_output.Append("</");
        m_output.AppendString(m_openElements.back());
        m_output.Append(">");
        m_openElements.pop_back();
    }
}

bool HHtmlSanitizer::HasContainer(const HString& name) const {
    for (const Container& rule : kContainers) {
        if (name.CompareNoCase(rule.tag) != 0) continue;
        for (const HString& open : m_openElements)
            if (InWordList(rule.inside, open)) return true;
        return false;
    }
    return true;
}

void HHtmlSanitizer::CloseImplicitly(const HString& name) {
    // A block or a list item ends an open P (across inline elements).
    std::string upper = Upper(name);
    if (InList(kBlockElements, upper) || upper == "LI" || upper == "DT" || upper == "DD") {
        for (std::size_t i = m_openElements.size(); i > 0; --i) {
            const HString& open = m_openElements[i - 1];
            if (open.CompareNoCase("P") == 0) {
                CloseOpenElements(i - 1);
                break;
            }
            if (!InList(kInlineElements, Upper(open))) break;
        }
    }
    for (const ImplicitClose& rule : kImplicitCloses) {
        if (name.CompareNoCase(rule.tag) != 0) continue;
        for (std::size_t i = m_openElements.size(); i > 0; --i) {
            const HString& open = m_openElements[i - 1];
            if (InWordList(rule.closes, open)) {
                CloseOpenElements(i - 1);
                break;
            }
            if (InWordList(rule.boundary, open)) break;
        }
        break;
    }
}

int HHtmlSanitizer::OnStartTag(HHtmlParser& parser, const HString& name, const HHashMapStringToString& attributes) {
    if (IsDroppedKeepContentTag(name)) return 1;
    if (m_skipDepth == 0) {
        if (IsAllowedTag(name)) {
            if (!HasContainer(name)) return 1;
            CloseImplicitly(name);
            m_output.Append("<");
            m_output.AppendString(name);
            CleanAttributes(parser, name, attributes, m_output);
            m_output.Append(">");
            if (!IsVoidElement(name)) m_openElements.push_back(name);
        } else if (!IsVoidElement(name)) {
            // Not allowed: the element goes with everything inside it.
            m_skippedTag = name;
            m_skipDepth = 1;
        }
    } else if (name.CompareNoCase(m_skippedTag.GetText()) == 0) {
        ++m_skipDepth;
    }
    return 1;
}

// An end tag is written only for an element the output opened (closing
// the ones opened inside it first); any other end tag is dropped, so the
// sanitized text can never close an element of the page around it.
int HHtmlSanitizer::OnEndTag(HHtmlParser&, const HString& name) {
    if (IsDroppedKeepContentTag(name)) return 1;
    if (m_skipDepth == 0) {
        if (IsVoidElement(name)) return 1;
        for (std::size_t i = m_openElements.size(); i > 0; --i) {
            if (m_openElements[i - 1].CompareNoCase(name.GetText()) == 0) {
                CloseOpenElements(i - 1);
                break;
            }
        }
    } else if (name.CompareNoCase(m_skippedTag.GetText()) == 0) {
        --m_skipDepth;
    }
    return 1;
}

int HHtmlSanitizer::OnText(HHtmlParser&, const HString& text) {
    if (m_skipDepth == 0) m_output.AppendString(text);
    return 1;
}

void HHtmlSanitizer::OnEndDocument(HHtmlParser&) { CloseOpenElements(0); }

int HHtmlSanitizer::Sanitize(const char* html) {
    m_openElements.clear();
    m_output = "";
    m_skippedTag = "";
    m_skipDepth = 0;
    m_hasExternalImages = 0;
    if (!html || !*html) return 0;
    try {
        HString text;
        EscapeStrayLessThan(html, text);
        HHtmlParser parser;
        parser.SetAllHandlers(this);
        HUtf8InputIterator input(text);
        parser.Parse(nullptr, input);
    } catch (...) {
        // Nothing of a half-built output may remain.
        m_output = "";
        m_openElements.clear();
        return 0;
    }
    return 1;
}
