// The base of every batch command ("lr -x <Command>"): one object per run
// that owns the run's whole life. It reads the common options, opens the
// command's log and result log, writes the pid file when asked, takes the
// maintenance lock, runs the command's own work (Execute), honours stop
// requests, the time limit and "-kill", and sets the exit code.
//
// Task files of a command named <Name> (<log dir> is the system's log
// directory followed by "/sched/dynamic"):
//
// | file                          | content                                      |
// |-------------------------------|----------------------------------------------|
// | <log dir>/<Name>.log          | every run's lines, appended; held exclusively |
// |                               | while the command runs (marks the instance)  |
// | <log dir>/<Name>_result.log   | the lines of the last run ("Start" to "End")  |
// | <log dir>/<Name>_YYYYMMDDhhmmss.log | dated copies of a log of 10 MiB or more; |
// |                               | the newest 9 are kept                        |
// | <log dir>/<Name>.end          | empty; its existence asks the run to stop    |
// | <user dir><Name>.pid          | the running process id, decimal, no line end |
//
// Log line: "[<Name> YYYY-MM-DD hh:mm:ss] <text>" CR LF, in local time of
// the program clock. The maintenance file names the holding command as
// "systemtask:" followed by the command's name, with this process as its
// holder (see system/HMaintenance.h): a lock whose holder is gone is taken
// over by the next run that takes the maintenance (batch/
// MaintenanceTakeover.h).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "core/HCommandLog.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "core/HString.h"
#include "objdb/HObject.h"

class HCGIArgs;
class HGeneralServer;
class HLRSystem;

// The code of the exception that ends a command at its time limit or on a
// stop request.
constexpr int kBatchTimeLimitCode = LrError::BatchTimeLimit;

class HBatchCommandBase : public HObject {
public:
    enum Status : int32_t { kStatusNone = 0, kStatusStopRequested = 1, kStatusTimeLimit = 2, kStatusSuccess = 3 };

    // system: the application object the command works on (not owned; the
    // dispatcher's, it outlives the command). name names every task file;
    // openTimeout is how long OpenLog waits for the log (seconds).
    HBatchCommandBase(HLRSystem& system, const char* name, int32_t openTimeout);
    ~HBatchCommandBase() override;

    // ---- virtual operations --------------------------------------------------
    // The whole run: options, log, maintenance, Execute, Finish; sets the
    // server's exit code to 1 unless the command succeeded.
    virtual bool Run(HGeneralServer& server, HCGIArgs& args);
    // Asks the running instance to stop through the stop file and waits up
    // to timeoutSeconds for it (negative: no bound; 0: no wait).
    virtual bool Terminate(int32_t timeoutSeconds);
    // This object holds the log, or another process holds the command log.
    virtual bool IsRunning();
    virtual void SetDeadline(int32_t deadline);
    // -1 error, 0 done (the run was an option such as "-E"), 1 go on.
    virtual int32_t ParseArgs(HCGIArgs& args);
    virtual bool OpenLog();
    virtual bool Execute(HGeneralServer& server, HCGIArgs& args) = 0;
    virtual void Finish();
    // False when the maintenance lock is wanted and somebody else holds it.
    virtual bool CanExecute();
    virtual void LogInfo(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // "<user data directory><name>.<extension>": a file the installer's
    // window reads while an "-install" run goes on.
    HString InstallFilePath(const char* extension) const;
    // That file made anew for writing; null, logged as "Failed to open
    // <what>", when it cannot be.
    std::FILE* OpenInstallFile(const char* extension, const char* what);
    virtual void LogError(bool withSystemError, const char* format, ...) __attribute__((format(printf, 3, 4)));
    virtual void LogException(const HException* exception, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    virtual bool ShouldStop();
    virtual bool OpenFileWithRetry(HFile& file, const char* path, uint32_t flags, HFileException* error,
                                   int32_t timeoutSeconds);
    virtual bool CopyFileWithProgress(const char* source, const char* target, bool failIfExists);
    // CopyFileWithProgress after checking the free space of the user data
    // directory's disk (20 MiB beyond the source's size).
    virtual bool CopyFileChecked(const char* source, const char* target, bool failIfExists);
    virtual void GetLogDirectory(HString& out);
    virtual void GetLogPath(HString& out, bool createDirectory);
    virtual void GetResultLogPath(HString& out, bool createDirectory);
    virtual void GetEndPath(HString& out);
    virtual void GetMaintenanceMessage(HString& out);
    virtual bool EnterMaintenance();
    virtual void ExitMaintenance();
    // 0 no maintenance, 1 held by this command, -1 held by somebody else.
    virtual int32_t GetMaintenanceState();
    // Throws HBatchException 19001 when the command must stop.
    virtual void CheckTimeLimit();

    // ---- non-virtual ---------------------------------------------------------
    // Ends the process named by the pid file ("-kill"); false when there is
    // none, or when the pid no longer belongs to a run of this command.
    bool KillRunningProcess();
    bool WritePidFile();
    // "systemtask:" followed by the command's name.
    void GetMaintenanceOwner(HString& out);
    // A path, or (when not absolute) a command name whose log is meant: true
    // when the file exists and another open holds it exclusively.
    bool IsLogFileInUse(const char* pathOrCommand);
    // Waits milliseconds; there are no window messages, so always true.
    bool PumpMessages(int32_t milliseconds);

    const HString& GetName() const { return m_name; }
    int32_t GetStatus() const { return m_status; }
    int32_t GetDeadline() const { return m_deadline; }
    int32_t GetStartTime() const { return m_startTime; }
    HCommandLog& GetCommandLog() { return m_log; }

protected:
    // The progress routine of CopyFileWithProgress.
    bool OnCopyProgress(uint64_t copied);
    static bool CopyProgressThunk(uint64_t copied, uint64_t total, void* context);
    void GetPidPath(HString& out);
    void WriteLogLine(HString& text, int level);
    // A failed run that keeps the lock marks it as kept, not interrupted.
    void KeepMaintenanceOnPurpose();
    // Removes "<log directory>/<name>.status" unless the run was stopped or
    // ran out of time: a resumed run reads it again.
    void RemoveStatusFileUnlessInterrupted();

    int32_t m_status = kStatusNone;
    int32_t m_maintenance = 1;
    int32_t m_leaveMaintenanceOnFailure = 0;
    int32_t m_noResultFile = 0;
    int32_t m_writePidFile = 0;
    int32_t m_forceMaintenance = 0;
    HCommandLog m_log;
    HString m_name;
    int32_t m_openTimeout = 10;
    int32_t m_startTime = 0;
    int32_t m_deadline = 0;
    int32_t m_emptyWindowLine = 0;
    uint64_t m_copyThreshold = 0;
    int32_t m_copyCancelled = 0;
    // Set once this run has written the pid file: only the run that wrote it
    // removes it (a second start that found the command running must not
    // take the running instance's pid file away).
    bool m_pidWritten = false;
    HGeneralServer* m_server = nullptr;
    HLRSystem& m_system;
};
