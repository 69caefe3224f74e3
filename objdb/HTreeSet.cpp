/*
 * Turns the 32-bit map into a set by using each member's OID as its key. Membership calls build
 * that key and pass it to the map, after checking that a given object is stored in the same
 * database. Walks use the cursor in the root node, so GetIterator must load the root before
 * GetNext, and GetOIDs shares that cursor.
 */
#include "core/ErrorCodes.h"
#include "objdb/HTreeSet.h"

namespace {

HValue OIDKey(uint32_t oid)
{
    HValue key;
    // OIDs from 0x80000000 up become negative keys, 0xFFFFFFFF becoming -1. Add makes the same
    // cast for item->key, so look-ups find what it stored.
    key.SetInt(static_cast<int32_t>(oid));
    return key;
}

}  // namespace

void* HTreeSet::GetInterface(int kind)
{
    if (kind == kInterfaceCollection)
        return static_cast<HCollection*>(this);
    // Must come before the base call, so that the map face is refused whatever the base would
    // answer.
    if (kind == kInterfaceMap)
        return nullptr;
    return HDWordMap::GetInterface(kind);
}

int HTreeSet::Add(HPersist* object)
{
    if (GetOID() == 0 || object == nullptr || object->GetDatabase() != GetDatabase())
        return 0;
    // The hook may refuse the member; nothing has been counted or inserted by then.
    if (!OnAddMember(object, HValue::GetEmptyValue()))
        return 0;
    m_count++;
    SetModified();
    HDWordItem* item = Node::NewItem();
    item->oid = object->GetOID();
    item->object = object;
    item->key = static_cast<int32_t>(object->GetOID());
    if (InsertItem(item) != 0)
        delete item;
    return 1;
}

int HTreeSet::RemoveOID(uint32_t oid) { return HDWordMap::Remove(OIDKey(oid), oid); }

int HTreeSet::Remove(HPersist* object) { return IsOwnStored(object) ? RemoveOID(object->GetOID()) : 0; }

int HTreeSet::ContainsOID(uint32_t oid)
{
    Node* node = nullptr;
    return FindFirst(OIDKey(oid), node) != nullptr ? 1 : 0;
}

int HTreeSet::Contains(HPersist* object) { return IsOwnStored(object) ? ContainsOID(object->GetOID()) : 0; }

HObject* HTreeSet::GetObjectByOID(uint32_t oid) { return Lookup(OIDKey(oid), oid); }

int HTreeSet::LinkObject(HPersist* object)
{
    HPersist* persist = ToPersist(object);
    if (!IsOwnStored(persist))
        return 0;
    return HDWordMap::Add(OIDKey(persist->GetOID()), persist);
}

int HTreeSet::UnlinkObject(HPersist* object)
{
    HPersist* persist = ToPersist(object);
    if (!IsOwnStored(persist))
        return 0;
    return HDWordMap::RemoveObject(OIDKey(persist->GetOID()), persist);
}

HIterator* HTreeSet::GetIterator()
{
    if (LoadRoot())
        m_root->ResetPosition(m_reverse);
    return static_cast<HIterator*>(this);
}

HObject* HTreeSet::GetNext()
{
    if (m_root == nullptr)
        throw HToolsException(ToolsError::NotImplemented);
    Node* node = nullptr;
    HDWordItem* item = m_root->NextItem(node);
    return item == nullptr ? nullptr : item->GetObject(GetDatabase());
}

std::vector<uint32_t> HTreeSet::GetOIDs()
{
    std::vector<uint32_t> oids;
    if (!LoadRoot())
        return oids;
    // Moves the same cursor as GetIterator, so calling this during a walk ends that walk's place.
    m_root->ResetPosition(m_reverse);
    Node* node = nullptr;
    while (m_root->HasNext(m_reverse))
        if (HDWordItem* item = m_root->NextItem(node))
            oids.push_back(item->oid);
    return oids;
}

void* HRelationSet::GetInterface(int kind)
{
    if (kind == kInterfaceRelation)
        return static_cast<HRelation*>(this);
    return HTreeSet::GetInterface(kind);
}
