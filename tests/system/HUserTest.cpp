// Users and groups of the shared user database: their class names in the
// registry, the records' round trip through a database file, and the
// computed "MailAccount" of a user.

#include <gtest/gtest.h>

#include <string>

#include "core/HValue.h"
#include "objdb/HObjectRegister.h"
#include "objdb/HOdbDatabase.h"
#include "system/HGroup.h"
#include "system/HGroups.h"
#include "system/HUser.h"
#include "system/HUsers.h"
#include "tests/TestSupport.h"

namespace {

// These tests write users and groups into a heap-file database in a scratch directory and check
// what comes back. One goes through the class registry by name, one commits linked records and
// reads them through a second database object, and one works on a single user whose mail changes
// between reads. They share only the path below, and gtest builds a new fixture for each test, so
// each one creates its own database first.
class HUserTest : public lrtest::ScratchDirTest {
protected:
    HUserTest() : lrtest::ScratchDirTest("lr-user") {}

    // Built from the base class's scratch_, which is ready by then because base classes are
    // constructed before derived members.
    std::string path_ = scratch_.File("user.odb");
};

TEST_F(HUserTest, RegisteredNamesMakeObjectsOfTheirClasses)
{
    HOdbDatabase db;
    ASSERT_TRUE(db.Create(path_.c_str(), 3));
    const struct {
        const char* name;
        // A lambda without captures converts to a plain function pointer, so each row can carry
        // its own dynamic_cast to a different class.
        bool (*isRightClass)(HPersist*);
    } cases[] = {
        {"User", [](HPersist* p) { return dynamic_cast<HUser*>(p) != nullptr; }},
        {"Group", [](HPersist* p) { return dynamic_cast<HGroup*>(p) != nullptr; }},
        {"Users", [](HPersist* p) { return dynamic_cast<HUsers*>(p) != nullptr; }},
        {"Groups", [](HPersist* p) { return dynamic_cast<HGroups*>(p) != nullptr; }},
    };
    for (const auto& c : cases) {
        HPersist* object = db.CreateObject(c.name);
        ASSERT_NE(nullptr, object) << c.name;
        EXPECT_TRUE(c.isRightClass(object)) << c.name;
        EXPECT_STREQ(c.name, object->GetClassName());
    }
    // The registry keys are case-sensitive, as for every other class.
    EXPECT_EQ(nullptr, CreateObjectByClassName(&db, "user"));
    db.Close();
}

TEST_F(HUserTest, UsersAndGroupsArchiveAndReload)
{
    {
        // The inner scope ends the writing database before the second one opens, so the checks
        // below rest on what reached the file.
        HOdbDatabase db;
        ASSERT_TRUE(db.Create(path_.c_str(), 3));
        auto* users = dynamic_cast<HUsers*>(db.CreateObject("Users"));
        auto* groups = dynamic_cast<HGroups*>(db.CreateObject("Groups"));
        ASSERT_NE(nullptr, users);
        ASSERT_NE(nullptr, groups);
        ASSERT_EQ(1, db.SetRootObject("Users", users));
        ASSERT_EQ(1, db.SetRootObject("Groups", groups));
        for (const char* mail : {"alice@example.com", "bob@example.net"}) {
            HPersist* user = db.CreateObject("User");
            ASSERT_EQ(1, users->AddTail(user));
            user->SetPropertyCString("Mail", mail);
        }
        HPersist* group = db.CreateObject("Group");
        ASSERT_EQ(1, groups->AddTail(group));
        group->SetPropertyCString("Name", "sales");
        // The static_cast is unchecked and relies on HGroup deriving from HTarget. The head of the
        // list is alice, the first user added; "Leads" names the way back from her to the group.
        ASSERT_EQ(1, static_cast<HTarget*>(group)->SetRelation("Leader", users->GetHead(), "Leads", 0));
        ASSERT_TRUE(db.Commit(0));
        db.Close();
    }
    HOdbDatabase db;
    ASSERT_TRUE(db.Open(path_.c_str(), 1));
    auto* users = dynamic_cast<HUsers*>(db.GetRootObject("Users"));
    auto* groups = dynamic_cast<HGroups*>(db.GetRootObject("Groups"));
    ASSERT_NE(nullptr, users);
    ASSERT_NE(nullptr, groups);
    // Exactly two users means head and tail are different records: alice, then bob.
    ASSERT_EQ(2, users->GetCount());
    ASSERT_EQ(1, groups->GetCount());

    auto* first = dynamic_cast<HUser*>(users->GetHead());
    auto* second = dynamic_cast<HUser*>(users->GetTail());
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_STREQ("alice@example.com", first->GetProperty("Mail").GetText().GetText());
    EXPECT_STREQ("bob", second->GetProperty("MailAccount").GetText().GetText());

    auto* group = dynamic_cast<HGroup*>(groups->GetHead());
    ASSERT_NE(nullptr, group);
    EXPECT_STREQ("sales", group->GetProperty("Name").GetText().GetText());
    // Pointers are compared, not contents: following the relation must give the very object that
    // the list gave.
    EXPECT_EQ(first, group->GetRelatedObject("Leader"));
    EXPECT_EQ(group, first->GetRelatedObject("Leads"));
    db.Close();
}

TEST_F(HUserTest, MailAccountIsTheMailBeforeItsFirstAtSign)
{
    HOdbDatabase db;
    ASSERT_TRUE(db.Create(path_.c_str(), 3));
    HUser user(&db);
    EXPECT_EQ(HValue::kEmpty, user.GetProperty("MailAccount").GetType());  // no "Mail"
    // The address is compared too: without a mail the getter returns the shared empty value
    // itself.
    EXPECT_EQ(&HValue::GetEmptyValue(), &user.GetProperty("MailAccount"));

    const struct {
        const char* mail;
        const char* account;
    } cases[] = {
        {"taro@example.jp", "taro"},
        {"a@b@c", "a"},            // the first at sign ends it
        {"localonly", "localonly"},  // no at sign: the whole text
        {"@example.jp", ""},       // nothing before the at sign
        {"", ""},
    };
    // One user serves all rows, so an account kept from the row before would show: after "taro"
    // the next read must give "a".
    for (const auto& c : cases) {
        user.SetPropertyCString("Mail", c.mail);
        const HValue& account = user.GetProperty("mailaccount");
        // An empty mail still gives a string, unlike a mail that was never set, which gives kEmpty
        // above.
        EXPECT_EQ(HValue::kString, account.GetType()) << c.mail;
        EXPECT_STREQ(c.account, account.GetText().GetText()) << c.mail;
    }
    // A stored text of another type reads through its text form.
    user.SetPropertyInt("Mail", 42);
    EXPECT_STREQ("42", user.GetProperty("MAILACCOUNT").GetText().GetText());

    // Every other name reads the stored property, and the computed one is
    // never stored.
    user.SetPropertyCString("Mail", "x@y");
    EXPECT_STREQ("x@y", user.GetProperty("Mail").GetText().GetText());
    EXPECT_EQ(HValue::kEmpty, user.GetProperty("Login").GetType());
    user.SetPropertyCString("Login", "taro");
    EXPECT_STREQ("taro", user.GetProperty("Login").GetText().GetText());
    db.Close();
}

}  // namespace
