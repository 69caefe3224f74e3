/*
 * Prepares a scratch directory laid out for the program and runs the program in it once per
 * request, passing the request through CGI environment variables and, for a post, the body. SetUp
 * writes the users, pages and administrator record first, because every later process finds its
 * data only through that directory. A test usually logs in, takes the session cookie from that
 * answer and hands it to its next Get or Post, since no other state links two processes on the
 * client's side.
 */
#pragma once
// The real program over a scratch address book, one process per request as
// a web server runs it: two users "ann" and "bob" (password "pw"), an
// administrator password "secret", the program linked as lr.exe and the
// pages "E" (empty) and "Login"; each test writes its own pages.

#include <filesystem>
#include <map>
#include <string>

#include "objdb/HCollection.h"
#include "tests/addressbook/AddressBookTestSupport.h"
#include "tests/commands/CommandTestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace custcgi {

class CustomerCgiTest : public abtest::AddressBookTest {
protected:
    explicit CustomerCgiTest(const std::string& prefix) : abtest::AddressBookTest(prefix) {}

    void SetUp() override
    {
        // The base class has to be set up first: the lines below use its system_ and dir_.
        abtest::AddressBookTest::SetUp();
        system_->GetObject("lr")->SetPropertyInt("Version", 50);
        // The callback captures this so that it can keep the ids of both users in ann_ and bob_
        // for tests that grant rights by user id.
        lrtest::MakeUserDatabase(dir_, [this](HDatabase& db) {
            HPersist* users = db.CreateObject("Users");
            db.SetRootObject("Users", users);
            for (const char* account : {"ann", "bob"}) {
                HPersist* user = db.CreateObject("User");
                user->SetPropertyCString("Account", account);
                user->SetPropertyCString("Name", std::string(account) == "ann" ? "Ann" : "Bob");
                user->SetPropertyCString("_md5", cmdtest::Md5Hex("pw").c_str());
                ToCollection(users)->Add(user);
                (std::string(account) == "ann" ? ann_ : bob_) = user->GetOID();
            }
        });
        std::filesystem::create_directories(dir_ + "/lr/page");
        std::filesystem::create_symlink(lrtest::BuiltProgram(), dir_ + "/lr.exe");
        Page("E", "");
        Page("Login", "the login page\n");
        // An administrator password: without one everybody counts as the
        // administrator.
        lrtest::WriteFile(dir_ + "/lr/data/admin",
                          "object admin : Admin\n _md5=" + cmdtest::Md5Hex("secret") + "\nend\n");
    }

    void Page(const std::string& name, const std::string& text)
    {
        lrtest::WriteFile(dir_ + "/lr/page/" + name + ".html", text);
    }
    // Values common to both request kinds. The fixed time zone keeps local times in the answers
    // independent of the machine running the test.
    std::map<std::string, std::string> Env(const char* method, const std::string& query)
    {
        return {{"REQUEST_METHOD", method},    {"QUERY_STRING", query},        {"SERVER_NAME", "127.0.0.1"},
                {"SERVER_PORT", "18999"},      {"SCRIPT_NAME", "/lr/lr.exe"}, {"REMOTE_ADDR", "127.0.0.1"},
                {"X_KORVEL_LUMARIND_USER_DIR", dir_}, {"TZ", "Asia/Tokyo"}};
    }
    lrtest::ProgramResult Get(const std::string& query, const std::string& cookie)
    {
        auto env = Env("GET", query);
        if (!cookie.empty())
            env["HTTP_COOKIE"] = cookie;
        return lrtest::RunProgram(dir_ + "/lr.exe", env);
    }
    // All fields travel in the body and the query string stays empty. CONTENT_LENGTH is the size
    // in bytes, so percent-encoded text counts as it is sent.
    lrtest::ProgramResult Post(const std::string& body, const std::string& cookie)
    {
        auto env = Env("POST", "");
        env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
        env["CONTENT_LENGTH"] = std::to_string(body.size());
        if (!cookie.empty())
            env["HTTP_COOKIE"] = cookie;
        return lrtest::RunProgram(dir_ + "/lr.exe", env, body);
    }
    // The session cookie a log-in request answered with.
    static std::string Cookie(const lrtest::ProgramResult& r)
    {
        const size_t start = r.out.find("Set-Cookie: LRSESSID=");
        EXPECT_NE(std::string::npos, start) << r.out;
        // EXPECT_NE doesn't end the function, so a missing cookie needs its own return. The empty
        // text makes a later Get or Post leave HTTP_COOKIE out.
        if (start == std::string::npos)
            return "";
        // Skips the 12 characters of "Set-Cookie: " so the result starts at "LRSESSID=" and can be
        // sent back unchanged. Without a semicolon the length is very large and substr stops at
        // the end of the text.
        const size_t value = start + 12;
        return r.out.substr(value, r.out.find(';', value) - value);
    }
    // The account goes into the form body without URL encoding, so it has to be plain text such as
    // "ann". Page "E" is empty and adds nothing to the answer.
    std::string LogIn(const char* account)
    {
        return Cookie(Post(std::string("_System=Login&_Login=1&_Account=") + account + "&Password=pw&page=E", ""));
    }
    std::string AdminLogIn() { return Cookie(Post("_System=Admin&Password=secret&page=E", "")); }
    // The answer without its header block.
    static std::string Body(const std::string& out)
    {
        // The header block ends at the first empty line, whose two line breaks take 4 bytes. An
        // answer without one gives "", the same as an answer with an empty body.
        const size_t end = out.find("\r\n\r\n");
        return end == std::string::npos ? "" : out.substr(end + 4);
    }

    uint32_t ann_ = 0;
    uint32_t bob_ = 0;
};

}  // namespace custcgi
