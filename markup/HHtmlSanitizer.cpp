#include "markup/HHtmlSanitizer.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "markup/HBasicInputIterator.h"
#include "markup/HHtmlParser.h"

namespace {

enum { kCssComment = 0, kControlChar = 1, kNumericReference = 2, kNamespacedTag = 3 };

const char* const kAllowedSchemes[] = {"file:", "ftp:",   "gopher:", "http:",  "https:", "irc:",    "mailto:",
                                       "news:", "nntp:",  "telnet:", "webcal:", "xmpp:", "callto:", "wais:"};

const char* const kDeniedSchemes[] = {"about:",    "chrome:",   "data:",        "disk:",   "hcp:",     "help:",
                                      "javascript:", "livescript:", "lynxcgi:", "lynxexec:", "ms-help:", "ms-its:",
                                      "mhtml:",    "mocha:",    "opera:",       "res:",    "resource:", "shell:",
                                      "vbscript:", "view-source:", "vnd.ms.radio:", "wysiwyg:"};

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

const char* const kUrlAttributes[] = {"background", "href",    "usemap",  "action", "src",    "classid",
                                      "codebase",   "data",    "longdesc", "cite",  "profile", "dynsrc",
                                      "lowsrc",     "poster",  "formaction", "manifest", "srcset"};

const char* const kDroppedKeepContent[] = {"HTML", "BODY", "FORM", "BASEFONT"};

const char* const kDeniedCssWords[] = {"absolute", "behavior",       "behaviour",   "content", "expression",
                                       "fixed",    "include-source", "moz-binding", "url"};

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
    Fill(m_deniedSchemes, kDeniedSchemes, true);
    Fill(m_allowedTags, kAllowedTags, false);
    Fill(m_voidElements, kVoidElements, false);
    Fill(m_optionalEndTags, kOptionalEndTags, false);
    Fill(m_urlAttributes, kUrlAttributes, false);
    Fill(m_droppedKeepContentTags, kDroppedKeepContent, false);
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
    if (name.Find(':') >= 0) return name.CompareNoCase("xml:lang") == 0;
    if (StartsWithNoCase(name, "on") || StartsWithNoCase(name, "data")) return false;
    return name.CompareNoCase("dynsrc") != 0 && name.CompareNoCase("id") != 0 && name.CompareNoCase("name") != 0;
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
    cleaned = value;
    cleaned.Remove("\\");
    // Entities are written inert ("&" as "&amp;"): the browser hands the
    // style text to CSS without decoding a reference into a letter.
    cleaned.ReplaceAll("&amp;", "&");
    cleaned.ReplaceAll("&", "&amp;");

    HString check;
    NormalizeLookalikes(cleaned, check);
    RemoveControlChars(check);
    RemoveCssComments(check);
    HString lower(check);
    lower.MakeLower();
    for (const char* word : kDeniedCssWords)
        if (lower.FindText(word) >= 0) return false;
    if (check.Find(':') >= 0) {
        for (const char* scheme : kDeniedSchemes)
            if (lower.FindText(scheme) >= 0) return false;
    }
    return true;
}

void HHtmlSanitizer::CleanAttributes(HHtmlParser& parser, const HString& tag,
                                     const HHashMapStringToString& attributes, HString& out) {
    HString name, value, written, check, decoded;
    for (HPosition pos = attributes.GetStartPosition(); pos;) {
        attributes.GetNextAssoc(pos, name, value);
        if (!IsAllowedAttributeName(name)) continue;
        written = value;
        if (name.CompareNoCase("style") == 0) {
            if (!CleanStyle(value, written)) continue;
        } else if (IsUrlAttribute(name)) {
            bool isSrc = name.CompareNoCase("src") == 0;
            bool isHref = name.CompareNoCase("href") == 0;
            if (!((isSrc && tag.CompareNoCase("IMG") == 0) || (isHref && tag.CompareNoCase("A") == 0))) continue;
            DecodeNumericReferences(value, decoded);
            check = decoded;
            check.ReplaceAll("&nbsp;", " ");
            check.ReplaceAll("&colon;", ":");
            parser.TrimLeft(check);
            if (!StartsWithNoCase(check, "cid:")) {
                int colon = check.Find(':');
                if (colon >= 0) {
                    HString scheme = check.Left(colon + 1);
                    scheme.MakeLower();
                    if (!IsAllowedScheme(scheme)) continue;
                }
                if (isSrc) {
                    m_hasExternalImages = 1;
                    if (!m_allowExternalImages) continue;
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
}

// --- events -------------------------------------------------------------

int HHtmlSanitizer::OnStartTag(HHtmlParser& parser, const HString& name, const HHashMapStringToString& attributes) {
    if (IsDroppedKeepContentTag(name)) return 1;
    if (m_skipDepth == 0) {
        if (IsAllowedTag(name)) {
            m_output.Append("<");
            m_output.AppendString(name);
            CleanAttributes(parser, name, attributes, m_output);
            m_output.Append(">");
            if (!IsVoidElement(name) && !IsOptionalEndTag(name)) m_openElements.push_back(name);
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

int HHtmlSanitizer::OnEndTag(HHtmlParser&, const HString& name) {
    if (IsDroppedKeepContentTag(name)) return 1;
    if (m_skipDepth == 0) {
        if (IsVoidElement(name)) return 1;
        if (!m_openElements.empty() && m_openElements.back().CompareNoCase(name.GetText()) == 0)
            m_openElements.pop_back();
        m_output.Append("</");
        m_output.AppendString(name);
        m_output.Append(">");
    } else if (name.CompareNoCase(m_skippedTag.GetText()) == 0) {
        --m_skipDepth;
    }
    return 1;
}

int HHtmlSanitizer::OnText(HHtmlParser&, const HString& text) {
    if (m_skipDepth == 0) m_output.AppendString(text);
    return 1;
}

void HHtmlSanitizer::OnEndDocument(HHtmlParser&) {
    while (!m_openElements.empty()) {
        m_output.Append("</");
        m_output.AppendString(m_openElements.back());
        m_output.Append(">");
        m_openElements.pop_back();
    }
}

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
