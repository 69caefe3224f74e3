// A maintenance lock whose holder is gone (killed, or the machine went down
// under it) is taken over by the next run that needs the lock: the
// scheduled routine or any batch command that takes the maintenance. The
// taker names itself in the lock while it works, finishes or rolls back
// what the interrupted command left where that command has such a step, and
// then lets the lock go (an administrator's window the command had replaced
// comes back).
//
// What each command leaves and what the taker does about it:
//
// | command     | left behind                           | the taker            |
// |-------------|---------------------------------------|----------------------|
// | Archive     | "StorageInfo" at the step it reached  | rolls back (step 120 is finished) |
// | MoveMail    | the move task with its status         | completes or rolls back the left tasks |
// | Maintenance | "check.new", or "check.old" in place of "check" | puts the last good backup back |
// | Customer    | the import's progress on its settings | nothing: the next import goes on after the stored rows |
// | any other   | its own resumable state, if any       | nothing              |
//
// An Archive or MoveMail that itself takes over leaves that work to its
// own run, which handles an unfinished record the same way.
#pragma once

#include <functional>

class HGeneralServer;
class HLRSystem;
class HString;

// Takes over an interrupted lock (see above) for the run named taker;
// report gets each line to log (which command, since when, what was done).
// True when a lock was taken over and let go.
bool TakeOverInterruptedMaintenance(HLRSystem& system, HGeneralServer* server, const char* taker,
                                    const std::function<void(const HString&)>& report);
