/*
 * Names the side file of the writing process and clears away files left by writers that are gone.
 * Both clean-up functions run the same directory scan and differ only in the text put around the
 * file's name and in the test on what follows the process id. The shapes are "name.pid.new" and
 * ".name.pid.n.tmp".
 */
#include "core/SideFiles.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/FileSystem.h"
#include "core/HItems.h"
#include "platform/PlatformFile.h"

namespace {

// Removes the files beside path named prefix, the writer's process id and
// a rest that rest accepts, whose process is gone. Never fails.
void RemoveDeadWriterFiles(const char* path, const std::string& before, const std::string& after,
                           bool (*rest)(const std::string&))
{
    std::string full(path);
    size_t slash = full.rfind('/');
    std::string directory = slash == std::string::npos ? std::string(".") : full.substr(0, slash);
    std::string prefix = before + (slash == std::string::npos ? full : full.substr(slash + 1)) + after;
    StringList files;
    if (!ListDirectory((directory + "/*").c_str(), files, kWalkFile)) {
        errno = 0;
        return;
    }
    const int own = platform::CurrentProcessId();
    for (HPosition pos = files.GetHeadPosition(); pos != nullptr;) {
        std::string file(files.GetNext(pos)->GetText());
        std::string name = file.substr(file.rfind('/') + 1);
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string tail = name.substr(prefix.size());
        const size_t digits = tail.find_first_not_of("0123456789");
        // With the prefix "a.db." the name "a.db.417.new" leaves "417.new": digits is 3 and rest
        // is asked about ".new". A tail that begins with no digit gives 0, one of digits alone
        // gives npos.
        if (digits == 0 || digits == std::string::npos || digits > 10 || !rest(tail.substr(digits)))
            continue;
        long long pid = std::atoll(tail.substr(0, digits).c_str());
        if (pid != own && !platform::IsProcessAlive(pid))
            TryRemoveFile(file.c_str());
    }
    // Failed removals or process checks may have set errno; the caller is not to see it.
    errno = 0;
}

bool IsSideFileRest(const std::string& rest) { return rest == ".new"; }

// ".<n>.tmp", or the journal SQLite kept beside such a file.
bool IsSiblingTempRest(const std::string& rest)
{
    if (rest.size() < 2 || rest[0] != '.')
        return false;
    // The search starts behind the dot, so 1 means that no digit follows it.
    const size_t end = rest.find_first_not_of("0123456789", 1);
    if (end == 1 || end == std::string::npos)
        return false;
    const std::string kind = rest.substr(end);
    return kind == ".tmp" || kind == ".tmp-journal";
}

}  // namespace

HString MakeSideFileName(const char* path)
{
    HString side;
    side.Format("%s.%d.new", path, platform::CurrentProcessId());
    return side;
}

void RemoveDeadSideFiles(const char* path) { RemoveDeadWriterFiles(path, "", ".", IsSideFileRest); }

void RemoveDeadSiblingTemps(const char* path) { RemoveDeadWriterFiles(path, ".", ".", IsSiblingTempRest); }
