/*
 * Exercises the application object directly: how it finds, opens, writes and closes its databases,
 * which root objects and page variables it answers, and how it is attached to a server. Each test
 * starts from a scratch installation holding only a system database, with nobody logged in. Two
 * rules recur. A database's mode can change only while it is closed, and changes reach the disk
 * only at a commit that the mode and the request allow. Stored results are therefore checked after
 * closing, through a second connection or on the file system.
 */
#include "app/HLRSystem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/AppClasses.h"
#include "core/HException.h"
#include "objdb/HCollection.h"
#include "objdb/HNamedItems.h"
#include "objdb/HPersist.h"
#include "objdb/HSQLiteDatabase.h"
#include "server/HLRServer.h"
#include "system/RunSettings.h"
#include "system/FileLinks.h"
#include "system/SystemClasses.h"
#include "tests/system/SystemTestSupport.h"
#include "program/Wiring.h"

namespace {

namespace fs = std::filesystem;

// A user record standing in for the one a list removes.
class UserStub : public HObject {
public:
    explicit UserStub(uint32_t oid) : m_oid(oid) {}
    uint32_t GetOID() override { return m_oid; }

private:
    uint32_t m_oid;
};

// Holds the request arguments and a test server whose post flag decides whether a request counts
// as a form post. There is no user database, so whatever needs one must fail or answer empty.
class HLRSystemTest : public systest::UserDirTest {
protected:
    HLRSystemTest() : systest::UserDirTest("lr-app-system") {}

    void SetUp() override
    {
        systest::UserDirTest::SetUp();
        RegisterSystemClasses();
        RegisterAppClasses();
        SetRequestArguments(&arguments_);
        // The system database: root child "lr" with a version.
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Create(Data("lr.odbx").c_str(), 3));
        HPersist* root = db.CreateObject("Object");
        ASSERT_EQ(1, db.SetRootObject("lr", root));
        // "before" is the starting value that the write test tries to change and then looks for in
        // the file.
        root->SetPropertyCString("Title", "before");
        ASSERT_TRUE(db.Commit(1));
        // Closed by hand, since db lives until the end of SetUp while the application object is
        // built before that.
        db.Close();
        system_ = std::make_unique<HLRSystem>();
        WireApplicationObject(*system_);
        system_->SetServerObject(&server_);
    }
    void TearDown() override
    {
        // The object is closed and destroyed first, while its arguments are still set. The command
        // maker and the file directory are process-wide settings that some tests change, so both
        // are put back for the next test.
        system_->Close();
        system_.reset();
        SetLRCommandFactory(nullptr);
        SetFileDataDirectory("file");
        SetRequestArguments(nullptr);
        systest::UserDirTest::TearDown();
    }

    // The stored "Title" of the system root, read from the file.
    std::string StoredTitle()
    {
        // A second connection shows what really reached the file and not what the application
        // object holds in memory. Callers close that object first.
        HSQLiteDatabase db;
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a string.
        EXPECT_TRUE(db.Open(Data("lr.odbx").c_str(), 1));
        HObject* root = db.GetRootObject("lr");
        std::string title = root != nullptr ? root->GetProperty("Title").GetText().GetText() : "";
        db.Close();
        return title;
    }
    void Touch(const std::string& path)
    {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "x";
    }

    HProperties arguments_;
    systest::TestServer server_;
    std::unique_ptr<HLRSystem> system_;
};

TEST_F(HLRSystemTest, DatabasesHaveTheirNamesAndModesAndAreFoundWithoutRegardToCase)
{
    HLRSystem& s = *system_;
    EXPECT_EQ(&s.GetUserDatabase(), s.FindDatabase("USER"));
    EXPECT_EQ(&s.GetSystemDatabase(), s.FindDatabase("Lr"));
    EXPECT_EQ(&s.GetPersonalDatabase(), s.FindDatabase("personal"));
    EXPECT_EQ(nullptr, s.FindDatabase("Pardel"));
    EXPECT_EQ(nullptr, s.FindDatabase(nullptr));
    EXPECT_EQ(HDatabaseEntry::kReadOnly, s.GetUserDatabase().mode);
    EXPECT_EQ(HDatabaseEntry::kReadOnly, s.GetSystemDatabase().mode);
    EXPECT_EQ(HDatabaseEntry::kReadWrite, s.GetPersonalDatabase().mode);
    EXPECT_STREQ("LRSESSID", s.GetSessionCookieName());
    EXPECT_EQ(&s, &GetLRSystem());

    // A mode changes only while the database is closed.
    EXPECT_TRUE(s.SetDatabaseMode("lr", HDatabaseEntry::kReadWrite));
    // Loading a root object opens the database, which is what makes the next mode change fail.
    ASSERT_NE(nullptr, s.GetObject("LR"));
    EXPECT_FALSE(s.SetDatabaseMode("lr", HDatabaseEntry::kReadOnly));
    // "other" is not one of the databases this method knows, so it is refused here even though the
    // script method ChangeDatabaseMode accepts the name.
    EXPECT_FALSE(s.SetDatabaseMode("other", HDatabaseEntry::kReadOnly));
    EXPECT_EQ(HDatabaseEntry::kReadWrite, s.GetSystemDatabase().mode);
}

TEST_F(HLRSystemTest, SystemDatabaseIsWrittenOnlyAsItsModeAllows)
{
    // One run of open, change, commit and close. The expected title is "after" where the change
    // may be written and "before" where it must be dropped. With kWritableInPost the same mode
    // gives both results, depending on post alone.
    struct Case {
        int32_t mode;
        bool post;
        bool backup;
        const char* expected;
    };
    const Case cases[] = {
        {HDatabaseEntry::kReadOnly, true, false, "before"},
        {HDatabaseEntry::kReadWrite, false, false, "after"},
        {HDatabaseEntry::kWritableInPost, false, false, "before"},
        {HDatabaseEntry::kWritableInPost, true, false, "after"},
        // A backup run writes no database at all.
        {HDatabaseEntry::kReadWrite, true, true, "before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " post " << c.post << " backup " << c.backup);
        // The mode can be set only on a closed database, so each case begins by closing.
        system_->Close();
        server_.post = c.post;
        system_->SetBackupMode(c.backup);
        ASSERT_TRUE(system_->SetDatabaseMode("lr", c.mode));
        HObject* root = system_->GetObject("lr");
        ASSERT_NE(nullptr, root);
        root->SetPropertyCString("Title", "after");
        system_->Commit();
        system_->Close();
        EXPECT_EQ(c.expected, StoredTitle());
        // Back to the stored starting point for the next case.
        if (StoredTitle() != "before") {
            // Backup mode goes off first, as otherwise this repair would be dropped just like the
            // change under test. Plain read-write is used because it does not depend on the post
            // flag.
            system_->SetBackupMode(false);
            system_->SetDatabaseMode("lr", HDatabaseEntry::kReadWrite);
            system_->GetObject("lr")->SetPropertyCString("Title", "before");
            system_->Commit();
            system_->Close();
        }
        system_->SetBackupMode(false);
    }
}

TEST_F(HLRSystemTest, RootObjectsByName)
{
    HLRSystem& s = *system_;
    // Nobody is logged in: no personal database, and none is made.
    EXPECT_EQ(nullptr, s.GetObject("personal"));
    // A failed request for personal data must not leave an empty folder behind.
    EXPECT_FALSE(fs::exists(Data("personal")));
    EXPECT_EQ(&s.GetLogManager(), s.GetObject("logconfig"));
    EXPECT_EQ(&s.GetLogManager(), &GetLogConfig());
    // Each group under its own name in any case; a name that only starts
    // like one is none of them.
    const char* groups[] = {"CustomerDB", "formdb", "MAILDB", "commondb"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(&s.GetDatabaseGroup(i), s.GetObject(groups[i])) << groups[i];
    // Longer, shorter and empty names: only a match of the whole name counts.
    for (const char* near : {"MailDBs", "Mail", "CommonD", "zzz", "", "_StartL"})
        EXPECT_EQ(nullptr, s.GetObject(near)) << near;
    // The groupware link is described in the user database, which this
    // installation lacks.
    EXPECT_EQ(ServerError::DatabaseOpenFailed, systest::ThrownCode([&] { s.GetObject("PardelUsers"); }));
    // No maker is registered in this test, so there is no command object.
    EXPECT_EQ(nullptr, s.GetObject("Command"));
    EXPECT_NE(nullptr, s.GetObject("mime"));
    EXPECT_NE(nullptr, s.GetObject("Profile"));
    // No administrator is listed: everybody counts as one, even before a
    // log-in.
    EXPECT_EQ(1, s.GetProperty("IsAdminUser").GetInt());
}

TEST_F(HLRSystemTest, CommandObjectComesFromTheRegisteredMaker)
{
    // The maker is handed the application object the command will serve.
    static HLRSystem* served = nullptr;
    SetLRCommandFactory([](HLRSystem& system) -> std::unique_ptr<HObject> {
        served = &system;
        return std::make_unique<UserStub>(99);
    });
    // A second application object proves that the maker receives the one that was asked, and not
    // the fixture's.
    HLRSystem other;
    WireApplicationObject(other);
    HObject* command = other.GetObject("Command");
    ASSERT_NE(nullptr, command);
    EXPECT_EQ(99u, command->GetOID());
    EXPECT_EQ(&other, served);
    // The script methods reach the same object without naming it.
    EXPECT_EQ(command, other.GetCommandObject());
}

TEST_F(HLRSystemTest, AttachedToItsServerItGetsItTypedWithTheRunSettings)
{
    HLRServer server;
    WiredServer wired(server);
    // Set before attaching. The run settings in use do not change yet, as the next line checks;
    // they follow the server only once the application is attached.
    server.SetBatch(true);
    EXPECT_FALSE(GetRunSettings().IsBatchRun());
    AttachApplication(server, *system_);
    // Attaching links both sides, and the server is reachable as its own type as well as through
    // the general accessor.
    EXPECT_EQ(system_.get(), server.GetSystemObject());
    EXPECT_EQ(&server, system_->GetAppServer());
    EXPECT_EQ(&server, system_->GetServerObject());
    EXPECT_TRUE(GetRunSettings().IsBatchRun());
    DetachApplication(server, *system_);
    EXPECT_EQ(nullptr, server.GetSystemObject());
    EXPECT_EQ(nullptr, system_->GetAppServer());
    // The settings came with the local server, which ends with this test. They are dropped here
    // and the fixture's server is put back, so that TearDown does not work with a server that is
    // gone.
    system_->SetRunSettings(nullptr);
    system_->SetServerObject(&server_);
}

TEST_F(HLRSystemTest, CreateObjectOnlyInTheKnownDatabases)
{
    // An unknown name answers null, while a known database that cannot be opened throws. Callers
    // have to handle the two differently.
    EXPECT_EQ(nullptr, system_->CreateObject("Object", "Session"));
    EXPECT_EQ(nullptr, system_->CreateObject("Object", "elsewhere"));
    // Nobody logged in: the personal database cannot be opened.
    EXPECT_EQ(ServerError::DatabaseOpenFailed, systest::ThrownCode([&] { system_->CreateObject("Object", "personal"); }));
    EXPECT_NE(nullptr, system_->CreateObject("Object", "LR"));
}

TEST_F(HLRSystemTest, RemovedUserDataGoesOnlyAtAWritableCommit)
{
    const std::string personal = Data("personal/7.odbx");
    const std::string files = dir_ + "/lr/file/personal/7/a.txt";
    const std::string other = Data("personal/8.odbx");
    Touch(personal);
    // The companion file next to the personal database has to go together with it.
    Touch(personal + ".mrr");
    Touch(files);
    Touch(other);
    UserStub user(7);
    // This only notes the user; nothing is deleted until a commit.
    system_->OnUserRemoved(&user);
    ASSERT_EQ(1u, system_->GetRemovedUsers().size());

    // A commit outside a post deletes nothing and must also keep the note, because the second
    // commit below still has to find user 7.
    server_.post = false;
    system_->Commit();
    EXPECT_TRUE(fs::exists(personal));
    EXPECT_TRUE(fs::exists(files));

    server_.post = true;
    system_->Commit();
    EXPECT_FALSE(fs::exists(personal));
    EXPECT_FALSE(fs::exists(personal + ".mrr"));
    EXPECT_FALSE(fs::exists(dir_ + "/lr/file/personal/7"));
    // User 8's file lies in the same folder and shows that only the removed user's data is taken.
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(system_->GetRemovedUsers().empty());
}

// The "personal" and "user" folders stay and are emptied, whereas the thumbnail folder disappears
// as a whole.
TEST_F(HLRSystemTest, AllUsersRemovedEmptiesThePersonalFoldersButKeepsThem)
{
    Touch(Data("personal/3.odbx"));
    Touch(dir_ + "/lr/file/user/3/b.txt");
    Touch(dir_ + "/lr/thumbnail/user/3/t.png");
    system_->OnAllUsersRemoved();
    server_.post = true;
    system_->Commit();
    EXPECT_TRUE(fs::is_empty(Data("personal")));
    EXPECT_TRUE(fs::is_empty(dir_ + "/lr/file/user"));
    EXPECT_FALSE(fs::exists(dir_ + "/lr/thumbnail"));
}

TEST_F(HLRSystemTest, PrintTextAndStorageFileRoot)
{
    HString out("kept");
    // Outside print mode the answer is false and the caller's text is left untouched, not emptied.
    EXPECT_FALSE(system_->GetPrintText(out, "x"));
    EXPECT_STREQ("kept", out.GetText());
    system_->SetPrintMode(true);
    EXPECT_TRUE(system_->GetPrintText(out, "x"));
    EXPECT_STREQ("x", out.GetText());

    EXPECT_STREQ("lr/file", GetFileDataDirectory().GetText());
    // With no storage chosen the directory stays as it is. After SetBackID(12) the same call moves
    // it to "lr/back12/file", and this holds for the whole process until TearDown resets it.
    system_->AfterArguments();
    EXPECT_STREQ("lr/file", GetFileDataDirectory().GetText());
    system_->SetBackID(12);
    system_->AfterArguments();
    EXPECT_STREQ("lr/back12/file", GetFileDataDirectory().GetText());
}

TEST_F(HLRSystemTest, CheckPointAndCloseDatabaseRefuseBlankAndUnknownNames)
{
    EXPECT_FALSE(system_->CheckPoint(" "));
    EXPECT_FALSE(system_->CheckPoint("other"));
    EXPECT_FALSE(system_->CloseDatabase(""));
    // "Pardel" is accepted here although FindDatabase does not list it, and closing it succeeds
    // even when it was never opened.
    EXPECT_TRUE(system_->CloseDatabase("Pardel"));
    ASSERT_NE(nullptr, system_->GetObject("lr"));
    EXPECT_TRUE(system_->CloseDatabase("lr"));
    // Closing ends the connection but keeps the database object, so the pointer may still be used
    // to ask.
    EXPECT_FALSE(system_->GetSystemDatabase().database->IsOpen());
}

}  // namespace

namespace {

TEST_F(HLRSystemTest, PageVariables)
{
    HLRSystem& s = *system_;
    // Nobody logged in: "LoginID" is the empty value, not 0.
    EXPECT_TRUE(s.GetProperty("LoginID").IsEmpty());
    EXPECT_EQ(0, s.GetProperty("IsHeader").GetInt());
    // Set under one spelling and read under another: page variables ignore case on both sides.
    s.SetProperty("isheader", HValue("1"));
    EXPECT_EQ(1, s.GetProperty("IsHeader").GetInt());
    s.SetProperty("ReplyString", HValue("done"));
    EXPECT_STREQ("done", s.GetProperty("replystring").GetText().GetText());
    EXPECT_STREQ("lrsave.bat", s.GetProperty("SaveFileName").GetText().GetText());

    // The administrator's log-in page counts as a log-in page but not yet as a management page.
    arguments_.AddNew("page")->value.SetText("LoginAdmin");
    EXPECT_EQ(1, s.GetProperty("IsLoginPage").GetInt());
    EXPECT_EQ(0, s.GetProperty("IsManagePage").GetInt());

    // Setting a detail twice keeps both; reading answers the first.
    s.SetProperty("SSLDetail", HValue("one"));
    s.SetProperty("SSLDetail", HValue("two"));
    int count = 0;
    // Walks the whole argument list, because a lookup by name returns only the first entry and
    // would hide the second.
    for (HPosition pos = arguments_.GetHeadPosition(); pos != nullptr;)
        if (arguments_.GetNext(pos)->GetName().Compare("SSLDetail") == 0)
            ++count;
    EXPECT_EQ(2, count);
    EXPECT_STREQ("one", s.GetProperty("SSLDetail").GetText().GetText());

    const std::string user = dir_ + "/";
    EXPECT_EQ(user + "lr/data", s.GetProperty("DataPath").GetText().GetText());
    // Choosing storage 3 moves both paths under "lr/back3" at once, without a call to
    // AfterArguments.
    s.SetBackID(3);
    EXPECT_EQ(user + "lr/back3/data", s.GetProperty("DataPath").GetText().GetText());
    EXPECT_EQ(user + "lr/back3/file", s.GetProperty("FilePath").GetText().GetText());
    EXPECT_EQ(3, s.GetProperty("StorageID").GetInt());
}

TEST_F(HLRSystemTest, IsPostChecksTheFormTicketOnlyOnPost)
{
    // A GET never looks at the ticket.
    EXPECT_EQ(0, system_->GetProperty("IsPost").GetInt());
    server_.post = true;
    // This variable tells only whether the request is a post; "IsPost" also demands a valid ticket
    // and throws when there is none.
    EXPECT_EQ(1, system_->GetProperty("IsPostNoCSRF").GetInt());
    // Without a ticket, or without a session whose key it could match.
    EXPECT_EQ(RequestError::FormExpired, systest::ThrownCode([&] { system_->GetProperty("IsPost"); }));
    // There is no session here and so no key to compare with; a ticket must then be refused and
    // not let through.
    arguments_.AddNew("CSRFTicket")->value.SetText("forged");
    EXPECT_EQ(RequestError::FormExpired, systest::ThrownCode([&] { system_->GetProperty("IsPost"); }));
}

}  // namespace

namespace {

// Every kind of file a process writes has its rank in the one lock order,
// the workspace's bulk-mail and template files as its address book's: a
// writer that holds the system's or the users' file never opens one of
// them unseen by the order.
TEST_F(HLRSystemTest, EveryKindOfDataFileHasItsRankInTheLockOrder)
{
    // The rank depends on the folder as well as on the file name: "ws2/post.odbx" has the
    // workspace rank, while the same name under "check/ws2" has none and answers -1.
    const struct {
        const char* file;
        int32_t rank;
    } cases[] = {
        {"personal/7.odbx", HLRSystem::kOwnRank},
        {"mail3/mindex.odbx", HLRSystem::kApplicationRank},
        {"mail3/m3r12.odbx", HLRSystem::kApplicationRank},
        {"form4/findex.odbx", HLRSystem::kApplicationRank},
        {"ws2/customer.odbx", HLRSystem::kWorkSpaceRank},
        {"ws2/c1.odbx", HLRSystem::kWorkSpaceRank},
        {"ws2/post.odbx", HLRSystem::kWorkSpaceRank},
        {"ws2/pctindex.odbx", HLRSystem::kWorkSpaceRank},
        {"ws2/pc1.odbx", HLRSystem::kWorkSpaceRank},
        {"ws2/template.odbx", HLRSystem::kWorkSpaceRank},
        {"lr.odbx", HLRSystem::kSharedRank},
        {"user.odbx", HLRSystem::kSharedRank},
        // A backup copy and a file of no kind are in no order.
        {"check/ws2/post.odbx", -1},
        {"other.odbx", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The full path is passed, as a writer would hand it over, so the kind has to be worked
        // out from the part below the data folder.
        EXPECT_EQ(c.rank, HLRSystem::RankOfWrite(system_.get(), Data(c.file).c_str()));
    }
}

}  // namespace
