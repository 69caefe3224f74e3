// The "Math" command: 32-bit arithmetic that never fails the request, and
// casts between value types.

#include "app/HLRSystem.h"
#include "commands/HMathCommand.h"

#include <gtest/gtest.h>

#include <climits>

#include "commands/HLRCommand.h"
#include "tests/commands/CommandTestSupport.h"

namespace {

using cmdtest::Int;

// Calls the arithmetic and cast methods by name through the HObject interface and checks both the
// type and the number that come back. A call that yields nothing is recognised because it returns
// the shared empty value object itself. One test also fetches the command by name from an
// HLRCommand, to show that the same code answers there.
class MathCommandTest : public ::testing::Test {
protected:
    const HValue& Call(const char* method, HArgs args = {}) { return object_.CallMethod(method, args); }
    // Compares addresses, not contents, so a separate value that merely has the empty type would
    // not pass; the "float" cast below is therefore checked through its type.
    bool IsEmpty(const HValue& value) { return &value == &GetCommandEmptyValue(); }

    HMathCommand command_;
    HObject& object_ = command_;
};

TEST_F(MathCommandTest, ArithmeticWrapsTo32Bits)
{
    // Results keep the low 32 bits: 65536 * 65536 is 2^32 and leaves 0, INT_MAX * 2 is 4294967294
    // and reads as -2. Division truncates toward zero and the remainder takes the sign of the
    // dividend. INT_MIN / -1 has no 32-bit result and would be undefined in plain C++, so both of
    // its rows matter. Text counts by its leading number, so "12abc" is 12.
    struct Case {
        const char* method;
        HValue a, b;
        int32_t expected;
    } cases[] = {
        {"Divides", Int(7), Int(-2), -3},
        {"Modulus", Int(-7), Int(2), -1},
        {"Modulus", Int(7), Int(-2), 1},
        {"Multiplies", Int(65536), Int(65536), 0},
        {"Multiplies", HValue("12abc"), Int(2), 24},
        {"Multiplies", Int(INT_MAX), Int(2), -2},
        {"Divides", Int(INT_MIN), Int(-1), INT_MIN},
        {"Modulus", Int(INT_MIN), Int(-1), 0},
        {"multiplies", HValue(" -3"), HValue("4"), -12},
    };
    for (const Case& c : cases) {
        HArgs args{c.a, c.b};
        const HValue& result = object_.CallMethod(c.method, args);
        EXPECT_EQ(result.GetType(), HValue::kInt) << c.method;
        EXPECT_EQ(result.GetInt(), c.expected) << c.method << " " << cmdtest::TextOf(c.a);
    }
    EXPECT_EQ(Call("Negate", {Int(5)}).GetInt(), -5);
    EXPECT_EQ(Call("Negate", {Int(INT_MIN)}).GetInt(), INT_MIN);
}

TEST_F(MathCommandTest, NoResultWithoutOperandsOrForDivisionByZero)
{
    EXPECT_TRUE(IsEmpty(Call("Divides", {Int(1), Int(0)})));
    // Text without leading digits gives no result as a divisor, just as the 0 above does.
    EXPECT_TRUE(IsEmpty(Call("Modulus", {Int(1), HValue("x")})));
    EXPECT_TRUE(IsEmpty(Call("Multiplies", {Int(1)})));
    EXPECT_TRUE(IsEmpty(Call("Negate")));
    EXPECT_TRUE(IsEmpty(Call("Cast", {HValue("long")})));
    EXPECT_TRUE(IsEmpty(Call("Power", {Int(1), Int(2)})));

    HLRSystem system;
    HLRCommand command(system);
    HObject* math = command.GetObject("math");
    ASSERT_NE(dynamic_cast<HMathCommand*>(math), nullptr);
    HArgs args{Int(INT_MIN), Int(-1)};
    EXPECT_EQ(math->CallMethod("Divides", args).GetInt(), INT_MIN);
}

TEST_F(MathCommandTest, CastReadsTheValueAsTheNamedType)
{
    HValue twoNine;
    twoNine.SetDouble(2.9);
    const HValue& d = Call("Cast", {HValue("DOUBLE"), HValue("3.9")});
    EXPECT_EQ(d.GetType(), HValue::kDouble);
    EXPECT_DOUBLE_EQ(d.GetDouble(), 3.9);
    EXPECT_EQ(Call("Cast", {HValue("long"), HValue("3.9")}).GetInt(), 3);
    EXPECT_EQ(Call("Cast", {HValue("Long"), twoNine}).GetInt(), 2);
    // The unsigned text clamps at INT_MAX, while "-1" below keeps its bit pattern and gives
    // 0xFFFFFFFF.
    EXPECT_EQ(Call("Cast", {HValue("dword"), HValue("4294967295")}).GetInt(), INT_MAX);
    const HValue& all = Call("Cast", {HValue("dword"), HValue("-1")});
    EXPECT_EQ(all.GetType(), HValue::kInt);
    EXPECT_EQ(all.GetDWord(), 0xFFFFFFFFu);
    const HValue& other = Call("Cast", {HValue("float"), HValue("1")});
    EXPECT_EQ(other.GetType(), HValue::kEmpty);
}

}  // namespace
