#pragma once
// The indexes a mail list shows, named by a view code (FID) of mail
// application AID:
//
// | FID  | index                                              | kind          |
// |------|----------------------------------------------------|---------------|
// | -10  | "RTIndex" of "mindex"                              | map view      |
// | -9   | "Mails" of "mworkindex" (work records of all mails) | relation view |
// | -8   | "Warning" of "mworkindex"                          | relation view |
// | -7   | "ToDo" of the logged-in user's work object         | relation view |
// | -6   | "Sent" of "mindex"                                 | map view      |
// | -5   | "Received" of "mindex"                             | map view      |
// | -4   | "Inbox" of "mworkindex" (unfinished mails)         | relation view |
// | -3   | "Garbages" of "mindex" (trash)                     | map view      |
// | -2   | "Waiting" of "mworkindex" (mails on hold)          | relation view |
// | -1   | "Inbox" of the current user's work object          | relation view |
// | 0    | the folder root of "mworkindex", by type           | relation view |
// | n>0  | folder n of "mworkindex", by type                  | relation view |
//
// For folders the type picks the relation: "Inbox" (reverse "FolderInbox"),
// "Received" ("FolderReceived"), "Sent" ("FolderSent"), anything else
// "Mails" ("Folder"); made when missing. Map views hold mail index records
// (object id = MID); relation views hold work records carrying "MID".

#include <cstdint>

class HObject;

// The view object, or null for a code that names no index or folder; the
// mail files' own codes (22501, 22502, 22535) when they cannot be opened.
HObject* GetIndexMails(uint32_t aid, int32_t fid, const char* type, bool write);
