#pragma once
// HPersistItems<T>: an owning item list that reads and writes itself in the
// archive of its stored object, and the item classes stored in such lists.
//
// Archive form of a list (little-endian):
//
// | offset | width | content                              |
// |--------|-------|--------------------------------------|
// | 0      | int32 | count                                |
// | 4      | ...   | count entries in list order          |
//
// Entries:
//
// | item              | entry                                 | size          |
// |-------------------|---------------------------------------|---------------|
// | HCollectionItem   | uint32 OID                            | 4             |
// | HValue            | value archive form                    | value size    |
// | HValueItem        | uint32 id, then value archive form    | 4 + value     |
// | HProperty         | name (archive string), then the value | name+6+value  |
//
// T offers Read(buffer), Write(buffer) and GetArchiveSize().

#include <cstdint>
#include <new>

#include "core/HDatabaseBuffer.h"
#include "core/HException.h"
#include "core/HItems.h"
#include "core/HValue.h"

class HDatabase;
class HObject;
class HPersist;

// The entry of an object list: an OID and the object once it is loaded.
// The pointer is borrowed; the database's cache owns the object.
class HCollectionItem {
public:
    HCollectionItem() = default;
    HCollectionItem(uint32_t oidValue, HPersist* objectValue) : oid(oidValue), object(objectValue) {}
    virtual ~HCollectionItem() = default;

    virtual void Read(HDatabaseBuffer& buffer);
    virtual bool Write(HDatabaseBuffer& buffer) const;
    virtual int32_t GetArchiveSize() const;
    // The held object, or the object loaded by OID (kept, with a reference
    // added when the database had it loaded already); null when it cannot be
    // loaded.
    virtual HObject* GetObject(HDatabase* database);

    // The held object when it is still alive in the database, else null (a
    // pointer to an object that was unloaded or removed is forgotten).
    HPersist* GetLoaded(HDatabase* database);

    uint32_t oid = 0;
    HPersist* object = nullptr;
};

// A numbered field of a record.
class HValueItem {
public:
    void Read(HDatabaseBuffer& buffer)
    {
        id = static_cast<int32_t>(buffer.ReadUInt32());
        value.Read(buffer);
    }
    bool Write(HDatabaseBuffer& buffer) const
    {
        bool ok = buffer.WriteUInt32(static_cast<uint32_t>(id));
        return value.Write(buffer) && ok;
    }
    int32_t GetArchiveSize() const { return 4 + value.GetArchiveSize(); }

    int32_t id = 0;
    HValue value;
};

template <class T>
class HPersistItems : public HItems<T> {
    using Node = typename HItems<T>::Node;

public:
    // Appends one new item per entry and reads the entry into it.
    virtual void Read(HDatabaseBuffer& buffer)
    {
        int32_t count = buffer.ReadInt32();
        for (int32_t i = 0; i < count; i++)
            this->AddNew()->Read(buffer);
    }

    virtual bool Write(HDatabaseBuffer& buffer)
    {
        bool ok = buffer.WriteInt32(static_cast<int32_t>(this->GetCount()));
        HPosition pos = this->GetHeadPosition();
        while (pos != nullptr) {
            T* item = this->GetNext(pos);
            if (item != nullptr && !item->Write(buffer))
                ok = false;
        }
        return ok;
    }

    virtual int32_t GetArchiveSize()
    {
        int32_t size = 4;
        HPosition pos = this->GetHeadPosition();
        while (pos != nullptr) {
            T* item = this->GetNext(pos);
            if (item != nullptr)
                size += item->GetArchiveSize();
        }
        return size;
    }

    // The last item's position; null when the list is empty.
    HPosition GetTailPosition() const
    {
        return lr_items::RingPosition(this->m_end, this->m_end->prev);
    }

    // Unlinks pos's node and frees it without deleting its item, which the
    // caller takes over.
    T* Detach(HPosition pos)
    {
        Node* node = this->CheckedNode(pos);
        lr_items::RingUnlink(node);
        this->m_count--;
        T* item = node->item;
        delete node;
        return item;
    }

    // Frees every node without deleting the items, which the caller takes
    // over.
    void DetachAll() { this->FreeNodes(); }
};
