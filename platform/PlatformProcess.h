// Processes of this program: finding out whether a process id still
// belongs to a batch run of a given command, ending such a run, and the
// thread that turns stop signals into an orderly end.
#pragma once

#include <string>

namespace platform {

// The id of this process.
int GetProcessId();

// True when pid runs this very program (same executable as the caller)
// with "-x" and the command name (ASCII case ignored) on its command line.
// A pid file left behind by a run that ended may name an unrelated process
// by now; only a process that passes this test may be signalled.
bool IsBatchProcessOf(int pid, const char* command);

// Asks the process to end (SIGTERM), waits up to waitSeconds for it to go,
// then ends it for good (SIGKILL) and waits briefly for that. True when the
// process is gone. The caller has checked with IsBatchProcessOf.
bool EndProcess(int pid, int waitSeconds);

// Called on the signal thread with the signal number before the process
// ends with that signal.
using StopSignalRoutine = void (*)(int signal);

// Takes SIGINT, SIGHUP and SIGTERM away from every thread and waits for
// them on a thread of its own, which calls routine and then ends the
// process with the signal. A SIGTERM that arrives while the process
// ignores SIGTERM (during a commit) is dropped. Installed once; later calls
// only replace the routine. False when the thread cannot be started.
bool InstallStopSignalThread(StopSignalRoutine routine);

// Every run of the program is one request or one batch command: the heap
// keeps what it was given back instead of returning it to the system at
// each free at its top, to take it again a moment later page by page, and
// blocks below 4 MiB come from it rather than from a mapping of their own.
void KeepHeapForTheRun();

// The absolute path of the running program's file ("/proc/self/exe"), links
// resolved; empty when it cannot be read.
std::string GetProgramPath();

}  // namespace platform
