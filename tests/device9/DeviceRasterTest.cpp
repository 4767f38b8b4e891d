// Pixel-level behaviour of the rasteriser, against hand-computed pictures.

#include "DeviceTestSupport.h"

#include <cmath>
#include <set>

using namespace device9test;

namespace {

constexpr D3DCOLOR kRed = 0xFFFF0000u;

TEST_F(DeviceTest, TriangleCoversCentresByTheTopLeftRule)
{
    // Right angle at (0, 0): the top edge y = 0 and the left edge x = 0 are
    // in, the hypotenuse x + y = 4 is a bottom-right edge and is out.
    DrawScreen({{0, 0, 0.5f, 1, kRed}, {4, 0, 0.5f, 1, kRed}, {0, 4, 0.5f, 1, kRed}});
    std::set<std::pair<int, int>> expected;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x + y < 4; ++x)
            expected.insert({x, y});
    const auto covered = Covered();
    EXPECT_EQ((std::set<std::pair<int, int>>(covered.begin(), covered.end())), expected);
}

TEST_F(DeviceTest, TriangleWithCentresOnRightAndBottomEdgesLeavesThem)
{
    // Square (10, 10)-(13, 13) as two triangles: right column x = 13 and
    // bottom row y = 13 lie on right/bottom edges and stay empty.
    DrawScreen({{10, 10, 0.5f, 1, kRed},
                {13, 10, 0.5f, 1, kRed},
                {10, 13, 0.5f, 1, kRed},
                {13, 10, 0.5f, 1, kRed},
                {13, 13, 0.5f, 1, kRed},
                {10, 13, 0.5f, 1, kRed}});
    const auto covered = Covered();
    EXPECT_EQ(covered.size(), 9u);
    for (auto [x, y] : covered) {
        EXPECT_GE(x, 10);
        EXPECT_LE(x, 12);
        EXPECT_GE(y, 10);
        EXPECT_LE(y, 12);
    }
}

TEST_F(DeviceTest, SharedEdgesAreDrawnExactlyOnce)
{
    // A fan of slivers around a centre, added with ONE/ONE blending: every
    // covered pixel must hold exactly one contribution.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    std::vector<ScreenVertex> v;
    const float cx = 100.3f, cy = 80.7f;
    const int n = 37;
    for (int i = 0; i < n; ++i) {
        const double a0 = 2 * M_PI * i / n, a1 = 2 * M_PI * (i + 1) / n;
        v.push_back({cx, cy, 0.5f, 1, 0xFF010101u});
        v.push_back(
            {float(cx + 40 * std::cos(a0)), float(cy + 40 * std::sin(a0)), 0.5f, 1, 0xFF010101u});
        v.push_back(
            {float(cx + 40 * std::cos(a1)), float(cy + 40 * std::sin(a1)), 0.5f, 1, 0xFF010101u});
    }
    DrawScreen(v);
    int ones = 0;
    for (auto [x, y] : Covered()) {
        EXPECT_EQ(Pixel(x, y), 0x010101u) << x << "," << y;
        ++ones;
    }
    EXPECT_GT(ones, 4500); // about pi * 40^2
}

struct CullCase {
    DWORD cull;
    bool clockwiseDrawn;
    bool counterClockwiseDrawn;
};

class CullTest : public DeviceTest, public ::testing::WithParamInterface<CullCase> {};

TEST_P(CullTest, CullsByScreenWinding)
{
    const CullCase c = GetParam();
    device->SetRenderState(D3DRS_CULLMODE, c.cull);
    // Clockwise on screen (y down), left half; counter-clockwise, right half.
    DrawScreen({{10, 10, 0.5f, 1, kRed}, {30, 10, 0.5f, 1, kRed}, {10, 30, 0.5f, 1, kRed}});
    DrawScreen({{110, 10, 0.5f, 1, kRed}, {110, 30, 0.5f, 1, kRed}, {130, 10, 0.5f, 1, kRed}});
    EXPECT_EQ(Pixel(12, 12) == 0xFF0000u, c.clockwiseDrawn);
    EXPECT_EQ(Pixel(112, 12) == 0xFF0000u, c.counterClockwiseDrawn);
}

INSTANTIATE_TEST_SUITE_P(Modes, CullTest,
                         ::testing::Values(CullCase{D3DCULL_NONE, true, true},
                                           CullCase{D3DCULL_CW, false, true},
                                           CullCase{D3DCULL_CCW, true, false}));

TEST_F(DeviceTest, StripOddTrianglesAreReversed)
{
    // A strip of two triangles forming a quad: with CCW culling both halves
    // must be drawn (the odd one is wound back by the strip rule).
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    DrawScreen({{0, 0, 0.5f, 1, kRed},
                {8, 0, 0.5f, 1, kRed},
                {0, 8, 0.5f, 1, kRed},
                {8, 8, 0.5f, 1, kRed}},
               D3DPT_TRIANGLESTRIP);
    EXPECT_EQ(Covered().size(), 64u);
}

TEST_F(DeviceTest, LargeStripTriangleSeenInOneCornerPixelIsDrawn)
{
    // Large triangles reaching far off screen whose only covered pixel
    // centre inside the viewport is a corner pixel: the viewport cuts their
    // bounds to that one pixel, though they span thousands of pixels.
    // The top-left corner: x, y <= 0.4 and x + y >= far + 0.4.
    for (float far : {-3000.0f, -1000.0f, -5000.0f, -2000.0f}) {
        Clear(0xFF000000u);
        DrawScreen(
            {{far, 0.4f, 0.5f, 1, kRed}, {0.4f, 0.4f, 0.5f, 1, kRed}, {0.4f, far, 0.5f, 1, kRed}},
            D3DPT_TRIANGLESTRIP);
        EXPECT_EQ(Pixel(0, 0), 0xFF0000u) << "far corner at " << far;
        EXPECT_EQ(Covered().size(), 1u) << "far corner at " << far;
    }
    // The bottom-right corner: x, y >= 798.6 and x + y <= far + 798.6.
    for (float far : {3800.0f, 5800.0f, 2800.0f}) {
        Clear(0xFF000000u);
        DrawScreen({{far, 598.6f, 0.5f, 1, kRed},
                    {798.6f, 598.6f, 0.5f, 1, kRed},
                    {798.6f, far, 0.5f, 1, kRed}},
                   D3DPT_TRIANGLESTRIP);
        EXPECT_EQ(Pixel(799, 599), 0xFF0000u) << "far corner at " << far;
        EXPECT_EQ(Covered().size(), 1u) << "far corner at " << far;
    }
}

TEST_F(DeviceTest, DepthTestAndWriteMasks)
{
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    const auto quad = [](float z, D3DCOLOR c) {
        return std::vector<ScreenVertex>{{0, 0, z, 1, c},  {16, 0, z, 1, c},  {0, 16, z, 1, c},
                                         {16, 0, z, 1, c}, {16, 16, z, 1, c}, {0, 16, z, 1, c}};
    };
    DrawScreen(quad(0.5f, 0xFF00FF00u));
    DrawScreen(quad(0.7f, kRed)); // behind: fails LESSEQUAL
    EXPECT_EQ(Pixel(5, 5), 0x00FF00u);
    EXPECT_FLOAT_EQ(Depth(5, 5), 0.5f);

    // No depth write, no colour write: neither buffer changes.
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    DrawScreen(quad(0.2f, kRed));
    EXPECT_EQ(Pixel(5, 5), 0x00FF00u);
    EXPECT_FLOAT_EQ(Depth(5, 5), 0.5f);

    // Colour written through a mask of red and blue only, depth still kept.
    device->SetRenderState(D3DRS_COLORWRITEENABLE,
                           D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_BLUE);
    DrawScreen(quad(0.2f, 0xFF8000FFu));
    EXPECT_EQ(Pixel(5, 5), 0x80FFFFu); // red and blue new, green kept
    EXPECT_FLOAT_EQ(Depth(5, 5), 0.5f);

    // Depth off: drawn whatever the buffer says.
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    DrawScreen(quad(0.9f, kRed));
    EXPECT_EQ(Pixel(5, 5), 0xFF0000u);
}

TEST_F(DeviceTest, BlendsSourceAlphaOverTarget)
{
    Clear(0xFF0000FFu); // blue
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    const D3DCOLOR c = 0x99FF0000u; // red at 0.6
    DrawScreen({{0, 0, 0.5f, 1, c}, {8, 0, 0.5f, 1, c}, {0, 8, 0.5f, 1, c}});
    // r = 255 * 0.6 = 153, b = 255 * 0.4 = 102, each rounded to nearest.
    EXPECT_EQ(Pixel(1, 1), 0x990066u);
}

TEST_F(DeviceTest, WireframeDrawsEdgesOnly)
{
    device->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
    DrawScreen({{10, 10, 0.5f, 1, kRed}, {30, 10, 0.5f, 1, kRed}, {10, 30, 0.5f, 1, kRed}});
    EXPECT_EQ(Pixel(15, 10), 0xFF0000u); // top edge
    EXPECT_EQ(Pixel(10, 20), 0xFF0000u); // left edge
    EXPECT_EQ(Pixel(20, 20), 0xFF0000u); // diagonal x + y = 40
    EXPECT_EQ(Pixel(15, 15), 0u);        // inside stays empty
    // One pixel per step of the major axis: 20 per edge, no end pixels twice.
    EXPECT_EQ(Covered().size(), 60u);
}

TEST_F(DeviceTest, WireframeDropsZeroAreaTriangles)
{
    device->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
    DrawScreen({{10, 10, 0.5f, 1, kRed}, {20, 10, 0.5f, 1, kRed}, {30, 10, 0.5f, 1, kRed}});
    EXPECT_TRUE(Covered().empty());
}

TEST_F(DeviceTest, GouraudInterpolatesColour)
{
    // Red at the left, blue at the right of a wide quad: the middle is a mix.
    std::vector<ScreenVertex> v = {{0, 0, 0.5f, 1, 0xFFFF0000u},    {100, 0, 0.5f, 1, 0xFF0000FFu},
                                   {0, 10, 0.5f, 1, 0xFFFF0000u},   {100, 0, 0.5f, 1, 0xFF0000FFu},
                                   {100, 10, 0.5f, 1, 0xFF0000FFu}, {0, 10, 0.5f, 1, 0xFFFF0000u}};
    DrawScreen(v);
    const uint32_t mid = Pixel(50, 5);
    EXPECT_NEAR(int(mid >> 16), 128, 1);
    EXPECT_NEAR(int(mid & 0xFF), 128, 1);
    EXPECT_EQ(Pixel(0, 5), 0xFF0000u);
}

} // namespace
