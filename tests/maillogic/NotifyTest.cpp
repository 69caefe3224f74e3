// Notice mails: who is told, the texts of the blocks, the notices the
// filing of received mail collects, and the mails themselves through a
// private Postfix (read back with Python's email module).

#include <picojson.h>
#include <strings.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "addressbook/CustomerClasses.h"
#include "addressbook/CustomerDatabase.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "core/ErrorCodes.h"
#include "core/TextEncoders.h"
#include "maillogic/HMailLogic.h"
#include "maillogic/HMailNotify.h"
#include "maillogic/MailComments.h"
#include "maillogic/MailRules.h"
#include "mailnet/CSendSmtpMail.h"
#include "mailstore/MailAccess.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"
#include "mailstore/MailFolders.h"
#include "mailstore/MailServerConfig.h"
#include "mailstore/MailSettings.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HTmpObject.h"
#include "objdb/HVector.h"
#include "tests/maillogic/LocalPostfix.h"
#include "maillogic/MailHandles.h"
#include "tests/maillogic/MailFacts.h"
#include "tests/maillogic/TypedTexts.h"
#include "tests/maillogic/MailAppTestSupport.h"

namespace {

namespace fs = std::filesystem;
using mailstoretest::Code;

// The subject as one encoded word.
std::string Mail(const std::string& from, const std::string& subject, const std::string& extra = "")
{
    // The subject is base64-encoded as UTF-8 text, so Japanese test subjects can be passed in as
    // plain literals and still give a header in pure ASCII.
    HString encoded(subject.c_str());
    Base64EncodeString(encoded);
    // A non-empty extra must be complete header lines, each ending in CRLF, because the CRLF in
    // front of "body" is what closes the header block. With extra empty, the CRLF after Date and
    // that one make the blank line. EveryTypedTextArrivesAsWrittenInTheNoticeOfAnAssignedMail cuts
    // this tail off by its exact bytes, so change both together.
    return "From: " + from + "\r\nTo: team@example.test\r\nSubject: =?UTF-8?B?" + encoded.GetText() + "?=" +
           "\r\nDate: Tue, 03 Feb 2015 09:05:00 +0900\r\n" + extra + "\r\nbody\r\n";
}

void Set(HTmpObject& object, const char* name, const HValue& value) { object.SetProperty(name, value); }

// Fixture for the notice tests. Mails are staged as raw files and filed in one of two ways:
// Commit() files them and hands back the collected notices without sending, so their texts can be
// checked directly, while Run() goes through the whole receiving pass, which also tries to send
// them.
class NotifyTest : public mailstoretest::MailAppTest {
protected:
    NotifyTest() : mailstoretest::MailAppTest("lr-notify", true) {}

    void SetUp() override
    {
        // The base set-up has to come first, since the staging folder is asked for by the
        // application id aid_ that the base class holds.
        mailstoretest::MailAppTest::SetUp();
        HString dir;
        HMailApplication(aid_).MakeMailStagingDir(dir);
        staging_ = dir.GetText();
    }

    // A user who wants the assignment notices of the application.
    uint32_t Member(const char* name, const char* mail)
    {
        // An empty mail still makes a user who wants notices but has no address to get them;
        // WhoIsToldOfAnAssignment uses that for its user N.
        const uint32_t uid = AddUser(name);
        HObject* user = GetUser(uid);
        user->SetPropertyCString("Mail", mail);
        user->SetPropertyInt(Key("AssignedNotify").c_str(), 1);
        return uid;
    }
    // Notice settings are kept on the user, one set for each application, by putting the
    // application id behind the property name: with aid_ 7, "AssignedNotify" becomes
    // "AssignedNotify7".
    std::string Key(const char* name) { return std::string(name) + std::to_string(aid_); }

    // An assignment rule giving mails whose subject holds text to uid.
    void AssignRule(const char* text, uint32_t uid)
    {
        HMailApplication(aid_).GetMailTop(true);
        HLRConditionItems conditions;
        HLRConditionItem* c = conditions.AddNew();
        c->iid = "Subject";
        c->value = HValue(HString(text));
        // With this operator the text may stand anywhere in the subject: a rule for 見積 takes both
        // "見積 1" and "見積のお願い" in the tests below.
        c->op = 1;
        HLRRuleInput input;
        input.name = "rule";
        // The input only points at the conditions, so they must stay alive until AddMailRule has
        // returned.
        input.conditions = &conditions;
        input.uid = uid;
        AddMailRule(aid_, HLRRuleKind::Assign, 0, input);
    }

    void Stage(const std::string& name, const std::string& bytes) { lrtest::WriteFile(staging_ + "/" + name, bytes); }

    // One commit of the staging folder; the notices it collected.
    HLRNotifyItems Commit()
    {
        // Filing starts from a committed state, so rules, users and accounts the test has just set
        // up are stored before the mails are matched against them.
        CommitAndReopen();
        HLRNotifyItems notices;
        HLRSetAsideList setAside;
        HLRViewIndex index;
        // Filing fills index along with the notices, and MoveStagedMailFiles below needs that same
        // index to move the staged files. The commit between the two stores the records before
        // their files leave the staging folder.
        HMailLogic::CommitReceivedMail(GetLRSystem(), static_cast<int>(aid_), staging_.c_str(), index, notices,
                                       setAside, false, 0, -1);
        CommitAndReopen();
        EXPECT_TRUE(MoveStagedMailFiles(GetLRSystem(), static_cast<int>(aid_), staging_.c_str(), index));
        return notices;
    }

    // The received record of the only mail with that subject.
    HObject* Received(const std::string& subject)
    {
        // Mail ids are object ids of the small index file.
        for (uint32_t mid = 1; mid < 500; ++mid)
            if (HObject* mail = HMailApplication(aid_).FindReceivedMailData(mid, 1, false);
                mail != nullptr && mail->GetProperty("Subject").GetText().Compare(subject.c_str()) == 0)
                return mail;
        // ADD_FAILURE marks the test as failed but lets it run on, so an empty object is returned
        // instead of null and callers can chain GetProperty without a crash. It is static because
        // the caller gets its address.
        ADD_FAILURE() << "no mail " << subject;
        static HTmpObject none;
        return &none;
    }

    bool Run()
    {
        // The error text is not passed on; tests that care about failed notices read the error log
        // instead. The commit afterwards makes the filed mails visible to Received().
        HString errors;
        const bool more = HMailLogic::ReceiveMail(GetLRSystem(), static_cast<int>(aid_), &errors);
        CommitAndReopen();
        return more;
    }

    // WithoutASenderTheErrorLogTellsAndFilingGoesOn deletes this file between its steps and counts
    // on a missing file reading as an empty string.
    std::string ErrorLog() { return sendtest::ReadAll(dir_ + "/errorlog.txt"); }

    std::string staging_;
};

// One mail is rendered under four choices of parts. Only the settings and the CC change from case
// to case, so a difference in the text comes from these two alone.
TEST_F(NotifyTest, BlocksShowTheChosenParts)
{
    GetSystemRoot()->SetPropertyCString("URL", "https://lr.example.test/lr.cgi?");
    HTmpObject mail;
    Set(mail, "Subject", HValue(HString("見積")));
    // The stamp is 300 seconds past midnight UTC of 3 February 2015, that is 0:05 UTC and, nine
    // hours ahead, 9:05 in Tokyo. The block shows month, day and hour without leading zeros.
    HValue stamp;
    Set(mail, "TimeStamp", stamp.SetTimeStamp(1422921900));  // 2015/2/3 9:05 in Tokyo
    Set(mail, "From", HValue(HString("S <s@example.test>")));
    HValue mid;
    Set(mail, "MID", mid.SetInt(12));
    Set(mail, "Data", HValue(HString("B")));
    Set(mail, "To", HValue(HString("T")));
    // WID and BS come from the fixture and MID from the mail's own property, while DBID=3 and
    // Type=Received are the arguments handed to AppendNotifyMailBlock below.
    const std::string link = "https://lr.example.test/lr.cgi?page=MailView&WID=" + std::to_string(wid_) +
                             "&BS=" + std::to_string(aid_) + "&MID=12&DBID=3&Type=Received";
    // The flags are given by position. The second and third case show three of them alone: the
    // first is the date, the second the sender and the last the recipients. The ■ goes before
    // whichever part comes first, so without a subject it marks the date or the sender. An empty
    // CC leaves out its label too, and with no part chosen there is no block at all, not even
    // blank lines.
    struct Case {
        HLRNoticeParts parts;
        const char* cc;
        std::string expected;
    } cases[] = {
        {{true, true, true, true, true, true}, "",
         "■見積\n  2015/2/3 9:05 S <s@example.test>\n  " + link + "\n\nB\n\nTo : T\n\n"},
        {{true, false, false, false, false, true}, "C", "■2015/2/3 9:05 \n\nTo : T, CC : C\n\n"},
        {{false, true, false, false, false, false}, "", "■S <s@example.test>\n\n"},
        {{false, false, false, false, false, false}, "", ""},
    };
    for (const Case& c : cases) {
        // The parts are stored and then read back through GetAssignedNotifySettings, so each case
        // checks the saving of the settings as well as the text.
        SetAssignedNotifySettings(aid_, "n", c.parts);
        Set(mail, "CC", HValue(HString(c.cc)));
        HString text;
        AppendNotifyMailBlock(aid_, GetAssignedNotifySettings(aid_), 3, "Received", &mail, text);
        EXPECT_EQ(c.expected, text.GetText());
    }
    // A title of one space counts as blank and is refused.
    EXPECT_EQ(RequestError::BlankText, Code([&] { SetAssignedNotifySettings(aid_, " ", HLRNoticeParts()); }));
}

TEST_F(NotifyTest, NotificationBodyShowsTheChosenPartsAndItems)
{
    // The choices of an item are one string separated by line feeds, and the third argument tells
    // whether several may be chosen. The item 社内 gets a value on the mail but is left out of
    // SetNotifySettings, so it must not show up in the body.
    const uint32_t single = HMailApplication(aid_).AddItem("種別", "A\nB", false, 0);
    const uint32_t multiple = HMailApplication(aid_).AddItem("タグ", "x\ny", true, 0);
    const uint32_t hidden = HMailApplication(aid_).AddItem("社内", "z", false, 0);
    const uint32_t folder = HMailApplication(aid_).AddMailFolder("案件", 0);
    HLRNotifyParts parts;
    // Status and date are switched off while the other parts keep their defaults. That is why the
    // status text 状態 passed in below is missing from the expected body, and why no label is set
    // for the date.
    parts.status = false;
    parts.dateTime = false;
    SetNotifySettings(aid_, "件名", parts, {single, multiple});

    // The mail is put together by hand under the mail top instead of being filed, which lets the
    // test choose the signature, item values and attachments freely.
    HObject* mail = GetChildObject(HMailApplication(aid_).GetMailTop(true), "TestMail", kInterfaceTarget, "Object");
    mail->SetPropertyCString("Subject", "S");
    mail->SetPropertyCString("From", "F");
    mail->SetPropertyCString("To", "T");
    mail->SetPropertyCString("CC", "C");
    mail->SetPropertyCString("Data", "本文");
    mail->SetPropertyCString("Signature", "署名");
    mail->SetPropertyCString("Type", "text/plain");
    mail->SetPropertyInt("FID", static_cast<int32_t>(folder));
    // Item values are a map from item id to a vector of texts. The single-choice item is given two
    // values on purpose: only its first, A, may appear, while the multiple one is joined to "x,y".
    HMap* values = ToMap(GetChildObject(mail, "Items", kInterfaceMap, "DWordMap"));
    for (auto [id, list] : {std::pair<uint32_t, std::vector<const char*>>{single, {"A", "B"}},
                            {multiple, {"x", "y"}}, {hidden, {"z"}}}) {
        HObject* vector = CreateStoredObject("Items", mail);
        for (const char* v : list)
            ToVector(vector)->Add(HValue(HString(v)));
        HValue key;
        values->Insert(key.SetInt(static_cast<int32_t>(id)), vector);
    }
    HObject* files = GetChildObject(mail, "Files", kInterfaceVector, "Items");
    ToVector(files)->Add(HValue(HString("a.pdf")));
    ToVector(files)->Add(HValue(HString("b.txt")));
    CommitAndReopen();
    // After the reopen the mail is looked up again by its name rather than used through the
    // pointer from before.
    mail = HMailApplication(aid_).GetMailTop(false)->GetObject("TestMail");

    HLRNotifyLabels labels;
    labels.subject = "件名";
    labels.from = "差出人";
    labels.to = "宛先";
    labels.folder = "フォルダ";
    labels.file = "添付";
    HString body;
    BuildNotifyMailBody(aid_, HMailApplication(aid_).GetMailTop(false), mail, "見てください", "L", "状態", "Q", "担当",
                        labels, body);
    // The order is fixed: comment, the passed texts, labelled headers, chosen items, folder, then
    // a blank line, the mail's text, its signature and the attachment names. CC stands under its
    // own name because HLRNotifyLabels is given no text for it here.
    EXPECT_STREQ("見てください\nL\nQ\n担当\n件名 : S\n差出人 : F\n宛先 : T\nCC : C\n種別 : A\nタグ : x,y\n"
                 "フォルダ : 案件\n\n本文\n署名\n添付 : a.pdf,b.txt",
                 body.GetText());
}

// Each user but the first fails exactly one condition, so a wrong answer in the table points at
// the condition that broke.
TEST_F(NotifyTest, WhoIsToldOfAnAssignment)
{
    const uint32_t u = Member("U", "u@example.test");
    const uint32_t noMail = Member("N", "");
    const uint32_t unwilling = AddUser("W");
    GetUser(unwilling)->SetPropertyCString("Mail", "w@example.test");
    const uint32_t me = Member("Me", "me@example.test");
    const uint32_t outsider = Member("O", "o@example.test");
    // The access right is switched on and lists everyone but the outsider, who has an address and
    // wants notices and so can only be dropped for lacking access.
    HLRMailAccessRight right;
    right.on = true;
    right.uids = {u, noMail, unwilling, me};
    HMailApplication(aid_).SetMailAccessRight(kMailRightAccess, right);
    // From here on Me is the acting user, and the person who makes an assignment is not told about
    // it.
    system_->uid = me;
    // For the same user U the statuses 0 and -1 bring a notice while -2 and -3 do not. The last
    // two rows cover no assignee (0) and an id that belongs to nobody (9999).
    struct Case {
        uint32_t uid;
        int32_t status;
        bool told;
    } cases[] = {{u, 0, true},          {u, -1, true},        {u, -2, false},        {u, -3, false},
                 {noMail, 0, false},    {unwilling, 0, false}, {me, 0, false},       {outsider, 0, false},
                 {0, 0, false},         {9999, 0, false}};
    for (const Case& c : cases)
        EXPECT_EQ(c.told, IsAssignedNotifyUser(*system_, aid_, c.status, c.uid)) << c.uid << " " << c.status;

    // Assigned again to the same user: only a finished mail tells him again.
    HTmpObject mail;
    HValue v;
    // The object holds the mail as it is before the change, here already assigned to U; the last
    // two arguments are the status and user it is about to get.
    Set(mail, "UID", v.SetInt(static_cast<int32_t>(u)));
    Set(mail, "Status", v.SetInt(0));
    EXPECT_FALSE(ShouldNotifyAssigned(*system_, aid_, &mail, 0, u));
    Set(mail, "Status", v.SetInt(-2));
    EXPECT_TRUE(ShouldNotifyAssigned(*system_, aid_, &mail, 0, u));

    // The call below repeats the first row of the table, which was told, so only this
    // installation-wide switch can turn the answer to false.
    GetSystemRoot()->SetPropertyInt("DisableNotify", 1);
    EXPECT_FALSE(IsAssignedNotifyUser(*system_, aid_, 0, u));
}

TEST_F(NotifyTest, ReceivedNoticesFollowTheWatchedFolders)
{
    const uint32_t seven = HMailApplication(aid_).AddMailFolder("seven", 0);
    const uint32_t below = HMailApplication(aid_).AddMailFolder("below", seven);
    // The four watchers stand for the different settings: -5 for every folder, a folder with its
    // subfolders, the same folder without them, and 0 for the default folder.
    struct Watcher {
        int32_t fid;
        bool subfolders;
        uint32_t uid = 0;
    } watchers[] = {{-5, false}, {static_cast<int32_t>(seven), true}, {static_cast<int32_t>(seven), false}, {0, false}};
    for (Watcher& w : watchers) {
        // The names differ by folder and subfolder mark, for example "w-5" and "w0", so the two
        // watchers of the same folder do not collide.
        w.uid = AddUser(("w" + std::to_string(w.fid) + (w.subfolders ? "s" : "")).c_str());
        HObject* user = GetUser(w.uid);
        user->SetPropertyInt(Key("ReceivedNotify").c_str(), 1);
        user->SetPropertyInt(Key("NotifyFID").c_str(), w.fid);
        user->SetPropertyInt(Key("NotifySF").c_str(), w.subfolders ? 1 : 0);
    }
    HTmpObject mail;
    Set(mail, "Subject", HValue(HString("s")));
    // Gives one answer for each watcher, in the order of the array, so the results can be compared
    // with the vectors below position by position.
    auto told = [&](uint32_t fid) {
        HLRNotifyItems items;
        CollectReceivedNotifications(aid_, fid, 1, &mail, items);
        std::vector<bool> out;
        for (const Watcher& w : watchers) {
            bool found = false;
            for (const HLRNotifyItem& item : items)
                found = found || (item.uid == w.uid && !item.received.IsEmpty());
            out.push_back(found);
        }
        return out;
    };
    // A mail in the subfolder reaches the watcher of the parent only if he asked for subfolders;
    // the third watcher, on the same parent without them, is told only of mails in the parent
    // itself.
    EXPECT_EQ((std::vector<bool>{true, true, false, false}), told(below));
    EXPECT_EQ((std::vector<bool>{true, true, true, false}), told(seven));
    // A folder that no longer exists counts as the default folder.
    EXPECT_EQ((std::vector<bool>{true, false, false, true}), told(4242));

    HLRNotifyItems items;
    CollectReceivedNotifications(aid_, 0, 1, &mail, items);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(0, strncmp(items[0].received.GetText(), "サポートで以下のメールを受信しました。\n\n■s\n", 60));
}

// A notice is held back only when two things meet: the sender is the application's own address and
// the mail is marked as sent automatically. Of the four mails only the second has both, the third
// lacking the address and the fourth the mark. Without this rule a notice arriving in the
// application's own mailbox could set off another one.
TEST_F(NotifyTest, FilingCollectsNoticesButNotForTheApplicationsOwnNotices)
{
    const uint32_t u = Member("U", "u@example.test");
    AssignRule("見積", u);
    // The application's own sender address.
    HMailApplication(aid_).GetMailTop(true);
    HObject* list = GetMailServerList();
    HObject* server = CreateStoredObject("Object", list);
    ToCollection(list)->Add(ToPersist(server));
    SetMailServerRecord(server, "S", "127.0.0.1", 0, 25, false, 0, false, "", "", false, 0, 0, 0, "127.0.0.1", 0, 110,
                        false, false, 0);
    HMailApplication(aid_).AddMailAccount(server->GetOID(), false, 0, "a", "p", "", "support@example.test", "", false,
                                          "", "", "", true);

    Stage("0-1", Mail("customer@example.test", "見積 1"));
    Stage("0-2", Mail("support@example.test", "見積 2", "Auto-Submitted: auto-generated\r\n"));
    Stage("0-3", Mail("other@example.test", "見積 3", "Auto-Submitted: auto-generated\r\n"));
    Stage("0-4", Mail("support@example.test", "見積 4", "Auto-Submitted: no\r\n"));
    const HLRNotifyItems notices = Commit();
    // One entry for each user, not for each mail: the three mails that count share a single text.
    // The check is an ASSERT because the next line reads the first entry.
    ASSERT_EQ(1u, notices.size());
    const std::string text = notices[0].assigned.GetText();
    EXPECT_EQ(0u, text.find("Uさんがメールの担当者に設定されました。\n\n■見積 1\n"));
    EXPECT_NE(std::string::npos, text.find("■見積 3\n"));
    EXPECT_NE(std::string::npos, text.find("■見積 4\n"));
    EXPECT_EQ(std::string::npos, text.find("見積 2"));
    // The notice that came back is filed and assigned all the same.
    EXPECT_EQ(static_cast<int32_t>(u), Received("見積 2")->GetProperty("UID").GetInt());
}

// No mail account is added here, so a notice has no sender address. That must end as a line in the
// error log and must not undo or stop the filing of the mail.
TEST_F(NotifyTest, WithoutASenderTheErrorLogTellsAndFilingGoesOn)
{
    GetSystemRoot()->SetPropertyCString("URL", "https://lr.example.test/lr.cgi?");
    const uint32_t u = Member("U", "u@example.test");
    AssignRule("見積", u);
    Stage("0-1", Mail("customer@example.test", "見積のお願い"));
    CommitAndReopen();
    EXPECT_FALSE(Run());
    EXPECT_EQ(static_cast<int32_t>(u), Received("見積のお願い")->GetProperty("UID").GetInt());
    const std::string line = "Notify Error(ID=" + std::to_string(aid_) + ", Code=22519, To=u@example.test)";
    EXPECT_NE(std::string::npos, ErrorLog().find(line)) << ErrorLog();

    // An immediate notice fails the same way; an unknown user is an error.
    fs::remove(dir_ + "/errorlog.txt");
    HObject* mail = Received("見積のお願い");
    NotifyAssignedNow(*system_, aid_, u, mail->GetProperty("MID").GetDWord(), 1, "Received", true, mail);
    EXPECT_NE(std::string::npos, ErrorLog().find(line)) << ErrorLog();
    EXPECT_EQ(LrError::UserNotFound, Code([&] { NotifyToDoNow(*system_, aid_, 4242, 1, 1, "Received", mail); }));

    // With notices off nothing is tried.
    fs::remove(dir_ + "/errorlog.txt");
    GetSystemRoot()->SetPropertyInt("DisableNotify", 1);
    Stage("0-2", Mail("customer@example.test", "見積 2"));
    CommitAndReopen();
    Run();
    EXPECT_EQ("", ErrorLog());
    // The request names neither users nor a title. It is refused as incomplete even though notices
    // are switched off at this point.
    HLRNotifyMailRequest request;
    request.aid = aid_;
    request.mid = Received("見積 2")->GetProperty("MID").GetDWord();
    request.dbid = 1;
    request.type = "Received";
    EXPECT_EQ(LrError::NoticeRequestIncomplete, Code([&] { NotifyMailToUsers(GetLRSystem(), request); }));
}

// ---- through the private Postfix ------------------------------------------------------------------

using sendtest::Facts;
using sendtest::Header;

// Runs the notices through a real mail server. One Postfix serves the whole suite and its mailbox
// is not emptied between tests, so each test has to look for its mails by an address, id or title
// no other test uses.
class NotifyPostfixTest : public NotifyTest {
protected:
    static void SetUpTestSuite() { s_postfix = new sendtest::LocalPostfix(); }
    static void TearDownTestSuite()
    {
        delete s_postfix;
        s_postfix = nullptr;
    }
    void SetUp() override
    {
        NotifyTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to wait
        // for mails that cannot arrive.
        ASSERT_TRUE(s_postfix->Ok()) << "the private Postfix did not start";
    }
    // The application's sender: an account sending through the private
    // Postfix; receiving from it finds nothing listening.
    void AddSender()
    {
        HMailApplication(aid_).GetMailTop(true);
        HObject* list = GetMailServerList();
        HObject* record = CreateStoredObject("Object", list);
        ToCollection(list)->Add(ToPersist(record));
        // StartTLS and CRAM-MD5 are asked for here, so sending also depends on the user and
        // password given to the account below.
        SetMailServerRecord(record, "Local", "127.0.0.1", CSendSmtpMail::kTlsStartTls, s_postfix->SmtpPort(), true,
                            CSendSmtpMail::kAuthCramMD5, false, "", "", false, 0, 0, 0, "127.0.0.1", 0,
                            sendtest::FreePort(), false, false, 0);
        HMailApplication(aid_).AddMailAccount(record->GetOID(), false, 0, sendtest::kUser, sendtest::kPassword, "",
                                              "support@example.test", "サポート", false, "", "", "", true);
    }
    int CountMails(const std::string& needle) { return s_postfix->CountMail(needle); }
    static sendtest::LocalPostfix* s_postfix;
};
sendtest::LocalPostfix* NotifyPostfixTest::s_postfix = nullptr;

TEST_F(NotifyPostfixTest, AnAssignedReceivedMailSendsOneNotice)
{
    GetSystemRoot()->SetPropertyCString("URL", "https://lr.example.test/lr.cgi?");
    AddSender();
    const uint32_t u = Member("鈴木", "suzuki@example.test");
    // He also watches every folder: still one mail, the received part last.
    GetUser(u)->SetPropertyInt(Key("ReceivedNotify").c_str(), 1);
    GetUser(u)->SetPropertyInt(Key("NotifyFID").c_str(), -5);
    AssignRule("見積", u);
    Stage("0-1", Mail("customer@example.test", "見積のお願い"));
    Stage("0-2", Mail("customer@example.test", "見積の追加"));
    CommitAndReopen();
    Run();

    // The id is made of the product id, the application and the user, which gives a needle for
    // this user's notice alone. The line feed put behind it in the searches keeps an id ending in
    // "-1" from matching a longer one such as "-12".
    const std::string id = std::string(GetLRSystem().GetInstallation().GetProductID().GetText().GetText()) + "-" +
                           std::to_string(aid_) + "-" + std::to_string(u) + "-1";
    const std::string file = s_postfix->WaitForMail("X-Korvel-Notify-App-UniqueID: " + id + "\n");
    ASSERT_FALSE(file.empty()) << ErrorLog() << s_postfix->Log();
    picojson::object facts = Facts(file);
    EXPECT_EQ("[ルマリンド]担当メールのお知らせ", facts["subject"].get<std::string>());
    EXPECT_EQ("suzuki@example.test", facts["to"].get<std::string>());
    EXPECT_EQ("auto-generated", Header(facts, "Auto-Submitted"));
    const std::string body = facts["body"].get<std::string>();
    EXPECT_EQ(0u, body.find("鈴木さんがメールの担当者に設定されました。\n\n■")) << body;
    // Both mails of the run in the one notice.
    EXPECT_NE(std::string::npos, body.find("■見積のお願い"));
    EXPECT_NE(std::string::npos, body.find("■見積の追加"));
    // Searching for the heading together with the first mail finds the start of the received part.
    // As find returns the first hit, the comparison below shows that the second mail was already
    // listed in the assignment part before it.
    const size_t received = body.find("\n\nサポートで以下のメールを受信しました。\n\n■見積のお願い");
    EXPECT_NE(std::string::npos, received) << body;
    EXPECT_LT(body.find("■見積の追加"), received);
    EXPECT_EQ("https://lr.example.test/lr.cgi?page=MailIndex&WID=" + std::to_string(wid_) +
                  "&BS=" + std::to_string(aid_) + "&FID=-1",
              Header(facts, "X-Korvel-Notify-App-URL"));

    // A run without new mail sends nothing more.
    Run();
    // The mails are counted only after QuietLog, so that a second notice still on its way would be
    // counted too.
    s_postfix->QuietLog();
    EXPECT_EQ(1, CountMails("X-Korvel-Notify-App-UniqueID: " + id + "\n"));
}

// The notice of an assigned mail shows the mail's text as the customer
// typed it, in parts Python's email module and iconv read alike; the
// application's charset carries what it can, and the rest goes in UTF-8.
TEST_F(NotifyPostfixTest, EveryTypedTextArrivesAsWrittenInTheNoticeOfAnAssignedMail)
{
    GetSystemRoot()->SetPropertyCString("URL", "https://lr.example.test/lr.cgi?");
    AddSender();
    HLRNoticeParts parts;
    parts.data = true;
    SetAssignedNotifySettings(aid_, "n", parts);
    int n = 0;
    // The first round uses only texts that ISO-2022-JP can carry, the second also others, which
    // must move the whole part to UTF-8.
    for (const bool jisOnly : {true, false}) {
        SCOPED_TRACE(jisOnly);
        // Address and rule word carry the round number. WaitForMail thus cannot pick up the notice
        // of the first round, and the subject 見積2のお願い does not match the rule for 見積1 that is
        // still there.
        const std::string address = "typed-notice-" + std::to_string(++n) + "@example.test";
        const uint32_t u = Member("鈴木", address.c_str());
        const std::string word = "見積" + std::to_string(n);
        AssignRule(word.c_str(), u);
        // The subject as Mail() writes it, the typed texts as the body.
        std::string raw = Mail("customer@example.test", word + "のお願い",
                               "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                               "Content-Transfer-Encoding: base64\r\n");
        // Cuts the default body off at its last occurrence, which leaves the header lines ending
        // in CRLF; the CRLF added here makes the blank line, and the base64 text follows in place
        // of "body".
        raw = raw.substr(0, raw.rfind("\r\nbody\r\n")) + "\r\n" + sendtest::Base64Lines(sendtest::TypedBody(jisOnly));
        Stage("0-" + std::to_string(n), raw);
        CommitAndReopen();
        Run();
        const std::string file = s_postfix->WaitForMail("To: " + address + "\n");
        ASSERT_FALSE(file.empty()) << ErrorLog() << s_postfix->Log();
        const picojson::array got = sendtest::CheckedParts(file);
        ASSERT_EQ(got.size(), 1u) << picojson::value(got).serialize().substr(0, 2000);
        picojson::object text = got[0].get<picojson::object>();
        EXPECT_EQ(text["charset"].get<std::string>(), jisOnly ? "iso-2022-jp" : "utf-8");
        sendtest::ExpectTypedTexts(text, jisOnly, address);
    }
}

// The stranger has an address and wants notices but is missing from the access right. He gets no
// mail, yet the comment names him, since it lists the users as they were requested.
TEST_F(NotifyPostfixTest, NotifyReachesOnlyUsersOfTheApplicationAndNotesThemInTheComment)
{
    AddSender();
    const uint32_t a = Member("A", "a@example.test");
    const uint32_t b = Member("B", "b@example.test");
    const uint32_t stranger = Member("C", "c@example.test");
    HLRMailAccessRight right;
    right.on = true;
    right.uids = {a, b};
    HMailApplication(aid_).SetMailAccessRight(kMailRightAccess, right);
    Stage("0-1", Mail("customer@example.test", "通知する件"));
    CommitAndReopen();
    Run();
    HObject* mail = Received("通知する件");
    HLRNotifyMailRequest request;
    request.aid = aid_;
    request.mid = mail->GetProperty("MID").GetDWord();
    request.dbid = 1;
    request.type = "Received";
    request.uids = {a, stranger, b};
    request.userReceived = true;
    request.comment = "確認してください";
    request.title = "お知らせ-notify-test";
    request.labels.subject = "件名";
    request.labels.from = "差出人";
    request.labels.to = "宛先";
    request.labels.dateTime = "日時";
    request.labels.folder = "フォルダ";
    request.labels.file = "添付";
    // The acting user is one of those to be notified and does get the mail here, unlike with an
    // assignment, where he is left out.
    system_->uid = a;
    NotifyMailToUsers(GetLRSystem(), request);
    CommitAndReopen();

    std::string found;
    // Polls for up to a minute, 600 times 100 ms. Each mail is parsed and its decoded subject
    // compared, because a Japanese title travels encoded in the raw file.
    for (int i = 0; found.empty() && i < 600; ++i) {
        // With an error code the iterator of a folder that does not exist yet is simply empty
        // instead of throwing, and the loop tries again.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fs::path(s_postfix->Dir()) / "mail" / "box" / "new", ec))
            if (Facts(entry.path().string())["subject"].get<std::string>() == "お知らせ-notify-test")
                found = entry.path().string();
        if (found.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(found.empty()) << s_postfix->Log();
    picojson::object facts = Facts(found);
    const std::string to = facts["to"].get<std::string>();
    EXPECT_NE(std::string::npos, to.find("a@example.test"));
    EXPECT_NE(std::string::npos, to.find("b@example.test"));
    EXPECT_EQ(std::string::npos, to.find("c@example.test")) << to;
    const std::string body = facts["body"].get<std::string>();
    EXPECT_EQ(0u, body.find("確認してください\n")) << body;
    EXPECT_NE(std::string::npos, body.find("件名 : 通知する件\n"));

    HCollection* comments = ToCollection(Received("通知する件")->GetObject("Comments"));
    ASSERT_NE(nullptr, comments);
    // The comment text is followed by the names in the order of request.uids: A, the stranger C,
    // then B.
    EXPECT_STREQ("確認してください (通知:A, C, B)", comments->GetHead()->GetProperty("Data").GetText().GetText());
}

TEST_F(NotifyPostfixTest, ChangingAssigneeAndConfirmerTellsThemAtOnce)
{
    AddSender();
    const uint32_t u = Member("佐藤", "sato@example.test");
    GetUser(u)->SetPropertyInt(Key("ToDoNotify").c_str(), 1);
    const uint32_t k = Member("田中", "tanaka@example.test");
    GetUser(k)->SetPropertyInt(Key("ToDoNotify").c_str(), 1);
    Stage("0-1", Mail("customer@example.test", "確認の件"));
    // Commit() rather than Run(), so filing sends nothing and the mails counted at the end come
    // from SetMailProperty alone. No rule is set either, which leaves the mail without an
    // assignee.
    Commit();
    const uint32_t mid = Received("確認の件")->GetProperty("MID").GetDWord();

    // Assignee and confirmer are one user: one mail tells both.
    EXPECT_TRUE(SetMailProperty(GetLRSystem(), aid_, mid, 1, "Received", 0, 0, u, u, 0, HDate(), HTime(), "", nullptr));
    CommitAndReopen();
    const std::string both = s_postfix->WaitForMail("sato@example.test");
    ASSERT_FALSE(both.empty()) << ErrorLog() << s_postfix->Log();
    const std::string text = Facts(both)["body"].get<std::string>();
    EXPECT_NE(std::string::npos, text.find("■確認の件")) << text;

    // A new confirmer alone gets the to-do notice; unchanged values tell nobody.
    EXPECT_FALSE(
        SetMailProperty(GetLRSystem(), aid_, mid, 1, "Received", 0, 0, u, k, 0, HDate(), HTime(), "", nullptr));
    CommitAndReopen();
    const std::string toDo = s_postfix->WaitForMail("tanaka@example.test");
    ASSERT_FALSE(toDo.empty()) << ErrorLog() << s_postfix->Log();
    EXPECT_EQ("[ルマリンド]確認メールのお知らせ", Facts(toDo)["subject"].get<std::string>());
    // The same values as in the call before, so neither user may be told again.
    EXPECT_FALSE(
        SetMailProperty(GetLRSystem(), aid_, mid, 1, "Received", 0, 0, u, k, 0, HDate(), HTime(), "", nullptr));
    CommitAndReopen();
    s_postfix->QuietLog();
    // One mail for Sato covers two things: his two roles were joined into one notice, and the
    // later calls, which left him as assignee, did not write to him again.
    EXPECT_EQ(1, CountMails("sato@example.test"));
    EXPECT_EQ(1, CountMails("tanaka@example.test"));
}

}  // namespace
