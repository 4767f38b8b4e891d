// The worker pool's ParallelFor runs every index exactly once, however the
// indices are cut into runs and however many threads share them.

#include "device9/bin/WorkerPool.h"

#include "device9/Direct3D9.h"
#include "support/ProcessState.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

class WorkerPoolTest : public ::testing::Test {
protected:
    ProcessStateGuard processState; // the thread count put back

    // How often ParallelFor ran each index, with `runStarts` as given.
    static std::vector<int> Counts(size_t count, std::vector<size_t> runStarts = {})
    {
        std::unique_ptr<std::atomic<int>[]> hits(new std::atomic<int>[count + 1]);
        for (size_t i = 0; i <= count; ++i)
            hits[i] = 0;
        device9::WorkerPool::Instance().ParallelFor(
            count, [&](size_t i) { hits[i < count ? i : count].fetch_add(1); }, runStarts);
        std::vector<int> out;
        for (size_t i = 0; i <= count; ++i)
            out.push_back(hits[i].load());
        return out;
    }

    static std::vector<int> Once(size_t count)
    {
        std::vector<int> v(count, 1);
        v.push_back(0); // nothing out of range
        return v;
    }
};

TEST_F(WorkerPoolTest, ParallelForRunsEveryIndexOnceForAnyCountAndThreads)
{
    for (int threads : {1, 2, 3, 5, 16}) {
        device9::SetWorkerThreads(threads);
        for (size_t count : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(7), size_t(100),
                             size_t(475), size_t(4099)}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << count << " indices");
            // Many calls in a row, so that helpers still finishing one call
            // would show in the next.
            for (int call = 0; call < 20; ++call)
                ASSERT_EQ(Counts(count), Once(count));
        }
    }
}

TEST_F(WorkerPoolTest, ParallelForRunsEveryIndexOnceWithTheRunsGiven)
{
    device9::SetWorkerThreads(3);
    struct Case {
        const char* name;
        size_t count;
        std::vector<size_t> starts;
    };
    const Case cases[] = {
        {"uneven runs", 50, {0, 3, 40}},
        {"empty first and last runs", 50, {0, 0, 50}},
        {"all in the last run", 50, {0, 50, 50}},
        {"starts past the end", 10, {0, 20, 30}},
        {"decreasing starts", 50, {0, 40, 3}},
        {"a first start above 0", 50, {10, 20, 30}},
        {"a start for each thread but fewer indices", 2, {0, 1, 2}},
        {"the wrong number of starts: equal runs", 50, {0, 25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int call = 0; call < 20; ++call)
            ASSERT_EQ(Counts(c.count, c.starts), Once(c.count));
    }
}

} // namespace
