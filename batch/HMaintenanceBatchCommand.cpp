/*
 * Test-loads the installation's databases, copies them into a folder inside the data directory and
 * then runs the compaction command. Execute drives these steps in that order: the check adds up
 * the file sizes, and this total decides whether there is room for the other two. A missing or
 * damaged database is logged, written to the alert file and thrown, so neither the copy nor the
 * compaction follows. Exceptions from these steps end in Execute, which logs them and returns
 * false.
 */
#include "batch/HMaintenanceBatchCommand.h"

#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "batch/BatchErrorText.h"
#include "batch/BatchOptionWalk.h"
#include "batch/HOptimizeBatchCommand.h"
#include "batch/InstallationDatabases.h"
#include "batch/VerifiedCopy.h"
#include "core/ErrorCodes.h"
#include "core/FileSystem.h"
#include "server/HCGIArgs.h"
#include "server/HGeneralServer.h"
#include "system/HSystem.h"
#include "system/SystemDirectories.h"
#include "platform/PlatformFault.h"

namespace {

// Room the backup needs beyond the databases' own size.
constexpr uint64_t kBackupReserveBytes = 52428800;

HSystem* SystemOf(HGeneralServer* server) { return server != nullptr ? server->GetSystemObject() : nullptr; }

// The copy keeps the layout of the data directory: with sub "a" and name "b", source ends in
// "/a/b.odbx" below the data directory and target in "/a/b.odbx" below backup. An empty sub drops
// that level. The target's folder is not created here; the caller does that before copying.
void CopyFolderPath(const char* backup, const HString& sub, const HString& name, HString& source, HString& target)
{
    if (sub.IsEmpty()) {
        source.Format("%s/%s.odbx", GetDataDirectory(), name.GetText());
        target.Format("%s/%s.odbx", backup, name.GetText());
    } else {
        source.Format("%s/%s/%s.odbx", GetDataDirectory(), sub.GetText(), name.GetText());
        target.Format("%s/%s/%s.odbx", backup, sub.GetText(), name.GetText());
    }
}

}  // namespace

// Remembers only the latest of the listed events. Other events leave m_lastFailure as it is, so an
// ordinary event that follows a failure does not wipe it out.
int32_t HMaintenanceEventHandler::OnEvent(HDatabaseLoader*, int32_t event, HDatabase*, uint32_t,
                                          const LoaderEventData&)
{
    switch (event) {
    case 3:
    case 5:
    case 7:
    case 11:
    case 12:
    case 14:
        m_lastFailure = event;
        break;
    default:
        break;
    }
    return 0;
}

HMaintenanceBatchCommand::HMaintenanceBatchCommand(HLRSystem& system, const char* name) : HBatchCommandBase(system, name, 10)
{
    m_maintenance = 1;
    m_leaveMaintenanceOnFailure = 1;
}

// A base result other than 1 goes back unchanged and the options stay unread. The two flags are
// independent: with both set, the run only checks.
int32_t HMaintenanceBatchCommand::ParseArgs(HCGIArgs& args)
{
    const int32_t base = HBatchCommandBase::ParseArgs(args);
    if (base != 1)
        return base;
    ReadOptions(args, {{.name = "-nobackup", .flag = &m_noBackup}, {.name = "-noopt", .flag = &m_noOptimize}});
    return 1;
}

bool HMaintenanceBatchCommand::OpenLog() { return HBatchCommandBase::OpenLog(); }

void HMaintenanceBatchCommand::GetMaintenanceMessage(HString& out)
{
    out = "データベースの定期チェックを実行しています。しばらくお待ちください。";
}

void HMaintenanceBatchCommand::GetAlertFilePath(HString& out)
{
    // The user directory is joined without a slash, so it has to end in one: "/u/" gives
    // "/u/lr/data/alert".
    out.Format("%s%s/%s", GetUserDataDirectory().GetText(), "lr/data", "alert");
}

// Replaces any earlier alert, so the file holds one message at most. A failed write throws its own
// error in place of the one the caller was about to throw, which is why callers log the problem
// first.
void HMaintenanceBatchCommand::WriteAlert(const char* text)
{
    HString path;
    GetAlertFilePath(path);
    FILE* file = std::fopen(path.GetText(), "wb");
    if (file == nullptr)
        throw HLRException(LrError::AlertFileNotWritten);
    const bool written = std::fputs(text, file) >= 0 && std::fflush(file) == 0;
    // The close comes first in the condition so that the file is closed even after a failed write;
    // closing can itself report a write error.
    if (std::fclose(file) != 0 || !written)
        throw HLRException(LrError::AlertFileNotWritten);
}

// Returns the file's size for the free-space total, or 0 when the size cannot be read. A missing
// file ends the whole check with a throw, so callers test optional databases for existence
// beforehand.
uint64_t HMaintenanceBatchCommand::CheckOneDatabase(const char* directory, const char* sub, const char* name)
{
    HString path;
    HString relative;
    if (sub != nullptr && *sub != '\0') {
        relative.Format("%s/%s", sub, name);
    } else {
        relative = name;
    }
    path.Format("%s/%s.odbx", directory, relative.GetText());
    if (!IsFile(path.GetText())) {
        LogError(false, "%s.odbx is not found.", relative.GetText());
        HString alert;
        alert.Format("%s.odbx%s\n", relative.GetText(), "が存在しません。");
        WriteAlert(alert.GetText());
        throw HLRException(LrError::DatabaseSizeUnknown);
    }
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(path.GetText(), error);
    // The check reads under SQLite's own lock, which a writer lets go of
    // between its changes; only the copy must see the file stand still.
    CheckOdbxFile(path.GetText());
    return error ? 0 : size;
}

void HMaintenanceBatchCommand::CheckOdbxFile(const char* path)
{
    const int32_t status = TestLoadDatabase(path);
    if (status == 0)
        return;
    // A database that cannot be opened is only logged: no alert is written, nothing is thrown, and
    // the check goes on with the next one.
    if (status == HDatabaseLoader::kEventCannotOpen) {
        LogError(false, "Can not open %s", path);
        return;
    }
    LogError(false, "%s is invalid. status:%d", path, status);
    HString alert;
    alert.Format("%s%s\n", path, "が破損しています。");
    WriteAlert(alert.GetText());
    throw HServerException(ServerError::DatabaseDamaged);
}

uint64_t HMaintenanceBatchCommand::CheckAllDatabases()
{
    // The system and user databases first, before the list is read from
    // them: a damaged one must be named, not fail the reading. Nothing may
    // hold them open meanwhile.
    if (HSystem* system = SystemOf(m_server))
        system->Close();
    // Each database counts once: entries without a subfolder are added by the first loop and
    // skipped in the second.
    uint64_t total = 0;
    for (const InstallationDatabase& entry : SystemDatabases())
        total += CheckOneDatabase(GetDataDirectory(), nullptr, entry.name.GetText());
    for (const InstallationDatabase& entry : CollectInstallationDatabases(SystemOf(m_server))) {
        if (entry.sub.IsEmpty())
            continue;  // checked above
        if (entry.optional) {
            HString path;
            path.Format("%s/%s/%s.odbx", GetDataDirectory(), entry.sub.GetText(), entry.name.GetText());
            if (!IsFile(path.GetText()))
                continue;
        }
        total += CheckOneDatabase(GetDataDirectory(), entry.sub.IsEmpty() ? nullptr : entry.sub.GetText(),
                                  entry.name.GetText());
    }
    return total;
}

// All three folders share one parent, so a backup can be swapped in by renaming instead of copying
// again.
void HMaintenanceBatchCommand::GetBackupFolders(HString& backup, HString& fresh, HString& aside)
{
    backup.Format("%s/%s", GetDataDirectory(), "check");
    fresh.Format("%s/%s", GetDataDirectory(), "check.new");
    aside.Format("%s/%s", GetDataDirectory(), "check.old");
}

// Builds the copy in check.new, moves check to check.old, then renames check.new to check. Until
// the first rename, a failure leaves the previous backup untouched.
void HMaintenanceBatchCommand::BackupAllDatabases()
{
    HString backup;
    HString fresh;
    HString aside;
    GetBackupFolders(backup, fresh, aside);
    // The old backup stays whole until the new one is complete: a run that
    // fails half-way must not leave the installation without any backup.
    if (IsDirectory(fresh.GetText()))
        DeleteDirectory(fresh.GetText(), true);
    if (!CreateDirectories(fresh.GetText(), true))
        throw HServerException(ServerError::FileCopyFailed);

    try {
        for (const InstallationDatabase& entry : CollectInstallationDatabases(SystemOf(m_server))) {
            HString source;
            HString target;
            CopyFolderPath(fresh.GetText(), entry.sub, entry.name, source, target);
            if (entry.optional && !IsFile(source.GetText()))
                continue;
            if (!entry.sub.IsEmpty()) {
                HString folder;
                folder.Format("%s/%s", fresh.GetText(), entry.sub.GetText());
                if (!IsDirectory(folder.GetText()))
                    CreateDirectories(folder.GetText(), true);
            }
            // The last good backup goes only for a new one whose every file
            // arrived whole: the same bytes as the checked database, on disk.
            if (platform::FaultStep("maintenance.backup-copy") || !WhileFileStands(source.GetText(), [&] {
                    // The comparison runs inside the same guarded call as the copy; a change to
                    // the source between the two would make a good copy look bad.
                    return CopyFileTo(source.GetText(), target.GetText(), false) &&
                           IsSameFileContent(source.GetText(), target.GetText());
                })) {
                LogError(true, "Failed to copy %s", source.GetText());
                throw HServerException(ServerError::FileCopyFailed);
            }
        }
    } catch (...) {
        DeleteDirectory(fresh.GetText(), true);
        throw;
    }

    // A check.old left by an interrupted run may be the only earlier backup, so it goes only now
    // that check.new is complete. Left in place, it would block the rename below.
    if (IsDirectory(aside.GetText()))
        DeleteDirectory(aside.GetText(), true);
    const bool hadBackup = IsDirectory(backup.GetText());
    if (hadBackup && RenameFile(backup.GetText(), aside.GetText()) != 0) {
        LogError(true, "Failed to replace %s", backup.GetText());
        DeleteDirectory(fresh.GetText(), true);
        throw HServerException(ServerError::FileCopyFailed);
    }
    if (RenameFile(fresh.GetText(), backup.GetText()) != 0) {
        LogError(true, "Failed to replace %s", backup.GetText());
        // The previous backup gets its name back. The unused check.new stays until the next run
        // deletes it at its start.
        if (hadBackup)
            RenameFile(aside.GetText(), backup.GetText());
        throw HServerException(ServerError::FileCopyFailed);
    }
    if (hadBackup)
        DeleteDirectory(aside.GetText(), true);
}

bool HMaintenanceBatchCommand::Execute(HGeneralServer& server, HCGIArgs&)
{
    if (!CanExecute())
        return false;
    HString alert;
    GetAlertFilePath(alert);
    // Removed before the check, so that an alert from an earlier run does not outlast a run that
    // finds nothing.
    TryRemoveFile(alert.GetText());
    LogInfo("Begining to check databases.");
    try {
        const uint64_t total = CheckAllDatabases();
        HDiskSpace space;
        // A failed query counts as no free space, so copy and compaction are skipped. Otherwise
        // the two 32-bit halves are joined: high 2 and low 0 give 8589934592 bytes.
        const uint64_t free =
            GetDiskFreeSpace64(space) ? (static_cast<uint64_t>(space.high) << 32) | space.low : 0;
        // With 104857600 bytes of databases, free space must exceed 157286400. Falling short is
        // logged, but the command still returns true because the check itself passed.
        if (free <= total + kBackupReserveBytes) {
            LogError(false, "No disk spaces to copy databases.");
        } else {
            if (m_noBackup == 0)
                BackupAllDatabases();
            if (m_noOptimize == 0) {
                // Compaction comes after the backup, so the copy holds the databases as they were
                // checked. A backup that throws keeps it from starting.
                HOptimizeBatchCommand optimize(m_system, "Optimize", false);
                HCGIArgs none;
                optimize.Run(server, none);
            }
        }
        LogInfo("Finished to check databases.");
        return true;
    } catch (const HMemoryException& e) {
        LogException(&e, "Error (memory)");
    } catch (const HBadAllocException& e) {
        LogException(&e, "Error (bad alloc)");
    } catch (const HInvalidArgumentException& e) {
        LogException(&e, "Error (invalid argument)");
    } catch (const HFileException& e) {
        // A file held past the lock window is busy, not damaged.
        if (IsFileLockCause(e.GetCause())) {
            HString text;
            FormatErrorCodeText(text, GetFileErrorCode(e.GetCause()));
            LogException(&e, "%s", text.GetText());
        } else {
            LogException(&e, "Error (file)");
        }
    } catch (const HToolsException& e) {
        HString text;
        FormatErrorCodeText(text, e.GetCode());
        LogException(&e, "%s", text.GetText());
    } catch (const HException& e) {
        // Handlers are tried from top to bottom, so this one must stay below those for more
        // specific exception types, or their messages would be lost.
        LogException(&e, "Error (%d)", 101);
    } catch (const std::bad_alloc&) {
        LogError(false, "Bad alloc");
    } catch (const HThrownText& thrown) {
        LogError(false, "Error (%s)", thrown.GetText());
    } catch (...) {
        LogError(true, "Error");
    }
    return false;
}
