/*
 * Hands session work to the session timer and session functions, and decides what the
 * administrator account's state means for the current request. The account object reaches sessions
 * and the request through two callbacks installed at construction; they read m_server at each
 * call, so SetRunServer takes effect without installing them again. A missing password counts in
 * favour of a local request only, and both administrator checks rest on the same test for that.
 */
#include "server/HServerLoginServices.h"

#include <cstring>

#include "core/FileSystem.h"
#include "core/HString.h"
#include "objdb/HDatabase.h"
#include "objdb/HTarget.h"
#include "core/HException.h"
#include "server/HGeneralServer.h"
#include "server/HSession.h"
#include "system/HGeneralSystem.h"

HServerLoginServices::HServerLoginServices()
{
    m_admin.SetSessionAccess([this](bool create) -> HSession* {
        HGeneralSystem* general = m_server != nullptr ? m_server->GetGeneralSystemObject() : nullptr;
        if (general == nullptr)
            return nullptr;
        return create ? general->GetOrCreateSession(true) : general->GetCurrentSession();
    });
    m_admin.SetRequestAccess([this]() -> const HRequest* { return m_server != nullptr ? &m_server->GetRequest() : nullptr; });
}

HServerLoginServices::~HServerLoginServices()
{
    // Only the registered object takes itself out; services registered in its place stay.
    if (GetLoginServices() == this)
        SetLoginServices(nullptr);
}

HGeneralServer* HServerLoginServices::SetRunServer(HGeneralServer* server)
{
    HGeneralServer* previous = m_server;
    m_server = server;
    return previous;
}

// The caller owns the session and ends it with DeleteSession. Null means a bad name, an expired
// session or a failed open; a file that stays busy through all tries throws instead.
HSession* HServerLoginServices::OpenSession(const char* id) { return GetSessionTimer()->Open(id); }

// The "::" picks the free function; without it this method would call itself without end.
HSession* HServerLoginServices::CreateSession() { return ::CreateSession(); }

HSession* HServerLoginServices::OpenOrCreateSession(const char* name) { return GetSessionTimer()->OpenOrCreate(name); }

void HServerLoginServices::SaveSession(HSession* session)
{
    if (session != nullptr)
        session->Save();
}

void HServerLoginServices::DeleteSession(HSession* session)
{
    if (session == nullptr)
        return;
    // Closing drops the working copy without writing the session file, so changes not saved with
    // SaveSession before this are lost.
    session->Close();
    delete session;
}

void HServerLoginServices::RemoveSession(const char* id) { ::RemoveSession(id); }

void HServerLoginServices::SweepSessions() { GetSessionTimer()->Sweep(); }

HObject* HServerLoginServices::GetSessionRoot(HSession* session)
{
    if (session == nullptr || !session->IsOpen())
        return nullptr;
    return session->GetDatabase().GetRoot();
}

void HServerLoginServices::GetSessionId(HSession* session, HString& out)
{
    out = session != nullptr ? session->GetId() : HString();
}

int HServerLoginServices::GetAdminLoginState()
{
    const int state = m_admin.IsLoggedIn();
    // "&&" binds tighter than "?:", so only the no-password state is lowered for a remote request;
    // other states pass unchanged.
    return state == HAdminAccount::kNoPassword && !IsLocalRequest() ? HAdminAccount::kNotLoggedIn : state;
}

bool HServerLoginServices::IsLocalRequest()
{
    const HRequest& request = GetRunRequest();
    if (!request.webFront || request.batch)
        return true;
    const char* address = GetEnvUTF8("REMOTE_ADDR");
    return address != nullptr && (std::strcmp(address, "127.0.0.1") == 0 || std::strcmp(address, "::1") == 0);
}

bool HServerLoginServices::IsUnprotectedRemoteRequest()
{
    // The file alone decides: the log-in state is settled once per run and
    // must not be settled before the request's session is known.
    m_admin.Load();
    // An unreadable account file is not taken for one without a password, so it gives false here.
    return !m_admin.IsUnreadable() && m_admin.GetPasswordDigest().IsEmpty() && !IsLocalRequest();
}

HServerLoginServices& GetServerLoginServices()
{
    static HServerLoginServices services;
    return services;
}
