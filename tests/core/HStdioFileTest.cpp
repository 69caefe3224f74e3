// HStdioFile: text mode, line reading in chunks, text writing, mode texts.
#include "core/HStdioFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/HByteString.h"
#include "platform/PlatformFile.h"
#include "platform/ShareLock.h"
#include "tests/TestSupport.h"

namespace {

// Works on one scratch file: Put and Get reach its bytes directly, past the stream under test.
class HStdioFileTest : public lrtest::ScratchFileTest {
protected:
    HStdioFileTest() : ScratchFileTest("lr-stdio", "f.txt") {}
    // Writes the text with the given flags and returns the bytes that reached the file. Close must
    // come before Get, since written text can wait in the stream's buffer.
    std::string WriteThrough(uint32_t flags, const char* text) {
        HStdioFile f;
        EXPECT_TRUE(f.Open(path_.c_str(), flags));
        f.WriteText(text);
        f.Close();
        return Get();
    }
};

TEST_F(HStdioFileTest, TextFlagDecidesLineEndTranslation) {
    // The bit 0x4000 asks for text and 0x8000 for binary: 0x5002 carries the first, 0x9002 the
    // second, 0xD002 both and 0x1002 neither.
    EXPECT_EQ(WriteThrough(0x5002, "a\nb\n"), "a\r\nb\r\n");  // text
    EXPECT_EQ(WriteThrough(0x9002, "a\nb\n"), "a\nb\n");      // binary
    EXPECT_EQ(WriteThrough(0xD002, "a\nb\n"), "a\nb\n");      // both: binary wins
    EXPECT_EQ(WriteThrough(0x1002, "a\nb\n"), "a\r\nb\r\n");  // neither: text

    Put("one\r\ntwo\r\n");
    HStdioFile f;
    ASSERT_TRUE(f.Open(path_.c_str(), 0x4001));
    char buffer[16] = {};
    // The file has 10 bytes; text mode drops the two CRs, so 8 arrive.
    EXPECT_EQ(f.Read(buffer, sizeof buffer), 8);
    EXPECT_STREQ(buffer, "one\ntwo\n");
}

TEST_F(HStdioFileTest, ReadLineInChunks) {
    std::string line300(300, 'x');
    std::string line254(254, 'y');
    // The first line needs two chunks, and 254 characters plus the CR fill one chunk of 255
    // exactly.
    Put(line300 + "\r\n" + line254 + "\r\nlast");
    HStdioFile f;
    ASSERT_TRUE(f.Open(path_.c_str(), 0x8001));
    HString line;
    ASSERT_TRUE(f.ReadLine(line, false));
    // The second chunk holds the last 45 characters with CR and LF together, so both are removed.
    EXPECT_EQ(std::string(line.GetText()), line300);
    // The CR ends the first 255-byte chunk and the LF starts the next: the
    // CR check runs inside each chunk only, so the CR stays.
    ASSERT_TRUE(f.ReadLine(line, false));
    EXPECT_EQ(std::string(line.GetText()), line254 + "\r");
    // A last line without a line end still counts as a line; only the next call reports the end
    // and empties the string.
    ASSERT_TRUE(f.ReadLine(line, false));
    EXPECT_STREQ(line.GetText(), "last");
    EXPECT_FALSE(f.ReadLine(line, false));
    EXPECT_TRUE(line.IsEmpty());

    f.SeekToBegin();
    ASSERT_TRUE(f.ReadLine(line, true));
    // When the line end is kept, CR LF is still reduced to a single LF, even in binary mode.
    EXPECT_EQ(std::string(line.GetText()), line300 + "\n");
}

TEST_F(HStdioFileTest, ReadLineRepairsUtf8ButReadLineBytesDoesNot) {
    // The literal is split because the b would otherwise be read as a further hex digit of \xff.
    Put("a\xff" "b\nnext\n");
    HStdioFile f;
    ASSERT_TRUE(f.Open(path_.c_str(), 0x8001));
    HString line;
    ASSERT_TRUE(f.ReadLine(line, false));
    // The byte FF occurs nowhere in valid UTF-8, so the text read must differ. What takes its
    // place is left open here.
    EXPECT_NE(std::string(line.GetText()), "a\xff" "b");
    EXPECT_EQ(line.GetText()[0], 'a');
    f.SeekToBegin();
    HByteString bytes;
    ASSERT_TRUE(f.ReadLineBytes(bytes, false));
    EXPECT_EQ(std::string(bytes.GetText()), "a\xff" "b");
}

TEST_F(HStdioFileTest, ReadStringStripsTheLineEndUnlessAsked) {
    Put("ab\r\ncd\n");
    HStdioFile f;
    ASSERT_TRUE(f.Open(path_.c_str(), 0x8001));
    char buffer[16];
    EXPECT_STREQ(f.ReadString(buffer, sizeof buffer, false), "ab");
    // Asking for the line end keeps the LF in the caller's buffer.
    EXPECT_STREQ(f.ReadString(buffer, sizeof buffer, true), "cd\n");
    EXPECT_EQ(f.ReadString(buffer, sizeof buffer, false), nullptr);
}

TEST_F(HStdioFileTest, WriteTextEdgeCases) {
    HStdioFile f;
    ASSERT_TRUE(f.Open(path_.c_str(), 0x9002));
    // A NUL at the start ends the text at once, although the length says 4.
    EXPECT_EQ(f.WriteText("\0abc", 4), 0);
    EXPECT_EQ(f.WriteText(nullptr), 0);
    EXPECT_EQ(f.WriteText("abc", 0), 0);
    EXPECT_EQ(f.WriteText("abcdef", 3), 3);
    f.WriteString(HString("!"));
    // "あ" in the host's ANSI code page (Shift_JIS).
    f.WriteTextInCodePage("\xE3\x81\x82", -1);
    // The descriptor does not see what is still in the stream's buffer.
    EXPECT_EQ(f.GetLength(), 0);
    f.Flush();
    // After the flush the file has 3 + 1 + 2 = 6 bytes.
    EXPECT_EQ(f.GetLength(), 6);
    f.Close();
    EXPECT_EQ(Get(), "abc!\x82\xA0");
}

TEST_F(HStdioFileTest, ModeTexts) {
    HStdioFile f;
    // The returned length leaves out the closing b or t: "w+b" gives 2 and "rb" gives 1.
    struct Case {
        uint32_t flags;
        const char* text;
        int length;
    } cases[] = {
        {0x8001, "rb", 1}, {0x4001, "rt", 1}, {0x0001, "r", 1},     {0x9002, "wb", 1},
        {0x9003, "w+b", 2}, {0x49013, "a+b", 2}, {0x45083, "a+t", 2}, {0x1000, "w", 1},
    };
    for (const auto& c : cases) {
        char out[8];
        EXPECT_EQ(f.BuildModeText(c.flags, out), c.length) << std::hex << c.flags;
        EXPECT_STREQ(out, c.text) << std::hex << c.flags;
    }
}

TEST_F(HStdioFileTest, OpenAndAttachFailures) {
    HStdioFile f;
    // The start value -1 lets the next check see that Attach really stored a cause.
    HFileException error(-1);
    EXPECT_FALSE(f.Attach(-1, 0x8001, &error));
    EXPECT_EQ(error.GetCause(), kFileErrorFileNotFound);
    HString none;
    try {
        // Reading without an open file throws, which sets it apart from the false at the end of a
        // file.
        f.ReadLine(none, false);
        FAIL();
    } catch (const HFileException& e) {
        EXPECT_EQ(e.GetCause(), kFileErrorInvalidFile);
    }

    Put("hello\n");
    ASSERT_TRUE(f.Open(path_.c_str(), 0x8001));
    // An object that is already open refuses a second Open. The cause goes back to none, so the
    // earlier file-not-found does not linger.
    EXPECT_FALSE(f.Open(path_.c_str(), 0x8001, &error));
    EXPECT_EQ(error.GetCause(), kFileErrorNone);
    EXPECT_FALSE(f.Attach(0, 0x8001, &error));
    EXPECT_EQ(error.GetCause(), kFileErrorNone);
    f.Close();
    EXPECT_FALSE(f.IsOpen());

    int fd = platform::OpenFile(path_.c_str(), platform::kOpenRead, 0, 0);
    ASSERT_TRUE(f.Attach(fd, 0x8001));
    // A bare descriptor brings no name, and the path of the earlier Open is gone.
    EXPECT_TRUE(f.GetFilePath().IsEmpty());
    HString line;
    ASSERT_TRUE(f.ReadLine(line, false));
    EXPECT_STREQ(line.GetText(), "hello");
}

TEST_F(HStdioFileTest, SeekAndPositionFollowTheStream) {
    HStdioFile f;
    ASSERT_TRUE(f.Open(path_.c_str(), 0x9003));
    f.WriteText("0123456789");
    // The position counts text that is still in the buffer.
    EXPECT_EQ(f.GetPosition(), 10);
    // The C stream rules ask for a seek or flush between writing and reading, so this step also
    // makes the Read below valid.
    EXPECT_EQ(f.Seek(2, 0), 2);
    char b[3] = {};
    EXPECT_EQ(f.Read(b, 3), 3);
    EXPECT_EQ(std::string(b, 3), "234");
    EXPECT_EQ(f.SetLength(4), 0);
    // The end is the new length 4, though the Read had left the position at 5.
    EXPECT_EQ(f.SeekToEnd(), 4);
    f.Close();
    EXPECT_EQ(Get(), "0123");
}

// The stream keeps the offset itself only while nothing else moves it.
TEST_F(HStdioFileTest, PositionFollowsADuplicateAndAnAttachedDescriptor) {
    HStdioFile f;
    ASSERT_TRUE(f.Open(path_.c_str(), 0x9003));
    f.WriteText("abc");
    EXPECT_EQ(f.GetPosition(), 3);
    // The caller owns the duplicate. Both objects have their own handle but share one file offset.
    std::unique_ptr<HFile> copy(f.Duplicate());
    // Without the flush abc would still be in the buffer and de would land in front of it.
    f.Flush();
    copy->Write("de", 2);
    // The write through the copy moved the shared offset from 3 to 5, and f has to notice.
    EXPECT_EQ(f.GetPosition(), 5);
    f.WriteText("f");
    f.Close();
    EXPECT_EQ(copy->GetPosition(), 6);
    copy->Close();
    EXPECT_EQ(Get(), "abcdef");

    const int fd = platform::OpenFile(path_.c_str(), platform::kOpenReadWrite, platform::kShareDenyNone, 0);
    ASSERT_GE(fd, 0);
    const int other = platform::DuplicateFile(fd);
    ASSERT_GE(other, 0);
    HStdioFile attached;
    ASSERT_TRUE(attached.Attach(fd, 0x8003));
    EXPECT_EQ(attached.GetPosition(), 0);
    // Writes past the stream, so a position remembered by the attached object would still be 0.
    EXPECT_EQ(platform::WriteFile(other, "AB", 2), 2);
    EXPECT_EQ(attached.GetPosition(), 2);
    attached.WriteText("C");
    attached.Close();
    platform::CloseFile(other);
    // Attaching does not cut the file: ABC replaces the first three bytes and def stays.
    EXPECT_EQ(Get(), "ABCdef");
}

}  // namespace
