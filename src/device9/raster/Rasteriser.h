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
// Runs of layers (Path::LayeredRows) are drawn in one pass of at most this
// many layers, of at most this many triangles in a tile.
inline constexpr int kMaxLayers = 8;
inline constexpr int kMaxLayerTriangles = 8;
// Whether `next` is a layer over `draw` (Path::LayeredRows): blended
// textured draws that the shaded rows take, not alpha tested and counting no
// samples, with the same state and the same triangles but for their texture
// coordinates. Read once the geometry of both is done.
bool IsNextLayer(const DrawRecord& draw, const DrawRecord& next);
// Draws the listed triangles of each of `layerCount` consecutive layers (the
// same indices in each) inside `rect`, as the draws one after another would;
// false, with nothing drawn, where the layers' path does not take them.
bool RasteriseLayers(const DrawRecord* const* draws, int layerCount, const uint32_t* indices,
                     size_t count, const Target& target, const TileRect& rect);
// Applies a recorded Clear inside `rect`.
void ApplyClear(const DrawRecord& draw, const Target& target, const TileRect& rect);

} // namespace device9
