/*
 * Supplies the storage, archive form and key upkeep of time-stamp items in a B-tree. An item freed
 * on a thread goes onto that thread's list, and later allocations there take from it before asking
 * the heap. A reference to a node carries the key of the node's first item: FillRef copies it, and
 * LowerRef brings it down for a smaller one.
 */
#include "objdb/HTimeStampMap.h"

// The node class is registered with its maps, so that every program that
// uses a time-stamp map can also read its nodes back.

#if !defined(LR_ASAN)
namespace {

// A freed item's block, on the list of blocks to use again.
struct FreeItemBlock {
    FreeItemBlock* next;
};

thread_local FreeItemBlock* t_freeItems = nullptr;

}  // namespace

void* HTimeStampItem::operator new(size_t size)
{
    // The list holds blocks of exactly this size, so a larger derived item must come from the
    // heap.
    if (size == sizeof(HTimeStampItem) && t_freeItems != nullptr) {
        FreeItemBlock* block = t_freeItems;
        t_freeItems = block->next;
        return block;
    }
    return ::operator new(size);
}

void* HTimeStampItem::operator new(size_t size, const std::nothrow_t&) noexcept
{
    if (size == sizeof(HTimeStampItem) && t_freeItems != nullptr) {
        FreeItemBlock* block = t_freeItems;
        t_freeItems = block->next;
        return block;
    }
    return ::operator new(size, std::nothrow);
}

void HTimeStampItem::operator delete(void* memory, size_t size) noexcept
{
    if (memory == nullptr)
        return;
    if (size != sizeof(HTimeStampItem)) {
        ::operator delete(memory);
        return;
    }
    auto* block = static_cast<FreeItemBlock*>(memory);
    block->next = t_freeItems;
    t_freeItems = block;
}
#endif

void HTimeStampItem::Read(HDatabaseBuffer& buffer)
{
    oid = buffer.ReadUInt32();
    key = buffer.ReadInt32();
}

bool HTimeStampItem::Write(HDatabaseBuffer& buffer) const
{
    bool ok = buffer.WriteUInt32(oid);
    // The key is written even when the OID failed; either failure gives false.
    return buffer.WriteInt32(key) && ok;
}

void HTimeStampNode::FillRef(HTimeStampItem* ref)
{
    ref->oid = GetOID();
    ref->object = this;
    // With no first item, the reference keeps the key it had.
    if (HTimeStampItem* first = GetFirstItem())
        ref->key = first->key;
}

void HTimeStampNode::LowerRef(HTimeStampItem* ref, HTimeStampItem* item)
{
    // A reference at 100 given an item at -5 becomes -5; an equal or larger key changes nothing.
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
    // An object of another class is deleted only after leaving the new-object list, which would
    // otherwise keep a dangling pointer.
    if (node == nullptr && made != nullptr && database->GetNewObjects().Remove(made))
        delete made;
    return node;
}

void* HTimeStampRelation::GetInterface(int kind)
{
    // The cast must precede the conversion to void*, since the HRelation base lies at its own
    // address within the object.
    if (kind == kInterfaceRelation)
        return static_cast<HRelation*>(this);
    return HTimeStampMap::GetInterface(kind);
}
