#pragma once
// Helpers shared by the object-database tests: scratch directories and raw
// byte access for the heap-file tests, value makers, and a fixture that
// restores the process-wide archive settings.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/HDatabaseBuffer.h"
#include "core/HString.h"
#include "core/HValue.h"
#include "tests/TestSupport.h"

namespace odbtest {

class ScratchDir : public lrtest::ScratchDir {
public:
    ScratchDir() : lrtest::ScratchDir("lr-odb") {}
};

inline std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::string bytes = lrtest::ReadFile(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

inline int32_t Int32At(const std::vector<uint8_t>& bytes, size_t offset)
{
    if (offset + 4 > bytes.size())
        return INT32_MIN;
    return static_cast<int32_t>(static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
                                (static_cast<uint32_t>(bytes[offset + 2]) << 16) |
                                (static_cast<uint32_t>(bytes[offset + 3]) << 24));
}

inline bool FileExists(const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

inline void WriteBytesAt(const std::string& path, size_t offset, const std::vector<uint8_t>& bytes)
{
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Creates (or replaces) a file with the given content.
inline void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline HValue IntValue(int32_t n)
{
    HValue value;
    value.SetInt(n);
    return value;
}

inline HValue TextValue(const char* text)
{
    HValue value;
    value.SetCString(text);
    return value;
}

// The bytes of an HString, NULs included.
inline std::string ToStd(const HString& s) { return std::string(s.GetText(), static_cast<size_t>(s.GetLength())); }

// Tests that change the archive string limit or strict mode derive from this
// so that the next test starts from the settings the process had.
class ArchiveSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_max = GetArchiveMaxStringLength();
        m_strict = GetArchiveStrictMode();
    }
    void TearDown() override
    {
        SetArchiveMaxStringLength(m_max);
        SetArchiveStrictMode(m_strict);
    }

    int32_t m_max = -1;
    int32_t m_strict = 1;
};

// Kill tests: a writer child reports every commit it saw succeed (an OID
// and the value stored under it) through a pipe; the test kills it and
// checks the file against what was acknowledged.

// Rounds of a kill test: brief in the test command, as many as
// LR_KILL_ROUNDS asks for in a longer run (scripts/kill-run.sh).
inline int KillRounds(int brief)
{
    const char* wanted = getenv("LR_KILL_ROUNDS");
    const int rounds = wanted != nullptr ? atoi(wanted) : 0;
    return rounds > 0 ? rounds : brief;
}

// The writer side: one acknowledged commit.
inline void Acknowledge(int pipeEnd, uint32_t oid, int32_t value)
{
    const int32_t record[2] = {static_cast<int32_t>(oid), value};
    if (write(pipeEnd, record, sizeof record) != static_cast<ssize_t>(sizeof record))
        _exit(4);
}

// Forks a writer that calls commit(c) for c = 0, 1, ... until it is killed;
// commit returns the OID and value of the commit it saw succeed (or ends the
// process). Returns the child (-1 on failure); readEnd receives the
// acknowledgements.
template <class Commit>
pid_t ForkWriter(int& readEnd, Commit commit)
{
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        for (int c = 0;; ++c) {
            const std::pair<uint32_t, int32_t> done = commit(c);
            Acknowledge(ends[1], done.first, done.second);
        }
    }
    close(ends[1]);
    readEnd = ends[0];
    return child;
}

// The test side: waits for the writer's first acknowledged commit (so that
// every round kills a writer that got going, however loaded the machine),
// kills it delay microseconds later, makes sure it died of the kill, and adds
// what it acknowledged to acknowledged.
inline void KillWriter(pid_t child, int pipeEnd, useconds_t delay,
                       std::vector<std::pair<uint32_t, int32_t>>& acknowledged)
{
    int32_t record[2];
    if (read(pipeEnd, record, sizeof record) == static_cast<ssize_t>(sizeof record))
        acknowledged.emplace_back(static_cast<uint32_t>(record[0]), record[1]);
    usleep(delay);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    while (read(pipeEnd, record, sizeof record) == static_cast<ssize_t>(sizeof record))
        acknowledged.emplace_back(static_cast<uint32_t>(record[0]), record[1]);
    close(pipeEnd);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
}

}  // namespace odbtest
