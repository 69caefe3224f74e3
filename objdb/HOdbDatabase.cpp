#include "objdb/HOdbDatabase.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "core/Invariant.h"
#include "core/ToolFunctions.h"
#include "objdb/HDatabaseLoader.h"
#include "objdb/HObjectRegister.h"
#include "objdb/HPersist.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HTarget.h"
#include "platform/PlatformClock.h"
#include "platform/PlatformSignal.h"

namespace {

constexpr int32_t kCopyChunk = 0x10000;
constexpr int32_t kOidTreeHeaderSize = CIDTree::kHeaderSize;

void SetCause(HFileException* cause, int value)
{
    if (cause)
        *cause = HFileException(value);
}

int32_t DecodeInt32(const uint8_t* in)
{
    return static_cast<int32_t>(static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
                                (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24));
}

void PutUInt32(uint8_t* out, uint32_t v)
{
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 24);
}

// A record's capacity word comes from the file: a damaged one must not make
// one load reserve gigabytes. A sound capacity is positive, at most the
// largest record a database holds, and the record ends inside the file.
void CheckRecordCapacity(int32_t capacity, int32_t offset, int32_t end)
{
    if (capacity <= 0 || capacity > HDatabaseLoader::kMaxRecordSize || capacity > end - offset)
        throw HFileException(kFileErrorEndOfFile);
}

// Reads exactly count bytes; a short read is the end of the file.
void ReadExact(HFile& file, void* buffer, int32_t count)
{
    if (file.Read(buffer, count) != count)
        throw HFileException(kFileErrorEndOfFile);
}

// Copies length bytes at offset from one open file into another at the same
// or another offset, in bounded pieces.
void CopyBytes(HFile& from, int32_t fromOffset, HFile& to, int32_t toOffset, int32_t length)
{
    if (length <= 0)
        return;
    const int32_t chunk = length < kCopyChunk ? length : kCopyChunk;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[chunk]);
    if (!buffer)
        throw HBadAllocException();
    int32_t done = 0;
    while (done < length) {
        const int32_t piece = length - done < chunk ? length - done : chunk;
        if (from.ReadAt(fromOffset + done, buffer.get(), piece) != piece)
            throw HFileException(kFileErrorEndOfFile);
        to.WriteAt(toOffset + done, buffer.get(), piece);
        done += piece;
    }
}

// A mirror that exists but cannot take a commit no longer follows the main
// file. Nobody may restore from it later, so mark it (state byte 2, as an
// interrupted mirror copy would leave it) or, when it cannot be written,
// move it aside; either way the administrator gets a line.
void MarkMirrorOutOfStep(const HString& mirrorPath, int cause)
{
    const char* path = mirrorPath.GetText();
    bool marked = false;
    HFile mirror;
    if (mirror.Open(path, 0x8082)) {  // write only, deny nothing
        try {
            const uint8_t one = 1;
            mirror.Seek(HOdbHeap::kStateMainCommit, 0);
            mirror.Write(&one, 1);
            mirror.Flush();
            marked = true;
        } catch (const HException&) {
        }
        try {
            mirror.Close();
        } catch (const HException&) {
        }
    }
    const char* how = "marked as out of step";
    if (!marked) {
        HString aside(mirrorPath);
        aside += ".stale";
        if (MoveFileTo(path, aside.GetText(), false))
            how = "moved aside to .stale";
        else
            how = "could not be marked; do not restore from it";
    }
    std::fprintf(stderr, "lr: mirror %s cannot be opened for a commit (cause %d); %s\n", path, cause, how);
}

// Whether step succeeds; a step that throws fails (the caller then undoes
// what it began).
template <class Step>
bool Succeeds(Step step)
{
    try {
        return step();
    } catch (const HException&) {
    } catch (const std::exception&) {
    }
    return false;
}

}  // namespace

HOdbWaitTurn::HOdbWaitTurn(const char* path, bool writer, int64_t windowMs)
    : m_writer(writer), m_patienceMs(std::min(kLongestPatienceMs, std::max<int64_t>(windowMs, 0) / 4))
{
    const std::string& directory = HSQLiteDatabase::GetTurnDirectory();
    if (path != nullptr && !directory.empty())
        m_turnFile = platform::LockTurn::PathFor(directory.c_str(), path);
}

bool HOdbWaitTurn::MayTry()
{
    if (!m_turn.Held()) {
        // Nobody waits in its way (or there are no turns): the try goes
        // ahead without a ticket.
        if (!IsUsable() || !platform::LockTurn::IsQueued(m_turnFile.c_str(), m_writer) || !Queue())
            return true;
    }
    return m_turn.IsReached() || static_cast<int64_t>(platform::GetTickCount() - m_taken) >= m_patienceMs;
}

bool HOdbWaitTurn::Queue()
{
    if (m_turn.Held())
        return true;
    if (!IsUsable() || !m_turn.Take(m_turnFile.c_str(), m_writer))
        return false;
    m_taken = platform::GetTickCount();
    return true;
}

void HOdbWaitTurn::Pause(int32_t milliseconds)
{
    if (m_turn.Held() && !m_turn.IsReached())
        m_turn.Wait(milliseconds);
    else
        WaitWithMessagePump(milliseconds);
}

HOdbDatabase::HOdbDatabase(int32_t growthStep, int32_t pageSize)
    : m_heap(m_file, growthStep), m_tree(m_heap, pageSize)
{
    // What the stored tree keeps alive is all that a new free list must
    // leave alone.
    m_heap.SetStoredBlocks([this] { return m_tree.StoredBlocks(m_heap.GetTreeOffset()); });
}

HOdbDatabase::~HOdbDatabase()
{
    Close();
}

void HOdbDatabase::CloseFile()
{
    try {
        m_file.Close();
    } catch (const HException&) {
        // The descriptor is of no use any more either way.
    }
    m_heap.Reset();
    m_ranges.RemoveAll();
}

bool HOdbDatabase::Open(const char* path, int32_t mode, HFileException* cause, int32_t, HDatabase*)
{
    if (IsOpen() || mode == kModeClosed)
        return false;
    // A private copy was just made by its owner: the open itself finds it.
    if (!path || (!m_privateFile && !IsFile(path))) {
        SetCause(cause, kFileErrorFileNotFound);
        return false;
    }
    const uint32_t flags = (mode == kModeReadOnly ? kOpenReadOnly : kOpenReadWrite) | (m_privateFile ? kFilePrivate : 0u);
    if (!m_heap.Open(path, flags, cause))
        return false;
    if (m_heap.GetStateByte(HOdbHeap::kStateMainCommit) == 0) {
        SetMode(mode);
        if (Succeeds([&] { return LoadRoot() != nullptr; }))
            return true;
    }
    SetMode(kModeClosed);
    Reset();
    CloseFile();
    SetCause(cause, kFileErrorInvalidFile);
    return false;
}

bool HOdbDatabase::Create(const char* path, int32_t mode, HFileException* cause)
{
    if (IsOpen() || mode < 2)
        return false;
    if (!path || !*path || IsFile(path) || IsDirectory(path)) {
        SetCause(cause, kFileErrorBadPath);
        return false;
    }
    platform::IgnoreTerminationSignal();
    if (!m_heap.Open(path, kOpenCreate, cause))
        return false;

    HString created(m_file.GetFilePath());
    const bool made = Succeeds([&] {
        SetMode(mode);
        if (m_heap.Allocate(kOidTreeHeaderSize) <= 0 || CreateRoot() == nullptr)
            return false;
        Commit(1);
        Close();
        return OpenInTurn(created.GetText(), mode, nullptr);
    });
    if (made)
        return true;
    SetMode(kModeClosed);
    Reset();
    CloseFile();
    TryRemoveFile(created.GetText());
    SetCause(cause, kFileErrorGeneric);
    return false;
}

bool HOdbDatabase::Close(HFileException*)
{
    if (IsOpen()) {
        Reset();
        CloseFile();
        SetMode(kModeClosed);
    }
    return true;
}

bool HOdbDatabase::FileExists(const char* path)
{
    return path && IsFile(path);
}

void HOdbDatabase::Reopen()
{
    if (!IsOpen())
        return;
    const HString path(m_file.GetFilePath());
    const int32_t mode = GetMode();
    Close();
    OpenInTurn(path.GetText(), mode, nullptr);
}

bool HOdbDatabase::OpenInTurn(const char* path, int32_t mode, HFileException* cause)
{
    HOdbWaitTurn turn(path, mode != kModeReadOnly, static_cast<int64_t>(kReopenAttempts) * kReopenWaitMs);
    HFileException error(0);
    for (int32_t attempt = 0; attempt < kReopenAttempts; ++attempt) {
        if (attempt > 0)
            turn.Pause(kReopenWaitMs);
        // The last try goes ahead whatever the turn: it decides the answer.
        if (attempt + 1 < kReopenAttempts && !turn.MayTry())
            continue;
        if (Open(path, mode, &error))
            return true;
        if (error.GetCause() != kFileErrorSharingViolation)
            break;
        turn.Queue();
    }
    SetCause(cause, error.GetCause());
    return false;
}

bool HOdbDatabase::HasOID(uint32_t oid)
{
    return IsOpen() && m_tree.Lookup(oid) > 0;
}

HPersist* HOdbDatabase::LoadObject(uint32_t oid, int32_t* wasRead)
{
    if (wasRead)
        *wasRead = 0;
    if (!IsOpen())
        return nullptr;
    HPersist* cached = nullptr;
    const int32_t offset = m_tree.Lookup(oid, &cached);
    if (cached) {
        // The cache holds each object under its own OID.
        LR_INVARIANT(cached->GetOID() == oid && cached->GetDatabase() == this);
        return cached;
    }
    if (offset <= 0)
        return nullptr;

    // Most records fit the first read whole: head, class name and archive
    // come with one system call.
    constexpr int32_t kFirstRead = 512;
    uint8_t first[kFirstRead];
    const int32_t got = m_heap.ReadAt(offset, first, kFirstRead);
    if (got < 8)
        throw HFileException(kFileErrorEndOfFile);
    const int32_t capacity = DecodeInt32(first);
    // The tree named this record for the OID: another OID there, or a
    // capacity the block cannot hold, is damage, not a missing object.
    if (static_cast<uint32_t>(DecodeInt32(first + 4)) != oid)
        throw HFileException(kFileErrorEndOfFile);
    CheckRecordCapacity(capacity, offset, m_heap.GetEnd());
    if (offset >= HOdbHeap::kHeaderSize + HOdbHeap::kPayloadOffset) {
        // The block around the record must be a used block that holds the
        // capacity and whose trailer names it: a page of the block lost,
        // zeroed or torn leaves a frame that does not match, and the bytes
        // inside it are not the record that was written.
        const int32_t block = offset - HOdbHeap::kPayloadOffset;
        int32_t frame[3] = {};
        m_heap.ReadWords(block, frame, 3);
        const int32_t blockSize = frame[0];
        if (capacity > blockSize || frame[1] != 0 || frame[2] != 0 || blockSize > m_heap.GetEnd() - offset - 4)
            throw HFileException(kFileErrorEndOfFile);
        int32_t trailer = 0;
        if (blockSize <= got - 4)
            trailer = DecodeInt32(first + blockSize);
        else
            m_heap.ReadWords(offset + blockSize, &trailer, 1);
        if (trailer != block)
            throw HFileException(kFileErrorEndOfFile);
    }

    // The class name, in either string form.
    if (got < 12)
        throw HFileException(kFileErrorEndOfFile);
    const int32_t w = DecodeInt32(first + 8);
    const bool currentForm = static_cast<uint32_t>(w) + 0x20000u <= 0xFFFFu;
    int32_t length = w;
    int32_t position = 12;
    if (currentForm) {
        if (got < 14)
            throw HFileException(kFileErrorEndOfFile);
        length = static_cast<int32_t>((static_cast<uint32_t>(first[12] | (first[13] << 8)) << 16) |
                                      (static_cast<uint32_t>(w) & 0xFFFFu));
        position = 14;
    }
    HString className;
    if (length > 0) {
        if (length > m_heap.GetEnd() - (offset + position))
            throw HFileException(kFileErrorEndOfFile);
        std::vector<char> bytes(static_cast<size_t>(length));
        const int32_t inFirst = std::min(length, got - position);
        std::memcpy(bytes.data(), first + position, static_cast<size_t>(inFirst));
        if (inFirst < length &&
            m_heap.ReadAt(offset + position + inFirst, bytes.data() + inFirst, length - inFirst) != length - inFirst)
            throw HFileException(kFileErrorEndOfFile);
        position += length;
        bool ascii = true;
        for (char c : bytes)
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (currentForm || ascii)
            className.Assign(bytes.data(), length);
        else
            className.DecodeShiftJIS(bytes.data(), length, false);
    }

    HPersist* object = CreateObjectByClassName(this, className.GetText());
    if (!object)
        return nullptr;
    try {
        // capacity bytes from behind the class name. Only what lies past
        // the record's own capacity may be missing at the end of the file
        // (it reads as zeros); a record cut short is damaged.
        m_buffer.Allocate(capacity);
        if (capacity > 0) {
            const int32_t inFirst = std::max(0, std::min(capacity, got - position));
            // A class name that ran past the first read leaves nothing of
            // the archive in it: no pointer into it is formed then.
            if (inFirst > 0)
                std::memcpy(m_buffer.GetData(), first + position, static_cast<size_t>(inFirst));
            int32_t have = inFirst;
            if (inFirst < capacity && got == kFirstRead)
                have += m_heap.ReadAt(offset + position + inFirst, m_buffer.GetData() + inFirst, capacity - inFirst);
            if (have < capacity - position)
                throw HFileException(kFileErrorEndOfFile);
            if (have < capacity)
                std::memset(m_buffer.GetData() + have, 0, static_cast<size_t>(capacity - have));
        }
        object->Read(m_buffer);
    } catch (...) {
        delete object;
        throw;
    }
    m_tree.SetObject(oid, object);
    object->SetRecordPosition(offset);
    object->SetCapacity(capacity);
    object->SetOID(oid);
    object->AddRef();
    if (wasRead)
        *wasRead = 1;
    return object;
}

bool HOdbDatabase::DeleteObject(HPersist* object)
{
    if (!IsOpen() || !object || object->GetDatabase() != this)
        return false;
    const int32_t position = object->GetRecordPosition();
    if (!RemoveOID(object->GetOID()))
        return false;
    // A deleted object must not stay behind on a list that a commit walks.
    m_modified.Remove(object);
    if (object == m_root)
        m_root = nullptr;
    delete object;
    if (position > 0)
        m_removals.push_back(position);
    return true;
}

bool HOdbDatabase::RemoveOID(uint32_t oid)
{
    return IsOpen() && m_tree.Remove(oid);
}

bool HOdbDatabase::UnloadObject(HPersist* object)
{
    if (!IsOpen() || !object || object->GetDatabase() != this || object->IsModified())
        return false;
    const uint32_t oid = object->GetOID();
    HPersist* cached = nullptr;
    if (m_tree.Lookup(oid, &cached) == -1)
        return false;
    // A loaded object of this database is the one its OID's entry holds:
    // dropping the entry of another would leave that one uncached.
    LR_INVARIANT(cached == object);
    m_tree.SetObject(oid, nullptr);
    if (object == m_root)
        m_root = nullptr;
    delete object;
    return true;
}

bool HOdbDatabase::InsertObject(HPersist* object)
{
    if (!IsOpen() || !object || object->GetDatabase() != this || object->GetOID() != 0)
        return false;
    const uint32_t oid = m_tree.Insert(object, 0);
    object->SetOID(oid);
    m_newObjects.Remove(object);
    return true;
}

uint32_t HOdbDatabase::GetLastOID()
{
    return IsOpen() ? m_tree.GetLastOID() : 0;
}

void HOdbDatabase::ClearCache()
{
    m_tree.Clear();
}

HTarget* HOdbDatabase::LoadRoot()
{
    const int32_t headerOffset = m_heap.GetTreeOffset();
    if (headerOffset <= 0)
        return nullptr;
    m_tree.Load(headerOffset);
    HTarget* root = ToTarget(LoadObject(1));
    SetRoot(root);
    return root;
}

bool HOdbDatabase::IsModified()
{
    return HDatabase::IsModified() || m_tree.IsDirty();
}

void HOdbDatabase::WriteObject(HPersist* object)
{
    // Only a stored, modified object of this database is on the modified list.
    LR_INVARIANT(object->GetDatabase() == this && object->GetOID() != 0 && object->IsModified());
    if (object->GetRecordPosition() > 0)
        m_removals.push_back(object->GetRecordPosition());
    const int32_t capacity = object->GetCapacity();
    const int32_t offset = m_heap.Allocate(capacity);
    if (offset == -1)
        throw HFileException(kFileErrorGeneric);
    const uint32_t oid = object->GetOID();
    object->SetRecordPosition(offset);
    m_tree.SetOffset(oid, offset);

    const char* className = object->GetClassName();
    const uint32_t nameLength = static_cast<uint32_t>(std::strlen(className));
    std::vector<uint8_t> head(14 + nameLength);
    PutUInt32(head.data(), static_cast<uint32_t>(capacity));
    PutUInt32(head.data() + 4, oid);
    PutUInt32(head.data() + 8, (nameLength & 0xFFFFu) | 0xFFFE0000u);
    head[12] = static_cast<uint8_t>(nameLength >> 16);
    head[13] = static_cast<uint8_t>(nameLength >> 24);
    std::memcpy(head.data() + 14, className, nameLength);
    m_heap.WriteAt(offset, head.data(), static_cast<int32_t>(head.size()));

    m_buffer.Allocate(capacity);
    object->Write(m_buffer);
    // The capacity was computed from the archive size: the record must fit
    // it, or the write would run over the block's trailer into the next.
    LR_INVARIANT(static_cast<int64_t>(head.size()) + m_buffer.GetPosition() <= capacity);
    if (m_buffer.GetData() != nullptr && m_buffer.GetPosition() > 0)
        m_heap.WriteAt(offset + static_cast<int32_t>(head.size()), m_buffer.GetData(), m_buffer.GetPosition());
    object->ClearModified();
    m_heap.RecordRange(offset, capacity);
}

void HOdbDatabase::WriteModified()
{
    if (!IsWritable() || !IsModified())
        return;
    // Writing relies on holding the file alone: every open for writing
    // denies all sharing, so that no other process reads a half-written file.
    LR_INVARIANT((m_heap.GetOpenFlags() & kFileShareMask) == kFileShareDenyAll);
    // A file whose blocks do not reach its real end (cut short, damaged)
    // is refused before anything, the state word included, is written.
    m_heap.CheckBeforeCommit();
    const bool mirrored = m_mirror != 0;
    if (mirrored) {
        m_heap.SetStateByte(HOdbHeap::kStateMainCommit, 1);
        m_heap.WriteState();
        HOdbHeap::CommitStep("odb.main-marked");
        m_ranges.RemoveAll();
        m_heap.AttachRanges(&m_ranges);
    }

    // Records, tree pages and block words are gathered and reach the file
    // together, in offset order, before the header; the disk sees them at
    // the same flush as before.
    // A failure drops what was gathered (the caller closes the file; a
    // mirrored commit left its mark in the state word).
    m_heap.BeginGather();
    try {
        for (HPosition pos = m_modified.GetHeadPosition(); pos != nullptr;) {
            WriteObject(m_modified.GetNext(pos));
            HOdbHeap::CommitStep("odb.object-written");
        }
        m_modified.RemoveAll();

        if (m_tree.IsDirty()) {
            m_heap.SetGatherPhase(HOdbHeap::kPhaseTree);
            m_tree.Save(m_heap.GetTreeOffset());
            m_heap.SetGatherPhase(HOdbHeap::kPhaseBlocks);
            HOdbHeap::CommitStep("odb.tree-saved");
        }
        std::vector<int32_t> removals;
        removals.swap(m_removals);
        for (int32_t position : removals)
            m_heap.Free(position);
        m_heap.EndGather();
    } catch (...) {
        m_heap.SetGatherPhase(HOdbHeap::kPhaseBlocks);
        m_heap.DropGather();
        throw;
    }
    m_heap.WriteHeader();
    // Records, tree and header reach the disk before the state word says
    // the file is complete again.
    m_file.Flush();
    HOdbHeap::CommitStep("odb.header-written");

    if (!mirrored)
        return;
    m_heap.SetStateByte(HOdbHeap::kStateMainCommit, 0);
    m_heap.DetachRanges();
    if (m_ranges.IsEmpty()) {
        m_heap.WriteState();
        return;
    }
    UpdateMirror();
}

void HOdbDatabase::UpdateMirror()
{
    HString mirrorPath(m_file.GetFilePath());
    mirrorPath += ".mrr";
    HFile mirror;
    HFileException error(0);
    if (!mirror.Open(mirrorPath.GetText(), kOpenReadWrite, &error)) {
        if (IsFile(mirrorPath.GetText()))
            MarkMirrorOutOfStep(mirrorPath, error.GetCause());
        m_heap.WriteState();
        m_ranges.RemoveAll();
        return;
    }
    uint8_t state[4] = {};
    mirror.Seek(0, 0);
    mirror.Read(state, 4);
    if (state[HOdbHeap::kStateMainCommit] != 0) {
        // An earlier copy was interrupted: the mirror no longer follows.
        mirror.Close();
        m_heap.WriteState();
        m_ranges.RemoveAll();
        return;
    }

    m_heap.SetStateByte(HOdbHeap::kStateMirrorCommit, 1);
    m_heap.WriteState();
    HOdbHeap::CommitStep("odb.main-complete");

    state[HOdbHeap::kStateMainCommit] = 1;
    mirror.Seek(0, 0);
    mirror.Write(state, 4);
    mirror.Flush();
    HOdbHeap::CommitStep("odb.mirror-marked");

    for (HPosition pos = m_ranges.GetHeadPosition(); pos != nullptr;) {
        const HRange& range = m_ranges.GetNext(pos);
        CopyBytes(m_file, range.offset, mirror, range.offset, range.length);
        HOdbHeap::CommitStep("odb.mirror-range");
    }
    mirror.Flush();
    HOdbHeap::CommitStep("odb.mirror-copied");

    state[HOdbHeap::kStateMainCommit] = 0;
    mirror.Seek(0, 0);
    mirror.Write(state, 4);
    mirror.Flush();
    mirror.Close();
    HOdbHeap::CommitStep("odb.mirror-complete");

    m_heap.SetStateByte(HOdbHeap::kStateMirrorCommit, 0);
    m_heap.WriteState();
    m_ranges.RemoveAll();
    m_buffer.Free();
}

bool HOdbDatabase::Commit(int32_t flag)
{
    if (!IsWritable())
        return false;
    UpdateCapacities();  // a record above 64 MiB throws before anything is written
    m_mirror = flag;
    try {
        WriteModified();
    } catch (const HFileException& e) {
        m_mirror = 0;
        Close();
        if (e.GetCause() == kFileErrorBadSeek)
            throw;
        return false;
    } catch (const HException&) {
        m_mirror = 0;
        Close();
        return false;
    } catch (const std::exception&) {
        m_mirror = 0;
        Close();
        return false;
    }
    m_mirror = 0;
    return true;
}

bool HOdbDatabase::CopyTo(const char* path, bool loadCheck)
{
    if (!IsOpen() || !path || IsFile(path))
        return false;
    HOdbDatabase copy(kDefaultGrowthStep, m_tree.GetPageSize());
    if (!copy.m_heap.Open(path, kOpenCopy, nullptr))
        return false;
    copy.SetMode(kModeReadWrite);

    bool entered = true;
    try {
        if (copy.m_heap.Allocate(kOidTreeHeaderSize) <= 0)
            throw HFileException(kFileErrorGeneric);
        for (uint32_t oid = 1; oid != 0 && oid <= m_tree.GetLastOID(); ++oid) {
            // Only OIDs that have a record are copied.
            if (m_tree.Lookup(oid) <= 0)
                continue;
            if (loadCheck) {
                try {
                    int32_t wasRead = 0;
                    HPersist* object = LoadObject(oid, &wasRead);
                    if (!object)
                        continue;
                    if (wasRead)
                        UnloadObject(object);
                } catch (const HException&) {
                    continue;
                }
            }
            const int32_t offset = m_tree.Lookup(oid);
            if (!copy.m_tree.InsertOID(oid)) {
                entered = false;
                break;
            }
            m_heap.Seek(offset, 0);
            uint8_t word[4];
            ReadExact(m_file, word, 4);
            const int32_t capacity = DecodeInt32(word);
            const int32_t target = copy.m_heap.Allocate(capacity);
            if (target == -1)
                throw HFileException(kFileErrorGeneric);
            if (!copy.m_tree.SetOffset(oid, target)) {
                entered = false;
                break;
            }
            CopyBytes(m_file, offset, copy.m_file, target, capacity);
        }
        if (entered) {
            if (copy.m_tree.IsDirty())
                copy.m_tree.Save(copy.m_heap.GetTreeOffset());
            copy.m_heap.WriteHeader();
            copy.m_file.Flush();
        }
    } catch (...) {
        copy.Close();
        throw;
    }
    copy.Close();
    if (!entered) {
        TryRemoveFile(path);
        return false;
    }
    return true;
}

bool HOdbDatabase::Compact(const char* path, HFileException* cause)
{
    if (IsOpen() || !path)
        return false;
    if (!Open(path, kModeReadOnly, cause))
        return false;

    // Both copies are complete before either original is replaced, and a
    // failure removes only the copies: the database never loses its main
    // file or its mirror.
    HString copyPath(path);
    copyPath += ".dup";
    HString mirrorPath(path);
    mirrorPath += ".mrr";
    HString mirrorCopyPath(mirrorPath);
    mirrorCopyPath += ".dup";
    auto removeCopies = [&] {
        TryRemoveFile(copyPath.GetText());
        TryRemoveFile(mirrorCopyPath.GetText());
    };

    TryRemoveFile(copyPath.GetText());
    bool copied = false;
    try {
        copied = CopyTo(copyPath.GetText(), false);
    } catch (...) {
        Close();
        removeCopies();
        throw;
    }
    if (!copied) {
        Close();
        removeCopies();
        return false;
    }
    const bool hasMirror = IsFile(mirrorPath.GetText());
    if (hasMirror) {
        bool mirrorCopied = CopyFileTo(copyPath.GetText(), mirrorCopyPath.GetText(), false);
        if (mirrorCopied) {
            HFile mirrorCopy;
            mirrorCopied = mirrorCopy.Open(mirrorCopyPath.GetText(), kOpenReadWrite);
            if (mirrorCopied) {
                try {
                    mirrorCopy.Flush();
                    mirrorCopy.Close();
                } catch (const HException&) {
                    mirrorCopied = false;
                }
            }
        }
        if (!mirrorCopied) {
            Close();
            removeCopies();
            return false;
        }
    }

    Close();
    if (!MoveFileTo(copyPath.GetText(), path, false)) {
        removeCopies();
        return false;
    }
    if (hasMirror && !MoveFileTo(mirrorCopyPath.GetText(), mirrorPath.GetText(), false)) {
        // The main file is already the compacted one: the old mirror no
        // longer matches it.
        TryRemoveFile(mirrorCopyPath.GetText());
        MarkMirrorOutOfStep(mirrorPath, GetFileErrorCause());
    }
    return true;
}
