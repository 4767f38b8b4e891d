#pragma once

// The paths a draw's primitives can take inside a tile: the general path
// pixel by pixel, and the row paths that give its pictures faster for the
// states they were made for. Each chooser gives null where its path does
// not apply (or is switched off).

#include "device9/Pipeline.h"
#include "device9/raster/PixelOps.h"
#include "device9/raster/Rasteriser.h"

#include <cstddef>
#include <cstdint>

namespace device9 {

// The general path: every covered pixel of a triangle, or of a wireframe
// line, through `runner`.
void RasteriseTriangle(const Triangle& t, PixelRunner& runner, const TileRect& rect);
void RasteriseLine(const Triangle& t, PixelRunner& runner, const TileRect& rect);

// Draws the listed primitives of a draw inside `rect` (UntexturedRows.cpp).
using UntexturedFunction = void (*)(const DrawRecord&, const uint32_t*, size_t, PixelRunner&,
                                    const TileRect&);
// The untextured row path for this draw's state, or null.
UntexturedFunction ChooseUntextured(const PixelState& ps);
// The rows of packed records: the untextured rows' state is all they were
// made for.
UntexturedFunction ChoosePacked(const PixelState& ps);

// The pixels of [x0, x1] x [y0, y1] (inside the triangle's bounds and a
// tile) that `t` covers and that pass the depth test of a draw the
// untextured rows take (ChooseUntextured) against the stored depths, as
// those rows would count them; nothing is written. AVX2 only
// (Path::QueryRows).
uint32_t CountPassingRows(const Triangle& t, const PixelState& ps, const Target& target, int x0,
                          int y0, int x1, int y1);

// Draws one triangle inside `rect` (ShadedRows.cpp).
using ShadedFunction = void (*)(const Triangle&, PixelRunner&, const TileRect&);
// The blended (or opaque textured) row path for this draw's state, or null.
ShadedFunction ChooseShadedRows(const PixelState& ps);

} // namespace device9
