// The "System" command reached through pages of the real program behind a
// web server: who may call it, and the batch file an administrator runs.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "objdb/HCollection.h"
#include "objdb/HPersist.h"
#include "objdb/HSQLiteDatabase.h"
#include "tests/TestSupport.h"
#include "tests/server/LoginTestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

using Result = lrtest::ProgramResult;

// Every test gets its own scratch directory laid out like an installation: a system database, a
// user database, the administrator file, a link to the built program and a few small pages. Each
// request starts the program as a new process, so state passes from one request to the next
// through the files under dir_ and the session cookie.
class SystemCommandCgiTest : public lrtest::ScratchDirTest {
protected:
    SystemCommandCgiTest() : ScratchDirTest("lr-system-cgi") {}
    void SetUp() override
    {
        // The base set-up comes first, because the steps below all write under dir_.
        ScratchDirTest::SetUp();
        std::filesystem::create_directories(dir_ + "/lr/page");
        // The system database starts with one workspace, whose id goes to wid_. It exists as an
        // object in the list and has no folder on disk, which the workspace test relies on.
        lrtest::MakeSystemDatabase(dir_, 50, [this](HDatabase& db, HPersist& root) {
            HPersist* list = db.CreateObject("List");
            root.SetObject("WorkSpaces", list);
            HPersist* workspace = db.CreateObject("Object");
            ToCollection(list)->Add(workspace);
            wid_ = workspace->GetOID();
        });
        lrtest::MakeUserDatabase(dir_, [this](HDatabase& db) {
            HPersist* users = db.CreateObject("Users");
            db.SetRootObject("Users", users);
            // Both accounts have the password "pw", stored as its MD5. Their ids are collected
            // here because the administrator file written next names "boss" by id, so the user
            // database has to be made before that file.
            for (const char* account : {"ann", "boss"}) {
                HPersist* user = db.CreateObject("User");
                user->SetPropertyCString("Account", account);
                user->SetPropertyCString("Name", account);
                user->SetPropertyCString("_md5", logintest::Md5("pw").c_str());
                ToCollection(users)->Add(user);
                uids_[account] = user->GetOID();
            }
        });
        // The administrator password "secret"; "boss" is the one
        // administrator user.
        lrtest::WriteFile(dir_ + "/lr/data/admin", "object admin : Admin\n _md5=" + logintest::Md5("secret") + "\nend\n" +
                                                       std::to_string(uids_["boss"]) + "\n");
        // The program is started through this link, and the batch file test expects the link's
        // path in the line the program writes.
        std::filesystem::create_symlink(lrtest::BuiltProgram(), dir_ + "/lr.exe");
        // An empty page to land on when a request is sent just for its session cookie.
        lrtest::WriteFile(dir_ + "/lr/page/E.html", "");
        // These pages call one command and then print a marker. When a command is refused with an
        // error the marker is missing from the output, so the tests look for both the error header
        // and the marker.
        lrtest::WriteFile(dir_ + "/lr/page/Save.html", "'$Command.System.MakeSaveCommand\nsaved\n");
        lrtest::WriteFile(dir_ + "/lr/page/AddServer.html", "'$Command.System.AddMailServer 1\nadded\n");
        // The brackets make an empty answer visible: it prints as "r=[]", which differs from a
        // page that printed nothing.
        lrtest::WriteFile(dir_ + "/lr/page/CommonAuth.html", "'$r = $Command.System.SetCommonAuth\nr=[$r]\n");
        lrtest::WriteFile(dir_ + "/lr/page/AddWs.html", "'$w = $Command.System.AddWorkSpace\nwid=[$w]\n");
        lrtest::WriteFile(dir_ + "/lr/page/DelWs.html", "'$Command.System.DeleteWorkSpace\ndeleted\n");
    }
    std::map<std::string, std::string> Env(const char* method, const std::string& query,
                                           const std::string& cookie) const
    {
        std::map<std::string, std::string> env = {{"REQUEST_METHOD", method},
                                                  {"QUERY_STRING", query},
                                                  {"SERVER_NAME", "127.0.0.1"},
                                                  {"SERVER_PORT", "18999"},
                                                  {"SCRIPT_NAME", "/lr/lr.exe"},
                                                  {"X_KORVEL_LUMARIND_USER_DIR", dir_ + "/"}};
        // Without a cookie the variable is left out altogether, as for a browser's first visit.
        if (!cookie.empty())
            env["HTTP_COOKIE"] = cookie;
        return env;
    }
    Result Post(const std::string& body, const std::string& cookie = "")
    {
        // The fields travel in the body, so the query string stays empty. The body is sent as
        // given, and a value holding "&" or "=" would have to be encoded by the caller first.
        auto env = Env("POST", "", cookie);
        env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
        env["CONTENT_LENGTH"] = std::to_string(body.size());
        return lrtest::RunProgram(dir_ + "/lr.exe", env, body);
    }
    Result Get(const std::string& query, const std::string& cookie)
    {
        return lrtest::RunProgram(dir_ + "/lr.exe", Env("GET", query, cookie));
    }
    // A session with the administrator password and the user's log-in.
    std::string LogIn(const char* account)
    {
        // Logging in takes two requests. The first gives the account's session cookie, the second
        // sends the administrator password within that session. Both accounts go through both
        // steps, so a later refusal of "ann" is due to the account and not to a missing password.
        const Result user =
            Post(std::string("_System=Login&_Login=1&_Account=") + account + "&Password=pw&page=E");
        const std::string cookie = lrtest::SessionCookie(user.out);
        // A function that returns a value can't use ASSERT, so a failed log-in is reported here
        // and the test runs on with an empty cookie.
        EXPECT_FALSE(cookie.empty()) << user.out;
        // The second answer may carry a new session cookie, which then replaces the first. If it
        // sets none, the first cookie is still the one to use.
        const std::string renewed = lrtest::SessionCookie(Post("_System=Admin&Password=secret&page=E", cookie).out);
        return renewed.empty() ? cookie : renewed;
    }
    // Reads the database file directly instead of asking the program. It returns -1 when the file
    // can't be opened and 0 when there is no server list, so a check for 0 also proves that the
    // database was readable.
    int MailServerCount()
    {
        HSQLiteDatabase db;
        if (!db.Open((dir_ + "/lr/data/lr.odbx").c_str(), HDatabase::kModeReadOnly))
            return -1;
        HObject* root = db.GetRootObject("lr");
        HCollection* servers = root != nullptr ? ToCollection(root->GetObject("MailServers")) : nullptr;
        const int count = servers != nullptr ? servers->GetCount() : 0;
        db.Close();
        return count;
    }

    uint32_t wid_ = 0;
    std::map<std::string, uint32_t> uids_;
};

// Both accounts post the same fields, so the account is the one difference between the refused and
// the accepted request.
TEST_F(SystemCommandCgiTest, ALoggedInUserWhoIsNoAdministratorChangesNothing)
{
    // A settings form posts "rw" to open the system database for writing.
    const std::string fields = "page=AddServer&rw=1&Name=S&SendServer=127.0.0.1&SPort=25&ReceiveServer=127.0.0.1&RPort=110";
    const Result refused = Post(fields, LogIn("ann"));
    EXPECT_NE(refused.out.find("X-Korvel-Error: 22032"), std::string::npos) << refused.out;
    EXPECT_EQ(refused.out.find("added"), std::string::npos) << refused.out;
    EXPECT_EQ(0, MailServerCount());

    const Result accepted = Post(fields, LogIn("boss"));
    EXPECT_EQ(accepted.out.find("X-Korvel-Error"), std::string::npos) << accepted.out;
    // A count of 1 after two posts shows again that the refused one left nothing behind.
    EXPECT_EQ(1, MailServerCount());
}

// A log-in whose landing page fails (the application it opens is refused
// or damaged) still leaves the user logged in: the other pages stay usable.
TEST_F(SystemCommandCgiTest, ALogInWhoseLandingPageFailsKeepsItsSession)
{
    // The log-in and the page's command travel in one request. The session cookie must be in the
    // answer even though the page that follows the log-in fails.
    const Result landing = Post("_System=Login&_Login=1&_Account=boss&Password=pw&page=AddWs&rw=1&Name=T");
    // Without the administrator's password the page it lands on fails.
    EXPECT_EQ(landing.out.find("wid=["), std::string::npos) << landing.out;
    const std::string cookie = lrtest::SessionCookie(landing.out);
    ASSERT_FALSE(cookie.empty()) << landing.out;
    // The session is proved usable by working with it: it takes the administrator password and
    // then adds a mail server.
    const std::string renewed = lrtest::SessionCookie(Post("_System=Admin&Password=secret&page=E", cookie).out);
    const Result accepted = Post("page=AddServer&rw=1&Name=S&SendServer=127.0.0.1&SPort=25&ReceiveServer=127.0.0.1&RPort=110",
                                 renewed.empty() ? cookie : renewed);
    EXPECT_EQ(accepted.out.find("X-Korvel-Error"), std::string::npos) << accepted.out;
    EXPECT_NE(accepted.out.find("added"), std::string::npos) << accepted.out;
}

TEST_F(SystemCommandCgiTest, WorkSpacesAreTheAdministratorsAndComeWithSoundDatabases)
{
    const Result refused = Post("page=AddWs&rw=1&Name=T", LogIn("ann"));
    EXPECT_NE(refused.out.find("X-Korvel-Error: 22032"), std::string::npos) << refused.out;
    EXPECT_EQ(refused.out.find("wid=["), std::string::npos) << refused.out;

    const std::string admin = LogIn("boss");
    const Result added = Post("page=AddWs&rw=1&Name=T", admin);
    const size_t at = added.out.find("wid=[");
    ASSERT_NE(at, std::string::npos) << added.out;
    // "wid=[" is five characters long. With the marker at 100 and the bracket at 107, the id
    // starts at 105 and is 107 - 100 - 5 = 2 characters long.
    const std::string wid = added.out.substr(at + 5, added.out.find(']', at) - at - 5);
    // An empty answer, "wid=[]", would pass the search above, so the id itself is checked too.
    ASSERT_NE(wid, "");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/lr/data/ws" + std::to_string(wid_))) << "no other workspace touched";
    // Every database of the new workspace and of its mail and form
    // applications passes SQLite's own check.
    std::vector<std::string> files;
    // Databases lying directly in "data", such as lr.odbx and user.odbx, are left out. As the
    // first workspace has no folder, the files collected belong to the new one.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ + "/lr/data"))
        if (entry.path().extension() == ".odbx" && entry.path().parent_path().filename() != "data")
            files.push_back(entry.path().string());
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/lr/data/ws" + wid + "/template.odbx"));
    // The loop below would pass on an empty list. These two flags make the test fail when the mail
    // or form databases were not created.
    bool mail = false, form = false;
    for (const std::string& file : files) {
        mail = mail || file.find("/mail") != std::string::npos;
        form = form || file.find("/form") != std::string::npos;
        // SQLite answers the check with the single line "ok" when it finds no damage, so the whole
        // output is compared.
        const Result check = lrtest::RunProgram("/usr/bin/sqlite3", {file, "PRAGMA integrity_check"}, {});
        EXPECT_EQ("ok\n", check.out) << file;
    }
    EXPECT_TRUE(mail);
    EXPECT_TRUE(form);

    // The new one goes with its folder; the last one stays.
    const Result deleted = Post("page=DelWs&rw=1&WID=" + wid, admin);
    EXPECT_NE(deleted.out.find("deleted"), std::string::npos) << deleted.out;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/lr/data/ws" + wid));
    // The deletion above leaves the workspace from SetUp as the last one, so the order of the two
    // deletions matters. This one must be refused with 22022.
    const Result last = Post("page=DelWs&rw=1&WID=" + std::to_string(wid_), admin);
    EXPECT_NE(last.out.find("X-Korvel-Error: 22022"), std::string::npos) << last.out;
}

// The common authentication page asks the command itself: anybody but the
// administrator gets the empty answer and changes nothing.
TEST_F(SystemCommandCgiTest, CommonAuthSettingsOnlyForTheAdministrator)
{
    // Opens the user database anew on each call, so it sees what the program's processes have
    // written. The text for a failed open matches neither expected value, so both checks would
    // fail on it.
    auto storedCookieName = [&]() {
        HSQLiteDatabase db;
        if (!db.Open((dir_ + "/lr/data/user.odbx").c_str(), HDatabase::kModeReadOnly))
            return std::string("(no database)");
        HObject* settings = db.GetRootObject("CommonAuth");
        // The name is copied into a std::string before Close(), so the result does not depend on
        // the open database.
        const std::string name = settings != nullptr ? settings->GetProperty("CookieName").GetText().GetText() : "";
        db.Close();
        return name;
    };
    const std::string form = "page=CommonAuth&rw=1&Enable=1&Mode=1&Expire=60&CookieName=SSO&Password=pw&Retype=pw";
    const Result user = Post(form, LogIn("ann"));
    // For "ann" the page still runs to its end and prints its line, so the refusal shows as an
    // empty value between the brackets.
    EXPECT_NE(user.out.find("r=[]"), std::string::npos) << user.out;
    EXPECT_EQ("", storedCookieName());
    const Result admin = Post(form, LogIn("boss"));
    EXPECT_NE(admin.out.find("r=[1]"), std::string::npos) << admin.out;
    EXPECT_EQ("SSO", storedCookieName());
}

TEST_F(SystemCommandCgiTest, SaveBatchFileRunsTheArchiveCommand)
{
    // The date comes in three separate fields. Year 2024, month 3 and day 5 must end up in the
    // batch file as 2024/3/5, without leading zeros.
    const std::string query = "page=Save&WID=" + std::to_string(wid_) + "&SetDate.Year=2024&SetDate.Month=3&SetDate.Day=5";
    const Result saved = Get(query, LogIn("boss"));
    ASSERT_NE(saved.out.find("saved"), std::string::npos) << saved.out;
    const std::string bat = dir_ + "/lrsave.bat";
    // With -A, cat shows a carriage return as ^M and a line end as $. The comparison therefore
    // fixes the CR LF ending and that the file holds exactly one line.
    const Result shown = lrtest::RunProgram("/bin/cat", {"-A", bat}, {});
    EXPECT_EQ("\"" + std::filesystem::path(dir_).lexically_normal().string() + "/lr.exe\" -x archive -wid " +
                  std::to_string(wid_) + " -b 2024/3/5^M$\n",
              shown.out);

    // Run by sh, the line keeps its CR on the last argument, which the
    // program drops: a line of the same file with a command that answers
    // shows the program starting as the file names it.
    const std::string content = lrtest::ReadFile(bat);
    // Everything before " -x " is the quoted program path. It is kept as the program wrote it, and
    // the archive command after it is replaced by Version.
    const std::string version = dir_ + "/version.bat";
    lrtest::WriteFile(version, content.substr(0, content.find(" -x ")) + " -x Version\r\n");
    const std::map<std::string, std::string> env = {{"X_KORVEL_LUMARIND_USER_DIR", dir_ + "/"}};
    // The reference run starts the program without a shell, in the same environment, so the way of
    // starting is the one thing that differs.
    const Result direct = lrtest::RunProgram(dir_ + "/lr.exe", {"-x", "Version"}, env);
    const Result run = lrtest::RunProgram("/bin/sh", {version}, env);
    EXPECT_EQ(0, direct.exitCode) << direct.out << direct.err;
    EXPECT_EQ(direct.exitCode, run.exitCode) << run.out << run.err;
    EXPECT_EQ(direct.out, run.out);
    // Two runs that print nothing would also compare equal, so the output must not be empty.
    EXPECT_FALSE(run.out.empty());
}

}  // namespace
