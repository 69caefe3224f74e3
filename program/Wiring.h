#pragma once
// The program's composition root: the one place that builds the stores and
// services of the libraries and hands each library what it needs of the
// ones above it. Every process-wide hook is set here and nowhere else.

class HFileSendHost;
class HGeneralServer;
class HLoginServices;
class HLRServer;
class HScriptHost;
class HServer;
class HSystem;
class HLRSystem;
struct HLRServices;

// Registers the stored classes of every library, builds the stores and
// sets the hooks between the libraries; later calls do nothing. The
// program runs it before anything else, and a test that builds an
// application object without the program runs the same.
void WireApplication();

// The stores the wiring built (each member set once WireApplication ran).
const HLRServices& GetProgramServices();

// Makes system the process-wide system object (GetSystem), the output
// writers' system object and the clock of zip archives. A test that builds
// a system object without the program calls it too.
void WireSystemObject(HSystem& system);
// The same for an application object, which GetLRSystem then answers too.
void WireSystemObject(HLRSystem& system);
// The same for the application object, with what the application sets for
// the whole process: its folders under the user data directory, its file
// root, its administrator file, its logs and the order of its writes.
void WireApplicationObject(HLRSystem& system);

// Attaches the application object to the server that runs it and hands it
// that server, typed, with the run's settings; Detach takes the object off
// the server and the typed server off the object (the server must outlive
// the object, whose end may still read the request's facts).
void AttachApplication(HLRServer& server, HLRSystem& system);
void DetachApplication(HLRServer& server, HLRSystem& system);

// The process-wide hooks a server serves, for as long as this object lives:
// the server becomes the current server (GetServer), its template host and
// download host are installed, and the log-in services answer; the output
// starts in UTF-8. What was installed before comes back when it goes, so
// it must go before its server (declare it after the server).
class WiredServer {
public:
    explicit WiredServer(HGeneralServer& server);
    // The application's server also gets what to do with a system object it
    // makes itself (the application's folders, WireSystemObject).
    explicit WiredServer(HLRServer& server);
    ~WiredServer();
    WiredServer(const WiredServer&) = delete;
    WiredServer& operator=(const WiredServer&) = delete;

private:
    HGeneralServer& m_server;
    HServer* m_previousServer;
    HScriptHost* m_previousScriptHost;
    HGeneralServer* m_previousLoginServer;
};

// The program's one server (server/StaticSetup.h), wired as above for the
// rest of the process; the link finder takes its names. Later calls do
// nothing.
void WireProgramServer();
