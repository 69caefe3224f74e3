// Moving a mail application between two workspaces: customer and address
// histories follow it; a failure or a stop request puts everything back; a
// task left at status 8 only loses its backup; a full target refuses. Then
// the real program: the console prompt and the scheduled routine.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "addressbook/CustomerEditing.h"
#include "addressbook/CustomerHistory.h"
#include "addressbook/CustomerIndexes.h"
#include "app/ArchiveStorages.h"
#include "app/TemplateDatabase.h"
#include "batch/HMoveMailBatchCommand.h"
#include "core/ErrorCodes.h"
#include "maillogic/PostDatabase.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailSystemCreate.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HSQLiteDatabase.h"
#include "server/HCGIArgs.h"
#include "server/HLRServer.h"
#include "server/StaticSetup.h"
#include "tests/SyscallSweep.h"
#include "tests/maillogic/MailAppTestSupport.h"
#include "tests/maillogic/ReceivedMailTestSupport.h"
#include "platform/PlatformFault.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kStamp = 1790000000;

// Every file of a folder with its content, by relative path.
std::map<std::string, std::string> Snapshot(const std::string& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(dir))
        if (item.is_regular_file())
            files[fs::relative(item.path(), dir).string()] = lrtest::ReadFile(item.path().string());
    return files;
}

// The status hook of a test: what happens once a status is saved.
int32_t g_failAt = 0;
uint32_t g_stopTask = 0;
int32_t g_stopAt = 0;
void FailOrStop(int32_t status)
{
    if (status == g_failAt)
        throw HLRException(LrError::ChangedMeanwhile);
    if (status == g_stopAt && g_stopTask != 0) {
        // Another process asks the move to stop.
        GetLRSystem().SetDatabaseMode("lr", HDatabaseEntry::kReadWrite);
        GetMoveMailTask(g_stopTask)->SetPropertyInt("Stop", 1);
        GetLRSystem().Commit();
        GetLRSystem().Close();
    }
}

void WatchStatuses()
{
    platform::WatchFaults([](std::string_view name, std::span<const int64_t> details) {
        if (name == "movemail.status")
            FailOrStop(static_cast<int32_t>(details[0]));
    });
}

class MoveMailBatchTest : public mailstoretest::ReceivedMailTest {
protected:
    MoveMailBatchTest() : mailstoretest::ReceivedMailTest("lr-movemail") {}

    void SetUp() override
    {
        mailstoretest::ReceivedMailTest::SetUp();
        Workspace()->SetPropertyCString("Name", "Tokyo");
        HObject* list = GetWorkSpaceList();
        HObject* target = CreateStoredObject("Object", list);
        ToCollection(list)->AddObject(target);
        target->SetPropertyCString("Name", "Osaka");
        target_ = target->GetOID();
        CreateCustomerDatabases(target);
        CommitAndReopen();
        GetProgramServer().SetSystemObject(system_.get());
    }
    void TearDown() override
    {
        platform::WatchFaults(nullptr);
        g_failAt = g_stopAt = 0;
        g_stopTask = 0;
        GetProgramServer().SetSystemObject(nullptr);
        mailstoretest::ReceivedMailTest::TearDown();
        HSQLiteDatabase::ReleaseSharedConnection();
    }

    uint32_t Person(uint32_t wid, const char* name, const char* mails)
    {
        HCustomerInput input;
        input.name = name;
        input.mails = mails;
        const uint32_t cid = AddPerson(wid, input)->GetOID();
        CommitAndReopen();
        return cid;
    }
    uint32_t ReceiveFrom(const std::string& address, int n)
    {
        return Receive("From: " + address + "\r\nTo: team@example.jp\r\nSubject: s" + std::to_string(n) +
                       "\r\nMessage-ID: <m" + std::to_string(n) + "@example.jp>\r\n"
                       "Date: Fri, 18 Dec 2026 09:00:00 +0900\r\n\r\nBody.\r\n")
            .mid;
    }
    // A sent mail to the address, linked the way sending links it.
    uint32_t SendTo(const char* address, int32_t stamp)
    {
        const uint32_t dbid = HMailApplication(aid_).NextSentDBID();
        HObject* map = HMailApplication(aid_).GetSentMap(true);
        HObject* index = CreateStoredObject("Object", map);
        HValue key;
        key.SetTimeStamp(stamp);
        ToMap(map)->Insert(key, index);
        index->SetPropertyInt("DBID", int32_t(dbid));
        HObject* mails = HMailApplication(aid_).GetSentDBMails(dbid, true);
        HObject* record = CreateStoredObject("LRSentMail", mails);
        ToMap(mails)->Insert(key, record);
        HValue mid;
        mid.SetInt(int32_t(index->GetOID()));
        ToMap(HMailApplication(aid_).GetSentDBIndex(dbid, true))->Insert(mid, record);
        record->SetProperty("TimeStamp", key);
        record->SetPropertyInt("MID", int32_t(index->GetOID()));
        HLRMailCustomerItems items;
        ParseMailCustomerItems(aid_, items, address);
        ResolveMailCustomerCompanies(aid_, items);
        AddMailCustomerHistories(aid_, index->GetOID(), dbid, "Sent", stamp, items, 0);
        StoreMailCustomerItems(aid_, record, items, true);
        const uint32_t oid = index->GetOID();
        CommitAndReopen();
        return oid;
    }

    uint32_t Dbid(uint32_t wid, uint32_t cid) { return FindCustomerCard(wid, false, cid)->GetProperty("DBID").GetDWord(); }
    static std::vector<uint32_t> History(HObject* owner)
    {
        std::vector<uint32_t> oids;
        HObject* map = owner == nullptr ? nullptr : owner->GetObject("Histories");
        if (map == nullptr)
            return oids;
        map->SetProperty("CanIterate", HValue().SetInt(1));
        HIterator* it = ToMap(map)->GetIterator();
        while (it->HasNext())
            oids.push_back(it->GetNext()->GetProperty("OID").GetDWord());
        std::sort(oids.begin(), oids.end());
        return oids;
    }
    std::vector<uint32_t> CustomerHistory(uint32_t wid, uint32_t cid)
    {
        return History(GetCustomerMailEntry(aid_, cid, Dbid(wid, cid), false, false));
    }
    bool Holds(uint32_t wid, const char* list)
    {
        HCollection* members = ToCollection(GetWorkSpace(wid)->GetObject(list));
        return members != nullptr && members->GetObjectByOID(aid_) != nullptr;
    }
    std::string MailDir() { return Data("mail" + std::to_string(aid_)); }
    std::string BackupDir() { return MailDir() + "_bak"; }

    uint32_t Queue(int32_t createCustomer = 0)
    {
        const uint32_t id = AddMoveMailTaskEntry(wid_, aid_, target_, createCustomer)->GetOID();
        CommitAndReopen();
        return id;
    }
    // One queued task run in this process; its log. What the run throws
    // comes out after the captured output is let go.
    bool RunTask(uint32_t taskId, std::string& log)
    {
        bool result = false;
        {
            HMoveMailBatchCommand command(*system_, "MoveMail", taskId);
            HCGIArgs args;
            for (const char* name : {"-x", "Task"})
                args.AddNamed(name);
            ::testing::internal::CaptureStdout();
            try {
                result = command.Run(GetProgramServer(), args);
            } catch (...) {
                ::testing::internal::GetCapturedStdout();
                Reopen();
                throw;
            }
            ::testing::internal::GetCapturedStdout();
        }
        log = lrtest::ReadFile(dir_ + "/lr/log/sched/dynamic/MoveMail.log");
        Reopen();
        return result;
    }
    std::vector<HObject*> LogRecords() { return GetCollectionMembers(GetMoveMailLogList()); }

    uint32_t target_ = 0;
};

TEST_F(MoveMailBatchTest, CustomerAndAddressHistoriesFollowTheApplication)
{
    // Taro's second address is known in the target; Hanako's is not; the
    // temporary customer of other@ has a card in the target.
    const uint32_t taro = Person(wid_, "Taro", "taro@example.com\ntaro.t@example.com");
    const uint32_t hanako = Person(wid_, "Hanako", "hanako@example.com");
    const uint32_t taroThere = Person(target_, "Taro T", "taro.t@example.com");
    const uint32_t otherThere = Person(target_, "Other", "other@example.com");
    const uint32_t fromTaro = ReceiveFrom("taro@example.com", 1);
    const uint32_t fromHanako = ReceiveFrom("hanako@example.com", 2);
    const uint32_t fromOther = ReceiveFrom("other@example.com", 3);
    const uint32_t toTaro = SendTo("taro@example.com", kStamp);
    ASSERT_EQ((std::vector<uint32_t>{fromTaro, toTaro}), CustomerHistory(wid_, taro));
    ASSERT_EQ(std::vector<uint32_t>{fromHanako}, CustomerHistory(wid_, hanako));

    const uint32_t task = Queue();
    std::string log;
    ASSERT_TRUE(RunTask(task, log)) << log;
    for (const char* line : {"Move mail application(", "Backup OK", "Search Customer history...",
                             "Delete 1 Customer's history...", "Update 1 Customer's history...",
                             "Move 1 MailAddress history to Customer's history...", "Remove backup OK"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

    EXPECT_TRUE(Holds(target_, "Mails"));
    EXPECT_FALSE(Holds(wid_, "Mails"));
    EXPECT_FALSE(Holds(wid_, "MovingMails"));
    EXPECT_EQ(target_, GetSystemObject(aid_)->GetProperty("WID").GetDWord());
    EXPECT_FALSE(fs::exists(BackupDir()));
    EXPECT_EQ(nullptr, GetMoveMailTask(task));

    EXPECT_EQ((std::vector<uint32_t>{fromTaro, toTaro}), CustomerHistory(target_, taroThere));
    EXPECT_EQ(std::vector<uint32_t>{fromOther}, CustomerHistory(target_, otherThere));
    HObject* received = HMailApplication(aid_).FindReceivedMailData(fromTaro, 1, false);
    EXPECT_EQ(taroThere, received->GetProperty("CID").GetDWord());
    EXPECT_EQ(Dbid(target_, taroThere), received->GetProperty("CDBID").GetDWord());
    EXPECT_EQ(otherThere,
              HMailApplication(aid_).FindReceivedMailData(fromOther, 1, false)->GetProperty("CID").GetDWord());
    HObject* link =
        GetCollectionMembers(HMailApplication(aid_).FindSentMailData(toTaro, 1, false)->GetObject("Customers")).at(0);
    EXPECT_EQ(taroThere, link->GetProperty("CID").GetDWord());
    EXPECT_EQ(target_, link->GetProperty("WID").GetDWord());
    // Hanako has no match: her mail falls to a temporary customer.
    HObject* fromHanakoMail = HMailApplication(aid_).FindReceivedMailData(fromHanako, 1, false);
    EXPECT_TRUE(fromHanakoMail->GetProperty("CID").IsEmpty());
    EXPECT_EQ(std::vector<uint32_t>{fromHanako},
              History(GetTempCustomerMailEntryByMail(aid_, "hanako@example.com", false)));

    ASSERT_EQ(1u, LogRecords().size());
    HObject* record = LogRecords()[0];
    EXPECT_EQ("End", std::string(record->GetProperty("Result").GetText().GetText()));
    EXPECT_EQ("Tokyo", std::string(record->GetProperty("FromWSName").GetText().GetText()));
    EXPECT_EQ("Osaka", std::string(record->GetProperty("ToWSName").GetText().GetText()));
    EXPECT_EQ("5411", std::string(record->GetProperty("Version").GetText().GetText()));
    EXPECT_EQ(aid_, record->GetProperty("AID").GetDWord());
    EXPECT_TRUE(record->GetProperty("LogID").IsEmpty());
}

TEST_F(MoveMailBatchTest, CreateCustomerCopiesUnmatchedCustomersIntoTheTarget)
{
    HCustomerInput input;
    input.name = "Hanako";
    input.yomi = "hanako";
    input.mails = "hanako@example.com";
    input.tels = "03-1111\n03-2222";
    input.code = "C-1";
    AddPerson(wid_, input);
    CommitAndReopen();
    const uint32_t fromHanako = ReceiveFrom("hanako@example.com", 1);

    std::string log;
    ASSERT_TRUE(RunTask(Queue(1), log)) << log;
    EXPECT_NE(log.find("Copy 1 Customer..."), std::string::npos) << log;
    HObject* entry = FindCustomerByMail(target_, false, "hanako@example.com", true);
    ASSERT_NE(nullptr, entry);
    const uint32_t copy = entry->GetProperty("CID").GetDWord();
    HObject* record = GetCustomerData(target_, Dbid(target_, copy), copy, false);
    EXPECT_EQ("Hanako", std::string(record->GetProperty("Name").GetText().GetText()));
    // The source's code is not taken over; the target numbers the copy.
    EXPECT_NE("C-1", std::string(record->GetProperty("Code").GetText().GetText()));
    EXPECT_EQ(0, record->GetProperty("CGID").GetInt());
    EXPECT_EQ(2u, GetRecordTexts(record, "Tels").size());
    EXPECT_EQ(std::vector<uint32_t>{fromHanako}, CustomerHistory(target_, copy));
    EXPECT_EQ(copy, HMailApplication(aid_).FindReceivedMailData(fromHanako, 1, false)->GetProperty("CID").GetDWord());
}

TEST_F(MoveMailBatchTest, AFailureOrAStopMidMovePutsTheOldStateBack)
{
    const uint32_t taro = Person(wid_, "Taro", "taro@example.com");
    Person(target_, "Taro T", "taro@example.com");
    const uint32_t fromTaro = ReceiveFrom("taro@example.com", 1);
    system_->Close();
    const auto before = Snapshot(MailDir());

    WatchStatuses();
    struct Case {
        const char* what;
        int32_t failAt;
        int32_t stopAt;
        bool result;
        const char* logged;
    };
    const Case cases[] = {
        {"error while relinking", 5, 0, false, "Error(22021)"},
        {"error before the address merge", 7, 0, false, "Error(22021)"},
        {"stop while relinking", 0, 5, true, "Stop"},
    };
    for (const Case& c : cases) {
        g_failAt = c.failAt;
        g_stopAt = c.stopAt;
        g_stopTask = Queue();
        std::string log;
        EXPECT_EQ(c.result, RunTask(g_stopTask, log)) << c.what << "\n" << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << "\n" << log;
        EXPECT_NE(log.find("Rollback End"), std::string::npos) << c.what;
        EXPECT_TRUE(Holds(wid_, "Mails")) << c.what;
        EXPECT_FALSE(Holds(wid_, "MovingMails")) << c.what;
        EXPECT_FALSE(Holds(target_, "Mails")) << c.what;
        EXPECT_EQ(nullptr, GetMoveMailTask(g_stopTask)) << c.what;
        system_->Close();
        EXPECT_FALSE(fs::exists(BackupDir())) << c.what;
        EXPECT_FALSE(fs::exists(MailDir() + ".restore")) << c.what;
        EXPECT_TRUE(before == Snapshot(MailDir())) << c.what;
        Reopen();
        EXPECT_EQ(std::vector<uint32_t>{fromTaro}, CustomerHistory(wid_, taro)) << c.what;
    }
    const std::vector<HObject*> records = LogRecords();
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("Error", std::string(records[0]->GetProperty("Result").GetText().GetText()));
    EXPECT_EQ(LrError::ChangedMeanwhile, records[0]->GetProperty("ErrorCode").GetInt());

    // The application is still whole: the move goes through afterwards.
    platform::WatchFaults(nullptr);
    std::string log;
    EXPECT_TRUE(RunTask(Queue(), log)) << log;
    EXPECT_TRUE(Holds(target_, "Mails"));
}

TEST_F(MoveMailBatchTest, LeftTasksAndAFullTarget)
{
    // A crash after the move itself: only the backup goes, nothing moves
    // again, and the run reports failure. A "Stop" that came too late
    // changes nothing: the old folder never goes back under the target.
    std::string log;
    for (const int32_t stop : {0, 1}) {
        const uint32_t task = Queue();
        ASSERT_TRUE(MoveMailAppToWorkSpace(wid_, target_, aid_, true));
        GetMoveMailTask(task)->SetPropertyInt("Status", 8);
        GetMoveMailTask(task)->SetPropertyInt("Stop", stop);
        CommitAndReopen();
        system_->Close();
        const auto moved = Snapshot(MailDir());
        fs::create_directories(BackupDir());
        lrtest::WriteFile(BackupDir() + "/mail.odbx", "old");
        EXPECT_FALSE(RunTask(task, log)) << stop;
        EXPECT_NE(log.find("Remove backup OK"), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(BackupDir())) << stop;
        EXPECT_EQ(nullptr, GetMoveMailTask(task)) << stop;
        EXPECT_TRUE(Holds(target_, "Mails")) << stop;
        EXPECT_FALSE(Holds(wid_, "MovingMails")) << stop;
        system_->Close();
        EXPECT_TRUE(moved == Snapshot(MailDir())) << stop;
        Reopen();
        ASSERT_TRUE(MoveMailAppToMovingList(target_, aid_, true));
        ASSERT_TRUE(MoveMailAppToWorkSpace(target_, wid_, aid_, true));
        CommitAndReopen();
    }

    // A task stopped before it started made no backup: a backup folder of
    // the application left by another task is not put back.
    const uint32_t unstarted = Queue();
    GetMoveMailTask(unstarted)->SetPropertyInt("Stop", 1);
    CommitAndReopen();
    system_->Close();
    const auto live = Snapshot(MailDir());
    fs::create_directories(BackupDir());
    lrtest::WriteFile(BackupDir() + "/mail.odbx", "another task's");
    EXPECT_TRUE(RunTask(unstarted, log)) << log;
    EXPECT_TRUE(Holds(wid_, "Mails"));
    EXPECT_EQ(nullptr, GetMoveMailTask(unstarted));
    system_->Close();
    EXPECT_TRUE(live == Snapshot(MailDir()));
    fs::remove_all(BackupDir());
    Reopen();

    // A crash in the middle of the relinking: the next run restores the
    // backup first, then moves again.
    const uint32_t crashed = Queue();
    GetMoveMailTask(crashed)->SetPropertyInt("Status", 5);
    CommitAndReopen();
    system_->Close();
    fs::copy(MailDir(), BackupDir(), fs::copy_options::recursive);
    lrtest::WriteFile(MailDir() + "/m" + std::to_string(aid_) + "c9.odbx", "made by the crashed run");
    Reopen();
    EXPECT_TRUE(RunTask(crashed, log)) << log;
    EXPECT_NE(log.find("Rollback OK"), std::string::npos) << log;
    EXPECT_TRUE(Holds(target_, "Mails"));
    EXPECT_FALSE(fs::exists(MailDir() + "/m" + std::to_string(aid_) + "c9.odbx"));
    ASSERT_TRUE(MoveMailAppToMovingList(target_, aid_, true));
    ASSERT_TRUE(MoveMailAppToWorkSpace(target_, wid_, aid_, true));
    CommitAndReopen();

    // A target already as full as allowed.
    const uint32_t full = Queue();
    for (int i = 0; i < 5; ++i)
        CreateMailSystem(GetWorkSpace(target_), "x", 1, "");
    CommitAndReopen();
    const size_t logged = LogRecords().size();
    EXPECT_FALSE(RunTask(full, log));
    EXPECT_TRUE(Holds(wid_, "Mails"));
    EXPECT_FALSE(Holds(wid_, "MovingMails"));
    EXPECT_EQ(nullptr, GetMoveMailTask(full));
    ASSERT_EQ(logged + 1, LogRecords().size());
    EXPECT_EQ(LrError::ArchiveTargetFull, LogRecords().back()->GetProperty("ErrorCode").GetInt());
}

TEST_F(MoveMailBatchTest, WhatIsLeftOfAHalfMadeBackupNeverReplacesTheApplication)
{
    const uint32_t fromTaro = ReceiveFrom("taro@example.com", 1);
    WatchStatuses();
    struct Case {
        const char* what;
        int32_t stop;
        int32_t diesAt;
    };
    const Case cases[] = {
        {"rolled back", 1, 11},
        {"moved again", 0, 10},
    };
    for (const Case& c : cases) {
        // A run died while copying the folder: status 1, part of a backup.
        const uint32_t task = Queue();
        GetMoveMailTask(task)->SetPropertyInt("Status", 1);
        GetMoveMailTask(task)->SetPropertyInt("Stop", c.stop);
        CommitAndReopen();
        system_->Close();
        const auto before = Snapshot(MailDir());
        fs::create_directories(BackupDir());
        lrtest::WriteFile(BackupDir() + "/mail.odbx", "part of a copy");
        Reopen();
        // The next run dies as soon as it has recorded its rollback; the
        // one after that finishes.
        g_failAt = c.diesAt;
        std::string log;
        EXPECT_THROW(RunTask(task, log), HLRException) << c.what;
        g_failAt = 0;
        EXPECT_TRUE(RunTask(task, log)) << c.what << "\n" << log;
        EXPECT_EQ(nullptr, GetMoveMailTask(task)) << c.what;
        system_->Close();
        ASSERT_NE("part of a copy", lrtest::ReadFile(MailDir() + "/mail.odbx")) << c.what;
        if (c.stop != 0) {
            EXPECT_TRUE(before == Snapshot(MailDir())) << c.what;
        }
        Reopen();
    }
    EXPECT_TRUE(Holds(target_, "Mails"));
    EXPECT_NE(nullptr, HMailApplication(aid_).FindReceivedMailData(fromTaro, 1, false));
}

// ---- the real program -----------------------------------------------------------------

class MoveMailProgramTest : public MoveMailBatchTest {
protected:
    void SetUp() override
    {
        MoveMailBatchTest::SetUp();
        // The program refuses older data before any command.
        GetSystemRoot()->SetPropertyInt("Version", 50);
        CommitAndReopen();
    }
    // "lr -x <args>" with input as standard input (null: none at all); the
    // exit code.
    int Lr(const std::vector<std::string>& args, const char* input, const std::string& fakeNow = "",
           const std::map<std::string, std::string>& env = {})
    {
        system_->Commit();
        system_->Close();
        const std::string in = dir_ + "/stdin.txt";
        if (input != nullptr)
            lrtest::WriteFile(in, input);
        const pid_t pid = fork();
        if (pid == 0) {
            const int out = open((dir_ + "/lr.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            const int fd = input != nullptr ? open(in.c_str(), O_RDONLY) : -1;
            if (fd >= 0)
                dup2(fd, 0);
            else
                close(0);
            setenv("X_KORVEL_LUMARIND_USER_DIR", (dir_ + "/").c_str(), 1);
            setenv("TZ", "Asia/Tokyo", 1);
            if (!fakeNow.empty())
                setenv("LR_FAKE_NOW", fakeNow.c_str(), 1);
            for (const auto& [name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            if (chdir(dir_.c_str()) != 0)
                _exit(126);
            syscallsweep::ExecProgram(args);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        Reopen();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Output() { return lrtest::ReadFile(dir_ + "/lr.out"); }
    std::vector<std::string> Move(uint32_t from, uint32_t to)
    {
        return {"MoveMail", "-wid", std::to_string(from), "-towid", std::to_string(to), "-aid", std::to_string(aid_)};
    }

    // What the kill tests move: a customer on each side with one address,
    // mails from it and from an address without a customer, and one sent
    // to it. The data folder is kept for Restart.
    struct Moved {
        uint32_t taro = 0;
        uint32_t taroThere = 0;
        uint32_t fromTaro = 0;
        uint32_t fromHanako = 0;
        uint32_t toTaro = 0;
        size_t targetCards = 0;
        std::map<std::string, std::string> before;  // the application's folder
    };
    size_t Cards(uint32_t wid) { return GetCollectionMembers(GetCustomerCards(wid, false)).size(); }
    Moved SetUpMove()
    {
        Moved m;
        m.taro = Person(wid_, "Taro", "taro@example.com");
        m.taroThere = Person(target_, "Taro T", "taro@example.com");
        m.fromTaro = ReceiveFrom("taro@example.com", 1);
        m.fromHanako = ReceiveFrom("hanako@example.com", 2);
        m.toTaro = SendTo("taro@example.com", kStamp);
        // A customer the target does not know: "-C" copies it there, with
        // the bulk-mail links a new customer gets.
        CreatePostDatabases(GetWorkSpace(target_));
        CommitAndReopen();
        Person(wid_, "Jiro", "jiro@example.com");
        ReceiveFrom("jiro@example.com", 3);
        m.targetCards = Cards(target_);
        system_->Close();
        m.before = Snapshot(MailDir());
        fs::copy(dir_ + "/lr/data", dir_ + "/pristine", fs::copy_options::recursive);
        Reopen();
        return m;
    }
    void Restart()
    {
        system_->Close();
        fs::remove_all(dir_ + "/lr/data");
        fs::copy(dir_ + "/pristine", dir_ + "/lr/data", fs::copy_options::recursive);
        Reopen();
    }
    // The state after the run that finds what a killed or failed one left:
    // the application, its mails and histories wholly in the source as
    // before, or wholly in the target. Whether it moved.
    bool ExpectWhollyInOneWorkspace(const Moved& m, const std::string& what)
    {
        SCOPED_TRACE(what);
        // The console finishes or rolls back a left task before it asks.
        Lr(Move(wid_, target_), "q\n");
        EXPECT_EQ(0u, GetCollectionMembers(GetMoveMailTaskList()).size());
        EXPECT_FALSE(Holds(wid_, "MovingMails"));
        const bool moved = Holds(target_, "Mails");
        EXPECT_NE(moved, Holds(wid_, "Mails"));
        EXPECT_EQ(moved ? target_ : wid_, GetSystemObject(aid_)->GetProperty("WID").GetDWord());
        EXPECT_NE(nullptr, HMailApplication(aid_).FindReceivedMailData(m.fromTaro, 1, false));
        EXPECT_NE(nullptr, HMailApplication(aid_).FindReceivedMailData(m.fromHanako, 1, false));
        EXPECT_NE(nullptr, HMailApplication(aid_).FindSentMailData(m.toTaro, 1, false));
        if (moved) {
            EXPECT_EQ((std::vector<uint32_t>{m.fromTaro, m.toTaro}), CustomerHistory(target_, m.taroThere));
        } else {
            EXPECT_EQ((std::vector<uint32_t>{m.fromTaro, m.toTaro}), CustomerHistory(wid_, m.taro));
            // Nothing of a move that failed or died before its customers
            // were committed is left in the target.
            EXPECT_EQ(m.targetCards, Cards(target_));
        }
        system_->Close();
        EXPECT_FALSE(fs::exists(BackupDir()));
        EXPECT_FALSE(fs::exists(MailDir() + ".restore"));
        if (!moved) {
            EXPECT_TRUE(m.before == Snapshot(MailDir()));
        }
        Reopen();
        return moved;
    }
};

TEST_F(MoveMailProgramTest, TheConsoleAsksFirstAndMovesOnS)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* input;
        bool prompted;
    };
    const std::vector<Case> refused = {
        {"same workspace", Move(wid_, wid_), "s\n", false},
        {"no standard input", Move(wid_, target_), nullptr, true},
        {"option without value", {"MoveMail", "-wid", std::to_string(wid_), "-towid"}, "s\n", false},
        {"answered q", Move(wid_, target_), "x\nq\n", true},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(1, Lr(c.args, c.input)) << c.what << "\n" << Output();
        EXPECT_EQ(c.prompted, Output().find("[S]: Start / [Q]: Quit") != std::string::npos) << c.what;
        EXPECT_TRUE(Holds(wid_, "Mails")) << c.what;
        EXPECT_EQ(0u, GetCollectionMembers(GetMoveMailTaskList()).size()) << c.what;
    }
    EXPECT_NE(Output().find("\n[S]: Start / [Q]: Quit\n> "), std::string::npos) << "asked again after x";

    ASSERT_EQ(0, Lr(Move(wid_, target_), "s\n")) << Output();
    EXPECT_TRUE(Holds(target_, "Mails"));
    EXPECT_FALSE(Holds(wid_, "Mails"));
    EXPECT_FALSE(fs::exists(BackupDir()));
    EXPECT_EQ(0u, GetCollectionMembers(GetMoveMailTaskList()).size());
}

TEST_F(MoveMailProgramTest, TheScheduledRoutineRunsQueuedMovesAndHonoursStop)
{
    // Queued moves are run by the routine of a cloud installation.
    lrtest::WriteFile(dir_ + "/lr.ini", "[Server]\nIsCloud=1\n");
    const uint32_t stopped = Queue();
    GetMoveMailTask(stopped)->SetPropertyInt("Stop", 1);
    CommitAndReopen();
    EXPECT_EQ(0, Lr({"Task"}, nullptr, "2026/12/18 10:01:00")) << Output();
    EXPECT_EQ(nullptr, GetMoveMailTask(stopped));
    EXPECT_TRUE(Holds(wid_, "Mails"));
    EXPECT_FALSE(Holds(wid_, "MovingMails"));

    Queue();
    EXPECT_EQ(0, Lr({"Task"}, nullptr, "2026/12/18 10:02:00")) << Output();
    EXPECT_TRUE(Holds(target_, "Mails"));
    EXPECT_EQ(0u, GetCollectionMembers(GetMoveMailTaskList()).size());
    EXPECT_FALSE(fs::exists(BackupDir()));
}

// A console move killed while it holds the maintenance lock: the next
// routine run takes the lock over and completes or rolls back the move it
// left, so that the application is wholly in one workspace.
TEST_F(MoveMailProgramTest, AMoveKilledWithTheLockIsTakenOverByTheNextRoutineRun)
{
    const uint32_t fromTaro = ReceiveFrom("taro@example.com", 1);
    const struct {
        const char* step;
        bool moved;
    } cases[] = {{"movemail.backup-made", false}, {"movemail.customers-relinked", false}, {"movemail.handed-over", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        EXPECT_EQ(-1, Lr(Move(wid_, target_), "s\n", "", {{"LR_FAULT", c.step}})) << Output();
        ASSERT_TRUE(fs::exists(dir_ + "/lr/data/maint"));
        ASSERT_EQ(1u, GetCollectionMembers(GetMoveMailTaskList()).size());

        EXPECT_EQ(0, Lr({"Task"}, nullptr)) << Output();
        EXPECT_NE(Output().find("The maintenance of MoveMail (since "), std::string::npos) << Output();
        EXPECT_NE(Output().find("completed or rolled back"), std::string::npos) << Output();
        EXPECT_FALSE(fs::exists(dir_ + "/lr/data/maint"));
        EXPECT_EQ(0u, GetCollectionMembers(GetMoveMailTaskList()).size());
        EXPECT_FALSE(Holds(wid_, "MovingMails"));
        EXPECT_EQ(c.moved, Holds(target_, "Mails"));
        EXPECT_NE(c.moved, Holds(wid_, "Mails"));
        EXPECT_NE(nullptr, HMailApplication(aid_).FindReceivedMailData(fromTaro, 1, false));
        system_->Close();
        EXPECT_FALSE(fs::exists(BackupDir()));
        Reopen();
    }
}

TEST_F(MoveMailProgramTest, AMoveKilledAtAnyPointIsWhollyInOneWorkspaceAfterTheNextRun)
{
    const Moved setUp = SetUpMove();
    auto restart = [&] { Restart(); };
    std::string lines;  // the points the last run passed
    auto points = [&](const char* input, const std::string& arming, bool copy = false) {
        const std::string trace = dir_ + "/points.trace";
        fs::remove(trace);
        std::map<std::string, std::string> env = {{"LR_FAULT_TRACE", trace}};
        if (!arming.empty())
            env["LR_FAULT"] = arming;
        std::vector<std::string> args = Move(wid_, target_);
        if (copy)
            args.push_back("-C");
        Lr(args, input, "", env);
        lines = lrtest::ReadFile(trace);
        return static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
    };
    auto check = [&](const std::string& what) { return ExpectWhollyInOneWorkspace(setUp, what); };

    const int forward = points("s\n", "");
    ASSERT_GE(forward, 8);
    restart();
    int moved = 0;
    for (int n = 1; n <= forward; ++n) {
        EXPECT_EQ(n, points("s\n", "*@" + std::to_string(n))) << n;
        moved += check("killed at point " + std::to_string(n)) ? 1 : 0;
        restart();
    }
    // Killed past the move itself, the next run only finishes it.
    EXPECT_GE(moved, 1);

    // A rollback killed at each of its own points: killed in the middle of
    // the relinking first, then again while putting the backup back.
    const std::string middle = "movemail.link-file-removed";
    points("s\n", middle);
    const int rollback = points("q\n", "");
    ASSERT_GE(rollback, 3);
    restart();
    for (int m = 1; m <= rollback; ++m) {
        points("s\n", middle);
        EXPECT_EQ(m, points("q\n", "*@" + std::to_string(m))) << m;
        EXPECT_FALSE(check("rollback killed at point " + std::to_string(m)));
        restart();
    }

    // Each named step killed or failed: a step that fails before the
    // hand-over is rolled back by its own run, which logs the step's name;
    // one after it leaves the move done, logged as ended. A task that failed
    // as it was queued never started: the next run drops it.
    struct Step {
        const char* name;
        bool copy;
        bool moves;
    };
    const Step steps[] = {
        {"movemail.queued", false, false},
        {"movemail.backup-made", false, false},
        {"movemail.customers-matched", false, false},
        {"movemail.customers-copied", true, false},
        {"movemail.histories-unlinked", false, false},
        {"movemail.customers-relinked", false, false},
        {"movemail.addresses-matched", false, false},
        {"movemail.addresses-merged", false, false},
        {"movemail.handed-over", false, true},
        {"movemail.finished", false, true},
    };
    for (const Step& step : steps) {
        for (const char* mode : {":kill", ":fail"}) {
            const std::string what = std::string(step.name) + mode;
            points("s\n", step.name + std::string(mode), step.copy);
            EXPECT_NE(lines.find(std::string(step.name) + "\n"), std::string::npos) << what << " never passed";
            const bool queued = std::string(step.name) == "movemail.queued";
            if (queued) {
                EXPECT_TRUE(LogRecords().empty()) << what;
            } else if (std::string(mode) == ":fail") {
                const std::vector<HObject*> records = LogRecords();
                ASSERT_FALSE(records.empty()) << what;
                HObject* last = records.back();
                EXPECT_EQ(step.moves ? "End" : "Error", std::string(last->GetProperty("Result").GetText().GetText()))
                    << what;
                if (!step.moves) {
                    EXPECT_EQ(step.name, std::string(last->GetProperty("Error").GetText().GetText())) << what;
                }
                EXPECT_EQ(step.moves, Holds(target_, "Mails")) << what;
                EXPECT_EQ(step.moves, !Holds(wid_, "Mails") && !Holds(wid_, "MovingMails")) << what;
            }
            EXPECT_EQ(step.moves, check(what));
            restart();
        }
    }
}

// The real program disturbed at its system calls: killed at a sync, a
// rename or a removal, or made to fail a sync or a write (EIO, ENOSPC, a
// disk that fills). A disturbed run that exits 0 moved the application;
// after the next run it is wholly in one workspace with every mail once and
// its histories, and the system check passes.
TEST_F(MoveMailProgramTest, AMoveDisturbedAtTheSystemCallsIsWhollyInOneWorkspaceAfterTheNextRun)
{
#ifdef LR_ASAN
    GTEST_SKIP() << "runs in the plain build";
#endif
    if (!syscallsweep::Available())
        GTEST_SKIP() << "the system-call injector was not built";
    // The check wants every database of a whole installation.
    CreatePostDatabases(Workspace());
    for (const uint32_t wid : {wid_, target_})
        CreateTemplateDatabase(GetWorkSpace(wid));
    CommitAndReopen();
    system_->Close();
    mailstoretest::MakeEmptyDatabase(Data("user.odbx"), "user");
    Reopen();
    const Moved setUp = SetUpMove();
    ASSERT_EQ(0, Lr({"Check"}, nullptr)) << Output();
    Restart();
    auto run = [&](const std::string& fault, const std::string& trace) {
        std::map<std::string, std::string> env = {{"LD_PRELOAD", syscallsweep::Library()}};
        if (!fault.empty())
            env["LR_SYSFAULT"] = fault;
        if (!trace.empty())
            env["LR_SYSFAULT_TRACE"] = trace;
        return Lr(Move(wid_, target_), "s\n", "", env);
    };
    const std::string trace = dir_ + "/syscalls";
    ASSERT_EQ(0, run("", trace)) << Output();
    Restart();
    const std::vector<syscallsweep::Round> rounds = syscallsweep::Rounds(trace, 16, 10, 4);
    ASSERT_GE(rounds.size(), 20u);
    for (const syscallsweep::Round& round : rounds) {
        SCOPED_TRACE(round.what);
        const int disturbed = run(round.fault, "");
        const std::string said = Output();
        if (disturbed == 0) {
            EXPECT_TRUE(Holds(target_, "Mails")) << "the run exited 0 but did not move: " << said;
        }
        ExpectWhollyInOneWorkspace(setUp, said);
        EXPECT_EQ(0, Lr({"Check"}, nullptr)) << said << Output();
        Restart();
    }
}

}  // namespace
