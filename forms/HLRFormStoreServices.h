#pragma once
// What the application object asks of the forms: the open-and-close pass
// over the files of every form application of a workspace, and the form
// figures of the system report. The program's wiring hands them to the
// application object.

#include "app/HLRServices.h"

class HLRFormStoreServices : public HLRFormStore {
public:
    // Opens and closes the files of each application of the workspace's
    // "Forms"; a missing "form" or "findex" throws (22401, 22402).
    void VisitWorkSpaceFiles(HObject* workspace) override;
    // Group "Form" of form application id: "Form%d DB Count: %d" and
    // "Form%d Data Count: %d".
    void AppendReportLines(uint32_t n, std::vector<HString>& lines) override;
};

// The forms' one store object.
HLRFormStore& GetFormStore();
