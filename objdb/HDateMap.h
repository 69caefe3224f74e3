#pragma once
// B-tree maps over calendar dates: the item HDateItem, the node HDateNode
// ("DateNode"), the plain map HDateMap ("DateMap", owns its objects) and the
// relation map HDateRelation ("DateRelation", links its members and keeps
// their back links).
//
// Keys are HDate values ordered by year, then month, then day, each as the
// signed number it is: the unset date (year -32768) comes first, an unset
// month or day (-1) before 1. Items with equal keys keep their insertion
// order. Only date values (type 5) are keys for insert, add, re-key and
// find; seeking takes the date any value gives (the local date of a time
// stamp, the date of a date-time, the unset date otherwise). A new map walks
// from the latest date down ("Reverse" 1).
//
// Item archive (8 bytes, little-endian):
//
// | offset | width  | content |
// |--------|--------|---------|
// | 0      | uint32 | OID     |
// | 4      | int16  | year    |
// | 6      | int8   | month   |
// | 7      | int8   | day     |
//
// Map archive (8 bytes): int32 count, uint32 root node OID.
// Node archive: int32 item count, the items, int32 level.

#include <cstdint>

#include "core/HDateTime.h"
#include "objdb/HBTreeCollection.h"
#include "objdb/HBTreeMap.h"
#include "objdb/HBTreeNode.h"
#include "objdb/HPersistItems.h"
#include "objdb/HRelation.h"

class HDateItem : public HCollectionItem {
public:
    void Read(HDatabaseBuffer& buffer) override;
    bool Write(HDatabaseBuffer& buffer) const override;
    int32_t GetArchiveSize() const override { return 8; }

    // A new item holds the unset date.
    HDate key;
};

class HDateNode : public HBTreeNode<HDateItem> {
public:
    explicit HDateNode(HDatabase* database) : HBTreeNode<HDateItem>(database) {}

    const char* GetClassName() override { return "DateNode"; }
    void FillRef(HDateItem* ref) override;
    void LowerRef(HDateItem* ref, HDateItem* item) override;
    int CompareItemKey(const HDateItem* item, const HValue& key) override;
    int CompareItems(const HDateItem* a, const HDateItem* b) override;
};

class HDateMap : public HBTreeMap<HDateItem> {
public:
    explicit HDateMap(HDatabase* database);
    ~HDateMap() override;

    const char* GetClassName() override { return "DateMap"; }
    HObject* GetRowSet() override { return &m_rowSet; }
    // Dates only.
    int IsValidKey(const HValue& key) override { return key.GetType() == HValue::kDate ? 1 : 0; }
    int CompareItemKey(const HDateItem* item, const HValue& key) override;
    void SetItemKey(HDateItem* item, const HValue& key) override { item->key = key.GetDate().date; }
    Node* CreateNode() override;
    // A date value; its time half is zero.
    void GetItemKeyValue(const HDateItem* item, HValue& out) override { out.SetDate(item->key); }

protected:
    HBTreeCollection<HDateItem> m_rowSet;
};

class HDateRelation : public HDateMap, public HRelation {
public:
    explicit HDateRelation(HDatabase* database) : HDateMap(database) {}

    const char* GetClassName() override { return "DateRelation"; }
    // Kinds 6 (relation) and 7 (map) besides the stored object.
    void* GetInterface(int kind) override;

    // Members must be stored targets; they get (and lose) a back link to the
    // owner and are never deleted by the map.
    int OnAddMember(HPersist* object, const HValue& key) override { return OnAdd(object, key); }
    int OnRemoveMember(HObject* object) override { return OnRemove(object); }
    int OnRekeyMember(HDateItem* item, const HValue& key) override { return OnRekey(item, key); }
};
