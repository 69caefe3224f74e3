#pragma once
// A general system object over one scratch heap-file database: its root is
// "lr", a stored "Object" stands for "personal", a stored "List" for
// "Users"; the logged-in user is whatever the test sets. The request time is
// pinned so stamps and file names are known.

#include <gtest/gtest.h>

#include <string>

#include "core/FileSystem.h"
#include "core/HDateTime.h"
#include "core/HValue.h"
#include "objdb/HCollection.h"
#include "objdb/HOdbDatabase.h"
#include "objdb/HTarget.h"
#include "system/HGeneralSystem.h"
#include "tests/system/SystemTestSupport.h"
#include "program/Wiring.h"

namespace apptest {

class TestGeneralSystem : public HGeneralSystem {
public:
    HObject* GetObject(const char* name) override
    {
        const std::string n = name != nullptr ? name : "";
        if (n == "lr")
            return lr;
        if (n == "personal")
            return personal;
        if (n == "Users")
            return users;
        return nullptr;
    }
    HObject* GetCurrentUser() override { return currentUser; }

    HObject* lr = nullptr;
    HObject* personal = nullptr;
    HObject* users = nullptr;
    HObject* currentUser = nullptr;
};

// 2024-01-31 09:05:07 local time.
inline int32_t PinnedTime()
{
    HDateTime when;
    when.Set(2024, 1, 31, 9, 5, 7, 0);
    return when.GetTimeStamp();
}

class AppSystemTest : public systest::UserDirTest {
protected:
    explicit AppSystemTest(const std::string& prefix) : systest::UserDirTest(prefix) {}

    void SetUp() override
    {
        systest::UserDirTest::SetUp();
        FreezeCurrentTimeStamp(PinnedTime());
        system_ = std::make_unique<TestGeneralSystem>();
        WireSystemObject(*system_);
        system_->SetServerObject(&server_);
        ASSERT_TRUE(db_.Create((dir_ + "/lr/data/lr.odbx").c_str(), 3));
        system_->lr = db_.GetRoot();
        system_->personal = db_.CreateObject("Object");
        system_->users = db_.CreateObject("List");
        // Members are only accepted by lists that are stored themselves.
        db_.GetRoot()->SetObject("PersonalRoot", system_->personal);
        db_.GetRoot()->SetObject("UserList", system_->users);
    }
    void TearDown() override
    {
        system_.reset();
        db_.Close();
        SetCurrentTimeStamp(0);
        systest::UserDirTest::TearDown();
    }

    // A stored user with that name in "Users".
    HObject* AddUser(const char* name)
    {
        HPersist* user = db_.CreateObject("Object");
        user->SetPropertyCString("Name", name);
        static_cast<HCollection*>(system_->users->GetInterface(kInterfaceCollection))->Add(user);
        return user;
    }

    systest::TestServer server_;
    HOdbDatabase db_;
    std::unique_ptr<TestGeneralSystem> system_;
};

}  // namespace apptest
