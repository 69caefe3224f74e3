// Start-up of ICU.
//
// ICU takes its memory from the program's pool (MemAlloc, MemRealloc,
// MemFree). The hook must be in place before ICU allocates anything: a block
// that ICU got from malloc and later handed to MemFree would corrupt the
// pool. So InitIcu runs as the very first static initialiser of every program
// that links it, and the program's entry calls it once more (a no-op then).
#pragma once

#include <cstddef>

// Routes ICU's memory functions to the pool, then initialises ICU. Runs once
// per process; later calls do nothing. The status of either ICU call is not
// examined: a broken ICU reports its own errors at its first real use.
void InitIcu();

// True once InitIcu has run (for the start-up checks of the tests).
bool IsIcuInitialized();

// The memory hooks handed to ICU (visible for the tests). They never throw:
// a request the pool refuses (or one beyond its 32-bit sizes) gives null, and
// ICU reports its own out-of-memory error.
void* IcuMemAlloc(const void* context, std::size_t size) noexcept;
void* IcuMemRealloc(const void* context, void* block, std::size_t size) noexcept;
void IcuMemFree(const void* context, void* block) noexcept;
