// Paths of stored files from their component lists.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "server/StoredFilePaths.h"
#include "system/FileLinks.h"
#include "system/HEnvObject.h"
#include "system/SystemDirectories.h"
#include "tests/TestSupport.h"

namespace {

// Checks how component lists become paths below a base directory, and when directories are made on
// disk. The fixture points the process-wide directory settings into a scratch directory, so
// expected paths start with dir_ + "/lr/file"; the document root case takes its base from the
// environment instead.
class StoredFilePathsTest : public lrtest::ScratchDirTest {
protected:
    StoredFilePathsTest() : lrtest::ScratchDirTest("lr-storedfile") {}
    void SetUp() override
    {
        lrtest::ScratchDirTest::SetUp();
        SetUserDataDirectory((dir_ + "/").c_str());
        SetFileDataDirectory("lr/file");
    }
    void TearDown() override
    {
        // These settings outlive the fixture object, so without this step later tests in the
        // process would still resolve paths into this scratch directory.
        SetFileDataDirectory("file");
        SetUserDataDirectory("");
    }
};

TEST_F(StoredFilePathsTest, ListAndFilePathsCreateOnlyDirectories)
{
    HFileListPath description;
    description.components = {"m1", "m1-5", "File"};
    HString path;
    // The list path leaves out the last component: m1, m1-5, File gives m1/m1-5. With false as the
    // last argument nothing is created.
    ASSERT_TRUE(MakeFileListPath(description, path, false));
    EXPECT_EQ(std::string(path.GetText()), dir_ + "/lr/file/m1/m1-5");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/lr/file/m1"));

    ASSERT_TRUE(MakeFilePath(description, path, true));
    EXPECT_EQ(std::string(path.GetText()), dir_ + "/lr/file/m1/m1-5/File");
    EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/lr/file/m1/m1-5"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/lr/file/m1/m1-5/File"));

    // Clears what MakeFilePath created, so the directories checked next can only come from
    // MakeFileListPath.
    std::filesystem::remove_all(dir_ + "/lr");
    ASSERT_TRUE(MakeFileListPath(description, path, true));
    EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/lr/file/m1/m1-5"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/lr/file/m1/m1-5/File"));
}

TEST_F(StoredFilePathsTest, EdgeListsAndRefusedComponents)
{
    HFileListPath description;
    // The marker text shows that a refused call leaves the output string as it was.
    HString path("untouched");
    EXPECT_FALSE(MakeFileListPath(description, path, false));
    EXPECT_FALSE(MakeFilePath(description, path, false));
    EXPECT_STREQ(path.GetText(), "untouched");

    // A lone component is the file name, leaving the base itself as the list path, without a
    // trailing slash.
    description.components = {"only"};
    ASSERT_TRUE(MakeFileListPath(description, path, false));
    EXPECT_EQ(std::string(path.GetText()), dir_ + "/lr/file");

    // Creation is requested here, so the check after the loop proves that a bad component is
    // refused before the valid "m1" ahead of it is created.
    for (const char* bad : {"..", ".", "a/b", "a\\..\\b"}) {
        description.components = {"m1", bad, "File"};
        EXPECT_FALSE(MakeFilePath(description, path, true)) << bad;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/lr/file/m1"));
}

TEST_F(StoredFilePathsTest, DocumentRootBase)
{
    const char* saved[] = {"PATH_TRANSLATED", "PATH_INFO", "DOCUMENT_ROOT"};
    for (const char* name : saved)
        unsetenv(name);
    HFileListPath description;
    description.components = {"img", "a.png"};
    description.documentRoot = 1;
    HString path;
    // With the three variables unset, a document root path has no base, and both calls must fail.
    EXPECT_FALSE(MakeFileListPath(description, path, false));
    EXPECT_FALSE(MakeFilePath(description, path, false));

    // The trailing slash must not be doubled in the joined path.
    setenv("DOCUMENT_ROOT", (dir_ + "/htdocs/").c_str(), 1);
    ASSERT_TRUE(MakeFilePath(description, path, false));
    EXPECT_EQ(std::string(path.GetText()), dir_ + "/htdocs/img/a.png");
    unsetenv("DOCUMENT_ROOT");
}

}  // namespace
