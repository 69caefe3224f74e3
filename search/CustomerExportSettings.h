#pragma once
// Customer export and import settings of a workspace, and the batch file
// of the administrator's person import.
//
// | object                     | where                                       |
// |----------------------------|---------------------------------------------|
// | "ExportCompany", "ExportPerson" | the workspace's "Customer" object (all |
// |                            | users)                                      |
// | "ImportCompany", "ImportPerson" | the user's personal "Customer"         |
// |                            | settings of the workspace                   |
// | "ImportPerson" (batch)     | the root of the workspace's "customer" file |
//
// Export settings: "Search" (own conditions), the condition set of a stored
// search ("Conditions", "OR", "Fuzzy", "CGID", "Company"), "Items" (columns:
// "Item", "IID", "Type") and "ItemName" (header row). Import settings:
// "FileName", "ItemName" and "Items" ("Item", "IID"; no "Type").
// A column list names fixed columns by text and item definitions by number;
// a number that names no definition keeps only "IID".
//
// "lrcustomer.bat" in the user data directory holds one line: the program's
// absolute path in double quotes, " -x Customer -wid " and the workspace id,
// ended in LF; mode 0770, so that a shell runs it as ./lrcustomer.bat.
//
// Failures: HLRException 22020 an export without columns, 22015 the batch
// file cannot be written, 22016 no kept search of that stamp;
// HServerException 10204 a batch import file name that is no plain name.

#include <cstdint>
#include <vector>

#include "core/HValue.h"

class HObject;
class HProperties;

HObject* SetExportSettings(uint32_t wid, HObject* settings, bool company, bool withConditions, int32_t orFlag,
                           int32_t fuzzy, int32_t count, HProperties* request, bool header,
                           const std::vector<HValue>& columns);
HObject* SetExportCompanySettings(uint32_t wid, bool withConditions, int32_t orFlag, int32_t fuzzy, int32_t count,
                                  HProperties* request, bool header, const std::vector<HValue>& columns);
HObject* SetExportPersonSettings(uint32_t wid, bool withConditions, int32_t orFlag, int32_t fuzzy, int32_t count,
                                 HProperties* request, bool header, const std::vector<HValue>& columns);

// Writes the export of the settings' columns: over the settings' own
// conditions when ts is empty, else over the user's kept search ts.
void ExportCustomers(uint32_t wid, HObject* settings, const HValue& ts);
void ExportCompanies(uint32_t wid, const HValue& ts);
void ExportPersons(uint32_t wid, const HValue& ts);

HObject* SetImportSettings(uint32_t wid, HObject* settings, const char* fileName, bool header,
                           const std::vector<HValue>& columns);
HObject* SetImportCompanySettings(uint32_t wid, const char* fileName, bool header, const std::vector<HValue>& columns);
HObject* SetImportPersonSettings(uint32_t wid, const char* fileName, bool header, const std::vector<HValue>& columns);
// The shared person import of the batch command, then the batch file.
HObject* SetBatchImportSettings(uint32_t wid, const char* fileName, bool header, const std::vector<HValue>& columns);
void WriteCustomerImportBatchFile(uint32_t wid);
