// Entry of the lr program: one CGI request when started by a web server
// (REQUEST_METHOD set), one batch command with "-x", the build number with
// "-v".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/BuildVersion.h"
#include "batch/BatchDispatch.h"
#include "app/HLRSystem.h"
#include "commands/HLRCommand.h"
#include "core/DebugLog.h"
#include "core/FileSystem.h"
#include "core/IcuInit.h"
#include "platform/PlatformProcess.h"
#include "platform/PlatformSignal.h"
#include "program/Wiring.h"
#include "search/MailTextIndex.h"
#include "search/SearchFactory.h"
#include "server/BatchRun.h"
#include "server/HLRServer.h"
#include "server/StaticSetup.h"

namespace {
// The build number the installer and the administrators read back.

// Standard output is fully buffered in blocks of this size: a page is
// written in a few large writes instead of one per line.
constexpr size_t kStdoutBufferSize = 0x40000;

// The process-wide objects exist before the entry runs, in this order:
// first the wiring (the stored classes of the application's own records,
// which the server library below cannot name, the stores and the hooks
// between the libraries), then the server and the other objects of the
// set-up, which registers the user and group classes last, and the
// process-wide hooks the server serves. The object database's own classes register with their
// library.
const bool g_staticSetUp = (WireApplication(), WireProgramServer(), true);
}  // namespace

int main(int argc, char** argv)
{
    // ICU is already set up by the first static initialiser; this call is a
    // no-op then, and keeps the start-up hook linked into the program.
    InitIcu();
    // Files and directories are shared with the other account of the group
    // (web server and batch user), never with the world.
    InitFileModes();
    platform::IgnoreBrokenPipeSignal();
    platform::KeepHeapForTheRun();
    // The arguments arrive as UTF-8 bytes on this host and are used as they
    // are.
    InitDebugLogFlag();
    const bool cgi = std::getenv("REQUEST_METHOD") != nullptr;
    if (!cgi && argc > 1 && std::strcmp(argv[1], "-v") == 0) {
        // Exactly the four bytes, no line end: scripts compare the output.
        std::fwrite(kBuildNumber, 1, sizeof kBuildNumber - 1, stdout);
        std::fflush(stdout);
        return 0;
    }
    SetUpDebugLog(cgi);

    static char buffer[kStdoutBufferSize];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);

    HLRServer& server = GetProgramServer();
    // The run's system object is the application object; it lives until the
    // run has committed and closed, and is detached before it goes.
    SetLRCommandFactory(
        [](HLRSystem& system) -> std::unique_ptr<HObject> { return std::make_unique<HLRCommand>(system); });
    SetLRSearchFactory(MakeLRSearch);
    // Every change to a mail goes into the search index once its files
    // are committed, so that a search need not read them again.
    MailTextIndex::FollowWriters(MailTextIndex::kProgramCommitsPerFollow);
    // "-x <Command>" reaches the application object's dispatcher, which
    // lives with the batch commands.
    batchrun::SetBatchCommandHandler([](HGeneralServer& run, const char* command) {
        HLRSystem* system = dynamic_cast<HLRSystem*>(run.GetSystemObject());
        return system != nullptr && ExecBatchCommand(*system, command);
    });
    batchrun::SetBatchCommandNameCheck(IsBatchCommandName);
    std::unique_ptr<HLRSystem> application = CreateLRSystem(GetProgramServices());
    WireApplicationObject(*application);
    AttachApplication(server, *application);
    // Under a web server "-x" is just an argument: only a command line runs
    // batch commands.
    if (!cgi && argc > 1 && std::strcmp(argv[1], "-x") == 0)
        server.RunBatch(argc, argv);
    else
        server.RunCgi(argc, argv);

    std::fflush(stdout);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const int code = server.GetExitCode();
    DetachApplication(server, *application);
    return code;
}
