// The database registry: opening each file once per run, the mode of the
// first open, roots, commits of write entries only, replacing databases and
// deletions queued until the next commit.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/HLRInner.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HTarget.h"
#include "tests/system/SystemTestSupport.h"
#include "program/Wiring.h"

namespace {

namespace fs = std::filesystem;

// A system object whose "DataPath" a test sets (a viewed storage); empty
// leaves the system's own answer.
class StorageSystem : public systest::TestSystem {
public:
    const HValue& GetProperty(const char* name) override
    {
        if (!path.empty() && std::string(name) == "DataPath")
            return value.SetString(HString(path.c_str()));
        return HSystem::GetProperty(name);
    }
    std::string path;
    HValue value;
};

class HLRInnerTest : public systest::UserDirTest {
protected:
    HLRInnerTest() : systest::UserDirTest("lr-inner") {}

    void SetUp() override
    {
        systest::UserDirTest::SetUp();
        system_.SetServerObject(&server_);
    }

    // The root object stored under key in the file, read afresh; -1 when the
    // file has no such root, else its integer property "N" (0 when unset).
    int ReadN(const std::string& folder, const std::string& key)
    {
        HSQLiteDatabase db;
        if (!db.Open(Data(folder + "/" + key + ".odbx").c_str(), HDatabase::kModeReadOnly))
            return -2;
        HObject* root = db.LoadRoot() == nullptr ? nullptr : db.GetRootObject(key.c_str());
        const int n = root == nullptr ? -1 : root->GetProperty("N").GetInt();
        db.Close();
        return n;
    }

    systest::TestServer server_;
    StorageSystem system_;
    bool system_wired_ = (WireSystemObject(system_), true);
};

TEST_F(HLRInnerTest, CreateDatabaseMakesAnEmptyFileWithItsRootAndReplacesAnOldOne)
{
    HLRInner inner;
    ASSERT_TRUE(inner.CreateDatabase("mail3", "MIndex", true));
    EXPECT_TRUE(fs::is_regular_file(Data("mail3/mindex.odbx")));
    EXPECT_TRUE(fs::is_directory(dir_ + "/lr/file/mail3/mindex"));
    EXPECT_TRUE(inner.GetEntries().empty());

    HObject* root = inner.OpenRoot("mail3", "mindex", HLRInner::kModeWrite);
    ASSERT_NE(root, nullptr);
    root->SetPropertyInt("N", 7);
    inner.Commit(false, false);
    inner.CloseAll();
    ASSERT_EQ(ReadN("mail3", "mindex"), 7);

    // Made again: the old content is gone, the root is a fresh "Object".
    ASSERT_TRUE(inner.CreateDatabase("mail3", "mindex", false));
    EXPECT_EQ(ReadN("mail3", "mindex"), 0);
    root = inner.OpenRoot("mail3", "mindex", HLRInner::kModeRead);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(static_cast<HPersist*>(root)->GetClassName(), "Object");
}

TEST_F(HLRInnerTest, BlankUnsafeOrMissingNamesAnswerNothing)
{
    HLRInner inner;
    ASSERT_TRUE(inner.CreateDatabase("ws1", "template", false));
    EXPECT_EQ(inner.Open("", "template", 1), nullptr);
    EXPECT_EQ(inner.Open("ws1", "  ", 1), nullptr);
    EXPECT_EQ(inner.Open("ws1", "post", 1), nullptr);
    EXPECT_EQ(inner.Open("../lr/data/ws1", "template", 1), nullptr);
    EXPECT_EQ(inner.Open("ws1", "../ws1/template", 1), nullptr);
    EXPECT_FALSE(inner.CreateDatabase("..", "x", false));
    EXPECT_FALSE(inner.CreateDatabase("ws1", " ", false));
    EXPECT_TRUE(inner.GetEntries().empty());
    EXPECT_FALSE(inner.Close("ws1", "template"));
}

TEST_F(HLRInnerTest, TheFirstOpenDecidesTheModeAndNamesIgnoreCase)
{
    HLRInner inner;
    ASSERT_TRUE(inner.CreateDatabase("mail3", "mindex", false));
    HLRInnerEntry* first = inner.Open("mail3", "mindex", HLRInner::kModeWrite);
    ASSERT_NE(first, nullptr);
    HLRInnerEntry* again = inner.Open("MAIL3", "MINDEX", HLRInner::kModeRead);
    EXPECT_EQ(again, first);
    EXPECT_EQ(inner.GetEntries().size(), 1u);
    EXPECT_EQ(again->GetOpenMode(), HLRInner::kModeWrite);
    EXPECT_TRUE(again->IsWritable());

    // Names that join to the same text are other files.
    ASSERT_TRUE(inner.CreateDatabase("mail3m", "index", false));
    HLRInnerEntry* other = inner.Open("mail3m", "INDEX", HLRInner::kModeRead);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, first);
    EXPECT_EQ(inner.Open("mail3", "MIndex", HLRInner::kModeRead), first);
    EXPECT_TRUE(inner.IsOpen("Mail3M", "Index"));
    EXPECT_FALSE(inner.IsOpen("mail3", "index"));
    EXPECT_TRUE(inner.Close("mail3m", "index"));

    EXPECT_TRUE(inner.Close("Mail3", "MIndex"));
    EXPECT_TRUE(inner.GetEntries().empty());
    EXPECT_FALSE(inner.Close("mail3", "mindex"));
}

// A walk closes what it opened and leaves what was open before it began,
// whether opened for reading or writing and in whichever group; scopes nest.
TEST_F(HLRInnerTest, AKeepOpenScopeLeavesOpenOnlyWhatWasOpenBeforeIt)
{
    HLRInner inner;
    HLRInner other;
    for (const char* name : {"held", "written", "walked", "inner"})
        ASSERT_TRUE(inner.CreateDatabase("ws1", name, false));
    ASSERT_TRUE(other.CreateDatabase("ws2", "held", false));
    ASSERT_NE(nullptr, inner.Open("ws1", "held", HLRInner::kModeRead));
    ASSERT_NE(nullptr, inner.Open("ws1", "written", HLRInner::kModeWrite));
    ASSERT_NE(nullptr, other.Open("ws2", "held", HLRInner::kModeRead));
    {
        HLRInner::KeepOpenScope keep;
        ASSERT_NE(nullptr, inner.Open("ws1", "walked", HLRInner::kModeRead));
        {
            HLRInner::KeepOpenScope nested;
            ASSERT_NE(nullptr, inner.Open("ws1", "inner", HLRInner::kModeRead));
            EXPECT_FALSE(inner.CloseIfRead("ws1", "walked"));
            EXPECT_TRUE(inner.Close("ws1", "inner"));
        }
        EXPECT_FALSE(inner.CloseIfRead("ws1", "held"));
        EXPECT_FALSE(inner.Close("ws1", "written"));
        EXPECT_FALSE(other.Close("ws2", "held"));
        EXPECT_TRUE(inner.CloseIfRead("ws1", "walked"));
    }
    EXPECT_TRUE(inner.IsOpen("ws1", "held"));
    EXPECT_TRUE(inner.IsOpenForWriting("ws1", "written"));
    EXPECT_TRUE(other.IsOpen("ws2", "held"));
    EXPECT_FALSE(inner.IsOpen("ws1", "walked"));
    // Once the scope is gone, closing works as before.
    EXPECT_TRUE(inner.CloseIfRead("ws1", "held"));
    EXPECT_TRUE(inner.Close("ws1", "written"));
    EXPECT_TRUE(other.Close("ws2", "held"));
}

TEST_F(HLRInnerTest, AWriteOpenAfterAReadOpenKeepsTheWrite)
{
    HLRInner inner;
    ASSERT_TRUE(inner.CreateDatabase("mail3", "mindex", false));
    HLRInnerEntry* read = inner.Open("mail3", "mindex", HLRInner::kModeRead);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read, inner.Open("mail3", "mindex", HLRInner::kModeRead));
    // A read entry is not committed (its commit would fail and throw).
    EXPECT_NO_THROW(inner.Commit(false, false));
    EXPECT_NO_THROW(inner.Commit(true, false));

    // Unchanged, it opens again for writing, and what is written then is
    // committed.
    HObject* root = inner.OpenRoot("mail3", "mindex", HLRInner::kModeWrite);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(inner.GetEntries().size(), 1u);
    EXPECT_EQ(inner.GetEntries()[0]->GetOpenMode(), HLRInner::kModeWrite);
    root->SetPropertyInt("N", 7);
    inner.Commit(false, false);
    inner.CloseAll();
    HObject* stored = inner.OpenRoot("mail3", "mindex", HLRInner::kModeRead);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->GetProperty("N").GetInt(), 7);

    // A read entry already changed in memory cannot be turned into a write
    // one without losing that change: refused instead of dropped later.
    stored->SetPropertyInt("N", 8);
    EXPECT_EQ(systest::ThrownCode([&] { inner.Open("mail3", "mindex", HLRInner::kModeWrite); }), ServerError::CommitFailed);
}

// A page shows a file's records, then calls something that writes the same
// file (showing an enclosed mail records its download): the records it holds
// must outlive that write open, and stay the file's records when nothing
// changed the file in between.
TEST_F(HLRInnerTest, AWriteOpenOfAFileAlreadyReadKeepsTheObjectsHandedOut)
{
    HLRInner inner;
    ASSERT_TRUE(inner.CreateDatabase("mail3", "m1", false));
    {
        HObject* root = inner.OpenRoot("mail3", "m1", HLRInner::kModeWrite);
        ASSERT_NE(root, nullptr);
        HLRInnerEntry* entry = inner.Open("mail3", "m1", HLRInner::kModeWrite);
        HPersist* mail = entry->CreateObject("Object");
        ASSERT_EQ(root->SetObject("mail", mail), 1);
        mail->SetPropertyInt("N", 1);
        inner.Commit(false, false);
        inner.CloseAll();
    }

    // Unchanged in between (read under the page's hold): the same objects,
    // now written with the file.
    {
        HSQLiteDatabase::ReadHoldScope hold;
        HObject* root = inner.OpenRoot("mail3", "m1", HLRInner::kModeRead);
        ASSERT_NE(root, nullptr);
        HObject* mail = root->GetObject("mail");
        ASSERT_NE(mail, nullptr);
        const uint32_t oid = mail->GetOID();
        HLRInnerEntry* write = inner.Open("mail3", "m1", HLRInner::kModeWrite);
        ASSERT_NE(write, nullptr);
        EXPECT_EQ(write->GetOpenMode(), HLRInner::kModeWrite);
        EXPECT_EQ(mail->GetProperty("N").GetInt(), 1);
        EXPECT_EQ(inner.GetObject("mail3", "m1", oid, HLRInner::kModeWrite), mail);
        EXPECT_EQ(inner.OpenRoot("mail3", "m1", HLRInner::kModeWrite), root);
        EXPECT_EQ(root->GetObject("mail"), mail);
        mail->SetPropertyInt("N", 2);
        inner.Commit(false, false);
        inner.CloseAll();
    }
    HObject* stored = nullptr;
    {
        HLRInner fresh;
        HObject* root = fresh.OpenRoot("mail3", "m1", HLRInner::kModeRead);
        ASSERT_NE(root, nullptr);
        stored = root->GetObject("mail");
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->GetProperty("N").GetInt(), 2);
    }

    // Changed by another writer in between: the old objects stay readable
    // with what they held (and hold one another), the file's own come
    // afresh, and a change made to an old one fails the commit instead of
    // undoing the other writer's.
    HObject* root = inner.OpenRoot("mail3", "m1", HLRInner::kModeRead);
    ASSERT_NE(root, nullptr);
    HObject* mail = root->GetObject("mail");
    ASSERT_NE(mail, nullptr);
    {
        HSQLiteDatabase other;
        ASSERT_TRUE(other.Open(Data("mail3/m1.odbx").c_str(), HDatabase::kModeReadWrite));
        HObject* otherRoot = other.LoadRoot() == nullptr ? nullptr : other.GetRootObject("m1");
        ASSERT_NE(otherRoot, nullptr);
        otherRoot->GetObject("mail")->SetPropertyInt("N", 3);
        ASSERT_TRUE(other.Commit(0));
        ASSERT_TRUE(other.Close());
    }
    ASSERT_NE(inner.Open("mail3", "m1", HLRInner::kModeWrite), nullptr);
    EXPECT_EQ(mail->GetProperty("N").GetInt(), 2);
    EXPECT_EQ(root->GetObject("mail"), mail);
    HObject* currentRoot = inner.OpenRoot("mail3", "m1", HLRInner::kModeWrite);
    ASSERT_NE(currentRoot, nullptr);
    EXPECT_NE(currentRoot, root);
    EXPECT_EQ(currentRoot->GetObject("mail")->GetProperty("N").GetInt(), 3);
    HObject* current = inner.GetObject("mail3", "m1", mail->GetOID(), HLRInner::kModeWrite);
    ASSERT_NE(current, nullptr);
    EXPECT_NE(current, mail);
    EXPECT_EQ(current->GetProperty("N").GetInt(), 3);
    const uint32_t mailOid = current->GetOID();
    mail->SetPropertyInt("N", 4);
    EXPECT_EQ(systest::ThrownCode([&] { inner.Commit(false, false); }), ServerError::CommitFailed);
    inner.CloseAll();
    HSQLiteDatabase check;
    ASSERT_TRUE(check.Open(Data("mail3/m1.odbx").c_str(), HDatabase::kModeReadOnly));
    HObject* checkRoot = check.LoadRoot() == nullptr ? nullptr : check.GetRootObject("m1");
    ASSERT_NE(checkRoot, nullptr);
    EXPECT_EQ(checkRoot->GetObject("mail")->GetProperty("N").GetInt(), 3);
    check.Close();

    // Gone before the write open: no entry, and what was read stays
    // readable until the group ends.
    HObject* last = inner.GetObject("mail3", "m1", mailOid, HLRInner::kModeRead);
    ASSERT_NE(last, nullptr);
    fs::remove(Data("mail3/m1.odbx"));
    EXPECT_EQ(inner.Open("mail3", "m1", HLRInner::kModeWrite), nullptr);
    EXPECT_FALSE(inner.IsOpen("mail3", "m1"));
    EXPECT_EQ(last->GetProperty("N").GetInt(), 3);
}

TEST_F(HLRInnerTest, CommitKeepsWriteEntriesAndCloseDropsUncommittedWork)
{
    HLRInner inner;
    ASSERT_TRUE(inner.CreateDatabase("form2", "form", false));
    ASSERT_TRUE(inner.CreateDatabase("form2", "findex", false));
    HObject* kept = inner.OpenRoot("form2", "form", HLRInner::kModeWrite);
    HObject* dropped = inner.OpenRoot("form2", "findex", HLRInner::kModeWrite);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(dropped, nullptr);
    kept->SetPropertyInt("N", 1);
    inner.Commit(false, false);
    dropped->SetPropertyInt("N", 2);
    EXPECT_TRUE(inner.Close("form2", "findex"));
    inner.CloseAll();
    EXPECT_EQ(ReadN("form2", "form"), 1);
    EXPECT_EQ(ReadN("form2", "findex"), 0);

    // Objects are reached by id through the entry.
    HObject* root = inner.OpenRoot("form2", "form", HLRInner::kModeRead);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(inner.GetObject("form2", "form", root->GetOID(), HLRInner::kModeRead), root);
    EXPECT_EQ(inner.GetObject("form2", "form", 9999, HLRInner::kModeRead), nullptr);
}

// Files that commit together share the connection of the scope's file:
// whichever of them closes first after the commit, and however (one by one,
// all at once), the committed changes of every one of them are stored.
TEST_F(HLRInnerTest, FilesThatCommitTogetherKeepTheirChangesWhicheverClosesFirst)
{
    struct Case {
        const char* what;
        std::function<void(HLRInner&)> close;
    };
    const Case cases[] = {
        {"the scope's file first", [](HLRInner& inner) {
             EXPECT_TRUE(inner.Close("mail4", "mctindex"));
             EXPECT_TRUE(inner.Close("mail4", "m4r1"));
         }},
        {"the joined file first", [](HLRInner& inner) {
             EXPECT_TRUE(inner.Close("mail4", "m4r1"));
             EXPECT_TRUE(inner.Close("mail4", "mctindex"));
         }},
        {"all at once", [](HLRInner& inner) { inner.CloseAll(); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        HLRInner inner;
        if (n == 1) {
            ASSERT_TRUE(inner.CreateDatabase("mail4", "mctindex", false));
            ASSERT_TRUE(inner.CreateDatabase("mail4", "m4r1", false));
        }
        {
            HLRInner::CommitTogetherScope together(inner, "mail4", "mctindex");
            HObject* owner = inner.OpenRoot("mail4", "mctindex", HLRInner::kModeWrite);
            ASSERT_NE(owner, nullptr);
            const int32_t room = inner.TogetherRoom();
            HObject* joined = inner.OpenRoot("mail4", "m4r1", HLRInner::kModeWrite);
            ASSERT_NE(joined, nullptr);
            // The second file joined the first one's connection.
            EXPECT_EQ(room - 1, inner.TogetherRoom());
            owner->SetPropertyInt("N", 10 * n);
            joined->SetPropertyInt("N", 10 * n + 1);
        }
        inner.Commit(false, false);
        c.close(inner);
        EXPECT_EQ(ReadN("mail4", "mctindex"), 10 * n);
        EXPECT_EQ(ReadN("mail4", "m4r1"), 10 * n + 1);
    }
}

TEST_F(HLRInnerTest, OpenRootWithoutThatRootClosesTheFileAgain)
{
    HLRInner inner;
    ASSERT_TRUE(inner.CreateDatabase("ws4", "post", false));
    // The file exists but holds its root under another name.
    fs::copy_file(Data("ws4/post.odbx"), Data("ws4/pctindex.odbx"));
    EXPECT_EQ(inner.OpenRoot("ws4", "pctindex", HLRInner::kModeWrite), nullptr);
    EXPECT_TRUE(inner.GetEntries().empty());
    EXPECT_EQ(inner.OpenRoot("ws4", "pctindex", HLRInner::kModeRead), nullptr);
    EXPECT_TRUE(inner.GetEntries().empty());
    EXPECT_NE(inner.OpenRoot("ws4", "post", HLRInner::kModeRead), nullptr);
    EXPECT_EQ(inner.GetEntries().size(), 1u);
}

TEST_F(HLRInnerTest, DeletionsWaitForTheNextCommit)
{
    HLRInner inner;
    ASSERT_TRUE(inner.CreateDatabase("mail5", "mail", true));
    lrtest::WriteFile(Data("mail5/mail.odbx.mrr"), "mirror");
    lrtest::WriteFile(dir_ + "/lr/file/mail5/mail/a.txt", "attachment");
    fs::create_directories(dir_ + "/extra/sub");

    inner.RemoveDatabase("mail5", "Mail", true);
    inner.AddRemoveDir((dir_ + "/extra").c_str());
    EXPECT_TRUE(fs::exists(Data("mail5/mail.odbx")));
    EXPECT_TRUE(fs::exists(Data("mail5/mail.odbx.mrr")));
    EXPECT_TRUE(fs::exists(dir_ + "/lr/file/mail5/mail/a.txt"));
    EXPECT_TRUE(fs::exists(dir_ + "/extra"));

    inner.Commit(false, true);
    EXPECT_FALSE(fs::exists(Data("mail5/mail.odbx")));
    EXPECT_FALSE(fs::exists(Data("mail5/mail.odbx.mrr")));
    EXPECT_FALSE(fs::exists(dir_ + "/lr/file/mail5/mail"));
    EXPECT_FALSE(fs::exists(dir_ + "/extra"));
    EXPECT_TRUE(inner.GetRemoveFiles().empty());
    EXPECT_TRUE(inner.GetRemoveDirs().empty());
}

TEST_F(HLRInnerTest, DestructionDeletesNothingQueued)
{
    {
        HLRInner inner;
        ASSERT_TRUE(inner.CreateDatabase("ws2", "customer", false));
        ASSERT_NE(inner.Open("ws2", "customer", HLRInner::kModeWrite), nullptr);
        inner.RemoveDatabase("ws2", "customer", false);
    }
    EXPECT_TRUE(fs::exists(Data("ws2/customer.odbx")));
}

TEST_F(HLRInnerTest, TheSystemsDataPathIsUsedWhenItAnswersOne)
{
    const std::string storage = dir_ + "/lr/back3/data";
    fs::create_directories(storage + "/ws1");
    system_.path = storage;
    HLRInner inner;
    ASSERT_TRUE(inner.CreateDatabase("ws1", "template", false));
    EXPECT_TRUE(fs::is_regular_file(storage + "/ws1/template.odbx"));
    EXPECT_FALSE(fs::exists(Data("ws1/template.odbx")));
    EXPECT_NE(inner.OpenRoot("ws1", "template", HLRInner::kModeRead), nullptr);
}

}  // namespace
