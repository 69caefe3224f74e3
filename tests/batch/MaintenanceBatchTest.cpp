// The daily check in process against a workspace with an address book, a
// mail application, a form application and bulk mail: the backup is a byte
// copy of every database, and a missing or failed file keeps the previous
// backup and names the problem in the alert file.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "forms/FormApplication.h"
#include "app/HLRSystem.h"
#include "forms/FormClasses.h"
#include "batch/HMaintenanceBatchCommand.h"
#include "batch/InstallationDatabases.h"
#include "batch/VerifiedCopy.h"
#include "maillogic/PostDatabase.h"
#include "mailstore/MailApplication.h"
#include "platform/PlatformDisk.h"
#include "server/HCGIArgs.h"
#include "server/HLRServer.h"
#include "server/StaticSetup.h"
#include "tests/DamagedFileSupport.h"
#include "tests/SyscallSweep.h"
#include "tests/maillogic/MailAppTestSupport.h"
#include "platform/PlatformFault.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HTarget.h"

namespace {

namespace fs = std::filesystem;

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

// The rows of every database below root (backups and the transaction
// folder left out), by relative path: what compaction keeps and a backup
// must hold. Read by Python's sqlite3, an outside reader of the files.
std::map<std::string, std::string> DatabaseRows(const std::string& root)
{
    const std::string script =
        "import hashlib,os,sqlite3,sys\n"
        "root=sys.argv[1]\n"
        "for d,subs,files in os.walk(root):\n"
        "  subs[:]=sorted(s for s in subs if s not in ('check','check.new','check.old','transaction'))\n"
        "  for f in sorted(files):\n"
        "    if not f.endswith('.odbx'): continue\n"
        "    p=os.path.join(d,f); h=hashlib.sha256()\n"
        "    for oid,data in sqlite3.connect(p).execute('select oid,object_data from kr_main order by oid'):\n"
        "      h.update(str(oid).encode()); h.update(bytes(data))\n"
        "    print(os.path.relpath(p,root), h.hexdigest())\n";
    const std::string scriptFile = (fs::temp_directory_path() / ("lr-rows-" + std::to_string(getpid()) + ".py")).string();
    std::ofstream(scriptFile) << script;
    std::map<std::string, std::string> rows;
    FILE* pipe = popen(("python3 '" + scriptFile + "' '" + root + "' 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return rows;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        const size_t space = text.rfind(' ');
        if (space == std::string::npos)
            rows["?"] += text;
        else
            rows[text.substr(0, space)] = text.substr(space + 1);
    }
    pclose(pipe);
    fs::remove(scriptFile);
    return rows;
}

using lrtest::Damage;
using lrtest::DamageFile;
using lrtest::DamageName;
using mailstoretest::MakeEmptyDatabase;

class MaintenanceBatchTest : public mailstoretest::MailAppTest {
protected:
    MaintenanceBatchTest() : mailstoretest::MailAppTest("lr-maintenance", false) {}

    void SetUp() override
    {
        mailstoretest::MailAppTest::SetUp();
        RegisterFormClasses();
        CreatePostDatabases(Workspace());
        form_ = CreateFormApplication(Workspace(), "電話履歴", "", "", "");
        CommitAndReopen();
        ws_ = "ws" + std::to_string(wid_);
        MakeEmptyDatabase(Data(ws_ + "/template.odbx"), "template");
        MakeEmptyDatabase(Data("user.odbx"), "user");
        // One customer data file, named by the index's count.
        MakeEmptyDatabase(Data(ws_ + "/c1.odbx"), "c1");
        ASSERT_EQ(std::system(("sqlite3 '" + Data(ws_ + "/cindex.odbx") + "' .tables >/dev/null").c_str()), 0);
        SetCustomerFileCount(1);
        AddNumberedFiles();
        GetProgramServer().SetSystemObject(system_.get());
        g_freeBytes = uint64_t(1) << 40;
        platform::SetDiskFreeBytesOverride(FakeFreeBytes);
    }
    void TearDown() override
    {
        platform::ArmFaults("");
        platform::SetDiskFreeBytesOverride(nullptr);
        GetProgramServer().SetSystemObject(nullptr);
        mailstoretest::MailAppTest::TearDown();
    }

    void SetCustomerFileCount(int32_t count)
    {
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Open(Data(ws_ + "/cindex.odbx").c_str(), HDatabase::kModeReadWrite));
        db.GetRootObject("cindex")->SetPropertyInt("DBID", count);
        ASSERT_TRUE(db.Commit(1));
        db.Close();
    }

    // The first numbered file of every kind a mail application and bulk
    // mail keep: received and sent data, temporary customers of both. The
    // program refuses to repair data older than the current generation.
    void AddNumberedFiles()
    {
        mid_ = mailstoretest::AddReceivedMailRecord(aid_, 1000, "hello");
        ASSERT_EQ(1u, HMailApplication(aid_).NextSentDBID());
        ASSERT_NE(nullptr, HMailApplication(aid_).GetOrCreateMailTempCustomerMap(1));
        HMailApplication(aid_).GetMailCustomerIndexTop(true)->SetPropertyInt("DBID", 1);
        ASSERT_NE(nullptr, OpenPostTempCustomerFile(wid_, 1, true, true));
        OpenPostCustomerIndexFile(wid_, true)->SetPropertyInt("DBID", 1);
        GetSystemRoot()->SetPropertyInt("Version", 50);
        CommitAndReopen();
        system_->Close();
    }

    std::string LogDir() const { return dir_ + "/lr/log/sched/dynamic"; }

    // The program itself, as the scheduler starts it: exit code and output.
    int Program(const std::vector<std::string>& args, std::string& out)
    {
        system_->Close();
        const char* binary = std::getenv("LR_TEST_BINARY_DIR");
        std::string command = "cd '" + dir_ + "' && X_KORVEL_LUMARIND_USER_DIR='" + dir_ + "/' TZ=Asia/Tokyo '" +
                              (binary != nullptr ? binary : LR_TEST_BINARY_DIR) + "/lr' -x";
        for (const std::string& arg : args)
            command += " '" + arg + "'";
        command += " > '" + dir_ + "/lr.out' 2>&1";
        const int status = std::system(command.c_str());
        out = Slurp(dir_ + "/lr.out");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The databases the installation must have (none of the "if present"
    // ones), relative to the data directory.
    std::vector<std::string> RequiredDatabases()
    {
        std::vector<std::string> files;
        for (const InstallationDatabase& entry : CollectInstallationDatabases(system_.get()))
            if (!entry.optional)
                files.push_back(std::string(entry.Relative().GetText()) + ".odbx");
        system_->Close();
        return files;
    }

    bool Run(const std::vector<std::string>& extra, std::string& log)
    {
        HCGIArgs args;
        for (const char* name : {"-x", "Maintenance"})
            args.AddNamed(name);
        for (const std::string& name : extra)
            args.AddNamed(name.c_str());
        HMaintenanceBatchCommand command(*system_);
        ::testing::internal::CaptureStdout();
        const bool result = command.Run(GetProgramServer(), args);
        ::testing::internal::GetCapturedStdout();
        log = Slurp(LogDir() + "/Maintenance_result.log");
        system_->SetDatabaseMode("lr", HDatabaseEntry::kReadWrite);
        return result;
    }

    // Every ".odbx" below the data directory outside the backups, relative.
    std::vector<std::string> LiveDatabases()
    {
        std::vector<std::string> files;
        for (auto it = fs::recursive_directory_iterator(Data("")); it != fs::recursive_directory_iterator(); ++it) {
            const std::string name = it->path().filename().string();
            if (it->is_directory() && (name == "check" || name == "check.new")) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->path().extension() == ".odbx")
                files.push_back(fs::relative(it->path(), Data("")).string());
        }
        return files;
    }

    // The mail read back after each run, and whether it is whole.
    bool MailIsThere(uint32_t mid)
    {
        const bool there = HMailApplication(aid_).GetMail(mid, false) != nullptr &&
                           HMailApplication(aid_).FindReceivedMailData(mid, 1, false) != nullptr;
        system_->Close();
        return there;
    }

    // Every file damaged every way; the ASan build damages each file one
    // way, taking the ways in turn.
    static std::vector<std::pair<std::string, Damage>> DamageCases(const std::vector<std::string>& files)
    {
        std::vector<std::pair<std::string, Damage>> cases;
        for (size_t i = 0; i < files.size(); ++i)
            for (size_t k = 0; k < std::size(lrtest::kDamagesOrMissing); ++k) {
#ifdef LR_ASAN
                if (k != i % std::size(lrtest::kDamagesOrMissing))
                    continue;
#endif
                cases.emplace_back(files[i], lrtest::kDamagesOrMissing[k]);
            }
        return cases;
    }

    uint32_t form_ = 0;
    uint32_t mid_ = 0;
    std::string ws_;
};

TEST_F(MaintenanceBatchTest, BackupIsAByteCopyOfEveryDatabaseThatPassesTheIntegrityCheck)
{
    std::string log;
    ASSERT_TRUE(Run({"-noopt"}, log)) << log;
    EXPECT_NE(log.find("Begining to check databases."), std::string::npos) << log;
    EXPECT_NE(log.find("Finished to check databases."), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(Data("alert")));
    EXPECT_FALSE(fs::exists(Data("check.new")));

    const std::vector<std::string> live = LiveDatabases();
    // The workspace's address book, its applications, bulk mail, templates.
    for (const std::string& expected : {ws_ + "/c1.odbx", ws_ + "/pctindex.odbx", ws_ + "/template.odbx",
                                        "mail" + std::to_string(aid_) + "/mindex.odbx",
                                        "form" + std::to_string(form_) + "/findex.odbx", std::string("user.odbx")})
        EXPECT_TRUE(fs::exists(Data("check/" + expected))) << expected;
    for (const std::string& file : live) {
        const std::string copy = Data("check/" + file);
        if (!fs::exists(copy))
            continue;  // a database the list does not name is not backed up
        EXPECT_EQ(Slurp(copy), Slurp(Data(file))) << file;
        const std::string check = "sqlite3 '" + copy + "' 'PRAGMA integrity_check' | grep -qx ok";
        EXPECT_EQ(std::system(check.c_str()), 0) << file;
    }
}

TEST_F(MaintenanceBatchTest, MissingOrFailedFileKeepsThePreviousBackupAndWritesTheAlert)
{
    std::string log;
    ASSERT_TRUE(Run({"-noopt"}, log)) << log;
    const std::string before = Slurp(Data("check/" + ws_ + "/c1.odbx"));
    ASSERT_FALSE(before.empty());
    // A file changed since: the old backup must keep the old bytes.
    MakeEmptyDatabase(Data(ws_ + "/c1.odbx"), "c1-changed");

    platform::ArmFaults("maintenance.backup-copy@5:fail");
    EXPECT_FALSE(Run({"-noopt"}, log));
    EXPECT_NE(log.find("Error (202)"), std::string::npos) << log;
    EXPECT_EQ(Slurp(Data("check/" + ws_ + "/c1.odbx")), before);
    EXPECT_FALSE(fs::exists(Data("check.new")));
    platform::ArmFaults("");

    fs::remove(Data(ws_ + "/c1.odbx"));
    EXPECT_FALSE(Run({"-noopt"}, log));
    EXPECT_NE(log.find("Error : " + ws_ + "/c1.odbx is not found."), std::string::npos) << log;
    EXPECT_NE(log.find("Error (22035)"), std::string::npos) << log;
    EXPECT_EQ(Slurp(Data("alert")), ws_ + "/c1.odbxが存在しません。\n");
    EXPECT_EQ(Slurp(Data("check/" + ws_ + "/c1.odbx")), before);
}

TEST_F(MaintenanceBatchTest, DamagedFileIsNamedAndNothingIsCopied)
{
    const std::string path = Data("mail" + std::to_string(aid_) + "/mail.odbx");
    // A record whose bytes are no object any more.
    const std::string smash = "sqlite3 '" + path + "' 'UPDATE kr_main SET object_data = randomblob(64) WHERE oid = (SELECT max(oid) FROM kr_main) AND oid > 1'";
    ASSERT_EQ(std::system(smash.c_str()), 0);
    std::string log;
    EXPECT_FALSE(Run({}, log));
    EXPECT_NE(log.find("Error (405)"), std::string::npos) << log;
    EXPECT_EQ(Slurp(Data("alert")), path + "が破損しています。\n");
    EXPECT_FALSE(fs::exists(Data("check")));
}


// Every kind of database the check walks, each damaged every way or gone:
// the check names it and fails, the daily run writes the alert and leaves
// the last good backup byte-equal, and no damaged byte reaches the backup.
TEST_F(MaintenanceBatchTest, DamagedFilesOfEveryKindAreReportedAndTheLastGoodBackupStays)
{
    std::string log;
    ASSERT_TRUE(Run({"-noopt"}, log)) << log;
    const std::vector<std::string> files = RequiredDatabases();
    const std::string mail = "mail" + std::to_string(aid_) + "/";
    const std::string m = "m" + std::to_string(aid_);
    for (const std::string& kind : {std::string("lr.odbx"), std::string("user.odbx"), ws_ + "/c1.odbx",
                                    ws_ + "/pct1.odbx", ws_ + "/template.odbx", mail + "mail.odbx",
                                    mail + "mindex.odbx", mail + "mworkindex.odbx", mail + "mctindex.odbx",
                                    mail + m + "r1.odbx", mail + m + "s1.odbx", mail + m + "ct1.odbx",
                                    "form" + std::to_string(form_) + "/findex.odbx"})
        EXPECT_NE(files.end(), std::find(files.begin(), files.end(), kind)) << kind;
    for (const std::string& file : files) {
        const std::string path = Data(file);
        const std::string good = Slurp(path);
        const std::string backup = Slurp(Data("check/" + file));
        ASSERT_EQ(good, backup) << file;
        for (Damage damage : lrtest::kDamagesOrMissing) {
            SCOPED_TRACE(file + " " + DamageName(damage));
            system_->Close();
            DamageFile(path, damage);
            const bool missing = damage == Damage::kMissing;

            if (!missing) {
                std::vector<HString> invalid;
                ::testing::internal::CaptureStdout();
                EXPECT_FALSE(CheckDatabaseFile(path.c_str(), nullptr, invalid));
                ::testing::internal::GetCapturedStdout();
                ASSERT_EQ(invalid.size(), 1u);
                EXPECT_STREQ(invalid[0].GetText(), path.c_str());
            }

            EXPECT_FALSE(Run({"-noopt"}, log));
            EXPECT_NE(log.find(missing ? "Error (22035)" : "Error (405)"), std::string::npos) << log;
            EXPECT_EQ(log.find("Can not open"), std::string::npos) << log;
            EXPECT_EQ(Slurp(Data("alert")), missing ? file.substr(0, file.size() - 5) + ".odbxが存在しません。\n"
                                                    : path + "が破損しています。\n");
            EXPECT_FALSE(missing && fs::exists(path)) << "a missing file is not made anew";
            EXPECT_EQ(Slurp(Data("check/" + file)), backup);
            EXPECT_FALSE(fs::exists(Data("check.new")));

            system_->Close();
            std::ofstream(path, std::ios::binary | std::ios::trunc) << good;
        }
    }
    // Sound again: the run passes and checks the system database too.
    ASSERT_TRUE(Run({"-noopt"}, log)) << log;
    EXPECT_EQ(log.find("Can not open"), std::string::npos) << log;
}

// The same through the program as the scheduler and an administrator start
// it: "-x Check -db" fails and names every missing or damaged file, the
// daily run alerts for each, the system database included.
TEST_F(MaintenanceBatchTest, TheProgramsCheckAndDailyRunNameEveryMissingOrDamagedFile)
{
    std::string out;
    ASSERT_EQ(0, Program({"Check", "-db"}, out)) << out;
    for (const auto& [file, damage] : DamageCases(RequiredDatabases())) {
        const std::string path = Data(file);
        const std::string good = Slurp(path);
        SCOPED_TRACE(file + " " + DamageName(damage));
        DamageFile(path, damage);
        const bool missing = damage == Damage::kMissing;
        const std::string relative = file.substr(0, file.size() - 5);

        EXPECT_EQ(1, Program({"Check", "-db"}, out)) << out;
        const std::string report = Slurp(dir_ + "/check.txt");
        const size_t listed = report.find(missing ? "[Missing database]" : "[Invalid database]");
        ASSERT_NE(std::string::npos, listed) << report;
        EXPECT_NE(std::string::npos, report.find(path, listed)) << report;
        if (missing)
            EXPECT_NE(std::string::npos, out.find("Error : " + relative + ".odbx is not found.")) << out;
        else
            EXPECT_NE(std::string::npos, out.find("! Invalid database.")) << out;

        EXPECT_EQ(1, Program({"Maintenance", "-noopt", "-nobackup"}, out)) << out;
        EXPECT_EQ(Slurp(Data("alert")), missing ? relative + ".odbxが存在しません。\n" : path + "が破損しています。\n")
            << out;
        EXPECT_FALSE(missing && fs::exists(path)) << "a missing file is not made anew";

        std::ofstream(path, std::ios::binary | std::ios::trunc) << good;
    }
    EXPECT_EQ(0, Program({"Maintenance", "-noopt", "-nobackup"}, out)) << out;
    EXPECT_FALSE(fs::exists(Data("alert")));
}

// The repair cannot mend a file that is gone or does not load: it puts back
// the verified copy the daily run made, says how old it is, and then repairs
// the rest against it; without a sound copy it fails and changes nothing.
TEST_F(MaintenanceBatchTest, FixRestoresWhatItCannotRepairFromTheVerifiedBackup)
{
    std::string out;
    // A first repair settles what the fixture made by hand (a temporary
    // customer map without customers goes), then the daily run makes the
    // verified copies.
    ASSERT_EQ(0, Program({"Fix", "-noopt"}, out)) << out;
    ASSERT_EQ(0, Program({"Maintenance", "-noopt"}, out)) << out;
    std::vector<std::string> files = {"lr.odbx", "user.odbx"};
    const std::string mail = "mail" + std::to_string(aid_) + "/";
    for (const std::string& file : RequiredDatabases())
        if (file.starts_with(mail))
            files.push_back(file);
    ASSERT_EQ(files.size(), 8u) << "the settings, index, work, temporary-customer and both data files";
    for (const auto& [file, damage] : DamageCases(files)) {
        const std::string path = Data(file);
        SCOPED_TRACE(file + " " + DamageName(damage));
        DamageFile(path, damage);
        EXPECT_EQ(0, Program({"Fix", "-noopt"}, out)) << out;
        const std::string relative = file.substr(0, file.size() - 5);
        EXPECT_NE(std::string::npos,
                  out.find(relative + ".odbx was " + (damage == Damage::kMissing ? "missing" : "damaged") +
                           " and is restored from the verified backup of "))
            << out;
        EXPECT_NE(std::string::npos, out.find("what was written to it after that is lost")) << out;
        const std::string check = "sqlite3 '" + path + "' 'PRAGMA integrity_check' | grep -qx ok";
        EXPECT_EQ(0, std::system(check.c_str()));
        EXPECT_TRUE(MailIsThere(mid_));
    }
    // Sound again: nothing left to restore.
    EXPECT_EQ(0, Program({"Fix", "-noopt"}, out)) << out;
    EXPECT_EQ(std::string::npos, out.find("is restored")) << out;
    // The application's whole folder gone: every file of it comes back.
    fs::remove_all(Data(mail));
    EXPECT_EQ(0, Program({"Fix", "-noopt"}, out)) << out;
    EXPECT_NE(std::string::npos, out.find(mail + "mindex.odbx was missing and is restored")) << out;
    EXPECT_TRUE(MailIsThere(mid_));

    // A mail that came after the backup is lost with the file restored.
    const uint32_t later = mailstoretest::AddReceivedMailRecord(aid_, 2000, "later");
    CommitAndReopen();
    ASSERT_TRUE(MailIsThere(later));
    const std::string received = Data(mail + "m" + std::to_string(aid_) + "r1.odbx");
    DamageFile(received, Damage::kMissing);
    EXPECT_EQ(0, Program({"Fix", "-noopt"}, out)) << out;
    EXPECT_NE(std::string::npos, out.find("what was written to it after that is lost")) << out;
    EXPECT_TRUE(MailIsThere(mid_));
    EXPECT_FALSE(MailIsThere(later));
    EXPECT_EQ(nullptr, HMailApplication(aid_).GetMail(later, false)) << "its index entry goes with it";
    system_->Close();

    // Without a sound verified copy nothing can be put back: the run fails
    // and leaves the damaged file as it was, for whoever can do better.
    fs::remove_all(Data("check"));
    for (const std::string& file : {mail + "mail.odbx", std::string("user.odbx")}) {
        SCOPED_TRACE(file);
        const std::string good = Slurp(Data(file));
        DamageFile(Data(file), Damage::kEmptied);
        EXPECT_EQ(1, Program({"Fix", "-noopt"}, out)) << out;
        EXPECT_NE(std::string::npos, out.find(file + " is damaged and has no verified backup")) << out;
        EXPECT_EQ("", Slurp(Data(file)));
        EXPECT_TRUE(fs::exists(Data(file)));
        DamageFile(Data(file), Damage::kMissing);
        EXPECT_EQ(1, Program({"Fix", "-noopt"}, out)) << out;
        EXPECT_NE(std::string::npos, out.find(file + " is missing and has no verified backup")) << out;
        EXPECT_FALSE(fs::exists(Data(file)));
        std::ofstream(Data(file), std::ios::binary) << good;
    }
    // A damaged customer data file without a copy is the customer repair's
    // to do without: an empty one takes its place, its customers (none
    // here) go, counted, and the file holds new ones again.
    DamageFile(Data(ws_ + "/c1.odbx"), Damage::kHeaderZeroed);
    EXPECT_EQ(0, Program({"Fix", "-noopt"}, out)) << out;
    EXPECT_NE(std::string::npos,
              out.find(ws_ + "/c1.odbx is damaged and has no verified backup: it is made anew, empty, and its "
                             "customers are dropped."))
        << out;
    EXPECT_NE(std::string::npos, out.find("Customer data is fixed successfully.")) << out;
    EXPECT_EQ(0, Program({"Check", "-db"}, out)) << out;
}

TEST_F(MaintenanceBatchTest, TooLittleRoomSkipsBackupAndCompactionButSucceeds)
{
    std::string log;
    ASSERT_TRUE(Run({"-noopt", "-nobackup"}, log)) << log;
    EXPECT_FALSE(fs::exists(Data("check")));
    // Less room than the reserve alone: checked, nothing copied, success.
    g_freeBytes = 52428800;
    ASSERT_TRUE(Run({}, log)) << log;
    EXPECT_NE(log.find("No disk spaces to copy databases."), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(Data("check")));
}

// The real program disturbed at its system calls while it checks, backs
// up and compacts: killed at a sync, a rename or a removal, or made to fail
// a sync or a write (EIO, ENOSPC, a disk that fills). No database loses or
// changes a row; a disturbed run that exits 0 made the whole backup; the
// next run (which takes over the lock a killed one left) makes it, leaves
// no half-made backup folder, and the system check passes.
TEST_F(MaintenanceBatchTest, ADisturbedRunLosesNoRowAndTheNextRunMakesTheWholeBackup)
{
#ifdef LR_ASAN
    GTEST_SKIP() << "runs in the plain build";
#endif
    if (!syscallsweep::Available())
        GTEST_SKIP() << "the system-call injector was not built";
    GetSystemRoot()->SetPropertyInt("Version", 50);
    CommitAndReopen();
    system_->Close();
    platform::SetDiskFreeBytesOverride(nullptr);
    const std::string user = dir_ + "/";
    const std::string out = dir_ + "/lr.out";
    const std::string pristine = dir_ + "/pristine";
    fs::copy(dir_ + "/lr", pristine, fs::copy_options::recursive);
    const std::map<std::string, std::string> rows = DatabaseRows(Data(""));
    ASSERT_GE(rows.size(), 10u);

    const std::string trace = dir_ + "/syscalls";
    ASSERT_EQ(0, syscallsweep::RunProgram(user, {"Maintenance"}, "", trace, out)) << Slurp(out);
    const std::map<std::string, std::string> backup = DatabaseRows(Data("check"));
    ASSERT_GE(backup.size(), 10u);
    for (const auto& [file, digest] : backup)
        EXPECT_EQ(rows.at(file), digest) << file;
    auto expectWholeBackup = [&](const std::string& said) {
        EXPECT_EQ(backup, DatabaseRows(Data("check"))) << said;
        EXPECT_FALSE(fs::exists(Data("check.new"))) << said;
        EXPECT_FALSE(fs::exists(Data("check.old"))) << said;
        EXPECT_FALSE(fs::exists(Data("alert"))) << said << Slurp(Data("alert"));
    };

    const std::vector<syscallsweep::Round> rounds = syscallsweep::Rounds(trace, 12, 6, 3, false);
    ASSERT_GE(rounds.size(), 20u);
    for (const syscallsweep::Round& round : rounds) {
        SCOPED_TRACE(round.what);
        fs::remove_all(dir_ + "/lr");
        fs::copy(pristine, dir_ + "/lr", fs::copy_options::recursive);
        const int disturbed = syscallsweep::RunProgram(user, {"Maintenance"}, round.fault, "", out);
        const std::string said = Slurp(out);
        if (disturbed == 0)
            expectWholeBackup("the disturbed run exited 0: " + said);
        EXPECT_EQ(0, syscallsweep::RunProgram(user, {"Maintenance"}, "", "", out)) << said << Slurp(out);
        expectWholeBackup(said + Slurp(out));
        EXPECT_EQ(rows, DatabaseRows(Data(""))) << said;
        EXPECT_EQ(0, syscallsweep::RunProgram(user, {"Check"}, "", "", out)) << said << Slurp(out);
    }
    fs::remove_all(dir_ + "/lr");
    fs::copy(pristine, dir_ + "/lr", fs::copy_options::recursive);
}

}  // namespace

namespace {

// The daily maintenance as the scheduler starts it: it reads the list of
// files from the system's file and then checks (opens for writing, to roll
// back what a killed writer left) every file of the workspaces and their
// applications, and compacts them. None of those opens comes while it holds
// a file of a higher rank in the lock order (the system's or the users'):
// no open is out of order, none waits in the grace that such an open gets.
TEST_F(MaintenanceBatchTest, TheDailyRunOpensEveryFileInTheLockOrder)
{
    platform::SetDiskFreeBytesOverride(nullptr);
    const std::string trace = dir_ + "/locks.trace";
    setenv("LR_LOCK_TRACE", trace.c_str(), 1);
    std::string out;
    const int code = Program({"Maintenance"}, out);
    unsetenv("LR_LOCK_TRACE");
    ASSERT_EQ(0, code) << out << Slurp(LogDir() + "/Maintenance_result.log");
    const std::string locks = Slurp(trace);
    // The customer files were opened for writing: the trace has them.
    EXPECT_NE(std::string::npos, locks.find("/" + ws_ + "/customer.odbx ")) << locks;
    EXPECT_EQ(std::string::npos, locks.find("out-of-order")) << locks;
}

// A request that began before a maintenance may still be writing a file
// when a copy reaches it: the copy waits for that writer's commit, so it
// holds the change whole, never the state before it or a half of it, and
// the copy does not fail on it. The writer is the test twin's "Hold", in
// its own process, caught with its change made and not yet committed.
class CopyBesideAWriterTest : public MaintenanceBatchTest {
protected:
    void SetUp() override
    {
        MaintenanceBatchTest::SetUp();
        HSQLiteDatabase::InitSharedConnection(Data("transaction").c_str(), nullptr);
    }
    void TearDown() override
    {
        platform::WatchFaults(nullptr);
        if (writer_ > 0) {
            kill(writer_, SIGKILL);
            waitpid(writer_, nullptr, 0);
        }
        HSQLiteDatabase::ReleaseSharedConnection();
        MaintenanceBatchTest::TearDown();
    }

    void StartWriter(const std::string& file)
    {
        const char* binary = std::getenv("LR_TEST_BINARY_DIR");
        const std::string probe = std::string(binary != nullptr ? binary : LR_TEST_BINARY_DIR) + "/lr_batch_probe";
        writer_ = fork();
        if (writer_ == 0) {
            const int out = open((dir_ + "/hold.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            setenv("X_KORVEL_LUMARIND_USER_DIR", (dir_ + "/").c_str(), 1);
            execl(probe.c_str(), probe.c_str(), "-x", "Hold", ("file=" + file).c_str(), "ms=1500", nullptr);
            _exit(127);
        }
        // A loaded machine may take long to start it.
        for (int i = 0; i < 6000 && !held_; i++) {
            held_ = Slurp(LogDir() + "/Hold.log").find("Holding") != std::string::npos;
            if (!held_)
                usleep(10000);
        }
    }
    // The writer's exit, and the change its commit made as the copy has it.
    std::string WriterEnds(const std::string& copy)
    {
        int status = 0;
        EXPECT_EQ(waitpid(writer_, &status, 0), writer_);
        writer_ = 0;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Slurp(dir_ + "/hold.out");
        HSQLiteDatabase backup;
        if (!backup.Open(copy.c_str(), HDatabase::kModeReadOnly))
            return "(no copy)";
        HTarget* root = backup.LoadRoot();
        const std::string held = root != nullptr ? root->GetProperty("HeldBy").GetText().GetText() : "(no root)";
        backup.Close();
        return held;
    }

    pid_t writer_ = 0;
    bool held_ = false;
};

TEST_F(CopyBesideAWriterTest, TheDailyBackupWaitsForTheWriterOfEachFile)
{
    platform::WatchFaults([&](std::string_view name, std::span<const int64_t>) {
        if (name == "maintenance.backup-copy" && writer_ == 0)
            StartWriter(Data(ws_ + "/c1.odbx"));
    });
    std::string log;
    const bool done = Run({"-noopt"}, log);
    platform::WatchFaults(nullptr);
    ASSERT_NE(writer_, 0);
    EXPECT_TRUE(held_) << "the writer never had the file";
    EXPECT_EQ(WriterEnds(Data("check/" + ws_ + "/c1.odbx")), "probe") << Slurp(LogDir() + "/Hold.log");
    EXPECT_TRUE(done) << log;
    EXPECT_EQ(log.find("Failed to copy"), std::string::npos) << log;
}

TEST_F(CopyBesideAWriterTest, AVerifiedDirectoryCopyWaitsForTheWriterOfEachFile)
{
    // The copy the archive and the mail move make before they change
    // anything.
    system_->Close();
    StartWriter(Data(ws_ + "/c1.odbx"));
    EXPECT_TRUE(held_) << "the writer never had the file";
    HString failed;
    const bool copied = CopyDirectoryVerified(Data(ws_).c_str(), (dir_ + "/copy").c_str(), true, &failed);
    EXPECT_EQ(WriterEnds(dir_ + "/copy/c1.odbx"), "probe");
    EXPECT_TRUE(copied) << failed.GetText();
}

}  // namespace
