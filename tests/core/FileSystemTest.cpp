// Paths, one-call wrappers, directory trees (with links pointing out of the
// tree) and the program clock.
#include "core/FileSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/HFile.h"
#include "core/HItems.h"
#include "core/HString.h"
#include "platform/PlatformClock.h"
#include "tests/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Fixture for the tests that touch real files. Everything lies below the scratch directory dir_,
// and outside_ does too, so counts of dir_'s entries must include it.
class FileSystemTest : public lrtest::ScratchDirTest {
protected:
    FileSystemTest() : ScratchDirTest("lr-fs") {}
    void SetUp() override {
        ScratchDirTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function. Without this check the
        // set-up would go on with a dir_ that may not exist.
        if (HasFatalFailure())
            return;
        // A directory outside the trees under test that links point to.
        outside_ = dir_ + "/outside";
        fs::create_directories(outside_);
        Put(outside_ + "/keep.txt", "outside data");
    }

    // tree/a.log, tree/B.LOG, tree/c.txt, tree/sub/d.log, tree/sub/deep/e.log,
    // tree/release.2/f, tree/link -> outside
    std::string MakeTree() {
        std::string tree = dir_ + "/tree";
        // Also makes tree/sub on the way. The std::filesystem calls here throw on failure, so a
        // broken set-up ends the test instead of giving a half-built tree.
        fs::create_directories(tree + "/sub/deep");
        fs::create_directories(tree + "/release.2");
        // The six files have the lengths 2, 3, 1, 4, 5 and 6. GetDirectorySize is tested against
        // their sum, so a changed text here changes that total.
        Put(tree + "/a.log", "aa");
        Put(tree + "/B.LOG", "bbb");
        Put(tree + "/c.txt", "c");
        Put(tree + "/sub/d.log", "dddd");
        Put(tree + "/sub/deep/e.log", "eeeee");
        Put(tree + "/release.2/f", "ffffff");
        // This throws if the link already exists, so a test may call MakeTree again only after the
        // old tree has been emptied or deleted.
        fs::create_directory_symlink(outside_, tree + "/link");
        return tree;
    }
    // Checks content and entry count together: the first catches a deleted or overwritten
    // keep.txt, the second a file written into the directory through a link.
    void ExpectOutsideUntouched() {
        EXPECT_EQ(Get(outside_ + "/keep.txt"), "outside data");
        EXPECT_EQ(std::distance(fs::directory_iterator(outside_), fs::directory_iterator()), 1);
    }

    std::string outside_;
};

std::vector<std::string> Items(const StringList& list) {
    std::vector<std::string> out;
    // GetNext returns the item at pos and moves pos on; pos becomes null after the last item,
    // which ends the loop. An empty list starts with null and gives an empty vector.
    for (HPosition pos = list.GetHeadPosition(); pos;) out.push_back(list.GetNext(pos)->GetText());
    return out;
}

using Strings = std::vector<std::string>;

TEST(PathTest, Tests) {
    EXPECT_TRUE(IsPathSeparator('/'));
    EXPECT_TRUE(IsPathSeparator('\\'));
    EXPECT_FALSE(IsPathSeparator(':'));
    EXPECT_TRUE(IsAbsolutePath("/x"));
    // A leading backslash counts as the root just like a slash.
    EXPECT_TRUE(IsAbsolutePath("\\x"));
    EXPECT_FALSE(IsAbsolutePath("x/y"));
    EXPECT_FALSE(IsAbsolutePath("C:/x"));  // no drive letters here
    EXPECT_FALSE(IsAbsolutePath(nullptr));
}

TEST(PathTest, FileNameAndTitle) {
    struct Case {
        const char* path;
        const char* name;
        const char* title;
    } cases[] = {
        {"/dir/file.txt", "file.txt", "file"},
        {"dir\\a.b.c", "a.b.c", "a.b"},
        {"file", "file", "file"},
        {"dir/", "", ""},
    };
    // The title is the name cut at its last dot, so "a.b.c" gives "a.b", and a name without a dot
    // stays whole. A path ending in a separator succeeds with an empty name.
    for (const auto& c : cases) {
        HString name, title;
        EXPECT_TRUE(ExtractFileName(c.path, name));
        EXPECT_STREQ(name.GetText(), c.name);
        EXPECT_TRUE(ExtractFileTitle(c.path, title));
        EXPECT_STREQ(title.GetText(), c.title);
    }
    HString out;
    // Unlike "dir/", an empty or null path is a failure, not an empty name.
    EXPECT_FALSE(ExtractFileName("", out));
    EXPECT_FALSE(ExtractFileName(nullptr, out));
    // The separator before the last component is dropped here, whereas GetAbsoluteDirectory keeps
    // a trailing one.
    EXPECT_TRUE(GetDirectoryName(HString("a/b/c"), out));
    EXPECT_STREQ(out.GetText(), "a/b");
}

// Fixture for functions that depend on the current directory. That directory belongs to the whole
// process, so it has to be restored after each test or later tests would run in the wrong place.
class CwdTest : public lrtest::ScratchDirTest {
protected:
    CwdTest() : ScratchDirTest("lr-cwd") {}
    void SetUp() override {
        // Must come before ChangeDirectory, because TearDown returns to the directory saved here.
        ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
        ScratchDirTest::SetUp();
        if (HasFatalFailure())
            return;
        // getcwd reports a path with symbolic links resolved. If the scratch directory were
        // reached through a link, the string comparisons with dir_ would fail without this step.
        dir_ = fs::canonical(dir_).string();
        ASSERT_EQ(ChangeDirectory(dir_.c_str()), 0);
    }
    // Back out before the directory goes with the fixture.
    void TearDown() override { EXPECT_EQ(chdir(saved_), 0); }
    char saved_[4096];
};

TEST_F(CwdTest, FullAndAbsoluteDirectoryPaths) {
    HString out;
    EXPECT_TRUE(GetFullPath("a/b.txt", out));
    EXPECT_EQ(std::string(out.GetText()), dir_ + "/a/b.txt");
    EXPECT_TRUE(GetFullPath("a\\.\\b.txt", out));  // nothing resolved, '\\' turned
    EXPECT_EQ(std::string(out.GetText()), dir_ + "/a/./b.txt");
    EXPECT_TRUE(GetFullPath("\\x\\y", out));
    EXPECT_STREQ(out.GetText(), "/x/y");
    EXPECT_FALSE(GetFullPath("", out));

    struct Case {
        const char* path;
        std::string expected;
    } cases[] = {
        {"/var/log/x.log", "/var/log/"},
        {"a\\b\\c.txt", dir_ + "/a/b/"},
        {"./c.txt", dir_ + "/"},
        {"c.txt", dir_ + "/"},
    };
    // The result is absolute and ends in a slash. For "./c.txt" and "c.txt" alike it is the
    // current directory plus "/", with no "./" left in it.
    for (const auto& c : cases) {
        EXPECT_TRUE(GetAbsoluteDirectory(c.path, out));
        EXPECT_EQ(std::string(out.GetText()), c.expected) << c.path;
    }

    char buffer[4096];
    EXPECT_STREQ(GetCurrentDirUTF8(buffer, sizeof buffer), dir_.c_str());
    EXPECT_EQ(GetCurrentDirUTF8(buffer, int(dir_.size())), nullptr);  // no room for the NUL
}

TEST_F(CwdTest, SplitAndNormalize) {
    StringList parts;
    // Both kinds of separator split, and leading, doubled or trailing ones produce no empty parts.
    EXPECT_TRUE(SplitPath("\\a//b/c\\", parts));
    EXPECT_EQ(Items(parts), (Strings{"a", "b", "c"}));
    EXPECT_FALSE(SplitPath("", parts));

    struct Case {
        const char* path;
        const char* normalized;  // null: fails
    } cases[] = {
        {"/a/./b/../c", "/a/c"},
        {"\\a\\.", "/a"},
        {"/a/..", "/"},
        {"/..", nullptr},
        {"/a/../..", nullptr},
        {"/a//b/", "/a/b"},
    };
    for (const auto& c : cases) {
        HString out;
        // A ".." removes the component before it, and it fails when none is left. "/a/../.." drops
        // "a" with the first ".." and has nothing for the second, while "/a/.." ends exactly at
        // the root and is valid.
        EXPECT_EQ(NormalizePath(c.path, out), c.normalized != nullptr) << c.path;
        if (c.normalized) { EXPECT_STREQ(out.GetText(), c.normalized); }
    }
    HString out;
    // A relative path is first taken from the current directory. No "x" is created in this test,
    // so the ".." is resolved on the text and not by looking at the disk.
    EXPECT_TRUE(NormalizePath("x/../y", out));
    EXPECT_EQ(std::string(out.GetText()), dir_ + "/y");
    StringList normalized;
    EXPECT_TRUE(SplitNormalizedPath("/p/q/../r", normalized));
    EXPECT_EQ(Items(normalized), (Strings{"p", "r"}));
}

TEST_F(CwdTest, WalkWithoutDirectoryPart) {
    // Relative names land in the scratch directory because SetUp made it the current one.
    fs::create_directory("sub");
    std::ofstream("a.log") << "x";
    StringList list;
    EXPECT_TRUE(ListDirectory(".", list, kWalkFile | kWalkDirectory));
    // With no directory part to prefix, entries come back as bare names, without "./".
    EXPECT_EQ(Items(list), (Strings{"a.log", "sub"}));
    StringList pattern;
    // The pattern is matched without regard to case, so "*.LOG" finds a.log.
    EXPECT_TRUE(ListDirectory("*.LOG", pattern, kWalkFile));
    EXPECT_EQ(Items(pattern), (Strings{"a.log"}));
    // Without '*' and without separator the target is a directory.
    StringList none;
    EXPECT_FALSE(ListDirectory("a.log", none, kWalkFile));
    StringList sub;
    // An empty directory is a successful walk with no entries; false is kept for a target that
    // cannot be walked.
    EXPECT_TRUE(ListDirectory("sub", sub, kWalkFile | kWalkDirectory));
    EXPECT_TRUE(Items(sub).empty());
}

TEST_F(FileSystemTest, OneCallWrappers) {
    std::string file = dir_ + "/f.txt";
    Put(file, "12345");
    EXPECT_TRUE(IsFile(file.c_str()));
    EXPECT_FALSE(IsDirectory(file.c_str()));
    EXPECT_TRUE(IsDirectory(dir_.c_str()));
    EXPECT_FALSE(IsFile(dir_.c_str()));
    EXPECT_FALSE(IsFile((dir_ + "/none").c_str()));
    EXPECT_EQ(GetFileSizeByName(file.c_str()), 5);
    EXPECT_EQ(GetFileSizeByName((dir_ + "/none").c_str()), -1);
    HFileStatus status;
    EXPECT_EQ(GetFileStatus(dir_.c_str(), status), 0);
    EXPECT_TRUE(status.isDirectory);

    EXPECT_EQ(MakeDirectory((dir_ + "/d").c_str()), 0);
    // An existing directory is an error here, while CreateDirectories accepts one.
    EXPECT_NE(MakeDirectory((dir_ + "/d").c_str()), 0);
    EXPECT_EQ(RemoveFile(file.c_str()), 0);
    // The file went with the call above, so from here on each removal meets a missing file. The
    // retrying form has to give up and return false.
    EXPECT_EQ(RemoveFile(file.c_str()), -1);
    EXPECT_FALSE(TryRemoveFile(file.c_str()));
    EXPECT_FALSE(RemoveFileWithRetry(file.c_str(), 3, 1));

    char buffer[8];
    EXPECT_FALSE(GetWindowsDirectoryUTF8(buffer, sizeof buffer));
}

TEST_F(FileSystemTest, FilesHeldOpenAreNotRemovedOrMoved) {
    std::string file = dir_ + "/held.txt";
    Put(file, "x");
    HFile f;
    // POSIX itself lets an open file be unlinked or renamed, so the refusals below depend on the
    // library noticing this open handle. It must stay open until the checks are done.
    ASSERT_TRUE(f.Open(file.c_str(), 0x8021));
    EXPECT_EQ(RemoveFile(file.c_str()), -1);
    // Read directly after the failed removal, before another file operation can set a different
    // cause.
    EXPECT_EQ(GetFileErrorCause(), kFileErrorSharingViolation);
    // The target does not exist and replacing is allowed, so the held source is the only reason to
    // refuse.
    EXPECT_FALSE(MoveFileTo(file.c_str(), (dir_ + "/moved").c_str(), false));
    EXPECT_TRUE(IsFile(file.c_str()));
    f.Close();
    EXPECT_TRUE(RemoveFileWithRetry(file.c_str(), 2, 1));
}

TEST_F(FileSystemTest, MoveNeverLosesTheDestination) {
    std::string a = dir_ + "/a", b = dir_ + "/b";
    Put(a, "new");
    Put(b, "old");
    // keepExisting: refused, both kept.
    EXPECT_FALSE(MoveFileTo(a.c_str(), b.c_str(), true));
    // POSIX rename would replace b silently; RenameFile must refuse an existing target.
    EXPECT_EQ(RenameFile(a.c_str(), b.c_str()), -1);
    EXPECT_EQ(Get(b), "old");
    // A move that fails leaves the destination as it was.
    EXPECT_FALSE(MoveFileTo((dir_ + "/missing").c_str(), b.c_str(), false));
    EXPECT_EQ(Get(b), "old");
    // Replacing.
    EXPECT_TRUE(MoveFileTo(a.c_str(), b.c_str(), false));
    EXPECT_EQ(Get(b), "new");
    EXPECT_FALSE(IsFile(a.c_str()));
    EXPECT_EQ(RenameFile(b.c_str(), a.c_str()), 0);
    // The rename above moved b back to a, so b no longer exists and keepExisting has nothing to
    // protect.
    EXPECT_TRUE(MoveFileWithRetry(a.c_str(), b.c_str(), true, 2, 1));
    EXPECT_EQ(Get(b), "new");
}

TEST_F(FileSystemTest, MoveAcrossFileSystems) {
    struct stat here, shm;
    // rename cannot cross file systems, so this path needs a target on another device. The test is
    // skipped where /dev/shm is absent, on the same device or not writable.
    if (stat("/dev/shm", &shm) != 0 || stat(dir_.c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
        access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system to move to";
    // mkdtemp writes the final name into this array, so it must be writable and not a pointer to a
    // literal.
    char pattern[] = "/dev/shm/lr-fs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string other = pattern;
    std::string source = dir_ + "/s.bin", target = other + "/t.bin";
    Put(source, std::string(100000, 'z'));
    Put(target, "old");
    EXPECT_FALSE(MoveFileTo(source.c_str(), target.c_str(), true));
    EXPECT_EQ(Get(target), "old");
    EXPECT_TRUE(MoveFileTo(source.c_str(), target.c_str(), false));
    EXPECT_EQ(Get(target), std::string(100000, 'z'));
    EXPECT_FALSE(IsFile(source.c_str()));
    // Only the target is left in the directory: no temporary names stay.
    EXPECT_EQ(std::distance(fs::directory_iterator(other), fs::directory_iterator()), 1);
    // This directory lies outside dir_, so the test has to remove it itself.
    fs::remove_all(other);
}

TEST_F(FileSystemTest, CopyFileTo) {
    std::string a = dir_ + "/a", b = dir_ + "/b";
    Put(a, "content");
    // A fixed time in the past for access and modification. A copy that did not carry the time
    // over would show the present and fail the check on modifyTime.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
    EXPECT_TRUE(CopyFileTo(a.c_str(), b.c_str(), true));
    EXPECT_EQ(Get(b), "content");
    HFileStatus status;
    ASSERT_EQ(GetFileStatus(b.c_str(), status), 0);
    EXPECT_EQ(status.modifyTime, 1000000000);
    // Source and copy now differ, so a copy that wrongly overwrote b would be seen.
    Put(a, "changed");
    EXPECT_FALSE(CopyFileTo(a.c_str(), b.c_str(), true));
    EXPECT_EQ(Get(b), "content");
    EXPECT_TRUE(CopyFileTo(a.c_str(), b.c_str(), false));
    EXPECT_EQ(Get(b), "changed");
    EXPECT_FALSE(CopyFileTo((dir_ + "/none").c_str(), b.c_str(), false));
    EXPECT_FALSE(CopyFileTo(dir_.c_str(), b.c_str(), false));
    // The three entries are a, b and the fixture's outside directory. A partial or temporary file
    // left by a failed copy would make it four.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

TEST_F(FileSystemTest, CreateDirectoriesWithParentsAndRollBack) {
    std::string base = dir_ + "/a";
    fs::create_directory(base);
    EXPECT_TRUE(CreateDirectories((base + "/b/c/").c_str(), true));
    EXPECT_TRUE(IsDirectory((base + "/b/c").c_str()));
    EXPECT_TRUE(CreateDirectories((base + "\\b\\c").c_str(), true));  // already there
    // Without the parents flag the missing "x" makes the call fail.
    EXPECT_FALSE(CreateDirectories((base + "/x/y").c_str(), false));

    // The last component cannot be made (name too long): what was created
    // on the way is removed again.
    std::string tooLong = base + "/n/m/" + std::string(300, 'z');
    EXPECT_FALSE(CreateDirectories(tooLong.c_str(), true));
    // With n gone, m below it is gone too. Only what this call created may be rolled back, not
    // base.
    EXPECT_FALSE(IsDirectory((base + "/n").c_str()));
    EXPECT_FALSE(CreateDirectories("", true));
}

TEST_F(FileSystemTest, WalkPatternsFlagsAndRecursion) {
    std::string tree = MakeTree();
    StringList logs;
    EXPECT_TRUE(ListDirectory((tree + "/*.log").c_str(), logs, kWalkFile));
    // Names are ordered without regard to case: a plain byte comparison would put B.LOG before
    // a.log. Each result carries the directory part of the pattern.
    EXPECT_EQ(Items(logs), (Strings{tree + "/a.log", tree + "/B.LOG"}));

    StringList files;
    EXPECT_TRUE(ListDirectory((tree + "/").c_str(), files, kWalkFile));
    EXPECT_EQ(Items(files), (Strings{tree + "/a.log", tree + "/B.LOG", tree + "/c.txt", tree + "/link"}));

    std::vector<std::pair<std::string, int>> seen;
    // Captures nothing, so it can be passed as a plain function pointer; the vector arrives
    // through data. A nonzero return continues the walk.
    auto record = [](const char* path, int kind, void* data) {
        static_cast<std::vector<std::pair<std::string, int>>*>(data)->emplace_back(path, kind);
        return 1;
    };
    EXPECT_TRUE(WalkDirectory(tree.c_str(), kWalkFile | kWalkDirectory, true, record, &seen));
    std::vector<std::pair<std::string, int>> expected = {
        {tree + "/a.log", 1},          {tree + "/B.LOG", 1},
        {tree + "/c.txt", 1},          {tree + "/link", 1},  // a link is a file, never entered
        {tree + "/release.2", 2},      {tree + "/sub", 2},
        {tree + "/release.2/f", 1},    {tree + "/sub/d.log", 1},
        {tree + "/sub/deep", 2},       {tree + "/sub/deep/e.log", 1},
    };
    // The order is checked as well: all entries of a directory are reported before any of its
    // subdirectories is entered, so tree/sub comes before tree/release.2/f.
    EXPECT_EQ(seen, expected);

    // Only reported directories are entered: files alone stay on top.
    seen.clear();
    EXPECT_TRUE(WalkDirectory(tree.c_str(), kWalkFile, true, record, &seen));
    // The four are a.log, B.LOG, c.txt and the link.
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_FALSE(WalkDirectory(tree.c_str(), 0, true, record, &seen));

    // A callback object that stops after two entries.
    struct Stopper : HWalkHandler {
        int calls = 0;
        // The first call gives 1 < 2 and continues, the second 2 < 2 and stops. A stopped walk
        // returns false, and the tree's four top-level files would otherwise make four calls.
        int operator()(const char*, int) override { return ++calls < 2; }
    } stopper;
    WalkCallback object;
    object.userData = &stopper;
    // Tells the walk to treat userData as an HWalkHandler and call its operator(), instead of
    // passing it to a function.
    object.isObject = true;
    EXPECT_FALSE(WalkDirectory(tree.c_str(), kWalkFile, false, object));
    EXPECT_EQ(stopper.calls, 2);
    EXPECT_FALSE(WalkDirectory((dir_ + "/none").c_str(), kWalkFile, false, record, &seen));
}

TEST_F(FileSystemTest, DirectorySizeCountsOnlyTheTree) {
    std::string tree = MakeTree();
    // The sum is 21. Following the link would add the 12 bytes of keep.txt and give 33.
    EXPECT_EQ(GetDirectorySize(tree.c_str()), 2 + 3 + 1 + 4 + 5 + 6);
    EXPECT_EQ(GetDirectorySize((dir_ + "/none").c_str()), -1);
}

TEST_F(FileSystemTest, CopyTreeCopiesEverySubdirectoryAndLinksAsLinks) {
    std::string tree = MakeTree();
    // A sibling whose name differs from release.2 only by the dot, so that both kinds of name are
    // copied side by side.
    fs::create_directory(tree + "/release2");
    Put(tree + "/release2/g", "g");
    std::string copy = dir_ + "/copy";
    EXPECT_TRUE(CopyDirectoryTree(tree.c_str(), copy.c_str()));
    EXPECT_EQ(Get(copy + "/release.2/f"), "ffffff");  // a dot in the name does not matter
    EXPECT_EQ(Get(copy + "/release2/g"), "g");
    EXPECT_EQ(Get(copy + "/sub/deep/e.log"), "eeeee");
    // Fatal on purpose: read_symlink below throws if the entry is not a link.
    ASSERT_TRUE(fs::is_symlink(copy + "/link"));
    EXPECT_EQ(fs::read_symlink(copy + "/link"), fs::path(outside_));
    ExpectOutsideUntouched();

    // An existing file in the target stops the copy.
    EXPECT_FALSE(CopyDirectoryTree(tree.c_str(), copy.c_str()));
    EXPECT_FALSE(CopyDirectory(tree.c_str(), copy.c_str(), false));
    EXPECT_FALSE(CopyDirectory((dir_ + "/none").c_str(), (dir_ + "/c2").c_str(), true));
    // No d.log exists in c2 yet, so nothing stops this copy.
    EXPECT_TRUE(CopyDirectory((tree + "/sub").c_str(), (dir_ + "/c2").c_str(), false));
    EXPECT_EQ(Get(dir_ + "/c2/d.log"), "dddd");
}

TEST_F(FileSystemTest, CopyTreeDoesNotWriteThroughALinkInTheTarget) {
    std::string tree = MakeTree();
    std::string copy = dir_ + "/copy";
    fs::create_directory(copy);
    fs::create_directory_symlink(outside_, copy + "/sub");  // a trap in the target
    // The tree has a real directory sub where the target has a link. Writing through it would put
    // d.log into outside_ and raise its entry count to 2.
    EXPECT_FALSE(CopyDirectoryTree(tree.c_str(), copy.c_str()));
    ExpectOutsideUntouched();
}

TEST_F(FileSystemTest, RemoveTreeRemovesLinksNotTheirTargets) {
    std::string tree = MakeTree();
    EXPECT_TRUE(RemoveDirectoryContents((tree + "/").c_str()));
    // Only the contents go; the directory itself stays.
    EXPECT_TRUE(fs::is_empty(tree));
    ExpectOutsideUntouched();
    MakeTree();
    EXPECT_TRUE(DeleteDirectory(tree.c_str(), true));
    EXPECT_FALSE(fs::exists(tree));
    ExpectOutsideUntouched();
    EXPECT_FALSE(DeleteDirectory(tree.c_str(), true));
    EXPECT_FALSE(DeleteDirectoryRetry(tree.c_str(), false, 2, 1));
    fs::create_directory(tree);
    // With the flag false an empty directory can still be deleted; the failure above came from the
    // directory being absent.
    EXPECT_TRUE(DeleteDirectoryRetry(tree.c_str(), false, 2, 1));
}

TEST_F(FileSystemTest, RemoveTreeStopsAtAFileHeldOpen) {
    std::string tree = MakeTree();
    HFile f;
    ASSERT_TRUE(f.Open((tree + "/sub/d.log").c_str(), 0x8001));
    EXPECT_FALSE(DeleteDirectory(tree.c_str(), true));
    // Only the held file is sure to survive. The failed deletion is not undone, so nothing is
    // checked about the other files.
    EXPECT_TRUE(IsFile((tree + "/sub/d.log").c_str()));
    f.Close();
    EXPECT_TRUE(DeleteDirectory(tree.c_str(), true));
}

TEST(EnvironmentTest, GetAndPut) {
    HString value;
    EXPECT_EQ(PutEnvironment("LR_H4_TEST=abc"), 0);
    EXPECT_STREQ(GetEnvUTF8("LR_H4_TEST", &value), "abc");
    EXPECT_STREQ(value.GetText(), "abc");
    EXPECT_STREQ(GetEnvUTF8("LR_H4_TEST"), "abc");
    // An empty value removes the variable, so the lookup returns null and not "". It also leaves
    // the environment clear for later tests.
    EXPECT_EQ(PutEnvironment("LR_H4_TEST="), 0);
    EXPECT_EQ(GetEnvUTF8("LR_H4_TEST"), nullptr);
    // The text needs an '=' with a name in front of it.
    EXPECT_EQ(PutEnvironment("noequals"), -1);
    EXPECT_EQ(PutEnvironment("=x"), -1);
}

TEST(CalendarTest, DaysInMonth) {
    struct Case {
        int year, month, days;
    } cases[] = {{2024, 2, 29}, {2023, 2, 28}, {2000, 2, 29}, {2037, 12, 31}, {2023, 4, 30},
                 {1969, 5, 0},  {2038, 1, 0},  {2023, 0, 0},  {2023, 13, 0}};
    // Zero marks a year or month out of range: 1969 and 2038 are refused, December 2037 is still
    // valid. 2000 is a leap year because it is divisible by 400.
    for (const auto& c : cases) EXPECT_EQ(GetDaysInMonth(c.year, c.month), c.days) << c.year << "-" << c.month;
}

TEST(ProgramClockTest, PinRunsOnAndReleases) {
    int32_t real = GetCurrentTimeStamp();
    SetCurrentTimeStamp(1000000000);
    // A pinned clock runs on with real time, so a second may tick over between the two calls.
    EXPECT_LE(GetCurrentTimeStamp() - 1000000000, 1);
    SetCurrentTimeStamp(1500000000);  // the first pin's real time is kept
    EXPECT_LE(GetCurrentTimeStamp() - 1500000000, 1);
    // Zero releases the pin. The clock is shared by the process, so a test that skipped this would
    // hand a false time to the next one.
    SetCurrentTimeStamp(0);
    EXPECT_LE(GetCurrentTimeStamp() - real, 2);
}

TEST(ProgramClockTest, FrozenClockStandsStillUntilReleased) {
    FreezeCurrentTimeStamp(1000000000);
    // Long enough for a real second to pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(GetCurrentTimeStamp(), 1000000000);
    // Pinning a frozen clock moves its value but does not start it; only the release with 0 ends
    // the freeze.
    SetCurrentTimeStamp(1000000010);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(GetCurrentTimeStamp(), 1000000010) << "a later pin keeps it still";
    SetCurrentTimeStamp(0);
    SetCurrentTimeStamp(1000000000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // 1100 ms always crosses at least one whole-second boundary, so a running clock must have
    // advanced by 1 or more.
    EXPECT_GE(GetCurrentTimeStamp(), 1000000001) << "released, a pin runs on again";
    SetCurrentTimeStamp(0);
}

}  // namespace
