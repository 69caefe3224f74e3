#include "objdb/HTimeStampMap.h"

// The node class is registered with its maps, so that every program that
// uses a time-stamp map can also read its nodes back.

void HTimeStampItem::Read(HDatabaseBuffer& buffer)
{
    oid = buffer.ReadUInt32();
    key = buffer.ReadInt32();
}

bool HTimeStampItem::Write(HDatabaseBuffer& buffer) const
{
    bool ok = buffer.WriteUInt32(oid);
    return buffer.WriteInt32(key) && ok;
}

void HTimeStampNode::FillRef(HTimeStampItem* ref)
{
    ref->oid = GetOID();
    ref->object = this;
    if (HTimeStampItem* first = GetFirstItem())
        ref->key = first->key;
}

void HTimeStampNode::LowerRef(HTimeStampItem* ref, HTimeStampItem* item)
{
    if (item->key < ref->key) {
        ref->key = item->key;
        SetModified();
    }
}

HTimeStampMap::HTimeStampMap(HDatabase* database) : HBTreeMap<HTimeStampItem>(database), m_rowSet(this) {}

HTimeStampMap::~HTimeStampMap() = default;

HTimeStampMap::Node* HTimeStampMap::CreateNode()
{
    HDatabase* database = GetDatabase();
    if (database == nullptr)
        return nullptr;
    HPersist* made = database->CreateObject("TimeStampNode");
    Node* node = dynamic_cast<Node*>(made);
    if (node == nullptr && made != nullptr && database->GetNewObjects().Remove(made))
        delete made;
    return node;
}

void* HTimeStampRelation::GetInterface(int kind)
{
    if (kind == kInterfaceRelation)
        return static_cast<HRelation*>(this);
    return HTimeStampMap::GetInterface(kind);
}
