// Access-log lines (switches, folders, quoting, encodings, locked files) and
// the error log with its rotation.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "app/HLRAccessLog.h"
#include "app/LRDataAccess.h"
#include "core/ErrorCodes.h"
#include "core/FileSystem.h"
#include "core/HFile.h"
#include "core/HValue.h"
#include "tests/app/LRDataAccessTestSupport.h"

namespace {

using systest::ThrownCode;

// Runs each test with a fresh log configuration and a fixed client address. The expected lines
// also depend on the pinned time, 2024-01-31 09:05:07.
class HLRAccessLogTest : public apptest::AppSystemTest {
protected:
    HLRAccessLogTest() : apptest::AppSystemTest("lr-accesslog") {}

    void SetUp() override
    {
        apptest::AppSystemTest::SetUp();
        // The configuration is one object shared by the whole process and loaded once, so switches
        // read by an earlier test would otherwise still apply here.
        ResetLogConfig();
        PutEnvironment("REMOTE_ADDR=192.0.2.7");
    }
    void TearDown() override
    {
        PutEnvironment("REMOTE_ADDR=");
        ResetLogConfig();
        apptest::AppSystemTest::TearDown();
    }

    // Stored settings with the switches named on and the encoding.
    void StoreSettings(std::initializer_list<const char*> on, const char* encoding)
    {
        HObject* log = GetLogRoot();
        for (const char* name : on)
            log->SetPropertyInt(name, 1);
        if (encoding != nullptr)
            log->SetPropertyCString("Encoding", encoding);
    }

    // Lines for workspace 0 go straight into this folder, those for another workspace into a
    // subfolder named by its number.
    std::string LogDir() const { return dir_ + "/lr/file/logs"; }
    std::string DayFile(const std::string& folder) const { return folder + "/log20240131.csv"; }

    std::set<std::string> Names(const std::string& folder) const
    {
        // Lists one level only, with subfolders such as "lr" among the names.
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }
};

TEST_F(HLRAccessLogTest, SettingsLoadOncePerRun)
{
    // Nothing stored: every switch off, and reading creates nothing.
    HLRLogManager fresh;
    EXPECT_TRUE(fresh.GetProperty("Login").IsEmpty());
    EXPECT_EQ(nullptr, system_->lr->GetObject("Log"));

    StoreSettings({"Login", "MailSetting"}, "EUC-JP");
    // The shared manager loads at this point, after the settings were stored; the separate one
    // above did not load them on its behalf.
    HLRLogManager& config = GetLogConfig();
    EXPECT_EQ(1, config.GetProperty("login").GetInt());
    EXPECT_EQ(1, config.GetProperty("MailSetting").GetInt());
    EXPECT_TRUE(config.GetProperty("Export").IsEmpty());
    EXPECT_TRUE(config.GetProperty("System").IsEmpty());
    EXPECT_STREQ("EUC-JP", config.GetProperty("Encoding").GetText().GetText());

    // Later stored changes are not seen in this run; page changes are, and
    // are not stored.
    GetLogRoot()->SetPropertyInt("Export", 1);
    EXPECT_TRUE(config.GetProperty("Export").IsEmpty());
    HValue one;
    one.SetInt(1);
    config.SetProperty("Browse", one);
    EXPECT_EQ(1, config.GetProperty("Browse").GetInt());
    EXPECT_TRUE(GetLogRoot()->GetProperty("Browse").IsEmpty());
    // Mail handling is not switched by pages.
    HValue zero;
    zero.SetInt(0);
    config.SetProperty("MailSetting", zero);
    EXPECT_EQ(1, config.GetProperty("MailSetting").GetInt());
    EXPECT_EQ(&config, &GetLogConfig());
}

TEST_F(HLRAccessLogTest, NothingWrittenWhenNotRecorded)
{
    StoreSettings({"Login"}, nullptr);
    WriteAccessLog(0, "Export", "op", "detail");
    WriteAccessLog(0, "System", "op", "detail");
    EXPECT_FALSE(std::filesystem::exists(LogDir()));

    // "Login" is switched on, so the cloud flag alone accounts for the missing folder.
    server_.cloud = true;
    WriteAccessLog(0, "Login", "op", "detail");
    EXPECT_FALSE(std::filesystem::exists(LogDir()));
}

TEST_F(HLRAccessLogTest, LinesByWorkspaceWithQuotesDoubled)
{
    StoreSettings({"Customer"}, "UTF-8");
    system_->currentUser = AddUser("O\"Neil");
    // The area name matches its switch in either case, and a quote in the user name or the detail
    // is written twice.
    WriteAccessLog(0, "CUSTOMER", "Add", "name \"x\"");
    // An empty detail still gives a quoted empty field, so each line keeps six columns.
    WriteAccessLog(3, "Customer", "Del", "");
    WriteAccessLog(3, "Customer", "Del", "second");

    EXPECT_EQ("\"2024/01/31\",\"09:05:07\",\"192.0.2.7\",\"O\"\"Neil\",\"Add\",\"name \"\"x\"\"\"\r\n",
              Get(DayFile(LogDir())));
    EXPECT_EQ("\"2024/01/31\",\"09:05:07\",\"192.0.2.7\",\"O\"\"Neil\",\"Del\",\"\"\r\n"
              "\"2024/01/31\",\"09:05:07\",\"192.0.2.7\",\"O\"\"Neil\",\"Del\",\"second\"\r\n",
              Get(DayFile(LogDir() + "/3")));
}

TEST_F(HLRAccessLogTest, RequestTextCannotForgeLinesOrFormulas)
{
    // AppendAccessLog writes without looking at the switches; none is stored here. A leading "="
    // gets an apostrophe before it, and CR and LF each become one space, hence the two spaces
    // after "a".
    AppendAccessLog("UTF-8", 0, "=HYPERLINK(\"x\")", "a\r\n\"2024/01/01\",\"x\"");
    EXPECT_EQ("\"2024/01/31\",\"09:05:07\",\"192.0.2.7\",\"\",\"'=HYPERLINK(\"\"x\"\")\","
              "\"a  \"\"2024/01/01\"\",\"\"x\"\"\"\r\n",
              Get(DayFile(LogDir())));
}

TEST_F(HLRAccessLogTest, Encodings)
{
    const std::string text = "\xE6\x97\xA5\xE6\x9C\xAC";  // two kanji in UTF-8
    const std::string sjis = "\x93\xFA\x96\x7B";
    struct {
        const char* encoding;
        // With no encoding or an empty one the line is written in Shift_JIS; an unknown name
        // leaves the UTF-8 bytes as they are.
        std::string expected;
    } cases[] = {{nullptr, sjis}, {"", sjis}, {"UTF-8", text}, {"no-such-encoding", text}};
    for (const auto& c : cases) {
        // Lines are appended, so the previous case's file must go for the comparison to see one
        // line. On the first pass there is nothing to remove, which is not an error.
        std::filesystem::remove(DayFile(LogDir()));
        AppendAccessLog(c.encoding, 0, "op", text.c_str());
        EXPECT_EQ("\"2024/01/31\",\"09:05:07\",\"192.0.2.7\",\"\",\"op\",\"" + c.expected + "\"\r\n",
                  Get(DayFile(LogDir())))
            << (c.encoding != nullptr ? c.encoding : "(none)");
    }
}

TEST_F(HLRAccessLogTest, LockedDayFileOverflowsPerUser)
{
    HObject* user = AddUser("dave");
    system_->currentUser = user;
    // Creates the day file, so that there is something to lock.
    AppendAccessLog("UTF-8", 0, "first", "");
    HFile holder;
    ASSERT_TRUE(holder.Open(DayFile(LogDir()).c_str(), kFileReadWrite | kFileShareDenyAll));
    // Overflow files carry the date, the user's object id and a running number. Each refused line
    // gets the next number: "second" lands in -1 and "third" in -2.
    const std::string prefix = LogDir() + "/logex20240131-" + std::to_string(user->GetOID());
    AppendAccessLog("UTF-8", 0, "second", "");
    AppendAccessLog("UTF-8", 0, "third", "");
    // The lock also shuts out reading, so it has to go before the day file is checked.
    holder.Close();
    EXPECT_NE(std::string::npos, Get(prefix + "-1.csv").find("\"second\""));
    EXPECT_NE(std::string::npos, Get(prefix + "-2.csv").find("\"third\""));
    EXPECT_EQ(std::string::npos, Get(DayFile(LogDir())).find("second"));
}

TEST_F(HLRAccessLogTest, UnusableFolderIs22037)
{
    std::filesystem::create_directories(dir_ + "/lr/file");
    // A plain file under the folder's name keeps the folder from being created.
    Put(LogDir(), "a file where the folder belongs");
    EXPECT_EQ(LrError::AccessLogUnavailable, ThrownCode([] { AppendAccessLog(nullptr, 0, "op", ""); }));
}

TEST_F(HLRAccessLogTest, ErrorLogLines)
{
    EXPECT_FALSE(WriteErrorLog(""));
    EXPECT_FALSE(WriteErrorLog(nullptr));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/errorlog.txt"));
    EXPECT_TRUE(WriteErrorLog("mail failed"));
    EXPECT_TRUE(WriteErrorLog("two\r\nlines"));
    // Unlike the access log, the time here has no leading zeros and no seconds.
    EXPECT_EQ("2024/1/31 9:05 mail failed\r\n2024/1/31 9:05 two  lines\r\n", Get(dir_ + "/errorlog.txt"));

    // A log held by another writer is given up at once, silently.
    HFile holder;
    ASSERT_TRUE(holder.Open((dir_ + "/errorlog.txt").c_str(), kFileReadWrite | kFileShareDenyAll));
    EXPECT_FALSE(WriteErrorLog("lost"));
}

TEST_F(HLRAccessLogTest, ErrorLogRotatesAtTheLimit)
{
    // The dated copy is named after the pinned second, however long writing
    // the big files took.
    const auto repin = [] { FreezeCurrentTimeStamp(apptest::PinnedTime()); };
    const auto copies = [this] {
        std::set<std::string> found;
        for (const std::string& name : Names(dir_)) {
            // The underscore keeps the live errorlog.txt out of the result.
            if (name.rfind("errorlog_", 0) == 0)
                found.insert(name);
        }
        return found;
    };
    const std::string log = dir_ + "/errorlog.txt";
    // One byte below the limit of 10485760. The size is checked before the new line is added, so
    // the 18 bytes of "2024/1/31 9:05 a" with its line end may carry the file past the limit.
    Put(log, std::string(10485759, 'x'));
    repin();
    ASSERT_TRUE(WriteErrorLog("a"));
    EXPECT_TRUE(copies().empty());
    EXPECT_EQ(10485759u + 18u, std::filesystem::file_size(log));

    // Exactly at the limit the old content moves to the dated copy, and the new line starts an
    // empty log.
    Put(log, std::string(10485760, 'x'));
    repin();
    ASSERT_TRUE(WriteErrorLog("b"));
    EXPECT_EQ("2024/1/31 9:05 b\r\n", Get(log));
    EXPECT_EQ(std::set<std::string>{"errorlog_20240131090507.txt"}, copies());
    EXPECT_EQ(10485760u, std::filesystem::file_size(dir_ + "/errorlog_20240131090507.txt"));
}

TEST_F(HLRAccessLogTest, RotationKeepsTheNewestCopies)
{
    const std::string path = dir_ + "/receive1.log";
    // Shares the copies' prefix and extension but has no timestamp, so the clean-up must pass over
    // it.
    Put(dir_ + "/receive1_note.log", "not a copy");
    for (int i = 0; i < 11; ++i) {
        // Each copy is named after its own pinned second.
        FreezeCurrentTimeStamp(apptest::PinnedTime() + i);
        // Ten bytes meet the limit of 10 exactly, so each pass rotates. The eleven copies run from
        // 090507 to 090517, and those before 090509 are dropped.
        Put(path, "0123456789");
        HFile file;
        ASSERT_TRUE(file.Open(path.c_str(), kFileReadWrite));
        ASSERT_TRUE(RotateLogFile(file, 10, 10));
        // The caller's file stays open across the rotation and is empty afterwards, ready for more
        // writing.
        EXPECT_EQ(0, file.GetLength());
    }
    std::set<std::string> names = Names(dir_);
    EXPECT_EQ(12u, names.size());  // the log, the unrelated file, nine copies, "lr"
    EXPECT_EQ(0u, names.count("receive1_20240131090508.log"));
    EXPECT_EQ(1u, names.count("receive1_20240131090509.log"));
    EXPECT_EQ(1u, names.count("receive1_20240131090517.log"));
    EXPECT_EQ(1u, names.count("receive1_note.log"));

    // Below the limit, no limit, no extension, not open.
    HFile file;
    ASSERT_TRUE(file.Open(path.c_str(), kFileReadWrite));
    file.Write("abc", 3);
    // Having nothing to do counts as success: 3 bytes are under the limit of 4, and a limit of 0
    // turns rotation off.
    EXPECT_TRUE(RotateLogFile(file, 4, 10));
    EXPECT_TRUE(RotateLogFile(file, 0, 10));
    EXPECT_EQ(3, file.GetLength());
    file.Close();
    EXPECT_FALSE(RotateLogFile(file, 1, 10));
    Put(dir_ + "/noext", "abc");
    ASSERT_TRUE(file.Open((dir_ + "/noext").c_str(), kFileReadWrite));
    // Three bytes are over the limit of 1, but without an extension the rotation is refused and
    // the content stays.
    EXPECT_FALSE(RotateLogFile(file, 1, 10));
    EXPECT_EQ(3, file.GetLength());
}

}  // namespace
