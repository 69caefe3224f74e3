#include "objdb/HPersistItems.h"

#include "objdb/HDatabase.h"
#include "objdb/HPersist.h"

void HCollectionItem::Read(HDatabaseBuffer& buffer) { oid = buffer.ReadUInt32(); }

bool HCollectionItem::Write(HDatabaseBuffer& buffer) const { return buffer.WriteUInt32(oid); }

int32_t HCollectionItem::GetArchiveSize() const { return 4; }

HPersist* HCollectionItem::GetLoaded(HDatabase* database)
{
    if (object == nullptr)
        return nullptr;
    // The pointer is borrowed: the object may have been unloaded or removed
    // through another holder since. Only a live object of our OID counts.
    if (database == nullptr || !database->IsLiveObject(object) || object->GetOID() != oid) {
        object = nullptr;
        return nullptr;
    }
    return object;
}

HObject* HCollectionItem::GetObject(HDatabase* database)
{
    if (HPersist* held = GetLoaded(database))
        return held;
    if (database == nullptr || oid == 0)
        return nullptr;
    int32_t wasRead = 0;
    HPersist* loaded = database->LoadObject(oid, &wasRead);
    if (loaded == nullptr)
        return nullptr;
    object = loaded;
    // A freshly read object's first reference belongs to this item.
    if (wasRead == 0)
        loaded->AddRef();
    return loaded;
}
