// The built program as a web server starts it, installed in a scratch
// program directory with its configuration files: the exact bytes of the
// header block, the error page and the error objects, and the exit code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/TestSupport.h"

namespace {

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string BuiltProgram()
{
    const char* dir = std::getenv("LR_TEST_BINARY_DIR");
    return std::string(dir != nullptr ? dir : LR_TEST_BINARY_DIR) + "/lr";
}

std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

// Runs program with exactly env (plus PATH, TZ and the sanitizers' options)
// and body on standard input. Outputs here are small: reading standard
// output to its end before standard error cannot block the child.
Result RunProgram(const std::string& program, const std::map<std::string, std::string>& env,
                  const std::string& body = "")
{
    std::vector<std::string> envText;
    for (const char* keep : {"PATH", "TZ", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(keep))
            envText.push_back(std::string(keep) + "=" + value);
    for (const auto& [name, value] : env)
        envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : envText)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};

    int in[2], out[2], err[2];
    Result result;
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (int fd : {in[1], out[0], err[0]})
        posix_spawn_file_actions_addclose(&actions, fd);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    for (int fd : {in[0], out[1], err[1]})
        close(fd);
    if (spawned == 0 && !body.empty())
        (void)!write(in[1], body.data(), body.size());
    close(in[1]);
    result.out = ReadAll(out[0]);
    result.err = ReadAll(err[0]);
    if (spawned != 0)
        return result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// An installation in a scratch directory: bin/lr (a link to the built
// program) with bin/lr.ini naming the relative user data directory "data".
class ServerCgiTest : public lrtest::ScratchDirTest {
protected:
    ServerCgiTest() : ScratchDirTest("lr-cgi") {}
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        std::filesystem::create_directories(dir_ + "/bin/data/lr");
        std::filesystem::create_symlink(BuiltProgram(), dir_ + "/bin/lr");
        Put(dir_ + "/bin/lr.ini", "[Server]\r\nUserDir=data\r\nNoCache=1\r\n");
    }
    Result Run(const std::map<std::string, std::string>& env, const std::string& body = "")
    {
        return RunProgram(dir_ + "/bin/lr", env, body);
    }
};

// A request without a page while nobody is logged in asks for the log-in
// page, which this installation does not have.
const char kNotFoundPage[] =
    "<html><body>\r\n<font size=+1><b>Template File not found.</b></font>\r\npage=Login\r\n</body></html>\r\n";

TEST_F(ServerCgiTest, HeaderBlockFollowsBothDirectoriesConfiguration)
{
    Result plain = Run({{"REQUEST_METHOD", "GET"}});
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.out,
              std::string("X-KorvelLogin: 1\r\nX-Korvel-Forward: 1\r\n"
                          "Cache-Control: no-store, no-cache, must-revalidate, post-check=0, pre-check=0\r\n"
                          "Pragma: no-cache\r\nExpires: -1\r\n"
                          "X-Content-Type-Options: nosniff\r\nX-Frame-Options: SAMEORIGIN\r\n"
                          "X-UA-Compatible: IE=Edge\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n") +
                  kNotFoundPage);

    // The user data directory's files come after the program directory's:
    // cloud mode there, and no frame header from its debug file.
    Put(dir_ + "/bin/data/lr.ini", "[Server]\r\nIsCloud=1\r\nNoCache=0\r\n");
    Put(dir_ + "/bin/data/debug.ini", "[Server]\r\nXFrameOptions=\r\n");
    Result cloud = Run({{"REQUEST_METHOD", "GET"}});
    EXPECT_EQ(cloud.exitCode, 0);
    EXPECT_EQ(cloud.out, std::string("X-KorvelLogin: 1\r\nX-Korvel-Forward: 1\r\n"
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
              "X-KorvelLogin: 1\r\nX-Korvel-Forward: 1\r\nX-Korvel-Error: 10801\r\n"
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
    Result jsonp = Run(env, body);
    EXPECT_EQ(jsonp.exitCode, 0);
    const std::string head = "Content-Type:text/javascript; charset=UTF-8\r\n\r\n";
    const size_t at = jsonp.out.find(head);
    ASSERT_NE(at, std::string::npos) << jsonp.out;
    // Nothing follows the object: no redirect after the failed POST.
    EXPECT_EQ(jsonp.out.substr(at + head.size()), "app.cb( {\"code\":10801,\"status\":\"error\"} );");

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
