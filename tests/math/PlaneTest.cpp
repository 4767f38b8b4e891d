/*
 * Checks plane construction, line intersection and vector normalising on inputs with known
 * answers, then the six planes built from the corners of a box. A plane holds a unit normal (a, b,
 * c) and a d such that ax + by + cz + d is a point's signed distance, positive on the side the
 * normal faces. The order of the three points picks that side.
 */
#include "math/Plane.h"

#include "math/Hull.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

TEST(PlaneTest, FromPointsFollowsTheWindingAndIsUnitLength)
{
    // The edges (2, 0, 0) and (0, 5, 0) cross to (0, 0, 10), which has length 10, so the normal is
    // +z; d is -3 because the plane lies at z = 3.
    const Plane p = PlaneFromPoints({0, 0, 3}, {2, 0, 3}, {0, 5, 3});
    EXPECT_EQ(p.a, 0.0f);
    EXPECT_EQ(p.b, 0.0f);
    EXPECT_EQ(p.c, 1.0f); // (p2 - p1) x (p3 - p1) = x x y = +z
    EXPECT_EQ(p.d, -3.0f);
    const Plane q = PlaneFromPoints({0, 0, 3}, {0, 5, 3}, {2, 0, 3});
    EXPECT_EQ(q.c, -1.0f);
    EXPECT_EQ(q.d, 3.0f);

    const Plane slanted = PlaneFromPoints({1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    const double third = 1.0 / std::sqrt(3.0);
    EXPECT_NEAR(slanted.a, third, 1e-7);
    EXPECT_NEAR(slanted.b, third, 1e-7);
    EXPECT_NEAR(slanted.c, third, 1e-7);
    EXPECT_NEAR(slanted.d, -third, 1e-7);
    // 6 / sqrt(3) - 1 / sqrt(3): the distance from the plane, since the normal has unit length.
    EXPECT_NEAR(PlaneDotCoord(slanted, {2, 2, 2}), 5 * third, 1e-6);
}

TEST(PlaneTest, FromPointsRoundsEachStoredStepToFloat)
{
    // Every difference, cross product and normal is a stored float; only the
    // arithmetic inside each step is double. Worked by hand here, step by step.
    const Vec3 p1{0.1f, 0.7f, 0.3f}, p2{1.3f, 0.2f, 0.9f}, p3{0.4f, 1.9f, -0.6f};
    const float ux = float(double(p2.x) - p1.x), uy = float(double(p2.y) - p1.y),
                uz = float(double(p2.z) - p1.z);
    const float vx = float(double(p3.x) - p1.x), vy = float(double(p3.y) - p1.y),
                vz = float(double(p3.z) - p1.z);
    const float cx = float(double(uy) * vz - double(uz) * vy);
    const float cy = float(double(uz) * vx - double(ux) * vz);
    const float cz = float(double(ux) * vy - double(uy) * vx);
    // The length stays in double; only the three quotients are rounded.
    const double length = std::sqrt(double(cx) * cx + double(cy) * cy + double(cz) * cz);
    const float nx = float(cx / length), ny = float(cy / length), nz = float(cz / length);
    // Uses the rounded normal, not the double quotients, so its rounding carries over into d.
    const float d = float(-(double(nx) * p1.x + double(ny) * p1.y + double(nz) * p1.z));

    const Plane p = PlaneFromPoints(p1, p2, p3);
    EXPECT_EQ(p.a, nx);
    EXPECT_EQ(p.b, ny);
    EXPECT_EQ(p.c, nz);
    EXPECT_EQ(p.d, d);

    // The same in double throughout lands elsewhere, so the test can tell.
    const double dux = double(p2.x) - p1.x, duy = double(p2.y) - p1.y, duz = double(p2.z) - p1.z;
    const double dvx = double(p3.x) - p1.x, dvy = double(p3.y) - p1.y, dvz = double(p3.z) - p1.z;
    const double dcx = duy * dvz - duz * dvy, dcy = duz * dvx - dux * dvz,
                 dcz = dux * dvy - duy * dvx;
    const double dl = std::sqrt(dcx * dcx + dcy * dcy + dcz * dcz);
    // One differing coefficient is enough: it shows that these points expose the rounding.
    const bool differs = float(dcx / dl) != nx || float(dcy / dl) != ny || float(dcz / dl) != nz ||
                         float(-(dcx / dl * p1.x + dcy / dl * p1.y + dcz / dl * p1.z)) != d;
    EXPECT_TRUE(differs);
}

TEST(PlaneTest, IntersectsTheInfiniteLine)
{
    const Plane floor{0.0f, 1.0f, 0.0f, -1.0f}; // y = 1
    Vec3 point;
    // y runs from 0 to 4, so it reaches 1 a quarter of the way along, at (2, 1, 1).
    ASSERT_TRUE(PlaneIntersectLine(floor, {2, 0, 0}, {2, 4, 4}, &point));
    EXPECT_EQ(point, (Vec3{2, 1, 1}));
    // Beyond the two points: the line, not the segment.
    ASSERT_TRUE(PlaneIntersectLine(floor, {0, 3, 0}, {1, 5, 0}, &point));
    // 3 + 2t = 1 gives t = -1, one full step behind the first point.
    EXPECT_EQ(point, (Vec3{-1, 1, 0}));
    // Parallel, in or off the plane: no point.
    point = {7, 7, 7};
    EXPECT_FALSE(PlaneIntersectLine(floor, {0, 1, 0}, {5, 1, 2}, &point));
    EXPECT_FALSE(PlaneIntersectLine(floor, {0, 3, 0}, {5, 3, 2}, &point));
    // The sevens set above are still there: a failed call leaves the output as it was.
    EXPECT_EQ(point, (Vec3{7, 7, 7}));
}

TEST(PlaneTest, NormalizeKeepsZero)
{
    // A zero vector has no direction; it comes back as zero instead of NaN from 0 / 0.
    EXPECT_EQ(Normalize(Vec3{}), Vec3{});
    EXPECT_EQ(Normalize(Vec3{0, -4, 0}), (Vec3{0, -1, 0}));
}

TEST(HullTest, AxisAlignedBoxPlanesPointInward)
{
    Hull box;
    // Bits 0, 1 and 2 of i pick the low or high x, y and z: corner 5 is (3, 2, 9). BuildHullPlanes
    // depends on this numbering.
    for (int i = 0; i < 8; ++i)
        box.corners[i] = {(i & 1) ? 3.0f : 1.0f, (i & 2) ? 5.0f : 2.0f, (i & 4) ? 9.0f : 4.0f};
    BuildHullPlanes(box);
    // near, far, left, right, top, bottom
    const Plane expected[6] = {{0, 0, 1, -4}, {0, 0, -1, 9}, {1, 0, 0, -1},
                               {-1, 0, 0, 3}, {0, -1, 0, 5}, {0, 1, 0, -2}};
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(box.planes[k].a, expected[k].a);
        EXPECT_EQ(box.planes[k].b, expected[k].b);
        EXPECT_EQ(box.planes[k].c, expected[k].c);
        EXPECT_EQ(box.planes[k].d, expected[k].d);
        // The point is the centre of the box, so a plane facing outward would give a negative
        // distance; the near plane gives 6.5 - 4 = 2.5.
        EXPECT_GT(PlaneDotCoord(box.planes[k], {2, 3.5f, 6.5f}), 0.0);
    }
}

} // namespace
