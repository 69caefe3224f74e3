// "lr -x Fix": rebuilds the derived data of workspaces (customer indexes,
// the indexes of every mail and form application with the counted index of
// each mail list, the post links) from the
// records they come from, after copying the whole data directory to a
// backup that is put back when anything goes wrong; then compacts the
// databases. The archive command builds a pre-set instance to repair one
// workspace before archiving it.
//
// Options: "-wid n" (0 or absent: every workspace), "-aid n" (0 all, -1
// post data only, -2 customer data only, else that mail or form
// application), "-nobackup", "-nocheck" (no free-space check before the
// backup), "-noopt" (no compaction), "-install" (status file, progress
// lines, every workspace).
//
// | path                         | role                                       |
// |------------------------------|--------------------------------------------|
// | <user dir>lr/data            | what is backed up and repaired             |
// | <user dir>lr/back            | emptied and made again at every run; stays |
// |                              | after a successful run                     |
// | <user dir>lr/back/data       | the copy of the data directory             |
// | <user dir>lr/data.fixold     | the failed run's data while the backup is  |
// |                              | put back; deleted once that is done        |
// | <user dir>Fix.status         | install mode: "<n>\t<text>\n" lines, n     |
// |                              | from 1; "Fix\t<percent>\t<seconds left>", |
// |                              | last "Success" or "Fail"                   |
#pragma once

#include <cstdint>
#include <cstdio>

#include "batch/HBatchCommandBase.h"

struct InstallationDatabase;

class HSystem;

class HFixBatchCommand : public HBatchCommandBase {
public:
    // The "-x Fix" command: everything from the command line.
    HFixBatchCommand(HLRSystem& system, const char* name);
    // Pre-set: repairs workspace wid without backup, free-space check or
    // compaction; maintenance says whether the run takes the lock itself.
    HFixBatchCommand(HLRSystem& system, const char* name, uint32_t wid, bool maintenance);
    ~HFixBatchCommand() override;

    int32_t ParseArgs(HCGIArgs& args) override;
    bool OpenLog() override;
    bool Execute(HGeneralServer& server, HCGIArgs& args) override;
    void Finish() override;

    // Each named step a fault point once done: "fix.backup-made",
    // "fix.repaired", "fix.optimized".
    bool FixData(HGeneralServer& server, uint32_t wid, int32_t aid, bool noBackup, bool noCheck);
    void FixWorkSpace(HSystem& system, HObject* workspace, int32_t aid);
    void WriteFixProgress();
    void WriteFixStatusLine(const char* text);

    // The file that marks a pre-Fix copy kept for the administrator: the
    // run that made it dropped records.
    static constexpr const char* kKeptMarker = "KEPT";

    // Free space beyond the data's size that the backup needs (1 MiB).
    static constexpr uint64_t kBackupReserveBytes = 1048576;

    uint32_t GetWorkSpaceId() const { return m_wid; }
    int32_t GetApplicationId() const { return m_aid; }
    int32_t GetTotalSteps() const { return m_totalSteps; }

private:
    struct FixPaths {
        HString data;         // <user dir>lr/data
        HString backup;       // <user dir>lr/back
        HString backupData;   // <user dir>lr/back/data
        HString transaction;  // the shared connection's transaction folder
        HString marker;       // the kept copy's marker
    };
    static FixPaths MakeFixPaths();
    // The free-space check (unless noCheck) and the copy of the data.
    void BackUpData(HGeneralServer& server, const FixPaths& paths, bool noCheck);
    void RepairWorkSpaces(HSystem& system, uint32_t wid, int32_t aid);
    void OptimizeRepaired(HGeneralServer& server);
    // False when records were dropped (the copy before the fix is kept).
    bool ReportDropped(const FixPaths& paths, bool backupMade);
    void RestoreAfterFailure(HGeneralServer& server, const FixPaths& paths);
    // Copies the data directory into the backup; true only when every file
    // arrived whole and is on disk.
    bool MakeBackup(const HString& data, const HString& backupData);
    // Puts the backup in the data directory's place; false (with a log
    // line saying where each copy is) when a rename failed.
    bool RestoreBackup(const HString& data, const HString& backupData);
    void StepEnd();
    // Every file of the installation that is missing or does not load,
    // which no repair step can mend, comes back from its verified copy of
    // the daily check ("<data>/check"); the log says how old that copy is.
    // Fails (a thrown text) where there is no sound copy, or no copy of the
    // data before the fix to keep the damaged file in.
    // wid: the workspace the run repairs (0: every one).
    void RestoreDamagedFiles(HGeneralServer& server, uint32_t wid, bool backupMade);
    // True when it put a file in place.
    bool RestoreIfDamaged(const InstallationDatabase& entry, const HString& verified, bool backupMade);

    int32_t m_preset = 0;
    uint32_t m_wid = 0;
    int32_t m_aid = 0;
    int32_t m_noBackup = 0;
    int32_t m_noCheck = 0;
    int32_t m_noOptimize = 0;
    int32_t m_install = 0;
    int32_t m_fixStart = 0;
    int32_t m_totalSteps = 0;
    int32_t m_stepsDone = 0;
    int32_t m_sequence = 0;
    // Records and cards the run dropped because their data was gone.
    uint32_t m_dropped = 0;
    // The text of the last failure thrown, which must outlive the throw.
    HString m_failureText;
    std::FILE* m_statusFile = nullptr;
};
