// The batch run end to end: the real program ("lr -x ...") and its test twin
// with the command "Loop" run against a scratch installation, checked
// through their output, exit codes, logs, task files and the maintenance
// file.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "objdb/HOdbDatabase.h"
#include "objdb/HSQLiteDatabase.h"
#include "tests/TestSupport.h"

namespace {

std::string BinaryDir()
{
    const char* dir = std::getenv("LR_TEST_BINARY_DIR");
    return dir != nullptr ? dir : LR_TEST_BINARY_DIR;
}

struct Outcome {
    int code = -1;    // exit code, or -signal when a signal ended it
    std::string out;  // standard output and standard error, in that order
};

class LrBatchTest : public lrtest::ScratchDirTest {
protected:
    LrBatchTest() : lrtest::ScratchDirTest("lr-batch") {}

    void SetUp() override
    {
        lrtest::ScratchDirTest::SetUp();
        std::filesystem::create_directories(dir_ + "/lr/data");
        WriteSystemRoot(50);
    }

    // The system database with a system root at data version (none: 0).
    void WriteSystemRoot(int32_t version)
    {
        std::filesystem::remove(dir_ + "/lr/data/lr.odbx");
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Create((dir_ + "/lr/data/lr.odbx").c_str(), 3));
        HPersist* root = db.CreateObject("Object");
        if (version != 0)
            root->SetPropertyInt("Version", version);
        ASSERT_NE(db.SetRootObject("lr", root), 0);
        ASSERT_TRUE(db.Commit(1));
        db.Close();
    }

    void TearDown() override
    {
        for (pid_t pid : started_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    std::string LogDir() const { return dir_ + "/lr/log/sched/dynamic"; }
    std::string LoopLog() const { return LogDir() + "/Loop.log"; }
    std::string Maint() const { return dir_ + "/lr/data/maint"; }

    // Starts program with "-x" and args; standard output and error go to
    // files of the scratch directory.
    pid_t Start(const std::string& program, const std::vector<std::string>& args, const std::string& tag)
    {
        const std::string out = dir_ + "/" + tag + ".out";
        const std::string err = dir_ + "/" + tag + ".err";
        std::vector<std::string> all = {program, "-x"};
        all.insert(all.end(), args.begin(), args.end());
        const pid_t pid = fork();
        if (pid == 0) {
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(o, 1);
            dup2(e, 2);
            setenv("X_KORVEL_LUMARIND_USER_DIR", (dir_ + "/").c_str(), 1);
            setenv("TZ", "Asia/Tokyo", 1);
            if (!fakeNow_.empty())
                setenv("LR_FAKE_NOW", fakeNow_.c_str(), 1);
            if (chdir(dir_.c_str()) != 0)
                _exit(127);
            std::vector<char*> argv;
            for (std::string& a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        started_.push_back(pid);
        return pid;
    }

    Outcome Wait(pid_t pid, const std::string& tag)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        std::erase(started_, pid);
        Outcome o;
        o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        o.out = Get(dir_ + "/" + tag + ".out") + Get(dir_ + "/" + tag + ".err");
        return o;
    }

    Outcome Lr(const std::vector<std::string>& args) { return Wait(Start(BinaryDir() + "/lr", args, "lr"), "lr"); }
    Outcome Probe(const std::vector<std::string>& args, const std::string& tag = "probe")
    {
        return Wait(Start(BinaryDir() + "/lr_batch_probe", args, tag), tag);
    }
    pid_t StartLoop(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args = {"Loop"};
        args.insert(args.end(), extra.begin(), extra.end());
        const pid_t pid = Start(BinaryDir() + "/lr_batch_probe", args, "loop");
        // Running once it has logged its first round.
        for (int i = 0; i < 1000 && Get(LoopLog()).find("Looping") == std::string::npos; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_NE(Get(LoopLog()).find("Looping"), std::string::npos) << Get(dir_ + "/loop.out");
        return pid;
    }

    std::string fakeNow_;
    std::vector<pid_t> started_;
};

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// ---- the dispatcher ----------------------------------------------------------------

TEST_F(LrBatchTest, VersionConfigAndUnknownNames)
{
    Outcome o = Lr({"Version"});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, "5.4.1 - 161031 - 50\r\n");
    o = Lr({"config"});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, "UserDir=" + dir_ + "/\r\n");
    // A name that matches none, and a command this build does not have,
    // end with exit code 1 and no word.
    for (const char* name : {"Tasks"}) {
        o = Lr({name});
        EXPECT_EQ(o.code, 1) << name;
        EXPECT_EQ(o.out, "") << name;
    }
    // On data older than this build "Version" still answers and a name that
    // matches none still ends silently.
    WriteSystemRoot(0);
    o = Lr({"Version"});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, "5.4.1 - 161031 - 10\r\n");
    o = Lr({"Tasks"});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "");
}

// ---- the run protocol --------------------------------------------------------------

TEST_F(LrBatchTest, SuccessfulRunLogsEveryStepAndReleasesTheMaintenance)
{
    fakeNow_ = "2030/04/05 06:07:08";
    const Outcome o = Probe({"Loop", "rounds=2"});
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_EQ(o.out, "Start\r\nSet maintenance\r\nLooping\r\nEnd\r\nExit maintenance\r\nExit\r\n");
    const std::string log = Get(LoopLog());
    std::istringstream lines(log);
    std::string line;
    int count = 0;
    const std::regex form(R"(^\[Loop 2030-04-05 06:07:(0[89]|1\d)\] .*\r$)");
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, form)) << line;
        count++;
    }
    EXPECT_EQ(count, 6);
    const std::string result = Get(LogDir() + "/Loop_result.log");
    EXPECT_NE(result.find("] Start\r\n"), std::string::npos);
    EXPECT_NE(result.find("] End\r\n"), std::string::npos);
    EXPECT_EQ(result.find("Exit"), std::string::npos) << "the result file ends with End";
    EXPECT_FALSE(Exists(Maint()));

    // The next run appends to the log; the result file holds only that run.
    EXPECT_EQ(Probe({"Loop", "rounds=1", "-s"}).out, "");
    EXPECT_GT(Get(LoopLog()).size(), log.size());
    EXPECT_EQ(Get(LogDir() + "/Loop_result.log").size(), result.size());
}

TEST_F(LrBatchTest, SecondStartStopRequestAndTerminate)
{
    const pid_t loop = StartLoop();
    const std::string maint = Get(Maint());
    EXPECT_NE(maint.find("command=systemtask:Loop\r\n"), std::string::npos) << maint;

    Outcome second = Probe({"Loop", "rounds=1"}, "second");
    EXPECT_EQ(second.code, 1);
    EXPECT_NE(second.out.find("Failed to open " + LoopLog()), std::string::npos) << second.out;
    EXPECT_EQ(Get(Maint()), maint);

    const Outcome terminate = Probe({"Loop", "-E"}, "terminate");
    EXPECT_EQ(terminate.code, 0);
    EXPECT_EQ(terminate.out, "Terminate successfully\r\n");
    const Outcome stopped = Wait(loop, "loop");
    EXPECT_EQ(stopped.code, 1);
    const std::string log = Get(LoopLog());
    EXPECT_NE(log.find("] The time limit has expired!\r\n"), std::string::npos);
    EXPECT_NE(log.find("] Remove " + LogDir() + "/Loop.end\r\n"), std::string::npos);
    EXPECT_FALSE(Exists(LogDir() + "/Loop.end"));
    // Stopped at a check, the command lets the lock go.
    EXPECT_FALSE(Exists(Maint()));

    // Nobody runs now: nothing to terminate.
    const Outcome none = Probe({"Loop", "-E"}, "none");
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.out, "Error : Failed to terminate\r\n");
}

TEST_F(LrBatchTest, TimeLimitOption)
{
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    const Case rejected[] = {
        {{"-e", "-5"}, "Error : Invalid parameter: -e (-5)\r\n"},
        {{"-e", "012"}, "Error : Invalid parameter: -e (012)\r\n"},
        {{"-e", "1234567890"}, "Error : Invalid parameter: -e (1234567890)\r\n"},
        {{"-e", "x"}, "Error : Invalid parameter: -e (x)\r\n"},
        {{"-e", "5=x"}, "Error : Invalid parameter: -e (5)\r\n"},
        {{"-e"}, "Error : Invalid parameter: -e ()\r\n"},
    };
    for (const Case& c : rejected) {
        std::vector<std::string> args = {"Loop", "rounds=1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = Probe(args);
        EXPECT_EQ(o.code, 1) << c.error;
        EXPECT_EQ(o.out, c.error);
    }
    EXPECT_FALSE(Exists(LoopLog())) << "a rejected option opens no log";

    EXPECT_EQ(Probe({"Loop", "-e", "0", "rounds=3"}).code, 0) << "0 means no limit";

    // An endless loop with one second: stopped by the limit, lock released.
    const Outcome limited = Probe({"Loop", "-e", "1", "-s"});
    EXPECT_EQ(limited.code, 1);
    EXPECT_EQ(limited.out, "");
    EXPECT_NE(Get(LoopLog()).find("] The time limit has expired!\r\n"), std::string::npos);
    EXPECT_FALSE(Exists(Maint()));
}

TEST_F(LrBatchTest, FailedRunKeepsTheMaintenanceUntilTheNextSuccess)
{
    const Outcome failed = Probe({"Loop", "fail", "-s"});
    EXPECT_EQ(failed.code, 1);
    EXPECT_EQ(failed.out, "Error : Loop failed on request\r\n");
    EXPECT_NE(Get(Maint()).find("command=systemtask:Loop\r\n"), std::string::npos);
    // Kept on purpose: no later run takes it over as interrupted.
    EXPECT_NE(Get(Maint()).find("\r\nended="), std::string::npos) << Get(Maint());
    EXPECT_EQ(Lr({"Task"}).code, 1);
    EXPECT_NE(Get(Maint()).find("command=systemtask:Loop\r\n"), std::string::npos);
    // The same command holds it, so it may run and then lets it go.
    EXPECT_EQ(Probe({"Loop", "rounds=1", "-s"}).code, 0);
    EXPECT_FALSE(Exists(Maint()));
}

TEST_F(LrBatchTest, KillEndsTheRunningInstanceAndReleasesTheLock)
{
    const pid_t loop = StartLoop({"pidfile"});
    const std::string pidFile = dir_ + "/Loop.pid";
    EXPECT_EQ(Get(pidFile), std::to_string(loop));
    const Outcome killed = Probe({"Loop", "-kill"}, "kill");
    EXPECT_EQ(killed.code, 0);
    EXPECT_EQ(killed.out, "Kill process successfully\r\nExit maintenance\r\n");
    EXPECT_LT(Wait(loop, "loop").code, 0) << "ended by a signal";
    EXPECT_FALSE(Exists(pidFile));
    EXPECT_FALSE(Exists(Maint()));

    const Outcome idle = Probe({"Loop", "-kill"}, "idle");
    EXPECT_EQ(idle.code, 1);
    EXPECT_EQ(idle.out, "Error : Failed to kill process, command is not executing\r\n");
}

TEST_F(LrBatchTest, StalePidFileKillsNothing)
{
    const pid_t loop = StartLoop();
    // Some other process now carries the recorded id.
    const pid_t other = fork();
    if (other == 0) {
        pause();
        _exit(0);
    }
    Put(dir_ + "/Loop.pid", std::to_string(other));
    const Outcome o = Probe({"Loop", "-kill"}, "kill");
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "Error : Failed to kill process\r\n");
    EXPECT_EQ(kill(other, 0), 0) << "the unrelated process lives";
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    EXPECT_EQ(kill(loop, 0), 0);
}

TEST_F(LrBatchTest, InterruptRestoresTheMaintenanceFile)
{
    // The administrator's window covers the real hour and the next in the child's zone and
    // the pinned clock stands twelve hours away: a run that looked at the
    // real clock anywhere would find the window open and refuse to start.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    const std::time_t real = std::time(nullptr);
    std::tm local{};
    localtime_r(&real, &local);
    const int hour = local.tm_hour;
    unsetenv("TZ");
    tzset();
    char window[64];
    std::snprintf(window, sizeof window, "sh=%02dsm=00eh=%02dem=59", hour, (hour + 1) % 24);
    char pinned[32];
    std::snprintf(pinned, sizeof pinned, "2030/04/05 %02d:30:00", (hour + 12) % 24);
    fakeNow_ = pinned;
    Put(Maint(), std::string("Maintenance : File\r\n") + window + "\r\nNightly\r\n");
    const std::string before = Get(Maint());
    const pid_t loop = StartLoop();
    EXPECT_NE(Get(Maint()), before);
    kill(loop, SIGINT);
    const Outcome o = Wait(loop, "loop");
    EXPECT_EQ(o.code, -SIGINT);
    EXPECT_EQ(Get(Maint()), before);
}

}  // namespace

namespace {

// ---- storage upkeep ------------------------------------------------------------------

TEST_F(LrBatchTest, OptimizeCompactsTheInstallationsDatabases)
{
    const std::string db = dir_ + "/lr/data/lr.odbx";
    const std::string sql =
        "sqlite3 '" + db + "' 'CREATE TABLE pad(x); INSERT INTO pad VALUES(zeroblob(1048576)); DROP TABLE pad;'";
    ASSERT_EQ(std::system(sql.c_str()), 0);
    ASSERT_GT(std::filesystem::file_size(db), 1000000u);
    const Outcome o = Lr({"Optimize"});
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_NE(o.out.find("Optimized : 1"), std::string::npos) << o.out;
    EXPECT_LT(std::filesystem::file_size(db), 100000u);
    EXPECT_FALSE(std::filesystem::exists(Maint())) << "the lock goes with the run";
}

TEST_F(LrBatchTest, DamagedDatabasesFailTheCheckAndTheDailyRun)
{
    const std::string data = dir_ + "/lr/data/";
    std::filesystem::copy_file(data + "lr.odbx", data + "user.odbx");
    Outcome o = Lr({"Check", "-db"});
    EXPECT_EQ(o.code, 0) << o.out;
    o = Lr({"Maintenance", "-noopt"});
    ASSERT_EQ(o.code, 0) << o.out;
    EXPECT_EQ(o.out.find("Can not open"), std::string::npos) << o.out;
    const std::string backup = Get(data + "check/user.odbx");

    // Emptied: no longer a database, not a file someone holds.
    std::filesystem::resize_file(data + "user.odbx", 0);
    o = Lr({"Check", "-db"});
    EXPECT_EQ(o.code, 1) << o.out;
    EXPECT_NE(o.out.find("! Invalid database."), std::string::npos) << o.out;
    const std::string report = Get(dir_ + "/check.txt");
    const size_t invalid = report.find("[Invalid database]");
    ASSERT_NE(invalid, std::string::npos) << report;
    EXPECT_NE(report.find(data + "user.odbx", invalid), std::string::npos) << report;
    o = Lr({"Maintenance", "-noopt"});
    EXPECT_EQ(o.code, 1) << o.out;
    EXPECT_EQ(Get(data + "alert"), data + "user.odbxが破損しています。\n") << o.out;
    EXPECT_EQ(Get(data + "check/user.odbx"), backup);
}

// A run killed inside a transaction leaves the rollback journal full beside
// its database (a commit over several files, its super-journal too): no
// database of its own and no damage, yet not passed over in silence; the
// database it belongs to comes back whole when the check opens it.
TEST_F(LrBatchTest, AJournalLeftByAKilledRunIsNoInvalidDatabase)
{
    const std::string data = dir_ + "/lr/data/";
    std::filesystem::copy_file(data + "lr.odbx", data + "user.odbx");
    // The users' file, which the run opens before its check, and a file
    // that only the check opens.
    std::filesystem::create_directories(data + "ws9");
    std::filesystem::copy_file(data + "lr.odbx", data + "ws9/notes.odbx");
    for (const char* file : {"user.odbx", "ws9/notes.odbx"}) {
        const std::string killed =
            "python3 -c \"import os, sqlite3\n"
            "c = sqlite3.connect('" + data + file + "', isolation_level=None)\n"
            "c.execute('PRAGMA journal_mode=TRUNCATE'); c.execute('PRAGMA cache_size=1'); c.execute('BEGIN')\n"
            "c.execute('CREATE TABLE pad(x)')\n"
            "for i in range(100): c.execute('INSERT INTO pad VALUES(zeroblob(4096))')\n"
            "os._exit(0)\"";
        ASSERT_EQ(std::system(killed.c_str()), 0);
        ASSERT_GT(std::filesystem::file_size(data + file + "-journal"), 0u);
    }
    // What a commit over several files killed half-way leaves beside the
    // file that led it, and the empty journal of a file between commits.
    Put(data + "lr.odbx-mj5D3A1C07", std::string(data + "user.odbx-journal") + std::string(1, '\0'));
    Put(data + "lr.odbx-journal", "");

    const Outcome o = Lr({"Check", "-db"});
    EXPECT_EQ(o.code, 0) << o.out;
    const std::string report = Get(dir_ + "/check.txt");
    EXPECT_EQ(report.find("[Invalid database]"), std::string::npos) << report;
    // Where a line of exactly text begins.
    auto lineAt = [&](const std::string& text) {
        for (size_t at = report.find(text); at != std::string::npos; at = report.find(text, at + 1)) {
            const size_t end = at + text.size();
            if ((at == 0 || report[at - 1] == '\n') && (end == report.size() || report[end] == '\r' || report[end] == '\n'))
                return at;
        }
        return std::string::npos;
    };
    const std::string unfinished =
        "journal of an unfinished write: the database goes back to its last commit when it is next opened.";
    for (const char* side : {"ws9/notes.odbx-journal", "lr.odbx-mj5D3A1C07"}) {
        const size_t at = lineAt("Check:" + data + side);
        ASSERT_NE(at, std::string::npos) << side << "\n" << report;
        EXPECT_NE(report.find(unfinished, at), std::string::npos) << side << "\n" << report;
        EXPECT_LT(report.find(unfinished, at), report.find("Check:", at + 1)) << side << "\n" << report;
    }
    EXPECT_EQ(lineAt("Check:" + data + "lr.odbx-journal"), std::string::npos) << report;
    for (const char* file : {"user.odbx", "ws9/notes.odbx"}) {
        EXPECT_NE(lineAt("Check:" + data + file), std::string::npos) << report;
        const std::string rolledBack = "sqlite3 '" + data + file +
                                       "' \"SELECT count(*) FROM sqlite_master WHERE name = 'pad'\" | grep -qx 0";
        EXPECT_EQ(std::system(rolledBack.c_str()), 0) << file;
    }
}

TEST_F(LrBatchTest, MaintenanceChecksAndBacksUpTheInstallation)
{
    const std::string data = dir_ + "/lr/data/";
    // Without the user database the check stops and names it.
    Outcome o = Lr({"Maintenance", "-noopt"});
    EXPECT_EQ(o.code, 1) << o.out;
    EXPECT_NE(o.out.find("user.odbx is not found."), std::string::npos) << o.out;
    EXPECT_TRUE(Exists(data + "alert"));

    std::filesystem::copy_file(data + "lr.odbx", data + "user.odbx");
    o = Lr({"Maintenance", "-noopt"});
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_FALSE(Exists(data + "alert"));
    EXPECT_EQ(std::system(("cmp -s '" + data + "lr.odbx' '" + data + "check/lr.odbx'").c_str()), 0);
    EXPECT_EQ(std::system(("cmp -s '" + data + "user.odbx' '" + data + "check/user.odbx'").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(Maint())) << "the lock goes with the run";
}

TEST_F(LrBatchTest, ConvertDbTurnsAHeapFileInstallationIntoSQLite)
{
    const std::string data = dir_ + "/lr/data/";
    std::filesystem::remove(data + "lr.odbx");
    {
        HOdbDatabase db;
        ASSERT_TRUE(db.Create((data + "lr.odb").c_str(), 3));
        ASSERT_TRUE(db.Commit(0));
        db.Close();
    }
    const Outcome o = Lr({"ConvertDb", "-nc"});
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_TRUE(Exists(data + "lr.odbx"));
    EXPECT_TRUE(Exists(data + "lr.odb"));
    EXPECT_EQ(std::system(("sqlite3 '" + data + "lr.odbx' 'PRAGMA integrity_check' | grep -qx ok").c_str()), 0);
}

TEST_F(LrBatchTest, DatabaseChecksAndViewsTheInstallationsFiles)
{
    Outcome o = Lr({"Database", "-exec", "check"});
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_NE(o.out.find("Test " + dir_ + "/lr/data/lr.odbx"), std::string::npos) << o.out;
    // The log lives in the current directory.
    EXPECT_NE(Get(dir_ + "/Database.log").find("] VALID\r\n"), std::string::npos);
    o = Lr({"Database", "-exec", "view", "-odb", dir_ + "/lr/data/lr.odbx", "-oid", "2"});
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_NE(o.out.find("2(Object)"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(" Version : 50"), std::string::npos) << o.out;
    EXPECT_EQ(Lr({"Database", "-oid", "0"}).code, 1);
}

TEST_F(LrBatchTest, DamagedDatabaseIsNamedAsDamaged)
{
    // A database cut short: the engine finds it damaged, and that is what
    // the reports say, not a system error left over from an earlier probe.
    const std::string data = dir_ + "/lr/data/";
    std::filesystem::copy_file(data + "lr.odbx", data + "user.odbx");
    std::filesystem::resize_file(data + "user.odbx", 5000);
    // The repair finds it before it opens it, and has no verified copy to
    // put back.
    for (const auto& [command, said] : {std::pair{"Optimize", "user.odbx] (the file is damaged or is not a database)"},
                                        std::pair{"Fix", "user.odbx is damaged and has no verified backup"}}) {
        const Outcome o = Lr({command});
        EXPECT_EQ(o.code, 1) << command << "\n" << o.out;
        EXPECT_NE(o.out.find(said), std::string::npos) << command << "\n" << o.out;
        EXPECT_EQ(o.out.find("No such file or directory"), std::string::npos) << command << "\n" << o.out;
    }
    const Outcome check = Lr({"Database", "-exec", "check"});
    EXPECT_NE(check.out.find("INVALID"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("not an error"), std::string::npos) << check.out;
}

}  // namespace
