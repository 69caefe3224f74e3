// The maintenance lock of batch commands seen from outside: the real
// program's pages and routine, and the test twin's "Loop" command, against
// a scratch installation. A lock whose holder was killed is taken over by
// the next "lr -x Task"; a live holder keeps every page at 503 and says
// which command runs; a lock carried into a copied installation, and a lock
// file of the older form, are understood.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/TestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Result = lrtest::ProgramResult;

std::string BinaryDir()
{
    const char* dir = std::getenv("LR_TEST_BINARY_DIR");
    return dir != nullptr ? dir : LR_TEST_BINARY_DIR;
}

class MaintenanceLockTest : public lrtest::ScratchDirTest {
protected:
    MaintenanceLockTest() : lrtest::ScratchDirTest("lr-maintlock") {}

    void SetUp() override
    {
        lrtest::ScratchDirTest::SetUp();
        Install(dir_);
    }
    void TearDown() override
    {
        for (pid_t pid : started_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // An installation with the shipped maintenance page and one page of
    // its own.
    static void Install(const std::string& dir)
    {
        fs::create_directories(dir + "/lr/page");
        lrtest::MakeSystemDatabase(dir, 50);
        lrtest::MakeUserDatabase(dir);
        fs::create_symlink(lrtest::BuiltProgram(), dir + "/lr.exe");
        for (const char* page : {"LRMaintenance.html", "PartsArchiveUnfinished.html", "PartsMaintenanceClear.html"})
            fs::copy_file(std::string(LR_SOURCE_DIR) + "/pages/" + page, dir + "/lr/page/" + page);
        Put(dir + "/lr/page/index.html", "the page\n");
    }

    static Result Page(const std::string& dir)
    {
        return lrtest::RunProgram(dir + "/lr.exe", {},
                                  {{"REQUEST_METHOD", "GET"},
                                   {"QUERY_STRING", "page=index"},
                                   {"SERVER_NAME", "127.0.0.1"},
                                   {"SERVER_PORT", "18999"},
                                   {"SCRIPT_NAME", "/lr/lr.exe"},
                                   {"X_KORVEL_LUMARIND_USER_DIR", dir}});
    }
    static Result Lr(const std::string& dir, const std::vector<std::string>& args, const std::string& fault = "")
    {
        std::vector<std::string> all = {"-x"};
        all.insert(all.end(), args.begin(), args.end());
        std::map<std::string, std::string> env = {{"X_KORVEL_LUMARIND_USER_DIR", dir + "/"}};
        if (!fault.empty())
            env["LR_FAULT"] = fault;
        return lrtest::RunProgram(lrtest::BuiltProgram(), all, env);
    }
    static std::string Maint(const std::string& dir) { return dir + "/lr/data/maint"; }
    static std::string DayLogs(const std::string& dir)
    {
        std::string all;
        const std::string folder = dir + "/lr/file/logs/task";
        if (fs::is_directory(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                all += Get(entry.path().string());
        return all;
    }

    // The test twin's endless "Loop", running once it has logged its first
    // round.
    pid_t StartLoop()
    {
        const pid_t pid = fork();
        if (pid == 0) {
            const int out = open((dir_ + "/loop.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            setenv("X_KORVEL_LUMARIND_USER_DIR", (dir_ + "/").c_str(), 1);
            std::string program = BinaryDir() + "/lr_batch_probe";
            std::string x = "-x";
            std::string loop = "Loop";
            char* argv[] = {program.data(), x.data(), loop.data(), nullptr};
            execv(argv[0], argv);
            _exit(127);
        }
        started_.push_back(pid);
        const std::string log = dir_ + "/lr/log/sched/dynamic/Loop.log";
        for (int i = 0; i < 1000 && Get(log).find("Looping") == std::string::npos; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_NE(Get(log).find("Looping"), std::string::npos) << Get(dir_ + "/loop.out");
        return pid;
    }
    void Kill(pid_t pid)
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        std::erase(started_, pid);
    }

    // An administrator's window twelve hours away from now: kept, not
    // active, while a command holds the maintenance.
    static std::string LaterWindow()
    {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char line[64];
        std::snprintf(line, sizeof line, "sh=%02dsm=00eh=%02dem=30", (local.tm_hour + 12) % 24,
                      (local.tm_hour + 12) % 24);
        return std::string("Maintenance : File\r\n") + line + "\r\nTonight\r\n";
    }

    std::vector<pid_t> started_;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(MaintenanceLockTest, AKilledHolderIsTakenOverByTheNextRoutineRunWhileALiveOneKeepsThePagesClosed)
{
    Put(Maint(dir_), LaterWindow());
    const std::string window = Get(Maint(dir_));
    const pid_t loop = StartLoop();
    const std::string lock = Get(Maint(dir_));
    EXPECT_TRUE(Has(lock, "command=systemtask:Loop\r\n")) << lock;
    EXPECT_FALSE(Has(lock, dir_)) << "the lock names no path of the installation\n" << lock;

    // Held by a live command: every page is closed, names it, and says when
    // to come back; the routine leaves everything alone.
    Result page = Page(dir_);
    EXPECT_TRUE(Has(page.out, "Status: 503 Service Unavailable\r\nRetry-After: 60\r\n")) << page.out;
    EXPECT_TRUE(Has(page.out, "X-Korvel-Error: 10105")) << page.out;
    EXPECT_TRUE(Has(page.out, "バッチコマンド「Loop」を")) << page.out;
    EXPECT_FALSE(Has(page.out, "the page"));
    Result task = Lr(dir_, {"Task"});
    EXPECT_EQ(task.exitCode, 1);
    EXPECT_TRUE(Has(task.out, "Now it is in the maintenance mode.")) << task.out;
    EXPECT_EQ(Get(Maint(dir_)), lock);

    // Killed: the pages say so until the routine has taken the lock over.
    Kill(loop);
    EXPECT_EQ(Get(Maint(dir_)), lock);
    page = Page(dir_);
    EXPECT_TRUE(Has(page.out, "X-Korvel-Error: 10105")) << page.out;
    EXPECT_TRUE(Has(page.out, "Retry-After: 60\r\n")) << page.out;
    EXPECT_TRUE(Has(page.out, "バッチコマンド「Loop」(")) << page.out;
    EXPECT_TRUE(Has(page.out, "途中で止まりました")) << page.out;

    // One routine run takes it over, logs it and puts the administrator's
    // window back.
    task = Lr(dir_, {"Task"});
    EXPECT_EQ(task.exitCode, 0) << task.out << task.err;
    EXPECT_TRUE(Has(task.out, "The maintenance of Loop (since ")) << task.out;
    EXPECT_TRUE(Has(task.out, "was interrupted")) << task.out;
    EXPECT_TRUE(Has(DayLogs(dir_), "The maintenance of Loop (since ")) << DayLogs(dir_);
    EXPECT_TRUE(Has(DayLogs(dir_), "The maintenance of Loop is released")) << DayLogs(dir_);
    EXPECT_EQ(Get(Maint(dir_)), window);
    EXPECT_FALSE(fs::exists(Maint(dir_) + ".bak"));
    page = Page(dir_);
    EXPECT_TRUE(Has(page.out, "the page")) << page.out;
    EXPECT_FALSE(Has(page.out, "10105")) << page.out;
}

TEST_F(MaintenanceLockTest, ACopiedInstallationTakesOverTheLockItBrought)
{
    const pid_t loop = StartLoop();
    const std::string copy = dir_ + "/copy";
    Install(copy);
    fs::copy(dir_ + "/lr/data", copy + "/lr/data", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::copy(dir_ + "/lr/log", copy + "/lr/log", fs::copy_options::recursive);
    ASSERT_TRUE(fs::exists(Maint(copy)));

    // The holder lives, but works on the original installation.
    const Result task = Lr(copy, {"Task"});
    EXPECT_EQ(task.exitCode, 0) << task.out << task.err;
    EXPECT_TRUE(Has(task.out, "The maintenance of Loop (since ")) << task.out;
    EXPECT_FALSE(fs::exists(Maint(copy)));
    EXPECT_TRUE(Has(Page(copy).out, "the page"));
    // The original stays closed while its command runs.
    EXPECT_TRUE(Has(Page(dir_).out, "バッチコマンド「Loop」を"));
    Kill(loop);

    // Killed, then copied: any command of the copy that takes the
    // maintenance takes it over first, and runs.
    fs::copy(dir_ + "/lr/data/maint", Maint(copy));
    const Result again = Lr(copy, {"Maintenance", "-nobackup", "-noopt"});
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_TRUE(Has(again.out, "The maintenance of Loop (since ")) << again.out;
    EXPECT_FALSE(fs::exists(Maint(copy)));
}

TEST_F(MaintenanceLockTest, ALockFileOfTheOlderFormIsUnderstood)
{
    // No holder record and the absolute log path of another installation:
    // the holder cannot be looked at, so a young lock counts as running.
    const std::string old =
        "Maintenance : File\r\n\r\n\r\ncommand=systemtask:/elsewhere/lr/log/sched/dynamic/Customer.log\r\n";
    Put(Maint(dir_), old);
    Result task = Lr(dir_, {"Task"});
    EXPECT_EQ(task.exitCode, 1) << task.out;
    EXPECT_TRUE(Has(Page(dir_).out, "バッチコマンド「Customer」を"));
    // Other commands keep out.
    Result check = Lr(dir_, {"Check"});
    EXPECT_TRUE(Has(check.out, "Failed to set maintenance")) << check.out;

    // Old, with the command's log free: its holder is gone.
    const std::time_t past = std::time(nullptr) - 11 * 60;
    const struct utimbuf times = {past, past};
    ASSERT_EQ(utime(Maint(dir_).c_str(), &times), 0);
    task = Lr(dir_, {"Task"});
    EXPECT_EQ(task.exitCode, 0) << task.out << task.err;
    EXPECT_TRUE(Has(task.out, "The maintenance of Customer (since ")) << task.out;
    EXPECT_FALSE(fs::exists(Maint(dir_)));

    // A young one of the same command: that command takes it as its own.
    Put(Maint(dir_), "Maintenance : File\r\n\r\n\r\ncommand=systemtask:/elsewhere/lr/log/sched/dynamic/Maintenance.log\r\n");
    const Result maintenance = Lr(dir_, {"Maintenance", "-nobackup", "-noopt"});
    EXPECT_EQ(maintenance.exitCode, 0) << maintenance.out << maintenance.err;
    EXPECT_FALSE(fs::exists(Maint(dir_)));
}

TEST_F(MaintenanceLockTest, TheDailyMaintenanceKilledWhileItCopiesIsTakenOver)
{
    // A backup from an earlier night.
    ASSERT_EQ(Lr(dir_, {"Maintenance", "-noopt"}).exitCode, 0);
    const std::string backup = dir_ + "/lr/data/check";
    ASSERT_TRUE(fs::exists(backup + "/lr.odbx"));

    const Result killed = Lr(dir_, {"Maintenance", "-noopt"}, "maintenance.backup-copy");
    EXPECT_EQ(killed.exitCode, -1);
    EXPECT_TRUE(fs::exists(Maint(dir_)));
    EXPECT_TRUE(Has(Page(dir_).out, "バッチコマンド「Maintenance」(")) << Page(dir_).out;

    const Result task = Lr(dir_, {"Task"});
    EXPECT_EQ(task.exitCode, 0) << task.out << task.err;
    EXPECT_TRUE(Has(task.out, "The maintenance of Maintenance (since ")) << task.out;
    EXPECT_TRUE(Has(task.out, "its last log line at ")) << task.out;
    EXPECT_FALSE(fs::exists(Maint(dir_)));
    EXPECT_FALSE(fs::exists(dir_ + "/lr/data/check.new"));
    EXPECT_TRUE(fs::exists(backup + "/lr.odbx"));
    EXPECT_TRUE(Has(Page(dir_).out, "the page"));
    EXPECT_EQ(Lr(dir_, {"Check"}).exitCode, 0);
}

}  // namespace
