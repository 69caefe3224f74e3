// Helpers of the 3.x and 4.x conversion stages (UpgradeStages.h).
#pragma once

#include "core/HString.h"
#include "core/HValue.h"

// The 5.0 colour index of a 4.x colour text (compared without regard to
// case; an unknown or empty text gives 1). A text of digits only is an
// index already: out is left empty.
void ConvertColorCode(const HString& color, HValue& out);
