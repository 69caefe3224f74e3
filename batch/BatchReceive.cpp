// "-x Receive": every mail application receives its mail, with the receive
// logs switched on for the run.
#include <vector>

#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "batch/RoutineTasks.h"
#include "core/DebugLog.h"
#include "core/HString.h"
#include "maillogic/HMailLogic.h"

namespace {

void Trace(const char* text)
{
    if (IsDebugLogEnabled())
        WriteDebugLog(HString(text));
}

}  // namespace

bool ReceiveApplicationMail(HLRSystem& system, uint32_t aid, HString& errors)
{
    const bool more = HMailLogic::ReceiveMail(system, static_cast<int>(aid), &errors);
    if (LastReceiveRunFoundBusy()) {
        HString line;
        line.Format("Mail application %u is being received by another run: skipped", aid);
        WriteMessage(nullptr, line.GetText(), true);
    }
    return more;
}

namespace {

// Every mail application receives its mail ("-x Receive"); the
// applications' error lines are thrown as one text at the end.
bool ReceiveEveryApplication(HLRSystem& system, const std::vector<uint32_t>& ids)
{
    Trace("##### Enter HLRSystem::ReceiveMails #####\n");
    system.Commit();
    system.Close();
    HString errors;
    for (uint32_t aid : ids) {
        ReceiveApplicationMail(system, aid, errors);
        system.Commit();
        system.Close();
    }
    if (errors.GetLength() > 0) {
        // The batch run reports a thrown text as it is; it must outlive the
        // unwinding.
        static HString s_errors;
        s_errors = errors;
        Trace("Return Value : (BOOL) = 0\n");
        Trace("##### Leave HLRSystem::ReceiveMails #####\n");
        throw HBatchStepFailure(s_errors.GetText());
    }
    Trace("Return Value : (BOOL) = 1\n");
    Trace("##### Leave HLRSystem::ReceiveMails #####\n");
    return true;
}

}  // namespace

bool ReceiveAllMails(HLRSystem& system)
{
    // The applications are listed once: the log switch goes off for the
    // same ones, without opening the system's file again at the end.
    std::vector<uint32_t> ids;
    CollectMailApplicationIds(ids);
    system.SetReceiveLogging(true, &ids);
    struct LogOff {
        HLRSystem& s;
        const std::vector<uint32_t>& ids;
        ~LogOff()
        {
            try {
                s.SetReceiveLogging(false, &ids);
            } catch (...) {
                // The run's own failure is the one to report.
            }
        }
    } off{system, ids};
    return ReceiveEveryApplication(system, ids);
}
