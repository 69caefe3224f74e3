// The moves and the walk that the user and the group collections share:
// both keep their proxies in a vector beside the stored list they mirror.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>
#include "objdb/HCollection.h"
#include "objdb/HObject.h"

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
