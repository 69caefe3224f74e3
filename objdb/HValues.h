#pragma once
// HValues ("Items"): a stored vector of values, shown to templates as an
// HVector. Empty values and object references are never stored; an empty
// string is.
//
// Archive after the record header:
//
// | width | content                                  |
// |-------|------------------------------------------|
// | int32 | count                                    |
// | ...   | count value archive forms, vector order  |

#include "objdb/HPersist.h"
#include "objdb/HPersistItems.h"
#include "objdb/HVector.h"

class HValues : public HPersist, public HVector, public HVectorIterator {
public:
    explicit HValues(HDatabase* database);
    ~HValues() override;

    void* GetInterface(int kind) override;
    const char* GetClassName() override { return "Items"; }
    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    int32_t GetArchiveSize() override;

    int GetCount() override;
    int IsEmpty() override;
    // Before the value at index when 0 <= index < count, else appended.
    int InsertAt(int index, const HValue& value) override;
    int Add(const HValue& value) override;
    int SetAt(int index, const HValue& value) override;
    int RemoveAt(int index) override;
    // Removes every value that compares equal.
    void RemoveValue(const HValue& value) override;
    void RemoveAll() override;
    int Contains(const HValue& value) override;
    int IndexOf(const HValue& value) override;
    const HValue& GetAt(int index) override;
    HVectorIterator* GetIterator() override;

    int HasNext() override;
    const HValue& GetNext() override;

private:
    static bool IsStorable(const HValue& value);

    HPersistItems<HValue> m_values;
    HPosition m_position = nullptr;
};
