/*
 * Keeps the mail histories of customers, of their companies and of temporary customers, which are
 * made for addresses that lead to no customer. Item lists are parsed from address text or loaded
 * from a stored mail, then handed to HistoryPlan, which sorts the changes by data file number and
 * carries them out in ascending order, customer files before temporary ones. Parsed items and
 * those loaded from "Customers" carry no company, so ResolveMailCustomerCompanies has to run
 * before the history change if the company is to get its entry too. A repeated add of one mail to
 * one owner is counted in "Shared", and removals count it down again.
 */
#include "addressbook/CustomerHistory.h"

#include <map>
#include <strings.h>
#include <vector>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/PropertyNames.h"
#include "app/HLRInner.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "core/TextUtils.h"
#include "mailnet/MailAddress.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailSenders.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HPersist.h"
#include "objdb/HTimeStampMap.h"
#include "platform/PlatformFault.h"
#include "system/HSystem.h"
#include "system/SystemAccess.h"

namespace {

// Spaces alone count as no address, so no temporary customer is made for them.
bool IsBlankMail(const HString& mail) { return mail.IsEmpty() || IsBlankText(mail.GetText()); }

// Counts up on the owner with each history change; a removal that finds no entry leaves it as it
// was.
void RaiseUpdate(HObject* owner) { owner->SetPropertyInt(CustomerProp::Update, owner->GetProperty(CustomerProp::Update).GetInt() + 1); }

HTimeStampMap* HistoriesOf(HObject* owner)
{
    return dynamic_cast<HTimeStampMap*>(GetChildObject(owner, "Histories", kInterfaceMap, "CustomerHistoryMap"));
}

// The first entry under the time stamp whose "OID" is oid, or null.
HObject* FindHistoryEntry(HTimeStampMap* map, int32_t timeStamp, uint32_t oid)
{
    // A map without a root to load is taken as holding no entries.
    if (!map->LoadRoot())
        return nullptr;
    const HValue key = HValue::FromTimeStamp(timeStamp);
    // The direction belongs to the map object, which others use too. The search needs the
    // ascending order, so the earlier setting is kept here and put back on both ways out, the
    // exception included.
    const int32_t reverse = map->GetReverse();
    map->SetReverse(0);
    HObject* found = nullptr;
    try {
        HTimeStampMap::Node* node = nullptr;
        // Several mails can share one time stamp, so the search starts at the first entry of the
        // key and compares "OID" until the key changes. With stamps 100, 100, 101 and a search for
        // 100, at most two entries are compared and 101 ends the loop.
        map->Seek(key, 0);
        while (found == nullptr && map->HasNext()) {
            HTimeStampItem* item = map->NextItem(node);
            if (item == nullptr || item->key != timeStamp)
                break;
            HObject* entry = item->GetObject(map->GetDatabase());
            if (entry != nullptr && entry->GetProperty(CustomerProp::OID).GetDWord() == oid)
                found = entry;
        }
    } catch (...) {
        map->SetReverse(reverse);
        throw;
    }
    map->SetReverse(reverse);
    return found;
}

HObject* NewObjectNear(const char* className, HObject* near) { return CreateStoredObject(className, near); }

// The entry under id of an "Index" map, made with its two id properties
// when missing and create is set.
HObject* EntryOf(HObject* index, uint32_t id, bool create, const char* idName, const char* fileName, uint32_t file)
{
    HMap* map = ToMap(index);
    if (map == nullptr)
        return nullptr;
    // An entry found is returned as it stands; the two id properties are written just when it is
    // made.
    HObject* entry = map->Find(HValue::FromID(id));
    if (entry != nullptr || !create)
        return entry;
    entry = NewObjectNear("Object", index);
    // Insert gives 0 when the entry was not taken; going on would fill an object that no index
    // leads to.
    if (map->Insert(HValue::FromID(id), entry) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    entry->SetPropertyInt(idName, static_cast<int32_t>(id));
    entry->SetPropertyInt(fileName, static_cast<int32_t>(file));
    return entry;
}

// ---- grouping by file ----------------------------------------------------------------------

// Per file number, the owners to change: an item to add, or null to remove.
using FileGroups = std::map<uint32_t, std::vector<std::pair<uint32_t, HLRMailCustomerItem*>>>;

// The history changes of one mail, collected first and carried out afterwards. It holds pointers
// to the caller's items, not copies, so the lists must stay unchanged between Enter and Run.
struct HistoryPlan {
    // Persons and companies together, keyed by the number of the customer data file.
    FileGroups customers;
    // Temporary customers, keyed by their own file numbers, which are separate from those of the
    // customers.
    FileGroups temps;

    // Sorts one item under its owners. A known customer wins over a temporary one, and an item
    // with neither id nor address enters nothing.
    void Enter(uint32_t aid, HLRMailCustomerItem& item, bool add)
    {
        // The null pointer is the mark for a removal that Run tests; a removal needs just the
        // owner's id and file.
        HLRMailCustomerItem* value = add ? &item : nullptr;
        if (item.cid != 0) {
            customers[item.cdbid].push_back({item.cid, value});
            // The company is an owner of its own and may lie in another file. Two persons of one
            // company in the same mail enter it twice, which AddCustomerHistory turns into one
            // entry with "Shared" 1.
            if (item.companyId != 0)
                customers[item.companyDb].push_back({item.companyId, value});
            return;
        }
        // The temporary customer has to exist before the grouping, since its "DBID" is the group's
        // key. A removal makes none: without a temporary id there is no history to take away.
        if (add && item.ctid == 0 && !IsBlankMail(item.mail)) {
            if (HObject* temp = GetTempCustomerByMail(aid, item.mail.GetText(), true)) {
                item.ctid = temp->GetOID();
                item.tdbid = temp->GetProperty(CustomerProp::DBID).GetDWord();
            }
        }
        if (item.ctid != 0)
            temps[item.tdbid].push_back({item.ctid, value});
    }

    // Carries out the collected changes. The ascending file order comes from the keys of std::map,
    // so an unordered container would break it. Within one file the changes keep the order in
    // which they were entered.
    void Run(uint32_t aid, uint32_t oid, uint32_t dbid, const char* type, int32_t addTimeStamp,
             int32_t removeTimeStamp, uint32_t lastUid)
    {
        HMailApplication mailApp(aid);
        for (auto& group : customers) {
            for (auto& entry : group.second) {
                if (entry.second != nullptr) {
                    // The owner's entry is made when missing, whereas the removal below opens the
                    // file for writing but creates no entry.
                    AddCustomerMailHistory(aid, oid, dbid, type, addTimeStamp, entry.second->mail.GetText(),
                                           entry.first, group.first, lastUid);
                } else if (HObject* owner = GetCustomerMailEntry(aid, entry.first, group.first, false, true)) {
                    RemoveCustomerHistory(owner, oid, removeTimeStamp);
                }
            }
        }
        for (auto& group : temps) {
            for (auto& entry : group.second) {
                if (entry.second != nullptr) {
                    // Passes the item itself, because the ids of the owner found by its address
                    // are written back into it.
                    AddTempCustomerMailHistory(aid, oid, dbid, type, addTimeStamp, *entry.second, lastUid);
                } else {
                    HObject* index = mailApp.GetMailTempCustomerMap(group.first, true, true);
                    if (HObject* owner = EntryOf(index, entry.first, false, "CTID", "TDBID", group.first))
                        RemoveCustomerHistory(owner, oid, removeTimeStamp);
                }
            }
        }
    }
};

}  // namespace

// ---- history entries ---------------------------------------------------------------------------

void AddCustomerHistory(HObject* owner, uint32_t oid, uint32_t dbid, const char* type, int32_t timeStamp,
                        const char* mail)
{
    // Adds a mail to the owner's history, or counts it once more when the same mail already stands
    // under the same time stamp. Example: three adds leave one entry with "Shared" 2, as the first
    // add does not set the property.
    HTimeStampMap* map = HistoriesOf(owner);
    HObject* entry = FindHistoryEntry(map, timeStamp, oid);
    if (entry != nullptr) {
        entry->SetPropertyInt(CustomerProp::Shared, entry->GetProperty(CustomerProp::Shared).GetInt() + 1);
    } else {
        entry = NewObjectNear("CustomerHistory", map);
        if (map->Insert(HValue::FromTimeStamp(timeStamp), entry) == 0)
            throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
        entry->SetPropertyTimeStamp(CustomerProp::TimeStamp, timeStamp);
        entry->SetPropertyInt(CustomerProp::OID, static_cast<int32_t>(oid));
    }
    // Written for a counted entry as well, so the last add decides the file number, the type and
    // the address. A null type or address keeps what is stored.
    entry->SetPropertyInt(CustomerProp::DBID, static_cast<int32_t>(dbid));
    if (type != nullptr)
        entry->SetPropertyCString(CustomerProp::Type, type);
    if (mail != nullptr)
        entry->SetPropertyCString(CustomerProp::Mail, mail);
    RaiseUpdate(owner);
}

void RemoveCustomerHistory(HObject* owner, uint32_t oid, int32_t timeStamp)
{
    // Takes back one add. The time stamp must be the one used for adding, since the entry is
    // searched under it; without a match nothing changes, not even the update count.
    HTimeStampMap* map = HistoriesOf(owner);
    HObject* entry = FindHistoryEntry(map, timeStamp, oid);
    if (entry == nullptr)
        return;
    const int32_t shared = entry->GetProperty(CustomerProp::Shared).GetInt();
    // "Shared" counts the adds beyond the first. From 2 it goes to 1, then the property is
    // dropped, and the third removal deletes the entry. The key alone could mean several mails, so
    // the entry's own object id, which is not its "OID" property, picks the right one.
    if (shared < 1)
        map->Remove(HValue::FromTimeStamp(timeStamp), entry->GetOID());
    else if (shared == 1)
        entry->RemoveProperty(CustomerProp::Shared);
    else
        entry->SetPropertyInt(CustomerProp::Shared, shared - 1);
    RaiseUpdate(owner);
}

// ---- entries and temporary customers ---------------------------------------------------------------

HObject* GetCustomerMailEntry(uint32_t aid, uint32_t cid, uint32_t cdbid, bool create, bool write)
{
    HMailApplication mailApp(aid);
    HObject* index = mailApp.GetMailCustomerMap(cdbid, create, write);
    // An entry is made only with both create and write set; with create alone a missing one gives
    // null.
    return EntryOf(index, cid, create && write, "CID", "DBID", cdbid);
}

HObject* GetOrCreateCustomerMailEntry(uint32_t aid, uint32_t cid, uint32_t cdbid)
{
    return GetCustomerMailEntry(aid, cid, cdbid, true, true);
}

void GetOrCreateCustomerAndCompanyEntries(uint32_t aid, uint32_t cid, uint32_t cdbid, uint32_t companyId,
                                          uint32_t companyDb, HObject*& entry, HObject*& companyEntry)
{
    // Both ids are needed; otherwise companyEntry stays null and just the customer's entry is
    // opened.
    const bool withCompany = companyId != 0 && companyDb != 0;
    companyEntry = nullptr;
    // Opens the file with the lower number first. With the company in file 2 and the person in 5
    // the company comes first; with 5 and 2, or with both in one file, the person does.
    if (withCompany && companyDb < cdbid)
        companyEntry = GetOrCreateCustomerMailEntry(aid, companyId, companyDb);
    entry = GetOrCreateCustomerMailEntry(aid, cid, cdbid);
    if (withCompany && companyEntry == nullptr)
        companyEntry = GetOrCreateCustomerMailEntry(aid, companyId, companyDb);
}

HObject* FindTempCustomerMailEntry(uint32_t aid, uint32_t ctid, uint32_t tdbid)
{
    // Looks only: neither the map nor the entry is made when missing.
    HMailApplication mailApp(aid);
    return EntryOf(mailApp.GetMailTempCustomerMap(tdbid, false, false), ctid, false, "CTID", "TDBID", tdbid);
}

HObject* CreateTempCustomerMailEntry(uint32_t aid, uint32_t ctid, uint32_t tdbid, const char* address)
{
    HMailApplication mailApp(aid);
    // An entry that exists already is reused, and its address is overwritten. A null address is
    // stored as an empty text.
    HObject* entry = EntryOf(mailApp.GetOrCreateMailTempCustomerMap(tdbid), ctid, true, "CTID", "TDBID", tdbid);
    entry->SetPropertyCString(CustomerProp::Mail, address != nullptr ? address : "");
    return entry;
}

HObject* GetOrCreateTempCustomerMailEntry(uint32_t aid, uint32_t ctid, uint32_t tdbid, const char* address)
{
    HMailApplication mailApp(aid);
    // Searches without creating first, so that an existing entry keeps its stored address; the
    // address given here is used just for a new one.
    HObject* entry = EntryOf(mailApp.GetOrCreateMailTempCustomerMap(tdbid), ctid, false, "CTID", "TDBID", tdbid);
    return entry != nullptr ? entry : CreateTempCustomerMailEntry(aid, ctid, tdbid, address);
}

HObject* GetTempCustomerByMail(uint32_t aid, const char* address, bool create)
{
    // Gives the index object of an address. Its object id is used as "CTID" and its "DBID" names
    // the file with the history entry, so both must stay the same as long as mails refer to them.
    HMailApplication mailApp(aid);
    if (address == nullptr || *address == '\0')
        return nullptr;
    HValue key(address);
    // Nearly every address has its temporary customer already: it is found
    // without the index's write lock, which every other writer of the
    // application would wait for. The index is opened for writing only to
    // add one (nothing is made in the file opened for reading, which could
    // not be written then).
    HMap* known = ToMap(mailApp.GetMailCustomerIndexTop(false)->GetObject("MailIndex"));
    if (known != nullptr)
        if (HObject* temp = known->Find(key))
            return temp;
    if (!create)
        return nullptr;
    platform::FaultStep("customers.temp-customer-missing", {aid});
    // Opened anew for writing, the index is read again under its lock:
    // another request may have added the address (and counted it) since.
    // When the index read above was this one already (the file was open
    // for writing before), it was read under the lock and holds no such
    // address.
    HObject* index = mailApp.GetMailCustomerIndex(true);
    HMap* map = ToMap(index);
    if (map == nullptr)
        return nullptr;
    HObject* temp = map == known ? nullptr : map->Find(key);
    if (temp != nullptr)
        return temp;
    // A file number is taken only after the second search, so an address that another request has
    // added meanwhile uses up no place.
    const uint32_t tdbid = AllocateTempCustomerDBID(aid);
    temp = NewObjectNear("Object", index);
    if (map->Insert(key, temp) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    temp->SetPropertyInt(CustomerProp::DBID, static_cast<int32_t>(tdbid));
    temp->SetPropertyCString(CustomerProp::Mail, address);
    return temp;
}

HObject* GetTempCustomerMailEntryByMail(uint32_t aid, const char* address, bool create)
{
    HMailApplication mailApp(aid);
    // Goes from the address to the index object and from there to the history entry in the
    // numbered file. With create unset, a missing step on the way gives null.
    HObject* temp = GetTempCustomerByMail(aid, address, create);
    if (temp == nullptr)
        return nullptr;
    const uint32_t ctid = temp->GetOID();
    const uint32_t tdbid = temp->GetProperty(CustomerProp::DBID).GetDWord();
    HObject* index = mailApp.GetMailTempCustomerMap(tdbid, create, create);
    HObject* entry = EntryOf(index, ctid, false, "CTID", "TDBID", tdbid);
    // The index object can exist without an entry in its file, for instance when a link was stored
    // before any history was added; the entry is then made here.
    if (entry == nullptr && create)
        entry = CreateTempCustomerMailEntry(aid, ctid, tdbid, address);
    return entry;
}

namespace {

// A new temporary-customer file; one left over under that name is replaced.
void AddTempCustomerFile(uint32_t aid, uint32_t number)
{
    HMailApplication mailApp(aid);
    HString folder;
    HString name;
    mailApp.MakeMailDirName(folder);
    mailApp.MakeMailTempCustomerMapName(number, name);
    // A file left over under this name may still be open in the group, so it is closed before it
    // is replaced.
    GetMailDBGroup().Close(folder.GetText(), name.GetText());
    if (!GetMailDBGroup().CreateDatabase(folder.GetText(), name.GetText(), false)) {
        // The exception carries just the error code and the place in the source, so the file's
        // name is recorded before the throw.
        GetSystem().SetLastDatabaseName(name.GetText());
        throw HServerException(ServerError::DatabaseCreateFailed, __FILE__, __LINE__);
    }
}

}  // namespace

uint32_t AllocateTempCustomerDBID(uint32_t aid)
{
    HMailApplication mailApp(aid);
    // The index top is opened for writing because the allocation is kept there.
    // AddTempCustomerFile is handed over to make the next file when one is needed, and the limit
    // sets how many temporary customers go into one.
    return AllocateNumberedFile(mailApp.GetMailCustomerIndexTop(true),
                                NumberedFileLimit("customers.temp-per-file", kTempCustomersPerFile),
                                AddTempCustomerFile, aid);
}

void RemoveCustomerMailEntry(uint32_t aid, uint32_t cid, uint32_t cdbid)
{
    HMailApplication mailApp(aid);
    // Opened for writing but not created: without the map or the entry there is nothing to remove.
    HMap* map = ToMap(mailApp.GetMailCustomerMap(cdbid, false, true));
    HObject* entry = map == nullptr ? nullptr : map->Find(HValue::FromID(cid));
    if (entry != nullptr)
        map->Remove(HValue::FromID(cid), entry->GetOID());
}

// ---- item lists -------------------------------------------------------------------------------------------

void ParseMailCustomerItems(uint32_t aid, HLRMailCustomerItems& list, const char* addresses)
{
    // Replaces the list by one item per address piece, including those for which no customer is
    // found. These have just name and address, and get a temporary customer later, when the item
    // is stored or entered for adding.
    list.RemoveAll();
    StringList pieces;
    SplitAddresses(addresses, pieces);
    HPosition pos = pieces.GetHeadPosition();
    while (pos != nullptr) {
        const HString* piece = pieces.GetNext(pos);
        HLRMailCustomerItem* item = list.AddNew();
        SplitMailAddress(piece->GetText(), item->name, item->mail, 0);
        FindCustomerForMailItem(aid, *item);
    }
}

void LoadMailCustomerItems(HLRMailCustomerItems& list, HObject* holder, const char* addressProperty)
{
    // Replaces the list by the links stored in the holder's "Customers"; without such a collection
    // it ends up empty.
    list.RemoveAll();
    HCollection* links = holder == nullptr ? nullptr : ToCollection(holder->GetObject("Customers"));
    if (links == nullptr)
        return;
    HIterator* it = links->GetIterator();
    while (it->HasNext()) {
        HObject* link = it->GetNext();
        if (link == nullptr)
            continue;
        HLRMailCustomerItem* item = list.AddNew();
        item->cid = link->GetProperty(CustomerProp::CID).GetDWord();
        item->cdbid = link->GetProperty(CustomerProp::CDBID).GetDWord();
        // A link holds one kind of id, so the temporary pair is read only when there is no
        // customer.
        if (item->cid == 0) {
            item->ctid = link->GetProperty(CustomerProp::CTID).GetDWord();
            item->tdbid = link->GetProperty(CustomerProp::TDBID).GetDWord();
        }
        // Without an address property the items carry ids alone. That is enough to remove
        // histories, but adding to a temporary customer needs the address and would be skipped.
        if (addressProperty != nullptr)
            item->mail = link->GetProperty(addressProperty).GetText();
    }
}

void LoadReceivedMailCustomerItem(HLRMailCustomerItems& list, HObject* mail)
{
    list.RemoveAll();
    if (mail == nullptr)
        return;
    // A received mail has one sender, whose ids lie on the mail itself instead of in "Customers",
    // so the list gets exactly one item.
    HLRMailCustomerItem* item = list.AddNew();
    item->cid = mail->GetProperty(CustomerProp::CID).GetDWord();
    item->cdbid = mail->GetProperty(CustomerProp::CDBID).GetDWord();
    if (item->cid != 0) {
        // The company is the one noted on the mail, not the person's present one, so a removal
        // reaches the owner that the mail names.
        item->companyId = mail->GetProperty(CustomerProp::CompanyID).GetDWord();
        item->companyDb = mail->GetProperty(CustomerProp::CompanyDB).GetDWord();
    } else {
        item->ctid = mail->GetProperty(CustomerProp::CTID).GetDWord();
        item->tdbid = mail->GetProperty(CustomerProp::TDBID).GetDWord();
    }
    item->mail = mail->GetProperty(CustomerProp::FromMail).GetText();
    item->name = mail->GetProperty(CustomerProp::FromName).GetText();
}

void WriteMailCustomerItem(uint32_t aid, HObject* link, HLRMailCustomerItem& item, bool withTexts)
{
    // Writes one pair of ids and removes the other, so that a link changed from a temporary
    // customer to a real one, or back, does not keep both.
    if (item.cid != 0) {
        link->SetPropertyInt(CustomerProp::CID, static_cast<int32_t>(item.cid));
        link->SetPropertyInt(CustomerProp::CDBID, static_cast<int32_t>(item.cdbid));
        link->RemoveProperty(CustomerProp::CTID);
        link->RemoveProperty(CustomerProp::TDBID);
    } else {
        link->RemoveProperty(CustomerProp::CID);
        link->RemoveProperty(CustomerProp::CDBID);
        if (item.ctid == 0 && !IsBlankMail(item.mail)) {
            if (HObject* temp = GetTempCustomerByMail(aid, item.mail.GetText(), true)) {
                // The new ids also go into the item, so a history change made with it afterwards
                // uses the same temporary customer without another search.
                item.ctid = temp->GetOID();
                item.tdbid = temp->GetProperty(CustomerProp::DBID).GetDWord();
            }
        }
        if (item.ctid != 0) {
            link->SetPropertyInt(CustomerProp::CTID, static_cast<int32_t>(item.ctid));
            link->SetPropertyInt(CustomerProp::TDBID, static_cast<int32_t>(item.tdbid));
        } else {
            // Neither an id nor a usable address: old ids are removed as well, so the link points
            // to nobody.
            link->RemoveProperty(CustomerProp::CTID);
            link->RemoveProperty(CustomerProp::TDBID);
        }
    }
    if (withTexts) {
        link->SetPropertyString(CustomerProp::Mail, item.mail);
        link->SetPropertyString(CustomerProp::Name, item.name);
    }
}

void StoreMailCustomerItems(uint32_t aid, HObject* record, HLRMailCustomerItems& list, bool withTexts)
{
    HObject* links = GetChildObject(record, "Customers", kInterfaceCollection, "List");
    // The stored list is replaced as a whole, not compared; an empty item list leaves an empty
    // "Customers".
    ToCollection(links)->RemoveAll();
    HPosition pos = list.GetHeadPosition();
    while (pos != nullptr) {
        HLRMailCustomerItem* item = list.GetNext(pos);
        HObject* link = NewObjectNear("Object", links);
        if (ToCollection(links)->Add(ToPersist(link)) == 0)
            throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
        WriteMailCustomerItem(aid, link, *item, withTexts);
    }
}

void CopyMailCustomerItems(HLRMailCustomerItems& destination, const HLRMailCustomerItems& source)
{
    // Source and destination must be two different lists, as the destination is emptied before the
    // source is read.
    destination.RemoveAll();
    HPosition pos = source.GetHeadPosition();
    while (pos != nullptr)
        *destination.AddNew() = *source.GetNext(pos);
}

void FindCustomerForMailItem(uint32_t aid, HLRMailCustomerItem& item)
{
    HMailApplication mailApp(aid);
    if (item.mail.IsEmpty())
        return;
    HObject* entry = FindCustomerByMail(mailApp.GetMailApplicationWID(), false, item.mail.GetText(), false);
    // No customer for the address leaves the ids in the item as they were; they are not reset
    // here.
    if (entry == nullptr)
        return;
    item.cid = entry->GetProperty(CustomerProp::CID).GetDWord();
    item.cdbid = entry->GetProperty(CustomerProp::DBID).GetDWord();
}

void ResolveCustomerCompany(uint32_t aid, HLRMailCustomerItem& item)
{
    HMailApplication mailApp(aid);
    if (item.cid == 0)
        return;
    const uint32_t wid = mailApp.GetMailApplicationWID();
    HObject* card = FindCustomerCard(wid, false, item.cid);
    // The card is gone, so the customer ids are cleared. A later add then treats the item by its
    // address, as a temporary customer.
    if (card == nullptr) {
        item.cid = 0;
        item.cdbid = 0;
        return;
    }
    const int32_t companyId = card->GetProperty(CustomerProp::CompanyID).GetInt();
    // Zero or less means the person belongs to no company; the item's company fields are left
    // alone.
    if (companyId < 1)
        return;
    // The file number comes from the company's own card. A person with company 7, whose card has
    // "DBID" 3, gives companyId 7 and companyDb 3; without that card neither field is set.
    if (HObject* company = FindCustomerCard(wid, false, static_cast<uint32_t>(companyId))) {
        item.companyId = static_cast<uint32_t>(companyId);
        item.companyDb = company->GetProperty(CustomerProp::DBID).GetDWord();
    }
}

void ResolveMailCustomerCompanies(uint32_t aid, HLRMailCustomerItems& list)
{
    HPosition pos = list.GetHeadPosition();
    while (pos != nullptr)
        ResolveCustomerCompany(aid, *list.GetNext(pos));
}

void ReresolveMailCustomerItems(uint32_t aid, HLRMailCustomerItems& list)
{
    HMailApplication mailApp(aid);
    const uint32_t wid = mailApp.GetMailApplicationWID();
    HPosition pos = list.GetHeadPosition();
    while (pos != nullptr) {
        HLRMailCustomerItem& item = *list.GetNext(pos);
        // An item whose card still exists is kept, even if its address would now lead to another
        // customer.
        if (item.cid != 0 && FindCustomerCard(wid, false, item.cid) != nullptr)
            continue;
        item.cid = 0;
        item.cdbid = 0;
        HObject* entry = item.mail.IsEmpty() ? nullptr : FindCustomerByMail(wid, false, item.mail.GetText(), false);
        // Nobody holds the address now: the item goes on with the temporary ids it may have, so
        // its earlier temporary customer stays in use.
        if (entry == nullptr)
            continue;
        item.cid = entry->GetProperty(CustomerProp::CID).GetDWord();
        item.cdbid = entry->GetProperty(CustomerProp::DBID).GetDWord();
        // A real customer was found, so the temporary ids are dropped; an item names one kind of
        // owner.
        item.ctid = 0;
        item.tdbid = 0;
    }
}

void CancelCommonMailCustomerItems(HLRMailCustomerItems& a, HLRMailCustomerItems& b)
{
    // Strikes out what both lists hold, so that only the differences are left to add and remove.
    // Items cancel one for one: with customers 5, 5, 8 in a and 5, 9 in b, a keeps 5, 8 and b
    // keeps 9.
    HPosition pa = a.GetHeadPosition();
    while (pa != nullptr) {
        // GetNext moves the position on, so the item's own position is kept for RemoveAt, and the
        // outer loop can go on after the removal.
        const HPosition current = pa;
        HLRMailCustomerItem* itemA = a.GetNext(pa);
        HPosition pb = b.GetHeadPosition();
        while (pb != nullptr) {
            const HPosition candidate = pb;
            HLRMailCustomerItem* itemB = b.GetNext(pb);
            bool same = false;
            // The first list's item decides the comparison: by customer id, else by temporary id,
            // else by address, ignoring case.
            if (itemA->cid != 0)
                same = itemB->cid == itemA->cid;
            else if (itemA->ctid != 0)
                same = itemB->ctid == itemA->ctid;
            else
                same = strcasecmp(itemA->mail.GetText(), itemB->mail.GetText()) == 0;
            if (same) {
                b.RemoveAt(candidate);
                a.RemoveAt(current);
                // The item of a is off its list now and must not be compared with further items of
                // b.
                break;
            }
        }
    }
}

// ---- history changes of one mail -------------------------------------------------------------------------

void AddCustomerMailHistory(uint32_t aid, uint32_t oid, uint32_t dbid, const char* type, int32_t timeStamp,
                            const char* address, uint32_t cid, uint32_t cdbid, uint32_t lastUid)
{
    HObject* owner = GetOrCreateCustomerMailEntry(aid, cid, cdbid);
    if (owner == nullptr)
        throw HLRException(LrError::CustomerHistoryMissing, __FILE__, __LINE__);
    // Zero means that no user is to be noted, and the earlier "LastUID" stays.
    if (lastUid != 0)
        owner->SetPropertyInt(CustomerProp::LastUID, static_cast<int32_t>(lastUid));
    AddCustomerHistory(owner, oid, dbid, type, timeStamp, address);
}

void AddTempCustomerMailHistory(uint32_t aid, uint32_t oid, uint32_t dbid, const char* type, int32_t timeStamp,
                                HLRMailCustomerItem& item, uint32_t lastUid)
{
    // Without an address there is no way to find the owner here, so nothing is added, even if the
    // item has temporary ids.
    if (IsBlankMail(item.mail))
        return;
    HObject* owner = GetTempCustomerMailEntryByMail(aid, item.mail.GetText(), true);
    if (owner == nullptr)
        throw HLRException(LrError::CustomerHistoryOwnerMissing, __FILE__, __LINE__);
    if (lastUid != 0)
        owner->SetPropertyInt(CustomerProp::LastUID, static_cast<int32_t>(lastUid));
    AddCustomerHistory(owner, oid, dbid, type, timeStamp, item.mail.GetText());
    // The ids of the entry really used are written back, so the caller can store them with the
    // mail.
    item.ctid = owner->GetProperty(CustomerProp::CTID).GetDWord();
    item.tdbid = owner->GetProperty(CustomerProp::TDBID).GetDWord();
}

void AddMailCustomerHistories(uint32_t aid, uint32_t oid, uint32_t dbid, const char* type, int32_t timeStamp,
                              HLRMailCustomerItems& list, uint32_t lastUid)
{
    HLRMailCustomerItems none;
    // With nothing to remove, the second time stamp is not used.
    AddMailCustomerHistoriesMerged(aid, oid, dbid, type, timeStamp, timeStamp, list, none, lastUid);
}

void AddMailCustomerItemHistory(uint32_t aid, uint32_t oid, uint32_t dbid, const char* type, int32_t timeStamp,
                                HLRMailCustomerItem& item, uint32_t lastUid)
{
    ReplaceMailCustomerHistory(aid, oid, dbid, type, timeStamp, timeStamp, &item, nullptr, lastUid);
}

void RemoveMailCustomerHistories(uint32_t aid, uint32_t oid, int32_t timeStamp, HLRMailCustomerItems& list)
{
    HLRMailCustomerItems none;
    // File number, type and user are read only for adds, so 0 and null have no effect here.
    AddMailCustomerHistoriesMerged(aid, oid, 0, nullptr, timeStamp, timeStamp, none, list, 0);
}

void RemoveMailCustomerItemHistory(uint32_t aid, uint32_t oid, int32_t timeStamp, HLRMailCustomerItem& item)
{
    ReplaceMailCustomerHistory(aid, oid, 0, nullptr, timeStamp, timeStamp, nullptr, &item, 0);
}

void AddMailCustomerHistoriesMerged(uint32_t aid, uint32_t oid, uint32_t dbid, const char* type, int32_t addTimeStamp,
                                    int32_t removeTimeStamp, HLRMailCustomerItems& added,
                                    HLRMailCustomerItems& removed, uint32_t lastUid)
{
    // Adds and removes in one pass, so the files of both lists are visited in one ascending row:
    // adds in files 2 and 5 and a removal in 3 run as 2, 3, 5. Two separate passes would go back
    // to 3 after 5.
    HistoryPlan plan;
    HPosition pos = added.GetHeadPosition();
    // Adds are entered before removals. For an owner in both lists with the same time stamp,
    // "Shared" goes up and down again, and the entry is not deleted and made anew.
    while (pos != nullptr)
        plan.Enter(aid, *added.GetNext(pos), true);
    pos = removed.GetHeadPosition();
    while (pos != nullptr)
        plan.Enter(aid, *removed.GetNext(pos), false);
    plan.Run(aid, oid, dbid, type, addTimeStamp, removeTimeStamp, lastUid);
}

void ReplaceMailCustomerHistory(uint32_t aid, uint32_t oid, uint32_t dbid, const char* type, int32_t addTimeStamp,
                                int32_t removeTimeStamp, HLRMailCustomerItem* added, HLRMailCustomerItem* removed,
                                uint32_t lastUid)
{
    // The same for single items. Either pointer may be null, which makes it a plain add or a plain
    // removal.
    HistoryPlan plan;
    if (added != nullptr)
        plan.Enter(aid, *added, true);
    if (removed != nullptr)
        plan.Enter(aid, *removed, false);
    plan.Run(aid, oid, dbid, type, addTimeStamp, removeTimeStamp, lastUid);
}
