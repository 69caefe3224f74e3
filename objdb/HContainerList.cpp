/*
 * Keeps an ordered sequence of member OIDs and acts as collection, stored object and its own
 * iterator at once. Additions pass through AddMember, which asks OnAddMember and then records the
 * item with PlaceItem; removals pass through RemoveItem or ReleaseMembers, which hand the member
 * to OnRemoveMember. LinkObject and UnlinkObject change the sequence without those callbacks. The
 * single cursor m_position is shared by every walk, so code that takes a node out of the list
 * first clears a cursor standing on it. m_removing stops a callback from starting a second removal
 * of the same list.
 */
#include "objdb/HContainerList.h"

#include <new>
#include <stdexcept>

#include "core/HException.h"
#include "core/HString.h"
#include "core/HValue.h"
#include "objdb/HDatabase.h"

HContainerList::HContainerList(HDatabase* database) : HPersist(database) {}

HContainerList::~HContainerList() = default;

void* HContainerList::GetInterface(int kind)
{
    if (kind == kInterfaceCollection)
        return static_cast<HCollection*>(this);
    return HPersist::GetInterface(kind);
}

namespace {

bool IsReverseName(const char* name) { return name != nullptr && HString(name).CompareNoCase("Reverse") == 0; }

using Items = HPersistItems<HCollectionItem>;

// The item at pos; pos moves one step towards the tail (or the head).
HCollectionItem* Step(const Items& items, HPosition& pos, bool backwards)
{
    return backwards ? items.GetPrev(pos) : items.GetNext(pos);
}

// The position of the first item with the OID met walking from the head (or
// the tail); null when none.
HPosition FindOID(const Items& items, uint32_t oid, bool fromTail)
{
    HPosition pos = fromTail ? items.GetTailPosition() : items.GetHeadPosition();
    while (pos != nullptr) {
        // Step moves pos before the comparison is made, so the position of the item under test has
        // to be kept separately.
        HPosition here = pos;
        if (Step(items, pos, fromTail)->oid == oid)
            return here;
    }
    return nullptr;
}

// Marks a list as being emptied for as long as the scope lasts, also when a
// member's removal throws.
class RemovingScope {
public:
    explicit RemovingScope(bool& flag) : m_flag(flag) { m_flag = true; }
    // The flag is cleared, not put back to an earlier value, so scopes on the same flag must not
    // nest; Remove and RemoveAll test m_removing before opening one.
    ~RemovingScope() { m_flag = false; }
    RemovingScope(const RemovingScope&) = delete;
    RemovingScope& operator=(const RemovingScope&) = delete;

private:
    bool& m_flag;
};

}  // namespace

void HContainerList::SetPropertyInt(const char* name, int value)
{
    if (IsReverseName(name))
        m_reverse = value != 0 ? 1 : 0;
}

int HContainerList::SetProperty(const char* name, const HValue& value)
{
    if (!IsReverseName(name))
        return 0;
    m_reverse = value.GetInt() != 0 ? 1 : 0;
    return 1;
}

void HContainerList::ReleaseMembers()
{
    HDatabase* database = GetDatabase();
    std::vector<HCollectionItem> members;
    // Room for the whole snapshot is reserved while the list is still intact, so running out of
    // memory here leaves the members in place.
    members.reserve(m_items.GetCount());
    HPosition pos = m_items.GetHeadPosition();
    while (pos != nullptr) {
        HCollectionItem* item = m_items.GetNext(pos);
        members.emplace_back(item->oid, item->GetLoaded(database));
    }
    m_items.RemoveAll();
    // The cursor pointed at a node that has just gone.
    m_position = nullptr;
    // The walk runs over the local copy, so a callback may change m_items freely. The answer of
    // OnRemoveMember is ignored here: a refusal does not bring the member back into the list.
    for (HCollectionItem& member : members)
        OnRemoveMember(member.GetObject(database));
}

void HContainerList::Remove()
{
    // Removed again through one of its own members: the outer call, still
    // walking the members, deletes the list when it is done. Deleting it
    // here would leave that walk on freed memory.
    if (m_removing)
        return;
    {
        // The inner block ends this scope before HPersist::Remove deletes the list; the scope's
        // destructor writes m_removing and would otherwise touch freed memory.
        RemovingScope removing(m_removing);
        ReleaseMembers();
    }
    HPersist::Remove();
}

void HContainerList::Read(HDatabaseBuffer& buffer)
{
    m_items.RemoveAll();
    // A walk begun on the old contents ends here, since its node no longer exists.
    m_position = nullptr;
    m_items.Read(buffer);
}

void HContainerList::Write(HDatabaseBuffer& buffer) { m_items.Write(buffer); }

int32_t HContainerList::GetArchiveSize() { return HPersist::GetArchiveSize() + m_items.GetArchiveSize(); }

int HContainerList::OnAddMember(HPersist* member)
{
    // OID 0 marks an object not yet stored. Insert gives it one, which PlaceItem then records.
    if (member == nullptr || member->GetOID() != 0)
        return 0;
    return member->Insert() ? 1 : 0;
}

int HContainerList::OnRemoveMember(HObject* member)
{
    // A null member, or one that is no stored object, still counts as accepted, so RemoveItem can
    // drop an entry whose object cannot be had.
    if (HPersist* persist = ToPersist(member))
        persist->Remove();
    return 1;
}

bool HContainerList::BelongsHere(HPersist* object) const
{
    return object != nullptr && object->GetDatabase() == GetDatabase();
}

int HContainerList::GetCount() { return static_cast<int>(m_items.GetCount()); }

int HContainerList::IsEmpty() { return m_items.GetCount() == 0 ? 1 : 0; }

int HContainerList::AddMember(HPersist* member, bool atHead)
{
    // A list that has no OID itself takes no members, nor does it take objects of another
    // database.
    if (member == nullptr || GetOID() == 0 || !BelongsHere(member))
        return 0;
    // A new object has OID 0 and skips this test; a stored one is checked before OnAddMember can
    // have any effect.
    if (member->GetOID() != 0 && ContainsOID(member->GetOID()))
        return 0;
    if (!OnAddMember(member))
        return 0;
    // Must follow OnAddMember: a new member arrives with OID 0, and only after its insertion is
    // there a real OID for the item to hold.
    PlaceItem(member, atHead);
    return 1;
}

void HContainerList::PlaceItem(HPersist* member, bool atHead)
{
    try {
        HCollectionItem* item = new HCollectionItem(member->GetOID(), member);
        // Null both for an addition at the tail and for an empty list, so either case ends in
        // AddTail.
        HPosition head = atHead ? m_items.GetHeadPosition() : nullptr;
        try {
            if (head != nullptr)
                m_items.InsertBefore(head, item);
            else
                m_items.AddTail(item);
        } catch (...) {
            // Until the insertion succeeds the item belongs to this function alone.
            delete item;
            throw;
        }
    } catch (const std::bad_alloc&) {
        throw HToolsException(ToolsError::OutOfMemory);
    } catch (const std::length_error&) {
        throw HToolsException(ToolsError::OutOfMemory);
    }
    SetModified();
}

int HContainerList::Add(HPersist* member) { return AddTail(member); }

int HContainerList::AddHead(HPersist* member) { return AddMember(member, true); }

int HContainerList::AddTail(HPersist* member) { return AddMember(member, false); }

HPosition HContainerList::FindFromHead(uint32_t oid) const { return FindOID(m_items, oid, false); }

HPosition HContainerList::FindFromTail(uint32_t oid) const { return FindOID(m_items, oid, true); }

int HContainerList::RemoveItem(HCollectionItem* item)
{
    // The member is fetched before the callback because OnRemoveMember works on the object, not on
    // the OID. When it answers 0, the item stays and the list is not marked modified.
    HObject* member = item->GetObject(GetDatabase());
    if (!OnRemoveMember(member))
        return 0;
    // The callback may have changed the list (a member that is its own
    // relation partner); the item is looked for again before it goes.
    HPosition pos = m_items.GetHeadPosition();
    while (pos != nullptr) {
        HPosition here = pos;
        if (m_items.GetNext(pos) == item) {
            // The search compares item addresses. If the callback already took the item out, the
            // loop finds nothing and the removal still counts as done.
            ForgetPosition(here);
            m_items.RemoveAt(here);
            break;
        }
    }
    SetModified();
    return 1;
}

int HContainerList::RemoveOID(uint32_t oid)
{
    HPosition pos = FindFromHead(oid);
    if (pos == nullptr)
        return 0;
    // GetNext returns the item at pos and advances only the local pos; it is used here just to
    // read the item.
    return RemoveItem(m_items.GetNext(pos));
}

int HContainerList::Remove(HPersist* member)
{
    if (member == nullptr || member->GetOID() == 0 || !BelongsHere(member))
        return 0;
    return RemoveOID(member->GetOID());
}

int HContainerList::RemoveHead()
{
    HCollectionItem* item = m_items.GetHead();
    return item == nullptr ? 0 : RemoveItem(item);
}

int HContainerList::RemoveTail()
{
    HPosition pos = m_items.GetTailPosition();
    if (pos == nullptr)
        return 0;
    return RemoveItem(m_items.GetPrev(pos));
}

void HContainerList::RemoveAll()
{
    // Inside a removal of this list there is nothing left to release; a
    // member that owns the list cannot delete it while the walk runs.
    if (m_removing)
        return;
    {
        RemovingScope removing(m_removing);
        ReleaseMembers();
    }
    SetModified();
}

int HContainerList::ContainsOID(uint32_t oid) { return FindFromHead(oid) != nullptr ? 1 : 0; }

int HContainerList::Contains(HPersist* member)
{
    if (member == nullptr || member->GetOID() == 0 || !BelongsHere(member))
        return 0;
    return ContainsOID(member->GetOID());
}

HObject* HContainerList::GetObjectByOID(uint32_t oid)
{
    HPosition pos = FindFromHead(oid);
    if (pos == nullptr)
        return nullptr;
    return m_items.GetNext(pos)->GetObject(GetDatabase());
}

HObject* HContainerList::GetHead()
{
    HCollectionItem* item = m_items.GetHead();
    return item == nullptr ? nullptr : item->GetObject(GetDatabase());
}

HObject* HContainerList::GetTail()
{
    HPosition pos = m_items.GetTailPosition();
    if (pos == nullptr)
        return nullptr;
    return m_items.GetPrev(pos)->GetObject(GetDatabase());
}

int HContainerList::SetOrder(const std::vector<uint32_t>& oids)
{
    if (oids.empty())
        return 0;
    // Each OID found goes behind the current tail, which is fetched anew every round. With 1, 2,
    // 3, 4 and the order {3, 1}, the list becomes 1, 2, 4, 3 and then 2, 4, 3, 1: members not
    // named keep their order and come first. Unknown OIDs are skipped.
    for (uint32_t oid : oids)
        MoveNode(FindFromHead(oid), m_items.GetTailPosition(), false);
    SetModified();
    return 1;
}

int HContainerList::MoveNode(HPosition pos, HPosition anchor, bool before)
{
    // With pos equal to anchor, detaching would remove the very node the item is to be placed
    // beside.
    if (pos == nullptr || anchor == nullptr || pos == anchor)
        return 0;
    ForgetPosition(pos);
    HCollectionItem* item = m_items.Detach(pos);
    if (before)
        m_items.InsertBefore(anchor, item);
    else
        m_items.InsertAfter(anchor, item);
    SetModified();
    return 1;
}

int HContainerList::MoveUp(uint32_t oid)
{
    HPosition pos = FindFromTail(oid);
    if (pos == nullptr)
        return 0;
    HPosition before = pos;
    // Called only to step to the neighbour. At the head, before becomes null and MoveNode answers
    // 0. In 5, 6, 7, moving 7 up puts it before 6, giving 5, 7, 6.
    m_items.GetPrev(before);
    return MoveNode(pos, before, true);
}

int HContainerList::MoveDown(uint32_t oid)
{
    HPosition pos = FindFromHead(oid);
    if (pos == nullptr)
        return 0;
    HPosition after = pos;
    m_items.GetNext(after);
    return MoveNode(pos, after, false);
}

// Should an OID occur twice, the search starts at the far end: in 4, 9, 4 the last 4 moves, giving
// 4, 4, 9. MoveToTail mirrors this from the head.
int HContainerList::MoveToHead(uint32_t oid) { return MoveNode(FindFromTail(oid), m_items.GetHeadPosition(), true); }

int HContainerList::MoveToTail(uint32_t oid) { return MoveNode(FindFromHead(oid), m_items.GetTailPosition(), false); }

HIterator* HContainerList::GetIterator()
{
    // The list is its own iterator, so a second call restarts any walk in progress; nested walks
    // over one list are not possible.
    m_position = m_reverse != 0 ? m_items.GetTailPosition() : m_items.GetHeadPosition();
    return this;
}

int HContainerList::HasNext()
{
    HDatabase* database = GetDatabase();
    while (m_position != nullptr) {
        HPosition next = m_position;
        HCollectionItem* item = Step(m_items, next, m_reverse != 0);
        // Entries whose object cannot be obtained are skipped for good by moving m_position past
        // them. On success the cursor stays put, so repeated calls do not advance the walk.
        if (item != nullptr && item->GetObject(database) != nullptr)
            return 1;
        m_position = next;
    }
    return 0;
}

HObject* HContainerList::GetNext()
{
    // The cursor moves on before the member is returned, so the caller may remove that member
    // without ending the walk. HasNext comes before each call, as it fetches the object that
    // GetLoaded then hands out.
    HCollectionItem* item = Step(m_items, m_position, m_reverse != 0);
    return item == nullptr ? nullptr : item->GetLoaded(GetDatabase());
}

int HContainerList::LinkObject(HPersist* object)
{
    // Unlike AddMember, this needs an object that already has an OID, and OnAddMember is not
    // asked.
    if (GetOID() == 0 || object == nullptr || !BelongsHere(object) || object->GetOID() == 0)
        return 0;
    if (ContainsOID(object->GetOID()))
        return 0;
    PlaceItem(object, false);
    return 1;
}

int HContainerList::UnlinkObject(HPersist* object)
{
    if (object == nullptr || object->GetOID() == 0 || !BelongsHere(object))
        return 0;
    HPosition pos = FindFromHead(object->GetOID());
    if (pos == nullptr)
        return 0;
    // Only the entry goes; OnRemoveMember is not called, so the object stays in the database.
    ForgetPosition(pos);
    m_items.RemoveAt(pos);
    SetModified();
    return 1;
}

std::vector<uint32_t> HContainerList::GetOIDs() const
{
    std::vector<uint32_t> oids;
    HPosition pos = m_items.GetHeadPosition();
    while (pos != nullptr)
        oids.push_back(m_items.GetNext(pos)->oid);
    return oids;
}
