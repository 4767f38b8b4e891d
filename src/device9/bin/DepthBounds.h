#pragma once

// Bounds of the stored depth over 8 x 8 blocks of each tile, and bounds of a
// triangle's depth over a rectangle, so that the tile loop can leave out
// triangles that cannot pass a LESS or LESSEQUAL depth test (occlusion boxes
// and terrain behind nearer terrain) without rasterising them, and count the
// pixels of query boxes that pass everywhere without rasterising them. A
// pixel that fails the depth test changes nothing and counts for no query,
// so leaving such triangles out gives the same pictures and counts.

#include "device9/Pipeline.h"
#include "device9/raster/Rasteriser.h"

#include <cstdint>
#include <vector>

namespace device9 {

// Tiles are cut into strips of kStripRows rows (the triangles' passes are
// cut at strips) and the strips into blocks of kBlockSize columns (the
// bounds are kept per block).
inline constexpr int kStripRows = 8;
inline constexpr int kTileStrips = kTileSize / kStripRows;
inline constexpr int kBlockSize = 8;
inline constexpr int kStripBlocks = kTileSize / kBlockSize;

// The depth of one triangle's pixels as the rasterisers compute it (the
// z / w plane, or sat(w * wScale) with w from the 1 / w plane), bounded from
// below over rectangles.
class TriangleDepth {
public:
    TriangleDepth(const Triangle& t, const PixelState& ps);
    // A value that no depth of a pixel centre of the triangle inside [x0, x1]
    // x [y0, y1] (inside the triangle's bounds) is below; -infinity when
    // nothing is known (planes not finite, 1 / w not positive throughout).
    float Lowest(int x0, int y0, int x1, int y1) const;
    // A value that no such depth is above; +infinity when nothing is known.
    float Highest(int x0, int y0, int x1, int y1) const;

private:
    const Triangle& t;
    bool known;
    bool useW;
    float wScale;
    double c, dx, dy;
    double vlo, vhi; // the plane's extremes over the vertices
};

// The number of pixel centres of [x0, x1] x [y0, y1] (inside the triangle's
// bounds) that the rasterisers find covered by `t` (not a line).
uint32_t CoveredPixels(const Triangle& t, int x0, int y0, int x1, int y1);

// Whether the depth test of `ps` fails wherever the depth is above every
// stored value: the only tests the rejection is used for.
inline bool RejectsAbove(const PixelState& ps)
{
    return ps.depthTest && (ps.zFunc == D3DCMP_LESSEQUAL || ps.zFunc == D3DCMP_LESS);
}

// Whether a draw's depth writes may raise stored values (then the bounds of
// the tiles it touches are lost); LESS and LESSEQUAL writes only lower them.
inline bool MayRaiseDepth(const PixelState& ps)
{
    return ps.depthTest && ps.depthWrite && ps.zFunc != D3DCMP_LESSEQUAL &&
           ps.zFunc != D3DCMP_LESS && ps.zFunc != D3DCMP_NEVER;
}

// Per tile: unknown, upper bounds per block (depth may have been lowered
// since they were taken), or the exact maxima and minima per block. Each
// tile is used by one thread at a time, as the tiles are rasterised.
class DepthBounds {
public:
    enum class State : uint8_t { kUnknown, kUpper, kExact };

    void Reset(size_t tiles);
    State StateOf(int tile) const { return tiles[size_t(tile)].state; }
    // The largest stored depth of each block of `tile` (strip by strip, from
    // the top left of the tile's rectangle; -infinity for blocks outside the
    // rectangle); valid unless the state is kUnknown.
    const float (*Highs(int tile) const)[kStripBlocks] { return tiles[size_t(tile)].high; }
    // The smallest (-infinity where a NaN is stored, +infinity outside the
    // rectangle); valid while the state is kExact.
    const float (*Lows(int tile) const)[kStripBlocks] { return tiles[size_t(tile)].low; }
    // The largest of the tile's block maxima and the smallest of its minima,
    // valid as Highs and Lows are.
    float Highest(int tile) const { return tiles[size_t(tile)].highest; }
    float Lowest(int tile) const { return tiles[size_t(tile)].lowest; }
    // Takes the exact block maxima and minima from the depth buffer.
    void Tighten(int tile, const Target& target, const TileRect& rect);
    // A draw lowered some depth values of the tile: the bounds still hold.
    void Lowered(int tile)
    {
        Tile& t = tiles[size_t(tile)];
        if (t.state == State::kExact)
            t.state = State::kUpper;
    }
    // The tile's depth values may have been raised.
    void Lost(int tile) { tiles[size_t(tile)].state = State::kUnknown; }

private:
    struct Tile {
        float high[kTileStrips][kStripBlocks];
        float low[kTileStrips][kStripBlocks];
        float highest, lowest;
        State state = State::kUnknown;
    };
    std::vector<Tile> tiles;
};

} // namespace device9
