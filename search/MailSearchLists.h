#pragma once
// The mail searches a user keeps between requests, per mail application,
// under the user's personal mail object:
//
// | store           | name and class            | capacity                 |
// |-----------------|---------------------------|--------------------------|
// | search list     | "SearchList", "List"      | 10 entries, newest first |
// | search history  | "SearchHistories", "List" | 20 entries, newest first |
// | selected record | "Selected", "Record"      | one                      |
// | report queries  | "Queries" ("List") under the "Total" object of the   |
// |                 | application's "mail" root; no limit                  |
//
// A search entry is the stored search the mail search loads and saves; the
// page names it by its "TimeStamp", which is unique within the list: a new
// entry gets max(now, newest stamp + 1). History entries carry a
// "SearchID" instead. Conditions come from the request as "IID<i>",
// "Text<i>", "Expr<i>" and "Value<i>".

#include <cstdint>

#include "core/HDateTime.h"
#include "core/HString.h"
#include "core/HValue.h"

class HObject;
class HProperties;

HObject* GetSearchList(uint32_t aid);
HObject* GetSearchHistoryList(uint32_t aid);
HObject* GetSelectedList(uint32_t aid);
// The entry whose "TimeStamp" equals ts, or null.
HObject* FindSearchList(uint32_t aid, const HValue& ts);
// A new entry at the head, or the oldest one recycled when ten exist.
HObject* NewSearchListEntry(uint32_t aid);
// A new history entry with a fresh "SearchID" (the oldest of twenty
// recycled).
HObject* NewSearchHistory(uint32_t aid);
// The history entry of that id, moved to the head; HServerException 501.
HObject* FindSearchHistory(uint32_t aid, const char* searchId);
// Clears the conditions, settings and results of an entry.
void ResetSearchEntry(HObject* entry);
// Clears the results and the run state of an entry.
void ClearMailSearchResult(HObject* entry);
// A new entry holding the conditions of source (a history entry or a
// report query).
HObject* CopySearchEntry(uint32_t aid, HObject* source);
// Writes the conditions of a search; span 6 checks its dates.
void FillSearchEntry(HObject* entry, const char* type, int32_t span, const HDate& setDate, const HDate& endDate,
                     int32_t fid, int32_t sf, int32_t conditionType, const char* keyword, int32_t orFlag, int32_t fuzzy,
                     int32_t count, HProperties* request);
// Rewrites "Conditions" from the request: HServerException 10207 above the
// condition limit, HLRException 22007 for a "Code" that is no number.
void SetConditionsFromRequest(HObject* object, int32_t count, HProperties* request);
// A new entry (and, with fts 0, a history entry) from the arguments.
HObject* SetMailSearchCondition(uint32_t aid, const char* type, int32_t span, const HDate& setDate,
                                const HDate& endDate, const HDate& spanBegin, const HDate& spanEnd, int32_t fid,
                                int32_t sf, int32_t conditionType, const char* keyword, int32_t orFlag, int32_t fuzzy,
                                int32_t count, HProperties* request, int32_t fts);
// A new entry from a history entry; on a cloud server (cloudServer) it
// takes the display span given.
HObject* SetSearchConditionFromHistory(uint32_t aid, const char* searchId, const HDate& spanBegin,
                                       const HDate& spanEnd, bool cloudServer);
// Stores the filter of the mail list the user looks at; its new stamp.
HValue SetPersonalSelected(uint32_t aid, HProperties* request);
// A new entry from the "Selected" record, or null when it selects nothing;
// a filter of the mails to be answered next by the user looks for uid; on
// a cloud server (cloudServer) the display span is always set.
HObject* MakeSearchSelected(uint32_t aid, const HDate& spanBegin, const HDate& spanEnd, uint32_t uid,
                            bool cloudServer);

HObject* GetReportQueryList(uint32_t aid, bool write);
// HLRException 22224 when the query does not exist.
HObject* GetReportQuery(uint32_t aid, uint32_t queryId, bool write);
// HServerException 10204 for a blank name.
uint32_t AddMailReportQuery(uint32_t aid, const char* name, int32_t fid, int32_t sf, int32_t orFlag, int32_t fuzzy,
                            int32_t count, HProperties* request);
bool ModifyMailReportQuery(uint32_t aid, uint32_t queryId, const char* name, int32_t fid, int32_t sf, int32_t orFlag,
                           int32_t fuzzy, int32_t count, HProperties* request);
int DeleteMailReportQuery(uint32_t aid, uint32_t queryId);

// The application's display span is a period (span 3, 4, 7, 8 or 16);
// any other display span is removed.
bool IsDisplaySpanPeriod(uint32_t aid);
