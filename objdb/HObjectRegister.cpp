#include "objdb/HObjectRegister.h"

#include <cstring>
#include <string>

#include "core/HException.h"
#include "core/HHashMap.h"
#include "objdb/HBTreeCounts.h"
#include "objdb/HContainerList.h"
#include "objdb/HDWordMap.h"
#include "objdb/HDateMap.h"
#include "objdb/HRecord.h"
#include "objdb/HRelationList.h"
#include "objdb/HStringMap.h"
#include "objdb/HTarget.h"
#include "objdb/HTimeStampMap.h"
#include "objdb/HTreeSet.h"
#include "objdb/HValues.h"

namespace {

// Created by the first registration (during static initialisation) and
// deleted at exit. Entries are never unregistered by their destructors, so
// the order in which static objects go at exit does not matter.
struct Registry {
    HHashMapStringToPtr* map = nullptr;
    ~Registry()
    {
        delete map;
        map = nullptr;
    }
};

Registry& GetRegistryHolder()
{
    static Registry registry;
    return registry;
}

int32_t g_throwOnUnknownClass = 0;

// The last class looked up: records are read in runs of one class, so most
// lookups are answered by one comparison. Any change of the registry makes
// it stale (the generation moves on).
uint32_t g_registryGeneration = 0;
struct LastClass {
    std::string name;
    HObjectRegisterBase* entry = nullptr;
    uint32_t generation = 0;
};

LastClass& GetLastClass()
{
    static LastClass last;
    return last;
}

}  // namespace

void HObjectRegisterBase::Register(HObjectRegisterBase* entry)
{
    if (entry == nullptr)
        return;
    Registry& registry = GetRegistryHolder();
    if (registry.map == nullptr)
        registry.map = new HHashMapStringToPtr();  // 37 buckets, case-sensitive keys
    registry.map->SetAt(entry->GetClassName(), entry);
    ++g_registryGeneration;
}

void HObjectRegisterBase::Unregister(HObjectRegisterBase* entry)
{
    Registry& registry = GetRegistryHolder();
    if (entry == nullptr || registry.map == nullptr)
        return;
    registry.map->RemoveKey(entry->GetClassName());
    ++g_registryGeneration;
}

void HObjectRegisterBase::SetThrowOnUnknownClass(int32_t flag) { g_throwOnUnknownClass = flag; }

int32_t HObjectRegisterBase::GetThrowOnUnknownClass() { return g_throwOnUnknownClass; }

int32_t HObjectRegisterBase::GetLongestClassNameLength()
{
    const HHashMapStringToPtr* map = GetRegistryHolder().map;
    if (map == nullptr)
        return 0;
    int32_t longest = 0;
    HPosition pos = map->GetStartPosition();
    while (pos != nullptr) {
        const HString& key = map->GetNextKey(pos);
        if (key.GetLength() > longest)
            longest = key.GetLength();
    }
    return longest;
}

const HHashMapStringToPtr* HObjectRegisterBase::GetRegistry() { return GetRegistryHolder().map; }

HPersist* CreateObjectByClassName(HDatabase* database, const char* className)
{
    HHashMapStringToPtr* map = GetRegistryHolder().map;
    if (map == nullptr)
        return nullptr;
    const char* name = className == nullptr ? "" : className;
    LastClass& last = GetLastClass();
    if (last.entry != nullptr && last.generation == g_registryGeneration && last.name == name)
        return last.entry->Create(database);
    void* entry = nullptr;
    if (!map->Lookup(name, entry) || entry == nullptr) {
        if (g_throwOnUnknownClass != 0)
            throw HToolsException(ToolsError::UnknownObjectClass);
        return nullptr;
    }
    last.entry = static_cast<HObjectRegisterBase*>(entry);
    last.name = name;
    last.generation = g_registryGeneration;
    return last.entry->Create(database);
}

// The stored classes of the object model itself, in one place: an entry in
// a file of its own would be dropped by the linker from the static library
// whenever the program names nothing else of that file, and records of its
// class could then not be read back. Nodes are registered with their maps.
// Later subsystems register their classes with their own static set-up.
static HObjectRegister<HTarget> s_registerObject("Object");
static HObjectRegister<HValues> s_registerItems("Items");
static HObjectRegister<HRecord> s_registerRecord("Record");
static HObjectRegister<HContainerList> s_registerList("List");
static HObjectRegister<HRelationList> s_registerRelation("Relation");
static HObjectRegister<HDWordNode> s_registerDWordNode("DWordNode");
static HObjectRegister<HDWordMap> s_registerDWordMap("DWordMap");
static HObjectRegister<HDWordRelation> s_registerDWordRelation("DWordRelation");
static HObjectRegister<HDateNode> s_registerDateNode("DateNode");
static HObjectRegister<HDateMap> s_registerDateMap("DateMap");
static HObjectRegister<HDateRelation> s_registerDateRelation("DateRelation");
static HObjectRegister<HStringNode> s_registerStringNode("StringNode");
static HObjectRegister<HStringMap> s_registerStringMap("StringMap");
static HObjectRegister<HUniqueStringMap> s_registerUniqueStringMap("UniqueStringMap");
static HObjectRegister<HUniqueStringRelation> s_registerUniqueStringRelation("UniqueStringRelation");
static HObjectRegister<HTimeStampNode> s_registerTimeStampNode("TimeStampNode");
static HObjectRegister<HTimeStampMap> s_registerTimeStampMap("TimeStampMap");
static HObjectRegister<HTimeStampRelation> s_registerTimeStampRelation("TimeStampRelation");
static HObjectRegister<HTreeSet> s_registerTreeSet("TreeSet");
static HObjectRegister<HRelationSet> s_registerRelationSet("RelationSet");
static HObjectRegister<HBTreeCounts> s_registerBTreeCounts("BTreeCounts");
static HObjectRegister<HBTreeNodeCounts> s_registerBTreeNodeCounts("BTreeNodeCounts");
static HObjectRegister<HBTreeCountRegistry> s_registerBTreeCountRegistry("BTreeCountRegistry");
