#pragma once
// HObject: the root of every object that templates and command handlers reach
// by name. Name-based access never throws for an unknown name: value getters
// give the shared empty value, object getters null, setters and removers 0.
//
// The reference count only counts holders; AddRef and Release never delete.

#include <cstdint>

#include "core/HDateTime.h"

class HArgs;
class HString;
class HValue;
class HPersist;
class HTarget;
class HVector;
class HCollection;
class HRelation;
class HMap;
class HTmpObject;

// Interface kinds answered by HObject::GetInterface. No class answers 8 or
// any number not listed.
enum HInterfaceKind : int {
    kInterfacePersist = 1,
    kInterfaceTarget = 2,
    kInterfaceVector = 3,
    kInterfaceRecord = 4,
    kInterfaceCollection = 5,
    kInterfaceRelation = 6,
    kInterfaceMap = 7,
    kInterfaceTmpObject = 9,
};

class HObject {
public:
    HObject();
    HObject(const HObject&);
    HObject& operator=(const HObject&) { return *this; }
    virtual ~HObject();

    // Whether the pointer names an object that has not been deleted. A page
    // may keep an object reference across a call that commits and closes
    // the databases (sending, receiving), which deletes their objects: the
    // script checks its references with this before it uses them.
    //
    // An address alone does not name an object for long: a later object may
    // be made at the address of a deleted one. Every object therefore has a
    // serial number that no other object of the process has or will have; a
    // holder that keeps a pointer records the serial with it (SerialOf, while
    // the object is live), and the check with the serial finds a stale
    // reference dead even when its address was reused. Serial 0 (not
    // recorded) checks the address only.
    static bool IsLive(const HObject* object, uint64_t serial = 0);
    // The serial number of a live object, without touching it; 0 when the
    // pointer names no live object.
    static uint64_t SerialOf(const HObject* object);
    uint64_t GetSerial() const { return m_serial; }

    // The part of this object that implements the interface kind, or null.
    virtual void* GetInterface(int kind);
    virtual uint32_t GetOID();
    virtual const HValue& GetProperty(const char* name);
    virtual void SetPropertyText(const char* name, const char* text, int length);
    virtual void SetPropertyDateTime(const char* name, const HDateTime& value);
    virtual void SetPropertyTime(const char* name, const HTime& value);
    virtual void SetPropertyDate(const char* name, const HDate& value);
    virtual void SetPropertyTimeStamp(const char* name, const int32_t& seconds);
    virtual void SetPropertyDouble(const char* name, double value);
    virtual void SetPropertyInt(const char* name, int value);
    virtual void SetPropertyString(const char* name, const HString& value);
    virtual void SetPropertyCString(const char* name, const char* text);
    virtual int SetProperty(const char* name, const HValue& value);
    virtual void RemoveProperty(const char* name);
    virtual HObject* GetObject(const char* name);
    virtual int SetObject(const char* name, HObject* object);
    virtual int RemoveObject(const char* name);
    virtual const HValue& CallMethod(const char* name, HArgs& arguments);
    virtual int32_t AddRef();
    virtual int32_t Release();
    int32_t GetRefCount();

private:
    int32_t m_refCount = 0;
    uint64_t m_serial = 0;
};

// Name-based setters and readers over any object; each does nothing (or
// gives the empty text) for a null object. They go through SetProperty, so
// a class that keeps a name apart from its record sees them too.
// The integer value of the name.
void SetInt(HObject* object, const char* name, int32_t value);
// Removes the name's value.
void Clear(HObject* object, const char* name);
// A flag is 1 when on and absent when off.
void SetFlag(HObject* object, const char* name, bool on);
// The text form of the name's value, whatever its type.
HString PropertyText(HObject* object, const char* name);
// The name's text when it holds a string, else the empty text.
HString PropertyString(HObject* object, const char* name);

// Interface queries; each gives null for a null object.
HPersist* ToPersist(HObject* object);
HTarget* ToTarget(HObject* object);
HVector* ToVector(HObject* object);
HCollection* ToCollection(HObject* object);
HRelation* ToRelation(HObject* object);
HMap* ToMap(HObject* object);
// Expects a non-null object.
HTmpObject* AsTmpObject(HObject* object);
