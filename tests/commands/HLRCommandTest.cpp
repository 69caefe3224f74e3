// The command object: sub-command names, the application object each
// sub-command serves and its one method "IsZero".

#include "app/HLRSystem.h"
#include "commands/HLRCommand.h"
#include "commands/HMailCommand.h"

#include <gtest/gtest.h>

namespace {

TEST(HLRCommandTest, SubCommandNamesIgnoreAsciiCase)
{
    EXPECT_EQ(HLRCommand::FindSlot("krapi"), HLRCommand::kKRApi);
    EXPECT_EQ(HLRCommand::FindSlot("KRAPI"), HLRCommand::kKRApi);
    EXPECT_EQ(HLRCommand::FindSlot("string"), HLRCommand::kString);
    EXPECT_EQ(HLRCommand::FindSlot("Json"), HLRCommand::kJSON);
    // Names outside the table answer -1, and so does a null pointer.
    EXPECT_EQ(HLRCommand::FindSlot("Commands"), -1);
    EXPECT_EQ(HLRCommand::FindSlot(nullptr), -1);
    // Each slot's name must lead back to the same slot, so two slots cannot share a name. One past
    // the last slot answers null, which lets a caller walk the names without knowing the count.
    for (int slot = 0; slot < HLRCommand::kSlotCount; ++slot)
        EXPECT_EQ(HLRCommand::FindSlot(HLRCommand::GetSlotName(slot)), slot);
    EXPECT_EQ(HLRCommand::GetSlotName(HLRCommand::kSlotCount), nullptr);

    HLRSystem system;
    HLRCommand command(system);
    // Calls go through the base class, the way a caller that knows only HObject reaches the
    // command.
    HObject& object = command;
    EXPECT_EQ(object.GetObject("Commands"), nullptr);
    EXPECT_EQ(object.GetObject(nullptr), nullptr);
    // The command lives on the stack, so no reference may remain that could try to release it.
    EXPECT_EQ(object.GetRefCount(), 0);
}

TEST(HLRCommandTest, IsZero)
{
    HLRSystem system;
    HLRCommand command(system);
    HObject& object = command;
    struct Case {
        HValue value;
        bool zero;
    };
    HValue integerZero;
    integerZero.SetInt(0);
    HValue doubleZero;
    doubleZero.SetDouble(0.0);
    HValue one;
    one.SetInt(1);
    // Text is read as a number: "abc" yields 0 and counts as zero, while "0.5" is not cut down to
    // 0. An empty text and an empty value are not zero.
    const Case cases[] = {
        {HValue("0"), true},    {HValue("0.0"), true}, {HValue("abc"), true}, {integerZero, true},
        {doubleZero, true},     {HValue(""), false},   {HValue(), false},     {HValue("0.5"), false},
        {one, false},
    };
    for (const Case& c : cases) {
        HArgs args{c.value};
        const HValue& result = object.CallMethod("iszero", args);
        // Addresses are compared. "Not zero" is the shared empty value, not a false value.
        EXPECT_EQ(&result, c.zero ? &GetCommandTrueValue() : &HValue::GetEmptyValue()) << c.value.GetText().GetText();
    }
    HArgs none;
    EXPECT_EQ(&object.CallMethod("IsZero", none), &HValue::GetEmptyValue());
    // A name one letter short must not match.
    EXPECT_EQ(&object.CallMethod("IsZer", none), &HValue::GetEmptyValue());
}

// The rights of a sub-command's methods are checked against the request of
// the application object its command object serves: with several command
// objects alive, each sub-command answers its own, and an object outside
// them answers none.
TEST(HLRCommandTest, EverySubCommandServesTheApplicationObjectItsCommandWasMadeFor)
{
    HLRSystem first;
    HLRSystem second;
    HLRCommand one(first);
    HLRCommand two(second);
    for (int slot = 0; slot < HLRCommand::kSlotCount; ++slot) {
        const char* name = HLRCommand::GetSlotName(slot);
        EXPECT_EQ(HLRCommand::FindServedSystem(one.GetObject(name)), &first) << name;
        EXPECT_EQ(HLRCommand::FindServedSystem(two.GetObject(name)), &second) << name;
        EXPECT_STREQ(HLRCommand::FindCommandName(two.GetObject(name)), name);
    }
    // Made for the first system too, but not held in a slot of a command object, so neither its
    // system nor its name can be found.
    HMailCommand alone(first);
    EXPECT_EQ(HLRCommand::FindServedSystem(&alone), nullptr);
    EXPECT_EQ(HLRCommand::FindServedSystem(nullptr), nullptr);
    EXPECT_EQ(HLRCommand::FindCommandName(&alone), nullptr);
}

}  // namespace
