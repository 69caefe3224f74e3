/*
 * Stores calendar dates as B-tree keys: items serialise an OID followed by a date, nodes keep the
 * references that parents hold to them, and the map supplies date comparison and node creation to
 * the generic tree code. Nodes and map compare keys the same way, by the date taken from the
 * value, so a search descends in the order the items were placed.
 */
#include "objdb/HDateMap.h"

// The node class is registered with its maps, so that every program that
// uses a date map can also read its nodes back.

void HDateItem::Read(HDatabaseBuffer& buffer)
{
    oid = buffer.ReadUInt32();
    key.Read(buffer);
}

bool HDateItem::Write(HDatabaseBuffer& buffer) const
{
    // The key is written even when the OID failed; putting ok first in the return would skip it.
    bool ok = buffer.WriteUInt32(oid);
    return key.Write(buffer) && ok;
}

void HDateNode::FillRef(HDateItem* ref)
{
    ref->oid = GetOID();
    ref->object = this;
    // An empty node has no first key, so the ref keeps the one it had.
    if (HDateItem* first = GetFirstItem())
        ref->key = first->key;
}

void HDateNode::LowerRef(HDateItem* ref, HDateItem* item)
{
    if (item->key.Compare(ref->key) < 0) {
        ref->key = item->key;
        SetModified();
    }
}

int HDateNode::CompareItemKey(const HDateItem* item, const HValue& key)
{
    return item->key.Compare(key.GetDate().date);
}

int HDateNode::CompareItems(const HDateItem* a, const HDateItem* b)
{
    return a->key.Compare(b->key);
}

HDateMap::HDateMap(HDatabase* database) : HBTreeMap<HDateItem>(database), m_rowSet(this) {}

HDateMap::~HDateMap() = default;

int HDateMap::CompareItemKey(const HDateItem* item, const HValue& key)
{
    return item->key.Compare(key.GetDate().date);
}

HDateMap::Node* HDateMap::CreateNode()
{
    HDatabase* database = GetDatabase();
    if (database == nullptr)
        return nullptr;
    HPersist* made = database->CreateObject("DateNode");
    Node* node = dynamic_cast<Node*>(made);
    // A wrongly typed object is deleted only if it could be taken out of the database's new
    // objects, which would otherwise keep a dangling pointer.
    if (node == nullptr && made != nullptr && database->GetNewObjects().Remove(made))
        delete made;
    return node;
}

void* HDateRelation::GetInterface(int kind)
{
    // The cast moves the pointer to the HRelation base; ToRelation casts the void pointer straight
    // back to that type, so returning plain this would give a wrong address.
    if (kind == kInterfaceRelation)
        return static_cast<HRelation*>(this);
    return HDateMap::GetInterface(kind);
}
