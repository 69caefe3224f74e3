/*
 * Builds an installation on disk through a database handle of its own, closes that, and then
 * reaches the same file through an application object. The object answers questions about the
 * log-in, storage id and workspace from plain fields and passes other names on to the real system
 * object. The fixture's SetUp ends with Reopen, so a test starts on committed data with no
 * arguments set. A test then fills arguments, sets the fields, runs its job and calls Reopen
 * before looking at the files.
 */
#pragma once
// An application object over a scratch installation: the system database
// "lr" with one workspace and three users, the address book of that
// workspace created as a new workspace gets it, request arguments a test
// fills, and a log-in, a storage id and a current workspace view that a
// test sets.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "addressbook/CustomerClasses.h"
#include "addressbook/CustomerDatabase.h"
#include "app/AppClasses.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "core/HException.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HVector.h"
#include "objdb/HNamedItems.h"
#include "objdb/HSQLiteDatabase.h"
#include "system/SystemAccess.h"
#include "system/SystemClasses.h"
#include "tests/system/SystemTestSupport.h"
#include "platform/PlatformFault.h"
#include "program/Wiring.h"

namespace abtest {

// A new free item definition of that type and name at the end of items.
inline HObject* NewItem(HObject* items, const char* type, const char* name)
{
    HObject* item = CreateStoredObject("Object", items);
    ToCollection(items)->Add(ToPersist(item));
    item->SetPropertyCString("Type", type);
    item->SetPropertyCString("Name", name);
    return item;
}

// The texts of a record's stored values of one item, in order.
inline std::vector<std::string> ItemValueTexts(HObject* record, uint32_t itemId)
{
    std::vector<std::string> out;
    HValue key;
    // The map is keyed by signed 32-bit integers, so the id is converted before the lookup.
    key.SetInt(static_cast<int32_t>(itemId));
    HObject* map = record->GetObject("Items");
    HVector* list = map != nullptr ? ToVector(ToMap(map)->Find(key)) : nullptr;
    // A record without an Items map, or without a list for this id, leaves list null and the
    // result empty.
    for (int i = 0; list != nullptr && i < list->GetCount(); ++i)
        out.push_back(list->GetAt(i).GetText().GetText());
    return out;
}

class TestLRSystem : public HLRSystem {
public:
    HObject* GetObject(const char* name) override
    {
        if (name != nullptr && strcasecmp(name, "Users") == 0) {
            // Looked up from the root on each call, so no user list pointer is kept across a
            // Close.
            HObject* root = HLRSystem::GetObject("lr");
            return root != nullptr ? root->GetObject("UserList") : nullptr;
        }
        if (name != nullptr && strcasecmp(name, "WorkSpace") == 0)
            return workspaceView;
        return HLRSystem::GetObject(name);
    }
    const HValue& GetProperty(const char* name) override
    {
        if (name != nullptr && strcasecmp(name, "StorageID") == 0)
            return answer.SetInt(static_cast<int32_t>(storage));
        return HLRSystem::GetProperty(name);
    }
    bool IsLoggedIn() override { return login != 0; }
    uint32_t GetCurrentUID() override { return login; }
    HObject* GetCurrentUser() override
    {
        // Goes through the override above, so the log-in is matched against the stored users; 0
        // means nobody is logged in.
        HCollection* users = ToCollection(GetObject("Users"));
        return login == 0 || users == nullptr ? nullptr : users->GetObjectByOID(login);
    }

    uint32_t login = 0;
    uint32_t storage = 0;
    // Not owned. While it is null a request for WorkSpace yields null and does not fall back to
    // the base class.
    HObject* workspaceView = nullptr;
    HValue answer;
};

class AddressBookTest : public systest::UserDirTest {
protected:
    explicit AddressBookTest(const std::string& prefix = "lr-addressbook") : systest::UserDirTest(prefix) {}

    void SetUp() override
    {
        systest::UserDirTest::SetUp();
        RegisterSystemClasses();
        RegisterAppClasses();
        RegisterCustomerClasses();
        SetRequestArguments(&arguments_);
        {
            // The block ends this handle's life before the application object opens the same file.
            HSQLiteDatabase db;
            ASSERT_TRUE(db.Create(Data("lr.odbx").c_str(), 3));
            HPersist* root = db.CreateObject("Object");
            ASSERT_EQ(1, db.SetRootObject("lr", root));
            HObject* spaces = GetChildObject(root, "WorkSpaces", kInterfaceCollection, "List");
            HPersist* space = db.CreateObject("Object");
            ToCollection(spaces)->Add(space);
            space->SetPropertyCString("Name", "Sales");
            HObject* users = GetChildObject(root, "UserList", kInterfaceCollection, "List");
            for (const char* name : {"Ann", "Bob", "Cat"}) {
                HPersist* user = db.CreateObject("Object");
                ToCollection(users)->Add(user);
                user->SetPropertyCString("Name", name);
                uids_.push_back(user->GetOID());
            }
            // Read while the database is open: the number is still good once the object behind
            // space is gone.
            wid_ = space->GetOID();
            ASSERT_TRUE(db.Commit(1));
            db.Close();
        }
        system_ = std::make_unique<TestLRSystem>();
        WireApplicationObject(*system_);
        system_->SetServerObject(&server_);
        server_.post = true;
        ASSERT_TRUE(system_->SetDatabaseMode("lr", HDatabaseEntry::kReadWrite));
        CreateCustomerDatabases(GetWorkSpace(wid_));
        Reopen();
    }
    void TearDown() override
    {
        platform::ArmFaults("");
        system_->Close();
        system_.reset();
        // Withdraws the pointer to arguments_, which dies with the fixture.
        SetRequestArguments(nullptr);
        systest::UserDirTest::TearDown();
    }

    // Commits what the run wrote and starts a new run.
    void Reopen()
    {
        // Commit has to precede Close for the run's changes to be kept. The fields login, storage
        // and workspaceView keep their values, so a view from the former run must be set anew.
        system_->Commit();
        system_->Close();
        arguments_.RemoveAll();
    }
    // Fills the registered object in place; call it after Reopen, which empties the arguments.
    void Arg(const char* name, const char* value) { arguments_.AddNew(name)->value.SetCString(value); }
    void Arg(const char* name, int32_t value) { arguments_.AddNew(name)->value.SetInt(value); }

    // With wid_ 7 and name "A" this is Data("ws7/A.odbx").
    std::string WsFile(const std::string& name) const { return Data("ws" + std::to_string(wid_) + "/" + name + ".odbx"); }

    // The answer of sqlite3's own integrity check of a file.
    static std::string IntegrityCheck(const std::string& path)
    {
        // The quotes keep spaces in the path together, but the path itself must hold no single
        // quote. Errors join the output, so a failing command is not mistaken for silence; a sound
        // file gives "ok" and a newline.
        const std::string command = "sqlite3 '" + path + "' 'PRAGMA integrity_check' 2>&1";
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[256];
            while (fgets(buffer, sizeof buffer, pipe) != nullptr)
                out += buffer;
            pclose(pipe);
        }
        return out;
    }

    HProperties arguments_;
    systest::TestServer server_;
    std::unique_ptr<TestLRSystem> system_;
    uint32_t wid_ = 0;
    // In the order Ann, Bob, Cat: login = uids_[1] logs Bob in.
    std::vector<uint32_t> uids_;
};

}  // namespace abtest
