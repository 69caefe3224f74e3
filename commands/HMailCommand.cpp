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

using Method = HCommandMethod<HMailCommand>;

// Dispatch order: the first equal name wins.
const Method kMethods[] = {
    {"View", &HMailCommand::View},
    {"ViewHtml", &HMailCommand::ViewHtml},
    {"GetBody", &HMailCommand::GetBody},
    {"GetBodyHtml", &HMailCommand::GetBodyHtml},
    {"GetMailTop", &HMailCommand::GetMailTop},
    {"GetMailIndex", &HMailCommand::GetMailIndex},
    {"GetWorkIndexTop", &HMailCommand::GetWorkIndexTop},
    {"GetMail", &HMailCommand::GetMail},
    {"GetReceivedMailData", &HMailCommand::GetReceivedMailData},
    {"GetSentMailData", &HMailCommand::GetSentMailData},
    {"GetIndexMails", &HMailCommand::GetIndexMails},
    {"GetIndexPrevID", &HMailCommand::GetIndexPrevID},
    {"GetIndexNextID", &HMailCommand::GetIndexNextID},
    {"GetIncludedMailData", &HMailCommand::GetIncludedMailData},
    {"IsMailSource", &HMailCommand::IsMailSource},
    {"GetSourceDir", &HMailCommand::GetSourceDir},
    {"GetReceivedDir", &HMailCommand::GetReceivedDir},
    {"GetSentDir", &HMailCommand::GetSentDir},
    {"CloseDatabase", &HMailCommand::CloseDatabase},
    {"CloseIndexDatabase", &HMailCommand::CloseIndexDatabase},
    {"CloseWorkDatabase", &HMailCommand::CloseWorkDatabase},
    {"DeleteAll", &HMailCommand::DeleteAll},
    {"IsDisableToAddSystem", &HMailCommand::IsDisableToAddSystem},
    {"AddSystem", &HMailCommand::AddSystem},
    {"ModifySystem", &HMailCommand::ModifySystem},
    {"DeleteSystem", &HMailCommand::DeleteSystem},
    {"AddAccount", &HMailCommand::AddAccount},
    {"ModifyAccount", &HMailCommand::ModifyAccount},
    {"DeleteAccount", &HMailCommand::DeleteAccount},
    {"CheckAccount", &HMailCommand::CheckAccount},
    {"SetAutoReceive", &HMailCommand::SetAutoReceive},
    {"SetLog", &HMailCommand::SetLog},
    {"AddFrom", &HMailCommand::AddFrom},
    {"ModifyFrom", &HMailCommand::ModifyFrom},
    {"DeleteFrom", &HMailCommand::DeleteFrom},
    {"GetFrom", &HMailCommand::GetFrom},
    {"SetAccess", &HMailCommand::SetAccess},
    {"AccessModify", &HMailCommand::AccessModify},
    {"AccessDelete", &HMailCommand::AccessDelete},
    {"AccessSend", &HMailCommand::AccessSend},
    {"AccessFile", &HMailCommand::AccessFile},
    {"AccessComment", &HMailCommand::AccessComment},
    {"IsAccessDisable", &HMailCommand::IsAccessDisable},
    {"IsAccessModify", &HMailCommand::IsAccessModify},
    {"IsAccessDelete", &HMailCommand::IsAccessDelete},
    {"IsAccessSend", &HMailCommand::IsAccessSend},
    {"IsAccessFile", &HMailCommand::IsAccessFile},
    {"IsAccessComment", &HMailCommand::IsAccessComment},
    {"AddStatus", &HMailCommand::AddStatus},
    {"ModifyStatus", &HMailCommand::ModifyStatus},
    {"DeleteStatus", &HMailCommand::DeleteStatus},
    {"SetFixedStatus", &HMailCommand::SetFixedStatus},
    {"AddStatusAuto", &HMailCommand::AddStatusAuto},
    {"ModifyStatusAuto", &HMailCommand::ModifyStatusAuto},
    {"DeleteStatusAuto", &HMailCommand::DeleteStatusAuto},
    {"AddItem", &HMailCommand::AddItem},
    {"ModifyItem", &HMailCommand::ModifyItem},
    {"DeleteItem", &HMailCommand::DeleteItem},
    {"AddItemRule", &HMailCommand::AddItemRule},
    {"ModifyItemRule", &HMailCommand::ModifyItemRule},
    {"DeleteItemRule", &HMailCommand::DeleteItemRule},
    {"AddTemplateRule", &HMailCommand::AddTemplateRule},
    {"ModifyTemplateRule", &HMailCommand::ModifyTemplateRule},
    {"DeleteTemplateRule", &HMailCommand::DeleteTemplateRule},
    {"SetDefaultTemplate", &HMailCommand::SetDefaultTemplate},
    {"TranslateArgs", &HMailCommand::TranslateArgs},
    {"CutLineString", &HMailCommand::CutLineString},
    {"AddSignature", &HMailCommand::AddSignature},
    {"ModifySignature", &HMailCommand::ModifySignature},
    {"DeleteSignature", &HMailCommand::DeleteSignature},
    {"SetDefaultSignature", &HMailCommand::SetDefaultSignature},
    {"SetAutoAssign", &HMailCommand::SetAutoAssign},
    {"AddAutoAssign", &HMailCommand::AddAutoAssign},
    {"ModifyAutoAssign", &HMailCommand::ModifyAutoAssign},
    {"DeleteAutoAssign", &HMailCommand::DeleteAutoAssign},
    {"AddReportQuery", &HMailCommand::AddReportQuery},
    {"ModifyReportQuery", &HMailCommand::ModifyReportQuery},
    {"DeleteReportQuery", &HMailCommand::DeleteReportQuery},
    {"AddFromRule", &HMailCommand::AddFromRule},
    {"ModifyFromRule", &HMailCommand::ModifyFromRule},
    {"DeleteFromRule", &HMailCommand::DeleteFromRule},
    {"AddCustomerRule", &HMailCommand::AddCustomerRule},
    {"ModifyCustomerRule", &HMailCommand::ModifyCustomerRule},
    {"DeleteCustomerRule", &HMailCommand::DeleteCustomerRule},
    {"GetDefaultCustomer", &HMailCommand::GetDefaultCustomer},
    {"ChangeAutoReplyStatus", &HMailCommand::ChangeAutoReplyStatus},
    {"SetAutoReply", &HMailCommand::SetAutoReply},
    {"AddAutoReplyRule", &HMailCommand::AddAutoReplyRule},
    {"ModifyAutoReplyRule", &HMailCommand::ModifyAutoReplyRule},
    {"DeleteAutoReplyRule", &HMailCommand::DeleteAutoReplyRule},
    {"GetAutoForwardUIDs", &HMailCommand::GetAutoForwardUIDs},
    {"ChangeAutoForwardStatus", &HMailCommand::ChangeAutoForwardStatus},
    {"SetAutoForward", &HMailCommand::SetAutoForward},
    {"AddAutoForwardRule", &HMailCommand::AddAutoForwardRule},
    {"ModifyAutoForwardRule", &HMailCommand::ModifyAutoForwardRule},
    {"DeleteAutoForwardRule", &HMailCommand::DeleteAutoForwardRule},
    {"SetCommonConfig", &HMailCommand::SetCommonConfig},
    {"SetNotify", &HMailCommand::SetNotify},
    {"SetAssignedNotify", &HMailCommand::SetAssignedNotify},
    {"SetToDoNotify", &HMailCommand::SetToDoNotify},
    {"SetReceivedNotify", &HMailCommand::SetReceivedNotify},
    {"SetView", &HMailCommand::SetView},
    {"SetAlert", &HMailCommand::SetAlert},
    {"SetInformation", &HMailCommand::SetInformation},
    {"GetPersonalMail", &HMailCommand::GetPersonalMail},
    {"GetPersonalInfo", &HMailCommand::GetPersonalInfo},
    {"GetPersonalSearch", &HMailCommand::GetPersonalSearch},
    {"SetSearchCondition", &HMailCommand::SetSearchCondition},
    {"ClearSearchResult", &HMailCommand::ClearSearchResult},
    {"SetSearchConditionFromHistory", &HMailCommand::SetSearchConditionFromHistory},
    {"MakeSearchSelected", &HMailCommand::MakeSearchSelected},
    {"SetPersonalSelected", &HMailCommand::SetPersonalSelected},
    {"GetPersonalSelected", &HMailCommand::GetPersonalSelected},
    {"Search", &HMailCommand::Search},
    {"SearchIndex", &HMailCommand::SearchIndex},
    {"GetSearchResult", &HMailCommand::GetSearchResult},
    {"GetPersonalSearchHistories", &HMailCommand::GetPersonalSearchHistories},
    {"SetPersonalExport", &HMailCommand::SetPersonalExport},
    {"GetPersonalExport", &HMailCommand::GetPersonalExport},
    {"Export", &HMailCommand::Export},
    {"IsConfirmTotal", &HMailCommand::IsConfirmTotal},
    {"SetSearchTotalUsers", &HMailCommand::SetSearchTotalUsers},
    {"SetSearchTotalItems", &HMailCommand::SetSearchTotalItems},
    {"SetSearchTotalInbox", &HMailCommand::SetSearchTotalInbox},
    {"Total", &HMailCommand::Total},
    {"GetTotalUsers", &HMailCommand::GetTotalUsers},
    {"GetTotalItems", &HMailCommand::GetTotalItems},
    {"GetTotalReceivedCount", &HMailCommand::GetTotalReceivedCount},
    {"GetTotalSentCount", &HMailCommand::GetTotalSentCount},
    {"GetDraft", &HMailCommand::GetDraft},
    {"InitDraft", &HMailCommand::InitDraft},
    {"SetDraft", &HMailCommand::SetDraft},
    {"SetDraftTo", &HMailCommand::SetDraftTo},
    {"CancelDraft", &HMailCommand::CancelDraft},
    {"AddDraftFile", &HMailCommand::AddDraftFile},
    {"DeleteDraftFile", &HMailCommand::DeleteDraftFile},
    {"SetTemplateFiles", &HMailCommand::SetTemplateFiles},
    {"SaveDraftMail", &HMailCommand::SaveDraftMail},
    {"SendMail", &HMailCommand::SendMail},
    {"SendEachMails", &HMailCommand::SendEachMails},
    {"ReceiveMail", &HMailCommand::ReceiveMail},
    {"DeleteFromServer", &HMailCommand::DeleteFromServer},
    {"DeletePartial", &HMailCommand::DeletePartial},
    {"CheckHandle", &HMailCommand::CheckHandle},
    {"SetHandle", &HMailCommand::SetHandle},
    {"ReleaseHandle", &HMailCommand::ReleaseHandle},
    {"AddComment", &HMailCommand::AddComment},
    {"DeleteComment", &HMailCommand::DeleteComment},
    {"SetMailProperty", &HMailCommand::SetMailProperty},
    {"SetAjaxMailProperty", &HMailCommand::SetAjaxMailProperty},
    {"RemoveMail", &HMailCommand::RemoveMail},
    {"DeleteSource", &HMailCommand::DeleteSource},
    {"DeleteReplyDraft", &HMailCommand::DeleteReplyDraft},
    {"Notify", &HMailCommand::Notify},
    {"MakeStatusFinished", &HMailCommand::MakeStatusFinished},
    {"RemoveSelectedMail", &HMailCommand::RemoveSelectedMail},
    {"DeleteSelectedMail", &HMailCommand::DeleteSelectedMail},
    {"DeleteAllGarbages", &HMailCommand::DeleteAllGarbages},
    {"RestoreMail", &HMailCommand::RestoreMail},
    {"FixMails", &HMailCommand::FixMails},
    {"ChangeCustomer", &HMailCommand::ChangeCustomer},
    {"ModifyThread", &HMailCommand::ModifyThread},
    {"GetMailTo", &HMailCommand::GetMailTo},
    {"IsAvailableSystem", &HMailCommand::IsAvailableSystem},
    {"IsValidMailAddress", &HMailCommand::IsValidMailAddress},
    {"SetInsertAddress", &HMailCommand::SetInsertAddress},
    {"SetCheckedMails", &HMailCommand::SetCheckedMails},
    {"GetCheckedMails", &HMailCommand::GetCheckedMails},
    {"SetEachMailProperty", &HMailCommand::SetEachMailProperty},
    {"GetTempCustomerMail", &HMailCommand::GetTempCustomerMail},
    {"CreateIncludedMailData", &HMailCommand::CreateIncludedMailData},
    {"WriteContents", &HMailCommand::WriteContents},
    {"GetTreeView", &HMailCommand::GetTreeView},
    {"GetFolderView", &HMailCommand::GetFolderView},
    {"GetFolderSetting", &HMailCommand::GetFolderSetting},
    {"GetFolderOptions", &HMailCommand::GetFolderOptions},
    {"GetFolderPath", &HMailCommand::GetFolderPath},
    {"OpenFolder", &HMailCommand::OpenFolder},
    {"CloseFolder", &HMailCommand::CloseFolder},
    {"SetFolderEnable", &HMailCommand::SetFolderEnable},
    {"SetFolderDisable", &HMailCommand::SetFolderDisable},
    {"AddFolder", &HMailCommand::AddFolder},
    {"ModifyFolder", &HMailCommand::ModifyFolder},
    {"DeleteFolder", &HMailCommand::DeleteFolder},
    {"GetFolder", &HMailCommand::GetFolder},
    {"MoveMailToFolder", &HMailCommand::MoveMailToFolder},
    {"IsMailInFolder", &HMailCommand::IsMailInFolder},
    {"IsLeftWarning", &HMailCommand::IsLeftWarning},
    {"IsLogWarning", &HMailCommand::IsLogWarning},
    {"AddFilterRule", &HMailCommand::AddFilterRule},
    {"ModifyFilterRule", &HMailCommand::ModifyFilterRule},
    {"DeleteFilterRule", &HMailCommand::DeleteFilterRule},
    {"MoveSystem", &HMailCommand::MoveSystem},
    {"SetLine", &HMailCommand::SetLine},
    {"SetDivider", &HMailCommand::SetDivider},
    {"DeleteDivider", &HMailCommand::DeleteDivider},
    {"GetDividerList", &HMailCommand::GetDividerList},
    {"GetMailsCount", &HMailCommand::GetMailsCount},
    {"GetDomain", &HMailCommand::GetDomain},
    {"UseMailServerInfo", &HMailCommand::UseMailServerInfo},
    {"FindMailServerFromAddress", &HMailCommand::FindMailServerFromAddress},
    {"WriteFiles", &HMailCommand::WriteFiles},
    {"WriteFilesFromMailSource", &HMailCommand::WriteFilesFromMailSource},
    {"LinkInlineParts", &HMailCommand::LinkInlineParts},
    {"FtsSearch", &HMailCommand::FtsSearch},
    {"FtsRawSearch", &HMailCommand::FtsSearch},
    {"GetTempCustomer", &HMailCommand::GetTempCustomer},
    {"GetInboxCount", &HMailCommand::GetInboxCount},
};

const HValue& Request(const char* name) { return GetCGIArgs().GetValue(name); }
uint32_t RequestID(const char* name) { return Request(name).GetDWord(); }
int32_t RequestInt(const char* name) { return Request(name).GetInt(); }
HString RequestText(const char* name) { return HString(Request(name).GetText()); }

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

void SetMailInformation(uint32_t aid, const HString& text, bool richText)
{
    HObject* top = ::GetWorkIndexTop(aid, true);
    if (richText) {
        HHtmlSanitizer sanitizer;
        if (sanitizer.Sanitize(text) == 0)
            return;
        HString plain;
        HtmlToText(sanitizer.GetOutput().GetText(), plain);
        top->SetPropertyString(CommandProp::InformationHtml, sanitizer.GetOutput());
        top->SetPropertyString(CommandProp::Information, plain);
        return;
    }
    top->RemoveProperty(CommandProp::InformationHtml);
    top->SetPropertyString(CommandProp::Information, text);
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


// ---- shared readings -----------------------------------------------------------------------

HObject* HMailCommand::ObjectArgument(HArgs& arguments, int index)
{
    const HValue& value = arguments.GetAt(index);
    return value.GetType() == HValue::kObject ? RequireLiveObject(value.GetObject()) : nullptr;
}

int32_t HMailCommand::TimeStampArgument(HArgs& arguments, int index)
{
    const HValue& value = arguments.GetAt(index);
    return value.GetType() == HValue::kTimeStamp ? value.GetTimeStampRef() : 0;
}

HDateTime HMailCommand::PageDate(const char* name)
{
    // A search form sends its dates as text.
    HDateTime result;
    result.date = ReadPageDate(name);
    return result;
}

HTime HMailCommand::PageTime(const char* name) { return ReadPageTime(name); }

// ---- access-log records ----------------------------------------------------------------------

HString HMailCommand::GetApplicationName(uint32_t aid)
{
    HObject* application = aid != 0 ? GetSystemObject(aid) : nullptr;
    return application != nullptr ? HString(application->GetProperty(CommandProp::Name).GetText()) : HString();
}

HString HMailCommand::GetFolderName(uint32_t aid, uint32_t fid)
{
    HObject* folder = nullptr;
    try {
        folder = FindMailFolder(aid, fid, false);
    } catch (const HException&) {
        folder = nullptr;
    }
    return folder != nullptr ? HString(folder->GetProperty(CommandProp::Name).GetText()) : HString();
}

void HMailCommand::MakeMailLogDetail(uint32_t aid, uint32_t mid, HString& out)
{
    out.Format("%s=%s,%s=%d", kApplicationKey, GetApplicationName(aid).GetText(), "メール", static_cast<int32_t>(mid));
}

void HMailCommand::MakeMailLogDetail(uint32_t aid, const char* key, const char* text, HString& out)
{
    out.Format("%s=%s,%s=%s", kApplicationKey, GetApplicationName(aid).GetText(), key, text);
}

void HMailCommand::MakeMailLogDetail(uint32_t aid, HString& out)
{
    out.Format("%s=%s", kApplicationKey, GetApplicationName(aid).GetText());
}

void HMailCommand::MakeMoveLogDetail(uint32_t aid, uint32_t fid, HString& out)
{
    const HString name = GetApplicationName(aid);
    out.Format("%s=%s,%s(%s)=%s,%s=%s", kApplicationKey, name.GetText(), kApplicationKey, "移動先", name.GetText(),
               "フォルダ", GetFolderName(aid, fid).GetText());
}

void HMailCommand::WriteMailLog(const char* verb, const char* detail)
{
    HString action;
    action.Format("%s%s", "メール", verb);
    WriteAccessLog(RequestInt("WID"), "Mail", action.GetText(), detail);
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

const HValue& HMailCommand::SetView(HArgs&)
{
    ::SetView(RequestID("ID"));
    return GetCommandEmptyValue();
}

const HValue& HMailCommand::SetAlert(HArgs&)
{
    ::SetAlert(RequestID("ID"), RequestInt("DLWarning") != 0, RequestInt("StatusWarning") != 0,
               RequestInt("DeleteWarning") != 0);
    return GetCommandEmptyValue();
}

const HValue& HMailCommand::SetInformation(HArgs&)
{
    SetMailInformation(RequestID("BS"), RequestText("Information"), RequestInt("RichText") != 0);
    return GetCommandEmptyValue();
}

const HValue& HMailCommand::AddStatus(HArgs&)
{
    const uint32_t id = ::AddStatus(RequestID("ID"), RequestText("Name").GetText(), RequestInt("Color"));
    return SetCommandResultInt(static_cast<int32_t>(id));
}

const HValue& HMailCommand::ModifyStatus(HArgs&)
{
    ::ModifyStatus(RequestID("ID"), RequestID("SID"), RequestText("Name").GetText(), RequestInt("Color"));
    return GetCommandEmptyValue();
}

const HValue& HMailCommand::SetAccess(HArgs&)
{
    static const char* const kRows[5][2] = {
        {"Access", "AccessUIDs"},       {"AccessModify", "ModifyUIDs"}, {"AccessDelete", "DeleteUIDs"},
        {"AccessSend", "SendUIDs"},     {"AccessFile", "FileUIDs"},
    };
    HLRMailAccessRight rights[5];
    for (int i = 0; i < 5; ++i) {
        rights[i].on = RequestInt(kRows[i][0]) != 0;
        GetRequestUserGroupIDs(kRows[i][1], rights[i].uids, rights[i].gids);
    }
    SetMailAccess(RequestID("ID"), rights);
    return GetCommandEmptyValue();
}
