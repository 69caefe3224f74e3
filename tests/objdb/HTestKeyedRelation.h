#pragma once
// A small keyed relation container for the tests ("TestKeyedRelation"):
// entries of (key, OID) in insertion order, with the relation part that keeps
// each member's kind-5 back link and its key in step. It stands in for the
// keyed relation maps of the index structures.

#include <cstdint>
#include <vector>

#include "core/HValue.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HPersist.h"
#include "objdb/HPersistItems.h"
#include "objdb/HRelation.h"

class HTestKeyedItem : public HCollectionItem {
public:
    void Read(HDatabaseBuffer& buffer) override
    {
        key.Read(buffer);
        oid = buffer.ReadUInt32();
    }
    bool Write(HDatabaseBuffer& buffer) const override
    {
        bool ok = key.Write(buffer);
        return buffer.WriteUInt32(oid) && ok;
    }
    int32_t GetArchiveSize() const override { return key.GetArchiveSize() + 4; }

    HValue key;
};

class HTestKeyedRelation : public HPersist, public HMap, public HRelation, public HIterator {
public:
    explicit HTestKeyedRelation(HDatabase* database) : HPersist(database) {}

    void* GetInterface(int kind) override;
    const char* GetClassName() override { return "TestKeyedRelation"; }
    void Remove() override;
    void Read(HDatabaseBuffer& buffer) override { m_items.Read(buffer); }
    void Write(HDatabaseBuffer& buffer) override { m_items.Write(buffer); }
    int32_t GetArchiveSize() override { return HPersist::GetArchiveSize() + m_items.GetArchiveSize(); }

    int Insert(const HValue& key, HObject* object) override;
    int Remove(const HValue& key, uint32_t oid) override;
    int Rekey(const HValue& oldKey, uint32_t oid, const HValue& newKey) override;
    HObject* Lookup(const HValue& key, uint32_t oid) override;
    HIterator* GetIterator() override { return this; }
    using HPersist::Insert;

    int GetCount() const { return static_cast<int>(m_items.GetCount()); }

private:
    HPosition Find(const HValue& key, uint32_t oid) const;

    HPersistItems<HTestKeyedItem> m_items;
};
