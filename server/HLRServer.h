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

    // ---- steps that are not built yet -------------------------------------------

    // The identity headers of the request. Filled by the response headers;
    // does nothing yet.
    virtual void WriteIdentityHeaders();
};
