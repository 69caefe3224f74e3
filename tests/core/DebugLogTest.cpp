// Debug tracing, the request prefix and the report channels with their
// shared file table.
#include "core/DebugLog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/FileSystem.h"
#include "core/HDateTime.h"
#include "core/HFile.h"
#include "platform/PlatformError.h"
#include "platform/PlatformFile.h"

namespace {

// Gives each test its own directory under /tmp and, afterwards, puts back the channel switches,
// modes, request data and current directory. The functions under test keep these for the whole
// process, so a test that left them changed would alter the starting point of the next one.
class DebugLogTest : public ::testing::Test {
protected:
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array. The starting
    // directory is remembered because a test may move into the temporary one.
    void SetUp() override {
        char pattern[] = "/tmp/lr-debuglog-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        char here[4096];
        ASSERT_NE(GetCurrentDirUTF8(here, sizeof here), nullptr);
        home_ = here;
    }
    // Report files are closed and the temporary directory is left before it is removed, so neither
    // an open slot nor the current directory points into a deleted tree.
    void TearDown() override {
        CloseAllReportFiles();
        // Types 0, 1 and 2 go back to enabled, 100 and 200 to disabled. The tests rely on this
        // start, for instance when a first write to 200 must fail.
        for (int type : {0, 1, 2, 100, 200})
            EnableReportChannel(type, type < 100);
        SetReportChannelMode(0, 2);
        SetReportChannelMode(1, 2);
        SetReportChannelMode(2, 4);
        SetRequestInfo(0, "", "", "");
        ChangeDirectory(home_.c_str());
        std::filesystem::remove_all(dir_);
    }

    static std::string Get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string Path(const char* name) const { return dir_ + "/" + name; }

    std::string dir_;
    std::string home_;
};

// A regular file named lrdebug in the current directory turns tracing on; the traces themselves go
// to lrdebug.txt beside it.
TEST_F(DebugLogTest, MarkerDecidesTracingAndTracesAppendWithCrLf) {
    ASSERT_EQ(ChangeDirectory(dir_.c_str()), 0);
    HString directory;
    ASSERT_TRUE(GetDebugDirectory(directory));
    // The expected path is made canonical because the temporary directory may be reached through a
    // symbolic link. The trailing slash is part of the result.
    EXPECT_EQ(std::string(directory.GetText()), std::filesystem::canonical(dir_).string() + "/");

    // InitDebugLogFlag is called again after each change to the marker, so that the flag follows
    // what is on disk at that moment.
    InitDebugLogFlag();
    EXPECT_FALSE(IsDebugLogEnabled());
    std::filesystem::create_directory(Path("lrdebug"));
    InitDebugLogFlag();
    EXPECT_FALSE(IsDebugLogEnabled());  // a directory is no marker
    std::filesystem::remove(Path("lrdebug"));
    std::ofstream(Path("lrdebug")) << "";
    InitDebugLogFlag();
    EXPECT_TRUE(IsDebugLogEnabled());

    WriteDebugLog(HString("one\n"));
    WriteDebugLog(HString("two\nthree"));
    // Each LF becomes CRLF and no line end is added: "one\n" gives "one\r\n", while "three" stays
    // open. Both calls are in the file, so the second appended.
    EXPECT_EQ(Get(Path("lrdebug.txt")), "one\r\ntwo\r\nthree");

    // Another holder of the trace file: the trace is lost, nothing thrown.
    HFile holder;
    ASSERT_TRUE(holder.Open(Path("lrdebug.txt").c_str(), kFileRead | kFileShareDenyAll));
    WriteDebugLog(HString("lost\n"));
    holder.Close();
    EXPECT_EQ(Get(Path("lrdebug.txt")), "one\r\ntwo\r\nthree");
}

// With no request data the prefix is empty and replaces what the string held before. Empty fields
// are left out, and each one present ends in a space so that the message can follow directly.
TEST_F(DebugLogTest, RequestPrefix) {
    HString out("stale");
    FormatRequestPrefix(out, "Log: ");
    EXPECT_STREQ(out.GetText(), "");

    HDateTime when;
    // The time brings the process id and the tag with it; the page is empty here and therefore
    // does not appear.
    when.Set(2024, 3, 5, 7, 8, 9, 0);
    SetRequestInfo(when.GetTimeStamp(), "d", "GET", "");
    FormatRequestPrefix(out, "Log: ");
    EXPECT_EQ(std::string(out.GetText()),
              "[2024/03/05 07:08:09] " + std::to_string(platform::CurrentProcessId()) + " Log: domain=d method=GET ");

    // The tag only comes with the time.
    SetRequestInfo(0, "", "", "index");
    FormatRequestPrefix(out, "Log: ");
    EXPECT_STREQ(out.GetText(), "page=index ");
}

TEST_F(DebugLogTest, ChannelLinesEndInOneCrLfExceptAssertions) {
    const std::string path = Path("logs/deep/debug.log");  // directories are created
    ASSERT_TRUE(SetReportChannelFile(200, path.c_str()));
    EXPECT_EQ(WriteReport(200, "off"), -1);  // not enabled yet
    // The result is the former state, not success: 200 was off, so false comes back although the
    // channel is now on.
    EXPECT_FALSE(EnableReportChannel(200, true));
    EXPECT_TRUE(IsReportChannelEnabled(200));
    EXPECT_EQ(WriteReport(200, "a %d", 1), 0);
    // A line end already given is not doubled: "b\r\n" stays as it is, "c\n" becomes "c\r\n" and
    // the bare "a 1" gets one added.
    EXPECT_EQ(WriteReport(200, "b\r\n"), 0);
    EXPECT_EQ(WriteReport(200, "c\n"), 0);
    // The channel's prefix comes with the request time only.
    HDateTime when;
    when.Set(2024, 3, 5, 7, 8, 9, 0);
    SetRequestInfo(when.GetTimeStamp(), "", "POST", "");
    // The percent sign arrives through an argument, so "%d stays" must reach the file unchanged
    // and not be formatted a second time.
    EXPECT_EQ(WriteReport(200, "%s", "%d stays"), 0);
    SetRequestInfo(0, "", "", "");
    const std::string pid = std::to_string(platform::CurrentProcessId());

    // The assertion channel writes to the same file but leaves text untouched: "assert\n" keeps
    // its lone LF and "also assert" gets no line end.
    ASSERT_TRUE(SetReportChannelFile(2, path.c_str()));
    EXPECT_EQ(WriteReport(2, "assert\n"), 0);
    EXPECT_EQ(WriteReport(12345, "also assert"), 0);  // unknown types use the assertion channel
    CloseAllReportFiles();
    EXPECT_EQ(Get(path),
              "a 1\r\nb\r\nc\r\n[2024/03/05 07:08:09] " + pid +
                  " LRFail: method=POST %d stays\r\nassert\nalso assert");

    // Modes other than file mode write nothing.
    EXPECT_EQ(WriteReport(0, "warning"), -1);
    EXPECT_TRUE(SetReportChannelMode(1, 0));
    EXPECT_EQ(WriteReport(1, "error"), -1);
}

// Two channels given the same path use one slot of the file table, so their lines land in one file
// in the order written.
TEST_F(DebugLogTest, ChannelsShareSlotsByPath) {
    const std::string path = Path("shared.log");
    ASSERT_TRUE(SetReportChannelFile(100, path.c_str()));
    ASSERT_TRUE(SetReportChannelFile(200, path.c_str()));
    EnableReportChannel(100, true);
    EnableReportChannel(200, true);
    EXPECT_EQ(WriteReport(100, "x"), 0);
    EXPECT_EQ(WriteReport(200, "y"), 0);
    HReportChannel& log = GetReportChannel(100);
    HReportChannel& fail = GetReportChannel(200);
    ASSERT_GE(log.slot, 0);
    EXPECT_EQ(log.slot, fail.slot);

    // Releasing one keeps the file open for the other.
    log.CloseFile();
    // Closing also clears the path, so a later write on this channel has nothing to reopen and
    // returns -1, while channel 200 still holds the slot.
    EXPECT_EQ(log.slot, -1);
    EXPECT_STREQ(log.path, "");
    EXPECT_EQ(WriteReport(200, "z"), 0);
    EXPECT_EQ(WriteReport(100, "lost"), -1);  // no path any more
    EXPECT_EQ(Get(path), "x\r\ny\r\nz\r\n");
}

// The table has room for five different files. Opening a path again adds a holder to its slot, and
// releasing returns the holders left.
TEST_F(DebugLogTest, FileTableLimitsAndFailures) {
    int slots[5];
    for (int i = 0; i < 5; i++) {
        slots[i] = OpenReportFile(Path(("f" + std::to_string(i) + ".log").c_str()).c_str());
        ASSERT_GE(slots[i], 0);
    }
    EXPECT_EQ(OpenReportFile(Path("sixth.log").c_str()), -1);
    EXPECT_EQ(OpenReportFile(Path("f0.log").c_str()), slots[0]);  // same path: same slot
    // f0.log was opened twice, so the releases give 1, then 0. A further release stays at 0, and
    // the freed slot then takes the sixth file.
    EXPECT_EQ(ReleaseReportFile(slots[0]), 1);
    EXPECT_EQ(ReleaseReportFile(slots[0]), 0);
    EXPECT_EQ(ReleaseReportFile(slots[0]), 0);  // already free
    EXPECT_GE(OpenReportFile(Path("sixth.log").c_str()), 0);
    CloseAllReportFiles();

    EXPECT_EQ(OpenReportFile(""), -1);
    EXPECT_EQ(OpenReportFile(nullptr), -1);

    // A directory level that is a file cannot be created.
    std::ofstream(Path("plain")) << "";
    // "plain" is a regular file, so the directory "plain/sub" cannot be made. The failure is told
    // on stderr with the full path.
    const std::string blocked = Path("plain/sub/x.log");
    testing::internal::CaptureStderr();
    EXPECT_EQ(OpenReportFile(blocked.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DebugReport: Cannot create path.\n" + blocked + "\n");

    // Paths of 260 bytes or more are refused.
    ASSERT_TRUE(SetReportChannelFile(100, Path("ok.log").c_str()));
    EXPECT_FALSE(SetReportChannelFile(100, std::string(260, 'a').c_str()));
    EXPECT_FALSE(SetReportChannelFile(100, ""));
    // A refused path leaves the earlier one in place.
    EXPECT_STREQ(GetReportChannel(100).path, Path("ok.log").c_str());
}

// The names "stdout" and "stderr" select the process's own streams instead of files. Capturing
// starts before the writes so that they are caught, and lines still end in CRLF.
TEST_F(DebugLogTest, StandardStreamsAsTargets) {
    ASSERT_TRUE(SetReportChannelFile(0, "stdout"));
    ASSERT_TRUE(SetReportChannelFile(1, "stderr"));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(WriteReport(0, "w"), 0);
    EXPECT_EQ(WriteReport(1, "e"), 0);
    CloseAllReportFiles();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "w\r\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "e\r\n");
}

TEST_F(DebugLogTest, ModesAndEnabling) {
    HReportChannel& warn = GetReportChannel(0);
    EXPECT_EQ(warn.mode, 2);
    EXPECT_EQ(GetReportChannel(2).mode, 4);
    // Mode 1 is file mode. Entering it from mode 2 returns 0; asking again, or passing -1, returns
    // 1 and keeps it.
    EXPECT_EQ(warn.SetMode(1), 0);
    EXPECT_EQ(warn.SetMode(1), 1);
    EXPECT_EQ(warn.SetMode(-1), 1);
    ASSERT_EQ(warn.SetFile(Path("w.log").c_str()), 1);
    EXPECT_EQ(WriteReport(0, "w"), 0);
    EXPECT_GE(warn.slot, 0);
    EXPECT_EQ(warn.SetMode(4), 0);  // leaving file mode releases the file
    EXPECT_EQ(warn.slot, -1);
    EXPECT_EQ(warn.mode, 4);
    EXPECT_EQ(warn.SetFile(Path("w.log").c_str()), -1);  // not in file mode
    // Outside file mode, -1 returns 0 and turns mode 4 into 0.
    EXPECT_EQ(warn.SetMode(-1), 0);
    EXPECT_EQ(warn.mode, 0);

    // Channel 100 accepts file mode alone: mode 2 is refused with -1 and the mode stays 1.
    HReportChannel& log = GetReportChannel(100);
    EXPECT_EQ(log.SetMode(-1), 1);
    EXPECT_EQ(log.SetMode(1), 1);
    EXPECT_EQ(log.SetMode(2), -1);
    EXPECT_EQ(log.mode, 1);
    EXPECT_FALSE(SetReportChannelMode(100, 2));

    // Switching an unknown type returns false even though channel 2 is on, whereas asking about
    // type 7 gives the state of channel 2.
    EXPECT_FALSE(EnableReportChannel(7, true));
    EXPECT_TRUE(IsReportChannelEnabled(2));
    EXPECT_TRUE(EnableReportChannel(2, false));
    EXPECT_FALSE(IsReportChannelEnabled(7));  // 7 is the assertion channel
}

// Errno reports work on channel 100 once it is enabled; channel 200 refuses them even when enabled
// and given a file.
TEST_F(DebugLogTest, ErrnoReports) {
    const std::string path = Path("errno.log");
    ASSERT_TRUE(SetReportChannelFile(100, path.c_str()));
    EXPECT_EQ(WriteErrnoReport(100, "off"), -1);
    EnableReportChannel(100, true);
    ASSERT_TRUE(SetReportChannelFile(200, path.c_str()));
    EnableReportChannel(200, true);
    EXPECT_EQ(WriteErrnoReport(200, "never"), -1);  // not for failures

    // Both the C errno and the platform's last error are set, as the line carries the name and two
    // numbers, here ENOENT/2/2.
    errno = ENOENT;
    PlatformSetLastError(ENOENT);
    char message[1023];
    // The expected system text is fetched at run time, so the test does not depend on its wording.
    HException().GetMessage(message, sizeof message);
    EXPECT_EQ(WriteErrnoReport(100, "open %s", "a%db"), 0);
    CloseAllReportFiles();
    EXPECT_EQ(Get(path), std::string("open a%db [ENOENT/2/2] ") + message + "\r\n");
}

}  // namespace
