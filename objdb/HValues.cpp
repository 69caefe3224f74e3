/*
 * Keeps an ordered list of values in a stored object and marks the object modified after changes
 * to it. Positions are found by index from the list, and a single m_position serves the walk, so
 * removals that hit it must clear it. Insertions and replacements first pass IsStorable.
 */
#include "objdb/HValues.h"

#include <new>

#include "core/HException.h"

HValues::HValues(HDatabase* database) : HPersist(database) {}

HValues::~HValues() = default;

void* HValues::GetInterface(int kind)
{
    if (kind == kInterfaceVector)
        return static_cast<HVector*>(this);
    return HPersist::GetInterface(kind);
}

void HValues::Read(HDatabaseBuffer& buffer)
{
    // Old values and the walk go first, so that the archive's values replace the content and no
    // position into the old list remains.
    m_values.RemoveAll();
    m_position = nullptr;
    m_values.Read(buffer);
}

void HValues::Write(HDatabaseBuffer& buffer) { m_values.Write(buffer); }

int32_t HValues::GetArchiveSize() { return HPersist::GetArchiveSize() + m_values.GetArchiveSize(); }

int HValues::GetCount() { return static_cast<int>(m_values.GetCount()); }

int HValues::IsEmpty() { return m_values.GetCount() == 0 ? 1 : 0; }

bool HValues::IsStorable(const HValue& value)
{
    return value.GetType() != HValue::kEmpty && value.GetType() != HValue::kObject;
}

int HValues::InsertAt(int index, const HValue& value)
{
    if (!IsStorable(value))
        return 0;
    // Allocation failure reaches callers as the program's own exception, and SetModified is
    // skipped because nothing was inserted.
    try {
        *m_values.InsertNew(index) = value;
    } catch (const std::bad_alloc&) {
        throw HToolsException(ToolsError::OutOfMemory);
    }
    SetModified();
    return 1;
}

// Appending is inserting past the end; the call is not virtual, so Add keeps
// its own behaviour whatever a derived class makes of InsertAt.
int HValues::Add(const HValue& value) { return HValues::InsertAt(-1, value); }

int HValues::SetAt(int index, const HValue& value)
{
    HPosition pos = m_values.FindIndex(index);
    if (!IsStorable(value) || pos == nullptr)
        return 0;
    *m_values.GetNext(pos) = value;
    SetModified();
    return 1;
}

int HValues::RemoveAt(int index)
{
    HPosition pos = m_values.FindIndex(index);
    if (pos == nullptr)
        return 0;
    // A walk standing on the removed value ends here; otherwise GetNext would follow a position
    // that no longer exists.
    if (pos == m_position)
        m_position = nullptr;
    m_values.RemoveAt(pos);
    SetModified();
    return 1;
}

void HValues::RemoveValue(const HValue& value)
{
    bool removed = false;
    HPosition pos = m_values.GetHeadPosition();
    while (pos != nullptr) {
        // GetNext moves pos past the entry before it is removed, so the loop never continues from
        // a removed position.
        HPosition here = pos;
        HValue* item = m_values.GetNext(pos);
        if (item != nullptr && item->Compare(value) == 0) {
            if (here == m_position)
                m_position = nullptr;
            m_values.RemoveAt(here);
            removed = true;
        }
    }
    // Without a match the object stays unmarked, unlike RemoveAll, which marks it even when it was
    // already empty.
    if (removed)
        SetModified();
}

void HValues::RemoveAll()
{
    m_values.RemoveAll();
    m_position = nullptr;
    SetModified();
}

int HValues::Contains(const HValue& value) { return IndexOf(value) >= 0 ? 1 : 0; }

int HValues::IndexOf(const HValue& value)
{
    int index = 0;
    HPosition pos = m_values.GetHeadPosition();
    while (pos != nullptr) {
        HValue* item = m_values.GetNext(pos);
        if (item != nullptr && item->Compare(value) == 0)
            return index;
        // Null items are counted too, so the result stays a list position: in 4, 7, 7 the value 7
        // gives 1, the first match.
        index++;
    }
    return -1;
}

const HValue& HValues::GetAt(int index)
{
    HPosition pos = m_values.FindIndex(index);
    if (pos == nullptr)
        return HValue::GetEmptyValue();
    return *m_values.GetNext(pos);
}

HVectorIterator* HValues::GetIterator()
{
    m_position = m_values.GetHeadPosition();
    return this;
}

int HValues::HasNext() { return m_position != nullptr ? 1 : 0; }

// Moves m_position on; ask HasNext first, since a null position is not checked here.
const HValue& HValues::GetNext() { return *m_values.GetNext(m_position); }
