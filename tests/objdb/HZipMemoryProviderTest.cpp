/*
 * Tests a provider that serves a file's content to zip code. The path is set as a property,
 * GetData then hands out a pointer and a length, and ReleaseData ends that round before another
 * may start. Failures arrive as exceptions, which a helper turns into plain codes for comparison.
 */
#include "objdb/HZipMemoryProvider.h"

#include <gtest/gtest.h>

#include <string>

#include "core/HException.h"
#include "tests/TestSupport.h"

namespace {

// Gives the code of a thrown HServerException, or 0 when GetData returns normally. Any other
// exception type passes through and fails the test.
int CodeOfGetData(HZipDataProvider& provider)
{
    const void* data = nullptr;
    int length = -1;
    try {
        provider.GetData(&data, &length);
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

TEST(HZipMemoryProviderTest, PropertiesKeepTheFirstValueAndMatchNamesExactly)
{
    HZipFileMemoryProvider provider;
    EXPECT_TRUE(provider.GetProperty("FilePath").IsEmpty());
    provider.AddProperty("FilePath", HValue("/first"));
    provider.AddProperty("FilePath", HValue("/second"));
    EXPECT_STREQ(provider.GetProperty("FilePath").GetCString(), "/first");
    EXPECT_TRUE(provider.GetProperty("filepath").IsEmpty());
    EXPECT_TRUE(provider.GetProperty(nullptr).IsEmpty());
}

class HZipFileMemoryProviderTest : public lrtest::ScratchDirTest {
protected:
    HZipFileMemoryProviderTest() : ScratchDirTest("lr-zipfile") {}
};

TEST_F(HZipFileMemoryProviderTest, ProducesTheWholeFileUntilReleased)
{
    // Since 7 is odd, i * 7 cut to a byte runs through all 256 values, zero included, so reading
    // that stopped at a NUL would show.
    std::string content(200000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    Put(dir_ + "/data.bin", content);
    Put(dir_ + "/empty.bin", "");

    HZipFileMemoryProvider provider;
    provider.AddProperty("FilePath", HValue((dir_ + "/data.bin").c_str()));
    const void* data = nullptr;
    int length = 0;
    provider.GetData(&data, &length);
    ASSERT_EQ(length, static_cast<int>(content.size()));
    EXPECT_EQ(std::string(static_cast<const char*>(data), length), content);
    provider.ReleaseData();
    // A second round reads the file afresh.
    provider.GetData(&data, &length);
    EXPECT_EQ(length, static_cast<int>(content.size()));
    provider.ReleaseData();

    HZipFileMemoryProvider empty;
    empty.AddProperty("FilePath", HValue((dir_ + "/empty.bin").c_str()));
    // The length still holds 200000 from the earlier round, so the 0 expected next must have been
    // written by this call.
    empty.GetData(&data, &length);
    EXPECT_EQ(length, 0);
    empty.ReleaseData();
}

TEST_F(HZipFileMemoryProviderTest, UnreadableFilesThrow101)
{
    HZipFileMemoryProvider missing;
    missing.AddProperty("FilePath", HValue((dir_ + "/missing.bin").c_str()));
    EXPECT_EQ(CodeOfGetData(missing), 101);

    // With no path property at all, the code is the same as for a file that does not exist.
    HZipFileMemoryProvider unset;
    EXPECT_EQ(CodeOfGetData(unset), 101);
}

}  // namespace
