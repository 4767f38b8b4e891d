#pragma once

// Triangle set-up: culling, early rejection, orientation, pixel bounds and
// attribute planes, into Triangle records or packed records; wireframe edges;
// the first pass over a strip's triangles.

#include "device9/Pipeline.h"
#include "device9/geometry/Viewport.h"

#include <cstdint>
#include <vector>

namespace device9 {

// Sets up one triangle (culling, orientation, bounds, planes) or, in
// wireframe, its three edges, appending to `out`.
struct SetupContext {
    int vpX0, vpY0, vpX1, vpY1; // viewport pixels [x0, x1) x [y0, y1)
    DWORD cull;
    bool wireframe;
    bool depthPlane; // set up the z / w plane (in double)
    // For packed records: each small triangle's pixels are finished at setup
    // with the draw's w scale and fog.
    float wScale;
    bool fog;
    float fogColour[3];
};
void SetupTriangle(const SetupContext& context, const ScreenVertices& v, uint32_t i0, uint32_t i1,
                   uint32_t i2, std::vector<Triangle>& out);
// The same into packed records (PackedTriangles.h), for a draw that is not
// wireframe and takes the opaque untextured row path.
void SetupTriangle(const SetupContext& context, const ScreenVertices& v, uint32_t i0, uint32_t i1,
                   uint32_t i2, PackedRecords& out);

// One wireframe line from vertex a to vertex b, as SetupTriangle draws each
// edge in wireframe (no culling here).
void SetupEdge(const SetupContext& context, const ScreenVertices& v, uint32_t a, uint32_t b,
               std::vector<Triangle>& out);

// First pass over a strip's triangles k = 0 .. count - 1 (vertices k, k + 1,
// k + 2, odd ones reversed), many at a time: flags[k] = 0 when the triangle
// can be dropped (outside the view, zero area, culled, bounds without a
// pixel centre), 1 when it goes to setup, 2 when it must be clipped first.
void ClassifyStrip(const SetupContext& context, const ScreenVertices& v, const uint32_t* codes,
                   uint32_t count, uint8_t* flags);

} // namespace device9
