#include "commands/HFormCommand.h"

#include <vector>

#include "core/HException.h"
#include "core/TextUtils.h"

namespace {

using Method = HCommandMethod<HFormCommand>;

// Dispatch order: the first equal name wins.
const Method kMethods[] = {
    {"CreateSystem", &HFormCommand::CreateSystem},
    {"Modify", &HFormCommand::Modify},
    {"SetAvailable", &HFormCommand::SetAvailable},
    {"SetAccess", &HFormCommand::SetAccess},
    {"AccessCreate", &HFormCommand::AccessCreate},
    {"AccessModify", &HFormCommand::AccessModify},
    {"AccessDelete", &HFormCommand::AccessDelete},
    {"AccessFile", &HFormCommand::AccessFile},
    {"AccessComment", &HFormCommand::AccessComment},
    {"IsAccessDisable", &HFormCommand::IsAccessDisable},
    {"IsAccessCreate", &HFormCommand::IsAccessCreate},
    {"IsAccessModify", &HFormCommand::IsAccessModify},
    {"IsAccessDelete", &HFormCommand::IsAccessDelete},
    {"IsAccessFile", &HFormCommand::IsAccessFile},
    {"IsAccessComment", &HFormCommand::IsAccessComment},
    {"GetFileDir", &HFormCommand::GetFileDir},
    {"SetFixedItem", &HFormCommand::SetFixedItem},
    {"AddItem", &HFormCommand::AddItem},
    {"ModifyItem", &HFormCommand::ModifyItem},
    {"DeleteItem", &HFormCommand::DeleteItem},
    {"AddQuery", &HFormCommand::AddQuery},
    {"ModifyQuery", &HFormCommand::ModifyQuery},
    {"DeleteQuery", &HFormCommand::DeleteQuery},
    {"GetFormTop", &HFormCommand::GetFormTop},
    {"GetFormIndex", &HFormCommand::GetFormIndex},
    {"GetFormData", &HFormCommand::GetFormData},
    {"GetPersonalForm", &HFormCommand::GetPersonalForm},
    {"AddReportQuery", &HFormCommand::AddReportQuery},
    {"ModifyReportQuery", &HFormCommand::ModifyReportQuery},
    {"DeleteReportQuery", &HFormCommand::DeleteReportQuery},
    {"SetNotify", &HFormCommand::SetNotify},
    {"SetNotifyMail", &HFormCommand::SetNotifyMail},
    {"SetView", &HFormCommand::SetView},
    {"SetInformation", &HFormCommand::SetInformation},
    {"GetPersonalInfo", &HFormCommand::GetPersonalInfo},
    {"SetSearchQuery", &HFormCommand::SetSearchQuery},
    {"SetSearchCondition", &HFormCommand::SetSearchCondition},
    {"SetSearchConditionFromHistory", &HFormCommand::SetSearchConditionFromHistory},
    {"Search", &HFormCommand::Search},
    {"GetPersonalSearch", &HFormCommand::GetPersonalSearch},
    {"GetSearchResult", &HFormCommand::GetSearchResult},
    {"GetPersonalSearchHistories", &HFormCommand::GetPersonalSearchHistories},
    {"GetPersonalImport", &HFormCommand::GetPersonalImport},
    {"SetPersonalImport", &HFormCommand::SetPersonalImport},
    {"GetPersonalExport", &HFormCommand::GetPersonalExport},
    {"SetPersonalExport", &HFormCommand::SetPersonalExport},
    {"Export", &HFormCommand::Export},
    {"IsConfirmTotal", &HFormCommand::IsConfirmTotal},
    {"SetSearchTotalUsers", &HFormCommand::SetSearchTotalUsers},
    {"SetSearchTotalItems", &HFormCommand::SetSearchTotalItems},
    {"Total", &HFormCommand::Total},
    {"GetTotalUsers", &HFormCommand::GetTotalUsers},
    {"GetTotalItems", &HFormCommand::GetTotalItems},
    {"GetTotalCount", &HFormCommand::GetTotalCount},
    {"GetDraft", &HFormCommand::GetDraft},
    {"InitDraft", &HFormCommand::InitDraft},
    {"DeleteDraft", &HFormCommand::DeleteDraft},
    {"SetDraft", &HFormCommand::SetDraft},
    {"AddDraftCustomer", &HFormCommand::AddDraftCustomer},
    {"RemoveDraftCustomer", &HFormCommand::RemoveDraftCustomer},
    {"AddDraftPerson", &HFormCommand::AddDraftPerson},
    {"RemoveDraftPerson", &HFormCommand::RemoveDraftPerson},
    {"AddDocument", &HFormCommand::AddDocument},
    {"ModifyDocument", &HFormCommand::ModifyDocument},
    {"DeleteDocument", &HFormCommand::DeleteDocument},
    {"Notify", &HFormCommand::Notify},
    {"AddComment", &HFormCommand::AddComment},
    {"DeleteComment", &HFormCommand::DeleteComment},
    {"IsAvailableSystem", &HFormCommand::IsAvailableSystem},
    {"CloseDatabase", &HFormCommand::CloseDatabase},
    {"CloseIndexDatabase", &HFormCommand::CloseIndexDatabase},
    {"DeleteAll", &HFormCommand::DeleteAll},
};

}  // namespace

HFormCommand::~HFormCommand() = default;

const HValue& HFormCommand::CallMethod(const char* name, HArgs& arguments)
{
    return DispatchCommandMethod(*this, kMethods, name, arguments);
}

const char* const* HFormCommand::GetMethodNames(size_t& count) { return GetCommandMethodNames(kMethods, count); }

bool HFormCommand::IsMethodBuilt(const char* name)
{
    return IsCommandMethodListed(kMethods, name);
}
