#pragma once
// B-tree maps over 32-bit integer keys: the item HDWordItem, the node
// HDWordNode ("DWordNode"), the plain map HDWordMap ("DWordMap", owns its
// objects, one entry per key through Insert) and the relation map
// HDWordRelation ("DWordRelation", links its members and keeps their back
// links).
//
// Key order: a >= b when the 32-bit wrapping difference (a - b) is zero or
// positive. Keys less than 2^31 apart order as signed integers; stored trees
// are ordered by this rule, so two keys exactly 2^31 apart each count as the
// smaller one in whichever test it stands first.
//
// Item archive (8 bytes, little-endian):
//
// | offset | width  | content |
// |--------|--------|---------|
// | 0      | uint32 | OID     |
// | 4      | uint32 | key     |
//
// Map archive (8 bytes): int32 count, uint32 root node OID.
// Node archive: int32 item count, the items, int32 level.

#include <cstdint>

#include "objdb/HBTreeCollection.h"
#include "objdb/HBTreeMap.h"
#include "objdb/HBTreeNode.h"
#include "objdb/HPersistItems.h"
#include "objdb/HRelation.h"

class HDWordItem : public HCollectionItem {
public:
    void Read(HDatabaseBuffer& buffer) override;
    bool Write(HDatabaseBuffer& buffer) const override;
    int32_t GetArchiveSize() const override { return 8; }

    int32_t key = 0;
};

// The sign of the 32-bit wrapping difference a - b: < 0, 0 or > 0.
inline int32_t DWordKeyDifference(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

class HDWordNode : public HBTreeNode<HDWordItem> {
public:
    explicit HDWordNode(HDatabase* database) : HBTreeNode<HDWordItem>(database) {}

    const char* GetClassName() override { return "DWordNode"; }
    void FillRef(HDWordItem* ref) override;
    void LowerRef(HDWordItem* ref, HDWordItem* item) override;
    int CompareItemKey(const HDWordItem* item, const HValue& key) override;
    int CompareItems(const HDWordItem* a, const HDWordItem* b) override;
};

class HDWordMap : public HBTreeMap<HDWordItem> {
public:
    using HBTreeMap<HDWordItem>::Insert;
    using HBTreeMap<HDWordItem>::Remove;

    explicit HDWordMap(HDatabase* database);
    ~HDWordMap() override;

    const char* GetClassName() override { return "DWordMap"; }

    // The map's embedded cursor ("RowSet"); it lives and dies with the map.
    HObject* GetRowSet() override;
    // Integers only.
    int IsValidKey(const HValue& key) override { return key.GetType() == HValue::kInt ? 1 : 0; }
    int CompareItemKey(const HDWordItem* item, const HValue& key) override;
    void SetItemKey(HDWordItem* item, const HValue& key) override { item->key = key.GetInt(); }
    Node* CreateNode() override;
    void GetItemKeyValue(const HDWordItem* item, HValue& out) override { out.SetInt(item->key); }

    // Refused (0) when an entry with the key exists already; the object then
    // stays with the caller, unstored.
    int Insert(const HValue& key, HObject* object) override;
    // Removes the most recent entry with the key (its object deleted for a
    // plain map); 0 when none.
    int RemoveKey(const HValue& key) override;
    // The object of the most recent entry with the key, or null.
    HObject* Find(const HValue& key) override;

protected:
    HBTreeCollection<HDWordItem> m_rowSet{this};
};

class HDWordRelation : public HDWordMap, public HRelation {
public:
    explicit HDWordRelation(HDatabase* database) : HDWordMap(database) {}

    const char* GetClassName() override { return "DWordRelation"; }
    // Kinds 6 (relation) and 7 (map) besides the stored object.
    void* GetInterface(int kind) override;

    // Members must be stored targets; they receive (and lose) a back link
    // to the owner and are never deleted by the map.
    int OnAddMember(HPersist* object, const HValue& key) override { return OnAdd(object, key); }
    int OnRemoveMember(HObject* object) override { return OnRemove(object); }
    int OnRekeyMember(HDWordItem* item, const HValue& key) override { return OnRekey(item, key); }
};
