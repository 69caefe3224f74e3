// The wait that every retry loop of the program uses. The process has no
// window messages to serve, so this is a plain sleep of the given length.
#pragma once

namespace platform {

// Sleeps for the given number of milliseconds; a signal that interrupts the
// sleep does not shorten it. Zero or a negative length returns at once.
void Sleep(int milliseconds);

}  // namespace platform
