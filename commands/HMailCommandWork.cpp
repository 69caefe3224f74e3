// The Mail command's handles, mail properties, comments, removal, trash and
// restore: the request read and handed to the mail logic, with one
// access-log record per mail or per bulk action.
#include <vector>

#include "app/HLRSystem.h"
#include "addressbook/CustomerHistoryQueries.h"
#include "app/LRDataAccess.h"
#include "commands/HMailCommandWork.h"
#include "commands/MailCommandRequest.h"
#include "core/HException.h"
#include "maillogic/MailComments.h"
#include "maillogic/MailHandles.h"
#include "maillogic/MailTrash.h"
#include "server/HCGIArgs.h"

using namespace mailcommand;

namespace {

// The handle methods all name one mail by the request.
struct MailOfRequest {
    // These initialisers run whenever an object is made, so a plain "MailOfRequest m" already
    // reads the whole identification. The values are copies: later changes to the request do not
    // reach an object made earlier.
    uint32_t aid = RequestID("BS");
    uint32_t mid = RequestID("MID");
    uint32_t dbid = RequestID("DBID");
    HString type = RequestText("Type");
};

// Writes one record per id in the order of the list; an empty list writes none, and an id listed
// twice gets two. The callers run their action first, so an action that throws leaves no record.
void WriteMailLogs(uint32_t aid, const std::vector<uint32_t>& mids, const char* verb)
{
    for (uint32_t mid : mids) {
        HString detail;
        HMailCommandArea::MakeMailLogDetail(aid, mid, detail);
        HMailCommandArea::WriteMailLog(verb, detail.GetText());
    }
}

// A change asked for from a page that showed the mail otherwise than it is
// now is refused, naming who answered or took it.
void CheckShownState(HLRSystem& system, const MailOfRequest& m)
{
    HCGIArgs& args = GetCGIArgs();
    // A request without the field has nothing to compare, so it passes unchecked.
    if (args.Find("MailState", nullptr) == nullptr)
        return;
    const HString shown = RequestText("MailState");
    // Stays 0 unless the check names a user, which is how the code below tells whether there is a
    // name to report.
    uint32_t who = 0;
    const int32_t code =
        CheckMailShownState(system, m.aid, m.mid, m.dbid, m.type.GetText(), shown.GetText(), who);
    if (code == 0)
        return;
    // ExistUser has to come first, because the result of GetUser is dereferenced without a null
    // test.
    if (who != 0 && ExistUser(who)) {
        HProperty* item = args.Find("ErrorUser", nullptr);
        // An "ErrorUser" item already in the request is reused, so that a second one of the same
        // name is not added.
        if (item == nullptr)
            item = args.AddNamed("ErrorUser");
        // The exception below carries only the code, so the name travels separately, in the
        // request's arguments.
        item->value = GetUser(who)->GetProperty("Name");
    }
    throw HLRException(code, __FILE__, __LINE__);
}

// "%04d/%02d/%02d", or "" for a date that is not valid.
HString PeriodDateText(const HDate& date)
{
    HString text;
    if (date.IsValid())
        text.Format("%04d/%02d/%02d", date.year, date.month, date.day);
    return text;
}

}  // namespace

// ---- handles -----------------------------------------------------------------------------------

const HValue& HMailWorkMethods::GetMailState(HArgs& arguments)
{
    // The four arguments are application, mail, database id and type, the same four values that
    // MailOfRequest reads from request fields.
    if (arguments.GetCount() < 4)
        return GetCommandEmptyValue();
    const HString type = GetArgumentText(arguments, 3);
    const HString state =
        GetMailShownState(m_system, Id(arguments, 0), Id(arguments, 1), Id(arguments, 2), type.GetText());
    return SetCommandResultText(state.GetText(), state.GetLength());
}

const HValue& HMailWorkMethods::CheckHandle(HArgs&)
{
    const MailOfRequest m;
    // Since the answer is empty either way, a refusal can reach the caller only as an exception
    // from this call.
    CheckMailHandle(m_system, m.aid, m.mid, m.dbid, m.type.GetText());
    return GetCommandEmptyValue();
}

const HValue& HMailWorkMethods::SetHandle(HArgs& arguments)
{
    const MailOfRequest m;
    // Must run before the handle is set: it throws if the page's view of the mail is out of date,
    // and nothing has been changed by then.
    CheckShownState(m_system, m);
    SetMailHandle(m_system, m.aid, m.mid, m.dbid, m.type.GetText(), Flag(arguments, 0));
    return GetCommandEmptyValue();
}

const HValue& HMailWorkMethods::ReleaseHandle(HArgs&)
{
    const MailOfRequest m;
    ReleaseMailHandle(m_system, m.aid, m.mid, m.dbid, m.type.GetText(), false);
    return GetCommandEmptyValue();
}

// ---- properties --------------------------------------------------------------------------------

const HValue& HMailWorkMethods::SetMailProperty(HArgs&)
{
    const MailOfRequest m;
    CheckShownState(m_system, m);
    const uint32_t fid = RequestID("SFID");
    HString detail;
    MakeMoveLogDetail(m.aid, fid, detail);
    // Written after the state check, so a request refused as out of date leaves no record of a
    // move.
    WriteMailLog("の移動", detail.GetText());
    const HString comment = RequestText("Comment");
    ::SetMailProperty(m_system, m.aid, m.mid, m.dbid, m.type.GetText(), RequestInt("Status"), RequestInt("Quick"),
                      RequestID("UID"), RequestID("NextUID"), fid, PageDate("SetDate").date, PageTime("SetTime"),
                      comment.GetText(), &GetCGIArgs());
    return GetCommandEmptyValue();
}

const HValue& HMailWorkMethods::SetAjaxMailProperty(HArgs&)
{
    const MailOfRequest m;
    // Unlike SetMailProperty, this variant hands over no status and no folder, and it writes no
    // move record.
    const HString comment = RequestText("Comment");
    ::SetAjaxMailProperty(m_system, m.aid, m.mid, m.dbid, m.type.GetText(), RequestInt("Quick"), RequestID("UID"),
                          RequestID("NextUID"), PageDate("SetDate").date, PageTime("SetTime"), comment.GetText(),
                          &GetCGIArgs());
    return GetCommandEmptyValue();
}

const HValue& HMailWorkMethods::SetEachMailProperty(HArgs&)
{
    const uint32_t aid = RequestID("BS");
    // The field is tested as text because a number could not tell blank from 0: a blank "SFID"
    // writes no record, while "0" still does. The single record names the target folder, not the
    // mails.
    if (!RequestText("SFID").IsEmpty()) {
        HString detail;
        MakeMoveLogDetail(aid, RequestID("SFID"), detail);
        WriteMailLog("の移動", detail.GetText());
    }
    // The new status, assignee, folder and item values of the checked mails
    // are the request's own fields.
    ::SetEachMailProperty(m_system, aid, PageDate("SetDate").date, PageTime("SetTime"), &GetCGIArgs());
    return GetCommandEmptyValue();
}

const HValue& HMailWorkMethods::MakeStatusFinished(HArgs&)
{
    // The temporary lives until the check returns. The type it reads serves only this comparison;
    // the change itself is made without one.
    CheckShownState(m_system, MailOfRequest());
    ::MakeStatusFinished(m_system, RequestID("BS"), RequestID("MID"), RequestID("DBID"));
    return GetCommandEmptyValue();
}

const HValue& HMailWorkMethods::ModifyThread(HArgs& arguments)
{
    // Two ids are required and the third is optional.
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    ::ModifyThread(Id(arguments, 0), Id(arguments, 1), Id(arguments, 2));
    return GetCommandEmptyValue();
}

const HValue& HMailWorkMethods::ChangeCustomer(HArgs& arguments)
{
    // The first five arguments are required; the sixth is optional.
    if (arguments.GetCount() < 5)
        return GetCommandEmptyValue();
    const HString type = GetArgumentText(arguments, 3);
    ChangeMailCustomer(Id(arguments, 0), Id(arguments, 1), Id(arguments, 2), type.GetText(), Id(arguments, 4),
                       Id(arguments, 5));
    return GetCommandEmptyValue();
}

const HValue& HMailWorkMethods::AddComment(HArgs&)
{
    const MailOfRequest m;
    const HString text = RequestText("Comment");
    HObject* comment = AddMailComment(m_system, m.aid, m.mid, m.dbid, m.type.GetText(), text.GetText());
    // Null means there is no comment whose id could be reported, so the caller gets the empty
    // value instead of a number.
    return comment != nullptr ? SetCommandResultInt(static_cast<int32_t>(comment->GetOID())) : GetCommandEmptyValue();
}

const HValue& HMailWorkMethods::DeleteComment(HArgs&)
{
    const MailOfRequest m;
    DeleteMailComment(m.aid, m.mid, m.dbid, m.type.GetText(), RequestID("CMID"));
    return GetCommandEmptyValue();
}

// ---- removal, trash and restore ------------------------------------------------------------------

const HValue& HMailWorkMethods::RemoveMail(HArgs&)
{
    const uint32_t aid = RequestID("BS");
    const uint32_t mid = RequestID("MID");
    ::RemoveMail(m_system, aid, mid, true, true, nullptr);
    // The braces make a list of one, so a single mail is logged in the same way as a selection.
    WriteMailLogs(aid, {mid}, "の削除");
    return GetCommandEmptyValue();
}

const HValue& HMailWorkMethods::RemoveSelectedMail(HArgs&)
{
    const uint32_t aid = RequestID("BS");
    // Read once and used for both the removal and the log. The records follow the ids that were
    // asked for, not a result of the removal.
    const std::vector<uint32_t> mids = RequestIDs("MID");
    ::RemoveSelectedMail(m_system, aid, mids, true, true, nullptr);
    WriteMailLogs(aid, mids, "の削除");
    return GetCommandEmptyValue();
}

const HValue& HMailWorkMethods::DeleteSelectedMail(HArgs&)
{
    const uint32_t aid = RequestID("BS");
    const std::vector<uint32_t> mids = RequestIDs("MID");
    DeleteSelectedMails(m_system, aid, mids);
    // The verb says permanent deletion, where the two removals above log a plain deletion; this
    // keeps the actions apart in the log.
    WriteMailLogs(aid, mids, "の完全削除");
    return GetCommandEmptyValue();
}

const HValue& HMailWorkMethods::RestoreMail(HArgs&)
{
    const uint32_t aid = RequestID("BS");
    const std::vector<uint32_t> mids = RequestIDs("MID");
    RestoreMails(m_system, aid, mids);
    WriteMailLogs(aid, mids, "の復旧");
    return GetCommandEmptyValue();
}

const HValue& HMailWorkMethods::DeleteAllGarbages(HArgs&)
{
    const uint32_t aid = RequestID("BS");
    // The :: is needed to reach the mail logic's function; the bare name would find this method.
    const bool more = ::DeleteAllGarbages(m_system, aid);
    HString detail;
    // The record names the trash folder as a whole, as this method has no list of the mails in it.
    // Each call writes its own record, whatever the flag says.
    MakeMailLogDetail(aid, "フォルダ", "ごみ箱", detail);
    WriteMailLog("の一括削除", detail.GetText());
    return TrueOrEmpty(more);
}

const HValue& HMailWorkMethods::DeleteAll(HArgs&)
{
    const uint32_t aid = RequestID("ID");
    // Deleting a whole application takes an explicit mode 0: a missing or
    // mistyped mode must not wipe everything.
    const HValue& modeValue = Request("Mode");
    // The type is tested before the number is read, since the number alone would not show whether
    // a 0 was really sent.
    if (modeValue.GetType() != HValue::kInt)
        throw HServerException(RequestError::BadPassword, __FILE__, __LINE__);
    const int32_t mode = modeValue.GetInt();
    HString detail;
    bool more = false;
    switch (mode) {
    case 2: {
        const HDate from = PageDate("SetDate").date;
        const HDate to = PageDate("EndDate").date;
        HString period;
        // January 2024 gives "2024/01/01～2024/01/31"; with no valid end date the text stops after
        // the "～".
        period.Format("%s%s%s", PeriodDateText(from).GetText(), "～", PeriodDateText(to).GetText());
        // An invalid date is replaced by a default HDate, so partly filled fields do not reach the
        // deletion.
        more = DeleteAllMails(m_system, aid, from.IsValid() ? from : HDate(), to.IsValid() ? to : HDate(), nullptr,
                              true, true);
        MakeMailLogDetail(aid, "期間", period.GetText(), detail);
        break;
    }
    case 1: {
        const uint32_t fid = RequestID("FID");
        const bool subFolders = RequestInt("SF") != 0;
        HString folder;
        // The name is fetched before the deletion, so the record does not depend on what is left
        // of the folder afterwards. A folder "A" with its subfolders is logged as "A,サブフォルダ=1".
        folder.Format("%s,%s=%d", GetFolderName(aid, fid).GetText(), "サブフォルダ", subFolders ? 1 : 0);
        more = DeleteAllOfFolder(m_system, aid, fid, subFolders);
        MakeMailLogDetail(aid, "フォルダ", folder.GetText(), detail);
        break;
    }
    case 0:
        more = DeleteAllOfApplication(m_system, aid);
        MakeMailLogDetail(aid, detail);
        break;
    // A number other than 0, 1 or 2 is refused like a missing mode, before anything is deleted or
    // logged.
    default:
        throw HServerException(RequestError::BadPassword, __FILE__, __LINE__);
    }
    // All three modes meet here after their deletion, each having filled in the detail for its own
    // scope.
    WriteMailLog("の一括削除", detail.GetText());
    return TrueOrEmpty(more);
}

const HValue& HMailWorkMethods::DeleteSource(HArgs&)
{
    const MailOfRequest m;
    // Case does not matter, so "received" matches too. Every other text, a blank one included, is
    // treated as a sent mail.
    if (m.type.CompareNoCase("Received") == 0)
        ::DeleteSource(m_system, m.aid, m.mid, m.dbid, nullptr);
    else
        DeleteSentSource(m_system, m.aid, m.mid, m.dbid, nullptr);
    WriteMailLogs(m.aid, {m.mid}, "のソースの削除");
    return GetCommandEmptyValue();
}

const HValue& HMailWorkMethods::DeleteReplyDraft(HArgs&)
{
    const uint32_t aid = RequestID("BS");
    const uint32_t mid = RequestID("MID");
    ::DeleteReplyDraft(m_system, aid, mid, RequestID("DBID"), RequestInt("Status"), RequestID("NextUID"), nullptr);
    WriteMailLogs(aid, {mid}, "のドラフトの削除");
    return GetCommandEmptyValue();
}

const HValue& HMailWorkMethods::FixMails(HArgs&)
{
    // The number from the mail logic is the whole answer; unlike the removals, no log record is
    // written here.
    return SetCommandResultInt(::FixMails(m_system, RequestID("BS"), RequestIDs("MID")));
}
