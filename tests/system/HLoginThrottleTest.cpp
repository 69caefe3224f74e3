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
