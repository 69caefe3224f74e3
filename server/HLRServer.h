#pragma once
// The application's server: the general server with the application's own
// configuration files, user data directory, data directory check, request
// arguments and template folders. It is the only server object the program
// builds.

#include "server/HGeneralServer.h"

class HLRServer : public HGeneralServer {
public:
    // Program name "lr.exe", further script name "lr.cgi", no default page
    // (the page choice picks one).
    HLRServer();
    ~HLRServer() override;

    // Reads "lr.ini" and "debug.ini" of the program directory and, when it
    // differs, of the user data directory, then runs the request.
    void RunCgi(int argc, char** argv) override;
    // The general server's argument reading, then the application's own
    // arguments ("WID", "BS" and "VID" must be digits only).
    void ReadRequest(int argc, char** argv) override;
    // The general log-in step, then the identity headers (also when the
    // log-in step throws).
    void PrepareRequest() override;
    // True when "lr" exists as a directory under the user data directory.
    bool DataDirectoryExists() override;
    // X_KORVEL_LUMARIND_USER_DIR first, else the general rule.
    void ReadUserDirectory() override;
    const char* GetTemplateDirectory() override { return "lr/page/"; }
    const char* GetCompiledTemplateDirectory() override { return "lr/page/binary/"; }

    // The error page: API requests get the "JsonError" template with the
    // JSON content type, "ct=json" requests a JSON (or JSONP) object, every
    // other request the page for the error code ("LRMaintenance" for 10105,
    // "SystemMaintenanceClear" for 22017, else "LRError").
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

    // The page name the error page runs for an error code.
    static const char* GetErrorPageName(int32_t code);

private:
    int32_t m_identityHeadersWritten = 0;
};
