// Users and groups changed through the maintenance operations, and the
// per-user view, default and notification settings.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/HLRUser.h"
#include "app/UserMaintenance.h"
#include "core/ErrorCodes.h"
#include "core/HValue.h"
#include "objdb/HCollection.h"
#include "objdb/HOdbDatabase.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "system/HGeneralSystem.h"
#include "system/SystemAccess.h"
#include "system/SystemClasses.h"
#include "tests/server/LoginTestSupport.h"
#include "tests/system/SystemTestSupport.h"
#include "program/Wiring.h"

namespace {

using systest::ThrownCode;

// Offers the stored roots by name and the proxy collections "Users" and
// "Groups" the way the application object does.
class MaintenanceSystem : public HGeneralSystem {
public:
    // Lookup order: the two proxies first, then a test's own entries in roots, then the database
    // root. The proxies are members of this object, so callers get pointers they do not own.
    HObject* GetObject(const char* name) override
    {
        std::string key(name);
        if (key == "Users") {
            // Loading on each request means that a caller gets a loaded collection even after a
            // test has called Unload.
            users.Load();
            return &users;
        }
        if (key == "Groups") {
            groups.Load();
            return &groups;
        }
        // operator[] leaves a null entry behind for an unknown name. The null check treats it as
        // not set, so the name still falls through to the database root.
        if (HObject* root = roots[key])
            return root;
        return root_ != nullptr ? root_->GetObject(name) : nullptr;
    }
    // Read from a plain field, so a test can raise or lower the limit between two calls.
    int32_t GetMinimumPasswordLength() override { return minimum; }
    std::map<std::string, HObject*> roots;
    HTarget* root_ = nullptr;
    HLRUsers users;
    HLRGroups groups;
    int32_t minimum = 0;
};

class UserMaintenanceTest : public systest::UserDirTest {
protected:
    UserMaintenanceTest() : systest::UserDirTest("lr-user-maint") {}

    void SetUp() override
    {
        systest::UserDirTest::SetUp();
        RegisterSystemClasses();
        // A failure here leaves SetUp at once. gtest then skips the test body but still runs
        // TearDown, with root_ and both collection pointers null.
        ASSERT_TRUE(db_.Create((dir_ + "/lr/data/sys.odb").c_str(), 3));
        root_ = db_.GetRoot();
        system_.SetServerObject(&server_);
        // Until this is set, a name that is neither a proxy nor in roots answers null.
        system_.root_ = root_;
        // The tests check results in these stored collections directly, not through the proxies
        // that system_ hands out.
        lrUsers_ = ToCollection(GetChildObject(root_, "LRUsers", kInterfaceCollection, "Users"));
        lrGroups_ = ToCollection(GetChildObject(root_, "LRGroups", kInterfaceCollection, "Groups"));
        GetChildObject(root_, "PardelUsers", kInterfaceCollection, "Users");
        GetChildObject(root_, "PardelGroups", kInterfaceCollection, "Groups");
        GetChildObject(root_, "DeletedUsers", kInterfaceCollection, "TreeSet");
    }
    void TearDown() override
    {
        // The proxies and the system object let go before the database closes, and the database
        // closes before the base class finishes, because its file lies under dir_.
        system_.users.Unload();
        system_.groups.Unload();
        system_.Close();
        db_.Close();
        systest::UserDirTest::TearDown();
    }

    // The password is copied into retype so that the two agree. A test of differing entries
    // overwrites retype afterwards.
    static HUserFields Fields(const char* last, const char* first, const char* password = "")
    {
        HUserFields fields;
        fields.lastName = last;
        fields.firstName = first;
        fields.password = password;
        fields.retype = password;
        return fields;
    }
    HObject* Record(uint32_t uid) { return lrUsers_->GetObjectByOID(uid); }
    // Answers a copy of the text. A property that was removed or left empty is expected to read as
    // "", so tests that must tell removal apart use IsEmpty instead. The object must not be null.
    std::string Prop(HObject* object, const char* name) { return object->GetProperty(name).GetText().GetText(); }
    // Each name is followed by ";", in the order of the user's group list, so a comparison checks
    // the order as well as the membership. A user without groups gives "".
    std::string GroupNames(uint32_t uid)
    {
        std::string out;
        for (HObject* group : GetCollectionMembers(GetGroupList(uid)))
            out += std::string(group->GetProperty("Name").GetText().GetText()) + ";";
        return out;
    }
    // A workspace with two mail applications and one form application,
    // listed in the profile and offered as the request's workspace.
    HObject* MakeWorkSpace()
    {
        HObject* profile = GetChildObject(root_, "ProfileObject", 0, "Object");
        HObject* workspaces = GetChildObject(profile, "WorkSpaces", kInterfaceCollection, "List");
        HObject* workspace = CreateStoredObject("Object", root_);
        // The workspace has to be listed in the profile as well as stored: SetUserView is expected
        // to refuse an id that belongs to no workspace.
        ToCollection(workspaces)->Add(ToPersist(workspace));
        // Three passes make three applications. The second "Mails" pass has to get the list made
        // by the first, so that both mail applications share it. Afterwards mailIds_ holds two ids
        // and formIds_ one, in order of creation.
        for (const char* list : {"Mails", "Mails", "Forms"}) {
            HCollection* apps = ToCollection(GetChildObject(workspace, list, kInterfaceCollection, "List"));
            HObject* app = CreateStoredObject("Object", root_);
            apps->Add(ToPersist(app));
            (std::string(list) == "Mails" ? mailIds_ : formIds_).push_back(app->GetOID());
        }
        for (const char* name : {"Customer", "Post", "Template", "Report", "User"})
            GetChildObject(workspace, name, 0, "Object");
        // Entries in roots come before the database root, so requests for "Profile" and
        // "WorkSpace" reach these two objects.
        system_.roots["Profile"] = profile;
        system_.roots["WorkSpace"] = workspace;
        return workspace;
    }

    HOdbDatabase db_;
    HTarget* root_ = nullptr;
    systest::TestServer server_;
    MaintenanceSystem system_;
    // The bool exists for its initializer: the comma operator runs WireSystemObject and yields
    // true. It must stay declared after system_, since members are initialized in order of
    // declaration.
    bool system_wired_ = (WireSystemObject(system_), true);
    HCollection* lrUsers_ = nullptr;
    HCollection* lrGroups_ = nullptr;
    std::vector<uint32_t> mailIds_;
    std::vector<uint32_t> formIds_;
};

// With no name given, the name is the last name, a space and the first name, and a blank part is
// dropped with its space: "Sato" and " " give "Sato". The last name written as escaped bytes
// counts as blank too, which leaves "Ken". A given name wins over both parts.
TEST_F(UserMaintenanceTest, NameIsMadeFromLastAndFirstName)
{
    struct Case {
        const char* name;
        const char* last;
        const char* first;
        const char* expected;
    } cases[] = {
        {"", "Sato", "Ken", "Sato Ken"},
        {"", "Sato", " ", "Sato"},
        {"", "\xE3\x80\x80", "Ken", "Ken"},
        {"Boss", "Sato", "Ken", "Boss"},
    };
    for (const Case& c : cases) {
        HUserFields fields = Fields(c.last, c.first);
        fields.name = c.name;
        // Four users are added without an account, and this must not count as the same account
        // used twice.
        HObject* user = AddUserRecord(system_, fields);
        EXPECT_EQ(c.expected, Prop(user, "Name")) << c.last << "/" << c.first;
        // The last name is stored as entered, even where it counted as blank for the name.
        EXPECT_EQ(c.last, Prop(user, "LastName"));
    }
    EXPECT_EQ(RequestError::BlankText, ThrownCode([&] { AddUserRecord(system_, Fields(" ", "")); }));
}

TEST_F(UserMaintenanceTest, PasswordDigestsAndTheKeepMask)
{
    const uint32_t uid = AddUserRecord(system_, Fields("A", "", "secret"))->GetOID();
    EXPECT_EQ("record", logintest::StoredPassword(Record(uid), "secret"));
    // Kept as text, so that an equal value after the next change shows that the password was left
    // alone.
    const std::string first = Prop(Record(uid), "_md5");

    // A form saved unchanged carries the mask in both fields.
    HUserFields keep = Fields("A", "");
    // The two masks differ from each other, yet no retype error is expected: the mask has to be
    // recognized before the entries are compared.
    keep.password = "***************";
    keep.retype = "---------------";
    ModifyUserFields(system_, uid, keep);
    EXPECT_EQ(first, Prop(Record(uid), "_md5"));
    // The mask is 15 characters long, so a minimum of 16 refuses it. The length rule holds for a
    // kept password as well.
    system_.minimum = 16;
    EXPECT_EQ(LrError::PasswordTooShort, ThrownCode([&] { ModifyUserFields(system_, uid, keep); }));
    // Back to 0, or the short and empty passwords below would meet the length limit first.
    system_.minimum = 0;

    // 64 characters is the longest password accepted; the same text with one more is refused as
    // bad.
    const std::string max(64, 'x');
    ModifyUserFields(system_, uid, Fields("A", "", max.c_str()));
    EXPECT_EQ("record", logintest::StoredPassword(Record(uid), max));
    EXPECT_EQ(RequestError::BadPassword, ThrownCode([&] { ModifyUserFields(system_, uid, Fields("A", "", (max + "x").c_str())); }));
    HUserFields differ = Fields("A", "", "one");
    differ.retype = "two";
    EXPECT_EQ(RequestError::PasswordRetypeDiffers, ThrownCode([&] { ModifyUserFields(system_, uid, differ); }));
    // Both refused changes must leave the stored password as it was.
    EXPECT_EQ("record", logintest::StoredPassword(Record(uid), max));

    // An empty password is not the mask: it removes the stored one, and the digest reads as empty.
    ModifyUserFields(system_, uid, Fields("A", ""));
    EXPECT_EQ("", Prop(Record(uid), "_md5"));
    EXPECT_EQ(LrError::UserNotFound, ThrownCode([&] { ModifyUserFields(system_, uid + 1000, keep); }));
}

TEST_F(UserMaintenanceTest, AccountsAreUnique)
{
    HUserFields ann = Fields("Ann", "");
    ann.account = "ann";
    const uint32_t annId = AddUserRecord(system_, ann)->GetOID();
    HUserFields bob = Fields("Bob", "");
    bob.account = "bob";
    const uint32_t bobId = AddUserRecord(system_, bob)->GetOID();

    ModifyUserFields(system_, annId, ann);  // its own account again
    bob.account = "ann";
    EXPECT_EQ(LrError::AccountTaken, ThrownCode([&] { ModifyUserFields(system_, bobId, bob); }));
    // The refusal comes before the account is written, so the old one is still there.
    EXPECT_EQ("bob", Prop(Record(bobId), "Account"));
}

TEST_F(UserMaintenanceTest, GroupsOfAUserFollowTheList)
{
    const uint32_t sales = AddGroup(system_, "Sales");
    const uint32_t staff = AddGroup(system_, "Staff");
    const uint32_t board = AddGroup(system_, "Board");
    EXPECT_EQ(RequestError::BlankText, ThrownCode([&] { AddGroup(system_, " \t"); }));

    HUserFields fields = Fields("Ann", "");
    fields.hasGroups = true;
    fields.gids = {sales, 999999, staff};  // an id that names no group is skipped
    const uint32_t uid = AddUserRecord(system_, fields)->GetOID();
    EXPECT_EQ("Sales;Staff;", GroupNames(uid));

    fields.gids = {board, staff};
    fields.password = fields.retype = "";
    ModifyUserFields(system_, uid, fields);
    // Sales is gone and Board has joined. Staff comes first although the request names board
    // first, so the list does not take the request's order.
    EXPECT_EQ("Staff;Board;", GroupNames(uid));

    // The user is not saved again, yet shows the new name: membership refers to the group and
    // holds no copy of its name.
    SetGroupName(system_, board, "Directors");
    EXPECT_EQ("Staff;Directors;", GroupNames(uid));
    EXPECT_EQ(ServerError::ObjectNotFound, ThrownCode([&] { SetGroupName(system_, 999999, "X"); }));

    // Removing works on a collection nobody has loaded yet.
    system_.groups.Unload();
    RemoveGroup(system_, staff);
    EXPECT_EQ(2, lrGroups_->GetCount());
    // Unloaded again, because removing one group may have loaded the proxy and RemoveAllGroups is
    // to start from the same state.
    system_.groups.Unload();
    RemoveAllGroups(system_);
    EXPECT_EQ(0, lrGroups_->GetCount());
}

TEST_F(UserMaintenanceTest, NamesOfRemovedUsersStayReadable)
{
    const uint32_t uid = AddUserRecord(system_, Fields("Ann", "Lee"))->GetOID();
    RemoveUser(system_, uid);
    EXPECT_EQ(0, lrUsers_->ContainsOID(uid));
    // Starts with a text of its own to show that GetUserName writes the output in both cases: the
    // name when found, "" when not.
    HString name("stale");
    EXPECT_TRUE(GetUserName(uid, name));
    EXPECT_STREQ("Ann Lee", name.GetText());
    EXPECT_FALSE(GetUserName(987654, name));
    EXPECT_STREQ("", name.GetText());
    EXPECT_EQ(ServerError::ObjectNotFound, ThrownCode([&] { RemoveUser(system_, uid); }));

    AddUserRecord(system_, Fields("Bob", ""));
    EXPECT_TRUE(RemoveAllUsers(system_));
    EXPECT_EQ(0, lrUsers_->GetCount());
}

TEST_F(UserMaintenanceTest, ImportRowsAddOrChangeUsers)
{
    auto row = [](std::vector<std::string> texts) {
        std::vector<HString> fields;
        for (const std::string& text : texts)
            fields.emplace_back(text.c_str());
        return fields;
    };
    // Id "0" adds a user. The cells from the eighth on are group names: "  Sales " is trimmed, the
    // empty cell is skipped and "Staff" follows, and groups that do not exist yet are made.
    EXPECT_EQ(0, ImportUserRow(system_, row({"0", "Sato", "Ken", "ken", "k@example.com", "1", "pw", "  Sales ", "", "Staff"})));
    ASSERT_EQ(1, lrUsers_->GetCount());
    HObject* ken = lrUsers_->GetHead();
    const uint32_t kenId = ken->GetOID();
    EXPECT_EQ("Sato Ken", Prop(ken, "Name"));
    EXPECT_EQ("record", logintest::StoredPassword(ken, "pw"));
    EXPECT_EQ("Sales;Staff;", GroupNames(kenId));

    // "*" keeps the password of an existing user; the group is found by name.
    EXPECT_EQ(0, ImportUserRow(system_, row({std::to_string(kenId), "Sato", "Kenji", "ken", "", "", "*", "Sales"})));
    EXPECT_EQ(1, lrUsers_->GetCount());
    EXPECT_EQ("Sato Kenji", Prop(Record(kenId), "Name"));
    EXPECT_EQ("record", logintest::StoredPassword(Record(kenId), "pw"));
    EXPECT_EQ("Sales;", GroupNames(kenId));
    // Still two: "Sales" was found again and not made anew, and "Staff" stays although its one
    // member has left it.
    EXPECT_EQ(2, lrGroups_->GetCount());

    // An id nobody has adds a user; "*" then means no password.
    EXPECT_EQ(0, ImportUserRow(system_, row({"777777", "Ito", "", "ito", "", "", "*"})));
    EXPECT_EQ(2, lrUsers_->GetCount());
    EXPECT_EQ("", Prop(lrUsers_->GetTail(), "_md5"));
    // The new user gets an id of its own, not the one in the row.
    EXPECT_NE(777777u, lrUsers_->GetTail()->GetOID());

    // A failing row answers its code.
    EXPECT_EQ(RequestError::BlankText, ImportUserRow(system_, row({"0", "", ""})));
    // Rows may end early: this one stops at the account, which is enough to find it taken.
    EXPECT_EQ(LrError::AccountTaken, ImportUserRow(system_, row({"0", "Other", "", "ken"})));
}

TEST_F(UserMaintenanceTest, LinkedModeMakesNoOwnRecords)
{
    GetChildObject(root_, "Connect", 0, "Object")->SetPropertyCString("To", "pardel");
    // The proxies are emptied after "To" is set, so that the next request loads them with the link
    // in place.
    system_.users.Unload();
    system_.groups.Unload();
    EXPECT_EQ(ServerError::ObjectNotCreated, ThrownCode([&] { AddGroup(system_, "Sales"); }));
    EXPECT_EQ(ServerError::ObjectNotCreated, ThrownCode([&] { AddUserRecord(system_, Fields("Ann", "")); }));
}

TEST_F(UserMaintenanceTest, ViewSettings)
{
    MakeWorkSpace();
    const uint32_t uid = AddUserRecord(system_, Fields("Ann", ""))->GetOID();
    const uint32_t wid = system_.roots["WorkSpace"]->GetOID();
    HObject* workspace = system_.roots["WorkSpace"];
    HUserView view;
    view.color = "blue";
    // Icon and customer are stored the other way round: 0 here becomes "1" in the settings, and 1
    // removes the property. The line count is stored as given.
    view.icon = 0;
    view.line = 3;
    view.quick = 2;
    view.customer = 0;
    // The request names the applications to show, while the settings list the hidden ones.
    // Selecting the second mail application hides the first, and selecting no form hides the one
    // form.
    view.mailIds = {mailIds_[1]};
    SetUserView(wid, uid, view);
    SetUserView(wid, uid, view);  // twice: still listed once
    HObject* record = Record(uid);
    // The workspace id ends the property names, so one user record holds separate settings for
    // each workspace: id 12 would give "Color12", "Quick12" and "View12".
    const std::string suffix = std::to_string(wid);
    EXPECT_EQ("blue", Prop(record, ("Color" + suffix).c_str()));
    EXPECT_EQ("2", Prop(record, ("Quick" + suffix).c_str()));
    HObject* settings = record->GetObject(("View" + suffix).c_str());
    ASSERT_NE(nullptr, settings);
    // This pointer is read again after the next SetUserView, so the test also requires that the
    // list is refilled in place and not replaced.
    HVector* hidden = ToVector(settings->GetObject("Mails"));
    ASSERT_NE(nullptr, hidden);
    ASSERT_EQ(1, hidden->GetCount());
    EXPECT_EQ(static_cast<int>(mailIds_[0]), hidden->GetAt(0).GetInt());
    EXPECT_EQ(1, ToVector(settings->GetObject("Forms"))->GetCount());
    EXPECT_EQ("1", Prop(settings, "Icon"));
    EXPECT_EQ("3", Prop(settings, "Line"));
    EXPECT_EQ("1", Prop(settings, "Customer"));

    // Everything selected, no quick count, no line; a disabled address book
    // keeps the user's earlier choice.
    workspace->GetObject("Customer")->SetPropertyInt("Disable", 1);
    view.mailIds = mailIds_;
    view.formIds = formIds_;
    view.quick = 0;
    view.line = 0;
    view.icon = 1;
    view.customer = 1;
    SetUserView(wid, uid, view);
    EXPECT_EQ(0, hidden->GetCount());
    EXPECT_EQ(0, ToVector(settings->GetObject("Forms"))->GetCount());
    // A count of 0 removes the property instead of storing "0".
    EXPECT_TRUE(record->GetProperty(("Quick" + suffix).c_str()).IsEmpty());
    EXPECT_TRUE(settings->GetProperty("Line").IsEmpty());
    EXPECT_TRUE(settings->GetProperty("Icon").IsEmpty());
    // Customer was sent as 1, which would have removed the property as it did for Icon. With the
    // address book disabled, the "1" from the first call stays.
    EXPECT_EQ("1", Prop(settings, "Customer"));

    EXPECT_EQ(LrError::WorkspaceNotFound, ThrownCode([&] { SetUserView(wid + 1000, uid, view); }));
    EXPECT_EQ(ServerError::ObjectNotFound, ThrownCode([&] { SetUserView(wid, uid + 1000, view); }));
    // The flag is turned round here too: 0 for showing the menu is stored as "HideAppmenu" 1, in
    // the same settings object.
    SetUserAppmenuView(wid, uid, 0);
    EXPECT_EQ("1", Prop(settings, "HideAppmenu"));
}

TEST_F(UserMaintenanceTest, DefaultsAndNotifications)
{
    MakeWorkSpace();
    const uint32_t uid = AddUserRecord(system_, Fields("Ann", ""))->GetOID();
    const uint32_t a = mailIds_[0];
    const uint32_t b = mailIds_[1];
    auto name = [](const char* base, uint32_t id) { return std::string(base) + std::to_string(id); };
    HValue minusFour, seven, nine;
    minusFour.SetInt(-4);
    seven.SetInt(7);
    nine.SetInt(9);
    // The second list counts only where the first holds -4 for the same application: a has -4, so
    // its 9 is stored as "FirstAID", while b has 7, so its 9 is dropped and the 7 goes to
    // "FirstFID".
    SetUserDefaults(1, uid, 5, -1, {{a, minusFour}, {b, seven}}, {{a, nine}, {b, nine}}, {{b, seven}});
    HObject* record = Record(uid);
    EXPECT_EQ("5", Prop(record, "FirstID1"));
    EXPECT_EQ("-1", Prop(record, "FirstCGID1"));
    EXPECT_EQ("9", Prop(record, name("FirstAID", a).c_str()));  // kept with -4
    EXPECT_TRUE(record->GetProperty(name("FirstAID", b).c_str()).IsEmpty());
    EXPECT_EQ("7", Prop(record, name("FirstFID", b).c_str()));
    EXPECT_EQ("7", Prop(record, name("FirstFRID", b).c_str()));

    HReceivedNotify received;
    received.aid = static_cast<int32_t>(a);
    received.received = 1;
    received.notifyFid = 12;
    SetUserNotify(1, uid, {a}, {a, b}, {received});
    EXPECT_EQ("1", Prop(record, name("AssignedNotify", a).c_str()));
    EXPECT_EQ("12", Prop(record, name("NotifyFID", a).c_str()));
    EXPECT_EQ("1", Prop(record, name("ToDoNotify", b).c_str()));
    // An application the request names nowhere is cleared.
    SetUserNotify(1, uid, {}, {}, {});
    for (const char* base : {"AssignedNotify", "ToDoNotify", "ReceivedNotify", "NotifySF"})
        EXPECT_TRUE(record->GetProperty(name(base, a).c_str()).IsEmpty()) << base;
    // Unlike the four properties above, which are removed, this one is set back to 0.
    EXPECT_EQ("0", Prop(record, name("NotifyFID", a).c_str()));

    // Here the application id comes before the user id. The settings go into a child object for
    // each application, "Push" plus its id, where a flag of 0 leaves its property empty.
    SetUserPushNotify(1, b, uid, 1, 0, 1, 0, 4, 1);
    HObject* push = record->GetObject(name("Push", b).c_str());
    ASSERT_NE(nullptr, push);
    EXPECT_EQ("1", Prop(push, "Enable"));
    EXPECT_TRUE(push->GetProperty("AssignedNotify").IsEmpty());
    EXPECT_EQ("4", Prop(push, "NotifyFID"));
    EXPECT_EQ(LrError::MailAppNotFound, ThrownCode([&] { SetUserPushNotify(1, formIds_[0], uid, 1, 1, 1, 1, 1, 1); }));
    // The form application is refused before a "Push" object is made for it, so none is left
    // behind.
    EXPECT_EQ(nullptr, record->GetObject(name("Push", formIds_[0]).c_str()));
}

}  // namespace
