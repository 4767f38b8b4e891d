// Tile rasterisation: each draw's primitives in a tile through the path its
// state takes (RowPaths.h), and recorded clears.

#include "device9/raster/Rasteriser.h"

#include "device9/paths/Paths.h"
#include "device9/raster/RowPaths.h"

#include <algorithm>
#include <atomic>

namespace device9 {

namespace {

// RasteriseTriangles calls this once per call on its packed and untextured branches, however many
// primitives were listed.
void CountUntexturedRows()
{
    Count(Path::UntexturedRows);
    if (Enabled(Path::UntexturedRowsAvx2))
        Count(Path::UntexturedRowsAvx2);
}

} // namespace

// A packed draw has no fallback: RasteriseTriangles calls what ChoosePacked returns without a null
// test, so a state the untextured rows refuse must be turned down here.
bool TakesPackedPath(const PixelState& ps)
{
    return Enabled(Path::PackedRecords) && ps.colourMask == 0xF && ChooseUntextured(ps) != nullptr;
}

void RasteriseTriangles(const DrawRecord& draw, const uint32_t* indices, size_t count,
                        const Target& target, const TileRect& rect)
{
    // One runner serves the whole call, so its passed count adds up over the listed primitives and
    // the shared counter is touched at most once.
    PixelRunner runner{draw.pixel, target};
    if (draw.isPacked) {
        ChoosePacked(draw.pixel)(draw, indices, count, runner, rect);
        CountUntexturedRows();
        // The add is atomic, so concurrent calls for one draw lose no counts. Relaxed order makes
        // only the sum right; it orders no other memory for a reader.
        if (draw.pixel.samples && runner.passed)
            draw.pixel.samples->fetch_add(runner.passed, std::memory_order_relaxed);
        return;
    }
    if (const UntexturedFunction untextured = ChooseUntextured(draw.pixel)) {
        untextured(draw, indices, count, runner, rect);
        CountUntexturedRows();
        if (draw.pixel.samples && runner.passed)
            draw.pixel.samples->fetch_add(runner.passed, std::memory_order_relaxed);
        return;
    }
    if (const ShadedFunction shaded = ChooseShadedRows(draw.pixel)) {
        Count(draw.pixel.blend ? Path::BlendedRows : Path::OpaqueTexturedRows);
        for (size_t i = 0; i < count; ++i) {
            const Triangle& t = draw.triangles[indices[i]];
            // The shaded rows fill triangles only; lines take the general path through the same
            // runner, so their pixels join the same count.
            if (t.line)
                RasteriseLine(t, runner, rect);
            else
                shaded(t, runner, rect);
        }
        if (draw.pixel.samples && runner.passed)
            draw.pixel.samples->fetch_add(runner.passed, std::memory_order_relaxed);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const Triangle& t = draw.triangles[indices[i]];
        if (t.line)
            RasteriseLine(t, runner, rect);
        else
            RasteriseTriangle(t, runner, rect);
    }
    if (draw.pixel.samples && runner.passed)
        draw.pixel.samples->fetch_add(runner.passed, std::memory_order_relaxed);
}

// Both rectangles are half-open, so a clear of x 10 to 100 in a tile of x 64 to 128 fills 64 to
// 99.
void ApplyClear(const DrawRecord& draw, const Target& target, const TileRect& rect)
{
    for (const D3DRECT& r : draw.clearRects) {
        const int x0 = std::max<int>(r.x1, rect.x0), x1 = std::min<int>(r.x2, rect.x1);
        const int y0 = std::max<int>(r.y1, rect.y0), y1 = std::min<int>(r.y2, rect.y1);
        if (x0 >= x1)
            continue; // beside the tile: the fills below would run backwards
        // An empty height needs no test of its own, as the loop then runs zero times.
        for (int y = y0; y < y1; ++y) {
            if (draw.clearFlags & D3DCLEAR_TARGET)
                std::fill(target.colour + size_t(y) * target.pitch + x0,
                          target.colour + size_t(y) * target.pitch + x1, draw.clearColour);
            if (draw.clearFlags & D3DCLEAR_ZBUFFER)
                std::fill(target.depth + size_t(y) * target.pitch + x0,
                          target.depth + size_t(y) * target.pitch + x1, draw.clearDepth);
        }
    }
}

} // namespace device9
