/*
 * Sleeps out the full length despite signals, after running the one installed hook.
 */
#include "platform/PlatformWait.h"

#include <cerrno>
#include <time.h>

namespace platform {

namespace {
BeforeOutsideWaitHook g_beforeOutsideWait = nullptr;
}  // namespace

void SetBeforeOutsideWaitHook(BeforeOutsideWaitHook hook) { g_beforeOutsideWait = hook; }

void BeforeOutsideWait()
{
    if (g_beforeOutsideWait != nullptr)
        g_beforeOutsideWait();
}

void Sleep(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    BeforeOutsideWait();
    timespec want{};
    want.tv_sec = milliseconds / 1000;
    want.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    timespec rest{};
    // On EINTR nanosleep leaves the unslept time in rest, so the next round waits only for that;
    // another error ends the loop.
    while (nanosleep(&want, &rest) != 0 && errno == EINTR)
        want = rest;
}

}  // namespace platform
