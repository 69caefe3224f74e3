#pragma once
// Named and sorted item lists: archived item lists whose items carry a name.
//
// HNamedItems<T> creates items by name and finds the first item of a name.
// HNamedSortItems<T> can in addition hold its items in name order (Sort)
// and then find a name by bisection. Names compare with
// HString::CompareNoCase: A-Z equal a-z, other bytes as unsigned values, the
// empty name first, a prefix before its longer names.
//
// A sorted list stays searchable by bisection while items arrive only
// through AddNew with a name; any other way of adding marks it out of order,
// and Find walks the list until the next Sort.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/HString.h"
#include "objdb/HPersistItems.h"
#include "objdb/HProperty.h"

// How the named lists reach the name of their items: T::GetName() (an
// HString) and T::SetName(const char*) unless specialised.
template <class T>
struct HNamedItemTraits {
    static const HString& GetName(const T& item) { return item.GetName(); }
    static void SetName(T& item, const char* name) { item.SetName(name); }
};

template <class T, class Traits = HNamedItemTraits<T>>
class HNamedItems : public HPersistItems<T> {
public:
    using HItems<T>::AddNew;

    // AddNew without a name (a derived list's version runs), then the new
    // item takes the name.
    virtual T* AddNew(const char* name) { return this->template AddNewNamed<Traits>(name); }

    // The first item whose name equals the text; out (when not null)
    // receives its position. Null on a miss, out then untouched.
    virtual T* Find(const char* name, HPosition* out)
    {
        return this->FindFirst([name](const T& item) { return Compare(item, name) == 0; }, out);
    }

protected:
    // < 0, 0, > 0 as the item's name sorts before, equal to or after name.
    static int Compare(const T& item, const char* name)
    {
        return Traits::GetName(item).CompareNoCase(name == nullptr ? "" : name);
    }
};

template <class T, class Traits = HNamedItemTraits<T>>
class HNamedSortItems : public HNamedItems<T, Traits> {
    using Base = HNamedItems<T, Traits>;

public:
    using Base::AddNew;

    HPosition Add(T* item) override
    {
        m_outOfOrder = true;
        return HItems<T>::Add(item);
    }
    T* AddNew() override
    {
        m_outOfOrder = true;
        return HItems<T>::AddNew();
    }
    HPosition AddTail(T* item) override
    {
        m_outOfOrder = true;
        return HItems<T>::AddTail(item);
    }
    T* AddNewHead() override
    {
        m_outOfOrder = true;
        return HItems<T>::AddNewHead();
    }
    HPosition AddHead(T* item) override
    {
        m_outOfOrder = true;
        return HItems<T>::AddHead(item);
    }
    HPosition InsertBefore(HPosition pos, T* item) override
    {
        m_outOfOrder = true;
        return HItems<T>::InsertBefore(pos, item);
    }
    HPosition Insert(HPosition pos, T* item) override
    {
        m_outOfOrder = true;
        return HItems<T>::Insert(pos, item);
    }
    HPosition InsertAfter(HPosition pos, T* item) override
    {
        m_outOfOrder = true;
        return HItems<T>::InsertAfter(pos, item);
    }

    // Always adds a new item. In sorted order it goes after every item of
    // an equal name, and the list stays in order.
    T* AddNew(const char* name) override
    {
        if (!IsInOrder())
            return Base::AddNew(name);
        T* item = new T();
        try {
            HPosition before = FindInsertPosition(*this, name);
            if (before != nullptr)
                HItems<T>::InsertBefore(before, item);
            else
                HItems<T>::AddTail(item);
        } catch (...) {
            delete item;
            throw;
        }
        Traits::SetName(*item, name);
        return item;
    }

    T* Find(const char* name, HPosition* out) override
    {
        if (IsInOrder())
            return FindSorted(name, out);
        return Base::Find(name, out);
    }

    // Reorders the items by name, equal names keeping their present order;
    // then the list is sorted and in order.
    void Sort()
    {
        std::vector<T*> items;
        items.reserve(this->GetCount());
        HPosition pos = this->GetHeadPosition();
        while (pos != nullptr)
            items.push_back(this->GetNext(pos));
        std::stable_sort(items.begin(), items.end(), [](const T* a, const T* b) {
            return Traits::GetName(*a).CompareNoCase(Traits::GetName(*b).GetText()) < 0;
        });
        this->DetachAll();
        for (T* item : items)
            HItems<T>::AddTail(item);
        m_sorted = true;
        m_outOfOrder = false;
    }

    // The first item (in list order) of the name, by bisection; out (when
    // not null) receives its position, or null on a miss.
    T* FindSorted(const char* name, HPosition* out)
    {
        Cursor cursor(*this);
        int32_t lo = 0;
        bool hit = Bisect(cursor, name, lo);
        if (!hit) {
            if (out != nullptr)
                *out = nullptr;
            return nullptr;
        }
        // Back to the earliest item of an equal name.
        while (cursor.index > 0) {
            HPosition prev = cursor.pos;
            this->GetPrev(prev);
            if (prev == nullptr || Base::Compare(*PeekAt(prev), name) != 0)
                break;
            cursor.pos = prev;
            cursor.index--;
        }
        if (out != nullptr)
            *out = cursor.pos;
        return PeekAt(cursor.pos);
    }

    // The position before which an item of that name belongs: after every
    // item of an equal name; null means at the end.
    static HPosition FindInsertPosition(HNamedSortItems& list, const char* name)
    {
        Cursor cursor(list);
        int32_t lo = 0;
        if (list.Bisect(cursor, name, lo)) {
            HPosition pos = cursor.pos;
            while (pos != nullptr) {
                HPosition here = pos;
                T* item = list.GetNext(pos);
                if (Base::Compare(*item, name) != 0)
                    return here;
            }
            return nullptr;
        }
        return list.FindIndex(lo);
    }

    bool IsSorted() const { return m_sorted; }
    void SetSorted(bool sorted) { m_sorted = sorted; }
    bool IsOutOfOrder() const { return m_outOfOrder; }

private:
    // A probe position that walks from the previous probe.
    struct Cursor {
        explicit Cursor(HNamedSortItems& list) : pos(list.GetHeadPosition()), index(0) {}
        HPosition pos;
        int32_t index;
    };

    bool IsInOrder() const { return m_sorted && !m_outOfOrder; }

    // The item at a position of this list, without moving.
    static T* PeekAt(HPosition pos) { return reinterpret_cast<typename HItems<T>::Node*>(pos)->item; }

    void MoveTo(Cursor& cursor, int32_t index)
    {
        while (cursor.index < index) {
            this->GetNext(cursor.pos);
            cursor.index++;
        }
        while (cursor.index > index) {
            this->GetPrev(cursor.pos);
            cursor.index--;
        }
    }

    // Bisection over the list: true on a hit with the cursor at the probe;
    // on a miss lo is the index of the first item whose name comes after.
    bool Bisect(Cursor& cursor, const char* name, int32_t& lo)
    {
        lo = 0;
        int32_t n = static_cast<int32_t>(this->GetCount());
        while (n >= 1) {
            int32_t probe = lo + (n >> 1);
            MoveTo(cursor, probe);
            int cmp = Base::Compare(*PeekAt(cursor.pos), name);
            if (cmp == 0)
                return true;
            if (cmp < 0) {
                lo = probe + 1;
                n = n - (n >> 1) - 1;
            } else {
                n = n >> 1;
            }
        }
        return false;
    }

    bool m_sorted = false;
    bool m_outOfOrder = false;
};

// The named-value list of request arguments and other property lists.
class HProperties : public HNamedSortItems<HProperty> {
public:
    ~HProperties() override = default;
};
