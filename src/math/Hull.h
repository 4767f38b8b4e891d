#pragma once

#include "math/Plane.h"

// A convex hexahedron: the view frustum and every patch box.
//
// Corner i: bit 0 of i selects the high-x side, bit 1 the high-y (top) side,
// bit 2 the high-z (far) side. Planes point into the hull, one per face, in the
// order near, far, left, right, top, bottom.
struct Hull {
    Vec3 corners[8];
    Plane planes[6];
};

// The three corners each plane is built from, in plane order.
inline constexpr int kHullPlaneCorners[6][3] = {
    {0, 1, 2}, {6, 7, 5}, {2, 6, 4}, {7, 3, 5}, {2, 3, 6}, {1, 0, 4},
};

// Each face's corners in cyclic order, in plane order.
inline constexpr int kHullFaceCorners[6][4] = {
    {0, 2, 3, 1}, {4, 5, 7, 6}, {0, 4, 6, 2}, {1, 3, 7, 5}, {2, 6, 7, 3}, {0, 4, 5, 1},
};

// The twelve edges, in test order.
inline constexpr int kHullEdges[12][2] = {
    {0, 1}, {2, 3}, {0, 2}, {1, 3}, {4, 5}, {6, 7}, {4, 6}, {5, 7}, {0, 4}, {2, 6}, {1, 5}, {3, 7},
};

// Builds the six planes from the corners.
void BuildHullPlanes(Hull& hull);
