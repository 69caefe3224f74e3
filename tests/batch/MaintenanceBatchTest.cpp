// The daily check in process against a workspace with an address book, a
// mail application, a form application and bulk mail: the backup is a byte
// copy of every database, and a missing or failed file keeps the previous
// backup and names the problem in the alert file.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "forms/FormApplication.h"
#include "app/HLRSystem.h"
#include "forms/FormClasses.h"
#include "batch/HMaintenanceBatchCommand.h"
#include "maillogic/PostDatabase.h"
#include "platform/PlatformDisk.h"
#include "server/HCGIArgs.h"
#include "server/HLRServer.h"
#include "server/StaticSetup.h"
#include "tests/DamagedFileSupport.h"
#include "tests/maillogic/MailAppTestSupport.h"
#include "platform/PlatformFault.h"

namespace {

namespace fs = std::filesystem;

uint64_t g_freeBytes = 0;
bool FakeFreeBytes(const char*, uint64_t& out)
{
    out = g_freeBytes;
    return true;
}

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void MakeEmptyDatabase(const std::string& path, const char* root)
{
    fs::create_directories(fs::path(path).parent_path());
    fs::remove(path);
    HSQLiteDatabase db;
    ASSERT_TRUE(db.Create(path.c_str(), 3));
    ASSERT_NE(db.SetRootObject(root, db.CreateObject("Object")), 0);
    ASSERT_TRUE(db.Commit(1));
    db.Close();
}


using lrtest::Damage;
using lrtest::DamageFile;
using lrtest::DamageName;

class MaintenanceBatchTest : public mailstoretest::MailAppTest {
protected:
    MaintenanceBatchTest() : mailstoretest::MailAppTest("lr-maintenance", false) {}

    void SetUp() override
    {
        mailstoretest::MailAppTest::SetUp();
        RegisterFormClasses();
        CreatePostDatabases(Workspace());
        form_ = CreateFormApplication(Workspace(), "電話履歴", "", "", "");
        CommitAndReopen();
        ws_ = "ws" + std::to_string(wid_);
        MakeEmptyDatabase(Data(ws_ + "/template.odbx"), "template");
        MakeEmptyDatabase(Data("user.odbx"), "user");
        // One customer data file, named by the index's count.
        MakeEmptyDatabase(Data(ws_ + "/c1.odbx"), "c1");
        ASSERT_EQ(std::system(("sqlite3 '" + Data(ws_ + "/cindex.odbx") + "' .tables >/dev/null").c_str()), 0);
        SetCustomerFileCount(1);
        GetProgramServer().SetSystemObject(system_.get());
        g_freeBytes = uint64_t(1) << 40;
        platform::SetDiskFreeBytesOverride(FakeFreeBytes);
    }
    void TearDown() override
    {
        platform::ArmFaults("");
        platform::SetDiskFreeBytesOverride(nullptr);
        GetProgramServer().SetSystemObject(nullptr);
        mailstoretest::MailAppTest::TearDown();
    }

    void SetCustomerFileCount(int32_t count)
    {
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Open(Data(ws_ + "/cindex.odbx").c_str(), HDatabase::kModeReadWrite));
        db.GetRootObject("cindex")->SetPropertyInt("DBID", count);
        ASSERT_TRUE(db.Commit(1));
        db.Close();
    }

    std::string LogDir() const { return dir_ + "/lr/log/sched/dynamic"; }

    bool Run(const std::vector<std::string>& extra, std::string& log)
    {
        HCGIArgs args;
        for (const char* name : {"-x", "Maintenance"})
            args.AddNamed(name);
        for (const std::string& name : extra)
            args.AddNamed(name.c_str());
        HMaintenanceBatchCommand command;
        ::testing::internal::CaptureStdout();
        const bool result = command.Run(GetProgramServer(), args);
        ::testing::internal::GetCapturedStdout();
        log = Slurp(LogDir() + "/Maintenance_result.log");
        system_->SetDatabaseMode("lr", HDatabaseEntry::kReadWrite);
        return result;
    }

    // Every ".odbx" below the data directory outside the backups, relative.
    std::vector<std::string> LiveDatabases()
    {
        std::vector<std::string> files;
        for (auto it = fs::recursive_directory_iterator(Data("")); it != fs::recursive_directory_iterator(); ++it) {
            const std::string name = it->path().filename().string();
            if (it->is_directory() && (name == "check" || name == "check.new")) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->path().extension() == ".odbx")
                files.push_back(fs::relative(it->path(), Data("")).string());
        }
        return files;
    }

    uint32_t form_ = 0;
    std::string ws_;
};

TEST_F(MaintenanceBatchTest, BackupIsAByteCopyOfEveryDatabaseThatPassesTheIntegrityCheck)
{
    std::string log;
    ASSERT_TRUE(Run({"-noopt"}, log)) << log;
    EXPECT_NE(log.find("Begining to check databases."), std::string::npos) << log;
    EXPECT_NE(log.find("Finished to check databases."), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(Data("alert")));
    EXPECT_FALSE(fs::exists(Data("check.new")));

    const std::vector<std::string> live = LiveDatabases();
    // The workspace's address book, its applications, bulk mail, templates.
    for (const std::string& expected : {ws_ + "/c1.odbx", ws_ + "/pctindex.odbx", ws_ + "/template.odbx",
                                        "mail" + std::to_string(aid_) + "/mindex.odbx",
                                        "form" + std::to_string(form_) + "/findex.odbx", std::string("user.odbx")})
        EXPECT_TRUE(fs::exists(Data("check/" + expected))) << expected;
    for (const std::string& file : live) {
        const std::string copy = Data("check/" + file);
        if (!fs::exists(copy))
            continue;  // a database the list does not name is not backed up
        EXPECT_EQ(Slurp(copy), Slurp(Data(file))) << file;
        const std::string check = "sqlite3 '" + copy + "' 'PRAGMA integrity_check' | grep -qx ok";
        EXPECT_EQ(std::system(check.c_str()), 0) << file;
    }
}

TEST_F(MaintenanceBatchTest, MissingOrFailedFileKeepsThePreviousBackupAndWritesTheAlert)
{
    std::string log;
    ASSERT_TRUE(Run({"-noopt"}, log)) << log;
    const std::string before = Slurp(Data("check/" + ws_ + "/c1.odbx"));
    ASSERT_FALSE(before.empty());
    // A file changed since: the old backup must keep the old bytes.
    MakeEmptyDatabase(Data(ws_ + "/c1.odbx"), "c1-changed");

    platform::ArmFaults("maintenance.backup-copy@5:fail");
    EXPECT_FALSE(Run({"-noopt"}, log));
    EXPECT_NE(log.find("Error (202)"), std::string::npos) << log;
    EXPECT_EQ(Slurp(Data("check/" + ws_ + "/c1.odbx")), before);
    EXPECT_FALSE(fs::exists(Data("check.new")));
    platform::ArmFaults("");

    fs::remove(Data(ws_ + "/c1.odbx"));
    EXPECT_FALSE(Run({"-noopt"}, log));
    EXPECT_NE(log.find("Error : " + ws_ + "/c1.odbx is not found."), std::string::npos) << log;
    EXPECT_NE(log.find("Error (22035)"), std::string::npos) << log;
    EXPECT_EQ(Slurp(Data("alert")), ws_ + "/c1.odbxが存在しません。\n");
    EXPECT_EQ(Slurp(Data("check/" + ws_ + "/c1.odbx")), before);
}

TEST_F(MaintenanceBatchTest, DamagedFileIsNamedAndNothingIsCopied)
{
    const std::string path = Data("mail" + std::to_string(aid_) + "/mail.odbx");
    // A record whose bytes are no object any more.
    const std::string smash = "sqlite3 '" + path + "' 'UPDATE kr_main SET object_data = randomblob(64) WHERE oid = (SELECT max(oid) FROM kr_main) AND oid > 1'";
    ASSERT_EQ(std::system(smash.c_str()), 0);
    std::string log;
    EXPECT_FALSE(Run({}, log));
    EXPECT_NE(log.find("Error (405)"), std::string::npos) << log;
    EXPECT_EQ(Slurp(Data("alert")), path + "が破損しています。\n");
    EXPECT_FALSE(fs::exists(Data("check")));
}


// Every kind of database the check walks, each damaged every way: the check
// names it under "[Invalid database]" and fails, the daily run writes the
// alert and leaves the last good backup byte-equal, and no damaged byte
// reaches the backup.
TEST_F(MaintenanceBatchTest, DamagedFilesOfEveryKindAreReportedAndTheLastGoodBackupStays)
{
    std::string log;
    ASSERT_TRUE(Run({"-noopt"}, log)) << log;
    const std::string mail = "mail" + std::to_string(aid_);
    std::vector<std::string> files = {"lr.odbx", "user.odbx", ws_ + "/c1.odbx", mail + "/mindex.odbx",
                                      mail + "/mail.odbx"};
    for (const std::string& name : LiveDatabases())
        if (name.find("/m" + std::to_string(aid_) + "r1.odbx") != std::string::npos)
            files.push_back(name);
    for (const std::string& file : files) {
        const std::string path = Data(file);
        const std::string good = Slurp(path);
        const std::string backup = Slurp(Data("check/" + file));
        ASSERT_EQ(good, backup) << file;
        for (Damage damage : lrtest::kDamages) {
            SCOPED_TRACE(file + " " + DamageName(damage));
            system_->Close();
            DamageFile(path, damage);

            std::vector<HString> invalid;
            ::testing::internal::CaptureStdout();
            EXPECT_FALSE(CheckDatabaseFile(path.c_str(), nullptr, invalid));
            ::testing::internal::GetCapturedStdout();
            ASSERT_EQ(invalid.size(), 1u);
            EXPECT_STREQ(invalid[0].GetText(), path.c_str());

            EXPECT_FALSE(Run({"-noopt"}, log));
            EXPECT_NE(log.find("Error (405)"), std::string::npos) << log;
            EXPECT_EQ(log.find("Can not open"), std::string::npos) << log;
            EXPECT_EQ(Slurp(Data("alert")), path + "が破損しています。\n");
            EXPECT_EQ(Slurp(Data("check/" + file)), backup);
            EXPECT_FALSE(fs::exists(Data("check.new")));

            system_->Close();
            std::ofstream(path, std::ios::binary | std::ios::trunc) << good;
        }
    }
    // Sound again: the run passes and checks the system database too.
    ASSERT_TRUE(Run({"-noopt"}, log)) << log;
    EXPECT_EQ(log.find("Can not open"), std::string::npos) << log;
}

TEST_F(MaintenanceBatchTest, TooLittleRoomSkipsBackupAndCompactionButSucceeds)
{
    std::string log;
    ASSERT_TRUE(Run({"-noopt", "-nobackup"}, log)) << log;
    EXPECT_FALSE(fs::exists(Data("check")));
    // Less room than the reserve alone: checked, nothing copied, success.
    g_freeBytes = 52428800;
    ASSERT_TRUE(Run({}, log)) << log;
    EXPECT_NE(log.find("No disk spaces to copy databases."), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(Data("check")));
}

}  // namespace
