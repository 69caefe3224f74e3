// An installation as the run command lays it out (scripts/make-demo.sh: the
// program as "lr.exe", the project's pages, an administrator password), and
// one browser session against it: each request one process of the real
// program, the session cookie kept as the answers renew it.
#pragma once

#include <map>
#include <string>

#include "tests/TestSupport.h"
#include "tests/commands/load/CgiRequest.h"
#include "tests/server/ServerTestSupport.h"

namespace loadtest {

class DemoInstallationTest : public lrtest::ScratchDirTest {
protected:
    explicit DemoInstallationTest(const std::string& prefix) : ScratchDirTest(prefix) {}

    // Lays the installation out in dir_ with the make-demo settings env
    // (LR_DEMO_DATA, LR_ADMIN_PASSWORD, ...); the run's answer.
    lrtest::ProgramResult Install(const std::map<std::string, std::string>& env)
    {
        return lrtest::RunProgram(
            "/bin/sh", {std::string(LR_SOURCE_DIR) + "/scripts/make-demo.sh", lrtest::BuiltProgram(), dir_}, env);
    }
    // An installation without demo data, the administrator's password
    // "secret" and the empty page "E" that log-in posts go to; the
    // administrator logged in.
    void InstallForAdministrator()
    {
        const lrtest::ProgramResult made = Install({{"LR_DEMO_DATA", "0"}, {"LR_ADMIN_PASSWORD", "secret"}});
        ASSERT_EQ(0, made.exitCode) << made.out << made.err;
        lrtest::WriteFile(dir_ + "/lr/page/E.html", "");
        LogInAdmin();
        ASSERT_FALSE(cookie_.empty());
    }
    // The administrator's password in the session: the administration opens.
    void LogInAdmin(const std::string& password = "secret")
    {
        const std::string renewed =
            lrtest::SessionCookie(Raw("POST", "_System=Admin&Password=" + password + "&page=E").out);
        if (!renewed.empty())
            cookie_ = renewed;
    }
    lrtest::ProgramResult Raw(const std::string& method, const std::string& body,
                              const std::map<std::string, std::string>& env = {})
    {
        lrtest::ProgramResult result = CgiRequest(dir_, method, body, cookie_, env);
        const std::string renewed = lrtest::SessionCookie(result.out);
        if (!renewed.empty())
            cookie_ = renewed;
        return result;
    }
    std::string Get(const std::string& query) { return Raw("GET", query).out; }

    std::string cookie_;
};

}  // namespace loadtest
