// "lr -x Database": the administrator's look into SQLite object databases
// without the application. "-exec view" prints stored objects and what they
// hold, "-exec delete" removes objects by object id, "-exec check" reads
// whole files record by record (optionally dumping each bad record).
//
// Command line: "-odb <path>" (for check also "all"), "-oid <id>..." (up to
// the next argument starting with "-"), "-exec view|delete|check",
// "-r [n]" (print depth; -1 without a number), "-f" (delete by object id
// without loading), "-d" (dump bad records), "-b" (accepted, no effect).
//
// Dump of a bad record: "<user data dir>dump/<path below lr/ without
// .odbx>/<oid>.cbd", written by the loader's record dump.
//
// The log "Database.log" is written into the current directory, and the
// command never takes the maintenance lock.
#pragma once

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "batch/HBatchCommandBase.h"
#include "objdb/HDatabaseLoader.h"

class HDatabase;
class HPersist;

class HDatabaseBatchCommand : public HBatchCommandBase, public HDatabaseLoaderEventHandler {
public:
    explicit HDatabaseBatchCommand(HLRSystem& system, const char* name = "Database");

    int32_t ParseArgs(HCGIArgs& args) override;
    bool Execute(HGeneralServer& server, HCGIArgs& args) override;
    void GetLogDirectory(HString& out) override;

    int32_t OnEvent(HDatabaseLoader* loader, int32_t event, HDatabase* database, uint32_t oid,
                    const LoaderEventData& data) override;

    void ViewObject(HDatabase& database, uint32_t oid, int32_t depth);
    void DumpObject(HObject* object, HString& indent, int32_t depth);
    void DumpTarget(HObject* object, HString& indent, int32_t depth);
    void DumpDWordMap(HObject* object, HString& indent, int32_t depth);
    void DumpTimeStampMap(HObject* object, HString& indent, int32_t depth);
    void DumpStringMap(HObject* object, HString& indent, int32_t depth);
    void DumpDateMap(HObject* object, HString& indent, int32_t depth);
    void DumpValues(HObject* object, HString& indent);
    void DumpRecordFields(HObject* object, HString& indent);
    void DumpCollection(HObject* object, HString& indent, int32_t depth);
    bool DeleteObjects(HDatabase& database, const std::vector<uint32_t>& oids, bool force);
    void CheckDatabaseFiles();
    bool DumpBadRecord(HDatabaseLoader* loader, HDatabase* database, uint32_t oid);
    bool OpenDatabaseLogged(const char* path, int32_t mode, HDatabase& database);

    // The files "check" reads, in reading order.
    void CollectCheckFiles(std::vector<HString>& out);
    // The folder of the dump files of one database file.
    void GetDumpDirectory(const char* databasePath, HString& out);

    int32_t GetDepth() const { return m_depth; }
    const std::vector<uint32_t>& GetObjectIds() const { return m_oids; }
    const HString& GetOperation() const { return m_operation; }
    const HString& GetDatabasePath() const { return m_database; }
    // The files "check" found bad, with their number of bad records (0 when
    // the file could not be read as a whole), in the order found.
    const std::vector<std::pair<HString, int32_t>>& GetInvalidFiles() const { return m_invalid; }

private:
    // Prints a child below the current indent when the depth allows, then
    // releases the reference the walk took.
    void Descend(HObject* child, HString& indent, int32_t depth, bool release);
    void WriteLogOnly(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void MarkInvalid(const HString& path, int32_t count);

    int32_t m_depth = 1;
    int32_t m_force = 0;
    int32_t m_dump = 0;
    int32_t m_b = 0;
    HString m_database;
    std::vector<uint32_t> m_oids;
    HString m_operation;
    std::vector<std::pair<HString, int32_t>> m_invalid;
    // The objects on the path being printed: a damaged file whose objects
    // contain each other must not print for ever.
    std::set<uint32_t> m_printing;
};
