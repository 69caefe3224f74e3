#pragma once
// The folder tree of a mail application and the HTML fragments of the mail
// pages built from it: the folder tree of the mail list, the folder rows of
// the settings page, the folder choice list, the folder path and the thread
// rows of one mail. Names and subjects are HTML-escaped; every fragment is
// appended to out.
//
// Folders live in the "Folder" object of the application's "mail" file: its
// "Default" child is the default folder (FID 0), "Disable" switches folders
// off, "FolderSet" owns every folder (object id = FID) and the relation
// "Folders" holds the top-level ones. A folder has "Name", the relation
// "Parent" and the relation "Folders" of its subfolders. Each folder's mails
// are listed by its work object in "mworkindex" ("Mails", "Inbox").

#include <cstdint>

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

// ---- fragments -----------------------------------------------------------------------------------
void GetFolderView(uint32_t wid, uint32_t aid, int32_t selectedFid, const char* extra, HString& out);
void GetFolderSetting(uint32_t wid, uint32_t aid, HString& out);
// selectedFid -1: nothing selected; excludedFid 0: nothing left out.
void GetFolderOptions(uint32_t aid, int32_t selectedFid, bool withDefault, int32_t indent, uint32_t excludedFid,
                      HString& out);
void GetFolderPath(uint32_t aid, uint32_t fid, HString& out);
// The plain names from the top folder down, joined by "/".
void GetFolderPathText(uint32_t aid, uint32_t fid, HString& out);
// The thread of mail mid; a thread whose "Ref" links close a circle gives
// only a warning row with a button that repairs it.
void GetTreeView(uint32_t wid, uint32_t aid, uint32_t mid, const char* extra, HString& out);
