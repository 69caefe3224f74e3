/*
 * Compacts databases file by file and records each success, so that an interrupted run can be
 * continued. Execute reads the recorded paths into m_done, closes the system's databases and
 * chooses the folders; OptimizeDirectory takes a folder's databases first, then its subfolders,
 * then its search index; OptimizeFile looks for a stop, an earlier record and enough disk space
 * before it compacts. A failed database is reported as false while the walk of its folder goes on,
 * whereas a stop or a full disk is thrown and ends the walk at any depth.
 */
#include "batch/HOptimizeBatchCommand.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "forms/FormDatabase.h"
#include "app/HLRInner.h"
#include "app/LRDataAccess.h"
#include "core/FileSystem.h"
#include "core/HDatabaseBuffer.h"
#include "core/TextUtils.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HCollection.h"
#include "objdb/HSQLiteDatabase.h"
#include "search/MailTextIndex.h"
#include "server/HCGIArgs.h"
#include "server/HGeneralServer.h"
#include "system/HSystem.h"
#include "system/SystemDirectories.h"

namespace {

// The length test comes first because a text shorter than the tail would put the pointer before
// its start: "a.od" (4) against ".odbx" (5) is false without a comparison.
bool EndsWith(const HString& text, const char* tail)
{
    const int32_t length = static_cast<int32_t>(std::strlen(tail));
    return text.GetLength() >= length && std::strcmp(text.GetText() + text.GetLength() - length, tail) == 0;
}

}  // namespace

HOptimizeBatchCommand::HOptimizeBatchCommand(HLRSystem& system, const char* name, bool maintenance, uint32_t wid)
    : HBatchCommandBase(system, name, 10), m_wid(wid)
{
    m_maintenance = maintenance ? 1 : 0;
    m_leaveMaintenanceOnFailure = 1;
}

int32_t HOptimizeBatchCommand::ParseArgs(HCGIArgs& args)
{
    const int32_t base = HBatchCommandBase::ParseArgs(args);
    if (base != 1)
        return base;
    for (HPosition pos = args.GetHeadPosition(); pos != nullptr;) {
        const HString& name = args.GetNext(pos)->GetName();
        if (name.Compare("-x") == 0) {
            if (pos == nullptr) {
                LogError(false, "Invalid parameter: -x ()");
                return -1;
            }
            if (CompareNoCase(args.GetNext(pos)->GetName().GetText(), GetName().GetText()) != 0)
                return -1;
            if (pos != nullptr) {
                // Looks ahead through a copy of the position: "-x Optimize a.odbx" takes the path
                // and moves pos past it, while in "-x Optimize -N" pos stays, so that the next
                // turn still reads "-N".
                HPosition next = pos;
                const HString& path = args.GetNext(next)->GetName();
                if (EndsWith(path, ".odbx")) {
                    m_single = path;
                    pos = next;
                }
            }
        } else if (name.Compare("-N") == 0) {
            m_gate = false;
        } else if (name.Compare("-wid") == 0 && pos != nullptr) {
            m_wid = static_cast<uint32_t>(std::strtoul(args.GetNext(pos)->GetName().GetText(), nullptr, 10));
        }
    }
    return 1;
}

bool HOptimizeBatchCommand::OpenLog() { return HBatchCommandBase::OpenLog(); }

void HOptimizeBatchCommand::GetStatusPath(HString& out)
{
    HString directory;
    GetLogDirectory(directory);
    out.Format("%s/%s.status", directory.GetText(), GetName().GetText());
}

bool HOptimizeBatchCommand::Execute(HGeneralServer& server, HCGIArgs&)
{
    // CanExecute writes the error line itself.
    if (m_gate && !CanExecute())
        return false;
    SetArchiveStrictMode(1);
    SetArchiveMaxStringLength(kArchiveCheckMaxStringLength);
    if (!m_single.IsEmpty())
        return OptimizeFile(m_single.GetText());

    HString statusPath;
    GetStatusPath(statusPath);
    m_done.clear();
    // A missing status file yields no lines, so m_done stays empty and nothing is skipped.
    std::ifstream status(statusPath.GetText(), std::ios::binary);
    for (std::string line; std::getline(status, line);) {
        // std::getline removes the LF but leaves the CR; untrimmed, no stored path would equal the
        // one OptimizeFile looks up.
        HString trimmed(line.c_str());
        trimmed.TrimLeft();
        trimmed.TrimRight();
        if (!trimmed.IsEmpty())
            m_done.insert(trimmed.GetText());
    }

    // The compaction needs every database closed.
    if (HSystem* system = server.GetSystemObject()) {
        system->Commit();
        system->Close();
    }
    if (m_wid == 0)
        return OptimizeDirectory(GetDataDirectory());

    HObject* workspace = GetWorkSpace(m_wid);
    // An unknown workspace counts as nothing to do, not as a failure.
    if (workspace == nullptr)
        return true;
    std::vector<HString> folders;
    HString folder;
    MakeWorkSpaceDirName(m_wid, folder);
    folders.push_back(folder);
    for (HObject* application : GetCollectionMembers(workspace->GetObject("Mails"))) {
        HMailApplication(application->GetOID()).MakeMailDirName(folder);
        folders.push_back(folder);
    }
    for (HObject* application : GetCollectionMembers(workspace->GetObject("Forms"))) {
        MakeFormDirName(application->GetOID(), folder);
        folders.push_back(folder);
    }
    for (const HString& name : folders) {
        HString path;
        path.Format("%s/%s", GetDataDirectory(), name.GetText());
        if (!OptimizeDirectory(path.GetText()))
            return false;
    }
    return true;
}

void HOptimizeBatchCommand::Finish()
{
    // A run on one named file leaves the status file in place, since a stopped run over many
    // databases may still need it.
    if (m_status != kStatusStopRequested && m_status != kStatusTimeLimit && m_single.IsEmpty()) {
        HString statusPath;
        GetStatusPath(statusPath);
        TryRemoveFile(statusPath.GetText());
    }
    HBatchCommandBase::Finish();
}

bool HOptimizeBatchCommand::OptimizeDirectory(const char* directory)
{
    HString path(directory);
    // One kind of separator keeps the paths built below equal to those in the status file, which
    // are compared as plain text.
    path.ReplaceAll("\\", "/");
    std::error_code error;
    std::vector<std::string> subdirectories;
    std::vector<std::string> files;
    std::filesystem::directory_iterator it(path.GetText(), error);
    if (error) {
        errno = error.value();
        LogError(true, "Failed to change directory [%s]", path.GetText());
        throw HBatchException(kBatchTimeLimitCode);
    }
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (it->is_directory(error)) {
            // "check" is the last backup and "check.new" the one being
            // written: both must stay byte copies of what they saved.
            if (name != "check" && name != "check.new")
                subdirectories.push_back(name);
        } else if (name.size() > 5 && name.compare(name.size() - 5, 5, ".odbx") == 0) {
            files.push_back(name);
        }
    }
    // A fixed order makes a resumed run and its log predictable.
    std::sort(files.begin(), files.end());
    std::sort(subdirectories.begin(), subdirectories.end());
    bool result = true;
    for (const std::string& name : files) {
        HString file;
        file.Format("%s/%s", path.GetText(), name.c_str());
        if (!OptimizeFile(file.GetText()))
            result = false;
    }
    for (const std::string& name : subdirectories) {
        HString sub;
        sub.Format("%s/%s", path.GetText(), name.c_str());
        if (!OptimizeDirectory(sub.GetText()))
            result = false;
    }
    // Comes after the folder's databases are compacted, and also runs when all of them were
    // skipped as done.
    RebuildTextIndex(path.GetText());
    return result;
}

void HOptimizeBatchCommand::RebuildTextIndex(const char* directory)
{
    // Only a mail application's folder "mail<N>" holds one.
    const std::string name = std::filesystem::path(directory).filename().string();
    // "mail12" goes on with 12; "mail", "mail12_bak" and "mail12.restore" are left alone, because
    // the prefix must be followed by digits and nothing else.
    if (name.size() <= 4 || name.compare(0, 4, "mail") != 0 ||
        name.find_first_not_of("0123456789", 4) != std::string::npos)
        return;
    const uint32_t aid = static_cast<uint32_t>(std::strtoul(name.c_str() + 4, nullptr, 10));
    const HString index = MailTextIndex::PathOf(aid);
    std::error_code error;
    // Compares the folders themselves, not their spelling. An error, such as an index folder that
    // does not exist, counts as not current.
    const bool current =
        std::filesystem::equivalent(std::filesystem::path(index.GetText()).parent_path(), directory, error) && !error;
    if (!current) {
        // The folder of another period: made again when it is searched.
        std::filesystem::remove(std::filesystem::path(directory) / std::filesystem::path(index.GetText()).filename(), error);
        return;
    }
    try {
        if (!MailTextIndex::Rebuild(aid))
            LogError(false, "The search index could not be made [%s]", index.GetText());
        // The walk goes on to compact other databases, which need to be closed, so whatever the
        // rebuild opened in this group is closed here.
        GetMailDBGroup().CloseAll();
    } catch (const HException& e) {
        // Derived data: the searches read the mails without it.
        LogException(&e, "The search index could not be made [%s]", index.GetText());
    }
}

bool HOptimizeBatchCommand::OptimizeFile(const char* path)
{
    // Tested before the file is touched, so a stop falls between two compactions and the logged
    // file is left for the next run.
    if (ShouldStop()) {
        LogInfo("Stop optimize at [%s]", path);
        throw HBatchException(kBatchTimeLimitCode);
    }
    if (!m_done.empty() && m_done.count(path) != 0)
        return true;
    LogInfo("Start : %s", path);
    if (!IsFile(path)) {
        errno = ENOENT;
        LogError(true, "Not found database [%s]", path);
        return false;
    }
    std::error_code error;
    HDiskSpace space;
    if (GetDiskFreeSpace64(space)) {
        // Joins two 32-bit halves, widened before the shift so that the high one is kept: high 1
        // and low 0 give 4294967296 bytes.
        const uint64_t free = (static_cast<uint64_t>(space.high) << 32) | space.low;
        // 2 * 10485760 = 20971520 bytes must be free whatever the file's size. Too little room
        // ends the whole run, not just this file; when the free space cannot be read, both tests
        // are skipped.
        if (free < 2 * kLargestDatabaseBytes) {
            LogError(false, "No disk free space [%s] [%ld]", path, static_cast<long>(free));
            throw HBatchException(kBatchTimeLimitCode);
        }
        const uint64_t size = std::filesystem::file_size(path, error);
        if (error) {
            errno = error.value();
            LogError(true, "Failed to get file status [%s]", path);
        } else if (free <= size + 2 * kLargestDatabaseBytes) {
            // A file of 104857600 bytes, for example, needs more than 125829120 bytes free: its
            // own size for the copy plus the fixed reserve.
            LogError(false, "No disk free space [%s] [%ld] < [%ld]", path, static_cast<long>(free),
                     static_cast<long>(size + 2 * kLargestDatabaseBytes));
            throw HBatchException(kBatchTimeLimitCode);
        }
    }
    const uint64_t before = std::filesystem::file_size(path, error);
    HSQLiteDatabase database;
    HFileException cause(kFileErrorNone);
    if (!database.Compact(path, &cause)) {
        // What the database engine found, not whatever system error an
        // earlier probe left behind; the system error only when the engine
        // names no cause.
        const int found = cause.GetCause();
        if (found == kFileErrorNone || found == kFileErrorGeneric)
            LogError(true, "Failed to optimize [%s]", path);
        else
            LogError(false, "Failed to optimize [%s] (%s)", path, GetFileErrorCauseText(found));
        return false;
    }
    const uint64_t after = std::filesystem::file_size(path, error);
    LogInfo("Optimized : %ld KB (%ld KB)", static_cast<long>(before >> 10), static_cast<long>(after >> 10));
    HString statusPath;
    GetStatusPath(statusPath);
    // Reached only after a successful compaction, so a resumed run tries a failed database again.
    // Closing the file after each line hands the record to the system before the next compaction
    // starts.
    FILE* status = std::fopen(statusPath.GetText(), "ab");
    // The database itself is compacted, so the result stays true; only the record is lost, and a
    // resumed run would compact this file again.
    if (status == nullptr) {
        HFileException failure(kFileErrorGeneric);
        LogException(&failure, "Failed to open [%s]", statusPath.GetText());
        return true;
    }
    std::fprintf(status, "%s\r\n", path);
    std::fclose(status);
    return true;
}
