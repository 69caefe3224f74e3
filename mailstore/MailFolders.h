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
