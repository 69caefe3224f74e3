// The settings an administrator edits: senders, statuses, items,
// signatures, templates, common settings and dividers.

#include "mailstore/MailSettings.h"

#include "core/HException.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailSenders.h"
#include "objdb/HCollection.h"
#include "objdb/HVector.h"
#include "tests/mailstore/MailStoreTestSupport.h"

namespace {

using mailstoretest::Code;

class MailSettingsTest : public mailstoretest::MailStoreTest {
protected:
    void SetUp() override
    {
        mailstoretest::MailStoreTest::SetUp();
        aid_ = NewApplication();
        HObject* list = GetMailServerList();
        HObject* record = CreateStoredObject("Object", list);
        static_cast<HCollection*>(list->GetInterface(kInterfaceCollection))
            ->Add(static_cast<HPersist*>(record->GetInterface(kInterfacePersist)));
        SetMailServerRecord(record, "Local", "127.0.0.1", 0, 25, false, 0, false, "", "", false, 0, 0, 0, "127.0.0.1", 0,
                            110, false, false, 0);
        acid_ = AddMailAccount(aid_, record->GetOID(), false, 0, "me", "pw", "", "me@x.test", "Me", false, "", "", "",
                               true);
    }
    uint32_t aid_ = 0;
    uint32_t acid_ = 0;
};

TEST_F(MailSettingsTest, SenderEntries)
{
    HObject* account = FindMailAccount(aid_, acid_, true);
    const uint32_t own = static_cast<uint32_t>(account->GetProperty("FRID").GetInt());
    const uint32_t other = AddFromEntry(aid_, account, "info@x.test", "", false);
    HString text;
    FormatFromAddress(FindMailFrom(aid_, own, true), text, false);
    EXPECT_STREQ(text.GetText(), "\"Me\" <me@x.test>");
    FormatFromAddress(FindMailFrom(aid_, other, true), text, false);
    EXPECT_STREQ(text.GetText(), "info@x.test");
    EXPECT_EQ(Code([&] { FormatFromAddress(FindMailFrom(aid_, other, true), text, true); }), ServerError::ObjectNotFound);

    EXPECT_EQ(Code([&] { DeleteFrom(aid_, own); }), RequestError::BadPassword);
    EXPECT_EQ(Code([&] { DeleteFrom(aid_, 9999); }), ServerError::ObjectNotFound);
    DeleteFrom(aid_, other);
    EXPECT_EQ(FindMailFrom(aid_, other, true), nullptr);
    EXPECT_NE(FindMailFrom(aid_, own, true), nullptr);
}

TEST_F(MailSettingsTest, StatusesItemsSignaturesAndTemplates)
{
    EXPECT_EQ(Code([&] { AddStatus(aid_, " ", 1); }), RequestError::BlankText);
    const uint32_t status = AddStatus(aid_, "確認中", 0xFF0000);
    ModifyStatus(aid_, status, "確認済", 0x00FF00);
    EXPECT_EQ(GetMailStatus(aid_, status, true)->GetProperty("Color").GetInt(), 0x00FF00);
    EXPECT_EQ(Code([&] { ModifyStatus(aid_, 9999, "x", 1); }), LrError::MailStatusNotFound);
    DeleteStatus(aid_, status);
    // A status that is not there is refused, not taken as removed.
    EXPECT_EQ(Code([&] { DeleteStatus(aid_, status); }), LrError::MailStatusNotFound);
    EXPECT_EQ(Code([&] { DeleteStatus(aid_, 9999); }), LrError::MailStatusNotFound);

    SetFixedStatus(aid_, -5, 7);
    SetFixedStatus(aid_, -4, 9);
    EXPECT_EQ(GetMailTop(aid_, true)->GetProperty("ColorStatusWaiting").GetInt(), 7);

    EXPECT_EQ(Code([&] { AddItem(aid_, "種別", "  ", false, 0); }), RequestError::BlankText);
    const uint32_t item = AddItem(aid_, "種別", "A\r\nB\n\nC\n", true, 3);
    HObject* options = GetMailItem(aid_, item, true)->GetObject("Options");
    ASSERT_NE(nullptr, ToVector(options));
    EXPECT_EQ(ToVector(options)->GetCount(), 3);
    EXPECT_EQ(GetMailItem(aid_, item, true)->GetProperty("Line").GetInt(), 3);
    // Line counts only for several values, and only when it is not 0.
    ModifyItem(aid_, item, "種別", "A", true, 0);
    EXPECT_TRUE(GetMailItem(aid_, item, true)->GetProperty("Line").IsEmpty());
    ModifyItem(aid_, item, "種別", "A", false, 5);
    EXPECT_TRUE(GetMailItem(aid_, item, true)->GetProperty("Line").IsEmpty());
    EXPECT_EQ(Code([&] { ModifyItem(aid_, 9999, "x", "y", false, 0); }), LrError::MailItemNotFound);

    const uint32_t sgid = AddSignature(aid_, "標準", "--\n山田");
    EXPECT_TRUE(SetDefaultSignature(aid_, acid_, sgid));
    EXPECT_FALSE(SetDefaultSignature(aid_, 9999, sgid));
    EXPECT_EQ(Code([&] { ModifySignature(aid_, 9999, "x", ""); }), LrError::SignatureNotFound);

    SetDefaultTemplate(aid_, 12, true);
    EXPECT_EQ(GetMailTop(aid_, true)->GetProperty("ReplyTemplate").GetInt(), 12);
    SetDefaultTemplate(aid_, 0, true);
    EXPECT_TRUE(GetMailTop(aid_, true)->GetProperty("ReplyTemplate").IsEmpty());
}

TEST_F(MailSettingsTest, CommonSettingsAndDividers)
{
    HLRCommonMailConfig config;
    config.charSet = "  ";
    config.reply = "support@x.test";
    config.disableXMailer = true;
    config.fileDelete = true;
    SetCommonConfig(aid_, config);
    HObject* top = GetMailTop(aid_, true);
    EXPECT_TRUE(top->GetProperty("CharSet").IsEmpty());
    EXPECT_STREQ(top->GetProperty("Reply").GetText().GetText(), "support@x.test");
    EXPECT_EQ(top->GetProperty("DisableXMailer").GetInt(), 1);
    EXPECT_TRUE(top->GetProperty("LF").IsEmpty());

    HLRDividerSetting divider;
    divider.name = "締め";
    divider.position = "date";
    divider.fixedDate.year = 2015;
    divider.fixedDate.month = 13;
    divider.fixedDate.day = 1;
    EXPECT_EQ(Code([&] { SetDivider(aid_, 0, divider); }), RequestError::BadDate);
    divider.position = "Days";
    divider.value = -1;
    EXPECT_EQ(Code([&] { SetDivider(aid_, 0, divider); }), LrError::NotANumber);
    divider.value = 3;
    divider.unit = "Day";
    const uint32_t id = SetDivider(aid_, 0, divider);
    EXPECT_EQ(GetMailDivider(aid_, id, true)->GetProperty("Value").GetInt(), 3);
    divider.position = "Date";
    divider.fixedDate = HDate(2015, 2, 3);
    SetDivider(aid_, id, divider);
    EXPECT_TRUE(GetMailDivider(aid_, id, true)->GetProperty("Value").IsEmpty());
    EXPECT_EQ(Code([&] { SetDivider(aid_, 9999, divider); }), LrError::DividerNotFound);
}

}  // namespace
