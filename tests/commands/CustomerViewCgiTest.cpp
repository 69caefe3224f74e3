// The shipped address-book pages through the real program: a page that
// shows a record's lists after reading further records must still hold the
// record it read first.
#include <regex>
#include <string>

#include "addressbook/CustomerDatabase.h"
#include "app/HLRAccess.h"
#include "maillogic/PostDatabase.h"
#include "tests/commands/CustomerCgiTestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

using Result = lrtest::ProgramResult;

class CustomerViewCgiTest : public custcgi::CustomerCgiTest {
protected:
    CustomerViewCgiTest() : custcgi::CustomerCgiTest("lr-customerview") {}

    void SetUp() override
    {
        custcgi::CustomerCgiTest::SetUp();
        SetAccessUsers(GetCustomerApplication(wid_), true, {ann_}, {}, "AccessCreate", "CreateUIDs", "CreateGIDs");
        CreatePostDatabases(GetWorkSpace(wid_));
        Reopen();
        lrtest::CopyShippedPages(dir_);
        Page("AddCompany", "'set $card = $Command.Customer.AddCompany\n[$card.id/$card.DBID]\n");
        Page("AddPerson", "'set $card = $Command.Customer.AddPerson\n[$card.id/$card.DBID]\n");
    }

    // "[id/DBID]" of what an add page answered.
    static std::pair<std::string, std::string> Ids(const Result& r)
    {
        std::smatch m;
        const std::string body = Body(r.out);
        EXPECT_TRUE(std::regex_search(body, m, std::regex(R"(\[(\d+)/(\d+)\])"))) << r.out;
        return m.size() == 3 ? std::make_pair(m[1].str(), m[2].str()) : std::make_pair(std::string(), std::string());
    }
    std::string Ws() const { return std::to_string(wid_); }
};

// Every page that lists the persons of a company, read after the company.
TEST_F(CustomerViewCgiTest, ACompanyShowsItsPersonsAndEverythingAfterThem)
{
    const std::string cookie = LogIn("ann");
    const auto company = Ids(Post("page=AddCompany&ct=1&WID=" + Ws() + "&Name=Yamada%20Trading", cookie));
    ASSERT_FALSE(company.first.empty());
    for (const char* name : {"Taro", "Hanako"}) {
        const Result person = Post("page=AddPerson&ct=1&WID=" + Ws() + "&Name=" + name + "&CompanyID=" + company.first + "&CompanyDB=" + company.second,
                                   cookie);
        ASSERT_FALSE(Ids(person).first.empty());
    }

    const Result view = Get("page=CustomerView&WID=" + Ws() + "&CID=" + company.first + "&DBID=" + company.second, cookie);
    EXPECT_EQ(std::string::npos, view.out.find("X-Korvel-Error")) << view.out;
    const std::string body = Body(view.out);
    const size_t persons = body.find("id=\"persons\"");
    ASSERT_NE(std::string::npos, persons) << body;
    EXPECT_NE(std::string::npos, body.find("Taro", persons)) << body;
    EXPECT_NE(std::string::npos, body.find("Hanako", persons)) << body;
    // What the page writes after the list: the sorting form and the history.
    EXPECT_NE(std::string::npos, body.find("id=\"sort-persons\"", persons)) << body;
    EXPECT_NE(std::string::npos, body.find("id=\"history\"", persons)) << body;
    EXPECT_NE(std::string::npos, body.find("</html>", persons)) << body;
}

}  // namespace
