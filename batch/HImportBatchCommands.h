// "lr -x Mail" and "lr -x Customer": the batch imports. "Mail" takes the
// mail files an installer put into lr/import/mr (received) and
// lr/import/ms (sent) into one mail application; "Customer" imports the
// persons of the CSV file that the address book's batch import settings
// name, from lr/import/customer, into one workspace.
#pragma once

#include <cstdint>

#include "batch/HBatchCommandBase.h"

class HLRSystem;

class HMailImportBatchCommand : public HBatchCommandBase {
public:
    // system: the application object the import writes into (not owned).
    explicit HMailImportBatchCommand(HLRSystem& system, const char* name = "Mail");

    int32_t ParseArgs(HCGIArgs& args) override;
    bool OpenLog() override;
    bool Execute(HGeneralServer& server, HCGIArgs& args) override;
    // The received mails first, then the sent ones (a negative folder id
    // becomes 0 for those).
    bool ImportMails(int32_t nID, int32_t nACID, int32_t nFID, bool bFinish);

private:
    int32_t m_id = 0;
    int32_t m_acid = 0;
    int32_t m_fid = -1;
    int32_t m_finish = 0;
};

class HCustomerImportBatchCommand : public HBatchCommandBase {
public:
    explicit HCustomerImportBatchCommand(HLRSystem& system, const char* name = "Customer");

    int32_t ParseArgs(HCGIArgs& args) override;
    bool OpenLog() override;
    bool Execute(HGeneralServer& server, HCGIArgs& args) override;
    bool ImportCustomers(uint32_t wid);

private:
    uint32_t m_wid = 0;
};
