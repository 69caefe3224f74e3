// HSystem: the base of the one system object of a process (the application
// object derives from it). This base holds what every request needs of it
// for storage: the server that runs the request, the request's time, the
// queue of file actions, and the services that locate, create and open the
// database files of the user data directory; and it ends a request (Commit
// after a successful run, Close after every run).
//
// Opening a database handles the facts of a CGI program that many processes
// run at once: a file another process holds is waited for, a database left
// half-written by a process that died is restored from its mirror (only in
// restore mode) or refused, and a failed open leaves the database's name and
// the engine's error in request arguments for the error page. Failures are
// HServerException:
//   102 the file stayed locked (sharing or lock violation) through all tries
//   103 the disk filled up while a database file was being restored
//   401 any other open failure; a half-written database without a usable
//       mirror; a restore refused for read-write access
//   402 a database file cannot be created, or its name is empty
//   404 a half-written database whose mirror is intact, outside restore mode
//
// The repair reads and writes the header state word of a heap-file database
// and of its mirror ("<path>.mrr"), the first 4 bytes of each file:
//
// | byte | meaning when not 0                                              |
// |------|-----------------------------------------------------------------|
// | 0, 1 | (not used here)                                                 |
// | 2    | a commit was writing this file: it may be half-written          |
// | 3    | a commit was writing the mirror: the mirror may not match       |
//
// A restore copies the mirror over the database through "<path>.tmp" and
// keeps the replaced file as "<path>.bak".
#pragma once

#include <cstdint>
#include <memory>

#include "core/HDateTime.h"
#include "core/HString.h"
#include "core/HValue.h"
#include "core/HRequest.h"
#include "markup/OutputSink.h"
#include "objdb/HObject.h"
#include "system/FileLinks.h"
#include "system/HEnvObject.h"
#include "system/HServerFileAction.h"
#include "system/HSystemCalendar.h"
#include "system/HSystemServerHooks.h"

class HArgs;
class HDatabase;
class HFile;
class HFileException;
class HProperties;
class HRunSettings;
class HServer;
class HValue;

// A database of the system object: the database, how it is to be opened and
// its name.
struct HDatabaseEntry {
    enum OpenMode : int32_t {
        kWritableInPost = 0,  // read-write in a POST request, else read-only
        kReadOnly = 1,
        kReadWrite = 2,
    };

    HDatabaseEntry(std::unique_ptr<HDatabase> db, int32_t openMode, const char* entryName);
    ~HDatabaseEntry();

    std::unique_ptr<HDatabase> database;
    int32_t mode;
    const char* name;
};

class HSystem : public HObject, public HSystemOutputHooks, public HCalendarOwner {
public:
    // Takes the request time from the program clock. The wiring that makes
    // the object makes it the process-wide one (SetCurrentSystem).
    HSystem();
    // Leaves the process-wide registrations when they still name this
    // object; nothing is committed or closed here.
    ~HSystem() override;
    HSystem(const HSystem&) = delete;
    HSystem& operator=(const HSystem&) = delete;

    // ---- the "System" script object (HSystemScript.cpp) ---------------------------
    // Names without regard to case. "TimeStamp", "DateTime", "Server",
    // "ServerOS", "Error", "ErrorCode", "ErrorLine", "Version", "Build",
    // "BuildTimestamp", "Release", "DiskFreeSpace", "ODBName", "LoginMode";
    // the empty value for any other name. The answer is a shared value that
    // the next call overwrites.
    const HValue& GetProperty(const char* name) override;
    // "Holiday", "CSV", "File", "JSON", "Error", "LoginMode", each read as an
    // integer; any other name changes nothing.
    int SetProperty(const char* name, const HValue& value) override;
    // The child objects "Cookie", "Env", "Week", "Month", "Year", "Perf" and
    // "Session"; null for every other name.
    HObject* GetObject(const char* name) override;
    // The script methods of the System object; unknown names give the empty
    // value.
    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    // Operations the application object overrides; these are the answers of
    // a system without one.
    virtual bool CheckPoint(const char* name) { return false; }
    // out = text as the print view shows it; false outside the print view.
    virtual bool GetPrintText(HString& out, const char* text) { return false; }
    // The filter of a for-each loop: every item passes here.
    virtual bool AcceptLoopItem(HObject* item, const char* filter) { return true; }
    // Largest file a request may store, in bytes.
    virtual int32_t GetMaxFileSize() { return 10485760; }
    virtual bool RemoveThumbnails(const char* relative, bool retry) { return true; }
    // Sends a file of the file-data directory as the whole response (see
    // system/FileLinks.h); reserved has no effect.
    virtual void SendFile(const char* type, const char* subtype, const HFilePathParts& parts, const char* fileName,
                          const char* dispositionType, int32_t reserved);
    virtual void SendFileDefault(const char* type, const char* subtype, const HFilePathParts& parts,
                                 const char* fileName, const char* dispositionType, int32_t reserved1,
                                 int32_t reserved2);
    // The root object of the request's session database ("Session"); the
    // session store fills this, none here.
    virtual HObject* GetSessionData() { return nullptr; }

    // The server's side of the script methods (never null: a plain set of
    // answers when the server does not provide them).
    HSystemServerHooks& GetServerHooks() const;

    // Texts of the "Version", "Build" and "BuildTimestamp" properties (not
    // owned: static texts of the product's server).
    void SetVersionTexts(const char* version, const char* build, const char* buildTimestamp)
    {
        m_version = version;
        m_build = build;
        m_buildTimestamp = buildTimestamp;
    }
    int32_t GetError() const { return m_error; }
    void SetError(int32_t error) { m_error = error; }
    int32_t GetErrorLine() const { return m_errorLine; }
    void SetErrorLine(int32_t line) { m_errorLine = line; }
    const HString& GetErrorCode() const { return m_errorCode; }
    void SetErrorCode(const char* code) { m_errorCode = code != nullptr ? code : ""; }
    int32_t GetHolidaySetting() const { return m_holiday; }
    int32_t GetLoginMode() const { return m_loginMode; }
    void SetLoginMode(int32_t mode) { m_loginMode = mode; }
    // Set for one request by its "backup" argument: the commit then writes
    // only the session and the file actions.
    bool IsBackupMode() const { return m_backup != 0; }
    void SetBackupMode(bool on) { m_backup = on ? 1 : 0; }
    HEnv& GetEnv() { return m_env; }
    // The calendars' start date: the day of the request.
    HDate GetCalendarToday() override { return m_requestDateTime.date; }

    // ---- end of a request ---------------------------------------------------------
    // After a successful request: the session is saved, then the file actions
    // run. The application object commits its databases before this.
    virtual void Commit();
    // After every request: the session is closed, then old temporary files go
    // (on about one request in a thousand).
    virtual void Close();

    // ---- databases ----------------------------------------------------------------
    // Closes the named database of the application object; false here.
    virtual bool CloseDatabase(const char* name);
    // Creates <data>/<lower name>[/<id>].<suffix> with db (opened read-write);
    // 402 when the name is empty or the file cannot be made.
    virtual void CreateDatabaseFile(HDatabase* db, const char* name, int32_t id, const char* suffix);
    // Opens a database file, waiting while another process holds it: 100
    // tries per second of timeoutSeconds, 10 ms apart (one try for 0); the
    // waiting opens of a heap file take the file in the order they came
    // (HOdbWaitTurn), those of a SQLite file wait in the engine. mode is
    // an entry open mode. isPath: name is the path itself. repair: a
    // half-written file is repaired from its mirror in restore mode and
    // refused (404) otherwise, and after a read-write open the mirror is
    // checked and rebuilt when it no longer matches. False (nothing opened)
    // for a null name or a path that is not an existing file. A read-write
    // open with an owner joins the owner's connection and transaction
    // (HDatabase::Open).
    virtual bool OpenDatabaseWait(HDatabase* db, const char* name, int32_t mode, int32_t id, const char* suffix,
                                  bool isPath, bool repair, int32_t timeoutSeconds, HDatabase* owner = nullptr);
    // One open of an existing file (mode 2 is read-write); false for a missing
    // file, 102 for a locked one, 401 for any other failure.
    virtual bool OpenDatabaseByPath(HDatabase* db, const char* path, int32_t mode, int32_t timeout);
    // Opens a mirror for reading, denying others everything; false (file
    // closed) when its header says a commit was writing it.
    virtual bool OpenMirrorFile(HFile& file, const char* path, HFileException& error);
    // Replaces path by a copy of source (through path.tmp); with keepBackup
    // the old file is kept as path.bak. The copy's mirror-writing mark is
    // cleared. False when the copy cannot be made; 103 when the disk is full.
    virtual bool RepairDatabaseFile(HFile& source, const char* path, bool keepBackup);
    // Request arguments for the error page: "ODBName" (the path; on the cloud
    // service only its file name), "IErrCode", "IErrMsg" (the engine's error).
    virtual void LogDatabaseError(HDatabase* db, const char* path);
    // <user data directory><data name>/<name>.<suffix>, or with an id
    // <...>/<name>/<id>.<suffix>; the suffix defaults to "odbx".
    virtual void BuildDatabasePath(HString& out, const char* name, int32_t id, const char* suffix);
    // The application object's database entry of that name; none here.
    virtual HDatabaseEntry* FindDatabase(const char* name);
    // A new stored object in the named database; none here.
    virtual HObject* CreateObject(const char* className, const char* databaseName);
    // The object of that id in the named database, which is opened when it
    // is not open yet; null when there is no such database or object.
    virtual HObject* GetObjectById(uint32_t oid, const char* databaseName, int32_t id);
    // "TimeStamp" pins the request time and the program clock to a time
    // stamp, or changes only the date or only the time of day of the request
    // (a date-time value sets both). False for any other name or value type.
    virtual bool SetSystemValue(const char* name, const HValue& value);
    // The database whose connection a read-write database shares; the
    // application object supplies it. None here.
    virtual HDatabase* GetSharedConnection(HDatabase* db);
    // On about one call in a thousand: RemoveOldTempFiles.
    virtual void PurgeTempFiles();

    // ---- sessions (the session store fills these) ----------------------------------
    virtual void SaveSession();
    virtual void CloseSession();

    // ---- non-virtual --------------------------------------------------------------
    // Opens db (not a path: name is built into one) with the entry open mode;
    // timeout and shared go to the engine. True when already open; false for
    // a null or empty name or a missing file; after logging the error 102
    // (locked) or 401 (any other failure).
    bool OpenDatabaseFile(HDatabase* db, const char* name, int32_t mode, int32_t id, const char* suffix,
                          bool isPath, int32_t timeout, bool shared);
    bool OpenDatabase(HDatabaseEntry* entry, int32_t id, const char* suffix, int32_t timeout, bool shared);
    // Removes every regular file directly in the temporary folder that was
    // last modified more than a day before the request time.
    void RemoveOldTempFiles();
    // The engine open mode (1 or 3) for an entry open mode.
    int32_t GetEffectiveOpenMode(int32_t mode) const;

    // The server stores itself here at the start of each run (not owned).
    HServer* GetServerObject() const { return m_server; }
    void SetServerObject(HServer* server) { m_server = server; }
    // What store and domain code read of the program that runs this object
    // (GetRunSettings): handed in by whoever attaches the object to its
    // server; null (the defaults) until then. Not owned.
    const HRunSettings* GetRunSettingsObject() const { return m_runSettings; }
    void SetRunSettings(const HRunSettings* settings) { m_runSettings = settings; }
    // The facts of the request this object serves, as its server hands
    // them; without a server, those of a GET request outside the cloud
    // service and without a web front.
    const HRequest& GetRequest() const;
    // The request is a POST (batch runs count as POST unless told otherwise).
    bool IsPostRequest() const;
    // The program runs as the cloud service.
    bool IsCloudServer() const;

    int32_t GetRequestTime() const { return m_requestTime; }
    const HDateTime& GetRequestDateTime() const { return m_requestDateTime; }

    HServerFileActions& GetFileActions() { return m_fileActions; }

    // The most recent waiting open: path, name as given and id.
    const HString& GetLastDatabasePath() const { return m_lastDatabasePath; }
    const HString& GetLastDatabaseName() const { return m_lastDatabaseName; }
    // Names a database file that could not be made, for the error page.
    void SetLastDatabaseName(const char* name) { m_lastDatabaseName = name != nullptr ? name : ""; }
    int32_t GetLastDatabaseId() const { return m_lastDatabaseId; }

    // Set for one request by its "_RestoreMode" argument: half-written files
    // are restored from their mirrors.
    bool IsRestoreMode() const { return m_restoreMode != 0; }
    void SetRestoreMode(bool on) { m_restoreMode = on ? 1 : 0; }

protected:
    friend struct HSystemProperties;
    // Checks the mirror after a read-write open with repair and rebuilds it
    // when it does not match the database.
    void CheckMirror(HDatabase* db, const HString& path);

    HServer* m_server = nullptr;
    const HRunSettings* m_runSettings = nullptr;
    int32_t m_requestTime = 0;
    HDateTime m_requestDateTime;
    HSystemWeek m_week{this};
    HSystemMonth m_month{this};
    HSystemYear m_year{this};
    HServerFileActions m_fileActions;
    HString m_lastDatabasePath;
    HString m_lastDatabaseName;
    int32_t m_lastDatabaseId = 0;
    int32_t m_restoreMode = 0;

    // The script object's state.
    const char* m_version = nullptr;
    const char* m_build = nullptr;
    const char* m_buildTimestamp = nullptr;
    int32_t m_error = 0;
    int32_t m_errorLine = -1;
    int32_t m_backup = 0;
    int32_t m_holiday = 1;
    int32_t m_loginMode = 0;
    HString m_errorCode;
    HEnv m_env{this};
    // The shared answer of GetProperty and CallMethod.
    HValue m_result;

};

// The output-mode flags of the "System" object (process-wide, all off at
// start): they choose how embedded template values are escaped, checked in
// the order CSV, File, JSON; HTML when none is set.
bool IsCsvOutput();
bool IsFileOutput();
bool IsJsonOutput();
void SetCsvOutput(bool on);
void SetFileOutput(bool on);
void SetJsonOutput(bool on);
// The flags as a template output mode (script/HScriptHost.h's kScriptOutput...).
int GetSystemOutputMode();

// The process-wide system object; HServerException 501 when there is none.
HSystem& GetSystem();
// Makes system the process-wide system object, the output writers' system
// object and the clock of zip archives (not owned); null leaves the process
// without one. Only the wiring calls it (program/Wiring.h).
void SetCurrentSystem(HSystem* system);
// The same, or null.
HSystem* FindSystem();
// The facts of the request being served, as the process-wide server hands
// them; the defaults while there is none.
const HRequest& GetRunRequest();

// The request arguments of the run (the web front registers its list; not
// owned). Null until then: database errors are then not recorded.
void SetRequestArguments(HProperties* arguments);
HProperties* GetRequestArguments();
