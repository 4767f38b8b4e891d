#include "landscape/Landscape.h"

#include "engine/Seed.h"
#include "landscape/LandscapeTestEngine.h"
#include "math/Random.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <sched.h>
#include <thread>
#include <vector>

namespace {

constexpr float kPi = 3.1415927f;

// FNV-1a over the bytes of the heightmap.
uint64_t HashHeights(const Landscape& landscape)
{
    uint64_t hash = 14695981039346656037ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(landscape.heights.get());
    for (size_t k = 0; k < landscape.SampleCount() * sizeof(float); ++k)
        hash = (hash ^ bytes[k]) * 1099511628211ull;
    return hash;
}

std::vector<float> Copy(const Landscape& landscape)
{
    return {landscape.heights.get(), landscape.heights.get() + landscape.SampleCount()};
}

float At(const Landscape& landscape, int r, int c)
{
    return landscape.heights[size_t(r) * landscape.SamplesPerSide() + c];
}

// A Landscape at `level` whose every sample is `value`, without an engine.
void MakeFlat(Landscape& landscape, int level, float value)
{
    landscape.level = level;
    landscape.heights = std::make_unique<float[]>(landscape.SampleCount());
    std::fill_n(landscape.heights.get(), landscape.SampleCount(), value);
}

// Runs `work` on a thread that may use one processor only (as taskset -c
// would pin the process): the fill and the spike pass then take their
// one-pass path instead of blocks of rows.
template <class Work>
void OnOneProcessor(const Work& work)
{
    std::thread pinned([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
        int first = 0;
        while (!CPU_ISSET(first, &set))
            ++first;
        CPU_ZERO(&set);
        CPU_SET(first, &set);
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
        work();
    });
    pinned.join();
}

// The fill of one level as a single pass in the documented order, with the
// process-wide generator: what the fill, however it splits the work, must
// give bit for bit.
void SerialFill(std::vector<float>& map, int n, double scale, uint32_t seed)
{
    Random::Seed(seed);
    const int s = n - 1;
    const auto at = [&](int r, int c) { return double(map[size_t(r) * n + c]); };
    const auto put = [&](int r, int c, double sum) {
        const double d = Random::Next() / 16383.5 - 1.0;
        map[size_t(r) * n + c] = float(double(float(sum)) * 0.25 + d * scale);
    };
    for (int h = 2; h >= 1; --h) {
        for (int r = h; r < n; r += 2 * h)
            for (int c = h; c < n; c += 2 * h)
                put(r, c,
                    ((at(r - h, c - h) + at(r - h, c + h)) + at(r + h, c - h)) + at(r + h, c + h));
        for (int r = 0; r < n; r += h) {
            for (int c = (r / h) % 2 == 0 ? h : 0; c < n; c += 2 * h) {
                const double sides = c == 0   ? 2.0 * at(r, c + h)
                                     : c == s ? 2.0 * at(r, c - h)
                                              : at(r, c - h) + at(r, c + h);
                const double up = r == 0 ? at(r + h, c) : at(r - h, c);
                const double down = r == s ? at(r - h, c) : at(r + h, c);
                put(r, c, (sides + up) + down);
            }
        }
    }
}

// The spike pass as one walk in order over the whole map.
void SerialFlatten(std::vector<float>& map, int n)
{
    const int s = n - 1;
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            float& v = map[size_t(r) * n + c];
            for (;;) {
                const double limit = double(v) + double(-0.01f);
                const int lower = (c < s && map[size_t(r) * n + c + 1] < limit) +
                                  (c > 0 && map[size_t(r) * n + c - 1] < limit) +
                                  (r < s && map[size_t(r + 1) * n + c] < limit) +
                                  (r > 0 && map[size_t(r - 1) * n + c] < limit);
                if (lower < 3 || float(limit) == v)
                    break;
                v = float(limit);
            }
        }
    }
}

} // namespace

TEST(RandomTest, DrawsFollowTheLinearCongruence)
{
    // The first draws after seeding with the fixed seed, worked out from
    // state = state * 214013 + 2531011 and (state >> 16) & 0x7FFF.
    Random::Seed(Landscape::FixedSeed);
    for (int expected : {22231, 1982, 6595, 1205, 29513, 8702, 19582, 30549})
        EXPECT_EQ(Random::Next(), expected);

    Random::Seed(0);
    EXPECT_EQ(Random::Next(), 38); // state 2531011 = 0x269EC3
    EXPECT_EQ(Random::State(), 2531011u);
    Random::Seed(0xFFFFFFFFu);
    Random::Next();
    EXPECT_EQ(Random::State(), uint32_t(0xFFFFFFFFu * 214013u + 2531011u)); // wraps mod 2^32
}

TEST(RandomTest, AdvanceGoesAsFarAsThatManyDraws)
{
    for (const uint32_t seed : {0u, Landscape::FixedSeed, 0xFFFFFFFFu}) {
        for (const uint64_t draws : {0ull, 1ull, 2ull, 3ull, 1000ull, (1ull << 20) + 7}) {
            Random::Seed(seed);
            for (uint64_t k = 0; k < draws; ++k)
                Random::Next();
            EXPECT_EQ(Random::Advance(seed, draws), Random::State()) << seed << " " << draws;
        }
    }
    // The period is 2^32: that far ahead is the start again.
    EXPECT_EQ(Random::Advance(12345u, 1ull << 32), 12345u);
}

TEST(LandscapeFillTest, FillMatchesOneSerialPassAtEveryLevel)
{
    // Random grid samples at every level the viewer reaches, and one past
    // the smallest that is split into blocks; level 5 adds the spike pass.
    for (const bool pinned : {false, true})
        for (const int level : {2, 3, 4, 5}) {
            Landscape landscape;
            MakeFlat(landscape, level, 0.0f);
            const int n = landscape.SamplesPerSide();
            Random::Seed(uint32_t(level));
            for (int r = 0; r < n; r += 4)
                for (int c = 0; c < n; c += 4)
                    landscape.heights[size_t(r) * n + c] = float(Random::Next() / 8192.0 - 2.0);
            landscape.roughness = 0.5f;
            std::vector<float> expected = Copy(landscape);

            const uint32_t seed = 0x9E3779B9u + uint32_t(level);
            const ScopedSeedOverride override(seed);
            if (pinned)
                OnOneProcessor([&] { landscape.RemakeLevel(); });
            else
                landscape.RemakeLevel();
            const uint32_t generatorAfter = Random::State();
            SerialFill(expected, n, 0.5, seed);
            if (level == 5)
                SerialFlatten(expected, n);
            EXPECT_EQ(Copy(landscape), expected) << "level " << level << (pinned ? ", pinned" : "");
            // The one generator is left where the draws in order leave it.
            Random::Seed(seed);
            for (size_t k = 0; k < size_t(n) * n - size_t((n - 1) / 4 + 1) * ((n - 1) / 4 + 1); ++k)
                Random::Next();
            EXPECT_EQ(generatorAfter, Random::State()) << "level " << level;
        }
}

TEST(LandscapeFillTest, SpikePassAcrossRowBlocksMatchesOneSerialPass)
{
    // Maps large enough to be split into blocks of rows: a column whose every
    // sample is lowered only once the one above it has been (the lowering runs
    // down through every block edge), and rough noise with many spikes.
    const int n = 257;
    std::vector<float> cascade(size_t(n) * n, 0.0f);
    for (int r = 1; r < n; ++r)
        cascade[size_t(r) * n + 100] = 3.0f;
    std::vector<float> noise(size_t(n) * n);
    Random::Seed(31337);
    for (float& v : noise)
        v = float(Random::Next() % 7 == 0 ? Random::Next() / 16384.0 : Random::Next() / 1e6);
    for (std::vector<float>* map : {&cascade, &noise}) {
        std::vector<float> expected = *map;
        SerialFlatten(expected, n);
        std::vector<float> alone = *map;
        OnOneProcessor([&] { Landscape::FlattenSpikes(alone.data(), n); });
        EXPECT_EQ(alone, expected);
        Landscape::FlattenSpikes(map->data(), n);
        EXPECT_EQ(*map, expected);
    }
    // Each sample of the column comes down to about 0.01 above the one over
    // it, all the way to the last row.
    EXPECT_LT(cascade[size_t(n - 1) * n + 100], 2.6f);
}

// One fill of level 1 from a 2 x 2 grid, every sample worked out by hand from
// the fixed seed's draws, the addition orders and the float rules: each sum is
// formed in double and rounded to a float once, then averaged and displaced in
// double, and the result is rounded to a float.
TEST(LandscapeFillTest, LevelOneFromTwoByTwoGridMatchesHandDerivedValues)
{
    const float c00 = 0x1.547d38p+1f, c04 = 0x1.2b9926p+1f;
    const float c40 = 0x1.9b531ep+0f, c44 = 0x1.166baep+1f;
    Landscape landscape;
    landscape.level = 0;
    landscape.heights = std::make_unique<float[]>(4);
    landscape.heights[0] = c00;
    landscape.heights[1] = c04;
    landscape.heights[2] = c40;
    landscape.heights[3] = c44;
    landscape.roughness = 4.0f; // halved to 2.0 by the level change
    landscape.remakeCounter = -1;
    landscape.LevelUp();
    ASSERT_EQ(landscape.level, 1);
    EXPECT_EQ(landscape.roughness, 2.0f);
    EXPECT_EQ(landscape.remakeCounter, 0);

    const int draws[21] = {22231, 1982, 6595, 1205, 29513, 8702,  19582, 30549, 19773, 2030, 9097,
                           10977, 3794, 7107, 5785, 7497,  20237, 9720,  25479, 3863,  7711};
    int next = 0;
    float e[5][5] = {};
    e[0][0] = c00;
    e[0][4] = c04;
    e[4][0] = c40;
    e[4][4] = c44;
    const auto value = [&](double sum) {
        return float(double(float(sum)) * 0.25 + (draws[next++] / 16383.5 - 1.0) * 2.0);
    };
    // Half-step 2: the centre, then the four edge midpoints (top, left, right, bottom).
    e[2][2] = value(((double(c00) + c04) + c40) + c44);
    e[0][2] = value(((double(e[0][0]) + e[0][4]) + e[2][2]) + e[2][2]);
    e[2][0] = value((2.0 * e[2][2] + e[0][0]) + e[4][0]);
    e[2][4] = value((2.0 * e[2][2] + e[0][4]) + e[4][4]);
    e[4][2] = value(((double(e[4][0]) + e[4][4]) + e[2][2]) + e[2][2]);
    // Half-step 1, square step: the four quarter-cell centres.
    for (int r : {1, 3})
        for (int c : {1, 3})
            e[r][c] = value(((double(e[r - 1][c - 1]) + e[r - 1][c + 1]) + e[r + 1][c - 1]) +
                            e[r + 1][c + 1]);
    // Half-step 1, diamond step, row by row.
    e[0][1] = value(((double(e[0][0]) + e[0][2]) + e[1][1]) + e[1][1]);
    e[0][3] = value(((double(e[0][2]) + e[0][4]) + e[1][3]) + e[1][3]);
    e[1][0] = value((2.0 * e[1][1] + e[0][0]) + e[2][0]);
    e[1][2] = value(((double(e[1][1]) + e[1][3]) + e[0][2]) + e[2][2]);
    e[1][4] = value((2.0 * e[1][3] + e[0][4]) + e[2][4]);
    e[2][1] = value(((double(e[2][0]) + e[2][2]) + e[1][1]) + e[3][1]);
    e[2][3] = value(((double(e[2][2]) + e[2][4]) + e[1][3]) + e[3][3]);
    e[3][0] = value((2.0 * e[3][1] + e[2][0]) + e[4][0]);
    e[3][2] = value(((double(e[3][1]) + e[3][3]) + e[2][2]) + e[4][2]);
    e[3][4] = value((2.0 * e[3][3] + e[2][4]) + e[4][4]);
    e[4][1] = value(((double(e[4][0]) + e[4][2]) + e[3][1]) + e[3][1]);
    e[4][3] = value(((double(e[4][2]) + e[4][4]) + e[3][3]) + e[3][3]);
    ASSERT_EQ(next, 21);

    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(At(landscape, r, c), e[r][c]) << "row " << r << " column " << c;

    // These corners make the rounding of the sum visible: without it, or with
    // the sum accumulated in floats, the centre comes out one step higher.
    EXPECT_EQ(At(landscape, 2, 2), 0x1.74699cp+1f);
    const double unroundedSum = ((double(c00) + c04) + c40) + c44;
    const double displacement = (22231 / 16383.5 - 1.0) * 2.0;
    EXPECT_EQ(float(unroundedSum * 0.25 + displacement), 0x1.74699ep+1f);
    const float floatSum = float(float(float(c00 + c04) + c40) + c44);
    EXPECT_EQ(float(float(floatSum * 0.25f) + displacement), 0x1.74699ep+1f);
}

TEST(LandscapeFillTest, ExampleTerrainIsAlwaysTheSameBits)
{
    Landscape landscape;
    landscape.ExampleTerrain();
    ASSERT_EQ(landscape.level, 5);
    EXPECT_EQ(landscape.remakeCounter, 0);
    const std::vector<float> first = Copy(landscape);
    // Pinned once: any change of generator, order or rounding shows here.
    EXPECT_EQ(HashHeights(landscape), 0x69d1680aa2016ffeull);
    EXPECT_EQ(landscape.heights[0], 0.0f);

    landscape.ExampleTerrain();
    EXPECT_EQ(Copy(landscape), first);

    // The counter is back at 0, so the next fill takes the clock seed.
    const ScopedSeedOverride seed(12345);
    landscape.RemakeLevel();
    EXPECT_EQ(landscape.remakeCounter, 1);
    EXPECT_NE(Copy(landscape), first);
}

TEST(LandscapeFillTest, SeedOverrideMakesNewTerrainRepeatable)
{
    const ScopedSeedOverride seed(7);
    Landscape a, b;
    a.NewTerrain();
    b.NewTerrain();
    EXPECT_EQ(Copy(a), Copy(b));
    Landscape example;
    example.ExampleTerrain();
    EXPECT_NE(Copy(a), Copy(example));
}

TEST(LandscapeFillTest, RoughnessFollowsEachLevelChange)
{
    const ScopedSeedOverride seed(99);
    Landscape landscape;
    landscape.NewTerrain();
    EXPECT_EQ(landscape.roughness, 0.0078125f);
    landscape.LevelDown();
    EXPECT_EQ(landscape.roughness, 0.0625f);
    landscape.LevelDown();
    EXPECT_EQ(landscape.roughness, 0.5f);
    landscape.LevelUp();
    EXPECT_EQ(landscape.level, 4);
    EXPECT_EQ(landscape.roughness, 0.0625f);
}

TEST(LandscapeFillTest, RemakeLevelKeepsTheFourStepGridAndChangesTheRest)
{
    const ScopedSeedOverride seed(4242);
    Landscape landscape;
    landscape.ExampleTerrain();
    landscape.LevelDown(); // level 4: no spike pass
    const std::vector<float> before = Copy(landscape);
    landscape.RemakeLevel();
    const std::vector<float> after = Copy(landscape);
    const int n = landscape.SamplesPerSide();
    int changed = 0, offGrid = 0;
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            const size_t k = size_t(r) * n + c;
            if (r % 4 == 0 && c % 4 == 0) {
                EXPECT_EQ(after[k], before[k]) << "row " << r << " column " << c;
            } else {
                ++offGrid;
                changed += after[k] != before[k];
            }
        }
    }
    EXPECT_EQ(changed, offGrid);
}

TEST(LandscapeFillTest, SpikePassAtLevelFiveAlsoLowersGridSamples)
{
    // A single raised grid sample on flat ground, filled without roughness:
    // the fill leaves the grid alone, but at level 5 the spike pass lowers it.
    for (int level : {4, 5}) {
        Landscape landscape;
        MakeFlat(landscape, level, 0.0f);
        const int n = landscape.SamplesPerSide();
        landscape.heights[size_t(8) * n + 8] = 1.0f;
        landscape.roughness = 0.0f;
        landscape.RemakeLevel();
        if (level == 4)
            EXPECT_EQ(At(landscape, 8, 8), 1.0f);
        else
            EXPECT_LT(At(landscape, 8, 8), 1.0f);
    }
}

TEST(LandscapeFillTest, SpikePassLowersInStepsUntilTwoNeighboursAreLower)
{
    // 4 x 4 fixture, row-major.
    // clang-format off
    float map[16] = {
        1.0f, 0.0f, 0.0f, 0.0f,   // corner: two neighbours only, never lowered
        0.0f, 0.5f, 0.0f, 0.0f,   // inner spike with four lower neighbours
        0.3f, 0.0f, 0.0f, 0.0f,   // left border, all three neighbours lower
        0.0f, 0.0f, 0.0f, 0.0f,
    };
    // clang-format on
    Landscape::FlattenSpikes(map, 4);
    EXPECT_EQ(map[0], 1.0f);

    // Lowered by 0.01 at a time while at least three neighbours lie below
    // v - 0.01, so it stops at the first value within 0.01 of them.
    const auto flatten = [](float v, double floor) {
        while (floor < double(v) + double(-0.01f))
            v = float(double(v) + double(-0.01f));
        return v;
    };
    const float inner = flatten(0.5f, 0.0);
    EXPECT_EQ(map[5], inner);
    EXPECT_GT(inner, 0.0f);
    EXPECT_LE(double(inner) + double(-0.01f), 0.0);

    // Row 2, column 0: neighbours right (0), below (0), above (0 at row 1).
    EXPECT_EQ(map[8], flatten(0.3f, 0.0));
    for (int k : {1, 2, 3, 4, 6, 7, 9, 10, 11, 12, 13, 14, 15})
        EXPECT_EQ(map[k], 0.0f) << k;
}

TEST(LandscapeFillTest, SpikePassSeesTheLoweredValuesOfEarlierSamples)
{
    // b has only two lower neighbours of its own (above and below); its left
    // neighbour a becomes the third once a has been lowered. c, on the right
    // border, then sees b lowered in turn.
    // clang-format off
    float map[16] = {
        0.0f, 0.0f, 0.0f, 0.0f,
        0.0f, 0.5f, 0.3f, 0.3f,   // a, b, c
        0.0f, 0.0f, 0.0f, 0.0f,
        0.0f, 0.0f, 0.0f, 0.0f,
    };
    // clang-format on
    Landscape::FlattenSpikes(map, 4);
    // Lowered by 0.01 while the deciding neighbour lies below v - 0.01.
    const auto flatten = [](float v, float floor) {
        while (double(floor) < double(v) + double(-0.01f))
            v = float(double(v) + double(-0.01f));
        return v;
    };
    const float a = flatten(0.5f, 0.0f);
    const float b = flatten(0.3f, a);
    const float c = flatten(0.3f, b);
    EXPECT_EQ(map[5], a);
    EXPECT_EQ(map[6], b);
    EXPECT_EQ(map[7], c);
    EXPECT_LT(b, 0.3f);
    EXPECT_GT(b, a);
    EXPECT_GT(c, b);
}

TEST(LandscapeFillTest, SpikePassComparesWithTheUnroundedSum)
{
    // v - 0.01 rounds down to `lowered` as a float: neighbours at `lowered`
    // lie below the exact sum but not below its rounded value, so only the
    // unrounded comparison lowers v.
    const float v = 0x1.027b32p-2f;
    const float lowered = 0x1.f07b82p-3f;
    ASSERT_EQ(float(double(v) + double(-0.01f)), lowered);
    ASSERT_LT(double(lowered), double(v) + double(-0.01f));
    float map[9];
    std::fill_n(map, 9, lowered);
    map[4] = v;
    Landscape::FlattenSpikes(map, 3);
    EXPECT_EQ(map[4], lowered);
}

TEST(LandscapeLevelTest, RequestsOutsideTheLevelRangeDoNothing)
{
    const ScopedSeedOverride seed(5);
    CountingEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    Landscape landscape;
    landscape.engine = &engine;
    landscape.NewTerrain();
    const std::vector<float> top = Copy(landscape);
    engine.processingNotices = 0;
    engine.meshLevels.clear();
    engine.layoutDirty = 0;

    landscape.LevelUp();
    EXPECT_EQ(landscape.level, 5);
    EXPECT_EQ(landscape.roughness, 0.0078125f);
    EXPECT_EQ(landscape.remakeCounter, 5);
    EXPECT_EQ(Copy(landscape), top);
    EXPECT_EQ(engine.processingNotices, 0);
    EXPECT_TRUE(engine.meshLevels.empty());

    landscape.LevelDown();
    landscape.LevelDown();
    EXPECT_EQ(landscape.level, 3);
    EXPECT_EQ(engine.processingNotices, 2);
    EXPECT_EQ(engine.meshLevels, (std::vector<int>{4, 3}));
    const std::vector<float> bottom = Copy(landscape);
    landscape.LevelDown();
    EXPECT_EQ(landscape.level, 3);
    EXPECT_EQ(landscape.roughness, 0.5f);
    EXPECT_EQ(Copy(landscape), bottom);
    EXPECT_EQ(engine.processingNotices, 2);
    EXPECT_EQ(engine.meshLevels.size(), 2u);
    EXPECT_EQ(landscape.remakeCounter, 5); // no fill
}

TEST(LandscapeLevelTest, TwoLevelDownsKeepTheSamplesAtMultiplesOfSixteen)
{
    Landscape landscape;
    landscape.ExampleTerrain();
    const std::vector<float> fine = Copy(landscape);
    landscape.LevelDown();
    landscape.LevelDown();
    ASSERT_EQ(landscape.level, 3);
    ASSERT_EQ(landscape.SamplesPerSide(), 65);
    for (int r = 0; r < 65; ++r)
        for (int c = 0; c < 65; ++c)
            ASSERT_EQ(At(landscape, r, c), fine[size_t(16 * r) * 1025 + 16 * c]) << r << "," << c;
}

TEST(LandscapeLevelTest, LevelUpSpreadsTheOldSamplesAndMarksTheLayout)
{
    const ScopedSeedOverride seed(11);
    CountingEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    Landscape landscape;
    landscape.engine = &engine;
    landscape.ExampleTerrain();
    landscape.LevelDown();
    const std::vector<float> coarse = Copy(landscape);
    engine.layoutDirty = 0;
    engine.processingNotices = 0;
    engine.meshLevels.clear();
    engine.dirtyAtBuild.clear();

    landscape.LevelUp();
    EXPECT_EQ(landscape.level, 5);
    EXPECT_EQ(engine.meshLevels, std::vector<int>{5});
    EXPECT_EQ(engine.dirtyAtBuild, std::vector<int>{1}); // the patch grid is rebuilt
    EXPECT_EQ(engine.processingNotices, 2);              // the level change and its fill
    EXPECT_EQ(landscape.remakeCounter, 1);
    // The fill leaves the old samples alone; at level 5 the spike pass may
    // only lower them.
    int kept = 0;
    for (int r = 0; r < 257; ++r) {
        for (int c = 0; c < 257; ++c) {
            const float old = coarse[size_t(r) * 257 + c];
            ASSERT_LE(At(landscape, 4 * r, 4 * c), old) << r << "," << c;
            kept += At(landscape, 4 * r, 4 * c) == old;
        }
    }
    EXPECT_GT(kept, 257 * 257 / 2);

    // A remake keeps the layout; a level change down marks it again.
    landscape.RemakeLevel();
    landscape.LevelDown();
    EXPECT_EQ(engine.meshLevels, (std::vector<int>{5, 5, 4}));
    EXPECT_EQ(engine.dirtyAtBuild, (std::vector<int>{1, 0, 1}));
}

TEST(LandscapeLevelTest, NewTerrainBuildsTheMeshOnceAndKeepsTheView)
{
    const ScopedSeedOverride seed(3);
    CountingEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    Landscape landscape;
    landscape.engine = &engine;
    landscape.camera.yaw = 1.0f;
    landscape.camera.pitch = -0.5f;
    landscape.lightAngle = 90;
    landscape.camera.position = {3.0f, 4.0f, 0.0f};
    landscape.NewTerrain();
    EXPECT_EQ(engine.meshLevels, std::vector<int>{5});
    EXPECT_EQ(engine.lightAngles, std::vector<int>{90});
    EXPECT_EQ(landscape.camera.yaw, 1.0f);
    EXPECT_EQ(landscape.camera.pitch, -0.5f);
    EXPECT_EQ(landscape.camera.position.x, 20.75f);
    EXPECT_EQ(landscape.camera.position.y, 20.75f);
    EXPECT_EQ(landscape.remakeCounter, 5);

    landscape.ExampleTerrain();
    EXPECT_EQ(landscape.camera.yaw, kPi);
    EXPECT_EQ(landscape.camera.pitch, 0.0f);
    EXPECT_EQ(landscape.lightAngle, 0);
    EXPECT_EQ(engine.lightAngles.back(), 0);
    EXPECT_EQ(engine.meshLevels.size(), 2u);
}

namespace {

int allocationsLeft = 0;

// Succeeds `allocationsLeft` times, then fails.
std::unique_ptr<float[]> RationedAllocator(size_t count)
{
    if (allocationsLeft <= 0)
        return nullptr;
    --allocationsLeft;
    return Landscape::DefaultHeightAllocator(count);
}

} // namespace

TEST(LandscapeLevelTest, FailedAllocationKeepsTheOldLevelAndTellsTheUser)
{
    const ScopedSeedOverride seed(21);
    CountingEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    Landscape landscape;
    landscape.engine = &engine;
    landscape.ExampleTerrain();
    landscape.LevelDown();
    const std::vector<float> before = Copy(landscape);
    const float* array = landscape.heights.get();
    const float roughness = landscape.roughness;
    engine.meshLevels.clear();

    platform::ScriptedDialogs dialogs{platform::ScriptedDialogs::Installed{}};
    allocationsLeft = 0;
    landscape.allocateHeights = RationedAllocator;

    landscape.LevelUp();
    landscape.LevelDown();
    EXPECT_EQ(landscape.level, 4);
    EXPECT_EQ(landscape.heights.get(), array);
    EXPECT_EQ(Copy(landscape), before);
    EXPECT_EQ(landscape.roughness, roughness);
    EXPECT_EQ(landscape.remakeCounter, 0);
    EXPECT_TRUE(engine.meshLevels.empty());
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].text, "Not enough memory for the heightmap of level 5");
    EXPECT_EQ(dialogs.shown[0].caption, "Error");
    EXPECT_EQ(dialogs.shown[1].text, "Not enough memory for the heightmap of level 3");

    // A new terrain that runs out of memory half-way leaves the old one.
    landscape.camera.yaw = 2.0f;
    landscape.lightAngle = 45;
    for (int succeeding : {0, 3}) {
        allocationsLeft = succeeding;
        landscape.ExampleTerrain();
        EXPECT_EQ(landscape.level, 4);
        EXPECT_EQ(Copy(landscape), before);
        EXPECT_EQ(landscape.roughness, roughness);
        EXPECT_EQ(landscape.remakeCounter, 0);
        EXPECT_EQ(landscape.camera.yaw, 2.0f);
        EXPECT_EQ(landscape.lightAngle, 45);
        EXPECT_FALSE(landscape.building);
        EXPECT_TRUE(engine.meshLevels.empty());
    }
    EXPECT_EQ(dialogs.shown.size(), 4u);
    EXPECT_EQ(dialogs.shown[2].text, "Not enough memory for the heightmap of level 0");
    EXPECT_EQ(dialogs.shown[3].text, "Not enough memory for the heightmap of level 3");

    // Memory back: everything works again.
    landscape.allocateHeights = Landscape::DefaultHeightAllocator;
    landscape.LevelUp();
    EXPECT_EQ(landscape.level, 5);
    EXPECT_EQ(engine.meshLevels, std::vector<int>{5});
}

// A ramp with H(row, column) = column + 100 * row at level 3 (cell size
// 40 / 64 = 0.625): the ground under (x, y) is exactly x / 0.625 + 100 y / 0.625.
class GroundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        landscape.level = 3;
        landscape.heights = std::make_unique<float[]>(landscape.SampleCount());
        for (int r = 0; r < 65; ++r)
            for (int c = 0; c < 65; ++c)
                landscape.heights[size_t(r) * 65 + c] = float(c + 100 * r);
    }
    Landscape landscape;
};

TEST_F(GroundTest, LookupFollowsTheRampUpToTheBorders)
{
    struct Case {
        float x, y;
        double ground;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 0.0},           // column 0, xr = 0
        {40.0f, 0.0f, 64.0},         // column 63 with xr = c reads column 64
        {0.0f, 40.0f, 6400.0},       // row 63 with yr = c
        {40.0f, 40.0f, 6464.0},      //
        {0.625f, 0.625f, 101.0},     // a grid point, reached as xr = yr = c
        {20.3125f, 10.0f, 1632.5},   // half a cell in x, on a row
        {0.25f, 0.125f, 0.4 + 20.0}, // lower triangle of cell (0, 0)
        {0.5f, 0.5f, 0.8 + 80.0},    // upper triangle of cell (0, 0)
    };
    for (const Case& c : cases)
        EXPECT_NEAR(landscape.GroundHeight(c.x, c.y), c.ground, 1e-9 * (1.0 + c.ground))
            << c.x << ", " << c.y;
}

TEST_F(GroundTest, EachHalfOfACellIsItsOwnPlane)
{
    // One raised corner h11 of cell (0, 0): the lower triangle (h00, h01,
    // h10) stays flat; the upper one rises toward it.
    for (int k = 0; k < 65 * 65; ++k)
        landscape.heights[k] = 0.0f;
    landscape.heights[66] = 1.0f; // row 1, column 1
    EXPECT_EQ(landscape.GroundHeight(0.2f, 0.2f), 0.0);
    EXPECT_EQ(landscape.GroundHeight(0.3125f, 0.3125f), 0.0);      // on the diagonal
    EXPECT_NEAR(landscape.GroundHeight(0.5f, 0.5f), 0.6, 1e-7);    // (x + y) / c - 1
    EXPECT_NEAR(landscape.GroundHeight(0.625f, 0.4f), 0.64, 1e-7); //
}

TEST_F(GroundTest, UpdateCameraClampsAndSetsTheEyeHeight)
{
    landscape.camera.position = {45.0f, -3.0f, 0.0f};
    landscape.UpdateCamera();
    EXPECT_EQ(landscape.camera.position.x, 40.0f);
    EXPECT_EQ(landscape.camera.position.y, 0.0f);
    EXPECT_EQ(landscape.camera.position.z, float(64.0 + double(0.2f)));

    landscape.camera.position = {std::nanf(""), 100.0f, 0.0f};
    landscape.UpdateCamera();
    EXPECT_EQ(landscape.camera.position.x, 0.0f);
    EXPECT_EQ(landscape.camera.position.y, 40.0f);
}

TEST(CameraTest, EyeHeightOnFlatGroundIsExactlyHeightPlusPointTwo)
{
    for (float h : {0.0f, -1.7f, 0.3f, 2.25f}) {
        Landscape landscape;
        MakeFlat(landscape, 5, h);
        for (Vec3 p : {Vec3{0, 0, 0}, Vec3{40, 40, 0}, Vec3{13.37f, 29.001f, 0},
                       Vec3{20.75f, 20.75f, 0}, Vec3{39.99f, 0.01f, 0}}) {
            landscape.camera.position = p;
            landscape.UpdateCamera();
            EXPECT_EQ(landscape.camera.position.z, float(double(h) + double(0.2f)))
                << h << " at " << p.x << ", " << p.y;
        }
    }
}

TEST(CameraTest, PitchIsHeldBetweenStraightDownAndAQuarterUp)
{
    Landscape landscape;
    MakeFlat(landscape, 3, 0.0f);
    landscape.MouseLook(0, -200); // up: 200 counts of half a degree
    EXPECT_EQ(landscape.camera.pitch, 0.7853982f);
    landscape.MouseLook(0, -10);
    EXPECT_EQ(landscape.camera.pitch, 0.7853982f); // no further
    landscape.MouseLook(0, 10);
    EXPECT_NEAR(landscape.camera.pitch, 0.7853982 - 10 * 0.008726646, 1e-6);
    landscape.MouseLook(0, 1000);
    EXPECT_EQ(landscape.camera.pitch, -1.5707964f);

    const float yaw = landscape.camera.yaw;
    landscape.MouseLook(360, 0); // half a turn to the left
    EXPECT_NEAR(landscape.camera.yaw, yaw - kPi, 1e-5);
}

TEST(CameraTest, MovesFollowTheHeading)
{
    struct Case {
        float yaw;
        int direction;
        double dx, dy;
    };
    const Case cases[] = {
        {kPi, 0, 0.0, -0.06}, // forward from the start heading goes to smaller y
        {kPi, 1, 0.0, 0.02},  {kPi, 2, 0.02, 0.0},      {kPi, 3, -0.02, 0.0},
        {0.0f, 0, 0.0, 0.06}, {0.0f, 1, 0.0, -0.02},    {0.0f, 2, -0.02, 0.0},
        {0.0f, 3, 0.02, 0.0}, {kPi / 2, 0, -0.06, 0.0}, {0.0f, 4, 0.0, 0.0},
        {0.0f, -1, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        Landscape landscape;
        MakeFlat(landscape, 3, 0.0f);
        landscape.camera.yaw = c.yaw;
        landscape.camera.position = {20.75f, 20.75f, 0.0f};
        landscape.Move(c.direction);
        EXPECT_NEAR(landscape.camera.position.x, 20.75 + c.dx, 2e-6)
            << "yaw " << c.yaw << " direction " << c.direction;
        EXPECT_NEAR(landscape.camera.position.y, 20.75 + c.dy, 2e-6)
            << "yaw " << c.yaw << " direction " << c.direction;
        EXPECT_EQ(landscape.camera.position.z, 0.2f);
    }
}

TEST(CameraTest, MovingStopsAtTheBorder)
{
    Landscape landscape;
    MakeFlat(landscape, 3, 0.0f);
    landscape.camera.yaw = kPi;
    landscape.camera.position = {20.0f, 0.03f, 0.0f};
    landscape.Move(0);
    landscape.Move(0);
    EXPECT_EQ(landscape.camera.position.y, 0.0f);
}

TEST(CameraTest, ViewMatrixPutsTheEyeAtTheOriginLookingAlongTheHeading)
{
    CountingEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    Landscape landscape;
    MakeFlat(landscape, 3, 1.0f);
    landscape.engine = &engine;
    landscape.camera.yaw = kPi;
    landscape.camera.position = {20.75f, 20.75f, 0.0f};
    landscape.UpdateCamera();

    EXPECT_EQ(engine.lastCamera, landscape.camera.position);
    const Vec3 eye{20.75f, landscape.camera.position.z, 20.75f};
    const Vec3 atEye = TransformCoord(eye, engine.lastView);
    EXPECT_NEAR(atEye.x, 0.0, 1e-5);
    EXPECT_NEAR(atEye.y, 0.0, 1e-5);
    EXPECT_NEAR(atEye.z, 0.0, 1e-5);
    // With yaw pi the camera looks toward smaller world z: a point there lies
    // straight ahead (+z in view space, left-handed).
    const Vec3 ahead = TransformCoord({20.75f, eye.y, 10.75f}, engine.lastView);
    EXPECT_NEAR(ahead.x, 0.0, 1e-5);
    EXPECT_NEAR(ahead.y, 0.0, 1e-5);
    EXPECT_NEAR(ahead.z, 10.0, 1e-5);
}

TEST(CameraTest, PitchTurnsAboutTheAxisAcrossTheHeading)
{
    // The pitch is split into a pitch about x (times cos yaw) and a roll about
    // z (times sin yaw): at yaw 0 it is a pure rotation about x, at yaw pi/2 a
    // roll, applied before the yaw.
    struct Case {
        float yaw;
        Matrix4 rotation;
    };
    const float pitch = 0.5f;
    const Case cases[] = {
        {0.0f, Matrix4::RotationX(pitch)},
        {kPi / 2, Multiply(Matrix4::RotationZ(pitch), Matrix4::RotationY(kPi / 2))},
        {kPi, Multiply(Matrix4::RotationX(-pitch), Matrix4::RotationY(kPi))},
    };
    for (const Case& c : cases) {
        CountingEngine engine;
        ASSERT_TRUE(engine.Init(nullptr));
        Landscape landscape;
        MakeFlat(landscape, 3, 0.0f);
        landscape.engine = &engine;
        landscape.camera.yaw = c.yaw;
        landscape.camera.pitch = pitch;
        landscape.camera.position = {10.0f, 30.0f, 0.0f};
        landscape.UpdateCamera();
        const Matrix4 expected = Multiply(Matrix4::Translation(-10.0f, -0.2f, -30.0f), c.rotation);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(engine.lastView.m[i][j], expected.m[i][j], 2e-6)
                    << "yaw " << c.yaw << " [" << i << "][" << j << "]";
    }
}

TEST(LightAngleTest, WrapsAtBothEnds)
{
    CountingEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    Landscape landscape;
    MakeFlat(landscape, 3, 0.0f);
    landscape.engine = &engine;

    landscape.lightAngle = 355;
    EXPECT_EQ(landscape.ChangeLightAngle(5), 360);
    EXPECT_EQ(landscape.ChangeLightAngle(5), 0);
    EXPECT_EQ(landscape.ChangeLightAngle(5), 5);
    landscape.lightAngle = 0;
    EXPECT_EQ(landscape.ChangeLightAngle(-5), 359);
    EXPECT_EQ(landscape.ChangeLightAngle(-5), 354);
    landscape.lightAngle = 4;
    EXPECT_EQ(landscape.ChangeLightAngle(-5), 359);
    EXPECT_EQ(landscape.ChangeLightAngle(0), 359); // re-sent unchanged
    EXPECT_EQ(landscape.lightAngle, 359);
    EXPECT_EQ(engine.lightAngles, (std::vector<int>{360, 0, 5, 359, 354, 359, 359}));
    landscape.lightAngle = 10;
    EXPECT_EQ(landscape.ChangeLightAngle(2147483647), 0); // no overflow
}

TEST(FullScreenTest, RebuildsOnlyOnAnEngineThatRuns)
{
    struct Case {
        int failingToggles;
        int toggles;
        bool rebuilt;
    };
    for (const Case c : {Case{0, 1, true}, Case{1, 2, true}, Case{2, 2, false}}) {
        CountingEngine engine;
        ASSERT_TRUE(engine.Init(nullptr));
        Landscape landscape;
        MakeFlat(landscape, 3, 0.0f);
        landscape.engine = &engine;
        landscape.lightAngle = 30;
        engine.failingToggles = c.failingToggles;
        landscape.SwitchFullScreen(nullptr);
        EXPECT_EQ(engine.fullScreenToggles, c.toggles) << c.failingToggles;
        EXPECT_EQ(engine.meshLevels, c.rebuilt ? std::vector<int>{3} : std::vector<int>{})
            << c.failingToggles;
        EXPECT_EQ(engine.lightAngles, c.rebuilt ? std::vector<int>{30} : std::vector<int>{})
            << c.failingToggles;
        // After one failure the second toggle returns to the previous mode.
        EXPECT_EQ(engine.fullscreen, c.toggles == 1 ? 1 : 0) << c.failingToggles;
    }
}

TEST(CloudsTest, ToggleHandsOverTheCurrentLevel)
{
    CountingEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    Landscape landscape;
    MakeFlat(landscape, 4, 0.0f);
    landscape.engine = &engine;
    landscape.ToggleCloudsCmd();
    landscape.ToggleCloudsCmd();
    EXPECT_EQ(engine.cloudLevels, (std::vector<int>{4, 4}));
    EXPECT_EQ(engine.cloudsOn, 1);
}

TEST(LandscapeTest, WithoutAnEngineOrHeightsNothingBreaks)
{
    Landscape landscape;
    landscape.UpdateCamera();
    landscape.LevelUp();
    landscape.LevelDown();
    landscape.RemakeLevel();
    landscape.RebuildMesh();
    landscape.ToggleCloudsCmd();
    landscape.SwitchFullScreen(nullptr);
    EXPECT_EQ(landscape.ChangeLightAngle(5), 5);
    EXPECT_EQ(landscape.GetLevel(), 0);
    EXPECT_EQ(landscape.heights, nullptr);
    EXPECT_EQ(&Landscape::Instance(), &Landscape::Instance());
}
