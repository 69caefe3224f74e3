#include "app/TemplateCategoryViews.h"

#include <functional>
#include <unordered_set>
#include <vector>

#include "app/HLRSystem.h"
#include "app/LRTextUtil.h"
#include "app/LRDataAccess.h"
#include "app/PropertyNames.h"
#include "app/TemplateDatabase.h"
#include "app/TemplateDrafts.h"
#include "core/HServer.h"
#include "core/TextEncoders.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "server/HGeneralServer.h"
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
            if (!seen.insert(category->GetOID()).second)
                continue;
            if (visit(category, depth))
                walk(category, depth + 1);
        }
    };
    walk(GetTemplateRoot(wid, false), 1);
}

HString Escaped(HObject* category)
{
    HString out;
    HtmlEscapeToString(category->GetProperty(AppProp::Name).GetText().GetText(), out);
    return out;
}

void Image(const char* file, bool border, int width, int height, HString& out, const char* className = nullptr)
{
    HString tag;
    MakeImageTag(file, border, width, height, tag, className);
    out += tag;
}

HVector* ClosedList(uint32_t wid, bool create)
{
    if (!GetLRSystem().IsLoggedIn())
        return nullptr;
    if (create)
        return ToVector(GetChildObject(GetPersonalTemplate(wid), "FIDs", kInterfaceVector, "Items"));
    HObject* personal = GetPersonalWorkSpace(wid)->GetObject("Template");
    return ToVector(personal != nullptr ? personal->GetObject("FIDs") : nullptr);
}

bool Contains(HVector* list, uint32_t id)
{
    for (int i = 0; list != nullptr && i < list->GetCount(); ++i)
        if (list->GetAt(i).GetDWord() == id)
            return true;
    return false;
}

int32_t I(uint32_t id) { return static_cast<int32_t>(id); }

void SettingLink(const char* page, const HString& query, const char* image, const char* label, HString& out)
{
    AppendPageLinkOpen(page, query.GetText(), out);
    Image(image, true, 0, 0, out);
    out += label;
    out += "</a>\n";
}

}  // namespace

void AppendPageLinkOpen(const char* page, const char* query, HString& out)
{
    HString escaped;
    HtmlEscapeToString(query, escaped);
    HString link;
    link.Format("<a href=\"%s?page=%s%s\">", GetServer().GetProgramName().GetText(), page, escaped.GetText());
    out += link;
}

HString GetCurrentPageName()
{
    if (auto* server = dynamic_cast<HGeneralServer*>(&GetServer()); server != nullptr) {
        if (!server->GetPageName().IsEmpty())
            return server->GetPageName();
        return HString(server->GetDefaultPage());
    }
    return HString("index");
}

void GetCategoryOptionsHtml(uint32_t wid, uint32_t selectedID, uint32_t excludedID, HString& out)
{
    WalkCategories(wid, [&](HObject* category, int depth) {
        const uint32_t id = category->GetOID();
        if (id == excludedID)
            return false;
        HString option;
        option.Format(id == selectedID ? "<option value=\"%d\" selected>" : "<option value=\"%d\">", I(id));
        out += option;
        for (int i = 0; i < depth; ++i)
            out += "&nbsp;";
        out += Escaped(category);
        out += "\n";
        return true;
    });
}

void GetCategorySettingHtml(uint32_t wid, HString& out)
{
    WalkCategories(wid, [&](HObject* category, int depth) {
        const uint32_t id = category->GetOID();
        out += "<tr><td nowrap>";
        if (depth != 0)
            Image("spacer.gif", false, 20 * depth, 20, out);
        Image("category20.png", false, 0, 0, out, "icontext-icon");
        out += Escaped(category);
        out += "</td><td nowrap>";
        HString query;
        query.Format("&wid=%d&ctid=%d", I(wid), I(id));
        SettingLink("ManageTemplateCategoryModify", query, "write20.png", "変更する", out);
        SettingLink("ManageTemplateCategoryDelete", query, "delete20.png", "削除する", out);
        if (Children(category).size() > 1) {
            HString order;
            order.Format("&wid=%d&pid=%d", I(wid), I(id));
            SettingLink("ManageTemplateCategoryOrder", order, "order20.png", "順番変更", out);
        } else {
            Image("order20.png", true, 0, 0, out);
            out += "<font color=\"#888888\">";
            out += "順番変更";
            out += "</font>\n";
        }
        out += "</td></tr>\n";
        return true;
    });
}

void GetCategoryViewHtml(uint32_t wid, uint32_t selectedID, const char* extraQuery, HString& out)
{
    const char* extra = extraQuery != nullptr ? extraQuery : "";
    HVector* closedList = ClosedList(wid, false);
    const HString page = GetCurrentPageName();
    WalkCategories(wid, [&](HObject* category, int depth) {
        const uint32_t id = category->GetOID();
        const bool hasChildren = !Children(category).empty();
        const bool closed = Contains(closedList, id);
        out += "<tr><td nowrap>";
        out += id == selectedID ? "<div class=\"category-item selected\">" : "<div class=\"category-item\">";
        if (depth != 0)
            Image("spacer.gif", false, 20 * depth, 20, out);
        if (hasChildren) {
            HString query;
            query.Format("&wid=%d&ctid=%d&%s=%d%s", I(wid), I(id), closed ? "OpenFID" : "CloseFID", I(id), extra);
            AppendPageLinkOpen(page.GetText(), query.GetText(), out);
            Image(closed ? "plus13.png" : "minus13.png", true, 0, 0, out);
            out += "</a>";
        } else {
            Image("node13.png", false, 0, 0, out);
        }
        if (id == selectedID) {
            Image("category20.png", false, 0, 0, out, "icontext-icon");
            out += Escaped(category);
        } else {
            HString query;
            query.Format("&wid=%d&ctid=%d%s", I(wid), I(id), extra);
            if (hasChildren && closed) {
                HString more;
                more.Format("&%s=%d", "OpenFID", I(id));
                query += more;
            }
            AppendPageLinkOpen(page.GetText(), query.GetText(), out);
            Image("category20.png", true, 0, 0, out, "icontext-icon");
            out += Escaped(category);
            out += "</a>";
        }
        out += "</div></td></tr>\n";
        return !closed;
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
