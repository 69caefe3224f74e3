#pragma once
// HPersist: the base of every stored object. A stored object belongs to one
// HDatabase for its whole life; the database owns it (on its new-object list
// until it is inserted, in its engine's cache afterwards) and deletes it when
// it is unloaded, removed or the cache is cleared. The reference count of
// HObject only counts holders and never deletes.
//
// Life of a stored object:
//   created  (CreateObject: OID 0, on the database's new-object list)
//   inserted (Insert: OID assigned, cached, queued on the modified list)
//   written  (the next commit writes its record and clears the flag)
//   modified (SetModified: queued again)
//   unloaded (Unload, only when clean) or removed (Remove): destroyed.

#include <cstdint>

#include "core/HItems.h"
#include "objdb/HObject.h"

class HDatabase;
class HDatabaseBuffer;
class HPersist;
class HPersistList;

// One entry of an HPersistList; the object keeps a pointer to it so that it
// can be taken off its list in constant time.
struct HPersistLink {
    HPersistLink* next;
    HPersistLink* prev;
    HPersist* object;
    HPersistList* list;
};

// A database's list of objects (the new-object list or the modified list).
// It does not own the objects; an object is on at most one list at a time.
// A walk that meets the end marker where an entry is expected ends the
// process, as the item lists do.
class HPersistList {
public:
    HPersistList();
    ~HPersistList();
    HPersistList(const HPersistList&) = delete;
    HPersistList& operator=(const HPersistList&) = delete;

    // Appends the object and sets its link; false when it is already on a list.
    bool Append(HPersist* object);
    // Takes the object off this list; false when it is not on this list.
    bool Remove(HPersist* object);
    bool Contains(const HPersist* object) const;
    // Takes every object off the list (the objects stay alive).
    void RemoveAll();
    // Deletes every object of the list and empties it.
    void DeleteAll();

    uint32_t GetCount() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }
    HPosition GetHeadPosition() const;
    // The object at pos; pos moves to the next entry, null after the last.
    HPersist* GetNext(HPosition& pos) const;

private:
    HPersistLink* m_end;
    uint32_t m_count;
};

class HPersist : public HObject {
public:
    // The database is fixed for the object's whole life (null only for an
    // object that is never stored).
    explicit HPersist(HDatabase* database);
    ~HPersist() override;
    HPersist(const HPersist&) = delete;
    HPersist& operator=(const HPersist&) = delete;

    void* GetInterface(int kind) override;
    uint32_t GetOID() override;

    // The class name under which the class is registered (and stored).
    virtual const char* GetClassName() = 0;
    int32_t GetCapacity();
    // Gives the object an OID through its database and queues it for
    // writing; false when the database refused it.
    virtual bool Insert();
    // Deletes a stored object from its database (the object is destroyed);
    // nothing for an object that was never inserted.
    virtual void Remove();
    // Stored and without unsaved changes.
    virtual bool IsClean();
    // When clean, asks the database to drop the object from its cache (the
    // object is destroyed); false otherwise.
    virtual bool Unload();
    virtual void Read(HDatabaseBuffer& buffer) = 0;
    virtual void Write(HDatabaseBuffer& buffer) = 0;
    // Bytes of the record: the header (class name length + 14) here, every
    // class adds its own fields.
    virtual int32_t GetArchiveSize();

    // Queues a stored object on its database's modified list; an object
    // without an OID is only flagged (it is queued when inserted).
    void SetModified();
    // Recomputes the capacity from the archive size: the smallest power of
    // two from 64 that holds it. Returns the size; a size above 64 MiB
    // throws HToolsException 5.
    int32_t ComputeCapacity();

    HDatabase* GetDatabase() const { return m_database; }
    bool IsModified() const { return m_modified != 0; }
    bool IsStored() const { return m_oid != 0; }

    // Bookkeeping for the engines.
    void SetOID(uint32_t oid) { m_oid = oid; }
    int32_t GetRecordPosition() const { return m_recordPosition; }
    void SetRecordPosition(int32_t position) { m_recordPosition = position; }
    void SetCapacity(int32_t capacity) { m_capacity = capacity; }
    void ClearModified() { m_modified = 0; }
    HPersistLink* GetListLink() const { return m_listLink; }

    // Largest record a stored object may have.
    static constexpr int32_t kMaxCapacity = 0x4000000;
    static constexpr int32_t kMinCapacity = 64;

private:
    friend class HPersistList;

    HDatabase* m_database;
    uint32_t m_oid = 0;
    int32_t m_recordPosition = 0;
    int32_t m_capacity = 0;
    HPersistLink* m_listLink = nullptr;
    int32_t m_modified = 0;
};
