// Company and person definitions: fixed items, free items of every type,
// their access restriction, the list settings and the company switch.

#include <gtest/gtest.h>

#include <string>

#include "addressbook/CustomerDefinition.h"
#include "core/ErrorCodes.h"
#include "objdb/HVector.h"
#include "tests/addressbook/AddressBookTestSupport.h"

namespace {

using abtest::AddressBookTest;

// The inner GetText yields a string object and the outer one its characters. Copying them into a
// std::string makes EXPECT_EQ compare contents instead of pointers.
std::string Text(const HValue& value) { return value.GetText().GetText(); }

// Adds nothing to the shared fixture; the name just groups these tests. The request values are put
// in place with Arg, and the setters under test take little more than the workspace id.
class CustomerDefinitionTest : public AddressBookTest {};

TEST_F(CustomerDefinitionTest, FixedItemsAndTheirSwitches)
{
    Arg("Item", "Code");
    Arg("Type", 1);
    Arg("Prefix", "K-");
    SetCompanyFixedItem(wid_);
    HObject* code = GetCompanyDefinition(wid_, true)->GetObject("Code");
    EXPECT_EQ(1, code->GetProperty("Manual").GetInt());
    // The prefix was sent but must not be stored, because with Type 1 the codes are entered by
    // hand and a prefix has no use.
    EXPECT_TRUE(code->GetProperty("Prefix").IsEmpty());
    // Back to automatic numbering: the prefix is stored, the counter kept.
    OpenCustomerCodeIndexFile(wid_, true)->SetPropertyInt("Code", 41);
    // Starts a new request. Without this the values of the previous one would still be in the
    // list.
    arguments_.RemoveAll();
    Arg("Item", "Code");
    Arg("Type", 0);
    Arg("Prefix", "K-");
    SetCompanyFixedItem(wid_);
    // Switching back removes the property instead of storing 0, so its absence is what stands for
    // automatic numbering.
    EXPECT_TRUE(code->GetProperty("Manual").IsEmpty());
    EXPECT_EQ("K-", Text(code->GetProperty("Prefix")));
    // The counter lives in the index file, apart from the definition, so changing the kind of
    // numbering must leave the 41 alone.
    EXPECT_EQ(41, OpenCustomerCodeIndexFile(wid_, true)->GetProperty("Code").GetInt());

    struct Case {
        const char* item;
        const char* argument;
        const char* child;
        const char* property;
    };
    const Case cases[] = {{"Yomi", "Necessary", "Yomi", "Necessary"},
                          {"Post", "Default", "Post", "Default"},
                          {"Section", "Disable", "Section", "Disable"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        // On comes before off, so the second round has to undo a setting that is really there.
        for (int on : {1, 0}) {
            arguments_.RemoveAll();
            Arg("Item", c.item);
            Arg(c.argument, on);
            SetPersonFixedItem(wid_);
            EXPECT_EQ(on, GetPersonDefinition(wid_, true)->GetObject(c.child)->GetProperty(c.property).GetInt());
        }
    }
    arguments_.RemoveAll();
    Arg("Item", "File");
    // The size arrives as text, as request values do, and is read back as the number 2048.
    Arg("Size", "2048");
    SetPersonFixedItem(wid_);
    EXPECT_EQ(2048, GetPersonDefinition(wid_, true)->GetObject("File")->GetProperty("Size").GetInt());
    // Companies have no "Post"; unknown items change nothing.
    arguments_.RemoveAll();
    Arg("Item", "Post");
    Arg("Default", 1);
    SetCompanyFixedItem(wid_);
    // The same request is valid for persons, so this shows that the company setter does not create
    // a child for an item it does not know.
    EXPECT_EQ(nullptr, GetCompanyDefinition(wid_, true)->GetObject("Post"));
}

TEST_F(CustomerDefinitionTest, ItemsOfEveryTypeAndTheirErrors)
{
    Arg("Type", "Select");
    Arg("Name", "Rank");
    // Options are split at CR LF as well as at a bare LF, and blank lines are dropped: the four
    // lines A, blank, B and C leave three options.
    Arg("Options", "A\r\n\r\nB\nC");
    Arg("Multiple", 1);
    Arg("Line", 2);
    Arg("Necessary", 1);
    const HValue id = AddPersonItem(wid_);
    // A successful add returns the new item's id as an integer. The rest of the test needs that
    // id, hence the ASSERT.
    ASSERT_EQ(HValue::kInt, id.GetType());
    const uint32_t iid = id.GetDWord();
    HObject* item = FindPersonItem(wid_, true, iid);
    EXPECT_EQ("Select", Text(item->GetProperty("Type")));
    EXPECT_EQ(3, ToVector(item->GetObject("Options"))->GetCount());
    EXPECT_EQ(2, item->GetProperty("Line").GetInt());
    EXPECT_EQ(1, item->GetProperty("Necessary").GetInt());

    // An empty option list, a blank name and a bad number default are
    // refused and change nothing.
    struct Case {
        const char* type;
        const char* name;
        const char* options;
        const char* numberDefault;
        int code;
    };
    // Each row is wrong in one way: option lines that are all blank, a name made of a full-width
    // and an ordinary space, and a default that begins like a number but ends in a letter.
    const Case refused[] = {{"Select", "Rank", "\n\n", "", RequestError::BlankText},
                            {"Text", "　 ", "", "", RequestError::BlankText},
                            {"Number", "Size", "", "12a", LrError::NotANumber}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.type);
        arguments_.RemoveAll();
        Arg("Type", c.type);
        Arg("Name", c.name);
        Arg("Options", c.options);
        Arg("Default", c.numberDefault);
        const int before = ToCollection(GetPersonItems(wid_, true))->GetCount();
        EXPECT_EQ(c.code, systest::ThrownCode([&] { AddPersonItem(wid_); }));
        // The same bad request goes to the existing item too. Its type must still be Select
        // afterwards, so the check has to come before the first property is written.
        EXPECT_EQ(c.code, systest::ThrownCode([&] { ModifyPersonItem(wid_, iid); }));
        EXPECT_EQ(before, ToCollection(GetPersonItems(wid_, true))->GetCount());
        EXPECT_EQ("Select", Text(item->GetProperty("Type")));
    }
    arguments_.RemoveAll();
    Arg("Type", "Memo");
    Arg("Name", "x");
    // An unknown type is answered with an empty value, not with an exception, so callers have to
    // look at the result.
    EXPECT_TRUE(AddCompanyItem(wid_).IsEmpty());

    // A Text item turned into a Number keeps its columns, unused.
    arguments_.RemoveAll();
    Arg("Type", "Text");
    Arg("Name", "Note");
    Arg("Cols", "40");
    Arg("Rows", "5");
    const uint32_t note = AddCompanyItem(wid_).GetDWord();
    arguments_.RemoveAll();
    Arg("Type", "Number");
    Arg("Name", "Note");
    Arg("Default", "1.5");
    ModifyCompanyItem(wid_, note);
    HObject* modified = FindCompanyItem(wid_, true, note);
    EXPECT_EQ("Number", Text(modified->GetProperty("Type")));
    EXPECT_EQ(40, modified->GetProperty("Cols").GetInt());
    // The default is kept as the text that was entered, 1.5, although it has to pass as a number.
    EXPECT_EQ("1.5", Text(modified->GetProperty("Default")));

    arguments_.RemoveAll();
    Arg("Type", "Date");
    Arg("Name", "Since");
    Arg("Default", 1);
    const uint32_t since = AddPersonItem(wid_).GetDWord();
    // For a Date item the default is a switch and not a date. Input was not sent and therefore
    // stays absent.
    EXPECT_EQ(1, FindPersonItem(wid_, true, since)->GetProperty("Default").GetInt());
    EXPECT_TRUE(FindPersonItem(wid_, true, since)->GetProperty("Input").IsEmpty());

    // Company and person items are looked up in separate lists: an id issued for a person item is
    // not found among the companies, and the company item's id below is not found among the
    // persons.
    EXPECT_EQ(LrError::CompanyItemNotFound, systest::ThrownCode([&] { FindCompanyItem(wid_, true, since); }));
    EXPECT_EQ(LrError::PersonItemNotFound, systest::ThrownCode([&] { ModifyPersonItem(wid_, 999999); }));
    EXPECT_EQ(LrError::PersonItemNotFound, systest::ThrownCode([&] { SetPersonItemAccess(wid_, note, true, {}, {}); }));
    DeletePersonItem(wid_, since);
    EXPECT_EQ(LrError::PersonItemNotFound, systest::ThrownCode([&] { FindPersonItem(wid_, true, since); }));
}

TEST_F(CustomerDefinitionTest, ItemAccessAndCompanySwitch)
{
    Arg("Type", "Text");
    Arg("Name", "Secret");
    const uint32_t iid = AddCompanyItem(wid_).GetDWord();
    // The lists name the users and the groups that the restriction refers to, in that order.
    SetCompanyItemAccess(wid_, iid, true, {uids_[0]}, {7});
    HObject* item = FindCompanyItem(wid_, true, iid);
    EXPECT_EQ(1, item->GetProperty("Access").GetInt());
    EXPECT_EQ(1, ToVector(item->GetObject("UIDs"))->GetCount());
    EXPECT_EQ(7, ToVector(item->GetObject("GIDs"))->GetAt(0).GetInt());
    // Lifting the restriction removes the switch and the user list together, so no old ids remain
    // to come back later.
    SetCompanyItemAccess(wid_, iid, false, {}, {});
    EXPECT_TRUE(item->GetProperty("Access").IsEmpty());
    EXPECT_EQ(nullptr, item->GetObject("UIDs"));

    // The switch is stored in its negative form: 1 means companies are off, and no value means
    // they are on.
    SetCompanyDisable(wid_);
    EXPECT_EQ(1, GetCustomerApplication(wid_)->GetProperty("CompanyDisable").GetInt());
    SetCompanyEnable(wid_);
    EXPECT_TRUE(GetCustomerApplication(wid_)->GetProperty("CompanyDisable").IsEmpty());
    // Without a current workspace view nothing is switched off.
    EXPECT_EQ(0, IsCompanyDisabled());
}

TEST_F(CustomerDefinitionTest, ViewSettingsComeFromTheRequest)
{
    // The fixture has to provide at least one company item, since the head of this list is used
    // without a check.
    HCollection* items = ToCollection(GetCompanyItems(wid_, true));
    const uint32_t address = items->GetHead()->GetOID();
    Arg("Rows", "30");
    Arg("CompanyTel", "1");
    // Free items have no fixed argument name, so their id serves as one: for id 12 the column is
    // switched by "12" and its length is given by "Length12".
    Arg(std::to_string(address).c_str(), "1");
    Arg(("Length" + std::to_string(address)).c_str(), "20");
    Arg("Stop", "1");
    Arg("Company", "1");
    SetCustomerView(wid_);
    HObject* root = OpenCustomerFile(wid_, true);
    EXPECT_EQ("30", Text(root->GetProperty("Rows")));
    // The request says that the company column is wanted, while the file records that it is not.
    // An argument of 1 therefore leaves NoCompany empty, and a missing one sets it to 1.
    EXPECT_TRUE(root->GetProperty("NoCompany").IsEmpty());
    EXPECT_EQ("20", Text(items->GetHead()->GetProperty("Length")));
    EXPECT_EQ("1", Text(GetPersonDefinition(wid_, true)->GetObject("Post")->GetProperty("View")));

    // No request values: every column off and no company column.
    arguments_.RemoveAll();
    SetCustomerView(wid_);
    EXPECT_TRUE(root->GetProperty("Rows").IsEmpty());
    EXPECT_EQ(1, root->GetProperty("NoCompany").GetInt());
    EXPECT_TRUE(GetCompanyDefinition(wid_, true)->GetObject("Tel")->GetProperty("View").IsEmpty());
    EXPECT_TRUE(GetPersonDefinition(wid_, true)->GetObject("Section")->GetProperty("View").IsEmpty());
    EXPECT_TRUE(items->GetHead()->GetProperty("View").IsEmpty());
    // The length goes with the column, so a hidden item does not keep its old 20.
    EXPECT_TRUE(items->GetHead()->GetProperty("Length").IsEmpty());
}

}  // namespace
