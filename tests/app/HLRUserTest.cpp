// User and group proxies over the own store and over a linked Pardel store,
// and restriction rows tested against them.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/HLRAccess.h"
#include "app/HLRUser.h"
#include "core/ErrorCodes.h"
#include "core/HValue.h"
#include "objdb/HCollection.h"
#include "objdb/HOdbDatabase.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "system/HGeneralSystem.h"
#include "system/SystemAccess.h"
#include "system/SystemClasses.h"
#include "tests/system/SystemTestSupport.h"
#include "program/Wiring.h"

namespace {

using systest::ThrownCode;

// Answers the stored roots by name from one scratch database and offers
// the proxy collection "Users" the way the application object will.
class UserTestSystem : public HGeneralSystem {
public:
    // "Users" is answered first and loaded on each request, so a check made after users.Unload()
    // works on freshly built proxies. Other names go to the roots map, and a name without an
    // object there falls through to the stored root.
    HObject* GetObject(const char* name) override
    {
        std::string key(name);
        if (key == "Users") {
            users.Load();
            return &users;
        }
        if (HObject* root = roots[key])
            return root;
        return root_ != nullptr ? root_->GetObject(name) : nullptr;
    }
    HObject* GetCurrentUser() override { return current; }
    std::map<std::string, HObject*> roots;
    HTarget* root_ = nullptr;
    HObject* current = nullptr;
    HLRUsers users;
};

// One scratch database plays both stores: "LRUsers" and "LRGroups" are the own lists,
// "PardelUsers" and "PardelGroups" those of the linked store. Tests start in own mode and switch
// by calling Link with a non-empty text. AddUser and AddGroup return stored records, while
// HLRUsers and HLRGroups hand out proxies.
class HLRUserTest : public systest::UserDirTest {
protected:
    HLRUserTest() : systest::UserDirTest("lr-users") {}

    void SetUp() override
    {
        systest::UserDirTest::SetUp();
        RegisterSystemClasses();
        ASSERT_TRUE(db_.Create((dir_ + "/lr/data/sys.odb").c_str(), 3));
        root_ = db_.GetRoot();
        system_.SetServerObject(&server_);
        system_.root_ = root_;
        lrUsers_ = ToCollection(GetChildObject(root_, "LRUsers", kInterfaceCollection, "Users"));
        lrGroups_ = ToCollection(GetChildObject(root_, "LRGroups", kInterfaceCollection, "Groups"));
        pUsers_ = ToCollection(GetChildObject(root_, "PardelUsers", kInterfaceCollection, "Users"));
        pGroups_ = ToCollection(GetChildObject(root_, "PardelGroups", kInterfaceCollection, "Groups"));
        // Retiring a user moves its record here; without this collection RemoveOID throws
        // UserNotRetired.
        GetChildObject(root_, "DeletedUsers", kInterfaceCollection, "TreeSet");
    }
    void TearDown() override
    {
        // The proxies refer to stored records, so they go before the database that holds those
        // records is closed.
        system_.users.Unload();
        system_.Close();
        db_.Close();
        systest::UserDirTest::TearDown();
    }

    HObject* AddUser(HCollection* list, const char* name)
    {
        HPersist* user = db_.CreateObject("User");
        user->SetPropertyCString("Name", name);
        EXPECT_EQ(1, list->Add(user));
        return user;
    }
    HObject* AddGroup(HCollection* list, const char* name)
    {
        HPersist* group = db_.CreateObject("Group");
        group->SetPropertyCString("Name", name);
        EXPECT_EQ(1, list->Add(group));
        return group;
    }
    // Makes user and group members of each other.
    void Join(HObject* user, HObject* group)
    {
        // Both sides need their relation lists before they can be linked.
        GetRelationObject(user, "Groups", 3, "Users", "Relation");
        // "Groups" is named as the opposite side, so the single Add below also enters the group in
        // the user's own list.
        HObject* members = GetRelationObject(group, "Users", 3, "Groups", "Relation");
        ASSERT_EQ(1, ToCollection(members)->Add(ToPersist(user)));
    }
    // Creates the "Connect" object in either case, but only a non-empty text turns on linked mode.
    // Link("") thus leaves own mode on and still lets GetConnectUserMap succeed.
    void Link(const char* to)
    {
        HObject* connect = GetChildObject(root_, "Connect", 0, "Object");
        connect->SetPropertyCString("To", to);
    }
    // Puts a semicolon after each name, so one string comparison checks members, count and order.
    // An empty list gives an empty string.
    static std::string Names(HCollection* list)
    {
        std::string out;
        HIterator* it = list->GetIterator();
        while (it->HasNext())
            out += std::string(it->GetNext()->GetProperty("Name").GetCString()) + ";";
        return out;
    }

    HOdbDatabase db_;
    HTarget* root_ = nullptr;
    systest::TestServer server_;
    UserTestSystem system_;
    // The comma expression runs WireSystemObject while the fixture is being constructed and stores
    // true. Members are initialised in declaration order, so this one has to stay below system_.
    bool system_wired_ = (WireSystemObject(system_), true);
    HCollection* lrUsers_ = nullptr;
    HCollection* lrGroups_ = nullptr;
    HCollection* pUsers_ = nullptr;
    HCollection* pGroups_ = nullptr;
};

// The text is cut at its first ASCII space, and at an ideographic space only if there is no ASCII
// one. "A B C" gives "A" and "B C"; a text without a separator becomes the last name and leaves
// the first name empty.
TEST(SplitUserNameTest, Separators)
{
    struct Case {
        const char* full;
        const char* last;
        const char* first;
    } cases[] = {
        {"Yamada Taro", "Yamada", "Taro"},
        {"\xE5\xB1\xB1\xE7\x94\xB0\xE3\x80\x80\xE5\xA4\xAA\xE9\x83\x8E", "\xE5\xB1\xB1\xE7\x94\xB0",
         "\xE5\xA4\xAA\xE9\x83\x8E"},
        {"Plain", "Plain", ""},
        {"A B C", "A", "B C"},
        // An ASCII space wins over an earlier ideographic one.
        {"X\xE3\x80\x80Y Z", "X\xE3\x80\x80Y", "Z"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        HString last, first;
        SplitUserName(c.full, last, first);
        EXPECT_STREQ(c.last, last.GetText()) << c.full;
        EXPECT_STREQ(c.first, first.GetText()) << c.full;
    }
}

TEST_F(HLRUserTest, OwnModeListsAddsMovesAndRetires)
{
    HObject* ann = AddUser(lrUsers_, "Ann");
    HObject* bob = AddUser(lrUsers_, "Bob");
    HObject* sales = AddGroup(lrGroups_, "Sales");
    Join(bob, sales);

    HLRUsers users;
    EXPECT_EQ(0, users.GetCount());  // nothing loaded yet
    // Asking for the iterator fills the collection, which a count alone does not do.
    EXPECT_EQ("Ann;Bob;", Names(&users));
    EXPECT_EQ(nullptr, users.AddObject(bob) ? bob : nullptr);  // Add refuses in own mode

    HObject* cat = users.AddNew();
    ASSERT_NE(nullptr, cat);
    cat->SetPropertyCString("Name", "Cat");
    EXPECT_EQ(3, lrUsers_->GetCount());
    EXPECT_EQ(cat->GetOID(), lrUsers_->GetTail()->GetOID());

    // Moves at the ends change nothing; other moves reach the stored list.
    users.MoveUp(ann->GetOID());
    users.MoveDown(cat->GetOID());
    EXPECT_EQ("Ann;Bob;Cat;", Names(&users));
    // From Ann, Bob, Cat the first call gives Cat, Ann, Bob, and moving Ann down one place gives
    // Cat, Bob, Ann.
    users.MoveToHead(cat->GetOID());
    users.MoveDown(ann->GetOID());
    EXPECT_EQ("Cat;Bob;Ann;", Names(&users));
    EXPECT_EQ("Cat;Bob;Ann;", Names(lrUsers_));

    // The user's groups come through its proxy.
    HObject* bobProxy = users.GetObjectByOID(bob->GetOID());
    ASSERT_NE(nullptr, bobProxy);
    EXPECT_EQ("Sales;", Names(ToCollection(bobProxy->GetObject("Groups"))));
    EXPECT_EQ(bob, bobProxy->GetObject("Inner"));

    // Removing keeps the record in "DeletedUsers", out of its groups.
    const uint32_t bobId = bob->GetOID();
    // The id is kept when the record changes lists, so it can be looked up in "DeletedUsers"
    // afterwards. A second removal finds nothing and returns 0.
    EXPECT_EQ(1, users.RemoveOID(bobId));
    EXPECT_EQ(0, users.ContainsOID(bobId));
    EXPECT_EQ(0, lrUsers_->ContainsOID(bobId));
    HCollection* deleted = ToCollection(root_->GetObject("DeletedUsers"));
    ASSERT_NE(nullptr, deleted->GetObjectByOID(bobId));
    EXPECT_EQ(nullptr, ToTarget(deleted->GetObjectByOID(bobId))->GetRelatedObject("Groups"));
    EXPECT_EQ(0, ToCollection(GetRelationObject(sales, "Users", 3, "Groups", "Relation"))->GetCount());
    EXPECT_EQ(0, users.RemoveOID(bobId));

    users.RemoveAll();
    EXPECT_EQ(0, users.GetCount());
    EXPECT_EQ(0, lrUsers_->GetCount());
    EXPECT_EQ(3, deleted->GetCount());
}

TEST_F(HLRUserTest, RemovingWithoutDeletedUsersFails)
{
    AddUser(lrUsers_, "Ann");
    root_->RemoveObject("DeletedUsers");
    HLRUsers users;
    users.Load();
    EXPECT_EQ(LrError::UserNotRetired, ThrownCode([&] { users.RemoveOID(lrUsers_->GetHead()->GetOID()); }));
}

TEST_F(HLRUserTest, LinkedModeRoutesThroughShadowRecords)
{
    HObject* pSales = AddGroup(pGroups_, "PSales");
    HObject* pAnn = AddUser(pUsers_, "Sato Hanako");
    pAnn->SetPropertyCString("Mail", "hanako@example.com");
    HObject* pBob = AddUser(pUsers_, "Kato");
    Join(pAnn, pSales);
    ASSERT_EQ(1, ToTarget(pAnn)->SetRelation("Group", pSales, "TopOf", 0));
    Link("pardel");
    EXPECT_TRUE(IsConnect());

    HLRUsers users;
    users.Load();
    EXPECT_EQ(0, users.GetCount());  // nobody made available yet
    // Making a Pardel user available creates a shadow record in "LRUsers" whose "ConnectUID" holds
    // the Pardel id. FindConnectUser leads from that id back to the shadow.
    EXPECT_EQ(1, users.AddObject(pAnn));
    EXPECT_EQ(0, users.AddObject(pAnn));  // already available
    EXPECT_EQ(nullptr, users.AddNew());
    ASSERT_EQ(1, lrUsers_->GetCount());
    HObject* shadow = lrUsers_->GetHead();
    EXPECT_EQ(shadow, FindConnectUser(pAnn->GetOID()));
    EXPECT_EQ(static_cast<int32_t>(pAnn->GetOID()), shadow->GetProperty("ConnectUID").GetInt());

    // A fresh collection lists only the available user, under the shadow id.
    HLRUsers fresh;
    EXPECT_EQ("Sato Hanako;", Names(&fresh));
    EXPECT_EQ(nullptr, fresh.GetObjectByOID(pAnn->GetOID()));
    HObject* ann = fresh.GetObjectByOID(shadow->GetOID());
    ASSERT_NE(nullptr, ann);
    EXPECT_EQ(shadow->GetOID(), ann->GetOID());

    // Pardel properties win for reading; writing only changes the shadow.
    ann->SetPropertyCString("Name", "Shadow name");
    ann->SetPropertyCString("Memo", "note");
    EXPECT_STREQ("Sato Hanako", ann->GetProperty("Name").GetCString());
    EXPECT_STREQ("Shadow name", shadow->GetProperty("Name").GetCString());
    EXPECT_STREQ("Sato Hanako", pAnn->GetProperty("Name").GetCString());
    EXPECT_STREQ("note", ann->GetProperty("Memo").GetCString());
    EXPECT_STREQ("hanako@example.com", ann->GetProperty("Mail").GetCString());
    // Derived from the Pardel name by cutting "Sato Hanako" at the space, since neither record was
    // given these properties.
    EXPECT_STREQ("Sato", ann->GetProperty("LastName").GetCString());
    EXPECT_STREQ("Hanako", ann->GetProperty("FirstName").GetCString());
    EXPECT_EQ(static_cast<int32_t>(pSales->GetOID()), ann->GetProperty("FirstGID").GetInt());
    EXPECT_EQ(pAnn, ann->GetObject("Inner"));
    EXPECT_EQ("PSales;", Names(ToCollection(ann->GetObject("Groups"))));

    // Pardel groups are listed by their own ids and are read-only.
    HLRGroups groups;
    EXPECT_EQ("PSales;", Names(&groups));
    HObject* group = groups.GetObjectByOID(pSales->GetOID());
    ASSERT_NE(nullptr, group);
    EXPECT_EQ(0, group->SetProperty("Name", HValue("Renamed")));
    EXPECT_STREQ("PSales", pSales->GetProperty("Name").GetCString());
    EXPECT_EQ(nullptr, groups.AddNew());
    EXPECT_EQ(0, groups.RemoveOID(pSales->GetOID()));
    EXPECT_EQ(0, groups.MoveToTail(pSales->GetOID()));
    EXPECT_EQ("Sato Hanako;", Names(ToCollection(group->GetObject("Users"))));

    // Removing takes the shadow out of the link map and "LRUsers".
    EXPECT_EQ(1, fresh.RemoveOID(shadow->GetOID()));
    EXPECT_EQ(nullptr, FindConnectUser(pAnn->GetOID()));
    EXPECT_EQ(0, lrUsers_->GetCount());
    EXPECT_EQ(1, pUsers_->ContainsOID(pBob->GetOID()));
}

TEST_F(HLRUserTest, LinkMapNeedsConnect)
{
    EXPECT_FALSE(IsConnect());
    // Without a "Connect" object the map itself throws, while a lookup in it just finds nobody.
    EXPECT_EQ(ServerError::ObjectNotFound, ThrownCode([] { GetConnectUserMap(); }));
    EXPECT_EQ(nullptr, FindConnectUser(5));
    Link("");
    EXPECT_FALSE(IsConnect());  // an empty "To" is own mode
    EXPECT_NE(nullptr, GetConnectUserMap());
}

TEST_F(HLRUserTest, LoginMarkerFile)
{
    HObject* ann = AddUser(lrUsers_, "Ann");
    HLRUser proxy(ann, nullptr);
    EXPECT_TRUE(proxy.GetProperty("Login").IsEmpty());
    // Setting "Login" writes a small file named after the user id. While it exists, reading the
    // property gives a time stamp; the record stays untouched.
    proxy.SetPropertyTimeStamp("Login", 1);
    HString path;
    ASSERT_TRUE(GetLoginMarkerPath(ann->GetOID(), path));
    EXPECT_EQ(dir_ + "/lr/file/user/Login" + std::to_string(ann->GetOID()), path.GetText());
    std::string bytes = lrtest::ReadFile(path.GetText());
    ASSERT_EQ(4u, bytes.size());
    // The id is stored low byte first: 300 would be the bytes 44 and 1, and 44 + 1 * 256 = 300.
    // Only two of the four bytes are compared, which is enough while ids stay below 65536. The
    // casts to unsigned char keep a byte above 127 from being widened as a negative number.
    EXPECT_EQ(ann->GetOID(), static_cast<uint32_t>(static_cast<unsigned char>(bytes[0])) |
                                 static_cast<uint32_t>(static_cast<unsigned char>(bytes[1])) << 8);
    EXPECT_EQ(HValue::kTimeStamp, proxy.GetProperty("Login").GetType());
    EXPECT_TRUE(ann->GetProperty("Login").IsEmpty());  // never stored on the record

    // An empty value deletes the file, and with it the login.
    proxy.SetProperty("Login", HValue::GetEmptyValue());
    EXPECT_FALSE(std::filesystem::exists(path.GetText()));
    EXPECT_TRUE(proxy.GetProperty("Login").IsEmpty());
}

TEST_F(HLRUserTest, OwnGroupsAddAndRemove)
{
    HLRGroups groups;
    HObject* g = groups.AddNew();
    ASSERT_NE(nullptr, g);
    g->SetPropertyCString("Name", "Ops");
    EXPECT_EQ("Ops;", Names(lrGroups_));
    HObject* record = lrGroups_->GetHead();
    // AddNew has already given the record its "Users" relation, so members can be linked without
    // further preparation.
    EXPECT_NE(nullptr, ToTarget(record)->GetRelation("Users", 3));
    EXPECT_EQ(1, groups.RemoveOID(record->GetOID()));
    EXPECT_EQ(0, lrGroups_->GetCount());
    EXPECT_EQ(0, groups.GetCount());
}

// ---- restriction rows ----------------------------------------------------------------

class AccessTest : public HLRUserTest {
protected:
    void SetUp() override
    {
        HLRUserTest::SetUp();
        ann_ = AddUser(lrUsers_, "Ann");
        bob_ = AddUser(lrUsers_, "Bob");
        HObject* gone = AddUser(lrUsers_, "Gone");
        sales_ = AddGroup(lrGroups_, "Sales");
        ops_ = AddGroup(lrGroups_, "Ops");
        Join(bob_, sales_);
        // Read before the removal: the id was once valid, but its user is about to be retired to
        // "DeletedUsers".
        goneId_ = gone->GetOID();
        HLRUsers users;
        users.RemoveOID(goneId_);
        record_ = GetChildObject(root_, "Guarded", 0, "Object");
    }
    bool Access(HObject* user) { return Access(user->GetOID()); }
    // A row is made of three properties: the switch, the user ids and the group ids. A record can
    // carry several rows under different names.
    bool Access(uint32_t uid) { return IsAccessUser(uid, record_, "Access", "AccessUIDs", "AccessGIDs"); }

    HObject* ann_ = nullptr;
    HObject* bob_ = nullptr;
    HObject* sales_ = nullptr;
    HObject* ops_ = nullptr;
    uint32_t goneId_ = 0;
    HObject* record_ = nullptr;
};

TEST_F(AccessTest, SwitchedOffRowAdmitsEverybody)
{
    // The suffix matters: a plain 0 would fit the pointer and the integer overload equally well
    // and not compile.
    EXPECT_TRUE(Access(0u));
    EXPECT_TRUE(Access(goneId_));
    // A missing switch and the text "0" both count as off, and then even a retired id passes.
    record_->SetPropertyCString("Access", "0");
    EXPECT_TRUE(Access(ann_));
    EXPECT_TRUE(Access(goneId_));
}

TEST_F(AccessTest, UsersAndGroupsListed)
{
    // The retired id and 0 are both in the list, yet refused below: being listed is not enough,
    // the id must also belong to a present user.
    SetAccessUsers(record_, true, {ann_->GetOID(), goneId_, 0}, {sales_->GetOID()}, "Access", "AccessUIDs",
                   "AccessGIDs");
    EXPECT_EQ(1, record_->GetProperty("Access").GetInt());
    EXPECT_TRUE(Access(ann_));
    EXPECT_TRUE(Access(bob_));  // through Sales
    EXPECT_FALSE(Access(goneId_));
    EXPECT_FALSE(Access(0u));

    // Bob leaves Sales: the group no longer admits him.
    ToTarget(bob_)->UnlinkRelation("Groups");
    // Drops the proxies so that the next check builds them from the changed relations.
    system_.users.Unload();
    EXPECT_FALSE(Access(bob_));

    // All given users must pass, so an empty set passes too; Ann and Bob together fail because of
    // Bob.
    EXPECT_TRUE(IsAccessUsers(record_, {}));
    EXPECT_TRUE(IsAccessUsers(record_, {ann_->GetOID()}));
    EXPECT_FALSE(IsAccessUsers(record_, {ann_->GetOID(), bob_->GetOID()}));
}

TEST_F(AccessTest, GroupListThatIsNoVectorAdmitsNoGroup)
{
    record_->SetPropertyInt("Access", 1);
    // A plain object sits where the list of group ids belongs. It is taken as a list without
    // groups, so the check neither throws nor admits Bob.
    GetChildObject(record_, "AccessGIDs", 0, "Object");
    EXPECT_FALSE(Access(bob_));
}

TEST_F(AccessTest, WritingRows)
{
    SetAccessUsers(record_, true, {}, {}, "Access", "AccessUIDs", "AccessGIDs");
    EXPECT_FALSE(Access(ann_));  // enabled and empty shuts everybody out
    SetAccessUsers(record_, true, {ann_->GetOID()}, {ops_->GetOID()}, "Access", "AccessUIDs", "AccessGIDs");
    // Writing with the switch off ignores the ids passed in: the switch is emptied, and both lists
    // end with 0 entries although Bob and Sales were given.
    SetAccessUsers(record_, false, {bob_->GetOID()}, {sales_->GetOID()}, "Access", "AccessUIDs", "AccessGIDs");
    EXPECT_TRUE(record_->GetProperty("Access").IsEmpty());
    EXPECT_EQ(0, ToVector(record_->GetObject("AccessUIDs"))->GetCount());
    EXPECT_EQ(0, ToVector(record_->GetObject("AccessGIDs"))->GetCount());
    EXPECT_TRUE(Access(bob_));
}

TEST_F(AccessTest, ModifyNeedsBothRows)
{
    SetAccessUsers(record_, true, {ann_->GetOID(), bob_->GetOID()}, {}, "Access", "AccessUIDs", "AccessGIDs");
    // Bob passes the first row but is missing from the modify row, so the pair fails
    // IsAccessModifyUsers and still passes IsAccessUsers.
    SetAccessUsers(record_, true, {ann_->GetOID()}, {}, "AccessModify", "ModifyUIDs", "ModifyGIDs");
    EXPECT_TRUE(IsAccessModifyUsers(record_, {}));
    EXPECT_TRUE(IsAccessModifyUsers(record_, {ann_->GetOID()}));
    EXPECT_FALSE(IsAccessModifyUsers(record_, {ann_->GetOID(), bob_->GetOID()}));
    EXPECT_TRUE(IsAccessUsers(record_, {ann_->GetOID(), bob_->GetOID()}));
}

TEST_F(AccessTest, OwnComment)
{
    HObject* comments = GetChildObject(record_, "Comments", kInterfaceCollection, "List");
    EXPECT_FALSE(IsOwnComment(record_, 1));
    HPersist* comment = db_.CreateObject("Object");
    // "UID" names the writer; a comment is one's own when it equals the id of the current user.
    comment->SetPropertyInt("UID", static_cast<int32_t>(ann_->GetOID()));
    ToCollection(comments)->Add(comment);
    EXPECT_FALSE(IsOwnComment(record_, comment->GetOID()));  // nobody logged in
    system_.current = ann_;
    EXPECT_TRUE(IsOwnComment(record_, comment->GetOID()));
    EXPECT_FALSE(IsOwnComment(record_, comment->GetOID() + 100));
    system_.current = bob_;
    EXPECT_FALSE(IsOwnComment(record_, comment->GetOID()));
}

}  // namespace
