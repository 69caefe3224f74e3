#pragma once
// HRecord ("Record"): a stored object with named members that also carries
// numbered fields (id -> value).
//
// Archive after the record header: the HTarget layout (properties, objects,
// relations), then
//
// | width | content                                         |
// |-------|-------------------------------------------------|
// | int32 | field count                                     |
// | ...   | count x (uint32 id, value archive form)         |

#include "objdb/HPersistItems.h"
#include "objdb/HRecordInterface.h"
#include "objdb/HTarget.h"

class HRecord : public HTarget, public HRecordInterface {
public:
    explicit HRecord(HDatabase* database);
    ~HRecord() override;

    void* GetInterface(int kind) override;
    const char* GetClassName() override { return "Record"; }
    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    int32_t GetArchiveSize() override;

    int GetFieldCount() override;
    int IsEmpty() override;
    // Type 0 removes the field (and is refused for an absent id); an object
    // reference is refused; anything else replaces or appends.
    int SetField(int id, const HValue& value) override;
    int RemoveField(int id) override;
    void RemoveAllFields() override;
    const HValue& GetField(int id) override;
    int HasField(int id);

    // The first field with the id, and its position; null when none.
    HValueItem* FindField(int id, HPosition* position = nullptr);
    // The fields in their stored order, for walking them.
    HPersistItems<HValueItem>& GetFieldItems() { return m_fields; }

private:
    HPersistItems<HValueItem> m_fields;
};
