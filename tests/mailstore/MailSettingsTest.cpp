// The settings an administrator edits: senders, statuses, items,
// signatures, templates, common settings and dividers.

#include "mailstore/MailApplication.h"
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

// Every test starts with a new mail application, aid_, that has one account, acid_, attached to
// the server record "Local". gtest builds a new fixture object per test, so ids never carry over
// from one test to the next.
class MailSettingsTest : public mailstoretest::MailStoreTest {
protected:
    void SetUp() override
    {
        // The base set-up has to run first: it opens "lr" for writing and stores the workspace
        // that NewApplication() hands to CreateMailSystem.
        mailstoretest::MailStoreTest::SetUp();
        aid_ = NewApplication();
        HObject* list = GetMailServerList();
        HObject* record = CreateStoredObject("Object", list);
        // The record joins the server list before the account is made, because AddMailAccount is
        // told only its OID.
        static_cast<HCollection*>(list->GetInterface(kInterfaceCollection))
            ->Add(static_cast<HPersist*>(record->GetInterface(kInterfacePersist)));
        SetMailServerRecord(record, "Local", "127.0.0.1", 0, 25, false, 0, false, "", "", false, 0, 0, 0, "127.0.0.1", 0,
                            110, false, false, 0);
        acid_ = HMailApplication(aid_).AddMailAccount(record->GetOID(), false, 0, "me", "pw", "", "me@x.test", "Me",
                                                      false, "", "", "", true);
    }
    uint32_t aid_ = 0;
    uint32_t acid_ = 0;
};

TEST_F(MailSettingsTest, SenderEntries)
{
    HObject* account = HMailApplication(aid_).FindMailAccount(acid_, true);
    // Creating the account also created a sender for it; the account's FRID property holds that
    // sender's id.
    const uint32_t own = static_cast<uint32_t>(account->GetProperty("FRID").GetInt());
    // The last argument false adds a further sender and leaves FRID alone, which is why this one
    // can be deleted below.
    const uint32_t other = HMailApplication(aid_).AddFromEntry(account, "info@x.test", "", false);
    HString text;
    // A sender with a name is written as the quoted name and the address in angle brackets. One
    // with an empty name gives the bare address, without quotes or brackets.
    FormatFromAddress(HMailApplication(aid_).FindMailFrom(own, true), text, false);
    EXPECT_STREQ(text.GetText(), "\"Me\" <me@x.test>");
    FormatFromAddress(HMailApplication(aid_).FindMailFrom(other, true), text, false);
    EXPECT_STREQ(text.GetText(), "info@x.test");
    // The entry exists and was formatted a moment ago; with the last argument true the same
    // nameless entry raises ObjectNotFound instead of giving its bare address.
    EXPECT_EQ(Code([&] { FormatFromAddress(HMailApplication(aid_).FindMailFrom(other, true), text, true); }),
              ServerError::ObjectNotFound);

    // The sender that FRID points to cannot be deleted, and the refusal carries the code
    // BadPassword. An unknown id has a different code, so a caller can tell the two apart.
    EXPECT_EQ(Code([&] { HMailApplication(aid_).DeleteFrom(own); }), RequestError::BadPassword);
    EXPECT_EQ(Code([&] { HMailApplication(aid_).DeleteFrom(9999); }), ServerError::ObjectNotFound);
    HMailApplication(aid_).DeleteFrom(other);
    EXPECT_EQ(HMailApplication(aid_).FindMailFrom(other, true), nullptr);
    // The refused deletion must have left the account's own sender in place.
    EXPECT_NE(HMailApplication(aid_).FindMailFrom(own, true), nullptr);
}

TEST_F(MailSettingsTest, StatusesItemsSignaturesAndTemplates)
{
    // A name of blanks only counts as blank.
    EXPECT_EQ(Code([&] { HMailApplication(aid_).AddStatus(" ", 1); }), RequestError::BlankText);
    const uint32_t status = HMailApplication(aid_).AddStatus("確認中", 0xFF0000);
    HMailApplication(aid_).ModifyStatus(status, "確認済", 0x00FF00);
    EXPECT_EQ(HMailApplication(aid_).GetMailStatus(status, true)->GetProperty("Color").GetInt(), 0x00FF00);
    EXPECT_EQ(Code([&] { HMailApplication(aid_).ModifyStatus(9999, "x", 1); }), LrError::MailStatusNotFound);
    HMailApplication(aid_).DeleteStatus(status);
    // A status that is not there is refused, not taken as removed.
    EXPECT_EQ(Code([&] { HMailApplication(aid_).DeleteStatus(status); }), LrError::MailStatusNotFound);
    EXPECT_EQ(Code([&] { HMailApplication(aid_).DeleteStatus(9999); }), LrError::MailStatusNotFound);

    // Negative ids address the built-in statuses, whose colours are kept on the mail top object
    // and not in status records. Setting -4 to 9 after -5 to 7 shows that each has its own
    // property: ColorStatusWaiting still reads 7.
    HMailApplication(aid_).SetFixedStatus(-5, 7);
    HMailApplication(aid_).SetFixedStatus(-4, 9);
    EXPECT_EQ(HMailApplication(aid_).GetMailTop(true)->GetProperty("ColorStatusWaiting").GetInt(), 7);

    // Here the name is good and the choices are blank, so both texts are required.
    EXPECT_EQ(Code([&] { HMailApplication(aid_).AddItem("種別", "  ", false, 0); }), RequestError::BlankText);
    // CR LF and a lone LF both end a choice, while the empty line and the trailing line break add
    // none: the text yields A, B and C, hence a count of 3.
    const uint32_t item = HMailApplication(aid_).AddItem("種別", "A\r\nB\n\nC\n", true, 3);
    HObject* options = HMailApplication(aid_).GetMailItem(item, true)->GetObject("Options");
    // ASSERT ends the test here if there is no vector, since the next line goes through the
    // pointer.
    ASSERT_NE(nullptr, ToVector(options));
    EXPECT_EQ(ToVector(options)->GetCount(), 3);
    EXPECT_EQ(HMailApplication(aid_).GetMailItem(item, true)->GetProperty("Line").GetInt(), 3);
    // Line counts only for several values, and only when it is not 0.
    HMailApplication(aid_).ModifyItem(item, "種別", "A", true, 0);
    // The 3 stored by AddItem has to be removed, not merely left unwritten, when the item is
    // modified with 0.
    EXPECT_TRUE(HMailApplication(aid_).GetMailItem(item, true)->GetProperty("Line").IsEmpty());
    // With a single value the 5 is dropped, so the property stays empty.
    HMailApplication(aid_).ModifyItem(item, "種別", "A", false, 5);
    EXPECT_TRUE(HMailApplication(aid_).GetMailItem(item, true)->GetProperty("Line").IsEmpty());
    EXPECT_EQ(Code([&] { HMailApplication(aid_).ModifyItem(9999, "x", "y", false, 0); }), LrError::MailItemNotFound);

    const uint32_t sgid = HMailApplication(aid_).AddSignature("標準", "--\n山田");
    // An unknown account is reported by the answer false, whereas ModifySignature raises an
    // exception for an unknown signature.
    EXPECT_TRUE(HMailApplication(aid_).SetDefaultSignature(acid_, sgid));
    EXPECT_FALSE(HMailApplication(aid_).SetDefaultSignature(9999, sgid));
    EXPECT_EQ(Code([&] { HMailApplication(aid_).ModifySignature(9999, "x", ""); }), LrError::SignatureNotFound);

    // The flag true selects the ReplyTemplate property. Passing 0 as the template removes the
    // property instead of storing a 0.
    HMailApplication(aid_).SetDefaultTemplate(12, true);
    EXPECT_EQ(HMailApplication(aid_).GetMailTop(true)->GetProperty("ReplyTemplate").GetInt(), 12);
    HMailApplication(aid_).SetDefaultTemplate(0, true);
    EXPECT_TRUE(HMailApplication(aid_).GetMailTop(true)->GetProperty("ReplyTemplate").IsEmpty());
}

TEST_F(MailSettingsTest, CommonSettingsAndDividers)
{
    HLRCommonMailConfig config;
    // A character set of blanks only is stored as no value at all.
    config.charSet = "  ";
    config.reply = "support@x.test";
    config.disableXMailer = true;
    config.fileDelete = true;
    HMailApplication(aid_).SetCommonConfig(config);
    HObject* top = HMailApplication(aid_).GetMailTop(true);
    EXPECT_TRUE(top->GetProperty("CharSet").IsEmpty());
    EXPECT_STREQ(top->GetProperty("Reply").GetText().GetText(), "support@x.test");
    EXPECT_EQ(top->GetProperty("DisableXMailer").GetInt(), 1);
    // A flag that is set is stored as 1; one left at its default leaves its property empty, so
    // readers must treat empty as off.
    EXPECT_TRUE(top->GetProperty("LF").IsEmpty());

    HLRDividerSetting divider;
    divider.name = "締め";
    // Lower-case "date" still leads to the date check, as "Date" does further down; month 13 then
    // raises BadDate.
    divider.position = "date";
    divider.fixedDate.year = 2015;
    divider.fixedDate.month = 13;
    divider.fixedDate.day = 1;
    EXPECT_EQ(Code([&] { HMailApplication(aid_).SetDivider(0, divider); }), RequestError::BadDate);
    // fixedDate still holds month 13 from here to the successful call, yet no BadDate follows: the
    // date is checked only when the position asks for it. For "Days" the value is checked instead,
    // and -1 is refused.
    divider.position = "Days";
    divider.value = -1;
    EXPECT_EQ(Code([&] { HMailApplication(aid_).SetDivider(0, divider); }), LrError::NotANumber);
    divider.value = 3;
    divider.unit = "Day";
    // An id of 0 creates a divider and returns its new id; another id modifies that divider.
    const uint32_t id = HMailApplication(aid_).SetDivider(0, divider);
    EXPECT_EQ(HMailApplication(aid_).GetMailDivider(id, true)->GetProperty("Value").GetInt(), 3);
    divider.position = "Date";
    divider.fixedDate = HDate(2015, 2, 3);
    // The struct still carries value 3, but changing the position to a date clears the stored
    // Value, so no remnant of the day count stays in the record.
    HMailApplication(aid_).SetDivider(id, divider);
    EXPECT_TRUE(HMailApplication(aid_).GetMailDivider(id, true)->GetProperty("Value").IsEmpty());
    // The settings are valid by now, so the error can only come from the unknown id.
    EXPECT_EQ(Code([&] { HMailApplication(aid_).SetDivider(9999, divider); }), LrError::DividerNotFound);
}

}  // namespace
