// "lr -x Upgrade" on a hand-built 2.x installation, through the real
// program: the whole way to the current version, and a failure in the
// e-mail stage that must leave the installation exactly as it was.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "objdb/HCollection.h"
#include "objdb/HObject.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HTarget.h"
#include "tests/TestSupport.h"
#include "tests/batch/OldInstallation.h"
#include "tests/server/ServerTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Every regular file below root by its relative path, with its bytes; the
// database engine's queues of waiters (transaction/turns) are not data.
std::map<std::string, std::string> Snapshot(const std::string& root)
{
    std::map<std::string, std::string> files;
    // A missing root gives an empty map instead of an exception from the directory iterator.
    // Comparing two maps finds added, removed and altered files in one step; directories are not
    // entered, so an empty folder that comes or goes is not noticed.
    if (fs::exists(root))
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const std::string relative = fs::relative(entry.path(), root).string();
            if (entry.is_regular_file() && relative.rfind("transaction/turns/", 0) != 0)
                files[relative] = lrtest::ReadFile(entry.path().string());
        }
    return files;
}

// Fixture around a throwaway directory holding a 2.x installation. Each test runs the built
// program against that directory and then reads its output, the report file and the databases or
// file trees it left behind.
class Upgrade2xBatchTest : public lrtest::ScratchDirTest {
protected:
    Upgrade2xBatchTest() : ScratchDirTest("lr-upgrade2x"), old_(dir_ + "/") {}

    void SetUp() override
    {
        ScratchDirTest::SetUp();
        // The builder made in the constructor is replaced once the base set-up has run, and only
        // this one builds the installation. The tests take mailA and mailB from it.
        old_ = oldinstall::HOldInstallationBuilder(dir_ + "/");
        old_.Build2x();
    }

    lrtest::ProgramResult Lr(const std::vector<std::string>& args)
    {
        // The caller passes what follows "-x", so {"Upgrade", "-B"} runs as "lr -x Upgrade -B".
        // The environment variable points the program at the scratch installation.
        std::vector<std::string> all = {"-x"};
        all.insert(all.end(), args.begin(), args.end());
        return lrtest::RunProgram(lrtest::BuiltProgram(), all,
                                  {{"X_KORVEL_LUMARIND_USER_DIR", dir_ + "/"}, {"TZ", "Asia/Tokyo"}});
    }
    std::string Report() const { return lrtest::ReadFile(dir_ + "/converterror.txt"); }

    oldinstall::HOldInstallationBuilder old_;
};

TEST_F(Upgrade2xBatchTest, AnOldInstallationBecomesCurrentAndKeepsEachServer)
{
    const lrtest::ProgramResult upgrade = Lr({"Upgrade", "-B"});
    ASSERT_EQ(upgrade.exitCode, 0) << upgrade.out << Report();
    EXPECT_FALSE(fs::exists(dir_ + "/converterror.txt"));
    EXPECT_NE(upgrade.out.find("Data files are converted successfully."), std::string::npos) << upgrade.out;

    const lrtest::ProgramResult version = Lr({"Version"});
    EXPECT_NE(version.out.find("5.4.1 - 161031 - 50"), std::string::npos) << version.out;
    const lrtest::ProgramResult maintenance = Lr({"Maintenance", "-noopt"});
    EXPECT_EQ(maintenance.exitCode, 0) << maintenance.out;

    // Each former application sends through its own server.
    HSQLiteDatabase db;
    // The main database is opened directly and read-only, so the check sees what the upgrade
    // stored and cannot change it.
    ASSERT_TRUE(db.Open((dir_ + "/lr/data/lr.odbx").c_str(), HDatabase::kModeReadOnly));
    std::set<std::string> sendServers;
    // The identifiers are those of the old installation: the upgrade has to keep them, or
    // LoadObject would not find the applications.
    for (uint32_t aid : {old_.mailA, old_.mailB}) {
        HObject* application = db.LoadObject(aid);
        ASSERT_NE(application, nullptr) << aid;
        const std::vector<HObject*> servers =
            GetCollectionMembers(ToTarget(application)->GetRelation("MailServers", 3));
        ASSERT_EQ(servers.size(), 1u) << aid;
        sendServers.insert(servers[0]->GetProperty("SendServer").GetText().GetText());
    }
    db.Close();
    // A set drops duplicates, so two applications that ended up sharing one server would leave a
    // single name and fail here.
    EXPECT_EQ(sendServers, (std::set<std::string>{"smtp.a.example.jp", "smtp.b.example.jp"}));
}

TEST_F(Upgrade2xBatchTest, AFailureInTheMailStageRestoresEveryFile)
{
    // A sent-mail data file that no engine can open stops the e-mail stage.
    const std::string folder = "mail" + std::to_string(old_.mailA) + "/";
    // The broken file has to be written before the snapshots below, because it is part of the
    // state the failed upgrade must bring back.
    lrtest::WriteFile(old_.Data(folder + "m" + std::to_string(old_.mailA) + "s1.odbx"), "not a database");
    const auto data = Snapshot(dir_ + "/lr/data");
    const auto files = Snapshot(dir_ + "/lr/file");

    const lrtest::ProgramResult upgrade = Lr({"Upgrade", "-B"});
    EXPECT_EQ(upgrade.exitCode, 1) << upgrade.out;
    const std::string report = Report();
    const size_t mailStage = report.find("Converting e-mail data...");
    ASSERT_NE(mailStage, std::string::npos) << report;
    // The missing form stage line shows that the run ended in the e-mail stage. The error number
    // is searched from that stage's heading onwards, so one reported earlier would not count.
    EXPECT_EQ(report.find("Converting form data..."), std::string::npos) << report;
    EXPECT_NE(report.find("Error-Number(", mailStage), std::string::npos) << report;

    EXPECT_EQ(Snapshot(dir_ + "/lr/data"), data);
    EXPECT_EQ(Snapshot(dir_ + "/lr/file"), files);
    // The backup asked for with -B is used up by the restore, so its folder must not remain.
    EXPECT_FALSE(fs::exists(dir_ + "/lr/backup2"));
}

}  // namespace
