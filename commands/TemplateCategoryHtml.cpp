/*
 * Writes a workspace's template categories as chooser options, setting rows or a folder tree. Each
 * function fetches its own flat list of rows and appends the markup for one row after another, so
 * nesting shows only through the row's depth. The order of the output is the order of that list.
 * Names pass through escaping before they reach out, while ids are printed as numbers.
 */
#include "commands/TemplateCategoryHtml.h"

#include "app/TemplateCategoryViews.h"
#include "commands/PageLinks.h"

namespace {

// Ids are unsigned but the formats use %d, which expects a signed int.
int32_t I(uint32_t id) { return static_cast<int32_t>(id); }

void SettingLink(HGeneralSystem& system, const char* page, const HString& query, const char* image, const char* label,
                 HString& out)
{
    out += PageLinkOpen(page, query);
    out += ImageTag(system, image, true);
    out += label;
    out += "</a>\n";
}

}  // namespace

void GetCategoryOptionsHtml(uint32_t wid, uint32_t selectedID, uint32_t excludedID, HString& out)
{
    for (const TemplateCategoryRow& row : ListCategoryOptionRows(wid, excludedID)) {
        HString option;
        option.Format(row.id == selectedID ? "<option value=\"%d\" selected>" : "<option value=\"%d\">", I(row.id));
        out += option;
        for (int i = 0; i < row.depth; ++i)
            out += "&nbsp;";
        out += EscapeHtml(row.name);
        out += "\n";
    }
}

void GetCategorySettingHtml(HGeneralSystem& system, uint32_t wid, HString& out)
{
    for (const TemplateCategoryRow& row : ListCategorySettingRows(wid)) {
        out += "<tr><td nowrap>";
        // The indent is 20 pixels per level: depth 3 gives a spacer 60 wide and 20 high, depth 0
        // none.
        if (row.depth != 0)
            out += ImageTag(system, "spacer.gif", false, 20 * row.depth, 20);
        out += ImageTag(system, "category20.png", false, 0, 0, "icontext-icon");
        out += EscapeHtml(row.name);
        out += "</td><td nowrap>";
        HString query;
        query.Format("&wid=%d&ctid=%d", I(wid), I(row.id));
        SettingLink(system, "ManageTemplateCategoryModify", query, "write20.png", "変更する", out);
        SettingLink(system, "ManageTemplateCategoryDelete", query, "delete20.png", "削除する", out);
        // Reordering needs at least two children; with none or one the action is shown in grey.
        if (row.childCount > 1) {
            HString order;
            // The id is sent as pid here, not as ctid, because the page sorts the children of this
            // category and not the category itself.
            order.Format("&wid=%d&pid=%d", I(wid), I(row.id));
            SettingLink(system, "ManageTemplateCategoryOrder", order, "order20.png", "順番変更", out);
        } else {
            AppendUnavailableAction(system, "order20.png", "順番変更", out);
        }
        out += "</td></tr>\n";
    }
}

void GetCategoryViewHtml(HGeneralSystem& system, const char* page, uint32_t wid, uint32_t selectedID,
                         const char* extraQuery, HString& out)
{
    // The node keeps only the pointer, so a null query is replaced by an empty literal that
    // outlives the loop.
    const char* extra = extraQuery != nullptr ? extraQuery : "";
    for (const TemplateCategoryRow& row : ListCategoryViewRows(wid)) {
        TreeNodeLink node;
        node.base.Format("&wid=%d", I(wid));
        node.key = "ctid";
        node.id = row.id;
        node.depth = row.depth;
        node.hasChildren = row.childCount > 0;
        node.closed = row.closed;
        node.selected = row.id == selectedID;
        node.extra = extra;
        AppendTreeRowHead(system, page, node, out);
        if (node.selected) {
            // The selected category is a plain label.
            out += ImageTag(system, "category20.png", false, 0, 0, "icontext-icon");
            out += EscapeHtml(row.name);
        } else {
            AppendTreeLabelLink(system, page, node, "category20.png", row.name, out);
        }
        // Closes the div, cell and row that AppendTreeRowHead opened, for both kinds of label.
        out += "</div></td></tr>\n";
    }
}
