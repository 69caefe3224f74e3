#pragma once
// HLRStorage: the per-request view of one archived period of a workspace:
// its date and the ids of the mail applications and form databases that were
// archived in it.

#include <cstdint>
#include <vector>

#include "core/HDateTime.h"
#include "core/HValue.h"
#include "objdb/HObject.h"

#include "app/HLRObjectList.h"

class HLRStorage : public HObject {
public:
    HLRStorage() = default;
    ~HLRStorage() override = default;

    uint32_t GetOID() override { return m_id; }
    // "Date"; any other name answers the empty value.
    const HValue& GetProperty(const char* name) override;
    // "Date" (any value that reads as a date) and "ID".
    int SetProperty(const char* name, const HValue& value) override;
    // "IsStored" [id]: true without an id, or when the id is among the
    // archived mail applications or form databases; else empty.
    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    virtual void Load(HObject* record);

    bool IsStored(uint32_t id) const;

    uint32_t m_id = 0;
    HDate m_date;
    std::vector<uint32_t> m_mails;
    std::vector<uint32_t> m_forms;

private:
    HValue m_result;
};

class HLRStorageList : public HLRObjectList<HLRStorage> {};
