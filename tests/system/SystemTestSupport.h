#pragma once
// Shared pieces of the system-object tests: a scratch user data directory
// with the application's folder names, a server whose request flags a test
// sets, and a system object whose database entries a test supplies.

#include <gtest/gtest.h>

#include <string>

#include "core/HException.h"
#include "core/HServer.h"
#include "system/HSystem.h"
#include "system/SystemDirectories.h"
#include "tests/TestSupport.h"

namespace systest {

class TestServer : public HServer {
public:
    const HRequest& GetRequest() const override
    {
        m_facts.post = post;
        m_facts.cloud = cloud;
        return m_facts;
    }
    bool post = false;
    bool cloud = false;

private:
    mutable HRequest m_facts;
};

class TestSystem : public HSystem {
public:
    HDatabaseEntry* FindDatabase(const char* name) override
    {
        return entry != nullptr && name != nullptr && std::string(name) == entry->name ? entry : nullptr;
    }
    HDatabaseEntry* entry = nullptr;
};

// A user data directory (dir_ + "/") with the folders lr/data and lr/tmp,
// and the application's folder names; both are forgotten afterwards.
class UserDirTest : public lrtest::ScratchDirTest {
protected:
    explicit UserDirTest(const std::string& prefix) : lrtest::ScratchDirTest(prefix) {}

    void SetUp() override
    {
        lrtest::ScratchDirTest::SetUp();
        std::filesystem::create_directories(dir_ + "/lr/data");
        std::filesystem::create_directories(dir_ + "/lr/tmp");
        SetUserDataDirectory((dir_ + "/").c_str());
        SetUserSubdirectoryNames("lr/data", "lr/file", "lr/session", "lr/tmp", "lr/log", "lr/thumbnail");
    }
    void TearDown() override
    {
        SetUserDataDirectory("");
        SetUserSubdirectoryNames(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    std::string Data(const std::string& name) const { return dir_ + "/lr/data/" + name; }
};

// The code of the HServerException that call throws; 0 when none.
template <class F>
int ThrownCode(F call)
{
    try {
        call();
    } catch (const HToolsException& e) {
        return e.GetCode();
    }
    return 0;
}

}  // namespace systest
