/*
 * Checks the archives HZipWriter produces byte by byte, at offsets worked out from the sizes of
 * the zip records. AddEntry only registers a name and a provider; Finish fetches the data and
 * writes the whole archive to the output, so providers and output must live until then. The output
 * collects the bytes in memory and can be limited to provoke a failure, while the provider can log
 * its calls or throw. A fixed clock makes the time stamps predictable. Most layouts are checked in
 * both the plain form and the one with ZIP64 records.
 */
#include "core/HZipWriter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/HException.h"

namespace {

// Collects the archive; refuses every write once limit bytes are reached.
class MemoryOutput : public HZipOutput {
public:
    bool Write(const void* data, size_t length) override
    {
        // A write is taken whole or not at all: with a limit of 40 and 37 bytes held, 5 more are
        // refused and nothing is added.
        if (bytes.size() + length > limit)
            return false;
        bytes.append(static_cast<const char*>(data), length);
        return true;
    }
    bool Flush() override
    {
        ++flushes;
        return true;
    }
    std::string bytes;
    size_t limit = SIZE_MAX;
    int flushes = 0;
};

// Hands out fixed bytes and records the order of the calls it gets.
class TextProvider : public HZipDataProvider {
public:
    // The log is borrowed and may be null; tests share one between providers to see the order
    // across entries.
    TextProvider(std::string text, std::vector<std::string>* log = nullptr, bool fail = false)
        : m_text(std::move(text)), m_log(log), m_fail(fail)
    {
    }
    void GetData(const void** data, int* length) override
    {
        // Logged before the throw, so a failed fetch still leaves its "get" line.
        if (m_log)
            m_log->push_back("get " + m_text);
        if (m_fail)
            throw HServerException(ServerError::ObjectNotFound);
        *data = m_text.data();
        *length = static_cast<int>(m_text.size());
    }
    void ReleaseData() override
    {
        if (m_log)
            m_log->push_back("release " + m_text);
    }

private:
    std::string m_text;
    std::vector<std::string>* m_log;
    bool m_fail;
};

// Zip fields are stored low byte first. The casts keep bytes from 0x80 up from being
// sign-extended, and at() throws if the archive is shorter than expected.
uint32_t U16(const std::string& b, size_t at)
{
    return static_cast<unsigned char>(b.at(at)) | (static_cast<unsigned char>(b.at(at + 1)) << 8);
}
uint32_t U32(const std::string& b, size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }
// The upper half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t U64(const std::string& b, size_t at) { return U32(b, at) | (uint64_t(U32(b, at + 4)) << 32); }

uint32_t Crc(const std::string& text)
{
    return static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// 2024-05-17 13:45:31: every writer of these tests stamps with it.
bool FixedClock(HZipDateTime& out)
{
    out.year = 2024;
    out.month = 5;
    out.day = 17;
    out.hour = 13;
    out.minute = 45;
    out.second = 31;
    return true;
}
// The day takes the low 5 bits, the month the next 4 and the years since 1980 the rest: 17 + 160 +
// 22528 = 22705.
constexpr uint32_t kDosDate = 17 + 5 * 32 + (2024 - 1980) * 512;
// Seconds are kept in steps of two, so 31 becomes 15: 15 + 1440 + 26624 = 28079.
constexpr uint32_t kDosTime = 31 / 2 + 45 * 32 + 13 * 2048;

class HZipWriterTest : public ::testing::Test {
protected:
    void SetUp() override { SetZipClock(&FixedClock); }
    // The clock is global and would otherwise stay fixed for later tests.
    void TearDown() override { SetZipClock(nullptr); }
    MemoryOutput out_;
};

// Turns a thrown server error into its code, and gives 0 if the action returns normally.
// Exceptions of other types pass through and fail the test.
int CodeOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

TEST_F(HZipWriterTest, EmptyArchiveIsTheEndRecordAlone)
{
    HZipWriter writer(false, out_);
    writer.Finish();
    ASSERT_EQ(out_.bytes.size(), 22u);
    EXPECT_EQ(U32(out_.bytes, 0), 0x06054B50u);
    EXPECT_EQ(U16(out_.bytes, 8), 0u);
    EXPECT_EQ(U32(out_.bytes, 12), 0u);
    EXPECT_EQ(U32(out_.bytes, 16), 0u);
    EXPECT_EQ(out_.flushes, 1);

    MemoryOutput large;
    HZipWriter largeWriter(true, large);
    largeWriter.Finish();
    // Even without entries this mode writes the ZIP64 end record (56), its locator (20) and the
    // ordinary end record (22).
    ASSERT_EQ(large.bytes.size(), 56u + 20u + 22u);
    EXPECT_EQ(U32(large.bytes, 0), 0x06064B50u);
    // The size field leaves out the signature and itself, so 56 - 12 = 44.
    EXPECT_EQ(U64(large.bytes, 4), 44u);
    EXPECT_EQ(U64(large.bytes, 24), 0u);
    EXPECT_EQ(U32(large.bytes, 56), 0x07064B50u);
    EXPECT_EQ(U64(large.bytes, 64), 0u);  // the ZIP64 record starts the stream
    EXPECT_EQ(U32(large.bytes, 72), 1u);
    EXPECT_EQ(U32(large.bytes, 76), 0x06054B50u);
}

TEST_F(HZipWriterTest, OneEntryHasTheDocumentedLayout)
{
    TextProvider data("hello");
    HZipWriter writer(false, out_);
    writer.AddEntry("abc.txt", 0, &data);
    EXPECT_TRUE(out_.bytes.empty()) << "nothing is written before Finish";
    writer.Finish();
    const std::string& b = out_.bytes;
    // The parts are the local header with its name (30 + 7), the data, the descriptor, the central
    // header with its name (46 + 7) and the end record. Their running sums give the offsets used
    // below: 37, 42, 58 and 111.
    ASSERT_EQ(b.size(), 37u + 5u + 16u + 53u + 22u);

    // Local header, name, data.
    EXPECT_EQ(U32(b, 0), 0x04034B50u);
    EXPECT_EQ(U16(b, 4), 20u);
    // Bit 3 announces a data descriptor behind the data, which is why the CRC and both sizes are
    // zero in this local header.
    EXPECT_EQ(U16(b, 6), 0x0008u);
    EXPECT_EQ(U16(b, 8), 0u);
    EXPECT_EQ(U16(b, 10), kDosTime);
    EXPECT_EQ(U16(b, 12), kDosDate);
    EXPECT_EQ(U32(b, 14), 0u);
    EXPECT_EQ(U32(b, 18), 0u);
    EXPECT_EQ(U32(b, 22), 0u);
    EXPECT_EQ(U16(b, 26), 7u);
    EXPECT_EQ(U16(b, 28), 0u);
    EXPECT_EQ(b.substr(30, 7), "abc.txt");
    EXPECT_EQ(b.substr(37, 5), "hello");

    // Data descriptor.
    EXPECT_EQ(U32(b, 42), 0x08074B50u);
    EXPECT_EQ(U32(b, 46), Crc("hello"));
    EXPECT_EQ(U32(b, 50), 5u);
    EXPECT_EQ(U32(b, 54), 5u);

    // Central header at 58.
    EXPECT_EQ(U32(b, 58), 0x02014B50u);
    EXPECT_EQ(U16(b, 58 + 4), 20u);
    EXPECT_EQ(U16(b, 58 + 6), 10u);
    EXPECT_EQ(U16(b, 58 + 8), 0x0008u);
    EXPECT_EQ(U16(b, 58 + 12), kDosTime);
    EXPECT_EQ(U16(b, 58 + 14), kDosDate);
    EXPECT_EQ(U32(b, 58 + 16), Crc("hello"));
    EXPECT_EQ(U32(b, 58 + 20), 5u);
    EXPECT_EQ(U32(b, 58 + 24), 5u);
    EXPECT_EQ(U16(b, 58 + 28), 7u);
    EXPECT_EQ(U16(b, 58 + 30), 0u);
    EXPECT_EQ(U32(b, 58 + 38), 0x20u);
    // The offset of the local header, which is 0 because the entry opens the archive.
    EXPECT_EQ(U32(b, 58 + 42), 0u);
    EXPECT_EQ(b.substr(58 + 46, 7), "abc.txt");

    // End record.
    EXPECT_EQ(U32(b, 111), 0x06054B50u);
    EXPECT_EQ(U16(b, 111 + 8), 1u);
    EXPECT_EQ(U16(b, 111 + 10), 1u);
    // The directory's size and start: one header of 46 + 7 = 53 bytes at offset 58.
    EXPECT_EQ(U32(b, 111 + 12), 53u);
    EXPECT_EQ(U32(b, 111 + 16), 58u);
}

TEST_F(HZipWriterTest, EntriesAreReadLazilyInOrderAndShareOneStamp)
{
    std::vector<std::string> log;
    TextProvider first("one", &log);
    TextProvider empty("", &log);
    HZipWriter writer(false, out_);
    writer.AddEntry("a", 0, &first);
    writer.AddEntry("b", 0, &empty);
    EXPECT_TRUE(log.empty());
    writer.Finish();
    // Each provider is released before the next one is fetched, so the data of one entry at a time
    // is held. An entry without data goes through the same pair of calls.
    EXPECT_EQ(log, (std::vector<std::string>{"get one", "release one", "get ", "release "}));

    const std::string& b = out_.bytes;
    // The first entry takes its header, a 1-byte name, 3 bytes of data and a descriptor, so the
    // second starts at 50.
    const size_t second = 30 + 1 + 3 + 16;
    EXPECT_EQ(U32(b, second), 0x04034B50u);
    EXPECT_EQ(U16(b, second + 10), U16(b, 10));
    EXPECT_EQ(U16(b, second + 12), U16(b, 12));
    // The empty entry: CRC 0 and sizes 0 in its descriptor and central header.
    const size_t descriptor = second + 30 + 1;
    EXPECT_EQ(U32(b, descriptor + 4), 0u);
    EXPECT_EQ(U32(b, descriptor + 8), 0u);
    const size_t central = descriptor + 16;
    // Skips the first central header, which is 46 bytes and its 1-byte name.
    const size_t secondCentral = central + 46 + 1;
    EXPECT_EQ(U32(b, secondCentral), 0x02014B50u);
    EXPECT_EQ(U32(b, secondCentral + 16), 0u);
    EXPECT_EQ(U32(b, secondCentral + 20), 0u);
    EXPECT_EQ(U32(b, secondCentral + 42), second);
}

TEST_F(HZipWriterTest, JapaneseNamesAreWrittenInUtf8WithTheirFlag)
{
    TextProvider data("x");
    HZipWriter writer(false, out_);
    const std::string name = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt";  // 日本語.txt
    writer.AddEntry(name.c_str(), 0, &data);
    writer.Finish();
    const std::string& b = out_.bytes;
    // Bit 3 for the descriptor together with bit 11, which marks the name as UTF-8.
    EXPECT_EQ(U16(b, 6), 0x0808u);
    // The length counts bytes: three characters of 3 bytes and ".txt" make 13.
    EXPECT_EQ(U16(b, 26), name.size());
    EXPECT_EQ(b.substr(30, name.size()), name);
    const size_t central = 30 + name.size() + 1 + 16;
    EXPECT_EQ(U16(b, central + 8), 0x0808u);
    EXPECT_EQ(U16(b, central + 28), name.size());
    EXPECT_EQ(b.substr(central + 46, name.size()), name);
}

TEST_F(HZipWriterTest, LargeArchiveModeAddsTheZip64Records)
{
    TextProvider data("hello");
    HZipWriter writer(true, out_);
    writer.AddEntry("abc.txt", 0, &data);
    writer.Finish();
    const std::string& b = out_.bytes;
    // All ones in both size fields sends a reader to the extra field, which takes 20 bytes: a
    // 4-byte head with id 1 and length 16, then two 64-bit sizes. They are zero here because the
    // real ones follow in the descriptor.
    EXPECT_EQ(U32(b, 18), 0xFFFFFFFFu);
    EXPECT_EQ(U32(b, 22), 0xFFFFFFFFu);
    EXPECT_EQ(U16(b, 28), 20u);
    EXPECT_EQ(U16(b, 37), 0x0001u);
    EXPECT_EQ(U16(b, 39), 16u);
    EXPECT_EQ(U64(b, 41), 0u);
    EXPECT_EQ(U64(b, 49), 0u);
    EXPECT_EQ(b.substr(57, 5), "hello");
    // 30 + 7 + 20 + 5 = 62. The descriptor has 64-bit sizes in this mode and so takes 24 bytes
    // instead of 16.
    const size_t descriptor = 62;
    EXPECT_EQ(U32(b, descriptor), 0x08074B50u);
    EXPECT_EQ(U64(b, descriptor + 8), 5u);
    EXPECT_EQ(U64(b, descriptor + 16), 5u);
    const size_t central = descriptor + 24;
    EXPECT_EQ(U16(b, central + 4), 45u);
    EXPECT_EQ(U16(b, central + 6), 45u);
    EXPECT_EQ(U32(b, central + 20), 5u);
    // The sizes fit in 32 bits here, so the central header holds them directly and needs no extra
    // field.
    EXPECT_EQ(U16(b, central + 30), 0u);
    const size_t end64 = central + 46 + 7;
    EXPECT_EQ(U32(b, end64), 0x06064B50u);
    EXPECT_EQ(U64(b, end64 + 24), 1u);
    EXPECT_EQ(U64(b, end64 + 32), 1u);
    EXPECT_EQ(U64(b, end64 + 40), 53u);
    EXPECT_EQ(U64(b, end64 + 48), central);
    // The locator follows the 56-byte record and holds that record's own offset at its byte 8.
    EXPECT_EQ(U64(b, end64 + 56 + 8), end64);
    EXPECT_EQ(U32(b, end64 + 76 + 16), central);
    EXPECT_EQ(b.size(), end64 + 56 + 20 + 22);
}

TEST_F(HZipWriterTest, EntryLimitHoldsOnlyWithoutLargeArchiveMode)
{
    TextProvider data("");
    HZipWriter writer(false, out_);
    // The same name and provider are used for all entries, so duplicates have to be accepted.
    for (uint32_t i = 0; i < HZipWriter::kMaxEntries; ++i)
        writer.AddEntry("e", 0, &data);
    EXPECT_EQ(CodeOf([&] { writer.AddEntry("e", 0, &data); }), ServerError::Failed);
    // The refused entry must not be counted: the limit is 65535, the largest value of the 16-bit
    // count.
    EXPECT_EQ(writer.GetEntryCount(), 65535u);
    EXPECT_TRUE(out_.bytes.empty());

    MemoryOutput large;
    HZipWriter largeWriter(true, large);
    // The <= adds one entry more than the limit, 65536 in all.
    for (uint32_t i = 0; i <= HZipWriter::kMaxEntries; ++i)
        largeWriter.AddEntry("e", 0, &data);
    largeWriter.Finish();
    const std::string& b = large.bytes;
    const size_t end = b.size() - 22;
    // The 16-bit counts stay at their maximum, and the true count stands in the ZIP64 record,
    // found by stepping back over the 20-byte locator and the 56-byte record.
    EXPECT_EQ(U16(b, end + 8), 0xFFFFu);
    EXPECT_EQ(U16(b, end + 10), 0xFFFFu);
    const size_t end64 = end - 20 - 56;
    EXPECT_EQ(U32(b, end64), 0x06064B50u);
    EXPECT_EQ(U64(b, end64 + 32), 65536u);
}

TEST_F(HZipWriterTest, FailuresSurfaceFromFinish)
{
    // A stream that stops accepting bytes.
    TextProvider data("hello");
    // The local header with its name takes 37 bytes and fits, but the 5 bytes of data would reach
    // 42.
    out_.limit = 40;
    HZipWriter writer(false, out_);
    writer.AddEntry("abc.txt", 0, &data);
    EXPECT_EQ(CodeOf([&] { writer.Finish(); }), ServerError::Failed);

    // A provider that cannot produce its data.
    std::vector<std::string> log;
    TextProvider broken("x", &log, true);
    MemoryOutput other;
    HZipWriter second(false, other);
    second.AddEntry("x", 0, &broken);
    EXPECT_EQ(CodeOf([&] { second.Finish(); }), ServerError::ObjectNotFound);
    // There is no "release x": a provider whose GetData threw has nothing to give back.
    EXPECT_EQ(log, std::vector<std::string>{"get x"});
}

TEST_F(HZipWriterTest, StampComesFromTheInstalledClock)
{
    HZipWriter writer(false, out_);
    // The stamp can be read before any entry is added and before Finish.
    EXPECT_EQ(writer.GetDosDate(), kDosDate);
    EXPECT_EQ(writer.GetDosTime(), kDosTime);
    // Without an installed clock the current time is used, so only lower bounds can be checked.
    SetZipClock(nullptr);
    const HZipDateTime now = GetZipDateTime();
    EXPECT_GE(now.year, 2024);
    EXPECT_GE(now.month, 1);
}

}  // namespace
