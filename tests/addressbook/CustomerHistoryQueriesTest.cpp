// History counts over a workspace's mail applications (forms and post
// through a test source), the latest history time, temporary customers
// counted by address, and the change of the customer of a received mail.
#include "addressbook/CustomerHistoryQueries.h"
#include "app/HLRHistoryList.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>
#include <string>

#include "addressbook/CustomerHistory.h"
#include "core/ErrorCodes.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailSystemCreate.h"
#include "objdb/HMap.h"
#include "objdb/HTmpObject.h"
#include "tests/addressbook/AddressBookTestSupport.h"

namespace {

// A fixed base time. Tests add small offsets to it, so the expected order and the latest time can
// be compared exactly.
constexpr int32_t kStamp = 1700000000;

// Forms and post as the forms and the bulk mail will answer.
class FakeSources : public HCustomerHistorySources {
public:
    // For a form id that no test has set, operator[] answers 0 and adds that id to the map.
    int32_t FormHistoryCount(uint32_t fid, uint32_t, uint32_t) override { return forms[fid]; }
    int32_t PostHistoryCount(uint32_t, uint32_t, uint32_t) override { return post; }
    // Both outputs are written whatever the outcome. With postTemp at its default 0 the result is
    // false, although address has been filled.
    bool PostTempHistoryCount(uint32_t, uint32_t, uint32_t, int32_t& count, HString& address) override
    {
        count = postTemp;
        address = "temp@example.com";
        return postTemp != 0;
    }
    // The address is ignored: postByAddress is the answer for whichever customer is asked about, 0
    // unless a test sets it.
    int32_t TempCustomerPostHistoryCount(uint32_t, const char*) override { return postByAddress; }
    void FormLastHistoryTime(uint32_t, uint32_t, uint32_t, HValue& out) override
    {
        // While formLast is 0, out is left untouched. An empty value therefore stays empty, which
        // the check on a customer without histories relies on.
        if (formLast != 0)
            out.SetTimeStamp(formLast);
    }
    // Leaves out as it is, so the post adds no time and the latest time in these tests comes from
    // the mail entries.
    void PostLastHistoryTime(uint32_t, uint32_t, uint32_t, HValue&) override {}

    std::map<uint32_t, int32_t> forms;
    // These fields are read at the moment of each call, so a test can change one between two
    // counts without registering the sources again.
    int32_t post = 0;
    int32_t postTemp = 0;
    int32_t postByAddress = 0;
    int32_t formLast = 0;
};

// The entries a page list kept, in order.
std::vector<const HLRHistoryItem*> Entries(const HLRHistoryList& page)
{
    std::vector<const HLRHistoryItem*> out;
    // GetNext returns the entry and also moves pos on, so the loop has no step of its own. The
    // result holds the list's own pointers, not copies, and must not outlive page.
    for (HPosition pos = page.GetHeadPosition(); pos != nullptr;)
        out.push_back(page.GetNext(pos));
    return out;
}

// Two mail applications in one workspace let the tests tell a count for one application from a sum
// over both. Tests keep ids, not HObject pointers, across a Reopen() and fetch the objects again
// after it.
class CustomerHistoryQueriesTest : public abtest::AddressBookTest {
protected:
    void SetUp() override
    {
        // Has to come first, because the calls below need the workspace wid_ of the base class.
        abtest::AddressBookTest::SetUp();
        support_ = CreateMailSystem(GetWorkSpace(wid_), "Support", 1, "");
        sales_ = CreateMailSystem(GetWorkSpace(wid_), "Sales", 1, "");
        SetCustomerHistorySources(&sources_);
        Reopen();
    }
    void TearDown() override
    {
        // The sources were registered by address. They are taken back here, before sources_ is
        // destroyed with the fixture, so that no dangling pointer stays registered.
        SetCustomerHistorySources(nullptr);
        abtest::AddressBookTest::TearDown();
    }
    // Makes a person, card first, since the data record is filed under the card's DBID and OID.
    // The returned OID is the CID the other helpers and the queries take.
    uint32_t AddCustomer(const char* name)
    {
        HObject* card = CreateCustomerCard(wid_, name, false);
        CreateCustomerData(wid_, card->GetProperty("DBID").GetDWord(), card->GetOID(), false);
        return card->GetOID();
    }
    // The customer must have a card, as the lookup result is used without a null check.
    uint32_t Dbid(uint32_t cid) { return FindCustomerCard(wid_, false, cid)->GetProperty("DBID").GetDWord(); }
    // Writes just the history entry, with no mail behind it, so oid can be any number the test
    // wants to find again.
    void AddHistory(uint32_t aid, uint32_t oid, uint32_t cid, int32_t stamp)
    {
        HLRMailCustomerItem item;
        item.cid = cid;
        item.cdbid = Dbid(cid);
        item.mail = "x@example.com";
        AddMailCustomerItemHistory(aid, oid, 1, "Received", stamp, item, 0);
    }
    // A received mail of data file dbid linked to customer cid; its MID.
    uint32_t AddReceivedMail(uint32_t aid, uint32_t dbid, uint32_t cid)
    {
        HMailApplication mailApp(aid);
        // A mail is two objects. This one, in the map for the whole application, gives the mail
        // its MID through its OID and names the data file that holds the record.
        HObject* map = mailApp.GetReceivedMap(true);
        HObject* index = CreateStoredObject("Object", map);
        HValue stamp;
        stamp.SetTimeStamp(kStamp);
        ToMap(map)->Insert(stamp, index);
        index->SetPropertyCString("Type", "Received");
        index->SetPropertyInt("DBID", int32_t(dbid));
        HObject* mails = mailApp.GetReceivedDBMails(dbid, true);
        HObject* record = CreateStoredObject("LRMail", mails);
        ToMap(mails)->Insert(stamp, record);
        // The record is entered twice in its data file: above by time, and here by MID as an
        // integer key, so that it can be found from the MID.
        HValue key;
        key.SetInt(int32_t(index->GetOID()));
        ToMap(mailApp.GetReceivedDBIndex(dbid, true))->Insert(key, record);
        record->SetPropertyInt("CID", int32_t(cid));
        record->SetPropertyInt("CDBID", int32_t(Dbid(cid)));
        record->SetPropertyCString("FromMail", "taro@example.com");
        // Starting at 4 lets the test tell an untouched mail, still 4, from one changed once, 5.
        record->SetPropertyInt("Update", 4);
        record->SetProperty("TimeStamp", stamp);
        HLRMailCustomerItem item;
        item.cid = cid;
        item.cdbid = Dbid(cid);
        item.mail = "taro@example.com";
        // The entry carries the same MID, time and customer as the mail. Entries are matched by
        // record and time on removal, so a different stamp here would leave the old customer's
        // entry in place.
        AddMailCustomerItemHistory(aid, index->GetOID(), dbid, "Received", kStamp, item, 0);
        return index->GetOID();
    }

    // A sent mail of data file dbid with one customer link to cid; its MID
    // and (out) the link's object id.
    uint32_t AddSentMail(uint32_t aid, uint32_t dbid, uint32_t cid, uint32_t& linkOid)
    {
        HMailApplication mailApp(aid);
        HObject* map = mailApp.GetSentMap(true);
        HObject* index = CreateStoredObject("Object", map);
        HValue stamp;
        stamp.SetTimeStamp(kStamp);
        ToMap(map)->Insert(stamp, index);
        HObject* mails = mailApp.GetSentDBMails(dbid, true);
        HObject* record = CreateStoredObject("LRSentMail", mails);
        ToMap(mails)->Insert(stamp, record);
        HValue key;
        key.SetInt(int32_t(index->GetOID()));
        ToMap(mailApp.GetSentDBIndex(dbid, true))->Insert(key, record);
        // Unlike a received mail, which has its customer on the record itself, a sent mail keeps a
        // collection of links, one object for each customer.
        HObject* links = GetChildObject(record, "Customers", kInterfaceCollection, "List");
        HPersist* link = ToPersist(CreateStoredObject("Object", record));
        ToCollection(links)->Add(link);
        link->SetPropertyInt("CID", int32_t(cid));
        link->SetPropertyInt("CDBID", int32_t(Dbid(cid)));
        link->SetPropertyCString("Mail", "taro@example.com");
        record->SetPropertyInt("Update", 1);
        record->SetProperty("TimeStamp", stamp);
        HLRMailCustomerItem item;
        item.cid = cid;
        item.cdbid = Dbid(cid);
        item.mail = "taro@example.com";
        AddMailCustomerItemHistory(aid, index->GetOID(), dbid, "Sent", kStamp, item, 0);
        // The caller needs this id to tell ChangeMailCustomer which of the mail's customers to
        // change.
        linkOid = link->GetOID();
        return index->GetOID();
    }

    FakeSources sources_;
    uint32_t support_ = 0;
    uint32_t sales_ = 0;
};

TEST_F(CustomerHistoryQueriesTest, CountsOverApplicationsFormsAndPost)
{
    const uint32_t cid = AddCustomer("Taro");
    AddHistory(support_, 101, cid, kStamp);
    AddHistory(support_, 102, cid, kStamp + 50);
    AddHistory(sales_, 201, cid, kStamp + 10);
    Reopen();
    const uint32_t dbid = Dbid(cid);
    EXPECT_EQ(GetCustomerMailHistoryCount(support_, cid, dbid), 2);
    // The second argument chooses the scope: an application id counts that application alone, here
    // 2, while 0 adds up the whole workspace, 2 + 1 = 3.
    EXPECT_EQ(GetCustomerHistoryCount(wid_, int32_t(support_), cid, dbid), 2);
    EXPECT_EQ(GetCustomerHistoryCount(wid_, 0, cid, dbid), 3) << "no form, the post disabled";

    // The post counts once it is enabled: alone for -1, with the rest for 0.
    HObject* post = CreateStoredObject("Object", GetWorkSpace(wid_));
    GetWorkSpace(wid_)->SetObject("Post", post);
    post->SetPropertyInt("Disable", 0);
    sources_.post = 5;
    EXPECT_EQ(GetCustomerHistoryCount(wid_, -1, cid, dbid), 5);
    // 3 mail entries and 5 from the post make 8.
    EXPECT_EQ(GetCustomerHistoryCount(wid_, 0, cid, dbid), 8);
    post->SetPropertyInt("Disable", 1);
    // The source would still answer 5. The switch on the workspace's post object alone brings the
    // count to 0.
    EXPECT_EQ(GetCustomerHistoryCount(wid_, -1, cid, dbid), 0);

    // An unknown workspace is an error, not a count of 0.
    EXPECT_EQ(LrError::WorkspaceNotFound, systest::ThrownCode([&] { GetCustomerHistoryCount(wid_ + 999, 0, cid, dbid); }));

    HValue last;
    // The latest time is taken over both applications: kStamp + 50 from Support wins over kStamp +
    // 10 from Sales.
    GetCustomerLastHistoryTime(wid_, cid, dbid, last);
    EXPECT_EQ(last.GetTimeStampRef(), kStamp + 50);
    HValue none;
    GetCustomerLastHistoryTime(wid_, AddCustomer("Nobody"), dbid, none);
    EXPECT_TRUE(none.IsEmpty());
}

TEST_F(CustomerHistoryQueriesTest, ListingOffersTheNewestEntriesToThePage)
{
    const uint32_t cid = AddCustomer("Taro");
    // Gives OIDs 500, 501 and 502 at kStamp, kStamp + 60 and kStamp + 120.
    for (int i = 0; i < 3; i++)
        AddHistory(support_, 500 + i, cid, kStamp + i * 60);
    Reopen();
    // A page of 2 keeps the first entry of the next page as well.
    HLRHistoryList page(2, HValue(), 0, 0);
    // The result is the number of the customer's entries, while the page keeps at most 2 + 1. With
    // three entries both come to 3.
    EXPECT_EQ(ListCustomerMailHistory(support_, cid, Dbid(cid), page), 3);
    const auto rows = Entries(page);
    ASSERT_EQ(rows.size(), 3u);
    // Newest first: the last one added, i = 2, has the time kStamp + 2 * 60 and the OID 502.
    EXPECT_EQ(rows[0]->key.GetTimeStampRef(), kStamp + 120);
    EXPECT_EQ(rows[0]->aid, support_);
    EXPECT_EQ(rows[0]->oid, 502u);
    EXPECT_STREQ(rows[0]->type.GetText(), "Received");
    EXPECT_EQ(rows[1]->oid, 501u);
    EXPECT_EQ(rows[2]->oid, 500u);

    HLRHistoryList none(5, HValue(), 0, 0);
    // An unknown address and an application without entries for this customer both answer 0 and
    // add nothing to the page, so one list serves for both.
    EXPECT_EQ(ListTempCustomerMailHistoryByMail(support_, "nobody@example.com", none), 0);
    EXPECT_EQ(ListCustomerMailHistory(sales_, cid, Dbid(cid), none), 0);
    EXPECT_EQ(none.GetCount(), 0u);
}

TEST_F(CustomerHistoryQueriesTest, TemporaryCustomersCountAcrossApplicationsByAddress)
{
    HLRMailCustomerItem item;
    item.mail = "temp@example.com";
    // The same address is recorded in both applications, once in Support and twice in Sales.
    AddTempCustomerMailHistory(support_, 301, 1, "Received", kStamp, item, 0);
    HLRMailCustomerItem other;
    other.mail = "temp@example.com";
    AddTempCustomerMailHistory(sales_, 401, 1, "Received", kStamp, other, 0);
    AddTempCustomerMailHistory(sales_, 402, 1, "Received", kStamp + 1, other, 0);
    Reopen();
    HObject* temp = GetTempCustomerByMail(support_, "temp@example.com", false);
    ASSERT_NE(temp, nullptr);
    const uint32_t ctid = temp->GetOID();
    const uint32_t tdbid = uint32_t(temp->GetProperty("DBID").GetInt());
    HString address;
    GetTempCustomerMail(support_, ctid, tdbid, address);
    EXPECT_STREQ(address.GetText(), "temp@example.com");
    // The ids passed are those of Support, yet the count is 1 + 2 = 3: the address found through
    // them is counted in every application of the workspace. The post adds 0 here.
    EXPECT_EQ(GetTempCustomerHistoryCount(wid_, int32_t(support_), ctid, tdbid), 3);
    EXPECT_EQ(GetTempCustomerMailHistoryCountByMail(sales_, "nobody@example.com"), 0);
}

TEST_F(CustomerHistoryQueriesTest, ChangeTheCustomerOfAReceivedMail)
{
    const uint32_t taro = AddCustomer("Taro");
    const uint32_t hana = AddCustomer("Hanako");
    const uint32_t dbid = HMailApplication(support_).NextReceivedDBID();
    Reopen();
    const uint32_t mid = AddReceivedMail(support_, dbid, taro);
    Reopen();
    ASSERT_EQ(GetCustomerMailHistoryCount(support_, taro, Dbid(taro)), 1);

    // To the customer it has, or to a CID without card: nothing changes.
    ChangeMailCustomer(support_, mid, dbid, "received", taro, 0);
    ChangeMailCustomer(support_, mid, dbid, "Received", 987654, 0);
    Reopen();
    // Either call would have raised "Update" had it written the mail, so 4 shows that both left it
    // alone.
    EXPECT_EQ(HMailApplication(support_).GetReceivedMailData(mid, dbid, false)->GetProperty("Update").GetInt(), 4);

    // One real change raises "Update" from 4 to 5 and moves the history entry: Taro goes from 1 to
    // 0, Hanako from 0 to 1.
    ChangeMailCustomer(support_, mid, dbid, "Received", hana, 0);
    Reopen();
    HObject* mail = HMailApplication(support_).GetReceivedMailData(mid, dbid, false);
    EXPECT_EQ(mail->GetProperty("CID").GetInt(), int32_t(hana));
    EXPECT_EQ(mail->GetProperty("Update").GetInt(), 5);
    EXPECT_EQ(GetCustomerMailHistoryCount(support_, taro, Dbid(taro)), 0);
    EXPECT_EQ(GetCustomerMailHistoryCount(support_, hana, Dbid(hana)), 1);

    // In the trash, or missing: 22219.
    Reopen();
    HMailApplication(support_)
        .GetReceivedMailData(mid, dbid, true)
        ->SetProperty("DeleteTime", HValue().SetTimeStamp(kStamp));
    Reopen();
    // Makes sure the delete time was stored. Without it the next call would find an ordinary mail
    // and change its customer instead of throwing.
    ASSERT_FALSE(HMailApplication(support_).GetReceivedMailData(mid, dbid, false)->GetProperty("DeleteTime").IsEmpty());
    EXPECT_EQ(LrError::ReceivedMailNotFound, systest::ThrownCode([&] { ChangeMailCustomer(support_, mid, dbid, "Received", taro, 0); }));
    EXPECT_EQ(LrError::ReceivedMailNotFound, systest::ThrownCode([&] { ChangeMailCustomer(support_, mid + 77, dbid, "Received", taro, 0); }));
}

TEST_F(CustomerHistoryQueriesTest, ChangeTheCustomerOfASentMailLink)
{
    const uint32_t taro = AddCustomer("Taro");
    const uint32_t hana = AddCustomer("Hanako");
    const uint32_t dbid = HMailApplication(support_).NextSentDBID();
    Reopen();
    uint32_t link = 0;
    const uint32_t mid = AddSentMail(support_, dbid, taro, link);
    Reopen();
    // The mail and the new customer both exist, but no link of the mail has this id, so the call
    // throws.
    EXPECT_EQ(LrError::CustomerNotFound, systest::ThrownCode([&] { ChangeMailCustomer(support_, mid, dbid, "Sent", hana, link + 999); }));
    Reopen();
    ChangeMailCustomer(support_, mid, dbid, "Sent", hana, link);
    Reopen();
    HObject* mail = HMailApplication(support_).GetSentMailData(mid, dbid, false);
    // Found under the same id as before: the link is changed in place, not replaced by a new one.
    HObject* changed = ToCollection(mail->GetObject("Customers"))->GetObjectByOID(link);
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->GetProperty("CID").GetInt(), int32_t(hana));
    EXPECT_STREQ(changed->GetProperty("Mail").GetText().GetText(), "taro@example.com") << "texts stay";
    // From 1 to 2, a single step, so the call that threw left no trace on the mail.
    EXPECT_EQ(mail->GetProperty("Update").GetInt(), 2);
    EXPECT_EQ(GetCustomerMailHistoryCount(support_, taro, Dbid(taro)), 0);
    EXPECT_EQ(GetCustomerMailHistoryCount(support_, hana, Dbid(hana)), 1);
    EXPECT_EQ(LrError::SentMailNotFound, systest::ThrownCode([&] { ChangeMailCustomer(support_, mid + 55, dbid, "Sent", taro, link); }));
}

}  // namespace
