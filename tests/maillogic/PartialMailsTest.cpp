// Split mails ("message/partial" fragments): registered under their set,
// joined once the set is complete (outer header, enclosed header, bodies in
// number order) and filed as one received mail; incomplete sets wait, and
// deleted sets lose their fragment files.

#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "maillogic/MailPartials.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDirectories.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "tests/maillogic/ReceiveRunTestSupport.h"

namespace {

namespace fs = std::filesystem;
using dovecot::DovecotTestServer;
using dovecot::Service;

// Outer header fields common to the fragments. kJoined opens with these same four fields, folded
// Received line included, so a change here has to be repeated there.
const char kOuter[] =
    "Received: from relay.example.jp\r\n\tby mx.example.jp; Fri, 18 Dec 2026 09:00:00 +0900\r\n"
    "From: Kato <kato@example.com>\r\n"
    "To: team@example.jp\r\n"
    "Date: Fri, 18 Dec 2026 09:00:00 +0900\r\n";

// Fragment n of the split report; total only where given (RFC 2046 asks it
// only of the last).
std::string Fragment(int n, const std::string& parameters, const std::string& id = "\"report@example.com\"")
{
    std::string text = kOuter;
    // The part's own Subject and Message-ID differ per fragment and must not survive the join;
    // kJoined carries those of the enclosed header instead.
    text += "Subject: Split report\r\n (part " + std::to_string(n) + ")\r\n";
    text += "Message-ID: <part" + std::to_string(n) + "@example.com>\r\n";
    text += "MIME-Version: 1.0\r\n";
    // The id goes in verbatim, so the caller decides about quotes; the default argument brings its
    // own.
    text += "Content-Type: message/partial; id=" + id + ";\r\n " + parameters + "\r\n\r\n";
    switch (n) {
    case 1:
        // The body of fragment 1 opens with the header of the whole mail. After the join its
        // Subject, Message-ID, Content-Type and MIME-Version stand in the result, while X-Mailer
        // is dropped.
        text +=
            "Subject: The whole report\r\nMessage-ID: <whole@example.com>\r\nX-Mailer: Splitter 1.0\r\n"
            "Content-Type: text/plain; charset=us-ascii\r\n\tformat=flowed\r\nMIME-Version: 1.0\r\n\r\n"
            "Line one of the report.\r\n";
        break;
    case 2:
        text += "Line two of the report.\r\n";
        break;
    default:
        text += "Line three.\r\n";
    }
    return text;
}

// Expected result, compared byte for byte: the four outer fields, then the enclosed ones, a blank
// line and the three bodies in number order. The outer message/partial Content-Type must be gone.
const char kJoined[] =
    "Received: from relay.example.jp\r\n\tby mx.example.jp; Fri, 18 Dec 2026 09:00:00 +0900\r\n"
    "From: Kato <kato@example.com>\r\n"
    "To: team@example.jp\r\n"
    "Date: Fri, 18 Dec 2026 09:00:00 +0900\r\n"
    "Subject: The whole report\r\nMessage-ID: <whole@example.com>\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n\tformat=flowed\r\nMIME-Version: 1.0\r\n\r\n"
    "Line one of the report.\r\nLine two of the report.\r\nLine three.\r\n";

// Fixture that feeds fragments to a receive run, either through staging files or a real POP3
// server, and then looks at the waiting sets, the received map and the source files on disk.
class PartialMailsTest : public mailstoretest::ReceiveRunTest {
protected:
    PartialMailsTest() : mailstoretest::ReceiveRunTest("lr-partials") {}

    // One pass over staging files named "<acid>-<n>" (a run without
    // accounts files what the staging folder holds).
    void Pass(const std::vector<std::pair<std::string, std::string>>& files)
    {
        fs::create_directories(StagingRoot());
        for (const auto& [name, text] : files)
            lrtest::WriteFile(StagingRoot() + "/" + name, text);
        EXPECT_FALSE(Run()) << last_errors_;
    }
    // Looks the list up anew on each call. Tests call it again after a pass or a reopen instead of
    // reusing earlier pointers.
    std::vector<HObject*> Sets() { return GetCollectionMembers(GetPartialMailsList(GetLRSystem(), aid_, false)); }
    int ReceivedCount() { return HMailApplication(aid_).GetReceivedMap(false)->GetProperty("Count").GetInt(); }
    // Fragments and joined mails are both looked up as a file named by object id in the mail
    // source folder, so this one helper serves for either.
    std::string SourceFile(uint32_t id)
    {
        HString dir;
        HMailApplication(aid_).GetMailSourceDir(id, dir, true);
        return std::string(dir.GetText()) + "/" + std::to_string(id);
    }
    // Returns plain ids, which stay usable for checking files after the set and its parts are
    // gone.
    std::vector<uint32_t> FragmentIds(HObject* set)
    {
        std::vector<uint32_t> ids;
        for (HObject* part : GetCollectionMembers(set->GetObject("Parts")))
            ids.push_back(part->GetOID());
        return ids;
    }
    // The stored mail of a Message-ID: its raw source, and its record.
    std::string StoredSource(const char* messageId, HObject** record = nullptr)
    {
        // The key includes the angle brackets. An unknown id gives an empty string and leaves
        // *record untouched, so callers start it at nullptr and can test it afterwards.
        HObject* entry = ToMap(HMailApplication(aid_).GetReceivedMessageIDMap(false))->Find(HValue(messageId));
        if (entry == nullptr)
            return "";
        if (record != nullptr)
            *record = HMailApplication(aid_).FindReceivedMailData(entry->GetOID(),
                                                                  entry->GetProperty("DBID").GetDWord(), false);
        return lrtest::ReadFile(SourceFile(entry->GetOID()));
    }
};

// Each fragment gets its own run, in the order 3, 1, 2. The total comes with the first arrival and
// the middle part last, so neither arrival order nor a missing total on later parts may disturb
// the join.
TEST_F(PartialMailsTest, FragmentsArrivingThreeOneTwoAreJoinedInThePassOfTheLast)
{
    if (!dovecot::Available())
        GTEST_SKIP() << "dovecot is not installed (scripts/setup.sh installs it)";
    DovecotTestServer server;
    server.AddUser("erin", "pw");
    ASSERT_TRUE(server.Start()) << server.Log();
    AddServerAccount(server.Port(Service::Pop3), 0, false, false, "erin", "pw");

    server.Deliver("erin", Fragment(3, "number=3; total=3"));
    Run();
    server.Deliver("erin", Fragment(1, "number=1"));
    Run();
    ASSERT_EQ(1u, Sets().size());
    EXPECT_EQ(3, Sets()[0]->GetProperty("Total").GetInt());
    // The header had the id in quotes; the set stores it without them.
    EXPECT_STREQ("report@example.com", Sets()[0]->GetProperty("PartialID").GetText().GetText());
    // Set and fragment ids have to be noted now, because the set disappears once fragment 2
    // completes it.
    const uint32_t setId = Sets()[0]->GetOID();
    const std::vector<uint32_t> fragments = FragmentIds(Sets()[0]);
    ASSERT_EQ(2u, fragments.size());
    for (uint32_t id : fragments)
        EXPECT_TRUE(fs::is_regular_file(SourceFile(id))) << id;
    // Waiting fragments do not count as received mail.
    EXPECT_EQ(0, ReceivedCount());

    server.Deliver("erin", Fragment(2, "number=2"));
    Run();
    EXPECT_EQ("", last_errors_);
    EXPECT_EQ(0, server.CountMessages("erin"));
    EXPECT_TRUE(Sets().empty());
    EXPECT_EQ(1, ReceivedCount());
    HObject* record = nullptr;
    EXPECT_EQ(kJoined, StoredSource("<whole@example.com>", &record));
    ASSERT_NE(nullptr, record);
    EXPECT_STREQ("The whole report", record->GetProperty("Subject").GetText().GetText());
    // The enclosed header has no From, so the sender must come from the outer one, whereas the
    // Subject above comes from the enclosed one.
    EXPECT_STREQ("kato@example.com", record->GetProperty("FromMail").GetText().GetText());
    for (uint32_t id : fragments)
        EXPECT_FALSE(fs::exists(SourceFile(id))) << id;
    EXPECT_FALSE(fs::exists(SourceFile(setId)));
    EXPECT_EQ(0, StagingFiles());
}

// Of the five files, 1-1 and 1-2 join into one mail. 2-1, 1-3 and 1-4 are left as three waiting
// sets.
TEST_F(PartialMailsTest, SetsAreKeyedByQuotelessIdAndAccountAndWaitWhileIncomplete)
{
    // Same id, two accounts: two sets; the id's quoting does not matter,
    // its case does; a quoted number reads as 0 and never completes a set.
    Pass({{"1-1", Fragment(1, "number=1; total=2")},
          {"2-1", Fragment(1, "number=1; total=2")},
          {"1-2", Fragment(2, "number=2", "report@example.com")},
          {"1-3", Fragment(2, "number=2", "Report@example.com")},
          {"1-4", Fragment(1, "number=\"1\"; total=1", "\"quoted@example.com\"")}});
    EXPECT_EQ(1, ReceivedCount());
    std::string two(kJoined);
    // With total=2 the result is kJoined without its last body line, which works because "Line
    // three." stands at the very end.
    two.resize(two.size() - strlen("Line three.\r\n"));
    EXPECT_EQ(two, StoredSource("<whole@example.com>"));
    std::vector<HObject*> sets = Sets();
    ASSERT_EQ(3u, sets.size());
    std::vector<std::string> waiting;
    for (HObject* set : sets)
        waiting.push_back(std::string(set->GetProperty("PartialID").GetText().GetText()) + "/" +
                          std::to_string(set->GetProperty("ACID").GetInt()));
    // Sorting frees the check from the order of the list. Comparison is by byte, so the capital R
    // comes before q and r.
    std::sort(waiting.begin(), waiting.end());
    EXPECT_EQ((std::vector<std::string>{"Report@example.com/1", "quoted@example.com/1", "report@example.com/2"}),
              waiting);
    EXPECT_EQ(0, StagingFiles());

    // The second fragment of account 2 completes its set in a later pass.
    Pass({{"2-2", Fragment(2, "number=2")}});
    // Account 2's mail has the same Message-ID and text as account 1's, yet it is filed as a
    // second one.
    EXPECT_EQ(2, ReceivedCount());
    EXPECT_EQ(2u, Sets().size());
}

TEST_F(PartialMailsTest, DeletedSetsLoseTheirFragmentFilesAtTheCommit)
{
    Pass({{"1-1", Fragment(1, "number=1; total=3")}, {"1-2", Fragment(2, "number=2", "\"other@example.com\"")}});
    std::vector<HObject*> sets = Sets();
    ASSERT_EQ(2u, sets.size());
    const uint32_t dropped = sets[0]->GetOID();
    const std::vector<uint32_t> files = FragmentIds(sets[0]);
    const std::vector<uint32_t> keptFiles = FragmentIds(sets[1]);
    ASSERT_EQ(1u, files.size());
    EXPECT_TRUE(fs::exists(SourceFile(files[0])));

    // 999999 matches neither set and is passed over without disturbing the deletion of the real
    // one.
    DeletePartialSets(GetLRSystem(), aid_, {dropped, 999999});
    // The deletion leaves the file on disk until the commit; after it, the dropped set's file is
    // gone and the other set's file is still there.
    EXPECT_TRUE(fs::exists(SourceFile(files[0])));
    CommitAndReopen();
    EXPECT_FALSE(fs::exists(SourceFile(files[0])));
    EXPECT_TRUE(fs::exists(SourceFile(keptFiles[0])));
    sets = Sets();
    ASSERT_EQ(1u, sets.size());
    EXPECT_STREQ("other@example.com", sets[0]->GetProperty("PartialID").GetText().GetText());
}

}  // namespace
