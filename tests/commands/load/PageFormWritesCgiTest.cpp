// The forms of the system's own pages through the real program, one
// process per request as a web server runs it: each form asks to write
// exactly the shared databases its action changes (the system database
// "lr", the users "User", the user's own "personal", or none when it
// changes only the workspace's files). Asking for too little fails the
// request with error 406; asking for too much holds a write lock nobody
// needed, which the lock trace shows as "held-unwritten".
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/commands/load/DemoInstallation.h"
#include "tests/commands/load/HtmlForms.h"

namespace {

using Result = lrtest::ProgramResult;

using formtest::Encode;
using formtest::Unescape;

// The first group of pattern in text; empty when it does not match.
std::string Find(const std::string& text, const std::string& pattern)
{
    std::smatch match;
    return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : "";
}

class PageFormWritesCgiTest : public loadtest::DemoInstallationTest {
protected:
    PageFormWritesCgiTest() : DemoInstallationTest("lr-formwrites") {}

    // What one posted form did: the answer, the rw it posted and the shared
    // databases it held a write lock on, written or not.
    struct Posted {
        Result result;
        std::string rw;
        std::set<std::string> written;
        std::set<std::string> unwritten;
        bool found = false;
    };

    void SetUp() override
    {
        DemoInstallationTest::SetUp();
        // The installation as the run command lays it out, with the
        // project's pages and an administrator password.
        ASSERT_NO_FATAL_FAILURE(InstallForAdministrator());

        for (const char* account : {"ann", "bob"}) {
            const Posted user = Post("page=AdminUsers", "id=\"add-user\"",
                                     std::string("&act=add&Password=pw&Retype=pw&LastName=") + account +
                                         "&Account=" + account);
            ASSERT_TRUE(Done(user)) << user.result.out.substr(0, 800);
        }
        Posted workspace = Post("page=AdminWorkSpaces", "id=\"add-workspace\"", "&act=add&Name=team");
        ASSERT_TRUE(Done(workspace)) << workspace.result.out.substr(0, 800);
        const std::string spaces = Get("page=AdminWorkSpaces");
        wid_ = Find(spaces, "id=\"ws-([0-9]+)\"");
        aid_ = Find(spaces, "page=AdminMail&amp;WID=" + wid_ + "&amp;ID=([0-9]+)");
        const std::string users = Get("page=AdminUsers");
        ann_ = Find(users, "<tr><td>ann</td>[\\s\\S]*?name=\"UID\" value=\"([0-9]+)\"");
        bob_ = Find(users, "<tr><td>bob</td>[\\s\\S]*?name=\"UID\" value=\"([0-9]+)\"");
        ASSERT_FALSE(wid_.empty() || aid_.empty()) << spaces.substr(0, 1500);

        // ann logs in; a workspace that restricts nobody is managed by all
        // its users. The administrator's password in the same session opens
        // the administration too.
        cookie_ = lrtest::SessionCookie(Raw("POST", "_System=Login&_Login=1&_Account=ann&Password=pw&page=E").out);
        ASSERT_FALSE(cookie_.empty());
        LogInAdmin();
    }

    // The page shows a form holding marker; it is posted as a browser
    // posts it, its hidden fields and extra.
    Posted PostForm(const std::string& page, const std::string& marker, const std::string& extra)
    {
        Posted posted;
        const size_t at = page.find(marker);
        const size_t start = at == std::string::npos ? std::string::npos : page.rfind("<form", at);
        if (start == std::string::npos) {
            posted.result.out = page;
            return posted;
        }
        posted.found = true;
        const std::string form = page.substr(start, page.find("</form>", at) - start);
        static const std::regex hidden("<input type=\"hidden\" name=\"([^\"]*)\" value=\"([^\"]*)\"");
        std::string fields;
        for (std::sregex_iterator it(form.begin(), form.end(), hidden), end; it != end; ++it) {
            const std::string name = (*it)[1].str();
            const std::string value = Unescape((*it)[2].str());
            if (name == "rw")
                posted.rw = value;
            fields += (fields.empty() ? "" : "&") + name + "=" + Encode(value);
        }
        const std::string trace = dir_ + "/lock.trace";
        std::remove(trace.c_str());
        posted.result = Raw("POST", fields + extra, {{"LR_LOCK_TRACE", trace}});
        // "<pid> <path> held|held-unwritten <n> ms", one line per write lock.
        std::istringstream lines(std::filesystem::exists(trace) ? lrtest::ReadFile(trace) : "");
        static const std::regex lock(".*/lr/data/(lr\\.odbx|user\\.odbx|personal/[0-9]+\\.odbx) (held|held-unwritten) .*");
        for (std::string line; std::getline(lines, line);) {
            std::smatch match;
            if (!std::regex_match(line, match, lock))
                continue;
            const std::string file = match[1].str();
            const std::string entry = file == "lr.odbx" ? "lr" : file == "user.odbx" ? "User" : "personal";
            (match[2].str() == "held" ? posted.written : posted.unwritten).insert(entry);
        }
        return posted;
    }
    Posted Post(const std::string& query, const std::string& marker, const std::string& extra)
    {
        return PostForm(Get(query), marker, extra);
    }
    static bool Done(const Posted& posted)
    {
        const std::string& out = posted.result.out;
        return posted.found && out.find("X-Korvel-Error") == std::string::npos &&
               out.find("Status: 4") == std::string::npos && out.find("Status: 5") == std::string::npos;
    }
    std::string App() const { return "&WID=" + wid_ + "&ID=" + aid_ + "&BS=" + aid_; }

    std::string wid_;
    std::string aid_;
    std::string ann_;
    std::string bob_;
};

TEST_F(PageFormWritesCgiTest, EachFormAsksToWriteWhatItsActionWrites)
{
    const std::string ws = "&WID=" + wid_;
    const std::string form = Find(Get("page=ManageForm" + ws), "page=ManageForm&amp;WID=" + wid_ + "&amp;ID=([0-9]+)");
    ASSERT_FALSE(form.empty());
    const std::string formApp = ws + "&ID=" + form;
    const std::string formPages = ws + "&BS=" + form;
    // A form on a page the step before answered with (the form is filled
    // in there, as a draft that a post opened).
    const std::string answered;
    struct Case {
        const char* what;
        // The page that shows the form: empty for the answer before,
        // "link:<id>" for where the link of that id in an earlier answer
        // leads.
        std::string query;
        std::string marker;  // a text inside the form
        std::string extra;   // what the user fills in and the pressed button
        const char* writes;  // the shared database the action changes: its rw
    };
    const std::string rule = "&IID0=Subject&Expr0=1&Text0=invoice";
    // The window stands twelve hours from now in the program's zone (it gets
    // this process's TZ): one around the real time would close every page
    // after it for the rest of the table. It lies within one hour of the
    // day, so it never ends past midnight, which the page refuses.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const int away = (local.tm_hour + 12) % 24;
    const std::string window = "&act=window&SetHour=" + std::to_string(away) +
                               "&SetMinute=0&EndHour=" + std::to_string(away) + "&EndMinute=59&Text=x";
    const Case cases[] = {
        {"report access", "page=AdminApplications", "value=\"report\"", "&act=report", "lr"},
        {"maintenance window", "page=AdminMaintenance", "id=\"set-window\"",
         window, ""},
        {"maintenance cleared", "page=AdminMaintenance", "id=\"clear-window\"", "&act=clear", ""},
        {"user deleted", "page=AdminUsers", "name=\"UID\" value=\"" + bob_ + "\"", "&act=delete", "User"},

        {"mail alerts", "page=AdminMailCommon" + App(), "value=\"alert\"", "&act=alert", ""},
        {"folders off", "page=AdminMailFolders" + App(), "id=\"folders-off\"", "&act=disable", ""},
        {"folders on", "page=AdminMailFolders" + App(), "id=\"folders-on\"", "&act=enable", ""},
        {"status rule", "page=AdminMailRules" + App(), "id=\"add-status-rule\"",
         "&act=addstatusrule&Name=done" + rule, ""},
        {"status rule deleted", "page=AdminMailRules" + App(), "value=\"deletestatusrule\"", "&act=deletestatusrule",
         ""},
        {"status", "page=AdminMail" + App(), "id=\"add-status\"", "&act=addstatus&Name=waiting", ""},
        {"status renamed", "page=AdminMailRules" + App(), "value=\"modifystatus\"", "&act=modifystatus&Name=open", ""},
        {"filter", "page=AdminMailRules" + App(), "id=\"add-filter\"", "&act=addfilter&Name=bills&SFID=New" + rule,
         ""},
        {"filter deleted", "page=AdminMailRules" + App(), "value=\"deletefilter\"", "&act=deletefilter", ""},
        {"assign rule", "page=AdminMailAssign" + App(), "id=\"add-assign\"",
         "&act=addassign&Name=mine&UID=" + ann_ + rule, ""},
        {"assign rule deleted", "page=AdminMailAssign" + App(), "value=\"deleteassign\"", "&act=deleteassign", ""},
        {"divider", "page=AdminMailView" + App(), "id=\"add-divider\"",
         "&act=divider&Name=old&Position=Date&FixedDate=2026/2/1&Value=1&Message=x&Color=%23ff0000&Enabled=1", ""},
        {"divider deleted", "page=AdminMailView" + App(), "value=\"deletedivider\"", "&act=deletedivider", ""},

        {"companies off", "page=ManageCustomer" + ws, "id=\"company-disable\"", "&act=companydisable", "lr"},
        {"companies on", "page=ManageCustomer" + ws, "id=\"company-enable\"", "&act=companyenable", "lr"},
        {"item access", "page=ManageCustomer" + ws, "value=\"itemaccess\"", "&act=itemaccess", ""},

        {"form renamed", "page=ManageForm" + formApp, "value=\"rename\"", "&act=rename&Name=calls", "lr"},
        {"date item", "page=ManageForm" + formApp, "value=\"datetime\"", "&act=datetime&Type=1", ""},
        {"subject item", "page=ManageForm" + formApp, "value=\"subject\"", "&act=subject&Type=0", ""},
        {"item", "page=ManageForm" + formApp, "id=\"add-item\"", "&act=additem&Type=Text&Name=memo", ""},
        {"item deleted", "page=ManageForm" + formApp, "value=\"deleteitem\"", "&act=deleteitem", ""},
        {"query", "page=ManageForm" + formApp, "id=\"add-query\"", "&act=addquery&Name=q1" + rule, ""},
        {"query deleted", "page=ManageForm" + formApp, "value=\"deletequery\"", "&act=deletequery", ""},
        {"report query", "page=ManageForm" + formApp, "id=\"add-report-query\"", "&act=addreportquery&Name=r1" + rule, ""},
        {"report query deleted", "page=ManageForm" + formApp, "value=\"deletereportquery\"", "&act=deletereportquery",
         ""},
        {"notice", "page=ManageForm" + formApp, "value=\"notify\"", "&act=notify&Name=new+call", ""},
        {"notice mail", "page=ManageForm" + formApp, "value=\"notifymail\"",
         "&act=notifymail&Address=forms%40example.test", ""},
        {"documents deleted", "page=ManageForm" + formApp, "value=\"deleteall\"", "&act=deleteall&Span=0", ""},

        {"document draft", "page=FormIndex" + formPages, "id=\"new-document\"", "&act=new", "personal"},
        {"document saved", answered, "value=\"save\"",
         "&act=save&SubjectInput=call&SetDate.Year=2026&SetDate.Month=12&SetDate.Day=18", "personal"},
        {"comment", "link:open-document", "id=\"add-comment\"", "&act=comment&Comment=noted", ""},
        {"comment deleted", "link:open-document", "value=\"deletecomment\"", "&act=deletecomment", ""},
        {"document reopened", "link:open-document", "id=\"edit-document\"", "&act=new", "personal"},
        {"document deleted", "link:open-document", "value=\"delete\"", "&act=delete", ""},

        {"search", "page=FormSearch" + formPages, "value=\"search\"", "&act=search&Keyword=call" + rule, "personal"},
        {"search again", "page=FormSearch" + formPages, "value=\"history\"", "&act=history", "personal"},

        {"template draft", "page=ManageTemplateCategory" + ws, "id=\"new-template\"", "&act=new", "personal"},
        {"template saved", answered, "id=\"save-template\"", "&act=save&Name=greeting&Subject=hello&Data=body&SCTID=0",
         "personal"},
        {"template reopened", "link:open-template", "id=\"edit-template\"", "&act=new", "personal"},
        {"template deleted", "link:open-template", "value=\"delete\"", "&act=delete", ""},

        {"signature", "page=PersonalSettings" + ws, "value=\"addsignature\"", "&act=addsignature&Name=s&Data=regards",
         ""},
        {"signature changed", "page=PersonalSettings" + ws, "name=\"SID\"", "&act=signature&Name=s&Data=thanks", ""},
        {"signature deleted", "page=PersonalSettings" + ws, "name=\"SID\"", "&act=deletesignature", ""},
    };
    std::string answer;
    // The pages an answer led to ("open-document", "open-template").
    std::map<std::string, std::string> links;
    static const std::regex link("href=\"lr\\.exe\\?([^\"]*)\" id=\"(open-[a-z]+)\"");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string shown = c.query.empty()               ? answer
                                  : c.query.rfind("link:", 0) == 0 ? Get(links[c.query.substr(5)])
                                                                   : Get(c.query);
        const Posted posted = PostForm(shown, c.marker, c.extra);
        answer = posted.result.out;
        for (std::sregex_iterator it(answer.begin(), answer.end(), link), end; it != end; ++it)
            links[(*it)[2].str()] = Unescape((*it)[1].str());
        ASSERT_TRUE(posted.found) << posted.result.out.substr(0, 3000);
        EXPECT_EQ(c.writes, posted.rw);
        ASSERT_TRUE(Done(posted)) << posted.result.out.substr(0, 800);
        const std::set<std::string> expected =
            *c.writes != '\0' ? std::set<std::string>{c.writes} : std::set<std::string>{};
        // The user's own file opens for writing whatever the form asks
        // (only that user's requests share it): what rw decides is the
        // system and user databases.
        std::set<std::string> written = posted.written;
        if (expected.count("personal") == 0)
            written.erase("personal");
        EXPECT_EQ(expected, written);
        EXPECT_EQ(0U, posted.unwritten.count("lr"));
        EXPECT_EQ(0U, posted.unwritten.count("User"));
    }
}

}  // namespace
