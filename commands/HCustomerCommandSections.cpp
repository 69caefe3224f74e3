// The Customer command's sections of a company: adding, renaming, removing
// and sorting them ask for the modify right on the company; folding and
// unfolding are the login user's own view.
#include "commands/HCustomerCommandSections.h"

#include "addressbook/CompanySections.h"
#include "addressbook/CustomerAccess.h"
#include "commands/CommandGuards.h"
#include "commands/MailCommandRequest.h"
#include "core/HException.h"

using namespace mailcommand;

namespace {

// Sections change a company's record: the page asks for the modify right
// on the company, and a request that skips the page is refused the same
// way.
void RequireCompanyModify(uint32_t wid, uint32_t companyId, uint32_t companyDb)
{
    if (!IsUncheckedCommandRun() && !CanModifyCustomer(wid, companyId, companyDb, false))
        throw HLRException(LrError::CustomerModifyNotAllowed, __FILE__, __LINE__);
}

}  // namespace

// ---- sections ----------------------------------------------------------------------------------------------

const HValue& HCustomerSectionMethods::AddSection(HArgs&)
{
    const uint32_t wid = RequestID("WID");
    const uint32_t companyId = RequestID("CompanyID");
    const uint32_t companyDb = RequestID("CompanyDB");
    RequireCompanyModify(wid, companyId, companyDb);
    const HString name = RequestText("Name");
    return IntResult(int32_t(::AddSection(wid, companyId, companyDb, name.GetText())));
}

const HValue& HCustomerSectionMethods::ModifySection(HArgs&)
{
    const uint32_t wid = RequestID("WID");
    const uint32_t companyId = RequestID("CompanyID");
    const uint32_t companyDb = RequestID("CompanyDB");
    RequireCompanyModify(wid, companyId, companyDb);
    const HString name = RequestText("Name");
    ::ModifySection(wid, companyId, companyDb, RequestID("SectionID"), name.GetText());
    return GetCommandEmptyValue();
}

const HValue& HCustomerSectionMethods::DeleteSection(HArgs&)
{
    const uint32_t wid = RequestID("WID");
    const uint32_t companyId = RequestID("CompanyID");
    const uint32_t companyDb = RequestID("CompanyDB");
    RequireCompanyModify(wid, companyId, companyDb);
    ::DeleteSection(wid, companyId, companyDb, RequestID("SectionID"));
    return GetCommandEmptyValue();
}

const HValue& HCustomerSectionMethods::SortPersons(HArgs&)
{
    const uint32_t wid = RequestID("WID");
    const uint32_t companyId = RequestID("CompanyID");
    const uint32_t companyDb = RequestID("CompanyDB");
    RequireCompanyModify(wid, companyId, companyDb);
    ::SortPersons(wid, companyId, companyDb, RequestID("SectionID"));
    return GetCommandEmptyValue();
}

const HValue& HCustomerSectionMethods::OpenSection(HArgs& arguments)
{
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    ::OpenSection(Id(arguments, 0), Int(arguments, 1), Id(arguments, 2));
    return GetCommandEmptyValue();
}

const HValue& HCustomerSectionMethods::CloseSection(HArgs& arguments)
{
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    ::CloseSection(Id(arguments, 0), Int(arguments, 1), Id(arguments, 2));
    return GetCommandEmptyValue();
}
