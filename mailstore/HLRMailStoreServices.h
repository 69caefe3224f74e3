#pragma once
// What the application object asks of the mail store: the roots of a mail
// application's files, the compose link of an address, the mail figures of
// the system report and the open-and-close pass over a workspace's files.
// The program's wiring hands the one instance to the application object.

#include "app/HLRServices.h"

class HLRMailStoreServices : public HLRMailStore {
public:
    HObject* GetMailTop(HLRSystem& system, uint32_t aid, bool write) override;
    void VisitWorkSpaceFiles(HLRSystem& system, HObject* workspace) override;
    void AppendDataLines(HLRSystem& system, uint32_t aid, std::vector<HString>& lines) override;
    void AppendCustomerLines(HLRSystem& system, uint32_t aid, std::vector<HString>& lines) override;
    void AppendAccountLines(HLRSystem& system, uint32_t aid, std::vector<HString>& lines) override;
    bool MakeMailToQuery(HLRSystem& system, uint32_t aid, const char* extra, HString& query) override;
};

// The mail store's one store object.
HLRMailStore& GetMailStore();
