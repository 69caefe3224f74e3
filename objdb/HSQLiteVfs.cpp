#include "objdb/HSQLiteVfs.h"

#include <sqlite3.h>

#include <cstring>
#include <string>

namespace sqlitevfs {

namespace {

sqlite3_vfs g_layer;
sqlite3_vfs* g_base = nullptr;
// The path the last StatDatabaseFile found plain and not a link, for the
// open that follows it in the same thread; any other request clears it.
thread_local std::string t_knownPath;

int FullPathname(sqlite3_vfs* vfs, const char* path, int size, char* out)
{
    (void)vfs;
    if (path != nullptr && !t_knownPath.empty() && t_knownPath == path &&
        static_cast<int>(t_knownPath.size()) < size) {
        std::memcpy(out, path, t_knownPath.size() + 1);
        t_knownPath.clear();
        return SQLITE_OK;
    }
    t_knownPath.clear();
    return g_base->xFullPathname(g_base, path, size, out);
}

}  // namespace

void Install()
{
    if (g_base != nullptr)
        return;
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    if (base == nullptr)
        return;
    // Everything else is the base layer's own, including its own data
    // (pAppData), which its functions read through the layer they are
    // given.
    g_layer = *base;
    g_layer.pNext = nullptr;
    g_layer.zName = "lr-unix";
    g_layer.xFullPathname = FullPathname;
    g_base = base;
    if (sqlite3_vfs_register(&g_layer, 1) != SQLITE_OK)
        g_base = nullptr;
}

bool IsPlainAbsolutePath(const char* path)
{
    if (path == nullptr || path[0] != '/')
        return false;
    // '\\' is a folder separator to the program's own file calls but not to
    // SQLite's: such a name goes SQLite's way.
    for (const char* part = path + 1;; ) {
        const char* end = part;
        while (*end != '\0' && *end != '/') {
            if (*end == '\\')
                return false;
            ++end;
        }
        const size_t length = static_cast<size_t>(end - part);
        if (length == 0 || (length == 1 && part[0] == '.') || (length == 2 && part[0] == '.' && part[1] == '.'))
            return false;
        if (*end == '\0')
            return true;
        part = end + 1;
    }
}

int StatDatabaseFile(const char* path, platform::FileStatus& status)
{
    t_knownPath.clear();
    if (!IsPlainAbsolutePath(path))
        return platform::GetStatus(path, status);
    if (platform::GetLinkStatus(path, status) != 0)
        return -1;
    if (status.kind == platform::kEntrySymlink)
        return platform::GetStatus(path, status);
    if (status.kind == platform::kEntryFile)
        t_knownPath = path;
    return 0;
}

}  // namespace sqlitevfs
