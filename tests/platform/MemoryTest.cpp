#include "platform/Memory.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <vector>

namespace {

TEST(LimitAllocatorGrowth, LargeBlocksStayMappedAfterALargerOneIsFreed)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator replaces the C library's";
#else
    // Blocks mapped on their own, as the C library counts them.
    const auto MappedBlocks = [] { return mallinfo2().hblks; };
    platform::LimitAllocatorGrowth();
    // Freeing a mapped 8 MB block would raise the default threshold to 8 MB,
    // and the next 1 MB block would come from the heap.
    {
        std::vector<char> big(8 << 20, 1);
    }
    const size_t before = MappedBlocks();
    std::vector<char> frame(1 << 20, 1);
    EXPECT_EQ(MappedBlocks(), before + 1);
#endif
}

} // namespace
