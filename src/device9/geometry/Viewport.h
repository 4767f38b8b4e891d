#pragma once

// The viewport mapping: clip space to the fixed-point screen positions,
// depth and 1/w that set-up reads.

#include "device9/Pipeline.h"
#include "device9/geometry/Clipping.h"

#include <cstdint>
#include <vector>

namespace device9 {

// Vertices after the viewport transform, structure of arrays, as setup
// wants them: fixed-point position, depth interpolated linearly, 1/w and
// the attributes (setup divides them by w for the triangles it keeps).
struct ScreenVertices {
    int32_t* x;
    int32_t* y;
    float* z;
    float* invW;
    const float* attr[kAttrCount]; // attributes as the vertex stage left them (not / w)
};

// Storage for ScreenVertices.
struct ScreenStorage {
    std::vector<int32_t> x, y;
    std::vector<float> z, invW;
    // The viewport mapping's arrays for n vertices, attributes read from pv.
    ScreenVertices View(size_t n, const PostVertices& pv);
};

// The viewport mapping's constants. Screen coordinates of vertices that will
// be clipped are never used; the clamp to kScreenLimit keeps their
// conversion to fixed point defined, and 1 / w is taken of at least kTinyW.
// A pixel coordinate times kSubPixel is rounded to the fixed-point grid, to
// nearest (ties to even), by adding and removing kSnapMagic = 1.5 * 2^23,
// which leaves an integer for every |v| < 2^22: that covers the guard band
// (vertices outside it are clipped and their values unused).
inline constexpr float kScreenLimit = 1 << 20;
inline constexpr float kTinyW = 1e-30f;
inline constexpr float kSnapMagic = 12582912.0f;

// Maps a clip-space vertex through the viewport into slot i of `out`, whose
// attribute arrays `attr` it writes.
void ToScreen(const ClipVertex& v, const D3DVIEWPORT9& viewport, const ScreenVertices& out,
              float* const* attr, size_t i);

// Outcodes of every vertex, and the viewport mapping of all of them (the
// values of vertices that need clipping are not used); without `depth`,
// out.z is left as it was.
void ScreenMapAll(const PostVertices& pv, size_t n, const D3DVIEWPORT9& viewport, uint32_t* codes,
                  const ScreenVertices& out, bool depth = true);

} // namespace device9
