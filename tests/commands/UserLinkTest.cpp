// Linking the installation to a fixture Pardel user database and back:
// which own users become shadow records, which are retired, and what the
// users and groups look like after the link is dropped.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/AppClasses.h"
#include "app/HLRSystem.h"
#include "app/HLRUser.h"
#include "commands/UserLink.h"
#include "core/HException.h"
#include "objdb/HCollection.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HTarget.h"
#include "system/SystemAccess.h"
#include "system/SystemClasses.h"
#include "tests/server/LoginTestSupport.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/system/SystemTestSupport.h"
#include "program/Wiring.h"

namespace {

using systest::ThrownCode;

// Links a small installation to a second user database and checks how the two sets of users are
// merged, relinked and separated again. SetUp writes both databases to disk first and only then
// creates the HLRSystem that works on them. The tests call SetConnect and SetConnectUsers directly
// and inspect the resulting objects through system_. Users are tracked by object id in own_ and
// pardel_, because linking may change their names.
class UserLinkTest : public systest::UserDirTest {
protected:
    UserLinkTest() : systest::UserDirTest("lr-user-link") {}
    void SetUp() override
    {
        systest::UserDirTest::SetUp();
        RegisterSystemClasses();
        RegisterAppClasses();
        lrtest::MakeSystemDatabase(dir_, 50);
        lrtest::MakeUserDatabase(dir_, [this](HDatabase& db) {
            HPersist* users = db.CreateObject("Users");
            db.SetRootObject("Users", users);
            HPersist* groups = db.CreateObject("Groups");
            db.SetRootObject("Groups", groups);
            // An own group that exists before the link; the linking test expects it to be gone
            // afterwards, with "LRGroups" empty.
            HPersist* old = db.CreateObject("Group");
            old->SetPropertyCString("Name", "Old");
            ToCollection(groups)->Add(old);
            // ann matches by account, bob (no account) by name; carl has a
            // namesake with another account and must not take it over.
            const char* own[][2] = {{"Ann", "ann"}, {"Bob", ""}, {"Carl", "carl"}};
            for (auto& person : own) {
                HPersist* user = db.CreateObject("User");
                user->SetPropertyCString("Name", person[0]);
                // Bob gets no "Account" property at all, rather than an empty one, which leaves
                // his name as the only thing to match.
                if (*person[1] != '\0')
                    user->SetPropertyCString("Account", person[1]);
                ToCollection(users)->Add(user);
                own_[person[0]] = user->GetOID();
            }
            // Linking moves retired users here; the test looks for Carl in it under his old id.
            db.SetRootObject("DeletedUsers", db.CreateObject("TreeSet"));
        });
        // The Pardel user database "<Dir>/pq/data/pardel.odbx".
        pardelDir_ = dir_ + "/pardel";
        std::filesystem::create_directories(pardelDir_ + "/pq/data");
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Create((pardelDir_ + "/pq/data/pardel.odbx").c_str(), 3));
        HPersist* users = db.CreateObject("Users");
        db.SetRootObject("Users", users);
        HPersist* groups = db.CreateObject("Groups");
        db.SetRootObject("Groups", groups);
        // Ann's name differs but her account agrees, Bob's name agrees, and Carl's name agrees
        // while his account doesn't. So two of the three own users should find a partner.
        const char* pardel[][2] = {{"Ann Lee", "ann"}, {"Bob", "bobby"}, {"Carl", "other"}};
        for (auto& person : pardel) {
            HPersist* user = db.CreateObject("User");
            user->SetPropertyCString("Name", person[0]);
            user->SetPropertyCString("Account", person[1]);
            user->SetPropertyCString("Mail", (std::string(person[1]) + "@example.com").c_str());
            // A clear password and a digest are both present on purpose: after unlinking, the
            // digest must have been carried over and "Password" must be empty.
            user->SetPropertyCString("Password", "clear");
            user->SetPropertyCString("_md5", logintest::Md5(person[1]).c_str());
            ToCollection(users)->Add(user);
            pardel_[person[0]] = user->GetOID();
        }
        HPersist* sales = db.CreateObject("Group");
        sales->SetPropertyCString("Name", "Sales");
        ToCollection(groups)->Add(sales);
        // Membership is a relation with two ends, "Users" on the group and "Groups" on the user.
        // The same names are needed again to read the members back after unlinking.
        HCollection* members = ToCollection(GetRelationObject(sales, "Users", 3, "Groups", "Relation"));
        for (const char* name : {"Ann Lee", "Bob"}) {
            HObject* user = ToCollection(users)->GetObjectByOID(pardel_[name]);
            // The result is unused; the call is made for its effect on the user's end of the
            // relation, before the user joins the group.
            GetRelationObject(user, "Groups", 3, "Users", "Relation");
            members->Add(ToPersist(user));
        }
        // Committed and closed before the system object exists, so that linking reads a finished
        // database from disk.
        ASSERT_TRUE(db.Commit(1));
        db.Close();

        system_ = std::make_unique<HLRSystem>();
        WireApplicationObject(*system_);
        system_->SetServerObject(&server_);
        // Linking changes the users and the connection settings, so both databases are opened for
        // writing.
        system_->SetDatabaseMode("user", HDatabaseEntry::kReadWrite);
        system_->SetDatabaseMode("lr", HDatabaseEntry::kReadWrite);
    }
    void TearDown() override
    {
        // The system is closed and destroyed before the base fixture is torn down, while the
        // server object it was given still exists.
        system_->Close();
        system_.reset();
        systest::UserDirTest::TearDown();
    }
    // Looks up by the id noted in SetUp, so it still finds Ann once she is called "Ann Lee". Gives
    // null for a user who is no longer an own user, as Carl is after linking; Prop must not be
    // called on that.
    HObject* Own(const char* name) { return GetOwnUser(own_[name]); }
    std::string Prop(HObject* object, const char* name) { return object->GetProperty(name).GetText().GetText(); }
    HObject* Connect() { return system_->GetObject("Connect"); }

    systest::TestServer server_;
    std::unique_ptr<HLRSystem> system_;
    std::string pardelDir_;
    std::map<std::string, uint32_t> own_;
    std::map<std::string, uint32_t> pardel_;
};

TEST_F(UserLinkTest, LinkingAndUnlinkingCarryUsersAcross)
{
    SetConnect(*system_, "pq", pardelDir_.c_str(), "http://one");
    ASSERT_TRUE(IsConnect());
    // The link is kept as the Pardel user's id in "ConnectUID", read as a signed number, hence the
    // cast.
    EXPECT_EQ(static_cast<int32_t>(pardel_["Ann Lee"]), Own("Ann")->GetProperty("ConnectUID").GetInt());
    EXPECT_EQ("Ann Lee", Prop(Own("Ann"), "Name"));
    EXPECT_EQ(static_cast<int32_t>(pardel_["Bob"]), Own("Bob")->GetProperty("ConnectUID").GetInt());
    EXPECT_EQ(nullptr, Own("Carl"));
    EXPECT_NE(nullptr, ToCollection(system_->GetObject("DeletedUsers"))->GetObjectByOID(own_["Carl"]));
    EXPECT_EQ(0, ToCollection(system_->GetObject("LRGroups"))->GetCount());
    // Ann and Bob remain. Pardel's Carl doesn't get a record merely through linking.
    EXPECT_EQ(2, ToCollection(system_->GetObject("Users"))->GetCount());

    // The same target and folder: only the address changes.
    SetConnect(*system_, "pq", pardelDir_.c_str(), "http://two");
    EXPECT_EQ("http://two", Prop(Connect(), "URL"));
    // Linking again to the same place must keep Ann's existing record, so the search by her Pardel
    // id has to return the old own id.
    EXPECT_EQ(own_["Ann"], FindConnectUser(pardel_["Ann Lee"])->GetOID());

    // Making Carl's Pardel user available gives him a new shadow record.
    SetConnectUsers(*system_, {pardel_["Ann Lee"], pardel_["Bob"], pardel_["Carl"], 999999});
    EXPECT_EQ(3, ToCollection(system_->GetObject("Users"))->GetCount());

    // An empty target drops the link.
    SetConnect(*system_, "", "", "");
    EXPECT_FALSE(IsConnect());
    EXPECT_TRUE(Connect()->GetProperty("Dir").IsEmpty());
    HObject* ann = Own("Ann");
    ASSERT_NE(nullptr, ann);
    EXPECT_EQ("Ann Lee", Prop(ann, "Name"));
    // The single Pardel name is split at the space: "Ann Lee" becomes last name "Ann" and first
    // name "Lee", the same order in which a full name is put together.
    EXPECT_EQ("Ann", Prop(ann, "LastName"));
    EXPECT_EQ("Lee", Prop(ann, "FirstName"));
    EXPECT_EQ("ann@example.com", Prop(ann, "Mail"));
    EXPECT_EQ(logintest::Md5("ann"), Prop(ann, "_md5"));
    EXPECT_TRUE(ann->GetProperty("Password").IsEmpty());
    EXPECT_TRUE(ann->GetProperty("ConnectUID").IsEmpty());
    // The Pardel group is an own group now, with the same members.
    HCollection* groups = ToCollection(system_->GetObject("LRGroups"));
    ASSERT_EQ(1, groups->GetCount());
    EXPECT_EQ("Sales", Prop(groups->GetHead(), "Name"));
    EXPECT_EQ(2, ToCollection(GetRelationObject(groups->GetHead(), "Users", 3, "Groups", "Relation"))->GetCount());
    // Ann, Bob and the shadow record made for Pardel's Carl, all of them own users now. The Carl
    // retired at linking isn't counted, or there would be four.
    EXPECT_EQ(3, ToCollection(system_->GetObject("LRUsers"))->GetCount());
}

TEST_F(UserLinkTest, ALinkNeedsAFolderAndADatabase)
{
    // The target is valid here but the folder is empty; the second case below names a folder that
    // doesn't exist. Both must give the same error.
    EXPECT_EQ(LrError::LinkTargetInvalid, ThrownCode([this] { SetConnect(*system_, "pq", "", ""); }));
    system_->GetUsers().Unload();
    EXPECT_EQ(LrError::LinkTargetInvalid,
              ThrownCode([&] { SetConnect(*system_, "pq", (dir_ + "/nowhere").c_str(), ""); }));
    // Not linked: choosing available users changes nothing.
    Connect()->RemoveProperty("To");
    SetConnectUsers(*system_, {});
    // Still Ann, Bob and Carl, so neither the two failed links nor the empty selection has retired
    // anyone.
    EXPECT_EQ(3, ToCollection(system_->GetObject("LRUsers"))->GetCount());
}

}  // namespace
