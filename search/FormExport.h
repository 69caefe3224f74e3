#pragma once
// Each user's settings of the CSV export of a form application's documents,
// and the export itself through the process-wide "FormSearch".
//
// "ExportDocument" ("Object", child of the user's personal "form<N>"):
// "Span", "SetDate", "EndDate" (the period), "Search" (true when the
// conditions below apply), "ConditionType" (0), "OR", "Fuzzy",
// "Conditions", "ItemName" (true: a header row of column names) and
// "Items" (List, the columns in order: "Item" = a fixed column name, or
// "IID" = an item id with "Type" = that item's type).
//
// Failures: HLRException 22020 an export without columns (nothing is
// written then); 22016 no stored search of that time stamp; the period's
// 10401 and 22009; the conditions' 10207, 22007, 22207.

#include <cstdint>
#include <vector>

#include "core/HDateTime.h"
#include "core/HValue.h"

class HObject;
class HProperties;

HObject* GetFormExportSettings(uint32_t n, bool create);
// columns: a text names a fixed column, any other value an item id.
HObject* SetFormExportSettings(uint32_t n, int32_t span, const HDate& start, const HDate& end, bool useConditions,
                               int32_t orFlag, int32_t fuzzy, int32_t count, bool header,
                               const std::vector<HValue>& columns, HProperties& arguments);
// Writes the export of the user's columns: the hits of the stored search of
// that time stamp, or (empty stamp) the documents the settings choose.
void ExportFormDocuments(uint32_t n, const HValue& timeStamp);
