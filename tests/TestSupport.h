#pragma once

#include <cstdio>
#include <cstdlib>
#include <ctime>
// Helpers shared by every test binary: a scratch directory that cleans up
// after itself, whole-file reads and writes for checking bytes on disk, and
// fixtures built on them. Standard library and GoogleTest only, so that the
// lowest layer's tests can use it too.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace lrtest {

// A fresh directory <parent>/<prefix>-XXXXXX (parent /tmp unless given),
// removed with all it holds when the object goes. Path() is empty when the
// directory could not be made.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix = "lr-test", const std::string& parent = "/tmp")
    {
        std::string pattern = parent + "/" + prefix + "-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// The bytes of a file; empty when it cannot be read.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file's content with the bytes (creating the file).
inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// What a shell command writes to its standard output (empty when it cannot
// be started).
inline std::string CommandOutput(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// A fixture working in its own scratch directory (dir_), removed after the
// test.
class ScratchDirTest : public ::testing::Test {
protected:
    explicit ScratchDirTest(const std::string& prefix) : scratch_(prefix), dir_(scratch_.Path()) {}

    void SetUp() override { ASSERT_FALSE(dir_.empty()) << "no scratch directory"; }

    static void Put(const std::string& path, const std::string& bytes) { WriteFile(path, bytes); }
    static std::string Get(const std::string& path) { return ReadFile(path); }

    ScratchDir scratch_;
    std::string dir_;
};

// A scratch-directory fixture about one file (path_, not created), with Put
// and Get for its bytes.
class ScratchFileTest : public ScratchDirTest {
protected:
    ScratchFileTest(const std::string& prefix, const std::string& fileName)
        : ScratchDirTest(prefix), path_(scratch_.File(fileName))
    {
    }

    using ScratchDirTest::Get;
    using ScratchDirTest::Put;
    void Put(const std::string& bytes) { WriteFile(path_, bytes); }
    std::string Get() { return ReadFile(path_); }

    std::string path_;
};

// Sets TZ for its lifetime and puts the former value back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        const char* saved = std::getenv("TZ");
        m_had = saved != nullptr;
        m_saved = saved ? saved : "";
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_had)
            setenv("TZ", m_saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool m_had = false;
    std::string m_saved;
};

}  // namespace lrtest
