// "lr -x Sync" (cloud mode only): keeps users, organisations (our own
// groups arranged as a tree under the root organisation), administrators
// and the company profile in step with an outside directory service.
//
//   -exec importid   ties users and groups to the service's ids from an id
//                    map file ("/codeIdMapData" or "/codeIdMap")
//   -exec import     imports a synchronisation file ("/syncData")
//   -exec export | orgexport | relexport
//                    writes users, groups or user-group relations as CSV
//   -f <path>        the file read or written
//   -nomaint         runs while the system is in maintenance
//   -noupgrade       no upgrade follows "importid"
//
// Stored data besides users and groups (user database): the root object
// "CloudRootGroup" (the root organisation, made on first use) and the root
// map "CloudUsers" (keyed by service id: "Admin" and "GIDs" waiting for a
// user the service knows and this system has not created yet). The company
// profile is the child "Pardel" of the system root ("Name", "URL", "Memo",
// "ImageFileHash"). The administrator users are those of "lr/data/admin".
//
// The file layouts are in batch/SyncFiles.h and below at the readers.
#pragma once

#include <cstdint>
#include <vector>

#include "batch/HBatchCommandBase.h"
#include "core/HString.h"

class HLRSystem;
class HXmlDocument;

class HSyncBatchCommand : public HBatchCommandBase {
public:
    enum Mode : int32_t { kModeNone = 0, kModeImportIds = 1, kModeImport = 2, kModeExport = 3 };

    // system: the application object whose users and groups the run
    // synchronises (not owned).
    explicit HSyncBatchCommand(HLRSystem& system, const char* name = "Sync");

    int32_t ParseArgs(HCGIArgs& args) override;
    bool Execute(HGeneralServer& server, HCGIArgs& args) override;
    // The system's log directory itself ("lr/log").
    void GetLogDirectory(HString& out) override;

    // True after "importid" without "-noupgrade": the upgrade runs next.
    bool ShouldUpgrade() const { return m_mode == kModeImportIds && m_noUpgrade == 0; }

    int32_t GetMode() const { return m_mode; }
    int32_t GetExportKind() const { return m_exportKind; }
    const HString& GetFile() const { return m_file; }

    // ---- the work ------------------------------------------------------------
    void ImportIds();
    void Import();
    void Export();

private:
    void LoadSyncXml(HXmlDocument& document);
    void OpenSystemForWriting();
    void CommitAndCloseSystem();
    void RestoreDatabaseModes();

    HString m_file;
    int32_t m_mode = kModeNone;
    int32_t m_exportKind = 0;
    int32_t m_runInMaintenance = 0;
    int32_t m_noUpgrade = 0;
    std::vector<int32_t> m_savedModes;
};
