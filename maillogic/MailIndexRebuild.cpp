/*
 * Prunes the index maps of one mail application and refills its work lists from the records of its
 * data files. RebuildMailIndexes sets the order: pruning, emptying the work list, one
 * RebuildDataFile pass for each data file, then the customer links and the counted indexes. The
 * passes share no objects in memory; each makes its own HMailApplication from the system and the
 * application id, so what one pass leaves for the next lies in the databases. Maps are walked
 * first and changed afterwards, from a list collected during the walk.
 */
#include "maillogic/MailIndexRebuild.h"

#include <strings.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "addressbook/MailCustomerRelink.h"
#include "app/HLRSystem.h"
#include "core/HValue.h"
#include "maillogic/HMailReceive.h"
#include "maillogic/MailHandles.h"
#include "maillogic/MailTrash.h"
#include "maillogic/PropertyNames.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HBTreeCounts.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HObject.h"
#include "objdb/HPersist.h"
#include "objdb/HTarget.h"
#include "objdb/HTimeStampMap.h"

namespace {

uint32_t DWord(HObject* object, const char* name) { return object->GetProperty(name).GetDWord(); }

HValue IdKey(uint32_t id)
{
    // The id keeps its bits but is read as signed, so 0x80000001 becomes the key -2147483647;
    // entries have to be looked up with the same cast.
    HValue key;
    key.SetInt(static_cast<int32_t>(id));
    return key;
}

void CommitAndClose(HLRSystem& system)
{
    system.Commit();
    system.Close();
}

// The data file of an index record holds its mail.
bool HasMail(HLRSystem& system, uint32_t aid, HObject* entry, uint32_t mid, bool received)
{
    HMailApplication mailApp(aid, system);
    const uint32_t dbid = DWord(entry, "DBID");
    HObject* index = received ? mailApp.GetReceivedDBIndex(dbid, false) : mailApp.GetSentDBIndex(dbid, false);
    // A data file without an index, or an index object that is not a map, counts as having no
    // mail, so PruneIndexMap drops the entry.
    HMap* map = index != nullptr ? ToMap(index) : nullptr;
    return map != nullptr && map->ContainsKey(IdKey(mid)) != 0;
}

// Drops the entries of one "mindex" map whose mail is gone.
void PruneIndexMap(HLRSystem& system, uint32_t aid, HObject* mapObject, int kind)
{
    HTimeStampMap* map = dynamic_cast<HTimeStampMap*>(mapObject);
    if (map == nullptr || !map->LoadRoot())
        return;
    map->SetProperty(MailLogicProp::CanDeactivate, HValue().SetInt(1));
    // Entries to drop are only noted here, because removing them during the walk would change the
    // map under its own iteration.
    std::vector<std::pair<int32_t, uint32_t>> gone;
    // The walk runs with the reverse setting at 0; the map's own value is kept and put back before
    // the removals.
    const int32_t reverse = map->GetReverse();
    map->SetReverse(0);
    HTimeStampMap::Node* node = nullptr;
    map->Seek(HValue(), 0);
    while (map->HasNext()) {
        HTimeStampItem* item = map->NextItem(node);
        if (item == nullptr)
            break;
        // An entry whose object cannot be fetched is passed over and stays in the map.
        HObject* entry = item->GetObject(map->GetDatabase());
        if (entry == nullptr)
            continue;
        // Kind 0 is looked up among the received mails, 1 and 2 among the sent ones. The map of
        // kind 3 mixes both, so there each entry's own type decides.
        bool received = kind == 0;
        if (kind == 3)
            received = strcasecmp(entry->GetProperty(MailLogicProp::Type).GetText().GetText(), "Received") == 0;
        if (!HasMail(system, aid, entry, item->oid, received))
            gone.push_back({item->key, item->oid});
        // Unloading keeps a long walk from holding every entry in memory. The key and oid were
        // copied into gone by value, so nothing needs the entry afterwards; one that is not clean
        // stays loaded.
        if (HPersist* persist = ToPersist(entry); persist != nullptr && persist->IsClean())
            persist->Unload();
    }
    map->SetReverse(reverse);
    for (const auto& entry : gone)
        map->Remove(HValue::FromTimeStamp(entry.first), entry.second);
}

// Puts the live mails of one data file back into the work lists and drops
// the records without an index record from its "Mails" map; the count of
// the map when it is the last file.
void RebuildDataFile(HLRSystem& system, uint32_t aid, uint32_t dbid, bool received, bool last)
{
    HMailApplication mailApp(aid, system);
    HObject* top = mailApp.GetMailIndexTop(true);
    HObject* mails = received ? mailApp.GetReceivedDBMails(dbid, true) : mailApp.GetSentDBMails(dbid, true);
    // The records are collected before any work is done on them, so the iterator is finished when
    // the orphans leave the same map.
    std::vector<HObject*> records;
    mails->SetProperty(MailLogicProp::CanIterate, HValue().SetInt(1));
    HIterator* it = ToMap(mails)->GetIterator();
    while (it->HasNext()) {
        if (HObject* record = it->GetNext())
            records.push_back(record);
    }
    std::vector<HObject*> orphans;
    for (HObject* record : records) {
        const uint32_t mid = DWord(record, "MID");
        if (mailApp.GetMail(mid, false) == nullptr) {
            orphans.push_back(record);
            continue;
        }
        // A record with a delete time gets no work entry and no folder, but it is no orphan and
        // stays in the "Mails" map.
        if (!record->GetProperty(MailLogicProp::DeleteTime).IsEmpty())
            continue;
        const int32_t stamp = record->GetProperty(MailLogicProp::TimeStamp).GetTimeStampRef();
        const int32_t status = record->GetProperty(MailLogicProp::Status).GetInt();
        const bool draft = !received && record->GetProperty(MailLogicProp::Draft).GetInt() != 0;
        const char* type = received ? "Received" : (draft ? "Draft" : "Sent");
        HObject* work = GetOrCreateWorkMail(aid, mid, dbid, type, stamp);
        // Received mails go to the inbox unless their status is -2, and drafts go there whatever
        // their status. A sent mail that is no draft skips this block and is only filed in its
        // folder.
        if ((received && status != -2) || draft) {
            ToMap(mailApp.GetInboxRelation(true))->Insert(HValue::FromTimeStamp(stamp), work);
            AddMailToUserInbox(aid, work, record, DWord(record, "UID"));
            SetMailConfirmer(system, aid, work, record, DWord(record, "NextUID"));
            if (!record->GetProperty(MailLogicProp::WarningTime).IsEmpty()) {
                HDateTime when;
                when.SetTimeStamp(record->GetProperty(MailLogicProp::WarningTime).GetTimeStampRef());
                SetMailWarningTime(system, aid, work, record, when.date, when.time);
            }
        }
        // This adds to the inbox entry and does not replace it: a received mail with status -5
        // passes the test above too and ends up in both relations.
        if ((received || draft) && status == -5)
            ToMap(mailApp.GetWaitingRelation(true))->Insert(HValue::FromTimeStamp(stamp), work);
        FileMailInFolder(aid, work, record, DWord(record, "FID"));
    }
    for (HObject* record : orphans)
        ToMap(mails)->RemoveObject(HValue::FromTimeStamp(record->GetProperty(MailLogicProp::TimeStamp).GetTimeStampRef()), record);
    // The count is read after the orphans are gone, so it leaves them out. With three received
    // files only the pass for file 3 writes "ReceivedCount".
    if (last)
        top->SetPropertyInt(received ? "ReceivedCount" : "SentCount", mails->GetProperty(MailLogicProp::Count).GetInt());
    CommitAndClose(system);
}

// The lists an object of the work index holds under the names given, as
// far as they exist (none is made).
void EnsureRelationCounts(HObject* owner, std::initializer_list<const char*> names)
{
    HTarget* target = ToTarget(owner);
    if (target == nullptr)
        return;
    for (const char* name : names)
        EnsureMapCounts(target->GetRelation(name, 4));
}

// Every entry of a 32-bit map of the work index (its folders, its users).
std::vector<HObject*> MapEntries(HObject* mapObject)
{
    std::vector<HObject*> entries;
    // A missing map gives an empty list, so callers can loop over the answer without a check of
    // their own.
    if (mapObject == nullptr || ToMap(mapObject) == nullptr)
        return entries;
    mapObject->SetProperty(MailLogicProp::CanIterate, HValue().SetInt(1));
    HIterator* it = ToMap(mapObject)->GetIterator();
    while (it->HasNext()) {
        if (HObject* entry = it->GetNext())
            entries.push_back(entry);
    }
    return entries;
}

}  // namespace

void BuildMailListCounts(HLRSystem& system, uint32_t aid)
{
    HMailApplication mailApp(aid, system);
    for (HObject* list : {mailApp.GetRTIndex(true), mailApp.GetReceivedMap(true), mailApp.GetSentMap(true),
                          mailApp.GetDraftsMap(true), mailApp.GetGarbagesMap(true)})
        EnsureMapCounts(list);
    for (HObject* list : {mailApp.GetWorkMails(true), mailApp.GetInboxRelation(true), mailApp.GetWaitingRelation(true),
                          mailApp.GetWarningRelation(true)})
        EnsureMapCounts(list);
    HObject* folders = mailApp.GetWorkFolderRoot(true);
    const std::initializer_list<const char*> folderLists = {"Mails", "Inbox", "Received", "Sent"};
    EnsureRelationCounts(folders, folderLists);
    // The root folder holds the same four lists as the entries of its "FolderSet", so it is
    // handled by itself before them.
    if (HTarget* root = ToTarget(folders)) {
        for (HObject* folder : MapEntries(root->GetObject("FolderSet")))
            EnsureRelationCounts(folder, folderLists);
    }
    for (HObject* user : MapEntries(mailApp.GetWorkUsers(true)))
        EnsureRelationCounts(user, {"Inbox", "ToDo"});
    CommitAndClose(system);
}

void RebuildMailIndexes(HLRSystem& system, uint32_t aid)
{
    HMailApplication mailApp(aid, system);
    PruneIndexMap(system, aid, mailApp.GetReceivedMap(true), 0);
    PruneIndexMap(system, aid, mailApp.GetSentMap(true), 1);
    PruneIndexMap(system, aid, mailApp.GetDraftsMap(true), 2);
    PruneIndexMap(system, aid, mailApp.GetGarbagesMap(true), 3);
    CommitAndClose(system);

    // The list must be emptied before the first data file, since RebuildDataFile only adds work
    // entries and would leave those of vanished mails in place. The counters are recounted while
    // it is empty.
    ToMap(mailApp.GetWorkMails(true))->Clear();
    RecountWorkCounters(system, aid);
    CommitAndClose(system);

    HObject* top = mailApp.GetMailIndexTop(true);
    // Both numbers are copied out before the loops, because each RebuildDataFile call closes the
    // databases; top is not used after that. Data files count from 1, and a number of 0 skips its
    // loop and leaves the mail count as it was.
    const uint32_t receivedFiles = DWord(top, "ReceivedDBID");
    const uint32_t sentFiles = DWord(top, "SentDBID");
    for (uint32_t i = 1; i <= receivedFiles; ++i)
        RebuildDataFile(system, aid, i, true, i == receivedFiles);
    for (uint32_t i = 1; i <= sentFiles; ++i)
        RebuildDataFile(system, aid, i, false, i == sentFiles);
    RelinkMailCustomers(system, aid, false);
    // This comes last so that the counted indexes are built over the finished lists.
    BuildMailListCounts(system, aid);
}
