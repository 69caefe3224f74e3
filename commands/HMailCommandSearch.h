#pragma once
// The Mail command's searches: stored search conditions and their results,
// the personal selections and export settings, and the totals.

#include "commands/HCommandBase.h"
#include "commands/MailCommandArea.h"

class HLRSystem;

class HMailSearchMethods : public HMailCommandArea {
public:
    // system: the application object whose shared databases a scan lets go
    // (not owned).
    explicit HMailSearchMethods(HLRSystem& system) : m_system(system) {}

    // ---- searches, totals and export -------------------------------
    // Stored searches are named by their "TimeStamp"; a stamp argument
    // counts only as a value of type 4. Dates of SetSearchCondition and
    // MakeSearchSelected that do not exist mean "no limit".
    const HValue& SetSearchCondition(HArgs& arguments);             // (from, to, n); req BS and the form
    const HValue& SetSearchConditionFromHistory(HArgs& arguments);  // (text [, from, to]) needs 1
    const HValue& MakeSearchSelected(HArgs& arguments);             // (aid, from, to) needs 3
    const HValue& Search(HArgs& arguments);                         // (aid, ts [, key, mid [, ref]]) needs 2
    // (aid, ts, view, key [, position, mid [, flag [, interval]]]) needs 4
    const HValue& SearchIndex(HArgs& arguments);
    const HValue& GetSearchResult(HArgs& arguments);     // (aid, ts, n [, key, mid]) needs 3
    const HValue& ClearSearchResult(HArgs& arguments);   // (aid, ts) needs 2
    const HValue& GetPersonalSearch(HArgs& arguments);   // (aid, ts) needs 2
    const HValue& GetPersonalSearchHistories(HArgs& arguments);  // req BS
    const HValue& SetPersonalSelected(HArgs& arguments);         // req BS and the list's filter
    const HValue& GetPersonalSelected(HArgs& arguments);         // req BS
    const HValue& SetPersonalExport(HArgs& arguments);           // req BS, the form and every "IIDs"
    const HValue& GetPersonalExport(HArgs& arguments);           // (aid) needs 1
    const HValue& Export(HArgs& arguments);                      // (aid [, ts]) needs 1; 22016
    const HValue& Total(HArgs& arguments);                       // (aid, ts) needs 2
    const HValue& GetTotalUsers(HArgs& arguments);               // (aid, ts) needs 2
    const HValue& GetTotalItems(HArgs& arguments);               // (aid, ts) needs 2
    const HValue& GetTotalReceivedCount(HArgs& arguments);       // (aid, query, day) needs 3
    const HValue& GetTotalSentCount(HArgs& arguments);           // (aid, query, day) needs 3
    const HValue& SetSearchTotalUsers(HArgs& arguments);         // (aid [, query]) needs 1
    const HValue& SetSearchTotalItems(HArgs& arguments);         // (aid [, query]) needs 1
    const HValue& SetSearchTotalInbox(HArgs& arguments);         // (aid [, query]) needs 1
    const HValue& IsConfirmTotal(HArgs& arguments);              // req TID

private:
    HLRSystem& m_system;
};
