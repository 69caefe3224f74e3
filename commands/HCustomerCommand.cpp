/*
 * Turns a method name used by a page script into a call on one of seven area classes, which hold
 * the handlers themselves. One constant table pairs each name with the address of a small adapter
 * for one handler, and CallMethod gives that table, the command, the name and the arguments to the
 * shared dispatcher. The answer travels back as a reference to a value, or the handler leaves by
 * an exception. The name list and the name test read the same table, so they agree with what can
 * be called. A new script method therefore needs a handler in an area class and a row here.
 */
#include "commands/HCustomerCommand.h"

#include "commands/CommandGuards.h"

namespace {

using Method = HCommandAreaMethod<HCustomerCommand>;

// Pointers to members of different classes have different types and could not share one table
// column. Taking the handler as a template argument moves it into the type of the adapter, so a
// row stores only the address of that RunAreaMethod instance. For example,
// On<&HCustomerSearchMethods::Total> is the address of RunAreaMethod<HCustomerCommand,
// &HCustomerSearchMethods::Total>. A misspelt handler stops the build, but a misspelt name string
// in a row compiles and shows only when a page calls it.
template <auto Handler>
constexpr auto On = &RunAreaMethod<HCustomerCommand, Handler>;

// Dispatch order: the first equal name wins.
const Method kMethods[] = {
    {"SetAccess", On<&HCustomerAccessMethods::SetAccess>},
    {"AccessCreate", On<&HCustomerAccessMethods::AccessCreate>},
    {"AccessModify", On<&HCustomerAccessMethods::AccessModify>},
    {"AccessDelete", On<&HCustomerAccessMethods::AccessDelete>},
    {"AccessFile", On<&HCustomerAccessMethods::AccessFile>},
    {"IsAccessDisable", On<&HCustomerAccessMethods::IsAccessDisable>},
    {"IsAccessCreate", On<&HCustomerAccessMethods::IsAccessCreate>},
    {"IsAccessModify", On<&HCustomerAccessMethods::IsAccessModify>},
    {"IsAccessDelete", On<&HCustomerAccessMethods::IsAccessDelete>},
    {"IsAccessFile", On<&HCustomerAccessMethods::IsAccessFile>},
    {"IsAccessItem", On<&HCustomerAccessMethods::IsAccessItem>},
    {"SetCompanyFixedItem", On<&HCustomerSettingMethods::SetCompanyFixedItem>},
    {"AddCompanyItem", On<&HCustomerSettingMethods::AddCompanyItem>},
    {"ModifyCompanyItem", On<&HCustomerSettingMethods::ModifyCompanyItem>},
    {"DeleteCompanyItem", On<&HCustomerSettingMethods::DeleteCompanyItem>},
    {"SetCompanyItemAccess", On<&HCustomerSettingMethods::SetCompanyItemAccess>},
    {"SetPersonFixedItem", On<&HCustomerSettingMethods::SetPersonFixedItem>},
    {"AddPersonItem", On<&HCustomerSettingMethods::AddPersonItem>},
    {"ModifyPersonItem", On<&HCustomerSettingMethods::ModifyPersonItem>},
    {"DeletePersonItem", On<&HCustomerSettingMethods::DeletePersonItem>},
    {"SetPersonItemAccess", On<&HCustomerSettingMethods::SetPersonItemAccess>},
    {"AddCompanyGroup", On<&HCustomerSettingMethods::AddCompanyGroup>},
    {"ModifyCompanyGroup", On<&HCustomerSettingMethods::ModifyCompanyGroup>},
    {"DeleteCompanyGroup", On<&HCustomerSettingMethods::DeleteCompanyGroup>},
    {"AddPersonGroup", On<&HCustomerSettingMethods::AddPersonGroup>},
    {"ModifyPersonGroup", On<&HCustomerSettingMethods::ModifyPersonGroup>},
    {"DeletePersonGroup", On<&HCustomerSettingMethods::DeletePersonGroup>},
    {"AddCompanyQuery", On<&HCustomerSettingMethods::AddCompanyQuery>},
    {"ModifyCompanyQuery", On<&HCustomerSettingMethods::ModifyCompanyQuery>},
    {"DeleteCompanyQuery", On<&HCustomerSettingMethods::DeleteCompanyQuery>},
    {"AddPersonQuery", On<&HCustomerSettingMethods::AddPersonQuery>},
    {"ModifyPersonQuery", On<&HCustomerSettingMethods::ModifyPersonQuery>},
    {"DeletePersonQuery", On<&HCustomerSettingMethods::DeletePersonQuery>},
    {"AddCompanyReportQuery", On<&HCustomerSettingMethods::AddCompanyReportQuery>},
    {"ModifyCompanyReportQuery", On<&HCustomerSettingMethods::ModifyCompanyReportQuery>},
    {"DeleteCompanyReportQuery", On<&HCustomerSettingMethods::DeleteCompanyReportQuery>},
    {"AddPersonReportQuery", On<&HCustomerSettingMethods::AddPersonReportQuery>},
    {"ModifyPersonReportQuery", On<&HCustomerSettingMethods::ModifyPersonReportQuery>},
    {"DeletePersonReportQuery", On<&HCustomerSettingMethods::DeletePersonReportQuery>},
    {"SetView", On<&HCustomerSettingMethods::SetView>},
    {"GetDBName", On<&HCustomerRecordMethods::GetDBName>},
    {"GetCustomer", On<&HCustomerRecordMethods::GetCustomer>},
    {"GetPersonalCustomer", On<&HCustomerRecordMethods::GetPersonalCustomer>},
    {"NormalizeTel", On<&HCustomerRecordMethods::NormalizeTel>},
    {"NormalizeMail", On<&HCustomerRecordMethods::NormalizeMail>},
    {"GetHistoryCount", On<&HCustomerSearchMethods::GetHistoryCount>},
    {"GetTempHistoryCount", On<&HCustomerSearchMethods::GetTempHistoryCount>},
    {"GetCustomerByMail", On<&HCustomerRecordMethods::GetCustomerByMail>},
    {"AddCompany", On<&HCustomerEntryMethods::AddCompany>},
    {"AddPerson", On<&HCustomerEntryMethods::AddPerson>},
    {"ModifyCompany", On<&HCustomerEntryMethods::ModifyCompany>},
    {"ModifyPerson", On<&HCustomerEntryMethods::ModifyPerson>},
    {"Delete", On<&HCustomerRecordMethods::Delete>},
    {"FixCustomer", On<&HCustomerRecordMethods::FixCustomer>},
    {"DeleteCheckedCustomer", On<&HCustomerRecordMethods::DeleteCheckedCustomer>},
    {"ChangeCompany", On<&HCustomerEntryMethods::ChangeCompany>},
    {"AddPersonMail", On<&HCustomerEntryMethods::AddPersonMail>},
    {"SortPersons", On<&HCustomerSectionMethods::SortPersons>},
    {"AddSection", On<&HCustomerSectionMethods::AddSection>},
    {"ModifySection", On<&HCustomerSectionMethods::ModifySection>},
    {"DeleteSection", On<&HCustomerSectionMethods::DeleteSection>},
    {"OpenSection", On<&HCustomerSectionMethods::OpenSection>},
    {"CloseSection", On<&HCustomerSectionMethods::CloseSection>},
    {"SetSearchItem", On<&HCustomerSearchMethods::SetSearchItem>},
    {"SetSearchCondition", On<&HCustomerSearchMethods::SetSearchCondition>},
    {"SetSearchQuery", On<&HCustomerSearchMethods::SetSearchQuery>},
    {"Search", On<&HCustomerSearchMethods::Search>},
    {"GetPersonalSearch", On<&HCustomerSearchMethods::GetPersonalSearch>},
    {"GetSearchResult", On<&HCustomerSearchMethods::GetSearchResult>},
    {"SetExportCompany", On<&HCustomerExportMethods::SetExportCompany>},
    {"SetExportPerson", On<&HCustomerExportMethods::SetExportPerson>},
    {"ExportCompany", On<&HCustomerExportMethods::ExportCompany>},
    {"ExportPerson", On<&HCustomerExportMethods::ExportPerson>},
    {"SetImportCompany", On<&HCustomerExportMethods::SetImportCompany>},
    {"SetImportPerson", On<&HCustomerExportMethods::SetImportPerson>},
    {"SetBatchImport", On<&HCustomerExportMethods::SetBatchImport>},
    {"SetSearchTotalCompany", On<&HCustomerSearchMethods::SetSearchTotalCompany>},
    {"SetSearchTotalPerson", On<&HCustomerSearchMethods::SetSearchTotalPerson>},
    {"Total", On<&HCustomerSearchMethods::Total>},
    {"GetTotalItems", On<&HCustomerSearchMethods::GetTotalItems>},
    {"DeleteAll", On<&HCustomerRecordMethods::DeleteAll>},
    {"CloseDatabase", On<&HCustomerRecordMethods::CloseDatabase>},
    {"CloseIndexDatabase", On<&HCustomerRecordMethods::CloseIndexDatabase>},
    {"GetYomiIndexTop", On<&HCustomerRecordMethods::GetYomiIndexTop>},
    {"SetCompanyEnable", On<&HCustomerAccessMethods::SetCompanyEnable>},
    {"SetCompanyDisable", On<&HCustomerAccessMethods::SetCompanyDisable>},
};

}  // namespace

// Defined out of line so that the destruction of the area objects is compiled here and not in each
// file that includes the header.
HCustomerCommand::~HCustomerCommand() = default;

// The result is a reference and not a copy: handlers answer with the shared empty, true or result
// value. A caller that needs an answer such as a card reference must read it before the next call
// sets the shared result value again. Nothing is caught here, so the HLRException of a refused
// right is not turned into an answer by this method.
const HValue& HCustomerCommand::CallMethod(const char* name, HArgs& arguments)
{
    // No length is passed and the table has no closing row, so the helpers can learn its size only
    // from the array type; kMethods must stay a true array and not become a pointer. The command
    // goes along because the handlers run on the area objects it owns: "AccessFile" leads through
    // its row to HCustomerAccessMethods::AccessFile on this command.
    return DispatchCommandMethod(*this, kMethods, name, arguments);
}

// Static, so the names can be listed without a command or an application object; count is set by
// the call and says how many pointers may be read.
const char* const* HCustomerCommand::GetMethodNames(size_t& count) { return GetCommandMethodNames(kMethods, count); }

// Looks only at the names and runs no handler. True means that a row exists, not that the current
// user has the right to the call or that its arguments suffice.
bool HCustomerCommand::IsMethodBuilt(const char* name)
{
    return IsCommandMethodListed(kMethods, name);
}
