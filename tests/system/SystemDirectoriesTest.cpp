// The folders of the user data directory and the disk-space answers.

#include <gtest/gtest.h>

#include <string>

#include "system/SystemDirectories.h"
#include "tests/system/SystemTestSupport.h"

namespace {

class SystemDirectoriesTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        SetUserDataDirectory("");
        SetUserSubdirectoryNames(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    void UseNames() { SetUserSubdirectoryNames("lr/data", "lr/file", "lr/session", "lr/tmp", "lr/log", "lr/thumbnail"); }
};

TEST_F(SystemDirectoriesTest, FoldersJoinTheUserDirectoryAndKeepTheirOwnCells)
{
    SetUserDataDirectory("/srv/w/");
    UseNames();
    // Asked in either order, each folder answers its own cell.
    EXPECT_STREQ("/srv/w/lr/thumbnail", GetThumbnailDirectory());
    EXPECT_STREQ("/srv/w/lr/log", GetLogDirectory());
    EXPECT_STREQ("/srv/w/lr/thumbnail", GetThumbnailDirectory());
    EXPECT_STREQ("/srv/w/lr/data", GetDataDirectory());
    EXPECT_STREQ("/srv/w/lr/file", GetFileDirectory());
    EXPECT_STREQ("/srv/w/lr/session", GetSessionDirectory());
    EXPECT_STREQ("/srv/w/lr/tmp", GetTempDirectory());
}

TEST_F(SystemDirectoriesTest, SeparatorsAtTheJoinAndTheEnd)
{
    UseNames();
    // A directory ending in a backslash gets no extra slash.
    SetUserDataDirectory("/srv/w\\");
    EXPECT_STREQ("/srv/w\\lr/tmp", GetTempDirectory());
    // A directory without a separator gets one.
    SetUserDataDirectory("/srv/x");
    EXPECT_STREQ("/srv/x/lr/tmp", GetTempDirectory());
    // A trailing separator of the relative name goes.
    HString cell;
    EXPECT_STREQ("/srv/x/sub", GetUserSubdirectory(cell, "sub/"));
    // A filled cell is returned unchanged.
    EXPECT_STREQ("/srv/x/sub", GetUserSubdirectory(cell, "other"));
}

TEST_F(SystemDirectoriesTest, EmptyUserDirectoryGivesEmptyFoldersUntilSet)
{
    UseNames();
    EXPECT_STREQ("", GetDataDirectory());
    SetUserDataDirectory("/srv/w/");
    EXPECT_STREQ("/srv/w/lr/data", GetDataDirectory());
}

TEST_F(SystemDirectoriesTest, DataNameDefaultsToDataUntilTheNamesAreSet)
{
    EXPECT_STREQ("data", GetDataDirectoryName());
    UseNames();
    EXPECT_STREQ("lr/data", GetDataDirectoryName());
}

TEST_F(SystemDirectoriesTest, EnoughDiskSpaceAtTenMebibytes)
{
    EXPECT_TRUE(IsEnoughDiskSpace(true, 10485760));
    EXPECT_FALSE(IsEnoughDiskSpace(true, 10485759));
    EXPECT_FALSE(IsEnoughDiskSpace(true, 0));
    // A disk that cannot be asked does not stop the program.
    EXPECT_TRUE(IsEnoughDiskSpace(false, 0));
}

TEST_F(SystemDirectoriesTest, FreeBytesAsOneSignedNumber)
{
    const struct {
        uint32_t high;
        uint32_t low;
        int32_t expected;
    } cases[] = {
        {0, 0, 0},
        {0, 2147483647u, 2147483647},
        {0, 2147483648u, -1},
        {0, 0xFFFFFFFFu, -1},
        {1, 5, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, DiskFreeBytesToInt32(c.high, c.low)) << c.high << ":" << c.low;
}

TEST_F(SystemDirectoriesTest, DiskOfTheUserDirectory)
{
    uint32_t high = 0;
    uint32_t low = 0;
    // No user data directory: nothing to ask.
    EXPECT_FALSE(GetDiskFreeSpace(high, low));
    EXPECT_TRUE(HasEnoughDiskSpace());

    lrtest::ScratchDir scratch("lr-disk");
    SetUserDataDirectory((scratch.Path() + "/").c_str());
    EXPECT_TRUE(GetDiskFreeSpace(high, low));
    HDiskSpace space;
    EXPECT_TRUE(GetDiskFreeSpace64(space));
    int32_t bytes = 0;
    EXPECT_TRUE(GetDiskFreeBytes(bytes));
    EXPECT_EQ(DiskFreeBytesToInt32(space.high, space.low), bytes);

    SetUserDataDirectory((scratch.Path() + "/missing/").c_str());
    EXPECT_FALSE(GetDiskFreeSpace(high, low));
}

}  // namespace
