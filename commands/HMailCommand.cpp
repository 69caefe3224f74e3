#include "commands/HMailCommand.h"

#include <cstring>
#include <vector>

#include "app/HLRAccessLog.h"
#include "app/LRDataAccess.h"
#include "commands/PageValues.h"
#include "commands/PropertyNames.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/TextEncoders.h"
#include "core/TextUtils.h"
#include "maillogic/HMailReceive.h"
#include "maillogic/MailDownloads.h"
#include "maillogic/MailViewSettings.h"
#include "mailnet/HFileMail.h"
#include "mailnet/HMailPart.h"
#include "mailstore/HLRMail.h"
#include "mailstore/MailAccess.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"
#include "mailstore/MailSettings.h"
#include "mailstore/MailSystemLogic.h"
#include "markup/HHtmlSanitizer.h"
#include "markup/HHtmlViewer.h"
#include "markup/HtmlEscape.h"
#include "markup/HtmlToText.h"
#include "markup/OutputSink.h"
#include "script/HScriptScope.h"
#include "script/ScriptNames.h"
#include "server/HCGIArgs.h"
#include "system/HSystem.h"

namespace {

using Method = HCommandAreaMethod<HMailCommand>;

template <auto Handler>
constexpr auto On = &RunAreaMethod<HMailCommand, Handler>;

// Dispatch order: the first equal name wins.
const Method kMethods[] = {
    {"View", On<&HMailCommand::View>},
    {"ViewHtml", On<&HMailCommand::ViewHtml>},
    {"GetBody", On<&HMailCommand::GetBody>},
    {"GetBodyHtml", On<&HMailCommand::GetBodyHtml>},
    {"GetMailTop", On<&HMailCommand::GetMailTop>},
    {"GetMailIndex", On<&HMailCommand::GetMailIndex>},
    {"GetWorkIndexTop", On<&HMailCommand::GetWorkIndexTop>},
    {"GetMail", On<&HMailCommand::GetMail>},
    {"GetReceivedMailData", On<&HMailCommand::GetReceivedMailData>},
    {"GetSentMailData", On<&HMailCommand::GetSentMailData>},
    {"GetIndexMails", On<&HMailListMethods::GetIndexMails>},
    {"GetIndexPrevID", On<&HMailListMethods::GetIndexPrevID>},
    {"GetIndexNextID", On<&HMailListMethods::GetIndexNextID>},
    {"GetIncludedMailData", On<&HMailCommand::GetIncludedMailData>},
    {"IsMailSource", On<&HMailCommand::IsMailSource>},
    {"GetSourceDir", On<&HMailCommand::GetSourceDir>},
    {"GetReceivedDir", On<&HMailCommand::GetReceivedDir>},
    {"GetSentDir", On<&HMailCommand::GetSentDir>},
    {"CloseDatabase", On<&HMailCommand::CloseDatabase>},
    {"CloseIndexDatabase", On<&HMailCommand::CloseIndexDatabase>},
    {"CloseWorkDatabase", On<&HMailCommand::CloseWorkDatabase>},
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
    {"GetPersonalMail", On<&HMailCommand::GetPersonalMail>},
    {"GetPersonalInfo", On<&HMailCommand::GetPersonalInfo>},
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
    {"CreateIncludedMailData", On<&HMailCommand::CreateIncludedMailData>},
    {"WriteContents", On<&HMailCommand::WriteContents>},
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
    {"WriteFiles", On<&HMailCommand::WriteFiles>},
    {"WriteFilesFromMailSource", On<&HMailCommand::WriteFilesFromMailSource>},
    {"LinkInlineParts", On<&HMailCommand::LinkInlineParts>},
    {"FtsSearch", On<&HMailListMethods::FtsSearch>},
    {"FtsRawSearch", On<&HMailListMethods::FtsSearch>},
    {"GetTempCustomer", On<&HMailListMethods::GetTempCustomer>},
    {"GetInboxCount", On<&HMailListMethods::GetInboxCount>},
};

const HValue& Request(const char* name) { return GetCGIArgs().GetValue(name); }
uint32_t RequestID(const char* name) { return Request(name).GetDWord(); }

uint32_t Id(HArgs& arguments, int index) { return arguments.GetAt(index).GetDWord(); }
bool Flag(HArgs& arguments, int index) { return arguments.GetAt(index).GetInt() != 0; }

const HValue& ObjectResult(HObject* object) { return GetCommandResultValue().SetObject(object); }

const char kApplicationKey[] = "メールアプリケーション";

// The first bytes of text, moved back so that no UTF-8 character is cut.
size_t CharacterBoundary(const HString& text, size_t position)
{
    const size_t length = static_cast<size_t>(text.GetLength());
    if (position >= length)
        return length;
    const char* bytes = text.GetText();
    while (position > 0 && (static_cast<unsigned char>(bytes[position]) & 0xC0) == 0x80)
        --position;
    return position;
}

int32_t SignaturePosition(uint32_t aid, HObject* draft, const char* name)
{
    HObject* top = ::GetMailTop(aid, false);
    if (top == nullptr || top->GetProperty(CommandProp::SignatureAboveQuotedMessage).IsEmpty())
        return -1;
    const HValue& position = draft->GetProperty(name);
    return position.IsEmpty() ? -1 : position.GetInt();
}


}  // namespace

HMailCommand::~HMailCommand() = default;

const HValue& HMailCommand::CallMethod(const char* name, HArgs& arguments)
{
    return DispatchCommandMethod(*this, kMethods, name, arguments);
}

const char* const* HMailCommand::GetMethodNames(size_t& count) { return GetCommandMethodNames(kMethods, count); }

bool HMailCommand::IsMethodBuilt(const char* name)
{
    return IsCommandMethodListed(kMethods, name);
}


// ---- bodies of a draft -----------------------------------------------------------------------

bool HMailCommand::MakeDraftBody(HArgs& arguments, BodyKind kind, HString& out)
{
    const uint32_t aid = RequestID("BS");
    HObject* draft = arguments.GetCount() > 0 ? ObjectArgument(arguments, 0) : nullptr;
    if (aid == 0 || draft == nullptr)
        return false;
    HString body;
    HString signature;
    int32_t position = 0;
    if (kind == BodyKind::kPlain) {
        position = SignaturePosition(aid, draft, "SignaturePos");
        body = draft->GetProperty(CommandProp::Data).GetText();
        signature = draft->GetProperty(CommandProp::Signature).GetText();
    } else {
        position = SignaturePosition(aid, draft, "SignaturePosforHTML");
        body = draft->GetProperty(CommandProp::HtmlData).GetText();
        if (body.IsEmpty())
            body = "<br>\n";
        HString escaped;
        HtmlEscapeMultiline(HString(draft->GetProperty(CommandProp::Signature).GetText()).GetText(), escaped);
        signature.Format("<div>\n%s\n</div>\n", escaped.GetText());
    }
    if (position < 0) {
        out.Format("%s\n%s", body.GetText(), signature.GetText());
    } else if (position == 0) {
        out.Format("%s\n%s", signature.GetText(), body.GetText());
    } else {
        const size_t cut = CharacterBoundary(body, static_cast<size_t>(position));
        const HString head = body.Left(static_cast<int>(cut));
        const HString tail = body.MidFrom(static_cast<int>(cut));
        out.Format("%s\n%s\n%s", head.GetText(), signature.GetText(), tail.GetText());
    }
    return true;
}

const HValue& HMailCommand::View(HArgs& arguments)
{
    HString text;
    if (!MakeDraftBody(arguments, BodyKind::kPlain, text))
        return GetCommandEmptyValue();
    OutputText("<tt>");
    OutputAutoLinkText(text.GetText(), 0, 0);
    OutputText("</tt>");
    return GetCommandEmptyValue();
}

const HValue& HMailCommand::ViewHtml(HArgs& arguments)
{
    HString html;
    if (!MakeDraftBody(arguments, BodyKind::kHtml, html))
        return GetCommandEmptyValue();
    // The process-wide mail-link switch never leaves its start value, so
    // the viewer runs without a mail-link format.
    HHtmlViewer viewer;
    viewer.SetHtml(html.GetText());
    return GetCommandTrueValue();
}

const HValue& HMailCommand::GetBody(HArgs& arguments)
{
    HString text;
    if (!MakeDraftBody(arguments, BodyKind::kPlain, text))
        return GetCommandEmptyValue();
    return SetCommandResultText(text.GetText(), text.GetLength());
}

const HValue& HMailCommand::GetBodyHtml(HArgs& arguments)
{
    HString html;
    if (!MakeDraftBody(arguments, BodyKind::kHtml, html))
        return GetCommandEmptyValue();
    return SetCommandResultText(html.GetText(), html.GetLength());
}

// ---- mail files and records -------------------------------------------------------------------

const HValue& HMailCommand::GetMailTop(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return ObjectResult(::GetMailTop(Id(arguments, 0), Flag(arguments, 1)));
}

const HValue& HMailCommand::GetMailIndex(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return ObjectResult(GetMailIndexTop(Id(arguments, 0), Flag(arguments, 1)));
}

const HValue& HMailCommand::GetWorkIndexTop(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return ObjectResult(::GetWorkIndexTop(Id(arguments, 0), Flag(arguments, 1)));
}

const HValue& HMailCommand::GetMail(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    return ObjectResult(::GetMail(Id(arguments, 0), Id(arguments, 1), Flag(arguments, 2)));
}

const HValue& HMailCommand::GetReceivedMailData(HArgs& arguments)
{
    const int count = arguments.GetCount();
    if (count < 3)
        return GetCommandEmptyValue();
    const uint32_t aid = Id(arguments, 0);
    const uint32_t mid = Id(arguments, 1);
    const uint32_t dbid = Id(arguments, 2);
    HString charset = count > 3 ? GetArgumentText(arguments, 3) : HString();
    const bool write = count > 4 && Flag(arguments, 4);

    HObject* record = FindReceivedMailData(aid, mid, dbid, write);
    if (record == nullptr)
        return GetCommandEmptyValue();
    bool reread = false;
    const bool source = ::IsMailSource(aid, mid);
    if (record->GetProperty(CommandProp::RecordLRVersion).IsEmpty() && source) {
        if (record->GetProperty(CommandProp::ConvertFailure).GetInt() == 1 &&
            HString(record->GetProperty(CommandProp::CharSet).GetText()).CompareNoCase("UTF-8") == 0) {
            reread = true;
        } else if (record->GetProperty(CommandProp::HtmlData).IsEmpty()) {
            HString dir;
            GetMailSourceDir(aid, mid, dir, true);
            HString path;
            path.Format("%s/%u", dir.GetText(), mid);
            HFileMail mail;
            mail.SetFile(path.GetText());
            if (mail.ParseContentHeaders() && !mail.GetProperty(CommandProp::HtmlData).IsEmpty())
                reread = true;
        }
    }
    if (!charset.IsEmpty() && charset.Compare(HString(record->GetProperty(CommandProp::CharSet).GetText()).GetText()) != 0) {
        reread = true;
        if (charset.Compare("-") == 0)
            charset = "";
    }
    if (source && record->GetProperty(CommandProp::DeleteTime).IsEmpty() && record->GetProperty(CommandProp::MailSchemeVer).GetInt() != 1)
        reread = true;
    if (!reread)
        return ObjectResult(record);

    if (!write) {
        CloseMailWorkDatabase(aid);
        CloseMailDataDatabase(aid, "Received", dbid);
        record = FindReceivedMailData(aid, mid, dbid, true);
    }
    ReparseReceivedMail(aid, mid, dbid, charset.IsEmpty() ? nullptr : charset.GetText());
    GetSystem().Commit();
    // The record as it stands after the commit.
    record = FindReceivedMailData(aid, mid, dbid, true);
    return ObjectResult(record);
}

const HValue& HMailCommand::GetSentMailData(HArgs& arguments)
{
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    return ObjectResult(FindSentMailData(Id(arguments, 0), Id(arguments, 1), Id(arguments, 2), Flag(arguments, 3)));
}

const HValue& HMailCommand::GetIncludedMailData(HArgs& arguments)
{
    if (arguments.GetCount() < 4)
        return GetCommandEmptyValue();
    return ObjectResult(FindIncludedMailData(Id(arguments, 0), Id(arguments, 1), Id(arguments, 2), Id(arguments, 3),
                                             Flag(arguments, 4)));
}

const HValue& HMailCommand::IsMailSource(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    return ::IsMailSource(Id(arguments, 0), Id(arguments, 1)) ? GetCommandTrueValue() : GetCommandEmptyValue();
}

const HValue& HMailCommand::GetSourceDir(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    HString dir;
    GetMailSourceDir(Id(arguments, 0), Id(arguments, 1), dir, false);
    return SetCommandResultText(dir.GetText(), dir.GetLength());
}

const HValue& HMailCommand::GetReceivedDir(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    HString dir;
    GetReceivedFileDir(Id(arguments, 0), Id(arguments, 1), dir, false);
    return SetCommandResultText(dir.GetText(), dir.GetLength());
}

const HValue& HMailCommand::GetSentDir(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    HString dir;
    GetSentFileDir(Id(arguments, 0), Id(arguments, 1), dir, false);
    return SetCommandResultText(dir.GetText(), dir.GetLength());
}

const HValue& HMailCommand::CloseDatabase(HArgs& arguments)
{
    if (arguments.GetCount() < 3) {
        CloseMailDatabase();
        return GetCommandEmptyValue();
    }
    const HString type = GetArgumentText(arguments, 1);
    CloseMailDataDatabase(Id(arguments, 0), type.CompareNoCase("Received") == 0 ? "Received" : "Sent",
                          Id(arguments, 2));
    return GetCommandEmptyValue();
}

const HValue& HMailCommand::CloseIndexDatabase(HArgs& arguments)
{
    CloseMailIndexDatabase(Id(arguments, 0));
    return GetCommandEmptyValue();
}

const HValue& HMailCommand::CloseWorkDatabase(HArgs& arguments)
{
    CloseMailWorkDatabase(Id(arguments, 0));
    return GetCommandEmptyValue();
}

const HValue& HMailCommand::CreateIncludedMailData(HArgs& arguments)
{
    if (arguments.GetCount() < 5)
        return GetCommandEmptyValue();
    const HString path = GetArgumentText(arguments, 4);
    const uint32_t imid = ::CreateIncludedMailData(Id(arguments, 0), Id(arguments, 1), Id(arguments, 2),
                                                   Id(arguments, 3), path.GetText());
    return SetCommandResultInt(static_cast<int32_t>(imid));
}

const HValue& HMailCommand::WriteContents(HArgs& arguments)
{
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    const HString path = GetArgumentText(arguments, 4);
    const HString type = GetArgumentText(arguments, 5);
    const HString fileName = GetArgumentText(arguments, 6);
    const HString disposition = GetArgumentText(arguments, 7);
    ::WriteContents(Id(arguments, 0), Id(arguments, 1), Id(arguments, 2), Flag(arguments, 3), path.GetText(),
                    type.GetText(), fileName.GetText(), disposition.GetText());
    return GetCommandEmptyValue();
}

const HValue& HMailCommand::WriteFiles(HArgs& arguments)
{
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    HObject* files = ObjectArgument(arguments, 0);
    if (files == nullptr)
        return GetCommandEmptyValue();
    ::WriteFiles(files, Id(arguments, 1), Id(arguments, 2));
    return GetCommandTrueValue();
}

const HValue& HMailCommand::WriteFilesFromMailSource(HArgs& arguments)
{
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    ::WriteFilesFromMailSource(Id(arguments, 0), Id(arguments, 1), Id(arguments, 2), Flag(arguments, 3));
    return GetCommandTrueValue();
}

const HValue& HMailCommand::LinkInlineParts(HArgs& arguments)
{
    if (arguments.GetCount() < 5)
        return GetCommandEmptyValue();
    HString html = GetArgumentText(arguments, 0);
    const uint32_t wid = Id(arguments, 1);
    const uint32_t aid = Id(arguments, 2);
    const uint32_t mid = Id(arguments, 3);
    const uint32_t dbid = Id(arguments, 4);
    auto* mail = dynamic_cast<HLRMail*>(FindReceivedMailData(aid, mid, dbid, false));
    HObject* list = mail != nullptr ? mail->GetObject("AllAttachmentParts") : nullptr;
    auto* parts = list != nullptr ? static_cast<HCollection*>(list->GetInterface(kInterfaceCollection)) : nullptr;
    const int count = parts != nullptr ? parts->GetCount() : 0;
    for (int i = 0; i < count && std::strstr(html.GetText(), "cid:") != nullptr; ++i) {
        auto* part = dynamic_cast<HMailPart*>(parts->GetObjectByOID(static_cast<uint32_t>(i)));
        if (part == nullptr || part->GetContentId().IsEmpty())
            continue;
        // The sanitizer writes every attribute in double quotes, with the
        // value HTML-escaped as the id is here.
        HString id;
        HtmlEscapeToString(part->GetContentId().GetText(), id);
        HString from;
        from.Format("=\"cid:%s\"", id.GetText());
        HString to;
        to.Format("=\"lr.exe?page=MailDownload&amp;ct=1&amp;inline=1&amp;WID=%u&amp;BS=%u&amp;MID=%u&amp;DBID=%u&amp;Path=%s\"",
                  wid, aid, mid, dbid, part->GetPath().GetText());
        html.ReplaceAll(from.GetText(), to.GetText());
    }
    return SetCommandResultText(html.GetText(), html.GetLength());
}

// ---- personal records and application settings -------------------------------------------------

const HValue& HMailCommand::GetPersonalMail(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return ObjectResult(::GetPersonalMail(Id(arguments, 0)));
}

const HValue& HMailCommand::GetPersonalInfo(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return ObjectResult(GetPersonalMailInformation(Id(arguments, 0)));
}
