#include "batch/MaintenanceTakeover.h"

#include <memory>

#include "app/LRDataAccess.h"
#include "batch/HMaintenanceBatchCommand.h"
#include "batch/HMoveMailBatchCommand.h"
#include "batch/PropertyNames.h"
#include "batch/RoutineTasks.h"
#include "core/FileSystem.h"
#include "core/HDateTime.h"
#include "core/HException.h"
#include "objdb/HCollection.h"
#include "platform/PlatformDir.h"
#include "server/HCGIArgs.h"
#include "server/HGeneralServer.h"
#include "system/HMaintenance.h"
#include "system/SystemAccess.h"
#include "system/SystemDirectories.h"

namespace {

using Report = std::function<void(const HString&)>;

HString LocalTimeText(int64_t stamp)
{
    HDateTime local;
    local.SetTimeStamp(static_cast<int32_t>(stamp));
    HString text;
    text.Format("%04d/%02d/%02d %02d:%02d:%02d", local.date.year, local.date.month, local.date.day, local.time.hour,
                local.time.minute, local.time.second);
    return text;
}

// When the interrupted command last wrote to its log in this installation:
// about when it stopped. 0 when it has no log here.
int64_t LastLogLine(const HMaintenanceLock& lock)
{
    HString path;
    if (!lock.log.IsEmpty())
        path.Format("%s%s", GetUserDataDirectory().GetText(), lock.log.GetText());
    else
        path.Format("%s/sched/dynamic/%s.log", GetLogDirectory(), lock.command.GetText());
    platform::FileStatus status;
    return platform::GetStatus(path.GetText(), status) == 0 ? status.modifyTime : 0;
}

// A helper command whose answer only goes into the report: its failure is
// not the taker's.
bool RunHelper(HBatchCommandBase& command, HGeneralServer& server)
{
    const int32_t exitCode = server.GetExitCode();
    HCGIArgs none;
    bool done = false;
    try {
        done = command.Run(server, none);
    } catch (const HException&) {
        done = false;
    }
    server.SetExitCode(exitCode);
    return done;
}

// The console's move, without a lock of its own, that only completes or
// rolls back the tasks an interrupted move left in the list.
class LeftMoveTasks : public HMoveMailBatchCommand {
public:
    explicit LeftMoveTasks(HLRSystem& system) : HMoveMailBatchCommand(system, "MoveMail") { m_maintenance = 0; }
    bool Execute(HGeneralServer&, HCGIArgs&) override
    {
        FinishLeftTasks();
        return true;
    }
};

void RecoverArchive(HLRSystem& system, HGeneralServer& server, const Report& report)
{
    HObject* info = GetSystemRoot()->GetObject("StorageInfo");
    if (info == nullptr)
        return;
    // At its last step the archive is whole and only its copies go: the
    // rollback finishes it instead.
    const bool whole = info->GetProperty(BatchProp::Step).GetInt() == 120;
    std::unique_ptr<HBatchCommandBase> rollback = MakeArchiveRollbackCommand(system);
    const bool done = rollback != nullptr && RunHelper(*rollback, server);
    if (done)
        report(HString(whole ? "The unfinished archive was finished (see Archive.log)."
                             : "The unfinished archive was rolled back (see Archive.log)."));
    else
        report(HString("Rolling back the unfinished archive failed (see Archive.log); the next run tries again."));
}

void RecoverMoveMail(HLRSystem& system, HGeneralServer& server, const Report& report)
{
    // On cloud installations the routine works the list itself.
    HCollection* tasks = ToCollection(GetMoveMailTaskList());
    if (server.IsCloud() || tasks == nullptr || tasks->GetCount() == 0)
        return;
    LeftMoveTasks left(system);
    const bool done = RunHelper(left, server);
    report(HString(done ? "The moves left unfinished were completed or rolled back (see MoveMail.log)."
                        : "Finishing the moves left unfinished failed (see MoveMail.log)."));
}

// The backup is replaced by renaming: an interrupted run may have set the
// last good backup aside as "check.old" without putting the new one in its
// place. A new backup that was not finished is never used.
void RecoverMaintenance(const Report& report)
{
    HString backup;
    HString fresh;
    HString aside;
    HMaintenanceBatchCommand::GetBackupFolders(backup, fresh, aside);
    if (!IsDirectory(backup.GetText()) && IsDirectory(aside.GetText())) {
        if (RenameFile(aside.GetText(), backup.GetText()) == 0)
            report(HString("The last good backup was put back in place."));
        else
            report(HString("Failed to put the last good backup back in place."));
    }
    if (IsDirectory(fresh.GetText()))
        DeleteDirectory(fresh.GetText(), true);
}

}  // namespace

bool TakeOverInterruptedMaintenance(HLRSystem& system, HGeneralServer* server, const char* taker,
                                    const Report& report)
{
    HMaintenanceLock lock;
    if (!ReadMaintenanceLock(lock) || lock.state != MaintenanceLockState::kInterrupted)
        return false;
    // Of two runs that find the same lock, one takes it; the other then
    // sees a live holder.
    if (!TakeOverMaintenanceLock(taker, lock, 10))
        return false;
    HString line;
    line.Format("The maintenance of %s (since %s) was interrupted", lock.command.GetText(),
                LocalTimeText(lock.since).GetText());
    if (const int64_t last = LastLogLine(lock); last != 0) {
        HString tail;
        tail.Format(", its last log line at %s", LocalTimeText(last).GetText());
        line += tail;
    }
    line += ": taken over";
    report(line);

    const HString& name = lock.command;
    const HString self(taker != nullptr ? taker : "");
    if (server != nullptr) {
        try {
            if (name.Compare("Archive") == 0 && self.Compare("Archive") != 0)
                RecoverArchive(system, *server, report);
            else if (name.Compare("MoveMail") == 0 && self.Compare("MoveMail") != 0)
                RecoverMoveMail(system, *server, report);
        } catch (const HException&) {
            report(HString("Finishing the interrupted command's work failed."));
        }
    }
    if (name.Compare("Maintenance") == 0)
        RecoverMaintenance(report);

    if (!ResetMaintenanceFile(true, 10)) {
        line.Format("Failed to release the maintenance of %s", name.GetText());
        report(line);
        return false;
    }
    line.Format("The maintenance of %s is released", name.GetText());
    report(line);
    return true;
}
