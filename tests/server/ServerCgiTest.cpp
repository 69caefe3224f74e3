// The built program as a web server starts it, installed in a scratch
// program directory with its configuration files: the exact bytes of the
// header block, the error page and the error objects, and the exit code.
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
using lrtest::BuiltProgram;
using lrtest::RunProgram;

// An installation in a scratch directory: bin/lr (a link to the built
// program) with bin/lr.ini naming the relative user data directory "data".
class ServerCgiTest : public lrtest::ScratchDirTest {
protected:
    ServerCgiTest() : ScratchDirTest("lr-cgi") {}
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        std::filesystem::create_directories(dir_ + "/bin/data/lr");
        lrtest::MakeSystemDatabase(dir_ + "/bin/data");
        std::filesystem::create_symlink(BuiltProgram(), dir_ + "/bin/lr");
        Put(dir_ + "/bin/lr.ini", "[Server]\r\nUserDir=data\r\nNoCache=1\r\n");
    }
    Result Run(const std::map<std::string, std::string>& env, const std::string& body = "")
    {
        return RunProgram(dir_ + "/bin/lr", env, body);
    }
};

// A request without a page while nobody is logged in asks for the log-in
// page, which this installation does not have: the error page for it, here
// without its template (so the minimal page naming the template).
const char kNotFoundPage[] = "<html><body>\r\nLRError</body></html>\r\n";

TEST_F(ServerCgiTest, HeaderBlockFollowsBothDirectoriesConfiguration)
{
    Result plain = Run({{"REQUEST_METHOD", "GET"}});
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.out,
              std::string("X-KorvelLogin: 1\r\nX-Korvel-Forward: 1\r\n"
                          "X-Korvel-Error: 302\r\nStatus: 404 Not Found\r\n"
                          "Cache-Control: no-store, no-cache, must-revalidate, post-check=0, pre-check=0\r\n"
                          "Pragma: no-cache\r\nExpires: -1\r\n"
                          "X-Content-Type-Options: nosniff\r\nX-Frame-Options: SAMEORIGIN\r\n"
                          "X-UA-Compatible: IE=Edge\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n") +
                  kNotFoundPage);

    // The user data directory's files come after the program directory's:
    // cloud mode there (whose front tells our errors by their own status),
    // and no frame header from its debug file.
    Put(dir_ + "/bin/data/lr.ini", "[Server]\r\nIsCloud=1\r\nNoCache=0\r\n");
    Put(dir_ + "/bin/data/debug.ini", "[Server]\r\nXFrameOptions=\r\n");
    Result cloud = Run({{"REQUEST_METHOD", "GET"}});
    EXPECT_EQ(cloud.exitCode, 0);
    EXPECT_EQ(cloud.out, std::string("X-KorvelLogin: 1\r\nX-Korvel-Forward: 1\r\n"
                                     "X-Korvel-Error: 302\r\nStatus: 520 Korvel Error\r\n"
                                     "X-Content-Type-Options: nosniff\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n") +
                             kNotFoundPage);
}

TEST_F(ServerCgiTest, FailedRequestShowsTheErrorPageWithStatusLines)
{
    const std::string body = "{\"a\":";
    std::map<std::string, std::string> env = {{"REQUEST_METHOD", "POST"},
                                              {"CONTENT_TYPE", "application/json"},
                                              {"CONTENT_LENGTH", std::to_string(body.size())}};
    Result local = Run(env, body);
    EXPECT_EQ(local.exitCode, 0);
    EXPECT_EQ(local.out,
              "X-KorvelLogin: 1\r\nX-Korvel-Forward: 1\r\nX-Korvel-Error: 10801\r\nStatus: 400 Bad Request\r\n"
              "Cache-Control: no-store, no-cache, must-revalidate, post-check=0, pre-check=0\r\n"
              "Pragma: no-cache\r\nExpires: -1\r\n"
              "X-Content-Type-Options: nosniff\r\nX-Frame-Options: SAMEORIGIN\r\n"
              "X-UA-Compatible: IE=Edge\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n"
              "<html><body>\r\nLRError</body></html>\r\n");
    EXPECT_EQ(local.err, "");

    // In cloud mode: the 520 status line and the error line on standard error.
    Put(dir_ + "/bin/data/lr.ini", "[Server]\r\nIsCloud=1\r\n");
    Result cloud = Run(env, body);
    EXPECT_EQ(cloud.exitCode, 0);
    const std::string status =
        "X-KorvelLogin: 1\r\nX-Korvel-Forward: 1\r\nX-Korvel-Error: 10801\r\nStatus: 520 Korvel Error\r\n"
        "Cache-Control: no-store";
    EXPECT_EQ(cloud.out.rfind(status, 0), 0u) << cloud.out;
    // The body failed before the request's log context was stored: the line
    // starts with the page name.
    EXPECT_EQ(cloud.err.rfind("LRError id=0 error=10801 in ", 0), 0u) << cloud.err;
}

TEST_F(ServerCgiTest, JsonRequestsGetErrorObjects)
{
    const std::string body = "{\"a\":";
    std::map<std::string, std::string> env = {{"REQUEST_METHOD", "POST"},
                                              {"QUERY_STRING", "ct=json&Callback=app.cb"},
                                              {"CONTENT_TYPE", "application/json"},
                                              {"CONTENT_LENGTH", std::to_string(body.size())}};
    // A callback named or not, an error is a plain object, not a script
    // another site's page could run.
    Result jsonp = Run(env, body);
    EXPECT_EQ(jsonp.exitCode, 0);
    const std::string head = "Content-Type:application/json; charset=UTF-8\r\n\r\n";
    const size_t at = jsonp.out.find(head);
    ASSERT_NE(at, std::string::npos) << jsonp.out;
    EXPECT_EQ(jsonp.out.find("text/javascript"), std::string::npos) << jsonp.out;
    // Nothing follows the object: no redirect after the failed POST.
    EXPECT_EQ(jsonp.out.substr(at + head.size()), "{\"code\":10801,\"status\":\"error\"}");

    // An API call: the "JsonError" template (here missing) with the JSON type.
    env.erase("QUERY_STRING");
    env["PATH_INFO"] = "/v1/mail";
    Result api = Run(env, body);
    EXPECT_EQ(api.exitCode, 0);
    EXPECT_NE(api.out.find("Content-Type:application/json; charset=\"utf-8\"\r\n\r\n<html><body>\r\nJsonError"),
              std::string::npos)
        << api.out;
    EXPECT_EQ(api.out.find("X-Korvel-Error"), std::string::npos) << api.out;
}

}  // namespace
