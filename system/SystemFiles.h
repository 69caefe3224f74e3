#pragma once
// Small file helpers shared by the system object and the maintenance file.

#include "core/HException.h"
#include "core/HFile.h"

namespace systemfiles {

// Whether a failed open was refused because another process holds the file
// (worth waiting for), not for good.
inline bool IsLockCause(int cause) { return IsFileLockCause(cause); }

// Closes file where a failure to close changes nothing for the caller: the
// descriptor is of no use any more either way.
inline void CloseQuietly(HFile& file)
{
    try {
        file.Close();
    } catch (const HException&) {
    }
}

}  // namespace systemfiles
