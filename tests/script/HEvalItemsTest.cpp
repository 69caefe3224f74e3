// Conditions and integer sums.

#include <gtest/gtest.h>

#include <string>

#include "core/HException.h"
#include "objdb/HTmpObject.h"
#include "script/HEvalItems.h"
#include "tests/script/ScriptTestSupport.h"

namespace {

using lrtest::ScriptTest;

// Checks how conditions and integer sums are parsed and evaluated. Truth splits a condition into
// tokens, parses them from position 0 into an HEvalItems and only then asks for the truth, folding
// a syntax error into -1. The tests feed it arguments and an object that counts its reads, which
// reveals how far evaluation went.
class HEvalItemsTest : public ScriptTest {
protected:
    // -1 for a syntax error (301), else the truth of the condition.
    int Truth(const char* condition)
    {
        TokenList tokens;
        TokenizeLine(tokens, condition);
        HEvalItems items(kEvalPlain, 0);
        int position = 0;
        try {
            // Only parsing is guarded; an exception thrown later by IsTrue is not turned into -1
            // and fails the test.
            items.Parse(tokens, position);
        } catch (const HToolsException& e) {
            EXPECT_EQ(e.GetCode(), ServerError::TemplateSyntax) << condition;
            return -1;
        }
        return items.IsTrue();
    }
};

TEST_F(HEvalItemsTest, GrammarAndTruth)
{
    Arg("a", "1");
    Arg("b", "2");
    Arg("zero", "0");
    Arg("blank", "x");
    host_.GetRequestArguments().Find("blank", nullptr)->value.SetText("");
    Arg("text3", "x");
    // Set directly as text, "3" does not equal the integer 3, whereas the argument three, given
    // through Arg, does.
    host_.GetRequestArguments().Find("text3", nullptr)->value.SetText("3");
    Arg("three", "3");
    Arg("d1", "da.2016.1.3");
    Arg("d2", "da.2016.2.1");
    // Comparisons need parentheses before they are joined or negated, and "and" does not mix with
    // "or" unbracketed. Sums run from the left: $b - $a - 1 is (2 - 1) - 1 = 0, false, while
    // grouping from the right would give 2, true.
    struct Case {
        const char* condition;
        int result;
    } cases[] = {
        {"$a = 1 and $b = 2", -1},
        {"( $a = 1 ) and ( $b = 2 )", 1},
        {"( $a = 1 ) AND ( $b = 3 )", 0},
        {"( $a = 2 ) Or ( $b = 2 )", 1},
        {"! $missing", 1},
        {"! $zero", 1},
        {"! $blank", 1},
        {"! $a", 0},
        {"! ! $a", 1},
        {"! $a = 1", -1},
        {"! ( $a = 1 )", 0},
        {"$a == 1", 1},
        {"$a != 1", 0},
        {"$d1 < $d2", 1},
        {"$d1 >= $d2", 0},
        {"$a < abc", 0},   // different types never order
        {"$a >= abc", 0},
        {"$text3 = 3", 0}, // a text is no integer
        {"$three = 3", 1},
        {"$a and $b or $a", -1},
        {"$a =", -1},
        {"( $a = 1", -1},
        {"$a )", -1},
        {"$a $b", -1},
        {"$b - $a - 1", 0},
        {"$b - $a", 1},
        {"$Mail", 0},
        {"", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Truth(c.condition), c.result) << c.condition;
}

// Counts how often its properties are read; every property is 1.
class CountingObject : public HTmpObject {
public:
    const HValue& GetProperty(const char* name) override
    {
        // Counting here makes evaluation visible, because the value returned is the same for any
        // name.
        reads++;
        return GetScriptTrueValue();
    }
    int reads = 0;
};

TEST_F(HEvalItemsTest, AndStopsAtTheFirstFalseItem)
{
    auto* counter = new CountingObject();
    system_.SetObject("Counter", counter);
    Arg("zero", "0");
    // $zero already decides the result, so neither Counter item may be read.
    EXPECT_EQ(Truth("$zero and $Counter.Hit and $Counter.Hit"), 0);
    EXPECT_EQ(counter->reads, 0);
    // The count goes from 0 to 1, not 2: "or" stops at the first true item.
    EXPECT_EQ(Truth("$Counter.Hit or $Counter.Hit"), 1);
    EXPECT_EQ(counter->reads, 1);
}

TEST_F(HEvalItemsTest, GroupValues)
{
    TokenList tokens;
    // The bracketed group yields a number and not just a truth: 5 - 1 = 4, by both getters.
    TokenizeLine(tokens, "( 2 + 3 ) - 1");
    HEvalItems items(kEvalPlain, 0);
    int position = 0;
    items.Parse(tokens, position);
    EXPECT_EQ(items.GetIntValue(), 4);
    EXPECT_EQ(items.GetValue().GetInt(), 4);
}

}  // namespace
