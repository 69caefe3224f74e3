#include "program/Wiring.h"

#include "addressbook/CustomerClasses.h"
#include "addressbook/CustomerHistoryQueries.h"
#include "addressbook/CustomerRelinking.h"
#include "addressbook/HLRCustomerStoreServices.h"
#include "addressbook/HTemplateImport.h"
#include "app/AppClasses.h"
#include "app/HLRSystem.h"
#include "app/HLRServices.h"
#include "app/HLRViewIndex.h"
#include "app/HLRWorkSpace.h"
#include "forms/FormClasses.h"
#include "forms/FormImport.h"
#include "forms/HLRFormStoreServices.h"
#include "maillogic/ConnectionTests.h"
#include "maillogic/HLRPostStoreServices.h"
#include "maillogic/HPostImport.h"
#include "maillogic/PostCustomers.h"
#include "maillogic/ViewSources.h"
#include "mailstore/HLRMailStoreServices.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailStoreClasses.h"
#include "core/HCharset.h"
#include "core/HServer.h"
#include "core/TextUtils.h"
#include "markup/OutputSink.h"
#include "objdb/HSQLiteDatabase.h"
#include "platform/PlatformWait.h"
#include "script/HScriptHost.h"
#include "script/ScriptOptions.h"
#include "server/HLRServer.h"
#include "server/HServerLoginServices.h"
#include "server/HServerScriptHost.h"
#include "server/ServerFileSendHost.h"
#include "server/StaticSetup.h"
#include "system/FileLinks.h"
#include "system/HLoginServices.h"
#include "system/HSystem.h"
#include "system/SystemDirectories.h"
#include "app/HLRAccessLog.h"
#include "system/HEnvObject.h"
#include "system/HGeneralSystem.h"

namespace {

// The import managers come from three libraries; the application object
// sees them as one.
class ProgramImports : public HLRImports {
public:
    HObject* Company(HGeneralSystem& owner) override { return GetCompanyImport(owner); }
    HObject* Person(HGeneralSystem& owner) override { return GetPersonImport(owner); }
    HObject* Form(HGeneralSystem& owner) override { return GetFormImport(owner); }
    HObject* User(HGeneralSystem& owner) override { return GetUserImport(owner); }
    HObject* Post(HGeneralSystem& owner) override { return GetPostImport(owner); }
    HObject* Template(HGeneralSystem& owner) override { return GetTemplateImport(owner); }
};

HLRServices& Services()
{
    static HLRServices services;
    return services;
}

// The application's folders under the user data directory, its file root
// and its administrator file.
void SetApplicationFolders()
{
    SetUserSubdirectoryNames("lr/data", "lr/file", "lr/session", "lr/tmp", "lr/log", "lr/thumbnail");
    SetFileDataDirectory("lr/file");
    GetServerLoginServices().GetAdminAccount().SetPath("lr/data/admin");
}

// A system object the application's server made itself, for a run that was
// given none (tests and tools).
void WireServerMadeSystem(HSystem& system)
{
    SetApplicationFolders();
    WireSystemObject(system);
}

}  // namespace

const HLRServices& GetProgramServices() { return Services(); }

void WireApplication()
{
    static bool done = false;
    if (done)
        return;
    done = true;

    // The stored classes of the application's own records: the customer
    // store and the forms add theirs to the mail store's as they come.
    RegisterAppClasses();
    RegisterMailStoreClasses();
    RegisterCustomerClasses();
    RegisterFormClasses();

    static ProgramImports imports;
    HLRServices& services = Services();
    services.customers = &GetCustomerStore();
    services.forms = &GetFormStore();
    services.mail = &GetMailStore();
    services.post = &GetPostStore();
    services.imports = &imports;
    InstallWiredServices(services);

    // What the lower folders ask of the upper ones: the workspaces' counters
    // of the mail store, the address book's relinking and history counts of
    // bulk mail, the records the view index reads, and the mail server
    // checks of the account operations.
    SetMailWorkSource(&GetMailStoreWorkSource());
    SetPostCustomerLinks(&GetBulkMailCustomerLinks());
    SetCustomerHistorySources(&GetBulkMailHistorySources());
    SetViewSources(&GetStoreViewSources());
    SetMailAccountHooks(GetMailSendHooks());
    // The browser tests the output writers and the template language ask
    // for read the request's user agent.
    SetNetscape3OrLaterTest(&IsNetscape3OrLaterBrowser);
    SetMSIETest(&UserAgentIsMSIE);
    // Before the process waits on anything outside itself, the database
    // layer lets go of the reads it holds.
    platform::SetBeforeOutsideWaitHook(&HSQLiteDatabase::ReleaseReadHold);
}

WiredServer::WiredServer(HGeneralServer& server)
    : m_server(server),
      m_previousServer(SetServer(&server)),
      m_previousScriptHost(&GetScriptHost()),
      m_previousLoginServer(GetServerLoginServices().SetRunServer(&server))
{
    SetOutputCharset("UTF-8");
    SetScriptHost(&server.GetServerScriptHost());
    SetFileSendHost(&server.GetServerFileSendHost());
    // Sessions, cookies and the administrator state of the log-in, for
    // this server's requests.
    SetLoginServices(&GetServerLoginServices());
}

WiredServer::WiredServer(HLRServer& server) : WiredServer(static_cast<HGeneralServer&>(server))
{
    server.SetSystemWiring(&WireServerMadeSystem);
}

WiredServer::~WiredServer()
{
    if (&GetFileSendHost() == &m_server.GetServerFileSendHost())
        SetFileSendHost(nullptr);
    if (&GetScriptHost() == &m_server.GetServerScriptHost())
        SetScriptHost(m_previousScriptHost);
    HServer* current = SetServer(m_previousServer);
    if (current != &m_server)
        SetServer(current);
    HGeneralServer* login = GetServerLoginServices().SetRunServer(m_previousLoginServer);
    if (login != &m_server)
        GetServerLoginServices().SetRunServer(login);
}

void WireProgramServer()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    RunStaticSetUp();
    static WiredServer wired(GetProgramServer());
    InitLinkScriptPaths(GetProgramServer());
}

void WireSystemObject(HSystem& system) { SetCurrentSystem(&system); }

void WireSystemObject(HLRSystem& system)
{
    SetCurrentSystem(&system);
    SetCurrentApplicationObject(&system);
}

void WireApplicationObject(HLRSystem& system)
{
    SetApplicationFolders();
    SetLogConfig(&system.GetLogManager());
    HSQLiteDatabase::SetWriteSetProvider(&HLRSystem::ListDeclaredWrites, &system, &HLRSystem::RankOfWrite);
    WireSystemObject(system);
}

void AttachApplication(HLRServer& server, HLRSystem& system)
{
    server.SetSystemObject(&system);
    system.SetServerObject(&server);
    system.SetRunSettings(&server);
    system.SetAppServer(&server);
}

void DetachApplication(HLRServer& server, HLRSystem& system)
{
    // The object keeps the server's facts and settings for what its own
    // end still reads; the server outlives it.
    if (server.GetSystemObject() == &system)
        server.SetSystemObject(nullptr);
    system.SetAppServer(nullptr);
}
