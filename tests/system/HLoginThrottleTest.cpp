// The failed log-in counter: an address is locked after five failures
// inside the window; an account's failures from anywhere only delay its
// log-in; state shared through the store, which mends itself when damaged.
#include "system/HLoginThrottle.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/TestSupport.h"

namespace {

class LoginThrottleTest : public lrtest::ScratchDirTest {
protected:
    LoginThrottleTest() : ScratchDirTest("lr-throttle") {}
    std::string Path() const { return dir_ + "/loginfail.db"; }
    int64_t Rows() const
    {
        sqlite3* db = nullptr;
        sqlite3_open_v2(Path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM failure", -1, &stmt, nullptr);
        const int64_t n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return n;
    }
    static constexpr int32_t t = 1700000000;
};

TEST_F(LoginThrottleTest, FiveFailuresLockTheAddressForEveryAccountButNeverTheAccount)
{
    {
        HLoginThrottle throttle(Path().c_str());
        for (int i = 0; i < 4; i++) {
            EXPECT_FALSE(throttle.IsAddressLocked("10.0.0.1", t + i));
            throttle.RecordFailure("Ann", "10.0.0.1", t + i);
        }
        EXPECT_FALSE(throttle.IsAddressLocked("10.0.0.1", t + 4));
        EXPECT_EQ(0, throttle.GetAccountDelay("ann", t + 4));
        throttle.RecordFailure("ANN", "10.0.0.1", t + 4);
    }
    // A second object (another process) sees the same state.
    HLoginThrottle other(Path().c_str());
    EXPECT_TRUE(other.IsAddressLocked("10.0.0.1", t + 5));
    EXPECT_FALSE(other.Admit("bob", "10.0.0.1", t + 5));
    EXPECT_FALSE(other.IsAddressLocked("10.0.0.2", t + 5));
    // The account is only slowed down (names count without regard to ASCII
    // case), and admitted from another address.
    EXPECT_EQ(HLoginThrottle::kFirstDelayMs, other.GetAccountDelay("aNN", t + 5));
    EXPECT_TRUE(other.Admit("ann", "10.0.0.2", t + 5));
    EXPECT_TRUE(other.IsAddressLocked("10.0.0.1", t + 4 + HLoginThrottle::kLockSeconds - 1));
    EXPECT_FALSE(other.IsAddressLocked("10.0.0.1", t + 4 + HLoginThrottle::kLockSeconds));
}

TEST_F(LoginThrottleTest, AnAccountsDelayGrowsWithFailuresFromManyAddressesUpToItsCap)
{
    HLoginThrottle throttle(Path().c_str());
    const int32_t expected[] = {0, 0, 0, 0, 250, 500, 1000, 2000, 3000, 3000, 3000};
    for (int i = 0; i < 11; i++) {
        throttle.RecordFailure("admin", ("10.1.0." + std::to_string(i)).c_str(), t + 60 * i);
        EXPECT_EQ(expected[i], throttle.GetAccountDelay("admin", t + 60 * i)) << i;
        EXPECT_FALSE(throttle.IsAddressLocked(("10.1.0." + std::to_string(i)).c_str(), t + 60 * i));
    }
    EXPECT_EQ(HLoginThrottle::kMaxDelayMs, HLoginThrottle::DelayForFailures(1000000));
    // Failures that keep coming keep adding up; a quiet window ends them.
    EXPECT_EQ(3000, throttle.GetAccountDelay("admin", t + 600 + HLoginThrottle::kWindowSeconds - 1));
    EXPECT_EQ(0, throttle.GetAccountDelay("admin", t + 600 + HLoginThrottle::kWindowSeconds));
    // A success clears the account's count, not the address's.
    throttle.RecordFailure("bob", "10.0.0.3", t);
    for (int i = 0; i < 4; i++)
        throttle.RecordFailure("bob", "10.0.0.9", t);
    EXPECT_EQ(250, throttle.GetAccountDelay("bob", t));
    throttle.RecordSuccess("bob");
    EXPECT_EQ(0, throttle.GetAccountDelay("bob", t));
    throttle.RecordFailure("carl", "10.0.0.9", t);
    EXPECT_TRUE(throttle.IsAddressLocked("10.0.0.9", t));
}

TEST_F(LoginThrottleTest, AddressFailuresOutsideTheWindowStartAgain)
{
    HLoginThrottle throttle(Path().c_str());
    for (int i = 0; i < 4; i++)
        throttle.RecordFailure("", "10.0.0.1", t);
    throttle.RecordFailure("", "10.0.0.1", t + HLoginThrottle::kWindowSeconds);
    EXPECT_FALSE(throttle.IsAddressLocked("10.0.0.1", t + HLoginThrottle::kWindowSeconds));
}

TEST_F(LoginThrottleTest, ExpiredRowsAreDroppedAndAFloodIsCapped)
{
    {
        HLoginThrottle throttle(Path().c_str(), 50);
        for (int i = 0; i < 120; i++)
            throttle.RecordFailure("", ("10.2." + std::to_string(i)).c_str(), t + i);
        // An account under attack outlives the flood that follows it.
        for (int i = 0; i < 5; i++)
            throttle.RecordFailure("ann", "", t + 200);
        for (int i = 0; i < 120; i++)
            throttle.RecordFailure("", ("10.3." + std::to_string(i)).c_str(), t + 100);
        EXPECT_EQ(250, throttle.GetAccountDelay("ann", t + 200));
    }
    EXPECT_EQ(50, Rows());
    {
        // Later writes drop what has expired, a few rows at a time.
        HLoginThrottle throttle(Path().c_str(), 50);
        throttle.RecordFailure("", "10.9.9.9", t + 200 + 2 * HLoginThrottle::kWindowSeconds);
        EXPECT_EQ(50 + 1 - 16, Rows());
        for (int i = 0; i < 3; i++)
            throttle.RecordFailure("", "10.9.9.9", t + 200 + 2 * HLoginThrottle::kWindowSeconds);
    }
    EXPECT_EQ(1, Rows());
}

TEST_F(LoginThrottleTest, MissingOrDamagedStoreIsMadeAnewWithTheProgramsFileMode)
{
    const mode_t old = umask(007);
    lrtest::WriteFile(Path(), std::string(4096, 'x'));
    {
        HLoginThrottle throttle(Path().c_str());
        EXPECT_FALSE(throttle.IsAddressLocked("10.0.0.1", t));
        for (int i = 0; i < 5; i++)
            throttle.RecordFailure("ann", "10.0.0.1", t);
        EXPECT_TRUE(throttle.IsAddressLocked("10.0.0.1", t));
    }
    struct stat st {};
    ASSERT_EQ(0, stat(Path().c_str(), &st));
    EXPECT_EQ(0660u, st.st_mode & 0777u);
    std::filesystem::remove(Path());
    {
        HLoginThrottle throttle(Path().c_str());
        EXPECT_FALSE(throttle.IsAddressLocked("10.0.0.1", t));
    }
    // No store to be had: log-ins go on, unbraked.
    HLoginThrottle nowhere((dir_ + "/missing/loginfail.db").c_str());
    EXPECT_TRUE(nowhere.Admit("ann", "10.0.0.1", t));
    nowhere.RecordFailure("ann", "10.0.0.1", t);
    umask(old);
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
