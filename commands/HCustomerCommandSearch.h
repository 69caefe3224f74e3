#pragma once
// The Customer command's stored searches, totals and history counts.

#include "commands/CustomerCommandArea.h"
#include "commands/HCommandBase.h"

class HCustomerSearchMethods : public HCustomerCommandArea {
public:
    // A stored search is named by a time-stamp value; another value names
    // none (22016).
    const HValue& SetSearchItem(HArgs& arguments);       // (wid, text) needs 2
    const HValue& SetSearchCondition(HArgs& arguments);  // the new stamp
    const HValue& SetSearchQuery(HArgs& arguments);      // (wid, cgid, qid) needs 3
    const HValue& Search(HArgs& arguments);              // (wid, ts [, position]): progress or empty
    const HValue& GetPersonalSearch(HArgs& arguments);   // (wid, ts) needs 2
    const HValue& GetSearchResult(HArgs& arguments);     // (wid, ts, rows [, head]) needs 3
    const HValue& SetSearchTotalCompany(HArgs& arguments);  // WID, QID, TotalGroup, IID...
    const HValue& SetSearchTotalPerson(HArgs& arguments);
    const HValue& Total(HArgs& arguments);          // (wid, ts): progress or empty
    const HValue& GetTotalItems(HArgs& arguments);  // (wid, ts)
    const HValue& GetHistoryCount(HArgs& arguments);      // (wid, source, cid, cdbid) needs 4
    const HValue& GetTempHistoryCount(HArgs& arguments);  // (wid, source, ctid, tdbid) needs 4
};
