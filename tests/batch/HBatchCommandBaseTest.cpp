// The framework's rules that need no second process: log rotation, the
// deadline on the program clock, the free-space rules of copies (through
// the free-space override) and the stop file's effect on copies and on
// Terminate.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/HLRSystem.h"
#include "batch/HBatchCommandBase.h"
#include "core/ErrorCodes.h"
#include "core/FileSystem.h"
#include "core/HFile.h"
#include "platform/PlatformDisk.h"
#include "server/HCGIArgs.h"
#include "server/HLRServer.h"
#include "tests/system/SystemTestSupport.h"
#include "program/Wiring.h"

namespace {

class ProbeCommand : public HBatchCommandBase {
public:
    explicit ProbeCommand(HLRSystem& system) : HBatchCommandBase(system, "Probe", 1) {}
    bool Execute(HGeneralServer&, HCGIArgs&) override { return true; }
    using HBatchCommandBase::m_noResultFile;
};

uint64_t g_freeBytes = 0;
bool FakeFreeBytes(const char*, uint64_t& out)
{
    out = g_freeBytes;
    return true;
}

class BatchCommandBaseTest : public systest::UserDirTest {
protected:
    BatchCommandBaseTest() : systest::UserDirTest("lr-batchbase") {}
    void TearDown() override
    {
        platform::SetDiskFreeBytesOverride(nullptr);
        SetCurrentTimeStamp(0);
        systest::UserDirTest::TearDown();
    }
    std::string LogDir() const { return dir_ + "/lr/log/sched/dynamic"; }
    // The application object the commands are made with.
    HLRSystem application_;

    std::vector<std::string> DatedCopies() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(LogDir())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("Probe_", 0) == 0 && name != "Probe_result.log")
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Captures what the command writes to standard output during call.
    template <class F>
    std::string Echoed(F call)
    {
        ::testing::internal::CaptureStdout();
        call();
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(BatchCommandBaseTest, FullLogIsRotatedAndNineDatedCopiesStay)
{
    HDateTime when;
    when.Set(2030, 1, 2, 3, 4, 5, 0);
    FreezeCurrentTimeStamp(when.GetTimeStamp());
    std::filesystem::create_directories(LogDir());
    // Nine older copies, and one that only looks like one.
    for (int i = 1; i <= 9; i++)
        Put(LogDir() + "/Probe_2029010100000" + std::to_string(i) + ".log", "old");
    Put(LogDir() + "/Probe_old.log", "not a copy");
    Put(LogDir() + "/Probe.log", std::string(10485760, 'x'));

    ProbeCommand command(application_);
    Echoed([&] { EXPECT_TRUE(command.OpenLog()); });
    command.Finish();
    const std::vector<std::string> copies = DatedCopies();
    ASSERT_EQ(copies.size(), 10u);  // nine dated copies and "Probe_old.log"
    EXPECT_EQ(copies.front(), "Probe_20290101000002.log") << "the oldest went";
    // Named after the program clock (a busy machine may have let a second
    // pass since it was pinned).
    EXPECT_EQ(copies[8].substr(0, 18), "Probe_203001020304");
    EXPECT_EQ(std::filesystem::file_size(LogDir() + "/" + copies[8]), 10485760u);
    EXPECT_LT(std::filesystem::file_size(LogDir() + "/Probe.log"), 200u);

    // One byte less is no reason to rotate.
    Put(LogDir() + "/Probe.log", std::string(10485759, 'x'));
    ProbeCommand again(application_);
    Echoed([&] { EXPECT_TRUE(again.OpenLog()); });
    again.Finish();
    EXPECT_EQ(DatedCopies().size(), 10u);
}

TEST_F(BatchCommandBaseTest, DeadlineFollowsTheProgramClock)
{
    const int32_t start = 1900000000;
    // Still: a real second passing between two steps would move the deadline.
    FreezeCurrentTimeStamp(start);
    ProbeCommand command(application_);
    Echoed([&] { ASSERT_TRUE(command.OpenLog()); });
    command.SetDeadline(start + 10);
    EXPECT_FALSE(command.ShouldStop());
    FreezeCurrentTimeStamp(start + 10);
    EXPECT_FALSE(command.ShouldStop()) << "only a time later than the deadline stops";
    FreezeCurrentTimeStamp(start + 11);
    std::string out = Echoed([&] {
        try {
            command.CheckTimeLimit();
            ADD_FAILURE() << "no exception";
        } catch (const HBatchException& e) {
            EXPECT_EQ(e.GetCode(), LrError::BatchTimeLimit);
        }
    });
    EXPECT_EQ(out, "The time limit has expired!\r\n");
    EXPECT_EQ(command.GetStatus(), HBatchCommandBase::kStatusTimeLimit);
    Echoed([&] { command.Finish(); });

    // A command whose log is not open must not go on.
    ProbeCommand closed(application_);
    EXPECT_TRUE(closed.ShouldStop());
}

TEST_F(BatchCommandBaseTest, CopyChecksTheFreeSpaceInSixtyFourBits)
{
    const std::string source = dir_ + "/source.bin";
    Put(source, std::string(1000, 's'));
    platform::SetDiskFreeBytesOverride(FakeFreeBytes);
    ProbeCommand command(application_);
    Echoed([&] { ASSERT_TRUE(command.OpenLog()); });

    g_freeBytes = 20971519;
    EXPECT_EQ(Echoed([&] { EXPECT_FALSE(command.CopyFileChecked(source.c_str(), (dir_ + "/t1").c_str(), true)); }),
              "Error : No disk free space (20971519)\r\n");
    g_freeBytes = 20971520 + 999;
    EXPECT_EQ(Echoed([&] { EXPECT_FALSE(command.CopyFileChecked(source.c_str(), (dir_ + "/t1").c_str(), true)); }),
              "Error : No disk free space 20972519 < 20972520\r\n");

    // Beyond 4 GiB the figures stay whole: a sparse source of 6 GiB on a
    // disk with 5 GiB free.
    const std::string big = dir_ + "/big.bin";
    {
        HFile file;
        ASSERT_TRUE(file.Open(big.c_str(), kFileWrite | kFileCreate | kFileBinary));
        file.Close();
    }
    ASSERT_EQ(truncate(big.c_str(), 6442450944LL), 0);
    g_freeBytes = 5368709120ULL;
    EXPECT_EQ(Echoed([&] { EXPECT_FALSE(command.CopyFileChecked(big.c_str(), (dir_ + "/t2").c_str(), true)); }),
              "Error : No disk free space 5368709120 < 6463422464\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/t2"));

    g_freeBytes = 1ULL << 40;
    EXPECT_TRUE(command.CopyFileChecked(source.c_str(), (dir_ + "/t3").c_str(), true));
    EXPECT_EQ(Get(dir_ + "/t3"), std::string(1000, 's'));
    EXPECT_NE(Echoed([&] { EXPECT_FALSE(command.CopyFileChecked(source.c_str(), (dir_ + "/t3").c_str(), true)); })
                  .find("Error : Failed to copy, target already exists " + dir_ + "/t3"),
              std::string::npos);
    Echoed([&] { command.Finish(); });
}

TEST_F(BatchCommandBaseTest, StopFileCancelsACopy)
{
    const std::string source = dir_ + "/source.bin";
    Put(source, std::string(100000, 's'));
    ProbeCommand command(application_);
    Echoed([&] { ASSERT_TRUE(command.OpenLog()); });
    Put(LogDir() + "/Probe.end", "");
    const std::string out =
        Echoed([&] { EXPECT_FALSE(command.CopyFileChecked(source.c_str(), (dir_ + "/target").c_str(), false)); });
    EXPECT_EQ(out, "Stop copy " + dir_ + "/target\r\nStop copy " + source + "\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/target"));
    EXPECT_EQ(command.GetStatus(), HBatchCommandBase::kStatusStopRequested);
    EXPECT_EQ(Echoed([&] { command.Finish(); }), "End\r\nRemove " + LogDir() + "/Probe.end\r\nExit\r\n");
}

TEST_F(BatchCommandBaseTest, TerminateNeedsARunningInstanceAndNoPendingStop)
{
    std::filesystem::create_directories(LogDir());
    ProbeCommand command(application_);
    EXPECT_FALSE(command.Terminate(0)) << "nobody runs";
    EXPECT_FALSE(command.IsRunning());

    // Another open holding the log exclusively stands for the running
    // instance.
    HFile running;
    ASSERT_TRUE(running.Open((LogDir() + "/Probe.log").c_str(), 0x4B013));
    EXPECT_TRUE(command.IsRunning());
    EXPECT_TRUE(command.IsLogFileInUse("Probe"));
    EXPECT_TRUE(command.Terminate(0));
    EXPECT_TRUE(std::filesystem::exists(LogDir() + "/Probe.end"));
    EXPECT_FALSE(command.Terminate(0)) << "a stop request is pending";
    running.Close();
    EXPECT_FALSE(command.IsLogFileInUse((LogDir() + "/Probe.log").c_str()));
}

// A stop asked of an instance that was killed before it saw it (or of a
// "-E" killed while it waited) stays behind: the next instance does not
// take it for its own, and a stop asked of that one works as ever.
TEST_F(BatchCommandBaseTest, AStopFileLeftByAnEarlierInstanceDoesNotStopTheNextRun)
{
    std::filesystem::create_directories(LogDir());
    Put(LogDir() + "/Probe.end", "");
    ProbeCommand command(application_);
    const std::string opened = Echoed([&] { ASSERT_TRUE(command.OpenLog()); });
    EXPECT_NE(opened.find("Remove " + LogDir() + "/Probe.end"), std::string::npos) << opened;
    EXPECT_FALSE(command.ShouldStop());
    EXPECT_EQ(command.GetStatus(), HBatchCommandBase::kStatusNone);
    Put(LogDir() + "/Probe.end", "");
    EXPECT_TRUE(command.ShouldStop());
    EXPECT_EQ(command.GetStatus(), HBatchCommandBase::kStatusStopRequested);
    Echoed([&] { command.Finish(); });
    EXPECT_FALSE(std::filesystem::exists(LogDir() + "/Probe.end"));
}

// A command whose work ends in a throw of the kind asked for.
class ThrowingCommand : public HBatchCommandBase {
public:
    ThrowingCommand(HLRSystem& system, int kind) : HBatchCommandBase(system, "Thrower", 1), kind_(kind) {}
    bool Execute(HGeneralServer&, HCGIArgs&) override
    {
        switch (kind_) {
        case 0:
            throw HLRException(LrError::NoSystemRoot);
        case 1:
            throw std::runtime_error("neither");
        case 2:
            throw HBatchStepFailure("broken");
        case 3:
            throw HBatchException(LrError::BatchTimeLimit);
        default:
            throw std::bad_alloc();
        }
    }

private:
    int kind_;
};

TEST_F(BatchCommandBaseTest, FailuresOfTheWorkAreLoggedAndThrownOn)
{
    struct Case {
        int kind;
        const char* line;  // the error line, or null for none
        bool thrownOn;
    } cases[] = {
        {0, "Error : ", true},
        {1, "Error : Unknown exception occurred\r\n", true},
        {2, "Error : Exception occurred (broken)\r\n", true},
        {3, nullptr, false},  // the time limit ends the run in order
        {4, "Error : Memory allocation failure occurred (std::bad_alloc)\r\n", true},
    };
    for (const Case& c : cases) {
        HLRServer server;
        WiredServer serverWired(server);
        HCGIArgs args;
        ThrowingCommand command(application_, c.kind);
        bool thrown = false;
        const std::string out = Echoed([&] {
            try {
                command.Run(server, args);
            } catch (...) {
                thrown = true;
            }
        });
        EXPECT_EQ(thrown, c.thrownOn) << c.kind;
        // A thrown failure gets its exit code from the batch run's report.
        if (!c.thrownOn) {
            EXPECT_EQ(server.GetExitCode(), 1) << c.kind;
        }
        if (c.line != nullptr) {
            EXPECT_NE(out.find(c.line), std::string::npos) << c.kind << " " << out;
        }
        EXPECT_NE(out.find("End\r\n"), std::string::npos) << "finished: " << c.kind;
        // Only the time limit lets the lock go; a failure keeps it.
        const bool released = !std::filesystem::exists(dir_ + "/lr/data/maint");
        EXPECT_EQ(released, c.kind == 3) << c.kind;
        std::filesystem::remove(dir_ + "/lr/data/maint");
    }
}

}  // namespace
