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

// Writes one right; HLRException 22131 / 22130 / 22135 (nothing of that
// right written) when a listed user does not pass the wider row, 22235
// without the workspace, 22211 without the application.
void SetMailAccessRight(uint32_t aid, HLRMailRight right, const HLRMailAccessRight& value);
// The five rights in the order of the table.
void SetMailAccess(uint32_t aid, const HLRMailAccessRight (&rights)[5]);

// True when the application or its workspace is missing, or the user fails
// "Access" of either.
bool IsMailAccessDisable(uint32_t aid, uint32_t uid);
// The user passes "Access" of the workspace and "Access" and
// "AccessModify" of the application (false when either is missing).
bool IsMailAccessModify(uint32_t aid, uint32_t uid);
// The user passes "Access" of the workspace and of the application and the
// application's row of that right; sending also needs "AccessModify".
// Changing, deleting and sending are refused while an archive storage is
// shown (the system's "StorageID").
bool IsMailRightUser(uint32_t aid, uint32_t uid, HLRMailRight right);
// The computed flag of the application in the current workspace's view
// ("IsAccessDelete", "IsAccessSend", "IsAccessFile"); false when absent.
bool IsMailViewRight(uint32_t aid, const char* flag);
// Deleting one mail: the delete right, else (not in a storage view) only a
// draft the logged-in user created.
bool IsAccessDelete(uint32_t aid, uint32_t mid, const char* type, bool write, uint32_t dbid);
// The comment of the mail was written by the logged-in user.
bool IsAccessComment(uint32_t aid, uint32_t mid, uint32_t dbid, uint32_t commentId, const char* type, bool write);
