// A person whose old telephone entry the index had lost gets a new number:
// both the telephone index and the customer search find the new number.

#include <gtest/gtest.h>

#include "addressbook/CustomerIndexes.h"
#include "objdb/HMap.h"
#include "search/HCustomerSearch.h"
#include "tests/addressbook/AddressBookTestSupport.h"

namespace {

// Telephone numbers live in two places, the person's record and the telephone index. The test
// makes them disagree, changes the number and then asks the index and the search separately.
class CustomerTelUpdateSearchTest : public abtest::AddressBookTest {
protected:
    CustomerTelUpdateSearchTest() : abtest::AddressBookTest("lr-telsearch") {}
};

TEST_F(CustomerTelUpdateSearchTest, NewNumberIsFoundAfterALostOldEntry)
{
    HObject* card = CreateCustomerCard(wid_, "Taro", false);
    const uint32_t cid = card->GetOID();
    const uint32_t dbid = card->GetProperty("DBID").GetDWord();
    HObject* person = CreateCustomerData(wid_, dbid, cid, false);
    person->SetPropertyCString("Name", "Taro");
    AddTelIndexEntries(wid_, dbid, cid, "03-1111-2222", false);
    SetRecordTexts(person, "Tels", {HString("03-1111-2222")});
    // Index keys hold digits only, so "03-1111-2222" is removed as "0311112222". The assertion
    // makes sure the entry really was there and is now lost.
    ASSERT_TRUE(RemoveCustomerIndexEntry(GetCustomerTelIndex(wid_, true), "0311112222", cid));
    Reopen();

    person = GetCustomerData(wid_, dbid, cid, true);
    // The index is updated first, while the record passed in still holds the old number. Only then
    // is the new one written.
    UpdateTelIndex(wid_, dbid, cid, person, "045-555-6666", false);
    SetRecordTexts(person, "Tels", {HString("045-555-6666")});
    Reopen();

    HObject* entry = FindCustomerIndexEntry(GetCustomerTelIndex(wid_, false), "0455556666", cid);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(dbid, entry->GetProperty("DBID").GetDWord());

    HCustomerSearch search(*system_);
    search.workspaceId = wid_;
    // Limits the search to the person's own data file.
    search.dataFile = int32_t(dbid);
    search.AddCondition(3, "Tel", HValue("045-555-6666"), HSearchCondition::kText);
    search.Search();
    ASSERT_EQ(search.results.GetCount(), 1);
    EXPECT_EQ(search.results.GetAt(0)->oid, cid);
}

}  // namespace
