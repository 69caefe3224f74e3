/*
 * Edits the folder tree of a mail application and turns it, and the reply links between mails,
 * into flat rows for the pages. Edits change the folder objects, while mail counts come from the
 * separate work objects that share the folder's FID. Every row list comes from WalkFolders, which
 * is given one callback to leave out subtrees and one to fill in a row and decide on descent.
 * Threads are climbed along "Ref" to their top and then listed downwards along "Reply". The walks
 * carry depth limits or lists of visited mails, so damaged links cannot keep them running for
 * ever.
 */
#include "mailstore/MailFolders.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "app/LRDataAccess.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/PropertyNames.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "system/SystemAccess.h"

namespace {

HValue IntValue(uint32_t id)
{
    HValue v;
    v.SetInt(static_cast<int32_t>(id));
    return v;
}

HObject* FolderRoot(HMailApplication& app, bool write) { return app.GetMailFolderRoot(write); }

// The folder's (or the root's) subfolders in relation order; null when none
// were ever added.
HCollection* Subfolders(HObject* folder)
{
    HTarget* target = ToTarget(folder);
    return target != nullptr ? ToCollection(target->GetRelation("Folders", 2)) : nullptr;
}

// The children are copied into a vector, so a caller may unlink or delete them while it loops, as
// DeleteFolder does.
std::vector<HObject*> Children(HObject* folder)
{
    std::vector<HObject*> out;
    HCollection* list = Subfolders(folder);
    HIterator* it = list != nullptr ? list->GetIterator() : nullptr;
    while (it != nullptr && it->HasNext())
        if (HObject* child = it->GetNext(); child != nullptr)
            out.push_back(child);
    return out;
}

// For a top-level folder this is the folder root, because AddMailFolder links such a folder to the
// root object.
HObject* ParentOf(HObject* folder)
{
    HTarget* target = ToTarget(folder);
    return target != nullptr ? target->GetRelatedObject("Parent") : nullptr;
}

void AddToParent(HObject* parent, HObject* folder)
{
    // "Parent" is named here as the other side of the relation; ParentOf reads that link, and no
    // other code here sets it.
    HCollection* list = ToCollection(GetRelationObject(parent, "Folders", 2, "Parent", "Relation"));
    if (list == nullptr || !list->AddObject(folder))
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
}

HString DefaultName(HMailApplication& app)
{
    HObject* folder = app.FindMailFolder(0, false);
    return folder != nullptr ? folder->GetProperty(MailProp::Name).GetText() : HString();
}

// Creates the current user's list of collapsed folders when it is missing. Callers that only read
// fetch "FIDs" directly and let FindValue cope with null.
HVector* ClosedList(HMailApplication& app)
{
    return ToVector(GetChildObject(app.GetPersonalMail(), "FIDs", kInterfaceVector, "Items"));
}

// Gives the index of the first match, or -1 when the FID is not listed or there is no list.
int FindValue(HVector* list, uint32_t fid)
{
    for (int i = 0; list != nullptr && i < list->GetCount(); ++i)
        if (list->GetAt(i).GetDWord() == fid)
            return i;
    return -1;
}

// The default folder (FID 0) is counted on the work root itself, the others on their entry in its
// "FolderSet". A missing work object or relation counts as 0, so a folder that never held a mail
// needs no work object.
int32_t MailCount(HMailApplication& app, uint32_t fid, const char* relation)
{
    HObject* work = nullptr;
    HObject* root = app.GetWorkFolderRoot(false);
    if (fid == 0) {
        work = root;
    } else if (HMap* set = ToMap(root != nullptr ? root->GetObject("FolderSet") : nullptr); set != nullptr) {
        work = set->Find(IntValue(fid));
    }
    HTarget* target = ToTarget(work);
    HObject* list = target != nullptr ? target->GetRelation(relation, 4) : nullptr;
    return list != nullptr ? list->GetProperty(MailProp::Count).GetInt() : 0;
}

// Appends the folders below parent in walk order. descend answers whether
// a folder's subfolders follow it; a folder for which skip answers true is
// left out with its subtree.
void WalkFolders(HObject* parent, int32_t depth, const std::function<bool(HObject*)>& skip,
                 const std::function<bool(MailFolderRow&, HObject*)>& describe, std::vector<MailFolderRow>& out)
{
    // Ends the descent if the parent links form a circle or the tree is absurdly deep.
    if (depth > 1000)
        return;
    for (HObject* folder : Children(parent)) {
        if (skip && skip(folder))
            continue;
        MailFolderRow row;
        row.fid = folder->GetOID();
        row.name = folder->GetProperty(MailProp::Name).GetText();
        row.depth = depth;
        const std::vector<HObject*> children = Children(folder);
        // Counts the direct subfolders before any are skipped, so the number includes an excluded
        // child and is also set for a folder that is not descended into.
        row.childCount = static_cast<int32_t>(children.size());
        // describe must run before push_back, since the list receives a copy of the row and later
        // changes would be lost.
        const bool descend = describe(row, folder);
        out.push_back(row);
        if (descend && !children.empty())
            WalkFolders(folder, depth + 1, skip, describe, out);
    }
}

// The chain from the top folder down to fid; empty for 0 or a missing one.
std::vector<HObject*> Chain(uint32_t aid, uint32_t fid)
{
    // Climbs from the folder to the top and then reverses: for C inside B inside A it collects C,
    // B, A and returns A, B, C. The climb ends at the first object that is not in the folder set,
    // which is how the folder root above the top level stays out of the path. The size limit stops
    // a circle of parents.
    HMailApplication mailApp(aid);
    std::vector<HObject*> chain;
    HObject* folder = fid != 0 ? mailApp.FindMailFolder(fid, false) : nullptr;
    HCollection* set = ToCollection(mailApp.GetMailFolderSet(false));
    while (folder != nullptr && set != nullptr && set->GetObjectByOID(folder->GetOID()) != nullptr &&
           chain.size() < 1000) {
        chain.push_back(folder);
        folder = ParentOf(folder);
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
}

// The candidate itself is compared first, so a folder counts as below itself. The guard ends the
// climb if the parent links form a circle.
bool IsBelow(HObject* candidate, HObject* folder)
{
    for (int guard = 0; candidate != nullptr && guard < 10000; ++guard) {
        if (candidate->GetOID() == folder->GetOID())
            return true;
        candidate = ParentOf(candidate);
    }
    return false;
}

// ---- thread rows ----

HObject* RefOf(HObject* entry)
{
    // Follows the link to the mail that this one answers; null marks the top of a thread.
    HTarget* target = ToTarget(entry);
    return target != nullptr ? target->GetRelatedObject("Ref") : nullptr;
}

// Lists an entry and then its answers, depth first. A mail already visited is dropped with its
// answers, so it appears once even if several mails link to it. With a trashed mail at depth 1,
// its answers get depth 1 + 2 = 3, and the gap shows that a mail is missing.
void ThreadRows(HObject* entry, int32_t depth, std::vector<uint32_t>& visited, std::vector<MailThreadRow>& out)
{
    if (std::find(visited.begin(), visited.end(), entry->GetOID()) != visited.end())
        return;
    visited.push_back(entry->GetOID());
    // Having any delete time is what marks a mail as trashed; the value itself does not matter
    // here.
    const bool trashed = !entry->GetProperty(MailProp::DeleteTime).IsEmpty();
    if (!trashed) {
        MailThreadRow row;
        row.mid = entry->GetOID();
        row.depth = depth;
        row.timeStamp = entry->GetProperty(MailProp::TimeStamp).GetTimeStampRef();
        row.type = entry->GetProperty(MailProp::Type).GetText();
        row.subject = entry->GetProperty(MailProp::Subject).GetText();
        row.dbid = entry->GetProperty(MailProp::DBID).GetInt();
        row.hasFile = !entry->GetProperty(MailProp::IsFile).IsEmpty();
        out.push_back(row);
    }
    HTarget* target = ToTarget(entry);
    HCollection* replies = target != nullptr ? ToCollection(target->GetRelation("Reply", 2)) : nullptr;
    HIterator* it = replies != nullptr ? replies->GetIterator() : nullptr;
    // The answers are gathered first, so the iterator is finished before the recursion starts
    // reading other entries.
    std::vector<HObject*> answers;
    while (it != nullptr && it->HasNext())
        if (HObject* answer = it->GetNext(); answer != nullptr)
            answers.push_back(answer);
    for (HObject* answer : answers)
        ThreadRows(answer, depth + (trashed ? 2 : 1), visited, out);
}

}  // namespace

// ---- folder operations --------------------------------------------------------------------------------

uint32_t HMailApplication::AddMailFolder(const char* name, uint32_t parentFid)
{
    // The parent and the name are checked before anything is created, so a refused request leaves
    // no half-made folder behind.
    HObject* root = FolderRoot(*this, true);
    HObject* parent = root;
    if (parentFid != 0) {
        parent = FindMailFolder(parentFid, true);
        if (parent == nullptr)
            throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    }
    if (name == nullptr || IsBlankText(name))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    // The folder needs both links: the set makes it findable by FID, and the parent's "Folders"
    // relation makes the tree walks reach it.
    HObject* set = GetMailFolderSet(true);
    HObject* folder = CreateStoredObject("Object", set);
    if (!ToCollection(set)->Add(ToPersist(folder)))
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    AddToParent(parent, folder);
    folder->SetPropertyCString(MailProp::Name, name);
    return folder->GetOID();
}

// Renames a folder and moves it under parentFid, where 0 means the top level. For the default
// folder (fid 0) only the name is used and the parent is ignored. All checks come before the first
// change, so a refused move does not rename the folder either.
void HMailApplication::ModifyFolder(uint32_t fid, const char* name, uint32_t parentFid)
{
    HObject* folder = FindMailFolder(fid, true);
    if (folder == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    if (name == nullptr || IsBlankText(name))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    HObject* parent = nullptr;
    if (fid != 0) {
        parent = parentFid != 0 ? FindMailFolder(parentFid, true) : FolderRoot(*this, true);
        if (parent == nullptr)
            throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
        // A folder cannot move below itself: the tree would lose it.
        if (parentFid != 0 && IsBelow(parent, folder))
            throw HLRException(LrError::CommentNotFound, __FILE__, __LINE__);
    }
    folder->SetPropertyCString(MailProp::Name, name);
    if (fid == 0)
        return;
    // The links are touched only when the parent really differs, so a plain rename keeps the
    // folder's place among its siblings.
    HObject* current = ParentOf(folder);
    if (current == nullptr || current->GetOID() != parent->GetOID()) {
        // The old parent link goes before the new one is made, so that the folder does not hang in
        // two places of the tree.
        if (HTarget* target = ToTarget(folder); target != nullptr)
            target->UnlinkRelation("Parent");
        AddToParent(parent, folder);
    }
}

// Removes a folder with its subfolders, which must all be free of mails. FID 0 and an unknown FID
// are ignored without an error, so the default folder cannot be deleted this way.
void HMailApplication::DeleteFolder(uint32_t fid)
{
    HObject* folder = fid != 0 ? FindMailFolder(fid, true) : nullptr;
    if (folder == nullptr)
        return;
    // The work index is opened for writing before the mail count reads it:
    // a file first opened read-only in a request stays so, and its commit
    // would then refuse the removal of the folder's work object.
    GetWorkFolderRoot(true);
    // Subfolders go first, so none is left pointing to a parent that no longer exists.
    for (HObject* child : Children(folder))
        DeleteFolder(child->GetOID());
    // Counts the folder's own mails; each subfolder was checked by its own call above.
    if (MailCount(*this, fid, "Mails") != 0)
        throw HLRException(LrError::FolderNotEmpty, __FILE__, __LINE__);
    // The work object and the parent link are removed while the folder still exists. The folder
    // set owns the folder, so its entry must go last: the pointer is still needed for the
    // unlinking.
    if (HMap* set = ToMap(GetWorkFolderRoot(true)->GetObject("FolderSet")); set != nullptr)
        set->RemoveKey(IntValue(fid));
    if (HTarget* target = ToTarget(folder); target != nullptr)
        target->UnlinkRelation("Parent");
    ToCollection(GetMailFolderSet(true))->RemoveOID(fid);
}

// The presence of "Disable" is the switch, so enabling removes the property instead of setting it
// to 0.
void HMailApplication::SetFolderEnable() { FolderRoot(*this, true)->RemoveProperty(MailProp::Disable); }
void HMailApplication::SetFolderDisable() { FolderRoot(*this, true)->SetPropertyInt(MailProp::Disable, 1); }

// Takes the folder off the user's collapsed list. The search is repeated after each removal, which
// shifts the indexes and also clears duplicates.
void HMailApplication::OpenFolder(uint32_t fid)
{
    HVector* list = ClosedList(*this);
    for (int i = FindValue(list, fid); i >= 0; i = FindValue(list, fid))
        list->RemoveAt(i);
}

// Adds the FID only when it is absent, so closing a folder twice leaves one entry.
void HMailApplication::CloseFolder(uint32_t fid)
{
    HVector* list = ClosedList(*this);
    if (FindValue(list, fid) < 0)
        list->Add(IntValue(fid));
}

// Reads the list without creating it; a user who never collapsed a folder has none, and every
// folder then counts as open.
bool HMailApplication::IsFolderClosed(uint32_t fid)
{
    HVector* list = ToVector(GetPersonalMail()->GetObject("FIDs"));
    return FindValue(list, fid) >= 0;
}

// True when the folder or one below it, at any depth, lists a mail. The search stops at the first
// hit. For FID 0 the default folder's own mails decide alone, and an unknown FID gives false.
bool HMailApplication::IsMailInFolder(uint32_t fid)
{
    HObject* folder = FindMailFolder(fid, false);
    if (folder == nullptr)
        return false;
    if (fid != 0)
        for (HObject* child : Children(folder))
            if (IsMailInFolder(child->GetOID()))
                return true;
    return MailCount(*this, fid, "Mails") != 0;
}

// Adds up the "Inbox" entries of the folder and, on request, of its whole subtree. The default
// folder is counted alone even with withSubfolders set.
int32_t HMailApplication::CountFolderInbox(uint32_t fid, bool withSubfolders)
{
    int32_t count = MailCount(*this, fid, "Inbox");
    if (withSubfolders && fid != 0)
        if (HObject* folder = FindMailFolder(fid, false); folder != nullptr)
            for (HObject* child : Children(folder))
                count += CountFolderInbox(child->GetOID(), true);
    return count;
}

// ---- rows ----------------------------------------------------------------------------------------------

HString HMailApplication::GetDefaultFolderName(bool write)
{
    // Reading tolerates a missing default folder and gives an empty name. The write path uses the
    // result of FindMailFolder at once, so the folder must exist there.
    if (!write)
        return DefaultName(*this);
    return FindMailFolder(0, true)->GetProperty(MailProp::Name).GetText();
}

// Gives the tree as the current user sees it: a collapsed folder has a row, but its subfolders
// have none.
std::vector<MailFolderRow> HMailApplication::ListFolderViewRows()
{
    std::vector<MailFolderRow> rows;
    // Fetched once for the whole walk; null is fine, since FindValue then reports every folder as
    // open.
    HVector* closedList = ToVector(GetPersonalMail()->GetObject("FIDs"));
    WalkFolders(
        FolderRoot(*this, false), 0, nullptr,
        [this, closedList](MailFolderRow& row, HObject*) {
            row.closed = FindValue(closedList, row.fid) >= 0;
            // A collapsed folder also counts its hidden subfolders. With 2 mails of its own and 3
            // in a child it shows 5; when open it shows 2, and the child's own row shows 3.
            row.inboxCount = CountFolderInbox(row.fid, row.closed);
            return !row.closed;
        },
        rows);
    return rows;
}

// Lists every folder whatever the user has collapsed; closed and inboxCount keep their defaults.
std::vector<MailFolderRow> HMailApplication::ListFolderSettingRows()
{
    std::vector<MailFolderRow> rows;
    WalkFolders(
        FolderRoot(*this, false), 0, nullptr, [](MailFolderRow&, HObject*) { return true; }, rows);
    return rows;
}

// Leaves out excludedFid with its subtree, which are just the folders that ModifyFolder refuses as
// a new parent for it. With 0 nothing is left out.
std::vector<MailFolderRow> HMailApplication::ListFolderOptionRows(uint32_t excludedFid)
{
    std::vector<MailFolderRow> rows;
    WalkFolders(
        FolderRoot(*this, false), 0,
        [excludedFid](HObject* folder) { return excludedFid != 0 && folder->GetOID() == excludedFid; },
        [](MailFolderRow&, HObject*) { return true; }, rows);
    return rows;
}

// Names run from the top folder down to fid; the list is empty for the default folder and for an
// unknown FID.
std::vector<HString> HMailApplication::GetFolderPathNames(uint32_t fid)
{
    std::vector<HString> names;
    for (HObject* folder : Chain(aid, fid))
        names.push_back(folder->GetProperty(MailProp::Name).GetText());
    return names;
}

// Appends to out and does not clear it first. Folder B inside A adds "A/B"; an empty path adds the
// default folder's name instead.
void HMailApplication::GetFolderPathText(uint32_t fid, HString& out)
{
    const std::vector<HString> names = GetFolderPathNames(fid);
    if (names.empty()) {
        out += DefaultName(*this);
        return;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += "/";
        out += names[i];
    }
}

// Finds the top of the thread by climbing from the mail, so any mail of a thread yields the same
// rows. An unknown MID gives an empty thread.
MailThread HMailApplication::GetMailThread(uint32_t mid)
{
    MailThread thread;
    HObject* entry = GetMail(mid, false);
    if (entry == nullptr)
        return thread;
    std::vector<HObject*> path{entry};
    HObject* top = entry;
    for (HObject* next = RefOf(top); next != nullptr; next = RefOf(top)) {
        // Mails are compared by OID, not by pointer, and the whole path is searched because a
        // circle need not lead back to the starting mail.
        auto seen = std::find_if(path.begin(), path.end(),
                                 [next](HObject* o) { return o->GetOID() == next->GetOID(); });
        if (seen != path.end()) {
            // The "Ref" links close a circle: name its oldest mail for the
            // repair instead of walking for ever.
            HObject* oldest = nullptr;
            // Only the part of the path from the repeated mail onwards belongs to the circle. If 5
            // refers to 4, 4 to 3 and 3 back to 4, the path is 5, 4, 3 and the loop looks at 4 and
            // 3.
            for (auto it = seen; it != path.end(); ++it) {
                HObject* record = GetMail((*it)->GetOID(), false);
                // Without every record the oldest cannot be told, so the thread is returned empty
                // and without the circle mark.
                if (record == nullptr)
                    return thread;
                // The strict comparison keeps the mail met first when two have the same time.
                if (oldest == nullptr || record->GetProperty(MailProp::TimeStamp).GetTimeStampRef() <
                                             oldest->GetProperty(MailProp::TimeStamp).GetTimeStampRef())
                    oldest = record;
            }
            thread.circle = true;
            thread.circleOldest = oldest->GetOID();
            return thread;
        }
        path.push_back(next);
        top = next;
    }
    std::vector<uint32_t> visited;
    ThreadRows(top, 0, visited, thread.rows);
    return thread;
}
