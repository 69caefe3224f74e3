#pragma once
// Who may enter, manage and report on a workspace. The rows live on the
// workspace record ("Access"/"AccessUIDs"/"AccessGIDs" to enter,
// "AccessManage"/"ManageUIDs"/"ManageGIDs" to manage) and on its "Report"
// child. Narrowing the entering row cuts the per-application user lists
// back to users who may still enter; group lists are left alone, since a
// group may gain members who can.
//
// Failures: HLRException 22235 no such workspace; 22132 a manager who may
// not enter; 22131 a report user who may not enter.

#include <cstdint>
#include <vector>

class HLRAdministrators;

class HObject;

// The entering row, the pruning of the application lists when it restricts,
// then the managing row. When 22132 is thrown the entering row and the
// pruning have been made already.
void SetWorkSpaceAccessRights(uint32_t wid, bool access, const std::vector<uint32_t>& accessUids,
                              const std::vector<uint32_t>& accessGids, bool manage,
                              const std::vector<uint32_t>& manageUids, const std::vector<uint32_t>& manageGids);

// The "Access" row of the workspace's "Report" child (made when missing).
void SetReportAccessRights(uint32_t wid, bool access, const std::vector<uint32_t>& uids,
                           const std::vector<uint32_t>& gids);

// When the application's flag is set and it has the user list, every user
// of the list who fails the workspace's entering row leaves the list.
void PruneAccessUsers(HObject* workspace, HObject* application, const char* flagName, const char* uidListName);

// Empties every group list of every access row of the installation: the
// administrator groups, each workspace and its applications, and the group
// rows of the address-book item definitions. Group ids name other groups
// once the user database the installation is linked to changes.
// administrators: the run's administrator list, whose groups go too.
void ClearAllGroupIDs(HLRAdministrators& administrators);
