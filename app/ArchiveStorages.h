#pragma once
// Archive storages of the workspaces, their folders, and the lists a mail
// application passes through while it moves to another workspace. Shared by
// the administration commands that queue the work and the batch commands
// that do it.
//
// An archive storage is an "Object" in the workspace's "Storages" list with
// "Date" and "WID", linked both ways with every mail and form application
// of the workspace (relations "Mails"/"Storages" and "Forms"/"Storages").
// Its object id n names its folder "<user data directory>lr/back<n>", which
// holds "data" and "file".
//
// Failures of the list moves: HLRException 22038 (no such workspace), 22119
// (the application is not in the list it leaves); without the throw flag
// they answer false instead.

#include <cstdint>
#include <vector>

#include "core/HDateTime.h"
#include "core/HString.h"

class HLRInner;
class HObject;

// "back<n>".
void MakeBackDirName(uint32_t n, HString& out);
// "<user data directory>lr/back<n>".
void MakeBackDirPath(uint32_t n, HString& out);
// The folder of storage n with "data" and "file", made when missing; false
// unless all three exist afterwards.
bool MakeBackDirs(uint32_t n, HString& path);

// A new storage of the workspace dated date, linked with its applications;
// its object id, or 0 when there is no such workspace.
uint32_t AddWorkSpaceStorage(uint32_t wid, const HDate& date);
// The storage leaves the workspace's list; a missing workspace or storage
// changes nothing.
void RemoveWorkSpaceStorage(uint32_t wid, uint32_t storageId);
// "back<n>" of every storage of every workspace, in list order.
void ListBackDirNames(std::vector<HString>& out);
// The names of the folder's entries that the regular expression finds (a
// search within the name: callers anchor it); kinds: 1 files, 2 folders.
void FindMatchingDirectories(const char* folder, const char* pattern, int kinds, std::vector<HString>& out);
// The archive folders on disk: "back" and one to ten digits, below
// "<user data directory>lr".
void FindBackDirs(std::vector<HString>& out);
// Folders no storage or mail application uses, relative to
// "<user data directory>lr": whole unused archive folders in the order
// found on disk, then "back<n>/data/mail<AID>" and "back<n>/file/mail<AID>"
// of archives in use whose application is gone.
void FindUnusedMailDirectories(std::vector<HString>& out);

// When from's flag is set: to's flag is set, the ids of from's "Items" list
// listName are appended to the same list of to, and from loses the list and
// its flag.
void MoveFlaggedIdList(HObject* from, HObject* to, const char* flagName, const char* listName);

// Renames a database of the group: its root object moves from the old to
// the new name, the group is committed and closed, and "<data path>/
// <folder>/<old>.odbx" becomes "<new>.odbx". False when the database, its
// root or the renaming fails.
bool RenameSubDatabase(HLRInner& group, const char* folder, const char* oldName, const char* newName);

// ---- mail applications moving between workspaces ------------------------------
// Whether the workspace's "Mails" and "MovingMails" together hold the most
// mail applications a workspace may have; HLRException 22235 when there is
// no such workspace.
bool IsDisableToAddMailSystem(uint32_t wid);
// "Mails" -> "MovingMails" of the workspace (made when missing).
bool MoveMailAppToMovingList(uint32_t wid, uint32_t aid, bool throwOnFailure);
// "MovingMails" -> "Mails".
bool MoveMailAppBackFromMovingList(uint32_t wid, uint32_t aid, bool throwOnFailure);
// The application's "WID" becomes the target; it leaves the source's
// "MovingMails" and joins the target's "Mails".
bool MoveMailAppToWorkSpace(uint32_t fromWid, uint32_t toWid, uint32_t aid, bool throwOnFailure);
// Queues the move of mail application aid from workspace wid to toWid: the
// application goes into the source's "MovingMails" and a task ("WID",
// "ToWID", "AID", "CreateCustomer", "STime", "TimeStamp") joins the move
// tasks. HLRException 22538 when the target is full, 22235 without it;
// 22038/22119 when the source or the application is not there (nothing
// queued then). The new task.
HObject* AddMoveMailTaskEntry(uint32_t wid, uint32_t aid, uint32_t toWid, int32_t createCustomer);
