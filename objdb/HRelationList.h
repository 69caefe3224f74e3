#pragma once
// HRelationList ("Relation"): the container of a one-to-many (kind 2) or
// many-to-many (kind 3) relation. It never owns its members: adding one
// gives the member its back link to the list's owner, removing one (or the
// whole list) takes the back link away. The list is owned by the target
// whose relation made it and is bound to that owner once.

#include "objdb/HContainerList.h"
#include "objdb/HRelation.h"

class HRelationList : public HContainerList, public HRelation {
public:
    explicit HRelationList(HDatabase* database);
    ~HRelationList() override;

    void* GetInterface(int kind) override;
    const char* GetClassName() override { return "Relation"; }
    int OnAddMember(HPersist* member) override;
    int OnRemoveMember(HObject* member) override;
    // Members always come with their back links: plain linking is refused.
    int LinkObject(HPersist* object) override;
    int UnlinkObject(HPersist* object) override;
};
