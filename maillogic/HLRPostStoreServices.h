#pragma once
// What the application object asks of bulk mail: the figures of the system
// report. Registered together with the post customer services.

#include "app/HLRStoreServices.h"

class HLRPostStoreServices : public HLRStoreServices {
public:
    // Group "Post" (the cards) and "PostCustomer" (the temporary customers'
    // index) of workspace id.
    bool AppendReportLines(const char* group, uint32_t id, std::vector<HString>& lines) override;
};

// Registers the services once (later calls do nothing).
void RegisterPostStoreServices();
