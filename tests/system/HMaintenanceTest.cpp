// The maintenance file: what is written, read back and cleared, and the
// rules that keep a batch command's claim from being overwritten.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "core/HStdioFile.h"
#include "system/HMaintenance.h"
#include "tests/system/SystemTestSupport.h"

namespace {

using systest::ThrownCode;

// Exercises the maintenance file, a text of a heading, a window line, a message and, for a batch
// claim, a command with a record of its holder. Tests write the file directly or through the
// functions, at a pinned time of day, and compare its content, its backup and the state read from
// it. A claim saves the administrator's window beside the file and a reset brings it back. The
// lock tests build holder records from real process identities to get running, interrupted and
// failed locks. This constant is the exact text for 22:00 to 23:30 with the message "Backup".
constexpr const char* kAdminWindow = "Maintenance : File\r\nsh=22sm=00eh=23em=30\r\nBackup\r\n";

class HMaintenanceTest : public systest::UserDirTest {
protected:
    HMaintenanceTest() : systest::UserDirTest("lr-maint") {}

    void SetUp() override
    {
        systest::UserDirTest::SetUp();
        // 22:30 lies inside the window of kAdminWindow; tests that need to be outside it move the
        // clock to 12:00.
        At(22, 30);
    }
    void TearDown() override
    {
        // The pinned clock outlives the fixture object, so it is reset here and not left to the
        // next test.
        SetCurrentTimeStamp(0);
        systest::UserDirTest::TearDown();
    }

    // Pins the clock (there is no system object) at that local time of day.
    static void At(int hour, int minute)
    {
        HDateTime when;
        when.Set(2016, 10, 31, hour, minute, 0, 0);
        FreezeCurrentTimeStamp(when.GetTimeStamp());
    }
    std::string Content() const { return lrtest::ReadFile(path_); }
    std::string Backup() const { return lrtest::ReadFile(path_ + ".bak"); }
    // Claims as a batch command. The four zeros write an empty window line, which puts no limit on
    // the time of day, so the claim holds until it is reset.
    bool Claim(const char* command, bool force = false)
    {
        return WriteMaintenanceFile(0, 0, 0, 0, "Running", command, 0, force, true);
    }

    std::string path_ = Data("maint");
};

TEST_F(HMaintenanceTest, AdministratorWindowIsThreeLines)
{
    EXPECT_STREQ(path_.c_str(), GetMaintenanceFilePath().GetText());
    ASSERT_TRUE(WriteMaintenanceFile(22, 0, 23, 30, "Backup", nullptr, 10, false, false));
    EXPECT_EQ(kAdminWindow, Content());

    HTime start;
    HTime end;
    HString message;
    ASSERT_TRUE(ReadMaintenanceSettings(start, end, message, 0));
    EXPECT_EQ(0, start.Compare(HTime(22, 0, 0)));
    EXPECT_EQ(0, end.Compare(HTime(23, 30, 0)));
    EXPECT_STREQ("Backup", message.GetText());
    EXPECT_TRUE(IsMaintenanceTime());
    // The file ends after the message, so there is a maintenance time but no command holding it.
    EXPECT_FALSE(HasMaintenanceCommand());
    At(12, 0);
    EXPECT_FALSE(IsMaintenanceTime());
}

TEST_F(HMaintenanceTest, AdministratorWindowMustBeValidAndInOrder)
{
    // An administrator's window may not run past midnight, although IsInMaintenanceWindow itself
    // accepts such a span.
    EXPECT_EQ(RequestError::BadTimeSpan, ThrownCode([] { WriteMaintenanceFile(23, 0, 1, 0, "x", nullptr, 0, false, false); }));
    // Zeros for the whole window are accepted for a claim that names a command; without a command
    // they are refused, even with the batch flag set.
    EXPECT_EQ(RequestError::BadTimeSpan, ThrownCode([] { WriteMaintenanceFile(0, 0, 0, 0, "x", nullptr, 0, false, true); }));
    // Both hours are out of range here, and the error names the start, so the start is checked
    // first.
    EXPECT_EQ(RequestError::BadStartTime, ThrownCode([] { WriteMaintenanceFile(25, 0, 26, 0, "x", nullptr, 0, false, false); }));
    EXPECT_EQ(RequestError::BadEndTime, ThrownCode([] { WriteMaintenanceFile(1, 0, 1, 60, "x", nullptr, 0, false, false); }));
    // A refused window leaves no file behind it that was not there.
    EXPECT_FALSE(IsFile(path_.c_str()));
    // One that was there stays as it was.
    lrtest::WriteFile(path_, kAdminWindow);
    EXPECT_EQ(RequestError::BadTimeSpan, ThrownCode([] { WriteMaintenanceFile(23, 0, 1, 0, "x", nullptr, 0, false, false); }));
    EXPECT_EQ(kAdminWindow, Content());
}

TEST_F(HMaintenanceTest, BatchClaimKeepsAndRestoresTheAdministratorWindow)
{
    lrtest::WriteFile(path_, kAdminWindow);
    // Force is needed because the clock stands at 22:30, inside the administrator's window.
    ASSERT_TRUE(Claim("Optimize", true));
    EXPECT_EQ(0u, Content().find("Maintenance : File\r\n\r\nRunning\r\ncommand=Optimize\r\npid=")) << Content();
    EXPECT_EQ(kAdminWindow, Backup());
    EXPECT_TRUE(HasMaintenanceCommand());
    EXPECT_TRUE(IsMaintenanceCommand("Optimize"));
    EXPECT_FALSE(IsMaintenanceCommand("optimize"));

    // The same command claims again: the backup still holds the window.
    ASSERT_TRUE(Claim("Optimize"));
    EXPECT_EQ(kAdminWindow, Backup());
    // Another command cannot claim while the first one holds it.
    EXPECT_FALSE(Claim("Upgrade", true));
    // Nor can the administrator write over the claim.
    EXPECT_FALSE(WriteMaintenanceFile(1, 0, 2, 0, "x", nullptr, 0, true, false));

    ASSERT_TRUE(ResetMaintenanceFile(true, 0));
    EXPECT_EQ(kAdminWindow, Content());
    EXPECT_FALSE(IsFile((path_ + ".bak").c_str()));
}

TEST_F(HMaintenanceTest, ClaimOverAnActiveAdministratorWindowNeedsForce)
{
    lrtest::WriteFile(path_, kAdminWindow);
    EXPECT_FALSE(Claim("Check"));
    EXPECT_EQ(kAdminWindow, Content());
    // Outside the window the claim goes ahead.
    At(12, 0);
    EXPECT_TRUE(Claim("Check"));
}

TEST_F(HMaintenanceTest, ClaimWithoutAFileIsRemovedAtTheReset)
{
    ASSERT_TRUE(Claim("Archive"));
    // There was no file before the claim, so there is nothing to keep; the missing backup is why
    // the reset below deletes the file instead of restoring one.
    EXPECT_FALSE(IsFile((path_ + ".bak").c_str()));
    // Without force the claim of a running command stays.
    EXPECT_FALSE(ResetMaintenanceFile(false, 0));
    EXPECT_TRUE(IsMaintenanceCommand("Archive"));
    ASSERT_TRUE(ResetMaintenanceFile(true, 0));
    EXPECT_FALSE(IsFile(path_.c_str()));
    // Nothing to reset any more.
    EXPECT_FALSE(ResetMaintenanceFile(true, 0));
}

TEST_F(HMaintenanceTest, CommandCountsOnlyInsideTheWindow)
{
    // This claim has a window of its own, 01:00 to 02:00, and at 12:00 its command does not count.
    // That is why a reset without force succeeds, and why the file must be written again for the
    // 01:30 check.
    lrtest::WriteFile(path_, "Maintenance : File\r\nsh=01sm=00eh=02em=00\r\nx\r\ncommand=Task\r\n");
    HString command;
    At(12, 0);
    EXPECT_FALSE(ReadMaintenanceCommand(command, 0));
    EXPECT_TRUE(ResetMaintenanceFile(false, 0));  // not held now: cleared
    lrtest::WriteFile(path_, "Maintenance : File\r\nsh=01sm=00eh=02em=00\r\nx\r\ncommand=Task\r\n");
    At(1, 30);
    EXPECT_TRUE(ReadMaintenanceCommand(command, 0));
    EXPECT_STREQ("Task", command.GetText());
    // An empty command is none.
    lrtest::WriteFile(path_, "Maintenance : File\r\n\r\nx\r\ncommand=\r\n");
    // The empty window line would let a command count at any hour, so it is the empty name that
    // makes the answer false.
    EXPECT_FALSE(HasMaintenanceCommand());
}

TEST_F(HMaintenanceTest, MessagesInTheLegacyCodePageAndLineBreaks)
{
    // The message is spelled out as bytes, so the encoding of this source cannot change what lands
    // in the file.
    const std::string sjis =
        "\x8C\xBB\x8D\xDD\x83\x81\x83\x93\x83\x65\x83\x69\x83\x93\x83\x58\x8D\xEC\x8B\xC6\x82\xF0\x8E\xC0"
        "\x8E\x7B\x82\xB5\x82\xC4\x82\xA8\x82\xE8\x82\xDC\x82\xB7\x81\x42\x82\xB5\x82\xCE\x82\xE7\x82\xAD"
        "\x82\xA8\x91\xD2\x82\xBF\x82\xAD\x82\xBE\x82\xB3\x82\xA2\x81\x42";
    lrtest::WriteFile(path_, "Maintenance : File\r\nsh=22sm=00eh=23em=30\r\n" + sjis + "\r\n");
    HTime start;
    HTime end;
    HString message;
    ASSERT_TRUE(ReadMaintenanceSettings(start, end, message, 0));
    EXPECT_STREQ("現在メンテナンス作業を実施しております。しばらくお待ちください。", message.GetText());

    // A message with line breaks stays one line, so line 4 stays the command.
    ASSERT_TRUE(WriteMaintenanceFile(22, 0, 23, 30, "one\ncommand=Fake", nullptr, 0, false, false));
    EXPECT_FALSE(HasMaintenanceCommand());
    ASSERT_TRUE(ReadMaintenanceSettings(start, end, message, 0));
    EXPECT_STREQ("one command=Fake", message.GetText());
}

TEST_F(HMaintenanceTest, MissingOrLockedFile)
{
    HTime start;
    HTime end;
    HString message;
    EXPECT_FALSE(ReadMaintenanceSettings(start, end, message, 0));
    EXPECT_FALSE(IsMaintenanceTime());

    lrtest::WriteFile(path_, kAdminWindow);
    HFile writer;
    // While this handle is open for writing, reading and writing both return false; neither
    // throws.
    ASSERT_TRUE(writer.Open(path_.c_str(), kMaintenanceWrite));
    EXPECT_FALSE(ReadMaintenanceSettings(start, end, message, 0));
    EXPECT_FALSE(WriteMaintenanceFile(1, 0, 2, 0, "x", nullptr, 0, false, false));
    writer.Close();

    // No data folder known: no file at the root of the file system.
    SetUserDataDirectory("");
    HStdioFile file;
    EXPECT_FALSE(OpenMaintenanceFile(file, kMaintenanceRead, 0, nullptr));
    EXPECT_FALSE(WriteMaintenanceFile(1, 0, 2, 0, "x", nullptr, 0, false, false));
}

// ---- the batch lock and its holder ---------------------------------------------

class MaintenanceLockRecordTest : public HMaintenanceTest {
protected:
    // A lock of command with the holder record lines given.
    void Lock(const char* owner, const std::string& record)
    {
        lrtest::WriteFile(path_, std::string("Maintenance : File\r\n\r\nRunning\r\ncommand=") + owner + "\r\n" + record);
    }
    // The state is worked out at each read and is not stored in the file. The same content can
    // therefore give another answer once the log is opened or released.
    MaintenanceLockState State()
    {
        HMaintenanceLock lock;
        ReadMaintenanceLock(lock);
        return lock.state;
    }
    // The file last changed that many seconds ago.
    void Age(int seconds)
    {
        // The age is counted from the real clock, because the pinned one does not affect file
        // times.
        const std::time_t past = std::time(nullptr) - seconds;
        const struct utimbuf times = {past, past};
        ASSERT_EQ(0, utime(path_.c_str(), &times));
    }
    // Builds the record this process would leave. A pid or boot id passed in replaces just that
    // part, so the start ticks remain those of this process; zero and null stand for its own
    // values.
    std::string Own(int pid = 0, const char* boot = nullptr)
    {
        const platform::ProcessIdentity own = platform::GetOwnIdentity();
        return "pid=" + std::to_string(pid != 0 ? pid : own.pid) + " " + std::to_string(own.startTicks) + " " +
               (boot != nullptr ? boot : own.bootId) + "\r\nhost=" + own.host + "\r\nsince=1477920600\r\n";
    }
    std::string LogPath() const { return dir_ + "/lr/log/sched/dynamic/Loop.log"; }
};

TEST_F(MaintenanceLockRecordTest, TheClaimRecordsItsHolderWhoseEndIsRecognised)
{
    ASSERT_TRUE(WriteMaintenanceFile(0, 0, 0, 0, "", "systemtask:Loop", 0, false, true, LogPath().c_str()));
    HMaintenanceLock lock;
    ASSERT_TRUE(ReadMaintenanceLock(lock));
    EXPECT_STREQ("Loop", lock.command.GetText());
    EXPECT_EQ(getpid(), lock.holder.pid);
    // The claim takes its start from the pinned clock, so the two values can be compared exactly.
    EXPECT_EQ(GetCurrentTimeStamp(), lock.since);
    EXPECT_STREQ("lr/log/sched/dynamic/Loop.log", lock.log.GetText()) << "relative to the user data directory";
    EXPECT_EQ(std::string::npos, Content().find(dir_));
    // This process holds no such log: the lock belongs to a copy's origin.
    EXPECT_EQ(MaintenanceLockState::kInterrupted, lock.state);
    HFile log;
    std::filesystem::create_directories(dir_ + "/lr/log/sched/dynamic");
    // Opened with sharing denied, as a run holding its log would have it. With the record
    // unchanged, this alone turns the state from interrupted to running.
    ASSERT_TRUE(log.Open(LogPath().c_str(), kFileReadWrite | kFileCreate | kFileShareDenyAll | kFileBinary));
    EXPECT_EQ(MaintenanceLockState::kRunning, State());

    // A holder whose process is gone, or of an earlier boot of this machine.
    const pid_t child = fork();
    // The child leaves through _exit, so it runs none of the test program's exit handlers. Waiting
    // for it removes its process entry, which leaves a pid that belonged to a process now gone.
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    // The log is still held open at this point, yet the lock counts as interrupted: on the same
    // machine a holder that is gone outweighs a log in use.
    Lock("systemtask:Loop", Own(child) + "log=lr/log/sched/dynamic/Loop.log\r\n");
    EXPECT_EQ(MaintenanceLockState::kInterrupted, State());
    // The pid and start ticks are those of a live process; the boot id alone shows that the record
    // is from an earlier boot.
    Lock("systemtask:Loop", Own(0, "00000000-0000-0000-0000-000000000000"));
    EXPECT_EQ(MaintenanceLockState::kInterrupted, State());
    // This process with no log recorded, or finishing another's work.
    Lock("systemtask:Loop", Own());
    EXPECT_EQ(MaintenanceLockState::kRunning, State());
    log.Close();
    // The log is free again, which without the recovery line would mean interrupted. A process
    // that finishes another's work does not hold that run's log, so its own existence is enough.
    Lock("systemtask:Loop", Own() + "log=lr/log/sched/dynamic/Loop.log\r\nrecovery=Task\r\n");
    EXPECT_EQ(MaintenanceLockState::kRunning, State());
    // Kept on purpose by a run that ended.
    Lock("systemtask:Loop", Own(child) + "ended=1477920700\r\n");
    EXPECT_EQ(MaintenanceLockState::kFailed, State());
}

TEST_F(MaintenanceLockRecordTest, AHolderThatCannotBeLookedAtCountsAsRunningUntilItsLogIsFreeAndTheLockOld)
{
    std::filesystem::create_directories(dir_ + "/lr/log/sched/dynamic");
    // In the older form the owner carries the path of the log. The first path lies outside this
    // data directory, yet the log looked at is the one inside it, as the check with the held log
    // shows.
    const std::string logs[] = {"/elsewhere/lr/log/sched/dynamic/Loop.log", LogPath()};
    for (const std::string& older : logs) {
        SCOPED_TRACE(older);
        const std::string owner = "systemtask:" + older;
        // The first record is empty and the second names another machine, so in neither case can
        // the process be looked up. What remains is the age of the file and whether the log is in
        // use.
        for (const std::string& record : {std::string(), std::string("pid=1 1 x\r\nhost=another-machine\r\n"
                                                                    "log=lr/log/sched/dynamic/Loop.log\r\n")}) {
            Lock(owner.c_str(), record);
            HMaintenanceLock lock;
            ASSERT_TRUE(ReadMaintenanceLock(lock));
            EXPECT_STREQ("Loop", lock.command.GetText());
            EXPECT_EQ(MaintenanceLockState::kRunning, lock.state);
            // Just written, the lock counts as running; past the limit, and with its log free, it
            // counts as interrupted. The next round writes the file anew, which makes it young
            // again.
            Age(kStaleMaintenanceSeconds + 5);
            EXPECT_EQ(MaintenanceLockState::kInterrupted, State());
            HFile log;
            ASSERT_TRUE(log.Open(LogPath().c_str(), kFileReadWrite | kFileCreate | kFileShareDenyAll | kFileBinary));
            EXPECT_EQ(MaintenanceLockState::kRunning, State()) << "its log is held";
            log.Close();
        }
    }
    // Either form names the same command.
    EXPECT_TRUE(IsMaintenanceCommand("systemtask:Loop"));
    EXPECT_FALSE(IsMaintenanceCommand("systemtask:Loops"));
}

TEST_F(MaintenanceLockRecordTest, OnlyAnInterruptedLockIsTakenOverAndByOneRun)
{
    lrtest::WriteFile(path_, kAdminWindow);
    // Outside the window the claim below needs no force.
    At(12, 0);
    ASSERT_TRUE(WriteMaintenanceFile(0, 0, 0, 0, "Running", "systemtask:Loop", 0, false, true));
    HMaintenanceLock previous;
    EXPECT_FALSE(TakeOverMaintenanceLock("Task", previous, 0)) << "a live holder";

    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    // Puts in place what a dead run leaves behind: its claim and the backup of the administrator's
    // window.
    Lock("systemtask:Loop", Own(child));
    lrtest::WriteFile(path_ + ".bak", kAdminWindow);
    ASSERT_TRUE(TakeOverMaintenanceLock("Task", previous, 0));
    // The caller gets the record as it was before the takeover, with the dead child as holder.
    EXPECT_EQ(child, previous.holder.pid);
    EXPECT_EQ(1477920600, previous.since);
    HMaintenanceLock now;
    ASSERT_TRUE(ReadMaintenanceLock(now));
    // A takeover changes the holder to this process and adds the recovering command. Owner and
    // start time stay those of the interrupted run, so it remains known whose work is being
    // finished.
    EXPECT_EQ(MaintenanceLockState::kRunning, now.state);
    EXPECT_STREQ("Task", now.recovery.GetText());
    EXPECT_STREQ("systemtask:Loop", now.owner.GetText());
    EXPECT_EQ(1477920600, now.since);
    EXPECT_EQ(getpid(), now.holder.pid);
    EXPECT_FALSE(TakeOverMaintenanceLock("Check", previous, 0)) << "taken already";
    // The backup made before the interrupted run survives the takeover, so the reset restores the
    // administrator's window.
    ASSERT_TRUE(ResetMaintenanceFile(true, 0));
    EXPECT_EQ(kAdminWindow, Content());

    // A run that keeps the lock on purpose marks it so.
    ASSERT_TRUE(WriteMaintenanceFile(0, 0, 0, 0, "", "systemtask:Loop", 0, false, true));
    // Marking needs the owner's exact name; a different command leaves the lock as it was.
    EXPECT_FALSE(MarkMaintenanceLockEnded("systemtask:Other"));
    ASSERT_TRUE(MarkMaintenanceLockEnded("systemtask:Loop"));
    EXPECT_EQ(MaintenanceLockState::kFailed, State());
    // A lock kept on purpose is failed, not interrupted, so a takeover must leave it alone.
    EXPECT_FALSE(TakeOverMaintenanceLock("Task", previous, 0));
}

TEST(MaintenanceOwnerTest, NameOfEitherForm)
{
    // The name is what follows the prefix; if that is a path, it is the last part without ".log".
    // Both kinds of slash separate parts, and the colon after a drive letter does not end the
    // prefix. A plain name comes back unchanged.
    const struct {
        const char* owner;
        const char* name;
    } cases[] = {{"systemtask:Archive", "Archive"},
                 {"systemtask:/srv/lr/lr/log/sched/dynamic/Archive.log", "Archive"},
                 {"systemtask:C:\\lr\\lr\\log\\sched\\dynamic\\MoveMail.log", "MoveMail"},
                 {"Optimize", "Optimize"},
                 {"", ""}};
    for (const auto& c : cases)
        EXPECT_STREQ(c.name, GetMaintenanceOwnerName(c.owner).GetText()) << c.owner;
    EXPECT_STREQ("systemtask:Task", MakeMaintenanceOwner("Task").GetText());
}

TEST(MaintenanceWindowTest, WindowRules)
{
    // Times are compared as minutes of the day with both ends included: for 9:00 to 17:00, minute
    // 1020 is inside and 1021 is not. A start after the end runs over midnight, so 22:00 to 2:00
    // holds at 1:15 (75 is not past 120) but not at 2:01. Equal ends mean the whole day, and an
    // hour of 24 or a minute of 60 makes the window hold at no time.
    const struct {
        int sh, sm, eh, em, hour, minute;
        bool inside;
    } cases[] = {
        {22, 0, 2, 0, 23, 30, true}, {22, 0, 2, 0, 1, 15, true},   {22, 0, 2, 0, 10, 0, false},
        {22, 0, 2, 0, 2, 1, false},  {9, 0, 9, 0, 3, 0, true},     {9, 0, 17, 0, 9, 0, true},
        {9, 0, 17, 0, 17, 0, true},  {9, 0, 17, 0, 17, 1, false},  {0, 0, 0, 0, 12, 0, true},
        {24, 0, 2, 0, 1, 0, false},  {1, 60, 2, 0, 1, 30, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.inside, IsInMaintenanceWindow(c.sh, c.sm, c.eh, c.em, c.hour * 60 + c.minute))
            << c.sh << ":" << c.sm << "-" << c.eh << ":" << c.em << " at " << c.hour << ":" << c.minute;
    }
}

TEST(MaintenanceWindowTest, WindowLine)
{
    // Starting from -1 shows that each of the four values is really written.
    int sh = -1, sm = -1, eh = -1, em = -1;
    ParseMaintenanceWindow("sh=22sm=05eh=23em=30", sh, sm, eh, em);
    EXPECT_EQ(22, sh);
    EXPECT_EQ(5, sm);
    EXPECT_EQ(23, eh);
    EXPECT_EQ(30, em);
    // An empty line gives four zeros, which as equal ends stand for the whole day; this is how a
    // claim without a window holds at any hour.
    ParseMaintenanceWindow("", sh, sm, eh, em);
    EXPECT_EQ(0, sh + sm + eh + em);
    // A line that departs from the expected layout throws, so no window is put together from its
    // parts.
    EXPECT_THROW(ParseMaintenanceWindow("sm=00eh=01em=00sh=1", sh, sm, eh, em), HInvalidArgumentException);
}

}  // namespace
