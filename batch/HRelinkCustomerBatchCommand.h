// "lr -x RelinkCustomer": links every received and sent mail of the chosen
// mail applications again to the customer (or temporary customer) its
// addresses belong to. The applications' directories are copied first and
// put back when anything fails; a finished run appends a record to the
// command's log list.
//
// Files (<u> = user data directory, <d> = <u>lr/data):
//
// | path                         | role                                          |
// |------------------------------|-----------------------------------------------|
// | <u>lr/back/data/mail<N>/     | the copy of <d>/mail<N> taken before the run; |
// |                              | emptied at the start of every run, kept after |
// | <d>/mail<N>.restore          | the live directory set aside while its backup |
// |                              | is put back; deleted once the backup is back  |
// | <u>RelinkCustomer.status     | install mode: "<seq>\t<text>\n" lines; texts  |
// |                              | "RelinkCustomer\t<percent>\t<seconds left>",   |
// |                              | last "Success" or "Fail"                      |
//
// Log record (list "Log" of the task object "RelinkCustomer"): "WID" and
// "AID" (0 = all), "InstallerMode", "Version" "5411", "STime", "ETime".
#pragma once

#include <cstdint>
#include <vector>

#include "batch/HBatchCommandBase.h"
#include "core/HStdioFile.h"

class HRelinkCustomerBatchCommand : public HBatchCommandBase {
public:
    explicit HRelinkCustomerBatchCommand(HLRSystem& system, const char* name = "RelinkCustomer");

    int32_t ParseArgs(HCGIArgs& args) override;
    bool OpenLog() override;
    bool Execute(HGeneralServer& server, HCGIArgs& args) override;
    void Finish() override;

    bool RelinkCustomers();
    // Adds the mail applications of workspace (aid 0: all of them) to list.
    void CollectRelinkApplications(HObject* workspace, uint32_t aid, std::vector<uint32_t>& list);
    void RelinkApplications(const std::vector<uint32_t>& list);
    void WriteRelinkProgress();
    void WriteRelinkStatusLine(const char* text);
    void WriteRelinkLog();

private:
    // Puts each application's backup back; true when all came back.
    bool RestoreBackup(const std::vector<HString>& names, const HString& backupData);
    void ReleaseDatabases();
    void ReopenSharedConnection();

    uint32_t m_wid = 0;
    uint32_t m_aid = 0;
    int32_t m_noBackup = 0;
    int32_t m_noCheck = 0;
    int32_t m_install = 0;
    int32_t m_start = 0;
    int32_t m_total = 0;
    int32_t m_relinked = 0;
    int32_t m_sequence = 0;
    HStdioFile m_statusFile;
};
