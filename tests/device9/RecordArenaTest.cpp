// The arenas that hold a renderer's packed records: a run grows in place
// while it is the last one taken and moves with its words when its block is
// full; a trimmed run lets the next one start right after its words; a reset
// hands the same memory out again from the start; a thread the arenas were
// not made for, and a record outside any renderer, keep their own words.

#include "device9/bin/RecordArena.h"

#include "device9/Direct3D9.h"
#include "device9/Pipeline.h"
#include "device9/bin/WorkerPool.h"
#include "support/ProcessState.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <thread>

namespace {

using device9::RecordArena;
using device9::RecordArenas;
using device9::RecordWords;

constexpr size_t kBlock = size_t(1) << 18; // RecordArena's block, in words

void Fill(RecordWords& w, size_t from, size_t to, uint32_t seed)
{
    for (size_t i = from; i < to; ++i)
        w[i] = seed + uint32_t(i);
}

bool Holds(const RecordWords& w, size_t to, uint32_t seed)
{
    for (size_t i = 0; i < to; ++i)
        if (w[i] != seed + uint32_t(i))
            return false;
    return true;
}

class RecordArenaTest : public ::testing::Test {
protected:
    RecordArenaTest() { arenas.Reset(device9::WorkerPool::Instance().Threads()); }
    RecordArenas arenas;
};

TEST_F(RecordArenaTest, LastRunGrowsInPlaceAndAFullBlockMovesItWithItsWords)
{
    RecordWords a;
    a.UseArenas(&arenas);
    a.resize(1000);
    Fill(a, 0, 1000, 7);
    const uint32_t* const first = a.data();
    a.resize(5000); // the last run: in place
    EXPECT_EQ(a.data(), first);
    EXPECT_GE(a.size(), 5000u);
    EXPECT_TRUE(Holds(a, 1000, 7));

    // Past its block: the run moves, its words with it.
    Fill(a, 1000, 5000, 7);
    a.resize(kBlock + 10);
    EXPECT_NE(a.data(), first);
    EXPECT_GE(a.size(), kBlock + 10);
    EXPECT_TRUE(Holds(a, 5000, 7));
}

TEST_F(RecordArenaTest, TrimmedRunLetsTheNextStartAfterItsWordsAndAnEarlierRunMoves)
{
    RecordWords a, b;
    a.UseArenas(&arenas);
    b.UseArenas(&arenas);
    a.resize(8192);
    Fill(a, 0, 100, 1);
    a.Trim(100);
    b.resize(8192);
    EXPECT_EQ(b.data(), a.data() + 100);
    Fill(b, 0, 8192, 2);

    // `a` is no longer the last run: it grows by moving, and b stays put.
    a.resize(200);
    EXPECT_TRUE(Holds(a, 100, 1));
    EXPECT_TRUE(Holds(b, 8192, 2));
    EXPECT_GE(a.data(), b.data() + 8192);
}

TEST_F(RecordArenaTest, ResetGivesTheSameMemoryAgainFromTheStart)
{
    RecordWords a;
    a.UseArenas(&arenas);
    a.resize(3000);
    const uint32_t* const first = a.data();
    for (int frame = 0; frame < 3; ++frame) {
        arenas.Reset(device9::WorkerPool::Instance().Threads());
        a.Release();
        EXPECT_EQ(a.size(), 0u);
        a.resize(3000);
        EXPECT_EQ(a.data(), first) << "frame " << frame;
    }
}

TEST_F(RecordArenaTest, ThreadWithoutAnArenaAndRecordsOutsideARendererKeepTheirOwnWords)
{
    // A thread that is not one of the pool's workers is slot 0 like the
    // caller; arenas made for no thread leave every thread on its own.
    RecordArenas none;
    RecordWords a;
    a.UseArenas(&none);
    for (int draw = 0; draw < 2; ++draw) {
        a.resize(100);
        Fill(a, 0, 100, 3);
        a.resize(20000);
        EXPECT_TRUE(Holds(a, 100, 3));
        a.Release();
        EXPECT_EQ(a.size(), 0u);
    }

    // Outside a renderer the words are kept from draw to draw.
    RecordWords loose;
    loose.resize(50);
    Fill(loose, 0, 50, 4);
    loose.Trim(10); // nothing to give back
    loose.Release();
    loose.resize(400);
    EXPECT_TRUE(Holds(loose, 50, 4));

    // A copy holds the words in its own allocation.
    RecordWords b;
    b.UseArenas(&arenas);
    b.resize(64);
    Fill(b, 0, 64, 5);
    RecordWords copy = b;
    EXPECT_NE(copy.data(), b.data());
    EXPECT_TRUE(Holds(copy, 64, 5));
}

TEST_F(RecordArenaTest, EachWorkerTakesRunsFromItsOwnArena)
{
    ProcessStateGuard processState;
    device9::SetWorkerThreads(3);
    arenas.Reset(3);
    RecordWords onCaller, onWorkers[8];
    onCaller.UseArenas(&arenas);
    onCaller.resize(1000);
    device9::TaskGroup group;
    std::atomic<int> slots{0};
    for (int k = 0; k < 8; ++k) {
        onWorkers[k].UseArenas(&arenas);
        device9::WorkerPool::Instance().Async(group, [&, k] {
            slots |= 1 << device9::WorkerPool::Slot();
            onWorkers[k].resize(1000);
            Fill(onWorkers[k], 0, 1000, uint32_t(k) << 16);
            onWorkers[k].Trim(1000);
        });
    }
    device9::WorkerPool::Instance().Wait(group);
    // Runs of one arena never overlap, whichever threads took them.
    for (int k = 0; k < 8; ++k)
        EXPECT_TRUE(Holds(onWorkers[k], 1000, uint32_t(k) << 16)) << k;
    EXPECT_NE(slots.load(), 0);
}

} // namespace
