/*
 * Brings the customer cards and data files of one workspace to the 3.0 form. ConvertCustomerData2x
 * sets the options, lets ConvertCards fill in company links page by page, then walks the numbered
 * data files through ConvertDataRecord, and last drops the temporary index with its files.
 * LinkCompany serves both cards and records. CommitAndClose2x ends each page and each file, so ids
 * and counts, not objects, are carried across it.
 */
#include <vector>

#include "addressbook/CompanySections.h"
#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerDefinition.h"
#include "app/HLRInner.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "batch/Convert2x.h"
#include "batch/PropertyNames.h"
#include "core/FileSystem.h"
#include "core/HValue.h"
#include "mailnet/MailAddress.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HObject.h"
#include "objdb/HPersist.h"
#include "objdb/HVector.h"
#include "system/SystemAccess.h"
#include "system/SystemDirectories.h"

namespace {

constexpr size_t kPage = 1000;

// Sets CompanyDB of a person from its company's card; false when the
// company's card is gone.
bool LinkCompany(uint32_t wid, HObject* person, bool write)
{
    // The write flag only governs how the company's card is fetched; the person is changed either
    // way, so the caller must hold it open for writing.
    HObject* company = FindCustomerCard(wid, write, person->GetProperty(BatchProp::CompanyID).GetDWord());
    if (company == nullptr)
        return false;
    person->SetProperty(BatchProp::CompanyDB, company->GetProperty(BatchProp::DBID));
    return true;
}

void ConvertCards(HSystem& system, uint32_t wid)
{
    std::vector<uint32_t> cids;
    for (HObject* card : GetCollectionMembers(GetCustomerCards(wid, false)))
        cids.push_back(card->GetOID());
    CommitAndClose2x(system);
    for (size_t start = 0; start < cids.size(); start += kPage) {
        for (size_t i = start; i < cids.size() && i < start + kPage; ++i) {
            HObject* card = FindCustomerCard(wid, true, cids[i]);
            // Cards with a CompanyID of 0 or below are left alone. When the company's card is gone
            // the card gets -1, which code testing for a value above 0 treats as no company.
            if (card != nullptr && card->GetProperty(BatchProp::CompanyID).GetInt() > 0 && !LinkCompany(wid, card, true))
                card->SetPropertyInt(BatchProp::CompanyID, -1);
        }
        CommitAndClose2x(system);
    }
}

// An address the 2.x rule read differently is filed under the current
// rule's reading in the mail index.
void RekeyMailAddress(uint32_t wid, const HString& text)
{
    HString name;
    HString oldAddress;
    HString newAddress;
    SplitMailAddressLegacy(text.GetText(), name, oldAddress, 1);
    SplitMailAddress(text.GetText(), name, newAddress, 1);
    if (oldAddress.Compare(newAddress.GetText()) == 0)
        return;
    // The index is opened for writing only when the two readings differ, and an address with no
    // entry under its old key changes nothing.
    HMap* index = ToMap(GetCustomerMailIndex(wid, true));
    HObject* entry = index != nullptr ? index->Find(HValue(oldAddress)) : nullptr;
    if (entry != nullptr)
        index->Rekey(HValue(oldAddress), entry->GetOID(), HValue(newAddress));
}

void ConvertDataRecord(uint32_t wid, HObject* record)
{
    record->RemoveObject("Histories");
    // Only a record that names a company but has no CompanyDB yet is linked. If the company's card
    // is gone both properties are removed, unlike on a card, which keeps -1.
    if (record->GetProperty(BatchProp::CompanyID).GetInt() > 0 && record->GetProperty(BatchProp::CompanyDB).GetInt() == 0 &&
        !LinkCompany(wid, record, false)) {
        record->RemoveProperty(BatchProp::CompanyID);
        record->RemoveProperty(BatchProp::CompanyDB);
    }
    if (HObject* persons = record->GetObject("Persons")) {
        HCollection* members = ToCollection(GetMemberRelation(record));
        for (HObject* person : GetCollectionMembers(persons))
            members->Add(ToPersist(person));
    }
    if (HObject* mails = record->GetObject("Mails"))
        if (HVector* texts = ToVector(mails))
            for (int i = 0; i < texts->GetCount(); ++i)
                RekeyMailAddress(wid, texts->GetAt(i).GetText());
}

}  // namespace

void CommitAndClose2x(HSystem& system)
{
    system.Commit();
    system.Close();
}

void ConvertCustomerData2x(HSystem& system, uint32_t wid)
{
    OpenCustomerFile(wid, true)->SetPropertyInt(BatchProp::ViewHistory, 1);
    SetPersonSectionDisabled(wid, false);
    // The index file's DBID is the number of the last data file, so 3 means files 1, 2 and 3 in
    // the loop below.
    const uint32_t files = OpenCustomerIndexFile(wid, false)->GetProperty(BatchProp::DBID).GetDWord();
    CommitAndClose2x(system);
    ConvertCards(system, wid);

    for (uint32_t m = 1; m <= files; ++m) {
        HObject* set = GetCustomerDataSet(wid, m, true);
        if (set == nullptr)
            continue;
        for (HObject* record : GetCollectionMembers(set))
            ConvertDataRecord(wid, record);
        if (m == files)
            OpenCustomerIndexFile(wid, true)->SetProperty(BatchProp::Count, set->GetProperty(BatchProp::Count));
        CommitAndClose2x(system);
    }

    HObject* mailIndex = OpenCustomerMailIndexFile(wid, true);
    // The number is saved before its property goes, because the loop after the close still needs
    // it: 2 leads to ct1.odbx and ct2.odbx being removed.
    const int32_t tempFiles = mailIndex->GetProperty(BatchProp::TDBID).GetInt();
    mailIndex->RemoveProperty(BatchProp::TDBID);
    mailIndex->RemoveObject("TempIndex");
    CommitAndClose2x(system);
    HString ws;
    MakeWorkSpaceDirName(wid, ws);
    for (int32_t i = 1; i <= tempFiles; ++i) {
        HString path;
        path.Format("%s%s/%s/%s%d.odbx", GetUserDataDirectory().GetText(), "lr/data", ws.GetText(), "ct", i);
        RemoveFile(path.GetText());
    }
}
