#include "system/HSystem.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "core/HServer.h"
#include "core/HValue.h"
#include "core/HZipWriter.h"
#include "core/TextUtils.h"
#include "core/ToolFunctions.h"
#include "objdb/HDatabase.h"
#include "objdb/HNamedItems.h"
#include "objdb/HOdbDatabase.h"
#include "objdb/HOdbHeap.h"
#include "objdb/HProperty.h"
#include "objdb/HSQLiteDatabase.h"
#include "platform/ShareLock.h"
#include "system/SystemDirectories.h"
#include "system/SystemFiles.h"
#include "system/RunSettings.h"

namespace {

HSystem* g_system = nullptr;
HProperties* g_requestArguments = nullptr;

constexpr uint32_t kMirrorOpen = 0x8011;     // read, binary, deny others everything
constexpr uint32_t kRepairCreate = 0x9012;   // write, created or truncated, binary, deny all
constexpr int kRepairBlock = 4096;
constexpr int kOpenWaitMs = 10;
constexpr int kTriesPerSecond = 100;
// How long (in tries) a writer that has not waited yet lets waiting readers
// of a heap file go first.
constexpr int kWriterYieldTries = 10;
constexpr int32_t kTempFileLifetime = 86400;

using systemfiles::CloseQuietly;
using systemfiles::IsLockCause;

// The wait marker of a heap file, held while a waiting open waits;
// released when the waiting open ends either way.
class WaitMarker {
public:
    WaitMarker() = default;
    WaitMarker(const WaitMarker&) = delete;
    WaitMarker& operator=(const WaitMarker&) = delete;
    ~WaitMarker() { platform::ReleaseWaitMarker(m_fd); }
    void Hold(const char* path, platform::WaitMarker marker)
    {
        if (m_fd < 0)
            m_fd = platform::HoldWaitMarker(path, marker);
    }
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// The file of a database: name itself when isPath, else the file of the
// lower-cased name (with id and suffix) in the user data directory; false for
// an empty name.
bool DatabasePathOf(HSystem& system, HString& path, const char* name, bool isPath, int32_t id,
                    const char* suffix)
{
    if (isPath) {
        path = name;
        return true;
    }
    HString lower(name);
    lower.MakeLower();
    if (lower.IsEmpty())
        return false;
    system.BuildDatabasePath(path, lower.GetText(), id, suffix);
    return true;
}

// What an open of db answers without opening anything: true when it is
// open already, false without a database, a name or a path for it; nothing
// (and path set) when the file at path is to be opened.
std::optional<bool> AnswerBeforeOpen(HSystem& system, HDatabase* db, const char* name, bool isPath, int32_t id,
                                     const char* suffix, HString& path)
{
    if (db == nullptr)
        return false;
    if (db->IsOpen())
        return true;
    if (name == nullptr || !DatabasePathOf(system, path, name, isPath, id, suffix))
        return false;
    return std::nullopt;
}

// The request argument of that name (created when missing) receives value.
void SetArgument(HProperties& arguments, const char* name, const HValue& value)
{
    HProperty* item = arguments.Find(name, nullptr);
    if (item == nullptr)
        item = arguments.AddNew(name);
    if (item != nullptr)
        item->value = value;
}

// Marks the run's request as failed on a damaged database file (the
// argument "ODBDamaged"), so that the error page can say so and what to do.
void NoteDamagedDatabase(int32_t cause)
{
    HProperties* arguments = GetRequestArguments();
    if (arguments == nullptr || cause != kFileErrorInvalidFile)
        return;
    HValue on;
    on.SetInt(1);
    SetArgument(*arguments, "ODBDamaged", on);
}

// Reads the 4-byte header state word from the start of file.
bool ReadStateWord(HFile& file, uint8_t state[4])
{
    file.Seek(0, 0);
    return file.Read(state, 4) == 4;
}

// Zip entries are stamped with the request's date and time.
bool RequestZipClock(HZipDateTime& out)
{
    if (g_system == nullptr)
        return false;
    const HDateTime& now = g_system->GetRequestDateTime();
    if (!now.IsValid())
        return false;
    out.year = now.date.year;
    out.month = now.date.month;
    out.day = now.date.day;
    out.hour = now.time.hour;
    out.minute = now.time.minute;
    out.second = now.time.second;
    return true;
}

}  // namespace

HDatabaseEntry::HDatabaseEntry(std::unique_ptr<HDatabase> db, int32_t openMode, const char* entryName)
    : database(std::move(db)), mode(openMode), name(entryName)
{
}

HDatabaseEntry::~HDatabaseEntry() = default;

HSystem& GetSystem()
{
    if (g_system == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    return *g_system;
}

HSystem* FindSystem() { return g_system; }

void SetRequestArguments(HProperties* arguments) { g_requestArguments = arguments; }

HProperties* GetRequestArguments() { return g_requestArguments; }

void SetCurrentSystem(HSystem* system)
{
    g_system = system;
    SetOutputSystem(system);
    SetZipClock(system != nullptr ? RequestZipClock : nullptr);
}

HSystem::HSystem()
{
    m_requestTime = GetCurrentTimeStamp();
    m_requestDateTime.SetTimeStamp(m_requestTime);
}

HSystem::~HSystem()
{
    if (g_system == this)
        SetCurrentSystem(nullptr);
}

// ---- end of a request --------------------------------------------------------------

void HSystem::Commit()
{
    SaveSession();
    m_fileActions.Run();
}

void HSystem::Close()
{
    CloseSession();
    PurgeTempFiles();
}

// Sessions are kept by the session store; until it exists there is none.
void HSystem::SaveSession() {}
void HSystem::CloseSession() {}

void HSystem::PurgeTempFiles()
{
    if (GetRandom() % 1000 == 3)
        RemoveOldTempFiles();
}

void HSystem::RemoveOldTempFiles()
{
    const char* directory = GetTempDirectory();
    if (*directory == '\0')
        return;
    // Uploads of killed requests are left in folders of their own.
    RemoveAbandonedUploadFolders(directory);
    StringList files;
    ListDirectory(directory, files, kWalkFile);
    for (HPosition pos = files.GetHeadPosition(); pos != nullptr;) {
        const HString& path = *files.GetNext(pos);
        HFileStatus status;
        if (GetFileStatus(path.GetText(), status) != 0 || status.isDirectory)
            continue;
        // 64-bit sum: a modification time near the end of the 32-bit range
        // must not wrap into the past.
        if (static_cast<int64_t>(status.modifyTime) + kTempFileLifetime < m_requestTime)
            TryRemoveFile(path.GetText());
    }
}

// ---- the server ----------------------------------------------------------------------

const HRunSettings& GetRunSettings()
{
    static const HRunSettings defaults;
    if (g_system != nullptr && g_system->GetRunSettingsObject() != nullptr)
        return *g_system->GetRunSettingsObject();
    return defaults;
}

const HRequest& HSystem::GetRequest() const
{
    static const HRequest none;
    return m_server != nullptr ? m_server->GetRequest() : none;
}

const HRequest& GetRunRequest()
{
    try {
        return GetServer().GetRequest();
    } catch (const HException&) {
        static const HRequest none;
        return none;
    }
}

bool HSystem::IsPostRequest() const { return GetRequest().post; }

bool HSystem::IsCloudServer() const { return GetRequest().cloud; }

// ---- databases ------------------------------------------------------------------------

bool HSystem::CloseDatabase(const char* name) { return false; }
HDatabaseEntry* HSystem::FindDatabase(const char* name) { return nullptr; }
HObject* HSystem::CreateObject(const char* className, const char* databaseName) { return nullptr; }
HDatabase* HSystem::GetSharedConnection(HDatabase* db) { return nullptr; }

void HSystem::BuildDatabasePath(HString& out, const char* name, int32_t id, const char* suffix)
{
    if (suffix == nullptr || *suffix == '\0')
        suffix = "odbx";
    const char* user = GetUserDataDirectory().GetText();
    const char* data = GetDataDirectoryName();
    if (name == nullptr)
        name = "";
    if (id == 0)
        out.Format("%s%s/%s.%s", user, data, name, suffix);
    else
        out.Format("%s%s/%s/%d.%s", user, data, name, id, suffix);
}

int32_t HSystem::GetEffectiveOpenMode(int32_t mode) const
{
    if (mode == HDatabaseEntry::kReadOnly)
        return HDatabase::kModeReadOnly;
    if (mode == HDatabaseEntry::kReadWrite || IsPostRequest())
        return HDatabase::kModeReadWrite;
    return HDatabase::kModeReadOnly;
}

void HSystem::CreateDatabaseFile(HDatabase* db, const char* name, int32_t id, const char* suffix)
{
    HString lower(name != nullptr ? name : "");
    lower.MakeLower();
    if (lower.IsEmpty() || db == nullptr)
        throw HServerException(ServerError::DatabaseCreateFailed, __FILE__, __LINE__);
    HString path;
    BuildDatabasePath(path, lower.GetText(), id, suffix);
    HFileException error(0);
    if (!db->Create(path.GetText(), HDatabase::kModeReadWrite, &error)) {
        m_lastDatabaseName = path;
        throw HServerException(ServerError::DatabaseCreateFailed, __FILE__, __LINE__);
    }
}

bool HSystem::OpenDatabaseFile(HDatabase* db, const char* name, int32_t mode, int32_t id, const char* suffix,
                               bool isPath, int32_t timeout, bool shared)
{
    HString path;
    if (const std::optional<bool> answer = AnswerBeforeOpen(*this, db, name, isPath, id, suffix, path))
        return *answer;
    const int32_t effective = GetEffectiveOpenMode(mode);
    HDatabase* connection = nullptr;
    if (shared && effective != HDatabase::kModeReadOnly) {
        connection = GetSharedConnection(db);
        if (connection != nullptr && connection->GetMode() == HDatabase::kModeReadOnly)
            connection = nullptr;
    }
    HFileException error(0);
    switch (db->OpenIfPresent(path.GetText(), effective, &error, timeout, connection)) {
    case HDatabase::OpenOutcome::kOpened:
        return true;
    case HDatabase::OpenOutcome::kMissing:
        errno = 0;
        return false;
    case HDatabase::OpenOutcome::kFailed:
        break;
    }
    LogDatabaseError(db, path.GetText());
    NoteDamagedDatabase(error.GetCause());
    throw HServerException(IsLockCause(error.GetCause()) ? ServerError::FileBusy : ServerError::DatabaseOpenFailed, __FILE__, __LINE__);
}

bool HSystem::OpenDatabase(HDatabaseEntry* entry, int32_t id, const char* suffix, int32_t timeout, bool shared)
{
    if (entry == nullptr)
        return false;
    return OpenDatabaseFile(entry->database.get(), entry->name, entry->mode, id, suffix, false, timeout, shared);
}

bool HSystem::OpenDatabaseWait(HDatabase* db, const char* name, int32_t mode, int32_t id, const char* suffix,
                               bool isPath, bool repair, int32_t timeoutSeconds, HDatabase* owner)
{
    HString path;
    if (const std::optional<bool> answer = AnswerBeforeOpen(*this, db, name, isPath, id, suffix, path))
        return *answer;
    if (!IsFile(path.GetText()))
        return false;
    const int32_t effective = GetEffectiveOpenMode(mode);
    if (timeoutSeconds > 0 && timeoutSeconds < HSQLiteDatabase::GetMinimumRetrySeconds())
        timeoutSeconds = HSQLiteDatabase::GetMinimumRetrySeconds();
    const int32_t tries = timeoutSeconds > 0 ? timeoutSeconds * kTriesPerSecond : 1;

    m_lastDatabasePath = path;
    m_lastDatabaseName = name;
    m_lastDatabaseId = id;

    // Neither readers nor a writer starve. A heap file's waiting open takes
    // its place in the file's turn queue (HOdbWaitTurn) when it meets the
    // lock or finds others waiting before it, and tries the file when its
    // turn has come, so processes get the file in the order they came; the
    // place ends as soon as the file is open. Where turns cannot be used,
    // wait markers stand in: a writer that has to wait marks that it waits,
    // and read-only opens that find the mark wait until the writer is in;
    // readers that wait mark that too, and a writer that has not waited yet
    // lets them go first for a moment. The SQLite engine waits inside the
    // open instead, readers and writers alike, in the order they came (its
    // own turns): an open given up between two tries would lose its place
    // (the markers are not used on SQLite files: the engine's own record
    // locks would not survive the marker's close).
    const bool heapFile = dynamic_cast<HOdbDatabase*>(db) != nullptr;
    const bool writer = effective != HDatabase::kModeReadOnly;
    const bool engineWaits = !heapFile && timeoutSeconds > 0;
    const platform::WaitMarker ownKind = writer ? platform::kWaitToWrite : platform::kWaitToRead;
    WaitMarker waiting;
    HOdbWaitTurn turn(heapFile && tries > 1 ? path.GetText() : nullptr, writer,
                      static_cast<int64_t>(tries) * kOpenWaitMs);

    // A restore from the mirror earns one more try even when the time-out
    // allowed only one, so that the restored file is opened.
    int32_t limit = tries;
    bool restored = false;
    for (int32_t attempt = 0; attempt < limit; ++attempt) {
        if (attempt > 0)
            turn.Pause(kOpenWaitMs);
        // The last try goes ahead whatever the turn or the markers say: it
        // decides the answer.
        if (turn.IsUsable() && attempt + 1 < limit) {
            if (!turn.MayTry())
                continue;
        } else if (heapFile && attempt + 1 < limit) {
            if (!writer && platform::IsWaitMarkerHeld(path.GetText(), platform::kWaitToWrite)) {
                waiting.Hold(path.GetText(), ownKind);
                continue;
            }
            if (writer && !waiting.Held() && attempt < kWriterYieldTries &&
                platform::IsWaitMarkerHeld(path.GetText(), platform::kWaitToRead))
                continue;
        }
        HFileException error(0);
        if (db->Open(path.GetText(), effective, &error, engineWaits ? timeoutSeconds : 0,
                     effective != HDatabase::kModeReadOnly ? owner : nullptr)) {
            turn.End();
            if (repair && effective == HDatabase::kModeReadWrite)
                CheckMirror(db, path);
            return true;
        }
        // A file held by another process: a heap file reports the sharing
        // violation, SQLite its lock; both are waited out.
        const int cause = error.GetCause();
        if (IsLockCause(cause)) {
            if (engineWaits)
                break;
            if (heapFile && !turn.Queue())
                waiting.Hold(path.GetText(), ownKind);
            continue;
        }
        NoteDamagedDatabase(cause);
        if (!repair || cause != kFileErrorInvalidFile)
            throw HServerException(ServerError::DatabaseOpenFailed, __FILE__, __LINE__);

        // The file was left half-written: only its mirror can bring it back.
        if (IsRestoreMode() && effective == HDatabase::kModeReadWrite)
            throw HServerException(ServerError::DatabaseOpenFailed, __FILE__, __LINE__);
        HString mirrorPath(path);
        mirrorPath += ".mrr";
        if (!IsFile(mirrorPath.GetText()))
            throw HServerException(ServerError::DatabaseOpenFailed, __FILE__, __LINE__);
        HFile mirror;
        HFileException mirrorError(0);
        if (!OpenMirrorFile(mirror, mirrorPath.GetText(), mirrorError)) {
            if (mirrorError.GetCause() == kFileErrorSharingViolation)
                continue;
            throw HServerException(ServerError::DatabaseOpenFailed, __FILE__, __LINE__);
        }
        if (!IsRestoreMode()) {
            CloseQuietly(mirror);
            throw HServerException(ServerError::DatabaseNeedsRestore, __FILE__, __LINE__);
        }
        bool repaired = false;
        try {
            repaired = RepairDatabaseFile(mirror, path.GetText(), true);
        } catch (...) {
            CloseQuietly(mirror);
            throw;
        }
        CloseQuietly(mirror);
        if (!repaired)
            throw HServerException(ServerError::DatabaseOpenFailed, __FILE__, __LINE__);
        if (!restored && attempt + 1 >= limit)
            limit = attempt + 2;
        restored = true;
    }
    throw HServerException(ServerError::FileBusy, __FILE__, __LINE__);
}

void HSystem::CheckMirror(HDatabase* db, const HString& path)
{
    // Only the heap-file engine keeps a mirror of its own file.
    auto* odb = dynamic_cast<HOdbDatabase*>(db);
    if (odb == nullptr)
        return;
    HString mirrorPath(path);
    mirrorPath += ".mrr";
    HOdbHeap& heap = odb->GetHeap();
    const bool mirrorMarked = heap.GetStateByte(HOdbHeap::kStateMirrorCommit) != 0;
    if (!mirrorMarked && IsFile(mirrorPath.GetText()) &&
        GetFileSizeByName(path.GetText()) == GetFileSizeByName(mirrorPath.GetText())) {
        HFile mirror;
        HFileException error(0);
        if (OpenMirrorFile(mirror, mirrorPath.GetText(), error)) {
            CloseQuietly(mirror);
            return;
        }
        if (error.GetCause() == kFileErrorSharingViolation)
            return;
    }
    TryRemoveFile(mirrorPath.GetText());
    HFile& own = odb->GetFile();
    const int32_t position = own.GetPosition();
    const bool rebuilt = RepairDatabaseFile(own, mirrorPath.GetText(), false);
    own.Seek(position, 0);
    if (rebuilt && mirrorMarked) {
        heap.SetStateByte(HOdbHeap::kStateMirrorCommit, 0);
        heap.WriteState();
    }
}

bool HSystem::OpenDatabaseByPath(HDatabase* db, const char* path, int32_t mode, int32_t timeout)
{
    if (db == nullptr)
        return false;
    if (db->IsOpen())
        return true;
    if (path == nullptr || !IsFile(path))
        return false;
    if (mode == 2)
        mode = HDatabase::kModeReadWrite;
    HFileException error(0);
    if (db->Open(path, mode, &error, timeout, nullptr))
        return true;
    throw HServerException(IsLockCause(error.GetCause()) ? ServerError::FileBusy : ServerError::DatabaseOpenFailed, __FILE__, __LINE__);
}

bool HSystem::OpenMirrorFile(HFile& file, const char* path, HFileException& error)
{
    if (!file.Open(path, kMirrorOpen, &error))
        return false;
    uint8_t state[4] = {};
    bool clean = false;
    try {
        clean = ReadStateWord(file, state) && state[HOdbHeap::kStateMainCommit] == 0;
        if (clean)
            file.Seek(0, 0);
    } catch (const HFileException& e) {
        error = e;
    }
    if (!clean)
        CloseQuietly(file);
    return clean;
}

bool HSystem::RepairDatabaseFile(HFile& source, const char* path, bool keepBackup)
{
    HString tmpPath(path);
    tmpPath += ".tmp";
    HFile tmp;
    if (!tmp.Open(tmpPath.GetText(), kRepairCreate, nullptr))
        return false;

    try {
        char block[kRepairBlock];
        source.Seek(0, 0);
        for (;;) {
            const int32_t got = source.Read(block, kRepairBlock);
            if (got <= 0)
                break;
            tmp.Write(block, got);
        }
        uint8_t state[4] = {};
        if (ReadStateWord(source, state) && state[HOdbHeap::kStateMirrorCommit] != 0) {
            state[HOdbHeap::kStateMirrorCommit] = 0;
            tmp.Seek(0, 0);
            tmp.Write(state, 4);
        }
        tmp.Flush();
    } catch (const HFileException& e) {
        CloseQuietly(tmp);
        TryRemoveFile(tmpPath.GetText());
        if (e.GetCause() == kFileErrorDiskFull) {
            CloseQuietly(source);
            throw HServerException(ServerError::DiskFull, __FILE__, __LINE__);
        }
        return false;
    }
    CloseQuietly(tmp);

    if (keepBackup) {
        HString backup(path);
        backup += ".bak";
        TryRemoveFile(backup.GetText());
        RenameFile(path, backup.GetText());
    }
    return RenameFile(tmpPath.GetText(), path) == 0;
}

void HSystem::LogDatabaseError(HDatabase* db, const char* path)
{
    HProperties* arguments = GetRequestArguments();
    if (arguments == nullptr || db == nullptr)
        return;
    const char* shown = path != nullptr ? path : "";
    if (IsCloudServer())
        shown = FindFileName(shown);
    HValue value;
    value.SetText(shown);
    SetArgument(*arguments, "ODBName", value);
    value.SetInt(db->GetErrorCode());
    SetArgument(*arguments, "IErrCode", value);
    value.SetString(db->GetErrorMessage());
    SetArgument(*arguments, "IErrMsg", value);
}

HObject* HSystem::GetObjectById(uint32_t oid, const char* databaseName, int32_t id)
{
    HDatabaseEntry* entry = FindDatabase(databaseName);
    if (entry == nullptr || entry->database == nullptr)
        return nullptr;
    if (!entry->database->IsOpen() && !OpenDatabase(entry, id, nullptr, 10, true))
        return nullptr;
    return entry->database->LoadObject(oid);
}

bool HSystem::SetSystemValue(const char* name, const HValue& value)
{
    if (name == nullptr || CompareNoCase(name, "TimeStamp") != 0)
        return false;
    switch (value.GetType()) {
    case HValue::kTimeStamp:
        m_requestTime = value.GetTimeStampRef();
        m_requestDateTime.SetTimeStamp(m_requestTime);
        break;
    case HValue::kDate:
    case HValue::kTime:
    case HValue::kDateTime: {
        HDateTime changed(m_requestDateTime);
        const HDateTime& given = value.GetDateTime();
        if (value.GetType() != HValue::kTime)
            changed.date = given.date;
        if (value.GetType() != HValue::kDate)
            changed.time = value.GetType() == HValue::kTime ? value.GetTime() : given.time;
        int32_t seconds = 0;
        if (!TimeStampFromDateTime(seconds, changed))
            return false;
        m_requestDateTime = changed;
        m_requestTime = seconds;
        break;
    }
    default:
        return false;
    }
    SetCurrentTimeStamp(m_requestTime);
    return true;
}
