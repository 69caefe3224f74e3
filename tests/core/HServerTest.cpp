/*
 * Checks the current server that the whole process shares: the default object serves until
 * SetServer names another, and GetServer throws once it is set to null.
 */
#include "core/HServer.h"

#include <gtest/gtest.h>

#include "core/HException.h"

namespace {

// Puts the default server back whatever a test did.
class HServerTest : public ::testing::Test {
protected:
    // Runs after a failed test too. Without it the null server would stay for later tests in the
    // same process.
    void TearDown() override { SetServer(&GetDefaultServer()); }
};

TEST_F(HServerTest, DefaultServerServesUntilAnotherIsSet)
{
    HServer& server = GetServer();
    EXPECT_EQ(&server, &GetDefaultServer());
    EXPECT_STREQ(server.GetProgramName().GetText(), "lr.exe");
    ASSERT_EQ(server.GetScriptNames().GetCount(), 1u);
    HPosition pos = server.GetScriptNames().GetHeadPosition();
    EXPECT_STREQ(server.GetScriptNames().GetNext(pos)->GetText(), "lr.cgi");
    EXPECT_TRUE(server.GetHttpProxy().IsEmpty());
    EXPECT_FALSE(server.IsFtsDebug());
}

TEST_F(HServerTest, SetServerAndMissingServer)
{
    HServer custom;
    custom.SetHttpProxy("http://proxy.example:8080");
    custom.SetFtsDebug(true);
    SetServer(&custom);
    // The same address comes back: SetServer keeps no copy, so the object must live as long as it
    // is set.
    EXPECT_EQ(&GetServer(), &custom);
    EXPECT_STREQ(GetServer().GetHttpProxy().GetText(), "http://proxy.example:8080");
    EXPECT_TRUE(GetServer().IsFtsDebug());

    SetServer(nullptr);
    try {
        GetServer();
        FAIL() << "no exception";
    } catch (const HServerException& e) {
        EXPECT_EQ(e.GetCode(), ServerError::ObjectNotFound);
    }
}

}  // namespace
