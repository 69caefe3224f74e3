// The system report of the real program ("lr -x Check") over a workspace
// with every kind of store: each group of figures gives its lines.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "addressbook/CustomerDatabase.h"
#include "forms/FormApplication.h"
#include "app/TemplateDatabase.h"
#include "maillogic/PostCustomers.h"
#include "maillogic/PostDatabase.h"
#include "mailstore/MailSystemCreate.h"
#include "objdb/HCollection.h"
#include "tests/addressbook/AddressBookTestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

// Fills one workspace with a customer, a mail application, a form application, a post card and two
// templates, then checks the figures the real program reports for them. The stores are built in
// this process, but the count is made by a separate run of the built program, so the two meet only
// through the directory in dir_. The run leaves its result in check.txt there, which is searched
// for each expected line.
class SystemReportTest : public abtest::AddressBookTest {
protected:
    SystemReportTest() : abtest::AddressBookTest("lr-systemreport") {}
};

TEST_F(SystemReportTest, CheckWritesEveryCountLine)
{
    // Without this version the program refuses the data as too old before it gets to Check.
    system_->GetObject("lr")->SetPropertyInt("Version", 50);
    HObject* space = GetWorkSpace(wid_);
    const uint32_t aid = CreateMailSystem(space, "Support", 1, "");
    const uint32_t n = CreateFormApplication(space, "Log", "", "", "");
    CreatePostDatabases(space);
    CreateTemplateDatabase(space);
    // From here on the workspace is reached through wid_; the space pointer was fetched before the
    // reopen and is not used again.
    Reopen();
    HObject* card = CreateCustomerCard(wid_, "Acme", true);
    CreateCustomerData(wid_, card->GetProperty("DBID").GetDWord(), card->GetOID(), true);
    // A bare stored object is enough for "Post Data Count: 1".
    ToCollection(GetPostCards(wid_, true))->Add(ToPersist(CreateStoredObject("Object", GetPostCards(wid_, true))));
    HTemplateFields fields;
    fields.name = "Thanks";
    CreateTemplate(wid_, fields);
    // Same fields again: two templates named "Thanks" must count as 2.
    CreateTemplate(wid_, fields);
    Reopen();

    const lrtest::ProgramResult run =
        lrtest::RunProgram(lrtest::BuiltProgram(), {"-x", "Check"}, {{"X_KORVEL_LUMARIND_USER_DIR", dir_ + "/"}});
    const std::string report = lrtest::ReadFile(dir_ + "/check.txt");
    const std::string m = "Mail" + std::to_string(aid);
    const std::string f = "Form" + std::to_string(n);
    // Entries ending in "Count: " pin only the label and leave the number open.
    const std::vector<std::string> lines = {"WorkSpace Count: 1",
                                            "Customer DB Count: 1",
                                            "Customer Data Count: 1",
                                            f + " DB Count: ",
                                            f + " Data Count: 0",
                                            m + " Received DB Count: ",
                                            m + " Received Data Count: 0",
                                            m + " Sent DB Count: ",
                                            m + " Sent Data Count: 0",
                                            m + " Draft Data Count: 0",
                                            m + " Customer Temp DB Count: ",
                                            m + " Customer Temp Data Count: 0",
                                            "Post Data Count: 1",
                                            "Post Customer Temp DB Count: ",
                                            "Post Customer Temp Data Count: 0",
                                            "Template Data Count: 2"};
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        // The leading line break ties the match to a line's start, so text further along a line
        // cannot satisfy it.
        EXPECT_NE(std::string::npos, report.find("\r\n" + line)) << report << run.out << run.err;
    }
}

}  // namespace
