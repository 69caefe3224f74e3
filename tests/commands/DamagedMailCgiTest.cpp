// A mail application whose database is damaged, through the real program
// as a web server runs it: its pages answer with an error that names the
// application and says what to do, while the log-in, the other
// applications and the administrator's pages go on working.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "mailstore/MailDatabases.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "tests/DamagedFileSupport.h"
#include "tests/commands/CommandTestSupport.h"
#include "tests/maillogic/MailAppTestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Result = lrtest::ProgramResult;

// Runs the built program once per web request against a small installation made on disk, holding
// one mail application whose files get broken and one that stays sound. SetUp stores both
// applications and one mail in each, closes the database in this process and then writes the
// pages. Post and Get pack a request into CGI variables and start the program; View asks for an
// application's mail. The tests spoil a file of the first application, look at the answers and put
// the good bytes back before the next case.
class DamagedMailCgiTest : public mailstoretest::MailAppTest {
protected:
    DamagedMailCgiTest() : mailstoretest::MailAppTest("lr-damagedcgi", false) {}

    void SetUp() override
    {
        mailstoretest::MailAppTest::SetUp();
        lrtest::MakeUserDatabase(dir_, [](HDatabase& db) { cmdtest::AddUserRecord(db, "ann", "pw"); });
        system_->GetObject("lr")->SetPropertyInt("Version", 50);
        damaged_ = NewApplication("サポート窓口");
        other_ = NewApplication("営業");
        Workspace()->SetPropertyInt("AccessManage", 1);
        CommitAndReopen();
        // View looks the mail up here by application id, so both applications need an entry; an id
        // without one would be asked for with MID=0.
        for (uint32_t aid : {damaged_, other_})
            mid_[aid] = mailstoretest::AddReceivedMailRecord(aid, 1000, "hello");
        CommitAndReopen();
        // From here on the installation is used through its files alone: each request is a process
        // of its own, and the tests overwrite database files between requests.
        system_->Close();

        fs::create_directories(dir_ + "/lr/page");
        fs::create_symlink(lrtest::BuiltProgram(), dir_ + "/lr.exe");
        // An empty page for log-ins of which only the session cookie matters.
        lrtest::WriteFile(dir_ + "/lr/page/E.html", "");
        lrtest::WriteFile(dir_ + "/lr/page/Login.html", "the login page\n");
        // Every file of an application: settings, index, work index, data.
        lrtest::WriteFile(dir_ + "/lr/page/View.html",
                          "'$Command.Mail.GetMailTop $BS\n'$Command.Mail.GetMailIndex $BS\n"
                          "'$Command.Mail.GetWorkIndexTop $BS\n'$Command.Mail.GetReceivedMailData $BS $MID 1\n"
                          "mail shown\n");
        // As in the View page, the marker text stands after the command, so finding it shows that
        // the page got past the command.
        lrtest::WriteFile(dir_ + "/lr/page/Alert.html", "'$Command.Mail.SetAlert\nalert set\n");
        lrtest::WriteFile(dir_ + "/lr/page/Book.html", "'$Command.Customer.GetYomiIndexTop $WID\nbook opened\n");
        // The shipped error pages are copied in, so the answers are checked with the wording a
        // user really gets.
        for (const char* page : {"LRDatabaseDamaged.html", "LRError.html"})
            fs::copy_file(std::string(LR_SOURCE_DIR) + "/pages/" + page, dir_ + "/lr/page/" + page);
        lrtest::WriteFile(dir_ + "/lr/data/admin",
                          "object admin : Admin\n _md5=" + cmdtest::Md5Hex("secret") + "\nend\n");
    }

    // Returned by value, so that Post and Get can each add their own variables. The user directory
    // variable points the program at this test's installation.
    std::map<std::string, std::string> Env(const char* method, const std::string& query)
    {
        return {{"REQUEST_METHOD", method},   {"QUERY_STRING", query},        {"SERVER_NAME", "127.0.0.1"},
                {"SERVER_PORT", "18999"},     {"SCRIPT_NAME", "/lr/lr.exe"}, {"REMOTE_ADDR", "192.0.2.7"},
                {"X_KORVEL_LUMARIND_USER_DIR", dir_}};
    }
    // The form goes in as the request body, and CONTENT_LENGTH must be its length in bytes, which
    // size() gives. For a log-in the cookie variable is left out altogether, not sent empty.
    Result Post(const std::string& body, const std::string& cookie = "")
    {
        auto env = Env("POST", "");
        env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
        env["CONTENT_LENGTH"] = std::to_string(body.size());
        if (!cookie.empty())
            env["HTTP_COOKIE"] = cookie;
        return lrtest::RunProgram(dir_ + "/lr.exe", env, body);
    }
    Result Get(const std::string& query, const std::string& cookie)
    {
        auto env = Env("GET", query);
        if (!cookie.empty())
            env["HTTP_COOKIE"] = cookie;
        return lrtest::RunProgram(dir_ + "/lr.exe", env);
    }
    Result View(uint32_t aid, const std::string& cookie)
    {
        return Get("page=View&BS=" + std::to_string(aid) + "&MID=" + std::to_string(mid_[aid]), cookie);
    }
    // For an application with id 7, "mindex" gives lr/data/mail7/mindex.odbx below the test
    // directory.
    std::string MailFile(const std::string& name) const
    {
        return dir_ + "/lr/data/mail" + std::to_string(damaged_) + "/" + name + ".odbx";
    }

    uint32_t damaged_ = 0;
    uint32_t other_ = 0;
    // Application id to the id of its one received mail.
    std::map<uint32_t, uint32_t> mid_;
};

TEST_F(DamagedMailCgiTest, ItsPagesNameTheApplicationAndTheRestOfTheInstallationWorks)
{
    // The last name carries the application's id: m7r1 for id 7.
    const std::string files[] = {"mail", "mindex", "mworkindex", "m" + std::to_string(damaged_) + "r1"};
    {
        const std::string cookie = lrtest::SessionCookie(Post("_System=Login&_Login=1&_Account=ann&Password=pw&page=E").out);
        ASSERT_FALSE(cookie.empty());
        // The page has to work before anything is damaged; otherwise a missing "mail shown"
        // further down would prove nothing.
        const Result sound = View(damaged_, cookie);
        ASSERT_NE(std::string::npos, sound.out.find("mail shown")) << sound.out;
    }
    for (const std::string& file : files) {
        const std::string path = MailFile(file);
        // Kept in memory to restore the file after each kind of damage, so that one case never
        // adds to another.
        const std::string good = lrtest::ReadFile(path);
        for (lrtest::Damage damage : lrtest::kDamages) {
            SCOPED_TRACE(file + " " + lrtest::DamageName(damage));
            lrtest::DamageFile(path, damage);
            // Read back after the damage, because the check at the end of the round compares with
            // the damaged bytes, not the good ones.
            const std::string damagedBytes = lrtest::ReadFile(path);
            // The log-in lands on the damaged application and keeps its
            // session all the same.
            const Result landing = Post("_System=Login&_Login=1&_Account=ann&Password=pw&page=View&BS=" +
                                        std::to_string(damaged_) + "&MID=" + std::to_string(mid_[damaged_]));
            const std::string cookie = lrtest::SessionCookie(landing.out);
            ASSERT_FALSE(cookie.empty()) << landing.out;
            // The answer to the log-in itself and a later request with its cookie must both show
            // the error.
            for (const Result& r : {landing, View(damaged_, cookie)}) {
                EXPECT_EQ(std::string::npos, r.out.find("mail shown")) << r.out;
                EXPECT_NE(std::string::npos, r.out.find("エラーコード: 401")) << r.out;
                EXPECT_NE(std::string::npos, r.out.find("「サポート窓口」")) << r.out;
                EXPECT_NE(std::string::npos, r.out.find("システム管理者")) << r.out;
            }
            EXPECT_NE(std::string::npos, View(other_, cookie).out.find("mail shown"));
            const Result book = Get("page=Book&WID=" + std::to_string(wid_), cookie);
            EXPECT_NE(std::string::npos, book.out.find("book opened")) << book.out;
            // The administrator logs in for a session of its own; the request changes the sound
            // application while the other is still damaged.
            const Result admin = Get("page=Alert&ct=1&ID=" + std::to_string(other_) + "&DLWarning=1",
                                     lrtest::SessionCookie(Post("_System=Admin&Password=secret&page=E").out));
            EXPECT_NE(std::string::npos, admin.out.find("alert set")) << admin.out;
            // Nothing was written over the damaged file: it stays for the
            // administrator to repair.
            EXPECT_EQ(damagedBytes, lrtest::ReadFile(path));
            // The temporary stream closes at the end of this statement, so the whole file is back
            // on disk before the next round starts.
            std::ofstream(path, std::ios::binary | std::ios::trunc) << good;
        }
    }
}

// A file of the application that is gone: its pages answer with the error
// of that file, never with a mail shown blank, and nothing makes it anew.
TEST_F(DamagedMailCgiTest, AMissingFileIsNamedByItsErrorAndNoMailShowsBlank)
{
    // Unlike damage, which gives 401 for whichever file is hit, a missing file has a code of its
    // own: without mworkindex the page must show 22535.
    const struct {
        std::string file;
        int code;
    } cases[] = {{"mail", 22501},
                 {"mindex", 22502},
                 {"mworkindex", 22535},
                 {"m" + std::to_string(damaged_) + "r1", 22506}};
    // One session serves all the cases here, as the log-in itself is not under test.
    const std::string cookie =
        lrtest::SessionCookie(Post("_System=Login&_Login=1&_Account=ann&Password=pw&page=E").out);
    ASSERT_FALSE(cookie.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = MailFile(c.file);
        const std::string good = lrtest::ReadFile(path);
        lrtest::DamageFile(path, lrtest::Damage::kMissing);
        const Result r = View(damaged_, cookie);
        EXPECT_EQ(std::string::npos, r.out.find("mail shown")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("エラーコード: " + std::to_string(c.code))) << r.out;
        EXPECT_NE(std::string::npos, View(other_, cookie).out.find("mail shown"));
        // Checked after both requests and before the restore below, which creates the file again.
        EXPECT_FALSE(fs::exists(path));
        std::ofstream(path, std::ios::binary | std::ios::trunc) << good;
    }
}

}  // namespace
