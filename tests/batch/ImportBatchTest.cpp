// The batch imports in process: "Mail" takes the received and the sent
// folder of the import directory into one application; "Customer" imports
// the persons of the address book's batch file and removes it when every
// row went in, and keeps it, naming the failed rows, when some did not.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "addressbook/CustomerDatabase.h"
#include "batch/HImportBatchCommands.h"
#include "batch/HOptimizeBatchCommand.h"
#include "core/DebugLog.h"
#include "core/FileSystem.h"
#include "maillogic/PostDatabase.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "platform/PlatformFault.h"
#include "batch/HFixBatchCommand.h"
#include "search/MailTextIndex.h"
#include "tests/search/TextIndexSupport.h"
#include "server/HCGIArgs.h"
#include "server/HLRServer.h"
#include "server/StaticSetup.h"
#include "platform/PlatformDisk.h"
#include "system/SystemAccess.h"
#include "tests/addressbook/StoredPersons.h"
#include "tests/maillogic/MailAppTestSupport.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/SyscallSweep.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ImportBatchTest : public mailstoretest::MailAppTest {
protected:
    ImportBatchTest() : mailstoretest::MailAppTest("lr-import-batch", false) {}
    void SetUp() override
    {
        mailstoretest::MailAppTest::SetUp();
        GetProgramServer().SetSystemObject(system_.get());
    }
    void TearDown() override
    {
        GetProgramServer().SetSystemObject(nullptr);
        mailstoretest::MailAppTest::TearDown();
    }
    std::string Import(const char* sub) const { return dir_ + "/lr/import/" + sub; }
    // The batch import's settings: the file of that name in the import
    // folder, a header row or not, then the columns "Code" and "Name". Its
    // path.
    std::string SetBatchFile(const char* name, bool headerRow = true,
                             const std::vector<const char*>& columns = {"Code", "Name"})
    {
        HObject* settings = GetChildObject(OpenCustomerFile(wid_, true), "ImportPerson", kInterfaceTarget, "Object");
        settings->SetPropertyCString("FileName", name);
        if (headerRow)
            settings->SetPropertyInt("ItemName", 1);
        HObject* items = GetChildObject(settings, "Items", kInterfaceCollection, "List");
        ToCollection(items)->RemoveAll();
        for (const char* column : columns) {
            HObject* element = CreateStoredObject("Object", items);
            ToCollection(items)->AddObject(element);
            element->SetPropertyCString("Item", column);
        }
        CommitAndReopen();
        fs::create_directories(Import("customer"));
        return Import("customer") + "/" + name;
    }

    // The real program "lr -x <args>" with the points armed (none when
    // empty); its exit code (-1 when killed), the points it passed and its
    // output.
    // sysfault and systrace: as syscallsweep::ArmChild takes them (neither:
    // the program runs undisturbed, without the injector).
    int RunLr(const std::vector<std::string>& args, const std::string& arming, int& points, std::string& output,
              const std::string& sysfault = "", const std::string& systrace = "")
    {
        const std::string trace = dir_ + "/points.trace";
        fs::remove(trace);
        std::map<std::string, std::string> env = {{"X_KORVEL_LUMARIND_USER_DIR", dir_ + "/"},
                                                  {"LR_FAULT_TRACE", trace}};
        if (!arming.empty())
            env["LR_FAULT"] = arming;
        if (!sysfault.empty() || !systrace.empty())
            env["LD_PRELOAD"] = syscallsweep::Library();
        if (!sysfault.empty())
            env["LR_SYSFAULT"] = sysfault;
        if (!systrace.empty())
            env["LR_SYSFAULT_TRACE"] = systrace;
        std::vector<std::string> all = {"-x"};
        all.insert(all.end(), args.begin(), args.end());
        const lrtest::ProgramResult r = lrtest::RunProgram(lrtest::BuiltProgram(), all, env);
        const std::string lines = lrtest::ReadFile(trace);
        points = static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
        output = r.out + r.err;
        return r.exitCode;
    }
    // Three received and three sent mails in the import folders, their
    // subjects "<prefix>r1".."<prefix>s3"; the subjects.
    std::vector<std::string> WriteImportMails(const std::string& prefix)
    {
        fs::create_directories(Import("mr"));
        fs::create_directories(Import("ms"));
        std::vector<std::string> subjects;
        for (const char* kind : {"r", "s"})
            for (int n = 1; n <= 3; ++n) {
                const std::string subject = prefix + kind + std::to_string(n);
                subjects.push_back(subject);
                std::ofstream(Import(kind[0] == 'r' ? "mr" : "ms") + "/" + subject + ".eml", std::ios::binary)
                    << "From: a@example.jp\r\nTo: b@example.jp\r\nSubject: " << subject << "\r\nMessage-ID: <"
                    << subject << "@example.jp>\r\n\r\nbody of " << subject << "\r\n";
            }
        return subjects;
    }
    // Entries of the received or sent list with the subject; whole: how
    // many of them have their data record.
    int StoredImportedMail(bool received, const std::string& subject, int& whole)
    {
        int listed = 0;
        whole = 0;
        for (HObject* index : mailstoretest::ListedMails(received ? HMailApplication(aid_).GetReceivedMap(false)
                                                                  : HMailApplication(aid_).GetSentMap(false))) {
            if (subject != index->GetProperty("Subject").GetText().GetText())
                continue;
            ++listed;
            const uint32_t dbid = index->GetProperty("DBID").GetDWord();
            HObject* data = received ? HMailApplication(aid_).FindReceivedMailData(index->GetOID(), dbid, false)
                                     : HMailApplication(aid_).FindSentMailData(index->GetOID(), dbid, false);
            if (data != nullptr &&
                std::string(data->GetProperty("Data").GetText().GetText()).find(subject) != std::string::npos)
                ++whole;
        }
        return listed;
    }
    // An installation the real program imports into, with a batch file of
    // rows persons named only; the file's path.
    // With mails, each person has her address abtest::PersonMail(n).
    std::string ProgramBatchFile(int rows, bool mails = false)
    {
        GetSystemRoot()->SetPropertyInt("Version", 50);
        // The program keeps the workspace's bulk-mail cards with its customers.
        CreatePostDatabases(Workspace());
        CommitAndReopen();
        const std::string file = mails ? SetBatchFile("people.csv", true, {"Code", "Name", "Mail"})
                                       : SetBatchFile("people.csv");
        std::ofstream out(file, std::ios::binary);
        out << (mails ? "Code,Name,Mail\r\n" : "Code,Name\r\n");
        for (int n = 1; n <= rows; ++n)
            out << ",Person " << n << (mails ? "," + abtest::PersonMail(n) : std::string()) << "\r\n";
        return file;
    }
    // What the address book holds of the persons a batch file of
    // ProgramBatchFile named.
    using StoredPersons = abtest::StoredPersons;
    StoredPersons ReadStoredPersons(int rows) { return abtest::ReadStoredPersons(wid_, rows); }
    // The data folder as it is now, put back by each Restore.
    void KeepPristine() { fs::copy(dir_ + "/lr", dir_ + "/pristine", fs::copy_options::recursive); }
    void Restore()
    {
        fs::remove_all(dir_ + "/lr");
        fs::copy(dir_ + "/pristine", dir_ + "/lr", fs::copy_options::recursive);
    }

    template <class Command>
    bool Run(Command& command, const std::vector<std::string>& extra, std::string& log)
    {
        HCGIArgs args;
        for (const std::string& name : extra)
            args.AddNamed(name.c_str());
        ::testing::internal::CaptureStdout();
        const bool result = command.Run(GetProgramServer(), args);
        ::testing::internal::GetCapturedStdout();
        log = Slurp(dir_ + "/lr/log/sched/dynamic/" + std::string(command.GetName().GetText()) + "_result.log");
        system_->SetDatabaseMode("lr", HDatabaseEntry::kReadWrite);
        return result;
    }
};

TEST_F(ImportBatchTest, MailTakesBothFoldersIntoTheApplication)
{
    fs::create_directories(Import("mr"));
    fs::create_directories(Import("ms"));
    for (int n = 1; n <= 3; ++n)
        std::ofstream(Import("mr") + "/r" + std::to_string(n) + ".eml", std::ios::binary)
            << "From: a@example.jp\r\nTo: b@example.jp\r\nSubject: r" << n << "\r\nMessage-ID: <r" << n
            << "@example.jp>\r\n\r\nbody\r\n";
    std::ofstream(Import("ms") + "/s1.eml", std::ios::binary)
        << "From: b@example.jp\r\nTo: a@example.jp\r\nSubject: s1\r\nMessage-ID: <s1@example.jp>\r\n\r\nbody\r\n";

    HMailImportBatchCommand command(*system_);
    std::string log;
    ASSERT_TRUE(Run(command, {"-x", "Mail", "-id", std::to_string(aid_)}, log)) << log;
    EXPECT_NE(log.find("Importing received mails..."), std::string::npos) << log;
    EXPECT_NE(log.find("Importing sent mails..."), std::string::npos) << log;
    EXPECT_NE(log.find("E-mails are imported successfully."), std::string::npos) << log;
    EXPECT_TRUE(fs::is_empty(Import("mr")));
    EXPECT_TRUE(fs::is_empty(Import("ms")));
    EXPECT_NE(nullptr, ToMap(HMailApplication(aid_).GetReceivedMessageIDMap(false))->Find(HValue("<r3@example.jp>")));

    // An application that does not exist imports nothing and fails.
    std::ofstream(Import("mr") + "/r9.eml", std::ios::binary) << "From: a@example.jp\r\nSubject: x\r\n\r\nbody\r\n";
    HMailImportBatchCommand missing(*system_);
    EXPECT_FALSE(Run(missing, {"-x", "Mail", "-id", "999"}, log));
    EXPECT_NE(log.find("Error ("), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(Import("mr") + "/r9.eml"));
}

TEST_F(ImportBatchTest, MailTracesItsArgumentsAndResult)
{
    fs::create_directories(Import("mr"));
    fs::create_directories(Import("ms"));
    // Tracing is on while the working directory holds the marker file.
    char here[4096];
    ASSERT_NE(GetCurrentDirUTF8(here, sizeof here), nullptr);
    const std::string traces = dir_ + "/trace";
    fs::create_directories(traces);
    std::ofstream(traces + "/lrdebug") << "";
    ASSERT_EQ(ChangeDirectory(traces.c_str()), 0);
    InitDebugLogFlag();
    HMailImportBatchCommand command(*system_);
    std::string log;
    const bool imported = Run(command, {"-x", "Mail", "-id", std::to_string(aid_)}, log);
    ChangeDirectory(here);
    fs::remove(traces + "/lrdebug");
    InitDebugLogFlag();
    ASSERT_TRUE(imported) << log;
    // Without "-fid" the received-mail import is given -1.
    const std::string expected = "##### Enter HLRSystem::ImportMails #####\r\nInput Argument : nID = " +
                                 std::to_string(aid_) +
                                 "/nACID = 0\r\nInput Argument : nFID = -1/bFinish = 0\r\n";
    const std::string trace = Slurp(traces + "/lrdebug.txt");
    EXPECT_EQ(trace.rfind(expected, 0), 0u) << trace;
    const std::string tail = "Return Value : (BOOL) = TRUE\r\n##### Leave HLRSystem::ImportMails #####\r\n";
    ASSERT_GE(trace.size(), tail.size()) << trace;
    EXPECT_EQ(trace.substr(trace.size() - tail.size()), tail) << trace;
}

// The optimization makes the search index of an application anew from its
// mails, whatever was left of it: every data file and every mail described.
TEST_F(ImportBatchTest, OptimizeMakesTheSearchIndexAnewFromTheImportedMails)
{
    fs::create_directories(Import("mr"));
    fs::create_directories(Import("ms"));
    for (int n = 1; n <= 4; ++n)
        std::ofstream(Import(n == 4 ? "ms" : "mr") + "/m" + std::to_string(n) + ".eml", std::ios::binary)
            << "From: a@example.jp\r\nTo: b@example.jp\r\nSubject: zanzibar " << n << "\r\nMessage-ID: <m" << n
            << "@example.jp>\r\n\r\nbody\r\n";
    HMailImportBatchCommand import(*system_);
    std::string log;
    ASSERT_TRUE(Run(import, {"-x", "Mail", "-id", std::to_string(aid_)}, log)) << log;
    const std::string index = MailTextIndex::PathOf(aid_).GetText();
    lrtest::WriteFile(index, "left over, no database");
    HOptimizeBatchCommand optimize(*system_, "Optimize", true);
    ASSERT_TRUE(Run(optimize, {"-x", "Optimize"}, log)) << log;
    const std::string described =
        lrtest::CommandOutput("python3 -c \"import sqlite3,sys\n"
                           "db = sqlite3.connect(sys.argv[1])\n"
                           "print(db.execute('SELECT count(*) FROM files').fetchone()[0], "
                           "db.execute('SELECT count(*) FROM mails').fetchone()[0])\" '" + index + "'");
    EXPECT_EQ("2 4\n", described) << log;
}

// A repair makes the search index anew (with the optimization that follows
// it) whether it was removed or damaged, and the searches it narrows find
// what the full scan finds.
TEST_F(ImportBatchTest, FixMakesARemovedOrDamagedSearchIndexAnew)
{
    fs::create_directories(Import("mr"));
    fs::create_directories(Import("ms"));
    for (int n = 1; n <= 6; ++n)
        std::ofstream(Import(n % 3 == 0 ? "ms" : "mr") + "/m" + std::to_string(n) + ".eml", std::ios::binary)
            << "From: a@example.jp\r\nTo: b@example.jp\r\nSubject: " << (n % 2 ? "zanzibar " : "見積書 ") << n
            << "\r\nMessage-ID: <m" << n << "@example.jp>\r\n\r\nbody 件 " << n << "\r\n";
    HMailImportBatchCommand import(*system_);
    std::string log;
    ASSERT_TRUE(Run(import, {"-x", "Mail", "-id", std::to_string(aid_)}, log)) << log;
    // The rest of a whole installation, which the repair asks for.
    CreatePostDatabases(Workspace());
    GetSystemRoot()->SetPropertyInt("Version", 50);
    CommitAndReopen();
    system_->Close();
    mailstoretest::MakeEmptyDatabase(Data("user.odbx"), "user");
    mailstoretest::MakeEmptyDatabase(Data("ws" + std::to_string(wid_) + "/template.odbx"), "template");
    GetProgramServer().SetSystemObject(system_.get());
    Reopen();
    const std::string index = MailTextIndex::PathOf(aid_).GetText();
    const std::vector<textindextest::Walk> walks = {{-5, "Received"}, {-6, "Received"}, {0, "Received"}, {0, "Sent"}};
    const std::vector<const char*> words = {"zanzibar", "見積書", "件", "body", "nothing"};
    for (const std::string damage : {"removed", "damaged"}) {
        GetMailDBGroup().CloseAll();
        ASSERT_TRUE(MailTextIndex::Rebuild(aid_));
        if (damage == "removed")
            fs::remove(index);
        else
            lrtest::WriteFile(index, std::string(4096, 'x'));
        HFixBatchCommand fix(*system_, "Fix");
        ASSERT_TRUE(Run(fix, {"-x", "Fix", "-nobackup", "-wid", std::to_string(wid_)}, log)) << log;
        Reopen();
        GetMailDBGroup().CloseAll();
        EXPECT_TRUE(textindextest::AllCovered(aid_)) << damage << ": made anew by the repair\n" << log;
        textindextest::ExpectSameAsFullScan(aid_, walks, words, damage, [this] { CommitAndReopen(); });
    }
    GetProgramServer().SetSystemObject(nullptr);
}

// A file of any size goes in bounded runs, each committed before the next
// is read: a job stopped after its first run has stored its 1,000 rows.
// The runs add up to the whole file: the header row is skipped once, and
// the failed rows of every run are named.
TEST_F(ImportBatchTest, CustomerImportCommitsEachRunAndAddsTheRunsUp)
{
    const std::string file = SetBatchFile("many.csv");
    auto write = [&](int first, int count, std::vector<int> nameless) {
        std::ofstream out(file, std::ios::binary);
        out << "Code,Name\r\n";
        for (int n = first; n < first + count; ++n) {
            const bool blank = std::find(nameless.begin(), nameless.end(), n - first + 2) != nameless.end();
            out << "M" << n << "," << (blank ? "" : "Person " + std::to_string(n)) << "\r\n";
        }
    };
    // Read between the runs, the files closed again for the next one.
    auto cards = [&] {
        const int count = CountCustomerCards(wid_, false);
        CommitAndReopen();
        return count;
    };
    const int before = cards();
    std::string log;

    write(1, 1100, {});
    platform::ArmFaults("customer-import.run-committed@1:fail");
    HCustomerImportBatchCommand stopped(*system_);
    EXPECT_FALSE(Run(stopped, {"-x", "Customer", "-wid", std::to_string(wid_)}, log));
    platform::ArmFaults("");
    EXPECT_EQ(before + 1000, cards());

    write(3001, 1050, {});
    HCustomerImportBatchCommand whole(*system_);
    ASSERT_TRUE(Run(whole, {"-x", "Customer", "-wid", std::to_string(wid_)}, log)) << log;
    EXPECT_NE(log.find("Customer data is imported successfully.(1050)"), std::string::npos) << log;
    EXPECT_EQ(before + 2050, cards());

    write(6001, 1050, {5, 1040});
    HCustomerImportBatchCommand failing(*system_);
    EXPECT_FALSE(Run(failing, {"-x", "Customer", "-wid", std::to_string(wid_)}, log));
    EXPECT_NE(log.find("(5) No value is in the necessary item."), std::string::npos) << log;
    EXPECT_NE(log.find("(1040) No value is in the necessary item."), std::string::npos) << log;
    EXPECT_EQ(before + 3098, cards());
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(ImportBatchTest, CustomerImportsTheBatchFileAndKeepsItWhenRowsFail)
{
    HCustomerImportBatchCommand command(*system_);
    std::string log;
    // No settings, no file: the path is named.
    EXPECT_FALSE(Run(command, {"-x", "Customer", "-wid", std::to_string(wid_)}, log));
    EXPECT_NE(log.find("Error (22901) CSV file is not found."), std::string::npos) << log;

    const std::string file = SetBatchFile("people.csv");
    std::ofstream(file, std::ios::binary) << "Code,Name\r\nP1,Sato\r\nP2,Kato\r\n";
    HCustomerImportBatchCommand good(*system_);
    ASSERT_TRUE(Run(good, {"-x", "Customer", "-wid", std::to_string(wid_)}, log)) << log;
    EXPECT_NE(log.find("Customer data is imported successfully.(2)"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(file));

    // A row without a name fails: the file stays and the row is named.
    std::ofstream(file, std::ios::binary) << "Code,Name\r\nP3,Ito\r\nP4,\r\n";
    HCustomerImportBatchCommand bad(*system_);
    EXPECT_FALSE(Run(bad, {"-x", "Customer", "-wid", std::to_string(wid_)}, log));
    EXPECT_NE(log.find("(3) No value is in the necessary item."), std::string::npos) << log;
    EXPECT_NE(log.find("Error is found in CSV file."), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(file));

    // A quote never closed refuses the file whole, by the line it opens on.
    std::ofstream(file, std::ios::binary) << "Code,Name\r\nP5,Abe\r\nP6,\"Ueda\r\nP7,Endo\r\n";
    HCustomerImportBatchCommand unclosed(*system_);
    EXPECT_FALSE(Run(unclosed, {"-x", "Customer", "-wid", std::to_string(wid_)}, log));
    EXPECT_NE(log.find("(3) A double quote that opens here is never closed"), std::string::npos) << log;
    EXPECT_EQ(log.find("has been imported until"), std::string::npos) << log;
    EXPECT_EQ(ToMap(GetCustomerCodeIndex(wid_, false))->Find(HValue("P5")), nullptr) << "no row is stored";
    EXPECT_TRUE(fs::exists(file));

    // The stored name may only name a regular file inside the import folder:
    // a path out of it or a link counts as no file, and nothing is deleted.
    const std::string outside = Import("") + "/outside.csv";
    std::ofstream(outside, std::ios::binary) << "Code,Name\r\nP5,Ono\r\n";
    fs::create_symlink(outside, Import("customer") + "/link.csv");
    for (const char* name : {"../outside.csv", "link.csv", "..", "."}) {
        HObject* settings = GetChildObject(OpenCustomerFile(wid_, true), "ImportPerson", kInterfaceTarget, "Object");
        settings->SetPropertyCString("FileName", name);
        CommitAndReopen();
        HCustomerImportBatchCommand unsafe(*system_);
        EXPECT_FALSE(Run(unsafe, {"-x", "Customer", "-wid", std::to_string(wid_)}, log)) << name;
        EXPECT_NE(log.find("Error (22901) CSV file is not found."), std::string::npos) << name << log;
    }
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::is_symlink(Import("customer") + "/link.csv"));
}

TEST_F(ImportBatchTest, CustomerImportOnAFullDiskClaimsNoStoredLine)
{
    const std::string file = SetBatchFile("people.csv", false);
    std::ofstream(file, std::ios::binary) << "P1,Sato\r\nP2,Kato\r\n";
    // The rows are read, but the disk is full when they are to be stored.
    platform::SetDiskFreeBytesOverride([](const char*, uint64_t& freeBytes) {
        freeBytes = 1024;
        return true;
    });
    HCustomerImportBatchCommand command(*system_);
    std::string log;
    const bool done = Run(command, {"-x", "Customer", "-wid", std::to_string(wid_)}, log);
    platform::SetDiskFreeBytesOverride(nullptr);
    EXPECT_FALSE(done);
    EXPECT_NE(log.find("Error (103) The disk is full."), std::string::npos) << log;
    EXPECT_EQ(log.find("imported until"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(file));
}

// The real program killed at each point of an import of both folders, then
// run again: every mail of either folder is stored once, whole, and the
// import folders are empty.
TEST_F(ImportBatchTest, AMailImportKilledAtAnyPointStoresEachMailOnceAfterTheNextRun)
{
    GetSystemRoot()->SetPropertyInt("Version", 50);
    CommitAndReopen();
    const std::vector<std::string> subjects = WriteImportMails("kill-");
    system_->Close();
    KeepPristine();
    std::string output;
    auto run = [&](const std::string& arming, int& points) {
        return RunLr({"Mail", "-id", std::to_string(aid_)}, arming, points, output);
    };
    auto stored = [&](bool received, const std::string& subject, int& whole) {
        return StoredImportedMail(received, subject, whole);
    };

    int all = 0;
    ASSERT_EQ(0, run("", all));
    ASSERT_GE(all, 6);
    for (int n = 1; n <= all; ++n) {
        SCOPED_TRACE("killed at point " + std::to_string(n));
        Restore();
        int passed = 0;
        EXPECT_EQ(-1, run("*@" + std::to_string(n), passed));
        EXPECT_EQ(n, passed);
        EXPECT_EQ(0, run("", passed));
        Reopen();
        for (const std::string& subject : subjects) {
            int whole = 0;
            EXPECT_EQ(1, stored(subject[5] == 'r', subject, whole)) << subject;
            EXPECT_EQ(1, whole) << subject;
        }
        system_->Close();
        EXPECT_TRUE(fs::is_empty(Import("mr")));
        EXPECT_TRUE(fs::is_empty(Import("ms")));
    }
    Restore();
    Reopen();
}

// The same import disturbed at the system calls themselves: killed at a
// sample of its syncs, renames and removals, a sync or write failing with
// EIO or ENOSPC, a disk that fills. After the disturbed run every mail is
// still in the import folder or stored once and whole (a source file goes
// only once its mail is stored), a run that exits 0 has stored them all,
// and after the next run each is stored once.
TEST_F(ImportBatchTest, AMailImportDisturbedAtTheSystemCallsLosesNoMailAndClaimsNone)
{
#ifdef LR_ASAN
    GTEST_SKIP() << "runs in the plain build";
#endif
    if (!syscallsweep::Available())
        GTEST_SKIP() << "the system-call injector was not built";
    GetSystemRoot()->SetPropertyInt("Version", 50);
    CommitAndReopen();
    const std::vector<std::string> subjects = WriteImportMails("sys-");
    system_->Close();
    KeepPristine();
    std::string output;
    auto run = [&](const std::string& sysfault, const std::string& systrace) {
        int points = 0;
        return RunLr({"Mail", "-id", std::to_string(aid_)}, "", points, output, sysfault, systrace);
    };
    auto stored = [&](const std::string& subject, int& whole) {
        return StoredImportedMail(subject[4] == 'r', subject, whole);
    };
    auto source = [&](const std::string& subject) {
        const std::string path = Import(subject[4] == 'r' ? "mr" : "ms") + "/" + subject + ".eml";
        return lrtest::ReadFile(path).find("body of " + subject) != std::string::npos;
    };

    const std::string trace = dir_ + "/syscalls";
    ASSERT_EQ(0, run("", trace)) << output;
    const std::vector<syscallsweep::Round> rounds = syscallsweep::Rounds(trace, 40, 30, 15);
    ASSERT_GE(rounds.size(), 6u);
    for (const syscallsweep::Round& round : rounds) {
        SCOPED_TRACE(round.what);
        Restore();
        const int disturbed = run(round.fault, "");
        const std::string said = output;
        Reopen();
        for (const std::string& subject : subjects) {
            int whole = 0;
            const int listed = stored(subject, whole);
            EXPECT_LE(listed, 1) << subject;
            EXPECT_TRUE(source(subject) || (listed == 1 && whole == 1)) << subject << " lost: " << said;
            if (disturbed == 0) {
                EXPECT_EQ(1, whole) << subject << " not stored, yet the run exited 0: " << said;
            }
        }
        system_->Close();
        EXPECT_EQ(0, run("", "")) << output;
        Reopen();
        for (const std::string& subject : subjects) {
            int whole = 0;
            EXPECT_EQ(1, stored(subject, whole)) << subject;
            EXPECT_EQ(1, whole) << subject;
        }
        system_->Close();
        EXPECT_TRUE(fs::is_empty(Import("mr")));
        EXPECT_TRUE(fs::is_empty(Import("ms")));
    }
    Restore();
    Reopen();
}

// An import killed while it holds the maintenance lock: the next routine
// run takes the lock over; the next import goes on after the stored rows.
TEST_F(ImportBatchTest, ACustomerImportKilledWithTheLockIsTakenOverByTheNextRoutineRun)
{
    const std::string file = ProgramBatchFile(1500);
    const int before = CountCustomerCards(wid_, false);
    system_->Close();
    int points = 0;
    std::string output;
    const std::vector<std::string> import = {"Customer", "-wid", std::to_string(wid_)};
    EXPECT_EQ(-1, RunLr(import, "customer-import.run-committed", points, output));
    ASSERT_TRUE(fs::exists(dir_ + "/lr/data/maint"));

    EXPECT_EQ(0, RunLr({"Task"}, "", points, output)) << output;
    EXPECT_NE(output.find("The maintenance of Customer (since "), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(dir_ + "/lr/data/maint"));

    EXPECT_EQ(0, RunLr(import, "", points, output)) << output;
    EXPECT_FALSE(fs::exists(file));
    Reopen();
    EXPECT_EQ(before + 1500, CountCustomerCards(wid_, false));
}

// The real program importing the batch file in its bounded runs, killed at
// each point: after the next run every row is stored once, even rows that
// name neither a code nor an address, by which a row imported again would
// find its customer.
TEST_F(ImportBatchTest, ACustomerImportKilledAtAnyPointStoresEachRowOnceAfterTheNextRun)
{
    const std::string file = ProgramBatchFile(2100);
    const int before = CountCustomerCards(wid_, false);
    system_->Close();
    KeepPristine();
    std::string last;
    auto run = [&](const std::string& arming, int& points) {
        return RunLr({"Customer", "-wid", std::to_string(wid_)}, arming, points, last);
    };
    int all = 0;
    ASSERT_EQ(0, run("", all)) << last << lrtest::ReadFile(dir_ + "/lr/log/sched/dynamic/Customer_result.log");
    // Three runs, then the file goes.
    ASSERT_GE(all, 4);
    for (int n = 1; n <= all; ++n) {
        SCOPED_TRACE("killed at point " + std::to_string(n));
        Restore();
        int passed = 0;
        EXPECT_EQ(-1, run("*@" + std::to_string(n), passed));
        // Killed once the file was gone, the import was whole already.
        if (fs::exists(file)) {
            EXPECT_EQ(0, run("", passed)) << last;
        }
        EXPECT_FALSE(fs::exists(file));
        Reopen();
        EXPECT_EQ(before + 2100, CountCustomerCards(wid_, false));
        system_->Close();
    }
    Reopen();
}

// The same import disturbed at the system calls: killed at a sample of its
// syncs, renames and removals, a sync or write failing with EIO or ENOSPC,
// a disk that fills. The file goes in several bounded runs and its rows
// fill more than one data file. After the disturbed run no row is stored
// twice, the counts agree with the records, the file is gone only when
// every row is stored, and a run that exits 0 stored them all; the import
// run again until the file is gone stores every row once.
TEST_F(ImportBatchTest, ACustomerImportDisturbedAtTheSystemCallsStoresEachRowOnce)
{
#ifdef LR_ASAN
    GTEST_SKIP() << "runs in the plain build";
#endif
    if (!syscallsweep::Available())
        GTEST_SKIP() << "the system-call injector was not built";
    constexpr int kRows = 250;
    const std::string file = ProgramBatchFile(kRows);
    system_->Close();
    Reopen();
    const StoredPersons none = ReadStoredPersons(kRows);
    system_->Close();
    KeepPristine();
    std::string output;
    // Runs of 100 rows, data files of 120 customers: three runs, the second
    // of which starts a new data file.
    auto run = [&](const std::string& sysfault, const std::string& systrace) {
        int points = 0;
        return RunLr({"Customer", "-wid", std::to_string(wid_)}, "import.run-rows=100,customers.per-file=120", points,
                     output, sysfault, systrace);
    };
    auto log = [&] { return lrtest::ReadFile(dir_ + "/lr/log/sched/dynamic/Customer_result.log"); };
    // The counts agree with the records, whatever was stored.
    auto agree = [&](const StoredPersons& now) {
        const int cards = now.walked - none.walked;
        EXPECT_EQ(now.counted - none.counted, cards) << now.Counts();
        EXPECT_EQ(now.whole - none.whole, cards) << now.Counts();
        EXPECT_EQ(now.records - none.records, cards) << now.Counts();
        EXPECT_EQ(now.listed - none.listed, cards) << now.Counts();
        EXPECT_EQ(now.newestCounted, now.newestRecords) << now.Counts();
    };

    const std::string trace = dir_ + "/syscalls";
    ASSERT_EQ(0, run("", trace)) << output << log();
    ASSERT_FALSE(fs::exists(file));
    Reopen();
    ASSERT_EQ(kRows, ReadStoredPersons(kRows).Once());
    system_->Close();
    const std::vector<syscallsweep::Round> rounds = syscallsweep::Rounds(trace, 24, 10, 6);
    ASSERT_GE(rounds.size(), 20u);
    for (const syscallsweep::Round& round : rounds) {
        SCOPED_TRACE(round.what);
        Restore();
        const int disturbed = run(round.fault, "");
        const std::string said = output + log();
        const bool gone = !fs::exists(file);
        Reopen();
        const StoredPersons after = ReadStoredPersons(kRows);
        system_->Close();
        EXPECT_EQ(0, after.Twice()) << said;
        agree(after);
        if (gone) {
            EXPECT_EQ(kRows, after.Once()) << "the file is gone, yet not every row is stored: " << said;
        }
        if (disturbed == 0) {
            EXPECT_TRUE(gone) << said;
            EXPECT_EQ(kRows, after.Once()) << "the run exited 0: " << said;
        }
        // The documented re-run, until the file is gone.
        int again = 0;
        for (int rerun = 0; rerun < 4 && fs::exists(file); ++rerun)
            again = run("", "");
        EXPECT_EQ(0, again) << output << log();
        EXPECT_FALSE(fs::exists(file));
        Reopen();
        const StoredPersons done = ReadStoredPersons(kRows);
        system_->Close();
        EXPECT_EQ(kRows, done.Once()) << done.Twice() << " twice; " << said;
        agree(done);
    }
    Restore();
    Reopen();
}

// Persons whose mails came before their cards: the import, in bounded
// runs, hands each sender's mail to her new card after the run that stored
// the card, and leaves nothing waiting to be relinked.
TEST_F(ImportBatchTest, ACustomerImportGivesTheSendersMailsToTheirNewCards)
{
    constexpr int kRows = 7;
    const std::vector<int> senders = {2, 5, 6};
    const std::string file = ProgramBatchFile(kRows, true);
    fs::create_directories(Import("mr"));
    for (int n : senders)
        lrtest::WriteFile(Import("mr") + "/r" + std::to_string(n) + ".eml",
                          "From: " + abtest::PersonMail(n) + "\r\nTo: team@example.jp\r\nSubject: r" +
                              std::to_string(n) + "\r\nMessage-ID: <r" + std::to_string(n) +
                              "@example.jp>\r\n\r\nbody\r\n");
    system_->Close();
    int points = 0;
    std::string output;
    ASSERT_EQ(0, RunLr({"Mail", "-id", std::to_string(aid_)}, "", points, output)) << output;
    ASSERT_EQ(0, RunLr({"Customer", "-wid", std::to_string(wid_)}, "import.run-rows=3", points, output)) << output;
    EXPECT_FALSE(fs::exists(file));
    Reopen();
    const StoredPersons stored = ReadStoredPersons(kRows);
    EXPECT_EQ(kRows, stored.Once()) << stored.Counts();
    EXPECT_EQ(kRows, stored.mailed) << stored.Counts();
    for (int n : senders)
        EXPECT_TRUE(abtest::SenderLinkedToHerCard(wid_, aid_, n)) << n;
    HObject* waiting = OpenCustomerFile(wid_, false)->GetObject("Relinks");
    EXPECT_TRUE(waiting == nullptr || ToCollection(waiting)->GetCount() == 0);
}

// A person whose mails came before her card, in more data files than one
// commit can take together: an import stopped right after it stored her
// card leaves the relinking of her mails listed. The routine's next run
// completes it; a run of it disturbed at the system calls, followed by an
// undisturbed one, completes it once: every mail points at her card, her
// history holds each mail once, no temporary customer and nothing listed
// stay.
TEST_F(ImportBatchTest, TheRoutineCompletesTheRelinkingAStoppedImportLeftOnce)
{
    constexpr int kMails = 14;
    ProgramBatchFile(3, true);
    fs::create_directories(Import("mr"));
    for (int i = 0; i < kMails; ++i)
        lrtest::WriteFile(Import("mr") + "/m" + std::to_string(i) + ".eml",
                          "From: " + abtest::PersonMail(2) + "\r\nTo: team@example.jp\r\nSubject: m" +
                              std::to_string(i) + "\r\nMessage-ID: <m" + std::to_string(i) +
                              "@example.jp>\r\n\r\nbody\r\n");
    system_->Close();
    int points = 0;
    std::string output;
    // One mail a data file: the mails lie in more files than SQLite
    // attaches to one connection.
    ASSERT_EQ(0, RunLr({"Mail", "-id", std::to_string(aid_)}, "mail.per-file=1", points, output)) << output;
    EXPECT_EQ(-1, RunLr({"Customer", "-wid", std::to_string(wid_)}, "customer-import.rows-committed", points, output))
        << output;
    Reopen();
    ASSERT_GT(HMailApplication(aid_).GetMailIndexTop(false)->GetProperty("ReceivedDBID").GetInt(), 10);
    HObject* listed = OpenCustomerFile(wid_, false)->GetObject("Relinks");
    ASSERT_TRUE(listed != nullptr && ToCollection(listed)->GetCount() > 0);
    ASSERT_NE(nullptr, GetTempCustomerByMail(aid_, abtest::PersonMail(2).c_str(), false));
    system_->Close();
    KeepPristine();

    auto expectLinkedOnce = [&](const std::string& said) {
        Reopen();
        HObject* card = FindCustomerByMail(wid_, false, abtest::PersonMail(2).c_str(), true);
        ASSERT_NE(nullptr, card) << said;
        const uint32_t cid = card->GetProperty("CID").GetDWord();
        HObject* own = GetCustomerMailEntry(aid_, cid, card->GetProperty("DBID").GetDWord(), false, false);
        HObject* histories = own != nullptr ? own->GetObject("Histories") : nullptr;
        EXPECT_EQ(kMails, histories != nullptr ? histories->GetProperty("Count").GetInt() : 0) << said;
        EXPECT_EQ(nullptr, GetTempCustomerByMail(aid_, abtest::PersonMail(2).c_str(), false)) << said;
        int linked = 0;
        for (HObject* index : mailstoretest::ListedMails(HMailApplication(aid_).GetReceivedMap(false))) {
            HObject* data = HMailApplication(aid_).FindReceivedMailData(index->GetOID(),
                                                                        index->GetProperty("DBID").GetDWord(), false);
            if (data != nullptr && data->GetProperty("CID").GetDWord() == cid)
                ++linked;
        }
        EXPECT_EQ(kMails, linked) << said;
        HObject* waiting = OpenCustomerFile(wid_, false)->GetObject("Relinks");
        EXPECT_TRUE(waiting == nullptr || ToCollection(waiting)->GetCount() == 0) << said;
        system_->Close();
    };

#ifdef LR_ASAN
    // The preloaded fault library cannot come before the sanitizer's runtime.
    const std::string trace;
#else
    const std::string trace = dir_ + "/syscalls";
#endif
    ASSERT_EQ(0, RunLr({"Task"}, "", points, output, "", trace)) << output;
    expectLinkedOnce("the undisturbed run: " + output);
#ifdef LR_ASAN
    Reopen();
    return;  // the sweep runs in the plain build
#endif
    if (!syscallsweep::Available()) {
        Reopen();
        return;
    }
    for (const syscallsweep::Round& round : syscallsweep::Rounds(trace, 16, 6, 3, false)) {
        SCOPED_TRACE(round.what);
        Restore();
        RunLr({"Task"}, "", points, output, round.fault);
        const std::string said = output;
        EXPECT_EQ(0, RunLr({"Task"}, "", points, output)) << said << output;
        expectLinkedOnce(said + output);
    }
    Restore();
    Reopen();
}

}  // namespace
