// The server's configuration files: "lr.ini" of the installation and the
// optional "debug.ini" of overrides for testing, each looked for in the
// program directory and again in the user data directory.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/FileSystem.h"
#include "core/HConfigFile.h"
#include "core/HValue.h"
#include "core/TextUtils.h"
#include "markup/OutputSink.h"
#include "server/HCommonAuth.h"
#include "server/HGeneralServer.h"
#include "server/HCGIArgs.h"

namespace {

bool IsKey(const HString& key, const char* name) { return CompareNoCase(key.GetText(), name) == 0; }

// Leading decimal number (optional sign) as the run time's atol reads it,
// saturated to 32 bits; 0 when there is none.
int32_t ReadLeadingNumber(const char* text, bool* found)
{
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (found != nullptr)
        *found = end != text;
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// "megabytes": a number with an optional "M" after it; an empty value keeps
// what was there, a value without a number is 0.
void ReadMegabytes(const HString& text, int32_t& target)
{
    if (text.IsEmpty())
        return;
    bool found = false;
    const int32_t value = ReadLeadingNumber(text.GetText(), &found);
    target = found ? value : 0;
}

// "directory": '/'-ended, with the separators this host uses.
HString ReadDirectory(const HString& text)
{
    HString out(text);
    out.ReplaceChar('\\', '/');
    if (!out.IsEmpty() && !IsPathSeparator(out.GetAt(out.GetLength() - 1)))
        out += "/";
    return out;
}

HString Trimmed(const HString& text)
{
    HString out(text);
    out.TrimLeft();
    out.TrimRight();
    return out;
}

// Hands every entry of the named section to visit, in file order. A section
// that is missing or fails half-way is given up quietly, so that the defaults
// stay for the rest of it and the caller goes on with the next section; true
// when the whole section was read.
template <typename Visit>
bool ReadSection(HConfigFile& file, const char* name, Visit visit)
{
    // Most files have few of the sections: a missing one is no exception.
    if (!file.HasSection(name))
        return false;
    try {
        HConfigSection& section = file.FindSection(name);
        HPosition pos = section.GetStartPosition();
        HString key;
        HValue value;
        while (pos != nullptr) {
            section.GetNextAssoc(pos, key, value);
            visit(key, value);
        }
        return true;
    } catch (...) {
        return false;
    }
}

// Removes every pair named name from a cookie text of "name=value" pairs
// separated by "; ", and appends the pair of name and value as the last one.
void SetCookiePair(HString& cookies, const HString& name, const HString& value)
{
    HString kept;
    int start = 0;
    const int length = cookies.GetLength();
    while (start <= length) {
        int end = cookies.Find(';', start);
        if (end < 0)
            end = length;
        HString pair = cookies.Mid(start, end - start);
        pair.TrimLeft();
        if (!pair.IsEmpty()) {
            const int equals = pair.Find('=');
            const HString pairName = equals >= 0 ? pair.Left(equals) : pair;
            if (pairName.Compare(name.GetText()) != 0) {
                if (!kept.IsEmpty())
                    kept += "; ";
                kept += pair;
            }
        }
        start = end + 1;
    }
    if (!kept.IsEmpty())
        kept += "; ";
    kept += name;
    kept += "=";
    kept += value;
    cookies = kept;
}

}  // namespace

bool HGeneralServer::ParseBool(const HValue& value)
{
    const HString text(value.GetText());
    for (const char* on : {"1", "yes", "true", "on"})
        if (CompareNoCase(text.GetText(), on) == 0)
            return true;
    return false;
}

void HGeneralServer::LoadIniFile(const char* path)
{
    HConfigFile file;
    HFileException error(0);
    if (path != nullptr && file.Read(path, &error))
        ReadConfiguration(file);
}

void HGeneralServer::LoadDebugIniFile(const char* path)
{
    HConfigFile file;
    HFileException error(0);
    if (path != nullptr && file.Read(path, &error))
        ReadDebugConfiguration(file);
}

void HGeneralServer::ReadConfiguration(HConfigFile& file)
{
    // Each section on its own: a section that is missing or fails half-way
    // leaves the defaults of the rest of it and the next section is still
    // read.
    ReadSection(file, "Server", [&](const HString& key, const HValue& value) {
        const HString text(value.GetText());
        if (IsKey(key, "NoCache")) {
            m_config.noCache = ParseBool(value) ? 1 : 0;
        } else if (IsKey(key, "BaseURL")) {
            m_config.baseUrl = Trimmed(text);
            if (!m_config.baseUrl.IsEmpty() && m_config.baseUrl.GetAt(m_config.baseUrl.GetLength() - 1) != '/')
                m_config.baseUrl += "/";
        } else if (IsKey(key, "UseHttpHost")) {
            m_config.useHttpHost = ParseBool(value) ? 1 : 0;
        } else if (IsKey(key, "ExternalFilePath")) {
            m_config.externalFilePath = text;
        } else if (IsKey(key, "DefaultCookiePath")) {
            m_config.defaultCookiePath = text;
        } else if (IsKey(key, "HttpProxy")) {
            SetHttpProxy(text.GetText());
        } else if (IsKey(key, "IsCloud")) {
            SetCloud(ParseBool(value));
            // The key itself, whatever its value, turns the cloud's user
            // administration on; it acts only together with IsCloud.
            SetCloudUserAdmin(true);
        } else if (IsKey(key, "BaseDomain")) {
            const HString domain = Trimmed(text);
            if (!domain.IsEmpty())
                m_config.baseDomain = domain;
        } else if (IsKey(key, "SharedFileDir")) {
            m_config.sharedFileDir = ReadDirectory(text);
        } else if (IsKey(key, "UserDir")) {
            m_configuredUserDir = ReadDirectory(text);
        } else if (IsKey(key, "ReproxyURL")) {
            m_config.reproxyUrl = text;
            if (!text.IsEmpty() && text.GetAt(text.GetLength() - 1) != '/')
                m_config.reproxyUrl += "/";
        } else if (IsKey(key, "TrustedProxies")) {
            m_config.trustedProxies = text;
        } else if (IsKey(key, "DisableCustomizeJS")) {
            m_config.disableCustomizeJs = ParseBool(value) ? 1 : 0;
        } else if (IsKey(key, "ExportMaxAttachedFileSize")) {
            ReadMegabytes(text, m_config.exportMaxAttachedFileSizeMB);
        } else if (IsKey(key, "MaxReceiveSize")) {
            ReadMegabytes(text, m_config.maxReceiveSizeMB);
        } else if (IsKey(key, "MaxRequestArguments")) {
            const int32_t count = ReadLeadingNumber(text.GetText(), nullptr);
            if (count > 0)
                m_config.maxRequestArguments = count;
        } else if (IsKey(key, "MaxUploadFiles")) {
            const int32_t count = ReadLeadingNumber(text.GetText(), nullptr);
            if (count > 0)
                m_config.maxUploadFiles = count;
        } else if (IsKey(key, "MaxUploadSize")) {
            int32_t megabytes = m_config.maxUploadSizeMB;
            ReadMegabytes(text, megabytes);
            if (megabytes > 0)
                m_config.maxUploadSizeMB = megabytes;
        } else if (IsKey(key, "CommonLoginKey")) {
            // The key of the common log-in cookie's digest, shared with the
            // other applications of the installation.
            SetCommonLoginKey(text.GetText());
        } else if (IsKey(key, "ApiSharedText")) {
            m_config.apiSharedText = text;
        } else if (IsKey(key, "IsCloudUserAdminUseLocalName")) {
            // Skipped: no local names in this system.
        } else {
            HString lower(key);
            lower.MakeLower();
            m_config.otherServerKeys.SetAt(lower, value);
        }
    });
    cgiargs::SetRequestLimits(m_config.maxRequestArguments, m_config.maxUploadFiles,
                              int64_t(m_config.maxUploadSizeMB) * 1024 * 1024);
    // The link rewriting of the output escapes follows the cloud settings.
    SetSecureAccessConfig(IsCloud(), m_config.baseDomain.GetText());

    if (IsCloud()) {
        ReadSection(file, "OpenAuthV2", [&](const HString& key, const HValue& value) {
            const HString text(value.GetText());
            if (IsKey(key, "CookieName"))
                m_config.openAuthCookieName = text;
            else if (IsKey(key, "Domain"))
                m_config.openAuthDomain = text;
            else if (IsKey(key, "Path"))
                m_config.openAuthPath = text;
            else if (IsKey(key, "Password"))
                m_config.openAuthPassword = text;
            else if (IsKey(key, "ExpireMinutes"))
                m_config.openAuthExpireMinutes = ReadLeadingNumber(text.GetText(), nullptr);
        });
    }

    ReadSection(file, "Solr", [&](const HString& key, const HValue& value) {
        if (IsKey(key, "Path"))
            m_config.solrPath = value.GetText();
        else if (IsKey(key, "URL"))
            m_config.solrUrl = value.GetText();
    });
}

void HGeneralServer::ReadDebugConfiguration(HConfigFile& file)
{
    ReadSection(file, "Env", [&](const HString& key, const HValue& value) {
        HString text;
        text.Format("%s=%s", key.GetText(), HString(value.GetText()).GetText());
        PutEnvironment(text.GetText());
    });

    // The cookies of the section replace the request's own of the same name;
    // the result goes back only when the whole section was read.
    HString cookies;
    GetEnvUTF8("HTTP_COOKIE", &cookies);
    const bool cookiesRead = ReadSection(file, "Cookie", [&](const HString& key, const HValue& value) {
        SetCookiePair(cookies, key, HString(value.GetText()));
    });
    if (cookiesRead && !cookies.IsEmpty()) {
        HString text("HTTP_COOKIE=");
        text += cookies;
        PutEnvironment(text.GetText());
    }

    ReadSection(file, "System",
                [&](const HString& key, const HValue& value) { SetSystemValue(key.GetText(), value); });

    ReadSection(file, "Server", [&](const HString& key, const HValue& value) {
        if (IsKey(key, "IsCloudUserAdmin")) {
            // Only switches it off: it is on exactly when "lr.ini" names
            // IsCloud and no debug file says otherwise.
            if (!ParseBool(value))
                SetCloudUserAdmin(false);
        } else if (IsKey(key, "XFrameOptions")) {
            m_config.xFrameOptions = Trimmed(HString(value.GetText()));
        } else if (IsKey(key, "FtsDebug")) {
            SetFtsDebug(ParseBool(value));
        } else if (IsKey(key, "MailConversationLog")) {
            m_config.mailConversationLog = ParseBool(value) ? 1 : 0;
        } else if (IsKey(key, "IsCloudAuditLog")) {
            m_config.isCloudAuditLog = ParseBool(value) ? 1 : 0;
        } else if (IsKey(key, "IsCloudFts")) {
            m_config.isCloudFts = ParseBool(value) ? 1 : 0;
        }
    });
}
