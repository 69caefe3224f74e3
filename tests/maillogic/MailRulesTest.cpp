// Stored rules of a mail application: conditions, the own values of each
// kind, the errors of missing rules, blank names and too many conditions.

#include <string>
#include <vector>

#include "addressbook/CustomerClasses.h"
#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerDefinition.h"
#include "app/LRDataAccess.h"
#include "core/ErrorCodes.h"
#include "maillogic/MailRules.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailFolders.h"
#include "mailstore/MailSettings.h"
#include "objdb/HCollection.h"
#include "objdb/HNamedItems.h"
#include "objdb/HRecordInterface.h"
#include "objdb/HVector.h"
#include "tests/maillogic/MailAppTestSupport.h"

namespace {

using mailstoretest::Code;

// Adds, changes and deletes stored mail rules of a test application and checks what the stored
// records hold afterwards. A test fills an HLRRuleInput, passes it to AddMailRule, and uses the
// returned id to fetch the record through GetMailRule. Filter and assign rules take their
// conditions from the input, built with Condition(); customer and template rules take them from
// the request arguments set with Arg(). Conditions() flattens a stored list into strings so that
// one comparison covers order, types and values. Refused calls are caught by Code(), which yields
// the error code, or 0 when nothing was raised.
class MailRulesTest : public mailstoretest::MailAppTest {
protected:
    MailRulesTest() : mailstoretest::MailAppTest("lr-rules", false) {}

    void Arg(const char* name, const char* value) { arguments_.AddNew(name)->value.SetCString(value); }
    // A literal 0 picks this overload, an exact match, and not the pointer one, so Arg("Expr0", 0)
    // stores an integer.
    void Arg(const char* name, int32_t value) { arguments_.AddNew(name)->value.SetInt(value); }

    static void Condition(HLRConditionItems& items, const char* iid, const char* text, int op, int header = 0)
    {
        HLRConditionItem* c = items.AddNew();
        c->iid = iid;
        // The value goes in as text for all items, so an integer found in the stored rule was
        // converted by AddMailRule.
        c->value = HValue(HString(text));
        c->op = op;
        c->header = header;
    }

    // "IID|Value|Text|Expr" of every stored condition.
    static std::vector<std::string> Conditions(HObject* rule)
    {
        std::vector<std::string> out;
        HCollection* list = ToCollection(rule->GetObject("Conditions"));
        // A null list yields a null iterator and thus an empty result, so callers cannot tell a
        // missing list from one without entries.
        HIterator* it = list != nullptr ? list->GetIterator() : nullptr;
        while (it != nullptr && it->HasNext()) {
            HObject* c = it->GetNext();
            // One property at a time: a value's text lives until the next read.
            std::string line = c->GetProperty("IID").GetText().GetText();
            line += "|";
            line += c->GetProperty("Value").GetText().GetText();
            line += "|";
            // Type and text both come from this one read; reading another property between them
            // would break the rule above.
            const HValue& text = c->GetProperty("Text");
            // "#" marks a value stored as an integer: "3" gives "#3" for ACID but plain "3" for
            // Subject.
            line += text.GetType() == HValue::kInt ? "#" : "";
            line += text.GetText().GetText();
            line += "|";
            line += c->GetProperty("Expr").GetText().GetText();
            out.push_back(line);
        }
        return out;
    }

};

// The same three conditions go into a filter and an assign rule, which shows where the two kinds
// store them differently.
TEST_F(MailRulesTest, ConditionsAreRewrittenAndTypedByItem)
{
    HLRConditionItems three;
    Condition(three, "ACID", "3", 0);
    Condition(three, "Subject", "3", 1);
    Condition(three, "X-Spam", "yes", 2, -1);
    HLRRuleInput input;
    input.name = "r";
    input.orJoin = 1;
    input.conditions = &three;
    input.sfid = 0;
    const uint32_t filter = AddMailRule(aid_, HLRRuleKind::Filter, 0, input);
    // Set after the filter rule was added, so it belongs to the assign rule alone.
    input.uid = 9;
    const uint32_t assign = AddMailRule(aid_, HLRRuleKind::Assign, 0, input);
    // The header name goes into "Value" for sort filters only.
    EXPECT_EQ((std::vector<std::string>{"ACID||#3|0", "Subject||3|1", "Header|X-Spam|yes|2"}),
              Conditions(GetMailRule(aid_, HLRRuleKind::Filter, 0, filter)));
    // This pointer is read again after the later ModifyMailRule calls, so those checks also show
    // that a change is made in the same record.
    HObject* rule = GetMailRule(aid_, HLRRuleKind::Assign, 0, assign);
    EXPECT_EQ((std::vector<std::string>{"ACID||#3|0", "Subject||3|1", "X-Spam||yes|2"}), Conditions(rule));
    EXPECT_EQ(1, rule->GetProperty("OR").GetInt());
    EXPECT_TRUE(rule->GetProperty("Fuzzy").IsEmpty());
    EXPECT_EQ(9, rule->GetProperty("UID").GetInt());

    HLRConditionItems one;
    Condition(one, "From", "a@example.test", 1);
    input.conditions = &one;
    input.orJoin = 0;
    // A change replaces the whole list: three conditions become one, not four. An orJoin of 0
    // leaves OR empty instead of storing 0.
    ModifyMailRule(aid_, HLRRuleKind::Assign, 0, assign, input);
    EXPECT_EQ((std::vector<std::string>{"From||a@example.test|1"}), Conditions(rule));
    EXPECT_TRUE(rule->GetProperty("OR").IsEmpty());

    // More than 1000 conditions: the rule stays as it was.
    HLRConditionItems many;
    // 1001 is the smallest count over the limit.
    for (int i = 0; i < 1001; ++i)
        Condition(many, "Subject", "x", 1);
    input.conditions = &many;
    // The new name would show up in the record if anything were written before the count is
    // refused.
    input.name = "changed";
    EXPECT_EQ(RequestError::TooManyConditions, Code([&] { ModifyMailRule(aid_, HLRRuleKind::Assign, 0, assign, input); }));
    EXPECT_STREQ("r", rule->GetProperty("Name").GetText().GetText());
    EXPECT_EQ(1u, Conditions(rule).size());

    // Deleting an unknown id raises nothing and leaves the one assign rule in place; the filter
    // rule is not counted in this list.
    DeleteMailRule(aid_, HLRRuleKind::Assign, 0, 4242);
    EXPECT_EQ(1, ToCollection(HMailApplication(aid_).GetMailAutoAssignRules(false))->GetCount());
    DeleteMailRule(aid_, HLRRuleKind::Assign, 0, assign);
    EXPECT_EQ(0, ToCollection(HMailApplication(aid_).GetMailAutoAssignRules(false))->GetCount());
}

TEST_F(MailRulesTest, OwnValuesOfEachKind)
{
    HLRRuleInput input;
    input.name = "新規振り分け";
    // Asks for a folder named after the rule. Its id lands in SFID, and its path equals the bare
    // name, so it lies at the top level.
    input.newFolder = true;
    const uint32_t filter = AddMailRule(aid_, HLRRuleKind::Filter, 0, input);
    const int32_t sfid = GetMailRule(aid_, HLRRuleKind::Filter, 0, filter)->GetProperty("SFID").GetInt();
    HString path;
    HMailApplication(aid_).GetFolderPathText(static_cast<uint32_t>(sfid), path);
    EXPECT_STREQ("新規振り分け", path.GetText());

    // A fresh input keeps newFolder and the other values of the previous kind out of this rule.
    input = HLRRuleInput();
    input.name = "fw";
    input.forwardUids = {3, 5};
    input.forwardMails = "a@example.test\n\nb@example.test\n";
    HObject* forward = GetMailRule(aid_, HLRRuleKind::AutoForward, 0, AddMailRule(aid_, HLRRuleKind::AutoForward, 0, input));
    HVector* uids = ToVector(forward->GetObject("UIDs"));
    HVector* mails = ToVector(forward->GetObject("Mails"));
    ASSERT_EQ(2, uids->GetCount());
    EXPECT_EQ(5, uids->GetAt(1).GetInt());
    ASSERT_EQ(2, mails->GetCount());
    EXPECT_STREQ("b@example.test", mails->GetAt(1).GetText().GetText());

    // Item rules belong to one item, so its id is the third argument here, where the other kinds
    // pass 0.
    const uint32_t item = HMailApplication(aid_).AddItem("種別", "A\nB", false, 0);
    input = HLRRuleInput();
    input.name = "item";
    input.value = "B";
    HObject* itemRule = GetMailRule(aid_, HLRRuleKind::Item, item, AddMailRule(aid_, HLRRuleKind::Item, item, input));
    EXPECT_STREQ("B", itemRule->GetProperty("Value").GetText().GetText());

    input = HLRRuleInput();
    input.name = "sender";
    input.from = "list@example.test";
    // The sender alone is not enough. Adding the prefix is the sole change before the call that
    // succeeds.
    EXPECT_EQ(RequestError::BlankText, Code([&] { AddMailRule(aid_, HLRRuleKind::From, 0, input); }));
    input.prefix = "[list]";
    HObject* from = GetMailRule(aid_, HLRRuleKind::From, 0, AddMailRule(aid_, HLRRuleKind::From, 0, input));
    EXPECT_STREQ("[list]", from->GetProperty("Prefix").GetText().GetText());
    // This kind has no condition list at all, not an empty one.
    EXPECT_EQ(nullptr, from->GetObject("Conditions"));
}

TEST_F(MailRulesTest, MissingRulesAndBlankNames)
{
    struct Case {
        HLRRuleKind kind;
        int code;
    } cases[] = {
        {HLRRuleKind::Status, LrError::StatusRuleNotFound},   {HLRRuleKind::Assign, LrError::AutoAssignRuleNotFound},    {HLRRuleKind::Filter, 501},
        {HLRRuleKind::AutoReply, LrError::AutoReplyRuleNotFound}, {HLRRuleKind::AutoForward, LrError::AutoForwardRuleNotFound}, {HLRRuleKind::Template, LrError::TemplateRuleNotFound},
        {HLRRuleKind::Customer, 501},   {HLRRuleKind::From, 501},
    };
    HLRRuleInput input;
    // A usable name, so that the unknown id 4242 is what the call fails on.
    input.name = "x";
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, Code([&] { ModifyMailRule(aid_, c.kind, 0, 4242, input); })) << static_cast<int>(c.kind);
        // Unlike a change, deleting a missing rule counts as done for these kinds.
        EXPECT_EQ(0, Code([&] { DeleteMailRule(aid_, c.kind, 0, 4242); }));
    }
    // Tested outside the table because this kind needs the id of an existing item.
    const uint32_t item = HMailApplication(aid_).AddItem("種別", "A", false, 0);
    EXPECT_EQ(LrError::MailItemRuleNotFound, Code([&] { ModifyMailRule(aid_, HLRRuleKind::Item, item, 4242, input); }));

    // One ASCII space and one full-width space: both count as blank.
    input.name = " 　";
    for (HLRRuleKind kind : {HLRRuleKind::Status, HLRRuleKind::Assign, HLRRuleKind::Filter, HLRRuleKind::AutoReply})
        EXPECT_EQ(RequestError::BlankText, Code([&] { AddMailRule(aid_, kind, 0, input); }));
    // The refused status rule left no record behind.
    EXPECT_EQ(0, ToCollection(HMailApplication(aid_).GetMailStatusRules(false))->GetCount());
    // A reply-template rule may be nameless.
    EXPECT_NE(0u, AddMailRule(aid_, HLRRuleKind::Template, 0, input));
}

TEST_F(MailRulesTest, TemplateAndCustomerRulesTakeTheRequest)
{
    Arg("Type", "Text");
    Arg("Name", "部署");
    // Takes Type and Name from the arguments. The returned id later serves both in the argument
    // name "Item<id>" and as the field number.
    const uint32_t iid = AddPersonItem(wid_).GetDWord();
    arguments_.RemoveAll();
    // CC is the number of conditions; with 2, the suffixes 0 and 1 are read.
    Arg("CC", 2);
    Arg("IID0", "Code");
    Arg("Expr0", 0);
    Arg("Text0", "12");
    Arg("IID1", "Subject");
    Arg("Expr1", 1);
    Arg("Text1", "見積");
    Arg("PersonName", "担当 太郎");
    Arg("Yomi", " ");
    Arg("Tel", "03-0000-0000");
    Arg(("Item" + std::to_string(iid)).c_str(), "営業部");
    HLRRuleInput input;
    input.name = "c";
    input.orJoin = 1;
    input.fuzzy = 0;
    input.tid = 8;
    HObject* customer = GetMailRule(aid_, HLRRuleKind::Customer, 0, AddMailRule(aid_, HLRRuleKind::Customer, 0, input));
    // A code is kept as submitted once it reads as a number.
    EXPECT_EQ((std::vector<std::string>{"Code||12|0", "Subject||見積|1"}), Conditions(customer));
    EXPECT_EQ(1, customer->GetProperty("OR").GetInt());
    // Checks the type because an explicit 0 must be stored as an integer and not left empty.
    EXPECT_EQ(HValue::kInt, customer->GetProperty("Fuzzy").GetType());
    HObject* items = customer->GetObject("Items");
    ASSERT_NE(nullptr, items);
    // The argument PersonName is stored as Name, and the blank Yomi as an empty text.
    EXPECT_STREQ("担当 太郎", items->GetProperty("Name").GetText().GetText());
    EXPECT_STREQ("", items->GetProperty("Yomi").GetText().GetText());
    EXPECT_STREQ("営業部", ToRecord(items)->GetField(static_cast<int>(iid)).GetText().GetText());

    arguments_.RemoveAll();
    Arg("CC", 0);
    // With just CC=0 in the request, the earlier conditions and the item value disappear:
    // arguments left out clear what was stored.
    ModifyMailRule(aid_, HLRRuleKind::Customer, 0, customer->GetOID(), input);
    EXPECT_TRUE(Conditions(customer).empty());
    EXPECT_TRUE(ToRecord(items)->GetField(static_cast<int>(iid)).IsEmpty());

    HObject* templ = GetMailRule(aid_, HLRRuleKind::Template, 0, AddMailRule(aid_, HLRRuleKind::Template, 0, input));
    EXPECT_EQ(8, templ->GetProperty("TID").GetInt());
    arguments_.RemoveAll();
    // No condition follows the count, so the refusal rests on CC alone.
    Arg("CC", 1001);
    EXPECT_EQ(RequestError::TooManyConditions, Code([&] { ModifyMailRule(aid_, HLRRuleKind::Template, 0, templ->GetOID(), input); }));
}

}  // namespace
