/*
 * Hides the concrete command classes behind factories whose callers own the returned command and
 * run it themselves.
 */
#include "batch/RoutineTasks.h"

#include "batch/HArchiveBatchCommand.h"
#include "batch/HMoveMailBatchCommand.h"
#include "batch/HRemoveFilesBatchCommand.h"

std::unique_ptr<HBatchCommandBase> MakeArchiveTaskCommand(HLRSystem& system)
{
    return std::make_unique<HArchiveBatchCommand>(system, "Archive", true, false, true);
}

std::unique_ptr<HBatchCommandBase> MakeArchiveRollbackCommand(HLRSystem& system)
{
    // The last flag has to stay false: the takeover of an interrupted run already holds the
    // maintenance lock when it runs this command.
    return std::make_unique<HArchiveBatchCommand>(system, "Archive", true, true, false);
}

std::unique_ptr<HBatchCommandBase> MakeMoveMailTaskCommand(HLRSystem& system, uint32_t taskId)
{
    return std::make_unique<HMoveMailBatchCommand>(system, "MoveMail", taskId);
}

std::unique_ptr<HBatchCommandBase> MakeRemoveFilesTaskCommand(HLRSystem& system, uint32_t taskId)
{
    return std::make_unique<HRemoveFilesBatchCommand>(system, "RemoveFiles", taskId);
}
