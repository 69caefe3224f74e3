/*
 * Opens, creates and closes the database files of a workspace's bulk mail and builds the access
 * rights, edit lock, comments and send check on them. Callers pass a workspace id and a file or
 * card number; the folder and file names are worked out here and handed to one shared database
 * group. The two fixed files are made at set-up and raise an exception when they cannot be opened.
 * The numbered ones appear on first use, and a missing one simply gives null unless both create
 * and write are set.
 */
#include "maillogic/PostDatabase.h"

#include "addressbook/CustomerDatabase.h"
#include "app/HLRAccess.h"
#include "app/HLRInner.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "core/TextUtils.h"
#include "maillogic/PropertyNames.h"
#include "markup/HHtmlSanitizer.h"
#include "markup/HtmlToText.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HPersist.h"
#include "system/HGeneralSystem.h"
#include "system/HSystem.h"
#include "system/SystemAccess.h"
#include "system/SystemDirectories.h"

namespace {

constexpr int32_t kCommonGroup = 3;

HString Folder(uint32_t wid)
{
    // Returned by value, so text taken directly from a call is good only until the end of that
    // full expression. That suffices for the group calls below; a longer use needs a named string.
    HString folder;
    MakeWorkSpaceDirName(wid, folder);
    return folder;
}

int32_t Mode(bool write) { return write ? HLRInner::kModeWrite : HLRInner::kModeRead; }

// The root of a file; null when it is missing or unreadable.
HObject* OpenRootOrNull(uint32_t wid, const char* name, bool write)
{
    try {
        return GetPostDatabaseGroup().OpenRoot(Folder(wid).GetText(), name, Mode(write));
    } catch (const HServerException& e) {
        // Only these two failures become null; others go on to the caller. Null can therefore also
        // mean that an existing file is busy, which matters to code that creates a file on null.
        if (e.GetCode() != ServerError::DatabaseOpenFailed && e.GetCode() != ServerError::FileBusy)
            throw;
    }
    return nullptr;
}

HObject* OpenRootOrThrow(uint32_t wid, const char* name, bool write, int code)
{
    HObject* root = OpenRootOrNull(wid, name, write);
    if (root == nullptr)
        throw HLRException(code, __FILE__, __LINE__);
    return root;
}

// A new file, replacing one of that name; with keepExisting a file made on
// first use, which another request may have made a moment ago.
void CreateFileOrThrow(uint32_t wid, const char* name, bool keepExisting = false)
{
    HLRInner& group = GetPostDatabaseGroup();
    const bool made = keepExisting ? group.CreateMissingDatabase(Folder(wid).GetText(), name)
                                   : group.CreateDatabase(Folder(wid).GetText(), name, false);
    if (!made) {
        // The name is recorded before the exception is thrown, since the exception carries only
        // the error code.
        GetSystem().SetLastDatabaseName(name);
        throw HServerException(ServerError::DatabaseCreateFailed, __FILE__, __LINE__);
    }
}

// "Index" of a numbered customer file: opened, or made first when create
// and write are both set.
HObject* OpenNumberedIndex(uint32_t wid, const char* name, bool create, bool write, int code)
{
    HObject* root = OpenRootOrNull(wid, name, write);
    if (root == nullptr) {
        if (!create || !write)
            return nullptr;
        // An existing file must be kept here: the null above may come from a busy file or from one
        // just made by another request, and a plain create would replace it and lose its owners.
        CreateFileOrThrow(wid, name, true);
        root = OpenRootOrThrow(wid, name, true, code);
    }
    // Reading takes the index as it is, possibly null, and adds nothing to the file. Only write
    // mode goes through the call that can supply a missing one.
    if (!write)
        return root->GetObject("Index");
    return GetChildObject(root, "Index", kInterfaceMap, "DWordMap");
}

HObject* Target(HObject* parent, const char* name) { return GetChildObject(parent, name, kInterfaceTarget, "Object"); }

// The three property names that make up one right: its on/off flag, the users and the groups.
struct Row {
    const char* flag;
    const char* uids;
    const char* gids;
};

void SetCardRight(uint32_t wid, const Row& row, bool enable, const std::vector<uint32_t>& uids,
                  const std::vector<uint32_t>& gids)
{
    HObject* application = GetPostApplication(wid);
    // Users can be given a card right only if they already belong to the application. Switching a
    // right off skips the test, so it works for users who have since lost their access.
    if (enable && !IsAccessUsers(application, uids))
        throw HLRException(LrError::UserNotInApplication, __FILE__, __LINE__);
    SetAccessUsers(application, enable, uids, gids, row.flag, row.uids, row.gids);
}

// Rights are read from the request's own workspace object and not from the database. Without a
// workspace or a "Post" part in it, ViewRight answers no.
HObject* PostView(HLRSystem& system)
{
    HObject* workspace = system.GetObject("WorkSpace");
    return workspace != nullptr ? workspace->GetObject("Post") : nullptr;
}

bool ViewRight(HLRSystem& system, const char* name)
{
    HObject* view = PostView(system);
    return view != nullptr && view->GetProperty(name).GetInt() != 0;
}

bool OwnCardRight(HLRSystem& system, uint32_t wid, uint32_t pcid, bool write)
{
    // A request with a nonzero StorageID gains nothing from ownership; only the general rights
    // count for it.
    if (system.GetProperty(MailLogicProp::StorageID).GetInt() != 0)
        return false;
    HObject* card = GetPostCard(wid, pcid, write);
    const uint32_t uid = system.GetCurrentUID();
    // The test for 0 keeps a request without a user from matching a card whose UID is 0.
    return card != nullptr && uid != 0 && card->GetProperty(MailLogicProp::UID).GetDWord() == uid;
}

}  // namespace

HLRInner& GetPostDatabaseGroup() { return GetLRSystem().GetDatabaseGroup(kCommonGroup); }

// File 3 is "pc3" for customers and, by the next function, "pct3" for temporary ones.
void MakePostCustomerFileName(uint32_t m, HString& out) { out.Format("%s%s%d", "p", "c", static_cast<int>(m)); }
void MakePostTempCustomerFileName(uint32_t m, HString& out) { out.Format("%s%s%d", "p", "ct", static_cast<int>(m)); }

// ---- accessors ---------------------------------------------------------------------------

HObject* OpenPostFile(uint32_t wid, bool write) { return OpenRootOrThrow(wid, "post", write, LrError::PostFileMissing); }

HObject* GetPostCards(uint32_t wid, bool write)
{
    return GetChildObject(OpenPostFile(wid, write), "Cards", kInterfaceCollection, "PostTreeSet");
}

HObject* GetPostCard(uint32_t wid, uint32_t pcid, bool write)
{
    HCollection* cards = ToCollection(GetPostCards(wid, write));
    // Id 0 stands for no card and is not looked up. Null means that the card is absent; a post
    // file that cannot be opened has already raised its exception.
    return cards == nullptr || pcid == 0 ? nullptr : cards->GetObjectByOID(pcid);
}

HObject* RequirePostCard(uint32_t wid, uint32_t pcid, bool write)
{
    HObject* card = GetPostCard(wid, pcid, write);
    if (card == nullptr)
        throw HLRException(LrError::PostNotFound, __FILE__, __LINE__);
    return card;
}

HObject* GetPostIndex(uint32_t wid, bool write)
{
    return GetRelationObject(OpenPostFile(wid, write), "Index", 4, "Index", "LRTimeStampRelation");
}

HObject* OpenPostCustomerIndexFile(uint32_t wid, bool write) { return OpenRootOrThrow(wid, "pctindex", write, LrError::PostCustomerIndexMissing); }

HObject* GetPostMailIndex(uint32_t wid, bool write)
{
    return GetChildObject(OpenPostCustomerIndexFile(wid, write), "MailIndex", kInterfaceMap, "CustomerUniqueStringMap");
}

HObject* OpenPostCustomerFile(uint32_t wid, uint32_t m, bool create, bool write)
{
    HString name;
    MakePostCustomerFileName(m, name);
    return OpenNumberedIndex(wid, name.GetText(), create, write, LrError::PostCustomerFileMissing);
}

HObject* OpenPostTempCustomerFile(uint32_t wid, uint32_t m, bool create, bool write)
{
    HString name;
    MakePostTempCustomerFileName(m, name);
    return OpenNumberedIndex(wid, name.GetText(), create, write, LrError::PostTargetFileMissing);
}

void ClosePostFile(uint32_t wid) { GetPostDatabaseGroup().Close(Folder(wid).GetText(), "post"); }
void ClosePostCustomerIndexFile(uint32_t wid) { GetPostDatabaseGroup().Close(Folder(wid).GetText(), "pctindex"); }

void ClosePostCustomerFile(uint32_t wid, uint32_t m)
{
    HString name;
    MakePostCustomerFileName(m, name);
    GetPostDatabaseGroup().Close(Folder(wid).GetText(), name.GetText());
}

void ClosePostTempCustomerFile(uint32_t wid, uint32_t m)
{
    HString name;
    MakePostTempCustomerFileName(m, name);
    GetPostDatabaseGroup().Close(Folder(wid).GetText(), name.GetText());
}

HObject* GetPostApplication(uint32_t wid)
{
    // Id 0 is treated like an unknown workspace and ends in the same exception, so callers may use
    // the result without a null test.
    HObject* workspace = wid == 0 ? nullptr : GetWorkSpace(wid);
    if (workspace == nullptr)
        throw HLRException(LrError::WorkspaceNotFound, __FILE__, __LINE__);
    return Target(workspace, "Post");
}

HObject* GetPersonalPostSettings(uint32_t wid) { return Target(GetPersonalWorkSpace(wid), "Post"); }

HObject* GetPostDrafts(uint32_t wid)
{
    return GetChildObject(GetPersonalPostSettings(wid), "Drafts", kInterfaceCollection, "List");
}

HObject* GetPostDraft(uint32_t wid, uint32_t pdid)
{
    HCollection* drafts = ToCollection(GetPostDrafts(wid));
    HObject* draft = drafts == nullptr || pdid == 0 ? nullptr : drafts->GetObjectByOID(pdid);
    if (draft == nullptr)
        throw HLRException(LrError::DraftNotFound, __FILE__, __LINE__);
    return draft;
}

void GetPostFileDir(uint32_t wid, HString& out, bool full)
{
    HString dir;
    // There is no separator after the first part, so the user data directory has to end with one.
    dir.Format("%slr/file/%s/post", GetUserDataDirectory().GetText(), Folder(wid).GetText());
    // The directory is made on demand even if the caller wants only the short form, so either
    // result names a directory that exists.
    if (!IsDirectory(dir.GetText()) && !CreateDirectories(dir.GetText(), true))
        throw HLRException(LrError::FolderNotCreated, __FILE__, __LINE__);
    if (full)
        out = dir;
    else
        out.Format("%s/post", Folder(wid).GetText());
}

// ---- access -------------------------------------------------------------------------------

void SetPostAccess(uint32_t wid, bool enable, const std::vector<uint32_t>& uids, const std::vector<uint32_t>& gids)
{
    HObject* application = GetPostApplication(wid);
    // Application access is checked against the workspace's users, whereas the card rights in
    // SetCardRight are checked against the application's. Access therefore has to be granted first
    // and the card rights after it.
    if (enable && !IsAccessUsers(GetWorkSpace(wid), uids))
        throw HLRException(LrError::UserNotInWorkspace, __FILE__, __LINE__);
    SetAccessUsers(application, enable, uids, gids, "Access", "AccessUIDs", "AccessGIDs");
}

void SetPostModifyAccess(uint32_t wid, bool enable, const std::vector<uint32_t>& uids,
                         const std::vector<uint32_t>& gids)
{
    SetCardRight(wid, {"AccessModify", "ModifyUIDs", "ModifyGIDs"}, enable, uids, gids);
}

void SetPostDeleteAccess(uint32_t wid, bool enable, const std::vector<uint32_t>& uids,
                         const std::vector<uint32_t>& gids)
{
    SetCardRight(wid, {"AccessDelete", "DeleteUIDs", "DeleteGIDs"}, enable, uids, gids);
}

void SetPostSendAccess(uint32_t wid, bool enable, const std::vector<uint32_t>& uids,
                       const std::vector<uint32_t>& gids)
{
    SetCardRight(wid, {"AccessSend", "SendUIDs", "SendGIDs"}, enable, uids, gids);
}

bool IsPostEnabled(uint32_t wid) { return GetPostApplication(wid)->GetProperty(MailLogicProp::Disable).GetInt() == 0; }
bool IsPostAccessModify(HLRSystem& system) { return ViewRight(system, "IsAccessModify"); }
bool IsPostAccessSend(HLRSystem& system) { return ViewRight(system, "IsAccessSend"); }

bool CanModifyPostCard(HLRSystem& system, uint32_t wid, uint32_t pcid, bool write)
{
    // The general right is tried first; the card is opened only when that is missing and ownership
    // has to decide.
    return IsPostAccessModify(system) || OwnCardRight(system, wid, pcid, write);
}

bool CanDeletePostCard(HLRSystem& system, uint32_t wid, uint32_t pcid, bool write)
{
    // Deleting requires the post view even of the card's owner, while for modifying ownership
    // alone is enough.
    if (PostView(system) == nullptr)
        return false;
    return ViewRight(system, "IsAccessDelete") || OwnCardRight(system, wid, pcid, write);
}

bool IsOwnPostComment(uint32_t wid, uint32_t pcid, uint32_t cmid, bool write)
{
    HObject* card = GetPostCard(wid, pcid, write);
    return card != nullptr && IsOwnComment(card, cmid);
}

// ---- edit lock ------------------------------------------------------------------------------

void LockPostCard(HLRSystem& system, HObject* card)
{
    const uint32_t holder = card->GetProperty(MailLogicProp::ModifyUID).GetDWord();
    const uint32_t uid = system.GetCurrentUID();
    // A lock of a user who has since been removed would never be released.
    if (holder != 0 && ExistUser(holder)) {
        // Locking again by the holder changes nothing, so ModifyTime keeps the moment of the first
        // lock.
        if (holder == uid)
            return;
        throw HLRException(LrError::PostSending, __FILE__, __LINE__);
    }
    // Reached with no holder or with one who no longer exists. If user 7 was removed, user 9 takes
    // over the lock here; were 7 still known, 9 would have got the exception above.
    card->SetPropertyInt(MailLogicProp::ModifyUID, static_cast<int32_t>(uid));
    card->SetPropertyTimeStamp(MailLogicProp::ModifyTime, system.GetRequestTime());
}

void UnlockPostCard(HLRSystem& system, HObject* card)
{
    const uint32_t holder = card->GetProperty(MailLogicProp::ModifyUID).GetDWord();
    if (holder == 0)
        return;
    // Anyone may release their own lock; that of another user takes the right to manage the
    // workspace. Nothing is removed until this has been settled.
    if (holder != system.GetCurrentUID()) {
        HObject* workspace = system.GetObject("WorkSpace");
        if (workspace == nullptr)
            throw HLRException(LrError::WorkspaceNotFound, __FILE__, __LINE__);
        if (workspace->GetProperty(MailLogicProp::IsAccessManage).GetInt() == 0)
            throw HLRException(LrError::PostLockedByOther, __FILE__, __LINE__);
    }
    card->RemoveProperty(MailLogicProp::ModifyUID);
    card->RemoveProperty(MailLogicProp::ModifyTime);
}

void ReleasePostCard(HLRSystem& system, uint32_t wid, uint32_t pcid) { UnlockPostCard(system, RequirePostCard(wid, pcid, true)); }

// ---- comments and information ----------------------------------------------------------------

HObject* AddPostComment(HLRSystem& system, HObject* card, const char* text)
{
    // Blank text adds no comment and gives null, which callers have to expect.
    if (text == nullptr || IsBlankText(text))
        return nullptr;
    HObject* list = GetChildObject(card, "Comments", kInterfaceCollection, "List");
    HPersist* comment = ToPersist(CreateStoredObject("Object", list));
    // Added at the head, so the list runs from newest to oldest.
    if (ToCollection(list)->AddHead(comment) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    comment->SetPropertyCString(MailLogicProp::Data, text);
    HObject* user = GetLoginUser();
    comment->SetPropertyInt(MailLogicProp::UID, user != nullptr ? static_cast<int32_t>(user->GetOID()) : 0);
    // The name is stored beside the id, so the comment still shows its writer after that user is
    // renamed or removed. Without a login user the id is 0 and the name empty.
    comment->SetPropertyString(MailLogicProp::UserName, user != nullptr ? user->GetProperty(MailLogicProp::Name).GetText() : HString());
    comment->SetPropertyTimeStamp(MailLogicProp::TimeStamp, system.GetRequestTime());
    return comment;
}

HObject* AddPostCardComment(HLRSystem& system, uint32_t wid, uint32_t pcid, const char* text)
{
    return AddPostComment(system, RequirePostCard(wid, pcid, true), text);
}

void DeletePostComment(uint32_t wid, uint32_t pcid, uint32_t cmid)
{
    HCollection* comments = ToCollection(RequirePostCard(wid, pcid, true)->GetObject("Comments"));
    if (comments != nullptr)
        comments->RemoveOID(cmid);
}

void SetPostInformation(uint32_t wid, const char* text, bool richText)
{
    HObject* root = OpenPostFile(wid, true);
    if (richText) {
        HHtmlSanitizer sanitizer;
        // A result of 0 leaves the previous information and its modification mark as they were.
        if (sanitizer.Sanitize(text != nullptr ? text : "") == 0)
            return;
        HString plain;
        // The plain version is made from the sanitized markup, so both stored forms have the same
        // content.
        HtmlToText(sanitizer.GetOutput().GetText(), plain);
        root->SetPropertyString(MailLogicProp::InformationHtml, sanitizer.GetOutput());
        root->SetPropertyString(MailLogicProp::Information, plain);
    } else {
        // Plain text replaces both forms; a leftover markup version would otherwise contradict it.
        root->RemoveProperty(MailLogicProp::InformationHtml);
        root->SetPropertyCString(MailLogicProp::Information, text != nullptr ? text : "");
    }
    SetModifyInfo(root);
}

// ---- set-up and maintenance ---------------------------------------------------------------------

void CreatePostDatabases(HObject* workspace)
{
    const uint32_t wid = workspace->GetOID();
    CreateWorkSpaceDirectories(wid);
    // Files of these names are replaced, not kept. Running this for a workspace already in use
    // would empty its cards and its address index, so it belongs to set-up alone.
    for (const char* name : {"post", "pctindex"})
        CreateFileOrThrow(wid, name);
    Target(workspace, "Post")->SetPropertyCString(MailLogicProp::Name, "一斉配信");
}

void OpenAllPostFiles(uint32_t wid, HLRInner& group)
{
    // Customer files of the bulk mail carry the numbers of the address book's data files, so the
    // highest number there is the upper bound here: with 3, files 1 to 3 are tried. Numbers
    // without a file give null and are passed over.
    const uint32_t customerFiles = OpenCustomerIndexFile(wid, false)->GetProperty(MailLogicProp::DBID).GetDWord();
    CloseCustomerIndexDatabase(wid);
    OpenPostFile(wid, false);
    // Closing between the steps keeps the number of open files small however many numbered files
    // there are. The counts are read into variables beforehand, as the index files do not stay
    // open.
    group.CloseAll();
    const uint32_t tempFiles = OpenPostCustomerIndexFile(wid, false)->GetProperty(MailLogicProp::DBID).GetDWord();
    for (uint32_t m = 1; m <= customerFiles; ++m) {
        group.CloseAll();
        OpenPostCustomerFile(wid, m, false, false);
    }
    for (uint32_t m = 1; m <= tempFiles; ++m) {
        OpenPostTempCustomerFile(wid, m, false, false);
        group.CloseAll();
    }
}

bool IsPostCardSending(uint32_t wid, HObject* card)
{
    // The post file holds a single send time for the whole workspace; when it is empty, no card is
    // being sent.
    const HValue& lock = OpenPostFile(wid, false)->GetProperty(MailLogicProp::SendTime);
    if (lock.IsEmpty())
        return false;
    const int32_t at = lock.GetTimeStampRef();
    // Two conditions must hold: the lock is recent enough, and the card carries the same time,
    // which tells it from other cards. A lock set at 1000 still counts when the clock shows 1000 +
    // kPostSendLockSeconds and has lapsed one step later, so a send that broke off does not block
    // the card for good.
    return at >= GetCurrentTimeStamp() - kPostSendLockSeconds && card->GetProperty(MailLogicProp::SendTime).GetTimeStampRef() == at;
}
