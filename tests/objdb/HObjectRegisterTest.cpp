// The class registry: every registered name makes an object of its class;
// lookups are case-sensitive; unknown names give null or throw.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "HTestDatabase.h"
#include "core/HException.h"
#include "core/HHashMap.h"
#include "objdb/ArchiveSettingsGuard.h"
#include "objdb/HContainerList.h"
#include "objdb/HObjectRegister.h"
#include "objdb/HRecord.h"
#include "objdb/HRelationList.h"
#include "objdb/HTarget.h"
#include "objdb/HValues.h"

namespace {

// Restores the throw switch whatever a test does.
class ThrowSwitchGuard {
public:
    // The switch is static state shared by the tests of the process. Its value is taken before the
    // test changes it, so the guard must be created ahead of the first SetThrowOnUnknownClass; the
    // destructor then runs on an early return from a failed assertion too.
    ThrowSwitchGuard() : m_saved(HObjectRegisterBase::GetThrowOnUnknownClass()) {}
    ~ThrowSwitchGuard() { HObjectRegisterBase::SetThrowOnUnknownClass(m_saved); }

private:
    int32_t m_saved;
};

TEST(HObjectRegisterTest, EveryRegisteredNameMakesAnObjectOfItsClass)
{
    HTestDatabase db;
    const HHashMapStringToPtr* registry = HObjectRegisterBase::GetRegistry();
    ASSERT_NE(nullptr, registry);
    int count = 0;
    HPosition pos = registry->GetStartPosition();
    while (pos != nullptr) {
        HString name;
        void* entry = nullptr;
        registry->GetNextAssoc(pos, name, entry);
        // The registry is used only for its names; the object is made through the same lookup
        // other callers use. It comes back bound to the database but with OID 0, and the test
        // deletes it.
        HPersist* object = CreateObjectByClassName(&db, name.GetText());
        ASSERT_NE(nullptr, object) << name.GetText();
        EXPECT_STREQ(name.GetText(), object->GetClassName());
        EXPECT_EQ(&db, object->GetDatabase());
        EXPECT_EQ(0u, object->GetOID());
        delete object;
        count++;
    }
    // Without a lower bound an empty registry would pass by skipping the loop. Five is the number
    // of core names checked in the next test.
    EXPECT_GE(count, 5);
}

TEST(HObjectRegisterTest, CoreClassesMakeTheirTypes)
{
    HTestDatabase db;
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers. Comparing
        // typeid of the dereferenced pointer asks for the exact class; a dynamic_cast would also
        // accept a derived one. Note that registered names differ from the C++ names: "Object"
        // makes an HTarget.
        bool (*isClass)(HPersist*);
    } cases[] = {
        {"Object", [](HPersist* p) { return typeid(*p) == typeid(HTarget); }},
        {"Items", [](HPersist* p) { return typeid(*p) == typeid(HValues); }},
        {"Record", [](HPersist* p) { return typeid(*p) == typeid(HRecord); }},
        {"List", [](HPersist* p) { return typeid(*p) == typeid(HContainerList); }},
        {"Relation", [](HPersist* p) { return typeid(*p) == typeid(HRelationList); }},
    };
    for (const Case& c : cases) {
        HPersist* object = CreateObjectByClassName(&db, c.name);
        ASSERT_NE(nullptr, object) << c.name;
        EXPECT_TRUE(c.isClass(object)) << c.name;
        delete object;
    }
}

TEST(HObjectRegisterTest, UnknownAndWrongCaseNames)
{
    ThrowSwitchGuard guard;
    HTestDatabase db;
    HObjectRegisterBase::SetThrowOnUnknownClass(0);
    // Differs from the registered "Object" in the case of one letter only.
    EXPECT_EQ(nullptr, CreateObjectByClassName(&db, "object"));
    EXPECT_EQ(nullptr, CreateObjectByClassName(&db, "NoSuchClass"));
    HObjectRegisterBase::SetThrowOnUnknownClass(1);
    try {
        CreateObjectByClassName(&db, "object");
        FAIL() << "no exception";
    } catch (const HToolsException& e) {
        EXPECT_EQ(ToolsError::UnknownObjectClass, e.GetCode());
    }
    // The checking tools' scoped settings switch it on and back.
    HObjectRegisterBase::SetThrowOnUnknownClass(0);
    {
        ArchiveSettingsGuard settings;
        EXPECT_EQ(1, HObjectRegisterBase::GetThrowOnUnknownClass());
    }
    EXPECT_EQ(0, HObjectRegisterBase::GetThrowOnUnknownClass());
}

TEST(HObjectRegisterTest, LongestNameAndReplacement)
{
    int32_t before = HObjectRegisterBase::GetLongestClassNameLength();
    EXPECT_GE(before, static_cast<int32_t>(std::strlen("Relation")));
    {
        HObjectRegister<HRecord> longName("AClassNameLongerThanAnyOther");
        // The name has 28 characters. After Unregister the length must fall back to the earlier
        // value, so a maximum that only grows would not do.
        EXPECT_EQ(28, HObjectRegisterBase::GetLongestClassNameLength());
        HObjectRegisterBase::Unregister(&longName);
    }
    EXPECT_EQ(before, HObjectRegisterBase::GetLongestClassNameLength());

    // A later entry with the same name replaces the earlier one.
    HTestDatabase db;
    HObjectRegister<HRecord> replacement("Object");
    HPersist* object = CreateObjectByClassName(&db, "Object");
    EXPECT_EQ(typeid(HRecord), typeid(*object));
    delete object;
    // The registry keeps using the entry after this test returns, so it must outlive the function,
    // which a static does.
    static HObjectRegister<HTarget> restore("Object");
    // A static is constructed once per process; if the test is run again, only this call puts the
    // entry back in place.
    HObjectRegisterBase::Register(&restore);
    object = CreateObjectByClassName(&db, "Object");
    EXPECT_EQ(typeid(HTarget), typeid(*object));
    delete object;
}

}  // namespace

namespace {

// Neither probe class adds behaviour; they are separate types so that a dynamic_cast can tell
// which entry made the object.
class ProbeFirst : public HTarget {
public:
    using HTarget::HTarget;
};
class ProbeSecond : public HTarget {
public:
    using HTarget::HTarget;
};

}  // namespace

TEST(HObjectRegisterTest, ALaterEntryReplacesTheOneLookedUpBefore)
{
    HTestDatabase db;
    // The kind is worked out before the object is deleted; it points to a string literal, so it
    // stays valid afterwards.
    auto make = [&db] {
        HPersist* object = CreateObjectByClassName(&db, "RegisterProbe");
        const char* kind = object == nullptr                       ? "none"
                           : dynamic_cast<ProbeFirst*>(object)   ? "first"
                           : dynamic_cast<ProbeSecond*>(object)  ? "second"
                                                                 : "other";
        delete object;
        return std::string(kind);
    };
    // Looks the name up before it is registered, so a remembered miss would show in the next step.
    // This expects null, so it needs the throw switch to be off.
    EXPECT_EQ("none", make());
    {
        HObjectRegister<ProbeFirst> first("RegisterProbe");
        EXPECT_EQ("first", make());
        // The repeated lookup gives a remembered result the chance to be in use when the second
        // entry arrives; that entry must win all the same.
        EXPECT_EQ("first", make());
        HObjectRegister<ProbeSecond> second("RegisterProbe");
        EXPECT_EQ("second", make());
        HObjectRegisterBase::Unregister(&second);
    }
    EXPECT_EQ("none", make());
}
