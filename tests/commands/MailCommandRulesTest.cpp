// The Mail command's lists and rules of an application through HArgs: what
// each handler reads from the settings form, the ids it answers, the
// conditions it stores, and the "MailSetting" access-log records of the
// rules that act on their own.
#include <optional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/HLRAccessLog.h"
#include "app/LRDataAccess.h"
#include "commands/HMailCommand.h"
#include "core/ErrorCodes.h"
#include "maillogic/MailRules.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailFolders.h"
#include "objdb/HIterator.h"
#include "search/MailSearchLists.h"
#include "server/HCGIArgs.h"
#include "tests/mailstore/MailStoreTestSupport.h"

namespace {

using mailstoretest::Code;

// Copies the text into a std::string, so results can be joined with + and compared by content
// instead of by pointer.
std::string TextOf(const HValue& value) { return value.GetText().GetText(); }

HValue Int(int32_t n)
{
    HValue value;
    value.SetInt(n);
    return value;
}

// A test fills the CGI arguments with Form, runs a handler by name through Call, and then reads
// the stored objects or the access log back. The members aid_ and command_ are set in SetUp, so
// neither is usable in the constructor.
class MailCommandRulesTest : public mailstoretest::MailStoreTest {
protected:
    MailCommandRulesTest() : mailstoretest::MailStoreTest("lr-mailcmdrules") {}

    // The base fixture has to run first, because system_ and NewApplication depend on it. The log
    // properties are written and committed before ResetLogConfig, and the request arguments are
    // emptied at the end, so that a test begins with no form fields.
    void SetUp() override
    {
        mailstoretest::MailStoreTest::SetUp();
        // The command serves the fixture's application object.
        command_.emplace(*system_);
        aid_ = NewApplication();
        GetLogRoot()->SetPropertyInt("MailSetting", 1);
        GetLogRoot()->SetPropertyCString("Encoding", "UTF-8");
        CommitAndReopen();
        ResetLogConfig();
        GetCGIArgs().RemoveAll();
        // The handlers are pointed at this one collection, once per test. Form therefore has to
        // empty and refill the same object; a newly built collection would not reach them.
        SetRequestArguments(&GetCGIArgs());
    }
    void TearDown() override
    {
        GetCGIArgs().RemoveAll();
        ResetLogConfig();
        mailstoretest::MailStoreTest::TearDown();
    }

    const HValue& Call(const char* name, HArgs args = {}) { return command_->CallMethod(name, args); }
    // A fresh settings form of the application with the given fields.
    void Form(std::initializer_list<std::pair<const char*, const char*>> fields)
    {
        // Request appends, so fields of the previous form would stay readable without this.
        // Appending also lets a form list one name twice, as the forwarding test does with
        // ForwardUIDs to send two users.
        GetCGIArgs().RemoveAll();
        Request("ID", std::to_string(aid_).c_str());
        Request("WID", std::to_string(wid_).c_str());
        for (const auto& field : fields)
            Request(field.first, field.second);
    }
    void Request(const char* name, const char* value)
    {
        // The length is counted in bytes, not characters: in UTF-8 the name 地域 has 2 characters
        // and passes 6. The value must not be null, since a std::string is built from it to
        // measure it.
        GetCGIArgs().AddNew(name)->value.SetFromText(value, static_cast<int32_t>(std::string(value).size()));
    }
    // Fits only handlers that answer the id of what they added. Callers compare it with 0 or look
    // the object up by it.
    uint32_t NewId(const char* name) { return Call(name).GetDWord(); }
    // Every access-log line written so far.
    std::string Log()
    {
        // No directory means nothing was logged yet and gives an empty text, where
        // directory_iterator would throw. The files are joined in whatever order the iterator
        // yields them, so search the result for a piece of a record and don't rely on the order
        // between files.
        HString dir;
        GetAccessLogDir(static_cast<int32_t>(wid_), dir);
        std::string all;
        if (!std::filesystem::exists(dir.GetText()))
            return all;
        for (const auto& entry : std::filesystem::directory_iterator(dir.GetText())) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            all += text.str();
        }
        return all;
    }
    // Flattens each condition to "IID|Text|Value|User" in list order. A field that is not stored
    // leaves its place empty, so "UID|7||" is a condition with neither Value nor User.
    static std::vector<std::string> Conditions(HObject* rule)
    {
        std::vector<std::string> out;
        HIterator* it = ToCollection(rule->GetObject("Conditions"))->GetIterator();
        while (it != nullptr && it->HasNext()) {
            HObject* c = it->GetNext();
            out.push_back(TextOf(c->GetProperty("IID")) + "|" + TextOf(c->GetProperty("Text")) + "|" +
                          TextOf(c->GetProperty("Value")) + "|" + TextOf(c->GetProperty("User")));
        }
        return out;
    }

    uint32_t aid_ = 0;
    std::optional<HMailCommand> command_;
};

TEST_F(MailCommandRulesTest, StatusesItemsSignaturesAndTemplates)
{
    // The two calls must not share a slot: SID -3 with colour 7 is the one behind ColorStatusSent,
    // and the later call for -4 with colour 9 has to leave that 7 in place.
    Form({{"SID", "-3"}, {"Color", "7"}});
    Call("SetFixedStatus");
    Form({{"SID", "-4"}, {"Color", "9"}});
    Call("SetFixedStatus");
    HObject* top = HMailApplication(aid_).GetMailTop(false);
    EXPECT_EQ(7, top->GetProperty("ColorStatusSent").GetInt());

    // Options are split at line breaks and blank lines are dropped: 東, an empty line, 西 and 南 give
    // 3 entries. A "Line" of 0 is stored as no property at all, which is why the check below asks
    // for empty and not for 0.
    Form({{"Name", "地域"}, {"Options", "東\n\n西\n南"}, {"Multiple", "1"}, {"Line", "0"}});
    const uint32_t iid = NewId("AddItem");
    ASSERT_NE(0u, iid);
    HObject* item = ToCollection(HMailApplication(aid_).GetMailItemList(false))->GetObjectByOID(iid);
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(3, ToVector(item->GetObject("Options"))->GetCount());
    EXPECT_TRUE(item->GetProperty("Line").IsEmpty());
    // A single space counts as blank, so an item without a real option is refused.
    Form({{"Name", "地域"}, {"Options", " "}});
    EXPECT_EQ(RequestError::BlankText, Code([&] { Call("AddItem"); }));
    Form({{"IID", "4242"}, {"Name", "x"}, {"Options", "a"}});
    EXPECT_EQ(LrError::MailItemNotFound, Code([&] { Call("ModifyItem"); }));

    Form({{"Name", "署名"}, {"Data", "--\nサポート"}});
    const uint32_t sgid = NewId("AddSignature");
    ASSERT_NE(0u, sgid);
    // A signature that is not there is refused, never taken as removed.
    Form({{"SID", "4242"}});
    EXPECT_EQ(LrError::SignatureNotFound, Code([&] { Call("DeleteSignature"); }));
    Form({{"SID", "4242"}, {"Name", "x"}});
    EXPECT_EQ(LrError::SignatureNotFound, Code([&] { Call("ModifySignature"); }));

    Form({{"Reply", "1"}, {"TID", "12"}});
    Call("SetDefaultTemplate");
    EXPECT_EQ(12, HMailApplication(aid_).GetMailTop(false)->GetProperty("ReplyTemplate").GetInt());
    // Template 0 means none: the call removes the ReplyTemplate that the call before set to 12,
    // instead of storing 0.
    Form({{"Reply", "1"}, {"TID", "0"}});
    Call("SetDefaultTemplate");
    EXPECT_TRUE(HMailApplication(aid_).GetMailTop(false)->GetProperty("ReplyTemplate").IsEmpty());
}

TEST_F(MailCommandRulesTest, RequestConditionsOfTemplateRulesAndQueries)
{
    // A nameless template rule is fine; a sender rule needs every field.
    Form({{"TID", "3"}, {"CC", "2"}, {"IID0", "UID"}, {"Text0", "-2"}, {"Value0", "15"}, {"IID1", "UID"},
          {"Text1", "7"}, {"Value1", "15"}});
    // CC gives the number of conditions, and their fields are numbered from 0. Both conditions
    // send Value 15, but only the one with Text -2 keeps it and gains User 1; for Text 7 the value
    // is dropped.
    const uint32_t rid = NewId("AddTemplateRule");
    HObject* rule = HMailApplication(aid_).GetMailTemplateRule(rid, false);
    EXPECT_EQ(3, rule->GetProperty("TID").GetInt());
    EXPECT_EQ((std::vector<std::string>{"UID|-2|15|1", "UID|7||"}), Conditions(rule));
    Form({{"Name", "ml"}, {"From", "list@example.jp"}, {"Prefix", ""}});
    EXPECT_EQ(RequestError::BlankText, Code([&] { Call("AddFromRule"); }));
    // The error for an unknown rule depends on its kind: template rules have a code of their own,
    // customer rules answer the general ObjectNotFound.
    Form({{"RID", "4242"}, {"TID", "3"}});
    EXPECT_EQ(LrError::TemplateRuleNotFound, Code([&] { Call("ModifyTemplateRule"); }));
    Form({{"RID", "4242"}, {"Name", "x"}});
    EXPECT_EQ(ServerError::ObjectNotFound, Code([&] { Call("ModifyCustomerRule"); }));

    Form({{"CC", "1"}, {"IID0", "Code"}, {"Text0", "abc"}});
    EXPECT_EQ(LrError::ConditionNotANumber, Code([&] { Call("AddCustomerRule"); }));
    // The count alone is enough for the refusal: this form claims 1001 conditions and sends none
    // of them.
    Form({{"CC", "1001"}});
    EXPECT_EQ(RequestError::TooManyConditions, Code([&] { Call("AddTemplateRule"); }));

    Form({{"Name", "月次"}, {"FID", "-5"}, {"CC", "1"}, {"IID0", "Subject"}, {"Text0", "見積"}, {"Expr0", "1"}});
    const uint32_t qid = NewId("AddReportQuery");
    HObject* query = GetReportQuery(aid_, qid, false);
    EXPECT_EQ(-5, query->GetProperty("FID").GetInt());
    EXPECT_EQ((std::vector<std::string>{"Subject|見積||"}), Conditions(query));
    Form({{"QID", "4242"}, {"Name", "x"}});
    EXPECT_EQ(LrError::ReportQueryNotFound, Code([&] { Call("ModifyReportQuery"); }));
    // The temporary string lives until the Form call ends, and by then Request has handed its text
    // to the argument. Don't keep such a pointer in a variable.
    Form({{"QID", std::to_string(qid).c_str()}});
    Call("DeleteReportQuery");
    // This lookup reports a missing query by throwing, not by returning null.
    EXPECT_EQ(LrError::ReportQueryNotFound, Code([&] { GetReportQuery(aid_, qid, false); }));

    // No mail object: no customer.
    EXPECT_EQ(HValue::kEmpty, Call("GetDefaultCustomer").GetType());
    EXPECT_EQ(HValue::kEmpty, Call("GetDefaultCustomer", {HValue("5")}).GetType());
}

TEST_F(MailCommandRulesTest, AutomaticRulesAndTheirSwitches)
{
    // Both conditions send the same text "12". Under ACID it must be stored as an integer and
    // under Subject as a string, so the type follows the IID and not the look of the text. Head
    // and tail work as checks because the form's order is kept.
    Form({{"Name", "至急"}, {"CC", "2"}, {"IID0", "ACID"}, {"Text0", "12"}, {"IID1", "Subject"}, {"Text1", "12"}});
    const uint32_t status = NewId("AddStatusAuto");
    HObject* rule = GetMailRule(aid_, HLRRuleKind::Status, 0, status);
    EXPECT_EQ(HValue::kInt, ToCollection(rule->GetObject("Conditions"))->GetHead()->GetProperty("Text").GetType());
    EXPECT_EQ(HValue::kString,
              ToCollection(rule->GetObject("Conditions"))->GetTail()->GetProperty("Text").GetType());
    Form({{"RID", "4242"}, {"Name", "x"}});
    EXPECT_EQ(LrError::StatusRuleNotFound, Code([&] { Call("ModifyStatusAuto"); }));
    Form({{"RID", "4242"}, {"Name", "x"}});
    EXPECT_EQ(LrError::AutoAssignRuleNotFound, Code([&] { Call("ModifyAutoAssign"); }));
    Form({{"Name", "x"}, {"CC", "1001"}});
    EXPECT_EQ(RequestError::TooManyConditions, Code([&] { Call("AddAutoAssign"); }));
    // The refused rule with 1001 conditions must leave nothing behind. This count has to be taken
    // before the next AddAutoAssign, which does store a rule.
    EXPECT_EQ(0, ToCollection(HMailApplication(aid_).GetMailAutoAssignRules(false))->GetCount());

    Form({{"Name", "担当"}, {"UID", "9"}});
    const uint32_t assign = NewId("AddAutoAssign");
    EXPECT_EQ(9, GetMailRule(aid_, HLRRuleKind::Assign, 0, assign)->GetProperty("UID").GetInt());

    Form({});
    Call("ChangeAutoReplyStatus", {Int(1)});
    HObject* reply = HMailApplication(aid_).GetMailTop(false)->GetObject("AutoReply");
    ASSERT_NE(nullptr, reply);
    EXPECT_EQ(1, reply->GetProperty("Enable").GetInt());
    // Called without an argument while Enable is 1, the handler leaves 0. The object is fetched
    // again for the check instead of being read through the earlier pointer.
    Call("ChangeAutoReplyStatus");
    EXPECT_EQ(0, HMailApplication(aid_).GetMailTop(false)->GetObject("AutoReply")->GetProperty("Enable").GetInt());
}

TEST_F(MailCommandRulesTest, ReplyForwardAndFilterRulesAreLogged)
{
    // The users must exist before the rule is added, because each ForwardUIDs value is looked up:
    // 4242 below is refused with UserNotFound. Their names also appear in the record.
    const uint32_t a = AddUser("A");
    const uint32_t b = AddUser("B");
    CommitAndReopen();

    Form({{"Name", "転送1"}, {"ForwardUIDs", std::to_string(a).c_str()}, {"ForwardUIDs", std::to_string(b).c_str()},
          {"ForwardMails", "x@example.jp\r\ny@example.jp\r\n"}});
    // The record lists the users first, by quoted name, and then the addresses, which were split
    // at the line breaks of ForwardMails.
    const uint32_t forward = NewId("AddAutoForwardRule");
    EXPECT_NE(std::string::npos,
              Log().find("メールアプリケーション=サポート,条件名=転送1,転送先='A' 'B' x@example.jp y@example.jp"))
        << Log();
    Form({{"Name", "転送2"}, {"ForwardUIDs", "4242"}});
    EXPECT_EQ(LrError::UserNotFound, Code([&] { Call("AddAutoForwardRule"); }));
    // Still only the first rule: the one with the unknown user was refused without being stored.
    EXPECT_EQ(1, ToCollection(HMailApplication(aid_).GetMailAutoForwardRules(false))->GetCount());
    Form({{"RID", std::to_string(forward).c_str()}});
    Call("DeleteAutoForwardRule");
    EXPECT_NE(std::string::npos, Log().find("自動転送の削除")) << Log();

    // A reply rule that is gone is an error and no record.
    const std::string before = Log();
    Form({{"RID", "4242"}});
    EXPECT_EQ(LrError::AutoReplyRuleNotFound, Code([&] { Call("DeleteAutoReplyRule"); }));
    EXPECT_EQ(before, Log());

    // A filter into a new folder names the folder after the rule, and the
    // record names that folder.
    Form({{"Name", "請求書"}, {"SFID", "New"}, {"CC", "1"}, {"IID0", "Header"}, {"Value0", "X-Priority"},
          {"Text0", "1"}});
    // For a header condition, Value0 carries the header's name and Text0 the text to find, hence
    // "Header|1|X-Priority|" below. SFID then holds the id of the created folder, not the word
    // "New".
    const uint32_t filter = NewId("AddFilterRule");
    HObject* rule = GetMailRule(aid_, HLRRuleKind::Filter, 0, filter);
    const uint32_t folder = rule->GetProperty("SFID").GetDWord();
    ASSERT_NE(0u, folder);
    EXPECT_STREQ("請求書",
                 HMailApplication(aid_).FindMailFolder(folder, false)->GetProperty("Name").GetText().GetText());
    EXPECT_EQ((std::vector<std::string>{"Header|1|X-Priority|"}), Conditions(rule));
    EXPECT_NE(std::string::npos, Log().find("振り分けの追加")) << Log();
    EXPECT_NE(std::string::npos, Log().find("条件名=請求書,振り分け先フォルダ=請求書")) << Log();
    Form({{"RID", "4242"}, {"Name", "x"}, {"SFID", "5"}});
    EXPECT_EQ(ServerError::ObjectNotFound, Code([&] { Call("ModifyFilterRule"); }));
    // A filter that is gone is still logged, without a name.
    Form({{"RID", "4242"}});
    Call("DeleteFilterRule");
    // The quote right after the equals sign closes the field, so this matches only a record whose
    // rule name is empty. The records written earlier in this test have a name at that place.
    EXPECT_NE(std::string::npos, Log().find("条件名=\"")) << Log();
}

}  // namespace
