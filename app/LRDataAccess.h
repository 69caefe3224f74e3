// Stateless access to the standard places of the stored data: the system
// database's root object "lr" and its children (workspaces, mail servers,
// queued batch tasks, log settings), the logged-in user's own root object
// "personal" and its per-workspace settings, the users; plus the stamps every
// stored record carries, the checks of dates, rule sizes and uploads coming
// from requests, the mask shown for a stored password and the console output
// of batch commands.
//
// Every call goes to the one general system object of the run again; nothing
// is cached here. Children made by get-or-create belong to their database
// from then on and are written when the system object commits.
//
// Failures:
//   HServerException 501 a child exists but lacks the required interface
//   HServerException 502 a missing child cannot be created
//   HServerException 10401 a set date that is not a valid date
//   HServerException 10207 too many conditions in a rule
//   HLRException 22001 / 22002 no "lr" / no "personal"
//   HLRException 22005 not an image; 22045 not a script file name
//   HLRException 22009 a date range whose start is after its end
//   HLRException 22201 no user with that id
// Lookups of one entry by id answer null instead, and the caller throws.
#pragma once

#include <cstdint>
#include <vector>

#include "core/HDateTime.h"
#include "core/HString.h"

class HObject;
class HFile;
class HStdioFile;
class HValue;
class HUploadedFile;

// ---- roots, lists and tasks ----------------------------------------------------
HObject* GetSystemRoot();
HObject* GetPersonalRoot();
HObject* GetWorkSpaceList();
HObject* GetWorkSpace(uint32_t wid);
// Every mail application of the installation: the system root's "Mails"
// and each workspace's "Mails" list (where new applications are filed), in
// that order, each id once.
void CollectMailApplicationIds(std::vector<uint32_t>& out);
// "ws" followed by the decimal WID.
void MakeWorkSpaceDirName(uint32_t wid, HString& out);
// Makes <data path>/ws<N> and lr/file/ws<N> with their parents; 22003.
void CreateWorkSpaceDirectories(uint32_t wid);
HObject* GetMailServerList();
HObject* GetMailServer(uint32_t msid);
// The object of that id in the system database "lr"; null when absent.
HObject* GetSystemObject(uint32_t oid);
HObject* GetTaskRoot();
HObject* GetArchiveRemoveList();
HObject* GetArchiveCreateList();
// The outcomes of finished archive tasks, oldest first ("Task" / "Archive" /
// "Log").
HObject* GetArchiveLogList();
HObject* GetMoveMailTaskList();
HObject* GetMoveMailTask(uint32_t id);
HObject* GetMoveMailLogList();
HObject* GetMoveMailLog(uint32_t id);
HObject* GetRelinkCustomerLogList();
HObject* GetRemoveFilesTaskList();
HObject* GetRemoveFilesTask(uint32_t id);
// Queues a remove-files task of that type ("TimeStamp" the run's request
// time, "Type"); the task, or null when the system has no task list.
HObject* AddRemoveFilesTaskEntry(int32_t type);
// "lr" / "Log": the stored access-log switches.
HObject* GetLogRoot();

// ---- users and lookups -----------------------------------------------------------
// The logged-in user; null when nobody is logged in.
HObject* GetLoginUser();
// True when uid is not 0 and "Users" holds it.
bool ExistUser(uint32_t uid);
// The user of that id; HLRException 22201 when absent (always for 0).
HObject* GetUser(uint32_t uid);
// The first member of container's collection, in iteration order, whose
// property name compares equal to value (type first, then value); null when
// container is no collection or nothing matches.
HObject* FindByProperty(const char* name, const HValue& value, HObject* container);

// ---- per-user settings and draft files ---------------------------------------------
// The logged-in user's settings object of a workspace (made on first use).
HObject* GetPersonalWorkSpace(uint32_t wid);
// The same for the root of any personal database: its "WorkSpaces" map's
// entry for the workspace, made on first use.
HObject* GetPersonalWorkSpaceOf(HObject* personalRoot, uint32_t wid);
// Its child "Total": the user's settings of totals and searches.
HObject* GetPersonalTotal(uint32_t wid);
// Queue writing the uploaded file to, or removing, the draft file
// <file folder>/personal/<UID>/<draft id>; done when the system object
// commits. Nothing happens when nobody is logged in.
void AddDraftFile(HUploadedFile* upload, uint32_t draftId);
void DeleteDraftFile(uint32_t draftId);
// That draft file's path; false when nobody is logged in or the file
// directory is not known.
bool BuildDraftPath(uint32_t draftId, HString& out);

// ---- stamps and checks ---------------------------------------------------------------
// "CTime" (and with a logged-in user "UID", "Creator").
void SetCreateInfo(HObject* record);
// "MTime" (and with a logged-in user "MID", "Modifier").
void SetModifyInfo(HObject* record);
// 0 for the unset date, 1 for a valid one; 10401 otherwise.
int CheckDate(const HDate& date);
void CheckDateRange(const HDate& start, const HDate& end);
// 10207 when count exceeds 1000, or the rule's present condition count when
// that is larger (rule may be null).
void CheckConditionCount(int32_t count, HObject* rule);
// JPEG, PNG or GIF by the first bytes; false when the file cannot be read.
bool IsImageFile(const char* path);
void CheckImageFile(const char* path);
bool IsImageFileName(const char* name);
void CheckImageFileName(const char* name);
bool IsJSFileName(const char* name);
void CheckJSFileName(const char* name);
// The text shown in place of a stored password.
void GetPasswordMask(const char* stored, HString& out);
// <user data directory>lr/import
void GetImportDir(HString& out);
// The text (may be null) and, with lineEnd, "\r\n"; to the file when given,
// else to standard output unchanged (binary) so a line ends in exactly CR LF.
void WriteMessage(HStdioFile* file, const char* text, bool lineEnd);
// A time-stamped progress line on standard output; the message alone to the
// file when given.
void PrintProgress(HStdioFile* file, const char* message);
