/*
 * Signs users in and out across applications that share cookies, and reads the settings that
 * govern it. For the single sign-on cookie, the writer signs a colon-separated record before
 * encoding it, and the reader undoes those steps in reverse, checking the signature before it
 * looks at a field. LoginFromOpenAuth serves requests without a user, while SyncOpenAuth follows
 * or renews the cookie for a request that has one. LoginFromCommonCookie handles the second format
 * with its own digest and a key held in one static string. The settings functions read either the
 * server's configuration or the stored "CommonAuth" object, and callers pass the results in as
 * secret, domain option and lifetime.
 */
#include "server/HCommonAuth.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/HDigest.h"
#include "core/HHashMap.h"
#include "core/HItems.h"
#include "core/HValue.h"
#include "core/TextEncoders.h"
#include "core/TextUtils.h"
#include "server/HCookie.h"
#include "server/HGeneralServer.h"
#include "server/PropertyNames.h"
#include "system/HGeneralSystem.h"
#include "system/StoredSecrets.h"
#include "system/SystemAccess.h"

namespace {

constexpr const char kDefaultOpenAuthCookie[] = "KR_OPENAUTH";
constexpr const char kCommonLoginCookie[] = "KR_CLOGIN";
// The built-in key of the common log-in digest; installations whose other
// applications use another key set it (SetCommonLoginKey).
constexpr const char kDefaultCommonLoginKey[] = "K7R4Q2M9X5T8W3N6";

// Built on first use and returned by reference, so SetCommonLoginKey changes the same string that
// LoginFromCommonCookie later hashes with.
HString& CommonLoginKey()
{
    static HString key(kDefaultCommonLoginKey);
    return key;
}

// The user whose "Account" equals account, or null (never throws: a cookie
// that names nobody is just ignored).
HObject* FindUserByAccount(HGeneralSystem& system, const char* account)
{
    HObject* users = system.GetObject("Users");
    return users != nullptr ? FindChildByName(users, account, "Account", 0) : nullptr;
}

// A text property of a stored object; "" when it is not a text.
HString AccountOf(HObject* user)
{
    const char* text = user != nullptr ? user->GetProperty(ServerProp::Account).GetCString() : nullptr;
    return HString(text != nullptr ? text : "");
}

// Reads the leading decimal number and clamps it to 32 bits: "9999999999" becomes 2147483647
// instead of wrapping to some other time. Text without digits gives 0, which counts as expired for
// any positive request time.
int32_t ParseSeconds(const HString& text)
{
    const long long value = std::strtoll(text.GetText(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// The fields of a single sign-on cookie whose signature and domain passed.
struct OpenAuthRecord {
    HString account;  // decoded
    HString action;
    HString expiry;
    // A record without its third ':' is still accepted by CheckOpenAuthValue, with action and
    // expiry left empty, so callers must test this flag before using them.
    bool complete = false;  // action and expiry were both present
};

enum class RecordCheck { kRejected, kAccepted };

// URL-decodes, checks the signature (constant time) and the domain field.
RecordCheck CheckOpenAuthValue(const char* value, const char* secret, const char* domainOption, OpenAuthRecord& out)
{
    if (value == nullptr || secret == nullptr || *secret == '\0')
        return RecordCheck::kRejected;
    HString decoded(value);
    UrlDecodeText(decoded);
    // Base64 text holds no ':', so the first one is certain to end the record part.
    const int colon = decoded.Find(':');
    if (colon < 0)
        return RecordCheck::kRejected;
    HString record(decoded.Left(colon));
    const HString signature(decoded.MidFrom(colon + 1));
    // The signature covers the record as it was before Base64, so it has to be decoded before the
    // HMAC is computed.
    Base64DecodeString(record);
    HString expected;
    if (!HmacSha256Hex(record, HString(secret), expected) || !SecureTextEquals(expected, signature))
        return RecordCheck::kRejected;

    // The account is itself Base64, so the first ':' ends it whatever the account contains. In
    // "Ym9i:.site:login:5000" the colons are at 4, 10 and 16, which gives the domain as 5
    // characters from 5, the action as 5 characters from 11 and the expiry from 17.
    const int first = record.Find(':');
    if (first < 0)
        return RecordCheck::kRejected;
    const int second = record.Find(':', first + 1);
    if (second < 0)
        return RecordCheck::kRejected;
    HString domain(record.Mid(first + 1, second - first - 1));
    HString wanted;
    // The option goes through the same normalisation as on the writing side, so "site" and ".site"
    // both match a record written for ".site". An empty domain matches only an empty one.
    ParseOpenAuthDomain(domainOption, wanted);
    if (domain.CompareNoCase(wanted.GetText()) != 0)
        return RecordCheck::kRejected;

    out.account = record.Left(first);
    Base64DecodeString(out.account);
    const int third = record.Find(':', second + 1);
    if (third >= 0) {
        out.action = record.Mid(second + 1, third - second - 1);
        out.expiry = record.MidFrom(third + 1);
        out.complete = true;
    }
    return RecordCheck::kAccepted;
}

}  // namespace

bool HmacSha256Hex(const HString& message, const HString& key, HString& out)
{
    // Emptied before the inputs are read, so out must not be the same object as message or key.
    out.Release();
    if (message.IsEmpty() || key.IsEmpty())
        return false;
    unsigned char mac[32];
    HMACSHA256(reinterpret_cast<const unsigned char*>(message.GetText()), message.GetLength(),
               reinterpret_cast<const unsigned char*>(key.GetText()), key.GetLength(), mac);
    static const char kHex[] = "0123456789abcdef";
    // Two digits for each of the 32 bytes plus the terminator; a byte 0xA7 at index i becomes 'a'
    // at 2i and '7' at 2i + 1.
    char text[65];
    for (int i = 0; i < 32; ++i) {
        text[2 * i] = kHex[mac[i] >> 4];
        text[2 * i + 1] = kHex[mac[i] & 0x0F];
    }
    text[64] = '\0';
    out = text;
    return true;
}

const char* GetOpenAuthCookieName(const char* name)
{
    // The result is either the caller's own pointer or a constant, so it stays valid only as long
    // as the argument does.
    return name != nullptr && *name != '\0' ? name : kDefaultOpenAuthCookie;
}

void ParseOpenAuthDomain(const char* option, HString& domain)
{
    HString path;
    ParseOpenAuthDomainPath(option, domain, path);
}

void ParseOpenAuthDomainPath(const char* option, HString& domain, HString& path)
{
    domain.Release();
    // Set before the early return, so a null or empty option yields an empty domain with the path
    // "/".
    path = "/";
    if (option == nullptr || *option == '\0')
        return;
    HHashMapStringToString attributes;
    // The map ignores case and its values come unquoted, so Domain="site" is found by the lookup
    // below as well.
    ParseCookieText(option, attributes);
    HString value;
    if (attributes.Lookup("domain", value)) {
        domain = value;
    } else {
        // No "domain" attribute, so the option may be a bare domain. " site ; x" is cut to "site "
        // and needs the second trim to become "site", while "path=/app" still holds a '=' and
        // leaves the domain empty.
        domain = option;
        domain.TrimLeft();
        domain.TrimRight();
        const int semicolon = domain.Find(';');
        if (semicolon >= 0)
            domain.Truncate(semicolon);
        domain.TrimLeft();
        domain.TrimRight();
        if (domain.Find('=') >= 0)
            domain.Release();
    }
    // An empty domain must stay empty: a lone "." would be written as a domain attribute, whereas
    // an empty one is left out of the cookie line.
    if (!domain.IsEmpty() && domain.GetAt(0) != '.')
        domain.Insert(0, ".");
    if (attributes.Lookup("path", value))
        path = value;
}

bool WriteOpenAuthCookie(const HCommonAuthRun& run, int action, const char* cookieName, const char* account, const char* secret,
                         const char* domain, const char* path, int32_t expiry)
{
    if (account == nullptr || *account == '\0')
        return false;
    // Encoding the account keeps a ':' inside it from shifting the fields that follow.
    HString encodedAccount(account);
    Base64EncodeString(encodedAccount);
    HString record;
    // Any action other than kOpenAuthLogout is written as "login".
    record.Format("%s:%s:%s:%d", encodedAccount.GetText(), domain != nullptr ? domain : "",
                  action == kOpenAuthLogout ? "logout" : "login", expiry);
    // An empty or null secret makes the HMAC fail here, before anything has been sent to the
    // browser.
    HString signature;
    if (!HmacSha256Hex(record, HString(secret != nullptr ? secret : ""), signature))
        return false;
    HString value(record);
    // Encoded only after signing, as the reader checks the signature against the plain record. The
    // ':' added next cannot be confused with Base64 text.
    Base64EncodeString(value);
    value += ":";
    value += signature;
    UrlEncode(value);
    // Signed and expiring on its own; the browser keeps it for the session.
    WriteSetCookie(run.server, GetOpenAuthCookieName(cookieName), value.GetText(), 0,
                            path != nullptr && *path != '\0' ? path : "/", domain, 1);
    return true;
}

namespace {

// The general system of a logged-in user with an account name (in account);
// null when there is none.
HGeneralSystem* LoggedInAccount(const HCommonAuthRun& run, HString& account)
{
    HGeneralSystem* system = &run.system;
    if (!system->IsLoggedIn())
        return nullptr;
    // A signed-in user whose account is empty or not a text counts as having none, since the
    // cookie identifies its user by that name alone.
    account = AccountOf(system->GetCurrentUser());
    return account.IsEmpty() ? nullptr : system;
}

bool WriteForCurrentUser(const HCommonAuthRun& run, int action, const char* secret, const char* domainOption,
                         int32_t lifetime, const char* cookieName)
{
    HString account;
    HGeneralSystem* system = LoggedInAccount(run, account);
    if (system == nullptr)
        return false;
    HString domain;
    HString path;
    ParseOpenAuthDomainPath(domainOption, domain, path);
    // The expiry goes into the signed record, not into the cookie's own expires attribute.
    return WriteOpenAuthCookie(run, action, cookieName, account.GetText(), secret, domain.GetText(), path.GetText(),
                               system->GetRequestTime() + lifetime);
}

}  // namespace

bool SetOpenAuthCookie(const HCommonAuthRun& run, const char* secret, const char* domainOption, int32_t lifetime, const char* cookieName)
{
    return WriteForCurrentUser(run, kOpenAuthLogin, secret, domainOption, lifetime, cookieName);
}

// The account comes from the current user, so this has to run before that user is logged out;
// afterwards it returns false and an earlier login cookie stays in the browser.
bool ClearOpenAuthCookie(const HCommonAuthRun& run, const char* secret, const char* domainOption, int32_t lifetime, const char* cookieName)
{
    return WriteForCurrentUser(run, kOpenAuthLogout, secret, domainOption, lifetime, cookieName);
}

HObject* VerifyOpenAuthValue(const HCommonAuthRun& run, const char* value, const char* secret, const char* domainOption, int32_t lifetime,
                             int* domainMatched, int* userMissing)
{
    HGeneralSystem* system = &run.system;
    OpenAuthRecord record;
    if (CheckOpenAuthValue(value, secret, domainOption, record) != RecordCheck::kAccepted)
        return nullptr;
    if (record.account.IsEmpty() || !record.complete)
        return nullptr;
    // Set before the expiry, action and user checks, so a failure after this point still tells
    // LoginFromOpenAuth that the cookie was meant for this domain. Neither output is ever reset
    // here; the caller must clear them first.
    if (domainMatched != nullptr)
        *domainMatched = 1;
    const int32_t expiry = ParseSeconds(record.expiry);
    // An expiry equal to the request time is still accepted.
    if (record.action.Compare("login") != 0 || expiry < system->GetRequestTime())
        return nullptr;
    HObject* user = FindUserByAccount(*system, record.account.GetText());
    if (user == nullptr) {
        if (userMissing != nullptr)
            *userMissing = 1;
        return nullptr;
    }
    // A user changed after the cookie was issued signs in again.
    if (static_cast<int64_t>(system->GetModifiedTime(user)) >= static_cast<int64_t>(expiry) - lifetime)
        return nullptr;
    return user;
}

bool LoginFromOpenAuth(const HCommonAuthRun& run, const char* secret, const char* domainOption, int32_t lifetime, const char* cookieName,
                       int* userMissing)
{
    HGeneralSystem* system = &run.system;
    if (system->IsLoggedIn())
        return false;
    // A browser can send several cookies of one name, set for different domains or paths, so each
    // value is tried in header order.
    StringList values;
    GetCookieValues(GetOpenAuthCookieName(cookieName), values);
    for (HPosition pos = values.GetHeadPosition(); pos != nullptr;) {
        const HString& value = *values.GetNext(pos);
        int domainMatched = 0;
        HObject* user = VerifyOpenAuthValue(run, value.GetText(), secret, domainOption, lifetime, &domainMatched,
                                            userMissing);
        if (user != nullptr) {
            HString digest;
            // No password was typed in, so the user's own stored digest is handed to the log-in.
            // Whether it succeeded is read from IsLoggedIn, and a refused user moves the loop on
            // to the next value.
            system->GetStoredPasswordDigest(user, digest);
            system->LoginByUID(user->GetOID(), &digest);
            if (system->IsLoggedIn())
                return true;
            continue;
        }
        // A complete record for this domain that failed later ends the search; values with a wrong
        // signature or another domain are passed over.
        if (domainMatched != 0)
            break;
    }
    return false;
}

bool SyncOpenAuth(const HCommonAuthRun& run, const char* secret, const char* domainOption, int32_t lifetime, const char* cookieName)
{
    HString account;
    HGeneralSystem* system = LoggedInAccount(run, account);
    if (system == nullptr)
        return false;
    StringList values;
    // With no cookie at all there is nothing to follow, so the signed-in user gets a fresh one.
    if (GetCookieValues(GetOpenAuthCookieName(cookieName), values) == 0)
        return SetOpenAuthCookie(run, secret, domainOption, lifetime, cookieName);

    for (HPosition pos = values.GetHeadPosition(); pos != nullptr;) {
        const HString& value = *values.GetNext(pos);
        OpenAuthRecord record;
        // Values signed with another secret or written for another domain say nothing about this
        // session and are skipped.
        if (CheckOpenAuthValue(value.GetText(), secret, domainOption, record) != RecordCheck::kAccepted)
            continue;
        // Returns without writing a cookie, so the signed log-out remains in place for the other
        // applications to see.
        if (record.complete && record.action.Compare("logout") == 0) {
            system->Logout();
            return true;
        }
        // An unusable record ends the loop and is replaced by a new login cookie below.
        if (!record.complete || record.account.IsEmpty() || record.action.Compare("login") != 0)
            break;
        // Same user: no switch is needed, only a new expiry. This comes before the expiry test, so
        // an expired cookie of the current user is renewed and does not end the session.
        if (record.account.Compare(account.GetText()) == 0)
            break;
        const int32_t expiry = ParseSeconds(record.expiry);
        // The cookie names a different user and has run out: the current user is dropped, and
        // nobody takes their place.
        if (expiry < system->GetRequestTime()) {
            system->SetCurrentUser(nullptr);
            return true;
        }
        HObject* other = FindUserByAccount(*system, record.account.GetText());
        // The other user was changed after the cookie was issued, so the switch is not made and
        // the current user's own cookie replaces it.
        if (other != nullptr &&
            static_cast<int64_t>(system->GetModifiedTime(other)) >= static_cast<int64_t>(expiry) - lifetime)
            break;
        // An unknown account leaves other null. The IsLoggedIn test then decides between writing a
        // cookie for the new user and returning with nobody signed in.
        system->SetCurrentUser(other);
        if (system->IsLoggedIn())
            break;
        return true;
    }
    // The account is read again from the current user, so after a switch the cookie names the new
    // user and not the one held in account.
    return SetOpenAuthCookie(run, secret, domainOption, lifetime, cookieName);
}

bool LoginFromCommonCookie(const HCommonAuthRun& run, const char* shared)
{
    HGeneralSystem* system = &run.system;
    if (shared == nullptr || *shared == '\0')
        return false;
    HString cookie;
    if (GetCookieValue(kCommonLoginCookie, cookie) == 0 || cookie.IsEmpty())
        return false;
    HString plain;
    if (!UnscrambleText(plain, cookie.GetText(), nullptr))
        return false;
    // Each search starts behind the previous hit and a miss carries -1 onwards, so testing third
    // alone proves that all three exist. In "bob:pw:5000:abcd" they are at 3, 6 and 11, which
    // gives "bob", "pw", "5000" and "abcd".
    const int first = plain.Find(':');
    const int second = first >= 0 ? plain.Find(':', first + 1) : -1;
    const int third = second >= 0 ? plain.Find(':', second + 1) : -1;
    if (third < 0)
        return false;
    const HString account(plain.Left(first));
    const HString sharedText(plain.Mid(first + 1, second - first - 1));
    const HString expiryText(plain.Mid(second + 1, third - second - 1));
    const HString digest(plain.MidFrom(third + 1));

    // Rebuilt from the expiry's original text and not from its parsed number, because "05000" and
    // "5000" have different digests.
    HString signed_;
    signed_.Format("%s:%s:%s:%s", account.GetText(), sharedText.GetText(), expiryText.GetText(),
                   CommonLoginKey().GetText());
    HString expected;
    GetMD5Hex(expected, signed_.GetText(), signed_.GetLength());
    if (!SecureTextEquals(expected, digest))
        return false;
    if (ParseSeconds(expiryText) < system->GetRequestTime())
        return false;
    // The digest shows only that the writer knew the key; this comparison ties the cookie to the
    // password configured for this installation.
    if (!SecureTextEquals(sharedText, HString(shared)))
        return false;
    HObject* user = FindUserByAccount(*system, account.GetText());
    if (user == nullptr)
        return false;
    HString stored;
    system->GetStoredPasswordDigest(user, stored);
    system->LoginByUID(user->GetOID(), &stored);
    return system->IsLoggedIn();
}

void SetCommonLoginKey(const char* key)
{
    CommonLoginKey() = key != nullptr && *key != '\0' ? key : kDefaultCommonLoginKey;
}

// Refers to the live string, so a later SetCommonLoginKey changes what the caller sees through it.
const HString& GetCommonLoginKey() { return CommonLoginKey(); }

// ---- common-authentication settings -------------------------------------------

namespace {

bool IsCloudSettings(const HCommonAuthRun& run) { return run.server != nullptr && run.server->IsCloud(); }

// Null doubles as the answer "not the cloud service", which lets callers choose the source of a
// setting with one test. The configuration still belongs to the server.
const HServerConfig* CloudConfig(const HCommonAuthRun& run)
{
    return IsCloudSettings(run) ? &run.server->GetConfig() : nullptr;
}

// The stored settings: the system object's child "CommonAuth" (null when
// there is none or it cannot be reached).
HObject* StoredSettings(const HCommonAuthRun& run)
{
    // An exception is treated like a missing object, so StoredText then yields "" and StoredInt
    // yields 0, which reads as mode 0, no lifetime and not enabled.
    try {
        return run.system.GetObject("CommonAuth");
    } catch (const HException&) {
        return nullptr;
    }
}

HString StoredText(const HCommonAuthRun& run, const char* name)
{
    HObject* settings = StoredSettings(run);
    return settings != nullptr ? HString(settings->GetProperty(name).GetText()) : HString();
}

int32_t StoredInt(const HCommonAuthRun& run, const char* name)
{
    HObject* settings = StoredSettings(run);
    return settings != nullptr ? settings->GetProperty(name).GetInt() : 0;
}

HString Trimmed(const HString& text)
{
    HString out(text);
    out.TrimLeft();
    out.TrimRight();
    return out;
}

// Cookie attributes "name=value; name=value" (';' inside double quotes does
// not separate), in their order.
std::vector<std::pair<HString, HString>> ParseAttributes(const HString& text)
{
    // A list and not a map, because MakeCommonAuthCookieAttributes needs the original order and
    // repeated names.
    std::vector<std::pair<HString, HString>> out;
    std::string part;
    bool quoted = false;
    auto flush = [&]() {
        // Only the first '=' separates, so "a=b=c" gives the name "a" and the value "b=c".
        const size_t equal = part.find('=');
        if (equal != std::string::npos) {
            HString name = Trimmed(HString(part.substr(0, equal).c_str()));
            HString value = Trimmed(HString(part.substr(equal + 1).c_str()));
            if (!name.IsEmpty())
                out.emplace_back(name, value);
        }
        part.clear();
    };
    for (const char* c = text.GetText(); *c != '\0'; ++c) {
        // The quote only toggles the state and is then appended like any other character, so
        // quoted values keep their quotes.
        if (*c == '"')
            quoted = !quoted;
        if (*c == ';' && !quoted)
            flush();
        else
            part += *c;
    }
    // The last attribute has no ';' behind it; without this call it would be lost. It is taken
    // even when a quote is still open.
    flush();
    return out;
}

}  // namespace

void GetCommonAuthCookieName(const HCommonAuthRun& run, HString& out, int clear)
{
    // With clear set, an empty result tells the caller that no name is configured; otherwise the
    // default for the mode fills in.
    if (clear != 0)
        out.Release();
    else
        out = GetCommonAuthMode(run) == 1 ? kDefaultOpenAuthCookie : kCommonLoginCookie;
    const HServerConfig* cloud = CloudConfig(run);
    const HString configured = cloud != nullptr ? cloud->openAuthCookieName : StoredText(run, "CookieName");
    if (!configured.IsEmpty())
        out = configured;
}

int GetCommonAuthExpireSeconds(const HCommonAuthRun& run)
{
    if (const HServerConfig* cloud = CloudConfig(run))
        return cloud->openAuthExpireMinutes * 60;
    return StoredInt(run, "Expire") * 60;
}

int GetCommonAuthMode(const HCommonAuthRun& run)
{
    if (IsCloudSettings(run))
        return 1;
    // Any non-zero stored value is reduced to 1, so callers can compare with 1.
    return StoredInt(run, "Mode") != 0 ? 1 : 0;
}

HString GetCommonAuthPassword(const HCommonAuthRun& run, int openAuth)
{
    // The cloud service has no common password, and the empty text returned for it makes
    // LoginFromCommonCookie sign nobody in.
    if (const HServerConfig* cloud = CloudConfig(run))
        return openAuth != 0 ? cloud->openAuthPassword : HString();
    if (openAuth == 0)
        return StoredText(run, "Password");
    // A value stored before secrets were kept protected is read as it is; one
    // that cannot be turned back (key lost or changed) is no password at all.
    HString plain;
    RevealStoredSecret(StoredText(run, "_OpenAuthPassword").GetText(), plain);
    return plain;
}

bool IsCommonAuthEnabled(const HCommonAuthRun& run)
{
    if (const HServerConfig* cloud = CloudConfig(run))
        return !cloud->openAuthCookieName.IsEmpty() && !cloud->openAuthPassword.IsEmpty() &&
               cloud->openAuthExpireMinutes > 0;
    return StoredSettings(run) != nullptr && StoredInt(run, "Enable") != 0;
}

bool LoadCookieFields(const HString& text, std::vector<std::pair<HString, HString>>& fields)
{
    fields = ParseAttributes(text);
    return !fields.empty();
}

void MakeCommonAuthCookieAttributes(const HCommonAuthRun& run, HString& out, int withOthers)
{
    if (const HServerConfig* cloud = CloudConfig(run)) {
        HString domain;
        if (!cloud->openAuthDomain.IsEmpty())
            domain.Format("domain=%s;", cloud->openAuthDomain.GetText());
        out.Format("%s path=%s", domain.GetText(), cloud->openAuthPath.IsEmpty() ? "/" : cloud->openAuthPath.GetText());
    } else {
        out = StoredText(run, "Domain");
    }
    // Also removes the blank that the format above leaves in front of "path=" when no domain is
    // configured.
    out = Trimmed(out);
    if (withOthers == 0)
        return;
    // With the domain in front, dropping these 7 characters is enough: "domain=.site; path=/app"
    // becomes ".site; path=/app", with the rest kept exactly as written.
    if (out.GetLength() >= 7 && StrCompareNoCase(out.GetText(), "domain=", 7) == 0) {
        out = HString(out.GetText() + 7);
        return;
    }
    // The domain stands further back or is spelled with blanks, so the text is rebuilt:
    // "path=/app; domain=.site" becomes ".site; path=/app". If several domains are given, the last
    // one is moved to the front.
    const auto attributes = ParseAttributes(out);
    const std::pair<HString, HString>* domain = nullptr;
    for (const auto& attribute : attributes)
        if (attribute.first.CompareNoCase("domain") == 0)
            domain = &attribute;
    // Without a domain the trimmed text is returned unchanged.
    if (domain == nullptr)
        return;
    HString result(domain->second);
    for (const auto& attribute : attributes) {
        // Compares addresses, not names, so only the chosen entry is left out and an earlier
        // "domain" attribute stays among the others.
        if (&attribute == domain)
            continue;
        result += "; ";
        result += attribute.first;
        result += "=";
        result += attribute.second;
    }
    out = result;
}
