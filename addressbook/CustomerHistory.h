#pragma once
// Customer histories and the links between mails and customers.
//
// A history owner (a customer's or temporary customer's mail entry, a
// company's, a form or post holder) keeps "Histories", a time-stamp map
// ("CustomerHistoryMap") of entries ("CustomerHistory"):
//
// | property    | meaning                                                  |
// |-------------|----------------------------------------------------------|
// | "TimeStamp" | time stamp of the referenced record (the map key)        |
// | "OID"       | object id of the referenced record                       |
// | "DBID"      | number of the database file holding the record           |
// | "Type"      | "Received", "Sent", "Draft", "form" or "Post"             |
// | "Mail"      | the address the link was made through (may be empty)     |
// | "Shared"    | further references to the same record at that time stamp |
//
// and "Update", raised by every change of its history.
//
// Files of mail application N (folder mail<N> of the mail database group):
// "m<N>c<CDBID>" maps CID to a customer's mail entry ("CID", "DBID",
// "LastUID", "Mail", "Update", "Histories"); "mctindex" maps an address to
// a temporary customer ("DBID" = its TDBID, "Mail"; OID = CTID) and counts
// the temporary customers of the newest file ("DBID", "Count");
// "m<N>ct<TDBID>" maps CTID to the temporary customer's entry ("CTID",
// "TDBID", "Mail", "LastUID", "Update", "Histories"). A temporary-customer
// file takes at most kTempCustomersPerFile temporary customers.
//
// A history change of one mail touches each file once, customer files and
// then temporary-customer files in ascending number. "mctindex" is read
// without its write lock; it is opened for writing (and read again under
// the lock) only when an address gets a new temporary customer, before the
// temporary-customer files. A person's history is mirrored into the entry
// of its company, with the person's address as "Mail".
//
// Failures: HLRException 22532 "mctindex" does not open; 22533 / 22534 a
// customer or temporary-customer file does not open even after being made;
// HServerException 402 a file cannot be made (its name recorded). Removing
// what is not there changes nothing.

#include <cstdint>

#include "core/HItems.h"
#include "core/HString.h"

#include "app/HLRHistoryList.h"

class HObject;

// Temporary customers per temporary-customer file.
constexpr int32_t kTempCustomersPerFile = 2000;
// Tests lower the limit with the fault setting "customers.temp-per-file".

// One customer of one mail: a card (CID in data file CDBID, with its
// company), or a temporary customer (CTID in file TDBID), or neither.
struct HLRMailCustomerItem {
    uint32_t cid = 0;
    uint32_t cdbid = 0;
    uint32_t companyId = 0;
    uint32_t companyDb = 0;
    uint32_t ctid = 0;
    uint32_t tdbid = 0;
    HString mail;
    HString name;
};
using HLRMailCustomerItems = HItems<HLRMailCustomerItem>;

// One history entry taken out for relinking, with its new target:
// HLRHistoryItem (app/HLRHistoryList.h).

// ---- history entries -------------------------------------------------------------------
// type and mail may be null (left as they are on a shared entry).
void AddCustomerHistory(HObject* owner, uint32_t oid, uint32_t dbid, const char* type, int32_t timeStamp,
                        const char* mail);
void RemoveCustomerHistory(HObject* owner, uint32_t oid, int32_t timeStamp);

// ---- entries and temporary customers of mail application N -------------------------------
HObject* GetCustomerMailEntry(uint32_t aid, uint32_t cid, uint32_t cdbid, bool create, bool write);
HObject* GetOrCreateCustomerMailEntry(uint32_t aid, uint32_t cid, uint32_t cdbid);
// The entries of a customer and, when companyId and companyDb are set, of
// its company (else companyEntry stays null), made where missing; the
// files are opened in ascending number, as everywhere else.
void GetOrCreateCustomerAndCompanyEntries(uint32_t aid, uint32_t cid, uint32_t cdbid, uint32_t companyId,
                                          uint32_t companyDb, HObject*& entry, HObject*& companyEntry);
HObject* FindTempCustomerMailEntry(uint32_t aid, uint32_t ctid, uint32_t tdbid);
HObject* CreateTempCustomerMailEntry(uint32_t aid, uint32_t ctid, uint32_t tdbid, const char* address);
HObject* GetOrCreateTempCustomerMailEntry(uint32_t aid, uint32_t ctid, uint32_t tdbid, const char* address);
// The temporary customer of an address (OID = CTID, "DBID" = TDBID); null
// for an empty address or when missing and not to be created. One found
// may come from "mctindex" opened for reading and lives only until the
// file is opened for writing: callers take its numbers at once.
HObject* GetTempCustomerByMail(uint32_t aid, const char* address, bool create);
HObject* GetTempCustomerMailEntryByMail(uint32_t aid, const char* address, bool create);
uint32_t AllocateTempCustomerDBID(uint32_t aid);
void RemoveCustomerMailEntry(uint32_t aid, uint32_t cid, uint32_t cdbid);

// ---- item lists ---------------------------------------------------------------------------
// One item per address of the list text, with its customer when the
// address is a customer's.
void ParseMailCustomerItems(uint32_t aid, HLRMailCustomerItems& list, const char* addresses);
// One item per link of the holder's "Customers"; addressProperty names the
// address of a link (null: none).
void LoadMailCustomerItems(HLRMailCustomerItems& list, HObject* holder, const char* addressProperty);
// The one link a received mail carries in its own properties.
void LoadReceivedMailCustomerItem(HLRMailCustomerItems& list, HObject* mail);
void StoreMailCustomerItems(uint32_t aid, HObject* record, HLRMailCustomerItems& list, bool withTexts);
void WriteMailCustomerItem(uint32_t aid, HObject* link, HLRMailCustomerItem& item, bool withTexts);
void CopyMailCustomerItems(HLRMailCustomerItems& destination, const HLRMailCustomerItems& source);
void FindCustomerForMailItem(uint32_t aid, HLRMailCustomerItem& item);
void ResolveCustomerCompany(uint32_t aid, HLRMailCustomerItem& item);
void ResolveMailCustomerCompanies(uint32_t aid, HLRMailCustomerItems& list);
void ReresolveMailCustomerItems(uint32_t aid, HLRMailCustomerItems& list);
// Drops the customers both lists name: a keeps the added, b the dropped.
void CancelCommonMailCustomerItems(HLRMailCustomerItems& a, HLRMailCustomerItems& b);

// ---- history changes of one mail ------------------------------------------------------------
void AddMailCustomerHistories(uint32_t aid, uint32_t oid, uint32_t dbid, const char* type, int32_t timeStamp,
                              HLRMailCustomerItems& list, uint32_t lastUid);
void AddMailCustomerItemHistory(uint32_t aid, uint32_t oid, uint32_t dbid, const char* type, int32_t timeStamp,
                                HLRMailCustomerItem& item, uint32_t lastUid);
void RemoveMailCustomerHistories(uint32_t aid, uint32_t oid, int32_t timeStamp, HLRMailCustomerItems& list);
void RemoveMailCustomerItemHistory(uint32_t aid, uint32_t oid, int32_t timeStamp, HLRMailCustomerItem& item);
void AddMailCustomerHistoriesMerged(uint32_t aid, uint32_t oid, uint32_t dbid, const char* type, int32_t addTimeStamp,
                                    int32_t removeTimeStamp, HLRMailCustomerItems& added,
                                    HLRMailCustomerItems& removed, uint32_t lastUid);
void ReplaceMailCustomerHistory(uint32_t aid, uint32_t oid, uint32_t dbid, const char* type, int32_t addTimeStamp,
                                int32_t removeTimeStamp, HLRMailCustomerItem* added, HLRMailCustomerItem* removed,
                                uint32_t lastUid);
// The single steps (also used by the relinking commands).
void AddCustomerMailHistory(uint32_t aid, uint32_t oid, uint32_t dbid, const char* type, int32_t timeStamp,
                            const char* address, uint32_t cid, uint32_t cdbid, uint32_t lastUid);
void AddTempCustomerMailHistory(uint32_t aid, uint32_t oid, uint32_t dbid, const char* type, int32_t timeStamp,
                                HLRMailCustomerItem& item, uint32_t lastUid);
