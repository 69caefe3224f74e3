#pragma once
// The web front's side of the system object's log-in services: sessions
// through the session manager, cookies through the request's HTTP_COOKIE
// and "Set-Cookie" lines, and the administrator account file. One object per
// process; the server registers it with SetLoginServices before a request
// is prepared.

#include "server/HAdminAccount.h"
#include "system/HLoginServices.h"

class HServerLoginServices : public HLoginServices {
public:
    // Connects the administrator account to the general system's sessions.
    HServerLoginServices();
    ~HServerLoginServices() override;

    HSession* OpenSession(const char* id) override;
    HSession* CreateSession() override;
    HSession* OpenOrCreateSession(const char* name) override;
    void SaveSession(HSession* session) override;
    void DeleteSession(HSession* session) override;
    void RemoveSession(const char* id) override;
    void SweepSessions() override;
    HObject* GetSessionRoot(HSession* session) override;
    void GetSessionId(HSession* session, HString& out) override;

    bool GetCookie(const char* name, HString& out) override;
    void SetCookie(const char* name, const char* value, int32_t expires, const char* path, const char* domain,
                   bool httpOnly) override;

    int GetAdminLoginState() override;
    bool GetClientAddress(HString& out) override;

    // The administrator account file; the application object sets its path.
    HAdminAccount& GetAdminAccount() { return m_admin; }

private:
    HAdminAccount m_admin;
};

// The process-wide services, made on first use.
HServerLoginServices& GetServerLoginServices();
