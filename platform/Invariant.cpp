#include "platform/Invariant.h"

#include <stdio.h>
#include <stdlib.h>

namespace platform {

void InvariantBroken(InvariantMode mode, const char* file, int line, const char* condition)
{
    // Unbuffered and without allocation: the process's state is in doubt.
    fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    fflush(stderr);
    if (mode == InvariantMode::kAbort)
        abort();
}

}  // namespace platform
