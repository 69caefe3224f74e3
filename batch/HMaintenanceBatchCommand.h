// "lr -x Maintenance": the daily check of the data directory. Every object
// database of the installation is walked by the loader; a missing or
// damaged file is written to the alert file and ends the run. Then all of
// them are copied into the backup folder "check" and compacted.
//
// Files below the data directory (<d> = <user data directory>lr/data):
//
// | path          | content                                                    |
// |---------------|------------------------------------------------------------|
// | <d>/alert     | the first problem of the last run, one line ending in LF;  |
// |               | absent when the run found none                             |
// | <d>/check/    | copies of every database of the last complete backup,      |
// |               | each at its own path relative to <d>                       |
// | <d>/check.new | the backup being written; it replaces "check" only when    |
// |               | every copy succeeded, so a failed run keeps the old backup |
//
// The databases and their order: batch/InstallationDatabases.h.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "batch/HBatchCommandBase.h"
#include "objdb/HDatabaseLoader.h"

// Keeps the last failure event a loader run raised.
class HMaintenanceEventHandler : public HDatabaseLoaderEventHandler {
public:
    int32_t OnEvent(HDatabaseLoader* loader, int32_t event, HDatabase* database, uint32_t oid,
                    const LoaderEventData& data) override;
    int32_t GetLastFailure() const { return m_lastFailure; }

private:
    int32_t m_lastFailure = 0;
};

class HMaintenanceBatchCommand : public HBatchCommandBase {
public:
    explicit HMaintenanceBatchCommand(HLRSystem& system, const char* name = "Maintenance");

    int32_t ParseArgs(HCGIArgs& args) override;
    bool OpenLog() override;
    bool Execute(HGeneralServer& server, HCGIArgs& args) override;
    void GetMaintenanceMessage(HString& out) override;
    virtual void GetAlertFilePath(HString& out);
    // The backup folders of the data directory: the last good backup
    // ("check"), the one being made ("check.new") and the last good one set
    // aside while the new one takes its place ("check.old").
    static void GetBackupFolders(HString& backup, HString& fresh, HString& aside);

    // The sum of the sizes of every database; throws HLRException 22035 for
    // a missing file and HServerException 405 for a damaged one.
    uint64_t CheckAllDatabases();
    // sub may be null for a file directly in directory.
    uint64_t CheckOneDatabase(const char* directory, const char* sub, const char* name);
    void CheckOdbxFile(const char* path);
    // Copies every database into "check" (through "check.new"); throws
    // HServerException 202 when a copy fails.
    void BackupAllDatabases();
    // Replaces the alert file's contents; HLRException 22036 when it
    // cannot be written.
    void WriteAlert(const char* text);

private:
    int32_t m_noOptimize = 0;
    int32_t m_noBackup = 0;
};
