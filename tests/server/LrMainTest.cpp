// The built program as a web server and an operator start it: a child
// process with a CGI environment and a body on standard input, whose
// standard output and exit code are checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/TestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

using Result = lrtest::ProgramResult;

// Runs lr with the arguments after the program name, exactly the given
// environment (plus PATH, TZ and the sanitizers' options) and body on
// standard input.
Result RunLr(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
             const std::string& body = "")
{
    return lrtest::RunProgram(lrtest::BuiltProgram(), args, env, body);
}

// The answer for a page this installation does not have.
const char kNotFound[] = "X-Korvel-Error: 302\r\n";

class LrMainTest : public lrtest::ScratchDirTest {
protected:
    LrMainTest() : ScratchDirTest("lr-main") {}
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        std::filesystem::create_directories(dir_ + "/lr");
        lrtest::MakeSystemDatabase(dir_);
    }
    std::map<std::string, std::string> Cgi(const char* method, const char* query = "")
    {
        return {{"REQUEST_METHOD", method}, {"QUERY_STRING", query}, {"X_KORVEL_LUMARIND_USER_DIR", dir_}};
    }
};

TEST_F(LrMainTest, VersionOnlyOutsideCgiAndOnlyInLowerCase)
{
    Result version = RunLr({"-v"}, {{"X_KORVEL_LUMARIND_USER_DIR", dir_}});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "5411");

    // Under a web server, or spelled otherwise, "-v" is an argument of a
    // request like any other.
    for (const char* arg : {"-v", "-V"}) {
        auto env = Cgi("GET");
        if (std::string(arg) == "-V")
            env.erase("REQUEST_METHOD");
        Result run = RunLr({arg}, env);
        EXPECT_EQ(run.exitCode, 0) << arg;
        EXPECT_EQ(run.out.find("5411"), std::string::npos) << arg;
        EXPECT_NE(run.out.find(kNotFound), std::string::npos) << arg << ": " << run.out;
    }
}

TEST_F(LrMainTest, GetAndPostRunTheRequestToTheEnd)
{
    Result get = RunLr({}, Cgi("GET", "page=MailIndex&WID=12"));
    EXPECT_EQ(get.exitCode, 0);
    EXPECT_NE(get.out.find(kNotFound), std::string::npos) << get.out;
    EXPECT_NE(get.out.find("</body></html>"), std::string::npos);

    auto env = Cgi("POST", "page=Save");
    env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
    const std::string body = "Subject=hello+world&n=0123";
    env["CONTENT_LENGTH"] = std::to_string(body.size());
    Result post = RunLr({}, env, body);
    EXPECT_EQ(post.exitCode, 0);
    EXPECT_NE(post.out.find(kNotFound), std::string::npos) << post.out;

    // The run's shared database connection left nothing behind.
    EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/lr/data/transaction"));
    // Only the files' queues of waiters (turns) stay.
    for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/lr/data/transaction"))
        EXPECT_EQ(entry.path().filename(), "turns");
}

TEST_F(LrMainTest, MalformedBodiesEndInTheErrorStepNotACrash)
{
    auto env = Cgi("POST");
    env["CONTENT_TYPE"] = "application/json";
    const std::string body = "{\"a\": [1, 2";
    env["CONTENT_LENGTH"] = std::to_string(body.size());
    Result json = RunLr({}, env, body);
    EXPECT_EQ(json.exitCode, 0);
    // The error page stands in for the page, which did not run.
    EXPECT_EQ(json.out.find(kNotFound), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("X-Korvel-Error: 10801\r\n"), std::string::npos) << json.out;

    // A length far beyond the body: what arrived is used.
    env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
    env["CONTENT_LENGTH"] = "1000";
    Result shortBody = RunLr({}, env, "a=1");
    EXPECT_EQ(shortBody.exitCode, 0);
    EXPECT_NE(shortBody.out.find(kNotFound), std::string::npos) << shortBody.out;
}

TEST_F(LrMainTest, UploadCutOffInsideAFileStopsBeforeThePage)
{
    auto env = Cgi("POST");
    env["CONTENT_TYPE"] = "multipart/form-data; boundary=XX";
    const std::string head =
        "--XX\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nhello\r\n"
        "--XX\r\nContent-Disposition: form-data; name=\"f\"; filename=\"t.txt\"\r\n"
        "Content-Type: text/plain\r\n\r\nfile content";
    const std::string whole = head + "\r\n--XX--\r\n";

    env["CONTENT_LENGTH"] = std::to_string(whole.size());
    Result complete = RunLr({}, env, whole);
    EXPECT_EQ(complete.exitCode, 0);
    EXPECT_NE(complete.out.find(kNotFound), std::string::npos) << complete.out;

    // The client went away in the middle of the file.
    env["CONTENT_LENGTH"] = std::to_string(whole.size() + 1000);
    Result cut = RunLr({}, env, head);
    EXPECT_EQ(cut.exitCode, 0);
    EXPECT_EQ(cut.out.find(kNotFound), std::string::npos) << cut.out;

    // Uploads do not outlive the request.
    for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/lr/tmp"))
        ADD_FAILURE() << "left behind: " << entry.path();
}

TEST_F(LrMainTest, HeadRequestRunsNoPage)
{
    Result head = RunLr({}, Cgi("HEAD"));
    EXPECT_EQ(head.exitCode, 0);
    // Only the header block: nobody is logged in, default protective headers.
    EXPECT_EQ(head.out,
              "X-KorvelLogin: 1\r\nX-Korvel-Forward: 1\r\nX-Content-Type-Options: nosniff\r\n"
              "X-Frame-Options: SAMEORIGIN\r\nX-UA-Compatible: IE=Edge\r\n"
              "Content-Type: text/html; charset=UTF-8\r\n\r\n");
}

TEST_F(LrMainTest, MissingDataDirectoryRunsNothing)
{
    std::filesystem::remove_all(dir_ + "/lr");
    Result run = RunLr({}, Cgi("GET"));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.find(kNotFound), std::string::npos) << run.out;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/lr"));
}

TEST_F(LrMainTest, BatchSwitchOnlyOutsideCgi)
{
    // Under a web server "-x" is a plain argument: the request runs.
    Result cgi = RunLr({"-x", "Task"}, Cgi("GET"));
    EXPECT_EQ(cgi.exitCode, 0);
    EXPECT_NE(cgi.out.find(kNotFound), std::string::npos) << cgi.out;

    // From a command line it starts the batch run, which runs no page: with
    // no command name it only checks and commits; a command the dispatcher
    // does not know fails the run.
    Result bare = RunLr({"-x"}, {{"X_KORVEL_LUMARIND_USER_DIR", dir_}});
    EXPECT_EQ(bare.exitCode, 0);
    EXPECT_EQ(bare.out.find(kNotFound), std::string::npos) << bare.out;
    Result batch = RunLr({"-x", "NoSuchCommand"}, {{"X_KORVEL_LUMARIND_USER_DIR", dir_}});
    EXPECT_EQ(batch.exitCode, 1);
    EXPECT_EQ(batch.out.find(kNotFound), std::string::npos) << batch.out;

    // Without arguments and without a web server: a request with no input.
    Result plain = RunLr({}, {{"X_KORVEL_LUMARIND_USER_DIR", dir_}});
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_NE(plain.out.find(kNotFound), std::string::npos) << plain.out;
}

}  // namespace
