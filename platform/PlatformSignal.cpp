#include "platform/PlatformSignal.h"

#include <signal.h>

#include <cstring>

namespace platform {

void IgnoreTerminationSignal()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace platform
