#pragma once
// Who may use a mail application and what they may do in it: five
// restriction rows on the application record (flag, user list, group list):
//
// | right                    | flag           | users        | groups       |
// |--------------------------|----------------|--------------|--------------|
// | use the application      | "Access"       | "AccessUIDs" | "AccessGIDs" |
// | change settings and mails| "AccessModify" | "ModifyUIDs" | "ModifyGIDs" |
// | delete mails             | "AccessDelete" | "DeleteUIDs" | "DeleteGIDs" |
// | send mail                | "AccessSend"   | "SendUIDs"   | "SendGIDs"   |
// | attachments              | "AccessFile"   | "FileUIDs"   | "FileGIDs"   |
//
// A row that is switched on may only list users who pass the wider row
// above it (the workspace's "Access" for "Access"; the application's
// "Access" for the others, and also "AccessModify" for "AccessSend").

#include <cstdint>
#include <vector>

struct HLRMailAccessRight {
    bool on = false;
    std::vector<uint32_t> uids;
    std::vector<uint32_t> gids;
};

enum HLRMailRight : int32_t {
    kMailRightAccess = 0,
    kMailRightModify = 1,
    kMailRightDelete = 2,
    kMailRightSend = 3,
    kMailRightFile = 4,
};
