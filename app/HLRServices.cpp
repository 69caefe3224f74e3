/*
 * Keeps one process-wide set of store pointers, empty until installed, and copies the installed
 * set over it.
 */
#include "app/HLRServices.h"

namespace {

HLRServices& Wired()
{
    static HLRServices services;
    return services;
}

}  // namespace

const HLRServices& GetWiredServices() { return Wired(); }

void InstallWiredServices(const HLRServices& services) { Wired() = services; }
