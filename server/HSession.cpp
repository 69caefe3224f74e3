#include "core/ErrorCodes.h"
#include "server/HSession.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/FileSystem.h"
#include "core/HItems.h"
#include "core/HDigest.h"
#include "core/HFile.h"
#include "core/ToolFunctions.h"
#include "objdb/HPersist.h"
#include "objdb/HTarget.h"
#include "platform/PlatformFault.h"
#include "platform/PlatformFile.h"
#include "platform/PlatformProcess.h"
#include "platform/PlatformRandom.h"
#include "server/HCGIArgs.h"
#include "system/SystemDirectories.h"

namespace {

// A session database grows in small steps: it holds a handful of values.
constexpr int32_t kSessionGrowthStep = 4096;
constexpr int32_t kSessionPageSize = 4096;
constexpr size_t kMaxSessionNameLength = 128;
constexpr size_t kSecretLength = 31;

// The per-process secret mixed into every id. Any unpredictable text
// serves, since no id is ever recomputed; it is drawn once per process.
const HString& GetSessionSecret()
{
    static HString secret;
    if (secret.IsEmpty()) {
        static const char kAlphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%&()*+,-./:;<=>?@[]^_{|}~";
        unsigned char bytes[kSecretLength];
        if (!platform::GetRandomBytes(bytes, sizeof bytes))
            throw HServerException(ServerError::Failed, __FILE__, __LINE__);
        char text[kSecretLength + 1];
        for (size_t i = 0; i < kSecretLength; ++i)
            text[i] = kAlphabet[bytes[i] % (sizeof kAlphabet - 1)];
        text[kSecretLength] = '\0';
        secret = text;
    }
    return secret;
}

uint32_t ReadWord(const unsigned char* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void SetRequestArgument(const char* name, const char* text)
{
    HCGIArgs& args = GetCGIArgs();
    HProperty* item = args.Find(name, nullptr);
    if (item == nullptr)
        item = args.AddNamed(name);
    if (item != nullptr)
        item->value.SetText(text);
}

bool EnsureSessionDirectory()
{
    const char* directory = GetSessionDirectory();
    if (directory == nullptr || *directory == '\0')
        return false;
    return IsDirectory(directory) || CreateDirectories(directory, true);
}

// Removes a session file by path and, when that worked, its "files"
// directory.
void RemoveSessionPath(const HString& path)
{
    if (!TryRemoveFile(path.GetText()))
        return;
    HString files(path);
    files += "files";
    if (IsDirectory(files.GetText()))
        DeleteDirectory(files.GetText(), true);
}

}  // namespace

// ---- HSession --------------------------------------------------------------------

namespace {

// Reads the whole file behind an open descriptor from its start.
bool ReadAll(HFile& file, std::string& out)
{
    const int32_t length = file.GetLength();
    if (length < 0)
        return false;
    out.assign(static_cast<size_t>(length), '\0');
    // Read at the offset: the file's position stays where it was.
    return length == 0 || file.ReadAt(0, out.data(), length) == length;
}

// Whether the whole file behind an open descriptor holds exactly bytes,
// read piece by piece beside them: a session that was only read is told
// from a written one without a second copy of it. Failures throw.
bool HoldsExactly(HFile& file, const std::string& bytes)
{
    const int32_t length = file.GetLength();
    if (length < 0)
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    if (static_cast<size_t>(length) != bytes.size())
        return false;
    char piece[16384];
    for (int32_t offset = 0; offset < length;) {
        const int32_t want = std::min<int32_t>(length - offset, static_cast<int32_t>(sizeof(piece)));
        if (file.ReadAt(offset, piece, want) != want)
            throw HServerException(ServerError::Failed, __FILE__, __LINE__);
        if (std::memcmp(piece, bytes.data() + offset, static_cast<size_t>(want)) != 0)
            return false;
        offset += want;
    }
    return true;
}

bool WriteWhole(const char* path, const std::string& bytes)
{
    HFile file;
    if (!file.Open(path, kFileBinary | kFileCreate | kFileWrite))
        return false;
    const bool ok = bytes.empty() || file.Write(bytes.data(), static_cast<int32_t>(bytes.size())) ==
                                         static_cast<int32_t>(bytes.size());
    file.Close();
    return ok;
}

}  // namespace

// ---- working copies -----------------------------------------------------------

bool HSession::MakeWorkCopy(const char* sessionPath, const char* tag, const std::string& bytes, WorkCopy& copy)
{
    DropWorkCopy(copy);
    // In memory where the system has such files: a file made and removed in
    // the session directory by every request costs the file system far more
    // than the copy itself.
    std::string memoryPath;
    int fd = platform::CreateMemoryFile("lr-session", bytes.data(), static_cast<int64_t>(bytes.size()), memoryPath);
    if (fd >= 0 && platform::FaultStep("session.memory-copy")) {
        platform::CloseFile(fd);
        fd = -1;
    }
    if (fd >= 0) {
        copy.path = memoryPath.c_str();
        copy.memoryFd = fd;
        return true;
    }
    // Otherwise beside the session, under a name no cookie can give.
    const char* name = FindFileName(sessionPath);
    HString work(sessionPath, static_cast<int32_t>(name - sessionPath));
    HString tail;
    static int32_t s_copies = 0;
    tail.Format(".%s.%d.%d%s", name, platform::GetProcessId(), ++s_copies, tag);
    work += tail;
    copy.path = work;
    if (WriteWhole(work.GetText(), bytes))
        return true;
    DropWorkCopy(copy);
    return false;
}

void HSession::DropWorkCopy(WorkCopy& copy)
{
    if (copy.memoryFd >= 0)
        platform::CloseFile(copy.memoryFd);
    else if (!copy.path.IsEmpty())
        TryRemoveFile(copy.path.GetText());
    copy.memoryFd = -1;
    copy.path.Release();
}

namespace {

// The root of a session file's copy, opened read-only.
struct SessionCopy {
    HOdbDatabase database{kSessionGrowthStep, kSessionPageSize};
    HSession::WorkCopy copy;
    ~SessionCopy()
    {
        database.Close();
        HSession::DropWorkCopy(copy);
    }
    HTarget* Open(const char* sessionPath, const char* tag, const std::string& bytes)
    {
        if (!HSession::MakeWorkCopy(sessionPath, tag, bytes, copy))
            return nullptr;
        database.SetPrivateFile(copy.memoryFd >= 0);
        if (!database.Open(copy.path.GetText(), HDatabase::kModeReadOnly))
            return nullptr;
        return database.GetRoot();
    }
};

bool Lookup(HTarget* root, const HString& name, HValue& value)
{
    return root != nullptr && root->GetPropertyMap().map.Lookup(name.GetText(), value);
}

// What another request stored in the session's own values since this one
// read it (theirs against base) is taken over where this request left the
// value as it found it.
void TakeOverTheirValues(HTarget* base, HTarget* theirs, HTarget* ours)
{
    std::vector<HString> names;
    for (HTarget* side : {base, theirs}) {
        HHashMapStringToValue& map = side->GetPropertyMap().map;
        HPosition pos = map.GetStartPosition();
        while (pos != nullptr) {
            HString name;
            HValue value;
            map.GetNextAssoc(pos, name, value);
            names.push_back(name);
        }
    }
    for (const HString& name : names) {
        HValue was, now, mine;
        const bool inBase = Lookup(base, name, was);
        const bool inTheirs = Lookup(theirs, name, now);
        const bool inOurs = Lookup(ours, name, mine);
        const bool theyChanged = inBase != inTheirs || (inBase && was.IsNotEqual(now));
        const bool weKept = inBase == inOurs && (!inBase || was.IsEqual(mine));
        if (!theyChanged || !weKept)
            continue;
        if (inTheirs)
            ours->SetProperty(name.GetText(), now);
        else
            ours->RemoveProperty(name.GetText());
    }
}

}  // namespace

HSession::HSession() : m_database(kSessionGrowthStep, kSessionPageSize) {}

HSession::~HSession()
{
    Close();
}

bool HSession::Open(const char* path, HFileException& error)
{
    if (m_database.IsOpen()) {
        error = HFileException(kFileErrorNone);
        return false;
    }
    // Readers share the file; a writer keeps it only while it writes. The
    // request works on a private copy, so that it holds nothing meanwhile.
    HFile file;
    if (!file.Open(path, kFileRead | kFileBinary | kFileShareDenyWrite, &error))
        return false;
    std::string bytes;
    const bool read = ReadAll(file, bytes);
    file.Close();
    if (!read) {
        error = HFileException(kFileErrorGeneric);
        return false;
    }
    bool opened = MakeWorkCopy(path, "", bytes, m_work);
    if (opened) {
        // Nothing but this open reaches a copy in memory: no other open's
        // share mode can meet it.
        m_database.SetPrivateFile(m_work.memoryFd >= 0);
        opened = m_database.Open(m_work.path.GetText(), HDatabase::kModeReadWrite, &error);
    }
    if (!opened) {
        DropWorkCopy(m_work);
        if (error.GetCause() == kFileErrorNone || error.GetCause() == kFileErrorSharingViolation)
            error = HFileException(kFileErrorInvalidFile);
        return false;
    }
    m_path = path;
    m_snapshot = std::move(bytes);
    ExtractFileName(path, m_id);
    return true;
}

bool HSession::Create(const char* path, HFileException& error)
{
    if (m_database.IsOpen()) {
        error = HFileException(kFileErrorNone);
        return false;
    }
    m_database.SetPrivateFile(false);
    // The file takes its name only whole: a request that opens the same
    // session meanwhile finds none or a complete one, and of two that make
    // it at once the second fails here and opens the first one's.
    HString temporary;
    MakeSiblingTempPath(path, temporary);
    if (!m_database.Create(temporary.GetText(), HDatabase::kModeReadWrite, &error))
        return false;
    m_database.Close();
    if (!MoveFileTo(temporary.GetText(), path, true)) {
        TryRemoveFile(temporary.GetText());
        error = HFileException(kFileErrorBadPath);
        return false;
    }
    return Open(path, error);
}

void HSession::Save()
{
    // A session has no mirror file.
    m_database.Commit(0);
    if (!m_database.IsOpen())
        return;
    if (HoldsExactly(m_database.GetFile(), m_snapshot)) {
        // Only read: the stamp keeps the session alive. It changes no byte,
        // so it needs no open of the file (and no share mode): a writer
        // that holds the file just now stamps it again itself.
        HFile::SetFileTimeOf(m_path.GetText(), GetCurrentTimeStamp());
        return;
    }
    // Written: the file is held for the write alone.
    std::string ours;
    if (!ReadAll(m_database.GetFile(), ours))
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    HFile file;
    HFileException error(kFileErrorNone);
    if (!OpenFileWithRetry(file, m_path.GetText(), kFileReadWrite | kFileBinary | kFileShareDenyAll, &error,
                           kWriteWaitSeconds)) {
        SetRequestArgument("ODBName", "session");
        throw HServerException(ServerError::FileBusy, __FILE__, __LINE__);
    }
    std::string theirs;
    if (!ReadAll(file, theirs))
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    if (theirs != m_snapshot) {
        // Another request of the session wrote it meanwhile.
        SessionCopy base, other;
        HTarget* baseRoot = base.Open(m_path.GetText(), ".base", m_snapshot);
        HTarget* theirRoot = other.Open(m_path.GetText(), ".theirs", theirs);
        if (baseRoot != nullptr && theirRoot != nullptr && m_database.GetRoot() != nullptr) {
            TakeOverTheirValues(baseRoot, theirRoot, m_database.GetRoot());
            m_database.Commit(0);
            if (!ReadAll(m_database.GetFile(), ours))
                throw HServerException(ServerError::Failed, __FILE__, __LINE__);
        }
    }
    file.SeekToBegin();
    if (file.Write(ours.data(), static_cast<int32_t>(ours.size())) != static_cast<int32_t>(ours.size()) ||
        file.SetLength(static_cast<int32_t>(ours.size())) < 0)
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    file.SetFileTime(GetCurrentTimeStamp());
    file.Close();
    m_snapshot = std::move(ours);
}

void HSession::Close()
{
    m_database.Close();
    DropWorkCopy(m_work);
}

HPersist* HSession::CreateObject(const char* className)
{
    if (!m_database.IsOpen())
        return nullptr;
    HPersist* object = m_database.CreateObject(className);
    if (object == nullptr)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    return object;
}

// ---- HSessionTimer -----------------------------------------------------------------

HSessionTimer::HSessionTimer()
{
    Reset();
}

void HSessionTimer::Reset()
{
    m_startTime = GetCurrentTimeStamp();
    m_lifetime = kLifetime;
}

bool HSessionTimer::IsExpired(const char* path) const
{
    if (path == nullptr || *path == '\0')
        return true;
    HFileStatus status;
    if (GetFileStatus(path, status) != 0)
        return true;
    // Only a regular file is a session; anything else is treated as gone.
    constexpr uint32_t kTypeMask = 0170000;
    constexpr uint32_t kRegularFile = 0100000;
    if ((status.mode & kTypeMask) != kRegularFile)
        return true;
    return static_cast<int64_t>(status.modifyTime) + m_lifetime < static_cast<int64_t>(m_startTime);
}

HSession* HSessionTimer::Open(const char* id)
{
    if (id == nullptr || *id == '\0' || !IsValidSessionName(id))
        return nullptr;
    HString path = MakeSessionPath(id);
    if (IsExpired(path.GetText())) {
        RemoveSessionPath(path);
        return nullptr;
    }
    std::unique_ptr<HSession> session(new HSession);
    HFileException error(kFileErrorNone);
    for (int32_t attempt = 0; attempt < kOpenTries; ++attempt) {
        if (attempt > 0)
            WaitWithMessagePump(kOpenWaitMs);
        if (session->Open(path.GetText(), error))
            return session.release();
        if (error.GetCause() != kFileErrorSharingViolation)
            return nullptr;
    }
    // Another request of the same browser kept the session the whole time.
    SetRequestArgument("ODBName", "session");
    throw HServerException(ServerError::FileBusy, __FILE__, __LINE__);
}

bool HSessionTimer::IsAlive(const char* id)
{
    if (id == nullptr || !IsValidSessionName(id))
        return false;
    HString path = MakeSessionPath(id);
    if (IsExpired(path.GetText())) {
        RemoveSessionPath(path);
        return false;
    }
    return true;
}

HSession* HSessionTimer::OpenOrCreate(const char* name)
{
    if (name == nullptr || !IsValidSessionName(name))
        return nullptr;
    if (IsAlive(name)) {
        if (HSession* session = Open(name))
            return session;
    }
    if (!EnsureSessionDirectory())
        return nullptr;
    std::unique_ptr<HSession> session(new HSession);
    HFileException error(kFileErrorNone);
    HString path = MakeSessionPath(name);
    if (session->Create(path.GetText(), error))
        return session.release();
    // Another request created it meanwhile.
    return Open(name);
}

void HSessionTimer::Sweep()
{
    const char* directory = GetSessionDirectory();
    if (directory == nullptr || *directory == '\0')
        return;
    StringList files;
    ListDirectory(directory, files, kWalkFile);
    HPosition pos = files.GetHeadPosition();
    while (pos != nullptr) {
        const HString* path = files.GetNext(pos);
        if (IsExpired(path->GetText()))
            RemoveSessionPath(*path);
    }
}

HSessionTimer* GetSessionTimer()
{
    // Made, and so reset, on first use; kept until the process ends.
    static HSessionTimer timer;
    return &timer;
}

// ---- free functions ---------------------------------------------------------------

HSession* CreateSession()
{
    if (!EnsureSessionDirectory())
        return nullptr;
    std::unique_ptr<HSession> session(new HSession);
    HFileException error(kFileErrorNone);
    HString id;
    for (int32_t attempt = 0; attempt < HSessionTimer::kCreateTries; ++attempt) {
        try {
            NewSessionId(id);
        } catch (const HServerException&) {
            return nullptr;  // no random id can be had: no session
        }
        HString path = MakeSessionPath(id.GetText());
        if (session->Create(path.GetText(), error))
            return session.release();
    }
    return nullptr;
}

void RemoveSession(const char* id)
{
    if (id == nullptr || !IsValidSessionName(id))
        return;
    RemoveSessionPath(MakeSessionPath(id));
}

void NewSessionId(HString& out)
{
    // Where the id once mixed the process id, a clock and rand(), every
    // field now comes from the kernel's generator, so that ids cannot be
    // predicted; the layout of the text stays the same.
    unsigned char bytes[14];
    if (!platform::GetRandomBytes(bytes, sizeof bytes))
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    unsigned slot = static_cast<unsigned>(bytes[0]) | static_cast<unsigned>(bytes[1]) << 8;
    char head[40];
    std::snprintf(head, sizeof head, "%04x%08x%08x%08X", slot, ReadWord(bytes + 2), ReadWord(bytes + 6),
                  ReadWord(bytes + 10));
    HString text(head);
    text += GetSessionSecret();
    HString digest;
    GetMD5Hex(digest, text.GetText(), text.GetLength());
    out = text.Left(16);
    out += digest;
}

bool IsValidSessionName(const char* name)
{
    if (name == nullptr || *name == '\0' || *name == '.')
        return false;
    size_t length = 0;
    for (const char* at = name; *at != '\0'; ++at, ++length) {
        char c = *at;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.';
        if (!ok || length >= kMaxSessionNameLength)
            return false;
    }
    return true;
}

HString MakeSessionPath(const char* id)
{
    HString path(GetSessionDirectory());
    path += "/";
    path += id;
    return path;
}
