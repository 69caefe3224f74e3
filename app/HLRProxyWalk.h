// The moves and the walk that the user and the group collections share:
// both keep their proxies in a vector beside the stored list they mirror.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HObject.h"

// True when the user store is linked to another one (app/HLRUser.h).
bool IsConnect();

// how: 0 up, 1 down, 2 head, 3 tail. The proxy moves in the vector and the
// member in the stored list; the result is the stored list's answer.
template <class Item>
int MoveProxyItem(std::vector<std::unique_ptr<Item>>& items, HObject* collection, uint32_t oid, int how)
{
    auto it = std::find_if(items.begin(), items.end(), [oid](auto& item) { return item->GetOID() == oid; });
    if (it != items.end()) {
        size_t i = static_cast<size_t>(it - items.begin());
        size_t last = items.size() - 1;
        switch (how) {
        case 0: if (i > 0) std::swap(items[i], items[i - 1]); break;
        case 1: if (i < last) std::swap(items[i], items[i + 1]); break;
        case 2: std::rotate(items.begin(), items.begin() + i, items.begin() + i + 1); break;
        default: std::rotate(items.begin() + i, items.begin() + i + 1, items.end()); break;
        }
    }
    HCollection* list = ToCollection(collection);
    if (list == nullptr)
        return 0;
    switch (how) {
    case 0: return list->MoveUp(oid);
    case 1: return list->MoveDown(oid);
    case 2: return list->MoveToHead(oid);
    default: return list->MoveToTail(oid);
    }
}

// The next proxy of a walk, or null past the end (which ends the walk).
template <class Item>
HObject* NextProxyItem(const std::vector<std::unique_ptr<Item>>& items, size_t& position, bool& hasPosition)
{
    if (!hasPosition || position >= items.size()) {
        hasPosition = false;
        return nullptr;
    }
    HObject* current = items[position++].get();
    hasPosition = position < items.size();
    return current;
}

// What the user and the group collections do alike: the proxies Load made
// (one a member of the stored list), lookups among them, moves and the
// walk. Which list is walked, which proxies are made and how members are
// added and removed are the collection's own.
template <class Item>
class HLRProxyList : public HObject, public HCollection, public HIterator {
public:
    explicit HLRProxyList(uint32_t filter) : m_filter(filter) {}
    HLRProxyList(const HLRProxyList&) = delete;
    HLRProxyList& operator=(const HLRProxyList&) = delete;

    void* GetInterface(int kind) override
    {
        return kind == kInterfaceCollection ? static_cast<HCollection*>(this) : nullptr;
    }
    // Fills the proxy list once until Unload: one proxy a member of the
    // stored list (StoredList unless one was set), as MakeProxy makes it.
    virtual void Load()
    {
        if (m_loaded)
            return;
        m_items.clear();
        m_hasPosition = false;
        const bool linked = IsConnect();
        if (m_collection == nullptr)
            m_collection = StoredList(linked);
        HCollection* list = ToCollection(m_collection);
        if (list == nullptr)
            return;
        HIterator* it = list->GetIterator();
        while (it != nullptr && it->HasNext()) {
            HObject* record = it->GetNext();
            if (record == nullptr)
                continue;
            if (std::unique_ptr<Item> proxy = MakeProxy(record, linked))
                m_items.push_back(std::move(proxy));
        }
        m_loaded = true;
    }
    virtual void Unload()
    {
        m_items.clear();
        m_loaded = false;
        m_collection = nullptr;
        m_hasPosition = false;
    }
    // Sets the stored list that Load walks (a relation of a user or group).
    void SetCollection(HObject* collection) { m_collection = collection; }
    HObject* GetCollection() const { return m_collection; }
    bool IsLoaded() const { return m_loaded; }

    int GetCount() override { return static_cast<int>(m_items.size()); }
    int IsEmpty() override { return m_items.empty() ? 1 : 0; }
    HObject* GetObjectByOID(uint32_t oid) override
    {
        Load();
        for (auto& item : m_items)
            if (item->GetOID() == oid)
                return item.get();
        return nullptr;
    }
    int ContainsOID(uint32_t oid) override { return GetObjectByOID(oid) != nullptr ? 1 : 0; }
    int MoveUp(uint32_t oid) override { return Move(oid, 0); }
    int MoveDown(uint32_t oid) override { return Move(oid, 1); }
    int MoveToHead(uint32_t oid) override { return Move(oid, 2); }
    int MoveToTail(uint32_t oid) override { return Move(oid, 3); }
    HIterator* GetIterator() override
    {
        Load();
        m_position = 0;
        m_hasPosition = !m_items.empty();
        return this;
    }
    int HasNext() override { return m_hasPosition ? 1 : 0; }
    HObject* GetNext() override { return NextProxyItem(m_items, m_position, m_hasPosition); }

protected:
    // The list of the filter's members, in the linked store or the own one.
    virtual HObject* StoredList(bool linked) = 0;
    // The proxy of one member; null leaves the member out.
    virtual std::unique_ptr<Item> MakeProxy(HObject* record, bool linked) = 0;
    // how: 0 up, 1 down, 2 head, 3 tail; a linked installation's lists are
    // not reordered here.
    int Move(uint32_t oid, int how)
    {
        if (IsConnect())
            return 0;
        Load();
        return MoveProxyItem(m_items, m_collection, oid, how);
    }

    bool m_loaded = false;
    uint32_t m_filter;
    std::vector<std::unique_ptr<Item>> m_items;
    HObject* m_collection = nullptr;
    size_t m_position = 0;
    bool m_hasPosition = false;
};
