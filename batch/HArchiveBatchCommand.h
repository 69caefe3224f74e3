// "lr -x Archive": splits one workspace's data at a boundary date. What is
// dated up to and including the date goes into the numbered archive
// storage "back<N>" (recorded in the workspace's "Storages"); the live data
// keeps what is newer. The work is a sequence of steps whose number is
// stored in the system database after each one, so that an interrupted run
// is resumed or rolled back; a failure inside the steps rolls back. Live
// data is only cut once full copies of it exist and have been verified.
//
// Options: "-wid n", "-b year/month/day", "-s" (no prompts), "-nofix" (no
// repair first), "-r" (roll back what an unfinished run left). The
// scheduled routine runs it in task mode for the first queued archive
// creation ("WID", "Date", "Start", "Limit" in hours; 0: no time limit).
//
// Progress record: the object "StorageInfo" below the system root with
// "Step" (the step to run next; 200 while a rollback runs), "StorageID"
// (N), "WID" and "CDBCount" (the workspace's customer data files when the
// run began); deleted when a run or rollback ends.
//
// Paths (<u> the user data directory):
//
// | path             | role                                                   |
// |------------------|--------------------------------------------------------|
// | <u>lr/temp/data  | full copies of ws<W>, mail<A>, form<F> (step 10)       |
// | <u>lr/temp/file  | files of the newer records while the live data is cut  |
// | <u>lr/back<N>/data | the workspace's directories holding only older data  |
// | <u>lr/back<N>/file | files of the older records and the customer files    |
//
// | step | work                                                           |
// |------|----------------------------------------------------------------|
// | 0    | make lr/temp with "data" and "file"; note "CDBCount"            |
// | 10   | verified full copies of the workspace's directories to temp     |
// | 20   | the storage N in the workspace's "Storages"                     |
// | 30   | make back<N> with "data" and "file"                             |
// | 40   | live: delete from the day after the date on (files to temp)     |
// | 50   | compact the workspace's databases                               |
// | 60   | move the workspace's directories into back<N>/data              |
// | 70   | verified copies from temp/data back into the data directory     |
// | 80   | live: delete up to the date (files to back<N>/file)             |
// | 90   | copy the customer file directories into back<N>/file            |
// | 100  | compact again                                                   |
// | 110  | move the files of step 40 back into lr/file                     |
// | 120  | delete lr/temp; the record goes                                 |
//
// A run resumed at step 40 or 80 first puts the full copies of lr/temp/data
// back in place: a cut cut short is made again from the start, never
// continued on databases its batches left changed file by file.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "batch/HBatchCommandBase.h"
#include "core/HDateTime.h"
#include "core/HString.h"

struct HBatchFailure;

class HArchiveBatchCommand : public HBatchCommandBase {
public:
    HArchiveBatchCommand(HLRSystem& system, const char* name, bool taskMode, bool rollbackMode, bool maintenance);

    int32_t ParseArgs(HCGIArgs& args) override;
    bool OpenLog() override;
    bool Execute(HGeneralServer& server, HCGIArgs& args) override;
    void Finish() override;
    // Never while a failure is being rolled back: a rollback cut short
    // would leave neither the old nor the new state.
    void CheckTimeLimit() override;

    static constexpr int32_t kStepRollback = 200;

    // A step of 0 or less deletes the record; otherwise "StorageID" and
    // "WID" (when not 0) and "Step" are set. The system is committed and
    // closed; with check the time limit is checked.
    void SetArchiveStep(int32_t step, uint32_t wid, uint32_t storageId, bool check);
    bool Archive(uint32_t wid, HDate date, bool fix);
    // True once the old state is back and the record is gone; false when
    // the record stays for a later run to finish the rollback.
    bool Rollback(uint32_t wid, uint32_t storageId);

    const HString& GetErrorText() const { return m_errorText; }
    int32_t GetErrorCode() const { return m_errorCode; }

private:
    struct Paths {
        HString data;      // <u>lr/data
        HString file;      // <u>lr/file
        HString temp;      // <u>lr/temp
        HString tempData;  // <u>lr/temp/data
        HString tempFile;  // <u>lr/temp/file
        HString back;      // <u>lr/back<N>
    };
    void MakePaths(uint32_t storageId, Paths& out) const;
    // Closes the system's databases without committing what is unfinished.
    void DiscardUnfinished();
    // What a run works on. step: where it begins (0: a fresh run);
    // finished: the last step dropped the record.
    struct ArchiveRun {
        uint32_t wid = 0;
        uint32_t storageId = 0;
        HDate date;
        int32_t step = 0;
        std::vector<HString> directories;
        std::vector<uint32_t> mails;
        std::vector<uint32_t> forms;
        int32_t customerFiles = 0;
        Paths paths;
        bool finished = false;
    };
    // A record of an unfinished run: resumed (nullopt) or rolled back or
    // given up (the call's result).
    std::optional<bool> TakeUpUnfinishedRun(ArchiveRun& run);
    // False when there is no such workspace or the prompt was answered Q.
    bool ConfirmFreshRun(const ArchiveRun& run);
    bool RepairFirst(uint32_t wid);
    void PrepareRun(ArchiveRun& run);
    void RecordFailure(const HBatchFailure& failure);
    // Rolls back what the failed run changed; always false.
    bool RecoverFromFailure(const ArchiveRun& run);
    // The steps of the table above, each a fault point "archive.<name>"
    // once its successor is recorded: temp-made, copied, storage-added,
    // back-made, newer-cut, optimized, moved, copied-back, older-cut,
    // customer-files-copied, optimized-again, files-relocated, cleaned.
    void RunSteps(ArchiveRun& run);
    void MakeTemporary(ArchiveRun& run);
    void CopyToTemporary(ArchiveRun& run);
    void AddStorage(ArchiveRun& run);
    void MakeBack(ArchiveRun& run);
    void CutNewer(ArchiveRun& run);
    void OptimizeStep(ArchiveRun& run);
    void MoveToBack(ArchiveRun& run);
    void CopyBack(ArchiveRun& run);
    // The verified full copies of the temporary directory in place of the
    // workspace's directories in the data directory.
    void PutCopiesInPlace(ArchiveRun& run);
    void CutOlder(ArchiveRun& run);
    void CopyCustomerFiles(ArchiveRun& run);
    void RelocateFiles(ArchiveRun& run);
    void CleanStep(ArchiveRun& run);
    // Steps 40 and 80: every application's records of the span, in batches.
    void DeleteSpan(uint32_t wid, const std::vector<uint32_t>& mails, const std::vector<uint32_t>& forms,
                    const HDate& first, const HDate& last, const char* fileFolder, bool emptyTrash);
    void CopyVerified(const HString& source, const HString& target, const char* failure);
    void Optimize(uint32_t wid);
    bool HasEnoughSpace(uint32_t wid, const std::vector<HString>& directories, int32_t customerFiles,
                        int32_t step);
    // Reads the answer to a prompt: the first listed character met (either
    // case); line feeds are skipped, anything else prints again; end of
    // input answers 'Q'.
    char Ask(const char* prompt, const char* answers);
    void CloseSystem();
    void CleanTemporary(const Paths& paths);

    int32_t m_taskMode = 0;
    int32_t m_rollbackMode = 0;
    uint32_t m_wid = 0;
    int32_t m_silent = 0;
    int32_t m_fixFirst = 1;
    HDate m_date;
    HString m_errorText;
    int32_t m_errorCode = 0;
    bool m_rollingBack = false;
    bool m_archived = false;
    // The run worked on the queued task (it did not only roll a leftover
    // back).
    bool m_ranTask = false;
    // Where this run's lines begin in the log file (task mode).
    int64_t m_logStart = 0;
    // This run has recorded a step of its own (the live data may differ).
    bool m_stepRecorded = false;
    bool m_recorded = false;
};
