/*
 * Builds planes from points and intersects them with lines by solving for t in l1 + t x (l2 - l1).
 */
#include "math/Plane.h"

Plane PlaneFromPoints(Vec3 p1, Vec3 p2, Vec3 p3)
{
    const Vec3 n = Normalize(Cross(p2 - p1, p3 - p1));
    return {n.x, n.y, n.z, float(-Dot(n, p1))};
}

bool PlaneIntersectLine(const Plane& plane, Vec3 l1, Vec3 l2, Vec3* point)
{
    const Vec3 normal{plane.a, plane.b, plane.c};
    const Vec3 e = l2 - l1;
    const double denominator = Dot(normal, e);
    if (denominator == 0.0)
        return false;
    // t may lie outside 0 to 1, so the hit need not be between l1 and l2.
    const double t = -(Dot(normal, l1) + plane.d) / denominator;
    *point = {float(l1.x + t * e.x), float(l1.y + t * e.y), float(l1.z + t * e.z)};
    return true;
}
