#pragma once
// Keeping the index files of a workspace's address book in step with the
// customers' records: reading (main, per-user and per-group maps), name,
// code (with the automatic numbering), telephone, mail and the users in
// charge. Every operation works on files opened for writing and exists for
// companies and persons (isCompany picks the company maps of "cyomiindex"
// and "cnameindex"); the record is the customer's data record.
//
// Reading entries are "Object"s with "CID" and "DBID"; the other entries
// are "Customer"s with "CID", "DBID" and, in the code and telephone
// indexes, "Company" = 1 for companies. A record's "YomiKey" holds its key
// as the reading maps store it (MakePreparedYomiKey).
//
// Code counters live in "ccodeindex": the root's "Code" (numbers without
// prefix) and, per prefix, a holder "Object" with "Code" in the root's
// "Prefix" map. Companies and persons share them, so codes are unique
// across both.
//
// Failures (HLRException): 22205 record missing, 22308 code taken, 22309
// mail address taken, 22311 a telephone number twice, 22601 a reading entry
// could not be moved, 22603 / 22604 a company / person name entry could not
// be moved, 22605 a code entry could not be moved, 22609 a group entry
// could not be moved. An index that has lost an entry is not repaired here.

#include <cstdint>
#include <functional>
#include <vector>

#include "core/HString.h"

class HObject;

// ---- entries of text-keyed indexes ---------------------------------------------------------
// Every entry under key, in the map's order.
std::vector<HObject*> GetCustomerIndexEntries(HObject* index, const char* key);
// The first entry under key whose "CID" is cid, or null.
HObject* FindCustomerIndexEntry(HObject* index, const char* key, uint32_t cid);
// The first entry under key that accept takes, in index order, or null.
HObject* FindFirstIndexEntry(HObject* index, const char* key, const std::function<bool(HObject*)>& accept);
// Removes the first entry under key whose "CID" is cid; an empty key does
// nothing. True when one was removed.
bool RemoveCustomerIndexEntry(HObject* index, const char* key, uint32_t cid);

// ---- reading and groups --------------------------------------------------------------------
void AddGroupEntry(uint32_t wid, HObject* record, uint32_t dbid, uint32_t cgid, const char* key, bool isCompany);
void AddToReadingIndexes(uint32_t wid, HObject* record, uint32_t dbid, uint32_t cgid, const char* key, bool isCompany);
void UpdateGroupEntry(uint32_t wid, HObject* record, uint32_t dbid, uint32_t cgid, const char* key, bool isCompany);
void UpdateReadingIndexes(uint32_t wid, HObject* record, uint32_t dbid, uint32_t cgid, const char* key,
                          bool isCompany);
void RemoveGroupEntry(uint32_t wid, HObject* record, bool isCompany);
void RemoveFromReadingIndexes(uint32_t wid, HObject* record, bool isCompany);

// ---- names -----------------------------------------------------------------------------------
void AddNameIndexEntry(uint32_t wid, uint32_t dbid, uint32_t cid, const char* name, bool isCompany);
// Call before the record's "Name" changes.
void UpdateNameIndexEntry(uint32_t wid, uint32_t dbid, uint32_t cid, HObject* record, const char* name,
                          bool isCompany);

// ---- codes -----------------------------------------------------------------------------------
HString AllocateCustomerCode(uint32_t wid, const char* prefix);
// The given code with a manual "Code" definition, else the next automatic one.
HString GetNewCustomerCode(uint32_t wid, const char* given, bool isCompany);
void AddCodeIndexEntry(uint32_t wid, uint32_t dbid, uint32_t cid, const char* code, bool isCompany);
// The code the record is to carry; call before the record's "Code" changes.
HString UpdateCustomerCode(uint32_t wid, uint32_t dbid, uint32_t cid, HObject* record, const char* code,
                           bool isCompany);

// ---- telephones -------------------------------------------------------------------------------
std::vector<HString> NormalizeTelList(const char* text);
void AddTelIndexEntries(uint32_t wid, uint32_t dbid, uint32_t cid, const char* text, bool isCompany);
// Call before the record's "Tels" change.
void UpdateTelIndex(uint32_t wid, uint32_t dbid, uint32_t cid, HObject* record, const char* text, bool isCompany);

// ---- mail addresses (persons) ------------------------------------------------------------------
// The non-empty lines of a text (SplitLines).
std::vector<HString> GetTextLines(const char* text);
void AddMailIndexEntry(uint32_t wid, uint32_t dbid, uint32_t cid, const char* address);
void AddMailIndexEntries(uint32_t wid, uint32_t dbid, uint32_t cid, const char* text);
// Call before the record's "Mails" change; the keys of the addresses it
// indexed are appended to added. True when there was one.
bool UpdateMailIndex(uint32_t wid, uint32_t dbid, uint32_t cid, HObject* record, const char* text,
                     std::vector<HString>& added);

// ---- users in charge ----------------------------------------------------------------------------
void AddUserEntry(uint32_t wid, uint32_t uid, uint32_t dbid, uint32_t cid, const char* key, bool isCompany);
void RemoveUserEntry(uint32_t wid, uint32_t uid, uint32_t cid, const char* key, bool isCompany);
void AddCustomerUser(uint32_t wid, uint32_t dbid, uint32_t cid, uint32_t uid, HObject* record, bool isCompany);
void SetCustomerUsers(uint32_t wid, uint32_t dbid, uint32_t cid, const std::vector<uint32_t>& uids, bool isCompany);

// ---- record values --------------------------------------------------------------------------------
// The texts of a record's list property ("Tels", "Mails").
std::vector<HString> GetRecordTexts(HObject* record, const char* name);
// Replaces a record's list property with the texts.
void SetRecordTexts(HObject* record, const char* name, const std::vector<HString>& texts);
