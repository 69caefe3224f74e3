/*
 * Converts form data and post cards of one workspace and adds the matching customer histories.
 * ConvertFormData2x splits the customer notify flag and hands each stored document to
 * AddFormHistories. ConvertPostData2x rebuilds each post card: ConvertPostCard drains the 2.x
 * recipient map entry by entry, ConvertRecipient fills a new target object for each, and a second
 * pass files the targets by customer or temporary customer. Both entry points collect ids first,
 * since the databases are closed between pieces.
 */
#include <vector>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerHistory.h"
#include "forms/FormDatabase.h"
#include "app/LRDataAccess.h"
#include "app/LRTextUtil.h"
#include "batch/Convert2x.h"
#include "batch/PropertyNames.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "mailnet/MailAddress.h"
#include "maillogic/MailKeys.h"
#include "maillogic/PostCustomers.h"
#include "maillogic/PostDatabase.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HObject.h"
#include "objdb/HPersist.h"
#include "objdb/HVector.h"
#include "system/SystemAccess.h"

namespace {

HString AddressOf(const HString& text)
{
    HString name;
    HString address;
    SplitMailAddress(text.GetText(), name, address, 1);
    return address;
}

// The first map entry of the card's 2.x recipients, or null.
HObject* FirstRecipient(HObject* map)
{
    HObject* rows = map->GetObject("RowSet");
    if (rows != nullptr) {
        // Limiting the set to one row is enough, because the caller removes the entry it gets and
        // then asks for the first one again.
        rows->SetProperty(BatchProp::Rows, HValue().SetInt(1));
        HCollection* page = ToCollection(rows);
        HIterator* it = page != nullptr ? page->GetIterator() : nullptr;
        return it != nullptr && it->HasNext() ? it->GetNext() : nullptr;
    }
    HIterator* it = ToMap(map)->GetIterator();
    return it != nullptr && it->HasNext() ? it->GetNext() : nullptr;
}

// A recipient already sent to keeps the name and address stored in the entry and gets a history.
// One not yet sent to takes the name, first address and company name from the current customer
// data and gets no history.
void ConvertRecipient(uint32_t wid, HObject* card, HObject* entry, HObject* target)
{
    const uint32_t cid = entry->GetProperty(BatchProp::CID).GetDWord();
    target->SetProperty(BatchProp::CID, entry->GetProperty(BatchProp::CID));
    target->SetProperty(BatchProp::DBID, entry->GetProperty(BatchProp::DBID));
    target->SetProperty(BatchProp::ErrorCode, entry->GetProperty(BatchProp::Error));
    // A CID of 0 means no customer, so no card is looked up and the recipient is handled like one
    // whose card is gone.
    HObject* customer = cid != 0 ? FindCustomerCard(wid, false, cid) : nullptr;
    const int32_t companyId = customer != nullptr ? customer->GetProperty(BatchProp::CompanyID).GetInt() : 0;
    const uint32_t companyDb = customer != nullptr ? customer->GetProperty(BatchProp::CompanyDB).GetDWord() : 0;
    const int32_t ts = card->GetProperty(BatchProp::TimeStamp).GetTimeStampRef();
    if (entry->GetProperty(BatchProp::Sent).GetInt() != 0) {
        target->SetPropertyInt(BatchProp::Sent, 1);
        for (const char* name : {"Name", "CompanyName", "To", "Message-ID"})
            target->SetProperty(name, entry->GetProperty(name));
        const HString mail = AddressOf(PropertyText(entry, BatchProp::To));
        target->SetPropertyString(BatchProp::Mail, mail);
        if (customer != nullptr) {
            // A CompanyID of -1, the mark for a lost company, is passed on as 0 with database 0;
            // cast directly it would become the id 4294967295.
            AddPostHistory(wid, cid, customer->GetProperty(BatchProp::DBID).GetDWord(),
                           companyId > 0 ? static_cast<uint32_t>(companyId) : 0, companyId > 0 ? companyDb : 0,
                           card->GetOID(), ts);
            return;
        }
        // Without a customer card the history goes to a temporary customer found or made by
        // address. An empty address gets none, so the target then ends up with neither CID nor
        // CTID.
        if (!mail.IsEmpty())
            if (HObject* temp = GetOrCreatePostTempCustomer(wid, mail.GetText(), true, true)) {
                target->SetProperty(BatchProp::CTID, temp->GetProperty(BatchProp::CTID));
                target->SetProperty(BatchProp::TDBID, temp->GetProperty(BatchProp::TDBID));
                AddCustomerHistory(temp, card->GetOID(), 0, nullptr, ts, mail.GetText());
            }
        // The ids copied at the top point to a card that no longer exists. They must go, because
        // ConvertPostCard links any target that still has a CID to that customer.
        target->RemoveProperty(BatchProp::CID);
        target->RemoveProperty(BatchProp::DBID);
        return;
    }
    if (customer == nullptr)
        return;
    target->SetProperty(BatchProp::Name, customer->GetProperty(BatchProp::Name));
    // To and Mail come from the first address of the customer's data record; without a record or
    // an address both stay unset.
    if (HObject* record = GetCustomerData(wid, customer->GetProperty(BatchProp::DBID).GetDWord(), cid, false))
        if (HVector* mails = ToVector(record->GetObject("Mails")); mails != nullptr && mails->GetCount() > 0) {
            const HString to = mails->GetAt(0).GetText();
            target->SetPropertyString(BatchProp::To, to);
            target->SetPropertyString(BatchProp::Mail, AddressOf(to));
        }
    if (companyId > 0)
        if (HObject* company = FindCustomerCard(wid, false, static_cast<uint32_t>(companyId)))
            target->SetProperty(BatchProp::CompanyName, company->GetProperty(BatchProp::Name));
}

void ConvertPostCard(uint32_t wid, HObject* card)
{
    card->SetProperty(BatchProp::ACID, card->GetProperty(BatchProp::AID));
    card->RemoveProperty(BatchProp::AID);
    if (!card->GetProperty(BatchProp::Head).IsEmpty())
        card->RemoveProperty(BatchProp::Head);
    // The failed customer ids are copied out before the old vector is removed, because the
    // relation created below uses the same name, "Errors".
    std::vector<uint32_t> errors;
    if (HVector* old = ToVector(card->GetObject("Errors"))) {
        for (int i = 0; i < old->GetCount(); ++i)
            errors.push_back(old->GetAt(i).GetDWord());
        card->RemoveObject("Errors");
    }
    HCollection* errorTargets = ToCollection(GetRelationObject(card, "Errors", 2, "Error", "Relation"));
    HObject* targets = GetChildObject(card, "Targets", kInterfaceCollection, "TreeSet");
    HObject* customers = GetChildObject(card, "Customers", kInterfaceMap, "DWordMap");
    customers->SetProperty(BatchProp::Reverse, HValue().SetInt(0));
    // The loop ends only because each turn removes the entry it converted, so FirstRecipient moves
    // on to the next one and finally returns null.
    while (HObject* entry = FirstRecipient(customers)) {
        HObject* target = CreateStoredObject("Object", targets);
        if (!ToCollection(targets)->Add(ToPersist(target)))
            throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
        ConvertRecipient(wid, card, entry, target);
        // The id is read from the old entry, not from the target, since ConvertRecipient may have
        // removed the target's CID. With errors 7 and 12, an entry with CID 12 is found and its
        // target joins the error relation.
        if (FindIdIndex(entry->GetProperty(BatchProp::CID).GetDWord(), errors) >= 0)
            errorTargets->Add(ToPersist(target));
        // Removal comes last because the entry is read up to here. If nothing was removed, the
        // same entry would come back on every turn, so the step throws instead.
        if (ToMap(customers)->Remove(entry->GetProperty(BatchProp::CID), entry->GetOID()) == 0)
            throw HLRException(LrError::OldPostDataMissing, __FILE__, __LINE__);
    }
    HMap* tempIndex = ToMap(GetRelationObject(card, "TempIndex", 4, "Temp", "DWordRelation"));
    // A target has a CID or a CTID but not both, as ConvertRecipient drops the CID wherever it
    // sets a CTID. One with neither stays in "Targets" alone.
    for (HObject* target : GetCollectionMembers(targets)) {
        if (!target->GetProperty(BatchProp::CID).IsEmpty())
            LinkPostCustomerTarget(card, target->GetProperty(BatchProp::CID).GetDWord(), target);
        else if (!target->GetProperty(BatchProp::CTID).IsEmpty())
            tempIndex->Insert(target->GetProperty(BatchProp::CTID), target);
    }
}

}  // namespace

void ConvertFormData2x(HSystem& system, uint32_t wid)
{
    HObject* workspace = GetWorkSpace(wid);
    const std::vector<uint32_t> forms = GetCollectionMemberIds(workspace != nullptr ? workspace->GetObject("Forms") : nullptr);
    for (uint32_t fid : forms) {
        HObject* notify = GetFormNotify(fid, true);
        // The single 2.x customer flag becomes two, one for companies and one for persons, and
        // both start switched on. The old flag is removed only in that case.
        if (notify->GetProperty(BatchProp::Customer).GetInt() != 0) {
            notify->SetPropertyInt(BatchProp::Company, 1);
            notify->SetPropertyInt(BatchProp::Person, 1);
            notify->RemoveProperty(BatchProp::Customer);
        }
        CommitAndClose2x(system);
        // The number of data files is taken before the close; files are numbered from 1, so 0
        // skips the loop.
        const int32_t files = OpenFormIndexFile(fid, false)->GetProperty(BatchProp::DBID).GetInt();
        CommitAndClose2x(system);
        for (int32_t m = 1; m <= files; ++m) {
            HObject* documents = GetFormDataDocuments(fid, static_cast<uint32_t>(m), false);
            documents->SetProperty(BatchProp::CanIterate, HValue().SetInt(1));
            documents->SetProperty(BatchProp::CanDeactivate, HValue().SetInt(1));
            // With "CanDeactivate" the walk releases each document behind
            // it, so each is handled where the walk hands it out.
            HIterator* it = ToMap(documents)->GetIterator();
            while (it != nullptr && it->HasNext())
                if (HObject* document = it->GetNext())
                    AddFormHistories(fid, static_cast<uint32_t>(m), document);
            // Only the last file's Count goes to the index, and it is read while that file's
            // documents are still open.
            if (m == files)
                OpenFormIndexFile(fid, true)->SetProperty(BatchProp::Count, documents->GetProperty(BatchProp::Count));
            CommitAndClose2x(system);
        }
    }
}

void ConvertPostData2x(HSystem& system, uint32_t wid)
{
    const std::vector<uint32_t> cards = GetCollectionMemberIds(GetPostCards(wid, false));
    for (uint32_t pcid : cards) {
        // A card that cannot be fetched is skipped. Each card is committed on its own, so the
        // rebuilt recipients of one card form one unit of work.
        if (HObject* card = GetPostCard(wid, pcid, true))
            ConvertPostCard(wid, card);
        CommitAndClose2x(system);
    }
}
