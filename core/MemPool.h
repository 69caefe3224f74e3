#pragma once

// The program's small-block allocator. Strings, hash maps, the archive
// buffer, ICU and SQLite take their memory from it.
//
// Block layout (every block, pool or heap):
//
// | offset | size | field                                                   |
// |--------|------|---------------------------------------------------------|
// | 0      | 4    | size: the request rounded up to a multiple of 16        |
// | 4      | 4    | marker 0x485BD, written at every allocation, never read |
// | 8      | size | the caller's area (the address handed out)              |
//
// While a pool block is free its first 8 bytes (over size and marker) hold
// the link to the next free block of its class. The blocks of a refill not
// handed out yet are a run behind the list, not linked (MemPool::Refill).
//
// Sizes 16..512 (classes 1..32) are pool blocks of size + 8 bytes, carved
// 20 at a time from chunks; larger blocks go straight to the heap.
//
// Chunk layout: 8 bytes of chunk header (the link to the previously
// obtained chunk), then the usable area (chunk size - 8 bytes). Chunk size =
// ((request + 8) / 4096 + 1) * 4096. Chunks are never given back.
//
// Areas are 8-byte aligned. The pool has no lock: one thread does the work
// of a process. In the sanitizer build free pool areas are poisoned.

#include <cstddef>
#include <cstdint>

// Null for n == 0; otherwise at least n bytes (16-byte granular).
// Throws HBadAllocException when the heap refuses.
void* MemAlloc(unsigned n);
// Null does nothing.
void MemFree(void* p);
// Null p: MemAlloc(n). n == 0: MemFree(p) and null. Blocks never shrink.
void* MemRealloc(void* p, unsigned n);
// The rounded size recorded in the header; 0 for null.
unsigned MemSize(const void* p);
// (n + 15) rounded down to a multiple of 16: the size MemAlloc would record.
int MemRoundUp(int n);

// Counters of a pool, for tests and diagnostics.
struct MemPoolStats {
    std::size_t poolTotal = 0;   // usable chunk bytes obtained so far
    std::size_t freeBytes = 0;   // usable chunk bytes not held by callers
    std::size_t regionLeft = 0;  // bytes of the newest region not carved yet
    unsigned chunkCount = 0;     // chunks obtained
    std::size_t lastChunkSize = 0;  // byte size of the newest chunk
};

// One pool. The process-wide pool behind MemAlloc and friends is one
// instance that lives (and keeps its chunks) until the process ends; tests
// make their own instances to check exact numbers from a fresh start.
class MemPool {
public:
    static constexpr unsigned kMarker = 0x485BD;
    static constexpr unsigned kMaxPoolSize = 512;
    static constexpr unsigned kClassCount = 32;
    static constexpr unsigned kRefillCount = 20;
    static constexpr std::size_t kMaxChunkRequest = 0xA00000;

    constexpr MemPool() = default;
    MemPool(const MemPool&) = delete;
    MemPool& operator=(const MemPool&) = delete;

    void* Alloc(unsigned n);
    void Free(void* p);
    void* Realloc(void* p, unsigned n);

    MemPoolStats Stats() const;
    // Number of blocks on the free list of class cls (1..32).
    unsigned FreeListLength(unsigned cls) const;

    // Gives every chunk back to the heap and starts empty again. Only for a
    // pool whose blocks are no longer in use (test pools); the process-wide
    // pool never calls it.
    void ReleaseChunks();

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    struct ChunkHeader {
        ChunkHeader* previous;
    };

    char* Refill(unsigned blockSize);
    char* ChunkAlloc(unsigned blockSize, unsigned& count);
    void NewChunk(std::size_t request);
    void PushFree(unsigned cls, char* block);
    // The next free block of class cls, from its list or else its run; null
    // when both are empty.
    char* TakeFree(unsigned cls);

    FreeBlock* m_free[kClassCount + 1] = {};
    // Per class, the carved blocks after the list: the first and how many.
    char* m_carved[kClassCount + 1] = {};
    unsigned m_carvedLeft[kClassCount + 1] = {};
    char* m_regionStart = nullptr;
    char* m_regionEnd = nullptr;
    std::size_t m_poolTotal = 0;
    std::size_t m_freeBytes = 0;
    ChunkHeader* m_chunks = nullptr;
    unsigned m_chunkCount = 0;
    std::size_t m_lastChunkSize = 0;
};

// Counters of the process-wide pool.
MemPoolStats MemGetStats();
