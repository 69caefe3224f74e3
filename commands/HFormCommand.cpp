/*
 * Turns the method names of the Form command, which arrive as text, into calls of handlers spread
 * over five classes for the application, access rights, settings, searches and documents. One
 * constant table pairs each name with a wrapper around its handler. Calling, listing and testing a
 * name all go through that table, so the three can't disagree about which methods exist. A new
 * handler therefore becomes reachable by adding one row, and removing a row takes the method out
 * of all three at once. The table is never changed at run time and holds no state of a request.
 */
#include "commands/HFormCommand.h"


#include "core/TextUtils.h"

namespace {

using Method = HCommandAreaMethod<HFormCommand>;

// Makes a separate RunAreaMethod function for each handler, as the handler is a template argument
// and not a run-time value. The handlers belong to different classes, yet their wrappers share one
// pointer type and fit in one table: On<&HFormSearchMethods::Total> is the address of the wrapper
// for that method alone. A misspelt handler stops the build, but a misspelt name string compiles
// and leaves the method unreachable under its intended name.
template <auto Handler>
constexpr auto On = &RunAreaMethod<HFormCommand, Handler>;

// Dispatch order: the first equal name wins.
const Method kMethods[] = {
    {"CreateSystem", On<&HFormApplicationMethods::CreateSystem>},
    {"Modify", On<&HFormApplicationMethods::Modify>},
    {"SetAvailable", On<&HFormApplicationMethods::SetAvailable>},
    {"SetAccess", On<&HFormAccessMethods::SetAccess>},
    {"AccessCreate", On<&HFormAccessMethods::AccessCreate>},
    {"AccessModify", On<&HFormAccessMethods::AccessModify>},
    {"AccessDelete", On<&HFormAccessMethods::AccessDelete>},
    {"AccessFile", On<&HFormAccessMethods::AccessFile>},
    {"AccessComment", On<&HFormAccessMethods::AccessComment>},
    {"IsAccessDisable", On<&HFormAccessMethods::IsAccessDisable>},
    {"IsAccessCreate", On<&HFormAccessMethods::IsAccessCreate>},
    {"IsAccessModify", On<&HFormAccessMethods::IsAccessModify>},
    {"IsAccessDelete", On<&HFormAccessMethods::IsAccessDelete>},
    {"IsAccessFile", On<&HFormAccessMethods::IsAccessFile>},
    {"IsAccessComment", On<&HFormAccessMethods::IsAccessComment>},
    {"GetFileDir", On<&HFormApplicationMethods::GetFileDir>},
    {"SetFixedItem", On<&HFormSettingMethods::SetFixedItem>},
    {"AddItem", On<&HFormSettingMethods::AddItem>},
    {"ModifyItem", On<&HFormSettingMethods::ModifyItem>},
    {"DeleteItem", On<&HFormSettingMethods::DeleteItem>},
    {"AddQuery", On<&HFormSettingMethods::AddQuery>},
    {"ModifyQuery", On<&HFormSettingMethods::ModifyQuery>},
    {"DeleteQuery", On<&HFormSettingMethods::DeleteQuery>},
    {"GetFormTop", On<&HFormApplicationMethods::GetFormTop>},
    {"GetFormIndex", On<&HFormApplicationMethods::GetFormIndex>},
    {"GetFormData", On<&HFormApplicationMethods::GetFormData>},
    {"GetPersonalForm", On<&HFormApplicationMethods::GetPersonalForm>},
    {"AddReportQuery", On<&HFormSettingMethods::AddReportQuery>},
    {"ModifyReportQuery", On<&HFormSettingMethods::ModifyReportQuery>},
    {"DeleteReportQuery", On<&HFormSettingMethods::DeleteReportQuery>},
    {"SetNotify", On<&HFormSettingMethods::SetNotify>},
    {"SetNotifyMail", On<&HFormSettingMethods::SetNotifyMail>},
    {"SetView", On<&HFormSettingMethods::SetView>},
    {"SetInformation", On<&HFormSettingMethods::SetInformation>},
    {"GetPersonalInfo", On<&HFormApplicationMethods::GetPersonalInfo>},
    {"SetSearchQuery", On<&HFormSearchMethods::SetSearchQuery>},
    {"SetSearchCondition", On<&HFormSearchMethods::SetSearchCondition>},
    {"SetSearchConditionFromHistory", On<&HFormSearchMethods::SetSearchConditionFromHistory>},
    {"Search", On<&HFormSearchMethods::Search>},
    {"GetPersonalSearch", On<&HFormSearchMethods::GetPersonalSearch>},
    {"GetSearchResult", On<&HFormSearchMethods::GetSearchResult>},
    {"GetPersonalSearchHistories", On<&HFormSearchMethods::GetPersonalSearchHistories>},
    {"GetPersonalImport", On<&HFormSearchMethods::GetPersonalImport>},
    {"SetPersonalImport", On<&HFormSearchMethods::SetPersonalImport>},
    {"GetPersonalExport", On<&HFormSearchMethods::GetPersonalExport>},
    {"SetPersonalExport", On<&HFormSearchMethods::SetPersonalExport>},
    {"Export", On<&HFormSearchMethods::Export>},
    {"IsConfirmTotal", On<&HFormSearchMethods::IsConfirmTotal>},
    {"SetSearchTotalUsers", On<&HFormSearchMethods::SetSearchTotalUsers>},
    {"SetSearchTotalItems", On<&HFormSearchMethods::SetSearchTotalItems>},
    {"Total", On<&HFormSearchMethods::Total>},
    {"GetTotalUsers", On<&HFormSearchMethods::GetTotalUsers>},
    {"GetTotalItems", On<&HFormSearchMethods::GetTotalItems>},
    {"GetTotalCount", On<&HFormSearchMethods::GetTotalCount>},
    {"GetDraft", On<&HFormDocumentMethods::GetDraft>},
    {"InitDraft", On<&HFormDocumentMethods::InitDraft>},
    {"DeleteDraft", On<&HFormDocumentMethods::DeleteDraft>},
    {"SetDraft", On<&HFormDocumentMethods::SetDraft>},
    {"AddDraftCustomer", On<&HFormDocumentMethods::AddDraftCustomer>},
    {"RemoveDraftCustomer", On<&HFormDocumentMethods::RemoveDraftCustomer>},
    {"AddDraftPerson", On<&HFormDocumentMethods::AddDraftPerson>},
    {"RemoveDraftPerson", On<&HFormDocumentMethods::RemoveDraftPerson>},
    {"AddDocument", On<&HFormDocumentMethods::AddDocument>},
    {"ModifyDocument", On<&HFormDocumentMethods::ModifyDocument>},
    {"DeleteDocument", On<&HFormDocumentMethods::DeleteDocument>},
    {"Notify", On<&HFormDocumentMethods::Notify>},
    {"AddComment", On<&HFormDocumentMethods::AddComment>},
    {"DeleteComment", On<&HFormDocumentMethods::DeleteComment>},
    {"IsAvailableSystem", On<&HFormApplicationMethods::IsAvailableSystem>},
    {"CloseDatabase", On<&HFormApplicationMethods::CloseDatabase>},
    {"CloseIndexDatabase", On<&HFormApplicationMethods::CloseIndexDatabase>},
    {"DeleteAll", On<&HFormDocumentMethods::DeleteAll>},
};

}  // namespace

// Defined here and only declared in the header, so the destructor's code is generated in this
// source file and not wherever the header is included.
HFormCommand::~HFormCommand() = default;

// Runs the handler listed under the name on this very object and passes the arguments through
// untouched. "Total", for example, leads to HFormSearchMethods::Total, which does its own reading
// of the arguments.
const HValue& HFormCommand::CallMethod(const char* name, HArgs& arguments)
{
    return DispatchCommandMethod(*this, kMethods, name, arguments);
}

// The names come from the dispatch table itself, so no second list has to be kept in step. The
// length is given through count, and the returned pointer is to be read together with it.
const char* const* HFormCommand::GetMethodNames(size_t& count) { return GetCommandMethodNames(kMethods, count); }

// Looks the name up in the table without running a handler, so it can be asked ahead of CallMethod
// and needs no arguments. It tells that a row exists, not that the user may use the method.
bool HFormCommand::IsMethodBuilt(const char* name)
{
    return IsCommandMethodListed(kMethods, name);
}
