// Processes of this program: finding out whether a process id still
// belongs to a batch run of a given command, ending such a run, and the
// thread that turns stop signals into an orderly end.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Who a process is, in a form another process can check later: its id, the
// time it started (clock ticks since boot, field 22 of /proc/<pid>/stat),
// which boot of the machine it ran in, and the machine's name. An id alone
// names a different process once the first one is gone and the id comes
// round again; with the start and the boot it does not.
struct ProcessIdentity {
    int pid = 0;
    uint64_t startTicks = 0;  // 0: not known
    std::string bootId;       // empty: not known
    std::string host;         // empty: not known
};

// The identity of this process.
ProcessIdentity GetOwnIdentity();

enum class ProcessLiveness { kGone, kAlive, kUnknown };

// Whether the process of that identity still runs on this machine: gone
// when the machine has been started again since, when no process has the id
// (or only a zombie), or when the process of that id started at another
// time; unknown when the identity is of another machine or the process
// cannot be looked at.
ProcessLiveness CheckProcessIdentity(const ProcessIdentity& identity);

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
