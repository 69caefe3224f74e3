#pragma once
// The system administrator is not a user record: the administrator password
// (as a salted password record, see core/HDigest.h) and the lists of users and groups with administrator
// rights live in a small text file under the user data directory. This
// object reads and writes that file, checks the administrator password of a
// request, and remembers a successful administrator log-in in the session
// value "Admin".
//
// Administrator account file (text, each line ending in LF):
//
// | line | content                                                           |
// |------|-------------------------------------------------------------------|
// | 1    | "object admin : Admin" (not examined when read)                   |
// | 2    | " _md5=" and the password record, or nothing when no             |
// |      | administrator password is set (older files: the 32 lower-case    |
// |      | hex digits of the password's MD5, replaced by a record at the    |
// |      | next administrator log-in)                                       |
// | 3    | "end" (skipped when read)                                         |
// | then | "g" and a decimal group id per administrator group, in order      |
// | then | a decimal user id per administrator user, in order                |
//
// When read, the digest is the rest of line 2 after its first "_md5="; a
// later line starting with 'g' or 'G' adds the number after the letter to the
// groups, every other line its leading digits (none: 0) to the users. Save
// replaces the file atomically (a sibling temporary file renamed over it).
//
// Session value "Admin": the scrambled text n ":" D, n the current time in
// seconds modulo 1000, D the stored digest keyed with the installation's
// secret. The password is never stored, shown or logged.

#include <cstdint>
#include <functional>
#include <vector>

#include "core/HString.h"

class HObject;
class HSession;
struct HRequest;

class HAdminAccount {
public:
    // Log-in states.
    enum State : int32_t {
        kUndetermined = -1,
        kNotLoggedIn = 0,
        kLoggedIn = 1,
        kNoPassword = 2,
    };

    // Reaches the request's session: the current one, or with create one
    // made (with its cookie) when there is none; null when none can be had.
    using SessionAccess = std::function<HSession*(bool create)>;
    // The facts of the request the account answers (its client address);
    // null when no request is served.
    using RequestAccess = std::function<const HRequest*()>;

    // State undetermined, nothing loaded, path "data/admin".
    HAdminAccount();
    virtual ~HAdminAccount() = default;

    // Reads the file once per object; a file that cannot be opened leaves
    // digest and lists empty. Either way the object counts as loaded. A file
    // that is there but cannot be read marks the account unreadable.
    void Load();
    // Writes the whole file; HToolsException 3 when it cannot be written, or
    // when the file was there but could not be read (its password would be
    // lost).
    void Save();
    // Administrator log-in from the request argument "Password": 10202 when
    // it is missing or wrong (no stored password matches nothing), 101 when
    // no session can be had. State 1 afterwards.
    void CheckPassword();
    // 0 not logged in, 1 logged in, 2 no administrator password set;
    // determined once per run from the file and the session value "Admin".
    // An unreadable file gives 0: its password cannot be checked.
    int IsLoggedIn();
    // Sets a new administrator password after checking new and retype and
    // the current password: false (nothing changes) for the untouched form;
    // 10203 retype differs, 10201 new too long or current missing, 10202
    // current wrong. An empty new password removes the password.
    bool ChangePassword(const char* newPassword, const char* retype, const char* currentPassword);
    // Records the administrator log-in in the session (created when there
    // is none): "Admin" = the scrambled time and digest, or empty for an
    // empty password. 101 when scrambling fails or no session can be had.
    void SetSessionLogin(const HString& password);

    // The file, relative to the user data directory.
    const HString& GetPath() const { return m_path; }
    void SetPath(const char* path) { m_path = path; }
    // The file's full path: the user data directory and the path.
    HString GetFullPath() const;

    int32_t GetState() const { return m_state; }
    const HString& GetPasswordDigest() const { return m_digest; }
    bool IsLoaded() const { return m_loaded; }
    bool IsUnreadable() const { return m_unreadable; }
    std::vector<int32_t>& GetUserIds() { return m_userIds; }
    std::vector<int32_t>& GetGroupIds() { return m_groupIds; }

    // The general system object connects its sessions here; until then
    // there is no session (IsLoggedIn gives 0, a log-in fails with 101).
    void SetSessionAccess(SessionAccess access) { m_sessionAccess = std::move(access); }
    // The server connects the request it serves here; until then no client
    // address is known (log-in attempts count under the empty one).
    void SetRequestAccess(RequestAccess access) { m_requestAccess = std::move(access); }

private:
    HSession* GetSession(bool create);
    HString ClientAddress() const;

    int32_t m_state = kUndetermined;
    HString m_digest;
    HString m_path;
    std::vector<int32_t> m_userIds;
    std::vector<int32_t> m_groupIds;
    bool m_loaded = false;
    bool m_unreadable = false;
    SessionAccess m_sessionAccess;
    RequestAccess m_requestAccess;
};

// The password-and-retype check shared with user passwords. False (no
// change) for the untouched form (15 '*' as the password, 15 '-' as the
// retype); HServerException 10203 when they differ, 10201 for 65 bytes or
// more. Otherwise digestOut = a fresh password record of the password
// (empty for an empty password) and true.
bool CheckNewPassword(HString& digestOut, const char* newPassword, const char* retype);

// CheckNewPassword, then the object's "_pbkdf2" and "_md5" = the record
// (an empty password: "_md5" empty, no "_pbkdf2"). False (nothing changed)
// for the untouched form or a null object.
bool SetPasswordDigest(HObject* object, const char* newPassword, const char* retype);
