/*
 * Keeps the owners of bulk mail histories, customers as well as bare addresses, and moves card
 * targets and history entries between them when the address book changes. A bare address is
 * resolved in two steps: the mail index gives an entry whose object id and file number then lead
 * to the owner in a numbered file. Relinking first reads ids and decides the new owners, then
 * writes file by file, with std::map supplying the ascending order. Counts and pages copy their
 * result out before they close the file they read. The address book reaches these functions
 * through one service object that implements both of its interfaces.
 */
#include "maillogic/PostCustomers.h"

#include <map>
#include <set>
#include <vector>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerHistoryQueries.h"
#include "addressbook/CustomerRelinking.h"
#include "forms/FormDatabase.h"
#include "app/HLRInner.h"
#include "app/LRDataAccess.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "core/TextUtils.h"
#include "maillogic/HLRPostStoreServices.h"
#include "maillogic/PostDatabase.h"
#include "maillogic/PropertyNames.h"
#include "mailnet/MailAddress.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HPersist.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HTarget.h"
#include "system/HSystem.h"
#include "system/SystemAccess.h"

namespace {

// An existing relation of the object, never made here.
HObject* FindRelation(HObject* object, const char* name, int kind)
{
    HTarget* owner = object != nullptr ? ToTarget(object) : nullptr;
    return owner != nullptr ? owner->GetRelation(name, kind) : nullptr;
}

bool IsBlank(const char* text) { return text == nullptr || *text == '\0' || IsBlankText(text); }

// The owner under id of an "Index" map, made with its id properties when
// missing and create is set.
HObject* OwnerOf(HObject* index, uint32_t id, bool create, const char* idName, const char* fileName, uint32_t file)
{
    // Callers pass on what the file accessor returned, which is null for a missing file. No map
    // therefore means no owner, not an error.
    HMap* map = ToMap(index);
    if (map == nullptr)
        return nullptr;
    HObject* owner = map->Find(HValue::FromID(id));
    if (owner != nullptr || !create)
        return owner;
    owner = CreateStoredObject("Object", index);
    // A zero from Insert means the new owner is not in the map. Going on would write ids and
    // histories to an object that no later lookup could find, hence the exception.
    if (map->Insert(HValue::FromID(id), owner) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    owner->SetPropertyInt(idName, static_cast<int32_t>(id));
    owner->SetPropertyInt(fileName, static_cast<int32_t>(file));
    return owner;
}

// Reads the stored count instead of walking the entries. No owner and an owner without histories
// both count as 0, so callers who must tell the two apart check the owner themselves.
int32_t HistoryCountOf(HObject* owner)
{
    HObject* histories = owner != nullptr ? owner->GetObject("Histories") : nullptr;
    return histories != nullptr ? histories->GetProperty(MailLogicProp::Count).GetInt() : 0;
}

// Values taken out of one stored entry, so that callers can add to and remove from history lists
// while they loop over the result.
struct HistoryEntry {
    uint32_t oid;
    int32_t timeStamp;
    HString mail;
};

// The owner's history entries, oldest first.
std::vector<HistoryEntry> EntriesOf(HObject* owner)
{
    std::vector<HistoryEntry> entries;
    HObject* histories = owner != nullptr ? owner->GetObject("Histories") : nullptr;
    if (histories == nullptr)
        return entries;
    HValue on;
    histories->SetProperty(MailLogicProp::CanIterate, on.SetInt(1));
    HMap* map = ToMap(histories);
    HIterator* it = map != nullptr ? map->GetIterator() : nullptr;
    while (it != nullptr && it->HasNext()) {
        HObject* entry = it->GetNext();
        if (entry == nullptr)
            continue;
        entries.push_back({entry->GetProperty(MailLogicProp::OID).GetDWord(), entry->GetProperty(MailLogicProp::TimeStamp).GetTimeStampRef(),
                           entry->GetProperty(MailLogicProp::Mail).GetText()});
    }
    return entries;
}

// Relinking keeps only the target's object id between planning and writing, and this finds the
// target again on the card. Null when the card has no such target.
HObject* TargetOf(HObject* card, uint32_t targetId)
{
    HCollection* targets = ToCollection(card->GetObject("Targets"));
    return targets != nullptr ? targets->GetObjectByOID(targetId) : nullptr;
}

}  // namespace

void LinkPostCustomerTarget(HObject* card, uint32_t cid, HObject* target)
{
    HObject* customers = GetChildObject(card, "Customers", kInterfaceMap, "DWordMap");
    // Both property names are "CID" and the id is passed as the file too, so the second write in
    // OwnerOf repeats the first: an entry on the card holds no file number.
    HObject* entry = OwnerOf(customers, cid, true, "CID", "CID", cid);
    HObject* relation = GetRelationObject(entry, "Targets", 2, "Customer", "Relation");
    // The members are searched before adding, which makes a second call with the same target
    // harmless. Relinking depends on that, since several paths may link one target.
    for (HObject* linked : GetCollectionMembers(relation)) {
        if (linked == target)
            return;
    }
    HCollection* members = ToCollection(relation);
    if (members == nullptr || !members->AddObject(target))
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
}

namespace {

// Links a CTID to the card's target. This is for code about to add a link; adoption uses
// FindRelation instead, because a card without the relation has nothing to hand over.
HObject* TempIndexOf(HObject* card) { return GetRelationObject(card, "TempIndex", 4, "Temp", "DWordRelation"); }

// One target to hand to a new owner.
struct TargetItem {
    uint32_t pcid = 0;
    // The object id within the card's "Targets", looked up again through TargetOf when the plan is
    // carried out.
    uint32_t targetId = 0;
    // Set when the item only gives the new owner's company its history entry. The target itself is
    // then left alone, as it belongs to the person.
    bool company = false;
    HString mail;
};

// Per file number, (owner id, item); a null item removes the owner.
using TargetGroups = std::map<uint32_t, std::vector<std::pair<uint32_t, const TargetItem*>>>;

// Adapter between the address book's two interfaces and the functions of this namespace level. The
// leading "::" in the forwarding calls is needed: without it the name would find the member itself
// and the call would recurse without end.
class PostCustomerServices : public HLRPostCustomerLinks, public HCustomerHistorySources {
public:
    void AdoptTempPostCustomers(uint32_t wid, uint32_t cid, uint32_t cdbid, uint32_t companyId, uint32_t companyDb,
                                HLRMailCustomerItems& items) override
    {
        ::AdoptTempPostCustomers(wid, cid, cdbid, companyId, companyDb, items);
    }
    void MergePostCustomerHistories(uint32_t wid, uint32_t cid, uint32_t cdbid, uint32_t oldCompanyId,
                                    uint32_t oldCompanyDb, uint32_t newCompanyId, uint32_t newCompanyDb,
                                    const std::set<uint32_t>& groups) override
    {
        ::MergePostCustomerHistories(wid, cid, cdbid, oldCompanyId, oldCompanyDb, newCompanyId, newCompanyDb, groups);
    }
    void RemovePostCustomer(uint32_t wid, uint32_t cid, uint32_t cdbid) override { ::RemovePostCustomer(wid, cid, cdbid); }
    void RelinkTogether(uint32_t wid, const std::function<void(const HRelinkMarks& marks)>& relink) override
    {
        HString folder;
        MakeWorkSpaceDirName(wid, folder);
        // Declared first and so destroyed last: the scope still covers the commit at the end of
        // the function. If relink throws, that explicit commit is not reached.
        HLRInner::CommitTogetherScope together(GetPostDatabaseGroup(), folder.GetText(), "post");
        OpenPostFile(wid, true);
        // The callback gets a function and not a root pointer, so it asks for the root of the post
        // file again whenever it needs it, even after files were closed in between.
        relink([wid] { return OpenPostFile(wid, true); });
        HSQLiteDatabase::CommitNowScope now;
        GetSystem().Commit();
    }
    void RelinkDeletedCustomerPosts(uint32_t wid, uint32_t cid, uint32_t cdbid, uint32_t companyId, uint32_t companyDb,
                                    bool opened) override
    {
        ::RelinkDeletedCustomerPosts(wid, cid, cdbid, companyId, companyDb, opened);
    }

    int32_t FormHistoryCount(uint32_t fid, uint32_t cid, uint32_t cdbid) override
    {
        return GetFormHistoryCount(fid, cid, cdbid);
    }
    int32_t PostHistoryCount(uint32_t wid, uint32_t cid, uint32_t cdbid) override
    {
        return ::PostHistoryCount(wid, cid, cdbid);
    }
    bool PostTempHistoryCount(uint32_t wid, uint32_t ctid, uint32_t tdbid, int32_t& count, HString& address) override
    {
        HObject* temp = GetPostTempCustomer(wid, ctid, tdbid, false, false, nullptr);
        if (temp == nullptr) {
            ClosePostTempCustomerFile(wid, tdbid);
            return false;
        }
        // The address has to be read before the count, because the count function closes the very
        // file that temp comes from.
        address = temp->GetProperty(MailLogicProp::Mail).GetText();
        count = ::PostTempHistoryCount(wid, ctid, tdbid);
        return true;
    }
    int32_t TempCustomerPostHistoryCount(uint32_t wid, const char* address) override
    {
        return ::TempCustomerPostHistoryCount(wid, address);
    }
    void FormLastHistoryTime(uint32_t fid, uint32_t cid, uint32_t cdbid, HValue& out) override
    {
        TakeNewestHistoryTime(GetFormCustomerHolder(fid, cid, cdbid, false, false), out);
        CloseFormCustomerFile(fid, cdbid);
    }
    void PostLastHistoryTime(uint32_t wid, uint32_t cid, uint32_t cdbid, HValue& out) override
    {
        // The time is taken into out while the file is open; closing comes last. The lookup
        // neither creates nor writes, so asking for a time leaves no empty owner behind.
        TakeNewestHistoryTime(GetPostCustomer(wid, cid, cdbid, false, false), out);
        ClosePostCustomerFile(wid, cdbid);
    }
};

}  // namespace

namespace {

// The post customers of a person and its company (null without one), made
// when missing; the files are opened lowest number first.
HObject* PersonAndCompany(uint32_t wid, uint32_t cid, uint32_t m, uint32_t companyId, uint32_t companyDb,
                          HObject*& company)
{
    // A company needs both its id and its file number; with either at 0 the person is handled
    // alone and company stays null.
    const bool withCompany = companyId != 0 && companyDb != 0;
    company = nullptr;
    // With the person in file 5 and the company in file 2 the company is opened here, ahead of the
    // person. With the company in file 7, or also in 5, it is left to the second test below.
    if (withCompany && companyDb < m)
        company = GetOrCreatePostCustomer(wid, companyId, companyDb);
    HObject* person = GetOrCreatePostCustomer(wid, cid, m);
    if (withCompany && company == nullptr)
        company = GetOrCreatePostCustomer(wid, companyId, companyDb);
    return person;
}

}  // namespace

// ---- finding and creating ------------------------------------------------------------------

HObject* GetPostCustomer(uint32_t wid, uint32_t cid, uint32_t m, bool create, bool write)
{
    // The two flags act on different things: create decides whether a missing file is made, write
    // whether a missing owner is. With create false and write true an existing file therefore
    // gains a new, empty owner, while a missing file gives null.
    HObject* index = OpenPostCustomerFile(wid, m, create, write);
    return OwnerOf(index, cid, write, "CID", "DBID", m);
}

HObject* GetOrCreatePostCustomer(uint32_t wid, uint32_t cid, uint32_t m) { return GetPostCustomer(wid, cid, m, true, true); }

void RemovePostCustomer(uint32_t wid, uint32_t cid, uint32_t m)
{
    // Opened without create, so that removing from a missing file does not make one. The map is
    // used directly because GetPostCustomer in write mode would first add the owner that is to go.
    HMap* map = ToMap(OpenPostCustomerFile(wid, m, false, true));
    if (map != nullptr && map->Find(HValue::FromID(cid)) != nullptr)
        map->RemoveKey(HValue::FromID(cid));
}

HObject* GetPostTempCustomerEntry(uint32_t wid, const char* address, bool create, bool write)
{
    if (IsBlank(address))
        return nullptr;
    HObject* index = GetPostMailIndex(wid, write);
    HMap* map = ToMap(index);
    if (map == nullptr)
        return nullptr;
    const HValue key(address);
    HObject* entry = map->Find(key);
    // A new entry needs both flags. With create alone the index was opened for reading and the
    // lookup result is returned as it is, null included.
    if (entry != nullptr || !create || !write)
        return entry;
    // The file is chosen now and stored in the entry, while the owner inside that file is made
    // later by another call. An entry can thus exist without its owner, and code that follows
    // entries must allow for that.
    const uint32_t m = AllocatePostTempCustomerFile(wid);
    entry = CreateStoredObject("Object", index);
    if (map->Insert(key, entry) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    entry->SetPropertyInt(MailLogicProp::DBID, static_cast<int32_t>(m));
    entry->SetPropertyCString(MailLogicProp::Mail, address);
    return entry;
}

uint32_t AllocatePostTempCustomerFile(uint32_t wid)
{
    HObject* root = OpenPostCustomerIndexFile(wid, true);
    // The root holds the number of the file being filled and how many places in it are given out.
    // With a limit of 2000, DBID 3 and Count 1999 yield file 3 and Count 2000; the next call finds
    // the file full, makes file 4 and sets Count to 1. DBID 0 means that no file exists yet and
    // leads to file 1.
    uint32_t dbid = root->GetProperty(MailLogicProp::DBID).GetDWord();
    const int32_t count = dbid == 0 ? 0 : root->GetProperty(MailLogicProp::Count).GetInt();
    int32_t placed = count;
    if (dbid == 0 || count >= NumberedFileLimit("post.temp-customers-per-file", kPostTempCustomersPerFile)) {
        dbid = NewPostTempCustomerFile(wid);
        placed = 0;
    }
    // Written after the possible change of file, since NewPostTempCustomerFile removes the count.
    // Writing it earlier would lose the place just given out.
    root->SetPropertyInt(MailLogicProp::Count, placed + 1);
    return dbid;
}

uint32_t NewPostTempCustomerFile(uint32_t wid)
{
    HObject* root = OpenPostCustomerIndexFile(wid, true);
    const uint32_t m = root->GetProperty(MailLogicProp::DBID).GetDWord() + 1;
    HString name;
    MakePostTempCustomerFileName(m, name);
    HString folder;
    MakeWorkSpaceDirName(wid, folder);
    // A file of this name may still be open in the group, so it is closed before a new one takes
    // its place.
    GetPostDatabaseGroup().Close(folder.GetText(), name.GetText());
    if (!GetPostDatabaseGroup().CreateDatabase(folder.GetText(), name.GetText(), false)) {
        GetSystem().SetLastDatabaseName(name.GetText());
        throw HServerException(ServerError::DatabaseCreateFailed, __FILE__, __LINE__);
    }
    // The number moves on only after the file was created. When creation fails, the root still
    // names the previous file and its count is untouched.
    root->SetPropertyInt(MailLogicProp::DBID, static_cast<int32_t>(m));
    root->RemoveProperty(MailLogicProp::Count);
    return m;
}

HObject* GetOrCreatePostTempCustomerIndex(uint32_t wid, uint32_t m) { return OpenPostTempCustomerFile(wid, m, true, true); }

HObject* GetOrCreatePostTempCustomer(uint32_t wid, const char* address, bool create, bool write)
{
    HObject* entry = GetPostTempCustomerEntry(wid, address, create, write);
    if (entry == nullptr)
        return nullptr;
    const uint32_t m = entry->GetProperty(MailLogicProp::DBID).GetDWord();
    HObject* index = OpenPostTempCustomerFile(wid, m, create, write);
    if (index == nullptr)
        return nullptr;
    // Searched without create, because a new temporary customer also needs its address, which
    // OwnerOf does not set; NewPostTempCustomer does both.
    HObject* temp = OwnerOf(index, entry->GetOID(), false, "CTID", "TDBID", m);
    // Write alone is enough to make the owner here. The create flag has already had its effect on
    // the index entry and on the file.
    if (temp != nullptr || !write)
        return temp;
    return NewPostTempCustomer(wid, entry->GetOID(), m, address);
}

HObject* GetPostTempCustomer(uint32_t wid, uint32_t ctid, uint32_t m, bool create, bool write, const char* address)
{
    HObject* index = OpenPostTempCustomerFile(wid, m, create, write);
    HObject* temp = OwnerOf(index, ctid, false, "CTID", "TDBID", m);
    // Unlike the lookup by address, this one makes an owner only with create, write and a usable
    // address together. Readers pass null for the address.
    if (temp != nullptr || !create || !write || IsBlank(address))
        return temp;
    return NewPostTempCustomer(wid, ctid, m, address);
}

HObject* NewPostTempCustomer(uint32_t wid, uint32_t ctid, uint32_t m, const char* address)
{
    // OwnerOf returns an existing owner as it is, so calling this for a known id keeps its
    // histories and only writes the address again.
    HObject* temp = OwnerOf(GetOrCreatePostTempCustomerIndex(wid, m), ctid, true, "CTID", "TDBID", m);
    temp->SetPropertyCString(MailLogicProp::Mail, address != nullptr ? address : "");
    return temp;
}

// ---- histories -----------------------------------------------------------------------------

void AddPostHistory(uint32_t wid, uint32_t cid, uint32_t m, uint32_t companyId, uint32_t companyDb, uint32_t pcid,
                    int32_t timeStamp)
{
    HObject* company = nullptr;
    // Both owners are fetched before either history is written, and the company then receives the
    // same card and time as the person. MergePostCustomerHistories later finds the company's copy
    // by exactly these two values.
    HObject* person = PersonAndCompany(wid, cid, m, companyId, companyDb, company);
    AddCustomerHistory(person, pcid, 0, "Post", timeStamp, nullptr);
    if (company != nullptr)
        AddCustomerHistory(company, pcid, 0, "Post", timeStamp, nullptr);
}

int32_t PostHistoryCount(uint32_t wid, uint32_t cid, uint32_t m)
{
    const int32_t count = HistoryCountOf(GetPostCustomer(wid, cid, m, false, false));
    ClosePostCustomerFile(wid, m);
    return count;
}

int32_t PostTempHistoryCount(uint32_t wid, uint32_t ctid, uint32_t m)
{
    const int32_t count = HistoryCountOf(GetPostTempCustomer(wid, ctid, m, false, false, nullptr));
    ClosePostTempCustomerFile(wid, m);
    return count;
}

int32_t TempCustomerPostHistoryCount(uint32_t wid, const char* address)
{
    HObject* entry = GetPostTempCustomerEntry(wid, address, false, false);
    // Id and file number are taken out before the index file is closed. After that, entry serves
    // only as a sign that the address was found and is not read any more.
    const uint32_t ctid = entry != nullptr ? entry->GetOID() : 0;
    const uint32_t m = entry != nullptr ? entry->GetProperty(MailLogicProp::DBID).GetDWord() : 0;
    ClosePostCustomerIndexFile(wid);
    return entry != nullptr ? PostTempHistoryCount(wid, ctid, m) : 0;
}

int32_t ReadPostHistoryPage(uint32_t wid, uint32_t cid, uint32_t m, HLRHistoryList& page)
{
    HObject* owner = GetPostCustomer(wid, cid, m, false, false);
    const int32_t count = owner != nullptr ? ListOwnerHistory(uint32_t(-1), owner, page) : -1;
    ClosePostCustomerFile(wid, m);
    return count;
}

int32_t ReadPostTempHistoryPage(uint32_t wid, uint32_t ctid, uint32_t m, HLRHistoryList& page)
{
    HObject* owner = GetPostTempCustomer(wid, ctid, m, false, false, nullptr);
    const int32_t count = owner != nullptr ? ListOwnerHistory(uint32_t(-1), owner, page) : -1;
    ClosePostTempCustomerFile(wid, m);
    return count;
}

int32_t ReadPostTempHistoryPageByMail(uint32_t wid, const char* address, HLRHistoryList& page)
{
    HObject* entry = GetPostTempCustomerEntry(wid, address, false, false);
    const uint32_t ctid = entry != nullptr ? entry->GetOID() : 0;
    const uint32_t m = entry != nullptr ? entry->GetProperty(MailLogicProp::DBID).GetDWord() : 0;
    ClosePostCustomerIndexFile(wid);
    return entry != nullptr ? ReadPostTempHistoryPage(wid, ctid, m, page) : -1;
}

void MovePostHistories(HObject* newOwner, HObject* oldOwner, uint32_t id,
                       std::map<uint32_t, std::vector<uint32_t>>* cardGroups)
{
    // The old owner keeps its entries; a caller that wants a real move removes that owner
    // afterwards, as AdoptTempPostCustomers does.
    for (const HistoryEntry& entry : EntriesOf(oldOwner)) {
        AddCustomerHistory(newOwner, entry.oid, 0, nullptr, entry.timeStamp, entry.mail.GetText());
        // Turns the result round from owner to card. If owner 40 has entries for cards 7 and 9 and
        // owner 41 one for card 7, two calls leave 7 with {40, 41} and 9 with {40}.
        if (cardGroups != nullptr)
            (*cardGroups)[entry.oid].push_back(id);
    }
}

// ---- following the address book --------------------------------------------------------------

void MergePostCustomerHistories(uint32_t wid, uint32_t cid, uint32_t m, uint32_t oldCompanyId, uint32_t oldCompanyDb,
                                uint32_t newCompanyId, uint32_t newCompanyDb, const std::set<uint32_t>& files)
{
    // The set yields its numbers in ascending order, so the files are opened for writing in that
    // order here. The lookups below go by role, person first and then the companies, and could not
    // keep it.
    for (uint32_t number : files)
        OpenPostCustomerFile(wid, number, false, true);
    HObject* person = GetPostCustomer(wid, cid, m, false, true);
    // Null only if the person's index cannot be had. In an existing file a missing person is made
    // by the write flag, and the loop below then finds no entries to move.
    if (person == nullptr)
        return;
    HObject* oldCompany = oldCompanyId != 0 ? GetPostCustomer(wid, oldCompanyId, oldCompanyDb, false, true) : nullptr;
    HObject* newCompany = newCompanyId != 0 ? GetPostCustomer(wid, newCompanyId, newCompanyDb, false, true) : nullptr;
    // The person's own entries stay; they only serve as the list of what to take from the old
    // company and give to the new one. Either side may be null, as when a person joins a first
    // company or leaves the last.
    for (const HistoryEntry& entry : EntriesOf(person)) {
        if (oldCompany != nullptr)
            RemoveCustomerHistory(oldCompany, entry.oid, entry.timeStamp);
        if (newCompany != nullptr)
            AddCustomerHistory(newCompany, entry.oid, 0, "", entry.timeStamp, entry.mail.GetText());
    }
}

void RelinkDeletedCustomerPosts(uint32_t wid, uint32_t cid, uint32_t m, uint32_t companyId, uint32_t companyDb,
                                bool flag)
{
    (void)companyId;
    (void)companyDb;
    TargetGroups customers;
    TargetGroups temps;
    // The null item marks the removal. Being first in its group, it runs before anything is added
    // in the same file.
    customers[m].push_back({cid, nullptr});
    OpenPostFile(wid, true);

    std::vector<uint32_t> pcids;
    // The flag stands for both create and write, so with false the person's histories are only
    // read. The card ids are copied out because the file is closed right after and opened again
    // when its turn comes in the writing phase.
    for (const HistoryEntry& entry : EntriesOf(GetPostCustomer(wid, cid, m, flag, flag)))
        pcids.push_back(entry.oid);
    ClosePostCustomerFile(wid, m);

    // Collect first, so that the item addresses stay put while groups point at them.
    struct Planned {
        TargetItem item;
        int kind;  // 0 customer, 1 temporary
        uint32_t file;
        uint32_t id;
    };
    std::vector<Planned> planned;
    for (uint32_t pcid : pcids) {
        HObject* card = GetPostCard(wid, pcid, true);
        HMap* cardCustomers = card != nullptr ? ToMap(card->GetObject("Customers")) : nullptr;
        HObject* entry = cardCustomers != nullptr ? cardCustomers->Find(HValue::FromID(cid)) : nullptr;
        // Also ends the work on a card listed twice in the history: the first pass removed the
        // customer's entry, so the second finds none and plans nothing again.
        if (entry == nullptr)
            continue;
        for (HObject* target : GetCollectionMembers(FindRelation(entry, "Targets", 2))) {
            const HString mail = target->GetProperty(MailLogicProp::Mail).GetText();
            if (IsBlank(mail.GetText()))
                continue;
            TargetItem item{pcid, target->GetOID(), false, mail};
            // Asks who owns the address now, so the deleted person must no longer be found under
            // it. Otherwise the plan would name that person again, and the owner removed first in
            // its file would be made anew by the following item.
            if (HObject* owner = FindCustomerByMail(wid, false, mail.GetText(), false)) {
                planned.push_back({item, 0, owner->GetProperty(MailLogicProp::DBID).GetDWord(), owner->GetProperty(MailLogicProp::CID).GetDWord()});
                const uint32_t ownerCompany = owner->GetProperty(MailLogicProp::CompanyID).GetInt() > 0
                                                  ? owner->GetProperty(MailLogicProp::CompanyID).GetDWord()
                                                  : 0;
                // The company gets an item of its own because its card may lie in another file
                // than the person's. It carries the same card and address but is marked as history
                // only.
                if (HObject* company = ownerCompany != 0 ? FindCustomerCard(wid, false, ownerCompany) : nullptr) {
                    TargetItem companyItem{pcid, target->GetOID(), true, mail};
                    planned.push_back({companyItem, 0, company->GetProperty(MailLogicProp::DBID).GetDWord(), ownerCompany});
                }
                continue;
            }
            HString name;
            HString address;
            // The target's mail may include a display name, while the index is searched by the
            // address part alone.
            SplitMailAddress(mail.GetText(), name, address, 1);
            // The entry is made already while planning, since its object id and file number are
            // needed to sort the item into a group.
            if (HObject* temp = GetPostTempCustomerEntry(wid, address.GetText(), true, true))
                planned.push_back({item, 1, temp->GetProperty(MailLogicProp::DBID).GetDWord(), temp->GetOID()});
        }
        // Done only after the targets have been read from this entry, because the entry is the one
        // link from the card to the targets of the deleted customer.
        cardCustomers->RemoveKey(HValue::FromID(cid));
    }
    for (const Planned& one : planned)
        (one.kind == 0 ? customers : temps)[one.file].push_back({one.id, &one.item});

    // Say person 12 of file 1 is deleted and the address now belongs to customer 30 of file 2,
    // whose company 5 is in file 1. Group 1 then holds the removal of 12 and a company item for 5,
    // group 2 the item for 30. After the run 5 and 30 each have a history entry, and the target
    // carries CID 30 and DBID 2.
    for (auto& group : customers) {
        for (auto& [id, item] : group.second) {
            if (item == nullptr) {
                RemovePostCustomer(wid, id, group.first);
                continue;
            }
            HObject* card = GetPostCard(wid, item->pcid, true);
            if (card == nullptr)
                continue;
            HObject* owner = GetPostCustomer(wid, id, group.first, true, true);
            AddCustomerHistory(owner, item->pcid, 0, nullptr, card->GetProperty(MailLogicProp::TimeStamp).GetTimeStampRef(),
                               item->mail.GetText());
            // A company item stops after its history entry, as does an item whose target is no
            // longer on the card.
            HObject* target = item->company ? nullptr : TargetOf(card, item->targetId);
            if (target == nullptr)
                continue;
            target->SetPropertyInt(MailLogicProp::CID, static_cast<int32_t>(id));
            target->SetPropertyInt(MailLogicProp::DBID, static_cast<int32_t>(group.first));
            LinkPostCustomerTarget(card, id, target);
        }
    }
    for (auto& group : temps) {
        for (auto& [ctid, item] : group.second) {
            HObject* card = GetPostCard(wid, item->pcid, true);
            if (card == nullptr)
                continue;
            HObject* temp = GetPostTempCustomer(wid, ctid, group.first, true, true, item->mail.GetText());
            HObject* target = TargetOf(card, item->targetId);
            if (temp != nullptr) {
                AddCustomerHistory(temp, item->pcid, 0, nullptr, card->GetProperty(MailLogicProp::TimeStamp).GetTimeStampRef(),
                                   item->mail.GetText());
                if (target == nullptr)
                    continue;
                target->SetPropertyInt(MailLogicProp::CTID, static_cast<int32_t>(ctid));
                target->SetPropertyInt(MailLogicProp::TDBID, static_cast<int32_t>(group.first));
                // A target names either a customer or a temporary one. If the old pair stayed, it
                // would still point to the deleted person beside its new owner.
                target->RemoveProperty(MailLogicProp::CID);
                target->RemoveProperty(MailLogicProp::DBID);
                HMap* tempIndex = ToMap(TempIndexOf(card));
                // The lookup avoids inserting a target that is already filed under this id, so
                // that only a real failure to insert raises the exception.
                if (tempIndex->Find(HValue::FromID(ctid)) != target && tempIndex->Insert(HValue::FromID(ctid), target) == 0)
                    throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
            } else if (target != nullptr) {
                // With no owner to be had, the target loses both pairs of ids and points to
                // nobody.
                for (const char* name : {"CID", "DBID", "CTID", "TDBID"})
                    target->RemoveProperty(name);
            }
        }
    }
}

void AdoptTempPostCustomers(uint32_t wid, uint32_t cid, uint32_t m, uint32_t companyId, uint32_t companyDb,
                            HLRMailCustomerItems& items)
{
    OpenPostFile(wid, true);
    HMap* mailIndex = ToMap(GetPostMailIndex(wid, true));
    // Per "pct" file, the CTIDs of the addresses.
    std::map<uint32_t, std::vector<uint32_t>> groups;
    for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
        HLRMailCustomerItem& item = *items.GetNext(pos);
        if (IsBlank(item.mail.GetText()))
            continue;
        const HValue key(item.mail.GetText());
        HObject* entry = mailIndex->Find(key);
        if (entry == nullptr)
            continue;
        // The ids are also handed back to the caller in its own item list.
        item.ctid = entry->GetOID();
        item.tdbid = entry->GetProperty(MailLogicProp::DBID).GetDWord();
        // From here on the address no longer leads to a temporary customer. A second item with the
        // same address finds no entry and is skipped, which keeps an id from being grouped twice.
        mailIndex->RemoveKey(key);
        groups[item.tdbid].push_back(item.ctid);
    }
    // Leaves before the person and company owners are made, so a card whose new addresses never
    // had bulk mail gets no empty owners.
    if (groups.empty())
        return;
    HObject* company = nullptr;
    HObject* person = PersonAndCompany(wid, cid, m, companyId, companyDb, company);

    std::map<uint32_t, std::vector<uint32_t>> cards;
    HObject* pctRoot = OpenPostCustomerIndexFile(wid, true);
    for (auto& [file, ctids] : groups) {
        HObject* index = GetOrCreatePostTempCustomerIndex(wid, file);
        HMap* map = ToMap(index);
        for (uint32_t ctid : ctids) {
            HObject* temp = map->Find(HValue::FromID(ctid));
            if (temp == nullptr)
                continue;
            // Only the person's copy collects the card ids. Passing the groups for the company as
            // well would list each id twice per card.
            MovePostHistories(person, temp, ctid, &cards);
            if (company != nullptr)
                MovePostHistories(company, temp, ctid, nullptr);
            map->RemoveKey(HValue::FromID(ctid));
            // Count describes only the file being filled, so other files need no update. If 2 of
            // 2000 owners leave that file, Count becomes 1998 and AllocatePostTempCustomerFile
            // gives out two more places before it makes a new file.
            if (pctRoot->GetProperty(MailLogicProp::DBID).GetDWord() == file)
                pctRoot->SetPropertyInt(MailLogicProp::Count, ToCollection(index) != nullptr ? ToCollection(index)->GetCount()
                                                                                  : index->GetProperty(MailLogicProp::Count).GetInt());
        }
    }
    // The histories are settled; now the cards follow. Each target found under an adopted id
    // leaves the temporary index, changes its pair of ids and is linked to the customer.
    for (auto& [pcid, ctids] : cards) {
        HObject* card = GetPostCard(wid, pcid, true);
        HMap* tempIndex = card != nullptr ? ToMap(FindRelation(card, "TempIndex", 4)) : nullptr;
        if (tempIndex == nullptr)
            continue;
        for (uint32_t ctid : ctids) {
            HObject* target = tempIndex->Find(HValue::FromID(ctid));
            if (target == nullptr)
                continue;
            tempIndex->RemoveObject(HValue::FromID(ctid), target);
            target->RemoveProperty(MailLogicProp::CTID);
            target->RemoveProperty(MailLogicProp::TDBID);
            target->SetPropertyInt(MailLogicProp::CID, static_cast<int32_t>(cid));
            target->SetPropertyInt(MailLogicProp::DBID, static_cast<int32_t>(m));
            LinkPostCustomerTarget(card, cid, target);
        }
    }
}

namespace {

PostCustomerServices& Services()
{
    // Built on the first call and shared by both getters below, which return the same object
    // through different interfaces.
    static PostCustomerServices services;
    return services;
}

}  // namespace

HLRPostCustomerLinks& GetBulkMailCustomerLinks() { return Services(); }

HCustomerHistorySources& GetBulkMailHistorySources() { return Services(); }
