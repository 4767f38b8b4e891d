#pragma once

#include "device9/Pipeline.h"
#include "device9/bin/DepthBounds.h"
#include "device9/bin/RecordArena.h"
#include "device9/bin/WorkerPool.h"
#include "device9/texture/AlignedMemory.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace device9 {

// The colour and depth buffers and the queue of recorded draws. Draws are
// processed (vertices, clipping, setup, binning) by worker threads as they
// arrive; their pixels are produced when something needs them: Flush for the
// whole target (Present, reading the buffers), CountQuery for the tiles that
// an occlusion query's draws touch. Each
// tile applies its draws in submission order, so the pictures do not depend
// on the thread count.
class Renderer {
public:
    Renderer(int width, int height);
    ~Renderer();

    int width() const { return w; }
    int height() const { return h; }
    uint32_t* colour() { return colourBuffer.get(); }
    // Only the tile loop writes depth (the tiles' depth bounds follow its
    // writes): read it after a Flush.
    float* depth() { return depthBuffer.get(); }

    // A fresh record at the end of the queue; the caller fills it and then
    // calls Submit (draws) or nothing more (clears).
    DrawRecord& Append();
    void Submit(DrawRecord& draw);
    size_t DrawCount() const { return drawCount; }
    // Increases at every Flush; draw indices are valid within one epoch.
    uint64_t Epoch() const { return epoch; }

    // Waits for every queued draw's geometry.
    void WaitGeometry();
    // Produces every pixel and empties the queue.
    void Flush();
    // The same, handing each band of rows that one row of tiles covers to
    // copy(first, end) as soon as those tiles are done, on the thread that
    // finished the last of them (every band, whatever was queued): the
    // picture's rows are copied while still in that thread's cache, with no
    // start and tail of a loop of their own.
    using RowCopy = std::function<void(int first, int end)>;
    void Flush(const RowCopy& copy);
    // Makes the counts of the draws [first, end) (an occlusion query's)
    // final. Draws that write nothing (colour mask 0, no depth writes) are
    // counted on the calling thread against the tiles they reach, once
    // those tiles hold every draw before them, and then leave the tile
    // queue: a query's box needs no other tile, and no tile needs it.
    void CountQuery(size_t first, size_t end);
    bool Pending() const { return drawCount > 0; }
    // With no draw queued: the memory kept only to make the next frames'
    // records without asking for it again goes back (the record arenas).
    void ReleaseScratch();

private:
    void FlushTiles(const RowCopy* copy);
    // Counts the tile done in its row of tiles; the last one copies the row.
    void TileOfRowDone(int tile, const RowCopy& copy);
    std::unique_ptr<std::atomic<int>[]> rowTilesLeft; // per row of tiles, in a flush with a copy
    TileRect RectOf(int tile) const;
    void RasteriseTile(int tile, size_t end);
    // Brings the tiles that the draws [first, end) reach up to date through
    // draw `through`, after taking those draws' cost out of pendingCost: all
    // tiles on all threads when much work is pending, else only those tiles,
    // on the calling thread when there is little.
    void Settle(size_t first, size_t end, size_t through);
    // Rasterises the listed triangles of a draw whose depth test rejects
    // what lies above every stored value, leaving out those (or the strips of
    // the tile for which) the depth bounds show hidden; whether any pixel
    // work was done.
    // With `ranges` (a query's draw counted by CountQuery, one per triangle
    // of the draw), a triangle's depth bounds over all of it are taken once
    // and decide it in every tile whose stored depths all lie below (hidden)
    // or above (counted) them, before the strips' tests, which use the
    // triangle's depth plane kept with them.
    struct DepthRange {
        float lowest, highest;
        std::optional<TriangleDepth> depth; // set once they are known
    };
    bool RasteriseVisible(int tile, const DrawRecord& draw, const uint32_t* indices, size_t count,
                          const Target& target, const TileRect& rect, DepthRange* ranges);
    std::vector<DepthRange> ranges; // CountQuery's
    // Compact per-draw facts for the tile loops and each tile's list of the
    // draws that reach it, refreshed before rasterising; with `costs` (for
    // Settle) also each draw's cost, added to pendingCost.
    void Summarise(size_t end, bool costs);
    // The per-draw facts alone, up to `end`.
    void SummariseDraws(size_t end, bool costs);
    // Adds the summarised draws [listed, end) that reach the tile to its list.
    void ListTile(int tile, size_t end);
    // Summarises the draws from `summarised` on whose geometry is done, up to
    // the first one still running; whether there were any.
    bool SummariseProcessed(bool costs);
    // Called as `next` (the last queued draw) is handed over: when the draws
    // before it are done and hold enough pixel work, queues tasks that bring
    // every tile up to date with them. Until WaitEarlyTiles nothing may
    // change the summaries or the tiles.
    void StartEarlyTiles(const DrawRecord& next);
    void WaitEarlyTiles();
    // Takes the early tiles not yet taken, one by one, until none is left.
    void RunEarlyTiles();
    size_t earlyEnd = 0; // the draws the early tiles are brought up to date with
    TaskGroup early;
    uint64_t earlyEpoch = ~uint64_t(0); // the epoch whose early tiles were started
    bool queriesNow = false;            // CountQuery ran in this epoch
    bool queriesBefore = false;         // and in the one before
    std::atomic<size_t> earlyNext{0};   // the next tile they take
    struct Summary {
        const DrawRecord* draw;
        bool clear;
        bool reject;      // triangles hidden by the depth bounds are left out
        bool writesDepth; // its depth writes lower stored values
        bool raisesDepth; // it may raise stored values (clears, other depth tests)
        bool layer;       // a layer over the draw before it (IsNextLayer)
        int16_t tileX0, tileY0, tileX1, tileY1;
        uint64_t cost; // a rough measure of its pixel work: covered bounds and primitives
        bool pending;  // its cost is part of pendingCost
        bool answered; // counted by CountQuery: the tile loop leaves it out
    };
    std::vector<Summary> summaries;
    size_t summarised = 0; // draws [0, summarised) have their summary
    size_t listed = 0;     // and [0, listed) are in the tiles' lists
    // Per tile, the summarised draws that reach it in submission order: the
    // clears, and the draws with binned primitives there, with the range of
    // those in `binned`. Entries before a tile's cursor are applied to it.
    // Found by Summarise from each draw's tile offsets read in order, so
    // that the tile loop reads neither those nor the draws that miss it.
    struct TileEntry {
        uint32_t draw;
        uint32_t begin, end;
    };
    // How many of a tile's entries from k on, before draw `end`, are a run
    // of layers with the same triangles there (1: none follow).
    int LayersAt(const std::vector<TileEntry>& entries, size_t k, size_t end) const;
    std::vector<std::vector<TileEntry>> tileEntries;
    // Applies one of a tile's entries (not a clear).
    void ApplyEntry(int tile, const TileEntry& entry, const Target& target, const TileRect& rect,
                    DepthRange* ranges = nullptr);
    std::vector<uint32_t> tileCursor;
    // Draws [0, everywhere) are applied to every tile (or, those of an
    // answered query, needed by none); pendingCost is the
    // cost of the later summarised draws that some tile still lacks, as far
    // as known (those of an answered query are done).
    size_t everywhere = 0;
    uint64_t pendingCost = 0;
    std::vector<uint8_t> touched; // Settle's scratch
    std::vector<int> touchedTiles;
    std::vector<size_t> runStarts; // where each thread's tiles begin in touchedTiles
    // Each tile's time in the last whole flush (nanoseconds), to balance
    // the next one's runs.
    std::vector<uint32_t> tileTime;
    std::vector<uint32_t> tileOrder; // the order of the tiles in a whole flush's runs
    // Per draw of the last whole flush, the thread whose run held its middle
    // tile (-1: none), whose pool slot then runs the geometry of the draw
    // in the same place.
    std::vector<int16_t> drawOwner;

    int w, h;
    int tilesX, tilesY;
    // Cache-line aligned: each 32-pixel tile row is then two whole lines of
    // its own, and threads working on neighbouring tiles share none.
    AlignedArray<uint32_t> colourBuffer;
    AlignedArray<float> depthBuffer;
    // The packed records of the queued draws, by the thread that set them
    // up (before the draws, which point into them).
    RecordArenas recordArenas;
    std::vector<std::unique_ptr<DrawRecord>> draws;
    size_t drawCount = 0;
    std::vector<size_t> tileDone; // draws already applied to each tile
    DepthBounds bounds;
    uint64_t epoch = 0;
    TaskGroup geometry;
};

} // namespace device9
