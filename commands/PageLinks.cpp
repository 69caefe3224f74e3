/*
 * Builds the small HTML pieces the page views put together: link and image tags, escaped text and
 * the parts of a tree row. The two tree functions append to the caller's string and share one
 * TreeNodeLink. The head comes first and leaves its div and cell open, the label link follows, and
 * the caller closes the row.
 */
#include "commands/PageLinks.h"

#include "app/LRTextUtil.h"
#include "markup/LinkMarkup.h"
#include "system/HGeneralSystem.h"
#include "system/HSystem.h"
#include "core/TextEncoders.h"

// Escapes the query for use inside the attribute, so it must arrive unescaped. The anchor stays
// open; the caller writes its content and the closing tag.
HString PageLinkOpen(const char* page, const HString& query)
{
    return LinkOpenTag(MakePageUrl(GetRunRequest().programName.GetText(), page, EscapeHtml(query).GetText()).GetText());
}

HString ImageTag(HGeneralSystem& system, const char* file, bool border, int width, int height, const char* className,
                 const char* alt)
{
    HString out;
    MakeImageTag(system, file, border, width, height, out, className, alt);
    return out;
}

HString EscapeHtml(const HString& text)
{
    HString out;
    HtmlEscapeToString(text.GetText(), out);
    return out;
}

HString GetCurrentPageName()
{
    const HRequest& request = GetRunRequest();
    return !request.page.IsEmpty() ? request.page : request.defaultPage;
}

void AppendTreeRowHead(HGeneralSystem& system, const char* page, const TreeNodeLink& node, HString& out)
{
    const int32_t id = static_cast<int32_t>(node.id);
    out += "<tr><td nowrap>";
    out += node.selected ? "<div class=\"category-item selected\">" : "<div class=\"category-item\">";
    if (node.depth > 0)
        out += ImageTag(system, "spacer.gif", false, node.depth * 20, 20);
    // Without children there is nothing to open or close, so the image gets no link. The div and
    // the cell stay open on this way out too.
    if (!node.hasChildren) {
        out += ImageTag(system, "node13.png", false);
        return;
    }
    HString query;
    // With the base "&wid=1&bs=2", the key "fid" and the id 7, a closed node links to
    // "&wid=1&bs=2&fid=7&OpenFID=7"; an open one ends in "CloseFID=7".
    query.Format("%s&%s=%d&%s=%d%s", node.base.GetText(), node.key, id, node.closed ? "OpenFID" : "CloseFID", id,
                 node.extra);
    out += PageLinkOpen(page, query);
    // The link is the image alone: its alt text names what it does.
    out += ImageTag(system, node.closed ? "plus13.png" : "minus13.png", true, 0, 0, nullptr,
                    node.closed ? "開く" : "閉じる");
    out += "</a>";
}

void AppendTreeLabelLink(HGeneralSystem& system, const char* page, const TreeNodeLink& node, const char* icon,
                         const HString& name, HString& out)
{
    const int32_t id = static_cast<int32_t>(node.id);
    HString query;
    query.Format("%s&%s=%d%s", node.base.GetText(), node.key, id, node.extra);
    // Choosing a closed folder by its label opens it as well. An open one gets no addition, so its
    // label never closes it.
    if (node.closed && node.hasChildren) {
        HString more;
        more.Format("&%s=%d", "OpenFID", id);
        query += more;
    }
    out += PageLinkOpen(page, query);
    out += ImageTag(system, icon, true, 0, 0, "icontext-icon");
    out += EscapeHtml(name);
    out += "</a>";
}

void AppendUnavailableAction(HGeneralSystem& system, const char* icon, const char* label, HString& out)
{
    out += ImageTag(system, icon, true);
    out += "<font color=\"#666666\">";
    out += label;
    out += "</font>\n";
}
