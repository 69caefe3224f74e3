/*
 * Keeps mail and post histories in step with the address book: when a card takes over temporary
 * customers, when a person changes company, and when customers are deleted. The functions for one
 * mail application move history entries between owners and rewrite the links in the mails, and the
 * workspace functions run them for each mail application and then for the post links, if those are
 * set. While a workspace is deferred, promotions and moves are only listed in its customer file,
 * and CompleteMailRelinking carries the list out later, application by application. Numbered marks
 * stored with each application let a stopped completion go on where it ended. Deletion first takes
 * a customer out of the indexes, so that its mails can fall to another card with the same address,
 * and removes card and record last.
 */
#include "addressbook/CustomerRelinking.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>

#include "addressbook/CompanySections.h"
#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerIndexes.h"
#include "addressbook/PropertyNames.h"
#include "app/HLRInner.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "core/TextUtils.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HStringMap.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HTimeStampMap.h"
#include "platform/PlatformFault.h"
#include "system/HServerFileAction.h"
#include "system/HSystem.h"
#include "system/SystemAccess.h"

namespace {

// Stays null until SetPostCustomerLinks is called, and the code here tests it before each use. The
// object is only referred to, not owned.
HLRPostCustomerLinks* g_postLinks = nullptr;
// The workspace whose relinking is listed instead of done (0: none).
uint32_t g_deferredWid = 0;

// The "Update" number is what UnlinkCustomerMails and DeleteCompany compare to notice a change
// between two openings of a file, so code that changes a record has to raise it.
void RaiseUpdate(HObject* object) { object->SetPropertyInt(CustomerProp::Update, object->GetProperty(CustomerProp::Update).GetInt() + 1); }

uint32_t DWord(HObject* object, const char* name) { return object->GetProperty(name).GetDWord(); }

// Any type other than "Received", in whatever case, is treated as sent by the callers.
bool IsReceived(const HString& type) { return strcasecmp(type.GetText(), "Received") == 0; }

// The mail applications of a workspace; 22235 without the workspace.
std::vector<uint32_t> MailApplicationsOf(uint32_t wid)
{
    HObject* workspace = wid == 0 ? nullptr : GetWorkSpace(wid);
    if (workspace == nullptr)
        throw HLRException(LrError::WorkspaceNotFound, __FILE__, __LINE__);
    std::vector<uint32_t> aids;
    for (HObject* entry : GetCollectionMembers(workspace->GetObject("Mails")))
        aids.push_back(entry->GetOID());
    return aids;
}

void CloseMailFile(uint32_t aid, const HString& name)
{
    HMailApplication mailApp(aid);
    HString folder;
    mailApp.MakeMailDirName(folder);
    GetMailDBGroup().Close(folder.GetText(), name.GetText());
}

// Every history entry of an owner, oldest first.
template <class F>
void ForEachHistory(HObject* owner, F take)
{
    // The entries are collected before take is called, so take may add to or remove from history
    // maps without disturbing the walk. The direction is set to ascending for the walk and put
    // back afterwards, since it is a property of the stored map and others may rely on it. An
    // owner without histories is skipped.
    HTimeStampMap* map = dynamic_cast<HTimeStampMap*>(owner->GetObject("Histories"));
    if (map == nullptr)
        return;
    std::vector<HObject*> entries;
    const int32_t reverse = map->GetReverse();
    map->SetReverse(0);
    map->SetProperty(CustomerProp::CanIterate, HValue().SetInt(1));
    HIterator* it = map->GetIterator();
    while (it->HasNext()) {
        if (HObject* entry = it->GetNext())
            entries.push_back(entry);
    }
    map->SetReverse(reverse);
    for (HObject* entry : entries)
        take(entry);
}

// Open for writing, in ascending number, the mail files of the customer
// data files named.
void OpenCustomerMailFiles(uint32_t aid, const std::set<uint32_t>& cdbids, bool create)
{
    HMailApplication mailApp(aid);
    // A std::set is walked in ascending order, which gives the opening order promised above.
    // Number 0 stands for no file and is left out, so callers may pass the numbers of a missing
    // company.
    for (uint32_t cdbid : cdbids) {
        if (cdbid != 0)
            mailApp.GetMailCustomerMap(cdbid, create, true);
    }
}

void RewriteLinkToCard(HObject* link, uint32_t cid, uint32_t cdbid)
{
    // A link names either a card ("CID" and "CDBID") or a temporary customer ("CTID" and "TDBID"),
    // so one pair has to go when the other is written. "WID" is left as it is; RelinkGroupedMails
    // sets or removes it itself.
    link->RemoveProperty(CustomerProp::CTID);
    link->RemoveProperty(CustomerProp::TDBID);
    link->SetPropertyInt(CustomerProp::CID, static_cast<int32_t>(cid));
    link->SetPropertyInt(CustomerProp::CDBID, static_cast<int32_t>(cdbid));
}

// A link or received mail falls to the item's new card, or to its
// temporary customer.
void RewriteToItem(HObject* target, const HLRHistoryItem& item, bool dropWid)
{
    if (item.cid != 0) {
        RewriteLinkToCard(target, item.cid, item.cdbid);
        return;
    }
    // With neither card nor temporary customer, as for a history entry without an address, all
    // four properties are removed and the mail no longer names a customer.
    if (item.ctid != 0) {
        target->SetPropertyInt(CustomerProp::CTID, static_cast<int32_t>(item.ctid));
        target->SetPropertyInt(CustomerProp::TDBID, static_cast<int32_t>(item.tdbid));
    } else {
        target->RemoveProperty(CustomerProp::CTID);
        target->RemoveProperty(CustomerProp::TDBID);
    }
    target->RemoveProperty(CustomerProp::CID);
    target->RemoveProperty(CustomerProp::CDBID);
    if (dropWid)
        target->RemoveProperty(CustomerProp::WID);
}

HObject* CardsOf(uint32_t wid) { return GetCustomerCards(wid, true); }

void RemoveCard(uint32_t wid, uint32_t cid)
{
    HCollection* cards = ToCollection(CardsOf(wid));
    if (cards != nullptr)
        cards->RemoveOID(cid);
}

// The record leaves its data set; the newest file's count follows.
void RemoveRecord(uint32_t wid, HObject* record, uint32_t cid, uint32_t m)
{
    // The index entry is removed first, while the record is still a member of its set. The count
    // in the index file belongs to the file named by its "DBID", so deleting from an older file
    // leaves it alone.
    HObject* set = GetCustomerDataSet(wid, m, true);
    if (set == nullptr)
        throw HLRException(LrError::CustomerDataMissing, __FILE__, __LINE__);
    if (HMap* index = ToMap(GetCustomerDataIndex(wid, m, true)))
        index->RemoveObject(HValue::FromID(cid), record);
    ToCollection(set)->Remove(ToPersist(record));
    HObject* root = OpenCustomerIndexFile(wid, true);
    if (DWord(root, "DBID") == m)
        root->SetPropertyInt(CustomerProp::Count, ToCollection(set)->GetCount());
}

// The customer's entries in the name, reading, code and telephone indexes.
void RemoveCommonIndexEntries(uint32_t wid, HObject* record, uint32_t cid, bool isCompany)
{
    // The index keys are rebuilt from the record's current name, code and telephone numbers, so
    // this must run while the record still exists and before any of those values change. Mail
    // addresses are not covered here; DeleteCustomer removes them itself.
    RemoveCustomerIndexEntry(isCompany ? GetCompanyNameIndex(wid, true) : GetPersonNameIndex(wid, true),
                             record->GetProperty(CustomerProp::Name).GetText().GetText(), cid);
    RemoveFromReadingIndexes(wid, record, isCompany);
    const HString code = record->GetProperty(CustomerProp::Code).GetText();
    if (!code.IsEmpty())
        RemoveCustomerIndexEntry(GetCustomerCodeIndex(wid, true), code.GetText(), cid);
    HObject* tels = GetCustomerTelIndex(wid, true);
    for (const HString& tel : GetRecordTexts(record, "Tels")) {
        HString key;
        NormalizeTel(tel.GetText(), key);
        RemoveCustomerIndexEntry(tels, key.GetText(), cid);
    }
}

}  // namespace

void SetPostCustomerLinks(HLRPostCustomerLinks* links) { g_postLinks = links; }
HLRPostCustomerLinks* GetPostCustomerLinks() { return g_postLinks; }

// ---- relinking in one mail application ------------------------------------------------------

void MoveTempCustomerHistories(HObject* destination, HObject* source, uint32_t ctid, HLRMailGroups* received,
                               HLRMailGroups* sent, const char* address)
{
    // Each history entry is copied to the destination and, when the caller passed groups, its mail
    // is noted under its data file as a pair of mail OID and temporary customer id. The pair lets
    // RelinkGroupedMails find the matching link later. The source is not changed;
    // PromoteTempCustomers removes it afterwards.
    ForEachHistory(source, [&](HObject* entry) {
        const uint32_t oid = DWord(entry, "OID");
        const uint32_t dbid = DWord(entry, "DBID");
        const HString type = entry->GetProperty(CustomerProp::Type).GetText();
        AddCustomerHistory(destination, oid, dbid, type.GetText(), entry->GetProperty(CustomerProp::TimeStamp).GetInt(),
                           entry->GetProperty(CustomerProp::Mail).GetText().GetText());
        HLRMailGroups* groups = IsReceived(type) ? received : sent;
        if (groups != nullptr)
            (*groups)[dbid].push_back({oid, ctid});
    });
    // The last user and time are taken over exactly, so an empty value in the source also removes
    // the one in the destination.
    for (const char* name : {"LastUID", "LastUser", "LastTime"}) {
        const HValue value(source->GetProperty(name));
        if (value.IsEmpty())
            destination->RemoveProperty(name);
        else
            destination->SetProperty(name, value);
    }
    if (address != nullptr && *address != '\0')
        destination->SetPropertyCString(CustomerProp::Mail, address);
}

// Works in two passes. The first looks up the addresses, takes the hits out of the address index
// and groups them by data file; the second goes through those files in ascending number and hands
// each history to the person and, if there is one, to the company. The ids found are written back
// into items, so a list used for several applications has to be copied for each.
void PromoteTempCustomers(uint32_t aid, uint32_t cid, uint32_t cdbid, uint32_t companyId, uint32_t companyDb,
                          HLRMailCustomerItems& items, uint32_t wid, HLRMailGroups* receivedOut, HLRMailGroups* sentOut)
{
    HMailApplication mailApp(aid);
    HObject* index = mailApp.GetMailCustomerIndex(true);
    HMap* addresses = ToMap(index);
    if (addresses == nullptr)
        return;
    std::map<uint32_t, std::vector<std::pair<uint32_t, HString>>> temps;
    HPosition pos = items.GetHeadPosition();
    while (pos != nullptr) {
        HLRMailCustomerItem* item = items.GetNext(pos);
        if (item->mail.IsEmpty())
            continue;
        const HValue key(item->mail);
        HObject* temp = addresses->Find(key);
        if (temp == nullptr)
            continue;
        item->ctid = temp->GetOID();
        item->tdbid = DWord(temp, "DBID");
        // The temporary customer stays, no longer reachable by address.
        addresses->RemoveObject(key, temp);
        temps[item->tdbid].push_back({item->ctid, item->mail});
    }
    // Without a hit nothing is created, so a card whose addresses are unknown to this application
    // gets no mail entry here.
    if (temps.empty())
        return;

    HObject* entry = nullptr;
    HObject* companyEntry = nullptr;
    GetOrCreateCustomerAndCompanyEntries(aid, cid, cdbid, companyId, companyDb, entry, companyEntry);

    HLRMailGroups received;
    HLRMailGroups sent;
    HObject* top = mailApp.GetMailCustomerIndexTop(true);
    for (auto& group : temps) {
        HObject* map = mailApp.GetOrCreateMailTempCustomerMap(group.first);
        for (auto& temp : group.second) {
            HObject* source = ToMap(map)->Find(HValue::FromID(temp.first));
            if (source == nullptr)
                continue;
            // The mails are collected only in the call for the person. The company receives the
            // same histories but no groups, otherwise each mail would be listed twice.
            MoveTempCustomerHistories(entry, source, temp.first, &received, &sent, temp.second.GetText());
            if (companyEntry != nullptr)
                MoveTempCustomerHistories(companyEntry, source, temp.first, nullptr, nullptr, temp.second.GetText());
            // Removed only after both owners have the histories. The top object keeps the count of
            // the file its "DBID" names, so it is refreshed just for that one.
            ToMap(map)->Remove(HValue::FromID(temp.first), source->GetOID());
            if (DWord(top, "DBID") == group.first)
                top->SetPropertyInt(CustomerProp::Count, map->GetProperty(CustomerProp::Count).GetInt());
        }
    }
    // With both outputs given the mails are not touched here and the caller has to relink them,
    // which lets CompleteMailRelinking spread them over several commits. Otherwise they are
    // relinked at once.
    if (receivedOut != nullptr && sentOut != nullptr) {
        *receivedOut = std::move(received);
        *sentOut = std::move(sent);
        return;
    }
    RelinkGroupedMails(aid, cid, cdbid, received, sent, "CTID", wid);
}

// A received mail carries the customer on its own record, so the second number of its pair is not
// used. A sent mail has a list of links, and only those whose linkKey property equals that number
// are rewritten. Mails that no longer exist are skipped.
void RelinkGroupedMails(uint32_t aid, uint32_t cid, uint32_t cdbid, const HLRMailGroups& received,
                        const HLRMailGroups& sent, const char* linkKey, uint32_t wid)
{
    HMailApplication mailApp(aid);
    for (const auto& group : received) {
        for (const auto& mail : group.second) {
            HObject* record = mailApp.FindReceivedMailData(mail.first, group.first, true);
            if (record == nullptr)
                continue;
            RewriteLinkToCard(record, cid, cdbid);
            RaiseUpdate(record);
        }
    }
    for (const auto& group : sent) {
        for (const auto& mail : group.second) {
            HObject* record = mailApp.FindSentMailData(mail.first, group.first, true);
            if (record == nullptr)
                continue;
            for (HObject* link : GetCollectionMembers(record->GetObject("Customers"))) {
                if (DWord(link, linkKey) != mail.second)
                    continue;
                // With a workspace given, a link that already names this workspace is left alone
                // and the others are given its id. With wid 0 the link is rewritten in any case
                // and loses its "WID".
                if (wid != 0) {
                    if (DWord(link, "WID") == wid)
                        continue;
                    RewriteLinkToCard(link, cid, cdbid);
                    link->SetPropertyInt(CustomerProp::WID, static_cast<int32_t>(wid));
                } else {
                    RewriteLinkToCard(link, cid, cdbid);
                    link->RemoveProperty(CustomerProp::WID);
                }
            }
            RaiseUpdate(record);
        }
    }
}

void MoveCompanyHistories(uint32_t aid, uint32_t cid, uint32_t cdbid, uint32_t oldCompanyId, uint32_t oldCompanyDb,
                          uint32_t newCompanyId, uint32_t newCompanyDb, const std::set<uint32_t>& groups)
{
    // The person's own entry is only read. For each of its histories the entry at the old company
    // is removed and one is added at the new company. A company id of 0 means none on that side,
    // so leaving a company only removes and joining a first one only adds. The files in groups are
    // opened first, in ascending number, before any entry is asked for.
    HMailApplication mailApp(aid);
    for (uint32_t cdbidToOpen : groups) {
        if (cdbidToOpen != 0)
            mailApp.GetMailCustomerMap(cdbidToOpen, false, true);
    }
    HObject* person = GetCustomerMailEntry(aid, cid, cdbid, false, true);
    if (person == nullptr)
        return;
    HObject* oldEntry = oldCompanyId != 0 ? GetCustomerMailEntry(aid, oldCompanyId, oldCompanyDb, false, true) : nullptr;
    HObject* newEntry = newCompanyId != 0 ? GetOrCreateCustomerMailEntry(aid, newCompanyId, newCompanyDb) : nullptr;
    ForEachHistory(person, [&](HObject* entry) {
        const uint32_t oid = DWord(entry, "OID");
        const int32_t stamp = entry->GetProperty(CustomerProp::TimeStamp).GetInt();
        if (oldEntry != nullptr)
            RemoveCustomerHistory(oldEntry, oid, stamp);
        if (newEntry != nullptr)
            AddCustomerHistory(newEntry, oid, DWord(entry, "DBID"), entry->GetProperty(CustomerProp::Type).GetText().GetText(),
                               stamp, entry->GetProperty(CustomerProp::Mail).GetText().GetText());
    });
}

// Hands the mails of a customer about to be deleted to whoever else has the address. It first
// reads the history and decides for each entry, then opens all customer files concerned for
// writing, and only then moves histories, rewrites mails and removes the customer's own entry. A
// customer without a mail entry in this application needs none of this.
void UnlinkCustomerMails(uint32_t wid, uint32_t aid, uint32_t cid, uint32_t cdbid, uint32_t companyId,
                         uint32_t companyDb, bool opened)
{
    std::set<uint32_t> customerFiles;
    if (companyId != 0 && companyDb != 0)
        customerFiles.insert(companyDb);

    // Collect: where each entry of the customer's history goes.
    HMailApplication(aid).GetMailCustomerIndexTop(true);
    HObject* entry = GetCustomerMailEntry(aid, cid, cdbid, opened, opened);
    if (entry == nullptr)
        return;
    // Remembered so that a change made by someone else between this reading and the reopening
    // below is noticed.
    const int32_t update = entry->GetProperty(CustomerProp::Update).GetInt();
    // Owns the items. The four maps below hold only pointers to them, so this list must live until
    // the last loop has ended.
    HLRHistoryItems items;
    std::map<uint32_t, std::vector<HLRHistoryItem*>> byCard;
    std::map<uint32_t, std::vector<HLRHistoryItem*>> byTemp;
    std::map<uint32_t, std::vector<HLRHistoryItem*>> receivedGroups;
    std::map<uint32_t, std::vector<HLRHistoryItem*>> sentGroups;
    ForEachHistory(entry, [&](HObject* history) {
        HLRHistoryItem* item = items.AddNew();
        item->timeStamp = history->GetProperty(CustomerProp::TimeStamp).GetInt();
        item->aid = aid;
        item->oid = DWord(history, "OID");
        item->dbid = DWord(history, "DBID");
        item->type = history->GetProperty(CustomerProp::Type).GetText();
        item->mail = history->GetProperty(CustomerProp::Mail).GetText();
        // DeleteCustomer has already removed the customer's addresses from the mail index, so a
        // hit is normally another person; the comparison with cid covers an entry that still names
        // the customer itself. Without another card, a nonblank address falls back to a temporary
        // customer.
        HObject* other = FindCustomerByMail(wid, false, item->mail.GetText(), false);
        if (other != nullptr && DWord(other, "CID") != cid) {
            item->cid = DWord(other, "CID");
            item->cdbid = DWord(other, "DBID");
            byCard[item->cdbid].push_back(item);
        } else if (!item->mail.IsEmpty() && !IsBlankText(item->mail.GetText())) {
            if (HObject* temp = GetTempCustomerByMail(aid, item->mail.GetText(), true)) {
                item->ctid = temp->GetOID();
                item->tdbid = DWord(temp, "DBID");
                byTemp[item->tdbid].push_back(item);
            }
        }
        (IsReceived(item->type) ? receivedGroups : sentGroups)[item->dbid].push_back(item);
    });

    // Reopen for writing in ascending order and check nobody came between.
    HString own;
    HMailApplication(aid).MakeMailCustomerMapName(cdbid, own);
    // A file opened only for reading is closed first, so that it can be opened for writing in its
    // place in the ascending order instead of ahead of lower numbers.
    if (!opened)
        CloseMailFile(aid, own);
    customerFiles.insert(cdbid);
    for (auto& group : byCard)
        customerFiles.insert(group.first);
    OpenCustomerMailFiles(aid, customerFiles, true);
    entry = GetOrCreateCustomerMailEntry(aid, cid, cdbid);
    if (entry->GetProperty(CustomerProp::Update).GetInt() != update)
        throw HLRException(LrError::ChangedMeanwhile, __FILE__, __LINE__);

    // The company keeps what now belongs to another of its persons.
    if (companyId != 0 && companyDb != 0) {
        std::set<uint32_t> colleagues;
        if (HObject* company = GetCustomerData(wid, companyDb, companyId, false)) {
            for (HObject* person : GetCollectionMembers(company->GetObject("Persons")))
                colleagues.insert(DWord(person, "CID"));
        }
        if (HObject* companyEntry = GetCustomerMailEntry(aid, companyId, companyDb, false, true)) {
            HPosition pos = items.GetHeadPosition();
            while (pos != nullptr) {
                HLRHistoryItem* item = items.GetNext(pos);
                // Example: person 12 is deleted and its mail falls to card 15. If 15 is among the
                // company's persons, the company keeps that history entry; if 15 belongs
                // elsewhere, or no card was found, the entry is removed from the company.
                if (item->cid == 0 || colleagues.count(item->cid) == 0)
                    RemoveCustomerHistory(companyEntry, item->oid, item->timeStamp);
            }
        }
    }

    // ReaddHistoryGroups: cards first, then temporary customers.
    for (auto& group : byCard) {
        for (HLRHistoryItem* item : group.second) {
            HObject* owner = GetOrCreateCustomerMailEntry(aid, item->cid, item->cdbid);
            AddCustomerHistory(owner, item->oid, item->dbid, item->type.GetText(), item->timeStamp,
                               item->mail.GetText());
        }
    }
    for (auto& group : byTemp) {
        for (HLRHistoryItem* item : group.second) {
            HObject* owner = GetOrCreateTempCustomerMailEntry(aid, item->ctid, item->tdbid, item->mail.GetText());
            AddCustomerHistory(owner, item->oid, item->dbid, item->type.GetText(), item->timeStamp,
                               item->mail.GetText());
        }
    }

    // RelinkReceivedMails and RelinkSentMails.
    for (auto& group : receivedGroups) {
        for (HLRHistoryItem* item : group.second) {
            HObject* mail = HMailApplication(aid).FindReceivedMailData(item->oid, group.first, true);
            if (mail == nullptr)
                continue;
            RewriteToItem(mail, *item, false);
            RaiseUpdate(mail);
        }
    }
    for (auto& group : sentGroups) {
        for (HLRHistoryItem* item : group.second) {
            HObject* mail = HMailApplication(aid).FindSentMailData(item->oid, group.first, true);
            if (mail == nullptr)
                continue;
            for (HObject* link : GetCollectionMembers(mail->GetObject("Customers"))) {
                // "WID" is removed from a link only when the item has no card. A link that moves
                // to another card keeps its workspace.
                if (DWord(link, "CID") == cid)
                    RewriteToItem(link, *item, item->cid == 0);
            }
            RaiseUpdate(mail);
        }
    }
    // Comes last, after the histories have been given to their new owners.
    RemoveCustomerMailEntry(aid, cid, cdbid);
}

// ---- relinking in every mail application of a workspace ---------------------------------------

namespace {

enum : int32_t { kRelinkPromote = 1, kRelinkMove = 2 };

// One listed relinking.
struct Relinking {
    // The number the entry got when it was listed. The marks compare against it, and 0 means not
    // listed yet.
    int32_t seq = 0;
    int32_t op = 0;
    uint32_t cid = 0, cdbid = 0;
    // A promotion uses only the company pair, a move uses both. 0 means no company.
    uint32_t oldCompanyId = 0, oldCompanyDb = 0, companyId = 0, companyDb = 0;
    // Filled for promotions only: the addresses whose temporary customers the card takes over.
    std::vector<HString> mails;
};

Relinking MakeRelinking(int32_t op, uint32_t cid, uint32_t cdbid, uint32_t oldCompanyId, uint32_t oldCompanyDb,
                        uint32_t companyId, uint32_t companyDb)
{
    Relinking r;
    r.op = op;
    r.cid = cid;
    r.cdbid = cdbid;
    r.oldCompanyId = oldCompanyId;
    r.oldCompanyDb = oldCompanyDb;
    r.companyId = companyId;
    r.companyDb = companyDb;
    return r;
}

HObject* RelinkList(uint32_t wid, bool write)
{
    HObject* root = OpenCustomerFile(wid, write);
    // Reading yields null while nothing was ever listed; writing creates the list.
    return write ? GetChildObject(root, "Relinks", kInterfaceCollection, "List") : root->GetObject("Relinks");
}

void ListRelinking(uint32_t wid, const Relinking& relinking)
{
    HObject* root = OpenCustomerFile(wid, true);
    // The counter only goes up and is not set back when the list is emptied. The marks in the mail
    // applications keep the last number done, so a restarted count would make new entries look
    // finished and they would be skipped.
    const int32_t seq = root->GetProperty("RelinkSeq").GetInt() + 1;
    root->SetPropertyInt("RelinkSeq", seq);
    HObject* list = RelinkList(wid, true);
    HObject* entry = CreateStoredObject("Object", list);
    ToCollection(list)->AddObject(entry);
    entry->SetPropertyInt("Seq", seq);
    entry->SetPropertyInt("Op", relinking.op);
    entry->SetPropertyInt("CID", int32_t(relinking.cid));
    entry->SetPropertyInt("DBID", int32_t(relinking.cdbid));
    entry->SetPropertyInt("OldCompanyID", int32_t(relinking.oldCompanyId));
    entry->SetPropertyInt("OldCompanyDB", int32_t(relinking.oldCompanyDb));
    entry->SetPropertyInt("CompanyID", int32_t(relinking.companyId));
    entry->SetPropertyInt("CompanyDB", int32_t(relinking.companyDb));
    // The addresses are stored as one text with a line for each, which ListedRelinkings splits
    // again.
    HString mails;
    for (const HString& mail : relinking.mails) {
        if (!mails.IsEmpty())
            mails += "\n";
        mails += mail;
    }
    entry->SetPropertyString("Mails", mails);
}

std::vector<Relinking> ListedRelinkings(uint32_t wid)
{
    std::vector<Relinking> out;
    for (HObject* entry : GetCollectionMembers(RelinkList(wid, false))) {
        Relinking r;
        r.seq = entry->GetProperty("Seq").GetInt();
        r.op = entry->GetProperty("Op").GetInt();
        r.cid = DWord(entry, "CID");
        r.cdbid = DWord(entry, "DBID");
        r.oldCompanyId = DWord(entry, "OldCompanyID");
        r.oldCompanyDb = DWord(entry, "OldCompanyDB");
        r.companyId = DWord(entry, "CompanyID");
        r.companyDb = DWord(entry, "CompanyDB");
        r.mails = GetTextLines(entry->GetProperty("Mails").GetText().GetText());
        out.push_back(r);
    }
    return out;
}

HString RelinkedKey(uint32_t wid)
{
    // The workspace id is part of the name, "Relinked7" for workspace 7, so that several
    // workspaces can keep their marks on the same root.
    HString key;
    key.Format("Relinked%u", wid);
    return key;
}

// The listed relinkings after the mark's number, done by apply; the mark
// then names the last. When full says the files of the share can take few
// more, the share so far and its mark are committed (commit) before the
// next entry.
void ApplyAfterMark(const HRelinkMarks& marks, const HString& key, const std::vector<Relinking>& list,
                    const std::function<void(const Relinking&)>& apply, const std::function<bool()>& full,
                    const std::function<void()>& commit)
{
    // Example: with mark 3 and entries 2, 3, 4 and 5, entries 4 and 5 are applied and the mark
    // becomes 5. A second run with the same list then does nothing. The list must be in ascending
    // number, because the mark says that everything up to it is done.
    const int32_t done = marks()->GetProperty(key.GetText()).GetInt();
    int32_t last = done;
    for (const Relinking& r : list) {
        if (r.seq <= done)
            continue;
        apply(r);
        last = r.seq;
        if (full()) {
            // The mark is written before the commit so that work and mark become durable together.
            // A stop in between would otherwise repeat moves already made. marks is called afresh
            // at each use, as commit may close the file the root came from.
            marks()->SetPropertyInt(key.GetText(), last);
            commit();
        }
    }
    if (last != done)
        marks()->SetPropertyInt(key.GetText(), last);
}

// Makes what the process wrote so far durable (one target's share).
void CommitShare()
{
    HSQLiteDatabase::CommitNowScope now;
    GetSystem().Commit();
}

// A mail whose link a listed relinking hands to a card: the entry's moves
// of the histories can take many mails, whose data files are more than
// one commit can take together, so they wait on the mark's root
// ("RelinkMails<W>", one line each) and go file by file, each file's share
// committed with what is left waiting.
struct PendingMail {
    bool received = true;
    uint32_t dbid = 0, oid = 0, ctid = 0, cid = 0, cdbid = 0;
};

HString PendingKey(uint32_t wid)
{
    HString key;
    key.Format("RelinkMails%u", wid);
    return key;
}

std::vector<PendingMail> ReadPending(HObject* top, const HString& key)
{
    std::vector<PendingMail> out;
    for (const HString& line : GetTextLines(top->GetProperty(key.GetText()).GetText().GetText())) {
        PendingMail mail;
        char kind = 0;
        unsigned dbid = 0, oid = 0, ctid = 0, cid = 0, cdbid = 0;
        // A line that does not give all six fields is passed over. The field order has to match
        // the format in WritePending.
        if (std::sscanf(line.GetText(), "%c %u %u %u %u %u", &kind, &dbid, &oid, &ctid, &cid, &cdbid) != 6)
            continue;
        mail.received = kind == 'R';
        mail.dbid = dbid;
        mail.oid = oid;
        mail.ctid = ctid;
        mail.cid = cid;
        mail.cdbid = cdbid;
        out.push_back(mail);
    }
    return out;
}

void WritePending(HObject* top, const HString& key, const std::vector<PendingMail>& mails)
{
    // An empty list removes the property, so a finished completion leaves nothing waiting.
    if (mails.empty()) {
        top->RemoveProperty(key.GetText());
        return;
    }
    HString text;
    HString line;
    for (const PendingMail& mail : mails) {
        // Example: a received mail 42 in data file 3, from temporary customer 9 to card 15 in file
        // 2, becomes "R 3 42 9 15 2".
        line.Format("%c %u %u %u %u %u\n", mail.received ? 'R' : 'S', mail.dbid, mail.oid, mail.ctid, mail.cid,
                    mail.cdbid);
        text += line;
    }
    top->SetPropertyString(key.GetText(), text);
}

void AddPending(std::vector<PendingMail>& out, bool received, const HLRMailGroups& groups, uint32_t cid,
                uint32_t cdbid)
{
    for (const auto& [dbid, mails] : groups)
        for (const auto& [oid, ctid] : mails)
            out.push_back({received, dbid, oid, ctid, cid, cdbid});
}

// The waiting mails of application aid, data file by data file; before a
// file that could not join the share's commit (full), the share so far
// and what is still waiting are committed (commit).
void RewritePendingMails(uint32_t aid, uint32_t wid, const HString& key, const std::function<bool()>& full,
                         const std::function<void()>& commit)
{
    HMailApplication mailApp(aid);
    std::vector<PendingMail> left = ReadPending(mailApp.GetMailCustomerIndexTop(true), key);
    if (left.empty())
        return;
    // Pairs of kind and file number, so a received and a sent file with the same number count as
    // two. Since false sorts before true, the sent files come first, each kind in ascending
    // number.
    std::set<std::pair<bool, uint32_t>> files;
    for (const PendingMail& mail : left)
        files.insert({mail.received, mail.dbid});
    bool first = true;
    for (const auto& file : files) {
        // The first file is taken without asking for room, so each call makes progress even when
        // the limit is already reached.
        if (!first && full()) {
            // At this point left holds exactly the mails of the files not yet handled, so the list
            // committed with the share fits the mails rewritten so far.
            WritePending(mailApp.GetMailCustomerIndexTop(true), key, left);
            commit();
        }
        first = false;
        std::vector<PendingMail> rest;
        for (const PendingMail& mail : left) {
            if (mail.received != file.first || mail.dbid != file.second) {
                rest.push_back(mail);
                continue;
            }
            // The groups hold just one mail, because waiting mails may belong to different cards
            // and RelinkGroupedMails takes a single target card for a call.
            HLRMailGroups one;
            one[mail.dbid].push_back({mail.oid, mail.ctid});
            RelinkGroupedMails(aid, mail.cid, mail.cdbid, mail.received ? one : HLRMailGroups(),
                               mail.received ? HLRMailGroups() : one, "CTID", wid);
        }
        left = std::move(rest);
    }
    // Drops the mails of the last files from the stored list. This becomes durable with the next
    // commit, which the caller has to make.
    WritePending(mailApp.GetMailCustomerIndexTop(true), key, left);
}

void ItemsOf(const Relinking& r, HLRMailCustomerItems& items)
{
    for (const HString& mail : r.mails)
        items.AddNew()->mail = mail;
}

}  // namespace

// The previous workspace is remembered so that nested scopes work: when the inner one ends, the
// outer one's deferral is in force again. The setting is one global for the process, not one for
// each thread.
HDeferredMailRelinking::HDeferredMailRelinking(uint32_t wid) : m_previous(g_deferredWid) { g_deferredWid = wid; }

HDeferredMailRelinking::~HDeferredMailRelinking() { g_deferredWid = m_previous; }

bool HasMailRelinkingToComplete(uint32_t wid)
{
    // Opens the customer file for reading only, so asking does not create the list.
    HCollection* list = ToCollection(RelinkList(wid, false));
    return list != nullptr && list->GetCount() > 0;
}

// Carries out the listed relinkings in each mail application and then in the post links, and
// removes the entries only after all of them are done. If it stops in between, the list stays and
// the next call repeats it, with the marks making each target skip what it already holds.
void CompleteMailRelinking(uint32_t wid)
{
    if (!HasMailRelinkingToComplete(wid))
        return;
    const std::vector<Relinking> list = ListedRelinkings(wid);
    const HString key = RelinkedKey(wid);
    const HString pendingKey = PendingKey(wid);
    const uint32_t deferred = g_deferredWid;
    // Deferral is switched off meanwhile, so that relinking started from here is done and not
    // listed again. Both the normal end and the catch block put the old value back.
    g_deferredWid = 0;
    try {
        for (uint32_t aid : MailApplicationsOf(wid)) {
            HString folder;
            HMailApplication(aid).MakeMailDirName(folder);
            {
                HLRInner::CommitTogetherScope together(GetMailDBGroup(), folder.GetText(), "mctindex");
                HMailApplication(aid).GetMailCustomerIndexTop(true);
                // An entry's moves reach a few files (the customer and
                // temporary customer files): with less room than that the
                // share goes on after a commit, its files closed so that
                // they may join again. Its mails go after it, file by file.
                // Tests make the share go on after every entry and file.
                const int32_t few = platform::FaultSetting("relink.room-left", 4);
                auto full = [few] {
                    const int32_t room = GetMailDBGroup().TogetherRoom();
                    // With the normal setting of 4, a room of 3 counts as full and a room of 4
                    // does not. A negative room never counts as full.
                    return room >= 0 && room < few;
                };
                auto commit = [aid] {
                    CommitShare();
                    GetMailDBGroup().CloseAll();
                    // After all files have been closed the index file is opened again at once,
                    // before work on the next files goes on.
                    HMailApplication(aid).GetMailCustomerIndexTop(true);
                };
                // What a completion stopped half-way left waiting.
                RewritePendingMails(aid, wid, pendingKey, full, commit);
                auto apply = [&](const Relinking& r) {
                    if (r.op != kRelinkPromote) {
                        // The list does not store which files to open, so they are named again
                        // here. The set drops repeated numbers, and MoveCompanyHistories skips 0.
                        MoveCompanyHistories(aid, r.cid, r.cdbid, r.oldCompanyId, r.oldCompanyDb, r.companyId,
                                             r.companyDb, {r.cdbid, r.oldCompanyDb, r.companyDb});
                        return;
                    }
                    HLRMailCustomerItems items;
                    ItemsOf(r, items);
                    HLRMailGroups received;
                    HLRMailGroups sent;
                    PromoteTempCustomers(aid, r.cid, r.cdbid, r.companyId, r.companyDb, items, wid, &received, &sent);
                    std::vector<PendingMail> mails;
                    AddPending(mails, true, received, r.cid, r.cdbid);
                    AddPending(mails, false, sent, r.cid, r.cdbid);
                    if (mails.empty())
                        return;
                    // The moves, the mark past the entry and its mails
                    // waiting become durable as one; then the mails.
                    HObject* top = HMailApplication(aid).GetMailCustomerIndexTop(true);
                    // The list is empty here, since the call before the entries and the one at the
                    // end of each promotion both work it off. Writing the new mails therefore
                    // replaces nothing.
                    WritePending(top, pendingKey, mails);
                    // The mark is set already here rather than left to ApplyAfterMark. If the
                    // process stops during the mails, the next run must not promote again, because
                    // the temporary customers are gone; it only finishes the waiting mails.
                    top->SetPropertyInt(key.GetText(), r.seq);
                    commit();
                    RewritePendingMails(aid, wid, pendingKey, full, commit);
                };
                ApplyAfterMark([aid] { return HMailApplication(aid).GetMailCustomerIndexTop(true); }, key, list, apply,
                               full, commit);
                // The application's share and its mark become durable as
                // one.
                CommitShare();
            }
        }
        // The post links keep marks of their own and get the same list. The last two arguments
        // switch off commits in between, so here the share is applied in one go.
        if (g_postLinks != nullptr)
            g_postLinks->RelinkTogether(wid, [&](const HRelinkMarks& marks) {
                ApplyAfterMark(marks, key, list, [&](const Relinking& r) {
                    if (r.op == kRelinkPromote) {
                        HLRMailCustomerItems items;
                        ItemsOf(r, items);
                        g_postLinks->AdoptTempPostCustomers(wid, r.cid, r.cdbid, r.companyId, r.companyDb, items);
                    } else {
                        g_postLinks->MergePostCustomerHistories(wid, r.cid, r.cdbid, r.oldCompanyId, r.oldCompanyDb,
                                                                r.companyId, r.companyDb,
                                                                {r.cdbid, r.oldCompanyDb, r.companyDb});
                    }
                }, [] { return false; }, [] {});
            });
    } catch (...) {
        g_deferredWid = deferred;
        throw;
    }
    g_deferredWid = deferred;
    // Every share is done: the entries go (with the caller's commit); those
    // another process listed meanwhile stay for their turn.
    int32_t last = 0;
    // The highest number in the list as read at the start. Entries listed after that have higher
    // numbers and were not applied, so they must stay.
    for (const Relinking& r : list)
        last = std::max(last, r.seq);
    HObject* listed = RelinkList(wid, true);
    HCollection* entries = ToCollection(listed);
    if (entries == nullptr)
        return;
    std::vector<HObject*> later;
    for (HObject* entry : GetCollectionMembers(listed))
        if (entry->GetProperty("Seq").GetInt() > last)
            later.push_back(entry);
    if (later.empty()) {
        entries->RemoveAll();
        return;
    }
    for (HObject* entry : GetCollectionMembers(listed))
        if (entry->GetProperty("Seq").GetInt() <= last)
            entries->Remove(ToPersist(entry));
}

void PromoteTempCustomersInWorkSpace(uint32_t wid, uint32_t cid, uint32_t cdbid, uint32_t companyId,
                                     uint32_t companyDb, HLRMailCustomerItems& items)
{
    if (wid != 0 && wid == g_deferredWid) {
        Relinking r = MakeRelinking(kRelinkPromote, cid, cdbid, 0, 0, companyId, companyDb);
        // Empty addresses are left out, and a promotion without any address is not listed, as it
        // could not find a temporary customer.
        for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
            const HLRMailCustomerItem* item = items.GetNext(pos);
            if (!item->mail.IsEmpty())
                r.mails.push_back(item->mail);
        }
        if (!r.mails.empty())
            ListRelinking(wid, r);
        return;
    }
    for (uint32_t aid : MailApplicationsOf(wid)) {
        // PromoteTempCustomers writes the ids it finds into the items, and these are valid for one
        // application only. With a fresh copy for each, the ids of one do not reach the next or
        // the post links.
        HLRMailCustomerItems copy;
        CopyMailCustomerItems(copy, items);
        PromoteTempCustomers(aid, cid, cdbid, companyId, companyDb, copy, wid);
    }
    if (g_postLinks != nullptr)
        g_postLinks->AdoptTempPostCustomers(wid, cid, cdbid, companyId, companyDb, items);
}

void LinkCustomerMails(uint32_t wid, HObject* record, uint32_t cdbid)
{
    // No company is passed, so only the person's card receives the histories.
    HLRMailCustomerItems items;
    for (const HString& address : GetRecordTexts(record, "Mails")) {
        HLRMailCustomerItem* item = items.AddNew();
        NormalizeMail(address.GetText(), item->mail);
    }
    PromoteTempCustomersInWorkSpace(wid, DWord(record, "CID"), cdbid, 0, 0, items);
}

void MoveCompanyHistoriesInWorkSpace(uint32_t wid, uint32_t cid, uint32_t cdbid, uint32_t oldCompanyId,
                                     uint32_t oldCompanyDb, uint32_t newCompanyId, uint32_t newCompanyDb,
                                     const std::set<uint32_t>& groups)
{
    if (wid != 0 && wid == g_deferredWid) {
        // groups is not listed; CompleteMailRelinking uses the files of the person and of the two
        // companies instead.
        ListRelinking(wid, MakeRelinking(kRelinkMove, cid, cdbid, oldCompanyId, oldCompanyDb, newCompanyId, newCompanyDb));
        return;
    }
    for (uint32_t aid : MailApplicationsOf(wid))
        MoveCompanyHistories(aid, cid, cdbid, oldCompanyId, oldCompanyDb, newCompanyId, newCompanyDb, groups);
    if (g_postLinks != nullptr)
        g_postLinks->MergePostCustomerHistories(wid, cid, cdbid, oldCompanyId, oldCompanyDb, newCompanyId,
                                                newCompanyDb, groups);
}

// Not deferrable: unlike promotions and moves this runs at once in each application, as the
// customer's record is removed right after it.
void UnlinkCustomerInWorkSpace(uint32_t wid, uint32_t cid, uint32_t cdbid, uint32_t companyId, uint32_t companyDb,
                               bool opened)
{
    for (uint32_t aid : MailApplicationsOf(wid))
        UnlinkCustomerMails(wid, aid, cid, cdbid, companyId, companyDb, opened);
    if (g_postLinks != nullptr)
        g_postLinks->RelinkDeletedCustomerPosts(wid, cid, cdbid, companyId, companyDb, opened);
}

// Only the company's own mail entry goes. Its histories also stand with the persons, so no mail
// has to be relinked.
void RemoveCompanyMailEntries(uint32_t wid, uint32_t cid, uint32_t cdbid)
{
    for (uint32_t aid : MailApplicationsOf(wid))
        RemoveCustomerMailEntry(aid, cid, cdbid);
    if (g_postLinks != nullptr)
        g_postLinks->RemovePostCustomer(wid, cid, cdbid);
}

// ---- deletion ------------------------------------------------------------------------------------

int DeleteCustomerCard(uint32_t wid, HObject* card, bool opened)
{
    const uint32_t cid = card->GetOID();
    const uint32_t m = DWord(card, "DBID");
    // The property tells the two kinds of card apart: a company's card has no "CompanyID" at all,
    // while a person without a company has -1.
    if (card->GetProperty(CustomerProp::CompanyID).IsEmpty())
        return DeleteCompany(wid, cid, m, opened);
    uint32_t companyId = 0;
    uint32_t companyDb = 0;
    const int32_t company = card->GetProperty(CustomerProp::CompanyID).GetInt();
    if (company >= 1) {
        // If the company's card is missing, both numbers stay 0 and the person is deleted as one
        // without a company.
        if (HObject* companyCard = FindCustomerCard(wid, true, static_cast<uint32_t>(company))) {
            companyId = static_cast<uint32_t>(company);
            companyDb = DWord(companyCard, "DBID");
        }
    }
    return DeleteCustomer(wid, cid, m, companyId, companyDb, opened);
}

int DeleteCustomer(uint32_t wid, uint32_t cid, uint32_t m, uint32_t companyId, uint32_t companyDb, bool opened)
{
    HObject* company = nullptr;
    // Company and person are opened in ascending file number. With the company in file 2 and the
    // person in file 5 it is opened here; with the company in file 7, or in the same file as the
    // person, it is opened after the person.
    if (companyId != 0 && companyDb != 0 && companyDb < m)
        company = GetCustomerData(wid, companyDb, companyId, true);
    HObject* person = GetCustomerData(wid, m, cid, true);
    if (person == nullptr)
        return 0;
    if (companyId != 0 && companyDb != 0 && companyDb >= m)
        company = GetCustomerData(wid, companyDb, companyId, true);
    if (company != nullptr) {
        RemovePersonEntry(company, cid);
        RaiseUpdate(company);
    }
    // The index entries must go before the mails are unlinked. UnlinkCustomerMails looks for
    // another card by address and would otherwise find this customer's own entry.
    RemoveCommonIndexEntries(wid, person, cid, false);
    HObject* mails = GetCustomerMailIndex(wid, true);
    for (const HString& address : GetRecordTexts(person, "Mails")) {
        HString key;
        NormalizeMail(address.GetText(), key);
        if (!key.IsEmpty())
            RemoveCustomerIndexEntry(mails, key.GetText(), cid);
    }
    DeleteAllCustomerFiles(wid, person, m);
    // The company is passed on only if its record was found, so that no histories are looked for
    // under a company that is gone.
    UnlinkCustomerInWorkSpace(wid, cid, m, company != nullptr ? companyId : 0, company != nullptr ? companyDb : 0,
                              opened);
    RemoveCard(wid, cid);
    RemoveRecord(wid, person, cid, m);
    return 1;
}

int DeleteCompany(uint32_t wid, uint32_t cid, uint32_t m, bool opened)
{
    HObject* company = GetCustomerData(wid, m, cid, opened);
    if (company == nullptr)
        return 0;
    // Kept to detect a change between this reading and the second one below, which follows after
    // the files were opened again.
    const int32_t update = company->GetProperty(CustomerProp::Update).GetInt();
    // Per data file: the persons to detach (false) and the company (true).
    std::map<uint32_t, std::vector<std::pair<uint32_t, bool>>> groups;
    for (HObject* entry : GetCollectionMembers(company->GetObject("Persons"))) {
        const uint32_t personId = DWord(entry, "CID");
        HObject* card = FindCustomerCard(wid, true, personId);
        if (card == nullptr)
            continue;
        // The cards are changed at once, the records only in the loop below, when their files are
        // opened in order. Persons without a card are skipped.
        card->SetPropertyInt(CustomerProp::CompanyID, -1);
        card->RemoveProperty(CustomerProp::CompanyDB);
        groups[DWord(card, "DBID")].push_back({personId, false});
    }
    // The company joins the groups only so that its file is opened in its turn. With the company
    // in file 4 and persons in files 2 and 6, the order is 2, 4, 6; the flag true keeps the
    // company's record from being detached like a person's.
    groups[m].push_back({cid, true});
    if (!opened)
        CloseCustomerDataFile(wid, m);
    for (auto& group : groups) {
        for (auto& member : group.second) {
            HObject* record = GetCustomerData(wid, group.first, member.first, true);
            if (record == nullptr || member.second)
                continue;
            record->SetPropertyInt(CustomerProp::CompanyID, -1);
            record->RemoveProperty(CustomerProp::CompanyDB);
            record->RemoveProperty(CustomerProp::SectionID);
            RaiseUpdate(record);
        }
    }
    // Fetched again, since the earlier pointer may come from a file that has been closed.
    company = GetCustomerData(wid, m, cid, true);
    if (company == nullptr)
        throw HLRException(LrError::CustomerNotFound, __FILE__, __LINE__);
    if (company->GetProperty(CustomerProp::Update).GetInt() != update)
        throw HLRException(LrError::ChangedMeanwhile, __FILE__, __LINE__);
    RemoveCommonIndexEntries(wid, company, cid, true);
    DeleteAllCustomerFiles(wid, company, m);
    RemoveCompanyMailEntries(wid, cid, m);
    RemoveCard(wid, cid);
    RemoveRecord(wid, company, cid, m);
    return 1;
}

int DeleteCustomerByID(uint32_t wid, uint32_t cid)
{
    HObject* card = FindCustomerCard(wid, true, cid);
    return card == nullptr ? 0 : DeleteCustomerCard(wid, card, false);
}

int DeleteCheckedCustomers(HSystem& system, uint32_t wid, const std::vector<uint32_t>& cids)
{
    // Tells whether anything was deleted, 1 or 0, and not how many.
    int deleted = 0;
    for (uint32_t cid : cids) {
        if (DeleteCustomerByID(wid, cid) != 0)
            deleted = 1;
        // Each deletion is stored before the next begins.
        system.Commit();
        system.Close();
    }
    return deleted;
}

// Works for about ten seconds and returns 1 when the time is up, so the caller has to call again;
// 0 means that no card is left and the code and mail indexes have been cleared. At least one card
// is handled in each call as long as there are any.
int DeleteAllCustomers(uint32_t wid)
{
    const int32_t deadline = GetCurrentTimeStamp() + 10;
    HCollection* cards = ToCollection(CardsOf(wid));
    for (;;) {
        // The first card, taken afresh after every deletion.
        HIterator* it = cards->GetIterator();
        HObject* card = it != nullptr && it->HasNext() ? it->GetNext() : nullptr;
        if (card == nullptr)
            break;
        const uint32_t cid = card->GetOID();
        DeleteCustomerCard(wid, card, true);
        // A card whose record is gone still leaves, so that the walk ends.
        if (cards->ContainsOID(cid))
            cards->RemoveOID(cid);
        if (GetCurrentTimeStamp() >= deadline)
            return 1;
    }
    // Reached only when no card is left. Index entries that single deletions could not find go
    // here, together with the stored "Code" and the prefixes in the code index file.
    ToMap(GetCustomerCodeIndex(wid, true))->Clear();
    HObject* codeRoot = OpenCustomerCodeIndexFile(wid, true);
    codeRoot->RemoveProperty(CustomerProp::Code);
    ToMap(GetChildObject(codeRoot, "Prefix", kInterfaceMap, "UniqueStringMap"))->Clear();
    ToMap(GetCustomerMailIndex(wid, true))->Clear();
    return 0;
}

// ---- repair ---------------------------------------------------------------------------------------

int RepairIndexEntry(HObject* index, uint32_t entryId, uint32_t cid)
{
    HStringMap* map = dynamic_cast<HStringMap*>(index);
    if (map == nullptr || entryId == 0)
        return 0;
    HString key;
    bool found = false;
    if (map->LoadRoot()) {
        const int32_t reverse = map->GetReverse();
        map->SetReverse(0);
        HStringMap::Node* node = nullptr;
        map->Seek(HValue(""), 0);
        while (map->HasNext()) {
            HStringItem* item = map->NextItem(node);
            if (item == nullptr)
                break;
            if (item->oid == entryId) {
                key = item->key;
                found = true;
            }
        }
        // The direction is put back before the look-up and the removal, so the stored index keeps
        // its own order.
        map->SetReverse(reverse);
    }
    if (!found)
        return 0;
    HObject* entry = map->Lookup(HValue(key), entryId);
    if (entry == nullptr || DWord(entry, "CID") != cid)
        return 0;
    return map->Remove(HValue(key), entryId) != 0 ? 1 : 0;
}

// Removes a customer that a search shows but that may be damaged. The index named by searchItem
// loses the entry first; if that entry is not found or belongs to another customer, nothing else
// is changed and 0 is returned. A name that matches no index skips this check and goes straight to
// the deletion.
int FixCustomer(uint32_t wid, uint32_t cid, uint32_t dbid, uint32_t entryId, const char* searchItem)
{
    const char* item = searchItem != nullptr ? searchItem : "";
    HObject* index = nullptr;
    if (strcasecmp(item, "yomi") == 0)
        index = GetPersonYomiIndex(wid, true);
    else if (strcasecmp(item, "company-yomi") == 0)
        index = GetCompanyYomiIndex(wid, true);
    else if (strcasecmp(item, "name") == 0)
        index = GetPersonNameIndex(wid, true);
    else if (strcasecmp(item, "company") == 0)
        index = GetCompanyNameIndex(wid, true);
    else if (strcasecmp(item, "code") == 0)
        index = GetCustomerCodeIndex(wid, true);
    else if (strcasecmp(item, "mail") == 0)
        index = GetCustomerMailIndex(wid, true);
    else if (strcasecmp(item, "tel") == 0)
        index = GetCustomerTelIndex(wid, true);
    if (index != nullptr && RepairIndexEntry(index, entryId, cid) == 0)
        return 0;
    HObject* card = FindCustomerCard(wid, true, cid);
    // Without a card the kind can only be told from the search: "company" and "company-yomi" both
    // begin with "company" and mean a company, the rest a person.
    const bool isCompany = card != nullptr ? card->GetProperty(CustomerProp::CompanyID).IsEmpty()
                                           : strncasecmp(item, "company", 7) == 0;
    uint32_t companyId = 0;
    uint32_t companyDb = 0;
    // Read before the card is removed below, because the company's id and file are then no longer
    // at hand. A value of -1 means no company.
    if (card != nullptr && !isCompany && card->GetProperty(CustomerProp::CompanyID).GetInt() >= 1) {
        companyId = card->GetProperty(CustomerProp::CompanyID).GetDWord();
        companyDb = DWord(card, "CompanyDB");
    }
    if (card != nullptr)
        RemoveCard(wid, cid);
    // The results are not looked at: 1 is returned even when no record was left to delete, as the
    // index entry and the card are already dealt with.
    if (isCompany)
        DeleteCompany(wid, cid, dbid, true);
    else
        DeleteCustomer(wid, cid, dbid, companyId, companyDb, true);
    return 1;
}

// The paths are built from the record's "Files" list and the number of its data file, so this has
// to run before the record is removed. The removals are handed to the system's file actions and
// not done here.
void DeleteAllCustomerFiles(uint32_t wid, HObject* record, uint32_t m)
{
    HString ws;
    MakeWorkSpaceDirName(wid, ws);
    HString file;
    MakeCustomerDataFileName(m, file);
    for (HObject* entry : GetCollectionMembers(record->GetObject("Files"))) {
        HString path;
        if (BuildFilePath2(path, ws.GetText(), file.GetText(), static_cast<int32_t>(entry->GetOID()), 0))
            GetSystem().GetFileActions().AddRemove(path);
    }
}

void DetachPersonFromCompany(uint32_t wid, HObject* person)
{
    const int32_t companyId = person->GetProperty(CustomerProp::CompanyID).GetInt();
    // -1 already means no company, so there is nothing to undo.
    if (companyId == -1)
        return;
    const uint32_t cid = DWord(person, "CID");
    if (companyId > 0) {
        if (HObject* company = GetCustomerData(wid, DWord(person, "CompanyDB"), static_cast<uint32_t>(companyId),
                                               true))
            RemovePersonEntry(company, cid);
    }
    // Only the person's record and the company's list change here. The card keeps its "CompanyID",
    // and "SectionID" stays on the record.
    person->SetPropertyInt(CustomerProp::CompanyID, -1);
    person->RemoveProperty(CustomerProp::CompanyDB);
}

// Makes the cards and records of all persons listed in the company point to it again, and files
// each person's entry under its section or, without one, under the company itself. Persons without
// a card are passed over.
void RelinkCompanyPersons(uint32_t wid, HObject* company)
{
    const uint32_t companyId = DWord(company, "CID");
    HObject* card = FindCustomerCard(wid, true, companyId);
    const uint32_t companyDb = card != nullptr ? DWord(card, "DBID") : 0;
    HObject* own = GetMemberRelation(company);
    for (HObject* entry : GetCollectionMembers(company->GetObject("Persons"))) {
        const uint32_t personId = DWord(entry, "CID");
        HObject* personCard = FindCustomerCard(wid, true, personId);
        if (personCard == nullptr)
            continue;
        personCard->SetPropertyInt(CustomerProp::CompanyID, static_cast<int32_t>(companyId));
        personCard->SetPropertyInt(CustomerProp::CompanyDB, static_cast<int32_t>(companyDb));
        HObject* person = GetCustomerData(wid, DWord(personCard, "DBID"), personId, true);
        HObject* section = person != nullptr ? FindCompanySection(company, DWord(person, "SectionID")) : nullptr;
        if (person != nullptr) {
            person->SetPropertyInt(CustomerProp::CompanyID, static_cast<int32_t>(companyId));
            person->SetPropertyInt(CustomerProp::CompanyDB, static_cast<int32_t>(companyDb));
            // The person's section is not one of this company's, so the id is dropped and the
            // entry goes to the company's own members.
            if (section == nullptr)
                person->RemoveProperty(CustomerProp::SectionID);
        }
        HCollection* target = ToCollection(section != nullptr ? GetMemberRelation(section) : own);
        // The test keeps a second run from adding the same entry twice.
        if (!target->ContainsOID(entry->GetOID()))
            target->Add(ToPersist(entry));
    }
}
