/*
 * Answers a template's questions about the request from its CGI environment: the document root,
 * two directories, escaped variables and which browser is asking. HEnv::GetProperty compares the
 * name with a chain of known names and falls through to a plain environment lookup. The browser
 * tests search the user agent for fixed pieces of text; some keep their answer in g_cached, and
 * the two version readers keep theirs in file-level numbers. ResetBrowserTests puts that shared
 * state back to unknown.
 */
#include "system/HEnvObject.h"
#include "system/HSystem.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/FileSystem.h"
#include "markup/OutputSink.h"
#include "script/ScriptNames.h"
#include "script/ScriptOptions.h"
#include "system/SystemDirectories.h"

namespace {

// A cached yes/no: -1 not yet known, else 0 or 1.
enum CachedTest { kMacFirefox, kSafari, kMacNetscape, kNetscape6, kNetscape4, kMac, kMSIE55, kNetscape, kCachedCount };
// Needs one -1 for each enumerator before kCachedCount. A test added to the enum without its own
// -1 here would start at 0, which Cached takes for a stored "no", so the test would not run.
int g_cached[kCachedCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
// 0 can stand for "not yet read" because ReadMSIEVersion and ReadNetscapeVersion answer -1, not 0,
// when they find no version.
double g_msieVersion = 0;       // 0 not yet read, else the version or -1
double g_netscapeVersion = 0;   // same

// The user agent, or null when the request has none.
const char* UserAgent(HString& holder)
{
    return GetEnvUTF8("HTTP_USER_AGENT", &holder);
}

bool Has(const char* agent, const char* part) { return agent != nullptr && std::strstr(agent, part) != nullptr; }

bool AgentHas(const char* part)
{
    HString holder;
    return Has(UserAgent(holder), part);
}

bool AgentHasBoth(const char* a, const char* b)
{
    HString holder;
    const char* agent = UserAgent(holder);
    return Has(agent, a) && Has(agent, b);
}

// Without an agent the first Has fails, so the answer is false even though the unwanted text is
// missing too.
bool AgentHasWithout(const char* part, const char* without)
{
    HString holder;
    const char* agent = UserAgent(holder);
    return Has(agent, part) && !Has(agent, without);
}

// Runs test once per slot until ResetBrowserTests. Each slot must belong to one test, or the
// second caller gets the first one's answer.
template <typename Test>
bool Cached(CachedTest which, Test test)
{
    if (g_cached[which] < 0)
        g_cached[which] = test() ? 1 : 0;
    return g_cached[which] != 0;
}

// The decimal number at the start of [begin, end); 0 when there is none.
double NumberOf(const char* begin, const char* end)
{
    // The copy cuts the text at end, and strtod stops at the first character that cannot belong to
    // the number: "7.0b" gives 7.
    HString text(begin, static_cast<int>(end - begin));
    return std::strtod(text.GetText(), nullptr);
}

// agent must not be null. "MSIE 7.0; Windows" gives 7; "Trident/7.0; rv:11.0) like Gecko" has no
// "MSIE" and gives 11 from its "rv:" part.
double ReadMSIEVersion(const char* agent)
{
    const char* msie = std::strstr(agent, "MSIE");
    double version = 0;
    if (msie != nullptr) {
        // "MSIE" and one separator, then the version up to ';'.
        const char* start = std::strlen(msie) >= 5 ? msie + 5 : msie + std::strlen(msie);
        // With no ';' after it the version stays 0 and the result is -1; the Trident branch is not
        // tried once "MSIE" was found.
        const char* end = std::strchr(start, ';');
        if (end != nullptr)
            version = NumberOf(start, end);
    } else if (std::strstr(agent, "Trident") != nullptr) {
        const char* rv = std::strstr(agent, "rv:");
        if (rv != nullptr) {
            const char* start = rv + 3;
            const char* end = std::strchr(start, ')');
            if (end != nullptr)
                version = NumberOf(start, end);
        }
    }
    return version == 0 ? -1 : version;
}

// Below 5 the Mozilla number is the answer: "Mozilla/4.08 [en]" gives 4.08. From 5 on the
// "Netscape/" part decides: "Mozilla/5.0 (X11) Netscape/7.1" gives 7.1, and without that part the
// result is -1.
double ReadNetscapeVersion(const char* agent)
{
    if (agent == nullptr || std::strstr(agent, "MSIE") != nullptr)
        return -1;
    const char* mozilla = std::strstr(agent, "Mozilla/");
    if (mozilla == nullptr)
        return -1;
    const char* start = mozilla + 8;
    const char* end = std::strchr(start, ' ');
    if (end == nullptr)
        return -1;
    double major = NumberOf(start, end);
    if (major < 3)
        return -1;
    if (major < 5)
        return major;
    const char* netscape = std::strstr(agent, "Netscape/");
    if (netscape == nullptr)
        return -1;
    start = netscape + 9;
    end = std::strchr(start, ' ');
    if (end == nullptr)
        end = start + std::strlen(start);
    // "7.1.2" reads as 7.102: only the first dot stays a decimal point.
    std::string text(start, end);
    size_t dot = text.find('.');
    if (dot != std::string::npos)
        for (size_t i = dot + 1; i < text.size(); i++)
            if (text[i] == '.')
                text[i] = '0';
    double version = std::strtod(text.c_str(), nullptr);
    return version < 6 ? -1 : version;
}

// The environment variable with '<', '>' and '"' made harmless in HTML.
void EscapedVariable(const char* name, HString& out)
{
    GetEnvUTF8(name, &out);
    out.ReplaceAll("<", "&lt;");
    out.ReplaceAll(">", "&gt;");
    out.ReplaceAll("\"", "&quot;");
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

// A returned m_result is overwritten by the next call, so a caller that needs the value longer
// must copy it. A browser test that fails gives the empty value, not a false value.
const HValue& HEnv::GetProperty(const char* name)
{
    if (name == nullptr)
        return HValue::GetEmptyValue();
    HString key(name);
    auto is = [&key](const char* candidate) { return key.CompareNoCase(candidate) == 0; };
    auto flag = [](bool on) -> const HValue& { return on ? GetScriptTrueValue() : HValue::GetEmptyValue(); };
    m_result.Clear();
    HString text;
    if (is("DocumentRoot")) {
        if (GetDocumentRoot(text))
            m_result.SetString(text);
        return m_result;
    }
    if (is("IsMSIE"))
        return flag(UserAgentIsMSIE());
    if (is("IsMSIE50"))
        return flag(AgentHas("MSIE 5.0"));
    if (is("IsMSIE6"))
        return flag(AgentHas("MSIE 6"));
    if (is("IsMSIE7"))
        return flag(AgentHas("MSIE 7"));
    if (is("IsFF"))
        return flag(UserAgentIsFirefox());
    if (is("IsFF2"))
        return flag(AgentHas("Firefox/2"));
    if (is("IsMacFF"))
        return flag(Cached(kMacFirefox, [] { return AgentHasBoth("Macintosh", "Firefox"); }));
    // These two names answer each other's test; stored templates rely on it.
    if (is("IsClientMacNN"))
        return flag(UserAgentIsSafari());
    if (is("IsSafari"))
        return flag(Cached(kMacNetscape, [] { return AgentHasBoth("Macintosh", "Netscape/"); }));
    // Accepts every "Mozilla/5" agent without "MSIE", Firefox included, so it is much wider than
    // the "Netscape/" search of UserAgentIsNetscape.
    if (is("IsNS6"))
        return flag(Cached(kNetscape6, [] { return AgentHasWithout("Mozilla/5", "MSIE"); }));
    if (is("IsNS4"))
        return flag(Cached(kNetscape4, [] { return AgentHasWithout("Mozilla/4", "MSIE"); }));
    if (is("IsMac"))
        return flag(Cached(kMac, [] { return AgentHas("Mac"); }));
    if (is("Dir")) {
        if (m_owner != nullptr)
            m_result.SetString(m_owner->GetRequest().programDirectory);
        else
            m_result.SetText("");
        return m_result;
    }
    if (is("UserDir")) {
        m_result.SetString(GetUserDataDirectory());
        return m_result;
    }
    if (is("QUERY_STRING") || is("HTTP_REFERER")) {
        EscapedVariable(is("QUERY_STRING") ? "QUERY_STRING" : "HTTP_REFERER", text);
        m_result.SetString(text);
        return m_result;
    }
    // Passes on the name as the caller spelled it, not a canonical spelling as for the two escaped
    // variables.
    GetEnvUTF8(name, &text);
    m_result.SetString(text);
    return m_result;
}

bool GetDocumentRoot(HString& out)
{
    HString root;
    HString pathInfo;
    GetEnvUTF8("PATH_TRANSLATED", &root);
    GetEnvUTF8("PATH_INFO", &pathInfo);
    // Cuts by length, without comparing the texts: "/srv/www/a/index.htm" (20) with PATH_INFO
    // "/a/index.htm" (12) keeps the first 8 characters, "/srv/www".
    if (!pathInfo.IsEmpty() && !root.IsEmpty()) {
        int keep = root.GetLength() - pathInfo.GetLength();
        root = root.Left(keep > 0 ? keep : 0);
    }
    // Also reached when PATH_INFO is at least as long as PATH_TRANSLATED, since the cut then
    // leaves nothing.
    if (root.IsEmpty())
        GetEnvUTF8("DOCUMENT_ROOT", &root);
    int length = root.GetLength();
    // Takes off one separator, then the blanks before it: "/srv/www /" becomes "/srv/www". A root
    // of just "/" ends up empty, and the function returns false.
    if (length > 0 && (root.GetAt(length - 1) == '/' || root.GetAt(length - 1) == '\\')) {
        length--;
        while (length > 0 && IsBlank(root.GetAt(length - 1)))
            length--;
        root = root.Left(length);
    }
    out = root;
    return !out.IsEmpty();
}

double GetMSIEVersion()
{
    HString holder;
    const char* agent = UserAgent(holder);
    // Leaves g_msieVersion at 0, so the next call looks at the environment again.
    if (agent == nullptr)
        return 0;
    if (g_msieVersion == 0)
        g_msieVersion = ReadMSIEVersion(agent);
    return g_msieVersion;
}

double GetNetscapeVersion()
{
    // Here a missing agent is stored as -1, so later calls do not read the environment again until
    // a reset.
    if (g_netscapeVersion == 0) {
        HString holder;
        g_netscapeVersion = ReadNetscapeVersion(UserAgent(holder));
    }
    return g_netscapeVersion;
}

// Comparing with 0 rules out both the 0 of a missing agent and the -1 of another browser.
bool UserAgentIsMSIE() { return GetMSIEVersion() > 0; }

bool UserAgentIsMSIE55()
{
    return Cached(kMSIE55, [] { return AgentHasBoth("Mozilla/4.0", "MSIE 5.5"); });
}

bool UserAgentIsFirefox() { return AgentHas("Firefox"); }

bool UserAgentIsSafari()
{
    return Cached(kSafari, [] { return AgentHas("Safari/"); });
}

bool UserAgentIsNetscape()
{
    return Cached(kNetscape, [] { return AgentHas("Netscape/"); });
}

bool IsNetscape3OrLaterBrowser() { return GetNetscapeVersion() >= 3; }

void ResetBrowserTests()
{
    for (int& cached : g_cached)
        cached = -1;
    g_msieVersion = 0;
    g_netscapeVersion = 0;
}

