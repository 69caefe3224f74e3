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
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HCollection.h"
#include "core/HDigest.h"
#include "core/TextEncoders.h"
#include "server/HCommonAuth.h"
#include "system/SystemClasses.h"
#include "tests/TestSupport.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/server/SharedCookieTestSupport.h"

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
    static std::string SessionCookie(const std::string& out) { return lrtest::SessionCookie(out); }
    // The session cookie a browser keeps of the response: the last one set.
    static std::string LastSessionCookie(const std::string& out)
    {
        const size_t at = out.rfind("Set-Cookie: LRSESSID=");
        return at == std::string::npos ? "" : SessionCookie(out.substr(at));
    }

    // The users ann and bob (password "pw" for the JSON log-in) and the
    // common-authentication settings: single sign-on (mode 1) with the secret
    // "sso-secret", or the common log-in cookie (mode 0) with the shared
    // password "team"; 30 minutes.
    void MakeCommonAuthUsers(int mode, uint32_t& ann, uint32_t& bob)
    {
        RegisterSystemClasses();
        std::filesystem::remove(dir_ + "/lr/data/user.odbx");
        lrtest::MakeUserDatabase(dir_, [&](HDatabase& db) {
            HPersist* users = db.CreateObject("Users");
            db.SetRootObject("Users", users);
            for (const char* account : {"ann", "bob"}) {
                HPersist* user = db.CreateObject("User");
                user->SetPropertyCString("Account", account);
                user->SetPropertyCString("Name", account);
                // MD5 of "pw".
                user->SetPropertyCString("_md5", "8fe4c11451281c094a6578e6ddbf5eed");
                ToCollection(users)->Add(user);
                (std::string(account) == "ann" ? ann : bob) = user->GetOID();
            }
            HPersist* auth = db.CreateObject("Object");
            auth->SetPropertyInt("Enable", 1);
            auth->SetPropertyInt("Mode", mode);
            auth->SetPropertyCString("_OpenAuthPassword", "sso-secret");
            auth->SetPropertyCString("Password", "team");
            auth->SetPropertyInt("Expire", 30);
            db.SetRootObject("CommonAuth", auth);
        });
        Put(dir_ + "/lr/page/Who.html", "uid=$System.LoginID\n");
    }

    // The signed record "<account>:<domain>:login:<expiry>" as the other
    // applications of the single sign-on write it.
    static std::string OpenAuthCookie(const char* name, const char* secret, int64_t expiry)
    {
        return std::string("KR_OPENAUTH=") + sharedcookie::OpenAuthValue(name, "", "login", expiry, secret);
    }

    // The scrambled "<account>:<shared>:<expiry>:<digest>" another
    // application writes as the common log-in cookie.
    static std::string CommonLoginCookie(const char* account, int64_t expiry)
    {
        return std::string("KR_CLOGIN=") +
               sharedcookie::CommonLoginValue(account, "team", expiry, GetCommonLoginKey().GetText());
    }

    // The user the request ran for: "uid=<id>" of the page Who, "" for nobody.
    std::string Who(const Result& r) const
    {
        const size_t at = r.out.find("uid=");
        return at == std::string::npos ? "?" : r.out.substr(at + 4, r.out.find('\r', at) - at - 4);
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

TEST_F(WebFrontCgiTest, SiteUrlIsStoredOnlyForTheAdministrator)
{
    auto storedUrl = [&]() {
        HSQLiteDatabase db;
        if (!db.Open((dir_ + "/lr/data/lr.odbx").c_str(), HDatabase::kModeReadOnly))
            return std::string("(no database)");
        HObject* root = db.GetRootObject("lr");
        const std::string url = root != nullptr ? HString(root->GetProperty("URL").GetText()).GetText() : "";
        db.Close();
        return url;
    };
    Put(dir_ + "/lr/data/admin", "object admin : Admin\n _md5=5ebe2294ecd0e0f08eab7690d2a6ee69\nend\n");
    Get("page=E&_URL=1");
    EXPECT_EQ("", storedUrl()) << "an anonymous request fixes nothing";
    const std::string cookie = SessionCookie(Post("_System=Admin&Password=secret&page=E").out);
    ASSERT_FALSE(cookie.empty());
    Get("page=E&_URL=1", cookie);
    EXPECT_EQ("http://127.0.0.1:18999/lr/lr.exe?", storedUrl());
}

TEST_F(WebFrontCgiTest, SingleSignOnCookieLogsTheUserIn)
{
    uint32_t uid = 0;
    uint32_t bob = 0;
    MakeCommonAuthUsers(1, uid, bob);
    const int64_t later = std::time(nullptr) + 600;
    EXPECT_NE(Get("page=Who").out.find("uid=\r\n"), std::string::npos);
    EXPECT_NE(Get("page=Who", OpenAuthCookie("ann", "other-secret", later)).out.find("uid=\r\n"), std::string::npos);
    EXPECT_NE(Get("page=Who", OpenAuthCookie("ann", "sso-secret", std::time(nullptr) - 10)).out.find("uid=\r\n"),
              std::string::npos);
    const Result signedIn = Get("page=Who", OpenAuthCookie("ann", "sso-secret", later));
    EXPECT_NE(signedIn.out.find("uid=" + std::to_string(uid) + "\r\n"), std::string::npos) << signedIn.out;
    EXPECT_NE(signedIn.out.find("X-Korvel-User: " + std::to_string(uid)), std::string::npos) << signedIn.out;
    EXPECT_FALSE(SessionCookie(signedIn.out).empty()) << signedIn.out;

    char day[16];
    const std::time_t now = std::time(nullptr);
    std::strftime(day, sizeof day, "%Y%m%d", std::localtime(&now));
    const std::string log = lrtest::ReadFile(dir_ + "/lr/file/logs/log" + day + ".csv");
    // "ログイン" in Shift_JIS.
    EXPECT_NE(log.find("\"\x83\x8d\x83\x4f\x83\x43\x83\x93\",\"\"\r\n"), std::string::npos) << log;
}

// A log-in through the shared cookies, as through the form, gets a session id
// of its own and ends the one the browser had: an id known before (planted,
// or an earlier user's) never becomes a logged-in one. So does the change
// to another account that another application of the single sign-on made.
TEST_F(WebFrontCgiTest, EverySharedCookieLogInIssuesANewSessionIdAndEndsTheOldOne)
{
    // A page whose name begins with "System" gives an anonymous visitor a
    // session.
    Put(dir_ + "/lr/page/SystemStart.html", "start\n");
    const int64_t later = std::time(nullptr) + 600;
    for (const int mode : {1, 0}) {
        SCOPED_TRACE(mode == 1 ? "single sign-on" : "common log-in cookie");
        uint32_t ann = 0;
        uint32_t bob = 0;
        MakeCommonAuthUsers(mode, ann, bob);
        const std::string before = SessionCookie(Get("page=SystemStart").out);
        ASSERT_FALSE(before.empty());
        auto shared = [&](const char* account) {
            return mode == 1 ? OpenAuthCookie(account, "sso-secret", later) : CommonLoginCookie(account, later);
        };

        const Result in = Get("page=Who", before + "; " + shared("ann"));
        ASSERT_EQ(Who(in), std::to_string(ann)) << in.out;
        const std::string annSession = LastSessionCookie(in.out);
        ASSERT_FALSE(annSession.empty()) << in.out;
        EXPECT_NE(annSession, before);
        EXPECT_EQ(Who(Get("page=Who", before)), "");
        EXPECT_EQ(Who(Get("page=Who", annSession)), std::to_string(ann));
        if (mode != 1)
            continue;
        // Another application signed bob in on this browser.
        const Result other = Get("page=Who", annSession + "; " + shared("bob"));
        ASSERT_EQ(Who(other), std::to_string(bob)) << other.out;
        // The old id is ended first (an empty cookie), then the new one set.
        const std::string bobSession = LastSessionCookie(other.out);
        EXPECT_FALSE(bobSession.empty()) << other.out;
        EXPECT_NE(bobSession, annSession);
        EXPECT_EQ(Who(Get("page=Who", annSession)), "");
        EXPECT_EQ(Who(Get("page=Who", bobSession)), std::to_string(bob));
    }
}

// The JSON log-in refuses another site's page as the log-in form does (no
// attempt counted, the visitor's log-in left as it was); a program that
// names no origin logs in as before and gets its session id.
TEST_F(WebFrontCgiTest, JsonLogInFromAForeignSiteIsRefused)
{
    uint32_t ann = 0;
    uint32_t bob = 0;
    MakeCommonAuthUsers(0, ann, bob);
    Put(dir_ + "/lr/page/JsonIn.html", "'$id = $Command.JSON.Login $Account $Password 1\nid=[$id]\n");
    const std::string query = "page=JsonIn&ct=json&Account=ann&Password=pw";
    const struct {
        const char* header;
        const char* value;
        bool admitted;
    } cases[] = {
        {nullptr, nullptr, true},
        {"HTTP_ORIGIN", "http://127.0.0.1:18999", true},
        {"HTTP_SEC_FETCH_SITE", "same-origin", true},
        {"HTTP_ORIGIN", "http://evil.example", false},
        {"HTTP_ORIGIN", "null", false},
        {"HTTP_ORIGIN", "https://127.0.0.1:18999", false},
        {"HTTP_SEC_FETCH_SITE", "cross-site", false},
        {"HTTP_SEC_FETCH_SITE", "same-site", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "-");
        for (const char* method : {"GET", "POST"}) {
            // The browser's own log-in, which a refused one leaves alone.
            const std::string bobSession =
                SessionCookie(Post("_System=Login&_Login=1&_Account=bob&Password=pw&page=E").out);
            ASSERT_FALSE(bobSession.empty());
            auto env = Env(method, std::string(method) == "GET" ? query : "");
            if (std::string(method) == "POST") {
                env["QUERY_STRING"] = query;
                env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
                env["CONTENT_LENGTH"] = "0";
            }
            env["HTTP_COOKIE"] = bobSession;
            if (c.header != nullptr)
                env[c.header] = c.value;
            const Result r = lrtest::RunProgram(dir_ + "/lr.exe", {}, env);
            const size_t at = r.out.find("id=[");
            ASSERT_NE(at, std::string::npos) << r.out;
            EXPECT_EQ(r.out[at + 4] != ']', c.admitted) << method << r.out;
            if (!c.admitted) {
                EXPECT_EQ(SessionCookie(r.out), "") << r.out;
                // Bob stays logged in.
                EXPECT_EQ(Who(Get("page=Who", bobSession)), std::to_string(bob));
            }
        }
    }
}

TEST_F(WebFrontCgiTest, ImageDownloadSendsAThumbnailMadeOnce)
{
    // A 4 x 4 PNG picture stored as the file "mail/12/34".
    const std::string png("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04\x00\x00\x00\x04\x08\x02\x00\x00\x00\x26\x93\x09\x29\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x47\x0c\xc4\x71\x00\xae\x93\x0f\xf1\xd0\x5f\x23\x9e\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82", 73);
    std::filesystem::create_directories(dir_ + "/lr/file/mail/12");
    Put(dir_ + "/lr/file/mail/12/34", png);
    Put(dir_ + "/lr/page/Thumb.html", "'$System.ImageDownload image png mail 12 34 pic.png inline $w $h 0\n");
    const Result thumb = Get("page=Thumb&ct=1&w=100&h=50");
    EXPECT_EQ(thumb.exitCode, 0) << thumb.err;
    const std::string made = dir_ + "/lr/thumbnail/mail/12/34/36x36.png";
    ASSERT_TRUE(std::filesystem::exists(made)) << thumb.out;
    EXPECT_NE(thumb.out.find("image/png"), std::string::npos) << thumb.out;
    // The download name "36x36.png".
    EXPECT_NE(thumb.out.find("filename=\"36x36.png\"; filename*=UTF-8''36x36.png"), std::string::npos) << thumb.out;
    EXPECT_NE(thumb.out.find("\x89PNG"), std::string::npos);
    // The stored thumbnail is sent again without converting.
    Put(made, "stored");
    EXPECT_NE(Get("page=Thumb&ct=1&w=36&h=36").out.find("stored"), std::string::npos);
    // Width 0: the picture itself.
    EXPECT_NE(Get("page=Thumb&ct=1&w=0&h=0").out.find(png.substr(0, 16)), std::string::npos);
    // A text where an id belongs names nothing; a missing file fails.
    Put(dir_ + "/lr/page/Bad.html", "'$System.ImageDownload image png mail x 34 pic.png inline 10 10 0\nnothing\n");
    EXPECT_NE(Get("page=Bad&ct=1").out.find("nothing"), std::string::npos);
    Put(dir_ + "/lr/page/Gone.html", "'$System.ImageDownload image png mail 12 35 pic.png inline 10 10 0\n");
    EXPECT_NE(Get("page=Gone&ct=1").out.find("X-Korvel-Error: 10302"), std::string::npos);
}

TEST_F(WebFrontCgiTest, AlertFileAddsTheAlertPage)
{
    // The alert page goes in at the page's body tag.
    Put(dir_ + "/lr/page/LRAlert.html", "alert: $System.Alert");
    Put(dir_ + "/lr/page/body.html", "<html><body>\nthe page\n</body></html>\n");
    EXPECT_EQ(Get("page=body").out.find("alert:"), std::string::npos);
    Put(dir_ + "/lr/data/alert", "Tonight\n");
    const Result run = Get("page=body");
    EXPECT_NE(run.out.find("the page\r\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("alert: Tonight"), std::string::npos) << run.out;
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
