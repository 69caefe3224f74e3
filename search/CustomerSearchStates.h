#pragma once
// The customer searches and totals a user keeps between requests: up to
// ten search states per workspace in "SearchList" of the user's personal
// "Customer" settings, oldest first. A state is a stored search of the
// customer search (conditions, "Mode", "TotalGroup", "TotalItems", run
// fields, "Result") named by its "TimeStamp", which is unique within the
// list: a new state gets max(now, newest stamp + 1), so several searches of
// one second stay apart. The eleventh state recycles the oldest one.
//
// "Status" of a state: empty or 0 not started, 1 running, -1 finished.
// Searches and totals run in slices of about ten seconds per request, one
// customer data file at a time ("SDB" counts down); a slice answers its
// progress (1-100) and the page calls again, the empty value when done.
//
// Failures: HLRException 22016 no state with that stamp, 22231 no such
// query, 22316 a total without group and items.

#include <cstdint>
#include <vector>

#include "core/HValue.h"

class HObject;
class HProperties;
class HCustomerSearch;

// The system's customer search ("CustomerSearch"); HServerException 501
// without one.
HCustomerSearch& GetCustomerSearchObject();

HObject* GetCustomerSearchList(uint32_t wid);
// A fresh state with its new "TimeStamp".
HObject* TakeCustomerSearchState(uint32_t wid);
// The state of that stamp, or null.
HObject* FindCustomerSearchState(uint32_t wid, const HValue& ts);
// The state of that stamp; HLRException 22016 without one.
HObject* GetPersonalSearch(uint32_t wid, const HValue& ts);

// Empties the run fields and the "Result" record of a stored search.
void ResetSearchResult(HObject* holder);
// Also removes its conditions and settings.
void ClearSearchState(HObject* holder);
// The condition set of a stored search from count request conditions;
// cgid selects the customers (-1, -3 companies; 0, -2 persons; else that
// group, of companies when a company group has that id).
void SetCustomerSearchCondition(uint32_t wid, HObject* holder, int32_t orFlag, int32_t fuzzy, int32_t count,
                                int32_t cgid, HProperties* request);

// A new state from the request values "OR", "Fuzzy", "CC", "Company" and
// the conditions; its stamp.
HValue SetSearchCondition(uint32_t wid, HProperties* request);
// A new state copied from a stored query; codes -2 and -3 keep to the
// logged-in user's customers.
HValue SetSearchQuery(uint32_t wid, int32_t cgid, uint32_t queryId);
// One slice of the search; the empty value when it is complete, else the
// progress. position (a customer id, 0 for none) restarts a finished search
// whose cached rows do not reach it.
HValue SearchCustomers(uint32_t wid, const HValue& ts, uint32_t position);
// The page of rows rows from the customer id head (empty or 0: the first
// page): the customer search's "Result".
HObject* GetCustomerSearchResult(uint32_t wid, const HValue& ts, int32_t rows, const HValue& head);
void SetSearchItem(uint32_t wid, const char* text);

// A new total state (mode 4) from a report query when queryId names one.
HValue SetSearchTotal(uint32_t wid, bool company, uint32_t queryId, bool totalGroup,
                      const std::vector<uint32_t>& itemIds);
HValue SetSearchTotalCompany(uint32_t wid, uint32_t queryId, bool totalGroup, const std::vector<uint32_t>& itemIds);
HValue SetSearchTotalPerson(uint32_t wid, uint32_t queryId, bool totalGroup, const std::vector<uint32_t>& itemIds);
// One slice of the total, as SearchCustomers.
HValue TotalCustomers(uint32_t wid, const HValue& ts);
// The customer search's "TotalItems" of the state.
HObject* GetCustomerTotalItems(uint32_t wid, const HValue& ts);
