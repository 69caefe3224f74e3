// Automatic replies and forwards: mail received from a real Dovecot, answers
// sent through a real Postfix (both started by the test), and the guards
// that keep automatic responders from answering each other.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/HException.h"
#include "maillogic/HMailLogic.h"
#include "maillogic/MailAutoSend.h"
#include "maillogic/MailRules.h"
#include "mailnet/CSendSmtpMail.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"
#include "mailstore/MailSettings.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HVector.h"
#include "tests/maillogic/DovecotTestServer.h"
#include "tests/maillogic/LocalPostfix.h"
#include "tests/maillogic/MailAppTestSupport.h"
#include "tests/maillogic/MailFacts.h"
#include "tests/maillogic/TypedTexts.h"

namespace {

using dovecot::DovecotTestServer;
using dovecot::Service;

// Builds a raw mail with CRLF line ends. Lines in extra must each end with CRLF themselves,
// because the empty line that closes the headers is made by the CRLF in front of "body of". The
// subject is repeated in the body, so a search for it finds the mail by either.
std::string Mail(const std::string& from, const std::string& subject, const std::string& extra,
                 const std::string& to = "Team <team@example.test>")
{
    static int serial = 0;
    char id[64];
    std::snprintf(id, sizeof id, "<auto-%d-%d@example.test>", static_cast<int>(getpid()), ++serial);
    return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nMessage-ID: " + id +
           "\r\nDate: Fri, 18 Dec 2026 09:00:00 +0900\r\n" + extra + "\r\nbody of " + subject + "\r\n";
}

// Returns the Message-ID with its angle brackets, the form in which In-Reply-To repeats it. The
// mail must have that header, as Mail writes it.
std::string IdOf(const std::string& mail)
{
    // 12 is the length of "Message-ID: ", so start is the opening angle bracket.
    const size_t start = mail.find("Message-ID: ") + 12;
    return mail.substr(start, mail.find("\r\n", start) - start);
}

// One Postfix serves the whole suite, while the database, the Dovecot object and the account are
// new for each test. Notice mails are switched off by the false passed to the base, so they cannot
// be counted among the replies and forwards in the maildir.
class MailAutoSendTest : public mailstoretest::MailAppTest {
protected:
    MailAutoSendTest() : mailstoretest::MailAppTest("lr-autosend", false) {}
    // Starting Postfix can take several attempts and port waits, so it is done once. Its maildir
    // keeps the mails of earlier tests, which is why each test searches for subjects of its own,
    // such as auto-reply-1 and auto-reply-3.
    static void SetUpTestSuite() { s_postfix = new sendtest::LocalPostfix(); }
    static void TearDownTestSuite()
    {
        delete s_postfix;
        s_postfix = nullptr;
    }
    void SetUp() override
    {
        mailstoretest::MailAppTest::SetUp();
        ASSERT_TRUE(s_postfix->Ok()) << "the private Postfix did not start";
        SetMailConfigDirectory((dir_ + "/").c_str());
        // Automatic replies need the cloud flag; the first test turns it off for one mail to show
        // that.
        server_.cloud = true;
        HMailApplication(aid_).GetMailTop(true);
        dovecot_.AddUser(sendtest::kUser, sendtest::kPassword);
        HObject* list = GetMailServerList();
        HObject* server = CreateStoredObject("Object", list);
        ToCollection(list)->Add(ToPersist(server));
        // The OID is kept instead of the pointer, because SetServer looks the record up again
        // after the database was reopened.
        serverId_ = server->GetOID();
        acid_ = HMailApplication(aid_).AddMailAccount(serverId_, false, 0, sendtest::kUser, sendtest::kPassword, "",
                                                      "team@example.test", "Team", false, "", "", "", true);
        CommitAndReopen();
    }
    void TearDown() override
    {
        // Undoes what SetUp switched before the base fixture goes, so that neither the cloud flag
        // nor a path into this test's folder stays set.
        server_.cloud = false;
        SetMailConfigDirectory(nullptr);
        mailstoretest::MailAppTest::TearDown();
    }
    // The server record: sending to the private Postfix, receiving by POP3
    // from port.
    void SetServer(uint16_t port)
    {
        // SetUp left an empty record in the list. It is filled here because the POP3 port is known
        // only once the test has started Dovecot; tests that stage their mails pass 110 and make
        // no receiving run.
        HObject* server = ToCollection(GetMailServerList())->GetObjectByOID(serverId_);
        SetMailServerRecord(server, "Local", "127.0.0.1", CSendSmtpMail::kTlsStartTls, s_postfix->SmtpPort(), true,
                            CSendSmtpMail::kAuthCramMD5, false, "", "", false, 0, 0, 0, "127.0.0.1", 0, port, false,
                            false, 0);
        CommitAndReopen();
    }
    // Adds a reply rule and switches automatic replies on. The subject given here becomes the text
    // by which a test finds the reply in the maildir.
    void AutoReplyRule(const char* subject, const char* data = "Thank you, we will answer soon.")
    {
        HLRRuleInput input;
        input.name = "all";
        input.subject = subject;
        input.data = data;
        AddMailRule(aid_, HLRRuleKind::AutoReply, 0, input);
        HMailApplication(aid_).ChangeAutoReplyStatus(1);
        HMailApplication(aid_).SetAutoReply(1);
        CommitAndReopen();
    }
    // A rule forwarding every mail to the addresses (one a line), on.
    void AutoForwardRule(const char* mails)
    {
        HLRRuleInput input;
        input.name = "mail";
        input.forwardMails = mails;
        AddMailRule(aid_, HLRRuleKind::AutoForward, 0, input);
        HMailApplication(aid_).ChangeAutoForwardStatus(1);
        HMailApplication(aid_).SetAutoForward(1);
        CommitAndReopen();
    }
    // A whole receiving run: it fetches from Dovecot, files the mails and sends the automatic
    // answers. An error text from the run fails the test, but the test goes on.
    void ReceiveRun()
    {
        HString errors;
        HMailLogic::ReceiveMail(GetLRSystem(), static_cast<int>(aid_), &errors);
        EXPECT_STREQ("", errors.GetText());
        CommitAndReopen();
    }
    // One mail filed through the staging folder, as a receiving batch
    // files it; the batch's index.
    void Stage(HLRViewIndex& index, const std::string& source)
    {
        HString dir;
        HMailApplication(aid_).MakeMailStagingDir(dir);
        // The file name is the account ID, a hyphen and a counter, for example 57-1 and then 57-2,
        // so two mails staged in one test cannot overwrite each other.
        lrtest::WriteFile(std::string(dir.GetText()) + "/" + std::to_string(acid_) + "-" + std::to_string(++staged_),
                          source);
        CommitAndReopen();
        HLRNotifyItems notices;
        HLRSetAsideList setAside;
        // The new mails are added to index, so several calls with the same index build one batch
        // in calling order, and GetAt(0) is the first mail staged.
        HMailLogic::CommitReceivedMail(GetLRSystem(), static_cast<int>(aid_), dir.GetText(), index, notices, setAside,
                                       false, 0, -1);
        CommitAndReopen();
        // The source files are moved after the records are committed, since the index then names
        // mails that are really stored.
        EXPECT_TRUE(MoveStagedMailFiles(GetLRSystem(), static_cast<int>(aid_), dir.GetText(), index));
    }
    // Finds the stored record of the i-th mail of the batch by the two keys its index entry holds,
    // the mail's OID and the data file's number.
    HObject* Record(HLRViewIndex& index, size_t i)
    {
        return HMailApplication(aid_).FindReceivedMailData(index.GetAt(i)->oid(), index.GetAt(i)->dbid(), false);
    }
    std::string ErrorLog() { return lrtest::ReadFile(dir_ + "/errorlog.txt"); }

    static sendtest::LocalPostfix* s_postfix;
    DovecotTestServer dovecot_;
    uint32_t serverId_ = 0;
    uint32_t acid_ = 0;
    int staged_ = 0;
};
sendtest::LocalPostfix* MailAutoSendTest::s_postfix = nullptr;

// Goes the full way, from POP3 delivery to the reply in the Postfix maildir. That a mail got no
// reply is shown by counting after a later reply has arrived, not by a timeout.
TEST_F(MailAutoSendTest, ACustomerGetsOneReplyAndNoLoopFollows)
{
    if (!dovecot::Available())
        GTEST_SKIP() << "dovecot is not installed (scripts/setup.sh installs it)";
    ASSERT_TRUE(dovecot_.Start());
    SetServer(dovecot_.Port(Service::Pop3));
    AutoReplyRule("auto-reply-1");

    // Outside the cloud service nothing is answered.
    server_.cloud = false;
    // The mail is still received: the count of 0 on the server shows that it was fetched, so the
    // missing reply is not due to a missing mail, and the next run cannot answer it late.
    dovecot_.Deliver(sendtest::kUser, Mail("ito@example.test", "not on the cloud", ""));
    ReceiveRun();
    EXPECT_EQ(0, dovecot_.CountMessages(sendtest::kUser));
    server_.cloud = true;

    const std::string first = Mail("Kato <kato@example.test>", "question", "");
    dovecot_.Deliver(sendtest::kUser, first);
    ReceiveRun();
    // Polls the maildir for up to 60 seconds, because the run returns once Postfix has taken the
    // mail, not when it is delivered.
    const std::string file = s_postfix->WaitForMail("auto-reply-1");
    ASSERT_FALSE(file.empty()) << s_postfix->Log();
    picojson::object facts = sendtest::Facts(file);
    EXPECT_EQ("auto-replied", sendtest::Header(facts, "Auto-Submitted"));
    // In-Reply-To must name the customer's own mail, so that the reply joins that thread in the
    // customer's mail program.
    EXPECT_EQ(IdOf(first), sendtest::Header(facts, "In-Reply-To"));
    EXPECT_NE(std::string::npos, sendtest::Header(facts, "To").find("kato@example.test"));
    // Needed below to build the customer's answer, which refers to the reply and must not be
    // answered in turn.
    const std::string replyId = sendtest::Header(facts, "Message-ID");

    // The customer's answer to the reply, automatic mails, list mail, a
    // bounce, and our own forward coming back: none of them is answered.
    // A new customer's mail last shows that the run's replies went out.
    for (const std::string& mail :
         {Mail("Kato <kato@example.test>", "Re: auto-reply-1", "In-Reply-To: " + replyId + "\r\n"),
          Mail("sato@example.test", "robot", "Auto-Submitted: auto-generated\r\n"),
          Mail("sato@example.test", "list", "List-Id: <news.example.test>\r\n"),
          Mail("sato@example.test", "bulk", "Precedence: bulk\r\n"),
          Mail("sato@example.test", "no return", "Return-Path: <>\r\n"),
          Mail("MAILER-DAEMON@example.test", "Undelivered Mail Returned to Sender", ""),
          Mail("team@example.test", "forwarded back", ""),
          Mail("Suzuki <suzuki@example.test>", "hello", "Auto-Submitted: no\r\n")})
        dovecot_.Deliver(sendtest::kUser, mail);
    ReceiveRun();
    ASSERT_FALSE(s_postfix->WaitForMail("suzuki@example.test").empty()) << s_postfix->Log();
    // Waits for the log to stay unchanged for a second, so that a reply sent wrongly would already
    // be in the maildir when the mails are counted.
    s_postfix->QuietLog();
    // Kato's one reply and Suzuki's.
    EXPECT_EQ(2, s_postfix->CountMail("auto-reply-1")) << s_postfix->Log();
    // A reply to Ito would carry the address in its To header, so this also covers the run made
    // with the cloud flag off.
    EXPECT_EQ(0, s_postfix->CountMail("ito@example.test"));
    EXPECT_EQ("", ErrorLog());
}

// Two rules name Ann by user, then Ann, Kato and the boss by address. Kato is the sender and drops
// out, Ann's two entries become one, and so two copies remain, for Ann and the boss.
TEST_F(MailAutoSendTest, ForwardsGoOnceToEveryoneButTheSender)
{
    SetServer(110);
    const uint32_t ann = AddUser("Ann");
    ToCollection(system_->GetObject("Users"))->GetObjectByOID(ann)->SetPropertyCString("Mail", " ann@example.test ");
    HLRRuleInput byUser;
    byUser.name = "user";
    byUser.forwardUids = {ann};
    // Not committed or switched on here; AutoForwardRule on the next line does both for the two
    // rules.
    AddMailRule(aid_, HLRRuleKind::AutoForward, 0, byUser);
    AutoForwardRule("Ann <ann@example.test>\nkato@example.test\nboss@example.test");

    HLRViewIndex index;
    // The List-Id header would stop an automatic reply, but a forward to the team's own people
    // still goes out.
    Stage(index, Mail("Kato <kato@example.test>", "forward-1", "List-Id: <news.example.test>\r\n"));
    // Called directly on the staged batch, the step a receiving run would take after filing its
    // mails.
    RunAutoReplyAndForward(GetLRSystem(), aid_, index);
    CommitAndReopen();
    const std::string file = s_postfix->WaitForMail("forward-1");
    ASSERT_FALSE(file.empty()) << s_postfix->Log();
    picojson::object facts = sendtest::Facts(file);
    const std::string to = sendtest::Header(facts, "To");
    EXPECT_NE(std::string::npos, to.find("ann@example.test")) << to;
    EXPECT_NE(std::string::npos, to.find("boss@example.test")) << to;
    EXPECT_EQ(std::string::npos, to.find("kato@")) << to;
    EXPECT_EQ("auto-generated", sendtest::Header(facts, "Auto-Submitted"));
    EXPECT_NE(std::string::npos, sendtest::Header(facts, "From").find("team@example.test"));
    // Postfix delivers one copy per recipient into the one maildir: Ann,
    // named twice, gets one.
    s_postfix->QuietLog();
    EXPECT_EQ(2, s_postfix->CountMail("forward-1"));
    // Recorded as the original's forward.
    EXPECT_NE(0, HMailApplication(aid_)
                     .GetReceivedMailData(index.GetAt(0)->oid(), index.GetAt(0)->dbid(), false)
                     ->GetProperty("Forward")
                     .GetInt());

    // A mail from the application's own address is not forwarded again.
    HLRViewIndex back;
    Stage(back, Mail("team@example.test", "forward-2", ""));
    RunAutoReplyAndForward(GetLRSystem(), aid_, back);
    CommitAndReopen();
    // There is no mail to wait for, so the quiet log is what gives a wrong forward time to arrive
    // before the count.
    s_postfix->QuietLog();
    EXPECT_EQ(0, s_postfix->CountMail("forward-2"));
    EXPECT_EQ("", ErrorLog());
}

// Every text arrives as typed in the automatic reply (the rule's text,
// what ISO-2022-JP carries) and in the automatic forward (the customer's
// text, all of them), in parts Python's email module and iconv read alike.
TEST_F(MailAutoSendTest, EveryTypedTextArrivesAsWrittenInAutomaticRepliesAndForwards)
{
    SetServer(110);
    // The body is limited to the characters that ISO-2022-JP can hold, as the reply is sent in
    // that charset.
    AutoReplyRule("typed-auto-reply", sendtest::TypedBody(true).c_str());
    AutoForwardRule("boss@example.test");

    std::string source = Mail("Kato <kato@example.test>", "typed-auto-forward",
                              "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                              "Content-Transfer-Encoding: base64\r\n");
    // Replaces the plain body by a base64 one. The cut leaves the last header with its CRLF, the
    // added CRLF makes the empty line, and the encoded text follows. Searching from the end finds
    // the body even if the headers held the same words.
    source = source.substr(0, source.rfind("\r\nbody of ")) + "\r\n" + sendtest::Base64Lines(sendtest::TypedBody(false));
    HLRViewIndex index;
    Stage(index, source);
    // One run over one mail produces both messages, the reply to Kato and the forward to the boss.
    RunAutoReplyAndForward(GetLRSystem(), aid_, index);
    CommitAndReopen();
    for (const bool replied : {true, false}) {
        SCOPED_TRACE(replied ? "reply" : "forward");
        // The reply carries the rule's subject and the forward keeps the original's, so the two
        // searches cannot find each other's mail.
        const std::string file = s_postfix->WaitForMail(replied ? "typed-auto-reply" : "typed-auto-forward");
        ASSERT_FALSE(file.empty()) << ErrorLog() << s_postfix->Log();
        const picojson::array parts = sendtest::CheckedParts(file);
        ASSERT_EQ(parts.size(), 1u) << picojson::value(parts).serialize().substr(0, 2000);
        picojson::object text = parts[0].get<picojson::object>();
        EXPECT_EQ(text["charset"].get<std::string>(), replied ? "iso-2022-jp" : "utf-8");
        sendtest::ExpectTypedTexts(text, replied);
    }
    EXPECT_EQ("", ErrorLog());
}

// Each row gives the extra headers of one mail and whether it counts as automatic. The rows cover
// upper and lower case, a comment after "no", parameters after the keyword, and a Return-Path that
// is empty but for a space.
TEST_F(MailAutoSendTest, TheAutomaticSignsAreReadFromTheRawSource)
{
    struct Case {
        const char* headers;
        bool automatic;
    } cases[] = {
        {"", false},
        {"Auto-Submitted: no\r\n", false},
        {"Auto-Submitted: No (a person)\r\n", false},
        {"Auto-Submitted: auto-replied\r\n", true},
        {"Auto-Submitted: auto-generated; owner-email=x@example.test\r\n", true},
        {"Precedence: junk\r\n", true},
        {"Precedence: LIST\r\n", true},
        {"Precedence: first-class\r\n", false},
        {"List-Unsubscribe: <mailto:off@example.test>\r\n", true},
        {"Return-Path: < >\r\n", true},
        {"Return-Path: <kato@example.test>\r\n", false},
    };
    for (const Case& c : cases) {
        // A new index for each row, so that entry 0 is this row's mail.
        HLRViewIndex index;
        Stage(index, Mail("kato@example.test", "sign", c.headers));
        ASSERT_EQ(1u, index.GetCount());
        EXPECT_EQ(c.automatic, IsAutomaticOrBulkMail(Record(index, 0))) << c.headers;
    }
    // Neither case nor domain matters; the name before the @ decides, as "mailer-daemon@x" shows.
    for (const char* sender : {"MAILER-DAEMON@example.test", "mailer-daemon@x", "Postmaster@example.test",
                               "bounce@example.test"})
        EXPECT_TRUE(IsDeliveryFailureSender(sender)) << sender;
    // "bounces@" is another name than "bounce@".
    EXPECT_FALSE(IsDeliveryFailureSender("bounces@example.test"));
}

// Three mails in one batch take three paths: the first fails in both steps, the second is
// forwarded without a reply, and the third is skipped without an error.
TEST_F(MailAutoSendTest, AMailOfADeletedAccountLogsBothStepsAndTheOthersGoOn)
{
    SetServer(110);
    AutoReplyRule("auto-reply-3");
    HLRRuleInput rule;
    rule.name = "boss";
    rule.forwardMails = "boss@example.test";
    AddMailRule(aid_, HLRRuleKind::AutoForward, 0, rule);
    // SetAutoForward is not called here as it is in AutoForwardRule; the forward of "cc only" must
    // go out with the status alone.
    HMailApplication(aid_).ChangeAutoForwardStatus(1);
    CommitAndReopen();

    HLRViewIndex index;
    Stage(index, Mail("kato@example.test", "orphan", ""));
    Stage(index, Mail("sato@example.test", "cc only", "", "other@example.test"));
    // A mail the sort filters put into the trash is left alone.
    Stage(index, Mail("spam@example.test", "set aside", ""));
    const uint32_t orphan = index.GetAt(0)->oid();
    // No account has the ID 999, which leaves the record as if its account had been deleted.
    HMailApplication(aid_).GetReceivedMailData(orphan, index.GetAt(0)->dbid(), true)->SetPropertyInt("ACID", 999);
    HMailApplication(aid_)
        .GetReceivedMailData(index.GetAt(2)->oid(), index.GetAt(2)->dbid(), true)
        ->SetPropertyTimeStamp("DeleteTime", 1000);
    CommitAndReopen();
    RunAutoReplyAndForward(GetLRSystem(), aid_, index);
    CommitAndReopen();

    const std::string log = ErrorLog();
    char line[128];
    // Both steps must log the same code with the application and the mail, which shows that the
    // failed reply did not keep the forward step from being tried.
    std::snprintf(line, sizeof line, "AutoReply Error(ID=%u, MID=%u, ErrorCode=22226)", aid_, orphan);
    EXPECT_NE(std::string::npos, log.find(line)) << log;
    std::snprintf(line, sizeof line, "AutoForward Error(ID=%u, MID=%u, ErrorCode=22226)", aid_, orphan);
    EXPECT_NE(std::string::npos, log.find(line)) << log;
    // The other mail, not addressed to the account, is only forwarded.
    const std::string file = s_postfix->WaitForMail("cc only");
    EXPECT_FALSE(file.empty()) << s_postfix->Log();
    s_postfix->QuietLog();
    // No reply at all is right here: the orphan failed, the second mail was not addressed to the
    // account, and the third lies in the trash.
    EXPECT_EQ(0, s_postfix->CountMail("auto-reply-3"));
    EXPECT_EQ(0, s_postfix->CountMail("set aside"));
    EXPECT_EQ(std::string::npos, log.find("MID=" + std::to_string(index.GetAt(2)->oid()))) << log;
}

}  // namespace
