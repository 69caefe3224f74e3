// The queued tasks the scheduled routine ("lr -x Task") starts: each is a
// batch command built for one task and run with its own log.
#pragma once

#include <cstdint>
#include <memory>

#include "batch/HBatchCommandBase.h"

class HLRSystem;

// "-x Task": the routine, with its day's log (see BatchRoutine.cpp).
bool RunLoggedRoutine(HLRSystem& system);

// The archive command in task mode (not rollback, maintenance wanted).
std::unique_ptr<HBatchCommandBase> MakeArchiveTaskCommand();
// The archive command in task and rollback mode without a maintenance lock
// of its own: undoes what an unfinished storage run left in "StorageInfo".
std::unique_ptr<HBatchCommandBase> MakeArchiveRollbackCommand();
// The move of one queued mail application ("MoveMail").
std::unique_ptr<HBatchCommandBase> MakeMoveMailTaskCommand(uint32_t taskId);
// One queued removal of files ("RemoveFiles").
std::unique_ptr<HBatchCommandBase> MakeRemoveFilesTaskCommand(uint32_t taskId);
