// Signals the program changes its behaviour for.
#pragma once

namespace platform {

// From now on the process ignores SIGTERM, so that a stop request cannot
// end it while it creates or commits a database file.
void IgnoreTerminationSignal();

}  // namespace platform
