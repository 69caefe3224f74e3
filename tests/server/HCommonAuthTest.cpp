// Single sign-on and common log-in cookies: the HMAC text, the Domain
// option, a written cookie signing the next request in, every kind of
// forged, foreign, expired or stale cookie ignored, the sync of a log-out or
// another user, and the common log-in cookie's digest, shared password and
// expiry.

#include <gtest/gtest.h>

#include <string>

#include "core/TextEncoders.h"
#include "server/HCommonAuth.h"
#include "tests/server/LoginTestSupport.h"
#include "tests/server/SharedCookieTestSupport.h"

namespace {

using logintest::LoginTest;
using logintest::Md5;

// Signs by default in OpenAuthValue and is passed to the code under test, so a cookie counts as
// correctly signed unless a case names another secret such as "guess".
constexpr const char kSecret[] = "shared-secret";
// Raw option text. It parses to the domain ".example.com" and the path "/lr", which is why the
// expected cookie values carry the domain with a leading dot.
constexpr const char kDomain[] = "domain=example.com; path=/lr";
constexpr int32_t kLifetime = 3600;
constexpr int32_t kNow = 1750000000;
// Far older than kLifetime (100000 against 3600 seconds), so the change stamp of alice and bob
// never stands in the way of a cookie that expires around kNow.
constexpr int32_t kLongAgo = kNow - 100000;

TEST(CommonAuthTextTest, HmacSha256HexIsTheRfcValue)
{
    HString out;
    ASSERT_TRUE(HmacSha256Hex(HString("what do ya want for nothing?"), HString("Jefe"), out));
    EXPECT_STREQ("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843", out.GetText());
    // An empty message is refused, and so is an empty key below. The digest from the call before
    // is still in out here, so the emptiness check proves that a failure clears the result.
    EXPECT_FALSE(HmacSha256Hex(HString(""), HString("Jefe"), out));
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_FALSE(HmacSha256Hex(HString("m"), HString(""), out));
}

TEST(CommonAuthTextTest, DomainOptionGivesDomainAndPath)
{
    // A missing leading dot is added and an existing one is not doubled. Unknown parts such as
    // "secure" or "a=b" are skipped, and without a path the result is "/".
    struct Case {
        const char* option;
        const char* domain;
        const char* path;
    } cases[] = {
        {"domain=example.com; path=/lr", ".example.com", "/lr"},
        {"example.com", ".example.com", "/"},
        {"  .example.com ; secure", ".example.com", "/"},
        {"", "", "/"},
        {nullptr, "", "/"},
        {"path=/x", "", "/x"},
        {"a=b", "", "/"},
    };
    for (const Case& c : cases) {
        // Both outputs start with a wrong value, so a case passes only if the parser sets them
        // itself, also for an empty or null option.
        HString domain("stale");
        HString path("stale");
        ParseOpenAuthDomainPath(c.option, domain, path);
        EXPECT_STREQ(c.domain, domain.GetText()) << (c.option ? c.option : "null");
        EXPECT_STREQ(c.path, path.GetText()) << (c.option ? c.option : "null");
    }
    EXPECT_STREQ("KR_OPENAUTH", GetOpenAuthCookieName(nullptr));
    EXPECT_STREQ("KR_OPENAUTH", GetOpenAuthCookieName(""));
    EXPECT_STREQ("X", GetOpenAuthCookieName("X"));
}

class CommonAuthTest : public LoginTest {
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        // The last field is the time the account was last modified. Only "fresh" has kNow there,
        // which the case "modified after issue" relies on.
        MakeUsers({{"alice", "secret", 0, kLongAgo}, {"bob", "pw", 0, kLongAgo}, {"fresh", "pw", 0, kNow}});
        // Still: the expected cookies are signed for exactly kNow.
        FreezeCurrentTimeStamp(kNow);
    }
    void TearDown() override
    {
        // The common log-in key is set through a free function and outlives the fixture, so a key
        // installed by one test must not reach the next one.
        SetCommonLoginKey(nullptr);
        LoginTest::TearDown();
    }

    // A signed cookie value as another application of the installation
    // would write it (secret, domain field, action and expiry given).
    static std::string OpenAuthValue(const char* account, const char* domain, const char* action, int32_t expiry,
                                     const char* secret = kSecret)
    {
        return sharedcookie::OpenAuthValue(account, domain, action, expiry, secret);
    }

    // The request's general system object and its server.
    HCommonAuthRun Run() { return HCommonAuthRun{*system_, &server_}; }

    // Starts a new request that carries the given cookies and tries to sign in from them. The null
    // cookie name selects the default, KR_OPENAUTH.
    bool LoginWith(const std::string& cookies, int* userMissing = nullptr)
    {
        StartRequest(cookies);
        return LoginFromOpenAuth(Run(), kSecret, kDomain, kLifetime, nullptr, userMissing);
    }

    static std::string CommonValue(const char* account, const char* shared, int32_t expiry, const char* key)
    {
        return sharedcookie::CommonLoginValue(account, shared, expiry, key);
    }
};

// Goes the full round: sign in with the password, write the cookie, then send its value back in a
// request without the old session.
TEST_F(CommonAuthTest, WrittenCookieSignsTheNextRequestIn)
{
    StartRequest();
    EXPECT_FALSE(SetOpenAuthCookie(Run(), kSecret, kDomain, kLifetime, nullptr));  // nobody signed in
    HString digest;
    // The assignment runs first and yields digest itself, so its address passes the digest of
    // alice's password from SetUp.
    ASSERT_TRUE(system_->LoginByUID(Uid("alice"), &(digest = Md5("secret").c_str())));
    ASSERT_TRUE(SetOpenAuthCookie(Run(), kSecret, kDomain, kLifetime, nullptr));
    const std::string out = Output();
    EXPECT_NE(std::string::npos, out.find("; path=/lr; domain=.example.com; HttpOnly")) << out;
    const std::string value = SetCookieValue("KR_OPENAUTH");
    // The helper builds the expected value separately, with expiry 1750000000 + 3600 = 1750003600.
    // The texts can only be equal because the clock is frozen.
    EXPECT_EQ(OpenAuthValue("alice", ".example.com", "login", kNow + kLifetime), value);

    // Without this the next request could be signed in by its session, and the cookie would prove
    // nothing.
    sessionId_.clear();
    EXPECT_TRUE(LoginWith("KR_OPENAUTH=" + value));
    EXPECT_EQ(Uid("alice"), system_->GetCurrentUID());
    // Already signed in: nothing more to do.
    EXPECT_FALSE(LoginFromOpenAuth(Run(), kSecret, kDomain, kLifetime, nullptr, nullptr));
}

TEST_F(CommonAuthTest, ForgedForeignExpiredAndStaleCookiesAreIgnored)
{
    // Most cases are well formed and spoil a single property, so a failure points to one check.
    // The last two cannot be taken apart into a signed record at all.
    struct Case {
        const char* what;
        std::string value;
        // Becomes 1 only for "zed", whose cookie is correctly signed and current but names no
        // existing account. The other refusals leave it at 0.
        int userMissing;
    } cases[] = {
        {"other secret", OpenAuthValue("alice", ".example.com", "login", kNow + 60, "guess"), 0},
        {"other domain", OpenAuthValue("alice", ".evil.com", "login", kNow + 60), 0},
        {"expired", OpenAuthValue("alice", ".example.com", "login", kNow - 1), 0},
        {"log-out record", OpenAuthValue("alice", ".example.com", "logout", kNow + 60), 0},
        {"modified after issue", OpenAuthValue("fresh", ".example.com", "login", kNow + kLifetime), 0},
        {"unknown account", OpenAuthValue("zed", ".example.com", "login", kNow + 60), 1},
        {"no signature", "YWJj", 0},
        {"garbage", "%%%:::", 0},
    };
    for (const Case& c : cases) {
        // Reset for each case, so the 1 reported for "zed" cannot carry over to the cases after
        // it.
        int userMissing = 0;
        EXPECT_FALSE(LoginWith("KR_OPENAUTH=" + c.value, &userMissing)) << c.what;
        EXPECT_FALSE(system_->IsLoggedIn()) << c.what;
        EXPECT_EQ(c.userMissing, userMissing) << c.what;
    }
    // An empty secret verifies nothing, not even a cookie signed with it.
    StartRequest();
    EXPECT_EQ(nullptr, VerifyOpenAuthValue(Run(), OpenAuthValue("alice", ".example.com", "login", kNow + 60, "").c_str(), "",
                                           kDomain, kLifetime, nullptr, nullptr));
}

TEST_F(CommonAuthTest, FirstValidCookieOfTheHeaderDecides)
{
    const std::string forged = OpenAuthValue("bob", ".example.com", "login", kNow + 60, "guess");
    const std::string alice = OpenAuthValue("alice", ".example.com", "login", kNow + 60);
    const std::string bob = OpenAuthValue("bob", ".example.com", "login", kNow + 60);
    // The forged cookie is skipped, alice's is the first that verifies, and bob's valid one after
    // it is not used.
    EXPECT_TRUE(LoginWith("KR_OPENAUTH=" + forged + "; KR_OPENAUTH=" + alice + "; KR_OPENAUTH=" + bob));
    EXPECT_EQ(Uid("alice"), system_->GetCurrentUID());
    // A cookie of our domain that signs nobody in ends the search.
    const std::string expired = OpenAuthValue("bob", ".example.com", "login", kNow - 1);
    // Unlike the forged cookie above, this one has a good signature and only its time has run out.
    // It therefore stops the search, and alice's valid cookie behind it is not tried.
    EXPECT_FALSE(LoginWith("KR_OPENAUTH=" + expired + "; KR_OPENAUTH=" + alice));
}

TEST_F(CommonAuthTest, SyncFollowsOtherApplications)
{
    // Sets up a disagreement: the request carries the given cookies while the account is signed in
    // directly with its stored password digest, so the cookie plays no part in that sign-in.
    auto signedInAs = [&](const char* account, const std::string& cookies) {
        StartRequest(cookies);
        HString digest;
        system_->GetStoredPasswordDigest(User(Uid(account)), digest);
        EXPECT_TRUE(system_->LoginByUID(Uid(account), &digest));
    };
    // A log-out elsewhere signs the user out.
    signedInAs("alice", "KR_OPENAUTH=" + OpenAuthValue("alice", ".example.com", "logout", kNow + 60));
    EXPECT_TRUE(SyncOpenAuth(Run(), kSecret, kDomain, kLifetime, nullptr));
    EXPECT_FALSE(system_->IsLoggedIn());

    // A sign-in as another user elsewhere switches to that user.
    signedInAs("alice", "KR_OPENAUTH=" + OpenAuthValue("bob", ".example.com", "login", kNow + 60));
    SyncOpenAuth(Run(), kSecret, kDomain, kLifetime, nullptr);
    EXPECT_EQ(Uid("bob"), system_->GetCurrentUID());
    // Switching also writes a new cookie. The one received ran out at kNow + 60, the one written
    // for bob has the full kNow + 3600.
    EXPECT_EQ(OpenAuthValue("bob", ".example.com", "login", kNow + kLifetime), SetCookieValue("KR_OPENAUTH"));

    // Another user's expired cookie signs out; a forged one only refreshes.
    signedInAs("alice", "KR_OPENAUTH=" + OpenAuthValue("bob", ".example.com", "login", kNow - 1));
    EXPECT_TRUE(SyncOpenAuth(Run(), kSecret, kDomain, kLifetime, nullptr));
    EXPECT_FALSE(system_->IsLoggedIn());
    // Were the signature not checked, this "logout" record would sign alice out. Instead she stays
    // signed in and gets a new cookie of her own.
    signedInAs("alice", "KR_OPENAUTH=" + OpenAuthValue("bob", ".example.com", "logout", kNow + 60, "guess"));
    EXPECT_TRUE(SyncOpenAuth(Run(), kSecret, kDomain, kLifetime, nullptr));
    EXPECT_EQ(Uid("alice"), system_->GetCurrentUID());
    EXPECT_EQ(OpenAuthValue("alice", ".example.com", "login", kNow + kLifetime), SetCookieValue("KR_OPENAUTH"));

    // Log-out elsewhere is written as a signed "logout" record.
    EXPECT_TRUE(ClearOpenAuthCookie(Run(), kSecret, kDomain, kLifetime, "SSO"));
    EXPECT_EQ(OpenAuthValue("alice", ".example.com", "logout", kNow + kLifetime), SetCookieValue("SSO"));
}

TEST_F(CommonAuthTest, CommonLoginCookieNeedsDigestSharedPasswordExpiryAndUser)
{
    // Read before the test installs its own key, so the cookies up to that point are made with the
    // key in force by default.
    const char* key = GetCommonLoginKey().GetText();
    const std::string good = CommonValue("alice", "team", kNow + 60, key);
    StartRequest("KR_CLOGIN=" + good);
    EXPECT_TRUE(LoginFromCommonCookie(Run(), "team"));
    EXPECT_EQ(Uid("alice"), system_->GetCurrentUID());

    // In the case "empty shared password" cookie and server agree on the empty text, and it is
    // still refused: an empty password switches this log-in off rather than matching.
    struct Case {
        const char* what;
        std::string cookie;
        const char* shared;
    } cases[] = {
        {"other shared password", good, "other"},
        {"empty shared password", CommonValue("alice", "", kNow + 60, key), ""},
        {"unknown account", CommonValue("zed", "team", kNow + 60, key), "team"},
        {"expired", CommonValue("alice", "team", kNow - 1, key), "team"},
        {"other key", CommonValue("alice", "team", kNow + 60, "0000000000000000"), "team"},
        {"not scrambled", "alice:team:1:abc", "team"},
        {"no cookie", "", "team"},
    };
    for (const Case& c : cases) {
        // Alice signed in just above, so her session must be dropped or it could sign her in
        // whatever the cookie holds.
        sessionId_.clear();
        StartRequest(c.cookie.empty() ? "" : "KR_CLOGIN=" + c.cookie);
        EXPECT_FALSE(LoginFromCommonCookie(Run(), c.shared)) << c.what;
        EXPECT_FALSE(system_->IsLoggedIn()) << c.what;
    }
    // The installation's key replaces the built-in one.
    SetCommonLoginKey("ABCDEFGH12345678");
    sessionId_.clear();
    // Uses bob, not alice, so the user found afterwards can only come from this cookie.
    StartRequest("KR_CLOGIN=" + CommonValue("bob", "team", kNow + 60, "ABCDEFGH12345678"));
    EXPECT_TRUE(LoginFromCommonCookie(Run(), "team"));
    EXPECT_EQ(Uid("bob"), system_->GetCurrentUID());
}

}  // namespace
