// The address-book files of a workspace: creation, data-file allocation,
// lookups, keys, the reading maps and their cursors, and the errors of
// missing files.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "addressbook/CustomerClasses.h"
#include "addressbook/CustomerDatabase.h"
#include "core/ErrorCodes.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HStringMap.h"
#include "tests/addressbook/AddressBookTestSupport.h"
#include "platform/PlatformFault.h"

namespace {

namespace fs = std::filesystem;
using abtest::AddressBookTest;

// A customer as the editing logic creates its storage.
HObject* NewCustomer(uint32_t wid, const char* name, bool company)
{
    // The card comes first because creating it chooses the data file: its "DBID" says in which
    // file the record goes, and the card's object id becomes the key of the record. The card is
    // returned, not the record.
    HObject* card = CreateCustomerCard(wid, name, company);
    HObject* record = CreateCustomerData(wid, card->GetProperty("DBID").GetDWord(), card->GetOID(), company);
    record->SetPropertyCString("Name", name);
    return card;
}

// An index entry of a customer under key in a text map; its object id.
uint32_t AddEntry(HObject* map, const char* key, HObject* card)
{
    // "CID" and "DBID" lead from the entry to the customer's card and data file. The returned id
    // is the entry's own and differs from the customer's, which matters where a cursor's "NID" and
    // "PID" are compared.
    HObject* entry = CreateStoredObject("Object", map);
    entry->SetPropertyInt("CID", static_cast<int32_t>(card->GetOID()));
    entry->SetPropertyInt("DBID", card->GetProperty("DBID").GetInt());
    HValue k(key);
    EXPECT_EQ(1, ToMap(map)->Insert(k, entry));
    return entry->GetOID();
}

std::string Text(const HValue& value) { return value.GetText().GetText(); }

class CustomerDatabaseTest : public AddressBookTest {};

// Spoils a map's stored count, as an interrupted write could.
struct CountSetter : HCustomerStringMap {
    // m_count is protected, and the language lets a derived struct name it only through itself.
    // The resulting member pointer still applies to an ordinary HCustomerStringMap, so no object
    // of this struct is needed.
    static void Set(HCustomerStringMap* map, int32_t count) { map->*(&CountSetter::m_count) = count; }
};

TEST_F(CustomerDatabaseTest, NewWorkspaceGetsItsFilesAndDefaultDefinitions)
{
    for (const char* name : {"customer", "cindex", "cyomiindex", "cnameindex", "ccodeindex", "ctelindex", "cmailindex"})
        EXPECT_TRUE(fs::is_regular_file(WsFile(name))) << name;
    EXPECT_TRUE(fs::is_directory(dir_ + "/lr/file/ws" + std::to_string(wid_)));
    // The index files exist from the start, but the first data file is made only with the first
    // customer.
    EXPECT_FALSE(fs::exists(WsFile("c1")));

    EXPECT_EQ("アドレス帳", Text(GetCustomerApplication(wid_)->GetProperty("Name")));
    HCollection* person = ToCollection(GetPersonItems(wid_, false));
    ASSERT_EQ(1, person->GetCount());
    HObject* memo = person->GetHead();
    EXPECT_EQ("メモ", Text(memo->GetProperty("Name")));
    EXPECT_EQ("Text", Text(memo->GetProperty("Type")));
    EXPECT_EQ(60, memo->GetProperty("Cols").GetInt());
    EXPECT_EQ(3, memo->GetProperty("Rows").GetInt());
    // A setting that is off is left empty rather than stored as 0.
    EXPECT_TRUE(memo->GetProperty("Necessary").IsEmpty());
    HCollection* company = ToCollection(GetCompanyItems(wid_, false));
    ASSERT_EQ(2, company->GetCount());
    EXPECT_EQ("住所", Text(company->GetHead()->GetProperty("Name")));
    EXPECT_EQ(2, company->GetHead()->GetProperty("Rows").GetInt());
    EXPECT_EQ("URL", Text(company->GetTail()->GetProperty("Name")));
    EXPECT_EQ(1, company->GetTail()->GetProperty("Rows").GetInt());
    EXPECT_EQ(1, GetCompanyDefinition(wid_, false)->GetObject("Tel")->GetProperty("View").GetInt());
    EXPECT_EQ(1, GetCompanyDefinition(wid_, false)->GetObject("Member")->GetProperty("View").GetInt());
    EXPECT_EQ(1, GetPersonDefinition(wid_, false)->GetObject("Company")->GetProperty("View").GetInt());
    EXPECT_EQ(1, GetPersonDefinition(wid_, false)->GetObject("Section")->GetProperty("View").GetInt());
    // The telephone list is a default of companies only; persons start with "Company" and
    // "Section" instead.
    EXPECT_EQ(nullptr, GetPersonDefinition(wid_, false)->GetObject("Tel"));
}

TEST_F(CustomerDatabaseTest, DataFilesTakeTwoThousandNewCustomersEach)
{
    HObject* first = NewCustomer(wid_, "Alpha", false);
    EXPECT_EQ(1, first->GetProperty("DBID").GetInt());
    // A person without a company has -1 here, whereas a company's card leaves the property empty,
    // as checked for Omega below.
    EXPECT_EQ(-1, first->GetProperty("CompanyID").GetInt());
    Reopen();
    EXPECT_TRUE(fs::is_regular_file(WsFile("c1")));
    EXPECT_TRUE(fs::is_directory(dir_ + "/lr/file/ws" + std::to_string(wid_) + "/c1"));

    // Alpha was the first, so counting from 2 to 2000 fills the first file exactly.
    for (int i = 2; i <= 2000; ++i)
        NewCustomer(wid_, "P", false);
    Reopen();
    // A full file does not bring the next one into being; the customer after it does.
    EXPECT_FALSE(fs::exists(WsFile("c2")));
    EXPECT_EQ(2000, OpenCustomerIndexFile(wid_, false)->GetProperty("Count").GetInt());
    // A file keeps the mode of its first open for the rest of the run.
    system_->Close();

    // Customer 2001 opens file 2. "DBID" moves on to 2 and "Count" starts again at 1, as it counts
    // the newest file only, while CountCustomerCards gives 2001 over both files.
    HObject* next = NewCustomer(wid_, "Omega", true);
    const uint32_t cid = next->GetOID();
    EXPECT_EQ(2, next->GetProperty("DBID").GetInt());
    EXPECT_TRUE(next->GetProperty("CompanyID").IsEmpty());
    Reopen();
    EXPECT_TRUE(fs::is_regular_file(WsFile("c2")));
    HObject* root = OpenCustomerIndexFile(wid_, false);
    EXPECT_EQ(2, root->GetProperty("DBID").GetInt());
    EXPECT_EQ(1, root->GetProperty("Count").GetInt());
    EXPECT_EQ(2001, CountCustomerCards(wid_, false));

    HObject* record = GetCustomer(wid_, cid, false);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ("Omega", Text(record->GetProperty("Name")));
    EXPECT_EQ(static_cast<int32_t>(cid), record->GetProperty("CID").GetInt());
    EXPECT_FALSE(record->GetProperty("CTime").IsEmpty());
    EXPECT_FALSE(record->GetProperty("MTime").IsEmpty());
    HString name;
    EXPECT_TRUE(GetCustomerDataFileName(wid_, cid, name));
    EXPECT_STREQ("c2", name.GetText());
    // name still holds "c2" from the call before, so this also shows that a failed lookup clears
    // it and leaves no old file name behind.
    EXPECT_FALSE(GetCustomerDataFileName(wid_, 999999, name));
    EXPECT_TRUE(name.IsEmpty());
    // The files are closed first, so that the check reads what is on disk with no connection of
    // this process still open.
    system_->Close();

    for (const auto& file : fs::directory_iterator(Data("ws" + std::to_string(wid_))))
        EXPECT_EQ("ok\n", IntegrityCheck(file.path().string())) << file.path();
}

TEST_F(CustomerDatabaseTest, LoweredLimitStartsTheNextFileAndNumbersAreNeverReused)
{
    // The limit is lowered to 2, so a change of file can be tested without creating thousands of
    // customers.
    platform::ArmFaults("customers.per-file=2");
    // Each call takes one place: two fit in file 1 and the third goes to file 2.
    EXPECT_EQ(1u, AllocateCustomerDataFile(wid_));
    EXPECT_EQ(1u, AllocateCustomerDataFile(wid_));
    EXPECT_EQ(2u, AllocateCustomerDataFile(wid_));
    // Deletions set "Count" back; the newest file is filled again.
    OpenCustomerIndexFile(wid_, true)->SetPropertyInt("Count", 0);
    // With the count at 0, file 2 has room for two more and the call after them starts file 3.
    // File 1 is not considered again, so a number is not given out twice.
    EXPECT_EQ(2u, AllocateCustomerDataFile(wid_));
    EXPECT_EQ(2u, AllocateCustomerDataFile(wid_));
    EXPECT_EQ(3u, AllocateCustomerDataFile(wid_));
}

TEST_F(CustomerDatabaseTest, LookupsAnswerNullForMissingCardsRecordsAndFiles)
{
    HObject* card = NewCustomer(wid_, "Alpha", false);
    const uint32_t cid = card->GetOID();
    Reopen();
    EXPECT_NE(nullptr, FindCustomerCard(wid_, false, cid));
    EXPECT_NE(nullptr, PeekCustomerCard(wid_, false, cid));
    EXPECT_NE(nullptr, PeekCustomerData(wid_, cid, 1, false));
    // No data file 7 exists, and the reading functions answer null for it instead of throwing or
    // creating it.
    EXPECT_EQ(nullptr, GetCustomerData(wid_, 7, cid, false));
    EXPECT_EQ(nullptr, GetCustomerDataSet(wid_, 7, false));
    EXPECT_EQ(nullptr, GetCustomer(wid_, cid + 1000, false));

    // The card remains, its record is gone from the data file.
    system_->Close();
    HValue key;
    key.SetInt(static_cast<int32_t>(cid));
    // The data index is keyed by the customer id as an integer, and Remove takes the id of the
    // record besides the key. The record is looked up for writing because the same file is
    // changed.
    ToMap(GetCustomerDataIndex(wid_, 1, true))->Remove(key, GetCustomer(wid_, cid, true)->GetOID());
    EXPECT_EQ(nullptr, GetCustomer(wid_, cid, true));
    // Creating a record does not make up for a missing data file: file 9 was not allocated, so the
    // call throws where the lookups return null.
    EXPECT_THROW(CreateCustomerData(wid_, 9, cid, false), HLRException);
    Reopen();

    // Missing index files: the opener's own code.
    fs::remove(WsFile("cmailindex"));
    fs::remove(WsFile("cyomiindex"));
    // A missing index file is an error and not the same as an address nobody has, for which the
    // lookup returns null.
    EXPECT_EQ(LrError::CustomerMailIndexMissing, systest::ThrownCode([&] { FindCustomerByMail(wid_, false, "a@example.com", true); }));
    EXPECT_EQ(LrError::CustomerYomiIndexMissing, systest::ThrownCode([&] { GetPersonYomiIndex(wid_, false); }));
    EXPECT_EQ(LrError::WorkspaceNotFound, systest::ThrownCode([&] { GetCustomerApplication(wid_ + 100); }));
}

TEST_F(CustomerDatabaseTest, KeysOfTelephonesMailsAndReadings)
{
    HString a;
    HString b;
    // Full-width digits and dashes lead to the same key as ASCII ones: the digits become 0 to 9
    // and the dashes are dropped, which gives 0312345678 for both.
    NormalizeTel("０３―１２３４―５６７８", a);
    NormalizeTel("03-1234-5678", b);
    EXPECT_STREQ("0312345678", a.GetText());
    EXPECT_STREQ(a.GetText(), b.GetText());
    // This character is the kana long-vowel mark, not a dash. It is left in the key although it
    // looks much the same.
    NormalizeTel("03ー1234", a);
    EXPECT_STREQ("03ー1234", a.GetText());

    // The display name and the angle brackets fall away, so an address matches however the sender
    // wrote it.
    NormalizeMail("\"Taro Yamada\" <taro@example.com>", a);
    NormalizeMail("taro@example.com", b);
    EXPECT_STREQ("taro@example.com", a.GetText());
    EXPECT_STREQ(a.GetText(), b.GetText());

    // A blank reading gets the key U+FFFD, in bytes EF BF BD. That is above the half-width kana,
    // which end at EF BE 9F, and above ASCII, so in byte order blank readings come last.
    MakeYomiKey("", a);
    EXPECT_STREQ("\xEF\xBF\xBD", a.GetText());
    // The ideographic space counts as blank like space and tab.
    MakeYomiKey(" \t　", a);
    EXPECT_STREQ("\xEF\xBF\xBD", a.GetText());
    // Hiragana and katakana give one key; letters upper-case ASCII.
    MakeYomiKey("やまだ", a);
    MakeYomiKey("ヤマダ", b);
    EXPECT_STREQ(a.GetText(), b.GetText());
    // The key is in half-width kana, where a voiced letter takes two characters: ダ becomes ﾀ and
    // ﾞ, so three letters make four characters.
    EXPECT_STREQ("ﾔﾏﾀﾞ", a.GetText());
    // Full-width letters become ASCII, the space inside is dropped and the rest is put in upper
    // case.
    MakeYomiKey("ｙａｍａ da", a);
    EXPECT_STREQ("YAMADA", a.GetText());
    HValue v;
    NormalizeTelToValue("０-１", v);
    EXPECT_EQ("01", Text(v));
}

TEST_F(CustomerDatabaseTest, MailIndexHoldsOneCustomerPerAddress)
{
    HObject* card = NewCustomer(wid_, "Alpha", false);
    HObject* other = NewCustomer(wid_, "Beta", false);
    HObject* index = GetCustomerMailIndex(wid_, true);
    AddEntry(index, "taro@example.com", card);
    EXPECT_EQ(1, ToMap(index)->ContainsKey(HValue("taro@example.com")));
    (void)other;
    // The id is copied out because the objects loaded so far are not to be used after Reopen.
    const int32_t cid = static_cast<int32_t>(card->GetOID());
    Reopen();
    // The address is normalized before the lookup, so the form with a name finds the entry stored
    // under the bare address.
    HObject* found = FindCustomerByMail(wid_, false, "Taro <taro@example.com>", true);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(cid, found->GetProperty("CID").GetInt());
    // The last argument tells persons from companies: the person's entry is found with true and
    // not with false.
    EXPECT_EQ(nullptr, FindCustomerByMail(wid_, false, "Taro <taro@example.com>", false));
    EXPECT_EQ(nullptr, FindCustomerByMail(wid_, false, "", true));
}

// The reading index and its cursor: prefixes in either kana, blank
// readings last, form-encoded keys, the company filter and recounting.
TEST_F(CustomerDatabaseTest, ReadingCursorPagesByInitial)
{
    HObject* map = GetPersonYomiIndex(wid_, true);
    const char* readings[] = {"あおき", "あべ", "いとう", "アライ", "", "かとう"};
    // Both lists run parallel to readings. cids holds the customers' ids, which the rows show, and
    // entries holds the ids of the index entries, which "NID" and "PID" show.
    std::vector<uint32_t> cids;
    std::vector<int32_t> entries;
    for (const char* reading : readings) {
        HObject* card = NewCustomer(wid_, reading, false);
        cids.push_back(card->GetOID());
        HString key;
        MakeYomiKey(reading, key);
        entries.push_back(static_cast<int32_t>(AddEntry(map, key.GetText(), card)));
    }
    Reopen();

    HObject* cursor = GetPersonYomiIndex(wid_, false)->GetObject("RowSet");
    ASSERT_NE(nullptr, cursor);
    // The cursor keeps its properties from one page to the next. The helper sets only "Initial"
    // and "Rows", so "Head", "HID" and "Skip" stay in force until the test resets them.
    auto page = [&](const char* initial, int rows) {
        std::vector<uint32_t> out;
        HValue v;
        cursor->SetProperty("Initial", HValue(initial));
        cursor->SetProperty("Rows", v.SetInt(rows));
        HIterator* it = ToCollection(cursor)->GetIterator();
        while (it->HasNext())
            out.push_back(static_cast<uint32_t>(it->GetNext()->GetProperty("CID").GetInt()));
        return out;
    };
    const std::vector<uint32_t> hiragana = page("あ", 10);
    // The keys are ｱｵｷ, ｱﾍﾞ and ｱﾗｲ, so the reading entered in katakana sorts among the hiragana
    // ones and comes third.
    EXPECT_EQ((std::vector<uint32_t>{cids[0], cids[1], cids[3]}), hiragana);
    EXPECT_EQ(hiragana, page("ア", 10));
    // "Size" is the number of rows within the initial, not the six of the whole map.
    EXPECT_EQ(3, cursor->GetProperty("Size").GetInt());

    // Every reading: the blank one comes last; a page that ends before it
    // hands out its key as the empty value and still names the entry.
    EXPECT_EQ(5u, page("", 5).size());
    // The sixth row is the blank one, so "Next" is empty although a page follows. Whether there is
    // more has to be read from "NID".
    EXPECT_TRUE(cursor->GetProperty("Next").IsEmpty());
    EXPECT_EQ(entries[4], cursor->GetProperty("NID").GetInt());
    // Keys go out form-encoded; "Head" takes them back. Order: アオキ,
    // アベ, アライ, イトウ, カトウ, blank.
    EXPECT_EQ((std::vector<uint32_t>{cids[0], cids[1]}), page("", 2));
    const HValue next(cursor->GetProperty("Next"));
    const int32_t nid = cursor->GetProperty("NID").GetInt();
    // The page held アオキ and アベ, so the next one starts at アライ, the fourth customer created.
    EXPECT_EQ(entries[3], nid);
    // The key starts with a kana byte, which has to be encoded, so the text begins with a percent
    // sign.
    EXPECT_EQ(Text(next).find('%'), 0u);
    // Key and entry id are handed back together; they name the row at which the page starts.
    cursor->SetProperty("Head", next);
    cursor->SetProperty("HID", HValue().SetInt(nid));
    EXPECT_EQ((std::vector<uint32_t>{cids[3], cids[2]}), page("", 2));
    // Two rows before アライ stands アオキ, so the previous page starts with that entry.
    EXPECT_EQ(entries[0], cursor->GetProperty("PID").GetInt());

    // A page by row number, from the start or (past half) from the end.
    cursor->SetProperty("Head", HValue());
    cursor->SetProperty("HID", HValue());
    // "Head" and "HID" have been cleared, so "Skip" counts from the first row. With six rows, 3, 4
    // and 5 lie at or past the half; a skip of 5 leaves one row, which is why the end of the
    // expected range is cut at 6.
    for (int32_t skip : {3, 4, 5}) {
        cursor->SetProperty("Skip", HValue().SetInt(skip));
        const std::vector<uint32_t> all{cids[0], cids[1], cids[3], cids[2], cids[5], cids[4]};
        EXPECT_EQ(std::vector<uint32_t>(all.begin() + skip, all.begin() + std::min(skip + 2, 6)), page("", 2))
            << "skip " << skip;
    }
    // "Skip" would otherwise stay set on the cursor for later pages.
    cursor->SetProperty("Skip", HValue().SetInt(0));

    // The stored count is put right by setting "Count".
    HObject* writable = GetPersonYomiIndex(wid_, true);
    CountSetter::Set(static_cast<HCustomerStringMap*>(writable), 99);
    EXPECT_EQ(99, writable->GetProperty("Count").GetInt());
    // The value given is not stored: even an empty one makes the map count its entries, and 99
    // turns into 6.
    writable->SetProperty("Count", HValue());
    EXPECT_EQ(6, writable->GetProperty("Count").GetInt());
}

// Inside an initial a page by row number is found through the map's counts
// and holds the rows of the walk; with the company filter, which no index
// serves, the walk finds it.
TEST_F(CustomerDatabaseTest, PagesInsideAnInitialMatchTheWalk)
{
    HObject* map = GetPersonYomiIndex(wid_, true);
    // One customer serves for all the entries, so "CID" cannot tell them apart; the "No" property
    // does.
    HObject* card = NewCustomer(wid_, "x", false);
    const char* initials[] = {"あ", "か", "さ"};
    // The 660 entries give 220 to each initial. With 3 initials and 50 numbers there are 150
    // different keys, so a key is shared by 4 or 5 entries, and pages also have to begin and end
    // correctly among equal keys.
    for (int n = 0; n < 660; n++) {
        HString key;
        MakeYomiKey((std::string(initials[n % 3]) + std::to_string(1000 + n % 50)).c_str(), key);
        HObject* entry = CreateStoredObject("Object", map);
        entry->SetPropertyInt("CID", static_cast<int32_t>(card->GetOID()));
        entry->SetPropertyInt("No", n);
        if (n % 4 == 0)
            entry->SetPropertyInt("CompanyID", 7);
        ASSERT_EQ(1, ToMap(map)->Insert(HValue(key.GetText()), entry));
    }
    Reopen();
    auto* readOnly = dynamic_cast<HStringMap*>(GetPersonYomiIndex(wid_, false));
    ASSERT_NE(nullptr, readOnly);
    // SeekRow succeeds only if the map can go straight to a row by number. Without this check the
    // pages below could match merely because both were found by walking.
    EXPECT_EQ(1, readOnly->SeekRow(330)) << "the map keeps its counts";
    HObject* cursor = readOnly->GetObject("RowSet");
    auto page = [&](int32_t skip, int32_t rows) {
        std::vector<int> out;
        cursor->SetProperty("Initial", HValue("か"));
        cursor->SetProperty("Rows", HValue().SetInt(rows));
        cursor->SetProperty("Skip", HValue().SetInt(skip));
        HIterator* it = ToCollection(cursor)->GetIterator();
        while (it->HasNext())
            out.push_back(it->GetNext()->GetProperty("No").GetInt());
        return out;
    };
    for (int32_t company : {0, 1}) {
        SCOPED_TRACE(company);
        cursor->SetProperty("SearchCompany", HValue().SetInt(company));
        // More rows are asked for than exist, so this is the full walk and the reference for the
        // pages.
        const std::vector<int> all = page(0, 1000);
        // Of the 220 entries, those whose number is divisible by 4 have a company: one in twelve
        // of 660, or 55. The filter leaves them out and 165 remain.
        ASSERT_EQ(company == 0 ? 220u : 165u, all.size());
        // The values include the last row with the filter (164) and without it (219), the start of
        // the last full page (190), and starts at and past the end (220 and 400).
        for (int32_t skip : {1, 29, 110, 164, 190, 219, 220, 400}) {
            // Both ends are limited to the number of rows, so a start past the end expects an
            // empty page. Skip 219 without the filter gives one row, from 219 to 220.
            const size_t from = std::min<size_t>(all.size(), size_t(skip));
            const size_t to = std::min<size_t>(all.size(), from + 30);
            EXPECT_EQ(std::vector<int>(all.begin() + long(from), all.begin() + long(to)), page(skip, 30))
                << "skip " << skip;
        }
    }
}

TEST_F(CustomerDatabaseTest, OldReadingMapSwitchesOrderOnlyWhenWritten)
{
    {
        // Builds a map by hand with the older setting 1 and puts it where the index functions look
        // for it, as "Customers" of the root.
        HObject* holder = GetPersonYomiRoot(wid_, true);
        HObject* map = CreateStoredObject("CustomerStringMap", holder);
        auto* typed = static_cast<HCustomerStringMap*>(map);
        typed->SetNormalizeType(1);
        ASSERT_EQ(1, holder->SetObject("Customers", map));
    }
    Reopen();
    auto* readOnly = static_cast<HCustomerStringMap*>(GetPersonYomiIndex(wid_, false));
    // Opening for reading must leave the setting alone, since the entries are still in the order
    // it gave them.
    EXPECT_EQ(1, readOnly->GetNormalizeType());
    // A file keeps the mode of its first open, so it has to be closed before it can be opened for
    // writing.
    system_->Close();
    auto* written = static_cast<HCustomerStringMap*>(GetPersonYomiIndex(wid_, true));
    EXPECT_EQ(7, written->GetNormalizeType());
    EXPECT_EQ(2, written->GetCompareMode());
    Reopen();
    // Read back from the file, the new setting is still 7, so the switch was stored and not just
    // made in memory.
    EXPECT_EQ(7, static_cast<HCustomerStringMap*>(GetPersonYomiIndex(wid_, false))->GetNormalizeType());
    system_->Close();
    // Per-user and per-group maps get the settings from the start.
    auto* user = static_cast<HCustomerStringMap*>(GetPersonUserYomiIndex(wid_, true, uids_[0]));
    EXPECT_EQ(7, user->GetNormalizeType());
    // A second call finds the map made by the first instead of adding another, and a company
    // group's map is a separate one.
    EXPECT_EQ(user, GetPersonUserYomiIndex(wid_, true, uids_[0]));
    EXPECT_NE(static_cast<HObject*>(user), GetCompanyGroupYomiIndex(wid_, true, 5));
}

// The search walk over a telephone index: key text search, the company
// filter and, with "Award", persons that belong to a company.
TEST_F(CustomerDatabaseTest, SearchCursorFiltersCompanies)
{
    HObject* company = NewCustomer(wid_, "Acme", true);
    HObject* member = NewCustomer(wid_, "Taro", false);
    // The membership is on the card only; AddEntry puts just "CID" and "DBID" into the index
    // entry.
    member->SetPropertyInt("CompanyID", static_cast<int32_t>(company->GetOID()));
    HObject* single = NewCustomer(wid_, "Jiro", false);
    HObject* tel = GetCustomerTelIndex(wid_, true);
    const uint32_t companyEntry = AddEntry(tel, "0312345678", company);
    AddEntry(tel, "0312349999", member);
    AddEntry(tel, "0312340000", single);
    AddEntry(tel, "0612340000", company);
    // Marks the first entry as a company's. The entry with the 0612 number stays unmarked, which
    // does no harm, as the search text 0312 excludes it.
    ToPersist(tel)->GetDatabase()->LoadObject(companyEntry)->SetPropertyInt("Company", 1);
    const uint32_t companyId = company->GetOID();
    const uint32_t memberId = member->GetOID();
    Reopen();

    HObject* cursor = GetCustomerTelIndex(wid_, false)->GetObject("RowSet");
    auto found = [&](int searchCompany, int award) {
        std::vector<uint32_t> out;
        // The index entry does not say whether a person belongs to a company, so the cursor needs
        // the workspace to get from the entry to the card.
        cursor->SetProperty("WID", HValue().SetInt(static_cast<int32_t>(wid_)));
        cursor->SetProperty("SearchCompany", HValue().SetInt(searchCompany));
        cursor->SetProperty("Award", HValue().SetInt(award));
        cursor->SetProperty("SearchText", HValue("0312"));
        // With "Rows" 0 the page has no limit, so the walk returns every match.
        cursor->SetProperty("Rows", HValue().SetInt(0));
        HIterator* it = ToCollection(cursor)->GetIterator();
        while (it->HasNext())
            out.push_back(static_cast<uint32_t>(it->GetNext()->GetProperty("CID").GetInt()));
        return out;
    };
    // Three of the four numbers begin with 0312. The company filter leaves Acme alone, and "Award"
    // adds Taro, who belongs to it, but not Jiro. The rows come in key order, so 0312345678 stands
    // before 0312349999.
    EXPECT_EQ(3u, found(0, 0).size());
    EXPECT_EQ((std::vector<uint32_t>{companyId}), found(1, 0));
    EXPECT_EQ((std::vector<uint32_t>{companyId, memberId}), found(1, 1));
    EXPECT_EQ(1, cursor->GetProperty("Award").GetInt());
    EXPECT_EQ(static_cast<int32_t>(wid_), cursor->GetProperty("WID").GetInt());
}

TEST_F(CustomerDatabaseTest, CheckFoldersAndRemoval)
{
    NewCustomer(wid_, "Alpha", false);
    HString folder;
    MakeCustomerFileFolder(wid_, 1, folder);
    // The folder name is relative and ends in the name of the data file, so attachments are kept
    // apart by data file.
    EXPECT_EQ("ws" + std::to_string(wid_) + "/c1", std::string(folder.GetText()));
    Reopen();
    CheckCustomerDatabases(wid_, GetCustomerDatabaseGroup());
    // A check that passes leaves no database listed in its group, so the files it opened are not
    // held any longer.
    EXPECT_TRUE(GetCustomerDatabaseGroup().GetEntries().empty());
    fs::remove(WsFile("ctelindex"));
    EXPECT_EQ(LrError::CustomerTelIndexMissing, systest::ThrownCode([&] { CheckCustomerDatabases(wid_, GetCustomerDatabaseGroup()); }));
    system_->Close();

    // A deleted workspace's folders go at the next commit, not before.
    RemoveCustomerFolders(GetWorkSpace(wid_));
    // The folder has to outlast the call itself, so that the deletion can still be given up before
    // the commit.
    EXPECT_TRUE(fs::exists(Data("ws" + std::to_string(wid_))));
    Reopen();
    EXPECT_FALSE(fs::exists(Data("ws" + std::to_string(wid_))));
    EXPECT_FALSE(fs::exists(dir_ + "/lr/file/ws" + std::to_string(wid_)));
}

TEST_F(CustomerDatabaseTest, HistoryCursorKeepsOneApplication)
{
    HObject* root = OpenCustomerFile(wid_, true);
    HObject* map = GetChildObject(root, "Histories", kInterfaceMap, "CustomerHistoryMap");
    for (int i = 0; i < 6; ++i) {
        HObject* entry = CreateStoredObject("CustomerHistory", map);
        HValue stamp;
        // The history is keyed by time, and the six stamps 1000 to 1005 differ, so no insert meets
        // an existing key.
        stamp.SetTimeStamp(1000 + i);
        ASSERT_EQ(1, ToMap(map)->Insert(stamp, entry));
        // The entries alternate between applications 3 and 4, beginning with 3, so each has three.
        entry->SetPropertyInt("AID", i % 2 == 0 ? 3 : 4);
    }
    HObject* cursor = map->GetObject("RowSet");
    ASSERT_NE(nullptr, cursor);
    cursor->SetProperty("Rows", HValue().SetInt(2));
    // GetIterator fills the page and GetCount then tells how many rows it holds, so the iterator
    // has to be asked for first.
    EXPECT_EQ(2, ToCollection(cursor)->GetIterator() != nullptr ? ToCollection(cursor)->GetCount() : 0);
    // An "AID" that was not set reads as 0 and filters nothing: the page before it took its two
    // rows from both applications.
    EXPECT_EQ(0, cursor->GetProperty("AID").GetInt());
    cursor->SetProperty("AID", HValue().SetInt(3));
    cursor->SetProperty("Rows", HValue().SetInt(10));
    HIterator* it = ToCollection(cursor)->GetIterator();
    int n = 0;
    while (it->HasNext()) {
        EXPECT_EQ(3, it->GetNext()->GetProperty("AID").GetInt());
        ++n;
    }
    // The count matters as much as the check in the loop, which would also pass if no row came at
    // all.
    EXPECT_EQ(3, n);
}

}  // namespace
