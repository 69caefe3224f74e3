/*
 * Keeps a list of key and OID entries and tells the relation part about every change, so that each
 * member's back link follows. Insert and Rekey ask the relation part first and change the list
 * only if it agrees. Entries are found by walking the list.
 */
#include "HTestKeyedRelation.h"

#include "objdb/HObjectRegister.h"

// The name must equal GetClassName, because records store that name and loading creates the object
// from it.
static HObjectRegister<HTestKeyedRelation> s_register("TestKeyedRelation");

void* HTestKeyedRelation::GetInterface(int kind)
{
    // The casts matter: with several bases each interface lies at its own address, which a void
    // pointer cannot adjust later.
    if (kind == kInterfaceMap)
        return static_cast<HMap*>(this);
    if (kind == kInterfaceRelation)
        return static_cast<HRelation*>(this);
    return HPersist::GetInterface(kind);
}

HPosition HTestKeyedRelation::Find(const HValue& key, uint32_t oid) const
{
    HPosition pos = m_items.GetHeadPosition();
    while (pos != nullptr) {
        HPosition here = pos;
        HTestKeyedItem* item = m_items.GetNext(pos);
        // Both parts must match, so several members may share a key.
        if (item->oid == oid && item->key.Compare(key) == 0)
            return here;
    }
    return nullptr;
}

int HTestKeyedRelation::Insert(const HValue& key, HObject* object)
{
    HPersist* member = ToPersist(object);
    if (GetOID() == 0 || member == nullptr || member->GetDatabase() != GetDatabase())
        return 0;
    if (!OnAdd(member, key))
        return 0;
    HTestKeyedItem* item = m_items.AddNew();
    item->oid = member->GetOID();
    item->object = member;
    item->key = key;
    SetModified();
    return 1;
}

int HTestKeyedRelation::Remove(const HValue& key, uint32_t oid)
{
    HPosition pos = Find(key, oid);
    if (pos == nullptr)
        return 0;
    // GetNext advances its argument, so a copy is used and pos still marks the entry to remove.
    HPosition walk = pos;
    OnRemove(m_items.GetNext(walk)->GetObject(GetDatabase()));
    m_items.RemoveAt(pos);
    SetModified();
    return 1;
}

int HTestKeyedRelation::Rekey(const HValue& oldKey, uint32_t oid, const HValue& newKey)
{
    HPosition pos = Find(oldKey, oid);
    if (pos == nullptr)
        return 0;
    HTestKeyedItem* item = m_items.GetNext(pos);
    if (!OnRekey(item, newKey))
        return 0;
    item->key = newKey;
    SetModified();
    return 1;
}

HObject* HTestKeyedRelation::Lookup(const HValue& key, uint32_t oid)
{
    HPosition pos = Find(key, oid);
    return pos == nullptr ? nullptr : m_items.GetNext(pos)->GetObject(GetDatabase());
}

void HTestKeyedRelation::Remove()
{
    std::vector<HCollectionItem> members;
    HPosition pos = m_items.GetHeadPosition();
    while (pos != nullptr) {
        HTestKeyedItem* item = m_items.GetNext(pos);
        members.emplace_back(item->oid, item->GetLoaded(GetDatabase()));
    }
    // The list is emptied before the members are told, so a call back into this map finds no
    // entry.
    m_items.RemoveAll();
    for (HCollectionItem& member : members)
        OnRemove(member.GetObject(GetDatabase()));
    HPersist::Remove();
}
