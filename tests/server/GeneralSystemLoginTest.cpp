// Log-in through the general system object with real sessions and cookies:
// the log-in form and its failures, the session token across requests,
// password changes, log-out, form keys, pages that demand a log-in, and the
// user database's blocking.

#include <gtest/gtest.h>

#include <string>

#include "core/FileSystem.h"
#include "core/HDigest.h"
#include "core/HException.h"
#include "core/TextEncoders.h"
#include "objdb/HArgs.h"
#include "system/LoginKey.h"
#include "tests/server/LoginTestSupport.h"
#include "program/Wiring.h"

namespace {

using logintest::LoginTest;
using logintest::Md5;
using logintest::StoredPassword;
using logintest::ThrownCode;
using logintest::ThrownPage;

// The SHA-256 mode's digest form: upper-case hexadecimal.
std::string Sha256(const std::string& text)
{
    HString out;
    GetSHA256Hex(out, text.c_str(), static_cast<int>(text.size()), true);
    return std::string(out.GetText());
}

class GeneralSystemLoginTest : public LoginTest {
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        MakeUsers({{"alice", "secret", 0, 0},
                   {"bob", "", 0, 0},
                   {"carol", "pw", 1, 0},
                   {"dave", "pw", 0, 0}});
    }

    // A request that posts the log-in form of account with password.
    void PostLogin(const char* account, const char* password)
    {
        Arg("_Login", "1");
        Arg("_Account", account);
        Arg("Password", password);
        system_->UserLogin();
    }

    // The session values of the current request.
    std::string SessionText(const char* name)
    {
        HObject* data = system_->GetSessionData();
        if (data == nullptr)
            return "<no session>";
        const char* text = data->GetProperty(name).GetCString();
        return text != nullptr ? text : "<not text>";
    }
};

TEST_F(GeneralSystemLoginTest, LoginFormStartsAFreshSessionThatTheNextRequestRestores)
{
    // A session the browser already had (its id perhaps planted) is replaced.
    StartRequest();
    ASSERT_NE(nullptr, system_->GetOrCreateSession(true));
    EndRequest();
    const std::string oldId = sessionId_;
    ASSERT_EQ(48u, oldId.size());

    StartRequest();
    PostLogin("alice", "secret");
    const uint32_t alice = Uid("alice");
    EXPECT_TRUE(system_->IsLoggedIn());
    EXPECT_EQ(alice, system_->GetCurrentUID());
    EXPECT_EQ(system_->GetCurrentUser(), system_->GetObject("Login"));
    EXPECT_EQ(std::to_string(alice), std::to_string(system_->GetSessionData()->GetProperty("_UID").GetInt()));
    // The token holds the uid and a keyed digest of the password digest,
    // never the digest itself; it is scrambled, not plain.
    const std::string token = SessionText("_Login");
    EXPECT_EQ(std::string::npos, token.find(Md5("secret")));
    HString uid;
    HString digest;
    ASSERT_TRUE(system_->ParseLoginToken(HString(token.c_str()), uid, digest));
    EXPECT_EQ(std::to_string(alice), uid.GetText());
    EXPECT_NE(Md5("secret"), digest.GetText());
    // The log-in replaced the MD5 digest by a salted record: the token
    // follows it.
    EXPECT_EQ("record", StoredPassword(system_->GetCurrentUser(), "secret"));
    EXPECT_EQ(MakeKeyedLoginDigest("user-session", system_->GetCurrentUser()->GetProperty("_pbkdf2").GetCString())
                  .GetText(),
              std::string(digest.GetText()));

    const std::string out = Output();
    EXPECT_NE(std::string::npos, out.find("; HttpOnly")) << out;
    // Without "SaveAccount" the remembered account is removed.
    EXPECT_EQ("", SetCookieValue("KRAccount"));
    EndRequest();
    EXPECT_NE(oldId, sessionId_);
    EXPECT_FALSE(IsFile(SessionFile(oldId).c_str()));
    EXPECT_TRUE(IsFile(SessionFile(sessionId_).c_str()));

    StartRequest();
    system_->CheckLogin();
    EXPECT_TRUE(system_->IsLoggedIn());
    EXPECT_EQ(alice, system_->GetCurrentUID());
}

TEST_F(GeneralSystemLoginTest, PropNameNamesOnlyAccountProperties)
{
    // Matching the digest property would log in whoever has that password.
    for (const char* property : {"_md5", "_sha256", "_Salt", "Suspend", "Name"}) {
        StartRequest();
        Arg("_PropName", property);
        EXPECT_EQ(RequestError::LoginFailed, ThrownCode([&] { PostLogin(Md5("secret").c_str(), "secret"); })) << property;
        EXPECT_FALSE(system_->IsLoggedIn()) << property;
        EndRequest();
    }
    StartRequest();
    Arg("_PropName", "account");
    PostLogin("alice", "secret");
    EXPECT_TRUE(system_->IsLoggedIn());
}

TEST_F(GeneralSystemLoginTest, FailedLogInsSlowTheAccountButNeverLockItsOwnerOut)
{
    for (int i = 0; i < 5; i++) {
        StartRequest();
        EXPECT_EQ(RequestError::LoginFailed, ThrownCode([&] { PostLogin("dave", "wrong"); }));
        EndRequest();
    }
    // The right password still works (after the account's delay), and other
    // accounts are not affected.
    StartRequest();
    PostLogin("dave", "pw");
    EXPECT_TRUE(system_->IsLoggedIn());
    EndRequest();
    StartRequest();
    PostLogin("alice", "secret");
    EXPECT_TRUE(system_->IsLoggedIn());
}

TEST_F(GeneralSystemLoginTest, LoginFormFailures)
{
    struct Case {
        const char* account;
        const char* password;
        int code;
    } cases[] = {
        {"alice", "wrong", RequestError::LoginFailed},
        {"alice", "", RequestError::LoginFailed},
        {"nobody", "secret", RequestError::LoginFailed},
        {"", "secret", RequestError::LoginFailed},
        // That an account is suspended is told only to whoever knows its
        // password.
        {"carol", "wrong", RequestError::LoginFailed},
        {"carol", "pw", RequestError::UserSuspended},
    };
    for (const Case& c : cases) {
        StartRequest();
        EXPECT_EQ(c.code, ThrownCode([&] { PostLogin(c.account, c.password); })) << c.account << "/" << c.password;
        EXPECT_FALSE(system_->IsLoggedIn());
        EXPECT_EQ(nullptr, system_->GetCurrentSession()) << c.account;
    }
    // A missing "Password" argument is a failed log-in too.
    StartRequest();
    Arg("_Login", "1");
    Arg("_Account", "alice");
    EXPECT_EQ(RequestError::LoginFailed, ThrownCode([&] { system_->UserLogin(); }));
}

TEST_F(GeneralSystemLoginTest, EmptyPasswordIdAndChangeVariants)
{
    // An empty stored digest matches an empty password; the token is "uid:".
    StartRequest();
    PostLogin("bob", "");
    ASSERT_TRUE(system_->IsLoggedIn());
    HString uid;
    HString digest("x");
    ASSERT_TRUE(system_->ParseLoginToken(HString(SessionText("_Login").c_str()), uid, digest));
    EXPECT_TRUE(digest.IsEmpty());
    HString plain;
    ASSERT_TRUE(UnscrambleText(plain, SessionText("_Login").c_str(), nullptr));
    EXPECT_EQ(std::to_string(Uid("bob")) + ":", plain.GetText());

    // "_ID" names the user: no "_Account" needed, no account cookie.
    StartRequest();
    const uint32_t dave = Uid("dave");
    Arg("_Login", "1");
    Arg("_ID", std::to_string(dave).c_str());
    Arg("Password", "pw");
    system_->UserLogin();
    EXPECT_EQ(dave, system_->GetCurrentUID());
    EXPECT_EQ("none", SetCookieValue("KRAccount"));

    // "SaveAccount" remembers the account (readable by the page: no HttpOnly).
    StartRequest();
    Arg("SaveAccount", "1");
    PostLogin("dave", "pw");
    EXPECT_EQ("dave", SetCookieValue("KRAccount"));
    EXPECT_NE(std::string::npos, Output().find("Set-Cookie: KRAccount=dave; expires="));

    // "_Login" with "Change" leaves everything alone, even without users.
    StartRequest();
    ASSERT_TRUE(system_->CloseDatabase("Pardel"));
    Arg("_Login", "1");
    Arg("Change", "1");
    EXPECT_EQ(0, ThrownCode([&] { system_->UserLogin(); }));
    EXPECT_FALSE(system_->IsLoggedIn());
}

TEST_F(GeneralSystemLoginTest, LogoutEndsTheSessionAndItsCookie)
{
    StartRequest();
    PostLogin("alice", "secret");
    EndRequest();
    const std::string id = sessionId_;
    ASSERT_TRUE(IsFile(SessionFile(id).c_str()));

    StartRequest();
    Arg("_Logout", "1");
    EXPECT_TRUE(system_->DoLoginAction("login"));
    EXPECT_FALSE(system_->DoLoginAction("other"));
    EXPECT_FALSE(system_->IsLoggedIn());
    EXPECT_EQ("", SetCookieValue("LRSESSID"));
    EXPECT_FALSE(IsFile(SessionFile(id).c_str()));
    EndRequest();

    StartRequest();
    system_->CheckLogin();
    EXPECT_FALSE(system_->IsLoggedIn());
}

TEST_F(GeneralSystemLoginTest, PasswordRulesOfTheChangeForm)
{
    StartRequest();
    HObject* alice = User(Uid("alice"));
    ASSERT_NE(nullptr, alice);
    const std::string long64(64, 'a');
    const std::string long65(65, 'a');
    struct Case {
        std::string password;
        std::string retype;
        const char* current;
        int code;       // thrown
        bool changed;   // result when nothing is thrown
    } cases[] = {
        {"***************", "---------------", "secret", 0, false},  // the untouched form
        {"new", "other", "secret", RequestError::PasswordRetypeDiffers, false},
        {long65, long65, "secret", RequestError::BadPassword, false},
        {"new", "new", "wrong", RequestError::WrongPassword, false},
        {"new", "new", nullptr, RequestError::BadPassword, false},
        {"secret", "secret", "secret", 0, false},  // unchanged password
    };
    for (const Case& c : cases) {
        bool changed = true;
        EXPECT_EQ(c.code, ThrownCode([&] {
                      changed = system_->ChangeUserPassword(alice, c.password.c_str(), c.retype.c_str(), c.current);
                  })) << c.password;
        if (c.code == 0) {
            EXPECT_EQ(c.changed, changed) << c.password;
        }
        EXPECT_EQ("md5", StoredPassword(alice, "secret")) << c.password;
    }
    EXPECT_EQ(RequestError::BadPassword, ThrownCode([&] {
                  HString digest;
                  system_->CheckNewPassword(nullptr, nullptr, "x", digest);
              }));
    // 64 bytes are accepted; the same stars in both fields are a password.
    EXPECT_TRUE(system_->ChangeUserPassword(alice, long64.c_str(), long64.c_str(), "secret"));
    EXPECT_EQ("record", StoredPassword(alice, long64));
    EXPECT_TRUE(system_->ChangeUserPassword(alice, "***************", "***************", long64.c_str()));
    EXPECT_EQ("record", StoredPassword(alice, "***************"));
    // An empty new password stores an empty digest, once.
    EXPECT_TRUE(system_->ChangeUserPassword(alice, "", "", "***************"));
    EXPECT_EQ("", StoredPassword(alice, ""));
    EXPECT_EQ("", std::string(alice->GetProperty("_pbkdf2").GetText().GetText()));
    EXPECT_FALSE(system_->ChangeUserPassword(alice, "", "", ""));
}

TEST_F(GeneralSystemLoginTest, Sha256ChangeSaltsBothPasswordsAndKeepsTheMd5)
{
    StartRequest();
    system_->SetUseSHA256(true);
    HObject* alice = User(Uid("alice"));
    ASSERT_NE(nullptr, alice);
    alice->SetPropertyCString("_Salt", "pepper");
    alice->SetPropertyCString("_sha256", Sha256("secret:pepper").c_str());
    // The current password is checked salted, as the log-in checks it.
    EXPECT_EQ(RequestError::WrongPassword, ThrownCode([&] { system_->ChangeUserPassword(alice, "fresh", "fresh", "wrong"); }));
    EXPECT_TRUE(system_->ChangeUserPassword(alice, "fresh", "fresh", "secret"));
    EXPECT_EQ(Sha256("fresh:pepper"), alice->GetProperty("_sha256").GetText().GetText());
    EXPECT_EQ(Md5("secret"), alice->GetProperty("_md5").GetText().GetText());
}

// An installation switched to SHA-256 mode (the cloud service): a user whose
// password was set before has only the older digest. The right password
// logs in once against it and leaves a salted SHA-256 digest that later
// log-ins use; a wrong one gets nothing, and a user with a SHA-256 digest is
// checked against that alone.
TEST_F(GeneralSystemLoginTest, Sha256ModeCarriesAnOlderDigestOverOnTheFirstLogIn)
{
    StartRequest();
    system_->SetUseSHA256(true);
    EXPECT_EQ(RequestError::LoginFailed, ThrownCode([&] { PostLogin("alice", "wrong"); }));
    EndRequest();

    StartRequest();
    system_->SetUseSHA256(true);
    PostLogin("alice", "secret");
    EXPECT_TRUE(system_->IsLoggedIn());
    EndRequest();

    StartRequest();
    system_->SetUseSHA256(true);
    HObject* alice = User(Uid("alice"));
    const std::string salt(alice->GetProperty("_Salt").GetText().GetText());
    EXPECT_EQ(32u, salt.size()) << "a salt of its own";
    EXPECT_EQ(Sha256("secret:" + salt), alice->GetProperty("_sha256").GetText().GetText()) << "stored for good";
    EXPECT_EQ(Md5("secret"), alice->GetProperty("_md5").GetText().GetText()) << "the older digest stays";
    PostLogin("alice", "secret");
    EXPECT_TRUE(system_->IsLoggedIn());
    EndRequest();

    // With a SHA-256 digest of its own the older one no longer counts.
    StartRequest();
    system_->SetUseSHA256(true);
    HObject* dave = User(Uid("dave"));
    dave->SetPropertyCString("_Salt", "s");
    dave->SetPropertyCString("_sha256", Sha256("cloud:s").c_str());
    EXPECT_EQ(RequestError::LoginFailed, ThrownCode([&] { PostLogin("dave", "pw"); }));
    GetCGIArgs().RemoveAll();
    PostLogin("dave", "cloud");
    EXPECT_TRUE(system_->IsLoggedIn());
}

class MinimumLengthSystem : public HGeneralSystem {
public:
    int32_t GetMinimumPasswordLength() override { return 8; }
};

TEST_F(GeneralSystemLoginTest, MinimumPasswordLengthCountsBytes)
{
    StartRequest();
    PostLogin("alice", "secret");
    EndRequest();
    StartRequest();
    // The same request's system object, with a minimum length.
    system_ = std::make_unique<MinimumLengthSystem>();
    WireSystemObject(*system_);
    system_->SetServerObject(&server_);
    system_->SetRunSettings(&server_);
    system_->GetUserDatabase().mode = HDatabaseEntry::kReadWrite;
    system_->CheckLogin();
    ASSERT_TRUE(system_->IsLoggedIn());
    for (const char* field : {"Password", "Retype"})
        Arg(field, "abc");
    Arg("Current", "secret");
    try {
        system_->ChangePassword();
        ADD_FAILURE() << "no 22031";
    } catch (const HLRException& e) {
        EXPECT_EQ(LrError::PasswordTooShort, e.GetCode());
    }
    // Three Japanese characters are nine bytes.
    GetCGIArgs().RemoveAll();
    for (const char* field : {"Password", "Retype"})
        Arg(field, "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e");
    Arg("Current", "secret");
    EXPECT_TRUE(system_->ChangePassword());
}

TEST_F(GeneralSystemLoginTest, ChangeKeepsOwnSessionAndEndsTheOthers)
{
    // A second browser logs in first.
    StartRequest();
    PostLogin("alice", "secret");
    EndRequest();
    const std::string otherSession = sessionId_;
    sessionId_.clear();

    StartRequest();
    PostLogin("alice", "secret");
    EndRequest();

    // The request's start time is pinned (near now: the session files are
    // stamped with it and must not look expired).
    const int32_t start = GetCurrentTimeStamp() - 5;
    FreezeCurrentTimeStamp(start);
    StartRequest();
    system_->GetUserDatabase().mode = HDatabaseEntry::kReadWrite;
    system_->CheckLogin();
    ASSERT_TRUE(system_->IsLoggedIn());
    Arg("Password", "fresh");
    Arg("Retype", "fresh");
    Arg("Current", "secret");
    EXPECT_TRUE(system_->ChangePassword());
    HObject* alice = system_->GetCurrentUser();
    EXPECT_EQ("record", StoredPassword(alice, "fresh"));
    EXPECT_EQ(start, system_->GetPasswordTimeStamp(alice));
    EndRequest(true);
    SetCurrentTimeStamp(0);

    StartRequest();
    system_->CheckLogin();
    EXPECT_TRUE(system_->IsLoggedIn());
    EndRequest();

    sessionId_ = otherSession;
    StartRequest();
    system_->CheckLogin();
    EXPECT_FALSE(system_->IsLoggedIn());
}

TEST_F(GeneralSystemLoginTest, ChangeFormNeedsAWritableDatabaseALoginAndNoCancel)
{
    StartRequest();
    EXPECT_EQ(ServerError::Failed, ThrownCode([&] { system_->ChangePassword(); }));
    system_->GetUserDatabase().mode = HDatabaseEntry::kReadWrite;
    EXPECT_EQ("Login", ThrownPage([&] { system_->ChangePassword(); }));
    EXPECT_EQ(0, system_->GetLoginMode());
    PostLogin("alice", "secret");
    GetCGIArgs().RemoveAll();
    Arg("Cancel", "1");
    Arg("Password", "x");
    Arg("Retype", "x");
    Arg("Current", "secret");
    EXPECT_FALSE(system_->ChangePassword());
}

TEST_F(GeneralSystemLoginTest, FormKeyIsMadeOncePerSessionAndCheckedExactly)
{
    StartRequest();
    HString key;
    EXPECT_FALSE(system_->GetFormKey(key, false));
    EXPECT_EQ(nullptr, system_->GetCurrentSession());
    EXPECT_FALSE(system_->CheckFormKey(""));
    EXPECT_FALSE(system_->CheckFormKey("anything"));

    ASSERT_TRUE(system_->GetFormKey(key, true));
    EXPECT_TRUE(std::regex_match(key.GetText(), std::regex("[0-9a-f]{32}"))) << key.GetText();
    HString again;
    ASSERT_TRUE(system_->GetFormKey(again, false));
    EXPECT_STREQ(key.GetText(), again.GetText());
    const std::string redirect = SessionText("RedirectKey");
    EXPECT_TRUE(std::regex_match(redirect, std::regex("[0-9a-f]{32}")));
    EXPECT_NE(redirect, key.GetText());
    EXPECT_TRUE(system_->CheckFormKey(key.GetText()));
    std::string wrong = key.GetText();
    wrong[31] = wrong[31] == '0' ? '1' : '0';
    EXPECT_FALSE(system_->CheckFormKey(wrong.c_str()));
    EXPECT_FALSE(system_->CheckFormKey((std::string(key.GetText()) + "0").c_str()));
    EndRequest();

    // The next request of the same browser has the same key; another
    // session gets another.
    StartRequest();
    EXPECT_TRUE(system_->CheckFormKey(key.GetText()));
    EndRequest();
    sessionId_.clear();
    StartRequest();
    HString other;
    ASSERT_TRUE(system_->GetFormKey(other, true));
    EXPECT_STRNE(key.GetText(), other.GetText());
}

TEST_F(GeneralSystemLoginTest, PagesThatNeedALogin)
{
    StartRequest();
    EXPECT_EQ("Login", ThrownPage([&] { system_->RequireLogin(); }));
    EXPECT_EQ(1, system_->GetLoginMode());

    // An administrator password is set and nobody gave it.
    CreateDirectories((dir_ + "/lr/data").c_str(), true);
    services_.GetAdminAccount().SetPath("lr/data/admin");
    lrtest::WriteFile(dir_ + "/lr/data/admin", "object admin : Admin\n _md5=" + Md5("root") + "\nend\n");
    system_->SetLoginMode(0);
    HArgs admin{HValue().SetText("Admin")};
    EXPECT_EQ("LoginAdmin", ThrownPage([&] { system_->CallMethod("Access", admin); }));
    EXPECT_EQ(1, system_->GetLoginMode());

    PostLogin("alice", "secret");
    HArgs login{HValue().SetText("login")};
    EXPECT_EQ("", ThrownPage([&] { system_->CallMethod("Access", login); }));
    HArgs other{HValue().SetText("Other")};
    EXPECT_EQ("", ThrownPage([&] { system_->CallMethod("Access", other); }));
}

TEST_F(GeneralSystemLoginTest, SessionsOfTheRequest)
{
    // A session made during the request is found again before the browser
    // sends the cookie back.
    StartRequest();
    HString id;
    EXPECT_FALSE(system_->GetSessionCookie(id));
    HSession* made = system_->GetOrCreateSession(true);
    ASSERT_NE(nullptr, made);
    ASSERT_TRUE(system_->GetSessionCookie(id));
    EXPECT_EQ(48, id.GetLength());
    EXPECT_EQ(made, system_->GetCurrentSession());

    // "Session" closes the session and answers false.
    EXPECT_FALSE(system_->CloseDatabase("session"));
    EXPECT_TRUE(IsFile(SessionFile(id.GetText()).c_str()));

    // A named session: "a-b", created, then the current one.
    system_->OpenSession("api", "7");
    EXPECT_STREQ("api-7", system_->GetRememberedSessionId().GetText());
    EXPECT_TRUE(IsFile(SessionFile("api-7").c_str()));
    EXPECT_NE(nullptr, system_->GetSessionData());
    EXPECT_EQ(ServerError::Failed, ThrownCode([&] { system_->OpenSession("../x", "y"); }));
    system_->DestroySession(false);
    EXPECT_FALSE(IsFile(SessionFile("api-7").c_str()));
    EXPECT_TRUE(system_->GetRememberedSessionId().IsEmpty());
}

TEST_F(GeneralSystemLoginTest, BlockedUserDatabaseStillFindsTheLoggedInUser)
{
    StartRequest();
    // Nobody logged in: "Login" is null and opens nothing.
    EXPECT_EQ(nullptr, system_->GetObject("Login"));
    EXPECT_FALSE(system_->GetUserDatabase().database->IsOpen());
    PostLogin("alice", "secret");
    EXPECT_EQ(4, system_->GetUserCount());

    // The script method does nothing in a POST request.
    server_.SetPost(true);
    HArgs name{HValue().SetText("pardel")};
    system_->CallMethod("CloseDatabase", name);
    EXPECT_NE(nullptr, system_->GetObject("Users"));
    server_.SetPost(false);

    system_->CallMethod("CloseDatabase", name);
    EXPECT_TRUE(system_->IsUserDatabaseBlocked());
    EXPECT_EQ(nullptr, system_->GetObject("Users"));
    HObject* user = system_->GetCurrentUser();
    ASSERT_NE(nullptr, user);
    EXPECT_STREQ("alice", user->GetProperty("Account").GetText().GetText());
    EXPECT_EQ(nullptr, system_->GetObject("Users"));
}

}  // namespace
