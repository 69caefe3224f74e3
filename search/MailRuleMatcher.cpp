/*
 * Tests mails against rules by loading each rule's conditions into one HMailSearch, which the
 * constructor sets up once with the application id and rule mode.
 */
#include "search/MailRuleMatcher.h"

#include "core/HValue.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "search/HMailSearch.h"
#include "search/PropertyNames.h"

HMailRuleMatcher::HMailRuleMatcher(uint32_t aid) : m_aid(aid), m_search(new HMailSearch())
{
    HValue v;
    m_search->SetProperty(SearchProp::BS, v.SetInt(static_cast<int32_t>(aid)));
    m_search->SetProperty(SearchProp::Mode, v.SetInt(HMailSearch::kModeRule));
}

HMailRuleMatcher::~HMailRuleMatcher() = default;

bool HMailRuleMatcher::Matches(HObject* rule, HObject* mail)
{
    if (rule == nullptr || mail == nullptr)
        return false;
    // The search is shared by all calls, so a rule's conditions must be set before each MatchAll,
    // and calls on one matcher must not overlap.
    m_search->SetConditions(rule);
    return m_search->MatchAll(mail) != 0;
}

HObject* HMailRuleMatcher::FindFirstMatch(HObject* rules, HObject* mail)
{
    HCollection* list = ToCollection(rules);
    HIterator* it = list != nullptr ? list->GetIterator() : nullptr;
    while (it != nullptr && it->HasNext())
        if (HObject* rule = it->GetNext(); Matches(rule, mail))
            return rule;
    return nullptr;
}
