/*
 * Checks that the installation's required database files exist and writes the system report, and
 * separately prints the stored schema version as JSON. Both commands read their own options in
 * ParseArgs, after the base class has read the common ones, keep them in members and act on them
 * in Execute. A result other than 1 from the base is passed on before their own options are looked
 * at. The check collects its findings first and logs them once the report is written, while the
 * other command refuses to answer during maintenance.
 */
#include "batch/HCheckInfoBatchCommands.h"

#include "batch/PropertyNames.h"
#include "core/Json.h"

#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "batch/BatchOptionWalk.h"
#include "batch/InstallationDatabases.h"
#include "core/FileSystem.h"
#include "system/SystemDirectories.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "server/HCGIArgs.h"
#include "server/HGeneralServer.h"

// ---- Check ---------------------------------------------------------------------------

HCheckBatchCommand::HCheckBatchCommand(HLRSystem& system, const char* name)
    : HBatchCommandBase(system, name, 10)
{
    m_leaveMaintenanceOnFailure = 1;
    m_noResultFile = 1;
}

int32_t HCheckBatchCommand::ParseArgs(HCGIArgs& args)
{
    const int32_t base = HBatchCommandBase::ParseArgs(args);
    if (base != 1)
        return base;
    WalkOptions(args, [this](const HString& name, HCGIArgs&, HPosition&) {
        if (name.Compare("-db") == 0)
            m_withDatabases = 1;
        return true;
    });
    return 1;
}

bool HCheckBatchCommand::OpenLog() { return HBatchCommandBase::OpenLog(); }

bool HCheckBatchCommand::Execute(HGeneralServer&, HCGIArgs&)
{
    // CanExecute writes the refusal's line itself.
    if (!CanExecute())
        return false;
    // The folder walk of the report sees only the files that are there:
    // the installation's own list says which ones must be.
    std::vector<HString> missing;
    bool listed = true;
    // Names gathered before an exception stay in the list and are still reported; listed then
    // makes the run fail even if the report passes.
    try {
        for (const InstallationDatabase& entry : CollectInstallationDatabases(&m_system))
            if (!entry.optional && !IsFile(entry.PathBelow(GetDataDirectory()).GetText()))
                missing.push_back(entry.Relative());
    } catch (...) {
        // The system database does not read: the report names it damaged.
        listed = false;
    }
    // The report is written even when the listing broke off. Missing files reach the result only
    // through what this call returns, since the lines logged below do not change passed.
    const bool passed = m_system.WriteSystemReportFile(m_withDatabases != 0, &missing);
    for (const HString& relative : missing)
        LogError(false, "%s.odbx is not found.", relative.GetText());
    if (!listed)
        LogError(false, "The databases of the workspaces cannot be listed.");
    return passed && listed;
}

// ---- Info ----------------------------------------------------------------------------

HInfoBatchCommand::HInfoBatchCommand(HLRSystem& system, const char* name)
    : HBatchCommandBase(system, name, 10)
{
    m_noResultFile = 1;
    m_maintenance = 0;
    // Standard output carries the JSON alone: the log's lines stay in the log.
    m_log.SetEchoMode(0);
}

int32_t HInfoBatchCommand::ParseArgs(HCGIArgs& args)
{
    const int32_t base = HBatchCommandBase::ParseArgs(args);
    if (base != 1)
        return base;
    const bool parsed = WalkOptions(args, [this](const HString& name, HCGIArgs& all, HPosition& pos) {
        if (name.Compare("-view") != 0)
            return true;
        // Null here means that -view was the last argument and has no value. A repeated -view
        // replaces the earlier value.
        if (pos == nullptr) {
            LogError(false, "Invalid parameter: -view ()");
            return false;
        }
        m_view = all.GetNext(pos)->GetName();
        return true;
    });
    return parsed ? 1 : -1;
}

bool HInfoBatchCommand::OpenLog() { return HBatchCommandBase::OpenLog(); }

bool HInfoBatchCommand::Execute(HGeneralServer& server, HCGIArgs&)
{
    if (server.IsMaintenance())
        throw HServerException(RequestError::Maintenance, __FILE__, __LINE__);
    if (CompareNoCase(m_view.GetText(), "schema_version") != 0) {
        LogError(false, "\"%s\" is not found", m_view.GetText());
        return false;
    }
    // "1" is the answer when there is no Config object or its stored text is empty. A stored 12 is
    // printed as {"schema_version":"12"}, a JSON string and not a number.
    HString value("1");
    if (HObject* config = GetSystemRoot()->GetObject("Config")) {
        const HString stored(config->GetProperty(BatchProp::SchemaVer).GetText());
        if (!stored.IsEmpty())
            value = stored;
    }
    // The stored text is already in value, so config is not needed once the database is closed.
    m_system.CloseDatabase(m_system.GetSystemDatabase().name);
    picojson::object facts;
    facts["schema_version"] = picojson::value(std::string(value.GetText()));
    WriteMessage(nullptr, picojson::value(facts).serialize().c_str(), true);
    return true;
}
