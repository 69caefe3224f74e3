#pragma once
// The recipients of a bulk-mail draft. A draft chooses them in one of three
// ways ("Search"): 2 = a list (an uploaded CSV file or a JSON array) kept in
// "Customers" as entries {"To", "Name", "CompanyName", "Section", "_" + hex
// of a free field's name}; 1 = an address-book search with conditions; any
// other value = the customers of a group ("CGID"). A search runs in slices
// of about ten seconds, one customer data file per step ("SDB" counts
// down), and leaves the customers found in "Result" (CID to data file).
// "Status": 0 / empty nothing run yet, 1 a search under way, -1 complete.
// "Count" is the number of targets; customers taken out by hand are listed
// in "RemoveCIDs".
//
// Failures: HLRException 22218 no such draft, 22231 no such saved query,
// 22702 more than 10000 targets, 22703 no target (also: a JSON text that
// is no array, removing the last target), 22720 a JSON target with more
// than one address, 22721 a JSON field named like a common tag, 22905 rows
// of the uploaded CSV file failed; HServerException 501 the CSV import is
// missing.

#include <cstdint>
#include <vector>

#include "core/HString.h"

class HLRSystem;
class HObject;
class HProperties;
class HDraftCSVRow;

constexpr int32_t kMaxPostTargets = 10000;

void ClearPostTarget(uint32_t wid, uint32_t pdid);
void SetPostTargetCondition(uint32_t wid, uint32_t pdid, int32_t cgid, int32_t search, uint32_t qid, int32_t orFlag,
                            int32_t fuzzy, int32_t conditionCount, HProperties* request);
void SetPostQueryCondition(uint32_t wid, uint32_t pdid, int32_t cgid, uint32_t qid);
// 0 when the selection is complete, else the progress (1-100) of a search
// that goes on in the next call.
int32_t SearchPostTarget(HLRSystem& system, uint32_t wid, uint32_t pdid, bool header, const char* charset);
// A page of the targets: the list's row set, or the customer search's
// result page.
HObject* GetPostTargetRowSet(uint32_t wid, uint32_t pdid, int32_t rows, const HString& head);
void RemovePostTarget(uint32_t wid, uint32_t pdid, const std::vector<uint32_t>& cids);
void SearchPostTargets(uint32_t wid, uint32_t pdid, const char* json);
// One row of an uploaded target list: 0, or the row's error code.
int32_t AddPostListRow(uint32_t uid, uint32_t wid, uint32_t pdid, const std::vector<HString>& fields);
int32_t AddPostListRow(uint32_t uid, uint32_t wid, uint32_t pdid, HDraftCSVRow& row);
// CSV to the page output: the draft's search result, the targets of a
// card (an address-book customer as the address book holds it now, a
// listed target as the card holds it; 22233 when there is no such card),
// and the failed targets of a card.
void ExportPostTargets(uint32_t uid, uint32_t wid, uint32_t pdid);
void ExportPostCardTargets(uint32_t uid, uint32_t wid, uint32_t pcid);
void ExportPostErrorTargets(uint32_t uid, uint32_t wid, uint32_t pcid);
// True when one of the names is a tag that every post already fills.
bool HasCommonTagNames(const std::vector<HString>& names);
