#pragma once
// Helpers shared by the object-database tests: scratch directories and raw
// byte access for the heap-file tests, value makers, and a fixture that
// restores the process-wide archive settings.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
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

}  // namespace odbtest
