/*
 * Builds group records over a database; loading it registers the system classes.
 */
#include "system/HGroup.h"

#include "system/SystemClasses.h"

namespace {
[[maybe_unused]] const bool s_registered = (RegisterSystemClasses(), true);
}

HGroup::HGroup(HDatabase* database) : HTarget(database) {}

HGroup::~HGroup() = default;
