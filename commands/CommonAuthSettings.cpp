/*
 * Takes the common-authentication form of a request and writes it into the settings object it is
 * given. StoreCommonAuthSettings settles the password first, then the mode with its cookie name
 * and expiry, then the enable flag and the domain, writing each value as soon as its own checks
 * pass. The cookie name is screened by IsReservedCommonAuthCookie and the domain rewritten by
 * NormalizeCommonAuthDomain, neither of which touches the settings.
 */
#include "commands/CommonAuthSettings.h"

#include <cstring>
#include <utility>
#include <vector>

#include "commands/PropertyNames.h"
#include "core/HException.h"
#include "core/HString.h"
#include "core/HValue.h"
#include "core/TextUtils.h"
#include "objdb/HObject.h"
#include "server/HAdminAccount.h"
#include "server/HCGIArgs.h"
#include "server/HCommonAuth.h"
#include "system/StoredSecrets.h"

namespace {

HString Trimmed(const char* text)
{
    HString out(text != nullptr ? text : "");
    out.TrimLeft();
    out.TrimRight();
    return out;
}

// The text of a request argument that must be there; 10201 otherwise.
const char* RequiredText(const char* name)
{
    const HValue& value = GetCGIArgs().GetValue(name);
    // Compares addresses, not contents: only an absent argument is refused here, while one that is
    // present but blank goes on to the password check.
    if (&value == &HValue::GetEmptyValue())
        throw HServerException(RequestError::BadPassword, __FILE__, __LINE__);
    return value.GetText().GetText();
}

}  // namespace

bool IsReservedCommonAuthCookie(const char* name)
{
    // These four match in exact case only, so "kr_clogin" is not reserved; the names in the second
    // list match in any case, so "admin" is.
    static const char* const kExact[] = {"KR_CLOGIN", "KR_PLOGIN", "LRSESSID", "LRLOGINID"};
    static const char* const kAnyCase[] = {"Next", "Admin", "Login", "User", "DBFolder", "KRAccount", "KR_API"};
    for (const char* reserved : kExact)
        if (std::strcmp(name, reserved) == 0)
            return true;
    for (const char* reserved : kAnyCase)
        if (StrCompareNoCase(name, reserved) == 0)
            return true;
    return false;
}

void NormalizeCommonAuthDomain(const char* text, HString& out)
{
    out = Trimmed(text);
    if (out.GetLength() >= 7 && StrCompareNoCase(out.GetText(), "domain=", 7) == 0)
        return;
    std::vector<std::pair<HString, HString>> fields;
    LoadCookieFields(out, fields);
    for (const auto& field : fields)
        if (field.first.CompareNoCase("domain") == 0)
            return;
    // No domain attribute: the first attribute decides whether the text is
    // attributes (kept) or a bare domain name.
    const char* rest = out.GetText();
    // The codes 9 to 13 are tab, line feed, vertical tab, form feed and carriage return.
    while (*rest == ';' || *rest == ' ' || (*rest >= 9 && *rest <= 13))
        ++rest;
    // An empty text, or one of separators alone, is kept without the prefix, so that no domain
    // does not turn into "domain=".
    if (*rest == '\0')
        return;
    const char* semicolon = std::strchr(rest, ';');
    const HString first = semicolon != nullptr ? HString(rest, static_cast<int>(semicolon - rest)) : HString(rest);
    if (LoadCookieFields(first, fields))
        return;
    // The prefix goes before the whole text, so attributes after a bare name survive: "abc;
    // path=/" is stored as "domain=abc; path=/".
    HString prefixed("domain=");
    prefixed += out;
    out = prefixed;
}

void StoreCommonAuthSettings(HObject* settings)
{
    HCGIArgs& request = GetCGIArgs();
    // Any non-zero number counts as on and is stored as 1.
    const int enable = request.GetValue("Enable").GetInt() != 0 ? 1 : 0;
    const int mode = request.GetValue("Mode").GetInt() != 0 ? 1 : 0;

    // The page shows the masks for a password it keeps; anything else is a
    // new password.
    const HString password(RequiredText("Password"));
    const HString retype(RequiredText("Retype"));
    HString digest;
    if (CheckNewPassword(digest, password.GetText(), retype.GetText())) {
        if (digest.IsEmpty())
            throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
        // The partner application needs the password itself: kept only in
        // the protected form.
        HString stored;
        // Protecting comes before the first property is written, so a failure here leaves the old
        // password and digest both in place.
        if (!ProtectStoredSecret(password.GetText(), stored))
            throw HServerException(ServerError::FileWriteFailed, __FILE__, __LINE__);
        settings->SetPropertyString(CommandProp::Name_OpenAuthPassword, stored);
        if (digest.Compare(settings->GetProperty(CommandProp::Password).GetText().GetText()) != 0)
            settings->SetPropertyString(CommandProp::Password, digest);
    } else if (enable == 1 && mode == 1 && settings->GetProperty(CommandProp::Name_OpenAuthPassword).GetText().IsEmpty()) {
        // The masks came back but no password is stored behind them; this is refused only when
        // mode 1 is being enabled, so a disabled or mode 0 setup can be saved without one.
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    }

    settings->SetPropertyInt(CommandProp::Mode, mode);
    if (mode == 1) {
        HString cookie = Trimmed(request.GetValue("CookieName").GetText().GetText());
        // A blank name falls back to a default that is in neither reserved list, so it passes the
        // check below.
        if (cookie.IsEmpty())
            cookie = "KR_OPENAUTH";
        if (IsReservedCommonAuthCookie(cookie.GetText()))
            throw HServerException(RequestError::BadPassword, __FILE__, __LINE__);
        settings->SetPropertyString(CommandProp::CookieName, cookie);
        // Only mode 1 insists on an expiry; mode 0 skips this block and leaves the stored cookie
        // name as it was.
        if (request.GetValue("Expire").IsEmpty())
            throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    }
    settings->SetPropertyInt(CommandProp::Expire, request.GetValue("Expire").GetInt());
    // Written after the last throw of this function, so a request refused for its cookie name or
    // expiry leaves the enable flag unchanged.
    settings->SetPropertyInt(CommandProp::Enable, enable);
    HString domain;
    NormalizeCommonAuthDomain(request.GetValue("Domain").GetText().GetText(), domain);
    settings->SetPropertyString(CommandProp::Domain, domain);
}
