#include "server/HAdminAccount.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/FileSystem.h"
#include "core/HDigest.h"
#include "core/HException.h"
#include "core/HStdioFile.h"
#include "core/TextEncoders.h"
#include "objdb/HObject.h"
#include "objdb/HTarget.h"
#include "server/HCGIArgs.h"
#include "server/HSession.h"
#include "server/HServerLoginServices.h"
#include "server/PropertyNames.h"
#include "system/HLoginThrottle.h"
#include "system/LoginKey.h"
#include "system/SystemDirectories.h"

namespace {

// The administrator's failures are counted under this account key.
constexpr const char kThrottleKey[] = "\tadministrator";
// What the administrator's keyed session digest is made for.
constexpr const char kSessionKeyPurpose[] = "admin-session";

constexpr int kMaxPasswordLength = 64;
const char kUntouchedPassword[] = "***************";
const char kUntouchedRetype[] = "---------------";

// The password fields of a settings form sent back as the page filled them.
bool IsUntouched(const char* password, const char* retype)
{
    return password != nullptr && retype != nullptr && std::strcmp(password, kUntouchedPassword) == 0 &&
           std::strcmp(retype, kUntouchedRetype) == 0;
}

// Leading decimal digits, saturated to the 32-bit range; none gives 0.
int32_t ParseLeadingNumber(const char* text)
{
    int64_t value = 0;
    for (const char* at = text; *at >= '0' && *at <= '9'; ++at) {
        value = value * 10 + (*at - '0');
        if (value > INT32_MAX)
            return INT32_MAX;
    }
    return static_cast<int32_t>(value);
}

// Digest comparison that does not stop at the first differing byte, so the
// time of a wrong guess says nothing about the stored digest.
bool SameDigest(const HString& a, const HString& b)
{
    if (a.GetLength() != b.GetLength())
        return false;
    const char* x = a.GetText();
    const char* y = b.GetText();
    unsigned char diff = 0;
    for (int i = 0; i < a.GetLength(); ++i)
        diff |= static_cast<unsigned char>(x[i] ^ y[i]);
    return diff == 0;
}

// The digest a new password is stored as: a fresh password record; empty
// for an empty password.
HString DigestOf(const char* text)
{
    HString digest;
    if (text != nullptr && *text != '\0' && !MakePasswordRecord(digest, text, -1))
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    return digest;
}

// Whether password is the one stored: a password record, or an older MD5
// digest. Nothing matches an empty stored digest.
bool MatchesStored(const HString& stored, const char* password)
{
    if (stored.IsEmpty() || password == nullptr)
        return false;
    HString digest;
    if (IsPasswordRecord(stored))
        RemakePasswordRecord(digest, password, -1, stored);
    else
        GetMD5Hex(digest, password, -1);
    return SameDigest(digest, stored);
}

}  // namespace

HAdminAccount::HAdminAccount() : m_path("data/admin") {}

HString HAdminAccount::GetFullPath() const
{
    HString full(GetUserDataDirectory());
    if (!full.IsEmpty() && !IsPathSeparator(full.GetAt(full.GetLength() - 1)))
        full += "/";
    full += m_path;
    return full;
}

void HAdminAccount::Load()
{
    if (m_loaded)
        return;
    m_loaded = true;
    HString path = GetFullPath();
    HStdioFile file;
    if (!file.Open(path.GetText(), kFileRead | kFileBinary | kFileShareDenyWrite)) {
        // Only a file that is not there means "no administrator password";
        // one that is there but cannot be read must neither open the
        // administration nor be written over without its password.
        std::error_code error;
        m_unreadable = std::filesystem::symlink_status(path.GetText(), error).type() !=
                       std::filesystem::file_type::not_found;
        return;
    }
    try {
        HString line;
        int32_t number = 0;
        while (file.ReadLine(line, false)) {
            ++number;
            if (line.GetLength() > 0 && line.GetAt(line.GetLength() - 1) == '\r')
                line.Truncate(line.GetLength() - 1);
            if (number == 1 || number == 3)
                continue;
            if (number == 2) {
                int at = line.FindText("_md5=");
                m_digest = at >= 0 ? line.MidFrom(at + 5) : HString();
                continue;
            }
            const char* text = line.GetText();
            if (*text == 'g' || *text == 'G')
                m_groupIds.push_back(ParseLeadingNumber(text + 1));
            else
                m_userIds.push_back(ParseLeadingNumber(text));
        }
    } catch (const HException&) {
        // A file that breaks off while being read keeps what was read.
    }
}

void HAdminAccount::Save()
{
    if (m_unreadable)
        throw HToolsException(ToolsError::BadStoredData, __FILE__, __LINE__);
    HString text("object admin : Admin\n _md5=");
    text += m_digest;
    text += "\nend\n";
    char number[24];
    for (int32_t id : m_groupIds) {
        std::snprintf(number, sizeof number, "g%d\n", id);
        text += number;
    }
    for (int32_t id : m_userIds) {
        std::snprintf(number, sizeof number, "%d\n", id);
        text += number;
    }

    HString path = GetFullPath();
    HString temporary(path);
    temporary += ".tmp";
    HStdioFile file;
    if (!file.Open(temporary.GetText(), kFileWrite | kFileCreate | kFileBinary | kFileShareDenyAll))
        throw HToolsException(ToolsError::BadStoredData, __FILE__, __LINE__);
    try {
        file.WriteText(text.GetText(), text.GetLength());
        file.Flush();
        file.Close();
    } catch (const HException&) {
        file.Close();
        TryRemoveFile(temporary.GetText());
        throw HToolsException(ToolsError::BadStoredData, __FILE__, __LINE__);
    }
    if (!MoveFileTo(temporary.GetText(), path.GetText(), false)) {
        TryRemoveFile(temporary.GetText());
        throw HToolsException(ToolsError::BadStoredData, __FILE__, __LINE__);
    }
}

HSession* HAdminAccount::GetSession(bool create)
{
    return m_sessionAccess ? m_sessionAccess(create) : nullptr;
}

HString HAdminAccount::ClientAddress() const
{
    const HRequest* request = m_requestAccess ? m_requestAccess() : nullptr;
    return request != nullptr ? HLoginThrottle::ClientAddress(*request) : HString();
}

void HAdminAccount::CheckPassword()
{
    HProperty* item = GetCGIArgs().Find("Password", nullptr);
    if (item == nullptr)
        throw HServerException(RequestError::WrongPassword, __FILE__, __LINE__);
    HString password = item->value.GetText();
    Load();
    // Guessing is slowed as for the users' log-in, under a key no account
    // name can take.
    // Failures from anywhere only slow the administrator's log-in down; a
    // locked address is refused without the password being looked at.
    HLoginAttempt attempt(kThrottleKey, ClientAddress(), RequestError::WrongPassword);
    // With no administrator password stored, no password matches.
    if (!MatchesStored(m_digest, password.GetText()))
        throw HServerException(RequestError::WrongPassword, __FILE__, __LINE__);
    attempt.Succeeded();
    // An older MD5 digest is replaced by a password record now that the
    // password is known; the log-in does not depend on that write.
    if (!IsPasswordRecord(m_digest)) {
        const HString old = m_digest;
        try {
            m_digest = DigestOf(password.GetText());
            Save();
        } catch (const HException&) {
            m_digest = old;
        }
    }
    SetSessionLogin(password);
    m_state = kLoggedIn;
}

int HAdminAccount::IsLoggedIn()
{
    if (m_state != kUndetermined)
        return m_state;
    Load();
    if (m_unreadable) {
        m_state = kNotLoggedIn;
        return m_state;
    }
    m_state = kNoPassword;
    if (m_digest.IsEmpty())
        return m_state;
    m_state = kNotLoggedIn;
    HSession* session = GetSession(false);
    if (session == nullptr || session->GetDatabase().GetRoot() == nullptr)
        return m_state;
    HString stored = session->GetDatabase().GetRoot()->GetProperty(ServerProp::Admin).GetText();
    HString plain;
    if (stored.IsEmpty() || !UnscrambleText(plain, stored.GetText(), nullptr))
        return m_state;
    int colon = plain.Find(':');
    if (colon < 0 || colon + 1 >= plain.GetLength())
        return m_state;
    HString value = plain.MidFrom(colon + 1);
    // The value is the keyed digest; an older form held the password itself.
    if (SameDigest(value, MakeKeyedLoginDigest(kSessionKeyPurpose, m_digest.GetText())) ||
        MatchesStored(m_digest, value.GetText()))
        m_state = kLoggedIn;
    return m_state;
}

bool HAdminAccount::ChangePassword(const char* newPassword, const char* retype, const char* currentPassword)
{
    Load();
    // The form sent back untouched changes nothing and checks nothing.
    if (IsUntouched(newPassword, retype))
        return false;
    if (currentPassword == nullptr)
        throw HServerException(RequestError::BadPassword, __FILE__, __LINE__);
    // The present password first, braked and counted as the log-in is.
    HLoginAttempt attempt(kThrottleKey, ClientAddress(), RequestError::WrongPassword);
    // No password set yet: only an empty current password is right.
    if (m_digest.IsEmpty() ? *currentPassword != '\0' : !MatchesStored(m_digest, currentPassword))
        throw HServerException(RequestError::WrongPassword, __FILE__, __LINE__);
    attempt.Succeeded();
    HString digest;
    if (!CheckNewPassword(digest, newPassword, retype))
        return false;
    m_digest = digest;
    Save();
    SetSessionLogin(HString(newPassword));
    m_state = kLoggedIn;
    return true;
}

void HAdminAccount::SetSessionLogin(const HString& password)
{
    HString scrambled;
    if (!password.IsEmpty()) {
        HString text;
        // Never the digest itself: one keyed with the installation's secret,
        // which a password change still makes stale.
        const HString keyed = MakeKeyedLoginDigest(kSessionKeyPurpose, m_digest.GetText());
        text.Format("%d:%s", static_cast<int>(GetCurrentTimeStamp() % 1000), keyed.GetText());
        if (!ScrambleText(scrambled, text.GetText(), -1))
            throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    }
    HSession* session = GetSession(true);
    if (session == nullptr || session->GetDatabase().GetRoot() == nullptr)
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    session->GetDatabase().GetRoot()->SetPropertyString(ServerProp::Admin, scrambled);
}

bool CheckNewPassword(HString& digestOut, const char* newPassword, const char* retype)
{
    const char* password = newPassword != nullptr ? newPassword : "";
    const char* again = retype != nullptr ? retype : "";
    if (IsUntouched(password, again))
        return false;
    if (std::strcmp(password, again) != 0)
        throw HServerException(RequestError::PasswordRetypeDiffers, __FILE__, __LINE__);
    if (std::strlen(password) > static_cast<size_t>(kMaxPasswordLength))
        throw HServerException(RequestError::BadPassword, __FILE__, __LINE__);
    digestOut = DigestOf(password);
    return true;
}

bool SetPasswordDigest(HObject* object, const char* newPassword, const char* retype)
{
    if (object == nullptr)
        return false;
    HString digest;
    if (!CheckNewPassword(digest, newPassword, retype))
        return false;
    // The record in its own property, and its copy in the older field (see
    // the user records' password handling).
    if (digest.IsEmpty())
        object->RemoveProperty(ServerProp::Name_pbkdf2);
    else
        object->SetPropertyString(ServerProp::Name_pbkdf2, digest);
    object->SetPropertyString(ServerProp::Name_md5, digest);
    return true;
}
