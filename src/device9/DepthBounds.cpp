#include "device9/DepthBounds.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace device9 {

namespace {

constexpr float kNothingKnown = -std::numeric_limits<float>::infinity();

std::atomic<bool> rejection{true};
std::atomic<uint64_t> rejections{0};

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

// The largest of n values, NaNs left out (a NaN stored depth fails every
// test); -infinity when all are NaN.
float RowMax(const float* v, int n, float m)
{
    int i = 0;
#if defined(__SSE2__)
    // maxps(v, m) is v > m ? v : m, so a NaN v leaves m as it is.
    __m128 a = _mm_set1_ps(m), b = a;
    for (; i + 8 <= n; i += 8) {
        a = _mm_max_ps(_mm_loadu_ps(v + i), a);
        b = _mm_max_ps(_mm_loadu_ps(v + i + 4), b);
    }
    a = _mm_max_ps(a, b);
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, a);
    for (float x : lanes)
        m = x > m ? x : m;
#endif
    for (; i < n; ++i)
        m = v[i] > m ? v[i] : m;
    return m;
}

} // namespace

void SetDepthRejection(bool on)
{
    rejection.store(on, std::memory_order_relaxed);
}

bool DepthRejection()
{
    return rejection.load(std::memory_order_relaxed);
}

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

uint64_t DepthRejections()
{
    return rejections.load(std::memory_order_relaxed);
}

void CountDepthRejections(uint64_t n)
{
    rejections.fetch_add(n, std::memory_order_relaxed);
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
    // several times that (and covers this double evaluation as well).
    const double size = std::fabs(c) + std::max(std::fabs(ax0), std::fabs(ax1)) +
                        std::max(std::fabs(ay0), std::fabs(ay1));
    const double margin = size * 0x1p-20 + 0x1p-140;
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

float LowestDepth(const Triangle& t, const PixelState& ps, int x0, int y0, int x1, int y1)
{
    return TriangleDepth(t, ps).Lowest(x0, y0, x1, y1);
}

void DepthBounds::Reset(size_t count)
{
    tiles.assign(count, Tile{});
}

void DepthBounds::Tighten(int tile, const Target& target, const TileRect& rect)
{
    Tile& t = tiles[size_t(tile)];
    const int n = rect.x1 - rect.x0;
    for (int s = 0; s < kTileStrips; ++s) {
        const int y0 = rect.y0 + s * kStripRows, y1 = std::min(rect.y1, y0 + kStripRows);
        float m = kNothingKnown;
        for (int y = y0; y < y1; ++y)
            m = RowMax(target.depth + size_t(y) * target.pitch + rect.x0, n, m);
        t.strip[s] = m;
    }
    t.state = State::kExact;
}

} // namespace device9
