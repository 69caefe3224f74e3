// The rebuild of a mail application's indexes: stale index entries go,
// the work lists come back from the mail records, the counters follow and
// the mails are linked to customers again.

#include "core/ErrorCodes.h"
#include "maillogic/MailIndexRebuild.h"
#include "maillogic/HMailReceive.h"
#include "maillogic/MailHandles.h"
#include "maillogic/MailTrash.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "addressbook/CustomerHistory.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailSystemCreate.h"
#include "objdb/HBTreeCounts.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HPersist.h"
#include "objdb/HTimeStampMap.h"
#include "objdb/HTarget.h"
#include "tests/addressbook/AddressBookTestSupport.h"

namespace {

// Writes mail records and index entries directly into the store, in consistent and in broken
// states, then runs the rebuild or the count builder and checks the resulting lists. AddMail makes
// no work records, so the work lists found after a rebuild are the rebuild's own. Tests keep mail
// ids across a Reopen and look the objects up again, since they do not carry object pointers over
// it. This constant is the base time, and the offsets added to it order the mails.
constexpr int32_t kStamp = 1700000000;

class MailIndexRebuildTest : public abtest::AddressBookTest {
protected:
    MailIndexRebuildTest() : abtest::AddressBookTest("lr-rebuild") {}
    void SetUp() override
    {
        abtest::AddressBookTest::SetUp();
        aid_ = CreateMailSystem(GetWorkSpace(wid_), "Support", 1, "");
        Reopen();
    }

    // The defaults describe an open, indexed, received mail with no user, and a test sets only
    // what differs. Zero in uid, nextUid or warning means that the property is not written at all.
    struct Mail {
        bool received = true;
        int32_t status = 0;
        uint32_t uid = 0;
        uint32_t nextUid = 0;
        bool trashed = false;
        bool draft = false;
        bool indexed = true;
        bool inGarbage = false;
        int32_t warning = 0;
        const char* from = "someone@example.com";
    };
    // A mail record of data file 1 with (when indexed) its index record;
    // its MID (the index record's id, or the record's own without one).
    uint32_t AddMail(const Mail& mail, int32_t stamp)
    {
        const uint32_t dbid =
            mail.received ? HMailApplication(aid_).NextReceivedDBID() : HMailApplication(aid_).NextSentDBID();
        // The rest of the helper writes to data file 1 by number, so the next free file must be
        // that one.
        EXPECT_EQ(1u, dbid);
        const HValue key = HValue().SetTimeStamp(stamp);
        uint32_t mid = 0;
        if (mail.indexed) {
            // Garbage is tested first and wins over the kind of the mail. The draft flag matters
            // for sent mails only.
            HObject* map = mail.inGarbage  ? HMailApplication(aid_).GetGarbagesMap(true)
                           : mail.received ? HMailApplication(aid_).GetReceivedMap(true)
                           : mail.draft    ? HMailApplication(aid_).GetDraftsMap(true)
                                           : HMailApplication(aid_).GetSentMap(true);
            HObject* index = CreateStoredObject("Object", map);
            ToMap(map)->Insert(key, index);
            index->SetPropertyInt("DBID", 1);
            // The garbage map holds both kinds of mail, so its entries need a type to tell in
            // which data file the record lies.
            if (mail.inGarbage)
                index->SetPropertyCString("Type", mail.received ? "Received" : "Sent");
            mid = index->GetOID();
        }
        HObject* mails = mail.received ? HMailApplication(aid_).GetReceivedDBMails(1, true)
                                       : HMailApplication(aid_).GetSentDBMails(1, true);
        HObject* record = CreateStoredObject(mail.received ? "LRMail" : "LRSentMail", mails);
        ToMap(mails)->Insert(key, record);
        // Without an index record there is no id to take over. The large offset keeps the made-up
        // one away from the ids of the index records in this small store.
        if (mid == 0)
            mid = 900000 + record->GetOID();
        // The record is entered twice in its data file: by time in the mails and by MID in the
        // file's index. Both must agree with the MID and TimeStamp written to the record below.
        ToMap(mail.received ? HMailApplication(aid_).GetReceivedDBIndex(1, true)
                            : HMailApplication(aid_).GetSentDBIndex(1, true))
            ->Insert(HValue().SetInt(int32_t(mid)), record);
        record->SetPropertyInt("MID", int32_t(mid));
        record->SetProperty("TimeStamp", key);
        record->SetPropertyInt("Status", mail.status);
        if (mail.uid != 0)
            record->SetPropertyInt("UID", int32_t(mail.uid));
        if (mail.nextUid != 0)
            record->SetPropertyInt("NextUID", int32_t(mail.nextUid));
        // Marks the record only. The index entry stays in the map chosen above, so a trashed mail
        // can still stand in the received map.
        if (mail.trashed)
            record->SetProperty("DeleteTime", key);
        if (mail.draft)
            record->SetPropertyInt("Draft", 1);
        if (mail.warning != 0)
            record->SetPropertyTimeStamp("WarningTime", mail.warning);
        // The default sender is the same for each mail, so received mails gather under one
        // temporary customer.
        if (mail.received)
            record->SetPropertyCString("FromMail", mail.from);
        return mid;
    }
    // An index entry whose data file has no record.
    void AddDanglingEntry(int32_t stamp)
    {
        // The entry points to data file 1, but neither the mails nor the index of that file know
        // its id. That makes it stale.
        HObject* map = HMailApplication(aid_).GetReceivedMap(true);
        HObject* index = CreateStoredObject("Object", map);
        ToMap(map)->Insert(HValue().SetTimeStamp(stamp), index);
        index->SetPropertyInt("DBID", 1);
    }
    int Count(HObject* object) { return object->GetProperty("Count").GetInt(); }
    int RelationCount(HObject* owner, const char* name)
    {
        // A missing owner or relation counts as 0, so a test can expect an empty list without
        // knowing whether it was ever created.
        HObject* relation = owner != nullptr ? ToTarget(owner)->GetRelation(name, 4) : nullptr;
        return relation != nullptr ? Count(relation) : 0;
    }

    // The mails in the temporary customer's history of the sender.
    size_t TempHistoryCount()
    {
        // Zero also stands for a sender without an entry and for an entry without a history.
        HObject* entry = GetTempCustomerMailEntryByMail(aid_, "someone@example.com", false);
        HObject* map = entry != nullptr ? entry->GetObject("Histories") : nullptr;
        return map != nullptr ? size_t(Count(map)) : 0;
    }

    uint32_t aid_ = 0;
};

TEST_F(MailIndexRebuildTest, WorkListsCountersAndCustomerLinksComeBack)
{
    Mail open;
    open.uid = uids_[0];
    open.nextUid = uids_[1];
    open.warning = kStamp + 3600;
    const uint32_t openMid = AddMail(open, kStamp);
    Mail finished;
    finished.status = -2;
    const uint32_t finishedMid = AddMail(finished, kStamp + 1);
    Mail waiting;
    waiting.status = -5;
    const uint32_t waitingMid = AddMail(waiting, kStamp + 2);
    Mail trashed;
    trashed.trashed = true;
    const uint32_t trashedMid = AddMail(trashed, kStamp + 3);
    Mail orphan;
    orphan.indexed = false;
    const uint32_t orphanMid = AddMail(orphan, kStamp + 4);
    Mail sent;
    sent.received = false;
    sent.status = -3;
    const uint32_t sentMid = AddMail(sent, kStamp + 5);
    Mail draft;
    draft.received = false;
    draft.draft = true;
    const uint32_t draftMid = AddMail(draft, kStamp + 6);
    AddDanglingEntry(kStamp + 7);
    // A trashed sent mail is checked against the sent file.
    Mail thrown;
    // Sent, trashed and indexed in the garbage map. Looked up in the received file it would seem
    // to have no record, and its entry would wrongly be dropped.
    thrown.received = false;
    thrown.trashed = true;
    thrown.inGarbage = true;
    AddMail(thrown, kStamp + 8);
    Reopen();
    // The open, finished, waiting and trashed mails plus the dangling entry. The orphan has a
    // record but no entry here.
    ASSERT_EQ(5, Count(HMailApplication(aid_).GetReceivedMap(false)));
    Reopen();

    RebuildMailIndexes(GetLRSystem(), aid_);
    Reopen();
    // The trashed mail keeps its entry because its record exists; only the entry without a record
    // is removed.
    EXPECT_EQ(4, Count(HMailApplication(aid_).GetReceivedMap(false))) << "the dangling entry goes";
    EXPECT_EQ(1, Count(HMailApplication(aid_).GetGarbagesMap(false)))
        << "a garbage entry of an existing sent mail stays";
    // The finished and the sent mail get work records too, although they are not in the inbox
    // relation counted below.
    for (uint32_t mid : {openMid, finishedMid, waitingMid, sentMid, draftMid})
        EXPECT_NE(nullptr, HMailApplication(aid_).FindWorkMail(mid, false)) << mid;
    EXPECT_EQ(nullptr, HMailApplication(aid_).FindWorkMail(trashedMid, false));
    EXPECT_EQ(nullptr, HMailApplication(aid_).FindWorkMail(orphanMid, false));
    EXPECT_EQ(3, Count(HMailApplication(aid_).GetInboxRelation(false))) << "open, waiting and the draft";
    EXPECT_EQ(1, Count(HMailApplication(aid_).GetWaitingRelation(false)));
    EXPECT_EQ(1, Count(HMailApplication(aid_).GetWarningRelation(false)));
    EXPECT_EQ(kStamp + 3600, HMailApplication(aid_).FindWorkMail(openMid, false)->GetProperty("WarningTime").GetInt());
    EXPECT_EQ(1, RelationCount(HMailApplication(aid_).GetWorkUser(uids_[0], false), "Inbox"));
    EXPECT_EQ(1, RelationCount(HMailApplication(aid_).GetWorkUser(uids_[1], false), "ToDo"));
    HObject* folder = HMailApplication(aid_).GetWorkFolderRoot(false);
    // All five work records lie in the root folder, and the three received ones among them (open,
    // finished, waiting) are also in its Received relation.
    EXPECT_EQ(5, RelationCount(folder, "Mails"));
    EXPECT_EQ(3, RelationCount(folder, "Received"));
    // The orphan left the map but stays in the file.
    EXPECT_EQ(4, Count(HMailApplication(aid_).GetReceivedDBMails(1, false)));
    // The orphan is still found by its MID through the file's index, although the list of mails by
    // time no longer has it.
    EXPECT_NE(nullptr, HMailApplication(aid_).FindReceivedMailData(orphanMid, 1, false));
    HObject* top = HMailApplication(aid_).GetMailIndexTop(false);
    // Trashed mails are counted as well: 4 is open, finished, waiting and trashed; 3 is the sent
    // mail, the draft and the one in the garbage map.
    EXPECT_EQ(4, top->GetProperty("ReceivedCount").GetInt());
    EXPECT_EQ(3, top->GetProperty("SentCount").GetInt());
    // Customer links: unknown senders get their temporary customer.
    EXPECT_NE(0u, HMailApplication(aid_).FindReceivedMailData(openMid, 1, false)->GetProperty("CTID").GetDWord());
    EXPECT_NE(nullptr, GetTempCustomerMailEntryByMail(aid_, "someone@example.com", false));
    Reopen();

    // A second run over the rebuilt work index gives the same lists.
    RebuildMailIndexes(GetLRSystem(), aid_);
    Reopen();
    // A run that added to the lists without emptying them first would give 10 here and 6 in the
    // inbox relation.
    EXPECT_EQ(5, Count(HMailApplication(aid_).GetWorkMails(false)));
    EXPECT_EQ(5, Count(HMailApplication(aid_).GetWorkIndex(false)));
    EXPECT_EQ(3, Count(HMailApplication(aid_).GetInboxRelation(false)));
    EXPECT_EQ(1, Count(HMailApplication(aid_).GetWaitingRelation(false)));
    EXPECT_EQ(1, Count(HMailApplication(aid_).GetWarningRelation(false)));
    EXPECT_EQ(1, RelationCount(HMailApplication(aid_).GetWorkUser(uids_[0], false), "Inbox"));
    EXPECT_EQ(1, RelationCount(HMailApplication(aid_).GetWorkUser(uids_[1], false), "ToDo"));
    EXPECT_EQ(5, RelationCount(HMailApplication(aid_).GetWorkFolderRoot(false), "Mails"));
    // These are the open, the finished and the waiting mail; the trashed one and the orphan are
    // not in the history.
    EXPECT_EQ(3u, TempHistoryCount()) << "three live mails from the sender, not twice";
}

// The lists of an application made before they kept counts (or whose
// counts went stale) get them from the repair and from the builder the
// upgrade runs; a page in the middle is then found through them and holds
// the rows of the walk.
TEST_F(MailIndexRebuildTest, TheRepairAndTheUpgradeCountEveryBigList)
{
    // 100 mails beyond kCountedFrom, so that each list checked below is long enough to have
    // counts.
    const int kMails = HTimeStampMap::kCountedFrom + 100;
    for (int i = 0; i < kMails; ++i) {
        Mail mail;
        mail.uid = uids_[0];
        // Three mails at a time share a stamp (i = 0, 1, 2 get kStamp, 3 starts the next), so the
        // place of a row cannot be told from its time alone.
        AddMail(mail, kStamp + i / 3);
    }
    system_->Commit();
    Reopen();
    RebuildMailIndexes(GetLRSystem(), aid_);
    Reopen();

    struct List {
        const char* name;
        // A function and not a pointer, because the store is reopened between the checks and the
        // list has to be fetched again each time.
        std::function<HObject*()> get;
    };
    const uint32_t aid = aid_;
    // The functions below hold this by reference, so it must live as long as the list table.
    HMailApplication mailApp(aid);
    const uint32_t uid = uids_[0];
    const List lists[] = {
        {"received", [&mailApp] { return mailApp.GetReceivedMap(true); }},
        {"work mails", [&mailApp] { return mailApp.GetWorkMails(true); }},
        {"unfinished", [&mailApp] { return mailApp.GetInboxRelation(true); }},
        {"folder root", [&mailApp] { return ToTarget(mailApp.GetWorkFolderRoot(true))->GetRelation("Mails", 4); }},
        {"user inbox", [&mailApp, uid] { return ToTarget(mailApp.GetWorkUser(uid, true))->GetRelation("Inbox", 4); }},
    };
    // A list passes when it is a time stamp map, holds all the mails and SeekRow answers 1 for the
    // middle row. The cases further down show that it answers 0 when there are no usable counts.
    auto counted = [&](const List& list) {
        auto* map = dynamic_cast<HTimeStampMap*>(list.get());
        EXPECT_NE(nullptr, map) << list.name;
        return map != nullptr && map->GetCount() == kMails && map->SeekRow(kMails / 2) == 1;
    };
    for (const List& list : lists)
        EXPECT_TRUE(counted(list)) << list.name << " after the repair";

    // Data without counts, and counts a program without them left stale.
    for (const List& list : lists) {
        auto* map = dynamic_cast<HTimeStampMap*>(list.get());
        ASSERT_NE(nullptr, map);
        // Only "work mails" starts with a w. That list keeps its counts but has them marked stale,
        // while the other four lose theirs entirely.
        if (list.name[0] == 'w')
            FindBTreeCounts(map->GetDatabase(), map->GetOID())->MarkStale();
        else
            DropBTreeCounts(map->GetDatabase(), map->GetOID());
        // Makes sure that the counts are really out of use, so that a 1 after the build can only
        // come from the build.
        EXPECT_EQ(0, map->SeekRow(kMails / 2)) << list.name;
    }
    system_->Commit();
    Reopen();
    // Runs without the rebuild, so the builder has to manage both starting points, missing counts
    // and stale ones, on its own.
    BuildMailListCounts(GetLRSystem(), aid_);
    Reopen();
    for (const List& list : lists)
        EXPECT_TRUE(counted(list)) << list.name << " after the upgrade's build";

    // The middle page through the counts is the walk's.
    auto* map = dynamic_cast<HTimeStampMap*>(HMailApplication(aid_).GetWorkMails(false));
    ASSERT_NE(nullptr, map);
    HObject* cursor = map->GetObject("RowSet");
    // Rows is the size of the page and Skip the number of rows before it. Asking for all rows from
    // 0 gives the full walk that serves as the reference.
    cursor->SetProperty("Rows", HValue().SetInt(kMails));
    cursor->SetProperty("Skip", HValue().SetInt(0));
    std::vector<uint32_t> all;
    for (HIterator* it = ToCollection(cursor)->GetIterator(); it->HasNext();)
        all.push_back(it->GetNext()->GetOID());
    // Must hold before the slice below is taken, as its iterators would otherwise run past the end
    // of the vector.
    ASSERT_EQ(size_t(kMails), all.size());
    cursor->SetProperty("Rows", HValue().SetInt(30));
    cursor->SetProperty("Skip", HValue().SetInt(kMails / 2));
    std::vector<uint32_t> page;
    for (HIterator* it = ToCollection(cursor)->GetIterator(); it->HasNext();)
        page.push_back(it->GetNext()->GetOID());
    // Compares ids in order, so an exchange of two mails with the same stamp would be noticed too.
    // With more than 100 mails, the 30 rows after the middle always exist.
    EXPECT_EQ(std::vector<uint32_t>(all.begin() + kMails / 2, all.begin() + kMails / 2 + 30), page);
}

TEST_F(MailIndexRebuildTest, WarningTimesAreChecked)
{
    Mail open;
    const uint32_t mid = AddMail(open, kStamp);
    HObject* record = HMailApplication(aid_).FindReceivedMailData(mid, 1, true);
    // No rebuild runs in this test, so the work record that the two setters need is made by hand.
    HObject* work = GetOrCreateWorkMail(aid_, mid, 1, "Received", kStamp);
    // February 30 has each field in its usual range; only the combination is wrong, so the check
    // has to know the length of the month.
    HDate bad;
    bad.year = 2026;
    bad.month = 2;
    bad.day = 30;
    EXPECT_EQ(RequestError::BadDate,
              systest::ThrownCode([&] { SetMailWarningTime(GetLRSystem(), aid_, work, record, bad, HTime()); }));
    // The other fields are valid, and the call below passes a good date, so the hour 25 alone must
    // cause the error.
    HTime late;
    late.hour = 25;
    late.minute = 0;
    late.second = 0;
    late.hundredths = 0;
    EXPECT_EQ(RequestError::BadTime, systest::ThrownCode([&] {
                  SetMailWarningTime(GetLRSystem(), aid_, work, record, HDate(2026, 2, 27), late);
              }));
    // A date with a time left unset is accepted.
    SetMailWarningTime(GetLRSystem(), aid_, work, record, HDate(2026, 2, 27), HTime());
    EXPECT_EQ(1, Count(HMailApplication(aid_).GetWarningRelation(true)));
    EXPECT_FALSE(record->GetProperty("WarningTime").IsEmpty());
    // An unset date takes the warning back: the mail leaves the list and the property is emptied,
    // not set to zero.
    SetMailWarningTime(GetLRSystem(), aid_, work, record, HDate(), HTime());
    EXPECT_EQ(0, Count(HMailApplication(aid_).GetWarningRelation(true)));
    EXPECT_TRUE(record->GetProperty("WarningTime").IsEmpty());
    // A finished mail keeps its time but leaves the list.
    record->SetPropertyInt("Status", -2);
    SetMailWarningTime(GetLRSystem(), aid_, work, record, HDate(2026, 2, 27), HTime());
    EXPECT_EQ(0, Count(HMailApplication(aid_).GetWarningRelation(true)));
    SetMailConfirmer(GetLRSystem(), aid_, work, record, uids_[1]);
    EXPECT_EQ(int32_t(uids_[1]), record->GetProperty("NextUID").GetInt());
    EXPECT_EQ(0, RelationCount(HMailApplication(aid_).GetWorkUser(uids_[1], true), "ToDo"));
}

}  // namespace
