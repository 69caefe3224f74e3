// "lr -x Optimize": compacts the SQLite object databases (".odbx") of the
// data directory - all of them, those of one workspace, or one named file.
// Every compacted path is appended to the status file, so that a run ended
// by the time limit or by "-E" resumes with the databases still left.
//
// Status file "<log dir>/Optimize.status": one compacted path per line,
// each followed by CR LF. It stays while a run was stopped (by request or
// by the time limit) and is deleted after every other end.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "batch/HBatchCommandBase.h"

class HOptimizeBatchCommand : public HBatchCommandBase {
public:
    // maintenance: whether the run takes the maintenance lock itself (the
    // commands that run it inside their own run already hold it); wid: 0
    // for the whole data directory, else one workspace.
    HOptimizeBatchCommand(HLRSystem& system, const char* name, bool maintenance, uint32_t wid = 0);

    int32_t ParseArgs(HCGIArgs& args) override;
    bool OpenLog() override;
    bool Execute(HGeneralServer& server, HCGIArgs& args) override;
    void Finish() override;

    // Compacts every ".odbx" below directory (the backup folder "check"
    // and the new backup beside it are never entered). Throws
    // HBatchException 19001 when the run must stop.
    bool OptimizeDirectory(const char* directory);
    // The search index of the mail application of a folder "mail<N>" made
    // anew from its mails (the one of an earlier period only removed).
    void RebuildTextIndex(const char* directory);
    bool OptimizeFile(const char* path);

    void GetStatusPath(HString& out);

    // A database larger than this needs room for its copy and two more of
    // the largest size beside it.
    static constexpr uint64_t kLargestDatabaseBytes = 10485760;

private:
    bool m_gate = true;
    uint32_t m_wid = 0;
    HString m_single;
    std::set<std::string> m_done;
};
