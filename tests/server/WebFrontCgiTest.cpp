// The program behind a web server with an installation at its data
// version: the redirect after a POST, the administrator log-in with its
// access log row, the system report download, the data version and
// maintenance gates, each as the web server sees the program's output.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>

#include "objdb/HDatabase.h"
#include "objdb/HPersist.h"
#include "tests/TestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

using Result = lrtest::ProgramResult;

class WebFrontCgiTest : public lrtest::ScratchDirTest {
protected:
    WebFrontCgiTest() : ScratchDirTest("lr-webfront") {}
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        std::filesystem::create_directories(dir_ + "/lr/page");
        // The "Login" category of the access log is switched on.
        lrtest::MakeSystemDatabase(dir_, 50, [](HDatabase& db, HPersist& root) {
            HPersist* log = db.CreateObject("Object");
            log->SetPropertyInt("Login", 1);
            root.SetObject("Log", log);
        });
        lrtest::MakeUserDatabase(dir_);
        std::filesystem::create_symlink(lrtest::BuiltProgram(), dir_ + "/lr.exe");
        Put(dir_ + "/lr/page/E.html", "");
        Put(dir_ + "/lr/page/Admin.html", "'$System.Access Admin\nadmin=$System.IsLoginAdmin\n");
        Put(dir_ + "/lr/page/Check.html", "'$System.CheckData\n");
        Put(dir_ + "/lr/page/index.html", "the page\n");
    }
    std::map<std::string, std::string> Env(const char* method, const std::string& query = "")
    {
        return {{"REQUEST_METHOD", method},
                {"QUERY_STRING", query},
                {"SERVER_NAME", "127.0.0.1"},
                {"SERVER_PORT", "18999"},
                {"SCRIPT_NAME", "/lr/lr.exe"},
                {"X_KORVEL_LUMARIND_USER_DIR", dir_}};
    }
    Result Post(const std::string& body, const std::string& cookie = "")
    {
        auto env = Env("POST");
        env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
        env["CONTENT_LENGTH"] = std::to_string(body.size());
        if (!cookie.empty())
            env["HTTP_COOKIE"] = cookie;
        return lrtest::RunProgram(dir_ + "/lr.exe", {}, env, body);
    }
    Result Get(const std::string& query, const std::string& cookie = "")
    {
        auto env = Env("GET", query);
        if (!cookie.empty())
            env["HTTP_COOKIE"] = cookie;
        return lrtest::RunProgram(dir_ + "/lr.exe", {}, env);
    }
    // "LRSESSID=<id>" of the response's Set-Cookie line.
    static std::string SessionCookie(const std::string& out)
    {
        const size_t start = out.find("Set-Cookie: LRSESSID=");
        if (start == std::string::npos)
            return "";
        const size_t value = start + std::string("Set-Cookie: ").size();
        return out.substr(value, out.find(';', value) - value);
    }
};

TEST_F(WebFrontCgiTest, PostToAnEmptyPageRedirectsToTheProgram)
{
    const Result post = Post("page=E");
    EXPECT_EQ(post.exitCode, 0);
    EXPECT_NE(post.out.find("Location: http://127.0.0.1:18999/lr/lr.exe?\r\n\r\n"), std::string::npos) << post.out;
}

TEST_F(WebFrontCgiTest, AdministratorLogInOpensAdministratorPagesAndIsLogged)
{
    // The administrator password "secret" as the account file keeps it.
    Put(dir_ + "/lr/data/admin", "object admin : Admin\n _md5=5ebe2294ecd0e0f08eab7690d2a6ee69\nend\n");
    const Result anonymous = Get("page=Admin");
    EXPECT_EQ(anonymous.out.find("admin=1"), std::string::npos) << anonymous.out;

    const Result wrong = Post("_System=Admin&Password=nope&page=E");
    EXPECT_NE(wrong.out.find("X-Korvel-Error: 10202"), std::string::npos) << wrong.out;

    const Result login = Post("_System=Admin&Password=secret&page=E");
    const std::string cookie = SessionCookie(login.out);
    ASSERT_FALSE(cookie.empty()) << login.out;
    // The log-in request ends like any other request of the log-in step: no
    // redirect.
    EXPECT_EQ(login.out.find("Location:"), std::string::npos) << login.out;
    const Result page = Get("page=Admin", cookie);
    EXPECT_NE(page.out.find("admin=1"), std::string::npos) << page.out;

    char day[16];
    const std::time_t now = std::time(nullptr);
    std::strftime(day, sizeof day, "%Y%m%d", std::localtime(&now));
    const std::string log = lrtest::ReadFile(dir_ + "/lr/file/logs/log" + day + ".csv");
    // "システム管理ログイン" in Shift_JIS (the access log's default encoding).
    const std::string text = "\x83\x56\x83\x58\x83\x65\x83\x80\x8a\xc7\x97\x9d\x83\x8d\x83\x4f\x83\x43\x83\x93";
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
    EXPECT_NE(log.rfind("\"" + text + "\",\"\"\r\n"), std::string::npos) << log;
}

TEST_F(WebFrontCgiTest, CheckDataSendsTheReportAsAPlainTextDownload)
{
    const Result report = Get("page=Check&ct=1");
    EXPECT_EQ(report.exitCode, 0);
    const std::string head = "Content-Disposition:attachment\r\nContent-Type:text/plain\r\n\r\n";
    const size_t body = report.out.find(head);
    ASSERT_NE(body, std::string::npos) << report.out;
    EXPECT_NE(report.out.find("X-Frame-Options: SAMEORIGIN\r\n"), std::string::npos);
    const std::string text = report.out.substr(body + head.size());
    EXPECT_NE(text.find("\r\n" + std::string(70, '-') + "\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nLumarind Version: 5.4.1 - 161031 - 50\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nUser Connection: NO\r\nWorkSpace Count: 0\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Check:" + dir_ + "/lr/data/lr.odbx\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("[Invalid database]"), std::string::npos) << text;
    // Every line ends in CR LF.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        ASSERT_EQ(text[at - 1], '\r') << at;
}

TEST_F(WebFrontCgiTest, MaintenanceWindowOverMidnightAtPinnedTimes)
{
    Put(dir_ + "/lr/data/maint", "Maintenance : File\r\nsh=22sm=00eh=02em=00\r\nBack soon\r\n");
    const struct {
        const char* time;
        bool inside;
    } cases[] = {{"23.30.00", true}, {"01.15.00", true}, {"10.00.00", false}, {"02.01.00", false}};
    for (const auto& c : cases) {
        Put(dir_ + "/debug.ini", std::string("[System]\r\nTimeStamp=tm.") + c.time + "\r\n");
        const Result run = Get("page=index");
        EXPECT_EQ(run.out.find("X-Korvel-Error: 10105") != std::string::npos, c.inside) << c.time << run.out;
        EXPECT_EQ(run.out.find("the page") != std::string::npos, !c.inside) << c.time << run.out;
    }
}

TEST_F(WebFrontCgiTest, OldDataShowsOnlyTheErrorPage)
{
    std::filesystem::remove(dir_ + "/lr/data/lr.odbx");
    lrtest::MakeSystemDatabase(dir_, 49);
    EXPECT_NE(Get("page=index").out.find("X-Korvel-Error: 104"), std::string::npos);
    Put(dir_ + "/lr/page/LRError.html", "error page\n");
    const Result error = Get("page=LRError");
    EXPECT_EQ(error.out.find("X-Korvel-Error"), std::string::npos) << error.out;
    EXPECT_NE(error.out.find("error page"), std::string::npos) << error.out;
}

}  // namespace
