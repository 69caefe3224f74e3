// "lr -x ConvertDb": converts the heap-file databases (".odb") of an
// installation into SQLite databases (".odbx"). Every source is checked
// record by record first (its ".mrr" mirror stands in when only the mirror
// is sound); only when all are sound is anything converted, and only when
// all conversions succeeded are the old files backed up or deleted. A
// failed conversion deletes what this run wrote.
//
// Files for a database P ("<name>.odb"):
//
// | file                      | role                                          |
// |---------------------------|-----------------------------------------------|
// | P, P.mrr, P.bak           | the source, its mirror, a backup copy          |
// | Px, Px-journal            | the converted database and its journal         |
// | <user dir>ConvertDb.status| install mode: lines "<seq>\t<text>\n"; texts   |
// |                           | "<phase>\t<percent>\t<seconds left>", and last |
// |                           | "Success" or "Fail"                            |
// | <user dir>ConvertDb.beat  | install mode: one "." per second of work;      |
// |                           | deleted at the end                             |
// | <-b dir>/odbbackup<time>/ | the old files at their path below the user     |
// |                           | data directory (time "YYYYMMDDhhmmss")         |
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "batch/HBatchCommandBase.h"
#include "objdb/HDatabaseLoader.h"

struct DatabaseFileEntry {
    HString path;
    int32_t useMirror = 0;
    uint64_t size = 0;
    int32_t failed = 0;
};

class HConvertDatabaseBatchCommand : public HBatchCommandBase, public HDatabaseLoaderEventHandler {
public:
    explicit HConvertDatabaseBatchCommand(HLRSystem& system, const char* name = "ConvertDb");
    ~HConvertDatabaseBatchCommand() override;

    int32_t ParseArgs(HCGIArgs& args) override;
    bool OpenLog() override;
    bool Execute(HGeneralServer& server, HCGIArgs& args) override;
    void Finish() override;
    void GetLogDirectory(HString& out) override;

    void CollectDatabases();
    bool CheckDatabases();
    bool CheckDatabaseFile(const char* path, int32_t& useMirror);
    bool CheckOdbFile(const char* path);
    bool ConvertDatabases();
    bool ConvertDatabaseFile(const char* source, const char* target);
    bool RollbackDatabases();
    bool BackupDatabases();
    bool CleanupDatabases();
    void ReportCorruptDatabases();

    bool RemoveFileLogged(const char* path);
    bool MoveFileLogged(const char* from, const char* to);
    bool CopyFileLogged(const char* from, const char* to);
    bool MoveOrCopyFile(const char* from, const char* to, bool move);

    void WriteHeartbeat();
    void WriteStatusLine(const char* text);
    void WriteProgressStatus(const char* phase, int32_t start, uint64_t done);

    int32_t OnEvent(HDatabaseLoader* loader, int32_t event, HDatabase* database, uint32_t oid,
                    const LoaderEventData& data) override;

    const std::vector<DatabaseFileEntry>& GetDatabases() const { return m_databases; }

private:
    // Walks folder to any depth and lists every ".odb".
    void CollectFrom(const char* folder);
    // Deletes the converted files this run wrote (and the transaction
    // folder); files that were there before are never touched.
    bool RollbackCreated();

    int32_t m_checkOnly = 0;
    int32_t m_cleanup = 1;
    HString m_single;
    HString m_backupDir;
    HString m_logDir;
    int32_t m_install = 0;
    int32_t m_rollback = 0;
    int32_t m_complete = 1;
    int32_t m_loaderFailed = 0;
    std::vector<DatabaseFileEntry> m_databases;
    std::vector<HString> m_created;
    FILE* m_statusFile = nullptr;
    FILE* m_beatFile = nullptr;
    uint64_t m_total = 0;
    int32_t m_lastBeat = 0;
    int32_t m_sequence = 0;
};
