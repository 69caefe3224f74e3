// "lr -x Check" and "lr -x Info": the two read-only commands installers and
// administrators run. "Check" writes the system check report into
// "<user dir>check.txt"; "Info" prints one fact of the installation as a
// JSON object on standard output (today only "schema_version").
#pragma once

#include <cstdint>

#include "batch/HBatchCommandBase.h"

class HLRSystem;

class HCheckBatchCommand : public HBatchCommandBase {
public:
    // system: the application object the command reports on (not owned).
    explicit HCheckBatchCommand(HLRSystem& system, const char* name = "Check");

    int32_t ParseArgs(HCGIArgs& args) override;
    bool OpenLog() override;
    bool Execute(HGeneralServer& server, HCGIArgs& args) override;

private:
    // "-db": the report with the database check.
    int32_t m_withDatabases = 0;
};

class HInfoBatchCommand : public HBatchCommandBase {
public:
    explicit HInfoBatchCommand(HLRSystem& system, const char* name = "Info");

    int32_t ParseArgs(HCGIArgs& args) override;
    bool OpenLog() override;
    bool Execute(HGeneralServer& server, HCGIArgs& args) override;

private:
    HString m_view;
};
