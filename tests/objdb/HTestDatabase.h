#pragma once
// A small in-memory database behind the HDatabase interface, for the tests
// of stored objects. Committed records are kept as byte vectors (the same
// record layout the engines write: capacity, OID, class name, archive,
// zero tail up to the capacity); they survive Close, so a test can close,
// open and read everything back as a later run would.

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "objdb/HDatabase.h"

class HTestDatabase : public HDatabase {
public:
    HTestDatabase() = default;
    ~HTestDatabase() override;

    bool Open(const char* path, int32_t mode, HFileException* cause = nullptr, int32_t retrySeconds = 0,
              HDatabase* owner = nullptr) override;
    bool Create(const char* path, int32_t mode, HFileException* cause = nullptr) override;
    bool Close(HFileException* cause = nullptr) override;
    bool FileExists(const char* path) override;
    bool Commit(int32_t flag) override;
    void Reopen() override;
    bool HasOID(uint32_t oid) override;
    HPersist* LoadObject(uint32_t oid, int32_t* wasRead = nullptr) override;
    bool DeleteObject(HPersist* object) override;
    bool RemoveOID(uint32_t oid) override;
    bool UnloadObject(HPersist* object) override;
    bool InsertObject(HPersist* object) override;
    bool Compact(const char* path, HFileException* cause = nullptr) override;
    uint32_t GetLastOID() override;
    void WriteModified() override;
    void ClearCache() override;
    HTarget* LoadRoot() override;

    // The committed record of an OID (empty when none).
    std::vector<uint8_t> GetRecord(uint32_t oid) const;
    void SetRecord(uint32_t oid, const std::vector<uint8_t>& bytes) { m_records[oid] = bytes; }
    size_t GetRecordCount() const { return m_records.size(); }
    size_t GetCacheCount() const { return m_cache.size(); }
    bool IsCached(uint32_t oid) const { return m_cache.count(oid) != 0; }
    // Makes the next commit fail (as an engine whose write failed).
    void FailNextCommit() { m_failNextCommit = true; }

private:
    std::map<uint32_t, std::vector<uint8_t>> m_records;
    std::map<uint32_t, HPersist*> m_cache;
    std::set<uint32_t> m_index;
    uint32_t m_lastOID = 0;
    uint32_t m_committedLastOID = 0;
    int32_t m_openMode = 0;
    bool m_failNextCommit = false;
};
