// The mail list layout saved from the settings page's request values.

#include "maillogic/MailViewSettings.h"

#include "addressbook/CustomerDefinition.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailStoreClasses.h"
#include "mailstore/MailSystemCreate.h"
#include "tests/addressbook/AddressBookTestSupport.h"
#include "objdb/HRecordInterface.h"

#include "mailstore/MailDatabases.h"
#include "mailstore/MailSettings.h"
#include "tests/mailstore/MailStoreTestSupport.h"

namespace {

using MailViewSettingsTest = mailstoretest::MailStoreTest;

// SetView takes absence from the request as a choice: a column named with 1 loses its Hidden mark,
// one that is not named gets Hidden 1. Rows and SubjectLength are stored as they were sent.
TEST_F(MailViewSettingsTest, ColumnsFollowTheRequest)
{
    const uint32_t aid = NewApplication();
    HMailApplication mailApp(aid);
    const uint32_t shown = mailApp.AddItem("種別", "A\nB", false, 0);
    const uint32_t hidden = mailApp.AddItem("優先度", "高\n低", false, 0);
    arguments_.AddNew("Rows")->value.SetCString("50");
    arguments_.AddNew("LineNumber")->value.SetCString("1");
    // Item columns go by their id as argument name. The id of the second item is left out on
    // purpose, so that its column ends up hidden.
    arguments_.AddNew(std::to_string(shown).c_str())->value.SetCString("1");
    arguments_.AddNew("SubjectLength")->value.SetCString("40");
    // With the address book switched off no customer column is touched.
    GetChildObject(Workspace(), "Customer", kInterfaceTarget, "Object")->SetPropertyInt("Disable", 1);
    SetView(aid);

    HObject* top = mailApp.GetMailTop(true);
    EXPECT_STREQ(top->GetProperty("Rows").GetText().GetText(), "50");
    EXPECT_TRUE(top->GetObject("LineNumber")->GetProperty("Hidden").IsEmpty());
    EXPECT_EQ(top->GetObject("AccountView")->GetProperty("Hidden").GetInt(), 1);
    EXPECT_STREQ(top->GetObject("Subject")->GetProperty("Length").GetText().GetText(), "40");
    EXPECT_STREQ(top->GetObject("Customer")->GetProperty("Format").GetText().GetText(), "Address");
    EXPECT_TRUE(mailApp.GetMailItem(shown, true)->GetProperty("Hidden").IsEmpty());
    EXPECT_EQ(mailApp.GetMailItem(hidden, true)->GetProperty("Hidden").GetInt(), 1);
    // The customer columns would be kept in this object; with the address book disabled it is not
    // even created.
    EXPECT_EQ(top->GetObject("Person"), nullptr);
}

}  // namespace

// With the workspace's address book: customer columns and item columns.

namespace {

class MailViewCustomerTest : public abtest::AddressBookTest {
protected:
    void SetUp() override
    {
        abtest::AddressBookTest::SetUp();
        RegisterMailStoreClasses();
        RegisterCustomerClasses();
        // The classes are registered first, so that they are known when the mail system's stored
        // objects are made.
        aid_ = CreateMailSystem(GetWorkSpace(wid_), "サポート", 1, "");
    }
    uint32_t aid_ = 0;
};

TEST_F(MailViewCustomerTest, HiddenItemColumnsKeepTheirChoice)
{
    Arg("Type", "Text");
    Arg("Name", "Salary");
    const uint32_t secret = AddPersonItem(wid_).GetDWord();
    SetPersonItemAccess(wid_, secret, true, {uids_[0]}, {});
    // AddPersonItem and SetView read the same argument set, so it is emptied between the steps;
    // otherwise a Name or Type would reach the next call.
    arguments_.RemoveAll();
    Arg("Type", "Text");
    Arg("Name", "Hobby");
    const uint32_t open = AddPersonItem(wid_).GetDWord();

    // The first administrator may see both and selects both.
    system_->login = uids_[0];
    arguments_.RemoveAll();
    Arg("Tel", "1");
    // The argument Person is repeated, once for each chosen column.
    Arg("Person", static_cast<int32_t>(secret));
    Arg("Person", static_cast<int32_t>(open));
    SetView(aid_);
    auto* person = static_cast<HRecordInterface*>(
        HMailApplication(aid_).GetMailTop(true)->GetObject("Person")->GetInterface(kInterfaceRecord));
    EXPECT_FALSE(person->GetField(static_cast<int>(secret)).IsEmpty());
    EXPECT_FALSE(person->GetField(static_cast<int>(open)).IsEmpty());
    EXPECT_EQ(HMailApplication(aid_).GetMailTop(true)->GetProperty("CustomerView").GetInt(), 1);
    EXPECT_STREQ(HMailApplication(aid_).GetMailTop(true)->GetObject("Person")->GetProperty("Tel").GetText().GetText(),
                 "1");

    // The second may not see the restricted item: it stays, the open one goes.
    system_->login = uids_[1];
    arguments_.RemoveAll();
    // The request is empty, so whatever this user can see loses its mark: the open item and Tel.
    // The restricted item could not have been offered to him, so its absence says nothing, and the
    // choice of the first administrator has to survive.
    SetView(aid_);
    person = static_cast<HRecordInterface*>(
        HMailApplication(aid_).GetMailTop(true)->GetObject("Person")->GetInterface(kInterfaceRecord));
    EXPECT_FALSE(person->GetField(static_cast<int>(secret)).IsEmpty());
    EXPECT_TRUE(person->GetField(static_cast<int>(open)).IsEmpty());
    EXPECT_TRUE(HMailApplication(aid_).GetMailTop(true)->GetObject("Person")->GetProperty("Tel").IsEmpty());
}

}  // namespace
