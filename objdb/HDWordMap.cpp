/*
 * Supplies the 32-bit key rules that the generic B-tree code calls back into: how an item is
 * stored, compared and summarised for a parent node. The map adds one-entry-per-key insertion and
 * lookups by key alone, all resting on FindFirst. Comparisons go through DWordKeyDifference, so
 * nodes and map agree on one order.
 */
#include "objdb/HDWordMap.h"

// The node class is registered with its maps, so that every program that
// uses a 32-bit map can also read its nodes back.

void HDWordItem::Read(HDatabaseBuffer& buffer)
{
    oid = buffer.ReadUInt32();
    // The key travels as its raw 32 bits: -1 is written as 0xFFFFFFFF and reads back as -1.
    key = static_cast<int32_t>(buffer.ReadUInt32());
}

bool HDWordItem::Write(HDatabaseBuffer& buffer) const
{
    bool ok = buffer.WriteUInt32(oid);
    // The key is written even when the OID failed; the result is true only if both succeeded.
    return buffer.WriteUInt32(static_cast<uint32_t>(key)) && ok;
}

// ---------------------------------------------------------------------------
// HDWordNode

void HDWordNode::FillRef(HDWordItem* ref)
{
    ref->oid = GetOID();
    ref->object = this;
    // An empty node has no lowest key to offer, so ref keeps the key it had.
    if (HDWordItem* first = GetFirstItem())
        ref->key = first->key;
}

void HDWordNode::LowerRef(HDWordItem* ref, HDWordItem* item)
{
    // The reference only ever moves down: with ref at 10, an item of key 7 gives -3 and lowers it
    // to 7, while 12 changes nothing.
    if (DWordKeyDifference(item->key, ref->key) < 0) {
        ref->key = item->key;
        SetModified();
    }
}

int HDWordNode::CompareItemKey(const HDWordItem* item, const HValue& key)
{
    return DWordKeyDifference(item->key, key.GetInt());
}

int HDWordNode::CompareItems(const HDWordItem* a, const HDWordItem* b) { return DWordKeyDifference(a->key, b->key); }

// ---------------------------------------------------------------------------
// HDWordMap

HDWordMap::HDWordMap(HDatabase* database) : HBTreeMap<HDWordItem>(database) {}

HDWordMap::~HDWordMap() = default;

HObject* HDWordMap::GetRowSet() { return &m_rowSet; }

int HDWordMap::CompareItemKey(const HDWordItem* item, const HValue& key)
{
    return DWordKeyDifference(item->key, key.GetInt());
}

HDWordMap::Node* HDWordMap::CreateNode()
{
    HDatabase* database = GetDatabase();
    if (database == nullptr)
        return nullptr;
    HPersist* made = database->CreateObject("DWordNode");
    Node* node = dynamic_cast<Node*>(made);
    // An object of the wrong class is deleted only once it is off the new-object list, which would
    // otherwise delete it again.
    if (node == nullptr && made != nullptr && database->GetNewObjects().Remove(made))
        delete made;
    return node;
}

int HDWordMap::Insert(const HValue& key, HObject* object)
{
    Node* node = nullptr;
    if (FindFirst(key, node) != nullptr)
        return 0;
    return HBTreeMap<HDWordItem>::Insert(key, object);
}

int HDWordMap::RemoveKey(const HValue& key)
{
    Node* node = nullptr;
    HDWordItem* item = FindFirst(key, node);
    if (item == nullptr)
        return 0;
    // The OID picks out the very entry that was found, not merely some entry with this key.
    return Remove(key, item->oid);
}

HObject* HDWordMap::Find(const HValue& key)
{
    Node* node = nullptr;
    HDWordItem* item = FindFirst(key, node);
    return item == nullptr ? nullptr : item->GetObject(GetDatabase());
}

// ---------------------------------------------------------------------------
// HDWordRelation

void* HDWordRelation::GetInterface(int kind)
{
    // The cast selects the HRelation base before the pointer turns into void*, so a caller must
    // cast it back to exactly that type.
    if (kind == kInterfaceRelation)
        return static_cast<HRelation*>(this);
    return HDWordMap::GetInterface(kind);
}
