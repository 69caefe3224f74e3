/*
 * Keeps the log-in state, session and user database of the running request behind the system
 * object that templates and handlers use. GetObject opens the user database when a name is first
 * looked up in it, unless CloseDatabase has blocked it; GetUserByUID can lift that block for one
 * lookup. Session work goes through the registered HLoginServices, with the current session and
 * its id remembered here. Close must run for written data to be committed and for failures to be
 * reported; the destructor only discards what is left.
 */
#include "objdb/HTarget.h"
#include "system/HGeneralSystem.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/HException.h"
#include "core/HValue.h"
#include "core/TextUtils.h"
#include "core/ToolFunctions.h"
#include "objdb/HArgs.h"
#include "objdb/HCollection.h"
#include "objdb/HNamedItems.h"
#include "objdb/HProperty.h"
#include "objdb/HSQLiteDatabase.h"
#include "system/HLoginServices.h"
#include "system/PropertyNames.h"
#include "system/SystemAccess.h"

namespace {

// Null until SetLoginServices is called, and not deleted here. Without it no session can be opened
// or created.
HLoginServices* g_loginServices = nullptr;

bool NameIs(const char* name, const char* expected) { return name != nullptr && CompareNoCase(name, expected) == 0; }

}  // namespace

void SetLoginServices(HLoginServices* services) { g_loginServices = services; }
HLoginServices* GetLoginServices() { return g_loginServices; }

HGeneralSystem& GetGeneralSystem() { return GetSystemAs<HGeneralSystem>(); }

// Collects the differences of all bytes with OR instead of stopping at the first one, so the time
// taken does not tell where two texts of equal length differ. 'a' against 'b' (0x61 ^ 0x62) leaves
// 0x03, and no later equal byte can clear it. Different lengths answer at once; two empty texts
// are equal.
bool SecureTextEquals(const char* a, int32_t aLength, const char* b, int32_t bLength)
{
    if (aLength != bLength || aLength < 0)
        return false;
    unsigned char difference = 0;
    for (int32_t i = 0; i < aLength; ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

bool SecureTextEquals(const HString& a, const HString& b)
{
    return SecureTextEquals(a.GetText(), a.GetLength(), b.GetText(), b.GetLength());
}

// The name given here is the one CloseDatabase compares with; the database itself is opened later,
// by GetObject.
HGeneralSystem::HGeneralSystem()
    : m_userDatabase(std::make_unique<HSQLiteDatabase>(), HDatabaseEntry::kReadOnly, "Pardel")
{
}

HGeneralSystem::~HGeneralSystem()
{
    // SaveSession is not called here, so a session that must be kept has to be saved before this
    // point.
    if (m_currentSession != nullptr && g_loginServices != nullptr)
        g_loginServices->DeleteSession(m_currentSession);
    m_currentSession = nullptr;
    m_currentUser = nullptr;
    // An exception that left a destructor would end the process, so an HException from the close
    // stops here.
    try {
        // Nothing half-done of the run reaches the file from here.
        HSQLiteDatabase::DiscardScope discard;
        if (m_userDatabase.database != nullptr && m_userDatabase.database->IsOpen())
            m_userDatabase.database->Close();
    } catch (const HException&) {
        // Nothing of the user database is kept at exit either way.
    }
}

// Points into the request's arguments, not at a copy, so it is good only as long as they are. Null
// when there are no arguments or none has this name.
const HValue* HGeneralSystem::FindArgument(const char* name)
{
    HProperties* arguments = GetRequestArguments();
    if (arguments == nullptr)
        return nullptr;
    HProperty* item = arguments->Find(name, nullptr);
    return item != nullptr ? &item->value : nullptr;
}

// ---- the System object ------------------------------------------------------------

HObject* HGeneralSystem::GetObject(const char* name)
{
    if (name == nullptr)
        return nullptr;
    if (NameIs(name, "Login"))
        return GetCurrentUser();
    // Children of the base system win over root objects of the same name in the user database, and
    // finding one does not open that database.
    if (HObject* child = HSystem::GetObject(name))
        return child;
    // Set by CloseDatabase. Without this test the next lookup would quietly reopen the database
    // that was just closed.
    if (m_userDatabaseBlocked != 0)
        return nullptr;
    HDatabase* db = m_userDatabase.database.get();
    if (!db->IsOpen() && !OpenDatabase(&m_userDatabase, 0, nullptr, 10, true))
        return nullptr;
    return db->GetRootObject(name);
}

const HValue& HGeneralSystem::CallMethod(const char* name, HArgs& arguments)
{
    if (NameIs(name, "Access")) {
        HString kind;
        if (arguments.GetCount() > 0)
            kind = arguments.GetAt(0).GetText();
        // The user database is opened first, so that the log-in pages find
        // their users.
        if (!IsLoggedIn())
            GetObject("Users");
        // Any other kind, or none, demands no log-in and just returns the empty value.
        if (kind.CompareNoCase("Admin") == 0)
            RequireAdminLogin();
        else if (kind.CompareNoCase("Login") == 0)
            RequireLogin();
        return HValue::GetEmptyValue();
    }
    if (NameIs(name, "CloseDatabase")) {
        // A POST request keeps its databases: it is about to write them.
        if (!IsPostRequest() && arguments.GetCount() > 0) {
            HString databaseName(arguments.GetAt(0).GetText());
            CloseDatabase(databaseName.GetText());
        }
        return HValue::GetEmptyValue();
    }
    return HSystem::CallMethod(name, arguments);
}

void HGeneralSystem::Close()
{
    // The user object came out of the user database, so the pointer is dropped before that
    // database closes. m_currentUid stays, and GetCurrentUser can look the user up again.
    m_currentUser = nullptr;
    // Closing the user database commits what was written into it: a failed
    // close is a failed commit, reported once the rest is closed.
    const bool closed = CloseWrittenDatabase(m_userDatabase);
    // Runs after a failed commit too, because the failure is only held in closed until the end.
    WritePendingPasswordRecord();
    HSystem::Close();
    if (!closed)
        throw HServerException(ServerError::CommitFailed, __FILE__, __LINE__);
}

// True when nothing was lost: no database, one not open, a clean close, or a failed close of a
// database that was not writable. Only a failed close of a writable one is logged and gives false.
bool HGeneralSystem::CloseWrittenDatabase(HDatabaseEntry& entry)
{
    HDatabase* database = entry.database.get();
    if (database == nullptr || !database->IsOpen())
        return true;
    // Asked before Close, while the database is still open.
    const bool written = database->IsWritable();
    if (database->Close() || !written)
        return true;
    LogDatabaseError(database, entry.name);
    return false;
}

// True means a database of that name was found and closed. An unknown name gives false, and so
// does "Session", although its session is closed.
bool HGeneralSystem::CloseDatabase(const char* name)
{
    if (name == nullptr)
        return false;
    if (NameIs(name, m_userDatabase.name)) {
        m_currentUser = nullptr;
        const bool closed = CloseWrittenDatabase(m_userDatabase);
        // Set before the throw, so a failed commit blocks reopening as well.
        m_userDatabaseBlocked = 1;
        if (!closed)
            throw HServerException(ServerError::CommitFailed, __FILE__, __LINE__);
        return true;
    }
    if (HDatabaseEntry* entry = FindDatabase(name)) {
        if (!CloseWrittenDatabase(*entry))
            throw HServerException(ServerError::CommitFailed, __FILE__, __LINE__);
        return true;
    }
    if (NameIs(name, "Session"))
        CloseSession();
    return false;
}

// ---- sessions -----------------------------------------------------------------------

// The one session cookie of this product; the application object may name
// another.
const char* HGeneralSystem::GetSessionCookieName() { return "LRSESSID"; }

// Remembers the id as well as sending it, because the request's own cookie still holds the earlier
// value. A null id counts as empty. With no cookie name the id is remembered but nothing is sent.
void HGeneralSystem::SetSessionCookie(const char* id)
{
    m_sessionId = id != nullptr ? id : "";
    const char* name = GetSessionCookieName();
    if (name != nullptr && *name != '\0')
        GetRequest().response->WriteCookie(name, m_sessionId.GetText(), 0, nullptr, nullptr, true);
}

bool HGeneralSystem::GetSessionCookie(HString& out)
{
    // The remembered id goes first: it may come from SetSessionCookie or OpenSession and differ
    // from what the browser sent.
    if (!m_sessionId.IsEmpty()) {
        out = m_sessionId;
        return true;
    }
    out.Release();
    const char* name = GetSessionCookieName();
    if (name == nullptr || *name == '\0')
        return false;
    if (!GetRequest().response->GetRequestCookie(name, out) || out.IsEmpty())
        return false;
    m_sessionId = out;
    return true;
}

// Opens the session on first use. A failed attempt is not remembered, so each later call tries
// again.
HSession* HGeneralSystem::GetCurrentSession()
{
    if (m_currentSession != nullptr || g_loginServices == nullptr)
        return m_currentSession;
    HString id;
    if (GetSessionCookie(id) && !id.IsEmpty())
        m_currentSession = g_loginServices->OpenSession(id.GetText());
    return m_currentSession;
}

HSession* HGeneralSystem::GetOrCreateSession(bool writeCookie)
{
    if (HSession* current = GetCurrentSession())
        return current;
    if (g_loginServices == nullptr)
        return nullptr;
    HSession* session = g_loginServices->CreateSession();
    if (session == nullptr)
        return nullptr;
    m_currentSession = session;
    // Tells SaveSession that the session may be dropped if it stays empty, and RenewSession that
    // it needs no replacement.
    m_sessionCreated = true;
    // Without the cookie the new id is neither sent nor put into m_sessionId.
    if (writeCookie) {
        HString id;
        g_loginServices->GetSessionId(session, id);
        SetSessionCookie(id.GetText());
    }
    return session;
}

// Works with a session named by the caller instead of by a cookie: "shop" and "42" open "shop-42",
// and a null part counts as empty. No cookie is written. If the session cannot be opened, it
// throws before the current one is touched.
void HGeneralSystem::OpenSession(const char* a, const char* b)
{
    HString name;
    name.Format("%s-%s", a != nullptr ? a : "", b != nullptr ? b : "");
    HSession* session = g_loginServices != nullptr ? g_loginServices->OpenOrCreateSession(name.GetText()) : nullptr;
    if (session == nullptr)
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    // The services may hand back the session already in use; deleting it then would leave
    // m_currentSession dangling.
    if (m_currentSession != nullptr && m_currentSession != session)
        g_loginServices->DeleteSession(m_currentSession);
    m_currentSession = session;
    m_sessionId = name;
}

HObject* HGeneralSystem::GetSessionData()
{
    HSession* session = GetCurrentSession();
    return session != nullptr ? g_loginServices->GetSessionRoot(session) : nullptr;
}

void HGeneralSystem::SaveSession()
{
    // Looks at the member, not GetCurrentSession, so a session nobody used is not opened just to
    // be saved.
    if (m_currentSession == nullptr || g_loginServices == nullptr)
        return;
    // A session this request made and stored nothing in leaves no file: an
    // anonymous request must not cost the installation disk space.
    if (m_sessionCreated && IsSessionEmpty()) {
        DestroySession(false);
        return;
    }
    g_loginServices->SaveSession(m_currentSession);
}

// All three maps of the root must be empty. With no session data, or a root that is not an
// HTarget, the answer is false, so SaveSession saves rather than destroys.
bool HGeneralSystem::IsSessionEmpty()
{
    auto* root = dynamic_cast<HTarget*>(GetSessionData());
    return root != nullptr && root->GetPropertyMap().map.GetCount() == 0 && root->GetObjectItemMap().map.GetCount() == 0 &&
           root->GetRelationItemMap().map.GetCount() == 0;
}

// Lets go of the session object but keeps m_sessionId, so a later GetCurrentSession tries to open
// the same session again.
void HGeneralSystem::CloseSession()
{
    if (m_currentSession != nullptr && g_loginServices != nullptr) {
        g_loginServices->DeleteSession(m_currentSession);
        m_currentSession = nullptr;
    }
    PurgeSessions();
}

void HGeneralSystem::PurgeSessions()
{
    // Spreads the cost of sweeping over many requests: about one call in 1000 does it. A random
    // 5007 leaves 7 and sweeps; 5008 does not.
    if (g_loginServices != nullptr && GetRandom() % 1000 == 7)
        g_loginServices->SweepSessions();
}

// Moves the session's property values to a new session with a new id. Object and relation items of
// the old root are not carried over.
void HGeneralSystem::RenewSession()
{
    // One this request made is fresh already.
    if (GetCurrentSession() == nullptr || m_sessionCreated)
        return;
    // Holds copies, because DestroySession deletes the session that owns the map.
    std::vector<std::pair<HString, HValue>> values;
    if (auto* root = dynamic_cast<HTarget*>(GetSessionData())) {
        const HHashMapStringToValue& map = root->GetPropertyMap().map;
        for (HPosition at = map.GetStartPosition(); at != nullptr;) {
            HString name;
            HValue value;
            map.GetNextAssoc(at, name, value);
            // The form key and the redirect entry belong to the old session and are left behind.
            if (std::strcmp(name.GetText(), SystemProp::Name_FormKey) != 0 &&
                std::strcmp(name.GetText(), SystemProp::RedirectKey) != 0)
                values.emplace_back(name, value);
        }
    }
    // No clearing of the cookie is needed, as GetOrCreateSession(true) writes the new id under the
    // same name.
    DestroySession(false);
    // The request still carries the old cookie, so the old id is tried once more inside this call.
    // A new session is made only because that id no longer opens after RemoveSession.
    if (GetOrCreateSession(true) == nullptr)
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    HObject* data = GetSessionData();
    if (data == nullptr)
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    for (const auto& [name, value] : values)
        data->SetProperty(name.GetText(), value);
}

void HGeneralSystem::DestroySession(bool clearCookie)
{
    HSession* session = GetCurrentSession();
    if (session != nullptr) {
        HString id;
        // The id must be read before DeleteSession, since RemoveSession needs it after the session
        // object is gone.
        g_loginServices->GetSessionId(session, id);
        const char* name = GetSessionCookieName();
        if (clearCookie && name != nullptr && *name != '\0')
            GetRequest().response->WriteCookie(name, "", 0, nullptr, nullptr, true);
        g_loginServices->DeleteSession(session);
        m_currentSession = nullptr;
        g_loginServices->RemoveSession(id.GetText());
    }
    // Reset even when there was no session, so a later GetOrCreateSession starts from a clean
    // state.
    m_sessionCreated = false;
    m_sessionId.Release();
}

// ---- users ------------------------------------------------------------------------------

bool HGeneralSystem::IsLoggedIn() { return m_currentUid != 0; }
// Answers no whatever m_currentUid holds; this class itself knows no administrator.
bool HGeneralSystem::IsAdministratorLoggedIn() { return false; }

// Null when nobody is logged in. The lookup passes true, so the user is found even after
// CloseDatabase has blocked the user database.
HObject* HGeneralSystem::GetCurrentUser()
{
    if (m_currentUser == nullptr && m_currentUid != 0)
        m_currentUser = GetUserByUID(m_currentUid, true);
    return m_currentUser;
}

uint32_t HGeneralSystem::GetCurrentUID() { return m_currentUid; }

// Empty once nobody is logged in, even if m_currentCloudUid still holds a text.
const char* HGeneralSystem::GetCurrentCloudUID() { return IsLoggedIn() ? m_currentCloudUid.GetText() : ""; }

void HGeneralSystem::MakeExternalPath(HString& out, const char* relative) { out = relative != nullptr ? relative : ""; }

// Uid 0 means no user. With allowOpen the block is lifted for this lookup only; a database opened
// that way stays open, but GetObject refuses it again afterwards.
HObject* HGeneralSystem::GetUserByUID(uint32_t uid, bool allowOpen)
{
    if (uid == 0)
        return nullptr;
    const int32_t blocked = m_userDatabaseBlocked;
    if (allowOpen)
        m_userDatabaseBlocked = 0;
    HObject* user = nullptr;
    try {
        HCollection* users = ToCollection(GetObject("Users"));
        if (users != nullptr)
            user = users->GetObjectByOID(uid);
    } catch (...) {
        // The block has to come back on this path too, or one failed lookup would leave the
        // database open to every later GetObject.
        m_userDatabaseBlocked = blocked;
        throw;
    }
    m_userDatabaseBlocked = blocked;
    return user;
}

// 0 can also mean that the user database is blocked or could not be opened, not just that it has
// no users.
int32_t HGeneralSystem::GetUserCount()
{
    HCollection* users = ToCollection(GetObject("Users"));
    return users != nullptr ? users->GetCount() : 0;
}

// This and the empty methods that follow are steps around users and log-in that do nothing in this
// class.
void HGeneralSystem::CreateUserData(HObject* user) {}
void HGeneralSystem::OnUserRemoved(HObject* user) {}
void HGeneralSystem::OnAllUsersRemoved() {}
void HGeneralSystem::OnLoginCleared() {}
void HGeneralSystem::BeforeLogin() {}
void HGeneralSystem::PrepareUserFiles(uint32_t) {}
void HGeneralSystem::AfterLogin(bool success) {}
void HGeneralSystem::AdminLogin() {}
bool HGeneralSystem::RestoreLoginFallback() { return false; }
void HGeneralSystem::CheckLogin() { RestoreLogin(); }
void HGeneralSystem::Logout() { ClearLogin(); }
void HGeneralSystem::SetUseSHA256(bool on) { m_useSHA256 = on ? 1 : 0; }
bool HGeneralSystem::GetUseSHA256() { return m_useSHA256 != 0; }

// 0 stands for "no time known": no user, or a property that is not a time stamp. The type is
// checked first because GetTimeStampRef is meant for that type alone.
int32_t HGeneralSystem::GetPasswordTimeStamp(HObject* user)
{
    if (user == nullptr)
        return 0;
    const HValue& value = user->GetProperty(SystemProp::Name_PasswordTimeStamp);
    return value.GetType() == HValue::kTimeStamp ? value.GetTimeStampRef() : 0;
}

// Follows the same rule as GetPasswordTimeStamp, so a caller cannot tell a missing record from one
// without a modification time.
int32_t HGeneralSystem::GetModifiedTime(HObject* record)
{
    if (record == nullptr)
        return 0;
    const HValue& value = record->GetProperty(SystemProp::MTime);
    return value.GetType() == HValue::kTimeStamp ? value.GetTimeStampRef() : 0;
}
