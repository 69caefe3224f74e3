#include "core/HServer.h"

#include "core/HException.h"

namespace {

HServer* MakeDefaultServer()
{
    // Never destroyed: the link names and other process-wide users refer to
    // its texts until the very end of the process.
    HServer* server = new HServer();
    server->SetProgramName("lr.exe");
    server->GetScriptNames().AddText("lr.cgi", -1);
    return server;
}

// The process-wide server, reached through a function so that static
// initialisers of other files see the default server too.
HServer*& ServerSlot()
{
    static HServer* server = &GetDefaultServer();
    return server;
}

}  // namespace

HResponse& HRequest::NoResponse()
{
    static HResponse none;
    return none;
}

const HRequest& HServer::GetRequest() const
{
    m_plainRequest.programName = m_programName;
    return m_plainRequest;
}

HServer& GetDefaultServer()
{
    static HServer* server = MakeDefaultServer();
    return *server;
}

HServer& GetServer()
{
    HServer* server = ServerSlot();
    if (server == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    return *server;
}

HServer* SetServer(HServer* server)
{
    HServer* previous = ServerSlot();
    ServerSlot() = server;
    return previous;
}
