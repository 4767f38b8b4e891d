/*
 * Derives the planes from the corners, which must be filled in first.
 */
#include "math/Hull.h"

void BuildHullPlanes(Hull& hull)
{
    for (int k = 0; k < 6; ++k) {
        const int* c = kHullPlaneCorners[k];
        hull.planes[k] =
            PlaneFromPoints(hull.corners[c[0]], hull.corners[c[1]], hull.corners[c[2]]);
    }
}
