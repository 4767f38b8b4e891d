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
// Whether a draw with this state gets packed records (Path::PackedRecords):
// it takes the opaque untextured row path with colour written. Read when a
// draw's geometry is processed.
bool TakesPackedPath(const PixelState& ps);
// Applies a recorded Clear inside `rect`.
void ApplyClear(const DrawRecord& draw, const Target& target, const TileRect& rect);

} // namespace device9
