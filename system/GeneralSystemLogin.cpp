// The log-in machinery of the general system object: the log-in form,
// password digests, the session's log-in token, password changes, pages
// that demand a log-in, and the per-session form key.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/FileSystem.h"
#include "core/HDigest.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "core/TextEncoders.h"
#include "core/TextUtils.h"
#include "objdb/HCollection.h"
#include "objdb/HDatabase.h"
#include "objdb/HSQLiteDatabase.h"
#include "platform/PlatformClock.h"
#include "platform/PlatformFile.h"
#include "platform/PlatformRandom.h"
#include "system/HGeneralSystem.h"
#include "system/HLoginThrottle.h"
#include "system/LoginKey.h"
#include "system/PropertyNames.h"
#include "system/SystemAccess.h"

namespace {

// Constant texts mixed into the form keys. The keys' secrecy comes from the
// kernel's random bytes; these only keep the form key and the redirect key
// apart.
constexpr const char kFormKeyText[] = "q7#Lw2!vZ9@pN4$rT6%bY1^hK8&dX3*";
constexpr const char kRedirectKeyText[] = "M5)sC0(gF2+jQ7=uE9~aV4|oR6}wI1{";
static_assert(sizeof(kFormKeyText) == 32 && sizeof(kRedirectKeyText) == 32, "31-character texts");

constexpr int kMaxPasswordLength = 64;
// What the session's keyed digests are made for (the administrator's use
// another purpose).
constexpr const char kSessionKeyPurpose[] = "user-session";
constexpr int32_t kAccountCookieLifetime = 432000;  // five days

// The user property that holds a password record.
constexpr const char kPasswordRecordProperty[] = "_pbkdf2";

// The log-in's new digest in the request's own copy of a user whose
// database this request reads only: the copy follows it for the rest of the
// request, while WritePendingPasswordRecord stores it through an open of its
// own. It is no change the request's commit would have to store.
void KeepInRequestCopy(HObject* user)
{
    HPersist* stored = ToPersist(user);
    HDatabase* db = stored != nullptr ? stored->GetDatabase() : nullptr;
    if (db != nullptr && db->IsOpen() && !db->IsWritable())
        db->GetModifiedObjects().Remove(stored);
}

// As long as checking a password against a stored record takes, so that a
// name that finds nobody answers no sooner than a wrong password does.
void WasteRecordTime(const HString& text)
{
    static const HString kNobody(
        "pbkdf2-sha256$100000$00000000000000000000000000000000$"
        "0000000000000000000000000000000000000000000000000000000000000000");
    HString ignored;
    RemakePasswordRecord(ignored, text.GetText(), text.GetLength(), kNobody);
}

const char* TextOf(const HValue* value) { return value != nullptr ? value->GetText().GetText() : ""; }

}  // namespace

// ---- digests -------------------------------------------------------------------------

bool HGeneralSystem::MakePasswordDigest(const HString& text, HString& out)
{
    if (text.IsEmpty())
        return false;
    if (m_useSHA256 != 0)
        GetSHA256Hex(out, text.GetText(), text.GetLength(), true);
    else
        GetMD5Hex(out, text.GetText(), text.GetLength());
    return true;
}

bool HGeneralSystem::MakeUserPasswordDigest(HObject* user, const HString& text, HString& out)
{
    if (text.IsEmpty())
        return false;
    if (m_useSHA256 == 0)
        return MakePasswordRecord(out, text.GetText(), text.GetLength());
    // SHA-256 digests are salted per user, the way the cloud service that
    // owns them makes them.
    HString salted(text);
    AppendPasswordSalt(user, salted);
    return MakePasswordDigest(salted, out);
}

void HGeneralSystem::MakeLoginDigestFor(HObject* user, const HString& text, HString& out)
{
    out.Release();
    if (m_useSHA256 != 0) {
        // Salted even when empty: an empty stored digest matches nothing.
        HString salted(text);
        AppendPasswordSalt(user, salted);
        MakePasswordDigest(salted, out);
        return;
    }
    if (text.IsEmpty())
        return;
    HString stored;
    GetStoredPasswordDigest(user, stored);
    if (IsPasswordRecord(stored))
        RemakePasswordRecord(out, text.GetText(), text.GetLength(), stored);
    else
        MakePasswordDigest(text, out);
}

bool HGeneralSystem::MatchesPassword(HObject* user, const HString& text)
{
    if (user == nullptr)
        return false;
    HString digest;
    if (m_useSHA256 != 0)
        MakeUserPasswordDigest(user, text, digest);
    else
        MakeLoginDigestFor(user, text, digest);
    return VerifyPasswordDigest(user, digest);
}

bool HGeneralSystem::GetStoredPasswordDigest(HObject* user, HString& out)
{
    out.Release();
    if (user == nullptr)
        return true;
    if (m_useSHA256 != 0) {
        out = PropertyString(user, SystemProp::Name_sha256);
        return true;
    }
    out = PropertyString(user, SystemProp::Name_md5);
    const HString record = PropertyString(user, kPasswordRecordProperty);
    if (!record.IsEmpty() && record.Compare(out.GetText()) == 0)
        out = record;
    return true;
}

bool HGeneralSystem::VerifyPasswordDigest(HObject* user, const HString& digest)
{
    if (user == nullptr)
        return false;
    HString stored;
    GetStoredPasswordDigest(user, stored);
    return SecureTextEquals(stored, digest);
}

void HGeneralSystem::AppendPasswordSalt(HObject* user, HString& text)
{
    text += ":";
    if (user != nullptr)
        text += PropertyString(user, SystemProp::Name_Salt);
}

void HGeneralSystem::SetPasswordProperties(HObject* user, const HString& digest)
{
    if (user == nullptr)
        return;
    if (m_useSHA256 != 0) {
        user->SetPropertyString(SystemProp::Name_sha256, digest);
        return;
    }
    if (IsPasswordRecord(digest))
        user->SetPropertyString(kPasswordRecordProperty, digest);
    else
        user->RemoveProperty(kPasswordRecordProperty);
    user->SetPropertyString(SystemProp::Name_md5, digest);
}

void HGeneralSystem::ReplaceOldPasswordDigest(HObject* user, HString& digest)
{
    if (user == nullptr || m_useSHA256 != 0)
        return;
    const HString text(TextOf(FindArgument("Password")));
    HString stored;
    GetStoredPasswordDigest(user, stored);
    HString record;
    if (text.IsEmpty() || IsPasswordRecord(stored) || !MakePasswordRecord(record, text.GetText(), text.GetLength()))
        return;
    // The record is written when the request closes the user database,
    // through a writable open of its own (WritePendingPasswordRecord): a
    // log-in request holds that database read-only, and a writable one may
    // fail after the log-in and commit nothing, while the session it keeps
    // already follows the new digest. The request's own copy of the user
    // gets it at once, so that the rest of the request sees the new digest;
    // a writable request that commits stores it itself, and the later write
    // then finds nothing left to replace.
    m_pendingRecordUid = user->GetOID();
    m_pendingRecordOld = stored;
    m_pendingRecord = record;
    SetPasswordProperties(user, record);
    KeepInRequestCopy(user);
    // The session's token follows the new digest.
    digest = record;
}

bool HGeneralSystem::CarryOverOldPasswordDigest(uint32_t uid, HString& digest)
{
    if (m_useSHA256 == 0)
        return false;
    HCollection* users = ToCollection(GetObject("Users"));
    HObject* user = users != nullptr ? users->GetObjectByOID(uid) : nullptr;
    const HString text(TextOf(FindArgument("Password")));
    if (user == nullptr || text.IsEmpty() || !PropertyText(user, SystemProp::Name_sha256).IsEmpty())
        return false;
    // The typed password against the digest of the other mode.
    const int32_t mode = m_useSHA256;
    m_useSHA256 = 0;
    HString old;
    HString stored;
    MakeLoginDigestFor(user, text, old);
    GetStoredPasswordDigest(user, stored);
    m_useSHA256 = mode;
    if (stored.IsEmpty() || old.IsEmpty() || !SecureTextEquals(stored, old))
        return false;
    HString salt = PropertyText(user, SystemProp::Name_Salt);
    if (salt.IsEmpty()) {
        unsigned char bytes[16];
        if (!platform::GetRandomBytes(bytes, sizeof bytes))
            return false;
        for (unsigned char b : bytes) {
            HString hex;
            hex.Format("%02x", b);
            salt += hex;
        }
        user->SetPropertyString(SystemProp::Name_Salt, salt);
        m_pendingSalt = salt;
    }
    HString fresh;
    if (!MakeUserPasswordDigest(user, text, fresh))
        return false;
    // Written when the request closes the user database, over an empty
    // digest only, as a replaced record is.
    m_pendingRecordUid = uid;
    m_pendingRecordOld.Release();
    m_pendingRecord = fresh;
    SetPasswordProperties(user, fresh);
    KeepInRequestCopy(user);
    digest = fresh;
    return true;
}

void HGeneralSystem::WritePendingPasswordRecord()
{
    const uint32_t uid = m_pendingRecordUid;
    m_pendingRecordUid = 0;
    const HString salt = m_pendingSalt;
    m_pendingSalt.Release();
    if (uid == 0)
        return;
    try {
        HSQLiteDatabase db;
        if (!OpenDatabaseFile(&db, m_userDatabase.name, HDatabaseEntry::kReadWrite, 0, nullptr, false, 2, true))
            return;
        HCollection* users = ToCollection(db.GetRootObject("Users"));
        HObject* user = users != nullptr ? users->GetObjectByOID(uid) : nullptr;
        // Only over the digest the log-in checked: a password changed in the
        // meantime stays.
        HString stored;
        // A salt made for the digest goes with it, over no other salt.
        const bool saltFree = salt.IsEmpty() || (user != nullptr && PropertyText(user, SystemProp::Name_Salt).IsEmpty());
        if (user != nullptr && saltFree && GetStoredPasswordDigest(user, stored) &&
            SecureTextEquals(stored, m_pendingRecordOld)) {
            if (!salt.IsEmpty())
                user->SetPropertyString(SystemProp::Name_Salt, salt);
            SetPasswordProperties(user, m_pendingRecord);
            db.Commit(1);
        }
        db.Close();
    } catch (const HException&) {
        // The older digest stays; the next log-in tries again.
    }
}

void HGeneralSystem::StorePasswordDigest(HObject* user, const char* digest)
{
    if (user == nullptr)
        return;
    // The digest goes where the log-in compares it.
    SetPasswordProperties(user, HString(digest != nullptr ? digest : ""));
    const int32_t stamp = GetRequestTime();
    user->SetPropertyTimeStamp(SystemProp::Name_PasswordTimeStamp, stamp);
}

// ---- the log-in form ----------------------------------------------------------------

uint32_t HGeneralSystem::FindLoginUser()
{
    if (const HValue* id = FindArgument("_ID"))
        return id->GetDWord();
    const HValue* accountArgument = FindArgument("_Account");
    HString account(TextOf(accountArgument));
    if (account.IsEmpty())
        throw HServerException(RequestError::LoginFailed, __FILE__, __LINE__);

    // The remembered account name goes out before the look-up: an unknown
    // account must get the very answer, cookies included, that a wrong
    // password gets. The log-in page offers the name; it is no secret, and
    // the page's script reads it, so the cookie is not HttpOnly.
    HResponse& response = *GetRequest().response;
    if (FindArgument("SaveAccount") != nullptr) {
        // Percent-encoded: the name is the client's text, and a ';' in it
        // must not add attributes of its own choosing to the cookie.
        HString value(account);
        PercentEncode(value);
        response.WriteCookie("KRAccount", value.GetText(), GetCurrentTimeStamp() + kAccountCookieLifetime, nullptr,
                             nullptr, false);
    }
    else
        response.WriteCookie("KRAccount", "", 0, nullptr, nullptr, false);

    HObject* list = nullptr;
    const HValue* gid = FindArgument("_GID");
    if (gid != nullptr && gid->GetDWord() != 0) {
        HObject* group = GetCollectionItem(GetObject("Groups"), gid->GetDWord(), kInterfaceTarget);
        list = GetRelationObject(group, "Users", 3, "Groups", "Relation");
    }
    if (list == nullptr)
        list = GetObject("Users");
    const HValue* propName = FindArgument("_PropName");
    HString property(propName != nullptr ? TextOf(propName) : "Account");
    // Only a property that names an account may be matched: matching a
    // password digest would log in whoever has a given password.
    if (!IsAccountProperty(property.GetText()))
        return 0;
    HObject* user = FindChildByName(list, account.GetText(), property.GetText(), 0);
    return user != nullptr ? user->GetOID() : 0;
}

bool HGeneralSystem::IsAccountProperty(const char* name)
{
    if (name == nullptr)
        return false;
    for (const char* allowed : {"Account", "CloudUID", "Mail", "EMail"})
        if (CompareNoCase(name, allowed) == 0)
            return true;
    return false;
}

void HGeneralSystem::GetLoginPasswordDigest(uint32_t uid, HString& out)
{
    const HValue* password = FindArgument("Password");
    if (password == nullptr)
        throw HServerException(RequestError::LoginFailed, __FILE__, __LINE__);
    const HString text(password->GetText());
    HCollection* users = ToCollection(GetObject("Users"));
    HObject* user = users != nullptr ? users->GetObjectByOID(uid) : nullptr;
    if (m_useSHA256 != 0 && users == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    if (m_useSHA256 != 0 && user == nullptr)
        throw HServerException(RequestError::LoginFailed, __FILE__, __LINE__);
    if (user != nullptr) {
        MakeLoginDigestFor(user, text, out);
        return;
    }
    // Nobody to compare with: the answer is "wrong password" all the same,
    // after as much work as a stored record costs.
    WasteRecordTime(text);
    MakePasswordDigest(text, out);
}

bool HGeneralSystem::LoginByUID(uint32_t uid, const HString* digest)
{
    m_currentUser = nullptr;
    HCollection* users = ToCollection(GetObject("Users"));
    HObject* user = users != nullptr && uid != 0 ? users->GetObjectByOID(uid) : nullptr;
    if (user == nullptr)
        return false;
    const HString empty;
    const HString& given = digest != nullptr ? *digest : empty;
    // The password first: that an account is suspended is told only to
    // whoever knows its password.
    if (!VerifyPasswordDigest(user, given))
        return false;
    if (user->GetProperty(SystemProp::Suspend).GetInt() != 0)
        throw HServerException(RequestError::UserSuspended, __FILE__, __LINE__);
    m_currentUser = user;
    m_currentUid = user->GetOID();
    m_currentCloudUid = PropertyString(user, SystemProp::CloudUID);
    if (FindArgument("_ReSend") != nullptr)
        SaveLoginToSession(given.GetText(), true, true);
    return true;
}

void HGeneralSystem::UserLogin()
{
    if (FindArgument("_Login") != nullptr) {
        // The password change page posts its own "_Login" form.
        if (FindArgument("Change") != nullptr || FindArgument("_Change") != nullptr)
            return;
        const uint32_t uid = FindLoginUser();
        // Attempts count against the user the request names, however it
        // names them ("_ID", "_Account" under any "_PropName"); a name
        // that finds nobody is counted under its own spelling. The attempt
        // is counted before its password is looked at; a locked address (or
        // this account from it) is refused without the password being
        // checked; an account under attack only waits.
        HLoginAttempt attempt(HLoginThrottle::AccountKey(uid, TextOf(FindArgument("_Account"))).GetText(),
                              HLoginThrottle::ClientAddress(GetRequest()), RequestError::LoginFailed);
        HString digest;
        if (uid != 0)
            GetLoginPasswordDigest(uid, digest);
        else
            WasteRecordTime(HString(TextOf(FindArgument("Password"))));
        BeforeLogin();
        if (uid != 0 && !LoginByUID(uid, &digest) && CarryOverOldPasswordDigest(uid, digest))
            LoginByUID(uid, &digest);
        if (IsLoggedIn()) {
            PrepareUserFiles(GetCurrentUID());
            ReplaceOldPasswordDigest(GetCurrentUser(), digest);
            attempt.Succeeded();
            SaveLoginToSession(digest.GetText(), true, false);
            AfterLogin(true);
        } else {
            AfterLogin(false);
            if (!IsLoggedIn())
                throw HServerException(RequestError::LoginFailed, __FILE__, __LINE__);
        }
    } else if (FindArgument("_Logout") != nullptr) {
        Logout();
    } else if (FindArgument("_Update") != nullptr) {
        BeforeLogin();
        AfterLogin(true);
    }
}

bool HGeneralSystem::DoLoginAction(const char* action)
{
    if (action == nullptr)
        return false;
    if (CompareNoCase(action, "Login") == 0) {
        UserLogin();
        return true;
    }
    if (CompareNoCase(action, "Admin") == 0) {
        AdminLogin();
        return true;
    }
    return false;
}

// ---- the session's log-in token ------------------------------------------------------

bool HGeneralSystem::MakeLoginToken(uint32_t uid, const char* text, bool isDigest, HString& out)
{
    HString digest;
    const HString given(text != nullptr ? text : "");
    if (isDigest) {
        digest = given;
    } else {
        // A password gives the digest the user's record is compared with.
        HCollection* users = ToCollection(GetObject("Users"));
        HObject* user = users != nullptr && uid != 0 ? users->GetObjectByOID(uid) : nullptr;
        HString stored;
        if (user != nullptr)
            GetStoredPasswordDigest(user, stored);
        if (m_useSHA256 == 0 && IsPasswordRecord(stored))
            MakeLoginDigestFor(user, given, digest);
        else
            MakePasswordDigest(given, digest);
    }
    // The session keeps no password digest, only one keyed with the
    // installation's secret: it still changes with the password.
    digest = MakeKeyedLoginDigest(kSessionKeyPurpose, digest.GetText());
    HString plain;
    if (digest.IsEmpty())
        plain.Format("%u:", uid);
    else
        plain.Format("%u:%s:", uid, digest.GetText());
    return ScrambleText(out, plain.GetText(), -1);
}

bool HGeneralSystem::ParseLoginToken(const HString& token, HString& uid, HString& digest)
{
    HString plain;
    if (token.IsEmpty() || !UnscrambleText(plain, token.GetText(), nullptr))
        return false;
    const int colon = plain.Find(':');
    if (colon < 0)
        return false;
    uid = plain.Left(colon);
    HString rest(plain.MidFrom(colon + 1));
    digest.Release();
    if (rest.IsEmpty())
        return true;
    const int second = rest.Find(':');
    if (second < 0)
        return false;
    digest = rest.Left(second);
    return true;
}

void HGeneralSystem::SaveLoginToSession(const char* text, bool isDigest, bool keepSession)
{
    HObject* user = IsLoggedIn() ? GetCurrentUser() : nullptr;
    if (user == nullptr)
        throw HServerException(RequestError::NotLoggedIn, __FILE__, __LINE__);
    const uint32_t uid = user->GetOID();
    HString token;
    if (!MakeLoginToken(uid, text, isDigest, token))
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    WriteLoginToSession(uid, token.GetText(), keepSession);
}

void HGeneralSystem::WriteLoginToSession(uint32_t uid, const char* token, bool keepSession)
{
    if (uid == 0) {
        DestroySession(true);
        return;
    }
    // A log-in gets a fresh session id, so that an id a browser carried in
    // before the log-in (perhaps planted) never becomes a logged-in one.
    if (!keepSession && GetCurrentSession() != nullptr)
        DestroySession(false);
    if (GetOrCreateSession(true) == nullptr)
        throw HServerException(RequestError::LoginFailed, __FILE__, __LINE__);
    HObject* data = GetSessionData();
    if (data == nullptr)
        throw HServerException(RequestError::LoginFailed, __FILE__, __LINE__);
    data->SetPropertyInt(SystemProp::Name_UID, static_cast<int>(uid));
    data->SetPropertyCString(SystemProp::Name_Login, token != nullptr ? token : "");
}

bool HGeneralSystem::GetSessionLoginToken(HString& out)
{
    out.Release();
    if (GetCurrentSession() == nullptr)
        return false;
    HObject* data = GetSessionData();
    if (data == nullptr)
        return false;
    out = PropertyString(data, SystemProp::Name_Login);
    return !out.IsEmpty();
}

bool HGeneralSystem::RestoreLogin()
{
    if (IsLoggedIn())
        return true;
    HString token;
    if (!GetSessionLoginToken(token))
        return RestoreLoginFallback();
    HString uid;
    HString keyed;
    if (!ParseLoginToken(token, uid, keyed))
        return false;
    return LoginBySessionToken(static_cast<uint32_t>(std::strtoul(uid.GetText(), nullptr, 10)), keyed);
}

bool HGeneralSystem::LoginBySessionToken(uint32_t uid, const HString& keyed)
{
    m_currentUser = nullptr;
    HCollection* users = ToCollection(GetObject("Users"));
    HObject* user = users != nullptr && uid != 0 ? users->GetObjectByOID(uid) : nullptr;
    if (user == nullptr)
        return false;
    if (!VerifySessionDigest(user, keyed))
        return false;
    HString stored;
    GetStoredPasswordDigest(user, stored);
    return LoginByUID(uid, &stored);
}

bool HGeneralSystem::VerifySessionDigest(HObject* user, const HString& keyed)
{
    if (user == nullptr)
        return false;
    HString stored;
    GetStoredPasswordDigest(user, stored);
    return SecureTextEquals(MakeKeyedLoginDigest(kSessionKeyPurpose, stored.GetText()), keyed);
}

void HGeneralSystem::SetCurrentUser(HObject* user)
{
    if (IsLoggedIn())
        ClearLogin();
    if (user == nullptr)
        return;
    HString digest;
    GetStoredPasswordDigest(user, digest);
    if (LoginByUID(user->GetOID(), &digest))
        SaveLoginToSession(digest.GetText(), true, false);
}

void HGeneralSystem::ClearLogin()
{
    WriteLoginToSession(0, nullptr, false);
    if (m_currentUser != nullptr)
        OnLoginCleared();
    m_currentUid = 0;
    m_currentUser = nullptr;
    m_currentCloudUid.Release();
}

// ---- pages that need a log-in ------------------------------------------------------

void HGeneralSystem::RequireLogin()
{
    if (IsLoggedIn())
        return;
    SetLoginMode(1);
    throw HPageSwitch("Login");
}

void HGeneralSystem::RequireAdminLogin()
{
    if (IsCloudServer())
        return;
    // State 2 (no administrator password set, and the request from the
    // machine itself) counts as logged in: a fresh installation is set up
    // through the administrator pages.
    if (GetAdminLoginState() != 0)
        return;
    SetLoginMode(1);
    throw HPageSwitch("LoginAdmin");
}

// ---- passwords ----------------------------------------------------------------------

bool HGeneralSystem::ChangePassword()
{
    if (m_userDatabase.mode == HDatabaseEntry::kReadOnly)
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    if (!IsLoggedIn())
        throw HPageSwitch("Login");
    if (FindArgument("Cancel") != nullptr)
        return false;
    HString password(TextOf(FindArgument("Password")));
    // The length counts bytes.
    if (password.GetLength() < GetMinimumPasswordLength())
        throw HLRException(LrError::PasswordTooShort, __FILE__, __LINE__);
    HString retype(TextOf(FindArgument("Retype")));
    HString current(TextOf(FindArgument("Current")));
    return ChangeUserPassword(GetCurrentUser(), password.GetText(), retype.GetText(), current.GetText());
}

namespace {

// The password fields of a settings form sent back as the page filled them.
bool IsUntouchedPasswordForm(const char* newPassword, const char* retype)
{
    return newPassword != nullptr && retype != nullptr && std::strcmp(newPassword, "***************") == 0 &&
           std::strcmp(retype, "---------------") == 0;
}

}  // namespace

bool HGeneralSystem::CheckNewPassword(HObject* user, const char* newPassword, const char* retype, HString& outDigest)
{
    outDigest.Release();
    if (newPassword == nullptr || retype == nullptr)
        throw HServerException(RequestError::BadPassword, __FILE__, __LINE__);
    if (IsUntouchedPasswordForm(newPassword, retype))
        return false;
    if (std::strcmp(newPassword, retype) != 0)
        throw HServerException(RequestError::PasswordRetypeDiffers, __FILE__, __LINE__);
    const HString text(newPassword);
    if (text.GetLength() > kMaxPasswordLength)
        throw HServerException(RequestError::BadPassword, __FILE__, __LINE__);
    if (!text.IsEmpty() && !MakeUserPasswordDigest(user, text, outDigest))
        throw HServerException(RequestError::BadPassword, __FILE__, __LINE__);
    if (user != nullptr && MatchesPassword(user, text)) {
        outDigest.Release();
        return false;
    }
    return true;
}

bool HGeneralSystem::ChangeUserPassword(HObject* user, const char* newPassword, const char* retype,
                                        const char* current)
{
    // The form sent back untouched changes nothing and checks nothing.
    if (IsUntouchedPasswordForm(newPassword, retype))
        return false;
    if (current == nullptr || user == nullptr)
        throw HServerException(RequestError::BadPassword, __FILE__, __LINE__);
    // The present password first, braked and counted as a log-in is: what
    // the new one is must tell nothing about it.
    HLoginAttempt attempt(HLoginThrottle::AccountKey(user->GetOID(), nullptr).GetText(),
                          HLoginThrottle::ClientAddress(GetRequest()), RequestError::WrongPassword);
    if (!MatchesPassword(user, HString(current)))
        throw HServerException(RequestError::WrongPassword, __FILE__, __LINE__);
    attempt.Succeeded();
    HString digest;
    if (!CheckNewPassword(user, newPassword, retype, digest))
        return false;
    StorePasswordDigest(user, digest.GetText());
    HObject* loggedIn = IsLoggedIn() ? GetCurrentUser() : nullptr;
    if (loggedIn != nullptr && user->GetOID() == loggedIn->GetOID())
        SaveLoginToSession(digest.GetText(), true, true);
    return true;
}

// ---- form keys ----------------------------------------------------------------------

bool HGeneralSystem::GetFormKey(HString& out, bool create)
{
    if (GetCurrentSession() == nullptr) {
        if (!create)
            return false;
        if (GetOrCreateSession(true) == nullptr)
            throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    }
    HObject* data = GetSessionData();
    if (data == nullptr)
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    out = PropertyString(data, SystemProp::Name_FormKey);
    if (!out.IsEmpty())
        return true;

    // The seed keeps the process id and the time for uniqueness; its 16
    // bytes from the kernel make the key unpredictable.
    unsigned char random[16];
    if (!platform::GetRandomBytes(random, sizeof random))
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    uint32_t randomWord;
    std::memcpy(&randomWord, random, sizeof randomWord);
    const uint64_t fileTime = platform::GetSystemTimeAsFileTime();
    const uint64_t seconds = fileTime / 10000000ULL;
    const uint32_t microseconds = static_cast<uint32_t>((fileTime / 10ULL) % 1000000ULL);
    HString seed;
    seed.Format("%04X%08X%08X%08X", static_cast<unsigned>(platform::CurrentProcessId()) & 0xFFFFu, randomWord,
                static_cast<uint32_t>(seconds), microseconds);
    for (unsigned char byte : random) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        seed += hex;
    }
    seed += kFormKeyText;
    GetMD5Hex(out, seed.GetText(), seed.GetLength());

    HString redirect(out);
    redirect += kRedirectKeyText;
    HString redirectKey;
    GetMD5Hex(redirectKey, redirect.GetText(), redirect.GetLength());
    data->SetPropertyString(SystemProp::Name_FormKey, out);
    data->SetPropertyString(SystemProp::RedirectKey, redirectKey);
    return true;
}

bool HGeneralSystem::CheckPostTicket()
{
    if (!IsPostRequest())
        return false;
    const HValue* ticket = FindArgument("CSRFTicket");
    if (ticket == nullptr || !CheckFormKey(HString(ticket->GetText()).GetText()))
        throw HServerException(RequestError::FormExpired, __FILE__, __LINE__);
    return true;
}

bool HGeneralSystem::CheckFormKey(const char* text)
{
    if (text == nullptr || *text == '\0')
        return false;
    HString key;
    if (!GetFormKey(key, false))
        return false;
    const HString given(text);
    return SecureTextEquals(key, given);
}
