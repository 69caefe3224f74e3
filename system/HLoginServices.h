#pragma once
// What the system object needs of the web front for log-ins: the session
// files, the request's cookies and the administrator account file all live
// in the server library, which the system library cannot see. The server
// library implements this interface and the wiring registers it with the
// server (program/Wiring.h); until then
// there are no sessions, no cookies and no administrator log-in, so every
// request simply runs logged out.

#include <cstdint>

class HObject;
class HSession;
class HString;

class HLoginServices {
public:
    virtual ~HLoginServices() = default;

    // ---- sessions (the caller owns what it gets and hands it back) ---------
    // The unexpired session of that id, opened; null when there is none.
    // HServerException 102 when the file stays busy.
    virtual HSession* OpenSession(const char* id) = 0;
    // A new session with a fresh id; null when none can be made.
    virtual HSession* CreateSession() = 0;
    // The session of that name, created when missing; null when neither works.
    virtual HSession* OpenOrCreateSession(const char* name) = 0;
    // Commits the session and stamps its file (keeps it alive a day longer).
    virtual void SaveSession(HSession* session) = 0;
    // Closes and deletes the session object (the file stays).
    virtual void DeleteSession(HSession* session) = 0;
    // Removes the session file of that id with its "files" directory.
    virtual void RemoveSession(const char* id) = 0;
    // Removes every expired session file.
    virtual void SweepSessions() = 0;
    // The root object of the session's database (its values), or null.
    virtual HObject* GetSessionRoot(HSession* session) = 0;
    virtual void GetSessionId(HSession* session, HString& out) = 0;

    // ---- cookies ----------------------------------------------------------
    // The first request cookie of that name; false (out empty) when absent.
    virtual bool GetCookie(const char* name, HString& out) = 0;
    // One "Set-Cookie" line: expires 0 = a browser-session cookie; path null
    // = the default cookie path; domain null = none.
    virtual void SetCookie(const char* name, const char* value, int32_t expires, const char* path,
                           const char* domain, bool httpOnly) = 0;

    // The client's address as the web front sees it; false when unknown.
    virtual bool GetClientAddress(HString& out) { return false; }

    // ---- administrator account ---------------------------------------------
    // 0 not logged in, 1 logged in as administrator, 2 no password is set
    // (only for a request from the machine itself; from elsewhere 0).
    virtual int GetAdminLoginState() = 0;
};

// The process-wide services (not owned); null until the wiring registers them.
void SetLoginServices(HLoginServices* services);
HLoginServices* GetLoginServices();
