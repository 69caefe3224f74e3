// The wait that every retry loop of the program uses. The process has no
// window messages to serve, so this is a plain sleep of the given length.
#pragma once

namespace platform {

// Sleeps for the given number of milliseconds; a signal that interrupts the
// sleep does not shorten it. Zero or a negative length returns at once.
void Sleep(int milliseconds);

// What the process does before it waits on something outside itself (a
// sleep, a host name lookup, a connection, an HTTP request): the database
// layer lets go of the reads it holds there, so that no writer waits for
// the network or for a retry loop. No hook: nothing.
using BeforeOutsideWaitHook = void (*)();
void SetBeforeOutsideWaitHook(BeforeOutsideWaitHook hook);
void BeforeOutsideWait();

}  // namespace platform
