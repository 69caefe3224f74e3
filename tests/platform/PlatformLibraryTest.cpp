#include "platform/PlatformLibrary.h"

#include <gtest/gtest.h>

#include <link.h>

#include <cstring>

namespace {

bool IsLoaded(const char* fileName)
{
    struct Search {
        const char* name;
        bool found;
    } search{fileName, false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, s->name) != nullptr)
                s->found = true;
            return 0;
        },
        &search);
    return search.found;
}

}  // namespace

// Nothing is opened before the first use; then the library's own functions
// are found and work.
TEST(PlatformLibraryTest, OpensTheLibraryOnFirstUse)
{
    // zlib is no dependency of this test program.
    ASSERT_FALSE(IsLoaded("libz.so.1"));
    platform::LazyLibrary library("libz.so.1");
    EXPECT_FALSE(IsLoaded("libz.so.1"));
    using Version = const char* (*)();
    auto version = reinterpret_cast<Version>(library.Symbol("zlibVersion"));
    ASSERT_NE(nullptr, version) << library.Error();
    EXPECT_TRUE(IsLoaded("libz.so.1"));
    EXPECT_EQ('1', version()[0]);
    EXPECT_EQ("", library.Error());

    EXPECT_EQ(nullptr, library.Symbol("noSuchFunction"));
    EXPECT_NE(std::string::npos, library.Error().find("noSuchFunction"));
    EXPECT_TRUE(library.Load());
}

// A library missing from the machine: no symbol, and a reason naming it.
TEST(PlatformLibraryTest, MissingLibraryGivesItsNameAndTheReason)
{
    platform::LazyLibrary library("liblr-no-such-library.so.7");
    EXPECT_FALSE(library.Load());
    EXPECT_EQ(nullptr, library.Symbol("anything"));
    const std::string error = library.Error();
    EXPECT_EQ(0u, error.find("cannot load liblr-no-such-library.so.7: ")) << error;
}
