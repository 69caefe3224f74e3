// Customer histories of mails: customers and their companies, temporary
// customers, shared entries, the file numbering of temporary customers and
// one mail whose customers are spread over more than ten files.

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "addressbook/CustomerHistory.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailSystemCreate.h"
#include "objdb/HMap.h"
#include "tests/TurnTestSupport.h"
#include "tests/addressbook/AddressBookTestSupport.h"
#include "platform/PlatformFault.h"

namespace {

namespace fs = std::filesystem;

// History entries are matched by record and time together, so a removal has to pass the very stamp
// the entry was added with.
constexpr int32_t kStamp = 1700000000;

// One mail application in the workspace, with helpers that read its histories back as text and
// name its data files, so that tests can check both the objects and what is on disk.
class CustomerHistoryTest : public abtest::AddressBookTest {
protected:
    void SetUp() override
    {
        abtest::AddressBookTest::SetUp();
        aid_ = CreateMailSystem(GetWorkSpace(wid_), "Support", 1, "");
        Reopen();
    }
    void TearDown() override
    {
        // Drops the limits per file that a test may have armed. Left in place, they would also
        // decide how the next test in the same process spreads its customers.
        platform::ArmFaults("");
        abtest::AddressBookTest::TearDown();
    }

    // A card with its record and, for an address, its mail index entry.
    uint32_t AddCustomer(const char* name, bool company, const char* address = nullptr, uint32_t companyId = 0)
    {
        HObject* card = CreateCustomerCard(wid_, name, company);
        const uint32_t dbid = card->GetProperty("DBID").GetDWord();
        CreateCustomerData(wid_, dbid, card->GetOID(), company);
        // The company must have been added before, since its card is looked up here. The person
        // keeps both the company's id and its data file number.
        if (companyId != 0) {
            card->SetPropertyInt("CompanyID", static_cast<int32_t>(companyId));
            card->SetPropertyInt("CompanyDB", FindCustomerCard(wid_, true, companyId)->GetProperty("DBID").GetInt());
        }
        if (address != nullptr) {
            // This index leads from an address to the customer's id and data file. Parsing a
            // recipient list finds known customers through it, so a customer added without an
            // address is not recognised there.
            HObject* index = GetCustomerMailIndex(wid_, true);
            HObject* entry = CreateStoredObject("Customer", index);
            EXPECT_EQ(1, ToMap(index)->Insert(HValue(address), entry));
            entry->SetPropertyInt("CID", static_cast<int32_t>(card->GetOID()));
            entry->SetPropertyInt("DBID", static_cast<int32_t>(dbid));
        }
        return card->GetOID();
    }
    uint32_t DataFileOf(uint32_t cid) { return FindCustomerCard(wid_, false, cid)->GetProperty("DBID").GetDWord(); }

    // The history entries of an owner as "OID:Mail:Shared" texts.
    static std::string Histories(HObject* owner)
    {
        std::string out;
        // No owner, no "Histories" map and an empty map all give "", so an empty text does not
        // prove that the owner exists.
        HObject* map = owner == nullptr ? nullptr : owner->GetObject("Histories");
        if (map == nullptr)
            return out;
        // Set before the iterator is asked for, as in the other walk over a map below. Keep this
        // order.
        map->SetProperty("CanIterate", HValue().SetInt(1));
        HIterator* it = ToMap(map)->GetIterator();
        while (it->HasNext()) {
            HObject* entry = it->GetNext();
            out += std::to_string(entry->GetProperty("OID").GetInt()) + ":" +
                   entry->GetProperty("Mail").GetText().GetText() + ":" +
                   entry->GetProperty("Type").GetText().GetText() + ":" +
                   std::to_string(entry->GetProperty("Shared").GetInt()) + ";";
        }
        return out;
    }
    std::string MailFile(const std::string& name) const
    {
        // For application 12 and the name "m12ct1" this is mail12/m12ct1.odbx in the data
        // directory.
        return Data("mail" + std::to_string(aid_) + "/" + name + ".odbx");
    }
    std::string Name(const char* kind, uint32_t n) const
    {
        // The kind "c" stands for files of customers and "ct" for files of temporary customers; n
        // is the file number, counted from 1.
        return "m" + std::to_string(aid_) + kind + std::to_string(n);
    }

    uint32_t aid_ = 0;
};

TEST_F(CustomerHistoryTest, ReceivedMailFromAPersonOfACompanyAndFromAnUnknownAddress)
{
    const uint32_t company = AddCustomer("Acme", true);
    const uint32_t person = AddCustomer("Taro", false, "taro@example.com", company);
    Reopen();
    // The file numbers are kept as plain values, because card pointers are not to be used once the
    // system is closed.
    const uint32_t personDb = DataFileOf(person);
    const uint32_t companyDb = DataFileOf(company);
    system_->Close();

    HLRMailCustomerItems known;
    ParseMailCustomerItems(aid_, known, "\"Taro\" <taro@example.com>");
    // Runs between parsing and adding, so that the item already names the person's company when
    // the histories are written and the company gets an entry as well.
    ResolveMailCustomerCompanies(aid_, known);
    ASSERT_EQ(1u, known.GetCount());
    EXPECT_EQ(person, known.GetHead()->cid);
    EXPECT_EQ(company, known.GetHead()->companyId);
    EXPECT_STREQ("Taro", known.GetHead()->name.GetText());
    // One item leads to two entries, one for the person and one for the company. The last
    // argument, 7, comes back below as the person's "LastUID".
    AddMailCustomerHistories(aid_, 501, 1, "Received", kStamp, known, 7);

    HLRMailCustomerItems unknown;
    ParseMailCustomerItems(aid_, unknown, "someone@example.org");
    EXPECT_EQ(0u, unknown.GetHead()->cid);
    // With no customer for the address, a temporary one is made and its ids are written back into
    // the item. The removal further down uses the same list and finds the entry through them.
    AddMailCustomerHistories(aid_, 502, 1, "Received", kStamp + 60, unknown, 0);
    EXPECT_NE(0u, unknown.GetHead()->ctid);
    EXPECT_EQ(1u, unknown.GetHead()->tdbid);
    Reopen();

    HObject* personEntry = GetCustomerMailEntry(aid_, person, personDb, false, false);
    EXPECT_EQ("501:taro@example.com:Received:0;", Histories(personEntry));
    EXPECT_EQ(7, personEntry->GetProperty("LastUID").GetInt());
    EXPECT_EQ(1, personEntry->GetProperty("Update").GetInt());
    EXPECT_EQ("501:taro@example.com:Received:0;",
              Histories(GetCustomerMailEntry(aid_, company, companyDb, false, false)));
    EXPECT_TRUE(fs::is_regular_file(MailFile(Name("ct", 1))));
    HObject* temp = GetTempCustomerByMail(aid_, "someone@example.org", false);
    ASSERT_NE(nullptr, temp);
    // Taken now, as temp is not used after the Close() below, while the id is still needed to look
    // the entry up.
    const uint32_t ctid = temp->GetOID();
    EXPECT_EQ(1, HMailApplication(aid_).GetMailCustomerIndexTop(false)->GetProperty("Count").GetInt());
    HObject* tempEntry = FindTempCustomerMailEntry(aid_, temp->GetOID(), 1);
    EXPECT_EQ("502:someone@example.org:Received:0;", Histories(tempEntry));
    // The temporary customer's file has a map keyed by its id as an integer.
    EXPECT_EQ(1, ToMap(HMailApplication(aid_).GetMailTempCustomerMap(1, false, false))
                     ->ContainsKey(HValue().SetInt(static_cast<int32_t>(temp->GetOID()))));
    system_->Close();

    // Both links removed: every history is empty again.
    RemoveMailCustomerHistories(aid_, 501, kStamp, known);
    RemoveMailCustomerHistories(aid_, 502, kStamp + 60, unknown);
    Reopen();
    EXPECT_EQ("", Histories(GetCustomerMailEntry(aid_, person, personDb, false, false)));
    EXPECT_EQ("", Histories(GetCustomerMailEntry(aid_, company, companyDb, false, false)));
    EXPECT_EQ("", Histories(FindTempCustomerMailEntry(aid_, ctid, 1)));
    system_->Close();
    // Checks every file in the application's directory, not only the ones whose histories were
    // read above.
    for (const auto& file : fs::directory_iterator(Data("mail" + std::to_string(aid_))))
        EXPECT_EQ("ok\n", IntegrityCheck(file.path().string())) << file.path();
}

TEST_F(CustomerHistoryTest, TwoAddressesOfOneCustomerShareOneEntry)
{
    const uint32_t cid = AddCustomer("Hanako", false, "h@example.com");
    HObject* card = FindCustomerCard(wid_, true, cid);
    HObject* index = GetCustomerMailIndex(wid_, true);
    // A second index entry leads from another address to the same customer and data file.
    HObject* second = CreateStoredObject("Customer", index);
    ToMap(index)->Insert(HValue("hanako@example.com"), second);
    second->SetPropertyInt("CID", static_cast<int32_t>(cid));
    second->SetPropertyInt("DBID", card->GetProperty("DBID").GetInt());
    const uint32_t dbid = card->GetProperty("DBID").GetDWord();
    Reopen();

    HLRMailCustomerItems list;
    // The comma inside the quoted name does not split the recipient, and the comma and blanks at
    // the end add none, so the list has two items.
    ParseMailCustomerItems(aid_, list, "h@example.com, \"H, Hanako\" <hanako@example.com>,  ");
    ASSERT_EQ(2u, list.GetCount());
    AddMailCustomerHistories(aid_, 9, 2, "Sent", kStamp, list, 0);
    HObject* entry = GetCustomerMailEntry(aid_, cid, dbid, false, true);
    // Both addresses belong to one customer and one mail, so there is one entry. It shows the
    // address added last, and "Shared" is 1 for the one further link.
    EXPECT_EQ("9:hanako@example.com:Sent:1;", Histories(entry));
    HLRMailCustomerItem& one = *list.GetHead();
    // Takes off one link: "Shared" falls from 1 to 0 and the entry stays, still with the address
    // added last, although the item removed is the first one.
    RemoveMailCustomerItemHistory(aid_, 9, kStamp, one);
    EXPECT_EQ("9:hanako@example.com:Sent:0;", Histories(entry));
    // Another time stamp or record: nothing changes, "Update" stays.
    const int32_t update = entry->GetProperty("Update").GetInt();
    RemoveMailCustomerItemHistory(aid_, 9, kStamp + 1, one);
    RemoveMailCustomerItemHistory(aid_, 10, kStamp, one);
    EXPECT_EQ(update, entry->GetProperty("Update").GetInt());
    // "Shared" is already 0, so this removal takes the entry itself away.
    RemoveMailCustomerItemHistory(aid_, 9, kStamp, one);
    EXPECT_EQ("", Histories(entry));
}

TEST_F(CustomerHistoryTest, LinksOfSentMailsAndBlankRecipients)
{
    const uint32_t cid = AddCustomer("Jiro", false, "jiro@example.com");
    Reopen();
    HLRMailCustomerItems list;
    // A known address, a new one, and a name with an empty address. The last still counts as an
    // item.
    ParseMailCustomerItems(aid_, list, "jiro@example.com, new@example.net, \"Nobody\" <>");
    ASSERT_EQ(3u, list.GetCount());
    // A plain object takes the place of a mail here, as the links are stored on whatever object is
    // passed.
    HObject* mail = CreateStoredObject("Object", HMailApplication(aid_).GetMailTop(true));
    HMailApplication(aid_).GetMailTop(true)->SetObject("TestMail", mail);
    StoreMailCustomerItems(aid_, mail, list, true);

    HLRMailCustomerItems loaded;
    LoadMailCustomerItems(loaded, mail, "Mail");
    ASSERT_EQ(3u, loaded.GetCount());
    HPosition pos = loaded.GetHeadPosition();
    // The items come back in the order they were parsed: the customer, the temporary customer, the
    // blank one.
    const HLRMailCustomerItem a = *loaded.GetNext(pos);
    const HLRMailCustomerItem b = *loaded.GetNext(pos);
    const HLRMailCustomerItem c = *loaded.GetNext(pos);
    EXPECT_EQ(cid, a.cid);
    EXPECT_EQ(0u, a.ctid);
    EXPECT_EQ(0u, b.cid);
    EXPECT_NE(0u, b.ctid);
    EXPECT_STREQ("new@example.net", b.mail.GetText());
    // A blank recipient gets neither a temporary customer nor a history.
    EXPECT_EQ(0u, c.cid);
    EXPECT_EQ(0u, c.ctid);
    AddMailCustomerHistories(aid_, 33, 1, "Sent", kStamp, loaded, 0);
    // Still one temporary customer: adding the histories used the ids already stored for the new
    // address, and the blank recipient made none.
    EXPECT_EQ(1, HMailApplication(aid_).GetMailCustomerIndexTop(false)->GetProperty("Count").GetInt());

    HLRMailCustomerItems copy;
    CopyMailCustomerItems(copy, loaded);
    ASSERT_EQ(3u, copy.GetCount());
    HPosition at = copy.GetHeadPosition();
    EXPECT_EQ(cid, copy.GetNext(at)->cid);
    const HLRMailCustomerItem* copied = copy.GetNext(at);
    // The copy keeps the ids, so it points to the same temporary customer instead of needing
    // another.
    EXPECT_EQ(b.ctid, copied->ctid);
    EXPECT_EQ(b.tdbid, copied->tdbid);
    EXPECT_STREQ("new@example.net", copied->mail.GetText());
}

TEST_F(CustomerHistoryTest, CommonCustomersCancelOut)
{
    // Ids first; addresses compared without ASCII case.
    HLRMailCustomerItems added;
    HLRMailCustomerItems dropped;
    added.AddNew()->mail = "X@example.com";
    added.AddNew()->mail = "y@example.com";
    added.AddNew()->cid = 5;
    added.AddNew()->ctid = 8;
    dropped.AddNew()->mail = "x@EXAMPLE.com";
    dropped.AddNew()->cid = 5;
    dropped.AddNew()->cid = 6;
    HLRMailCustomerItem* temp = dropped.AddNew();
    temp->ctid = 9;
    temp->mail = "z@example.com";
    CancelCommonMailCustomerItems(added, dropped);
    ASSERT_EQ(2u, added.GetCount());
    HPosition pos = added.GetHeadPosition();
    EXPECT_STREQ("y@example.com", added.GetNext(pos)->mail.GetText());
    EXPECT_EQ(8u, added.GetNext(pos)->ctid);
    ASSERT_EQ(2u, dropped.GetCount());
    EXPECT_EQ(6u, dropped.GetHead()->cid);
}

TEST_F(CustomerHistoryTest, TemporaryCustomerFilesAreNumberedOnward)
{
    // At most two temporary customers go into one file, so the third has to open the next.
    platform::ArmFaults("customers.temp-per-file=2");
    EXPECT_EQ(1u, GetTempCustomerByMail(aid_, "a@example.com", true)->GetProperty("DBID").GetDWord());
    EXPECT_EQ(1u, GetTempCustomerByMail(aid_, "b@example.com", true)->GetProperty("DBID").GetDWord());
    // A known address returns its temporary customer and takes up no place. The next new one, c,
    // is therefore the third and goes into file 2.
    EXPECT_EQ(1u, GetTempCustomerByMail(aid_, "a@example.com", true)->GetProperty("DBID").GetDWord());
    EXPECT_EQ(2u, GetTempCustomerByMail(aid_, "c@example.com", true)->GetProperty("DBID").GetDWord());
    // "Count" starts again with each new file: c is alone in file 2, so it is 1 and not 3.
    EXPECT_EQ(1, HMailApplication(aid_).GetMailCustomerIndexTop(true)->GetProperty("Count").GetInt());
    // An empty address gets no temporary customer even when creation is asked for; an unknown one
    // gets none when it is not.
    EXPECT_EQ(nullptr, GetTempCustomerByMail(aid_, "", true));
    EXPECT_EQ(nullptr, GetTempCustomerByMail(aid_, "d@example.com", false));
    Reopen();
    EXPECT_TRUE(fs::is_regular_file(MailFile(Name("ct", 2))));

    // Removing a history of a temporary customer whose file is gone makes
    // the file again, empty.
    fs::remove(MailFile(Name("ct", 2)));
    HLRMailCustomerItem item;
    // No temporary customer has this id. There is nothing to remove, and the call's only visible
    // effect is that file 2 exists again.
    item.ctid = 99;
    item.tdbid = 2;
    RemoveMailCustomerItemHistory(aid_, 5, kStamp, item);
    Reopen();
    EXPECT_TRUE(fs::is_regular_file(MailFile(Name("ct", 2))));
}

// One sent mail to customers in six data files and six temporary customers
// in six files: thirteen files of the application written by one change.
TEST_F(CustomerHistoryTest, OneMailOverMoreThanTenFilesIsWrittenWhole)
{
    // With one customer to a file, customer i lands in file i + 1, which the lookups at the end of
    // the test rely on.
    platform::ArmFaults("customers.per-file=1,customers.temp-per-file=1");
    std::vector<uint32_t> cids;
    for (int i = 0; i < 6; ++i) {
        const std::string address = "c" + std::to_string(i) + "@example.com";
        cids.push_back(AddCustomer(("C" + std::to_string(i)).c_str(), false, address.c_str()));
    }
    Reopen();
    std::string recipients;
    // Known and new addresses alternate, so customers and temporary customers are written in turn.
    // The separator after the last address adds no item: 6 + 6 = 12.
    for (int i = 0; i < 6; ++i)
        recipients += "c" + std::to_string(i) + "@example.com, t" + std::to_string(i) + "@example.net, ";
    HLRMailCustomerItems list;
    ParseMailCustomerItems(aid_, list, recipients.c_str());
    ASSERT_EQ(12u, list.GetCount());
    AddMailCustomerHistories(aid_, 700, 3, "Sent", kStamp, list, 0);
    // The run's final commit writes every file: read each one on a
    // connection of its own before the run closes anything.
    HSQLiteDatabase::SetFinalCommitPhase();
    system_->Commit();
    for (const char* kind : {"c", "ct"}) {
        for (uint32_t n = 1; n <= 6; ++n) {
            const std::string name = Name(kind, n);
            SCOPED_TRACE(name);
            HSQLiteDatabase file;
            // A separate read-only connection sees only what has been committed, so a file that
            // the commit left out fails here, while the system is still open.
            ASSERT_TRUE(file.Open(MailFile(name).c_str(), HDatabase::kModeReadOnly));
            // The root object of a file has the same name as the file, without its extension.
            HObject* root = file.GetRootObject(name.c_str());
            ASSERT_NE(nullptr, root);
            HObject* index = root->GetObject("Index");
            ASSERT_NE(nullptr, index);
            // One customer in the file and, below, one history entry for that customer: the mail
            // was recorded once in each file.
            EXPECT_EQ(1, index->GetProperty("Count").GetInt());
            index->SetProperty("CanIterate", HValue().SetInt(1));
            HIterator* it = ToMap(index)->GetIterator();
            ASSERT_EQ(1, it->HasNext());
            HObject* histories = it->GetNext()->GetObject("Histories");
            ASSERT_NE(nullptr, histories);
            EXPECT_EQ(1, histories->GetProperty("Count").GetInt());
            file.Close();
        }
    }
    system_->Close();

    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(fs::is_regular_file(MailFile(Name("c", static_cast<uint32_t>(i + 1)))));
        EXPECT_TRUE(fs::is_regular_file(MailFile(Name("ct", static_cast<uint32_t>(i + 1)))));
        const std::string address = "c" + std::to_string(i) + "@example.com";
        // After the close the same entries are read again through the application, customers by id
        // and file number, temporary customers by address.
        EXPECT_EQ("700:" + address + ":Sent:0;",
                  Histories(GetCustomerMailEntry(aid_, cids[static_cast<size_t>(i)], static_cast<uint32_t>(i + 1), false, false)));
        const std::string temp = "t" + std::to_string(i) + "@example.net";
        EXPECT_EQ("700:" + temp + ":Sent:0;", Histories(GetTempCustomerMailEntryByMail(aid_, temp.c_str(), false)));
    }
}

// Two requests record a mail of one new address each at the same moment,
// and each finds the address without a temporary customer before either
// makes one. The second to write reads the index again under its lock: the
// address gets one temporary customer, in the one file the first made, and
// its history holds both mails.
TEST_F(CustomerHistoryTest, TwoRequestsRecordingOneNewAddressAtOnceBothLand)
{
    Reopen();
    // The counters are in a mapping shared with both children: each child has to see the other's
    // turn, and the parent reads the total at the end. It is released with munmap below.
    lrtest::StreamCounters* counters = lrtest::MapCounters();
    ASSERT_NE(nullptr, counters);
    // Builds the work of one child. The OID is captured by value, so each child keeps its own
    // number, 801 or 802.
    auto record = [this, counters](uint32_t oid) {
        return [this, counters, oid] {
            // Neither goes on to write before both have found the address
            // unknown.
            platform::WatchFaults([counters](std::string_view name, std::span<const int64_t>) {
                if (name != "customers.temp-customer-missing")
                    return;
                // Counts itself first and waits afterwards. The first child stops at 1 and the
                // second makes it 2, which lets both go on; waiting before counting would hold
                // both.
                counters->turns.fetch_add(1);
                lrtest::AwaitState([&] { return counters->turns.load() >= 2; });
            });
            // As a mail request opens it: the system's file only read.
            system_->SetDatabaseMode("lr", HDatabaseEntry::kReadOnly);
            try {
                HLRMailCustomerItems list;
                ParseMailCustomerItems(aid_, list, "new@example.org");
                // The stamp follows from the OID, so mail 802 is one later than mail 801 whichever
                // child writes first.
                AddMailCustomerHistories(aid_, oid, 1, "Received", kStamp + static_cast<int32_t>(oid), list, 0);
                // Commit and close are inside the try, so that an error while writing also ends
                // the child with 1 and fails the check on its result.
                system_->Commit();
                system_->Close();
            } catch (const HException& e) {
                char text[200];
                e.GetMessage(text, sizeof text);
                std::fprintf(stderr, "child %u: %s %s:%d\n", oid, text, e.GetFile(), e.GetLine());
                return 1;
            }
            return 0;
        };
    };
    lrtest::TurnChild first(record(801));
    lrtest::TurnChild second(record(802));
    // Both must have started before either is let go, since each waits for the other at the turn
    // above.
    ASSERT_TRUE(first.Started() && second.Started());
    first.Go();
    second.Go();
    EXPECT_EQ(0, first.Result());
    EXPECT_EQ(0, second.Result());
    // Each child found the address unknown exactly once. The second look, under the lock, does not
    // count as another.
    EXPECT_EQ(2, counters->turns.load());
    munmap(counters, sizeof(lrtest::StreamCounters));

    HObject* temp = GetTempCustomerByMail(aid_, "new@example.org", false);
    ASSERT_NE(nullptr, temp);
    EXPECT_EQ(1u, temp->GetProperty("DBID").GetDWord());
    EXPECT_EQ(1, HMailApplication(aid_).GetMailCustomerIndexTop(false)->GetProperty("Count").GetInt());
    // The index holds one address, so the later child used the temporary customer of the earlier
    // one instead of adding its own.
    EXPECT_EQ(1, HMailApplication(aid_).GetMailCustomerIndex(false)->GetProperty("Count").GetInt());
    // Newest first: 802 stands before 801 because of its later stamp, not because of the order in
    // which the children wrote.
    EXPECT_EQ("802:new@example.org:Received:0;801:new@example.org:Received:0;",
              Histories(GetTempCustomerMailEntryByMail(aid_, "new@example.org", false)));
}

}  // namespace
