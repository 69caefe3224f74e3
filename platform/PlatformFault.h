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
//
// A finer step inside a job (one object of a commit written, one mail of a
// bulk run sent, one tree copied) calls FaultStep instead: it is armed by
// its own name and seen by the watcher like a point, but "*" neither counts
// nor matches it and it is not traced, so a sweep stays on the job's own
// points.
//
// "<name>=<number>" in the same arming text sets a tuning number (how many
// records a data file holds, how many deletions a call makes) that
// FaultSetting hands out in place of the built-in one, so that a test
// reaches a limit with a handful of records.
//
// A test binary may also watch every point and step passed (WatchFaults):
// its function gets the name and the ids the job passed with it, and may
// throw to end the job right there, or move the held program clock to
// show a slow run.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// True when the step just done must be reported as failed (":fail").
// Kills the process when the point is armed with ":kill". details are the
// ids of what the step worked on, for the watcher.
bool FaultPoint(const char* name, std::initializer_list<int64_t> details = {});

// The same for a finer step, which "*" and the trace leave out.
bool FaultStep(const char* name, std::initializer_list<int64_t> details = {});

// The number armed as "<name>=<number>", or fallback when none is.
int32_t FaultSetting(const char* name, int32_t fallback);

// Called at every point and step passed, outside the seam's own lock; an
// empty function stops the watching. Arming again keeps the watcher.
using FaultWatcher = std::function<void(std::string_view name, std::span<const int64_t> details)>;
void WatchFaults(FaultWatcher watcher);

// True only in a program made for the tests (it links program/TestSeams.cpp):
// only there do LR_FAULT, LR_FAULT_TRACE and LR_LOCK_TRACE in the
// environment arm anything. The installed program ignores them: a web
// server passes no such variable from a request, and the installation's own
// environment cannot arm them either.
bool TestSeamsLinked();

// Arms points for this process, replacing what LR_FAULT or an earlier call
// armed; an empty text disarms everything. Counters start again at zero.
void ArmFaults(std::string_view arming);

// How often the named point ("*": any point) was passed since the points
// were last armed.
int FaultPasses(std::string_view name);

}  // namespace platform
