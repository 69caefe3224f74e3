// Archiving one workspace at a date: the real program ("lr -x Archive" and
// "lr -x Task") against an installation with received mails on both sides
// of the date, failures made at chosen steps in process, and crashes made
// by a child process that ends in the middle of a step.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "forms/FormApplication.h"
#include "app/TemplateDatabase.h"
#include "batch/ArchiveOutcomes.h"
#include "batch/HArchiveBatchCommand.h"
#include "batch/RoutineTasks.h"
#include "batch/VerifiedCopy.h"
#include "core/ErrorCodes.h"
#include "core/HDateTime.h"
#include "maillogic/HMailLogic.h"
#include "maillogic/HMailReceive.h"
#include "maillogic/PostDatabase.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"
#include "core/FileSystem.h"
#include "objdb/HCollection.h"
#include "platform/PlatformDisk.h"
#include "server/HCGIArgs.h"
#include "server/HLRServer.h"
#include "server/StaticSetup.h"
#include "tests/SyscallSweep.h"
#include "tests/maillogic/MailAppTestSupport.h"
#include "platform/PlatformFault.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int code = -1;
    std::string out;
};

int32_t g_failStep = -1;
int32_t g_crashStep = -1;
int32_t g_slowStep = -1;
// The step at which the program clock jumps an hour on.
int32_t g_lateStep = -1;
void StepHook(int32_t step)
{
    if (step == g_slowStep)
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    if (step == g_lateStep)
        SetCurrentTimeStamp(GetCurrentTimeStamp() + 3600);
    if (step == g_failStep)
        throw HLRException(LrError::ChangedMeanwhile);
    if (step == g_crashStep)
        _exit(3);
}

class ArchiveBatchTest : public mailstoretest::MailAppTest {
protected:
    ArchiveBatchTest() : mailstoretest::MailAppTest("lr-archive", false) {}

    void SetUp() override
    {
        mailstoretest::MailAppTest::SetUp();
        // The date's days are days of this zone.
        setenv("TZ", "Asia/Tokyo", 1);
        tzset();
        GetSystemRoot()->SetPropertyInt("Version", 50);
        // The rest of what a new workspace holds: bulk mail, templates and
        // the default form applications.
        CreatePostDatabases(Workspace());
        CreateTemplateDatabase(Workspace());
        CreateDefaultForms(Workspace());
        CommitAndReopen();
        for (HObject* form : GetCollectionMembers(Workspace()->GetObject("Forms")))
            directories_.push_back("form" + std::to_string(form->GetOID()));
        directories_.push_back("ws" + Wid());
        directories_.push_back("mail" + std::to_string(aid_));
        mids_ = Stage({"Subject: old\r\nDate: Mon, 01 Jun 2020 09:00:00 +0900\r\n\r\nold\r\n",
                       "Subject: edge\r\nDate: Thu, 31 Dec 2020 23:59:00 +0900\r\n\r\nedge\r\n",
                       "Subject: new\r\nDate: Fri, 01 Jan 2021 00:00:00 +0900\r\n\r\nnew\r\n",
                       "Subject: newer\r\nDate: Fri, 18 Dec 2026 09:00:00 +0900\r\n\r\nnewer\r\n"});
        ASSERT_EQ(mids_.size(), 4u);
        // A customer (the first customer data file) with files of its own.
        CreateCustomerCard(wid_, "Acme", true);
        fs::create_directories(CustomerFiles());
        lrtest::WriteFile(CustomerFiles() + "/card.txt", "card");
        GetProgramServer().SetSystemObject(system_.get());
        platform::WatchFaults([](std::string_view name, std::span<const int64_t> details) {
            if (name == "archive.step")
                StepHook(static_cast<int32_t>(details[0]));
        });
        g_failStep = g_crashStep = g_slowStep = g_lateStep = -1;
        CommitAndReopen();
    }
    void TearDown() override
    {
        platform::WatchFaults(nullptr);
        platform::SetDiskFreeBytesOverride(nullptr);
        GetProgramServer().SetSystemObject(nullptr);
        mailstoretest::MailAppTest::TearDown();
    }

    std::vector<uint32_t> Stage(const std::vector<std::string>& sources)
    {
        HString dir;
        HMailApplication(aid_).MakeMailStagingDir(dir);
        int k = 0;
        for (const std::string& source : sources)
            lrtest::WriteFile(std::string(dir.GetText()) + "/1-" + std::to_string(++k), source);
        CommitAndReopen();
        HLRViewIndex index;
        HLRNotifyItems notices;
        HLRSetAsideList setAside;
        HMailLogic::CommitReceivedMail(GetLRSystem(), static_cast<int>(aid_), dir.GetText(), index, notices, setAside,
                                       false, 0, -1);
        CommitAndReopen();
        EXPECT_TRUE(MoveStagedMailFiles(GetLRSystem(), static_cast<int>(aid_), dir.GetText(), index));
        std::vector<uint32_t> mids;
        for (size_t i = 0; i < index.GetCount(); ++i)
            mids.push_back(index.GetAt(i)->oid());
        return mids;
    }

    std::string Wid() const { return std::to_string(wid_); }
    std::string CustomerFiles() const { return dir_ + "/lr/file/ws" + Wid() + "/c1"; }
    std::string Source(const std::string& root, uint32_t mid)
    {
        HString relative;
        HMailApplication(aid_).GetMailSourceDir(mid, relative, false);
        return root + "/" + relative.GetText() + "/" + std::to_string(mid);
    }
    std::string Log() { return lrtest::ReadFile(dir_ + "/lr/log/sched/dynamic/Archive.log"); }
    HObject* StorageInfo() { return GetSystemRoot()->GetObject("StorageInfo"); }
    std::vector<HObject*> Storages() { return GetCollectionMembers(Workspace()->GetObject("Storages")); }
    // Queues an archive of wid up to 2020/12/31, starting at start (none:
    // no "Start") with the limit in hours, and stores it.
    void QueueArchive(uint32_t wid, const HTimeStamp* start = nullptr, int32_t limit = 0)
    {
        HObject* list = GetArchiveCreateList();
        HObject* task = CreateStoredObject("Object", list);
        ToCollection(list)->Add(ToPersist(task));
        task->SetPropertyInt("WID", static_cast<int32_t>(wid));
        HValue value;
        task->SetProperty("Date", value.SetDate(HDate(2020, 12, 31)));
        if (start != nullptr) {
            task->SetProperty("Start", value.SetTimeStamp(start->GetSeconds()));
            task->SetPropertyInt("Limit", limit);
        }
        CommitAndReopen();
    }

    // The real program; input: what standard input holds (null: none at
    // all, as under a scheduler); sysfault and systrace: what the system-call
    // injector does to it (SyscallSweep.h), none when both are empty.
    Outcome Lr(const std::vector<std::string>& args, const char* input = nullptr, const std::string& fakeNow = "",
               const std::string& sysfault = "", const std::string& systrace = "")
    {
        system_->Commit();
        system_->Close();
        const std::string in = dir_ + "/lr.in";
        if (input != nullptr)
            lrtest::WriteFile(in, input);
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string out = dir_ + "/lr.out";
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            close(0);
            if (input != nullptr)
                open(in.c_str(), O_RDONLY);
            setenv("X_KORVEL_LUMARIND_USER_DIR", (dir_ + "/").c_str(), 1);
            if (!fakeNow.empty())
                setenv("LR_FAKE_NOW", fakeNow.c_str(), 1);
            if (!sysfault.empty() || !systrace.empty())
                syscallsweep::ArmChild(sysfault, systrace);
            if (chdir(dir_.c_str()) != 0)
                _exit(126);
            syscallsweep::ExecProgram(args);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        Reopen();
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, lrtest::ReadFile(dir_ + "/lr.out")};
    }
    // silent: "-s"; input, sysfault and systrace as for Lr.
    Outcome Archive(bool silent = true, const char* input = nullptr, const std::string& sysfault = "",
                    const std::string& systrace = "")
    {
        std::vector<std::string> args = {"Archive", "-wid", Wid(), "-b", "2020/12/31", "-nofix"};
        if (silent)
            args.push_back("-s");
        return Lr(args, input, "", sysfault, systrace);
    }

    // What an archive run changes (the data, the files, the temporary and
    // the archive directories) kept in store, or put back from it.
    static bool IsStatePart(const std::string& name)
    {
        return name == "data" || name == "file" || name == "temp" || name.rfind("back", 0) == 0;
    }
    void KeepState(const std::string& store)
    {
        system_->Commit();
        system_->Close();
        fs::remove_all(store);
        fs::create_directories(store);
        for (const auto& entry : fs::directory_iterator(dir_ + "/lr"))
            if (IsStatePart(entry.path().filename().string()))
                fs::copy(entry.path(), store + "/" + entry.path().filename().string(), fs::copy_options::recursive);
        Reopen();
    }
    void PutState(const std::string& store)
    {
        system_->Close();
        for (const auto& entry : fs::directory_iterator(dir_ + "/lr"))
            if (IsStatePart(entry.path().filename().string()))
                fs::remove_all(entry.path());
        for (const auto& entry : fs::directory_iterator(store))
            fs::copy(entry.path(), dir_ + "/lr/" + entry.path().filename().string(), fs::copy_options::recursive);
        Reopen();
    }

    // The same command in this process; its result.
    bool ArchiveHere(const std::vector<std::string>& extra = {})
    {
        system_->Commit();
        system_->Close();
        HCGIArgs args;
        std::vector<std::string> all = {"-x", "Archive", "-wid", Wid(), "-b", "2020/12/31", "-s", "-nofix"};
        all.insert(all.end(), extra.begin(), extra.end());
        // Numbers come typed, as the command line gives them.
        for (const std::string& name : all)
            if (HProperty* item = args.AddNamed(name.c_str());
                name.find_first_not_of("0123456789") == std::string::npos)
                item->value.SetInt(std::stoi(name));
        HArchiveBatchCommand command(*system_, "Archive", false, false, true);
        ::testing::internal::CaptureStdout();
        const bool result = command.Run(GetProgramServer(), args);
        ::testing::internal::GetCapturedStdout();
        error_ = command.GetErrorText().GetText();
        Reopen();
        return result;
    }
    // A child process runs it and ends at the start of step crashAt, as a
    // power cut would end it.
    void CrashAt(int32_t step)
    {
        system_->Commit();
        system_->Close();
        const pid_t pid = fork();
        if (pid == 0) {
            g_crashStep = step;
            ArchiveHere();
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 3) << "the run did not reach step " << step;
        Reopen();
        ASSERT_NE(StorageInfo(), nullptr);
        ASSERT_EQ(StorageInfo()->GetProperty("Step").GetInt(), step);
    }

    // The workspace's data directories and the file directory, copied to
    // compare with later.
    void Snapshot()
    {
        system_->Commit();
        system_->Close();
        fs::remove_all(dir_ + "/before");
        fs::create_directories(dir_ + "/before/data");
        for (const std::string& name : directories_)
            if (fs::exists(Data(name)))
                fs::copy(Data(name), dir_ + "/before/data/" + name, fs::copy_options::recursive);
        fs::copy(dir_ + "/lr/file", dir_ + "/before/file", fs::copy_options::recursive);
        Reopen();
    }
    // Whether the live trees equal the snapshot ("diff -r" says nothing).
    void ExpectUnchanged()
    {
        system_->Close();
        for (const std::string& name : directories_) {
            EXPECT_EQ(fs::exists(Data(name)), fs::exists(dir_ + "/before/data/" + name)) << name;
            if (!fs::exists(Data(name)))
                continue;
            const std::string command = "diff -r " + dir_ + "/before/data/" + name + " " + Data(name);
            EXPECT_EQ(std::system((command + " >" + dir_ + "/diff.out 2>&1").c_str()), 0)
                << lrtest::ReadFile(dir_ + "/diff.out");
        }
        const std::string command = "diff -r " + dir_ + "/before/file " + dir_ + "/lr/file";
        EXPECT_EQ(std::system((command + " >" + dir_ + "/diff.out 2>&1").c_str()), 0)
            << lrtest::ReadFile(dir_ + "/diff.out");
        Reopen();
        EXPECT_EQ(StorageInfo(), nullptr);
        EXPECT_TRUE(Storages().empty());
        EXPECT_FALSE(fs::exists(dir_ + "/lr/temp"));
        for (const auto& entry : fs::directory_iterator(dir_ + "/lr"))
            EXPECT_FALSE(std::regex_match(entry.path().filename().string(), std::regex("back[0-9]+"))) << entry.path();
    }

    // The archive holds the mails up to the date, the live data the rest;
    // each source file lies beside its mail.
    void ExpectSplit(uint32_t n)
    {
        const std::string back = dir_ + "/lr/back" + std::to_string(n);
        for (size_t i = 0; i < mids_.size(); ++i) {
            const bool old = i < 2;
            EXPECT_EQ(HMailApplication(aid_).GetMail(mids_[i], false) != nullptr, !old) << i;
            EXPECT_EQ(fs::exists(Source(dir_ + "/lr/file", mids_[i])), !old) << i;
            EXPECT_EQ(fs::exists(Source(back + "/file", mids_[i])), old) << i;
        }
        system_->Close();
        system_->SetBackID(n);
        for (size_t i = 0; i < mids_.size(); ++i)
            EXPECT_EQ(HMailApplication(aid_).GetMail(mids_[i], false) != nullptr, i < 2) << i;
        system_->Close();
        system_->SetBackID(0);
        Reopen();
        EXPECT_EQ(lrtest::ReadFile(back + "/file/ws" + Wid() + "/c1/card.txt"), "card");
        EXPECT_EQ(lrtest::ReadFile(CustomerFiles() + "/card.txt"), "card");
        EXPECT_FALSE(fs::exists(dir_ + "/lr/temp"));
        EXPECT_EQ(StorageInfo(), nullptr);
    }

    // Each mail once, in the live data or in the archive n (0: none), and
    // there with its index entry, its data record and its source together.
    void ExpectEachMailOnce(uint32_t n)
    {
        std::vector<int> found(mids_.size(), 0);
        auto look = [&](uint32_t back, const std::string& files, const char* where) {
            system_->Close();
            system_->SetBackID(back);
            for (size_t i = 0; i < mids_.size(); ++i) {
                const bool indexed = HMailApplication(aid_).GetMail(mids_[i], false) != nullptr;
                const bool recorded = HMailApplication(aid_).FindReceivedMailData(mids_[i], 1, false) != nullptr;
                EXPECT_EQ(indexed, recorded) << where << " mail " << i << ": index entry and record apart";
                if (indexed) {
                    EXPECT_TRUE(fs::exists(Source(files, mids_[i]))) << where << " mail " << i << " lost its source";
                }
                found[i] += indexed || recorded ? 1 : 0;
            }
            system_->Close();
            system_->SetBackID(0);
            Reopen();
        };
        look(0, dir_ + "/lr/file", "live");
        if (n != 0)
            look(n, dir_ + "/lr/back" + std::to_string(n) + "/file", "archived");
        for (size_t i = 0; i < mids_.size(); ++i)
            EXPECT_EQ(found[i], 1) << "mail " << i << (found[i] == 0 ? " lost" : " doubled");
    }

    std::vector<uint32_t> mids_;
    // The workspace's directories in the data directory.
    std::vector<std::string> directories_;
    std::string error_;
};

uint32_t ArchivedId(const std::string& log)
{
    std::smatch match;
    static const std::regex kLine(R"(Archived data id is (\d+))");
    return std::regex_search(log, match, kLine) ? static_cast<uint32_t>(std::stoul(match[1])) : 0;
}

TEST_F(ArchiveBatchTest, SplitsTheWorkspaceAtTheDateIntoAVerifiedStorage)
{
    ASSERT_EQ(lrtest::ReadFile(CustomerFiles() + "/card.txt"), "card");
    const Outcome o = Archive();
    ASSERT_EQ(o.code, 0) << o.out << Log();
    const std::string log = Log();
    EXPECT_NE(log.find("] Archived successfully.\r\n"), std::string::npos) << log;
    const uint32_t n = ArchivedId(log);
    ASSERT_NE(n, 0u) << log;
    // Every step logged once, in order.
    size_t at = 0;
    for (const char* line : {"Create a temporary directory.", "Copying data files...", "Preparing to save data...",
                             "Dividing data...", "Optimizing data...", "Moving data files...", "Copying data files...",
                             "Cutting old data...", "Copying the customer data files...", "Optimizing data...",
                             "Relocationg the files...", "Cleaning data files..."}) {
        at = log.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << log;
    }
    ExpectSplit(n);
    ASSERT_EQ(Storages().size(), 1u);
    EXPECT_EQ(Storages()[0]->GetOID(), n);
    EXPECT_EQ(Storages()[0]->GetProperty("Date").GetDate().date.Compare(HDate(2020, 12, 31)), 0);

    // Every database of the archive loads, and SQLite's own check agrees.
    const std::string back = dir_ + "/lr/back" + std::to_string(n) + "/data";
    std::string paths;
    int databases = 0;
    for (const auto& entry : fs::recursive_directory_iterator(back)) {
        if (entry.path().extension() != ".odbx")
            continue;
        ++databases;
        EXPECT_EQ(TestLoadDatabase(entry.path().c_str()), 0) << entry.path();
        paths += " " + entry.path().string();
    }
    const std::string check = "python3 -c \"import sqlite3,sys; sys.exit(any(sqlite3.connect(p).execute("
                              "'pragma integrity_check').fetchone()[0] != 'ok' for p in sys.argv[1:]))\"" +
                              paths;
    EXPECT_EQ(std::system(check.c_str()), 0);
    EXPECT_GE(databases, 5);
    EXPECT_FALSE(fs::exists(dir_ + "/lr/data/maint"));
}

TEST_F(ArchiveBatchTest, AFailedStepRollsTheLiveDataBack)
{
    Snapshot();
    for (int32_t step : {10, 40, 70, 80, 110}) {
        g_failStep = step;
        EXPECT_FALSE(ArchiveHere()) << step;
        EXPECT_EQ(error_, "Error (22021)") << step;
        ExpectUnchanged();
    }
    // The time limit ends the steps the same way; the rollback itself runs
    // to its end.
    g_failStep = -1;
    g_slowStep = 40;
    EXPECT_FALSE(ArchiveHere({"-e", "1"}));
    EXPECT_EQ(error_, "Error (19001)");
    EXPECT_NE(Log().find("The time limit has expired!"), std::string::npos) << Log();
    ExpectUnchanged();

    // The next run is not hindered by anything the failures left.
    g_slowStep = -1;
    g_failStep = -1;
    ASSERT_TRUE(ArchiveHere()) << Log();
    ASSERT_EQ(Storages().size(), 1u);
    ExpectSplit(Storages()[0]->GetOID());
}

// Each named step killed there (the next silent run resumes) or made to
// fail (the run rolls back, but for a failure once the archive is whole),
// and a time limit met by the last step: the data ends wholly old or
// wholly split, never with the older part lost.
TEST_F(ArchiveBatchTest, EveryNamedStepKilledOrFailedEndsWhollyOldOrSplit)
{
    struct Step {
        const char* name;
        bool splitAfterFailure;  // the archive was whole when the step failed
    };
    const Step steps[] = {
        {"archive.temp-made", false},      {"archive.copied", false},
        {"archive.storage-added", false},  {"archive.back-made", false},
        {"archive.newer-cut", false},      {"archive.optimized", false},
        {"archive.moved", false},          {"archive.copied-back", false},
        {"archive.older-cut", false},      {"archive.customer-files-copied", false},
        {"archive.optimized-again", false}, {"archive.files-relocated", true},
        {"archive.cleaned", true},
    };
    Snapshot();
    const std::string pristine = dir_ + "/pristine";
    KeepState(pristine);
    auto restore = [&] { PutState(pristine); };
    auto split = [&](const std::string& what) {
        SCOPED_TRACE(what);
        ASSERT_EQ(Storages().size(), 1u);
        ExpectSplit(Storages()[0]->GetOID());
    };
    for (const Step& step : steps) {
        const std::string name = step.name;
        platform::ArmFaults(name + ":fail");
        EXPECT_FALSE(ArchiveHere()) << name;
        platform::ArmFaults("");
        EXPECT_EQ(error_, "Error (" + name + ")");
        if (step.splitAfterFailure) {
            split(name + " failed");
            restore();
        } else {
            SCOPED_TRACE(name + " failed");
            ExpectUnchanged();
        }

        system_->Commit();
        system_->Close();
        const pid_t pid = fork();
        if (pid == 0) {
            platform::ArmFaults(name + ":kill");
            ArchiveHere();
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << name << " was not reached";
        Reopen();
        // Killed once the record is gone, the archive is whole already.
        if (StorageInfo() != nullptr) {
            const Outcome o = Archive();
            EXPECT_EQ(o.code, 0) << name << " killed\n" << o.out << Log();
        }
        split(name + " killed");
        restore();
    }

    // The time limit passes while the last step runs: the archive stands.
    g_lateStep = 120;
    EXPECT_TRUE(ArchiveHere({"-e", "600"})) << error_ << Log();
    g_lateStep = -1;
    SetCurrentTimeStamp(0);
    split("time limit in the last step");
}

// The real program disturbed at its system calls: killed at a sync, a
// rename or a removal, or made to fail a sync or a write (EIO, ENOSPC, a
// disk that fills). A disturbed run that exits 0 archived. What it left is
// taken up both ways, by a resume ("-s") and by a rollback ("-r"): either
// ends wholly old or wholly split, each mail once with its index entry,
// record and source together, and the system check passes.
TEST_F(ArchiveBatchTest, ADisturbedArchiveIsResumedOrRolledBackWithEachMailOnce)
{
#ifdef LR_ASAN
    GTEST_SKIP() << "runs in the plain build";
#endif
    if (!syscallsweep::Available())
        GTEST_SKIP() << "the system-call injector was not built";
    // The check wants every database of a whole installation.
    if (!fs::exists(Data("user.odbx")))
        mailstoretest::MakeEmptyDatabase(Data("user.odbx"), "user");
    Snapshot();
    const std::string pristine = dir_ + "/pristine";
    const std::string left = dir_ + "/disturbed";
    KeepState(pristine);
    const std::string trace = dir_ + "/syscalls";
    const Outcome traced = Archive(true, nullptr, "", trace);
    ASSERT_EQ(traced.code, 0) << traced.out << Log();
    const Outcome sound = Lr({"Check"});
    ASSERT_EQ(sound.code, 0) << sound.out;
    const std::vector<syscallsweep::Round> rounds = syscallsweep::Rounds(trace, 16, 8, 3, false);
    ASSERT_GE(rounds.size(), 20u);
    for (const syscallsweep::Round& round : rounds) {
        SCOPED_TRACE(round.what);
        PutState(pristine);
        const Outcome disturbed = Archive(true, nullptr, round.fault);
        if (disturbed.code == 0) {
            EXPECT_EQ(StorageInfo(), nullptr) << disturbed.out;
            ASSERT_EQ(Storages().size(), 1u) << disturbed.out;
            ExpectSplit(Storages()[0]->GetOID());
            continue;
        }
        KeepState(left);
        for (const bool resume : {true, false}) {
            SCOPED_TRACE(resume ? "then resumed" : "then rolled back");
            PutState(left);
            const int32_t step = StorageInfo() != nullptr ? StorageInfo()->GetProperty("Step").GetInt() : -1;
            // Without a record there is nothing to roll back: the next run
            // is one anew.
            if (step < 0 && !resume)
                continue;
            const Outcome o = resume ? Archive() : Lr({"Archive", "-r"});
            EXPECT_EQ(o.code, 0) << disturbed.out << o.out << Log();
            EXPECT_EQ(StorageInfo(), nullptr);
            const std::vector<HObject*> storages = Storages();
            ASSERT_LE(storages.size(), 1u);
            const uint32_t n = storages.empty() ? 0 : storages[0]->GetOID();
            ExpectEachMailOnce(n);
            if (step >= 0) {
                const bool split = resume ? step != HArchiveBatchCommand::kStepRollback : step == 120;
                if (split) {
                    ASSERT_NE(n, 0u);
                    ExpectSplit(n);
                } else {
                    ExpectUnchanged();
                }
            }
            const Outcome check = Lr({"Check"});
            EXPECT_EQ(check.code, 0) << check.out;
        }
    }
    PutState(pristine);
}

// An archive killed while it holds the maintenance lock: the next routine
// run takes the lock over, rolls the unfinished run back (or finishes it
// at its last step, where the copies are going) and opens the pages again.
TEST_F(ArchiveBatchTest, AnArchiveKilledWithTheLockIsTakenOverByTheNextRoutineRun)
{
    Snapshot();
    for (const char* step : {"archive.copied", "archive.newer-cut", "archive.files-relocated"}) {
        SCOPED_TRACE(step);
        system_->Commit();
        system_->Close();
        const pid_t pid = fork();
        if (pid == 0) {
            platform::ArmFaults(std::string(step) + ":kill");
            ArchiveHere();
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        Reopen();
        ASSERT_NE(StorageInfo(), nullptr);
        ASSERT_TRUE(fs::exists(dir_ + "/lr/data/maint"));

        const Outcome task = Lr({"Task"});
        EXPECT_EQ(task.code, 0) << task.out;
        EXPECT_NE(task.out.find("The maintenance of Archive (since "), std::string::npos) << task.out;
        const bool last = std::string(step) == "archive.files-relocated";
        EXPECT_NE(task.out.find(last ? "The unfinished archive was finished" : "The unfinished archive was rolled back"),
                  std::string::npos)
            << task.out;
        EXPECT_FALSE(fs::exists(dir_ + "/lr/data/maint"));
        EXPECT_EQ(StorageInfo(), nullptr);
        // The routine's own day log is no data of the workspace.
        fs::remove_all(dir_ + "/lr/file/logs");
        if (last) {
            ASSERT_EQ(Storages().size(), 1u);
            ExpectSplit(Storages()[0]->GetOID());
        } else {
            ExpectUnchanged();
        }
    }
}

uint64_t g_freeBytes = 0;
bool FakeFreeBytes(const char*, uint64_t& out)
{
    out = g_freeBytes;
    return true;
}

TEST_F(ArchiveBatchTest, TooLittleRoomEndsBeforeAnythingIsCopied)
{
    // Enough data that the room it needs is more than every commit keeps
    // free anyway.
    lrtest::WriteFile(Data("ws" + Wid() + "/padding"), std::string(12 << 20, 'x'));
    Snapshot();
    platform::SetDiskFreeBytesOverride(FakeFreeBytes);
    // Twice the workspace's data and its customer files must fit.
    uint64_t data = 0;
    for (const std::string& name : directories_)
        if (fs::exists(Data(name)))
            data += static_cast<uint64_t>(GetDirectorySize(Data(name).c_str()));
    g_freeBytes = 2 * data + static_cast<uint64_t>(GetDirectorySize(CustomerFiles().c_str()));
    EXPECT_FALSE(ArchiveHere());
    EXPECT_EQ(error_, "Error (disk space)");
    ExpectUnchanged();
    // Nothing was changed, so nothing is rolled back: on a full disk the
    // rollback's own writes would fail and report a failure besides.
    EXPECT_EQ(Log().find("Rollback"), std::string::npos) << Log();
    EXPECT_NE(Log().find("Nothing has been changed."), std::string::npos) << Log();
    EXPECT_EQ(StorageInfo(), nullptr);
    // A free space that reads as all ones is no limit.
    g_freeBytes = UINT64_MAX;
    EXPECT_TRUE(ArchiveHere()) << Log();
}

TEST_F(ArchiveBatchTest, ADatabaseCopyThatDoesNotLoadIsNoCopy)
{
    // The live file is as damaged as its copy: nothing is cut on its
    // strength.
    lrtest::WriteFile(Data("mail" + std::to_string(aid_) + "/m" + std::to_string(aid_) + "r9.odbx"),
                      std::string(4096, 'x'));
    Snapshot();
    EXPECT_FALSE(ArchiveHere());
    EXPECT_EQ(error_, "Error (copy directory)");
    EXPECT_NE(Log().find("Failed to copy"), std::string::npos) << Log();
    ExpectUnchanged();
}

TEST_F(ArchiveBatchTest, AnInterruptedRunIsRolledBackOrResumed)
{
    Snapshot();
    // Rolled back by "-r": the old state, and the record gone.
    CrashAt(80);
    Outcome o = Lr({"Archive", "-r"});
    EXPECT_EQ(o.code, 0) << o.out << Log();
    ExpectUnchanged();
    o = Lr({"Archive", "-r"});
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(Log().find("Can not find storage info."), std::string::npos);

    // Resumed by a silent run after the directories were moved.
    CrashAt(70);
    o = Archive();
    ASSERT_EQ(o.code, 0) << o.out << Log();
    EXPECT_NE(Log().find("It seems that the previous job is finished incompletely. Resume data..."),
              std::string::npos);
    ExpectSplit(ArchivedId(Log()));
}

TEST_F(ArchiveBatchTest, ARollbackThatCannotRestoreFailsAndIsFinishedLater)
{
    Snapshot();
    CrashAt(80);
    // Something in the way of one directory's copy: the rollback cannot
    // put it back and must not claim it did.
    const std::string form = Data(directories_.front());
    ASSERT_EQ(directories_.front().rfind("form", 0), 0u);
    fs::remove_all(form);
    lrtest::WriteFile(form, "in the way");
    for (const char* mode : {"-r", "-s"}) {
        const Outcome o = mode[1] == 'r' ? Lr({"Archive", "-r"}) : Archive();
        EXPECT_EQ(o.code, 1) << mode << "\n" << o.out << Log();
        ASSERT_NE(StorageInfo(), nullptr) << mode;
        EXPECT_EQ(StorageInfo()->GetProperty("Step").GetInt(), HArchiveBatchCommand::kStepRollback) << mode;
    }
    EXPECT_NE(Log().find("rollback stays unfinished"), std::string::npos) << Log();

    fs::remove(form);
    const Outcome o = Lr({"Archive", "-r"});
    EXPECT_EQ(o.code, 0) << o.out << Log();
    ExpectUnchanged();
}

TEST_F(ArchiveBatchTest, LeftoversOfACrashAreUndoneForTheUpgradeAndTheRoutine)
{
    Snapshot();
    auto run = [&](std::unique_ptr<HBatchCommandBase> command) {
        system_->Commit();
        system_->Close();
        HCGIArgs none;
        ::testing::internal::CaptureStdout();
        const bool result = command->Run(GetProgramServer(), none);
        ::testing::internal::GetCapturedStdout();
        Reopen();
        return result;
    };
    // The upgrade's rollback needs no queued task.
    CrashAt(60);
    EXPECT_TRUE(run(MakeArchiveRollbackCommand(*system_))) << Log();
    ExpectUnchanged();

    // A due task that meets a leftover undoes it and stays queued: the
    // archive it asks for has not been made yet.
    QueueArchive(wid_);
    Snapshot();
    CrashAt(80);
    EXPECT_FALSE(run(MakeArchiveTaskCommand(*system_)));
    EXPECT_NE(Log().find("It seems that the previous job is finished incompletely. Rollback data..."),
              std::string::npos)
        << Log();
    ExpectUnchanged();
    EXPECT_EQ(ToCollection(GetArchiveCreateList())->GetCount(), 1);
    EXPECT_EQ(GetTaskRoot()->GetObject("Archive")->GetProperty("ErrorCode").IsEmpty(), true);
}

TEST_F(ArchiveBatchTest, BadArgumentsEndWithExitCode1)
{
    const struct {
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {{"Archive", "-wid", Wid(), "-b", "2020/2/30", "-s"}, "] Error : Given date is invalid\r\n"},
        {{"Archive", "-wid", Wid(), "-s"}, "] Error : Given date is invalid\r\n"},
        {{"Archive", "-wid", "999", "-b", "2020/12/31", "-s"}, "] Error : No Data\r\n"},
    };
    for (const auto& c : cases) {
        const std::string before = Log();
        const Outcome o = Lr(c.args);
        EXPECT_EQ(o.code, 1) << c.line;
        EXPECT_NE(Log().find(c.line, before.size()), std::string::npos) << Log();
    }
    EXPECT_FALSE(fs::exists(dir_ + "/lr/temp"));
}

TEST_F(ArchiveBatchTest, PromptsEndWithoutChangesUnlessConfirmed)
{
    Snapshot();
    // No standard input, or "q" after an unknown answer: exit code 1.
    Outcome o = Archive(false);
    EXPECT_EQ(o.code, 1) << o.out;
    EXPECT_NE(o.out.find("This program will archive data of mail system before 2020/12/31.\n[Y]: Start / [Q]: Quit\n> "),
              std::string::npos)
        << o.out;
    o = Archive(false, "x\nq\n");
    EXPECT_EQ(o.code, 1) << o.out;
    EXPECT_NE(o.out.find("\n[Y]: Start / [Q]: Quit\n> "), o.out.rfind("\n[Y]: Start / [Q]: Quit\n> ")) << o.out;
    ExpectUnchanged();

    // A run ended while cleaning up: "R" cannot undo it any more and
    // finishes it instead.
    CrashAt(120);
    o = Archive(false, "R\n");
    EXPECT_NE(o.out.find("[C]: Resume / [R]: Rollback / [Q]: Quit\n> "), std::string::npos) << o.out;
    ASSERT_EQ(o.code, 0) << o.out << Log();
    ASSERT_EQ(Storages().size(), 1u);
    ExpectSplit(Storages()[0]->GetOID());
}

TEST_F(ArchiveBatchTest, TheRoutineRunsTheQueuedTaskWithoutATimeLimit)
{
    HTimeStamp start;
    start.Set(2026, 12, 18, 2, 0, 0);
    QueueArchive(wid_, &start, 0);

    // Not yet due: nothing happens.
    Outcome o = Lr({"Task"}, nullptr, "2026/12/18 01:59:00");
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_EQ(ToCollection(GetArchiveCreateList())->GetCount(), 1);
    EXPECT_TRUE(Storages().empty());

    // Due an hour ago with "Limit" 0: archived, recorded, dequeued.
    o = Lr({"Task"}, nullptr, "2026/12/18 03:00:00");
    EXPECT_EQ(o.code, 0) << o.out << Log();
    EXPECT_EQ(ToCollection(GetArchiveCreateList())->GetCount(), 0);
    ASSERT_EQ(Storages().size(), 1u);
    ExpectSplit(Storages()[0]->GetOID());
    HObject* outcome = GetTaskRoot()->GetObject("Archive");
    ASSERT_NE(outcome, nullptr);
    EXPECT_EQ(outcome->GetProperty("WID").GetInt(), static_cast<int32_t>(wid_));
    EXPECT_EQ(outcome->GetProperty("ErrorCode").GetInt(), 0);
    EXPECT_EQ(std::string(outcome->GetProperty("Error").GetText().GetText()), "");

    // A limit whose end lies beyond what the clock can count does not cut
    // the run short either.
    QueueArchive(wid_, &start, 1000000);
    o = Lr({"Task"}, nullptr, "2026/12/18 03:01:00");
    EXPECT_EQ(o.code, 0) << o.out << Log();
    EXPECT_EQ(Log().find("The time limit has expired!"), std::string::npos) << Log();
    EXPECT_EQ(ToCollection(GetArchiveCreateList())->GetCount(), 0);
    EXPECT_EQ(Storages().size(), 2u);
}

// Every task that ran leaves its outcome with its log lines for the
// administration page, a failed one too, and the queue; entries of more
// than 30 days go.
TEST_F(ArchiveBatchTest, FinishedTasksKeepTheirOutcomeAndLogLines)
{
    auto queue = [&](uint32_t wid, int32_t day) {
        HTimeStamp start;
        start.Set(2026, 11, day, 2, 0, 0);
        QueueArchive(wid, &start, 0);
    };
    auto entries = [&] { return GetCollectionMembers(GetArchiveLogList()); };
    auto text = [](HObject* o, const char* name) { return std::string(o->GetProperty(name).GetText().GetText()); };

    queue(wid_, 1);
    ASSERT_EQ(Lr({"Task"}, nullptr, "2026/11/01 02:01:00").code, 0) << Log();
    queue(wid_ + 100, 2);
    Lr({"Task"}, nullptr, "2026/11/02 02:01:00");
    EXPECT_EQ(ToCollection(GetArchiveCreateList())->GetCount(), 0) << "the failed task is not tried again each minute";
    std::vector<HObject*> log = entries();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(text(log[0], "Result"), "End");
    EXPECT_EQ(log[0]->GetProperty("ErrorCode").GetInt(), 0);
    EXPECT_NE(text(log[0], "Lines").find("Archived successfully."), std::string::npos) << text(log[0], "Lines");
    EXPECT_EQ(text(log[1], "Result"), "Error");
    EXPECT_NE(log[1]->GetProperty("ErrorCode").GetInt(), 0);
    EXPECT_EQ(log[1]->GetProperty("WID").GetInt(), static_cast<int32_t>(wid_ + 100));
    EXPECT_NE(text(log[1], "Lines").find("No Data"), std::string::npos) << text(log[1], "Lines");
    EXPECT_EQ(GetTaskRoot()->GetObject("Archive")->GetProperty("ErrorCode").GetInt(),
              log[1]->GetProperty("ErrorCode").GetInt());

    // A month on, the next outcome is the only one left. The program's clock
    // starts at LR_FAKE_NOW and then runs on with the real one, so each
    // outcome's time carries its run's own length: this run stays an hour
    // inside 30 days of the second entry, and the line itself is tested
    // below with times of our own.
    queue(wid_ + 100, 30);
    Lr({"Task"}, nullptr, "2026/12/02 01:01:00");
    log = entries();
    ASSERT_EQ(log.size(), 2u) << "the entry of 2026/11/01 is older than 30 days";
    EXPECT_EQ(log[0]->GetProperty("WID").GetInt(), static_cast<int32_t>(wid_ + 100));

    // An entry exactly 30 days old stays; a second later it goes.
    auto endOf = [](HObject* o) { return o->GetProperty("ETime").GetTimeStampRef(); };
    const int32_t oldest = endOf(log[0]);
    HObject* task = log[1];
    const uint32_t taskEntry = task->GetOID();
    RecordArchiveOutcome(task, true, 0, HString(), nullptr, 0, oldest + kArchiveLogDays * 86400);
    log = entries();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(endOf(log[0]), oldest);
    RecordArchiveOutcome(task, true, 0, HString(), nullptr, 0, oldest + kArchiveLogDays * 86400 + 1);
    log = entries();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0]->GetOID(), taskEntry);
}

}  // namespace
