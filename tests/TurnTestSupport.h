#pragma once
// Forked processes for tests of waits between processes: a child that runs
// a job on the test's go and reports its result, counters such processes
// share, a stream of them taking turns, a bounded wait for a state, and the
// ticket count of a turn file.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "tests/TestSupport.h"

namespace lrtest {

// A forked process that waits for the test's go, runs job and reports its
// result (an int32) through a pipe. Forked before the test opens anything,
// so that it shares no open file (and no lock) with the test.
class TurnChild {
public:
    template <typename Job>
    explicit TurnChild(Job job)
    {
        int go[2];
        int result[2];
        if (pipe(go) != 0 || pipe(result) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(go[1]);
            close(result[0]);
            char byte = 0;
            if (read(go[0], &byte, 1) != 1)
                _exit(2);
            const int32_t value = job();
            _exit(write(result[1], &value, sizeof value) == static_cast<ssize_t>(sizeof value) ? 0 : 3);
        }
        close(go[0]);
        close(result[1]);
        m_go = go[1];
        m_result = result[0];
    }
    ~TurnChild()
    {
        Kill();
        if (m_go >= 0)
            close(m_go);
        if (m_result >= 0)
            close(m_result);
    }
    bool Started() const { return m_pid > 0; }
    // Kills the process (wherever it is in its job) and waits for its end.
    void Kill()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }
    void Go() { ASSERT_EQ(write(m_go, "g", 1), 1); }
    // The job's result once the process has ended (INT32_MIN when it died
    // without one).
    int32_t Result()
    {
        int32_t value = INT32_MIN;
        if (read(m_result, &value, sizeof value) != static_cast<ssize_t>(sizeof value))
            value = INT32_MIN;
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return value;
    }

private:
    pid_t m_pid = -1;
    int m_go = -1;
    int m_result = -1;
};

// Counters the processes of a stream share (anonymous shared memory).
struct StreamCounters {
    std::atomic<int32_t> turns{0};
    std::atomic<int32_t> stop{0};
};

inline StreamCounters* MapCounters()
{
    void* memory = mmap(nullptr, sizeof(StreamCounters), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : new (memory) StreamCounters();
}

// Waits (bounded) until condition holds.
template <typename Condition>
bool AwaitState(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        usleep(500);
    }
    return true;
}

// A stream of processes that each run job (one turn with the file: 0 when
// done, anything else ends the process with that result) again and again
// until Stop, counting every turn done.
class TurnStream {
public:
    template <typename Job>
    TurnStream(int processes, Job job) : m_counters(MapCounters())
    {
        if (m_counters == nullptr)
            return;
        for (int p = 0; p < processes; ++p) {
            StreamCounters* counters = m_counters;
            m_children.push_back(std::make_unique<TurnChild>([counters, job, p] {
                while (counters->stop.load() == 0) {
                    const int32_t result = job(p);
                    if (result != 0)
                        return result;
                    counters->turns.fetch_add(1);
                }
                return 0;
            }));
            if (!m_children.back()->Started())
                return;
            m_children.back()->Go();
        }
        m_started = true;
    }
    ~TurnStream()
    {
        m_children.clear();
        if (m_counters != nullptr)
            munmap(m_counters, sizeof(StreamCounters));
    }
    TurnStream(const TurnStream&) = delete;
    TurnStream& operator=(const TurnStream&) = delete;

    bool Started() const { return m_started; }
    int32_t Turns() const { return m_counters->turns.load(); }
    // Waits (bounded) until count more turns are done; false when the stream
    // stalled.
    bool AwaitTurns(int32_t count) const
    {
        const int32_t going = Turns() + count;
        return AwaitState([&] { return Turns() >= going; });
    }
    // Ends the stream once the turns under way are done: the results of the
    // processes (0 for each that never failed).
    std::vector<int32_t> Stop()
    {
        m_counters->stop.store(1);
        std::vector<int32_t> results;
        for (auto& child : m_children)
            results.push_back(child->Result());
        return results;
    }

private:
    StreamCounters* m_counters;
    std::vector<std::unique_ptr<TurnChild>> m_children;
    bool m_started = false;
};

// The next ticket number of a turn file's queue (its first 8 bytes; 0 for a
// missing or shorter file).
inline uint64_t NextTicket(const std::string& turnFile)
{
    const std::string bytes = ReadFile(turnFile);
    uint64_t next = 0;
    if (bytes.size() >= sizeof next)
        std::memcpy(&next, bytes.data(), sizeof next);
    return next;
}

}  // namespace lrtest
