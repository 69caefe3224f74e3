// Error mails against a real Dovecot: messages larger than the server's
// receive limit are kept as records while they keep failing, pruned when a
// run no longer meets them, and deleted from their servers on request.

#include <string>
#include <vector>

#include "core/ErrorCodes.h"
#include "core/HStdioFile.h"
#include "maillogic/MailErrorMails.h"
#include "mailstore/MailApplication.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "tests/maillogic/ReceiveRunTestSupport.h"

namespace {

using dovecot::DovecotTestServer;
using dovecot::Service;

// A message of about size bytes.
std::string Message(const std::string& from, const std::string& subject, size_t size)
{
    // The date is fixed, so the stored time can be checked as a number: 09:30 at +0900 is 00:30
    // UTC on 18 December 2026, which is 1797553800. The subject also forms the Message-ID, so
    // messages with different subjects get different ids.
    std::string text = "From: " + from + "\r\nTo: team@example.jp\r\nSubject: " + subject +
                       "\r\nMessage-ID: <" + subject + "@example.jp>\r\nDate: Fri, 18 Dec 2026 09:30:00 +0900\r\n\r\n";
    // Padding goes on in whole lines, so the text ends on a CRLF and may pass size by less than
    // one line. A size smaller than the headers gives a message without a body.
    while (text.size() < size)
        text += "0123456789012345678901234567890123456789012345678901234567890123456789\r\n";
    return text;
}

class ErrorMailsTest : public mailstoretest::ReceiveRunTest {
protected:
    ErrorMailsTest() : mailstoretest::ReceiveRunTest("lr-errormails") {}

    void SetUp() override
    {
        mailstoretest::ReceiveRunTest::SetUp();
        // Skipping inside SetUp keeps the test body from running, so a machine without Dovecot
        // reports a skip and not a failure.
        if (!dovecot::Available())
            GTEST_SKIP() << "dovecot is not installed (scripts/setup.sh installs it)";
    }

    // Reads the list anew on each call. The pointers do not outlive a reopening of the database,
    // so the tests keep object ids and fetch the records again.
    std::vector<HObject*> Records() { return GetCollectionMembers(HMailApplication(aid_).GetErrorMailList(false)); }
    int ReceivedCount() { return HMailApplication(aid_).GetReceivedMap(false)->GetProperty("Count").GetInt(); }
};

TEST_F(ErrorMailsTest, TooLargeMessageIsOneRecordWhileItFailsAndGoesOnceReceived)
{
    DovecotTestServer server;
    server.AddUser("alice", "pw");
    server.Deliver("alice", Message("Small <small@example.jp>", "small", 300));
    // The sender's name is an encoded word here; the record has to hold it decoded, which the
    // search for 大 below checks.
    server.Deliver("alice", Message("=?UTF-8?B?5aSn?= <big@example.jp>", "big", 3000));
    ASSERT_TRUE(server.Start()) << server.Log();
    uint32_t msid = 0;
    const uint32_t acid = AddServerAccount(server.Port(Service::Pop3), 0, false, true, "alice", "pw", 1, &msid);

    // Run returns false here and also after the raised limit lets the message in, so its result
    // does not tell whether a message failed. The received count and the records do.
    EXPECT_FALSE(Run()) << last_errors_;
    EXPECT_EQ(1, ReceivedCount());
    std::vector<HObject*> records = Records();
    ASSERT_EQ(1u, records.size());
    const uint32_t id = records[0]->GetOID();
    EXPECT_GT(records[0]->GetProperty("Size").GetInt(), 1024);
    EXPECT_FALSE(records[0]->GetProperty("UID").GetText().IsEmpty());
    EXPECT_EQ(acid, records[0]->GetProperty("ACID").GetDWord());
    EXPECT_EQ(kErrorMailTooLarge, records[0]->GetProperty("Reason").GetInt());
    EXPECT_STREQ("big", records[0]->GetProperty("Subject").GetText().GetText());
    EXPECT_NE(std::string::npos, std::string(records[0]->GetProperty("From").GetText().GetText()).find("big@example.jp"));
    EXPECT_NE(std::string::npos, std::string(records[0]->GetProperty("From").GetText().GetText()).find("大"));
    // 09:30 in Tokyo.
    EXPECT_EQ(1797553800, records[0]->GetProperty("TimeStamp").GetTimeStampRef());
    // The oversized message is told by its record alone; the index top's ErrorUID has to stay
    // empty.
    EXPECT_TRUE(HMailApplication(aid_).GetMailIndexTop(false)->GetProperty("ErrorUID").IsEmpty());

    // Later runs meet it again: still the same one record; it stays on the
    // server.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(Run()) << last_errors_;
    records = Records();
    // If a run added a record instead of finding the old one by its message, there would be four
    // by now.
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(id, records[0]->GetOID());
    // Both messages are still there, the received small one too. The count of 2 further down
    // therefore also shows that the small one is not taken a second time.
    EXPECT_EQ(2, server.CountMessages("alice"));

    // The limit raised: received, and the record goes with that run.
    GetCollectionItem(GetMailServerList(), msid, kInterfaceTarget)->SetPropertyInt("ReceiveMax", 10);
    // The new limit has to be stored before the run. With 1 the message of about 3000 bytes was
    // refused; with 10 it fits.
    CommitAndReopen();
    EXPECT_FALSE(Run()) << last_errors_;
    EXPECT_EQ(2, ReceivedCount());
    EXPECT_TRUE(Records().empty());
}

TEST_F(ErrorMailsTest, AnAccountThatCannotBeOpenedLosesItsRecords)
{
    DovecotTestServer server;
    server.AddUser("bob", "pw");
    server.Deliver("bob", Message("Big <big@example.jp>", "big", 3000));
    ASSERT_TRUE(server.Start()) << server.Log();
    AddServerAccount(server.Port(Service::Imap), 0, true, true, "bob", "pw", 1);
    Run();
    ASSERT_EQ(1u, Records().size());
    // From here on both the deletion and the next run fail to reach the account.
    server.Stop();
    // A deletion that cannot reach the server ends with the mail error and
    // keeps the record.
    try {
        DeleteErrorMailsFromServer(GetLRSystem(), static_cast<int>(aid_), {Records()[0]->GetOID()});
        // Reached only when the call returns normally, which would mean that an unreachable server
        // passed for a successful deletion.
        ADD_FAILURE() << "no exception";
    } catch (const HMailException& e) {
        EXPECT_NE(0, e.GetCode());
    }
    // Reopened without a commit, so the count below is of what is stored and not of changes the
    // failed call left in memory.
    Reopen();
    ASSERT_EQ(1u, Records().size());
    Run();
    EXPECT_FALSE(last_errors_.empty());
    // The run could not open the account and so met no message there. The record goes although the
    // message itself was never deleted.
    EXPECT_TRUE(Records().empty());
}

TEST_F(ErrorMailsTest, DeleteFromServerDeletesEachAccountsOwnMessageAndDropsTheRecords)
{
    DovecotTestServer server;
    server.AddUser("carol", "pw");
    server.AddUser("dave", "pw");
    server.Deliver("carol", Message("Big <big@example.jp>", "big1", 3000));
    server.Deliver("carol", Message("Big <big@example.jp>", "big2", 3000));
    server.Deliver("dave", Message("Big <big@example.jp>", "big3", 3000));
    ASSERT_TRUE(server.Start()) << server.Log();
    const uint32_t carol = AddServerAccount(server.Port(Service::Pop3), 0, false, true, "carol", "pw", 1);
    // One account uses POP3 and the other IMAP, so a single deletion call has to work through both
    // protocols.
    AddServerAccount(server.Port(Service::Imap), 0, true, true, "dave", "pw", 1);
    Run();
    std::vector<HObject*> records = Records();
    ASSERT_EQ(3u, records.size());
    std::vector<uint32_t> ids;
    uint32_t kept = 0;
    // The records are told apart by subject, since their order in the list is not relied on. big2
    // is left out of the request.
    for (HObject* record : records) {
        if (record->GetProperty("Subject").GetText().Compare("big2") == 0)
            kept = record->GetOID();
        else
            ids.push_back(record->GetOID());
    }
    ASSERT_NE(0u, kept);
    // A record whose message is gone from the server.
    HMailApplication(aid_).GetErrorMailList(true);
    HObject* gone = CreateStoredObject("Object", HMailApplication(aid_).GetErrorMailList(true));
    ToCollection(HMailApplication(aid_).GetErrorMailList(true))->Add(ToPersist(gone));
    gone->SetPropertyCString("UID", "no-such-uid");
    // The record points to carol's account, so the unknown UID is looked for in the same mailbox
    // as big1 and must not stop that deletion.
    gone->SetPropertyInt("ACID", static_cast<int32_t>(carol));
    ids.push_back(gone->GetOID());
    CommitAndReopen();

    // While a receiving run holds the lock nothing changes.
    {
        // The lock lives until the end of this block. Held any longer, it would make the real
        // deletion below fail with ReceiveRunning as well.
        HStdioFile lock;
        ASSERT_TRUE(OpenReceiveProgressFile(aid_, lock));
        try {
            DeleteErrorMailsFromServer(GetLRSystem(), static_cast<int>(aid_), ids);
            ADD_FAILURE() << "no exception";
        } catch (const HLRException& e) {
            EXPECT_EQ(LrError::ReceiveRunning, e.GetCode());
        }
        Reopen();
        // Three records from the run and the one made by hand.
        EXPECT_EQ(4u, Records().size());
    }

    // The ids are those of big1, big3 and the record without a message. Carol goes from two
    // messages to one, dave from one to none, and the three records go too.
    DeleteErrorMailsFromServer(GetLRSystem(), static_cast<int>(aid_), ids);
    CommitAndReopen();
    EXPECT_EQ(1, server.CountMessages("carol"));
    EXPECT_EQ(0, server.CountMessages("dave"));
    records = Records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(kept, records[0]->GetOID());
    // The next run meets only the message left.
    Run();
    ASSERT_EQ(1u, Records().size());
    // The same id shows that the run kept the old record and did not drop it and make a new one.
    EXPECT_EQ(kept, Records()[0]->GetOID());
}

}  // namespace
