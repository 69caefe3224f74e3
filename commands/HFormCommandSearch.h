#pragma once
// The Form command's document searches and totals, run a step at a time,
// the search history, and each user's import and export settings and the
// export itself.

#include "commands/HCommandBase.h"

class HFormSearchMethods {
public:
    const HValue& SetSearchQuery(HArgs& arguments);
    const HValue& SetSearchCondition(HArgs& arguments);
    const HValue& SetSearchConditionFromHistory(HArgs& arguments);
    const HValue& Search(HArgs& arguments);
    const HValue& GetPersonalSearch(HArgs& arguments);
    const HValue& GetSearchResult(HArgs& arguments);
    const HValue& GetPersonalSearchHistories(HArgs& arguments);
    const HValue& GetPersonalImport(HArgs& arguments);
    const HValue& SetPersonalImport(HArgs& arguments);
    const HValue& GetPersonalExport(HArgs& arguments);
    const HValue& SetPersonalExport(HArgs& arguments);
    const HValue& Export(HArgs& arguments);
    const HValue& IsConfirmTotal(HArgs& arguments);
    const HValue& SetSearchTotalUsers(HArgs& arguments);
    const HValue& SetSearchTotalItems(HArgs& arguments);
    const HValue& Total(HArgs& arguments);
    const HValue& GetTotalUsers(HArgs& arguments);
    const HValue& GetTotalItems(HArgs& arguments);
    const HValue& GetTotalCount(HArgs& arguments);
};
