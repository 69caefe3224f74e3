#pragma once

// HByteString lives with HString: both share one buffer layout and one
// implementation of the buffer rules.
#include "core/HString.h"
