/*
 * Builds paths and lists of template files from a directory, and holds the one pointer through
 * which the template language finds its host. GetScriptHost answers the object given to
 * SetScriptHost, or a static plain one built on first use while that pointer is null. The
 * directory belongs to the host object, so it must be set on the host in use; without it nothing
 * is listed.
 */
#include "script/HScriptHost.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include <ctime>

namespace {

HScriptHost* g_host = nullptr;

HScriptHost& PlainHost()
{
    static HScriptHost host;
    return host;
}

}  // namespace

void AppendMatchingFiles(const char* folder, const char* pattern, std::vector<HString>& names)
{
    if (folder == nullptr || *folder == '\0' || pattern == nullptr)
        return;
    DIR* directory = opendir(folder);
    if (directory == nullptr)
        return;
    std::vector<std::string> found;
    while (struct dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.' || fnmatch(pattern, entry->d_name, FNM_CASEFOLD) != 0)
            continue;
        std::string path(folder);
        if (path.back() != '/')
            path += '/';
        path += entry->d_name;
        // The status comes from the full path, and stat follows links, so a link to a regular file
        // is listed too.
        struct stat status;
        if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
            found.emplace_back(entry->d_name);
    }
    closedir(directory);
    std::sort(found.begin(), found.end());
    for (const std::string& name : found) {
        bool known = false;
        for (const HString& have : names)
            known = known || have.Compare(name.c_str()) == 0;
        if (!known)
            names.emplace_back(name.c_str());
    }
}

void HScriptHost::ListTemplateFiles(const char* pattern, std::vector<HString>& names)
{
    AppendMatchingFiles(m_templateDirectory.GetText(), pattern, names);
}

// True only says that a path was built; the file may be absent. With directory "/t", "menu" gives
// "/t/menu.html".
bool HScriptHost::FindTemplateFile(const char* name, HString& path)
{
    if (name == nullptr || *name == 0)
        return false;
    HString file(name);
    if (file.FindText(".html") < 0)
        file += ".html";
    if (file.GetAt(0) == '/' || m_templateDirectory.IsEmpty()) {
        path = file;
        return true;
    }
    path = m_templateDirectory;
    if (path.GetLastChar() != '/')
        path += "/";
    path += file;
    return true;
}

HDateTime HScriptHost::GetRequestDateTime()
{
    HDateTime now;
    now.SetTimeStamp(static_cast<int32_t>(std::time(nullptr)));
    return now;
}

HScriptHost& GetScriptHost() { return g_host != nullptr ? *g_host : PlainHost(); }

void SetScriptHost(HScriptHost* host) { g_host = host; }
