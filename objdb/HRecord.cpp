/*
 * Stores numbered fields behind the HTarget part of an object, in memory and in the archive.
 * Lookups by id go through FindField, a walk in list order, and the calls that change the list
 * then mark the object modified. Archive reading and writing run the HTarget part first, so the
 * two must keep the same order.
 */
#include "objdb/HRecord.h"

HRecord::HRecord(HDatabase* database) : HTarget(database) {}

HRecord::~HRecord() = default;

void* HRecord::GetInterface(int kind)
{
    // The cast picks the second base's address; ToRecord turns the void pointer straight back into
    // that type.
    if (kind == kInterfaceRecord)
        return static_cast<HRecordInterface*>(this);
    return HTarget::GetInterface(kind);
}

void HRecord::Read(HDatabaseBuffer& buffer)
{
    HTarget::Read(buffer);
    // The list's Read appends, so without this a second read would double the fields.
    m_fields.RemoveAll();
    m_fields.Read(buffer);
}

void HRecord::Write(HDatabaseBuffer& buffer)
{
    HTarget::Write(buffer);
    m_fields.Write(buffer);
}

int32_t HRecord::GetArchiveSize() { return HTarget::GetArchiveSize() + m_fields.GetArchiveSize(); }

int HRecord::GetFieldCount() { return static_cast<int>(m_fields.GetCount()); }

int HRecord::IsEmpty() { return m_fields.GetCount() == 0 ? 1 : 0; }

HValueItem* HRecord::FindField(int id, HPosition* position)
{
    HPosition pos = m_fields.GetHeadPosition();
    while (pos != nullptr) {
        // GetNext advances pos, so the item's own position is kept first.
        HPosition here = pos;
        HValueItem* item = m_fields.GetNext(pos);
        if (item != nullptr && item->id == id) {
            if (position != nullptr)
                *position = here;
            return item;
        }
    }
    return nullptr;
}

int HRecord::SetField(int id, const HValue& value)
{
    if (value.GetType() == HValue::kObject)
        return 0;
    HPosition pos = nullptr;
    HValueItem* item = FindField(id, &pos);
    if (item != nullptr) {
        if (value.GetType() == HValue::kEmpty)
            m_fields.RemoveAt(pos);
        else
            item->value = value;
    } else {
        // Emptying an absent id, say 7 in a record holding only 3, returns 0 and leaves the object
        // unmodified.
        if (value.GetType() == HValue::kEmpty)
            return 0;
        item = m_fields.AddNew();
        item->id = id;
        item->value = value;
    }
    SetModified();
    return 1;
}

int HRecord::RemoveField(int id)
{
    HPosition pos = nullptr;
    if (FindField(id, &pos) == nullptr)
        return 0;
    m_fields.RemoveAt(pos);
    SetModified();
    return 1;
}

void HRecord::RemoveAllFields()
{
    m_fields.RemoveAll();
    SetModified();
}

const HValue& HRecord::GetField(int id)
{
    HValueItem* item = FindField(id);
    return item == nullptr ? HValue::GetEmptyValue() : item->value;
}

int HRecord::HasField(int id) { return FindField(id) != nullptr ? 1 : 0; }
