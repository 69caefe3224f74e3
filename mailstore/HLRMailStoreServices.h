#pragma once
// What the application object asks of the mail store: the roots of a mail
// application's files, the compose link of an address, the mail figures of
// the system report and the open-and-close pass over a workspace's files.
// The store registers one instance with the application object when the
// program starts.

#include "app/HLRStoreServices.h"

class HLRMailStoreServices : public HLRStoreServices {
public:
    HObject* GetMailTop(uint32_t aid, bool write) override;
    void VisitWorkSpaceFiles(HObject* workspace) override;
    // Groups "MailData", "MailCustomer" and "MailAccounts" of application id.
    bool AppendReportLines(const char* group, uint32_t id, std::vector<HString>& lines) override;
    bool MakeMailToLink(uint32_t aid, const char* query, HString& url) override;
};

// Registers the mail store's services once (later calls do nothing).
void RegisterMailStoreServices();
