// The tiled copy of a texture that the blended row paths sample: every texel
// is found at its offset, through the palette where the texture has at most
// 256 colours, and sizes the tiles do not fit leave no copy.

#include "device9/TiledTexels.h"

#include <gtest/gtest.h>
#include <random>
#include <set>
#include <vector>

namespace {

struct SizeCase {
    int width, height, pitch;
    int colours; // distinct colours drawn from; 0: any 32-bit value
    bool copied;
};

class TiledTexelsTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(TiledTexelsTest, EveryTexelIsAtItsOffset)
{
    const SizeCase c = GetParam();
    std::mt19937 random(5);
    std::vector<uint32_t> palette(size_t(c.colours > 0 ? c.colours : 0));
    for (uint32_t& colour : palette)
        colour = random();
    std::vector<uint32_t> texels(size_t(c.pitch) * size_t(c.height), 0xDEADBEEFu);
    for (int j = 0; j < c.height; ++j)
        for (int i = 0; i < c.width; ++i)
            texels[size_t(j) * c.pitch + i] =
                c.colours > 0 ? palette[random() % palette.size()] : random();

    device9::TiledTexels tiled;
    tiled.Build(texels.data(), c.width, c.height, c.pitch);
    ASSERT_EQ(!tiled.Empty(), c.copied);
    if (!c.copied)
        return;
    EXPECT_EQ(tiled.Palette() != nullptr, c.colours > 0 && c.colours <= 256);
    EXPECT_EQ(1 << tiled.WidthShift(), c.width);
    std::set<uint32_t> offsets;
    int wrong = 0;
    for (int j = 0; j < c.height; ++j) {
        for (int i = 0; i < c.width; ++i) {
            const uint32_t at = device9::TiledTexels::Offset(uint32_t(i), uint32_t(j),
                                                             tiled.TileShift(), tiled.WidthShift());
            ASSERT_LT(at, uint32_t(c.width * c.height));
            offsets.insert(at);
            const uint32_t texel =
                tiled.Palette() ? tiled.Palette()[static_cast<const uint8_t*>(tiled.Data())[at]]
                                : static_cast<const uint32_t*>(tiled.Data())[at];
            wrong += texel != texels[size_t(j) * c.pitch + i];
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(offsets.size(), size_t(c.width) * size_t(c.height)); // one texel per place
    // A tile's rows follow each other in one cache line.
    const int side = 1 << tiled.TileShift();
    EXPECT_EQ(
        device9::TiledTexels::Offset(0, uint32_t(side - 1), tiled.TileShift(), tiled.WidthShift()),
        uint32_t(side * (side - 1)));
}

INSTANTIATE_TEST_SUITE_P(Sizes, TiledTexelsTest,
                         ::testing::Values(SizeCase{8, 8, 8, 3, true},
                                           SizeCase{64, 32, 64, 256, true},
                                           SizeCase{64, 32, 64, 257, true},
                                           SizeCase{16, 1024, 16, 0, true},
                                           SizeCase{1024, 1024, 1024, 73, true},
                                           SizeCase{32, 16, 48, 0, true}, // wider rows
                                           SizeCase{4, 4, 4, 2, false}, SizeCase{8, 4, 8, 2, false},
                                           SizeCase{24, 8, 24, 2, false}));

TEST(TiledTexels, ClearedAndMissingTexelsLeaveNoCopy)
{
    device9::TiledTexels tiled;
    tiled.Build(nullptr, 8, 8, 8);
    EXPECT_TRUE(tiled.Empty());
    const std::vector<uint32_t> texels(64, 0xFF00FF00u);
    tiled.Build(texels.data(), 8, 8, 8);
    ASSERT_FALSE(tiled.Empty());
    tiled.Clear();
    EXPECT_TRUE(tiled.Empty());
    EXPECT_EQ(tiled.Palette(), nullptr);
}

} // namespace
