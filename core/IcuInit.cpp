#include "core/IcuInit.h"

#include <cstddef>

#include <unicode/uclean.h>
#include <unicode/utypes.h>

#include "core/MemPool.h"

namespace {

bool g_icuInitialized = false;

// The pool works in 32-bit sizes and rounds up by 15; anything larger is
// refused here, as a failed allocation, rather than wrapped around.
constexpr std::size_t kLargestRequest = 0x7FFFFFF0u;

}  // namespace

// No C++ exception may unwind through ICU's C frames: the pool's
// HBadAllocException ends here as a null result.
void* U_CALLCONV IcuMemAlloc(const void* /*context*/, std::size_t size) noexcept
{
    if (size > kLargestRequest)
        return nullptr;
    try {
        return MemAlloc(static_cast<unsigned>(size));
    } catch (...) {
        return nullptr;
    }
}

void* U_CALLCONV IcuMemRealloc(const void* /*context*/, void* block, std::size_t size) noexcept
{
    if (size > kLargestRequest)
        return nullptr;
    try {
        return MemRealloc(block, static_cast<unsigned>(size));
    } catch (...) {
        return nullptr;
    }
}

void U_CALLCONV IcuMemFree(const void* /*context*/, void* block) noexcept
{
    MemFree(block);
}

namespace {

// The first static initialiser of the program: priority 101 runs before
// every ordinary constructor of the executable, so nothing can reach ICU
// (and get malloc'ed memory from it) before the hooks are in place. The pool
// is constant-initialised, so it is usable this early.
__attribute__((constructor(101))) void InitIcuAtStart()
{
    InitIcu();
}

}  // namespace

void InitIcu()
{
    if (g_icuInitialized)
        return;
    g_icuInitialized = true;
    UErrorCode status = U_ZERO_ERROR;
    // Only the allocator: ICU loads each part of its data when first used,
    // and u_init would load the converter names in every process, also in
    // the many that convert nothing.
    u_setMemoryFunctions(nullptr, IcuMemAlloc, IcuMemRealloc, IcuMemFree, &status);
}

bool IsIcuInitialized()
{
    return g_icuInitialized;
}
