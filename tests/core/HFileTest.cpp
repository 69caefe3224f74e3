// HFile: the flag-word translation, binary reads and writes in both byte
// orders, failures and their causes, share modes, retrying opens and copying
// an open file.
#include "core/HFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/FileSystem.h"
#include "platform/PlatformFile.h"
#include "platform/ShareLock.h"
#include "tests/TestSupport.h"

namespace {

class HFileTest : public lrtest::ScratchFileTest {
protected:
    HFileTest() : ScratchFileTest("lr-hfile", "f.bin") {}
};

// Runs f and returns the cause of the HFileException it throws. The result is -1, which is not a
// cause, when f returns normally; other exception types pass through.
template <class F>
int CauseOf(F f) {
    try {
        f();
    } catch (const HFileException& e) {
        return e.GetCause();
    }
    return -1;
}

TEST_F(HFileTest, FlagWordTranslation) {
    HFile f;
    using namespace platform;
    // The low two bits choose the access: 0 or 1 read, 2 write, 3 both. 0x1000 creates, and it
    // also truncates unless 0x2000 is set, so 0x9002 truncates and 0xB003 does not. 0x20000 is
    // exclusive, 0x40000 append and 0x10000 delete on close.
    struct Case {
        uint32_t word;
        unsigned open;
    } cases[] = {
        {0x8001, kOpenRead},
        {0x0000, kOpenRead},
        {0x9002, kOpenWrite | kOpenCreate | kOpenTruncate},
        {0xB003, kOpenReadWrite | kOpenCreate},
        {0x1000 | 0x2000 | 0x20000, kOpenRead | kOpenCreate | kOpenExclusive},
        {0x20003, kOpenReadWrite},  // exclusive means nothing without create
        {0x49013, kOpenReadWrite | kOpenCreate | kOpenTruncate | kOpenAppend},
        {0x18003, kOpenReadWrite | kOpenDeleteOnClose},
    };
    for (const auto& c : cases) EXPECT_EQ(f.ToOpenFlags(c.word), c.open) << std::hex << c.word;

    // The share mode is a field, not a set of independent bits: 0x10 denies both, 0x20 denies
    // writing, and 0x30 denies reading only rather than combining the two. The other values tested
    // here deny nothing.
    EXPECT_EQ(f.ToShareFlags(0x8011), kShareDenyReadWrite);
    EXPECT_EQ(f.ToShareFlags(0x8021), kShareDenyWrite);
    EXPECT_EQ(f.ToShareFlags(0x8031), kShareDenyRead);
    EXPECT_EQ(f.ToShareFlags(0x8081), kShareDenyNone);
    EXPECT_EQ(f.ToShareFlags(0x8041), kShareDenyNone);
    EXPECT_EQ(f.ToShareFlags(0x8001), kShareDenyNone);

    // Permission bits matter only when a file may be created. Read access gives 0440, write access
    // 0660, and share bits such as the 0x10 in 0x9013 do not change that.
    EXPECT_EQ(f.ToPermissionFlags(0x8003), 0);  // no create, no bits
    EXPECT_EQ(f.ToPermissionFlags(0x9001), 0440);
    EXPECT_EQ(f.ToPermissionFlags(0x9000), 0440);
    EXPECT_EQ(f.ToPermissionFlags(0x9002), 0660);
    EXPECT_EQ(f.ToPermissionFlags(0x9013), 0660);
}

TEST_F(HFileTest, BinaryValuesInBothByteOrders) {
    HFile f;
    ASSERT_TRUE(f.Open(path_.c_str(), 0x9003));
    // The second argument picks the byte order in the file: false writes the high byte first, true
    // the low byte first.
    f.WriteInt32(0x01020304, false);
    f.WriteInt32(0x01020304, true);
    f.WriteInt16(0x0A0B, false);
    f.WriteUInt32(0xF1F2F3F4u, false);
    f.WriteDouble(1.5, false);
    f.WriteDouble(-2.25, true);
    EXPECT_EQ(f.GetLength(), 4 + 4 + 2 + 4 + 8 + 8);
    f.SeekToBegin();
    EXPECT_EQ(f.ReadInt32(false), 0x01020304);
    EXPECT_EQ(f.ReadInt32(true), 0x01020304);
    EXPECT_EQ(f.ReadInt16(false), 0x0A0B);
    EXPECT_EQ(f.ReadUInt32(false), 0xF1F2F3F4u);
    EXPECT_EQ(f.ReadDouble(false), 1.5);
    EXPECT_EQ(f.ReadDouble(true), -2.25);
    EXPECT_EQ(f.ReadInt32(false), 0);  // nothing left: the value stays 0
    f.Close();

    std::string bytes = Get(path_);
    // Reading the values back would also succeed if writer and reader swapped in the same wrong
    // way, so the raw bytes are compared too.
    EXPECT_EQ(bytes.substr(0, 10), std::string("\x01\x02\x03\x04\x04\x03\x02\x01\x0A\x0B", 10));
    // The double starts at 14, after 4 + 4 + 2 + 4 bytes. The explicit length is needed because
    // the literal contains zero bytes.
    EXPECT_EQ(bytes.substr(14, 8), std::string("\x3F\xF8\0\0\0\0\0\0", 8));  // 1.5 big-endian
}

TEST_F(HFileTest, OpenFailuresReportTheirCause) {
    HFile f;
    // Starts at -1, which is no cause, so a failed Open that left it untouched would be noticed.
    HFileException error(-1);
    EXPECT_FALSE(f.Open("", 0x8001, &error));
    EXPECT_EQ(error.GetCause(), kFileErrorBadPath);
    EXPECT_FALSE(f.Open(nullptr, 0x8001, &error));
    EXPECT_EQ(error.GetCause(), kFileErrorBadPath);
    EXPECT_FALSE(f.Open((dir_ + "/missing").c_str(), 0x8001, &error));
    EXPECT_EQ(error.GetCause(), kFileErrorFileNotFound);
    // Failed opens must leave no path behind in the object.
    EXPECT_TRUE(f.GetFilePath().IsEmpty());

    Put(path_, "x");
    EXPECT_FALSE(f.Open(path_.c_str(), 0x21003, &error));  // exclusive create of an existing file
    EXPECT_EQ(error.GetCause(), kFileErrorAccessDenied);

    ASSERT_TRUE(f.Open(path_.c_str(), 0x8001));
    // Opening an object that is already open fails with the cause none. A caller therefore has to
    // look at the return value, not at the cause alone.
    EXPECT_FALSE(f.Open(path_.c_str(), 0x8001, &error));
    EXPECT_EQ(error.GetCause(), kFileErrorNone);
}

TEST_F(HFileTest, ClosedFileOperationsThrowInvalidFile) {
    HFile f;
    char b[4];
    EXPECT_EQ(CauseOf([&] { f.Read(b, 4); }), kFileErrorInvalidFile);
    EXPECT_EQ(CauseOf([&] { f.Write(b, 4); }), kFileErrorInvalidFile);
    EXPECT_EQ(CauseOf([&] { f.Seek(0, 0); }), kFileErrorInvalidFile);
    EXPECT_EQ(CauseOf([&] { f.GetLength(); }), kFileErrorInvalidFile);
    EXPECT_EQ(CauseOf([&] { f.GetPosition(); }), kFileErrorInvalidFile);
    EXPECT_EQ(CauseOf([&] { f.Duplicate(); }), kFileErrorInvalidFile);
    // These do not throw on a closed file.
    f.Close();
    f.Flush();
    // Unlike the operations above, these report a closed file through their return value, false or
    // -1.
    EXPECT_FALSE(f.SetFileTime(0));
    EXPECT_EQ(f.LockRange(0, 1), -1);
    EXPECT_EQ(f.UnlockRange(0, 1), -1);
}

TEST_F(HFileTest, RelativePathIsStoredAbsoluteAndOpenForcesBinary) {
    // The working directory belongs to the whole process, so it is saved here and put back before
    // the result of Open is checked. A failed open then cannot leave later tests in the scratch
    // directory.
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    std::filesystem::create_directory("a");
    HFile f;
    // 0x5002 is 0x4000 text, 0x1000 create and 2 write. The backslash is treated as a separator,
    // so the file lands in the directory a.
    bool opened = f.Open("a\\b.txt", 0x5002);  // text and create
    ASSERT_EQ(chdir(saved), 0);
    ASSERT_TRUE(opened);
    // getcwd gives a path with symbolic links resolved, so the scratch directory has to be
    // resolved the same way before comparing.
    std::string cwd = std::filesystem::canonical(dir_).string();
    EXPECT_STREQ(f.GetFilePath().GetText(), (cwd + "/a/b.txt").c_str());
    // The mask covers the text bit 0x4000 and the binary bit 0x8000. Open drops the first and sets
    // the second.
    EXPECT_EQ(f.GetMode() & 0xC000u, 0x8000u);
    f.Write("x\n", 2);
    HString name;
    EXPECT_TRUE(f.GetFileName(name));
    EXPECT_STREQ(name.GetText(), "b.txt");
    EXPECT_TRUE(f.GetFileTitle(name));
    EXPECT_STREQ(name.GetText(), "b");
    f.Close();
    EXPECT_EQ(Get(dir_ + "/a/b.txt"), "x\n");  // no translation through HFile
}

TEST_F(HFileTest, CreateTruncatesUnlessAskedNotTo) {
    Put(path_, "old content");
    HFile f;
    // 0xB003 contains 0x2000, which keeps the 11 old bytes. 0x9002 below lacks it and empties the
    // file.
    ASSERT_TRUE(f.Open(path_.c_str(), 0xB003));  // create without truncate
    EXPECT_EQ(f.GetLength(), 11);
    f.Close();
    ASSERT_TRUE(f.Open(path_.c_str(), 0x9002));
    EXPECT_EQ(f.GetLength(), 0);
    f.Close();
}

TEST_F(HFileTest, AppendWritesAtTheEnd) {
    Put(path_, "abc");
    HFile f;
    // 0x4B013 combines append with create and with 0x2000, so abc survives the open.
    ASSERT_TRUE(f.Open(path_.c_str(), 0x4B013));
    // Seeking to the start does not redirect the write: in append mode de still goes after abc.
    f.SeekToBegin();
    f.Write("de", 2);
    f.Close();
    EXPECT_EQ(Get(path_), "abcde");
}

TEST_F(HFileTest, TemporaryFileIsRemovedAtClose) {
    HFile f;
    // 0x19003 is 0x10000 delete on close plus create and read-write. The name stays visible while
    // the file is open and goes away with Close.
    ASSERT_TRUE(f.Open(path_.c_str(), 0x19003));
    EXPECT_TRUE(IsFile(path_.c_str()));
    f.Close();
    EXPECT_FALSE(IsFile(path_.c_str()));
}

TEST_F(HFileTest, SeekLengthAndLimits) {
    HFile f;
    ASSERT_TRUE(f.Open(path_.c_str(), 0x9003));
    f.Write("0123456789", 10);
    // The second argument is the origin: 2 counts from the end (10 - 3 = 7), 1 from the current
    // position (7 + 1 = 8) and 0 from the start.
    EXPECT_EQ(f.Seek(-3, 2), 7);
    EXPECT_EQ(f.Seek(1, 1), 8);
    EXPECT_EQ(f.GetPosition(), 8);
    EXPECT_EQ(CauseOf([&] { f.Seek(-20, 0); }), kFileErrorBadSeek);
    EXPECT_EQ(f.SetLength(4), 0);
    EXPECT_EQ(f.SeekToEnd(), 4);
    // Growing from 4 to 6 bytes fills the gap with zeros, and the read of 8 stops after the 6 that
    // exist.
    f.SetLength(6);
    f.SeekToBegin();
    char b[8] = {};
    EXPECT_EQ(f.Read(b, 8), 6);
    EXPECT_EQ(std::string(b, 6), std::string("0123\0\0", 6));
    // Offsets are signed 32-bit: a write may not pass 2 GiB - 1.
    f.Seek(0x7FFFFFFF - 2, 0);
    // The write would start at 2147483645 and end at 2147483649, past the limit of 2147483647. It
    // is reported as a full disk.
    EXPECT_EQ(CauseOf([&] { f.Write("abcd", 4); }), kFileErrorDiskFull);
    EXPECT_TRUE(f.SetFileTime(1000000000));
    f.Close();
    // The time was set through the open file and is read by path after Close, so closing must not
    // change it.
    HFileStatus status;
    ASSERT_EQ(GetFileStatus(path_.c_str(), status), 0);
    EXPECT_EQ(status.modifyTime, 1000000000);
}

TEST_F(HFileTest, DuplicateSharesTheOpenFile) {
    HFile f;
    // 0x9013 includes the deny-all share mode 0x10, which the end of the test relies on.
    ASSERT_TRUE(f.Open(path_.c_str(), 0x9013));
    f.Write("abc", 3);
    // The caller owns the object Duplicate returns. It takes over path and position, but its mode
    // reads 0.
    std::unique_ptr<HFile> copy(f.Duplicate());
    EXPECT_EQ(copy->GetMode(), 0u);
    EXPECT_STREQ(copy->GetFilePath().GetText(), f.GetFilePath().GetText());
    EXPECT_EQ(copy->GetPosition(), 3);
    f.Close();
    // The duplicate still holds the deny-all open.
    HFile other;
    HFileException error(0);
    EXPECT_FALSE(other.Open(path_.c_str(), 0x8001, &error));
    EXPECT_EQ(error.GetCause(), kFileErrorSharingViolation);
    // The share lock goes away only with the last of the two objects, so the other open succeeds
    // from here on.
    copy->Close();
    EXPECT_TRUE(other.Open(path_.c_str(), 0x8001));
}

// The position is kept by the file between its own calls; it must still
// follow what a duplicate does to the shared offset and what another
// writer appends.
TEST_F(HFileTest, PositionFollowsDuplicatesAndOtherAppenders) {
    HFile f;
    ASSERT_TRUE(f.Open(path_.c_str(), 0x9013));
    f.Write("abc", 3);
    EXPECT_EQ(f.GetPosition(), 3);
    std::unique_ptr<HFile> copy(f.Duplicate());
    // Both objects use one offset: f is at 3, the copy's two bytes move it to 5, and f's next byte
    // moves it to 6 for the copy as well.
    copy->Write("de", 2);
    EXPECT_EQ(f.GetPosition(), 5);
    f.Write("f", 1);
    EXPECT_EQ(copy->GetPosition(), 6);
    copy->Close();
    char b[8] = {};
    EXPECT_EQ(f.Seek(1, 0), 1);
    EXPECT_EQ(f.Read(b, 2), 2);
    EXPECT_EQ(f.GetPosition(), 3);
    f.Close();
    EXPECT_EQ(Get(path_), "abcdef");

    // Two separate opens have separate offsets, unlike duplicates. The file has 6 bytes: first
    // appends one and is at 7, second appends two and is at 9, then first appends at the real end
    // and reaches 10 while second stays at 9.
    HFile first;
    HFile second;
    ASSERT_TRUE(first.Open(path_.c_str(), 0x4B083));
    ASSERT_TRUE(second.Open(path_.c_str(), 0x4B083));
    first.Write("1", 1);
    second.Write("22", 2);
    EXPECT_EQ(first.GetPosition(), 7);
    first.Write("3", 1);
    EXPECT_EQ(first.GetPosition(), 10);
    EXPECT_EQ(second.GetPosition(), 9);
    first.Close();
    second.Close();
    EXPECT_EQ(Get(path_), "abcdef1223");
}

TEST_F(HFileTest, ShareModesAndRangeLocksGiveTheirCauses) {
    Put(path_, "0123456789");
    HFile reader;
    HFile second;
    // Two readers that deny writing can coexist. The later 0x8013 asks for write access and denies
    // everything, so it conflicts with the reader.
    ASSERT_TRUE(reader.Open(path_.c_str(), 0x8021));  // read, deny writers
    EXPECT_TRUE(second.Open(path_.c_str(), 0x8021));
    second.Close();
    HFileException error(0);
    EXPECT_FALSE(second.Open(path_.c_str(), 0x8013, &error));
    EXPECT_EQ(error.GetCause(), kFileErrorSharingViolation);
    reader.Close();

    HFile a;
    HFile b;
    // 0x80 denies nothing, which lets both objects open the file for writing so that only the
    // range locks can conflict.
    ASSERT_TRUE(a.Open(path_.c_str(), 0x8083));
    ASSERT_TRUE(b.Open(path_.c_str(), 0x8083));
    // Locks bytes 2 to 5, returns the start offset and leaves the position there. Byte 4 lies
    // inside the range, so b is refused even though both objects belong to the same process.
    EXPECT_EQ(a.LockRange(2, 4), 2);
    EXPECT_EQ(a.GetPosition(), 2);
    EXPECT_EQ(CauseOf([&] { b.LockRange(4, 1); }), kFileErrorLockViolation);
    EXPECT_EQ(a.UnlockRange(2, 4), 2);
    EXPECT_EQ(b.LockRange(4, 1), 4);
}

TEST_F(HFileTest, OpenFileWithRetryGivesUpAtOnceOnOtherCauses) {
    HFile f;
    HFileException error(0);
    auto start = std::chrono::steady_clock::now();
    // Waiting cannot help with a missing file, so despite the allowed retries the call has to
    // return well within half a second.
    EXPECT_FALSE(OpenFileWithRetry(f, (dir_ + "/missing").c_str(), 0x8011, &error, 3));
    EXPECT_EQ(error.GetCause(), kFileErrorFileNotFound);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST_F(HFileTest, OpenFileWithRetryWaitsForAnotherProcess) {
    Put(path_, "x");
    // Two pipes fix the order of events: ready tells the parent that the child has tried its open,
    // and release makes the child keep the file until the parent has seen the refusal.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    int release[2];
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork();
    // The child leaves through _exit so that it does not carry on with the test run and its
    // cleanup as a second process.
    if (child == 0) {
        HFile held;
        bool ok = held.Open(path_.c_str(), 0x8013);
        char c = ok ? '1' : '0';
        if (write(ready[1], &c, 1) != 1) _exit(2);
        if (read(release[0], &c, 1) != 1) _exit(3);
        _exit(0);  // the process ends holding the file
    }
    char c = 0;
    // Blocks until the child has reported, so the first open below cannot get in before the child
    // holds the file.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, '1');
    HFile f;
    HFileException error(0);
    EXPECT_FALSE(OpenFileWithRetry(f, path_.c_str(), 0x8011, &error, 0));  // one try only
    EXPECT_EQ(error.GetCause(), kFileErrorSharingViolation);
    // The holder ends while the retries go on.
    ASSERT_EQ(write(release[1], "g", 1), 1);
    // The child may still be exiting at this point. Its lock disappears when the process ends, and
    // the retries bridge that gap.
    EXPECT_TRUE(OpenFileWithRetry(f, path_.c_str(), 0x8011, &error, 3));
    // Reaps the child so that it does not remain as a zombie.
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    close(release[0]);
    close(release[1]);
}

TEST_F(HFileTest, CopyOpenFileToCopiesEverythingAndKeepsThePosition) {
    // The sizes cover an empty file, 4096 bytes and a length that is not a multiple of 4096. The
    // source is placed in the middle, for example at 5000 of 10000, so a position lost by the copy
    // would show.
    for (int size : {0, 4096, 10000}) {
        std::string content(size_t(size), '\0');
        for (int i = 0; i < size; ++i) content[size_t(i)] = char('a' + i % 26);
        Put(path_, content);
        HFile source;
        ASSERT_TRUE(source.Open(path_.c_str(), 0x8001));
        source.Seek(size / 2, 0);
        std::string copy = dir_ + "/copy" + std::to_string(size);
        // With true an existing target is refused, so the same call fails the second time, while
        // false overwrites it.
        EXPECT_TRUE(CopyOpenFileTo(source, copy.c_str(), true));
        EXPECT_EQ(source.GetPosition(), size / 2);
        EXPECT_EQ(Get(copy), content);
        EXPECT_FALSE(CopyOpenFileTo(source, copy.c_str(), true));
        EXPECT_TRUE(CopyOpenFileTo(source, copy.c_str(), false));
    }
    HFile closed;
    // A closed source gives false here instead of an exception.
    EXPECT_FALSE(CopyOpenFileTo(closed, (dir_ + "/none").c_str(), false));
}

}  // namespace
