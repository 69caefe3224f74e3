#pragma once
// The application's server: the general server with the application's own
// configuration files, user data directory, data directory check, request
// arguments and template folders. It is the only server object the program
// builds.

#include <memory>

#include "server/HGeneralServer.h"

// A database file as an error page names it to anyone but the administrator:
// its path under the data folder dataDirectory ("mail9/mindex.odbx"), else
// its file name.
HString DatabaseNameInInstallation(const char* path, const char* dataDirectory);

class HLRServer : public HGeneralServer {
public:
    // Program name "lr.exe", further script name "lr.cgi", no default page
    // (the page choice picks one).
    HLRServer();
    // Detaches and destroys the system object the server made itself.
    ~HLRServer() override;

    // Reads "lr.ini" and "debug.ini" of the program directory and, when it
    // differs, of the user data directory, then runs the request.
    void RunCgi(int argc, char** argv) override;
    // The general server's argument reading, then the application's own
    // arguments: "_RestoreMode", the open modes of "rw" and "r", and "WID",
    // "BS" and "VID" (digits only).
    void ReadRequest(int argc, char** argv) override;
    // The general log-in step, then the identity headers (also when the
    // log-in step throws).
    void PrepareRequest() override;
    // The page, then the refusal of a change it made to a database it may
    // not write, while the answer can still become the error page.
    bool RunPage(const char* page) override;
    // True when "lr" exists as a directory under the user data directory.
    bool DataDirectoryExists() override;
    // The application's maintenance gate (none in a batch run; the
    // administrator's maintenance clearing page may pass).
    void CheckMaintenance() override;
    // The default page of a request that names none.
    void ChoosePage() override;
    // The data version check (104).
    void CheckPage() override;
    // NoCache, alert include, session for system pages, 302, page cache.
    void CheckPageAccess() override;
    // False while an archive step is in progress.
    bool IsAvailable() override;
    // The application's configuration files, then the general batch run.
    void RunBatch(int argc, char** argv) override;
    // The application object's batch dispatcher.
    bool ExecCommand(const char* command) override;
    virtual void MapApiArguments();
    // X_KORVEL_LUMARIND_USER_DIR first, else the general rule.
    void ReadUserDirectory() override;
    const char* GetTemplateDirectory() override { return "lr/page/"; }
    const char* GetCompiledTemplateDirectory() override { return "lr/page/binary/"; }

    // The error page: API requests get the "JsonError" template with the
    // JSON content type, "ct=json" requests a JSON (or JSONP) object, every
    // other request the page for the error code ("LRMaintenance" for 10105,
    // "SystemMaintenanceClear" for 22017, "LRDatabaseDamaged" for 401 on a
    // damaged file of an application, "AppName" naming it, else
    // "LRError"). A failed
    // database's "ODBName" is shown with its folders only to the
    // administrator; everyone else sees its file name.
    void ShowErrorPage() override;
    // Failure reports of a batch run: the error log (when the user data
    // directory is known) and the text on the output; exit code 1 unless set.
    void ReportError(const char* text) override;
    void ReportError() override;
    // Code on standard error, exit code 2 for the codes 2, 103 and 1010 and
    // 1 otherwise (the first report decides), then the report.
    void ExitWithError(int code) override;

    // "X-Korvel-User" with the logged-in user's id or "X-KorvelLogin: 1",
    // then "X-Korvel-Forward: 1": once per process, before the header block,
    // never in a batch run.
    virtual void WriteIdentityHeaders();
    // {"code":..,"id":..,"status":"error"}, wrapped in the "Callback"
    // argument when that is a plain script name path; preceded by a JSON
    // (or script) header block when no header was written yet.
    virtual void WriteJsonError();

    // Cuts the folders off the request's "ODBName" unless the administrator
    // is logged in.
    void HideDatabaseFolder();

    // The page name the error page runs for an error code.
    static const char* GetErrorPageName(int32_t code);

protected:
    // Makes sure a system object is attached before a run reads its
    // configuration (the "debug.ini" System values go to it): the one
    // attached already, else one of CreateSystemObject, owned by the server.
    void EnsureSystemObject();
    // The system object of a server that was given none (tests and tools):
    // the general system object (users, log-in, sessions) with the
    // version texts. The program gives its server the application object.
    virtual std::unique_ptr<HSystem> CreateSystemObject();

public:
    // What the wiring does with a system object the server made itself
    // (the application's folders, the process-wide system object); without
    // it the object is only attached.
    using SystemWiring = void (*)(HSystem& system);
    void SetSystemWiring(SystemWiring wiring) { m_systemWiring = wiring; }

private:
    int32_t m_identityHeadersWritten = 0;
    std::unique_ptr<HSystem> m_ownSystem;
    // The general system object CreateSystemObject made, typed, until it
    // is attached (an override may make another kind of object).
    HGeneralSystem* m_madeGeneral = nullptr;
    SystemWiring m_systemWiring = nullptr;
};
