// The dispatcher of the batch run: maps the name after "-x" to a batch
// command or to one of the actions that need no command object.
#include "batch/BatchDispatch.h"

#include <cstring>

#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "batch/HArchiveBatchCommand.h"
#include "batch/HCheckInfoBatchCommands.h"
#include "batch/HConvertDatabaseBatchCommand.h"
#include "batch/HDatabaseBatchCommand.h"
#include "batch/HFixBatchCommand.h"
#include "batch/HImportBatchCommands.h"
#include "batch/HMaintenanceBatchCommand.h"
#include "batch/HMoveMailBatchCommand.h"
#include "batch/HOptimizeBatchCommand.h"
#include "batch/HRelinkCustomerBatchCommand.h"
#include "batch/HSyncBatchCommand.h"
#include "batch/HUpgradeBatchCommand.h"
#include "batch/PropertyNames.h"
#include "batch/RoutineTasks.h"
#include "core/DebugLog.h"
#include "core/TextUtils.h"
#include "server/HCGIArgs.h"
#include "server/HLRServer.h"
#include "server/StaticSetup.h"
#include "system/SystemDirectories.h"

// Receive-all (BatchReceive.cpp).
bool ReceiveAllMails(HLRSystem& system);

namespace {

// The schema version a system root without "Version" has.
constexpr int32_t kDefaultSchemaVersion = 10;

// The switch is tested before formatting, so a run without the debug log builds no text. The
// format must take exactly one string argument.
void Trace(const char* format, const char* text)
{
    if (!IsDebugLogEnabled())
        return;
    HString line;
    line.Format(format, text);
    WriteDebugLog(line);
}

// Closes the trace that ExecBatchCommand opens with its Enter line; the result is written as 1 or
// 0.
void TraceResult(bool result)
{
    if (!IsDebugLogEnabled())
        return;
    HString line;
    line.Format("Return Value : (BOOL) = %d\n", result ? 1 : 0);
    WriteDebugLog(line);
    WriteDebugLog(HString("##### Leave HLRSystem::ExecCommand #####\n"));
}

// "<major>.<minor> - <build date> - <schema version>"
bool PrintVersion(HLRSystem& system)
{
    const HString major(system.GetProperty(BatchProp::Version).GetText());
    const HString minor(system.GetProperty(BatchProp::Build).GetText());
    const HString stamp(system.GetProperty(BatchProp::BuildTimestamp).GetText());
    // Drops the century and whatever follows the day: a stamp that starts with 20240315 is shown
    // as 240315. A stamp under 8 characters is too short to cut and is printed whole.
    const HString date = stamp.GetLength() >= 8 ? stamp.Mid(2, 6) : stamp;
    // This "Version" belongs to the system root, not to the application object read above; when it
    // is empty, the schema is printed as 10.
    const HValue& stored = GetSystemRoot()->GetProperty(BatchProp::Version);
    const int32_t schema = stored.IsEmpty() ? kDefaultSchemaVersion : stored.GetInt();
    HString line;
    line.Format("%s.%s - %s - %d", major.GetText(), minor.GetText(), date.GetText(), schema);
    WriteMessage(nullptr, line.GetText(), true);
    return true;
}

bool PrintConfig(HLRSystem&)
{
    HString line;
    line.Format("UserDir=%s", GetUserDataDirectory().GetText());
    WriteMessage(nullptr, line.GetText(), true);
    return true;
}

// Like the other command wrappers, this gives a command class the plain signature the table needs:
// the command lives on the stack for one run, and server and arguments come from program-wide
// accessors instead of parameters.
bool RunMailImport(HLRSystem& system)
{
    HMailImportBatchCommand command(system, "Mail");
    return command.Run(GetProgramServer(), GetCGIArgs());
}

bool RunCustomerImport(HLRSystem& system)
{
    HCustomerImportBatchCommand command(system, "Customer");
    return command.Run(GetProgramServer(), GetCGIArgs());
}

bool RunUpgrade(HLRSystem& system)
{
    HUpgradeBatchCommand command(system, "Upgrade", true);
    return command.Run(GetProgramServer(), GetCGIArgs());
}

bool RunCheck(HLRSystem& system)
{
    HCheckBatchCommand command(system, "Check");
    return command.Run(GetProgramServer(), GetCGIArgs());
}

bool RunInfo(HLRSystem& system)
{
    HInfoBatchCommand command(system, "Info");
    return command.Run(GetProgramServer(), GetCGIArgs());
}

// RunLoggedRoutine notes a failure in the day's log and throws it on, so an exception passes
// through here to the caller of ExecBatchCommand.
bool RunRoutine(HLRSystem& system) { return RunLoggedRoutine(system); }

bool RunMaintenance(HLRSystem& system)
{
    HMaintenanceBatchCommand command(system, "Maintenance");
    return command.Run(GetProgramServer(), GetCGIArgs());
}

bool RunConvertDb(HLRSystem& system)
{
    HConvertDatabaseBatchCommand command(system, "ConvertDb");
    return command.Run(GetProgramServer(), GetCGIArgs());
}

bool RunDatabase(HLRSystem& system)
{
    HDatabaseBatchCommand command(system, "Database");
    return command.Run(GetProgramServer(), GetCGIArgs());
}

bool RunFix(HLRSystem& system)
{
    HFixBatchCommand command(system, "Fix");
    return command.Run(GetProgramServer(), GetCGIArgs());
}

bool RunRelinkCustomer(HLRSystem& system)
{
    HRelinkCustomerBatchCommand command(system, "RelinkCustomer");
    return command.Run(GetProgramServer(), GetCGIArgs());
}

bool RunArchive(HLRSystem& system)
{
    HArchiveBatchCommand command(system, "Archive", false, false, true);
    return command.Run(GetProgramServer(), GetCGIArgs());
}

bool RunMoveMail(HLRSystem& system)
{
    HMoveMailBatchCommand command(system, "MoveMail");
    return command.Run(GetProgramServer(), GetCGIArgs());
}

bool RunOptimize(HLRSystem& system)
{
    HOptimizeBatchCommand command(system, "Optimize", true);
    return command.Run(GetProgramServer(), GetCGIArgs());
}

// Cloud installations only; the name goes to the command as typed. A
// successful "importid" is followed by the upgrade unless "-noupgrade".
bool RunSync(HLRSystem& system)
{
    HLRServer& server = GetProgramServer();
    // Outside the cloud the command object is not even built; the caller gets the same false as
    // for an unknown name.
    if (!server.IsCloud())
        return false;
    HSyncBatchCommand command(system, server.GetBatchCommandName().GetText());
    if (!command.Run(server, GetCGIArgs()))
        return false;
    // Asked only after a successful run; with no upgrade to do, the sync's own success is the
    // result.
    if (!command.ShouldUpgrade())
        return true;
    // From here the upgrade's result decides: false can also mean that the sync succeeded and the
    // upgrade after it did not.
    return RunUpgradeWithoutLock(system, server, GetCGIArgs());
}

using CommandAction = bool (*)(HLRSystem& system);

// One row makes a name known to both functions below, since both search the same table. A new
// command needs a function with the CommandAction signature and a row; the row keeps only a
// pointer to the name, so use a string literal.
struct CommandEntry {
    const char* name;
    CommandAction action;
};

// In the order the names are tried; the first match decides.
const CommandEntry kCommands[] = {
    {"Task", RunRoutine},
    {"Mail", RunMailImport},
    {"Customer", RunCustomerImport},
    {"Upgrade", RunUpgrade},
    {"Check", RunCheck},
    {"Maintenance", RunMaintenance},
    {"Fix", RunFix},
    {"RelinkCustomer", RunRelinkCustomer},
    {"Database", RunDatabase},
    {"Receive", ReceiveAllMails},
    {"Optimize", RunOptimize},
    {"Archive", RunArchive},
    {"MoveMail", RunMoveMail},
    {"ConvertDb", RunConvertDb},
    {"Info", RunInfo},
    {"Version", PrintVersion},
    {"Config", PrintConfig},
    {"Sync", RunSync},
};

}  // namespace

bool IsBatchCommandName(const char* name)
{
    // Only the table is consulted, so "Sync" is accepted here even where RunSync then refuses to
    // run. A null name is compared as empty text.
    for (const CommandEntry& entry : kCommands)
        if (SameName(name != nullptr ? name : "", entry.name))
            return true;
    return false;
}

// Nothing is caught here: what an action throws, such as the collected error lines of
// ReceiveAllMails, reaches the caller in place of a result.
bool ExecBatchCommand(HLRSystem& system, const char* command)
{
    const char* name = command != nullptr ? command : "";
    Trace("%s", "##### Enter HLRSystem::ExecCommand #####\n");
    Trace("Input Argument : pszCommand = %s\n", name);
    for (const CommandEntry& entry : kCommands) {
        if (!SameName(name, entry.name))
            continue;
        // The action's own result is handed back unchanged. A row with a null action would end the
        // search and give the false below; no row has one now.
        if (entry.action != nullptr)
            return entry.action(system);
        break;
    }
    TraceResult(false);
    return false;
}
