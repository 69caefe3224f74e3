// The response's header block, the redirect at the end of a POST and the
// URLs the program builds of itself.
//
// Header lines end in "\n" (standard output's text mode makes that CR LF on
// the wire). Everything that can carry text from the request or from a
// template into a header (content types, the redirect target, host names,
// paths) has CR and LF turned into blanks, so it cannot start a header
// line of its own.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/ErrorCodes.h"
#include "core/FileSystem.h"
#include "core/HCharset.h"
#include "core/TextUtils.h"
#include "markup/OutputSink.h"
#include "platform/PlatformStdout.h"
#include "server/HGeneralServer.h"
#include "server/HLRServer.h"

namespace {

// The charsets a Content-Type may name, spelled as written there.
constexpr const char* kKnownCharsets[] = {"UTF-8", "UTF-8;BOM", "Shift_JIS"};

// A copy of text that cannot end a header line early.
HString OneLine(const char* text)
{
    HString out(text != nullptr ? text : "");
    out.ReplaceChar('\r', ' ');
    out.ReplaceChar('\n', ' ');
    return out;
}

bool GetEnvNotEmpty(const char* name, HString& out)
{
    return GetEnvUTF8(name, &out) != nullptr && !out.IsEmpty();
}

bool StartsWithNoCase(const HString& text, const char* prefix)
{
    return StrCompareNoCase(text.GetText(), prefix, static_cast<int>(std::strlen(prefix))) == 0;
}

}  // namespace

// ---- the header block -----------------------------------------------------------

void HGeneralServer::WriteHeaders(const char* contentType, const char* charset)
{
    if (AreHeadersWritten())
        return;
    NoteHeaderBlockStart(contentType == nullptr);
    if (m_config.noCache != 0)
        WriteCacheHeaders(0, 315360000);
    WriteContentTypeOptionsHeader(nullptr);
    WriteFrameOptionsHeader();
    WriteCompatibleHeader(nullptr);
    if (contentType == nullptr) {
        WriteHtmlContentType();
    } else {
        // A content type of the page's own choosing goes out unconverted:
        // whatever is buffered first, then the line straight to the handle.
        FlushOutput();
        const char* known = nullptr;
        if (charset != nullptr)
            for (const char* name : kKnownCharsets)
                if (CompareNoCase(charset, name) == 0)
                    known = name;
        HString line("Content-Type:");
        line += OneLine(contentType);
        if (known != nullptr) {
            line += "; ";
            line += "charset=";
            line += known;
        }
        line += "\n\n";
        platform::WriteStdout(line.GetText(), static_cast<size_t>(line.GetLength()));
        platform::FlushStdout();
        m_responseContentType = contentType;
    }
    SetHeadersWritten(true);
    WriteBomIfPending();
}

void HGeneralServer::NoteHeaderBlockStart(bool buffered)
{
    m_headerBufferOffset = buffered && IsOutputBuffering() ? GetOutputBufferLength() : -1;
    m_headerWriteCount = GetOutputWriteCount();
    m_pageStatusOffset = -1;
    if (!m_pageStatusLine.IsEmpty() && m_headerBufferOffset >= 0) {
        m_pageStatusOffset = m_headerBufferOffset;
        WriteOutput(m_pageStatusLine.GetText());
    }
}

bool HGeneralServer::SetPageStatus(int status)
{
    if (IsCloud() || IsBatch() || !m_pageStatusLine.IsEmpty())
        return false;
    HString line;
    line.Format("Status: %d %s\n", status, GetHttpReasonPhrase(status));
    if (!AreHeadersWritten()) {
        m_pageStatusLine = line;
        return true;
    }
    if (m_headerBufferOffset < 0 || GetOutputWriteCount() != m_headerWriteCount ||
        !InsertOutputBufferText(m_headerBufferOffset, line.GetText()))
        return false;
    m_pageStatusLine = line;
    m_pageStatusOffset = m_headerBufferOffset;
    return true;
}

void HGeneralServer::WriteHtmlContentType()
{
    SetHtmlContentTypeWritten(true);
    WriteOutput("Content-Type:");
    WriteOutput(" ");
    WriteOutput("text/html");
    WriteOutput("; ");
    WriteOutput("charset=");
    WriteOutput(OneLine(m_outputCharset.GetText()));
    WriteOutput("\n\n");
    m_responseContentType = "text/html";
}

void HGeneralServer::WriteHtmlHeaders()
{
    if (AreHeadersWritten())
        return;
    NoteHeaderBlockStart(true);
    WriteContentTypeOptionsHeader(nullptr);
    WriteFrameOptionsHeader();
    WriteCompatibleHeader(nullptr);
    WriteHtmlContentType();
    SetHeadersWritten(true);
    WriteBomIfPending();
}

void HGeneralServer::WriteCacheHeaders(int withLifetime, int seconds)
{
    if (m_cacheHeadersWritten != 0)
        return;
    if (withLifetime != 0) {
        OutputFormat("Cache-Control: max-age=%d\n", seconds);
        const std::time_t expires = static_cast<std::time_t>(static_cast<int64_t>(seconds) + GetRequestTime());
        std::tm utc{};
        char date[64] = "";
        if (gmtime_r(&expires, &utc) != nullptr)
            std::strftime(date, sizeof date, "%a, %d-%b-%Y %H:%M:%S GMT", &utc);
        OutputFormat("Expires: %s\n", date);
    } else {
        WriteOutput("Cache-Control: no-store, no-cache, must-revalidate, post-check=0, pre-check=0\n");
        WriteOutput("Pragma: no-cache\n");
        WriteOutput("Expires: -1\n");
    }
    m_cacheHeadersWritten = 1;
}

void HGeneralServer::WriteContentTypeOptionsHeader(const char* value)
{
    if (m_contentTypeOptionsWritten != 0)
        return;
    WriteOutput("X-Content-Type-Options: ");
    WriteOutput(value == nullptr || *value == '\0' ? HString("nosniff") : OneLine(value));
    WriteOutput("\n");
    m_contentTypeOptionsWritten = 1;
}

void HGeneralServer::WriteFrameOptionsHeader()
{
    if (m_frameOptionsWritten != 0)
        return;
    if (!m_config.xFrameOptions.IsEmpty()) {
        WriteOutput("X-Frame-Options: ");
        WriteOutput(OneLine(m_config.xFrameOptions.GetText()));
        WriteOutput("\n");
    }
    m_frameOptionsWritten = 1;
}

void HGeneralServer::WriteCompatibleHeader(const char* value)
{
    if (m_compatibleHeaderWritten != 0)
        return;
    m_compatibleHeaderWritten = 1;
    if (IsCloud())
        return;
    WriteOutput("X-UA-Compatible: ");
    WriteOutput(value == nullptr || *value == '\0' ? HString("IE=Edge") : OneLine(value));
    WriteOutput("\n");
}

void HGeneralServer::SetOutputEncoding(const char* name)
{
    const char* given = name != nullptr ? name : "UTF-8";
    if (StrFindNoCase(given, ";BOM") != nullptr)
        SetBomPending(1);
    HString charset(given);
    const int semicolon = charset.Find(';');
    if (semicolon >= 0)
        charset.Truncate(semicolon);
    if (charset.IsEmpty())
        charset = "UTF-8";
    m_outputCharset = charset;
    SetOutputCharset(charset.GetText());
}

void WriteBomIfPending()
{
    if (IsBomPending() == 0)
        return;
    SetBomPending(0);
    WriteOutput("\xEF\xBB\xBF", 3);
}

bool HGeneralServer::UseReproxy() const { return IsCloud() && !m_config.reproxyUrl.IsEmpty(); }

void HGeneralServer::WriteReproxyHeader(const char* path)
{
    if (!UseReproxy())
        return;
    WriteOutput("X-Reproxy-URL: ");
    WriteOutput(OneLine(m_config.reproxyUrl.GetText()));
    WriteOutput(OneLine(path));
    WriteOutput("\n");
}

void HLRServer::WriteIdentityHeaders()
{
    // Called from the log-in step and again from the error page: only the
    // first call of the process counts.
    if (m_identityHeadersWritten != 0)
        return;
    m_identityHeadersWritten = 1;
    if (IsBatch() || AreHeadersWritten())
        return;
    if (IsLoggedIn())
        OutputFormat("X-Korvel-User: %d\n", GetCurrentUserId());
    else
        WriteOutput("X-KorvelLogin: 1\n");
    WriteOutput("X-Korvel-Forward: 1\n");
    FlushOutput();
}

// ---- the redirect -------------------------------------------------------------------

void HGeneralServer::WriteLocationHeader()
{
    WriteOutput("Location: ");
    const HString target = OneLine(m_redirectTarget.GetText());
    if (StartsWithNoCase(target, "http://") || StartsWithNoCase(target, "https://")) {
        WriteOutput(target);
    } else {
        WriteBaseURL();
        if (!target.IsEmpty()) {
            WriteOutput(target);
        } else if (!GetProgramName().IsEmpty()) {
            WriteOutput(GetProgramName());
            WriteOutput("?");
        }
    }
    WriteOutput("\n\n");
}

// ---- URLs of the program ----------------------------------------------------------

bool HGeneralServer::GetScriptDirectory(HString& out) const
{
    HString script;
    if (!GetEnvNotEmpty("SCRIPT_NAME", script))
        return false;
    const int slash = script.ReverseFind('/');
    if (slash < 0)
        return false;
    out = script.Left(slash + 1);
    return true;
}

bool HGeneralServer::GetScheme(HString& out, bool ignorePort) const
{
    HString value;
    if (!ignorePort && GetEnvUTF8("SERVER_PORT", &value) != nullptr && value.Compare("443") == 0) {
        out = "https://";
        return true;
    }
    if (GetEnvUTF8("HTTPS", &value) != nullptr && value.CompareNoCase("on") == 0) {
        out = "https://";
        return true;
    }
    out = "http://";
    return true;
}

namespace {

// Scheme, host and port of an absolute http(s) URL; the port defaults to
// the scheme's. False for anything else, also for a user part ("a@host").
bool SplitOrigin(const HString& url, HString& scheme, HString& host, HString& port)
{
    const char* text = url.GetText();
    const char* rest = nullptr;
    if (StrCompareNoCase(text, "https://", 8) == 0) {
        scheme = "https";
        rest = text + 8;
    } else if (StrCompareNoCase(text, "http://", 7) == 0) {
        scheme = "http";
        rest = text + 7;
    } else {
        return false;
    }
    const size_t length = std::strcspn(rest, "/?#");
    HString authority(rest, static_cast<int>(length));
    if (authority.IsEmpty() || authority.Find('@') >= 0)
        return false;
    int colon = authority.ReverseFind(':');
    if (colon >= 0 && authority.Find(']') > colon)
        colon = -1;
    host = colon >= 0 ? authority.Left(colon) : authority;
    port = colon >= 0 ? authority.MidFrom(colon + 1) : HString(scheme.Compare("https") == 0 ? "443" : "80");
    return !host.IsEmpty();
}

}  // namespace

bool HGeneralServer::IsRequestOrigin(const HString& url) const
{
    HString scheme;
    HString host;
    HString port;
    if (!SplitOrigin(url, scheme, host, port))
        return false;
    HString ownScheme;
    GetScheme(ownScheme, false);
    if (!StartsWithNoCase(ownScheme, scheme.GetText()) || ownScheme.GetLength() != scheme.GetLength() + 3)
        return false;
    // The server's own name, never the client's Host header: a client that
    // sends a Host and a Referer of the same foreign site would otherwise
    // steer the redirect there.
    HString ownHost;
    if (!GetEnvNotEmpty("SERVER_NAME", ownHost))
        return false;
    HString ownPort;
    if (!GetEnvNotEmpty("SERVER_PORT", ownPort))
        ownPort = scheme.Compare("https") == 0 ? "443" : "80";
    return host.CompareNoCase(ownHost.GetText()) == 0 && port.Compare(ownPort.GetText()) == 0;
}

namespace {

// Whether origin ("https://host[:port]") is the scheme and authority of the
// configured base URL: the name a browser knows the server by behind a proxy.
bool IsBaseUrlOrigin(const HString& origin, const HString& baseUrl)
{
    const int scheme = baseUrl.FindText("://");
    if (baseUrl.IsEmpty() || scheme < 0)
        return false;
    HString authority = baseUrl.MidFrom(scheme + 3);
    const int slash = authority.Find('/');
    HString own = baseUrl.Left(scheme + 3);
    own += slash >= 0 ? authority.Left(slash) : authority;
    return own.CompareNoCase(origin.GetText()) == 0;
}

}  // namespace

bool HGeneralServer::IsForeignRequest() const
{
    HString site;
    if (GetEnvNotEmpty("HTTP_SEC_FETCH_SITE", site) &&
        (site.CompareNoCase("cross-site") == 0 || site.CompareNoCase("same-site") == 0))
        return true;
    HString origin;
    return GetEnvNotEmpty("HTTP_ORIGIN", origin) && !IsRequestOrigin(origin) &&
           !IsBaseUrlOrigin(origin, m_config.baseUrl);
}

bool HGeneralServer::GetRefererBase(HString& out) const
{
    const HString& program = GetProgramName();
    HString referer;
    if (program.IsEmpty() || !GetEnvNotEmpty("HTTP_REFERER", referer))
        return false;
    // Only a page of this very site may say how the browser reached the
    // program: any other Referer would steer redirects off-site.
    if (!IsRequestOrigin(referer))
        return false;
    const int at = referer.FindText(program.GetText());
    if (at < 0)
        return false;
    out = OneLine(referer.Left(at).GetText());
    return true;
}

bool HGeneralServer::IsSecureRequest() const
{
    if (!m_config.baseUrl.IsEmpty())
        return StartsWithNoCase(m_config.baseUrl, "https://");
    HString scheme;
    GetScheme(scheme, false);
    return StartsWithNoCase(scheme, "https://");
}

bool HGeneralServer::GetHostURL(HString& out) const
{
    HString host;
    HString directory;
    if (!GetEnvNotEmpty("HTTP_HOST", host) || !GetScriptDirectory(directory))
        return false;
    GetScheme(out, true);
    out += host;
    out += directory;
    return true;
}

bool HGeneralServer::GetHost(HString& out) const
{
    if (!m_config.baseUrl.IsEmpty()) {
        out = OneLine(m_config.baseUrl.GetText());
        return true;
    }
    if (m_config.useHttpHost != 0 && GetHostURL(out))
        return true;
    if (GetRefererBase(out))
        return true;
    HString directory;
    if (!GetScriptDirectory(directory))
        return false;
    HString name;
    if (GetEnvNotEmpty("SERVER_NAME", name)) {
        GetScheme(out, false);
        out += name;
        HString port;
        if (GetEnvNotEmpty("SERVER_PORT", port) && port.Compare("80") != 0 && port.Compare("443") != 0) {
            out += ":";
            out += port;
        }
    } else {
        out = "";
    }
    out += directory;
    return true;
}

namespace {

// The entries of a list separated by commas or white space.
std::vector<std::string> ListEntries(const char* text)
{
    std::vector<std::string> entries;
    std::string entry;
    for (const char* at = text != nullptr ? text : "";; ++at) {
        if (*at == '\0' || *at == ',' || *at == ' ' || *at == '\t') {
            if (!entry.empty())
                entries.push_back(entry);
            entry.clear();
            if (*at == '\0')
                return entries;
        } else {
            entry += *at;
        }
    }
}

bool Contains(const std::vector<std::string>& list, const std::string& entry)
{
    return std::find(list.begin(), list.end(), entry) != list.end();
}

}  // namespace

bool HGeneralServer::GetClientAddress(HString& out) const
{
    if (!GetEnvNotEmpty("REMOTE_ADDR", out))
        return false;
    // Behind the cloud service's proxies the client is the hop the last of
    // them saw: "X-Forwarded-For" read from its end, past the proxies named
    // in the settings. A header from anyone else, or an entry before the
    // trusted hops, is the client's own word and is not believed.
    if (!IsCloud())
        return true;
    const std::vector<std::string> trusted = ListEntries(m_config.trustedProxies.GetText());
    if (!Contains(trusted, out.GetText()))
        return true;
    HString header;
    if (!GetEnvNotEmpty("HTTP_X_FORWARDED_FOR", header))
        return true;
    const std::vector<std::string> hops = ListEntries(header.GetText());
    for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
        if (!Contains(trusted, *hop)) {
            out = hop->c_str();
            return true;
        }
    }
    return true;
}

void HGeneralServer::WriteBaseURL() const
{
    // Through the sink, also for the fallback: what is written here must stay
    // in order with the header text buffered before it.
    HString base;
    if (GetHost(base)) {
        WriteOutput(OneLine(base.GetText()));
        return;
    }
    HString script;
    GetEnvUTF8("SCRIPT_NAME", &script);
    const int slash = script.ReverseFind('/');
    if (slash < 0)
        return;
    HString name;
    if (GetEnvNotEmpty("SERVER_NAME", name)) {
        HString port;
        GetEnvUTF8("SERVER_PORT", &port);
        HString text;
        if (port.Compare("443") == 0)
            text.Format("https://%s", name.GetText());
        else if (port.IsEmpty() || port.Compare("80") == 0)
            text.Format("http://%s", name.GetText());
        else
            text.Format("http://%s:%s", name.GetText(), port.GetText());
        WriteOutput(OneLine(text.GetText()));
    }
    WriteOutput(OneLine(script.Left(slash + 1).GetText()));
}
