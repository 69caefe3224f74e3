/*
 * Answers the template language's questions from the server and its system object. The system
 * object is looked up at each call, as there may be none; the methods that need it then fall back
 * to the base class or a neutral answer. Searching sub-folder templates and listing templates walk
 * the same two places in the same order, the user data directory and then the shared one, so a
 * user's own template wins over a shared one of the same name.
 */
#include "server/HServerScriptHost.h"

#include <cstring>

#include "core/FileSystem.h"
#include "server/HCGIArgs.h"
#include "server/HGeneralServer.h"
#include "system/HSystem.h"
#include "system/SystemDirectories.h"

namespace {

// "folder/name": levels separated by '/', none empty or beginning with '.',
// no '\\' anywhere.
bool IsSubfolderTemplateName(const char* name)
{
    if (std::strchr(name, '\\') != nullptr)
        return false;
    // True at the start and just after each '/', where a '.' or another '/' is refused. "sub/Page"
    // passes; "../Page" fails at its first character, "sub//Page" at the second '/', and "sub/" at
    // the end, because a level was begun but not filled. "a..b/Page" passes, its dots being inside
    // a level.
    bool levelStart = true;
    for (const char* p = name; *p != '\0'; ++p) {
        if (levelStart && (*p == '.' || *p == '/'))
            return false;
        levelStart = *p == '/';
    }
    return !levelStart;
}

}  // namespace

HProperties& HServerScriptHost::GetRequestArguments() { return GetCGIArgs(); }

HObject* HServerScriptHost::GetSystem() { return m_server.GetSystemObject(); }

bool HServerScriptHost::FindTemplateFile(const char* name, HString& path)
{
    if (name == nullptr || *name == '\0')
        return false;
    if (std::strchr(name, '/') == nullptr)
        return m_server.FindTemplateFile(name, path, false);
    // Templates include templates of sub-folders ("sub/Page"), which the
    // page search refuses; each level must still be a plain name, so that
    // the path stays inside the template folder.
    if (!IsSubfolderTemplateName(name))
        return false;
    HString file(name);
    // The ending is looked for anywhere in the name: "sub/Page" becomes "sub/Page.html", while
    // "sub/Page.html" stays as it is.
    if (file.FindText(".html") < 0)
        file += ".html";
    HString base(m_server.GetUserDirectory());
    // The first pass tries the user data directory, the second the shared one put into base at the
    // end of the first. An empty base is skipped, since the path would otherwise begin at the
    // template directory itself.
    for (int tries = 0; tries < 2; ++tries) {
        if (!base.IsEmpty()) {
            if (base.GetLastChar() != '/')
                base += "/";
            // The caller's path is overwritten by each try, so after a false result it may hold a
            // file that does not exist.
            path = base;
            path += m_server.GetTemplateDirectory();
            path += file;
            if (IsFile(path.GetText()))
                return true;
        }
        base = m_server.GetConfig().sharedFileDir;
    }
    return false;
}

void HServerScriptHost::ListTemplateFiles(const char* pattern, std::vector<HString>& names)
{
    HString base(m_server.GetUserDirectory());
    // Unlike the search, this does not stop at the first folder: both are read, the user's first,
    // and nothing here drops a name found in both.
    for (int tries = 0; tries < 2; ++tries) {
        if (!base.IsEmpty()) {
            if (base.GetLastChar() != '/')
                base += "/";
            HString folder(base);
            folder += m_server.GetTemplateDirectory();
            AppendMatchingFiles(folder.GetText(), pattern, names);
        }
        base = m_server.GetConfig().sharedFileDir;
    }
}

bool HServerScriptHost::MakeMailLink(HString& out, const char* address)
{
    HSystem* system = m_server.GetSystemObject();
    // Without a system object the result is false and out is left untouched.
    return system != nullptr && system->MakeMailLink(out, address);
}

void HServerScriptHost::WriteFooter() { m_server.WriteFooter(); }

bool HServerScriptHost::AreDefaultHeadersWritten() { return m_server.AreHeadersWritten(); }

void HServerScriptHost::BeforePageText()
{
    // A batch command's output has no header block.
    if (!m_server.IsBatch() && !m_server.AreHeadersWritten())
        m_server.WriteHeaders(nullptr, nullptr);
}

bool HServerScriptHost::GetAlertInclude(HString& name)
{
    if (!m_server.IsAlertInclude())
        return false;
    name = m_server.GetAlertPage();
    return true;
}

int64_t HServerScriptHost::GetDiskFreeBytes()
{
    HDiskSpace space;
    if (!GetDiskFreeSpace64(space))
        return -1;
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. With high 1 and low 0 the result is 4294967296 bytes.
    return static_cast<int64_t>((static_cast<uint64_t>(space.high) << 32) | space.low);
}

HDateTime HServerScriptHost::GetRequestDateTime()
{
    if (HSystem* system = FindSystem())
        return system->GetRequestDateTime();
    return HScriptHost::GetRequestDateTime();
}

int HServerScriptHost::GetOutputMode() { return GetSystemOutputMode(); }

bool HServerScriptHost::AcceptLoopItem(HObject* object, const char* filter)
{
    HSystem* system = FindSystem();
    // Without a system object there is no filter to apply, so the loop keeps every item.
    return system == nullptr || system->AcceptLoopItem(object, filter);
}

int HServerScriptHost::GetHolidaySetting()
{
    HSystem* system = FindSystem();
    return system != nullptr ? system->GetHolidaySetting() : 0;
}

void HServerScriptHost::SetErrorLine(int line)
{
    // The base class records the line first, so it is kept even while there is no system object.
    HScriptHost::SetErrorLine(line);
    if (HSystem* system = FindSystem())
        system->SetErrorLine(line);
}
