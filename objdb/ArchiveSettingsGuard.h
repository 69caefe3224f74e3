#pragma once
// ArchiveSettingsGuard: the archive settings the checking and converting
// tools read records with. It also makes the class registry throw on an
// unknown class name, which is why it lives with the registry rather than
// with the archive buffer.

#include <cstdint>

#include "core/HDatabaseBuffer.h"

// Scoped settings for checking or converting databases: 64 MiB strings,
// strict reading and unknown class names thrown; restored on destruction.
class ArchiveSettingsGuard {
public:
    ArchiveSettingsGuard();
    ~ArchiveSettingsGuard();
    ArchiveSettingsGuard(const ArchiveSettingsGuard&) = delete;
    ArchiveSettingsGuard& operator=(const ArchiveSettingsGuard&) = delete;

private:
    int32_t m_savedMaxLength;
    int32_t m_savedStrict;
    int32_t m_savedThrowOnUnknown;
};
