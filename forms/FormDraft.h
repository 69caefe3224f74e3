#pragma once
// Drafts: the per-user working copies every form input screen works on. A
// draft is an "Object" in the "Drafts" list of the user's personal
// "form<N>" (appended; OID = draft id) with "TimeStamp", "SetDate",
// "EndDate", "SetTime", "EndTime", "SubjectSelect", "SubjectInput",
// "Customers" (List: "CID", "DBID", "Name", "Company", "SectionID",
// "Persons"), "Items" (DWordMap: item id -> "Items" value list) and
// "Files" (List: "FileName"; content at lr/file/personal/<user id>/<entry
// OID>). File writes, copies, moves and removals are queued and happen at
// commit.
//
// Failures: HLRException 22218 draft, 22210 document, 22205 customer card
// missing, 22003 file folder; HServerException 10401 bad date, 10404 bad
// time; HLRException 22006 a number item value that is not a number;
// HServerException 10204 a necessary item without value at saving.

#include <cstdint>
#include <vector>

#include "core/HDateTime.h"

class HObject;
class HProperties;
class HUploadedFile;

// One uploaded file of the request: its form field, its file name and the
// upload that a queued write moves into place.
struct HFormUpload {
    const char* field = nullptr;
    const char* fileName = nullptr;
    HUploadedFile* file = nullptr;
};

// Purges the user's drafts of earlier days, then starts a new draft: empty
// with the item defaults (rid 0) or a copy of document rid of data file m.
uint32_t NewFormDraft(uint32_t n, uint32_t rid, uint32_t m);
void InitDraftDefaults(uint32_t n, HObject* draft);
void CopyDocumentToDraft(uint32_t n, uint32_t rid, uint32_t m, HObject* document, HObject* draft);
void SetFormDraft(uint32_t n, uint32_t draftId, const HDate& startDate, const HDate& endDate, const HTime& startTime,
                  const HTime& endTime, const char* subjectOption, const char* subjectText, HProperties& arguments,
                  const std::vector<HFormUpload>& uploads);
void SetDraftFiles(HObject* draft, HProperties& arguments, const std::vector<HFormUpload>& uploads);
void AddDraftCustomer(uint32_t wid, uint32_t n, uint32_t draftId, uint32_t cid);
void AddDraftPersons(uint32_t wid, uint32_t n, uint32_t draftId, uint32_t companyCid,
                     const std::vector<uint32_t>& personCids);
void RemoveDraftCustomer(uint32_t n, uint32_t draftId, uint32_t entryId);
void RemoveDraftPersons(uint32_t n, uint32_t draftId, uint32_t entryId, const std::vector<uint32_t>& personEntryIds);
void DeleteFormDraft(uint32_t n, HObject* draft);
void DeleteFormDraftById(uint32_t n, uint32_t id);
// Writes a draft into document rid of data file m (files moved into the
// data file's folder).
void SaveDraftToDocument(uint32_t n, uint32_t rid, uint32_t m, HObject* draft, HObject* document);
