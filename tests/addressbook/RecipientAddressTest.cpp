// Recipient texts of users, customers and companies as the mail
// application's address settings want them, the recently inserted
// recipients of a user, and default customers read from a mail's text.

#include <string>
#include <vector>

#include "addressbook/CustomerClasses.h"
#include "addressbook/CustomerDatabase.h"
#include "addressbook/RecipientAddress.h"
#include "app/HLRViewIndex.h"
#include "core/ErrorCodes.h"
#include "mailstore/MailApplication.h"
#include "objdb/HMap.h"
#include "objdb/HVector.h"
#include "tests/mailstore/MailStoreTestSupport.h"

namespace {

using mailstoretest::Code;

std::string Str(const HString& text) { return text.GetText(); }

class RecipientAddressTest : public mailstoretest::MailStoreTest {
protected:
    RecipientAddressTest() : mailstoretest::MailStoreTest("lr-recipients") {}

    // The base set-up runs first because the steps after it use the workspace and system it
    // prepares. Across the reopening at the end only the two ids are kept, so tests look objects
    // up again from aid_ and ann_.
    void SetUp() override
    {
        mailstoretest::MailStoreTest::SetUp();
        RegisterCustomerClasses();
        CreateCustomerDatabases(Workspace());
        aid_ = NewApplication();
        ann_ = AddUser("Ann");
        ToCollection(system_->GetObject("Users"))->GetObjectByOID(ann_)->SetPropertyCString("Mail", "ann@x.jp");
        system_->uid = ann_;
        CommitAndReopen();
    }

    // Writes both settings each time, so a test or table row never inherits half of the previous
    // pair. A form of "1" yields bare addresses; an empty one yields the quoted name, with the
    // title after it, before the address.
    void Settings(const char* form, const char* title)
    {
        HObject* top = HMailApplication(aid_).GetMailTop(true);
        top->SetPropertyCString("AddressForm", form);
        top->SetPropertyCString("AddressTitle", title);
    }

    // The card comes first because the data record is created from the card's DBID and OID. The
    // result is the record, not the card; callers read its CID to name the customer. Without a
    // mail argument no address is stored.
    HObject* AddCustomer(const char* name, bool company, const char* mail = nullptr)
    {
        HObject* card = CreateCustomerCard(wid_, name, company);
        HObject* record = CreateCustomerData(wid_, card->GetProperty("DBID").GetDWord(), card->GetOID(), company);
        record->SetPropertyCString("Name", name);
        if (mail != nullptr) {
            HObject* mails = GetChildObject(record, "Mails", kInterfaceVector, "Items");
            HValue v;
            static_cast<HVector*>(mails->GetInterface(kInterfaceVector))->Add(v.SetCString(mail));
        }
        return record;
    }

    // The person joins the company, in the section's (or the company's own)
    // member relation.
    void Join(HObject* company, HObject* person, HObject* section)
    {
        // One entry is added to two places: the company's Persons list, whatever the section, and
        // the Member relation of the section or company. That lets a query cover everybody or a
        // single section.
        HObject* persons = GetChildObject(company, "Persons", kInterfaceCollection, "List");
        HObject* entry = CreateStoredObject("Object", persons);
        ToCollection(persons)->Add(ToPersist(entry));
        entry->SetPropertyInt("CID", person->GetProperty("CID").GetInt());
        // The DBID is taken from the person's card, found by CID. The result is dereferenced
        // unchecked, so the person must already have a card, as AddCustomer ensures.
        entry->SetPropertyInt("DBID", static_cast<int32_t>(FindCustomerCard(wid_, false, person->GetProperty("CID").GetDWord())
                                                             ->GetProperty("DBID")
                                                             .GetDWord()));
        HObject* members = GetRelationObject(section != nullptr ? section : company, "Member", 2, "Section", "Relation");
        ToCollection(members)->Add(ToPersist(entry));
    }

    HObject* AddSection(HObject* company, const char* name)
    {
        HObject* sections = GetChildObject(company, "Sections", kInterfaceCollection, "List");
        HObject* section = CreateStoredObject("Object", sections);
        ToCollection(sections)->Add(ToPersist(section));
        section->SetPropertyCString("Name", name);
        return section;
    }

    uint32_t aid_ = 0;
    uint32_t ann_ = 0;
};

TEST_F(RecipientAddressTest, FormatsNameFormOrBareAddresses)
{
    struct Case {
        const char* form;
        const char* title;
        const char* name;
        const char* addresses;
        const char* expected;
    };
    // The title is added only when the name does not already end with it: 加藤 and 加藤様 both give
    // 加藤様. With several addresses the name stands before the first only, and a blank name leaves
    // the plain list. In the last row CR and LF each become a space, hence the two spaces, and the
    // backslash is doubled.
    const Case cases[] = {
        {"", "様", "加藤", "kato@x.jp", "\"加藤様\" <kato@x.jp>"},
        {"", "様", "加藤様", "kato@x.jp", "\"加藤様\" <kato@x.jp>"},
        {"", "様", "加藤", " a@x.jp ,b@x.jp ", "\"加藤様\" <a@x.jp>, <b@x.jp>"},
        {"", "様", " ", "a@x.jp, b@x.jp", "a@x.jp, b@x.jp"},
        {"", "", "Kato", "a@x.jp", "\"Kato\" <a@x.jp>"},
        {"", "-san", "K", "a@x.jp", "\"K-san\" <a@x.jp>"},
        {"1", "様", "加藤", "a@x.jp,b@x.jp", "a@x.jp, b@x.jp"},
        {"", "様", "加藤", "  ", ""},
        // A name cannot close its quotes and bring addresses of its own.
        {"", "", "a\" <evil@x.jp>, \"b", "real@x.jp", "\"a\\\" <evil@x.jp>, \\\"b\" <real@x.jp>"},
        {"", "", "two\r\nlines\\", "real@x.jp", "\"two  lines\\\\\" <real@x.jp>"},
    };
    for (const Case& c : cases) {
        Settings(c.form, c.title);
        // The preset text shows that the result is replaced, not appended to, even in the row
        // whose blank addresses must give an empty string.
        HString out("stale");
        FormatRecipientAddress(aid_, c.name, c.addresses, out);
        EXPECT_EQ(c.expected, Str(out)) << c.name << " / " << c.addresses;
    }
}

TEST_F(RecipientAddressTest, UsersCustomersAndCompanies)
{
    Settings("", "様");
    HString out;
    FormatDraftRecipient(aid_, "user", ann_, out);
    EXPECT_EQ("\"Ann様\" <ann@x.jp>", Str(out));
    // An unknown user gives an empty text; out still holds Ann's line from the call before, so it
    // must be cleared.
    FormatDraftRecipient(aid_, "User", 9999, out);
    EXPECT_EQ("", Str(out));
    HObject* kato = AddCustomer("Kato", false, "kato@x.jp");
    FormatDraftRecipient(aid_, "Customer", kato->GetProperty("CID").GetDWord(), out);
    EXPECT_EQ("\"Kato様\" <kato@x.jp>", Str(out));
    FormatRecipientsOfKind(aid_, "CUSTOMER", kato->GetProperty("CID").GetDWord(), "other@x.jp", 0, out);
    EXPECT_EQ("\"Kato様\" <other@x.jp>", Str(out));
    // An unknown kind gives nothing, even though an address is supplied.
    FormatRecipientsOfKind(aid_, "Group", 1, "a@x.jp", 0, out);
    EXPECT_EQ("", Str(out));

    HObject* acme = AddCustomer("Acme", true);
    const uint32_t acmeCid = acme->GetProperty("CID").GetDWord();
    HObject* sales = AddSection(acme, "Sales");
    Join(acme, kato, nullptr);
    Join(acme, AddCustomer("Sato", false, "sato@x.jp"), sales);
    Join(acme, AddCustomer("Muto", false), sales);  // no address
    // Section 0 stands for the whole company: Kato, who joined it directly, and Sato from Sales.
    // Muto is left out for want of an address. Persons are joined by a comma without a space,
    // unlike the addresses of one person.
    FormatCompanyRecipients(aid_, acmeCid, 0, out);
    EXPECT_EQ("\"Kato様\" <kato@x.jp>,\"Sato様\" <sato@x.jp>", Str(out));
    FormatRecipientsOfKind(aid_, "Company", acmeCid, "", sales->GetOID(), out);
    EXPECT_EQ("\"Sato様\" <sato@x.jp>", Str(out));
    // A section id the company does not have gives an empty text, not the whole company.
    FormatCompanyRecipients(aid_, acmeCid, 9999, out);
    EXPECT_EQ("", Str(out));
}

TEST_F(RecipientAddressTest, InsertingKeepsTenRecentRecipientsNewestFirst)
{
    // Bare addresses keep the expected field texts short.
    Settings("1", "");
    HObject* drafts = HMailApplication(aid_).GetPersonalDrafts();
    HObject* draft = CreateStoredObject("Object", drafts);
    ToCollection(drafts)->Add(ToPersist(draft));
    const uint32_t did = draft->GetOID();

    // The last three texts are the fields as they stand. The address joins the one named by "cc",
    // in any letter case, and the To text is stored along with it.
    InsertDraftAddress(aid_, did, "User", ann_, "ann@x.jp", 0, "cc", "to@x.jp", "", "  ");
    HObject* selected = draft->GetObject("Selected");
    EXPECT_EQ("to@x.jp", Str(selected->GetProperty("To").GetText()));
    EXPECT_EQ("ann@x.jp", Str(selected->GetProperty("CC").GetText()));
    // The new address is appended to the To text passed in, after a comma.
    InsertDraftAddress(aid_, did, "User", ann_, "ann@x.jp", 0, "To", "to@x.jp", "", "");
    EXPECT_EQ("to@x.jp,ann@x.jp", Str(selected->GetProperty("To").GetText()));

    HObject* acme = AddCustomer("Acme", true);
    const uint32_t acmeCid = acme->GetProperty("CID").GetDWord();
    // The two insertions differ only in section, and each gets its own history row.
    InsertDraftAddress(aid_, did, "Company", acmeCid, "", 1, "BCC", "", "", "");
    InsertDraftAddress(aid_, did, "Company", acmeCid, "", 2, "BCC", "", "", "");
    // Ann was inserted twice before. This third time, with the kind in lower case, still leaves a
    // single row, now moved to the front and spelled "User".
    InsertDraftAddress(aid_, did, "user", ann_, "ann@x.jp", 0, "To", "", "", "");
    // Gives the rows as Type:OID:SectionID in list order, reading the list afresh at each call.
    auto history = [&] {
        std::vector<std::string> rows;
        HCollection* list = ToCollection(GetPersonalRoot()->GetObject("Address")->GetObject("Histories"));
        HIterator* walk = list->GetIterator();
        while (walk->HasNext()) {
            HObject* e = walk->GetNext();
            rows.push_back(Str(e->GetProperty("Type").GetText()) + ":" + std::to_string(e->GetProperty("OID").GetInt()) +
                           ":" + std::to_string(e->GetProperty("SectionID").GetInt()));
        }
        return rows;
    };
    const std::string company = "Company:" + std::to_string(acmeCid);
    const std::string user = "User:" + std::to_string(ann_) + ":0";
    EXPECT_EQ((std::vector<std::string>{user, company + ":2", company + ":1"}), history());

    // Eight new rows on top of three make eleven, so the oldest, the company with section 1, drops
    // out. Customer 1007 is then first and the company with section 2 last.
    for (uint32_t cid = 1000; cid < 1008; ++cid)
        InsertDraftAddress(aid_, did, "Customer", cid, "c@x.jp", 0, "To", "", "", "");
    const std::vector<std::string> rows = history();
    // Stops the test here on a wrong size, since front and back need a row to read.
    ASSERT_EQ(10u, rows.size());
    EXPECT_EQ("Customer:1007:0", rows.front());
    EXPECT_EQ(company + ":2", rows.back());

    EXPECT_EQ(LrError::DraftNotFound, Code([&] { InsertDraftAddress(aid_, 9999, "User", ann_, "", 0, "To", "", "", ""); }));
}

TEST_F(RecipientAddressTest, DefaultCustomerFromLabelledLines)
{
    HObject* items = GetPersonItems(wid_, true);
    // Defines a person item and returns its OID, which as decimal text is the key for both its
    // label and its values.
    auto item = [&](const char* type, bool multiple) {
        HObject* definition = CreateStoredObject("Object", items);
        ToCollection(items)->Add(ToPersist(definition));
        definition->SetPropertyCString("Type", type);
        if (multiple)
            definition->SetPropertyInt("Multiple", 1);
        return definition->GetOID();
    };
    const uint32_t birthday = item("Date", false);
    const uint32_t colours = item("Select", true);
    const uint32_t badDate = item("Date", false);
    HTmpObject rule;
    // A rule without "Items" has no labels to look for, so no customer is built.
    EXPECT_EQ(nullptr, [&] {
        HLRViewIndex index;
        return BuildDefaultCustomer(aid_, HString("Name: x"), &rule, index);
    }());
    HTmpObject* labels = new HTmpObject();
    rule.SetObject("Items", labels);
    labels->SetProperty("Name", HValue("Name: "));
    labels->SetProperty("Tel", HValue("Tel: "));
    labels->SetProperty("Code", HValue("Code: "));
    labels->SetProperty(std::to_string(birthday).c_str(), HValue("Born: "));
    labels->SetProperty(std::to_string(colours).c_str(), HValue("Colour: "));
    labels->SetProperty(std::to_string(badDate).c_str(), HValue("Since: "));

    // Declared outside the call so that it stays alive while the customer built with it is read.
    HLRViewIndex index;
    // Each value is the rest of the line after its label. "Tel: " has nothing behind it and gives
    // an empty text, and the greeting line matches no label.
    HLRViewNode* customer = BuildDefaultCustomer(
        aid_, HString("Hello\r\nName: Kato\r\nTel: \r\nColour: red\r\nBorn: 1990/2/3\r\nColour: blue\r\nSince: soon\r\n"),
        &rule, index);
    ASSERT_NE(nullptr, customer);
    EXPECT_TRUE(customer->IsInit());
    EXPECT_EQ("Kato", Str(customer->GetProperty("Name").GetText()));
    EXPECT_EQ("", Str(customer->GetProperty("Tel").GetText()));
    HObject* values = customer->GetObject("Items");
    ASSERT_NE(nullptr, values);
    // Copies out an item's values; an item with no stored vector gives an empty list.
    auto list = [&](uint32_t id) {
        std::vector<HValue> out;
        HObject* object = values->GetObject(std::to_string(id).c_str());
        if (object == nullptr)
            return out;
        HVectorIterator* walk = static_cast<HVector*>(object->GetInterface(kInterfaceVector))->GetIterator();
        while (walk->HasNext())
            out.push_back(walk->GetNext());
        return out;
    };
    const std::vector<HValue> born = list(birthday);
    ASSERT_EQ(1u, born.size());
    // The text 1990/2/3 is stored as a date value, not as a string.
    EXPECT_EQ(HValue::kDate, born[0].GetType());
    EXPECT_EQ(1990, born[0].GetDate().date.year);
    const std::vector<HValue> chosen = list(colours);
    // The item allows multiple values, so both Colour lines are kept in the order of the text, red
    // before blue, though the Born line stands between them.
    ASSERT_EQ(2u, chosen.size());
    EXPECT_EQ("blue", Str(chosen[1].GetText()));
    // "soon" cannot be read as a date, so the item gets no vector at all rather than an empty one.
    EXPECT_EQ(nullptr, values->GetObject(std::to_string(badDate).c_str()));
}

}  // namespace
