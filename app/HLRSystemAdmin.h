#pragma once
// The rules behind the application object's administrator services, kept
// apart from the databases so that they can be decided (and tested) over any
// source of users and groups.

#include <cstdint>
#include <vector>

#include "core/HString.h"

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
