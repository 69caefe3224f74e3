#pragma once
// B-tree maps over time stamps: the item HTimeStampItem, the node
// HTimeStampNode ("TimeStampNode"), the plain map HTimeStampMap
// ("TimeStampMap", owns its objects) and the relation map
// HTimeStampRelation ("TimeStampRelation", links its members and keeps
// their back links).
//
// Keys are signed 32-bit seconds since 1970 (time-stamp values, type 4),
// ordered by a true signed comparison, so times before 1970 come first.
// Items with equal keys keep their insertion order. A new map walks newest
// first ("Reverse" 1).
//
// Item archive (8 bytes, little-endian):
//
// | offset | width  | content       |
// |--------|--------|---------------|
// | 0      | uint32 | OID           |
// | 4      | int32  | key (seconds) |
//
// Map archive (8 bytes): int32 count, uint32 root node OID.
// Node archive: int32 item count, the items, int32 level.

#include <cstddef>
#include <cstdint>
#include <new>

#include "objdb/HBTreeCollection.h"
#include "objdb/HBTreeMap.h"
#include "objdb/HBTreeNode.h"
#include "objdb/HPersistItems.h"
#include "objdb/HRelation.h"

class HTimeStampItem : public HCollectionItem {
public:
    void Read(HDatabaseBuffer& buffer) override;
    bool Write(HDatabaseBuffer& buffer) const override;
    int32_t GetArchiveSize() const override { return 8; }

    // A node read brings in its items one by one and a closed file lets
    // them go the same way: their blocks go back to a list of this thread's
    // to be taken again, not to the heap. (Not in sanitizer builds, which
    // are to see every item freed.)
#if !defined(LR_ASAN)
    static void* operator new(size_t size);
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* memory, size_t size) noexcept;
#endif

    int32_t key = 0;
};

// The seconds a value stands for as a time-stamp key: those of a time stamp,
// 0 for every other value.
inline int32_t TimeStampKeyOf(const HValue& value)
{
    return value.GetType() == HValue::kTimeStamp ? value.GetTimeStampRef() : 0;
}

// -1, 0 or 1 by signed comparison.
inline int CompareTimeStampKeys(int32_t a, int32_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

class HTimeStampNode : public HBTreeNode<HTimeStampItem> {
public:
    explicit HTimeStampNode(HDatabase* database) : HBTreeNode<HTimeStampItem>(database) {}

    const char* GetClassName() override { return "TimeStampNode"; }
    void FillRef(HTimeStampItem* ref) override;
    void LowerRef(HTimeStampItem* ref, HTimeStampItem* item) override;
    int CompareItemKey(const HTimeStampItem* item, const HValue& key) override
    {
        return CompareTimeStampKeys(item->key, TimeStampKeyOf(key));
    }
    int CompareItems(const HTimeStampItem* a, const HTimeStampItem* b) override
    {
        return CompareTimeStampKeys(a->key, b->key);
    }
};

class HTimeStampMap : public HBTreeMap<HTimeStampItem> {
public:
    explicit HTimeStampMap(HDatabase* database);
    ~HTimeStampMap() override;

    const char* GetClassName() override { return "TimeStampMap"; }
    HObject* GetRowSet() override { return &m_rowSet; }
    // Time stamps only.
    int IsValidKey(const HValue& key) override { return key.GetType() == HValue::kTimeStamp ? 1 : 0; }
    int CompareItemKey(const HTimeStampItem* item, const HValue& key) override
    {
        return CompareTimeStampKeys(item->key, TimeStampKeyOf(key));
    }
    void SetItemKey(HTimeStampItem* item, const HValue& key) override { item->key = TimeStampKeyOf(key); }
    Node* CreateNode() override;
    void GetItemKeyValue(const HTimeStampItem* item, HValue& out) override { out.SetTimeStamp(item->key); }

protected:
    HBTreeCollection<HTimeStampItem> m_rowSet;
};

class HTimeStampRelation : public HTimeStampMap, public HRelation {
public:
    explicit HTimeStampRelation(HDatabase* database) : HTimeStampMap(database) {}

    const char* GetClassName() override { return "TimeStampRelation"; }
    // Kinds 6 (relation) and 7 (map) besides the stored object.
    void* GetInterface(int kind) override;

    // Members must be stored targets; they get (and lose) a back link to the
    // owner and are never deleted by the map.
    int OnAddMember(HPersist* object, const HValue& key) override { return OnAdd(object, key); }
    int OnRemoveMember(HObject* object) override { return OnRemove(object); }
    int OnRekeyMember(HTimeStampItem* item, const HValue& key) override { return OnRekey(item, key); }
};
