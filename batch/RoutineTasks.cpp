#include "batch/RoutineTasks.h"

#include "batch/HArchiveBatchCommand.h"
#include "batch/HMoveMailBatchCommand.h"
#include "batch/HRemoveFilesBatchCommand.h"

std::unique_ptr<HBatchCommandBase> MakeArchiveTaskCommand()
{
    return std::make_unique<HArchiveBatchCommand>("Archive", true, false, true);
}

std::unique_ptr<HBatchCommandBase> MakeArchiveRollbackCommand()
{
    return std::make_unique<HArchiveBatchCommand>("Archive", true, true, false);
}

std::unique_ptr<HBatchCommandBase> MakeMoveMailTaskCommand(uint32_t taskId)
{
    return std::make_unique<HMoveMailBatchCommand>("MoveMail", taskId);
}

std::unique_ptr<HBatchCommandBase> MakeRemoveFilesTaskCommand(HLRSystem& system, uint32_t taskId)
{
    return std::make_unique<HRemoveFilesBatchCommand>(system, "RemoveFiles", taskId);
}
