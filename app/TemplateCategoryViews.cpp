/*
 * Turns the template category tree of a workspace into flat row lists and keeps the login user's
 * list of collapsed categories. The three list functions share one depth-first walk through Rows
 * and differ in what they leave out: one given subtree, nothing, or what lies below closed
 * categories. Opening or closing a folder changes the stored list, which the next folder tree
 * reads.
 */
#include "app/TemplateCategoryViews.h"

#include <functional>
#include <unordered_set>
#include <vector>

#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "app/PropertyNames.h"
#include "app/TemplateDatabase.h"
#include "app/TemplateDrafts.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "system/SystemAccess.h"

namespace {

std::vector<HObject*> Children(HObject* node)
{
    HTarget* target = ToTarget(node);
    return GetCollectionMembers(target != nullptr ? target->GetRelation("Categories", 2) : nullptr);
}

// Calls visit(category, depth) for every category of the tree in walk
// order; visit answers whether to descend into the category.
void WalkCategories(uint32_t wid, const std::function<bool(HObject*, int)>& visit)
{
    std::unordered_set<uint32_t> seen;
    std::function<void(HObject*, int)> walk = [&](HObject* parent, int depth) {
        for (HObject* category : Children(parent)) {
            // The id is marked before visit is asked, so a loop such as 5 above 7 above 5 gives
            // one row for 5, one for 7, and then ends.
            if (!seen.insert(category->GetOID()).second)
                continue;
            if (visit(category, depth))
                walk(category, depth + 1);
        }
    };
    walk(GetTemplateRoot(wid, false), 1);
}

// Reading uses plain lookups and creates nothing, so the result is null while the user has no
// stored list; with create the missing objects are made on the way. Without a login it is null in
// both modes.
HVector* ClosedList(uint32_t wid, bool create)
{
    if (!GetLRSystem().IsLoggedIn())
        return nullptr;
    if (create)
        return ToVector(GetChildObject(GetPersonalTemplate(wid), "FIDs", kInterfaceVector, "Items"));
    HObject* personal = GetPersonalWorkSpace(wid)->GetObject("Template");
    return ToVector(personal != nullptr ? personal->GetObject("FIDs") : nullptr);
}

// A null list holds nothing, which shows every folder as open.
bool Contains(HVector* list, uint32_t id)
{
    for (int i = 0; list != nullptr && i < list->GetCount(); ++i)
        if (list->GetAt(i).GetDWord() == id)
            return true;
    return false;
}

int32_t I(uint32_t id) { return static_cast<int32_t>(id); }

// The rows of a walk; a row with skip answering true is left out with its
// subtree, and descend answers whether a listed category's subtree follows.
std::vector<TemplateCategoryRow> Rows(uint32_t wid, const std::function<bool(uint32_t)>& skip,
                                      const std::function<bool(TemplateCategoryRow&)>& descend)
{
    std::vector<TemplateCategoryRow> rows;
    WalkCategories(wid, [&](HObject* category, int depth) {
        TemplateCategoryRow row;
        row.id = category->GetOID();
        if (skip && skip(row.id))
            return false;
        row.name = category->GetProperty(AppProp::Name).GetText();
        row.depth = depth;
        // Counted from the stored tree, not from the rows: a closed category with 3 sub-categories
        // gets 3 although none of them is listed.
        row.childCount = static_cast<int32_t>(Children(category).size());
        // Must run before the row is stored, because the folder tree sets row.closed in it.
        const bool more = descend(row);
        rows.push_back(row);
        return more;
    });
    return rows;
}

}  // namespace

std::vector<TemplateCategoryRow> ListCategoryOptionRows(uint32_t wid, uint32_t excludedID)
{
    return Rows(wid, [excludedID](uint32_t id) { return id == excludedID; },
                [](TemplateCategoryRow&) { return true; });
}

std::vector<TemplateCategoryRow> ListCategorySettingRows(uint32_t wid)
{
    return Rows(wid, nullptr, [](TemplateCategoryRow&) { return true; });
}

std::vector<TemplateCategoryRow> ListCategoryViewRows(uint32_t wid)
{
    HVector* closedList = ClosedList(wid, false);
    return Rows(wid, nullptr, [closedList](TemplateCategoryRow& row) {
        row.closed = Contains(closedList, row.id);
        return !row.closed;
    });
}

void OpenCategoryFolder(uint32_t wid, uint32_t ctid)
{
    HVector* list = ClosedList(wid, true);
    if (list == nullptr)
        return;
    HValue value;
    value.SetInt(I(ctid));
    list->RemoveValue(value);
}

void CloseCategoryFolder(uint32_t wid, uint32_t ctid)
{
    HVector* list = ClosedList(wid, true);
    if (list == nullptr || Contains(list, ctid))
        return;
    HValue value;
    value.SetInt(I(ctid));
    list->Add(value);
}
