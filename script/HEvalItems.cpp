/*
 * Parses and evaluates the expressions of statement lines. Parse turns the tokens into a tree in
 * which a group holds a single operator and its operands, and an operand is either a name or a
 * nested group. Names are looked up when a result is asked for, and nothing is kept between
 * evaluations, so one tree gives fresh answers as variables change. Negation and subtraction are
 * stored as the prefix of the operand they stand before, not as the group's operator.
 */
#include "script/HEvalItems.h"

#include <cstdint>
#include <cstring>

#include "core/HException.h"
#include "script/HScriptItem.h"
#include "script/ScriptNames.h"

namespace {

// OperatorId returns these ids and the HEvalOperator values through the same int, so they must
// stay clear of 1 to 9.
constexpr int kOpNot = 0;
constexpr int kOpOpen = 12;
constexpr int kOpClose = 13;
constexpr int kOpPlus = 10;
constexpr int kOpMinus = 11;
constexpr int kOperand = 14;

int OperatorId(const HString& token)
{
    static const struct {
        const char* text;
        int id;
    } kTable[] = {{"!", 0},  {"=", 1},  {"==", 1}, {"!=", 2}, {"<", 3},  {"<=", 4}, {">", 5},
                  {">=", 6}, {"+", 10}, {"-", 11}, {"(", 12}, {")", 13}};
    for (const auto& entry : kTable)
        if (std::strcmp(token.GetText(), entry.text) == 0)
            return entry.id;
    if (token.GetLength() == 3 && token.CompareNoCase("and") == 0)
        return kEvalAnd;
    if (token.GetLength() == 2 && token.CompareNoCase("or") == 0)
        return kEvalOr;
    // A misspelt operator also ends up here. In "a adn b" Parse then meets an operand where it
    // expects an operator and throws.
    return kOperand;
}

[[noreturn]] void SyntaxError() { throw HServerException(ServerError::TemplateSyntax); }

bool ValueIsTrue(const HValue& value)
{
    // Text is true when it has any characters, so "0" is true while the integer 0 is not. An
    // object value is true whatever its pointer.
    switch (value.GetType()) {
    case HValue::kInt:
        return value.GetInt() != 0;
    case HValue::kDouble:
        return value.GetDouble() != 0;
    case HValue::kString:
        return value.GetTextLength() > 0;
    case HValue::kTimeStamp:
        return value.GetTimeStampRef() != 0;
    case HValue::kDate:
        return value.GetDateTime().date.IsValid();
    case HValue::kTime:
        return value.GetTime().IsValid();
    case HValue::kDateTime:
        return value.GetDateTime().IsValid();
    case HValue::kObject:
        return true;
    default:
        return false;
    }
}

}  // namespace

// ---- operands ----------------------------------------------------------------------

const HValue& HEvalItem::GetValue()
{
    int found = 0;
    const HValue& value = EvaluateScriptName(m_text.GetText(), found);
    // found separates a known name whose value is empty from an unknown name; only the unknown one
    // goes on to the object lookup.
    if (!value.IsEmpty() || found)
        return value;
    // The lookup wants the name without its first character; the length test keeps the pointer
    // from stepping past the end of an empty text.
    HObject* object = ResolveScriptObject(m_text.GetLength() > 0 ? m_text.GetText() + 1 : "");
    if (object != nullptr)
        return NextScriptResult().SetObject(object);
    return HValue::GetEmptyValue();
}

int HEvalItem::IsTrue()
{
    bool result = ValueIsTrue(GetValue());
    // A subtracted prefix is ignored here, since changing the sign cannot turn a nonzero number
    // into zero.
    return (m_prefix == kEvalNegated ? !result : result) ? 1 : 0;
}

int HEvalItem::GetIntValue()
{
    const HValue& value = GetValue();
    // Only integer values take part in sums; a double or a numeric text counts as 0.
    if (value.GetType() != HValue::kInt)
        return 0;
    return m_prefix == kEvalSubtracted ? -value.GetInt() : value.GetInt();
}

// ---- groups ------------------------------------------------------------------------

void HEvalItems::Parse(const TokenList& tokens, int& position)
{
    if (position >= tokens.GetCount())
        SyntaxError();
    // The loop alternates between expecting an operand and expecting an operator. pending is the
    // prefix for the next operand, lastPrefix that of the operand just read.
    bool expectOperand = true;
    int32_t pending = kEvalPlain;
    int32_t lastPrefix = kEvalPlain;
    bool negationAllowed = true;
    while (position < tokens.GetCount()) {
        const HString& token = tokens.TokenAt(position);
        int id = OperatorId(token);
        if (expectOperand) {
            if (id == kOpNot) {
                if (!negationAllowed)
                    SyntaxError();
                // Negations cancel in pairs, so "!!a" is stored as a plain operand.
                pending = pending == kEvalPlain ? kEvalNegated : kEvalPlain;
                position++;
                continue;
            }
            if (id == kOpOpen) {
                position++;
                auto group = std::make_unique<HEvalItems>(pending, 1);
                // The nested call moves position past its own ")", so this loop goes on with the
                // token after the group.
                group->Parse(tokens, position);
                m_items.push_back(std::move(group));
            } else if (id == kOperand) {
                m_items.push_back(std::make_unique<HEvalItem>(pending, token));
                position++;
            } else {
                SyntaxError();
            }
            lastPrefix = pending;
            pending = kEvalPlain;
            expectOperand = false;
            // The orderings need no such check: once m_operator holds one of them, any further
            // operator fails in the tests below.
            if (m_operator == kEvalEqual || m_operator == kEvalNotEqual) {
                // The comparison is complete: only the group's end may follow.
                if (m_nested == 0) {
                    if (position < tokens.GetCount())
                        SyntaxError();
                    return;
                }
                if (position < tokens.GetCount() && OperatorId(tokens.TokenAt(position)) == kOpClose) {
                    position++;
                    return;
                }
                SyntaxError();
            }
            continue;
        }
        if (id >= kEvalEqual && id <= kEvalGreaterEqual) {
            // A negated left side is refused, so "!a = b" is an error and must be written "!(a =
            // b)". A sum on the left needs parentheses too.
            if (m_operator != kEvalNone || lastPrefix == kEvalNegated)
                SyntaxError();
            m_operator = id;
            negationAllowed = false;
        } else if (id == kEvalAnd || id == kEvalOr) {
            // Repeating the same word extends one flat list, as in "a and b and c"; "a and b or c"
            // throws.
            if (m_operator != kEvalNone && m_operator != id)
                SyntaxError();
            m_operator = id;
        } else if (id == kOpPlus || id == kOpMinus) {
            if ((m_operator != kEvalNone && m_operator != kEvalSum) || lastPrefix == kEvalNegated)
                SyntaxError();
            m_operator = kEvalSum;
            negationAllowed = false;
            // The sign goes to the next operand. With a=5, b=2 and c=1, "a - b + c" adds 5, -2 and
            // 1 and gives 4.
            pending = id == kOpPlus ? kEvalPlain : kEvalSubtracted;
        } else if (id == kOpClose) {
            if (m_nested == 0)
                SyntaxError();
            position++;
            return;
        } else {
            SyntaxError();
        }
        position++;
        expectOperand = true;
    }
    // The end of the line: an operand still missing, or a group not closed.
    if (expectOperand || m_nested != 0)
        SyntaxError();
}

int HEvalItems::Sum()
{
    // A group with one operand and no operator still yields its integer; comparison, "and" and
    // "or" groups count as 0 in a sum.
    if (m_operator != kEvalNone && m_operator != kEvalSum)
        return 0;
    int64_t sum = 0;
    for (auto& item : m_items)
        sum += item->GetIntValue();
    // The total is built in 64 bits and then cut to 32, so 2147483647 plus 1 comes out as
    // -2147483648.
    return static_cast<int>(static_cast<int32_t>(sum));
}

int HEvalItems::GetIntValue()
{
    int sum = Sum();
    return m_prefix == kEvalSubtracted ? -sum : sum;
}

int HEvalItems::IsTrue()
{
    bool result = (m_operator == kEvalSum ? Sum() : Compare()) != 0;
    return (m_prefix == kEvalNegated ? !result : result) ? 1 : 0;
}

const HValue& HEvalItems::GetValue()
{
    // A lone operand passes its value on with its type, so text and dates in parentheses can still
    // be compared.
    if (m_operator == kEvalNone)
        return m_items.empty() ? HValue::GetEmptyValue() : m_items.front()->GetValue();
    if (m_operator == kEvalSum)
        return NextScriptResult().SetInt(GetIntValue());
    return IsTrue() ? GetScriptTrueValue() : GetScriptFalseValue();
}

int EvalComparison(int32_t op, const HValue& left, const HValue& right)
{
    const int order = left.Compare(right);
    switch (op) {
    case kEvalEqual:
        return order == 0;
    case kEvalNotEqual:
        return order != 0;
    default:
        break;
    }
    // For values of different types both "<" and ">=" give 0, so one is not the opposite of the
    // other.
    if (left.GetType() != right.GetType())
        return 0;
    switch (op) {
    case kEvalLess:
        return order < 0;
    case kEvalLessEqual:
        return order <= 0;
    case kEvalGreater:
        return order > 0;
    case kEvalGreaterEqual:
        return order >= 0;
    default:
        return 0;
    }
}

int HEvalItems::Compare()
{
    switch (m_operator) {
    case kEvalNone:
        return m_items.empty() ? 0 : m_items.front()->IsTrue();
    case kEvalAnd:
        // Evaluation stops at the first operand that decides the result; the operands after it are
        // not looked up.
        for (auto& item : m_items)
            if (!item->IsTrue())
                return 0;
        return 1;
    case kEvalOr:
        for (auto& item : m_items)
            if (item->IsTrue())
                return 1;
        return 0;
    default:
        break;
    }
    if (m_items.empty())
        return 0;
    // Both sides are copied because GetValue returns a reference, possibly to a result slot that
    // evaluating the other side could reuse.
    HValue left(m_items.front()->GetValue());
    HValue right(m_items.back()->GetValue());
    return EvalComparison(m_operator, left, right);
}
