/*
 * Builds in-memory trees of named values and child objects, and shows the same storage through
 * different faces. A plain object keeps properties and children in two named lists; the list class
 * walks the children, while the vector and record classes reuse the properties as unnamed entries
 * or as numbered fields. Children enter a list through HoldChild and leave it undeleted through
 * DetachChild or RemoveAll, which keep each child's hold count and noted position in step with the
 * list. GetIterator returns the object itself, so one object has one walk at a time.
 */
#include "objdb/HTmpObject.h"

#include <cstring>

namespace {

// Folds by explicit range, so the result does not depend on the C locale.
char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The length and the first and last letters (ASCII case folded) of a name:
// names that equal without regard to ASCII case share it, and it costs
// less to make than the names take to compare.
uint32_t NameSignature(const char* name)
{
    const size_t length = std::strlen(name);
    // Also keeps name[length - 1] in bounds. The 0 equals the initial signature in HTmpProperty,
    // so an entry that was never named still matches "".
    if (length == 0)
        return 0;
    // "Title" gives 5 << 16 | 't' << 8 | 'e' = 0x00057465, and "TITLE" gives the same. Different
    // names may share a signature ("Table" does too), so a match must still be confirmed by
    // comparing the names.
    return static_cast<uint32_t>(length) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(FoldAscii(name[0]))) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(FoldAscii(name[length - 1])));
}

bool IsEmptyName(const char* name) { return name == nullptr || name[0] == '\0'; }

HString FieldName(int id)
{
    // Field 12 becomes "12" and field -3 becomes "-3"; SetField, RemoveField and GetField must all
    // build the name here to meet the same property.
    HString name;
    name.Format("%d", static_cast<int32_t>(id));
    return name;
}

}  // namespace

void HTmpProperty::SetName(const char* text)
{
    // Text and signature change together: a stale signature would hide the property from
    // FindProperty.
    m_name = text == nullptr ? "" : text;
    m_nameSignature = NameSignature(m_name.GetText());
}

// ---------------------------------------------------------------------------
// HTmpObject

HTmpObject::HTmpObject(int32_t id) : m_id(id) {}

HTmpObject::~HTmpObject() = default;

void* HTmpObject::GetInterface(int kind)
{
    // The void pointer carries no type, so the cast fixes which base the address stands for; the
    // caller must cast back to exactly that type.
    if (kind == kInterfaceTmpObject)
        return static_cast<HTmpObject*>(this);
    return nullptr;
}

uint32_t HTmpObject::GetOID() { return static_cast<uint32_t>(m_id); }

HTmpProperty* HTmpObject::FindProperty(const char* name, HPosition* pos)
{
    // Computed once for the whole search, so most mismatches cost one integer comparison. The name
    // must not be null; callers turn null into "" or reject it first.
    const uint32_t signature = NameSignature(name);
    return m_properties.FindMatch(
        [signature, name](const HTmpProperty& property) {
            return property.GetNameSignature() == signature && property.GetName().CompareNoCase(name) == 0;
        },
        pos);
}

const HValue& HTmpObject::GetProperty(const char* name)
{
    HTmpProperty* property = FindProperty(name == nullptr ? "" : name, nullptr);
    return property == nullptr ? HValue::GetEmptyValue() : property->value;
}

int HTmpObject::SetProperty(const char* name, const HValue& value)
{
    if (IsEmptyName(name))
        return 0;
    // Clearing a property succeeds even when it was not there, so 1 does not mean that something
    // was removed.
    if (value.IsEmpty()) {
        RemoveProperty(name);
        return 1;
    }
    HTmpProperty* property = FindProperty(name, nullptr);
    if (property == nullptr)
        property = m_properties.AddNew(name);
    // An existing property is overwritten in place and keeps its position in the list.
    property->value = value;
    return 1;
}

void HTmpObject::RemoveProperty(const char* name)
{
    HPosition pos = nullptr;
    if (FindProperty(name == nullptr ? "" : name, &pos) != nullptr)
        m_properties.RemoveAt(pos);
}

HObject* HTmpObject::GetObject(const char* name) { return m_objects.Find(name == nullptr ? "" : name, nullptr); }

bool HTmpObject::DetachChild(HTmpObject* child)
{
    // Held by no list, as a new object is: there is nothing to search.
    if (child->m_holdCount <= 0)
        return false;
    if (child->m_holder != nullptr && child->m_holdCount == 1) {
        if (child->m_holder != this)
            return false;
        // GetNext moves the position it is given, so one copy is spent on reaching the slot and
        // the other still names the entry to remove.
        HPosition here = child->m_holderPosition;
        HPosition next = here;
        m_objects.GetNext(next) = nullptr;  // removing a null item deletes nothing
        m_objects.RemoveAt(here);
        ReleaseHold(child);
        return true;
    }
    // Reached when the holder is not known. A child that went from two holds to one still comes
    // here, because ReleaseHold forgets the holder.
    HPosition pos = m_objects.GetHeadPosition();
    while (pos != nullptr) {
        HPosition here = pos;
        HTmpObject*& slot = m_objects.GetNext(pos);
        if (slot == child) {
            slot = nullptr;
            m_objects.RemoveAt(here);
            ReleaseHold(child);
            return true;
        }
    }
    return false;
}

void HTmpObject::HoldChild(HTmpObject* child)
{
    // Added before any bookkeeping: if this throws, the child's hold fields are unchanged and the
    // caller still owns it.
    const HPosition position = m_objects.Add(child);
    if (child->m_holdCount == 0) {
        child->m_holder = this;
        child->m_holderPosition = position;
    } else {
        child->m_holder = nullptr;  // held twice: only a walk knows where
        child->m_holderPosition = nullptr;
    }
    ++child->m_holdCount;
}

void HTmpObject::ReleaseHold(HTmpObject* child)
{
    if (child->m_holdCount > 0)
        --child->m_holdCount;
    // Cleared even when a hold remains, since nothing here tells which list the remaining one
    // belongs to.
    child->m_holder = nullptr;
    child->m_holderPosition = nullptr;
}

int HTmpObject::SetObject(const char* name, HObject* object)
{
    if (IsEmptyName(name) || object == nullptr)
        return 0;
    HTmpObject* child = AsTmpObject(object);
    // An object cannot be its own child, because a parent deletes its children.
    if (child == nullptr || child == this)
        return 0;
    HPosition pos = nullptr;
    HTmpObject* existing = m_objects.Find(name, &pos);
    // Already in place under this name. Going on would detach the child and then look for a former
    // child that is no longer there.
    if (existing == child)
        return 1;
    // A child already held here under another name moves to the new name
    // instead of being held twice (which would delete it twice).
    DetachChild(child);
    if (existing != nullptr) {
        // Looked up again because DetachChild may have changed the list since the first search;
        // RemoveAt then deletes the former child.
        pos = nullptr;
        m_objects.Find(name, &pos);
        m_objects.RemoveAt(pos);
    }
    child->SetName(name);
    HoldChild(child);
    return 1;
}

int HTmpObject::RemoveObject(const char* name)
{
    HPosition pos = nullptr;
    if (m_objects.Find(name == nullptr ? "" : name, &pos) == nullptr)
        return 0;
    // Deletes the child, unlike DetachChild, which empties the slot first; pointers to it end
    // here.
    m_objects.RemoveAt(pos);
    return 1;
}

// ---------------------------------------------------------------------------
// HTmpList

HTmpList::HTmpList(int32_t id) : HTmpObject(id) {}

HTmpList::~HTmpList() = default;

void* HTmpList::GetInterface(int kind)
{
    // The collection face is a separate base with its own address inside the object, so the cast
    // must come before the conversion to void*.
    if (kind == kInterfaceCollection)
        return static_cast<HCollection*>(this);
    return HTmpObject::GetInterface(kind);
}

int HTmpList::GetCount() { return static_cast<int>(m_objects.GetCount()); }

int HTmpList::IsEmpty() { return m_objects.GetCount() == 0 ? 1 : 0; }

int HTmpList::AddObject(HObject* object)
{
    if (object == nullptr)
        return 0;
    HTmpObject* child = AsTmpObject(object);
    if (child == nullptr || child == this)
        return 0;
    // Held once: appending a child that is already here moves it to the end.
    DetachChild(child);
    HoldChild(child);
    return 1;
}

HObject* HTmpList::AddNew()
{
    HTmpObject* child = new HTmpObject(0);
    // Until HoldChild returns, no list owns the child, so a failure has to delete it here.
    try {
        HoldChild(child);
    } catch (...) {
        delete child;
        throw;
    }
    return child;
}

void HTmpList::RemoveAll()
{
    HPosition pos = m_objects.GetHeadPosition();
    while (pos != nullptr) {
        // A reference to the list's own slot: setting it to null is what keeps the RemoveAll below
        // from deleting the child.
        HTmpObject*& slot = m_objects.GetNext(pos);
        if (slot != nullptr)
            ReleaseHold(slot);
        slot = nullptr;
    }
    m_objects.RemoveAll();
    // The entry the walk stood on is gone, so HasNext must answer 0 until GetIterator is called
    // again.
    m_position = nullptr;
}

HObject* HTmpList::GetObjectByOID(uint32_t oid)
{
    // Takes the first match in list order. Objects from AddNew have id 0, so several children can
    // answer to the same OID.
    HPosition pos = m_objects.GetHeadPosition();
    while (pos != nullptr) {
        HTmpObject* child = m_objects.GetNext(pos);
        if (child != nullptr && child->GetOID() == oid)
            return child;
    }
    return nullptr;
}

HIterator* HTmpList::GetIterator()
{
    m_position = m_objects.GetHeadPosition();
    return this;
}

int HTmpList::HasNext() { return m_position != nullptr ? 1 : 0; }

// Passes m_position by reference, which moves the walk on. Ask HasNext first, as a null position
// is not checked here.
HObject* HTmpList::GetNext() { return m_objects.GetNext(m_position); }

// ---------------------------------------------------------------------------
// HTmpValues

HTmpValues::HTmpValues(int32_t id) : HTmpObject(id) {}

HTmpValues::~HTmpValues() = default;

void* HTmpValues::GetInterface(int kind)
{
    if (kind == kInterfaceVector)
        return static_cast<HVector*>(this);
    return HTmpObject::GetInterface(kind);
}

int HTmpValues::Add(const HValue& value)
{
    // Adds an entry without a name and without looking at the value, so empty values are kept
    // here, whereas SetProperty would treat them as a removal.
    m_properties.AddNew()->value = value;
    return 1;
}

int HTmpValues::GetCount() { return static_cast<int>(m_properties.GetCount()); }

int HTmpValues::IsEmpty() { return m_properties.GetCount() == 0 ? 1 : 0; }

void HTmpValues::RemoveAll()
{
    m_properties.RemoveAll();
    m_position = nullptr;
}

HVectorIterator* HTmpValues::GetIterator()
{
    m_position = m_properties.GetHeadPosition();
    return this;
}

int HTmpValues::HasNext() { return m_position != nullptr ? 1 : 0; }

const HValue& HTmpValues::GetNext() { return m_properties.GetNext(m_position)->value; }

// ---------------------------------------------------------------------------
// HTmpRecord

HTmpRecord::HTmpRecord(int32_t id) : HTmpObject(id) {}

HTmpRecord::~HTmpRecord() = default;

void* HTmpRecord::GetInterface(int kind)
{
    if (kind == kInterfaceRecord)
        return static_cast<HRecordInterface*>(this);
    return HTmpObject::GetInterface(kind);
}

int HTmpRecord::GetFieldCount() { return static_cast<int>(m_properties.GetCount()); }

int HTmpRecord::IsEmpty() { return m_properties.GetCount() == 0 ? 1 : 0; }

int HTmpRecord::SetField(int id, const HValue& value)
{
    // The temporary name lives until the call ends, so its text stays valid throughout. An empty
    // value removes the field, as in SetProperty.
    SetProperty(FieldName(id).GetText(), value);
    return 1;
}

int HTmpRecord::RemoveField(int id)
{
    RemoveProperty(FieldName(id).GetText());
    return 1;
}

void HTmpRecord::RemoveAllFields() { m_properties.RemoveAll(); }

// The result refers to the stored value or the shared empty one, not to the temporary name, so it
// outlives this statement.
const HValue& HTmpRecord::GetField(int id) { return GetProperty(FieldName(id).GetText()); }
