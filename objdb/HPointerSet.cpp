#include "objdb/HPointerSet.h"

size_t HPointerSet::Find(const void* pointer) const
{
    const size_t mask = m_slots.size() - 1;
    size_t i = Hash(pointer) & mask;
    while (m_slots[i].pointer != nullptr && m_slots[i].pointer != pointer)
        i = (i + 1) & mask;
    return i;
}

bool HPointerSet::Contains(const void* pointer) const
{
    return pointer != nullptr && m_count > 0 && m_slots[Find(pointer)].pointer == pointer;
}

bool HPointerSet::Lookup(const void* pointer, uint64_t& tag) const
{
    if (pointer == nullptr || m_count == 0)
        return false;
    const Slot& slot = m_slots[Find(pointer)];
    if (slot.pointer != pointer)
        return false;
    tag = slot.tag;
    return true;
}

void HPointerSet::Grow()
{
    std::vector<Slot> old;
    old.swap(m_slots);
    m_slots.assign(old.empty() ? 64 : old.size() * 2, Slot{nullptr, 0});
    for (const Slot& slot : old) {
        if (slot.pointer != nullptr)
            m_slots[Find(slot.pointer)] = slot;
    }
}

void HPointerSet::Insert(const void* pointer, uint64_t tag)
{
    if (pointer == nullptr)
        return;
    if ((m_count + 1) * 4 > m_slots.size() * 3)
        Grow();
    const size_t i = Find(pointer);
    if (m_slots[i].pointer == nullptr) {
        m_slots[i].pointer = pointer;
        ++m_count;
    }
    m_slots[i].tag = tag;
}

void HPointerSet::Erase(const void* pointer)
{
    if (pointer == nullptr || m_count == 0)
        return;
    size_t i = Find(pointer);
    if (m_slots[i].pointer == nullptr)
        return;
    // Backward shift: every later entry of the run that may stand in the
    // freed slot moves up, so no probe ever stops short of its entry.
    const size_t mask = m_slots.size() - 1;
    size_t j = i;
    for (;;) {
        j = (j + 1) & mask;
        if (m_slots[j].pointer == nullptr)
            break;
        const size_t home = Hash(m_slots[j].pointer) & mask;
        // The entry at j may move to i unless its home lies cyclically in (i, j].
        const bool homeBetween = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (!homeBetween) {
            m_slots[i] = m_slots[j];
            i = j;
        }
    }
    m_slots[i] = Slot{nullptr, 0};
    --m_count;
}
