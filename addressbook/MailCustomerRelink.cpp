/*
 * Rebuilds the customer mail histories of one mail application from its mails. RelinkMailCustomers
 * deletes the history files of customers and temporary customers and empties the temporary index,
 * then walks the received and sent data files and passes each mail outside the trash to Relink. A
 * received mail is linked by its sender, a sent mail or draft by each of its recipients. Work is
 * committed after each data file, so a failure midway leaves the histories partly rebuilt.
 */
#include "addressbook/MailCustomerRelink.h"

#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerHistory.h"
#include "addressbook/PropertyNames.h"
#include "app/HLRInner.h"
#include "app/HLRSystem.h"
#include "core/FileSystem.h"
#include "core/HValue.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HObject.h"
#include "system/SystemAccess.h"

namespace {

uint32_t DWord(HObject* object, const char* name) { return object->GetProperty(name).GetDWord(); }

void CommitAndClose(HSystem& system)
{
    system.Commit();
    system.Close();
}

// Deletes the .odbx file of a map of the application; a missing one is
// passed over.
void DeleteMapFile(uint32_t aid, const HString& name)
{
    HMailApplication mailApp(aid);
    HString dir;
    mailApp.MakeMailDirName(dir);
    // The database group lets go of the map before its file is removed from disk.
    GetMailDBGroup().Close(dir.GetText(), name.GetText());
    HString path(HLRInner::GetDataPath());
    HString tail;
    tail.Format("/%s/%s.odbx", dir.GetText(), name.GetText());
    path += tail;
    if (IsFile(path.GetText()))
        RemoveFile(path.GetText());
}

// Links one mail (or recipient) holder again; see the header.
void Relink(uint32_t wid, uint32_t aid, HObject* holder, uint32_t mid, uint32_t dbid, const char* type,
            int32_t timeStamp, const HString& address, const HString& name, uint32_t uid, bool lookup)
{
    // With lookup the address decides anew: a match sets CID and drops the temporary ids, no match
    // drops CID and so leads to the temporary path below. Without lookup the stored CID is tried
    // as it stands.
    if (lookup) {
        HObject* entry = FindCustomerByMail(wid, false, address.GetText(), false);
        if (entry != nullptr) {
            holder->SetPropertyInt(CustomerProp::CID, entry->GetProperty(CustomerProp::CID).GetInt());
            holder->RemoveProperty(CustomerProp::CTID);
            holder->RemoveProperty(CustomerProp::TDBID);
        } else {
            holder->RemoveProperty(CustomerProp::CID);
        }
    }
    const uint32_t cid = DWord(holder, "CID");
    // Both a CID of 0 and one whose card no longer exists give null, and the holder is then linked
    // as a temporary customer.
    HObject* card = cid != 0 ? FindCustomerCard(wid, false, cid) : nullptr;
    if (card != nullptr) {
        const uint32_t cdbid = DWord(card, "DBID");
        holder->SetPropertyInt(CustomerProp::CDBID, static_cast<int32_t>(cdbid));
        uint32_t companyId = 0;
        uint32_t companyDb = 0;
        if (card->GetProperty(CustomerProp::CompanyID).GetInt() > 0) {
            companyId = card->GetProperty(CustomerProp::CompanyID).GetDWord();
            companyDb = DWord(card, "CompanyDB");
            // A card may name its company without the file number, which then comes from the
            // company's own card. If that is missing too, companyDb stays 0 and no company history
            // is written.
            if (companyDb == 0) {
                HObject* company = FindCustomerCard(wid, false, companyId);
                companyDb = company != nullptr ? DWord(company, "DBID") : 0;
            }
        }
        // The lower file first.
        const bool companyFirst = companyDb != 0 && companyDb < cdbid;
        // With the card in file 5 and the company in file 2 the company's entry is written first;
        // with 2 and 5, or equal numbers, the card's is.
        if (companyFirst)
            AddCustomerMailHistory(aid, mid, dbid, type, timeStamp, address.GetText(), companyId, companyDb, uid);
        AddCustomerMailHistory(aid, mid, dbid, type, timeStamp, address.GetText(), cid, cdbid, uid);
        if (companyDb != 0 && !companyFirst)
            AddCustomerMailHistory(aid, mid, dbid, type, timeStamp, address.GetText(), companyId, companyDb, uid);
        return;
    }
    holder->RemoveProperty(CustomerProp::CID);
    holder->RemoveProperty(CustomerProp::CDBID);
    HLRMailCustomerItem item;
    item.mail = address;
    item.name = name;
    // The call reports the temporary entry through item; a ctid still 0 afterwards means there is
    // none, and old ids are removed from the holder.
    AddTempCustomerMailHistory(aid, mid, dbid, type, timeStamp, item, uid);
    if (item.ctid != 0) {
        holder->SetPropertyInt(CustomerProp::CTID, static_cast<int32_t>(item.ctid));
        holder->SetPropertyInt(CustomerProp::TDBID, static_cast<int32_t>(item.tdbid));
    } else {
        holder->RemoveProperty(CustomerProp::CTID);
        holder->RemoveProperty(CustomerProp::TDBID);
    }
}

// Every record of a data file's "Mails" map, not in the trash.
template <class F>
void ForEachLiveMail(HObject* mails, F take)
{
    if (mails == nullptr)
        return;
    mails->SetProperty(CustomerProp::CanIterate, HValue().SetInt(1));
    HIterator* it = ToMap(mails)->GetIterator();
    while (it->HasNext()) {
        HObject* record = it->GetNext();
        if (record != nullptr && record->GetProperty(CustomerProp::DeleteTime).IsEmpty())
            take(record);
    }
}

}  // namespace

void RelinkMailCustomers(HSystem& system, uint32_t aid, bool lookup)
{
    HMailApplication mailApp(aid);
    const uint32_t wid = mailApp.GetMailApplicationWID();
    const uint32_t customerFiles = OpenCustomerIndexFile(wid, false)->GetProperty(CustomerProp::DBID).GetDWord();
    for (uint32_t k = 1; k <= customerFiles; ++k) {
        HString name;
        mailApp.MakeMailCustomerMapName(k, name);
        DeleteMapFile(aid, name);
    }
    HObject* top = mailApp.GetMailCustomerIndexTop(true);
    // Read before DBID is removed, because the loop after the commit still needs the number of
    // files to delete.
    const uint32_t tempFiles = DWord(top, "DBID");
    top->RemoveProperty(CustomerProp::DBID);
    top->RemoveProperty(CustomerProp::Count);
    ToMap(mailApp.GetMailCustomerIndex(true))->Clear();
    // The emptied index is committed before the temporary files go, so the stored index does not
    // count files already deleted.
    CommitAndClose(system);
    for (uint32_t k = 1; k <= tempFiles; ++k) {
        HString name;
        mailApp.MakeMailTempCustomerMapName(k, name);
        DeleteMapFile(aid, name);
    }

    HObject* index = mailApp.GetMailIndexTop(false);
    // Both counts are copied out here, so the loops need nothing from index once the first pass
    // has closed the system.
    const uint32_t receivedFiles = DWord(index, "ReceivedDBID");
    const uint32_t sentFiles = DWord(index, "SentDBID");
    for (uint32_t i = 1; i <= receivedFiles; ++i) {
        ForEachLiveMail(mailApp.GetReceivedDBMails(i, true), [&](HObject* record) {
            Relink(wid, aid, record, DWord(record, "MID"), i, "Received", record->GetProperty(CustomerProp::TimeStamp).GetInt(),
                   record->GetProperty(CustomerProp::FromMail).GetText(), record->GetProperty(CustomerProp::FromName).GetText(), 0, lookup);
        });
        CommitAndClose(system);
    }
    for (uint32_t i = 1; i <= sentFiles; ++i) {
        ForEachLiveMail(mailApp.GetSentDBMails(i, true), [&](HObject* record) {
            const char* type = record->GetProperty(CustomerProp::Draft).GetInt() != 0 ? "Draft" : "Sent";
            const uint32_t uid = DWord(record, "UID");
            const int32_t stamp = record->GetProperty(CustomerProp::TimeStamp).GetInt();
            // Each recipient keeps its own customer link, while MID, type, time and UID come from
            // the mail they share.
            for (HObject* link : GetCollectionMembers(record->GetObject("Customers")))
                Relink(wid, aid, link, DWord(record, "MID"), i, type, stamp, link->GetProperty(CustomerProp::Mail).GetText(),
                       HString(), uid, lookup);
        });
        CommitAndClose(system);
    }
}
