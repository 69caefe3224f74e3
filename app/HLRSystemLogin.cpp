// The application's log-in: the administrator password log-in, single
// sign-on through the common authentication cookies, the access log rows of
// log-in and log-out, the remembered log-in id, the minimum password length,
// the personal database made on first use, and administrator pages that
// only administrator users may enter.
#include <cstdio>
#include <filesystem>
#include <cstring>

#include "core/FileSystem.h"
#include "app/PropertyNames.h"
#include "core/HException.h"
#include "objdb/HDatabase.h"
#include "objdb/HPersist.h"
#include "objdb/HSQLiteDatabase.h"
#include "server/HAdminAccount.h"
#include "server/HCGIArgs.h"
#include "server/HCommonAuth.h"
#include "server/HCookie.h"
#include "system/SystemDirectories.h"
#include "server/HLRServer.h"
#include "server/HServerLoginServices.h"

#include "app/HLRAccessLog.h"
#include "app/HLRSystem.h"

namespace {

// Five days: the log-in form preselects the user that long.
constexpr int32_t kLoginIdLifetime = 432000;

bool IsBatchRun(HLRSystem& system)
{
    return system.GetRequest().batch;
}

// Log-in rows are kept by the installation itself; the cloud service keeps
// its own audit.
void WriteLoginRow(HLRSystem& system, const char* text)
{
    if (!system.IsCloudServer())
        WriteAccessLog(0, "Login", text, "");
}

struct CommonAuthSettings {
    HString openAuthSecret;
    HString commonSecret;
    int32_t lifetime = 0;
    HString attributes;
    HString cookieName;
};

CommonAuthSettings ReadCommonAuthSettings(const HCommonAuthRun& run)
{
    CommonAuthSettings settings;
    settings.openAuthSecret = GetCommonAuthPassword(run, 1);
    settings.commonSecret = GetCommonAuthPassword(run, 0);
    settings.lifetime = GetCommonAuthExpireSeconds(run);
    MakeCommonAuthCookieAttributes(run, settings.attributes, 0);
    GetCommonAuthCookieName(run, settings.cookieName, 0);
    return settings;
}

bool IsSingleSignOn(const HCommonAuthRun& run) { return IsCommonAuthEnabled(run) && GetCommonAuthMode(run) == 1; }

}  // namespace

void HLRSystem::WarnIfNoAdminPassword()
{
    // Without an administrator password the machine itself may administer:
    // allowed, since an administrator may remove it on purpose, but never
    // silently.
    if (m_noPasswordWarned != 0 || IsCloudServer() || GetServerLoginServices().GetAdminAccount().IsLoggedIn() != 2)
        return;
    m_noPasswordWarned = 1;
    WriteErrorLog("warning: administrator access without an administrator password");
}

int HLRSystem::GetAdminLoginState() { return GetServerLoginServices().GetAdminLoginState(); }

bool HLRSystem::IsAdministratorLoggedIn()
{
    WarnIfNoAdminPassword();
    if (GetAdminLoginState() == 0)
        return false;
    if (!IsLoggedIn() && m_administrators.UserExists())
        return false;
    return IsAdminUser(IsLoggedIn() ? GetCurrentUID() : 0);
}

void HLRSystem::AdminLogin()
{
    if (IsCloudServer())
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    GetServerLoginServices().GetAdminAccount().CheckPassword();
    if (GetCurrentSession() == nullptr)
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    // The administration gets a session id of its own: whoever knew the
    // id this browser had before must not share it.
    RenewSession();
    if (HObject* data = GetSessionData())
        data->SetPropertyCString(AppProp::Name_AdminCommand, "Admin");
    WriteLoginRow(*this, "システム管理ログイン");
}

void HLRSystem::CheckLogin()
{
    HGeneralSystem::CheckLogin();
    const HCommonAuthRun run = GetCommonAuthRun();
    if (IsBatchRun(*this) || !IsCommonAuthEnabled(run))
        return;
    const CommonAuthSettings s = ReadCommonAuthSettings(run);
    auto finishLogin = [this]() {
        if (!IsLoggedIn()) {
            AfterLogin(false);
            return false;
        }
        HString digest;
        GetStoredPasswordDigest(GetCurrentUser(), digest);
        // Signed in from the shared cookie: a fresh session id all the same.
        SaveLoginToSession(digest.GetText(), true, false);
        return true;
    };
    if (GetCommonAuthMode(run) == 1) {
        if (IsLoggedIn()) {
            SyncOpenAuth(run, s.openAuthSecret.GetText(), s.attributes.GetText(), s.lifetime, s.cookieName.GetText());
            return;
        }
        BeforeLogin();
        int userMissing = 0;
        if (!LoginFromOpenAuth(run, s.openAuthSecret.GetText(), s.attributes.GetText(), s.lifetime,
                               s.cookieName.GetText(), &userMissing)) {
            if (IsCloudServer() && userMissing != 0)
                throw HServerException(RequestError::UnknownSingleSignOnUser, __FILE__, __LINE__);
            return;
        }
        if (finishLogin()) {
            SetOpenAuthCookie(run, s.openAuthSecret.GetText(), s.attributes.GetText(), s.lifetime,
                              s.cookieName.GetText());
            AfterLogin(true);
        }
        return;
    }
    if (IsLoggedIn())
        return;
    BeforeLogin();
    if (LoginFromCommonCookie(run, s.commonSecret.GetText()) && finishLogin())
        AfterLogin(true);
}

bool HLRSystem::DoLoginAction(const char* action) { return HGeneralSystem::DoLoginAction(action) ? 1 : 0; }

void HLRSystem::AfterLogin(bool success)
{
    if (!success || IsBatchRun(*this))
        return;
    // Every road of log-in takes the user's own file in its rank.
    if (IsLoggedIn())
        PrepareUserFiles(GetCurrentUID());
    HObject* user = GetCurrentUser();
    if (user == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    user->SetPropertyInt(AppProp::Login, 1);
    const HCommonAuthRun run = GetCommonAuthRun();
    if (FindArgument("_Login") != nullptr && IsSingleSignOn(run)) {
        // A log-in through the form also signs the user in to the other
        // applications of the single sign-on.
        const CommonAuthSettings s = ReadCommonAuthSettings(run);
        SetOpenAuthCookie(run, s.openAuthSecret.GetText(), s.attributes.GetText(), s.lifetime, s.cookieName.GetText());
    }
    if (GetCurrentSession() == nullptr)
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    WriteLoginRow(*this, "ログイン");
    // The log-in is stored before the page it lands on runs: a landing
    // page that fails (its application refused or its database damaged)
    // must not log the user out of every other application as well.
    SaveSession();
}

void HLRSystem::Logout()
{
    // The administrator's log-in lives in the session alone; leaving ends it
    // as well, else nobody could end an administrator session but by
    // waiting for it to expire.
    if (HObject* data = GetSessionData(); data != nullptr && !data->GetProperty(AppProp::Admin).IsEmpty()) {
        data->SetProperty(AppProp::Admin, HValue::GetEmptyValue());
        data->SetProperty(AppProp::Name_AdminCommand, HValue::GetEmptyValue());
        SaveSession();
    }
    HObject* user = GetCurrentUser();
    if (user == nullptr)
        return;
    WriteLoginRow(*this, "ログアウト");
    user->SetProperty(AppProp::Login, HValue::GetEmptyValue());
    const HCommonAuthRun run = GetCommonAuthRun();
    if (IsLoggedIn() && IsSingleSignOn(run)) {
        const CommonAuthSettings s = ReadCommonAuthSettings(run);
        ClearOpenAuthCookie(run, s.openAuthSecret.GetText(), s.attributes.GetText(), s.lifetime,
                            s.cookieName.GetText());
    }
    HGeneralSystem::Logout();
}

void HLRSystem::WriteLoginToSession(uint32_t uid, const char* token, bool keepSession)
{
    HGeneralSystem::WriteLoginToSession(uid, token, keepSession);
    if (uid == 0)
        return;
    const HValue* method = FindArgument("LoginMethod");
    if (method == nullptr || method->GetInt() != 0)
        return;
    char text[16];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(uid));
    WriteSetCookie(m_appServer, "LRLOGINID", text, GetRequestTime() + kLoginIdLifetime, nullptr, nullptr, 0);
}

int32_t HLRSystem::GetMinimumPasswordLength()
{
    HObject* root = GetObject(m_systemDatabase.name);
    return root != nullptr ? root->GetProperty(AppProp::PwdLen).GetInt() : 0;
}

void HLRSystem::PrepareUserFiles(uint32_t uid)
{
    if (uid == 0 || m_personalDatabase.database->IsOpen() ||
        GetEffectiveOpenMode(m_personalDatabase.mode) == HDatabase::kModeReadOnly)
        return;
    // A request that took the shared files before it knew its user (a
    // log-in posted with them for writing) takes the user's own file, or
    // the folder a new one is made in, at once or gives them back, so that
    // its next write lock takes that first, with them.
    HString path;
    BuildDatabasePath(path, "personal", static_cast<int32_t>(uid), nullptr);
    std::string own = path.GetText();
    if (!IsFile(own.c_str()))
        own = std::filesystem::path(own).parent_path().string();
    if (IsFile(own.c_str()) || IsDirectory(own.c_str()))
        TakeInOrder({own}, kOwnRank);
}

void HLRSystem::CreateUserData(HObject* user)
{
    if (user == nullptr)
        return;
    const uint32_t uid = user->GetOID();
    const char* base = GetUserDataDirectory().GetText();
    for (const char* folder : {"lr/data", "lr/file"}) {
        HString path;
        path.Format("%s%s/%s", base, folder, "personal");
        if (!IsDirectory(path.GetText()))
            CreateDirectories(path.GetText(), true);
    }
    // Several requests of a new user may come at once (pages opened in
    // tabs right after the first log-in): the file takes its name only
    // whole, with its root "personal", so that none of them opens a file
    // still being made; whoever comes second opens the first one's file.
    HString path;
    BuildDatabasePath(path, "personal", static_cast<int32_t>(uid), nullptr);
    HSQLiteDatabase created;
    const auto fill = [](HSQLiteDatabase& db) {
        HPersist* root = db.CreateObject("Object");
        return root != nullptr && db.SetRootObject("personal", root) != 0;
    };
    if (created.CreateWhole(path.GetText(), fill, false) == HSQLiteDatabase::CreateOutcome::kFailed) {
        m_lastDatabaseName = path;
        throw HServerException(ServerError::DatabaseCreateFailed, __FILE__, __LINE__);
    }
    if (!OpenDatabase(&m_personalDatabase, static_cast<int32_t>(uid), nullptr, 10, true)) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", static_cast<int>(uid));
        m_lastDatabaseName = text;
        throw HServerException(ServerError::DatabaseCreateFailed, __FILE__, __LINE__);
    }
}

void HLRSystem::RequireAdminLogin()
{
    m_adminPage = 1;
    // Also an attempt refused from elsewhere leaves the warning.
    WarnIfNoAdminPassword();
    HGeneralSystem::RequireAdminLogin();
    // Inside a maintenance window the administrator password is enough: the
    // users may be the very thing under maintenance.
    if (m_maintenanceWindow != 0)
        return;
    if (!IsLoggedIn() && m_administrators.UserExists())
        RequireLogin();
    if (IsAdminUser(IsLoggedIn() ? GetCurrentUID() : 0))
        return;
    DestroySession(false);
    throw HLRException(LrError::AdminNotAllowed, __FILE__, __LINE__);
}
