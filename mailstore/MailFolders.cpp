#include "mailstore/MailFolders.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "app/LRDataAccess.h"
#include "core/HException.h"
#include "core/TextUtils.h"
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

HObject* FolderRoot(uint32_t aid, bool write) { return GetMailFolderRoot(aid, write); }

// The folder's (or the root's) subfolders in relation order; null when none
// were ever added.
HCollection* Subfolders(HObject* folder)
{
    HTarget* target = ToTarget(folder);
    return target != nullptr ? ToCollection(target->GetRelation("Folders", 2)) : nullptr;
}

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

HObject* ParentOf(HObject* folder)
{
    HTarget* target = ToTarget(folder);
    return target != nullptr ? target->GetRelatedObject("Parent") : nullptr;
}

void AddToParent(HObject* parent, HObject* folder)
{
    HCollection* list = ToCollection(GetRelationObject(parent, "Folders", 2, "Parent", "Relation"));
    if (list == nullptr || !list->AddObject(folder))
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
}

HString DefaultName(uint32_t aid)
{
    HObject* folder = FindMailFolder(aid, 0, false);
    return folder != nullptr ? folder->GetProperty(MailProp::Name).GetText() : HString();
}

HVector* ClosedList(uint32_t aid) { return ToVector(GetChildObject(GetPersonalMail(aid), "FIDs", kInterfaceVector, "Items")); }

int FindValue(HVector* list, uint32_t fid)
{
    for (int i = 0; list != nullptr && i < list->GetCount(); ++i)
        if (list->GetAt(i).GetDWord() == fid)
            return i;
    return -1;
}

int32_t MailCount(uint32_t aid, uint32_t fid, const char* relation)
{
    HObject* work = nullptr;
    HObject* root = GetWorkFolderRoot(aid, false);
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
        row.childCount = static_cast<int32_t>(children.size());
        const bool descend = describe(row, folder);
        out.push_back(row);
        if (descend && !children.empty())
            WalkFolders(folder, depth + 1, skip, describe, out);
    }
}

// The chain from the top folder down to fid; empty for 0 or a missing one.
std::vector<HObject*> Chain(uint32_t aid, uint32_t fid)
{
    std::vector<HObject*> chain;
    HObject* folder = fid != 0 ? FindMailFolder(aid, fid, false) : nullptr;
    HCollection* set = ToCollection(GetMailFolderSet(aid, false));
    while (folder != nullptr && set != nullptr && set->GetObjectByOID(folder->GetOID()) != nullptr &&
           chain.size() < 1000) {
        chain.push_back(folder);
        folder = ParentOf(folder);
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
}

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
    HTarget* target = ToTarget(entry);
    return target != nullptr ? target->GetRelatedObject("Ref") : nullptr;
}

void ThreadRows(HObject* entry, int32_t depth, std::vector<uint32_t>& visited, std::vector<MailThreadRow>& out)
{
    if (std::find(visited.begin(), visited.end(), entry->GetOID()) != visited.end())
        return;
    visited.push_back(entry->GetOID());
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
    std::vector<HObject*> answers;
    while (it != nullptr && it->HasNext())
        if (HObject* answer = it->GetNext(); answer != nullptr)
            answers.push_back(answer);
    for (HObject* answer : answers)
        ThreadRows(answer, depth + (trashed ? 2 : 1), visited, out);
}

}  // namespace

// ---- folder operations --------------------------------------------------------------------------------

uint32_t AddMailFolder(uint32_t aid, const char* name, uint32_t parentFid)
{
    HObject* root = FolderRoot(aid, true);
    HObject* parent = root;
    if (parentFid != 0) {
        parent = FindMailFolder(aid, parentFid, true);
        if (parent == nullptr)
            throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    }
    if (name == nullptr || IsBlankText(name))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    HObject* set = GetMailFolderSet(aid, true);
    HObject* folder = CreateStoredObject("Object", set);
    if (!ToCollection(set)->Add(ToPersist(folder)))
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    AddToParent(parent, folder);
    folder->SetPropertyCString(MailProp::Name, name);
    return folder->GetOID();
}

void ModifyFolder(uint32_t aid, uint32_t fid, const char* name, uint32_t parentFid)
{
    HObject* folder = FindMailFolder(aid, fid, true);
    if (folder == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    if (name == nullptr || IsBlankText(name))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    HObject* parent = nullptr;
    if (fid != 0) {
        parent = parentFid != 0 ? FindMailFolder(aid, parentFid, true) : FolderRoot(aid, true);
        if (parent == nullptr)
            throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
        // A folder cannot move below itself: the tree would lose it.
        if (parentFid != 0 && IsBelow(parent, folder))
            throw HLRException(LrError::CommentNotFound, __FILE__, __LINE__);
    }
    folder->SetPropertyCString(MailProp::Name, name);
    if (fid == 0)
        return;
    HObject* current = ParentOf(folder);
    if (current == nullptr || current->GetOID() != parent->GetOID()) {
        if (HTarget* target = ToTarget(folder); target != nullptr)
            target->UnlinkRelation("Parent");
        AddToParent(parent, folder);
    }
}

void DeleteFolder(uint32_t aid, uint32_t fid)
{
    HObject* folder = fid != 0 ? FindMailFolder(aid, fid, true) : nullptr;
    if (folder == nullptr)
        return;
    // The work index is opened for writing before the mail count reads it:
    // a file first opened read-only in a request stays so, and its commit
    // would then refuse the removal of the folder's work object.
    GetWorkFolderRoot(aid, true);
    for (HObject* child : Children(folder))
        DeleteFolder(aid, child->GetOID());
    if (MailCount(aid, fid, "Mails") != 0)
        throw HLRException(LrError::FolderNotEmpty, __FILE__, __LINE__);
    if (HMap* set = ToMap(GetWorkFolderRoot(aid, true)->GetObject("FolderSet")); set != nullptr)
        set->RemoveKey(IntValue(fid));
    if (HTarget* target = ToTarget(folder); target != nullptr)
        target->UnlinkRelation("Parent");
    ToCollection(GetMailFolderSet(aid, true))->RemoveOID(fid);
}

void SetFolderEnable(uint32_t aid) { FolderRoot(aid, true)->RemoveProperty(MailProp::Disable); }
void SetFolderDisable(uint32_t aid) { FolderRoot(aid, true)->SetPropertyInt(MailProp::Disable, 1); }

void OpenFolder(uint32_t aid, uint32_t fid)
{
    HVector* list = ClosedList(aid);
    for (int i = FindValue(list, fid); i >= 0; i = FindValue(list, fid))
        list->RemoveAt(i);
}

void CloseFolder(uint32_t aid, uint32_t fid)
{
    HVector* list = ClosedList(aid);
    if (FindValue(list, fid) < 0)
        list->Add(IntValue(fid));
}

bool IsFolderClosed(uint32_t aid, uint32_t fid)
{
    HVector* list = ToVector(GetPersonalMail(aid)->GetObject("FIDs"));
    return FindValue(list, fid) >= 0;
}

bool IsMailInFolder(uint32_t aid, uint32_t fid)
{
    HObject* folder = FindMailFolder(aid, fid, false);
    if (folder == nullptr)
        return false;
    if (fid != 0)
        for (HObject* child : Children(folder))
            if (IsMailInFolder(aid, child->GetOID()))
                return true;
    return MailCount(aid, fid, "Mails") != 0;
}

int32_t CountFolderInbox(uint32_t aid, uint32_t fid, bool withSubfolders)
{
    int32_t count = MailCount(aid, fid, "Inbox");
    if (withSubfolders && fid != 0)
        if (HObject* folder = FindMailFolder(aid, fid, false); folder != nullptr)
            for (HObject* child : Children(folder))
                count += CountFolderInbox(aid, child->GetOID(), true);
    return count;
}

// ---- rows ----------------------------------------------------------------------------------------------

HString GetDefaultFolderName(uint32_t aid, bool write)
{
    if (!write)
        return DefaultName(aid);
    return FindMailFolder(aid, 0, true)->GetProperty(MailProp::Name).GetText();
}

std::vector<MailFolderRow> ListFolderViewRows(uint32_t aid)
{
    std::vector<MailFolderRow> rows;
    HVector* closedList = ToVector(GetPersonalMail(aid)->GetObject("FIDs"));
    WalkFolders(FolderRoot(aid, false), 0, nullptr,
                [aid, closedList](MailFolderRow& row, HObject*) {
                    row.closed = FindValue(closedList, row.fid) >= 0;
                    row.inboxCount = CountFolderInbox(aid, row.fid, row.closed);
                    return !row.closed;
                },
                rows);
    return rows;
}

std::vector<MailFolderRow> ListFolderSettingRows(uint32_t aid)
{
    std::vector<MailFolderRow> rows;
    WalkFolders(FolderRoot(aid, false), 0, nullptr, [](MailFolderRow&, HObject*) { return true; }, rows);
    return rows;
}

std::vector<MailFolderRow> ListFolderOptionRows(uint32_t aid, uint32_t excludedFid)
{
    std::vector<MailFolderRow> rows;
    WalkFolders(
        FolderRoot(aid, false), 0,
        [excludedFid](HObject* folder) { return excludedFid != 0 && folder->GetOID() == excludedFid; },
        [](MailFolderRow&, HObject*) { return true; }, rows);
    return rows;
}

std::vector<HString> GetFolderPathNames(uint32_t aid, uint32_t fid)
{
    std::vector<HString> names;
    for (HObject* folder : Chain(aid, fid))
        names.push_back(folder->GetProperty(MailProp::Name).GetText());
    return names;
}

void GetFolderPathText(uint32_t aid, uint32_t fid, HString& out)
{
    const std::vector<HString> names = GetFolderPathNames(aid, fid);
    if (names.empty()) {
        out += DefaultName(aid);
        return;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += "/";
        out += names[i];
    }
}

MailThread GetMailThread(uint32_t aid, uint32_t mid)
{
    MailThread thread;
    HObject* entry = GetMail(aid, mid, false);
    if (entry == nullptr)
        return thread;
    std::vector<HObject*> path{entry};
    HObject* top = entry;
    for (HObject* next = RefOf(top); next != nullptr; next = RefOf(top)) {
        auto seen = std::find_if(path.begin(), path.end(),
                                 [next](HObject* o) { return o->GetOID() == next->GetOID(); });
        if (seen != path.end()) {
            // The "Ref" links close a circle: name its oldest mail for the
            // repair instead of walking for ever.
            HObject* oldest = nullptr;
            for (auto it = seen; it != path.end(); ++it) {
                HObject* record = GetMail(aid, (*it)->GetOID(), false);
                if (record == nullptr)
                    return thread;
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
