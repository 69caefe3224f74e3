#pragma once
// Whether a mail meets a rule of its mail application: the filing, status,
// item, assignment, automatic reply and forwarding rules all hold
// "Conditions" (objects with "IID", "Value", "Text", "Expr"), "OR" and
// "Fuzzy", tested alone (no span, no mail filters) against a stored
// "LRMail" record or a staging node of the receiving run.
//
// One matcher serves one application; make one per run (or per walk over a
// rule list) and ask it for each rule.

#include <cstdint>
#include <memory>

class HMailSearch;
class HObject;

class HMailRuleMatcher {
public:
    explicit HMailRuleMatcher(uint32_t aid);
    ~HMailRuleMatcher();
    HMailRuleMatcher(const HMailRuleMatcher&) = delete;
    HMailRuleMatcher& operator=(const HMailRuleMatcher&) = delete;

    uint32_t GetApplicationId() const { return m_aid; }
    // False for a null rule or mail.
    bool Matches(HObject* rule, HObject* mail);
    // The first rule of the list (a collection) the mail meets; null when
    // none does or there is no list.
    HObject* FindFirstMatch(HObject* rules, HObject* mail);

private:
    uint32_t m_aid;
    std::unique_ptr<HMailSearch> m_search;
};
