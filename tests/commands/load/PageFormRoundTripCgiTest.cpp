// The forms of the system's own pages through the real program, one
// process per request as a web server runs it: a form shows what is
// stored (every select, check box, radio button and text), so that a form
// posted as it stands changes nothing, and a save changes only what the
// user changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/TestSupport.h"
#include "tests/commands/load/CgiRequest.h"
#include "tests/commands/load/HtmlForms.h"
#include "tests/server/ServerTestSupport.h"

namespace {

using Result = lrtest::ProgramResult;
using formtest::Control;
using formtest::Form;

std::string Find(const std::string& text, const std::string& pattern)
{
    std::smatch match;
    return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : "";
}

std::string PageName(const std::string& query)
{
    return Find("&" + query, "&page=([^&]*)");
}

bool Failed(const Result& r)
{
    return r.out.find("X-Korvel-Error") != std::string::npos || r.out.find("\r\nStatus: 4") != std::string::npos ||
           r.out.find("\r\nStatus: 5") != std::string::npos || r.out.rfind("Status: 4", 0) == 0 ||
           r.out.rfind("Status: 5", 0) == 0;
}

// Why a request failed, in short: its error code and message.
std::string Why(const Result& r)
{
    return "error " + Find(r.out, "X-Korvel-Error: ([0-9]+)") + " " + Find(r.out, "<p class=\"error\">\\s*([^<]*)") +
           " " + Find(r.out, "(Status: [^\r\n]*)");
}

// What a page shows with the parts that differ between two showings of
// the same stored state left out: the one-time form tickets.
std::string Normalized(const std::string& page)
{
    static const std::regex ticket("(name=\"CSRFTicket\" value=\")[^\"]*\"");
    std::string body = page.substr(std::min(page.size(), page.find("\r\n\r\n")));
    return std::regex_replace(body, ticket, "$1\"");
}

// The first line where two texts differ, with a little around it.
std::string FirstDifference(const std::string& before, const std::string& after)
{
    std::istringstream a(before), b(after);
    std::string la, lb;
    int line = 0;
    while (true) {
        const bool ha = static_cast<bool>(std::getline(a, la));
        const bool hb = static_cast<bool>(std::getline(b, lb));
        line++;
        if (!ha && !hb)
            return "";
        if (la != lb || ha != hb)
            return "line " + std::to_string(line) + ":\n  before: " + la + "\n  after:  " + lb;
    }
}

// The pages' own choice markers: a control marked "selected" or "checked"
// by its value's Selected_ or Checked_ member names in that member the
// very value it posts. A member name holds letters, digits and "_" only,
// so a value such as "-1" cannot be named there; it is compared in a
// condition instead.
TEST(PageChoiceMarkers, EachMarkerNamesTheValueItsControlPosts)
{
    static const std::regex marked(
        "value=\"([^\"]*)\"[^>]*\\$[A-Za-z0-9_.$]*\\.(?:Selected|Checked)_([A-Za-z0-9_]*)", std::regex::icase);
    int markers = 0;
    for (const auto& page : std::filesystem::directory_iterator(std::string(LR_SOURCE_DIR) + "/pages")) {
        if (page.path().extension() != ".html")
            continue;
        std::istringstream lines(lrtest::ReadFile(page.path().string()));
        int number = 0;
        for (std::string line; std::getline(lines, line);) {
            number++;
            for (std::sregex_iterator it(line.begin(), line.end(), marked), end; it != end; ++it) {
                markers++;
                EXPECT_EQ((*it)[1].str(), (*it)[2].str())
                    << page.path().filename().string() << ":" << number << ": " << line;
            }
        }
    }
    EXPECT_LT(0, markers);
}

class PageFormRoundTripCgiTest : public lrtest::ScratchDirTest {
protected:
    PageFormRoundTripCgiTest() : ScratchDirTest("lr-roundtrip") {}

    void SetUp() override
    {
        ScratchDirTest::SetUp();
        // The installation as the run command lays it out, with its demo
        // workspace, mail application, user and sample mails.
        const Result made = lrtest::RunProgram(
            "/bin/sh", {std::string(LR_SOURCE_DIR) + "/scripts/make-demo.sh", lrtest::BuiltProgram(), dir_},
            {{"LR_ADMIN_PASSWORD", "secret"}, {"LR_DEMO_PASSWORD", "pw"}});
        ASSERT_EQ(0, made.exitCode) << made.out << made.err;
        const std::string marker = lrtest::ReadFile(dir_ + "/lr/data/demo-content");
        wid_ = Find(marker, "WID=([0-9]+)");
        aid_ = Find(marker, "AID=([0-9]+)");
        ASSERT_FALSE(wid_.empty() || aid_.empty()) << marker;
        cookie_ = lrtest::SessionCookie(Raw("POST", "_System=Login&_Login=1&_Account=demo&Password=pw&page=E").out);
        ASSERT_FALSE(cookie_.empty());
        const std::string renewed = lrtest::SessionCookie(Raw("POST", "_System=Admin&Password=secret&page=E").out);
        if (!renewed.empty())
            cookie_ = renewed;
        uid_ = Find(Get("page=AdminUsers"), "<tr><td>demo</td>[\\s\\S]*?name=\"UID\" value=\"([0-9]+)\"");
        // A second user to hand work to.
        ASSERT_FALSE(Failed(Press("page=AdminUsers", "add",
                                  {{"LastName", "bob"}, {"Account", "bob"}, {"Password", "pw"}, {"Retype", "pw"}})));
    }

    Result Raw(const std::string& method, const std::string& body)
    {
        Result result = loadtest::CgiRequest(dir_, method, body, cookie_);
        const std::string renewed = lrtest::SessionCookie(result.out);
        if (!renewed.empty())
            cookie_ = renewed;
        return result;
    }
    std::string Get(const std::string& query) { return Raw("GET", query).out; }
    Result Post(const Form& form, const Control* button) { return Raw("POST", form.Body(button)); }

    // The form of page that has a control or button of this id.
    static const Form* FormWith(const std::vector<Form>& forms, const std::string& id)
    {
        for (const Form& f : forms) {
            if (f.id == id)
                return &f;
            for (const Control& c : f.controls)
                if (c.id == id)
                    return &f;
        }
        return nullptr;
    }
    static const Control* ButtonWith(const Form& form, const std::string& id)
    {
        for (const Control* b : form.Buttons())
            if (b->id == id || b->value == id)
                return b;
        return nullptr;
    }

    // Presses the button of this id (or value) on the page, with the
    // controls the user set.
    Result Press(const std::string& query, const std::string& button,
                 const std::vector<std::pair<std::string, std::string>>& set = {})
    {
        return PressOn(Get(query), button, set, query);
    }
    // The same on a page already shown (an answer to a post).
    Result PressOn(const std::string& shown, const std::string& button,
                   const std::vector<std::pair<std::string, std::string>>& set = {}, const std::string& query = "")
    {
        const std::vector<Form> forms = formtest::ParseForms(shown);
        for (const Form& f : forms) {
            const Control* b = ButtonWith(f, button);
            if (b == nullptr)
                continue;
            Form form = f;
            for (const auto& [name, value] : set)
                form.Set(name, value);
            return Post(form, ButtonWith(form, button));
        }
        Result none;
        none.out = "Status: 404 no button " + button + " on " + query + "\n" + shown.substr(0, 2000);
        return none;
    }

    std::string MailQuery(const std::string& mid, const std::string& dbid) const
    {
        return "page=MailView&WID=" + wid_ + "&BS=" + aid_ + "&Type=Received&MID=" + mid + "&DBID=" + dbid;
    }

    std::string cookie_;
    std::string wid_;
    std::string aid_;
    std::string uid_;
};

// Saving a taken mail with only its assignee or folder changed keeps its
// status, and a finished mail can be taken back into work from its page.
TEST_F(PageFormRoundTripCgiTest, SavingAMailChangesOnlyWhatWasChanged)
{
    // A folder to file the mail in.
    const std::string app = "&WID=" + wid_ + "&ID=" + aid_ + "&BS=" + aid_;
    ASSERT_FALSE(Failed(Press("page=AdminMailFolders" + app, "add-folder", {{"Name", "bills"}})));
    const std::string index = Get("page=MailIndex&WID=" + wid_ + "&BS=" + aid_);
    const std::string mid = Find(index, "page=MailView&amp;[^\"]*MID=([0-9]+)");
    const std::string dbid = Find(index, "page=MailView&amp;[^\"]*MID=" + mid + "&amp;DBID=([0-9]+)");
    ASSERT_FALSE(mid.empty() || dbid.empty()) << index.substr(0, 2000);
    const std::string query = MailQuery(mid, dbid);
    auto status = [&] { return formtest::Trim(Find(Get(query), "<dd id=\"status\"[^>]*>\\s*([^<\\n]*)")); };
    auto handle = [&](const std::string& page) {
        const std::vector<Form> forms = formtest::ParseForms(page);
        for (const Form& f : forms)
            if (f.open.find("class=\"handle\"") != std::string::npos)
                return f;
        return Form{};
    };

    // Taken: in work, and the box says so.
    Form form = handle(Get(query));
    ASSERT_NE(nullptr, ButtonWith(form, "take")) << form.text;
    ASSERT_FALSE(Failed(Post(form, ButtonWith(form, "take"))));
    EXPECT_EQ("処理中", status());
    form = handle(Get(query));
    ASSERT_NE(nullptr, form.Named("Status")) << form.text;
    EXPECT_EQ(std::vector<std::string>{"-1"}, form.Named("Status")->Current());

    // The assignee changed, nothing else: still in work, and shown so.
    const Control* users = form.Named("UID");
    ASSERT_NE(nullptr, users);
    std::string other;
    for (const formtest::Option& o : users->options)
        if (o.value != "0" && users->Current() != std::vector<std::string>{o.value})
            other = o.value;
    ASSERT_FALSE(other.empty()) << form.text;
    form.Set("UID", other);
    ASSERT_FALSE(Failed(Post(form, ButtonWith(form, "save"))));
    EXPECT_EQ("処理中", status());
    form = handle(Get(query));
    ASSERT_NE(nullptr, form.Named("Status"));
    EXPECT_EQ(std::vector<std::string>{"-1"}, form.Named("Status")->Current());
    EXPECT_EQ(std::vector<std::string>{other}, form.Named("UID")->Current());

    // The folder changed, nothing else: the same.
    const Control* folders = form.Named("SFID");
    ASSERT_NE(nullptr, folders);
    ASSERT_LT(1U, folders->options.size()) << form.text;
    const std::string bills = folders->options.back().value;
    form.Set("SFID", bills);
    ASSERT_FALSE(Failed(Post(form, ButtonWith(form, "save"))));
    EXPECT_EQ("処理中", status());
    form = handle(Get(query));
    EXPECT_EQ(std::vector<std::string>{"-1"}, form.Named("Status")->Current());
    EXPECT_EQ(std::vector<std::string>{other}, form.Named("UID")->Current());
    EXPECT_EQ(std::vector<std::string>{bills}, form.Named("SFID")->Current());

    // Finished, saved as it stands: it stays finished.
    form.Set("Status", "-2");
    ASSERT_FALSE(Failed(Post(form, ButtonWith(form, "save"))));
    EXPECT_EQ("完了", status());
    form = handle(Get(query));
    if (form.Named("Status") != nullptr) {
        EXPECT_EQ(std::vector<std::string>{"-2"}, form.Named("Status")->Current());
        ASSERT_FALSE(Failed(Post(form, ButtonWith(form, "save"))));
        EXPECT_EQ("完了", status());
        form = handle(Get(query));
        ASSERT_FALSE(Failed(Post(form, ButtonWith(form, "release"))));
    }

    // Released, finished: the page offers to take it back into work.
    form = handle(Get(query));
    const Control* reopen = ButtonWith(form, "reopen");
    ASSERT_NE(nullptr, reopen) << form.text;
    ASSERT_FALSE(Failed(Post(form, reopen)));
    form = handle(Get(query));
    const Control* box = form.Named("Status");
    ASSERT_NE(nullptr, box) << form.text;
    std::set<std::string> offered;
    for (const formtest::Option& o : box->options)
        offered.insert(o.value);
    EXPECT_TRUE(offered.count("0") && offered.count("-1")) << form.text;
    form.Set("Status", "-1");
    ASSERT_FALSE(Failed(Post(form, ButtonWith(form, "save"))));
    EXPECT_EQ("処理中", status());
}

// The forms a user and the administrator reach from the start pages by
// following links, each walked once (a form shared by several pages, as
// the header's, once): its controls are set to other values than they
// show and saved, the page must then show what was saved, and the form
// posted again as it stands must leave the page as it was.
TEST_F(PageFormRoundTripCgiTest, EveryFormShowsWhatIsStoredAndPostedAsItStandsChangesNothing)
{
    const std::string app = "&WID=" + wid_ + "&ID=" + aid_ + "&BS=" + aid_;
    // More to reach than the demo has: a folder, a status of the
    // application's own, an item, a signature.
    ASSERT_FALSE(Failed(Press("page=AdminMailFolders" + app, "add-folder", {{"Name", "bills"}})));
    ASSERT_FALSE(Failed(Press("page=AdminMail" + app, "add-status", {{"Name", "waiting"}})));
    ASSERT_FALSE(Failed(Press("page=AdminMailItems" + app, "additem", {{"Name", "kind"}, {"Options", "a\r\nb"}})));
    ASSERT_FALSE(Failed(Press("page=AdminMailServers", "add",
                              {{"Name", "mx"}, {"SendServer", "127.0.0.1"}, {"SPort", "25"},
                               {"ReceiveServer", "127.0.0.1"}, {"RPort", "110"}, {"NoCheck", "1"}})));
    ASSERT_FALSE(Failed(Press("page=AdminMail" + app, "addaccount",
                              {{"Account", "team"}, {"Password", "pw"}, {"Address", "team@example.test"},
                               {"NoCheck", "1"}})));
    ASSERT_FALSE(Failed(
        Press("page=PersonalSettings&WID=" + wid_, "addsignature", {{"Name", "s"}, {"Data", "regards"}})));
    ASSERT_FALSE(Failed(Press("page=CustomerEdit&WID=" + wid_ + "&Kind=person", "save", {{"Name", "kato"}})));
    // One of each entry the administration lists, so that the forms that
    // change them are shown.
    const std::string ws = "&WID=" + wid_;
    const std::string form = Find(Get("page=ManageForm" + ws), "page=ManageForm&amp;WID=" + wid_ + "&amp;ID=([0-9]+)");
    const std::vector<std::pair<std::string, std::string>> rule = {{"IID0", "Subject"}, {"Expr0", "1"},
                                                                   {"Text0", "invoice"}};
    auto with = [&](std::vector<std::pair<std::string, std::string>> fields) {
        fields.insert(fields.end(), rule.begin(), rule.end());
        return fields;
    };
    struct Entry {
        std::string query;
        const char* button;
        std::vector<std::pair<std::string, std::string>> fields;
    };
    const Entry entries[] = {
        {"page=AdminMailRules" + app, "addstatusrule", with({{"Name", "done"}})},
        {"page=AdminMailRules" + app, "addfilter", with({{"Name", "bills"}})},
        {"page=AdminMailAssign" + app, "addassign", with({{"Name", "mine"}, {"UID", uid_}})},
        {"page=AdminMailReply" + app, "addreply", with({{"Name", "thanks"}, {"Subject", "re"}, {"Data", "thanks"}})},
        {"page=AdminMailFrom" + app, "addfrom", {{"Address", "desk@example.test"}, {"From", "desk"}}},
        {"page=AdminMailFrom" + app, "addfromrule", {{"Name", "desk"}, {"From", "desk"}, {"Prefix", "D"}}},
        {"page=AdminMailCustomer" + app, "addcustomerrule", with({{"Name", "senders"}})},
        {"page=MailReportQueries" + ws + "&BS=" + aid_, "add", with({{"Name", "open"}})},
        {"page=AdminGroups", "add", {{"Name", "desk"}}},
        {"page=AdminLinks", "add", {{"Name", "home"}, {"URL", "https://example.test/"}}},
        {"page=CustomerGroups" + ws, "addperson", {{"Name", "clients"}}},
        {"page=ManageForm" + ws + "&ID=" + form, "additem", {{"Type", "Text"}, {"Name", "memo"}}},
        {"page=ManageForm" + ws + "&ID=" + form, "addquery", with({{"Name", "q1"}})},
        {"page=ManageTemplateCategory" + ws, "add", {{"Name", "letters"}}},
    };
    for (const Entry& e : entries) {
        const Result added = Press(e.query, e.button, e.fields);
        EXPECT_FALSE(Failed(added)) << e.query << " " << e.button << ": " << Why(added);
    }
    // A template, saved from the draft its button opens.
    const Result letter = Press("page=ManageTemplateCategory" + ws, "new-template");
    const Result saved = PressOn(letter.out, "save-template",
                                 {{"Name", "greeting"}, {"Subject", "hello"}, {"Data", "body"}, {"SCTID", "0"}});
    EXPECT_FALSE(Failed(saved)) << Why(saved) << saved.out.substr(0, 1500);
    // A mail in work: its page shows the box that saves it.
    const std::string index = Get("page=MailIndex&WID=" + wid_ + "&BS=" + aid_);
    const std::string mail = formtest::Unescape(Find(index, "href=\"lr\\.exe\\?(page=MailView&amp;[^\"]*)\""));
    ASSERT_FALSE(mail.empty()) << index.substr(0, 2000);
    ASSERT_FALSE(Failed(Press(mail, "take")));

    // The buttons that save what their form shows, by the value they post,
    // on one page ("page:value") or on any; and every "modify…" and
    // "rename…" button.
    const std::set<std::string> saving = {
        "save", "modify", "rename", "access", "contact", "view", "default", "notify", "check", "login", "url",
        "mailview", "log", "app", "report", "memo", "modifystatus", "autoreceive", "information", "datetime",
        "subject", "notifymail", "fixed", "modifyitem", "itemaccess", "replyswitch", "forwardswitch", "prev",
        "line", "common", "alert", "assigned", "todo", "received", "signature", "accountsignature",
        "ManageMailFolderModify:", "ManageTemplateCategoryModify:", "TemplateCsv:export",
    };
    // The forms left out, by the value their buttons post, and why: what
    // they post is a new thing, a question or a job, not what they show.
    // Besides these, every "add…" button adds a new entry from empty
    // fields, and every "delete…" or "remove…" button deletes.
    const std::map<std::string, std::string> leftOut = {
        {"create", "adds a new entry from empty fields"},
        {"divider", "adds a new entry from empty fields"},
        {"go=save", "adds a new entry from empty fields"},
        {"CustomerEdit:save:CID=0", "adds a new entry from empty fields"},
        {"comment", "adds a comment from an empty field"},
        {"linkcustomer", "adds the sender's address to a customer it picks"},
        {"password", "a new password is typed, the stored one never shown"},
        {"urlauto", "takes the address from the request, not from the form"},
        {"each", "applies its choices to the checked mails: they are no stored values"},
        {"move", "applies its choices to the checked mails: they are no stored values"},
        {"trash", "moves the checked mails to the trash"},
        {"search", "a question: it stores only the search history"},
        {"go=1", "a question: it stores only the search history"},
        {"span", "a question about a period"},
        {"total", "a question: it counts"},
        {"totalusers", "a question: it counts"},
        {"totalitems", "a question: it counts"},
        {"AdminMailServers:check", "a connection test"},
        {"AdminMailServerModify:check", "a connection test"},
        {"AdminBatchFiles:save", "makes a batch file of the data up to a date"},
        {"archive", "starts a job"},
        {"movemail", "starts a job"},
        {"batchimport", "starts a job"},
        {"window", "a new maintenance window is typed; the stored one is shown apart from the form"},
        {"CustomerExport:export", "a file to download"},
        {"upload", "sends a file"},
        {"CustomerImport:", "sends a file"},
        {"CustomerImport:upload", "sends a file"},
    };
    // The controls whose value is not stored but chooses what the button
    // does, and what the user chooses there: the mail servers here do not
    // answer, so their settings are saved without a connection test.
    const std::map<std::string, std::string> choices = {{"NoCheck", "1"}};
    // The controls left as shown: they hold only with POP3 and without SMTP
    // authentication, which the changed values turn on.
    const std::set<std::string> dependent = {"APOP", "POPBeforeSMTP"};
    // What the user types where a changed choice needs it, on one page
    // ("page:name") or on any.
    const std::map<std::string, std::string> typed = {
        {"CheckTime", "3:30"},
        // The customer settings just made the reading necessary.
        {"CustomerEdit:Yomi", "かとう"},
        {"CustomerEdit:Item5", "memo"},
        {"CustomerEdit:Tel", "03-1234-5678"},
        {"CustomerEdit:Mail", "kato@example.test"},
        {"AdminMailNotice:Name", "notice"},
        {"ManageForm:Name", "notice"},
        {"ManageForm:Options", "a\r\nb"},
        {"ManageForm:Address", "forms@example.test"},
        {"ManageForm:FromName", "forms"},
        {"ManageForm:Account", "forms"},
        {"ManageForm:Password", "pw"},
    };
    // Forms the links do not lead to, and why they are not walked here: the
    // log-in forms (they start a session, nothing stored is shown); the
    // drafts of a mail, a post, a form document and a template (the answer
    // to the post that opens one, and what the mail and post drafts post
    // is sent); the file uploads of the imports (a file is posted, not what
    // the form shows).
    // The links not followed: leaving the session, a file to download, an
    // action.
    static const std::regex notFollowed("_System=|Logout|Download|act=");
    std::deque<std::string> queue = {mail, "page=PersonalMailExport" + ws + "&BS=" + aid_, "page=index", "page=SystemAdmin", "page=MailIndex" + app};
    std::set<std::string> seen;      // page name with its arguments' names
    std::set<std::string> walked;    // the forms walked, by their controls
    std::vector<std::pair<std::string, Form>> forms;  // page query, form
    static const std::regex link("href=\"lr\\.exe\\?([^\"#]*)\"");
    while (!queue.empty() && seen.size() < 400) {
        const std::string query = queue.front();
        queue.pop_front();
        std::string key = PageName(query);
        static const std::regex argument("(?:^|&)([A-Za-z_.]+)=");
        for (std::sregex_iterator it(query.begin(), query.end(), argument), end; it != end; ++it)
            key += "," + (*it)[1].str();
        if (PageName(query).empty() || !seen.insert(key).second)
            continue;
        const Result shown = Raw("GET", query);
        if (Failed(shown) || shown.out.find("<html") == std::string::npos)
            continue;
        for (std::sregex_iterator it(shown.out.begin(), shown.out.end(), link), end; it != end; ++it) {
            const std::string next = formtest::Unescape((*it)[1].str());
            if (!std::regex_search(next, notFollowed))
                queue.push_back(next);
        }
        for (const Form& form : formtest::ParseForms(shown.out)) {
            if (form.method != "post" || !form.ShowsValues() || form.Buttons().empty())
                continue;
            std::string identity = form.id;
            for (const Control& c : form.controls)
                identity += "|" + c.name + "=" + (c.IsButton() || c.type == "hidden" ? c.value : "");
            if (walked.insert(identity).second)
                forms.emplace_back(query, form);
        }
    }
    if (std::getenv("LR_FORMS_DUMP") != nullptr)
        for (const auto& [query, form] : forms) {
            std::string line = query + " #" + form.id + " :";
            for (const Control& c : form.controls)
                line += " " + c.tag + (c.type.empty() ? "" : "/" + c.type) + ":" + c.name +
                        (c.IsButton() ? "=" + c.value : "");
            std::printf("%s\n", line.c_str());
        }
    ASSERT_LT(10U, forms.size());

    for (const auto& [query, first] : forms) {
        const Control* save = nullptr;
        std::string why;
        const std::string page = PageName(query);
        for (const Control* b : first.Buttons()) {
            std::string act = b->name == "act" || b->name.empty() ? b->value : b->name + "=" + b->value;
            if (act.empty())
                act = first.Hidden("act");
            // "page:act:field=value": only where the form's hidden field has that value.
            bool where = false;
            for (const auto& [entry, reason] : leftOut) {
                const size_t at = entry.find(':' + act + ':');
                const size_t is = entry.find('=', at == std::string::npos ? 0 : at);
                if (at != std::string::npos && is != std::string::npos && entry.substr(0, at) == page) {
                    const size_t field = at + act.size() + 2;
                    where = where || first.Hidden(entry.substr(field, is - field)) == entry.substr(is + 1);
                }
            }
            const bool kept = where || leftOut.count(page + ":" + act) != 0 || leftOut.count(act) != 0 ||
                              act.rfind("add", 0) == 0 || act.rfind("delete", 0) == 0 ||
                              act.rfind("remove", 0) == 0;
            const bool saves = saving.count(page + ":" + act) != 0 ||
                               (!kept && (saving.count(act) != 0 || act.rfind("modify", 0) == 0 ||
                                             act.rfind("rename", 0) == 0));
            if (saves && save == nullptr)
                save = b;
            else if (!saves && !kept && why.empty())
                why = act.empty() ? "(no value)" : act;
        }
        SCOPED_TRACE(query + " form " + first.id + " button " + (save != nullptr ? save->value : why));
        if (save == nullptr) {
            // Every form is walked or left out for a reason.
            EXPECT_TRUE(why.empty()) << "neither walked nor left out:\n" << first.text;
            continue;
        }
        const std::string button = save->id.empty() ? save->value : save->id;
        auto current = [&](const std::string& page) -> std::optional<Form> {
            for (const Form& f : formtest::ParseForms(page))
                if (ButtonWith(f, button) != nullptr && f.id == first.id &&
                    f.Hidden("page") == first.Hidden("page"))
                    return f;
            return std::nullopt;
        };
        // Other values than the form shows, chosen as a user would: another
        // option, the other state of a check box, another radio button;
        // then others again, so that each box is shown both ways and a
        // select more than one of its choices.
        auto choose = [&](Form& form) {
            for (const auto& [name, value] : choices)
                if (form.Named(name) != nullptr)
                    form.Set(name, value);
        };
        size_t rounds = 2;
        for (const Control& c : first.controls)
            if (c.tag == "select" && c.options.size() > 2)
                rounds = 3;
        std::string before;
        std::optional<Form> again;
        bool saved = true;
        for (size_t round = 0; round < rounds && saved; round++) {
            saved = false;
            std::optional<Form> shown = current(Get(query));
            if (!shown) {
                ADD_FAILURE() << "the form is gone";
                break;
            }
            Form changed = *shown;
            std::map<std::string, std::vector<std::string>> expected;
            std::set<std::string> names;
            for (Control& c : changed.controls) {
                if (!c.ShowsValue() || c.name.empty() || c.disabled || choices.count(c.name) != 0 ||
                    dependent.count(c.name) != 0)
                    continue;
                if (c.tag == "select" && !c.multiple && c.options.size() > 1) {
                    const std::vector<std::string> now = c.Current();
                    std::vector<std::string> others;
                    for (const formtest::Option& o : c.options)
                        if (o.value != now.front())
                            others.push_back(o.value);
                    // The last one first, then one from the middle.
                    const std::string to = others[(others.size() - 1 + others.size() * round - round) % others.size()];
                    for (formtest::Option& each : c.options)
                        each.selected = each.value == to;
                } else if (c.type == "checkbox") {
                    c.checked = !c.checked;
                } else if (c.type == "radio") {
                    continue;  // below, per group
                } else {
                    continue;
                }
                names.insert(c.name);
            }
            // Typed where the field is empty; afterwards the text stays as
            // shown, so that a choice that empties it is not taken for a
            // fault.
            for (const auto& [entry, text] : typed) {
                const size_t colon = entry.find(':');
                if (colon != std::string::npos && entry.substr(0, colon) != page)
                    continue;
                const std::string name = colon == std::string::npos ? entry : entry.substr(colon + 1);
                const Control* c = changed.Named(name);
                if (c != nullptr && !c->value.empty())
                    continue;
                if (c != nullptr && c->ShowsValue() && c->type != "password") {
                    changed.Set(name, text);
                    names.insert(name);
                } else if (c != nullptr) {
                    changed.Set(name, text);
                }
            }
            choose(changed);
            for (Control& c : changed.controls)
                if (c.type == "radio" && !c.disabled && choices.count(c.name) == 0 && !c.checked &&
                    names.insert(c.name).second) {
                    changed.Set(c.name, c.value.empty() ? "on" : c.value);
                }
            for (const std::string& name : names) {
                std::vector<std::string> values;
                for (const Control& c : changed.controls)
                    if (c.name == name)
                        for (const std::string& v : c.Current())
                            values.push_back(v);
                expected[name] = values;
            }
            const Result stored = Post(changed, ButtonWith(changed, button));
            if (Failed(stored)) {
                ADD_FAILURE() << "saving other values failed: " << Why(stored) << "\n"
                              << changed.Body(ButtonWith(changed, button));
                break;
            }

            // Shown as stored.
            before = Get(query);
            again = current(before);
            if (!again) {
                ADD_FAILURE() << "the form is gone once saved: " << before.substr(0, 2000);
                break;
            }
            for (const auto& [name, values] : expected) {
                std::vector<std::string> now;
                for (const Control& c : again->controls)
                    if (c.name == name)
                        for (std::string v : c.Current()) {
                            // A list shown one entry a line ends with a line break.
                            if (c.tag == "textarea")
                                while (!v.empty() && (v.back() == '\n' || v.back() == '\r'))
                                    v.pop_back();
                            now.push_back(v);
                        }
                EXPECT_EQ(values, now) << "the control " << name << " does not show what was stored";
            }
            saved = true;
        }
        if (!saved || !again)
            continue;

        // Posted as it stands: nothing changes.
        choose(*again);
        const Result unchanged = Post(*again, ButtonWith(*again, button));
        if (Failed(unchanged)) {
            ADD_FAILURE() << "saving it as it stands failed: " << Why(unchanged) << "\n"
                          << again->Body(ButtonWith(*again, button));
            continue;
        }
        const std::string after = Get(query);
        EXPECT_EQ("", FirstDifference(Normalized(before), Normalized(after)));
    }
}

}  // namespace
