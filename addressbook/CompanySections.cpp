/*
 * Edits the sections of a company record, remembers which of them a user has folded, and sorts the
 * persons in them. An editing call loads the company record, finds the section by its object id
 * and changes the stored collections in place. A person's entry stays in "Persons" while "Member"
 * relations place it, so moving it between sections touches those relations alone. Folding lives
 * apart in the user's own settings.
 */
#include "addressbook/CompanySections.h"

#include <algorithm>
#include <string>
#include <vector>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/PropertyNames.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "core/TextUtils.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HObject.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "system/SystemAccess.h"

namespace {

HObject* CompanyRecord(uint32_t wid, uint32_t cid, uint32_t dbid)
{
    // GetCustomerData takes the database id before the customer id, the reverse of the parameters
    // here; both are uint32_t, so a swap would compile unnoticed.
    HObject* record = GetCustomerData(wid, dbid, cid, true);
    if (record == nullptr)
        throw HLRException(LrError::CustomerNotFound, __FILE__, __LINE__);
    return record;
}

HObject* SectionList(HObject* company) { return GetChildObject(company, "Sections", kInterfaceCollection, "List"); }

HObject* SectionOrThrow(HObject* company, uint32_t sectionId)
{
    HObject* section = FindCompanySection(company, sectionId);
    if (section == nullptr)
        throw HLRException(LrError::SectionNotFound, __FILE__, __LINE__);
    return section;
}

void CheckName(const char* name)
{
    // Callers run this before they create or rename anything, so a refused name leaves the stored
    // sections as they were.
    if (name == nullptr || IsBlankText(name))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
}

// The holder of the user's folded sections of a company.
HObject* FoldHolder(uint32_t wid, int32_t companyCid, bool create)
{
    HObject* map = GetChildObject(GetPersonalCustomerSettings(wid), "Company", kInterfaceMap, "DWordMap");
    HValue key;
    key.SetInt(companyCid);
    HObject* holder = ToMap(map)->Find(key);
    if (holder != nullptr || !create)
        return holder;
    // A new holder is returned only once the map has taken it; otherwise folded ids would go to an
    // object no later lookup finds.
    holder = CreateStoredObject("Object", map);
    if (ToMap(map)->Insert(key, holder) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    return holder;
}

}  // namespace

HObject* FindCompanySection(HObject* company, uint32_t sectionId)
{
    HCollection* sections = ToCollection(company->GetObject("Sections"));
    return sections == nullptr || sectionId == 0 ? nullptr : sections->GetObjectByOID(sectionId);
}

HObject* GetMemberRelation(HObject* owner) { return GetRelationObject(owner, "Member", 2, "Section", "Relation"); }

HObject* FindPersonEntry(HObject* company, uint32_t personCid)
{
    for (HObject* entry : GetCollectionMembers(company->GetObject("Persons"))) {
        if (entry->GetProperty(CustomerProp::CID).GetDWord() == personCid)
            return entry;
    }
    return nullptr;
}

void DetachPersonEntry(HObject* company, HObject* entry)
{
    const uint32_t oid = entry->GetOID();
    std::vector<HObject*> owners{company};
    for (HObject* section : GetCollectionMembers(company->GetObject("Sections")))
        owners.push_back(section);
    for (HObject* owner : owners) {
        // An owner without a member relation is passed over. The loop does not stop at the first
        // hit, so the entry ends up in none of the owners' relations.
        HTarget* target = ToTarget(owner);
        HCollection* members = target != nullptr ? ToCollection(target->GetRelation("Member", 2)) : nullptr;
        if (members != nullptr && members->ContainsOID(oid))
            members->RemoveOID(oid);
    }
}

bool RemovePersonEntry(HObject* company, uint32_t personCid)
{
    HObject* entry = FindPersonEntry(company, personCid);
    if (entry == nullptr)
        return false;
    // The relations are cleared first; taking the entry out of "Persons" before that would leave a
    // relation naming an entry the company no longer lists.
    DetachPersonEntry(company, entry);
    ToCollection(company->GetObject("Persons"))->RemoveOID(entry->GetOID());
    return true;
}

uint32_t AddSection(uint32_t wid, uint32_t cid, uint32_t dbid, const char* name)
{
    HObject* company = CompanyRecord(wid, cid, dbid);
    CheckName(name);
    HObject* sections = SectionList(company);
    HObject* section = CreateStoredObject("Object", sections);
    if (ToCollection(sections)->Add(ToPersist(section)) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    section->SetPropertyCString(CustomerProp::Name, name);
    return section->GetOID();
}

void ModifySection(uint32_t wid, uint32_t cid, uint32_t dbid, uint32_t sectionId, const char* name)
{
    HObject* section = SectionOrThrow(CompanyRecord(wid, cid, dbid), sectionId);
    CheckName(name);
    section->SetPropertyCString(CustomerProp::Name, name);
}

void DeleteSection(uint32_t wid, uint32_t cid, uint32_t dbid, uint32_t sectionId)
{
    HObject* company = CompanyRecord(wid, cid, dbid);
    HObject* section = SectionOrThrow(company, sectionId);
    HCollection* members = ToCollection(GetMemberRelation(section));
    HCollection* own = ToCollection(GetMemberRelation(company));
    // Each pass takes the head out, so asking again yields the next member: with A and B, A moves,
    // then B, then the section goes. A failed move throws before the section leaves the list, so
    // members not yet moved still have their section.
    while (HObject* member = members->GetHead()) {
        HPersist* persist = ToPersist(member);
        if (members->Remove(persist) == 0 || own->Add(persist) == 0)
            throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    }
    ToCollection(SectionList(company))->RemoveOID(sectionId);
}

void CloseSection(uint32_t wid, int32_t companyCid, uint32_t sectionId)
{
    if (companyCid <= 0 || sectionId == 0)
        return;
    HObject* holder = FoldHolder(wid, companyCid, true);
    HVector* folded = ToVector(GetChildObject(holder, "FIDs", kInterfaceVector, "Items"));
    HValue id;
    // OpenSection converts the id the same way, so it removes the value stored here. The IndexOf
    // test prevents duplicates: closing section 7 twice stores 7 once.
    id.SetInt(static_cast<int32_t>(sectionId));
    if (folded->IndexOf(id) < 0)
        folded->Add(id);
}

void OpenSection(uint32_t wid, int32_t companyCid, uint32_t sectionId)
{
    if (companyCid <= 0 || sectionId == 0)
        return;
    // Opening creates no holder: without one the company has no folded sections to remove.
    HObject* holder = FoldHolder(wid, companyCid, false);
    HVector* folded = holder == nullptr ? nullptr : ToVector(holder->GetObject("FIDs"));
    if (folded == nullptr)
        return;
    HValue id;
    id.SetInt(static_cast<int32_t>(sectionId));
    folded->RemoveValue(id);
}

void SortPersons(uint32_t wid, uint32_t cid, uint32_t dbid, uint32_t sectionId)
{
    HObject* definition = GetPersonDefinition(wid, false);
    HObject* switches = definition->GetObject("Section");
    // Without a "Section" object, sections count as switched on. When they are off, sectionId is
    // ignored and the whole "Persons" list is sorted.
    const bool disabled = switches != nullptr && switches->GetProperty(CustomerProp::Disable).GetInt() != 0;
    HObject* company = GetCustomerData(wid, dbid, cid, true);
    if (company == nullptr)
        return;
    HObject* list = nullptr;
    if (disabled)
        list = GetChildObject(company, "Persons", kInterfaceCollection, "List");
    else
        list = GetMemberRelation(sectionId == 0 ? company : SectionOrThrow(company, sectionId));
    HCollection* members = ToCollection(list);

    struct Member {
        std::string key;
        uint32_t oid;
    };
    std::vector<Member> order;
    HIterator* it = members->GetIterator();
    while (it->HasNext()) {
        HObject* entry = it->GetNext();
        if (entry == nullptr)
            continue;
        // The person's record may be in another database than the company's, hence the entry's
        // DBID instead of the dbid argument.
        HObject* person = GetCustomerData(wid, entry->GetProperty(CustomerProp::DBID).GetDWord(),
                                          entry->GetProperty(CustomerProp::CID).GetDWord(), false);
        // A person whose record is missing gets an empty key, which sorts ahead of the others:
        // readings "b", none and "a" come out as none, "a", "b". The entry is kept so that its id
        // is still part of the order given to SetOrder.
        HString key = person != nullptr ? person->GetProperty(CustomerProp::YomiKey).GetText() : HString();
        key.Normalize(5);
        order.push_back({key.GetText(), entry->GetOID()});
    }
    // Byte order of the keys; equal keys keep the order they had.
    std::stable_sort(order.begin(), order.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
    std::vector<uint32_t> oids;
    for (const Member& member : order)
        oids.push_back(member.oid);
    if (!oids.empty() && members->SetOrder(oids) == 0)
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
}
