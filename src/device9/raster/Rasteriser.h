#pragma once

#include "device9/Pipeline.h"

#include <cstddef>
#include <cstdint>

namespace device9 {

struct Target {
    uint32_t* colour;
    float* depth;
    int pitch; // elements per row, both buffers
};

// A tile's pixels [x0, x1) x [y0, y1).
struct TileRect {
    int x0, y0, x1, y1;
};

// Draws the listed primitives of `draw` inside `rect`, in list order.
void RasteriseTriangles(const DrawRecord& draw, const uint32_t* indices, size_t count,
                        const Target& target, const TileRect& rect);
// Whether draws the row paths handle take them (the default) or go pixel by
// pixel through the general path, which gives the same pictures; the device's
// tests compare the two.
void SetRowPaths(bool on);
// Whether the draws that take the opaque untextured row path (the terrain)
// keep packed records (the default) or Triangle records; both give the same
// pictures, and the tests compare them. Read when a draw's geometry is
// processed.
void SetPackedRecords(bool on);
// Whether a draw with this state gets packed records: the row paths and
// packed records are on and it takes the opaque untextured row path with
// colour written.
bool TakesPackedPath(const PixelState& ps);
// How many draws got packed records so far, for the tests to see the path
// taken.
uint64_t PackedDraws();
void CountPackedDraw();
// Whether the opaque untextured row paths (the terrain's, packed records
// included) take their AVX2 builds where the processor has AVX2 (the
// default) or their builds for any x86-64; the tests compare both.
void SetAvx2RowPaths(bool on);
// Whether the blended row paths use their AVX2 kernels where the processor
// has AVX2 (the default) or the portable row passes; the tests compare both.
void SetBlendKernels(bool on);
// Whether the AVX2 blend kernels draw triangles whose fog factor is 0
// everywhere from the texture's alphas alone (the default) or as any other
// fogged triangle; the tests compare both.
void SetFogZeroRows(bool on);
// Applies a recorded Clear inside `rect`.
void ApplyClear(const DrawRecord& draw, const Target& target, const TileRect& rect);

} // namespace device9
