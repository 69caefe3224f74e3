#pragma once
// Adding, changing and removing users and groups, and the per-user view,
// default and notification settings. Every record is reached through the
// system object's proxy collections "Users" and "Groups" (or the stored list
// "LRUsers" where the settings belong to the record itself), so each
// operation follows the own or linked mode on its own.
//
// Passwords are stored only as digests, where the log-in compares them
// ("_md5", or the salted "_sha256" in SHA-256 mode). A user's image is the
// file "user/<UID>" of the file directory; its upload and removal are
// queued and happen when the request commits.
//
// Errors: HServerException 501 (record missing), 502 (no new record, always
// so in linked mode), 10201 (password over 64 bytes), 10203 (password and
// retype differ), 10204 (no name); HLRException 22005 (not an image), 22019
// (account taken), 22024 (the logged-in administrator), 22031 (password
// shorter than "PwdLen"), 22201 (user to change missing), 22211 (mail
// application missing), 22235 (workspace missing); HToolsException 3 (the
// user's thumbnails cannot be removed).
#include <cstdint>
#include <vector>

#include "core/HString.h"
#include "core/HValue.h"

class HGeneralSystem;
class HObject;
class HFileItem;

// The fields of a user form. An empty name is made from the last and first
// names. gids is applied only when hasGroups is set.
struct HUserFields {
    HString name;
    HString lastName;
    HString firstName;
    HString account;
    HString mail;
    HString tel;
    HString password;
    HString retype;
    uint32_t firstGID = 0;
    uint32_t firstWID = 0;
    bool hasGroups = false;
    std::vector<uint32_t> gids;
};

// ---- users -------------------------------------------------------------------------
// A per-workspace or per-application property name: base and the decimal id.
HString IdName(const char* base, uint32_t id);
uint32_t AddUser(HGeneralSystem& system, const HUserFields& fields, HFileItem* upload);
HObject* AddUserRecord(HGeneralSystem& system, const HUserFields& fields);
void ModifyUser(HGeneralSystem& system, uint32_t uid, const HUserFields& fields, bool deleteImage, HFileItem* upload);
HObject* ModifyUserFields(HGeneralSystem& system, uint32_t uid, const HUserFields& fields);
// memo null: "Memo" is left alone.
void ModifyUserContact(HGeneralSystem& system, uint32_t uid, const HString& mail, const HString& tel, uint32_t firstGID, uint32_t firstWID,
                       bool deleteImage, HFileItem* upload, const HString* memo);
void ModifyConnectUser(HGeneralSystem& system, uint32_t uid, uint32_t firstWID, bool deleteImage, HFileItem* upload, const HString* memo);
void SetUserFirstWID(uint32_t uid, uint32_t wid);
void SetUserMemo(uint32_t uid, const HString& text);
void SetUserContact(HObject* record, const HString& mail, const HString& tel, uint32_t firstGID, uint32_t firstWID);
void SetUserFields(HGeneralSystem& system, HObject* record, const HUserFields& fields);
// Makes the user a member of exactly the listed groups that exist.
void SetUserGroups(HGeneralSystem& system, HObject* user, const std::vector<uint32_t>& gids);
void SetUserImage(HGeneralSystem& system, HObject* record, bool deleteImage, HFileItem* upload);
// system: the one told of the removal (its sessions and caches of the
// user go).
void RemoveUser(HGeneralSystem& system, uint32_t uid);
// True when "Users" is empty afterwards.
bool RemoveAllUsers(HGeneralSystem& system);
// The name of a current or removed user (linked: the Pardel name); false
// and an empty out for an id nobody ever had.
bool GetUserName(uint32_t uid, HString& out);
// One row of a user import: UID, last name, first name, account, mail,
// tel, password ("*": keep, or empty for a new user), then group names.
// 0, or the code of what the row failed with.
int32_t ImportUserRow(HGeneralSystem& system, const std::vector<HString>& fields);

// ---- groups ------------------------------------------------------------------------
uint32_t AddGroup(HGeneralSystem& system, const HString& name);
void SetGroupName(HGeneralSystem& system, uint32_t gid, const HString& name);
bool RemoveGroup(HGeneralSystem& system, uint32_t gid);
bool RemoveAllGroups(HGeneralSystem& system);

// ---- per-user settings ---------------------------------------------------------------
// Property names are a base name followed by the decimal WID or AID.

struct HUserView {
    HString color;
    int32_t cols = 0;
    int32_t rows = 0;
    int32_t inlineView = 0;
    int32_t icon = 0;
    int32_t line = 0;
    std::vector<uint32_t> mailIds;
    std::vector<uint32_t> formIds;
    int32_t customer = 0;
    int32_t post = 0;
    int32_t templates = 0;
    int32_t report = 0;
    int32_t user = 0;
    int32_t quick = 0;
};

// One (AID, value) pair of the defaults.
struct HAidValue {
    uint32_t aid = 0;
    HValue value;
};

struct HReceivedNotify {
    int32_t aid = 0;
    int32_t received = 0;
    int32_t notifyFid = 0;
    int32_t notifySf = 0;
};

void SetUserView(uint32_t wid, uint32_t uid, const HUserView& view);
void SetUserAppmenuView(uint32_t wid, uint32_t uid, int32_t appmenu);
void SetUserDefaults(uint32_t wid, uint32_t uid, uint32_t firstId, int32_t firstCgid,
                     const std::vector<HAidValue>& fids, const std::vector<HAidValue>& aids,
                     const std::vector<HAidValue>& frids);
void SetUserNotify(uint32_t wid, uint32_t uid, const std::vector<uint32_t>& assignedAids,
                   const std::vector<uint32_t>& todoAids, const std::vector<HReceivedNotify>& received);
void SetUserPushNotify(uint32_t wid, uint32_t aid, uint32_t uid, int32_t enable, int32_t assigned, int32_t todo,
                       int32_t received, int32_t notifyFid, int32_t notifySf);
// The ids of the mail applications of the request's workspace ("WorkSpace");
// HLRException 22235 when there is none.
void GetWorkSpaceMailIds(std::vector<uint32_t>& out);
