/*
 * Creates a file under an unused name by letting an exclusive create do the test, so no other
 * process can take the name between check and creation.
 */
#include "core/HTempFile.h"

#include "core/FileSystem.h"
#include "core/ToolFunctions.h"
#include "platform/PlatformError.h"
#include "platform/PlatformFile.h"
#include "platform/ShareLock.h"

#include <errno.h>

HTempFile::HTempFile() = default;

HTempFile::~HTempFile() = default;

bool HTempFile::Open(const char* path, uint32_t flags, HFileException* error) {
    if (m_descriptor != -1) {
        if (error) *error = HFileException(kFileErrorNone);
        return false;
    }
    if (!path || !*path) {
        if (error) *error = HFileException(kFileErrorBadPath);
        return false;
    }
    HString directory;
    GetFullPath(path, directory);
    if (!IsPathSeparator(directory.GetAt(directory.GetLength() - 1))) directory += "/";
    HString prefix;
    // Process id 0x1234 and random number 0xabcd give 01234000000abcd, so the first name tried
    // ends in 01234000000abcd1.
    prefix.Format("%05x%010x", unsigned(platform::CurrentProcessId()), unsigned(GetRandom()));

    unsigned openFlags = platform::kOpenReadWrite | platform::kOpenCreate | platform::kOpenExclusive;
    if (flags & kFileTemporary) openFlags |= platform::kOpenDeleteOnClose;
    int fd = -1;
    HString name;
    // The exclusive create never takes an existing file: a taken name moves
    // the counter on.
    for (int counter = 1; counter <= 100 && fd < 0; ++counter) {
        name.Format("%s%s%d", directory.GetText(), prefix.GetText(), counter);
        fd = platform::OpenFile(name.GetText(), openFlags, platform::kShareDenyNone,
                                platform::kPermissionReadWrite);
        // Only a taken name is worth another try; a different error ends the loop at once.
        if (fd < 0 && PlatformGetLastError() != EEXIST) break;
    }
    if (fd < 0) {
        m_path.Release();
        if (error) *error = HFileException(GetFileErrorCause());
        return false;
    }
    // Set only after success, so a failed Open leaves the descriptor at -1 and the object can be
    // opened again.
    m_descriptor = fd;
    m_mode = flags;
    m_path = name;
    return true;
}
