// Named fault points: the one seam through which tests stop a job at a
// chosen step or make that step fail, in the real program as well as in a
// test binary.
//
// A job calls FaultPoint("area.step") right after each step whose effect
// must survive (a commit, a file moved into place, a server told to delete).
// Nothing happens unless a test armed the point:
//
//   LR_FAULT="<point>[@<n>][:kill|:fail][,...]"   in the environment, or
//   ArmFaults("<same text>")                     inside a test binary.
//
// ":kill" (the default) ends the process with SIGKILL at the n-th pass of
// the point (n defaults to 1): no destructor, no flush, like a power cut
// for everything not yet on disk. ":fail" makes FaultPoint return true at
// the n-th pass, and the caller reports that step as failed with its own
// error. "*" as the point name matches every point, so "*@7" kills at the
// seventh point passed, whatever it is: a sweep over a whole run.
//
// LR_FAULT_TRACE="<file>" appends the name of every point passed to that
// file, one a line, so that a test can learn how many points a run has
// and then kill it at each of them in turn.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// True when the step just done must be reported as failed (":fail").
// Kills the process when the point is armed with ":kill".
bool FaultPoint(const char* name);

// Arms points for this process, replacing what LR_FAULT or an earlier call
// armed; an empty text disarms everything. Counters start again at zero.
void ArmFaults(std::string_view arming);

// How often the named point ("*": any point) was passed since the points
// were last armed.
int FaultPasses(std::string_view name);

}  // namespace platform
