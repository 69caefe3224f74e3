// HZipWriter: a zip archive streamed straight into the HTTP response.
//
// Entries are stored (method 0). Nothing is sought back: each entry's CRC-32
// and sizes follow its data in a data descriptor, and the central directory
// closes the archive. The data of an entry is asked of its provider only when
// the writer reaches it and released right after, so at most one entry's data
// is in memory at a time. Every entry carries the same modification stamp,
// the request's local date and time taken once at construction.
//
// Record layout (little-endian), in stream order: per entry local header,
// name, [ZIP64 extra], data, data descriptor; then the central headers with
// their names; [ZIP64 end record, ZIP64 locator]; the end record. Brackets
// mark what only large-archive mode writes.
//
// Local file header (30 bytes + name [+ 20 ZIP64 extra]):
// | off | size | field                      | value                              |
// |-----|------|----------------------------|------------------------------------|
// | 0   | 4    | signature                  | 0x04034B50                         |
// | 4   | 2    | version needed             | 20                                 |
// | 6   | 2    | flags                      | 0x0008 (sizes in the descriptor);  |
// |     |      |                            | 0x0808 for a non-ASCII (UTF-8) name|
// | 8   | 2    | method                     | 0                                  |
// | 10  | 2    | DOS time                   | the writer's stamp                 |
// | 12  | 2    | DOS date                   | the writer's stamp                 |
// | 14  | 4    | CRC-32                     | 0                                  |
// | 18  | 4    | compressed size            | 0; 0xFFFFFFFF large                |
// | 22  | 4    | uncompressed size          | 0; 0xFFFFFFFF large                |
// | 26  | 2    | name length n              |                                    |
// | 28  | 2    | extra length               | 0; 20 large                        |
// | 30  | n    | name                       | UTF-8 bytes, no terminator         |
// ZIP64 extra (large only): id 0x0001 (2), size 16 (2), sizes 0 (8 + 8).
//
// Data descriptor: 0x08074B50 (4), CRC-32 (4), compressed and uncompressed
// size (4 + 4; 8 + 8 in large mode, upper halves 0).
//
// Central directory header (46 bytes + name):
// | off | size | field                      | value                              |
// |-----|------|----------------------------|------------------------------------|
// | 0   | 4    | signature                  | 0x02014B50                         |
// | 4   | 2    | version made by            | 20; 45 large                       |
// | 6   | 2    | version needed             | 10; 45 large                       |
// | 8   | 2    | flags                      | as in the local header             |
// | 10  | 2    | method                     | 0                                  |
// | 12  | 2    | DOS time                   | as in the local header             |
// | 14  | 2    | DOS date                   | as in the local header             |
// | 16  | 4    | CRC-32                     | of the data                        |
// | 20  | 4    | compressed size            | data length                        |
// | 24  | 4    | uncompressed size          | data length                        |
// | 28  | 2    | name length n              |                                    |
// | 30  | 2    | extra length               | 0 (both modes)                     |
// | 32  | 2    | comment length             | 0                                  |
// | 34  | 2    | disk number start          | 0                                  |
// | 36  | 2    | internal attributes        | 0                                  |
// | 38  | 4    | external attributes        | 0x00000020 (archive)               |
// | 42  | 4    | local header offset        | 32-bit                             |
// | 46  | n    | name                       | as in the local header             |
//
// ZIP64 end of central directory record (large only, 56 bytes): 0x06064B50
// (4), rest size 44 (8), made by 45 (2), needed 45 (2), disk 0 (4), central
// directory disk 0 (4), entries on disk (8), total entries (8), central
// directory size (8), central directory offset (8, upper half 0).
// ZIP64 locator (large only, 20 bytes): 0x07064B50 (4), disk 0 (4), offset of
// the ZIP64 end record (8), disks 1 (4).
//
// End of central directory record (22 bytes): 0x06054B50 (4), disk 0 (2),
// central directory disk 0 (2), entries on disk (2) and total entries (2)
// (0xFFFF above 65535), central directory size (4), central directory offset
// (4), comment length 0 (2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/HByteString.h"

// Where an entry's bytes come from. The providers of the program
// (HZipMemoryProvider and its subclasses) derive from this.
class HZipDataProvider {
public:
    virtual ~HZipDataProvider() = default;
    // Produces the entry's bytes; they stay valid until ReleaseData. Throws
    // when they cannot be had.
    virtual void GetData(const void** data, int* length) = 0;
    // Frees what GetData produced.
    virtual void ReleaseData() = 0;
};

// The stream an archive goes to.
class HZipOutput {
public:
    virtual ~HZipOutput() = default;
    // Writes all bytes; false when fewer were written.
    virtual bool Write(const void* data, size_t length) = 0;
    virtual bool Flush() = 0;
};

// Standard output in its current mode (the caller switches it to binary
// before an archive is written).
HZipOutput& GetStdoutZipOutput();

// A local date and time.
struct HZipDateTime {
    int year = 1980;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The source of the archives' modification stamp: the system object's
// request date and time. core cannot see the system object, so it installs
// this hook when it is constructed. A clock that answers false, or none,
// leaves the local time of the program clock (GetCurrentTimeStamp).
using HZipClock = bool (*)(HZipDateTime& out);
void SetZipClock(HZipClock clock);
// The date and time the next writer will stamp its entries with.
HZipDateTime GetZipDateTime();

class HZipWriter {
public:
    // Entries a writer takes without large-archive mode.
    static constexpr uint32_t kMaxEntries = 65535;

    // An empty writer on standard output.
    explicit HZipWriter(bool largeArchive);
    // An empty writer on another stream (kept by reference).
    HZipWriter(bool largeArchive, HZipOutput& output);
    ~HZipWriter();

    HZipWriter(const HZipWriter&) = delete;
    HZipWriter& operator=(const HZipWriter&) = delete;

    // Appends an entry; nothing is written yet. The name (UTF-8) is stored as
    // it is, with the UTF-8 flag when it is not ASCII. compress is accepted for callers' sake but entries are
    // always stored. The provider is not owned and must outlive Finish.
    // HServerException 101 when the writer, not in large-archive mode,
    // already holds kMaxEntries entries, or when the name does not fit the
    // 16-bit name length.
    void AddEntry(const char* name, int compress, HZipDataProvider* provider);

    // Writes every entry in order, then the central directory; flushes.
    // HServerException 101 on a short write (the archive on the stream is
    // then incomplete); a provider's exception passes through.
    void Finish();

    uint64_t GetEntryCount() const { return m_entryCount; }
    uint32_t GetByteCount() const { return m_byteCount; }
    uint16_t GetDosTime() const { return m_dosTime; }
    uint16_t GetDosDate() const { return m_dosDate; }

    // Writes to the stream and counts the bytes; HServerException 101 when
    // fewer are written, or when the archive would pass the 32-bit offsets
    // of its records.
    void Write(const void* bytes, size_t length);

private:
    struct Entry {
        HByteString name;
        uint16_t flags = 0x0008;
        HZipDataProvider* provider = nullptr;
    };
    struct CentralRecord {
        HByteString name;
        uint16_t flags = 0x0008;
        uint32_t crc = 0;
        uint64_t size = 0;
        uint32_t offset = 0;
    };

    void WriteEntry(const Entry& entry);
    void WriteCentralDirectory();

    bool m_large;
    HZipOutput& m_output;
    uint32_t m_byteCount = 0;
    std::vector<Entry> m_entries;
    std::vector<CentralRecord> m_records;
    uint64_t m_entryCount = 0;
    uint16_t m_dosTime = 0;
    uint16_t m_dosDate = 0;
};
