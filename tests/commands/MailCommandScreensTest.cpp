// The Mail command's handlers of the mail screens against a fixture mail
// application: index lists and counts, address answers, handles, removal and
// the trash with their access-log records, folders and dividers, drafts and
// placeholders, the guard rows of the rights, and receiving from Dovecot.
#include <optional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/HLRAccess.h"
#include "app/HLRAccessLog.h"
#include "app/LRDataAccess.h"
#include "commands/CommandGuards.h"
#include "commands/HMailCommand.h"
#include "core/HException.h"
#include "maillogic/MailComments.h"
#include "maillogic/MailHandles.h"
#include "mailstore/MailAccess.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailFolders.h"
#include "objdb/HArgs.h"
#include "script/HScriptHost.h"
#include "script/HScriptScope.h"
#include "search/MailIndexViews.h"
#include "server/HCGIArgs.h"
#include "tests/maillogic/DovecotTestServer.h"
#include "tests/maillogic/ReceivedMailTestSupport.h"

namespace {

namespace fs = std::filesystem;
using mailstoretest::Code;

HValue Int(int32_t n)
{
    HValue value;
    value.SetInt(n);
    return value;
}

HValue Text(const char* text) { return HValue(text); }

// The parts are passed on unchecked, so that a test can build an invalid date on purpose, such as
// month 13.
HValue Date(int y, int m, int d)
{
    HValue value;
    value.SetDate(HDate(y, m, d));
    return value;
}

// Builds a raw message with CRLF line ends and an empty line between headers and body. The minute
// goes into the Date header as it stands and must be two digits: "02" gives 09:02:00 +0900.
// Different minutes give the mails of one test different times.
std::string Mail(const std::string& subject, const std::string& minute = "00")
{
    return "From: kato@example.com\r\nTo: team@example.jp\r\nSubject: " + subject +
           "\r\nDate: Fri, 18 Dec 2026 09:" + minute + ":00 +0900\r\n\r\nbody\r\n";
}

// Handlers are driven through two argument sets, the CGI arguments filled by Request and the
// script host's arguments filled by PageRequest. A test builds one request, calls a handler, and
// often commits and reopens before the next, so that what it checks has come from the store.
class MailCommandScreensTest : public mailstoretest::ReceivedMailTest {
protected:
    MailCommandScreensTest() : mailstoretest::ReceivedMailTest("lr-mailscreens") {}

    void SetUp() override
    {
        mailstoretest::ReceivedMailTest::SetUp();
        // The command serves the fixture's application object.
        command_.emplace(*system_);
        GetCGIArgs().RemoveAll();
        SetRequestArguments(&GetCGIArgs());
        GetSystemRoot()->SetPropertyInt("DisableNotify", 1);
        // Two users allow a test to switch system_->uid from ann_ to bob_ and see what is refused
        // to someone else. They are committed with the rest before the test body starts.
        ann_ = AddUser("杏");
        bob_ = AddUser("望");
        system_->uid = ann_;
        CommitAndReopen();
    }
    void TearDown() override
    {
        Clear();
        ResetLogConfig();
        mailstoretest::ReceivedMailTest::TearDown();
    }

    const HValue& Call(const char* name, HArgs args = {}) { return command_->CallMethod(name, args); }
    void Request(const char* name, const std::string& value)
    {
        // Adds an entry even if the name is already there; tests repeat MID in this way to list
        // several mails.
        cgiargs::SetArgumentText(GetCGIArgs().AddNew(name), value.c_str());
    }
    // Both argument sets must be emptied together. Date parts left in the script host's set would
    // otherwise carry over into the next request of the test.
    void Clear()
    {
        GetCGIArgs().RemoveAll();
        GetScriptHost().GetRequestArguments().RemoveAll();
    }
    // A form value the page's script reads by name (date parts).
    void PageRequest(const char* name, const std::string& value)
    {
        cgiargs::SetArgumentText(GetScriptHost().GetRequestArguments().AddNew(name), value.c_str());
    }
    // A request naming one mail of the application.
    void MailRequest(uint32_t mid, const char* type = "Received")
    {
        Clear();
        Request("BS", std::to_string(aid_));
        Request("MID", std::to_string(mid));
        Request("DBID", "1");
        Request("Type", type);
    }
    uint32_t ReceiveOne(const std::string& subject, const std::string& minute = "00")
    {
        return Receive(Mail(subject, minute)).mid;
    }
    bool InTrash(uint32_t mid)
    {
        // The mail must still exist, because the result of GetMail is used directly. For a mail
        // deleted for good, compare GetMail with nullptr instead.
        return !HMailApplication(aid_).GetMail(mid, false)->GetProperty("DeleteTime").IsEmpty();
    }
    // Access-log lines of the mail category written so far, over every day file.
    int LogLines(const std::string& action)
    {
        int count = 0;
        const std::string root = dir_ + "/lr/file/logs";
        if (!fs::exists(root))
            return 0;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path());
            std::string line;
            while (std::getline(in, line))
                if (line.find("\"" + action + "\"") != std::string::npos)
                    ++count;
        }
        return count;
    }
    // Matches the text anywhere in a line and counts a line once, however often the text occurs in
    // it. The log folder has to exist already, since the iterator throws on a missing path; call
    // this after a record was written.
    int LogContaining(const std::string& text)
    {
        int count = 0;
        const std::string root = dir_ + "/lr/file/logs";
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            std::ifstream in(entry.path());
            std::string line;
            while (entry.is_regular_file() && std::getline(in, line))
                count += line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }
    // Tests that count records call this before their first action. The properties have to be set
    // before ResetLogConfig.
    void LogMail()
    {
        GetLogRoot()->SetPropertyInt("Mail", 1);
        GetLogRoot()->SetPropertyCString("Encoding", "UTF-8");
        ResetLogConfig();
    }

    std::optional<HMailCommand> command_;
    uint32_t ann_ = 0;
    uint32_t bob_ = 0;
};

TEST_F(MailCommandScreensTest, IndexListsCountsAndAddressAnswers)
{
    const uint32_t first = ReceiveOne("a", "01");
    ReceiveOne("b", "02");
    const HValue aid = Int(static_cast<int32_t>(aid_));

    // The flag turns only the received list into its "RTIndex" order.
    EXPECT_EQ(GetIndexMails(aid_, -10, "", false), Call("GetIndexMails", {aid, Int(-5), Text(""), Int(0), Int(1)}).GetObject());
    EXPECT_EQ(GetIndexMails(aid_, -5, "", false), Call("GetIndexMails", {aid, Int(-5)}).GetObject());
    // With the same flag set, -6 still gives the list of -6, while -5 above gives that of -10.
    EXPECT_EQ(GetIndexMails(aid_, -6, "", false), Call("GetIndexMails", {aid, Int(-6), Text(""), Int(0), Int(1)}).GetObject());

    // Invalid dates leave the period open; another type is refused.
    EXPECT_EQ(2, Call("GetMailsCount", {aid, Text("Received"), Date(2026, 13, 1), Text("x")}).GetInt());
    // Both mails are dated 18 December 2026, so a period of 1 to 2 January 2027 holds neither. The
    // call above counts 2 because month 13 and the text "x" set no limit at either end.
    EXPECT_EQ(0, Call("GetMailsCount", {aid, Text("Received"), Date(2027, 1, 1), Date(2027, 1, 2)}).GetInt());
    EXPECT_EQ(LrError::BadMailKind, Code([&] { Call("GetMailsCount", {aid, Text("Garbage")}); }));

    // A space, a semicolon and Japanese characters make an address invalid, while a comma followed
    // by more text is accepted. The answer is told apart by its type: an empty value means
    // invalid.
    const struct {
        const char* text;
        bool valid;
    } addresses[] = {
        {"a_b+c@example.jp", true}, {"a b@example.jp", false}, {"a@example.jp,b", true},
        {"名前@example.jp", false},  {"a;b@example.jp", false},
    };
    for (const auto& c : addresses)
        EXPECT_EQ(c.valid, Call("IsValidMailAddress", {Text(c.text)}).GetType() != HValue::kEmpty) << c.text;
    EXPECT_EQ(GetCommandTrueValue().GetType(), Call("IsValidMailAddress").GetType());
    // Surrounding blanks are trimmed and the part after the @ is returned. Text without an @ comes
    // back whole, only trimmed.
    EXPECT_STREQ("example.jp", Call("GetDomain", {Text("  x@example.jp ")}).GetText().GetText());
    EXPECT_STREQ("plain", Call("GetDomain", {Text(" plain ")}).GetText().GetText());
    EXPECT_EQ(HValue::kEmpty, Call("FtsRawSearch", {aid}).GetType());

    // Checked mails: replaced, unknown MIDs left out, no MID empties.
    CommitAndReopen();
    Clear();
    Request("BS", std::to_string(aid_));
    Request("MID", std::to_string(first));
    Request("MID", "9999");
    Call("SetCheckedMails");
    HObject* checked = Call("GetCheckedMails", {aid}).GetObject();
    ASSERT_NE(nullptr, checked);
    EXPECT_EQ(1, ToCollection(checked)->GetCount());
    // This second request names no mail at all, which has to replace the stored selection of one
    // mail by an empty one and not leave it as it was.
    Clear();
    Request("BS", std::to_string(aid_));
    CommitAndReopen();
    Call("SetCheckedMails");
    EXPECT_EQ(0, ToCollection(Call("GetCheckedMails", {aid}).GetObject())->GetCount());
}

TEST_F(MailCommandScreensTest, HandlesAreTakenCheckedAndReleased)
{
    const uint32_t mid = ReceiveOne("handle");
    MailRequest(mid);
    EXPECT_EQ(LrError::MailNotHeld, Code([&] { Call("CheckHandle"); }));
    Call("SetHandle");
    // A held mail shows as Status -1 in its received-mail record; releasing it below brings the
    // status back to 0.
    EXPECT_EQ(-1, HMailApplication(aid_).FindReceivedMailData(mid, 1, false)->GetProperty("Status").GetInt());
    Call("CheckHandle");
    CommitAndReopen();

    // The request stays the same and only the user changes, so the refusal comes from who holds
    // the mail.
    system_->uid = bob_;
    EXPECT_EQ(LrError::MailHeldByOther, Code([&] { Call("CheckHandle"); }));
    // A sent mail's type needs no record at all.
    MailRequest(777, "Sent");
    // No mail 777 was received in this test. The call has to pass without an error, because for
    // the type "Sent" no record is required.
    Call("CheckHandle");
    Reopen();

    system_->uid = ann_;
    MailRequest(mid);
    Call("ReleaseHandle");
    EXPECT_EQ(0, HMailApplication(aid_).FindReceivedMailData(mid, 1, false)->GetProperty("Status").GetInt());
    // A processed mail takes the handle only by force.
    MakeStatusFinished(GetLRSystem(), aid_, mid, 1);
    EXPECT_EQ(LrError::MailFinished, Code([&] { Call("SetHandle"); }));
    // The argument 1 is the force flag. Without it the finished mail was refused just above; with
    // it the handle is taken and ModifyUID names the current user.
    Call("SetHandle", {Int(1)});
    EXPECT_EQ(ann_, HMailApplication(aid_).FindReceivedMailData(mid, 1, false)->GetProperty("ModifyUID").GetDWord());
}

TEST_F(MailCommandScreensTest, RemovalSkipsHeldMailsAndLogsEveryListedMail)
{
    LogMail();
    // The held mail is listed between the two free ones on purpose: if the bulk removal stopped at
    // the first mail it can't take, free2 would stay out of the trash and the check would fail.
    const uint32_t free1 = ReceiveOne("one", "01");
    const uint32_t held = ReceiveOne("two", "02");
    const uint32_t free2 = ReceiveOne("three", "03");
    MailRequest(held);
    Call("SetHandle");
    // Removing a single held mail is an error, unlike the bulk call below, which passes over it
    // without throwing.
    EXPECT_EQ(LrError::MailFileNotRemoved, Code([&] { Call("RemoveMail"); }));
    CommitAndReopen();

    Clear();
    Request("BS", std::to_string(aid_));
    for (uint32_t mid : {free1, held, free2})
        Request("MID", std::to_string(mid));
    Call("RemoveSelectedMail");
    EXPECT_TRUE(InTrash(free1));
    EXPECT_FALSE(InTrash(held));
    EXPECT_TRUE(InTrash(free2));
    // Three listed mails give three records, the held one included, although only two were moved
    // to the trash.
    EXPECT_EQ(3, LogLines("メールの削除"));
    CommitAndReopen();

    // Deleting for good takes only what lies in the trash; restoring brings
    // a mail back.
    Clear();
    Request("BS", std::to_string(aid_));
    Request("MID", std::to_string(free1));
    Request("MID", std::to_string(held));
    // Of the two mails listed, only free1 lies in the trash. The held mail survives because it
    // never got there, yet it is logged too, which makes 2 records.
    Call("DeleteSelectedMail");
    EXPECT_EQ(nullptr, HMailApplication(aid_).GetMail(free1, false));
    EXPECT_NE(nullptr, HMailApplication(aid_).GetMail(held, false));
    EXPECT_EQ(2, LogLines("メールの完全削除"));
    Clear();
    Request("BS", std::to_string(aid_));
    Request("MID", std::to_string(free2));
    Call("RestoreMail");
    EXPECT_FALSE(InTrash(free2));
    EXPECT_EQ(1, LogLines("メールの復旧"));

    // An empty trash: nothing more to do, and the record is still written.
    Clear();
    // By now free1 is deleted for good and free2 is restored, so the trash holds nothing.
    Request("BS", std::to_string(aid_));
    EXPECT_EQ(HValue::kEmpty, Call("DeleteAllGarbages").GetType());
    EXPECT_EQ(1, LogLines("メールの一括削除"));
}

TEST_F(MailCommandScreensTest, CheckedMailsTakeTheRequestsStatusAndAssignee)
{
    const uint32_t first = ReceiveOne("one", "01");
    const uint32_t second = ReceiveOne("two", "02");
    const uint32_t left = ReceiveOne("three", "03");
    CommitAndReopen();
    // The selection is stored by one request and used by a later one. Committing in between shows
    // that it is kept in the store and not just in memory.
    Clear();
    Request("BS", std::to_string(aid_));
    Request("MID", std::to_string(first));
    Request("MID", std::to_string(second));
    Call("SetCheckedMails");
    CommitAndReopen();

    // The bulk form names only what changes: the status and the assignee.
    Clear();
    Request("WID", "1");
    Request("BS", std::to_string(aid_));
    Request("Status", "-2");
    Request("UID", std::to_string(bob_));
    // The form carries no MID: the mails come from the selection saved before. The third mail,
    // left out of that selection, must keep Status 0.
    Call("SetEachMailProperty");
    for (uint32_t mid : {first, second}) {
        HObject* record = HMailApplication(aid_).FindReceivedMailData(mid, 1, false);
        EXPECT_EQ(-2, record->GetProperty("Status").GetInt()) << mid;
        EXPECT_EQ(bob_, record->GetProperty("UID").GetDWord()) << mid;
    }
    EXPECT_EQ(0, HMailApplication(aid_).FindReceivedMailData(left, 1, false)->GetProperty("Status").GetInt());
}

TEST_F(MailCommandScreensTest, DeletingEverythingTakesAnExplicitModeZero)
{
    LogMail();
    const uint32_t mid = ReceiveOne("keep");
    // The cast gives all entries of the braced list the type const char*; a bare nullptr has a
    // type of its own and the list would not compile. Null stands for a request without any Mode,
    // which differs from an empty one.
    for (const char* mode : {static_cast<const char*>(nullptr), "abc", "", "7"}) {
        Clear();
        Request("ID", std::to_string(aid_));
        if (mode != nullptr)
            Request("Mode", mode);
        // A missing, non-numeric, empty or unknown mode must not be read as 0, since 0 deletes
        // every mail. Each is refused, and the mail is still there afterwards.
        EXPECT_EQ(RequestError::BadPassword, Code([&] { Call("DeleteAll"); })) << (mode != nullptr ? mode : "(none)");
        EXPECT_NE(nullptr, HMailApplication(aid_).GetMail(mid, false));
    }
    EXPECT_EQ(0, LogLines("メールの一括削除"));

    // A period with an invalid start logs "～" and the end date.
    Clear();
    Request("ID", std::to_string(aid_));
    Request("Mode", "2");
    // The start is 30 February, which is no date, so the period is open at that end. It closes on
    // 17 December, one day before the mail's date of the 18th, and so the mail outlives the call
    // although the call succeeds and is logged.
    PageRequest("SetDate.Year", "2026");
    PageRequest("SetDate.Month", "2");
    PageRequest("SetDate.Day", "30");
    PageRequest("EndDate.Year", "2026");
    PageRequest("EndDate.Month", "12");
    PageRequest("EndDate.Day", "17");
    EXPECT_EQ(HValue::kEmpty, Call("DeleteAll").GetType());
    EXPECT_NE(nullptr, HMailApplication(aid_).GetMail(mid, false));
    EXPECT_EQ(1, LogLines("メールの一括削除"));
    EXPECT_EQ(1, LogContaining("期間=～2026/12/17"));

    CommitAndReopen();
    Clear();
    Request("ID", std::to_string(aid_));
    Request("Mode", "0");
    Call("DeleteAll");
    EXPECT_EQ(nullptr, HMailApplication(aid_).GetMail(mid, false));
    // Two records in total: one for the period that removed nothing and one for mode 0. The four
    // refused calls added none.
    EXPECT_EQ(2, LogLines("メールの一括削除"));
}

TEST_F(MailCommandScreensTest, FoldersAndDividers)
{
    const HValue aid = Int(static_cast<int32_t>(aid_));
    Clear();
    Request("ID", std::to_string(aid_));
    Request("Name", "顧客");
    Request("PID", "0");
    const uint32_t fid = Call("AddFolder").GetDWord();
    ASSERT_NE(0u, fid);
    // Closing twice must not count twice: the single OpenFolder that follows has to be enough to
    // open the folder again.
    Call("CloseFolder", {aid, Int(static_cast<int32_t>(fid))});
    Call("CloseFolder", {aid, Int(static_cast<int32_t>(fid))});
    EXPECT_TRUE(HMailApplication(aid_).IsFolderClosed(fid));
    Call("OpenFolder", {aid, Int(static_cast<int32_t>(fid))});
    EXPECT_FALSE(HMailApplication(aid_).IsFolderClosed(fid));
    // Opening a folder that is not closed changes nothing.
    Call("OpenFolder", {aid, Int(static_cast<int32_t>(fid))});
    EXPECT_FALSE(HMailApplication(aid_).IsFolderClosed(fid));
    // Changes the Name of the request already in place and keeps its ID and PID, so the blank name
    // is the only reason for the refusal.
    GetCGIArgs().Find("Name", nullptr)->value.SetCString(" ");
    EXPECT_EQ(RequestError::BlankText, Code([&] { Call("AddFolder"); }));

    // Dividers: a relative one needs a number, a fixed one stores 0.
    Clear();
    Request("ID", std::to_string(aid_));
    Request("Name", "line");
    Request("Position", "variable");
    Request("Unit", "Day");
    Request("Value", "abc");
    EXPECT_EQ(LrError::NotANumber, Code([&] { Call("SetDivider"); }));
    // Only Value changes from the refused request, from "abc" to the number 3, which shows that
    // the other fields were acceptable.
    GetCGIArgs().Find("Value", nullptr)->value.SetInt(3);
    EXPECT_NE(0, Call("SetDivider").GetInt());

    HDividerList& list = command_->GetArea<HMailListMethods>().GetDividers();
    // The answer is the list object owned by the command's list area, the same one for mode 1 and
    // mode 0. What a caller keeps from one call is therefore the object that the next call works
    // on. The casts bring the pointer to the type that GetObject returns.
    const HValue& one = Call("GetDividerList", {aid, Int(1)});
    EXPECT_EQ(static_cast<HObject*>(&list), one.GetObject());
    EXPECT_EQ(static_cast<HObject*>(&list), Call("GetDividerList", {aid, Int(0)}).GetObject());
}

TEST_F(MailCommandScreensTest, DeletedFolderLeavesTheWorkIndexCommittable)
{
    Clear();
    Request("ID", std::to_string(aid_));
    Request("Name", "old");
    Request("PID", "0");
    const uint32_t parent = Call("AddFolder").GetDWord();
    // Reuses the parent's request with a new name, and puts the parent's id into PID so that the
    // second folder lies inside the first.
    GetCGIArgs().Find("Name", nullptr)->value.SetCString("older");
    GetCGIArgs().Find("PID", nullptr)->value.SetInt(static_cast<int32_t>(parent));
    const uint32_t child = Call("AddFolder").GetDWord();
    CommitAndReopen();

    // A request of its own, as the folder page sends it: the sub-folder
    // goes too, and the removal is stored.
    Clear();
    Request("ID", std::to_string(aid_));
    Request("FID", std::to_string(parent));
    Call("DeleteFolder");
    // Code gives 0 when nothing is thrown, so a commit that fails after the deletion shows up here
    // as an error code.
    EXPECT_EQ(0, Code([&] { CommitAndReopen(); }));
    EXPECT_EQ(nullptr, HMailApplication(aid_).FindMailFolder(parent, false));
    EXPECT_EQ(nullptr, HMailApplication(aid_).FindMailFolder(child, false));
}

TEST_F(MailCommandScreensTest, DividerListHoldsTheApplicationsStoredDividers)
{
    Clear();
    Request("ID", std::to_string(aid_));
    Request("Name", "二月より前");
    Request("Position", "Date");
    Request("Enabled", "1");
    // The fixed date is sent through the script host's arguments, while the divider's other fields
    // are CGI arguments. Clear empties both before the list is asked for.
    PageRequest("FixedDate", "2026/2/1");
    Call("SetDivider");
    CommitAndReopen();
    Clear();
    HCollection* list = ToCollection(Call("GetDividerList", {Int(static_cast<int32_t>(aid_)), Int(0)}).GetObject());
    ASSERT_NE(nullptr, list);
    // A fatal assertion, because GetHead on the next line is used without a null check.
    ASSERT_EQ(1, list->GetCount());
    HObject* node = list->GetHead();
    EXPECT_STREQ("二月より前", node->GetProperty("Name").GetText().GetText());
    EXPECT_NE(0, node->GetProperty("TimeStamp").GetInt());
}

TEST_F(MailCommandScreensTest, DraftsAndPlaceholders)
{
    Clear();
    Request("BS", std::to_string(aid_));
    Request("Type", "New");
    Request("Text", "x@example.jp");
    // For a new draft, the request's Text becomes the recipient: the address sent there is found
    // in the draft's To.
    const uint32_t did = Call("InitDraft").GetDWord();
    ASSERT_NE(0u, did);
    HObject* draft = Call("GetDraft", {Int(static_cast<int32_t>(aid_)), Int(static_cast<int32_t>(did))}).GetObject();
    ASSERT_NE(nullptr, draft);
    EXPECT_STREQ("x@example.jp", draft->GetProperty("To").GetText().GetText());
    EXPECT_EQ(LrError::DraftNotFound, Code([&] { Call("GetDraft", {Int(static_cast<int32_t>(aid_)), Int(9999)}); }));

    // The user's name replaces its placeholder in the named request values
    // only; a last argument of digits is the mode, "2x" a name.
    Request("DID", std::to_string(did));
    Request("Subject", "from %User%");
    Request("Data", "%User% wrote");
    Request("2x", "%User%");
    Request("Other", "%User%");
    // "data" finds the argument "Data", so names match without regard to case, and the unknown
    // name "Missing" is passed over without an error. The last "2" is taken as the mode, whereas
    // "2x" is translated as a name. "Other" is not listed and keeps its placeholder.
    Call("TranslateArgs", {Text("Subject"), Text("Missing"), Text("data"), Text("2x"), Text("2")});
    EXPECT_STREQ("from 杏", GetCGIArgs().GetValue("Subject").GetText().GetText());
    EXPECT_STREQ("杏 wrote", GetCGIArgs().GetValue("Data").GetText().GetText());
    EXPECT_STREQ("杏", GetCGIArgs().GetValue("2x").GetText().GetText());
    EXPECT_STREQ("%User%", GetCGIArgs().GetValue("Other").GetText().GetText());

    // Without an upload there is no file entry; cancelling discards the draft.
    EXPECT_EQ(HValue::kEmpty, Call("AddDraftFile").GetType());
    Clear();
    Request("BS", std::to_string(aid_));
    Request("DID", std::to_string(did));
    Request("Type", "New");
    Call("CancelDraft");
    // After cancelling, the lookup throws instead of returning null, just as for an id that never
    // existed.
    EXPECT_EQ(LrError::DraftNotFound, Code([&] { HMailApplication(aid_).GetPersonalDraft(did); }));
}

TEST_F(MailCommandScreensTest, RightsOfChangingMethodsAreTheApplicationsRows)
{
    // The right is looked up by command and method name, and no handler runs here. A method given
    // to another right has to be changed in this table too.
    const struct {
        const char* method;
        CommandRight right;
    } rows[] = {
        {"SetHandle", CommandRight::kMailModify},     {"MoveMailToFolder", CommandRight::kMailModify},
        {"FixMails", CommandRight::kMailModify},      {"DeleteAll", CommandRight::kMailDelete},
        {"RestoreMail", CommandRight::kMailDelete},   {"SetDraft", CommandRight::kMailSend},
        {"SendEachMails", CommandRight::kMailSend},   {"SetTemplateFiles", CommandRight::kMailFile},
        {"AddComment", CommandRight::kMailComment},   {"Notify", CommandRight::kMailComment},
        {"SetDivider", CommandRight::kMailManager},   {"GetIndexMails", CommandRight::kMailUser},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.right, FindCommandRight("Mail", r.method)) << r.method;

    // The delete row of the application lists ann only.
    HObject* application = GetSystemObject(aid_);
    std::vector<uint32_t> uids{ann_};
    // Only the delete row is limited to ann_. bob_ loses that right but keeps the modify right,
    // whose row has not been set yet.
    SetAccessUsers(application, true, uids, {}, "AccessDelete", "DeleteUIDs", "DeleteGIDs");
    EXPECT_TRUE(HMailApplication(aid_).IsMailRightUser(ann_, kMailRightDelete));
    EXPECT_FALSE(HMailApplication(aid_).IsMailRightUser(bob_, kMailRightDelete));
    EXPECT_TRUE(HMailApplication(aid_).IsMailRightUser(bob_, kMailRightModify));
    // Sending needs the modify row as well.
    SetAccessUsers(application, true, uids, {}, "AccessModify", "ModifyUIDs", "ModifyGIDs");
    // No row for sending was set in this test; bob_ loses the right only because the modify row
    // now leaves him out.
    EXPECT_FALSE(HMailApplication(aid_).IsMailRightUser(bob_, kMailRightSend));
    EXPECT_TRUE(HMailApplication(aid_).IsMailRightUser(ann_, kMailRightSend));
}

TEST_F(MailCommandScreensTest, ObjectsOfClosedDatabasesAreRefusedNotUsed)
{
    const uint32_t mid = ReceiveOne("kept");
    CommitAndReopen();
    Clear();
    Request("BS", std::to_string(aid_));
    HValue mail;
    // Fetched after the reopen, so the value refers to an object of the databases that are open
    // now.
    mail.SetObject(HMailApplication(aid_).GetMail(mid, false));
    ASSERT_NE(nullptr, mail.GetObject());
    SetVariableObject("kept", mail.GetObject());
    EXPECT_EQ(mail.GetObject(), FindObjectVariable("kept"));

    // Receiving commits and closes the mail files; a call that closes the
    // system's databases altogether deletes the page's objects.
    Call("ReceiveMail");
    GetLRSystem().Commit();
    GetLRSystem().Close();
    EXPECT_EQ(ServerError::ObjectNotFound, Code([&] { FindObjectVariable("kept"); }));
    // The value still carries the old object pointer, but that object is gone. The handler has to
    // notice this and throw before it uses the pointer, and the test itself must not follow it
    // either.
    EXPECT_EQ(ServerError::ObjectNotFound, Code([&] { Call("GetBody", {mail}); }));
    // Fetched again, the mail is there.
    EXPECT_NE(nullptr, HMailApplication(aid_).GetMail(mid, false));
    RemoveVariable("kept");
}

TEST_F(MailCommandScreensTest, ReceivingFromDovecotFilesEveryMessage)
{
    // The test needs a real mail server and is skipped, not failed, where none is installed.
    if (!dovecot::Available())
        GTEST_SKIP() << "dovecot is not installed (scripts/setup.sh installs it)";
    dovecot::DovecotTestServer server;
    server.AddUser("team", "secret");
    for (int i = 1; i <= 3; ++i)
        server.Deliver("team", Mail("message " + std::to_string(i), "0" + std::to_string(i)));
    ASSERT_TRUE(server.Start()) << server.Log();
    HObject* servers = GetMailServerList();
    HObject* record = CreateStoredObject("Object", servers);
    ToCollection(servers)->Add(ToPersist(record));
    // The record points at the local test server and takes the POP3 port from it at run time, so
    // the server must have been started before this line.
    SetMailServerRecord(record, "Dovecot", "127.0.0.1", 0, 25, false, 0, false, "", "", false, 0, 0, 0, "localhost", 0,
                        server.Port(dovecot::Service::Pop3), false, false, 0);
    HMailApplication(aid_).GetMailTop(true);
    HMailApplication(aid_).AddMailAccount(record->GetOID(), false, 0, "team", "secret", "", "team@example.jp", "Team",
                                          false, "", "", "", true);
    CommitAndReopen();

    Clear();
    Request("BS", std::to_string(aid_));
    EXPECT_EQ(GetCommandTrueValue().GetType(), Call("ReceiveMail").GetType());
    // Reopens without committing, so the three mails are found only if ReceiveMail stored them
    // itself.
    Reopen();
    EXPECT_EQ(3, Call("GetMailsCount", {Int(static_cast<int32_t>(aid_)), Text("Received")}).GetInt());
    // Received messages are also removed from the server: the mailbox held 3 and must now be
    // empty.
    EXPECT_EQ(0, server.CountMessages("team"));
}

}  // namespace
