#pragma once
// HDatabaseLoader: the walk of the repair and conversion commands over a
// database file they do not trust. It goes OID by OID, checks every
// record's block and header, test-loads every object and reports each
// finding to the command through numbered events; the command's answer
// stops the walk, removes the OID, skips it or goes on. One subclass per
// file kind: HOdbDatabaseLoader reads the heap file's blocks raw,
// HSQLiteDatabaseLoader reads through the SQLite engine.
//
// Events of HDatabaseLoader::Load, in the order they can occur:
//
// | event | raised when                                       | data             |
// |-------|---------------------------------------------------|------------------|
// | 1     | start                                             | text: path       |
// | 3     | the file does not exist                           | text: path       |
// | 2     | file status taken (size -1 when it could not be)  | HFileStatus      |
// | 7     | the file cannot be opened, or the database is     | none             |
// |       | locked while its header is read                   |                  |
// | 5     | the header cannot be read or is marked as being   | none             |
// |       | written, or the engine finds the file damaged     |                  |
// |       | (malformed, not a database, shorter than a header)|                  |
// | 4     | header read                                       | LoaderHeader     |
// | 6     | the database was opened read-write for the walk   | none (database)  |
// | 10    | a record has no problems                          | record, extra 0  |
// | 11    | a record's header cannot be read                  | record           |
// | 12    | a record has problems                             | record, extra =  |
// |       |                                                   | problem bits     |
// | 13    | the test load succeeded                           | record           |
// | 14    | the test load failed                              | record           |
// | 16    | the walk ended                                    | LoaderCounters   |
//
// Answers: 1 stop, 2 remove this OID from the database, 4 skip this OID,
// anything else go on. The loader's error text tells the handler why a
// failure event was raised.
//
// Dump file of one heap-file record (binary, LF line ends):
//
// | part     | content                                                      |
// |----------|--------------------------------------------------------------|
// | line 1   | "<block size>/<previous link>/<next link>/<trailer>\n"       |
// | line 2   | "<payload offset>/<capacity>/<OID>/<escaped name>(<length>)" |
// |          | followed by "\n\n"                                           |
// | the rest | the raw payload bytes of the block                           |
//
// The SQLite dump holds only "<capacity>/<OID>/<escaped name>(<length>)\n\n".
// In escaped names every byte that is not an ASCII letter or digit is
// written as "x%02X".

#include <cstdint>

#include "core/HString.h"

class HDatabase;
class HDatabaseBuffer;
class HDatabaseLoader;

// A class name as the dumps and check reports write it: every byte that is
// not an ASCII letter or digit as "x%02X".
HString EscapeNonAlnumHex(const HString& text);

// One record as the loader found it.
struct LoaderRecordInfo {
    int32_t blockSize = 0;
    int32_t previousLink = 0;
    int32_t nextLink = 0;
    int32_t trailer = 0;
    int32_t payloadOffset = 0;
    int32_t capacity = 0;
    uint32_t oid = 0;
    int32_t classNameLength = 0;  // as the string's length word(s) give it
    HString className;            // the raw name bytes
};

// The heap file's header and its first block with the OID-tree header. The
// SQLite loader fills only the live count (rows) and the last OID.
struct LoaderHeader {
    uint8_t state[4] = {0, 0, 0, 0};
    int32_t treeOffset = 0;
    int32_t freeHead = 0;
    int32_t reserved = 0;
    int32_t blockSize = 0;
    int32_t previousLink = 0;
    int32_t nextLink = 0;
    int32_t treeZero = 0;
    uint32_t liveCount = 0;
    uint32_t lastOID = 0;
    int32_t rootOffset = 0;
    int32_t rootLevel = 0;
    int32_t trailer = 0;
};

struct LoaderCounters {
    int32_t records = 0;
    int32_t problems = 0;
    int32_t removed = 0;
};

// What an event carries.
struct LoaderEventData {
    enum Kind : int32_t { kNone = 0, kText = 1, kPointer = 2 };
    enum PointerKind : int32_t {
        kFileStatus = 1,   // HFileStatus
        kHeader = 2,       // LoaderHeader
        kRecordInfo = 3,   // LoaderRecordInfo
        kCounters = 5,     // LoaderCounters
    };
    int32_t kind = kNone;
    int32_t pointerKind = 0;
    int32_t extra = 0;
    const char* text = nullptr;
    const void* pointer = nullptr;
};

class HDatabaseLoaderEventHandler {
public:
    virtual ~HDatabaseLoaderEventHandler() = default;
    // The answer to one event (see the table above).
    virtual int32_t OnEvent(HDatabaseLoader* loader, int32_t event, HDatabase* database, uint32_t oid,
                            const LoaderEventData& data) = 0;
};

class HDatabaseLoader {
public:
    enum Event : int32_t {
        kEventStart = 1,
        kEventFileStatus = 2,
        kEventNoFile = 3,
        kEventHeader = 4,
        kEventBadHeader = 5,
        kEventOpenedForWalk = 6,
        kEventCannotOpen = 7,
        kEventRecordSound = 10,
        kEventRecordUnreadable = 11,
        kEventRecordProblems = 12,
        kEventLoadSucceeded = 13,
        kEventLoadFailed = 14,
        kEventFinished = 16,
        kEventCount = 16,
        kEventAll = 17,  // SetHandler: the same handler for every event
    };
    enum Answer : int32_t { kAnswerStop = 1, kAnswerRemove = 2, kAnswerSkip = 4 };
    // Flag bit 0 of Load and Run: test-load every object.
    static constexpr int32_t kFlagTestLoad = 1;
    // ReadHeader's error code for a database that stayed locked.
    static constexpr int32_t kErrorLocked = 102;
    // Largest capacity and payload a sound record can have (64 MiB).
    static constexpr int32_t kMaxRecordSize = 0x4000000;

    HDatabaseLoader() = default;
    virtual ~HDatabaseLoader() = default;
    HDatabaseLoader(const HDatabaseLoader&) = delete;
    HDatabaseLoader& operator=(const HDatabaseLoader&) = delete;

    // Writes a dump file of one record.
    virtual bool Dump(const char* dumpPath, HDatabase* database, uint32_t oid, HString& errorText) = 0;
    // The problem bits of a record, 0 when sound.
    virtual int32_t CheckRecord(const LoaderRecordInfo& info, uint32_t oid, int32_t fileSize) = 0;
    // Reads the file's header; errorCode 102 when the file stayed locked.
    virtual bool ReadHeader(const char* path, LoaderHeader& header, HString& errorText, int32_t& errorCode) = 0;
    // 1 found, 0 no such OID, -1 failure (errorText says why).
    virtual int32_t ReadBlockHeader(HDatabase* database, uint32_t oid, LoaderRecordInfo& info,
                                    HString& errorText) = 0;
    virtual int32_t ReadRecordHeader(HDatabase* database, uint32_t oid, LoaderRecordInfo& info,
                                     HString& errorText) = 0;
    // The OID the walk visits after oid (0 for the first), 0 when none is
    // left; every number in turn unless the database knows its OIDs.
    virtual uint32_t NextWalkOID(HDatabase* database, uint32_t oid);
    // Copies one record into a target database of the same kind.
    virtual bool CopyRecord(HDatabase* source, const LoaderRecordInfo& info, HDatabase* target,
                            HDatabaseBuffer& buffer, HString& errorText) = 0;

    // Events 1..16 take one handler each, 17 sets it for all; other numbers
    // are refused.
    bool SetHandler(int32_t event, HDatabaseLoaderEventHandler* handler);
    // The handler's answer, 0 when the event has no handler.
    int32_t RaiseEvent(int32_t event, HDatabase* database, uint32_t oid, const LoaderEventData& data);

    // The walk over the file at path with the source database (opened and
    // closed here). True when no problem was counted; false on a stop or a
    // failure event.
    bool Load(const char* path, HDatabase* source, HDatabase* target, int32_t flags);
    // Load with databases of the loader's own engine.
    bool Run(const char* path, int32_t flags);

    // Seconds an open of a file waits for the writer that holds it (a check
    // of a running installation meets the writers of its requests).
    static constexpr int32_t kOpenWaitSeconds = 10;
    // Open (or Create); any failure or exception becomes the error text.
    bool TryOpen(HDatabase* database, const char* path, int32_t mode, bool create, HString& errorText);
    // Loads and unloads the object under strict archive settings; false with
    // an empty error text when it gives no object without an exception.
    bool TryLoadObject(HDatabase* database, uint32_t oid, HString& errorText);

    const HString& GetErrorText() const { return m_errorText; }
    const HString& GetPath() const { return m_path; }

protected:
    // A new, closed database of the loader's engine.
    virtual HDatabase* NewDatabase() = 0;

    HString m_errorText;
    HString m_path;
    // The last TryOpen failed because the engine found the file damaged.
    bool m_openDamaged = false;
    HDatabaseLoaderEventHandler* m_handlers[kEventCount] = {};
};

class HOdbDatabaseLoader : public HDatabaseLoader {
public:
    // Takes the length of the longest registered class name: a record whose
    // name is longer cannot be sound.
    HOdbDatabaseLoader();

    bool Dump(const char* dumpPath, HDatabase* database, uint32_t oid, HString& errorText) override;
    int32_t CheckRecord(const LoaderRecordInfo& info, uint32_t oid, int32_t fileSize) override;
    bool ReadHeader(const char* path, LoaderHeader& header, HString& errorText, int32_t& errorCode) override;
    int32_t ReadBlockHeader(HDatabase* database, uint32_t oid, LoaderRecordInfo& info, HString& errorText) override;
    int32_t ReadRecordHeader(HDatabase* database, uint32_t oid, LoaderRecordInfo& info, HString& errorText) override;
    // The next OID the tree holds: a damaged header may claim billions of
    // OIDs, and only those in the tree can have records.
    uint32_t NextWalkOID(HDatabase* database, uint32_t oid) override;
    // Allocates a block of the record's capacity in the target, enters the
    // OID for it and copies the record's bytes.
    bool CopyRecord(HDatabase* source, const LoaderRecordInfo& info, HDatabase* target, HDatabaseBuffer& buffer,
                    HString& errorText) override;

    int32_t GetLongestClassNameLength() const { return m_longestClassName; }

protected:
    HDatabase* NewDatabase() override;

private:
    int32_t m_longestClassName;
};

class HSQLiteDatabaseLoader : public HDatabaseLoader {
public:
    // Seconds ReadHeader waits for a locked file.
    static constexpr int32_t kLockWaitSeconds = 10;

    bool Dump(const char* dumpPath, HDatabase* database, uint32_t oid, HString& errorText) override;
    int32_t CheckRecord(const LoaderRecordInfo& info, uint32_t oid, int32_t fileSize) override;
    bool ReadHeader(const char* path, LoaderHeader& header, HString& errorText, int32_t& errorCode) override;
    int32_t ReadBlockHeader(HDatabase* database, uint32_t oid, LoaderRecordInfo& info, HString& errorText) override;
    int32_t ReadRecordHeader(HDatabase* database, uint32_t oid, LoaderRecordInfo& info, HString& errorText) override;
    bool CopyRecord(HDatabase* source, const LoaderRecordInfo& info, HDatabase* target, HDatabaseBuffer& buffer,
                    HString& errorText) override;

protected:
    HDatabase* NewDatabase() override;
};
