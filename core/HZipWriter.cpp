/*
 * Builds a zip archive in two phases: AddEntry only queues names and providers, and Finish turns
 * the queue into bytes. Headers are assembled in memory as a Record and go out through
 * HZipWriter::Write, whose running byte count supplies the offsets stored in the archive.
 * WriteEntry leaves a CentralRecord behind for each entry, and WriteCentralDirectory replays these
 * as the closing index. Archive bytes must therefore go through Write; anything sent to the output
 * directly would shift the real positions away from the recorded ones.
 */
#include "core/HZipWriter.h"

#include <zlib.h>

#include <ctime>

#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HString.h"
#include "platform/PlatformStdout.h"

namespace {

class StdoutZipOutput : public HZipOutput {
public:
    bool Write(const void* data, size_t length) override { return platform::WriteStdout(data, length); }
    bool Flush() override { return platform::FlushStdout(); }
};

// Constant-initialised, so a clock installed by another file's static initialiser is not
// overwritten later.
HZipClock g_clock = nullptr;

// Little-endian record assembly.
class Record {
public:
    Record& U16(uint32_t value)
    {
        m_bytes.push_back(static_cast<unsigned char>(value & 0xFF));
        m_bytes.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
        return *this;
    }
    Record& U32(uint32_t value)
    {
        // Low half first: 0x04034B50 comes out as the bytes 50 4B 03 04.
        U16(value & 0xFFFF);
        return U16(value >> 16);
    }
    Record& U64(uint64_t value)
    {
        U32(static_cast<uint32_t>(value));
        return U32(static_cast<uint32_t>(value >> 32));
    }
    const unsigned char* Data() const { return m_bytes.data(); }
    size_t Size() const { return m_bytes.size(); }

private:
    std::vector<unsigned char> m_bytes;
};

constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kDescriptorSignature = 0x08074B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint16_t kFlagDescriptor = 0x0008;
// General purpose bit 11: the name is UTF-8.
constexpr uint16_t kFlagUtf8Name = 0x0800;
constexpr uint32_t kArchiveAttribute = 0x00000020;

}  // namespace

HZipOutput& GetStdoutZipOutput()
{
    // Built at the first call and kept until the program ends, so writers can hold it by
    // reference.
    static StdoutZipOutput output;
    return output;
}

void SetZipClock(HZipClock clock) { g_clock = clock; }

HZipDateTime GetZipDateTime()
{
    HZipDateTime now;
    if (g_clock != nullptr && g_clock(now))
        return now;
    time_t seconds = static_cast<time_t>(GetCurrentTimeStamp());
    struct tm fields {};
    // When no clock is set and the conversion fails, the defaults remain: 1980-01-01 00:00:00, the
    // start of the DOS date range.
    if (localtime_r(&seconds, &fields) != nullptr) {
        // struct tm counts years from 1900 and months from 0.
        now.year = fields.tm_year + 1900;
        now.month = fields.tm_mon + 1;
        now.day = fields.tm_mday;
        now.hour = fields.tm_hour;
        now.minute = fields.tm_min;
        now.second = fields.tm_sec;
    }
    return now;
}

HZipWriter::HZipWriter(bool largeArchive) : HZipWriter(largeArchive, GetStdoutZipOutput()) {}

HZipWriter::HZipWriter(bool largeArchive, HZipOutput& output) : m_large(largeArchive), m_output(output)
{
    const HZipDateTime now = GetZipDateTime();
    // Packs day in bits 0-4, month in bits 5-8 and years since 1980 above them: 2024-03-15 gives
    // 15 + 96 + 22528 = 22639. The time below keeps two-second steps: 13:45:31 gives 15 + 1440 +
    // 26624 = 28079.
    m_dosDate = static_cast<uint16_t>(now.day + now.month * 32 + (now.year - 1980) * 512);
    m_dosTime = static_cast<uint16_t>(now.second / 2 + now.minute * 32 + now.hour * 2048);
}

HZipWriter::~HZipWriter() = default;

void HZipWriter::AddEntry(const char* name, int compress, HZipDataProvider* provider)
{
    (void)compress;  // every entry is stored; no caller asks for deflate
    // Tested before the entry is added, so entry 65535 is still accepted and the next one throws.
    // This keeps the count within the 16-bit fields of the end record.
    if (!m_large && m_entryCount >= kMaxEntries)
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    Entry entry;
    // A name in Shift_JIS is read right only by Japanese Windows; a UTF-8 name
    // with its flag set is read by every current unzip. ASCII names need no flag.
    const HString text(name);
    entry.name = HByteString(text.GetText(), text.GetLength());
    // One byte of 0x80 or above is enough, since UTF-8 uses such bytes only for non-ASCII
    // characters. Otherwise the entry keeps its default flags.
    for (int i = 0; i < text.GetLength(); ++i)
        if (static_cast<unsigned char>(text.GetText()[i]) >= 0x80)
            entry.flags = kFlagDescriptor | kFlagUtf8Name;
    // U16 would cut a longer length, 65536 becoming 0, while all the name bytes still went out,
    // and a reader would lose its place.
    if (entry.name.GetLength() > 0xFFFF)
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    entry.provider = provider;
    m_entries.push_back(std::move(entry));
    ++m_entryCount;
}

void HZipWriter::Write(const void* bytes, size_t length)
{
    // Subtracting from the maximum avoids overflow in the test: at 4294967290 bytes written, 5
    // more fit and 6 throw.
    if (length > UINT32_MAX - m_byteCount)
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    // An empty write never reaches the output, so the null data pointer of an empty entry is
    // harmless.
    if (length > 0 && !m_output.Write(bytes, length))
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    m_byteCount += static_cast<uint32_t>(length);
}

// Neither the queue nor the central records are cleared afterwards, so call this once per writer.
void HZipWriter::Finish()
{
    for (const Entry& entry : m_entries)
        WriteEntry(entry);
    WriteCentralDirectory();
}

void HZipWriter::WriteEntry(const Entry& entry)
{
    CentralRecord record;
    // Taken before the header is written, because the central directory must point at the local
    // signature.
    record.offset = m_byteCount;
    record.name = entry.name;
    record.flags = entry.flags;

    const uint32_t nameLength = static_cast<uint32_t>(entry.name.GetLength());
    Record header;
    header.U32(kLocalSignature)
        .U16(20)
        .U16(entry.flags)
        .U16(0)
        .U16(m_dosTime)
        .U16(m_dosDate)
        .U32(0)
        .U32(m_large ? 0xFFFFFFFF : 0)
        .U32(m_large ? 0xFFFFFFFF : 0)
        .U16(nameLength)
        .U16(m_large ? 20 : 0);
    Write(header.Data(), header.Size());
    Write(entry.name.GetText(), nameLength);
    if (m_large) {
        Record extra;
        extra.U16(0x0001).U16(16).U64(0).U64(0);
        Write(extra.Data(), extra.Size());
    }

    const void* data = nullptr;
    int length = 0;
    // The local header and name are already out, so an exception from the provider leaves a
    // partial archive on the stream. It also passes without a ReleaseData call.
    entry.provider->GetData(&data, &length);
    // A negative length counts as empty; cast to size_t it would become enormous.
    if (length < 0)
        length = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    if (length > 0)
        crc = crc32(crc, static_cast<const Bytef*>(data), static_cast<uInt>(length));
    // Write throws on failure, so the provider's data is released before the exception travels on.
    try {
        Write(data, static_cast<size_t>(length));
    } catch (...) {
        entry.provider->ReleaseData();
        throw;
    }
    record.crc = static_cast<uint32_t>(crc);
    record.size = static_cast<uint64_t>(length);

    Record descriptor;
    descriptor.U32(kDescriptorSignature).U32(record.crc);
    if (m_large)
        descriptor.U64(record.size).U64(record.size);
    else
        descriptor.U32(static_cast<uint32_t>(record.size)).U32(static_cast<uint32_t>(record.size));
    try {
        Write(descriptor.Data(), descriptor.Size());
    } catch (...) {
        entry.provider->ReleaseData();
        throw;
    }
    entry.provider->ReleaseData();
    m_records.push_back(std::move(record));
}

void HZipWriter::WriteCentralDirectory()
{
    // With one three-byte entry "a.txt" in normal mode, the local part takes 30 + 5 + 3 + 16
    // bytes, so the directory starts at 54.
    const uint32_t directoryOffset = m_byteCount;
    uint64_t written = 0;
    for (const CentralRecord& record : m_records) {
        const uint32_t size =
            (m_large && (record.size >> 32) != 0) ? 0xFFFFFFFF : static_cast<uint32_t>(record.size);
        const uint32_t nameLength = static_cast<uint32_t>(record.name.GetLength());
        Record header;
        header.U32(kCentralSignature)
            .U16(m_large ? 45 : 20)
            .U16(m_large ? 45 : 10)
            .U16(record.flags)
            .U16(0)
            .U16(m_dosTime)
            .U16(m_dosDate)
            .U32(record.crc)
            .U32(size)
            .U32(size)
            .U16(nameLength)
            .U16(0)
            .U16(0)
            .U16(0)
            .U16(0)
            .U32(kArchiveAttribute)
            .U32(record.offset);
        Write(header.Data(), header.Size());
        Write(record.name.GetText(), nameLength);
        ++written;
    }
    // Measured before the end records go out, since they do not belong to the directory: 46 + 5 =
    // 51 bytes for a single "a.txt".
    const uint32_t directorySize = m_byteCount - directoryOffset;

    if (m_large) {
        const uint32_t zip64EndOffset = m_byteCount;
        Record end64;
        // The 44 counts what follows the size field itself: 56 bytes less the 4-byte signature and
        // the 8-byte size.
        end64.U32(kZip64EndSignature)
            .U64(44)
            .U16(45)
            .U16(45)
            .U32(0)
            .U32(0)
            .U64(written)
            .U64(written)
            .U64(directorySize)
            .U64(directoryOffset);
        Write(end64.Data(), end64.Size());
        Record locator;
        locator.U32(kZip64LocatorSignature).U32(0).U64(zip64EndOffset).U32(1);
        Write(locator.Data(), locator.Size());
    }

    // Only large mode can pass 65535. Without the cap, U16 would store 65536 entries as 0; the
    // true count is in the ZIP64 record.
    const uint32_t shortCount = written > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(written);
    Record end;
    end.U32(kEndSignature)
        .U16(0)
        .U16(0)
        .U16(shortCount)
        .U16(shortCount)
        .U32(directorySize)
        .U32(directoryOffset)
        .U16(0);
    Write(end.Data(), end.Size());
    // Buffered output may fail only here, so a failed flush counts as a failed archive.
    if (!m_output.Flush())
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
}
