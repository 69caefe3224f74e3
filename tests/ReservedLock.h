#pragma once
// A write lock in the making on an SQLite file, as another process about to
// write it holds it: others may still read the file, nobody else may begin
// to write it.

#include <sqlite3.h>

#include <string>

namespace lrtest {

class ReservedLock {
public:
    explicit ReservedLock(const std::string& path)
    {
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
            m_held = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~ReservedLock()
    {
        if (m_held)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
    }
    ReservedLock(const ReservedLock&) = delete;
    ReservedLock& operator=(const ReservedLock&) = delete;
    bool Held() const { return m_held; }

private:
    sqlite3* m_db = nullptr;
    bool m_held = false;
};

}  // namespace lrtest
