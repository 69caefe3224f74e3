// The failed log-in counter: locks after five failures inside the window,
// per account and per client address, shared through its file.
#include "system/HLoginThrottle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/TestSupport.h"

namespace {

class LoginThrottleTest : public lrtest::ScratchDirTest {
protected:
    LoginThrottleTest() : ScratchDirTest("lr-throttle") {}
    std::string Path() const { return dir_ + "/loginfail"; }
};

TEST_F(LoginThrottleTest, FiveFailuresLockTheAccountAndTheAddressForAQuarterHour)
{
    HLoginThrottle throttle(Path().c_str());
    const int32_t t = 1700000000;
    for (int i = 0; i < 4; i++) {
        EXPECT_FALSE(throttle.IsLocked("Ann", "10.0.0.1", t + i));
        throttle.RecordFailure("Ann", "10.0.0.1", t + i);
    }
    EXPECT_FALSE(throttle.IsLocked("ann", "10.0.0.1", t + 4));
    throttle.RecordFailure("ANN", "10.0.0.1", t + 4);
    // Account names count without regard to ASCII case; a second object
    // sees the same file.
    HLoginThrottle other(Path().c_str());
    EXPECT_TRUE(other.IsLocked("ann", "", t + 5));
    EXPECT_TRUE(other.IsLocked("bob", "10.0.0.1", t + 5));
    EXPECT_FALSE(other.IsLocked("bob", "10.0.0.2", t + 5));
    EXPECT_TRUE(other.IsLocked("ann", "", t + 4 + HLoginThrottle::kLockSeconds - 1));
    EXPECT_FALSE(other.IsLocked("ann", "10.0.0.1", t + 4 + HLoginThrottle::kLockSeconds));
    // No account name or password text is kept in the file.
    EXPECT_EQ(lrtest::ReadFile(Path()).find("ann"), std::string::npos);
}

TEST_F(LoginThrottleTest, OldFailuresExpireAndASuccessResetsTheAccount)
{
    HLoginThrottle throttle(Path().c_str());
    const int32_t t = 1700000000;
    for (int i = 0; i < 4; i++)
        throttle.RecordFailure("ann", "10.0.0.1", t);
    // Outside the window the count starts over.
    throttle.RecordFailure("ann", "10.0.0.2", t + HLoginThrottle::kWindowSeconds);
    EXPECT_FALSE(throttle.IsLocked("ann", "", t + HLoginThrottle::kWindowSeconds));

    for (int i = 0; i < 3; i++)
        throttle.RecordFailure("bob", "10.0.0.3", t);
    throttle.RecordSuccess("bob", t);
    throttle.RecordFailure("bob", "10.0.0.3", t);
    EXPECT_FALSE(throttle.IsLocked("bob", "", t));
    // The address keeps its count: the fifth failure from it locks it.
    EXPECT_FALSE(throttle.IsLocked("", "10.0.0.3", t));
    throttle.RecordFailure("carl", "10.0.0.3", t);
    EXPECT_TRUE(throttle.IsLocked("", "10.0.0.3", t));
    EXPECT_FALSE(throttle.IsLocked("bob", "", t));
}

TEST_F(LoginThrottleTest, UnreadableRecordsAreSkipped)
{
    lrtest::WriteFile(Path(), "garbage\nx y z\n");
    HLoginThrottle throttle(Path().c_str());
    EXPECT_FALSE(throttle.IsLocked("ann", "10.0.0.1", 1700000000));
    throttle.RecordFailure("ann", "10.0.0.1", 1700000000);
    EXPECT_EQ(lrtest::ReadFile(Path()).find("garbage"), std::string::npos);
}

}  // namespace

#include "system/LoginKey.h"
#include "system/SystemDirectories.h"

namespace {

class LoginKeyTest : public lrtest::ScratchDirTest {
protected:
    LoginKeyTest() : ScratchDirTest("lr-loginkey") {}
    void TearDown() override
    {
        SetUserDataDirectory("");
        SetUserSubdirectoryNames(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
};

TEST_F(LoginKeyTest, KeyIsMadeOnceWithGroupModeAndKeysTheDigest)
{
    SetUserDataDirectory((dir_ + "/").c_str());
    SetUserSubdirectoryNames("data", nullptr, nullptr, nullptr, nullptr, nullptr);
    std::filesystem::create_directories(dir_ + "/data");
    const HString first = MakeKeyedLoginDigest("p", "digest");
    EXPECT_EQ(first.GetLength(), 64);
    EXPECT_EQ(std::string(GetLoginKeyPath().GetText()), dir_ + "/data/loginkey");
    const auto status = std::filesystem::status(dir_ + "/data/loginkey");
    EXPECT_EQ(std::filesystem::file_size(dir_ + "/data/loginkey"), 32u);
    EXPECT_EQ(status.permissions() & std::filesystem::perms::others_all, std::filesystem::perms::none);
    // The same key on the next use; another purpose or digest differs; an
    // empty digest stays empty.
    EXPECT_STREQ(MakeKeyedLoginDigest("p", "digest").GetText(), first.GetText());
    EXPECT_STRNE(MakeKeyedLoginDigest("q", "digest").GetText(), first.GetText());
    EXPECT_STRNE(MakeKeyedLoginDigest("p", "digesT").GetText(), first.GetText());
    EXPECT_TRUE(MakeKeyedLoginDigest("p", "").IsEmpty());
    // A broken key file is replaced.
    std::filesystem::create_directories(dir_ + "/other");
    lrtest::WriteFile(dir_ + "/other/loginkey", "short");
    SetUserSubdirectoryNames("other", nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STRNE(MakeKeyedLoginDigest("p", "digest").GetText(), first.GetText());
    EXPECT_EQ(std::filesystem::file_size(dir_ + "/other/loginkey"), 32u);
}

}  // namespace
