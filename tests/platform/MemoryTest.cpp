#include "platform/Memory.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <malloc.h>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>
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

// Whether each page of [begin, begin + pages * page) is resident.
std::vector<bool> Resident(const uint8_t* begin, size_t pages, size_t page)
{
    std::vector<unsigned char> flags(pages);
    EXPECT_EQ(mincore(const_cast<uint8_t*>(begin), pages * page, flags.data()), 0);
    std::vector<bool> out;
    for (unsigned char f : flags)
        out.push_back((f & 1) != 0);
    return out;
}

TEST(ReleasePages, OnlyWholePagesInsideTheRangeGoAndTheBytesAroundThemStay)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    constexpr size_t kPages = 64;
    // A block of its own pages, so that only this test's writes make them resident.
    uint8_t* const block = static_cast<uint8_t*>(
        mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(block, MAP_FAILED);
    for (size_t i = 0; i < kPages * page; ++i)
        block[i] = uint8_t(i % 251 + 1);

    // From inside page 2 to inside page 40: pages 3 to 39 go.
    platform::ReleasePages(block + 2 * page + 100, block + 40 * page + 7);
    const std::vector<bool> resident = Resident(block, kPages, page);
    for (size_t k = 0; k < kPages; ++k)
        EXPECT_EQ(resident[k], k < 3 || k >= 40) << "page " << k;
    for (size_t i : {size_t(0), 2 * page + 99, 2 * page + 100, 3 * page - 1, 40 * page,
                     40 * page + 6, kPages * page - 1})
        EXPECT_EQ(block[i], uint8_t(i % 251 + 1)) << "byte " << i;
    EXPECT_EQ(block[3 * page], 0); // gone: it reads as zero

    // A range inside one page, or empty or backwards, releases nothing.
    platform::ReleasePages(block + 50 * page + 1, block + 51 * page - 1);
    platform::ReleasePages(block + 52 * page, block + 52 * page);
    platform::ReleasePages(block + 60 * page, block + 55 * page);
    const std::vector<bool> after = Resident(block, kPages, page);
    for (size_t k = 40; k < kPages; ++k)
        EXPECT_TRUE(after[k]) << "page " << k;
    munmap(block, kPages * page);
}

} // namespace
