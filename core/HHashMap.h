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

class HHashMapStringToPtr {
public:
    using Entry = hashmap_detail::Table<void*>::Entry;

    HHashMapStringToPtr() = default;
    HHashMapStringToPtr(const HHashMapStringToPtr&) = delete;
    HHashMapStringToPtr& operator=(const HHashMapStringToPtr&) = delete;
    virtual ~HHashMapStringToPtr();

    virtual int32_t GetCount() const;
    virtual bool IsEmpty() const;
    virtual void SetCaseSensitive(bool caseSensitive);
    virtual bool IsCaseSensitive() const;
    virtual bool Lookup(const char* key, void*& value) const;
    virtual void* GetValue(const char* key) const;
    virtual void* GetValue(const HString& key) const;
    virtual void*& GetOrAdd(const char* key);
    virtual void*& GetOrAdd(const HString& key);
    virtual void SetAt(const char* key, void* value);
    virtual void SetAt(const HString& key, void* value);
    // The removed pointer (not freed), null when the key is missing.
    virtual void* RemoveKey(const char* key);
    virtual void RemoveAll();
    virtual HPosition GetStartPosition() const;
    virtual const HString& GetNextKey(HPosition& pos) const;
    virtual void GetNextAssoc(HPosition& pos, HString& key, void*& value) const;
    virtual void* GetNextValue(HPosition& pos) const;
    virtual Entry* FindNode(const char* key) const;
    virtual Entry* FindNode(const HString& key) const;
    virtual const HString& GetKeyAt(HPosition pos) const;
    virtual void*& GetValueAt(HPosition pos);
    virtual void* GetValueAt(HPosition pos) const;
    virtual void* RemoveNode(Entry* entry);
    virtual uint32_t GetHashTableSize() const;
    virtual void InitHashTable(uint32_t size);
    virtual uint32_t HashKey(const char* key) const;
    virtual void Resize(uint32_t size, bool force);
    virtual void Rebuild();

    // Lets the table grow with its entries (it keeps 37 buckets otherwise);
    // the walk order, the order of adding, stays the same.
    void SetGrowing(bool growing) { m_table.growing = growing ? 1 : 0; }

private:
    hashmap_detail::Table<void*> m_table;
};

class HHashMapStringToString {
public:
    using Entry = hashmap_detail::Table<HString>::Entry;

    HHashMapStringToString() = default;
    HHashMapStringToString(const HHashMapStringToString&) = delete;
    HHashMapStringToString& operator=(const HHashMapStringToString&) = delete;
    virtual ~HHashMapStringToString();

    virtual int32_t GetCount() const;
    virtual bool IsEmpty() const;
    virtual void SetCaseSensitive(bool caseSensitive);
    virtual bool IsCaseSensitive() const;
    virtual bool Lookup(const char* key, HString& value) const;
    // Throws HInvalidArgumentException when the key is missing.
    virtual HString& GetValue(const char* key) const;
    virtual HString& GetValue(const HString& key) const;
    virtual HString& GetOrAdd(const char* key);
    virtual HString& GetOrAdd(const HString& key);
    virtual void SetAt(const char* key, const char* value);
    virtual void SetAt(const char* key, const HString& value);
    virtual void SetAt(const HString& key, const char* value);
    virtual void SetAt(const HString& key, const HString& value);
    virtual bool RemoveKey(const char* key);
    virtual void RemoveAll();
    virtual HPosition GetStartPosition() const;
    virtual const HString& GetNextKey(HPosition& pos) const;
    virtual void GetNextAssoc(HPosition& pos, HString& key, HString& value) const;
    virtual HString& GetNextValue(HPosition& pos) const;
    virtual Entry* FindNode(const char* key) const;
    virtual Entry* FindNode(const HString& key) const;
    virtual const HString& GetKeyAt(HPosition pos) const;
    virtual HString& GetValueAt(HPosition pos);
    virtual const HString& GetValueAt(HPosition pos) const;
    virtual bool RemoveNode(Entry* entry);
    virtual uint32_t GetHashTableSize() const;
    virtual void InitHashTable(uint32_t size);
    virtual uint32_t HashKey(const char* key) const;
    virtual void Resize(uint32_t size, bool force);
    virtual void Rebuild();

    // Lets the table grow with its entries (it keeps 37 buckets otherwise);
    // the walk order, the order of adding, stays the same.
    void SetGrowing(bool growing) { m_table.growing = growing ? 1 : 0; }

private:
    hashmap_detail::Table<HString> m_table;
};

class HHashMapStringToValue {
public:
    using Entry = hashmap_detail::Table<HValue>::Entry;

    HHashMapStringToValue() = default;
    HHashMapStringToValue(const HHashMapStringToValue&) = delete;
    HHashMapStringToValue& operator=(const HHashMapStringToValue&) = delete;
    virtual ~HHashMapStringToValue();

    virtual int32_t GetCount() const;
    virtual bool IsEmpty() const;
    virtual void SetCaseSensitive(bool caseSensitive);
    virtual bool IsCaseSensitive() const;
    virtual bool Lookup(const char* key, HValue& value) const;
    // Throws HInvalidArgumentException when the key is missing.
    virtual HValue& GetValue(const char* key) const;
    virtual HValue& GetValue(const HString& key) const;
    virtual HValue& GetOrAdd(const char* key);
    virtual HValue& GetOrAdd(const HString& key);
    virtual void SetAt(const char* key, const HValue& value);
    virtual void SetAt(const HString& key, const HValue& value);
    virtual bool RemoveKey(const char* key);
    virtual void RemoveAll();
    virtual HPosition GetStartPosition() const;
    virtual const HString& GetNextKey(HPosition& pos) const;
    virtual void GetNextAssoc(HPosition& pos, HString& key, HValue& value) const;
    virtual HValue& GetNextValue(HPosition& pos) const;
    virtual Entry* FindNode(const char* key) const;
    virtual Entry* FindNode(const HString& key) const;
    virtual const HString& GetKeyAt(HPosition pos) const;
    virtual HValue& GetValueAt(HPosition pos);
    virtual const HValue& GetValueAt(HPosition pos) const;
    virtual bool RemoveNode(Entry* entry);
    virtual uint32_t GetHashTableSize() const;
    virtual void InitHashTable(uint32_t size);
    virtual uint32_t HashKey(const char* key) const;
    virtual void Resize(uint32_t size, bool force);
    virtual void Rebuild();

    // Lets the table grow with its entries (it keeps 37 buckets otherwise);
    // the walk order, the order of adding, stays the same.
    void SetGrowing(bool growing) { m_table.growing = growing ? 1 : 0; }

private:
    hashmap_detail::Table<HValue> m_table;
};
