#pragma once
// HPointerSet: a set of pointers in one flat table (open addressing with
// linear probing), for the live objects of a database. Every object that is
// made or deleted passes through it, so it must not allocate per entry the
// way a node-based set does; the table grows by doubling and never holds
// more than three quarters of its slots. Each pointer may carry a tag (the
// serial number of the object it names, for the process's live objects).

#include <cstddef>
#include <cstdint>
#include <vector>

class HPointerSet {
public:
    bool Contains(const void* pointer) const;
    // Whether the pointer is there; tag receives its tag.
    bool Lookup(const void* pointer, uint64_t& tag) const;
    // Nothing happens for null; a pointer that is already there takes the
    // new tag.
    void Insert(const void* pointer, uint64_t tag = 0);
    // Nothing happens for a pointer that is not there.
    void Erase(const void* pointer);
    size_t GetCount() const { return m_count; }

private:
    static size_t Hash(const void* pointer)
    {
        uint64_t x = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        return static_cast<size_t>(x);
    }
    // The slot holding the pointer, or the empty slot where it would go.
    size_t Find(const void* pointer) const;
    void Grow();

    struct Slot {
        const void* pointer;  // null: empty
        uint64_t tag;
    };
    std::vector<Slot> m_slots;  // the size is a power of 2
    size_t m_count = 0;
};
