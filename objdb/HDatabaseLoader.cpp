/*
 * Walks an object database record by record, checks what it reads and reports the findings as
 * events whose answers can stop the walk, remove a record or skip ahead. Run builds the databases
 * and hands them to Load, which opens the file once as a probe, has ReadHeader examine it, then
 * opens it again for the walk. The two derived loaders supply header reading, record reading,
 * checks, dump and copy for a heap file and for SQLite. Error text passes between the steps
 * through m_errorText, and m_openDamaged carries the reason of the latest failed open.
 */
#include "objdb/HDatabaseLoader.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "core/FileSystem.h"
#include "core/HDatabaseBuffer.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "core/ToolFunctions.h"
#include "objdb/ArchiveSettingsGuard.h"
#include "objdb/HDatabase.h"
#include "objdb/HObjectRegister.h"
#include "objdb/HOdbDatabase.h"
#include "objdb/HPersist.h"
#include "objdb/HSQLiteDatabase.h"
#include "platform/PlatformFault.h"
#include "platform/PlatformClock.h"

namespace {

constexpr uint32_t kOpenHeader = 0x8013;  // read-write, binary, deny all
constexpr uint32_t kOpenDump = 0x9013;    // create or truncate, read-write, binary, deny all
constexpr int32_t kMessageSize = 1024;
constexpr int32_t kMaxDumpNameLength = 1023;
// The smallest payload offset a record can have: behind the file header and
// the first block with the OID-tree header.
constexpr int32_t kLowestRecordOffset = 51;

void SetHException(HString& errorText, const HException& e)
{
    // One byte more than the size given to GetMessage, which leaves room for a terminator behind a
    // text of full length.
    char text[kMessageSize + 1];
    e.GetMessage(text, kMessageSize);
    errorText = text;
}

void SetLastSystemError(HString& errorText)
{
    char text[kMessageSize + 1];
    FormatLastError(text, kMessageSize);
    errorText = text;
}

// The error text for the exception being handled. The record, header and
// dump readers name an out-of-memory failure; the open and load helpers
// leave it to the last system error.
void SetCurrentException(HString& errorText, bool nameOutOfMemory)
{
    // The rethrow needs an exception in flight, so this may be called only from inside a catch
    // block; anywhere else the bare throw ends the process.
    try {
        throw;
    } catch (const HException& e) {
        SetHException(errorText, e);
    } catch (const std::bad_alloc& e) {
        if (nameOutOfMemory)
            errorText.Format("%s exception occured", e.what());
        else
            SetLastSystemError(errorText);
    } catch (const HThrownText& thrown) {
        errorText.Format("%s exception occured", thrown.GetText());
    } catch (...) {
        SetLastSystemError(errorText);
    }
}

// Assembles a little-endian word byte by byte, so neither the host's byte order nor the buffer's
// alignment matters: 34 00 00 00 in hex gives 52. The bytes are widened to unsigned first, because
// shifting a large top byte as a signed int could reach the sign bit.
int32_t DecodeInt32(const uint8_t* in)
{
    return static_cast<int32_t>(static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
                                (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24));
}

// Reads exactly count bytes at the file's position.
void ReadExact(HFile& file, void* buffer, int32_t count)
{
    // A count of zero or less reads nothing and is no error; a short read throws, so callers never
    // decode a partly filled buffer.
    if (count > 0 && file.Read(buffer, count) != count)
        throw HFileException(kFileErrorEndOfFile);
}

int32_t ReadInt32(HFile& file)
{
    uint8_t bytes[4];
    ReadExact(file, bytes, 4);
    return DecodeInt32(bytes);
}

// The length an archived string announces, in either form, from its first
// word; the current form needs two more bytes, read through more.
bool IsCurrentStringForm(int32_t word) { return static_cast<uint32_t>(word) + 0x20000u <= 0xFFFFu; }

// A word is in the current form when its upper half is 0xFFFE; adding 0x20000 then wraps to a
// value of at most 0xFFFF. Its lower half is the low 16 bits of the length, and the two bytes
// behind it are the high 16 bits. The word 0xFFFE0005 followed by 00 00 gives 5, followed by 01 00
// gives 65541.
int32_t CurrentFormLength(int32_t word, const uint8_t* high)
{
    return static_cast<int32_t>((static_cast<uint32_t>(high[0] | (high[1] << 8)) << 16) |
                                (static_cast<uint32_t>(word) & 0xFFFFu));
}

// Creates the directories of a dump path when they are missing.
bool PrepareDumpDirectory(const char* dumpPath)
{
    HString directory;
    // A path without a directory part needs nothing created, so this counts as success.
    if (!GetDirectoryName(HString(dumpPath), directory) || directory.IsEmpty())
        return true;
    return IsDirectory(directory.GetText()) || CreateDirectories(directory.GetText(), true);
}

// Puts the readable text first and the raw payload bytes behind it, replacing an earlier file of
// that name. A null or empty payload leaves a file of text alone.
bool WriteDumpFile(const char* dumpPath, const HString& text, const void* payload, int32_t payloadSize)
{
    HFile file;
    if (!file.Open(dumpPath, kOpenDump))
        return false;
    file.Write(text.GetText(), text.GetLength());
    if (payload != nullptr && payloadSize > 0)
        file.Write(payload, payloadSize);
    file.Close();
    return true;
}

// SQLite keeps the numbers of its file header with the high byte first, the reverse of the words
// that DecodeInt32 reads.
uint32_t DecodeBigEndian32(const uint8_t* in)
{
    return (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
           (static_cast<uint32_t>(in[2]) << 8) | static_cast<uint32_t>(in[3]);
}

// The SQLite file header against the file's length. A file cut short can
// still pass the integrity check when only free pages were lost, yet it is
// not the file that was written: its header counts the pages it had.
bool CheckSQLiteFileLength(const char* path, HString& errorText)
{
    constexpr int32_t kHeaderSize = 100;
    HFile file;
    if (!file.Open(path, kFileRead | kFileShareDenyNone | kFileBinary))
        return true;  // the open below names the reason
    const int64_t length = static_cast<int64_t>(file.GetLength());
    uint8_t header[kHeaderSize] = {};
    // A file under 100 bytes is not read at all; the zero count then takes the same exit as a read
    // that came up short.
    const int32_t got = length >= kHeaderSize ? file.Read(header, kHeaderSize) : 0;
    file.Close();
    if (got < kHeaderSize) {
        errorText = "Database is corrupted: the file is shorter than its header";
        return false;
    }
    // The array's size includes the closing NUL, which belongs to SQLite's 16-byte signature, so
    // memcmp covers all 16 bytes.
    static const char kMagic[] = "SQLite format 3";
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0) {
        errorText = "Database is corrupted: the file is not a database";
        return false;
    }
    // The page size is a two-byte big-endian number. 65536 does not fit into it and is stored as
    // 1, hence the special case for bytes 00 01; bytes 10 00 in hex give 4096.
    const uint32_t pageSize = header[16] == 0 && header[17] == 1 ? 65536u : (header[16] << 8 | header[17]);
    const uint32_t pages = DecodeBigEndian32(header + 28);
    // The page count is valid only while the change counter matches it.
    const bool countValid = pages > 0 && std::memcmp(header + 24, header + 92, 4) == 0;
    // The product is taken in 64 bits, since large files pass the 32-bit range. With 10 pages of
    // 4096 bytes the file must have at least 40960 bytes; a longer one is accepted, as is one
    // whose page count is not valid.
    if (countValid && length < static_cast<int64_t>(pages) * pageSize) {
        errorText.Format("Database is corrupted: the file is shorter than its %u pages", pages);
        return false;
    }
    return true;
}

// What the walk does on the handler's answer about a record: stop, remove
// the record and go to the next one, go to the next one, or go on with it.
enum class AnswerStep { kStop, kNextRecord, kGoOn };

// Turns a handler's answer into the next step and carries out a removal on the spot. The removal
// is also counted, because Load commits only if that counter is above zero. An answer other than
// stop, remove or skip means go on.
AnswerStep FollowAnswer(int32_t answer, HDatabase* source, uint32_t oid, LoaderCounters& counters)
{
    if (answer == HDatabaseLoader::kAnswerStop)
        return AnswerStep::kStop;
    if (answer == HDatabaseLoader::kAnswerRemove) {
        source->RemoveOID(oid);
        ++counters.removed;
        return AnswerStep::kNextRecord;
    }
    return answer == HDatabaseLoader::kAnswerSkip ? AnswerStep::kNextRecord : AnswerStep::kGoOn;
}

// The data of an event that hands the handler a structure.
LoaderEventData PointerEventData(int32_t pointerKind, const void* pointer)
{
    // Only the address is stored, so the structure must outlive the RaiseEvent call it is meant
    // for. Load meets this with local variables of its own.
    LoaderEventData data;
    data.kind = LoaderEventData::kPointer;
    data.pointerKind = pointerKind;
    data.pointer = pointer;
    return data;
}

// The bits of a record's checks that both kinds of file share: 0x04 the
// record names another OID, 0x08 its class name is empty or holds a NUL.
int32_t CheckRecordNaming(const LoaderRecordInfo& info, uint32_t oid)
{
    // The bits add up, so a record with a foreign OID and an empty class name gives 0x0C. The NUL
    // search runs over the stated length, as a C string function would stop at the very byte it is
    // to find.
    int32_t bits = 0;
    if (info.oid != oid)
        bits |= 0x04;
    if (info.className.IsEmpty() ||
        std::memchr(info.className.GetText(), 0, static_cast<size_t>(info.className.GetLength())) != nullptr)
        bits |= 0x08;
    return bits;
}

}  // namespace

// ---------------------------------------------------------------------------
// The walk

bool HDatabaseLoader::SetHandler(int32_t event, HDatabaseLoaderEventHandler* handler)
{
    // Event numbers start at 1 and slots at 0, so event n lives in slot n - 1. A null handler
    // clears its slot, and a number out of range changes nothing.
    if (event == kEventAll) {
        for (auto& slot : m_handlers)
            slot = handler;
        return true;
    }
    if (event < 1 || event > kEventCount)
        return false;
    m_handlers[event - 1] = handler;
    return true;
}

// An event without a handler, or with a number outside the table, yields the answer 0. The
// handler's own answer is passed back unchanged for the caller to interpret.
int32_t HDatabaseLoader::RaiseEvent(int32_t event, HDatabase* database, uint32_t oid, const LoaderEventData& data)
{
    if (event < 1 || event > kEventCount || m_handlers[event - 1] == nullptr)
        return 0;
    return m_handlers[event - 1]->OnEvent(this, event, database, oid, data);
}

bool HDatabaseLoader::TryOpen(HDatabase* database, const char* path, int32_t mode, bool create, HString& errorText)
{
    // Cleared before the attempt, so a flag from an earlier open cannot colour this one. Load
    // reads it after a failure to choose between the bad-header and the cannot-open event; an open
    // that fails by exception leaves it false.
    m_openDamaged = false;
    try {
        HFileException cause(kFileErrorNone);
        const bool opened =
            create ? database->Create(path, mode, &cause) : database->Open(path, mode, &cause, kOpenWaitSeconds);
        if (opened)
            return true;
        m_openDamaged = cause.GetCause() == kFileErrorInvalidFile;
        // The database's own message comes first; the text of the file exception fills in only
        // when there is none.
        errorText = database->GetErrorMessage();
        if (errorText.IsEmpty())
            SetHException(errorText, cause);
    } catch (...) {
        SetCurrentException(errorText, false);
    }
    return false;
}

// Proves that a record can be turned into an object by loading it and handing it straight back.
// Exceptions end here as a false result, so one broken record does not end the walk.
bool HDatabaseLoader::TryLoadObject(HDatabase* database, uint32_t oid, HString& errorText)
{
    try {
        ArchiveSettingsGuard guard;
        HPersist* object = database->LoadObject(oid);
        if (object == nullptr) {
            // No exception means no message, so the text is cleared; otherwise the handler would
            // find the one left by an earlier record.
            errorText.Release();
            return false;
        }
        database->UnloadObject(object);
        return true;
    } catch (...) {
        SetCurrentException(errorText, false);
    }
    return false;
}

// Returns true only if the walk reached its end without a problem. A stop answer gives false at
// whichever stage it comes, even if no fault was found.
bool HDatabaseLoader::Load(const char* path, HDatabase* source, HDatabase*, int32_t flags)
{
    m_errorText.Release();
    // The path is kept in the member because the event data points into its text for the start,
    // no-file events. A null path becomes an empty string first.
    m_path = path != nullptr ? path : "";
    LoaderEventData pathData;
    pathData.kind = LoaderEventData::kText;
    pathData.text = m_path.GetText();
    if (RaiseEvent(kEventStart, nullptr, 0, pathData) == kAnswerStop)
        return false;

    if (!IsFile(m_path.GetText())) {
        SetLastSystemError(m_errorText);
        RaiseEvent(kEventNoFile, nullptr, 0, pathData);
        return false;
    }

    HFileStatus status;
    // A failed status query does not end the run. The size of -1 then makes the size checks of
    // both loaders fail, since no offset or capacity fits: heap records get bit 0x01, SQLite
    // records bit 0x02.
    if (GetFileStatus(m_path.GetText(), status) != 0)
        status.size = -1;
    const int32_t fileSize = status.size;
    LoaderEventData statusData = PointerEventData(LoaderEventData::kFileStatus, &status);
    if (RaiseEvent(kEventFileStatus, nullptr, 0, statusData) == kAnswerStop)
        return false;

    const LoaderEventData none;
    // A file the engine finds damaged (not a database, malformed, shorter
    // than its header) is a bad header, not a file held by someone else.
    if (!TryOpen(source, m_path.GetText(), HDatabase::kModeReadOnly, false, m_errorText)) {
        RaiseEvent(m_openDamaged ? kEventBadHeader : kEventCannotOpen, nullptr, 0, none);
        return false;
    }
    // The probe has to be closed before ReadHeader, which opens the path by itself; the heap-file
    // reader asks for exclusive access and would collide with a handle still held here.
    source->Close();

    LoaderHeader header;
    int32_t errorCode = 0;
    if (!ReadHeader(m_path.GetText(), header, m_errorText, errorCode)) {
        // Only the SQLite reader sets kErrorLocked. The heap-file reader leaves the code at 0, so
        // its failures are raised as a bad header.
        RaiseEvent(errorCode == kErrorLocked ? kEventCannotOpen : kEventBadHeader, nullptr, 0, none);
        return false;
    }
    LoaderEventData headerData = PointerEventData(LoaderEventData::kHeader, &header);
    if (RaiseEvent(kEventHeader, nullptr, 0, headerData) == kAnswerStop)
        return false;

    // From here the database stays open through the walk, since the record readers, the test load
    // and the removals all work through it.
    if (!TryOpen(source, m_path.GetText(), 2, false, m_errorText)) {
        RaiseEvent(m_openDamaged ? kEventBadHeader : kEventCannotOpen, nullptr, 0, none);
        return false;
    }
    if (RaiseEvent(kEventOpenedForWalk, source, 0, none) == kAnswerStop)
        return false;

    LoaderCounters counters;
    // OID 0 is never visited and serves as the end mark. The last OID is asked for again on each
    // round, and what lies between two OIDs is up to NextWalkOID: the base class counts up by one,
    // the heap-file loader follows its tree.
    for (uint32_t oid = NextWalkOID(source, 0); oid != 0 && oid <= source->GetLastOID();
         oid = NextWalkOID(source, oid)) {
        LoaderRecordInfo info;
        // The result is 1 for a record that was read, 0 for an OID without a record and -1 for a
        // record that could not be read. An OID without a record is passed over uncounted; after
        // -1, info may hold just the fields read up to the failure.
        const int32_t found = ReadRecordHeader(source, oid, info, m_errorText);
        if (found == 0)
            continue;
        ++counters.records;

        LoaderEventData recordData = PointerEventData(LoaderEventData::kRecordInfo, &info);

        // An unreadable record gets no check bits, because its fields may be incomplete. That is
        // why the branches below test found as well as bits.
        const int32_t bits = found == 1 ? CheckRecord(info, oid, fileSize) : 0;
        if (found == 1 && bits == 0) {
            // A sound record goes on to the test load whatever else the
            // handler answers.
            if (RaiseEvent(kEventRecordSound, source, oid, recordData) == kAnswerStop)
                return false;
        } else {
            // Counted before the handler answers, so a record that is then removed still makes
            // Load return false.
            ++counters.problems;
            int32_t answer;
            if (found == 1) {
                recordData.extra = bits;
                answer = RaiseEvent(kEventRecordProblems, source, oid, recordData);
            } else {
                answer = RaiseEvent(kEventRecordUnreadable, source, oid, recordData);
            }
            const AnswerStep step = FollowAnswer(answer, source, oid, counters);
            if (step == AnswerStep::kStop)
                return false;
            if (step == AnswerStep::kNextRecord)
                continue;
        }

        if ((flags & kFlagTestLoad) != 0) {
            // recordData is used again for the load events, and extra may still hold check bits
            // from the problem event, such as 0x0C.
            recordData.extra = 0;
            int32_t answer;
            if (TryLoadObject(source, oid, m_errorText)) {
                answer = RaiseEvent(kEventLoadSucceeded, source, oid, recordData);
            } else {
                // A record that failed the checks and was let through by the handler is counted a
                // second time here, so one record can add 2 to the problems.
                ++counters.problems;
                answer = RaiseEvent(kEventLoadFailed, source, oid, recordData);
            }
            // Last of the record's steps: a removal or a skip ends it too.
            if (FollowAnswer(answer, source, oid, counters) == AnswerStep::kStop)
                return false;
        }
    }

    // Removals are committed together once the walk is over, and this has to come before Close.
    // Without a removal the commit is left out.
    if (counters.removed > 0)
        source->Commit(1);
    source->Close();
    LoaderEventData counterData = PointerEventData(LoaderEventData::kCounters, &counters);
    RaiseEvent(kEventFinished, nullptr, 0, counterData);
    return counters.problems == 0;
}

// Adding 1 to the largest OID wraps to 0, which ends the walk in Load.
uint32_t HDatabaseLoader::NextWalkOID(HDatabase*, uint32_t oid) { return oid + 1; }

bool HDatabaseLoader::Run(const char* path, int32_t flags)
{
    // The file's own check: the files the process declares it writes are
    // not this run's.
    HSQLiteDatabase::UndeclaredScope undeclared;
    // Both databases are declared after the scope object and are therefore destroyed before it,
    // whichever return is taken. NewDatabase allocates without throwing, so lack of memory shows
    // as a null pointer.
    std::unique_ptr<HDatabase> source(NewDatabase());
    std::unique_ptr<HDatabase> target(NewDatabase());
    if (!source || !target) {
        m_errorText = "Out of memory";
        return false;
    }
    return Load(path, source.get(), target.get(), flags);
}

// ---------------------------------------------------------------------------
// Heap file

HOdbDatabaseLoader::HOdbDatabaseLoader() : m_longestClassName(HObjectRegisterBase::GetLongestClassNameLength()) {}

HDatabase* HOdbDatabaseLoader::NewDatabase()
{
    return new (std::nothrow) HOdbDatabase(HOdbDatabase::kDefaultGrowthStep, CIDTree::kPageSize);
}

// Reads the first 56 bytes in one go and decodes the first 52: four state bytes, then twelve
// little-endian words from offset 4 to the trailer at 48. A file with fewer than 56 bytes fails as
// an unexpected end of file.
bool HOdbDatabaseLoader::ReadHeader(const char* path, LoaderHeader& header, HString& errorText, int32_t& errorCode)
{
    errorCode = 0;
    header = LoaderHeader();
    try {
        HFile file;
        HFileException cause(kFileErrorNone);
        if (!file.Open(path, kOpenHeader, &cause)) {
            SetHException(errorText, cause);
            return false;
        }
        uint8_t bytes[56];
        const int32_t got = file.Read(bytes, static_cast<int32_t>(sizeof bytes));
        file.Close();
        if (got != static_cast<int32_t>(sizeof bytes))
            throw HFileException(kFileErrorEndOfFile);
        std::memcpy(header.state, bytes, 4);
        header.treeOffset = DecodeInt32(bytes + 4);
        header.freeHead = DecodeInt32(bytes + 8);
        header.reserved = DecodeInt32(bytes + 12);
        header.blockSize = DecodeInt32(bytes + 16);
        header.previousLink = DecodeInt32(bytes + 20);
        header.nextLink = DecodeInt32(bytes + 24);
        header.treeZero = DecodeInt32(bytes + 28);
        header.liveCount = static_cast<uint32_t>(DecodeInt32(bytes + 32));
        header.lastOID = static_cast<uint32_t>(DecodeInt32(bytes + 36));
        header.rootOffset = DecodeInt32(bytes + 40);
        header.rootLevel = DecodeInt32(bytes + 44);
        header.trailer = DecodeInt32(bytes + 48);
        // The header is already filled in at this point, so the caller has the values even though
        // the file is turned down.
        if (header.state[2] != 0) {
            errorText = "Miss committed.";
            return false;
        }
        return true;
    } catch (...) {
        SetCurrentException(errorText, true);
    }
    return false;
}

// Lets the tree name the next key, so gaps between OIDs cost no lookup each. A database that is
// not an open heap file falls back to plain counting.
uint32_t HOdbDatabaseLoader::NextWalkOID(HDatabase* database, uint32_t oid)
{
    auto* odb = dynamic_cast<HOdbDatabase*>(database);
    // The largest OID goes to the base version, whose wrap to 0 ends the walk; oid + 1 below would
    // otherwise restart the search at 0.
    if (odb == nullptr || !odb->IsOpen() || oid == UINT32_MAX)
        return HDatabaseLoader::NextWalkOID(database, oid);
    try {
        return odb->GetTree().NextKey(oid + 1);
    } catch (const HException&) {
        // A page on the way cannot be read: the next number in turn, whose
        // record read then reports the damage.
        return oid + 1;
    }
}

// Finds a record through the OID tree and reads the three words in front of its payload. Both
// ReadRecordHeader and Dump start here; it returns 1, 0 or -1 with the meanings Load expects, and
// resets info first, so nothing survives from another record.
int32_t HOdbDatabaseLoader::ReadBlockHeader(HDatabase* database, uint32_t oid, LoaderRecordInfo& info,
                                            HString& errorText)
{
    info = LoaderRecordInfo();
    auto* odb = dynamic_cast<HOdbDatabase*>(database);
    if (odb == nullptr || !odb->IsOpen()) {
        errorText = "Not an open heap-file database";
        return -1;
    }
    try {
        const int32_t offset = odb->GetTree().Lookup(oid);
        if (offset == -1)
            return 0;
        info.payloadOffset = offset;
        // An offset too small for a block leaves the block words 0; the
        // record check reports it.
        if (offset >= HOdbHeap::kPayloadOffset && offset <= odb->GetHeap().GetEnd()) {
            // The seek moves the position of the same file that ReadInt32 reads from, so the three
            // reads must follow it directly and in this order.
            odb->GetHeap().Seek(offset - HOdbHeap::kPayloadOffset, 0);
            HFile& file = odb->GetFile();
            info.blockSize = ReadInt32(file);
            info.previousLink = ReadInt32(file);
            info.nextLink = ReadInt32(file);
        }
        return 1;
    } catch (...) {
        SetCurrentException(errorText, true);
    }
    return -1;
}

int32_t HOdbDatabaseLoader::ReadRecordHeader(HDatabase* database, uint32_t oid, LoaderRecordInfo& info,
                                             HString& errorText)
{
    const int32_t found = ReadBlockHeader(database, oid, info, errorText);
    if (found != 1)
        return found;
    // The plain cast holds because ReadBlockHeader returned 1, which it does only after its own
    // dynamic_cast to this type succeeded.
    auto* odb = static_cast<HOdbDatabase*>(database);
    try {
        HFile& file = odb->GetFile();
        odb->GetHeap().Seek(info.payloadOffset, 0);
        // A payload opens with its capacity, its OID and the class name as an archived string, so
        // these reads depend on their order.
        info.capacity = ReadInt32(file);
        info.oid = static_cast<uint32_t>(ReadInt32(file));
        const int32_t word = ReadInt32(file);
        int32_t length = word;
        if (IsCurrentStringForm(word)) {
            uint8_t high[2];
            ReadExact(file, high, 2);
            length = CurrentFormLength(word, high);
        }
        info.classNameLength = length;
        // Checked before the buffer is allocated, so a damaged length cannot ask for a huge one.
        // The upper limit is the longest class name the object register knows. The fields read so
        // far stay in info for the event about the unreadable record.
        if (length <= 0 || length > m_longestClassName) {
            errorText.Format("Invalid class name length %d, OID=%d", length, static_cast<int32_t>(info.oid));
            return -1;
        }
        std::vector<char> name(static_cast<size_t>(length));
        ReadExact(file, name.data(), length);
        info.className.Assign(name.data(), length);
        // A block size that points past the file leaves the trailer 0; the
        // record check reports the block.
        const int64_t trailerAt = static_cast<int64_t>(info.payloadOffset) + info.blockSize;
        // The trailer is the word at payload offset plus block size. With offset 100 and block
        // size 50 it takes bytes 150 to 153, so the heap must reach 154; the 64-bit sum keeps a
        // damaged size from wrapping past this test.
        if (info.blockSize > 0 && trailerAt + 4 <= odb->GetHeap().GetEnd()) {
            odb->GetHeap().Seek(static_cast<int32_t>(trailerAt), 0);
            info.trailer = ReadInt32(file);
        }
        return 1;
    } catch (...) {
        SetCurrentException(errorText, true);
    }
    return -1;
}

// Collects all faults instead of stopping at the first. Besides the shared naming bits, 0x01 is a
// payload offset out of range, 0x02 a bad capacity, 0x10 a bad block size, 0x20 a link that is not
// 0 and 0x40 a trailer that does not match.
int32_t HOdbDatabaseLoader::CheckRecord(const LoaderRecordInfo& info, uint32_t oid, int32_t fileSize)
{
    const int64_t size = fileSize;
    int32_t bits = 0;
    // The bound itself is flagged too: 51 fails and 52 is the first offset to pass.
    if (info.payloadOffset <= kLowestRecordOffset || info.payloadOffset >= size)
        bits |= 0x01;
    // The 4 stands for the trailer word behind the block. A record at offset 100 with capacity 40
    // needs a file of at least 144 bytes and a block of at least 40, since the block may be larger
    // than its record but never smaller.
    if (info.capacity <= 0 || info.capacity > kMaxRecordSize ||
        static_cast<int64_t>(info.payloadOffset) + info.capacity + 4 > size || info.blockSize < info.capacity)
        bits |= 0x02;
    bits |= CheckRecordNaming(info, oid);
    if (info.blockSize <= 0 || info.blockSize > size)
        bits |= 0x10;
    if (info.previousLink != 0 || info.nextLink != 0)
        bits |= 0x20;
    // The trailer repeats the offset where the block starts, which is the payload offset less
    // kPayloadOffset. A trailer that could not be read stays 0 and fails here, unless the payload
    // sits exactly at kPayloadOffset.
    if (static_cast<int64_t>(info.trailer) + HOdbHeap::kPayloadOffset != info.payloadOffset)
        bits |= 0x40;
    return bits;
}

// Writes what can be read of a record, however damaged, as two lines of numbers followed by the
// raw block contents. It avoids ReadRecordHeader, which gives up on a bad name length, and decodes
// the payload by itself.
bool HOdbDatabaseLoader::Dump(const char* dumpPath, HDatabase* database, uint32_t oid, HString& errorText)
{
    auto* odb = dynamic_cast<HOdbDatabase*>(database);
    if (odb == nullptr || !odb->IsOpen() || dumpPath == nullptr) {
        errorText = "Not an open heap-file database";
        return false;
    }
    HFile& file = odb->GetFile();
    // Stays -1 until the position is known, which tells the end of the method whether there is one
    // to restore.
    int32_t position = -1;
    bool written = false;
    try {
        position = file.GetPosition();
        LoaderRecordInfo info;
        if (ReadBlockHeader(database, oid, info, errorText) == 1) {
            std::vector<char> payload;
            // The block size may be damaged, so it is tested against the record limit and the
            // heap's end before it sizes a buffer. If it fails, the payload stays empty and only
            // the text is written.
            if (info.blockSize > 0 && info.blockSize <= kMaxRecordSize &&
                static_cast<int64_t>(info.payloadOffset) + info.blockSize <= odb->GetHeap().GetEnd()) {
                payload.resize(static_cast<size_t>(info.blockSize));
                odb->GetHeap().Seek(info.payloadOffset, 0);
                const int32_t got = file.Read(payload.data(), info.blockSize);
                // A short read keeps the bytes that did arrive.
                payload.resize(got > 0 ? static_cast<size_t>(got) : 0);
            }
            // The record's header words, as far as the payload holds them.
            if (payload.size() >= 12) {
                const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data());
                info.capacity = DecodeInt32(bytes);
                info.oid = static_cast<uint32_t>(DecodeInt32(bytes + 4));
                const int32_t word = DecodeInt32(bytes + 8);
                int32_t length = word;
                size_t nameStart = 12;
                // With only 12 or 13 bytes the two high length bytes are missing, and the raw word
                // stands as the length. In the current form it is negative, 0xFFFE0005 being
                // -131067, so the name is left out below.
                if (IsCurrentStringForm(word) && payload.size() >= 14) {
                    length = CurrentFormLength(word, bytes + 12);
                    nameStart = 14;
                }
                info.classNameLength = length;
                // The limit is the fixed 1023 and not the longest registered name, so a dump can
                // show names that ReadRecordHeader rejects. The test for at least 1 comes first,
                // because the cast would turn a negative length into a huge one.
                if (length >= 1 && length <= kMaxDumpNameLength && nameStart + static_cast<size_t>(length) <= payload.size())
                    info.className.Assign(payload.data() + nameStart, length);
            }
            const int64_t trailerAt = static_cast<int64_t>(info.payloadOffset) + info.blockSize;
            if (info.blockSize > 0 && trailerAt + 4 <= odb->GetHeap().GetEnd()) {
                odb->GetHeap().Seek(static_cast<int32_t>(trailerAt), 0);
                uint8_t trailer[4];
                if (file.Read(trailer, 4) == 4)
                    info.trailer = DecodeInt32(trailer);
            }
            if (!PrepareDumpDirectory(dumpPath)) {
                SetLastSystemError(errorText);
            } else {
                HString text;
                // The first line holds the block's words, the second the record's, and an empty
                // line parts them from the raw bytes. The name is escaped because a damaged one
                // can hold any byte.
                text.Format("%d/%d/%d/%d\n%d/%d/%d/%s(%d)\n\n", info.blockSize, info.previousLink, info.nextLink,
                            info.trailer, info.payloadOffset, info.capacity, static_cast<int32_t>(info.oid),
                            EscapeNonAlnumHex(info.className).GetText(), info.classNameLength);
                written = WriteDumpFile(dumpPath, text, payload.data(), static_cast<int32_t>(payload.size()));
                if (!written)
                    SetLastSystemError(errorText);
            }
        }
    } catch (...) {
        SetCurrentException(errorText, true);
        written = false;
    }
    try {
        // Puts the file back where the caller had it, whether or not the dump worked. A failure to
        // do so is dropped and does not change the result.
        if (position >= 0)
            file.Seek(position, 0);
    } catch (const HException&) {
    }
    return written;
}

// Copies a payload byte for byte into a newly allocated block of the target and enters it there
// under the same OID. The offset, capacity and OID in info must come from an earlier read of the
// source record.
bool HOdbDatabaseLoader::CopyRecord(HDatabase* source, const LoaderRecordInfo& info, HDatabase* target,
                                    HDatabaseBuffer& buffer, HString& errorText)
{
    auto* from = dynamic_cast<HOdbDatabase*>(source);
    auto* to = dynamic_cast<HOdbDatabase*>(target);
    if (from == nullptr || to == nullptr || !from->IsOpen() || !to->IsWritable()) {
        errorText = "Not an open heap-file database";
        return false;
    }
    try {
        const int32_t offset = to->GetHeap().Allocate(info.capacity);
        // The three conditions run in order: the OID has to be in the target's tree before its
        // offset can be set, and neither is tried without a block.
        if (offset == -1 || !to->GetTree().InsertOID(info.oid) || !to->GetTree().SetOffset(info.oid, offset))
            return false;
        from->GetHeap().Seek(info.payloadOffset, 0);
        const int32_t got = buffer.ReadFrom(from->GetFile(), info.capacity);
        if (got != info.capacity)
            throw HFileException(kFileErrorEndOfFile);
        buffer.SetPosition(info.capacity);
        to->GetHeap().Seek(offset, 0);
        buffer.WriteTo(to->GetFile());
        return true;
    } catch (...) {
        SetCurrentException(errorText, true);
    }
    return false;
}

// ---------------------------------------------------------------------------
// SQLite

HDatabase* HSQLiteDatabaseLoader::NewDatabase() { return new (std::nothrow) HSQLiteDatabase(); }

// Checks the whole file with SQLite's integrity check and then fills just the live count and the
// last OID; the block and tree fields have no counterpart here.
bool HSQLiteDatabaseLoader::ReadHeader(const char* path, LoaderHeader& header, HString& errorText,
                                       int32_t& errorCode)
{
    errorCode = 0;
    header = LoaderHeader();
    HSQLiteDatabase::ConfigureMemory();
    errorText.Release();
    if (!CheckSQLiteFileLength(path, errorText))
        return false;
    sqlite3* connection = nullptr;
    sqlite3_stmt* statement = nullptr;
    bool ok = false;
    // The loop runs once and exists for its breaks: every failure after this point leaves through
    // the same cleanup below.
    do {
        // Without the create flag a missing file is an error and not a new empty database. SQLite
        // may hand out a connection even when the open fails, so it is closed below in either
        // case.
        if (sqlite3_open_v2(path, &connection, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            errorText = "Failed to open database";
            break;
        }
        sqlite3_exec(connection, "PRAGMA cell_size_check = ON", nullptr, nullptr, nullptr);
        // Another process may hold the file for a while, and take it again
        // between two reads here: every read waits for it, and all of them
        // read one state of the file (one read transaction).
        sqlite3_busy_timeout(connection, kLockWaitSeconds * 1000);
        // A plain BEGIN takes no lock yet; the read transaction starts with the first read, which
        // is the integrity check.
        int rc = sqlite3_exec(connection, "BEGIN", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_prepare_v2(connection, "PRAGMA integrity_check", -1, &statement, nullptr);
        platform::FaultStep("loader.header");
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(statement);
            // A row is the good outcome of a step, so it is folded into SQLITE_OK and one test
            // below covers both the preparation and the step.
            if (rc == SQLITE_ROW)
                rc = SQLITE_OK;
        }
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            errorCode = kErrorLocked;
            errorText = "Database is locked";
            break;
        }
        // Leaves the text empty on purpose of the cleanup below, which then supplies the general
        // message.
        if (rc != SQLITE_OK)
            break;
        // The check answers with a single row "ok" for an intact file and otherwise with rows that
        // describe faults; the first of them goes into the message.
        const char* first = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        if (first == nullptr || std::strcmp(first, "ok") != 0) {
            errorText.Format("Database is corrupted %s", first != nullptr ? first : "");
            break;
        }
        sqlite3_finalize(statement);
        // Set to null after finalizing, so a break before the next prepare does not finalize the
        // same statement twice.
        statement = nullptr;

        if (sqlite3_prepare_v2(connection, "SELECT COUNT(*) FROM kr_main", -1, &statement, nullptr) != SQLITE_OK ||
            sqlite3_step(statement) != SQLITE_ROW)
            break;
        header.liveCount = static_cast<uint32_t>(sqlite3_column_int64(statement, 0));
        sqlite3_finalize(statement);
        statement = nullptr;

        // SQLite keeps the highest number an AUTOINCREMENT table has handed out here, so the last
        // OID can lie above the largest one still present. If the table has no row here, the
        // header read fails.
        if (sqlite3_prepare_v2(connection, "SELECT seq FROM SQLITE_SEQUENCE WHERE name='kr_main'", -1, &statement,
                               nullptr) != SQLITE_OK ||
            sqlite3_step(statement) != SQLITE_ROW)
            break;
        header.lastOID = static_cast<uint32_t>(sqlite3_column_int64(statement, 0));
        ok = true;
    } while (false);
    // Finalizing or closing a null pointer does nothing, so the early breaks need no tests.
    // Closing the connection also ends the transaction opened above.
    sqlite3_finalize(statement);
    sqlite3_close_v2(connection);
    if (!ok && errorText.IsEmpty())
        errorText = "Failed to load database";
    return ok;
}

// SQLite records have no block around them, so there is nothing to read and info stays as it was.
int32_t HSQLiteDatabaseLoader::ReadBlockHeader(HDatabase*, uint32_t, LoaderRecordInfo&, HString&) { return 1; }

// Reads the record by loading the whole object and asking it for its fields, where the heap-file
// loader decodes the bytes. An exception during the load gives -1, the same as a row that yields
// no object.
int32_t HSQLiteDatabaseLoader::ReadRecordHeader(HDatabase* database, uint32_t oid, LoaderRecordInfo& info,
                                                HString& errorText)
{
    info = LoaderRecordInfo();
    try {
        HPersist* object = database->LoadObject(oid);
        if (object == nullptr) {
            // A row that is there but gives no object (wrong length or OID
            // word, unknown class) is damaged, not absent.
            if (database->HasOID(oid)) {
                errorText.Format("Invalid record, OID=%d", static_cast<int32_t>(oid));
                return -1;
            }
            return 0;
        }
        info.oid = object->GetOID();
        info.payloadOffset = 0;
        info.capacity = object->GetCapacity();
        info.className = object->GetClassName();
        info.classNameLength = info.className.GetLength();
        return 1;
    } catch (...) {
        SetCurrentException(errorText, true);
    }
    return -1;
}

// Uses only the bits that make sense without blocks: 0x02 for the capacity and the shared naming
// bits 0x04 and 0x08. A capacity of 100 needs a file of at least 104 bytes.
int32_t HSQLiteDatabaseLoader::CheckRecord(const LoaderRecordInfo& info, uint32_t oid, int32_t fileSize)
{
    int32_t bits = 0;
    if (info.capacity <= 0 || info.capacity > kMaxRecordSize ||
        static_cast<int64_t>(info.capacity) + 4 > static_cast<int64_t>(fileSize))
        bits |= 0x02;
    bits |= CheckRecordNaming(info, oid);
    return bits;
}

bool HSQLiteDatabaseLoader::Dump(const char* dumpPath, HDatabase* database, uint32_t oid, HString& errorText)
{
    auto* sqlite = dynamic_cast<HSQLiteDatabase*>(database);
    if (sqlite == nullptr || !sqlite->IsOpen() || sqlite->GetConnection() == nullptr || dumpPath == nullptr) {
        errorText = "Not an open SQLite database";
        return false;
    }
    LoaderRecordInfo info;
    if (ReadBlockHeader(database, oid, info, errorText) != 1)
        return false;
    try {
        // The record's own words, read raw: the dump is asked for records
        // that the engine could not load.
        info.oid = oid;
        HString sql;
        // The dot goes in only when the database has an owner: with the alias "arch" the table
        // reads arch.kr_main. The OID is bound as a parameter.
        sql.Format("SELECT object_data FROM %s%skr_main WHERE oid=?1", sqlite->GetAlias().GetText(),
                   sqlite->GetOwner() != nullptr ? "." : "");
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(sqlite->GetConnection(), sql.GetText(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(oid)) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            // The blob belongs to the statement and is gone once that is finalized, so it is
            // decoded before then. If there is no row, the dump is still written, with the OID
            // that was asked for.
            const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(statement, 0));
            const int length = sqlite3_column_bytes(statement, 0);
            if (bytes != nullptr && length >= 12) {
                info.capacity = DecodeInt32(bytes);
                info.oid = static_cast<uint32_t>(DecodeInt32(bytes + 4));
                const int32_t word = DecodeInt32(bytes + 8);
                int32_t nameLength = word;
                int nameStart = 12;
                if (IsCurrentStringForm(word) && length >= 14) {
                    nameLength = CurrentFormLength(word, bytes + 12);
                    nameStart = 14;
                }
                info.classNameLength = nameLength;
                if (nameLength >= 1 && nameLength <= kMaxDumpNameLength && nameStart + nameLength <= length)
                    info.className.Assign(reinterpret_cast<const char*>(bytes) + nameStart, nameLength);
            } else if (bytes != nullptr && length >= 4) {
                // A blob of 4 to 11 bytes is too short for the OID and name words, so just its
                // capacity is taken.
                info.capacity = DecodeInt32(bytes);
            }
        }
        sqlite3_finalize(statement);

        if (!PrepareDumpDirectory(dumpPath)) {
            SetLastSystemError(errorText);
            return false;
        }
        HString text;
        // One line and an empty one, such as 48/7/Abc(3) for capacity 48, OID 7 and a name of
        // three letters. No raw bytes follow in this kind of dump.
        text.Format("%d/%d/%s(%d)\n\n", info.capacity, static_cast<int32_t>(info.oid),
                    EscapeNonAlnumHex(info.className).GetText(), info.classNameLength);
        if (!WriteDumpFile(dumpPath, text, nullptr, 0)) {
            SetLastSystemError(errorText);
            return false;
        }
        return true;
    } catch (...) {
        SetCurrentException(errorText, true);
    }
    return false;
}

bool HSQLiteDatabaseLoader::CopyRecord(HDatabase*, const LoaderRecordInfo&, HDatabase*, HDatabaseBuffer&, HString&)
{
    return true;
}

// Every byte that is not an ASCII letter or digit as "x%02X".
HString EscapeNonAlnumHex(const HString& text)
{
    // "My_Class 1" becomes "Myx5FClassx201". A letter x passes unchanged, so the result is for
    // reading and cannot be turned back with certainty.
    HString out;
    const char* bytes = text.GetText();
    for (int i = 0; i < text.GetLength(); ++i) {
        // Without the unsigned type a byte such as E9 could reach the format as a negative int and
        // print as FFFFFFE9, which would not fit the four-byte buffer of x, two digits and NUL.
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            const char one[2] = {static_cast<char>(c), '\0'};
            out += one;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "x%02X", c);
            out += hex;
        }
    }
    return out;
}
