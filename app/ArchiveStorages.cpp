/*
 * Keeps the archive storages of workspaces and carries mail applications from one workspace to
 * another. A storage is a record in the workspace's "Storages" list, and its id also names its
 * folder under lr, which is how FindUnusedMailDirectories tells folders in use from leftovers. A
 * move starts in AddMoveMailTaskEntry, which shifts the application from "Mails" to "MovingMails"
 * and adds a task; MoveMailAppToWorkSpace then puts it into the target's "Mails", or
 * MoveMailAppBackFromMovingList returns it.
 */
#include "app/ArchiveStorages.h"

#include <algorithm>
#include <cstring>

#include "app/HLRInner.h"
#include "app/LRDataAccess.h"
#include "app/PropertyNames.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HItems.h"
#include "core/HRegex.h"
#include "core/HValue.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"
#include "objdb/HPersist.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "system/SystemAccess.h"
#include "system/SystemDirectories.h"

namespace {

// The most mail applications one workspace may hold, moving ones included.
constexpr int kMaxMailApplications = 5;

std::vector<HObject*> Members(HObject* list) { return GetCollectionMembers(list); }

std::vector<HObject*> WorkSpaces() { return Members(GetWorkSpaceList()); }

// The user data directory must end in a slash, because "lr" is appended directly; MakeBackDirPath
// relies on the same.
HString LrFolder()
{
    HString folder(GetUserDataDirectory());
    folder += "lr";
    return folder;
}

// Links the storage with every application of the workspace's list.
void LinkApplications(HObject* storage, HObject* workspace, const char* listName)
{
    const std::vector<HObject*> applications = Members(workspace->GetObject(listName));
    // Without applications no relation is made on the storage.
    if (applications.empty())
        return;
    HCollection* linked = ToCollection(GetRelationObject(storage, listName, 3, "Storages", "Relation"));
    for (HObject* application : applications) {
        // The partner's side must exist before the back link can be set.
        GetRelationObject(application, "Storages", 3, listName, "Relation");
        linked->Add(ToPersist(application));
    }
}

// Moves application aid between two lists (the target made when missing).
bool MoveBetweenLists(HObject* fromOwner, const char* fromList, HObject* toOwner, const char* toList, uint32_t aid,
                      bool throwOnFailure)
{
    // Failures are told in one place: an exception with the given code, or false when the caller
    // asked not to throw.
    auto fail = [throwOnFailure](int code) {
        if (throwOnFailure)
            throw HLRException(code, __FILE__, __LINE__);
        return false;
    };
    if (fromOwner == nullptr || toOwner == nullptr)
        return fail(LrError::WorkspaceNotAllowed);
    HCollection* from = ToCollection(fromOwner->GetObject(fromList));
    HObject* application = from != nullptr ? from->GetObjectByOID(aid) : nullptr;
    if (application == nullptr)
        return fail(LrError::MailAppNotAllowed);
    // The target list is fetched, and made if missing, before the application is unlinked, so a
    // failure to make it leaves the application in its old list.
    HCollection* to = ToCollection(GetChildObject(toOwner, toList, kInterfaceCollection, "List"));
    HPersist* member = ToPersist(application);
    // The same object is unlinked and then linked again, not copied, so aid still finds it in the
    // target list.
    if (!from->UnlinkObject(member))
        return fail(LrError::MailAppNotAllowed);
    to->LinkObject(member);
    return true;
}

}  // namespace

// The storage with id 7 has the folder name back7. ListBackDirNames and the pattern in
// FindBackDirs depend on this form.
void MakeBackDirName(uint32_t n, HString& out) { out.Format("back%u", n); }

void MakeBackDirPath(uint32_t n, HString& out) { out.Format("%slr/back%u", GetUserDataDirectory().GetText(), n); }

bool MakeBackDirs(uint32_t n, HString& path)
{
    MakeBackDirPath(n, path);
    if (!IsDirectory(path.GetText()))
        CreateDirectories(path.GetText(), true);
    for (const char* sub : {"data", "file"}) {
        HString folder(path);
        folder += "/";
        folder += sub;
        if (!IsDirectory(folder.GetText()))
            CreateDirectories(folder.GetText(), false);
        // The folder is tested again after the attempt to create it, so the result rests on what
        // is on disk and not on what CreateDirectories returned. Folders already there are
        // accepted, which lets the function be called again. path is filled in even when the
        // result is false.
        if (!IsDirectory(folder.GetText()))
            return false;
    }
    return IsDirectory(path.GetText());
}

uint32_t AddWorkSpaceStorage(uint32_t wid, const HDate& date)
{
    HObject* workspace = GetWorkSpace(wid);
    if (workspace == nullptr)
        return 0;
    HObject* list = GetChildObject(workspace, "Storages", kInterfaceCollection, "List");
    HObject* storage = CreateStoredObject("Object", list);
    ToCollection(list)->Add(ToPersist(storage));
    HValue value;
    storage->SetProperty(AppProp::Date, value.SetDate(date));
    storage->SetPropertyInt(AppProp::WID, static_cast<int32_t>(wid));
    // Only the applications in the lists at this moment are linked; one that joins the workspace
    // later is not linked here.
    LinkApplications(storage, workspace, "Mails");
    LinkApplications(storage, workspace, "Forms");
    // The caller needs this id for the folder: MakeBackDirs makes back<id>, as no folder is made
    // here. The other return, 0, means that the workspace is unknown.
    return storage->GetOID();
}

// The record alone is handled here. If its back folder is still on disk afterwards,
// FindUnusedMailDirectories reports it.
void RemoveWorkSpaceStorage(uint32_t wid, uint32_t storageId)
{
    HObject* workspace = GetWorkSpace(wid);
    HCollection* storages = workspace != nullptr ? ToCollection(workspace->GetObject("Storages")) : nullptr;
    if (storages != nullptr)
        storages->RemoveOID(storageId);
}

void ListBackDirNames(std::vector<HString>& out)
{
    for (HObject* workspace : WorkSpaces())
        for (HObject* storage : Members(workspace->GetObject("Storages"))) {
            HString name;
            MakeBackDirName(storage->GetOID(), name);
            out.push_back(name);
        }
}

void FindMatchingDirectories(const char* folder, const char* pattern, int kinds, std::vector<HString>& out)
{
    HString directory(folder != nullptr ? folder : "");
    // Trailing separators go, so lr/// becomes lr, but a lone / is kept because the loop stops at
    // length 1.
    while (directory.GetLength() > 1 &&
           (directory.GetAt(directory.GetLength() - 1) == '/' || directory.GetAt(directory.GetLength() - 1) == '\\'))
        directory.Truncate(directory.GetLength() - 1);
    // A pattern that does not compile leaves out as it was, which the caller cannot tell from
    // finding no match.
    HRegex regex(pattern, 1, 0, 0);
    if (!regex.IsCompiled())
        return;
    StringList entries;
    // kinds is a bit set: 1 asks for files, 2 for directories, 3 for both, and a value with
    // neither bit finds nothing.
    int flags = 0;
    if (kinds & 1)
        flags |= kWalkFile;
    if (kinds & 2)
        flags |= kWalkDirectory;
    if (flags == 0 || !ListDirectory(directory.GetText(), entries, flags))
        return;
    HPosition position = entries.GetHeadPosition();
    while (position != nullptr) {
        const HString* path = entries.GetNext(position);
        if (path == nullptr)
            continue;
        // The pattern is matched against the last part of the path only, and that bare name is
        // what goes into out.
        const char* slash = std::strrchr(path->GetText(), '/');
        const char* name = slash != nullptr ? slash + 1 : path->GetText();
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (regex.Find(name, name, nullptr, nullptr))
            out.emplace_back(name);
    }
}

void FindBackDirs(std::vector<HString>& out)
{
    // Ten digits are enough for the largest 32-bit id, 4294967295. The anchors keep out names such
    // as back7.old, which no storage record could account for.
    FindMatchingDirectories(LrFolder().GetText(), "^back[0-9]{1,10}$", 2, out);
}

// Appends entries of two shapes, both relative to the lr folder: back7 for a whole archive folder
// without a storage record, and back3/data/mail12 for one application's folder inside an archive
// that is still in use.
void FindUnusedMailDirectories(std::vector<HString>& out)
{
    std::vector<HString> onDisk;
    std::vector<HString> inUse;
    FindBackDirs(onDisk);
    ListBackDirNames(inUse);
    auto used = [](const std::vector<HString>& names, const HString& name) {
        return std::any_of(names.begin(), names.end(), [&name](const HString& n) { return n.Compare(name.GetText()) == 0; });
    };
    for (const HString& name : onDisk)
        if (!used(inUse, name))
            out.push_back(name);

    std::vector<HString> mailFolders;
    for (HObject* workspace : WorkSpaces())
        for (HObject* application : Members(workspace->GetObject("Mails"))) {
            HString name;
            name.Format("mail%u", application->GetOID());
            mailFolders.push_back(name);
        }
    // Only archives with a record are searched, since the others are already reported whole. An
    // archive whose folders are not on disk adds nothing.
    for (const HString& archive : inUse)
        for (const char* kind : {"data", "file"}) {
            HString folder;
            folder.Format("%s/%s/%s", LrFolder().GetText(), archive.GetText(), kind);
            std::vector<HString> found;
            FindMatchingDirectories(folder.GetText(), "^mail[0-9]{1,10}$", 2, found);
            for (const HString& name : found)
                if (!used(mailFolders, name)) {
                    HString entry;
                    entry.Format("%s/%s/%s", archive.GetText(), kind, name.GetText());
                    out.push_back(entry);
                }
        }
}

void MoveFlaggedIdList(HObject* from, HObject* to, const char* flagName, const char* listName)
{
    // The flag guards the whole move: it is removed from the source at the end, so a second call
    // does nothing.
    if (from == nullptr || to == nullptr || from->GetProperty(flagName).GetInt() == 0)
        return;
    to->SetPropertyInt(flagName, 1);
    HVector* source = ToVector(from->GetObject(listName));
    // Values are added behind those the target already holds, without a check for duplicates. A
    // source that has the flag but no list still passes the flag on.
    HVector* target = ToVector(GetChildObject(to, listName, kInterfaceVector, "Items"));
    for (int i = 0; source != nullptr && i < source->GetCount(); ++i)
        target->Add(source->GetAt(i));
    // The source is cleared only after its values have been copied.
    from->RemoveObject(listName);
    from->RemoveProperty(flagName);
}

bool RenameSubDatabase(HLRInner& group, const char* folder, const char* oldName, const char* newName)
{
    HLRInnerEntry* entry = group.Open(folder, oldName, HLRInner::kModeWrite);
    if (entry == nullptr)
        return false;
    // The root object is kept under the lower-case name, while the file names below use the case
    // given: for "Mail1" the key is mail1 and the file Mail1.odbx.
    HString oldKey(oldName);
    HString newKey(newName);
    oldKey.MakeLower();
    newKey.MakeLower();
    // The object keeps its id and contents; only the name it is kept under
    // changes.
    HTarget* top = ToTarget(entry->GetRoot());
    HObject* root = entry->GetRootObject(oldKey.GetText());
    // The tests run from left to right, so linking under the new name is tried only after the old
    // link is gone.
    if (top == nullptr || root == nullptr || top->UnlinkObject(root) == 0 ||
        top->LinkObject(newKey.GetText(), root) == 0)
        return false;
    // The changed key must be written and the database closed before the file is renamed, because
    // the commit belongs to the file under its old name. CloseAll acts on the whole group, not
    // just on this entry.
    group.Commit(false, false);
    group.CloseAll();
    HString from;
    HString to;
    from.Format("%s/%s/%s.odbx", HLRInner::GetDataPath().GetText(), folder, oldName);
    to.Format("%s/%s/%s.odbx", HLRInner::GetDataPath().GetText(), folder, newName);
    // RenameFile reports success as 0, which becomes true here.
    return RenameFile(from.GetText(), to.GetText()) == 0;
}

bool IsDisableToAddMailSystem(uint32_t wid)
{
    HObject* workspace = GetWorkSpace(wid);
    // An unknown workspace is an error here, not a plain "disabled" answer.
    if (workspace == nullptr)
        throw HLRException(LrError::WorkspaceNotFound, __FILE__, __LINE__);
    // Moving applications count too, so their place stays free for a move back: four in "Mails"
    // and one in "MovingMails" already reach the limit of 5. A missing list counts as empty.
    int count = 0;
    for (const char* list : {"Mails", "MovingMails"})
        if (HCollection* collection = ToCollection(workspace->GetObject(list)))
            count += collection->GetCount();
    return count >= kMaxMailApplications;
}

bool MoveMailAppToMovingList(uint32_t wid, uint32_t aid, bool throwOnFailure)
{
    // An unknown workspace needs no test here, as MoveBetweenLists turns the null into a failure.
    HObject* workspace = GetWorkSpace(wid);
    return MoveBetweenLists(workspace, "Mails", workspace, "MovingMails", aid, throwOnFailure);
}

bool MoveMailAppBackFromMovingList(uint32_t wid, uint32_t aid, bool throwOnFailure)
{
    HObject* workspace = GetWorkSpace(wid);
    return MoveBetweenLists(workspace, "MovingMails", workspace, "Mails", aid, throwOnFailure);
}

bool MoveMailAppToWorkSpace(uint32_t fromWid, uint32_t toWid, uint32_t aid, bool throwOnFailure)
{
    HObject* from = GetWorkSpace(fromWid);
    HObject* to = GetWorkSpace(toWid);
    // The source is the "MovingMails" list, so MoveMailAppToMovingList must have run before. The
    // limit of the target workspace is not tested here; AddMoveMailTaskEntry does that when the
    // task is made.
    if (!MoveBetweenLists(from, "MovingMails", to, "Mails", aid, throwOnFailure))
        return false;
    // The application's own WID follows only after the lists have changed, so a failed move leaves
    // it pointing at the old workspace.
    if (HObject* application = GetSystemObject(aid))
        application->SetPropertyInt(AppProp::WID, static_cast<int32_t>(toWid));
    return true;
}

HObject* AddMoveMailTaskEntry(uint32_t wid, uint32_t aid, uint32_t toWid, int32_t createCustomer)
{
    // Tested before anything is changed. An unknown target workspace also ends the call here, by
    // the exception of IsDisableToAddMailSystem.
    if (IsDisableToAddMailSystem(toWid))
        throw HLRException(LrError::ArchiveTargetFull, __FILE__, __LINE__);
    // The application is set aside first: a source workspace or application
    // that is not there leaves no task behind.
    MoveMailAppToMovingList(wid, aid, true);
    HObject* list = GetMoveMailTaskList();
    HObject* task = CreateStoredObject("Object", list);
    ToCollection(list)->AddObject(task);
    task->SetPropertyInt(AppProp::WID, static_cast<int32_t>(wid));
    task->SetPropertyInt(AppProp::AID, static_cast<int32_t>(aid));
    task->SetPropertyInt(AppProp::ToWID, static_cast<int32_t>(toWid));
    task->SetPropertyInt(AppProp::CreateCustomer, createCustomer);
    // One time value serves both properties, so they start out equal.
    HValue now;
    now.SetTimeStamp(GetCurrentTimeStamp());
    task->SetProperty(AppProp::STime, now);
    task->SetProperty(AppProp::TimeStamp, now);
    // Archives made before storages carried their workspace get it now: the
    // application's archived data stays with the workspace it came from.
    HTarget* application = ToTarget(GetSystemObject(aid));
    HCollection* storages = application != nullptr ? ToCollection(application->GetRelatedObject("Storages")) : nullptr;
    HObject* first = storages != nullptr ? storages->GetHead() : nullptr;
    // The first storage stands for the rest: when it has a WID, the loop is skipped.
    if (first != nullptr && first->GetProperty(AppProp::WID).IsEmpty()) {
        // Only empty values are filled in, so a later move does not overwrite the workspace noted
        // by an earlier one. An archive made in workspace 3 keeps WID 3 after its application has
        // moved to 5 and on to 8.
        for (HObject* storage : GetCollectionMembers(application->GetRelatedObject("Storages")))
            if (storage->GetProperty(AppProp::WID).IsEmpty())
                storage->SetPropertyInt(AppProp::WID, static_cast<int32_t>(wid));
    }
    return task;
}
