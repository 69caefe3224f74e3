#pragma once
// What the system object needs of the web front for log-ins: the session
// files live in the server library, which the system library cannot see.
// The server library implements this interface and the wiring registers it
// with the server (program/Wiring.h); until then there are no sessions, so
// every request simply runs logged out. Cookies, the client address and the
// administrator's state are no part of it: the request's facts and response
// (core/HRequest.h) and the application object give them.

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
};

// The process-wide services (not owned); null until the wiring registers them.
void SetLoginServices(HLoginServices* services);
HLoginServices* GetLoginServices();
