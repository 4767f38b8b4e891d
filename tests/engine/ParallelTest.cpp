/*
 * Checks that block-wise loops respect the processors a thread may use and visit each index once.
 * AllowedProcessors reads the starting mask, RunPinned narrows it on a thread of its own and fills
 * an Outcome there, and the test compares that record with the pinned count after the join.
 */
#include "engine/Parallel.h"

#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// The processors the process may use, in order.
std::vector<int> AllowedProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    return cpus;
}

struct Outcome {
    // Stays 0 if the pinning fails, which matches no pinned count, as those start at 1.
    int usable = 0;
    std::set<std::thread::id> threads; // those that ran a block
    std::vector<int> runs;             // how often each index was visited
};

// ForEachBlock over 64 blocks on a thread pinned to the first `pinned`
// allowed processors, as taskset would pin the whole process.
Outcome RunPinned(const std::vector<int>& cpus, size_t pinned)
{
    Outcome outcome;
    outcome.runs.assign(64 * 4, 0);
    // sched_setaffinity with pid 0 changes just the calling thread, so the narrowed mask ends with
    // this thread and the next run starts from the full one.
    std::thread pinnedThread([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (size_t k = 0; k < pinned; ++k)
            CPU_SET(cpus[k], &set);
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
        outcome.usable = UsableProcessors();
        std::mutex mutex;
        ForEachBlock(int(outcome.runs.size()), 4, [&](int first, int end) {
            // Long enough that every helper started would take a block.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::lock_guard<std::mutex> lock(mutex);
            outcome.threads.insert(std::this_thread::get_id());
            for (int i = first; i < end; ++i)
                ++outcome.runs[size_t(i)];
        });
    });
    pinnedThread.join();
    return outcome;
}

TEST(ForEachBlockTest, RunsOnNoMoreThreadsThanTheAffinityMaskAllows)
{
    const std::vector<int> cpus = AllowedProcessors();
    ASSERT_FALSE(cpus.empty());
    // With 8 processors this tries 1, 2 and 8; with one, all three runs pin to 1.
    for (size_t pinned : {size_t(1), std::min<size_t>(2, cpus.size()), cpus.size()}) {
        SCOPED_TRACE(testing::Message() << pinned << " processors");
        const Outcome outcome = RunPinned(cpus, pinned);
        EXPECT_EQ(outcome.usable, int(pinned));
        EXPECT_GE(outcome.threads.size(), 1u);
        // An upper bound, since the scheduler may let fewer threads take all the blocks.
        EXPECT_LE(outcome.threads.size(), pinned);
        for (int visits : outcome.runs)
            ASSERT_EQ(visits, 1);
    }
}

TEST(ForEachBlockTest, EmptyAndPartialRangesVisitEachIndexOnce)
{
    // Against blocks of 16, 5 is less than a block, 16 fills one exactly and 17 leaves one index
    // over. For 0 the vector is empty, so only the EXPECT_LT in the callback would catch a call.
    for (int count : {0, 1, 5, 16, 17}) {
        std::vector<int> runs(size_t(count), 0);
        std::mutex mutex;
        ForEachBlock(count, 16, [&](int first, int end) {
            std::lock_guard<std::mutex> lock(mutex);
            EXPECT_LT(first, end);
            for (int i = first; i < end; ++i)
                ++runs[size_t(i)];
        });
        for (int visits : runs)
            EXPECT_EQ(visits, 1) << count;
    }
}

} // namespace
