#pragma once
// The files of a form application (folder form<N> of the form database
// group) and the accessors every other part of the forms reaches them
// through.
//
// | file       | root child or property (class)        | content                                |
// |------------|----------------------------------------|----------------------------------------|
// | "form"     | "Items", "Queries" ("List")            | item definitions, saved queries        |
// |            | "Total" ("Object") / "Queries"         | saved report queries                   |
// |            | "Subject", "DateTime", "File",         | fixed fields and list view settings    |
// |            | "Creator", "Code", "Customer",         |                                        |
// |            | "Comment", "Notify" ("Object")         |                                        |
// |            | root "Image", "Rows"                   |                                        |
// | "findex"   | "Documents" (FormTimeStampMap)         | time stamp -> index entry (OID = RID)  |
// |            | "CodeIndex" (DWordRelation)            | document code -> index entry           |
// |            | root "DBID", "Count", "Code",          | newest data file, documents placed in  |
// |            | "Information", "InformationHtml",      | it, last code, the notice text         |
// |            | "MTime", "MID", "Modifier"             |                                        |
// | "f<N>-<M>" | "Documents" (FormTimeStampMap)         | time stamp -> FormDocument             |
// |            | "Index" (DWordRelation)                | RID -> FormDocument                    |
// | "f<N>c<M>" | "Index" ("DWordMap")                   | CID -> holder ("CID", "DBID",          |
// |            |                                        | "Histories") of customers of customer  |
// |            |                                        | data file M                            |
//
// An index entry carries "TimeStamp" and "DBID" (the data file M of its
// document; a document never moves). Attached files lie at
// lr/file/form<N>/f<N>-<M>/<file entry OID>. The user's own "personal"
// root keeps per application a child "form<N>" with "Drafts",
// "Information", "SearchList", "SearchHistories"; draft files lie at
// lr/file/personal/<user id>/<file entry OID>.
//
// Failures: HLRException 22401 "form" / 22402 "findex" do not open; 22403
// a data file's "Documents" is missing; 22404 a customer-link file does not
// open after being made; 22206 no application; 22207 item, 22208 query,
// 22225 report query, 22210 document, 22218 draft missing; HServerException
// 402 a file cannot be made (its name recorded as the error detail).

#include <cstdint>

#include "addressbook/CustomerHistory.h"
#include "app/HLRViewIndex.h"
#include "core/HString.h"

class HObject;
class HLRInner;
class HLRHistoryList;

// New documents per data file.
constexpr int32_t kFormDocumentsPerDataFile = 2000;
// Tests lower the limit with the fault setting "forms.per-file".

HLRInner& GetFormDatabaseGroup();

// ---- names ----------------------------------------------------------------------------
// "form<N>".
void MakeFormDirName(uint32_t n, HString& out);
// "f<N>-<M>" and "f<N>c<M>".
void MakeFormDataFileName(uint32_t n, uint32_t m, HString& out);
void MakeFormCustomerFileName(uint32_t n, uint32_t m, HString& out);
// "form<N>/f<N>-<M>": the folder of a data file's attached files below the
// file directory.
void MakeFormFileFolder(uint32_t n, uint32_t m, HString& out);
// Makes lr/file/form<N>/f<N>-<M> when missing (22003 when it cannot).
void EnsureFormFileFolder(uint32_t n, uint32_t m, HString& path);

// ---- the application's files ------------------------------------------------------------
HObject* OpenFormFile(uint32_t n, bool write);
HObject* GetFormItems(uint32_t n, bool write);
HObject* GetFormItem(uint32_t n, uint32_t id, bool write);
HObject* GetFormQueries(uint32_t n, bool write);
HObject* GetFormQuery(uint32_t n, uint32_t id, bool write);
HObject* GetFormReportQueries(uint32_t n, bool write);
HObject* GetFormReportQuery(uint32_t n, uint32_t id, bool write);
HObject* GetFormNotify(uint32_t n, bool write);
// A named child ("Object") of the root of "form", made when missing.
HObject* GetFormDefinition(uint32_t n, const char* name, bool write);
// "Type" of "DateTime" (0 without a definition).
int32_t GetFormDateTimeType(uint32_t n);
HObject* OpenFormIndexFile(uint32_t n, bool write);
HObject* GetFormDocuments(uint32_t n, bool write);
HObject* GetFormCodeIndex(uint32_t n, bool write);
HObject* GetFormIndexEntry(uint32_t n, uint32_t rid, bool write);
HObject* OpenFormDataFile(uint32_t n, uint32_t m, bool write);
HObject* GetFormDataDocuments(uint32_t n, uint32_t m, bool write);
HObject* GetFormDataIndex(uint32_t n, uint32_t m, bool write);
// "Index" of f<N>c<M>; with create and write a missing file is made. Null
// when missing (or read-only without the map).
HObject* GetFormCustomerIndex(uint32_t n, uint32_t m, bool create, bool write);

// ---- the application and the user's objects ------------------------------------------------
// The application listed in its workspace's "Forms"; null / 22206 for any
// other id.
HObject* FindFormApplication(uint32_t n);
HObject* GetFormApplication(uint32_t n);
uint32_t GetFormWorkSpaceId(uint32_t n);
HObject* FindVisibleFormApplication(uint32_t n);
HObject* GetPersonalForm(uint32_t n);
HObject* GetFormDrafts(uint32_t n);
HObject* GetPersonalFormInformation(uint32_t n);
HObject* GetFormSearchList(uint32_t n);
HObject* GetFormSearchHistories(uint32_t n);
HObject* FindFormDraft(uint32_t n, uint32_t id);
HObject* GetFormDraft(uint32_t n, uint32_t id);

// ---- documents -------------------------------------------------------------------------------
HObject* FindFormDocument(uint32_t n, uint32_t rid, uint32_t m, bool write);
HObject* GetFormDocument(uint32_t n, uint32_t rid, uint32_t m, bool write);
// Through the B-tree with "CanDeactivate" on, so long walks may release
// records; null when missing.
HObject* PeekFormDocument(uint32_t n, uint32_t m, uint32_t rid, bool write);

// ---- storage ---------------------------------------------------------------------------------
uint32_t AllocateFormDataFile(uint32_t n);
uint32_t CreateFormDataFile(uint32_t n);
int32_t NextFormCode(uint32_t n);

// ---- closing ---------------------------------------------------------------------------------
void CloseFormDatabase();
void CloseFormIndexDatabase(uint32_t n);
void CloseFormDataFile(uint32_t n, uint32_t m);
void CloseFormCustomerFile(uint32_t n, uint32_t m);

// The start time stamp of a draft or document from "SetDate", "SetTime",
// "EndDate" and "EndTime": HServerException 10401 a bad date, 10404 a bad
// time; HLRException 22009 an end before the start.
int32_t ParseDocumentTime(HObject* record);

// ---- customer histories of form documents ----------------------------------------------------
// Every company and person entry of the document's "Customers" (made empty
// when missing) with a DBID, each company before its persons.
void CollectFormCustomers(HObject* document, HLRSortDBNodes& nodes);
void CollectFormCustomerItems(HObject* document, HLRMailCustomerItems& items);
HObject* GetFormCustomerHolder(uint32_t n, uint32_t cid, uint32_t m, bool createFile, bool write);
HObject* GetOrCreateFormCustomerHolder(uint32_t n, uint32_t cid, uint32_t m);
int32_t GetFormHistoryCount(uint32_t n, uint32_t cid, uint32_t m);
// Offers the customer's form history to the page list, newest first; the
// number of entries.
int32_t CollectFormHistory(uint32_t n, uint32_t cid, uint32_t m, HLRHistoryList& page);
void AddFormHistories(uint32_t n, uint32_t dbid, HObject* document);
void RemoveFormHistories(uint32_t n, HObject* document);
void UpdateFormHistories(uint32_t n, uint32_t rid, uint32_t dbid, HObject* oldDocument, HObject* newDocument,
                         int32_t oldTimeStamp, int32_t newTimeStamp);
