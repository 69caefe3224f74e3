/*
 * Builds the stored group list over a database; loading it registers the system classes.
 */
#include "system/HGroups.h"

#include "system/SystemClasses.h"

namespace {
[[maybe_unused]] const bool s_registered = (RegisterSystemClasses(), true);
}

HGroups::HGroups(HDatabase* database) : HContainerList(database) {}

HGroups::~HGroups() = default;
