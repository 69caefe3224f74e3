// The settings pages through the real program, one process per request as
// a web server runs it: each action answers with what it did. Stored, the
// page tells it in the action's own words and lists what is stored;
// refused (a blank name, a duplicate, a bad value, a missing entry), the
// page itself comes back with the reason beside the form, what the user
// typed still in it, the refusal's status and nothing stored: never an
// error page of its own, never "保存しました" for a change that was not
// made.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/commands/load/DemoInstallation.h"
#include "tests/commands/load/HtmlForms.h"

namespace {

using Result = lrtest::ProgramResult;
using formtest::Form;

std::string Find(const std::string& text, const std::string& pattern)
{
    std::smatch match;
    return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : "";
}

// The status line of an answer; 200 when it has none.
int Status(const Result& r)
{
    const std::string head = r.out.substr(0, r.out.find("\n\n") == std::string::npos ? r.out.find("\r\n\r\n")
                                                                                     : r.out.find("\n\n"));
    const std::string code = Find(head, "Status: ([0-9]{3})");
    return code.empty() ? 200 : std::stoi(code);
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class SettingsOutcomeCgiTest : public loadtest::DemoInstallationTest {
protected:
    SettingsOutcomeCgiTest() : DemoInstallationTest("lr-settingsoutcome") {}

    void SetUp() override
    {
        DemoInstallationTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(InstallForAdministrator());
        ASSERT_EQ(200, Status(Press("page=AdminUsers", "id=\"add-user\"",
                                    {{"LastName", "ann"}, {"Account", "ann"}, {"Password", "pw"}, {"Retype", "pw"}})));
        ASSERT_EQ(200, Status(Press("page=AdminWorkSpaces", "id=\"add-workspace\"", {{"Name", "team"}})));
        const std::string spaces = Get("page=AdminWorkSpaces");
        wid_ = Find(spaces, "id=\"ws-([0-9]+)\"");
        aid_ = Find(spaces, "page=AdminMail&amp;WID=" + wid_ + "&amp;ID=([0-9]+)");
        ASSERT_FALSE(wid_.empty() || aid_.empty()) << spaces.substr(0, 1500);
        // ann works in the workspace; the administrator's password in the
        // same session opens the administration too.
        cookie_ = lrtest::SessionCookie(Raw("POST", "_System=Login&_Login=1&_Account=ann&Password=pw&page=E").out);
        ASSERT_FALSE(cookie_.empty());
        LogInAdmin();
    }

    // The form of the page that holds marker, as the page shows it; empty
    // (no controls) when there is none.
    static Form FormWith(const std::string& page, const std::string& marker)
    {
        for (const Form& form : formtest::ParseForms(page))
            if (form.open.find(marker) != std::string::npos || form.text.find(marker) != std::string::npos)
                return form;
        return Form{};
    }
    // The user fills in the form holding marker and presses the button of
    // that marker, or the only one.
    Result Press(const std::string& query, const std::string& marker,
                 const std::vector<std::pair<std::string, std::string>>& fields, const std::string& button = "")
    {
        Form form = FormWith(Get(query), marker);
        if (form.controls.empty()) {
            Result none;
            none.out = "no form with " + marker + " on " + query;
            return none;
        }
        for (const auto& [name, value] : fields)
            form.Set(name, value);
        // The button of that value or of the marker, else the first.
        const formtest::Control* pressed = nullptr;
        for (const formtest::Control* b : form.Buttons()) {
            const bool named = !button.empty() ? b->value == button
                                               : (!b->id.empty() && marker.find("\"" + b->id + "\"") != std::string::npos) ||
                                                     (!b->value.empty() && marker.find("\"" + b->value + "\"") != std::string::npos);
            if (pressed == nullptr || named)
                pressed = named || pressed == nullptr ? b : pressed;
            if (named)
                break;
        }
        return Raw("POST", form.Body(pressed));
    }
    std::string App() const { return "&WID=" + wid_ + "&ID=" + aid_ + "&BS=" + aid_; }

    std::string wid_;
    std::string aid_;
};

// A refusal as the page tells it: the page itself, the reason beside a
// form, the refusal's status, nothing told as done.
void ExpectRefusedBesideTheForm(const Result& r, const std::string& what)
{
    SCOPED_TRACE(what);
    const std::string out = r.out;
    EXPECT_EQ(std::string::npos, out.find("X-Korvel-Error")) << out.substr(0, 3000);
    const int status = Status(r);
    EXPECT_TRUE(status == 400 || status == 404) << status << "\n" << out.substr(0, 1500);
    EXPECT_EQ(1u, Count(out, "<html")) << out.substr(0, 3000);
    EXPECT_EQ(std::string::npos, out.find("<hr>")) << out.substr(0, 3000);
    // The reason stands right before a form (or the list of its rows).
    const size_t alert = out.find("<p class=\"error\" role=\"alert\">");
    ASSERT_NE(std::string::npos, alert) << out.substr(0, 6000);
    const size_t form = out.find("<form method=\"post\"", alert);
    EXPECT_TRUE(form != std::string::npos && form - alert < 1500) << out.substr(alert, 2000);
    EXPECT_EQ(std::string::npos, out.find("role=\"status\"")) << out.substr(0, 6000);
    EXPECT_EQ(std::string::npos, out.find("保存しました")) << out.substr(0, 6000);
}

void ExpectDone(const Result& r, const std::string& told, const std::string& what)
{
    SCOPED_TRACE(what);
    EXPECT_EQ(200, Status(r)) << r.out.substr(0, 3000);
    EXPECT_EQ(std::string::npos, r.out.find("X-Korvel-Error")) << r.out.substr(0, 3000);
    EXPECT_EQ(std::string::npos, r.out.find("role=\"alert\">")) << r.out.substr(0, 6000);
    EXPECT_NE(std::string::npos, r.out.find(told)) << r.out.substr(0, 6000);
}

TEST_F(SettingsOutcomeCgiTest, EachSettingsPageTellsARefusalBesideItsFormAndWhatItStored)
{
    const std::string ws = "&WID=" + wid_;
    const std::string form = Find(Get("page=ManageForm" + ws), "page=ManageForm&amp;WID=" + wid_ + "&amp;ID=([0-9]+)");
    ASSERT_FALSE(form.empty());
    const std::vector<std::pair<std::string, std::string>> rule = {{"IID0", "Subject"}, {"Expr0", "1"},
                                                                   {"Text0", "invoice"}};
    auto with = [&](std::vector<std::pair<std::string, std::string>> fields) {
        fields.insert(fields.end(), rule.begin(), rule.end());
        return fields;
    };
    using Fields = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* what;
        std::string query;   // the page
        std::string marker;  // a text of the form
        Fields refused;      // what the user types that the action refuses
        std::string kept;    // a text the refused page shows (what was typed); "" none
        Fields good;         // what it stores
        std::string told;    // the outcome the page then tells
        std::string stored;  // what the page then lists ("" the told text is enough)
    };
    const std::string app = App();
    const std::vector<Case> cases = {
        {"group", "page=AdminGroups", "id=\"group-name\"", {{"Name", ""}}, "", {{"Name", "desk-team"}},
         "追加しました。", "value=\"desk-team\""},
        {"user", "page=AdminUsers", "id=\"add-user\"",
         {{"LastName", "zed"}, {"Account", "zed-typed"}, {"Password", "a"}, {"Retype", "b"}}, "value=\"zed-typed\"",
         {{"LastName", "bob"}, {"Account", "bob"}, {"Password", "pw"}, {"Retype", "pw"}}, "追加しました。",
         "<td>bob</td>"},
        {"workspace", "page=AdminWorkSpaces", "id=\"add-workspace\"", {{"Name", ""}}, "", {{"Name", "sales"}},
         "追加しました。", ">sales<"},
        {"link", "page=AdminLinks", "id=\"link-name-" + wid_ + "\"",
         {{"Name", "bad-link"}, {"URL", "javascript:alert(1)"}}, "value=\"bad-link\"",
         {{"Name", "home"}, {"URL", "https://example.test/"}}, "追加しました。", "value=\"https://example.test/\""},
        {"mail server", "page=AdminMailServers", "value=\"add\"",
         {{"Name", ""}, {"SendServer", "typed.example.test"}, {"NoCheck", "1"}}, "value=\"typed.example.test\"",
         {{"Name", "mx"}, {"SendServer", "127.0.0.1"}, {"SPort", "25"}, {"ReceiveServer", "127.0.0.1"},
          {"RPort", "110"}, {"NoCheck", "1"}},
         "追加しました。", ">mx<"},
        {"folder", "page=AdminMailFolders" + app, "id=\"add-name\"", {{"Name", ""}}, "", {{"Name", "bills"}},
         "追加しました。", "bills"},
        {"item", "page=AdminMailItems" + app, "id=\"item-name\"", {{"Name", ""}, {"Options", "typed-option"}},
         "typed-option", {{"Name", "kind"}, {"Options", "a\r\nb"}}, "追加しました。", "kind"},
        {"filter", "page=AdminMailRules" + app, "id=\"add-filter\"", with({{"Name", ""}}), "",
         with({{"Name", "bills"}, {"SFID", "New"}}), "追加しました。", ">bills<"},
        {"assign rule", "page=AdminMailAssign" + app, "id=\"add-assign\"", with({{"Name", ""}}), "",
         with({{"Name", "mine"}}), "保存しました。", ">mine<"},
        {"customer rule", "page=AdminMailCustomer" + app, "id=\"add-customer\"", {}, "", with({{"Name", "senders"}}),
         "保存しました。", ">senders<"},
        {"account", "page=AdminMail" + app, "id=\"add-account\"",
         {{"Account", ""}, {"Address", "typed@example.test"}, {"NoCheck", "1"}}, "value=\"typed@example.test\"",
         {{"Account", "desk"}, {"Password", "pw"}, {"Address", "desk@example.test"}, {"NoCheck", "1"}},
         "受信アカウントを追加しました。", "desk@example.test"},
        {"sender", "page=AdminMailFrom" + app, "id=\"from-address\"",
         {{"Address", ""}, {"From", "typed-sender"}}, "value=\"typed-sender\"",
         {{"Address", "front@example.test"}, {"From", "front"}}, "保存しました。", "front@example.test"},
        {"reply rule", "page=AdminMailReply" + app, "id=\"add-reply\"",
         with({{"Name", ""}, {"Subject", "typed-subject"}}), "value=\"typed-subject\"",
         with({{"Name", "thanks"}, {"Subject", "re"}, {"Data", "thanks"}}), "保存しました。", ">thanks<"},
        {"notice", "page=AdminMailNotice" + app, "id=\"save-assigned\"", {{"Name", ""}}, "",
         {{"Name", "assigned-notice"}}, "保存しました。", "value=\"assigned-notice\""},
        {"maintenance window", "page=AdminMaintenance", "id=\"set-window\"",
         {{"SetHour", "-1"}, {"EndHour", "3"}}, "", {}, "", ""},
        {"database check", "page=AdminMaintenance", "id=\"save-check\"", {{"Check", "1"}, {"CheckTime", "99:99"}},
         "value=\"99:99\"", {{"Check", "1"}, {"CheckTime", "3:30"}}, "保存しました。", "value=\"3:30\""},
        {"groups cleared", "page=AdminUserSettings", "id=\"confirm-delete-groups\"", {{"Confirm", ""}}, "",
         {{"Confirm", "1"}}, "削除しました。", ""},
        {"form renamed", "page=ManageForm" + ws + "&ID=" + form, "id=\"rename\"", {{"Name", ""}}, "",
         {{"Name", "calls"}}, "名前を変更しました。", "value=\"calls\""},
        {"form item", "page=ManageForm" + ws + "&ID=" + form, "id=\"item-name\"",
         {{"Type", "Text"}, {"Name", ""}, {"Comment", "typed-comment"}}, "value=\"typed-comment\"",
         {{"Type", "Text"}, {"Name", "memo"}}, "追加しました。", "memo"},
        {"template category", "page=ManageTemplateCategory" + ws, "value=\"add\"", {{"Name", ""}}, "",
         {{"Name", "letters"}}, "追加しました。", "letters"},
        {"signature", "page=PersonalSettings" + ws, "value=\"addsignature\"",
         {{"Name", ""}, {"Data", "typed-signature"}}, "typed-signature", {{"Name", "s"}, {"Data", "regards"}},
         "追加しました。", "regards"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.refused.empty()) {
            const Result refused = Press(c.query, c.marker, c.refused);
            ExpectRefusedBesideTheForm(refused, c.what);
            if (!c.kept.empty()) {
                EXPECT_NE(std::string::npos, refused.out.find(c.kept)) << refused.out.substr(0, 6000);
                // Nothing stored: the page shows it no longer.
                EXPECT_EQ(std::string::npos, Get(c.query).find(c.kept)) << c.what;
            }
        }
        if (c.good.empty())
            continue;
        const Result done = Press(c.query, c.marker, c.good);
        ExpectDone(done, c.told, c.what);
        if (!c.stored.empty()) {
            const std::string after = Get(c.query);
            EXPECT_NE(std::string::npos, after.find(c.stored)) << after.substr(0, 6000);
        }
    }
}

// Every action of every settings form, pressed with its text fields
// emptied, and each that changes or removes an entry pressed for an entry
// that is not there: the page answers itself, with what it stored or the
// reason beside the form, never with an error page of its own.
TEST_F(SettingsOutcomeCgiTest, EveryActionOfTheSettingsPagesAnswersWithItsOutcome)
{
    const std::string ws = "&WID=" + wid_;
    const std::string app = App();
    // Entries for the forms that change them to show.
    ASSERT_EQ(200, Status(Press("page=AdminGroups", "id=\"group-name\"", {{"Name", "desk"}})));
    ASSERT_EQ(200, Status(Press("page=AdminLinks", "id=\"link-name-" + wid_ + "\"",
                                {{"Name", "home"}, {"URL", "https://example.test/"}})));
    ASSERT_EQ(200, Status(Press("page=AdminMailFolders" + app, "id=\"add-name\"", {{"Name", "bills"}})));
    ASSERT_EQ(200, Status(Press("page=AdminMailItems" + app, "id=\"item-name\"", {{"Name", "kind"}, {"Options", "a\r\nb"}})));
    ASSERT_EQ(200, Status(Press("page=PersonalSettings" + ws, "value=\"addsignature\"", {{"Name", "s"}, {"Data", "x"}})));
    ASSERT_EQ(200, Status(Press("page=AdminMail" + app, "id=\"add-status\"", {{"Name", "waiting"}})));
    const std::string form = Find(Get("page=ManageForm" + ws), "page=ManageForm&amp;WID=" + wid_ + "&amp;ID=([0-9]+)");
    const std::vector<std::pair<std::string, std::string>> query = {
        {"Name", "q1"}, {"IID0", "Subject"}, {"Expr0", "1"}, {"Text0", "invoice"}};
    ASSERT_EQ(200, Status(Press("page=ManageForm" + ws + "&ID=" + form, "id=\"add-query\"", query)));
    ASSERT_EQ(200, Status(Press("page=ManageForm" + ws + "&ID=" + form, "id=\"add-report-query\"", query)));
    const std::vector<std::string> pages = {
        "page=AdminApplications", "page=AdminBatchFiles", "page=AdminGroups", "page=AdminLinks",
        "page=AdminMail" + app, "page=AdminMailAssign" + app, "page=AdminMailCommon" + app,
        "page=AdminMailCustomer" + app, "page=AdminMailFolders" + app, "page=AdminMailFrom" + app,
        "page=AdminMailItems" + app, "page=AdminMailNotice" + app, "page=AdminMailReply" + app,
        "page=AdminMailRules" + app, "page=AdminMailServers", "page=AdminMailTemplate" + app,
        "page=AdminMailView" + app, "page=AdminMaintenance", "page=AdminSystemSettings", "page=AdminTasks",
        "page=AdminUserSettings", "page=AdminUsers", "page=AdminWorkSpaces", "page=ManageCustomer" + ws,
        "page=ManageForm" + ws + "&ID=" + form, "page=ManagePost" + ws, "page=ManageTemplateCategory" + ws,
        "page=PersonalSettings" + ws,
    };
    // Left as they are, and why: they would end the walk's own session or
    // shut the pages for the rest of it, or start work outside the page.
    const std::set<std::string> left = {
        "password",        // the administrator's or the user's password
        "login",           // the way users log in
        "window",          // a maintenance window shuts the pages (its refusal is in the table)
        "archive",         // starts an archive of the workspace
        "movemail",        // starts a move of the application
        "delete",          // a workspace, user or group: the walk needs them; pressed below for none
        "deleteall",       // every document of the form
        "deleteallgroups", // the table covers it
        "search",
        "create",
    };
    size_t pressed = 0;
    for (const std::string& query : pages) {
        const std::string shown = Get(query);
        ASSERT_EQ(std::string::npos, shown.find("X-Korvel-Error")) << query << "\n" << shown.substr(0, 1500);
        std::set<std::string> seen;
        for (const Form& f : formtest::ParseForms(shown)) {
            if (f.method != "post")
                continue;
            for (const formtest::Control* button : f.Buttons()) {
                const std::string act = button->name == "act" ? button->value : "";
                const bool removes = act == "delete" || act.rfind("delete", 0) == 0 || act.rfind("remove", 0) == 0 ||
                                     act.rfind("cancel", 0) == 0 || act.rfind("stop", 0) == 0;
                if (act.empty() || (left.count(act) != 0 && act != "delete") || !seen.insert(act).second)
                    continue;
                Form blank = FormWith(Get(query), "value=\"" + act + "\"");
                if (blank.controls.empty())
                    continue;
                bool replaced = false;
                for (formtest::Control& c : blank.controls) {
                    if (c.tag == "textarea" || (c.tag == "input" && (c.type == "text" || c.type == "email" ||
                                                                     c.type == "number" || c.type.empty())))
                        c.value = "";
                    // An entry that is not there, for the actions that change
                    // or remove one.
                    static const std::set<std::string> context = {"WID", "ID", "BS", "page", "CSRFTicket", "rw"};
                    const bool entry = c.type == "hidden" && c.name.size() > 2 && context.count(c.name) == 0 &&
                                       c.name.compare(c.name.size() - 2, 2, "ID") == 0;
                    if (entry && (removes || act.rfind("modify", 0) == 0 || act == "rename")) {
                        c.value = "987654";
                        replaced = true;
                    }
                }
                // A removal that names its entry by the page's own ids (a
                // workspace) would remove what the walk stands on.
                if (removes && !replaced)
                    continue;
                const formtest::Control* again = nullptr;
                for (const formtest::Control* b : blank.Buttons())
                    if (b->value == act)
                        again = b;
                const Result r = Raw("POST", blank.Body(again));
                ++pressed;
                const std::string what = query + " act=" + act;
                SCOPED_TRACE(what);
                EXPECT_EQ(std::string::npos, r.out.find("X-Korvel-Error")) << r.out.substr(0, 2000);
                EXPECT_EQ(1u, Count(r.out, "<html")) << r.out.substr(0, 2000);
                const bool refused = r.out.find("<p class=\"error\" role=\"alert\">") != std::string::npos;
                if (refused) {
                    EXPECT_NE(200, Status(r)) << r.out.substr(0, 2000);
                    EXPECT_EQ(std::string::npos, r.out.find("role=\"status\"")) << r.out.substr(0, 6000);
                } else {
                    EXPECT_EQ(200, Status(r)) << r.out.substr(0, 2000);
                    // A removal of nothing is refused, never told as done.
                    EXPECT_FALSE(removes) << r.out.substr(0, 6000);
                }
            }
        }
    }
    EXPECT_LT(60u, pressed);
}

}  // namespace
