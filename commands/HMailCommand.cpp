/*
 * Routes the calls a page makes on the "Mail" script object to handlers spread over several
 * classes. CallMethod first has NamedApplication work out which application the call concerns,
 * then has interrupted mail changes of that application finished, and then looks the name up in
 * kMethods, whose row leads to the handler. That order matters: a handler run first could show or
 * change mails that are still half moved or half deleted. The queries about method names read the
 * same table as the dispatch, so both agree on which names exist. The handlers themselves are not
 * implemented here.
 */
#include "app/HLRSystem.h"
#include "commands/HMailCommand.h"

#include "app/HLRSystem.h"
#include "commands/CommandGuards.h"
#include "core/TextUtils.h"
#include "maillogic/MailTrash.h"
#include "objdb/HArgs.h"
#include "server/HCGIArgs.h"

namespace {

using Method = HCommandAreaMethod<HMailCommand>;

// Turns a handler into the function pointer that a table row stores. The handler is a template
// argument, not run-time data, so member functions of different classes, whose pointer types
// differ, can sit side by side in one array of Method. For example, On<&HMailRecordMethods::View>
// is the address of RunAreaMethod<HMailCommand, &HMailRecordMethods::View>, a function generated
// for that one handler. A row naming a handler that does not exist therefore stops the build
// instead of failing when a page calls it.
template <auto Handler>
constexpr auto On = &RunAreaMethod<HMailCommand, Handler>;

// Dispatch order: the first equal name wins.
const Method kMethods[] = {
    {"View", On<&HMailRecordMethods::View>},
    {"ViewHtml", On<&HMailRecordMethods::ViewHtml>},
    {"GetBody", On<&HMailRecordMethods::GetBody>},
    {"GetBodyHtml", On<&HMailRecordMethods::GetBodyHtml>},
    {"GetMailTop", On<&HMailRecordMethods::GetMailTop>},
    {"GetMailIndex", On<&HMailRecordMethods::GetMailIndex>},
    {"GetWorkIndexTop", On<&HMailRecordMethods::GetWorkIndexTop>},
    {"GetMail", On<&HMailRecordMethods::GetMail>},
    {"GetReceivedMailData", On<&HMailRecordMethods::GetReceivedMailData>},
    {"GetSentMailData", On<&HMailRecordMethods::GetSentMailData>},
    {"GetIndexMails", On<&HMailListMethods::GetIndexMails>},
    {"GetIndexPrevID", On<&HMailListMethods::GetIndexPrevID>},
    {"GetIndexNextID", On<&HMailListMethods::GetIndexNextID>},
    {"GetIncludedMailData", On<&HMailRecordMethods::GetIncludedMailData>},
    {"IsMailSource", On<&HMailRecordMethods::IsMailSource>},
    {"GetSourceDir", On<&HMailRecordMethods::GetSourceDir>},
    {"GetReceivedDir", On<&HMailRecordMethods::GetReceivedDir>},
    {"GetSentDir", On<&HMailRecordMethods::GetSentDir>},
    {"CloseDatabase", On<&HMailRecordMethods::CloseDatabase>},
    {"CloseIndexDatabase", On<&HMailRecordMethods::CloseIndexDatabase>},
    {"CloseWorkDatabase", On<&HMailRecordMethods::CloseWorkDatabase>},
    {"DeleteAll", On<&HMailWorkMethods::DeleteAll>},
    {"IsDisableToAddSystem", On<&HMailSettingMethods::IsDisableToAddSystem>},
    {"AddSystem", On<&HMailSettingMethods::AddSystem>},
    {"ModifySystem", On<&HMailSettingMethods::ModifySystem>},
    {"DeleteSystem", On<&HMailSettingMethods::DeleteSystem>},
    {"AddAccount", On<&HMailSettingMethods::AddAccount>},
    {"ModifyAccount", On<&HMailSettingMethods::ModifyAccount>},
    {"DeleteAccount", On<&HMailSettingMethods::DeleteAccount>},
    {"CheckAccount", On<&HMailSettingMethods::CheckAccount>},
    {"SetAutoReceive", On<&HMailSettingMethods::SetAutoReceive>},
    {"SetLog", On<&HMailSettingMethods::SetLog>},
    {"AddFrom", On<&HMailSettingMethods::AddFrom>},
    {"ModifyFrom", On<&HMailSettingMethods::ModifyFrom>},
    {"DeleteFrom", On<&HMailSettingMethods::DeleteFrom>},
    {"GetFrom", On<&HMailSettingMethods::GetFrom>},
    {"SetAccess", On<&HMailSettingMethods::SetAccess>},
    {"AccessModify", On<&HMailAccessMethods::AccessModify>},
    {"AccessDelete", On<&HMailAccessMethods::AccessDelete>},
    {"AccessSend", On<&HMailAccessMethods::AccessSend>},
    {"AccessFile", On<&HMailAccessMethods::AccessFile>},
    {"AccessComment", On<&HMailAccessMethods::AccessComment>},
    {"IsAccessDisable", On<&HMailAccessMethods::IsAccessDisable>},
    {"IsAccessModify", On<&HMailAccessMethods::IsAccessModify>},
    {"IsAccessDelete", On<&HMailAccessMethods::IsAccessDelete>},
    {"IsAccessSend", On<&HMailAccessMethods::IsAccessSend>},
    {"IsAccessFile", On<&HMailAccessMethods::IsAccessFile>},
    {"IsAccessComment", On<&HMailAccessMethods::IsAccessComment>},
    {"AddStatus", On<&HMailSettingMethods::AddStatus>},
    {"ModifyStatus", On<&HMailSettingMethods::ModifyStatus>},
    {"DeleteStatus", On<&HMailRuleMethods::DeleteStatus>},
    {"SetFixedStatus", On<&HMailRuleMethods::SetFixedStatus>},
    {"AddStatusAuto", On<&HMailRuleMethods::AddStatusAuto>},
    {"ModifyStatusAuto", On<&HMailRuleMethods::ModifyStatusAuto>},
    {"DeleteStatusAuto", On<&HMailRuleMethods::DeleteStatusAuto>},
    {"AddItem", On<&HMailRuleMethods::AddItem>},
    {"ModifyItem", On<&HMailRuleMethods::ModifyItem>},
    {"DeleteItem", On<&HMailRuleMethods::DeleteItem>},
    {"AddItemRule", On<&HMailRuleMethods::AddItemRule>},
    {"ModifyItemRule", On<&HMailRuleMethods::ModifyItemRule>},
    {"DeleteItemRule", On<&HMailRuleMethods::DeleteItemRule>},
    {"AddTemplateRule", On<&HMailRuleMethods::AddTemplateRule>},
    {"ModifyTemplateRule", On<&HMailRuleMethods::ModifyTemplateRule>},
    {"DeleteTemplateRule", On<&HMailRuleMethods::DeleteTemplateRule>},
    {"SetDefaultTemplate", On<&HMailRuleMethods::SetDefaultTemplate>},
    {"TranslateArgs", On<&HMailDraftMethods::TranslateArgs>},
    {"CutLineString", On<&HMailDraftMethods::CutLineString>},
    {"AddSignature", On<&HMailRuleMethods::AddSignature>},
    {"ModifySignature", On<&HMailRuleMethods::ModifySignature>},
    {"DeleteSignature", On<&HMailRuleMethods::DeleteSignature>},
    {"SetDefaultSignature", On<&HMailRuleMethods::SetDefaultSignature>},
    {"SetAutoAssign", On<&HMailRuleMethods::SetAutoAssign>},
    {"AddAutoAssign", On<&HMailRuleMethods::AddAutoAssign>},
    {"ModifyAutoAssign", On<&HMailRuleMethods::ModifyAutoAssign>},
    {"DeleteAutoAssign", On<&HMailRuleMethods::DeleteAutoAssign>},
    {"AddReportQuery", On<&HMailRuleMethods::AddReportQuery>},
    {"ModifyReportQuery", On<&HMailRuleMethods::ModifyReportQuery>},
    {"DeleteReportQuery", On<&HMailRuleMethods::DeleteReportQuery>},
    {"AddFromRule", On<&HMailRuleMethods::AddFromRule>},
    {"ModifyFromRule", On<&HMailRuleMethods::ModifyFromRule>},
    {"DeleteFromRule", On<&HMailRuleMethods::DeleteFromRule>},
    {"AddCustomerRule", On<&HMailRuleMethods::AddCustomerRule>},
    {"ModifyCustomerRule", On<&HMailRuleMethods::ModifyCustomerRule>},
    {"DeleteCustomerRule", On<&HMailRuleMethods::DeleteCustomerRule>},
    {"GetDefaultCustomer", On<&HMailRuleMethods::GetDefaultCustomer>},
    {"ChangeAutoReplyStatus", On<&HMailRuleMethods::ChangeAutoReplyStatus>},
    {"SetAutoReply", On<&HMailRuleMethods::SetAutoReply>},
    {"AddAutoReplyRule", On<&HMailRuleMethods::AddAutoReplyRule>},
    {"ModifyAutoReplyRule", On<&HMailRuleMethods::ModifyAutoReplyRule>},
    {"DeleteAutoReplyRule", On<&HMailRuleMethods::DeleteAutoReplyRule>},
    {"GetAutoForwardUIDs", On<&HMailSettingMethods::GetAutoForwardUIDs>},
    {"ChangeAutoForwardStatus", On<&HMailRuleMethods::ChangeAutoForwardStatus>},
    {"SetAutoForward", On<&HMailRuleMethods::SetAutoForward>},
    {"AddAutoForwardRule", On<&HMailRuleMethods::AddAutoForwardRule>},
    {"ModifyAutoForwardRule", On<&HMailRuleMethods::ModifyAutoForwardRule>},
    {"DeleteAutoForwardRule", On<&HMailRuleMethods::DeleteAutoForwardRule>},
    {"SetCommonConfig", On<&HMailSettingMethods::SetCommonConfig>},
    {"SetNotify", On<&HMailNotifyMethods::SetNotify>},
    {"SetAssignedNotify", On<&HMailNotifyMethods::SetAssignedNotify>},
    {"SetToDoNotify", On<&HMailNotifyMethods::SetToDoNotify>},
    {"SetReceivedNotify", On<&HMailNotifyMethods::SetReceivedNotify>},
    {"SetView", On<&HMailSettingMethods::SetView>},
    {"SetAlert", On<&HMailSettingMethods::SetAlert>},
    {"SetInformation", On<&HMailSettingMethods::SetInformation>},
    {"GetPersonalMail", On<&HMailRecordMethods::GetPersonalMail>},
    {"GetPersonalInfo", On<&HMailRecordMethods::GetPersonalInfo>},
    {"GetPersonalSearch", On<&HMailSearchMethods::GetPersonalSearch>},
    {"SetSearchCondition", On<&HMailSearchMethods::SetSearchCondition>},
    {"ClearSearchResult", On<&HMailSearchMethods::ClearSearchResult>},
    {"SetSearchConditionFromHistory", On<&HMailSearchMethods::SetSearchConditionFromHistory>},
    {"MakeSearchSelected", On<&HMailSearchMethods::MakeSearchSelected>},
    {"SetPersonalSelected", On<&HMailSearchMethods::SetPersonalSelected>},
    {"GetPersonalSelected", On<&HMailSearchMethods::GetPersonalSelected>},
    {"Search", On<&HMailSearchMethods::Search>},
    {"SearchIndex", On<&HMailSearchMethods::SearchIndex>},
    {"GetSearchResult", On<&HMailSearchMethods::GetSearchResult>},
    {"GetPersonalSearchHistories", On<&HMailSearchMethods::GetPersonalSearchHistories>},
    {"SetPersonalExport", On<&HMailSearchMethods::SetPersonalExport>},
    {"GetPersonalExport", On<&HMailSearchMethods::GetPersonalExport>},
    {"Export", On<&HMailSearchMethods::Export>},
    {"IsConfirmTotal", On<&HMailSearchMethods::IsConfirmTotal>},
    {"SetSearchTotalUsers", On<&HMailSearchMethods::SetSearchTotalUsers>},
    {"SetSearchTotalItems", On<&HMailSearchMethods::SetSearchTotalItems>},
    {"SetSearchTotalInbox", On<&HMailSearchMethods::SetSearchTotalInbox>},
    {"Total", On<&HMailSearchMethods::Total>},
    {"GetTotalUsers", On<&HMailSearchMethods::GetTotalUsers>},
    {"GetTotalItems", On<&HMailSearchMethods::GetTotalItems>},
    {"GetTotalReceivedCount", On<&HMailSearchMethods::GetTotalReceivedCount>},
    {"GetTotalSentCount", On<&HMailSearchMethods::GetTotalSentCount>},
    {"GetDraft", On<&HMailDraftMethods::GetDraft>},
    {"InitDraft", On<&HMailDraftMethods::InitDraft>},
    {"SetDraft", On<&HMailDraftMethods::SetDraft>},
    {"SetDraftTo", On<&HMailDraftMethods::SetDraftTo>},
    {"CancelDraft", On<&HMailDraftMethods::CancelDraft>},
    {"AddDraftFile", On<&HMailDraftMethods::AddDraftFile>},
    {"DeleteDraftFile", On<&HMailDraftMethods::DeleteDraftFile>},
    {"SetTemplateFiles", On<&HMailDraftMethods::SetTemplateFiles>},
    {"SaveDraftMail", On<&HMailDraftMethods::SaveDraftMail>},
    {"SendMail", On<&HMailDraftMethods::SendMail>},
    {"SendEachMails", On<&HMailDraftMethods::SendEachMails>},
    {"ReceiveMail", On<&HMailDraftMethods::ReceiveMail>},
    {"DeleteFromServer", On<&HMailReceiveMethods::DeleteFromServer>},
    {"DeletePartial", On<&HMailReceiveMethods::DeletePartial>},
    {"GetMailState", On<&HMailWorkMethods::GetMailState>},
    {"CheckHandle", On<&HMailWorkMethods::CheckHandle>},
    {"SetHandle", On<&HMailWorkMethods::SetHandle>},
    {"ReleaseHandle", On<&HMailWorkMethods::ReleaseHandle>},
    {"AddComment", On<&HMailWorkMethods::AddComment>},
    {"DeleteComment", On<&HMailWorkMethods::DeleteComment>},
    {"SetMailProperty", On<&HMailWorkMethods::SetMailProperty>},
    {"SetAjaxMailProperty", On<&HMailWorkMethods::SetAjaxMailProperty>},
    {"RemoveMail", On<&HMailWorkMethods::RemoveMail>},
    {"DeleteSource", On<&HMailWorkMethods::DeleteSource>},
    {"DeleteReplyDraft", On<&HMailWorkMethods::DeleteReplyDraft>},
    {"Notify", On<&HMailDraftMethods::Notify>},
    {"MakeStatusFinished", On<&HMailWorkMethods::MakeStatusFinished>},
    {"RemoveSelectedMail", On<&HMailWorkMethods::RemoveSelectedMail>},
    {"DeleteSelectedMail", On<&HMailWorkMethods::DeleteSelectedMail>},
    {"DeleteAllGarbages", On<&HMailWorkMethods::DeleteAllGarbages>},
    {"RestoreMail", On<&HMailWorkMethods::RestoreMail>},
    {"FixMails", On<&HMailWorkMethods::FixMails>},
    {"ChangeCustomer", On<&HMailWorkMethods::ChangeCustomer>},
    {"ModifyThread", On<&HMailWorkMethods::ModifyThread>},
    {"GetMailTo", On<&HMailListMethods::GetMailTo>},
    {"IsAvailableSystem", On<&HMailSettingMethods::IsAvailableSystem>},
    {"IsValidMailAddress", On<&HMailListMethods::IsValidMailAddress>},
    {"SetInsertAddress", On<&HMailDraftMethods::SetInsertAddress>},
    {"SetCheckedMails", On<&HMailListMethods::SetCheckedMails>},
    {"GetCheckedMails", On<&HMailListMethods::GetCheckedMails>},
    {"SetEachMailProperty", On<&HMailWorkMethods::SetEachMailProperty>},
    {"GetTempCustomerMail", On<&HMailListMethods::GetTempCustomerMail>},
    {"CreateIncludedMailData", On<&HMailRecordMethods::CreateIncludedMailData>},
    {"WriteContents", On<&HMailRecordMethods::WriteContents>},
    {"GetTreeView", On<&HMailListMethods::GetTreeView>},
    {"GetFolderView", On<&HMailListMethods::GetFolderView>},
    {"GetFolderSetting", On<&HMailListMethods::GetFolderSetting>},
    {"GetFolderOptions", On<&HMailListMethods::GetFolderOptions>},
    {"GetFolderPath", On<&HMailListMethods::GetFolderPath>},
    {"OpenFolder", On<&HMailListMethods::OpenFolder>},
    {"CloseFolder", On<&HMailListMethods::CloseFolder>},
    {"SetFolderEnable", On<&HMailListMethods::SetFolderEnable>},
    {"SetFolderDisable", On<&HMailListMethods::SetFolderDisable>},
    {"AddFolder", On<&HMailListMethods::AddFolder>},
    {"ModifyFolder", On<&HMailListMethods::ModifyFolder>},
    {"DeleteFolder", On<&HMailListMethods::DeleteFolder>},
    {"GetFolder", On<&HMailListMethods::GetFolder>},
    {"MoveMailToFolder", On<&HMailListMethods::MoveMailToFolder>},
    {"IsMailInFolder", On<&HMailListMethods::IsMailInFolder>},
    {"IsLeftWarning", On<&HMailListMethods::IsLeftWarning>},
    {"IsLogWarning", On<&HMailListMethods::IsLogWarning>},
    {"AddFilterRule", On<&HMailRuleMethods::AddFilterRule>},
    {"ModifyFilterRule", On<&HMailRuleMethods::ModifyFilterRule>},
    {"DeleteFilterRule", On<&HMailRuleMethods::DeleteFilterRule>},
    {"MoveSystem", On<&HMailNotifyMethods::MoveSystem>},
    {"SetLine", On<&HMailListMethods::SetLine>},
    {"SetDivider", On<&HMailListMethods::SetDivider>},
    {"DeleteDivider", On<&HMailListMethods::DeleteDivider>},
    {"GetDividerList", On<&HMailListMethods::GetDividerList>},
    {"GetMailsCount", On<&HMailListMethods::GetMailsCount>},
    {"GetDomain", On<&HMailListMethods::GetDomain>},
    {"UseMailServerInfo", On<&HMailListMethods::UseMailServerInfo>},
    {"FindMailServerFromAddress", On<&HMailListMethods::FindMailServerFromAddress>},
    {"WriteFiles", On<&HMailRecordMethods::WriteFiles>},
    {"WriteFilesFromMailSource", On<&HMailRecordMethods::WriteFilesFromMailSource>},
    {"LinkInlineParts", On<&HMailRecordMethods::LinkInlineParts>},
    {"FtsSearch", On<&HMailListMethods::FtsSearch>},
    {"FtsRawSearch", On<&HMailListMethods::FtsSearch>},
    {"GetTempCustomer", On<&HMailListMethods::GetTempCustomer>},
    {"GetInboxCount", On<&HMailListMethods::GetInboxCount>},
};

// The application a method names, as its guard row finds it; 0 for none.
uint32_t NamedApplication(const char* method, HArgs& arguments)
{
    // The first key must be the name HLRCommand gives this command's slot, "Mail", because the
    // guard table is keyed by those names; if the slot were renamed, this literal would have to
    // follow. A null method name skips the lookup and ends in the same 0 as a name without a row.
    // Of the row found, only the two fields that say where the application number stands,
    // aidRequest and aidArgument, are used here.
    const CommandGuardRow* row = method != nullptr ? FindCommandGuardRow("Mail", method) : nullptr;
    // A method without a guard row is still dispatched by CallMethod; it only goes without the
    // finishing step, since nothing tells which application it works on. A new method that shows
    // or changes mails of one application therefore needs a row that names the source of the
    // number, not just an entry in kMethods.
    if (row == nullptr)
        return 0;
    // A request field takes precedence over an argument: once the row names one, aidArgument is
    // not looked at, even if the field yields 0. With a field holding 12 the result is 12,
    // whatever the page passed as arguments. The field "WID", in any ASCII case, is the exception:
    // it gives 0 without the request being read, so its value is never used as an application
    // number.
    if (row->aidRequest != nullptr)
        return StrCompareNoCase(row->aidRequest, "WID") == 0 ? 0 : GetCGIArgs().GetValue(row->aidRequest).GetDWord();
    // aidArgument counts from 0, and a negative value means that the row names no argument. The
    // upper bound is needed because a page may pass fewer arguments than the row expects: with
    // aidArgument 1 and a single argument, 1 < 1 fails and the result is 0, while with two
    // arguments the second one is read.
    if (row->aidArgument >= 0 && row->aidArgument < arguments.GetCount())
        return arguments.GetAt(row->aidArgument).GetDWord();
    // Reached when the row names no request field and its argument index is negative or beyond the
    // arguments passed. The caller treats this 0 like an application number that was itself given
    // as 0: there is nothing to finish.
    return 0;
}

}  // namespace

// The same application object goes to the base class and to m_system. CallMethod hands m_system on
// to FinishMailChangesOnce, so the finishing works on the application object whose page is being
// served. HLRCommand holds this command by value and builds it with the system it serves; that
// system owns the HLRCommand and so outlives this command too.
HMailCommand::HMailCommand(HLRSystem& system) : HAreaCommand(system), m_system(system) {}

// Defaulted here and not in the class, so the code that destroys the members and the base is
// generated in this file, where their types have to be complete.
HMailCommand::~HMailCommand() = default;

// Works in two steps: finish, then dispatch. If the guard row points at argument 0 and the page
// passes 7, the interrupted changes of application 7 are finished before the handler starts; if
// the page passes 0 or nothing, the call goes straight to the dispatch. The first step depends on
// the guard row alone, not on kMethods, so it also runs for a name that has a row but no table
// entry. The handler's answer is not inspected or altered on the way back to the page.
const HValue& HMailCommand::CallMethod(const char* name, HArgs& arguments)
{
    // What a died run left of a trash, restore or deletion of the
    // application is finished before a page shows or changes its mails.
    if (const uint32_t aid = NamedApplication(name, arguments); aid != 0)
        FinishMailChangesOnce(m_system, aid);
    // No length is passed and the table has no end marker, so the number of rows has to come from
    // the array's type; kMethods must stay a real array and not become a pointer. As the search
    // stops at the first equal name, a second row with a name already listed would never be
    // reached, so a new entry needs a name of its own.
    return DispatchCommandMethod(*this, kMethods, name, arguments);
}

// Takes the names from the dispatch table itself instead of a separate list, so a row added to or
// removed from kMethods shows up here without further work. count is an output: the caller need
// not set it beforehand and reads the number of names from it afterwards.
const char* const* HMailCommand::GetMethodNames(size_t& count) { return GetCommandMethodNames(kMethods, count); }

// Tells whether a name has a row in kMethods. No handler is run and no application is looked up,
// so asking has none of the effects of CallMethod, which may finish interrupted mail changes even
// for a name that turns out not to be listed.
bool HMailCommand::IsMethodBuilt(const char* name)
{
    // Being listed is the whole test: the guard table is not consulted, so a method that has a
    // guard row but no entry in kMethods does not count as built, and one that has an entry but no
    // guard row does.
    return IsCommandMethodListed(kMethods, name);
}
