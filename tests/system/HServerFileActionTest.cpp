// File actions: paths below the file directory, the checks made when an
// action is queued, and the queue run at commit (and only then).

#include <gtest/gtest.h>

#include <string>

#include "core/ErrorCodes.h"
#include "core/FileSystem.h"
#include "core/HFile.h"
#include "system/HServerFileAction.h"
#include "system/HSystem.h"
#include "tests/system/SystemTestSupport.h"
#include "program/Wiring.h"

namespace {

using systest::ThrownCode;

// An upload whose temporary file lies in the scratch directory.
class FakeUpload : public HUploadedFile {
public:
    explicit FakeUpload(std::string temp) : tempPath(std::move(temp)) {}
    bool MoveTo(const char* destination) override
    {
        if (tempPath.empty() || !MoveFileTo(tempPath.c_str(), destination, false))
            return false;
        tempPath.clear();
        return true;
    }
    std::string tempPath;
};

class HServerFileActionTest : public systest::UserDirTest {
protected:
    HServerFileActionTest() : systest::UserDirTest("lr-fileaction") {}

    std::string FileDir() const { return dir_ + "/lr/file"; }
    // Puts a file (with its folders) below the file directory.
    void PutFile(const std::string& relative, const std::string& bytes)
    {
        const std::string path = FileDir() + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        lrtest::WriteFile(path, bytes);
    }
    static HString H(const std::string& text) { return HString(text.c_str()); }
};

TEST_F(HServerFileActionTest, PathsBelowTheFileDirectory)
{
    const std::string base = FileDir();
    const struct {
        const char* what;
        bool (*build)(HString&);
        bool ok;
        std::string expected;
    } cases[] = {
        {"name/id", [](HString& o) { return BuildFilePath(o, "mail", 12, 0); }, true, "/mail/12"},
        {"name/id/id2", [](HString& o) { return BuildFilePath(o, "mail", 12, 3); }, true, "/mail/12/3"},
        {"missing id", [](HString& o) { return BuildFilePath(o, "mail", 0, 3); }, false, ""},
        {"missing name", [](HString& o) { return BuildFilePath(o, nullptr, 12, 3); }, false, ""},
        {"2: id and id2", [](HString& o) { return BuildFilePath2(o, "user", nullptr, 3, 7); }, true, "/user/3/7"},
        {"2: id2 only", [](HString& o) { return BuildFilePath2(o, "user", nullptr, 0, 7); }, true, "/user"},
        {"2: name2", [](HString& o) { return BuildFilePath2(o, "user", "x", 3, 0); }, true, "/user/x/3"},
        {"3: all", [](HString& o) { return BuildFilePath3(o, "a", "b", "c"); }, true, "/a/b/c"},
        {"3: missing", [](HString& o) { return BuildFilePath3(o, "a", "", "c"); }, false, ""},
    };
    for (const auto& c : cases) {
        HString out;
        EXPECT_EQ(c.ok, c.build(out)) << c.what;
        EXPECT_STREQ(c.expected.empty() ? "" : (base + c.expected).c_str(), out.GetText()) << c.what;
    }
}

TEST_F(HServerFileActionTest, NoPathWhileTheFileDirectoryIsUnknown)
{
    // Never a path from the root of the file system.
    SetUserDataDirectory("");
    HString out;
    EXPECT_FALSE(BuildFilePath(out, "mail", 12, 0));
    EXPECT_STREQ("", out.GetText());
}

TEST_F(HServerFileActionTest, NothingHappensBeforeTheRun)
{
    PutFile("mail/1", "one");
    PutFile("mail/2", "two");
    const std::string temp = dir_ + "/upload.tmp";
    lrtest::WriteFile(temp, "uploaded");
    FakeUpload upload(temp);
    HServerFileActions queue;
    EXPECT_TRUE(queue.AddWrite(&upload, H(FileDir() + "/form/9/a.txt")));
    MoveFileEntry(queue, "mail", 1, 0, "archive", 5, 0);
    CopyFileEntry(queue, {"mail", 2, 0, nullptr, 3, 0, false, false});
    RemoveFileEntry(queue, "mail", 2, 0);
    EXPECT_EQ(4u, queue.GetCount());
    // A request that fails here drops the queue: nothing is touched.
    EXPECT_TRUE(IsFile(temp.c_str()));
    EXPECT_FALSE(IsFile((FileDir() + "/form/9/a.txt").c_str()));
    EXPECT_TRUE(IsFile((FileDir() + "/mail/1").c_str()));

    queue.Run();
    EXPECT_EQ(0u, queue.GetCount());
    EXPECT_EQ("uploaded", lrtest::ReadFile(FileDir() + "/form/9/a.txt"));
    EXPECT_FALSE(IsFile(temp.c_str()));
    EXPECT_EQ("one", lrtest::ReadFile(FileDir() + "/archive/5"));
    EXPECT_FALSE(IsFile((FileDir() + "/mail/1").c_str()));
    EXPECT_EQ("two", lrtest::ReadFile(FileDir() + "/mail/3"));
    EXPECT_FALSE(IsFile((FileDir() + "/mail/2").c_str()));
}

TEST_F(HServerFileActionTest, CopyOfAPendingTargetFindsItsSourceAtTheRun)
{
    PutFile("mail/1", "one");
    HServerFileActions queue;
    MoveFileEntry(queue, "mail", 1, 0, nullptr, 2, 0);
    // mail/2 does not exist yet, but the move before produces it (the case
    // of the name does not matter).
    EXPECT_TRUE(queue.IsPendingTarget(H(FileDir() + "/MAIL/2")));
    EXPECT_TRUE(queue.AddCopy(H(FileDir() + "/mail/2"), H(FileDir() + "/mail/3"), false));
    queue.Run();
    EXPECT_EQ("one", lrtest::ReadFile(FileDir() + "/mail/2"));
    EXPECT_EQ("one", lrtest::ReadFile(FileDir() + "/mail/3"));
}

TEST_F(HServerFileActionTest, QueuingChecksTheFiles)
{
    HServerFileActions queue;
    const HString missing = H(FileDir() + "/mail/404");
    const HString target = H(FileDir() + "/mail/5");
    EXPECT_EQ(RequestError::UploadFailed, ThrownCode([&] { queue.AddCopy(missing, target, false); }));
    EXPECT_EQ(RequestError::UploadFailed, ThrownCode([&] { queue.AddMove(missing, target); }));
    // Skipping the check queues it anyway.
    EXPECT_TRUE(queue.AddCopy(missing, target, true));

    // An existing destination held by another open cannot be replaced.
    PutFile("mail/1", "one");
    PutFile("mail/5", "five");
    HFile holder;
    ASSERT_TRUE(holder.Open(target.GetText(), 0x8013));  // read-write, deny all
    EXPECT_EQ(ServerError::FileCopyFailed, ThrownCode([&] { queue.AddCopy(H(FileDir() + "/mail/1"), target, false); }));
    EXPECT_EQ(ServerError::FileMoveFailed, ThrownCode([&] { queue.AddMove(H(FileDir() + "/mail/1"), target); }));
    FakeUpload upload("");
    EXPECT_EQ(ServerError::FileWriteFailed, ThrownCode([&] { queue.AddWrite(&upload, target); }));
    holder.Close();
    EXPECT_EQ(1u, queue.GetCount());

    // Empty paths queue nothing.
    EXPECT_FALSE(queue.AddRemove(HString()));
    EXPECT_FALSE(queue.AddWrite(&upload, HString()));
    EXPECT_FALSE(queue.AddCopy(H(FileDir() + "/mail/1"), HString(), false));
    EXPECT_EQ(1u, queue.GetCount());
}

TEST_F(HServerFileActionTest, RunStopsAtTheFirstFailureAndKeepsTheRest)
{
    PutFile("mail/1", "one");
    HServerFileActions queue;
    RemoveFileEntry(queue, "mail", 1, 0);
    // The source will be gone when the copy runs.
    EXPECT_TRUE(queue.AddCopy(H(FileDir() + "/mail/1"), H(FileDir() + "/mail/2"), false));
    RemoveFileEntry(queue, "mail", 7, 0);
    EXPECT_EQ(RequestError::UploadFailed, ThrownCode([&] { queue.Run(); }));
    EXPECT_EQ(2u, queue.GetCount());

    // Two removals of one path: the second finds nothing and is content.
    HServerFileActions twice;
    PutFile("mail/8", "x");
    RemoveFileEntry(twice, "mail", 8, 0);
    RemoveFileEntry(twice, "mail", 8, 0);
    twice.Run();
    EXPECT_EQ(0u, twice.GetCount());
    EXPECT_FALSE(IsFile((FileDir() + "/mail/8").c_str()));

    // A write whose upload has no file.
    HServerFileActions write;
    FakeUpload none("");
    EXPECT_TRUE(write.AddWrite(&none, H(FileDir() + "/x")));
    EXPECT_EQ(ServerError::FileWriteFailed, ThrownCode([&] { write.Run(); }));
}

TEST_F(HServerFileActionTest, TheSystemObjectRunsItsQueueAtCommit)
{
    PutFile("user/3/7", "data");
    systest::TestSystem system;
    WireSystemObject(system);
    RemoveFileEntry("user", 3, 7);
    RemoveFileEntry("user", 0, 7);  // no id: nothing queued
    EXPECT_EQ(1u, system.GetFileActions().GetCount());
    system.Close();  // the end of every request does not run it
    EXPECT_TRUE(IsFile((FileDir() + "/user/3/7").c_str()));
    system.Commit();
    EXPECT_FALSE(IsFile((FileDir() + "/user/3/7").c_str()));
    EXPECT_EQ(0u, system.GetFileActions().GetCount());
}

}  // namespace
