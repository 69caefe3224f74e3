// The application object reaches the address book and the mail store through
// the stores the wiring hands it: workspace roots by name and the report's
// figures.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "addressbook/CustomerDatabase.h"
#include "app/HLRServices.h"
#include "program/Wiring.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailSystemCreate.h"
#include "tests/addressbook/AddressBookTestSupport.h"

namespace {

class StoreServicesTest : public abtest::AddressBookTest {
protected:
    void SetUp() override
    {
        abtest::AddressBookTest::SetUp();
        WireApplication();
    }
};

TEST_F(StoreServicesTest, RootsFiguresAndReceiveLogReachTheStores)
{
    const uint32_t aid = CreateMailSystem(GetWorkSpace(wid_), "Support", 1, "");
    HObject* card = CreateCustomerCard(wid_, "Acme", true);
    CreateCustomerData(wid_, card->GetProperty("DBID").GetDWord(), card->GetOID(), true);
    Reopen();

    const HLRServices& services = GetProgramServices();
    for (const char* name : {"customer", "cindex", "cyomiindex", "ccodeindex", "cnameindex", "ctelindex", "cmailindex"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(nullptr, services.customers->OpenCustomerRoot(name, wid_, false));
    }
    // Bulk mail is not the address book's; a workspace that does not exist
    // has no address book.
    EXPECT_EQ(nullptr, services.customers->OpenCustomerRoot("post", wid_, false));
    EXPECT_EQ(nullptr, services.customers->OpenCustomerRoot("cindex", wid_ + 1000, false));
    EXPECT_NE(nullptr, services.mail->GetMailTop(*system_, aid, false));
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
