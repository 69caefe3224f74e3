/*
 * Implements chained hash tables with text keys, on which the pointer, string and value maps are
 * built. Each entry is linked twice: into the chain of its bucket, used to find it by key, and
 * into a list in order of adding, used for walks, relinking and clearing. The bucket array is
 * allocated by the first add or resize, and a lookup before that finds nothing. Chains fit only
 * the bucket count and case setting they were built with, so changing either one relinks the
 * entries, which stay where they are in memory.
 */
#include "core/HHashMap.h"

#include <cstring>
#include <new>

#include "core/HException.h"
#include "core/MemPool.h"
#include "core/ToolFunctions.h"

// With case, "Ab" gives 65 * 5 + 98 = 423; without case 'A' counts as 97 and the result is 97 * 5
// + 98 = 583. A byte above 127 counts as negative, so 0xE9 adds -23 modulo 2^32.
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
    // Guards the modulo below against a division by zero.
    if (bucketCount == 0) throw HException();
    return HashKeyText(key, caseSensitive != 0) % bucketCount;
}

template <class V>
bool Table<V>::KeyEquals(const Entry* entry, const char* key) const
{
    // Uses the same flag as HashKey. The two must agree on which keys are equal, because a lookup
    // searches a single bucket.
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
    // No array means no entries: it is absent until the first add or Resize, and again after
    // RemoveAll.
    if (buckets == nullptr) return nullptr;
    return FindInBucket(HashKey(key), key);
}

template <class V>
typename Table<V>::Entry* Table<V>::NewEntry(uint32_t bucket)
{
    void* memory = MemAlloc(sizeof(Entry));
    if (memory == nullptr) throw HBadAllocException();
    // The entry is built inside pool memory, so removal has to pair an explicit destructor call
    // with MemFree; delete would not match.
    Entry* entry = new (memory) Entry();
    // The entry goes to the head of its chain but to the tail of the order list, so a chain runs
    // from the newest entry to the oldest.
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

// Looks the key up before anything else, so asking for a key that exists never grows the table.
// Growth comes before the new entry is linked, and a new entry starts with a default value.
template <class V>
typename Table<V>::Entry* Table<V>::GetOrAdd(const char* key)
{
    if (buckets == nullptr) Resize(bucketCount, false);
    uint32_t bucket = HashKey(key);
    if (Entry* found = FindInBucket(bucket, key)) return found;
    if (growing && static_cast<uint32_t>(count) >= bucketCount * 2) {
        // Growth changes the bucket count, which makes the bucket found above stale, so the key is
        // hashed again. A growing table of 37 buckets gets here when it holds 74 entries and a
        // 75th key arrives; it then asks for 148 buckets.
        GrowIfFull();
        bucket = HashKey(key);
    }
    // Copy the key first: a failed copy leaves the map as it was.
    HString copy(key);
    Entry* entry = NewEntry(bucket);
    // The cast moves the copy into the entry, as std::move would.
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

// Unlinks the entry from its chain and from the order list, then destroys it. Returns false for
// null and for an entry that is not found in its chain.
template <class V>
bool Table<V>::RemoveEntry(Entry* entry)
{
    if (entry == nullptr || buckets == nullptr) return false;
    // The entry does not store its bucket, so it is computed from the key again. This works only
    // while the chains match the current bucket count and case flag.
    uint32_t bucket = HashKey(entry->key.GetText());
    // Walks the addresses of the links rather than the entries, so removing the head of a chain
    // needs no case of its own.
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

// Frees the entries along the order list, then the bucket array. The bucket count and the case and
// growth settings stay, and the next add allocates a new array from that count.
template <class V>
void Table<V>::RemoveAll()
{
    Entry* entry = first;
    while (entry != nullptr) {
        // Must be read before the entry is freed.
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

// Replaces the bucket array with one of a prime size and relinks the entries. Every check and the
// allocation come before the first change to the table, so a throw there leaves it as it was.
template <class V>
void Table<V>::Resize(uint32_t size, bool force)
{
    if (size == 0) throw HInvalidArgumentException();
    uint32_t n = NextPrime(size, true);
    if (n == 0) throw HInvalidArgumentException();
    // An existing array stays when the prime is the same, or when it is smaller and force is not
    // set; growth calls therefore never shrink the table.
    if (buckets != nullptr && (n == bucketCount || (!force && n < bucketCount))) return;
    // Computed in 64 bits so that the product cannot wrap before the test, since MemAlloc is given
    // an unsigned count. With 8-byte pointers the limit is 536,870,911 buckets.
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
            // Rewrites only the chain link. The order list and the entry's address stay, so
            // positions held by callers remain usable.
            e->nextInBucket = buckets[bucket];
            buckets[bucket] = e;
        }
        MemFree(old);
    }
}

template <class V>
void Table<V>::GrowIfFull()
{
    // Below 0x10000000 buckets, four times the count stays under 0x40000000 and cannot overflow 32
    // bits. Once the table reaches that size, it stops growing and the chains get longer.
    if (growing && static_cast<uint32_t>(count) >= bucketCount * 2 && bucketCount < 0x10000000u)
        Resize(bucketCount * 4, false);
}

// Without an array it only notes the count, and the first add allocates. With one it resizes at
// once, and because of force it may also shrink the table.
template <class V>
void Table<V>::InitHashTable(uint32_t size)
{
    if (buckets == nullptr) {
        bucketCount = NextPrime(size, true);
    } else {
        Resize(size, true);
    }
}

// Relinks all entries within the same array. The heads are cleared first, otherwise the new chains
// would run on into the old ones.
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
    // Has to be set before Rebuild, which hashes by this flag. Keys such as "Key" and "KEY" added
    // while case counted remain two entries afterwards; a lookup without case meets the one added
    // later first.
    caseSensitive = value;
    Rebuild();
}

// The template bodies are in this source file, so a further value type needs its own instantiation
// here and in the two groups below.
template class Table<void*>;
template class Table<HString>;
template class Table<HValue>;

}  // namespace hashmap_detail

using hashmap_detail::EntryAt;
using hashmap_detail::ThrowMissingKey;

namespace {

HPosition ToPosition(const void* entry) { return reinterpret_cast<HPosition>(const_cast<void*>(entry)); }

}  // namespace

template <class V>
HHashMapCommon<V>::~HHashMapCommon()
{
    m_table.RemoveAll();
}

template <class V>
int32_t HHashMapCommon<V>::GetCount() const { return m_table.count; }
template <class V>
bool HHashMapCommon<V>::IsEmpty() const { return m_table.count == 0; }
template <class V>
void HHashMapCommon<V>::SetCaseSensitive(bool caseSensitive) { m_table.SetCaseSensitive(caseSensitive); }
template <class V>
bool HHashMapCommon<V>::IsCaseSensitive() const { return m_table.caseSensitive != 0; }
template <class V>
void HHashMapCommon<V>::RemoveAll() { m_table.RemoveAll(); }
template <class V>
HPosition HHashMapCommon<V>::GetStartPosition() const { return ToPosition(m_table.first); }

// A position is the address of an entry. It moves on before the key is returned and becomes null
// after the last entry, which ends the walk; passing null in throws.
template <class V>
const HString& HHashMapCommon<V>::GetNextKey(HPosition& pos) const
{
    Entry* e = EntryAt<V>(pos);
    pos = ToPosition(e->nextInOrder);
    return e->key;
}

template <class V>
typename HHashMapCommon<V>::Entry* HHashMapCommon<V>::FindNode(const char* key) const { return m_table.Find(key); }
template <class V>
typename HHashMapCommon<V>::Entry* HHashMapCommon<V>::FindNode(const HString& key) const { return m_table.Find(key); }
template <class V>
const HString& HHashMapCommon<V>::GetKeyAt(HPosition pos) const { return EntryAt<V>(pos)->key; }
template <class V>
uint32_t HHashMapCommon<V>::GetHashTableSize() const { return m_table.bucketCount; }
template <class V>
void HHashMapCommon<V>::InitHashTable(uint32_t size) { m_table.InitHashTable(size); }
template <class V>
uint32_t HHashMapCommon<V>::HashKey(const char* key) const { return m_table.HashKey(key); }
template <class V>
void HHashMapCommon<V>::Resize(uint32_t size, bool force) { m_table.Resize(size, force); }
template <class V>
void HHashMapCommon<V>::Rebuild() { m_table.Rebuild(); }

template class HHashMapCommon<void*>;
template class HHashMapCommon<HString>;
template class HHashMapCommon<HValue>;

// ---------------------------------------------------------------- to pointer

bool HHashMapStringToPtr::Lookup(const char* key, void*& value) const
{
    Entry* e = m_table.Find(key);
    // On a miss the caller's value is left untouched.
    if (e == nullptr) return false;
    value = e->value;
    return true;
}

void* HHashMapStringToPtr::GetValue(const char* key) const
{
    Entry* e = m_table.Find(key);
    // Only a missing key throws; a stored null pointer is returned like any other value.
    if (e == nullptr) ThrowMissingKey();
    return e->value;
}

void* HHashMapStringToPtr::GetValue(const HString& key) const { return GetValue(key.GetText()); }
// The reference points into the entry, so it survives growth and ends with the entry's removal.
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

// Reads the pointer before RemoveEntry destroys the entry. A null result can also mean that null
// was the stored value.
void* HHashMapStringToPtr::RemoveNode(Entry* entry)
{
    if (entry == nullptr) return nullptr;
    void* value = entry->value;
    return m_table.RemoveEntry(entry) ? value : nullptr;
}

// ---------------------------------------------------------------- to a held value

template <class V>
bool HHashMapStringToObject<V>::Lookup(const char* key, V& value) const
{
    Entry* e = this->m_table.Find(key);
    if (e == nullptr) return false;
    value = e->value;
    return true;
}

// The reference leads to the stored value itself, so writing through it changes the map, even when
// the map is const.
template <class V>
V& HHashMapStringToObject<V>::GetValue(const char* key) const
{
    Entry* e = this->m_table.Find(key);
    if (e == nullptr) ThrowMissingKey();
    return e->value;
}

template <class V>
V& HHashMapStringToObject<V>::GetValue(const HString& key) const { return GetValue(key.GetText()); }
template <class V>
V& HHashMapStringToObject<V>::GetOrAdd(const char* key) { return this->m_table.GetOrAdd(key)->value; }
template <class V>
V& HHashMapStringToObject<V>::GetOrAdd(const HString& key) { return this->m_table.GetOrAdd(key)->value; }
template <class V>
void HHashMapStringToObject<V>::SetAt(const char* key, const V& value) { GetOrAdd(key) = value; }
template <class V>
void HHashMapStringToObject<V>::SetAt(const HString& key, const V& value) { GetOrAdd(key) = value; }
// A missing key arrives at RemoveEntry as null, which answers false.
template <class V>
bool HHashMapStringToObject<V>::RemoveKey(const char* key) { return RemoveNode(this->FindNode(key)); }

template <class V>
void HHashMapStringToObject<V>::GetNextAssoc(HPosition& pos, HString& key, V& value) const
{
    Entry* e = EntryAt<V>(pos);
    pos = ToPosition(e->nextInOrder);
    key = e->key;
    value = e->value;
}

template <class V>
V& HHashMapStringToObject<V>::GetNextValue(HPosition& pos) const
{
    Entry* e = EntryAt<V>(pos);
    pos = ToPosition(e->nextInOrder);
    return e->value;
}

template <class V>
V& HHashMapStringToObject<V>::GetValueAt(HPosition pos) { return EntryAt<V>(pos)->value; }
template <class V>
const V& HHashMapStringToObject<V>::GetValueAt(HPosition pos) const { return EntryAt<V>(pos)->value; }
template <class V>
bool HHashMapStringToObject<V>::RemoveNode(Entry* entry) { return this->m_table.RemoveEntry(entry); }

template class HHashMapStringToObject<HString>;
template class HHashMapStringToObject<HValue>;

// Assigns the text straight into the stored string, adding the key first when it is new.
void HHashMapStringToString::SetAt(const char* key, const char* value) { GetOrAdd(key).Assign(value); }
void HHashMapStringToString::SetAt(const HString& key, const char* value) { GetOrAdd(key).Assign(value); }
