#include "app/HLRInner.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "app/AppClasses.h"
#include "app/LRDataAccess.h"
#include "app/PropertyNames.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "objdb/HNamedItems.h"
#include "objdb/HPersist.h"
#include "objdb/HTarget.h"
#include "system/HSystem.h"
#include "system/SystemDirectories.h"

namespace {

// How long an open waits for a file another process holds, in seconds.
constexpr int32_t kBusyWaitSeconds = HSQLiteDatabase::kDefaultRetrySeconds;

bool IsBlank(const char* text)
{
    if (text == nullptr)
        return true;
    for (; *text != '\0'; ++text) {
        if (!std::isspace(static_cast<unsigned char>(*text)))
            return false;
    }
    return true;
}

// A folder or file name joined into a path must stay one path component:
// callers build them from ids, and a separator or a dot-only name would
// reach files outside the data folder.
bool IsSafeComponent(const char* text)
{
    if (text == nullptr || std::strcmp(text, ".") == 0 || std::strcmp(text, "..") == 0)
        return false;
    return std::strchr(text, '/') == nullptr && std::strchr(text, '\\') == nullptr;
}

HString LowerKey(const char* name)
{
    HString key(name);
    key.MakeLower();
    return key;
}

HString JoinFullPath(const char* folder, const HString& key)
{
    HString path;
    path.Format("%s/%s", folder, key.GetText());
    return path;
}

void MakeFolder(const HString& path)
{
    if (IsDirectory(path.GetText()))
        return;
    if (!CreateDirectories(path.GetText(), true) && !IsDirectory(path.GetText()))
        throw HLRException(LrError::FolderNotCreated, __FILE__, __LINE__);
}

// Every entry made gets the next number; entries numbered up to the
// threshold stay open while a KeepOpenScope lives on this thread.
std::atomic<uint64_t> g_entrySerial{0};
thread_local uint64_t g_keepOpenUpTo = 0;

bool IsKeptOpen(const HLRInnerEntry& entry) { return entry.GetSerial() <= g_keepOpenUpTo; }

}  // namespace

HLRInnerEntry::HLRInnerEntry(const char* folder, const char* key, int32_t mode, bool fullPath)
    : m_folder(folder), m_key(key), m_openMode(mode), m_fullPath(fullPath), m_nameHash(NameHash(folder, key)),
      m_serial(++g_entrySerial)
{
}

uint32_t HLRInnerEntry::NameHash(const char* folder, const char* name)
{
    uint32_t hash = 2166136261u;
    auto add = [&hash](const char* text) {
        for (; *text != '\0'; ++text) {
            const char c = *text;
            hash = (hash ^ static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c)) * 16777619u;
        }
    };
    add(folder);
    hash = (hash ^ 1u) * 16777619u;  // a byte no name holds between the two
    add(name);
    return hash;
}

HLRInnerEntry::~HLRInnerEntry() = default;

namespace {
std::atomic<uint64_t> g_groupGeneration{0};
}  // namespace

HLRInner::CommitTogetherScope::CommitTogetherScope(HLRInner& group, const char* folder, const char* name)
    : m_group(group), m_folder(group.m_togetherFolder), m_name(group.m_togetherName)
{
    group.m_togetherFolder = folder != nullptr ? folder : "";
    group.m_togetherName = name != nullptr ? name : "";
}

HLRInner::CommitTogetherScope::~CommitTogetherScope()
{
    m_group.m_togetherFolder = m_folder;
    m_group.m_togetherName = m_name;
}

HLRInnerEntry* HLRInner::TogetherOwner()
{
    if (m_togetherName.IsEmpty())
        return nullptr;
    HLRInnerEntry* owner = Find(m_togetherFolder.GetText(), m_togetherName.GetText(), nullptr);
    return owner != nullptr && owner->IsOpen() && owner->GetOpenMode() == kModeWrite && owner->IsWritable() ? owner
                                                                                                           : nullptr;
}

int32_t HLRInner::TogetherRoom()
{
    HLRInnerEntry* owner = TogetherOwner();
    return owner != nullptr ? owner->GetAttachRoom() : -1;
}

HLRInner::KeepOpenScope::KeepOpenScope() : m_previous(g_keepOpenUpTo)
{
    g_keepOpenUpTo = std::max(m_previous, g_entrySerial.load(std::memory_order_relaxed));
}

HLRInner::KeepOpenScope::~KeepOpenScope() { g_keepOpenUpTo = m_previous; }

HLRInner::HLRInner()
{
    RegisterAppClasses();
    ++g_groupGeneration;
}

namespace {

// Groups whose destructor is closing their files. The work after a close
// finds the groups through the system object, which is itself going when a
// group is destroyed, so it does not run then; what the run committed was
// followed at its final commit, and anything later stays to the searches.
int g_groupsGoing = 0;

}  // namespace

HLRInner::~HLRInner()
{
    ++g_groupGeneration;
    ++g_groupsGoing;
    try {
        CloseAll();
    } catch (...) {
    }
    --g_groupsGoing;
}

uint64_t HLRInner::GetGeneration() { return g_groupGeneration.load(std::memory_order_relaxed); }

HString HLRInner::GetDataPath()
{
    HSystem* system = FindSystem();
    if (system != nullptr) {
        const HValue& value = system->GetProperty(AppProp::DataPath);
        if (value.GetType() == HValue::kString && !value.GetText().IsEmpty())
            return HString(value.GetText());
    }
    return HString(GetDataDirectory());
}

bool HLRInner::IsOpen(const char* folder, const char* name)
{
    if (folder == nullptr || name == nullptr)
        return false;
    size_t index = 0;
    return Find(folder, name, &index) != nullptr;
}

bool HLRInner::IsOpenForWriting(const char* folder, const char* name)
{
    HLRInnerEntry* entry = folder != nullptr && name != nullptr ? Find(folder, name, nullptr) : nullptr;
    return entry != nullptr && entry->IsOpen() && entry->GetOpenMode() == kModeWrite;
}

HLRInnerEntry* HLRInner::Find(const char* folder, const char* name, size_t* index)
{
    const uint32_t hash = HLRInnerEntry::NameHash(folder, name);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        HLRInnerEntry* entry = m_entries[i].get();
        if (entry->GetNameHash() == hash && entry->GetFolder().CompareNoCase(folder) == 0 &&
            entry->GetKey().CompareNoCase(name) == 0) {
            if (index != nullptr)
                *index = i;
            return entry;
        }
    }
    return nullptr;
}

HLRInnerEntry* HLRInner::Open(const char* folder, const char* name, int32_t mode, bool fullPath)
{
    if (IsBlank(folder) || IsBlank(name))
        return nullptr;
    if (!IsSafeComponent(name) || (!fullPath && !IsSafeComponent(folder)))
        return nullptr;
    size_t index = 0;
    if (HLRInnerEntry* open = Find(folder, name, &index)) {
        if (mode != kModeWrite || open->GetOpenMode() == kModeWrite)
            return open;
        // A file first opened for reading is never committed: a write open
        // must not hand it out as if it were writable. Unchanged, it opens
        // again for writing; with changes in memory that would be lost.
        if (open->IsModified() || !open->GetNewObjects().IsEmpty())
            throw HServerException(ServerError::CommitFailed, __FILE__, __LINE__);
        ++m_changes;
        // In place: a page that showed the file's objects goes on using them
        // (a loop over them, the record it shows) after it called something
        // that writes the file.
        bool opened = false;
        try {
            opened = open->ReopenForWriting([this, open]() { return OpenEntry(*open, kModeWrite); });
        } catch (...) {
            Retire(index);
            throw;
        }
        if (!opened || !open->IsOpen()) {
            Retire(index);
            return nullptr;
        }
        open->m_openMode = kModeWrite;
        return open;
    }

    const HString key = LowerKey(name);
    std::unique_ptr<HLRInnerEntry> entry;
    try {
        entry.reset(new HLRInnerEntry(folder, key.GetText(), mode, fullPath));
    } catch (const std::bad_alloc&) {
        throw HToolsException(ToolsError::OutOfMemory, __FILE__, __LINE__);
    }
    if (!OpenEntry(*entry, mode))
        return nullptr;
    m_entries.push_back(std::move(entry));
    return m_entries.back().get();
}

bool HLRInner::OpenEntry(HLRInnerEntry& entry, int32_t mode)
{
    const char* folder = entry.GetFolder().GetText();
    const HString& key = entry.GetKey();
    HString path;
    if (entry.IsFullPath()) {
        path = JoinFullPath(folder, key);
    } else {
        path = GetDataPath();
        HString tail;
        tail.Format("/%s/%s.odbx", folder, key.GetText());
        path += tail;
    }
    // A missing file: OpenDatabaseWait answers false without looking twice.
    const int32_t openMode = mode == kModeWrite ? kModeWrite : kModeRead;
    try {
        HDatabase* owner = mode == kModeWrite ? TogetherOwner() : nullptr;
        return GetSystem().OpenDatabaseWait(&entry, path.GetText(), openMode, 0, nullptr, true, true,
                                            kBusyWaitSeconds, owner);
    } catch (const HServerException&) {
        NameDamagedApplication(folder, entry.IsFullPath());
        throw;
    }
}

void HLRInner::Retire(size_t index)
{
    ++m_changes;
    m_retired.push_back(std::move(m_entries[index]));
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
}

// A damaged file of an application's folder ("mail<N>", "form<N>"): the
// request argument "AppName" names that application for the error page.
void HLRInner::NameDamagedApplication(const char* folder, bool fullPath)
{
    HProperties* arguments = GetRequestArguments();
    if (arguments == nullptr || fullPath || arguments->Find("ODBDamaged", nullptr) == nullptr)
        return;
    const char* digits = folder;
    while (*digits != '\0' && std::isalpha(static_cast<unsigned char>(*digits)))
        ++digits;
    const uint32_t id = static_cast<uint32_t>(std::strtoul(digits, nullptr, 10));
    if (digits == folder || id == 0)
        return;
    try {
        HObject* application = GetSystemObject(id);
        if (application == nullptr || application->GetProperty(AppProp::Name).IsEmpty())
            return;
        HProperty* item = arguments->Find("AppName", nullptr);
        if (item == nullptr)
            item = arguments->AddNew("AppName");
        if (item != nullptr)
            item->value = application->GetProperty(AppProp::Name);
    } catch (const HException&) {
        // Without the system database the page names the file alone.
    }
}

HObject* HLRInner::OpenRoot(const char* folder, const char* name, int32_t mode, bool fullPath)
{
    HLRInnerEntry* entry = Open(folder, name, mode, fullPath);
    if (entry == nullptr)
        return nullptr;
    HObject* root = entry->GetRoot() == nullptr ? nullptr : entry->GetRootObject(entry->GetKey().GetText());
    if (root == nullptr)
        Close(folder, name);
    return root;
}

HObject* HLRInner::OpenRootOrNull(const char* folder, const char* name, bool write)
{
    try {
        return OpenRoot(folder, name, ModeFor(write));
    } catch (const HServerException& e) {
        if (e.GetCode() != ServerError::DatabaseOpenFailed && e.GetCode() != ServerError::FileBusy)
            throw;
    }
    return nullptr;
}

HObject* HLRInner::GetObject(const char* folder, const char* name, uint32_t oid, int32_t mode, bool fullPath)
{
    HLRInnerEntry* entry = Open(folder, name, mode, fullPath);
    if (entry == nullptr || oid == 0)
        return nullptr;
    return entry->LoadObject(oid);
}

bool HLRInner::Close(const char* folder, const char* name)
{
    if (folder == nullptr || name == nullptr)
        return false;
    size_t index = 0;
    HLRInnerEntry* entry = Find(folder, name, &index);
    if (entry == nullptr || IsKeptOpen(*entry))
        return false;
    ++m_changes;
    std::unique_ptr<HLRInnerEntry> closing = std::move(m_entries[index]);
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
    if (!CloseEntry(*closing))
        throw HServerException(ServerError::CommitFailed, __FILE__, __LINE__);
    return true;
}

// Closing a file opened for writing is what commits its changes: a close
// that fails there is a failed commit, logged with the file's name.
// What was changed in memory since the last commit is dropped: a caller
// that wants it kept commits first.
bool HLRInner::CloseEntry(HLRInnerEntry& entry)
{
    const bool written = entry.GetOpenMode() != kModeRead && entry.IsOpen() && entry.IsWritable();
    if (entry.Close() || !written)
        return true;
    GetSystem().LogDatabaseError(&entry, entry.GetKey().GetText());
    return false;
}

bool HLRInner::CloseIfRead(const char* folder, const char* name)
{
    if (folder == nullptr || name == nullptr)
        return false;
    HLRInnerEntry* entry = Find(folder, name, nullptr);
    if (entry == nullptr || entry->GetOpenMode() != kModeRead)
        return false;
    return Close(folder, name);
}

namespace {

void (*g_afterCloseAll)() = nullptr;

}  // namespace

void HLRInner::CloseAll()
{
    CloseAll([](const HString&) { return 0; }, nullptr);
}

void HLRInner::CloseAll(const std::function<int(const HString& key)>& rank, const std::function<void()>& closed)
{
    ++m_changes;
    std::vector<std::unique_ptr<HLRInnerEntry>> closing;
    closing.swap(m_entries);
    std::stable_sort(closing.begin(), closing.end(),
                     [&rank](const auto& a, const auto& b) { return rank(a->GetKey()) < rank(b->GetKey()); });
    // After a failed close the others still close (and, the commit having
    // failed, roll back: objdb/HSQLiteDatabase.h, HasCommitFailed), then the
    // failure is reported.
    bool ok = true;
    for (auto& entry : closing) {
        if (!CloseEntry(*entry))
            ok = false;
        if (closed)
            closed();
    }
    if (!ok)
        throw HServerException(ServerError::CommitFailed, __FILE__, __LINE__);
    static bool s_following = false;
    if (g_afterCloseAll != nullptr && !s_following && g_groupsGoing == 0) {
        // Reset however the work ends, so that a later close follows again.
        struct Following {
            Following() { s_following = true; }
            ~Following() { s_following = false; }
        } following;
        g_afterCloseAll();
    }
}

void HLRInner::SetAfterCloseAll(void (*work)()) { g_afterCloseAll = work; }

void HLRInner::Commit(bool all, bool mirror)
{
    ++m_changes;
    for (auto& owned : m_entries) {
        HLRInnerEntry* entry = owned.get();
        if (!entry->IsOpen())
            continue;
        const int32_t mode = entry->GetOpenMode();
        const bool commit = all ? mode != kModeRead : mode == kModeWrite;
        if (!commit)
            continue;
        bool ok = false;
        try {
            ok = entry->Commit(mirror ? 1 : 0);
        } catch (const HException&) {
            ok = false;
        }
        if (!ok) {
            GetSystem().LogDatabaseError(entry, entry->GetKey().GetText());
            throw HServerException(ServerError::CommitFailed, __FILE__, __LINE__);
        }
    }

    std::vector<HString> files;
    files.swap(m_removeFiles);
    for (const HString& file : files) {
        if (mirror) {
            HString mirrorPath(file);
            mirrorPath += ".mrr";
            TryRemoveFile(mirrorPath.GetText());
        }
        TryRemoveFile(file.GetText());
    }
    std::vector<HString> dirs;
    dirs.swap(m_removeDirs);
    for (const HString& dir : dirs)
        DeleteDirectory(dir.GetText(), true);
}

void HLRInner::GetDatabasePath(const char* folder, const char* name, HString& out)
{
    const HString key = LowerKey(name);
    HString dir = GetDataPath();
    dir += "/";
    dir += folder;
    MakeFolder(dir);
    out.Format("%s/%s.odbx", dir.GetText(), key.GetText());
}

void HLRInner::GetFileDir(const char* folder, const char* name, HString& out)
{
    const HString key = LowerKey(name);
    HString dir;
    dir.Format("%s%s/%s", GetUserDataDirectory().GetText(), "lr/file", folder);
    MakeFolder(dir);
    out.Format("%s/%s", dir.GetText(), key.GetText());
}

bool HLRInner::CreateDatabase(const char* folder, const char* name, bool fileFolder)
{
    return MakeDatabase(folder, name, fileFolder, true);
}

bool HLRInner::CreateMissingDatabase(const char* folder, const char* name)
{
    return MakeDatabase(folder, name, false, false);
}

bool HLRInner::MakeDatabase(const char* folder, const char* name, bool fileFolder, bool replace)
{
    if (IsBlank(folder) || IsBlank(name) || !IsSafeComponent(folder) || !IsSafeComponent(name))
        return false;
    ++m_changes;
    const HString key = LowerKey(name);
    HString path;
    GetDatabasePath(folder, name, path);

    // The file takes its name only whole, root and all, replacing an old
    // one in the same step: a request that opens it meanwhile finds the old
    // file or the new one, never a half-made one, and never none.
    HSQLiteDatabase::CreateOutcome outcome = HSQLiteDatabase::CreateOutcome::kFailed;
    {
        HSQLiteDatabase db;
        outcome = db.CreateWhole(
            path.GetText(),
            [&key](HSQLiteDatabase& made) {
                HPersist* root = made.CreateObject("Object");
                return root != nullptr && made.SetRootObject(key.GetText(), root) != 0;
            },
            replace);
    }
    // Made by another request a moment ago: that one is the file.
    if (outcome == HSQLiteDatabase::CreateOutcome::kExists)
        return true;
    bool ok = outcome == HSQLiteDatabase::CreateOutcome::kCreated;
    if (ok && fileFolder) {
        HString fileDir;
        try {
            GetFileDir(folder, name, fileDir);
        } catch (...) {
            TryRemoveFile(path.GetText());
            throw;
        }
        ok = IsDirectory(fileDir.GetText()) || CreateDirectories(fileDir.GetText(), false);
        if (!ok)
            TryRemoveFile(path.GetText());
    }
    return ok;
}

void HLRInner::RemoveDatabase(const char* folder, const char* name, bool fileFolder)
{
    if (IsBlank(folder) || IsBlank(name) || !IsSafeComponent(folder) || !IsSafeComponent(name))
        return;
    HString path;
    GetDatabasePath(folder, name, path);
    m_removeFiles.push_back(path);
    HString mirrorPath(path);
    mirrorPath += ".mrr";
    if (IsFile(mirrorPath.GetText()))
        m_removeFiles.push_back(mirrorPath);
    if (fileFolder) {
        HString fileDir;
        GetFileDir(folder, name, fileDir);
        m_removeDirs.push_back(fileDir);
    }
}

void HLRInner::AddRemoveDir(const char* path)
{
    if (!IsBlank(path))
        m_removeDirs.push_back(HString(path));
}
