#pragma once
// The stored lists of templates.
//
// HLRTemplateList ("LRTemplateList"): the templates of a workspace. It owns
// its members as HContainerList does (a template added is stored, one
// removed is deleted) and carries a search: with "SearchText" set, a walk
// yields only the templates whose "Name", "Subject" or "Data" contains the
// search terms. The search is not stored; a list read back has none. Its
// record is that of HContainerList.
//
// HLRTemplateRelation ("LRTemplateRelation"): the templates of one category
// (relation "Templates", reverse name "Category"). It holds templates that
// are stored in the workspace list: adding one links it back to the
// category, removing one takes the link away and leaves the template
// stored.

#include "objdb/HContainerList.h"
#include "objdb/HRelation.h"
#include "objdb/HSearch.h"

class HLRTemplateList : public HContainerList, public HSearch {
public:
    explicit HLRTemplateList(HDatabase* database);
    ~HLRTemplateList() override;

    // "SearchText" (any letter case) sets the search text and searches the
    // properties "Name", "Subject" and "Data"; other names go to the list.
    int SetProperty(const char* name, const HValue& value) override;
    const char* GetClassName() override { return "LRTemplateList"; }
    // Stands on the next member that can be loaded and, with a search text,
    // matches it.
    int HasNext() override;
};

class HLRTemplateRelation : public HLRTemplateList, public HRelation {
public:
    explicit HLRTemplateRelation(HDatabase* database);
    ~HLRTemplateRelation() override;

    void* GetInterface(int kind) override;
    const char* GetClassName() override { return "LRTemplateRelation"; }
    // A stored member gets its back link to the owner; an unstored one is
    // refused.
    int OnAddMember(HPersist* member) override;
    // The back link goes; the member stays stored.
    int OnRemoveMember(HObject* member) override;
    // Members always come with their back links: plain linking is refused.
    int LinkObject(HPersist* object) override;
    int UnlinkObject(HPersist* object) override;
};
