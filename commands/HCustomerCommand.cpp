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
#include "commands/PropertyNames.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "objdb/HCollection.h"
#include "script/ScriptNames.h"
#include "server/HCGIArgs.h"
#include "server/HMultiPart.h"

namespace {

using Method = HCommandMethod<HCustomerCommand>;

// Dispatch order: the first equal name wins.
const Method kMethods[] = {
    {"SetAccess", &HCustomerCommand::SetAccess},
    {"AccessCreate", &HCustomerCommand::AccessCreate},
    {"AccessModify", &HCustomerCommand::AccessModify},
    {"AccessDelete", &HCustomerCommand::AccessDelete},
    {"AccessFile", &HCustomerCommand::AccessFile},
    {"IsAccessDisable", &HCustomerCommand::IsAccessDisable},
    {"IsAccessCreate", &HCustomerCommand::IsAccessCreate},
    {"IsAccessModify", &HCustomerCommand::IsAccessModify},
    {"IsAccessDelete", &HCustomerCommand::IsAccessDelete},
    {"IsAccessFile", &HCustomerCommand::IsAccessFile},
    {"IsAccessItem", &HCustomerCommand::IsAccessItem},
    {"SetCompanyFixedItem", &HCustomerCommand::SetCompanyFixedItem},
    {"AddCompanyItem", &HCustomerCommand::AddCompanyItem},
    {"ModifyCompanyItem", &HCustomerCommand::ModifyCompanyItem},
    {"DeleteCompanyItem", &HCustomerCommand::DeleteCompanyItem},
    {"SetCompanyItemAccess", &HCustomerCommand::SetCompanyItemAccess},
    {"SetPersonFixedItem", &HCustomerCommand::SetPersonFixedItem},
    {"AddPersonItem", &HCustomerCommand::AddPersonItem},
    {"ModifyPersonItem", &HCustomerCommand::ModifyPersonItem},
    {"DeletePersonItem", &HCustomerCommand::DeletePersonItem},
    {"SetPersonItemAccess", &HCustomerCommand::SetPersonItemAccess},
    {"AddCompanyGroup", &HCustomerCommand::AddCompanyGroup},
    {"ModifyCompanyGroup", &HCustomerCommand::ModifyCompanyGroup},
    {"DeleteCompanyGroup", &HCustomerCommand::DeleteCompanyGroup},
    {"AddPersonGroup", &HCustomerCommand::AddPersonGroup},
    {"ModifyPersonGroup", &HCustomerCommand::ModifyPersonGroup},
    {"DeletePersonGroup", &HCustomerCommand::DeletePersonGroup},
    {"AddCompanyQuery", &HCustomerCommand::AddCompanyQuery},
    {"ModifyCompanyQuery", &HCustomerCommand::ModifyCompanyQuery},
    {"DeleteCompanyQuery", &HCustomerCommand::DeleteCompanyQuery},
    {"AddPersonQuery", &HCustomerCommand::AddPersonQuery},
    {"ModifyPersonQuery", &HCustomerCommand::ModifyPersonQuery},
    {"DeletePersonQuery", &HCustomerCommand::DeletePersonQuery},
    {"AddCompanyReportQuery", &HCustomerCommand::AddCompanyReportQuery},
    {"ModifyCompanyReportQuery", &HCustomerCommand::ModifyCompanyReportQuery},
    {"DeleteCompanyReportQuery", &HCustomerCommand::DeleteCompanyReportQuery},
    {"AddPersonReportQuery", &HCustomerCommand::AddPersonReportQuery},
    {"ModifyPersonReportQuery", &HCustomerCommand::ModifyPersonReportQuery},
    {"DeletePersonReportQuery", &HCustomerCommand::DeletePersonReportQuery},
    {"SetView", &HCustomerCommand::SetView},
    {"GetDBName", &HCustomerCommand::GetDBName},
    {"GetCustomer", &HCustomerCommand::GetCustomer},
    {"GetPersonalCustomer", &HCustomerCommand::GetPersonalCustomer},
    {"NormalizeTel", &HCustomerCommand::NormalizeTel},
    {"NormalizeMail", &HCustomerCommand::NormalizeMail},
    {"GetHistoryCount", &HCustomerCommand::GetHistoryCount},
    {"GetTempHistoryCount", &HCustomerCommand::GetTempHistoryCount},
    {"GetCustomerByMail", &HCustomerCommand::GetCustomerByMail},
    {"AddCompany", &HCustomerCommand::AddCompany},
    {"AddPerson", &HCustomerCommand::AddPerson},
    {"ModifyCompany", &HCustomerCommand::ModifyCompany},
    {"ModifyPerson", &HCustomerCommand::ModifyPerson},
    {"Delete", &HCustomerCommand::Delete},
    {"FixCustomer", &HCustomerCommand::FixCustomer},
    {"DeleteCheckedCustomer", &HCustomerCommand::DeleteCheckedCustomer},
    {"ChangeCompany", &HCustomerCommand::ChangeCompany},
    {"AddPersonMail", &HCustomerCommand::AddPersonMail},
    {"SortPersons", &HCustomerCommand::SortPersons},
    {"AddSection", &HCustomerCommand::AddSection},
    {"ModifySection", &HCustomerCommand::ModifySection},
    {"DeleteSection", &HCustomerCommand::DeleteSection},
    {"OpenSection", &HCustomerCommand::OpenSection},
    {"CloseSection", &HCustomerCommand::CloseSection},
    {"SetSearchItem", &HCustomerCommand::SetSearchItem},
    {"SetSearchCondition", &HCustomerCommand::SetSearchCondition},
    {"SetSearchQuery", &HCustomerCommand::SetSearchQuery},
    {"Search", &HCustomerCommand::Search},
    {"GetPersonalSearch", &HCustomerCommand::GetPersonalSearch},
    {"GetSearchResult", &HCustomerCommand::GetSearchResult},
    {"SetExportCompany", &HCustomerCommand::SetExportCompany},
    {"SetExportPerson", &HCustomerCommand::SetExportPerson},
    {"ExportCompany", &HCustomerCommand::ExportCompany},
    {"ExportPerson", &HCustomerCommand::ExportPerson},
    {"SetImportCompany", &HCustomerCommand::SetImportCompany},
    {"SetImportPerson", &HCustomerCommand::SetImportPerson},
    {"SetBatchImport", &HCustomerCommand::SetBatchImport},
    {"SetSearchTotalCompany", &HCustomerCommand::SetSearchTotalCompany},
    {"SetSearchTotalPerson", &HCustomerCommand::SetSearchTotalPerson},
    {"Total", &HCustomerCommand::Total},
    {"GetTotalItems", &HCustomerCommand::GetTotalItems},
    {"DeleteAll", &HCustomerCommand::DeleteAll},
    {"CloseDatabase", &HCustomerCommand::CloseDatabase},
    {"CloseIndexDatabase", &HCustomerCommand::CloseIndexDatabase},
    {"GetYomiIndexTop", &HCustomerCommand::GetYomiIndexTop},
    {"SetCompanyEnable", &HCustomerCommand::SetCompanyEnable},
    {"SetCompanyDisable", &HCustomerCommand::SetCompanyDisable},
};

const char kAddressData[] = "アドレスデータ";

const HValue& Request(const char* name) { return GetCGIArgs().GetValue(name); }
uint32_t RequestID(const char* name) { return Request(name).GetDWord(); }
int32_t RequestInt(const char* name) { return Request(name).GetInt(); }
HString RequestText(const char* name) { return HString(Request(name).GetText()); }

uint32_t Id(HArgs& arguments, int index) { return arguments.GetAt(index).GetDWord(); }
// Mode 2 opens for writing; anything less (or no argument) reads.
bool WriteMode(HArgs& arguments, int index)
{
    return index < arguments.GetCount() && arguments.GetAt(index).GetInt() >= 2;
}

const HValue& TrueOrEmpty(bool yes) { return yes ? GetCommandTrueValue() : GetCommandEmptyValue(); }
const HValue& ObjectOrEmpty(HObject* object)
{
    return object != nullptr ? GetCommandResultValue().SetObject(object) : GetCommandEmptyValue();
}

// A right the page asks for before it changes anything; the request is
// refused the same way when it comes without the page.
void RequireRight(bool allowed, int code)
{
    if (!allowed && !IsUncheckedCommandRun())
        throw HLRException(code, __FILE__, __LINE__);
}

// The value of a "Date" item is the page's variable of the item's name:
// the page turned the form's fields into a date before the call.
HValue PageValue(const char* name)
{
    int found = 0;
    const HValue& value = ResolveScriptPath(name, found);
    return found != 0 ? value : HValue();
}

// The values of the items the login user may see, in definition order; a
// multiple item takes every request value of its name, in request order.
HCustomerItemValues GatherItemValues(HObject* definitions)
{
    HCustomerItemValues values;
    HCGIArgs& args = GetCGIArgs();
    for (HObject* item : GetCollectionMembers(definitions)) {
        if (!IsItemAccessible(item))
            continue;
        const uint32_t n = item->GetOID();
        const HString type(item->GetProperty(CommandProp::Type).GetText());
        HString name;
        name.Format("%s%d", "Item", static_cast<int32_t>(n));
        const bool select = type.CompareNoCase("Select") == 0;
        if (item->GetProperty(CommandProp::Multiple).GetInt() != 0) {
            bool matched = false;
            HPosition pos = args.GetHeadPosition();
            while (pos != nullptr) {
                HProperty* argument = args.GetNext(pos);
                if (argument == nullptr || argument->GetName().CompareNoCase(name.GetText()) != 0)
                    continue;
                HCustomerItemValue entry{n, HValue()};
                if (select)
                    entry.value.SetString(HString(argument->value.GetText()));
                else
                    entry.value = argument->value;
                values.push_back(entry);
                matched = true;
            }
            if (!matched)
                values.push_back(HCustomerItemValue{n, HValue()});
            continue;
        }
        HCustomerItemValue entry{n, HValue()};
        if (type.CompareNoCase("Date") == 0) {
            entry.value = PageValue(name.GetText());
        } else if (select || type.CompareNoCase("Text") == 0) {
            entry.value.SetString(RequestText(name.GetText()));
        } else {
            entry.value = Request(name.GetText());
        }
        values.push_back(entry);
    }
    return values;
}

// The request's uploaded parts; whether one of them is an attached file.
bool GatherUploads(std::vector<HCustomerUpload>& uploads)
{
    bool file = false;
    HMultiPart& parts = GetMultiPart();
    HPosition pos = parts.GetHeadPosition();
    while (pos != nullptr) {
        HFileItem* part = parts.GetNext(pos);
        if (part == nullptr)
            continue;
        uploads.push_back(HCustomerUpload{part->GetName(), HString(part->value.GetText()), part});
        if (part->GetName().CompareNoCase("File") == 0)
            file = true;
    }
    return file;
}

void WriteCustomerIdLog(uint32_t wid, const char* operation, uint32_t cid)
{
    HString detail;
    detail.Format("%s=%d", kAddressData, static_cast<int32_t>(cid));
    HCustomerCommand::WriteCustomerLog(wid, operation, detail.GetText());
}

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


void HCustomerCommand::WriteCustomerLog(uint32_t wid, const char* operation, const char* detail)
{
    WriteAccessLog(static_cast<int32_t>(wid), "Customer", operation, detail);
}

// ---- access rights -----------------------------------------------------------------------------

const HValue& HCustomerCommand::SetAccess(HArgs&)
{
    static const char* const kRows[5][2] = {
        {"Access", "AccessUIDs"},
        {"AccessCreate", "CreateUIDs"},
        {"AccessModify", "ModifyUIDs"},
        {"AccessDelete", "DeleteUIDs"},
        {"AccessFile", "FileUIDs"},
    };
    HCustomerRight rights[5];
    for (int i = 0; i < 5; ++i) {
        rights[i].restrict = RequestInt(kRows[i][0]) != 0;
        GetRequestUserGroupIDs(kRows[i][1], rights[i].uids, rights[i].gids);
    }
    SetCustomerAccess(RequestID("WID"), rights);
    return GetCommandEmptyValue();
}

const HValue& HCustomerCommand::AccessCreate(HArgs&)
{
    if (!IsCustomerCreateAllowed())
        throw HLRException(LrError::CustomerCreateNotAllowed, __FILE__, __LINE__);
    return GetCommandEmptyValue();
}

const HValue& HCustomerCommand::AccessModify(HArgs& arguments)
{
    if (!AnswerModify(arguments))
        throw HLRException(LrError::CustomerModifyNotAllowed, __FILE__, __LINE__);
    return GetCommandEmptyValue();
}

const HValue& HCustomerCommand::AccessDelete(HArgs& arguments)
{
    if (!AnswerDelete(arguments))
        throw HLRException(LrError::CustomerDeleteNotAllowed, __FILE__, __LINE__);
    return GetCommandEmptyValue();
}

const HValue& HCustomerCommand::AccessFile(HArgs&)
{
    if (!IsCustomerFileAllowed())
        throw HLRException(LrError::CustomerFileNotAllowed, __FILE__, __LINE__);
    return GetCommandEmptyValue();
}

const HValue& HCustomerCommand::IsAccessDisable(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return TrueOrEmpty(IsCustomerAccessDisabled(RequestID("WID"), Id(arguments, 0)));
}

const HValue& HCustomerCommand::IsAccessCreate(HArgs&) { return TrueOrEmpty(IsCustomerCreateAllowed()); }

const HValue& HCustomerCommand::IsAccessModify(HArgs& arguments) { return TrueOrEmpty(AnswerModify(arguments)); }

const HValue& HCustomerCommand::IsAccessDelete(HArgs& arguments) { return TrueOrEmpty(AnswerDelete(arguments)); }

const HValue& HCustomerCommand::IsAccessFile(HArgs&) { return TrueOrEmpty(IsCustomerFileAllowed()); }

const HValue& HCustomerCommand::IsAccessItem(HArgs& arguments)
{
    const HValue& value = arguments.GetAt(0);
    if (value.GetType() != HValue::kObject || value.GetObject() == nullptr)
        return GetCommandEmptyValue();
    return TrueOrEmpty(IsItemAccessible(value.GetObject()));
}

bool HCustomerCommand::AnswerModify(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return false;
    return CanModifyCustomer(Id(arguments, 0), Id(arguments, 1), Id(arguments, 3), WriteMode(arguments, 2));
}

bool HCustomerCommand::AnswerDelete(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return false;
    if (arguments.GetCount() < 2)
        return IsCustomerDeleteAllowed();
    return CanDeleteCustomer(Id(arguments, 0), Id(arguments, 1), Id(arguments, 3), WriteMode(arguments, 2));
}

const HValue& HCustomerCommand::SetCompanyEnable(HArgs&)
{
    ::SetCompanyEnable(RequestID("WID"));
    return GetCommandEmptyValue();
}

const HValue& HCustomerCommand::SetCompanyDisable(HArgs&)
{
    ::SetCompanyDisable(RequestID("WID"));
    return GetCommandEmptyValue();
}

// ---- entering and changing -------------------------------------------------------------------------

const HValue& HCustomerCommand::AddCompany(HArgs&) { return EnterCustomer(Kind::kCompany, false); }
const HValue& HCustomerCommand::AddPerson(HArgs&) { return EnterCustomer(Kind::kPerson, false); }
const HValue& HCustomerCommand::ModifyCompany(HArgs&) { return EnterCustomer(Kind::kCompany, true); }
const HValue& HCustomerCommand::ModifyPerson(HArgs&) { return EnterCustomer(Kind::kPerson, true); }

const HValue& HCustomerCommand::EnterCustomer(Kind kind, bool change)
{
    const bool person = kind == Kind::kPerson;
    const uint32_t wid = RequestID("WID");
    const uint32_t cid = change ? RequestID("CID") : 0;
    HCustomerInput input;
    const bool files = GatherUploads(input.uploads);
    // The rights first, so that a refused request touches no file.
    if (change)
        RequireRight(CanModifyCustomer(wid, cid, 0, false), LrError::CustomerModifyNotAllowed);
    else
        RequireRight(IsCustomerCreateAllowed(), LrError::CustomerCreateNotAllowed);
    if (files)
        RequireRight(IsCustomerFileAllowed(), LrError::CustomerFileNotAllowed);

    input.cgid = static_cast<uint32_t>(RequestInt("SCGID"));
    input.name = RequestText("Name");
    input.yomi = RequestText("Yomi");
    input.code = RequestText("Code");
    input.tels = RequestText("Tel");
    if (person) {
        input.mails = RequestText("Mail");
        input.stop = RequestInt("Stop") != 0;
        input.sectionId = RequestID("SectionID");
        if (!change) {
            input.companyId = RequestID("CompanyID");
            input.companyDb = RequestID("CompanyDB");
        }
    }
    input.items = GatherItemValues(person ? GetPersonItems(wid, false) : GetCompanyItems(wid, false));
    GetRequestIDList("UIDs", input.uids);
    if (change)
        GetRequestIDList("Delete", input.deleteFiles);

    HObject* card = nullptr;
    if (change)
        card = person ? ::ModifyPerson(wid, cid, input) : ::ModifyCompany(wid, cid, input);
    else
        card = person ? ::AddPerson(wid, input) : ::AddCompany(wid, input);
    if (card == nullptr)
        return GetCommandEmptyValue();
    HString operation;
    operation.Format("%s%s%s", person ? "顧客" : "会社", "データ", change ? "の変更" : "の登録");
    WriteCustomerIdLog(wid, operation.GetText(), card->GetOID());
    return GetCommandResultValue().SetObject(card);
}

const HValue& HCustomerCommand::ChangeCompany(HArgs& arguments)
{
    if (arguments.GetCount() < 4)
        return GetCommandEmptyValue();
    const uint32_t wid = Id(arguments, 0);
    const uint32_t cid = Id(arguments, 1);
    RequireRight(CanModifyCustomer(wid, cid, 0, false), LrError::CustomerModifyNotAllowed);
    HObject* card = FindCustomerCard(wid, true, cid);
    if (card == nullptr)
        throw HLRException(LrError::CustomerNotFound, __FILE__, __LINE__);
    ::ChangeCompany(wid, card, Id(arguments, 2), Id(arguments, 3), arguments.GetAt(4).GetInt());
    HString operation;
    operation.Format("%s%s", kAddressData, "の変更");
    WriteCustomerIdLog(wid, operation.GetText(), cid);
    return GetCommandEmptyValue();
}

const HValue& HCustomerCommand::AddPersonMail(HArgs& arguments)
{
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    const uint32_t wid = Id(arguments, 0);
    const uint32_t cid = Id(arguments, 1);
    RequireRight(CanModifyCustomer(wid, cid, 0, false), LrError::CustomerModifyNotAllowed);
    const HString address = GetArgumentText(arguments, 2);
    HObject* card = ::AddPersonMail(wid, cid, address.GetText());
    HString operation;
    operation.Format("%s%s", kAddressData, "の変更");
    WriteCustomerIdLog(wid, operation.GetText(), cid);
    return GetCommandResultValue().SetObject(card);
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
