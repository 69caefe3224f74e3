/*
 * Stores values in order and walks them with one position kept in the list itself, so GetIterator
 * restarts any walk under way.
 */
#include "objdb/HArgs.h"

int HArgs::Add(const HValue& value)
{
    m_items.push_back(value);
    return 1;
}

void HArgs::RemoveAll()
{
    m_items.clear();
    m_position = 0;
}

const HValue& HArgs::GetAt(int index)
{
    // The sign is tested first because the cast would turn -1 into a huge index.
    if (index < 0 || static_cast<size_t>(index) >= m_items.size()) return HValue::GetEmptyValue();
    return m_items[static_cast<size_t>(index)];
}

HVectorIterator* HArgs::GetIterator()
{
    m_position = 0;
    return this;
}

int HArgs::HasNext() { return m_position < m_items.size() ? 1 : 0; }

const HValue& HArgs::GetNext()
{
    // The position stays at the end here, so a later Add makes HasNext true again.
    if (m_position >= m_items.size()) return HValue::GetEmptyValue();
    return m_items[m_position++];
}
