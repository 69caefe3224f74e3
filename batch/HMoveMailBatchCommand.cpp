#include "batch/HMoveMailBatchCommand.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "batch/PropertyNames.h"
#include "core/BuildVersion.h"
#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerEditing.h"
#include "addressbook/CustomerHistory.h"
#include "addressbook/CustomerIndexes.h"
#include "addressbook/CustomerRelinking.h"
#include "app/ArchiveStorages.h"
#include "app/HLRInner.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "batch/BatchOptionWalk.h"
#include "batch/BatchFailure.h"
#include "batch/VerifiedCopy.h"
#include "core/FileSystem.h"
#include "core/HDatabaseBuffer.h"
#include "core/HException.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HSQLiteDatabase.h"
#include "server/HCGIArgs.h"
#include "server/HGeneralServer.h"
#include "system/SystemAccess.h"
#include "system/SystemDirectories.h"
#include "platform/PlatformFault.h"

// A customer of the target that takes over the history of a source
// customer (old ids) or of a mail address.
struct HMoveMatch {
    uint32_t cid = 0;
    uint32_t dbid = 0;
    uint32_t companyId = 0;
    uint32_t companyDb = 0;
    uint32_t oldCid = 0;
    uint32_t oldDbid = 0;
    HString mail;
};

struct HMoveSourceCard {
    uint32_t cid = 0;
    uint32_t dbid = 0;
    uint32_t companyId = 0;
    uint32_t companyDb = 0;
};

namespace {

// Archive strings longer than this are taken as damage while moving.
constexpr int32_t kMoveMaxStringLength = 64 * 1024 * 1024;
// How often the long loops look at the task's "Stop".
constexpr int32_t kStopCheckSeconds = 10;
constexpr int kRetryTries = 5;
constexpr int kRetryMilliseconds = 100;
// Reads of "Stop" while the database is busy (code 102).
constexpr int kStopReadAttempts = 6;
constexpr int kBusyCode = 102;

uint32_t DWord(HObject* object, const char* name) { return object->GetProperty(name).GetDWord(); }

bool ListHolds(HObject* list, uint32_t oid)
{
    HCollection* collection = list != nullptr ? ToCollection(list) : nullptr;
    return collection != nullptr && collection->GetObjectByOID(oid) != nullptr;
}

bool WorkSpaceListHolds(uint32_t wid) { return wid != 0 && ListHolds(GetWorkSpaceList(), wid); }

bool IsMovingMail(uint32_t wid, uint32_t aid)
{
    HObject* workspace = WorkSpaceListHolds(wid) ? GetWorkSpace(wid) : nullptr;
    return workspace != nullptr && aid != 0 && ListHolds(workspace->GetObject("MovingMails"), aid);
}

HString NameOf(HObject* object)
{
    return object != nullptr ? object->GetProperty(BatchProp::Name).GetText() : HString();
}

// The target customer an address index entry names, with its company.
bool MatchOfIndexEntry(uint32_t toWid, HObject* entry, HMoveMatch& match)
{
    if (entry == nullptr)
        return false;
    const uint32_t cid = DWord(entry, "CID");
    HObject* card = FindCustomerCard(toWid, false, cid);
    if (card == nullptr)
        return false;
    match.cid = cid;
    match.dbid = DWord(card, "DBID");
    match.companyId = DWord(card, "CompanyID");
    match.companyDb = DWord(card, "CompanyDB");
    return true;
}

std::string JoinLines(const std::vector<HString>& texts)
{
    std::string joined;
    for (const HString& text : texts) {
        if (!joined.empty())
            joined += "\n";
        joined += text.GetText();
    }
    return joined;
}

}  // namespace

HMoveMailBatchCommand::HMoveMailBatchCommand(HLRSystem& system, const char* name) : HBatchCommandBase(system, name, 10)
{
    m_maintenance = 1;
    m_leaveMaintenanceOnFailure = 1;
    m_noResultFile = 1;
}

HMoveMailBatchCommand::HMoveMailBatchCommand(HLRSystem& system, const char* name, uint32_t taskId)
    : HBatchCommandBase(system, name, 10), m_taskId(taskId)
{
    // Web requests go on while a queued move runs: the application itself
    // is out of reach in "MovingMails".
    m_maintenance = 0;
    m_leaveMaintenanceOnFailure = 1;
    m_noResultFile = 1;
    LoadMoveTask();
}

int32_t HMoveMailBatchCommand::ParseArgs(HCGIArgs& args)
{
    const int32_t base = HBatchCommandBase::ParseArgs(args);
    if (base != 1)
        return base;
    if (m_server == nullptr || !m_server->IsBatch())
        return 1;
    ReadOptions(args, {{.name = "-wid", .id = &m_fromWid},
                       {.name = "-towid", .id = &m_toWid},
                       {.name = "-aid", .id = &m_aid},
                       {.name = "-C", .flag = &m_createCustomer}});
    return 1;
}

bool HMoveMailBatchCommand::Execute(HGeneralServer&, HCGIArgs&)
{
    if (!CanExecute()) {
        LogError(false, "Cannot execute %s, the system is in maintenance by another task", GetName().GetText());
        return false;
    }
    return RunMove();
}

void HMoveMailBatchCommand::Finish()
{
    RemoveStatusFileUnlessInterrupted();
    HBatchCommandBase::Finish();
}

// ---- folders and the system database ----------------------------------------------

void HMoveMailBatchCommand::GetMailDirectory(HString& out) const
{
    HString name;
    HMailApplication(m_aid).MakeMailDirName(name);
    out.Format("%s%s/%s", GetUserDataDirectory().GetText(), "lr/data", name.GetText());
}

void HMoveMailBatchCommand::GetBackupDirectory(HString& out) const
{
    HString name;
    name.Format("%s%d_bak", "mail", static_cast<int>(m_aid));
    out.Format("%s%s/%s", GetUserDataDirectory().GetText(), "lr/data", name.GetText());
}

void HMoveMailBatchCommand::EnterWriteMode()
{
    HLRSystem& system = m_system;
    // The move writes the application's files and the customer files of
    // both workspaces under the system's file: their folders come first.
    system.DeclareApplicationWrite(m_aid);
    system.DeclareWorkSpaceWrite(m_fromWid);
    system.DeclareWorkSpaceWrite(m_toWid);
    HDatabaseEntry* entry = system.FindDatabase("lr");
    if (entry == nullptr || entry->mode == HDatabaseEntry::kReadWrite)
        return;
    if (entry->database->IsOpen())
        entry->database->Close();
    entry->mode = HDatabaseEntry::kReadWrite;
}

void HMoveMailBatchCommand::CommitAndClose()
{
    HLRSystem& system = m_system;
    system.Commit();
    system.Close();
    system.SetDatabaseMode("lr", HDatabaseEntry::kReadOnly);
    // Every commit of a move is a point where the next run must find the
    // application whole in one workspace, or able to finish the move.
    platform::FaultPoint("movemail.commit");
}

bool HMoveMailBatchCommand::PeriodicStopCheck(int32_t& last, bool commit)
{
    const int32_t now = GetCurrentTimeStamp();
    if (now - last < kStopCheckSeconds)
        return true;
    last = now;
    if (commit)
        CommitAndClose();
    return CheckMoveStop(true);
}

bool HMoveMailBatchCommand::RemoveBackupDirectory()
{
    HString backup;
    GetBackupDirectory(backup);
    if (!IsDirectory(backup.GetText()))
        return true;
    LogInfo("Remove backup...");
    if (!DeleteDirectoryRetry(backup.GetText(), true, kRetryTries, kRetryMilliseconds))
        return false;
    platform::FaultPoint("movemail.backup-removed");
    LogInfo("Remove backup OK");
    return true;
}

// ---- the task ---------------------------------------------------------------------

bool HMoveMailBatchCommand::LoadMoveTask()
{
    HObject* task = m_taskId != 0 ? GetMoveMailTask(m_taskId) : nullptr;
    if (task == nullptr)
        return false;
    const uint32_t from = DWord(task, "WID");
    const uint32_t to = DWord(task, "ToWID");
    const uint32_t aid = DWord(task, "AID");
    const int32_t create = task->GetProperty(BatchProp::CreateCustomer).GetInt();
    // A move that got past its start carries its values as they are: its
    // rollback or its completion needs them even where the application is
    // no longer in "MovingMails" (status 8) or a workspace went away.
    const bool started = !task->GetProperty(BatchProp::Status).IsEmpty();
    const bool usable = from != 0 && to != 0 && aid != 0 && from != to && IsMovingMail(from, aid);
    if (!usable && !started)
        return false;
    m_fromWid = from;
    m_aid = aid;
    m_createCustomer = create;
    m_toWid = WorkSpaceListHolds(to) || started ? to : 0;
    return usable;
}

bool HMoveMailBatchCommand::SetMoveStatus(int32_t status)
{
    EnterWriteMode();
    if (status < 8 && !CheckMoveStop(false))
        return false;
    if (HObject* task = m_taskId != 0 ? GetMoveMailTask(m_taskId) : nullptr) {
        if (status == 12 && task->GetProperty(BatchProp::Error).GetText().IsEmpty()) {
            ToCollection(GetMoveMailTaskList())->RemoveOID(m_taskId);
        } else {
            HValue now;
            now.SetTimeStamp(GetCurrentTimeStamp());
            task->SetProperty(BatchProp::TimeStamp, now);
            task->SetPropertyInt(BatchProp::Status, status);
        }
    }
    CommitAndClose();
    platform::FaultStep("movemail.status", {status});
    return true;
}

bool HMoveMailBatchCommand::CheckMoveStop(bool close)
{
    bool goOn = true;
    for (int attempt = 1; attempt <= kStopReadAttempts; ++attempt) {
        try {
            HObject* task = m_taskId != 0 ? GetMoveMailTask(m_taskId) : nullptr;
            if (task != nullptr && task->GetProperty(BatchProp::Stop).GetInt() != 0) {
                LogInfo("Stop");
                goOn = false;
            }
            break;
        } catch (const HToolsException& e) {
            // Another process holds the database: read again. Any other
            // failure lets the move go on; the next step will meet it.
            if (e.GetCode() != kBusyCode)
                break;
            if (HDatabaseEntry* entry = m_system.FindDatabase("lr"))
                if (entry->database->IsOpen())
                    entry->database->Close();
        }
    }
    if (close)
        if (HDatabaseEntry* entry = m_system.FindDatabase("lr"))
            if (entry->database->IsOpen())
                entry->database->Close();
    return goOn;
}

void HMoveMailBatchCommand::WriteMoveLog(int32_t code, const char* text)
{
    // Failures are recorded in batch runs too: a failed move must leave a
    // trace in the list the administrator reads.
    EnterWriteMode();
    HObject* task = m_taskId != 0 ? GetMoveMailTask(m_taskId) : nullptr;
    HObject* list = GetMoveMailLogList();
    HObject* record = CreateStoredObject("Object", list);
    ToCollection(list)->AddObject(record);
    record->SetPropertyString(BatchProp::FromWSName, NameOf(m_fromWid != 0 ? GetWorkSpace(m_fromWid) : nullptr));
    record->SetPropertyString(BatchProp::ToWSName, NameOf(m_toWid != 0 ? GetWorkSpace(m_toWid) : nullptr));
    record->SetPropertyString(BatchProp::ApplicationName, NameOf(m_aid != 0 ? GetSystemObject(m_aid) : nullptr));
    if (task != nullptr)
        record->SetProperty(BatchProp::STime, HValue(task->GetProperty(BatchProp::STime)));
    HValue now;
    now.SetTimeStamp(GetCurrentTimeStamp());
    record->SetProperty(BatchProp::ETime, now);
    record->SetPropertyInt(BatchProp::CreateCustomer, m_createCustomer);
    record->SetPropertyInt(BatchProp::FromWID, static_cast<int32_t>(m_fromWid));
    record->SetPropertyInt(BatchProp::ToWID, static_cast<int32_t>(m_toWid));
    record->SetPropertyInt(BatchProp::AID, static_cast<int32_t>(m_aid));
    record->SetPropertyCString(BatchProp::Version, kBuildNumber);
    const bool failed = code > 0 || (text != nullptr && *text != '\0');
    record->SetPropertyCString(BatchProp::Result, failed ? "Error" : "End");
    if (code > 0)
        record->SetPropertyInt(BatchProp::ErrorCode, code);
    if (text != nullptr && *text != '\0')
        record->SetPropertyCString(BatchProp::Error, text);
}

bool HMoveMailBatchCommand::FinishLeftTasks()
{
    const uint32_t savedTask = m_taskId;
    const uint32_t savedFrom = m_fromWid;
    const uint32_t savedTo = m_toWid;
    const uint32_t savedAid = m_aid;
    const int32_t savedCreate = m_createCustomer;

    std::vector<uint32_t> ids;
    for (HObject* task : GetCollectionMembers(GetMoveMailTaskList()))
        ids.push_back(task->GetOID());
    bool rolledBack = false;
    for (uint32_t id : ids) {
        m_taskId = id;
        m_fromWid = m_toWid = m_aid = 0;
        m_createCustomer = 0;
        LoadMoveTask();
        HObject* task = GetMoveMailTask(id);
        if (task == nullptr)
            continue;
        if (task->GetProperty(BatchProp::Status).GetInt() == 8) {
            LogInfo("Complete left task(%d)", static_cast<int>(id));
            if (RemoveBackupDirectory())
                SetMoveStatus(12);
        } else {
            LogInfo("Rollback left task(%d)", static_cast<int>(id));
            RollbackMove();
            rolledBack = true;
        }
    }

    m_taskId = savedTask;
    m_fromWid = savedFrom;
    m_toWid = savedTo;
    m_aid = savedAid;
    m_createCustomer = savedCreate;
    return rolledBack;
}

// ---- the move -----------------------------------------------------------------------

namespace {

// A named step of the move just done (its work committed): a test may kill
// the run there or make the step fail, which the move takes as any failed
// step.
void StepDone(const char* step)
{
    if (platform::FaultPoint(step))
        throw HBatchStepFailure(step);
}

}  // namespace

// The steps: QueueFromConsole, then (a task past the move only finishes,
// a bad target or an earlier attempt rolls back first) MakeBackup, the
// customer histories (FindCustomerMatches, CopyUnmatchedCustomers or
// UnlinkUnmatchedCustomers, RemoveLinkFiles, RelinkCustomers), the address
// histories, HandOver and the backup's removal. Each step's work is
// committed with the task's status before the next begins; the recovery of
// every step before HandOver is RollbackMove, after it FinishMovedTask.
bool HMoveMailBatchCommand::RunMove()
{
    // Damaged data shows as an error instead of a huge allocation.
    SetArchiveMaxStringLength(kMoveMaxStringLength);
    SetArchiveStrictMode(1);
    const bool console = m_taskId == 0 && m_server != nullptr && !m_server->IsCloud() && m_server->IsBatch();
    if (console && !QueueFromConsole())
        return false;

    HObject* task = m_taskId != 0 ? GetMoveMailTask(m_taskId) : nullptr;
    if (task == nullptr)
        return false;
    const HValue& statusValue = task->GetProperty(BatchProp::Status);
    const bool started = !statusValue.IsEmpty();
    const int32_t status = statusValue.GetInt();
    const bool stop = task->GetProperty(BatchProp::Stop).GetInt() != 0;

    // A move that reached status 8 is done but for its backup; nothing is
    // moved again. This comes before the target checks and the stop
    // request: the application now belongs to the target, and neither a
    // full target nor a late "Stop" may put the old folder back under it.
    if (status == 8) {
        FinishMovedTask();
        return false;
    }
    if (!TargetAccepts())
        return false;
    if (stop || status == 11) {
        RollbackMove();
        return true;
    }
    if (started) {
        LogInfo("Rollback Start...");
        MarkRollbackAndRestore(status, 10);
        LogInfo("Rollback OK");
        CommitAndClose();
    }
    if (!WorkSpaceListHolds(m_fromWid) || !WorkSpaceListHolds(m_toWid) || !IsMovingMail(m_fromWid, m_aid))
        return false;
    return MoveOrRollBack();
}

bool HMoveMailBatchCommand::QueueFromConsole()
{
    HCollection* tasks = ToCollection(GetMoveMailTaskList());
    if (tasks != nullptr && tasks->GetCount() > 0 && FinishLeftTasks())
        return false;
    if (m_fromWid == 0 || m_toWid == 0 || m_aid == 0 || m_fromWid == m_toWid)
        return false;
    if (GetWorkSpace(m_fromWid) == nullptr || GetWorkSpace(m_toWid) == nullptr)
        throw HLRException(LrError::BadScale, __FILE__, __LINE__);
    std::fputs("[S]: Start / [Q]: Quit\n> ", stdout);
    std::fflush(stdout);
    for (;;) {
        const int c = std::getchar();
        // Without an answer (end of input) nothing is done.
        if (c == EOF || c == 'Q' || c == 'q')
            return false;
        if (c == 'S' || c == 's')
            break;
        if (c == '\n')
            continue;
        std::fputs("\n[S]: Start / [Q]: Quit\n> ", stdout);
        std::fflush(stdout);
    }
    EnterWriteMode();
    m_taskId = AddMoveMailTaskEntry(m_fromWid, m_aid, m_toWid, m_createCustomer)->GetOID();
    CommitAndClose();
    StepDone("movemail.queued");
    return true;
}

void HMoveMailBatchCommand::FinishMovedTask()
{
    if (RemoveBackupDirectory())
        SetMoveStatus(12);
}

bool HMoveMailBatchCommand::TargetAccepts()
{
    int32_t targetError = 0;
    if (m_toWid == 0 || GetWorkSpace(m_toWid) == nullptr)
        targetError = LrError::WorkspaceNotFound;
    else if (IsDisableToAddMailSystem(m_toWid))
        targetError = LrError::ArchiveTargetFull;
    if (targetError == 0)
        return true;
    WriteFailureLog(targetError, nullptr);
    RollbackMove();
    return false;
}

bool HMoveMailBatchCommand::MoveOrRollBack()
{
    LogInfo("Move mail application(%d) to system(%d) from system(%d)", static_cast<int>(m_aid),
            static_cast<int>(m_toWid), static_cast<int>(m_fromWid));
    LogInfo("Backup...");
    HBatchFailure failure;
    try {
        if (!SetMoveStatus(1) || !MakeBackup() || !MoveCustomerHistories() || !MoveAddressHistories()) {
            // A stop was asked for.
            RollbackMove();
            return true;
        }
        HandOver();
        if (!RemoveBackupDirectory())
            return false;
        SetMoveStatus(12);
        StepDone("movemail.finished");
        return true;
    } catch (...) {
        failure = DescribeCurrentException();
    }
    HString text;
    const int32_t code = LogFailure(failure, text);
    {
        // What the failed step had written but not committed (half a
        // relinking, half a copied customer) must not become durable with
        // the failure's log record.
        HSQLiteDatabase::DiscardScope discard;
        m_system.Close();
    }
    // Past the hand-over the application is the target's and the log says
    // the move ended: the next run only finishes the task, nothing is put
    // back.
    if (m_handedOver)
        return false;
    WriteFailureLog(code, text.GetText());
    RollbackMove();
    return false;
}

void HMoveMailBatchCommand::WriteFailureLog(int32_t code, const char* text)
{
    // Committed before the rollback: putting back a backup that was still
    // being made closes the system database unsaved.
    WriteMoveLog(code, text);
    CommitAndClose();
}

int32_t HMoveMailBatchCommand::LogFailure(const HBatchFailure& failure, HString& text)
{
    int32_t code = 0;
    ReadBatchFailure(failure, text, code);
    if (!text.IsEmpty())
        LogInfo("Error(%s)", text.GetText());
    else
        LogInfo("Error(%d)", static_cast<int>(code));
    return code;
}

bool HMoveMailBatchCommand::MakeBackup()
{
    HString live;
    HString backup;
    GetMailDirectory(live);
    GetBackupDirectory(backup);
    if (IsDirectory(backup.GetText()) && !DeleteDirectoryRetry(backup.GetText(), true, kRetryTries, kRetryMilliseconds))
        throw HBatchStepFailure("copy directory");
    // A rollback puts the backup in the application's place: it must be
    // whole, on disk and loadable before anything is changed.
    HString failed;
    if (!CopyDirectoryVerified(live.GetText(), backup.GetText(), true, &failed)) {
        LogError(true, "Failed to copy %s (%s)", live.GetText(), failed.GetText());
        throw HBatchStepFailure("copy directory");
    }
    StepDone("movemail.backup-made");
    LogInfo("Backup OK");
    return true;
}

void HMoveMailBatchCommand::HandOver()
{
    EnterWriteMode();
    WriteMoveLog(0, nullptr);
    MoveMailAppToWorkSpace(m_fromWid, m_toWid, m_aid, true);
    SetMoveStatus(8);
    m_handedOver = true;
    StepDone("movemail.handed-over");
}

bool HMoveMailBatchCommand::MoveCustomerHistories()
{
    LogInfo("Search Customer history...");
    std::vector<HMoveMatch> matched;
    std::vector<HMoveMatch> unmatched;
    if (!FindCustomerMatches(matched, unmatched))
        return false;
    if (m_createCustomer != 0 ? !CopyUnmatchedCustomers(unmatched, matched) : !UnlinkUnmatchedCustomers(unmatched))
        return false;
    LogInfo("Update %d Customer's history...", static_cast<int>(matched.size()));
    return RemoveLinkFiles() && RelinkCustomers(matched);
}

// Which source customers have mails of this application, and whom in the
// target they belong to.
bool HMoveMailBatchCommand::FindCustomerMatches(std::vector<HMoveMatch>& matched, std::vector<HMoveMatch>& unmatched)
{
    if (!SetMoveStatus(2))
        return false;
    std::vector<HMoveSourceCard> cards;
    if (HObject* list = GetCustomerCards(m_fromWid, false))
        for (HObject* card : GetCollectionMembers(list))
            cards.push_back({card->GetOID(), DWord(card, "DBID"), DWord(card, "CompanyID"), DWord(card, "CompanyDB")});
    int32_t last = GetCurrentTimeStamp();
    for (const HMoveSourceCard& card : cards) {
        if (!PeriodicStopCheck(last, false))
            return false;
        MatchSourceCustomer(card, matched, unmatched);
    }
    StepDone("movemail.customers-matched");
    return true;
}

void HMoveMailBatchCommand::MatchSourceCustomer(const HMoveSourceCard& card, std::vector<HMoveMatch>& matched,
                                                std::vector<HMoveMatch>& unmatched)
{
    HObject* entry = GetCustomerMailEntry(m_aid, card.cid, card.dbid, false, false);
    HObject* histories = entry != nullptr ? entry->GetObject("Histories") : nullptr;
    if (histories == nullptr || histories->GetProperty(BatchProp::Count).GetInt() <= 0)
        return;
    HObject* record = GetCustomerData(m_fromWid, card.dbid, card.cid, false);
    if (record == nullptr || record->GetObject("Mails") == nullptr)
        return;
    for (const HString& address : GetRecordTexts(record, "Mails")) {
        HMoveMatch match;
        if (MatchOfIndexEntry(m_toWid, FindCustomerByMail(m_toWid, false, address.GetText(), true), match)) {
            match.oldCid = card.cid;
            match.oldDbid = card.dbid;
            matched.push_back(match);
            return;
        }
    }
    HMoveMatch lone;
    lone.cid = card.cid;
    lone.dbid = card.dbid;
    if (m_createCustomer == 0) {
        lone.companyId = card.companyId;
        lone.companyDb = card.companyDb;
    }
    unmatched.push_back(lone);
}

// "-C": each customer without a match is copied into the target, with the
// addresses no target customer has.
bool HMoveMailBatchCommand::CopyUnmatchedCustomers(const std::vector<HMoveMatch>& unmatched,
                                                   std::vector<HMoveMatch>& matched)
{
    LogInfo("Copy %d Customer...", static_cast<int>(unmatched.size()));
    if (!SetMoveStatus(3))
        return false;
    EnterWriteMode();
    int32_t last = GetCurrentTimeStamp();
    for (const HMoveMatch& lone : unmatched) {
        if (HObject* record = GetCustomerData(m_fromWid, lone.dbid, lone.cid, false))
            CopyUnmatchedCustomer(record, lone, matched);
        if (!PeriodicStopCheck(last, true))
            return false;
        EnterWriteMode();
    }
    StepDone("movemail.customers-copied");
    return true;
}

void HMoveMailBatchCommand::CopyUnmatchedCustomer(HObject* record, const HMoveMatch& lone,
                                                  std::vector<HMoveMatch>& matched)
{
    HCustomerInput input;
    input.name = record->GetProperty(BatchProp::Name).GetText();
    input.yomi = record->GetProperty(BatchProp::Yomi).GetText();
    input.tels = JoinLines(GetRecordTexts(record, "Tels")).c_str();
    input.stop = record->GetProperty(BatchProp::Stop).GetInt() != 0;
    std::vector<HString> rest;
    for (const HString& address : GetRecordTexts(record, "Mails")) {
        HMoveMatch match;
        if (MatchOfIndexEntry(m_toWid, FindCustomerByMail(m_toWid, true, address.GetText(), false), match)) {
            match.oldCid = lone.cid;
            match.oldDbid = lone.dbid;
            matched.push_back(match);
        } else {
            rest.push_back(address);
        }
    }
    input.mails = JoinLines(rest).c_str();
    HObject* card = AddPersonPlain(m_toWid, input);
    HMoveMatch made;
    made.cid = card->GetOID();
    made.dbid = DWord(card, "DBID");
    made.oldCid = lone.cid;
    made.oldDbid = lone.dbid;
    matched.push_back(made);
}

// Without "-C" the mails of a customer without a match leave it.
bool HMoveMailBatchCommand::UnlinkUnmatchedCustomers(const std::vector<HMoveMatch>& unmatched)
{
    LogInfo("Delete %d Customer's history...", static_cast<int>(unmatched.size()));
    if (!SetMoveStatus(3))
        return false;
    int32_t last = GetCurrentTimeStamp();
    for (const HMoveMatch& lone : unmatched) {
        UnlinkCustomerMails(m_fromWid, m_aid, lone.cid, lone.dbid, lone.companyId, lone.companyDb, false);
        if (!PeriodicStopCheck(last, true))
            return false;
    }
    StepDone("movemail.histories-unlinked");
    return true;
}

// The application's links to source customers go. Every link file present
// goes, not only those up to the target's number: one left behind would
// give source histories to target customers of the same id.
bool HMoveMailBatchCommand::RemoveLinkFiles()
{
    if (!SetMoveStatus(4))
        return false;
    HString live;
    GetMailDirectory(live);
    const std::regex linkFile("m" + std::to_string(m_aid) + "c[0-9]+\\.odbx(\\.mrr)?", std::regex::icase);
    std::vector<std::string> doomed;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(live.GetText(), error))
        if (item.is_regular_file() && std::regex_match(item.path().filename().string(), linkFile))
            doomed.push_back(item.path().string());
    for (const std::string& path : doomed) {
        if (!RemoveFileWithRetry(path.c_str(), kRetryTries, kRetryMilliseconds))
            throw HBatchStepFailure("remove file");
        platform::FaultPoint("movemail.link-file-removed");
    }
    return true;
}

// The links are made again for the target customers.
bool HMoveMailBatchCommand::RelinkCustomers(const std::vector<HMoveMatch>& matched)
{
    if (!SetMoveStatus(5))
        return false;
    std::set<std::pair<uint32_t, uint32_t>> relinked;
    int32_t last = GetCurrentTimeStamp();
    for (const HMoveMatch& match : matched) {
        // The backup keeps the old entries: a source customer matched twice
        // (an address and a copy) gives its history to the first only.
        if (!relinked.insert({match.oldCid, match.oldDbid}).second)
            continue;
        RelinkMovedCustomer(m_aid, match.cid, match.dbid, match.companyId, match.companyDb, m_toWid, match.oldCid,
                            match.oldDbid);
        if (!PeriodicStopCheck(last, true))
            return false;
    }
    CommitAndClose();
    StepDone("movemail.customers-relinked");
    return CheckMoveStop(true);
}

void HMoveMailBatchCommand::RelinkMovedCustomer(uint32_t aid, uint32_t cid, uint32_t cdbid, uint32_t companyId,
                                                uint32_t companyDb, uint32_t toWid, uint32_t oldCid,
                                                uint32_t oldDbid)
{
    HMailApplication mailApp(aid);
    HObject* entry = nullptr;
    HObject* companyEntry = nullptr;
    GetOrCreateCustomerAndCompanyEntries(aid, cid, cdbid, companyId, companyDb, entry, companyEntry);

    // The old entry is only read from the backup: the backup must stay as
    // it was taken, for a rollback or the redo after a crash.
    HString folder;
    HString file;
    folder.Format("%s%d_bak", "mail", static_cast<int>(aid));
    mailApp.MakeMailCustomerMapName(oldDbid, file);
    HObject* root = GetMailDBGroup().OpenRoot(folder.GetText(), file.GetText(), HLRInner::kModeRead);
    HMap* oldIndex = root != nullptr ? ToMap(root->GetObject("Index")) : nullptr;
    HObject* old = oldIndex != nullptr ? oldIndex->Find(HValue::FromID(oldCid)) : nullptr;
    if (old == nullptr) {
        GetMailDBGroup().Close(folder.GetText(), file.GetText());
        return;
    }
    HLRMailGroups received;
    HLRMailGroups sent;
    MoveTempCustomerHistories(entry, old, oldCid, &received, &sent, nullptr);
    if (companyEntry != nullptr)
        MoveTempCustomerHistories(companyEntry, old, oldCid, nullptr, nullptr, nullptr);
    GetMailDBGroup().Close(folder.GetText(), file.GetText());

    RelinkGroupedMails(aid, cid, cdbid, received, sent, "CID", toWid);
}

bool HMoveMailBatchCommand::MoveAddressHistories()
{
    LogInfo("Search MailAddress history...");
    if (!SetMoveStatus(6))
        return false;
    std::vector<HMoveMatch> records;
    HString live;
    GetMailDirectory(live);
    HString top;
    top.Format("%s/%s.odbx", live.GetText(), "mctindex");
    HObject* index = IsFile(top.GetText()) ? HMailApplication(m_aid).GetMailCustomerIndex(false) : nullptr;
    if (index == nullptr)
        return true;
    std::vector<HString> addresses;
    index->SetProperty(BatchProp::CanIterate, HValue().SetInt(1));
    HIterator* it = ToMap(index)->GetIterator();
    while (it != nullptr && it->HasNext())
        if (HObject* temp = it->GetNext())
            addresses.push_back(temp->GetProperty(BatchProp::Mail).GetText());
    int32_t last = GetCurrentTimeStamp();
    for (const HString& address : addresses) {
        HMoveMatch match;
        if (!address.IsEmpty() &&
            MatchOfIndexEntry(m_toWid, FindCustomerByMail(m_toWid, false, address.GetText(), false), match)) {
            match.mail = address;
            records.push_back(match);
        }
        if (!PeriodicStopCheck(last, false))
            return false;
    }

    StepDone("movemail.addresses-matched");
    if (!SetMoveStatus(7))
        return false;
    LogInfo("Move %d MailAddress history to Customer's history...", static_cast<int>(records.size()));
    last = GetCurrentTimeStamp();
    for (const HMoveMatch& record : records) {
        HLRMailCustomerItems items;
        items.AddNew()->mail = record.mail;
        PromoteTempCustomers(m_aid, record.cid, record.dbid, record.companyId, record.companyDb, items, m_toWid);
        if (!PeriodicStopCheck(last, true))
            return false;
    }
    CommitAndClose();
    StepDone("movemail.addresses-merged");
    return CheckMoveStop(true);
}

// ---- rollback ---------------------------------------------------------------------

void HMoveMailBatchCommand::RollbackMove()
{
    HObject* task = m_taskId != 0 ? GetMoveMailTask(m_taskId) : nullptr;
    const int32_t before = task != nullptr ? task->GetProperty(BatchProp::Status).GetInt() : 0;
    LogInfo("Rollback Start...");
    MarkRollbackAndRestore(before, 11);
    EnterWriteMode();
    MoveMailAppBackFromMovingList(m_fromWid, m_aid, true);
    SetMoveStatus(12);
    LogInfo("Rollback End");
}

void HMoveMailBatchCommand::MarkRollbackAndRestore(int32_t before, int32_t rollbackStatus)
{
    // Statuses 10 and 11 mean "put the backup back". A backup that was
    // still being made (status 1) is deleted before either is written: were
    // the run to die while deleting it, the next one would otherwise put
    // what is left of the copy over the untouched folder.
    if (before == 1)
        RestoreMailDirectory(before);
    SetMoveStatus(rollbackStatus);
    if (before != 1)
        RestoreMailDirectory(before);
}

void HMoveMailBatchCommand::RestoreMailDirectory(int32_t before)
{
    if (m_taskId == 0 || GetMoveMailTask(m_taskId) == nullptr)
        return;
    if (HDatabaseEntry* entry = m_system.FindDatabase("lr"))
        if (entry->database->IsOpen())
            entry->database->Close();
    GetMailDBGroup().CloseAll();
    HString live;
    HString backup;
    GetMailDirectory(live);
    GetBackupDirectory(backup);
    if (before == 1) {
        // The backup was being made: the application was not touched yet.
        if (IsDirectory(backup.GetText()))
            DeleteDirectoryRetry(backup.GetText(), true, kRetryTries, kRetryMilliseconds);
        return;
    }
    // A task that never started made no backup and touched nothing: a
    // backup folder of this application is another task's, never ours to
    // put back.
    if (before == 0)
        return;
    // The backup takes the folder's place whole: files the move made (the
    // link files of target customers) must not stay behind, or they would
    // hand histories to source customers of the same number. The live
    // folder is set aside until the backup is in place; each step can be
    // taken again after a crash.
    HString aside;
    aside.Format("%s.restore", live.GetText());
    if (IsDirectory(backup.GetText())) {
        if (IsDirectory(live.GetText())) {
            if (IsDirectory(aside.GetText()))
                DeleteDirectoryRetry(aside.GetText(), true, kRetryTries, kRetryMilliseconds);
            const bool setAside = RenameFile(live.GetText(), aside.GetText()) == 0;
            platform::FaultPoint("movemail.restore-aside");
            if (!setAside) {
                // The folder cannot be set aside: every backed-up file goes
                // back over it instead.
                if (!MoveDirectoryContents(backup.GetText(), live.GetText()))
                    throw HBatchStepFailure("move directory");
                return;
            }
        }
        if (RenameFile(backup.GetText(), live.GetText()) != 0) {
            if (!IsDirectory(live.GetText()) && IsDirectory(aside.GetText()))
                RenameFile(aside.GetText(), live.GetText());
            LogError(true, "Failed to put %s back; the backup stays in %s", live.GetText(), backup.GetText());
            throw HBatchStepFailure("move directory");
        }
        platform::FaultPoint("movemail.restore-back");
    }
    if (IsDirectory(aside.GetText()) && IsDirectory(live.GetText()) &&
        !DeleteDirectoryRetry(aside.GetText(), true, kRetryTries, kRetryMilliseconds))
        LogError(true, "Failed to remove %s", aside.GetText());
}

bool HMoveMailBatchCommand::MoveDirectoryContents(const char* source, const char* target)
{
    if (!IsDirectory(source))
        return false;
    if (!IsDirectory(target) && !CreateDirectories(target, true))
        return false;
    bool allMoved = true;
    std::error_code error;
    std::vector<std::filesystem::path> entries;
    for (const auto& item : std::filesystem::directory_iterator(source, error))
        entries.push_back(item.path());
    for (const std::filesystem::path& from : entries) {
        const std::string name = from.filename().string();
        const std::string to = std::string(target) + "/" + name;
        const bool isDirectory = IsDirectory(from.c_str());
        if (isDirectory && name.find('.') != std::string::npos)
            continue;
        if (isDirectory && IsDirectory(to.c_str())) {
            if (!MoveDirectoryContents(from.c_str(), to.c_str()))
                allMoved = false;
            continue;
        }
        if (IsDirectory(to.c_str()))
            DeleteDirectory(to.c_str(), true);
        else if (IsFile(to.c_str()))
            TryRemoveFile(to.c_str());
        if (RenameFile(from.c_str(), to.c_str()) != 0)
            allMoved = false;
    }
    if (!allMoved)
        return false;
    return DeleteDirectory(source, true);
}
