#include "server/BatchRun.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "core/FileSystem.h"
#include "core/HDateTime.h"
#include "core/HValue.h"
#include "core/ErrorCodes.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "markup/OutputSink.h"
#include "objdb/HSQLiteDatabase.h"
#include "platform/PlatformDir.h"
#include "platform/PlatformSignal.h"
#include "platform/PlatformStdout.h"
#include "server/HCGIArgs.h"
#include "server/HGeneralServer.h"

namespace batchrun {

namespace {

bool IsOneOf(const HString& command, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (CompareNoCase(command.GetText(), name) == 0)
            return true;
    }
    return false;
}

// The guarded part: from reading the arguments to the commit.
void RunGuarded(HGeneralServer& server, int argc, char** argv)
{
    server.ReadRequest(argc, argv);
    // A batch command may write unless it is told it only reads.
    const HValue& get = GetCGIArgs().GetValue("get");
    if (get.IsEmpty() || get.GetText().IsEmpty()) {
        server.SetPost(true);
        server.SetGet(false);
    }
    server.CheckMaintenance();
    server.ChoosePage();

    const HString& command = server.GetBatchCommandName();
    // Commands that repair, convert or describe the data run whatever state
    // it is in.
    if (!IsOneOf(command, {"upgrade", "convertdb", "config", "info"})) {
        if (server.IsAvailable())
            server.CheckPage();
        else if (!IsOneOf(command, {"archive", "task"}))
            throw HServerException(RequestError::ArchiveInProgress, __FILE__, __LINE__);
    }
    server.CheckPageAccess();
    if (argc > 2 && !server.ExecCommand(command.GetText())) {
        if (server.GetExitCode() == 0)
            server.SetExitCode(1);
    }
    server.AfterPage();

    // From here on a stopping signal cannot cut the commit short.
    platform::IgnoreTerminationSignal();
    EnableFinalCommit();
    server.CommitSystem();
}

// Turns what the guarded part threw into the exit code and report; called
// from inside a catch handler.
void ReportFailure(HGeneralServer& server)
{
    try {
        throw;
    } catch (const HMemoryException&) {
        server.ExitWithError(2);
    } catch (const HBadAllocException&) {
        server.ExitWithError(101);
    } catch (const HInvalidArgumentException&) {
        server.ExitWithError(101);
    } catch (const HFileException& e) {
        server.ExitWithError(GetFileErrorCode(e.GetCause()));
    } catch (const HToolsException& e) {
        server.ExitWithError(e.GetCode());
    } catch (const HException&) {
        server.ExitWithError(101);
    } catch (const HThrownText& thrown) {
        server.ReportError(thrown.GetText());
    } catch (const std::bad_alloc&) {
        server.ExitWithError(2);
    } catch (...) {
        server.ExitWithError(101);
    }
}

}  // namespace

void DropTrailingCarriageReturn(int argc, char** argv)
{
    if (argc < 2 || argv == nullptr || argv[argc - 1] == nullptr)
        return;
    char* last = argv[argc - 1];
    const size_t length = std::strlen(last);
    if (length > 0 && last[length - 1] == '\r')
        last[length - 1] = '\0';
}

void RunBatch(HGeneralServer& server, int argc, char** argv)
{
    // The batch files the administration pages write end their line in
    // CR LF; run with sh, the CR stays on the last argument.
    DropTrailingCarriageReturn(argc, argv);
    // The server took its request time when it was made, before the clock
    // was pinned: a dated run must see the pinned time everywhere, the
    // maintenance window included.
    if (PinClockFromEnvironment())
        server.SetSystemValue("TimeStamp", HValue::FromTimeStamp(GetCurrentTimeStamp()));
    server.SetBatch(true);
    HString directory;
    GetAbsoluteDirectory(argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "", directory);
    server.SetProgramDirectory(directory.GetText());
    server.ReadUserDirectory();
    // The application object gets its reference to the server here once it
    // exists.
    if (!server.DataDirectoryExists()) {
        server.ReportError("Data directory is not found.");
        FlushOutput();
        return;
    }
    if (argc > 2 && argv[2] != nullptr)
        server.SetBatchCommandName(argv[2]);
    if (CompareNoCase(server.GetBatchCommandName().GetText(), "sync") != 0)
        server.Initialize();
    server.PrepareSharedConnection();

    bool failed = false;
    try {
        RunGuarded(server, argc, argv);
    } catch (...) {
        failed = true;
        try {
            ReportFailure(server);
        } catch (...) {
            // The report itself failed: the close below must still run.
            if (server.GetExitCode() == 0)
                server.SetExitCode(1);
        }
    }
    try {
        // Closing commits what a command left written: a failure there is
        // the command's failure. A command that failed keeps none of its
        // unfinished writes (what it committed step by step stays).
        std::optional<HSQLiteDatabase::DiscardScope> discard;
        if (failed)
            discard.emplace();
        server.CloseSystem();
    } catch (...) {
        try {
            ReportFailure(server);
        } catch (...) {
            if (server.GetExitCode() == 0)
                server.SetExitCode(1);
        }
    }
    HSQLiteDatabase::ReleaseSharedConnection();
    FlushOutput();
}

void LoadBatchConfiguration(HGeneralServer& server, int argc, char** argv)
{
    HString directory;
    GetAbsoluteDirectory(argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "", directory);
    server.SetProgramDirectory(directory.GetText());
    const HString programDirectory(server.GetProgramDirectory());
    HString path(programDirectory);
    path += "lr.ini";
    server.LoadIniFile(path.GetText());
    server.ReadUserDirectory();
    const HString userDirectory(server.GetUserDirectory());
    const bool separate = userDirectory.Compare(programDirectory.GetText()) != 0;
    if (separate) {
        path = userDirectory;
        path += "lr.ini";
        server.LoadIniFile(path.GetText());
        // The batch run serves the installation it was started for: a
        // UserDir in that installation's own file does not move it.
        server.SetConfiguredUserDir(userDirectory.GetText());
    }
    path = programDirectory;
    path += "debug.ini";
    server.LoadDebugIniFile(path.GetText());
    if (separate) {
        path = userDirectory;
        path += "debug.ini";
        server.LoadDebugIniFile(path.GetText());
    }
}

namespace {
BatchCommandHandler g_batchCommandHandler = nullptr;
BatchCommandNameCheck g_batchCommandNameCheck = nullptr;
}  // namespace

void SetBatchCommandNameCheck(BatchCommandNameCheck check) { g_batchCommandNameCheck = check; }

bool IsKnownBatchCommand(const char* command)
{
    return g_batchCommandNameCheck == nullptr || g_batchCommandNameCheck(command != nullptr ? command : "");
}

void SetBatchCommandHandler(BatchCommandHandler handler) { g_batchCommandHandler = handler; }

bool ExecCommandApp(HGeneralServer& server, const char* command)
{
    if (g_batchCommandHandler == nullptr)
        return false;
    return g_batchCommandHandler(server, command != nullptr ? command : "");
}

bool PinClockFromEnvironment()
{
    std::string text;
    if (!platform::GetEnvironment("LR_FAKE_NOW", text))
        return false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%4d/%2d/%2d %2d:%2d:%2d%c", &year, &month, &day, &hour, &minute, &second,
                    &rest) != 6)
        return false;
    HTimeStamp stamp;
    if (!stamp.Set(year, month, day, hour, minute, second))
        return false;
    SetCurrentTimeStamp(stamp.GetSeconds());
    return true;
}

}  // namespace batchrun
