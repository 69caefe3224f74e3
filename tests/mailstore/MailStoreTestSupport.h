#pragma once
// A mail-store fixture: the application object over a scratch user data
// directory whose system database "lr" holds one workspace, written in a
// POST request (so that a commit writes), with a log-in and a workspace
// view that the test sets.

#include <gtest/gtest.h>
#include <strings.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/AppClasses.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "core/HException.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailServerConfig.h"
#include "mailstore/MailStoreClasses.h"
#include "mailstore/MailSystemCreate.h"
#include "objdb/HCollection.h"
#include "objdb/HNamedItems.h"
#include "objdb/HSQLiteDatabase.h"
#include "system/SystemAccess.h"
#include "system/SystemClasses.h"
#include "tests/system/SystemTestSupport.h"
#include "program/Wiring.h"

namespace mailstoretest {

// The index records of one of an application's lists ("Received", "Sent"
// ... maps of "mindex"), read through the map's row set as a list page
// reads them.
inline std::vector<HObject*> ListedMails(HObject* map)
{
    std::vector<HObject*> out;
    HObject* rowSet = map != nullptr ? map->GetObject("RowSet") : nullptr;
    if (rowSet == nullptr)
        return out;
    HValue rows;
    rows.SetInt(1000);
    rowSet->SetProperty("HID", HValue());
    rowSet->SetProperty("Head", HValue());
    rowSet->SetProperty("Rows", rows);
    HIterator* it = ToCollection(rowSet)->GetIterator();
    while (it != nullptr && it->HasNext())
        if (HObject* index = it->GetNext(); index != nullptr)
            out.push_back(index);
    return out;
}

class TestLRSystem : public HLRSystem {
public:
    bool IsLoggedIn() override { return uid != 0; }
    uint32_t GetCurrentUID() override { return uid; }
    HObject* GetCurrentUser() override
    {
        HObject* users = uid != 0 ? GetObject("Users") : nullptr;
        return users != nullptr ? static_cast<HCollection*>(users->GetInterface(kInterfaceCollection))->GetObjectByOID(uid)
                                : nullptr;
    }
    HObject* GetObject(const char* name) override
    {
        if (view != nullptr && name != nullptr && strcasecmp(name, "WorkSpace") == 0)
            return view;
        // The users of these tests live in the system database.
        if (name != nullptr && strcasecmp(name, "Users") == 0) {
            HObject* root = HLRSystem::GetObject("lr");
            return root != nullptr ? GetChildObject(root, "TestUsers", kInterfaceCollection, "List") : nullptr;
        }
        return HLRSystem::GetObject(name);
    }
    uint32_t uid = 0;
    HObject* view = nullptr;
};

class MailStoreTest : public systest::UserDirTest {
protected:
    explicit MailStoreTest(const std::string& prefix = "lr-mailstore") : systest::UserDirTest(prefix) {}

    void SetUp() override
    {
        systest::UserDirTest::SetUp();
        RegisterSystemClasses();
        RegisterAppClasses();
        RegisterMailStoreClasses();
        SetRequestArguments(&arguments_);
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Create(Data("lr.odbx").c_str(), 3));
        HPersist* root = db.CreateObject("Object");
        ASSERT_EQ(1, db.SetRootObject("lr", root));
        ASSERT_TRUE(db.Commit(1));
        db.Close();
        server_.post = true;
        system_ = std::make_unique<TestLRSystem>();
        WireApplicationObject(*system_);
        system_->SetServerObject(&server_);
        Reopen();
        HObject* list = GetWorkSpaceList();
        workspace_ = CreateStoredObject("Object", list);
        static_cast<HCollection*>(list->GetInterface(kInterfaceCollection))
            ->Add(static_cast<HPersist*>(workspace_->GetInterface(kInterfacePersist)));
        wid_ = workspace_->GetOID();
    }
    void TearDown() override
    {
        system_->Close();
        system_.reset();
        SetRequestArguments(nullptr);
        systest::UserDirTest::TearDown();
    }

    // Commits and closes the run, then opens "lr" read-write again.
    void CommitAndReopen()
    {
        system_->Commit();
        Reopen();
    }
    void Reopen()
    {
        system_->Close();
        system_->SetDatabaseMode("lr", HDatabaseEntry::kReadWrite);
    }
    HObject* Workspace() { return GetWorkSpace(wid_); }
    // A stored user of that name; its UID.
    uint32_t AddUser(const char* name)
    {
        HObject* users = system_->GetObject("Users");
        HObject* user = CreateStoredObject("Object", users);
        user->SetPropertyCString("Name", name);
        static_cast<HCollection*>(users->GetInterface(kInterfaceCollection))
            ->Add(static_cast<HPersist*>(user->GetInterface(kInterfacePersist)));
        return user->GetOID();
    }
    uint32_t NewApplication(const char* name = "サポート")
    {
        return CreateMailSystem(Workspace(), name, 1, "");
    }
    // The text of the request argument name ("" when absent).
    std::string Argument(const char* name)
    {
        const HValue& value = system_->GetProperty(name);
        return value.GetText().GetText();
    }

    HProperties arguments_;
    systest::TestServer server_;
    std::unique_ptr<TestLRSystem> system_;
    HObject* workspace_ = nullptr;
    uint32_t wid_ = 0;
};

// The same, with "mailserver.ini" and "lr.ini" read from the user data
// directory's parent folder of the test (dir_), where a test writes them.
class MailConfigDirTest : public MailStoreTest {
protected:
    void SetUp() override
    {
        MailStoreTest::SetUp();
        SetMailConfigDirectory((dir_ + "/").c_str());
    }
    void TearDown() override
    {
        SetMailConfigDirectory(nullptr);
        MailStoreTest::TearDown();
    }
    void WriteIni(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }
};

template <class F>
int Code(F&& call)
{
    try {
        call();
    } catch (const HToolsException& e) {
        return e.GetCode();
    }
    return 0;
}

}  // namespace mailstoretest
