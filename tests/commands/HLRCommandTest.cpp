// The command object: sub-command names and its one method "IsZero".

#include "commands/HLRCommand.h"

#include <gtest/gtest.h>

namespace {

TEST(HLRCommandTest, SubCommandNamesIgnoreAsciiCase)
{
    EXPECT_EQ(HLRCommand::FindSlot("krapi"), HLRCommand::kKRApi);
    EXPECT_EQ(HLRCommand::FindSlot("KRAPI"), HLRCommand::kKRApi);
    EXPECT_EQ(HLRCommand::FindSlot("string"), HLRCommand::kString);
    EXPECT_EQ(HLRCommand::FindSlot("Json"), HLRCommand::kJSON);
    EXPECT_EQ(HLRCommand::FindSlot("Commands"), -1);
    EXPECT_EQ(HLRCommand::FindSlot(nullptr), -1);
    for (int slot = 0; slot < HLRCommand::kSlotCount; ++slot)
        EXPECT_EQ(HLRCommand::FindSlot(HLRCommand::GetSlotName(slot)), slot);
    EXPECT_EQ(HLRCommand::GetSlotName(HLRCommand::kSlotCount), nullptr);

    HLRCommand command;
    HObject& object = command;
    EXPECT_EQ(object.GetObject("Commands"), nullptr);
    EXPECT_EQ(object.GetObject(nullptr), nullptr);
    EXPECT_EQ(object.GetRefCount(), 0);
}

TEST(HLRCommandTest, IsZero)
{
    HLRCommand command;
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
    const Case cases[] = {
        {HValue("0"), true},    {HValue("0.0"), true}, {HValue("abc"), true}, {integerZero, true},
        {doubleZero, true},     {HValue(""), false},   {HValue(), false},     {HValue("0.5"), false},
        {one, false},
    };
    for (const Case& c : cases) {
        HArgs args{c.value};
        const HValue& result = object.CallMethod("iszero", args);
        EXPECT_EQ(&result, c.zero ? &GetCommandTrueValue() : &HValue::GetEmptyValue()) << c.value.GetText().GetText();
    }
    HArgs none;
    EXPECT_EQ(&object.CallMethod("IsZero", none), &HValue::GetEmptyValue());
    EXPECT_EQ(&object.CallMethod("IsZer", none), &HValue::GetEmptyValue());
}

}  // namespace
