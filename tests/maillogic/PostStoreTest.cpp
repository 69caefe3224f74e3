// The bulk-mail store of a workspace: its files, edit lock, comments,
// information and send lock, and the post customers and histories that
// follow the address book.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "addressbook/CustomerEditing.h"
#include "addressbook/CustomerHistoryQueries.h"
#include "addressbook/CustomerRelinking.h"
#include "app/HLRInner.h"
#include "core/ErrorCodes.h"
#include "core/FileSystem.h"
#include "maillogic/PostCustomers.h"
#include "program/Wiring.h"
#include "app/HLRHistoryList.h"
#include "maillogic/PostDatabase.h"
#include "maillogic/PostSending.h"
#include "maillogic/PostTranslation.h"
#include "mailnet/CSendSmtpMail.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailServerConfig.h"
#include "tests/maillogic/LocalPostfix.h"
#include "tests/maillogic/MailFacts.h"
#include "tests/maillogic/TypedTexts.h"
#include "mailstore/MailSystemCreate.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HTarget.h"
#include "tests/addressbook/AddressBookTestSupport.h"
#include "platform/PlatformFault.h"

namespace {

// Runs the bulk-mail store, and then real sending through a private Postfix, on workspace files. A
// target that was reached is tied either to an address-book customer (CID, DBID) or to a temporary
// customer kept for a bare address (CTID, TDBID), and a history entry is written on that side. The
// early tests cover locks, rights and histories, and how address-book changes move targets between
// the two sides; then come tag translation and, last, sending under a rate limit and through
// forced crashes. Clock and fault hooks are shared state, so the fixtures clear them after each
// test.
constexpr int32_t kStamp = 1700000000;

class PostStoreTest : public abtest::AddressBookTest {
protected:
    PostStoreTest() : abtest::AddressBookTest("lr-post") {}

    // WireApplication comes last, after the databases exist and have been reopened. It connects
    // the address book with the post store, so that adding or deleting a customer also updates
    // targets and histories.
    void SetUp() override
    {
        abtest::AddressBookTest::SetUp();
        CreatePostDatabases(GetWorkSpace(wid_));
        Reopen();
        WireApplication();
    }
    // The customer links, history sources, armed faults and held clock live outside the fixture
    // and would leak into the next test. They are cleared before the base class takes down the
    // databases they work on.
    void TearDown() override
    {
        SetPostCustomerLinks(nullptr);
        SetCustomerHistorySources(nullptr);
        platform::ArmFaults("");
        SetCurrentTimeStamp(0);
        abtest::AddressBookTest::TearDown();
    }

    // A card made the way card creation leaves it, with one list target per
    // address; its PCID.
    uint32_t AddCard(const std::vector<std::string>& addresses, int32_t stamp = kStamp)
    {
        HObject* cards = GetPostCards(wid_, true);
        HPersist* card = ToPersist(CreateStoredObject("Object", cards));
        // An EXPECT is used because GoogleTest's ASSERT macros return without a value, which a
        // function returning the card id does not allow.
        EXPECT_NE(0, ToCollection(cards)->Add(card));
        card->SetPropertyTimeStamp("TimeStamp", stamp);
        // With 2 the card's recipients are a typed list, so tag texts come from fields stored on
        // the target. Tests of address-book cards overwrite this with 0.
        card->SetPropertyInt("Search", 2);
        HObject* targets = GetChildObject(card, "Targets", kInterfaceCollection, "TreeSet");
        for (const std::string& address : addresses) {
            HPersist* target = ToPersist(CreateStoredObject("Object", targets));
            ToCollection(targets)->Add(target);
            target->SetPropertyCString("To", address.c_str());
            // To and Mail start out equal. SendCard later turns To into "Name <address>", while
            // Mail keeps the bare address, which is what Target() searches by.
            target->SetPropertyCString("Mail", address.c_str());
        }
        return card->GetOID();
    }
    // Returns the first target whose Mail matches exactly, or null. If a card has the same address
    // twice, the second target cannot be reached this way. The pointer belongs to the open
    // databases, so the tests fetch it again after a Reopen.
    HObject* Target(uint32_t pcid, const char* mail)
    {
        for (HObject* target : GetCollectionMembers(GetPostCard(wid_, pcid, false)->GetObject("Targets"))) {
            if (strcmp(target->GetProperty("Mail").GetText().GetText(), mail) == 0)
                return target;
        }
        return nullptr;
    }
    // What sending records for a target that reached a customer.
    void RecordCustomerTarget(uint32_t pcid, HObject* target, uint32_t cid, uint32_t m)
    {
        // Three places have to agree: the ids on the target, the link from the card's customer
        // entry to the target, and the customer's history. The tests on changed and deleted
        // customers rely on all three being there.
        HObject* card = GetPostCard(wid_, pcid, true);
        target->SetPropertyInt("CID", int32_t(cid));
        target->SetPropertyInt("DBID", int32_t(m));
        LinkPostCustomerTarget(card, cid, target);
        // The two zeros stand where a company's id and DBID would go, so only the person gets a
        // history entry. A test that needs one for the company adds it separately.
        AddPostHistory(wid_, cid, m, 0, 0, pcid, card->GetProperty("TimeStamp").GetTimeStampRef());
    }
    // What sending records for a target that reached a bare address.
    void RecordTempTarget(uint32_t pcid, HObject* target)
    {
        HObject* card = GetPostCard(wid_, pcid, true);
        const char* address = target->GetProperty("Mail").GetCString();
        HObject* temp = GetOrCreatePostTempCustomer(wid_, address, true, true);
        // ASSERT leaves only this helper, not the calling test; it keeps the lines below from
        // using a null pointer.
        ASSERT_NE(nullptr, temp);
        target->SetPropertyInt("CTID", temp->GetProperty("CTID").GetInt());
        target->SetPropertyInt("TDBID", temp->GetProperty("TDBID").GetInt());
        AddCustomerHistory(temp, pcid, 0, nullptr, card->GetProperty("TimeStamp").GetTimeStampRef(), address);
        // The card's TempIndex leads from a CTID to the target. It is the counterpart of the
        // customer link and lets a later change find the target by temporary customer.
        ToMap(GetRelationObject(card, "TempIndex", 4, "Temp", "DWordRelation"))
            ->Insert(HValue().SetInt(temp->GetProperty("CTID").GetInt()), target);
    }
    // The DBID is read from the customer's card, so this works only while the customer exists.
    // After a deletion a test has to use other ways to check.
    uint32_t Dbid(uint32_t cid) { return FindCustomerCard(wid_, false, cid)->GetProperty("DBID").GetDWord(); }
    static HCustomerInput Input(const char* name, const char* mails = "")
    {
        HCustomerInput input;
        input.name = name;
        input.mails = mails;
        return input;
    }
    void Login(uint32_t uid) { system_->login = uid; }
};

// OpenPostCustomerFile takes two flags, one for writing and one for creating. The file for number
// 3 appears only when both are set; with the create flag off a missing file gives null and leaves
// nothing on disk.
TEST_F(PostStoreTest, WorkspaceFilesAreMadeAndNumberedFilesOnlyOnWrite)
{
    EXPECT_TRUE(std::filesystem::exists(WsFile("post")));
    EXPECT_TRUE(std::filesystem::exists(WsFile("pctindex")));
    EXPECT_EQ("一斉配信", std::string(GetPostApplication(wid_)->GetProperty("Name").GetText().GetText()));
    EXPECT_EQ(nullptr, OpenPostCustomerFile(wid_, 3, false, false));
    EXPECT_EQ(nullptr, OpenPostCustomerFile(wid_, 3, true, false));
    EXPECT_FALSE(std::filesystem::exists(WsFile("pc3")));
    EXPECT_NE(nullptr, OpenPostCustomerFile(wid_, 3, true, true));
    // The check on disk comes after the reopen, once the new file has been written; then the same
    // file opens with both flags off.
    Reopen();
    EXPECT_TRUE(std::filesystem::exists(WsFile("pc3")));
    EXPECT_NE(nullptr, OpenPostCustomerFile(wid_, 3, false, false));
    HString path;
    GetPostFileDir(wid_, path, false);
    EXPECT_EQ("ws" + std::to_string(wid_) + "/post", std::string(path.GetText()));
    EXPECT_THROW(GetPostDraft(wid_, 12345), HLRException);
}

// Follows one lock from its first holder to the next. Locking again as the holder is allowed,
// another user is refused, and the lock passes on only when its holder is no longer in the user
// list.
TEST_F(PostStoreTest, EditLockBelongsToOneExistingUser)
{
    const uint32_t pcid = AddCard({"a@example.com"});
    Login(uids_[0]);
    LockPostCard(*system_, GetPostCard(wid_, pcid, true));
    LockPostCard(*system_, GetPostCard(wid_, pcid, true));  // the holder again: no change
    Reopen();
    Login(uids_[1]);
    try {
        LockPostCard(*system_, GetPostCard(wid_, pcid, true));
        FAIL() << "another user took the lock";
    } catch (const HLRException& e) {
        EXPECT_EQ(LrError::PostSending, e.GetCode());
    }
    // Releasing someone else's lock needs the manage right of the workspace.
    try {
        ReleasePostCard(*system_, wid_, pcid);
        FAIL();
    } catch (const HLRException& e) {
        // With no workspace view the manage right cannot be looked up, and the call stops with
        // WorkspaceNotFound before it gets to the question of who holds the lock.
        EXPECT_EQ(LrError::WorkspaceNotFound, e.GetCode());
    }
    HTmpObject view;
    // An empty view object is enough to get past that first check. It grants no right, so the
    // answer is now PostLockedByOther.
    system_->workspaceView = &view;
    try {
        ReleasePostCard(*system_, wid_, pcid);
        FAIL();
    } catch (const HLRException& e) {
        EXPECT_EQ(LrError::PostLockedByOther, e.GetCode());
    }
    // The view is a local object, so the pointer is taken back before system_ is used any further.
    system_->workspaceView = nullptr;
    Reopen();

    // The holder is removed from the users: the lock is taken over.
    ToCollection(GetSystemRoot()->GetObject("UserList"))->RemoveOID(uids_[0]);
    Login(uids_[1]);
    LockPostCard(*system_, GetPostCard(wid_, pcid, true));
    EXPECT_EQ(uids_[1], GetPostCard(wid_, pcid, false)->GetProperty("ModifyUID").GetDWord());
    ReleasePostCard(*system_, wid_, pcid);
    EXPECT_TRUE(GetPostCard(wid_, pcid, false)->GetProperty("ModifyUID").IsEmpty());
    ReleasePostCard(*system_, wid_, pcid);  // unlocked: nothing happens
    EXPECT_THROW(ReleasePostCard(*system_, wid_, 99999), HLRException);
}

// A comment made only of white space gives null and stores nothing. The string mixes a space, a
// tab and the full-width space U+3000, so a test for ASCII blanks alone would not be enough.
TEST_F(PostStoreTest, CommentsAreNewestFirstAndBlankOnesAreRefused)
{
    const uint32_t pcid = AddCard({});
    Login(uids_[0]);
    EXPECT_EQ(nullptr, AddPostCardComment(*system_, wid_, pcid, " \t\u3000 "));
    const uint32_t first = AddPostCardComment(*system_, wid_, pcid, "first")->GetOID();
    const uint32_t second = AddPostCardComment(*system_, wid_, pcid, "second")->GetOID();
    std::vector<HObject*> comments = GetCollectionMembers(GetPostCard(wid_, pcid, false)->GetObject("Comments"));
    ASSERT_EQ(2u, comments.size());
    // New comments go to the front: "second" was added last and is found at index 0.
    EXPECT_EQ(second, comments[0]->GetOID());
    EXPECT_EQ("Ann", std::string(comments[0]->GetProperty("UserName").GetText().GetText()));
    EXPECT_TRUE(IsOwnPostComment(wid_, pcid, first, false));
    Login(uids_[1]);
    // Ownership depends on the user logged in at the time of the question: the same comment is
    // Ann's own one moment and a stranger's the next.
    EXPECT_FALSE(IsOwnPostComment(wid_, pcid, first, false));
    DeletePostComment(wid_, pcid, first);
    EXPECT_EQ(1u, GetCollectionMembers(GetPostCard(wid_, pcid, false)->GetObject("Comments")).size());
}

// The last argument tells whether the text is HTML. If so, a sanitised version and its plain text
// are both kept; if not, the text is stored as it is and the earlier HTML is removed.
TEST_F(PostStoreTest, InformationKeepsSanitisedHtmlAndItsText)
{
    SetPostInformation(wid_, "<p onclick=\"x()\">Hello <b>all</b></p><script>bad()</script>", true);
    HObject* root = OpenPostFile(wid_, false);
    const std::string html = root->GetProperty("InformationHtml").GetText().GetText();
    EXPECT_EQ(std::string::npos, html.find("script"));
    EXPECT_EQ(std::string::npos, html.find("onclick"));
    // The plain text is made by dropping the tags, so "Hello <b>all</b>" has to read as one run of
    // words.
    EXPECT_NE(std::string::npos, std::string(root->GetProperty("Information").GetText().GetText()).find("Hello all"));
    SetPostInformation(wid_, "plain <b>", false);
    EXPECT_TRUE(root->GetProperty("InformationHtml").IsEmpty());
    // As plain text, "<b>" is only characters and has to survive unchanged.
    EXPECT_EQ("plain <b>", std::string(root->GetProperty("Information").GetText().GetText()));
}

// The right to send builds on the right to use the post application: only a user on the first list
// may be put on the second. User 1 is missing from the first, so the whole call is refused.
TEST_F(PostStoreTest, RightsAreGivenOnlyToUsersWhoMayUseThePost)
{
    SetPostAccess(wid_, true, {uids_[0]}, {});
    try {
        SetPostSendAccess(wid_, true, {uids_[1]}, {});
        FAIL();
    } catch (const HLRException& e) {
        EXPECT_EQ(LrError::UserNotInApplication, e.GetCode());
    }
    SetPostSendAccess(wid_, true, {uids_[0]}, {});
    HObject* application = GetPostApplication(wid_);
    EXPECT_EQ(1, application->GetProperty("AccessSend").GetInt());
    EXPECT_TRUE(IsPostEnabled(wid_));

    const uint32_t pcid = AddCard({});
    // The card's UID names its author. This makes user 0 the owner, which is what allows the
    // change below.
    GetPostCard(wid_, pcid, true)->SetPropertyInt("UID", int32_t(uids_[0]));
    Login(uids_[0]);
    EXPECT_TRUE(CanModifyPostCard(*system_, wid_, pcid, false));
    EXPECT_FALSE(CanDeletePostCard(*system_, wid_, pcid, false)) << "no post view";
    system_->storage = 5;
    EXPECT_FALSE(CanModifyPostCard(*system_, wid_, pcid, false)) << "an archive storage is read-only";
}

// A card counts as being sent when its SendTime equals the workspace's and that time is at most
// 300 seconds old. At an age of 300 the answer is still yes, at 301 it is no, so a lock left by a
// dead process runs out by itself.
TEST_F(PostStoreTest, CardIsSendingWhileTheWorkspaceLockIsAtMost300SecondsOld)
{
    const uint32_t pcid = AddCard({});
    HObject* card = GetPostCard(wid_, pcid, true);
    card->SetPropertyTimeStamp("SendTime", kStamp);
    OpenPostFile(wid_, true)->SetPropertyTimeStamp("SendTime", kStamp);
    for (const auto& [offset, sending] : std::vector<std::pair<int32_t, bool>>{{0, true}, {300, true}, {301, false}}) {
        FreezeCurrentTimeStamp(kStamp + offset);
        EXPECT_EQ(sending, IsPostCardSending(wid_, card)) << offset;
    }
    FreezeCurrentTimeStamp(kStamp);
    // The workspace lock is fresh again, but the card's time is one second off, so the lock cannot
    // belong to this card.
    card->SetPropertyTimeStamp("SendTime", kStamp - 1);
    EXPECT_FALSE(IsPostCardSending(wid_, card)) << "the lock is another card's";
}

// Temporary customers are spread over numbered files with at most 2000 in each. The index file
// records the number of the file in use (DBID) and how many entries it holds (Count).
TEST_F(PostStoreTest, The2001stTemporaryCustomerOpensTheNextFile)
{
    // A blank address never gets an entry, even with both flags asking for one to be made.
    EXPECT_EQ(nullptr, GetPostTempCustomerEntry(wid_, " ", true, true));
    for (int i = 1; i <= 2000; ++i) {
        const std::string address = "t" + std::to_string(i) + "@example.com";
        ASSERT_NE(nullptr, GetOrCreatePostTempCustomer(wid_, address.c_str(), true, true));
    }
    HObject* index = OpenPostCustomerIndexFile(wid_, false);
    EXPECT_EQ(1, index->GetProperty("DBID").GetInt());
    EXPECT_EQ(2000, index->GetProperty("Count").GetInt());
    HObject* temp = GetOrCreatePostTempCustomer(wid_, "t2001@example.com", true, true);
    ASSERT_NE(nullptr, temp);
    EXPECT_EQ(2, temp->GetProperty("TDBID").GetInt());
    // Opening the second file moves DBID from 1 to 2 and starts Count again at 1, for the entry
    // just added.
    index = OpenPostCustomerIndexFile(wid_, false);
    EXPECT_EQ(2, index->GetProperty("DBID").GetInt());
    EXPECT_EQ(1, index->GetProperty("Count").GetInt());
    EXPECT_EQ(temp->GetOID(), 0u + temp->GetOID());
    // The CTID is the object id of the address's entry in the index, which is how a target finds
    // its temporary customer.
    EXPECT_EQ(temp->GetProperty("CTID").GetDWord(),
              GetPostTempCustomerEntry(wid_, "t2001@example.com", false, false)->GetOID());
    Reopen();
    EXPECT_TRUE(std::filesystem::exists(WsFile("pct2")));
}

// A page list large enough for every entry.
class AllEntries : public HLRHistoryList {
public:
    // The page size of 100 is far above the two entries the tests create, so paging never cuts the
    // result.
    AllEntries() : HLRHistoryList(100, HValue(), 0, 0) {}
    std::vector<uint32_t> Oids() const
    {
        std::vector<uint32_t> out;
        for (HPosition pos = GetHeadPosition(); pos != nullptr;)
            out.push_back(GetNext(pos)->oid);
        return out;
    }
};

// One AddPostHistory call given both a person and a company writes an entry for each of them. Two
// cards therefore count as 2 for Taro and as 2 for Acme.
TEST_F(PostStoreTest, HistoriesCountPersonAndCompanyAndPageNewestFirst)
{
    const uint32_t acme = AddCompany(wid_, Input("Acme"))->GetOID();
    HCustomerInput taroInput = Input("Taro", "taro@example.com");
    taroInput.companyId = acme;
    const uint32_t taro = AddPerson(wid_, taroInput)->GetOID();
    Reopen();
    AllEntries none;
    // A customer without any history gives -1 for a page but 0 for the count, so callers must not
    // treat the page result as a plain number of entries.
    EXPECT_EQ(-1, ReadPostHistoryPage(wid_, taro, Dbid(taro), none));
    EXPECT_EQ(0, PostHistoryCount(wid_, taro, Dbid(taro)));

    const uint32_t older = AddCard({"taro@example.com"}, kStamp);
    const uint32_t newer = AddCard({"taro@example.com"}, kStamp + 60);
    AddPostHistory(wid_, taro, Dbid(taro), acme, Dbid(acme), older, kStamp);
    AddPostHistory(wid_, taro, Dbid(taro), acme, Dbid(acme), newer, kStamp + 60);
    Reopen();
    EXPECT_EQ(2, PostHistoryCount(wid_, taro, Dbid(taro)));
    EXPECT_EQ(2, PostHistoryCount(wid_, acme, Dbid(acme)));
    // This goes through the address book's own count, which sees post histories only because
    // WireApplication registered the post store as a source.
    EXPECT_EQ(2, GetCustomerHistoryCount(wid_, -1, taro, Dbid(taro))) << "the address book sees the post count";
    AllEntries page;
    EXPECT_EQ(2, ReadPostHistoryPage(wid_, taro, Dbid(taro), page));
    // The older card was recorded first, yet the newer one comes first on the page.
    EXPECT_EQ((std::vector<uint32_t>{newer, older}), page.Oids());
    HValue last;
    GetCustomerLastHistoryTime(wid_, taro, Dbid(taro), last);
    EXPECT_EQ(kStamp + 60, last.GetTimeStampRef());
}

// Adding a customer whose address already received mail as a temporary customer turns that
// temporary customer into the real one: history, target ids and the card's indexes all move over.
// The second address is there to show that others are left alone.
TEST_F(PostStoreTest, ANewCustomerAddressAdoptsTheTemporaryPostCustomer)
{
    const uint32_t pcid = AddCard({"hana@example.com", "other@example.com"});
    RecordTempTarget(pcid, Target(pcid, "hana@example.com"));
    RecordTempTarget(pcid, Target(pcid, "other@example.com"));
    Reopen();
    EXPECT_EQ(1, TempCustomerPostHistoryCount(wid_, "hana@example.com"));

    const uint32_t acme = AddCompany(wid_, Input("Acme"))->GetOID();
    HCustomerInput hanaInput = Input("Hana", "hana@example.com");
    hanaInput.companyId = acme;
    // No post function is called here. Saving the person is enough, through the links made in
    // SetUp.
    const uint32_t hana = AddPerson(wid_, hanaInput)->GetOID();
    Reopen();
    EXPECT_EQ(nullptr, GetPostTempCustomerEntry(wid_, "hana@example.com", false, false));
    EXPECT_EQ(1, PostHistoryCount(wid_, hana, Dbid(hana)));
    // The mail went to Hana's address, but her company is credited with it as well.
    EXPECT_EQ(1, PostHistoryCount(wid_, acme, Dbid(acme)));
    HObject* target = Target(pcid, "hana@example.com");
    EXPECT_EQ(hana, target->GetProperty("CID").GetDWord());
    EXPECT_EQ(Dbid(hana), target->GetProperty("DBID").GetDWord());
    // A target has either a CID or a CTID. Once the customer ids are in, the temporary one has to
    // be gone.
    EXPECT_TRUE(target->GetProperty("CTID").IsEmpty());
    HObject* card = GetPostCard(wid_, pcid, false);
    HObject* entry = ToMap(card->GetObject("Customers"))->Find(HValue().SetInt(int32_t(hana)));
    ASSERT_NE(nullptr, entry);
    // The card's customer entry leads to exactly this one target. A second link would show up as a
    // longer list.
    EXPECT_EQ(std::vector<HObject*>{target}, GetCollectionMembers(ToTarget(entry)->GetRelation("Targets", 2)));
    HMap* tempIndex = ToMap(ToTarget(card)->GetRelation("TempIndex", 4));
    ASSERT_NE(nullptr, tempIndex);
    // Only Hana's entry has left the TempIndex; the other address must still lead to its own
    // target.
    EXPECT_EQ(Target(pcid, "other@example.com"), tempIndex->Find(HValue().SetInt(Target(pcid, "other@example.com")->GetProperty("CTID").GetInt())));
    // The other address stays a temporary post customer.
    EXPECT_EQ(1, TempCustomerPostHistoryCount(wid_, "other@example.com"));
    EXPECT_FALSE(Target(pcid, "other@example.com")->GetProperty("CTID").IsEmpty());
}

// Deleting a customer hands its targets on one by one, according to who owns each address now. An
// address with no owner becomes a temporary customer, an address that someone else has goes to
// that person, and in both cases the history follows.
TEST_F(PostStoreTest, ADeletedPersonsTargetsGoToTheNewOwnersOfTheirAddresses)
{
    const uint32_t acme = AddCompany(wid_, Input("Acme"))->GetOID();
    HCustomerInput taroInput = Input("Taro", "taro@example.com");
    taroInput.companyId = acme;
    const uint32_t taro = AddPerson(wid_, taroInput)->GetOID();
    const uint32_t jiro = AddPerson(wid_, Input("Jiro", "jiro@example.com"))->GetOID();
    Reopen();
    // Taro got the card at his own address and at Jiro's (a list target
    // recorded for Taro before Jiro took that address).
    const uint32_t pcid = AddCard({"taro@example.com", "jiro@example.com"});
    RecordCustomerTarget(pcid, Target(pcid, "taro@example.com"), taro, Dbid(taro));
    RecordCustomerTarget(pcid, Target(pcid, "jiro@example.com"), taro, Dbid(taro));
    AddPostHistory(wid_, acme, Dbid(acme), 0, 0, pcid, kStamp);
    Reopen();

    EXPECT_EQ(1, DeleteCustomerByID(wid_, taro));
    Reopen();
    // Taro's own address has no card any more: a temporary post customer.
    EXPECT_TRUE(Target(pcid, "taro@example.com")->GetProperty("CID").IsEmpty());
    const uint32_t ctid = Target(pcid, "taro@example.com")->GetProperty("CTID").GetDWord();
    // The id on the target must be that of the address's index entry; otherwise the history count
    // below would belong to an entry the target does not point to.
    EXPECT_EQ(ctid, GetPostTempCustomerEntry(wid_, "taro@example.com", false, false)->GetOID());
    EXPECT_EQ(1, TempCustomerPostHistoryCount(wid_, "taro@example.com"));
    // Jiro's address goes to Jiro.
    EXPECT_EQ(jiro, Target(pcid, "jiro@example.com")->GetProperty("CID").GetDWord());
    EXPECT_EQ(1, PostHistoryCount(wid_, jiro, Dbid(jiro)));
    HObject* card = GetPostCard(wid_, pcid, false);
    HMap* customers = ToMap(card->GetObject("Customers"));
    // The card's customer map has to lose Taro and gain Jiro. An entry left for Taro would point
    // to a customer that no longer exists.
    EXPECT_EQ(nullptr, customers->Find(HValue().SetInt(int32_t(taro))));
    EXPECT_NE(nullptr, customers->Find(HValue().SetInt(int32_t(jiro))));
    EXPECT_EQ(Target(pcid, "taro@example.com"), ToMap(ToTarget(card)->GetRelation("TempIndex", 4))->Find(HValue().SetInt(int32_t(ctid))));
    EXPECT_EQ(nullptr, GetPostCustomer(wid_, taro, 1, false, false));
    EXPECT_EQ(1, PostHistoryCount(wid_, acme, Dbid(acme))) << "the company keeps what it received";
}

// On a change of company the person's mails count for the new company and no longer for the old
// one. With one card sent, Acme goes from 1 to 0 and Bolt from 0 to 1, while Taro stays at 1.
TEST_F(PostStoreTest, APersonChangingCompanyMovesItsEntries)
{
    const uint32_t acme = AddCompany(wid_, Input("Acme"))->GetOID();
    const uint32_t bolt = AddCompany(wid_, Input("Bolt"))->GetOID();
    HCustomerInput taroInput = Input("Taro", "taro@example.com");
    taroInput.companyId = acme;
    const uint32_t taro = AddPerson(wid_, taroInput)->GetOID();
    Reopen();
    const uint32_t pcid = AddCard({"taro@example.com"});
    AddPostHistory(wid_, taro, Dbid(taro), acme, Dbid(acme), pcid, kStamp);
    // Makes sure that the post file for Bolt's DBID exists before the merge, since Bolt has
    // received nothing so far.
    OpenPostCustomerFile(wid_, Dbid(bolt), true, true);
    Reopen();
    // The merge is called directly with the old and the new company; the person's card in the
    // address book still names Acme. The last argument lists the DBIDs of everyone involved.
    MergePostCustomerHistories(wid_, taro, Dbid(taro), acme, Dbid(acme), bolt, Dbid(bolt),
                               {Dbid(taro), Dbid(acme), Dbid(bolt)});
    Reopen();
    EXPECT_EQ(0, PostHistoryCount(wid_, acme, Dbid(acme)));
    EXPECT_EQ(1, PostHistoryCount(wid_, bolt, Dbid(bolt)));
    EXPECT_EQ(1, PostHistoryCount(wid_, taro, Dbid(taro)));
}

// ---- translation --------------------------------------------------------------------

TEST_F(PostStoreTest, ListTargetTextsAreTranslatedInOnePass)
{
    // The first target has ordinary values and the second has values that look like tags. The
    // second proves the single pass: text that was put in for a tag is not searched for tags
    // again.
    const uint32_t pcid = AddCard({"a@example.com", "b@example.com"});
    HObject* card = GetPostCard(wid_, pcid, true);
    card->SetPropertyCString("UserName", "Ann");
    card->SetPropertyCString("Tel", "03-1234");
    card->SetPropertyCString("FromName", "Sales");
    HObject* plain = Target(pcid, "a@example.com");
    plain->SetPropertyCString("Name", "Ito & Co");
    plain->SetPropertyCString("_52616E6B", "gold");  // "%Rank%"
    HObject* tricky = Target(pcid, "b@example.com");
    tricky->SetPropertyCString("Name", "%Tel%");
    tricky->SetPropertyCString("CompanyName", "%CustomerItem%7%");
    tricky->SetPropertyCString("Section", "%Mail%");
    const HString text("Dear %Customer% (%Company%, %Section%), rank %Rank%; call %User% at %Tel%. %From%");
    const struct {
        HObject* target;
        bool html;
        const char* expected;
    } cases[] = {
        {plain, false, "Dear Ito & Co (, ), rank gold; call Ann at 03-1234. Sales"},
        {plain, true, "Dear Ito&nbsp;&amp;&nbsp;Co (, ), rank gold; call Ann at 03-1234. Sales"},
        {tricky, false, "Dear %Tel% (%CustomerItem%7%, %Mail%), rank %Rank%; call Ann at 03-1234. Sales"},
    };
    // Two kinds of missing value behave differently. The first target has no company, and
    // %Company% becomes empty; the second has no rank column, and %Rank% stays as written. In the
    // HTML case the recipient's "Ito & Co" is escaped, with its blanks turned into &nbsp;.
    for (const auto& one : cases) {
        HString out;
        EXPECT_EQ(1, GetPostTranslation(wid_, text, pcid, one.target->GetOID(), true, out, false, one.html));
        EXPECT_EQ(one.expected, std::string(out.GetText()));
    }
    // A target that is not the card's leaves the recipient's tags alone.
    HString out;
    // Without a recipient only the card's own tags can be filled, so %User% becomes Ann while the
    // recipient's tags stay readable.
    GetPostTranslation(wid_, HString("%Section% %CustomerCode% %User%"), pcid, 99999, true, out, false, false);
    EXPECT_EQ("%Section% %CustomerCode% Ann", std::string(out.GetText()));
    EXPECT_THROW(GetPostTranslation(wid_, text, 99999, 0, true, out, false, false), HLRException);
}

// Sending keeps the values it used on the target, with the tag itself as the property name. Once
// Sent is set the texts come from there, so a sent mail reads the same after the customer has
// changed.
TEST_F(PostStoreTest, ASentCardShowsTheValuesRecordedWhenItWasSent)
{
    const uint32_t pcid = AddCard({"a@example.com"});
    HObject* card = GetPostCard(wid_, pcid, true);
    card->SetPropertyInt("Search", 0);
    card->SetPropertyInt("Sent", 1);
    HObject* target = Target(pcid, "a@example.com");
    target->SetPropertyCString("%CustomerCode%", "C-1");
    target->SetPropertyCString("%CustomerItem%5%", "blue");
    HString out;
    GetPostTranslation(wid_, HString("%CustomerCode% %CustomerItem%5% %CustomerItem%9% %CustomerItem%tail"), pcid,
                       target->GetOID(), true, out, false, false);
    // Item 5 was recorded and gives "blue". Item 9 was not and becomes empty, which leaves two
    // blanks in a row. "%CustomerItem%tail" has no item number, so it is not a tag and stays.
    EXPECT_EQ("C-1 blue  %CustomerItem%tail", std::string(out.GetText()));
}

// Before sending there are no recorded values, so the texts are read from the customer the target
// points to, including the name of the person's company.
TEST_F(PostStoreTest, AnUnsentAddressBookCardReadsTheCustomerCard)
{
    const uint32_t acme = AddCompany(wid_, Input("Acme"))->GetOID();
    HCustomerInput taroInput = Input("Taro", "taro@example.com");
    taroInput.companyId = acme;
    const uint32_t taro = AddPerson(wid_, taroInput)->GetOID();
    Reopen();
    // The address "x" matches no customer. Name and company can therefore come only through the
    // CID set below, not through a search by address.
    const uint32_t pcid = AddCard({"x"});
    HObject* card = GetPostCard(wid_, pcid, true);
    card->SetPropertyInt("Search", 0);
    HObject* target = Target(pcid, "x");
    target->SetPropertyInt("CID", int32_t(taro));
    HString out;
    GetPostTranslation(wid_, HString("%Customer%/%Company%"), pcid, target->GetOID(), true, out, false, false);
    EXPECT_EQ("Taro/Acme", std::string(out.GetText()));
    const uint32_t aid = CreateMailSystem(GetWorkSpace(wid_), "Support", 1, "");
    HString to;
    EXPECT_EQ(1, GetPostToString(wid_, aid, taro, Dbid(taro), to));
    EXPECT_NE(std::string::npos, std::string(to.GetText()).find("<taro@example.com>"));
    // The company has no mail address, so 0 is returned: there is nothing to send to.
    EXPECT_EQ(0, GetPostToString(wid_, aid, acme, Dbid(acme), to)) << "no address";
}

// ---- sending ----------------------------------------------------------------------------

class PostSendTest : public PostStoreTest {
protected:
    // One Postfix serves all tests of the suite, so its mailbox and log keep growing. Tests use
    // addresses of their own, or note the length of the log first, to tell their mails from
    // earlier ones.
    static void SetUpTestSuite() { s_postfix = new sendtest::LocalPostfix(); }
    static void TearDownTestSuite()
    {
        delete s_postfix;
        s_postfix = nullptr;
    }
    void SetUp() override
    {
        PostStoreTest::SetUp();
        // A failed ASSERT in SetUp keeps the test body from running, so no test tries to send
        // without a server.
        ASSERT_TRUE(s_postfix->Ok()) << "the private Postfix did not start";
        SetMailConfigDirectory((Data("") + "/").c_str());
        aid_ = CreateMailSystem(GetWorkSpace(wid_), "Support", 1, "");
        HObject* list = GetMailServerList();
        HObject* record = CreateStoredObject("Object", list);
        ToCollection(list)->Add(ToPersist(record));
        // The account logs in to the private Postfix with CRAM-MD5 over STARTTLS, so each test
        // also passes through encryption and login.
        SetMailServerRecord(record, "Local", "127.0.0.1", CSendSmtpMail::kTlsStartTls, s_postfix->SmtpPort(), true,
                            CSendSmtpMail::kAuthCramMD5, false, "", "", false, 0, 0, 20, "127.0.0.1", 0, 110, false,
                            false, 0);
        acid_ = HMailApplication(aid_).AddMailAccount(record->GetOID(), false, 0, sendtest::kUser, sendtest::kPassword,
                                                      "", "sales@example.test", "Sales", false, "", "", "", true);
        // at(0) throws if the list is empty, where an index operator would have undefined
        // behaviour.
        frid_ = GetCollectionMembers(HMailApplication(aid_).GetMailFromList(false)).at(0)->GetOID();
        Reopen();
    }
    void TearDown() override
    {
        SetMailConfigDirectory(nullptr);
        PostStoreTest::TearDown();
    }
    // Takes pairs of name and address. Subject and body contain tags, so each recipient gets a
    // text of its own and a mixed-up target would be visible in the mail received.
    uint32_t SendCard(const std::vector<std::pair<std::string, std::string>>& targets)
    {
        std::vector<std::string> addresses;
        for (const auto& one : targets)
            addresses.push_back(one.second);
        const uint32_t pcid = AddCard(addresses);
        HObject* card = GetPostCard(wid_, pcid, true);
        card->SetPropertyInt("BS", int32_t(aid_));
        card->SetPropertyInt("ACID", int32_t(acid_));
        card->SetPropertyInt("FRID", int32_t(frid_));
        card->SetPropertyCString("UserName", "Ann");
        card->SetPropertyCString("Tel", "03-1234");
        card->SetPropertyCString("Subject", "News for %Customer%");
        card->SetPropertyCString("Data", "Dear %Customer%,\ncall %User% at %Tel%.");
        for (const auto& one : targets) {
            // The same address may be listed twice, so a name goes to the first target that still
            // has the bare address and no name. Setting To takes that target out of the search,
            // and the next pair with the same address finds the second one.
            for (HObject* target : GetCollectionMembers(card->GetObject("Targets"))) {
                if (std::string(target->GetProperty("To").GetText().GetText()) == one.second &&
                    target->GetProperty("Name").IsEmpty()) {
                    target->SetPropertyCString("Name", one.first.c_str());
                    target->SetPropertyCString("To", (one.first + " <" + one.second + ">").c_str());
                    break;
                }
            }
        }
        Reopen();
        return pcid;
    }
    // The program clock and the request time, as a new request would see
    // them.
    void Clock(int32_t t)
    {
        // Held anew from this moment: only the real time of what follows
        // moves it on, not the time the test has run so far.
        SetCurrentTimeStamp(0);
        SetCurrentTimeStamp(t);
        HValue stamp;
        // The request has its own time besides the program clock. Both are set to the same moment,
        // because stamps are taken from the one and waiting is measured on the other.
        system_->SetSystemValue("TimeStamp", stamp.SetTimeStamp(t));
    }
    static sendtest::LocalPostfix* s_postfix;
    uint32_t aid_ = 0;
    uint32_t acid_ = 0;
    uint32_t frid_ = 0;
};
sendtest::LocalPostfix* PostSendTest::s_postfix = nullptr;

// The card has 32 targets: 29 numbered ones, one whose name looks like a tag, and Taro twice. The
// repeated address is refused, which leaves 31 mails: 20 go out in the first call and 11 in the
// second.
TEST_F(PostSendTest, ThirtyTargetsGoOutWithinTheLimitOfTwentyPerMinute)
{
    const uint32_t taro = AddPerson(wid_, Input("Taro", "taro@example.test"))->GetOID();
    Reopen();
    std::vector<std::pair<std::string, std::string>> targets;
    for (int i = 1; i <= 29; ++i)
        targets.push_back({"Person" + std::to_string(i), "p" + std::to_string(i) + "@example.test"});
    // A name that is itself a tag: it must reach the mail as "%Tel%" and not as the card's
    // telephone number.
    targets.push_back({"%Tel%", "tricky@example.test"});
    targets.push_back({"Taro", "taro@example.test"});
    targets.push_back({"Taro again", "taro@example.test"});
    const uint32_t pcid = SendCard(targets);

    Clock(kStamp);
    int32_t wait = -1;
    // A positive result means the run is not finished, and wait then tells in how many seconds to
    // call again. A result of 0 means it is done.
    const int first = SendPost(GetLRSystem(), wid_, pcid, wait);
    Reopen();
    EXPECT_GE(first, 1);
    // The pinned clock still moves with real time, a second or so here.
    EXPECT_GE(wait, 55) << "the 21st mail waits for the window";
    EXPECT_LE(wait, 61);
    EXPECT_EQ(20, GetPostCard(wid_, pcid, false)->GetProperty("Count").GetInt());
    EXPECT_EQ(first, GetPostProgress(wid_, pcid));
    Reopen();

    // 61 seconds later all 20 earlier mails have left the one-minute window, so the rest fits into
    // one call.
    Clock(kStamp + 61);
    EXPECT_EQ(0, SendPost(GetLRSystem(), wid_, pcid, wait));
    EXPECT_EQ(0, wait);
    Reopen();
    HObject* card = GetPostCard(wid_, pcid, false);
    EXPECT_EQ(31, card->GetProperty("Count").GetInt());
    // A finished run has to clear its marks on the card and in the workspace. A SendTime left
    // behind would make the next run look busy until it is too old.
    EXPECT_TRUE(card->GetProperty("SendTime").IsEmpty());
    EXPECT_TRUE(card->GetProperty("Sending").IsEmpty());
    EXPECT_TRUE(OpenPostFile(wid_, false)->GetProperty("SendTime").IsEmpty());
    int duplicates = 0;
    std::string trickyId;
    std::string plainId;
    for (HObject* target : GetCollectionMembers(card->GetObject("Targets"))) {
        const std::string mail = target->GetProperty("Mail").GetText().GetText();
        // The second target for Taro's address ends with TargetRefused and is never sent, so it is
        // left out of the checks below.
        if (target->GetProperty("ErrorCode").GetInt() == LrError::TargetRefused) {
            ++duplicates;
            continue;
        }
        EXPECT_EQ(1, target->GetProperty("Sent").GetInt()) << mail;
        if (mail == "taro@example.test") {
            // The card was a typed list without customer ids. Sending recognised the address and
            // tied the target to Taro's customer card.
            EXPECT_EQ(taro, target->GetProperty("CID").GetDWord());
            EXPECT_EQ(Dbid(taro), target->GetProperty("DBID").GetDWord());
        } else {
            EXPECT_FALSE(target->GetProperty("CTID").IsEmpty()) << mail;
        }
        // Each target keeps the Message-ID of its mail, which is how the right file is found among
        // all that Postfix has delivered.
        if (mail == "tricky@example.test")
            trickyId = target->GetProperty("Message-ID").GetText().GetText();
        if (mail == "p7@example.test")
            plainId = target->GetProperty("Message-ID").GetText().GetText();
    }
    EXPECT_EQ(1, duplicates);
    // Two targets had this address, but only one mail went out, so there is only one history
    // entry.
    EXPECT_EQ(1, PostHistoryCount(wid_, taro, Dbid(taro)));
    EXPECT_EQ(1, TempCustomerPostHistoryCount(wid_, "p7@example.test"));
    EXPECT_THROW(GetPostProgress(wid_, pcid), HLRException) << "the run is complete";

    const std::string trickyFile = s_postfix->WaitForMail(trickyId);
    ASSERT_FALSE(trickyFile.empty()) << s_postfix->Log();
    picojson::object facts = sendtest::Facts(trickyFile);
    // The tag in the name stays as typed, while the %Tel% of the body is replaced by 03-1234 in
    // the same mail.
    EXPECT_EQ("News for %Tel%", facts["subject"].get<std::string>());
    EXPECT_NE(std::string::npos, facts["body"].get<std::string>().find("Dear %Tel%,")) << facts["body"].get<std::string>();
    EXPECT_NE(std::string::npos, facts["body"].get<std::string>().find("call Ann at 03-1234."));
    const std::string plainFile = s_postfix->WaitForMail(plainId);
    ASSERT_FALSE(plainFile.empty());
    facts = sendtest::Facts(plainFile);
    EXPECT_EQ("News for Person7", facts["subject"].get<std::string>());
    EXPECT_EQ("Person7 <p7@example.test>", facts["to"].get<std::string>());
}

// Every text a user types into a bulk mail arrives as typed in each mail
// of the run (several on one connection), in parts Python's email module
// and iconv read alike.
TEST_F(PostSendTest, EveryTypedTextArrivesAsWrittenInEachMailOfTheRun)
{
    // Each round moves the clock on by 1000 seconds, so the mails of one round do not count
    // against the limit of the next.
    int32_t stamp = kStamp + 100000;
    // In the first round the texts fit ISO-2022-JP and the mail must use it; the second contains
    // characters outside that set and must be sent as UTF-8. The tag keeps the addresses of the
    // two rounds apart.
    for (const bool jisOnly : {true, false}) {
        SCOPED_TRACE(jisOnly);
        const std::string tag = jisOnly ? "jis" : "all";
        const uint32_t pcid = SendCard({{"佐藤 " + tag, "sato-" + tag + "@example.test"},
                                        {"ｻﾄｳ " + tag, "kana-" + tag + "@example.test"}});
        HObject* card = GetPostCard(wid_, pcid, true);
        card->SetPropertyCString("Subject", "お知らせ");
        card->SetPropertyCString("Data", sendtest::TypedBody(jisOnly).c_str());
        Reopen();
        Clock(stamp += 1000);
        int32_t wait = -1;
        // Two targets are well below the limit, so a single call finishes the run.
        EXPECT_EQ(0, SendPost(GetLRSystem(), wid_, pcid, wait));
        Reopen();
        for (HObject* target : GetCollectionMembers(GetPostCard(wid_, pcid, false)->GetObject("Targets"))) {
            const std::string mail = target->GetProperty("Mail").GetText().GetText();
            SCOPED_TRACE(mail);
            ASSERT_EQ(1, target->GetProperty("Sent").GetInt());
            const std::string file = s_postfix->WaitForMail(target->GetProperty("Message-ID").GetText().GetText());
            ASSERT_FALSE(file.empty()) << s_postfix->Log();
            const picojson::array parts = sendtest::CheckedParts(file);
            ASSERT_EQ(parts.size(), 1u) << picojson::value(parts).serialize().substr(0, 2000);
            picojson::object text = parts[0].get<picojson::object>();
            EXPECT_EQ(text["charset"].get<std::string>(), jisOnly ? "iso-2022-jp" : "utf-8");
            sendtest::ExpectTypedTexts(text, jisOnly, mail);
        }
    }
}

// Stands for a crash of the process right after the server accepted the
// third mail, before its result was committed.
struct Crash {};
// Counts across calls and is global because the hook is a plain function. A test has to set it to
// 0 before use.
int g_accepted = 0;
void CrashAtThird(std::string_view name, std::span<const int64_t>)
{
    if (name == "post.sent" && ++g_accepted == 3)
        throw Crash();
}

TEST_F(PostSendTest, OnlyTheTargetInFlightGoesOutTwiceAfterACrash)
{
    std::vector<std::pair<std::string, std::string>> targets;
    for (int i = 1; i <= 5; ++i)
        targets.push_back({"Crash" + std::to_string(i), "crash" + std::to_string(i) + "@example.test"});
    const uint32_t pcid = SendCard(targets);
    Clock(kStamp);
    // Without the reset a second run in the same process would never meet the third mail, and
    // nothing would be thrown.
    g_accepted = 0;
    platform::WatchFaults(CrashAtThird);
    int32_t wait = 0;
    // Crash has no base class, so handlers for the program's own exceptions do not match it and it
    // reaches the test without their recovery.
    EXPECT_THROW(SendPost(GetLRSystem(), wid_, pcid, wait), Crash);
    platform::WatchFaults(nullptr);
    // Closing without a commit drops the third mail's result. After the reopen Count is 2,
    // although the server has accepted 3 mails.
    system_->Close();  // the crashed process wrote nothing more
    Reopen();
    EXPECT_EQ(2, GetPostCard(wid_, pcid, false)->GetProperty("Count").GetInt());
    Reopen();
    // 10 seconds on, the dead run's lock is still within its 300 seconds, so the new call is
    // refused. At 301 seconds it has run out and the run is taken up again.
    Clock(kStamp + 10);
    try {
        SendPost(GetLRSystem(), wid_, pcid, wait);
        FAIL() << "the run still looks busy";
    } catch (const HLRException& e) {
        EXPECT_EQ(LrError::PostSentByOther, e.GetCode());
    }
    system_->Close();
    Reopen();
    Clock(kStamp + 301);
    EXPECT_EQ(0, SendPost(GetLRSystem(), wid_, pcid, wait));
    Reopen();
    HObject* card = GetPostCard(wid_, pcid, false);
    EXPECT_EQ(5, card->GetProperty("Count").GetInt());
    std::vector<std::string> ids;
    for (HObject* target : GetCollectionMembers(card->GetObject("Targets"))) {
        EXPECT_EQ(1, target->GetProperty("Sent").GetInt());
        ids.push_back(target->GetProperty("Message-ID").GetText().GetText());
    }
    // Postfix delivers some time after it accepts a mail, so counting starts only when each
    // recorded mail is in the mailbox.
    for (const std::string& id : ids)
        ASSERT_FALSE(s_postfix->WaitForMail(id).empty());
    // Count the deliveries per address.
    std::map<std::string, int> arrivals;
    const std::filesystem::path box = std::filesystem::path(s_postfix->Dir()) / "mail" / "box" / "new";
    for (const auto& entry : std::filesystem::directory_iterator(box)) {
        const std::string text = sendtest::ReadAll(entry.path().string());
        for (int i = 1; i <= 5; ++i) {
            const std::string address = "<crash" + std::to_string(i) + "@example.test>";
            if (text.find(address) != std::string::npos)
                ++arrivals[address];
        }
    }
    std::vector<int> counts;
    for (int i = 1; i <= 5; ++i)
        counts.push_back(arrivals["<crash" + std::to_string(i) + "@example.test>"]);
    // Which address was in flight depends on the order of the targets. The sorted counts say only
    // what matters: one address got its mail twice and the other four once.
    std::sort(counts.begin(), counts.end());
    EXPECT_EQ((std::vector<int>{1, 1, 1, 1, 2}), counts);
}

// Each named step of a call, killed there (nothing after it is written, as
// after a power cut) or made to fail (the call's own recovery), at the
// second of three targets, the second an address-book customer's address:
// the next call sends what is left, and only a mail the server accepted
// before its result was committed goes out twice; no history is lost or
// written twice.
TEST_F(PostSendTest, EveryStepKilledOrFailedSendsEachTargetOnceButTheOneInFlight)
{
    // pass is the occurrence of the step at which to strike: with 2, the first target gets through
    // and the second is hit. twice is the number of extra mails to the second address that the
    // case allows.
    struct Case {
        const char* step;
        int pass;
        bool kill;
        int twice;  // deliveries of the second target beyond the first
    };
    // The mail leaves between "post.composed" and "post.sent". Up to "post.composed" nothing has
    // gone out and a repeat costs nothing; at "post.sent" and "post.recorded" the server has the
    // mail but the result is not committed, so one extra is expected. At "post.ended" each result
    // is already stored.
    const Case cases[] = {
        {"post.claimed", 1, true, 0},   {"post.claimed", 1, false, 0},   {"post.committed", 2, true, 0},
        {"post.committed", 2, false, 0}, {"post.taken", 2, true, 0},      {"post.taken", 2, false, 0},
        {"post.addressed", 2, true, 0}, {"post.addressed", 2, false, 0}, {"post.composed", 2, true, 0},
        {"post.composed", 2, false, 0}, {"post.sent", 2, true, 1},       {"post.sent", 2, false, 1},
        {"post.recorded", 2, true, 1},  {"post.recorded", 2, false, 1},  {"post.ended", 1, true, 0},
        {"post.ended", 1, false, 0},
    };
    const std::filesystem::path box = std::filesystem::path(s_postfix->Dir()) / "mail" / "box" / "new";
    // Counts the delivered files that contain the address in angle brackets. The error code keeps
    // a missing mailbox folder from throwing; the count is then 0.
    auto arrivals = [&box](const std::string& address) {
        int n = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(box, error))
            n += sendtest::ReadAll(entry.path().string()).find("<" + address + ">") != std::string::npos ? 1 : 0;
        return n;
    };
    int index = 0;
    for (const Case& c : cases) {
        // The number goes into addresses, names and start time, so no case can meet the mails,
        // customers or rate window of another.
        ++index;
        const std::string label = std::string(c.step) + (c.kill ? " killed" : " failed");
        std::vector<std::string> addresses;
        for (int i = 1; i <= 3; ++i)
            addresses.push_back("s" + std::to_string(index) + "-" + std::to_string(i) + "@example.test");
        const uint32_t person = AddPerson(wid_, Input(("Person" + std::to_string(index)).c_str(),
                                                      addresses[1].c_str()))->GetOID();
        Reopen();
        const uint32_t pcid = SendCard({{"One", addresses[0]}, {"Two", addresses[1]}, {"Three", addresses[2]}});
        const int32_t start = kStamp + index * 1000;
        Clock(start);
        int32_t wait = 0;
        if (c.kill) {
            int passes = 0;
            const std::string step = c.step;
            // The hook refers to local variables of this block, so it has to be removed before the
            // block ends, as is done right after the call.
            platform::WatchFaults([&](std::string_view name, std::span<const int64_t>) {
                if (name == step && ++passes == c.pass)
                    throw Crash();
            });
            EXPECT_THROW(SendPost(GetLRSystem(), wid_, pcid, wait), Crash) << label;
            platform::WatchFaults(nullptr);
            system_->Close();  // the killed process wrote nothing more
        } else {
            // The fault text names step, occurrence and effect, for example "post.sent@2:fail".
            // Unlike the thrown Crash, this runs through the call's own recovery and comes out as
            // a HToolsException.
            platform::ArmFaults(std::string(c.step) + "@" + std::to_string(c.pass) + ":fail");
            try {
                SendPost(GetLRSystem(), wid_, pcid, wait);
                ADD_FAILURE() << label << ": the call did not fail";
            } catch (const HToolsException& e) {
                EXPECT_EQ(ServerError::Failed, e.GetCode()) << label;
            }
            platform::ArmFaults("");
        }
        Reopen();
        // A failed call released the workspace lock; a killed one's runs out.
        Clock(start + (c.kill ? 301 : 10));
        // The second call has to finish the run and return 0. Only when the first was stopped at
        // "post.ended" may it instead answer that the card was already sent.
        try {
            EXPECT_EQ(0, SendPost(GetLRSystem(), wid_, pcid, wait)) << label;
        } catch (const HLRException& e) {
            EXPECT_EQ(LrError::PostAlreadySent, e.GetCode()) << label;
            EXPECT_STREQ("post.ended", c.step) << label << ": only a finished run is complete";
        }
        Reopen();
        HObject* card = GetPostCard(wid_, pcid, false);
        EXPECT_EQ(3, card->GetProperty("Count").GetInt()) << label;
        EXPECT_TRUE(OpenPostFile(wid_, false)->GetProperty("SendTime").IsEmpty()) << label;
        for (HObject* target : GetCollectionMembers(card->GetObject("Targets"))) {
            EXPECT_EQ(1, target->GetProperty("Sent").GetInt()) << label;
            EXPECT_FALSE(s_postfix->WaitForMail(target->GetProperty("Message-ID").GetText().GetText()).empty())
                << label;
        }
        // Exactly one history per address, also for the second, whose mail may have gone out
        // twice: a repeated mail must not be recorded again.
        EXPECT_EQ(1, PostHistoryCount(wid_, person, Dbid(person))) << label;
        EXPECT_EQ(1, TempCustomerPostHistoryCount(wid_, addresses[0].c_str())) << label;
        EXPECT_EQ(1, TempCustomerPostHistoryCount(wid_, addresses[2].c_str())) << label;
        // Waits up to 50 times 100 ms, 5 seconds in all, for the expected number of deliveries.
        // The exact comparisons that follow would also notice one too many.
        for (int i = 0; i < 50 && arrivals(addresses[1]) < 1 + c.twice; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(1, arrivals(addresses[0])) << label;
        EXPECT_EQ(1 + c.twice, arrivals(addresses[1])) << label;
        EXPECT_EQ(1, arrivals(addresses[2])) << label;
        Reopen();
    }
}

// The page's repeated calls against the smallest send mail limit, 20, on
// the held program clock, moved on by each wait the call asked for: no
// minute of the clock sees more than 20 mails go out, and Postfix accepted
// each of the 30 once.
TEST_F(PostSendTest, RepeatedCallsKeepTheLimitOnTheHeldClock)
{
    std::vector<std::pair<std::string, std::string>> targets;
    for (int i = 1; i <= 30; ++i)
        targets.push_back({"Real" + std::to_string(i), "real" + std::to_string(i) + "@example.test"});
    const uint32_t pcid = SendCard(targets);
    // The log already holds lines of earlier tests, so only what is added from this length on is
    // counted at the end.
    const size_t logStart = s_postfix->Log().size();
    std::vector<int> answers;
    std::vector<std::pair<int32_t, int32_t>> sentAt;  // held time of a call, mails it sent
    int32_t now = kStamp;
    int32_t sentBefore = 0;
    int32_t wait = 0;
    // Two calls may be enough for 30 mails at 20 a minute. The bound of 10 ends the test with a
    // failure if the run never finishes.
    for (int call = 0; call < 10; ++call) {
        Clock(now);
        // The program's clock moves on with real time while the call sends
        // (and may sleep a few seconds inside it): a call's mails go out at
        // or after its start, and the next call starts the asked wait after
        // this one ended on that clock.
        const int32_t start = GetCurrentTimeStamp();
        const int result = SendPost(GetLRSystem(), wid_, pcid, wait);
        Reopen();
        // Count is the total over all calls, so the mails of this call are the difference from the
        // total before.
        const int32_t sent = GetPostCard(wid_, pcid, false)->GetProperty("Count").GetInt();
        sentAt.push_back({start, sent - sentBefore});
        sentBefore = sent;
        answers.push_back(result);
        if (result == 0)
            break;
        EXPECT_GE(result, 1);
        EXPECT_GT(wait, 0);
        now = GetCurrentTimeStamp() + wait;
    }
    ASSERT_GE(answers.size(), 2u);
    EXPECT_EQ(0, answers.back());
    EXPECT_EQ(30, sentBefore);
    // Each call opens a window of 60 seconds, and the mails of all calls that start inside it are
    // added up. With 20 mails at second 0 and 10 at second 61, the first window holds 20, because
    // 61 is not below 60.
    for (size_t a = 0; a < sentAt.size(); ++a) {
        int32_t within = 0;
        for (size_t b = a; b < sentAt.size(); ++b)
            within += sentAt[b].first - sentAt[a].first < 60 ? sentAt[b].second : 0;
        EXPECT_LE(within, 20) << "from the call at " << sentAt[a].first - kStamp;
    }
    for (int i = 1; i <= 30; ++i)
        ASSERT_FALSE(s_postfix->WaitForMail("real" + std::to_string(i) + "@example.test").empty());
    const std::string log = s_postfix->Log().substr(logStart);
    // Postfix's smtpd logs one line with "client=" for each mail it takes in, not for each
    // connection, so 30 such lines mean 30 accepted mails and no repeats.
    const std::regex line("postfix/smtpd[^\\n]*: client=");
    EXPECT_EQ(30, std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator())) << log;
}

}  // namespace
