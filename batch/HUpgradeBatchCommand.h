// "lr -x Upgrade": brings the data of an installation written by an older
// generation up to the current data version (the integer "Version" of the
// system root: 20, 30 and 40 for the older generations, 50 today). It
// finishes pending archive and mail-moving work, checks the free space,
// optionally backs the data and file trees up, runs the conversion stages
// the stored version calls for, builds the counted index of every mail list
// and card list that has none that fits (data at the current version gets only this
// step), writes 50, optionally optimises, and puts the backup back when a
// stage fails.
//
// Files below the user data directory:
//
// | path                  | role                                                   |
// |-----------------------|--------------------------------------------------------|
// | converterror.txt      | the run's progress and error lines, no time stamps;    |
// |                       | removed after success, kept after a failure             |
// | lr/data, lr/file      | the data tree and the file tree                        |
// | lr/backup2/data, file | the copies made with "-B" (without the "maint" file)   |
// | lr/data.upgradeold,   | a live tree moved aside while the backup is put back;  |
// | lr/file.upgradeold    | deleted once the backup is in place                     |
#pragma once

#include <cstdint>

#include "batch/HBatchCommandBase.h"

class HLRSystem;
class HStdioFile;

class HUpgradeBatchCommand : public HBatchCommandBase {
public:
    // system: the application object whose data the run converts (not
    // owned). maintenance: whether the run takes the maintenance lock itself
    // (off for the run that follows a synchronisation, which holds it
    // already).
    HUpgradeBatchCommand(HLRSystem& system, const char* name, bool maintenance);

    int32_t ParseArgs(HCGIArgs& args) override;
    bool OpenLog() override;
    bool Execute(HGeneralServer& server, HCGIArgs& args) override;

    bool ConvertData(bool backup, bool optimize, bool noDiskCheck);

    // Space the conversion needs beyond the trees it copies.
    static constexpr uint64_t kSpareBytes = 20971520;

private:
    // Puts lr/backup2's copies in place of the live trees; false (with a
    // line in the report) when a tree could not be swapped.
    bool RestoreBackup(HStdioFile* report);

    int32_t m_backup = 0;
    int32_t m_optimize = 0;
    int32_t m_noDiskCheck = 0;
};

// The upgrade as a synchronisation run starts it: without a maintenance lock
// of its own, since the caller holds it. True on success.
bool RunUpgradeWithoutLock(HLRSystem& system, HGeneralServer& server, HCGIArgs& args);
