#pragma once
// The mail search's rule mode: whether one mail (a stored "LRMail" record or
// a staging node of the receiving run) meets the conditions of one rule of
// its mail application. A rule holds "Conditions" (a list of objects with
// "IID", "Value", "Text", "Expr"), "OR" and "Fuzzy"; the mail processing
// sets "BS" and "Mode" 6, loads each rule in turn with SetConditions and
// tests the mail with MatchAll.
//
// A condition's "IID" is a decimal item id (a value of the mail's item
// "Items"), "Header" (the header named by "Value"), or the name of a mail
// field ("Subject", "From", "Data", "Comment", "File", "Status", "UID",
// "NextUID", "ACID", ...).

#include <cstdint>

#include "core/HValue.h"
#include "objdb/HObject.h"
#include "search/HSearchCondition.h"

class HMailSearch : public HObject {
public:
    enum : int32_t { kModeRule = 6 };

    HMailSearch() = default;
    HMailSearch(const HMailSearch&) = delete;
    HMailSearch& operator=(const HMailSearch&) = delete;

    // "BS" and "Mode" (integers); other names the empty value / 0.
    const HValue& GetProperty(const char* name) override;
    int SetProperty(const char* name, const HValue& value) override;

    // The rule's conditions, "OR" and "Fuzzy" replace the loaded ones.
    void SetConditions(HObject* rule);
    // True when the mail meets the loaded conditions (all of them, or one
    // of them with "OR"); a rule without conditions matches every mail.
    bool MatchAll(HObject* mail);
    bool MatchCondition(HObject* mail, HSearchCondition& condition);

    uint32_t GetApplication() const { return m_aid; }
    int GetConditionCount() { return m_conditions.GetCount(); }

private:
    uint32_t m_aid = 0;
    int32_t m_mode = 0;
    int32_t m_or = 0;
    int32_t m_fuzzy = 0;
    HSearchConditionList m_conditions;
    HValue m_answer;
};
