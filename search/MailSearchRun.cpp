/*
 * Runs mail searches and totals in time slices, keeping progress in a search entry that is found
 * by its stamp. A caller makes an entry, calls SearchMails or TotalMails again and again until the
 * answer is 0, then fetches rows or totals from that entry. Each call loads the entry into the
 * search object supplied by the system, works on it and saves the state back. That object is
 * reused by everything here, so whoever uses it sets its application, filters and direction first.
 * Neighbour lookups and counts for a single day need no entry and finish in one call.
 */
#include "search/MailSearchRun.h"

#include <set>

#include "app/HLRInner.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HString.h"
#include "core/TextUtils.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HVector.h"
#include "search/HMailSearch.h"
#include "search/MailIndexViews.h"
#include "search/MailSearchLists.h"
#include "search/PropertyNames.h"
#include "system/SystemAccess.h"

namespace {

// A request works at most this long on a search; the page calls again.
constexpr int32_t kSliceSeconds = 10;

// Measures one slice in whole timestamp units from its construction. It only answers when asked,
// so a step already under way is never interrupted and a request may run past the limit by the
// length of that step.
class SliceClock {
public:
    SliceClock() : m_start(GetCurrentTimeStamp()) {}
    bool IsUp() const { return GetCurrentTimeStamp() - m_start >= kSliceSeconds; }

private:
    int32_t m_start;
};

// A percentage that would read as "finished" still asks for another call.
int32_t Progress(int64_t done, int64_t total)
{
    // With nothing to measure against the answer is 100, not 0, because callers read 0 as
    // finished.
    if (total <= 0)
        return 100;
    // Multiplying in 64 bits keeps large counts from overflowing. For example 3 of 1000 gives 0
    // after the integer division and is raised to 1, while 250 of 1000 gives 25.
    const int64_t percent = done * 100 / total;
    return percent < 1 ? 1 : (percent > 100 ? 100 : int32_t(percent));
}

// For steps that cannot go on without the entry. The run functions call it again after their loop,
// so an entry that has gone in the meantime raises an error instead of being written to.
HObject* RequiredEntry(uint32_t aid, const HValue& ts)
{
    HObject* entry = FindSearchList(aid, ts);
    if (entry == nullptr)
        throw HLRException(LrError::SavedSearchNotFound, __FILE__, __LINE__);
    return entry;
}

// The mail and its replies, and theirs, left out of a search.
void CollectThread(HObject* mail, std::set<uint32_t>& seen, HVector* out)
{
    // The set of seen ids ends the recursion when replies refer back to a mail already collected,
    // and keeps each id in the output once.
    if (mail == nullptr || !seen.insert(mail->GetOID()).second)
        return;
    out->Add(HValue().SetInt(int32_t(mail->GetOID())));
    HCollection* replies = ToCollection(GetMailRelation(mail, "Reply"));
    if (replies == nullptr)
        return;
    // The replies are copied out first, so no iterator is open on the relation while the recursion
    // walks further ones.
    std::vector<HObject*> list;
    HIterator* it = replies->GetIterator();
    while (it != nullptr && it->HasNext())
        if (HObject* reply = it->GetNext(); reply != nullptr)
            list.push_back(reply);
    for (HObject* reply : list)
        CollectThread(reply, seen, out);
}

// Where a complete search stands against the requested position: keep the
// cached window (false), or restart at restartKey/restartId (true; an empty
// key restarts from the beginning).
bool DecideRestart(HMailSearch& search, HObject* entry, const HValue& key, uint32_t id, bool& keep, HValue& restartKey,
                   uint32_t& restartId)
{
    // Exactly one of keep and the return value ends up true. The requested key only decides the
    // direction: a restart begins at the stored neighbour position, Prev or Next, and not at the
    // key itself.
    keep = false;
    const HValue head(entry->GetProperty(SearchProp::Head));
    const uint32_t hid = entry->GetProperty(SearchProp::HID).GetDWord();
    if (key.IsEmpty()) {
        // No key means the start of the list. An empty Head says the cached window already begins
        // there; otherwise the restart key stays empty and the search begins anew.
        if (head.IsEmpty()) {
            keep = true;
            return false;
        }
        return true;
    }
    const HValue prev(entry->GetProperty(SearchProp::Prev));
    const HValue next(entry->GetProperty(SearchProp::Next));
    // The key lies ahead of the window. Without a Prev there is nothing earlier to go to, so such
    // a key falls through and the window is kept.
    if (!prev.IsEmpty() && search.CompareRowKeys(key, id, head, hid) > 0) {
        restartKey = prev;
        restartId = entry->GetProperty(SearchProp::PID).GetDWord();
        return true;
    }
    // Next is the first position after the window, so a key equal to it is already outside; hence
    // the comparison includes 0.
    if (!next.IsEmpty() && search.CompareRowKeys(key, id, next, entry->GetProperty(SearchProp::NID).GetDWord()) <= 0) {
        restartKey = next;
        restartId = entry->GetProperty(SearchProp::NID).GetDWord();
        return true;
    }
    keep = true;
    return false;
}

// Clears an entry's results and sets it running from a position.
void StartEntry(uint32_t aid, HObject* entry, const HValue& restartKey, uint32_t restartId, uint32_t ref)
{
    HMailApplication mailApp(aid);
    // This has to come first: it wipes the results and the run state, and would otherwise undo the
    // status and start position set below.
    ClearMailSearchResult(entry);
    HVector* removed = ToVector(GetChildObject(entry, "RemoveMIDs", kInterfaceVector, "Items"));
    // The exclusion list is rebuilt on every start, so a restart with ref 0 leaves no mail out,
    // even if an earlier run did.
    removed->RemoveAll();
    SetInt(entry, SearchProp::Status, 1);
    if (!restartKey.IsEmpty()) {
        entry->SetProperty(SearchProp::Head, restartKey);
        SetInt(entry, SearchProp::HID, int32_t(restartId));
    }
    if (ref != 0) {
        SetInt(entry, SearchProp::Ref, int32_t(ref));
        std::set<uint32_t> seen;
        CollectThread(mailApp.GetMail(ref, false), seen, removed);
    }
}

// Filters of an earlier search of the request that a plain count must not
// inherit.
void ClearFilters(HMailSearch& search)
{
    search.SetConditions(nullptr);
    search.conditionType = 0;
    search.keyword.SetSearchText("");
    search.reference = 0;
    search.noDraft = 0;
}

// The member of a view at (key, id), or null.
HObject* ViewMember(HObject* view, const HValue& key, uint32_t id)
{
    // Gives null as well when the view is no map or the key is empty, so callers need not check
    // either.
    HMap* map = ToMap(view);
    return map != nullptr && !key.IsEmpty() ? map->Lookup(key, id) : nullptr;
}

// Views whose rows are the mails themselves, so a row id can be returned as a mail id. Rows of the
// other views are work records, and MailIdOf has to translate them.
bool IsMapView(int32_t fid) { return fid == -10 || fid == -6 || fid == -5 || fid == -3; }

// The "MID" of a work record of a relation view; 0 for a warning whose time
// has not come.
uint32_t MailIdOf(HObject* work, int32_t fid)
{
    if (work == nullptr)
        return 0;
    if (fid == -8) {
        const HValue& warning = work->GetProperty(SearchProp::WarningTime);
        // A warning due exactly now counts as come. A value that is not a timestamp does not hold
        // the record back.
        if (warning.GetType() == HValue::kTimeStamp && warning.GetTimeStampRef() > GetCurrentTimeStamp())
            return 0;
    }
    return work->GetProperty(SearchProp::MID).GetDWord();
}

// The mail of the view member a row set names by its key and id property.
uint32_t MemberMail(HObject* view, HObject* rows, const char* keyName, const char* idName, int32_t fid)
{
    const HValue key(rows->GetProperty(keyName));
    // An empty key property means the row set has no neighbour on that side.
    if (key.IsEmpty())
        return 0;
    return MailIdOf(ViewMember(view, key, rows->GetProperty(idName).GetDWord()), fid);
}

// The one-row window of the view at the head (rows null without the view,
// or without the work mail of a warning list), with its view and the work
// mail of the head.
struct RowWindow {
    HObject* rows = nullptr;
    HObject* view = nullptr;
    HObject* work = nullptr;
};

// Positions the view's row set on one mail so that its Prev, PID, Next and NID describe the direct
// neighbours. Callers test rows before anything else, since view or work may be set although the
// window is unusable.
RowWindow OneRowWindow(uint32_t aid, int32_t fid, const char* type, const HValue& key, uint32_t id)
{
    HMailApplication mailApp(aid);
    RowWindow window;
    window.view = GetIndexMails(aid, fid, type, false);
    if (window.view == nullptr)
        return window;
    HObject* rows = window.view->GetObject("RowSet");
    if (rows == nullptr)
        return window;
    // With a single row the neighbours of the window are the neighbours of the mail; a larger
    // window would give those of a whole page.
    rows->SetProperty(SearchProp::Rows, HValue().SetInt(1));
    if (IsMapView(fid)) {
        rows->SetProperty(SearchProp::Head, key);
        rows->SetProperty(SearchProp::HID, HValue().SetInt(int32_t(id)));
        window.rows = rows;
        return window;
    }
    // Here id is a mail id, but the rows are work records, so the row set must be given the id of
    // the matching record.
    HObject* work = mailApp.FindWorkMail(id, false);
    window.work = work;
    if (fid == -8 && work == nullptr)
        return window;
    // The warning list is positioned by warning time, so the caller's key is replaced by the time
    // of the record. That is why a missing record ends the lookup above for this view alone.
    rows->SetProperty(SearchProp::Head, fid == -8 ? HValue(work->GetProperty(SearchProp::WarningTime)) : key);
    if (work != nullptr)
        rows->SetProperty(SearchProp::HID, HValue().SetInt(int32_t(work->GetOID())));
    window.rows = rows;
    return window;
}

// A search cut short before its first row would store "Status" 0, which
// the next call takes for "not started" and begins again, never getting
// further: it stays "running" instead (the search treats 1 as 0).
void KeepRunning(HObject* entry, int32_t progress)
{
    // Progress 0 means the run is complete, and the status the search saved then stands.
    if (progress != 0 && entry->GetProperty(SearchProp::Status).GetInt() == 0)
        SetInt(entry, SearchProp::Status, 1);
}

// Searches data files from the one loaded into the search object down to 0, which means none are
// left. With last 12 and file 9 still to do, 3 of 12 are done and the answer is 25.
int32_t RunDataFiles(uint32_t aid, const HValue& ts, HMailSearch& search, int32_t last)
{
    SliceClock clock;
    // The body runs before the clock is asked, so every call gets at least one search step done,
    // however slow it is.
    do {
        search.Search();
        GetMailDBGroup().CloseAll();
    } while (search.dataFile != 0 && !clock.IsUp());
    const int32_t progress = search.dataFile == 0 ? 0 : Progress(int64_t(last) - search.dataFile, last);
    HObject* entry = RequiredEntry(aid, ts);
    search.SaveState(entry);
    KeepRunning(entry, progress);
    return progress;
}

}  // namespace

// Hands out the system's search object, not a new one. References and result pointers taken from
// it show whatever was loaded last. A missing object and one of another class both raise the same
// error.
HMailSearch& GetMailSearchObject()
{
    HMailSearch* search = dynamic_cast<HMailSearch*>(GetLRSystem().GetMailSearch());
    if (search == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    return *search;
}

// The mail before the given one in a view, or 0 when there is none or the view cannot be
// positioned.
uint32_t GetIndexPrevID(uint32_t aid, int32_t fid, const char* type, const HValue& key, uint32_t id)
{
    const RowWindow window = OneRowWindow(aid, fid, type, key, id);
    if (window.rows == nullptr)
        return 0;
    HObject* rows = window.rows;
    if (IsMapView(fid))
        return rows->GetProperty(SearchProp::PID).GetDWord();
    return MemberMail(window.view, rows, "Prev", "PID", fid);
}

// The mail after the given one, or 0. Unlike the previous neighbour, it must look at the first row
// too, because the window may already start behind the given mail.
uint32_t GetIndexNextID(uint32_t aid, int32_t fid, const char* type, const HValue& key, uint32_t id)
{
    const RowWindow window = OneRowWindow(aid, fid, type, key, id);
    if (window.rows == nullptr)
        return 0;
    HObject* rows = window.rows;
    HObject* first = nullptr;
    if (HCollection* members = ToCollection(rows); members != nullptr) {
        HIterator* it = members->GetIterator();
        if (it != nullptr && it->HasNext())
            first = it->GetNext();
    }
    if (IsMapView(fid)) {
        // A head that is gone leaves the row after its place as the window.
        if (first != nullptr && first->GetOID() != id)
            return first->GetOID();
        return rows->GetProperty(SearchProp::NID).GetDWord();
    }
    // The same case for work records: if the mail has no record any more, or the first row is
    // another record, that row is already the next one.
    if (first != nullptr && (window.work == nullptr || first->GetOID() != window.work->GetOID()))
        return MailIdOf(first, fid);
    return MemberMail(window.view, rows, "Next", "NID", fid);
}

// Returns 0 when there is nothing more to do, also for an entry that does not exist, and otherwise
// a percentage from 1 to 100 that asks for another call. Even 100 means the search is not
// finished.
int32_t SearchMails(uint32_t aid, const HValue& ts, const HValue& key, uint32_t id, uint32_t ref)
{
    HMailApplication mailApp(aid);
    HObject* entry = FindSearchList(aid, ts);
    if (entry == nullptr)
        return 0;
    const int32_t fid = entry->GetProperty(SearchProp::FID).GetInt();
    const HString type(entry->GetProperty(SearchProp::Type).GetText());
    // Only view -9 with type Sent or Received reads the data files. Every other search goes
    // through an index view, and Garbages is sent to view -3 whatever the entry's own view.
    if (fid != -9 || !(SameName(type, "Sent") || SameName(type, "Received")))
        return SearchMailIndex(aid, ts, SameName(type, "Garbages") ? -3 : fid, type.GetText(), key, id, ref, 0);
    HMailSearch& search = GetMailSearchObject();
    search.SetProperty(SearchProp::BS, HValue().SetInt(int32_t(aid)));
    search.SetProperty(SearchProp::WID, HValue().SetInt(int32_t(mailApp.GetMailApplicationWID())));
    // Set by hand because DecideRestart compares row keys before LoadState has run.
    search.reverse = entry->GetProperty(SearchProp::Reverse).GetInt();
    const int32_t status = entry->GetProperty(SearchProp::Status).GetInt();
    bool restart = false;
    HValue restartKey;
    uint32_t restartId = 0;
    if (status == HLRSearchManager::kStatusFinished) {
        bool keep = false;
        restart = DecideRestart(search, entry, key, id, keep, restartKey, restartId);
        if (keep) {
            // Nothing is searched, but the search object still gets this entry's conditions in
            // place of those of an earlier search.
            search.SetConditions(entry);
            return 0;
        }
    }
    const int32_t last =
        mailApp.GetMailIndexTop(false)->GetProperty(SameName(type, "Sent") ? "SentDBID" : "ReceivedDBID").GetInt();
    // An entry that is already running skips this block and goes on from its saved file.
    if (restart || status == 0) {
        StartEntry(aid, entry, restartKey, restartId, ref);
        // The start file is written after StartEntry, which clears the run state. Searching begins
        // at the highest file id and works down.
        SetInt(entry, SearchProp::SDB, last);
    }
    // File id 0 means there is no data file to read, so the search is over before it begins.
    if (entry->GetProperty(SearchProp::SDB).GetInt() == 0) {
        search.SetConditions(entry);
        return 0;
    }
    search.LoadState(entry);
    return RunDataFiles(aid, ts, search, last);
}

// Searches an index view and, if the entry asks for it, the folders below. A positive interval
// limits the work to about that many rows per window; 0 searches until the folders or the time run
// out.
int32_t SearchMailIndex(uint32_t aid, const HValue& ts, int32_t fid, const char* type, const HValue& key, uint32_t id,
                        uint32_t ref, int32_t interval)
{
    HMailApplication mailApp(aid);
    HObject* entry = FindSearchList(aid, ts);
    if (entry == nullptr)
        return 0;
    const bool subFolders = entry->GetProperty(SearchProp::SF).GetInt() != 0;
    HMailSearch& search = GetMailSearchObject();
    search.SetProperty(SearchProp::BS, HValue().SetInt(int32_t(aid)));
    search.SetProperty(SearchProp::WID, HValue().SetInt(int32_t(mailApp.GetMailApplicationWID())));
    search.SetProperty(SearchProp::View, HValue(type != nullptr ? type : ""));
    const bool limited = interval > 0;
    // The stored count must exceed the interval: with interval 20, a count of 20 lets the search
    // go on and 21 ends it at once.
    const bool full = limited && entry->GetProperty(SearchProp::Count).GetInt() > interval;
    const int32_t status = entry->GetProperty(SearchProp::Status).GetInt();
    bool restart = false;
    HValue restartKey;
    uint32_t restartId = 0;
    if (status == HLRSearchManager::kStatusFinished || full) {
        search.reverse = entry->GetProperty(SearchProp::Reverse).GetInt();
        bool keep = false;
        restart = DecideRestart(search, entry, key, id, keep, restartKey, restartId);
        if (keep || full)
            return 0;
    }
    if (restart || status == 0) {
        StartEntry(aid, entry, restartKey, restartId, ref);
        SetInt(entry, SearchProp::IntervalCount, interval);
    }
    search.LoadState(entry);
    const HValue resumeFolder(entry->GetProperty(SearchProp::SFID));
    // A search cut short names the folder it stopped in; otherwise it starts with the requested
    // one.
    const int32_t resume = resumeFolder.IsEmpty() ? fid : resumeFolder.GetInt();
    std::vector<HLRSearchIndexItem> list;
    const int32_t total = CountIndexFolders(aid, fid, type, subFolders, list);
    SliceClock clock;
    int32_t progress = 0;
    int32_t stoppedIn = 0;
    if (total != 0) {
        bool reached = false;
        for (const HLRSearchIndexItem& folder : list) {
            // Folders before the resume folder were finished by earlier calls. Skipping them
            // relies on CountIndexFolders listing the folders in the same order each time.
            reached = reached || folder.fid == resume;
            if (!reached)
                continue;
            bool stopped = false;
            do {
                search.SearchIndexStep(folder.fid, limited ? 1 : 0);
                // An empty resume key means this folder is exhausted, so the loop moves on to the
                // next one.
                if (search.resumeKey.IsEmpty())
                    break;
                // Enough rows alone do not stop the search when a position was requested: the
                // resume point must also compare at or above that position. With no key, the row
                // count decides.
                const bool enoughRows =
                    limited && search.results.GetCount() >= interval &&
                    (key.IsEmpty() || search.CompareRowKeys(search.resumeKey, search.resumeId, key, id) >= 0);
                stopped = clock.IsUp() || enoughRows;
            } while (!stopped);
            if (stopped) {
                progress = Progress(search.searchCount, total);
                stoppedIn = folder.fid;
                break;
            }
        }
    }
    entry = RequiredEntry(aid, ts);
    search.SaveIndexState(entry);
    KeepRunning(entry, progress);
    // Progress is nonzero exactly when the loop was stopped, so a finished search leaves no folder
    // behind for a later start to resume in.
    if (progress != 0)
        SetInt(entry, SearchProp::SFID, stoppedIn);
    else
        Clear(entry, SearchProp::SFID);
    return progress;
}

// Appends the folder and then its subfolders, parent first, and returns the sum of their counts.
// Folder 5 with 30 mails, its child 8 with 12 and that child's child 9 with 3 give the list 5, 8,
// 9 and the sum 45.
int32_t CountIndexFolders(uint32_t aid, int32_t fid, const char* type, bool subFolders,
                          std::vector<HLRSearchIndexItem>& list)
{
    HMailApplication mailApp(aid);
    HObject* view = GetIndexMails(aid, fid, type, false);
    HLRSearchIndexItem item;
    item.fid = fid;
    item.count = view != nullptr ? view->GetProperty(SearchProp::Count).GetInt() : 0;
    list.push_back(item);
    int32_t sum = item.count;
    // Negative ids are special views without subfolders. A view that does not exist is still
    // listed, with count 0.
    if (fid < 0 || !subFolders)
        return sum;
    HObject* folder = mailApp.FindMailFolder(uint32_t(fid), false);
    HCollection* children = ToCollection(GetMailRelation(folder, "Folders"));
    if (children == nullptr)
        return sum;
    std::vector<int32_t> ids;
    HIterator* it = children->GetIterator();
    while (it != nullptr && it->HasNext())
        if (HObject* child = it->GetNext(); child != nullptr)
            ids.push_back(int32_t(child->GetOID()));
    for (int32_t child : ids)
        sum += CountIndexFolders(aid, child, type, true, list);
    return sum;
}

// Fills the search object with one page of the entry's rows. The returned collection belongs to
// that object, so use it before the next search or total replaces it.
HObject* GetMailSearchResult(uint32_t aid, const HValue& ts, int32_t count, const HValue& key, uint32_t id)
{
    HObject* entry = RequiredEntry(aid, ts);
    HMailSearch& search = GetMailSearchObject();
    search.SetProperty(SearchProp::BS, HValue().SetInt(int32_t(aid)));
    search.reverse = entry->GetProperty(SearchProp::Reverse).GetInt();
    search.ShowPage(entry, count, key, id);
    return &search.results;
}

// Prepares an entry for TotalMails and runs nothing itself. Filters come from the report query, or
// stay those of a new entry for id 0, while the period always comes from the personal total
// settings.
HObject* SetMailSearchTotal(uint32_t aid, uint32_t queryId, int32_t mode, bool noDraft)
{
    HMailApplication mailApp(aid);
    HObject* entry = queryId != 0 ? CopySearchEntry(aid, GetReportQuery(aid, queryId, false)) : NewSearchListEntry(aid);
    SetInt(entry, SearchProp::Mode, mode);
    entry->SetProperty(SearchProp::Type, HValue(mode == HLRSearchManager::kModeTotalUsers ? "Sent" : "Received"));
    HObject* settings = GetPersonalTotal(mailApp.GetMailApplicationWID());
    const HValue& span = settings->GetProperty(SearchProp::Span);
    SetInt(entry, SearchProp::Span, span.IsEmpty() ? 1 : span.GetInt());
    // Only span 6 carries its own dates; the other spans are stored without them.
    if (!span.IsEmpty() && span.GetInt() == 6) {
        entry->SetProperty(SearchProp::SetDate, HValue(settings->GetProperty(SearchProp::SetDate)));
        entry->SetProperty(SearchProp::EndDate, HValue(settings->GetProperty(SearchProp::EndDate)));
    }
    if (noDraft)
        SetInt(entry, SearchProp::NoDraft, 1);
    else
        Clear(entry, SearchProp::NoDraft);
    return entry;
}

int32_t TotalMails(uint32_t aid, const HValue& ts)
{
    HMailApplication mailApp(aid);
    HObject* entry = RequiredEntry(aid, ts);
    HMailSearch& search = GetMailSearchObject();
    const int32_t status = entry->GetProperty(SearchProp::Status).GetInt();
    if (status == HLRSearchManager::kStatusFinished)
        return 0;
    search.SetProperty(SearchProp::BS, HValue().SetInt(int32_t(aid)));
    // This mode totals over index view -4 and resumes by row key, while the other modes walk the
    // data files and resume by file id.
    if (entry->GetProperty(SearchProp::Mode).GetInt() == HLRSearchManager::kModeTotalUsersToo) {
        search.SetProperty(SearchProp::WID, HValue().SetInt(int32_t(mailApp.GetMailApplicationWID())));
        if (status == 0) {
            ClearMailSearchResult(entry);
            SetInt(entry, SearchProp::Status, 1);
        }
        search.LoadState(entry);
        SliceClock clock;
        do {
            search.SearchIndexStep(-4, 0);
        } while (!search.resumeKey.IsEmpty() && !clock.IsUp());
        int32_t progress = 0;
        if (!search.resumeKey.IsEmpty()) {
            HObject* inbox = mailApp.GetInboxRelation(false);
            const int32_t inboxCount = inbox != nullptr ? inbox->GetProperty(SearchProp::Count).GetInt() : 0;
            progress = inboxCount == 0 ? 0 : Progress(search.searchCount, inboxCount);
        }
        entry = RequiredEntry(aid, ts);
        search.SaveState(entry);
        if (!search.resumeKey.IsEmpty()) {
            // A total cut short goes on where it stopped next time.
            SetInt(entry, SearchProp::Status, 1);
            // Written after SaveState so that its values cannot replace the resume position.
            // SearchCount is kept too, as the next call measures its percentage from it.
            entry->SetProperty(SearchProp::STS, search.resumeKey);
            SetInt(entry, SearchProp::SID, int32_t(search.resumeId));
            SetInt(entry, SearchProp::SearchCount, search.searchCount);
        }
        return progress;
    }
    const HString type(entry->GetProperty(SearchProp::Type).GetText());
    const int32_t last =
        mailApp.GetMailIndexTop(false)->GetProperty(SameName(type, "Sent") ? "SentDBID" : "ReceivedDBID").GetInt();
    if (status == 0) {
        ClearMailSearchResult(entry);
        SetInt(entry, SearchProp::Status, 1);
        SetInt(entry, SearchProp::SDB, last);
    }
    if (entry->GetProperty(SearchProp::SDB).GetInt() == 0)
        return 0;
    search.LoadState(entry);
    return RunDataFiles(aid, ts, search, last);
}

// Loads the saved totals back into the search object and returns its member, so the pointer is
// good only until another entry is loaded. TotalMails should have returned 0 first, or the figures
// are partial.
HObject* GetMailTotalUsers(uint32_t aid, const HValue& ts)
{
    HObject* entry = RequiredEntry(aid, ts);
    HMailSearch& search = GetMailSearchObject();
    search.SetProperty(SearchProp::BS, HValue().SetInt(int32_t(aid)));
    search.LoadState(entry);
    return &search.totalUsers;
}

HObject* GetMailTotalItems(uint32_t aid, const HValue& ts)
{
    HObject* entry = RequiredEntry(aid, ts);
    HMailSearch& search = GetMailSearchObject();
    search.SetProperty(SearchProp::BS, HValue().SetInt(int32_t(aid)));
    search.LoadState(entry);
    return &search.totalItems;
}

// Tells whether a total would cover so much that the user should confirm it: at least 10000
// received and sent mails together, and a wide period.
bool IsConfirmMailTotal(uint32_t aid)
{
    HMailApplication mailApp(aid);
    const int32_t mails = mailApp.GetReceivedMap(false)->GetProperty(SearchProp::Count).GetInt() +
                          mailApp.GetSentMap(false)->GetProperty(SearchProp::Count).GetInt();
    if (mails < 10000)
        return false;
    HObject* settings = GetPersonalTotal(mailApp.GetMailApplicationWID());
    const HValue& span = settings->GetProperty(SearchProp::Span);
    if (span.IsEmpty())
        return false;
    switch (span.GetInt()) {
    case 4:
    case 5:
        return true;
    case 6: {
        // A period without a start is unbounded and needs confirming.
        const HValue& from = settings->GetProperty(SearchProp::SetDate);
        if (from.IsEmpty())
            return true;
        HDate yearOn = from.GetDate().date;
        yearOn.NextYear(yearOn.month, yearOn.day);
        const HValue& until = settings->GetProperty(SearchProp::EndDate);
        const HDate end = until.IsEmpty() ? GetSearchToday() : until.GetDate().date;
        // True once the period reaches a full year: from 1 March to 1 March of the next year the
        // two dates are equal and the answer is true, one day less gives false. An open end counts
        // as today.
        return yearOn.Compare(end) <= 0;
    }
    default:
        return false;
    }
}

// Counts the mails of one day directly, without an entry or time slices, so the whole count
// happens within the call.
static int32_t CountDay(uint32_t aid, uint32_t queryId, const HDate& day, const char* type)
{
    HMailSearch& search = GetMailSearchObject();
    search.SetProperty(SearchProp::BS, HValue().SetInt(int32_t(aid)));
    if (queryId != 0)
        search.SetConditions(GetReportQuery(aid, queryId, false));
    else
        ClearFilters(search);
    search.SetProperty(SearchProp::Type, HValue(type));
    // Span 6 with the same start and end date covers a single day. ComputeSpan has to follow these
    // assignments, since it works from them, and CountInSpan comes last.
    search.span = 6;
    search.startDate = day;
    search.endDate = day;
    search.ComputeSpan();
    return search.CountInSpan();
}

int32_t GetTotalReceivedCount(uint32_t aid, uint32_t queryId, const HDate& day)
{
    return CountDay(aid, queryId, day, "Received");
}

int32_t GetTotalSentCount(uint32_t aid, uint32_t queryId, const HDate& day) { return CountDay(aid, queryId, day, "Sent"); }
