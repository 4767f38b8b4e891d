#pragma once

// The front end of the pipeline, run per draw on a worker thread:
// vertex processing -> primitive assembly -> clipping -> setup -> binning.

#include "device9/Pipeline.h"

#include <cstdint>
#include <vector>

namespace device9 {

// Fixed-function transform, lighting, fog and texture coordinates of the
// job's vertices [first, first + count) into `out` (indices from 0).
void RunFixedFunction(const GeometryJob& job, PostVertices& out);

// One vertex after the viewport transform, as setup wants it.
struct ScreenVertex {
    int32_t x, y;           // fixed point, kSubPixelBits
    float z;                // depth value that is interpolated linearly
    float invW;             // 1 / w
    float attr[kAttrCount]; // attribute / w
};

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

// Maps a clip-space vertex through the viewport.
ScreenVertex ToScreen(const ClipVertex& v, const D3DVIEWPORT9& viewport);

// Sets up one triangle (culling, orientation, bounds, planes) or, in
// wireframe, its three edges, appending to `out`.
struct SetupContext {
    int vpX0, vpY0, vpX1, vpY1; // viewport pixels [x0, x1) x [y0, y1)
    DWORD cull;
    bool wireframe;
};
void SetupTriangle(const SetupContext& context, const ScreenVertex& v0, const ScreenVertex& v1,
                   const ScreenVertex& v2, std::vector<Triangle>& out);

// Groups the draw's triangles by the tiles their bounds touch.
void BinTriangles(DrawRecord& draw, int width, int height);

} // namespace device9
