#pragma once
// Conditions and integer sums of statement lines: operands joined by one
// comparison, by "and" or "or", or by plus and minus, with "!" to negate and
// parentheses to group. Mixing operators needs parentheses; a grammar error
// throws HServerException 301.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/HString.h"
#include "core/HValue.h"

class HFile;
class TokenList;

enum HEvalPrefix : int32_t { kEvalNegated = 0, kEvalPlain = 1, kEvalSubtracted = 2 };

enum HEvalOperator : int32_t {
    kEvalNone = -1,
    kEvalEqual = 1,
    kEvalNotEqual = 2,
    kEvalLess = 3,
    kEvalLessEqual = 4,
    kEvalGreater = 5,
    kEvalGreaterEqual = 6,
    kEvalAnd = 7,
    kEvalOr = 8,
    kEvalSum = 9,
};

// Whether left op right holds (1) or not (0), for the comparison operators:
// equality compares any two values, the orderings only values of one type;
// any other operator gives 0.
int EvalComparison(int32_t op, const HValue& left, const HValue& right);

// An operand.
class HEvalItem {
public:
    HEvalItem(int32_t prefix, const HString& text) : m_prefix(prefix), m_text(text) {}
    virtual ~HEvalItem() = default;
    HEvalItem(const HEvalItem&) = delete;
    HEvalItem& operator=(const HEvalItem&) = delete;

    virtual int IsTrue();
    virtual int GetIntValue();
    virtual const HValue& GetValue();
    // Writes the operand's condition item record.
    virtual bool WriteCompiled(HFile* file);

    int32_t GetPrefix() const { return m_prefix; }

protected:
    int32_t m_prefix;
    HString m_text;
};

// A group of operands (the whole expression, or one in parentheses).
class HEvalItems : public HEvalItem {
public:
    HEvalItems(int32_t prefix, int32_t nested) : HEvalItem(prefix, HString()), m_nested(nested) {}

    // Parses from tokens[position] to the end of the line, or for a nested
    // group to its ")"; position moves past what was read.
    void Parse(const TokenList& tokens, int& position);

    int IsTrue() override;
    int GetIntValue() override;
    const HValue& GetValue() override;
    int Compare();
    int Sum();
    // Writes the group's condition group record with its items.
    bool WriteCompiled(HFile* file) override;

    int32_t GetOperator() const { return m_operator; }

private:
    std::vector<std::unique_ptr<HEvalItem>> m_items;
    int32_t m_operator = kEvalNone;
    int32_t m_nested;
};
