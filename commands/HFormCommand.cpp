#include "commands/HFormCommand.h"

#include <vector>

#include "core/HException.h"
#include "core/TextUtils.h"

namespace {

using Method = HCommandMethod<HFormCommand>;

// Dispatch order: the first equal name wins.
const Method kMethods[] = {
    {"CreateSystem", &HFormCommand::HandledLater},
    {"Modify", &HFormCommand::HandledLater},
    {"SetAvailable", &HFormCommand::HandledLater},
    {"SetAccess", &HFormCommand::HandledLater},
    {"AccessCreate", &HFormCommand::HandledLater},
    {"AccessModify", &HFormCommand::HandledLater},
    {"AccessDelete", &HFormCommand::HandledLater},
    {"AccessFile", &HFormCommand::HandledLater},
    {"AccessComment", &HFormCommand::HandledLater},
    {"IsAccessDisable", &HFormCommand::HandledLater},
    {"IsAccessCreate", &HFormCommand::HandledLater},
    {"IsAccessModify", &HFormCommand::HandledLater},
    {"IsAccessDelete", &HFormCommand::HandledLater},
    {"IsAccessFile", &HFormCommand::HandledLater},
    {"IsAccessComment", &HFormCommand::HandledLater},
    {"GetFileDir", &HFormCommand::HandledLater},
    {"SetFixedItem", &HFormCommand::HandledLater},
    {"AddItem", &HFormCommand::HandledLater},
    {"ModifyItem", &HFormCommand::HandledLater},
    {"DeleteItem", &HFormCommand::HandledLater},
    {"AddQuery", &HFormCommand::HandledLater},
    {"ModifyQuery", &HFormCommand::HandledLater},
    {"DeleteQuery", &HFormCommand::HandledLater},
    {"GetFormTop", &HFormCommand::HandledLater},
    {"GetFormIndex", &HFormCommand::HandledLater},
    {"GetFormData", &HFormCommand::HandledLater},
    {"GetPersonalForm", &HFormCommand::HandledLater},
    {"AddReportQuery", &HFormCommand::HandledLater},
    {"ModifyReportQuery", &HFormCommand::HandledLater},
    {"DeleteReportQuery", &HFormCommand::HandledLater},
    {"SetNotify", &HFormCommand::HandledLater},
    {"SetNotifyMail", &HFormCommand::HandledLater},
    {"SetView", &HFormCommand::HandledLater},
    {"SetInformation", &HFormCommand::HandledLater},
    {"GetPersonalInfo", &HFormCommand::HandledLater},
    {"SetSearchQuery", &HFormCommand::HandledLater},
    {"SetSearchCondition", &HFormCommand::HandledLater},
    {"SetSearchConditionFromHistory", &HFormCommand::HandledLater},
    {"Search", &HFormCommand::HandledLater},
    {"GetPersonalSearch", &HFormCommand::HandledLater},
    {"GetSearchResult", &HFormCommand::HandledLater},
    {"GetPersonalSearchHistories", &HFormCommand::HandledLater},
    {"GetPersonalImport", &HFormCommand::HandledLater},
    {"SetPersonalImport", &HFormCommand::HandledLater},
    {"GetPersonalExport", &HFormCommand::HandledLater},
    {"SetPersonalExport", &HFormCommand::HandledLater},
    {"Export", &HFormCommand::HandledLater},
    {"IsConfirmTotal", &HFormCommand::HandledLater},
    {"SetSearchTotalUsers", &HFormCommand::HandledLater},
    {"SetSearchTotalItems", &HFormCommand::HandledLater},
    {"Total", &HFormCommand::HandledLater},
    {"GetTotalUsers", &HFormCommand::HandledLater},
    {"GetTotalItems", &HFormCommand::HandledLater},
    {"GetTotalCount", &HFormCommand::HandledLater},
    {"GetDraft", &HFormCommand::HandledLater},
    {"InitDraft", &HFormCommand::HandledLater},
    {"DeleteDraft", &HFormCommand::HandledLater},
    {"SetDraft", &HFormCommand::HandledLater},
    {"AddDraftCustomer", &HFormCommand::HandledLater},
    {"RemoveDraftCustomer", &HFormCommand::HandledLater},
    {"AddDraftPerson", &HFormCommand::HandledLater},
    {"RemoveDraftPerson", &HFormCommand::HandledLater},
    {"AddDocument", &HFormCommand::HandledLater},
    {"ModifyDocument", &HFormCommand::HandledLater},
    {"DeleteDocument", &HFormCommand::HandledLater},
    {"Notify", &HFormCommand::HandledLater},
    {"AddComment", &HFormCommand::HandledLater},
    {"DeleteComment", &HFormCommand::HandledLater},
    {"IsAvailableSystem", &HFormCommand::HandledLater},
    {"CloseDatabase", &HFormCommand::HandledLater},
    {"CloseIndexDatabase", &HFormCommand::HandledLater},
    {"DeleteAll", &HFormCommand::HandledLater},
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
    return IsCommandMethodBuilt(kMethods, name, &HFormCommand::HandledLater);
}

const HValue& HFormCommand::HandledLater(HArgs&) { throw HServerException(501, __FILE__, __LINE__); }
