/*
 * Tells whether a process id still belongs to the process once recorded under it, ends such a
 * process, and turns stop signals into an orderly end. The facts come from /proc: the stat line
 * gives state and start time, the exe link and command line tell which program runs. Liveness
 * checks compare a stored identity with what the machine reports now. Stop signals are blocked and
 * collected by one detached thread, which shares with its installer the atomic routine pointer and
 * the static signal set.
 */
#include "platform/PlatformProcess.h"

#include <limits.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace platform {

namespace {

// Atomic because the installer may replace it while the signal thread reads it; null means no
// routine is called.
std::atomic<StopSignalRoutine> g_stopRoutine{nullptr};
bool g_threadStarted = false;

// readlink adds no terminating NUL, so the string is built from the returned count. A failure
// gives an empty string.
std::string ReadLink(const std::string& path)
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0)
        return std::string();
    return std::string(buffer, static_cast<size_t>(n));
}

// The process still runs: a zombie, which only waits for its parent to
// collect it, has ended.
bool ProcessExists(int pid)
{
    // Signal 0 delivers nothing and only tests the id. EPERM means that the process exists but
    // belongs to another user.
    if (kill(pid, 0) != 0 && errno != EPERM)
        return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // "<pid> (<name>) <state> ...": the name may hold spaces and ')'.
    const size_t close = stat.rfind(')');
    // A stat line that cannot be read or is too short counts as running, since kill has just found
    // the id. In "7 (a b) Z 1" the last ')' is at 6 and the state at 8.
    if (close == std::string::npos || close + 2 >= stat.size())
        return true;
    return stat[close + 2] != 'Z';
}

// Field 22 of /proc/<pid>/stat (the start in clock ticks since boot); 0
// when it cannot be read.
uint64_t ReadStartTicks(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    // Field 3 (the state) follows the name; field 22 is 19 further on.
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // The first word read is field 3, so after the last pass field holds number 22. A line that
    // ends earlier gives 0, not known.
    for (int n = 3; n <= 22; ++n) {
        if (!(fields >> field))
            return 0;
    }
    char* end = nullptr;
    const unsigned long long ticks = std::strtoull(field.c_str(), &end, 10);
    return end != nullptr && *end == '\0' ? ticks : 0;
}

std::string ReadBootId()
{
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

std::string ReadHostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return std::string();
    return name;
}

void SleepMilliseconds(int milliseconds)
{
    struct timespec wait = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    // An interrupted nanosleep writes the remaining time back into wait, so the next pass sleeps
    // only the rest.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

// Waits up to milliseconds for pid to go; a child of ours is reaped.
bool WaitForEnd(int pid, int milliseconds)
{
    // The process is looked at before the time is, so a limit of 0 still checks once. A limit of
    // 25 checks at 0, 10, 20 and 30.
    for (int waited = 0;; waited += 10) {
        int status = 0;
        waitpid(pid, &status, WNOHANG);
        if (!ProcessExists(pid))
            return true;
        if (waited >= milliseconds)
            return false;
        SleepMilliseconds(10);
    }
}

void* SignalThread(void* set)
{
    sigset_t* signals = static_cast<sigset_t*>(set);
    for (;;) {
        int signal = 0;
        if (sigwait(signals, &signal) != 0)
            continue;
        if (signal == SIGTERM) {
            struct sigaction current;
            // The database ignores SIGTERM while it commits: a stop request
            // then must not cut the commit short.
            if (sigaction(SIGTERM, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
                continue;
        }
        if (StopSignalRoutine routine = g_stopRoutine.load())
            routine(signal);
        // Death by a signal skips the flushing that exit does, so buffered output would be lost
        // without this.
        std::fflush(stdout);
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        // The order matters: the default action is restored first, then the signal is unblocked in
        // this thread, then raised. Raised while still blocked, it would only stay pending. Ending
        // this way lets the parent see the signal in the wait status.
        sigaction(signal, &action, nullptr);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        raise(signal);
        // Only reached when the signal did not end the process.
        _exit(128 + signal);
    }
    return nullptr;
}

}  // namespace

int GetProcessId() { return static_cast<int>(getpid()); }

ProcessIdentity GetOwnIdentity()
{
    ProcessIdentity own;
    own.pid = GetProcessId();
    own.startTicks = ReadStartTicks(own.pid);
    own.bootId = ReadBootId();
    own.host = ReadHostName();
    return own;
}

// The tests go from the machine to the process: an id means something only on its own host, and
// start ticks only within one boot. An empty boot id on either side skips that test instead of
// deciding it.
ProcessLiveness CheckProcessIdentity(const ProcessIdentity& identity)
{
    if (identity.pid <= 0)
        return ProcessLiveness::kUnknown;
    const std::string host = ReadHostName();
    if (identity.host.empty() || host.empty() || identity.host != host)
        return ProcessLiveness::kUnknown;
    const std::string boot = ReadBootId();
    if (!identity.bootId.empty() && !boot.empty() && identity.bootId != boot)
        return ProcessLiveness::kGone;
    if (!ProcessExists(identity.pid))
        return ProcessLiveness::kGone;
    const uint64_t ticks = ReadStartTicks(identity.pid);
    if (ticks == 0 || identity.startTicks == 0)
        return ProcessLiveness::kUnknown;
    return ticks == identity.startTicks ? ProcessLiveness::kAlive : ProcessLiveness::kGone;
}

bool IsBatchProcessOf(int pid, const char* command)
{
    if (pid <= 0 || command == nullptr || *command == '\0')
        return false;
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string exe = ReadLink(proc + "/exe");
    // An unreadable link gives an empty string, which is refused first so that two failed reads
    // cannot match.
    if (exe.empty() || exe != ReadLink("/proc/self/exe"))
        return false;
    std::ifstream in(proc + "/cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bool batch = false;
    bool named = false;
    size_t start = 0;
    while (start < line.size()) {
        // Arguments in cmdline are separated by NUL bytes. The name counts only after "-x": "prog
        // -x Job" matches job, "prog Job -x" does not.
        size_t end = line.find('\0', start);
        if (end == std::string::npos)
            end = line.size();
        const std::string arg = line.substr(start, end - start);
        if (arg == "-x")
            batch = true;
        else if (batch && strcasecmp(arg.c_str(), command) == 0)
            named = true;
        start = end + 1;
    }
    return batch && named;
}

bool EndProcess(int pid, int waitSeconds)
{
    if (pid <= 0)
        return false;
    // ESRCH means the process had already gone, which is success here; other errors, such as a
    // missing permission, are failures.
    if (kill(pid, SIGTERM) != 0)
        return errno == ESRCH;
    if (WaitForEnd(pid, waitSeconds * 1000))
        return true;
    if (kill(pid, SIGKILL) != 0 && errno != ESRCH)
        return false;
    return WaitForEnd(pid, 5000);
}

bool InstallStopSignalThread(StopSignalRoutine routine)
{
    g_stopRoutine.store(routine);
    if (g_threadStarted)
        return true;
    // Static because the thread keeps using the set after this function has returned.
    static sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGTERM);
    // New threads inherit the mask of the thread that creates them, so this call belongs before
    // other threads are started. A thread with these signals unblocked could receive them in place
    // of sigwait.
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0)
        return false;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, SignalThread, &signals) != 0) {
        // With no thread to collect them, blocked signals would stay pending for good, so the mask
        // is opened again.
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        return false;
    }
    pthread_detach(thread);
    g_threadStarted = true;
    return true;
}

std::string GetProgramPath() { return ReadLink("/proc/self/exe"); }

void KeepHeapForTheRun()
{
    // Setting any of these also stops the library's own moving of its
    // mapping threshold, so all three are set together.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    // Free memory at the heap's top goes back to the system only above 64 MiB, and each growth
    // asks for 1 MiB extra.
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TOP_PAD, 1024 * 1024);
}

}  // namespace platform
