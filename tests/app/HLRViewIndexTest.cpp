// The view index over stand-in stores: which rows a walk reads, in which
// groups, which files it closes after each group, the readers' copies, and
// the paging of the history list.

#include <gtest/gtest.h>
#include <strings.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/HLRApplication.h"
#include "app/HLRHistoryList.h"
#include "app/HLRViewIndex.h"
#include "app/HLRWorkSpace.h"
#include "objdb/HArgs.h"
#include "objdb/HTmpObject.h"
#include "system/HGeneralSystem.h"

namespace {

using Key = std::tuple<uint32_t, uint32_t, uint32_t>;

// Transient objects take their properties through SetProperty only.
void Put(HObject* object, const char* name, const char* text)
{
    HValue value;
    object->SetProperty(name, value.SetCString(text));
}
// Returns null for an empty list, so a caller can stop with ASSERT_NE before it uses the member.
HObject* First(HObject* list)
{
    std::vector<HObject*> members = GetCollectionMembers(list);
    return members.empty() ? nullptr : members.front();
}
void PutInt(HObject* object, const char* name, int32_t number)
{
    HValue value;
    object->SetProperty(name, value.SetInt(number));
}

// Records kept as transient objects; every lookup and close is logged.
class FakeSources : public HLRViewSources {
public:
    // Looks the key up with find rather than operator[], so a miss answers null and leaves no
    // empty entry behind. The map keeps the object; the caller only borrows it.
    HObject* Record(std::map<Key, std::unique_ptr<HTmpObject>>& records, Key key)
    {
        auto found = records.find(key);
        return found == records.end() ? nullptr : found->second.get();
    }
    // Filing a second record under the same key destroys the first, so a pointer returned earlier
    // for that key must not be used afterwards. The map owns the new object.
    HTmpObject* Add(std::map<Key, std::unique_ptr<HTmpObject>>& records, Key key)
    {
        records[key] = std::make_unique<HTmpObject>();
        return records[key].get();
    }

    // The log entry is written before the lookup, so a mail that is not there still shows up, as
    // "find mail 999" does below. The received flag chooses the map, so a received and a sent mail
    // may share all three ids without meeting.
    HObject* FindMail(uint32_t aid, bool received, uint32_t dbid, uint32_t mid) override
    {
        log.push_back("find mail " + std::to_string(mid));
        return Record(received ? received_ : sent_, {aid, dbid, mid});
    }
    // Index records belong to an application and not to a numbered data file, so the middle slot
    // of the key is 0. This lookup is not logged; in the expected logs only "close index" tells
    // that the index was used.
    HObject* FindMailIndexRecord(uint32_t aid, uint32_t mid) override { return Record(index_, {aid, 0, mid}); }
    HObject* FindFormDocument(uint32_t aid, uint32_t dbid, uint32_t rid) override
    {
        log.push_back("find form " + std::to_string(rid));
        return Record(forms_, {aid, dbid, rid});
    }
    // The workspace id is ignored and the first slot of the key is 0. A test therefore files
    // customer 300 of file 5 under {0, 5, 300}.
    HObject* FindCustomer(uint32_t wid, uint32_t dbid, uint32_t cid) override
    {
        log.push_back("find customer " + std::to_string(cid));
        return Record(customers_, {0, dbid, cid});
    }
    // Answers null and logs nothing, so expected logs cannot show whether a customer card was
    // asked for.
    HObject* FindCustomerCard(uint32_t wid, uint32_t cid) override { return nullptr; }
    HObject* FindPostCard(uint32_t wid, uint32_t pcid) override
    {
        log.push_back("find post " + std::to_string(pcid));
        return Record(posts_, {0, 0, pcid});
    }
    // The answer is built from the target's name and not from the card's own subject. A row that
    // still shows the card's subject word for word was thus not translated here.
    bool TranslatePostSubject(uint32_t, HObject*, HObject* target, HString& out) override
    {
        out = "to ";
        out += target->GetProperty("Name").GetText();
        return true;
    }
    // Written as type, application and file number: "close Received 3/1" is file 1 of application
    // 3. The type is logged as the caller passes it, so its spelling and case matter to the
    // expected logs.
    void CloseMailData(uint32_t aid, const char* type, uint32_t dbid) override
    {
        log.push_back("close " + std::string(type) + " " + std::to_string(aid) + "/" + std::to_string(dbid));
    }
    void CloseMailIndex(uint32_t aid) override { log.push_back("close index " + std::to_string(aid)); }
    void CloseFormData(uint32_t aid, uint32_t dbid) override
    {
        log.push_back("close form " + std::to_string(aid) + "/" + std::to_string(dbid));
    }
    void CloseCustomerData(uint32_t wid, uint32_t dbid) override { log.push_back("close c" + std::to_string(dbid)); }
    void CloseCustomerCards(uint32_t) override {}
    void ClosePost(uint32_t) override { log.push_back("close post"); }

    // Histories: (aid, stamp, entry id, record id) per application.
    struct Entry {
        // Bulk mail has no application of its own here; its entries carry 0xFFFFFFFF, the unsigned
        // form of -1, which the two post collectors ask for.
        uint32_t aid;
        int32_t stamp;
        uint32_t id;
        uint32_t oid;
    };
    // Stands behind all the history collectors: offers the entries of one application in the order
    // they were filed and returns how many there were. The customer asked for plays no part, so a
    // test chooses what is found by the application id alone.
    int32_t Offer(uint32_t aid, HLRHistoryList& list)
    {
        int32_t count = 0;
        for (const Entry& entry : history)
            if (entry.aid == aid) {
                HValue key;
                key.SetTimeStamp(entry.stamp);
                // Insert can answer null, when the entry falls outside the page; only a kept item
                // has a place for the record id.
                if (HLRHistoryItem* kept = list.Insert(key, aid, entry.id, 0, nullptr))
                    kept->oid = entry.oid;
                // Counted outside the check above, so entries the list did not keep are included.
                // That is how a collection with limit 0 still reports 25.
                ++count;
            }
        return count;
    }
    int32_t CollectCustomerMailHistory(uint32_t aid, uint32_t, uint32_t, HLRHistoryList& list) override
    {
        return Offer(aid, list);
    }
    int32_t CollectFormHistory(uint32_t aid, uint32_t, uint32_t, HLRHistoryList& list) override
    {
        return Offer(aid, list);
    }
    // The cards have no application parameter to pass on, so the id that marks bulk mail entries
    // is given here.
    int32_t CollectPostHistory(uint32_t, uint32_t, uint32_t, HLRHistoryList& list) override
    {
        return Offer(0xFFFFFFFFu, list);
    }
    int32_t CollectTempCustomerMailHistory(uint32_t aid, uint32_t, uint32_t, HLRHistoryList& list) override
    {
        return Offer(aid, list);
    }
    int32_t CollectTempCustomerMailHistoryByAddress(uint32_t aid, const char*, HLRHistoryList& list) override
    {
        return Offer(aid, list);
    }
    int32_t CollectPostHistoryByAddress(uint32_t, const char*, HLRHistoryList& list) override
    {
        return Offer(0xFFFFFFFFu, list);
    }
    // Id 0 plays the temporary customer that does not exist. Any other id gets one fixed address,
    // which lets the collection go on to the applications searched by address.
    bool FindTempCustomerAddress(uint32_t, uint32_t ctid, uint32_t, HString& address) override
    {
        if (ctid == 0)
            return false;
        address = "a@example.com";
        return true;
    }
    void CloseTempCustomer(uint32_t, uint32_t) override {}
    bool FindPostTempCustomerAddress(uint32_t, uint32_t, uint32_t, HString&) override { return false; }

    // The maps own the records but fill the key differently: mails and forms use {aid, dbid, id},
    // customers {0, dbid, cid}, cards {0, 0, pcid} and index records {aid, 0, mid}. A record filed
    // in another shape is not found.
    std::map<Key, std::unique_ptr<HTmpObject>> received_, sent_, forms_, customers_, posts_, index_;
    std::vector<Entry> history;
    std::vector<std::string> log;
};

// A view index over a workspace view made by hand: mail applications 3 and
// 4, form application 7, an address book and bulk mail.
class TestIndex : public HLRViewIndex {
public:
    // The ids matter to the tests: a row is routed by matching its application id against these
    // lists, so a row for application 5 belongs nowhere. A test that needs a closed application
    // sets m_disable itself.
    TestIndex()
    {
        m_wid = 1;
        workspace.m_id = 1;
        workspace.m_mails.AddNewItem()->m_id = 3;
        workspace.m_mails.AddNewItem()->m_id = 4;
        workspace.m_forms.AddNewItem()->m_id = 7;
        workspace.m_customer.m_id = 10;
        workspace.m_post.m_id = 11;
    }
    // Any id but 1 answers null, so setting m_wid to 2 is enough to act out a workspace that has
    // no view.
    HLRWorkSpace* GetWorkSpace() override { return m_wid == 1 ? &workspace : nullptr; }
    // The application id also tells the kind of row: 3 and 4 are mails, 7 a form, 0 a customer, -1
    // a bulk mail card and -2 a user. Type is needed for mail rows only, where it separates
    // received from sent.
    HLRViewNode* Row(int32_t aid, uint32_t oid, uint32_t dbid, const char* type = nullptr)
    {
        HLRViewNode* node = AddNode();
        node->SetReference(aid, oid, dbid, type);
        return node;
    }
    HLRWorkSpace workspace;
};

// A system object with a list of users and a log-in the test switches.
class UsersSystem : public HGeneralSystem {
public:
    // The name is compared without regard to case, and names other than "Users" go on to the base
    // class. The list is a member, so the caller must not delete what it gets.
    HObject* GetObject(const char* name) override
    {
        return strcasecmp(name, "Users") == 0 ? &users : HGeneralSystem::GetObject(name);
    }
    bool IsLoggedIn() override { return loggedIn; }
    HTmpList users;
    bool loggedIn = true;
};

// The request's index of a system object, over the same workspace view.
class SystemIndex : public HLRViewIndex {
public:
    // Handing the system object to the base is what gives this index users to read. TestIndex is
    // built without one, and the last test depends on that difference.
    explicit SystemIndex(HGeneralSystem& system) : HLRViewIndex(system)
    {
        m_wid = 1;
        workspace.m_id = 1;
    }
    HLRWorkSpace* GetWorkSpace() override { return &workspace; }
    // Application id -2 marks a user row, with the user id in the place of the record id and no
    // data file.
    HLRViewNode* UserRow(uint32_t uid)
    {
        HLRViewNode* node = AddNode();
        node->SetReference(-2, uid, 0, nullptr);
        return node;
    }
    HLRWorkSpace workspace;
};

class HLRViewIndexTest : public ::testing::Test {
protected:
    // The pointer is shared by every index in the process and refers to a member of the fixture.
    // TearDown must clear it before the fixture is destroyed, or a later test would reach a dead
    // object.
    void SetUp() override { SetViewSources(&sources_); }
    void TearDown() override { SetViewSources(nullptr); }

    // Every mail gets a body, so an empty "Data" on a row means that the reader left it out and
    // not that there was none.
    HTmpObject* Mail(bool received, uint32_t aid, uint32_t dbid, uint32_t mid, const char* subject)
    {
        HTmpObject* mail = sources_.Add(received ? sources_.received_ : sources_.sent_, {aid, dbid, mid});
        Put(mail, "Subject", subject);
        Put(mail, "Data", "body");
        return mail;
    }
    // The rows themselves are thrown away; what counts is the side effect, since going through the
    // collection interface is what makes the index read its unread rows. Callers then look at the
    // rows they kept and at the log.
    static void Walk(HLRViewIndex& index)
    {
        HCollection* rows = static_cast<HCollection*>(index.GetInterface(kInterfaceCollection));
        HIterator* walk = rows->GetIterator();
        while (walk->HasNext())
            walk->GetNext();
    }

    FakeSources sources_;
    TestIndex index_;
};

// The rows are added in mixed order on purpose: received 100, sent 101, received 102 of the same
// file number. Reading in row order would need the received file twice, so the expected log shows
// the two received mails together.
TEST_F(HLRViewIndexTest, AWalkReadsEachFileGroupOnceAndClosesItAfterTheGroup)
{
    Mail(true, 3, 1, 100, "r1");
    Mail(false, 3, 1, 101, "s1");
    Mail(true, 3, 1, 102, "r2");
    Put(sources_.Add(sources_.forms_, {7, 2, 200}), "Subject", "visit");
    Put(sources_.Add(sources_.customers_, {0, 5, 300}), "Name", "Acme");
    HLRViewNode* r1 = index_.Row(3, 100, 1, "Received");
    HLRViewNode* s1 = index_.Row(3, 101, 1, "Sent");
    HLRViewNode* r2 = index_.Row(3, 102, 1, "received");
    HLRViewNode* form = index_.Row(7, 200, 2);
    HLRViewNode* company = index_.Row(0, 300, 5);
    HLRViewNode* stranger = index_.Row(5, 400, 1);
    HLRViewNode* missing = index_.Row(3, 999, 1, "Received");

    Walk(index_);
    // Row 102 was typed "received" and still joins the "Received" group, so the type is compared
    // without regard to case. Mail 999 is looked for and missed, yet its file is closed just once.
    // The row of application 5 causes no lookup at all.
    EXPECT_EQ((std::vector<std::string>{"find mail 100", "find mail 102", "find mail 999", "close Received 3/1",
                                        "find mail 101", "close Sent 3/1", "find form 200", "close form 7/2",
                                        "find customer 300", "close c5"}),
              sources_.log);
    EXPECT_TRUE(r1->IsInit() && s1->IsInit() && r2->IsInit() && form->IsInit() && company->IsInit());
    EXPECT_STREQ("r2", r2->GetProperty("Subject").GetText().GetText());
    EXPECT_STREQ("Acme", company->GetProperty("Name").GetText().GetText());
    // Neither a mail nor a form application of the workspace, or no record.
    EXPECT_TRUE(stranger->GetProperty("Init").IsEmpty());
    EXPECT_TRUE(missing->GetProperty("Init").IsEmpty());

    // A second walk reads only what is still unread.
    sources_.log.clear();
    Walk(index_);
    // Mail 999 stayed unread, so its file is opened and closed again for that one row. The five
    // rows read before cause no lookup, and the row of application 5 again leaves no trace.
    EXPECT_EQ((std::vector<std::string>{"find mail 999", "close Received 3/1"}), sources_.log);
    EXPECT_STREQ("r1", r1->GetProperty("Subject").GetText().GetText());
}

TEST_F(HLRViewIndexTest, RowsOfClosedApplicationsStayUnread)
{
    Mail(true, 3, 1, 100, "r1");
    Put(sources_.Add(sources_.customers_, {0, 5, 300}), "Name", "Acme");
    Put(sources_.Add(sources_.posts_, {0, 0, 50}), "Subject", "news");
    index_.workspace.m_customer.m_disable = 1;
    index_.workspace.m_post.m_disable = 1;
    HLRViewNode* company = index_.Row(0, 300, 5);
    HLRViewNode* mail = index_.Row(3, 100, 1, "Received");
    HLRViewNode* card = index_.Row(-1, 50, 0);
    index_.m_initCompany = 1;
    Walk(index_);
    EXPECT_TRUE(mail->IsInit());
    EXPECT_FALSE(company->IsInit());
    EXPECT_FALSE(card->IsInit());
    // The customer and the card both have records to find, so their absence from the log comes
    // from the m_disable settings and not from a failed lookup.
    EXPECT_EQ((std::vector<std::string>{"find mail 100", "close Received 3/1"}), sources_.log);

    // No view of the workspace: nothing is read at all.
    index_.workspace.m_customer.m_disable = 0;
    // The address book has just been switched on again, so the missing workspace view is the one
    // thing left that can keep the company row unread.
    index_.m_wid = 2;
    Walk(index_);
    EXPECT_FALSE(company->IsInit());
}

TEST_F(HLRViewIndexTest, ReadersCopyTheirFixedListsIntoTransientChildren)
{
    HTmpObject* received = Mail(true, 3, 1, 100, "hello");
    PutInt(received, "CID", 300);
    HTmpObject* comments = new HTmpList();
    received->SetObject("Comments", comments);
    // Two entries, because the row joins them into one text with a line end after each, the last
    // included: "a\nb\n".
    for (const char* text : {"a", "b"})
        Put(static_cast<HTmpList*>(comments)->AddNew(), "Data", text);
    HTmpObject* sent = Mail(false, 3, 1, 101, "re");
    auto* customers = new HTmpList();
    sent->SetObject("Customers", customers);
    Put(customers->AddNew(), "Mail", "x@example.com");
    HTmpObject* draft = new HTmpObject();
    sent->SetObject("Draft", draft);
    HTmpObject* company = sources_.Add(sources_.customers_, {0, 5, 300});
    Put(company, "Name", "Acme");
    auto* persons = new HTmpList();
    company->SetObject("Persons", persons);
    HObject* person = persons->AddNew();
    // The company lists a person by reference only, with customer id and file number. The copied
    // child takes its object id from "CID", which is why 301 is expected further down although no
    // customer 301 is filed.
    PutInt(person, "CID", 301);
    PutInt(person, "DBID", 5);
    auto* sections = new HTmpList();
    company->SetObject("Sections", sections);
    auto* section = new HTmpObject(9);
    sections->AddObject(section);
    Put(section, "Name", "Sales");

    HLRViewNode* r = index_.Row(3, 100, 1, "Received");
    HLRViewNode* s = index_.Row(3, 101, 1, "Sent");
    HLRViewNode* c = index_.Row(0, 300, 5);
    // These flags must be set before the walk, because a row that has been read is not read again
    // with other settings.
    index_.m_initMailNoData = 1;
    index_.m_initCompanyNoPersons = 1;
    index_.m_initCompany = 1;
    Walk(index_);
    EXPECT_TRUE(r->GetProperty("Data").IsEmpty());
    EXPECT_EQ(300, r->GetProperty("CID").GetInt());
    EXPECT_STREQ("a\nb\n", r->GetProperty("Comment").GetText().GetText());
    EXPECT_TRUE(s->GetProperty("Comment").IsEmpty());
    HObject* link = First(s->GetObject("Customers"));
    ASSERT_NE(nullptr, link);
    // The customer entry of the sent mail holds an address and no name, and the address is what
    // the row shows as the customer's name.
    EXPECT_STREQ("x@example.com", link->GetProperty("CustomerName").GetText().GetText());
    // Rows read as a list of customers keep their persons for a later pass.
    HObject* firstPerson = First(c->GetObject("Persons"));
    ASSERT_NE(nullptr, firstPerson);
    EXPECT_EQ(301u, firstPerson->GetOID());
    HObject* firstSection = First(c->GetObject("Sections"));
    ASSERT_NE(nullptr, firstSection);
    EXPECT_STREQ("Sales", firstSection->GetProperty("Name").GetText().GetText());

    // The same mail read again with data.
    TestIndex withData;
    // A new index is needed because the first one already holds this mail as read, without its
    // data. The sources are shared, so the same record answers both.
    HLRViewNode* again = withData.Row(3, 100, 1, "Received");
    Walk(withData);
    EXPECT_STREQ("body", again->GetProperty("Data").GetText().GetText());
}

// The records form a chain over three files: mail 100 names customer 300 in file 5, who names
// company 400 in file 6, which lists person 300 again. Each pass finds the references that the
// next one reads.
TEST_F(HLRViewIndexTest, PassesAddMailCustomersCompaniesAndPersonsByFile)
{
    PutInt(Mail(true, 3, 1, 100, "r"), "CID", 300);
    // The mail was filed by the line above, so operator[] finds it; with an unknown key it would
    // file a null pointer and the call would fail.
    PutInt(sources_.received_[{3, 1, 100}].get(), "CDBID", 5);
    HTmpObject* person = sources_.Add(sources_.customers_, {0, 5, 300});
    Put(person, "Name", "Taro");
    PutInt(person, "CompanyID", 400);
    PutInt(person, "CompanyDB", 6);
    HTmpObject* company = sources_.Add(sources_.customers_, {0, 6, 400});
    Put(company, "Name", "Acme");
    auto* persons = new HTmpList();
    company->SetObject("Persons", persons);
    HObject* member = persons->AddNew();
    PutInt(member, "CID", 300);
    PutInt(member, "DBID", 5);

    HLRViewNode* mail = index_.Row(3, 100, 1, "Received");
    index_.m_initCustomer = 1;
    index_.m_initCompany = 1;
    index_.m_initPersons = 1;  // belongs to the branch without mail customers
    Walk(index_);
    auto* taro = dynamic_cast<HLRViewNode*>(mail->GetObject("Person"));
    ASSERT_NE(nullptr, taro);
    EXPECT_STREQ("Taro", taro->GetProperty("Name").GetText().GetText());
    auto* acme = dynamic_cast<HLRViewNode*>(taro->GetObject("Company"));
    ASSERT_NE(nullptr, acme);
    EXPECT_STREQ("Acme", acme->GetProperty("Name").GetText().GetText());
    auto* listed = dynamic_cast<HLRViewNode*>(First(acme->GetObject("Persons")));
    ASSERT_NE(nullptr, listed);
    // Person 300 was read as the customer of the mail, but the entry under the company is a node
    // of its own and stays unread.
    EXPECT_FALSE(listed->IsInit());
    // Each file is closed before the next is opened, and person 300 is looked up once although
    // both the mail and the company refer to that id.
    EXPECT_EQ((std::vector<std::string>{"find mail 100", "close Received 3/1", "find customer 300", "close c5",
                                        "find customer 400", "close c6"}),
              sources_.log);

    // A company row read with its persons, who come from their own file.
    TestIndex companies;
    HLRViewNode* row = companies.Row(0, 400, 6);
    companies.m_initPersons = 1;
    // Both indexes write to the same log, so it is emptied here to leave only the lookups of the
    // second one.
    sources_.log.clear();
    Walk(companies);
    auto* first = dynamic_cast<HLRViewNode*>(First(row->GetObject("Persons")));
    ASSERT_NE(nullptr, first);
    EXPECT_STREQ("Taro", first->GetProperty("Name").GetText().GetText());
    // The order is reversed against the first half: the company in file 6 has to be read before it
    // is known that its person lies in file 5.
    EXPECT_EQ((std::vector<std::string>{"find customer 400", "close c6", "find customer 300", "close c5"}),
              sources_.log);
}

// Reading replies takes two more steps after the mails: the index record of each mail gives the
// ids, then the replies are read grouped by their own data file. Two mails with replies in one
// file show that the grouping goes across mails.
TEST_F(HLRViewIndexTest, RepliesOfMailsAreListedAndReadPerDataFile)
{
    Mail(true, 3, 1, 100, "question");
    Mail(true, 3, 1, 110, "again");
    Mail(false, 3, 2, 101, "answer");
    Mail(false, 3, 2, 111, "second answer");
    // Mail 100 has a reply 101 and a deleted one; mail 110 has reply 111 in
    // the same sent-mail file.
    auto replies = [&](uint32_t mid, std::vector<std::tuple<uint32_t, bool>> list) {
        auto* relation = new HTmpList();
        // Filed with 0 in the middle, the shape that FindMailIndexRecord looks for. The reply list
        // hangs on the record of the mail that was answered.
        sources_.Add(sources_.index_, {3, 0, mid})->SetObject("Reply", relation);
        for (const auto& [id, deleted] : list) {
            auto* entry = new HTmpObject(int32_t(id));
            relation->AddObject(entry);
            // Type and file number together tell where the reply is stored, here file 2 of the
            // sent mails, while the questions lie in received file 1. The reply's mail id is the
            // object id of the entry.
            Put(entry, "Type", "Sent");
            PutInt(entry, "DBID", 2);
            if (deleted)
                PutInt(entry, "DeleteTime", 1);
        }
    };
    replies(100, {{101, false}, {105, true}});
    replies(110, {{111, false}});
    HLRViewNode* first = index_.Row(3, 100, 1, "Received");
    HLRViewNode* second = index_.Row(3, 110, 1, "Received");
    index_.m_initReply = 1;
    Walk(index_);
    auto* reply = dynamic_cast<HLRViewNode*>(First(first->GetObject("Reply")));
    ASSERT_NE(nullptr, reply);
    // Entry 105 carries a "DeleteTime" and is left out. No mail 105 is filed either, so the log
    // below also proves that nobody looked for it.
    EXPECT_EQ(1, ToCollection(first->GetObject("Reply"))->GetCount());
    EXPECT_STREQ("answer", reply->GetProperty("Subject").GetText().GetText());
    auto* other = dynamic_cast<HLRViewNode*>(First(second->GetObject("Reply")));
    ASSERT_NE(nullptr, other);
    EXPECT_STREQ("second answer", other->GetProperty("Subject").GetText().GetText());
    // The index is closed once after both mails have been served, and replies 101 and 111 share
    // one opening of sent file 2.
    EXPECT_EQ((std::vector<std::string>{"find mail 100", "find mail 110", "close Received 3/1", "close index 3",
                                        "find mail 101", "find mail 111", "close Sent 3/2"}),
              sources_.log);
}

TEST_F(HLRViewIndexTest, BulkMailCardsReadWithoutACustomerKeepTheirSubject)
{
    HTmpObject* card = sources_.Add(sources_.posts_, {0, 0, 50});
    Put(card, "Subject", "news for %Customer%");
    auto* targets = new HTmpList();
    card->SetObject("Targets", targets);
    targets->AddNew();
    targets->AddNew();
    HLRViewNode* plain = index_.Row(-1, 50, 0);
    // With customer id 0 there is nobody to translate the subject for, so the placeholder stays.
    // The fake translator would have answered with a text beginning "to ".
    index_.m_cid = 0;
    Walk(index_);
    EXPECT_STREQ("news for %Customer%", plain->GetProperty("Subject").GetText().GetText());
    EXPECT_EQ(2, plain->GetProperty("TargetCount").GetInt());
    EXPECT_EQ((std::vector<std::string>{"find post 50", "close post"}), sources_.log);
}

TEST_F(HLRViewIndexTest, ScriptFaceKeepsFlagsAndPagingValues)
{
    HArgs none;
    HValue value;
    index_.SetProperty("InitPersons", value.SetInt(1));
    EXPECT_EQ(1, index_.GetProperty("initpersons").GetInt());
    // A flag that was not set reads as an empty value and not as 0, the same answer an unknown
    // name gets.
    EXPECT_TRUE(index_.GetProperty("InitReply").IsEmpty());
    EXPECT_TRUE(index_.GetProperty("NoSuchName").IsEmpty());
    HArgs zero;
    zero.Add(value.SetInt(0));
    // Id 0 names no person and is dropped, so a script may pass an unset id without adding a
    // useless entry.
    index_.CallMethod("AddPersonID", zero);
    EXPECT_TRUE(index_.m_personIds.empty());
    HObject* row = index_.CallMethod("Add", none).GetObject();
    ASSERT_NE(nullptr, row);
    // Clearing removes the rows only. The workspace id and the flags remain, so the index can be
    // filled again with the same settings.
    index_.CallMethod("Clear", none);
    EXPECT_EQ(0u, index_.GetCount());
    EXPECT_EQ(1u, index_.m_wid);
    EXPECT_EQ(1, index_.GetProperty("InitPersons").GetInt());
    // A dropped row stays usable until the index goes.
    row->SetPropertyCString("Name", "kept");
    EXPECT_STREQ("kept", row->GetProperty("Name").GetText().GetText());
}

// ---- history ----------------------------------------------------------------------------------

class HistoryViewTest : public HLRViewIndexTest {
protected:
    // The defaults, an empty key with ids 0, ask for the newest page. To continue from a page, the
    // key and both ids have to come from the same m_next or m_prev position, since a time stamp
    // alone may be shared by several entries.
    void Collect(int32_t scope, int32_t limit, const HValue& key = HValue(), uint32_t aid = 0, uint32_t id = 0)
    {
        index_.CollectHistory(1, 1, scope, limit, key, aid, id);
    }
    std::vector<uint32_t> Oids()
    {
        std::vector<uint32_t> out;
        for (size_t i = 0; i < index_.GetCount(); ++i)
            out.push_back(index_.GetAt(i)->oid());
        return out;
    }
};

// Record ids are numbered against the expected order, so the result can be read as a countdown.
// Entry 5 leads with stamp 200; at stamp 100 application 3 comes before 4, and within application
// 3 entry id 9 comes before 3.
TEST_F(HistoryViewTest, EqualTimeStampsOrderByApplicationThenNewerEntry)
{
    sources_.history = {{0xFFFFFFFFu, 100, 1, 1}, {4, 100, 2, 2}, {3, 100, 3, 3}, {3, 100, 9, 4}, {7, 200, 1, 5}};
    Collect(0, 10);
    EXPECT_EQ((std::vector<uint32_t>{5, 4, 3, 2, 1}), Oids());
    EXPECT_EQ(5, index_.m_historyCount);
    // Bulk mail sorts last among equal stamps because its id is compared unsigned, as the largest
    // number, though the row gives it back as -1.
    EXPECT_EQ(-1, index_.GetAt(4)->aid());
}

TEST_F(HistoryViewTest, PagesAroundAStartInAnyCollectionOrder)
{
    // 25 entries offered oldest first by one application and newest first by
    // another: the page never depends on the order of offering.
    for (uint32_t i = 0; i < 25; ++i)
        sources_.history.push_back({i % 2 == 0 ? 3u : 4u, int32_t(1000 + (i % 2 == 0 ? i : 24 - i)), 100 + i, 0});
    // Stamps run from 1000 to 1024 without a repeat: even ones from application 3, odd ones from
    // 4. Using the stamp as record id lets Oids show directly which entries a page holds.
    for (auto& entry : sources_.history)
        entry.oid = uint32_t(entry.stamp);
    // Counts places from the newest entry: stamps(0, 10) is 1024 down to 1015, and stamps(20, 25)
    // is 1004 down to 1000.
    auto stamps = [](int from, int to) {
        std::vector<uint32_t> out;
        for (int i = from; i < to; ++i)
            out.push_back(uint32_t(1024 - i));
        return out;
    };
    Collect(0, 10);
    EXPECT_EQ(stamps(0, 10), Oids());
    EXPECT_TRUE(index_.m_prev.IsEmpty());
    // The next position is the first entry of the following page, not the last of this one: the
    // page ends at 1015, so 1014 is expected.
    EXPECT_EQ(1014, index_.m_next.GetTimeStampRef());
    // Copied first because Collect takes its key by reference and the collection sets m_next anew
    // while it runs.
    HValue next = index_.m_next;
    Collect(0, 10, next, index_.m_naid, index_.m_nid);
    EXPECT_EQ(stamps(10, 20), Oids());
    // The way back is the start of the page before, ten entries up from 1014, which is 1024.
    EXPECT_EQ(1024, index_.m_prev.GetTimeStampRef());
    next = index_.m_next;
    Collect(0, 10, next, index_.m_naid, index_.m_nid);
    EXPECT_EQ(stamps(20, 25), Oids());
    EXPECT_TRUE(index_.m_next.IsEmpty());
    EXPECT_EQ(0u, index_.m_nid);
    EXPECT_EQ(1014, index_.m_prev.GetTimeStampRef());
    EXPECT_EQ(25, index_.m_historyCount);

    // Nothing kept with limit 0, every entry still counted.
    Collect(0, 0);
    EXPECT_EQ(0u, index_.GetCount());
    EXPECT_TRUE(index_.m_prev.IsEmpty() && index_.m_next.IsEmpty());
    EXPECT_EQ(25, index_.m_historyCount);
}

TEST_F(HistoryViewTest, ScopeAndArgumentsChooseWhatIsListed)
{
    sources_.history = {{3, 100, 1, 1}, {7, 101, 1, 2}, {0xFFFFFFFFu, 102, 1, 3}};
    Collect(7, 10);
    EXPECT_EQ((std::vector<uint32_t>{2}), Oids());
    Collect(-1, 10);
    EXPECT_EQ((std::vector<uint32_t>{3}), Oids());
    // Bulk mail switched off: nothing is collected and the rows go.
    index_.workspace.m_post.m_disable = 1;
    Collect(-1, 10);
    EXPECT_EQ(0u, index_.GetCount());
    EXPECT_EQ(0, index_.m_historyCount);

    // Too few arguments change nothing.
    Collect(0, 10);
    HArgs three;
    HValue v;
    for (int i = 0; i < 3; ++i)
        three.Add(v.SetInt(1));
    index_.CallMethod("SetHistoryView", three);
    // Two rows and not three, because bulk mail is still switched off from the step above. Had the
    // short call been carried out, the list would have been collected anew.
    EXPECT_EQ(2u, index_.GetCount());

    // A temporary customer: its own application, then the others by address.
    index_.CollectTempHistory(3, 5, 1, 0, 10, HValue(), 0, 0);
    // Only the entry of application 3 turns up: application 4 has no history, the form application
    // is not searched for temporary customers, and bulk mail is off.
    EXPECT_EQ((std::vector<uint32_t>{1}), Oids());
    index_.CollectTempHistory(3, 0, 1, 0, 10, HValue(), 0, 0);
    EXPECT_EQ((std::vector<uint32_t>{1}), Oids());  // no such temporary customer: the rows stay
}

// A list with page size 3 is started at stamp 50 and offered 100 entries, oldest first, so entries
// it has already taken must be dropped again as nearer ones arrive.
TEST(HLRHistoryListTest, KeepsAtMostOnePageEachSideOfTheStart)
{
    HValue start;
    start.SetTimeStamp(50);
    HLRHistoryList list(3, start, 1, 50);
    for (int32_t stamp = 1; stamp <= 100; ++stamp) {
        HValue key;
        key.SetTimeStamp(stamp);
        list.Insert(key, 1, uint32_t(stamp), 0, nullptr);
    }
    std::vector<int32_t> kept;
    // The loop has no step of its own because GetNext moves the position on; it ends when the
    // position becomes null.
    for (HPosition pos = list.GetHeadPosition(); pos != nullptr;)
        kept.push_back(list.GetNext(pos)->key.GetTimeStampRef());
    // From 50 the page itself is 50, 49 and 48, and 47 is kept as the start of the next page. The
    // three newer ones, 51 to 53, give the start of the page before.
    EXPECT_EQ((std::vector<int32_t>{53, 52, 51, 50, 49, 48, 47}), kept);
    EXPECT_EQ(3, list.GetBefore());
}

}  // namespace

namespace {

// The first number passed is the group and the second a value stored beside the object. Group 2 is
// filed twice with others in between, so it shows both the sorting of groups and the order inside
// one.
TEST(SortDBTest, GroupsByAscendingNumberKeepingFilingOrder)
{
    HLRSortDBNodes groups;
    HTmpObject a, b, c, d;
    AddSortDBEntry(groups, 5, 1, &a);
    AddSortDBEntry(groups, 2, 2, &b);
    AddSortDBEntry(groups, 9, 3, &c);
    AddSortDBEntry(groups, 2, 4, &d);
    std::vector<uint32_t> numbers;
    for (const auto& group : groups)
        numbers.push_back(group.first);
    EXPECT_EQ((std::vector<uint32_t>{2, 5, 9}), numbers);
    ASSERT_EQ(2u, groups[2].size());
    EXPECT_EQ(2u, groups[2][0].first);
    EXPECT_EQ(&d, groups[2][1].second);
}

}  // namespace

// User rows come from the users of the system object the index serves, and
// only while someone is logged in; a working list serves none and reads no
// user.
TEST_F(HLRViewIndexTest, UserRowsAreReadFromTheIndexSystemObject)
{
    UsersSystem system;
    auto* ann = new HTmpObject(42);
    Put(ann, "Name", "Ann");
    Put(ann, "Mail", "ann@example.com");
    system.users.AddObject(ann);

    SystemIndex index(system);
    HLRViewNode* row = index.UserRow(42);
    HLRViewNode* gone = index.UserRow(43);
    // Called directly, without a walk through the collection, so reading user rows does not depend
    // on an iterator.
    index.ReadNodes();
    ASSERT_TRUE(row->IsInit());
    EXPECT_STREQ("Ann", row->GetProperty("Name").GetText().GetText());
    EXPECT_STREQ("ann@example.com", row->GetProperty("Mail").GetText().GetText());
    EXPECT_FALSE(gone->IsInit());

    system.loggedIn = false;
    // A second index is needed, since the first has already read user 42 and would keep showing
    // that row after the log-out.
    SystemIndex loggedOut(system);
    HLRViewNode* hidden = loggedOut.UserRow(42);
    loggedOut.ReadNodes();
    EXPECT_FALSE(hidden->IsInit());

    // The fixture's index was built without a system object, so user 42 cannot be found through it
    // even though the other index could read the same id.
    HLRViewNode* working = index_.Row(-2, 42, 0);
    index_.ReadNodes();
    EXPECT_FALSE(working->IsInit());
}
