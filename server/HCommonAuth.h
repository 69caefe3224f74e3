#pragma once
// Single sign-on between the web applications of one installation, through
// cookies the applications share. Two formats are understood:
//
// Single sign-on cookie (default name "KR_OPENAUTH"), written, read and
// refreshed here. Its value, form-URL-encoded as a whole:
//
// | part      | content                                                   |
// |-----------|-----------------------------------------------------------|
// | record    | Base64 of R                                               |
// | ":"       | separator                                                 |
// | signature | HMAC-SHA-256 of R under the shared secret, 64 lower-case  |
// |           | hex digits                                                |
//
// R = account ":" domain ":" action ":" expiry, where account is the Base64
// of the user's "Account", domain the cookie domain it was written for
// (possibly empty), action "login" or "logout", and expiry the decimal
// seconds since 1970 (request time plus the lifetime).
//
// Common log-in cookie ("KR_CLOGIN"), written by another application and
// only read here: the program's text scrambler over
//
// | field  | content                                                     |
// |--------|-------------------------------------------------------------|
// | account| text up to the first ':'                                    |
// | shared | up to the second ':': the shared password of the settings   |
// | expiry | up to the third ':': decimal seconds since 1970             |
// | digest | the rest: MD5 hex of account:shared:expiry:K                |
//
// K is a 16-character key shared with the writing applications (a setting,
// SetCommonLoginKey). Nothing here trusts a cookie before its signature or
// digest has been checked (in constant time), its expiry has been enforced
// and its user found; a bad cookie is never an error, it is just ignored.

#include <cstdint>
#include <utility>
#include <vector>

#include "core/HString.h"

class HGeneralServer;
class HGeneralSystem;
class HObject;

// Whom the common authentication works for: the request's general system
// object (its users, its log-in, the request time, its stored "CommonAuth"
// settings) and the server that runs the request (its cookies and, on the
// cloud service, the settings of "lr.ini"; null for a run without a web
// server, which is never the cloud service).
struct HCommonAuthRun {
    HGeneralSystem& system;
    HGeneralServer* server;
};

// HMAC-SHA-256 of message under key as 64 lower-case hex digits; false (out
// empty) when message or key is empty.
bool HmacSha256Hex(const HString& message, const HString& key, HString& out);

// The name, or "KR_OPENAUTH" when it is null or empty.
const char* GetOpenAuthCookieName(const char* name);

// The Domain option: either a bare domain or "domain=...; path=...". The
// domain is "domain"'s value, else the option trimmed, cut before its first
// ';' and trimmed again (empty when that still holds '='); a non-empty
// domain gets a leading '.'. The path is "path"'s value, else "/".
void ParseOpenAuthDomain(const char* option, HString& domain);
void ParseOpenAuthDomainPath(const char* option, HString& domain, HString& path);

enum HOpenAuthAction : int { kOpenAuthLogin = 1, kOpenAuthLogout = 2 };

// Builds, signs and writes the cookie (browser-session, HttpOnly). False
// when the account or the secret is empty.
bool WriteOpenAuthCookie(const HCommonAuthRun& run, int action, const char* cookieName, const char* account, const char* secret,
                         const char* domain, const char* path, int32_t expiry);
// A "login" cookie for the signed-in user (with a non-empty "Account"),
// expiring lifetime seconds after the request time; else false.
bool SetOpenAuthCookie(const HCommonAuthRun& run, const char* secret, const char* domainOption, int32_t lifetime, const char* cookieName);
// The same with the action "logout": the cookie becomes a signed log-out.
bool ClearOpenAuthCookie(const HCommonAuthRun& run, const char* secret, const char* domainOption, int32_t lifetime, const char* cookieName);

// The user a cookie value signs in, or null. *domainMatched = 1 once the
// signature and domain passed; *userMissing = 1 when the account has no user.
HObject* VerifyOpenAuthValue(const HCommonAuthRun& run, const char* value, const char* secret, const char* domainOption, int32_t lifetime,
                             int* domainMatched, int* userMissing);
// Signs in from the first valid cookie of the name when nobody is signed in.
bool LoginFromOpenAuth(const HCommonAuthRun& run, const char* secret, const char* domainOption, int32_t lifetime, const char* cookieName,
                       int* userMissing);
// For a signed-in user: follows a log-out or a sign-in as another user made
// in another application, else refreshes the cookie.
bool SyncOpenAuth(const HCommonAuthRun& run, const char* secret, const char* domainOption, int32_t lifetime, const char* cookieName);
// Signs in from the common log-in cookie "KR_CLOGIN". An empty shared
// password signs nobody in (the key K alone is no secret).
bool LoginFromCommonCookie(const HCommonAuthRun& run, const char* shared);

// The key K of the common log-in digest; the installation's setting replaces
// the built-in default. Null or empty restores the default.
void SetCommonLoginKey(const char* key);
const HString& GetCommonLoginKey();

// ---- common-authentication settings ------------------------------------------
// In the cloud service the section "OpenAuthV2" of "lr.ini" holds them;
// otherwise the system object's child "CommonAuth" (an installation
// without it has no common authentication).

// Starts empty (clear) or from "KR_OPENAUTH" in mode 1 and "KR_CLOGIN"
// otherwise; a configured or stored "CookieName" replaces it.
void GetCommonAuthCookieName(const HCommonAuthRun& run, HString& out, int clear);
// Lifetime in seconds ("ExpireMinutes" or "Expire" times 60).
int GetCommonAuthExpireSeconds(const HCommonAuthRun& run);
// 1 single sign-on (always in the cloud), 0 common log-in cookie.
int GetCommonAuthMode(const HCommonAuthRun& run);
// The single sign-on secret (openAuth 1) or the common password (0); empty
// when there is none, which keeps every cookie from verifying.
HString GetCommonAuthPassword(const HCommonAuthRun& run, int openAuth);
// Cloud: cookie name and password set and a lifetime above 0; otherwise
// "CommonAuth" exists with "Enable" non-zero.
bool IsCommonAuthEnabled(const HCommonAuthRun& run);
// The cookie attribute text ("domain=...; path=..." in the cloud, the
// stored "Domain" otherwise), trimmed; withOthers: the domain's value alone,
// followed by "; name=value" for every other attribute.
void MakeCommonAuthCookieAttributes(const HCommonAuthRun& run, HString& out, int withOthers);

// Cookie attributes "name=value; name=value" (";" inside double quotes does
// not separate) in their order, names and values trimmed; pairs without "="
// or with an empty name are skipped. False when none was found.
bool LoadCookieFields(const HString& text, std::vector<std::pair<HString, HString>>& fields);
