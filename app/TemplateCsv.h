#pragma once
// CSV export and import of templates. Each user keeps, per workspace, one
// export and one import setting as children of the personal template
// object:
//
// | object   | property   | meaning                                                  |
// |----------|------------|----------------------------------------------------------|
// | "Export" | "CTID"     | category to export; 0: every template of the workspace   |
// |          | "SF"       | with a category: its sub-categories too, recursively     |
// |          | "ItemName" | the export page's own choice                             |
// |          | "Items"    | List of "Object" with "IID": the columns, in order       |
// | "import" | "FileName" | the CSV file to import                                   |
// |          | "CTID"     | category of every imported template; 0: named per row    |
// |          | "ItemName" | handed to the import manager                             |
// |          | "Items"    | List of "Object" with "IID": the file's columns, in order|
//
// Columns (item names compared without regard to case):
//
// | item       | export writes                                   | import reads                          |
// |------------|-------------------------------------------------|---------------------------------------|
// | "ID"       | the template id                                 | id of the template to update          |
// | "Name"     | the name                                        | the name                              |
// | "Category" | its category's name, or nothing                 | a category name (the manager's table) |
// | "Subject"  | with "SetSubject": the subject, "%Empty%" for an| empty: no subject; "%Empty%" (any     |
// |            | empty one; without: nothing                     | case): set but empty; else the subject|
// | "RichText" | "1" with an HTML body, else "0"                 | a number; above 0: an HTML template   |
// | "Data"     | the HTML body when there is one, else the plain | the body                              |
// | "To" "CC" "BCC" | the text                                   | the text                              |
// | other      | nothing                                         | ignored                               |
//
// An export row is one quoted field per column, separated by ",", ended by
// "\n"; no header row. Fields go through the CSV escape of the output
// (quotes doubled, CR dropped, LF written raw).
//
// Failures: HLRException 22020 export settings without any column.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/HString.h"

class HObject;

// The setting; with create false an absent one gives null.
HObject* GetPersonalExportSettings(uint32_t wid, bool create);
HObject* GetPersonalImportSettings(uint32_t wid, bool create);
HObject* SetPersonalExportSettings(uint32_t wid, uint32_t ctid, bool subFolders, bool itemName,
                                   const std::vector<HString>& itemNames);
HObject* SetPersonalImportSettings(uint32_t wid, const char* fileName, uint32_t ctid, bool itemName,
                                   const std::vector<HString>& itemNames);

// The rows of the user's export setting, to the page's output.
void ExportTemplates(uint32_t wid);
// items: the "Items" list of a setting.
void WriteTemplatesCsv(HObject* templates, HObject* items);
void WriteCategoryTemplatesCsv(HObject* category, bool subFolders, HObject* items);

// Category "Name" to category id, as the import manager builds it.
using HTemplateCategoryTable = std::unordered_map<std::string, uint32_t>;
void CollectTemplateCategoryNames(uint32_t wid, HTemplateCategoryTable& table);
// Creates or updates one template from one CSV row; 0, or the code of the
// failure (a tools-family exception's code or a thrown integer).
int32_t ImportTemplateRow(uint32_t wid, uint32_t ctid, const std::vector<HString>& cells,
                          const HTemplateCategoryTable& categoryTable);
