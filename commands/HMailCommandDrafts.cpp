// The Mail command's drafts, receiving and notices: the compose page's
// fields read from the request and handed to mail processing.
#include <cctype>
#include <vector>

#include "app/HLRSystem.h"
#include "addressbook/RecipientAddress.h"
#include "commands/HMailCommandDrafts.h"
#include "commands/MailCommandRequest.h"
#include "core/DebugLog.h"
#include "core/HException.h"
#include "maillogic/HMailLogic.h"
#include "maillogic/HMailNotify.h"
#include "maillogic/HMailReceive.h"
#include "maillogic/HMailSend.h"
#include "maillogic/MailCompose.h"
#include "maillogic/MailDraftSave.h"
#include "maillogic/MailDraftSend.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "server/HMultiPart.h"

using namespace mailcommand;

namespace {

// The status that finishes a mail.
constexpr int32_t kStatusFinished = -2;

// Tells a trailing mode from a field name: "1" and "007" pass, while "", "-1" and "1.5" do not.
bool IsDigitsOnly(const HString& text)
{
    if (text.IsEmpty())
        return false;
    for (const char* p = text.GetText(); *p != '\0'; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
    return true;
}

void Trace(const char* text)
{
    // The text is wrapped in a string only when the log is on, so a trace costs next to nothing
    // otherwise.
    if (IsDebugLogEnabled())
        WriteDebugLog(HString(text));
}

}  // namespace

const HValue& HMailDraftMethods::GetDraft(HArgs& arguments)
{
    // No count is checked here: a missing aid or did goes into the lookup as 0.
    return ObjectResult(HMailApplication(Id(arguments, 0)).GetPersonalDraft(Id(arguments, 1)));
}

const HValue& HMailDraftMethods::InitDraft(HArgs&)
{
    const uint32_t aid = RequestID("BS");
    const HString type = RequestText("Type");
    // The first recipient has two sources. An empty CID takes the request's Text as it stands; a
    // given CID has the recipient formatted from that customer, and Text is then ignored.
    HString to;
    if (RequestText("CID").IsEmpty())
        to = RequestText("Text");
    else
        FormatDraftRecipient(aid, "Customer", RequestID("CID"), to);
    // The leading :: reaches the free function. Inside this class the bare name would find the
    // method itself, which takes other arguments; the same holds for the other calls written this
    // way.
    const uint32_t did =
        ::InitDraft(m_system, aid, type.GetText(), RequestID("MID"), RequestID("DBID"), to.GetText(), RequestID("FID"));
    // The shared result is signed, so an id above 2147483647 reaches the page as a negative
    // number.
    return SetCommandResultInt(static_cast<int32_t>(did));
}

const HValue& HMailDraftMethods::SetDraft(HArgs&)
{
    // The whole form is gathered before anything is stored. A field the page did not send reads as
    // "" or 0 and is handed on like that, so the edit cannot tell a missing field from an emptied
    // one.
    HLRDraftEdit edit;
    edit.type = RequestText("Type");
    edit.mid = RequestID("MID");
    edit.dbid = RequestID("DBID");
    edit.did = RequestID("DID");
    edit.frid = RequestID("FRID");
    edit.to = RequestText("To");
    edit.cc = RequestText("CC");
    edit.bcc = RequestText("BCC");
    edit.subject = RequestText("Subject");
    edit.data = RequestText("Data");
    edit.signature = RequestText("Signature");
    edit.richText = RequestInt("RichText") != 0;
    edit.sgid = RequestInt("SGID");
    // CompareNoCase answers 0 for equal texts, so "select" and "SELECT" both switch this on, and a
    // missing Mode leaves it off.
    edit.selectMode = RequestText("Mode").CompareNoCase("Select") == 0;
    edit.status = RequestInt("Status");
    edit.nextUid = RequestID("NextUID");
    edit.sfid = RequestID("SFID");
    // Only the date part is kept from this reading; the time of day comes from its own page
    // variable below.
    edit.warningDate = PageDate("SetDate").date;
    edit.warningTime = PageTime("SetTime");
    ::SetDraft(m_system, RequestID("BS"), edit);
    return GetCommandEmptyValue();
}

const HValue& HMailDraftMethods::SetDraftTo(HArgs& arguments)
{
    // Without this check a call lacking the text would go on with an empty recipient text.
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    const HString text = GetArgumentText(arguments, 2);
    ::SetDraftTo(m_system, Id(arguments, 0), Id(arguments, 1), text.GetText());
    return GetCommandEmptyValue();
}

const HValue& HMailDraftMethods::CancelDraft(HArgs&)
{
    // The type goes along with both the draft's id and the ids of the mail, as in SaveDraftMail.
    const HString type = RequestText("Type");
    ::CancelDraft(m_system, RequestID("BS"), RequestID("DID"), RequestID("MID"), RequestID("DBID"),
                  type.GetText());
    return GetCommandEmptyValue();
}

const HValue& HMailDraftMethods::SaveDraftMail(HArgs&)
{
    const HString type = RequestText("Type");
    return ObjectResult(::SaveDraftMail(m_system, RequestID("BS"), RequestID("DID"), RequestID("MID"),
                                        RequestID("DBID"), type.GetText()));
}

const HValue& HMailDraftMethods::AddDraftFile(HArgs&)
{
    // The file comes from the multipart body, not from the ordinary request arguments. A form sent
    // without it answers empty, so the page can tell "no upload" from a file id.
    HFileItem* upload = GetMultiPart().Find("File");
    if (upload == nullptr)
        return GetCommandEmptyValue();
    // The text value of the upload item serves as the entry's name, while the item itself is
    // passed on for the content.
    const HString name(upload->value.GetText());
    const uint32_t id = AddDraftFileEntry(m_system, RequestID("BS"), RequestID("DID"), upload, name.GetText());
    return SetCommandResultInt(static_cast<int32_t>(id));
}

const HValue& HMailDraftMethods::DeleteDraftFile(HArgs&)
{
    const uint32_t fileId = RequestID("FileID");
    // A missing or zero FileID is dropped here, before the draft is touched; the page gets the
    // same empty answer either way.
    if (fileId != 0)
        RemoveDraftFileEntry(m_system, RequestID("BS"), RequestID("DID"), fileId);
    return GetCommandEmptyValue();
}

// Takes the draft from DID and the template from TID; no id is checked here, so a missing one is
// passed on as 0.
const HValue& HMailDraftMethods::SetTemplateFiles(HArgs&)
{
    ::SetTemplateFiles(m_system, RequestID("BS"), RequestID("DID"), RequestID("TID"));
    return GetCommandEmptyValue();
}

const HValue& HMailDraftMethods::SetInsertAddress(HArgs&)
{
    // Target and the three recipient fields are passed on together with the address, so the lines
    // as they now stand on the page travel with the request instead of being read from the draft.
    const HString kind = RequestText("AddressType");
    const HString address = RequestText("Address");
    const HString target = RequestText("Target");
    const HString to = RequestText("To");
    const HString cc = RequestText("CC");
    const HString bcc = RequestText("BCC");
    InsertDraftAddress(RequestID("BS"), RequestID("DID"), kind.GetText(), RequestID("AddressID"), address.GetText(),
                       RequestID("SectionID"), target.GetText(), to.GetText(), cc.GetText(), bcc.GetText());
    return GetCommandEmptyValue();
}

const HValue& HMailDraftMethods::CutLineString(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    const HString text = GetArgumentText(arguments, 1);
    HString wrapped;
    // The application is passed along with the text, so the width is not an argument of the page's
    // call. The result goes back with its length.
    WrapToLineWidth(Id(arguments, 0), text, wrapped);
    return SetCommandResultText(wrapped.GetText(), wrapped.GetLength());
}

// Works in three steps: collect the named request values, translate their copies in one call, then
// write them back into the request. With ("Subject", "Data", 1) two values are translated with
// escaping; with ("Subject", "Data") the same two without it.
const HValue& HMailDraftMethods::TranslateArgs(HArgs& arguments)
{
    const uint32_t aid = RequestID("BS");
    const uint32_t mid = RequestID("MID");
    const uint32_t dbid = RequestID("DBID");
    const HString type = RequestText("Type");
    const uint32_t did = RequestID("DID");
    const int count = arguments.GetCount();
    int32_t mode = 0;
    // The two lists run in parallel: texts[i] belongs to items[i], and the write-back at the end
    // depends on that.
    std::vector<HProperty*> items;
    std::vector<HString> texts;
    for (int i = 0; i < count; ++i) {
        const HString name = GetArgumentText(arguments, i);
        // Only the last argument can be the mode. A digits-only name earlier in the list is looked
        // up as a field, but a field whose name is all digits cannot be named last.
        if (i == count - 1 && IsDigitsOnly(name)) {
            mode = arguments.GetAt(i).GetInt();
            break;
        }
        HProperty* item = GetCGIArgs().Find(name.GetText(), nullptr);
        // A name the request does not hold is left out of both lists, which keeps their positions
        // matched, and is not created.
        if (item == nullptr)
            continue;
        items.push_back(item);
        texts.emplace_back(item->value.GetText());
    }
    // A non-zero mode marks texts that go into HTML: the values put in are
    // escaped.
    TranslateTexts(m_system, aid, mid, dbid, type.GetText(), did, texts, mode != 0);
    // The request's own values are replaced, so whatever reads these arguments later in the run
    // gets the translated text. Calling the handler again would translate that result once more.
    for (size_t i = 0; i < items.size(); ++i)
        cgiargs::SetArgumentString(items[i], texts[i]);
    return GetCommandEmptyValue();
}

const HValue& HMailDraftMethods::SendMail(HArgs&)
{
    const HString type = RequestText("Type");
    // Without a status the answered mail keeps its own; a finished mail
    // needs no next handler.
    const int32_t status = RequestText("Status").IsEmpty() ? kStatusNotGiven : RequestInt("Status");
    // For status -2 a NextUID still sent by the form is overridden with 0.
    const uint32_t nextUid = status == kStatusFinished ? 0 : RequestID("NextUID");
    const uint32_t mid = SendDraftMail(m_system, RequestID("BS"), RequestID("DID"), type.GetText(),
                                       RequestID("MID"), RequestID("DBID"), status, nextUid, RequestID("FID"));
    // The recorded mail, its list entry and the draft's end are durable
    // already: whatever the page does afterwards, a mail that went out stays
    // recorded.
    return SetCommandResultInt(static_cast<int32_t>(mid));
}

const HValue& HMailDraftMethods::SendEachMails(HArgs&)
{
    // The mail list is read from all MID items of the request, and the number handed back tells
    // the page whether to call again.
    const int32_t more = SendWaitingMails(m_system, RequestID("BS"), RequestIDs("MID"));
    return SetCommandResultInt(more);
}

const HValue& HMailDraftMethods::ReceiveMail(HArgs&)
{
    Trace("##### Enter HMailCommand::ReceiveMail #####\n");
    // The run's answer says whether mail is left for another run; receiving
    // succeeded when no account reported an error.
    HString errors;
    // Errors are collected in the text instead of being read from the return value, so one failing
    // account is enough for an empty answer even if others delivered mail.
    HMailLogic::ReceiveMail(m_system, static_cast<int>(RequestID("BS")), &errors);
    const bool received = errors.IsEmpty();
    Trace(received ? "Return Value : (BOOL) = v_true\n" : "Return Value : (BOOL) = v_nil\n");
    Trace("##### Leave HMailCommand::ReceiveMail #####\n");
    return TrueOrEmpty(received);
}

const HValue& HMailDraftMethods::Notify(HArgs&)
{
    HLRNotifyMailRequest request;
    request.aid = RequestID("BS");
    request.mid = RequestID("MID");
    request.dbid = RequestID("DBID");
    request.type = RequestText("Type");
    // Fills the list with every NotifyUIDs item, so one request can address several users.
    GetRequestIDList("NotifyUIDs", request.uids);
    request.userReceived = RequestInt("UserReceived") != 0;
    request.comment = RequestText("Comment");
    request.title = RequestText("Title");
    request.url = RequestText("URL");
    // Kept as text here, unlike in SendMail, where the same field is read as a number.
    request.status = RequestText("Status");
    request.quick = RequestText("Quick");
    request.user = RequestText("UserName");
    // The labels are texts the page supplies for the notice, so their wording is settled by the
    // page and not here.
    request.labels.subject = RequestText("Subject");
    request.labels.dateTime = RequestText("DateTime");
    request.labels.from = RequestText("From");
    request.labels.to = RequestText("To");
    request.labels.folder = RequestText("Folder");
    request.labels.file = RequestText("File");
    NotifyMailToUsers(m_system, request);
    return GetCommandEmptyValue();
}
