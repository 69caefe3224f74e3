// The group proxy and the group collection. Pardel groups are read-only: in
// linked mode every change through these objects is refused.
#include <algorithm>
#include <cstring>

#include "app/HLRProxyWalk.h"
#include "app/HLRSystem.h"
#include "app/HLRUser.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "objdb/HPersist.h"
#include "objdb/HTarget.h"
#include "system/SystemAccess.h"

// ---- the group proxy --------------------------------------------------------------

HLRGroup::HLRGroup(HObject* own, HObject* pardel)
    : m_gid(pardel != nullptr ? pardel->GetOID() : (own != nullptr ? own->GetOID() : 0)),
      m_own(own),
      m_pardel(pardel),
      m_users(m_gid)
{
}

HLRGroup::~HLRGroup() = default;

const HValue& HLRGroup::GetProperty(const char* name)
{
    // The record is picked at each call by IsConnect, not by which side was filled. MakeProxy sets
    // one side, so a proxy made for the other mode has no record here and reads as empty.
    HObject* record = IsConnect() ? m_pardel : m_own;
    return record != nullptr ? record->GetProperty(name) : HValue::GetEmptyValue();
}

int HLRGroup::SetProperty(const char* name, const HValue& value)
{
    if (IsConnect() || m_own == nullptr)
        return 0;
    return m_own->SetProperty(name, value);
}

void HLRGroup::RemoveProperty(const char* name)
{
    if (!IsConnect() && m_own != nullptr)
        m_own->RemoveProperty(name);
}

HObject* HLRGroup::GetObject(const char* name)
{
    bool linked = IsConnect();
    HObject* record = linked ? m_pardel : m_own;
    if (SameName(name, "Inner"))
        return record;
    if (SameName(name, "Users")) {
        // Looked up while the collection is still null, so a relation that was missing is tried
        // again at the next call.
        if (m_users.GetCollection() == nullptr && record != nullptr) {
            HObject* list = nullptr;
            if (linked) {
                if (HTarget* target = ToTarget(record))
                    list = target->GetRelatedObject("Users");
            } else {
                list = MemberRelation(record, "Users", "Groups");
            }
            m_users.SetCollection(list);
        }
        // Loaded at each request; the collection returned is a member of this proxy and must not
        // be used after the proxy is gone.
        m_users.Load();
        return &m_users;
    }
    return record != nullptr ? record->GetObject(name) : nullptr;
}

int HLRGroup::SetObject(const char* name, HObject* object)
{
    if (IsConnect() || m_own == nullptr)
        return 0;
    return m_own->SetObject(name, object);
}

// ---- the group collection ---------------------------------------------------------

HLRGroups::HLRGroups(uint32_t filter, HLRSystem* owner) : HLRProxyList(filter), m_owner(owner) {}

HLRGroups::~HLRGroups() = default;

HObject* HLRGroups::StoredList(bool linked)
{
    return linked ? GetPardelGroupList(m_filter) : GetGroupList(m_filter);
}

std::unique_ptr<HLRGroup> HLRGroups::MakeProxy(HObject* record, bool linked)
{
    if (linked)
        return std::make_unique<HLRGroup>(nullptr, record);
    return std::make_unique<HLRGroup>(record, nullptr);
}

int HLRGroups::Add(HPersist* object)
{
    if (object == nullptr || IsConnect())
        return 0;
    // Load comes first because m_collection is found by it. The proxy is added after the stored
    // list has accepted the object, so a refused object leaves m_items without it.
    Load();
    HCollection* list = ToCollection(m_collection);
    if (list == nullptr || !list->Add(object))
        return 0;
    m_items.push_back(std::make_unique<HLRGroup>(object, nullptr));
    return 1;
}

HObject* HLRGroups::AddNew()
{
    if (IsConnect())
        return nullptr;
    Load();
    // The first one of a fresh installation makes the stored list.
    if (m_collection == nullptr && m_filter == 0 && m_owner != nullptr)
        m_collection = m_owner->GetOrCreateUserList("Groups");
    // Still null when nothing was loaded and a filter is set or there is no owner, since the list
    // is then not made above.
    HCollection* list = ToCollection(m_collection);
    if (list == nullptr)
        return nullptr;
    HObject* record = CreateStoredObject("Group", m_collection);
    if (!list->Add(ToPersist(record)))
        return nullptr;
    // Set up once the list holds the record, so a refused record does not get this far.
    GetRelationObject(record, "Users", 3, "Groups", "Relation");
    m_items.push_back(std::make_unique<HLRGroup>(record, nullptr));
    // m_items owns the proxy; the pointer stays good while the vector grows and ends when the
    // group is removed or the list cleared.
    return m_items.back().get();
}

int HLRGroups::RemoveOID(uint32_t oid)
{
    if (IsConnect())
        return 0;
    // The list to remove from is found by loading, as for any other call.
    Load();
    auto it = std::find_if(m_items.begin(), m_items.end(), [oid](auto& item) { return item->GetOID() == oid; });
    if (it != m_items.end()) {
        m_items.erase(it);
        // The position is kept only while it still falls inside the shorter list: at position 2 of
        // three items, one removal leaves size 2 and clears it.
        m_hasPosition = m_hasPosition && m_position < m_items.size();
    }
    // The stored list is asked even when no proxy matched, and its answer is the result.
    HCollection* list = ToCollection(m_collection);
    return list != nullptr ? list->RemoveOID(oid) : 0;
}

void HLRGroups::RemoveAll()
{
    if (IsConnect())
        return;
    Load();
    m_items.clear();
    m_hasPosition = false;
    if (HCollection* list = ToCollection(m_collection))
        list->RemoveAll();
}
