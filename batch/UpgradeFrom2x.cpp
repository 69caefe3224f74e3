#include "batch/UpgradeStages.h"

#include "core/HException.h"

// Until the 2.x stage is in place an upgrade from that generation fails
// before it writes anything.
void ConvertFrom2x(HStdioFile*) { throw HBatchException(501); }
