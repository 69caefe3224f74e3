// The queued tasks the scheduled routine ("lr -x Task") starts: each is a
// batch command built for one task and run with its own log.
#pragma once

#include <cstdint>
#include <memory>

#include "batch/HBatchCommandBase.h"

class HLRSystem;
class HString;

// "-x Task": the routine, with its day's log (see BatchRoutine.cpp).
bool RunLoggedRoutine(HLRSystem& system);

// One receiving run of mail application aid on the application object, its account errors appended to
// errors; a run passed over because another run holds the application says
// so on standard output. True while mail remains.
bool ReceiveApplicationMail(HLRSystem& system, uint32_t aid, HString& errors);

// The archive command in task mode (not rollback, maintenance wanted).
std::unique_ptr<HBatchCommandBase> MakeArchiveTaskCommand(HLRSystem& system);
// The archive command in task and rollback mode without a maintenance lock
// of its own: undoes what an unfinished storage run left in "StorageInfo".
std::unique_ptr<HBatchCommandBase> MakeArchiveRollbackCommand(HLRSystem& system);
// The move of one queued mail application ("MoveMail").
std::unique_ptr<HBatchCommandBase> MakeMoveMailTaskCommand(HLRSystem& system, uint32_t taskId);
// One queued removal of files ("RemoveFiles") on the application object.
std::unique_ptr<HBatchCommandBase> MakeRemoveFilesTaskCommand(HLRSystem& system, uint32_t taskId);
