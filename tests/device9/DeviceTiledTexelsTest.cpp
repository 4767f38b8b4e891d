// The tiled copy of a texture that the blended row paths sample: every texel
// is found at its offset, through the palette where the texture has at most
// 256 colours, and sizes the tiles do not fit leave no copy.

#include "device9/texture/TiledTexels.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <vector>

namespace {

// Width, height and pitch are all in texels. `copied` is whether Build must keep a copy of that
// size; a case without one ends right after that check.
struct SizeCase {
    int width, height, pitch;
    int colours; // distinct colours drawn from; 0: any 32-bit value
    bool copied;
};

class TiledTexelsTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(TiledTexelsTest, EveryTexelIsAtItsOffset)
{
    const SizeCase c = GetParam();
    // The raw output of mt19937 for a given seed is fixed by the standard, so each run tests the
    // same texels. The case of 257 colours relies on this: all of them must turn up among its 2048
    // draws, or a palette would fit.
    std::mt19937 random(5);
    std::vector<uint32_t> palette(size_t(c.colours > 0 ? c.colours : 0));
    for (uint32_t& colour : palette)
        colour = random();
    // Texels past the width keep the filler, so a Build that stepped by width instead of pitch
    // would copy it in the 32 x 16 case with pitch 48 and fail the comparison.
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
    // With any 32-bit value allowed (`colours` 0), the texels hold far more than 256 colours, so
    // no palette is expected there either.
    EXPECT_EQ(tiled.Palette() != nullptr, c.colours > 0 && c.colours <= 256);
    EXPECT_EQ(1 << tiled.WidthShift(), c.width);
    std::set<uint32_t> offsets;
    int wrong = 0;
    for (int j = 0; j < c.height; ++j) {
        for (int i = 0; i < c.width; ++i) {
            // The offset counts texels, not bytes, so the same value indexes the 8-bit palette
            // indices and the 32-bit colours.
            const uint32_t at = device9::TiledTexels::Offset(uint32_t(i), uint32_t(j),
                                                             tiled.TileShift(), tiled.WidthShift());
            // Stops before the read below could leave the copy. Together with the count of
            // distinct offsets it also proves that the places are filled without gaps.
            ASSERT_LT(at, uint32_t(c.width * c.height));
            offsets.insert(at);
            const uint32_t texel =
                tiled.Palette() ? tiled.Palette()[static_cast<const uint8_t*>(tiled.Data())[at]]
                                : static_cast<const uint32_t*>(tiled.Data())[at];
            // Mismatches are summed and checked once, so a broken layout gives one failure and not
            // up to a million.
            wrong += texel != texels[size_t(j) * c.pitch + i];
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(offsets.size(), size_t(c.width) * size_t(c.height)); // one texel per place
    // A tile's rows follow each other in one cache line.
    const int side = 1 << tiled.TileShift();
    // The last row of the first tile must start right after the rows before it: with a side of 8,
    // at 8 * 7 = 56.
    EXPECT_EQ(
        device9::TiledTexels::Offset(0, uint32_t(side - 1), tiled.TileShift(), tiled.WidthShift()),
        uint32_t(side * (side - 1)));
}

// 256 and 257 colours stand on either side of the palette limit. In the last case the width of 24
// is no power of two, so no shift could express it.
INSTANTIATE_TEST_SUITE_P(Sizes, TiledTexelsTest,
                         ::testing::Values(SizeCase{8, 8, 8, 3, true},
                                           SizeCase{64, 32, 64, 256, true},
                                           SizeCase{64, 32, 64, 257, true},
                                           SizeCase{16, 1024, 16, 0, true},
                                           SizeCase{1024, 1024, 1024, 73, true},
                                           SizeCase{32, 16, 48, 0, true}, // wider rows
                                           SizeCase{4, 4, 4, 2, false}, SizeCase{8, 4, 8, 2, false},
                                           SizeCase{24, 8, 24, 2, false}));

TEST(TiledTexels, BandsInAnyOrderGiveThePaletteOfOneWalkOverTheRows)
{
    // 64 x 512 texels: eight bands of 64 rows. Each band draws from its own
    // window of colours (in two alphas), overlapping its neighbours', so that
    // most colours are first met in a later band than the first; with windows
    // of 120 each band alone has a palette (240 colours) but the whole
    // texture does not.
    for (const int window : {24, 120}) {
        const int width = 64, height = 512;
        std::mt19937 random(11);
        std::vector<uint32_t> texels(size_t(width) * height);
        // Even columns get alpha 0x40, odd ones 0x80. Band b draws its low part from b * window /
        // 2 upwards: with a window of 24, band 1 uses 12 to 35. The whole texture then has at most
        // 2 * (7 * 12 + 24) = 216 colours; with 120 it has up to 2 * (7 * 60 + 120) = 1080.
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i)
                texels[size_t(j) * width + i] = 0x40000000u * uint32_t(1 + i % 2) +
                                                uint32_t((j / 64) * window / 2) +
                                                uint32_t(random() % uint32_t(window));
        std::vector<uint32_t> walk; // the colours in the order one walk meets them
        for (const uint32_t texel : texels)
            if (std::find(walk.begin(), walk.end(), texel) == walk.end())
                walk.push_back(texel);

        device9::TiledTexels inOrder, reversed;
        inOrder.Build(texels.data(), width, height, width);
        // The last argument decides how the bands are run: this one calls the body once for each
        // band, last band first, on the calling thread.
        reversed.Build(texels.data(), width, height, width,
                       [](int bands, const std::function<void(int)>& body) {
                           for (int k = bands - 1; k >= 0; --k)
                               body(k);
                       });
        for (const device9::TiledTexels* tiled : {&inOrder, &reversed}) {
            ASSERT_FALSE(tiled->Empty());
            const size_t count = size_t(width) * height;
            if (walk.size() <= 256) {
                ASSERT_NE(tiled->Palette(), nullptr);
                // The order of the entries matters, not just the set: the palette must list
                // colours as the walk first met them, whichever band was finished first.
                EXPECT_EQ(std::vector<uint32_t>(tiled->Palette(), tiled->Palette() + walk.size()),
                          walk);
            } else {
                EXPECT_EQ(tiled->Palette(), nullptr) << walk.size() << " colours";
            }
            // One byte per texel with a palette, four without.
            const size_t bytes = tiled->Palette() ? count : 4 * count;
            EXPECT_EQ(std::memcmp(tiled->Data(), inOrder.Data(), bytes), 0);
            // The comparison below relies on this width: at one bit per texel the codes take count
            // / 8 = 4096 bytes.
            ASSERT_EQ(tiled->AlphaBits(), 1); // two alphas
            EXPECT_EQ(std::memcmp(tiled->AlphaCodes(), inOrder.AlphaCodes(), count / 8), 0);
        }
        // Equal bytes in both copies do not show that they are right, so the reversed one is also
        // decoded and held against the source.
        int wrong = 0;
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i) {
                const uint32_t at = device9::TiledTexels::Offset(
                    uint32_t(i), uint32_t(j), reversed.TileShift(), reversed.WidthShift());
                const uint32_t texel =
                    reversed.Palette()
                        ? reversed.Palette()[static_cast<const uint8_t*>(reversed.Data())[at]]
                        : static_cast<const uint32_t*>(reversed.Data())[at];
                wrong += texel != texels[size_t(j) * width + i];
            }
        EXPECT_EQ(wrong, 0) << window;
        // Checks the test data itself: the small window must stay within a palette and the large
        // one exceed it, so that both branches above are run.
        EXPECT_EQ(walk.size() <= 256, window == 24) << walk.size();
    }
}

// One object goes through all the steps: a null source leaves it empty, a later Build still fills
// it, and Clear takes the palette and alpha codes away with the texels.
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
    EXPECT_EQ(tiled.AlphaCodes(), nullptr);
}

struct AlphaCase {
    int alphas; // distinct alphas
    int colours;
    // Widths are 1, 2, 4 or 8, so three alphas take 2 bits and five take 4. Each divides 32, so no
    // code straddles two words.
    int bits; // expected code width
};

class TiledAlphasTest : public ::testing::TestWithParam<AlphaCase> {};

// Each texel's alpha code, at its bits of the packed words, names its alpha;
// as few bits as the distinct alphas need.
TEST_P(TiledAlphasTest, EveryTexelsCodeGivesItsAlpha)
{
    const AlphaCase c = GetParam();
    constexpr int kWidth = 64, kHeight = 32, kPitch = 80;
    std::mt19937 random(unsigned(c.alphas));
    std::vector<uint32_t> alphas;
    // Spreads the alphas evenly down from 255; three give 255, 170 and 85. Up to 256 of them stay
    // distinct and within a byte.
    for (int a = 0; a < c.alphas; ++a)
        alphas.push_back(uint32_t(255 - a * 256 / c.alphas));
    std::vector<uint32_t> colours(size_t(c.colours));
    for (uint32_t& colour : colours)
        colour = random() & 0x00FFFFFFu;
    // The filler's alpha, 0x12, is not among the two alphas 255 and 127, so counting the padding
    // there would make three and widen the codes to 2 bits.
    std::vector<uint32_t> texels(size_t(kPitch) * kHeight, 0x12345678u);
    // The first texels take the alphas in turn (256 of them fill four rows), so the number of
    // distinct alphas is exact and not left to chance.
    for (int j = 0; j < kHeight; ++j)
        for (int i = 0; i < kWidth; ++i) // every alpha at least once
            texels[size_t(j) * kPitch + i] =
                alphas[(j * kWidth + i < c.alphas ? j * kWidth + i : random()) % alphas.size()]
                    << 24 |
                colours[random() % colours.size()];
    device9::TiledTexels tiled;
    tiled.Build(texels.data(), kWidth, kHeight, kPitch);
    ASSERT_NE(tiled.AlphaCodes(), nullptr);
    ASSERT_EQ(tiled.AlphaBits(), c.bits);
    const uint32_t* words = tiled.AlphaCodes();
    int wrong = 0;
    for (int j = 0; j < kHeight; ++j)
        for (int i = 0; i < kWidth; ++i) {
            // Alpha codes have their own tile size, apart from that of the texels. The 6 is the
            // shift of kWidth (64) and must change with it. Offset 37 at 4 bits gives bit 148:
            // word 4, shifted by 20, masked with 15.
            const uint32_t bit =
                device9::TiledTexels::Offset(uint32_t(i), uint32_t(j),
                                             device9::TiledTexels::kAlphaTileShift, 6) *
                uint32_t(c.bits);
            const uint32_t code = words[bit >> 5] >> (bit & 31) & ((1u << c.bits) - 1);
            wrong += tiled.AlphaValues()[code] != texels[size_t(j) * kPitch + i] >> 24;
        }
    EXPECT_EQ(wrong, 0);
}

// The counts sit on both sides of each change of width: 2 and 3, 4 and 5, 16 and 17. A single
// alpha still takes one bit.
INSTANTIATE_TEST_SUITE_P(Alphas, TiledAlphasTest,
                         ::testing::Values(AlphaCase{1, 5, 1}, AlphaCase{2, 73, 1},
                                           AlphaCase{3, 40, 2}, AlphaCase{4, 300, 2},
                                           AlphaCase{5, 8, 4}, AlphaCase{16, 1000, 4},
                                           AlphaCase{17, 50, 8}, AlphaCase{256, 2000, 8}));

} // namespace
