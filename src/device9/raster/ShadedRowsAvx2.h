#pragma once

// The shaded row paths (blended draws and opaque textured ones) written out
// for AVX2: eight pixels at a time from the covered run of each row to the
// packed store, with the arithmetic of the rasteriser's portable row passes
// (and so of the general per-pixel path), operation for operation, so that
// the pictures are the same bytes.

#include "device9/Pipeline.h"
#include "device9/raster/Rasteriser.h"

#include <cstdint>

namespace device9 {

// How a shaded row path tests depth.
enum RowDepth : int { kDepthOff, kDepthZ, kDepthW };

// Draws one triangle that has no small-triangle cover mask inside `rect`,
// adding the pixels that passed to `passed`.
using ShadedKernel = void (*)(const Triangle& t, const PixelState& ps, const Target& target,
                              const TileRect& rect, uint32_t& passed);

// The kernel for these settings, or null for settings it does not handle;
// for processors with AVX2 only. Alpha testing (GREATER) goes with textures
// and no depth test only.
ShadedKernel ChooseBlendedKernel(bool textured, bool alphaModulate, bool fog, int depth,
                                 bool alphaTest);
// The same for opaque textured draws (texture times diffuse colour written
// as it is).
ShadedKernel ChooseOpaqueTexturedKernel(bool fog, int depth);

// Draws triangles [0, count) of each layer inside `rect`, layer after layer:
// `layers[l * count + i]` is triangle i of layer l; none has a cover mask.
// The draws are blended SRCALPHA / INVSRCALPHA, textured as ChooseShadedRows
// takes them, not alpha tested, and count no samples.
using LayeredKernel = void (*)(const Triangle* const* layers, int layerCount, int count,
                               const PixelState& ps, const Target& target, const TileRect& rect);
LayeredKernel ChooseLayeredKernel(bool alphaModulate, bool fog, int depth);
// The same kernels written for AVX-512 (Path::LayeredRowsAvx512), for the
// settings they handle (w-buffered, alpha not modulated), or null; for
// processors with AVX-512 F, BW, DQ and VL only. Where a tile or a row is
// not theirs (texels without the tiled copy, colours that are not grey,
// pixels that more than two of the triangles reach) they hand it to the AVX2
// kernel.
LayeredKernel ChooseLayeredKernelAvx512(bool alphaModulate, bool fog, int depth);

// Whether the fog factor is exactly 0 all over `t` (every vertex fogged
// through), and the diffuse colour's planes are finite and small enough
// that their values are too. Then, wherever w is finite, the fogged colour
// f * c + (1 - f) * fog is the fog colour itself, whatever the texel's and
// the diffuse colour: only the texel's alpha matters.
bool FogZeroOver(const Triangle& t);

// The most any layer's u / w or v / w plane of triangle i reaches in the
// rows [y0, y1] of a tile from x0 (and seven pixels past it), in texels (NaN
// for planes that are not numbers): where |1/w| times it stays below 2^22,
// the texel coordinates are numbers well inside the kernels' clamp of
// +-2^24, whatever the planes' rounding.
double LayerTexelReach(const Triangle* const* layers, int layerCount, int count, int i, int width,
                       int height, int x0, int y0, int y1);

// The integer blends of the two alphas of a one-bit code for a fog colour:
// per alpha, four 16-bit lanes b, g, r, a (a: 0, its byte is set after).
// For every stored byte c of a channel, (((c << 8) * m) >> 16) + n) >> 8 is
// the byte the float blend gives, Byte(fog * sa + c / 255 * (1 - sa)).
struct TwoAlphaBlend {
    float fog[3] = {-1.0f, -1.0f, -1.0f};
    uint8_t alphas[2] = {};
    bool fits = false;
    uint64_t m[2] = {}, n[2] = {};
};

// Found once per thread for the fog colour and alphas last asked for.
const TwoAlphaBlend& TwoAlphaBlendFor(const float fog[3], const uint8_t alphas[2]);

} // namespace device9
