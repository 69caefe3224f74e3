// A person the address book gains for an address that mailed before takes
// over that mail, whichever page stores her: the real program, one process
// per request as a web server runs it. The mail's page then names her (and
// offers no "差出人を顧客に登録" any more), and the files hold it: the
// mail's stored customer link is her card's and her history has the mail.
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerHistory.h"
#include "maillogic/PostDatabase.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HCollection.h"
#include "tests/commands/CommandTestSupport.h"
#include "tests/maillogic/MailAppTestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Result = lrtest::ProgramResult;

// Runs the built program once per request over a directory that SetUp prepares, then checks both
// the pages it answers and the databases it leaves. SetUp makes the user, the workspace and one
// imported mail, and keeps the session cookie and the mail's id from which later requests are
// built. The test walks a table of Road entries, each storing the same person in another way, and
// restores the directory before each one. The requests run in processes of their own, so the
// fixture keeps its own system closed while they run and reopens it only to read the files.
constexpr const char* kAddress = "mika@example.org";

class AddressBookMailLinkCgiTest : public mailstoretest::MailAppTest {
public:
    AddressBookMailLinkCgiTest() : mailstoretest::MailAppTest("lr-abmaillink", false) {}

    void SetUp() override
    {
        mailstoretest::MailAppTest::SetUp();
        lrtest::MakeUserDatabase(dir_, [](HDatabase& db) { cmdtest::AddUserRecord(db, "ann", "pw"); });
        system_->GetObject("lr")->SetPropertyInt("Version", 50);
        Workspace()->SetPropertyInt("AccessManage", 1);
        CreatePostDatabases(Workspace());
        // The program runs as another process and sees only what is on disk, so the setup has to
        // be committed before the first run.
        CommitAndReopen();
        system_->Close();
        lrtest::InstallShippedPages(dir_);
        fs::create_directories(dir_ + "/lr/import/mr");
        // The import run below takes the mail from this folder. Its sender is kAddress, which no
        // address book card has yet.
        lrtest::WriteFile(dir_ + "/lr/import/mr/r1.eml",
                          std::string("From: Mika <") + kAddress +
                              ">\r\nTo: team@example.jp\r\nSubject: estimate\r\nMessage-ID: <r1@example.jp>\r\n\r\n"
                              "body\r\n");
        const Result imported = lrtest::RunProgram(lrtest::BuiltProgram(), {"-x", "Mail", "-id", std::to_string(aid_)},
                                                   {{"X_KORVEL_LUMARIND_USER_DIR", dir_ + "/"}});
        ASSERT_EQ(0, imported.exitCode) << imported.out << imported.err;
        // cookie_ is still empty here, so Env sends no cookie with the log-in; every later request
        // carries the one taken from this answer.
        const Result landing = Post("_System=Login&_Login=1&_Account=ann&Password=pw&page=E");
        cookie_ = lrtest::SessionCookie(landing.out);
        ASSERT_FALSE(cookie_.empty()) << landing.out;
        // The import does not report the id it gave the mail. Only one mail was imported, so the
        // first MID on the index page is its id.
        const Result index = Get("page=MailIndex&WID=" + std::to_string(wid_) + "&BS=" + std::to_string(aid_));
        std::smatch m;
        ASSERT_TRUE(std::regex_search(index.out, m, std::regex("MID=([0-9]+)"))) << index.out.substr(0, 3000);
        mid_ = m[1].str();
    }

    std::map<std::string, std::string> Env(const char* method, const std::string& query)
    {
        std::map<std::string, std::string> env = {
            {"REQUEST_METHOD", method},   {"QUERY_STRING", query},        {"SERVER_NAME", "127.0.0.1"},
            {"SERVER_PORT", "18999"},     {"SCRIPT_NAME", "/lr/lr.exe"}, {"REMOTE_ADDR", "192.0.2.7"},
            {"X_KORVEL_LUMARIND_USER_DIR", dir_ + "/"}, {"TZ", "Asia/Tokyo"}};
        if (!cookie_.empty())
            env["HTTP_COOKIE"] = cookie_;
        return env;
    }
    // The body must already be percent-encoded, since it goes out as it is and its size in bytes
    // becomes CONTENT_LENGTH.
    Result Post(const std::string& body)
    {
        auto env = Env("POST", "");
        env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
        env["CONTENT_LENGTH"] = std::to_string(body.size());
        return lrtest::RunProgram(dir_ + "/lr.exe", env, body);
    }
    Result Get(const std::string& query) { return lrtest::RunProgram(dir_ + "/lr.exe", Env("GET", query)); }
    // Finds an input only when value follows name directly, and returns an empty string when there
    // is none. The name goes into the pattern unescaped, so it must hold no regex characters.
    static std::string Field(const std::string& out, const std::string& name)
    {
        std::smatch m;
        return std::regex_search(out, m, std::regex("name=\"" + name + "\" value=\"([^\"]*)\"")) ? m[1].str() : "";
    }
    Result MailPage()
    {
        return Get("page=MailView&WID=" + std::to_string(wid_) + "&BS=" + std::to_string(aid_) + "&MID=" + mid_ +
                   "&DBID=1&Type=Received");
    }
    // A post needs the ticket of the page that shows its form, so the query must name that page. A
    // missing ticket fails the test but does not stop it, and the post then goes out with an empty
    // one.
    std::string Ticket(const std::string& query)
    {
        const std::string ticket = Field(Get(query).out, "CSRFTicket");
        EXPECT_FALSE(ticket.empty()) << query;
        return ticket;
    }

    uint32_t Aid() const { return aid_; }
    void KeepPristine() { lrtest::KeepPristine(dir_); }
    void Restore() { lrtest::RestorePristine(dir_); }

    std::string cookie_;
    std::string mid_;
};

// One way to store the person. The test puts "what" into the failure trace and checks the answer
// that "store" returns, so it must be that of the request that stored the address.
struct Road {
    const char* what;
    // Stores 中村 美香 with the address; the answer.
    std::function<Result(AddressBookMailLinkCgiTest&, const std::string& wid)> store;
};

TEST_F(AddressBookMailLinkCgiTest, APersonStoredWithAnAddressThatMailedTakesOverItsMailOnDisk)
{
    const std::string wid = std::to_string(wid_);
    const Road roads[] = {
        {"a new person on the address book's page",
         [](AddressBookMailLinkCgiTest& t, const std::string& w) {
             return t.Post("page=CustomerView&WID=" + w + "&Kind=person&CID=0&DBID=0&act=save&Name=%E4%B8%AD%E6%9D%91"
                           "%20%E7%BE%8E%E9%A6%99&Mail=mika%40example.org&CSRFTicket=" +
                           t.Ticket("page=CustomerEdit&WID=" + w + "&Kind=person"));
         }},
        {"a person of the address book given the address on its page",
         [](AddressBookMailLinkCgiTest& t, const std::string& w) {
             // The first save leaves out Mail, so the card exists without the address and the
             // second save has to take over the mail while changing an existing card.
             const Result made = t.Post("page=CustomerView&WID=" + w +
                                        "&Kind=person&CID=0&DBID=0&act=save&Name=%E4%B8%AD%E6%9D%91%20%E7%BE%8E%E9%A6%99"
                                        "&CSRFTicket=" + t.Ticket("page=CustomerEdit&WID=" + w + "&Kind=person"));
             std::smatch m;
             // The new card's ids are read from the edit link of the answered page, where the
             // ampersands are HTML-escaped.
             const bool found = std::regex_search(
                 made.out, m, std::regex("CustomerEdit&amp;WID=[0-9]+&amp;CID=([0-9]+)&amp;DBID=([0-9]+)\" id=\"edit\""));
             EXPECT_TRUE(found) << made.out.substr(0, 3000);
             const std::string cid = found ? m[1].str() : "0";
             const std::string dbid = found ? m[2].str() : "0";
             return t.Post("page=CustomerView&WID=" + w + "&Kind=person&CID=" + cid + "&DBID=" + dbid +
                           "&act=save&Name=%E4%B8%AD%E6%9D%91%20%E7%BE%8E%E9%A6%99&Mail=mika%40example.org"
                           "&CSRFTicket=" + t.Ticket("page=CustomerEdit&WID=" + w + "&Kind=person&CID=" + cid +
                                                     "&DBID=" + dbid));
         }},
        {"a new person from the mail's page",
         [](AddressBookMailLinkCgiTest& t, const std::string& w) {
             // The mail's page both shows the form and receives the post, so one query serves for
             // the ticket and for the request.
             const std::string query = "page=MailView&WID=" + w + "&BS=" + std::to_string(t.Aid()) + "&MID=" + t.mid_ +
                                       "&DBID=1&Type=Received";
             return t.Post(query + "&Mail=mika%40example.org&Name=%E4%B8%AD%E6%9D%91%20%E7%BE%8E%E9%A6%99"
                                   "&act=addcustomer&CSRFTicket=" + t.Ticket(query));
         }},
    };
    KeepPristine();
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        Restore();
        const Result before = MailPage();
        // The offer must be there beforehand, or its absence after the store would prove nothing.
        ASSERT_NE(std::string::npos, before.out.find("差出人を顧客に登録")) << before.out.substr(0, 3000);
        const Result stored = road.store(*this, wid);
        ASSERT_EQ(0, stored.exitCode) << stored.out.substr(0, 3000) << stored.err;
        ASSERT_EQ(std::string::npos, stored.out.find("X-Korvel-Error")) << stored.out.substr(0, 3000);

        const Result after = MailPage();
        EXPECT_EQ(std::string::npos, after.out.find("差出人を顧客に登録")) << "the sender is still offered";
        const size_t named = after.out.find("id=\"mail-customers\"");
        // Only the paragraph with the customers is searched, because the name could also stand
        // elsewhere on the page. Without that paragraph the text is empty and the next check
        // fails.
        const std::string names =
            named == std::string::npos ? "" : after.out.substr(named, after.out.find("</p>", named) - named);
        EXPECT_NE(std::string::npos, names.find("中村 美香")) << "the mail does not name her: " << names;

        // What the files hold, read afresh.
        Reopen();
        HObject* card = FindCustomerByMail(wid_, false, kAddress, true);
        ASSERT_NE(nullptr, card) << "no card has the address";
        const uint32_t cid = card->GetProperty("CID").GetDWord();
        const uint32_t cdbid = card->GetProperty("DBID").GetDWord();
        HObject* record = HMailApplication(aid_).FindReceivedMailData(uint32_t(std::stoul(mid_)), 1, false);
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(cid, record->GetProperty("CID").GetDWord()) << "the mail's stored link is not her card's";
        EXPECT_EQ(cdbid, record->GetProperty("CDBID").GetDWord());
        EXPECT_TRUE(record->GetProperty("CTID").IsEmpty()) << "the mail still links its temporary customer";
        HObject* own = GetCustomerMailEntry(aid_, cid, cdbid, false, false);
        HObject* histories = own != nullptr ? own->GetObject("Histories") : nullptr;
        // Exactly one entry: the mail must have reached her history, and not twice.
        EXPECT_TRUE(histories != nullptr && histories->GetProperty("Count").GetInt() == 1) << "her history lacks it";
        // The temporary customer that stood for the address must be gone once a real card has
        // taken its mail.
        EXPECT_EQ(nullptr, GetTempCustomerByMail(aid_, kAddress, false));
        // The next road restores the directory and starts new processes on these files, so they
        // must not stay open here.
        system_->Close();
        if (HasFailure())
            break;
    }
}

}  // namespace
