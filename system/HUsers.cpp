/*
 * Registers the system classes at start-up; the list's behaviour comes from HContainerList.
 */
#include "system/HUsers.h"

#include "system/SystemClasses.h"

namespace {
[[maybe_unused]] const bool s_registered = (RegisterSystemClasses(), true);
}

HUsers::HUsers(HDatabase* database) : HContainerList(database) {}

HUsers::~HUsers() = default;
