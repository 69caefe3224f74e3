#pragma once
// HTreeSet ("TreeSet"): a 32-bit map in which every entry's key is its
// object's OID, shown to templates as a collection (interface kind 5; its
// map face is used only from inside, kind 7 answers null). A plain set owns
// its members: Add inserts a new object into the database and removing an
// entry deletes the object; LinkObject / UnlinkObject index a stored object
// without that ownership. HRelationSet ("RelationSet") links its members
// and keeps their back links instead (kinds 5 and 6).
//
// Archive: that of the 32-bit map (int32 count, uint32 root node OID); the
// nodes are "DWordNode" records.
//
// Walk: GetIterator places the root's cursor on its first item in the set's
// direction (Reverse 1, the default: highest OID first) and yields every
// entry, null for an object that cannot be loaded.

#include <cstdint>
#include <vector>

#include "objdb/HCollection.h"
#include "objdb/HDWordMap.h"
#include "objdb/HRelation.h"

class HTreeSet : public HDWordMap, public HCollection {
public:
    using HDWordMap::Add;
    using HDWordMap::Contains;
    using HDWordMap::Remove;

    explicit HTreeSet(HDatabase* database) : HDWordMap(database) {}

    const char* GetClassName() override { return "TreeSet"; }
    // Kind 5 answers the collection face; kind 7 null; the rest as a
    // stored object.
    void* GetInterface(int kind) override;

    // ---- HCollection face
    int GetCount() override { return HDWordMap::GetCount(); }
    int IsEmpty() override { return HDWordMap::GetCount() == 0 ? 1 : 0; }
    // A new object of this database, inserted and owned (a relation set:
    // a stored target, linked).
    int Add(HPersist* object) override;
    // The entry goes; the object is deleted (plain set) or unlinked.
    int RemoveOID(uint32_t oid) override;
    int Remove(HPersist* object) override;
    void RemoveAll() override { Clear(); }
    int ContainsOID(uint32_t oid) override;
    int Contains(HPersist* object) override;
    HObject* GetObjectByOID(uint32_t oid) override;
    // Indexes a stored object of this database without owning it.
    int LinkObject(HPersist* object) override;
    // Drops the entry of such an object; the object stays.
    int UnlinkObject(HPersist* object) override;

    // The collection's and the map's walk (see above).
    HIterator* GetIterator() override;
    // HToolsException 1 when the root is not loaded.
    HObject* GetNext() override;

    // The member OIDs in the set's walk order (for tests and tools).
    std::vector<uint32_t> GetOIDs();

private:
    bool IsOwnStored(HPersist* object) const
    {
        return object != nullptr && object->GetOID() != 0 && object->GetDatabase() == GetDatabase();
    }
};

class HRelationSet : public HTreeSet, public HRelation {
public:
    explicit HRelationSet(HDatabase* database) : HTreeSet(database) {}

    const char* GetClassName() override { return "RelationSet"; }
    // Kinds 5 and 6; not 7.
    void* GetInterface(int kind) override;

    int OnAddMember(HPersist* object, const HValue& key) override { return OnAdd(object, key); }
    int OnRemoveMember(HObject* object) override { return OnRemove(object); }
    int OnRekeyMember(HDWordItem* item, const HValue& key) override { return OnRekey(item, key); }
};
