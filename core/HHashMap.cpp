#include "core/HHashMap.h"

#include <cstring>
#include <new>

#include "core/HException.h"
#include "core/MemPool.h"
#include "core/ToolFunctions.h"

uint32_t HashKeyText(const char* key, bool caseSensitive)
{
    uint32_t h = 0;
    if (key == nullptr) return 0;
    for (const char* p = key; *p != '\0'; ++p) {
        int32_t value = static_cast<signed char>(*p);
        if (!caseSensitive && value >= 'A' && value <= 'Z') value += 32;
        h = h * 5 + static_cast<uint32_t>(value);
    }
    return h;
}

namespace hashmap_detail {

void ThrowNullPosition() { throw HInvalidArgumentException(); }
void ThrowMissingKey() { throw HInvalidArgumentException(); }

template <class V>
uint32_t Table<V>::HashKey(const char* key) const
{
    if (bucketCount == 0) throw HException();
    return HashKeyText(key, caseSensitive != 0) % bucketCount;
}

template <class V>
bool Table<V>::KeyEquals(const Entry* entry, const char* key) const
{
    return (caseSensitive ? entry->key.Compare(key) : entry->key.CompareNoCase(key)) == 0;
}

template <class V>
typename Table<V>::Entry* Table<V>::FindInBucket(uint32_t bucket, const char* key) const
{
    for (Entry* e = buckets[bucket]; e != nullptr; e = e->nextInBucket) {
        if (KeyEquals(e, key)) return e;
    }
    return nullptr;
}

template <class V>
typename Table<V>::Entry* Table<V>::Find(const char* key) const
{
    if (buckets == nullptr) return nullptr;
    return FindInBucket(HashKey(key), key);
}

template <class V>
typename Table<V>::Entry* Table<V>::NewEntry(uint32_t bucket)
{
    void* memory = MemAlloc(sizeof(Entry));
    if (memory == nullptr) throw HBadAllocException();
    Entry* entry = new (memory) Entry();
    entry->nextInBucket = buckets[bucket];
    buckets[bucket] = entry;
    entry->prevInOrder = last;
    if (last != nullptr) {
        last->nextInOrder = entry;
    } else {
        first = entry;
    }
    last = entry;
    ++count;
    return entry;
}

template <class V>
typename Table<V>::Entry* Table<V>::GetOrAdd(const char* key)
{
    if (buckets == nullptr) Resize(bucketCount, false);
    uint32_t bucket = HashKey(key);
    if (Entry* found = FindInBucket(bucket, key)) return found;
    if (growing && static_cast<uint32_t>(count) >= bucketCount * 2) {
        GrowIfFull();
        bucket = HashKey(key);
    }
    // Copy the key first: a failed copy leaves the map as it was.
    HString copy(key);
    Entry* entry = NewEntry(bucket);
    entry->key = static_cast<HString&&>(copy);
    return entry;
}

template <class V>
typename Table<V>::Entry* Table<V>::GetOrAdd(const HString& key)
{
    if (buckets == nullptr) Resize(bucketCount, false);
    uint32_t bucket = HashKey(key.GetText());
    if (Entry* found = FindInBucket(bucket, key.GetText())) return found;
    if (growing && static_cast<uint32_t>(count) >= bucketCount * 2) {
        GrowIfFull();
        bucket = HashKey(key.GetText());
    }
    Entry* entry = NewEntry(bucket);
    entry->key.AssignString(key);  // shares the caller's text
    return entry;
}

template <class V>
bool Table<V>::RemoveEntry(Entry* entry)
{
    if (entry == nullptr || buckets == nullptr) return false;
    uint32_t bucket = HashKey(entry->key.GetText());
    Entry** link = &buckets[bucket];
    while (*link != nullptr && *link != entry) link = &(*link)->nextInBucket;
    if (*link == nullptr) return false;  // not an entry of this map
    *link = entry->nextInBucket;
    if (entry->prevInOrder != nullptr) {
        entry->prevInOrder->nextInOrder = entry->nextInOrder;
    } else {
        first = entry->nextInOrder;
    }
    if (entry->nextInOrder != nullptr) {
        entry->nextInOrder->prevInOrder = entry->prevInOrder;
    } else {
        last = entry->prevInOrder;
    }
    entry->~Entry();
    MemFree(entry);
    --count;
    return true;
}

template <class V>
void Table<V>::RemoveAll()
{
    Entry* entry = first;
    while (entry != nullptr) {
        Entry* next = entry->nextInOrder;
        entry->~Entry();
        MemFree(entry);
        entry = next;
    }
    MemFree(buckets);
    buckets = nullptr;
    first = last = nullptr;
    count = 0;
}

template <class V>
void Table<V>::Resize(uint32_t size, bool force)
{
    if (size == 0) throw HInvalidArgumentException();
    uint32_t n = NextPrime(size, true);
    if (n == 0) throw HInvalidArgumentException();
    if (buckets != nullptr && (n == bucketCount || (!force && n < bucketCount))) return;
    uint64_t bytes = static_cast<uint64_t>(n) * sizeof(Entry*);
    if (bytes > 0xFFFFFFFFu) throw HBadAllocException();
    void* memory = MemAlloc(static_cast<unsigned>(bytes));
    if (memory == nullptr) throw HBadAllocException();
    std::memset(memory, 0, static_cast<size_t>(bytes));
    Entry** old = buckets;
    buckets = static_cast<Entry**>(memory);
    bucketCount = n;
    if (old != nullptr) {
        for (Entry* e = first; e != nullptr; e = e->nextInOrder) {
            uint32_t bucket = HashKey(e->key.GetText());
            e->nextInBucket = buckets[bucket];
            buckets[bucket] = e;
        }
        MemFree(old);
    }
}

template <class V>
void Table<V>::GrowIfFull()
{
    if (growing && static_cast<uint32_t>(count) >= bucketCount * 2 && bucketCount < 0x10000000u)
        Resize(bucketCount * 4, false);
}

template <class V>
void Table<V>::InitHashTable(uint32_t size)
{
    if (buckets == nullptr) {
        bucketCount = NextPrime(size, true);
    } else {
        Resize(size, true);
    }
}

template <class V>
void Table<V>::Rebuild()
{
    if (buckets == nullptr) return;
    std::memset(buckets, 0, sizeof(Entry*) * bucketCount);
    for (Entry* e = first; e != nullptr; e = e->nextInOrder) {
        uint32_t bucket = HashKey(e->key.GetText());
        e->nextInBucket = buckets[bucket];
        buckets[bucket] = e;
    }
}

template <class V>
void Table<V>::SetCaseSensitive(bool flag)
{
    int32_t value = flag ? 1 : 0;
    if (value == caseSensitive) return;
    caseSensitive = value;
    Rebuild();
}

template class Table<void*>;
template class Table<HString>;
template class Table<HValue>;

}  // namespace hashmap_detail

using hashmap_detail::EntryAt;
using hashmap_detail::ThrowMissingKey;

namespace {

HPosition ToPosition(const void* entry) { return reinterpret_cast<HPosition>(const_cast<void*>(entry)); }

}  // namespace

// The three maps differ only in the stored value; the operations below are
// written once per map with the same shape.
#define LR_HASHMAP_COMMON(Map, V)                                                              \
    Map::~Map() { m_table.RemoveAll(); }                                                       \
    int32_t Map::GetCount() const { return m_table.count; }                                    \
    bool Map::IsEmpty() const { return m_table.count == 0; }                                   \
    void Map::SetCaseSensitive(bool caseSensitive) { m_table.SetCaseSensitive(caseSensitive); } \
    bool Map::IsCaseSensitive() const { return m_table.caseSensitive != 0; }                   \
    void Map::RemoveAll() { m_table.RemoveAll(); }                                             \
    HPosition Map::GetStartPosition() const { return ToPosition(m_table.first); }              \
    const HString& Map::GetNextKey(HPosition& pos) const                                       \
    {                                                                                          \
        Entry* e = EntryAt<V>(pos);                                                            \
        pos = ToPosition(e->nextInOrder);                                                      \
        return e->key;                                                                         \
    }                                                                                          \
    Map::Entry* Map::FindNode(const char* key) const { return m_table.Find(key); }             \
    Map::Entry* Map::FindNode(const HString& key) const { return m_table.Find(key); }          \
    const HString& Map::GetKeyAt(HPosition pos) const { return EntryAt<V>(pos)->key; }         \
    uint32_t Map::GetHashTableSize() const { return m_table.bucketCount; }                     \
    void Map::InitHashTable(uint32_t size) { m_table.InitHashTable(size); }                    \
    uint32_t Map::HashKey(const char* key) const { return m_table.HashKey(key); }              \
    void Map::Resize(uint32_t size, bool force) { m_table.Resize(size, force); }               \
    void Map::Rebuild() { m_table.Rebuild(); }

LR_HASHMAP_COMMON(HHashMapStringToPtr, void*)
LR_HASHMAP_COMMON(HHashMapStringToString, HString)
LR_HASHMAP_COMMON(HHashMapStringToValue, HValue)

#undef LR_HASHMAP_COMMON

// ---------------------------------------------------------------- to pointer

bool HHashMapStringToPtr::Lookup(const char* key, void*& value) const
{
    Entry* e = m_table.Find(key);
    if (e == nullptr) return false;
    value = e->value;
    return true;
}

void* HHashMapStringToPtr::GetValue(const char* key) const
{
    Entry* e = m_table.Find(key);
    if (e == nullptr) ThrowMissingKey();
    return e->value;
}

void* HHashMapStringToPtr::GetValue(const HString& key) const { return GetValue(key.GetText()); }
void*& HHashMapStringToPtr::GetOrAdd(const char* key) { return m_table.GetOrAdd(key)->value; }
void*& HHashMapStringToPtr::GetOrAdd(const HString& key) { return m_table.GetOrAdd(key)->value; }
void HHashMapStringToPtr::SetAt(const char* key, void* value) { GetOrAdd(key) = value; }
void HHashMapStringToPtr::SetAt(const HString& key, void* value) { GetOrAdd(key) = value; }
void* HHashMapStringToPtr::RemoveKey(const char* key) { return RemoveNode(FindNode(key)); }

void HHashMapStringToPtr::GetNextAssoc(HPosition& pos, HString& key, void*& value) const
{
    Entry* e = EntryAt<void*>(pos);
    pos = ToPosition(e->nextInOrder);
    key = e->key;
    value = e->value;
}

void* HHashMapStringToPtr::GetNextValue(HPosition& pos) const
{
    Entry* e = EntryAt<void*>(pos);
    pos = ToPosition(e->nextInOrder);
    return e->value;
}

void*& HHashMapStringToPtr::GetValueAt(HPosition pos) { return EntryAt<void*>(pos)->value; }
void* HHashMapStringToPtr::GetValueAt(HPosition pos) const { return EntryAt<void*>(pos)->value; }

void* HHashMapStringToPtr::RemoveNode(Entry* entry)
{
    if (entry == nullptr) return nullptr;
    void* value = entry->value;
    return m_table.RemoveEntry(entry) ? value : nullptr;
}

// ---------------------------------------------------------------- to string

bool HHashMapStringToString::Lookup(const char* key, HString& value) const
{
    Entry* e = m_table.Find(key);
    if (e == nullptr) return false;
    value = e->value;
    return true;
}

HString& HHashMapStringToString::GetValue(const char* key) const
{
    Entry* e = m_table.Find(key);
    if (e == nullptr) ThrowMissingKey();
    return e->value;
}

HString& HHashMapStringToString::GetValue(const HString& key) const { return GetValue(key.GetText()); }
HString& HHashMapStringToString::GetOrAdd(const char* key) { return m_table.GetOrAdd(key)->value; }
HString& HHashMapStringToString::GetOrAdd(const HString& key) { return m_table.GetOrAdd(key)->value; }
void HHashMapStringToString::SetAt(const char* key, const char* value) { GetOrAdd(key).Assign(value); }
void HHashMapStringToString::SetAt(const char* key, const HString& value) { GetOrAdd(key) = value; }
void HHashMapStringToString::SetAt(const HString& key, const char* value) { GetOrAdd(key).Assign(value); }
void HHashMapStringToString::SetAt(const HString& key, const HString& value) { GetOrAdd(key) = value; }
bool HHashMapStringToString::RemoveKey(const char* key) { return RemoveNode(FindNode(key)); }

void HHashMapStringToString::GetNextAssoc(HPosition& pos, HString& key, HString& value) const
{
    Entry* e = EntryAt<HString>(pos);
    pos = ToPosition(e->nextInOrder);
    key = e->key;
    value = e->value;
}

HString& HHashMapStringToString::GetNextValue(HPosition& pos) const
{
    Entry* e = EntryAt<HString>(pos);
    pos = ToPosition(e->nextInOrder);
    return e->value;
}

HString& HHashMapStringToString::GetValueAt(HPosition pos) { return EntryAt<HString>(pos)->value; }
const HString& HHashMapStringToString::GetValueAt(HPosition pos) const { return EntryAt<HString>(pos)->value; }
bool HHashMapStringToString::RemoveNode(Entry* entry) { return m_table.RemoveEntry(entry); }

// ---------------------------------------------------------------- to value

bool HHashMapStringToValue::Lookup(const char* key, HValue& value) const
{
    Entry* e = m_table.Find(key);
    if (e == nullptr) return false;
    value = e->value;
    return true;
}

HValue& HHashMapStringToValue::GetValue(const char* key) const
{
    Entry* e = m_table.Find(key);
    if (e == nullptr) ThrowMissingKey();
    return e->value;
}

HValue& HHashMapStringToValue::GetValue(const HString& key) const { return GetValue(key.GetText()); }
HValue& HHashMapStringToValue::GetOrAdd(const char* key) { return m_table.GetOrAdd(key)->value; }
HValue& HHashMapStringToValue::GetOrAdd(const HString& key) { return m_table.GetOrAdd(key)->value; }
void HHashMapStringToValue::SetAt(const char* key, const HValue& value) { GetOrAdd(key) = value; }
void HHashMapStringToValue::SetAt(const HString& key, const HValue& value) { GetOrAdd(key) = value; }
bool HHashMapStringToValue::RemoveKey(const char* key) { return RemoveNode(FindNode(key)); }

void HHashMapStringToValue::GetNextAssoc(HPosition& pos, HString& key, HValue& value) const
{
    Entry* e = EntryAt<HValue>(pos);
    pos = ToPosition(e->nextInOrder);
    key = e->key;
    value = e->value;
}

HValue& HHashMapStringToValue::GetNextValue(HPosition& pos) const
{
    Entry* e = EntryAt<HValue>(pos);
    pos = ToPosition(e->nextInOrder);
    return e->value;
}

HValue& HHashMapStringToValue::GetValueAt(HPosition pos) { return EntryAt<HValue>(pos)->value; }
const HValue& HHashMapStringToValue::GetValueAt(HPosition pos) const { return EntryAt<HValue>(pos)->value; }
bool HHashMapStringToValue::RemoveNode(Entry* entry) { return m_table.RemoveEntry(entry); }
