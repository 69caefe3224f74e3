#pragma once
// What a form application records and how its list looks: item definitions
// ("Items" of "form"), the fixed fields "DateTime", "Subject" and "File",
// the list view settings and the saved document and report queries.
//
// Item definition ("Object"; OID = item id): "Type" ("Text", "Number",
// "Select", "Date", "User"), "Name", "Necessary", "Comment", and by type:
// Text "Default", "Cols", "Rows"; Number "Default"; Select "Options"
// ("Items" value list), "Multiple", "Line"; Date "Default", "Input"; User
// "Multiple", "Default". Flags are stored as true or the empty value.
//
// Failures: HServerException 10204 a blank name, a select item without
// options, a necessary subject of type 2 without options; HLRException 22006
// a number default that is not a number; 22207, 22208, 22225 a missing item,
// query or report query.

#include <cstdint>

class HObject;
class HProperties;

uint32_t AddTextItem(uint32_t n, const char* name, bool necessary, const char* comment, const char* defaultText,
                     int32_t cols, int32_t rows);
uint32_t AddNumberItem(uint32_t n, const char* name, bool necessary, const char* comment, const char* defaultText);
uint32_t AddSelectItem(uint32_t n, const char* name, bool necessary, const char* comment, const char* options,
                       bool multiple, int32_t line);
uint32_t AddDateItem(uint32_t n, const char* name, bool necessary, const char* comment, bool defaultToday,
                     bool input);
uint32_t AddUserItem(uint32_t n, const char* name, bool necessary, const char* comment, bool multiple,
                     bool defaultLogin);
void ModifyTextItem(uint32_t n, uint32_t id, const char* name, bool necessary, const char* comment,
                    const char* defaultText, int32_t cols, int32_t rows);
void ModifyNumberItem(uint32_t n, uint32_t id, const char* name, bool necessary, const char* comment,
                      const char* defaultText);
void ModifySelectItem(uint32_t n, uint32_t id, const char* name, bool necessary, const char* comment,
                      const char* options, bool multiple, int32_t line);
void ModifyDateItem(uint32_t n, uint32_t id, const char* name, bool necessary, const char* comment, bool defaultToday,
                    bool input);
void ModifyUserItem(uint32_t n, uint32_t id, const char* name, bool necessary, const char* comment, bool multiple,
                    bool defaultLogin);
void DeleteFormItem(uint32_t n, uint32_t id);

void SetDateTimeDefinition(uint32_t n, int32_t type, int32_t span);
void SetSubjectDefinition(uint32_t n, int32_t type, const char* options, bool necessary);
void SetFileDefinition(uint32_t n, int32_t size);

void SetFormView(uint32_t n, HProperties& arguments);

uint32_t AddFormQuery(uint32_t n, const char* name, int32_t orFlag, int32_t fuzzy, int32_t count,
                      HProperties& arguments);
void ModifyFormQuery(uint32_t n, uint32_t id, const char* name, int32_t orFlag, int32_t fuzzy, int32_t count,
                     HProperties& arguments);
void DeleteFormQuery(uint32_t n, uint32_t id);
uint32_t AddFormReportQuery(uint32_t n, const char* name, int32_t orFlag, int32_t fuzzy, int32_t count,
                            HProperties& arguments);
void ModifyFormReportQuery(uint32_t n, uint32_t id, const char* name, int32_t orFlag, int32_t fuzzy, int32_t count,
                           HProperties& arguments);
void DeleteFormReportQuery(uint32_t n, uint32_t id);

// Writes the conditions entered on a page (arguments "IID<i>", "Text<i>",
// "Expr<i>", "Value<i>") into a stored search, a history entry, a saved
// query or export settings. Condition type 1 is a keyword search.
// HServerException 10207 more than 1000 conditions; HLRException 22007 a
// code or number condition that is not a number; 22207 a missing item.
void SetSearchQuery(uint32_t n, HObject* target, int32_t conditionType, const char* keyword, int32_t orFlag,
                    int32_t fuzzy, int32_t count, HProperties& arguments);
