/*
 * Fills a buffer from getrandom in a loop, since one call may deliver fewer bytes than asked for;
 * length 0 succeeds without a call.
 */
#include "platform/PlatformRandom.h"

#include <sys/random.h>

#include <cerrno>

namespace platform {

bool GetRandomBytes(void* buffer, size_t length)
{
    unsigned char* at = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < length) {
        ssize_t got = getrandom(at + done, length - done, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace platform
