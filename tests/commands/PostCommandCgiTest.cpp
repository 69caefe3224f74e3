// The Post command through the real program, one process per request as a
// web server runs it: a draft's targets exported as CSV and read back by
// Python's csv module, and the bulk-mail rights the guard asks for before
// any handler runs.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "addressbook/CustomerEditing.h"
#include "addressbook/CustomerQueries.h"
#include "app/HLRAccess.h"
#include "core/ErrorCodes.h"
#include "maillogic/PostDatabase.h"
#include "maillogic/PostTargets.h"
#include "objdb/HCollection.h"
#include "search/SearchFactory.h"
#include "tests/addressbook/AddressBookTestSupport.h"
#include "tests/commands/CommandTestSupport.h"
#include "tests/search/SearchTestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Result = lrtest::ProgramResult;
using cmdtest::Md5Hex;

// Sets up an installation on disk, then sends it requests by starting the program with CGI
// variables and reading its standard output. Small page files each call one Post command and,
// except for the export, print a text that shows the command came back. LogIn and Cookie turn a
// login response into the cookie that later requests carry, while Body and Refused pick the page
// or the error code out of the output. Data prepared through system_ in the test process has to be
// in the files before a request is run, as the two share nothing else.
class PostCommandCgiTest : public abtest::AddressBookTest {
protected:
    // The search factory is needed in the test process itself, because GroupDraft runs the target
    // search here and not through the program. The destructor takes it out again, so a later
    // fixture doesn't inherit it.
    PostCommandCgiTest() : abtest::AddressBookTest("lr-postcgi") { SetLRSearchFactory(MakeLRSearch); }
    ~PostCommandCgiTest() override { SetLRSearchFactory(nullptr); }

    void SetUp() override
    {
        abtest::AddressBookTest::SetUp();
        system_->GetObject("lr")->SetPropertyInt("Version", 50);
        lrtest::MakeUserDatabase(dir_, [this](HDatabase& db) {
            HPersist* users = db.CreateObject("Users");
            db.SetRootObject("Users", users);
            for (const char* account : {"ann", "bob"}) {
                HPersist* user = db.CreateObject("User");
                user->SetPropertyCString("Account", account);
                user->SetPropertyCString("Name", std::string(account) == "ann" ? "Ann" : "Bob");
                // The hash of the password that LogIn posts for either account.
                user->SetPropertyCString("_md5", Md5Hex("pw").c_str());
                ToCollection(users)->Add(user);
                (std::string(account) == "ann" ? ann_ : bob_) = user->GetOID();
            }
        });
        CreatePostDatabases(GetWorkSpace(wid_));
        // Only Ann uses the bulk mail; nobody may create or send.
        HObject* post = GetPostApplication(wid_);
        // Each right has a switch of its own with a user list and a group list; switched on with
        // both lists empty, it leaves nobody.
        SetAccessUsers(post, true, {ann_}, {}, "Access", "AccessUIDs", "AccessGIDs");
        SetAccessUsers(post, true, {}, {}, "AccessModify", "ModifyUIDs", "ModifyGIDs");
        SetAccessUsers(post, true, {}, {}, "AccessSend", "SendUIDs", "SendGIDs");
        GetWorkSpace(wid_)->SetPropertyInt("AccessManage", 1);
        // What was set above must be in the files from here on, since each request is a new
        // process that reads them afresh.
        Reopen();

        fs::create_directories(dir_ + "/lr/page");
        fs::create_symlink(lrtest::BuiltProgram(), dir_ + "/lr.exe");
        // An empty page for the logins to end on, as they are made only for their cookie.
        lrtest::WriteFile(dir_ + "/lr/page/E.html", "");
        lrtest::WriteFile(dir_ + "/lr/page/Login.html", "the login page\n");
        lrtest::WriteFile(dir_ + "/lr/page/Export.html", "'$Command.Post.ExportTarget $WID $PDID\n");
        lrtest::WriteFile(dir_ + "/lr/page/Create.html", "'$r = $Command.Post.Create\ncreated=[$r]\n");
        lrtest::WriteFile(dir_ + "/lr/page/Send.html", "'$r = $Command.Post.Send $WID $PCID\nsent=[$r]\n");
        // The word "set" comes after the command, so its presence in the body tells whether the
        // page got past it.
        lrtest::WriteFile(dir_ + "/lr/page/Access.html", "'$Command.Post.SetAccess\nset\n");
        // The administrator is not in the user database; this text record holds the hash of the
        // password that the rights test logs in with.
        lrtest::WriteFile(dir_ + "/lr/data/admin", "object admin : Admin\n _md5=" + Md5Hex("secret") + "\nend\n");
    }

    Result Post(const std::string& body, const std::string& cookie) { return Run("POST", body, cookie); }
    Result Get(const std::string& query, const std::string& cookie) { return Run("GET", query, cookie); }
    Result Run(const char* method, const std::string& body, const std::string& cookie)
    {
        // The same argument serves both methods: for GET it becomes QUERY_STRING with a content
        // length of 0, for POST it goes to the program as input with its size in bytes as
        // CONTENT_LENGTH.
        const bool get = std::string(method) == "GET";
        std::map<std::string, std::string> env = {{"REQUEST_METHOD", method},
                                                  {"QUERY_STRING", get ? body : ""},
                                                  {"SERVER_NAME", "127.0.0.1"},
                                                  {"SERVER_PORT", "18999"},
                                                  {"SCRIPT_NAME", "/lr/lr.exe"},
                                                  {"REMOTE_ADDR", "127.0.0.1"},
                                                  {"X_KORVEL_LUMARIND_USER_DIR", dir_},
                                                  {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                                                  {"CONTENT_LENGTH", std::to_string(get ? 0 : body.size())}};
        // Without a cookie the variable is left out altogether instead of being set to an empty
        // text.
        if (!cookie.empty())
            env["HTTP_COOKIE"] = cookie;
        return get ? lrtest::RunProgram(dir_ + "/lr.exe", env) : lrtest::RunProgram(dir_ + "/lr.exe", env, body);
    }
    std::string LogIn(const char* account)
    {
        return Cookie(Post(std::string("_System=Login&_Login=1&_Account=") + account + "&Password=pw&page=E", ""));
    }
    static std::string Cookie(const Result& r)
    {
        const size_t start = r.out.find("Set-Cookie: LRSESSID=");
        EXPECT_NE(std::string::npos, start) << r.out;
        if (start == std::string::npos)
            return "";
        // Skips the 12 characters of "Set-Cookie: " but keeps the cookie's name, so "Set-Cookie:
        // LRSESSID=abc; path=/" gives "LRSESSID=abc", ready for HTTP_COOKIE. Without a semicolon
        // the rest of the output is taken.
        const size_t value = start + 12;
        return r.out.substr(value, r.out.find(';', value) - value);
    }
    static std::string Body(const std::string& out)
    {
        const size_t end = out.find("\r\n\r\n");
        // The 4 skips the blank line's two CRLF pairs. Output without a blank line counts as
        // having no body.
        return end == std::string::npos ? "" : out.substr(end + 4);
    }
    static bool Refused(const Result& r, int code)
    {
        return r.out.find("X-Korvel-Error: " + std::to_string(code)) != std::string::npos;
    }
    // Ann's draft whose targets are the members of one customer group.
    uint32_t GroupDraft()
    {
        const uint32_t cgid = AddPersonGroup(wid_, "Mailing");
        HCustomerInput acme;
        // The comma and the quotes make the export prove its CSV quoting.
        acme.name = "Acme, \"Inc\"";
        const uint32_t company = AddCompany(wid_, acme)->GetOID();
        // A person refers to his company by its ID together with its database's ID, so both are
        // fetched before the people are added.
        const uint32_t companyDb = FindCustomerCard(wid_, false, company)->GetProperty("DBID").GetDWord();
        // "+Lee" would be a formula in a spreadsheet.
        for (const char* name : {"Kim", "+Lee"}) {
            HCustomerInput in;
            in.name = name;
            in.mails = std::string(name) == "Kim" ? "kim@example.test" : "lee@example.test";
            in.cgid = cgid;
            // Lee stays without a company, which gives the export a row with empty company
            // columns.
            if (std::string(name) == "Kim") {
                in.companyId = company;
                in.companyDb = companyDb;
            }
            AddPerson(wid_, in);
        }
        // Drafts are kept in the personal data of the logged-in user, so this has to be set before
        // the draft list is asked for.
        system_->login = uids_[0];
        HObject* drafts = GetPostDrafts(wid_);
        HObject* draft = CreateStoredObject("Object", drafts);
        ToCollection(drafts)->Add(ToPersist(draft));
        // Only the ID is carried past the Reopen calls; the object pointers above are not used
        // after them.
        const uint32_t pdid = draft->GetOID();
        Reopen();
        // The group is the only condition given. It has to be stored before the search below,
        // which collects the targets that the export later lists.
        SetPostTargetCondition(wid_, pdid, int32_t(cgid), 0, 0, 0, 0, 0, nullptr);
        Reopen();
        EXPECT_EQ(0, SearchPostTarget(GetLRSystem(), wid_, pdid, false, ""));
        Reopen();
        // This process knows the users of the system's own list; the draft
        // becomes Ann's by her personal data file.
        const std::string personal = dir_ + "/lr/data/personal/";
        // Personal files are named by user ID, and Ann's ID in the user database is not the one
        // the draft was made under. With the IDs 7 and 12, for example, 7.odbx would be copied to
        // 12.odbx. This comes last, so that the copy includes the search result.
        fs::copy_file(personal + std::to_string(uids_[0]) + ".odbx", personal + std::to_string(ann_) + ".odbx",
                      fs::copy_options::overwrite_existing);
        return pdid;
    }

    uint32_t ann_ = 0;
    uint32_t bob_ = 0;
};

TEST_F(PostCommandCgiTest, DraftTargetsAreExportedAsCsvToTheirUserOnly)
{
    const uint32_t pdid = GroupDraft();
    const std::string request = "page=Export&WID=" + std::to_string(wid_) + "&PDID=" + std::to_string(pdid);
    const Result csv = Get(request, LogIn("ann"));
    // The reader gives one line per row: the number of fields, a space, then the fields joined by
    // "|".
    const std::string rows = searchtest::ReadWithPythonCsv(Body(csv.out), dir_);
    // Company, section, name, address; a person without company leaves
    // the company's columns empty.
    EXPECT_NE(std::string::npos, rows.find("4 Acme, \"Inc\"||Kim|kim@example.test\n")) << csv.out;
    // The export puts an apostrophe before the plus sign, so a spreadsheet takes the name as text.
    EXPECT_NE(std::string::npos, rows.find("4 ||'+Lee|lee@example.test\n")) << csv.out;
    // Both rows were found above, so a count of two also rules out a heading line and further
    // targets.
    EXPECT_EQ(2, std::count(rows.begin(), rows.end(), '\n')) << rows;

    // Bob may not use the bulk mail of the workspace.
    const Result refused = Post(request, LogIn("bob"));
    EXPECT_TRUE(Refused(refused, LrError::PostAppNotAllowed)) << refused.out.substr(0, 300);
    // Looks through the whole output, headers included, so a refusal that still carried target
    // data would fail.
    EXPECT_EQ(std::string::npos, refused.out.find("kim@example.test"));
}

// Ann passes the workspace's general bulk-mail right, so each refusal must come from the narrower
// right, and each has its own error code. No draft is made in this test; the IDs of 1 merely fill
// the requests.
TEST_F(PostCommandCgiTest, CreatingSendingAndRightsNeedTheirRows)
{
    const std::string wid = "&WID=" + std::to_string(wid_);
    const std::string ann = LogIn("ann");
    const Result create = Post("page=Create&ct=1&PDID=1" + wid, ann);
    EXPECT_TRUE(Refused(create, LrError::PostModifyNotAllowed)) << create.out.substr(0, 300);
    const Result send = Post("page=Send&ct=1&PCID=1" + wid, ann);
    EXPECT_TRUE(Refused(send, LrError::PostSendNotAllowed)) << send.out.substr(0, 300);
    // Rights are the workspace manager's or the administrator's.
    const Result access = Post("page=Access&ct=1&Access=0" + wid, ann);
    EXPECT_TRUE(Refused(access, LrError::WorkspaceManageNotAllowed)) << access.out.substr(0, 300);
    EXPECT_EQ(std::string::npos, Body(access.out).find("set"));
    // The administrator's login gives a password but no account, and its cookie is read in the
    // same way as a user's.
    const std::string admin = Cookie(Post("_System=Admin&Password=secret&page=E", ""));
    // As the shipped form posts it: the system's file opened for writing.
    const Result opened = Post("page=Access&ct=1&Access=0&rw=lr" + wid, admin);
    EXPECT_EQ(std::string::npos, opened.out.find("X-Korvel-Error")) << opened.out.substr(0, 300);
    EXPECT_NE(std::string::npos, Body(opened.out).find("set")) << opened.out.substr(0, 300) << "the administrator passes";
}

}  // namespace
