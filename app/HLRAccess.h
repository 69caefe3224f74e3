#pragma once
// Restriction rows: a flag property (non-zero restricts), a user-id list and
// a group-id list (children of class "Items", one integer value per id)
// stored on the record they guard. A user passes a row that is switched off,
// that lists the user, or that lists one of the user's groups. There is no
// administrator exception here: callers that show administrators more skip
// the test themselves.
#include <cstdint>
#include <vector>
class HObject;

bool IsAccessUser(uint32_t uid, HObject* record, const char* flagName, const char* uidListName,
                  const char* gidListName);
// Every UID passes the "Access" row (true for none).
bool IsAccessUsers(HObject* record, const std::vector<uint32_t>& uids);
// Every UID passes the "Access" row and then the "AccessModify" row.
bool IsAccessModifyUsers(HObject* record, const std::vector<uint32_t>& uids);
// Writes one row: both lists emptied; when enabled the flag becomes 1 and the
// ids are appended in order, otherwise the flag is cleared.
void SetAccessUsers(HObject* record, bool enable, const std::vector<uint32_t>& uids,
                    const std::vector<uint32_t>& gids, const char* flagName, const char* uidListName,
                    const char* gidListName);
// The workspace's own "Access" row: rights inside a workspace mean nothing
// to a user who may not enter it (false for no workspace).
bool MayEnterWorkSpace(uint32_t uid, HObject* workspace);
// A manager of the workspace ("AccessManage" row) who may also enter it.
bool IsWorkSpaceManager(uint32_t uid, HObject* workspace);
// The comment commentId of the record's "Comments" was written by the
// logged-in user (false when nobody is logged in).
bool IsOwnComment(HObject* record, uint32_t commentId);
