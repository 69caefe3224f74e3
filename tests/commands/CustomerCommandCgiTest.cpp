// The Customer command through the real program, one process per request
// as a web server runs it: the access-log record of a new company read by
// Python's csv module, and the rights the handlers and the guard ask for.
#include <filesystem>
#include <map>
#include <string>

#include "addressbook/CustomerClasses.h"
#include "addressbook/CustomerDatabase.h"
#include "app/HLRAccess.h"
#include "objdb/HCollection.h"
#include "tests/commands/CommandTestSupport.h"
#include "tests/addressbook/AddressBookTestSupport.h"
#include "tests/commands/CustomerCgiTestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Result = lrtest::ProgramResult;

class CustomerCommandCgiTest : public custcgi::CustomerCgiTest {
protected:
    CustomerCommandCgiTest() : custcgi::CustomerCgiTest("lr-customercgi") {}

    void SetUp() override
    {
        custcgi::CustomerCgiTest::SetUp();
        // Only Ann may add customers; nobody manages the workspace.
        SetAccessUsers(GetCustomerApplication(wid_), true, {ann_}, {}, "AccessCreate", "CreateUIDs", "CreateGIDs");
        GetWorkSpace(wid_)->SetPropertyInt("AccessManage", 1);
        GetLogRoot()->SetPropertyInt("Customer", 1);
        Reopen();
        Page("Add", "'$Command.Customer.AddCompany\nadded\n");
        Page("Clear", "'$Command.Customer.DeleteAll\ncleared\n");
    }

    std::string AddBody() const
    {
        // "Acme" with the reading "あくめ".
        return "page=Add&ct=1&WID=" + std::to_string(wid_) +
               "&Name=Acme&Yomi=%E3%81%82%E3%81%8F%E3%82%81";
    }
    // The cards of the address book, counted by a run of its own.
    int32_t Cards()
    {
        const int32_t count = CountCustomerCards(wid_, false);
        Reopen();
        return count;
    }
};

TEST_F(CustomerCommandCgiTest, NewCompanyIsLoggedAndRightsAreAskedFor)
{
    // Bob lacks the create right: refused, nothing added, nothing logged.
    const Result refused = Post(AddBody(), LogIn("bob"));
    EXPECT_NE(std::string::npos, refused.out.find("X-Korvel-Error: 22114")) << refused.out;
    EXPECT_EQ(std::string::npos, refused.out.find("added"));
    EXPECT_EQ(0, Cards());

    const Result added = Post(AddBody(), LogIn("ann"));
    EXPECT_NE(std::string::npos, added.out.find("added")) << added.out;
    ASSERT_EQ(1, Cards());
    HObject* card = ToCollection(GetCustomerCards(wid_, false))->GetIterator()->GetNext();
    const uint32_t cid = card->GetOID();
    Reopen();

    const std::string folder = dir_ + "/lr/file/logs/" + std::to_string(wid_);
    ASSERT_TRUE(fs::is_directory(folder));
    std::string file;
    for (const auto& entry : fs::directory_iterator(folder))
        file = entry.path().string();
    EXPECT_EQ(0u, fs::path(file).filename().string().find("log"));
    const std::string row = cmdtest::RunPython(
        "import csv, sys\n"
        "rows = list(csv.reader(open(open(sys.argv[1]).read(), encoding='cp932', newline='')))\n"
        "r = rows[-1]\n"
        "print(len(r), r[2], r[3], r[4], r[5])\n",
        file);
    EXPECT_EQ("6 127.0.0.1 Ann 会社データの登録 アドレスデータ=" + std::to_string(cid), row);

    // Removing everything is a manager's: Ann manages no workspace.
    const Result clear = Post("page=Clear&ct=1&WID=" + std::to_string(wid_), LogIn("ann"));
    EXPECT_NE(std::string::npos, clear.out.find("X-Korvel-Error: 22118")) << clear.out;
    EXPECT_EQ(std::string::npos, clear.out.find("cleared"));
    EXPECT_EQ(1, Cards());
    const Result admin = Post("page=Clear&ct=1&WID=" + std::to_string(wid_), AdminLogIn());
    EXPECT_NE(std::string::npos, admin.out.find("cleared")) << admin.out;
    EXPECT_EQ(0, Cards());
    // Nor can a page of another workspace's address book be reached.
    const Result other = Post("page=Add&ct=1&WID=999&Name=X", LogIn("ann"));
    EXPECT_NE(std::string::npos, other.out.find("X-Korvel-Error: 22121")) << other.out;
}

}  // namespace
