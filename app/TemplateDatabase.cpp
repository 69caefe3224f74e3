#include "app/TemplateDatabase.h"

#include "app/HLRInner.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "core/HException.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"
#include "system/SystemAccess.h"

namespace {

constexpr int32_t kCommonGroup = 3;

}  // namespace

HObject* GetTemplateRoot(uint32_t wid, bool write)
{
    HString folder;
    MakeWorkSpaceDirName(wid, folder);
    HObject* root = nullptr;
    try {
        root = GetLRSystem().GetDatabaseGroup(kCommonGroup).OpenRoot(
            folder.GetText(), "template", write ? HLRInner::kModeWrite : HLRInner::kModeRead);
    } catch (const HServerException& e) {
        // A missing or unreadable file is the store's own failure.
        if (e.GetCode() != 401 && e.GetCode() != 102)
            throw;
    }
    if (root == nullptr)
        throw HLRException(22801, __FILE__, __LINE__);
    return root;
}

HObject* GetTemplateList(uint32_t wid, bool write)
{
    return GetChildObject(GetTemplateRoot(wid, write), "Templates", kInterfaceCollection, "LRTemplateList");
}

HObject* GetTemplate(uint32_t wid, uint32_t tid, bool write)
{
    if (tid == 0)
        return nullptr;  // no template, without opening the store
    HCollection* list = static_cast<HCollection*>(GetTemplateList(wid, write)->GetInterface(kInterfaceCollection));
    return list != nullptr ? list->GetObjectByOID(tid) : nullptr;
}
