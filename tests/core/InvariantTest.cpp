// The invariant macros: the two forms a broken invariant takes (report and
// raise the damage error in the shipped build, stop at file and line in the
// sanitizer and fuzz builds), and which one this build has.

#include "core/Invariant.h"

#include <gtest/gtest.h>

#include <string>

#include "core/ErrorCodes.h"
#include "core/HException.h"

namespace {

using platform::InvariantBroken;
using platform::InvariantMode;

// File, line and condition are passed in by hand, so the whole output can be compared exactly,
// whatever mode this build uses.
TEST(InvariantTest, TheReportFormWritesFileLineAndConditionAndReturns)
{
    // Capturing has to begin before the call. The comparison after it is reached only because the
    // report form returns.
    testing::internal::CaptureStderr();
    InvariantBroken(InvariantMode::kReport, "heap.cpp", 12, "block != m_freeHead");
    EXPECT_EQ("heap.cpp:12: invariant broken: block != m_freeHead\n", testing::internal::GetCapturedStderr());
}

TEST(InvariantTest, TheAbortFormStopsAtFileAndLine)
{
    // The death test runs the call in a child process, so the abort does not end the test run. The
    // second argument is a regular expression, hence the escaped dot.
    EXPECT_DEATH(InvariantBroken(InvariantMode::kAbort, "heap.cpp", 12, "block != m_freeHead"),
                 "heap\\.cpp:12: invariant broken: block != m_freeHead");
}

TEST(InvariantTest, AnInvariantThatHoldsCostsOneEvaluationAndSaysNothing)
{
    int evaluated = 0;
    auto holds = [&] {
        ++evaluated;
        return true;
    };
    testing::internal::CaptureStderr();
    // True from LR_BROKEN means the condition failed, so a condition that holds gives false.
    EXPECT_FALSE(LR_BROKEN(holds()));
    LR_INVARIANT(holds());
    LR_INVARIANT_OR(holds(), HToolsException(ToolsError::NotImplemented));
    // Three macros, one call of the lambda each. A macro that expanded its condition twice would
    // push this above 3, and would repeat side effects in real conditions.
    EXPECT_EQ(3, evaluated);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

#if defined(LR_ASSERTS) && LR_ASSERTS

TEST(InvariantTest, ThisBuildStopsAtABrokenInvariant)
{
    EXPECT_EQ(InvariantMode::kAbort, platform::kInvariantMode);
    const int count = 101;
    // The line number is matched as a pattern, so code can move without breaking the test.
    EXPECT_DEATH(LR_INVARIANT(count <= 100), "InvariantTest\\.cpp:[0-9]+: invariant broken: count <= 100");
    EXPECT_DEATH(LR_INVARIANT_OR(count <= 100, HToolsException(ToolsError::NotImplemented)),
                 "invariant broken: count <= 100");
    EXPECT_DEATH((void)LR_BROKEN(count <= 100), "invariant broken: count <= 100");
}

#else

TEST(InvariantTest, ThisBuildReportsABrokenInvariantAsTheDamageError)
{
    EXPECT_EQ(InvariantMode::kReport, platform::kInvariantMode);
    const int count = 101;
    testing::internal::CaptureStderr();
    int cause = 0;
    try {
        LR_INVARIANT(count <= 100);
    } catch (const HFileException& e) {
        cause = e.GetCause();
    }
    EXPECT_EQ(kFileErrorInvalidFile, cause);
    int code = 0;
    try {
        // The _OR form raises the exception given as its second argument in place of the damage
        // error.
        LR_INVARIANT_OR(count <= 100, HToolsException(ToolsError::NotImplemented));
    } catch (const HToolsException& e) {
        code = e.GetCode();
    }
    EXPECT_EQ(ToolsError::NotImplemented, code);
    // LR_BROKEN reports as well but does not throw, so the caller decides how to go on.
    EXPECT_TRUE(LR_BROKEN(count <= 100));
    const std::string said = testing::internal::GetCapturedStderr();
    // Each one named where it broke: never silent.
    size_t lines = 0;
    // Searching again from at + 1 steps past the match just found. The three broken macros above
    // must leave three reports.
    for (size_t at = said.find("InvariantTest.cpp:"); at != std::string::npos; at = said.find("InvariantTest.cpp:", at + 1))
        ++lines;
    EXPECT_EQ(3u, lines) << said;
    EXPECT_NE(std::string::npos, said.find(": invariant broken: count <= 100\n"));
}

#endif

}  // namespace
