// The customer search over a scratch address book: the group filter, the
// company and multi-value conditions, the walk over a data file with its
// rows, pages and totals, and the export, whose bytes Python's csv module
// reads back.
#include "search/HCustomerSearch.h"
#include "search/SearchFactory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "addressbook/CustomerDatabase.h"
#include "markup/OutputSink.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HVector.h"
#include "platform/PlatformStdout.h"
#include "system/SystemAccess.h"
#include "tests/addressbook/AddressBookTestSupport.h"
#include "tests/markup/OutputSinkTestSupport.h"
#include "tests/search/SearchTestSupport.h"
#include "program/Wiring.h"

namespace {

// `FillBook` makes a small book and the tests run `HCustomerSearch` over it in growing steps:
// single matches on a record, a walk over a data file with its pages and totals, then the export.
// The search objects are built directly, with their public fields set by hand, so no stored search
// state is needed except where paging reads one.
class CustomerSearchTest : public abtest::AddressBookTest {
protected:
    CustomerSearchTest() : abtest::AddressBookTest("lr-custsearch") {}

    // A customer with its card, data record and reading-index entry.
    HObject* NewCustomer(const char* name, const char* yomi, HObject* company = nullptr)
    {
        HObject* card = CreateCustomerCard(wid_, name, company == nullptr && companyNext_);
        const uint32_t dbid = card->GetProperty("DBID").GetDWord();
        // Only a call made through `NewCompany` gives a company. Passing a company always makes a
        // person, whatever the flag says.
        const bool isCompany = company == nullptr && companyNext_;
        HObject* record = CreateCustomerData(wid_, dbid, card->GetOID(), isCompany);
        record->SetPropertyCString("Name", name);
        record->SetPropertyCString("Yomi", yomi);
        if (company != nullptr) {
            record->SetPropertyInt("CompanyID", company->GetProperty("CID").GetInt());
            // The person's own data file number is entered for the company, so this helper needs
            // both to lie in the same file, as they do in this small book.
            record->SetPropertyInt("CompanyDB", int32_t(dbid));
        }
        HObject* index = isCompany ? GetCompanyYomiIndex(wid_, true) : GetPersonYomiIndex(wid_, true);
        HObject* entry = CreateStoredObject("Object", index);
        entry->SetPropertyInt("CID", int32_t(card->GetOID()));
        entry->SetPropertyInt("DBID", int32_t(dbid));
        HString key;
        MakeYomiKey(yomi, key);
        HValue k(key);
        // An answer of 1 means a new entry went in, so each reading used in the book has to give a
        // key of its own.
        EXPECT_EQ(1, ToMap(index)->Insert(k, entry));
        dbid_ = dbid;
        return record;
    }
    // The flag is raised for just one call, so later customers are persons again.
    HObject* NewCompany(const char* name, const char* yomi)
    {
        companyNext_ = true;
        HObject* record = NewCustomer(name, yomi);
        companyNext_ = false;
        return record;
    }
    // The vector is created beneath the record, filled, and then attached under the given name.
    // This is how telephones, mail addresses and users get several values.
    static void SetValues(HObject* record, const char* name, const std::vector<HValue>& values)
    {
        HObject* vector = CreateStoredObject("Items", record);
        for (const HValue& v : values)
            ToVector(vector)->Add(v);
        record->SetObject(name, vector);
    }
    static HValue T(const char* text) { return HValue(text); }
    static HValue I(int32_t n) { return HValue().SetInt(n); }

    // The standard book: one company with two persons, one person without a
    // company.
    void FillBook()
    {
        acme_ = NewCompany("Acme", "あくめ");
        SetValues(acme_, "Tels", {T("03-1111-2222")});
        // The company is in group 7, while Taro and Hanako are in group 3 and Jiro in none. The
        // group filter and the totals below count on these numbers.
        acme_->SetPropertyInt("CGID", 7);
        taro_ = NewCustomer("Taro", "たろう", acme_);
        SetValues(taro_, "Tels", {T("090-1234-5678"), T("03-9999-0000")});
        SetValues(taro_, "Mails", {T("taro@example.com")});
        taro_->SetPropertyInt("CGID", 3);
        jiro_ = NewCustomer("Jiro \"J\"", "じろう", acme_);
        SetValues(jiro_, "Mails", {T("jiro@example.com"), T("j2@example.com")});
        // Jiro has mail addresses but is stopped, and Hanako has no address at all, so each fails
        // the mailing test for a different reason.
        jiro_->SetPropertyInt("Stop", 1);
        hana_ = NewCustomer("Hanako", "はなこ");
        // Bob, and a user that is gone.
        SetValues(hana_, "UIDs", {I(int32_t(uids_[1])), I(999999)});
        hana_->SetPropertyInt("CGID", 3);
    }

    bool companyNext_ = false;
    // The data file of the customer made last. The tests use it for the whole book.
    uint32_t dbid_ = 0;
    // Pointers into the open database. A test that calls `Reopen` takes what it needs from them
    // beforehand.
    HObject* acme_ = nullptr;
    HObject* taro_ = nullptr;
    HObject* jiro_ = nullptr;
    HObject* hana_ = nullptr;
};

TEST_F(CustomerSearchTest, GroupFilterAndCompanyConditions)
{
    FillBook();
    HCustomerSearch search(*system_);
    search.workspaceId = wid_;
    // 0: persons only; -1: companies only; a group id: its members.
    EXPECT_EQ(search.MatchAll(taro_), 1);
    EXPECT_EQ(search.MatchAll(acme_), 0);
    search.group = -1;
    EXPECT_EQ(search.MatchAll(acme_), 1);
    EXPECT_EQ(search.MatchAll(hana_), 0);
    search.group = 3;
    EXPECT_EQ(search.MatchAll(hana_), 1);
    EXPECT_EQ(search.MatchAll(jiro_), 0);
    // The group filter of 3 is still on, so both must hold: Hanako lists Bob among her users, and
    // Taro is in the group but has no users.
    search.user = I(int32_t(uids_[1]));
    EXPECT_EQ(search.MatchAll(hana_), 1);
    EXPECT_EQ(search.MatchAll(taro_), 0);

    // In these rows operator 1 finds a part of the text, 2 asks that no value contains it, and 3
    // and 12 compare the whole value. Telephone numbers match with or without dashes:
    // "09012345678" finds "090-1234-5678". A customer without a company or mail address is
    // compared as an empty value.
    struct Case {
        const char* name;
        int32_t op;
        const char* value;
        HObject* customer;
        int expected;
    } cases[] = {
        {"Name", 1, "Acme", acme_, 0},  // a person-only name
        {"Name", 1, "Tar", taro_, 1},
        {"Company", 3, "Acme", taro_, 1},
        {"Company", 3, "Acme", acme_, 1},
        {"Company", 12, "", hana_, 1},  // no company: the empty value
        {"Company", 1, "Acme", hana_, 0},
        {"CompanyCGID", 3, "7", taro_, 1},
        {"Tel", 1, "09012345678", taro_, 1},
        {"Tel", 1, "090-1234", taro_, 1},
        {"Tel", 3, "0312345678", taro_, 0},
        {"CompanyTel", 3, "03-1111-2222", taro_, 1},
        {"CompanyTel", 3, "0311112222", acme_, 1},
        {"Mail", 1, "example.com", jiro_, 1},
        {"Mail", 3, "jiro@example.com", jiro_, 0},  // every address must equal
        {"Mail", 2, "taro", jiro_, 1},
        {"Mail", 12, "", hana_, 1},
    };
    HCustomerSearch one(*system_);
    one.workspaceId = wid_;
    for (const Case& c : cases) {
        // One search object serves all rows, so the condition of the row before has to go first.
        one.conditions.RemoveAll();
        one.AddCondition(c.op, c.name, HValue(c.value), HSearchCondition::kText);
        HSearchCondition* condition = one.conditions.GetItems().GetHead();
        EXPECT_EQ(one.MatchCondition(c.customer, *condition), c.expected) << c.name << " " << c.value;
    }

    // Users by name.
    one.conditions.RemoveAll();
    one.AddCondition(1, "User", I(0), HSearchCondition::kUser);
    // The condition is added as a user condition and only then given a name as its value, which
    // makes the match go by user name. Hanako's second user id belongs to nobody and must not
    // prevent the match on Bob.
    one.conditions.GetItems().GetHead()->value = T("Bob");
    EXPECT_EQ(one.MatchCondition(hana_, *one.conditions.GetItems().GetHead()), 1);

    // Receiving mail: no stop, some addresses.
    HCustomerSearch mailing(*system_);
    mailing.mode = HCustomerSearch::kModeReceivesMail;
    EXPECT_EQ(mailing.MatchAll(taro_), 1);
    EXPECT_EQ(mailing.MatchAll(jiro_), 0);
    EXPECT_EQ(mailing.MatchAll(hana_), 0);
}

TEST_F(CustomerSearchTest, SearchOneDataFileThenPageAndTotal)
{
    FillBook();
    const uint32_t dbid = dbid_;
    // Read before `Reopen`, since `hana_` belongs to the database as it was opened until then.
    const uint32_t hanaCid = uint32_t(hana_->GetProperty("CID").GetInt());
    Reopen();

    HCustomerSearch search(*system_);
    search.workspaceId = wid_;
    search.dataFile = int32_t(dbid);
    search.Search();
    EXPECT_EQ(search.count, 3) << "three persons";
    // One call handles one data file and then steps the number down by one, so files are walked
    // from the highest number to the lowest and the field tells where to go on.
    EXPECT_EQ(search.dataFile, int32_t(dbid) - 1);
    ASSERT_EQ(search.results.GetCount(), 3);
    EXPECT_EQ(search.results.GetAt(0)->oid, hanaCid) << "customer ids descending";
    EXPECT_EQ(search.results.GetAt(0)->dbid, dbid);

    HObject* root = system_->GetObject("lr");
    HObject* stored = CreateStoredObject("Object", root);
    root->SetObject("CustomerSearchState", stored);
    search.SaveState(stored);
    // The saved result is keyed by customer id and holds the data file number, which is enough to
    // find the record again.
    EXPECT_EQ(ToRecord(stored->GetObject("Result"))->GetField(int32_t(hanaCid)).GetInt(), int32_t(dbid));

    HCustomerSearch pages(*system_);
    // A start id of 0 begins at the first hit. Of the three hits, a page of two leaves one.
    pages.ShowPage(stored, 2, HValue(), 0);
    ASSERT_EQ(pages.results.GetCount(), 2);
    EXPECT_EQ(pages.results.GetAt(0)->oid, hanaCid);
    // `next` is the id of the first hit not shown, here the third, and it is the start id for the
    // following page.
    EXPECT_EQ(pages.results.next.GetInt(), int32_t(search.results.GetAt(2)->oid));
    pages.ShowPage(stored, 2, HValue(), search.results.GetAt(2)->oid);
    ASSERT_EQ(pages.results.GetCount(), 1);
    // `prev` is the start id of the page before: two hits back from the third is the first,
    // Hanako.
    EXPECT_EQ(pages.results.prev.GetInt(), int32_t(hanaCid));

    // Totals by group (item 0, keyed by the group id).
    HCustomerSearch totals(*system_);
    totals.workspaceId = wid_;
    totals.mode = HLRSearchManager::kModeTotalItems;
    totals.totalGroup = 1;
    totals.dataFile = int32_t(dbid);
    totals.Search();
    HTotalItem* groups = totals.totalItems.FindItem(0);
    ASSERT_NE(groups, nullptr);
    // Options are keyed by the group id as text. Group 3 has Taro and Hanako. The company's group
    // 7 plays no part, as the default filter takes persons only.
    EXPECT_EQ(groups->FindOption("3")->count, 2);
    // In this mode the search only counts and collects no result rows.
    EXPECT_EQ(totals.results.GetCount(), 0);
}

using searchtest::ReadWithPythonCsv;

TEST_F(CustomerSearchTest, PersonExportIsCsvThatPythonReads)
{
    FillBook();
    Reopen();
    struct RawLineFeeds : HSystemOutputHooks {
        bool WriteRawLineFeed() override
        {
            WriteOutput("\n");
            return true;
        }
    } raw;
    // The hook and the buffer are set up before the export and taken down in the reverse order,
    // with the text fetched before the buffer is cleared.
    SetOutputSystem(&raw);
    SetOutputBuffering(1, 0);
    ClearOutputBuffer();

    HCustomerSearch search(*system_);
    search.workspaceId = wid_;
    // The order of this list is the order of the cells in each row.
    for (const char* column : {"PersonName", "CompanyName", "PersonMail", "Post", "PersonTel", "PersonUser"}) {
        HLRExportItem* item = new HLRExportItem();
        item->item = column;
        search.exportItems.AddTail(item);
    }
    search.Export();
    HString bytes;
    GetOutputBufferText(bytes);
    ClearOutputBuffer();
    SetOutputBuffering(0, 0);
    SetOutputSystem(nullptr);

    // Hanako's unknown second user leaves no mark in her last cell, which holds only "Bob".
    // Several values of one cell are parted by a line feed inside the quotes, and a quote within a
    // name is doubled.
    const std::string csv(bytes.GetText(), size_t(bytes.GetLength()));
    // Reading order: じろう, たろう, はなこ; every cell quoted, LF row ends.
    EXPECT_EQ(csv,
              "\"Jiro \"\"J\"\"\",\"Acme\",\"jiro@example.com\nj2@example.com\",\"配信停止\",\"\",\"\"\n"
              "\"Taro\",\"Acme\",\"taro@example.com\",\"\",\"090-1234-5678\n03-9999-0000\",\"\"\n"
              "\"Hanako\",\"\",\"\",\"\",\"\",\"Bob\"\n");
    // Each row starts with its number of cells, 6, which shows that line feeds and quotes inside a
    // cell have not split it. The helper shows such a line feed as "/".
    EXPECT_EQ(ReadWithPythonCsv(csv, dir_),
              "6 Jiro \"J\"|Acme|jiro@example.com/j2@example.com|配信停止||\n"
              "6 Taro|Acme|taro@example.com||090-1234-5678/03-9999-0000|\n"
              "6 Hanako|||||Bob\n");
}

TEST(SearchRootTest, TheApplicationObjectHoldsOneCustomerSearch)
{
    // The factory must be known before the application object is wired, because the wiring is
    // where the searches come from.
    SetLRSearchFactory(MakeLRSearch);
    HLRSystem system;
    WireApplicationObject(system);
    HObject* search = system.GetObject("customersearch");
    EXPECT_NE(dynamic_cast<HCustomerSearch*>(search), nullptr);
    // The name is found in either spelling of upper and lower case, and both lead to the same
    // object, not to a new search per request.
    EXPECT_EQ(system.GetObject("CustomerSearch"), search) << "the same object all run";
    EXPECT_NE(system.GetObject("MailSearch"), nullptr);
    EXPECT_NE(system.GetObject("FormSearch"), nullptr);
    SetLRSearchFactory(nullptr);
    HLRSystem without;
    WireApplicationObject(without);
    // Without a factory the wiring still succeeds, and asking for the search gives null.
    EXPECT_EQ(without.GetObject("CustomerSearch"), nullptr);
}

}  // namespace
