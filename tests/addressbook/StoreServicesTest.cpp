// The application object reaches the address book and the mail store through
// their registered services: workspace roots by name and the report's
// figures.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "addressbook/CustomerDatabase.h"
#include "app/HLRStoreServices.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailSystemCreate.h"
#include "tests/addressbook/AddressBookTestSupport.h"

namespace {

class StoreServicesTest : public abtest::AddressBookTest {};

TEST_F(StoreServicesTest, RootsFiguresAndReceiveLogReachTheStores)
{
    const uint32_t aid = CreateMailSystem(GetWorkSpace(wid_), "Support", 1, "");
    HObject* card = CreateCustomerCard(wid_, "Acme", true);
    CreateCustomerData(wid_, card->GetProperty("DBID").GetDWord(), card->GetOID(), true);
    Reopen();

    for (const char* name : {"customer", "cindex", "cyomiindex", "ccodeindex", "cnameindex", "ctelindex", "cmailindex"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(nullptr, FindWorkSpaceRoot(name, wid_, false));
    }
    // Bulk mail is not one of these stores; a workspace that does not exist
    // has no address book.
    EXPECT_EQ(nullptr, FindWorkSpaceRoot("post", wid_, false));
    EXPECT_EQ(nullptr, FindWorkSpaceRoot("cindex", wid_ + 1000, false));
    EXPECT_NE(nullptr, FindMailTop(aid, false));
    Reopen();

    ASSERT_TRUE(system_->WriteSystemReportFile(false));
    std::ifstream in(dir_ + "/check.txt", std::ios::binary);
    std::stringstream report;
    report << in.rdbuf();
    const std::string text = report.str();
    const std::string m = "Mail" + std::to_string(aid);
    for (const std::string& line :
         {std::string("Customer DB Count: 1\r\n"), std::string("Customer Data Count: 1\r\n"),
          m + " Received DB Count: ", m + " Received Data Count: 0\r\n", m + " Sent Data Count: 0\r\n",
          m + " Draft Data Count: 0\r\n", m + " Customer Temp Data Count: 0\r\n"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(std::string::npos, text.find(line)) << text;
    }
}

}  // namespace
