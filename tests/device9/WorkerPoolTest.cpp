// The worker pool's ParallelFor runs every index exactly once, however the
// indices are cut into runs and however many threads share them; an
// exception thrown by a task reaches the caller once and leaves the pool
// working; workers put to rest sleep at once and still take the next work.

#include "device9/bin/WorkerPool.h"

#include "device9/Direct3D9.h"
#include "support/ProcessState.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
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

TEST_F(WorkerPoolTest, ExceptionOfATaskReachesTheCallerOnceAndThePoolGoesOn)
{
    device9::WorkerPool& pool = device9::WorkerPool::Instance();
    for (int threads : {1, 2, 5}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        device9::SetWorkerThreads(threads);
        const auto throwAt = [](size_t at) {
            return [at](size_t i) {
                if (i == at)
                    throw std::runtime_error("index " + std::to_string(i));
            };
        };
        for (size_t at : {size_t(0), size_t(300), size_t(474)})
            EXPECT_THROW(pool.ParallelFor(475, throwAt(at)), std::runtime_error);
        // Every index throwing: one exception, and no thread stops waiting.
        EXPECT_THROW(pool.ParallelFor(475, [](size_t) { throw std::runtime_error("all"); }),
                     std::runtime_error);

        device9::TaskGroup group;
        std::atomic<int> ran{0};
        for (int k = 0; k < 20; ++k)
            pool.Async(group, [&ran, k] {
                ++ran;
                if (k == 7)
                    throw std::runtime_error("task 7");
            });
        try {
            pool.Wait(group);
            ADD_FAILURE() << "the exception was lost";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "task 7");
        }
        EXPECT_EQ(ran.load(), 20);
        EXPECT_NO_THROW(pool.Wait(group)); // thrown once
        for (int call = 0; call < 5; ++call)
            ASSERT_EQ(Counts(475), Once(475));
    }
}

// The time every thread of the process but the calling one has run, in
// nanoseconds (the kernel's schedstat); -1 when the kernel does not tell.
int64_t OtherThreadsRunTime()
{
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return -1;
    const std::string self = std::to_string(gettid());
    int64_t total = 0;
    bool read = false;
    while (const dirent* entry = readdir(tasks)) {
        const std::string tid = entry->d_name;
        if (tid == "." || tid == ".." || tid == self)
            continue;
        std::ifstream stat("/proc/self/task/" + tid + "/schedstat");
        int64_t ran = 0;
        if (stat >> ran) {
            total += ran;
            read = true;
        }
    }
    closedir(tasks);
    return read ? total : -1;
}

TEST_F(WorkerPoolTest, RestedWorkersSleepAtOnceAndTakeTheNextWork)
{
    device9::WorkerPool& pool = device9::WorkerPool::Instance();
    constexpr int kThreads = 3;
    device9::SetWorkerThreads(kThreads);
    if (OtherThreadsRunTime() < 0)
        GTEST_SKIP() << "no per-thread run times in /proc";
    for (int round = 0; round < 5; ++round) {
        // Out of work right after the loop, the workers would spin for a
        // quarter of a millisecond each; put to rest they go to sleep.
        ASSERT_EQ(Counts(64), Once(64));
        pool.Rest();
        const int64_t before = OtherThreadsRunTime();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int64_t ran = OtherThreadsRunTime() - before;
        EXPECT_LT(ran, (kThreads - 1) * 100'000) << "round " << round << ": " << ran << " ns";

        // The next tasks and loops wake them as before.
        device9::TaskGroup group;
        std::atomic<int> done{0};
        for (int k = 0; k < 50; ++k)
            pool.Async(group, [&done] { ++done; });
        pool.Wait(group);
        EXPECT_EQ(done.load(), 50);
        ASSERT_EQ(Counts(475), Once(475));
    }
}

TEST_F(WorkerPoolTest, TasksOfASlotRunOnceAndTheirOwnThreadTakesThemFirst)
{
    device9::WorkerPool& pool = device9::WorkerPool::Instance();
    for (int threads : {1, 2, 3, 5}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        device9::SetWorkerThreads(threads);
        // Slots of no thread (negative, past the last) mean none; a task
        // that throws reaches Wait as any other.
        device9::TaskGroup group;
        std::unique_ptr<std::atomic<int>[]> hits(new std::atomic<int>[300]);
        for (int i = 0; i < 300; ++i)
            hits[i] = 0;
        for (int i = 0; i < 300; ++i)
            pool.Async(
                group,
                [&hits, i] {
                    ++hits[i];
                    if (i == 123)
                        throw std::runtime_error("task 123");
                },
                i % (threads + 3) - 1);
        EXPECT_THROW(pool.Wait(group), std::runtime_error);
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(hits[i].load(), 1) << i;
    }
    // With the one worker held in a task, the caller's Wait takes its own
    // slot's task first, then one of no slot, then the worker's.
    device9::SetWorkerThreads(2);
    device9::TaskGroup group;
    std::atomic<bool> held{false}, release{false};
    pool.Async(group, [&] {
        held = true;
        while (!release)
            std::this_thread::yield();
    });
    while (!held)
        std::this_thread::yield();
    // The slots of the tasks run, in turn, all by the caller: the last one
    // lets the worker go.
    std::vector<int> order;
    for (int k = 0; k < 3; ++k)
        pool.Async(
            group,
            [&order, &release, k] {
                order.push_back(1);
                if (k == 2)
                    release = true;
            },
            1);
    pool.Async(
        group, [&order] { order.push_back(0); }, 0);
    pool.Async(group, [&order] { order.push_back(-1); });
    pool.Wait(group);
    EXPECT_EQ(order, (std::vector<int>{0, -1, 1, 1, 1}));
}

} // namespace
