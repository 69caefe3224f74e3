// Reaching the process-wide objects and the stored objects below them, and
// the date and time texts of forms.

#include <gtest/gtest.h>

#include <string>

#include "core/ErrorCodes.h"
#include "core/HValue.h"
#include "objdb/HCollection.h"
#include "objdb/HOdbDatabase.h"
#include "objdb/HTarget.h"
#include "objdb/HTmpObject.h"
#include "system/SystemAccess.h"
#include "tests/system/SystemTestSupport.h"
#include "program/Wiring.h"

namespace {

using systest::ThrownCode;

// Exercises the helpers that find or create stored objects, the typed access to the wired system
// object, and the parsers for date and time texts. The fixture gives each of its tests a fresh
// database in a scratch directory and keeps the root object from which the helpers start. Refusals
// are compared by error code through ThrownCode, which yields 0 when nothing is thrown, so a
// missing exception fails the check too. The text tests need no database and stand outside the
// fixture.
class SystemAccessTest : public lrtest::ScratchDirTest {
protected:
    SystemAccessTest() : lrtest::ScratchDirTest("lr-access") {}

    void SetUp() override
    {
        lrtest::ScratchDirTest::SetUp();
        ASSERT_TRUE(db_.Create((dir_ + "/a.odb").c_str(), 3));
        root_ = db_.GetRoot();
        ASSERT_NE(nullptr, root_);
    }
    void TearDown() override { db_.Close(); }

    // A stored "Object" named name in the collection.
    HObject* AddMember(HCollection* list, const char* name)
    {
        HPersist* member = db_.CreateObject("Object");
        member->SetPropertyCString("Name", name);
        list->Add(member);
        return member;
    }

    HOdbDatabase db_;
    HTarget* root_ = nullptr;
};

TEST_F(SystemAccessTest, ChildObjectIsCreatedOnceAndThenFound)
{
    HObject* files = GetChildObject(root_, "Files", kInterfaceCollection, "List");
    ASSERT_NE(nullptr, files);
    EXPECT_EQ(files, root_->GetObject("Files"));
    // Counted after the first call has made the child, so an equal count later proves that the
    // second call created nothing, not merely that it returned the same pointer.
    const size_t created = db_.GetNewObjects().GetCount();
    EXPECT_EQ(files, GetChildObject(root_, "Files", kInterfaceCollection, "List"));
    EXPECT_EQ(created, db_.GetNewObjects().GetCount());
}

TEST_F(SystemAccessTest, ChildObjectRefusals)
{
    // Creates the child that the next two calls find already present.
    GetChildObject(root_, "Plain", 0, "Object");
    // A child of the wrong kind; kind 0 asks for nothing.
    EXPECT_EQ(ServerError::ObjectNotFound, ThrownCode([&] { GetChildObject(root_, "Plain", kInterfaceCollection, "List"); }));
    // A null class is no obstacle here, since the child exists and nothing has to be made.
    EXPECT_NE(nullptr, GetChildObject(root_, "Plain", 0, nullptr));
    // Missing, and no class to make it with.
    EXPECT_EQ(ServerError::ObjectNotFound, ThrownCode([&] { GetChildObject(root_, "Missing", 0, nullptr); }));
    // A parent that is not stored cannot hold a new stored child.
    HTmpObject transient;
    // A class is named, so the refusal is a failed creation (ObjectNotCreated) and not a failed
    // lookup.
    EXPECT_EQ(ServerError::ObjectNotCreated, ThrownCode([&] { GetChildObject(&transient, "Files", 0, "List"); }));
    // An unknown class, and a new object of the wrong kind.
    EXPECT_EQ(ServerError::ObjectNotCreated, ThrownCode([&] { GetChildObject(root_, "X", 0, "NoSuchClass"); }));
    // "Object" is a class that can be made, but the result does not offer the collection interface
    // asked for.
    EXPECT_EQ(ServerError::ObjectNotCreated, ThrownCode([&] { GetChildObject(root_, "Y", kInterfaceCollection, "Object"); }));
    // With no parent the answer is ObjectNotFound, even though a class is given.
    EXPECT_EQ(ServerError::ObjectNotFound, ThrownCode([&] { GetChildObject(nullptr, "Y", 0, "Object"); }));
}

TEST_F(SystemAccessTest, RelationObjects)
{
    // Kind 2 is a relation that may be created on demand; it needs both the back-link name and the
    // class, as the refusals below show.
    HObject* members = GetRelationObject(root_, "Members", 2, "Owner", "Relation");
    ASSERT_NE(nullptr, members);
    EXPECT_EQ(members, GetRelationObject(root_, "Members", 2, "Owner", "Relation"));
    // Single-object and back-link relations are never made here.
    for (int kind : {0, 1, 5})
        EXPECT_EQ(ServerError::ObjectNotFound, ThrownCode([&] { GetRelationObject(root_, "Single", kind, "Back", "Object"); })) << kind;
    // Without the back-link name or the class nothing is attempted, hence ObjectNotFound and not
    // ObjectNotCreated.
    EXPECT_EQ(ServerError::ObjectNotFound, ThrownCode([&] { GetRelationObject(root_, "Other", 2, nullptr, "Relation"); }));
    EXPECT_EQ(ServerError::ObjectNotFound, ThrownCode([&] { GetRelationObject(root_, "Other", 2, "Owner", nullptr); }));
    // Linking refused: a plain object is no container.
    EXPECT_EQ(ServerError::ObjectNotCreated, ThrownCode([&] { GetRelationObject(root_, "Other", 2, "Owner", "Object"); }));
    HTmpObject transient;
    // An unstored parent gives ObjectNotFound here, whereas GetChildObject reports
    // ObjectNotCreated for one.
    EXPECT_EQ(ServerError::ObjectNotFound, ThrownCode([&] { GetRelationObject(&transient, "Members", 2, "Owner", "Relation"); }));
}

TEST_F(SystemAccessTest, CollectionMembers)
{
    HObject* list = GetChildObject(root_, "Users", kInterfaceCollection, "List");
    HCollection* members = ToCollection(list);
    // The two "abc" members differ only in their object id, so a search that skips the first must
    // arrive at the second. "ABC" goes in first, so a search ignoring case would stop at it.
    HObject* abc = AddMember(members, "ABC");
    HObject* first = AddMember(members, "abc");
    HObject* second = AddMember(members, "abc");

    // Byte for byte: "abc" is not "ABC".
    EXPECT_EQ(first, FindChildByName(list, "abc", nullptr, 0));
    EXPECT_EQ(abc, FindChildByName(list, "ABC", "Name", 0));
    // The member being renamed is never its own match.
    EXPECT_EQ(second, FindChildByName(list, "abc", nullptr, first->GetOID()));
    EXPECT_EQ(nullptr, FindChildByName(list, "abc", "Other", 0));
    // The root is not the list holding these members. The name search answers null for it, while
    // GetCollectionItem below throws.
    EXPECT_EQ(nullptr, FindChildByName(root_, "abc", nullptr, 0));

    EXPECT_EQ(first, GetCollectionItem(list, first->GetOID(), 0));
    EXPECT_EQ(ServerError::ObjectNotFound, ThrownCode([&] { GetCollectionItem(list, 9999, 0); }));
    // The id is right but the member is not a map, so a wrong kind is reported like a missing
    // member.
    EXPECT_EQ(ServerError::ObjectNotFound, ThrownCode([&] { GetCollectionItem(list, first->GetOID(), kInterfaceMap); }));
    EXPECT_EQ(ServerError::ObjectNotFound, ThrownCode([&] { GetCollectionItem(root_, first->GetOID(), 0); }));
}

TEST_F(SystemAccessTest, StoredAndRootObjects)
{
    HObject* created = CreateStoredObject("Object", root_);
    ASSERT_NE(nullptr, created);
    // The object passed along decides where the new one is stored: it lands in the root's
    // database.
    EXPECT_EQ(&db_, ToPersist(created)->GetDatabase());
    EXPECT_EQ(ServerError::ObjectNotCreated, ThrownCode([&] { CreateStoredObject("NoSuchClass", root_); }));

    systest::TestSystem system;
    WireSystemObject(system);
    // The plain system object has no databases of its own.
    EXPECT_EQ(ServerError::ObjectNotCreated, ThrownCode([&] { CreateRootObject(system, "Object", "lr"); }));
    EXPECT_EQ(ServerError::ObjectNotFound, ThrownCode([] { GetUsersRoot(); }));
}

TEST_F(SystemAccessTest, TypedAccessToTheProcessWideSystemObject)
{
    // Asked before this test wires a system, so it relies on no earlier test having left one in
    // place.
    EXPECT_EQ(ServerError::ObjectNotFound, ThrownCode([] { GetSystemAs<HSystem>(); }));
    systest::TestSystem system;
    WireSystemObject(system);
    EXPECT_EQ(&system, &GetSystemAs<systest::TestSystem>());
    // The wired object is a TestSystem, not this sibling type. A system of the wrong type gives
    // Failed, distinct from ObjectNotFound for none at all.
    struct OtherSystem : HSystem {};
    EXPECT_EQ(ServerError::Failed, ThrownCode([] { GetSystemAs<OtherSystem>(); }));
}

TEST(SystemTextTest, BlankTextsAreRefused)
{
    // The three-byte sequence counts as blank both alone and mixed with ASCII whitespace.
    for (const char* blank : {"", "   ", "\xE3\x80\x80", "\t\r\n \xE3\x80\x80"})
        EXPECT_EQ(RequestError::BlankText, ThrownCode([&] { CheckNoSurrogates(blank); })) << blank;
    EXPECT_EQ(0, CheckNoSurrogates(" a"));
    // Starts with the same byte, E3, as the blank sequence above, so a check of the lead byte
    // alone would wrongly refuse it.
    EXPECT_EQ(0, CheckNoSurrogates("\xE3\x81\x82"));
}

TEST(SystemTextTest, SlashDates)
{
    // The large numbers catch values cut to a narrow field before the range check: 257 is 256 + 1
    // and would pass as 1 in a byte, and 67552 is 65536 + 2016 and would pass as 2016 in 16 bits.
    // 29 February is accepted for 2016 but not for 2015.
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"2016/2/29", true}, {"2015/2/29", false}, {"/2/3", false},     {"2016/2", false},
        {"2016//3", false},  {"2016/13/1", false}, {"2016/257/1", false}, {"2016/1/257", false},
        {"67552/1/1", false},
    };
    for (const auto& c : cases) {
        HDate date;
        EXPECT_EQ(c.ok, ParseSlashDate(c.text, date)) << c.text;
    }
    // Starts from a valid date so that the unset year afterwards must come from the failed parse.
    HDate date(2000, 1, 1);
    EXPECT_FALSE(ParseSlashDate("/2/3", date));
    EXPECT_EQ(HDate::kUnsetYear, date.year);
    ASSERT_TRUE(ParseSlashDate("2016/10/31", date));
    EXPECT_EQ(2016, date.year);
    EXPECT_EQ(10, date.month);
    EXPECT_EQ(31, date.day);
}

TEST(SystemTextTest, ColonTimes)
{
    // 24:00 is the last time accepted. 280 is 256 + 24, so cut to a byte it would pass as 24:00.
    // Seconds may be left out, even after a trailing colon, and then read as 0; an empty hour or
    // minute is refused.
    const struct {
        const char* text;
        bool ok;
        int hour, minute, second;
    } cases[] = {
        {"9:5", true, 9, 5, 0},     {"24:00", true, 24, 0, 0},   {"24:01", false, 0, 0, 0},
        {"12::30", false, 0, 0, 0}, {"12:30:", true, 12, 30, 0}, {"12:30:15", true, 12, 30, 15},
        {":30", false, 0, 0, 0},    {"280:00", false, 0, 0, 0},  {"12", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        HTime time;
        EXPECT_EQ(c.ok, ParseColonTime(c.text, time)) << c.text;
        // The zeros in the refused rows are fillers; what a failed parse leaves in the time is not
        // checked.
        if (c.ok) {
            EXPECT_EQ(c.hour, time.hour) << c.text;
            EXPECT_EQ(c.minute, time.minute) << c.text;
            EXPECT_EQ(c.second, time.second) << c.text;
        }
    }
}

TEST(SystemTextTest, SlashDateTimes)
{
    HDate date;
    HTime time;
    EXPECT_TRUE(ParseSlashDateTime("2016/10/31 12:34", date, time));
    EXPECT_EQ(12, time.hour);
    EXPECT_EQ(34, time.minute);
    // Both halves are required: this text has no time, the next ends at the space, and the one
    // after has no date.
    EXPECT_FALSE(ParseSlashDateTime("2016/10/31", date, time));
    EXPECT_FALSE(ParseSlashDateTime("2016/10/31 ", date, time));
    EXPECT_FALSE(ParseSlashDateTime(" 12:34", date, time));
    // The time is good, but day 32 makes the whole text fail.
    EXPECT_FALSE(ParseSlashDateTime("2016/10/32 12:34", date, time));
}

}  // namespace
