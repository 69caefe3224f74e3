/*
 * Sets a signal's process-wide disposition to ignore through one shared helper; the setting covers
 * all threads and is kept across an exec.
 */
#include "platform/PlatformSignal.h"

#include <signal.h>

#include <cstring>

namespace platform {

namespace {

void IgnoreSignal(int signal)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

}  // namespace

void IgnoreTerminationSignal() { IgnoreSignal(SIGTERM); }

void IgnoreBrokenPipeSignal() { IgnoreSignal(SIGPIPE); }

}  // namespace platform
