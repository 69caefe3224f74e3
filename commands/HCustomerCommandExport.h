#pragma once
// The Customer command's export and import of companies and persons.

#include "commands/CustomerCommandArea.h"
#include "commands/HCommandBase.h"

class HCustomerExportMethods : public HCustomerCommandArea {
public:
    // WID, Search, OR, Fuzzy, CC, ItemName, IIDs...; 22020 without columns.
    // The saved settings, so that the page writes the header row they ask for.
    const HValue& SetExportCompany(HArgs& arguments);
    const HValue& SetExportPerson(HArgs& arguments);
    const HValue& ExportCompany(HArgs& arguments);  // (wid [, ts]) needs 1
    const HValue& ExportPerson(HArgs& arguments);
    // WID, FileName, ItemName, IIDs...
    const HValue& SetImportCompany(HArgs& arguments);
    const HValue& SetImportPerson(HArgs& arguments);
    const HValue& SetBatchImport(HArgs& arguments);  // and lrcustomer.bat; 22015
};
