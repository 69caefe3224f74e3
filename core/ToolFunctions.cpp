/*
 * Supplies small numeric, random and timing helpers on top of the C library and the platform
 * layer. NextPrime answers from the table or walks odd candidates through IsPrime, which starts
 * its trial division at IntegerSqrt's result. Seeding and the choice of counter happen once per
 * process; HPerfCounter::Query also sets the scale SecondsSince uses, so it must run first.
 */
#include "core/ToolFunctions.h"

#include <cstdlib>
#include <cstring>

#include "platform/PlatformClock.h"
#include "platform/PlatformWait.h"

namespace {

// Entry n - 1 is the smallest prime above 2^n, n = 1 .. 31.
constexpr unsigned kPrimeTable[31] = {
    3u,        5u,        11u,        17u,        37u,        67u,        131u,       257u,
    521u,      1031u,     2053u,      4099u,      8209u,      16411u,     32771u,     65537u,
    131101u,   262147u,   524309u,    1048583u,   2097169u,   4194319u,   8388617u,   16777259u,
    33554467u, 67108879u, 134217757u, 268435459u, 536870923u, 1073741827u, 2147483659u,
};
// The table scan in NextPrime has no end check and relies on n not exceeding the last entry, so
// limit and table must change together.
static_assert(kPrimeTable[30] == kPrimeTableLimit);

bool g_randomSeeded = false;

// High-resolution counter state, set on the first Query of the process.
bool g_perfFirstUse = true;
bool g_perfAvailable = false;
double g_perfScale = 0.001;  // seconds per tick of the millisecond fallback

// The largest r with r * r <= n. A floating-point root can land just below
// an exact root near 2^32 and so miss the divisor that equals it.
unsigned IntegerSqrt(unsigned n)
{
    uint64_t lo = 0;
    uint64_t hi = 65536;  // 65536^2 > any 32-bit n
    while (lo + 1 < hi) {
        uint64_t mid = (lo + hi) / 2;
        if (mid * mid <= n)
            lo = mid;
        else
            hi = mid;
    }
    return static_cast<unsigned>(lo);
}

}  // namespace

void ByteSwap(void* value, int width)
{
    if (value == nullptr || (width != 2 && width != 4 && width != 8))
        return;
    unsigned char* bytes = static_cast<unsigned char*>(value);
    for (int i = 0, j = width - 1; i < j; i++, j--) {
        unsigned char t = bytes[i];
        bytes[i] = bytes[j];
        bytes[j] = t;
    }
}

bool IsPrime(unsigned n)
{
    unsigned d = IntegerSqrt(n);
    // A root below 3 means n is at most 8, accepted without a division. The factor 2 is not tried,
    // hence the need for odd input.
    if (d < 3)
        return true;
    // The divisor must be odd to step down by 2 and finish on 3: for 77 the root 8 becomes 7,
    // which divides it.
    if (d % 2 == 0)
        d--;
    for (; d >= 3; d -= 2)
        if (n % d == 0)
            return false;
    return true;
}

unsigned NextPrime(unsigned n, bool useTable)
{
    if (useTable && n <= kPrimeTableLimit) {
        const unsigned* entry = kPrimeTable;
        while (*entry < n)
            entry++;
        return *entry;
    }
    unsigned candidate = n;
    if (n % 2 == 0) {
        // The loop below adds 2 before testing, so the odd neighbour of an even n is tested here:
        // 14 tries 15, then 17.
        candidate = n + 1;
        if (candidate != 0xFFFFFFFFu && IsPrime(candidate))
            return candidate;
    }
    // Odd candidates only; 0xFFFFFFFF is odd, so the walk stops exactly there.
    while (candidate != 0xFFFFFFFFu) {
        candidate += 2;
        if (candidate == 0xFFFFFFFFu)
            break;
        if (IsPrime(candidate))
            return candidate;
    }
    return 0;
}

void SeedRandom()
{
    if (g_randomSeeded)
        return;
    uint64_t fileTime = platform::GetSystemTimeAsFileTime();
    // File time counts 100 ns units, 10000 to the millisecond; the seed lies in 0 to 999.
    unsigned milliseconds = static_cast<unsigned>((fileTime / 10000u) % 1000u);
    std::srand(milliseconds);
    g_randomSeeded = true;
}

int GetRandom()
{
    SeedRandom();
    // glibc's rand() reaches RAND_MAX = 2^31 - 1; callers rely on 0-32767.
    return std::rand() % 32768;
}

void GetSystemTimeMicros(int& seconds, int& microseconds)
{
    uint64_t fileTime = platform::GetSystemTimeAsFileTime();
    seconds = static_cast<int>(static_cast<uint32_t>(fileTime / 10000000u));
    microseconds = static_cast<int>((fileTime % 10000000u) / 10u);
}

void WaitWithMessagePump(int milliseconds)
{
    platform::Sleep(milliseconds);
}

void HPerfCounter::Query()
{
    if (g_perfFirstUse) {
        int64_t frequency = 0;
        // Decided once, so later samples share one unit; g_perfScale stays 0.001 unless a positive
        // frequency replaces it.
        if (platform::QueryPerformanceFrequency(frequency) && frequency > 0) {
            g_perfAvailable = true;
            g_perfScale = 1.0 / static_cast<double>(frequency);
        }
        g_perfFirstUse = false;
    }
    if (g_perfAvailable) {
        int64_t counter = 0;
        platform::QueryPerformanceCounter(counter);
        uint64_t value = static_cast<uint64_t>(counter);
        low = static_cast<uint32_t>(value);
        high = static_cast<uint32_t>(value >> 32);
    } else {
        low = platform::GetTickCount();
        high = 0;
    }
}

double HPerfCounter::SecondsSince(const HPerfCounter& earlier) const
{
    uint64_t now = (static_cast<uint64_t>(high) << 32) | low;
    uint64_t then = (static_cast<uint64_t>(earlier.high) << 32) | earlier.low;
    // The signed cast makes the result negative when earlier is really the later sample. At
    // 10000000 ticks a second, 25000000 ticks give 2.5.
    int64_t difference = static_cast<int64_t>(now - then);
    return static_cast<double>(difference) * g_perfScale;
}
