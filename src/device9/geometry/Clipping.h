#pragma once

// Clipping in homogeneous clip space: outcodes, and polygons and segments
// cut at the near and far planes and the guard band.

#include "device9/Pipeline.h"

#include <cstdint>

namespace device9 {

// A vertex in clip space with its attributes, for the clipper.
struct ClipVertex {
    float x, y, z, w;
    float attr[kAttrCount];
};

// Outcode bits of a clip-space position.
enum : uint32_t {
    kOutLeft = 1,
    kOutRight = 2,
    kOutBottom = 4,
    kOutTop = 8,
    kOutNear = 16,
    kOutFar = 32,
    kOutsideView = 63,
    kGuardLeft = 64,
    kGuardRight = 128,
    kGuardBottom = 256,
    kGuardTop = 512,
    kNeedsClip = kOutNear | kOutFar | kGuardLeft | kGuardRight | kGuardBottom | kGuardTop,
};

uint32_t Outcode(float x, float y, float z, float w);

// Clips the polygon against the planes named in `planes` (outcode bits
// kOutNear, kOutFar and the guard bits); returns the vertex count (0 when
// nothing is left). `poly` needs room for n + 6 vertices; `scratch` as well.
int ClipPolygon(ClipVertex* poly, int n, uint32_t planes, ClipVertex* scratch);

// Clips the segment a-b against the planes named in `planes`, as
// ClipPolygon does; false when nothing of it is left.
bool ClipSegment(ClipVertex& a, ClipVertex& b, uint32_t planes);

} // namespace device9
