// The upgrade step that moves per-user settings to one workspace, run over
// real installation files: the user database, the system database and one
// personal database per user.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/AppClasses.h"
#include "app/HLRSystem.h"
#include "commands/PersonalDataConversion.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HSQLiteDatabase.h"
#include "system/SystemAccess.h"
#include "system/SystemClasses.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/system/SystemTestSupport.h"
#include "program/Wiring.h"

namespace {

// Builds the three kinds of database file by hand, runs the conversion once through an HLRSystem
// opened over them, and compares the result with what was written. SetUp goes from the system file
// to the user file to ann's personal file, because each later file needs object IDs handed out by
// the earlier ones. Those IDs are kept in members, since the converted property names and map keys
// are formed from them. The user records are read back through the system object, the personal
// data through a database opened separately.
class PersonalDataConversionTest : public systest::UserDirTest {
protected:
    PersonalDataConversionTest() : systest::UserDirTest("lr-personal-conv") {}
    void SetUp() override
    {
        systest::UserDirTest::SetUp();
        RegisterSystemClasses();
        RegisterAppClasses();
        lrtest::MakeSystemDatabase(dir_, 50, [this](HDatabase& db, HPersist& root) {
            HObject* list = GetChildObject(&root, "WorkSpaces", kInterfaceCollection, "List");
            HPersist* workspace = db.CreateObject("Object");
            ToCollection(list)->Add(workspace);
            wid_ = workspace->GetOID();
            HObject* mails = GetChildObject(workspace, "Mails", kInterfaceCollection, "List");
            // Two applications, so that the test can tell a setting copied to each of them from
            // one moved to the first only.
            for (int i = 0; i < 2; ++i) {
                HPersist* application = db.CreateObject("Object");
                ToCollection(mails)->Add(application);
                aids_[i] = application->GetOID();
            }
        });
        lrtest::MakeUserDatabase(dir_, [this](HDatabase& db) {
            HPersist* users = db.CreateObject("Users");
            db.SetRootObject("Users", users);
            HPersist* ann = db.CreateObject("User");
            ann->SetPropertyCString("Name", "ann");
            // Only ann gets a FirstCGID; bob's record has just the notification setting, so his
            // has no group value to carry over.
            ann->SetPropertyInt("FirstCGID", 5);
            ann->SetPropertyInt("AssignedNotify", 1);
            ToCollection(users)->Add(ann);
            ann_ = ann->GetOID();
            HPersist* bob = db.CreateObject("User");
            bob->SetPropertyCString("Name", "bob");
            bob->SetPropertyInt("AssignedNotify", 1);
            ToCollection(users)->Add(bob);
            bob_ = bob->GetOID();
        });
        // Only ann has personal data.
        std::filesystem::create_directories(dir_ + "/lr/data/personal");
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Create(PersonalPath(ann_).c_str(), 3));
        HPersist* root = db.CreateObject("Object");
        db.SetRootObject("personal", root);
        GetChildObject(root, "Customer", 0, "Object")->SetPropertyInt("Marker", 1);
        GetChildObject(root, "Post", 0, "Object")->SetPropertyInt("Marker", 2);
        // Only the second application has settings in the personal file, so the conversion also
        // meets an application without a "mail" entry.
        HObject* mail = GetChildObject(root, ("mail" + std::to_string(aids_[1])).c_str(), 0, "Object");
        HObject* exportMail = GetChildObject(mail, "ExportMail", 0, "Object");
        HCollection* conditions = ToCollection(GetChildObject(exportMail, "Conditions", kInterfaceCollection, "List"));
        // One condition name that the conversion rewrites and one that it must leave alone.
        for (const char* iid : {"aid", "Subject"}) {
            HPersist* condition = db.CreateObject("Object");
            condition->SetPropertyCString("IID", iid);
            conditions->Add(condition);
        }
        ASSERT_TRUE(db.Commit(1));
        // The file is committed and closed before the system object that will convert it exists.
        db.Close();

        system_ = std::make_unique<HLRSystem>();
        WireApplicationObject(*system_);
        system_->SetServerObject(&server_);
        // The conversion adds and removes properties on user records, so the user database has to
        // be writable.
        system_->SetDatabaseMode("user", HDatabaseEntry::kReadWrite);
    }
    void TearDown() override
    {
        system_->Close();
        system_.reset();
        systest::UserDirTest::TearDown();
    }
    std::string PersonalPath(uint32_t uid) const
    {
        return dir_ + "/lr/data/personal/" + std::to_string(uid) + ".odbx";
    }
    HObject* User(uint32_t uid) { return ToCollection(system_->GetObject("Users"))->GetObjectByOID(uid); }
    // Values are compared as text, so a property set as the integer 5 is expected as "5".
    std::string Prop(HObject* object, const std::string& name)
    {
        return object->GetProperty(name.c_str()).GetText().GetText();
    }

    // Declared before system_, which is given its address, so it is destroyed after it.
    systest::TestServer server_;
    std::unique_ptr<HLRSystem> system_;
    uint32_t wid_ = 0;
    uint32_t aids_[2] = {};
    uint32_t ann_ = 0;
    uint32_t bob_ = 0;
};

TEST_F(PersonalDataConversionTest, SettingsMoveToTheWorkSpace)
{
    ConvertPersonalFirstCGID(*system_, wid_);
    const std::string wid = std::to_string(wid_);
    HObject* ann = User(ann_);
    ASSERT_NE(nullptr, ann);
    EXPECT_EQ("5", Prop(ann, "FirstCGID" + wid));
    EXPECT_TRUE(ann->GetProperty("FirstCGID").IsEmpty());
    // Each mail application keeps the old notification choice.
    for (uint32_t aid : aids_)
        EXPECT_EQ("1", Prop(ann, "AssignedNotify" + std::to_string(aid)));
    EXPECT_TRUE(ann->GetProperty("AssignedNotify").IsEmpty());

    // Without personal data only the first move is made.
    HObject* bob = User(bob_);
    EXPECT_TRUE(bob->GetProperty(("FirstCGID" + wid).c_str()).IsEmpty());
    EXPECT_EQ("1", Prop(bob, "AssignedNotify"));

    HSQLiteDatabase db;
    // Opened apart from system_, so the checks below hold only if the conversion has written its
    // changes to the file.
    ASSERT_TRUE(db.Open(PersonalPath(ann_).c_str(), 1));
    HObject* root = db.GetRootObject("personal");
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(nullptr, root->GetObject("Customer"));
    EXPECT_EQ(nullptr, root->GetObject("Post"));
    HValue key;
    // The WorkSpaces map is keyed by the workspace's ID as an integer, not as text.
    key.SetInt(static_cast<int32_t>(wid_));
    HObject* entry = ToMap(root->GetObject("WorkSpaces"))->Find(key);
    ASSERT_NE(nullptr, entry);
    ASSERT_NE(nullptr, entry->GetObject("Customer"));
    // The markers differ, 1 for Customer and 2 for Post, so swapped or newly made empty objects
    // would fail here.
    EXPECT_EQ(1, entry->GetObject("Customer")->GetProperty("Marker").GetInt());
    EXPECT_EQ(2, entry->GetObject("Post")->GetProperty("Marker").GetInt());
    HObject* exportMail = root->GetObject(("mail" + std::to_string(aids_[1])).c_str())->GetObject("ExportMail");
    std::string iids;
    for (HObject* condition : GetCollectionMembers(exportMail->GetObject("Conditions")))
        iids += Prop(condition, "IID") + ";";
    // One string checks three things: "aid" became "ACID", "Subject" kept its name, and the two
    // conditions kept their number and order.
    EXPECT_EQ("ACID;Subject;", iids);
    db.Close();
}

}  // namespace
