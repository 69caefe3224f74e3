// The Customer handlers of the address book's settings pages: item
// definitions, groups, queries and the view; sections; stored searches,
// totals and history counts; export and import settings.
#include <vector>

#include "addressbook/CompanySections.h"
#include "addressbook/CustomerAccess.h"
#include "addressbook/CustomerDefinition.h"
#include "addressbook/CustomerHistoryQueries.h"
#include "addressbook/CustomerQueries.h"
#include "commands/CommandGuards.h"
#include "commands/HCustomerCommand.h"
#include "commands/MailCommandRequest.h"
#include "core/HException.h"
#include "search/CustomerExportSettings.h"
#include "search/CustomerSearchStates.h"

using namespace mailcommand;

namespace {

enum class QueryList { kQueries, kReports };

uint32_t AddQuery(bool company, QueryList list)
{
    const uint32_t wid = RequestID("WID");
    const HString name = RequestText("Name");
    const int32_t orFlag = RequestInt("OR");
    const int32_t fuzzy = RequestInt("Fuzzy");
    const int32_t count = RequestInt("CC");
    if (list == QueryList::kReports)
        return AddCustomerReportQuery(wid, company, name.GetText(), orFlag, fuzzy, count, HCustomerCommandArea::RequestArguments());
    return AddCustomerQuery(wid, company, name.GetText(), orFlag, fuzzy, count, HCustomerCommandArea::RequestArguments());
}

void ModifyQuery(bool company, QueryList list)
{
    const uint32_t wid = RequestID("WID");
    const uint32_t qid = RequestID("QID");
    const HString name = RequestText("Name");
    const int32_t orFlag = RequestInt("OR");
    const int32_t fuzzy = RequestInt("Fuzzy");
    const int32_t count = RequestInt("CC");
    if (list == QueryList::kReports)
        ModifyCustomerReportQuery(wid, company, qid, name.GetText(), orFlag, fuzzy, count, HCustomerCommandArea::RequestArguments());
    else
        ModifyCustomerQuery(wid, company, qid, name.GetText(), orFlag, fuzzy, count, HCustomerCommandArea::RequestArguments());
}

void DeleteQuery(bool company, QueryList list)
{
    if (list == QueryList::kReports)
        DeleteCustomerReportQuery(RequestID("WID"), company, RequestID("QID"));
    else
        DeleteCustomerQuery(RequestID("WID"), company, RequestID("QID"));
}

void SetItemAccess(bool company)
{
    std::vector<uint32_t> uids;
    std::vector<uint32_t> gids;
    GetRequestUserGroupIDs("UIDs", uids, gids);
    const uint32_t wid = RequestID("WID");
    const uint32_t iid = RequestID("IID");
    const bool restrict = RequestInt("Access") != 0;
    if (company)
        SetCompanyItemAccess(wid, iid, restrict, uids, gids);
    else
        SetPersonItemAccess(wid, iid, restrict, uids, gids);
}

}  // namespace

// ---- item definitions ---------------------------------------------------------------------------------

const HValue& HCustomerCommand::SetCompanyFixedItem(HArgs&)
{
    ::SetCompanyFixedItem(RequestID("WID"));
    return GetCommandEmptyValue();
}

const HValue& HCustomerCommand::SetPersonFixedItem(HArgs&)
{
    ::SetPersonFixedItem(RequestID("WID"));
    return GetCommandEmptyValue();
}

const HValue& HCustomerCommand::AddCompanyItem(HArgs&) { return ValueResult(::AddCompanyItem(RequestID("WID"))); }
const HValue& HCustomerCommand::AddPersonItem(HArgs&) { return ValueResult(::AddPersonItem(RequestID("WID"))); }

const HValue& HCustomerCommand::ModifyCompanyItem(HArgs&)
{
    ::ModifyCompanyItem(RequestID("WID"), RequestID("IID"));
    return GetCommandEmptyValue();
}

const HValue& HCustomerCommand::ModifyPersonItem(HArgs&)
{
    ::ModifyPersonItem(RequestID("WID"), RequestID("IID"));
    return GetCommandEmptyValue();
}

const HValue& HCustomerCommand::DeleteCompanyItem(HArgs&)
{
    ::DeleteCompanyItem(RequestID("WID"), RequestID("IID"));
    return GetCommandEmptyValue();
}

const HValue& HCustomerCommand::DeletePersonItem(HArgs&)
{
    ::DeletePersonItem(RequestID("WID"), RequestID("IID"));
    return GetCommandEmptyValue();
}

const HValue& HCustomerCommand::SetCompanyItemAccess(HArgs&)
{
    SetItemAccess(true);
    return GetCommandEmptyValue();
}

const HValue& HCustomerCommand::SetPersonItemAccess(HArgs&)
{
    SetItemAccess(false);
    return GetCommandEmptyValue();
}

// ---- groups ----------------------------------------------------------------------------------------------

const HValue& HCustomerCommand::AddCompanyGroup(HArgs&)
{
    const HString name = RequestText("Name");
    return IntResult(int32_t(::AddCompanyGroup(RequestID("WID"), name.GetText())));
}

const HValue& HCustomerCommand::AddPersonGroup(HArgs&)
{
    const HString name = RequestText("Name");
    return IntResult(int32_t(::AddPersonGroup(RequestID("WID"), name.GetText())));
}

const HValue& HCustomerCommand::ModifyCompanyGroup(HArgs&)
{
    const HString name = RequestText("Name");
    ::ModifyCompanyGroup(RequestID("WID"), RequestID("CGID"), name.GetText());
    return GetCommandEmptyValue();
}

const HValue& HCustomerCommand::ModifyPersonGroup(HArgs&)
{
    const HString name = RequestText("Name");
    ::ModifyPersonGroup(RequestID("WID"), RequestID("CGID"), name.GetText());
    return GetCommandEmptyValue();
}

const HValue& HCustomerCommand::DeleteCompanyGroup(HArgs&)
{
    ::DeleteCompanyGroup(RequestID("WID"), RequestID("CGID"));
    return GetCommandEmptyValue();
}

const HValue& HCustomerCommand::DeletePersonGroup(HArgs&)
{
    ::DeletePersonGroup(RequestID("WID"), RequestID("CGID"));
    return GetCommandEmptyValue();
}

// ---- queries and report queries ------------------------------------------------------------------------

const HValue& HCustomerCommand::AddCompanyQuery(HArgs&) { return IntResult(int32_t(AddQuery(true, QueryList::kQueries))); }
const HValue& HCustomerCommand::AddPersonQuery(HArgs&) { return IntResult(int32_t(AddQuery(false, QueryList::kQueries))); }
const HValue& HCustomerCommand::AddCompanyReportQuery(HArgs&)
{
    return IntResult(int32_t(AddQuery(true, QueryList::kReports)));
}
const HValue& HCustomerCommand::AddPersonReportQuery(HArgs&)
{
    return IntResult(int32_t(AddQuery(false, QueryList::kReports)));
}

const HValue& HCustomerCommand::ModifyCompanyQuery(HArgs&)
{
    ModifyQuery(true, QueryList::kQueries);
    return GetCommandEmptyValue();
}
const HValue& HCustomerCommand::ModifyPersonQuery(HArgs&)
{
    ModifyQuery(false, QueryList::kQueries);
    return GetCommandEmptyValue();
}
const HValue& HCustomerCommand::ModifyCompanyReportQuery(HArgs&)
{
    ModifyQuery(true, QueryList::kReports);
    return GetCommandEmptyValue();
}
const HValue& HCustomerCommand::ModifyPersonReportQuery(HArgs&)
{
    ModifyQuery(false, QueryList::kReports);
    return GetCommandEmptyValue();
}

const HValue& HCustomerCommand::DeleteCompanyQuery(HArgs&)
{
    DeleteQuery(true, QueryList::kQueries);
    return GetCommandEmptyValue();
}
const HValue& HCustomerCommand::DeletePersonQuery(HArgs&)
{
    DeleteQuery(false, QueryList::kQueries);
    return GetCommandEmptyValue();
}
const HValue& HCustomerCommand::DeleteCompanyReportQuery(HArgs&)
{
    DeleteQuery(true, QueryList::kReports);
    return GetCommandEmptyValue();
}
const HValue& HCustomerCommand::DeletePersonReportQuery(HArgs&)
{
    DeleteQuery(false, QueryList::kReports);
    return GetCommandEmptyValue();
}

const HValue& HCustomerCommand::SetView(HArgs&)
{
    SetCustomerView(RequestID("WID"));
    return GetCommandEmptyValue();
}

