#pragma once
// The users removed during a request: the application object notes them as
// the user maintenance removes them, and a writable request's commit then
// deletes their personal data (database, files, thumbnails), or the personal
// data of everybody when all users went.

#include <cstdint>
#include <vector>

class HLRSystem;

class HLRRemovedUsers {
public:
    explicit HLRRemovedUsers(HLRSystem& system) : m_system(system) {}
    HLRRemovedUsers(const HLRRemovedUsers&) = delete;
    HLRRemovedUsers& operator=(const HLRRemovedUsers&) = delete;

    void Note(uint32_t uid);
    void NoteAll();
    // A user was removed during the request (the data files then commit
    // with their removed users' records dropped).
    bool AnyRemoved() const { return m_anyRemoved != 0; }
    const std::vector<uint32_t>& GetUIDs() const { return m_uids; }
    // Deletes the personal data of the noted users, then of everybody when
    // all users went; the notes are cleared.
    void RemoveData();

private:
    void RemoveUserData();
    void RemoveAllUsersData();

    HLRSystem& m_system;
    int32_t m_anyRemoved = 0;
    int32_t m_allRemoved = 0;
    std::vector<uint32_t> m_uids;
};
