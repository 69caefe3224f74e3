#include "platform/PlatformFault.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(PlatformFault, UnarmedPointsOnlyCount)
{
    platform::ArmFaults("");
    EXPECT_FALSE(platform::FaultPoint("a.step"));
    EXPECT_FALSE(platform::FaultPoint("a.step"));
    EXPECT_FALSE(platform::FaultPoint("b.step"));
    EXPECT_EQ(platform::FaultPasses("a.step"), 2);
    EXPECT_EQ(platform::FaultPasses("*"), 3);
    EXPECT_EQ(platform::FaultPasses("c.step"), 0);
}

TEST(PlatformFault, FailFiresAtTheChosenPassOnly)
{
    platform::ArmFaults("a.step@2:fail,*@4:fail");
    EXPECT_FALSE(platform::FaultPoint("a.step"));
    EXPECT_TRUE(platform::FaultPoint("a.step"));
    EXPECT_FALSE(platform::FaultPoint("a.step"));
    EXPECT_TRUE(platform::FaultPoint("b.step"));  // fourth point of any name
    EXPECT_FALSE(platform::FaultPoint("b.step"));
    platform::ArmFaults("");
}

TEST(PlatformFault, KillEndsTheProcessAtThePoint)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::ArmFaults("a.step@2");
        platform::FaultPoint("a.step");
        platform::FaultPoint("a.step");
        _exit(0);  // not reached when the point kills
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

}  // namespace
