#pragma once
// Chained hash maps keyed by text: text to pointer, to HString, to HValue.
//
// Every map is constructed case-sensitive with 37 buckets; a holder that wants
// ASCII case-free keys switches it right after construction. The table never
// grows on its own (InitHashTable / Resize change it) unless its holder asks
// for growth (SetGrowing), as the holders of keys from outside do. Walks
// follow the order in which keys were first added, and entries never move in
// memory, so a position stays usable until its entry is removed.

#include <cstdint>

#include "core/HItems.h"
#include "core/HString.h"
#include "core/HValue.h"

// h = h * 5 + byte (bytes taken as signed; 'A'-'Z' folded to lower case when
// not case-sensitive), modulo 2^32. A null text hashes to 0.
uint32_t HashKeyText(const char* key, bool caseSensitive);

namespace hashmap_detail {

// The shared machinery of the three maps: entries from the memory pool, one
// chain per bucket and an insertion-order list.
template <class V>
class Table {
public:
    struct Entry {
        HString key;
        V value{};
        Entry* nextInBucket = nullptr;
        Entry* prevInOrder = nullptr;
        Entry* nextInOrder = nullptr;
    };

    Table() = default;
    ~Table() { RemoveAll(); }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    int32_t count = 0;
    Entry** buckets = nullptr;
    Entry* first = nullptr;
    Entry* last = nullptr;
    uint32_t bucketCount = 37;
    int32_t caseSensitive = 1;
    // Set for maps whose keys come from outside (the attributes of a tag):
    // the table grows with the entries so that adding stays cheap.
    int32_t growing = 0;

    uint32_t HashKey(const char* key) const;
    Entry* Find(const char* key) const;
    Entry* Find(const HString& key) const { return Find(key.GetText()); }
    // The entry of the key, added with an empty value when missing.
    Entry* GetOrAdd(const char* key);
    Entry* GetOrAdd(const HString& key);
    bool RemoveEntry(Entry* entry);
    void RemoveAll();
    void InitHashTable(uint32_t size);
    void Resize(uint32_t size, bool force);
    void Rebuild();
    void SetCaseSensitive(bool flag);
    // Grows a growing table before it holds more than two entries a bucket.
    void GrowIfFull();

private:
    bool KeyEquals(const Entry* entry, const char* key) const;
    Entry* FindInBucket(uint32_t bucket, const char* key) const;
    Entry* NewEntry(uint32_t bucket);
};

[[noreturn]] void ThrowNullPosition();
[[noreturn]] void ThrowMissingKey();

template <class V>
typename Table<V>::Entry* EntryAt(HPosition pos)
{
    if (pos == nullptr) ThrowNullPosition();
    return reinterpret_cast<typename Table<V>::Entry*>(pos);
}

}  // namespace hashmap_detail

// What every map does whatever it stores: counting, case, walking by key,
// the table's size. The value's own operations are in the maps below.
template <class V>
class HHashMapCommon {
public:
    using Entry = typename hashmap_detail::Table<V>::Entry;

    HHashMapCommon() = default;
    HHashMapCommon(const HHashMapCommon&) = delete;
    HHashMapCommon& operator=(const HHashMapCommon&) = delete;
    virtual ~HHashMapCommon();

    virtual int32_t GetCount() const;
    virtual bool IsEmpty() const;
    virtual void SetCaseSensitive(bool caseSensitive);
    virtual bool IsCaseSensitive() const;
    virtual void RemoveAll();
    virtual HPosition GetStartPosition() const;
    virtual const HString& GetNextKey(HPosition& pos) const;
    virtual Entry* FindNode(const char* key) const;
    virtual Entry* FindNode(const HString& key) const;
    virtual const HString& GetKeyAt(HPosition pos) const;
    virtual uint32_t GetHashTableSize() const;
    virtual void InitHashTable(uint32_t size);
    virtual uint32_t HashKey(const char* key) const;
    virtual void Resize(uint32_t size, bool force);
    virtual void Rebuild();

    // Lets the table grow with its entries (it keeps 37 buckets otherwise);
    // the walk order, the order of adding, stays the same.
    void SetGrowing(bool growing) { m_table.growing = growing ? 1 : 0; }

protected:
    hashmap_detail::Table<V> m_table;
};

class HHashMapStringToPtr : public HHashMapCommon<void*> {
public:
    virtual bool Lookup(const char* key, void*& value) const;
    virtual void* GetValue(const char* key) const;
    virtual void* GetValue(const HString& key) const;
    virtual void*& GetOrAdd(const char* key);
    virtual void*& GetOrAdd(const HString& key);
    virtual void SetAt(const char* key, void* value);
    virtual void SetAt(const HString& key, void* value);
    // The removed pointer (not freed), null when the key is missing.
    virtual void* RemoveKey(const char* key);
    virtual void GetNextAssoc(HPosition& pos, HString& key, void*& value) const;
    virtual void* GetNextValue(HPosition& pos) const;
    virtual void*& GetValueAt(HPosition pos);
    virtual void* GetValueAt(HPosition pos) const;
    virtual void* RemoveNode(Entry* entry);
};

// A map that holds its values (HString, HValue) rather than pointers.
template <class V>
class HHashMapStringToObject : public HHashMapCommon<V> {
public:
    using Entry = typename HHashMapCommon<V>::Entry;

    virtual bool Lookup(const char* key, V& value) const;
    // Throws HInvalidArgumentException when the key is missing.
    virtual V& GetValue(const char* key) const;
    virtual V& GetValue(const HString& key) const;
    virtual V& GetOrAdd(const char* key);
    virtual V& GetOrAdd(const HString& key);
    virtual void SetAt(const char* key, const V& value);
    virtual void SetAt(const HString& key, const V& value);
    virtual bool RemoveKey(const char* key);
    virtual void GetNextAssoc(HPosition& pos, HString& key, V& value) const;
    virtual V& GetNextValue(HPosition& pos) const;
    virtual V& GetValueAt(HPosition pos);
    virtual const V& GetValueAt(HPosition pos) const;
    virtual bool RemoveNode(Entry* entry);
};

extern template class HHashMapCommon<void*>;
extern template class HHashMapCommon<HString>;
extern template class HHashMapCommon<HValue>;
extern template class HHashMapStringToObject<HString>;
extern template class HHashMapStringToObject<HValue>;

class HHashMapStringToString : public HHashMapStringToObject<HString> {
public:
    using HHashMapStringToObject<HString>::SetAt;
    virtual void SetAt(const char* key, const char* value);
    virtual void SetAt(const HString& key, const char* value);
};

class HHashMapStringToValue : public HHashMapStringToObject<HValue> {};
