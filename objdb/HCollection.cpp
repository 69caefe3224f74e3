/*
 * Gives HCollection bodies that hold no members and change nothing, so lookups yield null and
 * operations report 0. Two free functions flatten a collection into a vector: one walks its
 * iterator, the other builds on that walk to gather object ids.
 */
#include "objdb/HCollection.h"

#include "objdb/HObject.h"

int HCollection::GetCount() { return 0; }
// Returns 1 to agree with GetCount, which reports 0.
int HCollection::IsEmpty() { return 1; }
int HCollection::Add(HPersist*) { return 0; }
// A null object has no stored part either: the collection is handed null.
int HCollection::AddObject(HObject* object) { return Add(ToPersist(object)); }
HObject* HCollection::AddNew() { return nullptr; }
int HCollection::AddHead(HPersist*) { return 0; }
int HCollection::AddTail(HPersist*) { return 0; }
int HCollection::RemoveOID(uint32_t) { return 0; }
int HCollection::Remove(HPersist*) { return 0; }
int HCollection::RemoveHead() { return 0; }
int HCollection::RemoveTail() { return 0; }
void HCollection::RemoveAll() {}
int HCollection::ContainsOID(uint32_t) { return 0; }
int HCollection::Contains(HPersist*) { return 0; }
HObject* HCollection::GetObjectByOID(uint32_t) { return nullptr; }
HObject* HCollection::GetHead() { return nullptr; }
HObject* HCollection::GetTail() { return nullptr; }
int HCollection::SetOrder(const std::vector<uint32_t>&) { return 0; }
int HCollection::MoveUp(uint32_t) { return 0; }
int HCollection::MoveDown(uint32_t) { return 0; }
int HCollection::MoveToHead(uint32_t) { return 0; }
int HCollection::MoveToTail(uint32_t) { return 0; }
int HCollection::LinkObject(HPersist*) { return 0; }
int HCollection::UnlinkObject(HPersist*) { return 0; }

// Returns the members in iterator order, or an empty vector when the object yields no collection
// or the collection yields no iterator.
std::vector<HObject*> GetCollectionMembers(HObject* object)
{
    std::vector<HObject*> members;
    HCollection* collection = ToCollection(object);
    HIterator* iterator = collection != nullptr ? collection->GetIterator() : nullptr;
    // Null entries are skipped, so callers can dereference every element, and the result may be
    // shorter than the iteration.
    while (iterator != nullptr && iterator->HasNext())
        if (HObject* member = iterator->GetNext())
            members.push_back(member);
    return members;
}

std::vector<uint32_t> GetCollectionMemberIds(HObject* object)
{
    std::vector<uint32_t> ids;
    // Calls GetOID without a check because GetCollectionMembers has already dropped nulls.
    for (HObject* member : GetCollectionMembers(object))
        ids.push_back(member->GetOID());
    return ids;
}
