#pragma once
// HRecordInterface: the record operations (numbered fields, interface kind
// 4) that stored records and transient records both offer.

#include "objdb/HObject.h"

class HValue;

class HRecordInterface {
public:
    virtual ~HRecordInterface() = default;
    virtual int GetFieldCount() = 0;
    virtual int IsEmpty() = 0;
    virtual int SetField(int id, const HValue& value) = 0;
    virtual int RemoveField(int id) = 0;
    virtual void RemoveAllFields() = 0;
    virtual const HValue& GetField(int id) = 0;
};

// The record part of an object (kind 4); null for null or a non-record.
inline HRecordInterface* ToRecord(HObject* object)
{
    return object == nullptr ? nullptr : static_cast<HRecordInterface*>(object->GetInterface(kInterfaceRecord));
}
