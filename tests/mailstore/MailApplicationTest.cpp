// A mail application's handle: the roots it keeps serve again until a file
// of the group closes or commits, and it never hands out one from before.

#include "app/HLRInner.h"
#include "core/HValue.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "tests/mailstore/MailStoreTestSupport.h"

namespace {

class MailApplicationTest : public mailstoretest::MailStoreTest {
protected:
    void SetUp() override
    {
        MailStoreTest::SetUp();
        aid_ = NewApplication("サポート");
        CommitAndReopen();
        dir_name_ = "mail" + std::to_string(aid_);
    }
    bool IsOpen(const char* file) { return GetMailDBGroup().IsOpen(dir_name_.c_str(), file); }
    static std::string Quot(HObject* top) { return top->GetProperty("Quot").GetText().GetText(); }

    uint32_t aid_ = 0;
    std::string dir_name_;
};

// Every way a file of the group goes (a close, a commit of the group, the
// close of every file at the end of a run) makes the handle open the file
// again: the root it answers afterwards is the file's, the record read
// through it the one committed.
TEST_F(MailApplicationTest, AfterACloseOrCommitTheHandleOpensTheFileAgain)
{
    struct Case {
        const char* name;
        void (*end)(HLRInner& group, const char* dir);
    };
    const Case cases[] = {
        {"commit of the group", [](HLRInner& group, const char*) { group.Commit(false, false); }},
        {"commit and close of the file",
         [](HLRInner& group, const char* dir) {
             group.Commit(false, false);
             group.Close(dir, "mail");
         }},
        {"commit and close of every file",
         [](HLRInner& group, const char*) {
             group.Commit(false, false);
             group.CloseAll();
         }},
        {"commit and close in order",
         [](HLRInner& group, const char*) {
             group.Commit(false, false);
             CloseMailDatabasesInOrder(GetLRSystem());
         }},
        {"close in order with a last file",
         [](HLRInner&, const char*) { CloseMailDatabasesInOrder(GetLRSystem(), "", "none"); }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string quot = "r" + std::to_string(++round) + "> ";
        HMailApplication mail(aid_);
        HObject* top = mail.GetMailTop(true);
        top->SetPropertyCString("Quot", quot.c_str());
        HLRInner& group = mail.Group();
        c.end(group, dir_name_.c_str());
        // Closed for good where the case closes it; after a commit alone the
        // file may stay open, and then the root is still the file's.
        if (!IsOpen("mail")) {
            HObject* again = mail.GetMailTop(false);
            EXPECT_TRUE(IsOpen("mail")) << "a root from before the close was handed out";
            EXPECT_EQ(quot, Quot(again));
        } else {
            EXPECT_EQ(quot, Quot(mail.GetMailTop(false)));
        }
        // A handle made now reads the same.
        EXPECT_EQ(quot, Quot(HMailApplication(aid_).GetMailTop(false)));
        // The written value stays after the run's end.
        GetMailDBGroup().CloseAll();
        EXPECT_EQ(quot, Quot(mail.GetMailTop(false)));
    }
}

// Between closes a root is looked up once; a read root does not serve a
// write, which opens the file for writing, and a new data file made by the
// handle is reached through it at once.
TEST_F(MailApplicationTest, RootsServeAgainUntilTheGroupChanges)
{
    HMailApplication mail(aid_);
    HObject* read = mail.GetMailIndexTop(false);
    HLRInner& group = mail.Group();
    const uint64_t changes = group.GetChangeCount();
    EXPECT_EQ(read, mail.GetMailIndexTop(false));
    EXPECT_EQ(changes, group.GetChangeCount());
    EXPECT_FALSE(group.IsOpenForWriting(dir_name_.c_str(), "mindex"));

    HObject* written = mail.GetMailIndexTop(true);
    ASSERT_NE(nullptr, written);
    EXPECT_TRUE(group.IsOpenForWriting(dir_name_.c_str(), "mindex"));
    EXPECT_EQ(written, mail.GetMailIndexTop(false));

    const uint32_t dbid = mail.NextReceivedDBID();
    ASSERT_NE(0u, dbid);
    EXPECT_NE(nullptr, mail.GetReceivedDBMails(dbid, true));
    EXPECT_NE(nullptr, HMailApplication(aid_).GetReceivedDBMails(dbid, false));
    // A handle handed the group reads the same files.
    HMailApplication given(aid_, group);
    EXPECT_EQ(mail.GetMailIndexTop(false), given.GetMailIndexTop(false));
}

// A handle kept over the end of a run (the system object closes its
// databases and opens them again) finds the group and its files anew.
TEST_F(MailApplicationTest, AHandleKeptOverTheEndOfARunReadsTheCommittedFile)
{
    HMailApplication mail(aid_);
    HObject* top = mail.GetMailTop(true);
    top->SetPropertyCString("Quot", "| ");
    CommitAndReopen();
    EXPECT_EQ("| ", Quot(mail.GetMailTop(false)));
    EXPECT_TRUE(IsOpen("mail"));
}

} // namespace
