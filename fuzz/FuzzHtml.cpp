// HTML from mail and forms: the parser on its own, the sanitizer and the
// viewer. The sanitizer's output, parsed again, must hold no script element,
// no event handler attribute, no "javascript:" link and no ping, and its
// tags must nest: every end tag closes the innermost open element and
// nothing is left open.

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/HException.h"
#include "core/HHashMap.h"
#include "core/HString.h"
#include "fuzz/FuzzSupport.h"
#include "markup/HBasicInputIterator.h"
#include "markup/HHtmlParseEventHandler.h"
#include "markup/HHtmlParser.h"
#include "markup/HHtmlSanitizer.h"
#include "markup/HHtmlViewer.h"
#include "markup/OutputSink.h"

namespace {

// The value as a browser would compare a URL scheme: character references
// decoded, white space and control characters dropped, lower case.
std::string BrowserView(const std::string& value)
{
    // Decoding and dropping happen in one pass, so "J&#97;va&Tab;Script&colon;" comes out as
    // "javascript:" and a plain prefix comparison is enough for the callers.
    std::string out;
    for (size_t i = 0; i < value.size(); i++) {
        // Unsigned, so that bytes from 0x80 up count as greater than a space below and are valid
        // arguments for tolower.
        unsigned char c = static_cast<unsigned char>(value[i]);
        if (c == '&') {
            size_t end = value.find(';', i);
            std::string ref = end == std::string::npos ? value.substr(i + 1) : value.substr(i + 1, end - i - 1);
            long code = -1;
            // For "&#x6A;" ref is "#x6A": the digits start at offset 2 and base 16 gives 106, the
            // letter j. "&#106;" starts at offset 1 in base 10 and gives the same.
            if (!ref.empty() && ref[0] == '#') {
                bool hex = ref.size() > 1 && (ref[1] == 'x' || ref[1] == 'X');
                code = std::strtol(ref.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10);
            } else if (ref == "colon") {
                code = ':';
            } else if (ref == "Tab" || ref == "NewLine") {
                code = ' ';
            }
            // A name not listed above, such as "&amp;", leaves code at -1; its ampersand is then
            // copied like any other character and the name after it is read as text.
            if (code >= 0) {
                // A reference to white space, a control character or a code from 0x7F up adds
                // nothing, yet is still consumed.
                if (code > ' ' && code < 0x7F)
                    out += static_cast<char>(std::tolower(static_cast<int>(code)));
                // Stops on the semicolon itself; the loop's own increment steps past it.
                i = end == std::string::npos ? value.size() : end;
                continue;
            }
        }
        if (c > ' ')
            out += static_cast<char>(std::tolower(c));
    }
    return out;
}

bool IsLinkAttribute(const std::string& name)
{
    // The comparison is exact, so the name must already be in lower case, as BrowserView returns
    // it.
    static const char* const kNames[] = {"href", "src", "action", "formaction", "background", "cite",
                                         "poster", "data", "lowsrc", "dynsrc", "xlink:href", "srcset"};
    for (const char* known : kNames)
        if (name == known)
            return true;
    return false;
}

class SafetyCheck : public HHtmlParseEventHandler {
public:
    int OnStartTag(HHtmlParser&, const HString& name, const HHashMapStringToString& attributes) override
    {
        lrfuzz::Check(name.CompareNoCase("script") != 0, "sanitized output has no script element");
        HString key;
        HString value;
        for (HPosition pos = attributes.GetStartPosition(); pos;) {
            attributes.GetNextAssoc(pos, key, value);
            std::string lower = BrowserView(key.GetText());
            // The prefix alone decides: "onclick" fails, and so would any other name that begins
            // with these two letters.
            lrfuzz::Check(lower.compare(0, 2, "on") != 0, "sanitized output has no event handler");
            lrfuzz::Check(lower != "ping", "sanitized output has no ping");
            if (IsLinkAttribute(lower))
                lrfuzz::Check(BrowserView(value.GetText()).compare(0, 11, "javascript:") != 0,
                              "sanitized output has no javascript: link");
        }
        // Void elements get no end tag, so pushing one would make the next end tag mismatch. Any
        // other element must be closed before the document ends.
        if (!IsVoid(name))
            m_open.push_back(BrowserView(name.GetText()));
        return 1;
    }
    int OnEndTag(HHtmlParser&, const HString& name) override
    {
        // The empty test comes first because back() on an empty vector is undefined.
        lrfuzz::Check(!m_open.empty() && m_open.back() == BrowserView(name.GetText()),
                      "sanitized output closes only what it opened");
        if (!m_open.empty())
            m_open.pop_back();
        return 1;
    }
    void OnEndDocument(HHtmlParser&) override
    {
        // After "<b><i></i>" the stack still holds "b", which ends the run here.
        lrfuzz::Check(m_open.empty(), "sanitized output leaves nothing open");
    }

private:
    static bool IsVoid(const HString& name)
    {
        for (const char* known : {"br", "hr", "img", "wbr", "col"})
            if (name.CompareNoCase(known) == 0)
                return true;
        return false;
    }

    // Names of the open elements, innermost last, lowered by BrowserView so that "DIV" and "div"
    // match.
    std::vector<std::string> m_open;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* html = text.c_str();  // up to the first NUL, as callers pass it

    {
        // The base handler checks nothing: this pass only exercises the parser on the raw input.
        HHtmlParseEventHandler every;
        HHtmlParser parser;
        parser.SetAllHandlers(&every);
        HUtf8InputIterator input(html, -1);
        try {
            parser.Parse(nullptr, input);
        } catch (const HException&) {
        }
    }

    HHtmlSanitizer sanitizer;
    // Output is checked only when Sanitize reports success. The call stands outside the try
    // blocks, so an exception from it leaves this function.
    if (sanitizer.Sanitize(html)) {
        SafetyCheck check;
        HHtmlParser parser;
        parser.SetAllHandlers(&check);
        HUtf8InputIterator input(sanitizer.GetOutput());
        try {
            parser.Parse(nullptr, input);
        } catch (const HException&) {
        }
    }

    // Buffered so that what the viewer writes can be thrown away; clearing before and after keeps
    // one input's output from reaching the next.
    SetOutputBuffering(1, 0);
    ClearOutputBuffer();
    HHtmlViewer viewer;
    viewer.SetMailLinkFormat("?page=Compose&to=%s");
    viewer.SetHtml(html);
    ClearOutputBuffer();
    return 0;
}
