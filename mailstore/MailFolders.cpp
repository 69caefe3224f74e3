#include "mailstore/MailFolders.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "app/LRDataAccess.h"
#include "app/LRTextUtil.h"
#include "core/HDateTime.h"
#include "core/HException.h"
#include "core/HServer.h"
#include "core/TextEncoders.h"
#include "core/TextUtils.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/PropertyNames.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "server/HGeneralServer.h"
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

HString Escape(const HString& text)
{
    HString out;
    HtmlEscapeToString(text.GetText(), out);
    return out;
}

HString Image(const char* file, bool border, int width = 0, int height = 0, const char* className = nullptr)
{
    HString out;
    MakeImageTag(file, border, width, height, out, className);
    return out;
}

HString CurrentPage()
{
    if (auto* server = dynamic_cast<HGeneralServer*>(&GetServer()); server != nullptr) {
        if (!server->GetPageName().IsEmpty())
            return server->GetPageName();
        return HString(server->GetDefaultPage());
    }
    return HString("index");
}

// "<a href=\"<script>?page=<page><escaped query>\">"
HString LinkOpen(const char* page, const HString& query)
{
    HString out;
    out.Format("<a href=\"%s?page=%s%s\">", GetServer().GetProgramName().GetText(), page, Escape(query).GetText());
    return out;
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

void FolderRow(uint32_t wid, uint32_t aid, uint32_t fid, const HString& name, int indent, bool hasChildren,
               bool closed, int32_t count, int32_t selected, const char* extra, HString& out)
{
    const HString page = CurrentPage();
    out += "<tr><td nowrap>";
    out += static_cast<int32_t>(fid) == selected ? "<div class=\"category-item selected\">"
                                                 : "<div class=\"category-item\">";
    if (indent > 0)
        out += Image("spacer.gif", false, indent * 20, 20);
    if (hasChildren) {
        HString query;
        query.Format("&wid=%d&bs=%d&fid=%d&%s=%d%s", static_cast<int32_t>(wid), static_cast<int32_t>(aid),
                     static_cast<int32_t>(fid), closed ? "OpenFID" : "CloseFID", static_cast<int32_t>(fid), extra);
        out += LinkOpen(page.GetText(), query);
        out += Image(closed ? "plus13.png" : "minus13.png", true);
        out += "</a>";
    } else {
        out += Image("node13.png", false);
    }
    HString query;
    query.Format("&wid=%d&bs=%d&fid=%d%s", static_cast<int32_t>(wid), static_cast<int32_t>(aid),
                 static_cast<int32_t>(fid), extra);
    if (closed && hasChildren) {
        HString more;
        more.Format("&%s=%d", "OpenFID", static_cast<int32_t>(fid));
        query += more;
    }
    out += LinkOpen(page.GetText(), query);
    out += Image("folder20.png", true, 0, 0, "icontext-icon");
    out += Escape(name);
    out += "</a>";
    if (count != 0) {
        HString label;
        label.Format("<span id=\"folder-%d\" class=\"label subtext\">%d</span>", static_cast<int32_t>(fid), count);
        out += label;
    }
    out += "</div></td></tr>\n";
}

void FolderViewRows(uint32_t wid, uint32_t aid, HObject* parent, int indent, HVector* closedList, int32_t selected,
                    const char* extra, HString& out, int depth)
{
    if (depth > 1000)
        return;
    for (HObject* folder : Children(parent)) {
        const uint32_t fid = folder->GetOID();
        const bool closed = FindValue(closedList, fid) >= 0;
        const std::vector<HObject*> children = Children(folder);
        FolderRow(wid, aid, fid, folder->GetProperty(MailProp::Name).GetText(), indent, !children.empty(), closed,
                  CountFolderInbox(aid, fid, closed), selected, extra, out);
        if (!closed && !children.empty())
            FolderViewRows(wid, aid, folder, indent + 1, closedList, selected, extra, out, depth + 1);
    }
}

void SettingLink(uint32_t wid, uint32_t aid, uint32_t fid, const char* page, const char* image, const char* label,
                 HString& out)
{
    HString query;
    query.Format("&wid=%d&id=%d&fid=%d", static_cast<int32_t>(wid), static_cast<int32_t>(aid),
                 static_cast<int32_t>(fid));
    out += LinkOpen(page, query);
    out += Image(image, true);
    out += label;
    out += "</a>\n";
}

void SettingRows(uint32_t wid, uint32_t aid, HObject* parent, int indent, HString& out, int depth)
{
    if (depth > 1000)
        return;
    for (HObject* folder : Children(parent)) {
        const uint32_t fid = folder->GetOID();
        out += "<tr><td nowrap>";
        out += Image("spacer.gif", false, indent * 20, 20);
        out += Image("folder20.png", false, 0, 0, "icontext-icon");
        out += Escape(folder->GetProperty(MailProp::Name).GetText());
        out += "</td><td nowrap>";
        SettingLink(wid, aid, fid, "ManageMailFolderModify", "write20.png", "変更する", out);
        SettingLink(wid, aid, fid, "ManageMailFolderDelete", "delete20.png", "削除する", out);
        const std::vector<HObject*> children = Children(folder);
        if (children.size() > 1) {
            SettingLink(wid, aid, fid, "ManageMailFolderOrder", "order20.png", "順番変更", out);
        } else {
            out += Image("order20.png", true);
            out += "<font color=\"#888888\">";
            out += "順番変更";
            out += "</font>\n";
        }
        out += "</td></tr>\n";
        SettingRows(wid, aid, folder, indent + 1, out, depth + 1);
    }
}

void OptionRows(HObject* parent, int indent, int32_t selected, uint32_t excluded, HString& out, int depth)
{
    if (depth > 1000)
        return;
    for (HObject* folder : Children(parent)) {
        const uint32_t fid = folder->GetOID();
        if (excluded != 0 && fid == excluded)
            continue;
        HString option;
        option.Format(static_cast<int32_t>(fid) == selected ? "<option value=\"%d\" selected>" : "<option value=\"%d\">",
                      static_cast<int32_t>(fid));
        out += option;
        for (int i = 0; i < indent; ++i)
            out += "&nbsp;";
        out += Escape(folder->GetProperty(MailProp::Name).GetText());
        out += "\n";
        OptionRows(folder, indent + 1, selected, excluded, out, depth + 1);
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

void TreeRows(uint32_t wid, uint32_t aid, uint32_t shown, HObject* entry, int indent, const char* extra,
              std::vector<uint32_t>& visited, HString& out)
{
    if (std::find(visited.begin(), visited.end(), entry->GetOID()) != visited.end())
        return;
    visited.push_back(entry->GetOID());
    const bool trashed = !entry->GetProperty(MailProp::DeleteTime).IsEmpty();
    if (!trashed) {
        HDateTime when;
        when.SetTimeStamp(entry->GetProperty(MailProp::TimeStamp).GetTimeStampRef());
        HString cell;
        out += "<tr>";
        cell.Format("<td nowrap><tt>%d/%d/%d</tt></td>", when.date.year, when.date.month, when.date.day);
        out += cell;
        cell.Format("<td nowrap><tt>%d:%02d</tt></td>", when.time.hour, when.time.minute);
        out += cell;
        out += "<td nowrap><tt>";
        if (indent > 0)
            out += Image("spacer.gif", false, indent * 20, 20);
        if (!entry->GetProperty(MailProp::IsFile).IsEmpty())
            out += Image("clip.png", false);
        const HString type = entry->GetProperty(MailProp::Type).GetText();
        const char* icon = type.Compare("Received") == 0 ? "mail20.png"
                           : type.Compare("Draft") == 0  ? "mail_write20.png"
                                                         : "mail_sent20.png";
        const HString subject = Escape(entry->GetProperty(MailProp::Subject).GetText());
        if (entry->GetOID() == shown) {
            out += Image(icon, false);
            HString bold;
            bold.Format("<b>%s</b><br>\n", subject.GetText());
            out += bold;
        } else {
            HString query;
            query.Format("&wid=%d&bs=%d&mid=%d&dbid=%d&type=%s%s", static_cast<int32_t>(wid),
                         static_cast<int32_t>(aid), static_cast<int32_t>(entry->GetOID()),
                         entry->GetProperty(MailProp::DBID).GetInt(), type.GetText(), extra);
            out += LinkOpen("MailView", query);
            out += Image(icon, true);
            HString tail;
            tail.Format("%s</a><br>\n", subject.GetText());
            out += tail;
        }
        out += "</tt></td>";
        out += "</tr>";
    }
    HTarget* target = ToTarget(entry);
    HCollection* replies = target != nullptr ? ToCollection(target->GetRelation("Reply", 2)) : nullptr;
    HIterator* it = replies != nullptr ? replies->GetIterator() : nullptr;
    std::vector<HObject*> answers;
    while (it != nullptr && it->HasNext())
        if (HObject* answer = it->GetNext(); answer != nullptr)
            answers.push_back(answer);
    for (HObject* answer : answers)
        TreeRows(wid, aid, shown, answer, indent + (trashed ? 2 : 1), extra, visited, out);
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

// ---- fragments ----------------------------------------------------------------------------------------------

void GetFolderView(uint32_t wid, uint32_t aid, int32_t selectedFid, const char* extra, HString& out)
{
    const char* more = extra != nullptr ? extra : "";
    HString name = DefaultName(aid);
    if (name.IsEmpty())
        name = "[未分類]";
    FolderRow(wid, aid, 0, name, 0, false, false, CountFolderInbox(aid, 0, false), selectedFid, more, out);
    HVector* closed = ToVector(GetPersonalMail(aid)->GetObject("FIDs"));
    FolderViewRows(wid, aid, FolderRoot(aid, false), 0, closed, selectedFid, more, out, 0);
}

void GetFolderSetting(uint32_t wid, uint32_t aid, HString& out) { SettingRows(wid, aid, FolderRoot(aid, false), 1, out, 0); }

void GetFolderOptions(uint32_t aid, int32_t selectedFid, bool withDefault, int32_t indent, uint32_t excludedFid,
                      HString& out)
{
    if (withDefault) {
        HObject* folder = FindMailFolder(aid, 0, true);
        out += selectedFid == 0 ? "<option value=\"0\" selected>" : "<option value=\"0\">";
        out += Escape(folder->GetProperty(MailProp::Name).GetText());
        out += "\n";
    }
    OptionRows(FolderRoot(aid, false), indent, selectedFid, excludedFid, out, 0);
}

void GetFolderPath(uint32_t aid, uint32_t fid, HString& out)
{
    const std::vector<HObject*> chain = Chain(aid, fid);
    if (chain.empty()) {
        out += Image("folder20.png", false, 0, 0, "icontext-icon");
        out += Escape(DefaultName(aid));
        return;
    }
    for (size_t i = 0; i < chain.size(); ++i) {
        if (i > 0)
            out += " &gt; ";
        out += Image("folder20.png", false, 0, 0, "icontext-icon");
        out += Escape(chain[i]->GetProperty(MailProp::Name).GetText());
    }
}

void GetFolderPathText(uint32_t aid, uint32_t fid, HString& out)
{
    const std::vector<HObject*> chain = Chain(aid, fid);
    if (chain.empty()) {
        out += DefaultName(aid);
        return;
    }
    for (size_t i = 0; i < chain.size(); ++i) {
        if (i > 0)
            out += "/";
        out += chain[i]->GetProperty(MailProp::Name).GetText();
    }
}

void GetTreeView(uint32_t wid, uint32_t aid, uint32_t mid, const char* extra, HString& out)
{
    HObject* entry = GetMail(aid, mid, false);
    if (entry == nullptr)
        return;
    std::vector<HObject*> path{entry};
    HObject* top = entry;
    for (HObject* next = RefOf(top); next != nullptr; next = RefOf(top)) {
        auto seen = std::find_if(path.begin(), path.end(),
                                 [next](HObject* o) { return o->GetOID() == next->GetOID(); });
        if (seen != path.end()) {
            // The "Ref" links close a circle: offer the repair of its
            // oldest mail instead of walking for ever.
            HObject* oldest = nullptr;
            for (auto it = seen; it != path.end(); ++it) {
                HObject* record = GetMail(aid, (*it)->GetOID(), false);
                if (record == nullptr)
                    return;
                if (oldest == nullptr || record->GetProperty(MailProp::TimeStamp).GetTimeStampRef() <
                                             oldest->GetProperty(MailProp::TimeStamp).GetTimeStampRef())
                    oldest = record;
            }
            out += "<tr><td nowrap><tt>\n<font color='#ff0000'>\n";
            out += "スレッドが不正です。";
            out += "\n</font>\n<br>\n";
            HString button;
            button.Format("<input type=\"submit\" name=\"DeleteRef\" value=\"%s\" onClick=\"onDeleteRef(%d)\">",
                          "修正する", static_cast<int32_t>(oldest->GetOID()));
            out += button;
            out += "</tt></td></tr>\n";
            return;
        }
        path.push_back(next);
        top = next;
    }
    std::vector<uint32_t> visited;
    TreeRows(wid, aid, mid, top, 0, extra != nullptr ? extra : "", visited, out);
}
