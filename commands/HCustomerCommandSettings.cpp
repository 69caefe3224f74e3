// The Customer command's handlers of the address book's settings pages:
// item definitions, groups, queries and the view.
#include "commands/HCustomerCommandSettings.h"

#include <vector>

#include "addressbook/CustomerAccess.h"
#include "addressbook/CustomerDefinition.h"
#include "addressbook/CustomerQueries.h"
#include "commands/MailCommandRequest.h"
#include "core/HException.h"

using namespace mailcommand;

namespace {

// Says which of two separate sets of saved queries a helper works on. Together with the company
// flag it gives four combinations, and the twelve query handlers below are thin calls that fix one
// of them.
enum class QueryList { kQueries, kReports };

// Reads the settings that queries and report queries have in common and returns the new query's
// id. The search conditions have no variables here, because their number depends on the query;
// they travel in the request arguments passed last.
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

// Takes the same fields as AddQuery plus the QID of the query to change. Name, flags, count and
// conditions are all passed on every time, so the page has to send the complete settings and not
// just the changed ones.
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

// The list must match the one the query was added to, since a QID is handed to the function of
// that list alone.
void DeleteQuery(bool company, QueryList list)
{
    if (list == QueryList::kReports)
        DeleteCustomerReportQuery(RequestID("WID"), company, RequestID("QID"));
    else
        DeleteCustomerQuery(RequestID("WID"), company, RequestID("QID"));
}

// Sets who may see one item of companies or persons. The company flag only picks the function at
// the end; the request is read the same way for both.
void SetItemAccess(bool company)
{
    std::vector<uint32_t> uids;
    std::vector<uint32_t> gids;
    // The one field UIDs carries users and groups together, and this call sorts them into the two
    // lists.
    GetRequestUserGroupIDs("UIDs", uids, gids);
    const uint32_t wid = RequestID("WID");
    const uint32_t iid = RequestID("IID");
    // Any nonzero Access restricts the item. The lists are passed on in either case, along with
    // the flag.
    const bool restrict = RequestInt("Access") != 0;
    if (company)
        SetCompanyItemAccess(wid, iid, restrict, uids, gids);
    else
        SetPersonItemAccess(wid, iid, restrict, uids, gids);
}

}  // namespace

// ---- item definitions ---------------------------------------------------------------------------------

const HValue& HCustomerSettingMethods::SetCompanyFixedItem(HArgs&)
{
    ::SetCompanyFixedItem(RequestID("WID"));
    return GetCommandEmptyValue();
}

// The :: in these handlers is needed: the handler has the same name as the address book function,
// and an unqualified call would find the member, which expects an HArgs.
const HValue& HCustomerSettingMethods::SetPersonFixedItem(HArgs&)
{
    ::SetPersonFixedItem(RequestID("WID"));
    return GetCommandEmptyValue();
}

// The answer goes out as a value and not through IntResult, since an unknown item type gives an
// empty answer, which must stay different from an id.
const HValue& HCustomerSettingMethods::AddCompanyItem(HArgs&) { return ValueResult(::AddCompanyItem(RequestID("WID"))); }
const HValue& HCustomerSettingMethods::AddPersonItem(HArgs&) { return ValueResult(::AddPersonItem(RequestID("WID"))); }

// Only the two ids are passed. The item's new settings are not read here, so a new field of the
// settings page needs no change in this handler.
const HValue& HCustomerSettingMethods::ModifyCompanyItem(HArgs&)
{
    ::ModifyCompanyItem(RequestID("WID"), RequestID("IID"));
    return GetCommandEmptyValue();
}

const HValue& HCustomerSettingMethods::ModifyPersonItem(HArgs&)
{
    ::ModifyPersonItem(RequestID("WID"), RequestID("IID"));
    return GetCommandEmptyValue();
}

const HValue& HCustomerSettingMethods::DeleteCompanyItem(HArgs&)
{
    ::DeleteCompanyItem(RequestID("WID"), RequestID("IID"));
    return GetCommandEmptyValue();
}

const HValue& HCustomerSettingMethods::DeletePersonItem(HArgs&)
{
    ::DeletePersonItem(RequestID("WID"), RequestID("IID"));
    return GetCommandEmptyValue();
}

// Shares SetItemAccess with the person handler; true selects companies. Exchanging the flags would
// apply the lists to an item of the other kind with the same number.
const HValue& HCustomerSettingMethods::SetCompanyItemAccess(HArgs&)
{
    SetItemAccess(true);
    return GetCommandEmptyValue();
}

const HValue& HCustomerSettingMethods::SetPersonItemAccess(HArgs&)
{
    SetItemAccess(false);
    return GetCommandEmptyValue();
}

// ---- groups ----------------------------------------------------------------------------------------------

const HValue& HCustomerSettingMethods::AddCompanyGroup(HArgs&)
{
    const HString name = RequestText("Name");
    // The new group's id is the answer, and the page sends it back as CGID to modify or delete the
    // group.
    return IntResult(int32_t(::AddCompanyGroup(RequestID("WID"), name.GetText())));
}

const HValue& HCustomerSettingMethods::AddPersonGroup(HArgs&)
{
    const HString name = RequestText("Name");
    return IntResult(int32_t(::AddPersonGroup(RequestID("WID"), name.GetText())));
}

const HValue& HCustomerSettingMethods::ModifyCompanyGroup(HArgs&)
{
    const HString name = RequestText("Name");
    ::ModifyCompanyGroup(RequestID("WID"), RequestID("CGID"), name.GetText());
    return GetCommandEmptyValue();
}

const HValue& HCustomerSettingMethods::ModifyPersonGroup(HArgs&)
{
    const HString name = RequestText("Name");
    ::ModifyPersonGroup(RequestID("WID"), RequestID("CGID"), name.GetText());
    return GetCommandEmptyValue();
}

const HValue& HCustomerSettingMethods::DeleteCompanyGroup(HArgs&)
{
    ::DeleteCompanyGroup(RequestID("WID"), RequestID("CGID"));
    return GetCommandEmptyValue();
}

const HValue& HCustomerSettingMethods::DeletePersonGroup(HArgs&)
{
    ::DeletePersonGroup(RequestID("WID"), RequestID("CGID"));
    return GetCommandEmptyValue();
}

// ---- queries and report queries ------------------------------------------------------------------------

const HValue& HCustomerSettingMethods::AddCompanyQuery(HArgs&) { return IntResult(int32_t(AddQuery(true, QueryList::kQueries))); }
// AddQuery returns an unsigned id while IntResult is given a signed number, hence the cast;
// ordinary ids keep their value.
const HValue& HCustomerSettingMethods::AddPersonQuery(HArgs&) { return IntResult(int32_t(AddQuery(false, QueryList::kQueries))); }
const HValue& HCustomerSettingMethods::AddCompanyReportQuery(HArgs&)
{
    return IntResult(int32_t(AddQuery(true, QueryList::kReports)));
}
const HValue& HCustomerSettingMethods::AddPersonReportQuery(HArgs&)
{
    return IntResult(int32_t(AddQuery(false, QueryList::kReports)));
}

// The modify and delete handlers answer with the empty value, as the caller already holds the QID.
// Only the add handlers have something new to report.
const HValue& HCustomerSettingMethods::ModifyCompanyQuery(HArgs&)
{
    ModifyQuery(true, QueryList::kQueries);
    return GetCommandEmptyValue();
}
const HValue& HCustomerSettingMethods::ModifyPersonQuery(HArgs&)
{
    ModifyQuery(false, QueryList::kQueries);
    return GetCommandEmptyValue();
}
const HValue& HCustomerSettingMethods::ModifyCompanyReportQuery(HArgs&)
{
    ModifyQuery(true, QueryList::kReports);
    return GetCommandEmptyValue();
}
const HValue& HCustomerSettingMethods::ModifyPersonReportQuery(HArgs&)
{
    ModifyQuery(false, QueryList::kReports);
    return GetCommandEmptyValue();
}

const HValue& HCustomerSettingMethods::DeleteCompanyQuery(HArgs&)
{
    DeleteQuery(true, QueryList::kQueries);
    return GetCommandEmptyValue();
}
const HValue& HCustomerSettingMethods::DeletePersonQuery(HArgs&)
{
    DeleteQuery(false, QueryList::kQueries);
    return GetCommandEmptyValue();
}
const HValue& HCustomerSettingMethods::DeleteCompanyReportQuery(HArgs&)
{
    DeleteQuery(true, QueryList::kReports);
    return GetCommandEmptyValue();
}
const HValue& HCustomerSettingMethods::DeletePersonReportQuery(HArgs&)
{
    DeleteQuery(false, QueryList::kReports);
    return GetCommandEmptyValue();
}

// The view has no company or person variant. Just the workspace id is passed, and the columns are
// not read here.
const HValue& HCustomerSettingMethods::SetView(HArgs&)
{
    SetCustomerView(RequestID("WID"));
    return GetCommandEmptyValue();
}

