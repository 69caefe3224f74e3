#include "script/HScriptHost.h"

#include <ctime>

namespace {

HScriptHost* g_host = nullptr;

HScriptHost& PlainHost()
{
    static HScriptHost host;
    return host;
}

}  // namespace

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
