#pragma once

#include "math/Vec3.h"

// The viewer inside the terrain. Ground x runs along the heightmap columns and
// ground y along its rows; the world point of the eye is (x, eye height, y).
struct Camera {
    float yaw = 3.1415927f; // heading in radians, not wrapped
    float pitch = 0.0f;     // radians, held in [-pi/2, pi/4] by UpdateCamera
    Vec3 position;          // ground x, ground y, eye height
};
