/*
 * Keeps intrusive lists of stored objects and moves each object through insertion, change,
 * unloading and removal. A list is a ring closed by an end marker, and an object's single link
 * pointer both finds its entry in constant time and bars it from a second list. Insert and
 * SetModified put objects on the database's modified list, while the destructor takes an object
 * off whatever list still holds it.
 */
#include "objdb/HPersist.h"

#include <cstring>

#include "core/HException.h"
#include "objdb/HDatabase.h"

// ---------------------------------------------------------------------------
// HPersistList

HPersistList::HPersistList() : m_end(new HPersistLink{nullptr, nullptr, nullptr, nullptr}), m_count(0)
{
    lr_items::RingInit(m_end);
}

HPersistList::~HPersistList()
{
    RemoveAll();
    delete m_end;
}

bool HPersistList::Append(HPersist* object)
{
    // A link to any list refuses the append, so an object has to leave one list before it can join
    // another.
    if (object == nullptr || object->m_listLink != nullptr)
        return false;
    HPersistLink* link = new HPersistLink{nullptr, nullptr, object, this};
    lr_items::RingLinkBefore(m_end, link);
    m_count++;
    object->m_listLink = link;
    return true;
}

bool HPersistList::Remove(HPersist* object)
{
    if (object == nullptr || object->m_listLink == nullptr || object->m_listLink->list != this)
        return false;
    HPersistLink* link = object->m_listLink;
    lr_items::RingUnlink(link);
    m_count--;
    object->m_listLink = nullptr;
    delete link;
    return true;
}

bool HPersistList::Contains(const HPersist* object) const
{
    return object != nullptr && object->m_listLink != nullptr && object->m_listLink->list == this;
}

void HPersistList::RemoveAll()
{
    m_count = 0;
    lr_items::RingClear(m_end, [](HPersistLink* link) {
        if (link->object != nullptr)
            link->object->m_listLink = nullptr;
        delete link;
    });
}

void HPersistList::DeleteAll()
{
    // Detach first: a destructor must never find itself on a list that is
    // being torn down.
    std::vector<HPersist*> objects;
    objects.reserve(m_count);
    // The pointers are copied out because RemoveAll frees the links that this walk follows.
    for (HPersistLink* link = m_end->next; link != m_end; link = link->next)
        objects.push_back(link->object);
    RemoveAll();
    for (HPersist* object : objects)
        delete object;
}

HPosition HPersistList::GetHeadPosition() const
{
    return lr_items::RingPosition(m_end, m_end->next);
}

HPersist* HPersistList::GetNext(HPosition& pos) const
{
    HPersistLink* link = lr_items::RingNode(m_end, pos);
    // The position moves on before the object is returned, so the caller may take that object off
    // the list and continue.
    pos = lr_items::RingPosition(m_end, link->next);
    return link->object;
}

// ---------------------------------------------------------------------------
// HPersist

HPersist::HPersist(HDatabase* database) : m_database(database)
{
    // The derived class is not constructed yet, so registration must not call pure virtuals such
    // as GetClassName.
    if (m_database != nullptr)
        m_database->RegisterLiveObject(this);
}

HPersist::~HPersist()
{
    // An object deleted while queued (for instance through the engine's
    // DeleteObject directly) must not stay behind on its list as a dangling
    // entry for the next commit to write.
    if (m_listLink != nullptr)
        m_listLink->list->Remove(this);
    if (m_database != nullptr)
        m_database->UnregisterLiveObject(this);
}

void* HPersist::GetInterface(int kind)
{
    if (kind == kInterfacePersist)
        return static_cast<HPersist*>(this);
    return nullptr;
}

uint32_t HPersist::GetOID() { return m_oid; }

int32_t HPersist::GetCapacity() { return m_capacity; }

bool HPersist::Insert()
{
    if (m_database == nullptr || !m_database->InsertObject(this))
        return false;
    // A flag set before the object had an OID never queued it, and SetModified would return early
    // on it; clearing it lets the object be queued now.
    m_modified = 0;
    SetModified();
    return true;
}

void HPersist::Remove()
{
    if (m_oid == 0 || m_database == nullptr)
        return;
    m_database->GetModifiedObjects().Remove(this);
    m_database->DeleteObject(this);
}

bool HPersist::IsClean() { return m_oid != 0 && m_modified == 0; }

bool HPersist::Unload()
{
    // The qualified call bypasses any override of IsClean.
    if (!HPersist::IsClean() || m_database == nullptr)
        return false;
    return m_database->UnloadObject(this);
}

int32_t HPersist::GetArchiveSize() { return static_cast<int32_t>(std::strlen(GetClassName())) + 14; }

void HPersist::SetModified()
{
    if (m_modified != 0)
        return;
    if (m_oid != 0 && m_database != nullptr)
        m_database->GetModifiedObjects().Append(this);
    m_modified = 1;
}

int32_t HPersist::ComputeCapacity()
{
    int32_t size = GetArchiveSize();
    if (size > kMaxCapacity)
        throw HToolsException(ToolsError::RecordTooLarge);
    // Sizes 64 and 65 give 64 and 128. The limit is itself 64 doubled twenty times, so the loop
    // cannot overflow.
    int32_t capacity = kMinCapacity;
    while (capacity < size)
        capacity *= 2;
    m_capacity = capacity;
    return size;
}
