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
    {"GetDBName", On<&HCustomerCommand::GetDBName>},
    {"GetCustomer", On<&HCustomerCommand::GetCustomer>},
    {"GetPersonalCustomer", On<&HCustomerCommand::GetPersonalCustomer>},
    {"NormalizeTel", On<&HCustomerCommand::NormalizeTel>},
    {"NormalizeMail", On<&HCustomerCommand::NormalizeMail>},
    {"GetHistoryCount", On<&HCustomerCommand::GetHistoryCount>},
    {"GetTempHistoryCount", On<&HCustomerCommand::GetTempHistoryCount>},
    {"GetCustomerByMail", On<&HCustomerCommand::GetCustomerByMail>},
    {"AddCompany", On<&HCustomerEntryMethods::AddCompany>},
    {"AddPerson", On<&HCustomerEntryMethods::AddPerson>},
    {"ModifyCompany", On<&HCustomerEntryMethods::ModifyCompany>},
    {"ModifyPerson", On<&HCustomerEntryMethods::ModifyPerson>},
    {"Delete", On<&HCustomerCommand::Delete>},
    {"FixCustomer", On<&HCustomerCommand::FixCustomer>},
    {"DeleteCheckedCustomer", On<&HCustomerCommand::DeleteCheckedCustomer>},
    {"ChangeCompany", On<&HCustomerEntryMethods::ChangeCompany>},
    {"AddPersonMail", On<&HCustomerEntryMethods::AddPersonMail>},
    {"SortPersons", On<&HCustomerCommand::SortPersons>},
    {"AddSection", On<&HCustomerCommand::AddSection>},
    {"ModifySection", On<&HCustomerCommand::ModifySection>},
    {"DeleteSection", On<&HCustomerCommand::DeleteSection>},
    {"OpenSection", On<&HCustomerCommand::OpenSection>},
    {"CloseSection", On<&HCustomerCommand::CloseSection>},
    {"SetSearchItem", On<&HCustomerCommand::SetSearchItem>},
    {"SetSearchCondition", On<&HCustomerCommand::SetSearchCondition>},
    {"SetSearchQuery", On<&HCustomerCommand::SetSearchQuery>},
    {"Search", On<&HCustomerCommand::Search>},
    {"GetPersonalSearch", On<&HCustomerCommand::GetPersonalSearch>},
    {"GetSearchResult", On<&HCustomerCommand::GetSearchResult>},
    {"SetExportCompany", On<&HCustomerCommand::SetExportCompany>},
    {"SetExportPerson", On<&HCustomerCommand::SetExportPerson>},
    {"ExportCompany", On<&HCustomerCommand::ExportCompany>},
    {"ExportPerson", On<&HCustomerCommand::ExportPerson>},
    {"SetImportCompany", On<&HCustomerCommand::SetImportCompany>},
    {"SetImportPerson", On<&HCustomerCommand::SetImportPerson>},
    {"SetBatchImport", On<&HCustomerCommand::SetBatchImport>},
    {"SetSearchTotalCompany", On<&HCustomerCommand::SetSearchTotalCompany>},
    {"SetSearchTotalPerson", On<&HCustomerCommand::SetSearchTotalPerson>},
    {"Total", On<&HCustomerCommand::Total>},
    {"GetTotalItems", On<&HCustomerCommand::GetTotalItems>},
    {"DeleteAll", On<&HCustomerCommand::DeleteAll>},
    {"CloseDatabase", On<&HCustomerCommand::CloseDatabase>},
    {"CloseIndexDatabase", On<&HCustomerCommand::CloseIndexDatabase>},
    {"GetYomiIndexTop", On<&HCustomerCommand::GetYomiIndexTop>},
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


// ---- lookups ------------------------------------------------------------------------------------------

const HValue& HCustomerCommand::GetDBName(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    HString name;
    GetCustomerDataFileName(Id(arguments, 0), Id(arguments, 1), name);
    return SetCommandResultText(name.GetText());
}

const HValue& HCustomerCommand::GetCustomer(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    const uint32_t wid = Id(arguments, 0);
    const uint32_t cid = Id(arguments, 1);
    const bool write = WriteMode(arguments, 2);
    const uint32_t dbid = Id(arguments, 3);
    return ObjectOrEmpty(dbid != 0 ? GetCustomerData(wid, dbid, cid, write) : ::GetCustomer(wid, cid, write));
}

const HValue& HCustomerCommand::GetPersonalCustomer(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return ObjectOrEmpty(GetPersonalCustomerSettings(Id(arguments, 0)));
}

const HValue& HCustomerCommand::NormalizeTel(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    HString out;
    ::NormalizeTel(GetArgumentText(arguments, 0).GetText(), out);
    return SetCommandResultText(out.GetText());
}

const HValue& HCustomerCommand::NormalizeMail(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    HString out;
    ::NormalizeMail(GetArgumentText(arguments, 0).GetText(), out);
    return SetCommandResultText(out.GetText());
}

const HValue& HCustomerCommand::GetCustomerByMail(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    const HString address = GetArgumentText(arguments, 1);
    return ObjectOrEmpty(FindCustomerByMail(Id(arguments, 0), false, address.GetText(), false));
}

const HValue& HCustomerCommand::GetYomiIndexTop(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return ObjectOrEmpty(OpenCustomerYomiIndexFile(Id(arguments, 0), WriteMode(arguments, 1)));
}

// ---- removal, repair and files ------------------------------------------------------------------------

const HValue& HCustomerCommand::Delete(HArgs& arguments)
{
    const uint32_t wid = RequestID("WID");
    const uint32_t cid = RequestID("CID");
    RequireRight(CanDeleteCustomer(wid, cid, 0, false), LrError::CustomerDeleteNotAllowed);
    if (RequestInt("FIX") != 0)
        FixCustomer(arguments);
    else
        DeleteCustomerByID(wid, cid);
    HString operation;
    operation.Format("%s%s", kAddressData, "の削除");
    WriteCustomerIdLog(wid, operation.GetText(), cid);
    return GetCommandEmptyValue();
}

const HValue& HCustomerCommand::FixCustomer(HArgs&)
{
    const uint32_t wid = RequestID("WID");
    const uint32_t cid = RequestID("CID");
    uint32_t dbid = RequestID("DBID");
    const uint32_t idxid = RequestID("IDXID");
    const HString searchItem = RequestText("SearchItem");
    HObject* card = FindCustomerCard(wid, true, cid);
    if (card != nullptr)
        dbid = card->GetProperty(CommandProp::DBID).GetDWord();
    HObject* record = dbid != 0 ? GetCustomerData(wid, dbid, cid, true) : nullptr;
    // Card and record that agree are not broken: nothing to repair.
    if (card != nullptr && record != nullptr && record->GetProperty(CommandProp::CID).GetDWord() == cid)
        return GetCommandEmptyValue();
    return TrueOrEmpty(::FixCustomer(wid, cid, dbid, idxid, searchItem.GetText()) != 0);
}

const HValue& HCustomerCommand::DeleteCheckedCustomer(HArgs&)
{
    const uint32_t wid = RequestID("WID");
    std::vector<uint32_t> cids;
    GetRequestIDList("CID", cids);
    // Every customer is asked for before the first goes: each removal is
    // stored on its own, so a refusal part-way would leave half a list.
    for (uint32_t cid : cids)
        RequireRight(CanDeleteCustomer(wid, cid, 0, false), LrError::CustomerDeleteNotAllowed);
    DeleteCheckedCustomers(wid, cids);
    HString operation;
    operation.Format("%s%s", kAddressData, "の削除");
    for (uint32_t cid : cids)
        WriteCustomerIdLog(wid, operation.GetText(), cid);
    return GetCommandEmptyValue();
}

const HValue& HCustomerCommand::DeleteAll(HArgs&)
{
    const uint32_t wid = RequestID("WID");
    const int32_t before = CountCustomerCards(wid, true);
    const int more = DeleteAllCustomers(wid);
    const int32_t after = CountCustomerCards(wid, true);
    HString operation;
    operation.Format("%s%s", kAddressData, "の一括削除");
    HString detail;
    detail.Format("%s=%d", "件数", before - after);
    WriteCustomerLog(wid, operation.GetText(), detail.GetText());
    return TrueOrEmpty(more != 0 && after > 0);
}

const HValue& HCustomerCommand::CloseDatabase(HArgs&)
{
    CloseCustomerDatabase();
    return GetCommandEmptyValue();
}

const HValue& HCustomerCommand::CloseIndexDatabase(HArgs&)
{
    CloseCustomerIndexDatabase(RequestID("WID"));
    return GetCommandEmptyValue();
}
