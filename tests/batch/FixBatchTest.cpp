// The repair command in process over three workspaces: the customer
// repair itself, the install progress, a step failing in the third
// workspace (the backup comes back byte for byte), the free-space rule and
// the restriction to one workspace or one kind of data.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerEditing.h"
#include "addressbook/CustomerIndexes.h"
#include "core/FileSystem.h"
#include "forms/FormApplication.h"
#include "forms/FormClasses.h"
#include "batch/DataRepair.h"
#include "batch/HFixBatchCommand.h"
#include "core/HException.h"
#include "maillogic/PostCustomers.h"
#include "maillogic/PostDatabase.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HSQLiteDatabase.h"
#include "platform/PlatformDisk.h"
#include "server/HCGIArgs.h"
#include "server/HLRServer.h"
#include "server/StaticSetup.h"
#include "system/SystemAccess.h"
#include "tests/maillogic/MailAppTestSupport.h"
#include "platform/PlatformFault.h"

namespace {

namespace fs = std::filesystem;

// Runs the data repair against an installation built under the fixture's directory, then checks
// the objects, the log, the status file and the bytes on disk. Tests damage the data through the
// object layer or straight in a database file. They then call a repair function, run the batch
// command through the fixture, or start the program itself. Changes are committed and reopened, or
// the system is closed, before a repair runs, and the system is reopened or closed again before
// the result is read. The two globals feed hooks that are plain functions and can carry no state
// of their own; the fixture removes the hooks after each test.
uint64_t g_freeBytes = 0;
bool FakeFreeBytes(const char*, uint64_t& out)
{
    // The path is ignored, so each disk asked about has the same free space; returning true says
    // that the figure could be found.
    out = g_freeBytes;
    return true;
}

// Workspace at which FailInWorkSpace throws. It matters only while that function is installed as
// the watcher, so it need not be reset once TearDown has removed it.
uint32_t g_failWid = 0;
void FailInWorkSpace(std::string_view name, std::span<const int64_t> details)
{
    // The name is tested first, so details[0] is read only for steps of the repair, whose first
    // detail is compared with the workspace ID. Steps of other code pass through untouched.
    if (name.starts_with("fix.") && details[0] == g_failWid)
        throw HLRException(22999, __FILE__, __LINE__);
}

// Fixture with three workspaces: the base class's own, which also holds the form application, and
// two added ones. The system object is shared with the program server and with the commands under
// test, so it has to be open when a command starts from objects and closed when files are
// compared.
class FixBatchTest : public mailstoretest::MailAppTest {
protected:
    FixBatchTest() : mailstoretest::MailAppTest("lr-fix", false) {}

    void SetUp() override
    {
        mailstoretest::MailAppTest::SetUp();
        RegisterFormClasses();
        CreatePostDatabases(Workspace());
        // Only the first workspace gets a form application; its ID serves as the "-aid" value and
        // in the expected log lines.
        form_ = CreateFormApplication(Workspace(), "電話履歴", "", "", "");
        CommitAndReopen();
        // The base workspace goes in first, so wids_[0] is wid_ and wids_[2] is the last one made.
        wids_.push_back(wid_);
        for (int i = 0; i < 2; ++i)
            wids_.push_back(AddWorkSpace());
        // The rest of a whole installation of the current generation: the
        // repair refuses older data and puts back files that are missing.
        GetSystemRoot()->SetPropertyInt("Version", 50);
        CommitAndReopen();
        // The system is closed before database files are put beside its own, and they are named
        // after the workspace IDs collected above.
        system_->Close();
        mailstoretest::MakeEmptyDatabase(Data("user.odbx"), "user");
        for (uint32_t wid : wids_)
            mailstoretest::MakeEmptyDatabase(Data("ws" + std::to_string(wid) + "/template.odbx"), "template");
        GetProgramServer().SetSystemObject(system_.get());
        // One tebibyte, so the free-space rule never gets in the way unless a test lowers the
        // figure.
        g_freeBytes = uint64_t(1) << 40;
        platform::SetDiskFreeBytesOverride(FakeFreeBytes);
    }
    void TearDown() override
    {
        // The hooks and the server's pointer to system_ are process-wide, so they are cleared even
        // for tests that never set them, and before the base class takes its own part down.
        // Otherwise the next test would start with a watcher or a pointer from this one.
        platform::WatchFaults(nullptr);
        platform::SetDiskFreeBytesOverride(nullptr);
        GetProgramServer().SetSystemObject(nullptr);
        HSQLiteDatabase::ReleaseSharedConnection();
        mailstoretest::MailAppTest::TearDown();
    }

    // Adds a workspace with customer data, post data and a mail system, and returns its ID. The
    // mail system matters to the progress test, which counts one step for each mail application.
    // The ID is read before the reopen, and callers go on with the number instead of the object.
    uint32_t AddWorkSpace()
    {
        HObject* list = GetWorkSpaceList();
        HObject* workspace = CreateStoredObject("Object", list);
        ToCollection(list)->Add(ToPersist(workspace));
        const uint32_t wid = workspace->GetOID();
        CreateCustomerDatabases(workspace);
        CreatePostDatabases(workspace);
        CreateMailSystem(workspace, "受付", 1, "");
        CommitAndReopen();
        return wid;
    }

    // Adds one person and returns the ID of the card; mails and tels may be empty strings. It ends
    // in CommitAndReopen, so callers look their objects up again afterwards rather than keep
    // pointers across the call.
    uint32_t AddPersonTo(uint32_t wid, const char* name, const char* mails, const char* tels)
    {
        HCustomerInput input;
        input.name = name;
        input.yomi = name;
        input.mails = mails;
        input.tels = tels;
        HObject* card = AddPerson(wid, input);
        const uint32_t cid = card->GetOID();
        CommitAndReopen();
        return cid;
    }

    std::string LogDir() const { return dir_ + "/lr/log/sched/dynamic"; }

    // Runs the command as "-x Fix" plus the extra arguments and hands back its result and the text
    // of its result log. The echo to standard output is captured and thrown away. The system is
    // reopened after success and failure alike, so a test that wants to compare files must close
    // it again first.
    bool Run(const std::vector<std::string>& extra, std::string& log)
    {
        HCGIArgs args;
        for (const char* name : {"-x", "Fix"})
            args.AddNamed(name);
        for (const std::string& name : extra)
            args.AddNamed(name.c_str());
        HFixBatchCommand command(*system_, "Fix");
        ::testing::internal::CaptureStdout();
        const bool result = command.Run(GetProgramServer(), args);
        ::testing::internal::GetCapturedStdout();
        log = Get(LogDir() + "/Fix_result.log");
        Reopen();
        return result;
    }

    // Every ".odbx" below lr/data with its bytes.
    std::map<std::string, std::string> Databases()
    {
        // Keyed by the path relative to the data folder, so comparing two of these maps finds
        // missing and added files as well as changed bytes. Files with other extensions do not
        // count.
        std::map<std::string, std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(dir_ + "/lr/data"))
            if (entry.is_regular_file() && entry.path().extension() == ".odbx")
                out[fs::relative(entry.path(), dir_ + "/lr/data").string()] = Get(entry.path().string());
        return out;
    }

    uint32_t form_ = 0;
    std::vector<uint32_t> wids_;
};

TEST_F(FixBatchTest, CustomerRepairRebuildsIndexesAndDropsOrphans)
{
    AddPersonTo(wid_, "青木", "same@example.com", "03-1111-2222");
    AddPersonTo(wid_, "井上", "other@example.com", "");
    const uint32_t orphan = AddPersonTo(wid_, "上田", "orphan@example.com", "");
    // The second person takes the first one's address behind the index's
    // back; the third loses its card.
    for (HObject* candidate : GetCollectionMembers(GetCustomerDataSet(wid_, 1, true)))
        if (candidate->GetProperty("Name").GetText().Compare("井上") == 0)
            SetRecordTexts(candidate, "Mails", {HString("same@example.com")});
    // Only the card goes; the person's record stays in the data set and becomes the orphan that
    // the repair has to drop.
    ToCollection(GetCustomerCards(wid_, true))->RemoveOID(orphan);
    // Both indexes are emptied, so an entry found after the repair must have been built from the
    // records.
    ToMap(GetCustomerMailIndex(wid_, true))->Clear();
    ToMap(GetCustomerTelIndex(wid_, true))->Clear();
    CommitAndReopen();

    // Whichever of the two the data set walks first keeps the address.
    uint32_t keeper = 0;
    // Zero stands for "none yet". The orphan is skipped because it may come first in the walk but
    // cannot keep an address. The order is read from the reopened data, which is what the repair
    // will walk.
    for (HObject* candidate : GetCollectionMembers(GetCustomerDataSet(wid_, 1, false)))
        if (keeper == 0 && candidate->GetProperty("CID").GetDWord() != orphan)
            keeper = candidate->GetProperty("CID").GetDWord();
    Reopen();

    FixCustomerData(*system_, wid_);
    Reopen();

    HObject* mails = GetCustomerMailIndex(wid_, false);
    HValue key;
    NormalizeMailToValue("same@example.com", key);
    HObject* entry = ToMap(mails)->Find(key);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(keeper, entry->GetProperty("CID").GetDWord());
    NormalizeMailToValue("orphan@example.com", key);
    EXPECT_EQ(nullptr, ToMap(mails)->Find(key));
    HValue tel;
    NormalizeTelToValue("03-1111-2222", tel);
    EXPECT_NE(nullptr, ToMap(GetCustomerTelIndex(wid_, false))->Find(tel));
    int names = 0;
    for (HObject* left : GetCollectionMembers(GetCustomerDataSet(wid_, 1, false))) {
        EXPECT_NE(orphan, left->GetProperty("CID").GetDWord());
        ++names;
    }
    // Three people were added and one lost its card, so two records remain, and the stored count
    // must agree with them.
    EXPECT_EQ(2, names);
    EXPECT_EQ(2, OpenCustomerIndexFile(wid_, false)->GetProperty("Count").GetInt());
}

TEST_F(FixBatchTest, InstallRunReportsProgressToSuccessAndKeepsTheBackup)
{
    AddPersonTo(wids_[1], "青木", "a@example.com", "");
    std::string log;
    // "-wid" names the third workspace, yet the count below covers all three and the log must show
    // the form of the first: with "-install" the restriction has no effect.
    ASSERT_TRUE(Run({"-install", "-noopt", "-wid", std::to_string(wids_[2])}, log)) << log;
    const std::string status = Get(dir_ + "/Fix.status");
    std::istringstream lines(status);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);)
        all.push_back(line);
    // Two steps per workspace, one per mail and form application.
    ASSERT_EQ(size_t(3 * 2 + 3 + 1 + 1), all.size()) << status;
    // The sum above is 6 + 3 + 1 + 1 = 11, the last being the closing line. So all[9] must begin
    // with "10", "Fix" and "100", and all[10] must be "11" and "Success". A find result of 0 means
    // that the line starts with the text.
    EXPECT_EQ(0u, all[all.size() - 2].find(std::to_string(all.size() - 1) + "\tFix\t100\t")) << status;
    EXPECT_EQ(std::to_string(all.size()) + "\tSuccess", all.back());
    EXPECT_NE(std::string::npos, log.find("Copying backup data...")) << log;
    EXPECT_NE(std::string::npos, log.find("Fixing form(" + std::to_string(form_) + ")...")) << log;
    EXPECT_TRUE(fs::is_regular_file(dir_ + "/lr/back/data/lr.odbx"));
}

TEST_F(FixBatchTest, FailureInTheThirdWorkSpacePutsTheBackupBack)
{
    for (uint32_t wid : wids_)
        AddPersonTo(wid, "青木", "a@example.com", "");
    // Stale index entries that a finished repair would drop.
    ToMap(GetCustomerMailIndex(wids_[0], true))->Clear();
    CommitAndReopen();
    system_->Close();
    // Taken after the commit and the close, so the snapshot shows the files as the run will find
    // them.
    const auto before = Databases();

    g_failWid = wids_[2];
    platform::WatchFaults(FailInWorkSpace);
    std::string log;
    EXPECT_FALSE(Run({"-noopt"}, log));
    EXPECT_NE(std::string::npos, log.find("Error : Error (22999)")) << log;
    // The first two workspaces were repaired before the failure.
    EXPECT_NE(std::string::npos, log.find("Post data is fixed successfully.")) << log;
    // Run has reopened the system, so it is closed again to compare files at rest. The cleared
    // mail index is part of the snapshot: the comparison would fail if the first workspace kept
    // its repaired index.
    system_->Close();
    EXPECT_EQ(before, Databases());
    EXPECT_FALSE(fs::exists(dir_ + "/lr/data.fixold"));
}

// Each named step of the run killed there (the next run repairs) or made
// to fail (the backup goes back: the data is as before, byte for byte).
TEST_F(FixBatchTest, EveryNamedStepKilledOrFailedLeavesTheDataWholeOrRepaired)
{
    const uint32_t cid = AddPersonTo(wids_[1], "青木", "a@example.com", "");
    ToMap(GetCustomerMailIndex(wids_[1], true))->Clear();
    CommitAndReopen();
    // The run passes "fix.optimized" even with "-noopt", so all three steps can be tested without
    // the optimization.
    for (const char* step : {"fix.backup-made", "fix.repaired", "fix.optimized"}) {
        system_->Commit();
        system_->Close();
        const auto before = Databases();
        const std::string failing = std::string(step) + ":fail";
        platform::ArmFaults(failing);
        std::string log;
        EXPECT_FALSE(Run({"-noopt"}, log)) << failing;
        // Disarmed before anything else runs, so the later repair in this process meets no fault.
        platform::ArmFaults("");
        EXPECT_NE(std::string::npos, log.find("Error : Error (" + std::string(step) + ")")) << failing << log;
        // Needed for the comparison and also for the fork below: an open SQLite connection must
        // not be carried into a child process.
        system_->Close();
        EXPECT_EQ(before, Databases()) << failing;
        EXPECT_FALSE(fs::exists(dir_ + "/lr/data.fixold")) << failing;

        // The kill has to hit a process of its own, or it would end the test program. The child
        // works on the same files, and what it leaves there is what the parent repairs.
        const pid_t pid = fork();
        if (pid == 0) {
            platform::ArmFaults(std::string(step) + ":kill");
            Run({"-noopt"}, log);
            // Reached only if the step never came up. The child then ends normally, which
            // WIFSIGNALED reports as false, and _exit keeps it from running the test program's
            // exit handlers or the remaining tests.
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << step << " was not reached";
        Reopen();
        EXPECT_TRUE(Run({"-noopt"}, log)) << step << " killed\n" << log;
        EXPECT_NE(nullptr, FindCustomerCard(wids_[1], false, cid)) << step;
        // The mail index was cleared before the run, so finding the person by address shows that
        // the index was rebuilt, not merely that the card survived.
        EXPECT_NE(nullptr, FindCustomerByMail(wids_[1], false, "a@example.com", false)) << step;
        // Stale again for the next step's run.
        ToMap(GetCustomerMailIndex(wids_[1], true))->Clear();
        CommitAndReopen();
    }
}

TEST_F(FixBatchTest, TooLittleFreeSpaceFailsBeforeAnyCopy)
{
    system_->Close();
    const int64_t size = GetDirectorySize((dir_ + "/lr/data").c_str());
    // Exactly the size of the data plus the reserve, which is still refused: the free space must
    // be larger than the sum, not equal to it.
    g_freeBytes = static_cast<uint64_t>(size) + HFixBatchCommand::kBackupReserveBytes;
    std::string log;
    EXPECT_FALSE(Run({"-noopt"}, log));
    EXPECT_NE(std::string::npos, log.find("Error : Error (no disk free space)")) << log;
    EXPECT_EQ(std::string::npos, log.find("Copying backup data")) << log;
    EXPECT_EQ(std::string::npos, log.find("Fixing")) << log;
}

TEST_F(FixBatchTest, RestrictionsChooseWorkSpaceAndData)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const std::string form = "Fixing form(" + std::to_string(form_) + ")...";
    // "-aid" takes -2 for the customer data, -1 for the post data and a positive number for one
    // application. Workspace 99 does not exist, and such a run succeeds without fixing anything.
    // The absent texts can be checked because the result log holds the latest run alone. The case
    // with "-nobackup" must stay last, as the checks after the loop look at the folder it leaves.
    const Case cases[] = {
        {{"-wid", std::to_string(wid_), "-aid", "-2"}, {"Fixing the customer data..."}, {"Fixing mail", "Fixing post"}},
        {{"-wid", std::to_string(wid_), "-aid", std::to_string(form_)}, {form}, {"Fixing the customer", "Fixing post"}},
        {{"-wid", "99"}, {}, {"Fixing"}},
        {{"-nobackup", "-wid", std::to_string(wid_), "-aid", "-1"}, {"Fixing post data..."}, {"Copying backup"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("-noopt");
        std::string log;
        EXPECT_TRUE(Run(args, log)) << log;
        for (const std::string& text : c.present)
            EXPECT_NE(std::string::npos, log.find(text)) << log;
        for (const std::string& text : c.absent)
            EXPECT_EQ(std::string::npos, log.find(text)) << log;
    }
    // Without a backup nothing is copied, but the folder is made afresh.
    EXPECT_TRUE(fs::is_directory(dir_ + "/lr/back/data"));
    // The earlier cases ran with a backup, so an empty folder shows that the last run cleared
    // their copy.
    EXPECT_TRUE(fs::is_empty(dir_ + "/lr/back/data"));
}

TEST_F(FixBatchTest, TheProgramRepairsTheInstallationWithProgress)
{
    AddPersonTo(wids_[1], "青木", "a@example.com", "");
    // The data of the current generation: the program refuses older data.
    GetSystemRoot()->SetPropertyInt("Version", 50);
    CommitAndReopen();
    // The program is a second process working on the same files, so this one lets go of them
    // first.
    system_->Close();
    // The environment variable wins over the directory compiled into the test. The hooks set in
    // this process do not reach the program, which therefore sees the real free space of the disk.
    const char* binary = std::getenv("LR_TEST_BINARY_DIR");
    const std::string command = "cd '" + dir_ + "' && X_KORVEL_LUMARIND_USER_DIR='" + dir_ +
                                "/' TZ=Asia/Tokyo '" + (binary != nullptr ? binary : LR_TEST_BINARY_DIR) +
                                "/lr' -x Fix -install -noopt > '" + dir_ + "/lr.out' 2>&1";
    ASSERT_EQ(0, std::system(command.c_str())) << Get(dir_ + "/lr.out");
    std::istringstream lines(Get(dir_ + "/Fix.status"));
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);)
        all.push_back(line);
    // Guards the index below: with fewer than two lines, all.size() - 2 would wrap around to a
    // huge number.
    ASSERT_GE(all.size(), 2u);
    EXPECT_NE(std::string::npos, all[all.size() - 2].find("\tFix\t100\t")) << all[all.size() - 2];
    EXPECT_EQ(std::to_string(all.size()) + "\tSuccess", all.back());
    // Line numbers start at 1 and have no gaps; the closing line is left out because it carries
    // "Success" in place of "Fix".
    for (size_t i = 0; i + 1 < all.size(); ++i)
        EXPECT_EQ(0u, all[i].find(std::to_string(i + 1) + "\tFix\t")) << all[i];
}

TEST_F(FixBatchTest, PresetInstanceStopsAtItsDeadline)
{
    // The archive command's instance: one workspace, no backup, and the
    // caller's deadline, already passed when the first step ends.
    HFixBatchCommand command(*system_, "Fix", wids_[1], false);
    command.SetDeadline(GetCurrentTimeStamp() - 10);
    HCGIArgs args;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(command.Run(GetProgramServer(), args));
    ::testing::internal::GetCapturedStdout();
    Reopen();
    const std::string log = Get(LogDir() + "/Fix_result.log");
    // The customer step is completed although the deadline had passed before it began: the time is
    // checked between steps, so a step is not cut off halfway. The mail step is then never
    // started.
    EXPECT_NE(std::string::npos, log.find("Customer data is fixed successfully.")) << log;
    EXPECT_EQ(std::string::npos, log.find("Fixing mail")) << log;
    EXPECT_NE(std::string::npos, log.find("Error : Error (19001)")) << log;
    EXPECT_EQ(std::string::npos, log.find("Copying backup")) << log;
}

TEST_F(FixBatchTest, PostRepairRelinksTargetsAndMovesThoseOfDeletedCustomers)
{
    const uint32_t live = AddPersonTo(wid_, "青木", "live@example.com", "");
    const uint32_t gone = AddPersonTo(wid_, "井上", "gone@example.com", "");
    HObject* cards = GetPostCards(wid_, true);
    HPersist* card = ToPersist(CreateStoredObject("Object", cards));
    ToCollection(cards)->Add(card);
    card->SetPropertyTimeStamp("TimeStamp", 1700000000);
    HObject* targets = GetChildObject(card, "Targets", kInterfaceCollection, "TreeSet");
    struct Made {
        const char* mail;
        uint32_t cid;
        int sent;
    };
    // One target for each outcome: a living customer, a deleted one whose mail was sent, and a
    // deleted one whose mail was not. The last two share a customer ID, so only the sent mark and
    // the address tell them apart.
    const Made made[] = {{"live@example.com", live, 1}, {"gone@example.com", gone, 1}, {"late@example.com", gone, 0}};
    for (const Made& m : made) {
        HPersist* target = ToPersist(CreateStoredObject("Object", targets));
        ToCollection(targets)->Add(target);
        target->SetPropertyCString("Mail", m.mail);
        target->SetPropertyInt("CID", static_cast<int32_t>(m.cid));
        target->SetPropertyInt("DBID", 1);
        target->SetPropertyInt("Sent", m.sent);
    }
    const uint32_t pcid = card->GetOID();
    // The card is removed after the targets were made, so two of them now point to a customer that
    // no longer exists.
    ToCollection(GetCustomerCards(wid_, true))->RemoveOID(gone);
    CommitAndReopen();

    FixPostData(*system_, wid_);
    Reopen();

    EXPECT_EQ(1, PostHistoryCount(wid_, live, 1));
    HObject* fixed = GetPostCard(wid_, pcid, false);
    HValue key;
    key.SetInt(static_cast<int32_t>(live));
    // The test never fills "Customers" itself, so an entry for the living customer can only come
    // from the repair.
    EXPECT_NE(nullptr, ToMap(fixed->GetObject("Customers"))->Find(key));
    for (HObject* target : GetCollectionMembers(fixed->GetObject("Targets"))) {
        const std::string mail = target->GetProperty("Mail").GetText().GetText();
        if (mail == "live@example.com") {
            EXPECT_EQ(live, target->GetProperty("CID").GetDWord());
            continue;
        }
        EXPECT_TRUE(target->GetProperty("CID").IsEmpty()) << mail;
        EXPECT_TRUE(target->GetProperty("DBID").IsEmpty()) << mail;
        // Only the sent one moves to the temporary customer of its address.
        EXPECT_EQ(mail == "gone@example.com", !target->GetProperty("CTID").IsEmpty()) << mail;
    }
    EXPECT_EQ(1, TempCustomerPostHistoryCount(wid_, "gone@example.com"));
    EXPECT_EQ(0, TempCustomerPostHistoryCount(wid_, "late@example.com"));
}

}  // namespace

namespace {

// A customer data file that cannot be read: the repair drops the cards
// that pointed into it, says how many, fails, and keeps the copy of the
// data from before it until an administrator removes it.
TEST_F(FixBatchTest, DroppedCustomersAreCountedAndTheCopyBeforeTheFixIsKept)
{
    AddPersonTo(wid_, "青木", "a@example.com", "");
    AddPersonTo(wid_, "井上", "b@example.com", "");
    system_->Close();
    const std::string data = dir_ + "/lr/data/ws" + std::to_string(wid_) + "/c1.odbx";
    ASSERT_TRUE(fs::is_regular_file(data));
    {
        std::string bytes = Get(data);
        // A SQLite file starts with a header of 100 bytes. With that zeroed, SQLite refuses the
        // file as not being a database, though the pages after it are unchanged.
        std::fill(bytes.begin(), bytes.begin() + 100, '\0');
        std::ofstream(data, std::ios::binary | std::ios::trunc) << bytes;
    }
    // The customer file is intact and still lists both cards. Its bytes serve below to recognize
    // the copy from before the repair, since the repair itself removes those cards.
    const std::string cards = Get(dir_ + "/lr/data/ws" + std::to_string(wid_) + "/customer.odbx");

    std::string log;
    EXPECT_FALSE(Run({"-noopt", "-wid", std::to_string(wid_), "-aid", "-2"}, log));
    EXPECT_NE(std::string::npos, log.find("2 records could not be recovered. The data before the fix is kept in "))
        << log;
    EXPECT_TRUE(fs::is_regular_file(dir_ + "/lr/back/KEPT"));
    EXPECT_EQ(cards, Get(dir_ + "/lr/back/data/ws" + std::to_string(wid_) + "/customer.odbx"));

    // The next run leaves the copy alone.
    EXPECT_FALSE(Run({"-noopt", "-wid", std::to_string(wid_), "-aid", "-2"}, log));
    EXPECT_NE(std::string::npos, log.find("Remove it to fix again.")) << log;
    EXPECT_EQ(cards, Get(dir_ + "/lr/back/data/ws" + std::to_string(wid_) + "/customer.odbx"));
    // Without a backup of its own the run may go on; the copy still stays.
    EXPECT_TRUE(Run({"-noopt", "-nobackup", "-wid", std::to_string(wid_), "-aid", "-2"}, log)) << log;
    EXPECT_EQ(cards, Get(dir_ + "/lr/back/data/ws" + std::to_string(wid_) + "/customer.odbx"));

    fs::remove_all(dir_ + "/lr/back");
    // With the folder gone a normal run works again. The two cards were dropped by the first run,
    // so nothing more is lost and no new KEPT mark appears.
    EXPECT_TRUE(Run({"-noopt", "-wid", std::to_string(wid_), "-aid", "-2"}, log)) << log;
    EXPECT_FALSE(fs::exists(dir_ + "/lr/back/KEPT"));
}

}  // namespace
