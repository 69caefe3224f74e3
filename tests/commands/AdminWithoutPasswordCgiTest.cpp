// An installation whose administrator password was removed, through the
// real program: only requests from the machine itself administer it; from
// elsewhere neither an anonymous client nor a user log-in gets
// administrator rights, and every administrator access leaves the warning
// in the error log.
#include <fstream>
#include <sstream>
#include <string>

#include "app/HLRAccess.h"
#include "tests/commands/CustomerCgiTestSupport.h"

namespace {

using Result = lrtest::ProgramResult;

class AdminWithoutPasswordCgiTest : public custcgi::CustomerCgiTest {
protected:
    AdminWithoutPasswordCgiTest() : custcgi::CustomerCgiTest("lr-nopasswordcgi") {}

    void SetUp() override
    {
        custcgi::CustomerCgiTest::SetUp();
        // Nobody manages the workspace: only an administrator changes its
        // address book's rights.
        GetWorkSpace(wid_)->SetPropertyInt("AccessManage", 1);
        Reopen();
        lrtest::WriteFile(dir_ + "/lr/data/admin", "object admin : Admin\n _md5=\nend\n");
        Page("Settings", "'$System.Access Admin\nadministration\n");
        Page("Who", "admin=[$System.IsAdminUser][$System.IsLoginAdmin]\n");
        Page("Rights", "'$Command.Customer.SetAccess\nset\n");
    }

    Result From(const char* address, const std::string& body, const std::string& cookie)
    {
        auto env = Env("POST", "");
        env["REMOTE_ADDR"] = address;
        env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
        env["CONTENT_LENGTH"] = std::to_string(body.size());
        if (!cookie.empty())
            env["HTTP_COOKIE"] = cookie;
        return lrtest::RunProgram(dir_ + "/lr.exe", env, body);
    }
    std::string ErrorLog() const
    {
        std::ifstream in(dir_ + "/errorlog.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(AdminWithoutPasswordCgiTest, OnlyTheMachineItselfAdministers)
{
    const std::string rights = "page=Rights&rw=1&WID=" + std::to_string(wid_);
    for (const char* address : {"192.0.2.7", "2001:db8::7", "127.0.0.2"}) {
        SCOPED_TRACE(address);
        const Result anonymous = From(address, "page=Settings", "");
        EXPECT_EQ(std::string::npos, anonymous.out.find("administration")) << anonymous.out;

        const std::string bob = Cookie(From(address, "_System=Login&_Login=1&_Account=bob&Password=pw&page=E", ""));
        const Result user = From(address, "page=Settings", bob);
        EXPECT_EQ(std::string::npos, user.out.find("administration")) << user.out;
        EXPECT_NE(std::string::npos, From(address, "page=Who", bob).out.find("admin=[0][0]"));
        const Result changed = From(address, rights, bob);
        EXPECT_NE(std::string::npos, changed.out.find("X-Korvel-Error: 22118")) << changed.out;
    }
    EXPECT_NE(std::string::npos, ErrorLog().find("warning: administrator access without an administrator password"));

    for (const char* address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        const Result local = From(address, "page=Settings", "");
        EXPECT_NE(std::string::npos, local.out.find("administration")) << local.out;
    }
}

}  // namespace
