#pragma once
// A small stored class of the object-database tests: a number and a text,
// stored under the class name "OdbTestItem" (registered once for the whole
// test program), with helpers to add and load one.

#include <cstdint>

#include "core/HDatabaseBuffer.h"
#include "core/HString.h"
#include "objdb/HDatabase.h"
#include "objdb/HObjectRegister.h"
#include "objdb/HPersist.h"

namespace odbtest {

class OdbTestItem : public HPersist {
public:
    explicit OdbTestItem(HDatabase* database) : HPersist(database) {}
    const char* GetClassName() override { return "OdbTestItem"; }
    void Read(HDatabaseBuffer& buffer) override
    {
        value = buffer.ReadInt32();
        buffer.ReadString(text, 0);
    }
    void Write(HDatabaseBuffer& buffer) override
    {
        buffer.WriteInt32(value);
        buffer.WriteString(text);
    }
    int32_t GetArchiveSize() override { return HPersist::GetArchiveSize() + 4 + 6 + text.GetLength(); }

    int32_t value = 0;
    HString text;
};

inline HObjectRegister<OdbTestItem> g_registerOdbTestItem("OdbTestItem");

inline OdbTestItem* AddItem(HDatabase& db, int32_t value, const char* text = "")
{
    auto* item = static_cast<OdbTestItem*>(db.CreateObject("OdbTestItem"));
    item->value = value;
    item->text = text;
    item->Insert();
    return item;
}

inline OdbTestItem* Item(HDatabase& db, uint32_t oid) { return static_cast<OdbTestItem*>(db.LoadObject(oid)); }

}  // namespace odbtest
