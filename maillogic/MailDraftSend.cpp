// Sending drafts and waiting mails, and recording what was sent.

#include "maillogic/MailDraftSend.h"

#include <cstdio>
#include <vector>

#include "addressbook/CustomerHistory.h"
#include "app/HLRAccessLog.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/ToolFunctions.h"
#include "maillogic/HMailNotify.h"
#include "maillogic/HMailReceive.h"
#include "maillogic/HMailSend.h"
#include "maillogic/MailCompose.h"
#include "maillogic/MailDraftSave.h"
#include "maillogic/MailHandles.h"
#include "maillogic/MailTrash.h"
#include "maillogic/PropertyNames.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"
#include "mailstore/MailQuote.h"
#include "mailstore/MailServerConfig.h"
#include "mailstore/MailSystemLogic.h"
#include "markup/HtmlToText.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HNamedItems.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "platform/PlatformFault.h"
#include "server/StoredFilePaths.h"
#include "system/HServerFileAction.h"
#include "system/SystemAccess.h"

namespace {

constexpr int32_t kFinished = -2;
constexpr int32_t kSent = -3;
constexpr int32_t kWaiting = -5;
constexpr size_t kWaitingPerRequest = 20;
// How long the recording of a mail that went out waits for a busy file.
constexpr int32_t kAfterTransferWaitSeconds = 50;
// How long a send may still be under way in another process: a draft
// marked earlier than this was left by a run that was cut off.
constexpr int32_t kSendUnderWaySeconds = 15 * 60;

// A line "Error(<code>) <owner>:<id> <item>:<item id>" of the routine's
// recording errors: a user's draft (UID, DID) or a waiting mail (BS, MID).
void AppendRecordingError(HString& errors, int32_t code, const char* owner, uint32_t id, const char* item,
                          uint32_t itemId)
{
    if (!errors.IsEmpty())
        errors += "\n";
    HString line;
    line.Format("Error(%d) %s:%u %s:%u", static_cast<int>(code), owner, id, item, itemId);
    errors += line;
}

void AppendSendError(HString& errors, int32_t code, uint32_t uid, uint32_t did)
{
    AppendRecordingError(errors, code, "UID", uid, "DID", did);
}

uint32_t CurrentUID(HGeneralSystem& system) { return system.IsLoggedIn() ? system.GetCurrentUID() : 0; }

bool IsBlank(const HValue& v) { return v.IsEmpty() || v.GetText().GetLength() == 0; }

bool Blank(const char* text) { return text == nullptr || *text == '\0'; }

HObject* FileSettings(HLRSystem& system, uint32_t aid)
{
    HMailApplication mailApp(aid, system);
    return mailApp.GetMailTop(false)->GetObject("File");
}

bool FileDeleteFlag(HLRSystem& system, uint32_t aid)
{
    HObject* file = FileSettings(system, aid);
    return file != nullptr && file->GetProperty(MailLogicProp::Delete).GetInt() != 0;
}

bool AttachmentsDisabled(HLRSystem& system, uint32_t aid)
{
    HObject* file = FileSettings(system, aid);
    return file != nullptr && file->GetProperty(MailLogicProp::Disable).GetInt() != 0;
}

void Unlink(HObject* work, const char* name)
{
    if (HTarget* target = ToTarget(work); target != nullptr)
        target->UnlinkRelation(name);
}

// Someone holds the mail: its "ModifyUID" names a user that still exists.
bool HeldByUser(HObject* record)
{
    const uint32_t uid = record->GetProperty(MailLogicProp::ModifyUID).GetDWord();
    return uid != 0 && ExistUser(uid);
}

// R2: the recipients with their customers and companies.
void ParseRecipients(HLRSystem& system, uint32_t aid, HLRMailCustomerItems& items, const char* to)
{
    HMailApplication mailApp(aid, system);
    ParseMailCustomerItems(aid, items, to);
    mailApp.CloseMailCustomerDatabaseFile("cmailindex");
    mailApp.CloseMailCustomerDatabaseFile("cindex");
    ResolveMailCustomerCompanies(aid, items);
}

void SetIndexSubjectAndFiles(HObject* index, HObject* record, bool clearWithoutFiles)
{
    index->SetProperty(MailLogicProp::Subject, record->GetProperty(MailLogicProp::Subject));
    HCollection* files = ToCollection(record->GetObject("Files"));
    if (files != nullptr && files->GetCount() > 0)
        index->SetPropertyInt(MailLogicProp::IsFile, 1);
    else if (clearWithoutFiles)
        index->RemoveProperty(MailLogicProp::IsFile);
}

void WriteSendLog(HLRSystem& system, uint32_t aid, uint32_t mid, const char* messageId)
{
    HMailApplication mailApp(aid, system);
    HString detail;
    detail.Format("%s=%d,%s=%s", "メール", static_cast<int32_t>(mid), "Message-ID", messageId != nullptr ? messageId : "");
    WriteAccessLog(static_cast<int32_t>(mailApp.GetMailApplicationWID()), "Send", "メール送信", detail.GetText());
}

// R5: the Message-ID index, the customer links and the access-log line.
void FinishRecording(HLRSystem& system, uint32_t aid, uint32_t mid, HObject* index, HObject* record,
                     HLRMailCustomerItems& items, const char* messageId)
{
    HMailApplication mailApp(aid, system);
    if (!Blank(messageId)) {
        record->SetPropertyCString(MailLogicProp::Message_ID, messageId);
        HValue key;
        key.SetString(messageId);
        ToMap(mailApp.GetSentMessageIDMap(true))->Insert(key, index);
    }
    StoreMailCustomerItems(aid, record, items, true);
    WriteSendLog(system, aid, mid, messageId);
}

// The new sent mail of a reply or forward: index, work record and, in the
// order of their data-file numbers, the sent and the received record.
struct ReplyRecords {
    HObject* originalIndex = nullptr;
    HObject* originalWork = nullptr;
    HObject* index = nullptr;
    HObject* work = nullptr;
    HObject* sent = nullptr;
    HObject* received = nullptr;
    uint32_t mid = 0;
    uint32_t dbid = 0;
};

void OpenReplyRecords(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, HLRMailCustomerItems& items,
                      uint32_t historyUid, int32_t now, ReplyRecords& r)
{
    HMailApplication mailApp(aid, system);
    r.originalIndex = mailApp.GetMail(mid, true);
    if (r.originalIndex == nullptr)
        throw HLRException(LrError::ReceivedMailNotFound, __FILE__, __LINE__);
    r.index = AddSentIndexEntry(aid, now);
    r.mid = r.index->GetOID();
    r.dbid = AllocSentDBID(aid);
    r.index->SetPropertyInt(MailLogicProp::DBID, static_cast<int32_t>(r.dbid));
    r.originalWork = mailApp.FindWorkMail(mid, true);
    if (r.originalWork == nullptr)
        throw HLRException(LrError::ReceivedMailNotFound, __FILE__, __LINE__);
    r.work = GetOrCreateWorkMail(aid, r.mid, r.dbid, "Sent", now);
    AddMailCustomerHistories(aid, r.mid, r.dbid, "Sent", now, items, historyUid);
    // Both data files are opened for writing lowest number first, as every
    // process does, so that two of them never wait for each other.
    if (r.dbid < dbid) {
        r.sent = CreateSentMailRecord(aid, r.mid, r.dbid, now);
        r.received = mailApp.GetReceivedMailData(mid, dbid, true);
    } else {
        r.received = mailApp.GetReceivedMailData(mid, dbid, true);
        r.sent = CreateSentMailRecord(aid, r.mid, r.dbid, now);
    }
}

// The personal folder that holds the files of the user's drafts.
void PersonalFileDir(HGeneralSystem& system, HString& out)
{
    HFileListPath path;
    path.components.push_back("personal");
    HString uid;
    uid.Format("%u", CurrentUID(system));
    path.components.push_back(uid);
    path.components.push_back("0");
    if (!MakeFileListPath(path, out, true))
        throw HLRException(LrError::FolderNotCreated, __FILE__, __LINE__);
}

// Body, HTML flag and signature position of a draft-like record.
struct Body {
    HString text;
    bool html = false;
    int position = -1;
};

void BodyOf(HLRSystem& system, uint32_t aid, HObject* record, Body& body)
{
    HMailApplication mailApp(aid, system);
    const HString html = PropertyText(record, MailLogicProp::HtmlData);
    body.html = !html.IsEmpty();
    body.text = body.html ? html : PropertyText(record, MailLogicProp::Data);
    body.position = GetSignaturePos(record, mailApp.GetMailTop(false), body.html);
}

void SendRecord(HLRSystem& system, uint32_t aid, HObject* record, const char* inReplyTo, const char* references,
                const char* directory, HString& messageId)
{
    HMailApplication mailApp(aid, system);
    HLRAttachmentList attachments;
    if (!AttachmentsDisabled(system, aid))
        CollectAttachmentItems(record->GetObject("Files"), attachments);
    Body body;
    BodyOf(system, aid, record, body);
    const HString replyTo = PropertyText(mailApp.GetMailTop(false), MailLogicProp::Reply);
    SendMailWithAccount(system, aid, record->GetProperty(MailLogicProp::ACID).GetDWord(), PropertyText(record, MailLogicProp::From).GetText(),
                        PropertyText(record, MailLogicProp::To).GetText(), PropertyText(record, MailLogicProp::CC).GetText(), PropertyText(record, MailLogicProp::BCC).GetText(),
                        PropertyText(record, MailLogicProp::Subject).GetText(), body.text.GetText(), PropertyText(record, MailLogicProp::Signature).GetText(),
                        body.html, body.position, replyTo.GetText(), inReplyTo, references, messageId, &attachments,
                        directory, nullptr, record->GetProperty(MailLogicProp::Rakuten).GetInt() != 0);
}

// The "Sent" mark and Message-ID of a mail that went out, with the key the
// recording stamps on what it writes and the time from which that can
// stand in the sent list: a recording cut off by a kill is found again by
// them, whether or not the Message-ID is known. id: the draft's or mail's.
void StampSentMarks(HLRSystem& system, HObject* holder, const HString& messageId, uint32_t id)
{
    holder->SetPropertyCString(MailLogicProp::Message_ID, messageId.GetText());
    holder->SetPropertyInt(MailLogicProp::Sent, 1);
    holder->RemoveProperty(MailLogicProp::Sending);
    if (IsBlank(holder->GetProperty(MailLogicProp::RecordKey))) {
        HString key;
        key.Format("%u.%u.%d.%08x", CurrentUID(system), id, system.GetRequestTime(),
                   static_cast<unsigned>(GetRandom()));
        holder->SetPropertyCString(MailLogicProp::RecordKey, key.GetText());
        holder->SetPropertyTimeStamp(MailLogicProp::RecordTime, system.GetRequestTime());
    }
    CommitDurablyAndClose(system);
    platform::FaultPoint("send.marked");
    // The recording takes the shared files again in the usual order.
    system.OpenSharedDatabasesInOrder();
}

// Once a mail may have left, what follows records it: the lock windows grow
// so that a busy file is waited for rather than reported as a failure.
void KeepSendingAfterTransfer(HLRSystem& system)
{
    HSQLiteDatabase::SetMinimumRetrySeconds(kAfterTransferWaitSeconds);
    system.OpenSharedDatabasesInOrder();
}

// What follows a transfer that may have reached the server: a failure to
// record it must not read as if nothing went out, or the user would send
// the mail again. The recording's own refusals (the original in the trash,
// a mail held by another user) keep their codes; any other failure (a
// write, sync or commit that failed, a file still busy) says that the mail
// went out and that its recording is completed by the next run.
template <typename F>
auto AfterTransfer(F f) -> decltype(f())
{
    try {
        return f();
    } catch (const HLRException&) {
        throw;
    } catch (...) {
        throw HLRException(LrError::SentNotRecorded, __FILE__, __LINE__);
    }
}

// The draft's "Sent" mark and Message-ID, durable before any recording, so
// that a recording that fails is repeated without sending again.
void MarkDraftSent(HLRSystem& system, uint32_t aid, uint32_t did, const HString& messageId)
{
    HMailApplication mailApp(aid, system);
    StampSentMarks(system, mailApp.GetPersonalDraft(did), messageId, did);
}

// A waiting mail whose send is under way is named in its application's
// index file from its "Sending" mark on until its recording is whole: a
// kill may cut the recording off after the mail left the waiting list, and
// the routine finds it there (CompleteCutOffSends). Taken out once the
// recording is durable, or with the mark when the server refused the mail.
HObject* FindSendUnderWay(HObject* list, uint32_t mid)
{
    for (HObject* entry : GetCollectionMembers(list))
        if (entry != nullptr && entry->GetProperty(MailLogicProp::MID).GetDWord() == mid)
            return entry;
    return nullptr;
}

void NoteSendUnderWay(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const char* type)
{
    HMailApplication mailApp(aid, system);
    HObject* list = mailApp.GetSendsUnderWay(true);
    HObject* entry = FindSendUnderWay(list, mid);
    if (entry == nullptr) {
        entry = CreateStoredObject("Object", list);
        if (ToCollection(list)->Add(ToPersist(entry)) == 0)
            throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    }
    entry->SetPropertyInt(MailLogicProp::MID, static_cast<int32_t>(mid));
    entry->SetPropertyInt(MailLogicProp::DBID, static_cast<int32_t>(dbid));
    entry->SetPropertyCString(MailLogicProp::Type, type);
    entry->SetPropertyTimeStamp(MailLogicProp::TimeStamp, system.GetRequestTime());
}

// Takes the mail's entry out (read first: most calls find none, and the
// index file is then not locked for nothing).
void DropSendUnderWay(HLRSystem& system, uint32_t aid, uint32_t mid)
{
    HMailApplication mailApp(aid, system);
    HObject* top = mailApp.GetMailIndexTop(false);
    if (FindSendUnderWay(top->GetObject("SendsUnderWay"), mid) == nullptr)
        return;
    HObject* list = mailApp.GetSendsUnderWay(true);
    if (HObject* entry = FindSendUnderWay(list, mid); entry != nullptr)
        ToCollection(list)->RemoveOID(entry->GetOID());
}

// A waiting mail goes out once, with the marks of a personal draft on the
// object that holds it (the stored draft's record, or the reply waiting in
// a received mail): "Sending" reaches the disk with the commit before the
// transfer, "Sent" with the Message-ID right after it. holder(write) gives
// that object; file names its data file, dbid and type ("Draft" or
// "Received") the mail. With cutOffOnly (the routine) a mail that carries
// neither mark is left alone: nothing is sent, false is returned. True once
// the mail went out (now or before).
template <typename Holder, typename Transfer>
bool SendWaitingOnce(HLRSystem& system, uint32_t aid, const HString& file, Holder holder, Transfer transfer,
                     uint32_t mid, uint32_t dbid, const char* type, bool cutOffOnly, HString& messageId)
{
    HMailApplication mailApp(aid, system);
    HObject* marks = holder(false);
    messageId = PropertyText(marks, MailLogicProp::Message_ID);
    if (!IsBlank(marks->GetProperty(MailLogicProp::Sent)))
        return true;
    if (!IsBlank(marks->GetProperty(MailLogicProp::Sending))) {
        // Cut off during the transfer: it may have reached the server, so
        // it counts as sent and is never sent again.
        AfterTransfer([&] {
            KeepSendingAfterTransfer(system);
            StampSentMarks(system, holder(true), messageId, mid);
        });
        return true;
    }
    if (cutOffOnly)
        return false;
    NoteSendUnderWay(system, aid, mid, dbid, type);
    marks = holder(true);
    marks->SetPropertyInt(MailLogicProp::Sending, 1);
    messageId = "";
    try {
        transfer(marks, messageId);
    } catch (...) {
        HString dir;
        mailApp.MakeMailDirName(dir);
        if (GetMailDBGroup(system).IsOpen(dir.GetText(), file.GetText())) {
            // Refused before the commit: the mark never left this request.
            holder(true)->RemoveProperty(MailLogicProp::Sending);
            throw;
        }
        // The server refused the mail: nothing went out.
        KeepSendingAfterTransfer(system);
        holder(true)->RemoveProperty(MailLogicProp::Sending);
        DropSendUnderWay(system, aid, mid);
        CommitDurablyAndClose(system);
        throw;
    }
    AfterTransfer([&] {
        KeepSendingAfterTransfer(system);
        StampSentMarks(system, holder(true), messageId, mid);
    });
    return true;
}

// How many sent mails after the cut-off time are looked through for it.
constexpr int32_t kRecordedScan = 200;

// The sent index entry stamped with key, listed at since or later; null.
HObject* FindRecordedIndex(HLRSystem& system, uint32_t aid, const HString& key, int32_t since)
{
    HMailApplication mailApp(aid, system);
    HObject* map = mailApp.GetSentMap(true);
    HObject* rowSet = map != nullptr ? map->GetObject("RowSet") : nullptr;
    if (rowSet == nullptr)
        return nullptr;
    HValue flag;
    flag.SetInt(0);
    map->SetProperty(MailLogicProp::Reverse, flag);
    HValue rows;
    rows.SetInt(kRecordedScan);
    rowSet->SetProperty(MailLogicProp::HID, HValue());
    rowSet->SetProperty(MailLogicProp::Head, HValue::FromTimeStamp(since));
    rowSet->SetProperty(MailLogicProp::Rows, rows);
    HCollection* list = ToCollection(rowSet);
    HIterator* it = list != nullptr ? list->GetIterator() : nullptr;
    while (it != nullptr && it->HasNext())
        if (HObject* index = it->GetNext(); index != nullptr && PropertyText(index, MailLogicProp::RecordKey).Compare(key.GetText()) == 0)
            return index;
    return nullptr;
}

// The draft leaves the personal store for a recording that is whole: its
// files go where the sent record names them, as the cut-off request would
// have moved them.
void DropRecordedDraft(HLRSystem& system, uint32_t aid, uint32_t did, HObject* record, uint32_t dbid)
{
    HMailApplication mailApp(aid, system);
    HObject* draft = mailApp.GetPersonalDraft(did);
    std::vector<HObject*> copies;
    if (HCollection* files = ToCollection(record->GetObject("Files")); files != nullptr)
        for (HIterator* it = files->GetIterator(); it != nullptr && it->HasNext();)
            copies.push_back(it->GetNext());
    HString directory;
    mailApp.GetSentFileDir(dbid, directory, false);
    HServerFileActions& actions = system.GetFileActions();
    size_t at = 0;
    if (HCollection* files = ToCollection(draft->GetObject("Files")); files != nullptr)
        for (HIterator* it = files->GetIterator(); it != nullptr && it->HasNext(); ++at) {
            HObject* file = it->GetNext();
            HString source;
            HString destination;
            if (file == nullptr || at >= copies.size() || copies[at] == nullptr || !DraftFilePath(system, file->GetOID(), source))
                continue;
            if (record->GetProperty(MailLogicProp::DeleteFiles).GetInt() != 0)
                actions.AddRemove(source);
            else if (BuildFilePath2(destination, directory.GetText(), nullptr,
                                    static_cast<int32_t>(copies[at]->GetOID()), 0))
                actions.AddMove(source, destination);
        }
    ToCollection(mailApp.GetPersonalDrafts())->RemoveOID(draft->GetOID());
}

// A recording cut off by a kill, found by the key and time of the "Sent"
// mark on holder: the sent data record of a whole one (durable, and with it
// every file before it), with its MID and DBID; else null, a half-made one
// (index without data record) taken out so that the mail is recorded anew.
HObject* CutOffRecording(HLRSystem& system, uint32_t aid, HObject* holder, uint32_t& mid, uint32_t& dbid)
{
    HMailApplication mailApp(aid, system);
    const HString key = PropertyText(holder, MailLogicProp::RecordKey);
    if (key.IsEmpty())
        return nullptr;
    const HString messageId = PropertyText(holder, MailLogicProp::Message_ID);
    HObject* index =
        FindRecordedIndex(system, aid, key, holder->GetProperty(MailLogicProp::RecordTime).GetTimeStampRef());
    if (index == nullptr)
        return nullptr;
    mid = index->GetOID();
    dbid = index->GetProperty(MailLogicProp::DBID).GetDWord();
    if (HObject* record = mailApp.FindSentMailData(mid, dbid, false); record != nullptr)
        return record;
    if (!messageId.IsEmpty()) {
        HValue id;
        id.SetString(messageId.GetText());
        ToMap(mailApp.GetSentMessageIDMap(true))->Remove(id, mid);
    }
    const std::vector<uint32_t> mids{mid};
    DropIncompleteMails(system, aid, mids);
    return nullptr;
}

// A recording of this draft cut off by a kill: a whole one only lacks the
// draft's removal. The MID of the whole one, else 0.
uint32_t FinishCutOffRecording(HLRSystem& system, uint32_t aid, uint32_t did)
{
    uint32_t mid = 0;
    uint32_t dbid = 0;
    HObject* record = CutOffRecording(system, aid, HMailApplication(aid, system).GetPersonalDraft(did), mid, dbid);
    if (record == nullptr)
        return 0;
    DropRecordedDraft(system, aid, did, record, dbid);
    return mid;
}

// The recording becomes durable before the draft leaves the personal store:
// every mail file in the order of CloseMailDatabasesInOrder, the sent
// record's data file last; the request's end then drops the draft. The key
// goes on the new index entry of a new mail or reply, and on the data
// record of a stored draft, whose index entry was there before.
void SealRecording(HLRSystem& system, uint32_t aid, uint32_t mid, const HString& key, bool onData)
{
    HMailApplication mailApp(aid, system);
    HObject* index = mailApp.GetMail(mid, true);
    const uint32_t dbid = index->GetProperty(MailLogicProp::DBID).GetDWord();
    if (!key.IsEmpty())
        (onData ? mailApp.GetSentMailData(mid, dbid, true) : index)
            ->SetPropertyCString(MailLogicProp::RecordKey, key.GetText());
    HString last;
    mailApp.MakeSentDBName(dbid, last);
    CloseMailDatabasesInOrder(system, last.GetText(), "send.record");
}

// A stored draft's recording cut off after its data file was written, the
// last one: whole, it only lacks the draft's removal. The MID, else 0.
uint32_t FinishCutOffDraftRecording(HLRSystem& system, uint32_t aid, uint32_t did, uint32_t mid, uint32_t dbid,
                                    const HString& key)
{
    HMailApplication mailApp(aid, system);
    if (key.IsEmpty())
        return 0;
    HObject* record = mailApp.FindSentMailData(mid, dbid, false);
    if (record == nullptr || PropertyText(record, MailLogicProp::RecordKey).Compare(key.GetText()) != 0)
        return 0;
    DropRecordedDraft(system, aid, did, record, dbid);
    return mid;
}

}  // namespace

// ---- sending ----------------------------------------------------------------------------------

void SendPersonalDraft(HLRSystem& system, uint32_t aid, uint32_t did, HString& messageId)
{
    HMailApplication mailApp(aid, system);
    HObject* draft = mailApp.GetPersonalDraft(did);
    if (!IsBlank(draft->GetProperty(MailLogicProp::Sent))) {
        // Sent before: the recording that failed then runs again under the
        // Message-ID the mail went out with.
        messageId = PropertyText(draft, MailLogicProp::Message_ID);
        return;
    }
    if (!IsBlank(draft->GetProperty(MailLogicProp::Sending))) {
        // A transfer that was cut off may have reached the server: sending
        // again could give the recipient a second copy, so the draft counts
        // as sent and is recorded.
        messageId = PropertyText(draft, MailLogicProp::Message_ID);
        AfterTransfer([&] {
            KeepSendingAfterTransfer(system);
            MarkDraftSent(system, aid, did, messageId);
        });
        return;
    }
    // Whatever the request changed before is durable first: the commit that
    // closes every database just before the server is talked to then holds
    // the mark alone, so that a failure of any other file can never leave
    // the mark on the disk of a mail that did not go out (a lock that
    // cannot be had until then answers busy with nothing sent). Its time
    // tells a send still under way in another process from one that was
    // cut off.
    CommitDurablyAndClose(system);
    draft = mailApp.GetPersonalDraft(did);
    draft->SetPropertyInt(MailLogicProp::Sending, 1);
    draft->SetPropertyTimeStamp(MailLogicProp::SendingTime, system.GetRequestTime());
    HString directory;
    PersonalFileDir(system, directory);
    try {
        SendRecord(system, aid, draft, PropertyText(draft, MailLogicProp::In_Reply_To).GetText(),
                   PropertyText(draft, MailLogicProp::References).GetText(), directory.GetText(), messageId);
    } catch (...) {
        HDatabaseEntry& personal = system.GetPersonalDatabase();
        if (personal.database != nullptr && personal.database->IsOpen()) {
            // Refused before the commit: the mark never left this request.
            mailApp.GetPersonalDraft(did)->RemoveProperty(MailLogicProp::Sending);
            throw;
        }
        // The server refused the mail: nothing went out, and the draft may
        // be sent again. Clearing the mark must not fail for a busy file.
        KeepSendingAfterTransfer(system);
        mailApp.GetPersonalDraft(did)->RemoveProperty(MailLogicProp::Sending);
        CommitDurablyAndClose(system);
        throw;
    }
    // The mail went out: from here on a busy file is waited for, never
    // answered as a failure.
    AfterTransfer([&] {
        KeepSendingAfterTransfer(system);
        MarkDraftSent(system, aid, did, messageId);
    });
}

namespace {

// A draft that went out, or may have (its transfer was cut off), and is
// not recorded yet.
bool MarkedSent(HObject* draft)
{
    return !IsBlank(draft->GetProperty(MailLogicProp::Sent)) || !IsBlank(draft->GetProperty(MailLogicProp::Sending));
}

// The recording of a draft that went out: finished when a cut-off one is
// whole, else made (anew); durable, the draft's end last.
uint32_t RecordSentDraft(HLRSystem& system, uint32_t aid, uint32_t did, const HString& t, uint32_t mid, uint32_t dbid,
                         int32_t status, uint32_t nextUid, uint32_t fid, const HString& messageId)
{
    HMailApplication mailApp(aid, system);
    const HString key = PropertyText(mailApp.GetPersonalDraft(did), MailLogicProp::RecordKey);
    if (t.CompareNoCase("Draft") == 0) {
        if (const uint32_t recorded = FinishCutOffDraftRecording(system, aid, did, mid, dbid, key); recorded != 0)
            return recorded;
        const uint32_t sent = RecordSentApplicationDraft(system, aid, did, mid, dbid, fid, messageId.GetText());
        SealRecording(system, aid, sent, key, true);
        return sent;
    }
    if (const uint32_t recorded = FinishCutOffRecording(system, aid, did); recorded != 0)
        return recorded;
    uint32_t sent = 0;
    if (t.CompareNoCase("Received") == 0 || t.CompareNoCase("Forward") == 0)
        sent = RecordSentReply(system, aid, did, t.CompareNoCase("Forward") == 0 ? "Forward" : "Received", mid, dbid,
                               status, nextUid, fid, messageId.GetText());
    else
        sent = RecordSentNewMail(system, aid, did, fid, messageId.GetText());
    SealRecording(system, aid, sent, key, false);
    return sent;
}

}  // namespace

uint32_t SendDraftMail(HLRSystem& system, uint32_t aid, uint32_t did, const char* type, uint32_t mid, uint32_t dbid,
                       int32_t status, uint32_t nextUid, uint32_t fid)
{
    HMailApplication mailApp(aid, system);
    const HString t(type != nullptr ? type : "");
    HObject* draft = mailApp.GetPersonalDraft(did);
    if (!MarkedSent(draft)) {
        CheckMailHandle(system, aid, mid, dbid, type);
        // What the request asks of the recording goes to the disk before the
        // "Sending" mark, so that the routine, when it completes a recording
        // cut off, makes it as asked (a request sent again asks anew).
        draft = mailApp.GetPersonalDraft(did);
        draft->SetPropertyInt(MailLogicProp::SendStatus, status);
        draft->SetPropertyInt(MailLogicProp::SendNextUID, static_cast<int32_t>(nextUid));
        draft->SetPropertyInt(MailLogicProp::SendFID, static_cast<int32_t>(fid));
    } else {
        // The mail went out before (or may have): a recording cut off after
        // the original's file was written has let its handle go, so only
        // another holder stops the recording.
        if (t.CompareNoCase("Received") == 0)
            CheckRecordHandle(system, mailApp.GetReceivedMailData(mid, dbid, false), false);
        else if (t.CompareNoCase("Draft") == 0)
            CheckRecordHandle(system, mailApp.GetSentMailData(mid, dbid, false), false);
    }
    mailApp.CloseMailDataDatabase(type, dbid);
    HString messageId;
    SendPersonalDraft(system, aid, did, messageId);
    // The recorded mail, its list entry and the draft's end are durable
    // before the page goes on: whatever the page does afterwards, a mail
    // that went out stays recorded.
    return AfterTransfer([&] {
        const uint32_t sent = RecordSentDraft(system, aid, did, t, mid, dbid, status, nextUid, fid, messageId);
        CommitDurablyAndClose(system);
        return sent;
    });
}

namespace {

// The waiting mails of application aid whose send was cut off (named in
// its index file, marked at before or earlier), each completed durably
// before the next; one that cannot be keeps no other from it.
void CompleteCutOffWaitingSends(HLRSystem& system, uint32_t aid, int32_t before, HString& errors)
{
    HMailApplication mailApp(aid, system);
    auto failed = [&](int32_t code, uint32_t mid) {
        AppendRecordingError(errors, code, "BS", aid, "MID", mid);
        HSQLiteDatabase::DiscardScope discard;
        system.Close();
    };
    struct Left {
        uint32_t mid;
        uint32_t dbid;
        bool draft;
    };
    std::vector<Left> left;
    try {
        HObject* top = mailApp.OpenMailFile("mindex", false);
        for (HObject* entry : GetCollectionMembers(top != nullptr ? top->GetObject("SendsUnderWay") : nullptr)) {
            if (entry == nullptr)
                continue;
            const HValue& marked = entry->GetProperty(MailLogicProp::TimeStamp);
            if (!marked.IsEmpty() && marked.GetTimeStampRef() > before)
                continue;
            left.push_back({entry->GetProperty(MailLogicProp::MID).GetDWord(),
                            entry->GetProperty(MailLogicProp::DBID).GetDWord(),
                            PropertyText(entry, MailLogicProp::Type).CompareNoCase("Draft") == 0});
        }
        system.Close();
    } catch (const HToolsException& e) {
        failed(e.GetCode(), 0);
        return;
    } catch (const HException&) {
        failed(ServerError::Failed, 0);
        return;
    }
    for (const Left& l : left) {
        try {
            if (l.draft)
                SendWaitingDraft(system, aid, l.mid, l.dbid, true);
            else
                SendWaitingReply(system, aid, l.mid, l.dbid, true);
            CommitDurablyAndClose(system);
            DropSendUnderWay(system, aid, l.mid);
            CommitDurablyAndClose(system);
        } catch (const HToolsException& e) {
            failed(e.GetCode(), l.mid);
        } catch (const HException&) {
            failed(ServerError::Failed, l.mid);
        }
    }
}

// Runs read over the system's files and lets them go; a failure adds its
// line to errors and answers false.
template <typename F>
bool ReadSystemList(HLRSystem& system, F read, HString& errors)
{
    try {
        read();
        system.Commit();
        system.Close();
        return true;
    } catch (const HToolsException& e) {
        AppendSendError(errors, e.GetCode(), 0, 0);
        HSQLiteDatabase::DiscardScope discard;
        system.Close();
        return false;
    }
}

}  // namespace

void CompleteCutOffSends(HLRSystem& system, HString& errors)
{
    // A mark younger than this may belong to a send still under way.
    const int32_t before = system.GetRequestTime() - kSendUnderWaySeconds;
    std::vector<uint32_t> applications;
    if (!ReadSystemList(
            system, [&] { CollectMailApplicationIds(applications); }, errors))
        return;
    for (const uint32_t aid : applications)
        CompleteCutOffWaitingSends(system, aid, before, errors);
    // Without any user's personal database no draft was ever sent.
    HString any;
    system.BuildDatabasePath(any, "personal", 1, nullptr);
    HString folder;
    if (!GetDirectoryName(any, folder) || !IsDirectory(folder.GetText()))
        return;
    std::vector<uint32_t> users;
    if (!ReadSystemList(
            system, [&] { users = GetCollectionMemberIds(system.GetObject("Users")); }, errors))
        return;
    for (const uint32_t uid : users) {
        HString path;
        system.BuildDatabasePath(path, "personal", static_cast<int32_t>(uid), nullptr);
        if (!IsFile(path.GetText()))
            continue;
        system.ActForUser(uid);
        // One user's drafts that cannot be read or recorded keep no other
        // user's from being recorded, nor the routine from its other work.
        auto failed = [&](int32_t code, uint32_t did) {
            AppendSendError(errors, code, uid, did);
            HSQLiteDatabase::DiscardScope discard;
            system.Close();
        };
        struct Left {
            uint32_t aid;
            uint32_t did;
        };
        std::vector<Left> left;
        try {
            for (const uint32_t aid : applications) {
                HString name;
                HMailApplication(aid, system).MakeMailObjectName(name);
                HObject* mail = GetPersonalRoot()->GetObject(name.GetText());
                for (HObject* draft : GetCollectionMembers(mail != nullptr ? mail->GetObject("Drafts") : nullptr)) {
                    if (draft == nullptr || !MarkedSent(draft))
                        continue;
                    const HValue& recorded = draft->GetProperty(MailLogicProp::RecordTime);
                    const HValue& sending = draft->GetProperty(MailLogicProp::SendingTime);
                    const int32_t marked = !recorded.IsEmpty() ? recorded.GetTimeStampRef()
                                           : !sending.IsEmpty() ? sending.GetTimeStampRef()
                                                                : 0;
                    if (marked <= before)
                        left.push_back({aid, draft->GetOID()});
                }
            }
            system.Close();
        } catch (const HToolsException& e) {
            failed(e.GetCode(), 0);
        } catch (const HException&) {
            failed(ServerError::Failed, 0);
        }
        for (const Left& l : left) {
            try {
                HObject* draft = HMailApplication(l.aid, system).GetPersonalDraft(l.did);
                const HString type = PropertyText(draft, MailLogicProp::Type);
                const uint32_t mid = draft->GetProperty(MailLogicProp::MID).GetDWord();
                const uint32_t dbid = draft->GetProperty(MailLogicProp::DBID).GetDWord();
                // As the request that sent it asked; a draft marked before
                // that was kept leaves the original its status and goes to
                // the draft's folder.
                const bool asked = !IsBlank(draft->GetProperty(MailLogicProp::SendStatus));
                const int32_t status = asked ? draft->GetProperty(MailLogicProp::SendStatus).GetInt() : kStatusNotGiven;
                const uint32_t nextUid = asked ? draft->GetProperty(MailLogicProp::SendNextUID).GetDWord() : 0;
                const uint32_t fid = draft->GetProperty(asked ? MailLogicProp::SendFID : MailLogicProp::FID).GetDWord();
                SendDraftMail(system, l.aid, l.did, type.GetText(), mid, dbid, status, nextUid, fid);
            } catch (const HToolsException& e) {
                failed(e.GetCode(), l.did);
            } catch (const HException&) {
                failed(ServerError::Failed, l.did);
            }
        }
    }
    system.ActForUser(0);
}

// ---- recording a personal draft ---------------------------------------------------------------

uint32_t RecordSentNewMail(HLRSystem& system, uint32_t aid, uint32_t did, uint32_t fid, const char* messageId)
{
    HMailApplication mailApp(aid, system);
    HObject* draft = mailApp.GetPersonalDraft(did);
    draft->SetPropertyInt(MailLogicProp::Status, kSent);
    const uint32_t uid = draft->GetProperty(MailLogicProp::UID).GetDWord();
    HLRMailCustomerItems items;
    ParseRecipients(system, aid, items, PropertyText(draft, MailLogicProp::To).GetText());
    const bool dropFiles = FileDeleteFlag(system, aid);
    const int32_t now = system.GetRequestTime();

    HObject* index = AddSentIndexEntry(aid, now);
    const uint32_t mid = index->GetOID();
    const uint32_t dbid = AllocSentDBID(aid);
    index->SetPropertyInt(MailLogicProp::DBID, static_cast<int32_t>(dbid));
    HObject* work = GetOrCreateWorkMail(aid, mid, dbid, "Sent", now);
    AddMailCustomerHistories(aid, mid, dbid, "Sent", now, items, uid);
    HObject* record = CreateSentMailRecord(aid, mid, dbid, now);
    StoreDraftAsSent(system, aid, did, work, record, dropFiles);
    if (IsBlank(mailApp.GetMailTop(false)->GetProperty(MailLogicProp::ViewProperty)))
        AddMailToUserInbox(aid, work, record, CurrentUID(system));
    SetIndexSubjectAndFiles(index, record, false);
    record->SetPropertyInt(MailLogicProp::Status, kSent);
    FileMailInFolder(aid, work, record, fid);
    FinishRecording(system, aid, mid, index, record, items, messageId);
    return mid;
}

uint32_t RecordSentReply(HLRSystem& system, uint32_t aid, uint32_t did, const char* type, uint32_t mid, uint32_t dbid,
                         int32_t status, uint32_t nextUid, uint32_t fid, const char* messageId)
{
    HMailApplication mailApp(aid, system);
    const bool forward = HString(type != nullptr ? type : "").CompareNoCase("Forward") == 0;
    HObject* draft = mailApp.GetPersonalDraft(did);
    draft->SetPropertyInt(MailLogicProp::Status, kSent);
    uint32_t uid = draft->GetProperty(MailLogicProp::UID).GetDWord();
    draft->SetPropertyInt(MailLogicProp::FID, static_cast<int32_t>(fid));
    HLRMailCustomerItems items;
    ParseRecipients(system, aid, items, PropertyText(draft, MailLogicProp::To).GetText());
    const bool dropFiles = FileDeleteFlag(system, aid);
    const int32_t now = system.GetRequestTime();

    ReplyRecords r;
    OpenReplyRecords(system, aid, mid, dbid, items, uid, now, r);
    HObject* received = r.received;
    const int32_t receivedStatus = received->GetProperty(MailLogicProp::Status).GetInt();
    const uint32_t receivedNext = received->GetProperty(MailLogicProp::NextUID).GetDWord();
    if (!received->GetProperty(MailLogicProp::DeleteTime).IsEmpty())
        throw HLRException(LrError::ReceivedMailNotFound, __FILE__, __LINE__);

    const char* typeText = "Reply";
    if (forward) {
        received->SetPropertyInt(MailLogicProp::Forward, 1);
        if (status == kStatusNotGiven || HeldByUser(received) ||
            (status == kWaiting && received->GetObject("Draft") == nullptr)) {
            status = receivedStatus;
            nextUid = receivedNext;
        }
        draft = mailApp.GetPersonalDraft(did);
        if (IsBlank(draft->GetProperty(MailLogicProp::UID)) && status == kFinished)
            if (HObject* user = GetLoginUser(); user != nullptr) {
                uid = user->GetOID();
                draft->SetPropertyInt(MailLogicProp::UID, static_cast<int32_t>(uid));
            }
        typeText = "Forward";
    } else {
        if (received->GetProperty(MailLogicProp::ReplyTime).IsEmpty())
            received->SetPropertyTimeStamp(MailLogicProp::ReplyTime, now);
        // Let go already when a cut-off recording of this reply is made anew.
        if (!IsBlank(received->GetProperty(MailLogicProp::ModifyUID)))
            ReleaseOwnHandle(system, received);
        received->RemoveProperty(MailLogicProp::SetUID);
        received->RemoveProperty(MailLogicProp::SetStatus);
    }
    r.sent->SetPropertyCString(MailLogicProp::Type, typeText);
    draft = mailApp.GetPersonalDraft(did);
    draft->SetPropertyInt(MailLogicProp::NextUID, static_cast<int32_t>(nextUid));

    const bool assigned = ShouldNotifyAssigned(system, aid, received, status, uid);
    const bool toDo = ShouldNotifyToDo(system, aid, received, status, nextUid);
    draft->SetPropertyInt(MailLogicProp::Status, status);
    ApplyDraftManagement(system, aid, did, r.originalWork, received);
    if ((!forward || status == kFinished) && received->GetObject("Draft") != nullptr)
        DeleteReplyDraftFiles(system, aid, dbid, received, nullptr);
    // The thread headers the mail went out with stay on the sent record.
    for (const char* name : {"In-Reply-To", "References"})
        r.sent->SetProperty(name, mailApp.GetPersonalDraft(did)->GetProperty(name));
    StoreDraftAsSentRecord(system, aid, did, r.dbid, r.sent, dropFiles);
    CopyItemValues(aid, received, r.sent);
    r.sent->SetPropertyInt(MailLogicProp::Status, kSent);
    r.sent->SetProperty(MailLogicProp::Quick, received->GetProperty(MailLogicProp::Quick));
    const uint32_t inboxUser = receivedStatus == kFinished || forward
                                   ? CurrentUID(system)
                                   : received->GetProperty(MailLogicProp::UID).GetDWord();
    AddMailToUserInbox(aid, r.work, r.sent, inboxUser);
    FileMailInFolder(aid, r.work, r.sent, fid);
    r.sent->SetPropertyInt(MailLogicProp::FID, static_cast<int32_t>(fid));
    LinkReply(r.originalIndex, r.index);
    SetIndexSubjectAndFiles(r.index, r.sent, false);
    FinishRecording(system, aid, r.mid, r.index, r.sent, items, messageId);

    const char* noticeType = forward ? "Forward" : "Received";
    if (assigned && toDo && uid == nextUid) {
        NotifyAssignedNow(system, aid, uid, mid, dbid, noticeType, true, received);
    } else {
        if (assigned)
            NotifyAssignedNow(system, aid, uid, mid, dbid, noticeType, false, received);
        if (toDo) {
            HObject* again = assigned ? mailApp.FindReceivedMailData(mid, dbid, false) : received;
            NotifyToDoNow(system, aid, nextUid, mid, dbid, noticeType, again != nullptr ? again : received);
        }
    }
    return r.mid;
}

namespace {

// A stored draft whose recording was cut off after the index file was
// written: its index record already stands in the sent list.
bool RecordingCutOff(HObject* index) { return PropertyText(index, MailLogicProp::Type).CompareNoCase("Sent") == 0; }

// The histories a cut-off recording may have left under its time, taken
// out so that the recording made again adds each of them once.
void RemoveCutOffHistories(HLRSystem& system, uint32_t aid, uint32_t mid, int32_t now,
                           const HLRMailCustomerItems& items)
{
    HLRMailCustomerItems added;
    CopyMailCustomerItems(added, items);
    for (HPosition pos = added.GetHeadPosition(); pos;) {
        HLRMailCustomerItem& item = *added.GetNext(pos);
        if (item.cid != 0 || item.ctid != 0)
            continue;
        if (HObject* temp = GetTempCustomerByMail(aid, item.mail.GetText(), false); temp != nullptr) {
            item.ctid = temp->GetOID();
            item.tdbid = temp->GetProperty(MailLogicProp::DBID).GetDWord();
        }
    }
    RemoveMailCustomerHistories(aid, mid, now, added);
}

// The sent time of a stored draft's recording: the time the mail was
// marked as sent, so that a recording made again after a kill writes the
// same keys, and always after the draft's own time, under which its
// histories stand.
int32_t StoredDraftSentTime(HLRSystem& system, HObject* record, HObject* holder)
{
    const HValue& marked = holder->GetProperty(MailLogicProp::RecordTime);
    const int32_t sent = marked.IsEmpty() ? system.GetRequestTime() : marked.GetTimeStampRef();
    const int32_t draft = record->GetProperty(MailLogicProp::TimeStamp).GetTimeStampRef();
    return sent > draft ? sent : draft + 1;
}

// The pass of a stored draft becoming a sent mail (steps shared by the
// personal draft and the waiting draft): histories merged, the records read
// for writing, and a change by another process in between starting the
// pass again. Returns the sent record; index and work by reference.
HObject* OpenStoredDraftForSending(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid,
                                   HLRMailCustomerItems& added, uint32_t uid, int32_t now, bool followRef,
                                   int32_t& update, HObject*& index, HObject*& work)
{
    HMailApplication mailApp(aid, system);
    HObject* record = mailApp.GetSentMailData(mid, dbid, false);
    if (!record->GetProperty(MailLogicProp::DeleteTime).IsEmpty())
        throw HLRException(LrError::StoredDraftNotFound, __FILE__, __LINE__);
    for (;;) {
        update = record->GetProperty(MailLogicProp::Update).GetInt();
        // The histories of the draft stand under its own time, which the
        // data record keeps until the recording is whole.
        const int32_t draftTime = record->GetProperty(MailLogicProp::TimeStamp).GetTimeStampRef();
        HLRMailCustomerItems newItems;
        CopyMailCustomerItems(newItems, added);
        HLRMailCustomerItems old;
        LoadMailCustomerItems(old, record, "Mail");
        mailApp.CloseMailDataDatabase("Sent", dbid);
        ResolveMailCustomerCompanies(aid, newItems);
        ResolveMailCustomerCompanies(aid, old);
        mailApp.CloseMailCustomerDatabaseFile("cindex");
        index = mailApp.GetMail(mid, true);
        work = mailApp.FindWorkMail(mid, true);
        if (index == nullptr || work == nullptr)
            throw HLRException(LrError::StoredDraftNotFound, __FILE__, __LINE__);
        if (RecordingCutOff(index))
            RemoveCutOffHistories(system, aid, mid, now, newItems);
        AddMailCustomerHistoriesMerged(aid, mid, dbid, "Sent", now,
                                       RecordingCutOff(index) ? draftTime
                                                              : index->GetProperty(MailLogicProp::TimeStamp).GetTimeStampRef(),
                                       newItems, old, uid);
        if (followRef)
            if (HTarget* target = ToTarget(index); target != nullptr)
                if (HObject* ref = target->GetRelatedObject("Ref"); ref != nullptr)
                    if (HObject* original = mailApp.FindReceivedMailData(
                            ref->GetOID(), ref->GetProperty(MailLogicProp::DBID).GetDWord(), true))
                        original->SetPropertyInt(MailLogicProp::Forward, 1);
        platform::FaultStep("mail.between-passes", {aid, mid});
        record = mailApp.GetSentMailData(mid, dbid, true);
        if (record->GetProperty(MailLogicProp::Update).GetInt() == update)
            break;
        // Another process changed the mail in between: this pass goes.
        GetMailDBGroup(system).CloseAll();
        record = mailApp.GetSentMailData(mid, dbid, false);
        if (!record->GetProperty(MailLogicProp::DeleteTime).IsEmpty())
            throw HLRException(LrError::StoredDraftNotFound, __FILE__, __LINE__);
    }

    const int32_t old = index->GetProperty(MailLogicProp::TimeStamp).GetTimeStampRef();
    // The index record moves between the maps: taken out without being
    // deleted, then added under the new time. A recording cut off after the
    // index file was written has moved it already, under the same time.
    if (!RecordingCutOff(index) &&
        (ToMap(mailApp.GetDraftsMap(true))->RemoveObject(HValue::FromTimeStamp(old), index) == 0 ||
         ToMap(mailApp.GetSentMap(true))->Add(HValue::FromTimeStamp(now), index) == 0))
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    index->SetPropertyTimeStamp(MailLogicProp::TimeStamp, now);
    auto rekey = [&now](HObject* map, HObject* object) {
        const int32_t from = object->GetProperty(MailLogicProp::TimeStamp).GetTimeStampRef();
        return from == now || ToMap(map)->Rekey(HValue::FromTimeStamp(from), object->GetOID(), HValue::FromTimeStamp(now)) != 0;
    };
    if (!rekey(mailApp.GetWorkMails(true), work) || !rekey(mailApp.GetSentDBMails(dbid, true), record))
        throw HLRException(LrError::GroupIndexEntryNotMoved, __FILE__, __LINE__);
    work->SetPropertyTimeStamp(MailLogicProp::TimeStamp, now);
    record->SetPropertyTimeStamp(MailLogicProp::TimeStamp, now);
    return record;
}

}  // namespace

uint32_t RecordSentApplicationDraft(HLRSystem& system, uint32_t aid, uint32_t did, uint32_t mid, uint32_t dbid,
                                    uint32_t fid, const char* messageId)
{
    HMailApplication mailApp(aid, system);
    HObject* draft = mailApp.GetPersonalDraft(did);
    draft->SetPropertyInt(MailLogicProp::Status, kSent);
    const uint32_t uid = draft->GetProperty(MailLogicProp::UID).GetDWord();
    HLRMailCustomerItems added;
    ParseMailCustomerItems(aid, added, PropertyText(draft, MailLogicProp::To).GetText());
    HLRMailCustomerItems stored;
    CopyMailCustomerItems(stored, added);
    mailApp.CloseMailCustomerDatabaseFile("cmailindex");
    const bool dropFiles = FileDeleteFlag(system, aid);
    const int32_t now =
        StoredDraftSentTime(system, mailApp.GetSentMailData(mid, dbid, false), mailApp.GetPersonalDraft(did));

    int32_t update = 0;
    HObject* index = nullptr;
    HObject* work = nullptr;
    HObject* record = OpenStoredDraftForSending(system, aid, mid, dbid, added, uid, now, true, update, index, work);
    StoreDraftAsSent(system, aid, did, work, record, dropFiles);
    work->SetPropertyCString(MailLogicProp::Type, "Sent");
    index->SetPropertyCString(MailLogicProp::Type, "Sent");
    SetIndexSubjectAndFiles(index, record, true);
    ReleaseOwnHandle(system, record);
    record->RemoveProperty(MailLogicProp::Draft);
    FileMailInFolder(aid, work, record, fid);
    FinishRecording(system, aid, mid, index, record, stored, messageId);
    record->SetPropertyInt(MailLogicProp::Update, update + 1);
    return mid;
}

// ---- waiting mails ----------------------------------------------------------------------------

int32_t SendWaitingMails(HLRSystem& system, uint32_t aid, const std::vector<uint32_t>& mids)
{
    HMailApplication mailApp(aid, system);
    struct Entry {
        uint32_t mid;
        uint32_t dbid;
        HString type;
    };
    std::vector<Entry> entries;
    for (size_t i = 0; i < mids.size() && i < kWaitingPerRequest; ++i) {
        HObject* index = mailApp.GetMail(mids[i], false);
        if (index == nullptr)
            throw HLRException(LrError::MailRecordNotFound, __FILE__, __LINE__);
        entries.push_back({mids[i], index->GetProperty(MailLogicProp::DBID).GetDWord(), PropertyText(index, MailLogicProp::Type)});
    }
    mailApp.CloseMailIndexDatabase();
    for (const Entry& e : entries) {
        if (e.type.CompareNoCase("Draft") == 0)
            SendWaitingDraft(system, aid, e.mid, e.dbid);
        else if (e.type.CompareNoCase("Received") == 0)
            SendWaitingReply(system, aid, e.mid, e.dbid);
        // Each mail that went out is recorded durably before the next, and
        // then no longer under way.
        CommitDurablyAndClose(system);
        DropSendUnderWay(system, aid, e.mid);
        CommitDurablyAndClose(system);
    }
    return mids.size() > kWaitingPerRequest ? 1 : 0;
}

void SendWaitingDraft(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, bool cutOffOnly)
{
    HMailApplication mailApp(aid, system);
    const bool dropFiles = FileDeleteFlag(system, aid);
    HObject* record = mailApp.GetSentMailData(mid, dbid, false);
    // Recorded already (its data file is the last one the recording
    // writes), in the trash, or not waiting: nothing to do.
    if (!record->GetProperty(MailLogicProp::DeleteTime).IsEmpty() || record->GetProperty(MailLogicProp::Status).GetInt() != kWaiting)
        return;
    if (HeldByUser(record))
        throw HLRException(LrError::WaitingMailHeld, __FILE__, __LINE__);
    const uint32_t uid = record->GetProperty(MailLogicProp::UID).GetDWord();
    HString file;
    mailApp.MakeSentDBName(dbid, file);
    HString messageId;
    if (!SendWaitingOnce(
            system, aid, file, [&](bool write) { return mailApp.GetSentMailData(mid, dbid, write); },
            [&](HObject* holder, HString& id) {
                HString directory;
                mailApp.GetSentFileDir(dbid, directory, true);
                SendRecord(system, aid, holder, "", "", directory.GetText(), id);
            },
            mid, dbid, "Draft", cutOffOnly, messageId))
        return;
    // The mail went out (now or before): a failure from here on says so.
    AfterTransfer([&] {
        record = mailApp.GetSentMailData(mid, dbid, false);

        HLRMailCustomerItems added;
        ParseMailCustomerItems(aid, added, PropertyText(record, MailLogicProp::To).GetText());
        HLRMailCustomerItems stored;
        CopyMailCustomerItems(stored, added);
        mailApp.CloseMailCustomerDatabaseFile("cmailindex");
        const int32_t now = StoredDraftSentTime(system, record, record);
        int32_t update = 0;
        HObject* index = nullptr;
        HObject* work = nullptr;
        record = OpenStoredDraftForSending(system, aid, mid, dbid, added, uid, now, false, update, index, work);
        record->SetPropertyInt(MailLogicProp::Status, kSent);
        record->RemoveProperty(MailLogicProp::NextUID);
        for (const char* mark : {"Sent", "RecordKey", "RecordTime"})
            record->RemoveProperty(mark);
        SetIndexSubjectAndFiles(index, record, false);
        work->SetPropertyCString(MailLogicProp::Type, "Sent");
        index->SetPropertyCString(MailLogicProp::Type, "Sent");
        if (dropFiles)
            DeleteSentFiles(system, aid, dbid, record, nullptr);
        for (const char* name : {"Inbox", "Waiting", "ToDo", "Warning"})
            Unlink(work, name);
        AddMailToUserInbox(aid, work, record, uid);
        FileMailInFolder(aid, work, record, record->GetProperty(MailLogicProp::FID).GetDWord());
        FinishRecording(system, aid, mid, index, record, stored, messageId.GetText());
        record->SetPropertyInt(MailLogicProp::Update, update + 1);
        // Every mail file is durable before the next mail, the data record
        // that ends the wait last.
        CloseMailDatabasesInOrder(system, file.GetText(), "send.record");
        CommitDurablyAndClose(system);
    });
}

namespace {

// The received mail's side of a waiting reply's recording: it is answered,
// leaves the waiting lists, and the reply's files go to the sent record's
// copies (taken in the same order) or are removed with the file-delete
// flag; the reply itself goes last.
void SettleWaitingOriginal(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, HObject* received,
                           HObject* sent, uint32_t sentDbid, bool dropFiles, int32_t now)
{
    HMailApplication mailApp(aid, system);
    received->SetPropertyInt(MailLogicProp::Status, kFinished);
    if (received->GetProperty(MailLogicProp::ReplyTime).IsEmpty())
        received->SetPropertyTimeStamp(MailLogicProp::ReplyTime, now);
    if (HObject* work = mailApp.FindWorkMail(mid, true); work != nullptr)
        for (const char* name : {"Inbox", "Waiting", "User", "ToDo", "FolderInbox", "Warning"})
            Unlink(work, name);
    HObject* reply = received->GetObject("Draft");
    std::vector<HObject*> copies;
    ForEachMember(sent->GetObject("Files"), [&](HObject* copy) { copies.push_back(copy); });
    HString receivedDir;
    mailApp.GetReceivedFileDir(dbid, receivedDir, false);
    HString sentDir;
    mailApp.GetSentFileDir(sentDbid, sentDir, false);
    HServerFileActions& actions = system.GetFileActions();
    size_t at = 0;
    ForEachMember(reply != nullptr ? reply->GetObject("Files") : nullptr, [&](HObject* file) {
        const int32_t id = static_cast<int32_t>(file->GetOID());
        if (dropFiles)
            RemoveFileEntry(actions, receivedDir.GetText(), id, 0);
        else if (at < copies.size())
            MoveFileEntry(actions, receivedDir.GetText(), id, 0, sentDir.GetText(),
                          static_cast<int32_t>(copies[at]->GetOID()), 0);
        ++at;
    });
    received->RemoveObject("Draft");
}

// A waiting reply's recording cut off by a kill before the received mail's
// data file, the last one: a whole sent mail only lacks the received side,
// which is settled now. True when settled.
bool FinishCutOffWaitingReply(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, bool dropFiles)
{
    uint32_t sentMid = 0;
    uint32_t sentDbid = 0;
    HObject* sent = CutOffRecording(
        system, aid, HMailApplication(aid, system).GetReceivedMailData(mid, dbid, false)->GetObject("Draft"), sentMid,
        sentDbid);
    if (sent == nullptr)
        return false;
    SettleWaitingOriginal(system, aid, mid, dbid, HMailApplication(aid, system).GetReceivedMailData(mid, dbid, true), sent,
                          sentDbid, dropFiles, sent->GetProperty(MailLogicProp::TimeStamp).GetTimeStampRef());
    return true;
}

}  // namespace

void SendWaitingReply(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, bool cutOffOnly)
{
    HMailApplication mailApp(aid, system);
    const bool dropFiles = FileDeleteFlag(system, aid);
    HObject* received = mailApp.GetReceivedMailData(mid, dbid, false);
    // Recorded already (the received mail's data file is the last one the
    // recording writes), in the trash, or not waiting: nothing to do.
    if (!received->GetProperty(MailLogicProp::DeleteTime).IsEmpty() || received->GetProperty(MailLogicProp::Status).GetInt() != kWaiting)
        return;
    if (HeldByUser(received))
        throw HLRException(LrError::WaitingMailHeld, __FILE__, __LINE__);
    if (received->GetObject("Draft") == nullptr)
        return;
    const uint32_t uid = received->GetProperty(MailLogicProp::UID).GetDWord();
    const HString inReplyTo = PropertyText(received, MailLogicProp::Message_ID);
    HString references;
    MakeReferences(received, references);
    HString file;
    mailApp.MakeReceivedDBName(dbid, file);
    HString messageId;
    if (!SendWaitingOnce(
            system, aid, file,
            [&](bool write) { return mailApp.GetReceivedMailData(mid, dbid, write)->GetObject("Draft"); },
            [&](HObject* holder, HString& id) {
                HString directory;
                mailApp.GetReceivedFileDir(dbid, directory, true);
                SendRecord(system, aid, holder, inReplyTo.GetText(), references.GetText(), directory.GetText(), id);
            },
            mid, dbid, "Received", cutOffOnly, messageId))
        return;
    // The mail went out (now or before): a failure from here on says so.
    AfterTransfer([&] {
        if (FinishCutOffWaitingReply(system, aid, mid, dbid, dropFiles)) {
            CloseMailDatabasesInOrder(system, file.GetText(), "send.record");
            CommitDurablyAndClose(system);
            return;
        }
        received = mailApp.GetReceivedMailData(mid, dbid, false);
        HObject* reply = received->GetObject("Draft");
        const HString key = PropertyText(reply, MailLogicProp::RecordKey);

        HLRMailCustomerItems items;
        ParseRecipients(system, aid, items, PropertyText(reply, MailLogicProp::To).GetText());
        const int32_t now = system.GetRequestTime();
        ReplyRecords r;
        OpenReplyRecords(system, aid, mid, dbid, items, uid, now, r);
        received = r.received;
        reply = received->GetObject("Draft");

        HObject* sent = r.sent;
        sent->SetPropertyInt(MailLogicProp::Status, kSent);
        sent->SetPropertyCString(MailLogicProp::Type, "Reply");
        CopyItemValues(aid, received, sent);
        sent->SetProperty(MailLogicProp::Quick, received->GetProperty(MailLogicProp::Quick));
        for (const char* name :
             {"ACID", "FRID", "From", "To", "CC", "BCC", "Subject", "Data", "HtmlData", "Signature", "SGID", "Rakuten"})
            sent->SetProperty(name, reply->GetProperty(name));
        sent->SetPropertyCString(MailLogicProp::In_Reply_To, inReplyTo.GetText());
        sent->SetPropertyCString(MailLogicProp::References, references.GetText());
        sent->RemoveProperty(MailLogicProp::NextUID);
        r.index->SetProperty(MailLogicProp::Subject, sent->GetProperty(MailLogicProp::Subject));
        if (!key.IsEmpty())
            r.index->SetPropertyCString(MailLogicProp::RecordKey, key.GetText());

        if (HCollection* files = ToCollection(reply->GetObject("Files")); files != nullptr) {
            if (files->GetCount() > 0)
                r.index->SetPropertyInt(MailLogicProp::IsFile, 1);
            ForEachMember(reply->GetObject("Files"), [&](HObject* file) {
                HObject* sentFiles = GetChildObject(sent, "Files", kInterfaceCollection, "List");
                HObject* copy = CreateStoredObject("Object", sentFiles);
                if (ToCollection(sentFiles)->Add(ToPersist(copy)) == 0)
                    throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
                copy->SetProperty(MailLogicProp::FileName, file->GetProperty(MailLogicProp::FileName));
                if (dropFiles)
                    sent->SetPropertyInt(MailLogicProp::DeleteFiles, 1);
            });
        }
        SettleWaitingOriginal(system, aid, mid, dbid, received, sent, r.dbid, dropFiles, now);
        AddMailToUserInbox(aid, r.work, sent, uid);
        FileMailInFolder(aid, r.work, sent, received->GetProperty(MailLogicProp::FID).GetDWord());
        LinkReply(r.originalIndex, r.index);
        FinishRecording(system, aid, r.mid, r.index, sent, items, messageId.GetText());
        // The new sent mail is durable before the received mail stops waiting:
        // a kill in between leaves a recording the next request finishes.
        CloseMailDatabasesInOrder(system, file.GetText(), "send.record");
        CommitDurablyAndClose(system);
    });
}

// ---- automatic mails --------------------------------------------------------------------------

uint32_t SendAutoReplyMail(HLRSystem& system, uint32_t aid, uint32_t acid, HObject* rule, const char* type,
                           uint32_t mid, uint32_t dbid, bool record)
{
    HMailApplication mailApp(aid, system);
    mailApp.GetReceivedDBMails(dbid, true);
    HObject* received = mailApp.FindReceivedMailData(mid, dbid, false);
    if (received == nullptr)
        return 0;
    HObject* account = mailApp.FindMailAccount(acid, false);
    if (account == nullptr)
        throw HLRException(LrError::MailAccountNotFound, __FILE__, __LINE__);
    HObject* provider = account->GetObject("Rakuten");
    const HString subject = PropertyText(rule, MailLogicProp::Subject);
    const HString body = PropertyText(rule, MailLogicProp::Data);
    const HString to = PropertyText(received, MailLogicProp::From);
    HString from = PropertyText(account, MailLogicProp::Address);
    HString originalFrom;
    bool viaProvider = false;
    if (provider != nullptr && HasProviderForwardAddress(to.GetText())) {
        originalFrom = from;
        from = PropertyText(provider, MailLogicProp::Address);
        viaProvider = true;
    }
    const HString inReplyTo = PropertyText(received, MailLogicProp::Message_ID);
    HString references;
    MakeReferences(received, references);
    HString messageId;
    SendAutoMail(system, aid, acid, from.GetText(), to.GetText(), subject.GetText(), body.GetText(), false,
                 inReplyTo.GetText(), references.GetText(), messageId, viaProvider, "auto-replied");
    return RecordAutoSentMail(system, aid, acid, from.GetText(), to.GetText(), "", "", subject.GetText(),
                              body.GetText(), false, type, mid, dbid, messageId.GetText(), record, viaProvider,
                              originalFrom.GetText());
}

uint32_t RecordAutoSentMail(HLRSystem& system, uint32_t aid, uint32_t acid, const char* from, const char* to,
                            const char* cc, const char* bcc, const char* subject, const char* body, bool html,
                            const char* type, uint32_t mid, uint32_t dbid, const char* messageId, bool record,
                            bool provider, const char* originalFrom)
{
    HMailApplication mailApp(aid, system);
    const HString t(type != nullptr ? type : "");
    const bool forward = t.CompareNoCase("Forward") == 0;
    HLRMailCustomerItems items;
    ParseRecipients(system, aid, items, to);
    const int32_t now = system.GetRequestTime();
    uint32_t newMid = 0;
    if (record) {
        ReplyRecords r;
        OpenReplyRecords(system, aid, mid, dbid, items, 0, now, r);
        HObject* received = r.received;
        if (!received->GetProperty(MailLogicProp::DeleteTime).IsEmpty())
            throw HLRException(LrError::ReceivedMailNotFound, __FILE__, __LINE__);
        if (!forward) {
            received->SetPropertyTimeStamp(MailLogicProp::AutoReplyTime, now);
            if (received->GetProperty(MailLogicProp::ReplyTime).IsEmpty())
                received->SetPropertyTimeStamp(MailLogicProp::ReplyTime, now);
            r.sent->SetPropertyCString(MailLogicProp::Type, "Reply");
        } else {
            received->SetPropertyInt(MailLogicProp::Forward, 1);
            r.sent->SetPropertyCString(MailLogicProp::Type, "Forward");
        }
        if (t.CompareNoCase("Received") == 0 && received->GetObject("Draft") != nullptr)
            DeleteReplyDraftFiles(system, aid, dbid, received, nullptr);
        HObject* sent = r.sent;
        sent->SetPropertyInt(MailLogicProp::ACID, static_cast<int32_t>(acid));
        sent->SetPropertyCString(MailLogicProp::From, from);
        sent->SetPropertyCString(MailLogicProp::To, to);
        sent->SetPropertyCString(MailLogicProp::CC, cc != nullptr ? cc : "");
        sent->SetPropertyCString(MailLogicProp::BCC, bcc != nullptr ? bcc : "");
        sent->SetPropertyCString(MailLogicProp::Subject, subject);
        if (html) {
            sent->SetPropertyCString(MailLogicProp::HtmlData, body);
            HString text;
            HtmlToText(body, text);
            sent->SetPropertyCString(MailLogicProp::Data, text.GetText());
        } else {
            sent->SetPropertyCString(MailLogicProp::Data, body);
        }
        CopyItemValues(aid, received, sent);
        sent->SetPropertyInt(MailLogicProp::Status, kSent);
        LinkReply(r.originalIndex, r.index);
        SetIndexSubjectAndFiles(r.index, sent, false);
        FileMailInFolder(aid, r.work, sent, 0);
        if (!Blank(messageId)) {
            sent->SetPropertyCString(MailLogicProp::Message_ID, messageId);
            HValue key;
            key.SetString(messageId);
            ToMap(mailApp.GetSentMessageIDMap(true))->Insert(key, r.index);
        }
        if (provider) {
            sent->SetPropertyInt(MailLogicProp::Rakuten, 1);
            if (!Blank(originalFrom))
                sent->SetPropertyCString(MailLogicProp::FromOrg, originalFrom);
        }
        StoreMailCustomerItems(aid, sent, items, true);
        newMid = r.mid;
    } else if (!forward) {
        if (HObject* received = mailApp.FindReceivedMailData(mid, dbid, true); received != nullptr)
            received->SetPropertyTimeStamp(MailLogicProp::AutoReplyTime, now);
    }

    // Each recipient customer remembers the automatic mails of this run, so
    // that an answer to one of them is not answered automatically again.
    for (HPosition pos = items.GetHeadPosition(); pos;) {
        HLRMailCustomerItem* item = items.GetNext(pos);
        HObject* entry = nullptr;
        if (item->cid != 0 && item->cdbid != 0)
            entry = GetCustomerMailEntry(aid, item->cid, item->cdbid, true, true);
        else if (!item->mail.IsEmpty())
            entry = GetTempCustomerMailEntryByMail(aid, item->mail.GetText(), true);
        if (entry == nullptr)
            continue;
        if (entry->GetProperty(MailLogicProp::AutoSentTimeStamp).IsEmpty() ||
            entry->GetProperty(MailLogicProp::AutoSentTimeStamp).GetTimeStampRef() != now) {
            entry->SetPropertyTimeStamp(MailLogicProp::AutoSentTimeStamp, now);
            if (HVector* ids = ToVector(entry->GetObject("AutoSentMessageIDs")); ids != nullptr)
                ids->RemoveAll();
        }
        HObject* ids = GetChildObject(entry, "AutoSentMessageIDs", kInterfaceVector, "Items");
        HValue id;
        id.SetString(messageId != nullptr ? messageId : "");
        ToVector(ids)->Add(id);
    }
    WriteSendLog(system, aid, newMid, messageId);
    return newMid;
}
