#pragma once
// HCollection: a sequence of stored objects as lists and maps show it to
// templates. The defaults answer as an empty collection that refuses changes;
// every collection implements GetIterator.

#include <cstdint>
#include <vector>

#include "objdb/HIterator.h"

class HObject;
class HPersist;

class HCollection {
public:
    virtual ~HCollection() = default;
    virtual int GetCount();
    virtual int IsEmpty();
    virtual int Add(HPersist* object);
    // Asks the object for its stored-object part (kind 1) and adds that.
    virtual int AddObject(HObject* object);
    virtual HObject* AddNew();
    virtual int AddHead(HPersist* object);
    virtual int AddTail(HPersist* object);
    virtual int RemoveOID(uint32_t oid);
    virtual int Remove(HPersist* object);
    virtual int RemoveHead();
    virtual int RemoveTail();
    virtual void RemoveAll();
    virtual int ContainsOID(uint32_t oid);
    virtual int Contains(HPersist* object);
    virtual HObject* GetObjectByOID(uint32_t oid);
    virtual HObject* GetHead();
    virtual HObject* GetTail();
    virtual int SetOrder(const std::vector<uint32_t>& oids);
    virtual int MoveUp(uint32_t oid);
    virtual int MoveDown(uint32_t oid);
    virtual int MoveToHead(uint32_t oid);
    virtual int MoveToTail(uint32_t oid);
    virtual HIterator* GetIterator() = 0;
    virtual int LinkObject(HPersist* object);
    virtual int UnlinkObject(HPersist* object);
};

// The members of object's collection face in walk order, taken before the
// caller changes anything; empty when object is null or no collection.
std::vector<HObject*> GetCollectionMembers(HObject* object);
// Their object ids, in the same order.
std::vector<uint32_t> GetCollectionMemberIds(HObject* object);
