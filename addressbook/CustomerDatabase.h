#pragma once
// The files of a workspace's address book (folder ws<N> of the customer
// database group) and the accessors every other part of the address book
// reaches them through.
//
// | file         | root child (class)                  | content                              |
// |--------------|-------------------------------------|--------------------------------------|
// | "customer"   | "Company", "Person" ("Object")      | definitions (items, groups, queries, |
// |              |                                     | totals, view); root: "Rows",         |
// |              |                                     | "ViewHistory", "NoCompany"           |
// | "cindex"     | "Cards" ("TreeSet" of HCustomer)    | one card per customer (OID = CID);   |
// |              |                                     | root: "DBID" newest data file,       |
// |              |                                     | "Count" customers created in it      |
// | "cyomiindex" | "Person", "Company" ("Object")      | each: "Customers" reading map,       |
// |              |                                     | "Users" / "Groups" ("DWordMap" of    |
// |              |                                     | holders with their own "Customers")  |
// | "cnameindex" | "CompanyIndex", "NameIndex"         | name -> card entry (CustomerStringMap)|
// | "ccodeindex" | "CodeIndex" (unique); "Prefix"      | code -> card entry; root "Code" last |
// |              | ("UniqueStringMap")                 | automatic number                     |
// | "ctelindex"  | "TelIndex"                          | telephone key -> card entry          |
// | "cmailindex" | "MailIndex" (unique)                | mail key -> card entry               |
// | "c<M>"       | "Customers" (CustomerDataSet),      | the data records of file M, and CID  |
// |              | "Index" (DWordRelation)             | -> record                            |
//
// A card carries "Name", "DBID" (its data file), and for persons
// "CompanyID" (-1 when none) and "CompanyDB". Index entries carry "CID" and
// "DBID". Every reading map ("Customers" of "cyomiindex") orders binary
// UTF-8 (collation 2) under NFKC with case folding (normalisation 7); an
// older map opened for writing is switched and rebuilt once.
//
// A data file takes at most kCustomersPerDataFile new customers while it is
// the newest; file numbers are never reused.
//
// Failures: the file openers throw HLRException 22301 "customer", 22302
// "cindex", 22303 "cnameindex", 22304 "ccodeindex", 22305 "ctelindex", 22306
// "cmailindex", 22315 "cyomiindex"; the data accessors answer null and the
// creating operations turn that into 22307; 22235 no such workspace; 22003
// folders cannot be made; HServerException 402 a file cannot be created
// (its name recorded as the error detail).

#include <cstdint>

#include "app/HLRInner.h"
#include "core/HString.h"
#include "core/HValue.h"

class HObject;

// New customers per data file.
constexpr int32_t kCustomersPerDataFile = 2000;
// Tests lower the limit with the fault setting "customers.per-file".

// The address book's database group.
HLRInner& GetCustomerDatabaseGroup();

// ---- files ------------------------------------------------------------------------------
HObject* OpenCustomerFile(uint32_t wid, bool write);
HObject* OpenCustomerIndexFile(uint32_t wid, bool write);
HObject* OpenCustomerNameIndexFile(uint32_t wid, bool write);
HObject* OpenCustomerCodeIndexFile(uint32_t wid, bool write);
HObject* OpenCustomerTelIndexFile(uint32_t wid, bool write);
HObject* OpenCustomerMailIndexFile(uint32_t wid, bool write);
HObject* OpenCustomerYomiIndexFile(uint32_t wid, bool write);
// "c<M>".
void MakeCustomerDataFileName(uint32_t m, HString& out);
// "Customers" / "Index" of c<M>; null when the file does not open.
HObject* GetCustomerDataSet(uint32_t wid, uint32_t m, bool write);
HObject* GetCustomerDataIndex(uint32_t wid, uint32_t m, bool write);

// ---- children -----------------------------------------------------------------------------
HObject* GetCompanyDefinition(uint32_t wid, bool write);
HObject* GetPersonDefinition(uint32_t wid, bool write);
HObject* GetCompanyItems(uint32_t wid, bool write);
HObject* GetPersonItems(uint32_t wid, bool write);
HObject* GetCompanyGroups(uint32_t wid, bool write);
HObject* GetPersonGroups(uint32_t wid, bool write);
HObject* GetCompanyQueries(uint32_t wid, bool write);
HObject* GetPersonQueries(uint32_t wid, bool write);
HObject* GetCustomerCards(uint32_t wid, bool write);
HObject* GetPersonYomiRoot(uint32_t wid, bool write);
HObject* GetCompanyYomiRoot(uint32_t wid, bool write);
HObject* GetPersonYomiIndex(uint32_t wid, bool write);
HObject* GetCompanyYomiIndex(uint32_t wid, bool write);
HObject* GetPersonUserYomiMap(uint32_t wid, bool write);
HObject* GetCompanyUserYomiMap(uint32_t wid, bool write);
HObject* GetPersonGroupYomiMap(uint32_t wid, bool write);
HObject* GetCompanyGroupYomiMap(uint32_t wid, bool write);
HObject* GetCompanyNameIndex(uint32_t wid, bool write);
HObject* GetPersonNameIndex(uint32_t wid, bool write);
HObject* GetCustomerCodeIndex(uint32_t wid, bool write);
HObject* GetCustomerTelIndex(uint32_t wid, bool write);
HObject* GetCustomerMailIndex(uint32_t wid, bool write);
// The reading map of the customers one user is in charge of, or of one
// group's members; the holder is made on first use.
HObject* GetPersonUserYomiIndex(uint32_t wid, bool write, uint32_t uid);
HObject* GetCompanyUserYomiIndex(uint32_t wid, bool write, uint32_t uid);
HObject* GetPersonGroupYomiIndex(uint32_t wid, bool write, uint32_t cgid);
HObject* GetCompanyGroupYomiIndex(uint32_t wid, bool write, uint32_t cgid);

// ---- settings ------------------------------------------------------------------------------
// The workspace's "Customer" object (made on first use); 22235 without the
// workspace.
HObject* GetCustomerApplication(uint32_t wid);
// The logged-in user's "Customer" settings of the workspace.
HObject* GetPersonalCustomerSettings(uint32_t wid);
// "CompanyDisable" of the current workspace's "Customer" object; 0 without.
int32_t IsCompanyDisabled();
HObject* FindCompanyGroup(uint32_t wid, bool write, uint32_t cgid);
HObject* FindPersonGroup(uint32_t wid, bool write, uint32_t cgid);

// ---- lookups -------------------------------------------------------------------------------
HObject* FindCustomerCard(uint32_t wid, bool write, uint32_t cid);
HObject* PeekCustomerCard(uint32_t wid, bool write, uint32_t cid);
int32_t CountCustomerCards(uint32_t wid, bool write);
HObject* GetCustomerData(uint32_t wid, uint32_t m, uint32_t cid, bool write);
HObject* PeekCustomerData(uint32_t wid, uint32_t cid, uint32_t m, bool write);
HObject* GetCustomer(uint32_t wid, uint32_t cid, bool write);
HObject* FindCustomerByMail(uint32_t wid, bool write, const char* address, bool normalize);
// c<DBID> of the customer's card; false (out empty) without a card.
bool GetCustomerDataFileName(uint32_t wid, uint32_t cid, HString& out);

// ---- keys ----------------------------------------------------------------------------------
// Full-width digits to ASCII; every "-" and U+2015 removed.
void NormalizeTel(const char* text, HString& out);
// The bare address of an address text.
void NormalizeMail(const char* text, HString& out);
// U+FFFD for a blank reading, else its matching key.
void MakeYomiKey(const char* text, HString& out);
void NormalizeTelToValue(const char* text, HValue& out);
void NormalizeMailToValue(const char* text, HValue& out);
void MakeYomiKeyValue(const char* text, HValue& out);
// The reading key as a reading map stores it ("YomiKey").
void MakePreparedYomiKey(const char* text, HString& out);

// ---- storage of new customers -----------------------------------------------------------------
// The numbering of files that take a limited number of new records: root's
// "DBID" is the newest file, "Count" the records numbered into it. A new
// file (made by makeFile with its number) is started when there is none yet
// or the count has reached the limit; the answer is the file for one more
// record, which is counted.
uint32_t AllocateNumberedFile(HObject* root, int32_t limit, void (*makeFile)(uint32_t context, uint32_t number),
                              uint32_t context);
// The records one numbered file takes: builtIn, or the fault setting of
// that name when a test set it above 0 (to reach the next file quickly).
int32_t NumberedFileLimit(const char* setting, int32_t builtIn);
uint32_t AllocateCustomerDataFile(uint32_t wid);
HObject* CreateCustomerCard(uint32_t wid, const char* name, bool isCompany);
HObject* CreateCustomerData(uint32_t wid, uint32_t m, uint32_t cid, bool isCompany);
// Makes lr/file/ws<N>/c<M>; out = "ws<N>/c<M>".
void MakeCustomerFileFolder(uint32_t wid, uint32_t m, HString& out);

// ---- one commit for a step --------------------------------------------------------------------
// While one lives, the files of the workspace's address book opened for
// writing join the connection of its "customer" file (opened for writing
// here), so that what a step wrote into them (rows spread over cards, data
// files and indexes, and a progress mark in "customer") becomes durable in
// one atomic commit at the step's close. Files of the mail and post
// indexes keep their own.
class HCustomerFilesCommitTogether {
public:
    explicit HCustomerFilesCommitTogether(uint32_t wid);

private:
    HLRInner::CommitTogetherScope m_scope;
};
// Whether a step inside the scope may take one more row: a row opens at
// most the index files not yet open and three data files (its own, its
// company's, a new one), and each must still join the step's connection.
bool CustomerFilesHaveRoomForARow(uint32_t wid);

// ---- life cycle -------------------------------------------------------------------------------
// The files of a new workspace and their default definitions.
void CreateCustomerDatabases(HObject* workspace);
void CheckCustomerDatabases(uint32_t wid, HLRInner& group);
void CloseCustomerDBFile(uint32_t wid, const char* name);
void CloseCustomerDataFile(uint32_t wid, uint32_t m);
// Closes data file c<M> after a read; when the request has it open for
// writing it stays open, so that its changes reach the commit.
void ReleaseCustomerDataFile(uint32_t wid, uint32_t m);
void CloseCustomerIndexDatabase(uint32_t wid);
void CloseCustomerDatabase();
// Queues lr/data/ws<N> and lr/file/ws<N> for removal at the next commit.
void RemoveCustomerFolders(HObject* workspace);
