/*
 * Turns a numeric view code into the stored index or relation that a mail list walks.
 * GetIndexMails answers the fixed codes from the mail application, sends -7 and -1 to UserRelation
 * for the current user's work object, and passes 0 and above to FolderRelation together with the
 * type. The write flag is handed through to the calls that open the objects. A code without an
 * index, a missing user or an unknown folder ends in null.
 */
#include "search/MailIndexViews.h"

#include <strings.h>

#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HObject.h"
#include "system/HGeneralSystem.h"
#include "system/SystemAccess.h"

namespace {

HObject* UserRelation(uint32_t aid, const char* name, const char* reverse, bool write)
{
    HMailApplication mailApp(aid);
    const uint32_t uid = GetGeneralSystem().GetCurrentUID();
    // Without a logged-in user there is no work object to look up, so -7 and -1 show nothing.
    if (uid == 0)
        return nullptr;
    HObject* user = mailApp.GetWorkUser(uid, write);
    return user != nullptr ? GetRelationObject(user, name, 4, reverse, "LRTimeStampRelation") : nullptr;
}

HObject* FolderRelation(uint32_t aid, uint32_t fid, const char* type, bool write)
{
    HMailApplication mailApp(aid);
    // A folder code that names no folder of the application shows nothing.
    if (fid != 0 && mailApp.FindMailFolder(fid, false) == nullptr)
        return nullptr;
    // A fid of 0 skips the folder check above and asks for the folder root.
    HObject* folder = mailApp.GetWorkFolder(fid, write);
    if (folder == nullptr)
        return nullptr;
    const char* name = "Mails";
    const char* reverse = "Folder";
    const char* kind = type != nullptr ? type : "";
    if (strcasecmp(kind, "Inbox") == 0) {
        name = "Inbox";
        reverse = "FolderInbox";
    } else if (strcasecmp(kind, "Received") == 0) {
        name = "Received";
        reverse = "FolderReceived";
    } else if (strcasecmp(kind, "Sent") == 0) {
        name = "Sent";
        reverse = "FolderSent";
    }
    return GetRelationObject(folder, name, 4, reverse, "LRTimeStampRelation");
}

}  // namespace

HObject* GetIndexMails(uint32_t aid, int32_t fid, const char* type, bool write)
{
    HMailApplication mailApp(aid);
    switch (fid) {
    case -10:
        return mailApp.GetRTIndex(write);
    case -9:
        return mailApp.GetWorkMails(write);
    case -8:
        return mailApp.GetWarningRelation(write);
    case -7: return UserRelation(aid, "ToDo", "ToDo", write);
    case -6:
        return mailApp.GetSentMap(write);
    case -5:
        return mailApp.GetReceivedMap(write);
    case -4:
        return mailApp.GetInboxRelation(write);
    case -3:
        return mailApp.GetGarbagesMap(write);
    case -2:
        return mailApp.GetWaitingRelation(write);
    case -1: return UserRelation(aid, "Inbox", "User", write);
    default: break;
    }
    // Codes below -10 must stop here: the cast below would turn -11 into 4294967285 and look it up
    // as a folder.
    if (fid < 0)
        return nullptr;
    return FolderRelation(aid, static_cast<uint32_t>(fid), type, write);
}
