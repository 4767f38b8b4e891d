#include "device9/Renderer.h"

#include "device9/Rasteriser.h"

#include <algorithm>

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

// Covered bounds plus a constant per primitive.
uint64_t CostOf(const DrawRecord& draw)
{
    uint64_t cost = 0;
    if (draw.kind == DrawRecord::Kind::Clear) {
        for (const D3DRECT& r : draw.clearRects)
            cost += uint64_t(r.x2 - r.x1) * uint64_t(r.y2 - r.y1) / 4;
        return cost;
    }
    for (const Triangle& t : draw.triangles)
        cost += 16 + uint64_t(t.maxX - t.minX + 1) * uint64_t(t.maxY - t.minY + 1);
    return cost;
}
} // namespace

void PostVertices::Resize(size_t n)
{
    x.resize(n);
    y.resize(n);
    z.resize(n);
    w.resize(n);
    for (auto& a : attr)
        a.resize(n);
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
    binned.clear();
    tileStart.clear();
    job.readCounter = nullptr;
}

Renderer::Renderer(int width, int height)
    : w(width), h(height), tilesX((width + kTileSize - 1) / kTileSize),
      tilesY((height + kTileSize - 1) / kTileSize), colourBuffer(size_t(width) * height, 0),
      depthBuffer(size_t(width) * height, 1.0f), tileDone(size_t(tilesX) * tilesY, 0)
{}

Renderer::~Renderer()
{
    Flush();
}

DrawRecord& Renderer::Append()
{
    if (drawCount >= kMaxQueuedDraws)
        Flush();
    if (drawCount == draws.size())
        draws.push_back(std::make_unique<DrawRecord>());
    DrawRecord& draw = *draws[drawCount++];
    return draw;
}

void Renderer::Submit(DrawRecord& draw)
{
    const int width = w, height = h;
    // Small draws (boxes, quads, text) cost less than a hand-over.
    if (draw.job.count <= kInlineVertices) {
        ProcessGeometry(draw, width, height);
        if (draw.job.readCounter) {
            --*draw.job.readCounter;
            draw.job.readCounter = nullptr;
        }
        return;
    }
    DrawRecord* target = &draw;
    WorkerPool::Instance().Async(geometry, [target, width, height] {
        ProcessGeometry(*target, width, height);
        if (target->job.readCounter) {
            --*target->job.readCounter;
            target->job.readCounter = nullptr;
        }
    });
}

void Renderer::WaitGeometry()
{
    WorkerPool::Instance().Wait(geometry);
}

void Renderer::RasteriseTile(int tile, size_t end)
{
    const int tx = tile % tilesX, ty = tile / tilesX;
    const TileRect rect{tx * kTileSize, ty * kTileSize, std::min(w, (tx + 1) * kTileSize),
                        std::min(h, (ty + 1) * kTileSize)};
    const Target target{colourBuffer.data(), depthBuffer.data(), w};
    for (size_t d = tileDone[tile]; d < end; ++d) {
        const Summary& s = summaries[d];
        if (s.clear) {
            ApplyClear(*s.draw, target, rect);
            continue;
        }
        if (tx < s.tileX0 || tx > s.tileX1 || ty < s.tileY0 || ty > s.tileY1)
            continue;
        const DrawRecord& draw = *s.draw;
        const uint32_t begin = draw.tileStart[tile], stop = draw.tileStart[tile + 1];
        if (begin != stop)
            RasteriseTriangles(draw, draw.binned.data() + begin, stop - begin, target, rect);
    }
    tileDone[tile] = end;
}

void Renderer::Summarise(size_t end, bool costs)
{
    summaries.resize(std::max(end, summaries.size()));
    for (size_t d = summarised; d < end; ++d) {
        const DrawRecord& draw = *draws[d];
        Summary& s = summaries[d];
        s.draw = &draw;
        s.clear = draw.kind == DrawRecord::Kind::Clear;
        const bool empty = draw.tileStart.empty();
        s.tileX0 = int16_t(empty ? 1 : draw.tileX0);
        s.tileY0 = int16_t(empty ? 1 : draw.tileY0);
        s.tileX1 = int16_t(empty ? 0 : draw.tileX1);
        s.tileY1 = int16_t(empty ? 0 : draw.tileY1);
        s.cost = costs ? CostOf(draw) : 0;
        s.pending = costs;
        pendingCost += s.cost;
    }
    summarised = std::max(summarised, end);
}

void Renderer::Flush()
{
    WaitGeometry();
    if (drawCount == 0)
        return;
    const size_t end = drawCount;
    Summarise(end, false);
    WorkerPool::Instance().ParallelFor(tileDone.size(),
                                       [this, end](size_t tile) { RasteriseTile(int(tile), end); });
    for (size_t d = 0; d < drawCount; ++d)
        draws[d]->Reset();
    drawCount = 0;
    summarised = 0;
    everywhere = 0;
    pendingCost = 0;
    std::fill(tileDone.begin(), tileDone.end(), 0);
    ++epoch;
}

void Renderer::FlushRange(size_t first, size_t end)
{
    WaitGeometry();
    end = std::min(end, drawCount);
    WorkerPool& pool = WorkerPool::Instance();
    // One thread does every tile's work in turn whenever it is done: the
    // costs would not be used.
    const bool parallel = pool.Threads() > 1;
    Summarise(end, parallel);
    if (parallel && end > everywhere && pendingCost >= kWholeFlushCost) {
        // Every tile up to `end`, the query's tiles among them.
        pool.ParallelFor(tileDone.size(), [this, end](size_t tile) {
            if (tileDone[tile] < end)
                RasteriseTile(int(tile), end);
        });
        everywhere = end;
        pendingCost = 0;
        for (size_t d = 0; d < summarised; ++d) {
            Summary& s = summaries[d];
            s.pending = s.pending && d >= end;
            pendingCost += s.pending ? s.cost : 0;
        }
        return;
    }
    // The draws [first, end) touch only the tiles brought up to date below.
    for (size_t d = first; d < end; ++d)
        if (summaries[d].pending) {
            summaries[d].pending = false;
            pendingCost -= summaries[d].cost;
        }
    touched.assign(tileDone.size(), 0);
    for (size_t d = first; d < end; ++d) {
        const DrawRecord& draw = *draws[d];
        if (draw.kind == DrawRecord::Kind::Clear) {
            std::fill(touched.begin(), touched.end(), 1);
            break;
        }
        if (draw.tileStart.empty())
            continue;
        for (size_t t = 0; t < touched.size(); ++t)
            touched[t] |= draw.tileStart[t] != draw.tileStart[t + 1];
    }
    std::vector<int>& tiles = touchedTiles;
    tiles.clear();
    for (size_t t = 0; t < touched.size(); ++t)
        if (touched[t] && tileDone[t] < end)
            tiles.push_back(int(t));
    // Little work is cheaper on the calling thread than waking the pool.
    size_t work = 0;
    for (int t : tiles)
        for (size_t d = tileDone[t]; d < end && work < kInlineRasterWork; ++d) {
            const DrawRecord& draw = *draws[d];
            if (!draw.tileStart.empty())
                work += draw.tileStart[t + 1] - draw.tileStart[t];
        }
    if (tiles.size() <= 2 || work < kInlineRasterWork) {
        for (int t : tiles)
            RasteriseTile(t, end);
        return;
    }
    pool.ParallelFor(tiles.size(), [this, &tiles, end](size_t i) { RasteriseTile(tiles[i], end); });
}

} // namespace device9
