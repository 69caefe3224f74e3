// The per-request views of workspaces, applications and storages, and the
// profile that lists them, loaded from a small system database.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <strings.h>

#include <map>
#include <string>
#include <vector>

#include "app/HLRAccess.h"
#include "app/HLRProfile.h"
#include "app/HLRWorkSpace.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "objdb/HArgs.h"
#include "objdb/HCollection.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HTarget.h"
#include "system/HGeneralSystem.h"
#include "system/SystemAccess.h"
#include "system/SystemClasses.h"
#include "system/SystemDirectories.h"
#include "tests/TestSupport.h"
#include "program/Wiring.h"

namespace {

// A system object over the test database: the roots "lr" and "Users", a
// log-in that the test sets, and the administrator property.
class TestSystem : public HGeneralSystem {
public:
    // Both roots are null until SetUp has created them in the database, so they must be set before
    // anything is loaded through this object. Other names are left to the base class.
    HObject* GetObject(const char* name) override
    {
        if (strcasecmp(name, "lr") == 0)
            return lr;
        if (strcasecmp(name, "Users") == 0)
            return users;
        return HGeneralSystem::GetObject(name);
    }
    // The result is a reference, so the answer is kept in a member; a local value would be gone on
    // return. Asking again overwrites it, so a caller that needs the old answer has to copy it.
    const HValue& GetProperty(const char* name) override
    {
        if (strcasecmp(name, "IsAdminUser") == 0) {
            value.SetInt(isAdmin);
            return value;
        }
        return HGeneralSystem::GetProperty(name);
    }
    // User id 0 stands for nobody, so setting the one field logs a user in or out.
    bool IsLoggedIn() override { return login != 0; }
    uint32_t GetCurrentUID() override { return login; }

    HObject* lr = nullptr;
    HObject* users = nullptr;
    uint32_t login = 0;
    int32_t isAdmin = 0;
    HValue value;
};

// Counts what the mail store would answer for each application.
class FakeMailWork : public HLRMailWorkSource {
public:
    // The user id is noted even when the application has no work object and null is returned. The
    // length of askedUids is therefore the number of requests, not of hits. The stored pointers
    // are borrowed from the test database.
    HObject* GetWorkUser(uint32_t aid, uint32_t uid, bool) override
    {
        askedUids.push_back(uid);
        return workUsers.count(aid) ? workUsers[aid] : nullptr;
    }
    HObject* GetInboxRelation(uint32_t aid, bool) override { return inboxes.count(aid) ? inboxes[aid] : nullptr; }
    void CloseMailWorkDatabase(uint32_t aid) override { closed.push_back(aid); }

    std::map<uint32_t, HObject*> workUsers;
    std::map<uint32_t, HObject*> inboxes;
    std::vector<uint32_t> askedUids;
    std::vector<uint32_t> closed;
};

// Gives 0 when nothing was thrown, so 0 is the expected result of an allowed call. Only
// HToolsException is caught here; the switch to the log-in page is caught by hand where it is
// expected.
template <class F>
int ThrownCode(F&& call)
{
    try {
        call();
    } catch (const HToolsException& e) {
        return e.GetCode();
    }
    return 0;
}

class HLRWorkSpaceTest : public lrtest::ScratchDirTest {
protected:
    HLRWorkSpaceTest() : lrtest::ScratchDirTest("lr-workspace") {}

    // The order matters: the scratch directory has to exist before the database is created in it,
    // the classes must be registered before objects are created by class name, and the system
    // object needs its roots before users and workspaces are added.
    void SetUp() override
    {
        lrtest::ScratchDirTest::SetUp();
        RegisterSystemClasses();
        // Archived periods are recognised by folders below this directory, so it has to be the
        // scratch directory and needs the closing slash.
        SetUserDataDirectory((dir_ + "/").c_str());
        ASSERT_TRUE(db_.Create((dir_ + "/sys.odbx").c_str(), 3));
        system_ = std::make_unique<TestSystem>();
        WireSystemObject(*system_);
        system_->lr = Root("lr", "Object");
        system_->users = Root("Users", "List");

        // Users: alice (in group staff), bob (no groups), carol.
        group_ = Add(Child(system_->lr, "Groups"), "Object");
        alice_ = AddUser({group_});
        bob_ = AddUser({});
        carol_ = AddUser({});

        HObject* spaces = Child(system_->lr, "WorkSpaces");
        // ws1: alice only, managed by carol; ws2: open to all.
        ws1_ = Add(spaces, "Object");
        ws1_->SetPropertyCString("Name", "Sales");
        // Only the rows set here restrict anything. Workspace 2 gets none, which opens it to
        // everyone, managing included.
        Row(ws1_, "Access", {alice_->GetOID()}, {});
        Row(ws1_, "AccessManage", {carol_->GetOID()}, {});
        ws2_ = Add(spaces, "Object");
        ws2_->SetPropertyCString("Name", "Support");
    }
    // The fake mail store is a local of the test body and no longer exists at this point, so the
    // pointer to it is cleared first. The system object holds pointers into the database and goes
    // before the database is closed.
    void TearDown() override
    {
        SetMailWorkSource(nullptr);
        system_.reset();
        db_.Close();
        SetUserDataDirectory("");
    }

    HObject* Root(const char* name, const char* cls)
    {
        HPersist* object = db_.CreateObject(cls);
        EXPECT_EQ(1, db_.SetRootObject(name, object));
        return object;
    }
    HObject* Child(HObject* parent, const char* name, const char* cls = "List")
    {
        return GetChildObject(parent, name, 0, cls);
    }
    // The list takes the new object as its member, and the check on AddTail makes a refused insert
    // fail the test here rather than at a later lookup.
    HObject* Add(HObject* list, const char* cls)
    {
        HPersist* object = db_.CreateObject(cls);
        EXPECT_EQ(1, ToCollection(list)->AddTail(object));
        return object;
    }
    HObject* AddUser(std::vector<HObject*> groups)
    {
        HObject* user = Add(system_->users, "Object");
        if (!groups.empty()) {
            HObject* list = Child(user, "Groups");
            // Groups already live in the workspace system's own list, so the user's list links to
            // them instead of taking them over as members of its own.
            for (HObject* group : groups)
                EXPECT_EQ(1, ToCollection(list)->LinkObject(ToPersist(group)));
        }
        return user;
    }
    // A switched-on row with these users and groups.
    void Row(HObject* record, const char* flag, std::vector<uint32_t> uids, std::vector<uint32_t> gids)
    {
        std::string base = flag;
        // The lists are named after the right without "Access": "AccessDelete" gives "DeleteUIDs"
        // and "DeleteGIDs". Plain "Access" has nothing left to cut and keeps its whole name.
        std::string prefix = base == "Access" ? "Access" : base.substr(6);
        if (base == "AccessManage")
            prefix = "Manage";
        // The row is switched on even when both lists are empty, and such a row shuts out every
        // user. That differs from a record without the row, which lets everyone in.
        SetAccessUsers(record, true, uids, gids, flag, (prefix + "UIDs").c_str(), (prefix + "GIDs").c_str());
    }
    HObject* Relation(HObject* owner, const char* name, const char* back)
    {
        return GetRelationObject(owner, name, 2, back, "Relation");
    }

    static bool IsTrue(HObject* object, const char* name) { return object->GetProperty(name).GetInt() == 1; }
    // A right that was refused has no value at all, which is not the same as the integer 0. The
    // tests therefore ask for emptiness where a right is missing.
    static bool IsEmpty(HObject* object, const char* name) { return object->GetProperty(name).IsEmpty(); }
    // Stores n new objects in a holder list and links them into the relation.
    void Link(HObject* relation, std::vector<HObject*> members)
    {
        for (HObject* member : members)
            EXPECT_EQ(1, ToCollection(relation)->Add(ToPersist(member)));
    }
    // Relations link objects that are already stored, so each call first puts a new one into a
    // common holder list under the "lr" root.
    HObject* Stored() { return Add(Child(system_->lr, "Holder"), "Object"); }

    HSQLiteDatabase db_;
    std::unique_ptr<TestSystem> system_;
    HObject* group_ = nullptr;
    HObject* alice_ = nullptr;
    HObject* bob_ = nullptr;
    HObject* carol_ = nullptr;
    HObject* ws1_ = nullptr;
    HObject* ws2_ = nullptr;
};

const char* const kRights[] = {"IsAccessCreate", "IsAccessModify", "IsAccessDelete", "IsAccessFile",
                               "IsAccessSend"};

// Walks through the ways a profile is filled: for a plain user, a second time, for an
// administrator, for one workspace and for an id that does not exist. A new profile is used each
// time because a loaded one ignores further loads.
TEST_F(HLRWorkSpaceTest, ProfileListsTheWorkspacesTheUserMayEnter)
{
    system_->lr->SetPropertyCString("URL", "https://example.test/");
    HLRProfile fresh;
    // Never loaded: "Init" is the integer 0, and a profile counts as an
    // administrator until it is loaded.
    EXPECT_EQ(HValue::kInt, fresh.GetProperty("Init").GetType());
    EXPECT_EQ(0, fresh.GetProperty("Init").GetInt());
    EXPECT_TRUE(IsTrue(&fresh, "IsAccessAdmin"));

    HLRProfile bob;
    // Workspace id 0 asks for every workspace the user may enter; another id narrows the list to
    // that one, as shown at the end.
    bob.Load(*system_, 0, bob_->GetOID(), false, 0);
    EXPECT_TRUE(IsTrue(&bob, "Init"));
    EXPECT_EQ(0, bob.GetProperty("IsAccessAdmin").GetInt());
    // Unlike the rights of a workspace, a refused administrator flag is the integer 0 and not an
    // empty value, so the type is tested as well.
    EXPECT_EQ(HValue::kInt, bob.GetProperty("IsAccessAdmin").GetType());
    EXPECT_STREQ("https://example.test/", bob.GetProperty("url").GetText().GetText());
    HCollection* list = ToCollection(bob.GetObject("WorkSpaces"));
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(1, list->GetCount());
    EXPECT_EQ(ws2_->GetOID(), list->GetHead()->GetOID());
    // Bob is missing because the access row of this workspace names alice alone. Workspace 2 has
    // no such row.
    EXPECT_EQ(nullptr, list->GetObjectByOID(ws1_->GetOID()));

    // A second load changes nothing, even for another user.
    bob.Load(*system_, 0, alice_->GetOID(), true, 0);
    // Loading again as alice with the administration flag would have given two workspaces, so the
    // unchanged count shows that the call did nothing.
    EXPECT_EQ(1, list->GetCount());

    // With the administration flag the same user sees every workspace, but
    // managing still follows the manage row.
    HLRProfile admin;
    system_->isAdmin = 1;
    admin.Load(*system_, 0, bob_->GetOID(), true, 0);
    EXPECT_TRUE(IsTrue(&admin, "IsAccessAdmin"));
    HCollection* all = ToCollection(admin.GetObject("WorkSpaces"));
    ASSERT_EQ(2, all->GetCount());
    HObject* sales = all->GetObjectByOID(ws1_->GetOID());
    ASSERT_NE(nullptr, sales);
    EXPECT_STREQ("Sales", sales->GetProperty("Name").GetText().GetText());
    // Bob sees the workspace through the flag, but its manage row names carol. The other workspace
    // has no manage row, so there he may manage.
    EXPECT_TRUE(IsEmpty(sales, "IsAccessManage"));
    EXPECT_TRUE(IsTrue(all->GetObjectByOID(ws2_->GetOID()), "IsAccessManage"));

    // One workspace by id; an id that is not there gives an empty list.
    HLRProfile one;
    one.Load(*system_, ws1_->GetOID(), alice_->GetOID(), false, 0);
    ASSERT_EQ(1, one.GetWorkSpaces().GetCount());
    // Alice is in the access row but not in the manage row: entering and managing are separate
    // rights.
    EXPECT_TRUE(IsEmpty(one.GetWorkSpaces().GetHead(), "IsAccessManage"));
    HLRProfile none;
    none.Load(*system_, 9999, 0, false, 0);
    EXPECT_EQ(0, none.GetWorkSpaces().GetCount());
    EXPECT_TRUE(IsTrue(&none, "Init"));
}

TEST_F(HLRWorkSpaceTest, ManageRowIsTestedEvenForNoUser)
{
    // uid 0 passes every other row, but the manage row only when it is off.
    HLRWorkSpace sales;
    // The administration flag is given as well and does not help: with the manage row on, user 0
    // is not in it and gets no right.
    sales.Load(*system_, ws1_, 0, true, 0);
    EXPECT_TRUE(IsEmpty(&sales, "IsAccessManage"));
    HLRWorkSpace support;
    support.Load(*system_, ws2_, 0, false, 0);
    EXPECT_TRUE(IsTrue(&support, "IsAccessManage"));
    HLRWorkSpace managed;
    managed.Load(*system_, ws1_, carol_->GetOID(), true, 0);
    EXPECT_TRUE(IsTrue(&managed, "IsAccessManage"));
}

// Bob, alice and bob as administrator look at the same records, so every difference between the
// three views comes from the rows or the flag.
TEST_F(HLRWorkSpaceTest, PartsAnswerTheRightsOfTheirRows)
{
    HObject* customer = Child(ws2_, "Customer", "Object");
    customer->SetPropertyCString("Name", "Address book");
    customer->SetPropertyInt("CompanyDisable", 1);
    Row(customer, "Access", {alice_->GetOID()}, {});
    HObject* report = Child(ws2_, "Report", "Object");
    report->SetPropertyCString("Name", "Reports");
    Row(report, "Access", {}, {group_->GetOID()});  // alice through her group
    Row(report, "AccessDelete", {bob_->GetOID()}, {});
    HObject* users = Child(ws2_, "User", "Object");
    // A row without users or groups refuses everybody. The part is still expected to be loaded
    // with its name and without "Disable".
    Row(users, "Access", {}, {});  // shut, but the users part is never hidden
    users->SetPropertyCString("Name", "Users");

    HLRWorkSpace view;
    view.Load(*system_, ws2_, bob_->GetOID(), false, 0);
    HObject* book = view.GetObject("customer");
    ASSERT_NE(nullptr, book);
    // Bob is not in the access row, so the part is marked disabled and the rest of the record is
    // not read: no rights and no name.
    EXPECT_TRUE(IsTrue(book, "Disable"));
    for (const char* right : kRights)
        EXPECT_TRUE(IsEmpty(book, right)) << right;
    EXPECT_TRUE(IsEmpty(book, "Name"));  // not loaded further
    HObject* post = view.GetObject("Post");  // no such child
    // A part without a record still answers with an object, neither disabled nor named, so callers
    // need no null check for the known part names. An unknown name does give null.
    ASSERT_NE(nullptr, post);
    EXPECT_TRUE(IsEmpty(post, "Disable"));
    EXPECT_TRUE(IsEmpty(post, "Name"));
    // Bob is in the delete row of the reports, but the access row decides first, and that one lets
    // in only the staff group.
    EXPECT_TRUE(IsTrue(view.GetObject("Report"), "Disable"));
    EXPECT_STREQ("Users", view.GetObject("User")->GetProperty("Name").GetText().GetText());
    EXPECT_TRUE(IsEmpty(view.GetObject("User"), "Disable"));
    EXPECT_EQ(nullptr, view.GetObject("Nothing"));

    HLRWorkSpace alice;
    alice.Load(*system_, ws2_, alice_->GetOID(), false, 0);
    HObject* aliceBook = alice.GetObject("Customer");
    EXPECT_TRUE(IsEmpty(aliceBook, "Disable"));
    EXPECT_TRUE(IsTrue(aliceBook, "CompanyDisable"));
    EXPECT_STREQ("Address book", aliceBook->GetProperty("Name").GetText().GetText());
    EXPECT_EQ(customer->GetOID(), aliceBook->GetOID());
    for (const char* right : kRights)
        EXPECT_TRUE(IsTrue(aliceBook, right)) << right;
    HObject* aliceReport = alice.GetObject("Report");
    EXPECT_TRUE(IsEmpty(aliceReport, "Disable"));
    // The delete row names bob alone, so alice loses this one right. Modifying has no row of its
    // own and stays open to her.
    EXPECT_TRUE(IsEmpty(aliceReport, "IsAccessDelete"));
    EXPECT_TRUE(IsTrue(aliceReport, "IsAccessModify"));

    // The administration flag opens every part.
    HLRWorkSpace admin;
    admin.Load(*system_, ws2_, bob_->GetOID(), true, 0);
    EXPECT_TRUE(IsEmpty(admin.GetObject("Customer"), "Disable"));
}

// Four mail applications differ in one setting each: a send row, a modify row, an access row and
// the disable mark. Bob is named in none of the rows, so every row that is on refuses him.
TEST_F(HLRWorkSpaceTest, MailApplicationsAndFormDatabases)
{
    HObject* mails = Child(ws2_, "Mails");
    HObject* open = Add(mails, "Object");
    open->SetPropertyCString("Name", "info");
    open->SetPropertyInt("Receive", 3);
    Row(open, "AccessSend", {carol_->GetOID()}, {});
    // One linked mail server is enough for "IsMailServer"; what kind of object is linked does not
    // matter here.
    Link(Relation(open, "MailServers", "Apps"), {Stored()});
    HObject* noModify = Add(mails, "Object");
    Row(noModify, "AccessModify", {carol_->GetOID()}, {});  // bob may send but not modify
    HObject* hidden = Add(mails, "Object");
    Row(hidden, "Access", {carol_->GetOID()}, {});
    HObject* disabled = Add(mails, "Object");
    disabled->SetPropertyInt("Disable", 1);

    HObject* forms = Child(ws2_, "Forms");
    HObject* form = Add(forms, "Object");
    HObject* offForm = Add(forms, "Object");
    offForm->SetPropertyInt("Disable", 1);

    HLRWorkSpace view;
    view.Load(*system_, ws2_, bob_->GetOID(), false, 0);
    HCollection* list = ToCollection(view.GetObject("Mails"));
    // The three are the open, the unmodifiable and the disabled application. The one with the
    // access row is left out altogether instead of being shown as disabled.
    ASSERT_EQ(3, list->GetCount());
    HObject* info = list->GetObjectByOID(open->GetOID());
    ASSERT_NE(nullptr, info);
    EXPECT_TRUE(IsTrue(info, "IsAccessModify"));
    EXPECT_TRUE(IsEmpty(info, "IsAccessSend"));  // the send row refuses bob
    EXPECT_TRUE(IsTrue(info, "IsMailServer"));
    EXPECT_EQ(3, info->GetProperty("Receive").GetInt());
    EXPECT_EQ(0, info->GetProperty("StorageCount").GetInt());
    HObject* readOnly = list->GetObjectByOID(noModify->GetOID());
    EXPECT_TRUE(IsEmpty(readOnly, "IsAccessModify"));
    // No send row refuses bob here. Sending falls away because it requires the right to modify.
    EXPECT_TRUE(IsEmpty(readOnly, "IsAccessSend"));  // no modify, no send
    EXPECT_TRUE(IsEmpty(readOnly, "IsMailServer"));
    EXPECT_EQ(nullptr, list->GetObjectByOID(hidden->GetOID()));
    HObject* off = list->GetObjectByOID(disabled->GetOID());
    ASSERT_NE(nullptr, off);
    EXPECT_TRUE(IsTrue(off, "Disable"));
    // A disabled mail application stays in the list so that it can be shown, but gives none of the
    // rights, although no row forbids them.
    for (const char* right : kRights)
        EXPECT_TRUE(IsEmpty(off, right)) << right;

    // A disabled form database is never listed, not even for administrators.
    HLRWorkSpace admin;
    admin.Load(*system_, ws2_, bob_->GetOID(), true, 0);
    HCollection* formList = ToCollection(admin.GetObject("Forms"));
    ASSERT_EQ(1, formList->GetCount());
    EXPECT_EQ(form->GetOID(), formList->GetHead()->GetOID());
    // As administrator bob also gets the application hidden from him before, which makes four. For
    // mail applications the disable mark does not remove an entry even here, in contrast to the
    // forms.
    EXPECT_EQ(4, ToCollection(admin.GetObject("Mails"))->GetCount());
}

// Giving a storage id to Load replaces the live mail applications by those linked to that period
// and takes away the rights to change anything.
TEST_F(HLRWorkSpaceTest, ArchivedPeriodsAreReadOnlyAndNeedTheirFolder)
{
    HObject* live = Add(Child(ws2_, "Mails"), "Object");
    // Kept outside the workspace's own list, so it can reach the view only through the relation of
    // the period.
    HObject* archived = Add(Child(system_->lr, "Archived"), "Object");
    Row(archived, "AccessFile", {alice_->GetOID()}, {});
    HObject* form = Add(Child(ws2_, "Forms"), "Object");
    HObject* storages = Child(ws2_, "Storages");
    HObject* period = Add(storages, "Object");
    period->SetPropertyDate("Date", HDate(2024, 3, 31));
    HObject* other = Stored();
    Link(Relation(period, "Mails", "Storages"), {other, archived});
    Link(Relation(period, "Forms", "Storages"), {form});
    HObject* gone = Add(storages, "Object");  // no folder: not listed
    // The folder name is "back" followed by the object id of the period. Only this period gets
    // one, so the second is missing from the list of storages.
    ASSERT_TRUE(CreateDirectories((dir_ + "/lr/back" + std::to_string(period->GetOID())).c_str(), true));

    HLRWorkSpace view;
    view.Load(*system_, ws2_, alice_->GetOID(), false, period->GetOID());
    HCollection* mails = ToCollection(view.GetObject("Mails"));
    // Two, because the period links both the archived application and the other object; the live
    // one is not part of it.
    ASSERT_EQ(2, mails->GetCount());
    EXPECT_EQ(nullptr, mails->GetObjectByOID(live->GetOID()));
    HObject* app = mails->GetObjectByOID(archived->GetOID());
    ASSERT_NE(nullptr, app);
    // No row forbids these four rights, so their absence comes from the storage id alone.
    for (const char* right : {"IsAccessCreate", "IsAccessModify", "IsAccessDelete", "IsAccessSend"})
        EXPECT_TRUE(IsEmpty(app, right)) << right;
    // Files may still be fetched from an archive if the row allows it: alice is in the row, and
    // bob, tested below, is not.
    EXPECT_TRUE(IsTrue(app, "IsAccessFile"));
    HLRWorkSpace bob;
    bob.Load(*system_, ws2_, bob_->GetOID(), false, period->GetOID());
    EXPECT_TRUE(IsEmpty(ToCollection(bob.GetObject("Mails"))->GetObjectByOID(archived->GetOID()), "IsAccessFile"));
    // Forms come from the live record.
    EXPECT_EQ(1, ToCollection(view.GetObject("Forms"))->GetCount());

    HCollection* list = ToCollection(view.GetObject("Storages"));
    ASSERT_EQ(1, list->GetCount());
    EXPECT_EQ(nullptr, list->GetObjectByOID(gone->GetOID()));
    HObject* storage = list->GetHead();
    EXPECT_EQ(period->GetOID(), storage->GetOID());
    const HDate& date = storage->GetProperty("Date").GetDate().date;
    EXPECT_EQ(2024, date.year);
    EXPECT_EQ(31, date.day);
    HArgs none;
    // Without an argument the answer is about the period itself, which has its folder. With an id,
    // the period has to be linked to that mail application or form database.
    EXPECT_EQ(1, storage->CallMethod("IsStored", none).GetInt());
    HArgs mailId{HValue().SetInt(static_cast<int32_t>(archived->GetOID()))};
    EXPECT_EQ(1, storage->CallMethod("IsStored", mailId).GetInt());
    HArgs formId{HValue().SetInt(static_cast<int32_t>(form->GetOID()))};
    EXPECT_EQ(1, storage->CallMethod("IsStored", formId).GetInt());
    HArgs liveId{HValue().SetInt(static_cast<int32_t>(live->GetOID()))};
    // A live application is not linked to the period, and the answer is then an empty value, not
    // the integer 0.
    EXPECT_EQ(HValue::kEmpty, storage->CallMethod("IsStored", liveId).GetType());

    // An unknown storage id falls back to the live mail applications, which
    // are still read-only.
    HLRWorkSpace unknown;
    unknown.Load(*system_, ws2_, alice_->GetOID(), false, 9999);
    HCollection* liveList = ToCollection(unknown.GetObject("Mails"));
    ASSERT_EQ(1, liveList->GetCount());
    // The rights were dropped because a storage was asked for, not because it was found. A wrong
    // id can therefore never make the live applications writable.
    EXPECT_TRUE(IsEmpty(liveList->GetHead(), "IsAccessCreate"));
}

// AccessManage gives no result; it refuses by throwing. The checks run in order: is someone logged
// in, may that user manage, and is the named application in this view.
TEST_F(HLRWorkSpaceTest, AccessManageChecksLoginRightAndListedApplications)
{
    HObject* mails = Child(ws1_, "Mails");
    HObject* visible = Add(mails, "Object");
    HObject* hidden = Add(mails, "Object");
    Row(hidden, "Access", {alice_->GetOID()}, {});
    HObject* form = Add(Child(ws1_, "Forms"), "Object");

    HLRWorkSpace view;
    view.Load(*system_, ws1_, carol_->GetOID(), false, 0);
    // Builds the arguments afresh for every call, so one call cannot leave anything behind for the
    // next.
    auto call = [&view](std::initializer_list<HValue> values) {
        HArgs args(values);
        view.CallMethod("AccessManage", args);
    };
    auto id = [](HObject* o) { return HValue().SetInt(static_cast<int32_t>(o->GetOID())); };

    // Nobody logged in: the log-in page.
    bool sentToLogin = false;
    try {
        call({});
    } catch (const HPageSwitch& to) {
        // The page name is compared inside the handler and kept in a flag, so the test fails both
        // when nothing is thrown and when the switch leads to another page.
        sentToLogin = std::string(to.GetPageName()) == "Login";
    }
    EXPECT_TRUE(sentToLogin);

    system_->login = carol_->GetOID();
    // Carol is in the manage row but not in the access row of this workspace, and without
    // arguments that is enough to pass.
    EXPECT_EQ(0, ThrownCode([&] { call({}); }));
    EXPECT_EQ(0, ThrownCode([&] { call({HValue("Mail"), id(visible)}); }));
    // Listed in the workspace, but not to this user: refused all the same.
    EXPECT_EQ(LrError::MailAppFileMissing, ThrownCode([&] { call({HValue("Mail"), id(hidden)}); }));
    // The id exists in the workspace, but among the forms. Each kind is looked up in its own list,
    // and each has its own error code.
    EXPECT_EQ(LrError::MailAppFileMissing, ThrownCode([&] { call({HValue("Mail"), id(form)}); }));
    EXPECT_EQ(0, ThrownCode([&] { call({HValue("Form"), id(form)}); }));
    EXPECT_EQ(LrError::FormFileMissing, ThrownCode([&] { call({HValue("Form"), id(visible)}); }));
    // For bulk mail the id is not looked up, so a number that belongs to nothing is accepted.
    EXPECT_EQ(0, ThrownCode([&] { call({HValue("Post"), HValue().SetInt(12345)}); }));

    HLRWorkSpace notManager;
    // Alice may enter this workspace but is not in its manage row, so she is refused although she
    // is logged in.
    notManager.Load(*system_, ws1_, alice_->GetOID(), false, 0);
    system_->login = alice_->GetOID();
    HArgs args;
    EXPECT_EQ(LrError::WorkspaceManageNotAllowed, ThrownCode([&] { notManager.CallMethod("AccessManage", args); }));
}

// Total is called in three states, and only the last fills the counters: without a mail store,
// with a store but nobody logged in, and with both. The same view is used throughout, so the
// earlier calls are seen to leave it alone.
TEST_F(HLRWorkSpaceTest, TotalFillsTheCountersOfEveryMailApplication)
{
    HObject* mails = Child(ws2_, "Mails");
    HObject* a = Add(mails, "Object");
    HObject* b = Add(mails, "Object");
    HObject* work = Root("work", "Object");
    work->SetPropertyInt("UnreadAssigned", 4);
    work->SetPropertyInt("UnreadToDos", 5);
    // The relations are given different sizes, 3, 2 and 1, and the stored numbers are 4 and 5, so
    // a counter filled from the wrong source would show.
    Link(Relation(work, "Inbox", "WorkUsers"), {Stored(), Stored(), Stored()});
    Link(Relation(work, "ToDo", "WorkUsers"), {Stored(), Stored()});
    HObject* inbox = Relation(work, "Unfinished", "Owners");
    Link(inbox, {Stored()});

    HLRWorkSpace view;
    view.Load(*system_, ws2_, alice_->GetOID(), false, 0);
    HArgs args;
    view.CallMethod("Total", args);  // no mail store yet: nothing changes
    HObject* first = ToCollection(view.GetObject("Mails"))->GetHead();
    EXPECT_EQ(0, first->GetProperty("TotalUsers").GetInt());

    FakeMailWork store;
    store.workUsers[a->GetOID()] = work;
    store.inboxes[a->GetOID()] = inbox;
    SetMailWorkSource(&store);
    view.CallMethod("Total", args);  // nobody logged in: no work object is asked for
    EXPECT_TRUE(store.askedUids.empty());

    system_->login = alice_->GetOID();
    view.CallMethod("Total", args);
    // Both applications are asked for, although the second has no work object in the store.
    EXPECT_EQ(std::vector<uint32_t>({alice_->GetOID(), alice_->GetOID()}), store.askedUids);
    // Each application is closed once, in list order, even the one without data. The call made
    // while nobody was logged in added no entry, so it closed nothing.
    EXPECT_EQ(std::vector<uint32_t>({a->GetOID(), b->GetOID()}), store.closed);
    EXPECT_EQ(3, first->GetProperty("TotalUsers").GetInt());
    EXPECT_EQ(2, first->GetProperty("TotalToDos").GetInt());
    EXPECT_EQ(4, first->GetProperty("UnreadAssigned").GetInt());
    EXPECT_EQ(5, first->GetProperty("UnreadToDos").GetInt());
    EXPECT_EQ(1, first->GetProperty("TotalInbox").GetInt());
    HObject* second = ToCollection(view.GetObject("Mails"))->GetObjectByOID(b->GetOID());
    // Without an inbox relation the counter stays 0 and keeps nothing of the application counted
    // before it.
    EXPECT_EQ(0, second->GetProperty("TotalInbox").GetInt());
}

// A mail store whose work index is a real file on disk, which may be
// committed to while the counters are read from it.
class FileMailWork : public FakeMailWork {
public:
    // The commit happens inside the request, after the caller had its chance to note the state of
    // the file and before it gets its data. This plays another process writing at the worst
    // moment.
    HObject* GetWorkUser(uint32_t aid, uint32_t uid, bool write) override
    {
        if (commitWhileRead)
            Commit(path);
        return FakeMailWork::GetWorkUser(aid, uid, write);
    }
    bool GetWorkIndexPath(uint32_t, HString& out) override
    {
        out = path.c_str();
        return true;
    }
    bool IsWorkIndexOpen(uint32_t) override { return open; }

    // Opens a connection of its own and really inserts a row, so the file on disk changes as it
    // would by a foreign commit. The function returns void because ASSERT_EQ leaves with a plain
    // return.
    static void Commit(const std::string& file)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &db));
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS t(x); INSERT INTO t VALUES(1)", nullptr,
                                          nullptr, nullptr));
        sqlite3_close(db);
    }

    std::string path;
    bool commitWhileRead = false;
    bool open = false;
};

// The size of askedUids grows with every real read and stays the same when the cache answers. The
// expected run is 1, 2, 2, 3, 3, 4.
TEST_F(HLRWorkSpaceTest, CountersAreCachedOnlyWhenTheIndexStayedOneVersionWhileRead)
{
    HObject* mails = Child(ws2_, "Mails");
    HObject* a = Add(mails, "Object");
    HObject* work = Root("work", "Object");
    work->SetPropertyInt("UnreadAssigned", 4);
    Link(Relation(work, "Inbox", "WorkUsers"), {Stored(), Stored()});

    FileMailWork store;
    store.path = dir_ + "/mworkindex.odbx";
    // The index file has to exist before the first count, because its state on disk is what a
    // cached result is compared with.
    FileMailWork::Commit(store.path);
    store.workUsers[a->GetOID()] = work;
    SetMailWorkSource(&store);
    system_->login = alice_->GetOID();
    const std::string cache = dir_ + "/mworkindex.counts";
    // Loads a new view each time, so the counters come from the store or the cache and not from an
    // earlier call. The values are checked on every run, whichever way they came; the result is
    // the running total of store requests.
    auto total = [&] {
        HLRWorkSpace view;
        view.Load(*system_, ws2_, alice_->GetOID(), false, 0);
        view.Total();
        HObject* shown = ToCollection(view.GetObject("Mails"))->GetHead();
        EXPECT_EQ(2, shown->GetProperty("TotalUsers").GetInt());
        EXPECT_EQ(4, shown->GetProperty("UnreadAssigned").GetInt());
        return store.askedUids.size();
    };

    // A commit between the reads: what was read is shown, not kept.
    store.commitWhileRead = true;
    EXPECT_EQ(1u, total());
    EXPECT_FALSE(IsFile(cache.c_str()));
    // Read undisturbed it is kept, and the next request asks no more.
    store.commitWhileRead = false;
    EXPECT_EQ(2u, total());
    EXPECT_TRUE(IsFile(cache.c_str()));
    // Still 2: the numbers came from the cache file. The first call after the next commit raises
    // the total to 3, and the one after that is served from the renewed cache.
    EXPECT_EQ(2u, total());
    // A later commit makes it stale; an index this run holds open is read.
    FileMailWork::Commit(store.path);
    EXPECT_EQ(3u, total());
    EXPECT_EQ(3u, total());
    store.open = true;
    // The cache is up to date at this point, so the extra request comes from the open index alone:
    // changes may be pending there that the file does not show yet.
    EXPECT_EQ(4u, total());
}

// The list passes for a collection without being a stored object, so the usual collection calls
// work on it while those that need a database refuse.
TEST(HLRObjectListTest, CollectionOfOwnedViews)
{
    HLRApplicationList list;
    EXPECT_EQ(nullptr, list.GetInterface(kInterfacePersist));
    HCollection* collection = ToCollection(&list);
    ASSERT_NE(nullptr, collection);
    EXPECT_EQ(1, collection->IsEmpty());
    EXPECT_EQ(nullptr, collection->GetHead());
    HObject* first = collection->AddNew();
    // Setting "ID" also sets the object id, by which GetObjectByOID and the iterator know the view
    // further down.
    first->SetProperty("ID", HValue().SetInt(7));
    first->SetProperty("Name", HValue("seven"));
    HObject* second = collection->AddNew();
    second->SetProperty("ID", HValue().SetInt(8));
    EXPECT_EQ(2, collection->GetCount());
    EXPECT_EQ(first, collection->GetHead());
    EXPECT_EQ(second, collection->GetObjectByOID(8));
    EXPECT_EQ(nullptr, collection->GetObjectByOID(9));
    EXPECT_EQ(0, collection->RemoveOID(7));  // views are not stored: refused
    HIterator* it = collection->GetIterator();
    std::vector<uint32_t> seen;
    // The iterator gives the views in the order they were added, the refused removal of 7 having
    // changed nothing.
    while (it->HasNext())
        seen.push_back(it->GetNext()->GetOID());
    EXPECT_EQ(std::vector<uint32_t>({7, 8}), seen);
    // "Color" is read-only; the counters are writable.
    EXPECT_EQ(0, first->SetProperty("Color", HValue("red")));
    EXPECT_EQ(1, first->SetProperty("TotalInbox", HValue().SetInt(3)));
    EXPECT_EQ(3, first->GetProperty("totalinbox").GetInt());
    // Rights are worked out when a view is loaded, and a write from outside is refused with 0, so
    // a script cannot grant itself one.
    EXPECT_EQ(0, first->SetProperty("IsAccessCreate", HValue().SetInt(1)));
    // Emptying the whole list does work, unlike taking out a single view by its id. The pointers
    // kept above are not used after this.
    collection->RemoveAll();
    EXPECT_EQ(0, collection->GetCount());
}

}  // namespace
