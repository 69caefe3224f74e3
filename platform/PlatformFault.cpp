/*
 * Counts the passes of named steps and compares each pass with a list of arms that make the step
 * fail or end the process. One state object behind one mutex holds arms, settings, counters and
 * watcher. It is filled from the environment at first use, unless ArmFaults has run before, and
 * each ArmFaults call replaces arms and settings. Points and steps share the counters kept by
 * name.
 */
#include "PlatformFault.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unistd.h>
#include <vector>

// Defined (true) only by the object the test programs link in
// (program/TestSeams.cpp). The installed program leaves it undefined, and a
// weak reference to nothing has the address zero.
extern "C" {
extern const bool lr_test_seams __attribute__((weak));
}

namespace platform {

// The address is tested first, because reading the variable when nothing defines it would go
// through a null address.
bool TestSeamsLinked() { return &lr_test_seams != nullptr && lr_test_seams; }

namespace {

struct Arm {
    std::string point;
    int pass = 1;
    bool kill = true;
};

struct State {
    std::mutex lock;
    bool loaded = false;
    std::vector<Arm> arms;
    // The transparent comparison lets a lookup use a string_view without building a string.
    std::map<std::string, int32_t, std::less<>> settings;
    FaultWatcher watcher;
    std::map<std::string, int, std::less<>> passes;
    int anyPasses = 0;
};

State& TheState()
{
    static State state;
    return state;
}

void Parse(std::string_view arming, State& state)
{
    std::vector<Arm>& arms = state.arms;
    arms.clear();
    state.settings.clear();
    while (!arming.empty()) {
        size_t comma = arming.find(',');
        std::string_view item = arming.substr(0, comma);
        arming = comma == std::string_view::npos ? std::string_view() : arming.substr(comma + 1);
        if (item.empty())
            continue;
        size_t equals = item.find('=');
        if (equals != std::string_view::npos) {
            state.settings[std::string(item.substr(0, equals))] =
                std::atoi(std::string(item.substr(equals + 1)).c_str());
            continue;
        }
        Arm arm;
        size_t colon = item.rfind(':');
        if (colon != std::string_view::npos) {
            // Any suffix other than "fail" leaves the arm killing.
            arm.kill = item.substr(colon + 1) != "fail";
            item = item.substr(0, colon);
        }
        size_t at = item.rfind('@');
        if (at != std::string_view::npos) {
            arm.pass = std::atoi(std::string(item.substr(at + 1)).c_str());
            item = item.substr(0, at);
        }
        arm.point = std::string(item);
        arms.push_back(arm);
    }
}

void LoadFromEnvironment(State& state)
{
    if (state.loaded)
        return;
    state.loaded = true;
    if (!TestSeamsLinked())
        return;
    if (const char* arming = std::getenv("LR_FAULT"))
        Parse(arming, state);
}

void Trace(const char* name)
{
    const char* file = TestSeamsLinked() ? std::getenv("LR_FAULT_TRACE") : nullptr;
    if (!file || !*file)
        return;
    // Closed at once, so that the name has left the stdio buffer before an arm kills the process
    // in this same pass.
    if (FILE* out = std::fopen(file, "a")) {
        std::fprintf(out, "%s\n", name);
        std::fclose(out);
    }
}

// sweep: the pass counts for "*", matches it and is traced.
bool Pass(const char* name, std::initializer_list<int64_t> details, bool sweep)
{
    State& state = TheState();
    FaultWatcher watcher;
    bool failed = false;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        LoadFromEnvironment(state);
        if (sweep)
            Trace(name);
        // Counted before the comparison, so the first pass is number 1 and an arm with pass 0
        // never matches.
        int pass = ++state.passes[name];
        int any = sweep ? ++state.anyPasses : 0;
        for (const Arm& arm : state.arms) {
            bool matches = arm.point == "*" ? sweep && any == arm.pass : (arm.point == name && pass == arm.pass);
            if (!matches)
                continue;
            // The process ends with the lock held and the watcher not called; 137 is 128 plus the
            // number of SIGKILL.
            if (arm.kill) {
                ::kill(::getpid(), SIGKILL);
                ::_exit(137);
            }
            failed = true;
            break;
        }
        // Copied under the lock and called after it is released: the mutex is not recursive, and a
        // watcher may call ArmFaults or FaultPasses itself.
        watcher = state.watcher;
    }
    if (watcher)
        watcher(name, std::span<const int64_t>(details.begin(), details.size()));
    return failed;
}

}  // namespace

bool FaultPoint(const char* name, std::initializer_list<int64_t> details) { return Pass(name, details, true); }

bool FaultStep(const char* name, std::initializer_list<int64_t> details) { return Pass(name, details, false); }

int32_t FaultSetting(const char* name, int32_t fallback)
{
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    LoadFromEnvironment(state);
    auto it = state.settings.find(std::string_view(name));
    return it == state.settings.end() ? fallback : it->second;
}

void WatchFaults(FaultWatcher watcher)
{
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.watcher = std::move(watcher);
}

void ArmFaults(std::string_view arming)
{
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    // Keeps a later first pass from loading the environment over this arming.
    state.loaded = true;
    Parse(arming, state);
    state.passes.clear();
    state.anyPasses = 0;
}

int FaultPasses(std::string_view name)
{
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (name == "*")
        return state.anyPasses;
    auto it = state.passes.find(name);
    return it == state.passes.end() ? 0 : it->second;
}

}  // namespace platform
