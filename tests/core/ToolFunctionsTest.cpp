#include "core/ToolFunctions.h"

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

TEST(NextPrime, TableSizes)
{
    struct Case {
        unsigned n;
        unsigned expected;
    };
    const Case cases[] = {
        {0, 3},
        {3, 3},
        {4, 5},
        {38, 67},
        {1000, 1031},
        {2147483659u, 2147483659u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NextPrime(c.n, true), c.expected) << "n = " << c.n;
}

TEST(NextPrime, SearchAboveTableAndWithoutTable)
{
    // Past the table's last entry the search runs upward over odd numbers.
    EXPECT_EQ(NextPrime(2147483660u, true), 2147483693u);
    // An odd n is skipped even when prime; an even n tries n + 1 first.
    EXPECT_EQ(NextPrime(7, false), 11u);
    EXPECT_EQ(NextPrime(8, false), 11u);
    EXPECT_EQ(NextPrime(10, false), 11u);
    EXPECT_EQ(NextPrime(12, false), 13u);
    // The largest 32-bit prime is found; beyond it the search gives up with 0.
    EXPECT_EQ(NextPrime(0xFFFFFFF0u, false), 0xFFFFFFFBu);
    EXPECT_EQ(NextPrime(0xFFFFFFFBu, false), 0u);
    EXPECT_EQ(NextPrime(0xFFFFFFFEu, false), 0u);
}

TEST(IsPrime, OddCandidates)
{
    EXPECT_FALSE(IsPrime(9));
    EXPECT_FALSE(IsPrime(15));
    EXPECT_TRUE(IsPrime(13));
    EXPECT_TRUE(IsPrime(3));
    EXPECT_TRUE(IsPrime(4294967291u));
    EXPECT_FALSE(IsPrime(4294967293u));
    // Squares and near-squares of primes close to 2^16: the divisor equals
    // the exact integer root, which a rounded root can miss.
    EXPECT_FALSE(IsPrime(65521u * 65521u));
    EXPECT_FALSE(IsPrime(65519u * 65521u));
    EXPECT_FALSE(IsPrime(65497u * 65519u));
    EXPECT_FALSE(IsPrime(4294836225u));  // 65535^2
}

TEST(ByteSwap, Widths)
{
    unsigned char four[4] = {1, 2, 3, 4};
    ByteSwap(four, 4);
    EXPECT_EQ(four[0], 4);
    EXPECT_EQ(four[3], 1);
    EXPECT_EQ(four[1], 3);

    unsigned char eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ByteSwap(eight, 8);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(eight[i], 8 - i);

    uint16_t two = 0x1234;
    ByteSwap(&two, 2);
    EXPECT_EQ(two, 0x3412);

    unsigned char three[3] = {1, 2, 3};
    ByteSwap(three, 3);
    EXPECT_EQ(three[0], 1);
    EXPECT_EQ(three[2], 3);
}

TEST(GetRandom, RangeAndSingleSeeding)
{
    for (int i = 0; i < 1000; i++) {
        int r = GetRandom();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
    }
    // Once seeded, GetRandom never seeds again: the sequence after a known
    // seed repeats exactly.
    SeedRandom();
    std::srand(42);
    int a = GetRandom();
    int b = GetRandom();
    std::srand(42);
    EXPECT_EQ(GetRandom(), a);
    EXPECT_EQ(GetRandom(), b);
}

TEST(GetSystemTimeMicros, SecondsSince1601)
{
    int seconds = 0;
    int micros = -1;
    GetSystemTimeMicros(seconds, micros);
    int64_t unixNow = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    uint32_t expected = static_cast<uint32_t>(unixNow + 11644473600LL);
    int64_t diff = static_cast<int64_t>(static_cast<uint32_t>(seconds)) - static_cast<int64_t>(expected);
    EXPECT_LE(diff < 0 ? -diff : diff, 2);
    EXPECT_GE(micros, 0);
    EXPECT_LT(micros, 1000000);
}

TEST(HPerfCounter, MeasuresAWait)
{
    HPerfCounter start;
    start.Query();
    WaitWithMessagePump(200);
    HPerfCounter end;
    end.Query();
    double seconds = end.SecondsSince(start);
    EXPECT_GE(seconds, 0.19);
    EXPECT_LT(seconds, 1.0);
    // The difference is signed: an earlier sample measured from a later one.
    EXPECT_LT(start.SecondsSince(end), 0.0);
}

TEST(HPerfCounter, DifferenceCrossesTheWordBoundary)
{
    HPerfCounter probe;
    probe.Query();  // fixes the scale: nanoseconds on this host
    HPerfCounter earlier;
    earlier.low = 0xFFFFFFFFu;
    earlier.high = 0;
    HPerfCounter later;
    later.low = 0x3B9AC9FFu;  // 2^32 - 1 + 1e9, low word
    later.high = 1;
    EXPECT_NEAR(later.SecondsSince(earlier), 1.0, 1e-9);
}

}  // namespace
