#pragma once
// The class registry: turns the class name stored in a record back into a
// new object of that class. Every persistent class has one static
// HObjectRegister<T> entry, registered before main runs; each subsystem
// registers its own classes where they are defined:
//
//     static HObjectRegister<HTarget> s_register("Object");
//
// The registry is one process-wide text-keyed map with case-sensitive keys
// ("object" does not find "Object"); it is only read once the run starts.

#include <cstdint>
#include <new>

class HDatabase;
class HHashMapStringToPtr;
class HPersist;

class HObjectRegisterBase {
public:
    HObjectRegisterBase() = default;
    HObjectRegisterBase(const HObjectRegisterBase&) = delete;
    HObjectRegisterBase& operator=(const HObjectRegisterBase&) = delete;
    virtual ~HObjectRegisterBase() = default;

    // A new object of the entry's class for the database, owned by the
    // caller; null when its memory cannot be allocated.
    virtual HPersist* Create(HDatabase* database) = 0;
    // The persisted class name.
    virtual const char* GetClassName() = 0;

    // Stores the entry under its class name; a later entry with the same
    // name replaces the earlier one.
    static void Register(HObjectRegisterBase* entry);
    static void Unregister(HObjectRegisterBase* entry);

    // When set, CreateObjectByClassName throws HToolsException 6 for a name
    // that no entry has (the checking tools set it); default 0.
    static void SetThrowOnUnknownClass(int32_t flag);
    static int32_t GetThrowOnUnknownClass();

    // Byte length of the longest registered class name (0 when none).
    static int32_t GetLongestClassNameLength();

    // The registry itself (class name -> entry), or null before the first
    // registration. For walks over every registered class.
    static const HHashMapStringToPtr* GetRegistry();
};

template <class T>
class HObjectRegister : public HObjectRegisterBase {
public:
    // The name must have static lifetime (a literal).
    explicit HObjectRegister(const char* className) : m_className(className) { Register(this); }

    HPersist* Create(HDatabase* database) override { return new (std::nothrow) T(database); }
    const char* GetClassName() override { return m_className; }

private:
    const char* m_className;
};

// A new object of the named class for the database. Null when nothing was
// ever registered, or when the name is unknown and the throw switch is 0;
// with the switch set an unknown name throws HToolsException 6.
HPersist* CreateObjectByClassName(HDatabase* database, const char* className);
