#pragma once
// Search conditions: one comparison of a value read from a searched object
// (a mail, a form document, a company or a person) with a value the user
// entered, under an operator code and a kind, and the ordered list of the
// conditions of one search. Every search and every rule of a mail
// application evaluates its conditions here.
//
// Operator codes (kinds 0 text and 3 user / kind 1 select):
//
// | code | text, user            | select    |
// |------|-----------------------|-----------|
// | 1    | contains              | equals    |
// | 2    | does not contain      | not equal |
// | 3    | equals                | equals    |
// | 4    | not equal             | not equal |
// | 5, 6 | on or after / before (date and time-stamp values)  |
// | 7-10 | >, >=, <, <= (numbers)                            |
// | 11   | is set (non-zero)                                 |
// | 12   | is not set                                        |
//
// Kind 2 (date) takes operators 3 to 6 only and a date or a relative date
// code 1-11 (today, yesterday, tomorrow, this/last/next week, this/last/next
// month, this/last year) resolved against the request's start date; weeks
// run from Sunday to Saturday.

#include <cstdint>

#include "core/HDateTime.h"
#include "core/HItems.h"
#include "core/HString.h"
#include "core/HValue.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HObject.h"

class HSearchCondition : public HObject {
public:
    enum Kind : int32_t { kText = 0, kSelect = 1, kDate = 2, kUser = 3 };
    // Item id of a condition on a mail header.
    static constexpr uint32_t kHeaderItem = 0xFFFFFFFFu;

    HSearchCondition() = default;

    // Brings the value into its search form once (fuzzy searches).
    void NormalizeValue();
    // 1 when the condition holds for the target, else 0.
    int Match(const HValue& target, int fuzzy);
    // Kind 2.
    int MatchDate(const HValue& target);
    // The search form of a target text (null counts as empty).
    static void NormalizeTarget(HString& text);

    HString name;
    uint32_t itemId = 0;
    int32_t op = 0;
    HValue value;
    int32_t kind = kText;

private:
    int MatchNumber(const HValue& target);
    // Converted once, on the first number comparison.
    bool m_numberReady = false;
};

class HSearchConditionList : public HObject, public HIterator, public HCollection {
public:
    HSearchConditionList() = default;
    HSearchConditionList(const HSearchConditionList&) = delete;
    HSearchConditionList& operator=(const HSearchConditionList&) = delete;

    HSearchCondition* AddCondition(int32_t op, const char* name, const HValue& value, int32_t kind, int fuzzy);
    HSearchCondition* AddItemCondition(int32_t op, uint32_t itemId, const HValue& value, int32_t kind, int fuzzy);

    // Kind 5 answers the collection part.
    void* GetInterface(int kind) override;
    int GetCount() override { return static_cast<int>(m_items.GetCount()); }
    void RemoveAll() override
    {
        m_items.RemoveAll();
        m_cursor = nullptr;
    }
    HIterator* GetIterator() override;
    int HasNext() override { return m_cursor != nullptr ? 1 : 0; }
    HObject* GetNext() override;

    HItems<HSearchCondition>& GetItems() { return m_items; }

private:
    HSearchCondition* Append(int32_t op, const HValue& value, int32_t kind, int fuzzy);

    HItems<HSearchCondition> m_items;
    HPosition m_cursor = nullptr;
};

// The request's start date (the run's system object's, else the program
// clock's), and that date moved by whole days: what relative date
// conditions and the date spans of searches count from.
HDate GetSearchToday();
HDate AddSearchDays(HDate day, int count);
