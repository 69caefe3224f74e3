#include "core/SideFiles.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/FileSystem.h"
#include "core/HItems.h"
#include "platform/PlatformFile.h"

HString MakeSideFileName(const char* path)
{
    HString side;
    side.Format("%s.%d.new", path, platform::CurrentProcessId());
    return side;
}

void RemoveDeadSideFiles(const char* path)
{
    std::string full(path);
    size_t slash = full.rfind('/');
    std::string directory = slash == std::string::npos ? std::string(".") : full.substr(0, slash);
    std::string prefix = (slash == std::string::npos ? full : full.substr(slash + 1)) + ".";
    StringList files;
    if (!ListDirectory((directory + "/*.new").c_str(), files, kWalkFile)) {
        errno = 0;
        return;
    }
    const int own = platform::CurrentProcessId();
    for (HPosition pos = files.GetHeadPosition(); pos != nullptr;) {
        std::string file(files.GetNext(pos)->GetText());
        std::string name = file.substr(file.rfind('/') + 1);
        if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 10)
            continue;
        long long pid = std::atoll(digits.c_str());
        if (pid != own && !platform::IsProcessAlive(pid))
            TryRemoveFile(file.c_str());
    }
    errno = 0;
}
