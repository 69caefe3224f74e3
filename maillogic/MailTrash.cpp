// The trash, restoring and permanent deletion of mails.

#include "maillogic/MailTrash.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "addressbook/CustomerHistory.h"
#include "app/HLRSystem.h"
#include "app/HLRViewIndex.h"
#include "app/LRDataAccess.h"
#include "core/FileSystem.h"
#include "core/HFile.h"
#include "core/HException.h"
#include "maillogic/HMailNotify.h"
#include "maillogic/MailDownloads.h"
#include "maillogic/MailHandles.h"
#include "maillogic/MailKeys.h"
#include "maillogic/PropertyNames.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HNamedItems.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "platform/PlatformFault.h"
#include "system/HServerFileAction.h"
#include "system/SystemAccess.h"
#include "system/SystemDirectories.h"

namespace {


// Upper bound of mails that one call of a folder or span deletion takes before it reports that
// more are left.
constexpr int kSliceMails = 1000;
// Upper bound of expired trash mails that go along with one call of PurgeExpiredGarbage, so that
// an ordinary deletion does not have to clear a long backlog.
constexpr int kPurgeMails = 200;
// Added to the current time stamp to form a deadline. It is tested between mails, so a mail that
// has been started is finished and a slice can run somewhat longer.
constexpr int32_t kSliceSeconds = 10;


// The type decides which data file is searched. Whatever is not "Received", drafts included, is
// treated as a sent mail there.
bool IsReceived(const HValue& type) { return type.GetText().CompareNoCase("Received") == 0; }
bool IsDraft(const HValue& type) { return type.GetText().CompareNoCase("Draft") == 0; }
int32_t TimeStampOf(HObject* o) { return o->GetProperty(MailLogicProp::TimeStamp).GetTimeStampRef(); }
bool ClockReached(int64_t deadline) { return GetCurrentTimeStamp() >= deadline; }

void Unlink(HObject* o, const char* name)
{
    if (HTarget* target = ToTarget(o); target != nullptr)
        target->UnlinkRelation(name);
}

// The first row of a time-stamp map by its cursor (Rows 1), from head
// when it is set, in the map's direction; null when there is none.
HObject* FirstRow(HObject* map, const HValue& head)
{
    // Deletion loops call this anew for each mail instead of holding an iterator, since they
    // remove the row they were given; the next call then meets the following mail.
    HObject* rowSet = map != nullptr ? map->GetObject("RowSet") : nullptr;
    if (rowSet == nullptr)
        return nullptr;
    HValue one;
    one.SetInt(1);
    // The row set belongs to the map and keeps what an earlier call set, so all three cursor
    // properties are written each time.
    rowSet->SetProperty(MailLogicProp::HID, HValue());
    rowSet->SetProperty(MailLogicProp::Head, head);
    rowSet->SetProperty(MailLogicProp::Rows, one);
    HCollection* rows = ToCollection(rowSet);
    HIterator* it = rows != nullptr ? rows->GetIterator() : nullptr;
    return it != nullptr && it->HasNext() ? it->GetNext() : nullptr;
}

void SetReverse(HObject* map, bool reverse)
{
    // The direction is a property of the map and outlasts the call, so a walk that depends on it
    // sets it first.
    HValue flag;
    flag.SetInt(reverse ? 1 : 0);
    map->SetProperty(MailLogicProp::Reverse, flag);
}

// One mail of a removal, read in the reading pass.
struct Entry {
    uint32_t mid = 0;
    uint32_t dbid = 0;
    int32_t timeStamp = 0;
    bool received = false;
    // Set when the reading pass found the data record. The customers and the update number below
    // are filled in under that condition alone.
    bool hasData = false;
    // Used by DropIncompleteMails, where a mail may be known by its work record alone; the
    // ordinary removal leaves it false.
    bool hasIndex = false;
    // The data record's "Update" as the reading pass saw it. The writing pass compares it again to
    // notice that someone else changed the mail in between.
    int32_t update = 0;
    HString type;
    HLRMailCustomerItems customers;
};
using Entries = std::vector<std::unique_ptr<Entry>>;

// Mail groups by data file, received first; each group in ascending DBID
// and the mails in the order they were added.
struct Groups {
    HLRSortDBNodes received;
    HLRSortDBNodes sent;
    // Owns the entries. The two groups hold bare pointers to them, which stay valid while this
    // vector grows because each entry is allocated on its own.
    Entries entries;
    Entry* Add(uint32_t mid, uint32_t dbid, const HValue& type)
    {
        auto entry = std::make_unique<Entry>();
        entry->mid = mid;
        entry->dbid = dbid;
        entry->received = IsReceived(type);
        entry->type = type.GetText();
        Entry* raw = entry.get();
        entries.push_back(std::move(entry));
        // The group type carries object pointers, so the entry travels disguised as one. It must
        // not be used as an object; ForEach casts it back before anyone sees it.
        AddSortDBEntry(raw->received ? received : sent, dbid, mid, reinterpret_cast<HObject*>(raw));
        return raw;
    }
    // Walks one of the two groups, data file by data file. Callers run it twice, for true and then
    // for false, so that work on one file stays together instead of jumping between files.
    template <class F>
    void ForEach(bool receivedGroup, F&& f)
    {
        for (auto& [dbid, pairs] : receivedGroup ? received : sent)
            for (auto& [mid, node] : pairs)
                f(*reinterpret_cast<Entry*>(node));
    }
};

// The first mail of the trash from head on leaves the trash list and joins
// the groups whose data is deleted next; false when there is none or the
// list refuses to let it go.
bool TakeFirstGarbage(HObject* garbages, const HValue& head, Groups& groups)
{
    HObject* index = FirstRow(garbages, head);
    if (index == nullptr)
        return false;
    // Id, data file and type are copied before the entry leaves the list, because the deletion of
    // the data comes later and needs them.
    const uint32_t mid = index->GetOID();
    groups.Add(mid, index->GetProperty(MailLogicProp::DBID).GetDWord(), index->GetProperty(MailLogicProp::Type));
    // The trash is keyed by the time of deletion, not by the mail's own time stamp; the wrong key
    // would not find the entry.
    return ToMap(garbages)->Remove(TimeKey(index->GetProperty(MailLogicProp::DeleteTime).GetTimeStampRef()), mid) != 0;
}

// Notes a mail that the running change deletes for good (see
// ChangeJournal); nothing outside a journaled change.
void NoteDeletion(HMailAppContext& app, uint32_t mid, uint32_t dbid, bool received, bool fromTrash = true)
{
    // The pointer leads to the list of the ChangeJournal that is alive for this context. Without
    // one it is null and the deletion goes unrecorded.
    if (app.deletions != nullptr)
        app.deletions->push_back({mid, dbid, received, fromTrash});
}

void DeleteGroupData(HMailAppContext& app, Groups& groups, const char* backup)
{
    // Each mail is noted before its data goes. The default of NoteDeletion marks it as coming from
    // the trash, so this function is meant for mails taken out of the trash list.
    groups.ForEach(true, [&](Entry& e) {
        NoteDeletion(app, e.mid, e.dbid, true);
        DeleteReceivedMailData(app, e.mid, e.dbid, backup);
    });
    groups.ForEach(false, [&](Entry& e) {
        NoteDeletion(app, e.mid, e.dbid, false);
        DeleteSentMailData(app, e.mid, e.dbid, backup);
    });
}

// The customers of a data record: a received mail's own link, a sent
// mail's "Customers" list; companies resolved.
void ReadCustomers(HMailAppContext& app, HObject* record, bool received, HLRMailCustomerItems& items)
{
    if (received)
        LoadReceivedMailCustomerItem(items, record);
    else
        LoadMailCustomerItems(items, record, "Mail");
    ResolveMailCustomerCompanies(app.aid, items);
}

bool HasBackup(const char* backup) { return backup != nullptr && *backup != '\0'; }

// Moves <file root>/<relative>/<name> to <backup>/<relative>/<name> with
// the platform's move (across file systems: copy, sync, rename, remove the
// source); true when moved. A file that cannot be moved is kept.
bool MoveToBackup(const char* backup, const HString& relative, const HString& absolute, const char* name)
{
    HString source;
    source.Format("%s/%s", absolute.GetText(), name);
    // A missing source gives false as well, so the caller then does nothing more for that file.
    if (!IsFile(source.GetText()))
        return false;
    HString dir;
    // The relative folder is repeated below the backup: backup "/b", folder "x/y" and name "12"
    // give "/b/x/y/12".
    dir.Format("%s/%s", backup, relative.GetText());
    CreateDirectories(dir.GetText(), true);
    HString target;
    target.Format("%s/%s", dir.GetText(), name);
    return MoveFileTo(source.GetText(), target.GetText(), false);
}

// The removal, or with a backup directory the move, of one file of a mail.
void DropMailFile(HServerFileActions& actions, const char* backup, const HString& relative, const HString& absolute,
                  uint32_t id)
{
    HString name;
    name.Format("%u", id);
    // The move happens at once, the removal is merely queued. If the move fails, the function
    // returns before queueing, so the sole copy is not deleted. After a successful move the
    // removal is queued all the same; ChangeJournal::Commit accepts a path where no file is left.
    if (HasBackup(backup)) {
        CreateDirectories(backup, true);
        if (!MoveToBackup(backup, relative, absolute, name.GetText()))
            return;
    }
    QueueRemoveMailFile(actions, relative.GetText(), nullptr, id, 0);
}

void FilesOf(HObject* holder, std::vector<uint32_t>& ids)
{
    // Copies the ids out first, so that the caller can drop files and change the holder without an
    // iterator being open on the list. A null holder or one without "Files" adds nothing.
    HCollection* files = holder != nullptr ? ToCollection(holder->GetObject("Files")) : nullptr;
    HIterator* it = files != nullptr ? files->GetIterator() : nullptr;
    while (it != nullptr && it->HasNext())
        if (HObject* file = it->GetNext(); file != nullptr)
            ids.push_back(file->GetOID());
}

HObject* IndexMapOf(HMailAppContext& app, const HString& type)
{
    // Picks the time-stamp list that holds a mail's index entry outside the trash. A type that is
    // neither received nor draft ends in the sent list.
    if (type.CompareNoCase("Received") == 0)
        return app.mail.GetReceivedMap(true);
    if (type.CompareNoCase("Draft") == 0)
        return app.mail.GetDraftsMap(true);
    return app.mail.GetSentMap(true);
}

// Both FinishMailChanges and FinishMailChangesOnce find leftover journals by this file name
// prefix. With another prefix, journals already on disk would no longer be picked up.
constexpr const char* kJournalPrefix = "MailChange.";

// The change journal of one trash, restore or deletion (see MailTrash.h).
// Its lines are synced before the change's databases are closed, which is
// what makes their changes durable; it is held open, denying every other
// open, while the run lives. Dropped when the run leaves before it commits
// (nothing of the change is durable then); kept when the run fails while it
// commits or removes the deleted mails' files, so that the next run
// finishes the change; removed once every database is closed and every
// file it names is gone.
class ChangeJournal {
public:
    explicit ChangeJournal(HMailAppContext& app)
        : m_app(app), m_previous(app.deletions), m_queued(app.system.GetFileActions().GetCount())
    {
        // While the journal lives, NoteDeletion collects into its list. The previous target is
        // remembered and put back by the destructor. The queue length taken above marks where this
        // change's own file actions begin.
        app.deletions = &m_deleted;
    }
    ChangeJournal(const ChangeJournal&) = delete;
    ChangeJournal& operator=(const ChangeJournal&) = delete;
    ~ChangeJournal()
    {
        m_app.deletions = m_previous;
        // An empty path means that no journal file was made, or that Commit has already dropped
        // it.
        if (m_path.IsEmpty())
            return;
        m_file.Close();
        // Leaving before the commit began means the databases hold nothing of this change, so the
        // journal has nothing to finish. Once committing has started the file must stay, since
        // some databases may already have closed with their part.
        if (!m_committing)
            TryRemoveFile(m_path.GetText());
    }

    // Takes over the journal at path that a died run left, with its text;
    // false while another run holds it (that run lives).
    bool Adopt(const std::string& path, std::string& text)
    {
        // The opening that denies all sharing doubles as the test whether the owner lives: a
        // running change holds its journal open, so this fails and the file is left to it.
        if (!m_file.Open(path.c_str(), kFileReadWrite | kFileBinary | kFileShareDenyAll))
            return false;
        m_path = path.c_str();
        // Whatever happens now, the change stays to be finished.
        m_committing = true;
        char buffer[4096];
        for (int32_t n; (n = m_file.Read(buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(n));
        // Reading is done, and lines that Commit adds later have to go behind the old ones, not
        // over them.
        m_file.SeekToEnd();
        return true;
    }
    // Names the mails of the change: kind 'T' to the trash, 'R' restored.
    void Name(char kind, const std::vector<uint32_t>& mids)
    {
        // The lines, such as "T 42" for mail 42, are gathered and written in one go. With no mails
        // the text is empty and Append makes no file. Callers do this before they write to the
        // databases, so that the intent is on disk first.
        HString text;
        for (uint32_t mid : mids) {
            HString line;
            line.Format("%c %u\n", kind, mid);
            text += line;
        }
        Append(text);
        platform::FaultPoint("mailchange.journal");
    }
    // A file of a deleted mail that an adopted journal names.
    void AddRemoval(const std::string& path) { m_removals.push_back(path); }

    // Commits the change: names the mails it deleted and the files they
    // leave (the removals queued since the change began, which are its
    // own), closes every mail file one after another (each close makes
    // that file durable), removes those files, then drops the journal.
    void Commit()
    {
        HServerFileActions& queue = m_app.system.GetFileActions();
        std::vector<std::string> fresh;
        // Starts at the queue length noted in the constructor, so actions queued earlier are left
        // alone. The index does not advance after a removal, because the next action moves into
        // its place: from position 2 on, "remove, other, remove" has its first entry taken at 2,
        // the other passed over at 2, and the last taken at 3.
        for (uint32_t i = m_queued; i < queue.GetCount();) {
            HPosition pos = queue.FindIndex(static_cast<int32_t>(i));
            HPosition at = pos;
            HServerFileAction* action = queue.GetNext(pos);
            if (action->type != HServerFileAction::kRemove) {
                ++i;
                continue;
            }
            // Taken out of the system's queue so that the system's commit does not delete these
            // files yet. They may go only after the databases have closed, or a failure could
            // leave a mail without its file.
            fresh.emplace_back(action->path.GetText());
            queue.RemoveAt(at);
        }
        HString text;
        for (const HMailDeletion& d : m_deleted) {
            HString line;
            // Mail 42 in data file 7, received and deleted from the trash, gives "D 42 7 r"; a
            // sent mail deleted without passing the trash starts with "P" and ends with "s".
            // FinishMailChanges parses this form, so both places change together.
            line.Format("%c %u %u %c\n", d.fromTrash ? 'D' : 'P', d.mid, d.dbid, d.received ? 'r' : 's');
            text += line;
        }
        for (const std::string& path : fresh) {
            text += "F ";
            text += path.c_str();
            text += "\n";
        }
        if (!text.IsEmpty())
            Append(text);
        m_removals.insert(m_removals.end(), fresh.begin(), fresh.end());
        // Set after the journal text is written and before the first database becomes durable. An
        // exception before this point discards the journal, one after it keeps the journal for the
        // next run.
        m_committing = true;
        // Every change is written (and the run's other file actions done)
        // before the mail files close.
        m_app.system.Commit();
        CloseMailDatabasesInOrder(m_app.system);
        bool removed = true;
        // A failed removal counts only while the file still exists, so a file already gone,
        // because it was moved to a backup or removed by an earlier try, does not block the
        // change. The loop goes on after a failure to remove as many as it can.
        for (const std::string& path : m_removals)
            if (!TryRemoveFile(path.c_str()) && IsFile(path.c_str()))
                removed = false;
        // A file that stays is removed by the run that finishes the journal.
        if (!removed)
            throw HServerException(ServerError::FileWriteFailed, __FILE__, __LINE__);
        if (m_path.IsEmpty())
            return;
        m_file.Close();
        TryRemoveFile(m_path.GetText());
        // Clearing the path tells the destructor that there is nothing left to close or remove.
        m_path.Release();
        platform::FaultPoint("mailchange.journal-dropped");
    }

private:
    // Appends text to the journal, made on first use, and syncs it.
    void Append(const HString& text)
    {
        if (text.IsEmpty())
            return;
        if (m_path.IsEmpty()) {
            // Process id and a running number keep names apart: process 4711 makes
            // "MailChange.4711.1", then "MailChange.4711.2".
            static int serial = 0;
            const HString& dir = m_app.FileDir();
            CreateDirectories(dir.GetText(), true);
            m_path.Format("%s/%s%ld.%d", dir.GetText(), kJournalPrefix, static_cast<long>(getpid()), ++serial);
            if (!m_file.Open(m_path.GetText(), kFileCreate | kFileReadWrite | kFileBinary | kFileShareDenyAll)) {
                // The path is cleared before throwing, so that the destructor does not remove a
                // file this journal could not open.
                m_path.Release();
                throw HLRException(LrError::BatchFileNotWritten, __FILE__, __LINE__);
            }
        }
        m_file.Write(text.GetText(), text.GetLength());
        // Flushed after each addition, because the databases may be changed durably as soon as the
        // journal names the change.
        m_file.Flush();
    }

    HMailAppContext& m_app;
    std::vector<HMailDeletion> m_deleted;
    std::vector<HMailDeletion>* m_previous;
    // Length of the file action queue when the change began; removals from this position on belong
    // to the change.
    uint32_t m_queued;
    // Paths to remove once the databases are closed: those an adopted journal listed and those
    // this change queued itself.
    std::vector<std::string> m_removals;
    HString m_path;
    HFile m_file;
    // True once the change can no longer be abandoned: from the middle of Commit, or from the
    // start for an adopted journal.
    bool m_committing = false;
};

}  // namespace

// ---- removal to the trash or for good --------------------------------------------------------

namespace {

// The removal of RemoveSelectedMail. With finishing (trash only), the mails
// of a died run's journal: a mail already in the trash by its index entry is
// taken out of the work, customer and data files that still hold it, and no
// check of a second writer applies.
void RemoveSelected(HMailAppContext& app, const std::vector<uint32_t>& mids, bool purge, bool trash, const char* backup,
                    bool finishing, ChangeJournal& journal)
{
    // Works in two passes. The first reads the index and data records and collects customers and
    // update numbers; the second looks each mail up again for writing, checks that nothing moved,
    // and changes the index, work and data files.
    app.Workspace();
    Groups groups;
    for (uint32_t mid : mids) {
        HObject* index = app.mail.GetMail(mid, false);
        // Mails without an index entry are passed over, and so are those already in the trash.
        // When finishing, a trashed one is kept in, because its other files may still show it as
        // present.
        if (index == nullptr || (!finishing && !index->GetProperty(MailLogicProp::DeleteTime).IsEmpty()))
            continue;
        // A mail held by a user stays out of the trash; a deletion for good
        // takes it all the same.
        if (trash && !finishing && app.mail.IsMailHandled(mid))
            continue;
        Entry* e = groups.Add(mid, index->GetProperty(MailLogicProp::DBID).GetDWord(), index->GetProperty(MailLogicProp::Type));
        e->timeStamp = TimeStampOf(index);
    }
    for (bool received : {true, false})
        groups.ForEach(received, [&](Entry& e) {
            HObject* record = received ? app.mail.FindReceivedMailData(e.mid, e.dbid, false)
                                       : app.mail.FindSentMailData(e.mid, e.dbid, false);
            if (record == nullptr)
                return;
            e.hasData = true;
            ReadCustomers(app, record, received, e.customers);
            e.update = record->GetProperty(MailLogicProp::Update).GetInt();
        });

    std::vector<uint32_t> named;
    for (auto& e : groups.entries)
        named.push_back(e->mid);
    // Only trashing is announced up front. Mails deleted for good are recorded by NoteDeletion as
    // they go, and when finishing, the adopted journal already has the names.
    if (trash && !finishing)
        journal.Name('T', named);
    if (!finishing)
        for (auto& e : groups.entries)
            platform::FaultStep("mail.between-passes", {app.aid, e->mid});
    // The reading pass may have opened files for reading only.
    if (finishing)
        app.mail.CloseMailFilesOpenForReading();
    // The result is not needed; the call fetches the trash for writing before the work on the
    // mails starts.
    app.mail.GetGarbagesMap(true);
    if (purge)
        PurgeExpiredGarbage(app);
    app.mail.GetWorkIndexTop(true);
    // The histories are removed with the time stamp and customers of the reading pass. A mail
    // without a data record has no customers there, so nothing is looked for.
    for (auto& e : groups.entries)
        RemoveMailCustomerHistories(app.aid, e->mid, e->timeStamp, e->customers);

    // One time for the whole selection. It serves as the key in the trash and as "DeleteTime", and
    // the two must stay equal: the later removal from the trash rebuilds the key from
    // "DeleteTime".
    const int32_t now = app.system.GetRequestTime();
    for (bool received : {true, false})
        groups.ForEach(received, [&](Entry& e) {
            HObject* index = app.mail.GetMail(e.mid, true);
            if (index == nullptr)
                throw HLRException(LrError::MailRecordNotFound, __FILE__, __LINE__);
            // Asked again because the mail may have reached the trash since the first pass. An
            // ordinary run then leaves it alone; a finishing run skips the index part and carries
            // on with the work and data files.
            const bool indexDone = !index->GetProperty(MailLogicProp::DeleteTime).IsEmpty();
            if (indexDone && !finishing)
                return;
            HObject* list = IndexMapOf(app, received ? HString("Received") : e.type);
            if (indexDone) {
                // Already in the trash by its index entry.
            } else if (trash) {
                // Takes a received mail out of the received-time index while it is in the trash;
                // IndexOutOfTrash enters it again on restoring.
                if (received)
                    Unlink(index, "RTIndex");
                // The entry must leave its own list and enter the trash; if either step reports 0
                // the exception stops the change before it is committed, so the mail does not end
                // up in neither list.
                if (ToMap(list)->RemoveObject(TimeKey(TimeStampOf(index)), index) == 0 ||
                    ToMap(app.mail.GetGarbagesMap(true))->Add(TimeKey(now), index) == 0)
                    throw HServerException(ServerError::Failed, __FILE__, __LINE__);
                index->SetPropertyTimeStamp(MailLogicProp::DeleteTime, now);
            } else {
                // The last argument marks the mail as not coming from the trash. FinishDeletion
                // then deletes it although its index entry has no "DeleteTime", which otherwise
                // would mean that it was restored.
                NoteDeletion(app, e.mid, e.dbid, received, false);
                ToMap(list)->Remove(TimeKey(TimeStampOf(index)), e.mid);
            }
            RemoveWorkMail(app, e.mid);
            HObject* record = received ? app.mail.FindReceivedMailData(e.mid, e.dbid, true)
                                       : app.mail.FindSentMailData(e.mid, e.dbid, true);
            // Another writer raised "Update" after the customers were read, so the histories
            // removed above may not match the record. The exception leaves the journal
            // uncommitted.
            if (!finishing && record != nullptr && e.hasData && record->GetProperty(MailLogicProp::Update).GetInt() != e.update)
                throw HLRException(LrError::ChangedMeanwhile, __FILE__, __LINE__);
            if (trash) {
                if (record != nullptr && record->GetProperty(MailLogicProp::DeleteTime).IsEmpty()) {
                    // The time is copied from the index entry and not taken from the clock, so a
                    // finishing run gives the record the original time of deletion. The test for
                    // an empty value keeps "Update" from being raised twice for one deletion.
                    record->SetProperty(MailLogicProp::DeleteTime, index->GetProperty(MailLogicProp::DeleteTime));
                    record->SetPropertyInt(MailLogicProp::Update, record->GetProperty(MailLogicProp::Update).GetInt() + 1);
                }
            } else if (received) {
                DeleteReceivedMailData(app, e.mid, e.dbid, backup);
            } else {
                DeleteSentMailData(app, e.mid, e.dbid, backup);
            }
        });
}

}  // namespace

void RemoveSelectedMail(HMailAppContext& app, const std::vector<uint32_t>& mids, bool purge, bool trash,
                        const char* backup)
{
    // Leftovers are finished before the new journal is made, since finishing commits journals of
    // its own and the new one must start counting queued files after that.
    FinishMailChanges(app);
    ChangeJournal journal(app);
    RemoveSelected(app, mids, purge, trash, backup, false, journal);
    journal.Commit();
}

void RemoveSelectedMail(HLRSystem& system, uint32_t aid, const std::vector<uint32_t>& mids, bool purge, bool trash,
                        const char* backup)
{
    HMailAppContext app(system, aid);
    RemoveSelectedMail(app, mids, purge, trash, backup);
}

void RemoveMail(HLRSystem& system, uint32_t aid, uint32_t mid, bool purge, bool trash, const char* backup)
{
    HMailAppContext app(system, aid);
    // A single mail that a user holds is reported as an error, while within a selection
    // RemoveSelected passes over it silently.
    if (trash && app.mail.IsMailHandled(mid))
        throw HLRException(LrError::MailFileNotRemoved, __FILE__, __LINE__);
    RemoveSelectedMail(app, {mid}, purge, trash, backup);
}

// ---- the trash ----------------------------------------------------------------------------------

void PurgeExpiredGarbage(HMailAppContext& app)
{
    const HValue& setting = app.mail.GetMailTop(false)->GetProperty(MailLogicProp::Garbages);
    // An unset number of days means 7, and -1 switches the clearing off.
    const int32_t days = setting.IsEmpty() ? 7 : setting.GetInt();
    if (days == -1)
        return;
    HDateTime at;
    at.SetTimeStamp(app.system.GetRequestTime());
    HDate date = at.date;
    // The limit is midnight at the start of the day reached. On 10 May at 15:00 with 7 days it is
    // 3 May 00:00, so a mail deleted on 3 May at 09:00 stays. With 0 days it is the start of the
    // current day.
    for (int32_t i = 0; i < days; ++i)
        date.PrevDay();
    int32_t limit = 0;
    if (!TimeStampFromDateTime(limit, HDateTime(date, HTime(0, 0, 0, 0))))
        return;
    HObject* garbages = app.mail.GetGarbagesMap(true);
    Groups groups;
    for (int removed = 0; removed < kPurgeMails; ++removed) {
        // Reversed, the walk runs from the limit towards older deletions, so mails deleted later
        // are not met.
        SetReverse(garbages, true);
        if (!TakeFirstGarbage(garbages, TimeKey(limit), groups))
            break;
    }
    // Nothing is committed here; within RemoveSelected these deletions are noted in the journal of
    // the running change.
    DeleteGroupData(app, groups, nullptr);
}

void DeleteSelectedMails(HLRSystem& system, uint32_t aid, const std::vector<uint32_t>& mids)
{
    HMailAppContext app(system, aid);
    // A mail half restored by a died run is whole again before it can go.
    FinishMailChanges(app);
    // The selection goes as one change.
    ChangeJournal journal(app);
    HObject* garbages = app.mail.GetGarbagesMap(true);
    Groups groups;
    for (uint32_t mid : mids) {
        HObject* index = app.mail.GetMail(mid, true);
        if (index == nullptr)
            continue;
        // Copied before the entry is removed from the trash below, since both are still needed to
        // add the mail to the groups.
        const HValue type = index->GetProperty(MailLogicProp::Type);
        const uint32_t dbid = index->GetProperty(MailLogicProp::DBID).GetDWord();
        // A mail outside the trash ends the walk: the rest stays untouched.
        if (index->GetProperty(MailLogicProp::DeleteTime).IsEmpty() ||
            ToMap(garbages)->Remove(TimeKey(index->GetProperty(MailLogicProp::DeleteTime).GetTimeStampRef()), mid) == 0)
            break;
        // Mails taken before the walk ended are still deleted below; stopping does not undo them.
        groups.Add(mid, dbid, type);
    }
    DeleteGroupData(app, groups, nullptr);
    journal.Commit();
}

bool EmptyGarbage(HMailAppContext& app, int64_t deadline, const char* backup)
{
    HObject* garbages = app.mail.GetGarbagesMap(true);
    Groups groups;
    bool more = false;
    for (;;) {
        // The clock is looked at after a mail was taken, so even a call whose deadline has passed
        // takes one and repeated calls make progress. The result can be true when the last mail
        // has just gone; the next call then finds the trash empty and returns false.
        if (!TakeFirstGarbage(garbages, HValue(), groups))
            break;
        if (ClockReached(deadline)) {
            more = true;
            break;
        }
    }
    // The data goes after the walk, grouped by data file, and is not counted against the deadline.
    DeleteGroupData(app, groups, backup);
    return more;
}

bool DeleteAllGarbages(HLRSystem& system, uint32_t aid)
{
    HMailAppContext app(system, aid);
    FinishMailChanges(app);
    // Each slice is one change.
    ChangeJournal journal(app);
    // True asks the caller to call again for the next slice, which gets its own journal and
    // commit.
    const bool more = EmptyGarbage(app, GetCurrentTimeStamp() + kSliceSeconds, nullptr);
    journal.Commit();
    return more;
}

// ---- bulk deletion ----------------------------------------------------------------------------

bool DeleteFolderMails(HMailAppContext& app, uint32_t fid, int64_t deadline)
{
    HObject* folder = app.mail.GetWorkFolder(fid, true);
    if (HTarget* target = ToTarget(folder); target != nullptr)
        if (HObject* mails = target->GetRelatedObject("Mails"); mails != nullptr) {
            int count = 0;
            for (;;) {
                // The purge removes the work record it was given, also when the mail has no index
                // entry, so the first row is a different mail on the next round.
                HObject* work = FirstRow(mails, HValue());
                if (work == nullptr)
                    break;
                const uint32_t mid = work->GetProperty(MailLogicProp::MID).GetDWord();
                const uint32_t dbid = work->GetProperty(MailLogicProp::DBID).GetDWord();
                const HValue type = work->GetProperty(MailLogicProp::Type);
                if (IsReceived(type))
                    PurgeReceivedMail(app, mid, dbid, nullptr);
                else if (type.GetText().CompareNoCase("Sent") == 0)
                    PurgeSentMail(app, mid, dbid, nullptr);
                else if (IsDraft(type))
                    PurgeDraftMail(app, mid, dbid, nullptr);
                else
                    throw HLRException(LrError::BadMailKind, __FILE__, __LINE__);
                // Reports more even if this was the folder's last mail; the next call finds no row
                // and does the recounting that a cut slice leaves out.
                if (++count >= kSliceMails || ClockReached(deadline))
                    return true;
            }
            ToMap(mails)->Recount();
        }
    if (HTarget* target = ToTarget(folder); target != nullptr)
        for (const char* name : {"Inbox", "Received", "Sent"})
            if (HObject* relation = target->GetRelatedObject(name); relation != nullptr)
                ToMap(relation)->Recount();
    return false;
}

bool DeleteFolderTreeMails(HMailAppContext& app, HObject* folder, int64_t deadline)
{
    // The subfolders are copied to a list first, so no iterator is open on the relation while the
    // recursion deletes mails.
    std::vector<HObject*> children;
    if (HTarget* target = ToTarget(folder); target != nullptr)
        if (HCollection* subs = ToCollection(target->GetRelation("Folders", 2)); subs != nullptr) {
            HIterator* it = subs->GetIterator();
            while (it != nullptr && it->HasNext())
                if (HObject* sub = it->GetNext(); sub != nullptr)
                    children.push_back(sub);
        }
    // Subfolders are emptied before the folder itself. A true from below passes straight up and
    // ends the slice; the next call starts at the top again and runs quickly through folders
    // already empty.
    for (HObject* sub : children)
        if (DeleteFolderTreeMails(app, sub, deadline))
            return true;
    return DeleteFolderMails(app, folder->GetOID(), deadline);
}

bool DeleteAllOfFolder(HLRSystem& system, uint32_t aid, uint32_t fid, bool withSubFolders)
{
    HMailAppContext app(system, aid);
    // One deadline covers the folders and the trash together.
    const int64_t deadline = GetCurrentTimeStamp() + kSliceSeconds;
    // Folder 0 takes the plain way below even when subfolders are asked for.
    if (fid != 0 && withSubFolders) {
        HObject* folder = app.mail.FindMailFolder(fid, false);
        if (folder == nullptr)
            return false;
        if (DeleteFolderTreeMails(app, folder, deadline))
            return true;
        // This empties the whole trash, not just mails from this folder, and is reached once the
        // folders are done.
        return EmptyGarbage(app, deadline, nullptr);
    }
    if (DeleteFolderMails(app, fid, deadline))
        return true;
    return EmptyGarbage(app, deadline, nullptr);
}

bool DeleteMailsInSpan(HMailAppContext& app, int32_t from, int32_t to, const char* backup, bool emptyTrash,
                       bool recount)
{
    // Takes mails from the start time inclusive to the end time exclusive; 0 leaves that side
    // open. The mail count and the deadline run on across the three lists.
    const int64_t deadline = GetCurrentTimeStamp() + kSliceSeconds;
    int count = 0;
    // Pairs each index list with the purge that fits its mails, so one loop serves received, sent
    // and draft mails.
    struct List {
        HObject* (HMailApplication::*map)(bool);
        void (*purge)(HMailAppContext&, uint32_t, uint32_t, const char*);
    };
    for (const List& list :
         {List{&HMailApplication::GetReceivedMap, PurgeReceivedMail},
          List{&HMailApplication::GetSentMap, PurgeSentMail}, List{&HMailApplication::GetDraftsMap, PurgeDraftMail}}) {
        HObject* map = (app.mail.*list.map)(true);
        // The end test below stops at the first mail past the span, which is right only in
        // ascending order of time.
        SetReverse(map, false);
        for (;;) {
            HObject* index = FirstRow(map, from != 0 ? TimeKey(from) : HValue());
            if (index == nullptr || (to != 0 && TimeStampOf(index) >= to))
                break;
            list.purge(app, index->GetOID(), index->GetProperty(MailLogicProp::DBID).GetDWord(), backup);
            if (++count >= kSliceMails || ClockReached(deadline))
                return true;
        }
    }
    if (emptyTrash && EmptyGarbage(app, deadline, backup))
        return true;
    // Reached in the last slice alone, so the counters are rebuilt once and not after every
    // partial deletion.
    if (recount)
        RecountWorkCounters(app);
    return false;
}

bool DeleteAllMails(HLRSystem& system, uint32_t aid, const HDate& from, const HDate& to, const char* backup,
                    bool emptyTrash, bool recount)
{
    HMailAppContext app(system, aid);
    CheckDateRange(from, to);
    int32_t start = 0;
    int32_t end = 0;
    // A date that CheckDate rejects leaves its side at 0, which means open. Otherwise the span
    // starts at midnight of the first day.
    if (CheckDate(from) != 0 && !TimeStampFromDateTime(start, HDateTime(from, HTime(0, 0, 0, 0))))
        throw HServerException(RequestError::BadDate, __FILE__, __LINE__);
    if (CheckDate(to) != 0) {
        // The last day is included by ending at midnight of the day after: up to 31 March gives 1
        // April 00:00, so a mail of 31 March 23:59 still goes.
        HDate next = to;
        next.NextDay();
        if (!TimeStampFromDateTime(end, HDateTime(next, HTime(0, 0, 0, 0))))
            throw HServerException(RequestError::BadDate, __FILE__, __LINE__);
    }
    return DeleteMailsInSpan(app, start, end, backup, emptyTrash, recount);
}

bool DeleteAllOfApplication(HLRSystem& system, uint32_t aid)
{
    HMailAppContext app(system, aid);
    // While mails remain the numbering is left alone; only the call that finds nothing more resets
    // it.
    if (DeleteMailsInSpan(app, 0, 0, nullptr, true, true))
        return true;
    // The running numbers of received mails start again at 1.
    app.mail.GetMailIndexTop(true)->RemoveProperty(MailLogicProp::Code);
    return false;
}

// ---- deletion of single mails ----------------------------------------------------------------

namespace {

void PurgeMail(HMailAppContext& app, uint32_t mid, uint32_t dbid, const char* backup, bool received,
               const char* listName)
{
    HObject* index = app.mail.GetMail(mid, true);
    if (index == nullptr || !index->GetProperty(MailLogicProp::DeleteTime).IsEmpty()) {
        // A work record left for a mail without an index record, or one in
        // the trash, would keep a folder's deletion meeting it on every
        // slice: it goes.
        RemoveWorkMail(app, mid);
        return;
    }
    // Read before anything is removed, because the histories and the index list both use it as
    // their key.
    const int32_t ts = TimeStampOf(index);
    RemoveWorkMail(app, mid);
    HObject* list = IndexMapOf(app, HString(listName));
    HObject* record =
        received ? app.mail.FindReceivedMailData(mid, dbid, true) : app.mail.FindSentMailData(mid, dbid, true);
    // Without a data record there are no customers or files to find, so removing the index entry
    // is what is left to do.
    if (record == nullptr) {
        ToMap(list)->Remove(TimeKey(ts), mid);
        return;
    }
    HLRMailCustomerItems items;
    // Customers are read while the record still exists; after its data is deleted there would be
    // no way to tell whose history holds the mail.
    ReadCustomers(app, record, received, items);
    RemoveMailCustomerHistories(app.aid, mid, ts, items);
    ToMap(list)->Remove(TimeKey(ts), mid);
    if (received)
        DeleteReceivedMailData(app, mid, dbid, backup);
    else
        DeleteSentMailData(app, mid, dbid, backup);
}

}  // namespace

void PurgeReceivedMail(HMailAppContext& app, uint32_t mid, uint32_t dbid, const char* backup)
{
    PurgeMail(app, mid, dbid, backup, true, "Received");
}
void PurgeSentMail(HMailAppContext& app, uint32_t mid, uint32_t dbid, const char* backup)
{
    PurgeMail(app, mid, dbid, backup, false, "Sent");
}
void PurgeDraftMail(HMailAppContext& app, uint32_t mid, uint32_t dbid, const char* backup)
{
    // Drafts are stored with the sent mails' data, so they differ from a sent mail merely in the
    // index list.
    PurgeMail(app, mid, dbid, backup, false, "Draft");
}

void DeleteReceivedMailData(HMailAppContext& app, uint32_t mid, uint32_t dbid, const char* backup)
{
    HObject* record = app.mail.FindReceivedMailData(mid, dbid, true);
    // The source file is named by the mail id and can be dropped without a record. That lets a
    // finishing run queue its removal again after the record has gone.
    if (record == nullptr) {
        DeleteSource(app, mid, dbid, backup);
        return;
    }
    // The reply draft and the included mails are found through the record, so they must go before
    // it leaves the map.
    DeleteReplyDraftFiles(app, dbid, record, backup);
    RemoveIncludedMails(app.system, app.aid, dbid, record, backup);
    ToMap(app.mail.GetReceivedDBMails(dbid, true))->Remove(TimeKey(TimeStampOf(record)), record->GetOID());
    DeleteSource(app, mid, dbid, backup);
    HObject* top = app.mail.GetMailIndexTop(true);
    // The index top repeats the mail count of one data file, the one named by "ReceivedDBID".
    // Deleting from another file does not touch that number.
    if (dbid == top->GetProperty(MailLogicProp::ReceivedDBID).GetDWord())
        top->SetPropertyInt(MailLogicProp::ReceivedCount,
                            app.mail.GetReceivedDBMails(dbid, true)->GetProperty(MailLogicProp::Count).GetInt());
}

void DeleteSentMailData(HMailAppContext& app, uint32_t mid, uint32_t dbid, const char* backup)
{
    HObject* record = app.mail.FindSentMailData(mid, dbid, true);
    // File ids of a sent mail are known through its record alone, so without one there is nothing
    // to drop.
    if (record == nullptr)
        return;
    DeleteSentFiles(app, dbid, record, backup);
    ToMap(app.mail.GetSentDBMails(dbid, true))->Remove(TimeKey(TimeStampOf(record)), record->GetOID());
    HObject* top = app.mail.GetMailIndexTop(true);
    if (dbid == top->GetProperty(MailLogicProp::SentDBID).GetDWord())
        top->SetPropertyInt(MailLogicProp::SentCount,
                            app.mail.GetSentDBMails(dbid, true)->GetProperty(MailLogicProp::Count).GetInt());
}

void RemoveWorkMail(HMailAppContext& app, uint32_t mid)
{
    HObject* work = app.mail.FindWorkMail(mid, true);
    // A missing work record is no error, so callers may remove it without knowing whether an
    // earlier run already did.
    if (work == nullptr)
        return;
    ToMap(app.mail.GetWorkMails(true))->Remove(TimeKey(TimeStampOf(work)), work->GetOID());
}

void DeleteSource(HMailAppContext& app, uint32_t mid, uint32_t dbid, const char* backup)
{
    // An existing "Files" list means the names were saved by an earlier call; building it again is
    // skipped so that they are not replaced.
    if (HObject* record = app.mail.FindReceivedMailData(mid, dbid, true);
        record != nullptr && record->GetObject("Files") == nullptr) {
        // The attachment names stay known after the source is gone.
        std::vector<HString> names;
        if (HCollection* parts = ToCollection(record); parts != nullptr) {
            HIterator* it = parts->GetIterator();
            bool first = true;
            while (it != nullptr && it->HasNext()) {
                HObject* part = it->GetNext();
                // The first part is passed over and not counted as an attachment.
                if (first) {
                    first = false;
                    continue;
                }
                if (part == nullptr)
                    continue;
                // The trimmed copy just tests for a blank name; the name is stored as it was,
                // spaces included.
                HString name = part->GetProperty(MailLogicProp::Name).GetText();
                name.TrimLeft();
                name.TrimRight();
                if (name.GetLength() > 0)
                    names.push_back(part->GetProperty(MailLogicProp::Name).GetText());
            }
        }
        // Made even when no part has a name, so the list also records that this step was done.
        HVector* files = ToVector(GetChildObject(record, "Files", kInterfaceVector, "Items"));
        for (const HString& name : names)
            files->Add(HValue(name));
    }
    HString relative;
    app.mail.GetMailSourceDir(mid, relative, false);
    HString absolute;
    app.mail.GetMailSourceDir(mid, absolute, true);
    DropMailFile(app.system.GetFileActions(), backup, relative, absolute, mid);
}

void DeleteSource(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const char* backup)
{
    HMailAppContext app(system, aid);
    DeleteSource(app, mid, dbid, backup);
}

void DeleteSentSource(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const char* backup)
{
    HMailAppContext app(system, aid);
    if (HObject* record = app.mail.FindSentMailData(mid, dbid, true); record != nullptr)
        DeleteSentFiles(app, dbid, record, backup);
}

namespace {

// Every file of the holder's "Files" in the folder dir gives of dbid.
void DropFilesOf(HMailAppContext& app, uint32_t dbid, HObject* holder,
                 void (HMailApplication::*dir)(uint32_t, HString&, bool), const char* backup)
{
    std::vector<uint32_t> ids;
    // The file ids are gathered before anything is dropped. The member pointer selects the
    // received or the sent folder, so reply drafts and sent mails share these steps.
    FilesOf(holder, ids);
    HString relative;
    (app.mail.*dir)(dbid, relative, false);
    HString absolute;
    (app.mail.*dir)(dbid, absolute, true);
    for (uint32_t id : ids)
        DropMailFile(app.system.GetFileActions(), backup, relative, absolute, id);
}

}  // namespace

void DeleteReplyDraftFiles(HMailAppContext& app, uint32_t dbid, HObject* record, const char* backup)
{
    HObject* draft = record->GetObject("Draft");
    if (draft == nullptr)
        return;
    // The files come first, since their ids stand in the draft object that the next line removes.
    DropFilesOf(app, dbid, draft, &HMailApplication::GetReceivedFileDir, backup);
    record->RemoveObject("Draft");
}

void DeleteSentFiles(HMailAppContext& app, uint32_t dbid, HObject* record, const char* backup)
{
    if (ToCollection(record->GetObject("Files")) == nullptr)
        return;
    DropFilesOf(app, dbid, record, &HMailApplication::GetSentFileDir, backup);
    // The "Files" list stays on the record; the flag tells that the files behind it were dropped.
    // A record without such a list is not marked.
    record->SetPropertyInt(MailLogicProp::DeleteFiles, 1);
}

void DeleteReplyDraftFiles(HLRSystem& system, uint32_t aid, uint32_t dbid, HObject* record, const char* backup)
{
    HMailAppContext app(system, aid);
    DeleteReplyDraftFiles(app, dbid, record, backup);
}

void DeleteSentFiles(HLRSystem& system, uint32_t aid, uint32_t dbid, HObject* record, const char* backup)
{
    HMailAppContext app(system, aid);
    DeleteSentFiles(app, dbid, record, backup);
}

void QueueRemoveMailFile(HServerFileActions& actions, const char* name, const char* name2, uint32_t id, uint32_t id2)
{
    // Needs a folder and, besides it, a second name or an id. Without this test a path naming just
    // the folder could be queued for removal.
    if (name == nullptr || *name == '\0' || ((name2 == nullptr || *name2 == '\0') && id == 0))
        return;
    HString path;
    // The second id counts only together with the first. When the path cannot be built, nothing is
    // queued.
    if (!BuildFilePath2(path, name, name2, static_cast<int32_t>(id), id != 0 ? static_cast<int32_t>(id2) : 0))
        return;
    actions.AddRemove(path);
}

void DeleteReplyDraft(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, int32_t status, uint32_t nextUid,
                      const char* backup)
{
    HMailAppContext app(system, aid);
    HObject* record = app.mail.GetReceivedMailData(mid, dbid, true);
    // Tested before the draft is touched, so a mail some user holds keeps its draft files.
    if (app.mail.IsMailHandled(mid))
        throw HLRException(LrError::MailFileNotRemoved, __FILE__, __LINE__);
    DeleteReplyDraftFiles(app, dbid, record, backup);
    // With status and next user unchanged the draft is gone and there is nothing else to store, so
    // no work record is required.
    if (status == record->GetProperty(MailLogicProp::Status).GetInt() && nextUid == record->GetProperty(MailLogicProp::NextUID).GetDWord())
        return;
    HObject* work = app.mail.FindWorkMail(mid, true);
    if (work == nullptr)
        throw HLRException(LrError::ReceivedMailNotFound, __FILE__, __LINE__);
    HDate date;
    HTime time;
    GetMailWarningDateTime(record, date, time);
    // Asked while the record still holds the old status and next user, to compare them with the
    // new ones; after SetMailState the difference would be lost. The notice itself goes out after
    // the state is set.
    const bool notify = ShouldNotifyToDo(system, app.aid, record, status, nextUid);
    SetMailState(app.system, app.aid, work, record, status, record->GetProperty(MailLogicProp::UID).GetDWord(), nextUid,
                 record->GetProperty(MailLogicProp::FID).GetDWord(), date, time);
    if (notify)
        NotifyToDoNow(system, app.aid, nextUid, mid, dbid, "Received", record);
}

// ---- restoring ----------------------------------------------------------------------------------

void RestoreMails(HLRSystem& system, uint32_t aid, const std::vector<uint32_t>& mids)
{
    HMailAppContext app(system, aid);
    FinishMailChanges(app);
    HLRNotifyItems notices;
    struct Noted {
        uint32_t mid;
        uint32_t dbid;
        HString type;
    };
    // Ids, data files and types are copied in a reading pass, so they do not depend on objects of
    // files that the restore opens again. Mails that are not in the trash are left out here.
    std::vector<Noted> noted;
    for (uint32_t mid : mids)
        if (HObject* index = app.mail.GetMail(mid, false);
            index != nullptr && !index->GetProperty(MailLogicProp::DeleteTime).IsEmpty())
            noted.push_back({mid, index->GetProperty(MailLogicProp::DBID).GetDWord(), index->GetProperty(MailLogicProp::Type).GetText()});
    // The selection is restored as one change: all of it or, once it
    // began to commit, all of it by the run that finishes its journal.
    ChangeJournal journal(app);
    std::vector<uint32_t> named;
    for (const Noted& n : noted)
        named.push_back(n.mid);
    journal.Name('R', named);
    for (const Noted& n : noted)
        RestoreMailByType(app, n.mid, n.dbid, n.type.GetText(), notices, false);
    journal.Commit();
    // Sent after the commit, so no user is told of a mail whose restore failed.
    SendNotifyMails(system, app.aid, notices);
}

void RestoreMailByType(HMailAppContext& app, uint32_t mid, uint32_t dbid, const char* type, HLRNotifyItems& notices,
                       bool finishing)
{
    // A null or unknown type matches none of the kinds and restores nothing.
    const HString t(type != nullptr ? type : "");
    if (t.CompareNoCase("Received") == 0)
        RestoreReceivedMail(app, mid, dbid, notices, finishing);
    else if (t.CompareNoCase("Sent") == 0)
        RestoreSentMail(app, mid, dbid, finishing);
    else if (t.CompareNoCase("Draft") == 0)
        RestoreDraftMail(app, mid, dbid, notices, finishing);
}

namespace {

// The folder object a restored mail goes back into: its own when that
// folder still exists, else the root folder.
HObject* RestoreFolder(HMailAppContext& app, HObject* record)
{
    const uint32_t fid = record->GetProperty(MailLogicProp::FID).GetDWord();
    HObject* folder = nullptr;
    if (fid != 0 && app.mail.FindMailFolder(fid, false) != nullptr)
        folder = app.mail.GetWorkFolder(fid, true);
    if (folder == nullptr) {
        folder = app.mail.GetWorkFolder(0, true);
        // The record is changed along with the choice, so that its folder id agrees with the
        // folder that now holds the mail.
        record->SetPropertyInt(MailLogicProp::FID, 0);
    }
    return folder;
}

void IntoFolder(HObject* folder, const char* relation, const char* reverse, HObject* work)
{
    // Keyed by the work record's time stamp; the reverse name is the link by which the work record
    // leads back to the folder.
    ToMap(GetRelationObject(folder, relation, 4, reverse, "LRTimeStampRelation"))
        ->Insert(TimeKey(TimeStampOf(work)), work);
}

// What the common steps of a restore found and did.
struct Restored {
    HObject* work = nullptr;   // null: the mail is not in the trash
    int32_t update = 0;        // the data record's "Update" before
    bool freshWork = false;    // the work record was made anew
    bool recordDone = false;   // the data record was out of the trash already
};

// The index entry out of "Garbages" into list; with finishing, an entry
// already out is left as it is.
void IndexOutOfTrash(HMailAppContext& app, HObject* index, HObject* list, bool received, bool finishing)
{
    if (index->GetProperty(MailLogicProp::DeleteTime).IsEmpty()) {
        if (finishing)
            return;
        // In an ordinary run the index entry must be in the trash, since its data record was found
        // marked as deleted; a mismatch stops the restore.
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    }
    if (ToMap(app.mail.GetGarbagesMap(true))
                ->RemoveObject(TimeKey(index->GetProperty(MailLogicProp::DeleteTime).GetTimeStampRef()), index) == 0 ||
        ToMap(list)->Add(TimeKey(TimeStampOf(index)), index) == 0)
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    // Puts back the received-time index entry that RemoveSelected unlinked when the mail went to
    // the trash.
    if (received)
        ToMap(app.mail.GetRTIndex(true))->Insert(index->GetProperty(MailLogicProp::ReceivedTime), index);
    // Removed last, because its value is the key for taking the entry out of the trash.
    index->RemoveProperty(MailLogicProp::DeleteTime);
}

// Between the read pass and the write pass of a restore: the mail's
// customers are looked up again, the files read so far are let go when a
// died run is finished (else the point a test may stop the run at), and the
// trash is opened for writing.
void BetweenRestorePasses(HMailAppContext& app, uint32_t mid, HLRMailCustomerItems& items, bool finishing)
{
    ReresolveMailCustomerItems(app.aid, items);
    ResolveMailCustomerCompanies(app.aid, items);

    if (finishing)
        app.mail.CloseMailFilesOpenForReading();
    else
        platform::FaultStep("mail.between-passes", {app.aid, mid});
    app.mail.GetGarbagesMap(true);
}

// The common steps of restoring a sent mail or a stored draft. With
// finishing, each file is brought to the restored state only where it does
// not hold it yet: the customer histories are taken out and entered again.
Restored RestoreSentRecord(HMailAppContext& app, uint32_t mid, uint32_t dbid, bool draft, bool finishing)
{
    Restored out;
    HObject* record = app.mail.FindSentMailData(mid, dbid, false);
    if (record == nullptr || (!finishing && record->GetProperty(MailLogicProp::DeleteTime).IsEmpty()))
        return out;
    // Kept for two uses: the check for a second writer further down, and the new number that the
    // caller writes.
    out.update = record->GetProperty(MailLogicProp::Update).GetInt();
    HLRMailCustomerItems items;
    LoadMailCustomerItems(items, record, "Mail");
    BetweenRestorePasses(app, mid, items, finishing);
    HObject* list = draft ? app.mail.GetDraftsMap(true) : app.mail.GetSentMap(true);
    HObject* index = app.mail.GetMail(mid, true);
    if (index == nullptr) {
        if (finishing)
            return out;
        throw HLRException(draft ? LrError::StoredDraftNotFound : LrError::SentMailNotFound, __FILE__, __LINE__);
    }
    const int32_t ts = TimeStampOf(index);
    IndexOutOfTrash(app, index, list, false, finishing);
    // Must be asked before the next line, which makes the record when it is missing. Callers link
    // the work record into folders only when it is fresh, so a finishing run does not link it
    // twice.
    out.freshWork = app.mail.FindWorkMail(mid, true) == nullptr;
    out.work = GetOrCreateWorkMail(app.aid, mid, dbid, draft ? "Draft" : "Sent", ts);
    // A died run may have entered the histories already; taking them out first keeps the mail from
    // being listed twice.
    if (finishing)
        RemoveMailCustomerHistories(app.aid, mid, ts, items);
    AddMailCustomerHistories(app.aid, mid, dbid, draft ? "Draft" : "Sent", ts, items, 0);
    // Fetched again for writing; the pointer from the reading pass belongs to a file that may have
    // been closed in between.
    record = app.mail.GetSentMailData(mid, dbid, true);
    if (!finishing && record->GetProperty(MailLogicProp::Update).GetInt() != out.update)
        throw HLRException(LrError::ChangedMeanwhile, __FILE__, __LINE__);
    out.recordDone = record->GetProperty(MailLogicProp::DeleteTime).IsEmpty();
    // The record was brought back before the earlier run died, so its customers are left alone,
    // and the caller does not raise "Update" again.
    if (out.recordDone)
        return out;
    if (HCollection* links = ToCollection(record->GetObject("Customers")); links != nullptr) {
        HIterator* it = links->GetIterator();
        HPosition pos = items.GetHeadPosition();
        // Links and looked-up customers are walked in step, the first item going to the first
        // link, and so on. That holds because the items were loaded from this same record. The
        // walk ends with the shorter list.
        while (it != nullptr && it->HasNext() && pos != nullptr) {
            HObject* link = it->GetNext();
            HLRMailCustomerItem* item = items.GetNext(pos);
            if (link != nullptr)
                WriteMailCustomerItem(app.aid, link, *item, false);
        }
    }
    record->RemoveProperty(MailLogicProp::DeleteTime);
    return out;
}

}  // namespace

void RestoreReceivedMail(HMailAppContext& app, uint32_t mid, uint32_t dbid, HLRNotifyItems& notices, bool finishing)
{
    HObject* record = app.mail.FindReceivedMailData(mid, dbid, false);
    if (record == nullptr || (!finishing && record->GetProperty(MailLogicProp::DeleteTime).IsEmpty()))
        return;
    const int32_t update = record->GetProperty(MailLogicProp::Update).GetInt();
    HLRMailCustomerItems items;
    LoadReceivedMailCustomerItem(items, record);
    BetweenRestorePasses(app, mid, items, finishing);
    HObject* received = app.mail.GetReceivedMap(true);
    HObject* index = app.mail.GetMail(mid, true);
    if (index == nullptr) {
        if (finishing)
            return;
        throw HLRException(LrError::ReceivedMailNotFound, __FILE__, __LINE__);
    }
    const int32_t ts = TimeStampOf(index);
    IndexOutOfTrash(app, index, received, true, finishing);
    const bool freshWork = app.mail.FindWorkMail(mid, true) == nullptr;
    HObject* work = GetOrCreateWorkMail(app.aid, mid, dbid, "Received", ts);
    // A received mail has one customer link of its own, hence just the first item is used here and
    // when the record is written.
    if (items.GetCount() > 0) {
        if (finishing)
            RemoveMailCustomerItemHistory(app.aid, mid, ts, *items.GetHead());
        AddMailCustomerItemHistory(app.aid, mid, dbid, "Received", ts, *items.GetHead(), 0);
    }

    record = app.mail.GetReceivedMailData(mid, dbid, true);
    if (!finishing && record->GetProperty(MailLogicProp::Update).GetInt() != update)
        throw HLRException(LrError::ChangedMeanwhile, __FILE__, __LINE__);
    const bool recordDone = record->GetProperty(MailLogicProp::DeleteTime).IsEmpty();
    if (!recordDone) {
        record->RemoveProperty(MailLogicProp::DeleteTime);
        if (items.GetCount() > 0)
            WriteMailCustomerItem(app.aid, record, *items.GetHead(), false);
    }

    HObject* folder = RestoreFolder(app, record);
    const int32_t status = record->GetProperty(MailLogicProp::Status).GetInt();
    const uint32_t uid = record->GetProperty(MailLogicProp::UID).GetDWord();
    // A work record that existed before already has its links, so all of them are made for a fresh
    // one alone.
    if (freshWork) {
        IntoFolder(folder, "Mails", "Folder", work);
        IntoFolder(folder, "Received", "FolderReceived", work);
        // A received mail with status -2 gets its folder's "Mails" and "Received" links but enters
        // neither inbox.
        if (status != -2) {
            ToMap(app.mail.GetInboxRelation(true))->Insert(TimeKey(ts), work);
            IntoFolder(folder, "Inbox", "FolderInbox", work);
        }
        // The warning time is copied to the work record in any case, but with status -2 the mail
        // stays out of the list of warnings.
        if (const HValue warning = record->GetProperty(MailLogicProp::WarningTime); !warning.IsEmpty()) {
            work->SetProperty(MailLogicProp::WarningTime, warning);
            if (status != -2)
                ToMap(app.mail.GetWarningRelation(true))->Insert(warning, work);
        }
        if (status == -5)
            ToMap(app.mail.GetWaitingRelation(true))->Insert(TimeKey(ts), work);
        if (uid != 0)
            AddMailToUserInbox(app.aid, work, record, uid);
        if (const uint32_t next = record->GetProperty(MailLogicProp::NextUID).GetDWord(); next != 0)
            SetMailConfirmer(app.system, app.aid, work, record, next);
    }
    // Raised once per restore: a finishing run that found the record already restored leaves the
    // number alone.
    if (!recordDone)
        record->SetPropertyInt(MailLogicProp::Update, update + 1);
    // A finishing run collects no notice, as the user who asked for the restore is long gone from
    // the request.
    if (uid != 0 && !finishing)
        CollectAssignedNotifyIfWanted(app.system, app.aid, uid, status, dbid, "Received", record, notices);
}

void RestoreSentMail(HMailAppContext& app, uint32_t mid, uint32_t dbid, bool finishing)
{
    const Restored r = RestoreSentRecord(app, mid, dbid, false, finishing);
    if (r.work == nullptr)
        return;
    HObject* record = app.mail.GetSentMailData(mid, dbid, true);
    HObject* folder = RestoreFolder(app, record);
    if (r.freshWork) {
        IntoFolder(folder, "Mails", "Folder", r.work);
        // Unlike a draft, a sent mail enters no inbox and is not checked for warnings or waiting.
        IntoFolder(folder, "Sent", "FolderSent", r.work);
        if (const uint32_t uid = record->GetProperty(MailLogicProp::UID).GetDWord(); uid != 0)
            AddMailToUserInbox(app.aid, r.work, record, uid);
    }
    if (!r.recordDone)
        record->SetPropertyInt(MailLogicProp::Update, r.update + 1);
}

void RestoreDraftMail(HMailAppContext& app, uint32_t mid, uint32_t dbid, HLRNotifyItems& notices, bool finishing)
{
    const Restored r = RestoreSentRecord(app, mid, dbid, true, finishing);
    if (r.work == nullptr)
        return;
    HObject* work = r.work;
    HObject* record = app.mail.GetSentMailData(mid, dbid, true);
    HObject* folder = RestoreFolder(app, record);
    const int32_t status = record->GetProperty(MailLogicProp::Status).GetInt();
    const uint32_t uid = record->GetProperty(MailLogicProp::UID).GetDWord();
    if (r.freshWork) {
        IntoFolder(folder, "Mails", "Folder", work);
        IntoFolder(folder, "Inbox", "FolderInbox", work);
        // A draft enters the inbox whatever its status, without the test for -2 that received
        // mails have.
        ToMap(app.mail.GetInboxRelation(true))->Insert(TimeKey(TimeStampOf(work)), work);
        if (status == -5)
            ToMap(app.mail.GetWaitingRelation(true))->Insert(TimeKey(TimeStampOf(work)), work);
        if (const HValue warning = record->GetProperty(MailLogicProp::WarningTime); !warning.IsEmpty()) {
            work->SetProperty(MailLogicProp::WarningTime, warning);
            ToMap(app.mail.GetWarningRelation(true))->Insert(warning, work);
        }
        // The user is checked to exist still; for a deleted one the draft is restored without an
        // entry in a personal inbox.
        if (uid != 0 && ExistUser(uid))
            AddMailToUserInbox(app.aid, work, record, uid);
        if (const uint32_t next = record->GetProperty(MailLogicProp::NextUID).GetDWord(); next != 0)
            SetMailConfirmer(app.system, app.aid, work, record, next);
    }
    if (!r.recordDone)
        record->SetPropertyInt(MailLogicProp::Update, r.update + 1);
    if (uid != 0 && !finishing)
        CollectAssignedNotifyIfWanted(app.system, app.aid, uid, status, dbid, "Draft", record, notices);
}

// ---- changes a died run left ---------------------------------------------------------------

namespace {

// A mail a died change deleted for good, finished: whatever of it is left
// in the index, work, customer and data files goes, and so do its files.
// A mail deleted from the trash that is out of the trash again was
// restored since: it stays.
void FinishDeletion(HMailAppContext& app, const HMailDeletion& d)
{
    // The kind of deletion decides what an empty "DeleteTime" means. For a "D" line it says the
    // mail was restored since, so it is kept; for a "P" line the mail was never in the trash and
    // is still to be deleted.
    HObject* index = app.mail.GetMail(d.mid, true);
    if (index != nullptr && d.fromTrash && index->GetProperty(MailLogicProp::DeleteTime).IsEmpty())
        return;
    RemoveWorkMail(app, d.mid);
    HObject* record = d.received ? app.mail.FindReceivedMailData(d.mid, d.dbid, true)
                                 : app.mail.FindSentMailData(d.mid, d.dbid, true);
    // A mail in the trash is in no customer's history any more.
    if (record != nullptr && record->GetProperty(MailLogicProp::DeleteTime).IsEmpty()) {
        HLRMailCustomerItems items;
        ReadCustomers(app, record, d.received, items);
        RemoveMailCustomerHistories(app.aid, d.mid, TimeStampOf(record), items);
    }
    if (index != nullptr) {
        // The entry sits in the trash or in the list of its type, depending on "DeleteTime", and
        // each uses a different time as key.
        const HValue deleteTime = index->GetProperty(MailLogicProp::DeleteTime);
        if (!deleteTime.IsEmpty())
            ToMap(app.mail.GetGarbagesMap(true))->Remove(TimeKey(deleteTime.GetTimeStampRef()), d.mid);
        else
            ToMap(IndexMapOf(app, index->GetProperty(MailLogicProp::Type).GetText()))
                ->Remove(TimeKey(TimeStampOf(index)), d.mid);
    }
    // If the data record is already gone, a received mail still has its source queued here; the
    // files of a sent mail then come from the "F" lines of the journal.
    if (d.received)
        DeleteReceivedMailData(app, d.mid, d.dbid, nullptr);
    else
        DeleteSentMailData(app, d.mid, d.dbid, nullptr);
}

}  // namespace

void FinishMailChanges(HMailAppContext& app)
{
    const HString& dir = app.FileDir();
    std::vector<std::string> paths;
    std::error_code error;
    // With the error code, a folder that does not exist yields no entries instead of an exception.
    // The paths are collected before any is handled, because finishing a journal removes its file
    // from this folder.
    for (const auto& entry : std::filesystem::directory_iterator(dir.GetText(), error))
        if (entry.path().filename().string().rfind(kJournalPrefix, 0) == 0)
            paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
        // A journal object per file, so each leftover change is committed on its own and one
        // failure does not mix with the next.
        ChangeJournal journal(app);
        std::string text;
        // A journal that another open holds belongs to a run that lives.
        if (!journal.Adopt(path, text))
            continue;
        std::vector<uint32_t> trash;
        std::vector<uint32_t> restore;
        std::vector<HMailDeletion> deleted;
        // Only whole lines count: a line cut short by the death of its
        // writer names nothing that was committed.
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            // "T 42" and "R 42" carry an id from the third character on, "F" lines a path there.
            // Lines too short to hold anything are skipped.
            const std::string line = text.substr(start, end - start);
            if (line.size() < 3 || line[1] != ' ')
                continue;
            if (line[0] == 'F') {
                journal.AddRemoval(line.substr(2));
                continue;
            }
            char* rest = nullptr;
            const uint32_t mid = static_cast<uint32_t>(std::strtoul(line.c_str() + 2, &rest, 10));
            if (mid == 0)
                continue;
            if (line[0] == 'T') {
                trash.push_back(mid);
            } else if (line[0] == 'R') {
                restore.push_back(mid);
            } else if (line[0] == 'D' || line[0] == 'P') {
                HMailDeletion d;
                d.fromTrash = line[0] == 'D';
                d.mid = mid;
                // Continues where the mail id ended: for "D 42 7 r" the first call gives 42, this
                // one 7, and after the blanks the letter r marks a received mail.
                d.dbid = static_cast<uint32_t>(std::strtoul(rest, &rest, 10));
                while (*rest == ' ')
                    ++rest;
                d.received = *rest == 'r';
                deleted.push_back(d);
            }
        }
        if (!trash.empty())
            RemoveSelected(app, trash, false, true, nullptr, true, journal);
        // Filled by the shared restore functions but not sent.
        HLRNotifyItems unsent;
        for (uint32_t mid : restore) {
            // The journal names just the id, so data file and type are read from the index. A mail
            // that has no index entry any more cannot be restored and is passed over.
            HObject* index = app.mail.GetMail(mid, false);
            if (index == nullptr)
                continue;
            const uint32_t dbid = index->GetProperty(MailLogicProp::DBID).GetDWord();
            const HString type = index->GetProperty(MailLogicProp::Type).GetText();
            RestoreMailByType(app, mid, dbid, type.GetText(), unsent, true);
        }
        for (const HMailDeletion& d : deleted)
            FinishDeletion(app, d);
        // Removes the files of the "F" lines and those queued while finishing, after adding the
        // latter to the same journal. Should this run die too, the next one can start again from
        // the file.
        journal.Commit();
    }
}

void FinishMailChanges(HLRSystem& system, uint32_t aid)
{
    HMailAppContext app(system, aid);
    FinishMailChanges(app);
}

void FinishMailChangesOnce(HLRSystem& system, uint32_t aid)
{
    HMailApplication mailApp(aid, system);
    // Looked up without making the folder: the id comes from the request.
    HString name;
    if (aid == 0 || !mailApp.MakeMailDirName(name))
        return;
    HString dir;
    dir.Format("%s%s/%s", GetUserDataDirectory().GetText(), "lr/file", name.GetText());
    static std::set<std::string> s_looked;
    // The folder is noted before it is searched, so the search runs once per process and folder,
    // whether or not a journal is found.
    if (!s_looked.insert(dir.GetText()).second)
        return;
    std::error_code error;
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir.GetText(), error))
        if (entry.path().filename().string().rfind(kJournalPrefix, 0) == 0) {
            found = true;
            break;
        }
    if (found)
        FinishMailChanges(system, aid);
}

// ---- repair and counters ----------------------------------------------------------------------

// A dropped received index entry leaves the Message-ID and received-time
// maps too, so that a mail filed again from the same source is found there
// and not a dead entry.
static void RemoveReceivedIndexKeys(HMailAppContext& app, HObject* index)
{
    const HValue messageId = index->GetProperty(MailLogicProp::Message_ID);
    if (!messageId.IsEmpty() && messageId.GetText().GetLength() > 0)
        if (HMap* map = ToMap(app.mail.GetReceivedMessageIDMap(true)); map != nullptr)
            map->Remove(messageId, index->GetOID());
    const HValue received = index->GetProperty(MailLogicProp::ReceivedTime);
    if (!received.IsEmpty())
        if (HMap* map = ToMap(app.mail.GetRTIndex(true)); map != nullptr)
            map->Remove(received, index->GetOID());
}

int32_t FixMails(HLRSystem& system, uint32_t aid, const std::vector<uint32_t>& mids)
{
    HMailAppContext app(system, aid);
    const int32_t count = DropIncompleteMails(app, mids);
    // Committed and closed here, unlike DropIncompleteMails, which leaves that to its caller.
    system.Commit();
    system.Close();
    return count;
}

int32_t DropIncompleteMails(HMailAppContext& app, const std::vector<uint32_t>& mids)
{
    app.Workspace();
    Groups groups;
    int32_t count = 0;
    for (uint32_t mid : mids) {
        HObject* index = app.mail.GetMail(mid, false);
        HObject* work = app.mail.FindWorkMail(mid, false);
        if (index == nullptr && work == nullptr)
            continue;
        // The index entry is preferred as the source for data file, time and type; the work record
        // serves when there is none.
        HObject* from = index != nullptr ? index : work;
        const uint32_t dbid = from->GetProperty(MailLogicProp::DBID).GetDWord();
        const int32_t ts = TimeStampOf(from);
        const HValue type = from->GetProperty(MailLogicProp::Type);
        HObject* record = IsReceived(type) ? app.mail.FindReceivedMailData(mid, dbid, false)
                                           : app.mail.FindSentMailData(mid, dbid, false);
        // A mail with both index entry and data record is complete and stays, even if its work
        // record is missing.
        if (index != nullptr && record != nullptr)
            continue;
        ++count;
        Entry* e = groups.Add(mid, dbid, type);
        e->timeStamp = ts;
        e->hasIndex = index != nullptr;
        e->hasData = record != nullptr;
        if (record != nullptr)
            ReadCustomers(app, record, e->received, e->customers);
    }
    // The files were opened for reading to judge the mails; the removal
    // opens them anew for writing.
    app.mail.CloseMailFilesOpenForReading();
    app.mail.GetWorkIndexTop(true);
    // Customers are known only where the data record survived; other mails have no histories that
    // could be found from here.
    for (auto& e : groups.entries)
        if (e->hasData)
            RemoveMailCustomerHistories(app.aid, e->mid, e->timeStamp, e->customers);
    for (bool received : {true, false})
        groups.ForEach(received, [&](Entry& e) {
            if (e.hasIndex)
                if (HObject* index = app.mail.GetMail(e.mid, true); index != nullptr) {
                    // Must come before the entry leaves its list, since the keys for the other two
                    // maps are read from it.
                    if (received)
                        RemoveReceivedIndexKeys(app, index);
                    ToMap(IndexMapOf(app, received ? HString("Received") : e.type))
                        ->Remove(TimeKey(TimeStampOf(index)), e.mid);
                }
            RemoveWorkMail(app, e.mid);
            // A received mail loses its data and source, or the source alone when the record is
            // missing. A sent mail without a record has no known files, so nothing more is done
            // for it.
            if (received && e.hasData)
                DeleteReceivedMailData(app, e.mid, e.dbid, nullptr);
            else if (received)
                DeleteSource(app, e.mid, e.dbid, nullptr);
            else if (e.hasData)
                DeleteSentMailData(app, e.mid, e.dbid, nullptr);
        });
    return count;
}

int32_t DropIncompleteMails(HLRSystem& system, uint32_t aid, const std::vector<uint32_t>& mids)
{
    HMailAppContext app(system, aid);
    return DropIncompleteMails(app, mids);
}

void RecountWorkCounters(HMailAppContext& app)
{
    auto recount = [](HObject* owner, const char* name) {
        HTarget* target = ToTarget(owner);
        // The name is tried as a relation first and then as a child object, because the counted
        // maps occur in both forms. A missing owner or map is passed over.
        HObject* relation = target != nullptr ? target->GetRelatedObject(name) : nullptr;
        if (relation == nullptr && owner != nullptr)
            relation = owner->GetObject(name);
        if (HMap* map = ToMap(relation); map != nullptr)
            map->Recount();
    };
    HObject* top = app.mail.GetWorkIndexTop(true);
    for (const char* name : {"Warning", "Inbox", "Waiting"})
        recount(top, name);
    recount(app.mail.GetMailIndexTop(true), "Garbages");
    if (HObject* users = app.mail.GetWorkUsers(true); ToMap(users) != nullptr) {
        std::vector<HObject*> list;
        HValue on;
        on.SetInt(1);
        // Set before the iterator is asked for. The users are then copied to a list, so that
        // recounting does not run while the map is being walked.
        users->SetProperty(MailLogicProp::CanIterate, on);
        HIterator* it = ToMap(users)->GetIterator();
        while (it != nullptr && it->HasNext())
            if (HObject* user = it->GetNext(); user != nullptr)
                list.push_back(user);
        for (HObject* user : list) {
            recount(user, "Inbox");
            recount(user, "ToDo");
        }
    }
    HObject* root = app.mail.GetWorkFolderRoot(true);
    // The root's own inbox is counted here; the other folders follow through "FolderSet".
    recount(root, "Inbox");
    if (HObject* set = root != nullptr ? root->GetObject("FolderSet") : nullptr; ToMap(set) != nullptr) {
        std::vector<HObject*> list;
        HValue on;
        on.SetInt(1);
        set->SetProperty(MailLogicProp::CanIterate, on);
        HIterator* it = ToMap(set)->GetIterator();
        while (it != nullptr && it->HasNext())
            if (HObject* folder = it->GetNext(); folder != nullptr)
                list.push_back(folder);
        for (HObject* folder : list)
            recount(folder, "Inbox");
    }
}

void RecountWorkCounters(HLRSystem& system, uint32_t aid)
{
    HMailAppContext app(system, aid);
    RecountWorkCounters(app);
}
