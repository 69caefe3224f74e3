#pragma once
// HMathCommand: the script object "Math", 32-bit integer arithmetic and a
// cast between value types for page templates.
//
// Numbers are the arguments' signed integer readings (texts read as decimal
// numbers up to the first non-digit, saturating at the 32-bit limits).
// Products, negations and quotients are computed in 64 bits and wrapped to
// 32, so no argument can fail the request: -2147483648 / -1 gives
// -2147483648 with the remainder 0. A divisor of 0 and too few arguments
// answer the shared empty value.

#include "commands/HCommandBase.h"

class HMathCommand : public HObject {
public:
    HMathCommand() = default;
    ~HMathCommand() override = default;
    HMathCommand(const HMathCommand&) = delete;
    HMathCommand& operator=(const HMathCommand&) = delete;

    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    // ---- handlers, in method-table order ----
    const HValue& Multiplies(HArgs& arguments);
    // Truncated toward zero.
    const HValue& Divides(HArgs& arguments);
    // The remainder with the sign of the dividend.
    const HValue& Modulus(HArgs& arguments);
    const HValue& Negate(HArgs& arguments);
    // type name ("long", "double", "dword"; ASCII case ignored), value: the
    // value's signed integer, double or unsigned integer reading (the last
    // kept as the integer of the same 32 bits); any other name empty.
    const HValue& Cast(HArgs& arguments);
};
