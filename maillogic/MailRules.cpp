/*
 * Stores and edits the rules of a mail application and reads the submitted conditions they are
 * built from. Adding and changing share one path: the input is checked, then one writer fills the
 * rule object, which is either freshly added to the list of its kind or looked up by id. Most
 * kinds take their conditions from the caller's input, which ReadConditionItems can fill from the
 * request; template and customer rules let the writer read the request itself, so they need the
 * request still at hand. Because the check runs before the rule object is made or touched, refused
 * input changes no rule.
 */
#include "maillogic/MailRules.h"

#include <strings.h>

#include "addressbook/CustomerAccess.h"
#include "addressbook/CustomerDatabase.h"
#include "app/LRDataAccess.h"
#include "app/LRTextUtil.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "maillogic/PropertyNames.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailFolders.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HNamedItems.h"
#include "objdb/HRecordInterface.h"
#include "objdb/HVector.h"
#include "search/MailSearchLists.h"
#include "system/HSystem.h"
#include "system/SystemAccess.h"

namespace {

const HValue& Request(const char* name)
{
    // Falls back to the shared empty value both when there are no request arguments and when the
    // name is missing, so callers convert the result without a null test. A missing field and an
    // empty one therefore look alike to them.
    HProperties* arguments = GetRequestArguments();
    HProperty* item = arguments != nullptr ? arguments->Find(name, nullptr) : nullptr;
    return item != nullptr ? item->value : HValue::GetEmptyValue();
}

const HValue& RequestIndexed(const char* base, int i)
{
    // Base "Text" and index 2 ask for "Text2"; numbering starts at 0, as the loop in
    // ReadConditionItems does.
    HString name;
    name.Format("%s%d", base, i);
    return Request(name.GetText());
}

HObject* RuleList(uint32_t aid, HLRRuleKind kind, uint32_t itemId)
{
    // The item id matters for item rules alone, which have one list per item; for the other kinds
    // it is ignored.
    HMailApplication mailApp(aid);
    switch (kind) {
    case HLRRuleKind::Status:
        return mailApp.GetMailStatusRules(true);
    case HLRRuleKind::Item:
        return mailApp.GetMailItemRules(itemId, true);
    case HLRRuleKind::Assign:
        return mailApp.GetMailAutoAssignRules(true);
    case HLRRuleKind::Filter:
        return mailApp.GetMailFilterRules(true);
    case HLRRuleKind::AutoReply:
        return mailApp.GetMailAutoReplyRules(true);
    case HLRRuleKind::AutoForward:
        return mailApp.GetMailAutoForwardRules(true);
    case HLRRuleKind::Template:
        return mailApp.GetMailTemplateRules(true);
    case HLRRuleKind::Customer:
        return mailApp.GetMailCustomerRules(true);
    case HLRRuleKind::From:
        return mailApp.GetMailFromRules(true);
    }
    // Reached by a value outside the enumerators. GetMailRule and DeleteMailRule test for this
    // null.
    return nullptr;
}

bool UsesRequestConditions(HLRRuleKind kind) { return kind == HLRRuleKind::Template || kind == HLRRuleKind::Customer; }

HObject* EmptiedConditions(HObject* rule)
{
    // Emptying the list first makes a change of a rule replace its conditions; otherwise a second
    // save would append the new ones behind the old.
    HObject* list = GetChildObject(rule, "Conditions", kInterfaceCollection, "List");
    ToCollection(list)->RemoveAll();
    return list;
}

HObject* NewCondition(HObject* list)
{
    // The condition joins the list before it has any properties, so the caller must fill it
    // afterwards. A refused add throws instead of handing back an object that no list holds.
    HObject* condition = CreateStoredObject("Object", list);
    if (!ToCollection(list)->Add(ToPersist(condition)))
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    return condition;
}

void WriteConditions(HObject* rule, HLRRuleKind kind, const HLRConditionItems* items)
{
    // The old conditions go even when no items are given, so a null pointer leaves the rule with
    // an empty condition list.
    HObject* list = EmptiedConditions(rule);
    if (items == nullptr)
        return;
    for (HPosition pos = items->GetHeadPosition(); pos != nullptr;) {
        const HLRConditionItem* item = items->GetNext(pos);
        HObject* condition = NewCondition(list);
        condition->SetPropertyString(MailLogicProp::IID, item->iid);
        // A sort filter keeps the header name apart from the marker: an item with header -1 and
        // iid "List-Id" ends as "IID" = "Header" and "Value" = "List-Id". The "IID" written just
        // before is overwritten on purpose, so the order of these lines matters. In other kinds
        // the iid is stored as it came.
        if (kind == HLRRuleKind::Filter && item->header == -1) {
            condition->SetPropertyString(MailLogicProp::Value, item->iid);
            condition->SetPropertyCString(MailLogicProp::IID, "Header");
        }
        // The account id is stored as an integer and other values as text, so the type of "Text"
        // depends on "IID". The test uses the submitted iid and ignores case.
        if (item->iid.CompareNoCase("ACID") == 0)
            condition->SetPropertyInt(MailLogicProp::Text, item->value.GetInt());
        else
            condition->SetPropertyString(MailLogicProp::Text, item->value.GetText());
        condition->SetPropertyInt(MailLogicProp::Expr, item->op);
    }
}

void SetTextOrEmpty(HObject* object, const char* name, const HValue& value)
{
    // Blank text is stored as an empty string, while other text is stored untrimmed, with its
    // leading and trailing spaces.
    const HString text = value.GetText();
    object->SetPropertyString(name, IsBlankText(text.GetText()) ? HString() : text);
}

void WriteCustomerItems(uint32_t aid, HObject* rule)
{
    HMailApplication mailApp(aid);
    // The values lie in a record of their own below the rule, so the person's "Name" there does
    // not collide with the rule's "Name". That is also why it arrives as "PersonName" in the
    // request.
    HObject* items = GetChildObject(rule, "Items", kInterfaceRecord, "Record");
    SetTextOrEmpty(items, "Name", Request("PersonName"));
    for (const char* name : {"Yomi", "Code", "Tel"})
        SetTextOrEmpty(items, name, Request(name));
    HRecordInterface* record = ToRecord(items);
    // Without person item definitions the loop does not run and the numbered fields stay as they
    // are.
    HCollection* definitions = ToCollection(GetPersonItems(mailApp.GetMailApplicationWID(), false));
    HIterator* it = definitions != nullptr ? definitions->GetIterator() : nullptr;
    while (it != nullptr && it->HasNext()) {
        HObject* item = it->GetNext();
        // Fields of items the user may not see keep their values.
        if (item == nullptr || !IsItemAccessible(item))
            continue;
        // The item's object id is both the form field's number and the record's field number: item
        // 12 is read from "Item12" and stored in field 12.
        const int id = static_cast<int>(item->GetOID());
        HString name;
        name.Format("Item%d", id);
        const HString text = Request(name.GetText()).GetText();
        // A field left out of the request reads as empty here, so it clears the stored value just
        // as an emptied one does. The type test avoids removing a field that is not set.
        if (text.IsEmpty()) {
            if (record->GetField(id).GetType() != 0)
                record->RemoveField(id);
        } else {
            HValue v;
            v.SetString(text);
            record->SetField(id, v);
        }
    }
}

void CheckInput(HLRRuleKind kind, const HLRRuleInput& input, HObject* existing)
{
    // Sender rules have no conditions, so all that counts is that name, sender and prefix are
    // filled in; one blank text refuses the whole input.
    if (kind == HLRRuleKind::From) {
        if (IsBlankText(input.name.GetText()) || IsBlankText(input.from.GetText()) ||
            IsBlankText(input.prefix.GetText()))
            throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
        return;
    }
    // The count comes from the request because the writer reads the conditions from there too. The
    // rule being changed, or null for a new one, goes along to the check. The name test below is
    // not reached for these kinds.
    if (UsesRequestConditions(kind)) {
        CheckConditionCount(Request("CC").GetInt(), existing);
        return;
    }
    // A missing condition list counts as 0 conditions.
    CheckConditionCount(input.conditions != nullptr ? static_cast<int32_t>(input.conditions->GetCount()) : 0,
                        nullptr);
    if (IsBlankText(input.name.GetText()))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
}

void WriteRule(uint32_t aid, HLRRuleKind kind, HObject* rule, const HLRRuleInput& input)
{
    HMailApplication mailApp(aid);
    if (kind == HLRRuleKind::From) {
        rule->SetPropertyString(MailLogicProp::Name, input.name);
        rule->SetPropertyString(MailLogicProp::From, input.from);
        rule->SetPropertyString(MailLogicProp::Prefix, input.prefix);
        return;
    }
    if (UsesRequestConditions(kind)) {
        rule->SetPropertyString(MailLogicProp::Name, input.name);
        if (kind == HLRRuleKind::Template)
            rule->SetPropertyInt(MailLogicProp::TID, static_cast<int32_t>(input.tid));
        // Here the submitted integers are kept as they are, whereas the kinds further down store
        // yes-or-no flags through SetFlag. Code reading "OR" and "Fuzzy" has to allow for both.
        rule->SetPropertyInt(MailLogicProp::OR, input.orJoin);
        rule->SetPropertyInt(MailLogicProp::Fuzzy, input.fuzzy);
        // The same conditions as a stored mail search reads from its form.
        SetConditionsFromRequest(rule, Request("CC").GetInt(), GetRequestArguments());
        if (kind == HLRRuleKind::Customer)
            WriteCustomerItems(aid, rule);
        return;
    }
    rule->SetPropertyString(MailLogicProp::Name, input.name);
    SetFlag(rule, MailLogicProp::OR, input.orJoin != 0);
    SetFlag(rule, MailLogicProp::Fuzzy, input.fuzzy != 0);
    WriteConditions(rule, kind, input.conditions);
    switch (kind) {
    case HLRRuleKind::Item:
        rule->SetPropertyString(MailLogicProp::Value, input.value);
        break;
    case HLRRuleKind::Assign:
        rule->SetPropertyInt(MailLogicProp::UID, static_cast<int32_t>(input.uid));
        break;
    case HLRRuleKind::Filter: {
        int32_t sfid = input.sfid;
        // The submitted folder id is ignored when a new folder is wanted: one is added under the
        // rule's name and its id becomes the target. This runs on each save with the flag set, a
        // change of an existing rule included.
        if (input.newFolder)
            sfid = static_cast<int32_t>(mailApp.AddMailFolder(input.name.GetText(), 0));
        rule->SetPropertyInt(MailLogicProp::SFID, sfid);
        break;
    }
    case HLRRuleKind::AutoReply:
        rule->SetPropertyString(MailLogicProp::Subject, input.subject);
        rule->SetPropertyString(MailLogicProp::Data, input.data);
        break;
    case HLRRuleKind::AutoForward: {
        HVector* uids = ToVector(GetChildObject(rule, "UIDs", kInterfaceVector, "Items"));
        // The old user ids go before the new ones are added, so the saved list equals the
        // submitted one. Removing from the end keeps the remaining positions valid.
        while (uids->GetCount() > 0)
            uids->RemoveAt(uids->GetCount() - 1);
        for (uint32_t uid : input.forwardUids) {
            HValue v;
            uids->Add(v.SetInt(static_cast<int32_t>(uid)));
        }
        SetListLines(*ToVector(GetChildObject(rule, "Mails", kInterfaceVector, "Items")),
                     input.forwardMails.GetText());
        break;
    }
    // Status rules have nothing beyond name, flags and conditions.
    default:
        break;
    }
}

}  // namespace

void ReadConditionItems(HLRConditionItems& out)
{
    // Items are appended to whatever out already holds. With "CC" = 2, "IID0" = "Subject", "IID1"
    // = "Header" and "Value1" = "List-Id", the first item gets iid "Subject" and header 0, the
    // second iid "List-Id" and header -1. A count of 0 or less reads nothing.
    const int32_t count = Request("CC").GetInt();
    for (int i = 0; i < count; ++i) {
        HLRConditionItem* item = out.AddNew();
        item->iid = RequestIndexed("IID", i).GetText();
        if (item->iid.CompareNoCase("Header") == 0) {
            item->header = -1;
            item->iid = RequestIndexed("Value", i).GetText();
        }
        item->value = RequestIndexed("Text", i);
        item->op = RequestIndexed("Expr", i).GetInt();
    }
}

HObject* GetMailRule(uint32_t aid, HLRRuleKind kind, uint32_t itemId, uint32_t ruleId)
{
    HMailApplication mailApp(aid);
    switch (kind) {
    case HLRRuleKind::Status:
        return mailApp.GetMailStatusRule(ruleId, true);
    case HLRRuleKind::Item:
        return mailApp.GetMailItemRule(itemId, ruleId, true);
    case HLRRuleKind::Assign:
        return mailApp.GetMailAutoAssignRule(ruleId, true);
    case HLRRuleKind::AutoReply:
        return mailApp.GetMailAutoReplyRule(ruleId, true);
    case HLRRuleKind::AutoForward:
        return mailApp.GetMailAutoForwardRule(ruleId, true);
    case HLRRuleKind::Template:
        return mailApp.GetMailTemplateRule(ruleId, true);
    case HLRRuleKind::Customer:
        return mailApp.GetMailCustomerRule(ruleId, true);
    case HLRRuleKind::Filter:
    case HLRRuleKind::From: {
        // These two kinds are looked up by object id in their list, and the error for a missing
        // rule is raised here rather than by a getter of the mail application.
        HCollection* list = ToCollection(RuleList(aid, kind, itemId));
        HObject* rule = list != nullptr ? list->GetObjectByOID(ruleId) : nullptr;
        if (rule == nullptr)
            throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
        return rule;
    }
    }
    throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
}

uint32_t AddMailRule(uint32_t aid, HLRRuleKind kind, uint32_t itemId, const HLRRuleInput& input)
{
    // The list is fetched before the check, but the object is created after it, so refused input
    // leaves no half-made rule in the list.
    HObject* list = RuleList(aid, kind, itemId);
    CheckInput(kind, input, nullptr);
    HObject* rule = CreateStoredObject("Object", list);
    if (!ToCollection(list)->Add(ToPersist(rule)))
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    WriteRule(aid, kind, rule, input);
    // The object id doubles as the rule id that GetMailRule, ModifyMailRule and DeleteMailRule
    // expect.
    return rule->GetOID();
}

void ModifyMailRule(uint32_t aid, HLRRuleKind kind, uint32_t itemId, uint32_t ruleId, const HLRRuleInput& input)
{
    // A missing rule throws before the input is looked at. The writer then overwrites the found
    // object in place, so the rule keeps its id.
    HObject* rule = GetMailRule(aid, kind, itemId, ruleId);
    CheckInput(kind, input, rule);
    WriteRule(aid, kind, rule, input);
}

void DeleteMailRule(uint32_t aid, HLRRuleKind kind, uint32_t itemId, uint32_t ruleId)
{
    // Goes through the list and not through GetMailRule, so an unknown id raises no error. Just
    // the rule leaves its list: a folder that a sort filter added for itself stays.
    if (HCollection* list = ToCollection(RuleList(aid, kind, itemId)); list != nullptr)
        list->RemoveOID(ruleId);
}
