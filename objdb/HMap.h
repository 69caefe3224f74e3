#pragma once
// HMap: the face every keyed stored map shows (interface kind 7): entries of
// (key, object id), duplicates allowed unless a map says otherwise. The
// defaults answer 0 or null and change nothing; every map implements
// GetIterator.

#include <cstdint>

class HIterator;
class HObject;
class HValue;

class HMap {
public:
    virtual ~HMap() = default;
    // Adds an entry and gives the map ownership of the object.
    virtual int Insert(const HValue& key, HObject* object) { return 0; }
    // Removes the entry (key, oid) and hands its object to the map.
    virtual int Remove(const HValue& key, uint32_t oid) { return 0; }
    virtual int RemoveKey(const HValue& key) { return 0; }
    virtual void Clear() {}
    virtual int Contains(const HValue& key, uint32_t oid) { return 0; }
    virtual int ContainsKey(const HValue& key) { return 0; }
    virtual HObject* Lookup(const HValue& key, uint32_t oid) { return nullptr; }
    virtual HObject* Find(const HValue& key) { return nullptr; }
    virtual int Rekey(const HValue& oldKey, uint32_t oid, const HValue& newKey) { return 0; }
    virtual void Recount() {}
    virtual HIterator* GetIterator() = 0;
    // Indexes an object that is already stored, without taking ownership.
    virtual int Add(const HValue& key, HObject* object) { return 0; }
    // Removes the entry (key, object's id) without touching the object.
    virtual int RemoveObject(const HValue& key, HObject* object) { return 0; }
};
