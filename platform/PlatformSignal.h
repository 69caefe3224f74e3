// Signals the program changes its behaviour for.
#pragma once

namespace platform {

// From now on the process ignores SIGTERM, so that a stop request cannot
// end it while it creates or commits a database file.
void IgnoreTerminationSignal();

// From now on the process ignores SIGPIPE: a client that goes away makes
// writes fail with an error instead of killing the process before it has
// committed its work.
void IgnoreBrokenPipeSignal();

}  // namespace platform
