// The log-in attempt counter: an account is locked from one address after
// five attempts inside the window, an address after many more; an account's
// attempts from anywhere only delay its log-in; state shared through the
// store, decided with each attempt, and mended when damaged.
#include "system/HLoginThrottle.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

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

using Verdict = HLoginThrottle::Verdict;

TEST_F(LoginThrottleTest, FiveAttemptsLockTheAccountFromThatAddressOnly)
{
    {
        HLoginThrottle throttle(Path().c_str());
        // The fifth attempt still goes on; it sets the lock.
        for (int i = 0; i < 5; i++) {
            const Verdict v = throttle.Attempt(i % 2 ? "Ann" : "ANN", "10.0.0.1", t + i);
            EXPECT_TRUE(v.Admitted()) << i;
            EXPECT_EQ(0, v.delayMs) << i;
        }
    }
    // A second object (another process) sees the same state.
    HLoginThrottle other(Path().c_str());
    const Verdict refused = other.Attempt("aNN", "10.0.0.1", t + 5);
    EXPECT_EQ(Verdict::kAccountLocked, refused.outcome);
    EXPECT_EQ(t + 4 + HLoginThrottle::kLockSeconds, refused.until);
    EXPECT_TRUE(other.IsAccountLocked("ann", "10.0.0.1", t + 5));
    // Colleagues behind the same address are not concerned; the account
    // from elsewhere is only slowed down (names count without regard to
    // ASCII case).
    EXPECT_FALSE(other.IsAddressLocked("10.0.0.1", t + 5));
    EXPECT_TRUE(other.Attempt("bob", "10.0.0.1", t + 5).Admitted());
    const Verdict elsewhere = other.Attempt("ann", "10.0.0.2", t + 5);
    EXPECT_TRUE(elsewhere.Admitted());
    EXPECT_EQ(HLoginThrottle::kFirstDelayMs, elsewhere.delayMs);
    EXPECT_TRUE(other.IsAccountLocked("ann", "10.0.0.1", t + 4 + HLoginThrottle::kLockSeconds - 1));
    EXPECT_FALSE(other.IsAccountLocked("ann", "10.0.0.1", t + 4 + HLoginThrottle::kLockSeconds));
}

TEST_F(LoginThrottleTest, ManyAccountsFromOneAddressLockTheAddressAtItsOwnLimit)
{
    HLoginThrottle throttle(Path().c_str());
    for (int i = 0; i < HLoginThrottle::kMaxAddressFailures; i++)
        EXPECT_TRUE(throttle.Attempt(("user" + std::to_string(i)).c_str(), "10.0.0.1", t).Admitted()) << i;
    EXPECT_TRUE(throttle.IsAddressLocked("10.0.0.1", t));
    const Verdict v = throttle.Attempt("another", "10.0.0.1", t + 1);
    EXPECT_EQ(Verdict::kAddressLocked, v.outcome);
    EXPECT_EQ(t + HLoginThrottle::kLockSeconds, v.until);
    EXPECT_TRUE(throttle.Attempt("another", "10.0.0.2", t + 1).Admitted());
}

TEST_F(LoginThrottleTest, AnAccountsDelayGrowsWithAttemptsFromManyAddressesUpToItsCap)
{
    HLoginThrottle throttle(Path().c_str());
    const int32_t expected[] = {0, 0, 0, 0, 0, 250, 500, 1000, 2000, 3000, 3000, 3000};
    for (int i = 0; i < 12; i++) {
        const Verdict v = throttle.Attempt("admin", ("10.1.0." + std::to_string(i)).c_str(), t + 60 * i);
        EXPECT_TRUE(v.Admitted()) << i;
        EXPECT_EQ(expected[i], v.delayMs) << i;
    }
    EXPECT_EQ(HLoginThrottle::kMaxDelayMs, HLoginThrottle::DelayForFailures(1000000));
    // Attempts that keep coming keep adding up; a quiet window ends them.
    EXPECT_EQ(3000, throttle.GetAccountDelay("admin", t + 660 + HLoginThrottle::kWindowSeconds - 1));
    EXPECT_EQ(0, throttle.GetAccountDelay("admin", t + 660 + HLoginThrottle::kWindowSeconds));
}

TEST_F(LoginThrottleTest, ARightPasswordGivesItsAttemptBackButNoLock)
{
    HLoginThrottle throttle(Path().c_str());
    for (int i = 0; i < 4; i++)
        throttle.Attempt("bob", "10.0.0.9", t);
    throttle.Attempt("bob", "10.0.0.3", t);
    EXPECT_EQ(250, throttle.GetAccountDelay("bob", t));
    // The owner gets in from the office: her counts start again there.
    throttle.RecordSuccess("bob", "10.0.0.9", t);
    EXPECT_EQ(0, throttle.GetAccountDelay("bob", t));
    for (int i = 0; i < 4; i++)
        EXPECT_TRUE(throttle.Attempt("bob", "10.0.0.9", t).Admitted()) << i;
    // The address's count went down by the right attempt only: 4 - 1 + 4
    // so far, then up to 29 of its 30.
    for (int i = 0; i < HLoginThrottle::kMaxAddressFailures - 8; i++)
        throttle.Attempt(("u" + std::to_string(i)).c_str(), "10.0.0.9", t);
    EXPECT_FALSE(throttle.IsAddressLocked("10.0.0.9", t));
    throttle.Attempt("carl", "10.0.0.9", t);
    EXPECT_TRUE(throttle.IsAddressLocked("10.0.0.9", t));
    // A lock once set is not lifted by a right password.
    throttle.RecordSuccess("carl", "10.0.0.9", t);
    EXPECT_TRUE(throttle.IsAddressLocked("10.0.0.9", t));
}

TEST_F(LoginThrottleTest, AttemptsOutsideTheWindowStartAgain)
{
    HLoginThrottle throttle(Path().c_str());
    for (int i = 0; i < 4; i++)
        throttle.Attempt("ann", "10.0.0.1", t);
    throttle.Attempt("ann", "10.0.0.1", t + HLoginThrottle::kWindowSeconds);
    EXPECT_FALSE(throttle.IsAccountLocked("ann", "10.0.0.1", t + HLoginThrottle::kWindowSeconds));
}

// Concurrent processes on one store: every attempt is decided with its
// count, so a burst gets no more than the limit through.
TEST_F(LoginThrottleTest, ABurstOfProcessesGetsNoMoreThanTheLimitThrough)
{
    { HLoginThrottle made(Path().c_str()); made.Attempt("", "10.255.0.1", t); }
    constexpr int kProcesses = 40;
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; i++) {
        const pid_t pid = fork();
        if (pid == 0) {
            HLoginThrottle throttle(Path().c_str());
            const Verdict v = throttle.Attempt("ann", "10.0.0.1", t);
            _exit(v.Admitted() ? 10 : v.outcome == Verdict::kAccountLocked ? 11 : 12);
        }
        children.push_back(pid);
    }
    int admitted = 0;
    int locked = 0;
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        admitted += code == 10;
        locked += code == 11;
    }
    EXPECT_EQ(HLoginThrottle::kMaxFailures, admitted);
    EXPECT_EQ(kProcesses - HLoginThrottle::kMaxFailures, locked);
}

TEST_F(LoginThrottleTest, ExpiredRowsAreDroppedAndAFloodNeverLiftsALock)
{
    {
        HLoginThrottle throttle(Path().c_str(), 50);
        for (int i = 0; i < HLoginThrottle::kMaxAddressFailures; i++)
            throttle.Attempt("", "10.1.1.1", t);
        for (int i = 0; i < 5; i++)
            throttle.Attempt("ann", "10.1.1.2", t);
        ASSERT_TRUE(throttle.IsAddressLocked("10.1.1.1", t));
        ASSERT_TRUE(throttle.IsAccountLocked("ann", "10.1.1.2", t));
        // An account under attack outlives the flood that follows it ...
        for (int i = 0; i < 5; i++)
            throttle.Attempt("bob", "", t + 150);
        for (int i = 0; i < 120; i++)
            throttle.Attempt("", ("10.3." + std::to_string(i)).c_str(), t + 100 + i / 4);
        EXPECT_EQ(250, throttle.GetAccountDelay("bob", t + 200));
        // ... and so does every lock, however many fresh addresses come.
        EXPECT_TRUE(throttle.IsAddressLocked("10.1.1.1", t + 200));
        EXPECT_TRUE(throttle.IsAccountLocked("ann", "10.1.1.2", t + 200));
    }
    EXPECT_EQ(50, Rows());
    {
        // Later writes drop what has expired, a few rows at a time.
        HLoginThrottle throttle(Path().c_str(), 50);
        throttle.Attempt("", "10.9.9.9", t + 200 + 2 * HLoginThrottle::kWindowSeconds);
        EXPECT_EQ(50 + 1 - 16, Rows());
        for (int i = 0; i < 3; i++)
            throttle.Attempt("", "10.9.9.9", t + 200 + 2 * HLoginThrottle::kWindowSeconds);
    }
    EXPECT_EQ(1, Rows());
    std::filesystem::remove(Path());
    {
        // With nothing left but locks, a new key is not recorded, and its
        // attempt does not go on uncounted.
        HLoginThrottle throttle(Path().c_str(), 1);
        for (int i = 0; i < HLoginThrottle::kMaxAddressFailures; i++)
            throttle.Attempt("", "10.4.0.1", t);
        ASSERT_TRUE(throttle.IsAddressLocked("10.4.0.1", t));
        EXPECT_EQ(Verdict::kStoreFull, throttle.Attempt("bob", "10.4.0.2", t).outcome);
        EXPECT_TRUE(throttle.IsAddressLocked("10.4.0.1", t));
        EXPECT_EQ(1, Rows());
    }
}

TEST_F(LoginThrottleTest, MissingOrDamagedStoreIsMadeAnewWithTheProgramsFileMode)
{
    const mode_t old = umask(007);
    lrtest::WriteFile(Path(), std::string(4096, 'x'));
    {
        HLoginThrottle throttle(Path().c_str());
        EXPECT_FALSE(throttle.IsAddressLocked("10.0.0.1", t));
        for (int i = 0; i < 5; i++)
            throttle.Attempt("ann", "10.0.0.1", t);
        EXPECT_TRUE(throttle.IsAccountLocked("ann", "10.0.0.1", t));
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
    for (int i = 0; i < 10; i++)
        EXPECT_TRUE(nowhere.Admit("ann", "10.0.0.1", t).Admitted());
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
