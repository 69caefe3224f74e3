/*
 * Drives the fault points with short arming texts and judges them by return values, pass counts,
 * settings and what a watcher records. Arming, counts and watcher are state of the whole process,
 * so tests that arm faults in this process end with an empty text to leave nothing for the next
 * one. The killing fault runs in a forked child, because it takes its process with it.
 */
#include "platform/PlatformFault.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>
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
    // The entries count separately: the second call is pass 2 of a.step but only pass 2 of 4 for
    // the star entry. Calls 3 and 5 show that neither entry fires again after its pass.
    platform::ArmFaults("a.step@2:fail,*@4:fail");
    EXPECT_FALSE(platform::FaultPoint("a.step"));
    EXPECT_TRUE(platform::FaultPoint("a.step"));
    EXPECT_FALSE(platform::FaultPoint("a.step"));
    EXPECT_TRUE(platform::FaultPoint("b.step"));  // fourth point of any name
    EXPECT_FALSE(platform::FaultPoint("b.step"));
    platform::ArmFaults("");
}

TEST(PlatformFault, StepsAreArmedByNameButLeftOutOfTheSweep)
{
    platform::ArmFaults("*@2:fail");
    EXPECT_FALSE(platform::FaultStep("s.step"));
    EXPECT_FALSE(platform::FaultPoint("a.step"));
    EXPECT_FALSE(platform::FaultStep("s.step"));
    EXPECT_TRUE(platform::FaultPoint("a.step"));  // the second point: steps do not count
    EXPECT_EQ(platform::FaultPasses("*"), 2);
    EXPECT_EQ(platform::FaultPasses("s.step"), 2);
    // Arming starts the counts over: s.step has already passed twice here, yet its next pass
    // counts as the first and does not fire.
    platform::ArmFaults("s.step@2:fail");
    EXPECT_FALSE(platform::FaultStep("s.step"));
    EXPECT_TRUE(platform::FaultStep("s.step"));
    platform::ArmFaults("");
}

TEST(PlatformFault, SettingsComeFromTheArmingText)
{
    // An entry with "=" is a setting, one with ":" a fault; without "@" the fault fires at the
    // first pass.
    platform::ArmFaults("rows.per-file=3,a.step:fail,neg=-1");
    EXPECT_EQ(platform::FaultSetting("rows.per-file", 1000), 3);
    EXPECT_EQ(platform::FaultSetting("neg", 0), -1);
    EXPECT_EQ(platform::FaultSetting("other", 1000), 1000);
    EXPECT_TRUE(platform::FaultPoint("a.step"));
    platform::ArmFaults("");
    EXPECT_EQ(platform::FaultSetting("rows.per-file", 1000), 1000);
}

TEST(PlatformFault, TheWatcherSeesNamesAndDetailsAndMayStopTheJob)
{
    platform::ArmFaults("");
    std::vector<std::string> seen;
    // The lambda holds a reference to the local vector, so it has to be taken out before this test
    // returns.
    platform::WatchFaults([&](std::string_view name, std::span<const int64_t> details) {
        std::string line(name);
        for (int64_t d : details)
            line += " " + std::to_string(d);
        seen.push_back(line);
        if (name == "stop.here")
            throw std::runtime_error("stopped");
    });
    platform::FaultPoint("a.step", {1, 2});
    platform::FaultStep("b.step");
    platform::ArmFaults("a.step:fail");  // arming again keeps the watcher
    EXPECT_TRUE(platform::FaultPoint("a.step", {3}));
    // The watcher's exception passes out through FaultStep. The name was stored before the throw,
    // so it still appears in the expected list.
    EXPECT_THROW(platform::FaultStep("stop.here"), std::runtime_error);
    platform::WatchFaults(nullptr);
    platform::FaultPoint("c.step");
    platform::ArmFaults("");
    EXPECT_EQ((std::vector<std::string>{"a.step 1 2", "b.step", "a.step 3", "stop.here"}), seen);
}

TEST(PlatformFault, KillEndsTheProcessAtThePoint)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With no action after the pass number the point kills. The first call passes, the second
        // must not return.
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
