#include "engine/OrderRecordingEngine.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// An axis-aligned box with its corners in hull order and inward planes.
Hull Box(Vec3 low, Vec3 high)
{
    Hull box;
    for (int i = 0; i < 8; ++i)
        box.corners[i] = {(i & 1) ? high.x : low.x, (i & 2) ? high.y : low.y,
                          (i & 4) ? high.z : low.z};
    BuildHullPlanes(box);
    return box;
}

// Half-width and half-height of the view at distance z in front of the eye.
constexpr double kHalfWidthPerDepth = 1.0 / 1.81066;
constexpr double kHalfHeightPerDepth = 1.0 / 2.4142134;

class FrustumTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(engine.Init(nullptr));
        // The eye at the origin looking along +z.
        engine.SetCamera({0.0f, 0.0f, 5.0f}, Matrix4::Identity());
        engine.calls.clear();
    }

    OrderRecordingEngine engine;
};

TEST_F(FrustumTest, SetCameraLoadsTheViewThenUpdatesTheMethod)
{
    const Matrix4 view = Matrix4::Translation(-3.0f, -1.0f, -7.0f);
    engine.sunOffset = {10.0f, 5.0f, -4.0f};
    engine.SetCamera({3.0f, 7.0f, 1.0f}, view);
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"SetTransform 0", "UpdateView"}));
    EXPECT_EQ(engine.transformKind, kViewTransform);
    EXPECT_EQ(engine.transform, view);
    EXPECT_EQ(engine.viewMatrix, view);
    EXPECT_EQ(engine.viewCamera, (Vec3{3.0f, 7.0f, 1.0f}));
    // The sun keeps its height and follows the camera over the ground.
    EXPECT_EQ(engine.sunPosition, (Vec3{13.0f, 5.0f, 3.0f}));
}

TEST_F(FrustumTest, SetCameraAcceptsItsOwnViewMatrix)
{
    engine.viewMatrix = Matrix4::Translation(1.0f, 2.0f, 3.0f);
    const Matrix4 copy = engine.viewMatrix;
    engine.SetCamera(engine.sunPosition, engine.viewMatrix);
    EXPECT_EQ(engine.viewMatrix, copy);
    EXPECT_EQ(engine.transform, copy);
}

struct DepthCase {
    float height;
    uint8_t underwater;
    uint32_t tint;
};

TEST_F(FrustumTest, UnderwaterStateAndTint)
{
    const uint32_t unset = 0x12345678;
    engine.underwaterTint = unset;
    const DepthCase cases[] = {
        {5.0f, 0, unset},
        {-1.2f, 0, unset},                             // on the surface is not under it
        {std::nextafter(-1.2f, -2.0f), 1, 0x99000080}, // 128 just below the surface
        {-2.2f, 1, 0x990000DA},                        // 218
        {-1.0f, 0, 0x990000DA},                        // the tint keeps its last value
        // Not clamped: below about -2.61 the value runs into the green byte.
        {-3.0f, 1, 0x99000121}, // 289
        {-4.0f, 1, 0x9900017B}, // 379
        {std::nanf(""), 0, 0x9900017B},
    };
    for (const DepthCase& c : cases) {
        SCOPED_TRACE(c.height);
        engine.SetCamera({20.0f, 20.0f, c.height}, Matrix4::Identity());
        EXPECT_EQ(engine.underwater, c.underwater);
        EXPECT_EQ(engine.underwaterTint, c.tint);
    }
}

void ExpectNear(Vec3 actual, double x, double y, double z, double tolerance)
{
    EXPECT_NEAR(actual.x, x, tolerance);
    EXPECT_NEAR(actual.y, y, tolerance);
    EXPECT_NEAR(actual.z, z, tolerance);
}

// The far corners come out of a float inverse of view x projection whose depth
// row is nearly singular (near 0.001, far 200): they land within about 0.2 %
// of the exact frustum, the near corners far closer.
constexpr double kFarTolerance = 0.5;

TEST_F(FrustumTest, CornersOfAKnownView)
{
    // The eye at (10, 2, 5) looking along +z.
    engine.SetCamera({10.0f, 5.0f, 2.0f}, Matrix4::Translation(-10.0f, -2.0f, -5.0f));
    const Vec3* corner = engine.frustum.corners;
    const double nearW = 0.001 * kHalfWidthPerDepth, nearH = 0.001 * kHalfHeightPerDepth;
    const double farW = 200 * kHalfWidthPerDepth, farH = 200 * kHalfHeightPerDepth;
    ExpectNear(corner[0], 10 - nearW, 2 - nearH, 5.001, 1e-5);
    ExpectNear(corner[1], 10 + nearW, 2 - nearH, 5.001, 1e-5);
    ExpectNear(corner[2], 10 - nearW, 2 + nearH, 5.001, 1e-5);
    ExpectNear(corner[3], 10 + nearW, 2 + nearH, 5.001, 1e-5);
    ExpectNear(corner[4], 10 - farW, 2 - farH, 205, kFarTolerance);
    ExpectNear(corner[5], 10 + farW, 2 - farH, 205, kFarTolerance);
    ExpectNear(corner[6], 10 - farW, 2 + farH, 205, kFarTolerance);
    ExpectNear(corner[7], 10 + farW, 2 + farH, 205, kFarTolerance);
}

TEST_F(FrustumTest, TurnedViewKeepsTheCornerArrangement)
{
    // Yaw by a quarter turn: the eye now looks along +x, its right hand along -z.
    engine.SetCamera({0.0f, 0.0f, 0.0f}, Matrix4::RotationY(-1.5707964f));
    const Vec3* corner = engine.frustum.corners;
    const double farW = 200 * kHalfWidthPerDepth, farH = 200 * kHalfHeightPerDepth;
    ExpectNear(corner[4], 200, -farH, farW, kFarTolerance);
    ExpectNear(corner[7], 200, farH, -farW, kFarTolerance);
}

TEST_F(FrustumTest, PlanesPointInward)
{
    engine.SetCamera({0.0f, 0.0f, 0.0f},
                     Multiply(Matrix4::Translation(-20.0f, -0.5f, -20.0f),
                              Matrix4::RotationYawPitchRoll(2.0f, -0.3f, 0.1f)));
    const Hull& f = engine.frustum;
    Vec3 centre;
    for (const Vec3& corner : f.corners)
        centre = centre + corner * 0.125;
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        const Plane& p = f.planes[k];
        EXPECT_NEAR(std::sqrt(double(p.a) * p.a + double(p.b) * p.b + double(p.c) * p.c), 1.0,
                    1e-6);
        EXPECT_GT(PlaneDotCoord(p, centre), 0.0);
    }
    // The eye itself lies behind the near plane only.
    const Vec3 eye{20.0f, 0.5f, 20.0f};
    EXPECT_LT(PlaneDotCoord(f.planes[0], eye), 0.0);
    for (int k = 1; k < 6; ++k)
        EXPECT_GE(PlaneDotCoord(f.planes[k], eye), -1e-4) << k;
}

TEST_F(FrustumTest, BoxWithOneCornerInsideIsVisible)
{
    EXPECT_TRUE(engine.IsBoxVisible(Box({-0.1f, -0.1f, 10.0f}, {1000.0f, 1000.0f, 1000.0f})));
    EXPECT_TRUE(engine.IsBoxVisible(Box({-1.0f, -1.0f, 10.0f}, {1.0f, 1.0f, 11.0f})));
}

TEST_F(FrustumTest, BoxBeyondOnePlaneIsInvisible)
{
    const Hull boxes[] = {
        Box({-1000.0f, -1000.0f, -1000.0f}, {1000.0f, 1000.0f, -1.0f}), // behind the eye
        Box({-1000.0f, -1000.0f, 201.0f}, {1000.0f, 1000.0f, 5000.0f}), // beyond far
        Box({-5000.0f, -1000.0f, 1.0f}, {-120.0f, 1000.0f, 199.0f}),    // left
        Box({-1000.0f, 90.0f, 1.0f}, {1000.0f, 5000.0f, 199.0f}),       // above
    };
    for (const Hull& box : boxes)
        EXPECT_FALSE(engine.IsBoxVisible(box));
}

TEST_F(FrustumTest, CornerExactlyOnAPlaneCountsAsInside)
{
    // The near plane of this view is z = corner z exactly: its normal is (0, 0, 1).
    const Plane& nearPlane = engine.frustum.planes[0];
    ASSERT_EQ(nearPlane.a, 0.0f);
    ASSERT_EQ(nearPlane.b, 0.0f);
    ASSERT_EQ(nearPlane.c, 1.0f);
    const float z = -nearPlane.d;
    // A box shrunk to one point: visible exactly on the plane, not a step in front of it.
    const Vec3 on{0.0f, 0.0f, z};
    EXPECT_EQ(PlaneDotCoord(nearPlane, on), 0.0);
    EXPECT_TRUE(engine.IsBoxVisible(Box(on, on)));
    const Vec3 before{0.0f, 0.0f, std::nextafter(z, 0.0f)};
    EXPECT_FALSE(engine.IsBoxVisible(Box(before, before)));
}

TEST_F(FrustumTest, BoxContainingTheWholeFrustumIsVisible)
{
    const Hull box = Box({-1000.0f, -1000.0f, -1000.0f}, {1000.0f, 1000.0f, 1000.0f});
    for (const Vec3& corner : box.corners) {
        bool inside = true;
        for (const Plane& plane : engine.frustum.planes)
            inside = inside && PlaneDotCoord(plane, corner) >= 0.0;
        EXPECT_FALSE(inside); // no corner test can decide it
    }
    EXPECT_TRUE(engine.IsBoxVisible(box));
}

TEST_F(FrustumTest, TallBoxAroundASideEdgeIsVisible)
{
    // A thin slab across the frustum's left-bottom edge at depth 100, reaching
    // far above and below the view: every corner lies outside, top corners above
    // the top plane and bottom corners below the bottom plane.
    const Hull box = Box({-56.0f, -1000.0f, 99.0f}, {-54.0f, 1000.0f, 101.0f});
    unsigned all = 0x3F;
    for (const Vec3& corner : box.corners) {
        unsigned code = 0;
        for (int k = 0; k < 6; ++k)
            if (PlaneDotCoord(engine.frustum.planes[k], corner) < 0.0)
                code |= 1u << k;
        EXPECT_NE(code, 0u);
        all &= code;
    }
    EXPECT_EQ(all, 0u);
    // The frustum edge from corner 0 to corner 4 pierces the slab's near face.
    const Vec3 nearFace[4] = {box.corners[0], box.corners[2], box.corners[3], box.corners[1]};
    EXPECT_TRUE(SegmentCrossesFace(engine.frustum.corners[0], engine.frustum.corners[4], nearFace,
                                   box.planes[0]));
    EXPECT_TRUE(engine.IsBoxVisible(box));

    // The same slab moved clear of the frustum.
    EXPECT_FALSE(engine.IsBoxVisible(Box({-60.0f, -1000.0f, 99.0f}, {-58.0f, 1000.0f, 101.0f})));
}

TEST_F(FrustumTest, BoxPastTheFarCornerIsInvisible)
{
    // Outside different planes at its two ends (left and bottom near, far at the
    // back), so only the crossing tests can reject it.
    const Hull box = Box({-200.0f, -200.0f, 190.0f}, {-111.0f, -83.0f, 300.0f});
    unsigned all = 0x3F;
    for (const Vec3& corner : box.corners) {
        unsigned code = 0;
        for (int k = 0; k < 6; ++k)
            if (PlaneDotCoord(engine.frustum.planes[k], corner) < 0.0)
                code |= 1u << k;
        all &= code;
    }
    EXPECT_EQ(all, 0u);
    EXPECT_FALSE(engine.IsBoxVisible(box));
}

TEST_F(FrustumTest, NanCornersCountAsOutside)
{
    const float nan = std::nanf("");
    Hull box = Box({-1.0f, -1.0f, 10.0f}, {1.0f, 1.0f, 11.0f});
    for (Vec3& corner : box.corners)
        corner = {nan, nan, nan};
    BuildHullPlanes(box);
    EXPECT_FALSE(engine.IsBoxVisible(box));
}

TEST_F(FrustumTest, PatchBoxesOfATerrainView)
{
    // A camera 0.2 above flat ground at (20.75, 20.75) looking along -z (yaw pi),
    // against the 32 x 32 patch boxes of a flat level-5 terrain.
    const float eye = 0.2f;
    engine.SetCamera({20.75f, 20.75f, eye},
                     Multiply(Matrix4::Translation(-20.75f, -eye, -20.75f),
                              Matrix4::RotationYawPitchRoll(3.1415927f, 0.0f, 0.0f)));
    const float size = 32 * float(40.0 / 1023);
    int visible = 0;
    for (int i = 0; i < 32; ++i) {
        for (int j = 0; j < 32; ++j) {
            const Hull box =
                Box({j * size, -0.05f, i * size}, {(j + 1) * size, 0.05f, (i + 1) * size});
            const bool shown = engine.IsBoxVisible(box);
            visible += shown;
            // Patches wholly behind the eye are never drawn.
            if (i * size > 20.75f) {
                EXPECT_FALSE(shown) << i << "," << j;
            }
        }
    }
    // The patch under the eye and the one ahead of it are.
    EXPECT_TRUE(
        engine.IsBoxVisible(Box({16 * size, -0.05f, 16 * size}, {17 * size, 0.05f, 17 * size})));
    EXPECT_TRUE(
        engine.IsBoxVisible(Box({16 * size, -0.05f, 14 * size}, {17 * size, 0.05f, 15 * size})));
    EXPECT_GT(visible, 50);
    EXPECT_LT(visible, 600);
}

struct SegmentCase {
    const char* what;
    Vec3 s0, s1;
    bool crosses;
};

TEST(SegmentCrossesFaceTest, Cases)
{
    // The unit square in the plane z = 0, walked counter-clockwise seen from +z,
    // and the same square walked the other way.
    const Vec3 square[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const Vec3 reversed[4] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
    const Plane plane{0.0f, 0.0f, 1.0f, 0.0f};
    const SegmentCase cases[] = {
        {"through the middle", {0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, true},
        {"ending on the face", {0.5f, 0.5f, 0}, {0.5f, 0.5f, 1}, true},
        {"both ends above", {0.5f, 0.5f, 1}, {0.5f, 0.5f, 2}, false},
        {"both ends below", {0.5f, 0.5f, -2}, {0.5f, 0.5f, -1}, false},
        {"beside the face", {1.5f, 0.5f, -1}, {1.5f, 0.5f, 1}, false},
        {"slanted into the face", {-0.5f, -0.5f, -1}, {1.5f, 1.5f, 1}, true},
        {"lying in the plane across the face", {-1, 0.5f, 0}, {2, 0.5f, 0}, false},
        {"lying in the plane inside the face", {0.2f, 0.5f, 0}, {0.8f, 0.5f, 0}, false},
    };
    for (const SegmentCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SegmentCrossesFace(c.s0, c.s1, square, plane), c.crosses);
        EXPECT_EQ(SegmentCrossesFace(c.s0, c.s1, reversed, plane), c.crosses);
    }
}

TEST(SegmentCrossesFaceTest, DropsTheAxisOfTheLargestNormalComponent)
{
    // A face in the plane x = 2: projecting it onto (x, y) would flatten it.
    const Vec3 face[4] = {{2, 0, 0}, {2, 1, 0}, {2, 1, 1}, {2, 0, 1}};
    const Plane plane{1.0f, 0.0f, 0.0f, -2.0f};
    EXPECT_TRUE(SegmentCrossesFace({0, 0.5f, 0.5f}, {3, 0.5f, 0.5f}, face, plane));
    EXPECT_FALSE(SegmentCrossesFace({0, 0.5f, 1.5f}, {3, 0.5f, 1.5f}, face, plane));
    // A face in y = 0.
    const Vec3 floor[4] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}};
    const Plane up{0.0f, 1.0f, 0.0f, 0.0f};
    EXPECT_TRUE(SegmentCrossesFace({0.5f, -1, 0.5f}, {0.5f, 1, 0.5f}, floor, up));
    EXPECT_FALSE(SegmentCrossesFace({0.5f, -1, 1.5f}, {0.5f, 1, 1.5f}, floor, up));
}

} // namespace

namespace {

// The box test in its plainest order: corner codes corner by corner, the AND
// of the codes, every frustum edge against every box face, every box edge
// against every frustum face, then the frustum's first corner against the box.
bool PlainBoxTest(const Hull& frustum, const Hull& box)
{
    unsigned all = 0x3F;
    for (const Vec3& corner : box.corners) {
        unsigned code = 0;
        for (int k = 0; k < 6; ++k)
            if (!(PlaneDotCoord(frustum.planes[k], corner) >= 0.0))
                code |= 1u << k;
        if (code == 0)
            return true;
        all &= code;
    }
    if (all != 0)
        return false;
    const auto crosses = [](const Hull& edges, const Hull& faces) {
        for (const auto& edge : kHullEdges)
            for (int f = 0; f < 6; ++f) {
                const Vec3 face[4] = {
                    faces.corners[kHullFaceCorners[f][0]], faces.corners[kHullFaceCorners[f][1]],
                    faces.corners[kHullFaceCorners[f][2]], faces.corners[kHullFaceCorners[f][3]]};
                if (SegmentCrossesFace(edges.corners[edge[0]], edges.corners[edge[1]], face,
                                       faces.planes[f]))
                    return true;
            }
        return false;
    };
    if (crosses(frustum, box) || crosses(box, frustum))
        return true;
    for (const Plane& plane : box.planes)
        if (!(PlaneDotCoord(plane, frustum.corners[0]) >= 0.0))
            return false;
    return true;
}

TEST_F(FrustumTest, AgreesWithThePlainOrderOnRandomBoxesAndViews)
{
    uint32_t state = 99;
    const auto uniform = [&state](double low, double high) {
        state = state * 1664525u + 1013904223u;
        return float(low + (high - low) * (state >> 8) / double(1 << 24));
    };
    int visible = 0, crossingOnly = 0;
    for (int view = 0; view < 40; ++view) {
        const Matrix4 rotation = Matrix4::RotationYawPitchRoll(
            uniform(-3.2, 3.2), uniform(-1.5, 1.5), uniform(-0.5, 0.5));
        const float ex = uniform(-10, 50), ey = uniform(-4, 8), ez = uniform(-10, 50);
        engine.SetCamera({ex, ez, ey}, Multiply(Matrix4::Translation(-ex, -ey, -ez), rotation));
        for (int k = 0; k < 200; ++k) {
            // Boxes from thin slabs to large blocks, near the eye and far from it.
            const float size = k % 3 == 0 ? uniform(50, 400) : uniform(0.05, 20);
            const Vec3 low{uniform(-150, 150) + ex, uniform(-150, 150) + ey,
                           uniform(-150, 150) + ez};
            const Vec3 high{low.x + size * uniform(0.01, 1), low.y + size * uniform(0.01, 1),
                            low.z + size * uniform(0.01, 1)};
            const Hull box = Box(low, high);
            const bool expected = PlainBoxTest(engine.frustum, box);
            ASSERT_EQ(engine.IsBoxVisible(box), expected) << "view " << view << " box " << k;
            visible += expected;
            bool cornerInside = false;
            for (const Vec3& corner : box.corners) {
                bool in = true;
                for (const Plane& plane : engine.frustum.planes)
                    in = in && PlaneDotCoord(plane, corner) >= 0.0;
                cornerInside = cornerInside || in;
            }
            crossingOnly += expected && !cornerInside;
        }
    }
    // The sample reaches every outcome, including boxes only the crossing
    // tests or the containment test find.
    EXPECT_GT(visible, 200);
    EXPECT_LT(visible, 7800);
    EXPECT_GT(crossingOnly, 20);
}

} // namespace
