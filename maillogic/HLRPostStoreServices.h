#pragma once
// What the application object asks of bulk mail: the root of the
// workspace's bulk-mail file ("post"), whose cards the list page walks, and
// the figures of the system report. The program's wiring hands the one
// instance to the application object.

#include "app/HLRServices.h"

class HLRPostStoreServices : public HLRPostStore {
public:
    HObject* OpenPostRoot(uint32_t wid, bool write) override;
    void AppendPostLines(uint32_t wid, std::vector<HString>& lines) override;
    void AppendPostCustomerLines(uint32_t wid, std::vector<HString>& lines) override;
};

// Bulk mail's one store object.
HLRPostStore& GetPostStore();
