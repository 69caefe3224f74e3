/*
 * Converts the installation's .odb databases, or a single one, into .odbx files beside them, after
 * checking that each source loads. ParseArgs fills the option members, OpenLog opens the
 * installer's files, Execute does the work and Finish closes those files. Execute builds one list
 * of databases that the later phases share: the check marks entries as failed or to be read from
 * their mirror, and conversion, backup and cleanup walk the same list. Nothing is converted until
 * every database has passed the check, and originals are moved or deleted only after every
 * conversion has succeeded. A failed conversion removes the targets of this run.
 */
#include "batch/HConvertDatabaseBatchCommand.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/FileSystem.h"
#include "core/HDateTime.h"
#include "objdb/HSQLiteDatabase.h"
#include "server/HCGIArgs.h"
#include "system/SystemDirectories.h"

namespace {

// The last ".odb" of the name must be its end (case matters).
bool IsOdbName(const char* path)
{
    // Finding the last occurrence lets "a.odb.odb" pass, while "a.odbx" and "a.odb.mrr" fail
    // because text follows the final ".odb". Converted files and mirrors are therefore not
    // collected as sources.
    const char* last = nullptr;
    for (const char* found = std::strstr(path, ".odb"); found != nullptr; found = std::strstr(found + 1, ".odb"))
        last = found;
    return last != nullptr && last[4] == '\0';
}

void TrimTrailingSeparator(HString& path)
{
    // One character is always left, so the root "/" stays as it is, while "/a//" becomes "/a".
    while (path.GetLength() > 1 && (path.GetText()[path.GetLength() - 1] == '/' ||
                                    path.GetText()[path.GetLength() - 1] == '\\'))
        path = path.Left(path.GetLength() - 1);
}

uint64_t FileSize(const char* path)
{
    // A file whose size cannot be read counts as 0. The size only weighs the progress figures, so
    // such a file is still checked and converted.
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// The argument must be the command itself, as ConvertDatabaseFile passes it; the cast back from
// void* is not checked.
void ConvertProgressThunk(void* argument) { static_cast<HConvertDatabaseBatchCommand*>(argument)->WriteHeartbeat(); }

}  // namespace

HConvertDatabaseBatchCommand::HConvertDatabaseBatchCommand(HLRSystem& system, const char* name) : HBatchCommandBase(system, name, 10)
{
    m_leaveMaintenanceOnFailure = 1;
    m_noResultFile = 1;
    m_writePidFile = 1;
    m_forceMaintenance = 1;
}

HConvertDatabaseBatchCommand::~HConvertDatabaseBatchCommand()
{
    // Finish sets both pointers to null after closing, so this closes only what a run that never
    // got to Finish left open.
    if (m_statusFile != nullptr)
        std::fclose(m_statusFile);
    if (m_beatFile != nullptr)
        std::fclose(m_beatFile);
}

int32_t HConvertDatabaseBatchCommand::ParseArgs(HCGIArgs& args)
{
    const int32_t base = HBatchCommandBase::ParseArgs(args);
    if (base != 1)
        return base;
    // GetNext moves pos on, so an option that takes a value reads it with a second GetNext. If pos
    // is already null, the option was the last argument and its value is missing. Names not listed
    // here are passed over, as the common options were read by the base.
    for (HPosition pos = args.GetHeadPosition(); pos != nullptr;) {
        const HString name = args.GetNext(pos)->GetName();
        if (name.Compare("-c") == 0) {
            m_checkOnly = 1;
        } else if (name.Compare("-odb") == 0) {
            if (pos == nullptr) {
                LogError(false, "Invalid parameter: -odb ()");
                return -1;
            }
            const HString value = args.GetNext(pos)->GetName();
            if (!GetFullPath(value.GetText(), m_single))
                m_single = value;
            if (!IsFile(m_single.GetText())) {
                // No system call has failed here, so errno is set by hand to give the logged
                // system error a fitting cause.
                errno = ENOENT;
                LogError(true, "file is not found");
                return -1;
            }
            if (!IsOdbName(m_single.GetText())) {
                LogError(false, "file is not ODB file");
                return -1;
            }
        } else if (name.Compare("-nc") == 0) {
            m_cleanup = 0;
        } else if (name.Compare("-incomplete") == 0) {
            m_complete = 0;
        } else if (name.Compare("-b") == 0) {
            if (pos == nullptr) {
                LogError(false, "Invalid parameter: -backup ()");
                return -1;
            }
            // The value names a parent folder. The backup itself goes into a new child: "/bk/"
            // becomes "/bk/odbbackup" followed by fourteen digits of the current date and time.
            HString base = args.GetNext(pos)->GetName();
            TrimTrailingSeparator(base);
            HDateTime now;
            now.SetTimeStamp(GetCurrentTimeStamp());
            HString stamp;
            stamp.Format("%4d%02d%02d%02d%02d%02d", now.date.year, now.date.month, now.date.day, now.time.hour,
                         now.time.minute, now.time.second);
            m_backupDir.Format("%s/odbbackup%s", base.GetText(), stamp.GetText());
            // An existing folder is refused so that the files of two backups never mix. The folder
            // is not made here but by BackupDatabases, once the conversion has succeeded.
            if (IsDirectory(m_backupDir.GetText())) {
                errno = EEXIST;
                LogError(true, "Backup directory already exists [%s]", m_backupDir.GetText());
                return -1;
            }
        } else if (name.Compare("-l") == 0) {
            if (pos == nullptr) {
                LogError(false, "Invalid parameter: -l ()");
                return -1;
            }
            const HString value = args.GetNext(pos)->GetName();
            if (!NormalizePath(value.GetText(), m_logDir))
                m_logDir = value;
        } else if (name.Compare("-install") == 0) {
            m_install = 1;
            m_emptyWindowLine = 1;
        } else if (name.Compare("-rollback") == 0) {
            m_rollback = 1;
        }
    }
    return 1;
}

void HConvertDatabaseBatchCommand::GetLogDirectory(HString& out)
{
    // Replaces the base's log directory: the folder given with -l, or else the user data
    // directory. Trailing separators are cut off in both cases.
    out = m_logDir.IsEmpty() ? GetUserDataDirectory() : m_logDir;
    TrimTrailingSeparator(out);
}

bool HConvertDatabaseBatchCommand::OpenLog()
{
    // The installer's files are opened before the log, so they exist while the base may still be
    // waiting for the log. If the second one cannot be opened, the first stays open until Finish
    // or the destructor closes it.
    if (m_install != 0) {
        m_statusFile = OpenInstallFile("status", "status file");
        if (m_statusFile == nullptr)
            return false;
        m_beatFile = OpenInstallFile("beat", "heartbeat file");
        if (m_beatFile == nullptr)
            return false;
    }
    return HBatchCommandBase::OpenLog();
}

void HConvertDatabaseBatchCommand::Finish()
{
    // The last status line depends on m_status, which must be final by now; every value but
    // success is written as "Fail". It has to be written before the stream is closed.
    if (m_install != 0) {
        if (m_statusFile != nullptr)
            WriteStatusLine(m_status == kStatusSuccess ? "Success" : "Fail");
        if (m_statusFile != nullptr) {
            std::fclose(m_statusFile);
            m_statusFile = nullptr;
        }
        if (m_beatFile != nullptr) {
            std::fclose(m_beatFile);
            m_beatFile = nullptr;
        }
        // Only the heartbeat file is removed. The status file stays, so its last line can still be
        // read after the run.
        HString path;
        path.Format("%s%s.beat", GetUserDataDirectory().GetText(), GetName().GetText());
        TryRemoveFile(path.GetText());
    }
    HBatchCommandBase::Finish();
}

// ---- collecting ------------------------------------------------------------------------

void HConvertDatabaseBatchCommand::CollectFrom(const char* folder)
{
    // Errors go into this code instead of being thrown: a folder that is missing or cannot be read
    // simply adds no entries.
    std::error_code error;
    std::vector<std::filesystem::directory_entry> entries;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    // A fixed order makes the log and a resumed installer predictable.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& entry : entries) {
        const std::string path = entry.path().string();
        // The sort holds within one folder, and a subfolder is walked completely at its place in
        // that order before the next name follows.
        if (entry.is_directory(error)) {
            // A backup being written by the daily check is not live data.
            if (entry.path().filename() != "check.new")
                CollectFrom(path.c_str());
        } else if (IsOdbName(entry.path().filename().string().c_str())) {
            DatabaseFileEntry item;
            item.path = path.c_str();
            item.size = FileSize(path.c_str());
            // The total must grow with each entry added, because WriteProgressStatus measures the
            // finished bytes against it.
            m_total += item.size;
            m_databases.push_back(item);
        }
    }
}

void HConvertDatabaseBatchCommand::CollectDatabases()
{
    m_databases.clear();
    m_total = 0;
    // With -odb the list holds just that file. Neither the data directory nor the archives are
    // searched, and the check folder below is left untouched.
    if (!m_single.IsEmpty()) {
        DatabaseFileEntry item;
        item.path = m_single;
        item.size = FileSize(m_single.GetText());
        m_total = item.size;
        m_databases.push_back(item);
        return;
    }
    // The check folder is emptied before the walk, so that copies left in it are not collected as
    // databases. This also happens with -c and -rollback.
    HString check;
    check.Format("%s/%s", GetDataDirectory(), "check");
    if (IsDirectory(check.GetText()))
        RemoveDirectoryContents(check.GetText());
    CollectFrom(GetDataDirectory());
    // Besides the data directory, folders directly below "lr" whose names begin with "back" are
    // searched, for example "back1" or "backup". Their databases are added to the same list and
    // total, after the live ones.
    HString product;
    product.Format("%s%s", GetUserDataDirectory().GetText(), "lr");
    std::error_code error;
    std::vector<std::string> archives;
    for (std::filesystem::directory_iterator it(product.GetText(), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, 4, "back") == 0 && it->is_directory(error))
            archives.push_back(it->path().string());
    }
    std::sort(archives.begin(), archives.end());
    for (const std::string& archive : archives)
        CollectFrom(archive.c_str());
}

// ---- checking ----------------------------------------------------------------------------

int32_t HConvertDatabaseBatchCommand::OnEvent(HDatabaseLoader* loader, int32_t event, HDatabase*, uint32_t,
                                              const LoaderEventData& data)
{
    // Every path returns 0, so the verdict does not travel through the return value. An event that
    // gets a name here is logged and sets m_loaderFailed, which CheckOdbFile reads after the run.
    const char* name = nullptr;
    switch (event) {
    case HDatabaseLoader::kEventNoFile:
        name = "error_stat";
        break;
    case HDatabaseLoader::kEventBadHeader:
        name = "error_header";
        break;
    case HDatabaseLoader::kEventCannotOpen:
        name = "error_open_database";
        break;
    // A good record only moves the heartbeat, which keeps it going through the check of a large
    // database.
    case HDatabaseLoader::kEventRecordSound:
        WriteHeartbeat();
        return 0;
    case HDatabaseLoader::kEventRecordUnreadable:
        name = "error_load_record";
        break;
    case HDatabaseLoader::kEventRecordProblems:
        name = "invalid_record";
        break;
    case HDatabaseLoader::kEventLoadFailed:
        name = "error_activate";
        break;
    case HDatabaseLoader::kEventFinished: {
        // The kind is tested before the cast because the pointer's type depends on the event.
        // Finishing counts as a failure only when the counters report at least one problem.
        const auto* counters = data.pointerKind == LoaderEventData::kCounters
                                   ? static_cast<const LoaderCounters*>(data.pointer)
                                   : nullptr;
        if (counters == nullptr || counters->problems < 1)
            return 0;
        name = "error_finish";
        break;
    }
    default:
        return 0;
    }
    // Without a loader an empty text takes the place of the error; the reference keeps that
    // temporary alive to the end of the function.
    const HString& text = loader != nullptr ? loader->GetErrorText() : HString();
    if (text.IsEmpty())
        LogError(false, "Loader failed : event=%s", name);
    else
        LogError(false, "Loader failed : event=%s, %s", name, text.GetText());
    m_loaderFailed = 1;
    return 0;
}

bool HConvertDatabaseBatchCommand::CheckOdbFile(const char* path)
{
    // The handler only ever sets this flag, so it must be cleared before each file or one bad
    // database would fail all that follow.
    m_loaderFailed = 0;
    HOdbDatabaseLoader loader;
    loader.SetHandler(HDatabaseLoader::kEventAll, this);
    loader.Run(path, HDatabaseLoader::kFlagTestLoad);
    return m_loaderFailed == 0;
}

bool HConvertDatabaseBatchCommand::CheckDatabaseFile(const char* path, int32_t& useMirror)
{
    // The mirror is tried only when the database itself fails. If "a.odb" is damaged and
    // "a.odb.mrr" loads, the result is true with useMirror set, although the loader's errors for
    // "a.odb" are already in the log.
    useMirror = 0;
    if (CheckOdbFile(path))
        return true;
    HString mirror;
    mirror.Format("%s.mrr", path);
    const bool hasMirror = IsFile(mirror.GetText());
    if (hasMirror && CheckOdbFile(mirror.GetText())) {
        LogInfo("Notice: use mirror because mirror is valid: %s", mirror.GetText());
        useMirror = 1;
        return true;
    }
    if (hasMirror)
        LogError(false, "Database and mirror corrupt: %s", path);
    else
        LogError(false, "Database corrupt: %s", path);
    return false;
}

bool HConvertDatabaseBatchCommand::CheckDatabases()
{
    const int32_t start = GetCurrentTimeStamp();
    uint64_t done = 0;
    bool result = true;
    // The loop goes on after a corrupt file, so that one run finds them all. Progress is written
    // before each file and counts only the bytes of files already finished.
    for (DatabaseFileEntry& entry : m_databases) {
        LogInfo("Check: %s", entry.path.GetText());
        if (m_install != 0)
            WriteProgressStatus("Check", start, done);
        if (!CheckDatabaseFile(entry.path.GetText(), entry.useMirror)) {
            entry.failed = 1;
            result = false;
        }
        done += entry.size;
    }
    return result;
}

void HConvertDatabaseBatchCommand::ReportCorruptDatabases()
{
    // Lists the failed files together, since their earlier lines are scattered among those of the
    // whole check.
    for (const DatabaseFileEntry& entry : m_databases)
        if (entry.failed != 0)
            LogError(false, "NG: %s", entry.path.GetText());
}

// ---- converting --------------------------------------------------------------------------

bool HConvertDatabaseBatchCommand::ConvertDatabaseFile(const char* source, const char* target)
{
    HSQLiteDatabase database;
    // The target is recorded before the conversion starts, so that RollbackCreated also removes a
    // file left half written.
    m_created.push_back(HString(target));
    if (database.ConvertFromOdb(source, target, m_install != 0 ? ConvertProgressThunk : nullptr, this,
                                m_complete) )
        return true;
    LogError(false, "Failed to convert, %s to %s", source, target);
    const std::string message = database.GetErrorMessage().GetText();
    size_t begin = 0;
    // Each line of the message becomes its own log line: "a\nb" gives "a" and then "b". The bound
    // includes the size itself, so an empty message or a final line break yields one empty piece,
    // and substr never starts beyond the end.
    while (begin <= message.size()) {
        const size_t end = message.find('\n', begin);
        const std::string piece = message.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        LogError(false, "  %s", piece.c_str());
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
    return false;
}

bool HConvertDatabaseBatchCommand::ConvertDatabases()
{
    const int32_t start = GetCurrentTimeStamp();
    uint64_t done = 0;
    for (const DatabaseFileEntry& entry : m_databases) {
        HString source;
        HString target;
        // A mirror replaces only the source. The target name still comes from the database, so
        // "a.odb.mrr" is converted to "a.odbx".
        if (entry.useMirror != 0)
            source.Format("%s.mrr", entry.path.GetText());
        else
            source = entry.path;
        target.Format("%sx", entry.path.GetText());
        LogInfo("Convert, %s to %s", source.GetText(), target.GetText());
        if (m_install != 0)
            WriteProgressStatus("Convert", start, done);
        // The first failure ends the loop. Targets finished before it stay on disk until Execute
        // calls RollbackCreated.
        if (!ConvertDatabaseFile(source.GetText(), target.GetText()))
            return false;
        done += entry.size;
    }
    return true;
}

bool HConvertDatabaseBatchCommand::RollbackDatabases()
{
    bool result = true;
    // Targets are derived from the .odb files still present. An .odbx whose .odb has been moved or
    // deleted is not in the list, so it is kept.
    for (const DatabaseFileEntry& entry : m_databases) {
        HString target;
        target.Format("%sx", entry.path.GetText());
        if (IsFile(target.GetText()) && !RemoveFileLogged(target.GetText()))
            result = false;
        // The suffix is added to the same string, so the .odbx file must be dealt with first. The
        // journal has to go too, because SQLite could apply a leftover one to a later database of
        // the same name.
        target += "-journal";
        if (IsFile(target.GetText()) && !RemoveFileLogged(target.GetText()))
            result = false;
    }
    HString transaction;
    transaction.Format("%s/transaction", GetDataDirectory());
    DeleteDirectory(transaction.GetText(), true);
    return result;
}

bool HConvertDatabaseBatchCommand::RollbackCreated()
{
    bool result = true;
    // Unlike RollbackDatabases, this touches only targets that this run began to write. Execute
    // has refused targets that existed before, so none of those can be in the list.
    for (const HString& created : m_created) {
        HString journal(created);
        journal += "-journal";
        if (IsFile(created.GetText()) && !RemoveFileLogged(created.GetText()))
            result = false;
        if (IsFile(journal.GetText()) && !RemoveFileLogged(journal.GetText()))
            result = false;
    }
    // An empty list keeps a second call from deleting files of the same names that were made in
    // the meantime.
    m_created.clear();
    HString transaction;
    transaction.Format("%s/transaction", GetDataDirectory());
    DeleteDirectory(transaction.GetText(), true);
    return result;
}

// ---- after the conversion ----------------------------------------------------------------

bool HConvertDatabaseBatchCommand::BackupDatabases()
{
    HString backup;
    if (!NormalizePath(m_backupDir.GetText(), backup))
        backup = m_backupDir;
    const HString& user = GetUserDataDirectory();
    bool result = true;
    for (const DatabaseFileEntry& entry : m_databases) {
        HString relative;
        if (!m_single.IsEmpty()) {
            relative = std::filesystem::path(entry.path.GetText()).filename().string().c_str();
        } else {
            // The user data directory is cut off by length alone, so the path must begin with it.
            // With "/u/" as that directory, "/u/data/a.odb" becomes "data/a.odb" and keeps its
            // subfolder in the backup.
            relative = entry.path.GetLength() >= user.GetLength() ? HString(entry.path.GetText() + user.GetLength()) : entry.path;
        }
        HString destination;
        destination.Format("%s/%s", backup.GetText(), relative.GetText());
        const std::string folder = std::filesystem::path(destination.GetText()).parent_path().string();
        // A folder that cannot be made ends the backup at once, while a single file that fails
        // only spoils the result and the loop goes on.
        if (!IsDirectory(folder.c_str()) && !CreateDirectories(folder.c_str(), true)) {
            LogError(true, "Cannot create backup directory");
            return false;
        }
        // The backup moves the originals unless -nc was given, in which case it copies them.
        // Moving already clears them away, which is why Execute does not clean up after a backup.
        const bool move = m_cleanup != 0;
        if (!MoveOrCopyFile(entry.path.GetText(), destination.GetText(), move))
            result = false;
        for (const char* suffix : {".mrr", ".bak"}) {
            HString from;
            HString to;
            from.Format("%s%s", entry.path.GetText(), suffix);
            to.Format("%s%s", destination.GetText(), suffix);
            if (IsFile(from.GetText()) && !MoveOrCopyFile(from.GetText(), to.GetText(), move))
                result = false;
        }
    }
    return result;
}

bool HConvertDatabaseBatchCommand::CleanupDatabases()
{
    bool result = true;
    // Deletes originals for good, so it may run only after every database has been converted. A
    // file that cannot be removed does not stop the others from being removed.
    for (const DatabaseFileEntry& entry : m_databases) {
        if (!RemoveFileLogged(entry.path.GetText()))
            result = false;
        for (const char* suffix : {".mrr", ".bak"}) {
            HString path;
            path.Format("%s%s", entry.path.GetText(), suffix);
            if (IsFile(path.GetText()) && !RemoveFileLogged(path.GetText()))
                result = false;
        }
    }
    return result;
}

bool HConvertDatabaseBatchCommand::RemoveFileLogged(const char* path)
{
    // The heartbeat comes before the work, since the removal may be tried again and take a while.
    WriteHeartbeat();
    if (RemoveFileWithRetry(path, 5, 100))
        return true;
    LogError(true, "Failed to remove %s", path);
    return false;
}

bool HConvertDatabaseBatchCommand::MoveFileLogged(const char* from, const char* to)
{
    WriteHeartbeat();
    if (MoveFileWithRetry(from, to, false, 5, 100))
        return true;
    LogError(true, "Failed to rename, %s to %s", from, to);
    return false;
}

bool HConvertDatabaseBatchCommand::CopyFileLogged(const char* from, const char* to)
{
    WriteHeartbeat();
    if (CopyFileTo(from, to, false))
        return true;
    LogError(true, "Failed to copy, %s to %s", from, to);
    return false;
}

bool HConvertDatabaseBatchCommand::MoveOrCopyFile(const char* from, const char* to, bool move)
{
    return move ? MoveFileLogged(from, to) : CopyFileLogged(from, to);
}

// ---- progress ------------------------------------------------------------------------------

void HConvertDatabaseBatchCommand::WriteHeartbeat()
{
    // Without -install there is no heartbeat file and the call does nothing, so callers need not
    // test the option.
    if (m_beatFile == nullptr)
        return;
    const int32_t now = GetCurrentTimeStamp();
    // At most one dot is written per timestamp value, however often the callers report. The flush
    // below makes each dot visible to a reader at once.
    if (now <= m_lastBeat)
        return;
    std::fputc('.', m_beatFile);
    std::fflush(m_beatFile);
    m_lastBeat = now;
}

void HConvertDatabaseBatchCommand::WriteStatusLine(const char* text)
{
    if (m_statusFile == nullptr)
        return;
    // The number rises with every line of the run, so a reader can tell a new line from one it has
    // seen, even when the text is the same.
    std::fprintf(m_statusFile, "%d\t%s\n", ++m_sequence, text);
    std::fflush(m_statusFile);
}

void HConvertDatabaseBatchCommand::WriteProgressStatus(const char* phase, int32_t start, uint64_t done)
{
    // Only empty files: the whole is done as soon as it starts.
    const int64_t percent = m_total == 0 ? 100 : static_cast<int64_t>(done * 100 / m_total);
    // The time left is -1 while it cannot be estimated: before any time has passed, or when the
    // whole-number rate is 0, as with 5 bytes in 10 seconds. The first file of a phase always gets
    // -1, because done is still 0.
    int64_t left = -1;
    const int64_t elapsed = static_cast<int64_t>(GetCurrentTimeStamp()) - start;
    if (elapsed > 0) {
        // With 250 of 1000 bytes done after 10 seconds, the rate is 25 and 750 / 25 gives 30
        // seconds left, at 25 percent. The subtraction cannot wrap, as done adds up the same sizes
        // that make up m_total.
        const uint64_t rate = done / static_cast<uint64_t>(elapsed);
        if (rate > 0)
            left = static_cast<int64_t>((m_total - done) / rate);
    }
    HString text;
    text.Format("%s\t%d\t%d", phase, static_cast<int>(percent), static_cast<int>(left));
    WriteStatusLine(text.GetText());
}

// ---- the run -------------------------------------------------------------------------------

bool HConvertDatabaseBatchCommand::Execute(HGeneralServer&, HCGIArgs&)
{
    try {
        // The list must be built before the rollback too, which finds its targets through it. An
        // empty list is an error for a conversion but not for a rollback.
        CollectDatabases();
        if (m_rollback != 0) {
            LogInfo("Rolling back databases");
            if (RollbackDatabases()) {
                LogInfo("Database files are rolled back");
                return true;
            }
            LogError(false, "Failed to roll back databases");
            return false;
        }
        LogInfo("----------");
        if (m_databases.empty()) {
            LogError(false, "Database file does not exist");
            return false;
        }
        LogInfo("Checking database corruption");
        // From here on every source is known to load, either itself or through its mirror; with -c
        // the run ends after this check.
        if (!CheckDatabases()) {
            LogError(false, "Corrupt database(s) file found:");
            ReportCorruptDatabases();
            return false;
        }
        LogInfo("Check OK");
        if (m_checkOnly != 0)
            return true;

        // A converted database that exists already may have been in use
        // since an earlier run: it is never replaced.
        bool exists = false;
        // The loop names every existing target before giving up. Doing this before the first
        // conversion also protects those files from RollbackCreated, which deletes whatever
        // ConvertDatabaseFile has recorded.
        for (const DatabaseFileEntry& entry : m_databases) {
            HString target;
            target.Format("%sx", entry.path.GetText());
            if (IsFile(target.GetText())) {
                LogError(false, "Converted database already exists: %s", target.GetText());
                exists = true;
            }
        }
        if (exists)
            return false;

        LogInfo("Converting databases");
        if (!ConvertDatabases()) {
            LogInfo("Rolling back databases");
            if (RollbackCreated())
                LogInfo("Database files are rolled back");
            else
                LogError(false, "Failed to roll back databases");
            return false;
        }
        LogInfo("Convert OK");
        // A failure from here on no longer rolls back: originals may already be moved or deleted,
        // so the converted files must stay. Without -b, cleanup deletes the originals unless -nc
        // was given.
        if (!m_backupDir.IsEmpty()) {
            LogInfo("Backing up databases");
            if (!BackupDatabases()) {
                LogError(false, "Failed to backup databases");
                return false;
            }
            LogInfo("Backup databases OK");
        } else if (m_cleanup != 0) {
            LogInfo("Cleaning up databases");
            if (!CleanupDatabases()) {
                LogError(false, "Failed to cleanup databases");
                return false;
            }
            LogInfo("Cleanup databases OK");
        }
        LogInfo("Complete database convert");
        return true;
    } catch (...) {
        // The line is only a trace in the log; the exception itself goes on unchanged to the
        // caller.
        LogError(false, "Exception occured");
        throw;
    }
}
