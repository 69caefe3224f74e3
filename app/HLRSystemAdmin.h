#pragma once
// The rules behind the application object's administrator services, kept
// apart from the databases so that they can be decided (and tested) over any
// source of users and groups.

#include <cstdint>
#include <vector>

#include "core/HString.h"
#include "objdb/HTmpObject.h"

class HLRSystem;
class HObject;
class HProperties;

// What the administrator rules need to know of users and groups.
class LRAdminDirectory {
public:
    struct Member {
        uint32_t uid = 0;
        bool hasAccount = false;
    };
    virtual ~LRAdminDirectory() = default;
    // False when there is no such user; hasAccount: its "Account" is not empty.
    virtual bool FindUser(uint32_t uid, bool& hasAccount) = 0;
    // False when there is no such group or it has no member list; members in
    // list order.
    virtual bool GetGroupMembers(uint32_t gid, std::vector<Member>& members) = 0;
};

// Whether uid is an administrator. Listed users and members of listed groups
// are; everybody is while no listed administrator exists, and, with typed
// accounts (loginMethod non-zero), while none of them has an account to log
// in with -- otherwise the installation could not be administered at all.
bool DecideAdminUser(uint32_t uid, int32_t loginMethod, const std::vector<int32_t>& uids,
                     const std::vector<int32_t>& gids, LRAdminDirectory& directory);

// Whether some listed administrator exists who can log in.
bool DecideAdminUserExists(int32_t loginMethod, const std::vector<int32_t>& uids,
                           const std::vector<int32_t>& gids, LRAdminDirectory& directory);

// The administrator lists a request asks for: keepSelf from "AccessAdmin"
// (0 when missing), and every "AdminUIDs" argument in order -- a positive
// number is a user id, "g" (any case) and a positive number a group id.
// Anything else names nobody and is skipped.
void ReadAdminArguments(HProperties* arguments, int32_t& keepSelf, std::vector<int32_t>& uids,
                        std::vector<int32_t>& gids);

// "lr-%010d-%05d-%05d" of the seconds and the low 16 bits of both keys.
HString FormatProductID(int32_t seconds, int32_t key1, int32_t key2);

// folder, then "/" and each part up to the first empty (or missing) one;
// false when the result holds "../" or "..\" (or ends in "..").
bool BuildThumbnailPath(HString& out, const char* folder, const char* const parts[3]);

// The administrator lists of the application object: user and group ids
// read from the administrator account file, the rules above applied to the
// application's users and groups, and the lists changed from the settings
// page.
class HLRAdministrators {
public:
    explicit HLRAdministrators(HLRSystem& system) : m_system(system) {}
    HLRAdministrators(const HLRAdministrators&) = delete;
    HLRAdministrators& operator=(const HLRAdministrators&) = delete;

    // Both lists emptied and refilled from the administrator account file,
    // user ids first, in file order.
    void Load();
    // The administrator rule over the lists (DecideAdminUser).
    bool IsListed(uint32_t uid);
    // Either list is not empty.
    bool HasEntries();
    // A listed administrator (or a member of a listed group) exists who can
    // log in: with typed accounts ("LoginMethod" non-zero) one with an
    // "Account".
    bool UserExists();
    // keepSelf 0 empties both lists; otherwise the lists become uids and
    // gids, which must keep the current user an administrator
    // (HLRException 22023, file unchanged).
    void Set(int32_t keepSelf, const std::vector<int32_t>& uids, const std::vector<int32_t>& gids);
    // Every group leaves the lists (group ids name other groups once the
    // linked user database changes).
    void ClearGroups();
    // From the request arguments "AccessAdmin" and "AdminUIDs" (a user id,
    // or "g" and a group id).
    void SetFromRequest();
    // The root objects "AdminUIDs" and "AdminGIDs": the list, loaded afresh,
    // as a list of integer values.
    HObject* GetIdList(bool users);
    const std::vector<int32_t>& GetUIDs() const { return m_uids; }
    const std::vector<int32_t>& GetGIDs() const { return m_gids; }

private:
    HLRSystem& m_system;
    std::vector<int32_t> m_uids;
    std::vector<int32_t> m_gids;
    HTmpValues m_uidValues;
    HTmpValues m_gidValues;
};
