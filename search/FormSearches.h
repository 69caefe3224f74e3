#pragma once
// The form side of document searches and totals: each user's stored
// searches per form application ("SearchList" of the personal "form<N>",
// newest first, at most 10, named by their "TimeStamp"), the history of
// entered conditions ("SearchHistories", at most 20, each with a unique
// "SearchID"), and the drivers that run a search or a total over the data
// files, newest first, in slices of about ten seconds per request through
// the process-wide "FormSearch".
//
// Stored search statuses: 0 new, 1 running, 2 head passed, -1 finished.
// A running call answers its progress (1 to 100) while work is left and 0
// when the search or total is complete; the page calls again while the
// answer is not 0.
//
// Failures: HLRException 22016 no stored search with that time stamp;
// HServerException 501 no history entry with that id (or no "FormSearch");
// 22208 / 22225 a missing query / report query; 10401 and 22009 a bad span.

#include <cstdint>

#include "core/HDateTime.h"
#include "core/HValue.h"

class HObject;
class HProperties;
class HFormSearch;

// The seconds one request spends on a search or total; tests shorten it
// with the fault setting "forms.search-slice".
constexpr int32_t kFormSearchSliceSeconds = 10;

// The process-wide "FormSearch"; HServerException 501 without one.
HFormSearch& GetFormSearchObject();

HObject* GetFormSearch(uint32_t n, const HValue& timeStamp);
HObject* NewFormSearch(uint32_t n);
void ClearFormSearch(HObject* search);
void ResetFormSearchResult(HObject* search);
HObject* NewFormSearchHistory(uint32_t n);
HObject* FindFormSearchHistory(uint32_t n, const char* searchId);
HObject* CopyFormQuery(uint32_t n, HObject* source);
HObject* SearchFromQuery(uint32_t n, uint32_t queryId);
HObject* SearchFromHistory(uint32_t n, const char* searchId);
void SetSearchSpan(HObject* search, int32_t span, const HDate& start, const HDate& end);
HObject* SetFormSearchCondition(uint32_t n, int32_t span, const HDate& start, const HDate& end, int32_t conditionType,
                                const char* keyword, int32_t orFlag, int32_t fuzzy, int32_t count,
                                HProperties& arguments);

int32_t RunFormSearch(uint32_t n, const HValue& timeStamp, const HValue& positionKey, uint32_t positionId);
HObject* GetFormSearchResult(uint32_t n, const HValue& timeStamp, int32_t rows, const HValue& headKey,
                             uint32_t headId);
HObject* PrepareFormTotal(uint32_t n, uint32_t reportQueryId, int32_t mode);
int32_t RunFormTotal(uint32_t n, const HValue& timeStamp);
HObject* GetFormTotalUsers(uint32_t n, const HValue& timeStamp);
HObject* GetFormTotalItems(uint32_t n, const HValue& timeStamp);
int32_t CountFormReport(uint32_t n, uint32_t reportQueryId, const HDate& date);
bool IsFormTotalConfirmNeeded(uint32_t n);
// The rule itself: the number of documents and the user's total settings.
bool IsFormTotalConfirmNeededFor(int32_t documents, HObject* totalSettings);
