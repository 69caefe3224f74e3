#pragma once
// HLRObjectList<T>: the owning lists of the per-request views (applications,
// storages, workspaces). Templates walk them as collections; the list owns
// its elements and deletes them with itself. Nothing in it is stored, so
// every changing collection operation but AddNew and RemoveAll refuses.

#include <cstdint>

#include "core/HItems.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HObject.h"

template <class T>
class HLRObjectList : public HObject, public HIterator, public HCollection {
public:
    HLRObjectList() = default;
    ~HLRObjectList() override = default;
    HLRObjectList(const HLRObjectList&) = delete;
    HLRObjectList& operator=(const HLRObjectList&) = delete;

    void* GetInterface(int kind) override
    {
        return kind == kInterfaceCollection ? static_cast<HCollection*>(this) : nullptr;
    }

    int GetCount() override { return static_cast<int>(m_items.GetCount()); }
    int IsEmpty() override { return m_items.GetCount() == 0 ? 1 : 0; }
    // A new empty element at the end.
    HObject* AddNew() override { return m_items.AddNew(); }
    T* AddNewItem() { return m_items.AddNew(); }
    void RemoveAll() override
    {
        m_position = nullptr;
        m_items.RemoveAll();
    }
    // The first element whose object id equals oid.
    HObject* GetObjectByOID(uint32_t oid) override { return FindByID(oid); }
    T* FindByID(uint32_t oid)
    {
        HPosition pos = m_items.GetHeadPosition();
        while (pos != nullptr) {
            T* item = m_items.GetNext(pos);
            if (item != nullptr && item->GetOID() == oid)
                return item;
        }
        return nullptr;
    }
    HObject* GetHead() override { return m_items.GetHead(); }
    HIterator* GetIterator() override
    {
        m_position = m_items.GetHeadPosition();
        return this;
    }

    int HasNext() override { return m_position != nullptr ? 1 : 0; }
    // Walking past the end ends the process, as every item list does.
    HObject* GetNext() override { return m_items.GetNext(m_position); }

    // For code walking the list without disturbing a template's cursor.
    HItems<T>& GetItems() { return m_items; }

private:
    HItems<T> m_items;
    HPosition m_position = nullptr;
};
