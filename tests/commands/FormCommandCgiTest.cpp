// The Form command through the real program: a new form application is its
// workspace managers' (or the administrator's), and its files are sound
// SQLite databases.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "forms/FormClasses.h"
#include "app/HLRAccess.h"
#include "objdb/HCollection.h"
#include "tests/addressbook/AddressBookTestSupport.h"
#include "tests/commands/CommandTestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Result = lrtest::ProgramResult;

// Runs the built program as a CGI process on a workspace prepared in the test process, and checks
// that creating a form application is refused to a plain user and granted to the administrator.
// SetUp prepares users, rights and pages; Post sends one request, Cookie turns a login's answer
// into the session for the next, and Forms reads the outcome from the database itself. Test and
// program work on the same files under dir_, so in-process work ends with Reopen before the
// program runs again.
class FormCommandCgiTest : public abtest::AddressBookTest {
protected:
    FormCommandCgiTest() : abtest::AddressBookTest("lr-formcgi") {}

    void SetUp() override
    {
        abtest::AddressBookTest::SetUp();
        RegisterFormClasses();
        system_->GetObject("lr")->SetPropertyInt("Version", 50);
        lrtest::MakeUserDatabase(dir_, [this](HDatabase& db) {
            HPersist* users = db.CreateObject("Users");
            db.SetRootObject("Users", users);
            HPersist* user = db.CreateObject("User");
            user->SetPropertyCString("Account", "ann");
            user->SetPropertyCString("Name", "Ann");
            // Stored as the MD5 hex of "pw", the password the login request below sends in plain
            // form.
            user->SetPropertyCString("_md5", cmdtest::Md5Hex("pw").c_str());
            ToCollection(users)->Add(user);
        });
        // Nobody manages the workspace.
        GetWorkSpace(wid_)->SetPropertyInt("AccessManage", 1);
        Reopen();

        fs::create_directories(dir_ + "/lr/page");
        fs::create_symlink(lrtest::BuiltProgram(), dir_ + "/lr.exe");
        lrtest::WriteFile(dir_ + "/lr/page/E.html", "");
        lrtest::WriteFile(dir_ + "/lr/page/Login.html", "the login page\n");
        // The command stands before the text, so "created" in an answer means the command let the
        // page go on; a refusal leaves the word out.
        lrtest::WriteFile(dir_ + "/lr/page/New.html", "'$Command.Form.CreateSystem\ncreated\n");
        lrtest::WriteFile(dir_ + "/lr/data/admin", "object admin : Admin\n _md5=" + cmdtest::Md5Hex("secret") + "\nend\n");
    }

    Result Post(const std::string& body, const std::string& cookie)
    {
        std::map<std::string, std::string> env = {{"REQUEST_METHOD", "POST"},   {"QUERY_STRING", ""},
                                                  {"SERVER_NAME", "127.0.0.1"}, {"SERVER_PORT", "18999"},
                                                  {"SCRIPT_NAME", "/lr/lr.exe"}, {"REMOTE_ADDR", "127.0.0.1"},
                                                  {"X_KORVEL_LUMARIND_USER_DIR", dir_}};
        env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
        env["CONTENT_LENGTH"] = std::to_string(body.size());
        // A login is posted with an empty cookie, and then no HTTP_COOKIE is set at all.
        if (!cookie.empty())
            env["HTTP_COOKIE"] = cookie;
        return lrtest::RunProgram(dir_ + "/lr.exe", env, body);
    }
    static std::string Cookie(const Result& r)
    {
        // EXPECT is used because a function that returns a value cannot hold an ASSERT; after a
        // failed login the test goes on with an empty cookie.
        const std::string cookie = lrtest::SessionCookie(r.out);
        EXPECT_FALSE(cookie.empty()) << r.out;
        return cookie;
    }
    std::string NewBody() const { return "page=New&ct=1&rw=1&WID=" + std::to_string(wid_) + "&Name=Log&Image=log.png"; }
    size_t Forms()
    {
        HCollection* forms = ToCollection(GetWorkSpace(wid_)->GetObject("Forms"));
        // No collection counts as 0. The number is taken before Reopen, so the pointer is not used
        // after it.
        const size_t count = forms != nullptr ? size_t(forms->GetCount()) : 0;
        Reopen();
        return count;
    }
};

TEST_F(FormCommandCgiTest, OnlyAManagerCreatesAFormApplication)
{
    const std::string ann = Cookie(Post("_System=Login&_Login=1&_Account=ann&Password=pw&page=E", ""));
    const Result refused = Post(NewBody(), ann);
    EXPECT_NE(std::string::npos, refused.out.find("X-Korvel-Error: 22118")) << refused.out;
    EXPECT_EQ(std::string::npos, refused.out.find("created"));
    EXPECT_EQ(0u, Forms());
    // An application's folder is named "form" plus its object id, as in the second half; a refusal
    // must not leave one behind.
    EXPECT_FALSE(fs::exists(dir_ + "/lr/data/form1"));

    const std::string admin = Cookie(Post("_System=Admin&Password=secret&page=E", ""));
    const Result created = Post(NewBody(), admin);
    EXPECT_NE(std::string::npos, created.out.find("created")) << created.out;
    ASSERT_EQ(1u, Forms()) << created.out << created.err;
    std::vector<HObject*> forms = GetCollectionMembers(GetWorkSpace(wid_)->GetObject("Forms"));
    ASSERT_EQ(1u, forms.size());
    HObject* form = forms[0];
    // The path is built while the form object is still at hand, because Reopen comes before the
    // files are checked.
    const std::string folder = Data("form" + std::to_string(form->GetOID()));
    EXPECT_STREQ("log.png", form->GetProperty("Icon").GetText().GetText());
    Reopen();
    for (const char* file : {"form", "findex"})
        EXPECT_EQ("ok\n", IntegrityCheck(folder + "/" + file + ".odbx")) << file;
}

}  // namespace
