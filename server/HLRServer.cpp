#include "server/HLRServer.h"

#include "core/FileSystem.h"
#include "core/TextUtils.h"

HLRServer::HLRServer()
{
    // The application object is constructed here with the server and
    // attached (SetSystemObject), with its version "5.4", "1" and build
    // "20161031191308", once it exists.
    SetProgramName("lr.exe");
    SetDefaultPage("");
    GetScriptNames().AddText("lr.cgi", -1);
    m_dataDirName = "lr/data";
    m_tempDirName = "lr/tmp";
}

HLRServer::~HLRServer() = default;

void HLRServer::RunCgi(int argc, char** argv)
{
    ReadProgramDirectory(argc, argv);
    HString path(m_programDirectory);
    path += "lr.ini";
    LoadIniFile(path.GetText());
    ReadUserDirectory();
    // Byte comparison: the same directory written differently still counts
    // as different and simply reads its files twice.
    const bool separate = m_userDirectory.Compare(m_programDirectory.GetText()) != 0;
    if (separate) {
        path = m_userDirectory;
        path += "lr.ini";
        LoadIniFile(path.GetText());
    }
    path = m_programDirectory;
    path += "debug.ini";
    LoadDebugIniFile(path.GetText());
    if (separate) {
        path = m_userDirectory;
        path += "debug.ini";
        LoadDebugIniFile(path.GetText());
    }
    // With the cloud's user administration the application object keeps
    // passwords as SHA-256 digests (SetUseSHA256) once it exists.
    HGeneralServer::RunCgi(argc, argv);
}

void HLRServer::ReadRequest(int argc, char** argv)
{
    HGeneralServer::ReadRequest(argc, argv);
    // The application object takes the API's other-database mode, the
    // restore mode, the open modes of "rw" and "r" and the site URL of
    // "_URL" here once it exists.

    // The ids of workspace, mail application and view name stored objects;
    // anything but plain digits is dropped rather than guessed at.
    HCGIArgs& args = GetCGIArgs();
    for (const char* name : {"WID", "BS", "VID"}) {
        HPosition position = nullptr;
        HProperty* item = args.Find(name, &position);
        if (item != nullptr && !IsDigits(item->value.GetText().GetText()))
            args.RemoveAt(position);
    }
    // The application object's WID, BS and VID are set from them, and its
    // after-arguments step runs, once it exists.
}

void HLRServer::PrepareRequest()
{
    try {
        HGeneralServer::PrepareRequest();
    } catch (...) {
        WriteIdentityHeaders();
        throw;
    }
    WriteIdentityHeaders();
}

bool HLRServer::DataDirectoryExists()
{
    HString path(m_userDirectory);
    path += "lr";
    return IsDirectory(path.GetText());
}

void HLRServer::ReadUserDirectory()
{
    HString directory;
    if (GetEnvUTF8("X_KORVEL_LUMARIND_USER_DIR", &directory) != nullptr && !directory.IsEmpty()) {
        directory.ReplaceChar('\\', '/');
        if (!IsPathSeparator(directory.GetAt(directory.GetLength() - 1)))
            directory += "/";
        m_configuredUserDir = directory;
    }
    HGeneralServer::ReadUserDirectory();
}


