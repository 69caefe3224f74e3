#pragma once
// B-tree maps over text keys: the item HStringItem, the node HStringNode
// ("StringNode"), the plain map HStringMap ("StringMap", equal keys
// allowed), the unique-keyed HUniqueStringMap ("UniqueStringMap") and its
// relation form HUniqueStringRelation ("UniqueStringRelation", links its
// members and keeps their back links).
//
// A text map orders its keys by its comparison mode and may rewrite them
// first by its key normalisation type:
//
// | mode        | order of two keys                                          |
// |-------------|------------------------------------------------------------|
// | 1           | legacy: the keys' Shift_JIS bytes as unsigned bytes         |
// | 2, 0, >= 9  | UTF-8 bytes as unsigned bytes (an empty key sorts first)   |
// | 3 to 8      | the Japanese collator of that type                         |
//
// Normalisation types 2 to 8 pass every key through HString::Normalize of
// that type before it is compared or stored; any other type leaves keys
// alone. Maps read from the old 8-byte record are in mode 1 and keep it
// until a key cannot be encoded in Shift_JIS; the map then re-sorts itself
// in mode 2. New maps start in mode 2.
//
// Item archive (little-endian):
//
// | offset | width  | content                                           |
// |--------|--------|---------------------------------------------------|
// | 0      | uint32 | OID                                               |
// | 4      | 6 + n  | key, archived string (old form read as well)      |
//
// Map archive, new form (16 bytes, always written):
//
// | offset | width  | content                   |
// |--------|--------|---------------------------|
// | 0      | uint16 | 1                         |
// | 2      | uint16 | 0xFFFE                    |
// | 4      | uint32 | root node OID             |
// | 8      | int32  | count                     |
// | 12     | uint16 | key normalisation type    |
// | 14     | uint16 | comparison mode           |
//
// Map archive, old form (8 bytes, only read): int32 count, uint32 root node
// OID. The upper half 0xFFFE of the first int32 tells the new form.
// Node archive: int32 item count, the items, int32 level.

#include <cstdint>

#include "core/HString.h"
#include "objdb/HBTreeCollection.h"
#include "objdb/HBTreeMap.h"
#include "objdb/HBTreeNode.h"
#include "objdb/HPersistItems.h"
#include "objdb/HRelation.h"

class HStringMap;

class HStringItem : public HCollectionItem {
public:
    void Read(HDatabaseBuffer& buffer) override;
    bool Write(HDatabaseBuffer& buffer) const override;
    int32_t GetArchiveSize() const override { return 4 + 6 + key.GetLength(); }

    // The key's Shift_JIS bytes, kept behind the key's text and made when
    // absent (never stored). A key that cannot be encoded keeps empty bytes.
    const char* CacheLegacyBytes();
    // < 0, 0, > 0 as this key orders below, equal to or above the other's
    // under the map's comparison mode.
    int CompareItem(HStringMap* map, HStringItem* other);

    HString key;
};

class HStringNode : public HBTreeNode<HStringItem> {
public:
    explicit HStringNode(HDatabase* database) : HBTreeNode<HStringItem>(database) {}

    const char* GetClassName() override { return "StringNode"; }
    void FillRef(HStringItem* ref) override;
    void LowerRef(HStringItem* ref, HStringItem* item) override;
    int CompareItemKey(const HStringItem* item, const HValue& key) override;
    int CompareItems(const HStringItem* a, const HStringItem* b) override;
    bool OrdersKeysWholly() const override { return true; }

private:
    // Every map of text items is a text map.
    HStringMap* GetStringMap() const;

    // The owner map cast to a text map, kept with the owner it was cast
    // from: an insertion compares items a dozen times a node, and the cast
    // costs more than the comparison. A node handed to another owner casts
    // again; only the owner's pointer itself is compared.
    mutable const HBTreeMap<HStringItem>* m_castOwner = nullptr;
    mutable HStringMap* m_stringMap = nullptr;
};

class HStringMap : public HBTreeMap<HStringItem> {
public:
    explicit HStringMap(HDatabase* database);
    ~HStringMap() override;

    const char* GetClassName() override { return "StringMap"; }
    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    int32_t GetArchiveSize() override;

    HObject* GetRowSet() override { return &m_rowSet; }
    // Texts only.
    int IsValidKey(const HValue& key) override { return key.GetType() == HValue::kString ? 1 : 0; }
    int CompareItemKey(const HStringItem* item, const HValue& key) override;
    void NormalizeKey(HValue& key) override;
    void SetItemKey(HStringItem* item, const HValue& key) override { item->key = key.GetText(); }
    Node* CreateNode() override;
    void GetItemKeyValue(const HStringItem* item, HValue& out) override { out.SetString(item->key); }
    // The template's check, then a mode-1 map whose new key cannot be
    // encoded in Shift_JIS switches to mode 2 and re-sorts itself.
    int OnAddMember(HPersist* object, const HValue& key) override;
    int OnRekeyMember(HStringItem* item, const HValue& key) override;

    // The order of two items under the map's mode.
    int CompareItems(HStringItem* a, HStringItem* b);
    // The Shift_JIS bytes of a search key, cached for the last key text: ""
    // for a non-text or empty key, null when the key cannot be encoded.
    const char* GetLegacySearchBytes(const HValue& key);

    int32_t GetCompareMode() const { return m_compareMode; }
    // Callers that change the mode or the normalisation type call Rebuild
    // afterwards so that the tree follows the new order.
    void SetCompareMode(int32_t mode) { m_compareMode = mode; }
    int32_t GetNormalizeType() const { return m_normalizeType; }
    void SetNormalizeType(int32_t type) { m_normalizeType = type; }

protected:
    // Mode 1 only: leaves the legacy order for good (mode 2, tree re-sorted)
    // when the key text cannot be encoded in Shift_JIS.
    void LeaveLegacyOrderFor(const HValue& key);

    HBTreeCollection<HStringItem> m_rowSet;
    int32_t m_compareMode = 2;
    int32_t m_normalizeType = 1;
    HString m_searchText;
    HByteString m_searchBytes;
};

class HUniqueStringMap : public HStringMap {
public:
    using HStringMap::Insert;
    using HStringMap::Remove;

    explicit HUniqueStringMap(HDatabase* database) : HStringMap(database) {}

    const char* GetClassName() override { return "UniqueStringMap"; }
    // Refused (0) when an entry with the (normalised) key exists already;
    // the object then stays with the caller, unstored.
    int Insert(const HValue& key, HObject* object) override;
    // Removes the entry with the key (its object deleted for a plain map).
    int RemoveKey(const HValue& key) override;
    // The object of the entry with the key (an integer key is taken in its
    // text form), or null.
    HObject* Find(const HValue& key) override;
};

class HUniqueStringRelation : public HUniqueStringMap, public HRelation {
public:
    explicit HUniqueStringRelation(HDatabase* database) : HUniqueStringMap(database) {}

    const char* GetClassName() override { return "UniqueStringRelation"; }
    // Kinds 6 (relation) and 7 (map) besides the stored object.
    void* GetInterface(int kind) override;

    // Members must be stored targets; they get (and lose) a back link to the
    // owner and are never deleted by the map. The legacy order is kept
    // whatever the key.
    int OnAddMember(HPersist* object, const HValue& key) override { return OnAdd(object, key); }
    int OnRemoveMember(HObject* object) override { return OnRemove(object); }
    int OnRekeyMember(HStringItem* item, const HValue& key) override { return OnRekey(item, key); }
};
