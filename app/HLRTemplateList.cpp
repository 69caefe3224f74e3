/*
 * Narrows the walk over a stored template list to the members that fit a search, and guards what a
 * category may take in. SetProperty keeps the search text and calls Prepare; HasNext then consults
 * that text at each step and moves the shared m_position past members that do not qualify. The
 * relation class inherits this walk and passes adding and removing on to OnAdd and OnRemove.
 */
#include "app/HLRTemplateList.h"

#include "app/AppClasses.h"
#include "core/HValue.h"

HLRTemplateList::HLRTemplateList(HDatabase* database) : HContainerList(database) { RegisterAppClasses(); }

HLRTemplateList::~HLRTemplateList() = default;

int HLRTemplateList::SetProperty(const char* name, const HValue& value)
{
    if (name != nullptr && HString(name).CompareNoCase("SearchText") == 0) {
        // A request value that is all digits arrives as a number: it is
        // searched for as its text, not taken for "no search".
        SetSearchText(value.IsEmpty() ? HString("") : HString(value.GetText()));
        // The searched places never change, so they are listed once.
        if (GetSearchItems().GetNames().GetCount() == 0) {
            GetSearchItems().Add(HValue("Name"));
            GetSearchItems().Add(HValue("Subject"));
            GetSearchItems().Add(HValue("Data"));
        }
        Prepare();
        return 1;
    }
    return HContainerList::SetProperty(name, value);
}

int HLRTemplateList::HasNext()
{
    HDatabase* database = GetDatabase();
    const bool backwards = m_reverse != 0;
    const bool searching = !GetSearchText().IsEmpty();
    while (m_position != nullptr) {
        // The step is made on a copy, so m_position still stands on the member when it qualifies.
        // With A, B, C and only C matching, the first call moves from A to C, and a second call
        // stays there.
        HPosition next = m_position;
        HCollectionItem* item = backwards ? HContainerList::m_items.GetPrev(next) : HContainerList::m_items.GetNext(next);
        HObject* member = item == nullptr ? nullptr : item->GetObject(database);
        if (member != nullptr && (!searching || MatchObject(member)))
            return 1;
        m_position = next;
    }
    return 0;
}

HLRTemplateRelation::HLRTemplateRelation(HDatabase* database) : HLRTemplateList(database) {}

HLRTemplateRelation::~HLRTemplateRelation() = default;

void* HLRTemplateRelation::GetInterface(int kind)
{
    // The cast comes before the conversion to void*: with two base classes the HRelation part has
    // its own address, which a void* cannot correct later.
    if (kind == kInterfaceRelation)
        return static_cast<HRelation*>(this);
    return HLRTemplateList::GetInterface(kind);
}

int HLRTemplateRelation::OnAddMember(HPersist* member)
{
    if (member == nullptr || member->GetOID() == 0)
        return 0;
    return OnAdd(member, HValue::GetEmptyValue());
}

int HLRTemplateRelation::OnRemoveMember(HObject* member) { return OnRemove(member); }

int HLRTemplateRelation::LinkObject(HPersist*) { return 0; }

int HLRTemplateRelation::UnlinkObject(HPersist*) { return 0; }
