#include "platform/PlatformWait.h"

#include <cerrno>
#include <time.h>

namespace platform {

void Sleep(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    timespec want{};
    want.tv_sec = milliseconds / 1000;
    want.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    timespec rest{};
    while (nanosleep(&want, &rest) != 0 && errno == EINTR)
        want = rest;
}

}  // namespace platform
