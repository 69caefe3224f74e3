/*
 * Looks a script call's name up in a table and runs the matching handler, which reads its
 * arguments, computes and answers through the command result value. Arithmetic operands are
 * widened to 64 bits before the operation and narrowed by Wrap afterwards. Division and remainder
 * share one helper, so both check their arguments in the same way. The object keeps no state
 * between calls.
 */
#include "commands/HMathCommand.h"

#include <cstdint>

#include "core/TextUtils.h"

namespace {

using Method = HCommandMethod<HMathCommand>;

const Method kMethods[] = {
    {"Multiplies", &HMathCommand::Multiplies},
    {"Divides", &HMathCommand::Divides},
    {"Modulus", &HMathCommand::Modulus},
    {"Negate", &HMathCommand::Negate},
    {"Cast", &HMathCommand::Cast},
};

// The low 32 bits, two's complement.
int32_t Wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

// The quotient (truncated toward zero) or the remainder of a0 by a1; empty
// with fewer than two arguments or a divisor of 0.
const HValue& Divide(HArgs& arguments, bool remainder)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    const int64_t a = arguments.GetAt(0).GetInt();
    const int64_t b = arguments.GetAt(1).GetInt();
    if (b == 0)
        return GetCommandEmptyValue();
    // Both operands hold 32-bit values, so the 64-bit operation cannot overflow. For -7 and 3 the
    // quotient is -2 and the remainder is -1.
    return SetCommandResultInt(Wrap(remainder ? a % b : a / b));
}

}  // namespace

const HValue& HMathCommand::CallMethod(const char* name, HArgs& arguments)
{
    return DispatchCommandMethod(*this, kMethods, name, arguments);
}

const HValue& HMathCommand::Multiplies(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    const int64_t a = arguments.GetAt(0).GetInt();
    const int64_t b = arguments.GetAt(1).GetInt();
    // 65536 * 65536 is 4294967296 in 64 bits, and its low 32 bits give 0.
    return SetCommandResultInt(Wrap(a * b));
}

const HValue& HMathCommand::Divides(HArgs& arguments) { return Divide(arguments, false); }

const HValue& HMathCommand::Modulus(HArgs& arguments) { return Divide(arguments, true); }

const HValue& HMathCommand::Negate(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    // The cast has to come before the minus sign: negating -2147483648 as a 32-bit integer would
    // overflow.
    return SetCommandResultInt(Wrap(-static_cast<int64_t>(arguments.GetAt(0).GetInt())));
}

const HValue& HMathCommand::Cast(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    const HString type(arguments.GetAt(0).GetText());
    const HValue& value = arguments.GetAt(1);
    HValue& result = GetCommandResultValue();
    // A dword reading of 4294967295 is stored as -1. An unknown type name clears the result, so
    // nothing set earlier can show through.
    if (StrCompareNoCase(type.GetText(), "long") == 0)
        result.SetInt(value.GetInt());
    else if (StrCompareNoCase(type.GetText(), "double") == 0)
        result.SetDouble(value.GetDouble());
    else if (StrCompareNoCase(type.GetText(), "dword") == 0)
        result.SetInt(static_cast<int32_t>(value.GetDWord()));
    else
        result.Clear();
    return result;
}
