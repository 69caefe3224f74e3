/*
 * Keeps a whole object database in three maps: committed records as bytes, loaded objects by OID,
 * and the set of OIDs that exist at present. Loading turns a record into a cached object,
 * inserting hands out the next OID, and a commit writes modified objects back into records and
 * erases those of deleted ones. Changes to objects or the index therefore reach the records only
 * through a commit. Closing drops the index but not the records, from which the next open builds
 * it again.
 */
#include "HTestDatabase.h"

#include "core/HException.h"
#include "core/HString.h"
#include "objdb/HObjectRegister.h"
#include "objdb/HTarget.h"

// Closing must happen here: once the base destructor runs, virtual calls no longer reach this
// class and its maps are gone.
HTestDatabase::~HTestDatabase() { Close(); }

bool HTestDatabase::Open(const char*, int32_t mode, HFileException* cause, int32_t, HDatabase*)
{
    if (IsOpen() || mode == kModeClosed)
        return false;
    // Having no records at all plays the part of a missing file.
    if (m_records.empty()) {
        if (cause != nullptr)
            *cause = HFileException(kFileErrorFileNotFound);
        return false;
    }
    SetMode(mode);
    m_openMode = mode;
    m_index.clear();
    for (const auto& record : m_records)
        m_index.insert(record.first);
    // OIDs handed out but not committed before the last close are given out again.
    m_lastOID = m_committedLastOID;
    // Comes last because LoadObject needs an open mode and a filled index. If there is no usable
    // root, the database is put back to closed.
    if (LoadRoot() == nullptr) {
        Reset();
        SetMode(kModeClosed);
        if (cause != nullptr)
            *cause = HFileException(kFileErrorInvalidFile);
        return false;
    }
    return true;
}

bool HTestDatabase::Create(const char* path, int32_t mode, HFileException* cause)
{
    if (IsOpen() || mode < 2)
        return false;
    m_records.clear();
    m_index.clear();
    // Counting starts at 0 so that the first object inserted, the root, gets OID 1, where LoadRoot
    // looks for it.
    m_lastOID = 0;
    m_committedLastOID = 0;
    SetMode(mode);
    if (CreateRoot() == nullptr) {
        Reset();
        SetMode(kModeClosed);
        return false;
    }
    // Closing and opening again means the caller starts with a root read from its record, just as
    // after a later Open.
    Commit(1);
    Close();
    return Open(path, mode, cause);
}

// Does not commit, so changes since the last commit are lost.
bool HTestDatabase::Close(HFileException*)
{
    if (!IsOpen())
        return false;
    Reset();
    SetMode(kModeClosed);
    m_index.clear();
    return true;
}

bool HTestDatabase::FileExists(const char*) { return !m_records.empty(); }

bool HTestDatabase::Commit(int32_t)
{
    if (!IsWritable())
        return false;
    // Must precede the writing, since WriteModified allocates exactly the capacity each object
    // reports.
    UpdateCapacities();
    // The failure works once and comes before any record is touched, so the modified objects stay
    // marked and the next commit can write them.
    if (m_failNextCommit) {
        m_failNextCommit = false;
        return false;
    }
    WriteModified();
    m_committedLastOID = m_lastOID;
    return true;
}

void HTestDatabase::Reopen()
{
    if (!IsOpen())
        return;
    int32_t mode = m_openMode;
    Close();
    Open("", mode);
}

bool HTestDatabase::HasOID(uint32_t oid) { return IsOpen() && (m_index.count(oid) != 0 || m_cache.count(oid) != 0); }

// Looks in the cache first, so an OID has one object in memory at a time. wasRead becomes 1 only
// when the object was built from its record.
HPersist* HTestDatabase::LoadObject(uint32_t oid, int32_t* wasRead)
{
    if (wasRead != nullptr)
        *wasRead = 0;
    if (!IsOpen())
        return nullptr;
    auto cached = m_cache.find(oid);
    if (cached != m_cache.end())
        return cached->second;
    if (m_index.count(oid) == 0)
        return nullptr;
    auto record = m_records.find(oid);
    if (record == m_records.end())
        return nullptr;

    HDatabaseBuffer buffer;
    buffer.Attach(record->second.data(), static_cast<int32_t>(record->second.size()));
    int32_t capacity = buffer.ReadInt32();
    // A record that names another OID than the one it is filed under is not loaded.
    if (buffer.ReadUInt32() != oid)
        return nullptr;
    HString className;
    buffer.ReadString(className, 0);
    HPersist* object = CreateObjectByClassName(this, className.GetText());
    if (object == nullptr)
        return nullptr;
    // The object is not cached until it has been read in full, so on an exception it is deleted
    // here and the exception passed on.
    try {
        object->Read(buffer);
    } catch (...) {
        delete object;
        throw;
    }
    m_cache[oid] = object;
    object->SetRecordPosition(0);
    object->SetCapacity(capacity);
    object->SetOID(oid);
    object->AddRef();
    if (wasRead != nullptr)
        *wasRead = 1;
    return object;
}

bool HTestDatabase::DeleteObject(HPersist* object)
{
    if (!IsOpen() || object == nullptr || object->GetDatabase() != this)
        return false;
    // The OID is read before the delete, as it is still needed for the list of removals. The
    // record itself stays until the next commit.
    uint32_t oid = object->GetOID();
    if (!RemoveOID(oid))
        return false;
    delete object;
    m_removals.push_back(static_cast<int32_t>(oid));
    return true;
}

// Forgets the OID and the cache entry but neither deletes the object nor touches its record;
// DeleteObject does the rest.
bool HTestDatabase::RemoveOID(uint32_t oid)
{
    if (!IsOpen() || m_index.count(oid) == 0)
        return false;
    m_index.erase(oid);
    m_cache.erase(oid);
    return true;
}

// A modified object is refused because its changes exist nowhere else.
bool HTestDatabase::UnloadObject(HPersist* object)
{
    if (!IsOpen() || object == nullptr || object->GetDatabase() != this || object->IsModified())
        return false;
    auto cached = m_cache.find(object->GetOID());
    if (cached == m_cache.end() || cached->second != object)
        return false;
    m_cache.erase(cached);
    delete object;
    return true;
}

bool HTestDatabase::InsertObject(HPersist* object)
{
    if (!IsOpen() || object == nullptr || object->GetDatabase() != this || object->GetOID() != 0)
        return false;
    // Increments first: with 1 as the last OID the new object gets 2.
    uint32_t oid = ++m_lastOID;
    object->SetOID(oid);
    // The position stays -1 until WriteModified has made a record and sets it to 0.
    object->SetRecordPosition(-1);
    m_cache[oid] = object;
    m_index.insert(oid);
    m_newObjects.Remove(object);
    return true;
}

bool HTestDatabase::Compact(const char*, HFileException*) { return false; }

uint32_t HTestDatabase::GetLastOID() { return IsOpen() ? m_lastOID : 0; }

void HTestDatabase::WriteModified()
{
    if (!IsWritable() || !IsModified())
        return;
    HPosition pos = m_modified.GetHeadPosition();
    while (pos != nullptr) {
        HPersist* object = m_modified.GetNext(pos);
        int32_t capacity = object->GetCapacity();
        m_buffer.Allocate(capacity);
        m_buffer.WriteInt32(capacity);
        m_buffer.WriteUInt32(object->GetOID());
        m_buffer.WriteString(object->GetClassName());
        object->Write(m_buffer);
        const uint8_t* data = reinterpret_cast<const uint8_t*>(m_buffer.GetData());
        // Copies the full capacity, not just the archived part, so the tail belongs to the record.
        m_records[object->GetOID()].assign(data, data + capacity);
        object->SetRecordPosition(0);
        object->ClearModified();
    }
    m_modified.RemoveAll();
    // Runs after the writing, so a deleted OID is left without a record.
    for (int32_t oid : m_removals)
        m_records.erase(static_cast<uint32_t>(oid));
    m_removals.clear();
    m_buffer.Free();
}

void HTestDatabase::ClearCache()
{
    // Swapping first leaves m_cache empty while the objects are deleted, so a destructor that
    // calls back finds no dead pointers and cannot disturb the loop.
    std::map<uint32_t, HPersist*> cache;
    cache.swap(m_cache);
    for (auto& entry : cache)
        delete entry.second;
}

HTarget* HTestDatabase::LoadRoot()
{
    SetRoot(ToTarget(LoadObject(1)));
    return GetRoot();
}

std::vector<uint8_t> HTestDatabase::GetRecord(uint32_t oid) const
{
    auto record = m_records.find(oid);
    return record == m_records.end() ? std::vector<uint8_t>() : record->second;
}
