/*
 * Keeps a process-wide table of living objects and gives HObject its do-nothing defaults.
 * Constructors enter the object's address with a fresh serial number and the destructor takes it
 * out, so a pointer kept elsewhere can be tested by address and serial without touching the memory
 * behind it. One mutex guards the table and the serial counter. The free functions at the end wrap
 * property access and interface queries, nearly all of them accepting a null object.
 */
#include "objdb/HObject.h"

#include <mutex>

#include "core/HString.h"
#include "core/HValue.h"
#include "objdb/HPointerSet.h"
#include "platform/Invariant.h"

namespace {

// Never freed: objects with static storage may outlive any other static.
// Each live object's address, tagged with its serial number.
struct LiveObjects {
    std::mutex lock;
    HPointerSet set;
    uint64_t lastSerial = 0;
};
LiveObjects& Live()
{
    // Built on first use, so objects constructed during static initialisation find the table ready
    // in whatever order they run.
    static LiveObjects* live = new LiveObjects;
    return *live;
}

uint64_t Register(const HObject* object)
{
    LiveObjects& live = Live();
    std::lock_guard<std::mutex> hold(live.lock);
    // Incremented before use, so the first object gets 1 and 0 stays free to mean "no serial".
    const uint64_t serial = ++live.lastSerial;
    live.set.Insert(object, serial);
    return serial;
}

}  // namespace

HObject::HObject() : m_serial(Register(this)) {}

// A copy is an object of its own: it gets a new serial and starts at count 0, since references to
// the source are not references to it.
HObject::HObject(const HObject&) : m_refCount(0), m_serial(Register(this)) {}

HObject::~HObject()
{
    LiveObjects& live = Live();
    std::lock_guard<std::mutex> hold(live.lock);
    uint64_t serial = 0;
    // The table names this very object until now (a destructor cannot
    // throw: the shipped build reports it and goes on).
    if (!LR_BROKEN(live.set.Lookup(this, serial) && serial == m_serial))
        live.set.Erase(this);
}

// The serial tells apart objects that successively occupy one address. If an object with serial 5
// dies and a new one with serial 9 lands at its address, asking with 5 gives false and with 9
// true; asking with 0 accepts whichever object lives there now.
bool HObject::IsLive(const HObject* object, uint64_t serial)
{
    if (object == nullptr)
        return false;
    LiveObjects& live = Live();
    std::lock_guard<std::mutex> hold(live.lock);
    uint64_t current = 0;
    return live.set.Lookup(object, current) && (serial == 0 || current == serial);
}

// Looks the address up without dereferencing it, so a stale pointer yields 0 unless a newer object
// has taken the address.
uint64_t HObject::SerialOf(const HObject* object)
{
    if (object == nullptr)
        return 0;
    LiveObjects& live = Live();
    std::lock_guard<std::mutex> hold(live.lock);
    uint64_t serial = 0;
    return live.set.Lookup(object, serial) ? serial : 0;
}

void* HObject::GetInterface(int) { return nullptr; }
uint32_t HObject::GetOID() { return 0; }
const HValue& HObject::GetProperty(const char*) { return HValue::GetEmptyValue(); }
void HObject::SetPropertyText(const char*, const char*, int) {}
void HObject::SetPropertyDateTime(const char*, const HDateTime&) {}
void HObject::SetPropertyTime(const char*, const HTime&) {}
void HObject::SetPropertyDate(const char*, const HDate&) {}
void HObject::SetPropertyTimeStamp(const char*, const int32_t&) {}
void HObject::SetPropertyDouble(const char*, double) {}
void HObject::SetPropertyInt(const char*, int) {}
void HObject::SetPropertyString(const char*, const HString&) {}
void HObject::SetPropertyCString(const char*, const char*) {}
int HObject::SetProperty(const char*, const HValue&) { return 0; }
void HObject::RemoveProperty(const char*) {}
HObject* HObject::GetObject(const char*) { return nullptr; }
int HObject::SetObject(const char*, HObject*) { return 0; }
int HObject::RemoveObject(const char*) { return 0; }
const HValue& HObject::CallMethod(const char*, HArgs&) { return HValue::GetEmptyValue(); }
int32_t HObject::AddRef() { return ++m_refCount; }
// Only counts: reaching 0 deletes nothing here, and the caller gets the new count to act on.
int32_t HObject::Release() { return --m_refCount; }
int32_t HObject::GetRefCount() { return m_refCount; }

namespace {

void* Query(HObject* object, int kind) { return object == nullptr ? nullptr : object->GetInterface(kind); }

}  // namespace

void SetInt(HObject* object, const char* name, int32_t value)
{
    if (object != nullptr)
        object->SetProperty(name, HValue::FromInt(value));
}

void Clear(HObject* object, const char* name)
{
    if (object != nullptr)
        object->SetProperty(name, HValue::GetEmptyValue());
}

void SetFlag(HObject* object, const char* name, bool on)
{
    // Off stores the empty value, not the number 0.
    if (on)
        SetInt(object, name, 1);
    else
        Clear(object, name);
}

HString PropertyText(HObject* object, const char* name)
{
    return object != nullptr ? object->GetProperty(name).GetText() : HString();
}

HString PropertyString(HObject* object, const char* name)
{
    // A property without a C string reads as the empty string, because the pointer is checked
    // before the HString is built.
    const char* text = object != nullptr ? object->GetProperty(name).GetCString() : nullptr;
    return HString(text != nullptr ? text : "");
}

// The cast from void does no adjustment, so GetInterface must return a pointer already converted
// to the type its kind stands for.
HPersist* ToPersist(HObject* object) { return static_cast<HPersist*>(Query(object, kInterfacePersist)); }
HTarget* ToTarget(HObject* object) { return static_cast<HTarget*>(Query(object, kInterfaceTarget)); }
HVector* ToVector(HObject* object) { return static_cast<HVector*>(Query(object, kInterfaceVector)); }
HCollection* ToCollection(HObject* object)
{
    return static_cast<HCollection*>(Query(object, kInterfaceCollection));
}
HRelation* ToRelation(HObject* object) { return static_cast<HRelation*>(Query(object, kInterfaceRelation)); }
HMap* ToMap(HObject* object) { return static_cast<HMap*>(Query(object, kInterfaceMap)); }
HTmpObject* AsTmpObject(HObject* object)
{
    // Calls GetInterface directly instead of through Query, so object must not be null here.
    return static_cast<HTmpObject*>(object->GetInterface(kInterfaceTmpObject));
}
