// The batch run in process: which checks run for which command, what a
// failure or an unknown command turns into, and that a failed run is closed
// but not committed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/HException.h"
#include "markup/OutputSink.h"
#include "platform/PlatformStdout.h"
#include "server/BatchRun.h"
#include "server/HCGIArgs.h"
#include "server/HLRServer.h"
#include "tests/TestSupport.h"
#include "tests/server/ServerTestSupport.h"
#include "program/Wiring.h"

namespace {

class BatchServer : public HLRServer {
public:
    std::vector<std::string> steps;
    bool available = true;
    bool commandResult = true;
    int throwCode = 0;          // thrown by CheckPage when not 0
    int throwFileCause = 0;     // an HFileException's, thrown by CheckPage when not 0
    const char* throwText = nullptr;

    void PrepareSharedConnection() override {}
    bool IsAvailable() override { return available; }
    void CheckPage() override
    {
        steps.push_back("CheckPage");
        if (throwCode != 0)
            throw HServerException(throwCode, __FILE__, __LINE__);
        if (throwFileCause != 0)
            throw HFileException(throwFileCause);
        if (throwText != nullptr)
            throw throwText;
    }
    void CheckPageAccess() override { steps.push_back("CheckPageAccess"); }
    bool ExecCommand(const char* command) override
    {
        steps.push_back(std::string("Exec ") + command);
        return commandResult;
    }
    void CommitSystem() override { steps.push_back("Commit"); }
    void CloseSystem() override { steps.push_back("Close"); }
};

class BatchRunTest : public lrtest::ScratchDirTest {
protected:
    BatchRunTest() : lrtest::ScratchDirTest("lr-batch") {}

    void SetUp() override
    {
        lrtest::ScratchDirTest::SetUp();
        std::filesystem::create_directories(dir_ + "/lr/data");
        GetCGIArgs().RemoveAll();
        program_ = dir_ + "/lr";
    }
    void TearDown() override { GetCGIArgs().RemoveAll(); }

    // Runs "lr -x <words...>" on server and answers what it wrote to
    // standard output; with err, standard error is caught there.
    std::string RunOn(BatchServer& server, std::vector<std::string> words, std::string* err = nullptr)
    {
        std::vector<std::string> all{program_, "-x"};
        all.insert(all.end(), words.begin(), words.end());
        std::vector<char*> argv;
        for (std::string& word : all)
            argv.push_back(word.data());
        ::testing::internal::CaptureStdout();
        if (err != nullptr)
            ::testing::internal::CaptureStderr();
        batchrun::RunBatch(server, static_cast<int>(argv.size()), argv.data());
        platform::FlushStdout();
        std::string out = ::testing::internal::GetCapturedStdout();
        if (err != nullptr)
            *err = ::testing::internal::GetCapturedStderr();
        return out;
    }
    std::string Run(std::vector<std::string> words) { return RunOn(server_, std::move(words)); }

    std::string program_;
    BatchServer server_;
    WiredServer server_wired_{server_};
};

TEST_F(BatchRunTest, SwitchAloneRunsNoCommandAndCommits)
{
    Run({});
    EXPECT_EQ(server_.GetExitCode(), 0);
    EXPECT_TRUE(server_.IsBatch());
    EXPECT_TRUE(server_.IsPost());
    EXPECT_EQ(server_.steps, (std::vector<std::string>{"CheckPage", "CheckPageAccess", "Commit", "Close"}));
}

TEST_F(BatchRunTest, FailedCommandGivesExitCodeOneWithoutReport)
{
    server_.commandResult = false;
    const std::string out = Run({"Mail", "get"});
    EXPECT_EQ(server_.GetExitCode(), 1);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(server_.IsGet());
    EXPECT_FALSE(server_.IsPost());
    EXPECT_STREQ(server_.GetBatchCommandName().GetText(), "Mail");
}

TEST_F(BatchRunTest, ArchiveInProgressLetsOnlyArchiveAndTaskRun)
{
    server_.available = false;
    Run({"Task"});
    EXPECT_EQ(server_.GetExitCode(), 0);
    EXPECT_EQ(server_.steps, (std::vector<std::string>{"CheckPageAccess", "Exec Task", "Commit", "Close"}));

    BatchServer other;
    WiredServer otherWired(other);
    other.available = false;
    GetCGIArgs().RemoveAll();
    std::string err;
    const std::string out = RunOn(other, {"Mail"}, &err);
    EXPECT_EQ(other.GetExitCode(), 1);
    EXPECT_EQ(err, "10119");
    EXPECT_NE(out.find("Error(10119)"), std::string::npos) << out;
    // Failed: closed, never committed, the command never ran.
    EXPECT_EQ(other.steps, (std::vector<std::string>{"Close"}));
}

TEST_F(BatchRunTest, UpgradeSkipsTheDataVersionCheck)
{
    server_.throwCode = 104;
    Run({"upgrade"});
    EXPECT_EQ(server_.GetExitCode(), 0);
    EXPECT_EQ(server_.steps, (std::vector<std::string>{"CheckPageAccess", "Exec upgrade", "Commit", "Close"}));
}

TEST_F(BatchRunTest, FailuresMapToExitCodes)
{
    struct Case {
        int code;
        int exitCode;
    };
    for (const Case c : {Case{104, 1}, Case{103, 2}, Case{1010, 2}}) {
        BatchServer server;
        WiredServer serverWired(server);
        server.throwCode = c.code;
        GetCGIArgs().RemoveAll();
        std::string err;
        RunOn(server, {"Mail"}, &err);
        EXPECT_EQ(err, std::to_string(c.code));
        EXPECT_EQ(server.GetExitCode(), c.exitCode) << c.code;
        EXPECT_EQ(server.steps.back(), "Close");
    }
}

// A file held past the lock window ends the run as busy (102), not as a
// damaged file (3), in the exit, the code on standard error and the report.
TEST_F(BatchRunTest, AFileHeldPastTheLockWindowIsBusyNotDamaged)
{
    struct Case {
        int cause;
        int code;
    };
    for (const Case c : {Case{kFileErrorLockViolation, 102}, Case{kFileErrorSharingViolation, 102},
                         Case{kFileErrorGeneric, 3}, Case{kFileErrorBadSeek, 4}}) {
        BatchServer server;
        WiredServer serverWired(server);
        server.throwFileCause = c.cause;
        GetCGIArgs().RemoveAll();
        std::string err;
        const std::string out = RunOn(server, {"Mail"}, &err);
        EXPECT_EQ(err, std::to_string(c.code)) << c.cause;
        EXPECT_NE(out.find("Error(" + std::to_string(c.code) + ")"), std::string::npos) << out;
        EXPECT_EQ(server.GetExitCode(), 1) << c.cause;
        EXPECT_EQ(server.steps.back(), "Close");
    }
}

TEST_F(BatchRunTest, MissingDataDirectoryIsReported)
{
    std::filesystem::remove_all(dir_ + "/lr");
    const std::string out = Run({"Mail"});
    // The line end depends on standard output's text mode, which the report
    // writer owns; the text and the exit code are the batch run's.
    EXPECT_EQ(out.rfind("Data directory is not found.\r", 0), 0u) << out;
    EXPECT_EQ(server_.GetExitCode(), 1);
    EXPECT_TRUE(server_.steps.empty());
}

TEST(BatchCommandTest, WithoutADispatcherEveryCommandIsUnknownAndSilent)
{
    HLRServer server;
    WiredServer serverWired(server);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(batchrun::ExecCommandApp(server, "Anything"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A line of a batch file run by sh leaves its CR on the last argument;
// only that one CR goes.
TEST(BatchCommandTest, TrailingCarriageReturnOfTheLastArgumentIsDropped)
{
    struct Case {
        std::vector<std::string> in;
        std::vector<std::string> out;
    } cases[] = {
        {{"lr", "-x", "archive", "-b", "2024/3/5\r"}, {"lr", "-x", "archive", "-b", "2024/3/5"}},
        {{"lr", "-x", "Version\r"}, {"lr", "-x", "Version"}},
        {{"lr", "-x\r", "a\r\r"}, {"lr", "-x\r", "a\r"}},
        {{"lr", "\r"}, {"lr", ""}},
        {{"lr\r"}, {"lr\r"}},
    };
    for (Case& c : cases) {
        std::vector<char*> argv;
        for (std::string& a : c.in)
            argv.push_back(a.data());
        batchrun::DropTrailingCarriageReturn(static_cast<int>(argv.size()), argv.data());
        std::vector<std::string> got(argv.begin(), argv.end());
        EXPECT_EQ(c.out, got);
    }
}

}  // namespace

// ---- the program itself -----------------------------------------------------------------

namespace {

// Runs the built program with args in a scratch installation (its user data
// directory is dir); the exit code, standard error in err.
int RunProgram(const std::string& dir, const std::vector<std::string>& args, std::string& err)
{
    const lrtest::ProgramResult run = lrtest::RunProgram(std::string(LR_TEST_BINARY_DIR) + "/lr", args,
                                                         {{"X_KORVEL_LUMARIND_USER_DIR", dir}});
    err = run.err;
    return run.exitCode;
}

TEST(BatchProgramTest, UnknownCommandFailsWithExitCodeOne)
{
    lrtest::ScratchDir dir("lr-batchprog");
    lrtest::MakeSystemDatabase(dir.Path());
    std::string err;
    EXPECT_EQ(RunProgram(dir.Path(), {"-x", "Anything", "opt=1"}, err), 1);
    EXPECT_EQ(err, "");
    EXPECT_EQ(RunProgram(dir.Path(), {"-x"}, err), 0);
}

}  // namespace
