#pragma once
// Customer groups, stored queries and report queries of a workspace, and
// the condition set that queries and customer searches take from request
// values.
//
// | list                    | where                                         |
// |-------------------------|-----------------------------------------------|
// | groups                  | "Groups" of the Company / Person definition   |
// | stored queries          | "Queries" of the definition                   |
// | report queries          | "Queries" of the definition's "Total" object  |
//
// A group is an "Object" with "Name" and "View" (its column list, one
// "Object" with "IID" per column of the definition's "View"); its OID is
// the CGID. A query is an "Object" with "Name" and a condition set:
// "CGID" (-1 company, 0 person), "Company" (true for companies), "OR",
// "Fuzzy" and "Conditions" (rows with "IID", "Expr", "Text" and, where they
// apply, "Value", "Select", "Date", "User").
//
// Condition i comes from the request values "IID<i>", "Text<i>", "Expr<i>"
// and "Value<i>".
//
// Failures: HServerException 10204 blank name, 10207 more than 1000
// conditions; HLRException 22230 no such group, 22231 no such query, 22232
// no such report query, 22007 a number item condition that is no number.

#include <cstdint>

class HObject;
class HProperties;

// ---- groups ----------------------------------------------------------------------------------
uint32_t AddCompanyGroup(uint32_t wid, const char* name);
uint32_t AddPersonGroup(uint32_t wid, const char* name);
void ModifyCompanyGroup(uint32_t wid, uint32_t cgid, const char* name);
void ModifyPersonGroup(uint32_t wid, uint32_t cgid, const char* name);
// Members keep their "CGID"; the group's reading map is dropped.
void DeleteCompanyGroup(uint32_t wid, uint32_t cgid);
void DeletePersonGroup(uint32_t wid, uint32_t cgid);

class HValue;

// The request value of that name; the empty value without one or without a
// request.
const HValue& GetRequestValue(HProperties* request, const char* name);

// ---- condition sets --------------------------------------------------------------------------
// Writes "CGID", "Company", "OR", "Fuzzy" and "Conditions" of object from
// count request conditions; item ids are looked up in the company or the
// person definition.
void SetCustomerConditionsFromRequest(uint32_t wid, HObject* object, bool company, int32_t orFlag, int32_t fuzzy,
                                      int32_t count, HProperties* request);
// The item definition of that id, or null.
HObject* PeekCustomerItem(uint32_t wid, bool company, uint32_t iid);
// The condition set of one stored object copied into another.
void CopyCustomerConditions(HObject* to, HObject* from);

// ---- stored queries and report queries -----------------------------------------------------------
HObject* GetCompanyReportQueries(uint32_t wid, bool write);
HObject* GetPersonReportQueries(uint32_t wid, bool write);
// Null when the id names none.
HObject* FindCustomerQuery(uint32_t wid, bool company, uint32_t id, bool write);
HObject* FindCustomerReportQuery(uint32_t wid, bool company, uint32_t id, bool write);

uint32_t AddCustomerQuery(uint32_t wid, bool company, const char* name, int32_t orFlag, int32_t fuzzy, int32_t count,
                          HProperties* request);
void ModifyCustomerQuery(uint32_t wid, bool company, uint32_t id, const char* name, int32_t orFlag, int32_t fuzzy,
                         int32_t count, HProperties* request);
void DeleteCustomerQuery(uint32_t wid, bool company, uint32_t id);
uint32_t AddCustomerReportQuery(uint32_t wid, bool company, const char* name, int32_t orFlag, int32_t fuzzy,
                                int32_t count, HProperties* request);
void ModifyCustomerReportQuery(uint32_t wid, bool company, uint32_t id, const char* name, int32_t orFlag,
                               int32_t fuzzy, int32_t count, HProperties* request);
void DeleteCustomerReportQuery(uint32_t wid, bool company, uint32_t id);
