/*
 * Gives page templates the operations on bulk mailings: rights, drafts, recipient selection,
 * cards, sending, comments and deletion. A handler takes its ids from the script arguments or from
 * the request's fields, calls a free function of the mail logic, and turns the answer into a
 * script value or the shared empty value. A mailing starts as a draft that InitDraft opens and
 * SetDraft fills; its targets are selected, Create makes a card of it, and Send works on the card.
 * The Access methods throw when a right is missing, while their IsAccess counterparts answer the
 * same question as a value.
 */
#include "app/HLRSystem.h"
#include "commands/HPostCommand.h"

#include <vector>

#include "forms/FormSupport.h"
#include "app/HLRAccessLog.h"
#include "core/HDateTime.h"
#include "core/HException.h"
#include "maillogic/PostCustomers.h"
#include "maillogic/PostDatabase.h"
#include "maillogic/PostDeletion.h"
#include "maillogic/PostDrafts.h"
#include "maillogic/PostSending.h"
#include "maillogic/PostTargets.h"
#include "maillogic/PostTranslation.h"
#include "objdb/HArgs.h"
#include "server/HCGIArgs.h"
#include "server/HMultiPart.h"
#include "system/SystemAccess.h"

namespace {

using Method = HCommandMethod<HPostCommand>;

// Dispatch order: the first equal name wins.
const Method kMethods[] = {
    {"SetAccess", &HPostCommand::SetAccess},
    {"AccessModify", &HPostCommand::AccessModify},
    {"AccessDelete", &HPostCommand::AccessDelete},
    {"AccessSend", &HPostCommand::AccessSend},
    {"AccessComment", &HPostCommand::AccessComment},
    {"IsAccessModify", &HPostCommand::IsAccessModify},
    {"IsAccessDelete", &HPostCommand::IsAccessDelete},
    {"GetPostCard", &HPostCommand::GetPostCard},
    {"GetDraft", &HPostCommand::GetDraft},
    {"InitDraft", &HPostCommand::InitDraft},
    {"SetDraft", &HPostCommand::SetDraft},
    {"CancelDraft", &HPostCommand::CancelDraft},
    {"AddDraftFile", &HPostCommand::AddDraftFile},
    {"DeleteDraftFile", &HPostCommand::DeleteDraftFile},
    {"SetTemplateFiles", &HPostCommand::SetTemplateFiles},
    {"SetTargetCondition", &HPostCommand::SetTargetCondition},
    {"ClearTarget", &HPostCommand::ClearTarget},
    {"SetQueryCondition", &HPostCommand::SetQueryCondition},
    {"SearchTarget", &HPostCommand::SearchTarget},
    {"GetTargetRowSet", &HPostCommand::GetTargetRowSet},
    {"RemoveTarget", &HPostCommand::RemoveTarget},
    {"ExportTarget", &HPostCommand::ExportTarget},
    {"SearchTargets", &HPostCommand::SearchTargets},
    {"GetProgress", &HPostCommand::GetProgress},
    {"ExportResultInErrors", &HPostCommand::ExportResultInErrors},
    {"GetToString", &HPostCommand::GetToString},
    {"GetDraftTranslation", &HPostCommand::GetDraftTranslation},
    {"GetTranslation", &HPostCommand::GetTranslation},
    {"Create", &HPostCommand::Create},
    {"Send", &HPostCommand::Send},
    {"Delete", &HPostCommand::Delete},
    {"Release", &HPostCommand::ReleaseCard},
    {"SendTest", &HPostCommand::SendTest},
    {"AddComment", &HPostCommand::AddComment},
    {"DeleteComment", &HPostCommand::DeleteComment},
    {"GetPersonalInfo", &HPostCommand::GetPersonalInfo},
    {"SetInformation", &HPostCommand::SetInformation},
    {"DeleteAll", &HPostCommand::DeleteAll},
    {"GetTempCustomer", &HPostCommand::GetTempCustomer},
};

// The helpers below read the request's fields by name, in contrast to Id and Int, which read the
// script call's arguments by position.
const HValue& Request(const char* name) { return GetCGIArgs().GetValue(name); }
uint32_t RequestID(const char* name) { return Request(name).GetDWord(); }
int32_t RequestInt(const char* name) { return Request(name).GetInt(); }
HString RequestText(const char* name) { return HString(Request(name).GetText()); }

// The index is not checked here, so a handler has to test the argument count before it asks for an
// id. Int does check, and gives 0 for an argument that was left out.
uint32_t Id(HArgs& arguments, int index) { return arguments.GetAt(index).GetDWord(); }
int32_t Int(HArgs& arguments, int index)
{
    return index < arguments.GetCount() ? arguments.GetAt(index).GetInt() : 0;
}

// Serves as the default of the write flag in the rights questions: a page that is posted asks for
// write access, one that is merely shown does not.
bool IsPostRequest()
{
    return GetRunRequest().post;
}

// The optional write flag at index; without it, byDefault.
bool WriteFlag(HArgs& arguments, int index, bool byDefault)
{
    return index < arguments.GetCount() ? arguments.GetAt(index).GetInt() != 0 : byDefault;
}

const HValue& TrueOrEmpty(bool yes) { return yes ? GetCommandTrueValue() : GetCommandEmptyValue(); }
// A count or result of 0 becomes the empty value instead of the number 0, so a template must treat
// empty as zero.
const HValue& IntOrEmpty(int32_t value) { return value != 0 ? SetCommandResultInt(value) : GetCommandEmptyValue(); }
const HValue& ObjectOrEmpty(HObject* object)
{
    return object != nullptr ? GetCommandResultValue().SetObject(object) : GetCommandEmptyValue();
}
const HValue& TextResult(const HString& text) { return SetCommandResultText(text.GetText(), text.GetLength()); }

// Turns a yes or no answer into control flow: on false the exception leaves the handler, and the
// rest of the page's call does not run.
void Require(bool allowed, int code)
{
    if (!allowed)
        throw HLRException(code, __FILE__, __LINE__);
}

// IsAccessModify's question: with a card named, the post right or the
// card's creator; otherwise the post right alone.
bool AnswerModify(HLRSystem& system, HArgs& arguments)
{
    // An empty second argument counts as no card, so a page can pass an id that is not set yet and
    // is asked for the post right alone.
    if (arguments.GetCount() >= 2 && !arguments.GetAt(1).IsEmpty())
        return CanModifyPostCard(system, Id(arguments, 0), Id(arguments, 1), WriteFlag(arguments, 2, IsPostRequest()));
    return IsPostAccessModify(system);
}

// Reads two ids without looking at the count. Both callers make sure of at least two arguments
// first.
bool AnswerDelete(HLRSystem& system, HArgs& arguments)
{
    return CanDeletePostCard(system, Id(arguments, 0), Id(arguments, 1), WriteFlag(arguments, 2, IsPostRequest()));
}

// The operation's text is a fixed prefix followed by what was done, so "の削除" is logged as
// "一斉配信の削除". Entries go under the "Mail" heading of the workspace's log.
void WriteMailLog(uint32_t wid, const char* what, const char* detail)
{
    HString operation;
    operation.Format("%s%s", "一斉配信", what);
    WriteAccessLog(static_cast<int32_t>(wid), "Mail", operation.GetText(), detail);
}

// An invalid date gives an empty text, which leaves its side of a logged period blank:
// "～2024/05/31" when only the end is valid. Valid dates are padded with zeros, as in 2024/05/03.
HString DateText(const HDate& date)
{
    HString text;
    if (date.IsValid())
        text.Format("%04d/%02d/%02d", int(date.year), int(date.month), int(date.day));
    return text;
}

}  // namespace

HPostCommand::~HPostCommand() = default;

const HValue& HPostCommand::CallMethod(const char* name, HArgs& arguments)
{
    return DispatchCommandMethod(*this, kMethods, name, arguments);
}

// Hands out the names of the same table that CallMethod searches, so a method added there is
// listed without further work.
const char* const* HPostCommand::GetMethodNames(size_t& count) { return GetCommandMethodNames(kMethods, count); }

// ---- rights -------------------------------------------------------------------------

const HValue& HPostCommand::SetAccess(HArgs&)
{
    using Setter = void (*)(uint32_t, bool, const std::vector<uint32_t>&, const std::vector<uint32_t>&);
    // Ties together the request field that switches a right on, the field that lists its users and
    // groups, and the function that stores both. A further right of the same form needs only
    // another row.
    struct Row {
        const char* flag;
        const char* list;
        Setter set;
    };
    static const Row kRows[] = {
        {"Access", "AccessUIDs", &SetPostAccess},
        {"AccessModify", "ModifyUIDs", &SetPostModifyAccess},
        {"AccessDelete", "DeleteUIDs", &SetPostDeleteAccess},
        {"AccessSend", "SendUIDs", &SetPostSendAccess},
    };
    const uint32_t wid = RequestID("WID");
    for (const Row& row : kRows) {
        // Fresh lists for every row, so that the users and groups of one right cannot carry over
        // into the next.
        std::vector<uint32_t> uids;
        std::vector<uint32_t> gids;
        GetRequestUserGroupIDs(row.list, uids, gids);
        // The four rights are stored one after another. If a setter throws, those of the earlier
        // rows have already been called.
        row.set(wid, RequestInt(row.flag) != 0, uids, gids);
    }
    return GetCommandEmptyValue();
}

const HValue& HPostCommand::AccessModify(HArgs& arguments)
{
    Require(AnswerModify(m_system, arguments), LrError::PostModifyNotAllowed);
    return GetCommandEmptyValue();
}

const HValue& HPostCommand::AccessDelete(HArgs& arguments)
{
    // Fewer than two arguments count as a refusal here, where IsAccessDelete answers with the
    // empty value. The count is tested first because AnswerDelete reads both ids.
    Require(arguments.GetCount() >= 2 && AnswerDelete(m_system, arguments), LrError::PostDeleteNotAllowed);
    return GetCommandEmptyValue();
}

const HValue& HPostCommand::AccessSend(HArgs&)
{
    Require(IsPostAccessSend(m_system), LrError::PostSendNotAllowed);
    return GetCommandEmptyValue();
}

const HValue& HPostCommand::AccessComment(HArgs& arguments)
{
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    // The write flag defaults to false here whatever the request method, unlike in the modify and
    // delete questions. A page that needs write access has to pass the fourth argument.
    Require(IsOwnPostComment(Id(arguments, 0), Id(arguments, 1), Id(arguments, 2), WriteFlag(arguments, 3, false)),
            LrError::FormCommentNotAllowed);
    return GetCommandEmptyValue();
}

// Needs no count check of its own, since AnswerModify falls back to the general post right when no
// card is named.
const HValue& HPostCommand::IsAccessModify(HArgs& arguments) { return TrueOrEmpty(AnswerModify(m_system, arguments)); }

const HValue& HPostCommand::IsAccessDelete(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    return TrueOrEmpty(AnswerDelete(m_system, arguments));
}

const HValue& HPostCommand::GetPostCard(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    // The leading :: selects the free function; inside the class the plain name would mean this
    // method. The card is asked for without write access unless the third argument says otherwise.
    HObject* card = ::GetPostCard(Id(arguments, 0), Id(arguments, 1), WriteFlag(arguments, 2, false));
    return GetCommandResultValue().SetObject(card);
}

// ---- drafts -------------------------------------------------------------------------

const HValue& HPostCommand::GetDraft(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    return GetCommandResultValue().SetObject(GetPostDraft(Id(arguments, 0), Id(arguments, 1)));
}

const HValue& HPostCommand::InitDraft(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    // Only the first id is required. A missing second or fourth argument is passed on as 0, and
    // edit is true only for the word "Post" in any letter case.
    const uint32_t pcid = arguments.GetCount() > 1 ? Id(arguments, 1) : 0;
    const bool edit = arguments.GetCount() > 2 && GetArgumentText(arguments, 2).CompareNoCase("Post") == 0;
    const uint32_t aid = arguments.GetCount() > 3 ? Id(arguments, 3) : 0;
    // Script integers are signed, so the new id is stored as the integer with the same 32 bits. A
    // later GetDWord reading is expected to give the id back.
    return SetCommandResultInt(static_cast<int32_t>(InitPostDraft(m_system, Id(arguments, 0), pcid, edit, aid)));
}

const HValue& HPostCommand::SetDraft(HArgs&)
{
    // The whole draft is written from the posted form in one call, so the form has to carry every
    // field, not just those the user changed.
    SetPostDraft(RequestID("WID"), RequestID("PDID"), RequestID("FRID"), RequestText("Subject"), RequestText("Data"),
                 RequestText("HtmlData"), RequestText("Signature"), RequestInt("RichText") != 0, RequestInt("SGID"),
                 RequestText("Comment"));
    return GetCommandEmptyValue();
}

const HValue& HPostCommand::CancelDraft(HArgs&)
{
    CancelPostDraft(m_system, RequestID("WID"), RequestID("PDID"));
    return GetCommandEmptyValue();
}

const HValue& HPostCommand::AddDraftFile(HArgs&)
{
    // A form sent without a "File" part is no error: nothing is added and the answer is empty
    // instead of an id.
    HFileItem* upload = GetMultiPart().Find("File");
    if (upload == nullptr)
        return GetCommandEmptyValue();
    // The text value of the upload part serves as the file's name, while the part itself is passed
    // along beside it.
    const HString name(upload->value.GetText());
    const uint32_t id = AddPostDraftFile(RequestID("WID"), RequestID("PDID"), upload, name.GetText());
    return SetCommandResultInt(static_cast<int32_t>(id));
}

const HValue& HPostCommand::DeleteDraftFile(HArgs&)
{
    DeletePostDraftFile(RequestID("WID"), RequestID("PDID"), RequestID("FileID"));
    return GetCommandEmptyValue();
}

const HValue& HPostCommand::SetTemplateFiles(HArgs&)
{
    SetPostTemplateFiles(m_system, RequestID("WID"), RequestID("PDID"), RequestID("TID"));
    return GetCommandEmptyValue();
}

// ---- targets ------------------------------------------------------------------------

const HValue& HPostCommand::SetTargetCondition(HArgs&)
{
    // Besides the fields read here the complete request is passed on, so that the condition's own
    // fields can be taken from it by name.
    SetPostTargetCondition(RequestID("WID"), RequestID("PDID"), RequestInt("CGID"), RequestInt("Search"),
                           RequestID("QID"), RequestInt("OR"), RequestInt("Fuzzy"), RequestInt("CC"), &GetCGIArgs());
    return GetCommandEmptyValue();
}

const HValue& HPostCommand::ClearTarget(HArgs&)
{
    ClearPostTarget(RequestID("WID"), RequestID("PDID"));
    return GetCommandEmptyValue();
}

const HValue& HPostCommand::SetQueryCondition(HArgs&)
{
    SetPostQueryCondition(RequestID("WID"), RequestID("PDID"), RequestInt("CGID"), RequestID("QID"));
    return GetCommandEmptyValue();
}

const HValue& HPostCommand::SearchTarget(HArgs& arguments)
{
    const HString charset = GetArgumentText(arguments, 1);
    // The ids come from the request, while the flag and the character set come from the script
    // call. Without a first argument the flag is false.
    return IntOrEmpty(SearchPostTarget(m_system, RequestID("WID"), RequestID("PDID"), Int(arguments, 0) != 0,
                                       charset.GetText()));
}

const HValue& HPostCommand::GetTargetRowSet(HArgs& arguments)
{
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    // A head of 0 (or none) starts at the first row.
    HString head = GetArgumentText(arguments, 3);
    // Compared as text, so just the exact "0" is replaced; a head such as "00" is passed on
    // unchanged.
    if (head.Compare("0") == 0)
        head = HString();
    return ObjectOrEmpty(GetPostTargetRowSet(Id(arguments, 0), Id(arguments, 1), Int(arguments, 2), head));
}

const HValue& HPostCommand::RemoveTarget(HArgs&)
{
    std::vector<uint32_t> cids;
    GetRequestIDList("CID", cids);
    // RemovePostTarget gets the complete list of "CID" values in one call, so several targets can
    // be removed with a single request.
    RemovePostTarget(RequestID("WID"), RequestID("PDID"), cids);
    return GetCommandEmptyValue();
}

// The second argument names the card whose targets are exported; with a
// third argument "Draft" it names a draft, whose selection is exported
// before it becomes a card. Pages that named a draft in two arguments
// still get its selection when no card has that id.
const HValue& HPostCommand::ExportTarget(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    const uint32_t wid = Id(arguments, 0);
    const uint32_t id = Id(arguments, 1);
    const bool draft = arguments.GetCount() > 2 && GetArgumentText(arguments, 2).CompareNoCase("Draft") == 0;
    const uint32_t uid = m_system.GetCurrentUID();
    // The explicit "Draft" is tested first, which spares the card lookup. That matters when a card
    // and a draft share a number: with id 12 and no third argument, card 12 wins if it exists,
    // otherwise draft 12 is exported.
    if (!draft && ::GetPostCard(wid, id, false) != nullptr)
        ExportPostCardTargets(uid, wid, id);
    else
        ExportPostTargets(uid, wid, id);
    return GetCommandEmptyValue();
}

const HValue& HPostCommand::SearchTargets(HArgs&)
{
    const HString targets = RequestText("Targets");
    SearchPostTargets(RequestID("WID"), RequestID("PDID"), targets.GetText());
    return GetCommandEmptyValue();
}

// ---- cards and sending --------------------------------------------------------------

const HValue& HPostCommand::GetProgress(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    return IntOrEmpty(GetPostProgress(Id(arguments, 0), Id(arguments, 1)));
}

const HValue& HPostCommand::ExportResultInErrors(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    // The current user's id goes first, as in ExportTarget, followed by the two ids of the call.
    ExportPostErrorTargets(m_system.GetCurrentUID(), Id(arguments, 0), Id(arguments, 1));
    return GetCommandEmptyValue();
}

const HValue& HPostCommand::GetToString(HArgs& arguments)
{
    if (arguments.GetCount() < 4)
        return GetCommandEmptyValue();
    HString text;
    GetPostToString(Id(arguments, 0), Id(arguments, 1), Id(arguments, 2), Id(arguments, 3), text);
    return TextResult(text);
}

const HValue& HPostCommand::GetDraftTranslation(HArgs& arguments)
{
    if (arguments.GetCount() < 4)
        return GetCommandEmptyValue();
    const HString text = GetArgumentText(arguments, 2);
    HString out;
    // The optional fifth and sixth arguments are flags that default to false. They stand on either
    // side of the output text in the call, so their order needs care when the call is changed.
    GetPostDraftTranslation(Id(arguments, 0), Id(arguments, 1), text, Id(arguments, 3), Int(arguments, 4) != 0, out,
                            Int(arguments, 5) != 0);
    return TextResult(out);
}

const HValue& HPostCommand::GetTranslation(HArgs& arguments)
{
    if (arguments.GetCount() < 4)
        return GetCommandEmptyValue();
    const HString text = GetArgumentText(arguments, 1);
    HString out;
    // The seventh script argument is placed before the sixth in this call. It is the write flag
    // and follows the request method when left out; the fifth and sixth default to false.
    GetPostTranslation(Id(arguments, 0), text, Id(arguments, 2), Id(arguments, 3), Int(arguments, 4) != 0, out,
                       WriteFlag(arguments, 6, IsPostRequest()), Int(arguments, 5) != 0);
    return TextResult(out);
}

const HValue& HPostCommand::Create(HArgs&)
{
    // Works from the draft named by "PDID" and answers with the number of the card, which the
    // later calls on the card need.
    return SetCommandResultInt(static_cast<int32_t>(CreatePostCard(m_system, RequestID("WID"), RequestID("PDID"))));
}

const HValue& HPostCommand::Send(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    // SendPost reports through two channels: its return value and this variable, which starts at 0
    // in case the call leaves it alone.
    int32_t wait = 0;
    const int result = SendPost(m_system, Id(arguments, 0), Id(arguments, 1), wait);
    // A script method has a single return value, so the wait is handed to the page as the request
    // argument "Wait". It is set even when the result is 0 and the call answers with the empty
    // value.
    GetOrAddRequestArgument("Wait").SetInt(wait);
    return IntOrEmpty(result);
}

const HValue& HPostCommand::Delete(HArgs&)
{
    const uint32_t wid = RequestID("WID");
    const uint32_t pcid = RequestID("PCID");
    // The deletion comes before the log entry, so a deletion that throws leaves no record of a
    // removal that did not happen. DeleteAll uses the opposite order.
    DeletePostCard(wid, pcid, nullptr);
    HString detail;
    detail.Format("%s=%d", "配信情報", static_cast<int32_t>(pcid));
    WriteMailLog(wid, "の削除", detail.GetText());
    return GetCommandEmptyValue();
}

const HValue& HPostCommand::ReleaseCard(HArgs&)
{
    ReleasePostCard(m_system, RequestID("WID"), RequestID("PCID"));
    return GetCommandEmptyValue();
}

const HValue& HPostCommand::SendTest(HArgs&)
{
    const HString company = RequestText("CompanyName");
    const HString name = RequestText("Name");
    const HString mail = RequestText("Mail");
    SendPostTest(m_system, RequestID("WID"), RequestID("PCID"), company.GetText(), name.GetText(), mail.GetText());
    return GetCommandEmptyValue();
}

const HValue& HPostCommand::AddComment(HArgs&)
{
    const HString text = RequestText("Comment");
    HObject* comment = AddPostCardComment(m_system, RequestID("WID"), RequestID("PCID"), text.GetText());
    // A comment that could not be made gives the number 0, not the empty value that IntOrEmpty
    // would return.
    return SetCommandResultInt(comment != nullptr ? static_cast<int32_t>(comment->GetOID()) : 0);
}

const HValue& HPostCommand::DeleteComment(HArgs&)
{
    DeletePostComment(RequestID("WID"), RequestID("PCID"), RequestID("CMID"));
    return GetCommandEmptyValue();
}

const HValue& HPostCommand::GetPersonalInfo(HArgs&)
{
    HObject* settings = GetPersonalPostSettings(RequestID("WID"));
    // The "Information" object lies below the user's own post settings for the workspace.
    return GetCommandResultValue().SetObject(GetChildObject(settings, "Information", kInterfaceTarget, "Object"));
}

const HValue& HPostCommand::SetInformation(HArgs&)
{
    const HString text = RequestText("Information");
    SetPostInformation(RequestID("WID"), text.GetText(), RequestInt("RichText") != 0);
    return GetCommandEmptyValue();
}

const HValue& HPostCommand::DeleteAll(HArgs&)
{
    const uint32_t wid = RequestID("WID");
    HString period;
    int remaining = 0;
    // A non-zero "Span" limits the deletion to the dates of the form. With 0 the dates are not
    // read at all, and the call covers the workspace's cards without a period.
    if (RequestInt("Span") != 0) {
        const HDate begin = FormDateArgument("SetDate");
        const HDate end = FormDateArgument("EndDate");
        period.Format("%s%s%s", DateText(begin).GetText(), "～", DateText(end).GetText());
        // The log names the period even when the dates are refused.
        HString detail;
        detail.Format("%s=%s", "期間", period.GetText());
        WriteMailLog(wid, "の一括削除", detail.GetText());
        remaining = DeleteAllPosts(wid, begin, end, nullptr);
    } else {
        // Logged before the deletion starts, as in the other branch, so the attempt is on record
        // even if the deletion throws. The detail is empty because no period applies.
        WriteMailLog(wid, "の一括削除", "");
        remaining = DeleteAllPostCards(wid, nullptr);
    }
    // The page gets true while the deletion reports something other than 0, and the empty value
    // when it reports 0. The number itself is not passed on.
    return TrueOrEmpty(remaining != 0);
}

const HValue& HPostCommand::GetTempCustomer(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    const HString address = GetArgumentText(arguments, 1);
    // A lookup that finds nothing gives the empty value instead of a null object, so a template
    // can test the answer directly.
    return ObjectOrEmpty(GetPostTempCustomerEntry(Id(arguments, 0), address.GetText(), false, false));
}
