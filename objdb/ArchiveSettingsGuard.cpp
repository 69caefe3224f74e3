/*
 * Swaps three archive settings for the checking values and restores them on destruction, so nested
 * guards must end in reverse order.
 */
#include "objdb/ArchiveSettingsGuard.h"

#include "objdb/HObjectRegister.h"

ArchiveSettingsGuard::ArchiveSettingsGuard()
    : m_savedMaxLength(GetArchiveMaxStringLength()),
      m_savedStrict(GetArchiveStrictMode()),
      m_savedThrowOnUnknown(HObjectRegisterBase::GetThrowOnUnknownClass())
{
    // The initialisers have already saved the old values.
    SetArchiveMaxStringLength(kArchiveCheckMaxStringLength);
    SetArchiveStrictMode(1);
    HObjectRegisterBase::SetThrowOnUnknownClass(1);
}

ArchiveSettingsGuard::~ArchiveSettingsGuard()
{
    SetArchiveMaxStringLength(m_savedMaxLength);
    SetArchiveStrictMode(m_savedStrict);
    HObjectRegisterBase::SetThrowOnUnknownClass(m_savedThrowOnUnknown);
}
