#pragma once
// What the application object asks of the address book: the roots of a
// workspace's customer files by their root-object names, the customer
// figures of the system report, the import managers and the
// open-and-close pass over a workspace's customer files. Registered once when the program starts.

#include "app/HLRStoreServices.h"

class HLRCustomerStoreServices : public HLRStoreServices {
public:
    // "customer", "cindex", "cyomiindex", "ccodeindex", "cnameindex",
    // "ctelindex", "cmailindex"; null for other names or a file that does
    // not open.
    HObject* OpenWorkSpaceRoot(const char* name, uint32_t wid, bool write) override;
    void VisitWorkSpaceFiles(HObject* workspace) override;
    // The import managers "ImportCompany" and "ImportPerson".
    HObject* GetServiceObject(const char* name) override;
    // Group "Customer" of workspace id.
    bool AppendReportLines(const char* group, uint32_t id, std::vector<HString>& lines) override;
};

// Registers the address book's services once (later calls do nothing).
void RegisterCustomerStoreServices();
