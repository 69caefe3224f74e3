#include "commands/HCustomerCommand.h"

#include <vector>

#include "addressbook/CustomerAccess.h"
#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerDefinition.h"
#include "addressbook/CustomerEditing.h"
#include "addressbook/CustomerRelinking.h"
#include "app/HLRAccessLog.h"
#include "app/HLRSystem.h"
#include "commands/CommandGuards.h"
#include "commands/MailCommandRequest.h"
#include "commands/PropertyNames.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "objdb/HCollection.h"
#include "script/ScriptNames.h"
#include "server/HCGIArgs.h"
#include "server/HMultiPart.h"

using namespace mailcommand;

namespace {

using Method = HCommandAreaMethod<HCustomerCommand>;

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
    {"SetCompanyFixedItem", On<&HCustomerCommand::SetCompanyFixedItem>},
    {"AddCompanyItem", On<&HCustomerCommand::AddCompanyItem>},
    {"ModifyCompanyItem", On<&HCustomerCommand::ModifyCompanyItem>},
    {"DeleteCompanyItem", On<&HCustomerCommand::DeleteCompanyItem>},
    {"SetCompanyItemAccess", On<&HCustomerCommand::SetCompanyItemAccess>},
    {"SetPersonFixedItem", On<&HCustomerCommand::SetPersonFixedItem>},
    {"AddPersonItem", On<&HCustomerCommand::AddPersonItem>},
    {"ModifyPersonItem", On<&HCustomerCommand::ModifyPersonItem>},
    {"DeletePersonItem", On<&HCustomerCommand::DeletePersonItem>},
    {"SetPersonItemAccess", On<&HCustomerCommand::SetPersonItemAccess>},
    {"AddCompanyGroup", On<&HCustomerCommand::AddCompanyGroup>},
    {"ModifyCompanyGroup", On<&HCustomerCommand::ModifyCompanyGroup>},
    {"DeleteCompanyGroup", On<&HCustomerCommand::DeleteCompanyGroup>},
    {"AddPersonGroup", On<&HCustomerCommand::AddPersonGroup>},
    {"ModifyPersonGroup", On<&HCustomerCommand::ModifyPersonGroup>},
    {"DeletePersonGroup", On<&HCustomerCommand::DeletePersonGroup>},
    {"AddCompanyQuery", On<&HCustomerCommand::AddCompanyQuery>},
    {"ModifyCompanyQuery", On<&HCustomerCommand::ModifyCompanyQuery>},
    {"DeleteCompanyQuery", On<&HCustomerCommand::DeleteCompanyQuery>},
    {"AddPersonQuery", On<&HCustomerCommand::AddPersonQuery>},
    {"ModifyPersonQuery", On<&HCustomerCommand::ModifyPersonQuery>},
    {"DeletePersonQuery", On<&HCustomerCommand::DeletePersonQuery>},
    {"AddCompanyReportQuery", On<&HCustomerCommand::AddCompanyReportQuery>},
    {"ModifyCompanyReportQuery", On<&HCustomerCommand::ModifyCompanyReportQuery>},
    {"DeleteCompanyReportQuery", On<&HCustomerCommand::DeleteCompanyReportQuery>},
    {"AddPersonReportQuery", On<&HCustomerCommand::AddPersonReportQuery>},
    {"ModifyPersonReportQuery", On<&HCustomerCommand::ModifyPersonReportQuery>},
    {"DeletePersonReportQuery", On<&HCustomerCommand::DeletePersonReportQuery>},
    {"SetView", On<&HCustomerCommand::SetView>},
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

HCustomerCommand::~HCustomerCommand() = default;

const HValue& HCustomerCommand::CallMethod(const char* name, HArgs& arguments)
{
    return DispatchCommandMethod(*this, kMethods, name, arguments);
}

const char* const* HCustomerCommand::GetMethodNames(size_t& count) { return GetCommandMethodNames(kMethods, count); }

bool HCustomerCommand::IsMethodBuilt(const char* name)
{
    return IsCommandMethodListed(kMethods, name);
}
