// Several users working on the mails of one application through the real
// program and its shipped pages, one process per request as a web server
// runs it, forms posted as a browser posts them (every hidden field of the
// form the page wrote): assigning a mail to a colleague who wants to be
// told, the totals, the start page's counters checked against the lists
// they sum up, and answering a mail from a page that is no longer current.
// Notices and replies go out through a private Postfix (LocalPostfix.h).
#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "app/TemplateDatabase.h"
#include "core/ErrorCodes.h"
#include "core/TextEncoders.h"
#include "maillogic/MailHandles.h"
#include "mailnet/CSendSmtpMail.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HCollection.h"
#include "tests/commands/CommandTestSupport.h"
#include "tests/maillogic/LocalPostfix.h"
#include "tests/maillogic/MailFacts.h"
#include "tests/maillogic/ReceivedMailTestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Result = lrtest::ProgramResult;
using Fields = std::vector<std::pair<std::string, std::string>>;

std::string UrlEncode(const std::string& text)
{
    HString encoded(text.c_str());
    ::UrlEncode(encoded);
    return encoded.GetText();
}

std::string Unescape(std::string text)
{
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&#39;", "'"}, {"&amp;", "&"}}) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    return text;
}

// The hidden fields and ticked boxes of the form of a page that holds the
// element with that id, as a browser posts them; empty when there is no
// such form.
Fields FormOf(const std::string& html, const std::string& id)
{
    const size_t at = html.find("id=\"" + id + "\"");
    if (at == std::string::npos)
        return {};
    const size_t start = html.rfind("<form", at);
    const size_t end = html.find("</form>", at);
    if (start == std::string::npos || end == std::string::npos)
        return {};
    const std::string form = html.substr(start, end - start);
    Fields fields;
    static const std::regex input("<input type=\"(hidden|checkbox)\" name=\"([^\"]*)\" value=\"([^\"]*)\"([^>]*)>");
    for (auto it = std::sregex_iterator(form.begin(), form.end(), input); it != std::sregex_iterator(); ++it)
        if ((*it)[1].str() == "hidden" || (*it)[4].str().find("checked") != std::string::npos)
            fields.emplace_back((*it)[2].str(), Unescape((*it)[3].str()));
    return fields;
}

std::string Body(const Fields& fields)
{
    std::string body;
    for (const auto& [name, value] : fields)
        body += (body.empty() ? "" : "&") + UrlEncode(name) + "=" + UrlEncode(value);
    return body;
}

// The text of a table cell (or any element) of that id, tags left out.
[[maybe_unused]] std::string TextOf(const std::string& html, const std::string& id)
{
    const size_t at = html.find("id=\"" + id + "\"");
    if (at == std::string::npos)
        return "<none>";
    const size_t open = html.find('>', at);
    const size_t close = html.find('<', open);
    std::string text = html.substr(open + 1, close - open - 1);
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
               text.end());
    return text;
}

class MailTeamCgiTest : public mailstoretest::ReceivedMailTest {
protected:
    MailTeamCgiTest() : mailstoretest::ReceivedMailTest("lr-mailteamcgi") {}
    static void SetUpTestSuite() { s_postfix = new sendtest::LocalPostfix(); }
    static void TearDownTestSuite()
    {
        delete s_postfix;
        s_postfix = nullptr;
    }

    void SetUp() override
    {
        mailstoretest::ReceivedMailTest::SetUp();
        ASSERT_TRUE(s_postfix->Ok()) << "the private Postfix did not start";
        const std::string assigned = "AssignedNotify" + std::to_string(aid_);
        lrtest::MakeUserDatabase(dir_, [&](HDatabase& db) {
            HPersist* users = db.CreateObject("Users");
            db.SetRootObject("Users", users);
            for (const char* name : {"ann", "bob", "carl"}) {
                HPersist* user = db.CreateObject("User");
                user->SetPropertyCString("Account", name);
                std::string shown = name;
                shown[0] = static_cast<char>(std::toupper(shown[0]));
                user->SetPropertyCString("Name", shown.c_str());
                user->SetPropertyCString("Mail", (std::string(name) + "@example.test").c_str());
                user->SetPropertyCString("_md5", cmdtest::Md5Hex("pw").c_str());
                // Bob wants to be told when a mail becomes his.
                if (std::string(name) == "bob")
                    user->SetPropertyInt(assigned.c_str(), 1);
                ToCollection(users)->Add(user);
                uid_[name] = user->GetOID();
            }
        });
        system_->GetObject("lr")->SetPropertyInt("Version", 50);
        GetSystemRoot()->SetPropertyCString("URL", "http://lr.example.test/lr/lr.exe?");
        Workspace()->SetPropertyInt("AccessManage", 1);
        // Answering opens the workspace's templates.
        CreateTemplateDatabase(Workspace());
        HMailApplication(aid_).GetMailTop(true);
        HObject* list = GetMailServerList();
        HObject* server = CreateStoredObject("Object", list);
        ToCollection(list)->Add(ToPersist(server));
        SetMailServerRecord(server, "Local", "127.0.0.1", CSendSmtpMail::kTlsStartTls, s_postfix->SmtpPort(), true,
                            CSendSmtpMail::kAuthCramMD5, false, "", "", false, 0, 0, 0, "127.0.0.1", 0, 110, false,
                            false, 0);
        const uint32_t acid =
            HMailApplication(aid_).AddMailAccount(server->GetOID(), false, 0, sendtest::kUser, sendtest::kPassword, "",
                                                  "team@example.test", "Team", false, "", "", "", true);
        frid_ = HMailApplication(aid_).FindMailAccount(acid, false)->GetProperty("FRID").GetDWord();
        CommitAndReopen();
        system_->Close();

        lrtest::CopyShippedPages(dir_);
        lrtest::WriteFile(dir_ + "/lr/page/E.html", "");
        fs::create_symlink(lrtest::BuiltProgram(), dir_ + "/lr.exe");
        lrtest::WriteFile(dir_ + "/lr/data/admin", "object admin : Admin\n _md5=" + cmdtest::Md5Hex("secret") + "\nend\n");
        cookie_["admin"] = lrtest::SessionCookie(Post("_System=Admin&Password=secret&page=E", "").out);
        ASSERT_FALSE(cookie_["admin"].empty());
        for (const char* name : {"ann", "bob", "carl"}) {
            const Result landing = Post("_System=Login&_Login=1&_Account=" + std::string(name) + "&Password=pw&page=E", "");
            cookie_[name] = lrtest::SessionCookie(landing.out);
            ASSERT_FALSE(cookie_[name].empty()) << landing.out;
        }
    }

    Result Run(const char* method, const std::string& query, const std::string& body, const std::string& cookie)
    {
        std::map<std::string, std::string> env = {
            {"REQUEST_METHOD", method},   {"QUERY_STRING", query},        {"SERVER_NAME", "127.0.0.1"},
            {"SERVER_PORT", "18999"},     {"SCRIPT_NAME", "/lr/lr.exe"}, {"REMOTE_ADDR", "127.0.0.1"},
            {"X_KORVEL_LUMARIND_USER_DIR", dir_},
            // The program trusts the test CA that signed Postfix's certificate.
            {"SSL_CERT_FILE", mailtest::TestCertificates::Get().CAFile()}};
        if (std::string(method) == "POST") {
            env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
            env["CONTENT_LENGTH"] = std::to_string(body.size());
        }
        if (!cookie.empty())
            env["HTTP_COOKIE"] = cookie;
        return lrtest::RunProgram(dir_ + "/lr.exe", env, body);
    }
    Result Post(const std::string& body, const std::string& cookie) { return Run("POST", "", body, cookie); }
    Result Get(const std::string& query, const std::string& user) { return Run("GET", query, "", cookie_[user]); }
    // The form holding the element id on that page, posted by user with the
    // extra fields (the pressed button, the chosen values).
    Result Press(const std::string& user, const Result& page, const std::string& id, const Fields& extra)
    {
        Fields fields = FormOf(page.out, id);
        EXPECT_FALSE(fields.empty()) << id << "\n" << page.out;
        fields.insert(fields.end(), extra.begin(), extra.end());
        return Post(Body(fields), cookie_[user]);
    }
    std::string App() const { return "WID=" + std::to_string(wid_) + "&BS=" + std::to_string(aid_); }
    Result View(const std::string& user, const Stored& mail)
    {
        return Get("page=MailView&" + App() + "&MID=" + std::to_string(mail.mid) + "&DBID=" + std::to_string(mail.dbid) +
                       "&Type=Received",
                   user);
    }
    // One whole page: no error, one document, its end reached.
    static void ExpectWholePage(const Result& r)
    {
        EXPECT_EQ(0, r.exitCode);
        EXPECT_EQ(std::string::npos, r.out.find("X-Korvel-Error")) << r.out << r.err;
        EXPECT_EQ(r.out.find("<html"), r.out.rfind("<html")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("</html>")) << r.out;
    }
    Stored Mail(const std::string& subject, const std::string& from = "kato@example.test",
                const std::string& date = "Fri, 18 Dec 2026 09:05:00 +0900")
    {
        Stored stored;
        system_->SetDatabaseMode("lr", HDatabaseEntry::kReadWrite);
        stored = Receive("From: " + from + "\r\nTo: team@example.test\r\nSubject: " + subject + "\r\nMessage-ID: <" +
                         std::to_string(++mails_) + "." + subject + "@example.test>\r\nDate: " + date +
                         "\r\n\r\nbody of " + subject + "\r\n");
        system_->Commit();
        system_->Close();
        return stored;
    }
    // user takes the mail shown, then saves it with the status and assignee.
    void Assign(const std::string& user, const Stored& mail, int status, const std::string& to)
    {
        const Result taken = Press(user, View(user, mail), "take", {{"act", "take"}});
        ExpectWholePage(taken);
        const Result saved = Press(user, taken, "save",
                                   {{"Status", std::to_string(status)},
                                    {"UID", std::to_string(to.empty() ? 0 : uid_[to])},
                                    {"SFID", "0"},
                                    {"act", "save"}});
        ExpectWholePage(saved);
    }

    static sendtest::LocalPostfix* s_postfix;
    std::map<std::string, uint32_t> uid_;
    std::map<std::string, std::string> cookie_;
    int mails_ = 0;
    uint32_t frid_ = 0;
};
sendtest::LocalPostfix* MailTeamCgiTest::s_postfix = nullptr;

// The administrator sets what the assignment notice carries on its page;
// Ann gives a mail to Bob, who asked to be told: her page answers whole, and
// Bob's notice carries what the settings name, and nothing they leave out.
TEST_F(MailTeamCgiTest, AssigningAMailToAColleagueAnswersOnePageAndTheNoticeCarriesWhatTheSettingsName)
{
    const std::vector<std::string> boxes = {"DateTime", "From", "Subject", "URL", "Data", "To"};
    const auto ticked = [&](const Fields& fields) {
        std::vector<std::string> on;
        for (const auto& [name, value] : fields)
            if (std::find(boxes.begin(), boxes.end(), name) != boxes.end())
                on.push_back(name);
        return on;
    };
    // Before anything is saved the page ticks what a notice carries then.
    const std::string settingsPage = "page=AdminMailNotice&" + App() + "&ID=" + std::to_string(aid_);
    EXPECT_EQ((std::vector<std::string>{"DateTime", "From", "Subject", "URL"}),
              ticked(FormOf(Get(settingsPage, "admin").out, "save-assigned")));
    const struct {
        const char* what;
        std::vector<std::string> tick;  // the boxes the administrator ticks
        bool subject, date, from, link, body;
    } cases[] = {
        {"as set up", {"DateTime", "From", "Subject", "URL"}, true, true, true, true, false},
        {"without the subject, with the text", {"DateTime", "From", "URL", "Data"}, false, true, true, true, true},
        {"without date, sender and link", {"Subject"}, true, false, false, false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string subject = "team-notice-" + std::to_string(++n);
        Fields fields = FormOf(Get(settingsPage, "admin").out, "save-assigned");
        fields.erase(std::remove_if(fields.begin(), fields.end(),
                                    [&](const auto& f) {
                                        return f.first == "Name" ||
                                               std::find(boxes.begin(), boxes.end(), f.first) != boxes.end();
                                    }),
                     fields.end());
        for (const std::string& box : c.tick)
            fields.emplace_back(box, "1");
        fields.insert(fields.end(), {{"Name", "Assigned " + subject}, {"act", "assigned"}});
        ExpectWholePage(Post(Body(fields), cookie_["admin"]));
        // The page shows again what was saved.
        EXPECT_EQ(c.tick, ticked(FormOf(Get(settingsPage, "admin").out, "save-assigned")));

        const Stored mail = Mail(subject, "Kato <kato@example.test>");
        const Result taken = Press("ann", View("ann", mail), "take", {{"act", "take"}});
        ExpectWholePage(taken);
        const Result saved = Press("ann", taken, "save",
                                   {{"Status", "-1"}, {"UID", std::to_string(uid_["bob"])}, {"SFID", "0"}, {"act", "save"}});
        ExpectWholePage(saved);
        EXPECT_NE(std::string::npos, saved.out.find("<h1 id=\"subject\">" + subject + "</h1>")) << saved.out;

        const std::string file = s_postfix->WaitForMail("Subject: Assigned " + subject);
        ASSERT_FALSE(file.empty()) << s_postfix->Log();
        picojson::object facts = sendtest::Facts(file);
        EXPECT_EQ("bob@example.test", facts["to"].get<std::string>());
        EXPECT_EQ("Assigned " + subject, facts["subject"].get<std::string>());
        const std::string body = facts["body"].get<std::string>();
        const std::string link = "http://lr.example.test/lr/lr.exe?page=MailView&WID=" + std::to_string(wid_) +
                                 "&BS=" + std::to_string(aid_) + "&MID=" + std::to_string(mail.mid) +
                                 "&DBID=" + std::to_string(mail.dbid) + "&Type=Received";
        EXPECT_NE(std::string::npos, body.find("Bobさんがメールの担当者に設定されました。")) << body;
        const std::pair<std::string, bool> parts[] = {{"■" + subject, c.subject},
                                                      {"2026/12/18 9:05", c.date},
                                                      {"kato@example.test", c.from},
                                                      {link, c.link},
                                                      {"body of " + subject, c.body}};
        for (const auto& [part, carried] : parts)
            EXPECT_EQ(carried, body.find(part) != std::string::npos) << part << "\n" << body;
    }
}

// The lists of the application as user sees them: the count each list
// page says it holds.
struct Lists {
    int inbox = 0;     // 未処理: the unfinished mails
    int mine = 0;      // 自分の担当: the user's own
    int untouched = 0; // of the user's own, those marked unread (nobody began them)
};

// A small team's mails: some given to Bob, Carl and Ann, some finished,
// some left to anybody; no mail has been sent yet.
class MailTeamListsCgiTest : public MailTeamCgiTest {
protected:
    void SetUp() override
    {
        MailTeamCgiTest::SetUp();
        for (int n = 1; n <= 9; ++n)
            mails_.push_back(Mail("team-list-" + std::to_string(n)));
        // Ann takes and gives: three to Bob (one of them he began), two
        // to Carl, one she keeps and one she finishes; two stay with nobody.
        Assign("ann", mails_[0], 0, "bob");
        Assign("ann", mails_[1], 0, "bob");
        Assign("ann", mails_[2], -1, "bob");
        Assign("ann", mails_[3], 0, "carl");
        Assign("ann", mails_[4], -1, "carl");
        Assign("ann", mails_[5], -1, "ann");
        Assign("ann", mails_[6], -2, "ann");
    }
    int ListCount(const std::string& user, const char* view)
    {
        const Result list = Get("page=MailIndex&" + App() + "&v=" + view, user);
        ExpectWholePage(list);
        const std::string key = "全 ";
        const size_t at = list.out.find(key);
        return at == std::string::npos ? 0 : std::atoi(list.out.c_str() + at + key.size());
    }
    Lists ListsOf(const std::string& user)
    {
        Lists l;
        l.inbox = ListCount(user, "inbox");
        l.mine = ListCount(user, "mine");
        const Result list = Get("page=MailIndex&" + App() + "&v=mine", user);
        // The list marks a received mail nobody began (no status) unread.
        const std::string untouched = "<tr class=\"unread ";
        for (size_t at = list.out.find(untouched); at != std::string::npos; at = list.out.find(untouched, at + 1))
            ++l.untouched;
        return l;
    }
    std::vector<Stored> mails_;
};

// The start page's counters of every user are the counts of the lists they
// sum up, read anew and from the kept counts alike.
TEST_F(MailTeamListsCgiTest, TheStartPageCountersAreTheCountsOfTheirLists)
{
    const std::map<std::string, Lists> expected = {
        {"ann", {8, 1, 0}}, {"bob", {8, 3, 2}}, {"carl", {8, 2, 1}}};
    for (const auto& [user, want] : expected) {
        SCOPED_TRACE(user);
        const Lists lists = ListsOf(user);
        EXPECT_EQ(want.inbox, lists.inbox);
        EXPECT_EQ(want.mine, lists.mine);
        EXPECT_EQ(want.untouched, lists.untouched);
        for (int round = 0; round < 2; ++round) {
            const Result start = Get("page=index", user);
            ExpectWholePage(start);
            const std::string row = std::to_string(aid_);
            EXPECT_EQ(std::to_string(lists.inbox), TextOf(start.out, "inbox-" + row)) << start.out;
            EXPECT_EQ(std::to_string(lists.mine), TextOf(start.out, "mine-" + row)) << start.out;
            EXPECT_EQ(std::to_string(lists.untouched), TextOf(start.out, "untouched-" + row)) << start.out;
        }
    }
}

// The totals per assignee of an application that has sent nothing yet:
// whole pages, and the unfinished mails of each user are his list's.
TEST_F(MailTeamListsCgiTest, TheTotalsOfAnApplicationWithoutSentMailAreWholeAndMatchTheLists)
{
    const Result page = Get("page=MailSearch&" + App(), "ann");
    ExpectWholePage(page);
    // With the span of given days the day-by-day counts are listed too.
    const Result span = Press("ann", page, "save-span",
                              {{"Span", "6"}, {"SetDate", "2026/12/1"}, {"EndDate", "2026/12/31"}, {"act", "span"}});
    ExpectWholePage(span);
    for (const char* total : {"sent", "inbox"}) {
        SCOPED_TRACE(total);
        const Result r = Get("page=MailSearch&" + App() + "&total=" + total, "ann");
        ExpectWholePage(r);
        EXPECT_NE(std::string::npos, r.out.find("id=\"totals\"")) << r.out;
        // The unfinished mails of the users: 3 of Bob's, 2 of Carl's, 1 of Ann's.
        EXPECT_EQ(std::string(total) == "sent" ? "0" : "6", TextOf(r.out, "totals-sum")) << r.out;
        EXPECT_EQ("9", TextOf(r.out, "received-sum")) << r.out;
        EXPECT_EQ("0", TextOf(r.out, "sent-sum")) << r.out;
        if (std::string(total) == "inbox")
            for (const char* user : {"bob", "carl", "ann"}) {
                std::string name = user;
                name[0] = static_cast<char>(std::toupper(name[0]));
                const size_t table = r.out.find("id=\"totals\"");
                const size_t at = r.out.find(name, table);
                ASSERT_NE(std::string::npos, at) << name << "\n" << r.out;
                const std::string cell = "<td class=\"num\">";
                EXPECT_EQ(ListsOf(user).mine, std::atoi(r.out.c_str() + r.out.find(cell, at) + cell.size())) << name;
            }
    }
}

// Ann has a mail open; Bob takes it and answers it. What Ann then presses
// on her page is checked against the mail as it is now, and she is told who
// took it or answered it; the customer gets one answer.
TEST_F(MailTeamCgiTest, AnswersAndChangesFromAPageShownBeforeAnotherUserTookTheMailAreRefused)
{
    const Stored mail = Mail("team-stale-1");
    const Result stale = View("ann", mail);
    ExpectWholePage(stale);

    // Bob takes it: while he holds it, Ann's buttons say he took it.
    const Result bobs = Press("bob", View("bob", mail), "take", {{"act", "take"}});
    ExpectWholePage(bobs);
    const struct {
        const char* id;
        Fields extra;
    } presses[] = {{"reply", {{"Type", "Received"}}},
                   {"forward", {{"Type", "Forward"}}},
                   {"finish", {{"act", "finish"}}},
                   {"take", {{"act", "take"}}}};
    const auto refusedNaming = [&](const Result& r, int code) {
        EXPECT_NE(std::string::npos, r.out.find("X-Korvel-Error: " + std::to_string(code) + "\r\n")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("Bob")) << r.out;
        EXPECT_EQ(r.out.find("<html"), r.out.rfind("<html")) << r.out;
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(std::string("held: ") + press.id);
        refusedNaming(Press("ann", stale, press.id, press.extra), LrError::MailTakenSinceShown);
    }

    // Bob answers and lets go of it.
    const Result draft = Press("bob", bobs, "reply", {{"Type", "Received"}});
    ExpectWholePage(draft);
    const Result sent = Press("bob", draft, "send",
                              {{"FRID", std::to_string(frid_)}, {"To", "kato@example.test"}, {"Subject", "Re: team-stale-1"},
                               {"Data", "answer one team-stale-1"}, {"act", "send"}});
    EXPECT_EQ(std::string::npos, sent.out.find("X-Korvel-Error")) << sent.out;
    ASSERT_FALSE(s_postfix->WaitForMail("answer one team-stale-1").empty()) << s_postfix->Log();

    for (const auto& press : presses) {
        SCOPED_TRACE(std::string("answered: ") + press.id);
        refusedNaming(Press("ann", stale, press.id, press.extra), LrError::MailAnsweredSinceShown);
    }
    // The page shown now offers answering again.
    const Result fresh = View("ann", mail);
    ExpectWholePage(fresh);
    const Result again = Press("ann", fresh, "reply", {{"Type", "Received"}});
    ExpectWholePage(again);
    EXPECT_NE(std::string::npos, again.out.find("id=\"send\"")) << again.out;
    EXPECT_EQ(1, s_postfix->CountMail("team-stale-1"));
}

}  // namespace
