#pragma once
// HGeneralSystem: the layer between the System script object and the
// application object. It adds what every application of this kind needs
// around users: the shared user database whose root objects ("Users",
// "Groups", "Connect") templates reach by name, the log-in state of the
// request, passwords, the session's log-in token and form key, and the
// request's session itself (cached here so that a session made during the
// request is found again before the browser sends its cookie back).
//
// Passwords are kept only as digests. New and changed ones get a salted
// password record (PBKDF2, see core/HDigest.h) in "_pbkdf2", with a copy in
// the older field "_md5", so that whatever still reads that field finds no
// MD5 and never an empty (password-less) value. The record counts while
// "_md5" holds its copy; a writer that knows only "_md5" has replaced the
// password. An older "_md5" (MD5 as 32 lower-case hex digits) is still
// accepted and replaced by a record at its owner's next log-in. In SHA-256
// mode (the accounts of a cloud service, which owns the digests) "_sha256"
// holds SHA-256 of password ':' "_Salt" as 64 upper-case hex digits. Digests are compared in constant time and never
// logged. The log-in survives between requests as a scrambled token in the
// session ("_UID", "_Login"); a token only logs in again while its digest
// still matches the stored one, so a password change ends the user's other
// sessions.
//
// Form keys (session value "_FormKey", 32 lower-case hex digits) guard POST
// requests against cross-site forgery; they are MD5 digests over kernel
// random bytes, so they cannot be predicted from the process id or the time.
//
// Log-in failures are HServerException: 101 (read-only user database on a
// password change, token or session failure), 501 (missing "Users" or
// group), 10101 (log-in failed), 10102 (not logged in), 10121 (suspended),
// 10201/10202/10203 (password missing or too long / wrong present password /
// retype differs). A page that needs a log-in throws the page name "Login"
// or "LoginAdmin" as a text (const char*).

#include <cstdint>

#include "core/HString.h"
#include "system/HSystem.h"

class HArgs;
class HLoginServices;
class HSession;

class HGeneralSystem : public HSystem {
public:
    // Becomes the process-wide general system object as well.
    HGeneralSystem();
    // Deletes a session still held and closes the user database unsaved.
    ~HGeneralSystem() override;

    // ---- overrides of the System object ------------------------------------
    // "Login" is the logged-in user (null for nobody); then the System
    // object's children (its "Session" is GetSessionData); then, unless the
    // user database is blocked, the root object of that name in it (opened
    // on first use).
    HObject* GetObject(const char* name) override;
    // "Access" and "CloseDatabase"; other names go to the System object.
    const HValue& CallMethod(const char* name, HArgs& arguments) override;
    // Closes the user database, then the System object. Closing a database
    // opened for writing commits it: a failed close is logged and thrown as
    // HServerException 403 once the rest is closed.
    void Close() override;
    // The user database by its name: closed, forgotten and blocked (true);
    // otherwise a database the application object finds is closed (true);
    // "Session" closes the session (false). A failed close of a written
    // database: HServerException 403.
    bool CloseDatabase(const char* name) override;
    // Closes the entry's database when open; false (logged) when it was
    // opened for writing and its close, which commits it, failed.
    bool CloseWrittenDatabase(HDatabaseEntry& entry);
    // Saves the current session; one this request made and left empty is
    // removed instead.
    void SaveSession() override;
    bool IsSessionEmpty();
    void CloseSession() override;

    // ---- sessions of the request --------------------------------------------
    // The session cookie's name; none here (the application object names it).
    virtual const char* GetSessionCookieName();
    // Remembers id and writes it as the session cookie (HttpOnly, no expiry).
    virtual void SetSessionCookie(const char* id);
    // The remembered id, else the request's session cookie (then remembered).
    virtual bool GetSessionCookie(HString& out);
    // Deletes the current session (file and "files" directory), clearing its
    // cookie when asked; the remembered id is forgotten.
    virtual void DestroySession(bool clearCookie);
    // A log-in's fresh session: the values of the present one move to a new
    // id (its form keys stay behind) and the old one ends, so that an id
    // known before the log-in never becomes a logged-in one.
    void RenewSession();
    // The root object of the current session, or null without one.
    HObject* GetSessionData() override;
    // The current session, else a new one (its cookie written when asked);
    // null when none can be made.
    virtual HSession* GetOrCreateSession(bool writeCookie);
    // The session named by the session cookie, opened once and cached.
    virtual HSession* GetCurrentSession();
    // The named session "a-b", opened or created; 101 when neither works.
    virtual void OpenSession(const char* a, const char* b);
    // On about one call in a thousand, expired sessions are swept.
    virtual void PurgeSessions();

    // ---- log-in, passwords and form keys, in the order of their slots ------
    virtual bool IsLoggedIn();
    virtual bool IsAdministratorLoggedIn();
    // The administrator account's state for this request: 0 not logged in,
    // 1 logged in, 2 no administrator password set and the request from the
    // machine itself. The account belongs to the application object; here
    // there is none (0).
    virtual int GetAdminLoginState() { return 0; }
    virtual HObject* GetCurrentUser();
    virtual uint32_t GetCurrentUID();
    virtual const char* GetCurrentCloudUID();
    virtual void MakeExternalPath(HString& out, const char* relative);
    // Logs the user uid in when the digest matches; false otherwise; 10121
    // for a suspended user (before the password is looked at).
    virtual bool LoginByUID(uint32_t uid, const HString* digest);
    // The log-in of a session token: the keyed digest must be that of the
    // user's stored digest (a changed password ends the session).
    bool LoginBySessionToken(uint32_t uid, const HString& keyed);
    // Logs in again from the session's token; a bad token is no error.
    virtual bool RestoreLogin();
    virtual bool RestoreLoginFallback();
    virtual void CheckLogin();
    // "Login" runs the log-in form, "Admin" the administrator log-in: true;
    // any other action false.
    virtual bool DoLoginAction(const char* action);
    virtual void AdminLogin();
    virtual HObject* GetUserByUID(uint32_t uid, bool allowOpen);
    // The log-in form: "_Login", "_Logout" or "_Update".
    virtual void UserLogin();
    virtual void Logout();
    // The password change form of the logged-in user.
    virtual bool ChangePassword();
    // The shortest new password a change accepts, in bytes (HLRException
    // 22031 below it); 0 here.
    virtual int32_t GetMinimumPasswordLength() { return 0; }
    virtual void CreateUserData(HObject* user);
    virtual void OnUserRemoved(HObject* user);
    virtual void OnAllUsersRemoved();
    virtual void SetCurrentUser(HObject* user);
    virtual void ClearLogin();
    // MD5 (32 lower-case hex) or SHA-256 (64 upper-case hex) of the text;
    // false (out untouched) for an empty text.
    virtual bool MakePasswordDigest(const HString& text, HString& out);
    // The digest a new password of the user is stored as: a fresh password
    // record (salted SHA-256 in SHA-256 mode); false for an empty text.
    bool MakeUserPasswordDigest(HObject* user, const HString& text, HString& out);
    // The digest the password gives for comparing with the user's stored
    // one (the stored record's salt and work factor; empty for an empty
    // password).
    void MakeLoginDigestFor(HObject* user, const HString& text, HString& out);
    // Whether the password is the user's (an empty one matches an empty
    // stored digest only).
    bool MatchesPassword(HObject* user, const HString& text);
    virtual bool GetStoredPasswordDigest(HObject* user, HString& out);
    virtual bool CheckNewPassword(HObject* user, const char* newPassword, const char* retype, HString& outDigest);
    virtual bool VerifyPasswordDigest(HObject* user, const HString& digest);
    // The keyed digest of a session's log-in token belongs to the user's
    // stored password.
    bool VerifySessionDigest(HObject* user, const HString& keyed);
    virtual int32_t GetPasswordTimeStamp(HObject* user);
    virtual bool ChangeUserPassword(HObject* user, const char* newPassword, const char* retype, const char* current);
    virtual bool MakeLoginToken(uint32_t uid, const char* text, bool isDigest, HString& out);
    virtual bool ParseLoginToken(const HString& token, HString& uid, HString& digest);
    virtual bool GetFormKey(HString& out, bool create);
    virtual bool CheckFormKey(const char* text);
    // Whether the request is a POST of one of the session's own forms: false
    // when it is no POST; a POST without the session's "CSRFTicket" is
    // refused with HServerException 10103.
    bool CheckPostTicket();
    virtual void SetUseSHA256(bool on);
    virtual bool GetUseSHA256();
    virtual void AppendPasswordSalt(HObject* user, HString& text);
    virtual int32_t GetModifiedTime(HObject* record);
    // The UID the log-in form names ("_ID", else "_Account" matched against
    // "_PropName" or "Account"); 0 when no user matches. Sets or clears the
    // "KRAccount" cookie whether the account exists or not.
    virtual uint32_t FindLoginUser();
    // The user properties "_PropName" may name: those that identify an
    // account, never a digest or another "_" property.
    static bool IsAccountProperty(const char* name);
    virtual void GetLoginPasswordDigest(uint32_t uid, HString& out);
    virtual void SaveLoginToSession(const char* text, bool isDigest, bool keepSession);
    virtual void WriteLoginToSession(uint32_t uid, const char* token, bool keepSession);
    virtual bool GetSessionLoginToken(HString& out);
    virtual void OnLoginCleared();
    virtual void BeforeLogin();
    // Right after the password was accepted, before the log-in writes
    // anything: the user's own files are taken in the order of write locks
    // (nothing here).
    virtual void PrepareUserFiles(uint32_t uid);
    virtual void AfterLogin(bool success);
    virtual int32_t GetUserCount();
    virtual void StorePasswordDigest(HObject* user, const char* digest);
    // Puts a digest where the log-in finds it, without the time stamp of a
    // password change.
    void SetPasswordProperties(HObject* user, const HString& digest);
    // After a successful log-in with a password kept in an older digest:
    // stores a password record instead and gives it in digest.
    void ReplaceOldPasswordDigest(HObject* user, HString& digest);
    // In SHA-256 mode (the cloud service) a user whose password was set
    // before the installation ran in that mode has only the other mode's
    // digest: when the typed password matches it, the user gets a salted
    // SHA-256 digest (and a salt when none is set), written when the request
    // closes the user database; digest becomes it. False otherwise.
    bool CarryOverOldPasswordDigest(uint32_t uid, HString& digest);
    virtual void RequireAdminLogin();
    virtual void RequireLogin();

    // ---- state ---------------------------------------------------------------
    HDatabaseEntry& GetUserDatabase() { return m_userDatabase; }
    bool IsUserDatabaseBlocked() const { return m_userDatabaseBlocked != 0; }
    const HString& GetRememberedSessionId() const { return m_sessionId; }

protected:
    // The request argument of that name, or null.
    static const HValue* FindArgument(const char* name);

    HDatabaseEntry m_userDatabase;
    int32_t m_userDatabaseBlocked = 0;
    HObject* m_currentUser = nullptr;
    uint32_t m_currentUid = 0;
    HString m_currentCloudUid;
    HString m_sessionId;
    int32_t m_useSHA256 = 0;
    // A password record that replaces an older digest, written when the
    // request's read-only user database is closed: the user, the digest it
    // replaces and the record.
    uint32_t m_pendingRecordUid = 0;
    HString m_pendingRecordOld;
    HString m_pendingRecord;
    // A salt made for the pending digest (empty: the user's own stays).
    HString m_pendingSalt;
    void WritePendingPasswordRecord();
    HSession* m_currentSession = nullptr;
    // The current session was made by this request.
    bool m_sessionCreated = false;
};

// The process-wide general system object: 501 when there is none, 101 when
// the system object is of another class.
HGeneralSystem& GetGeneralSystem();

// Byte-for-byte equality that takes the same time wherever the texts differ
// (for digests, keys and signatures); texts of different lengths differ.
bool SecureTextEquals(const char* a, int32_t aLength, const char* b, int32_t bLength);
bool SecureTextEquals(const HString& a, const HString& b);
