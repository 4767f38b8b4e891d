// Binning: each primitive of a draw into the bins of the screen tiles its
// bounds touch, in two passes (count, then fill), keeping submission order
// within each bin.

#include "device9/bin/Binning.h"

#include "device9/setup/PackedTriangles.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace device9 {

namespace {

struct TileBounds {
    int tx0, ty0, tx1, ty1;
};

inline TileBounds TilesOf(const PackedBounds& b)
{
    return TileBounds{b.minX >> kTileShift, b.minY >> kTileShift, b.maxX >> kTileShift,
                      b.maxY >> kTileShift};
}

// Counts a primitive of tile bounds b into every bin it touches (`start`
// holds the bins' sizes one place up); returns how many that is.
inline size_t CountBins(uint32_t* start, int tilesX, const TileBounds& b)
{
    for (int ty = b.ty0; ty <= b.ty1; ++ty)
        for (int tx = b.tx0; tx <= b.tx1; ++tx)
            ++start[ty * tilesX + tx + 1];
    return size_t(b.tx1 - b.tx0 + 1) * (b.ty1 - b.ty0 + 1);
}

// The second pass of binning, once the bins' sizes are counted into
// draw.tileStart one place up and the range of tiles touched is in
// draw.tileX0 ... tileY1: id(i) goes into each bin of primitive i, in order
// of i. only[i] is the lone tile of primitive i, or kSeveralTiles when
// its bounds(i) touch more.
template <class Bounds, class Id>
void FillBins(DrawRecord& draw, int tilesX, size_t tiles, size_t n, size_t total,
              const uint32_t* only, const Bounds& bounds, const Id& id)
{
    // The bins' starts: 0 up to the first tile the draw touches, each bin's
    // end through its last, `total` past it.
    uint32_t* start = draw.tileStart.data();
    const size_t first = size_t(draw.tileY0) * size_t(tilesX) + size_t(draw.tileX0);
    const size_t last = size_t(draw.tileY1) * size_t(tilesX) + size_t(draw.tileX1);
    for (size_t i = first + 1; i <= last + 1; ++i)
        start[i] += start[i - 1];
    std::fill(start + last + 2, start + tiles + 1, uint32_t(total));
    draw.binned.resize(total);
    uint32_t* binned = draw.binned.data();
    // The cursors of the bins from the draw's first tile to its last only:
    // a small draw (a query's box) copies a few starts, not every tile's.
    thread_local std::vector<uint32_t> cursor;
    if (cursor.size() < tiles)
        cursor.resize(tiles);
    std::copy(start + first, start + last + 1, cursor.begin() + ptrdiff_t(first));
    uint32_t* next = cursor.data();
    // The bin of a run of primitives in one tile is filled through a
    // register, not through its cursor in memory (each store of which the
    // next primitive's load would wait for).
    uint32_t tile = kSeveralTiles, at = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t t = only[i];
        if (t != tile || t == kSeveralTiles) {
            if (tile != kSeveralTiles)
                next[tile] = at;
            tile = t;
            if (t == kSeveralTiles) {
                const TileBounds b = bounds(i);
                for (int ty = b.ty0; ty <= b.ty1; ++ty)
                    for (int tx = b.tx0; tx <= b.tx1; ++tx)
                        binned[next[ty * tilesX + tx]++] = id(i);
                continue;
            }
            at = next[t];
        }
        binned[at++] = id(i);
    }
    if (tile != kSeveralTiles)
        next[tile] = at;
}

// The binning of n primitives: bounds(i) gives the pixel bounds of primitive
// i as TileBounds, id(i) what `binned` holds for it.
template <class Bounds, class Id>
void Bin(DrawRecord& draw, int tilesX, size_t tiles, size_t n, const Bounds& bounds, const Id& id)
{
    draw.tileStart.assign(tiles + 1, 0);
    uint32_t* start = draw.tileStart.data();
    // Most triangles lie in one tile: its index is kept for the second pass,
    // which then reads no bounds for them.
    thread_local std::vector<uint32_t> only;
    only.resize(n);
    size_t total = 0;
    int tileX0 = draw.tileX0, tileY0 = draw.tileY0, tileX1 = -1, tileY1 = -1;
    for (size_t i = 0; i < n; ++i) {
        const TileBounds b = bounds(i);
        if (b.tx0 == b.tx1 && b.ty0 == b.ty1) {
            const uint32_t tile = uint32_t(b.ty0 * tilesX + b.tx0);
            ++start[tile + 1];
            only[i] = tile;
            ++total;
        } else {
            only[i] = kSeveralTiles;
            total += CountBins(start, tilesX, b);
        }
        tileX0 = std::min(tileX0, b.tx0);
        tileY0 = std::min(tileY0, b.ty0);
        tileX1 = std::max(tileX1, b.tx1);
        tileY1 = std::max(tileY1, b.ty1);
    }
    draw.tileX0 = tileX0;
    draw.tileY0 = tileY0;
    draw.tileX1 = tileX1;
    draw.tileY1 = tileY1;
    FillBins(draw, tilesX, tiles, n, total, only.data(), bounds, id);
}

} // namespace

void RecordTiles::Start(int width, int height)
{
    tilesX = (width + kTileSize - 1) / kTileSize;
    tilesY = (height + kTileSize - 1) / kTileSize;
    count = 0;
    cost = 0;
    tileX0 = tilesX;
    tileY0 = tilesY;
    tileX1 = tileY1 = -1;
}

void RecordTiles::Grow(size_t more)
{
    offsets.resize(2 * (count + more) + 1024);
    only.resize(offsets.size());
}

void RecordTiles::NoteFrom(const PackedRecords& out, size_t from, int edgeWords)
{
    const uint32_t* words = out.words.data();
    for (size_t at = from; at < out.used;) {
        const PackedBounds b = PackedBoundsOf(words + at);
        Note(uint32_t(at), b.minX, b.minY, b.maxX, b.maxY);
        at += b.cover ? 2 + 2 * size_t(CoverPixels(b.cover)) : size_t(edgeWords);
    }
}

void BinNotedRecords(DrawRecord& draw, const RecordTiles& noted)
{
    const int tilesX = noted.tilesX;
    const size_t tiles = size_t(tilesX) * noted.tilesY;
    const size_t n = noted.count;
    draw.tileX0 = noted.tileX0;
    draw.tileY0 = noted.tileY0;
    draw.tileX1 = noted.tileX1;
    draw.tileY1 = noted.tileY1;
    draw.boundsCost = noted.cost;
    if (n == 0) {
        draw.tileStart.clear();
        return;
    }
    draw.tileStart.assign(tiles + 1, 0);
    uint32_t* start = draw.tileStart.data();
    const uint32_t* words = draw.packed.words.data();
    const uint32_t* only = noted.only.data();
    const uint32_t* offsets = noted.offsets.data();
    const auto tileBounds = [&](size_t i) { return TilesOf(PackedBoundsOf(words + offsets[i])); };
    // Runs of records in one tile counted in a register, as FillBins fills
    // them.
    size_t total = 0;
    uint32_t tile = kSeveralTiles, run = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t t = only[i];
        if (t == tile && t != kSeveralTiles) {
            ++run;
            continue;
        }
        if (tile != kSeveralTiles)
            start[tile + 1] += run;
        total += run;
        tile = t;
        run = 1;
        if (t == kSeveralTiles) {
            total += CountBins(start, tilesX, tileBounds(i));
            run = 0;
        }
    }
    if (tile != kSeveralTiles)
        start[tile + 1] += run;
    total += run;
    FillBins(draw, tilesX, tiles, n, total, only, tileBounds,
             [offsets](size_t i) { return offsets[i]; });
}

void BinTriangles(DrawRecord& draw, int width, int height)
{
    const int tilesX = (width + kTileSize - 1) / kTileSize;
    const int tilesY = (height + kTileSize - 1) / kTileSize;
    const size_t tiles = size_t(tilesX) * tilesY;
    draw.tileX0 = tilesX;
    draw.tileY0 = tilesY;
    draw.tileX1 = draw.tileY1 = -1;
    draw.boundsCost = 0;
    if (draw.isPacked) {
        const size_t n = draw.packed.count;
        if (n == 0) {
            draw.tileStart.clear();
            return;
        }
        // The records' offsets, found walking them in the first pass; the
        // cost (covered bounds and a constant per primitive) on the way.
        thread_local std::vector<uint32_t> offsets;
        offsets.resize(n);
        const uint32_t* words = draw.packed.words.data();
        const int edgeWords = PackedLayout::Of(draw.pixel).EdgeWords();
        uint32_t at = 0;
        uint64_t cost = 0;
        size_t next = 0;
        Bin(
            draw, tilesX, tiles, n,
            [&](size_t i) {
                if (i < next) // the second pass
                    return TilesOf(PackedBoundsOf(words + offsets[i]));
                const uint32_t* r = words + at;
                const PackedBounds b = PackedBoundsOf(r);
                offsets[i] = at;
                at += b.cover ? 2 + 2 * uint32_t(CoverPixels(b.cover)) : uint32_t(edgeWords);
                cost += 16 + uint64_t(b.maxX - b.minX + 1) * uint64_t(b.maxY - b.minY + 1);
                next = i + 1;
                return TilesOf(b);
            },
            [&](size_t i) { return offsets[i]; });
        draw.boundsCost = cost;
        return;
    }
    if (draw.triangles.empty()) {
        draw.tileStart.clear();
        return;
    }
    const Triangle* triangles = draw.triangles.data();
    Bin(
        draw, tilesX, tiles, draw.triangles.size(),
        [triangles](size_t i) {
            const Triangle& t = triangles[i];
            return TileBounds{t.minX >> kTileShift, t.minY >> kTileShift, t.maxX >> kTileShift,
                              t.maxY >> kTileShift};
        },
        [](size_t i) { return uint32_t(i); });
}

} // namespace device9
