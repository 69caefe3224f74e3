#pragma once
// Running the mail searches a user keeps (the entries of MailSearchLists)
// and serving the mail list pages: previous and next mail inside a view,
// searches run in slices of about ten seconds per request with a progress
// value (0 finished, else 1-100 percent and the page calls again), the page
// of result rows, totals per user, per item option and per day.
//
// Progress is measured against the data files still to walk ("SDB" counts
// down from the mail index's "ReceivedDBID" / "SentDBID") or against the
// index entries of the folders an index search covers.

#include <cstdint>
#include <vector>

#include "core/HDateTime.h"
#include "core/HValue.h"

class HObject;
class HMailSearch;

// The system's mail search ("MailSearch"); HServerException 501 without one.
HMailSearch& GetMailSearchObject();

// The previous / next mail id inside view fid of the mail at (key, id); 0
// when there is none.
uint32_t GetIndexPrevID(uint32_t aid, int32_t fid, const char* type, const HValue& key, uint32_t id);
uint32_t GetIndexNextID(uint32_t aid, int32_t fid, const char* type, const HValue& key, uint32_t id);

// One slice of the search entry ts; 0 when it is complete (or gone).
int32_t SearchMails(uint32_t aid, const HValue& ts, const HValue& key, uint32_t id, uint32_t ref);
int32_t SearchMailIndex(uint32_t aid, const HValue& ts, int32_t fid, const char* type, const HValue& key, uint32_t id,
                        uint32_t ref, int32_t interval);

// One folder of an index search with the number of its index entries.
struct HLRSearchIndexItem {
    int32_t fid = 0;
    int32_t count = 0;
};
// The view of fid (and, with subFolders, of every folder below it),
// appended in search order; the sum of their entries.
int32_t CountIndexFolders(uint32_t aid, int32_t fid, const char* type, bool subFolders,
                          std::vector<HLRSearchIndexItem>& list);

// The page of count rows at (key, id) from the entry's cached rows: the
// mail search's "Result". HLRException 22016 without the entry.
HObject* GetMailSearchResult(uint32_t aid, const HValue& ts, int32_t count, const HValue& key, uint32_t id);

// A new entry for a total (mode 3 users, 4 item options, 5 users of the
// unfinished mails), from a report query when queryId is not 0.
HObject* SetMailSearchTotal(uint32_t aid, uint32_t queryId, int32_t mode, bool noDraft);
int32_t TotalMails(uint32_t aid, const HValue& ts);
HObject* GetMailTotalUsers(uint32_t aid, const HValue& ts);
HObject* GetMailTotalItems(uint32_t aid, const HValue& ts);
// True when a total over the user's total span should be confirmed first:
// 10,000 mails or more and a span of a year or longer.
bool IsConfirmMailTotal(uint32_t aid);
// The received / sent mails of one day that match the report query (all
// of them for queryId 0).
int32_t GetTotalReceivedCount(uint32_t aid, uint32_t queryId, const HDate& day);
int32_t GetTotalSentCount(uint32_t aid, uint32_t queryId, const HDate& day);
