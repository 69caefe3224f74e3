/*
 * Rebuilds the indexes, links and counts of address-book, form and post data from the stored
 * records, and drops entries whose counterpart is gone. Stale entries are first collected by ID
 * and removed after the walk, so that a collection does not change while it is being iterated.
 * Work is committed and closed in portions, and objects are fetched again afterwards instead of
 * being kept across a close. FixPostData asks FindCustomerCard whether a customer still exists, so
 * its result depends on the cards FixCustomerData has left in place.
 */
#include "batch/DataRepair.h"

#include <utility>
#include <vector>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerHistory.h"
#include "addressbook/CustomerIndexes.h"
#include "addressbook/CustomerRelinking.h"
#include "forms/FormApplication.h"
#include "forms/FormDatabase.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "batch/PropertyNames.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "maillogic/PostCustomers.h"
#include "maillogic/PostDatabase.h"
#include "objdb/HBTreeMap.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HTimeStampMap.h"
#include "objdb/HVector.h"
#include "system/SystemAccess.h"
#include "system/SystemDirectories.h"

namespace {

// Commit has to come first so that the changes are written before the databases close. Do not
// carry object pointers across this call; fetch them again.
void CommitAndClose(HSystem& system)
{
    system.Commit();
    system.Close();
}

// An object that is not a map, such as an index that could not be opened, is passed over silently.
void ClearMap(HObject* object)
{
    if (HMap* map = ToMap(object))
        map->Clear();
}

// A null object reads as 0. File numbers start at 1, so a missing index file makes the loops up to
// DBID run zero times.
uint32_t DWordOf(HObject* object, const char* name)
{
    return object != nullptr ? object->GetProperty(name).GetDWord() : 0;
}

// Deletes a database file of the workspace's folder; a file that is not
// there, or cannot go, is left to the rebuild that follows.
void DeleteWorkSpaceFile(uint32_t wid, const HString& name)
{
    HString folder;
    MakeWorkSpaceDirName(wid, folder);
    HString path;
    path.Format("%s/%s/%s.odbx", GetDataDirectory(), folder.GetText(), name.GetText());
    TryRemoveFile(path.GetText());
}

// Adds the index entries of one record that still has its card.
void IndexCustomerRecord(uint32_t wid, uint32_t m, uint32_t cid, HObject* record, bool isCompany)
{
    HString yomi;
    // Two forms of the reading are in use: the reading indexes get the key computed here from
    // Yomi, while the user entries below get the YomiKey stored in the record.
    MakeYomiKey(record->GetProperty(BatchProp::Yomi).GetText().GetText(), yomi);
    AddToReadingIndexes(wid, record, m, DWordOf(record, "CGID"), yomi.GetText(), isCompany);
    AddNameIndexEntry(wid, m, cid, record->GetProperty(BatchProp::Name).GetText().GetText(), isCompany);
    const HString key(record->GetProperty(BatchProp::YomiKey).GetText());
    if (HVector* uids = ToVector(record->GetObject("UIDs")))
        for (int i = 0; i < uids->GetCount(); ++i)
            AddUserEntry(wid, uids->GetAt(i).GetDWord(), m, cid, key.GetText(), isCompany);
    AddCodeIndexEntry(wid, m, cid, record->GetProperty(BatchProp::Code).GetText().GetText(), isCompany);

    // Blank numbers and numbers the record holds twice give no entry.
    std::vector<HString> numbers;
    for (const HString& tel : GetRecordTexts(record, "Tels")) {
        HString number;
        NormalizeTel(tel.GetText(), number);
        if (number.IsEmpty())
            continue;
        // Numbers are compared after normalizing, so two spellings that normalize to the same text
        // give one entry.
        bool seen = false;
        for (const HString& kept : numbers)
            seen = seen || kept.Compare(number.GetText()) == 0;
        if (!seen)
            numbers.push_back(number);
    }
    // The index call takes all numbers as one text, each ended by a newline: A and B become
    // "A\nB\n".
    HString lines;
    for (const HString& number : numbers) {
        lines += number;
        lines += "\n";
    }
    AddTelIndexEntries(wid, m, cid, lines.GetText(), isCompany);

    // Companies get no entries in the mail index.
    if (isCompany)
        return;
    // The first person in walking order keeps an address.
    for (const HString& address : GetRecordTexts(record, "Mails")) {
        HValue normalized;
        NormalizeMailToValue(address.GetText(), normalized);
        if (normalized.IsEmpty())
            continue;
        // The test uses the normalized key, while AddMailIndexEntry is given the address as
        // written. Since the index was emptied before the rebuild, a hit means this run has
        // already given the address to a record.
        if (!ToMap(GetCustomerMailIndex(wid, true))->ContainsKey(normalized))
            AddMailIndexEntry(wid, m, cid, address.GetText());
    }
}

}  // namespace

// Works in both directions: records without a card are removed first, then cards without a record.
// The return value counts only the removed cards, not the removed records.
uint32_t FixCustomerData(HSystem& system, uint32_t wid)
{
    // All indexes are emptied before any record is indexed again. Entries left behind would keep
    // pointing at removed records, and old mail entries would block the rightful owner in
    // IndexCustomerRecord.
    ClearMap(GetPersonYomiIndex(wid, true));
    ClearMap(GetPersonUserYomiMap(wid, true));
    ClearMap(GetPersonGroupYomiMap(wid, true));
    ClearMap(GetCompanyYomiIndex(wid, true));
    ClearMap(GetCompanyUserYomiMap(wid, true));
    ClearMap(GetCompanyGroupYomiMap(wid, true));
    CommitAndClose(system);
    ClearMap(GetPersonNameIndex(wid, true));
    ClearMap(GetCompanyNameIndex(wid, true));
    CommitAndClose(system);
    ClearMap(GetCustomerCodeIndex(wid, true));
    CommitAndClose(system);
    ClearMap(GetCustomerTelIndex(wid, true));
    CommitAndClose(system);
    ClearMap(GetCustomerMailIndex(wid, true));
    CommitAndClose(system);

    // DBID on the index file is the number of the last data file; a number without a data set is
    // skipped below.
    const uint32_t n = DWordOf(OpenCustomerIndexFile(wid, false), "DBID");
    for (uint32_t m = 1; m <= n; ++m) {
        HObject* set = GetCustomerDataSet(wid, m, true);
        if (ToCollection(set) == nullptr)
            continue;
        std::vector<uint32_t> orphans;
        for (HObject* record : GetCollectionMembers(set)) {
            // A record with no CompanyID is treated as a company, any other as a person.
            const bool isCompany = record->GetProperty(BatchProp::CompanyID).IsEmpty();
            const uint32_t cid = DWordOf(record, "CID");
            if (FindCustomerCard(wid, true, cid) != nullptr) {
                IndexCustomerRecord(wid, m, cid, record, isCompany);
                continue;
            }
            // No card refers to this record any more. Its files and its ties to companies or
            // persons are cleared while the record can still be read; the record itself goes after
            // the walk.
            orphans.push_back(record->GetOID());
            DeleteAllCustomerFiles(wid, record, m);
            if (isCompany)
                RelinkCompanyPersons(wid, record);
            else
                DetachPersonFromCompany(wid, record);
        }
        set = GetCustomerDataSet(wid, m, true);
        HCollection* records = ToCollection(set);
        for (uint32_t oid : orphans)
            records->RemoveOID(oid);
        // Count describes the last data file alone, so it is written once, after that file's
        // orphans are gone. With n = 3, files 1 and 2 leave it untouched.
        if (m == n)
            OpenCustomerIndexFile(wid, true)->SetPropertyInt(BatchProp::Count, records->GetCount());
        CommitAndClose(system);
    }

    HObject* cards = GetCustomerCards(wid, true);
    SetFlag(cards, BatchProp::CanDeactivate, true);
    std::vector<uint32_t> lost;
    for (HObject* card : GetCollectionMembers(cards)) {
        const uint32_t cid = card->GetOID();
        // A card is lost when the index of the data file named by its DBID is missing or does not
        // list the card's OID.
        HObject* index = GetCustomerDataIndex(wid, DWordOf(card, "DBID"), false);
        if (ToMap(index) == nullptr || ToMap(index)->Find(HValue::FromID(cid)) == nullptr)
            lost.push_back(cid);
    }
    cards = GetCustomerCards(wid, true);
    for (uint32_t cid : lost)
        ToCollection(cards)->RemoveOID(cid);
    CommitAndClose(system);
    return static_cast<uint32_t>(lost.size());
}

// Checks both directions as well: documents in the data files that have no index entry, then index
// entries that have no document. Customer links are rebuilt last, from what remains.
void FixFormData(HSystem& system, uint32_t n)
{
    const uint32_t last = DWordOf(OpenFormIndexFile(n, false), "DBID");
    for (uint32_t m = 1; m <= last; ++m) {
        HObject* documents = GetFormDataDocuments(n, m, true);
        // Unlike a missing customer data set, which is skipped, a missing form data file stops the
        // repair.
        if (ToMap(documents) == nullptr)
            throw HLRException(LrError::FormDataMissing, __FILE__, __LINE__);
        SetFlag(documents, BatchProp::CanIterate, true);
        // Removal needs the timestamp as key and the OID to pick the document under it, so both
        // are kept.
        std::vector<std::pair<uint32_t, int32_t>> stale;
        for (HObject* document : GetCollectionMembers(documents))
            if (GetFormIndexEntry(n, DWordOf(document, "RID"), false) == nullptr)
                stale.emplace_back(document->GetOID(), document->GetProperty(BatchProp::TimeStamp).GetTimeStampRef());
        documents = GetFormDataDocuments(n, m, true);
        for (const auto& [oid, stamp] : stale)
            ToMap(documents)->Remove(HValue::FromTimeStamp(stamp), oid);
        // As with customers, Count follows the last data file only and is taken after its stale
        // documents are removed.
        if (m == last)
            OpenFormIndexFile(n, true)->SetProperty(BatchProp::Count, documents->GetProperty(BatchProp::Count));
        CommitAndClose(system);
    }

    auto* entries = dynamic_cast<HTimeStampMap*>(GetFormDocuments(n, true));
    if (entries != nullptr) {
        SetFlag(entries, BatchProp::CanDeactivate, true);
        std::vector<std::pair<uint32_t, int32_t>> stale;
        // The walk runs with reverse set to 0; the map's own setting is saved here and put back
        // before the removals.
        const int32_t reverse = entries->GetReverse();
        entries->SetReverse(0);
        entries->SetEmptyKeyFlag(1);
        if (entries->Seek(HValue(), 0) != 0) {
            HTimeStampMap::Node* node = nullptr;
            while (entries->HasNext()) {
                HTimeStampItem* item = entries->NextItem(node);
                if (item == nullptr)
                    break;
                HObject* entry = item->GetObject(entries->GetDatabase());
                HObject* index = entry != nullptr ? GetFormDataIndex(n, DWordOf(entry, "DBID"), false) : nullptr;
                // Also true when the entry object could not be loaded, because index is then null.
                if (ToMap(index) == nullptr || ToMap(index)->Find(HValue::FromID(item->oid)) == nullptr)
                    stale.emplace_back(item->oid, item->key);
            }
        }
        entries = dynamic_cast<HTimeStampMap*>(GetFormDocuments(n, true));
        entries->SetReverse(reverse);
        for (const auto& [oid, stamp] : stale)
            entries->Remove(HValue::FromTimeStamp(stamp), oid);
        CommitAndClose(system);
    }
    RebuildFormCustomerLinks(system, n);
}

// Discards the derived post customer files and rebuilds them from the targets stored in each post
// card. Targets with a living customer are linked to it again; sent targets without one are
// attached to a temporary customer by address.
void FixPostData(HSystem& system, uint32_t wid)
{
    // The files to delete must not be held open.
    CommitAndClose(system);
    // Reading the count opens the index file again, hence the second close before the deletions.
    const uint32_t n = DWordOf(OpenCustomerIndexFile(wid, false), "DBID");
    CommitAndClose(system);
    for (uint32_t i = 1; i <= n; ++i) {
        HString name;
        MakePostCustomerFileName(i, name);
        DeleteWorkSpaceFile(wid, name);
    }
    HObject* index = OpenPostCustomerIndexFile(wid, true);
    // The old count must be read before DBID is removed, as it tells how many temporary files to
    // delete below.
    const uint32_t m = DWordOf(index, "DBID");
    index->RemoveProperty(BatchProp::DBID);
    index->RemoveProperty(BatchProp::Count);
    ClearMap(GetPostMailIndex(wid, true));
    CommitAndClose(system);
    for (uint32_t i = 1; i <= m; ++i) {
        HString name;
        MakePostTempCustomerFileName(i, name);
        DeleteWorkSpaceFile(wid, name);
    }

    std::vector<uint32_t> cardIds;
    for (HObject* card : GetCollectionMembers(GetPostCards(wid, true)))
        cardIds.push_back(card->GetOID());
    for (uint32_t pcid : cardIds) {
        HObject* card = GetPostCard(wid, pcid, true);
        if (card == nullptr)
            continue;
        // Both link maps are emptied here and filled again target by target.
        ClearMap(GetChildObject(card, "Customers", kInterfaceMap, "DWordMap"));
        ClearMap(GetRelationObject(card, "TempIndex", 4, "Temp", "DWordRelation"));
        const int32_t stamp = card->GetProperty(BatchProp::TimeStamp).GetTimeStampRef();
        std::vector<uint32_t> targetIds;
        for (HObject* target : GetCollectionMembers(card->GetObject("Targets")))
            targetIds.push_back(target->GetOID());
        for (uint32_t targetId : targetIds) {
            // Card and target are looked up by ID on every pass, since the calls below work on
            // other records and databases in between.
            card = GetPostCard(wid, pcid, true);
            HObject* target = ToCollection(card->GetObject("Targets"))->GetObjectByOID(targetId);
            if (target == nullptr)
                continue;
            const uint32_t cid = DWordOf(target, "CID");
            const bool sent = target->GetProperty(BatchProp::Sent).GetInt() != 0;
            HObject* customerCard = cid != 0 ? FindCustomerCard(wid, false, cid) : nullptr;
            if (customerCard != nullptr) {
                // History is written only for targets that were sent; unsent ones are still linked
                // to the card.
                if (sent) {
                    const uint32_t dbid = DWordOf(customerCard, "DBID");
                    HObject* record = GetCustomerData(wid, dbid, cid, false);
                    // Only a positive CompanyID counts as a company. 7 with CompanyDB 2 passes 7
                    // and 2; zero, a negative value or a missing record passes 0 and 0.
                    const int32_t company = record != nullptr ? record->GetProperty(BatchProp::CompanyID).GetInt() : 0;
                    const uint32_t companyDb = company > 0 ? DWordOf(record, "CompanyDB") : 0;
                    AddPostHistory(wid, cid, dbid, company > 0 ? static_cast<uint32_t>(company) : 0, companyDb, pcid,
                                   stamp);
                    // AddPostHistory comes between, so the pointers are renewed before the target
                    // is linked.
                    card = GetPostCard(wid, pcid, true);
                    target = ToCollection(card->GetObject("Targets"))->GetObjectByOID(targetId);
                }
                LinkPostCustomerTarget(card, cid, target);
                continue;
            }
            const HString address(target->GetProperty(BatchProp::Mail).GetText());
            if (sent && !address.IsEmpty()) {
                if (HObject* temp = GetOrCreatePostTempCustomer(wid, address.GetText(), true, true)) {
                    target->SetProperty(BatchProp::CTID, temp->GetProperty(BatchProp::CTID));
                    target->SetProperty(BatchProp::TDBID, temp->GetProperty(BatchProp::TDBID));
                    AddCustomerHistory(temp, pcid, 0, nullptr, stamp, address.GetText());
                    HMap* tempIndex = ToMap(GetRelationObject(card, "TempIndex", 4, "Temp", "DWordRelation"));
                    const HValue key = HValue::FromID(DWordOf(temp, "CTID"));
                    // Nothing is inserted when the key already leads to this very target. A zero
                    // from Insert means failure.
                    if (tempIndex->Find(key) != target && tempIndex->Insert(key, target) == 0)
                        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
                }
            }
            // Reached only without a customer card, as the continue above skips it otherwise. The
            // dead customer reference goes whether or not a temporary customer took its place.
            target->RemoveProperty(BatchProp::CID);
            target->RemoveProperty(BatchProp::DBID);
        }
    }
    CommitAndClose(system);
}
