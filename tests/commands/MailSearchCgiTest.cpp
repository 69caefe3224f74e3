// A user's mail export through the real program, one process per request
// as a web server runs it: the settings stored by one request, the CSV
// written by the next, read back with Python's csv module.
#include <map>
#include <string>

#include "tests/search/SearchTestSupport.h"
#include "tests/server/LoginTestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Result = lrtest::ProgramResult;

// Prepares a database with one user and a set of mails, closes it, and then talks to the program
// only through requests. A test logs in, posts the export settings with the session cookie and
// fetches the CSV in a further request, so whatever links these steps must survive on disk or in
// the cookie.
class MailSearchCgiTest : public searchtest::MailSearchTest {
protected:
    MailSearchCgiTest() : searchtest::MailSearchTest("lr-mailsearchcgi") {}

    void SetUp() override
    {
        // The zone is set before any mail is dated, and Env gives the program the same one, so
        // that both agree on where a day begins.
        setenv("TZ", "Asia/Tokyo", 1);
        tzset();
        searchtest::MailSearchTest::SetUp();
        lrtest::MakeUserDatabase(dir_, [](HDatabase& db) {
            HPersist* users = db.CreateObject("Users");
            db.SetRootObject("Users", users);
            HPersist* user = db.CreateObject("User");
            user->SetPropertyCString("Account", "ann");
            // The database holds the digest, while LogIn sends the password itself.
            user->SetPropertyCString("_md5", logintest::Md5("pw").c_str());
            ToCollection(users)->Add(user);
        });
        system_->GetObject("lr")->SetPropertyInt("Version", 50);
        // The comma and quotes here and the line break in the next subject only survive if the
        // export quotes its cells properly.
        AddMail("Sent", Day(2026, 12, 1, 9), "Offer, \"one\"");
        AddMail("Sent", Day(2026, 12, 2, 9), "見積り\nです");
        AddMail("Received", Day(2026, 12, 2, 10), "Question");
        // Subjects any outsider can send, each of them a spreadsheet formula
        // when the cell begins with it.
        AddMail("Received", Day(2026, 12, 3, 9), "=HYPERLINK(\"http://evil.example/\",\"x\")");
        AddMail("Received", Day(2026, 12, 3, 10), "+1+cmd|' /C calc'!A0");
        AddMail("Received", Day(2026, 12, 3, 11), "-5");
        AddMail("Received", Day(2026, 12, 3, 12), "@SUM(1)");
        // Begins with a tab and not with the equals sign, yet is expected to be treated as a
        // formula too.
        AddMail("Received", Day(2026, 12, 3, 13), "\t=1");
        // The counterpart: the same signs further inside the text must leave the subject
        // unchanged.
        AddMail("Received", Day(2026, 12, 3, 14), "a=b-c");
        // The mails have to be written out and the database closed before the first request,
        // because another process opens it then.
        CommitAndReopen();
        system_->Close();

        fs::create_directories(dir_ + "/lr/page");
        fs::create_symlink(lrtest::BuiltProgram(), dir_ + "/lr.exe");
        lrtest::WriteFile(dir_ + "/lr/page/E.html", "");
        lrtest::WriteFile(dir_ + "/lr/page/Login.html", "the login page\n");
        // Each of these two pages runs a single command, so a test picks store or export by the
        // page it asks for.
        lrtest::WriteFile(dir_ + "/lr/page/Keep.html", "'$Command.Mail.SetPersonalExport\n");
        lrtest::WriteFile(dir_ + "/lr/page/Csv.html", "'$Command.Mail.Export $BS\n");
    }

    std::map<std::string, std::string> Env(const char* method, const std::string& query)
    {
        return {{"REQUEST_METHOD", method},    {"QUERY_STRING", query},        {"SERVER_NAME", "127.0.0.1"},
                {"SERVER_PORT", "18999"},      {"SCRIPT_NAME", "/lr/lr.exe"}, {"REMOTE_ADDR", "192.0.2.7"},
                {"X_KORVEL_LUMARIND_USER_DIR", dir_}, {"TZ", "Asia/Tokyo"}};
    }
    // An empty cookie leaves HTTP_COOKIE out altogether, as for a visitor who never logged in.
    Result Get(const std::string& query, const std::string& cookie)
    {
        auto env = Env("GET", query);
        if (!cookie.empty())
            env["HTTP_COOKIE"] = cookie;
        return lrtest::RunProgram(dir_ + "/lr.exe", env);
    }
    // The body is sent as given, so callers write it in form encoding themselves.
    Result Post(const std::string& body, const std::string& cookie)
    {
        auto env = Env("POST", "");
        env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
        // Counted in bytes, which is how a CGI program knows how much to read from its standard
        // input.
        env["CONTENT_LENGTH"] = std::to_string(body.size());
        if (!cookie.empty())
            env["HTTP_COOKIE"] = cookie;
        return lrtest::RunProgram(dir_ + "/lr.exe", env, body);
    }
    // Returns the cookie as "LRSESSID=..." or an empty string if none was set. The EXPECT does not
    // end the test, so callers assert on the result.
    std::string LogIn()
    {
        const Result r = Post("_System=Login&_Login=1&_Account=ann&Password=pw&page=E", "");
        const size_t start = r.out.find("Set-Cookie: LRSESSID=");
        EXPECT_NE(std::string::npos, start) << r.out;
        if (start == std::string::npos)
            return "";
        // Skips the 12 characters of "Set-Cookie: " but keeps the cookie's name, so the result can
        // go straight into HTTP_COOKIE.
        const size_t value = start + 12;
        return r.out.substr(value, r.out.find(';', value) - value);
    }
    // The headers end at the first empty line; output without one yields an empty body.
    static std::string Body(const std::string& out)
    {
        const size_t end = out.find("\r\n\r\n");
        return end == std::string::npos ? "" : out.substr(end + 4);
    }
};

TEST_F(MailSearchCgiTest, SentMailsExportOneRowOfSubjectAndStatusEach)
{
    const std::string cookie = LogIn();
    ASSERT_FALSE(cookie.empty());
    const std::string bs = "&BS=" + std::to_string(aid_);
    // The repeated IIDs pick the columns, and their order is the order of the cells in each row.
    const Result kept = Post("page=Keep&ct=1" + bs + "&Type=Sent&Span=5&FID=-6&IIDs=Subject&IIDs=Status", cookie);
    ASSERT_EQ(std::string::npos, kept.out.find("X-Korvel-Error")) << kept.out;

    // Names no type or columns, so these can only come from what the request before stored.
    const Result csv = Get("page=Csv" + bs, cookie);
    ASSERT_EQ(std::string::npos, csv.out.find("X-Korvel-Error")) << csv.out;
    // Each line starts with the number of cells in the row, and the line break in the second
    // subject shows up as a slash. The received mails must be missing.
    EXPECT_EQ("2 Offer, \"one\"|(送信済み)\n2 見積り/です|(送信済み)\n",
              searchtest::ReadWithPythonCsv(Body(csv.out), dir_))
        << csv.out;

    // Without a log-in there is no export.
    const Result anonymous = Get("page=Csv" + bs, "");
    EXPECT_NE(std::string::npos, anonymous.out.find("the login page")) << anonymous.out;
}

TEST_F(MailSearchCgiTest, ASpanTypedIntoTheFormLimitsTheExport)
{
    const std::string cookie = LogIn();
    ASSERT_FALSE(cookie.empty());
    const std::string bs = "&BS=" + std::to_string(aid_);
    // A person types year/month/day; a browser's date field sends
    // year-month-day. Either limits the export to that day.
    for (const char* span : {"&SetDate=2026/12/2&EndDate=2026/12/2", "&SetDate=2026-12-02&EndDate=2026-12-02"}) {
        // Start and end are the same day, and the mail sent at 9 o'clock must still be found, so
        // the end date includes its whole day. The sent mail of December 1 drops out by date, the
        // question received on December 2 by type.
        const Result kept =
            Post("page=Keep&ct=1" + bs + "&Type=Sent&Span=6&FID=-6&IIDs=Subject" + span, cookie);
        ASSERT_EQ(std::string::npos, kept.out.find("X-Korvel-Error")) << kept.out;
        const Result csv = Get("page=Csv" + bs, cookie);
        EXPECT_EQ("1 見積り/です\n", searchtest::ReadWithPythonCsv(Body(csv.out), dir_)) << span << csv.out;
    }
}

// The span of December 3 selects exactly the six subjects made for this test and leaves out the
// question of the day before. Five of them must gain a leading apostrophe, even "-5", which could
// pass for a plain number.
TEST_F(MailSearchCgiTest, FormulaSubjectsReachTheExportAsText)
{
    const std::string cookie = LogIn();
    ASSERT_FALSE(cookie.empty());
    const std::string bs = "&BS=" + std::to_string(aid_);
    const Result kept = Post("page=Keep&ct=1" + bs +
                                 "&Type=Received&Span=6&SetDate=2026/12/3&EndDate=2026/12/3&IIDs=Subject",
                             cookie);
    ASSERT_EQ(std::string::npos, kept.out.find("X-Korvel-Error")) << kept.out;
    const Result csv = Get("page=Csv" + bs, cookie);
    ASSERT_EQ(std::string::npos, csv.out.find("X-Korvel-Error")) << csv.out;
    // Only the cells that begin like a formula change.
    EXPECT_EQ("1 '=HYPERLINK(\"http://evil.example/\",\"x\")\n"
              "1 '+1+cmd|' /C calc'!A0\n"
              "1 '-5\n"
              "1 '@SUM(1)\n"
              "1 '\t=1\n"
              "1 a=b-c\n",
              searchtest::ReadWithPythonCsv(Body(csv.out), dir_))
        << csv.out;
}

}  // namespace
