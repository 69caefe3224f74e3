// Mails follow the address book: new addresses take over temporary
// customers, deleted cards give their mails to other cards or back to
// temporary customers, companies and whole address books are deleted, and
// stale index entries are repaired.

#include "mailstore/MailApplication.h"
#include "objdb/HTmpObject.h"
#include "addressbook/CustomerRelinking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "addressbook/CustomerEditing.h"
#include "addressbook/CustomerIndexes.h"
#include "addressbook/MailCustomerRelink.h"
#include "core/FileSystem.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailSystemCreate.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "tests/addressbook/AddressBookTestSupport.h"

namespace {

// Base time of the test mails. Mails of one application get different offsets, because the maps
// are keyed by time stamp.
constexpr int32_t kStamp = 1700000000;

// The bulk-mail side as the tests see it; deleting a person can move the
// pinned clock on.
class FakePostLinks : public HLRPostCustomerLinks {
public:
    // The overrides do no work of their own but note the call as text, so that a test can check
    // which one came and for whom: "adopt 12 1" means that customer 12 took over one address.
    void AdoptTempPostCustomers(uint32_t, uint32_t cid, uint32_t, uint32_t, uint32_t,
                                HLRMailCustomerItems& items) override
    {
        calls.push_back("adopt " + std::to_string(cid) + " " + std::to_string(items.GetCount()));
    }
    void MergePostCustomerHistories(uint32_t, uint32_t cid, uint32_t, uint32_t, uint32_t, uint32_t newCompany,
                                    uint32_t, const std::set<uint32_t>&) override
    {
        calls.push_back("merge " + std::to_string(cid) + " " + std::to_string(newCompany));
    }
    void RemovePostCustomer(uint32_t, uint32_t cid, uint32_t) override { calls.push_back("remove " + std::to_string(cid)); }
    // The marks of the relinking done after an import's step.
    void RelinkTogether(uint32_t, const std::function<void(const HRelinkMarks&)>& relink) override
    {
        // The relinking must really be run here, at once, since the caller leaves that to this
        // method. A fake that only noted the call would skip it.
        relink([this] { return &marks; });
    }
    // A member, not a local, because relink receives a pointer to it.
    HTmpObject marks;
    void RelinkDeletedCustomerPosts(uint32_t, uint32_t cid, uint32_t, uint32_t, uint32_t, bool) override
    {
        calls.push_back("relink " + std::to_string(cid));
        // Absolute pins, so that real time spent under load adds nothing
        // but the seconds of one call.
        if (clockStep != 0) {
            // The steps add up from the value a test gives clock, so clock has to be set to the
            // frozen time together with clockStep.
            clock += clockStep;
            FreezeCurrentTimeStamp(clock);
        }
    }
    std::vector<std::string> calls;
    // Seconds that pass with each deleted person; 0 leaves the clock alone.
    int32_t clockStep = 0;
    int32_t clock = 0;
};

// AddMail plays the part of receiving and sending, the address book functions are then called, and
// the histories and links of the mails are read back. Links to the address book (CID) and to
// temporary customers (CTID) exclude each other, and most checks follow a mail from one to the
// other.
class CustomerRelinkingTest : public abtest::AddressBookTest {
protected:
    void SetUp() override
    {
        abtest::AddressBookTest::SetUp();
        aid_ = CreateMailSystem(GetWorkSpace(wid_), "Support", 1, "");
        Reopen();
        // Only a pointer to the member is handed over, so TearDown has to take it back before the
        // fixture is destroyed.
        SetPostCustomerLinks(&post_);
    }
    void TearDown() override
    {
        SetPostCustomerLinks(nullptr);
        // The slice test leaves the clock frozen; the stamp is reset here so that this does not
        // reach the next test.
        SetCurrentTimeStamp(0);
        abtest::AddressBookTest::TearDown();
    }

    // A mail of aid from (received) or to (sent) the address, linked and
    // entered in the histories the way receiving and sending do it; its MID.
    uint32_t AddMail(uint32_t aid, const char* address, bool received, int32_t stamp)
    {
        HMailApplication mailApp(aid);
        const uint32_t dbid = received ? mailApp.NextReceivedDBID() : mailApp.NextSentDBID();
        HObject* map = received ? mailApp.GetReceivedMap(true) : mailApp.GetSentMap(true);
        // This entry in the list of mails is made first, because its OID becomes the MID that the
        // record, the index and the histories refer to.
        HObject* index = CreateStoredObject("Object", map);
        HValue key;
        key.SetTimeStamp(stamp);
        ToMap(map)->Insert(key, index);
        index->SetPropertyInt("DBID", int32_t(dbid));
        HObject* mails = received ? mailApp.GetReceivedDBMails(dbid, true) : mailApp.GetSentDBMails(dbid, true);
        HObject* record = CreateStoredObject(received ? "LRMail" : "LRSentMail", mails);
        // The record is filed twice: here by time, and below by mail id, which is how a mail is
        // found from its MID.
        ToMap(mails)->Insert(key, record);
        HValue mid;
        mid.SetInt(int32_t(index->GetOID()));
        ToMap(received ? mailApp.GetReceivedDBIndex(dbid, true) : mailApp.GetSentDBIndex(dbid, true))
            ->Insert(mid, record);
        record->SetProperty("TimeStamp", key);
        record->SetPropertyInt("MID", int32_t(index->GetOID()));
        HLRMailCustomerItems items;
        // The order is fixed: parsing turns the address into items with a customer or temporary
        // customer, the next call adds the company, and only then can the histories of all of them
        // be written.
        ParseMailCustomerItems(aid, items, address);
        ResolveMailCustomerCompanies(aid, items);
        AddMailCustomerHistories(aid, index->GetOID(), dbid, received ? "Received" : "Sent", stamp, items, 0);
        if (received) {
            // A received mail has one sender, so only the first item counts and its link lies
            // directly on the record. A sent mail keeps a list of links in "Customers".
            HLRMailCustomerItem* item = items.GetHead();
            record->SetPropertyString("FromMail", item->mail);
            // A cid other than 0 means that the address is in the address book. Otherwise the mail
            // is tied to the temporary customer, and only one of the two pairs is written.
            if (item->cid != 0) {
                record->SetPropertyInt("CID", int32_t(item->cid));
                record->SetPropertyInt("CDBID", int32_t(item->cdbid));
            } else {
                record->SetPropertyInt("CTID", int32_t(item->ctid));
                record->SetPropertyInt("TDBID", int32_t(item->tdbid));
            }
        } else {
            StoreMailCustomerItems(aid, record, items, true);
        }
        return index->GetOID();
    }
    HObject* Received(uint32_t aid, uint32_t mid)
    {
        HMailApplication mailApp(aid);
        // The 1 is the DBID, so this works as long as the test mails lie in the first data file.
        return mailApp.FindReceivedMailData(mid, 1, false);
    }
    HObject* SentLink(uint32_t aid, uint32_t mid)
    {
        HMailApplication mailApp(aid);
        // The test mails have one addressee, so the first link is the one wanted; at() throws if
        // there is none.
        return GetCollectionMembers(mailApp.FindSentMailData(mid, 1, false)->GetObject("Customers")).at(0);
    }
    // Needs an existing card. For a deleted customer the tests pass the DBID 1 themselves.
    uint32_t Dbid(uint32_t cid) { return FindCustomerCard(wid_, false, cid)->GetProperty("DBID").GetDWord(); }
    // The mail ids in an owner's history, oldest first.
    static std::vector<uint32_t> History(HObject* owner)
    {
        std::vector<uint32_t> oids;
        // A missing customer entry or one without a history gives an empty list, so tests can
        // compare without checking for null.
        HObject* map = owner == nullptr ? nullptr : owner->GetObject("Histories");
        if (map == nullptr)
            return oids;
        // Set before the iterator is fetched, which then walks the whole map.
        map->SetProperty("CanIterate", HValue().SetInt(1));
        HIterator* it = ToMap(map)->GetIterator();
        while (it->HasNext())
            oids.push_back(it->GetNext()->GetProperty("OID").GetDWord());
        // Sorting by id makes the result independent of the map's order. Later mails get higher
        // ids, so expected lists are written in the order of the AddMail calls.
        std::sort(oids.begin(), oids.end());
        return oids;
    }
    std::vector<uint32_t> CustomerHistory(uint32_t aid, uint32_t cid)
    {
        return History(GetCustomerMailEntry(aid, cid, Dbid(cid), false, false));
    }
    std::vector<uint32_t> TempHistory(uint32_t aid, const char* address)
    {
        return History(GetTempCustomerMailEntryByMail(aid, address, false));
    }
    static HCustomerInput Input(const char* name, const char* mails = "")
    {
        HCustomerInput input;
        input.name = name;
        input.mails = mails;
        return input;
    }

    // Gives persons automatic codes with a prefix, so that there is a prefix counter whose removal
    // can be checked.
    void SetCodePrefix()
    {
        HObject* code = GetChildObject(GetPersonDefinition(wid_, true), "Code", kInterfaceTarget, "Object");
        code->SetPropertyCString("Prefix", "P-");
        Reopen();
    }

    FakePostLinks post_;
    uint32_t aid_ = 0;
};

// The mails come before the person, so they start with a temporary customer, move to the new card,
// and return to a temporary customer when the card is deleted.
TEST_F(CustomerRelinkingTest, NewAddressTakesOverTheTemporaryCustomerAndDeletionGivesItBack)
{
    const uint32_t acme = AddCompany(wid_, Input("Acme"))->GetOID();
    const uint32_t received = AddMail(aid_, "Taro <taro@example.com>", true, kStamp);
    const uint32_t sent = AddMail(aid_, "taro@example.com", false, kStamp + 60);
    Reopen();
    ASSERT_EQ((std::vector<uint32_t>{received, sent}), TempHistory(aid_, "taro@example.com"));
    // Makes sure that the received mail is linked to a temporary customer before the takeover;
    // otherwise the checks below would prove nothing.
    const uint32_t oldTemp = Received(aid_, received)->GetProperty("CTID").GetDWord();
    ASSERT_NE(0u, oldTemp);
    Reopen();

    HCustomerInput taro = Input("Taro", "taro@example.com");
    // With a company set, the older mails must enter the company's history too, not only the
    // person's.
    taro.companyId = acme;
    const uint32_t taroId = AddPerson(wid_, taro)->GetOID();
    Reopen();
    EXPECT_EQ(nullptr, GetTempCustomerByMail(aid_, "taro@example.com", false));
    EXPECT_EQ((std::vector<uint32_t>{received, sent}), CustomerHistory(aid_, taroId));
    EXPECT_EQ((std::vector<uint32_t>{received, sent}), CustomerHistory(aid_, acme));
    HObject* mail = Received(aid_, received);
    EXPECT_EQ(taroId, mail->GetProperty("CID").GetDWord());
    EXPECT_TRUE(mail->GetProperty("CTID").IsEmpty());
    // The relinked mail is marked through Update, besides having its links exchanged.
    EXPECT_EQ(1, mail->GetProperty("Update").GetInt());
    HObject* link = SentLink(aid_, sent);
    EXPECT_EQ(taroId, link->GetProperty("CID").GetDWord());
    // A link in a sent mail also names the workspace of the customer; it is removed again when the
    // link goes back to a temporary customer.
    EXPECT_EQ(wid_, link->GetProperty("WID").GetDWord());
    EXPECT_TRUE(link->GetProperty("CTID").IsEmpty());
    ASSERT_FALSE(post_.calls.empty());
    EXPECT_EQ("adopt " + std::to_string(taroId) + " 1", post_.calls[0]);
    Reopen();

    EXPECT_EQ(1, DeleteCustomerByID(wid_, taroId));
    Reopen();
    EXPECT_EQ(nullptr, FindCustomerCard(wid_, false, taroId));
    EXPECT_EQ(nullptr, FindCustomerByMail(wid_, false, "taro@example.com", true));
    EXPECT_EQ((std::vector<uint32_t>{received, sent}), TempHistory(aid_, "taro@example.com"));
    EXPECT_TRUE(CustomerHistory(aid_, acme).empty()) << "the company keeps nothing of a deleted person";
    // The card is gone, so Dbid cannot be used and the DBID is given directly.
    EXPECT_EQ(nullptr, GetCustomerMailEntry(aid_, taroId, 1, false, false));
    mail = Received(aid_, received);
    const uint32_t newTemp = mail->GetProperty("CTID").GetDWord();
    EXPECT_NE(0u, newTemp);
    // The mail must point at the very customer that the address now leads to. Its id is not
    // compared with the first temporary customer's.
    EXPECT_EQ(newTemp, GetTempCustomerByMail(aid_, "taro@example.com", false)->GetOID());
    EXPECT_TRUE(mail->GetProperty("CID").IsEmpty());
    link = SentLink(aid_, sent);
    EXPECT_EQ(newTemp, link->GetProperty("CTID").GetDWord());
    EXPECT_TRUE(link->GetProperty("CID").IsEmpty());
    EXPECT_TRUE(link->GetProperty("WID").IsEmpty());
    EXPECT_TRUE(ToCollection(GetCustomerData(wid_, Dbid(acme), acme, false)->GetObject("Persons"))->IsEmpty());
    EXPECT_EQ("relink " + std::to_string(taroId), post_.calls.back());
    // The return value counts the deletion, so a second attempt on the same id gives 0 and does
    // not throw.
    EXPECT_EQ(0, DeleteCustomerByID(wid_, taroId));
}

TEST_F(CustomerRelinkingTest, DeletedPersonsMailsGoToTheCardThatHasTheAddressNow)
{
    // Both persons work for one company.
    const uint32_t acme = AddCompany(wid_, Input("Acme"))->GetOID();
    HCustomerInput firstInput = Input("First", "shared@example.com");
    firstInput.companyId = acme;
    const uint32_t first = AddPerson(wid_, firstInput)->GetOID();
    Reopen();
    const uint32_t mid = AddMail(aid_, "shared@example.com", true, kStamp);
    // No card has this address yet, so the mail waits with a temporary customer until the change
    // below brings the address to the first person.
    const uint32_t own = AddMail(aid_, "first@example.com", true, kStamp + 1);
    Reopen();
    HCustomerInput changed = Input("First", "first@example.com");
    changed.sectionId = 0;
    // This must come before the second person is added: it frees the shared address, which may
    // stand in one card only, and adopts the mail waiting under the new one.
    ModifyPerson(wid_, first, changed);
    HCustomerInput secondInput = Input("Second", "shared@example.com");
    secondInput.companyId = acme;
    const uint32_t second = AddPerson(wid_, secondInput)->GetOID();
    Reopen();
    // Giving up an address does not move old mails. The shared mail stays with the first person
    // until that card is deleted, and the second person starts with nothing.
    ASSERT_EQ((std::vector<uint32_t>{mid, own}), CustomerHistory(aid_, first));
    ASSERT_EQ((std::vector<uint32_t>{mid, own}), CustomerHistory(aid_, acme));
    ASSERT_TRUE(CustomerHistory(aid_, second).empty());
    Reopen();

    // The id 987654 belongs to no customer and is passed over without stopping the deletion of the
    // other.
    DeleteCheckedCustomers(*system_, wid_, {first, 987654});
    Reopen();
    // On deletion the mail's address decides: shared@ now leads to the second person, while first@
    // is in no card any more and goes to a temporary customer.
    EXPECT_EQ(std::vector<uint32_t>{mid}, CustomerHistory(aid_, second));
    // The company keeps what now belongs to its other person only.
    EXPECT_EQ(std::vector<uint32_t>{mid}, CustomerHistory(aid_, acme));
    EXPECT_EQ(std::vector<uint32_t>{own}, TempHistory(aid_, "first@example.com"));
    EXPECT_EQ(second, Received(aid_, mid)->GetProperty("CID").GetDWord());
    EXPECT_EQ(nullptr, GetTempCustomerByMail(aid_, "shared@example.com", false));
}

TEST_F(CustomerRelinkingTest, DeletingAPersonTouchesManyFilesOfThreeApplications)
{
    std::vector<uint32_t> aids{aid_};
    aids.push_back(CreateMailSystem(GetWorkSpace(wid_), "Sales", 1, ""));
    aids.push_back(CreateMailSystem(GetWorkSpace(wid_), "Billing", 1, ""));
    Reopen();
    const uint32_t acme = AddCompany(wid_, Input("Acme"))->GetOID();
    HCustomerInput taro = Input("Taro", "taro@example.com");
    taro.companyId = acme;
    // The telephone number and code give those indexes an entry, so that the counts at the end
    // show something was removed.
    taro.tels = "03-1111-2222";
    taro.code = "T1";
    const uint32_t taroId = AddPerson(wid_, taro)->GetOID();
    Reopen();
    std::vector<uint32_t> received;
    std::vector<uint32_t> sent;
    for (uint32_t aid : aids) {
        // The same time stamps can be used in all three applications, since each keeps its own
        // mail maps.
        received.push_back(AddMail(aid, "taro@example.com", true, kStamp));
        sent.push_back(AddMail(aid, "taro@example.com", false, kStamp + 1));
    }
    Reopen();
    for (uint32_t aid : aids)
        ASSERT_EQ(2u, CustomerHistory(aid, taroId).size());
    Reopen();

    // One call has to reach the histories and links of all three applications.
    ASSERT_EQ(1, DeleteCustomerByID(wid_, taroId));
    Reopen();
    for (size_t i = 0; i < aids.size(); ++i) {
        EXPECT_EQ((std::vector<uint32_t>{received[i], sent[i]}), TempHistory(aids[i], "taro@example.com")) << i;
        EXPECT_NE(0u, Received(aids[i], received[i])->GetProperty("CTID").GetDWord()) << i;
        EXPECT_NE(0u, SentLink(aids[i], sent[i])->GetProperty("CTID").GetDWord()) << i;
        EXPECT_TRUE(CustomerHistory(aids[i], acme).empty()) << i;
    }
    EXPECT_EQ(nullptr, FindCustomerCard(wid_, false, taroId));
    EXPECT_EQ(0, GetCustomerTelIndex(wid_, false)->GetProperty("Count").GetInt());
    // The company was entered without a code and still has an entry, since it was given an
    // automatic one.
    EXPECT_EQ(1, GetCustomerCodeIndex(wid_, false)->GetProperty("Count").GetInt()) << "the company's code";
    EXPECT_EQ(0, GetPersonNameIndex(wid_, false)->GetProperty("Count").GetInt());
    EXPECT_EQ(0, GetPersonYomiIndex(wid_, false)->GetProperty("Count").GetInt());
    // Only the company's record is left in the first data set.
    EXPECT_EQ(1, ToCollection(GetCustomerDataSet(wid_, 1, false))->GetCount());
    EXPECT_EQ("ok\n", IntegrityCheck(WsFile("cindex")));
}

TEST_F(CustomerRelinkingTest, DeletingACompanyDetachesItsPersonsAndDropsItsHistory)
{
    const uint32_t acme = AddCompany(wid_, Input("Acme"))->GetOID();
    HCustomerInput taro = Input("Taro", "taro@example.com");
    taro.companyId = acme;
    const uint32_t taroId = AddPerson(wid_, taro)->GetOID();
    Reopen();
    const uint32_t mid = AddMail(aid_, "taro@example.com", true, kStamp);
    Reopen();
    ASSERT_EQ(std::vector<uint32_t>{mid}, CustomerHistory(aid_, acme));
    Reopen();

    // Deleting a company is different from deleting a person: its history goes, but the mails stay
    // linked to the persons.
    EXPECT_EQ(1, DeleteCustomerByID(wid_, acme));
    Reopen();
    HObject* person = GetCustomerData(wid_, Dbid(taroId), taroId, false);
    // The value for a detached person is -1, not 0 or empty, and it has to be set both in the
    // record and on the card.
    EXPECT_EQ(-1, person->GetProperty("CompanyID").GetInt());
    EXPECT_TRUE(person->GetProperty("CompanyDB").IsEmpty());
    EXPECT_EQ(-1, FindCustomerCard(wid_, false, taroId)->GetProperty("CompanyID").GetInt());
    EXPECT_EQ(nullptr, GetCustomerMailEntry(aid_, acme, 1, false, false));
    EXPECT_EQ(std::vector<uint32_t>{mid}, CustomerHistory(aid_, taroId));
    EXPECT_EQ(taroId, Received(aid_, mid)->GetProperty("CID").GetDWord()) << "no mail is relinked";
    // The bulk-mail side is told through "remove" and not "relink", because no mail of a company
    // has to find a new owner.
    EXPECT_EQ("remove " + std::to_string(acme), post_.calls.back());
}

TEST_F(CustomerRelinkingTest, DeleteAllWorksInSlicesOfTheClock)
{
    SetCodePrefix();
    for (const char* name : {"A", "B", "C", "D", "E"})
        AddPerson(wid_, Input(name, (std::string(name) + "@example.com").c_str()));
    Reopen();
    // The clock stands still from here on, so only the fake moves it and the size of a slice does
    // not depend on the speed of the machine.
    FreezeCurrentTimeStamp(kStamp);
    post_.clock = kStamp;
    // Each deletion moves the clock six seconds: two cards per slice.
    post_.clockStep = 6;
    // The clock stands at 6 seconds after the first deletion and at 12 after the second, where the
    // slice ends. The result 1 says that cards are left: 5 become 3.
    EXPECT_EQ(1, DeleteAllCustomers(wid_));
    Reopen();
    EXPECT_EQ(3, CountCustomerCards(wid_, false));
    Reopen();
    // The time is measured anew for each call, so this slice again takes two cards although the
    // clock already stands 12 seconds on.
    EXPECT_EQ(1, DeleteAllCustomers(wid_));
    Reopen();
    EXPECT_EQ(1, CountCustomerCards(wid_, false));
    Reopen();
    // The last card fits into the slice, and 0 tells the caller to stop.
    EXPECT_EQ(0, DeleteAllCustomers(wid_));
    Reopen();
    EXPECT_EQ(0, CountCustomerCards(wid_, false));
    EXPECT_EQ(0, GetCustomerCodeIndex(wid_, false)->GetProperty("Count").GetInt());
    EXPECT_EQ(0, GetCustomerMailIndex(wid_, false)->GetProperty("Count").GetInt());
    HObject* codes = OpenCustomerCodeIndexFile(wid_, false);
    // With the last card the counters go too, both the plain one and those of the prefixes, so
    // numbering starts afresh.
    EXPECT_TRUE(codes->GetProperty("Code").IsEmpty());
    EXPECT_EQ(0, codes->GetObject("Prefix")->GetProperty("Count").GetInt());
}

TEST_F(CustomerRelinkingTest, StaleIndexEntriesAreRepaired)
{
    HObject* card = AddPerson(wid_, Input("Taro", "taro@example.com"));
    const uint32_t taroId = card->GetOID();
    const uint32_t dbid = card->GetProperty("DBID").GetDWord();
    Reopen();
    HObject* names = GetPersonNameIndex(wid_, true);
    HObject* entry = FindCustomerIndexEntry(names, "Taro", taroId);
    ASSERT_NE(nullptr, entry);
    // The entry is known by its OID from here on, which remains usable after Reopen.
    const uint32_t entryId = entry->GetOID();
    // The entry must belong to the customer named; the 0 means that nothing was removed, which the
    // repair below relies on.
    EXPECT_EQ(0, RepairIndexEntry(names, entryId, taroId + 1)) << "an entry of another customer stays";
    EXPECT_EQ(0, RepairIndexEntry(GetCustomerCards(wid_, true), entryId, taroId)) << "not a text index";
    Reopen();

    // The repair removes the entry, the card and what remains of the record.
    EXPECT_EQ(1, FixCustomer(wid_, taroId, dbid, entryId, "name"));
    Reopen();
    EXPECT_EQ(nullptr, FindCustomerCard(wid_, false, taroId));
    EXPECT_EQ(0, GetPersonNameIndex(wid_, false)->GetProperty("Count").GetInt());
    // Only the name entry was passed in, yet the mail entry must be gone as well, or the address
    // would stay taken by a customer without a card.
    EXPECT_EQ(nullptr, FindCustomerByMail(wid_, false, "taro@example.com", true));
    EXPECT_EQ(0, ToCollection(GetCustomerDataSet(wid_, 1, false))->GetCount());
}

TEST_F(CustomerRelinkingTest, RelinkingRebuildsEveryLinkFromTheMails)
{
    const uint32_t acme = AddCompany(wid_, Input("Acme"))->GetOID();
    HCustomerInput taro = Input("Taro", "taro@example.com");
    taro.companyId = acme;
    const uint32_t taroId = AddPerson(wid_, taro)->GetOID();
    Reopen();
    const uint32_t fromTaro = AddMail(aid_, "taro@example.com", true, kStamp);
    // This address is in no card, so relinking must leave the mail with a temporary customer.
    const uint32_t fromOther = AddMail(aid_, "other@example.com", true, kStamp + 1);
    const uint32_t trashed = AddMail(aid_, "taro@example.com", true, kStamp + 2);
    const uint32_t toTaro = AddMail(aid_, "taro@example.com", false, kStamp + 3);
    Reopen();
    // A set DeleteTime puts the mail in the trash. AddMail had already entered it in the
    // histories, so relinking has to leave it out when it builds them again.
    HMailApplication(aid_)
        .FindReceivedMailData(trashed, 1, true)
        ->SetProperty("DeleteTime", HValue().SetTimeStamp(kStamp + 10));
    // A company link found through the company's card.
    FindCustomerCard(wid_, true, taroId)->SetPropertyInt("CompanyDB", 0);
    Reopen();

    // With true the addresses are looked up again in the address book. The histories are built
    // anew, so the trashed mail disappears from the person's and the company's.
    RelinkMailCustomers(*system_, aid_, true);
    Reopen();
    EXPECT_EQ((std::vector<uint32_t>{fromTaro, toTaro}), CustomerHistory(aid_, taroId));
    EXPECT_EQ((std::vector<uint32_t>{fromTaro, toTaro}), CustomerHistory(aid_, acme));
    EXPECT_EQ(std::vector<uint32_t>{fromOther}, TempHistory(aid_, "other@example.com"));
    EXPECT_EQ(taroId, Received(aid_, fromTaro)->GetProperty("CID").GetDWord());
    EXPECT_EQ(taroId, Received(aid_, trashed)->GetProperty("CID").GetDWord()) << "the trash keeps its link";
    EXPECT_EQ(taroId, SentLink(aid_, toTaro)->GetProperty("CID").GetDWord());
    Reopen();

    // Without lookup a link to a card that is gone falls to a temporary
    // customer.
    ToCollection(GetCustomerCards(wid_, true))->RemoveOID(taroId);
    Reopen();
    // Only the card was removed, not the entries in the other indexes. The links stored in the
    // mails are checked against the cards, and a link without a card is replaced by a temporary
    // customer for the mail's address.
    RelinkMailCustomers(*system_, aid_, false);
    Reopen();
    EXPECT_EQ((std::vector<uint32_t>{fromTaro, toTaro}), TempHistory(aid_, "taro@example.com"));
    EXPECT_NE(0u, Received(aid_, fromTaro)->GetProperty("CTID").GetDWord());
    EXPECT_TRUE(Received(aid_, fromTaro)->GetProperty("CID").IsEmpty());
    EXPECT_NE(0u, SentLink(aid_, toTaro)->GetProperty("CTID").GetDWord());
    // A mail that already had a temporary customer still has one and stands in its history once.
    EXPECT_EQ(std::vector<uint32_t>{fromOther}, TempHistory(aid_, "other@example.com"));
}

}  // namespace
