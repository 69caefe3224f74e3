// Placeholders of template texts (one pass over each text; values are never
// searched again), include expansion from the workspace's templates, and
// the customer placeholders read from person and company records.

#include <string>
#include <vector>

#include "addressbook/CustomerAccess.h"
#include "addressbook/CustomerPlaceholders.h"
#include "app/HLRInner.h"
#include "app/TemplateDatabase.h"
#include "app/TemplatePlaceholders.h"
#include "objdb/HMap.h"
#include "objdb/HTmpObject.h"
#include "objdb/HVector.h"
#include "tests/addressbook/AddressBookTestSupport.h"

namespace {

// Copies into a std::string so that EXPECT_EQ compares contents; two char pointers would be
// compared by address.
std::string Str(const HString& text) { return text.GetText(); }

// Gives every test a workspace with a template database, a fixed request time and users whose
// names and addresses the expected texts spell out.
class TemplatePlaceholdersTest : public abtest::AddressBookTest {
protected:
    TemplatePlaceholdersTest() : abtest::AddressBookTest("lr-placeholders") {}

    void SetUp() override
    {
        // Has to run first, as the lines below use the inherited wid_, uids_ and system_.
        abtest::AddressBookTest::SetUp();
        HString folder;
        MakeWorkSpaceDirName(wid_, folder);
        ASSERT_TRUE(GetLRSystem().GetDatabaseGroup(3).CreateDatabase(folder.GetText(), "template", true));
        HDateTime when;
        when.Set(2027, 3, 4, 9, 5, 0, 0);
        HValue stamp;
        // Fixes the date tags to 4 March 2027, so %Year%-%Month%-%Day% gives 2027-3-4 on whatever
        // day the test runs.
        system_->SetSystemValue("TimeStamp", stamp.SetTimeStamp(when.GetTimeStamp()));
        HCollection* users = ToCollection(system_->GetObject("Users"));
        HObject* bob = users->GetObjectByOID(uids_[1]);
        bob->SetPropertyCString("LastName", "Baba");
        bob->SetPropertyCString("Mail", "bob@x.jp");
        bob->SetPropertyCString("Tel", "03-2222");
        // A name that looks like a placeholder must stay a name.
        users->GetObjectByOID(uids_[0])->SetPropertyCString("LastName", "%Tel%");
        // Login and user tags are told apart by this: Ann (uids_[0]) is logged in, while the tests
        // pass Bob (uids_[1]) as the user.
        system_->login = uids_[0];
        GetCustomerApplication(wid_);
    }

    // The returned id is the number that goes into a %Include%<id>% placeholder.
    uint32_t AddTemplate(const char* name, const char* data)
    {
        HObject* list = GetTemplateList(wid_, true);
        HObject* record = CreateStoredObject("Object", list);
        ToCollection(list)->Add(ToPersist(record));
        record->SetPropertyCString("Name", name);
        record->SetPropertyCString("Data", data);
        return record->GetOID();
    }

    // Adds an item to the person or the company definition. All items carry the same name, so a
    // test can only reach one by its id, as %CustomerItem%<id>% does.
    HObject* AddItem(bool company, const char* type, bool multiple = false)
    {
        HObject* list = company ? GetCompanyItems(wid_, true) : GetPersonItems(wid_, true);
        HObject* item = CreateStoredObject("Object", list);
        ToCollection(list)->Add(ToPersist(item));
        item->SetPropertyCString("Name", "item");
        item->SetPropertyCString("Type", type);
        // Written only when asked for, so a single-valued item has no such property at all.
        if (multiple)
            item->SetPropertyInt("Multiple", 1);
        return item;
    }

    // A customer with a card and a data record; its record.
    HObject* AddCustomer(const char* name, bool company, uint32_t* cid = nullptr)
    {
        HObject* card = CreateCustomerCard(wid_, name, company);
        // The card has to exist first: its DBID and its own id are what the data record is created
        // from, and both then stand for the same customer.
        HObject* record = CreateCustomerData(wid_, card->GetProperty("DBID").GetDWord(), card->GetOID(), company);
        record->SetPropertyCString("Name", name);
        if (cid != nullptr)
            *cid = card->GetOID();
        return record;
    }

    // Values lie under the customer's "Items" map, keyed by the item's id. Each entry is a list,
    // so even a single-valued item holds a list of one.
    static void SetItemValues(HObject* customer, HObject* item, const std::vector<HValue>& values)
    {
        HObject* map = GetChildObject(customer, "Items", kInterfaceMap, "DWordMap");
        HObject* list = CreateStoredObject("Items", map);
        HValue key;
        key.SetInt(static_cast<int32_t>(item->GetOID()));
        static_cast<HMap*>(map->GetInterface(kInterfaceMap))->Insert(key, list);
        for (const HValue& value : values)
            static_cast<HVector*>(list->GetInterface(kInterfaceVector))->Add(value);
    }
};

TEST_F(TemplatePlaceholdersTest, OnePassNeverSearchesInsertedValues)
{
    // All groups are collected before the single Apply. Running the groups one after another would
    // let a later one find placeholders inside values put in by an earlier one.
    HTemplateTags tags;
    AddUserTags(tags, uids_[1], false);
    AddDateTags(tags);
    HDateTime ref;
    ref.Set(2026, 12, 18, 7, 3, 0, 0);
    // The subject and the quoted text contain valid placeholders themselves; they must come out
    // letter for letter.
    AddReferenceTags(tags, "Desk", "Re %Tel%", "> quoted %Mail% %Year%", "a@x", "b@x", "c@x", ref, false);

    // The last three parts are edge cases: an unknown name stays, a lone percent sign stays, and
    // in %%Tel% the first sign stays while the rest is replaced, giving %03-2222.
    HString text("%LoginUser%/%LoginName%|%User% %Name% %Mail% %Tel%|%Year%-%Month%-%Day%|%From%|%Subject%|%Ref%|"
                 "%RefFrom% %RefTo% %RefCC% %RefDate%|%Unknown%|100%|%%Tel%");
    tags.Apply(text);
    EXPECT_EQ("Ann/%Tel%|Bob Baba bob@x.jp 03-2222|2027-3-4|Desk|Re %Tel%|> quoted %Mail% %Year%|"
              "a@x b@x c@x 2026/12/18 7:03|%Unknown%|100%|%03-2222",
              Str(text));

    // The single-group replacers follow the same rule.
    HString user("%LoginName%%Tel%");
    // %LoginName% yields "%Tel%", which stays, and only the real %Tel% becomes 03-2222. A second
    // search would give the number twice.
    ReplaceUserTags(uids_[1], user, false);
    EXPECT_EQ("%Tel%03-2222", Str(user));
    HString nobody("[%User%][%Tel%]");
    // User 0 matches nobody: the placeholders are emptied, not left standing.
    ReplaceUserTags(0, nobody, false);
    EXPECT_EQ("[][]", Str(nobody));
}

TEST_F(TemplatePlaceholdersTest, EscapingAndReferenceDates)
{
    HString text("%Subject%|%RefDate%|%Year%");
    HDateTime unset;
    // With escaping on, a space becomes &nbsp; and a line break becomes <BR> plus the break.
    // %Year% survives because it belongs to the date group, and the unset date leaves %RefDate%
    // empty.
    ReplaceReferenceTags("", "a<b> & \"c\"\nd e", "", "", "", "", unset, text, true);
    EXPECT_EQ("a&lt;b&gt;&nbsp;&amp;&nbsp;&quot;c&quot;<BR>\nd&nbsp;e||%Year%", Str(text));
    // Runs over text that is already escaped and leaves it alone; only the year is filled in.
    ReplaceDateTags(text);
    EXPECT_EQ("a&lt;b&gt;&nbsp;&amp;&nbsp;&quot;c&quot;<BR>\nd&nbsp;e||2027", Str(text));

    struct Case {
        HDateTime when;
        const char* text;
    };
    HDateTime badMonth;
    // The fields are assigned one by one to pair month 13 with a valid time, so the date alone is
    // at fault.
    badMonth.date.year = 2026;
    badMonth.date.month = 13;
    badMonth.date.day = 1;
    badMonth.time = HTime(1, 2, 0, 0);
    HDateTime noTime;
    // The opposite case: a valid date whose time was never set. Both halves are needed for any
    // output.
    noTime.date = HDate(2026, 1, 2);
    HDateTime fine;
    fine.Set(2026, 1, 2, 13, 0, 0, 0);
    // Only the last case prints. Month, day and hour have no leading zero but minutes have two
    // digits, as 7:03 in the first test also shows.
    for (const Case& c : {Case{unset, ""}, Case{badMonth, ""}, Case{noTime, ""}, Case{fine, "2026/1/2 13:00"}}) {
        HString out;
        FormatRefDate(c.when, out);
        EXPECT_EQ(c.text, Str(out));
    }
}

TEST_F(TemplatePlaceholdersTest, IncludesAreExpandedOnceEachAndInOrder)
{
    // %LoginUser% remains in every result below: expanding includes does not touch the other
    // groups, which need their own call afterwards.
    const uint32_t a = AddTemplate("Greeting", "Hello %LoginUser%");
    const uint32_t b = AddTemplate("Nested", std::string("[%Include%" + std::to_string(a) + "%]").c_str());
    const std::string ia = "%Include%" + std::to_string(a) + "%";
    const std::string ib = "%Include%" + std::to_string(b) + "%";

    HString text((ia + "|" + ia + "|%Include%0" + std::to_string(a) + "%|%Include%abc%|%Include%999%|" + ib).c_str());
    // Each template id gets one turn, by first appearance: a, then 999, then b.
    ExpandIncludeTags(wid_, text, false);
    // Both places of a; the leading-zero form and the letters stay; a missing
    // template is removed; b brings an include of a, whose turn has passed.
    EXPECT_EQ("Hello %LoginUser%|Hello %LoginUser%|%Include%0" + std::to_string(a) + "%|%Include%abc%||[" + ia + "]",
              Str(text));

    // b first: the include it brings is replaced when a's turn comes.
    HString later((ib + " " + ia).c_str());
    ExpandIncludeTags(wid_, later, false);
    EXPECT_EQ("[Hello %LoginUser%] Hello %LoginUser%", Str(later));

    HString view(("x" + ia).c_str());
    // The view form frames the inserted text with two marker lines that carry the template's name.
    ExpandIncludeTagsForView(wid_, view, false);
    EXPECT_EQ("x%% Greeting を挿入(ここから) %%\nHello %LoginUser%\n%% Greeting を挿入(ここまで) %%", Str(view));
    HString escaped(ia.c_str());
    // Escaping applies to the text brought in, so the space in the greeting becomes &nbsp;.
    ExpandIncludeTags(wid_, escaped, true);
    EXPECT_EQ("Hello&nbsp;%LoginUser%", Str(escaped));
}

// A property answers a placeholder when its name is an underscore plus the hex codes of the
// placeholder's letters: N, a, m, e are 4E, 61, 6D, 65. The plain "Name" property is passed over.
TEST_F(TemplatePlaceholdersTest, RecordTagsNameTheirPlaceholderInHex)
{
    // The record is never added to the list; the replacer only reads its properties.
    HObject* stored = CreateStoredObject("Object", GetTemplateList(wid_, true));
    stored->SetPropertyCString("_4E616D65", "Kato %Tel%");  // "Name"
    stored->SetPropertyCString("Name", "ignored");
    stored->SetPropertyCString("_54656C", "03-9");  // "Tel"
    HString text("%Name%:%Tel%");
    ReplaceRecordTags(stored, text, false);
    EXPECT_EQ("Kato %Tel%:03-9", Str(text));
}

TEST_F(TemplatePlaceholdersTest, CustomerTagsFromPersonAndCompany)
{
    HObject* text = AddItem(false, "Text");
    HObject* date = AddItem(false, "Date");
    HObject* multi = AddItem(false, "Select", true);
    HObject* rank = AddItem(true, "Text");
    uint32_t companyCid = 0;
    HObject* company = AddCustomer("Acme", true, &companyCid);
    company->SetPropertyCString("Code", "C-1");
    // Sections belong to the company, and the person refers to one by SectionID. %Section%
    // therefore needs both records.
    HObject* sections = GetChildObject(company, "Sections", kInterfaceCollection, "List");
    HObject* section = CreateStoredObject("Object", sections);
    ToCollection(sections)->Add(ToPersist(section));
    section->SetPropertyCString("Name", "Sales");
    uint32_t personCid = 0;
    // The name, like the item text further down, contains a customer placeholder, to show that
    // inserted values are not searched here either.
    HObject* person = AddCustomer("Kato %CustomerCode%", false, &personCid);
    person->SetPropertyCString("Code", "P-7");
    person->SetPropertyInt("SectionID", static_cast<int32_t>(section->GetOID()));
    HValue v;
    SetItemValues(person, text, {HValue("note %CompanyCode%")});
    SetItemValues(person, date, {v.SetDate(HDate(2026, 2, 3))});
    SetItemValues(person, multi, {HValue("red"), HValue("blue")});
    SetItemValues(company, rank, {HValue("A")});

    auto tag = [](HObject* item) { return "%CustomerItem%" + std::to_string(item->GetOID()) + "%"; };
    // An item id that no definition knows (999) is replaced by nothing, while %CustomerItem%x has
    // no number and no closing sign, so it is no placeholder and stays.
    const std::string source = "%Section%|%CustomerCode%|%CompanyCode%|" + tag(text) + "|" + tag(date) + "|" +
                               tag(multi) + "|" + tag(rank) + "|%CustomerItem%999%|%CustomerItem%x";
    HTmpObject out;
    HString replaced(source.c_str());
    // The last argument also receives the values found: named ones under the bare name
    // ("Section"), items under the whole placeholder with its percent signs.
    ReplaceCustomerTags(wid_, company, person, replaced, false, &out);
    EXPECT_EQ("Sales|P-7|C-1|note %CompanyCode%|2026/2/3|red, blue|A||%CustomerItem%x", Str(replaced));
    EXPECT_EQ("Sales", Str(out.GetProperty("Section").GetText()));
    EXPECT_EQ("A", Str(out.GetProperty(tag(rank).c_str()).GetText()));

    // An item placeholder counts as person or company by the definition its id is found in.
    // %Section% counts as company although the person holds the link.
    EXPECT_TRUE(HasPersonTags(wid_, HString(tag(date).c_str())));
    EXPECT_FALSE(HasCompanyTags(wid_, HString(tag(date).c_str())));
    EXPECT_TRUE(HasCompanyTags(wid_, HString(tag(rank).c_str())));
    EXPECT_TRUE(HasCompanyTags(wid_, HString("%Section%")));
    EXPECT_FALSE(HasPersonTags(wid_, HString("%CompanyCode%")));

    // No records: every customer placeholder goes.
    HString cleared(source.c_str());
    ReplaceCustomerTags(wid_, nullptr, nullptr, cleared, false, nullptr);
    // Nine parts give eight separators; only the malformed last part is left.
    EXPECT_EQ("||||||||%CustomerItem%x", Str(cleared));

    // Names: persons and their companies.
    person->SetPropertyInt("CompanyID", static_cast<int32_t>(companyCid));
    // Card and data record are separate objects, so the link to the company is set on both.
    FindCustomerCard(wid_, true, personCid)->SetPropertyInt("CompanyID", static_cast<int32_t>(companyCid));
    HString names("%Customer% / %Company%");
    // The id 9999 has no card and adds nothing. As one name was found, the fallback text is not
    // used.
    ReplaceCustomerNameTags(wid_, {personCid, 9999}, names, false, "fallback");
    EXPECT_EQ("Kato %CustomerCode% / Acme", Str(names));
    HString fallback("%Customer%");
    ReplaceCustomerNameTags(wid_, {}, fallback, false, "From Name");
    EXPECT_EQ("From Name", Str(fallback));

    // Blocked for the login user: empty even with records.
    HObject* application = GetCustomerApplication(wid_);
    // Switching the access row on without listing anybody shuts out the login user, and the
    // records passed in are then not used.
    application->SetPropertyInt("Access", 1);
    HString blocked(source.c_str());
    ReplaceCustomerTags(wid_, company, person, blocked, false, nullptr);
    EXPECT_EQ("||||||||%CustomerItem%x", Str(blocked));

    // Loaded from their data files, which are closed afterwards.
    application->SetPropertyInt("Access", 0);
    // From here on the test goes by ids and fetches what it needs anew, instead of using the
    // record pointers from above.
    Reopen();
    // A customer id alone does not tell which data file holds the record; the card's DBID does.
    auto file = [&](uint32_t cid) { return FindCustomerCard(wid_, false, cid)->GetProperty("DBID").GetDWord(); };
    HString loaded("%CustomerCode%/%CompanyCode%");
    ReplaceCustomerTagsOf(wid_, personCid, file(personCid), companyCid, file(companyCid), loaded, false);
    EXPECT_EQ("P-7/C-1", Str(loaded));
    HString first("%CustomerCode%");
    HString second("%CompanyCode%");
    std::vector<HString*> texts{&first, &second};
    // The texts are changed in place through their pointers. Customer id 0 stands for no company,
    // so %CompanyCode% is emptied and the joined result is "P-7|".
    ReplaceCustomerTagsInTexts(wid_, personCid, file(personCid), 0, 0, texts, false);
    EXPECT_EQ("P-7|", Str(first) + "|" + Str(second));
    // A file the request has open keeps what it changed.
    HObject* changed = GetCustomerData(wid_, file(personCid), personCid, true);
    // Not committed yet, so "P-8" exists only in the open file. Reading the stored copy would give
    // P-7, and closing the file after use would lose the change.
    changed->SetPropertyCString("Code", "P-8");
    HString again("%CustomerCode%");
    ReplaceCustomerTagsOf(wid_, personCid, file(personCid), 0, 0, again, false);
    EXPECT_EQ("P-8", Str(again));
    EXPECT_EQ("P-8", Str(changed->GetProperty("Code").GetText()));
}

}  // namespace
