// The Template command through the real program, one process per request
// as a web server runs it: the rights the guard table asks for before a
// handler runs, and a page's CSV export read back by Python's csv module.
#include <filesystem>
#include <map>
#include <string>

#include "app/HLRAccess.h"
#include "app/TemplateDatabase.h"
#include "app/TemplateSettings.h"
#include "objdb/HCollection.h"
#include "tests/addressbook/AddressBookTestSupport.h"
#include "tests/commands/CommandTestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Result = lrtest::ProgramResult;

using cmdtest::Md5Hex;

// The databases are prepared inside the test process, and the requests then run the real program
// on the same files. Ids, not object pointers, are kept in the members, because objects are
// fetched again after each Reopen().
class TemplateCommandCgiTest : public abtest::AddressBookTest {
protected:
    TemplateCommandCgiTest() : abtest::AddressBookTest("lr-templatecgi") {}

    void SetUp() override
    {
        abtest::AddressBookTest::SetUp();
        system_->GetObject("lr")->SetPropertyInt("Version", 50);
        lrtest::MakeUserDatabase(dir_, [this](HDatabase& db) {
            HPersist* users = db.CreateObject("Users");
            db.SetRootObject("Users", users);
            // All three accounts have the password "pw". Their ids are needed below, where the
            // access lists name users by id.
            for (const char* account : {"ann", "bob", "cat"}) {
                HPersist* user = db.CreateObject("User");
                user->SetPropertyCString("Account", account);
                user->SetPropertyCString("Name", account);
                user->SetPropertyCString("_md5", Md5Hex("pw").c_str());
                ToCollection(users)->Add(user);
                uids[account] = user->GetOID();
            }
        });
        CreateTemplateDatabase(GetWorkSpace(wid_));
        Reopen();
        // Ann may add and delete any template; Bob only his own; Cat may
        // not use the template application at all.
        HObject* settings = GetTemplateSettings(wid_);
        // Each call fills a different pair of lists, with users and no groups. In the guard test
        // each right has its own refusal code: 22125 for using the application, 22126 for adding
        // and 22128 for deleting.
        SetAccessUsers(settings, true, {uids["ann"], uids["bob"]}, {}, "Access", "AccessUIDs", "AccessGIDs");
        SetAccessUsers(settings, true, {uids["ann"]}, {}, "AccessCreate", "CreateUIDs", "CreateGIDs");
        SetAccessUsers(settings, true, {uids["ann"]}, {}, "AccessDelete", "DeleteUIDs", "DeleteGIDs");
        // No user is named as a manager here, so even "ann", who has the other three rights, is
        // refused with 22118 when she tries to set the access lists.
        GetWorkSpace(wid_)->SetPropertyInt("AccessManage", 1);
        Reopen();
        // The same fields object serves both templates, so each value that should differ is set
        // again. The first has a subject that is set but empty. The second has the text "x" with
        // setSubject off. The export shows the first as "%Empty%" and the second as an empty cell.
        HTemplateFields fields;
        fields.name = "Ann's";
        fields.setSubject = true;
        fields.data = "a";
        annsTemplate_ = CreateTemplate(wid_, fields)->GetOID();
        fields.name = "=Bob's";  // a name a spreadsheet would run as a formula
        fields.setSubject = false;
        fields.subject = "x";
        HObject* bobs = CreateTemplate(wid_, fields);
        bobsTemplate_ = bobs->GetOID();
        // The author's stamp (the users of the test live in another list
        // than the one the stamps look in).
        bobs->SetPropertyInt("UID", static_cast<int32_t>(uids["bob"]));
        // The changes made in this process end here. From now on the program's own processes work
        // on the files.
        Reopen();

        fs::create_directories(dir_ + "/lr/page");
        fs::create_symlink(lrtest::BuiltProgram(), dir_ + "/lr.exe");
        lrtest::WriteFile(dir_ + "/lr/page/E.html", "");
        // No request asks for this page by name. Its text shows that a request without a session
        // was sent to the log-in page.
        lrtest::WriteFile(dir_ + "/lr/page/Login.html", "the login page\n");
        lrtest::WriteFile(dir_ + "/lr/page/AddCat.html", "'$r = $Command.Template.AddCategory\nr=[$r]\n");
        lrtest::WriteFile(dir_ + "/lr/page/Del.html", "'$Command.Template.DeleteTemplate\ndeleted\n");
        lrtest::WriteFile(dir_ + "/lr/page/Access.html", "'$Command.Template.SetAccess\naccess-set\n");
        lrtest::WriteFile(dir_ + "/lr/page/Options.html",
                          "'$r = $Command.Template.GetCategoryOptions $WID\noptions=[$r]\n");
        lrtest::WriteFile(dir_ + "/lr/page/Keep.html", "'$Command.Template.SetPersonalExport\nkept\n");
        // This page prints no marker, because its output is the CSV itself and is compared as a
        // whole.
        lrtest::WriteFile(dir_ + "/lr/page/Csv.html", "'$Command.Template.Export $WID\n");
        // Unlike the file in the System command's test, this one lists no user id after the
        // object. The administrator logs in here with the password alone.
        lrtest::WriteFile(dir_ + "/lr/data/admin", "object admin : Admin\n _md5=" + Md5Hex("secret") + "\nend\n");
    }

    std::map<std::string, std::string> Env(const char* method, const std::string& query)
    {
        return {{"REQUEST_METHOD", method},    {"QUERY_STRING", query},
                {"SERVER_NAME", "127.0.0.1"},  {"SERVER_PORT", "18999"},
                {"SCRIPT_NAME", "/lr/lr.exe"}, {"REMOTE_ADDR", "127.0.0.1"},
                {"X_KORVEL_LUMARIND_USER_DIR", dir_}};
    }
    Result Get(const std::string& query, const std::string& cookie)
    {
        auto env = Env("GET", query);
        if (!cookie.empty())
            env["HTTP_COOKIE"] = cookie;
        return lrtest::RunProgram(dir_ + "/lr.exe", env);
    }
    Result Post(const std::string& body, const std::string& cookie,
                const std::map<std::string, std::string>& extra = {})
    {
        auto env = Env("POST", "");
        // insert() keeps keys that are already there, so extra can add variables but can't replace
        // those from Env(). The two content variables are assigned afterwards and do replace
        // whatever extra held.
        env.insert(extra.begin(), extra.end());
        env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
        env["CONTENT_LENGTH"] = std::to_string(body.size());
        if (!cookie.empty())
            env["HTTP_COOKIE"] = cookie;
        return lrtest::RunProgram(dir_ + "/lr.exe", env, body);
    }
    static std::string Cookie(const Result& r)
    {
        const size_t start = r.out.find("Set-Cookie: LRSESSID=");
        EXPECT_NE(std::string::npos, start) << r.out;
        // EXPECT doesn't stop the function, so this return keeps the arithmetic below from running
        // on npos.
        if (start == std::string::npos)
            return "";
        // "Set-Cookie: " is 12 characters long, so value points at "LRSESSID=". The result is the
        // name with its value, up to the semicolon, in the form HTTP_COOKIE takes.
        const size_t value = start + 12;
        // Without a semicolon find() gives npos, the length becomes very large, and substr() takes
        // the rest of the output.
        return r.out.substr(value, r.out.find(';', value) - value);
    }
    std::string LogIn(const char* account)
    {
        return Cookie(Post(std::string("_System=Login&_Login=1&_Account=") + account + "&Password=pw&page=E", ""));
    }
    // This session belongs to no user account: it is opened with the administrator password and no
    // earlier cookie.
    std::string AdminLogIn() { return Cookie(Post("_System=Admin&Password=secret&page=E", "")); }
    static std::string Body(const std::string& out)
    {
        // An empty line ends the headers, and the four characters of "\r\n\r\n" are skipped.
        // Output without that line counts as having no body.
        const size_t end = out.find("\r\n\r\n");
        return end == std::string::npos ? "" : out.substr(end + 4);
    }
    // Starts with "&" so that it can be appended to any field list that is not empty.
    std::string W() const { return "&WID=" + std::to_string(wid_); }
    size_t Templates()
    {
        const size_t count = GetCollectionMembers(GetTemplateList(wid_, false)).size();
        Reopen();
        return count;
    }

    std::map<std::string, uint32_t> uids;
    uint32_t annsTemplate_ = 0;
    uint32_t bobsTemplate_ = 0;
};

TEST_F(TemplateCommandCgiTest, GuardsRefuseWhatTheUserMayNotDo)
{
    const std::string ann = LogIn("ann");
    const std::string bob = LogIn("bob");
    const std::string cat = LogIn("cat");

    // The text in ran must appear when the request gets through and must be missing when it is
    // refused. For the row without a user it is the text of the log-in page.
    struct Case {
        const char* who;
        std::string body;
        const char* refusal;  // null: the handler runs
        const char* ran;
    };
    // The rows run in order on the same databases. Ann's row adds category X, and without it Bob's
    // options list would be empty and show no option tag. The tag is expected as "&lt;option"
    // because the page escapes the value it prints.
    const Case cases[] = {
        {"bob", "page=AddCat&ct=1&Name=X" + W(), "22126", "r=["},
        {"ann", "page=AddCat&ct=1&Name=X" + W(), nullptr, "r=["},
        {"cat", "page=Options&ct=1" + W(), "22125", "options="},
        {"bob", "page=Options&ct=1" + W(), nullptr, "options=[&lt;option"},
        // Bob may delete his own template, not Ann's.
        {"bob", "page=Del&ct=1&TID=" + std::to_string(annsTemplate_) + W(), "22128", "deleted"},
        {"bob", "page=Del&ct=1&TID=" + std::to_string(bobsTemplate_) + W(), nullptr, "deleted"},
        // The rights are the workspace managers' and the administrator's.
        {"ann", "page=Access&ct=1&rw=1&Access=1&AccessUIDs=" + std::to_string(uids["ann"]) + W(), "22118", "access-set"},
        // Outside a log-in nothing runs.
        {"", "page=Options&ct=1" + W(), nullptr, "the login page"},
    };
    // The empty name maps to an empty cookie, which Post() leaves out of the environment.
    const std::map<std::string, std::string> cookies{{"ann", ann}, {"bob", bob}, {"cat", cat}, {"", ""}};
    for (const Case& c : cases) {
        // at() throws for a name that isn't in the map, so a mistyped account can't pass as a
        // request without a session.
        const Result r = Post(c.body, cookies.at(c.who));
        if (c.refusal != nullptr) {
            EXPECT_NE(std::string::npos, r.out.find(std::string("X-Korvel-Error: ") + c.refusal)) << c.body << r.out;
            EXPECT_EQ(std::string::npos, r.out.find(c.ran)) << c.body << r.out;
        } else {
            EXPECT_NE(std::string::npos, r.out.find(c.ran)) << c.who << " " << c.body << r.out;
        }
    }
    // SetUp made two templates. Bob's attempt on Ann's failed and the deletion of his own went
    // through, which leaves one.
    EXPECT_EQ(1u, Templates());

    // The administrator now puts "ann" alone on the access list. Bob, whose options request went
    // through above, must then get 22125 after a new log-in.
    const Result admin =
        Post("page=Access&ct=1&rw=1&Access=1&AccessUIDs=" + std::to_string(uids["ann"]) + W(), AdminLogIn());
    EXPECT_NE(std::string::npos, admin.out.find("access-set")) << admin.out;
    // Bob is no longer let in.
    const Result after = Post("page=Options&ct=1" + W(), LogIn("bob"));
    EXPECT_NE(std::string::npos, after.out.find("X-Korvel-Error: 22125")) << after.out;
}

TEST_F(TemplateCommandCgiTest, PageExportsTheChosenColumnsAsCsv)
{
    const std::string ann = LogIn("ann");
    // IIDs is repeated once per column, and the order of the fields becomes the order of the
    // columns.
    const Result kept = Post("page=Keep&ct=1&IIDs=ID&IIDs=Name&IIDs=Subject" + W(), ann);
    ASSERT_NE(std::string::npos, kept.out.find("kept")) << kept.out;
    // Leaving out every column is refused with 22020. The choice saved before must survive this,
    // as the export below still has three columns.
    const Result none = Post("page=Keep&ct=1" + W(), ann);
    EXPECT_NE(std::string::npos, none.out.find("X-Korvel-Error: 22020")) << none.out;

    const Result csv = Get("page=Csv" + W(), ann);
    ASSERT_EQ(std::string::npos, csv.out.find("X-Korvel-Error")) << csv.out;
    // The headers have to go first, since Python reads the body as a CSV file.
    const std::string body = Body(csv.out);
    const std::string rows = cmdtest::RunPython("import csv, sys\n"
                                                "for r in csv.reader(open(sys.argv[1], newline='', encoding='utf-8')):\n"
                                                "    print(len(r), '|'.join(r))\n",
                                                body);
    // Python prints the number of cells and then the cells. The name "=Bob's" comes back as
    // "'=Bob's": the export puts an apostrophe in front, so that a spreadsheet takes it as text.
    EXPECT_EQ("3 " + std::to_string(annsTemplate_) + "|Ann's|%Empty%\n3 " + std::to_string(bobsTemplate_) + "|'=Bob's|",
              rows)
        << body;
}

// A form that writes the system's file ("rw=1") and the workspace's
// template file at once takes the template file in its rank, with the
// workspace's turn, before the system's: no open out of order, none given
// up.
TEST_F(TemplateCommandCgiTest, AFormWritingTheSystemsFileAndTheTemplatesOpensThemInOrder)
{
    // The page writes to the system object first and to the templates second, so the order of its
    // lines is the reverse of the order in which the files should be opened.
    lrtest::WriteFile(dir_ + "/lr/page/NoteCat.html",
                      "'$System.lr.Note = $Note\n'$r = $Command.Template.AddCategory\nr=[$r]\n");
    const std::string trace = dir_ + "/locks.trace";
    // LR_LOCK_TRACE names the file that the program's lock trace goes to. It is passed for this
    // one request.
    const Result r = Post("page=NoteCat&ct=1&rw=1&Note=noted&Name=Y" + W(), LogIn("ann"), {{"LR_LOCK_TRACE", trace}});
    EXPECT_EQ(std::string::npos, r.out.find("X-Korvel-Error")) << r.out.substr(0, 600);
    EXPECT_NE(std::string::npos, r.out.find("r=[")) << r.out.substr(0, 600);
    const std::string locks = lrtest::ReadFile(trace);
    // Both files must appear in the trace, because an empty trace would also contain no
    // "out-of-order" and no "gave-up". The space at the end of the search text keeps a longer file
    // name from matching.
    EXPECT_NE(std::string::npos, locks.find("/ws" + std::to_string(wid_) + "/template.odbx ")) << locks;
    EXPECT_NE(std::string::npos, locks.find("/lr/data/lr.odbx ")) << locks;
    EXPECT_EQ(std::string::npos, locks.find("out-of-order")) << locks;
    EXPECT_EQ(std::string::npos, locks.find("gave-up")) << locks;
}

}  // namespace
