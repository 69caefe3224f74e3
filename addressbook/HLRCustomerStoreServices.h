#pragma once
// What the application object asks of the address book: the roots of a
// workspace's customer files by their root-object names, the customer
// figures of the system report and the open-and-close pass over a
// workspace's customer files; and the company and person import managers.
// The program's wiring hands them to the application object.

#include "app/HLRServices.h"

class HGeneralSystem;

class HLRCustomerStoreServices : public HLRCustomerStore {
public:
    // "customer", "cindex", "cyomiindex", "ccodeindex", "cnameindex",
    // "ctelindex", "cmailindex"; null for other names or a file that does
    // not open.
    HObject* OpenCustomerRoot(const char* name, uint32_t wid, bool write) override;
    void VisitWorkSpaceFiles(HObject* workspace) override;
    void AppendReportLines(uint32_t wid, std::vector<HString>& lines) override;
};

// The address book's one store object.
HLRCustomerStore& GetCustomerStore();
// The import managers "ImportCompany" and "ImportPerson": one of each for
// the life of the process, serving owner from now on.
HObject* GetCompanyImport(HGeneralSystem& owner);
HObject* GetPersonImport(HGeneralSystem& owner);
