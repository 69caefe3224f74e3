/*
 * Answers questions about existing customer histories: a page of entries, the number of entries,
 * the newest time stamp, and it can also move one mail from one customer to another. Listing and
 * counting look up the history owner without creating it, read its "Histories" map and then let
 * the file go through CloseMailFile. Workspace-wide figures add up the mail applications read here
 * with forms and posts, which come from the registered g_sources. ChangeMailCustomer is the one
 * writer: it reads the mail, rewrites the histories, then reads the mail again for writing and
 * stores the new link.
 */
#include "addressbook/CustomerHistoryQueries.h"

#include "addressbook/PropertyNames.h"
#include "app/HLRHistoryList.h"

#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerHistory.h"
#include "app/HLRInner.h"
#include "app/LRDataAccess.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HBTreeMap.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HPersist.h"
#include "objdb/HTimeStampMap.h"
#include "system/HGeneralSystem.h"

namespace {

// Null until SetCustomerHistorySources is called. The workspace functions test it first, and
// without it forms and posts add nothing to a result.
HCustomerHistorySources* g_sources = nullptr;

// A file read for a list is let go again; one the request writes (a card
// stored before its page lists the history) stays open with its changes
// for the request's commit.
void CloseMailFile(uint32_t aid, const HString& name)
{
    HMailApplication mailApp(aid);
    HString folder;
    if (mailApp.MakeMailDirName(folder))
        GetMailDBGroup().CloseIfRead(folder.GetText(), name.GetText());
}

// Reads the map's "Count" property, so no entry is walked or loaded. A missing owner, or one
// without "Histories", counts as 0.
int32_t HistoryCountOf(HObject* entry)
{
    HObject* histories = entry != nullptr ? entry->GetObject("Histories") : nullptr;
    return histories != nullptr ? histories->GetProperty(CustomerProp::Count).GetInt() : 0;
}

// The workspace of the installation's "WorkSpaces"; 22235 when it is not
// there.
HObject* CheckedWorkSpace(uint32_t wid)
{
    // Number 0 is refused without a lookup and ends in the same exception as an unknown workspace.
    HObject* workspace = wid == 0 ? nullptr : GetWorkSpace(wid);
    if (workspace == nullptr)
        throw HLRException(LrError::WorkspaceNotFound, __FILE__, __LINE__);
    return workspace;
}

// The object ids of a workspace's list ("Mails", "Forms").
std::vector<uint32_t> MemberIds(HObject* workspace, const char* list)
{
    return GetCollectionMemberIds(workspace != nullptr ? workspace->GetObject(list) : nullptr);
}

bool Contains(const std::vector<uint32_t>& ids, uint32_t id)
{
    for (uint32_t one : ids) {
        if (one == id)
            return true;
    }
    return false;
}

// Posts count as enabled only when the workspace has a "Post" object whose "Disable" is 0; a
// workspace without that object has none.
bool IsPostEnabled(HObject* workspace)
{
    HObject* post = workspace != nullptr ? workspace->GetObject("Post") : nullptr;
    return post != nullptr && post->GetProperty(CustomerProp::Disable).GetInt() == 0;
}

// Keeps the later of out and the time stamp of the newest entry of the
// entry's history.
void TakeNewest(HObject* entry, HValue& out)
{
    // An owner that is null, has no history or has one of another map type leaves out untouched,
    // so calls for several owners can be chained on one value.
    HObject* histories = entry != nullptr ? entry->GetObject("Histories") : nullptr;
    auto* map = dynamic_cast<HBTreeMap<HTimeStampItem>*>(histories);
    if (map == nullptr)
        return;
    HValue flag;
    histories->SetProperty(CustomerProp::CanIterate, flag.SetInt(1));
    if (map->Seek(HValue(), 0) == 0 || !map->HasNext())
        return;
    HBTreeMap<HTimeStampItem>::Node* node = nullptr;
    HTimeStampItem* item = map->NextItem(node);
    if (item == nullptr)
        return;
    // An out that holds no time stamp yet loses to any entry. Otherwise only a later key replaces
    // it: with out at 500, a key of 300 changes nothing and a key of 700 is taken.
    if (out.GetType() != HValue::kTimeStamp || item->key > out.GetTimeStampRef())
        out.SetTimeStamp(item->key);
}

// A candidate that is not a time stamp is ignored, which is how a source reports that it has no
// history. On a tie out keeps its value.
void TakeLater(const HValue& candidate, HValue& out)
{
    if (candidate.GetType() != HValue::kTimeStamp)
        return;
    if (out.GetType() != HValue::kTimeStamp || candidate.GetTimeStampRef() > out.GetTimeStampRef())
        out = candidate;
}

// The temporary customer of an address (never made here); "mctindex" is
// closed again.
bool FindTempCustomerOfAddress(uint32_t aid, const char* address, uint32_t& ctid, uint32_t& tdbid)
{
    HObject* temp = GetTempCustomerByMail(aid, address, false);
    if (temp != nullptr) {
        // Both numbers are taken before "mctindex" is closed below, because the object found may
        // live only as long as that file is open. After the close the pointer is merely compared
        // with null.
        ctid = temp->GetOID();
        tdbid = uint32_t(temp->GetProperty(CustomerProp::DBID).GetInt());
    }
    CloseMailFile(aid, HString("mctindex"));
    return temp != nullptr;
}

// Offers the entries of an owner's history to the page list, newest first.
int32_t ListHistory(uint32_t aid, HObject* owner, HLRHistoryList& page, bool withType = true)
{
    // The result is the size of the whole history, not the number of entries the page accepted, so
    // a caller can page through it. An owner without a history gives 0.
    HObject* histories = owner != nullptr ? owner->GetObject("Histories") : nullptr;
    auto* map = dynamic_cast<HBTreeMap<HTimeStampItem>*>(histories);
    if (map == nullptr)
        return 0;
    HValue on;
    on.SetInt(1);
    // The iteration flags go onto the map before Seek; Reverse makes the walk run from the newest
    // entry back.
    histories->SetProperty(CustomerProp::CanDeactivate, on);
    histories->SetProperty(CustomerProp::CanIterate, on);
    histories->SetProperty(CustomerProp::Reverse, on);
    const int32_t count = histories->GetProperty(CustomerProp::Count).GetInt();
    HValue from;
    page.GetWalkStart(from);
    // With nothing to walk from the page's start the page gets no entries, but the full count is
    // still returned.
    if (map->Seek(from, 0) == 0)
        return count;
    HDatabase* database = map->GetDatabase();
    HBTreeMap<HTimeStampItem>::Node* node = nullptr;
    while (map->HasNext()) {
        HTimeStampItem* item = map->NextItem(node);
        if (item == nullptr)
            throw HToolsException(ToolsError::NotImplemented, __FILE__, __LINE__);
        HValue stamp;
        stamp.SetTimeStamp(item->key);
        // The page decides from time stamp and object id alone, before the entry is loaded, so a
        // refused entry costs no load. The 0 and the null are filled in below from the entry
        // itself.
        HLRHistoryItem* accepted = page.Insert(stamp, aid, item->oid, 0, nullptr);
        if (accepted == nullptr)
            continue;
        // Must be asked before GetObject, which may load the entry; afterwards it could no longer
        // be told whether someone else already held it.
        const bool held = item->GetLoaded(database) != nullptr;
        HObject* entry = item->GetObject(database);
        if (entry == nullptr)
            continue;
        // The map item's own id is replaced by the "OID" of the record the entry refers to, and
        // "DBID" names the file holding that record.
        accepted->oid = entry->GetProperty(CustomerProp::OID).GetDWord();
        accepted->dbid = entry->GetProperty(CustomerProp::DBID).GetDWord();
        const HValue& type = entry->GetProperty(CustomerProp::Type);
        if (withType && !type.IsEmpty())
            accepted->type = type.GetText();
        // Only an entry loaded by this walk is unloaded again, and only when it has no unsaved
        // changes. The item's pointer is cleared once Unload succeeds, so that it does not keep
        // pointing at the unloaded object.
        if (!held) {
            HPersist* persist = static_cast<HPersist*>(entry->GetInterface(kInterfacePersist));
            if (persist != nullptr && !persist->IsModified() && persist->Unload())
                item->object = nullptr;
        }
    }
    return count;
}

}  // namespace

// The page is filled before the customer file is closed, since the owner entry and its map belong
// to that file.
int32_t ListCustomerMailHistory(uint32_t aid, uint32_t cid, uint32_t cdbid, HLRHistoryList& page)
{
    HMailApplication mailApp(aid);
    const int32_t count = ListHistory(aid, GetCustomerMailEntry(aid, cid, cdbid, false, false), page);
    HString name;
    if (mailApp.MakeMailCustomerMapName(cdbid, name))
        CloseMailFile(aid, name);
    return count;
}

// Works like ListCustomerMailHistory, but on the temporary-customer file numbered tdbid.
int32_t ListTempCustomerMailHistory(uint32_t aid, uint32_t ctid, uint32_t tdbid, HLRHistoryList& page)
{
    HMailApplication mailApp(aid);
    const int32_t count = ListHistory(aid, FindTempCustomerMailEntry(aid, ctid, tdbid), page);
    HString name;
    if (mailApp.MakeMailTempCustomerMapName(tdbid, name))
        CloseMailFile(aid, name);
    return count;
}

// The address is first turned into CTID and TDBID through "mctindex". An address without a
// temporary customer gives 0 and leaves the page as it was.
int32_t ListTempCustomerMailHistoryByMail(uint32_t aid, const char* address, HLRHistoryList& page)
{
    uint32_t ctid = 0;
    uint32_t tdbid = 0;
    return FindTempCustomerOfAddress(aid, address, ctid, tdbid) ? ListTempCustomerMailHistory(aid, ctid, tdbid, page)
                                                                 : 0;
}

int32_t ListOwnerHistory(uint32_t aid, HObject* owner, HLRHistoryList& page)
{
    // Forms and bulk mail list their entries without a mail type.
    return ListHistory(aid, owner, page, false);
}

void SetCustomerHistorySources(HCustomerHistorySources* sources) { g_sources = sources; }

void TakeNewestHistoryTime(HObject* owner, HValue& out) { TakeNewest(owner, out); }

// When the entry does not exist, out keeps what the caller put into it.
void GetTempCustomerMail(uint32_t aid, uint32_t ctid, uint32_t tdbid, HString& out)
{
    HObject* entry = FindTempCustomerMailEntry(aid, ctid, tdbid);
    if (entry != nullptr)
        out = entry->GetProperty(CustomerProp::Mail).GetText();
}

// The count is held as a plain number before the file is closed, so nothing of the entry is used
// afterwards.
int32_t GetCustomerMailHistoryCount(uint32_t aid, uint32_t cid, uint32_t cdbid)
{
    HMailApplication mailApp(aid);
    const int32_t count = HistoryCountOf(GetCustomerMailEntry(aid, cid, cdbid, false, false));
    HString name;
    if (mailApp.MakeMailCustomerMapName(cdbid, name))
        CloseMailFile(aid, name);
    return count;
}

int32_t GetTempCustomerMailHistoryCount(uint32_t aid, uint32_t ctid, uint32_t tdbid)
{
    HMailApplication mailApp(aid);
    const int32_t count = HistoryCountOf(FindTempCustomerMailEntry(aid, ctid, tdbid));
    HString name;
    if (mailApp.MakeMailTempCustomerMapName(tdbid, name))
        CloseMailFile(aid, name);
    return count;
}

int32_t GetTempCustomerMailHistoryCountByMail(uint32_t aid, const char* address)
{
    uint32_t ctid = 0;
    uint32_t tdbid = 0;
    return FindTempCustomerOfAddress(aid, address, ctid, tdbid) ? GetTempCustomerMailHistoryCount(aid, ctid, tdbid) : 0;
}

// A positive aid counts that one application, as mail, as form or as both if the workspace lists
// it in both; 0 counts everything; -1 counts posts only. With mails 1 and 2 holding 3 and 4
// entries, form 5 holding 2 and one post, aid 0 gives 10, aid 2 gives 4 and aid -1 gives 1. A
// positive aid the workspace does not list gives 0.
int32_t GetCustomerHistoryCount(uint32_t wid, int32_t aid, uint32_t cid, uint32_t cdbid)
{
    HObject* workspace = CheckedWorkSpace(wid);
    const std::vector<uint32_t> mails = MemberIds(workspace, "Mails");
    const std::vector<uint32_t> forms = MemberIds(workspace, "Forms");
    int32_t count = 0;
    if (aid > 0) {
        if (Contains(mails, uint32_t(aid)))
            count += GetCustomerMailHistoryCount(uint32_t(aid), cid, cdbid);
        if (Contains(forms, uint32_t(aid)) && g_sources != nullptr)
            count += g_sources->FormHistoryCount(uint32_t(aid), cid, cdbid);
    } else if (aid == 0) {
        for (uint32_t mail : mails)
            count += GetCustomerMailHistoryCount(mail, cid, cdbid);
        if (g_sources != nullptr) {
            for (uint32_t form : forms)
                count += g_sources->FormHistoryCount(form, cid, cdbid);
        }
    }
    if ((aid == 0 || aid == -1) && IsPostEnabled(workspace) && g_sources != nullptr)
        count += g_sources->PostHistoryCount(wid, cid, cdbid);
    return count;
}

// CTID and TDBID are valid only in the place aid names, the posts for -1 and otherwise that mail
// application. That place supplies the first count and the address, and the address then finds the
// same person everywhere else.
int32_t GetTempCustomerHistoryCount(uint32_t wid, int32_t aid, uint32_t ctid, uint32_t tdbid)
{
    HObject* workspace = CheckedWorkSpace(wid);
    HString address;
    int32_t count = 0;
    if (aid == -1) {
        if (g_sources == nullptr || !g_sources->PostTempHistoryCount(wid, ctid, tdbid, count, address))
            return 0;
    } else {
        HObject* entry = FindTempCustomerMailEntry(uint32_t(aid), ctid, tdbid);
        if (entry == nullptr)
            return 0;
        // The address is read before the count, because the counting call ends by closing the file
        // this entry came from.
        address = entry->GetProperty(CustomerProp::Mail).GetText();
        count = GetTempCustomerMailHistoryCount(uint32_t(aid), ctid, tdbid);
    }
    for (uint32_t mail : MemberIds(workspace, "Mails")) {
        // This application was already counted by its numbers; counting it by address too would
        // double it.
        if (aid > 0 && mail == uint32_t(aid))
            continue;
        count += GetTempCustomerMailHistoryCountByMail(mail, address.GetText());
    }
    // For aid -1 the posts supplied the starting count, so they are not added again.
    if (aid != -1 && IsPostEnabled(workspace) && g_sources != nullptr)
        count += g_sources->TempCustomerPostHistoryCount(wid, address.GetText());
    return count;
}

void GetCustomerLastHistoryTime(uint32_t wid, uint32_t cid, uint32_t cdbid, HValue& out)
{
    // Cleared first, so a customer without any history leaves out empty and an older value of the
    // caller cannot win.
    out.Clear();
    HObject* workspace = CheckedWorkSpace(wid);
    for (uint32_t mail : MemberIds(workspace, "Mails")) {
        TakeNewest(GetCustomerMailEntry(mail, cid, cdbid, false, false), out);
        HString name;
        if (HMailApplication(mail).MakeMailCustomerMapName(cdbid, name))
            CloseMailFile(mail, name);
    }
    if (g_sources == nullptr)
        return;
    HValue candidate;
    for (uint32_t form : MemberIds(workspace, "Forms")) {
        // Emptied for each form, so that a source that sets nothing does not offer the previous
        // form's time again.
        candidate.Clear();
        g_sources->FormLastHistoryTime(form, cid, cdbid, candidate);
        TakeLater(candidate, out);
    }
    candidate.Clear();
    g_sources->PostLastHistoryTime(wid, cid, cdbid, candidate);
    TakeLater(candidate, out);
}

void ChangeMailCustomer(uint32_t aid, uint32_t mailOid, uint32_t mailDbid, const char* type, uint32_t newCid,
                        uint32_t linkOid)
{
    HMailApplication mailApp(aid);
    // Everything other than "Received", a null type included, is handled as a sent mail. linkOid
    // is used only then, to pick one of the mail's "Customers".
    const bool received = CompareNoCase(type != nullptr ? type : "", "Received") == 0;
    const int missingCode = received ? LrError::ReceivedMailNotFound : LrError::SentMailNotFound;
    // Used twice, first for reading and later for writing, so the trash test is repeated just
    // before the change. A mail in the trash raises the same code that is chosen here for a
    // missing mail.
    auto readMail = [&](bool write) -> HObject* {
        HObject* mail = received ? mailApp.GetReceivedMailData(mailOid, mailDbid, write)
                                 : mailApp.GetSentMailData(mailOid, mailDbid, write);
        // A mail in the trash is no longer linked to customers.
        if (!mail->GetProperty(CustomerProp::DeleteTime).IsEmpty())
            throw HLRException(missingCode, __FILE__, __LINE__);
        return mail;
    };
    auto findLink = [&](HObject* mail) -> HObject* {
        HCollection* links = ToCollection(mail->GetObject("Customers"));
        HObject* link = links != nullptr ? links->GetObjectByOID(linkOid) : nullptr;
        if (link == nullptr)
            throw HLRException(LrError::CustomerNotFound, __FILE__, __LINE__);
        return link;
    };
    HString fileName;
    if (received)
        mailApp.MakeReceivedDBName(mailDbid, fileName);
    else
        mailApp.MakeSentDBName(mailDbid, fileName);

    HObject* mail = readMail(false);
    // A received mail carries its single link in its own properties, while a sent mail has one
    // link object per customer.
    HObject* holder = received ? mail : findLink(mail);
    // Choosing the customer already linked changes nothing. The emptiness test keeps an unset CID
    // from passing as a match.
    if (uint32_t(holder->GetProperty(CustomerProp::CID).GetInt()) == newCid && !holder->GetProperty(CustomerProp::CID).IsEmpty())
        return;
    // Both values are kept before the file is closed: Update to detect a change made in between,
    // the time stamp as the key of the history entries.
    const int32_t update = mail->GetProperty(CustomerProp::Update).GetInt();
    const int32_t timeStamp = mail->GetProperty(CustomerProp::TimeStamp).GetTimeStampRef();
    HLRMailCustomerItems oldItems;
    if (received)
        LoadReceivedMailCustomerItem(oldItems, mail);
    else {
        HLRMailCustomerItem* item = new HLRMailCustomerItem();
        item->cid = uint32_t(holder->GetProperty(CustomerProp::CID).GetInt());
        item->cdbid = uint32_t(holder->GetProperty(CustomerProp::CDBID).GetInt());
        item->ctid = uint32_t(holder->GetProperty(CustomerProp::CTID).GetInt());
        item->tdbid = uint32_t(holder->GetProperty(CustomerProp::TDBID).GetInt());
        item->mail = holder->GetProperty(CustomerProp::Mail).GetText();
        oldItems.AddTail(item);
    }
    // From here on mail and holder are not used again; the old link lives on in oldItems, and the
    // write below fetches the mail anew.
    CloseMailFile(aid, fileName);
    HLRMailCustomerItem oldItem;
    if (HLRMailCustomerItem* first = oldItems.GetHead())
        oldItem = *first;

    // An unknown new customer ends the call here, before any history or link has been touched.
    const uint32_t wid = mailApp.GetMailApplicationWID();
    HObject* card = FindCustomerCard(wid, false, newCid);
    if (card == nullptr)
        return;
    HLRMailCustomerItem newItem;
    newItem.cid = newCid;
    newItem.cdbid = uint32_t(card->GetProperty(CustomerProp::DBID).GetInt());
    // Only the customer changes: the address of the link is carried over, and the
    // temporary-customer numbers stay 0, so the new link names a card.
    newItem.mail = oldItem.mail;
    ResolveCustomerCompany(aid, newItem);
    // The old company is resolved as well as the new one, because a person's history is mirrored
    // in the company's entry and has to move there too.
    ResolveCustomerCompany(aid, oldItem);
    CloseCustomerDBFile(wid, "cindex");

    // Removal and addition share one time stamp, since the mail itself keeps its time and only the
    // owner of the entry changes.
    ReplaceMailCustomerHistory(aid, mailOid, mailDbid, received ? "Received" : type, timeStamp, timeStamp, &newItem,
                               &oldItem, 0);

    HObject* written = readMail(true);
    HObject* link = received ? written : findLink(written);
    // Somebody changed the mail while the histories were rewritten.
    if (written->GetProperty(CustomerProp::Update).GetInt() != update)
        throw HLRException(LrError::ChangedMeanwhile, __FILE__, __LINE__);
    WriteMailCustomerItem(aid, link, newItem, false);
    // Raising Update makes other holders of the old number notice. If two calls both read 7 and
    // the first stores 8, the second finds 8 and throws instead of overwriting the link.
    HValue next;
    written->SetProperty(CustomerProp::Update, next.SetInt(update + 1));
}
