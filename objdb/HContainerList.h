#pragma once
// HContainerList ("List"): a stored, ordered list of other stored objects of
// the same database, known by OID and loaded one at a time as a walk or a
// lookup reaches them. The list owns its members: a new object added is
// inserted into the database, and a member removed (or every member, when
// the list itself is removed) is deleted from it. Objects taken in with
// LinkObject are members without that bookkeeping on the way in.
//
// Archive after the record header:
//
// | width  | content                          |
// |--------|----------------------------------|
// | int32  | count                            |
// | uint32 | count member OIDs in list order  |

#include <cstdint>
#include <vector>

#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HPersist.h"
#include "objdb/HPersistItems.h"

class HContainerList : public HPersist, public HCollection, public HIterator {
public:
    explicit HContainerList(HDatabase* database);
    ~HContainerList() override;

    void* GetInterface(int kind) override;
    // "Reverse" (any letter case): a non-zero value walks from the tail.
    void SetPropertyInt(const char* name, int value) override;
    int SetProperty(const char* name, const HValue& value) override;

    const char* GetClassName() override { return "List"; }
    // Hands every member to OnRemoveMember, then deletes the list.
    void Remove() override;
    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    int32_t GetArchiveSize() override;

    // A new member is accepted (and inserted) here; a stored one is refused.
    virtual int OnAddMember(HPersist* member);
    // The member is deleted from the database.
    virtual int OnRemoveMember(HObject* member);

    int GetCount() override;
    int IsEmpty() override;
    int Add(HPersist* member) override;
    int AddHead(HPersist* member) override;
    int AddTail(HPersist* member) override;
    int RemoveOID(uint32_t oid) override;
    int Remove(HPersist* member) override;
    int RemoveHead() override;
    int RemoveTail() override;
    void RemoveAll() override;
    int ContainsOID(uint32_t oid) override;
    int Contains(HPersist* member) override;
    HObject* GetObjectByOID(uint32_t oid) override;
    HObject* GetHead() override;
    HObject* GetTail() override;
    int SetOrder(const std::vector<uint32_t>& oids) override;
    int MoveUp(uint32_t oid) override;
    int MoveDown(uint32_t oid) override;
    int MoveToHead(uint32_t oid) override;
    int MoveToTail(uint32_t oid) override;
    HIterator* GetIterator() override;
    int LinkObject(HPersist* object) override;
    int UnlinkObject(HPersist* object) override;

    int HasNext() override;
    HObject* GetNext() override;

    // The member OIDs in list order.
    std::vector<uint32_t> GetOIDs() const;

protected:
    int AddMember(HPersist* member, bool atHead);
    // A new item of the member at the head or the tail; the list is
    // modified. Running out of memory throws HToolsException OutOfMemory.
    void PlaceItem(HPersist* member, bool atHead);
    // Hands the item's member to OnRemoveMember; when it accepts, the item
    // goes and the list is modified.
    int RemoveItem(HCollectionItem* item);
    // A walk standing on a node that moves ends there.
    void ForgetPosition(HPosition pos)
    {
        if (pos == m_position)
            m_position = nullptr;
    }
    // Moves pos's node just before (or after) anchor's and marks the list
    // modified; 0, with nothing moved, when either is null or both are the
    // same node.
    int MoveNode(HPosition pos, HPosition anchor, bool before);
    HPosition FindFromHead(uint32_t oid) const;
    HPosition FindFromTail(uint32_t oid) const;
    // Empties the list first, then hands each former member to
    // OnRemoveMember: callbacks then never meet a list being walked.
    void ReleaseMembers();
    bool BelongsHere(HPersist* object) const;

    HPersistItems<HCollectionItem> m_items;
    HPosition m_position = nullptr;
    int m_reverse = 0;
    // Set while Remove runs: a member that owns this list (a cycle in a
    // damaged file) removes it again from inside the walk over the members.
    bool m_removing = false;
};
