// The Mail command's downloads and guard through the real program, one
// process per request as a web server runs it, checked with Python's
// email and zipfile modules and unzip.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "mailstore/MailAccess.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDirectories.h"
#include "objdb/HCollection.h"
#include "tests/commands/CommandTestSupport.h"
#include "tests/mailstore/MailStoreTestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Result = lrtest::ProgramResult;

using cmdtest::Md5Hex;

// The base64 body decodes to the text hello world with a line feed after it, so a download that
// passed the encoded text through would not match.
const char kSingle[] =
    "From: a@example.jp\r\nTo: t@example.jp\r\nSubject: one\r\nMIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "aGVsbG8gd29ybGQK\r\n";

// Five parts, counted from 0: the body text, two attachments both named a.txt, one whose name
// holds a slash, and one whose name is an encoded word. The two a.txt parts differ in transfer
// encoding and content, so mixing them up shows in the bytes as well as in the names.
const char kAttachments[] =
    "From: a@example.jp\r\nTo: t@example.jp\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
    "--B\r\nContent-Type: text/plain\r\n\r\nthe body\r\n"
    "--B\r\nContent-Type: text/plain; name=\"a.txt\"\r\nContent-Disposition: attachment; filename=\"a.txt\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nZmlyc3QgYQo=\r\n"
    "--B\r\nContent-Type: text/plain; name=\"a.txt\"\r\nContent-Disposition: attachment; filename=\"a.txt\"\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n\r\nsecond =3D a\r\n"
    "--B\r\nContent-Type: application/pdf; name=\"x/y.pdf\"\r\n"
    "Content-Disposition: attachment; filename=\"x/y.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "JVBERi0xLjQKAAECA/8=\r\n"
    "--B\r\nContent-Type: text/plain; name=\"=?UTF-8?B?6KGoLnR4dA==?=\"\r\n"
    "Content-Disposition: attachment; filename=\"=?UTF-8?B?6KGoLnR4dA==?=\"\r\n\r\nhyou\r\n"
    "--B--\r\n";

const char kHtml[] =
    "From: a@example.jp\r\nTo: t@example.jp\r\nSubject: page\r\nMIME-Version: 1.0\r\n"
    "Content-Type: text/html; charset=utf-8\r\n\r\n<script>alert(1)</script>\r\n";

// Builds a complete user directory under dir_, with users, an application, mail sources, pages and
// settings, then runs the built program against it once per request. Nothing is shared with those
// processes but the files and the CGI environment, so a session lives on just through the cookie
// that LogIn returns and Get sends back.
class MailCommandCgiTest : public mailstoretest::MailStoreTest {
protected:
    MailCommandCgiTest() : mailstoretest::MailStoreTest("lr-mailcgi") {}

    void SetUp() override
    {
        mailstoretest::MailStoreTest::SetUp();
        // The users go into a database of their own, and their ids are kept because the access
        // right set further down names users by id.
        lrtest::MakeUserDatabase(dir_, [this](HDatabase& db) {
            HPersist* users = db.CreateObject("Users");
            db.SetRootObject("Users", users);
            for (const char* account : {"ann", "bob"}) {
                HPersist* user = db.CreateObject("User");
                user->SetPropertyCString("Account", account);
                user->SetPropertyCString("_md5", Md5Hex("pw").c_str());
                ToCollection(users)->Add(user);
                (std::string(account) == "ann" ? ann_ : bob_) = user->GetOID();
            }
        });
        system_->GetObject("lr")->SetPropertyInt("Version", 50);
        aid_ = NewApplication();
        // Ann alone is listed. Bob can log in with the same password but has no access, which
        // separates the log-in check from the access check.
        HLRMailAccessRight onlyAnn;
        onlyAnn.on = true;
        onlyAnn.uids.push_back(ann_);
        HMailApplication(aid_).SetMailAccessRight(kMailRightAccess, onlyAnn);
        // Nobody manages the workspace: its settings are the administrator's.
        Workspace()->SetPropertyInt("AccessManage", 1);
        // What is set above has to be committed and the database closed before the first request,
        // because the requests are served by other processes that see just what is stored.
        CommitAndReopen();
        system_->Close();
        Source(1, kSingle);
        Source(2, kAttachments);
        Source(3, kHtml);
        // Exactly one mebibyte: the download limit below.
        std::string big = "From: a@example.jp\r\nSubject: big\r\nContent-Type: text/plain\r\n\r\n";
        // The padding fills the mail up to the limit with its header included: the header is 62
        // bytes, so 1048514 letters follow and the file is 1048576 bytes long.
        big += std::string(1048576 - big.size(), 'x');
        Source(4, big);

        fs::create_directories(dir_ + "/lr/page");
        fs::create_symlink(lrtest::BuiltProgram(), dir_ + "/lr.exe");
        Put(dir_ + "/lr.ini", "[Server]\r\nExportMaxAttachedFileSize=1M\r\n");
        // LogIn asks for this empty page, since it needs just the cookie from the answer.
        Put(dir_ + "/lr/page/E.html", "");
        Put(dir_ + "/lr/page/Login.html", "the login page\n");
        // The names with a dollar sign are filled from the query string, so one page serves every
        // Part request of the tests.
        Put(dir_ + "/lr/page/Part.html",
            "'$Command.Mail.WriteContents $BS $MID 0 0 $Path $Type $Name $Disp\n");
        Put(dir_ + "/lr/page/Zip.html", "'$Command.Mail.WriteFilesFromMailSource $BS $MID 0\n");
        // A page that has begun its answer when its own check refuses it.
        Put(dir_ + "/lr/page/Top.html", "top begins\n'$Command.Mail.GetMailTop $BS\ntop opened\n");
        Put(dir_ + "/lr/page/Alert.html", "'$Command.Mail.SetAlert\nalert set\n");
        // The administrator password "secret".
        Put(dir_ + "/lr/data/admin", "object admin : Admin\n _md5=" + Md5Hex("secret") + "\nend\n");
    }

    // Writes the raw mail to a file named by its id in the directory the application gives for
    // that id. It adds no mail record, so the downloads here have the source file alone to work
    // from. The same bytes are kept in sources_ for Python to read.
    void Source(uint32_t mid, const std::string& bytes)
    {
        HString dir;
        HMailApplication(aid_).GetMailSourceDir(mid, dir, true);
        lrtest::WriteFile(std::string(dir.GetText()) + "/" + std::to_string(mid), bytes);
        sources_[mid] = bytes;
    }

    // The variables a web server sets for a CGI program, with one more that points the program at
    // this test's directory.
    std::map<std::string, std::string> Env(const char* method, const std::string& query)
    {
        return {{"REQUEST_METHOD", method},          {"QUERY_STRING", query},
                {"SERVER_NAME", "127.0.0.1"},        {"SERVER_PORT", "18999"},
                {"SCRIPT_NAME", "/lr/lr.exe"},       {"REMOTE_ADDR", "192.0.2.7"},
                {"X_KORVEL_LUMARIND_USER_DIR", dir_}};
    }
    // Returns the cookie as a name=value pair ready for Get, or an empty string after a failed
    // expectation. The account goes into the form body unescaped, so it must hold no character
    // that needs form encoding. "admin" takes the administrator's log-in, which sends no account.
    std::string LogIn(const char* account)
    {
        std::string body = std::string("_System=Login&_Login=1&_Account=") + account + "&Password=pw&page=E";
        if (std::string(account) == "admin")
            body = "_System=Admin&Password=secret&page=E";
        auto env = Env("POST", "");
        env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
        // A CGI program learns the length of its input from this variable, so it must match the
        // body exactly.
        env["CONTENT_LENGTH"] = std::to_string(body.size());
        const Result r = lrtest::RunProgram(dir_ + "/lr.exe", env, body);
        const size_t start = r.out.find("Set-Cookie: LRSESSID=");
        EXPECT_NE(std::string::npos, start) << r.out;
        if (start == std::string::npos)
            return "";
        // "Set-Cookie: " is 12 characters long, so the value starts at the cookie's name:
        // "Set-Cookie: LRSESSID=abc; ..." gives "LRSESSID=abc". Without a semicolon the substring
        // runs to the end of the output.
        const size_t value = start + 12;
        return r.out.substr(value, r.out.find(';', value) - value);
    }
    // An empty cookie leaves HTTP_COOKIE out altogether, which makes the request an anonymous one.
    Result Get(const std::string& query, const std::string& cookie)
    {
        auto env = Env("GET", query);
        if (!cookie.empty())
            env["HTTP_COOKIE"] = cookie;
        return lrtest::RunProgram(dir_ + "/lr.exe", env);
    }
    // Adding 2 keeps the line end of the last header, so a search that ends in "\r\n" finds that
    // header too. With no blank line in the output the sum wraps round to 1 and a single character
    // is left, which fails the header checks.
    static std::string Headers(const std::string& out) { return out.substr(0, out.find("\r\n\r\n") + 2); }
    // Cuts at the first blank line, so later ones inside a mail or an archive stay in the body.
    static std::string Body(const std::string& out)
    {
        const size_t end = out.find("\r\n\r\n");
        return end == std::string::npos ? "" : out.substr(end + 4);
    }
    // Nothing is escaped here, and rest must bring its own leading "&": Query("Part", 2,
    // "&Path=1") ends in "&MID=2&Path=1".
    std::string Query(const std::string& page, uint32_t mid, const std::string& rest = "")
    {
        return "page=" + page + "&ct=1&BS=" + std::to_string(aid_) + "&MID=" + std::to_string(mid) + rest;
    }

    uint32_t aid_ = 0;
    uint32_t ann_ = 0;
    uint32_t bob_ = 0;
    // The bytes of each mail by id, the reference that the downloads are compared with.
    std::map<uint32_t, std::string> sources_;
};

TEST_F(MailCommandCgiTest, PartsGoOutDecodedWithSafeHeaders)
{
    const std::string cookie = LogIn("ann");
    ASSERT_FALSE(cookie.empty());

    // The whole of a single-part mail: its decoded body, as Python reads it.
    const Result whole = Get(Query("Part", 1, "&Path=-1"), cookie);
    // decode=True undoes the transfer encoding, and latin-1 gives every byte a character, so the
    // script cannot fail on the decoding.
    const std::string payload = cmdtest::RunPython(
        "import email,sys\nm=email.message_from_bytes(open(sys.argv[1],'rb').read())\n"
        "sys.stdout.write(m.get_payload(decode=True).decode('latin-1'))\n",
        sources_[1]);
    // The literal keeps the comparison from passing when both sides are wrong. It lacks the final
    // line feed that the mail holds, so the next line adds it again; text from the page itself
    // after the part would fail there.
    EXPECT_EQ("hello world", payload);
    EXPECT_EQ(payload + "\n", Body(whole.out)) << whole.out;
    EXPECT_NE(std::string::npos, Headers(whole.out).find("Content-Type: text/plain; charset=us-ascii\r\n"));

    // One attachment: Python's decoding of that part, with its name.
    const Result part = Get(Query("Part", 2, "&Path=1&Name=a.txt"), cookie);
    // Index 1 is the first a.txt, as the body text is 0; Path=1 in the request counts the same
    // way.
    const std::string expected = cmdtest::RunPython(
        "import email,sys\nm=email.message_from_bytes(open(sys.argv[1],'rb').read())\n"
        "sys.stdout.write(m.get_payload()[1].get_payload(decode=True).decode('latin-1'))\n",
        sources_[2]);
    EXPECT_EQ("first a", expected);
    EXPECT_EQ(expected + "\n", Body(part.out)) << part.out;
    const std::string headers = Headers(part.out);
    // The name is expected twice, plain and in the extended UTF-8 form; for an ASCII name the two
    // read alike.
    EXPECT_NE(std::string::npos, headers.find("Content-Disposition: attachment; filename=\"a.txt\"; "
                                              "filename*=UTF-8''a.txt\r\n"))
        << headers;
    // These two headers tell a browser not to guess another type from the content, and to run no
    // scripts from it if it is displayed.
    EXPECT_NE(std::string::npos, headers.find("X-Content-Type-Options: nosniff\r\n")) << headers;
    EXPECT_NE(std::string::npos, headers.find("Content-Security-Policy: sandbox\r\n")) << headers;

    // HTML asked inline still goes out as an attachment.
    const Result html = Get(Query("Part", 3, "&Path=-1&Disp=inline&Name=p.html"), cookie);
    EXPECT_NE(std::string::npos, Headers(html.out).find("Content-Disposition: attachment;")) << html.out;
    EXPECT_NE(std::string::npos, Headers(html.out).find("Content-Type: text/html")) << html.out;

    // A part that does not exist, and a mail without source.
    EXPECT_NE(std::string::npos, Get(Query("Part", 2, "&Path=9"), cookie).out.find("X-Korvel-Error: 10302"));
    // Mail 2 has the parts 0 to 4 and no source was written for 77; both misses give the same
    // error code.
    EXPECT_NE(std::string::npos, Get(Query("Part", 77, "&Path=-1"), cookie).out.find("X-Korvel-Error: 10302"));
}

TEST_F(MailCommandCgiTest, AttachmentsZipHoldsEachDecodedPartUnderADistinctName)
{
    const std::string cookie = LogIn("ann");
    ASSERT_FALSE(cookie.empty());
    const Result zip = Get(Query("Zip", 2), cookie);
    EXPECT_NE(std::string::npos, Headers(zip.out).find("Content-Type: application/x-zip-compressed\r\n")) << zip.out;
    EXPECT_NE(std::string::npos, Headers(zip.out).find("Content-Disposition: attachment; filename=\"attachments.zip\"")) << zip.out;
    EXPECT_NE(std::string::npos, Headers(zip.out).find("X-Content-Type-Options: nosniff\r\n"));
    const std::string file = dir_ + "/files.zip";
    lrtest::WriteFile(file, Body(zip.out));
    // unzip -t reads every entry and compares its checksum; it exits with 0 when the archive is
    // intact.
    EXPECT_EQ(0, std::system(("unzip -tq " + file + " > /dev/null").c_str()));

    // Names and bytes against Python's decoding of the mail's attachments:
    // a Japanese name is read as it is, by its UTF-8 flag, by every unzip.
    lrtest::WriteFile(dir_ + "/mail", sources_[2]);
    // The slice from 1 skips the body text. Entries are paired with parts by position and read by
    // entry, so a wrong order fails. zip() stops at the shorter list, hence the check for 4 pairs;
    // an extra entry would show in the joined names.
    const std::string check = cmdtest::RunPython(
        "import email,sys,zipfile,hashlib\n"
        "m=email.message_from_bytes(open('" + dir_ + "/mail','rb').read())\n"
        "parts=[p.get_payload(decode=True) for p in m.get_payload()[1:]]\n"
        "z=zipfile.ZipFile(sys.argv[1])\n"
        "names=[i.filename for i in z.infolist()]\n"
        "assert all(bool(i.flag_bits & 0x800) == (not i.filename.isascii()) for i in z.infolist())\n"
        "same=[hashlib.sha256(z.read(i)).digest()==hashlib.sha256(p).digest() for i,p in zip(z.infolist(),parts)]\n"
        "print('|'.join(names), all(same) and len(same)==4)\n",
        Body(zip.out));
    // The second a.txt gets a number before its extension, and the slash becomes an underscore so
    // that unpacking makes no directory x.
    EXPECT_EQ("a.txt|a (2).txt|x_y.pdf|表.txt True", check);

    // A mail at the download limit is refused before anything is written.
    const Result big = Get(Query("Zip", 4), cookie);
    // The letters alone are 62 bytes short of the limit, so the size that counts is that of the
    // whole source, and reaching the limit is enough for a refusal.
    EXPECT_NE(std::string::npos, big.out.find("X-Korvel-Error: 22546")) << big.out.substr(0, 400);
    EXPECT_EQ(std::string::npos, big.out.find("application/x-zip-compressed"));
}

TEST_F(MailCommandCgiTest, GuardAsksForTheLogInAndTheApplicationsAccess)
{
    const Result anonymous = Get(Query("Top", 1), "");
    EXPECT_NE(std::string::npos, anonymous.out.find("the login page")) << anonymous.out;
    // The page prints "top opened" after the command, so the words appear just when the guard let
    // the page go on.
    EXPECT_EQ(std::string::npos, anonymous.out.find("top opened"));

    const Result outsider = Get(Query("Top", 1), LogIn("bob"));
    EXPECT_NE(std::string::npos, outsider.out.find("X-Korvel-Error: 22119")) << outsider.out;
    // A refusal says so in its status, also when the page had begun.
    EXPECT_NE(std::string::npos, outsider.out.find("Status: 403 Forbidden")) << outsider.out;
    EXPECT_EQ(std::string::npos, outsider.out.find("top opened"));

    const std::string ann = LogIn("ann");
    const Result member = Get(Query("Top", 1), ann);
    EXPECT_NE(std::string::npos, member.out.find("top opened")) << member.out;

    // Settings: a workspace manager's or the administrator's.
    const std::string settings = "page=Alert&ct=1&ID=" + std::to_string(aid_) + "&DLWarning=1";
    // Ann may use the application, yet that does not let her change its settings. The
    // administrator sends the same query below, so the caller makes the whole difference.
    const Result user = Get(settings, ann);
    EXPECT_NE(std::string::npos, user.out.find("X-Korvel-Error: 22118")) << user.out;
    EXPECT_EQ(std::string::npos, user.out.find("alert set"));
    const Result admin = Get(settings, LogIn("admin"));
    EXPECT_NE(std::string::npos, admin.out.find("alert set")) << admin.out;
}

}  // namespace
