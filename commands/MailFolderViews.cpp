/*
 * Turns folders and mail threads into table rows, list options and a path line. Each public
 * function opens an HMailApplication for the aid and asks it for entries that are ready to draw in
 * order; the code here walks them once and turns their depth into indentation, without following
 * parent links itself. The tree and the choice list put the default folder, id 0, ahead of the
 * listed folders. Link, image and escaping helpers come from PageLinks.
 */
#include "commands/MailFolderViews.h"

#include <vector>

#include "commands/PageLinks.h"
#include "core/HDateTime.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailFolders.h"

namespace {

// The %d formats below take a signed int, so the unsigned ids are converted first.
int32_t I(uint32_t id) { return static_cast<int32_t>(id); }

// Draws one whole row. AppendTreeRowHead leaves the cell and its div open, the label link and the
// count go inside, and the last line closes them. The calls must keep this order, and the closing
// tags must match what the head opened.
void FolderRow(HGeneralSystem& system, const char* page, uint32_t wid, uint32_t aid, const MailFolderRow& row,
               int32_t selected, const char* extra, HString& out)
{
    TreeNodeLink node;
    node.base.Format("&wid=%d&bs=%d", I(wid), I(aid));
    node.id = row.fid;
    node.depth = row.depth;
    node.hasChildren = row.childCount > 0;
    node.closed = row.closed;
    // Compared as signed numbers: 0 marks the default folder, and -1 matches no ordinary id.
    node.selected = I(row.fid) == selected;
    node.extra = extra;
    AppendTreeRowHead(system, page, node, out);
    AppendTreeLabelLink(system, page, node, "folder20.png", row.name, out);
    if (row.inboxCount != 0) {
        HString label;
        label.Format("<span id=\"folder-%d\" class=\"label subtext\">%d</span>", I(row.fid), row.inboxCount);
        out += label;
    }
    out += "</div></td></tr>\n";
}

// The label is written as it stands, without escaping, so it must be fixed text and not a folder
// name. The pages linked here take the application as "id", whereas the tree links call it "bs".
void SettingLink(HGeneralSystem& system, uint32_t wid, uint32_t aid, uint32_t fid, const char* page, const char* image,
                 const char* label, HString& out)
{
    HString query;
    query.Format("&wid=%d&id=%d&fid=%d", I(wid), I(aid), I(fid));
    out += PageLinkOpen(page, query);
    out += ImageTag(system, image, true);
    out += label;
    out += "</a>\n";
}

}  // namespace

void GetFolderView(HGeneralSystem& system, const char* page, uint32_t wid, uint32_t aid, int32_t selectedFid,
                   const char* extra, HString& out)
{
    HMailApplication mailApp(aid);
    // The text ends up in a %s, which must not get a null pointer. It follows the last query value
    // directly, so a non-empty one has to begin with "&".
    const char* more = extra != nullptr ? extra : "";
    // The default folder is drawn from a row made up here. Only its name and inbox count are
    // filled in; the other members keep the initial values of MailFolderRow.
    MailFolderRow top;
    top.name = mailApp.GetDefaultFolderName();
    // An empty name would leave the link with its icon and no text.
    if (top.name.IsEmpty())
        top.name = "[未分類]";
    top.inboxCount = mailApp.CountFolderInbox(0, false);
    FolderRow(system, page, wid, aid, top, selectedFid, more, out);
    for (const MailFolderRow& row : mailApp.ListFolderViewRows())
        FolderRow(system, page, wid, aid, row, selectedFid, more, out);
}

void GetFolderSetting(HGeneralSystem& system, uint32_t wid, uint32_t aid, HString& out)
{
    HMailApplication mailApp(aid);
    for (const MailFolderRow& row : mailApp.ListFolderSettingRows()) {
        out += "<tr><td nowrap>";
        // Indents by one level more than the depth: 20 pixels at depth 0, 60 at depth 2.
        out += ImageTag(system, "spacer.gif", false, (row.depth + 1) * 20, 20);
        out += ImageTag(system, "folder20.png", false, 0, 0, "icontext-icon");
        out += EscapeHtml(row.name);
        out += "</td><td nowrap>";
        SettingLink(system, wid, aid, row.fid, "ManageMailFolderModify", "write20.png", "変更する", out);
        SettingLink(system, wid, aid, row.fid, "ManageMailFolderDelete", "delete20.png", "削除する", out);
        // With no child or a single one there is no order to change, so the same icon and label
        // appear without a link.
        if (row.childCount > 1) {
            SettingLink(system, wid, aid, row.fid, "ManageMailFolderOrder", "order20.png", "順番変更", out);
        } else {
            AppendUnavailableAction(system, "order20.png", "順番変更", out);
        }
        out += "</td></tr>\n";
    }
}

void GetFolderOptions(uint32_t aid, int32_t selectedFid, bool withDefault, int32_t indent, uint32_t excludedFid,
                      HString& out)
{
    HMailApplication mailApp(aid);
    if (withDefault) {
        // Read as the rest of the page reads the application's file: opening
        // it for writing here would open it anew under the objects the
        // page already holds from it (its signatures, accounts, ...).
        const HString name = mailApp.GetDefaultFolderName();
        // The options get no closing tag; HTML lets the next option or the end of the list close
        // them.
        out += selectedFid == 0 ? "<option value=\"0\" selected>" : "<option value=\"0\">";
        out += EscapeHtml(name);
        out += "\n";
    }
    for (const MailFolderRow& row : mailApp.ListFolderOptionRows(excludedFid)) {
        HString option;
        option.Format(I(row.fid) == selectedFid ? "<option value=\"%d\" selected>" : "<option value=\"%d\">",
                      I(row.fid));
        out += option;
        // An option can hold no spacer image, and plain leading spaces would not show, so the
        // indentation is made of non-breaking spaces: indent 2 and depth 3 give five.
        for (int i = 0; i < indent + row.depth; ++i)
            out += "&nbsp;";
        out += EscapeHtml(row.name);
        out += "\n";
    }
}

void GetFolderPath(HGeneralSystem& system, uint32_t aid, uint32_t fid, HString& out)
{
    HMailApplication mailApp(aid);
    std::vector<HString> names = mailApp.GetFolderPathNames(fid);
    // A path without names is shown as the default folder.
    if (names.empty()) {
        out += ImageTag(system, "folder20.png", false, 0, 0, "icontext-icon");
        out += EscapeHtml(mailApp.GetDefaultFolderName());
        return;
    }
    // The separator goes before each name but the first, so the names A and B read "A > B", each
    // with its own folder icon.
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += " &gt; ";
        out += ImageTag(system, "folder20.png", false, 0, 0, "icontext-icon");
        out += EscapeHtml(names[i]);
    }
}

void GetTreeView(HGeneralSystem& system, uint32_t wid, uint32_t aid, uint32_t mid, const char* extra, HString& out)
{
    HMailApplication mailApp(aid);
    const char* more = extra != nullptr ? extra : "";
    const MailThread thread = mailApp.GetMailThread(mid);
    // Has to come before the rows: links that run in a circle have no first mail to count depth
    // from. The button hands circleOldest to onDeleteRef, a script function the page itself must
    // provide.
    if (thread.circle) {
        out += "<tr><td nowrap><tt>\n<font color='#ff0000'>\n";
        out += "スレッドが不正です。";
        out += "\n</font>\n<br>\n";
        HString button;
        button.Format("<input type=\"submit\" name=\"DeleteRef\" value=\"%s\" onClick=\"onDeleteRef(%d)\">",
                      "修正する", I(thread.circleOldest));
        out += button;
        out += "</tt></td></tr>\n";
        return;
    }
    for (const MailThreadRow& row : thread.rows) {
        HDateTime when;
        when.SetTimeStamp(row.timeStamp);
        HString cell;
        out += "<tr>";
        cell.Format("<td nowrap><tt>%d/%d/%d</tt></td>", when.date.year, when.date.month, when.date.day);
        out += cell;
        // Only the minutes are padded, so five past nine reads "9:05".
        cell.Format("<td nowrap><tt>%d:%02d</tt></td>", when.time.hour, when.time.minute);
        out += cell;
        out += "<td nowrap><tt>";
        if (row.depth > 0)
            out += ImageTag(system, "spacer.gif", false, row.depth * 20, 20);
        if (row.hasFile)
            out += ImageTag(system, "clip.png", false);
        // The last image also stands for a type that is neither "Received" nor "Draft".
        const char* icon = row.type.Compare("Received") == 0 ? "mail20.png"
                           : row.type.Compare("Draft") == 0  ? "mail_write20.png"
                                                             : "mail_sent20.png";
        const HString subject = EscapeHtml(row.subject);
        // The mail the page is showing appears in bold and without a link, which would only lead
        // back to it.
        if (row.mid == mid) {
            out += ImageTag(system, icon, false);
            HString bold;
            bold.Format("<b>%s</b><br>\n", subject.GetText());
            out += bold;
        } else {
            // Written with plain "&", because PageLinkOpen escapes the whole query; writing
            // "&amp;" here would escape it twice.
            HString query;
            query.Format("&wid=%d&bs=%d&mid=%d&dbid=%d&type=%s%s", I(wid), I(aid), I(row.mid), row.dbid,
                         row.type.GetText(), more);
            out += PageLinkOpen("MailView", query);
            out += ImageTag(system, icon, true);
            HString tail;
            tail.Format("%s</a><br>\n", subject.GetText());
            out += tail;
        }
        out += "</tt></td>";
        out += "</tr>";
    }
}
