#pragma once
// Each user's mail export settings per mail application: the object
// "ExportMail" under the user's personal mail object, holding a search
// (type, span, folder and, with "Search", its conditions), the export
// columns "Items" (objects with "Item", "IID", "Type") and "ItemName" (the
// column headings are the item names). The export itself is the mail
// search's CSV export, over these settings or over a kept search.
//
// A column value is a column name ("Subject", "Status", ...), a custom
// item id of the application (a number), or "CompanyItem<n>" /
// "PersonItem<n>" for an item of the workspace's companies or persons.

#include <cstdint>
#include <vector>

#include "core/HDateTime.h"
#include "core/HValue.h"

class HObject;
class HProperties;

// The settings, created when create is set; null when absent otherwise.
HObject* GetPersonalExport(uint32_t aid, bool create);
// Stores the settings; HLRException 22020 without columns, the date and
// condition errors of a kept search otherwise.
HObject* SetPersonalExport(uint32_t aid, const char* type, int32_t span, const HDate& setDate, const HDate& endDate,
                           int32_t fid, int32_t sf, bool search, int32_t orFlag, int32_t fuzzy, int32_t count,
                           bool itemName, const std::vector<HValue>& columns, HProperties* request);
// Writes the CSV rows of the mails the settings select, or (ts not empty)
// of the kept search ts (HLRException 22016 when it is gone).
void ExportMails(uint32_t aid, const HValue& ts);
