#pragma once
// Who may see a workspace's address book and who may create, modify and
// delete customers and handle their files. Rights live in the workspace's
// "Customer" object as five restriction rows (flag, user list, group list):
//
// | right          | flag           | users        | groups       |
// |----------------|----------------|--------------|--------------|
// | see and use    | "Access"       | "AccessUIDs" | "AccessGIDs" |
// | create         | "AccessCreate" | "CreateUIDs" | "CreateGIDs" |
// | modify         | "AccessModify" | "ModifyUIDs" | "ModifyGIDs" |
// | delete         | "AccessDelete" | "DeleteUIDs" | "DeleteGIDs" |
// | attached files | "AccessFile"   | "FileUIDs"   | "FileGIDs"   |
//
// plus "Disable" (the address book is switched off). A free item may be
// restricted by its own "Access", "UIDs" and "GIDs".
//
// These functions only answer; the operations of the address book check
// no right themselves, so every caller that serves a request asks first.

#include <cstdint>
#include <vector>

class HObject;

struct HCustomerRight {
    bool restrict = false;
    std::vector<uint32_t> uids;
    std::vector<uint32_t> gids;
};

// The five rights in the order of the table. A restricted right must keep
// every listed user able to use the address book: HLRException 22131 for
// "Access" (checked against the workspace's own restriction), 22130 for the
// others (against the new "Access" row); 22235 without the workspace.
void SetCustomerAccess(uint32_t wid, const HCustomerRight (&rights)[5]);
bool IsCustomerAccessDisabled(uint32_t wid, uint32_t uid);
bool IsCustomerCreateAllowed();
bool IsCustomerFileAllowed();
// The delete right of the current workspace view alone (no customer named).
bool IsCustomerDeleteAllowed();
bool CanModifyCustomer(uint32_t wid, uint32_t cid, uint32_t dbid, bool write);
bool CanDeleteCustomer(uint32_t wid, uint32_t cid, uint32_t dbid, bool write);
// A restricted item is open to the users and groups it lists. Without a
// log-in only a batch run sees every item; a request without a log-in sees
// none of the restricted ones.
bool IsItemAccessible(HObject* item);
