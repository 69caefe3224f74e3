// The "User" command through pages of the real program: an administrator
// adds users who can then log in, uploads their pictures, and users change
// only their own records.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/HDigest.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HPersist.h"
#include "objdb/HSQLiteDatabase.h"
#include "tests/TestSupport.h"
#include "tests/server/LoginTestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

using Result = lrtest::ProgramResult;

// Runs the built program as a CGI process against a scratch installation and checks both the HTTP
// output and what is left on disk. SetUp lays out databases, an administrator file, pages and a
// link to the program under dir_. Tests then log in through Post, carry the returned session
// cookie into later requests, and read the outcome back with Stored or ReadFile. Since nothing but
// dir_ and the cookie links one request to the next, a result seen by Stored has really been
// written to the user database. uids_ maps fixture accounts to their object ids, which the forms
// send as UID.
class UserCommandCgiTest : public lrtest::ScratchDirTest {
protected:
    UserCommandCgiTest() : ScratchDirTest("lr-user-cgi") {}
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        std::filesystem::create_directories(dir_ + "/lr/page");
        lrtest::MakeSystemDatabase(dir_, 50);
        // The callback has to run before the administrator file is written further down, because
        // it fills uids_; looking up "boss" earlier would insert and write 0.
        lrtest::MakeUserDatabase(dir_, [this](HDatabase& db) {
            HPersist* users = db.CreateObject("Users");
            db.SetRootObject("Users", users);
            db.SetRootObject("Groups", db.CreateObject("Groups"));
            for (const char* account : {"ann", "boss"}) {
                HPersist* user = db.CreateObject("User");
                user->SetPropertyCString("Account", account);
                user->SetPropertyCString("Name", account);
                user->SetPropertyCString("Mail", "old@example.com");
                // Only "_md5" is filled, with a plain digest. AUserChangesOnlyHisOwnRecord later
                // expects a salted record in "_pbkdf2" with the same text in "_md5", so the
                // program has to convert the password while it handles the requests in between.
                user->SetPropertyCString("_md5", logintest::Md5("pw").c_str());
                ToCollection(users)->Add(user);
                uids_[account] = user->GetOID();
            }
        });
        // The text of the administrator object comes first, then a line with the id of boss. That
        // line is what sets boss apart from ann: both can send the password "secret", but the
        // tests expect administrator rights only for boss.
        lrtest::WriteFile(dir_ + "/lr/data/admin", "object admin : Admin\n _md5=" + logintest::Md5("secret") + "\nend\n" +
                                                       std::to_string(uids_["boss"]) + "\n");
        std::filesystem::create_symlink(lrtest::BuiltProgram(), dir_ + "/lr.exe");
        // An empty page, for requests where just the response headers matter, such as the session
        // cookie after a log-in.
        lrtest::WriteFile(dir_ + "/lr/page/E.html", "");
        // Prints the command's result between brackets, so that a test can compare the whole
        // value: an id of 7 must appear as "r=[7]", and 71 would not match.
        lrtest::WriteFile(dir_ + "/lr/page/Add.html", "'$r = $Command.User.Add\nr=[$r]\n");
        // The word after the command is a marker. Tests look for "modified" in the output to tell
        // whether the page went on past the command or another page came instead.
        lrtest::WriteFile(dir_ + "/lr/page/Modify.html", "'$Command.User.Modify\nmodified\n");
    }
    // Builds the variables shared by both kinds of post; the callers add content type and length.
    // The user directory points the program at the scratch installation, and its trailing slash is
    // part of the value.
    std::map<std::string, std::string> Env(const std::string& cookie) const
    {
        std::map<std::string, std::string> env = {{"REQUEST_METHOD", "POST"},
                                                  {"QUERY_STRING", ""},
                                                  {"SERVER_NAME", "127.0.0.1"},
                                                  {"SERVER_PORT", "18999"},
                                                  {"SCRIPT_NAME", "/lr/lr.exe"},
                                                  {"X_KORVEL_LUMARIND_USER_DIR", dir_ + "/"}};
        // Without a cookie the variable is left out rather than set empty, so the request comes
        // from a client with no session.
        if (!cookie.empty())
            env["HTTP_COOKIE"] = cookie;
        return env;
    }
    // Sends the body as it stands. Callers must percent-encode values that need it, and can put
    // "&" only between fields.
    Result Post(const std::string& body, const std::string& cookie = "")
    {
        auto env = Env(cookie);
        env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
        // Taken from the finished body, since a CGI program learns from this variable how much of
        // its standard input belongs to the request.
        env["CONTENT_LENGTH"] = std::to_string(body.size());
        return lrtest::RunProgram(dir_ + "/lr.exe", env, body);
    }
    // A form with one file field "Image".
    Result PostFile(const std::map<std::string, std::string>& fields, const std::string& fileName,
                    const std::string& bytes, const std::string& cookie)
    {
        std::string body;
        // The map yields the fields in alphabetical order, whatever order the caller wrote them
        // in, and the file part follows them all.
        for (const auto& [name, value] : fields)
            body += "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
        // The bytes are appended as a std::string, so zero bytes would survive. The closing
        // delimiter has two more dashes than the others.
        body += "--XyZ\r\nContent-Disposition: form-data; name=\"Image\"; filename=\"" + fileName +
                "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--XyZ--\r\n";
        auto env = Env(cookie);
        // The header names the boundary without the two leading dashes that every delimiter in the
        // body carries: "XyZ" here, "--XyZ" there.
        env["CONTENT_TYPE"] = "multipart/form-data; boundary=XyZ";
        env["CONTENT_LENGTH"] = std::to_string(body.size());
        return lrtest::RunProgram(dir_ + "/lr.exe", env, body);
    }
    // Returns the session cookie for later requests. No cookie is sent along, so each call starts
    // from a client without a session.
    std::string LogIn(const char* account, const char* password = "pw")
    {
        const Result user = Post(std::string("_System=Login&_Login=1&_Account=") + account + "&Password=" + password +
                                 "&page=E");
        return lrtest::SessionCookie(user.out);
    }
    // The user's log-in and the administrator password in one session: an
    // administrator user has every right then, another user none of the
    // administrator's.
    std::string LogInWithAdminPassword(const char* account)
    {
        const std::string cookie = LogIn(account);
        // The first cookie goes with this request, which puts the administrator password into the
        // session that already holds the user's log-in.
        const std::string renewed = lrtest::SessionCookie(Post("_System=Admin&Password=secret&page=E", cookie).out);
        // The answer need not set a cookie again; in that case the one from the user's log-in
        // stays valid and is handed on.
        return renewed.empty() ? cookie : renewed;
    }
    std::string LogInAdmin() { return LogInWithAdminPassword("boss"); }
    // A stored property of the user with that account ("(none)" without one).
    std::string Stored(const char* account, const char* name)
    {
        HSQLiteDatabase db;
        if (!db.Open((dir_ + "/lr/data/user.odbx").c_str(), HDatabase::kModeReadOnly))
            return "(no database)";
        std::string out = "(none)";
        HCollection* users = ToCollection(db.GetRootObject("Users"));
        HIterator* it = users != nullptr ? users->GetIterator() : nullptr;
        while (it != nullptr && it->HasNext()) {
            HObject* user = it->GetNext();
            if (std::string(user->GetProperty("Account").GetText().GetText()) == account) {
                // The object id is not a property, so the name "OID" is answered from the object
                // itself.
                out = name == std::string("OID") ? std::to_string(user->GetOID())
                                                  : user->GetProperty(name).GetText().GetText();
                break;
            }
        }
        db.Close();
        return out;
    }
    // Whether the account's password is stored as a salted record of
    // password (with its copy in the older field).
    bool HoldsRecordOf(const char* account, const char* password)
    {
        const HString record(Stored(account, "_pbkdf2").c_str());
        HString remade;
        return RemakePasswordRecord(remade, password, -1, record) && remade.Compare(record.GetText()) == 0 &&
               Stored(account, "_md5") == record.GetText();
    }
    static std::string ErrorOf(const Result& r)
    {
        const size_t at = r.out.find("X-Korvel-Error: ");
        // 16 is the length of the header name with its colon and space. For "X-Korvel-Error:
        // 22032\r" at position 0 the '\r' is at 21, and 21 - 0 - 16 leaves the 5 characters of the
        // code. An empty result means that the program reported no error.
        return at == std::string::npos ? "" : r.out.substr(at + 16, r.out.find('\r', at) - at - 16);
    }

    std::map<std::string, uint32_t> uids_;
};

TEST_F(UserCommandCgiTest, AnAddedUserLogsInWithHisPassword)
{
    const std::string admin = LogInAdmin();
    const Result added =
        Post("page=Add&rw=1&LastName=Sato&FirstName=Ken&Account=ken&Password=secret&Retype=secret", admin);
    EXPECT_EQ("", ErrorOf(added)) << added.out;
    EXPECT_NE(added.out.find("r=[" + Stored("ken", "OID") + "]"), std::string::npos) << added.out;
    EXPECT_TRUE(HoldsRecordOf("ken", "secret"));
    EXPECT_EQ("Sato Ken", Stored("ken", "Name"));

    // Sent without the administrator's cookie, so the log-in rests on the new account and password
    // alone.
    const Result login = Post("_System=Login&_Login=1&_Account=ken&Password=secret&page=E");
    EXPECT_EQ("", ErrorOf(login)) << login.out;
    EXPECT_FALSE(lrtest::SessionCookie(login.out).empty());

    // Password and Retype are the same 65 characters, so a mismatch can't be what causes the
    // refusal.
    const std::string longPassword(65, 'p');
    const Result tooLong =
        Post("page=Add&rw=1&LastName=Ito&Account=ito&Password=" + longPassword + "&Retype=" + longPassword, admin);
    EXPECT_EQ("10201", ErrorOf(tooLong)) << tooLong.out;
    EXPECT_EQ("(none)", Stored("ito", "Name"));

    // Only the administrator adds users.
    const Result refused = Post("page=Add&rw=1&LastName=Eve&Account=eve", LogInWithAdminPassword("ann"));
    // ann gave the right administrator password but isn't listed in the administrator file. The
    // form also lacks a password, yet the missing right is the error expected.
    EXPECT_EQ("22032", ErrorOf(refused)) << refused.out;
    EXPECT_EQ("(none)", Stored("eve", "Name"));
}

TEST_F(UserCommandCgiTest, PicturesAreStoredByteForByte)
{
    const std::string admin = LogInAdmin();
    const std::string ann = std::to_string(uids_["ann"]);
    // The length is given explicitly, and the bytes lie above 0x7F, so a text conversion on the
    // way to the file would show up in the comparison.
    const std::string jpeg("\xFF\xD8\xFF", 3);
    const Result stored = PostFile({{"page", "Modify"}, {"rw", "1"}, {"UID", ann}}, "photo.JPEG", jpeg, LogIn("ann"));
    EXPECT_EQ("", ErrorOf(stored)) << stored.out;
    // The file is named by the user's id without an extension; the uploaded name is kept only in
    // the "FileName" property.
    EXPECT_EQ(jpeg, lrtest::ReadFile(dir_ + "/lr/file/user/" + ann));
    EXPECT_EQ("photo.JPEG", Stored("ann", "FileName"));

    // On the administrator's page the whole record is posted.
    const Result text = PostFile({{"page", "Modify"},
                                  {"rw", "1"},
                                  {"UID", ann},
                                  {"LastName", "ann"},
                                  {"Account", "ann"},
                                  {"Password", "***************"},
                                  {"Retype", "---------------"}},
                                 "x.jpg", "just text", admin);
    // The name ends in ".jpg" but the content is plain text, so a matching extension alone must
    // not get it accepted. The next check shows that the refused upload left the earlier picture
    // in place.
    EXPECT_EQ("22005", ErrorOf(text)) << text.out;
    EXPECT_EQ(jpeg, lrtest::ReadFile(dir_ + "/lr/file/user/" + ann));

    const Result removed = Post("page=Modify&rw=1&Delete=1&UID=" + ann, LogIn("ann"));
    EXPECT_EQ("", ErrorOf(removed)) << removed.out;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/lr/file/user/" + ann));
    // An empty string, not "(none)": the picture's name is cleared while the user's record
    // remains.
    EXPECT_EQ("", Stored("ann", "FileName"));
}

TEST_F(UserCommandCgiTest, AUserChangesOnlyHisOwnRecord)
{
    const std::string boss = std::to_string(uids_["boss"]);
    // The administrator password doesn't help ann here, because the record belongs to boss and she
    // is no administrator user.
    const Result other = Post("page=Modify&rw=1&Mail=evil@example.com&UID=" + boss, LogInWithAdminPassword("ann"));
    EXPECT_EQ("22032", ErrorOf(other)) << other.out;
    // Without the administrator password the administrator log-in is asked for.
    const Result asked = Post("page=Modify&rw=1&Mail=evil@example.com&UID=" + boss, LogIn("ann"));
    EXPECT_NE(asked.out.find("LoginAdmin"), std::string::npos) << asked.out;
    EXPECT_EQ(asked.out.find("modified"), std::string::npos) << asked.out;
    // Read after both attempts, so it covers the refused request as well as the one answered with
    // the log-in page.
    EXPECT_EQ("old@example.com", Stored("boss", "Mail"));

    const Result own =
        Post("page=Modify&rw=1&Mail=ann@example.com&Tel=123&Memo=hi&UID=" + std::to_string(uids_["ann"]), LogIn("ann"));
    EXPECT_EQ("", ErrorOf(own)) << own.out;
    EXPECT_NE(own.out.find("modified"), std::string::npos) << own.out;
    EXPECT_EQ("ann@example.com", Stored("ann", "Mail"));
    EXPECT_EQ("hi", Stored("ann", "Memo"));
    // Outside the administrator pages names and passwords stay.
    EXPECT_TRUE(HoldsRecordOf("ann", "pw"));
}

}  // namespace

// Where no user is an administrator, the administrator's password alone is
// the administrator's log-in: it keeps every user's defaults, which nobody
// without a log-in may touch.
TEST_F(UserCommandCgiTest, TheAdministratorWithoutAUserLogInKeepsUsersDefaults)
{
    // Replaces the file from SetUp with one that has no user id after the object, so boss is no
    // longer an administrator. It must happen before the first request, which already depends on
    // it.
    lrtest::WriteFile(dir_ + "/lr/data/admin", "object admin : Admin\n _md5=" + logintest::Md5("secret") + "\nend\n");
    lrtest::WriteFile(dir_ + "/lr/page/Memo.html", "'$Command.User.SetMemo\nsaved\n");
    // No user log-in comes first, unlike in LogInAdmin; this session holds the administrator
    // password and nothing else.
    const std::string admin = lrtest::SessionCookie(Post("_System=Admin&Password=secret&page=E").out);
    ASSERT_FALSE(admin.empty());
    const std::string ann = std::to_string(uids_["ann"]);

    // "%20" is the encoded space and the "12" after it is plain text, so "desk%2012" has to be
    // stored as "desk 12".
    const Result memo = Post("page=Memo&rw=1&UID=" + ann + "&Memo=desk%2012", admin);
    EXPECT_EQ("", ErrorOf(memo)) << memo.out;
    EXPECT_NE(memo.out.find("saved"), std::string::npos) << memo.out;
    EXPECT_EQ("desk 12", Stored("ann", "Memo"));

    // The same form without a cookie. The new memo text differs from the stored one, so a write
    // that slipped through would be noticed.
    const Result stranger = Post("page=Memo&rw=1&UID=" + ann + "&Memo=changed");
    EXPECT_EQ(stranger.out.find("saved"), std::string::npos) << stranger.out;
    EXPECT_EQ("desk 12", Stored("ann", "Memo"));
}
