// The command log: line prefixes, CR LF endings, the result file, echo
// levels, opening with retries, rotation and the error texts.
#include "core/HCommandLog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "core/FileSystem.h"
#include "core/HDateTime.h"
#include "platform/PlatformError.h"

namespace {

// The flags the batch framework opens its logs with: append, create without
// truncating, read-write, deny all, binary.
constexpr uint32_t kBatchLogFlags = 0x4B013;

// Builds the stamp from local calendar fields, so formatting it gives the same digits in whatever
// time zone the tests run.
int32_t LocalStamp(int y, int mo, int d, int h, int mi, int s) {
    HDateTime t;
    t.Set(y, mo, d, h, mi, s, 0);
    return t.GetTimeStamp();
}

class HCommandLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lr-cmdlog-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/task.log";
    }
    void TearDown() override {
        // Some tests set the current time; putting it back to 0 keeps that setting from carrying
        // over into the next test.
        SetCurrentTimeStamp(0);
        std::filesystem::remove_all(dir_);
    }

    // A file that cannot be opened also reads as an empty string, so an empty result alone does
    // not prove that the file exists.
    static std::string Get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Creates the file or replaces its contents. The temporary stream is closed at the end of the
    // statement, so the bytes are on disk when the call returns.
    static void Put(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::string Path(const char* name) const { return dir_ + "/" + name; }

    std::string dir_;
    std::string path_;
};

TEST_F(HCommandLogTest, PrefixAndRotatedNameFormats) {
    const int32_t when = LocalStamp(2024, 3, 5, 7, 8, 9);
    HString out;
    // A null or empty name drops the name together with its space, leaving just the time in the
    // brackets.
    FormatCommandLogPrefix(out, "Task", when);
    EXPECT_STREQ(out.GetText(), "[Task 2024-03-05 07:08:09] ");
    FormatCommandLogPrefix(out, "", when);
    EXPECT_STREQ(out.GetText(), "[2024-03-05 07:08:09] ");
    FormatCommandLogPrefix(out, nullptr, when);
    EXPECT_STREQ(out.GetText(), "[2024-03-05 07:08:09] ");

    // The time goes before the extension as 14 digits, so names of copies of one log sort by date.
    // A path without an extension gets .log.
    FormatRotatedLogName(out, "/d/task.log", when);
    EXPECT_STREQ(out.GetText(), "/d/task_20240305070809.log");
    // A '.' in a directory name is no extension.
    FormatRotatedLogName(out, "/d.old/task", when);
    EXPECT_STREQ(out.GetText(), "/d.old/task_20240305070809.log");
}

TEST_F(HCommandLogTest, EnsureCRLF) {
    // Only the end of the text matters: a lone LF becomes CR LF, an existing CR LF is not doubled,
    // and the LF inside "a\nb" stays. Empty text stays empty and does not turn into a blank line.
    const std::pair<const char*, const char*> cases[] = {
        {"done", "done\r\n"},   {"done\n", "done\r\n"}, {"done\r\n", "done\r\n"},
        {"\n", "\r\n"},         {"x", "x\r\n"},         {"a\nb", "a\nb\r\n"},
        {"", ""},
    };
    HCommandLog log;
    for (const auto& [in, out] : cases) {
        HString text(in);
        log.EnsureCRLF(text);
        EXPECT_STREQ(text.GetText(), out) << in;
    }
}

TEST_F(HCommandLogTest, WritesPrefixedLinesToLogAndResultAndEchoesByLevel) {
    // Both files start with old content because they are treated differently: the log must keep
    // its line, the result file must lose it.
    Put(path_, "old line\r\n");
    Put(Path("task_result.log"), "previous run\r\n");
    HCommandLog log;
    // The suffix takes the place of the extension, so task.log gets task_result.log beside it.
    ASSERT_TRUE(log.Open(path_.c_str(), kBatchLogFlags, 0, true, "_result.log"));
    EXPECT_TRUE(log.IsOpen());
    // Positioned at the start; writes still go to the end (append).
    EXPECT_EQ(log.GetFile().GetPosition(), 0);

    log.SetEchoMode(0);
    testing::internal::CaptureStdout();
    log.WriteFormat("Task", "quiet %d\n", 1);
    // Errors are echoed even in mode 0, where the ordinary line before stays silent.
    log.WriteSystemError(false, "Task", "loud %s", "x");
    HString silent("never");
    log.WriteLine(nullptr, silent, -1);
    HString empty;
    // Empty text writes nothing at all, not even a prefix; the full match on the body below would
    // fail on an extra line.
    log.WriteLine("Task", empty, 1);
    log.SetEchoMode(1);
    HString echoed("shown\r\n");
    log.WriteLine("", echoed, 0);
    // The echo carries the text and its CR LF but not the bracketed prefix, which goes to the
    // files only.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error : loud x\r\nshown\r\n");
    EXPECT_STREQ(echoed.GetText(), "shown\r\n");
    log.Close();
    EXPECT_FALSE(log.IsOpen());

    const std::string body = Get(path_);
    // The 19 characters in the looser patterns are the length of a time such as 2024-03-05
    // 07:08:09.
    const std::regex expected(
        "old line\r\n"
        "\\[Task \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] quiet 1\r\n"
        "\\[Task [-0-9: ]{19}\\] Error : loud x\r\n"
        "\\[[-0-9: ]{19}\\] never\r\n"
        "\\[[-0-9: ]{19}\\] shown\r\n");
    EXPECT_TRUE(std::regex_match(body, expected)) << body;
    // The result file holds this run only.
    EXPECT_EQ(Get(Path("task_result.log")), body.substr(std::string("old line\r\n").size()));

    // The time in the prefix is the local time of writing.
    const int32_t before = GetCurrentTimeStamp();
    HCommandLog again;
    ASSERT_TRUE(again.Open(path_.c_str(), kBatchLogFlags, 0, false, nullptr));
    again.SetEchoMode(0);
    again.WriteFormat("T", "now");
    const int32_t after = GetCurrentTimeStamp();
    const std::string all = Get(path_);
    // The space in the search text keeps it from matching the earlier lines, which begin with
    // [Task.
    const std::string last = all.substr(all.rfind("[T "));
    HString early;
    HString late;
    FormatCommandLogPrefix(early, "T", before);
    FormatCommandLogPrefix(late, "T", after);
    // The clock may tick between the two readings, so the prefix of either second is accepted.
    EXPECT_TRUE(last == std::string(early.GetText()) + "now\r\n" || last == std::string(late.GetText()) + "now\r\n")
        << last;
}

TEST_F(HCommandLogTest, OpenRules) {
    HCommandLog log;
    ASSERT_TRUE(log.Open(path_.c_str(), kBatchLogFlags, 0, false, nullptr));
    // Opening the same path again succeeds without change. Another path is refused, and the first
    // log stays open.
    EXPECT_TRUE(log.Open(path_.c_str(), kBatchLogFlags, 0, false, nullptr));
    EXPECT_FALSE(log.Open(Path("other.log").c_str(), kBatchLogFlags, 0, false, nullptr));
    EXPECT_TRUE(log.IsOpen());
    // The flags deny sharing, so the log must be closed before the next object can open the same
    // path.
    log.Close();

    // A result file needs a suffix; the log stays open without one.
    HCommandLog noSuffix;
    // A false return does not mean that the log is closed: here only the result file failed, and
    // callers that need to know must ask IsOpen.
    EXPECT_FALSE(noSuffix.Open(path_.c_str(), kBatchLogFlags, 0, true, ""));
    EXPECT_TRUE(noSuffix.IsOpen());
}

TEST_F(HCommandLogTest, OpenRetriesWhileAnotherHolderHasTheLog) {
    auto holder = std::make_unique<HFile>();
    // The deny-all flags shut out other opens within the same process too, so a plain HFile can
    // play the other holder.
    ASSERT_TRUE(holder->Open(path_.c_str(), kBatchLogFlags));

    // Seconds 0: a single try, reported on standard output.
    HCommandLog first;
    testing::internal::CaptureStdout();
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(first.Open(path_.c_str(), kBatchLogFlags, 0, false, nullptr));
    // The bound of 200 ms shows that a single try does not wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error : Failed to open " + path_ + "\r\n");

    // Seconds 1: about a second of tries, then failure.
    testing::internal::CaptureStdout();
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(first.Open(path_.c_str(), kBatchLogFlags, 1, false, nullptr));
    // The limit is a little under the full second to allow for the timing of the last try. The
    // captured output is dropped, since only the duration matters here.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    testing::internal::GetCapturedStdout();

    // The holder lets go while the tries go on.
    std::thread release([&] {
        // The release after 150 ms falls well inside the 3 seconds the second log may keep trying.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        holder->Close();
    });
    HCommandLog second;
    // This must not be an ASSERT: returning early would destroy a thread that is not joined, and
    // that ends the whole program.
    EXPECT_TRUE(second.Open(path_.c_str(), kBatchLogFlags, 3, false, nullptr));
    release.join();
}

TEST_F(HCommandLogTest, RotateCopiesEmptiesAndKeepsTheNewest) {
    HCommandLog log;
    EXPECT_FALSE(log.Rotate(10, 10));  // not open
    ASSERT_TRUE(log.Open(path_.c_str(), kBatchLogFlags, 0, false, nullptr));
    log.SetEchoMode(0);
    log.WriteFormat("Task", "%s", std::string(100, 'x').c_str());
    const std::string content = Get(path_);

    // A limit of 0 leaves the log alone and still counts as success, as does a limit above the
    // current size. The line is 27 + 100 + 2 = 129 bytes, so a limit of 130 does nothing, while
    // 129 rotates further down.
    EXPECT_TRUE(log.Rotate(0, 10));
    EXPECT_TRUE(log.Rotate(int32_t(content.size()) + 1, 10));
    EXPECT_EQ(Get(path_), content);

    // Older copies and names that only look similar.
    Put(Path("task_20200101000000.log"), "a");
    Put(Path("task_20210101000000.log"), "b");
    Put(Path("task_20220101000000.log"), "c");
    // Only names with exactly 14 digits after the underscore count as dated copies. The next three
    // have too few digits, a letter among them, or a different case in the base name, and must
    // survive every clean-up.
    Put(Path("task_2024.log"), "short");
    Put(Path("task_x0240305070809.log"), "letter");
    Put(Path("TASK_20190101000000.log"), "case");

    SetCurrentTimeStamp(LocalStamp(2024, 3, 5, 7, 8, 9));
    // The clock can move on during the rotation, so the copy may be named after the second before
    // or the second after it.
    const int32_t before = GetCurrentTimeStamp();
    ASSERT_TRUE(log.Rotate(int32_t(content.size()), 3));
    const int32_t after = GetCurrentTimeStamp();
    EXPECT_EQ(Get(path_), "");

    HString dated;
    FormatRotatedLogName(dated, path_.c_str(), before);
    if (!IsFile(dated.GetText()))
        FormatRotatedLogName(dated, path_.c_str(), after);
    EXPECT_EQ(Get(dated.GetText()), content);
    // keep 3: the log and two dated copies.
    EXPECT_FALSE(IsFile(Path("task_20200101000000.log").c_str()));
    EXPECT_FALSE(IsFile(Path("task_20210101000000.log").c_str()));
    EXPECT_TRUE(IsFile(Path("task_20220101000000.log").c_str()));
    for (const char* kept : {"task_2024.log", "task_x0240305070809.log", "TASK_20190101000000.log"})
        EXPECT_TRUE(IsFile(Path(kept).c_str())) << kept;

    // Writing goes on into the emptied log.
    log.WriteFormat("Task", "after");
    // The prefix "[Task 2024-03-05 07:08:09] " is 27 characters long, so finding the text at 27
    // shows that the line starts at offset 0 of the emptied log.
    EXPECT_EQ(Get(path_).find("after"), 27u);

    // keep 1: every dated copy goes, the new one included.
    ASSERT_TRUE(log.Rotate(1, 1));
    EXPECT_FALSE(IsFile(Path("task_20220101000000.log").c_str()));
    EXPECT_FALSE(IsFile(dated.GetText()));
}

TEST_F(HCommandLogTest, RotationWithinOneSecondReplacesTheCopy) {
    HCommandLog log;
    ASSERT_TRUE(log.Open(path_.c_str(), kBatchLogFlags, 0, false, nullptr));
    log.SetEchoMode(0);
    SetCurrentTimeStamp(LocalStamp(2024, 3, 5, 7, 8, 9));
    std::string last;
    for (const char* text : {"first", "second"}) {
        log.WriteFormat(nullptr, "%s", text);
        // Overwritten on each pass, so after the loop it holds the second text only; the first
        // rotation had emptied the log before that was written.
        last = Get(path_);
        // Pin again so both rotations see the same second.
        SetCurrentTimeStamp(LocalStamp(2024, 3, 5, 7, 8, 9));
        ASSERT_TRUE(log.Rotate(1, 10));
    }
    HString dated;
    FormatRotatedLogName(dated, path_.c_str(), GetCurrentTimeStamp());
    // If the clock ticked after the last rotation, the copy bears the second before the current
    // one.
    if (!IsFile(dated.GetText()))
        FormatRotatedLogName(dated, path_.c_str(), GetCurrentTimeStamp() - 1);
    EXPECT_EQ(Get(dated.GetText()), last);
}

TEST_F(HCommandLogTest, RotateWithoutAppendLeavesNoHole) {
    HCommandLog log;
    // create (truncating), read-write, deny all, binary: no append.
    ASSERT_TRUE(log.Open(path_.c_str(), 0x9013, 0, false, nullptr));
    log.SetEchoMode(0);
    // This line is 22 + 50 + 2 = 74 bytes. Without append mode, a file position left at 74 after
    // the log is emptied would make the next write start there and fill the gap with NUL bytes.
    log.WriteFormat(nullptr, "%s", std::string(50, 'a').c_str());
    ASSERT_TRUE(log.Rotate(1, 10));
    log.WriteFormat(nullptr, "b");
    const std::string body = Get(path_);
    EXPECT_EQ(body.find('\0'), std::string::npos);
    EXPECT_EQ(body.substr(body.size() - 3), "b\r\n");
    // A prefix without a name takes 22 bytes, the letter 1 and the CR LF 2, which makes 25 with
    // nothing in front.
    EXPECT_EQ(body.size(), 25u);
}

TEST_F(HCommandLogTest, ErrorTexts) {
    HString out;
    // Both error values are cleared because the code part appears when the flag is true and an
    // error is set. With none set the text stands alone, without its line end.
    errno = 0;
    PlatformSetLastError(0);
    FormatSystemError(out, true, "plain %d\r\n", 7);
    EXPECT_STREQ(out.GetText(), "Error : plain 7");

    errno = ENOENT;
    PlatformSetLastError(ENOENT);
    char message[1024];
    // The expected wording is fetched from the same source instead of being spelled out, so the
    // test does not depend on the system's message texts.
    FormatLastError(message, sizeof message);
    FormatSystemError(out, true, "open %s\n", "x");
    EXPECT_EQ(std::string(out.GetText()), std::string("Error : open x, (2:2) ") + message);
    // With no text of its own, the message also loses the comma that would join it to the codes.
    FormatSystemError(out, true, "%s", "");
    EXPECT_EQ(std::string(out.GetText()), std::string("Error : (2:2) ") + message);
    // The flag false leaves the codes out although both error values are still set.
    FormatSystemError(out, false, "open %s", "x");
    EXPECT_STREQ(out.GetText(), "Error : open x");

    errno = 0;
    PlatformSetLastError(0);
    HNotFoundException missing;
    missing.GetMessage(message, sizeof message);
    FormatExceptionError(out, &missing, "step %d", 2);
    EXPECT_EQ(std::string(out.GetText()), std::string("Error : step 2, ") + message);
    // The exception's message is joined by the same rule: a comma after text, none when the text
    // is empty. A null exception leaves just the caller's text.
    FormatExceptionError(out, &missing, "%s", "");
    EXPECT_EQ(std::string(out.GetText()), std::string("Error : ") + message);
    FormatExceptionError(out, nullptr, "step\n");
    EXPECT_STREQ(out.GetText(), "Error : step");

    // Exceptions are written and always echoed.
    HCommandLog log;
    // This log is never opened, so the output below also shows that echoing needs no file.
    log.SetEchoMode(0);
    testing::internal::CaptureStdout();
    log.WriteException(&missing, "T", "while %s", "x");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("Error : while x, ") + message + "\r\n");
}

}  // namespace
