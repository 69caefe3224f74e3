#include "objdb/HPointerSet.h"

size_t HPointerSet::Find(const void* pointer) const
{
    const size_t mask = m_slots.size() - 1;
    size_t i = Hash(pointer) & mask;
    while (m_slots[i] != nullptr && m_slots[i] != pointer)
        i = (i + 1) & mask;
    return i;
}

bool HPointerSet::Contains(const void* pointer) const
{
    return pointer != nullptr && m_count > 0 && m_slots[Find(pointer)] == pointer;
}

void HPointerSet::Grow()
{
    std::vector<const void*> old;
    old.swap(m_slots);
    m_slots.assign(old.empty() ? 64 : old.size() * 2, nullptr);
    for (const void* pointer : old) {
        if (pointer != nullptr)
            m_slots[Find(pointer)] = pointer;
    }
}

void HPointerSet::Insert(const void* pointer)
{
    if (pointer == nullptr)
        return;
    if ((m_count + 1) * 4 > m_slots.size() * 3)
        Grow();
    const size_t i = Find(pointer);
    if (m_slots[i] == nullptr) {
        m_slots[i] = pointer;
        ++m_count;
    }
}

void HPointerSet::Erase(const void* pointer)
{
    if (pointer == nullptr || m_count == 0)
        return;
    size_t i = Find(pointer);
    if (m_slots[i] == nullptr)
        return;
    // Backward shift: every later entry of the run that may stand in the
    // freed slot moves up, so no probe ever stops short of its entry.
    const size_t mask = m_slots.size() - 1;
    size_t j = i;
    for (;;) {
        j = (j + 1) & mask;
        if (m_slots[j] == nullptr)
            break;
        const size_t home = Hash(m_slots[j]) & mask;
        // The entry at j may move to i unless its home lies cyclically in (i, j].
        const bool homeBetween = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (!homeBetween) {
            m_slots[i] = m_slots[j];
            i = j;
        }
    }
    m_slots[i] = nullptr;
    --m_count;
}
