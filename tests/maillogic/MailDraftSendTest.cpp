// Sending drafts and waiting mails through a real Postfix started by the
// test (LocalPostfix.h), and what the recording leaves in the mail store.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "addressbook/CustomerHistory.h"
#include "core/HException.h"
#include "maillogic/HMailLogic.h"
#include "maillogic/HMailReceive.h"
#include "maillogic/MailCompose.h"
#include "maillogic/MailDraftSave.h"
#include "maillogic/MailDraftSend.h"
#include "maillogic/MailHandles.h"
#include "mailnet/CSendSmtpMail.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"
#include "mailstore/MailServerConfig.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "tests/maillogic/LocalPostfix.h"
#include "tests/maillogic/MailAppTestSupport.h"
#include "tests/maillogic/MailFacts.h"
#include "tests/search/TextIndexSupport.h"

namespace {

using mailstoretest::Code;

// Reads a property as a std::string, a copy that stays valid after the databases are reopened and
// the object is gone.
std::string Text(HObject* object, const char* name) { return object->GetProperty(name).GetText().GetText(); }

// The tests build a draft, commit, send it, commit again, then compare what Postfix delivered with
// what the mail store recorded. Objects are looked up afresh after each CommitAndReopen instead of
// being carried across it.
class MailDraftSendTest : public mailstoretest::MailAppTest {
protected:
    MailDraftSendTest() : mailstoretest::MailAppTest("lr-draftsend", false) {}
    // One Postfix serves the whole suite, so mails of earlier tests are still there when a later
    // one looks. Each test therefore puts its own marker, such as draft-send-3, into the subject
    // and waits for or counts that marker.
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
        // The configuration directory is a process-wide setting. It points into this test's own
        // folder and has to be reset in TearDown, or the next fixture would inherit a path that is
        // not its own.
        SetMailConfigDirectory((dir_ + "/").c_str());
        HMailApplication(aid_).GetMailTop(true);
        HObject* list = GetMailServerList();
        HObject* server = CreateStoredObject("Object", list);
        ToCollection(list)->Add(ToPersist(server));
        // The server record leads to the private Postfix on the loopback address, with STARTTLS
        // and a CRAM-MD5 login. The receiving side is filled in too but not contacted, because
        // Receive puts its mails straight into the staging folder.
        SetMailServerRecord(server, "Local", "127.0.0.1", CSendSmtpMail::kTlsStartTls, s_postfix->SmtpPort(), true,
                            CSendSmtpMail::kAuthCramMD5, false, "", "", false, 0, 0, 0, "127.0.0.1", 0, 110, false,
                            false, 0);
        // The account refers to the server by object number, so the server has to exist first. Its
        // user and password are the ones the test Postfix knows.
        acid_ = HMailApplication(aid_).AddMailAccount(server->GetOID(), false, 0, sendtest::kUser, sendtest::kPassword,
                                                      "", "team@example.test", "Team", false, "", "", "", true);
        ann_ = AddUser("Ann");
        // Drafts are personal and the calls that fetch them name no user, so the current user has
        // to be set before a test makes one.
        system_->uid = ann_;
        CommitAndReopen();
    }
    void TearDown() override
    {
        SetMailConfigDirectory(nullptr);
        mailstoretest::MailAppTest::TearDown();
    }

    // Takes a mail in without a mail server: it writes the file a fetch would have staged, records
    // it and moves it to its final place. The headers argument must end each line with CRLF, since
    // the Date line is joined directly to it. Returns the new mail's number, or 0 unless exactly
    // one mail was recorded.
    uint32_t Receive(const std::string& headers)
    {
        HString dir;
        HMailApplication(aid_).MakeMailStagingDir(dir);
        // The file name starts with the account number, which ties the mail to its account. The
        // counter after the dash keeps names apart when a test receives more than once.
        lrtest::WriteFile(std::string(dir.GetText()) + "/" + std::to_string(acid_) + "-" + std::to_string(++staged_),
                          "From: kato@example.test\r\nTo: team@example.test\r\n" + headers +
                              "Date: Fri, 18 Dec 2026 09:00:00 +0900\r\n\r\nbody\r\n");
        CommitAndReopen();
        HLRViewIndex index;
        HLRNotifyItems notices;
        HLRSetAsideList setAside;
        HMailLogic::CommitReceivedMail(GetLRSystem(), static_cast<int>(aid_), dir.GetText(), index, notices, setAside,
                                       false, 0, -1);
        CommitAndReopen();
        // The file is moved only after the records are committed, using the index filled in by the
        // step before.
        EXPECT_TRUE(MoveStagedMailFiles(GetLRSystem(), static_cast<int>(aid_), dir.GetText(), index));
        return index.GetCount() == 1 ? index.GetAt(0)->oid() : 0;
    }
    // Stands for the end of a request that threw: queued file actions are dropped and the
    // databases reopened without a commit. What a test still finds afterwards was committed before
    // the error.
    void FailedRequest()
    {
        GetLRSystem().GetFileActions().RemoveAll();
        Reopen();
    }

    static sendtest::LocalPostfix* s_postfix;
    uint32_t acid_ = 0;
    uint32_t ann_ = 0;
    // Counts up with each staged mail and is never set back within a test.
    int staged_ = 0;
};
sendtest::LocalPostfix* MailDraftSendTest::s_postfix = nullptr;

TEST_F(MailDraftSendTest, AReplyGoesOutOnceAndARepeatAfterAFailedRecordingKeepsItsMessageID)
{
    // The original has both a Message-ID and an earlier reference, so the reply's References can
    // be checked for holding the old chain first and the answered mail last.
    const uint32_t mid =
        Receive("Subject: question\r\nMessage-ID: <q-1@example.test>\r\nReferences: <root@example.test>\r\n");
    ASSERT_NE(0u, mid);
    // The mail is taken in hand for answering before the draft is made from it; the other tests
    // that draft from an existing mail keep the same order.
    SetMailHandle(GetLRSystem(), aid_, mid, 1, "Received", false);
    const uint32_t did = InitDraft(*system_, aid_, "Received", mid, 1, "", 0);
    HObject* draft = HMailApplication(aid_).GetPersonalDraft(did);
    draft->SetPropertyInt("ACID", static_cast<int32_t>(acid_));
    draft->SetPropertyCString("From", "team@example.test");
    draft->SetPropertyCString("To", "kato@example.test");
    draft->SetPropertyCString("Subject", "Re: question draft-send-1");
    draft->SetPropertyCString("Data", "the answer");
    // The mail goes to the trash in between: the recording fails after the
    // transfer.
    HMailApplication(aid_).GetReceivedMailData(mid, 1, true)->SetPropertyTimeStamp("DeleteTime", 1000);
    CommitAndReopen();

    // The transfer to Postfix comes first and the recording second, so this error leaves a mail
    // that is delivered but not recorded. The -2 is the status the original is to get.
    EXPECT_EQ(LrError::ReceivedMailNotFound,
              Code([&] { SendDraftMail(GetLRSystem(), aid_, did, "Received", mid, 1, -2, 0, 0); }));
    FailedRequest();
    // The Message-ID is on the draft even though the failed request was thrown away. It was
    // therefore stored for good before the recording, which is what lets the repeat recognise the
    // mail.
    const std::string messageId = Text(HMailApplication(aid_).GetPersonalDraft(did), "Message-ID");
    ASSERT_FALSE(messageId.empty());
    const std::string file = s_postfix->WaitForMail("draft-send-1");
    ASSERT_FALSE(file.empty()) << s_postfix->Log();
    picojson::object facts = sendtest::Facts(file);
    EXPECT_EQ("<q-1@example.test>", sendtest::Header(facts, "In-Reply-To"));
    EXPECT_EQ("<root@example.test> <q-1@example.test>", sendtest::Header(facts, "References"));
    // The ID kept on the draft has to be the one that really went out, or a later repeat would
    // look for a different mail.
    EXPECT_EQ(messageId, sendtest::Header(facts, "Message-ID"));

    // With the delete time gone the original can be found again, and the same draft can be sent a
    // second time.
    HMailApplication(aid_).GetReceivedMailData(mid, 1, true)->RemoveProperty("DeleteTime");
    CommitAndReopen();
    const uint32_t sentMid = SendDraftMail(GetLRSystem(), aid_, did, "Received", mid, 1, -2, 0, 0);
    CommitAndReopen();
    // Two send calls were made, yet one mail was delivered: the second recorded the mail without
    // passing it to Postfix again.
    EXPECT_EQ(1, s_postfix->CountMail("draft-send-1"));

    HObject* index = HMailApplication(aid_).GetMail(sentMid, false);
    ASSERT_NE(nullptr, index);
    // The index entry tells which database holds the full record, and both numbers are needed to
    // fetch that.
    const uint32_t dbid = index->GetProperty("DBID").GetDWord();
    HObject* sent = HMailApplication(aid_).GetSentMailData(sentMid, dbid, false);
    EXPECT_EQ(messageId, Text(sent, "Message-ID"));
    EXPECT_EQ("Reply", Text(sent, "Type"));
    // The sent mail gets -3 as its own status. The -2 given to the call goes to the original,
    // checked further down.
    EXPECT_EQ(-3, sent->GetProperty("Status").GetInt());
    EXPECT_EQ("<q-1@example.test>", Text(sent, "In-Reply-To"));
    HValue key;
    key.SetString(messageId.c_str());
    // The sent mail must also be reachable by Message-ID, through the map that leads from the ID
    // to the mail's index entry.
    HObject* byId = ToMap(HMailApplication(aid_).GetSentMessageIDMap(false))->Find(key);
    ASSERT_NE(nullptr, byId);
    EXPECT_EQ(sentMid, byId->GetOID());
    // The original is answered, finished and linked to its reply.
    HObject* received = HMailApplication(aid_).GetReceivedMailData(mid, 1, false);
    EXPECT_EQ(-2, received->GetProperty("Status").GetInt());
    EXPECT_FALSE(received->GetProperty("ReplyTime").IsEmpty());
    EXPECT_EQ(mid, ToTarget(index)->GetRelatedObject("Ref")->GetOID());
    // The draft became the sent mail.
    EXPECT_EQ(LrError::DraftNotFound, Code([&] { HMailApplication(aid_).GetPersonalDraft(did); }));
}

TEST_F(MailDraftSendTest, ANewMailIsFiledAsSentWithItsCustomerLink)
{
    // For a new mail there is no original, so both numbers are 0. The address given here becomes
    // the recipient, which is why no To is set on the draft below.
    const uint32_t did = InitDraft(*system_, aid_, "New", 0, 0, "sato@example.test", 0);
    HObject* draft = HMailApplication(aid_).GetPersonalDraft(did);
    draft->SetPropertyInt("ACID", static_cast<int32_t>(acid_));
    draft->SetPropertyCString("From", "team@example.test");
    draft->SetPropertyCString("Subject", "news draft-send-2");
    draft->SetPropertyCString("Data", "hello");
    CommitAndReopen();
    // Without an original there is no status to change, hence kStatusNotGiven. The sent mail still
    // ends up with -3.
    const uint32_t sentMid = SendDraftMail(GetLRSystem(), aid_, did, "New", 0, 0, kStatusNotGiven, 0, 0);
    CommitAndReopen();
    EXPECT_FALSE(s_postfix->WaitForMail("draft-send-2").empty());
    HObject* index = HMailApplication(aid_).GetMail(sentMid, false);
    ASSERT_NE(nullptr, index);
    EXPECT_EQ("news draft-send-2", Text(index, "Subject"));
    HObject* sent = HMailApplication(aid_).GetSentMailData(sentMid, index->GetProperty("DBID").GetDWord(), false);
    EXPECT_EQ(-3, sent->GetProperty("Status").GetInt());
    EXPECT_FALSE(Text(sent, "Message-ID").empty());
    EXPECT_NE(nullptr, ToTarget(HMailApplication(aid_).FindWorkMail(sentMid, false))->GetRelatedObject("FolderSent"));
    // Nothing in the test makes this entry for the address, and the lookup does not create it, so
    // it comes from sending the mail.
    EXPECT_NE(nullptr, GetTempCustomerMailEntryByMail(aid_, "sato@example.test", false));
}

TEST_F(MailDraftSendTest, AWaitingReplyIsSentOnceEvenWhenItsRecordingFailed)
{
    const uint32_t mid = Receive("Subject: waiting\r\nMessage-ID: <w-1@example.test>\r\n");
    HObject* received = HMailApplication(aid_).GetReceivedMailData(mid, 1, true);
    // A waiting mail is a received one with status -5 and the finished reply as its Draft child.
    // There is no personal draft and no draft number in this case, so the send is asked for by the
    // received mail's number.
    received->SetPropertyInt("Status", -5);
    HObject* reply = GetChildObject(received, "Draft", kInterfaceTarget, "Object");
    reply->SetPropertyInt("ACID", static_cast<int32_t>(acid_));
    reply->SetPropertyCString("From", "team@example.test");
    reply->SetPropertyCString("To", "kato@example.test");
    reply->SetPropertyCString("Subject", "Re: waiting draft-send-3");
    reply->SetPropertyCString("Data", "later");
    // Its work record is gone: the recording fails after the transfer.
    HObject* work = HMailApplication(aid_).FindWorkMail(mid, true);
    HValue key;
    key.SetInt(static_cast<int32_t>(mid));
    HValue aside;
    // The work record is filed under the mail's number. Moving it to a key 100000 higher hides it
    // from the lookup without losing it, so it can be put back later.
    aside.SetInt(static_cast<int32_t>(mid + 100000));
    ToMap(HMailApplication(aid_).GetWorkIndex(true))->Remove(key, work->GetOID());
    ToMap(HMailApplication(aid_).GetWorkIndex(true))->Insert(aside, work);
    CommitAndReopen();

    // As with the reply above, the mail reaches Postfix before the missing record is noticed.
    EXPECT_EQ(LrError::ReceivedMailNotFound, Code([&] { SendWaitingMails(GetLRSystem(), aid_, {mid}); }));
    FailedRequest();
    ASSERT_FALSE(s_postfix->WaitForMail("draft-send-3").empty());
    // The reply is still attached to the received mail and now has a Message-ID, kept from before
    // the failure.
    const std::string messageId =
        Text(HMailApplication(aid_).GetReceivedMailData(mid, 1, false)->GetObject("Draft"), "Message-ID");
    ASSERT_FALSE(messageId.empty());

    HMap* workIndex = ToMap(HMailApplication(aid_).GetWorkIndex(true));
    HObject* kept = workIndex->Find(aside);
    ASSERT_NE(nullptr, kept);
    // Taken out under the temporary key before it is filed under its real one, so the record never
    // stands in the index twice.
    workIndex->Remove(aside, kept->GetOID());
    workIndex->Insert(key, kept);
    CommitAndReopen();
    ASSERT_NE(nullptr, HMailApplication(aid_).FindWorkMail(mid, false));
    EXPECT_EQ(0, SendWaitingMails(GetLRSystem(), aid_, {mid}));
    CommitAndReopen();
    // The repeat found the Message-ID on the reply and did the recording alone; Postfix still has
    // a single copy.
    EXPECT_EQ(1, s_postfix->CountMail("draft-send-3"));
    received = HMailApplication(aid_).GetReceivedMailData(mid, 1, false);
    EXPECT_EQ(-2, received->GetProperty("Status").GetInt());
    // Once recorded, the reply no longer hangs on the received mail, which is also what stops a
    // further request from sending it.
    EXPECT_EQ(nullptr, received->GetObject("Draft"));
    HValue id;
    id.SetString(messageId.c_str());
    EXPECT_NE(nullptr, ToMap(HMailApplication(aid_).GetSentMessageIDMap(false))->Find(id));

    // Not waiting any more: a second request passes it over.
    EXPECT_EQ(0, SendWaitingMails(GetLRSystem(), aid_, {mid}));
    std::vector<uint32_t> many(25, mid);
    // The result is not a number of mails sent: none of these 25 is waiting any more and it is 1,
    // while the single mail above gave 0. It depends on the length of the list. A number that
    // belongs to no mail, as in the next check, is an error and not passed over.
    EXPECT_EQ(1, SendWaitingMails(GetLRSystem(), aid_, many));
    EXPECT_EQ(LrError::MailRecordNotFound, Code([&] { SendWaitingMails(GetLRSystem(), aid_, {99999}); }));
}

TEST_F(MailDraftSendTest, AStoredDraftBecomesASentMailUnderItsOwnNumber)
{
    const uint32_t did = InitDraft(*system_, aid_, "New", 0, 0, "sato@example.test", 0);
    HObject* draft = HMailApplication(aid_).GetPersonalDraft(did);
    draft->SetPropertyInt("ACID", static_cast<int32_t>(acid_));
    draft->SetPropertyCString("From", "team@example.test");
    draft->SetPropertyCString("Subject", "stored draft-send-4");
    // Saving turns the personal draft into a mail of the store with a number and a database of its
    // own. Those two, not did, identify it from here on.
    HObject* saved = SaveDraftMail(GetLRSystem(), aid_, did, 0, 0, "New");
    const uint32_t mid = saved->GetOID();
    const uint32_t dbid = saved->GetProperty("DBID").GetDWord();
    CommitAndReopen();
    SetMailHandle(GetLRSystem(), aid_, mid, dbid, "Draft", false);
    // Opening the stored draft for sending makes another personal draft, so the number to pass to
    // the send is again and not did.
    const uint32_t again = InitDraft(*system_, aid_, "Draft", mid, dbid, "", 0);
    CommitAndReopen();
    // Sending keeps the stored draft's number: the existing record changes its type instead of a
    // second mail being made.
    EXPECT_EQ(mid, SendDraftMail(GetLRSystem(), aid_, again, "Draft", mid, dbid, kStatusNotGiven, 0, 0));
    CommitAndReopen();
    EXPECT_FALSE(s_postfix->WaitForMail("draft-send-4").empty());
    EXPECT_EQ("Sent", Text(HMailApplication(aid_).GetMail(mid, false), "Type"));
    // The type is held in the mail index and in the work record, and both must change, or lists
    // built from one would disagree with the other.
    EXPECT_EQ("Sent", Text(HMailApplication(aid_).FindWorkMail(mid, false), "Type"));
    HObject* sent = HMailApplication(aid_).GetSentMailData(mid, dbid, false);
    EXPECT_EQ(1, sent->GetProperty("Update").GetInt());
    // What belonged to editing, the draft mark and the user who was modifying it, has to be gone
    // from a sent mail.
    EXPECT_TRUE(sent->GetProperty("Draft").IsEmpty());
    EXPECT_TRUE(sent->GetProperty("ModifyUID").IsEmpty());
    EXPECT_FALSE(Text(sent, "Message-ID").empty());
    // A sent mail cannot be sent as a draft again.
    EXPECT_EQ(LrError::MailIsSent, Code([&] { SetMailHandle(GetLRSystem(), aid_, mid, dbid, "Draft", false); }));
}

TEST_F(MailDraftSendTest, AnUnrecordedAutomaticReplyMarksOnlyTheTimeAndIsRememberedAtTheCustomer)
{
    const uint32_t mid = Receive("Subject: hello\r\nMessage-ID: <a-1@example.test>\r\n");
    HObject* rules = HMailApplication(aid_).GetMailAutoReplyRules(true);
    // The rule has just a subject and a text. Sender and recipient are not in it; the account and
    // the received mail are passed to the call beside it.
    HObject* rule = CreateStoredObject("Object", rules);
    ToCollection(rules)->Add(ToPersist(rule));
    rule->SetPropertyCString("Subject", "Thanks draft-send-5");
    rule->SetPropertyCString("Data", "We got your mail.");
    // With false as the last argument no sent mail is recorded, so there is no number to return
    // and the result is 0 although the mail goes out.
    EXPECT_EQ(0u, SendAutoReplyMail(GetLRSystem(), aid_, acid_, rule, "Received", mid, 1, false));
    CommitAndReopen();
    const std::string file = s_postfix->WaitForMail("draft-send-5");
    ASSERT_FALSE(file.empty());
    picojson::object facts = sendtest::Facts(file);
    EXPECT_EQ("<a-1@example.test>", sendtest::Header(facts, "In-Reply-To"));
    HObject* received = HMailApplication(aid_).GetReceivedMailData(mid, 1, false);
    // An automatic reply has a time property of its own. ReplyTime stays empty, so the mail still
    // counts as not answered by a person.
    EXPECT_FALSE(received->GetProperty("AutoReplyTime").IsEmpty());
    EXPECT_TRUE(received->GetProperty("ReplyTime").IsEmpty());
    HObject* entry = GetTempCustomerMailEntryByMail(aid_, "kato@example.test", false);
    ASSERT_NE(nullptr, entry);
    // As there is no sent mail to hold the Message-ID, the customer's entry keeps it in a list,
    // and it must equal the ID in the delivered mail.
    HVector* ids = ToVector(entry->GetObject("AutoSentMessageIDs"));
    ASSERT_NE(nullptr, ids);
    ASSERT_EQ(1, ids->GetCount());
    EXPECT_EQ(sendtest::Header(facts, "Message-ID"), std::string(ids->GetAt(0).GetText().GetText()));
    EXPECT_EQ(LrError::MailAccountNotFound,
              Code([&] { SendAutoReplyMail(GetLRSystem(), aid_, 9999, rule, "Received", mid, 1, false); }));
}

// Mails sent through the SMTP server (a new one, a reply, a stored draft)
// follow into the text index as each send commits: the files stay covered,
// and a keyword search finds what the full scan finds.
TEST_F(MailDraftSendTest, SentMailsFollowIntoTheTextIndexAndSearchesFindWhatTheFullScanFinds)
{
    // Declared before the first mail is received and alive until the test ends, so the index
    // follows every commit in between.
    textindextest::FollowingWriters following;
    const uint32_t mid = Receive("Subject: =?UTF-8?B?6KaL56mN5pu4?= zanzibar\r\nMessage-ID: <ix-1@example.test>\r\n");
    ASSERT_NE(0u, mid);
    // The words include plain and Japanese text, a shorter word contained in a longer one, a
    // single letter and a phrase that no mail has. The results must agree for the empty case as
    // well.
    const std::vector<const char*> words = {"zanzibar", "見積書", "見積", "draft-send-ix", "株式会社サンプル",
                                            "answer", "q", "nothing here"};
    const std::vector<textindextest::Walk> walks = {{-5, "Received"}, {-6, "Received"}, {0, "Received"}, {0, "Sent"}};
    // Runs every word over every walk, once through the index and once by the full scan. The
    // databases are reopened through the callback, so objects fetched before a check must not be
    // used after it.
    auto check = [&](const std::string& when) {
        return textindextest::ExpectSameAsFullScan(aid_, walks, words, when, [this] { CommitAndReopen(); });
    };
    // Equal results alone would also pass if the index were never used. A count above 0 shows that
    // it did narrow a search.
    EXPECT_GT(check("received"), 0) << "the index narrows";
    // Leaves To alone: the new mails get theirs from InitDraft, and the reply sets it separately.
    auto draft = [&](uint32_t did, const char* subject, const char* data) {
        HObject* d = HMailApplication(aid_).GetPersonalDraft(did);
        d->SetPropertyInt("ACID", static_cast<int32_t>(acid_));
        d->SetPropertyCString("From", "team@example.test");
        d->SetPropertyCString("Subject", subject);
        d->SetPropertyCString("Data", data);
    };
    // The order matters: the loop below numbers the steps from 1 and waits for draft-send-ix-1, -2
    // and -3, so a step's position has to match the number in its subject.
    const std::vector<std::pair<std::string, std::function<void()>>> sends = {
        {"a new mail sent",
         [&] {
             const uint32_t did = InitDraft(*system_, aid_, "New", 0, 0, "sato@example.test", 0);
             draft(did, "draft-send-ix-1 zanzibar", "見積書 株式会社サンプル");
             CommitAndReopen();
             EXPECT_NE(0u, SendDraftMail(GetLRSystem(), aid_, did, "New", 0, 0, kStatusNotGiven, 0, 0));
         }},
        {"a reply sent",
         [&] {
             SetMailHandle(GetLRSystem(), aid_, mid, 1, "Received", false);
             const uint32_t did = InitDraft(*system_, aid_, "Received", mid, 1, "", 0);
             draft(did, "Re: draft-send-ix-2", "the answer 見積");
             HMailApplication(aid_).GetPersonalDraft(did)->SetPropertyCString("To", "kato@example.test");
             CommitAndReopen();
             EXPECT_NE(0u, SendDraftMail(GetLRSystem(), aid_, did, "Received", mid, 1, -2, 0, 0));
         }},
        {"a stored draft sent",
         [&] {
             const uint32_t did = InitDraft(*system_, aid_, "New", 0, 0, "sato@example.test", 0);
             draft(did, "draft-send-ix-3 stored", "first text");
             HObject* saved = SaveDraftMail(GetLRSystem(), aid_, did, 0, 0, "New");
             const uint32_t draftMid = saved->GetOID();
             const uint32_t dbid = saved->GetProperty("DBID").GetDWord();
             CommitAndReopen();
             SetMailHandle(GetLRSystem(), aid_, draftMid, dbid, "Draft", false);
             const uint32_t again = InitDraft(*system_, aid_, "Draft", draftMid, dbid, "", 0);
             // The text is replaced after the draft was stored, so a search finds these words only
             // if the index took the text that was sent and not the first version.
             HMailApplication(aid_).GetPersonalDraft(again)->SetPropertyCString("Data", "zanzibar 見積書 q");
             CommitAndReopen();
             EXPECT_EQ(draftMid, SendDraftMail(GetLRSystem(), aid_, again, "Draft", draftMid, dbid, kStatusNotGiven, 0, 0));
         }},
    };
    int sent = 0;
    for (const auto& [when, send] : sends) {
        // Each step starts from the committed state, with nothing left over from the check before
        // it.
        Reopen();
        send();
        CommitAndReopen();
        EXPECT_FALSE(s_postfix->WaitForMail("draft-send-ix-" + std::to_string(++sent)).empty()) << when;
        // Coverage is tested on its own because a search could still give the right mails by
        // scanning files the index does not cover.
        EXPECT_TRUE(textindextest::AllCovered(aid_)) << when << ": the send followed into the index";
        check(when);
    }
}

}  // namespace
