#pragma once
// The folder tree of a mail application and the rows the mail pages are
// built from: the folder tree of the mail list, the folder rows of the
// settings page, the folder choice list, the folder path and the thread of
// one mail. Names and subjects are plain text; the pages escape them.
//
// Folders live in the "Folder" object of the application's "mail" file: its
// "Default" child is the default folder (FID 0), "Disable" switches folders
// off, "FolderSet" owns every folder (object id = FID) and the relation
// "Folders" holds the top-level ones. A folder has "Name", the relation
// "Parent" and the relation "Folders" of its subfolders. Each folder's mails
// are listed by its work object in "mworkindex" ("Mails", "Inbox").

#include <cstdint>
#include <vector>

#include "core/HString.h"

class HObject;

// ---- folder operations ------------------------------------------------------------------------
// HServerException 501 for a missing parent, 10204 for a blank name.
uint32_t AddMailFolder(uint32_t aid, const char* name, uint32_t parentFid);
// 501 for a missing folder or new parent, 10204 for a blank name; a parent
// that is the folder itself or lies below it: HLRException 22539.
void ModifyFolder(uint32_t aid, uint32_t fid, const char* name, uint32_t parentFid);
// Deletes the folder and its subfolders (depth first); HLRException 22530
// when one of them still lists mail. Nothing for a missing folder.
void DeleteFolder(uint32_t aid, uint32_t fid);
void SetFolderEnable(uint32_t aid);
void SetFolderDisable(uint32_t aid);
// The current user's collapsed folders ("FIDs" of the personal mail object).
void OpenFolder(uint32_t aid, uint32_t fid);
void CloseFolder(uint32_t aid, uint32_t fid);
bool IsFolderClosed(uint32_t aid, uint32_t fid);
bool IsMailInFolder(uint32_t aid, uint32_t fid);
// The unfinished mails of the folder's work object (0 when it has none),
// with subfolders those of every folder below it too.
int32_t CountFolderInbox(uint32_t aid, uint32_t fid, bool withSubfolders);

// ---- rows -----------------------------------------------------------------------------------------
// One folder of a walk of the tree: depth first in relation order, parents
// first, the top level at depth 0.
struct MailFolderRow {
    uint32_t fid = 0;
    HString name;
    int32_t depth = 0;
    int32_t childCount = 0;
    // In the current user's collapsed list; its subfolders are left out of
    // the folder view.
    bool closed = false;
    // The folder view's mail count: CountFolderInbox, with the subfolders
    // while closed.
    int32_t inboxCount = 0;
};

// The name of the default folder (FID 0), empty when it has none; write
// opens the folder file for writing and makes the default folder.
HString GetDefaultFolderName(uint32_t aid, bool write = false);
// The folders of the mail list's tree: closed folders without their
// subfolders, each with its count.
std::vector<MailFolderRow> ListFolderViewRows(uint32_t aid);
// Every folder, with its number of subfolders.
std::vector<MailFolderRow> ListFolderSettingRows(uint32_t aid);
// Every folder but excludedFid and its subtree (0: nothing left out).
std::vector<MailFolderRow> ListFolderOptionRows(uint32_t aid, uint32_t excludedFid);
// The names from the top folder down to fid; empty for 0 or a missing one.
std::vector<HString> GetFolderPathNames(uint32_t aid, uint32_t fid);
// The plain names from the top folder down, joined by "/".
void GetFolderPathText(uint32_t aid, uint32_t fid, HString& out);

// One mail of a thread, in thread order. A trashed mail gives no row; its
// answers stand two levels further in instead of one.
struct MailThreadRow {
    uint32_t mid = 0;
    int32_t depth = 0;
    int32_t timeStamp = 0;
    HString type;  // "Received", "Draft" or "Sent"
    HString subject;
    int32_t dbid = 0;
    bool hasFile = false;
};

struct MailThread {
    std::vector<MailThreadRow> rows;
    // The "Ref" links close a circle: no rows, and the circle's oldest mail,
    // whose link the repair removes.
    bool circle = false;
    uint32_t circleOldest = 0;
};

// The thread of mail mid from its top mail; nothing for a missing mail.
MailThread GetMailThread(uint32_t aid, uint32_t mid);
