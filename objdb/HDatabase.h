#pragma once
// HDatabase: one open database file with its object cache; the interface
// both engines implement. The database owns every object created in it or
// loaded from it until it is closed or the object is unloaded or removed.
//
// Modes: 0 closed, 1 read-only, 2 and above read-write (callers use 3).
// Commit and WriteModified act only in read-write mode. Operations on a
// closed database return false, null or 0 and change nothing.

#include <cstdint>
#include <vector>

#include "core/HDatabaseBuffer.h"
#include "core/HString.h"
#include "objdb/HPersist.h"
#include "objdb/HPointerSet.h"

class HFileException;
class HObject;
class HTarget;

class HDatabase {
public:
    enum Mode : int32_t {
        kModeClosed = 0,
        kModeReadOnly = 1,
        kModeReadWrite = 3,
    };

    HDatabase();
    // Frees the lists and the buffer. Engines close themselves in their own
    // destructors, so that the cache is cleared by the engine.
    virtual ~HDatabase();
    HDatabase(const HDatabase&) = delete;
    HDatabase& operator=(const HDatabase&) = delete;

    // Opens an existing file; mode 0 is refused. The retry seconds and the
    // owner database are used by the SQLite engine only.
    virtual bool Open(const char* path, int32_t mode, HFileException* cause = nullptr, int32_t retrySeconds = 0,
                      HDatabase* owner = nullptr) = 0;
    // A new file with a root object, then opened; mode must be 2 or more.
    virtual bool Create(const char* path, int32_t mode, HFileException* cause = nullptr) = 0;
    // Closes; unsaved objects are dropped.
    virtual bool Close(HFileException* cause = nullptr) = 0;
    virtual bool FileExists(const char* path) = 0;
    // Open for a file that may not be there: kMissing, with nothing done
    // and no error, when FileExists says no; else Open's answer. The SQLite
    // engine looks at the file once for both.
    enum class OpenOutcome { kOpened, kMissing, kFailed };
    virtual OpenOutcome OpenIfPresent(const char* path, int32_t mode, HFileException* cause = nullptr,
                                      int32_t retrySeconds = 0, HDatabase* owner = nullptr);
    // Writes all pending changes; false unless open read-write.
    virtual bool Commit(int32_t flag) = 0;
    // Closes and opens the same file in the same mode again.
    virtual void Reopen() = 0;
    // The OID has a record (or a live cached object).
    virtual bool HasOID(uint32_t oid) = 0;
    // The cached object (was-read 0), or the object read and constructed by
    // its class name (was-read 1, with one reference taken); null when absent.
    virtual HPersist* LoadObject(uint32_t oid, int32_t* wasRead = nullptr) = 0;
    // Deletes a stored object of this database; the object is destroyed.
    virtual bool DeleteObject(HPersist* object) = 0;
    virtual bool RemoveOID(uint32_t oid) = 0;
    // Drops a clean object of this database from the cache (destroyed).
    virtual bool UnloadObject(HPersist* object) = 0;
    // Gives a new object the next OID and takes it into the cache; it leaves
    // the new-object list.
    virtual bool InsertObject(HPersist* object) = 0;
    virtual bool Compact(const char* path, HFileException* cause = nullptr) = 0;
    // The highest OID handed out so far; 0 when closed.
    virtual uint32_t GetLastOID() = 0;
    virtual int32_t GetErrorCode();
    virtual HString GetErrorMessage();
    // Writes the modified objects and carries out the removals.
    virtual void WriteModified() = 0;
    // Deletes every cached object.
    virtual void ClearCache() = 0;
    // Loads the OID index and the object with OID 1 (the root).
    virtual HTarget* LoadRoot() = 0;
    // Something waits to be written: the modified or the removal list.
    virtual bool IsModified();

    // A new object of a registered class, on the new-object list; null when
    // the class is unknown (and the registry does not throw) or the database
    // is closed.
    HPersist* CreateObject(const char* className);
    // Creates the root ("Object") and inserts it: OID 1 in an empty file.
    HTarget* CreateRoot();
    // Forgets everything in memory: removals, new objects, the modified
    // list, the cache and the root.
    void Reset();
    void DiscardNewObjects();
    // Computes the capacity of every modified object, in list order.
    void UpdateCapacities();
    // Commit, then on success Reset and LoadRoot; true when a root loaded.
    bool CommitAndReload(int32_t flag);
    HObject* GetRootObject(const char* name);
    int SetRootObject(const char* name, HObject* object);
    int RemoveRootObject(const char* name);

    int32_t GetMode() const { return m_mode; }
    bool IsOpen() const { return m_mode != kModeClosed; }
    bool IsWritable() const { return m_mode >= 2; }
    HTarget* GetRoot() const { return m_root; }

    // Whether the object of this database is alive. Holders that cache a
    // pointer (items of lists and maps, relation containers) check it, since
    // an object can be unloaded or removed through another holder.
    bool IsLiveObject(const HPersist* object) const;

    // Called by the HPersist constructor and destructor.
    void RegisterLiveObject(const HPersist* object);
    void UnregisterLiveObject(const HPersist* object);

    HPersistList& GetNewObjects() { return m_newObjects; }
    HPersistList& GetModifiedObjects() { return m_modified; }
    std::vector<int32_t>& GetRemovals() { return m_removals; }
    HDatabaseBuffer& GetBuffer() { return m_buffer; }

protected:
    void SetMode(int32_t mode) { m_mode = mode; }
    void SetRoot(HTarget* root) { m_root = root; }

    HPersistList m_newObjects;
    HPersistList m_modified;
    // Heap file: record positions to free; SQLite: OIDs whose rows go.
    std::vector<int32_t> m_removals;
    int32_t m_mode = kModeClosed;
    HTarget* m_root = nullptr;
    HDatabaseBuffer m_buffer;

private:
    HPointerSet m_liveObjects;
};
