// HTML benchmark: the sanitiser against libxml2's HTML parser with a walk of
// the tree it builds, on the same generated mail bodies.
//
//   bench_html lr|libxml2 [COUNT]
//
// Prints "html <milliseconds>".
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/IcuInit.h"
#include "markup/HHtmlSanitizer.h"

namespace {

// Milliseconds on the steady clock. Its zero point is arbitrary, so only the difference between
// two calls means anything, and setting the system time during a run can't skew it.
double Now()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<std::string> MakeBodies(int count)
{
    std::vector<std::string> bodies;
    for (int i = 0; i < count; ++i) {
        std::string html = "<html><head><title>News " + std::to_string(i) +
                           "</title><style>p { color: red }</style><script>alert(1)</script></head><body>";
        html += "<table width=\"100%\" style=\"border: 1px solid #ccc\"><tr><td>";
        // Paragraph counts cycle from 30 to 49 with i, so the bodies differ in size but come out
        // the same on each run.
        for (int k = 0; k < 30 + i % 20; ++k) {
            html += "<p class=\"c" + std::to_string(k) + "\" onclick=\"x()\">Paragraph " + std::to_string(k) +
                    " with <b>bold</b>, <i>italic</i> &amp; <a href=\"https://example.com/" + std::to_string(k) +
                    "?a=1&amp;b=2\">a link</a> and <span style=\"font-size: 12px; color: #333\">styled text</span>"
                    " &lt;here&gt; &#x3042;.</p>\n";
            if (k % 10 == 0)
                html += "<img src=\"cid:image" + std::to_string(k) + "\" alt=\"picture\"><br>\n";
        }
        // The li elements are left open, which HTML allows, so both sides must cope with implied
        // end tags.
        html += "</td></tr></table><div><ul><li>one<li>two<li>three</ul></div></body></html>";
        bodies.push_back(std::move(html));
    }
    return bodies;
}

// Goes along siblings in the loop and recurses only into children, so stack depth follows nesting,
// not node count; a null node gives 0. Each node and attribute counts 1 and a text node adds its
// byte length: <b>bold</b> gives 1 + 1 + 4 = 6.
long Walk(xmlNode* node)
{
    long n = 0;
    for (; node; node = node->next) {
        ++n;
        for (xmlAttr* attribute = node->properties; attribute; attribute = attribute->next)
            ++n;
        if (node->type == XML_TEXT_NODE && node->content)
            n += static_cast<long>(std::strlen(reinterpret_cast<const char*>(node->content)));
        n += Walk(node->children);
    }
    return n;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_html lr|libxml2 [COUNT]\n");
        return 1;
    }
    InitIcu();
    const std::string kind = argv[1];
    const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
    // Built before the clock starts, so generating the input is not part of the time.
    const std::vector<std::string> bodies = MakeBodies(count);
    long total = 0;
    const double start = Now();
    if (kind == "lr") {
        // One sanitiser serves all bodies, so its output length is read before the next Sanitize
        // call.
        HHtmlSanitizer sanitizer;
        for (const std::string& html : bodies) {
            sanitizer.Sanitize(html.c_str());
            total += sanitizer.GetOutput().GetLength();
        }
    } else {
        for (const std::string& html : bodies) {
            // The flags silence messages about malformed input and forbid network access, so
            // neither disturbs the timing.
            htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                                            HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
            if (doc) {
                total += Walk(xmlDocGetRootElement(doc));
                // The nodes belong to the document, so it is freed only after the walk.
                xmlFreeDoc(doc);
            }
        }
    }
    std::printf("html %.2f\n", Now() - start);
    // Printing the total keeps the measured work in use, and stderr keeps stdout to the one result
    // line. The two modes count different things, so their totals need not match.
    std::fprintf(stderr, "total %ld\n", total);
    return 0;
}
