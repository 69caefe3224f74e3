/*
 * A stored object keeps three sets of named members here: plain values, contained objects and
 * relations to other targets. The setters refuse a name that another set already holds. Contained
 * objects are held by OID and loaded pointer, and are deleted along with their container. A
 * relation has two ends, so setting or undoing one changes both this target's item and the
 * partner's item or container, with the container's own upkeep held off meanwhile. The archive is
 * three counted lists, and the read, write and size methods must agree on their order and content.
 */
#include "objdb/HTarget.h"

#include <vector>

#include "objdb/HCollection.h"
#include "objdb/HDatabase.h"
#include "objdb/HMap.h"
#include "objdb/HRelation.h"

namespace {

bool IsEmptyName(const char* name) { return name == nullptr || name[0] == '\0'; }

// Lets a null name go through the maps and comparisons as the empty name.
const char* NonNullName(const char* name) { return name == nullptr ? "" : name; }

bool NamesEqual(const HString& a, const char* b) { return a.CompareNoCase(NonNullName(b)) == 0; }

constexpr int32_t kMemberMapSize = 7;  // 11 buckets

// The change on a relation's container, with the relation's own back-link
// upkeep held off (the caller keeps the partner's side); 0 when the object
// is no relation container.
template <class Change>
int ChangeRelationContainer(HObject* object, Change change)
{
    // Both views of the object are needed: the relation to hold its upkeep off, the collection to
    // make the change.
    HRelation* relation = ToRelation(object);
    HCollection* collection = ToCollection(object);
    if (relation == nullptr || collection == nullptr)
        return 0;
    // Lives until the function returns, so the whole change runs with the upkeep held off. Without
    // it the container would also work on the partner's item, which the caller is handling itself.
    HRelationDisabler disabled(relation);
    return change(*collection);
}

// Visits the contained objects that are in memory, item and object, until
// visit answers false; answers whether every visit answered true.
template <class Visit>
bool EveryLoadedObject(HObjectItemMap& objects, HDatabase* database, Visit visit)
{
    // The position moves on before visit is called, so it already stands on the following entry
    // while the current item is worked on.
    HPosition pos = objects.map.GetStartPosition();
    while (pos != nullptr) {
        HObjectItem* item = static_cast<HObjectItem*>(objects.map.GetNextValue(pos));
        HPersist* object = item->GetLoaded(database);
        if (object != nullptr && !visit(*item, *object))
            return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Items

void HObjectItem::Read(HDatabaseBuffer& buffer)
{
    // The field order is the archive format and must stay the same as in Write. HRelationItem puts
    // its own fields after these two.
    buffer.ReadString(name, 0);
    oid = buffer.ReadUInt32();
}

bool HObjectItem::Write(HDatabaseBuffer& buffer) const
{
    // Each later write stands to the left of && so that it runs even after an earlier one failed;
    // the result still tells of any failure.
    bool ok = buffer.WriteString(name);
    return buffer.WriteUInt32(oid) && ok;
}

// The 4 bytes are the OID. This must follow whatever Write puts out.
int32_t HObjectItem::GetArchiveSize() const { return GetArchiveStringSize(name.GetLength()) + 4; }

void HRelationItem::Read(HDatabaseBuffer& buffer)
{
    HObjectItem::Read(buffer);
    buffer.ReadString(reverseName, 0);
    kind = buffer.ReadInt32();
    key.Read(buffer);
}

bool HRelationItem::Write(HDatabaseBuffer& buffer) const
{
    bool ok = HObjectItem::Write(buffer);
    ok = buffer.WriteString(reverseName) && ok;
    ok = buffer.WriteInt32(kind) && ok;
    return key.Write(buffer) && ok;
}

// Adds to the base item the reverse name, 4 bytes for the kind, and the key, in step with Write.
int32_t HRelationItem::GetArchiveSize() const
{
    return HObjectItem::GetArchiveSize() + GetArchiveStringSize(reverseName.GetLength()) + 4 + key.GetArchiveSize();
}

// ---------------------------------------------------------------------------
// Member maps

template <class Map>
static void InitMemberMap(Map& map)
{
    // Names that differ only in case share one entry, so "Title" and "TITLE" are the same member.
    map.SetCaseSensitive(false);
    map.InitHashTable(kMemberMapSize);
}

HPropertyMap::HPropertyMap() { InitMemberMap(map); }

HPropertyMap::~HPropertyMap() = default;

template <class Item>
HOwningItemMap<Item>::HOwningItemMap()
{
    InitMemberMap(map);
}

// The table holds bare pointers and this class owns what they point to, so every path that drops
// an entry must also delete its item.
template <class Item>
HOwningItemMap<Item>::~HOwningItemMap()
{
    RemoveAll();
}

template <class Item>
Item* HOwningItemMap<Item>::Find(const char* name) const
{
    void* item = nullptr;
    if (!map.Lookup(NonNullName(name), item))
        return nullptr;
    return static_cast<Item*>(item);
}

template <class Item>
Item* HOwningItemMap<Item>::GetOrAdd(const char* name)
{
    // The slot is a reference into the table: a null one means the entry was made just now and
    // needs its item. An existing item keeps the spelling it was first added with, even when asked
    // for in another case.
    void*& slot = map.GetOrAdd(NonNullName(name));
    if (slot == nullptr) {
        Item* item = new Item();
        item->name = NonNullName(name);
        slot = item;
    }
    return static_cast<Item*>(slot);
}

template <class Item>
bool HOwningItemMap<Item>::Remove(const char* name)
{
    // The table only gives up the pointer; the item is deleted here. For an unknown name the
    // pointer is null, which delete ignores.
    Item* item = static_cast<Item*>(map.RemoveKey(NonNullName(name)));
    delete item;
    return item != nullptr;
}

template <class Item>
bool HOwningItemMap<Item>::RemoveAt(HPosition position)
{
    if (position == nullptr)
        return false;
    // The position is the table entry itself, so the item must be fetched before the entry is
    // removed.
    Item* item = static_cast<Item*>(map.GetValueAt(position));
    map.RemoveNode(reinterpret_cast<HHashMapStringToPtr::Entry*>(position));
    delete item;
    return true;
}

template <class Item>
bool HOwningItemMap<Item>::Contains(const Item* item) const
{
    // A walk over the whole table that compares addresses only; the item passed in is not read.
    HPosition pos = map.GetStartPosition();
    while (pos != nullptr)
        if (map.GetNextValue(pos) == item)
            return true;
    return false;
}

template <class Item>
void HOwningItemMap<Item>::RemoveAll()
{
    // The items go first, while the table still has their pointers. Until the table is emptied
    // below, its entries point at freed items, so nothing may look names up in between.
    HPosition pos = map.GetStartPosition();
    while (pos != nullptr)
        delete static_cast<Item*>(map.GetNextValue(pos));
    map.RemoveAll();
}

template <class Item>
void HOwningItemMap<Item>::ReadItem(HDatabaseBuffer& buffer)
{
    // The name is known only after reading, so the item is built outside the map and freed here if
    // the read throws; the map then stays as it was.
    Item* item = new Item();
    try {
        item->Read(buffer);
    } catch (...) {
        delete item;
        throw;
    }
    void*& slot = map.GetOrAdd(item->name);
    // If the record lists a name twice, the later item replaces the earlier one, which is freed.
    // For a new name the slot is null and the delete does nothing.
    delete static_cast<Item*>(slot);
    slot = item;
}

template <class Item>
void HOwningItemMap<Item>::WriteItems(HDatabaseBuffer& buffer) const
{
    // The count goes first because the reader uses it to know how many items follow.
    buffer.WriteInt32(map.GetCount());
    HPosition pos = map.GetStartPosition();
    while (pos != nullptr)
        static_cast<Item*>(map.GetNextValue(pos))->Write(buffer);
}

template <class Item>
int32_t HOwningItemMap<Item>::GetItemsArchiveSize() const
{
    int32_t size = 0;
    HPosition pos = map.GetStartPosition();
    while (pos != nullptr)
        size += static_cast<Item*>(map.GetNextValue(pos))->GetArchiveSize();
    return size;
}

// The template bodies are in this source file, so other files can link only against the item types
// instantiated here. A new item type needs its own line.
template class HOwningItemMap<HObjectItem>;
template class HOwningItemMap<HRelationItem>;

// ---------------------------------------------------------------------------
// HTarget: properties

HTarget::HTarget(HDatabase* database) : HPersist(database) {}

HTarget::~HTarget() = default;

void* HTarget::GetInterface(int kind)
{
    // The pointer leaves as void*, so the cast fixes the type that the receiver must cast it back
    // to.
    if (kind == kInterfaceTarget)
        return static_cast<HTarget*>(this);
    return HPersist::GetInterface(kind);
}

bool HTarget::HasProperty(const char* name) const { return m_properties.map.FindNode(name) != nullptr; }

const HValue& HTarget::GetProperty(const char* name)
{
    // The result refers to the value inside the map entry. It must not be kept beyond the removal
    // of that property or another Read of the target.
    HHashMapStringToValue::Entry* entry = m_properties.map.FindNode(NonNullName(name));
    if (entry == nullptr)
        return HValue::GetEmptyValue();
    return entry->value;
}

int HTarget::CanSetProperty(const char* name)
{
    if (IsEmptyName(name))
        return 0;
    // A name that is already a property passes at once; a new one must be free among the objects
    // and relations too.
    if (!HasProperty(name) && (m_objects.Find(name) != nullptr || m_relations.Find(name) != nullptr))
        return 0;
    // A yes also marks the target modified, so this should be called only when a value is about to
    // be set. The setters rely on it and do not mark the change themselves.
    SetModified();
    return 1;
}

HValue* HTarget::PropertyForSetting(const char* name)
{
    // On success the entry exists afterwards, with a value the caller must fill at once. On
    // refusal the typed setters do nothing and report nothing; only SetProperty tells its caller.
    if (!CanSetProperty(name))
        return nullptr;
    return &m_properties.map.GetOrAdd(name);
}

void HTarget::SetPropertyText(const char* name, const char* text, int length)
{
    if (HValue* value = PropertyForSetting(name))
        value->SetText(text, length);
}

void HTarget::SetPropertyDateTime(const char* name, const HDateTime& dateTime)
{
    if (HValue* value = PropertyForSetting(name))
        value->SetDateTime(dateTime);
}

void HTarget::SetPropertyTime(const char* name, const HTime& time)
{
    if (HValue* value = PropertyForSetting(name))
        value->SetTime(time);
}

void HTarget::SetPropertyDate(const char* name, const HDate& date)
{
    if (HValue* value = PropertyForSetting(name))
        value->SetDate(date);
}

void HTarget::SetPropertyTimeStamp(const char* name, const int32_t& seconds)
{
    if (HValue* value = PropertyForSetting(name))
        value->SetTimeStamp(seconds);
}

void HTarget::SetPropertyDouble(const char* name, double number)
{
    if (HValue* value = PropertyForSetting(name))
        value->SetDouble(number);
}

void HTarget::SetPropertyInt(const char* name, int number)
{
    if (HValue* value = PropertyForSetting(name))
        value->SetInt(number);
}

void HTarget::SetPropertyString(const char* name, const HString& text)
{
    if (HValue* value = PropertyForSetting(name))
        value->SetString(text);
}

void HTarget::SetPropertyCString(const char* name, const char* text)
{
    if (HValue* value = PropertyForSetting(name))
        value->SetCString(text);
}

int HTarget::SetProperty(const char* name, const HValue& value)
{
    // Setting an empty value means removing the property, so the answer is 0 when there was none
    // to remove.
    if (value.IsEmpty())
        return RemovePropertyEntry(name) ? 1 : 0;
    // Tested before the slot is made, so a refused object value neither adds an entry nor marks
    // the target modified.
    if (value.GetType() == HValue::kObject)
        return 0;
    HValue* slot = PropertyForSetting(name);
    if (slot == nullptr)
        return 0;
    *slot = value;
    return 1;
}

bool HTarget::RemovePropertyEntry(const char* name)
{
    // Removing a name that is not there leaves the target unmodified.
    if (name == nullptr || !m_properties.map.RemoveKey(name))
        return false;
    SetModified();
    return true;
}

void HTarget::RemoveProperty(const char* name) { RemovePropertyEntry(name); }

// ---------------------------------------------------------------------------
// HTarget: contained objects

bool HTarget::IsValidObjectName(const char* name)
{
    if (IsEmptyName(name))
        return false;
    // These three names are reserved in any case, so "objects" is refused just like "Objects".
    HString text(name);
    return text.CompareNoCase("Properties") != 0 && text.CompareNoCase("Objects") != 0 &&
           text.CompareNoCase("Relations") != 0;
}

bool HTarget::CanLink(const char* name, HObject* object)
{
    if (!IsValidObjectName(name))
        return false;
    // A link is stored as an OID, which is looked up in this target's own database, so both ends
    // must belong to the same one.
    HPersist* persist = ToPersist(object);
    return persist != nullptr && persist->GetDatabase() == GetDatabase();
}

HObject* HTarget::GetObject(const char* name)
{
    HObjectItem* item = m_objects.Find(name);
    if (item == nullptr)
        return nullptr;
    return item->GetObject(GetDatabase());
}

int HTarget::SetObject(const char* name, HObject* object)
{
    if (object == nullptr || !CanLink(name, object) || object->GetInterface(kInterfaceRelation) != nullptr)
        return 0;
    HPersist* persist = ToPersist(object);
    // Only an object not yet stored is taken in; LinkObject is for stored ones.
    if (persist->GetOID() != 0)
        return 0;

    HObjectItem* item = m_objects.Find(name);
    if (item != nullptr) {
        // The name is taken over: its former object goes from the database.
        HPersist* old = ToPersist(item->GetObject(GetDatabase()));
        // Cleared before the old object is removed, so the item does not keep a pointer to
        // something deleted.
        item->object = nullptr;
        // Setting the same object again under its name must not delete it.
        if (old != nullptr && old != persist)
            old->Remove();
    } else {
        // Needed only for a new name; one already among the objects was checked when it was added.
        if (HasProperty(name) || m_relations.Find(name) != nullptr)
            return 0;
        item = m_objects.GetOrAdd(name);
    }
    // While this target has no OID the object stays unstored too and its item keeps OID 0. Insert
    // later stores such objects and fills in their OIDs.
    if (GetOID() != 0)
        persist->Insert();
    item->oid = persist->GetOID();
    item->object = persist;
    SetModified();
    return 1;
}

int HTarget::LinkObject(const char* name, HObject* object)
{
    if (object == nullptr || !CanLink(name, object) || object->GetInterface(kInterfaceRelation) != nullptr)
        return 0;
    HPersist* persist = ToPersist(object);
    if (persist->GetOID() == 0)
        return 0;
    // Unlike SetObject, an existing entry is not replaced. Once linked, the object counts as
    // contained: removing this target or calling RemoveObject deletes it, while UnlinkObject only
    // lets go of it.
    if (m_objects.Find(name) != nullptr || HasProperty(name) || m_relations.Find(name) != nullptr)
        return 0;
    HObjectItem* item = m_objects.GetOrAdd(name);
    item->oid = persist->GetOID();
    item->object = persist;
    SetModified();
    return 1;
}

int HTarget::RemoveObject(const char* name)
{
    HObjectItem* item = m_objects.Find(name);
    if (item == nullptr)
        return 0;
    // The object is loaded if need be, because it has to be in memory to be removed. The name is
    // dropped even when nothing could be loaded.
    HPersist* object = ToPersist(item->GetObject(GetDatabase()));
    item->object = nullptr;
    if (object != nullptr)
        object->Remove();
    m_objects.Remove(name);
    SetModified();
    return 1;
}

int HTarget::UnlinkObject(HObject* object)
{
    if (object == nullptr)
        return 0;
    // The match is by OID, and only the first entry found is taken out. An object linked under two
    // names needs two calls. The object itself stays in the database.
    uint32_t oid = object->GetOID();
    HPosition pos = m_objects.map.GetStartPosition();
    while (pos != nullptr) {
        // The entry must be taken from the position before GetNextValue moves it on.
        HHashMapStringToPtr::Entry* entry = reinterpret_cast<HHashMapStringToPtr::Entry*>(pos);
        HObjectItem* item = static_cast<HObjectItem*>(m_objects.map.GetNextValue(pos));
        if (item->oid == oid) {
            m_objects.map.RemoveNode(entry);
            delete item;
            SetModified();
            return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// HTarget: relations

int HTarget::SetRelation(const char* name, HObject* other, const char* reverseName, int kind)
{
    // The partner's side records this target's OID, so the target must already be stored. A target
    // that is itself a relation container cannot have relations of its own.
    if (GetOID() == 0 || GetInterface(kInterfaceRelation) != nullptr || other == nullptr)
        return 0;
    if (!CanLink(name, other) || IsEmptyName(reverseName))
        return 0;
    if (HasProperty(name) || m_objects.Find(name) != nullptr)
        return 0;
    // For kinds 0 and 1 the other object is a partner target; for 2 to 4 it is a new container
    // that this target will own. Kind 5, the keyed link of a map member, is not accepted here.
    switch (kind) {
    case 0:
    case 1:
        return SetDirectRelation(name, other, reverseName, kind);
    case 2:
    case 3:
    case 4:
        return SetContainerRelation(name, other, reverseName, kind);
    default:
        return 0;
    }
}

int HTarget::SetDirectRelation(const char* name, HObject* other, const char* reverseName, int kind)
{
    HPersist* persist = ToPersist(other);
    HTarget* partner = ToTarget(other);
    if (persist == nullptr || persist->GetOID() == 0 || other->GetInterface(kInterfaceRelation) != nullptr ||
        partner == nullptr)
        return 0;

    HRelationItem* item = m_relations.Find(name);
    if (item != nullptr) {
        // An existing relation can be pointed at another partner, but its kind cannot change.
        if (item->kind != kind)
            return 0;
        UnlinkPartner(item);
        // The old partner has been unlinked by now, so a refusal cannot bring the former relation
        // back. Our item is dropped as well, and the call answers 0 with no relation left under
        // the name.
        if (!LinkPartner(partner, reverseName, name, kind)) {
            m_relations.Remove(name);
            SetModified();
            return 0;
        }
        // Linking the partner side may have replaced our own item (a target
        // related to itself), so it is looked up again.
        item = m_relations.GetOrAdd(name);
    } else {
        // The partner's side comes first: if it refuses, nothing has changed on ours.
        if (!LinkPartner(partner, reverseName, name, kind))
            return 0;
        item = m_relations.GetOrAdd(name);
    }
    item->reverseName = reverseName;
    item->kind = kind;
    item->oid = partner->GetOID();
    item->object = partner;
    SetModified();
    return 1;
}

int HTarget::LinkPartner(HTarget* partner, const char* reverseName, const char* name, int kind)
{
    // For kind 0 the partner gets a direct item pointing back. With A.SetRelation("next", B,
    // "prev", 0), B gains "prev" to A with reverse name "next", and then A gains "next" to B. For
    // kind 1 the partner must already have a kind 2 container under the reverse name, and this
    // target becomes a member of it.
    switch (kind) {
    case 0:
        return partner->AddBackLink(reverseName, this, name, 0);
    case 1:
        return partner->AddToRelationContainer(reverseName, this, name, 2);
    default:
        return 0;
    }
}

int HTarget::SetContainerRelation(const char* name, HObject* container, const char* reverseName, int kind)
{
    HPersist* persist = ToPersist(container);
    HRelation* relation = ToRelation(container);
    // The container must be unstored, and a relation already under the name is not replaced.
    if (persist == nullptr || persist->GetOID() != 0 || relation == nullptr)
        return 0;
    if ((kind == 2 || kind == 3) && container->GetInterface(kInterfaceCollection) == nullptr)
        return 0;
    if (kind == 4 && container->GetInterface(kInterfaceMap) == nullptr)
        return 0;
    if (m_relations.Find(name) != nullptr)
        return 0;

    // Bind is given the item, so the entry has to exist first; it is taken out again if the
    // container refuses.
    HRelationItem* item = m_relations.GetOrAdd(name);
    if (!relation->Bind(this, item)) {
        m_relations.Remove(name);
        return 0;
    }
    item->reverseName = reverseName;
    item->kind = kind;
    // The container gets its OID only when it is stored, so the item's OID is filled in after
    // this.
    persist->Insert();
    item->oid = persist->GetOID();
    item->object = persist;
    SetModified();
    return 1;
}

HObject* HTarget::GetRelation(const char* name, int kind, HRelationItem** itemOut)
{
    HRelationItem* item = m_relations.Find(name);
    // A relation of another kind is treated as missing, which keeps callers from using a direct
    // partner as a container or the reverse.
    if (item == nullptr || item->kind != kind)
        return nullptr;
    // Set once name and kind match, even if loading then fails. Callers test the returned object
    // before they use the item.
    if (itemOut != nullptr)
        *itemOut = item;
    return LoadRelationObject(item);
}

HObject* HTarget::GetRelatedObject(const char* name)
{
    HRelationItem* item = m_relations.Find(name);
    if (item == nullptr)
        return nullptr;
    return LoadRelationObject(item);
}

HObject* HTarget::LoadRelationObject(HRelationItem* item)
{
    if (item == nullptr)
        return nullptr;
    if (HPersist* held = item->GetLoaded(GetDatabase())) {
        // A container that outlived an unloaded owner is bound to us again.
        if (item->kind >= 2 && item->kind <= 4)
            if (HRelation* relation = ToRelation(held))
                relation->Rebind(this, item);
        return held;
    }
    HObject* object = item->GetObject(GetDatabase());
    if (object == nullptr)
        return nullptr;
    // Only containers are tied to their owner; for kinds 0, 1 and 5 the object is the partner
    // itself and is returned as it is.
    if (item->kind == 2 || item->kind == 3 || item->kind == 4) {
        HRelation* relation = ToRelation(object);
        if (relation == nullptr)
            return nullptr;
        // If the container refuses a first binding, it is bound again to this owner and item
        // instead.
        if (!relation->Bind(this, item))
            relation->Rebind(this, item);
    }
    return object;
}

int HTarget::UnlinkRelation(const char* name)
{
    HRelationItem* item = m_relations.Find(name);
    if (item == nullptr)
        return 0;
    // The partner's side is undone first, as that needs the item's names, kind and key. A partner
    // that cannot be loaded does not stop our item from being removed.
    UnlinkPartner(item);
    // Undoing the partner side can already have taken the item out (a
    // target related to itself); remove by name, not by the old pointer.
    m_relations.Remove(name);
    SetModified();
    return 1;
}

void HTarget::UnlinkPartner(HRelationItem* item)
{
    HObject* object = LoadRelationObject(item);
    if (object == nullptr)
        return;
    // Copies: the partner side may delete the item while we work.
    HString name = item->name;
    HString reverseName = item->reverseName;
    HValue key = item->key;
    int kind = item->kind;
    switch (kind) {
    // Each kind is undone by its counterpart: a direct link (0) by the partner's direct link, a
    // membership (1) by the partner's kind 2 container, a keyed membership (5) by the partner's
    // kind 4 map. For kinds 2 to 4 the container is ours and is removed whole.
    case 0:
        if (HTarget* partner = ToTarget(object))
            partner->RemoveBackLink(reverseName.GetText(), this, name.GetText(), 0);
        break;
    case 1:
        if (HTarget* partner = ToTarget(object))
            partner->RemoveFromRelationContainer(reverseName.GetText(), this, name.GetText(), 2);
        break;
    case 2:
    case 3:
    case 4:
        if (HPersist* container = ToPersist(object)) {
            // Cleared before the removal, so the item does not point at the container once it is
            // gone.
            item->object = nullptr;
            container->Remove();
        }
        break;
    case 5:
        if (HTarget* partner = ToTarget(object))
            partner->RemoveFromRelationMap(reverseName.GetText(), this, name.GetText(), key);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// HTarget: partner side

int HTarget::AddBackLink(const char* name, HTarget* partner, const char* backName, int kind, const HValue& key)
{
    if (partner == nullptr || !IsValidObjectName(name) || HasProperty(name))
        return 0;
    // The name must be wholly free on this side. If B's "prev" already leads to C, A cannot claim
    // it, and A's SetRelation fails.
    if (m_objects.Find(name) != nullptr || m_relations.Find(name) != nullptr)
        return 0;
    HRelationItem* item = m_relations.GetOrAdd(name);
    item->reverseName = NonNullName(backName);
    item->kind = kind;
    item->oid = partner->GetOID();
    item->object = partner;
    if (!key.IsEmpty())
        item->key = key;
    SetModified();
    return 1;
}

int HTarget::RemoveBackLink(const char* name, HTarget* partner, const char* backName, int kind)
{
    HRelationItem* item = m_relations.Find(name);
    // The item must lead back under the same reverse name and kind; otherwise it belongs to some
    // other relation that uses this name.
    if (item == nullptr || !NamesEqual(item->reverseName, backName) || item->kind != kind)
        return 0;
    HObject* object = item->GetObject(GetDatabase());
    // A different partner is refused, but one that can no longer be loaded is not, so a dead link
    // can still be cleared.
    if (object != nullptr && object != static_cast<HObject*>(partner))
        return 0;
    // Only this side is changed. Calling back to the partner would make the two ends undo each
    // other in turn.
    m_relations.Remove(name);
    SetModified();
    return 1;
}

int HTarget::AddToRelationContainer(const char* name, HTarget* partner, const char* backName, int kind)
{
    // The container is not created on demand: without a relation of that name and kind the answer
    // is 0.
    HObject* object = GetRelation(name, kind);
    if (object == nullptr)
        return 0;
    return ChangeRelationContainer(object, [&](HCollection& collection) { return collection.Add(partner); });
}

int HTarget::RemoveFromRelationContainer(const char* name, HTarget* partner, const char* backName, int kind)
{
    HRelationItem* item = nullptr;
    HObject* object = GetRelation(name, kind, &item);
    // The item is set whenever an object is returned, so the null test has to come first.
    if (object == nullptr || !NamesEqual(item->reverseName, backName))
        return 0;
    return ChangeRelationContainer(object, [&](HCollection& collection) { return collection.Remove(partner); });
}

int HTarget::RemoveFromRelationMap(const char* name, HTarget* partner, const char* backName, const HValue& key)
{
    HRelationItem* item = nullptr;
    HObject* object = GetRelation(name, 4, &item);
    if (object == nullptr || partner == nullptr || !NamesEqual(item->reverseName, backName))
        return 0;
    HRelation* relation = ToRelation(object);
    HMap* map = ToMap(object);
    if (relation == nullptr || map == nullptr)
        return 0;
    // Keeps the map from changing the partner's item, which UnlinkPartner's caller deals with.
    HRelationDisabler disabled(relation);
    // Key and OID together name the entry, since a map may hold several members under equal keys.
    return map->Remove(key, partner->GetOID());
}

int HTarget::SetBackLinkKey(const char* name, HTarget* partner, const char* backName, const HValue& key)
{
    HRelationItem* item = m_relations.Find(name);
    if (item == nullptr || item->kind != 5 || !NamesEqual(item->reverseName, backName))
        return 0;
    HObject* object = item->GetObject(GetDatabase());
    if (object != nullptr && object != static_cast<HObject*>(partner))
        return 0;
    // The key held here must match the one in the partner's map: UnlinkPartner passes it on to
    // find the entry to remove.
    item->key = key;
    SetModified();
    return 1;
}

// ---------------------------------------------------------------------------
// HTarget: life cycle and archive

bool HTarget::Insert()
{
    if (!HPersist::Insert())
        return false;
    HPosition pos = m_objects.map.GetStartPosition();
    while (pos != nullptr) {
        HObjectItem* item = static_cast<HObjectItem*>(m_objects.map.GetNextValue(pos));
        // Catches the objects set while this target was unstored. Those that already have an OID
        // are left alone.
        if (item->oid == 0 && item->object != nullptr) {
            item->object->Insert();
            item->oid = item->object->GetOID();
        }
    }
    return true;
}

void HTarget::Remove()
{
    // Reached again through one of its own objects or relations: the outer
    // call deletes the target when it is done; deleting it here would leave
    // that call on freed memory (and a target holding itself would recurse
    // without end).
    if (m_removing)
        return;
    m_removing = true;
    // After a failure the mark is taken back, so that a later Remove is not mistaken for a nested
    // call.
    try {
        RemoveContents();
    } catch (...) {
        m_removing = false;
        throw;
    }
    // Comes last because it deletes the target; no member may be touched afterwards.
    HPersist::Remove();
}

void HTarget::RemoveContents()
{
    HDatabase* database = GetDatabase();
    // Contained objects go with their container.
    HPosition pos = m_objects.map.GetStartPosition();
    while (pos != nullptr) {
        HObjectItem* item = static_cast<HObjectItem*>(m_objects.map.GetNextValue(pos));
        // Objects not in memory are loaded just to be removed, since their records would otherwise
        // stay in the database without a container.
        HPersist* object = ToPersist(item->GetObject(database));
        item->object = nullptr;
        if (object != nullptr)
            object->Remove();
    }
    // Undoing one relation can take other items of this very map out (a
    // target related to itself, or a member of its own container), so the
    // names are taken first and each item is looked up again.
    std::vector<HString> names;
    pos = m_relations.map.GetStartPosition();
    while (pos != nullptr)
        names.push_back(m_relations.map.GetNextKey(pos));
    for (const HString& name : names)
        if (HRelationItem* item = m_relations.Find(name.GetText()))
            UnlinkPartner(item);
}

bool HTarget::IsClean()
{
    // Contained objects that are not loaded have no changes in memory to lose, so they are not
    // asked. Relation partners do not count.
    return HPersist::IsClean() &&
           EveryLoadedObject(m_objects, GetDatabase(), [](HObjectItem&, HPersist& object) { return object.IsClean(); });
}

bool HTarget::Unload()
{
    // Tested for the whole tree before anything is unloaded, so an unsaved change deep inside
    // stops the call before it starts.
    if (!IsClean())
        return false;
    HDatabase* database = GetDatabase();
    const bool unloaded = EveryLoadedObject(m_objects, database, [](HObjectItem& item, HPersist& object) {
        // One refusal ends the walk and keeps this target in memory. Objects unloaded before it
        // stay out and are loaded again by OID when asked for.
        if (!object.Unload())
            return false;
        item.object = nullptr;
        return true;
    });
    return unloaded && database != nullptr && database->UnloadObject(this);
}

void HTarget::Read(HDatabaseBuffer& buffer)
{
    // Old contents go first, so reading into a target that is already filled replaces its members
    // rather than merging them.
    m_relations.RemoveAll();
    m_objects.RemoveAll();
    m_properties.map.RemoveAll();

    // Each list is preceded by its own count, and a count of 0 reads nothing. HStoredFields walks
    // the same layout without making the object, so a change of format concerns it too.
    int32_t count = buffer.ReadInt32();
    for (int32_t i = 0; i < count; i++) {
        HString name;
        buffer.ReadString(name, 0);
        HValue value;
        value.Read(buffer);
        // When a name occurs twice, the last value wins.
        m_properties.map.SetAt(name, value);
    }
    count = buffer.ReadInt32();
    for (int32_t i = 0; i < count; i++)
        m_objects.ReadItem(buffer);
    count = buffer.ReadInt32();
    for (int32_t i = 0; i < count; i++)
        m_relations.ReadItem(buffer);
}

void HTarget::Write(HDatabaseBuffer& buffer)
{
    buffer.WriteInt32(m_properties.map.GetCount());
    HPosition pos = m_properties.map.GetStartPosition();
    while (pos != nullptr) {
        // Both key and value are needed, so the entry is taken from the position, and GetNextValue
        // is called only to step on.
        HHashMapStringToValue::Entry* entry = reinterpret_cast<HHashMapStringToValue::Entry*>(pos);
        m_properties.map.GetNextValue(pos);
        buffer.WriteString(entry->key);
        entry->value.Write(buffer);
    }
    m_objects.WriteItems(buffer);
    m_relations.WriteItems(buffer);
}

int32_t HTarget::GetArchiveSize()
{
    // The 12 bytes are the three int32 counts of properties, objects and relations. A target
    // without members therefore takes the base size plus 12.
    int32_t size = HPersist::GetArchiveSize() + 12;
    HPosition pos = m_properties.map.GetStartPosition();
    while (pos != nullptr) {
        HHashMapStringToValue::Entry* entry = reinterpret_cast<HHashMapStringToValue::Entry*>(pos);
        m_properties.map.GetNextValue(pos);
        size += GetArchiveStringSize(entry->key.GetLength()) + entry->value.GetArchiveSize();
    }
    return size + m_objects.GetItemsArchiveSize() + m_relations.GetItemsArchiveSize();
}
