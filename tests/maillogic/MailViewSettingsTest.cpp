// The mail list layout saved from the settings page's request values.

#include "maillogic/MailViewSettings.h"

#include "mailstore/MailDatabases.h"
#include "mailstore/MailSettings.h"
#include "tests/mailstore/MailStoreTestSupport.h"

namespace {

using MailViewSettingsTest = mailstoretest::MailStoreTest;

TEST_F(MailViewSettingsTest, ColumnsFollowTheRequest)
{
    const uint32_t aid = NewApplication();
    const uint32_t shown = AddItem(aid, "種別", "A\nB", false, 0);
    const uint32_t hidden = AddItem(aid, "優先度", "高\n低", false, 0);
    arguments_.AddNew("Rows")->value.SetCString("50");
    arguments_.AddNew("LineNumber")->value.SetCString("1");
    arguments_.AddNew(std::to_string(shown).c_str())->value.SetCString("1");
    arguments_.AddNew("SubjectLength")->value.SetCString("40");
    // With the address book switched off no customer column is touched.
    GetChildObject(Workspace(), "Customer", kInterfaceTarget, "Object")->SetPropertyInt("Disable", 1);
    SetView(aid);

    HObject* top = GetMailTop(aid, true);
    EXPECT_STREQ(top->GetProperty("Rows").GetText().GetText(), "50");
    EXPECT_TRUE(top->GetObject("LineNumber")->GetProperty("Hidden").IsEmpty());
    EXPECT_EQ(top->GetObject("AccountView")->GetProperty("Hidden").GetInt(), 1);
    EXPECT_STREQ(top->GetObject("Subject")->GetProperty("Length").GetText().GetText(), "40");
    EXPECT_STREQ(top->GetObject("Customer")->GetProperty("Format").GetText().GetText(), "Address");
    EXPECT_TRUE(GetMailItem(aid, shown, true)->GetProperty("Hidden").IsEmpty());
    EXPECT_EQ(GetMailItem(aid, hidden, true)->GetProperty("Hidden").GetInt(), 1);
    EXPECT_EQ(top->GetObject("Person"), nullptr);
}

}  // namespace
