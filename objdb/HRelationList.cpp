/*
 * Passes the container's member events on to the reverse-link code and refuses plain linking,
 * which would bypass it.
 */
#include "objdb/HRelationList.h"

#include "core/HValue.h"

HRelationList::HRelationList(HDatabase* database) : HContainerList(database) {}

HRelationList::~HRelationList() = default;

void* HRelationList::GetInterface(int kind)
{
    // Cast before the pointer turns into void*: the HRelation base need not start at the list's
    // own address.
    if (kind == kInterfaceRelation)
        return static_cast<HRelation*>(this);
    return HContainerList::GetInterface(kind);
}

// A list has no member keys, so OnAdd gets the empty value.
int HRelationList::OnAddMember(HPersist* member) { return OnAdd(member, HValue::GetEmptyValue()); }

int HRelationList::OnRemoveMember(HObject* member) { return OnRemove(member); }

int HRelationList::LinkObject(HPersist*) { return 0; }

int HRelationList::UnlinkObject(HPersist*) { return 0; }
