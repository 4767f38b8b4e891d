// Triangle setup: culling, early rejection, orientation, pixel bounds and
// attribute planes; wireframe edges.

#include "device9/setup/Setup.h"

#include "device9/setup/PackedTriangles.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace device9 {

namespace {

inline int FloorDiv(int32_t v)
{
    return v >> kSubPixelBits; // arithmetic shift: floor
}
inline int CeilDiv(int32_t v)
{
    return (v + kSubPixel - 1) >> kSubPixelBits;
}

// Edge function of a -> b at p, fixed point squared; > 0 inside a clockwise
// (y down) triangle.
inline int64_t Edge(int32_t ax, int32_t ay, int32_t bx, int32_t by, int64_t px, int64_t py)
{
    return int64_t(bx - ax) * (py - ay) - int64_t(by - ay) * (px - ax);
}

// Top edge (horizontal, triangle below) or left edge of a clockwise triangle.
inline bool TopLeft(int32_t ax, int32_t ay, int32_t bx, int32_t by)
{
    return (ay == by && bx > ax) || by < ay;
}

// The covered pixel centres of [x0, x1] x [y0, y1] (at most 16 pixels), one
// bit each in row-major order.
inline __attribute__((always_inline)) uint32_t CoverageMask(const int32_t* x, const int32_t* y,
                                                            int x0, int y0, int x1, int y1)
{
    // Edge i opposite vertex i, biased so that >= 0 means covered; stepped
    // pixel by pixel, without branches.
    const int ea[3] = {1, 2, 0}, eb[3] = {2, 0, 1};
    const int64_t px = int64_t(x0) << kSubPixelBits, py = int64_t(y0) << kSubPixelBits;
    int64_t row[3], stepX[3], stepY[3];
    for (int e = 0; e < 3; ++e) {
        const int32_t ax = x[ea[e]], ay = y[ea[e]], bx = x[eb[e]], by = y[eb[e]];
        row[e] = Edge(ax, ay, bx, by, px, py) + (TopLeft(ax, ay, bx, by) ? 0 : -1);
        stepX[e] = -int64_t(by - ay) * kSubPixel;
        stepY[e] = int64_t(bx - ax) * kSubPixel;
    }
    uint32_t mask = 0;
    int bit = 0;
    for (int j = y0; j <= y1; ++j) {
        int64_t e0 = row[0], e1 = row[1], e2 = row[2];
        for (int i = x0; i <= x1; ++i, ++bit) {
            mask |= uint32_t((e0 | e1 | e2) >= 0) << bit;
            e0 += stepX[0];
            e1 += stepX[1];
            e2 += stepX[2];
        }
        row[0] += stepY[0];
        row[1] += stepY[1];
        row[2] += stepY[2];
    }
    return mask;
}

void SetupLine(const SetupContext& c, const ScreenVertices& v, uint32_t a, uint32_t b,
               std::vector<Triangle>& out)
{
    // End points rounded to pixel centres; the last pixel is left out, so
    // a line is one pixel per step of its major axis from the start pixel.
    const int x0 = FloorDiv(v.x[a] + kSubPixel / 2), y0 = FloorDiv(v.y[a] + kSubPixel / 2);
    const int x1 = FloorDiv(v.x[b] + kSubPixel / 2), y1 = FloorDiv(v.y[b] + kSubPixel / 2);
    if (x0 == x1 && y0 == y1)
        return;
    int minX = std::min(x0, x1), maxX = std::max(x0, x1);
    int minY = std::min(y0, y1), maxY = std::max(y0, y1);
    minX = std::max(minX, c.vpX0);
    minY = std::max(minY, c.vpY0);
    maxX = std::min(maxX, c.vpX1 - 1);
    maxY = std::min(maxY, c.vpY1 - 1);
    if (minX > maxX || minY > maxY)
        return;
    Triangle& t = out.emplace_back();
    t.x[0] = x0;
    t.y[0] = y0;
    t.x[1] = x1;
    t.y[1] = y1;
    t.x[2] = t.y[2] = 0;
    t.minX = int16_t(minX);
    t.minY = int16_t(minY);
    t.maxX = int16_t(maxX);
    t.maxY = int16_t(maxY);
    t.line = 1;
    t.cover = 0;
    t.z = Plane{v.z[a], v.z[b], 0.0f};
    t.pc[0] = v.invW[a];
    t.pdx[0] = v.invW[b];
    t.pdy[0] = 0.0f;
    for (int k = 0; k < kAttrCount; ++k) {
        t.pc[1 + k] = v.attr[k][a] * v.invW[a];
        t.pdx[1 + k] = v.attr[k][b] * v.invW[b];
        t.pdy[1 + k] = 0.0f;
    }
}

} // namespace

void SetupEdge(const SetupContext& c, const ScreenVertices& v, uint32_t a, uint32_t b,
               std::vector<Triangle>& out)
{
    SetupLine(c, v, a, b, out);
}

namespace {

// A triangle past culling and early rejection, oriented clockwise, with its
// pixel bounds and (when small) its cover mask.
struct Oriented {
    uint32_t idx[3];
    int32_t xs[3], ys[3];
    int64_t area;
    int minX, minY, maxX, maxY;
    uint32_t cover;
};

// Orientation, bounds and cover of a triangle of non-zero area that culling
// kept; false when it has no pixel.
inline bool Orient(const SetupContext& c, const ScreenVertices& v, uint32_t i0, uint32_t i1,
                   uint32_t i2, int64_t area, Oriented& o)
{
    o.idx[0] = i0;
    o.idx[1] = i1;
    o.idx[2] = i2;
    o.xs[0] = v.x[i0];
    o.xs[1] = v.x[i1];
    o.xs[2] = v.x[i2];
    o.ys[0] = v.y[i0];
    o.ys[1] = v.y[i1];
    o.ys[2] = v.y[i2];
    o.area = area;
    if (area < 0) {
        std::swap(o.idx[1], o.idx[2]);
        std::swap(o.xs[1], o.xs[2]);
        std::swap(o.ys[1], o.ys[2]);
    }
    const int32_t* xs = o.xs;
    const int32_t* ys = o.ys;
    int minX = CeilDiv(std::min({xs[0], xs[1], xs[2]}));
    int maxX = FloorDiv(std::max({xs[0], xs[1], xs[2]}));
    int minY = CeilDiv(std::min({ys[0], ys[1], ys[2]}));
    int maxY = FloorDiv(std::max({ys[0], ys[1], ys[2]}));
    minX = std::max(minX, c.vpX0);
    minY = std::max(minY, c.vpY0);
    maxX = std::min(maxX, c.vpX1 - 1);
    maxY = std::min(maxY, c.vpY1 - 1);
    if (minX > maxX || minY > maxY)
        return false; // no pixel centre inside the bounds
    // Small triangles get their covered pixels now: none means no pixels.
    uint32_t cover = 0;
    if ((maxX - minX + 1) * (maxY - minY + 1) <= 16) {
        cover = CoverageMask(xs, ys, minX, minY, maxX, maxY);
        if (cover == 0)
            return false;
    }
    o.minX = minX;
    o.minY = minY;
    o.maxX = maxX;
    o.maxY = maxY;
    o.cover = cover;
    return true;
}

// The factors that turn a value's differences along the edges v0 -> v1 and
// v0 -> v2 into its plane over pixel coordinates anchored at the bounds' top
// left pixel, and the z / w plane: in double for depth, whose values crowd
// near 1, in float for the rest (and for everything when depth comes from w).
struct Gradients {
    float fdx1, fdy1, fdx2, fdy2, fox, foy;
    Plane z;
};

inline Gradients GradientsOf(const SetupContext& c, const ScreenVertices& v, const Oriented& o)
{
    const int32_t* xs = o.xs;
    const int32_t* ys = o.ys;
    Gradients g;
    if (c.depthPlane) {
        constexpr double s = 1.0 / kSubPixel;
        const double X0 = xs[0] * s, Y0 = ys[0] * s;
        const double dx1 = (xs[1] - xs[0]) * s, dy1 = (ys[1] - ys[0]) * s;
        const double dx2 = (xs[2] - xs[0]) * s, dy2 = (ys[2] - ys[0]) * s;
        const double inv = 1.0 / (dx1 * dy2 - dx2 * dy1);
        const double ox = o.minX - X0, oy = o.minY - Y0;
        const double a0 = v.z[o.idx[0]], d1 = v.z[o.idx[1]] - a0, d2 = v.z[o.idx[2]] - a0;
        const double gx = (d1 * dy2 - d2 * dy1) * inv, gy = (d2 * dx1 - d1 * dx2) * inv;
        g.z = Plane{float(a0 + gx * ox + gy * oy), float(gx), float(gy)};
        g.fdx1 = float(dx1 * inv);
        g.fdy1 = float(dy1 * inv);
        g.fdx2 = float(dx2 * inv);
        g.fdy2 = float(dy2 * inv);
        g.fox = float(ox);
        g.foy = float(oy);
    } else {
        constexpr float s = 1.0f / kSubPixel;
        const float dx1 = float(xs[1] - xs[0]) * s, dy1 = float(ys[1] - ys[0]) * s;
        const float dx2 = float(xs[2] - xs[0]) * s, dy2 = float(ys[2] - ys[0]) * s;
        // The area is exact in 64 bits; its float is all the precision needed.
        const int64_t area = o.area;
        const float inv = float(kSubPixel) * float(kSubPixel) / float(area < 0 ? -area : area);
        g.z = Plane{0.0f, 0.0f, 0.0f};
        g.fdx1 = dx1 * inv;
        g.fdy1 = dy1 * inv;
        g.fdx2 = dx2 * inv;
        g.fdy2 = dy2 * inv;
        g.fox = float(o.minX - (xs[0] >> kSubPixelBits)) - float(xs[0] & (kSubPixel - 1)) * s;
        g.foy = float(o.minY - (ys[0] >> kSubPixelBits)) - float(ys[0] & (kSubPixel - 1)) * s;
    }
    return g;
}

// The plane of a value given at the three vertices (already / w).
inline Plane PlaneOf(const Gradients& g, float a0, float a1, float a2)
{
    const float d1 = a1 - a0, d2 = a2 - a0;
    const float gx = d1 * g.fdy2 - d2 * g.fdy1;
    const float gy = d2 * g.fdx1 - d1 * g.fdx2;
    return Plane{a0 + gx * g.fox + gy * g.foy, gx, gy};
}

// Area and culling of the triangle (i0, i1, i2); 0 when it is dropped.
inline int64_t CulledArea(const SetupContext& c, const ScreenVertices& v, uint32_t i0, uint32_t i1,
                          uint32_t i2)
{
    const int32_t x0 = v.x[i0], x1 = v.x[i1], x2 = v.x[i2];
    const int32_t y0 = v.y[i0], y1 = v.y[i1], y2 = v.y[i2];
    const int64_t area = int64_t(x1 - x0) * (y2 - y0) - int64_t(x2 - x0) * (y1 - y0);
    if ((c.cull == D3DCULL_CCW && area < 0) || (c.cull == D3DCULL_CW && area > 0))
        return 0;
    return area;
}

inline float SatOf(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// The byte of a channel, as the row paths convert it (NaN gives 0).
inline uint32_t ByteOf(float v)
{
    return uint32_t(int32_t(SatOf(v) * 255.0f + 0.5f) & 0xFF);
}

inline uint32_t Bits(float v)
{
    return __builtin_bit_cast(uint32_t, v);
}

} // namespace

void SetupTriangle(const SetupContext& c, const ScreenVertices& v, uint32_t i0, uint32_t i1,
                   uint32_t i2, std::vector<Triangle>& out)
{
    const int64_t area = CulledArea(c, v, i0, i1, i2);
    if (area == 0)
        return; // no pixels, and no wireframe edges either
    if (c.wireframe) {
        SetupLine(c, v, i0, i1, out);
        SetupLine(c, v, i1, i2, out);
        SetupLine(c, v, i2, i0, out);
        return;
    }
    Oriented o;
    if (!Orient(c, v, i0, i1, i2, area, o))
        return;

    Triangle& t = out.emplace_back();
    for (int i = 0; i < 3; ++i) {
        t.x[i] = o.xs[i];
        t.y[i] = o.ys[i];
    }
    t.minX = int16_t(o.minX);
    t.minY = int16_t(o.minY);
    t.maxX = int16_t(o.maxX);
    t.maxY = int16_t(o.maxY);
    t.line = 0;
    t.cover = uint16_t(o.cover);

    const Gradients g = GradientsOf(c, v, o);
    t.z = g.z;
    // 1 / w and attribute / w at the three vertices.
    float p0[kPlaneSlots], p1[kPlaneSlots], p2[kPlaneSlots];
    const uint32_t* idx = o.idx;
    const float w0 = v.invW[idx[0]], w1 = v.invW[idx[1]], w2 = v.invW[idx[2]];
    p0[0] = w0;
    p1[0] = w1;
    p2[0] = w2;
    for (int k = 0; k < kAttrCount; ++k) {
        p0[1 + k] = v.attr[k][idx[0]] * w0;
        p1[1 + k] = v.attr[k][idx[1]] * w1;
        p2[1 + k] = v.attr[k][idx[2]] * w2;
    }
    for (int j = 0; j < kPlaneSlots; ++j) {
        const Plane p = PlaneOf(g, p0[j], p1[j], p2[j]);
        t.pc[j] = p.c;
        t.pdx[j] = p.dx;
        t.pdy[j] = p.dy;
    }
}

void SetupTriangle(const SetupContext& c, const ScreenVertices& v, uint32_t i0, uint32_t i1,
                   uint32_t i2, PackedRecords& out)
{
    const int64_t area = CulledArea(c, v, i0, i1, i2);
    if (area == 0)
        return;
    Oriented o;
    if (!Orient(c, v, i0, i1, i2, area, o))
        return;
    const Gradients g = GradientsOf(c, v, o);
    const uint32_t* idx = o.idx;
    const float w0 = v.invW[idx[0]], w1 = v.invW[idx[1]], w2 = v.invW[idx[2]];
    const auto planeOf = [&](int k) {
        return PlaneOf(g, v.attr[k][idx[0]] * w0, v.attr[k][idx[1]] * w1, v.attr[k][idx[2]] * w2);
    };
    const Plane iw = PlaneOf(g, w0, w1, w2);
    const Plane pr = planeOf(kAttrR), pg = planeOf(kAttrG), pb = planeOf(kAttrB);
    const Plane pf = c.fog ? planeOf(kAttrFog) : Plane{};

    uint32_t* r = out.Room();
    r[0] = uint32_t(o.minX) | uint32_t(o.minY) << 16;
    ++out.count;
    if (o.cover) {
        r[1] = o.cover | uint32_t(o.maxX - o.minX) << 16 | uint32_t(o.maxY - o.minY) << 20;
        // Each covered pixel's depth and colour, as the row path computes
        // them from the planes.
        const int width = o.maxX - o.minX + 1;
        uint32_t* p = r + 2;
        for (uint32_t m = o.cover; m; m &= m - 1) {
            const int bit = __builtin_ctz(m);
            const float fx = float(bit % width), fy = float(bit / width);
            const float w = 1.0f / (iw.c + iw.dx * fx + iw.dy * fy);
            float depth;
            if (!c.depthPlane) {
                const float q = w * c.wScale;
                depth = q < 0.0f ? 0.0f : (q > 1.0f ? 1.0f : q);
            } else {
                depth = g.z.c + g.z.dx * fx + g.z.dy * fy;
            }
            float cr = SatOf((pr.c + pr.dx * fx + pr.dy * fy) * w);
            float cg = SatOf((pg.c + pg.dx * fx + pg.dy * fy) * w);
            float cb = SatOf((pb.c + pb.dx * fx + pb.dy * fy) * w);
            if (c.fog) {
                const float f = SatOf((pf.c + pf.dx * fx + pf.dy * fy) * w);
                cr = f * cr + (1.0f - f) * c.fogColour[0];
                cg = f * cg + (1.0f - f) * c.fogColour[1];
                cb = f * cb + (1.0f - f) * c.fogColour[2];
            }
            p[0] = Bits(depth);
            p[1] = 0xFF000000u | ByteOf(cr) << 16 | ByteOf(cg) << 8 | ByteOf(cb);
            p += 2;
        }
        out.used = size_t(p - out.words.data());
        return;
    }
    r[1] = 0;
    r[2] = uint32_t(o.maxX) | uint32_t(o.maxY) << 16;
    for (int i = 0; i < 3; ++i) {
        r[3 + i] = uint32_t(o.xs[i]);
        r[6 + i] = uint32_t(o.ys[i]);
    }
    uint32_t* p = r + 9;
    const auto put = [&p](const Plane& q) {
        p[0] = Bits(q.c);
        p[1] = Bits(q.dx);
        p[2] = Bits(q.dy);
        p += 3;
    };
    put(iw);
    if (c.depthPlane)
        put(g.z);
    put(pr);
    put(pg);
    put(pb);
    if (c.fog)
        put(pf);
    out.used = size_t(p - out.words.data());
}

__attribute__((target_clones("avx2", "default"))) void ClassifyStrip(const SetupContext& c,
                                                                     const ScreenVertices& v,
                                                                     const uint32_t* codes,
                                                                     uint32_t count, uint8_t* flags)
{
    const int32_t* __restrict X = v.x;
    const int32_t* __restrict Y = v.y;
    const uint32_t* __restrict C = codes;
    uint8_t* __restrict F = flags;
    const int32_t vx0 = c.vpX0, vy0 = c.vpY0, vx1 = c.vpX1 - 1, vy1 = c.vpY1 - 1;
    const bool cullNegative = c.cull == D3DCULL_CCW, cullPositive = c.cull == D3DCULL_CW;
    for (size_t k = 0; k < count; ++k) {
        const uint32_t ca = C[k], cb = C[k + 1], cc = C[k + 2];
        const int32_t x0 = X[k], x1 = X[k + 1], x2 = X[k + 2];
        const int32_t y0 = Y[k], y1 = Y[k + 1], y2 = Y[k + 2];
        // Exact in double: the fixed-point differences stay below 2^23.
        const double area = double(x1 - x0) * double(y2 - y0) - double(x2 - x0) * double(y1 - y0);
        const double oriented = (k & 1) ? -area : area;
        // Pixel-centre bounds of the whole triangle, then cut to the viewport.
        const int32_t fullMinX = (std::min(std::min(x0, x1), x2) + kSubPixel - 1) >> kSubPixelBits;
        const int32_t fullMaxX = std::max(std::max(x0, x1), x2) >> kSubPixelBits;
        const int32_t fullMinY = (std::min(std::min(y0, y1), y2) + kSubPixel - 1) >> kSubPixelBits;
        const int32_t fullMaxY = std::max(std::max(y0, y1), y2) >> kSubPixelBits;
        const int32_t minX = std::max(fullMinX, vx0);
        const int32_t maxX = std::min(fullMaxX, vx1);
        const int32_t minY = std::max(fullMinY, vy0);
        const int32_t maxY = std::min(fullMaxY, vy1);
        // Branch-free, so that the loop vectorises.
        const uint32_t outside = (ca & cb & cc & kOutsideView) != 0;
        const uint32_t clip = ((ca | cb | cc) & kNeedsClip) != 0;
        const uint32_t culled = uint32_t(area == 0.0) | (cullNegative & (oriented < 0.0)) |
                                (cullPositive & (oriented > 0.0));
        uint32_t empty = uint32_t(minX > maxX) | uint32_t(minY > maxY);
        // Bounds of one pixel: the centre strictly outside an edge means no
        // coverage (centres on an edge are left to the exact test). Only the
        // triangle's own bounds count, not the viewport's cut of them: such a
        // triangle spans under two pixels, so the edge values fit 32 bits;
        // for larger ones (also those the viewport cuts to one pixel) the
        // wrapped unsigned values are computed and unused.
        const uint32_t cx = uint32_t(minX) << kSubPixelBits, cy = uint32_t(minY) << kSubPixelBits;
        const uint32_t ux0 = uint32_t(x0), ux1 = uint32_t(x1), ux2 = uint32_t(x2);
        const uint32_t uy0 = uint32_t(y0), uy1 = uint32_t(y1), uy2 = uint32_t(y2);
        const int32_t f0 = int32_t((ux2 - ux1) * (cy - uy1) - (uy2 - uy1) * (cx - ux1));
        const int32_t f1 = int32_t((ux0 - ux2) * (cy - uy2) - (uy0 - uy2) * (cx - ux2));
        const int32_t f2 = int32_t((ux1 - ux0) * (cy - uy0) - (uy1 - uy0) * (cx - ux0));
        const uint32_t positive = uint32_t(area > 0.0);
        const uint32_t missed = positive ? (uint32_t(f0 < 0) | uint32_t(f1 < 0) | uint32_t(f2 < 0))
                                         : (uint32_t(f0 > 0) | uint32_t(f1 > 0) | uint32_t(f2 > 0));
        const uint32_t single = uint32_t(fullMinX == fullMaxX) & uint32_t(fullMinY == fullMaxY);
        empty |= single & missed;
        const uint32_t keep = (1u - (culled | empty));
        F[k] = uint8_t((1u - outside) * (clip * 2u + (1u - clip) * keep));
    }
}

} // namespace device9
