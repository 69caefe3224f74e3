// Entry of the lr program. The web front and the batch road come later;
// for now the entry answers "-v" outside CGI with the build number.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/FileSystem.h"
#include "core/IcuInit.h"
#include "platform/PlatformSignal.h"

namespace {
// The build number the installer and the administrators read back.
constexpr const char kBuildNumber[] = "5411";
}

int main(int argc, char** argv)
{
    // ICU is already set up by the first static initialiser; this call is a
    // no-op then, and keeps the start-up hook linked into the program.
    InitIcu();
    // Files and directories are shared with the other account of the group
    // (web server and batch user), never with the world.
    InitFileModes();
    platform::IgnoreBrokenPipeSignal();
    const bool cgi = std::getenv("REQUEST_METHOD") != nullptr;
    if (!cgi && argc > 1 && std::strcmp(argv[1], "-v") == 0) {
        // Exactly the four bytes, no line end: scripts compare the output.
        std::fwrite(kBuildNumber, 1, sizeof kBuildNumber - 1, stdout);
        std::fflush(stdout);
        return 0;
    }
    return 0;
}
