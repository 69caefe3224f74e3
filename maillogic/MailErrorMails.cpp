/*
 * Keeps the stored list of error mails in step with what receiving runs meet, and deletes such
 * messages from their mail servers on request. A run first loads the keys stored before it, then
 * fills an item from the header of each refused message, records the items account by account, and
 * at the end prunes stored records whose keys it did not produce. HLRErrorMailKeys carries this
 * state between the steps, so pruning must follow the recording of the accounts. Deletion works
 * the other way round: it starts from record ids, finds the messages by UID on the servers and
 * then drops the records.
 */
#include "maillogic/MailErrorMails.h"

#include <string.h>

#include <algorithm>
#include <set>

#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "core/HByteBuffer.h"
#include "core/HException.h"
#include "core/HHttpRequest.h"
#include "core/HStdioFile.h"
#include "core/HValue.h"
#include "maillogic/PropertyNames.h"
#include "mailnet/CMimeEntity.h"
#include "mailnet/CRecvMail.h"
#include "mailnet/HMailCore.h"
#include "mailnet/MailDate.h"
#include "maillogic/HMailReceive.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailServerConfig.h"
#include "mailstore/MailSystemLogic.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"
#include "system/SystemAccess.h"

namespace {

// Gives a header's text after CleanMailText, or an empty string when the header is missing or has
// no data, so callers need no error path of their own.
HString HeaderText(CMimeEntity& entity, const char* name, int addressFlag)
{
    HByteBuffer value;
    if (!entity.GetHeader(name, addressFlag, value, nullptr) || value.data == nullptr)
        return HString();
    HString text(reinterpret_cast<const char*>(value.data), static_cast<int>(value.length));
    CleanMailText(text);
    return text;
}

// Builds the text that identifies a message across runs: account 7 with UID "ab12" gives "7-ab12".
// A null uid counts as an empty one. The account is part of the key because two servers may hand
// out the same UID.
std::string KeyOf(uint32_t acid, const char* uid)
{
    HString key;
    key.Format("%lu-%s", static_cast<unsigned long>(acid), uid != nullptr ? uid : "");
    return key.GetText();
}

// The list for reading: null until it exists (a change to a file opened
// for reading could never be committed).
HObject* ExistingErrorMails(HLRSystem& system, uint32_t aid)
{
    HMailApplication mailApp(aid, system);
    return mailApp.GetMailIndexTop(false)->GetObject("ErrorMails");
}

// Drops the records of ids from "ErrorMails".
void RemoveErrorMailRecords(HLRSystem& system, uint32_t aid, const std::vector<uint32_t>& ids)
{
    HMailApplication mailApp(aid, system);
    // Tested before GetErrorMailList(true), so with nothing to remove the list is not opened for
    // writing.
    if (ids.empty())
        return;
    HCollection* list = ToCollection(mailApp.GetErrorMailList(true));
    for (uint32_t id : ids)
        list->RemoveOID(id);
}

}  // namespace

bool ReadErrorMailHeader(HLRSystem& system, CRecvMail& client, int i, HItems<HLRErrorMailData>& items, int32_t reason)
{
    // The item joins the list before the header is fetched, so a failed fetch still leaves
    // RecordErrorMails something to store.
    HLRErrorMailData* item = items.AddNew();
    item->number = static_cast<uint32_t>(i);
    item->reason = reason;
    item->timeStamp = system.GetRequestTime();
    CMimeEntity entity;
    if (!client.GetHeader(i, &entity))
        return false;
    HString date = HeaderText(entity, "Date", 0);
    int32_t stamp = 0;
    // Only a date that ParseMailDate accepts replaces the request time set above.
    if (date.GetLength() > 0 && ParseMailDate(stamp, date))
        item->timeStamp = stamp;
    item->from = HeaderText(entity, "From", 1);
    item->subject = HeaderText(entity, "Subject", 0);
    return true;
}

void LoadErrorMailKeys(HLRSystem& system, uint32_t aid, HLRErrorMailKeys& keys)
{
    keys.old.clear();
    keys.produced.clear();
    for (HObject* record : GetCollectionMembers(ExistingErrorMails(system, aid))) {
        const std::string key =
            KeyOf(record->GetProperty(MailLogicProp::ACID).GetDWord(), record->GetProperty(MailLogicProp::UID).GetText().GetText());
        // emplace does not overwrite, which is what keeps the first record when two share a key.
        keys.old.emplace(key, record->GetOID());
    }
}

void RecordErrorMails(HLRSystem& system, uint32_t aid, uint32_t acid, const char* const* uids, const int32_t* sizes,
                      HItems<HLRErrorMailData>& items, HLRErrorMailKeys& keys)
{
    HMailApplication mailApp(aid, system);
    HObject* top = mailApp.GetMailIndexTop(true);
    if (HObject* user = system.IsLoggedIn() ? system.GetCurrentUser() : nullptr; user != nullptr)
        top->SetPropertyInt(MailLogicProp::ErrorUID, static_cast<int32_t>(user->GetOID()));
    else
        top->SetProperty(MailLogicProp::ErrorUID, HValue::GetEmptyValue());
    HObject* list = mailApp.GetErrorMailList(true);
    HCollection* records = ToCollection(list);
    for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
        const HLRErrorMailData& item = *items.GetNext(pos);
        // item.number indexes uids and sizes alike, so both arrays must belong to the connection
        // the items were read from.
        const char* uid = uids[item.number];
        if (uid == nullptr)
            uid = "";
        const std::string key = KeyOf(acid, uid);
        // The key counts as produced even when its record already exists; otherwise
        // PruneErrorMails would take that record for stale and remove it.
        keys.produced.push_back(key);
        if (keys.old.count(key) != 0)
            continue;
        HObject* record = CreateStoredObject("Object", list);
        records->Add(ToPersist(record));
        record->SetPropertyInt(MailLogicProp::Size, sizes != nullptr ? sizes[item.number] : 0);
        record->SetPropertyCString(MailLogicProp::UID, uid);
        record->SetPropertyTimeStamp(MailLogicProp::TimeStamp, item.timeStamp);
        record->SetPropertyString(MailLogicProp::From, item.from);
        record->SetPropertyString(MailLogicProp::Subject, item.subject);
        record->SetPropertyInt(MailLogicProp::ACID, static_cast<int32_t>(acid));
        record->SetPropertyInt(MailLogicProp::Reason, item.reason);
    }
}

void PruneErrorMails(HLRSystem& system, uint32_t aid, const HLRErrorMailKeys& keys)
{
    // With old keys "7-a" and "7-b" and only "7-b" produced, the record of "7-a" goes. A run that
    // produced nothing removes every record in keys.old.
    const std::set<std::string> produced(keys.produced.begin(), keys.produced.end());
    std::vector<uint32_t> stale;
    for (const auto& [key, id] : keys.old)
        if (produced.count(key) == 0)
            stale.push_back(id);
    RemoveErrorMailRecords(system, aid, stale);
}

void DeleteErrorMailsFromServer(HLRSystem& system, int AID, const std::vector<uint32_t>& ids)
{
    const uint32_t aid = static_cast<uint32_t>(AID);
    HMailApplication mailApp(aid, system);
    // Only the lock of the receiving run: a deletion must not run beside a
    // run that may be downloading the same messages.
    HStdioFile lock;
    if (!OpenReceiveProgressFile(aid, lock))
        throw HLRException(LrError::ReceiveRunning, __FILE__, __LINE__);
    if (ids.empty())
        return;
    // What the later steps need is copied out of the records as plain values, because the
    // databases are closed before the servers are contacted. Ids of 0 and ids without a record are
    // passed over silently.
    std::vector<HLRErrorMailInfo> infos;
    {
        HCollection* records = ToCollection(ExistingErrorMails(system, aid));
        for (uint32_t id : ids) {
            HObject* record = id != 0 && records != nullptr ? records->GetObjectByOID(id) : nullptr;
            if (record == nullptr)
                continue;
            HLRErrorMailInfo info;
            info.recordId = id;
            info.acid = record->GetProperty(MailLogicProp::ACID).GetDWord();
            info.uid = record->GetProperty(MailLogicProp::UID).GetText();
            infos.push_back(info);
        }
    }
    HItems<HLRAccountItem> accounts;
    HItems<HLRMailServerItem> servers;
    mailApp.LoadReceiveAccounts(accounts, servers);
    // Ends the database work before the network phase; RemoveErrorMailRecords opens the list again
    // at the end.
    CommitAndCloseDatabases(system);

    for (HPosition pos = accounts.GetHeadPosition(); pos != nullptr;) {
        HLRAccountItem& account = *accounts.GetNext(pos);
        const std::unique_ptr<CRecvMail> connection = MakeReceiveClient(account);
        CRecvMail& client = *connection;
        HString logPath;
        const bool logging = GetReceiveLogPath(system, logPath, aid, true);
        if (!InitWinsock())
            throw HMailException(MailNetError::SocketStartFailed, __FILE__, __LINE__);
        const int count = client.Open(logging ? logPath.GetText() : nullptr);
        if (count > 0) {
            const char* const* uids = client.GetUIDList();
            if (uids == nullptr) {
                client.Quit();
                throw HLRException(LrError::ReceiveRunning, __FILE__, __LINE__);
            }
            for (HLRErrorMailInfo& info : infos) {
                // A record without an account id is looked for on every account, any other only on
                // its own.
                if (info.acid != 0 && info.acid != account.acid)
                    continue;
                for (int i = 0; i < count; ++i) {
                    if (uids[i] == nullptr || strcmp(uids[i], info.uid.GetText()) != 0)
                        continue;
                    // The position in the UID list is also the message index that Delete takes. A
                    // UID that is not listed leaves result at 0.
                    info.result = client.Delete(&i, 1) ? 1 : -1;
                    break;
                }
            }
            client.Quit();
            continue;
        }
        if (const int code = client.GetErrorCode(); code != 0) {
            const char* reply = client.GetReplyString();
            if (reply != nullptr && *reply != '\0')
                SetReplyString(system, reply);
            if (client.GetSSLErrorCode() != 0)
                SetSSLDetail(system, client.GetSSLErrorCode(), client.GetSSLErrorText(), client.GetSSLProtocol(),
                             client.GetSSLCipher());
            RaiseMailError(code, MailNetError::ReceiveFailed);
        }
        client.Quit();
    }

    std::vector<uint32_t> done;
    // Results 1 and 0 both pass, since a message that is gone needs no record; -1 keeps the
    // record, so the deletion can be asked for again.
    for (const HLRErrorMailInfo& info : infos)
        if (info.result >= 0)
            done.push_back(info.recordId);
    RemoveErrorMailRecords(system, aid, done);
}
