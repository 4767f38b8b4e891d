// The registry of the device's fast paths: which paths a set of bits lets
// run, guards that nest and put back what they found, and counts that add
// up over threads that come and go.

#include "device9/paths/Paths.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using device9::Bit;
using device9::Path;

std::vector<Path> AllPaths()
{
    std::vector<Path> all;
    for (int i = 0; i < device9::kPathCount; ++i)
        all.push_back(Path(1u << i));
    return all;
}

TEST(PathRegistryTest, EveryPathHasItsOwnName)
{
    std::vector<std::string> names;
    for (const Path p : AllPaths()) {
        const std::string name = device9::PathName(p);
        EXPECT_NE(name, "unknown path") << Bit(p);
        for (const std::string& other : names)
            EXPECT_NE(name, other);
        names.push_back(name);
    }
}

// A path runs where its bit and the bits of every path it works inside are
// set, and the processor can run it.
TEST(PathRegistryTest, APathRunsOnlyWithThePathsItNeeds)
{
    for (const Path p : AllPaths()) {
        SCOPED_TRACE(device9::PathName(p));
        {
            const device9::PathGuard all(device9::kAllPaths);
            EXPECT_EQ(device9::Enabled(p), device9::Runnable(p));
        }
        {
            const device9::PathGuard alone(device9::Needs(p));
            EXPECT_EQ(device9::Enabled(p), device9::Runnable(p));
        }
        {
            const device9::PathGuard without(device9::kAllPaths & ~Bit(p));
            EXPECT_FALSE(device9::Enabled(p));
        }
        // Without any one of the paths it works inside.
        for (const Path q : AllPaths())
            if (q != p && (device9::Needs(p) & Bit(q))) {
                const device9::PathGuard missing(device9::Needs(p) & ~Bit(q));
                EXPECT_FALSE(device9::Enabled(p)) << "without " << device9::PathName(q);
            }
    }
    // The lanes set up strips into packed records, which only the untextured
    // rows draw.
    EXPECT_EQ(device9::Needs(Path::StripLanes),
              Bit(Path::StripLanes) | Bit(Path::PackedRecords) | Bit(Path::UntexturedRows));
}

TEST(PathRegistryTest, GuardsNestAndPutBackWhatTheyFound)
{
    const Path p = Path::DepthRejection; // runs on any processor
    ASSERT_TRUE(device9::Enabled(p)) << "every path starts allowed";
    {
        device9::PathGuard outer(device9::kNoPaths);
        EXPECT_FALSE(device9::Enabled(p));
        {
            const device9::PathGuard inner(Bit(p));
            EXPECT_TRUE(device9::Enabled(p));
        }
        EXPECT_FALSE(device9::Enabled(p));
        outer.Set(Bit(p));
        EXPECT_TRUE(device9::Enabled(p));
        outer.Set(device9::kNoPaths);
    }
    EXPECT_TRUE(device9::Enabled(p));
}

// Counts of threads that have ended stay in the sums, also where later
// threads take over their blocks.
TEST(PathRegistryTest, CountsAddUpOverThreadsThatComeAndGo)
{
    const Path p = Path::OpaqueTexturedRows;
    const uint64_t before = device9::Taken(p);
    uint64_t expected = 0;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> threads;
        for (int k = 1; k <= 6; ++k) {
            threads.emplace_back([p, k] {
                for (int i = 0; i < 1000; ++i)
                    device9::Count(p, uint64_t(k));
            });
            expected += 1000u * uint64_t(k);
        }
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(device9::Taken(p) - before, expected) << "round " << round;
    }
    device9::Count(p);
    EXPECT_EQ(device9::Taken(p) - before, expected + 1);
}

} // namespace
