// The administrator account file and the administrator log-in: the file's
// lines read and written, the password-and-retype rules, log-in through the
// request's "Password" remembered in the session, and password changes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/FileSystem.h"
#include "core/HDigest.h"
#include "core/HException.h"
#include "core/TextEncoders.h"
#include "objdb/HTarget.h"
#include "server/HAdminAccount.h"
#include "system/LoginKey.h"
#include "server/HCGIArgs.h"
#include "server/HSession.h"
#include "system/SystemDirectories.h"
#include "tests/TestSupport.h"

namespace {

// Gives the unsalted hex digest that the tests write after "_md5=", so that a log-in has an MD5
// digest to replace by a record.
std::string Md5(const char* text)
{
    HString out;
    GetMD5Hex(out, text, -1);
    return out.GetText();
}

// Whether digest is a salted record of password.
bool IsRecordOf(const HString& digest, const char* password)
{
    // Two records of one password differ by their salt, so the password is hashed again with what
    // digest holds and the results are compared. The IsPasswordRecord test comes first, so a bare
    // MD5 digest is no record.
    HString remade;
    return IsPasswordRecord(digest) && RemakePasswordRecord(remade, password, -1, digest) &&
           remade.Compare(digest.GetText()) == 0;
}

// Turns a thrown HToolsException into its code, with 0 for a call that returns normally. An
// exception of an unrelated type is not caught and fails the test.
template <class F>
int ServerCode(F&& call)
{
    try {
        call();
    } catch (const HToolsException& e) {
        return e.GetCode();
    }
    return 0;
}

// Gives each test a scratch user data directory and an empty argument list. Both settings are
// process-wide, so TearDown has to undo them; a test that left a "Password" behind would otherwise
// log in the next one.
class AdminAccountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.Path().empty());
        SetUserDataDirectory((dir.Path() + "/").c_str());
        SetUserSubdirectoryNames("lr/data", "lr/file", "lr/session", "lr/tmp", "lr/log", "lr/thumbnail");
        // Makes lr/data but no "data" directly below the user data directory; the test of the
        // unwritable default path depends on that.
        CreateDirectories((dir.Path() + "/lr/data").c_str(), true);
        adminFile = dir.Path() + "/lr/data/admin";
        GetCGIArgs().RemoveAll();
    }
    void TearDown() override
    {
        GetCGIArgs().RemoveAll();
        SetUserDataDirectory("");
        SetUserSubdirectoryNames(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    void SetPasswordArgument(const char* text)
    {
        // Clearing first keeps a single "Password": a look-up finds the earliest of equal names,
        // so an added second one would be ignored.
        GetCGIArgs().RemoveAll();
        GetCGIArgs().AddNamed("Password")->value.SetText(text);
    }

    // An account object of one request, reaching the given session (or a new
    // one, kept in `created`, when asked to create).
    std::unique_ptr<HAdminAccount> Request(std::shared_ptr<HSession>& session)
    {
        auto account = std::make_unique<HAdminAccount>();
        account->SetPath("lr/data/admin");
        // The lambda holds the caller's pointer by reference, so that variable must outlive the
        // account. A session made on demand lands in it, which lets a later Request with the same
        // variable act as the same browser, and lets a test see from a null pointer that none was
        // made.
        account->SetSessionAccess([&session](bool create) -> HSession* {
            if (session == nullptr && create)
                session.reset(CreateSession());
            return session.get();
        });
        return account;
    }

    lrtest::ScratchDir dir{"lr-admin"};
    std::string adminFile;
};

TEST_F(AdminAccountTest, ReadsAndWritesTheFileLines)
{
    // The group and user lines are deliberately uneven: "G4" must load as group 4 and "7x" as user
    // 7, and saving then writes them in plain form as "g4" and "7".
    lrtest::WriteFile(adminFile, "object admin : Admin\n _md5=" + Md5("pw") + "\nend\ng3\nG4\n12\n7x\n");
    HAdminAccount account;
    account.SetPath("lr/data/admin");
    EXPECT_STREQ(account.GetPath().GetText(), "lr/data/admin");
    account.Load();
    EXPECT_STREQ(account.GetPasswordDigest().GetText(), Md5("pw").c_str());
    EXPECT_EQ(account.GetGroupIds(), (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(account.GetUserIds(), (std::vector<int32_t>{12, 7}));

    account.Save();
    EXPECT_EQ(lrtest::ReadFile(adminFile),
              "object admin : Admin\n _md5=" + Md5("pw") + "\nend\ng3\ng4\n12\n7\n");

    // Loaded once per object: a changed file is not read again.
    lrtest::WriteFile(adminFile, "object admin : Admin\n _md5=\nend\n");
    account.Load();
    EXPECT_STREQ(account.GetPasswordDigest().GetText(), Md5("pw").c_str());
}

TEST_F(AdminAccountTest, MissingFileAndUnwritableFile)
{
    HAdminAccount fresh;
    // Without SetPath the account uses this relative default. A missing file still counts as
    // loaded, with no password and no users.
    EXPECT_STREQ(fresh.GetPath().GetText(), "data/admin");
    fresh.Load();
    EXPECT_TRUE(fresh.IsLoaded());
    EXPECT_TRUE(fresh.GetPasswordDigest().IsEmpty());
    EXPECT_TRUE(fresh.GetUserIds().empty());
    // "data" does not exist under the user data directory.
    EXPECT_EQ(ServerCode([&] { fresh.Save(); }), 3);
}

TEST_F(AdminAccountTest, FileThatIsThereButUnreadableOpensNothingAndIsNeverWrittenOver)
{
    // A link to itself: there, but no open succeeds (for root as well).
    ASSERT_EQ(symlink("admin", adminFile.c_str()), 0);
    std::shared_ptr<HSession> session;
    auto account = Request(session);
    // The state must be 0 and not 2, because 2 stands for an account with no password set.
    EXPECT_EQ(account->IsLoggedIn(), 0) << "an unreadable file is no missing password";
    EXPECT_TRUE(account->IsUnreadable());
    SetPasswordArgument("");
    EXPECT_EQ(ServerCode([&] { account->CheckPassword(); }), RequestError::WrongPassword);
    EXPECT_EQ(ServerCode([&] { account->ChangePassword("new", "new", ""); }), 3);
    EXPECT_EQ(ServerCode([&] { account->Save(); }), 3);
    // A save that put a new file in place of the old one would have turned the link into a regular
    // file.
    EXPECT_TRUE(std::filesystem::is_symlink(adminFile)) << "left as it was";
}

TEST_F(AdminAccountTest, NewPasswordRules)
{
    HString digest("old");
    // Fifteen asterisks with fifteen hyphens as the retype mean "unchanged": the result is false
    // and the digest stays as it was. Asterisks in both fields are not that pair and raise no
    // error.
    EXPECT_FALSE(CheckNewPassword(digest, "***************", "---------------"));
    EXPECT_STREQ(digest.GetText(), "old");
    EXPECT_EQ(ServerCode([&] { CheckNewPassword(digest, "abc", "abd"); }), RequestError::PasswordRetypeDiffers);
    EXPECT_EQ(ServerCode([&] { CheckNewPassword(digest, "***************", "***************"); }), 0);
    // 64 characters is the longest password taken; 65 gives BadPassword even though both entries
    // agree.
    std::string max(64, 'p');
    EXPECT_TRUE(CheckNewPassword(digest, max.c_str(), max.c_str()));
    EXPECT_TRUE(IsRecordOf(digest, max.c_str())) << digest.GetText();
    std::string tooLong(65, 'p');
    EXPECT_EQ(ServerCode([&] { CheckNewPassword(digest, tooLong.c_str(), tooLong.c_str()); }), RequestError::BadPassword);
    EXPECT_TRUE(CheckNewPassword(digest, "", ""));
    EXPECT_TRUE(digest.IsEmpty());

    std::unique_ptr<HSession> session(CreateSession());
    ASSERT_NE(session, nullptr);
    HTarget* user = session->GetDatabase().GetRoot();
    EXPECT_TRUE(SetPasswordDigest(user, "secret", "secret"));
    const HString record = user->GetProperty("_pbkdf2").GetText();
    EXPECT_TRUE(IsRecordOf(record, "secret"));
    // The same record is stored under both property names, so a change has to keep the two equal.
    EXPECT_STREQ(user->GetProperty("_md5").GetText().GetText(), record.GetText());
    EXPECT_FALSE(SetPasswordDigest(user, "***************", "---------------"));
    EXPECT_STREQ(user->GetProperty("_md5").GetText().GetText(), record.GetText());
    EXPECT_FALSE(SetPasswordDigest(nullptr, "a", "a"));
}

TEST_F(AdminAccountTest, NoPasswordSetMeansStateTwoAndNoLogIn)
{
    lrtest::WriteFile(adminFile, "object admin : Admin\n _md5=\nend\n");
    std::shared_ptr<HSession> session;
    auto account = Request(session);
    EXPECT_EQ(account->IsLoggedIn(), 2);
    // An empty entry must not count as a match for the empty stored digest, and the refusal must
    // not create a session.
    SetPasswordArgument("");
    EXPECT_EQ(ServerCode([&] { account->CheckPassword(); }), RequestError::WrongPassword);
    EXPECT_EQ(session, nullptr);
}

TEST_F(AdminAccountTest, LogInLastsForTheSessionUntilThePasswordChanges)
{
    lrtest::WriteFile(adminFile, "object admin : Admin\n _md5=" + Md5("pw") + "\nend\n");
    std::shared_ptr<HSession> browser;

    // Missing and wrong passwords.
    auto first = Request(browser);
    EXPECT_EQ(ServerCode([&] { first->CheckPassword(); }), RequestError::WrongPassword);
    SetPasswordArgument("wrong");
    EXPECT_EQ(ServerCode([&] { first->CheckPassword(); }), RequestError::WrongPassword);
    EXPECT_EQ(browser, nullptr);

    SetPasswordArgument("pw");
    first->CheckPassword();
    EXPECT_EQ(first->GetState(), 1);
    ASSERT_NE(browser, nullptr);
    HString stored = browser->GetDatabase().GetRoot()->GetProperty("Admin").GetText();
    EXPECT_FALSE(stored.IsEmpty());
    EXPECT_EQ(std::string(stored.GetText()).find("pw"), std::string::npos);
    HString plain;
    ASSERT_TRUE(UnscrambleText(plain, stored.GetText(), nullptr));
    // Neither the password nor its digest: a digest keyed with the
    // installation's secret.
    const std::string value = std::string(plain.GetText()).substr(std::string(plain.GetText()).find(':') + 1);
    EXPECT_NE(value, Md5("pw"));
    // The log-in replaced the MD5 digest by a salted record.
    EXPECT_TRUE(IsRecordOf(first->GetPasswordDigest(), "pw"));
    // The session value is derived from the stored record, so replacing the record ends the
    // log-ins that rest on the old one.
    EXPECT_EQ(value, MakeKeyedLoginDigest("admin-session", first->GetPasswordDigest().GetText()).GetText());
    EXPECT_NE(lrtest::ReadFile(adminFile).find(first->GetPasswordDigest().GetText()), std::string::npos);

    // The next request of the same session.
    GetCGIArgs().RemoveAll();
    // With the arguments cleared, the session value alone can give state 1.
    EXPECT_EQ(Request(browser)->IsLoggedIn(), 1);

    // Another browser without the session value.
    std::shared_ptr<HSession> other;
    other.reset(CreateSession());
    EXPECT_EQ(Request(other)->IsLoggedIn(), 0);

    // The other browser changes the password.
    auto changer = Request(other);
    // A null old password is reported as BadPassword, a wrong one as WrongPassword. The old
    // password is demanded here from a session that is not logged in.
    EXPECT_EQ(ServerCode([&] { changer->ChangePassword("new", "new", nullptr); }), RequestError::BadPassword);
    EXPECT_EQ(ServerCode([&] { changer->ChangePassword("new", "new", "bad"); }), RequestError::WrongPassword);
    EXPECT_EQ(ServerCode([&] { changer->ChangePassword("new", "newer", "pw"); }), RequestError::PasswordRetypeDiffers);
    EXPECT_FALSE(changer->ChangePassword("***************", "---------------", "pw"));
    EXPECT_TRUE(changer->ChangePassword("new", "new", "pw"));
    EXPECT_EQ(changer->GetState(), 1);
    const std::string file = lrtest::ReadFile(adminFile);
    const size_t line = file.find(" _md5=");
    ASSERT_NE(line, std::string::npos);
    // " _md5=" has six characters. With the first line taking 21, line is 21, the record starts at
    // 27 and its length is the newline's position less 27.
    EXPECT_TRUE(IsRecordOf(HString(file.substr(line + 6, file.find('\n', line) - line - 6).c_str()), "new"))
        << file;

    EXPECT_EQ(Request(browser)->IsLoggedIn(), 0);
    // The session that made the change stays logged in, so ChangePassword must renew its value
    // after storing the new record.
    EXPECT_EQ(Request(other)->IsLoggedIn(), 1);

    // An empty new password removes the administrator password.
    EXPECT_TRUE(Request(other)->ChangePassword("", "", "new"));
    EXPECT_EQ(lrtest::ReadFile(adminFile), "object admin : Admin\n _md5=\nend\n");
    // This session still holds its old value, yet the missing password decides the state.
    EXPECT_EQ(Request(browser)->IsLoggedIn(), 2);
}

TEST_F(AdminAccountTest, SessionValueHoldingThePasswordItselfLogsIn)
{
    lrtest::WriteFile(adminFile, "object admin : Admin\n _md5=" + Md5("pw") + "\nend\n");
    std::shared_ptr<HSession> browser(CreateSession());
    ASSERT_NE(browser, nullptr);
    HTarget* root = browser->GetDatabase().GetRoot();
    const std::string digest = "12:" + Md5("pw");
    // The text after the colon counts if it is the password itself. The digest from the file, an
    // empty rest, a value without a colon and a digest-like string are all refused.
    for (auto [value, want] : {std::pair<const char*, int>{"12:pw", 1}, {digest.c_str(), 0}, {"12:", 0}, {"nocolon", 0},
                               {"3:" "0123456789abcdef0123456789abcdef", 0}}) {
        HString scrambled;
        ASSERT_TRUE(ScrambleText(scrambled, value, -1));
        root->SetPropertyString("Admin", scrambled);
        // A new account object for each value, since one object loads its file once.
        EXPECT_EQ(Request(browser)->IsLoggedIn(), want) << value;
    }
    // Text that cannot be unscrambled means "not logged in" and raises no error.
    root->SetPropertyCString("Admin", "not scrambled");
    EXPECT_EQ(Request(browser)->IsLoggedIn(), 0);
}

TEST_F(AdminAccountTest, LogInWithoutSessionFails)
{
    lrtest::WriteFile(adminFile, "object admin : Admin\n _md5=" + Md5("pw") + "\nend\n");
    HAdminAccount account;
    account.SetPath("lr/data/admin");
    SetPasswordArgument("pw");
    // The password is right, but no session access was set, so the log-in has nowhere to be
    // remembered. It fails with a server error and leaves the state at 0.
    EXPECT_EQ(ServerCode([&] { account.CheckPassword(); }), ServerError::Failed);
    EXPECT_EQ(account.IsLoggedIn(), 0);
}

}  // namespace
