#include "server/HCookie.h"

#include <cstring>
#include <ctime>

#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HHashMap.h"
#include "core/HItems.h"
#include "core/TextEncoders.h"
#include "markup/OutputSink.h"
#include "server/HGeneralServer.h"

namespace {

bool IsCookieSpace(char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

// The text between first and last with white space trimmed at both ends.
HString TrimmedPiece(const char* first, const char* last)
{
    while (first < last && IsCookieSpace(*first))
        ++first;
    while (last > first && IsCookieSpace(last[-1]))
        --last;
    return HString(first, static_cast<int>(last - first));
}

// Walks a cookie header once: a '"' toggles the quoted state, a ';' outside
// quotes ends a segment; the rest after the last ';' is a segment only when no
// quote is left open and it is not empty. Each segment with a '=' is handed to
// the visitor as a trimmed name and an unquoted value; the visitor returns
// false to stop.
template <class Visitor>
void WalkCookieText(const char* text, Visitor&& visit)
{
    if (text == nullptr)
        return;
    auto handleSegment = [&visit](const char* first, const char* last) -> bool {
        const char* equals = static_cast<const char*>(std::memchr(first, '=', static_cast<size_t>(last - first)));
        if (equals == nullptr)
            return true;
        HString name = TrimmedPiece(first, equals);
        HString value(equals + 1, static_cast<int>(last - equals - 1));
        UnquoteCookieValue(value);
        return visit(name, value);
    };
    bool quoted = false;
    const char* start = text;
    const char* at = text;
    for (; *at != '\0'; ++at) {
        if (*at == '"') {
            quoted = !quoted;
        } else if (*at == ';' && !quoted) {
            if (!handleSegment(start, at))
                return;
            start = at + 1;
        }
    }
    if (!quoted && at > start)
        handleSegment(start, at);
}

// Every CR and LF of text as a blank, so that no value can start a header
// line of its own.
void AppendWithoutLineBreaks(HString& out, const char* text)
{
    if (text == nullptr)
        return;
    for (const char* at = text; *at != '\0'; ++at) {
        const char* next = at;
        while (*next != '\0' && *next != '\r' && *next != '\n')
            ++next;
        out.Append(at, static_cast<int>(next - at));
        if (*next == '\0')
            break;
        out.Append(" ", 1);
        at = next;
    }
}

// strftime in UTC of a 32-bit time stamp.
HString FormatUtc(int32_t seconds, const char* format)
{
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts {};
    HString out;
    if (std::tm* utc = std::gmtime(&t)) {
        parts = *utc;
        char buffer[64];
        size_t length = std::strftime(buffer, sizeof buffer, format, &parts);
        out.Assign(buffer, static_cast<int>(length));
    }
    return out;
}

// The request's cookie header and the encoded form of name, as the cookies
// are looked up by; false for an empty name or no cookies.
bool RequestCookies(const char* name, HString& header, HString& key)
{
    if (name == nullptr || *name == '\0')
        return false;
    if (GetEnvUTF8("HTTP_COOKIE", &header) == nullptr || header.IsEmpty())
        return false;
    EncodeCookieName(name, key);
    return true;
}

}  // namespace

bool HCookie::IsSecureRun()
{
    if (m_secureFlag >= 0)
        return m_secureFlag != 0;
    // Nothing the client sends, neither a Referer nor a header, can drop or
    // add the flag.
    const bool secure = m_server.IsSecureRequest();
    m_secureFlag = secure ? 1 : 0;
    return secure;
}

// ---- reading -------------------------------------------------------------------

void EncodeCookieName(const char* name, HString& out)
{
    out = name;
    for (const char* at = name != nullptr ? name : ""; *at != '\0'; ++at) {
        if (static_cast<unsigned char>(*at) >= 0x80) {
            UrlEncode(out);
            return;
        }
    }
}

void UnquoteCookieValue(HString& value)
{
    value.TrimLeft();
    value.TrimRight();
    int length = value.GetLength();
    if (length > 0 && value.GetAt(0) == '"' && value.GetAt(length - 1) == '"') {
        value = length >= 2 ? value.Mid(1, length - 2) : HString();
        value.TrimLeft();
        value.TrimRight();
    }
}

namespace {

// Hands every value of the request's cookies of that name to take, in the
// header's order, until take answers false; how many it was handed.
template <class Take>
int TakeRequestCookies(const char* name, Take take)
{
    HString header;
    HString key;
    if (!RequestCookies(name, header, key))
        return 0;
    int found = 0;
    WalkCookieText(header.GetText(), [&](const HString& segmentName, const HString& value) {
        if (segmentName.CompareNoCase(key.GetText()) != 0)
            return true;
        ++found;
        return take(value);
    });
    return found;
}

}  // namespace

int GetCookieValue(const char* name, HString& out)
{
    out = "";
    return TakeRequestCookies(name, [&](const HString& value) {
        out = value;
        return false;
    });
}

int GetCookieValues(const char* name, StringList& out)
{
    return TakeRequestCookies(name, [&](const HString& value) {
        out.AddTail(value);
        return true;
    });
}

int ParseCookieText(const char* text, HHashMapStringToString& map)
{
    map.SetCaseSensitive(false);
    int stored = 0;
    WalkCookieText(text, [&](const HString& name, const HString& value) {
        if (!name.IsEmpty()) {
            map.SetAt(name, value);
            stored = 1;
        }
        return true;
    });
    return stored;
}

int GetScriptDirectory(HString& out)
{
    HString script;
    if (GetEnvUTF8("SCRIPT_NAME", &script) == nullptr)
        return 0;
    int slash = script.ReverseFind('/');
    if (slash < 0)
        return 0;
    out = script.Left(slash);
    return 1;
}

// ---- writing -------------------------------------------------------------------

namespace {

// One "Set-Cookie" line (see HCookie::WriteSetCookie); defaultPath: the
// server's "DefaultCookiePath" (empty: none configured).
void WriteCookieLine(const char* name, const char* value, int32_t expires, const char* path, const char* domain,
                     int httpOnly, bool secure, const HString& defaultPath)
{
    HString encodedName;
    EncodeCookieName(name, encodedName);
    HString line("Set-Cookie: ");
    line += encodedName;
    line += "=";
    AppendWithoutLineBreaks(line, value);
    line.TrimRight();
    if (line.GetLength() > 0 && line.GetAt(line.GetLength() - 1) == ';')
        line.Truncate(line.GetLength() - 1);

    bool emptyValue = value == nullptr || *value == '\0';
    if (expires != 0 || emptyValue) {
        line += "; expires=";
        line += FormatUtc(emptyValue ? 0 : expires, "%a, %d-%b-%Y %H:%M:%S GMT");
    }

    if (path == nullptr) {
        HString directory;
        if (!defaultPath.IsEmpty()) {
            line += "; path=";
            AppendWithoutLineBreaks(line, defaultPath.GetText());
        } else if (GetScriptDirectory(directory)) {
            line += "; path=";
            AppendWithoutLineBreaks(line, directory.GetText());
        }
    } else if (*path != '\0') {
        line += "; path=";
        AppendWithoutLineBreaks(line, path);
    }

    if (domain != nullptr && *domain != '\0') {
        line += "; domain=";
        AppendWithoutLineBreaks(line, domain);
    }
    if (secure)
        line += "; secure";
    if (httpOnly != 0)
        line += "; HttpOnly";
    // Not sent along with another site's requests that change something:
    // a foreign form posts without this system's cookies.
    line += "; SameSite=Lax";
    // The output turns the LF into the header's CR LF.
    line += "\n";
    WriteOutput(line);
}

}  // namespace

void HCookie::WriteSetCookie(const char* name, const char* value, int32_t expires, const char* path,
                             const char* domain, int httpOnly)
{
    if (name == nullptr || *name == '\0')
        return;
    const bool secure = IsSecureRun();
    WriteCookieLine(name, value, expires, path, domain, httpOnly, secure, m_server.GetConfig().defaultCookiePath);
}

void WriteSetCookie(HGeneralServer* server, const char* name, const char* value, int32_t expires, const char* path,
                    const char* domain, int httpOnly)
{
    if (server != nullptr) {
        server->GetCookies().WriteSetCookie(name, value, expires, path, domain, httpOnly);
        return;
    }
    if (name == nullptr || *name == '\0')
        return;
    WriteCookieLine(name, value, expires, path, domain, httpOnly, false, HString());
}

bool HGeneralServer::GetRequestCookie(const char* name, HString& out) { return GetCookieValue(name, out) != 0; }

void HGeneralServer::WriteCookie(const char* name, const char* value, int32_t expires, const char* path,
                                 const char* domain, bool httpOnly)
{
    m_cookie.WriteSetCookie(name, value, expires, path, domain, httpOnly ? 1 : 0);
}

void WriteSimpleSetCookie(const char* name, const char* value, int32_t expires, const char* attributes)
{
    // Name, value and attributes go out as given, except that a line break
    // in them cannot start a header line of its own.
    HString line("Set-Cookie: ");
    AppendWithoutLineBreaks(line, name);
    line += "=";
    AppendWithoutLineBreaks(line, value);
    if (expires != 0) {
        line += "; expires=";
        line += FormatUtc(expires, "%A, %d-%b-%y %H:%M:%S GMT");
    }
    if (attributes != nullptr) {
        AppendWithoutLineBreaks(line, attributes);
    } else {
        HString directory;
        if (GetScriptDirectory(directory)) {
            line += "; path=";
            line += directory;
            line += "/";
        }
    }
    line += "\n";
    WriteOutput(line);
}

int GetSimpleCookie(const char* name, HString& out)
{
    HString header;
    if (name == nullptr || GetEnvUTF8("HTTP_COOKIE", &header) == nullptr)
        return 0;
    const char* text = header.GetText();
    size_t nameLength = std::strlen(name);
    const char* found = nullptr;
    if (std::strncmp(text, name, nameLength) == 0 && text[nameLength] == '=') {
        found = text;
    } else {
        for (const char* at = std::strstr(text, "; "); at != nullptr; at = std::strstr(at + 1, "; ")) {
            if (std::strncmp(at + 2, name, nameLength) == 0 && at[2 + nameLength] == '=') {
                found = at + 2;
                break;
            }
        }
    }
    if (found == nullptr)
        return 0;
    const char* start = found + nameLength + 1;
    const char* end = std::strchr(start, ';');
    out.Assign(start, end != nullptr ? static_cast<int>(end - start) : -1);
    return 1;
}

// ---- the script object -----------------------------------------------------------

const HValue& HCookie::GetProperty(const char* name)
{
    static HValue result;
    HString text;
    GetCookieValue(name, text);
    result.SetFromText(text);
    return result;
}

int HCookie::SetProperty(const char* name, const HValue& value)
{
    if (m_server.AreHeadersWritten())
        return 0;
    // The text form of a typed value lives in a shared buffer: copy it first.
    HString text = value.GetText();
    WriteSetCookie(name, text.GetText(), 0, nullptr, nullptr, 0);
    return 1;
}
