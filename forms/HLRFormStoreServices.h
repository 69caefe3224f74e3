#pragma once
// What the application object asks of the forms: the open-and-close pass
// over the files of every form application of a workspace, and the form
// figures of the system report. Registered once when the program starts.

#include "app/HLRStoreServices.h"

class HLRFormStoreServices : public HLRStoreServices {
public:
    // Opens and closes the files of each application of the workspace's
    // "Forms"; a missing "form" or "findex" throws (22401, 22402).
    void VisitWorkSpaceFiles(HObject* workspace) override;
    // Group "Form" of form application id: "Form%d DB Count: %d" and
    // "Form%d Data Count: %d".
    bool AppendReportLines(const char* group, uint32_t id, std::vector<HString>& lines) override;
};

// Registers the forms' services once (later calls do nothing).
void RegisterFormStoreServices();
