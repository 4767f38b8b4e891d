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

} // namespace device9
