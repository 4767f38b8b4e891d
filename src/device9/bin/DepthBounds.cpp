#include "device9/bin/DepthBounds.h"

#include "device9/raster/CoveredRun.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace device9 {

namespace {

constexpr float kNothingKnown = -std::numeric_limits<float>::infinity();

// The largest float not above v (v finite or infinite, not NaN).
float FloatAtMost(double v)
{
    float f = float(v);
    if (double(f) > v)
        f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    return f;
}

// The smallest float not below v.
float FloatAtLeast(double v)
{
    float f = float(v);
    if (double(f) < v)
        f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
}

// Folds n values into the largest and smallest so far, NaNs left out (a NaN
// stored depth fails every test), and notes whether a NaN was seen.
void RowRange(const float* v, int n, float& hi, float& lo, bool& nan)
{
    int i = 0;
#if defined(__SSE2__)
    // maxps(v, m) is v > m ? v : m and minps(v, m) is v < m ? v : m, so a
    // NaN v leaves m as it is.
    __m128 a = _mm_set1_ps(hi), b = _mm_set1_ps(lo), u = _mm_setzero_ps();
    for (; i + 4 <= n; i += 4) {
        const __m128 x = _mm_loadu_ps(v + i);
        a = _mm_max_ps(x, a);
        b = _mm_min_ps(x, b);
        u = _mm_or_ps(u, _mm_cmpunord_ps(x, x));
    }
    alignas(16) float ha[4], la[4];
    _mm_store_ps(ha, a);
    _mm_store_ps(la, b);
    for (int k = 0; k < 4; ++k) {
        hi = ha[k] > hi ? ha[k] : hi;
        lo = la[k] < lo ? la[k] : lo;
    }
    nan = nan || _mm_movemask_ps(u) != 0;
#endif
    for (; i < n; ++i) {
        hi = v[i] > hi ? v[i] : hi;
        lo = v[i] < lo ? v[i] : lo;
        nan = nan || v[i] != v[i];
    }
}

// RowRange over `rows` rows of a whole block (kBlockSize values each,
// `pitch` apart), the rows folded in registers and reduced once.
void BlockRange(const float* v, int pitch, int rows, float& hi, float& lo, bool& nan)
{
    static_assert(kBlockSize == 8);
#if defined(__SSE2__)
    // As in RowRange, a NaN leaves the running maximum and minimum as they
    // are; the order of the folds changes at most the sign of a zero, which
    // no comparison of the bounds sees.
    __m128 a0 = _mm_set1_ps(hi), a1 = a0, b0 = _mm_set1_ps(lo), b1 = b0, u = _mm_setzero_ps();
    for (int y = 0; y < rows; ++y, v += pitch) {
        const __m128 x0 = _mm_loadu_ps(v), x1 = _mm_loadu_ps(v + 4);
        a0 = _mm_max_ps(x0, a0);
        a1 = _mm_max_ps(x1, a1);
        b0 = _mm_min_ps(x0, b0);
        b1 = _mm_min_ps(x1, b1);
        u = _mm_or_ps(u, _mm_or_ps(_mm_cmpunord_ps(x0, x0), _mm_cmpunord_ps(x1, x1)));
    }
    __m128 a = _mm_max_ps(a0, a1), b = _mm_min_ps(b0, b1);
    a = _mm_max_ps(a, _mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 0, 3, 2)));
    b = _mm_min_ps(b, _mm_shuffle_ps(b, b, _MM_SHUFFLE(1, 0, 3, 2)));
    a = _mm_max_ps(a, _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)));
    b = _mm_min_ps(b, _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1)));
    hi = _mm_cvtss_f32(a);
    lo = _mm_cvtss_f32(b);
    nan = nan || _mm_movemask_ps(u) != 0;
#else
    for (int y = 0; y < rows; ++y, v += pitch)
        RowRange(v, kBlockSize, hi, lo, nan);
#endif
}

} // namespace

TriangleDepth::TriangleDepth(const Triangle& tri, const PixelState& ps)
    : t(tri), useW(ps.useW), wScale(ps.wScale)
{
    // The plane the pixels' depth comes from, in exact arithmetic: its
    // extremes over the covered pixel centres are within those over the
    // triangle's vertices (and those over any rectangle holding them).
    c = useW ? t.pc[0] : t.z.c;
    dx = useW ? t.pdx[0] : t.z.dx;
    dy = useW ? t.pdy[0] : t.z.dy;
    known = std::isfinite(c) && std::isfinite(dx) && std::isfinite(dy) &&
            (!useW || (wScale > 0.0f && std::isfinite(wScale)));
    vlo = std::numeric_limits<double>::infinity();
    vhi = -vlo;
    for (int v = 0; v < 3; ++v) {
        const double fx = double(t.x[v]) * (1.0 / kSubPixel) - t.minX;
        const double fy = double(t.y[v]) * (1.0 / kSubPixel) - t.minY;
        const double value = c + dx * fx + dy * fy;
        vlo = std::min(vlo, value);
        vhi = std::max(vhi, value);
    }
}

float TriangleDepth::Lowest(int x0, int y0, int x1, int y1) const
{
    if (!known)
        return kNothingKnown;
    const double ax0 = dx * double(x0 - t.minX), ax1 = dx * double(x1 - t.minX);
    const double ay0 = dy * double(y0 - t.minY), ay1 = dy * double(y1 - t.minY);
    const double lo = std::max(vlo, c + std::min(ax0, ax1) + std::min(ay0, ay1));
    // The rasterisers evaluate c + dx * fx + dy * fy in float: three
    // roundings of at most 2^-24 of the terms' sizes each. The margin is
    // far more than that, enough even for a tile's row stepped by adding dx
    // pixel after pixel, and covers this double evaluation as well.
    const double size = std::fabs(c) + std::max(std::fabs(ax0), std::fabs(ax1)) +
                        std::max(std::fabs(ay0), std::fabs(ay1));
    const double margin = size * 0x1p-16 + 0x1p-140;
    if (!useW)
        return FloatAtMost(lo - margin);
    // depth = sat(w * wScale), w = 1 / (1 / w): every step rounds
    // monotonically, so 1 / w positive and at most `hi` gives a depth at
    // least that of `hi`.
    const double hi = std::min(vhi, c + std::max(ax0, ax1) + std::max(ay0, ay1)) + margin;
    if (!(lo - margin > 0.0))
        return kNothingKnown;
    const float w = 1.0f / FloatAtLeast(hi);
    const float q = w * wScale;
    return q < 0.0f ? 0.0f : (q > 1.0f ? 1.0f : q);
}

float TriangleDepth::Highest(int x0, int y0, int x1, int y1) const
{
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    if (!known)
        return kInfinity;
    const double ax0 = dx * double(x0 - t.minX), ax1 = dx * double(x1 - t.minX);
    const double ay0 = dy * double(y0 - t.minY), ay1 = dy * double(y1 - t.minY);
    const double size = std::fabs(c) + std::max(std::fabs(ax0), std::fabs(ax1)) +
                        std::max(std::fabs(ay0), std::fabs(ay1));
    const double margin = size * 0x1p-16 + 0x1p-140;
    const double hi = std::min(vhi, c + std::max(ax0, ax1) + std::max(ay0, ay1)) + margin;
    if (!useW)
        return FloatAtLeast(hi);
    // The largest w comes from the smallest 1 / w, which must be positive.
    const double lo = std::max(vlo, c + std::min(ax0, ax1) + std::min(ay0, ay1)) - margin;
    if (!(lo > 0.0))
        return kInfinity;
    const float w = 1.0f / FloatAtMost(lo);
    const float q = w * wScale;
    return q < 0.0f ? 0.0f : (q > 1.0f ? 1.0f : q);
}

uint32_t CoveredPixels(const Triangle& t, int x0, int y0, int x1, int y1)
{
    if (t.cover) {
        // Coverage found at setup, as the rasterisers use it.
        const int width = t.maxX - t.minX + 1;
        uint32_t n = 0;
        for (uint32_t m = t.cover; m; m &= m - 1) {
            const int bit = __builtin_ctz(m);
            const int x = t.minX + bit % width, y = t.minY + bit / width;
            n += uint32_t(x >= x0 && x <= x1 && y >= y0 && y <= y1);
        }
        return n;
    }
    const int n = x1 - x0 + 1, rows = y1 - y0 + 1;
    // Only the edges that narrow some row are followed row by row.
    NarrowingEdges edges;
    if (!edges.Find(t, x0, y0, n, rows))
        return 0;
    if (edges.count == 0)
        return uint32_t(n) * uint32_t(rows);
    uint32_t count = 0;
    for (int y = y0; y <= y1; ++y) {
        int first, last;
        edges.NextRow(n, first, last);
        if (first <= last)
            count += uint32_t(last - first + 1);
    }
    return count;
}

void DepthBounds::Reset(size_t count)
{
    tiles.assign(count, Tile{});
}

void DepthBounds::Tighten(int tile, const Target& target, const TileRect& rect)
{
    Tile& t = tiles[size_t(tile)];
    float highest = kNothingKnown, lowest = std::numeric_limits<float>::infinity();
    for (int s = 0; s < kTileStrips; ++s) {
        const int y0 = rect.y0 + s * kStripRows, y1 = std::min(rect.y1, y0 + kStripRows);
        for (int b = 0; b < kStripBlocks; ++b) {
            const int x0 = rect.x0 + b * kBlockSize, n = std::min(rect.x1 - x0, kBlockSize);
            float hi = kNothingKnown, lo = std::numeric_limits<float>::infinity();
            bool nan = false;
            if (n == kBlockSize)
                BlockRange(target.depth + size_t(y0) * target.pitch + x0, target.pitch, y1 - y0, hi,
                           lo, nan);
            else if (n > 0)
                for (int y = y0; y < y1; ++y)
                    RowRange(target.depth + size_t(y) * target.pitch + x0, n, hi, lo, nan);
            t.high[s][b] = hi;
            t.low[s][b] = nan ? kNothingKnown : lo;
            highest = std::max(highest, t.high[s][b]);
            lowest = std::min(lowest, t.low[s][b]);
        }
    }
    t.highest = highest;
    t.lowest = lowest;
    t.state = State::kExact;
}

} // namespace device9
