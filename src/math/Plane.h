#pragma once

#include "math/Vec3.h"

// a·x + b·y + c·z + d = 0 with (a, b, c) of unit length.
struct Plane {
    float a = 0.0f;
    float b = 0.0f;
    float c = 0.0f;
    float d = 0.0f;
};

// normal = normalize((p2 - p1) x (p3 - p1)), d = -(normal · p1).
Plane PlaneFromPoints(Vec3 p1, Vec3 p2, Vec3 p3);

// a·p.x + b·p.y + c·p.z + d, in double.
inline double PlaneDotCoord(const Plane& plane, Vec3 p)
{
    return double(plane.a) * p.x + double(plane.b) * p.y + double(plane.c) * p.z + plane.d;
}

// Intersection with the infinite line through l1 and l2; false when the line is
// parallel to the plane (n · (l2 - l1) = 0).
bool PlaneIntersectLine(const Plane& plane, Vec3 l1, Vec3 l2, Vec3* point);
