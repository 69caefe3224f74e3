// Deleting bulk-mail cards: by period in bounded calls, all at once, with
// their recipients' histories, and with their files removed or archived.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "addressbook/CustomerEditing.h"
#include "addressbook/CustomerHistory.h"
#include "core/ErrorCodes.h"
#include "core/FileSystem.h"
#include "core/HDateTime.h"
#include "maillogic/PostCustomers.h"
#include "maillogic/PostDatabase.h"
#include "maillogic/PostDeletion.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HPersist.h"
#include "system/SystemAccess.h"
#include "tests/addressbook/AddressBookTestSupport.h"
#include "platform/PlatformFault.h"

namespace {

// 2024-05-07 00:00:00 in the test's zone.
int32_t Midnight(int day)
{
    // Year and month are fixed, so a day of May 2024 is the sole input. Tests add seconds to it:
    // Midnight(8) + 86399 is 23:59:59 on May 8.
    return HDateTime(HDate(2024, 5, day), HTime(0, 0, 0, 0)).GetTimeStamp();
}

// Fixture that builds cards directly in the post database, with index entries and file lists, so a
// test controls their time stamps and files exactly. Reopen() commits, which is when deferred file
// removals take effect.
class PostDeletionTest : public abtest::AddressBookTest {
protected:
    PostDeletionTest() : abtest::AddressBookTest("lr-post-delete") {}

    void SetUp() override
    {
        // The base class goes first because wid_, system_ and uids_, used below, come from it.
        abtest::AddressBookTest::SetUp();
        CreatePostDatabases(GetWorkSpace(wid_));
        system_->login = uids_[0];
        Reopen();
    }
    void TearDown() override
    {
        // Faults are armed through a free function and not through the fixture, so they are
        // cleared here even if a test stopped early at a failed ASSERT.
        platform::ArmFaults("");
        abtest::AddressBookTest::TearDown();
    }

    // A card as card creation leaves it, stamped and in the time index.
    uint32_t AddCard(int32_t stamp, int files = 0)
    {
        HObject* root = OpenPostFile(wid_, true);
        // Count is the card numbering. It rises with each added card, and the period test checks
        // what deletions do to it.
        root->SetPropertyInt("Count", root->GetProperty("Count").GetInt() + 1);
        HObject* cards = GetPostCards(wid_, true);
        HObject* card = CreateStoredObject("Object", cards);
        ToCollection(cards)->Add(ToPersist(card));
        card->SetPropertyTimeStamp("TimeStamp", stamp);
        // The key is read back from the card, so the index entry and the stored stamp agree.
        ToMap(GetPostIndex(wid_, true))->Insert(card->GetProperty("TimeStamp"), card);
        HObject* list = GetChildObject(card, "Files", kInterfaceCollection, "List");
        for (int i = 0; i < files; ++i) {
            HObject* file = CreateStoredObject("Object", list);
            ToCollection(list)->Add(ToPersist(file));
            fileIds_.push_back(file->GetOID());
        }
        return card->GetOID();
    }
    std::string CardFile(uint32_t id) const
    {
        // The part from "ws" onward is repeated below an archive folder when files are moved
        // there.
        return dir_ + "/lr/file/ws" + std::to_string(wid_) + "/post/" + std::to_string(id);
    }
    void WriteCardFile(uint32_t id)
    {
        // An ofstream does not create missing folders, so the parent has to exist first.
        std::filesystem::create_directories(std::filesystem::path(CardFile(id)).parent_path());
        std::ofstream(CardFile(id)) << "data";
    }
    bool Exists(uint32_t pcid) { return GetPostCard(wid_, pcid, false) != nullptr; }
    // The cards in the time index.
    std::vector<uint32_t> Indexed()
    {
        HObject* rows = GetPostIndex(wid_, false)->GetObject("RowSet");
        rows->SetProperty("Rows", HValue().SetInt(100));
        std::vector<uint32_t> out;
        for (HObject* row : GetCollectionMembers(rows))
            out.push_back(row->GetOID());
        // Sorted by id, so expected lists need not follow the order of the index.
        std::sort(out.begin(), out.end());
        return out;
    }
    template <class F>
    static int Code(F&& f)
    {
        return systest::ThrownCode(f);
    }

    // File ids in order of creation across the cards of a test: cards with 1, 2 and 1 files own
    // [0], then [1] and [2], then [3].
    std::vector<uint32_t> fileIds_;
};

TEST_F(PostDeletionTest, PeriodCoversWholeDaysInBoundedCalls)
{
    // Four cards around the period May 7 to 8: 01:00 on the 6th, 00:00:00 on the 7th, 23:59:59 on
    // the 8th and 00:00:00 on the 9th. The middle two lie exactly on its edges and must go.
    const uint32_t before = AddCard(Midnight(6) + 3600);
    const uint32_t first = AddCard(Midnight(7));
    const uint32_t last = AddCard(Midnight(8) + 86399);
    const uint32_t after = AddCard(Midnight(9));  // midnight after the end date: stays
    Reopen();
    // Limits a call to one deletion, so the two cards of the period need two calls, the earlier
    // card going first.
    platform::ArmFaults("post.deletions-per-call=1");
    EXPECT_EQ(1, DeleteAllPosts(wid_, HDate(2024, 5, 7), HDate(2024, 5, 8), nullptr));
    Reopen();
    EXPECT_FALSE(Exists(first));
    EXPECT_TRUE(Exists(last));
    // The call that deletes its last allowed card answers 1 even when the
    // period is then empty.
    EXPECT_EQ(1, DeleteAllPosts(wid_, HDate(2024, 5, 7), HDate(2024, 5, 8), nullptr));
    Reopen();
    // 0 means the period has nothing left to delete.
    EXPECT_EQ(0, DeleteAllPosts(wid_, HDate(2024, 5, 7), HDate(2024, 5, 8), nullptr));
    Reopen();
    EXPECT_TRUE(Exists(before));
    EXPECT_FALSE(Exists(last));
    EXPECT_TRUE(Exists(after));
    // Ids are not assumed to grow with creation, hence min and max to match the sorted result.
    EXPECT_EQ((std::vector<uint32_t>{std::min(before, after), std::max(before, after)}), Indexed());
    // A period leaves the numbering alone.
    EXPECT_EQ(4, OpenPostFile(wid_, false)->GetProperty("Count").GetInt());

    // Month 13 is refused as a bad date, and below it a start after the end has its own error
    // code.
    EXPECT_EQ(RequestError::BadDate, Code([&] { DeleteAllPosts(wid_, HDate(2024, 13, 1), HDate(), nullptr); }));
    EXPECT_EQ(LrError::EndBeforeStart, Code([&] { DeleteAllPosts(wid_, HDate(2024, 5, 9), HDate(2024, 5, 8), nullptr); }));
    system_->Close();

    // With the limit lifted, a single call removes both remaining cards and answers 0.
    platform::ArmFaults("");
    EXPECT_EQ(0, DeleteAllPostCards(wid_, nullptr));
    Reopen();
    EXPECT_FALSE(Exists(before));
    EXPECT_FALSE(Exists(after));
    EXPECT_TRUE(Indexed().empty());
    // Unlike a period, deleting all cards resets the numbering: Count ends up empty, not merely
    // lower.
    EXPECT_TRUE(OpenPostFile(wid_, false)->GetProperty("Count").IsEmpty());
    // Deleting a card that is not there does nothing.
    EXPECT_NO_THROW(DeletePostCard(wid_, before, nullptr));
}

// Two cards leave entries with a person, her company and a bare address. Deleting one card must
// take exactly its own entry from each of the three histories, from 2 down to 1.
TEST_F(PostDeletionTest, SentCardLeavesTheHistoriesOfItsRecipients)
{
    HCustomerInput acmeInput;
    acmeInput.name = "Acme";
    const uint32_t acme = AddCompany(wid_, acmeInput)->GetOID();
    const uint32_t acmeDb = FindCustomerCard(wid_, false, acme)->GetProperty("DBID").GetDWord();
    HCustomerInput annInput;
    annInput.name = "Ann";
    annInput.mails = "ann@example.com";
    // Ann belongs to Acme, so a mail to her is also recorded in the company's history.
    annInput.companyId = acme;
    annInput.companyDb = acmeDb;
    const uint32_t ann = AddPerson(wid_, annInput)->GetOID();
    const uint32_t annDb = FindCustomerCard(wid_, false, ann)->GetProperty("DBID").GetDWord();
    const int32_t stamp = Midnight(7);
    const uint32_t pcid = AddCard(stamp);
    // The second card goes to the same recipients a minute later; its entries show that the
    // deletion does not take too much.
    const uint32_t other = AddCard(stamp + 60);
    Reopen();

    // What sending left: a customer target and a bare-address target, each
    // with its history entries.
    HObject* card = GetPostCard(wid_, pcid, true);
    card->SetPropertyInt("Sent", 1);
    HObject* targets = GetChildObject(card, "Targets", kInterfaceCollection, "TreeSet");
    HObject* customer = CreateStoredObject("Object", targets);
    ToCollection(targets)->Add(ToPersist(customer));
    // A customer target names its customer by CID and DBID, the bare-address target below its
    // temporary customer by CTID and TDBID. Both kinds must lead the deletion to the right
    // history.
    customer->SetPropertyInt("CID", int32_t(ann));
    customer->SetPropertyInt("DBID", int32_t(annDb));
    LinkPostCustomerTarget(card, ann, customer);
    HObject* bare = CreateStoredObject("Object", targets);
    ToCollection(targets)->Add(ToPersist(bare));
    HObject* temp = GetOrCreatePostTempCustomer(wid_, "x@example.com", true, true);
    bare->SetPropertyInt("CTID", temp->GetProperty("CTID").GetInt());
    bare->SetPropertyInt("TDBID", temp->GetProperty("TDBID").GetInt());
    // The temporary customer's entries are added one by one, while AddPostHistory is given the
    // person and the company together.
    AddCustomerHistory(temp, pcid, 0, nullptr, stamp, "x@example.com");
    AddCustomerHistory(temp, other, 0, nullptr, stamp + 60, "x@example.com");
    AddPostHistory(wid_, ann, annDb, acme, acmeDb, pcid, stamp);
    AddPostHistory(wid_, ann, annDb, acme, acmeDb, other, stamp + 60);
    Reopen();
    // Baseline for the checks after the deletion; without two entries each, a later count of 1
    // would prove nothing.
    ASSERT_EQ(2, PostHistoryCount(wid_, ann, annDb));
    ASSERT_EQ(2, PostHistoryCount(wid_, acme, acmeDb));
    ASSERT_EQ(2, TempCustomerPostHistoryCount(wid_, "x@example.com"));

    DeletePostCard(wid_, pcid, nullptr);
    Reopen();
    EXPECT_FALSE(Exists(pcid));
    EXPECT_EQ(1, PostHistoryCount(wid_, ann, annDb));
    EXPECT_EQ(1, PostHistoryCount(wid_, acme, acmeDb));
    EXPECT_EQ(1, TempCustomerPostHistoryCount(wid_, "x@example.com"));

    // A card in the middle of sending is kept.
    GetPostCard(wid_, other, true)->SetPropertyInt("Sent", 1);
    // Sending counts as under way with a current SendTime on the card as well as on the post file.
    // The deletion then throws instead of removing the card.
    GetPostCard(wid_, other, true)->SetPropertyTimeStamp("SendTime", GetCurrentTimeStamp());
    OpenPostFile(wid_, true)->SetPropertyTimeStamp("SendTime", GetCurrentTimeStamp());
    Reopen();
    EXPECT_EQ(LrError::PostDeleteWhileSending, Code([&] { DeletePostCard(wid_, other, nullptr); }));
}

// Covers three outcomes for a card's files: removed at the commit without an archive, moved during
// the call with one, and left in place when the move fails.
TEST_F(PostDeletionTest, FilesAreRemovedAtCommitOrMovedToTheArchive)
{
    const uint32_t plain = AddCard(Midnight(7), 1);
    const uint32_t archived = AddCard(Midnight(8), 2);
    Reopen();
    for (uint32_t id : fileIds_)
        WriteCardFile(id);
    std::filesystem::remove(CardFile(fileIds_[2]));  // already missing: skipped

    DeletePostCard(wid_, plain, nullptr);
    EXPECT_TRUE(std::filesystem::exists(CardFile(fileIds_[0])));  // until the commit
    Reopen();
    EXPECT_FALSE(std::filesystem::exists(CardFile(fileIds_[0])));

    // Nothing creates this folder beforehand, so the deletion has to make the whole path itself.
    const std::string archive = dir_ + "/archive/deep";
    DeletePostCard(wid_, archived, archive.c_str());
    const std::string moved = archive + "/ws" + std::to_string(wid_) + "/post/";
    // The move is done before any commit, in contrast to the plain removal above.
    EXPECT_TRUE(std::filesystem::exists(moved + std::to_string(fileIds_[1])));
    EXPECT_FALSE(std::filesystem::exists(CardFile(fileIds_[1])));
    // The file that was already missing leaves nothing in the archive and does not stop its
    // sibling from being moved.
    EXPECT_FALSE(std::filesystem::exists(moved + std::to_string(fileIds_[2])));
    Reopen();
    EXPECT_TRUE(std::filesystem::exists(moved + std::to_string(fileIds_[1])));

    // An archive that cannot take the file leaves it where it was: it is
    // neither moved nor removed at the commit.
    const uint32_t stuck = AddCard(Midnight(9), 1);
    Reopen();
    WriteCardFile(fileIds_[3]);
    const std::string blocked = dir_ + "/blocked";
    std::filesystem::create_directories(blocked + "/ws" + std::to_string(wid_));
    // A regular file stands where the archive needs its "post" folder, so nothing can be stored
    // beneath it.
    std::ofstream(blocked + "/ws" + std::to_string(wid_) + "/post") << "not a folder";
    DeletePostCard(wid_, stuck, blocked.c_str());
    Reopen();
    // The failed move does not hold back the card, which is deleted all the same while its file
    // stays at the old path.
    EXPECT_FALSE(Exists(stuck));
    EXPECT_TRUE(std::filesystem::exists(CardFile(fileIds_[3])));
}

}  // namespace
