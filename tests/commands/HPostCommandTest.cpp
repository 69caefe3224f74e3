// The Post command against a scratch workspace: a bulk mail drafted, sent
// and checked through the command's own methods into a private Postfix
// (LocalPostfix.h) that refuses one address, its failed target exported as
// CSV read back by Python; and the rights answers and logs of the
// handlers.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "addressbook/CustomerHistoryQueries.h"
#include "addressbook/CustomerRelinking.h"
#include "app/HLRAccess.h"
#include "app/HLRAccessLog.h"
#include "commands/HPostCommand.h"
#include "core/ErrorCodes.h"
#include "core/FileSystem.h"
#include "maillogic/HPostImport.h"
#include "maillogic/PostCustomers.h"
#include "program/Wiring.h"
#include "maillogic/PostDatabase.h"
#include "mailnet/CSendSmtpMail.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailServerConfig.h"
#include "mailstore/MailSystemCreate.h"
#include "objdb/HArgs.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "script/HScriptScope.h"
#include "server/HCGIArgs.h"
#include "tests/addressbook/AddressBookTestSupport.h"
#include "tests/commands/CommandTestSupport.h"
#include "tests/maillogic/LocalPostfix.h"
#include "tests/search/SearchTestSupport.h"

namespace {

// Takes a bulk mail through its life by calling the command's methods by name, with request fields
// as the input and the object database as the memory between calls. Next() ends one request and
// begins another, so what a later step needs is carried over as an id and looked up again. The
// first fixture covers rights, comments, deletion logs and target limits. The derived one adds a
// mail account on a private Postfix and goes from draft to targets, card, sending and error
// export, in that order.
constexpr int32_t kStamp = 1700000000;

// Ids are unsigned but the value type stores a signed integer, so the cast carries the same 32
// bits across.
HValue Num(uint32_t n)
{
    HValue value;
    value.SetInt(static_cast<int32_t>(n));
    return value;
}

HValue Str(const char* text)
{
    HValue value;
    value.SetString(HString(text));
    return value;
}

class HPostCommandTest : public abtest::AddressBookTest {
protected:
    HPostCommandTest() : abtest::AddressBookTest("lr-postcmd") {}

    void SetUp() override
    {
        abtest::AddressBookTest::SetUp();
        // The command serves the fixture's application object.
        command_.emplace(*system_);
        GetCGIArgs().RemoveAll();
        SetRequestArguments(&GetCGIArgs());
        WireApplication();
        CreatePostDatabases(GetWorkSpace(wid_));
        GetLogRoot()->SetPropertyInt("Mail", 1);
        // The tests act as the first user unless they change this field, which is how they try
        // another user's rights.
        system_->login = uids_[0];
        Next();
    }
    void TearDown() override
    {
        // These hooks and the frozen clock are set through free functions and are not tied to the
        // fixture, so they are reset here to keep one test from affecting the next.
        SetPostCustomerLinks(nullptr);
        SetCustomerHistorySources(nullptr);
        SetCurrentTimeStamp(0);
        GetCGIArgs().RemoveAll();
        abtest::AddressBookTest::TearDown();
    }
    // Commits the run and starts the next one with an empty request.
    void Next()
    {
        // Do not use object pointers from before this call afterwards; the tests keep only ids and
        // fetch the card or draft again.
        Reopen();
        GetCGIArgs().RemoveAll();
        // The workspace record stands for the request's workspace view.
        system_->workspaceView = GetWorkSpace(wid_);
    }
    void Req(const std::string& name, const std::string& value)
    {
        // Adds a field without replacing one of the same name. That allows a list such as the two
        // AccessUIDs below, but it also means a changed value needs the arguments cleared first.
        GetCGIArgs().AddNew(name.c_str())->value.SetFromText(value.c_str(), static_cast<int32_t>(value.size()));
    }
    const HValue& Call(const char* name, HArgs args = {}) { return command_->CallMethod(name, args); }
    template <class F>
    static int Code(F&& f)
    {
        return systest::ThrownCode(f);
    }
    // The program clock and the request time, as a new request would see
    // them.
    void Clock(int32_t t)
    {
        FreezeCurrentTimeStamp(t);
        HValue stamp;
        system_->SetSystemValue("TimeStamp", stamp.SetTimeStamp(t));
    }
    // Builds a card by hand and returns its id, since the pointer is not kept past Next(). The
    // card has to go into both the collection and the index by time. Cards made here share kStamp,
    // so the deletion test puts two of them under one key.
    uint32_t AddCard(uint32_t creator)
    {
        HObject* cards = GetPostCards(wid_, true);
        HObject* card = CreateStoredObject("Object", cards);
        ToCollection(cards)->Add(ToPersist(card));
        card->SetPropertyInt("UID", int32_t(creator));
        card->SetPropertyTimeStamp("TimeStamp", kStamp);
        ToMap(GetPostIndex(wid_, true))->Insert(card->GetProperty("TimeStamp"), card);
        return card->GetOID();
    }
    // Every row of today's access log, its fields from the operation on
    // joined by "|", as Python's csv module reads the cp932 file.
    std::vector<std::string> LogRows()
    {
        HString folder;
        GetAccessLogDir(static_cast<int32_t>(wid_), folder);
        std::string file;
        // Keeps the last path it meets, so the result is only definite while the folder holds a
        // single log file.
        for (const auto& entry : std::filesystem::directory_iterator(folder.GetText()))
            file = entry.path().string();
        // RunPython hands its text to the script as a file named by argv[1]. Here that text is the
        // path of the log, hence the nested open. The slice r[4:] drops the first four columns.
        const std::string out = cmdtest::RunPython(
            "import csv, sys\n"
            "rows = list(csv.reader(open(open(sys.argv[1]).read(), encoding='cp932', newline='')))\n"
            "print('\\n'.join('|'.join(r[4:]) for r in rows))\n",
            file);
        std::vector<std::string> rows;
        size_t start = 0;
        // Empty output gives no rows. Otherwise the text after the last line break is taken as a
        // row too, so output ending in a line break would add an empty one.
        while (!out.empty()) {
            const size_t end = out.find('\n', start);
            rows.push_back(out.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return rows;
    }

    // Held as an optional because the command needs *system_, so it is built in SetUp after the
    // base fixture has run.
    std::optional<HPostCommand> command_;
};

TEST_F(HPostCommandTest, RightsAnswersCommentsAndLookups)
{
    const uint32_t own = AddCard(uids_[0]);
    const uint32_t other = AddCard(uids_[1]);
    // Only Bob holds the modify row.
    SetPostModifyAccess(wid_, true, {uids_[1]}, {});
    Next();

    // With the card left empty the row alone answers, not the creator.
    EXPECT_TRUE(Call("IsAccessModify", {Num(wid_), Num(own)}).GetInt() != 0);
    EXPECT_TRUE(Call("IsAccessModify", {Num(wid_), HValue()}).IsEmpty());
    EXPECT_TRUE(Call("IsAccessModify", {Num(wid_), Num(other)}).IsEmpty());
    // AccessModify and AccessDelete refuse with an exception where IsAccessModify and
    // IsAccessDelete answer with the empty value.
    EXPECT_EQ(LrError::PostModifyNotAllowed, Code([&] { Call("AccessModify", {Num(wid_), Num(other)}); }));
    EXPECT_TRUE(Call("IsAccessDelete", {Num(wid_), Num(own)}).GetInt() != 0);
    EXPECT_TRUE(Call("IsAccessDelete", {Num(wid_)}).IsEmpty()) << "needs two arguments";
    EXPECT_EQ(LrError::PostDeleteNotAllowed, Code([&] { Call("AccessDelete", {Num(wid_), Num(other)}); }));

    // Comments: a blank one adds nothing; another's is no one's to delete.
    Req("WID", std::to_string(wid_));
    Req("PCID", std::to_string(other));
    Req("Comment", "  ");
    // A blank comment is answered with the number 0, which is a real value and not the empty one;
    // the next line tells the two apart.
    EXPECT_EQ(0, Call("AddComment").GetInt());
    EXPECT_FALSE(Call("AddComment").IsEmpty());
    // The arguments are cleared without Next() because the run goes on, and a second Comment field
    // would otherwise join the blank one.
    GetCGIArgs().RemoveAll();
    Req("WID", std::to_string(wid_));
    Req("PCID", std::to_string(other));
    Req("Comment", "looks fine");
    const int32_t cmid = Call("AddComment").GetInt();
    EXPECT_GT(cmid, 0);
    Next();
    EXPECT_TRUE(Call("AccessComment", {Num(wid_), Num(other)}).IsEmpty()) << "no comment named: no test";
    EXPECT_NO_THROW(Call("AccessComment", {Num(wid_), Num(other), Num(uint32_t(cmid))}));
    // This user created the card but not the comment, and is still refused: the author of the
    // comment decides, not the owner of the card.
    system_->login = uids_[1];
    EXPECT_EQ(LrError::FormCommentNotAllowed, Code([&] { Call("AccessComment", {Num(wid_), Num(other), Num(uint32_t(cmid))}); }));
    system_->login = uids_[0];
    Req("WID", std::to_string(wid_));
    // An id that belongs to no card, so the comment has nothing to attach to.
    Req("PCID", "424242");
    Req("Comment", "lost");
    EXPECT_EQ(LrError::PostNotFound, Code([&] { Call("AddComment"); }));
    Next();

    // Rights rows: Bob may use the bulk mail and send; a user the row of
    // use does not list may not be given the send row.
    Req("WID", std::to_string(wid_));
    Req("Access", "1");
    Req("AccessUIDs", std::to_string(uids_[1]));
    Req("AccessUIDs", "g7");
    Req("AccessSend", "1");
    Req("SendUIDs", std::to_string(uids_[1]));
    Call("SetAccess");
    Next();
    HObject* post = GetPostApplication(wid_);
    EXPECT_TRUE(IsAccessUser(uids_[1], post, "Access", "AccessUIDs", "AccessGIDs"));
    // The user who stored the row gets no exception from it: the row lists only the other user.
    EXPECT_FALSE(IsAccessUser(uids_[0], post, "Access", "AccessUIDs", "AccessGIDs"));
    EXPECT_TRUE(IsAccessUser(uids_[1], post, "AccessSend", "SendUIDs", "SendGIDs"));
    EXPECT_TRUE(post->GetProperty("AccessModify").IsEmpty()) << "a row not asked for is open";
    Next();
    Req("WID", std::to_string(wid_));
    Req("Access", "1");
    Req("AccessUIDs", std::to_string(uids_[1]));
    Req("AccessSend", "1");
    // The third user is missing from AccessUIDs, so naming them under SendUIDs makes the whole
    // call fail.
    Req("SendUIDs", std::to_string(uids_[2]));
    EXPECT_EQ(LrError::UserNotInApplication, Code([&] { Call("SetAccess"); }));
    Next();

    EXPECT_TRUE(Call("GetTempCustomer", {Num(wid_), Str("nobody@example.test")}).IsEmpty());
    EXPECT_TRUE(Call("GetTempCustomer", {Num(wid_)}).IsEmpty());
    // An unknown method name gives the empty value, whereas the unknown card id on the next line
    // throws.
    EXPECT_TRUE(Call("Frobnicate").IsEmpty());
    EXPECT_EQ(LrError::PostNotFound, Code([&] { Call("GetProgress", {Num(wid_), Num(424242)}); }));
}

TEST_F(HPostCommandTest, DeletionsAreLoggedWithTheirPeriod)
{
    const uint32_t pcid = AddCard(uids_[0]);
    // A second card stays behind after the single deletion, so that the bulk deletion has
    // something to remove.
    AddCard(uids_[0]);
    Next();
    Req("WID", std::to_string(wid_));
    Req("PCID", std::to_string(pcid));
    Call("Delete");
    Next();
    EXPECT_EQ(nullptr, GetPostCard(wid_, pcid, false));
    Next();

    // A period without a valid start: the text begins with the dash.
    Req("WID", std::to_string(wid_));
    Req("Span", "1");
    // The page's date control leaves the dates as page values.
    HValue end;
    // Page values live apart from the request arguments, so Next() would not clear this one; it is
    // reset by hand below, or the second DeleteAll would still see the end date.
    SetVariable("EndDate", end.SetDate(HDate(2020, 1, 2)));
    // The remaining card is stamped 1700000000, in November 2023, and so lies after the end date
    // and survives. The call is logged all the same.
    EXPECT_TRUE(Call("DeleteAll").IsEmpty()) << "nothing of 2020 is left to delete";
    SetVariable("EndDate", HValue());
    Next();
    Req("WID", std::to_string(wid_));
    // With neither Span nor dates the deletion has no period, so the remaining card goes as well.
    EXPECT_TRUE(Call("DeleteAll").IsEmpty());
    Next();
    EXPECT_TRUE(GetCollectionMembers(GetPostCards(wid_, false)).empty());
    Next();
    // The rows come in the order of the calls. The single deletion names the card id, the second
    // row has only an end date, and the last has an empty detail because no period was given.
    EXPECT_EQ((std::vector<std::string>{"一斉配信の削除|配信情報=" + std::to_string(pcid),
                                        "一斉配信の一括削除|期間=～2020/01/02", "一斉配信の一括削除|"}),
              LogRows());
}

TEST_F(HPostCommandTest, TargetListsAreBoundedAndAnEmptyOneIsRefused)
{
    HObject* drafts = GetPostDrafts(wid_);
    HObject* draft = CreateStoredObject("Object", drafts);
    ToCollection(drafts)->Add(ToPersist(draft));
    // The same Search value that the sending test passes to SetTargetCondition before it hands
    // over its own Targets.
    draft->SetPropertyInt("Search", 2);
    const std::string pdid = std::to_string(draft->GetOID());
    Next();
    // Writes a JSON array of n addresses, t0 to t(n-1), with a comma before every entry but the
    // first.
    auto list = [](int n) {
        std::string json = "[";
        for (int i = 0; i < n; ++i)
            json += (i ? ",{\"Address\":\"t" : "{\"Address\":\"t") + std::to_string(i) + "@example.test\"}";
        return json + "]";
    };
    Req("WID", std::to_string(wid_));
    Req("PDID", pdid);
    // One more than the limit; the list of exactly 10000 further down is accepted and counted in
    // full.
    Req("Targets", list(10001));
    EXPECT_EQ(LrError::TooManyTargets, Code([&] { Call("SearchTargets"); }));
    // The refused request is ended by closing and clearing by hand instead of by Next(), which
    // would commit the run.
    system_->Close();
    GetCGIArgs().RemoveAll();
    Req("WID", std::to_string(wid_));
    Req("PDID", pdid);
    Req("Targets", list(10000));
    Call("SearchTargets");
    Next();
    // The draft is fetched again by its id, since the pointer from the start of the test belongs
    // to an earlier run.
    EXPECT_EQ(10000, GetPostDraft(wid_, uint32_t(std::stoul(pdid)))->GetProperty("Count").GetInt());
    Next();
    Req("WID", std::to_string(wid_));
    Req("PDID", pdid);
    Req("Targets", "[]");
    EXPECT_EQ(LrError::NoTargets, Code([&] { Call("SearchTargets"); }));
}

// ---- sending through the private Postfix ----------------------------------------------------

class HPostCommandSendTest : public HPostCommandTest {
protected:
    // One Postfix serves the whole suite, so it is started once and not for each test. The static
    // pointer owns it until TearDownTestSuite deletes it.
    static void SetUpTestSuite() { s_postfix = new sendtest::LocalPostfix(); }
    static void TearDownTestSuite()
    {
        delete s_postfix;
        s_postfix = nullptr;
    }
    void SetUp() override
    {
        HPostCommandTest::SetUp();
        // If the server did not start, the rest of SetUp and the test body are skipped, but
        // TearDown still runs.
        ASSERT_TRUE(s_postfix->Ok()) << "the private Postfix did not start";
        // Puts the mail configuration under the scratch data folder. TearDown sets the directory
        // back to null before the base fixture cleans up.
        SetMailConfigDirectory((Data("") + "/").c_str());
        aid_ = CreateMailSystem(GetWorkSpace(wid_), "Support", 1, "");
        HObject* list = GetMailServerList();
        HObject* record = CreateStoredObject("Object", list);
        ToCollection(list)->Add(ToPersist(record));
        // The sending side uses STARTTLS and CRAM-MD5 on the port that the private Postfix
        // reports, so nothing here depends on a fixed SMTP port.
        SetMailServerRecord(record, "Local", "127.0.0.1", CSendSmtpMail::kTlsStartTls, s_postfix->SmtpPort(), true,
                            CSendSmtpMail::kAuthCramMD5, false, "", "", false, 0, 0, 20, "127.0.0.1", 0, 110, false,
                            false, 0);
        // The account refers to the server record by its id, so the record must already be stored
        // in the list. Adding the account also fills the list of senders read next.
        HMailApplication(aid_).AddMailAccount(record->GetOID(), false, 0, sendtest::kUser, sendtest::kPassword, "",
                                              "sales@example.test", "Sales", false, "", "", "", true);
        // The id of the first sender, which the draft later names as FRID. at(0) throws if the
        // list is empty, so a missing sender shows up here and not at sending time.
        frid_ = GetCollectionMembers(HMailApplication(aid_).GetMailFromList(false)).at(0)->GetOID();
        ToCollection(GetWorkSpace(wid_)->GetObject("Mails"))->GetObjectByOID(aid_)->SetPropertyInt("IsMailServer", 1);
        Next();
    }
    void TearDown() override
    {
        SetMailConfigDirectory(nullptr);
        HPostCommandTest::TearDown();
    }
    static sendtest::LocalPostfix* s_postfix;
    uint32_t aid_ = 0;
    uint32_t frid_ = 0;
};
sendtest::LocalPostfix* HPostCommandSendTest::s_postfix = nullptr;

TEST_F(HPostCommandSendTest, RefusedTargetIsTheOnlyExportedErrorAndTheOthersArrive)
{
    // Freezes the time before the draft is made; the sending loop then moves it on by one second a
    // call.
    Clock(kStamp);
    // The id returned here ties the next requests together: SetDraft, SetTargetCondition,
    // SearchTargets and Create each find the draft again through PDID.
    const uint32_t pdid = Call("InitDraft", {Num(wid_), Num(0), Str(""), Num(aid_)}).GetDWord();
    ASSERT_NE(0u, pdid);
    Next();
    const std::string wid = std::to_string(wid_);
    const std::string draft = std::to_string(pdid);
    Req("WID", wid);
    Req("PDID", draft);
    Req("FRID", std::to_string(frid_));
    Req("Subject", "Spring news");
    Req("Data", "Dear %Customer%,\nnew prices.");
    Call("SetDraft");
    Next();
    Req("WID", wid);
    Req("PDID", draft);
    Req("Search", "2");
    Call("SetTargetCondition");
    Next();
    Req("WID", wid);
    Req("PDID", draft);
    // The quotes in the second name and the comma in its company are there for the export: unless
    // they are escaped properly, the CSV would split into the wrong fields.
    Req("Targets", "[{\"Address\":\"one@example.test\",\"Customer\":\"One\"},"
                   "{\"Address\":\"refused@example.test\",\"Customer\":\"Refused \\\"R\\\"\",\"Company\":\"Acme, Inc\","
                   "\"Section\":\"Sales\"},"
                   "{\"Address\":\"three@example.test\",\"Customer\":\"Three\"}]");
    Call("SearchTargets");
    Next();
    Req("WID", wid);
    Req("PDID", draft);
    // From here on the mail is known by the card id that Create returns, not by the draft id.
    const uint32_t pcid = Call("Create").GetDWord();
    ASSERT_NE(0u, pcid);
    Next();

    // The page calls again until the run is complete; this run needs no
    // pause, so "Wait" stays 0.
    HValue last = Call("Send", {Num(wid_), Num(pcid)});
    // Send returns the empty value once the run is complete. At most five further calls are made,
    // at kStamp + 1 to kStamp + 5, so a run that never finishes fails the check below and does not
    // hang.
    for (int call = 0; call < 5 && !last.IsEmpty(); ++call) {
        Next();
        Clock(kStamp + 1 + call);
        last = Call("Send", {Num(wid_), Num(pcid)});
    }
    EXPECT_TRUE(last.IsEmpty());
    // Read before Next(), which empties the arguments. The second check shows that "Wait" was
    // really set, since a 0 alone might also come from a missing field.
    EXPECT_EQ(0, GetCGIArgs().GetValue("Wait").GetInt());
    EXPECT_FALSE(GetCGIArgs().GetValue("Wait").IsEmpty());
    Next();

    // The capture has to exist before the export runs, because the CSV is written to the output
    // and not returned.
    searchtest::OutputCapture capture;
    Call("ExportResultInErrors", {Num(wid_), Num(pcid)});
    const std::string csv = capture.Take();
    // Here the text handed to RunPython is the CSV itself. The leading 4 is the number of fields,
    // and the single line shows that only the refused target was exported, with its quotes and
    // comma intact.
    EXPECT_EQ("4|refused@example.test|Refused \"R\"|Acme, Inc|Sales",
              cmdtest::RunPython("import csv, sys\n"
                                 "rows = list(csv.reader(open(sys.argv[1], newline='')))\n"
                                 "print('\\n'.join(str(len(r)) + '|' + '|'.join(r) for r in rows))\n",
                                 csv))
        << csv;
    Next();
    // The accepted targets must have a Message-ID, which is then used to find the mail on the
    // Postfix side. The refused address is passed over because no delivery is expected for it.
    for (HObject* target : GetCollectionMembers(GetPostCard(wid_, pcid, false)->GetObject("Targets"))) {
        const std::string mail = target->GetProperty("Mail").GetText().GetText();
        if (mail == "refused@example.test")
            continue;
        const std::string id = target->GetProperty("Message-ID").GetText().GetText();
        ASSERT_FALSE(id.empty()) << mail;
        EXPECT_FALSE(s_postfix->WaitForMail(id).empty()) << mail << s_postfix->Log();
    }
}

}  // namespace
