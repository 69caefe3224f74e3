#include "program/Wiring.h"

#include "addressbook/CustomerClasses.h"
#include "addressbook/CustomerHistoryQueries.h"
#include "addressbook/CustomerRelinking.h"
#include "addressbook/HLRCustomerStoreServices.h"
#include "addressbook/HTemplateImport.h"
#include "app/AppClasses.h"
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
#include "markup/OutputSink.h"
#include "script/ScriptOptions.h"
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
}
