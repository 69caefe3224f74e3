// The buffered stream's text translation and positions, and delete-on-close.
#include "platform/PlatformFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/ShareLock.h"
#include "tests/TestSupport.h"

namespace {

using namespace platform;

class PlatformFileTest : public lrtest::ScratchFileTest {
protected:
    PlatformFileTest() : ScratchFileTest("lr-pfile", "f.txt") {}
    // Mode 0 will do, since this call never creates the file.
    int OpenRead() { return OpenFile(path_.c_str(), kOpenRead, kShareDenyNone, 0); }
};

TEST_F(PlatformFileTest, TextStreamWritesCrLfAndReadsLf) {
    int fd = OpenFile(path_.c_str(), kOpenWrite | kOpenCreate | kOpenTruncate, kShareDenyNone, 0660);
    ASSERT_GE(fd, 0);
    // The three flags stand for reading, writing and text translation, in that order.
    FileStream out(fd, false, true, true);
    // The result counts the caller's characters, not the bytes stored: 6 go in, and the two LFs
    // grow to CR LF, which makes 8 in the file.
    EXPECT_EQ(out.Write("a\nb\rc\n", 6), 6);
    EXPECT_EQ(out.Tell(), 8);  // positions count the CR of each line end
    EXPECT_EQ(out.Close(), 0);
    EXPECT_EQ(Get(), "a\r\nb\rc\r\n");

    FileStream in(OpenRead(), true, false, true);
    char buffer[16] = {};
    EXPECT_EQ(in.Read(buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer, 6), "a\nb\rc\n");  // a lone CR stays
}

TEST_F(PlatformFileTest, CrLfAcrossTheReadBufferBoundary) {
    // 4095 characters put the CR at offset 4095, the last byte of a 4096-byte block, and its LF at
    // the start of the next. The pair must still be joined into one line end.
    std::string line(4095, 'x');
    Put(line + "\r\nend");
    FileStream in(OpenRead(), true, false, true);
    char buffer[8192];
    ASSERT_NE(in.Gets(buffer, sizeof buffer), nullptr);
    EXPECT_EQ(std::string(buffer), line + "\n");
    // The position counts file bytes: 4095 characters plus CR and LF, although the caller got only
    // 4096 characters.
    EXPECT_EQ(in.Tell(), 4097);
    ASSERT_NE(in.Gets(buffer, sizeof buffer), nullptr);
    EXPECT_STREQ(buffer, "end");
    // Reaching the end gives null without setting the failure state, so callers can tell the end
    // of the file from a read error.
    EXPECT_EQ(in.Gets(buffer, sizeof buffer), nullptr);
    EXPECT_FALSE(in.Failed());
}

TEST_F(PlatformFileTest, BinaryStreamKeepsBytesAndSwitchesBetweenReadAndWrite) {
    Put("one\r\ntwo\n");
    int fd = OpenFile(path_.c_str(), kOpenReadWrite, kShareDenyNone, 0);
    FileStream s(fd, true, true, false);
    char buffer[8] = {};
    // The file has 9 bytes and the stream may have buffered more than the 5 asked for. The write
    // below must go to offset 5, not to where the descriptor has got to.
    ASSERT_EQ(s.Read(buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "one\r\n");
    EXPECT_EQ(s.Tell(), 5);
    EXPECT_EQ(s.Write("TWO", 3), 3);  // overwrites at the logical position
    EXPECT_EQ(s.Seek(0, 0), 0);
    ASSERT_EQ(s.Read(buffer, 8), 8);
    EXPECT_EQ(std::string(buffer, 8), "one\r\nTWO");
    // Origin 1 is the current position, so 8 - 1 gives 7. Seek returns 0 for success, not the new
    // position.
    EXPECT_EQ(s.Seek(-1, 1), 0);
    EXPECT_EQ(s.Tell(), 7);
    EXPECT_EQ(s.Close(), 0);
    EXPECT_EQ(Get(), "one\r\nTWO\n");
}

// An appending stream's writes land at the end another writer left, and its
// position says so.
TEST_F(PlatformFileTest, AppendingStreamFollowsAnotherWriter) {
    Put("ab");
    const int fd = OpenFile(path_.c_str(), kOpenWrite | kOpenAppend, kShareDenyNone, 0);
    const int other = OpenFile(path_.c_str(), kOpenWrite | kOpenAppend, kShareDenyNone, 0);
    ASSERT_GE(fd, 0);
    ASSERT_GE(other, 0);
    FileStream s(fd, false, true, false);
    // Until the first write the position is 0, although the file already holds 2 bytes.
    EXPECT_EQ(s.Tell(), 0);
    EXPECT_EQ(s.Write("c", 1), 1);
    EXPECT_EQ(s.Flush(), 0);
    EXPECT_EQ(s.Tell(), 3);
    // This goes past the stream, which is not told that the file has grown from 3 to 5 bytes.
    EXPECT_EQ(WriteFile(other, "de", 2), 2);
    EXPECT_EQ(s.Write("f", 1), 1);
    // Asked before the flush, the answer must already be 5 bytes in the file plus the 1 just
    // written. The flush then must not count that byte twice.
    EXPECT_EQ(s.Tell(), 6);
    EXPECT_EQ(s.Flush(), 0);
    EXPECT_EQ(s.Tell(), 6);
    EXPECT_EQ(s.Close(), 0);
    CloseFile(other);
    EXPECT_EQ(Get(), "abcdef");
}

TEST_F(PlatformFileTest, DeleteOnCloseRemovesOnlyItsOwnFile) {
    int fd = OpenFile(path_.c_str(), kOpenReadWrite | kOpenCreate | kOpenExclusive | kOpenDeleteOnClose,
                      kShareDenyNone, 0660);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(std::filesystem::exists(path_));
    EXPECT_EQ(CloseFile(fd), 0);
    EXPECT_FALSE(std::filesystem::exists(path_));

    // The name now belongs to another file: closing must not remove that one.
    fd = OpenFile(path_.c_str(), kOpenReadWrite | kOpenCreate | kOpenDeleteOnClose, kShareDenyNone, 0660);
    ASSERT_GE(fd, 0);
    // The open descriptor follows the renamed file, and Put creates a new one at the old path. A
    // close that went by the path alone would delete the wrong file.
    std::filesystem::rename(path_, path_ + ".moved");
    Put("other");
    EXPECT_EQ(CloseFile(fd), 0);
    EXPECT_EQ(Get(), "other");
}

TEST_F(PlatformFileTest, ExclusiveCreateAndDirectoriesAreRefused) {
    Put("x");
    EXPECT_LT(OpenFile(path_.c_str(), kOpenWrite | kOpenCreate | kOpenExclusive, kShareDenyNone, 0660), 0);
    // A plain POSIX open accepts a directory for reading, so this refusal has to come from
    // OpenFile.
    EXPECT_LT(OpenFile(dir_.c_str(), kOpenRead, kShareDenyNone, 0), 0);
}

TEST_F(PlatformFileTest, CreatedFilesGetTheirModesUnderTheProcessMask) {
    // The kernel applies the mask when a file is created, so it must be set before the opens
    // below.
    InitFileCreationMask();
    int fd = OpenFile(path_.c_str(), kOpenWrite | kOpenCreate, kShareDenyNone, kPermissionReadWrite);
    ASSERT_GE(fd, 0);
    CloseFile(fd);
    auto perms = std::filesystem::status(path_).permissions();
    // Masking with 0777 compares just the owner, group and other bits.
    EXPECT_EQ(int(perms) & 0777, 0660);
    std::string readOnly = dir_ + "/ro";
    fd = OpenFile(readOnly.c_str(), kOpenRead | kOpenCreate, kShareDenyNone, kPermissionReadOnly);
    ASSERT_GE(fd, 0);
    CloseFile(fd);
    EXPECT_EQ(int(std::filesystem::status(readOnly).permissions()) & 0777, 0440);
}

// A file in memory opens again by its path, with the share emulation, and
// shares its bytes both ways; once closed, its name leads nowhere.
TEST_F(PlatformFileTest, MemoryFileReopensByItsPathAndLeavesNothingBehind) {
    std::string memoryPath;
    const int fd = CreateMemoryFile("test", "abcdef", 6, memoryPath);
    ASSERT_GE(fd, 0);
    ASSERT_FALSE(memoryPath.empty());
    const int again = OpenFile(memoryPath.c_str(), kOpenReadWrite, kShareDenyWrite, 0);
    ASSERT_GE(again, 0);
    // The seventh byte stays zero and ends the string after each 6-byte read.
    char got[7] = {};
    EXPECT_EQ(ReadFileAt(again, got, 6, 0), 6);
    EXPECT_STREQ(got, "abcdef");
    // Two bytes at offset 4 replace "ef"; the first descriptor must then see them.
    EXPECT_EQ(WriteFileAt(again, "XY", 2, 4), 2);
    EXPECT_EQ(ReadFileAt(fd, got, 6, 0), 6);
    EXPECT_STREQ(got, "abcdXY");
    // A second open for writing meets the first one's share mode.
    EXPECT_LT(OpenFile(memoryPath.c_str(), kOpenReadWrite, kShareDenyNone, 0), 0);
    EXPECT_EQ(CloseFile(again), 0);
    EXPECT_EQ(CloseFile(fd), 0);
    EXPECT_LT(OpenFile(memoryPath.c_str(), kOpenRead, kShareDenyNone, 0), 0);
    // The scratch directory stays empty, so the memory file never had an entry there.
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

// A trailing separator is converted and kept, and slashes already present stay.
TEST(KernelPathTest, BackslashesBecomeSlashes) { EXPECT_EQ(KernelPath("a\\b/c\\"), "a/b/c/"); }

}  // namespace
