/*
 * Builds a stored file's path through one shared builder, which the two public functions call with
 * different component counts. The builder checks every component first, even one it will not
 * append, so a refused name creates no directory. The caller's string is assigned only at the end;
 * a failure leaves it unchanged, but directories already made stay.
 */
#include "server/StoredFilePaths.h"

#include <cstring>

#include "core/FileSystem.h"
#include "system/FileLinks.h"
#include "system/HEnvObject.h"
#include "system/SystemDirectories.h"

namespace {

bool IsSafeComponent(const HString& component)
{
    const char* text = component.GetText();
    if (std::strcmp(text, ".") == 0 || std::strcmp(text, "..") == 0)
        return false;
    return std::strchr(text, '/') == nullptr && std::strchr(text, '\\') == nullptr;
}

// The base of a description: the document root, or the user data directory
// followed by the file-data tree.
bool MakeBase(const HFileListPath& description, HString& out)
{
    if (description.documentRoot != 0)
        return GetDocumentRoot(out);
    out = GetUserDataDirectory();
    out += GetFileDataDirectory();
    return true;
}

// Base and the first count components; with create each level is made.
bool BuildPath(const HFileListPath& description, size_t count, bool create, HString& out)
{
    for (const HString& component : description.components) {
        if (!IsSafeComponent(component))
            return false;
    }
    HString path;
    if (!MakeBase(description, path))
        return false;
    for (size_t i = 0; i < count; ++i) {
        path += "/";
        path += description.components[i];
        // The last component is the file's own name and never becomes a directory: for a, b, c.eml
        // both callers create just a and b.
        if (create && i + 1 < description.components.size() && !IsDirectory(path.GetText()) &&
            !CreateDirectories(path.GetText(), true))
            return false;
    }
    out = path;
    return true;
}

}  // namespace

bool MakeFileListPath(const HFileListPath& description, HString& out, bool create)
{
    if (description.components.empty())
        return false;
    // A single component gives count 0, hence the bare base; the check above keeps this unsigned
    // subtraction from wrapping.
    return BuildPath(description, description.components.size() - 1, create, out);
}

bool MakeFilePath(const HFileListPath& description, HString& out, bool create)
{
    if (description.components.empty())
        return false;
    return BuildPath(description, description.components.size(), create, out);
}
