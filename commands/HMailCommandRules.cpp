// The Mail command's application lists and rules: statuses, items,
// signatures, templates, sender and customer rules, report queries, and
// the rules that handle incoming mail without a user (statuses, items,
// assignment, automatic replies and forwards, sort filters). The settings
// pages post the form; the handler reads it and calls the store.
#include <vector>

#include "app/HLRAccessLog.h"
#include "app/HLRSystem.h"
#include "app/HLRViewIndex.h"
#include "app/LRDataAccess.h"
#include "commands/HMailCommandRules.h"
#include "commands/PropertyNames.h"
#include "core/HException.h"
#include "maillogic/MailCompose.h"
#include "maillogic/MailRules.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailSettings.h"
#include "objdb/HArgs.h"
#include "search/MailSearchLists.h"
#include "server/HCGIArgs.h"

namespace {

// Turns the posted settings forms of a mail application into calls on the application object and
// the rule store. The rule handlers differ mainly in the kind they pass to AddRule, ModifyRule or
// DeleteRule; the first two collect the form through ReadRuleForm, the last needs only ids.
// Handlers that add something answer its new id, and the ones that change or delete answer the
// empty value. Reply, forward and filter rules also write an access-log record after the store
// call, so a call that throws leaves no record. What a record needs from a rule about to be
// deleted is read beforehand.
const HValue& Request(const char* name) { return GetCGIArgs().GetValue(name); }
uint32_t RequestID(const char* name) { return Request(name).GetDWord(); }
int32_t RequestInt(const char* name) { return Request(name).GetInt(); }
HString RequestText(const char* name) { return HString(Request(name).GetText()); }

// The command result is a signed int, so the cast passes the id's 32 bits on.
const HValue& IdResult(uint32_t id) { return SetCommandResultInt(static_cast<int32_t>(id)); }

// The name, joining and conditions of a rule form, and the rule's own
// fields. The condition count is tested before the list is built, against
// the rule being changed when there is one.
HLRRuleInput ReadRuleForm(HLRConditionItems& conditions, HObject* existing)
{
    // With no existing rule (an Add, or a change to a sort filter) the check has only the posted
    // count to go by.
    CheckConditionCount(RequestInt("CC"), existing);
    ReadConditionItems(conditions);
    HLRRuleInput input;
    input.name = RequestText("Name");
    input.orJoin = RequestInt("OR");
    input.fuzzy = RequestInt("Fuzzy");
    // Only a pointer is kept: the caller's condition list must outlive the returned input.
    input.conditions = &conditions;
    // From here on the fields are read alike for every kind of rule, without testing which of them
    // the kind uses.
    input.value = RequestText("Value");
    input.uid = RequestID("UID");
    input.subject = RequestText("Subject");
    input.data = RequestText("Data");
    input.tid = RequestID("TID");
    input.from = RequestText("From");
    input.prefix = RequestText("Prefix");
    // "SFID" carries either a folder number or the word "New" in any letter case. "12" leaves
    // newFolder false; "new" sets it, and sfid then names no chosen folder, so newFolder has to be
    // looked at first.
    const HString folder = RequestText("SFID");
    input.newFolder = folder.CompareNoCase("New") == 0;
    input.sfid = RequestInt("SFID");
    GetRequestIDList("ForwardUIDs", input.forwardUids);
    // Handed on as posted, line breaks included; only the log text from ForwardTargets is put on
    // one line.
    input.forwardMails = RequestText("ForwardMails");
    return input;
}

// itemId stays 0 except for item rules, which belong to one item of the application. The new id is
// returned rather than answered, so that a handler can log before it answers.
uint32_t AddRule(HLRRuleKind kind, uint32_t itemId = 0)
{
    // Declared before the input that points to it, so it is still alive during the store call.
    HLRConditionItems conditions;
    const HLRRuleInput input = ReadRuleForm(conditions, nullptr);
    return AddMailRule(RequestID("ID"), kind, itemId, input);
}

// Looks the rule up before reading the form, because the condition count is tested against it. The
// application and rule ids come from "ID" and "RID"; the item id has to be the one the rule was
// added under.
void ModifyRule(HLRRuleKind kind, uint32_t itemId = 0)
{
    const uint32_t aid = RequestID("ID");
    const uint32_t rid = RequestID("RID");
    // A sort filter that is gone fails in the store, after the count test.
    HObject* existing = kind == HLRRuleKind::Filter ? nullptr : GetMailRule(aid, kind, itemId, rid);
    HLRConditionItems conditions;
    const HLRRuleInput input = ReadRuleForm(conditions, existing);
    ModifyMailRule(aid, kind, itemId, rid, input);
}

// A caller that logs the rule's name must fetch it before this call, since the name is looked up
// through the same ids.
void DeleteRule(HLRRuleKind kind, uint32_t itemId = 0)
{
    DeleteMailRule(RequestID("ID"), kind, itemId, RequestID("RID"));
}

// ---- access-log records of the rules that act outside the application ----

void WriteSettingLog(const char* subject, const char* verb, const HString& detail)
{
    // Joined without a space, as Japanese needs none: "自動返信" and "の追加" give "自動返信の追加".
    HString operation;
    operation.Format("%s%s", subject, verb);
    WriteAccessLog(RequestInt("WID"), "MailSetting", operation.GetText(), detail.GetText());
}

// For an application "Support" and a rule "VIP" this gives "メールアプリケーション=Support,条件名=VIP".
HString RuleDetail(uint32_t aid, const HString& ruleName)
{
    HString detail;
    detail.Format("%s=%s,%s=%s", "メールアプリケーション", HMailCommandArea::GetApplicationName(aid).GetText(), "条件名",
                  ruleName.GetText());
    return detail;
}

// The same text with one more pair at its end, for example ",振り分け先フォルダ=Invoices" for a filter.
HString RuleDetail(uint32_t aid, const HString& ruleName, const char* key, const HString& text)
{
    HString detail;
    detail.Format("%s=%s,%s=%s,%s=%s", "メールアプリケーション", HMailCommandArea::GetApplicationName(aid).GetText(),
                  "条件名", ruleName.GetText(), key, text.GetText());
    return detail;
}

// A null rule gives an empty name, so that a delete can be logged all the same.
HString RuleName(HObject* rule) { return rule != nullptr ? HString(rule->GetProperty(CommandProp::Name).GetText()) : HString(); }

// Who a forward rule sends to: each user as 'name', then the addresses, on
// one line. A user id that names nobody fails before anything is stored.
HString ForwardTargets()
{
    // Users Sales and Support with the address lines "x" and "y" give " 'Sales' 'Support' x\r\ny"
    // at first, and "'Sales' 'Support' x y" once cleaned up.
    std::vector<uint32_t> uids;
    GetRequestIDList("ForwardUIDs", uids);
    HString text;
    for (uint32_t uid : uids) {
        // The result is used without a null test: the loop relies on GetUser throwing for an
        // unknown id.
        HObject* user = GetUser(uid);
        text += " '";
        text += HString(user->GetProperty(CommandProp::Name).GetText());
        text += "'";
    }
    text += " ";
    text += RequestText("ForwardMails");
    // Carriage returns go first, so that a "\r\n" pair ends up as one space with no stray "\r"
    // left in the record.
    text.Remove("\r");
    text.ReplaceAll("\n", " ");
    // Each user and the address part start with a space, so the text always begins with one. With
    // neither users nor addresses only that space is there, and trimming leaves an empty text.
    text.TrimLeft();
    text.TrimRight();
    return text;
}

// The folder a filter files into, as the stored rule names it (a folder
// made for a new filter is named after the rule).
HString FilterFolderName(uint32_t aid, uint32_t rid)
{
    // Call this only once the rule is stored. The form cannot supply the folder when it posted
    // "New", as the folder's id is then known only from the stored rule.
    HObject* rule = GetMailRule(aid, HLRRuleKind::Filter, 0, rid);
    return HMailCommandArea::GetFolderName(aid, rule->GetProperty(CommandProp::SFID).GetDWord());
}

}  // namespace

// ---- statuses, items, signatures, templates ----------------------------------------------------

const HValue& HMailRuleMethods::DeleteStatus(HArgs&)
{
    HMailApplication(RequestID("ID")).DeleteStatus(RequestID("SID"));
    return GetCommandEmptyValue();
}

const HValue& HMailRuleMethods::SetFixedStatus(HArgs&)
{
    // "SID" is read as a signed number here, unlike in DeleteStatus, so a negative value is passed
    // on as negative.
    HMailApplication(RequestID("ID")).SetFixedStatus(RequestInt("SID"), RequestInt("Color"));
    return GetCommandEmptyValue();
}

const HValue& HMailRuleMethods::AddItem(HArgs&)
{
    // The strings made by RequestText live until the end of this whole expression, which keeps the
    // GetText pointers valid during the call. Moving such a pointer into a variable of its own
    // would leave it dangling.
    return IdResult(HMailApplication(RequestID("ID"))
                        .AddItem(RequestText("Name").GetText(), RequestText("Options").GetText(),
                                 RequestInt("Multiple") != 0, RequestInt("Line")));
}

const HValue& HMailRuleMethods::ModifyItem(HArgs&)
{
    HMailApplication(RequestID("ID"))
        .ModifyItem(RequestID("IID"), RequestText("Name").GetText(), RequestText("Options").GetText(),
                    RequestInt("Multiple") != 0, RequestInt("Line"));
    return GetCommandEmptyValue();
}

const HValue& HMailRuleMethods::DeleteItem(HArgs&)
{
    HMailApplication(RequestID("ID")).DeleteItem(RequestID("IID"));
    return GetCommandEmptyValue();
}

const HValue& HMailRuleMethods::AddSignature(HArgs&)
{
    return IdResult(
        HMailApplication(RequestID("ID")).AddSignature(RequestText("Name").GetText(), RequestText("Data").GetText()));
}

// "SID" names a signature in this form and in DeleteSignature, but a status in the status forms.
const HValue& HMailRuleMethods::ModifySignature(HArgs&)
{
    HMailApplication(RequestID("ID"))
        .ModifySignature(RequestID("SID"), RequestText("Name").GetText(), RequestText("Data").GetText());
    return GetCommandEmptyValue();
}

const HValue& HMailRuleMethods::DeleteSignature(HArgs&)
{
    HMailApplication(RequestID("ID")).DeleteSignature(RequestID("SID"));
    return GetCommandEmptyValue();
}

const HValue& HMailRuleMethods::SetDefaultSignature(HArgs&)
{
    // The signature comes from "SGID" here, not from "SID" as in the forms that change or delete
    // one.
    HMailApplication(RequestID("ID")).SetDefaultSignature(RequestID("ACID"), RequestID("SGID"));
    return GetCommandEmptyValue();
}

const HValue& HMailRuleMethods::SetDefaultTemplate(HArgs&)
{
    // Each request sets one default; any "Reply" other than 0 is passed as true.
    HMailApplication(RequestID("ID")).SetDefaultTemplate(RequestID("TID"), RequestInt("Reply") != 0);
    return GetCommandEmptyValue();
}

// ---- template, sender and customer rules; report queries ----------------------------------------

const HValue& HMailRuleMethods::AddTemplateRule(HArgs&) { return IdResult(AddRule(HLRRuleKind::Template)); }

// Template, sender and customer rules pass no item id and write no access-log record.
const HValue& HMailRuleMethods::ModifyTemplateRule(HArgs&)
{
    ModifyRule(HLRRuleKind::Template);
    return GetCommandEmptyValue();
}

const HValue& HMailRuleMethods::DeleteTemplateRule(HArgs&)
{
    DeleteRule(HLRRuleKind::Template);
    return GetCommandEmptyValue();
}

const HValue& HMailRuleMethods::AddFromRule(HArgs&) { return IdResult(AddRule(HLRRuleKind::From)); }

const HValue& HMailRuleMethods::ModifyFromRule(HArgs&)
{
    ModifyRule(HLRRuleKind::From);
    return GetCommandEmptyValue();
}

const HValue& HMailRuleMethods::DeleteFromRule(HArgs&)
{
    DeleteRule(HLRRuleKind::From);
    return GetCommandEmptyValue();
}

const HValue& HMailRuleMethods::AddCustomerRule(HArgs&) { return IdResult(AddRule(HLRRuleKind::Customer)); }

const HValue& HMailRuleMethods::ModifyCustomerRule(HArgs&)
{
    ModifyRule(HLRRuleKind::Customer);
    return GetCommandEmptyValue();
}

const HValue& HMailRuleMethods::DeleteCustomerRule(HArgs&)
{
    DeleteRule(HLRRuleKind::Customer);
    return GetCommandEmptyValue();
}

const HValue& HMailRuleMethods::GetDefaultCustomer(HArgs& arguments)
{
    // The count is tested before argument 0 is touched; a missing argument, one that yields no
    // object, and a mail that gives no person all end in the empty answer.
    HObject* mail = arguments.GetCount() > 0 ? ObjectArgument(arguments, 0) : nullptr;
    if (mail == nullptr)
        return GetCommandEmptyValue();
    // The person lives until the run ends: the page fills its form from it.
    static HLRViewIndex people;
    // The leading "::" is needed: without it the name would find this method instead of the global
    // function.
    HLRViewNode* person = ::GetDefaultCustomer(m_system, RequestID("BS"), mail, people);
    if (person == nullptr)
        return GetCommandEmptyValue();
    return GetCommandResultValue().SetObject(person);
}

const HValue& HMailRuleMethods::AddReportQuery(HArgs&)
{
    // Report queries bypass ReadRuleForm: the count and the request itself are handed on, and no
    // condition list is built here. "FID", "SF", "OR", "Fuzzy" and "CC" are all ints passed by
    // position, so two swapped ones would still compile.
    return IdResult(AddMailReportQuery(RequestID("ID"), RequestText("Name").GetText(), RequestInt("FID"),
                                       RequestInt("SF"), RequestInt("OR"), RequestInt("Fuzzy"), RequestInt("CC"),
                                       &GetCGIArgs()));
}

const HValue& HMailRuleMethods::ModifyReportQuery(HArgs&)
{
    // The values after "QID" follow the same order as in AddReportQuery; keep the two calls in
    // step.
    ModifyMailReportQuery(RequestID("ID"), RequestID("QID"), RequestText("Name").GetText(), RequestInt("FID"),
                          RequestInt("SF"), RequestInt("OR"), RequestInt("Fuzzy"), RequestInt("CC"), &GetCGIArgs());
    return GetCommandEmptyValue();
}

const HValue& HMailRuleMethods::DeleteReportQuery(HArgs&)
{
    DeleteMailReportQuery(RequestID("ID"), RequestID("QID"));
    return GetCommandEmptyValue();
}

// ---- automatic handling ----------------------------------------------------------------------------

const HValue& HMailRuleMethods::AddStatusAuto(HArgs&) { return IdResult(AddRule(HLRRuleKind::Status)); }

const HValue& HMailRuleMethods::ModifyStatusAuto(HArgs&)
{
    ModifyRule(HLRRuleKind::Status);
    return GetCommandEmptyValue();
}

const HValue& HMailRuleMethods::DeleteStatusAuto(HArgs&)
{
    DeleteRule(HLRRuleKind::Status);
    return GetCommandEmptyValue();
}

// "IID" names the item that owns the rule. Changing and deleting must post it too, because an item
// rule is addressed by application, item and rule id together.
const HValue& HMailRuleMethods::AddItemRule(HArgs&) { return IdResult(AddRule(HLRRuleKind::Item, RequestID("IID"))); }

const HValue& HMailRuleMethods::ModifyItemRule(HArgs&)
{
    ModifyRule(HLRRuleKind::Item, RequestID("IID"));
    return GetCommandEmptyValue();
}

const HValue& HMailRuleMethods::DeleteItemRule(HArgs&)
{
    DeleteRule(HLRRuleKind::Item, RequestID("IID"));
    return GetCommandEmptyValue();
}

const HValue& HMailRuleMethods::SetAutoAssign(HArgs&)
{
    HMailApplication(RequestID("ID")).SetAutoAssign(RequestInt("Prev") != 0);
    return GetCommandEmptyValue();
}

const HValue& HMailRuleMethods::AddAutoAssign(HArgs&) { return IdResult(AddRule(HLRRuleKind::Assign)); }

const HValue& HMailRuleMethods::ModifyAutoAssign(HArgs&)
{
    ModifyRule(HLRRuleKind::Assign);
    return GetCommandEmptyValue();
}

const HValue& HMailRuleMethods::DeleteAutoAssign(HArgs&)
{
    DeleteRule(HLRRuleKind::Assign);
    return GetCommandEmptyValue();
}

const HValue& HMailRuleMethods::ChangeAutoReplyStatus(HArgs& arguments)
{
    // The new state comes from the command's argument, while the application still comes from the
    // request.
    HMailApplication(RequestID("ID")).ChangeAutoReplyStatus(arguments.GetAt(0).GetInt());
    return GetCommandEmptyValue();
}

const HValue& HMailRuleMethods::SetAutoReply(HArgs&)
{
    // Passed on as a number, not reduced to true or false as "Prev" is in SetAutoAssign.
    HMailApplication(RequestID("ID")).SetAutoReply(RequestInt("SaveAutoSentMail"));
    return GetCommandEmptyValue();
}

const HValue& HMailRuleMethods::AddAutoReplyRule(HArgs&)
{
    // The id is held back so that the record is written after the rule is stored and before the
    // answer is set.
    const uint32_t id = AddRule(HLRRuleKind::AutoReply);
    WriteSettingLog("自動返信", "の追加", RuleDetail(RequestID("ID"), RequestText("Name")));
    return IdResult(id);
}

const HValue& HMailRuleMethods::ModifyAutoReplyRule(HArgs&)
{
    ModifyRule(HLRRuleKind::AutoReply);
    // The record carries the name as posted: a rule renamed from "A" to "B" is logged as "B".
    WriteSettingLog("自動返信", "の変更", RuleDetail(RequestID("ID"), RequestText("Name")));
    return GetCommandEmptyValue();
}

const HValue& HMailRuleMethods::DeleteAutoReplyRule(HArgs&)
{
    const uint32_t aid = RequestID("ID");
    // Read before the delete, as the name is taken from the stored rule and not from the form.
    const HString name = RuleName(GetMailRule(aid, HLRRuleKind::AutoReply, 0, RequestID("RID")));
    DeleteRule(HLRRuleKind::AutoReply);
    WriteSettingLog("自動返信", "の削除", RuleDetail(aid, name));
    return GetCommandEmptyValue();
}

const HValue& HMailRuleMethods::ChangeAutoForwardStatus(HArgs& arguments)
{
    HMailApplication(RequestID("ID")).ChangeAutoForwardStatus(arguments.GetAt(0).GetInt());
    return GetCommandEmptyValue();
}

const HValue& HMailRuleMethods::SetAutoForward(HArgs&)
{
    HMailApplication(RequestID("ID")).SetAutoForward(RequestInt("SaveAutoSentMail"));
    return GetCommandEmptyValue();
}

const HValue& HMailRuleMethods::AddAutoForwardRule(HArgs&)
{
    // Has to stay ahead of AddRule: an unknown user id throws here, while no rule has been added
    // yet.
    const HString targets = ForwardTargets();
    const uint32_t id = AddRule(HLRRuleKind::AutoForward);
    WriteSettingLog("自動転送", "の追加", RuleDetail(RequestID("ID"), RequestText("Name"), "転送先", targets));
    return IdResult(id);
}

const HValue& HMailRuleMethods::ModifyAutoForwardRule(HArgs&)
{
    // The targets are those of the posted form, so the record shows the new ones and not those
    // being replaced.
    const HString targets = ForwardTargets();
    ModifyRule(HLRRuleKind::AutoForward);
    WriteSettingLog("自動転送", "の変更", RuleDetail(RequestID("ID"), RequestText("Name"), "転送先", targets));
    return GetCommandEmptyValue();
}

const HValue& HMailRuleMethods::DeleteAutoForwardRule(HArgs&)
{
    const uint32_t aid = RequestID("ID");
    // Only the name is kept for the record; unlike adding and changing, a delete does not log the
    // targets.
    const HString name = RuleName(GetMailRule(aid, HLRRuleKind::AutoForward, 0, RequestID("RID")));
    DeleteRule(HLRRuleKind::AutoForward);
    WriteSettingLog("自動転送", "の削除", RuleDetail(aid, name));
    return GetCommandEmptyValue();
}

const HValue& HMailRuleMethods::AddFilterRule(HArgs&)
{
    const uint32_t aid = RequestID("ID");
    // The new id is needed twice: to look up the folder of the rule just stored, and as the
    // answer.
    const uint32_t id = AddRule(HLRRuleKind::Filter);
    WriteSettingLog("振り分け", "の追加",
                    RuleDetail(aid, RequestText("Name"), "振り分け先フォルダ", FilterFolderName(aid, id)));
    return IdResult(id);
}

const HValue& HMailRuleMethods::ModifyFilterRule(HArgs&)
{
    const uint32_t aid = RequestID("ID");
    // Runs before the record is put together, so that FilterFolderName sees the folder chosen by
    // this change.
    ModifyRule(HLRRuleKind::Filter);
    WriteSettingLog("振り分け", "の変更",
                    RuleDetail(aid, RequestText("Name"), "振り分け先フォルダ", FilterFolderName(aid, RequestID("RID"))));
    return GetCommandEmptyValue();
}

const HValue& HMailRuleMethods::DeleteFilterRule(HArgs&)
{
    const uint32_t aid = RequestID("ID");
    HString name;
    // Unlike the reply and forward deletes, a failed lookup does not stop this one: the name stays
    // empty and the delete is still tried. Exceptions of other types pass through.
    try {
        name = RuleName(GetMailRule(aid, HLRRuleKind::Filter, 0, RequestID("RID")));
    } catch (const HServerException&) {
        // A filter that is gone is logged with no name.
    }
    // Outside the try block, so an error from the delete itself reaches the caller and no record
    // is written.
    DeleteRule(HLRRuleKind::Filter);
    WriteSettingLog("振り分け", "の削除", RuleDetail(aid, name));
    return GetCommandEmptyValue();
}
