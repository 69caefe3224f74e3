#include "core/MemPool.h"

#include <cstring>
#include <new>

#include "core/HException.h"

#if defined(LR_ASAN) || defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define LR_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define LR_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define LR_POISON(p, n) ((void)(p), (void)(n))
#define LR_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

// Free pool areas are poisoned in the sanitizer build so that a use after
// MemFree is reported. Block headers (and with them the free-list links)
// stay addressable; the uncarved region is poisoned as a whole.

namespace {

constexpr unsigned kHeaderSize = 8;
constexpr unsigned kChunkHeaderSize = 8;
constexpr unsigned kMaxRequest = 0xFFFFFFF0u;  // larger requests cannot be rounded to 16

struct BlockHeader {
    uint32_t size;
    uint32_t marker;
};
static_assert(sizeof(BlockHeader) == kHeaderSize);

BlockHeader* HeaderOf(const void* area) {
    return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(area)) - kHeaderSize);
}

char* AreaOf(char* block) { return block + kHeaderSize; }

char* HandOut(char* block, unsigned size) {
    BlockHeader* header = reinterpret_cast<BlockHeader*>(block);
    LR_UNPOISON(block, kHeaderSize + size);
    header->size = size;
    header->marker = MemPool::kMarker;
    return AreaOf(block);
}

unsigned RoundUp16(unsigned n) { return (n + 15u) & ~15u; }

constinit MemPool g_pool;

}  // namespace

void* MemPool::Alloc(unsigned n) {
    if (n == 0) return nullptr;
    if (n > kMaxRequest) throw HBadAllocException();
    unsigned s = RoundUp16(n);
    if (s > kMaxPoolSize) {
        char* block = new (std::nothrow) char[s + kHeaderSize];
        if (!block) throw HBadAllocException();
        return HandOut(block, s);
    }
    unsigned cls = s / 16;
    char* block = TakeFree(cls);
    if (!block) block = Refill(s + kHeaderSize);
    m_freeBytes -= s + kHeaderSize;
    return HandOut(block, s);
}

void MemPool::Free(void* p) {
    if (!p) return;
    BlockHeader* header = HeaderOf(p);
    unsigned s = header->size;
    char* block = reinterpret_cast<char*>(header);
    if (s > kMaxPoolSize) {
        delete[] block;
        return;
    }
    m_freeBytes += s + kHeaderSize;
    PushFree(s / 16, block);
}

void* MemPool::Realloc(void* p, unsigned n) {
    if (!p) return Alloc(n);
    if (n == 0) {
        Free(p);
        return nullptr;
    }
    if (n > kMaxRequest) throw HBadAllocException();
    unsigned s = RoundUp16(n);
    unsigned old = HeaderOf(p)->size;
    if (old >= s) return p;
    if (old <= kMaxPoolSize || s <= kMaxPoolSize) {
        void* q = Alloc(s);
        std::memcpy(q, p, old);
        Free(p);
        return q;
    }
    char* block = new (std::nothrow) char[s + kHeaderSize];
    if (!block) throw HBadAllocException();
    std::memcpy(AreaOf(block), p, old);
    delete[] reinterpret_cast<char*>(HeaderOf(p));
    return HandOut(block, s);
}

void MemPool::PushFree(unsigned cls, char* block) {
    // The area behind the header goes out of bounds for everyone.
    LR_POISON(AreaOf(block), cls * 16);
    FreeBlock* link = reinterpret_cast<FreeBlock*>(block);
    link->next = m_free[cls];
    m_free[cls] = link;
}

char* MemPool::TakeFree(unsigned cls) {
    if (FreeBlock* head = m_free[cls]) {
        m_free[cls] = head->next;
        return reinterpret_cast<char*>(head);
    }
    if (m_carvedLeft[cls] == 0) return nullptr;
    char* block = m_carved[cls];
    m_carved[cls] += cls * 16 + kHeaderSize;
    --m_carvedLeft[cls];
    return block;
}

// Kept out of line, so that the common allocation needs no stack frame.
[[gnu::noinline]] char* MemPool::Refill(unsigned blockSize) {
    unsigned count = kRefillCount;
    char* first = ChunkAlloc(blockSize, count);
    // The rest of the carved blocks follow the free list in address order.
    // They are handed out from the run without ever being linked: writing
    // the links ahead would touch (and so fault in) every page of the run,
    // where a request may use only its first block. The run is only ever
    // started with the class's list empty, so the order of hand-out is the
    // one the linked list would give.
    unsigned cls = (blockSize - kHeaderSize) / 16;
    m_carved[cls] = first + blockSize;
    m_carvedLeft[cls] = count - 1;
    return first;
}

char* MemPool::ChunkAlloc(unsigned blockSize, unsigned& count) {
    std::size_t want = static_cast<std::size_t>(blockSize) * count;
    for (;;) {
        std::size_t left = static_cast<std::size_t>(m_regionEnd - m_regionStart);
        if (left >= want) break;
        if (left >= blockSize) {
            count = static_cast<unsigned>(left / blockSize);
            char* start = m_regionStart;
            m_regionStart += static_cast<std::size_t>(count) * blockSize;
            return start;
        }
        if (left >= 24) {
            // The leftover becomes one free block of the largest class it holds.
            unsigned cls = static_cast<unsigned>((left - kHeaderSize) / 16);
            LR_UNPOISON(m_regionStart, kHeaderSize);
            PushFree(cls, m_regionStart);
        }
        m_regionStart = m_regionEnd = nullptr;
        if (2 * m_freeBytes > m_poolTotal) {
            // More than half of the pool is idle: carve from a larger free
            // block before asking the heap for more.
            bool found = false;
            for (unsigned size = blockSize; size <= kMaxPoolSize + kHeaderSize; size += 16) {
                unsigned cls = (size - kHeaderSize) / 16;
                if (cls < 1 || cls > kClassCount) continue;
                char* block = TakeFree(cls);
                if (!block) continue;
                m_regionStart = block;
                m_regionEnd = m_regionStart + size;
                LR_POISON(m_regionStart, size);
                found = true;
                break;
            }
            if (found) continue;
        }
        std::size_t request = 2 * want + RoundUp16(static_cast<unsigned>(m_poolTotal / 16));
        if (request > kMaxChunkRequest) request = kMaxChunkRequest;
        NewChunk(request);
    }
    char* start = m_regionStart;
    m_regionStart += want;
    return start;
}

void MemPool::NewChunk(std::size_t request) {
    std::size_t chunkSize = ((request + 8) / 4096 + 1) * 4096;
    char* chunk = new (std::nothrow) char[chunkSize];
    if (!chunk) throw HBadAllocException();
    ChunkHeader* header = reinterpret_cast<ChunkHeader*>(chunk);
    header->previous = m_chunks;
    m_chunks = header;
    ++m_chunkCount;
    m_lastChunkSize = chunkSize;
    std::size_t usable = chunkSize - kChunkHeaderSize;
    m_poolTotal += usable;
    m_freeBytes += usable;
    m_regionStart = chunk + kChunkHeaderSize;
    m_regionEnd = chunk + chunkSize;
    LR_POISON(m_regionStart, usable);
}

MemPoolStats MemPool::Stats() const {
    MemPoolStats stats;
    stats.poolTotal = m_poolTotal;
    stats.freeBytes = m_freeBytes;
    stats.regionLeft = static_cast<std::size_t>(m_regionEnd - m_regionStart);
    stats.chunkCount = m_chunkCount;
    stats.lastChunkSize = m_lastChunkSize;
    return stats;
}

unsigned MemPool::FreeListLength(unsigned cls) const {
    if (cls < 1 || cls > kClassCount) return 0;
    unsigned n = m_carvedLeft[cls];
    for (const FreeBlock* p = m_free[cls]; p; p = p->next) ++n;
    return n;
}

void MemPool::ReleaseChunks() {
    while (m_chunks) {
        ChunkHeader* chunk = m_chunks;
        m_chunks = chunk->previous;
        char* bytes = reinterpret_cast<char*>(chunk);
        // Hand the memory back to the heap in the state it was obtained.
        LR_UNPOISON(bytes, kChunkHeaderSize);
        delete[] bytes;
    }
    for (auto& head : m_free) head = nullptr;
    for (auto& run : m_carved) run = nullptr;
    for (auto& left : m_carvedLeft) left = 0;
    m_regionStart = m_regionEnd = nullptr;
    m_poolTotal = m_freeBytes = 0;
    m_chunkCount = 0;
    m_lastChunkSize = 0;
}

void* MemAlloc(unsigned n) { return g_pool.Alloc(n); }
void MemFree(void* p) { g_pool.Free(p); }
void* MemRealloc(void* p, unsigned n) { return g_pool.Realloc(p, n); }

unsigned MemSize(const void* p) { return p ? HeaderOf(p)->size : 0; }

int MemRoundUp(int n) { return (n + 15) & ~15; }

MemPoolStats MemGetStats() { return g_pool.Stats(); }
