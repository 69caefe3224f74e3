#pragma once
// Transient objects: script-visible objects that live in memory for one run
// and are never stored (result trees handed to templates). Every transient
// object answers interface kind 9. A transient object belongs to whoever
// made it until it is placed in a parent (SetObject, HTmpList::AddObject,
// HTmpList::AddNew); from then on the parent deletes it. Names are looked up
// from the head of a list, the first match without regard to ASCII case.

#include <cstdint>

#include "core/HItems.h"
#include "core/HString.h"
#include "core/HValue.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HObject.h"
#include "objdb/HRecordInterface.h"
#include "objdb/HVector.h"

// A named value of a transient object (any type, object references too).
// The name keeps a short signature of itself (its length and its first and
// last letters, ASCII case folded), set with it: a look-up by name compares
// whole names only where the signatures agree, since a view row holds
// dozens of properties and is asked for them by name many times a request.
class HTmpProperty {
public:
    const HString& GetName() const { return m_name; }
    void SetName(const char* text);
    uint32_t GetNameSignature() const { return m_nameSignature; }

    HValue value;

private:
    HString m_name;
    uint32_t m_nameSignature = 0;  // the signature of ""
};

class HTmpObject : public HObject {
public:
    explicit HTmpObject(int32_t id = 0);
    ~HTmpObject() override;
    HTmpObject(const HTmpObject&) = delete;
    HTmpObject& operator=(const HTmpObject&) = delete;

    void* GetInterface(int kind) override;
    uint32_t GetOID() override;
    const HValue& GetProperty(const char* name) override;
    // An empty value removes the property; any other value is stored.
    int SetProperty(const char* name, const HValue& value) override;
    void RemoveProperty(const char* name) override;
    HObject* GetObject(const char* name) override;
    // Takes the transient object as the child of that name (deleting a
    // former child of the name).
    int SetObject(const char* name, HObject* object) override;
    int RemoveObject(const char* name) override;

    const HString& GetName() const { return m_name; }
    void SetName(const char* name) { m_name = name == nullptr ? "" : name; }
    int32_t GetId() const { return m_id; }

protected:
    // The first property of that name without regard to ASCII case; pos
    // (when not null) receives its position. Null when none.
    HTmpProperty* FindProperty(const char* name, HPosition* pos);
    // Takes the object off the child list without deleting it.
    bool DetachChild(HTmpObject* child);
    // Appends the object to the child list, noting where it stands.
    void HoldChild(HTmpObject* child);
    // The list lets go of a child without deleting it (RemoveAll).
    static void ReleaseHold(HTmpObject* child);

    int32_t m_id;
    HString m_name;
    HTmpNamedItems<HTmpProperty> m_properties;
    HTmpNamedItems<HTmpObject> m_objects;

private:
    // Where this object is held as a child, so that taking it off a list
    // (before every append) costs no walk of the list: the number of child
    // lists holding it and, while that is exactly one and known, the holder
    // and the position there. Null holder with a count: walk to find it.
    HTmpObject* m_holder = nullptr;
    HPosition m_holderPosition = nullptr;
    int32_t m_holdCount = 0;
};

// A transient collection of transient objects (its children).
class HTmpList : public HTmpObject, public HCollection, public HIterator {
public:
    explicit HTmpList(int32_t id = 0);
    ~HTmpList() override;

    void* GetInterface(int kind) override;
    int GetCount() override;
    int IsEmpty() override;
    // Appends a transient object (keeping its name); the list owns it.
    int AddObject(HObject* object) override;
    // A new unnamed object with id 0, appended and returned.
    HObject* AddNew() override;
    // Empties the list without deleting the children (their owner is the
    // caller again).
    void RemoveAll() override;
    HObject* GetObjectByOID(uint32_t oid) override;
    HIterator* GetIterator() override;

    int HasNext() override;
    HObject* GetNext() override;

private:
    HPosition m_position = nullptr;
};

// A transient vector of values: unnamed entries of the property list.
class HTmpValues : public HTmpObject, public HVector, public HVectorIterator {
public:
    explicit HTmpValues(int32_t id = 0);
    ~HTmpValues() override;

    void* GetInterface(int kind) override;
    int Add(const HValue& value) override;
    int GetCount() override;
    int IsEmpty() override;
    void RemoveAll() override;
    HVectorIterator* GetIterator() override;

    int HasNext() override;
    const HValue& GetNext() override;

private:
    HPosition m_position = nullptr;
};

// A transient record: field id n is the property named "n".
class HTmpRecord : public HTmpObject, public HRecordInterface {
public:
    explicit HTmpRecord(int32_t id = 0);
    ~HTmpRecord() override;

    void* GetInterface(int kind) override;
    int GetFieldCount() override;
    int IsEmpty() override;
    int SetField(int id, const HValue& value) override;
    int RemoveField(int id) override;
    void RemoveAllFields() override;
    const HValue& GetField(int id) override;
};
