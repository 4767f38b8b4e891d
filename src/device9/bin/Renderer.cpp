#include "device9/bin/Renderer.h"

#include "device9/bin/PhaseTimes.h"
#include "device9/geometry/Geometry.h"
#include "device9/paths/Paths.h"
#include "device9/raster/Rasteriser.h"
#include "device9/raster/RowPaths.h"
#include "device9/setup/PackedTriangles.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>

namespace device9 {

namespace {
// Past this many queued draws the queue is flushed so memory stays bounded.
constexpr size_t kMaxQueuedDraws = 16384;
// Draws with at most this many vertices are processed on the calling thread.
constexpr uint32_t kInlineVertices = 256;
// Below this many queued primitives a partial flush runs on the calling thread.
constexpr size_t kInlineRasterWork = 4096;
// From this much work (Summary::cost) queued since the last time every tile
// was brought up to date, a partial flush brings all tiles up to date on all
// threads: the work has to be done for Present anyway, and done piecemeal
// for each occlusion query's few tiles it would run on the calling thread
// alone.
constexpr uint64_t kWholeFlushCost = 1u << 16;
// From this much pixel work drawn inline (a frame's clear and sky, about two
// screens' worth of triangle bounds) when a draw's geometry is handed over,
// the workers bring every tile up to date with it while the later draws are
// made.
constexpr uint64_t kEarlyTilesCost = 1u << 20;

// Covered bounds plus a constant per primitive.
uint64_t CostOf(const DrawRecord& draw)
{
    uint64_t cost = 0;
    if (draw.kind == DrawRecord::Kind::Clear) {
        for (const D3DRECT& r : draw.clearRects)
            cost += uint64_t(r.x2 - r.x1) * uint64_t(r.y2 - r.y1) / 4;
        return cost;
    }
    if (draw.isPacked)
        return draw.boundsCost;
    for (const Triangle& t : draw.triangles)
        cost += 16 + uint64_t(t.maxX - t.minX + 1) * uint64_t(t.maxY - t.minY + 1);
    return cost;
}

// Storage for n values of T (AllocateAligned), or std::bad_alloc.
template <class T>
T* AllocateArray(size_t n)
{
    void* p = AllocateAligned(n * sizeof(T));
    if (!p)
        throw std::bad_alloc();
    return static_cast<T*>(p);
}
} // namespace

void PostVertices::Resize(size_t n)
{
    KeepRoomFor(x, n);
    KeepRoomFor(y, n);
    KeepRoomFor(z, n);
    KeepRoomFor(w, n);
    for (auto& a : attr)
        KeepRoomFor(a, n);
}

void DrawRecord::Reset()
{
    kind = Kind::Triangles;
    pixel = PixelState{};
    clearRects.clear();
    job.source.words = nullptr;
    job.source.owned.clear();
    job.shader.reset();
    triangles.clear();
    isPacked = false;
    packed.Clear();
    binned.clear();
    tileStart.clear();
    job.readCounter = nullptr;
    pixelCost = 0;
    processed.store(false, std::memory_order_relaxed);
}

Renderer::Renderer(int width, int height)
    : w(width), h(height), tilesX((width + kTileSize - 1) / kTileSize),
      tilesY((height + kTileSize - 1) / kTileSize), tileDone(size_t(tilesX) * tilesY, 0)
{
    tileEntries.resize(tileDone.size());
    tileCursor.assign(tileDone.size(), 0);
    tileTime.assign(tileDone.size(), 0);
    rowTilesLeft.reset(new std::atomic<int>[size_t(tilesY)]);
    const size_t pixels = size_t(width) * height;
    colourBuffer.reset(AllocateArray<uint32_t>(pixels));
    depthBuffer.reset(AllocateArray<float>(pixels));
    std::fill_n(colourBuffer.get(), pixels, 0u);
    std::fill_n(depthBuffer.get(), pixels, 1.0f);
    bounds.Reset(tileDone.size());
    recordArenas.Reset(WorkerPool::Instance().Threads());
}

Renderer::~Renderer()
{
    Flush();
}

void Renderer::ReleaseScratch()
{
    if (drawCount == 0)
        recordArenas.Free();
}

DrawRecord& Renderer::Append()
{
    if (drawCount >= kMaxQueuedDraws)
        Flush();
    if (drawCount == draws.size()) {
        draws.push_back(std::make_unique<DrawRecord>());
        draws.back()->packed.words.UseArenas(&recordArenas);
    }
    DrawRecord& draw = *draws[drawCount++];
    return draw;
}

namespace {
// A draw's geometry, and what its tile loop and the partial flushes need of
// it: the cost of its pixels (with `costs`), the vertex buffer's read
// released, the shader (only the vertex stage reads it) let go.
void RunGeometry(DrawRecord& draw, int width, int height, bool costs)
{
    ProcessGeometry(draw, width, height);
    // The thread's next draw takes its records from where these end.
    draw.packed.words.Trim(draw.packed.used);
    if (costs)
        draw.pixelCost = CostOf(draw);
    if (draw.job.readCounter) {
        --*draw.job.readCounter;
        draw.job.readCounter = nullptr;
    }
    draw.job.shader.reset();
    draw.processed.store(true, std::memory_order_release);
}
} // namespace

void Renderer::Submit(DrawRecord& draw)
{
    DEVICE9_PHASE(Submit);
    const int width = w, height = h;
    // With several threads the partial flushes weigh the queued pixel work;
    // its measure is taken where the triangles were just made.
    const bool costs = WorkerPool::Instance().Threads() > 1;
    // Small draws (boxes, quads, text) cost less than a hand-over.
    if (draw.job.count <= kInlineVertices) {
        RunGeometry(draw, width, height, costs);
        return;
    }
    // Only where the frame before had queries: bringing the tiles up to date
    // early readies them for the first one, while a frame that only draws
    // loses more than it gains (each tile visited twice, the geometry
    // behind the tiles).
    if (costs && earlyEpoch != epoch && queriesBefore)
        StartEarlyTiles(draw);
    // Two pointers fit in the task without an allocation. The draw of
    // this place in the last frame (most often the same terrain patch)
    // reached the tiles of one thread most: that thread makes its records,
    // which its tiles read, and the next frame's set-up writes them again
    // in its own cache rather than take them back from another core's.
    DrawRecord* target = &draw;
    const size_t index = drawCount - 1;
    const int owner =
        draws[index].get() == &draw && index < drawOwner.size() ? drawOwner[index] : -1;
    WorkerPool::Instance().Async(
        geometry,
        [this, target] { RunGeometry(*target, w, h, WorkerPool::Instance().Threads() > 1); },
        owner);
    // The draws the workers have done are summarised as they come: only the
    // caller can do it, and it has the time while they work through the
    // queue, rather than after the last one. Not while early tiles read the
    // summaries.
    if (costs && earlyEpoch != epoch)
        SummariseProcessed(true);
}

void Renderer::StartEarlyTiles(const DrawRecord& next)
{
    // The draws before `next` are done unless an earlier one is still
    // running; the prefix that is done is summarised (its costs added to
    // pendingCost) and, with enough work in it, applied now.
    const size_t end = drawCount - 1;
    if (draws[end].get() != &next || summarised >= end)
        return;
    SummariseProcessed(true);
    if (summarised < end || pendingCost < kEarlyTilesCost)
        return;
    earlyEpoch = epoch;
    // As a whole flush up to `end` does: every tile has those draws.
    everywhere = end;
    pendingCost = 0;
    for (size_t d = 0; d < summarised; ++d)
        summaries[d].pending = false;
    earlyNext.store(0, std::memory_order_relaxed);
    earlyEnd = end;
    WorkerPool& pool = WorkerPool::Instance();
    for (int k = 1; k < pool.Threads(); ++k)
        pool.Async(early, [this] { RunEarlyTiles(); });
}

void Renderer::RunEarlyTiles()
{
    const size_t tiles = tileDone.size();
    for (;;) {
        const size_t tile = earlyNext.fetch_add(1, std::memory_order_relaxed);
        if (tile >= tiles)
            return;
        RasteriseTile(int(tile), earlyEnd);
        // As a whole flush for a query does, for the queries to come.
        if (bounds.StateOf(int(tile)) != DepthBounds::State::kExact)
            bounds.Tighten(int(tile), Target{colourBuffer.get(), depthBuffer.get(), w},
                           RectOf(int(tile)));
    }
}

void Renderer::WaitEarlyTiles()
{
    if (earlyEpoch != epoch)
        return;
    // The caller takes the tiles left rather than wait for them: the first
    // occlusion query of a frame comes right after the sky.
    RunEarlyTiles();
    WorkerPool::Instance().Wait(early);
}

void Renderer::WaitGeometry()
{
    DEVICE9_PHASE(GeometryWait);
    WorkerPool::Instance().Wait(geometry);
}

TileRect Renderer::RectOf(int tile) const
{
    const int tx = tile % tilesX, ty = tile / tilesX;
    return TileRect{tx * kTileSize, ty * kTileSize, std::min(w, (tx + 1) * kTileSize),
                    std::min(h, (ty + 1) * kTileSize)};
}

void Renderer::RasteriseTile(int tile, size_t end)
{
    DEVICE9_PHASE(Tiles);
    DEVICE9_PHASE_TIMING(const int64_t began = PhaseClock());
    const TileRect rect = RectOf(tile);
    const Target target{colourBuffer.get(), depthBuffer.get(), w};
    const std::vector<TileEntry>& entries = tileEntries[size_t(tile)];
    size_t k = tileCursor[size_t(tile)];
    for (; k < entries.size() && entries[k].draw < end; ++k) {
        const TileEntry& entry = entries[k];
        const Summary& s = summaries[entry.draw];
        if (s.clear) {
            ApplyClear(*s.draw, target, rect);
            if (s.raisesDepth)
                for (const D3DRECT& r : s.draw->clearRects)
                    if (r.x1 < rect.x1 && r.x2 > rect.x0 && r.y1 < rect.y1 && r.y2 > rect.y0) {
                        bounds.Lost(tile);
                        break;
                    }
            continue;
        }
        if (s.answered)
            continue;
        if (const int layers = s.reject ? 1 : LayersAt(entries, k, end); layers > 1) {
            const DrawRecord* run[kMaxLayers];
            for (int l = 0; l < layers; ++l)
                run[l] = summaries[entries[k + size_t(l)].draw].draw;
            if (RasteriseLayers(run, layers, s.draw->binned.data() + entry.begin,
                                entry.end - entry.begin, target, rect)) {
                // The layers' state is the same: so is what they do to depth.
                if (s.raisesDepth)
                    bounds.Lost(tile);
                else if (s.writesDepth)
                    bounds.Lowered(tile);
                k += size_t(layers) - 1;
                continue;
            }
        }
        ApplyEntry(tile, entry, target, rect);
    }
    tileCursor[size_t(tile)] = uint32_t(k);
    tileDone[tile] = end;
    DEVICE9_PHASE_TIMING(NoteTileTime(PhaseClock() - began));
}

int Renderer::LayersAt(const std::vector<TileEntry>& entries, size_t k, size_t end) const
{
    const TileEntry& head = entries[k];
    const size_t count = head.end - head.begin;
    const uint32_t* indices = summaries[head.draw].draw->binned.data() + head.begin;
    int layers = 1;
    for (size_t j = k + 1; j < entries.size() && layers < kMaxLayers; ++j, ++layers) {
        const TileEntry& e = entries[j];
        if (e.draw != entries[j - 1].draw + 1 || e.draw >= end || !summaries[e.draw].layer ||
            e.end - e.begin != count ||
            !std::equal(indices, indices + count, summaries[e.draw].draw->binned.data() + e.begin))
            break;
    }
    return layers;
}

void Renderer::ApplyEntry(int tile, const TileEntry& entry, const Target& target,
                          const TileRect& rect, DepthRange* ranges)
{
    const Summary& s = summaries[entry.draw];
    const DrawRecord& draw = *s.draw;
    const uint32_t* indices = draw.binned.data() + entry.begin;
    const size_t count = entry.end - entry.begin;
    if (s.reject) {
        if (!RasteriseVisible(tile, draw, indices, count, target, rect, ranges))
            return;
    } else {
        RasteriseTriangles(draw, indices, count, target, rect);
    }
    if (s.raisesDepth)
        bounds.Lost(tile);
    else if (s.writesDepth)
        bounds.Lowered(tile);
}

namespace {

// Whether every block of the tile holds a depth of 1 or more (the far
// plane, the sky), where nothing is hidden: no depth is above 1 with the
// w-buffer, and none past clipping at the far plane but by rounding with z.
// Leaving such tiles untested saves the tests of frames whose bounds stay
// those of the clear.
bool NothingHidden(const float (*high)[kStripBlocks])
{
    bool open = true;
    for (int k = 0; k < kTileStrips; ++k)
        for (int b = 0; b < kStripBlocks; ++b)
            open = open && high[k][b] >= 1.0f;
    return open;
}

constexpr uint32_t kAllStrips = (1u << kTileStrips) - 1;

// How a draw's triangles are tested against a tile's depth bounds.
struct VisibilityTest {
    const PixelState& ps;
    const TileRect& rect;
    const float (*high)[kStripBlocks];
    const float (*low)[kStripBlocks];
    // The draw only counts, and its count is the pixels it covers where
    // every stored depth is above its own.
    bool countCovered;
    // Whether every depth up to `highest` passes against stored values from
    // `low` up.
    bool PassesBelow(float highest, float low) const
    {
        return ps.zFunc == D3DCMP_LESS ? highest < low : highest <= low;
    }
};

// The strips of the tile that still need the pixels of `t`, or that it does
// not reach (bit set), so that a triangle rasterised wherever it lies has
// every bit; the others are hidden there or counted, their pixels added to
// `counted`. `known`: the triangle's depth plane, if made already.
inline __attribute__((always_inline)) uint32_t StripsNeeding(const VisibilityTest& test,
                                                             const Triangle& t,
                                                             const TriangleDepth* known,
                                                             uint32_t& counted)
{
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    const TileRect& rect = test.rect;
    const int x0 = std::max<int>(t.minX, rect.x0), x1 = std::min<int>(t.maxX, rect.x1 - 1);
    const int y0 = std::max<int>(t.minY, rect.y0), y1 = std::min<int>(t.maxY, rect.y1 - 1);
    if (x0 > x1 || y0 > y1)
        return 0; // no pixel here
    if (t.line)
        return kAllStrips;
    // The bounds over the blocks the triangle's bounds reach, per strip and
    // over all of them.
    const int s0 = (y0 - rect.y0) / kStripRows, s1 = (y1 - rect.y0) / kStripRows;
    const int b0 = (x0 - rect.x0) / kBlockSize, b1 = (x1 - rect.x0) / kBlockSize;
    float stripHigh[kTileStrips], stripLow[kTileStrips];
    float allHigh = -kInfinity, allLow = kInfinity;
    bool canHide = false;
    for (int k = s0; k <= s1; ++k) {
        float h = test.high[k][b0], l = test.low[k][b0];
        for (int b = b0 + 1; b <= b1; ++b) {
            h = test.high[k][b] > h ? test.high[k][b] : h;
            l = test.low[k][b] < l ? test.low[k][b] : l;
        }
        // +infinity: nothing is hidden there.
        stripHigh[k] = h >= 1.0f ? kInfinity : h;
        stripLow[k] = l;
        canHide = canHide || stripHigh[k] != kInfinity;
        allHigh = stripHigh[k] > allHigh ? stripHigh[k] : allHigh;
        allLow = l < allLow ? l : allLow;
    }
    if (!canHide && !test.countCovered)
        return kAllStrips;
    std::optional<TriangleDepth> made;
    const TriangleDepth& depth = known ? *known : made.emplace(t, test.ps);
    if (s0 != s1 && canHide && depth.Lowest(x0, y0, x1, y1) > allHigh)
        return 0;
    if (s0 != s1 && test.countCovered && test.PassesBelow(depth.Highest(x0, y0, x1, y1), allLow)) {
        counted += CoveredPixels(t, x0, y0, x1, y1);
        return 0;
    }
    uint32_t mask = kAllStrips;
    for (int k = s0; k <= s1; ++k) {
        const int sy0 = std::max(y0, rect.y0 + k * kStripRows);
        const int sy1 = std::min(y1, rect.y0 + (k + 1) * kStripRows - 1);
        if (stripHigh[k] != kInfinity && depth.Lowest(x0, sy0, x1, sy1) > stripHigh[k]) {
            mask &= ~(1u << k);
        } else if (test.countCovered &&
                   test.PassesBelow(depth.Highest(x0, sy0, x1, sy1), stripLow[k])) {
            counted += CoveredPixels(t, x0, sy0, x1, sy1);
            mask &= ~(1u << k);
        }
    }
    // Strips the triangle does not reach count as done.
    if ((mask & ((2u << s1) - (1u << s0))) == 0)
        mask = 0;
    return mask;
}

// Each run of strips with the same triangles (those whose bit of `masks`
// is set) in one pass, the triangles in their order (pixels of different
// strips do not interact); whether any pixel work was done.
bool RasteriseStrips(const DrawRecord& draw, const uint32_t* indices, size_t count,
                     const uint8_t* masks, const Target& target, const TileRect& rect)
{
    thread_local std::vector<uint32_t> lists[kTileStrips];
    for (int k = 0; k < kTileStrips; ++k) {
        lists[k].clear();
        for (size_t i = 0; i < count; ++i)
            if (masks[i] >> k & 1)
                lists[k].push_back(indices[i]);
    }
    bool drawn = false;
    for (int k = 0; k < kTileStrips;) {
        int next = k + 1;
        while (next < kTileStrips && lists[next] == lists[k])
            ++next;
        const TileRect part{rect.x0, rect.y0 + k * kStripRows, rect.x1,
                            std::min(rect.y1, rect.y0 + next * kStripRows)};
        if (!lists[k].empty() && part.y0 < part.y1) {
            RasteriseTriangles(draw, lists[k].data(), lists[k].size(), target, part);
            drawn = true;
        }
        k = next;
    }
    return drawn;
}

// The pixels of a draw that only counts (tested as the untextured rows
// test) in the strips of the tile whose bit of `masks` is set, each run of
// neighbouring strips of a triangle at once, added to the draw's count.
void CountStrips(const DrawRecord& draw, const uint32_t* indices, size_t count,
                 const uint8_t* masks, const Target& target, const TileRect& rect)
{
    const PixelState& ps = draw.pixel;
    uint32_t counted = 0;
    for (size_t i = 0; i < count; ++i) {
        const Triangle& t = draw.triangles[indices[i]];
        uint32_t mask = masks[i];
        if (mask == 0)
            continue;
        if (t.line) {
            RasteriseStrips(draw, indices + i, 1, masks + i, target, rect);
            continue;
        }
        const int x0 = std::max<int>(t.minX, rect.x0), x1 = std::min<int>(t.maxX, rect.x1 - 1);
        const int y0 = std::max<int>(t.minY, rect.y0), y1 = std::min<int>(t.maxY, rect.y1 - 1);
        if (x0 > x1)
            continue;
        while (mask) {
            const int k0 = __builtin_ctz(mask);
            const int k1 = k0 + __builtin_ctz(~(mask >> k0)); // past the run
            mask &= ~((1u << k1) - 1);
            const int sy0 = std::max(y0, rect.y0 + k0 * kStripRows);
            const int sy1 = std::min(y1, rect.y0 + k1 * kStripRows - 1);
            if (sy0 <= sy1)
                counted += CountPassingRows(t, ps, target, x0, sy0, x1, sy1);
        }
    }
    if (counted)
        ps.samples->fetch_add(counted, std::memory_order_relaxed);
    Count(Path::QueryRows);
}

} // namespace

bool Renderer::RasteriseVisible(int tile, const DrawRecord& draw, const uint32_t* indices,
                                size_t count, const Target& target, const TileRect& rect,
                                DepthRange* ranges)
{
    const PixelState& ps = draw.pixel;
    // A draw that writes nothing only counts: without a query it does
    // nothing, and where every stored depth is above its own, its count is
    // the number of pixels it covers.
    const bool countOnly = ps.colourMask == 0 && !ps.depthWrite;
    if (countOnly && !ps.samples)
        return false;
    const bool countCovered = countOnly && !ps.alphaTest;
    // Counting needs the exact bounds; leaving out hidden triangles works
    // with upper bounds, and a draw's own depth writes (or those of the
    // draws before it, terrain drawn patch after patch) would make taking
    // exact ones again a scan of the tile per draw.
    const DepthBounds::State state = bounds.StateOf(tile);
    if (state == DepthBounds::State::kUnknown ||
        (countCovered && state != DepthBounds::State::kExact))
        bounds.Tighten(tile, target, rect);
    const VisibilityTest test{ps, rect, bounds.Highs(tile), bounds.Lows(tile), countCovered};
    if (!countCovered && NothingHidden(test.high)) {
        RasteriseTriangles(draw, indices, count, target, rect);
        return true;
    }
    thread_local std::vector<uint8_t> masks;
    masks.resize(count);
    uint32_t any = 0, every = kAllStrips;
    uint64_t rejected = 0;
    uint32_t counted = 0;
    // The tile's extremes, for the whole triangles' bounds.
    if (!countCovered || draw.isPacked)
        ranges = nullptr;
    const float tileHigh = ranges ? bounds.Highest(tile) : 0.0f;
    const float tileLow = ranges ? bounds.Lowest(tile) : 0.0f;
    for (size_t i = 0; i < count; ++i) {
        Triangle unpacked;
        const Triangle* const at = TriangleOf(draw, indices[i], unpacked);
        if (!at) {
            // A packed small triangle: its pixels cost no more than a test.
            masks[i] = uint8_t(kAllStrips);
            any = kAllStrips;
            continue;
        }
        const TriangleDepth* known = nullptr;
        const auto wholeTriangle = [&]() -> bool {
            if (!ranges || at->line)
                return false;
            DepthRange& range = ranges[indices[i]];
            if (!range.depth) {
                const TriangleDepth& depth = range.depth.emplace(*at, ps);
                range.lowest = depth.Lowest(at->minX, at->minY, at->maxX, at->maxY);
                range.highest = depth.Highest(at->minX, at->minY, at->maxX, at->maxY);
            }
            known = &*range.depth;
            if (range.lowest > tileHigh)
                return true;
            if (!test.PassesBelow(range.highest, tileLow))
                return false;
            const int x0 = std::max<int>(at->minX, rect.x0),
                      x1 = std::min<int>(at->maxX, rect.x1 - 1);
            const int y0 = std::max<int>(at->minY, rect.y0),
                      y1 = std::min<int>(at->maxY, rect.y1 - 1);
            if (x0 <= x1 && y0 <= y1)
                counted += CoveredPixels(*at, x0, y0, x1, y1);
            return true;
        };
        const uint32_t mask = wholeTriangle() ? 0 : StripsNeeding(test, *at, known, counted);
        masks[i] = uint8_t(mask);
        rejected += mask != kAllStrips;
        any |= mask;
        every &= mask;
    }
    if (counted)
        ps.samples->fetch_add(counted, std::memory_order_relaxed);
    if (rejected)
        Count(Path::DepthRejection, rejected);
    if (any == 0)
        return false;
    if (countCovered && !draw.isPacked && Enabled(Path::QueryRows) && ChooseUntextured(ps)) {
        CountStrips(draw, indices, count, masks.data(), target, rect);
        return true;
    }
    if (every == kAllStrips) {
        RasteriseTriangles(draw, indices, count, target, rect);
        return true;
    }
    return RasteriseStrips(draw, indices, count, masks.data(), target, rect);
}

void Renderer::Summarise(size_t end, bool costs)
{
    DEVICE9_PHASE(Summarise);
    SummariseDraws(end, costs);
    for (size_t d = listed; d < end; ++d) {
        // The tile offsets of the next draw are read from memory: ask for
        // the rows of them that its tiles take.
        if (d + 1 < end) {
            const DrawRecord& next = *draws[d + 1];
            if (!next.tileStart.empty()) {
                const int x0 = std::max(next.tileX0, 0);
                const int y0 = std::max(next.tileY0, 0), y1 = std::min(next.tileY1, tilesY - 1);
                for (int ty = y0; ty <= y1; ++ty)
                    __builtin_prefetch(next.tileStart.data() + size_t(ty) * size_t(tilesX) +
                                       size_t(x0));
            }
        }
        const Summary& s = summaries[d];
        if (s.clear) {
            for (std::vector<TileEntry>& entries : tileEntries)
                entries.push_back(TileEntry{uint32_t(d), 0, 0});
            continue;
        }
        const DrawRecord& draw = *s.draw;
        if (draw.tileStart.empty())
            continue;
        const uint32_t* starts = draw.tileStart.data();
        const int x0 = std::max(draw.tileX0, 0), x1 = std::min(draw.tileX1, tilesX - 1);
        const int y0 = std::max(draw.tileY0, 0), y1 = std::min(draw.tileY1, tilesY - 1);
        for (int ty = y0; ty <= y1; ++ty)
            for (int tx = x0; tx <= x1; ++tx) {
                const size_t t = size_t(ty) * size_t(tilesX) + size_t(tx);
                if (starts[t] != starts[t + 1])
                    tileEntries[t].push_back(TileEntry{uint32_t(d), starts[t], starts[t + 1]});
            }
    }
    listed = std::max(listed, end);
}

void Renderer::SummariseDraws(size_t end, bool costs)
{
    summaries.resize(std::max(end, summaries.size()));
    for (size_t d = summarised; d < end; ++d) {
        const DrawRecord& draw = *draws[d];
        Summary& s = summaries[d];
        s.draw = &draw;
        s.clear = draw.kind == DrawRecord::Kind::Clear;
        const PixelState& ps = draw.pixel;
        // Blended draws (clouds, water, text) are seldom hidden: their
        // triangles go straight to the rasteriser.
        s.reject = !s.clear && (!ps.blend || (ps.colourMask == 0 && !ps.depthWrite)) &&
                   Enabled(Path::DepthRejection) && RejectsAbove(ps);
        s.writesDepth = !s.clear && ps.depthTest && ps.depthWrite;
        s.raisesDepth = s.clear ? (draw.clearFlags & D3DCLEAR_ZBUFFER) != 0 : MayRaiseDepth(ps);
        s.layer = !s.clear && d > 0 && IsNextLayer(*draws[d - 1], draw);
        const bool empty = draw.tileStart.empty();
        s.tileX0 = int16_t(empty ? 1 : draw.tileX0);
        s.tileY0 = int16_t(empty ? 1 : draw.tileY0);
        s.tileX1 = int16_t(empty ? 0 : draw.tileX1);
        s.tileY1 = int16_t(empty ? 0 : draw.tileY1);
        s.cost = !costs ? 0 : s.clear ? CostOf(draw) : draw.pixelCost;
        s.pending = costs;
        s.answered = false;
        pendingCost += s.cost;
    }
    summarised = std::max(summarised, end);
}

void Renderer::ListTile(int tile, size_t end)
{
    std::vector<TileEntry>& entries = tileEntries[size_t(tile)];
    const int tx = tile % tilesX, ty = tile / tilesX;
    for (size_t d = listed; d < end; ++d) {
        const Summary& s = summaries[d];
        if (s.clear) {
            entries.push_back(TileEntry{uint32_t(d), 0, 0});
        } else if (tx >= s.tileX0 && tx <= s.tileX1 && ty >= s.tileY0 && ty <= s.tileY1) {
            const uint32_t* starts = s.draw->tileStart.data();
            if (starts[tile] != starts[tile + 1])
                entries.push_back(TileEntry{uint32_t(d), starts[tile], starts[tile + 1]});
        }
    }
}

bool Renderer::SummariseProcessed(bool costs)
{
    size_t end = summarised;
    while (end < drawCount && (draws[end]->kind == DrawRecord::Kind::Clear ||
                               draws[end]->processed.load(std::memory_order_acquire)))
        ++end;
    if (end == summarised)
        return false;
    Summarise(end, costs);
    return true;
}

void Renderer::Flush()
{
    FlushTiles(nullptr);
}

void Renderer::Flush(const RowCopy& copy)
{
    FlushTiles(&copy);
}

void Renderer::TileOfRowDone(int tile, const RowCopy& copy)
{
    const int row = tile / tilesX;
    // The other tiles' pixels are seen by the thread that counts the last.
    if (rowTilesLeft[size_t(row)].fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    DEVICE9_PHASE(Present);
    copy(row * kTileSize, std::min(h, (row + 1) * kTileSize));
}

void Renderer::FlushTiles(const RowCopy* copy)
{
    {
        // The draws whose geometry is done are summarised while the last
        // ones' runs (once the tiles brought up to date early, which read
        // the summaries, are done).
        DEVICE9_PHASE(GeometryWait);
        WaitEarlyTiles();
        WorkerPool::Instance().Wait(geometry, [this] { return SummariseProcessed(false); });
    }
    WorkerPool& pool = WorkerPool::Instance();
    if (drawCount == 0) {
        if (copy)
            pool.ParallelFor(size_t(tilesY), [this, copy](size_t row) {
                DEVICE9_PHASE(Present);
                (*copy)(int(row) * kTileSize, std::min(h, int(row + 1) * kTileSize));
            });
        return;
    }
    const size_t end = drawCount;
    if (pool.Threads() == 1) {
        Summarise(end, false);
    } else {
        // The draws not yet in the tiles' lists (those done last) are added
        // to them by the threads that take the tiles: for a draw over the
        // whole target (the water) that is a cache miss per tile, here on
        // one thread while the others wait.
        DEVICE9_PHASE(Summarise);
        SummariseDraws(end, false);
    }
    for (int row = 0; row < tilesY; ++row)
        rowTilesLeft[size_t(row)].store(tilesX, std::memory_order_relaxed);
    if (pool.Threads() == 1) {
        for (size_t tile = 0; tile < tileDone.size(); ++tile) {
            RasteriseTile(int(tile), end);
            if (copy)
                TileOfRowDone(int(tile), *copy);
        }
    } else {
        // Each thread takes a run of neighbouring tiles, whose records share
        // cache lines, the runs of equal cost by the tiles' times in the last
        // whole flush; a thread done first helps from the far ends of the
        // others' runs.
        const size_t n = size_t(pool.Threads());
        const size_t tiles = tileTime.size();
        uint64_t total = 0;
        for (uint32_t t : tileTime)
            total += uint64_t(t) + 1;
        runStarts.assign(n, tileTime.size());
        runStarts[0] = 0;
        uint64_t sum = 0;
        size_t k = 1;
        for (size_t tile = 0; tile < tileTime.size() && k < n; ++tile) {
            while (k < n && sum >= total * k / n)
                runStarts[k++] = tile;
            sum += uint64_t(tileTime[tile]) + 1;
        }
        // In each run the costly tiles (over twice the mean) come first, in
        // order, then the others: the tiles still unclaimed when threads run
        // out of work, which they take from the far ends of the runs, are
        // then cheap ones, and no thread starts a long tile as the others
        // finish.
        const uint64_t costly = 2 * total / tileTime.size();
        tileOrder.clear();
        for (size_t r = 0; r < n; ++r) {
            const size_t first = runStarts[r], last = r + 1 < n ? runStarts[r + 1] : tiles;
            for (size_t tile = first; tile < last; ++tile)
                if (uint64_t(tileTime[tile]) + 1 > costly)
                    tileOrder.push_back(uint32_t(tile));
            for (size_t tile = first; tile < last; ++tile)
                if (uint64_t(tileTime[tile]) + 1 <= costly)
                    tileOrder.push_back(uint32_t(tile));
        }
        pool.ParallelFor(
            tiles,
            [this, end, copy](size_t index) {
                const size_t tile = tileOrder[index];
                const auto began = std::chrono::steady_clock::now();
                ListTile(int(tile), end);
                RasteriseTile(int(tile), end);
                tileTime[tile] =
                    uint32_t(std::min<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                   std::chrono::steady_clock::now() - began)
                                                   .count(),
                                               UINT32_MAX));
                if (copy)
                    TileOfRowDone(int(tile), *copy);
            },
            runStarts);
        // Which thread's run holds each draw's middle tile, for the next
        // frame's geometry.
        drawOwner.resize(end);
        for (size_t d = 0; d < end; ++d) {
            const Summary& s = summaries[d];
            const int tx = (s.tileX0 + s.tileX1) / 2, ty = (s.tileY0 + s.tileY1) / 2;
            drawOwner[d] = -1;
            if (!s.clear && s.tileX0 <= s.tileX1 && tx >= 0 && tx < tilesX && ty >= 0 &&
                ty < tilesY)
                drawOwner[d] = int16_t(
                    std::upper_bound(runStarts.begin(), runStarts.end(), size_t(ty * tilesX + tx)) -
                    runStarts.begin() - 1);
        }
    }
    DEVICE9_PHASE(Reset);
    // The records are emptied as they are taken again (Append's callers).
    for (std::vector<TileEntry>& entries : tileEntries)
        entries.clear();
    std::fill(tileCursor.begin(), tileCursor.end(), 0u);
    drawCount = 0;
    recordArenas.Reset(pool.Threads());
    summarised = 0;
    listed = 0;
    everywhere = 0;
    pendingCost = 0;
    std::fill(tileDone.begin(), tileDone.end(), 0);
    queriesBefore = queriesNow;
    queriesNow = false;
    ++epoch;
}

namespace {
// Whether the draw changes no pixel: it can only count.
bool WritesNothing(const DrawRecord& draw)
{
    return draw.kind != DrawRecord::Kind::Clear && draw.pixel.colourMask == 0 &&
           !draw.pixel.depthWrite;
}
} // namespace

void Renderer::CountQuery(size_t first, size_t end)
{
    queriesNow = true;
    WaitEarlyTiles();
    WaitGeometry();
    end = std::min(end, drawCount);
    first = std::min(first, end);
    bool countOnly = Enabled(Path::QueriesOnCaller);
    for (size_t d = first; d < end && countOnly; ++d)
        countOnly = WritesNothing(*draws[d]);
    Summarise(end, WorkerPool::Instance().Threads() > 1);
    if (!countOnly) {
        Settle(first, end, end);
        return;
    }
    // The draws change no depth: every tile they reach needs the draws
    // before them only, and each draw is counted against those.
    Settle(first, end, first);
    DEVICE9_PHASE(QueryCount);
    const Target target{colourBuffer.get(), depthBuffer.get(), w};
    for (size_t d = first; d < end; ++d) {
        Summary& s = summaries[d];
        s.answered = true;
        const DrawRecord& draw = *s.draw;
        if (draw.tileStart.empty())
            continue;
        ranges.clear();
        ranges.resize(draw.isPacked ? 0 : draw.triangles.size());
        const uint32_t* starts = draw.tileStart.data();
        const int x0 = std::max(draw.tileX0, 0), x1 = std::min(draw.tileX1, tilesX - 1);
        const int y0 = std::max(draw.tileY0, 0), y1 = std::min(draw.tileY1, tilesY - 1);
        for (int ty = y0; ty <= y1; ++ty)
            for (int tx = x0; tx <= x1; ++tx) {
                const int t = ty * tilesX + tx;
                // A tile past the draw (flushed through it for a later
                // query) has counted it already.
                if (starts[t] == starts[t + 1] || tileDone[size_t(t)] > d)
                    continue;
                ApplyEntry(t, TileEntry{uint32_t(d), starts[t], starts[t + 1]}, target, RectOf(t),
                           ranges.data());
            }
    }
    // No tile needs the draws now: where every tile held all before them,
    // every tile holds those too.
    if (everywhere == first)
        everywhere = end;
    Count(Path::QueriesOnCaller);
}

void Renderer::Settle(size_t first, size_t end, size_t through)
{
    DEVICE9_PHASE(Settle);
    WorkerPool& pool = WorkerPool::Instance();
    // One thread does every tile's work in turn whenever it is done: the
    // costs are not used.
    const bool parallel = pool.Threads() > 1;
    // The draws [first, end) touch only the tiles brought up to date below
    // (or are answered there).
    for (size_t d = first; d < end; ++d)
        if (summaries[d].pending) {
            summaries[d].pending = false;
            pendingCost -= summaries[d].cost;
        }
    if (parallel && through > everywhere && pendingCost >= kWholeFlushCost) {
        // Every tile up to `through`, the draws' tiles among them. The
        // bounds of the tiles written are taken again beside, where the
        // queries to come would take them one by one on the calling thread.
        const Target target{colourBuffer.get(), depthBuffer.get(), w};
        pool.ParallelFor(tileDone.size(), [this, through, &target](size_t tile) {
            if (tileDone[tile] >= through)
                return;
            RasteriseTile(int(tile), through);
            if (bounds.StateOf(int(tile)) != DepthBounds::State::kExact)
                bounds.Tighten(int(tile), target, RectOf(int(tile)));
        });
        everywhere = through;
        pendingCost = 0;
        for (size_t d = 0; d < summarised; ++d) {
            Summary& s = summaries[d];
            s.pending = s.pending && d >= through;
            pendingCost += s.pending ? s.cost : 0;
        }
        return;
    }
    if (through <= everywhere)
        return;
    // The tiles that the draws' binned triangles reach, inside each draw's
    // tile bounds, in the order found.
    touched.assign(tileDone.size(), 0);
    std::vector<int>& tiles = touchedTiles;
    tiles.clear();
    const auto touch = [&](int t) {
        if (!touched[size_t(t)]) {
            touched[size_t(t)] = 1;
            if (tileDone[size_t(t)] < through)
                tiles.push_back(t);
        }
    };
    for (size_t d = first; d < end; ++d) {
        const DrawRecord& draw = *draws[d];
        if (draw.kind == DrawRecord::Kind::Clear) {
            for (int t = 0; t < int(tileDone.size()); ++t)
                touch(t);
            break;
        }
        if (draw.tileStart.empty())
            continue;
        const int x0 = std::max(draw.tileX0, 0), x1 = std::min(draw.tileX1, tilesX - 1);
        const int y0 = std::max(draw.tileY0, 0), y1 = std::min(draw.tileY1, tilesY - 1);
        for (int ty = y0; ty <= y1; ++ty)
            for (int tx = x0; tx <= x1; ++tx) {
                const int t = ty * tilesX + tx;
                if (draw.tileStart[size_t(t)] != draw.tileStart[size_t(t) + 1])
                    touch(t);
            }
    }
    // Little work is cheaper on the calling thread than waking the pool.
    size_t work = 0;
    for (int t : tiles) {
        const int tx = t % tilesX, ty = t / tilesX;
        for (size_t d = tileDone[t]; d < through && work < kInlineRasterWork; ++d) {
            const Summary& s = summaries[d];
            if (s.clear || tx < s.tileX0 || tx > s.tileX1 || ty < s.tileY0 || ty > s.tileY1)
                continue;
            const DrawRecord& draw = *s.draw;
            work += draw.tileStart[t + 1] - draw.tileStart[t];
        }
    }
    if (!parallel || tiles.size() <= 2 || work < kInlineRasterWork) {
        for (int t : tiles)
            RasteriseTile(t, through);
        return;
    }
    // Each thread takes the tiles it has in a whole flush, so that their
    // pixels stay in its cache.
    std::sort(tiles.begin(), tiles.end());
    const size_t n = size_t(pool.Threads());
    runStarts.resize(n);
    for (size_t k = 0; k < n; ++k)
        runStarts[k] =
            size_t(std::lower_bound(tiles.begin(), tiles.end(), int(tileDone.size() * k / n)) -
                   tiles.begin());
    pool.ParallelFor(
        tiles.size(), [this, &tiles, through](size_t tile) { RasteriseTile(tiles[tile], through); },
        runStarts);
}

} // namespace device9
