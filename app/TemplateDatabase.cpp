/*
 * Keeps a workspace's mail templates and the category tree they are filed in, both reached from
 * the root object that GetTemplateRoot opens. Categories sit in a flat set that resolves ids and
 * also in parent/child relations that give the tree its shape and order. Templates sit in one list
 * and may be linked to a category as well. Saving a draft turns its properties into
 * HTemplateFields, writes them to a new or existing template and then hands over the files. Record
 * changes are made at once on the open database, while file changes are queued as file actions, so
 * ids have to be read before their entries are removed.
 */
#include "app/TemplateDatabase.h"

#include <unordered_set>

#include "app/HLRInner.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "app/PropertyNames.h"
#include "app/TemplateDrafts.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"
#include "objdb/HTarget.h"
#include "system/HServerFileAction.h"
#include "system/HSystem.h"
#include "system/SystemAccess.h"
#include "platform/PlatformFault.h"

namespace {

constexpr int32_t kCommonGroup = 3;
constexpr int32_t kDeleteAllSeconds = 10;

// The result is a temporary at the call sites that use Folder(wid).GetText(), so the pointer is
// good for that one statement and must not be kept.
HString Folder(uint32_t wid)
{
    HString folder;
    MakeWorkSpaceDirName(wid, folder);
    return folder;
}

// Creating, opening and closing the template database go through this one group with the same
// folder and database name, which is how Close finds the file that OpenRoot opened.
HLRInner& CommonGroup() { return GetLRSystem().GetDatabaseGroup(kCommonGroup); }

// Works for a category as well as for the root, since both hold a "Categories" relation. Adding an
// object here makes parent its "Parent" link, which SetCategoryParent and IsInSubtree read back.
HObject* RootCategories(HObject* parent)
{
    return GetRelationObject(parent, "Categories", 2, "Parent", "Relation");
}

// Adding a template to this relation gives it the reverse link "Category", which
// WriteTemplateFields follows to learn where the template is filed now.
HObject* CategoryTemplates(HObject* category)
{
    return GetRelationObject(category, "Templates", 2, "Category", "LRTemplateRelation");
}

// Null stands both for an object that cannot carry links and for a link that is not set, so a
// non-null result also proves that ToTarget(object) is not null.
HObject* RelatedObject(HObject* object, const char* name)
{
    HTarget* target = ToTarget(object);
    return target != nullptr ? target->GetRelatedObject(name) : nullptr;
}

// Id 0 throws too, because GetTemplateCategory answers null for it. Callers for which 0 means the
// root or "no category" must branch before coming here.
HObject* CategoryOrThrow(uint32_t wid, uint32_t ctid, bool write)
{
    HObject* category = GetTemplateCategory(wid, ctid, write);
    if (category == nullptr)
        throw HLRException(LrError::TemplateCategoryNotFound, __FILE__, __LINE__);
    return category;
}

void CheckName(const char* name)
{
    if (name == nullptr || IsBlankText(name))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
}

// True when candidate is category or lies below it: walks up from the
// candidate, remembering where it has been, so a cycle left in old data
// ends the walk.
bool IsInSubtree(HObject* candidate, HObject* category)
{
    std::unordered_set<uint32_t> seen;
    // With 5 above 7 above 9, asking whether 9 lies in the subtree of 5 visits 9, 7 and then 5,
    // and answers true. The category itself matches on the first step, so it cannot become its own
    // parent.
    for (HObject* at = candidate; at != nullptr; at = RelatedObject(at, "Parent")) {
        if (at == category || at->GetOID() == category->GetOID())
            return true;
        if (!seen.insert(at->GetOID()).second)
            return false;
    }
    return false;
}

bool RemoveTree(uint32_t wid, HObject* category, std::unordered_set<uint32_t>& visited)
{
    // Marked before the children are visited, so that a descendant listing this category again is
    // recognised. If A holds B and B holds A, the walk goes from A to B, drops the link back to A,
    // removes B and finally removes A.
    visited.insert(category->GetOID());
    HTarget* target = ToTarget(category);
    HCollection* children = target != nullptr ? ToCollection(target->GetRelation("Categories", 2)) : nullptr;
    while (children != nullptr) {
        // The head is read anew on each pass because removing a child can change this list. A
        // child still listed after its removal is already in visited, so the next pass drops its
        // link and the loop moves on.
        HObject* child = children->GetHead();
        if (child == nullptr)
            break;
        if (visited.count(child->GetOID()) != 0) {
            // An ancestor listed again below itself: only the link goes;
            // the ancestor is removed where the walk started it.
            if (children->RemoveHead() == 0)
                return false;
            continue;
        }
        if (!RemoveTree(wid, child, visited))
            return false;
    }
    // The category leaves the set after its children, so a failure further down returns before
    // this point and keeps the category as the parent of what is left. Descendants removed by then
    // are not put back.
    HCollection* set = ToCollection(GetCategorySet(wid, true));
    return set->RemoveOID(category->GetOID()) != 0;
}

// The draft's fields; texts holds the strings they point into.
HTemplateFields FieldsOfDraft(HObject* draft, HString (&texts)[7])
{
    // The order matters: the numbers used with texts below are positions in this table, so
    // "HtmlData" is 5 and "Data" is 6. A new name needs both array sizes and the loop bound
    // changed.
    static const char* const kNames[7] = {"Name", "Subject", "To", "CC", "BCC", "HtmlData", "Data"};
    for (int i = 0; i < 7; ++i)
        texts[i] = draft->GetProperty(kNames[i]).GetText();
    HTemplateFields fields;
    fields.name = texts[0].GetText();
    fields.setSubject = draft->GetProperty(AppProp::SetSubject).GetInt() != 0;
    fields.subject = texts[1].GetText();
    fields.ctid = draft->GetProperty(AppProp::CTID).GetDWord();
    fields.to = texts[2].GetText();
    fields.cc = texts[3].GetText();
    fields.bcc = texts[4].GetText();
    // An empty HTML body becomes null, which makes WriteTemplateFields drop "HtmlData" and leaves
    // a plain-text template.
    fields.html = texts[5].IsEmpty() ? nullptr : texts[5].GetText();
    fields.data = texts[6].GetText();
    return fields;
}

}  // namespace

// ---- the database ------------------------------------------------------------------

void CreateTemplateDatabase(HObject* workspace)
{
    const uint32_t wid = workspace->GetOID();
    CreateWorkSpaceDirectories(wid);
    if (!CommonGroup().CreateDatabase(Folder(wid).GetText(), "template", true)) {
        // The exception carries just a code and a source position, so the name of the database is
        // left in the system object before it is thrown.
        GetSystem().SetLastDatabaseName("template");
        throw HServerException(ServerError::DatabaseCreateFailed, __FILE__, __LINE__);
    }
    GetChildObject(workspace, "Template", kInterfaceTarget, "Object")->SetPropertyCString(AppProp::Name, "テンプレート");
}

// Brings two outcomes to one error: an open that fails with DatabaseOpenFailed or FileBusy, and an
// open that yields no root. Other store errors pass through unchanged, so callers can tell an
// unusable template file from a different fault.
HObject* GetTemplateRoot(uint32_t wid, bool write)
{
    HObject* root = nullptr;
    try {
        root = CommonGroup().OpenRoot(Folder(wid).GetText(), "template",
                                      write ? HLRInner::kModeWrite : HLRInner::kModeRead);
    } catch (const HServerException& e) {
        // A missing or unreadable file is the store's own failure.
        if (e.GetCode() != ServerError::DatabaseOpenFailed && e.GetCode() != ServerError::FileBusy)
            throw;
    }
    if (root == nullptr)
        throw HLRException(LrError::TemplateDatabaseUnusable, __FILE__, __LINE__);
    return root;
}

void ProbeTemplateDatabase(uint32_t wid, HLRInner& group)
{
    try {
        GetTemplateRoot(wid, false);
    } catch (const HLRException& e) {
        if (e.GetCode() != LrError::TemplateDatabaseUnusable) {
            group.CloseAll();
            throw;
        }
    }
    // Stands outside the try block, so an exception raised while closing reaches the caller
    // instead of being passed over like an unusable file.
    group.CloseAll();
}

void CloseTemplateDatabase(uint32_t wid) { CommonGroup().Close(Folder(wid).GetText(), "template"); }

// ---- categories ----------------------------------------------------------------------

HObject* GetCategorySet(uint32_t wid, bool write)
{
    return GetChildObject(GetTemplateRoot(wid, write), "CategorySet", kInterfaceCollection, "TreeSet");
}

// Searches the flat set, so a category is found at whatever depth it lies. Id 0 is answered
// without opening the database.
HObject* GetTemplateCategory(uint32_t wid, uint32_t ctid, bool write)
{
    if (ctid == 0)
        return nullptr;
    HCollection* set = ToCollection(GetCategorySet(wid, write));
    return set != nullptr ? set->GetObjectByOID(ctid) : nullptr;
}

HObject* GetCategoryChildren(uint32_t wid, uint32_t ctid, bool write)
{
    if (ctid == 0)
        return RootCategories(GetTemplateRoot(wid, write));
    return RootCategories(CategoryOrThrow(wid, ctid, write));
}

uint32_t AddTemplateCategory(uint32_t wid, uint32_t pid, const char* name)
{
    // Checked first, so that a refused request leaves no nameless category.
    CheckName(name);
    // The parent is looked up before the object is created, for the same reason as the name.
    // SetCategoryParent looks it up again because it is also called for existing categories.
    if (pid != 0 && GetTemplateCategory(wid, pid, true) == nullptr)
        throw HLRException(LrError::TemplateParentNotFound, __FILE__, __LINE__);
    HObject* set = GetCategorySet(wid, true);
    HObject* category = CreateStoredObject("Object", set);
    // Membership in the set makes the id resolvable; the place in the tree comes from
    // SetCategoryParent. A new category has no "Parent" yet, so that call goes straight to
    // appending it.
    if (ToCollection(set)->Add(ToPersist(category)) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    SetCategoryParent(wid, category, pid);
    SetCategoryName(category, name);
    return category->GetOID();
}

void ModifyTemplateCategory(uint32_t wid, uint32_t ctid, uint32_t pid, const char* name)
{
    HObject* category = CategoryOrThrow(wid, ctid, true);
    // Checked ahead of the move, since SetCategoryName would refuse a blank name after the
    // category had already changed its parent. A refused parent likewise throws before the rename.
    CheckName(name);
    SetCategoryParent(wid, category, pid);
    SetCategoryName(category, name);
}

void SetCategoryParent(uint32_t wid, HObject* category, uint32_t pid)
{
    HObject* parent = nullptr;
    if (pid != 0) {
        parent = GetTemplateCategory(wid, pid, true);
        // A parent below the category itself would cut the subtree off the
        // tree and make it a cycle.
        if (parent == nullptr || IsInSubtree(parent, category))
            throw HLRException(LrError::TemplateParentNotFound, __FILE__, __LINE__);
    } else {
        // The root takes the place of a parent category here, so the comparison and the append
        // below treat the top level like any other level.
        parent = GetTemplateRoot(wid, true);
    }
    HTarget* target = ToTarget(category);
    if (HObject* current = RelatedObject(category, "Parent")) {
        // Returning here keeps the category's position among its siblings; unlinking and adding it
        // again would send it to the end.
        if (current == parent || current->GetOID() == parent->GetOID())
            return;
        // The old link goes first, because a category has a single parent. The target cannot be
        // null here, as current was reached through it.
        target->UnlinkRelation("Parent");
    }
    if (ToCollection(RootCategories(parent))->Add(ToPersist(category)) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
}

void SetCategoryName(HObject* category, const char* name)
{
    CheckName(name);
    category->SetPropertyCString(AppProp::Name, name);
}

void DeleteTemplateCategory(uint32_t wid, uint32_t ctid)
{
    HObject* category = GetTemplateCategory(wid, ctid, true);
    if (category != nullptr)
        RemoveCategoryTree(wid, category);
}

bool RemoveCategoryTree(uint32_t wid, HObject* category)
{
    // One set serves the whole recursion, so a category met on one branch is still known on
    // another.
    std::unordered_set<uint32_t> visited;
    return RemoveTree(wid, category, visited);
}

// ---- templates -----------------------------------------------------------------------

HObject* GetTemplateList(uint32_t wid, bool write)
{
    return GetChildObject(GetTemplateRoot(wid, write), "Templates", kInterfaceCollection, "LRTemplateList");
}

HObject* GetTemplate(uint32_t wid, uint32_t tid, bool write)
{
    if (tid == 0)
        return nullptr;  // no template, without opening the store
    HCollection* list = ToCollection(GetTemplateList(wid, write));
    return list != nullptr ? list->GetObjectByOID(tid) : nullptr;
}

HObject* GetCategoryTemplates(uint32_t wid, uint32_t ctid, bool write)
{
    if (ctid == 0)
        return GetTemplateList(wid, write);
    return CategoryTemplates(CategoryOrThrow(wid, ctid, write));
}

HObject* CreateTemplate(uint32_t wid, const HTemplateFields& fields)
{
    // The checks of the fields run before the template exists.
    CheckName(fields.name);
    // WriteTemplateFields makes the same checks, but by then the record would already stand in the
    // list.
    if (fields.ctid != 0)
        CategoryOrThrow(wid, fields.ctid, true);
    HObject* list = GetTemplateList(wid, true);
    HObject* record = CreateStoredObject("Object", list);
    if (ToCollection(list)->Add(ToPersist(record)) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    WriteTemplateFields(wid, record, fields);
    SetCreateInfo(record);
    SetModifyInfo(record);
    return record;
}

HObject* UpdateTemplate(uint32_t wid, uint32_t tid, const HTemplateFields& fields)
{
    HObject* record = GetTemplate(wid, tid, true);
    if (record == nullptr)
        throw HLRException(LrError::TemplateNotFound, __FILE__, __LINE__);
    // The name and category checks inside run before the first property is written, so a refusal
    // leaves the stored template as it was.
    WriteTemplateFields(wid, record, fields);
    SetModifyInfo(record);
    return record;
}

void WriteTemplateFields(uint32_t wid, HObject* record, const HTemplateFields& fields)
{
    CheckName(fields.name);
    HObject* current = RelatedObject(record, "Category");
    // True for an unfiled template even when ctid is 0, in which case nothing is linked or
    // unlinked below. From category 12 to 12 it is false and the template keeps its place; from 12
    // to 15 it is unlinked and appended to 15; from 12 to 0 it is just unlinked.
    const bool refile = current == nullptr || current->GetOID() != fields.ctid;
    HObject* category = refile && fields.ctid != 0 ? CategoryOrThrow(wid, fields.ctid, true) : nullptr;

    record->SetPropertyCString(AppProp::Name, fields.name);
    if (fields.setSubject) {
        record->SetPropertyInt(AppProp::SetSubject, 1);
        record->SetPropertyCString(AppProp::Subject, fields.subject != nullptr ? fields.subject : "");
    } else {
        // Without the flag the subject text is dropped too, even if fields.subject holds one.
        record->RemoveProperty(AppProp::SetSubject);
        record->RemoveProperty(AppProp::Subject);
    }
    if (fields.html != nullptr)
        record->SetPropertyCString(AppProp::HtmlData, fields.html);
    else
        record->RemoveProperty(AppProp::HtmlData);
    record->SetPropertyCString(AppProp::Data, fields.data != nullptr ? fields.data : "");
    SetRecipientText(record, "To", fields.to);
    SetRecipientText(record, "CC", fields.cc);
    SetRecipientText(record, "BCC", fields.bcc);

    if (!refile)
        return;
    if (current != nullptr)
        ToTarget(record)->UnlinkRelation("Category");
    if (category != nullptr && ToCollection(CategoryTemplates(category))->Add(ToPersist(record)) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    // A change of category counts as a modification in its own right. CreateTemplate and
    // UpdateTemplate stamp the record again after this call.
    if (current != nullptr || category != nullptr)
        SetModifyInfo(record);
}

uint32_t AddTemplateFromDraft(uint32_t wid, uint32_t tdid)
{
    HObject* draft = GetTemplateDraft(wid, tdid);
    // The fields passed on point into these strings, so the array has to live until CreateTemplate
    // returns.
    HString texts[7];
    HObject* record = CreateTemplate(wid, FieldsOfDraft(draft, texts));
    // Comes last because the target paths are built from the ids of entries in the new record. The
    // draft record itself stays, with its file list emptied.
    MoveDraftFilesToTemplate(wid, draft, record);
    return record->GetOID();
}

void ModifyTemplateFromDraft(uint32_t wid, uint32_t tdid, uint32_t tid)
{
    HObject* draft = GetTemplateDraft(wid, tdid);
    HString texts[7];
    HObject* record = UpdateTemplate(wid, tid, FieldsOfDraft(draft, texts));
    MoveDraftFilesToTemplate(wid, draft, record);
}

// The entry id names the file on disk, not the stored "FileName", so two files with the same
// display name do not collide.
bool BuildTemplateFilePath(uint32_t wid, uint32_t entryId, HString& out)
{
    out = "";
    return BuildFilePath2(out, Folder(wid).GetText(), "template", static_cast<int32_t>(entryId), 0);
}

void MoveDraftFilesToTemplate(uint32_t wid, HObject* draft, HObject* record)
{
    HServerFileActions& actions = GetSystem().GetFileActions();
    HObject* files = GetChildObject(record, "Files", kInterfaceCollection, "List");
    // Removals are queued while the old entries still exist, since their ids are needed to build
    // the paths; RemoveAll follows.
    for (HObject* entry : GetCollectionMembers(files)) {
        HString path;
        if (BuildTemplateFilePath(wid, entry->GetOID(), path))
            actions.AddRemove(path);
    }
    ToCollection(files)->RemoveAll();

    // Looked up after the template's list has been cleared, so a draft without files leaves the
    // template without files.
    HObject* draftFiles = draft->GetObject("Files");
    if (ToCollection(draftFiles) == nullptr)
        return;
    for (HObject* entry : GetCollectionMembers(draftFiles)) {
        // The copy gets an id of its own. Draft entry 40 may become template entry 71, and its
        // content then moves from the draft path for 40 to the template path for 71.
        HObject* copy = AppendFileEntry(files, entry->GetProperty(AppProp::FileName).GetText().GetText());
        HString source;
        HString target;
        if (BuildDraftPath(entry->GetOID(), source) && BuildTemplateFilePath(wid, copy->GetOID(), target))
            actions.AddMove(source, target);
    }
    // Emptied so that deleting the draft later does not queue removals for files that now belong
    // to the template.
    ToCollection(draftFiles)->RemoveAll();
}

void DeleteTemplate(uint32_t wid, uint32_t tid)
{
    HObject* record = GetTemplate(wid, tid, true);
    if (record == nullptr)
        return;
    HServerFileActions& actions = GetSystem().GetFileActions();
    // The file removals are queued before the record leaves the list, because the entry ids are
    // read from the record.
    for (HObject* entry : GetCollectionMembers(record->GetObject("Files"))) {
        HString path;
        if (BuildTemplateFilePath(wid, entry->GetOID(), path))
            actions.AddRemove(path);
    }
    ToCollection(GetTemplateList(wid, true))->RemoveOID(tid);
}

bool DeleteAllTemplates(uint32_t wid)
{
    const int32_t start = GetCurrentTimeStamp();
    HCollection* list = ToCollection(GetTemplateList(wid, true));
    while (HObject* first = list->GetHead()) {
        // Saved before the deletion, as first may not be used once its template is gone.
        const uint32_t tid = first->GetOID();
        DeleteTemplate(wid, tid);
        platform::FaultStep("templates.deleted", {wid, tid});
        // A template that cannot be taken out would be found first again.
        if (list->ContainsOID(tid) != 0)
            throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
        // Tested after a deletion, so each call makes progress. With a start at 1000, a deletion
        // ending at 1010 returns true even if it took the last template, and a further call then
        // returns false.
        if (GetCurrentTimeStamp() - start >= kDeleteAllSeconds)
            return true;
    }
    return false;
}


// Makes just the record, for template and draft lists alike. The caller queues the content under
// the returned entry's id.
HObject* AppendFileEntry(HObject* files, const char* fileName)
{
    HObject* entry = CreateStoredObject("Object", files);
    if (ToCollection(files)->Add(ToPersist(entry)) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    entry->SetPropertyCString(AppProp::FileName, fileName != nullptr ? fileName : "");
    return entry;
}

void SetRecipientText(HObject* record, const char* name, const char* text)
{
    if (text == nullptr || IsBlankText(text))
        record->RemoveProperty(name);
    else
        record->SetPropertyCString(name, text);
}
