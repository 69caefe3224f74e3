#pragma once
// The groupware link: an installation may take its users and groups from a
// Pardel groupware installation on the same machine. "Connect" of the user
// database names it ("To", "Dir"); its user database file is opened
// read-only and never written. The application object owns one link.

#include <memory>

class HDatabase;
class HLRSystem;

class HLRGroupwareLink {
public:
    explicit HLRGroupwareLink(HLRSystem& system);
    ~HLRGroupwareLink();
    HLRGroupwareLink(const HLRGroupwareLink&) = delete;
    HLRGroupwareLink& operator=(const HLRGroupwareLink&) = delete;

    // Opens the groupware's user database read-only as "Connect" describes
    // it; true when it is open afterwards.
    bool Open();
    // Closes the groupware database (kept for the next opening) and forgets
    // the users and groups read through it.
    void Close();
    HDatabase* GetDatabase() { return m_database.get(); }

private:
    HLRSystem& m_system;
    std::unique_ptr<HDatabase> m_database;
};
