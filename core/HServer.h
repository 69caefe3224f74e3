// What the core needs of the web front's server object: the names under
// which the program addresses itself in links and the outgoing-HTTP settings
// of the "Server" configuration section. The web front derives its server
// classes from HServer and sets the process-wide server; until then a plain
// default object serves.
#pragma once

#include "core/HItems.h"
#include "core/HRequest.h"
#include "core/HString.h"

class HServer {
public:
    HServer() = default;
    virtual ~HServer() = default;

    HServer(const HServer&) = delete;
    HServer& operator=(const HServer&) = delete;

    // The program's file name as it stands in its own web addresses.
    const HString& GetProgramName() const { return m_programName; }
    void SetProgramName(const char* name) { m_programName = name; }

    // The facts of the request this server runs. The plain server has no
    // web front: its program name and the defaults. The web front's server
    // answers with what it read of the request.
    virtual const HRequest& GetRequest() const;

    // Further script names that also address the program.
    StringList& GetScriptNames() { return m_scriptNames; }
    const StringList& GetScriptNames() const { return m_scriptNames; }

    // "HttpProxy" of section "Server": libcurl's proxy, empty when none.
    const HString& GetHttpProxy() const { return m_httpProxy; }
    void SetHttpProxy(const char* proxy) { m_httpProxy = proxy; }

    // "FtsDebug" of section "Server": every HTTP request writes "curl.log".
    bool IsFtsDebug() const { return m_ftsDebug; }
    void SetFtsDebug(bool on) { m_ftsDebug = on; }

private:
    HString m_programName;
    mutable HRequest m_plainRequest;
    StringList m_scriptNames;
    HString m_httpProxy;
    bool m_ftsDebug = false;
};

// The process-wide server. Throws HServerException 501 when none is set.
HServer& GetServer();

// Makes server the process-wide server (not owned; it must live until the
// process ends or another is set) and answers the one it replaces. Null
// leaves the process without one. Only the wiring sets it.
HServer* SetServer(HServer* server);

// The plain server that serves until the web front sets its own: program
// name "lr.exe", further script name "lr.cgi", no proxy, FtsDebug off.
HServer& GetDefaultServer();
