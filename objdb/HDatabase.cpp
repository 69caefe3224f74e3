/*
 * Holds the in-memory bookkeeping shared by the engines, while reading and writing the file is
 * left to their virtual methods. An object starts on the new-object list, leaves it when inserted,
 * and waits on the modified list while it has changes to write. The root object is the entry point
 * for named objects. A separate set records which objects are alive, so that cached pointers can
 * be checked.
 */
#include "objdb/HDatabase.h"

#include "core/Invariant.h"

#include "objdb/HObjectRegister.h"
#include "objdb/HTarget.h"

HDatabase::HDatabase() = default;

// New objects are deleted in the body, while m_liveObjects still exists, because every HPersist
// destructor unregisters itself there.
HDatabase::~HDatabase()
{
    // An engine has closed itself by now; whatever is still here was never
    // handed to its cache.
    DiscardNewObjects();
    m_modified.RemoveAll();
    m_buffer.Free();
}

int32_t HDatabase::GetErrorCode() { return 0; }

HString HDatabase::GetErrorMessage() { return HString(); }

// Objects created but not yet inserted do not count as pending changes.
bool HDatabase::IsModified() { return !m_modified.IsEmpty() || !m_removals.empty(); }

HDatabase::OpenOutcome HDatabase::OpenIfPresent(const char* path, int32_t mode, HFileException* cause,
                                                int32_t retrySeconds, HDatabase* owner)
{
    if (!FileExists(path))
        return OpenOutcome::kMissing;
    return Open(path, mode, cause, retrySeconds, owner) ? OpenOutcome::kOpened : OpenOutcome::kFailed;
}

HPersist* HDatabase::CreateObject(const char* className)
{
    if (m_mode == kModeClosed)
        return nullptr;
    HPersist* object = CreateObjectByClassName(this, className);
    if (object == nullptr)
        return nullptr;
    // From here the list owns the object, until InsertObject takes it over or DiscardNewObjects
    // deletes it.
    m_newObjects.Append(object);
    return object;
}

HTarget* HDatabase::CreateRoot()
{
    HTarget* root = ToTarget(CreateObject("Object"));
    if (root == nullptr)
        return nullptr;
    m_root = root;
    root->Insert();
    return root;
}

void HDatabase::Reset()
{
    m_removals.clear();
    DiscardNewObjects();
    // The modified list is emptied before ClearCache destroys the objects it refers to; m_root
    // pointed into that cache and is cleared as well.
    m_modified.RemoveAll();
    ClearCache();
    m_root = nullptr;
}

void HDatabase::DiscardNewObjects() { m_newObjects.DeleteAll(); }

void HDatabase::UpdateCapacities()
{
    HPosition pos = m_modified.GetHeadPosition();
    while (pos != nullptr) {
        HPersist* object = m_modified.GetNext(pos);
        // The modified list holds stored objects of this database that wait
        // to be written, and each knows it is modified.
        LR_INVARIANT(object->GetDatabase() == this && object->GetOID() != 0 && object->IsModified());
        object->ComputeCapacity();
    }
}

bool HDatabase::CommitAndReload(int32_t flag)
{
    // A failed commit returns before Reset, so pending changes stay in memory. After a successful
    // one, object pointers obtained earlier are no longer valid.
    if (!Commit(flag))
        return false;
    Reset();
    return LoadRoot() != nullptr;
}

HObject* HDatabase::GetRootObject(const char* name)
{
    if (m_mode == kModeClosed || m_root == nullptr)
        return nullptr;
    return m_root->GetObject(name);
}

int HDatabase::SetRootObject(const char* name, HObject* object)
{
    if (m_mode == kModeClosed || m_root == nullptr)
        return 0;
    return m_root->SetObject(name, object);
}

int HDatabase::RemoveRootObject(const char* name)
{
    if (m_mode == kModeClosed || m_root == nullptr)
        return 0;
    return m_root->RemoveObject(name);
}

bool HDatabase::IsLiveObject(const HPersist* object) const
{
    // Looks up the address without reading the object, so the question may be asked about a
    // pointer whose object has already been destroyed.
    return object != nullptr && m_liveObjects.Contains(object);
}

void HDatabase::RegisterLiveObject(const HPersist* object) { m_liveObjects.Insert(object); }

void HDatabase::UnregisterLiveObject(const HPersist* object) { m_liveObjects.Erase(object); }
