// "RemoveFiles": runs one queued remove-files task. A task of type 1
// deletes the archive folders ("lr/back<n>") that no archive storage of any
// workspace names any more, and inside the archive folders still in use
// the mail folders ("data/mail<AID>", "file/mail<AID>") of mail
// applications that no longer exist. The task goes when it is done; a
// failed run leaves it queued for the scheduled routine to try again.
// Tasks of other types are only deleted.
//
// The command has no name of its own on the command line: the scheduled
// routine builds it once per queued task. It takes no maintenance lock.
#pragma once

#include <cstdint>

#include "batch/HBatchCommandBase.h"

class HLRSystem;
class HObject;

class HRemoveFilesBatchCommand : public HBatchCommandBase {
public:
    // system: the application object whose task list the run works (not
    // owned).
    HRemoveFilesBatchCommand(HLRSystem& system, const char* name, uint32_t taskId);

    bool OpenLog() override;
    bool Execute(HGeneralServer& server, HCGIArgs& args) override;
    void Finish() override;

    // Queues a task of type 1; the task, or null without a task list.
    static HObject* QueueUnusedArchiveRemoval();
    static void RemoveRemoveFilesTask(uint32_t taskId);

    uint32_t GetTaskId() const { return m_taskId; }

private:
    void RemoveUnusedArchiveDirectories(HGeneralServer& server);

    uint32_t m_taskId = 0;
};
