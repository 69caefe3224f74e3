// The general system object without the web front: password digests in
// both modes, the SHA-256 log-in with its salt, the log-in token's form,
// the constant-time comparison, and a system without sessions (no log-in
// services registered), which runs every request logged out.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/ErrorCodes.h"
#include "core/HDigest.h"
#include "core/HValue.h"
#include "core/TextEncoders.h"
#include "objdb/HCollection.h"
#include "objdb/HNamedItems.h"
#include "objdb/HProperty.h"
#include "objdb/HSQLiteDatabase.h"
#include "system/LoginKey.h"
#include "system/HGeneralSystem.h"
#include "system/HLoginServices.h"
#include "system/SystemAccess.h"
#include "system/SystemClasses.h"
#include "tests/system/SystemTestSupport.h"
#include "program/Wiring.h"

namespace {

using systest::ThrownCode;

// Runs the general system object against a small SQLite user database, made anew for each test,
// while no log-in services are registered. Tests put the request arguments into a list owned by
// the fixture, and the system reads them from there when it logs a user in. The stored user
// carries a salt and a digest computed here, apart from the system's own log-in code, so the two
// results can be compared. Digests are MD5 until a test switches the system to SHA-256.
std::string Sha256Upper(const std::string& text)
{
    HString out;
    GetSHA256Hex(out, text.c_str(), static_cast<int>(text.size()), true);
    return out.GetText();
}

class GeneralSystemTest : public systest::UserDirTest {
protected:
    GeneralSystemTest() : systest::UserDirTest("lr-general") {}

    void SetUp() override
    {
        systest::UserDirTest::SetUp();
        RegisterSystemClasses();
        SetLoginServices(nullptr);
        SetRequestArguments(&arguments_);
        // The database is filled, committed and closed within the set-up, so no test runs while
        // this handle still has the file open.
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Create(Data("pardel.odbx").c_str(), 3));
        HPersist* list = db.CreateObject("Users");
        ASSERT_EQ(1, db.SetRootObject("Users", list));
        HPersist* user = db.CreateObject("User");
        ASSERT_EQ(1, ToCollection(list)->AddTail(user));
        user->SetPropertyCString("Account", "erin");
        user->SetPropertyCString("_Salt", "NaCl");
        // The stored digest covers the password, a colon and the salt: for "pass" and "NaCl" it is
        // the SHA-256 of "pass:NaCl" in upper-case hex.
        user->SetPropertyCString("_sha256", Sha256Upper("pass:NaCl").c_str());
        // This text is no digest at all, so a log-in that succeeds in SHA-256 mode cannot have
        // compared against it.
        user->SetPropertyCString("_md5", "not-used-in-sha256-mode");
        ASSERT_TRUE(db.Commit(1));
        db.Close();
        system_.SetServerObject(&server_);
    }
    // The system is closed while its arguments and files still exist. The argument pointer is then
    // cleared, because it refers to a member that dies with the fixture.
    void TearDown() override
    {
        system_.Close();
        SetRequestArguments(nullptr);
        systest::UserDirTest::TearDown();
    }

    void Arg(const char* name, const char* value) { arguments_.AddNew(name)->value.SetText(value); }
    // The database assigns the object id, so tests look it up by account name instead of assuming
    // a number.
    uint32_t Erin() { return FindChildByName(system_.GetObject("Users"), "erin", "Account", 0)->GetOID(); }

    HProperties arguments_;
    systest::TestServer server_;
    HGeneralSystem system_;
    // Wires the system during construction; the comma expression just gives the call a value to
    // store. It must stay declared after system_, since members are initialised in the order of
    // their declaration.
    bool system_wired_ = (WireSystemObject(system_), true);
};

TEST_F(GeneralSystemTest, DigestsOfBothModes)
{
    // The preset text shows that a refused empty password leaves the output as it was.
    HString out("untouched");
    EXPECT_FALSE(system_.MakePasswordDigest(HString(""), out));
    EXPECT_STREQ("untouched", out.GetText());
    ASSERT_TRUE(system_.MakePasswordDigest(HString("abc"), out));
    EXPECT_STREQ("900150983cd24fb0d6963f7d28e17f72", out.GetText());
    system_.SetUseSHA256(true);
    ASSERT_TRUE(system_.MakePasswordDigest(HString("abc"), out));
    EXPECT_STREQ("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", out.GetText());
    EXPECT_TRUE(std::regex_match(out.GetText(), std::regex("[0-9A-F]{64}")));
}

TEST_F(GeneralSystemTest, Sha256LogInSaltsThePassword)
{
    system_.SetUseSHA256(true);
    const uint32_t erin = Erin();
    Arg("Password", "pass");
    HString digest;
    // The password comes from the request and the salt from the user's record, which together give
    // the digest of "pass:NaCl".
    system_.GetLoginPasswordDigest(erin, digest);
    EXPECT_EQ(Sha256Upper("pass:NaCl"), digest.GetText());
    EXPECT_TRUE(system_.LoginByUID(erin, &digest));
    EXPECT_EQ(erin, system_.GetCurrentUID());

    // The plain digest of the password alone does not pass.
    HString unsalted;
    system_.MakePasswordDigest(HString("pass"), unsalted);
    // The log-in above succeeded, so it is dropped before the next try.
    system_.ClearLogin();
    EXPECT_FALSE(system_.LoginByUID(erin, &unsalted));
    // A user that does not exist fails the salted digest with 10101.
    EXPECT_EQ(RequestError::LoginFailed, ThrownCode([&] { system_.GetLoginPasswordDigest(erin + 100, digest); }));
}

TEST_F(GeneralSystemTest, LoginTokenForms)
{
    // A readable token is the user id and a colon, optionally followed by a digest and its own
    // closing colon. "12:" therefore gives the id with an empty digest, while "12:abc" is refused.
    struct Case {
        const char* plain;
        bool ok;
        const char* uid;
        const char* digest;
    } cases[] = {
        {"12:", true, "12", ""},
        {"12:abc:", true, "12", "abc"},
        {"12:abc", false, "", ""},  // no second colon
        {"12", false, "", ""},
    };
    for (const Case& c : cases) {
        HString token;
        ASSERT_TRUE(ScrambleText(token, c.plain, -1));
        HString uid;
        HString digest;
        EXPECT_EQ(c.ok, system_.ParseLoginToken(token, uid, digest)) << c.plain;
        if (c.ok) {
            EXPECT_STREQ(c.uid, uid.GetText());
            EXPECT_STREQ(c.digest, digest.GetText());
        }
    }
    HString uid;
    HString digest;
    EXPECT_FALSE(system_.ParseLoginToken(HString("not a token"), uid, digest));
    HString token;
    ASSERT_TRUE(system_.MakeLoginToken(7, "x", false, token));
    ASSERT_TRUE(system_.ParseLoginToken(token, uid, digest));
    EXPECT_STREQ("7", uid.GetText());
    // The MD5 of "x" keyed with the installation's secret, never the MD5.
    EXPECT_STRNE("9dd4e461268c8034f5c8564e155c67a6", digest.GetText());
    // The purpose text is part of the key input, so this holds just as long as the token is made
    // with "user-session" too.
    EXPECT_STREQ(MakeKeyedLoginDigest("user-session", "9dd4e461268c8034f5c8564e155c67a6").GetText(), digest.GetText());
}

TEST_F(GeneralSystemTest, WithoutSessionsEveryRequestRunsLoggedOut)
{
    EXPECT_FALSE(system_.RestoreLogin());
    EXPECT_EQ(nullptr, system_.GetCurrentSession());
    EXPECT_EQ(nullptr, system_.GetObject("Session"));
    HString key;
    // The flag decides how a missing key is reported: false returns false, true throws.
    EXPECT_FALSE(system_.GetFormKey(key, false));
    EXPECT_EQ(ServerError::Failed, ThrownCode([&] { system_.GetFormKey(key, true); }));
    EXPECT_FALSE(system_.CheckFormKey("abc"));
    EXPECT_EQ(ServerError::Failed, ThrownCode([&] { system_.OpenSession("a", "b"); }));
    // A log-in that cannot be carried by a session fails.
    Arg("_Login", "1");
    Arg("_Account", "erin");
    Arg("Password", "pass");
    system_.SetUseSHA256(true);
    // Account and password match the stored salted digest, so the failure comes from the missing
    // session and not from the credentials.
    EXPECT_EQ(RequestError::LoginFailed, ThrownCode([&] { system_.UserLogin(); }));
}

TEST_F(GeneralSystemTest, SecureTextEqualsComparesWholeTexts)
{
    EXPECT_TRUE(SecureTextEquals(HString("abc"), HString("abc")));
    EXPECT_TRUE(SecureTextEquals(HString(""), HString("")));
    EXPECT_FALSE(SecureTextEquals(HString("abc"), HString("abd")));
    // A text that is a prefix of the other must still count as different.
    EXPECT_FALSE(SecureTextEquals(HString("abc"), HString("ab")));
    EXPECT_FALSE(SecureTextEquals(HString(""), HString("a")));
}

}  // namespace
