// The compaction command in process: which files a walk compacts, the
// status list that lets a stopped run resume, one named file, and the
// free-space rule (through the free-space override).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "app/HLRSystem.h"
#include "batch/HOptimizeBatchCommand.h"
#include "core/FileSystem.h"
#include "objdb/HSQLiteDatabase.h"
#include "platform/PlatformDisk.h"
#include "server/HCGIArgs.h"
#include "server/HLRServer.h"
#include "server/StaticSetup.h"
#include "tests/system/SystemTestSupport.h"

namespace {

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

// "Optimize", asked to stop (its stop file made) as soon as it runs, as
// "-E" does to a running instance; a stop file there before it runs is an
// earlier instance's and not its own.
class StopAskedOptimize : public HOptimizeBatchCommand {
public:
    StopAskedOptimize(HLRSystem& system, std::string stopFile)
        : HOptimizeBatchCommand(system, "Optimize", false), m_stopFile(std::move(stopFile))
    {
    }
    bool Execute(HGeneralServer& server, HCGIArgs& args) override
    {
        if (!m_stopFile.empty())
            std::ofstream{m_stopFile};
        return HOptimizeBatchCommand::Execute(server, args);
    }

private:
    std::string m_stopFile;
};

class OptimizeBatchTest : public systest::UserDirTest {
protected:
    OptimizeBatchTest() : systest::UserDirTest("lr-optimize") {}
    void TearDown() override
    {
        platform::SetDiskFreeBytesOverride(nullptr);
        systest::UserDirTest::TearDown();
    }
    std::string LogDir() const { return dir_ + "/lr/log/sched/dynamic"; }
    std::string StatusFile() const { return LogDir() + "/Optimize.status"; }
    // The application object the command is made with.
    HLRSystem application_;

    // A sound database with about 1 MiB of free pages for the compaction
    // to give back.
    void MakeDatabase(const std::string& name)
    {
        const std::string path = Data(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        {
            HSQLiteDatabase db;
            ASSERT_TRUE(db.Create(path.c_str(), 3));
            ASSERT_NE(db.SetRootObject("lr", db.CreateObject("Object")), 0);
            ASSERT_TRUE(db.Commit(1));
            db.Close();
        }
        const std::string sql = "sqlite3 '" + path +
                                "' 'CREATE TABLE pad(x); INSERT INTO pad VALUES(zeroblob(1048576)); DROP TABLE pad;'";
        ASSERT_EQ(std::system(sql.c_str()), 0);
    }

    // One run of "Optimize" with these arguments after "-x Optimize"; with
    // stopAsked a stop is asked of it (its ".end" file made) once it runs.
    std::string Run(const std::vector<std::string>& extra, bool& result, bool stopAsked = false)
    {
        HCGIArgs args;
        for (const char* name : {"-x", "Optimize"})
            args.AddNamed(name);
        for (const std::string& name : extra)
            args.AddNamed(name.c_str());
        StopAskedOptimize command(application_, stopAsked ? LogDir() + "/Optimize.end" : std::string());
        ::testing::internal::CaptureStdout();
        result = command.Run(GetProgramServer(), args);
        ::testing::internal::GetCapturedStdout();
        return Slurp(LogDir() + "/Optimize_result.log");
    }
};

TEST_F(OptimizeBatchTest, WalkCompactsEveryDatabaseButTheBackupsAndClearsItsStatus)
{
    MakeDatabase("lr.odbx");
    MakeDatabase("ws1/c1.odbx");
    MakeDatabase("check/lr.odbx");
    MakeDatabase("ws1/check.new/c1.odbx");
    const std::string backup = Slurp(Data("check/lr.odbx"));
    const std::string fresh = Slurp(Data("ws1/check.new/c1.odbx"));
    ASSERT_GT(backup.size(), 1000000u);

    bool ok = false;
    const std::string log = Run({}, ok);
    EXPECT_TRUE(ok) << log;
    EXPECT_LT(std::filesystem::file_size(Data("lr.odbx")), 100000u);
    EXPECT_LT(std::filesystem::file_size(Data("ws1/c1.odbx")), 100000u);
    EXPECT_NE(log.find("Start : " + Data("ws1/c1.odbx")), std::string::npos) << log;
    EXPECT_NE(log.find("Optimized : 1"), std::string::npos) << log;
    EXPECT_EQ(Slurp(Data("check/lr.odbx")), backup);
    EXPECT_EQ(Slurp(Data("ws1/check.new/c1.odbx")), fresh);
    EXPECT_EQ(log.find("check"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(StatusFile())) << "a finished run starts afresh next time";
}

TEST_F(OptimizeBatchTest, StoppedRunKeepsItsStatusAndTheNextRunSkipsWhatItLists)
{
    MakeDatabase("a.odbx");
    MakeDatabase("b.odbx");
    std::filesystem::create_directories(LogDir());
    // A run stopped before its first file keeps the list it had.
    { std::ofstream(StatusFile(), std::ios::binary) << Data("a.odbx") << "\r\n"; }
    bool ok = true;
    std::string log = Run({}, ok, true);
    EXPECT_FALSE(ok);
    EXPECT_NE(log.find("Stop optimize at [" + Data("a.odbx") + "]"), std::string::npos) << log;
    EXPECT_EQ(Slurp(StatusFile()), Data("a.odbx") + "\r\n");

    // The resumed run compacts only what is left.
    log = Run({}, ok);
    EXPECT_TRUE(ok) << log;
    EXPECT_EQ(log.find("Start : " + Data("a.odbx")), std::string::npos) << log;
    EXPECT_NE(log.find("Start : " + Data("b.odbx")), std::string::npos) << log;
    EXPECT_GT(std::filesystem::file_size(Data("a.odbx")), 1000000u);
    EXPECT_LT(std::filesystem::file_size(Data("b.odbx")), 100000u);
    EXPECT_FALSE(std::filesystem::exists(StatusFile()));
}

TEST_F(OptimizeBatchTest, NamedFileIsTheOnlyOneAndLeavesOtherStatusEntries)
{
    MakeDatabase("a.odbx");
    MakeDatabase("b.odbx");
    std::filesystem::create_directories(LogDir());
    { std::ofstream(StatusFile(), std::ios::binary) << "/elsewhere/x.odbx\r\n"; }
    bool ok = false;
    const std::string log = Run({Data("b.odbx")}, ok);
    EXPECT_TRUE(ok) << log;
    EXPECT_GT(std::filesystem::file_size(Data("a.odbx")), 1000000u);
    EXPECT_LT(std::filesystem::file_size(Data("b.odbx")), 100000u);
    EXPECT_EQ(Slurp(StatusFile()).find("/elsewhere/x.odbx\r\n"), 0u);
}

TEST_F(OptimizeBatchTest, FreeSpaceRuleAndBrokenFiles)
{
    platform::SetDiskFreeBytesOverride(FakeFreeBytes);
    // Not a database: the free-space rule decides before any compaction.
    { std::ofstream(Data("big.odbx"), std::ios::binary) << std::string(6 * 1048576, 'x'); }
    struct Case {
        uint64_t free;
        const char* logged;
    };
    const uint64_t needed = 6 * 1048576 + 2 * 10485760ull;
    for (const Case& c : {Case{25 * 1048576ull, "No disk free space ["}, Case{needed, "] < ["},
                          Case{2 * 10485760ull - 1, "No disk free space ["}, Case{needed + 1, "Failed to optimize ["}}) {
        g_freeBytes = c.free;
        bool ok = true;
        const std::string log = Run({}, ok);
        EXPECT_FALSE(ok) << c.free;
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.free << "\n" << log;
        EXPECT_EQ(std::filesystem::file_size(Data("big.odbx")), 6u * 1048576) << c.free;
        // A damaged file is named as such, not with a stale system error.
        if (c.free > needed) {
            EXPECT_NE(log.find("(the file is damaged or is not a database)"), std::string::npos) << log;
            EXPECT_EQ(log.find("No such file or directory"), std::string::npos) << log;
        }
    }

    // A missing named file is logged and the run fails.
    bool ok = true;
    const std::string log = Run({Data("gone.odbx")}, ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(log.find("Not found database [" + Data("gone.odbx") + "]"), std::string::npos) << log;
}

}  // namespace
