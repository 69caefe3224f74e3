#include <gtest/gtest.h>

#include <link.h>

#include <cstring>

#include "core/HHttpRequest.h"

namespace {

bool IsCurlLoaded()
{
    bool found = false;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "libcurl") != nullptr)
                *static_cast<bool*>(data) = true;
            return 0;
        },
        &found);
    return found;
}

// The program carries no libcurl until its first HTTP request; that request
// then opens it and runs through it like any other.
TEST(CurlLoaderTest, LibcurlIsOpenedByTheFirstRequest)
{
    if (IsCurlLoaded())
        GTEST_SKIP() << "an earlier test of this process made a request";
    EXPECT_FALSE(IsCurlLoaded());
    HHttpRequest request;
    // Port 1 on the loopback: nothing listens, the connection is refused.
    request.SetUrl("http://127.0.0.1:1/");
    EXPECT_FALSE(request.Perform());
    EXPECT_TRUE(IsCurlLoaded());
    EXPECT_EQ(-1, request.GetResponseCode());
    HString text;
    request.GetErrorText(text);
    EXPECT_STREQ("Couldn't connect to server", text.GetText());
}

}  // namespace
