#pragma once
// The web front's side of the system object's log-in services: sessions
// through the session manager, and the administrator account file. One
// object per process; the wiring registers it with SetLoginServices along
// with the server (program/Wiring.h).

#include "server/HAdminAccount.h"
#include "system/HLoginServices.h"

class HGeneralServer;

class HServerLoginServices : public HLoginServices {
public:
    // Connects the administrator account to the sessions of the general
    // system object the run's server drives.
    HServerLoginServices();
    ~HServerLoginServices() override;

    // The server whose requests these services answer (its cookies, its
    // general system object's sessions); null: none, no cookie is "secure"
    // and the administrator has no session. The wiring sets it with the
    // server and answers the one it replaces.
    HGeneralServer* SetRunServer(HGeneralServer* server);
    HGeneralServer* GetRunServer() const { return m_server; }

    HSession* OpenSession(const char* id) override;
    HSession* CreateSession() override;
    HSession* OpenOrCreateSession(const char* name) override;
    void SaveSession(HSession* session) override;
    void DeleteSession(HSession* session) override;
    void RemoveSession(const char* id) override;
    void SweepSessions() override;
    HObject* GetSessionRoot(HSession* session) override;
    void GetSessionId(HSession* session, HString& out) override;


    // The administrator account's state; without an administrator password
    // (state 2) only for a request from the machine itself, 0 otherwise.
    int GetAdminLoginState();
    // The request comes from the machine itself: a batch run, a run without
    // the web front, or the web server's REMOTE_ADDR 127.0.0.1 or ::1 (never
    // a forwarding header, which the client writes).
    bool IsLocalRequest();
    // No administrator password is set and the request comes from elsewhere:
    // nobody, no user log-in either, is an administrator then.
    bool IsUnprotectedRemoteRequest();

    // The administrator account file; the application object sets its path.
    HAdminAccount& GetAdminAccount() { return m_admin; }

private:
    HAdminAccount m_admin;
    HGeneralServer* m_server = nullptr;
};

// The process-wide services, made on first use.
HServerLoginServices& GetServerLoginServices();
