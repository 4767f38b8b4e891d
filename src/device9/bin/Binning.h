#pragma once

// Binning: a draw's triangles or packed records grouped by the screen tiles
// their bounds touch, for the tile loop to walk.

#include "device9/Pipeline.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace device9 {

// What set-up notes of a draw's packed records for binning as it writes
// them: each record's word offset and the one tile it lies in (kSeveralTiles
// when it touches more), the cost of their covered bounds (16 a record plus
// the bounds' pixels) and the range of tiles they touch.
inline constexpr uint32_t kSeveralTiles = UINT32_MAX;
struct RecordTiles {
    int tilesX = 0, tilesY = 0;
    // Records [0, count) noted; the arrays grow and are kept from draw to draw.
    std::vector<uint32_t> offsets, only;
    size_t count = 0;
    uint64_t cost = 0;
    int tileX0 = 0, tileY0 = 0, tileX1 = -1, tileY1 = -1;
    // Empty, for a target of width x height pixels.
    void Start(int width, int height);
    // Room for `more` records in the arrays (the growing out of line, so
    // that set-up's lanes stay in registers around the test).
    void Reserve(size_t more)
    {
        if (count + more > offsets.size())
            Grow(more);
    }
    // The record at `offset` with these pixel bounds.
    void Note(uint32_t offset, int minX, int minY, int maxX, int maxY)
    {
        Reserve(1);
        const int tx0 = minX >> kTileShift, ty0 = minY >> kTileShift;
        const int tx1 = maxX >> kTileShift, ty1 = maxY >> kTileShift;
        offsets[count] = offset;
        only[count] = tx0 == tx1 && ty0 == ty1 ? uint32_t(ty0 * tilesX + tx0) : kSeveralTiles;
        ++count;
        cost += 16 + uint64_t(maxX - minX + 1) * uint64_t(maxY - minY + 1);
        tileX0 = std::min(tileX0, tx0);
        tileY0 = std::min(tileY0, ty0);
        tileX1 = std::max(tileX1, tx1);
        tileY1 = std::max(tileY1, ty1);
    }
    // The records of `out` from word `from` on, reading their headers.
    void NoteFrom(const PackedRecords& out, size_t from, int edgeWords);

private:
    void Grow(size_t more);
};

// Groups the draw's triangles (or packed records) by the tiles their bounds
// touch.
void BinTriangles(DrawRecord& draw, int width, int height);
// The same for packed records that set-up noted in `tiles` (all of the
// draw's, in order): the same bins, without walking the records again.
void BinNotedRecords(DrawRecord& draw, const RecordTiles& tiles);

} // namespace device9
