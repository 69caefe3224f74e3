// Relinking in process against one workspace with two mail applications:
// which applications a run picks, the backup of exactly their folders, the
// log record, the progress file of the installer, and the restore that puts
// every folder back when one application fails.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "batch/HRelinkCustomerBatchCommand.h"
#include "core/ErrorCodes.h"
#include "objdb/HSQLiteDatabase.h"
#include "platform/PlatformDisk.h"
#include "server/HCGIArgs.h"
#include "server/HLRServer.h"
#include "server/StaticSetup.h"
#include "tests/maillogic/MailAppTestSupport.h"
#include "platform/PlatformFault.h"

namespace {

namespace fs = std::filesystem;

uint64_t g_freeBytes = 0;
// The override is a plain function without a context argument, so the number it reports has to sit
// in a global. Returning true says that the query itself worked, even when the reported space is
// 0.
bool FakeFreeBytes(const char*, uint64_t& out)
{
    out = g_freeBytes;
    return true;
}

// Binary mode keeps "\r\n" as it is, which the exact comparison of the status file needs. A file
// that cannot be opened gives an empty string.
std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The hook of the failure test: the first application's folder is changed,
// the second one fails.
uint32_t g_failAid = 0;
std::string g_touchDir;
// Called by the program at its named fault points; other names than "relink.account" pass through
// untouched. The first detail is the id of the application being relinked.
void TouchThenFail(std::string_view name, std::span<const int64_t> details)
{
    if (name != "relink.account")
        return;
    const auto aid = static_cast<uint32_t>(details[0]);
    // The exception leaves the run in the middle of its work, after an earlier application was
    // already changed. The log is expected to show it as "Error (22021)".
    if (aid == g_failAid)
        throw HLRException(LrError::ChangedMeanwhile);
    // An extra file inside the folder is something a mere copy back over the old files would leave
    // behind, so its absence later shows that the folder was replaced as a whole.
    std::ofstream(g_touchDir + "/mail" + std::to_string(aid) + "/made-by-run") << "x";
}

// Each test gets the base class's application aid_ and a second one in second_, runs the command
// inside the test process and then looks at folders, log file and stored records.
class RelinkCustomerBatchTest : public mailstoretest::MailAppTest {
protected:
    RelinkCustomerBatchTest() : mailstoretest::MailAppTest("lr-relink", false) {}

    void SetUp() override
    {
        mailstoretest::MailAppTest::SetUp();
        second_ = NewApplication("営業");
        CommitAndReopen();
        GetProgramServer().SetSystemObject(system_.get());
        // 2^40 bytes, so the space rule stays out of the way until a test lowers the number.
        g_freeBytes = uint64_t(1) << 40;
        platform::SetDiskFreeBytesOverride(FakeFreeBytes);
    }
    // The fault hook, the disk override and the server's system pointer outlive a single test, so
    // they are taken back before the base class tears its system down.
    void TearDown() override
    {
        platform::WatchFaults(nullptr);
        platform::SetDiskFreeBytesOverride(nullptr);
        GetProgramServer().SetSystemObject(nullptr);
        mailstoretest::MailAppTest::TearDown();
        // The run set the process-wide connection up inside this scratch
        // folder; later tests must not find it.
        HSQLiteDatabase::ReleaseSharedConnection();
    }

    // Standard output is captured and dropped; the text to check comes from the result log. The
    // tests count on that file holding the latest run alone, as when they expect no line about an
    // application that an earlier run relinked.
    bool Run(const std::vector<std::string>& extra, std::string& log)
    {
        HCGIArgs args;
        for (const char* name : {"-x", "RelinkCustomer"})
            args.AddNamed(name);
        for (const std::string& name : extra)
            args.AddNamed(name.c_str());
        HRelinkCustomerBatchCommand command(*system_);
        ::testing::internal::CaptureStdout();
        const bool result = command.Run(GetProgramServer(), args);
        ::testing::internal::GetCapturedStdout();
        log = Slurp(dir_ + "/lr/log/sched/dynamic/RelinkCustomer_result.log");
        // Without this the test would go on with the system as opened before the run and could
        // miss the records the command stored.
        Reopen();
        return result;
    }

    std::string Mail(uint32_t aid) { return "mail" + std::to_string(aid); }
    std::string Backup(const std::string& name) { return dir_ + "/lr/back/data/" + name; }
    // Call it again after each Run instead of keeping the pointers, since Run reopens the system
    // they came from.
    std::vector<HObject*> LogRecords() { return GetCollectionMembers(GetRelinkCustomerLogList()); }

    uint32_t second_ = 0;
};

TEST_F(RelinkCustomerBatchTest, PicksTheApplicationsBacksUpTheirFoldersAndLogsTheRun)
{
    std::string log;
    ASSERT_TRUE(Run({}, log)) << log;
    for (uint32_t aid : {aid_, second_}) {
        EXPECT_NE(log.find("Relink mail(" + std::to_string(aid) + ") customer..."), std::string::npos) << log;
        EXPECT_NE(log.find("Mail(" + std::to_string(aid) + ") customer is relinked successfully."), std::string::npos);
        // An SQLite file begins with this text and a zero byte; the first 15 characters show that
        // a real database was copied, not just a folder made.
        EXPECT_EQ(Slurp(Backup(Mail(aid)) + "/mail.odbx").substr(0, 15), "SQLite format 3") << aid;
    }
    // Only the applications' folders are copied.
    EXPECT_FALSE(fs::exists(Backup("ws" + std::to_string(wid_))));
    EXPECT_FALSE(fs::exists(Backup("lr.odbx")));
    ASSERT_EQ(LogRecords().size(), 1u);
    HObject* record = LogRecords()[0];
    // With neither "-wid" nor "-aid" given, the record holds 0 for both.
    EXPECT_EQ(record->GetProperty("WID").GetInt(), 0);
    EXPECT_EQ(record->GetProperty("AID").GetInt(), 0);
    EXPECT_EQ(std::string(record->GetProperty("Version").GetText().GetText()), "5411");
    EXPECT_GT(record->GetProperty("STime").GetInt(), 0);
    // Start and end may fall into the same second, hence not a strict comparison.
    EXPECT_GE(record->GetProperty("ETime").GetInt(), record->GetProperty("STime").GetInt());

    // One application by "-aid" alone: every workspace is searched. A
    // workspace that does not hold it relinks nothing and logs nothing. The
    // backup of the run before is gone.
    const std::string aid = std::to_string(second_);
    ASSERT_TRUE(Run({"-aid", aid}, log)) << log;
    EXPECT_EQ(log.find("Relink mail(" + std::to_string(aid_) + ")"), std::string::npos) << log;
    EXPECT_NE(log.find("Relink mail(" + aid + ") customer..."), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(Backup(Mail(aid_))));
    EXPECT_EQ(LogRecords().size(), 2u);
    ASSERT_TRUE(Run({"-wid", std::to_string(wid_ + 1000), "-aid", aid}, log)) << log;
    EXPECT_EQ(log.find("Relink mail("), std::string::npos) << log;
    EXPECT_EQ(LogRecords().size(), 2u);
    // An option without its value at the end of the line.
    ASSERT_TRUE(Run({"-nobackup", "-aid"}, log)) << log;
    EXPECT_EQ(LogRecords().size(), 3u);
    EXPECT_TRUE(fs::is_directory(dir_ + "/lr/back/data"));
    // The first application's backup went with the "-aid" run, and a run with "-nobackup" must not
    // bring it back.
    EXPECT_FALSE(fs::exists(Backup(Mail(aid_))));
}

TEST_F(RelinkCustomerBatchTest, AFailureRestoresEveryApplicationFromItsBackup)
{
    g_failAid = second_;
    g_touchDir = Data("");
    platform::WatchFaults(TouchThenFail);
    // Taken before the run, so that the restored database can be compared byte for byte.
    const std::string before = Slurp(Data(Mail(aid_) + "/mail.odbx"));
    std::string log;
    EXPECT_FALSE(Run({}, log));
    const size_t restore = log.find("Restore backup data...");
    ASSERT_NE(restore, std::string::npos) << log;
    EXPECT_LT(log.find("Restore backup " + Mail(aid_) + " data..."), log.find("Error : Error (22021)")) << log;
    EXPECT_NE(log.find("Restore backup " + Mail(second_) + " data..."), std::string::npos) << log;
    for (uint32_t aid : {aid_, second_}) {
        EXPECT_FALSE(fs::exists(Data(Mail(aid) + "/made-by-run"))) << aid;
        // The restore must not leave a folder of this name beside the real one.
        EXPECT_FALSE(fs::exists(Data(Mail(aid) + ".restore"))) << aid;
        EXPECT_TRUE(fs::exists(Data(Mail(aid) + "/mail.odbx"))) << aid;
    }
    EXPECT_EQ(Slurp(Data(Mail(aid_) + "/mail.odbx")), before);
    EXPECT_TRUE(LogRecords().empty());

    // Too little room: nothing copied, nothing restored.
    platform::WatchFaults(nullptr);
    g_freeBytes = 1048576;
    EXPECT_FALSE(Run({}, log));
    EXPECT_NE(log.find("Error : Error (no disk free space)"), std::string::npos) << log;
    EXPECT_EQ(log.find("Restore backup"), std::string::npos) << log;
}

TEST_F(RelinkCustomerBatchTest, InstallerModeWritesProgressAndTheEnd)
{
    std::string log;
    // The same choice of a workspace that does not hold the application logs nothing in the first
    // test; with "-install" a record is expected all the same.
    ASSERT_TRUE(Run({"-install", "-wid", std::to_string(wid_ + 1000), "-aid", std::to_string(aid_)}, log)) << log;
    EXPECT_EQ(Slurp(dir_ + "/RelinkCustomer.status"), "1\tRelinkCustomer\t100\t0\r\n2\tSuccess\r\n");
    ASSERT_EQ(LogRecords().size(), 1u);
    EXPECT_EQ(LogRecords()[0]->GetProperty("InstallerMode").GetInt(), 1);

    g_freeBytes = 0;
    EXPECT_FALSE(Run({"-install"}, log));
    // The file is written anew for the run: nothing of the two lines of the successful run is
    // left.
    EXPECT_EQ(Slurp(dir_ + "/RelinkCustomer.status"), "1\tFail\r\n");
}

}  // namespace
