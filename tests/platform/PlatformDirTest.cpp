// Renames that take the cross-file-system way: the content arrives whole,
// the source goes only after the move has succeeded.
#include "platform/PlatformDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/TestSupport.h"
#include "platform/PlatformFault.h"

namespace {

using namespace platform;

class PlatformDirTest : public lrtest::ScratchDirTest {
protected:
    PlatformDirTest() : ScratchDirTest("lr-pdir") {}
    void TearDown() override { ArmFaults(""); }
};

TEST_F(PlatformDirTest, ForcedCrossFileSystemMovesCopyThenRemoveTheSource) {
    ArmFaults("dir.cross-device-renames=1");
    const std::string bytes = std::string("raw\0mail", 8);
    Put(dir_ + "/a", bytes);
    Put(dir_ + "/b", "old");
    EXPECT_EQ(RenameReplace((dir_ + "/a").c_str(), (dir_ + "/b").c_str()), 0);
    EXPECT_EQ(Get(dir_ + "/b"), bytes);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/a"));

    // A move that cannot complete keeps the source as it was.
    Put(dir_ + "/c", bytes);
    EXPECT_NE(RenameReplace((dir_ + "/c").c_str(), (dir_ + "/missing/c").c_str()), 0);
    EXPECT_EQ(Get(dir_ + "/c"), bytes);
    Put(dir_ + "/d", "kept");
    EXPECT_NE(RenameNoReplace((dir_ + "/c").c_str(), (dir_ + "/d").c_str()), 0);
    EXPECT_EQ(Get(dir_ + "/c"), bytes);
    EXPECT_EQ(Get(dir_ + "/d"), "kept");
}

// The move of a file only its own run opens asks nobody, and still never
// replaces what stands at the target.
TEST_F(PlatformDirTest, APrivateMoveKeepsAnExistingTarget) {
    Put(dir_ + "/mail", "raw");
    Put(dir_ + "/taken", "kept");
    EXPECT_NE(RenamePrivateNoReplace((dir_ + "/mail").c_str(), (dir_ + "/taken").c_str()), 0);
    EXPECT_EQ(Get(dir_ + "/taken"), "kept");
    EXPECT_EQ(Get(dir_ + "/mail"), "raw");
    EXPECT_EQ(RenamePrivateNoReplace((dir_ + "/mail").c_str(), (dir_ + "/free").c_str()), 0);
    EXPECT_EQ(Get(dir_ + "/free"), "raw");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/mail"));
}

}  // namespace
