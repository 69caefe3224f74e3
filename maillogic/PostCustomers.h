#pragma once
// The recipients of a workspace's bulk mail and their histories. A target
// that is a customer card is remembered by a post customer in "pc" + M (M
// the card's customer data file); a bare address by a temporary post
// customer in "pct" + M, found through "MailIndex" of "pctindex" (see
// PostDatabase.h). Each owner's "Histories" holds one entry per card
// ("OID" = PCID at the card's "TimeStamp", "Type" "Post").
//
// The histories follow the address book: a deleted person's targets go to
// whoever now owns their addresses, a person moving company moves its
// entries between the companies, and a card that gains addresses takes
// over the temporary post customers of those addresses. The company of a
// deleted person keeps its entries: they still record what the company
// received.
//
// Work on the numbered files goes file by file in ascending number.
// Failures: HServerException 402 a new file cannot be made; 22713, 22714,
// 22715 from the file accessors. Missing cards, owners and targets met
// while relinking are passed over.

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "addressbook/CustomerHistory.h"

class HObject;
class HLRHistoryList;

// Temporary post customers per "pct" file.
constexpr int32_t kPostTempCustomersPerFile = 2000;
// Tests lower the limit with the fault setting "post.temp-customers-per-file".

// ---- finding and creating ------------------------------------------------------------------
HObject* GetPostCustomer(uint32_t wid, uint32_t cid, uint32_t m, bool create, bool write);
HObject* GetOrCreatePostCustomer(uint32_t wid, uint32_t cid, uint32_t m);
void RemovePostCustomer(uint32_t wid, uint32_t cid, uint32_t m);
// The "MailIndex" entry of the address (OID = CTID, "DBID", "Mail"); null
// for a blank address.
HObject* GetPostTempCustomerEntry(uint32_t wid, const char* address, bool create, bool write);
HObject* GetOrCreatePostTempCustomer(uint32_t wid, const char* address, bool create, bool write);
HObject* GetPostTempCustomer(uint32_t wid, uint32_t ctid, uint32_t m, bool create, bool write, const char* address);
HObject* NewPostTempCustomer(uint32_t wid, uint32_t ctid, uint32_t m, const char* address);
uint32_t AllocatePostTempCustomerFile(uint32_t wid);
uint32_t NewPostTempCustomerFile(uint32_t wid);
HObject* GetOrCreatePostTempCustomerIndex(uint32_t wid, uint32_t m);

// ---- histories -----------------------------------------------------------------------------
void AddPostHistory(uint32_t wid, uint32_t cid, uint32_t m, uint32_t companyId, uint32_t companyDb, uint32_t pcid,
                    int32_t timeStamp);
int32_t PostHistoryCount(uint32_t wid, uint32_t cid, uint32_t m);
int32_t PostTempHistoryCount(uint32_t wid, uint32_t ctid, uint32_t m);
int32_t TempCustomerPostHistoryCount(uint32_t wid, const char* address);
// One page of a history view, newest first (page items get "OID" = PCID);
// the number of entries, or -1 when there is no such owner. The file is
// closed.
int32_t ReadPostHistoryPage(uint32_t wid, uint32_t cid, uint32_t m, HLRHistoryList& page);
int32_t ReadPostTempHistoryPage(uint32_t wid, uint32_t ctid, uint32_t m, HLRHistoryList& page);
int32_t ReadPostTempHistoryPageByMail(uint32_t wid, const char* address, HLRHistoryList& page);
// Copies every entry of the old owner to the new one; with cardGroups the
// moved card ids are collected (PCID to the ids passed).
void MovePostHistories(HObject* newOwner, HObject* oldOwner, uint32_t id,
                       std::map<uint32_t, std::vector<uint32_t>>* cardGroups);

// ---- following the address book --------------------------------------------------------------
void RelinkDeletedCustomerPosts(uint32_t wid, uint32_t cid, uint32_t m, uint32_t companyId, uint32_t companyDb,
                                bool flag);
void MergePostCustomerHistories(uint32_t wid, uint32_t cid, uint32_t m, uint32_t oldCompanyId, uint32_t oldCompanyDb,
                                uint32_t newCompanyId, uint32_t newCompanyDb, const std::set<uint32_t>& files);
void AdoptTempPostCustomers(uint32_t wid, uint32_t cid, uint32_t m, uint32_t companyId, uint32_t companyDb,
                            HLRMailCustomerItems& items);

// Links a target of the card to the card's entry of customer CID
// ("Customers"), once.
void LinkPostCustomerTarget(HObject* card, uint32_t cid, HObject* target);

// What the address book's relinking and history counts ask of the bulk
// mail: one object for the life of the process, which the program's wiring
// hands to the address book.
class HLRPostCustomerLinks;
class HCustomerHistorySources;
HLRPostCustomerLinks& GetBulkMailCustomerLinks();
HCustomerHistorySources& GetBulkMailHistorySources();
