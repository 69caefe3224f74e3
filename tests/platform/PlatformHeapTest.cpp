#include "platform/PlatformProcess.h"

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Blocks of a few hundred KiB to a MiB, given back, stay with the heap for
// the next use: neither mapped one by one nor returned at the free.
TEST(PlatformHeap, FreedBlocksStayForTheNextUse)
{
#if defined(LR_ASAN)
    GTEST_SKIP() << "the sanitizer keeps its own heap";
#endif
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::KeepHeapForTheRun();
        constexpr size_t kBlock = 1024 * 1024;
        std::vector<char*> blocks;
        for (int i = 0; i < 16; ++i) {
            char* block = static_cast<char*>(std::malloc(kBlock));
            if (block == nullptr)
                _exit(2);
            std::memset(block, i, kBlock);
            blocks.push_back(block);
        }
        if (mallinfo2().hblkhd >= kBlock)
            _exit(3);
        for (char* block : blocks)
            std::free(block);
        _exit(mallinfo2().arena >= 16 * kBlock ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
