// "lr -x MoveMail": moves a mail application with all its mails from one
// workspace (the source) to another (the target). The application's folder
// is backed up, every customer link is re-pointed from the source's
// customers to the target's (matched by address, or copied with "-C"), the
// temporary customers' histories join matching target customers, and the
// application finally leaves the source and joins the target.
//
// A move is driven by a task of the "MoveMail" task list whose "Status" is
// saved after each phase, so that a crash, a stop request ("Stop" on the
// task) or an error is rolled back (or, past the move itself, completed) by
// the next run. Statuses:
//
// | status | phase                                                      |
// |--------|------------------------------------------------------------|
// | 1      | backup of the application folder                           |
// | 2      | search of the customer histories                           |
// | 3      | copy of unmatched customers, or deletion of their histories |
// | 4      | deletion of the application's per-customer link files      |
// | 5      | re-pointing of the customer links                          |
// | 6      | search of the mail-address histories                       |
// | 7      | merge of the mail-address histories                        |
// | 8      | application moved; backup removal pending                  |
// | 10     | rollback of an earlier attempt                             |
// | 11     | rollback                                                   |
// | 12     | finished: a task without "Error" leaves the list           |
//
// Folders (<d> = <user data directory>lr/data):
//
// | path              | role                                               |
// |-------------------|----------------------------------------------------|
// | <d>/mail<AID>     | the application's data                             |
// | <d>/mail<AID>_bak | its copy from status 1 until the end; only read    |
// |                   | while the move runs, put back by a rollback        |
// | <d>/mail<AID>.restore | the live folder set aside while a rollback puts |
// |                   | the backup in its place; removed afterwards        |
//
// Log record (list "Log" of the task object "MoveMail"): "FromWSName",
// "ToWSName", "ApplicationName", "STime", "ETime", "CreateCustomer",
// "FromWID", "ToWID", "AID", "Version" "5411", "Result" "End" or "Error"
// with "ErrorCode" (above 0) and "Error" (not empty).
#pragma once

#include <cstdint>
#include <vector>

#include "batch/HBatchCommandBase.h"
#include "core/HString.h"

struct HBatchFailure;
struct HMoveMatch;
struct HMoveSourceCard;

class HMoveMailBatchCommand : public HBatchCommandBase {
public:
    // From the console: the options name the move, the command queues it.
    explicit HMoveMailBatchCommand(HLRSystem& system, const char* name = "MoveMail");
    // For a queued task: its values are loaded at once.
    HMoveMailBatchCommand(HLRSystem& system, const char* name, uint32_t taskId);

    int32_t ParseArgs(HCGIArgs& args) override;
    bool Execute(HGeneralServer& server, HCGIArgs& args) override;
    void Finish() override;

    // The move as named steps, each a fault point ("movemail.<step>") once
    // its work is committed: queued, backup-made, customers-matched,
    // customers-copied or histories-unlinked, customers-relinked,
    // addresses-matched, addresses-merged, handed-over, finished.
    bool RunMove();
    bool LoadMoveTask();
    // Completes (status 8) or rolls back every task left in the list; true
    // when any was rolled back.
    bool FinishLeftTasks();
    // False (nothing written) when a stop was asked for a status below 8.
    bool SetMoveStatus(int32_t status);
    // False when the task asks to stop.
    bool CheckMoveStop(bool close);
    void WriteMoveLog(int32_t code, const char* text);
    bool MoveCustomerHistories();
    bool MoveAddressHistories();
    void RollbackMove();
    // statusBefore: the task's status before the rollback began (1: the
    // backup was still being made, the folder is untouched; 0: the task
    // never started, nothing to put back).
    void RestoreMailDirectory(int32_t statusBefore);
    bool MoveDirectoryContents(const char* source, const char* target);
    void RelinkMovedCustomer(uint32_t aid, uint32_t cid, uint32_t cdbid, uint32_t companyId, uint32_t companyDb,
                             uint32_t toWid, uint32_t oldCid, uint32_t oldDbid);

    uint32_t GetTaskId() const { return m_taskId; }

private:
    void GetMailDirectory(HString& out) const;
    void GetBackupDirectory(HString& out) const;
    void EnterWriteMode();
    void CommitAndClose();
    // Every 10 seconds of a long loop: optionally commit and close, then the
    // stop check; false when the move must stop.
    bool PeriodicStopCheck(int32_t& last, bool commit);
    bool RemoveBackupDirectory();
    // From the console: left tasks finished, the answer read, the task
    // queued; false when nothing is to be moved.
    bool QueueFromConsole();
    // Status 8: the backup goes and the task leaves the list.
    void FinishMovedTask();
    // False (logged and rolled back) when the target is gone or full.
    bool TargetAccepts();
    // The move's steps; a failure before the hand-over rolls back.
    bool MoveOrRollBack();
    // The log record of a failed move, committed at once.
    void WriteFailureLog(int32_t code, const char* text);
    // The failure's log line; its code (0 with a text).
    int32_t LogFailure(const HBatchFailure& failure, HString& text);
    bool MakeBackup();
    bool FindCustomerMatches(std::vector<HMoveMatch>& matched, std::vector<HMoveMatch>& unmatched);
    void MatchSourceCustomer(const HMoveSourceCard& card, std::vector<HMoveMatch>& matched,
                             std::vector<HMoveMatch>& unmatched);
    bool CopyUnmatchedCustomers(const std::vector<HMoveMatch>& unmatched, std::vector<HMoveMatch>& matched);
    void CopyUnmatchedCustomer(HObject* record, const HMoveMatch& lone, std::vector<HMoveMatch>& matched);
    bool UnlinkUnmatchedCustomers(const std::vector<HMoveMatch>& unmatched);
    bool RemoveLinkFiles();
    bool RelinkCustomers(const std::vector<HMoveMatch>& matched);
    // The log's "End", the application into the target, status 8.
    void HandOver();
    // Writes the rollback status (10 or 11) and puts the backup back.
    void MarkRollbackAndRestore(int32_t statusBefore, int32_t rollbackStatus);

    uint32_t m_taskId = 0;
    uint32_t m_fromWid = 0;
    uint32_t m_toWid = 0;
    uint32_t m_aid = 0;
    int32_t m_createCustomer = 0;
    // Status 8 is committed: the application is the target's.
    bool m_handedOver = false;
};
