// The scheduled routine as the scheduler starts it: the real program with
// "-x Task" at a pinned minute against an installation whose mail
// application receives from a real Dovecot every 7 minutes.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/HDateTime.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HCollection.h"
#include "tests/ReservedLock.h"
#include "tests/TestSupport.h"
#include "tests/maillogic/DovecotTestServer.h"
#include "tests/maillogic/ReceiveRunTestSupport.h"

namespace {

namespace fs = std::filesystem;
using dovecot::DovecotTestServer;
using dovecot::Service;

constexpr const char* kMessage =
    "From: Sender <sender@example.jp>\r\nTo: team@example.jp\r\nSubject: Hello\r\n"
    "Message-ID: <task1@example.jp>\r\nDate: Fri, 18 Dec 2026 09:00:00 +0900\r\n\r\nBody.\r\n";

using lrtest::ReservedLock;

class TaskRoutineTest : public mailstoretest::ReceiveRunTest {
protected:
    TaskRoutineTest() : mailstoretest::ReceiveRunTest("lr-task") {}

    void SetUp() override
    {
        mailstoretest::ReceiveRunTest::SetUp();
        if (!dovecot::Available())
            GTEST_SKIP() << "dovecot is not installed (scripts/setup.sh installs it)";
        server_.AddUser("frank", "secret");
        server_.Deliver("frank", kMessage);
        ASSERT_TRUE(server_.Start()) << server_.Log();
        AddServerAccount(server_.Port(Service::Pop3), 0, false, false, "frank", "secret");
        for (HObject* mail : GetCollectionMembers(Workspace()->GetObject("Mails")))
            if (mail->GetOID() == aid_)
                mail->SetPropertyInt("Receive", 7);
        CommitAndReopen();
    }

    // "lr -x Task" at the local time "YYYY/MM/DD hh:mm:ss"; exit code, or
    // -1 when it did not exit.
    int RunTask(const std::string& fakeNow)
    {
        system_->Commit();
        system_->Close();
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string out = dir_ + "/task.out";
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            setenv("X_KORVEL_LUMARIND_USER_DIR", (dir_ + "/").c_str(), 1);
            setenv("TZ", "Asia/Tokyo", 1);
            setenv("LR_FAKE_NOW", fakeNow.c_str(), 1);
            if (chdir(dir_.c_str()) != 0)
                _exit(126);
            const std::string program = std::string(LR_TEST_BINARY_DIR) + "/lr";
            execl(program.c_str(), program.c_str(), "-x", "Task", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        Reopen();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Output() { return lrtest::ReadFile(dir_ + "/task.out"); }

    // The local time 2026/12/18 10:<minute>:00 whose minute count since
    // 1970 (UTC) leaves the remainder wanted when divided by 7.
    static std::string MinuteWithRemainder(int remainder, int& minute)
    {
        for (minute = 0; minute < 60; ++minute) {
            HTimeStamp stamp;
            stamp.Set(2026, 12, 18, 10, minute, 0);
            if ((stamp.GetSeconds() / 60) % 7 == remainder)
                break;
        }
        char text[32];
        std::snprintf(text, sizeof text, "2026/12/18 10:%02d:00", minute);
        return text;
    }

    DovecotTestServer server_;
};

TEST_F(TaskRoutineTest, ReceivesOnlyWhenTheIntervalDividesTheMinuteCount)
{
    int minute = 0;
    const std::string off = MinuteWithRemainder(3, minute);
    EXPECT_EQ(RunTask(off), 0) << Output();
    EXPECT_EQ(server_.CountMessages("frank"), 1) << "not due: the mailbox stays as it is";
    EXPECT_EQ(lrtest::ReadFile(Data("Task")), "2026/12/18 10:" + std::string(off, 14, 2) + "\r\n");

    const std::string due = MinuteWithRemainder(0, minute);
    EXPECT_EQ(RunTask(due), 0) << Output();
    EXPECT_EQ(server_.CountMessages("frank"), 0) << Output();
}

TEST_F(TaskRoutineTest, MaintenanceOwnsItsMinuteAndQueuedRemovalsRunEveryMinute)
{
    int minute = 0;
    const std::string due = MinuteWithRemainder(0, minute);
    HValue at;
    at.SetTime(HTime(10, minute, 0));
    GetSystemRoot()->SetProperty("CheckTime", at);
    // An archived copy queued for removal.
    const std::string back = dir_ + "/lr/back3";
    fs::create_directories(back + "/data");
    lrtest::WriteFile(back + "/data/x", "x");
    HObject* removals = GetArchiveRemoveList();
    HObject* entry = CreateStoredObject("Object", removals);
    ToCollection(removals)->Add(ToPersist(entry));
    entry->SetPropertyInt("VID", 3);
    CommitAndReopen();

    // The maintenance runs (whatever it finds) and nothing is received.
    RunTask(due);
    EXPECT_TRUE(fs::exists(dir_ + "/lr/log/sched/dynamic/Maintenance_result.log")) << Output();
    EXPECT_EQ(server_.CountMessages("frank"), 1);
    EXPECT_FALSE(fs::exists(back));
    EXPECT_EQ(ToCollection(GetArchiveRemoveList())->GetCount(), 0);

    // The minute after is an ordinary one.
    GetSystemRoot()->SetProperty("CheckTime", HValue());
    CommitAndReopen();
    EXPECT_EQ(RunTask(due), 0) << Output();
    EXPECT_EQ(server_.CountMessages("frank"), 0) << Output();
}

TEST_F(TaskRoutineTest, EveryRunIsKeptInTheDaysLogWithEachAccountsProgress)
{
    int minute = 0;
    const std::string off = MinuteWithRemainder(3, minute);
    const std::string due = MinuteWithRemainder(0, minute);
    char next[32];
    std::snprintf(next, sizeof next, "2026/12/18 11:%02d:00", minute + 3 < 60 ? minute + 3 : minute - 4);
    server_.Deliver("frank", kMessage);
    EXPECT_EQ(RunTask(off), 0) << Output();
    EXPECT_EQ(RunTask(due), 0) << Output();
    // An hour and three minutes on (63 is a multiple of 7): due again, and
    // its progress file replaces the first one, but not in the log.
    server_.Deliver("frank", kMessage);
    EXPECT_EQ(RunTask(next), 0) << Output();
    lrtest::WriteFile(Data("maint"), "Maintenance : File\r\n\r\nBack soon\r\n");
    EXPECT_EQ(RunTask(due), 1) << Output();
    fs::remove(Data("maint"));

    const std::string log = lrtest::ReadFile(dir_ + "/lr/file/logs/task/20261218.log");
    auto count = [&log](const std::string& text) {
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("] start\r\n"), 4) << log;
    EXPECT_EQ(count("] end: done\r\n"), 3) << log;
    EXPECT_EQ(count("] end: Error(10105)\r\n"), 1) << log;
    // Both receiving runs, each with its account's count: two mails, then one.
    EXPECT_EQ(count("] receive wid="), 2) << log;
    EXPECT_EQ(count("Account:frank(2)"), 1) << log;
    EXPECT_EQ(count("Account:frank(1)"), 1) << log;
    EXPECT_LT(log.find("Account:frank(2)"), log.find("Account:frank(1)")) << log;
    EXPECT_NE(log.find("2026/12/18 10:" + std::string(due, 14, 2) + ":00 ["), std::string::npos) << log;
}

TEST_F(TaskRoutineTest, MaintenanceStopsARunBeforeTheMarkerAnUnfinishedArchiveAfterIt)
{
    int minute = 0;
    const std::string due = MinuteWithRemainder(0, minute);
    lrtest::WriteFile(Data("Task"), "before");
    // A command holds maintenance: the run touches nothing, not even the
    // marker.
    lrtest::WriteFile(Data("maint"), "Maintenance : File\r\n\r\nBack soon\r\n");
    EXPECT_EQ(RunTask(due), 1) << Output();
    EXPECT_NE(Output().find("10105"), std::string::npos) << Output();
    EXPECT_EQ(lrtest::ReadFile(Data("Task")), "before");
    EXPECT_EQ(server_.CountMessages("frank"), 1);
    fs::remove(Data("maint"));

    // An archive run left unfinished: the marker tells that the routine
    // runs, but nothing is received until the archive is resumed or rolled
    // back.
    GetChildObject(GetSystemRoot(), "StorageInfo", kInterfaceTarget, "Object")->SetPropertyInt("Step", 40);
    CommitAndReopen();
    EXPECT_EQ(RunTask(due), 1) << Output();
    EXPECT_NE(Output().find("10119"), std::string::npos) << Output();
    EXPECT_EQ(lrtest::ReadFile(Data("Task")), "2026/12/18 10:" + std::string(due, 14, 2) + "\r\n");
    EXPECT_EQ(server_.CountMessages("frank"), 1);
}

// A receiving run that fails ends the routine busy (its files were held past
// the lock window), and the day's log names the application, the mail
// account and the step it failed at, with its progress: the received counts
// of the day add up to the mails stored once the next run has filed them.
TEST_F(TaskRoutineTest, AFailedReceiveNamesItsAccountAndStepInTheDaysLog)
{
    int minute = 0;
    const std::string due = MinuteWithRemainder(0, minute);
    // The first mail makes the application's first file of received mails.
    EXPECT_EQ(RunTask(due), 0) << Output();
    server_.Deliver("frank", kMessage);
    server_.Deliver("frank", kMessage);
    // Another process is about to write the application's files of received
    // mails for longer than the lock window (reads go on, writes wait): the
    // run downloads the mails and commits their UIDs, then cannot file them.
    const std::string dataFiles = "m" + std::to_string(aid_) + "r";
    std::vector<std::unique_ptr<ReservedLock>> held;
    for (const auto& entry : fs::directory_iterator(dir_ + "/lr/data/mail" + std::to_string(aid_)))
        if (entry.path().extension() == ".odbx" && entry.path().filename().string().rfind(dataFiles, 0) == 0) {
            held.push_back(std::make_unique<ReservedLock>(entry.path().string()));
            ASSERT_TRUE(held.back()->Held()) << entry.path();
        }
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(RunTask(due), 1) << Output();
    EXPECT_EQ(Output().find("102"), 0u) << Output();
    EXPECT_EQ(Output().find("Error(3)"), std::string::npos) << Output();
    held.clear();
    EXPECT_EQ(RunTask(due), 0) << Output();

    const std::string log = lrtest::ReadFile(dir_ + "/lr/file/logs/task/20261218.log");
    const std::string failed = "receive wid=" + std::to_string(wid_) + " id=" + std::to_string(aid_) +
                               " failed: Error(102) (account: frank(2), last step: Finish)";
    EXPECT_NE(log.find(failed), std::string::npos) << log;
    EXPECT_NE(log.find("] end: Error(102)\r\n"), std::string::npos) << log;
    int received = 0;
    static const std::regex count("Received:([0-9]+)");
    for (std::sregex_iterator it(log.begin(), log.end(), count), end; it != end; ++it)
        received += std::stoi((*it)[1].str());
    EXPECT_EQ(received, HMailApplication(aid_).GetReceivedMap(false)->GetProperty("Count").GetInt()) << log;
    EXPECT_EQ(received, 3) << log;
    EXPECT_EQ(server_.CountMessages("frank"), 0) << Output();
}

// The units an administrator installs to start the routine every minute:
// systemd accepts them as they are shipped, with the program path pointing
// at a program that exists.
TEST(TaskUnitsTest, SystemdAcceptsTheServiceAndTheTimer)
{
    if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "systemd is not installed";
    lrtest::ScratchDir scratch("lr-units");
    const std::string dir = scratch.Path();
    const std::string shipped = std::string(LR_SOURCE_DIR) + "/deploy/systemd/";
    std::string service = lrtest::ReadFile(shipped + "lr-task.service");
    const size_t exec = service.find("ExecStart=");
    ASSERT_NE(exec, std::string::npos) << service;
    service.replace(exec, service.find('\n', exec) - exec,
                    std::string("ExecStart=") + LR_TEST_BINARY_DIR + "/lr -x Task");
    lrtest::WriteFile(dir + "/lr-task.service", service);
    lrtest::WriteFile(dir + "/lr-task.timer", lrtest::ReadFile(shipped + "lr-task.timer"));
    const std::string command =
        "cd " + dir + " && systemd-analyze verify ./lr-task.service ./lr-task.timer >verify.out 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << lrtest::ReadFile(dir + "/verify.out");
}

}  // namespace
