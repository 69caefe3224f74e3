/*
 * Checks who counts as an administrator and how the installation's identity, alert and task files
 * are handled. The first group of tests calls the rule functions directly, with users and groups
 * held in memory. The second drives a real application object over a user data directory: SetUp
 * stores a fixed identity in "lr.odbx" and closes it before the object is created, and the tests
 * then write files and read the results back through the object. Nobody is logged in during these
 * tests. The administrator account is shared by the whole process, so it is reset before and after
 * each test.
 */
#include "app/HLRSystemAdmin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "app/AppClasses.h"
#include "app/HLRSystem.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "objdb/HCollection.h"
#include "objdb/HNamedItems.h"
#include "objdb/HSQLiteDatabase.h"
#include "server/HServerLoginServices.h"
#include "system/HGeneralSystem.h"
#include "system/SystemClasses.h"
#include "tests/system/SystemTestSupport.h"
#include "program/Wiring.h"

namespace {

namespace fs = std::filesystem;

// Users and groups by id: a user's account flag; a group's members.
class FakeDirectory : public LRAdminDirectory {
public:
    // hasAccount is written only when the user is found; on false it keeps the caller's value.
    bool FindUser(uint32_t uid, bool& hasAccount) override
    {
        auto it = users.find(uid);
        if (it == users.end())
            return false;
        hasAccount = it->second;
        return true;
    }
    // Members are appended, and the list is not cleared first. An unknown group gives false, while
    // a known but empty one gives true and adds nothing, so callers can meet both cases.
    bool GetGroupMembers(uint32_t gid, std::vector<Member>& members) override
    {
        auto it = groups.find(gid);
        if (it == groups.end())
            return false;
        // The count comes first because users[uid] alone would insert a missing user into the map,
        // and FindUser would then find him. A member without a user entry is reported as having no
        // account.
        for (uint32_t uid : it->second)
            members.push_back({uid, users.count(uid) != 0 && users[uid]});
        return true;
    }
    std::map<uint32_t, bool> users;
    std::map<uint32_t, std::vector<uint32_t>> groups;
};

TEST(LRAdminRules, WhoIsAdministrator)
{
    FakeDirectory dir;
    // Only user 6 has an account. Group 9 exists but is empty, and 42 is used below as an id that
    // names neither a user nor a group.
    dir.users = {{3, false}, {5, false}, {6, true}, {8, false}};
    dir.groups = {{4, {8, 3}}, {9, {}}};
    struct Case {
        const char* what;
        // With 0 every listed user who exists counts; with 1 only those with an account. So for 1,
        // user 5 and group 4 with members 8 and 3 leave nobody who counts, and user 6 is let in as
        // everybody would be.
        int32_t method;
        std::vector<int32_t> uids, gids;
        uint32_t uid;
        bool expected;
    } cases[] = {
        {"empty lists: everybody", 0, {}, {}, 77, true},
        {"listed user", 0, {5}, {}, 5, true},
        {"unlisted user", 0, {5}, {}, 3, false},
        {"only missing users listed: everybody", 0, {42}, {}, 3, true},
        {"empty or missing groups are skipped", 0, {}, {9, 42}, 3, true},
        {"group member", 0, {}, {4}, 8, true},
        {"not a member", 0, {}, {4}, 5, false},
        {"typed accounts, no listed account: everybody", 1, {5}, {4}, 6, true},
        {"typed accounts, listed account", 1, {6}, {}, 5, false},
        {"typed accounts, listed user with account", 1, {5, 6}, {}, 6, true},
        {"id 0 never listed", 0, {0}, {}, 0, true},
    };
    // A list in which nobody counts admits everybody, even user 77, whom the directory does not
    // know. The last case follows from this: id 0 names no user, so listing it is like listing
    // nobody.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, DecideAdminUser(c.uid, c.method, c.uids, c.gids, dir)) << c.what;
}

TEST(LRAdminRules, AdministratorExists)
{
    FakeDirectory dir;
    dir.users = {{5, false}, {6, true}};
    dir.groups = {{4, {5}}, {7, {6}}, {9, {}}};
    // Empty lists give false here, although DecideAdminUser answers true for them: everybody may
    // administer, yet no administrator user exists.
    EXPECT_FALSE(DecideAdminUserExists(0, {}, {}, dir));
    EXPECT_FALSE(DecideAdminUserExists(0, {42}, {9}, dir));
    EXPECT_TRUE(DecideAdminUserExists(0, {5}, {}, dir));
    // User 5 has no account and is also the only member of group 4, so nobody counts with method
    // 1. Adding group 7 below brings in user 6, who has one.
    EXPECT_FALSE(DecideAdminUserExists(1, {5}, {4}, dir));
    EXPECT_TRUE(DecideAdminUserExists(1, {6}, {}, dir));
    EXPECT_TRUE(DecideAdminUserExists(1, {}, {4, 7}, dir));
    EXPECT_TRUE(DecideAdminUserExists(0, {}, {4}, dir));
}

TEST(LRAdminRules, RequestArgumentsNameUsersAndGroups)
{
    HProperties args;
    args.SetSorted(false);
    // One argument name carries both kinds of id: a plain number is a user, a number after "g" or
    // "G" is a group.
    args.AddNew("AdminUIDs")->value.SetCString("3");
    args.AddNew("AdminUIDs")->value.SetCString("g4");
    args.AddNew("AdminUIDs")->value.SetCString("G12");
    // None of these names anybody.
    for (const char* junk : {"abc", "-2", "0", "g", "g-1", "3x", "99999999999"})
        args.AddNew("AdminUIDs")->value.SetCString(junk);
    args.AddNew("AccessAdmin")->value.SetCString("1");
    // Starting from -1, a value neither call should produce, shows that the function really writes
    // its result.
    int32_t keepSelf = -1;
    std::vector<int32_t> uids, gids;
    ReadAdminArguments(&args, keepSelf, uids, gids);
    EXPECT_EQ(1, keepSelf);
    EXPECT_EQ(std::vector<int32_t>({3}), uids);
    EXPECT_EQ(std::vector<int32_t>({4, 12}), gids);

    // Without arguments the outputs are reset rather than left alone: keepSelf goes from 1 to 0
    // and the earlier user 3 disappears.
    ReadAdminArguments(nullptr, keepSelf, uids, gids);
    EXPECT_EQ(0, keepSelf);
    EXPECT_TRUE(uids.empty());
}

TEST(LRAdminRules, ProductIdText)
{
    EXPECT_STREQ("lr-1234567890-00012-00345", FormatProductID(1234567890, 12, 345).GetText());
    // The keys keep only their low 16 bits.
    EXPECT_STREQ("lr-0000000000-00001-65535", FormatProductID(0, 0x10001, -1).GetText());
}

TEST(LRAdminRules, ThumbnailPathStaysInsideItsFolder)
{
    struct Case {
        // The list ends at a null pointer or at the first empty part. For "a", "", "c" the result
        // is "T/a", and "c" is not reached.
        const char* parts[3];
        // A ".." step is refused wherever it stands, after a slash or before a backslash, and even
        // where "a" followed by ".." would only lead back to "T". Two dots inside a longer name,
        // as in "a..b", are allowed.
        bool ok;
        const char* path;
    } cases[] = {
        {{"a", "b.jpg", nullptr}, true, "T/a/b.jpg"},
        {{"a", "", "c"}, true, "T/a"},
        {{"", "x", nullptr}, true, "T"},
        {{"..", "/etc", nullptr}, false, nullptr},
        {{"a/../..", "x", nullptr}, false, nullptr},
        {{"a", "..\\x", nullptr}, false, nullptr},
        {{"a", "..", nullptr}, false, nullptr},
        {{"a..b", "c", nullptr}, true, "T/a..b/c"},
    };
    for (const Case& c : cases) {
        HString out;
        EXPECT_EQ(c.ok, BuildThumbnailPath(out, "T", c.parts)) << c.parts[0];
        // After a refusal the content of out is not checked, so callers should not count on it.
        if (c.ok) {
            EXPECT_STREQ(c.path, out.GetText());
        }
    }
}

// ---- the application object over a user data directory ----------------------------

class HLRSystemAdminTest : public systest::UserDirTest {
protected:
    HLRSystemAdminTest() : systest::UserDirTest("lr-app-admin") {}

    void SetUp() override
    {
        systest::UserDirTest::SetUp();
        RegisterSystemClasses();
        RegisterAppClasses();
        SetRequestArguments(&arguments_);
        ResetAdminAccount();
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Create(Data("lr.odbx").c_str(), 3));
        HPersist* root = db.CreateObject("Object");
        ASSERT_EQ(1, db.SetRootObject("lr", root));
        HPersist* identity = db.CreateObject("Object");
        // These three values are the source of the product id expected later: the time gives
        // 1234567890, the keys 00012 and 00345.
        identity->SetPropertyTimeStamp("TimeStamp", 1234567890);
        identity->SetPropertyInt("_Key1", 12);
        identity->SetPropertyInt("_Key2", 345);
        root->SetObject("_StartLR", identity);
        ASSERT_TRUE(db.Commit(1));
        db.Close();
        system_ = std::make_unique<HLRSystem>();
        WireApplicationObject(*system_);
        system_->SetServerObject(&server_);
    }
    void TearDown() override
    {
        system_->Close();
        system_.reset();
        ResetAdminAccount();
        // The registered pointer leads to a member of this fixture, so it must be withdrawn before
        // the fixture is destroyed.
        SetRequestArguments(nullptr);
        systest::UserDirTest::TearDown();
    }

    // The account object loads its file once; each test starts afresh.
    static void ResetAdminAccount()
    {
        HAdminAccount& account = GetServerLoginServices().GetAdminAccount();
        account = HAdminAccount();
        account.SetPath("lr/data/admin");
        account.SetSessionAccess([](bool create) -> HSession* {
            // The application object is looked up at each call instead of being captured, so the
            // callback, which stays in the shared account, holds no pointer to a test's object.
            auto* general = dynamic_cast<HGeneralSystem*>(FindSystem());
            if (general == nullptr)
                return nullptr;
            return create ? general->GetOrCreateSession(true) : general->GetCurrentSession();
        });
    }
    std::string ReadAdminFile()
    {
        std::ifstream in(Data("admin"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void WriteAdminFile(const std::string& text)
    {
        fs::create_directories(fs::path(Data("admin")).parent_path());
        // The stream is a temporary that closes at the end of the statement, so the text is
        // written out before anything reads the file.
        std::ofstream(Data("admin")) << text;
    }

    HProperties arguments_;
    systest::TestServer server_;
    std::unique_ptr<HLRSystem> system_;
};

TEST_F(HLRSystemAdminTest, ListsComeFromTheAdministratorFile)
{
    // Below the account block each line holds one id, with "g" marking a group. The kinds are
    // mixed here to show that they are sorted into separate lists.
    WriteAdminFile("object admin : Admin\n _md5=\nend\ng4\n3\n7\n");
    system_->GetAdministrators().Load();
    EXPECT_EQ(std::vector<int32_t>({3, 7}), system_->GetAdministrators().GetUIDs());
    EXPECT_EQ(std::vector<int32_t>({4}), system_->GetAdministrators().GetGIDs());
    EXPECT_TRUE(system_->HasAdminEntries());
}

TEST_F(HLRSystemAdminTest, RefusalToLockOutLeavesTheFileAsItWas)
{
    const std::string before = "object admin : Admin\n _md5=\nend\n3\n";
    WriteAdminFile(before);
    // Nobody logged in can keep himself an administrator.
    try {
        // With keepSelf 1 the current user has to remain an administrator, which is impossible
        // without a log-in. The refusal must come before the file is touched.
        system_->GetAdministrators().Set(1, {7}, {4});
        FAIL() << "no exception";
    } catch (const HLRException& e) {
        EXPECT_EQ(LrError::AdminUserFileFailed, e.GetCode());
    }
    EXPECT_EQ(before, ReadAdminFile());
    // Loading again shows that the rejected user 7 has not stayed in the list in memory either.
    system_->GetAdministrators().Load();
    EXPECT_EQ(std::vector<int32_t>({3}), system_->GetAdministrators().GetUIDs());

    // keepSelf 0 empties both lists.
    system_->GetAdministrators().Set(0, {7}, {});
    // The lists are read back from the file, so the check covers what was stored: neither the old
    // user 3 nor the 7 passed to Set is left.
    system_->GetAdministrators().Load();
    EXPECT_FALSE(system_->HasAdminEntries());
    // The id is searched for as a whole line, so that a digit 3 elsewhere in the file does not
    // count.
    EXPECT_EQ(std::string::npos, ReadAdminFile().find("\n3\n"));
}

TEST_F(HLRSystemAdminTest, AccessChecksNeedALogIn)
{
    // Without a log-in each check asks for the log-in page.
    for (auto check : {&HLRSystem::CheckWorkSpaceAccess, &HLRSystem::CheckMailAccess,
                       &HLRSystem::CheckFormAccess, &HLRSystem::CheckCustomerAccess,
                       &HLRSystem::CheckUserAccess}) {
        // Declared inside the loop, so a "Login" from one check cannot hide that the next one
        // failed to switch.
        std::string page;
        try {
            (system_.get()->*check)();
        } catch (const HPageSwitch& to) {
            page = to.GetPageName();
        }
        EXPECT_EQ("Login", page);
    }
}

TEST_F(HLRSystemAdminTest, ProductIdAndFilePaths)
{
    EXPECT_STREQ("lr-1234567890-00012-00345", system_->GetInstallation().GetProductID().GetText().GetText());

    HString external;
    system_->MakeExternalPath(external, "img/a.png");
    EXPECT_STREQ("/krlr540/img/a.png", external.GetText());

    HString alert;
    system_->GetInstallation().GetAlertFilePath(alert);
    EXPECT_EQ(Data("alert"), alert.GetText());
    EXPECT_FALSE(system_->GetInstallation().AlertFileExists());
    fs::create_directories(Data("alert"));
    EXPECT_FALSE(system_->GetInstallation().AlertFileExists()) << "a folder is no alert file";
    // The folder has to go first, since a file cannot be created under the same name.
    fs::remove(Data("alert"));
    std::ofstream(Data("alert")) << "Maintenance tonight\n";
    EXPECT_TRUE(system_->GetInstallation().AlertFileExists());
}

TEST_F(HLRSystemAdminTest, InitProductIdChangesNothingWhenThereIsOne)
{
    EXPECT_FALSE(system_->GetInstallation().GetProductID().IsEmpty());
    EXPECT_FALSE(system_->GetInstallation().InitProductID());
}

TEST_F(HLRSystemAdminTest, InitProductIdMakesAndStoresTheIdentity)
{
    // An installation without identity.
    {
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Open(Data("lr.odbx").c_str(), 2));
        // The identity is removed and committed before the test first asks system_ for its product
        // id.
        db.GetRootObject("lr")->RemoveObject("_StartLR");
        ASSERT_TRUE(db.Commit(1));
        db.Close();
    }
    EXPECT_TRUE(system_->GetInstallation().GetProductID().IsEmpty());
    EXPECT_TRUE(system_->GetInstallation().InitProductID());
    // A separate database object reads the file, which proves that the identity was committed and
    // does not just live in system_.
    HSQLiteDatabase db;
    ASSERT_TRUE(db.Open(Data("lr.odbx").c_str(), 1));
    HObject* identity = db.GetRootObject("lr")->GetObject("_StartLR");
    ASSERT_NE(nullptr, identity);
    EXPECT_FALSE(identity->GetProperty("TimeStamp").IsEmpty());
    const int key2 = identity->GetProperty("_Key2").GetInt();
    // Below 32768 a key fits into the low 16 bits, so the product id shows it unchanged.
    EXPECT_TRUE(key2 >= 0 && key2 < 32768);
    db.Close();
    const std::string id = system_->GetInstallation().GetProductID().GetText().GetText();
    EXPECT_EQ(0u, id.rfind("lr-", 0));
    // The time and keys are not known in advance, so only the prefix and the length are compared:
    // 3 + 10 + 1 + 5 + 1 + 5 = 25 characters.
    EXPECT_EQ(std::string("lr-0000000000-00000-00000").size(), id.size());
}

TEST_F(HLRSystemAdminTest, AlertTextTaskAndFullTextSwitch)
{
    EXPECT_FALSE(system_->GetInstallation().ReadAlertText());
    EXPECT_FALSE(system_->GetInstallation().IsTaskRecent());
    EXPECT_EQ(1, system_->IsFtsUIEnabled());

    std::ofstream(Data("alert")) << "one\r\ntwo";
    // An empty file is enough, because the time of its last change is what counts.
    std::ofstream(Data("Task")) << "";
    // system_ has already been asked while the files were missing, so a new object is used to read
    // them.
    HLRSystem fresh;
    WireApplicationObject(fresh);
    fresh.SetServerObject(&server_);
    EXPECT_TRUE(fresh.GetInstallation().ReadAlertText());
    // The line end "\r\n" becomes "\n", and the last line gets one although the file ends without
    // it.
    EXPECT_STREQ("one\ntwo\n", fresh.GetInstallation().GetAlertText().GetText());
    EXPECT_TRUE(fresh.GetInstallation().IsTaskRecent());
    // The same object must notice the older time, so the answer may not be kept from the call
    // before.
    fs::last_write_time(Data("Task"), fs::file_time_type::clock::now() - std::chrono::hours(2));
    EXPECT_FALSE(fresh.GetInstallation().IsTaskRecent());
    fresh.Close();
}

}  // namespace
