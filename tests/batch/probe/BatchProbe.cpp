// A second entry of the program for the batch tests: the real batch run,
// with one more command, "Loop", that exists only here. Loop takes the
// maintenance and then calls the time-limit check every 20 ms until its
// stop file, its time limit or a signal ends it; "fail" makes it fail at
// once, "pidfile" makes it write its pid file, "rounds=<n>" lets it succeed
// after n rounds. "Hold" opens the database file=<path> for writing, changes
// its root (property "HeldBy"), logs "Holding", and commits only after
// ms=<n> milliseconds: a request caught in the middle of its write. Every
// other name goes to the program's own dispatcher.
#include <memory>
#include <unistd.h>

#include "app/HLRSystem.h"
#include "batch/BatchDispatch.h"
#include "batch/HBatchCommandBase.h"
#include "commands/HLRCommand.h"
#include "core/FileSystem.h"
#include "core/IcuInit.h"
#include "core/TextUtils.h"
#include "core/ToolFunctions.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HTarget.h"
#include "platform/PlatformSignal.h"
#include "program/Wiring.h"
#include "server/BatchRun.h"
#include "server/HCGIArgs.h"
#include "server/HLRServer.h"
#include "search/SearchFactory.h"
#include "server/StaticSetup.h"

namespace {

const bool g_staticSetUp = (WireApplication(), WireProgramServer(), true);

class LoopCommand : public HBatchCommandBase {
public:
    explicit LoopCommand(HLRSystem& system) : HBatchCommandBase(system, "Loop", 10)
    {
        const HValue& pid = GetCGIArgs().GetValue("pidfile");
        m_writePidFile = pid.IsEmpty() ? 0 : 1;
    }

    bool Execute(HGeneralServer& server, HCGIArgs& args) override
    {
        if (!CanExecute())
            return false;
        // A long run lets go of the databases the start opened, as the real
        // long commands do, so that a second start ("-E", "-kill") can open
        // the system and reach its own options.
        if (HSystem* system = server.GetSystemObject())
            system->Close();
        if (!args.GetValue("fail").IsEmpty()) {
            LogError(false, "Loop failed on request");
            return false;
        }
        const HValue& rounds = args.GetValue("rounds");
        const int32_t limit = rounds.IsEmpty() ? -1 : rounds.GetInt();
        LogInfo("Looping");
        for (int32_t i = 0; limit < 0 || i < limit; i++) {
            CheckTimeLimit();
            WaitWithMessagePump(20);
        }
        return true;
    }
};

// A writer that holds its file for a while before its commit.
class HoldCommand : public HBatchCommandBase {
public:
    explicit HoldCommand(HLRSystem& system) : HBatchCommandBase(system, "Hold", 10) { m_maintenance = 0; }

    bool Execute(HGeneralServer& server, HCGIArgs& args) override
    {
        if (HSystem* system = server.GetSystemObject())
            system->Close();
        HSQLiteDatabase db;
        const HString file = args.GetValue("file").GetText();
        if (!db.Open(file.GetText(), HDatabase::kModeReadWrite, nullptr, 10)) {
            LogError(false, "Hold could not open %s", file.GetText());
            return false;
        }
        HTarget* root = db.LoadRoot();
        if (root == nullptr) {
            db.Close();
            return false;
        }
        root->SetProperty("HeldBy", HValue("probe"));
        LogInfo("Holding");
        WaitWithMessagePump(args.GetValue("ms").GetInt());
        const bool committed = db.Commit(0);
        return db.Close() && committed;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    InitIcu();
    InitFileModes();
    platform::IgnoreBrokenPipeSignal();
    HLRServer& server = GetProgramServer();
    SetLRCommandFactory(
        [](HLRSystem& system) -> std::unique_ptr<HObject> { return std::make_unique<HLRCommand>(system); });
    SetLRSearchFactory(MakeLRSearch);
    batchrun::SetBatchCommandHandler([](HGeneralServer& run, const char* command) {
        HLRSystem* system = dynamic_cast<HLRSystem*>(run.GetSystemObject());
        if (system == nullptr)
            return false;
        if (CompareNoCase(command, "Loop") == 0) {
            LoopCommand loop(*system);
            return loop.Run(run, GetCGIArgs());
        }
        if (CompareNoCase(command, "Hold") == 0) {
            HoldCommand hold(*system);
            return hold.Run(run, GetCGIArgs());
        }
        return ExecBatchCommand(*system, command);
    });
    std::unique_ptr<HLRSystem> application = CreateLRSystem(GetProgramServices());
    WireApplicationObject(*application);
    AttachApplication(server, *application);
    server.RunBatch(argc, argv);
    const int code = server.GetExitCode();
    DetachApplication(server, *application);
    return code;
}
