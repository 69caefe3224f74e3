// Small process-wide helpers: byte-order reversal, prime bucket counts for
// hash tables, a lazily seeded random number (not for secrets), the system
// time in seconds and microseconds, the wait of every retry loop and a
// high-resolution elapsed-time sample.
#pragma once

#include <cstdint>

// Reverses the byte order of the value in place for widths 2, 4 and 8;
// other widths leave it unchanged.
void ByteSwap(void* value, int width);

// Primality test for the odd candidates NextPrime hands it: true unless an
// odd divisor from the integer square root of n down to 3 divides n.
bool IsPrime(unsigned n);

// The bucket count for a hash table asked to hold about n entries. With
// useTable and n not above the table's last entry (2147483659): the first
// entry of the table of smallest primes above 2^1 .. 2^31 that is not below
// n. Otherwise the smallest odd prime above n (an odd n itself is skipped),
// or 0 when the search reaches 0xFFFFFFFF.
unsigned NextPrime(unsigned n, bool useTable);

// The largest entry of the prime table.
constexpr unsigned kPrimeTableLimit = 2147483659u;

// Seeds the run time's generator once per process, from the milliseconds
// field of the current time.
void SeedRandom();

// SeedRandom, then a number from 0 to 32767. Not for secrets.
int GetRandom();

// The current UTC time as whole seconds since 1601-01-01 (low 32 bits of the
// count) and the microseconds within that second.
void GetSystemTimeMicros(int& seconds, int& microseconds);

// The wait of every retry loop. The process serves no window messages, so
// this is a plain sleep of the given length and never meets a quit message.
void WaitWithMessagePump(int milliseconds);

// A sample of the high-resolution counter, two 32-bit words, low word first.
class HPerfCounter {
public:
    uint32_t low = 0;
    uint32_t high = 0;

    // Stores the current counter. Without a high-resolution counter the
    // sample is the millisecond tick count (low word) and 0 (high word).
    void Query();

    // (this sample - earlier) as a signed 64-bit difference, in seconds.
    double SecondsSince(const HPerfCounter& earlier) const;
};
