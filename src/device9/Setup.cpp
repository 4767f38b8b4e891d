// Triangle setup: culling, early rejection, orientation, pixel bounds and
// attribute planes; wireframe edges; binning into screen tiles.

#include "device9/Geometry.h"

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
uint32_t CoverageMask(const int32_t* x, const int32_t* y, int x0, int y0, int x1, int y1)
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

void SetupTriangle(const SetupContext& c, const ScreenVertices& v, uint32_t i0, uint32_t i1,
                   uint32_t i2, std::vector<Triangle>& out)
{
    int32_t xs[3] = {v.x[i0], v.x[i1], v.x[i2]};
    int32_t ys[3] = {v.y[i0], v.y[i1], v.y[i2]};
    const int64_t area =
        int64_t(xs[1] - xs[0]) * (ys[2] - ys[0]) - int64_t(xs[2] - xs[0]) * (ys[1] - ys[0]);
    if (area == 0)
        return; // no pixels, and no wireframe edges either
    if ((c.cull == D3DCULL_CCW && area < 0) || (c.cull == D3DCULL_CW && area > 0))
        return;
    if (c.wireframe) {
        SetupLine(c, v, i0, i1, out);
        SetupLine(c, v, i1, i2, out);
        SetupLine(c, v, i2, i0, out);
        return;
    }
    uint32_t idx[3] = {i0, i1, i2};
    if (area < 0) {
        std::swap(idx[1], idx[2]);
        std::swap(xs[1], xs[2]);
        std::swap(ys[1], ys[2]);
    }
    int minX = CeilDiv(std::min({xs[0], xs[1], xs[2]}));
    int maxX = FloorDiv(std::max({xs[0], xs[1], xs[2]}));
    int minY = CeilDiv(std::min({ys[0], ys[1], ys[2]}));
    int maxY = FloorDiv(std::max({ys[0], ys[1], ys[2]}));
    minX = std::max(minX, c.vpX0);
    minY = std::max(minY, c.vpY0);
    maxX = std::min(maxX, c.vpX1 - 1);
    maxY = std::min(maxY, c.vpY1 - 1);
    if (minX > maxX || minY > maxY)
        return; // no pixel centre inside the bounds
    // Small triangles get their covered pixels now: none means no pixels.
    uint32_t cover = 0;
    if ((maxX - minX + 1) * (maxY - minY + 1) <= 16) {
        cover = CoverageMask(xs, ys, minX, minY, maxX, maxY);
        if (cover == 0)
            return;
    }

    Triangle& t = out.emplace_back();
    for (int i = 0; i < 3; ++i) {
        t.x[i] = xs[i];
        t.y[i] = ys[i];
    }
    t.minX = int16_t(minX);
    t.minY = int16_t(minY);
    t.maxX = int16_t(maxX);
    t.maxY = int16_t(maxY);
    t.line = 0;
    t.cover = uint16_t(cover);

    // Gradients over pixel coordinates anchored at the bounds' top-left
    // pixel: in double for depth, whose values crowd near 1, in float for
    // the rest (and for everything when depth comes from w).
    float fdx1, fdy1, fdx2, fdy2, fox, foy;
    if (c.depthPlane) {
        constexpr double s = 1.0 / kSubPixel;
        const double X0 = xs[0] * s, Y0 = ys[0] * s;
        const double dx1 = (xs[1] - xs[0]) * s, dy1 = (ys[1] - ys[0]) * s;
        const double dx2 = (xs[2] - xs[0]) * s, dy2 = (ys[2] - ys[0]) * s;
        const double inv = 1.0 / (dx1 * dy2 - dx2 * dy1);
        const double ox = minX - X0, oy = minY - Y0;
        const double a0 = v.z[idx[0]], d1 = v.z[idx[1]] - a0, d2 = v.z[idx[2]] - a0;
        const double gx = (d1 * dy2 - d2 * dy1) * inv, gy = (d2 * dx1 - d1 * dx2) * inv;
        t.z = Plane{float(a0 + gx * ox + gy * oy), float(gx), float(gy)};
        fdx1 = float(dx1 * inv);
        fdy1 = float(dy1 * inv);
        fdx2 = float(dx2 * inv);
        fdy2 = float(dy2 * inv);
        fox = float(ox);
        foy = float(oy);
    } else {
        constexpr float s = 1.0f / kSubPixel;
        const float dx1 = float(xs[1] - xs[0]) * s, dy1 = float(ys[1] - ys[0]) * s;
        const float dx2 = float(xs[2] - xs[0]) * s, dy2 = float(ys[2] - ys[0]) * s;
        // The area is exact in 64 bits; its float is all the precision needed.
        const float inv = float(kSubPixel) * float(kSubPixel) / float(area < 0 ? -area : area);
        t.z = Plane{0.0f, 0.0f, 0.0f};
        fdx1 = dx1 * inv;
        fdy1 = dy1 * inv;
        fdx2 = dx2 * inv;
        fdy2 = dy2 * inv;
        fox = float(minX - (xs[0] >> kSubPixelBits)) - float(xs[0] & (kSubPixel - 1)) * s;
        foy = float(minY - (ys[0] >> kSubPixelBits)) - float(ys[0] & (kSubPixel - 1)) * s;
    }
    // 1 / w and attribute / w at the three vertices.
    float p0[kPlaneSlots], p1[kPlaneSlots], p2[kPlaneSlots];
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
        const float a0 = p0[j], d1 = p1[j] - a0, d2 = p2[j] - a0;
        const float gx = d1 * fdy2 - d2 * fdy1;
        const float gy = d2 * fdx1 - d1 * fdx2;
        t.pc[j] = a0 + gx * fox + gy * foy;
        t.pdx[j] = gx;
        t.pdy[j] = gy;
    }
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

void BinTriangles(DrawRecord& draw, int width, int height)
{
    const int tilesX = (width + kTileSize - 1) / kTileSize;
    const int tilesY = (height + kTileSize - 1) / kTileSize;
    const size_t tiles = size_t(tilesX) * tilesY;
    draw.tileX0 = tilesX;
    draw.tileY0 = tilesY;
    draw.tileX1 = draw.tileY1 = -1;
    if (draw.triangles.empty()) {
        draw.tileStart.clear();
        return;
    }
    draw.tileStart.assign(tiles + 1, 0);
    uint32_t* start = draw.tileStart.data();
    // Most triangles lie in one tile: its index is kept for the second pass,
    // which then reads no bounds for them.
    constexpr uint32_t kSeveral = UINT32_MAX;
    const size_t n = draw.triangles.size();
    thread_local std::vector<uint32_t> only;
    only.resize(n);
    size_t total = 0;
    int tileX0 = tilesX, tileY0 = tilesY, tileX1 = -1, tileY1 = -1;
    for (size_t i = 0; i < n; ++i) {
        const Triangle& t = draw.triangles[i];
        const int tx0 = t.minX >> kTileShift, tx1 = t.maxX >> kTileShift;
        const int ty0 = t.minY >> kTileShift, ty1 = t.maxY >> kTileShift;
        if (tx0 == tx1 && ty0 == ty1) {
            const uint32_t tile = uint32_t(ty0 * tilesX + tx0);
            ++start[tile + 1];
            only[i] = tile;
            ++total;
        } else {
            for (int ty = ty0; ty <= ty1; ++ty)
                for (int tx = tx0; tx <= tx1; ++tx)
                    ++start[ty * tilesX + tx + 1];
            only[i] = kSeveral;
            total += size_t(tx1 - tx0 + 1) * (ty1 - ty0 + 1);
        }
        tileX0 = std::min(tileX0, tx0);
        tileY0 = std::min(tileY0, ty0);
        tileX1 = std::max(tileX1, tx1);
        tileY1 = std::max(tileY1, ty1);
    }
    draw.tileX0 = tileX0;
    draw.tileY0 = tileY0;
    draw.tileX1 = tileX1;
    draw.tileY1 = tileY1;
    for (size_t i = 1; i <= tiles; ++i)
        start[i] += start[i - 1];
    draw.binned.resize(total);
    uint32_t* binned = draw.binned.data();
    thread_local std::vector<uint32_t> cursor;
    cursor.assign(start, start + tiles);
    for (size_t i = 0; i < n; ++i) {
        if (only[i] != kSeveral) {
            binned[cursor[only[i]]++] = uint32_t(i);
            continue;
        }
        const Triangle& t = draw.triangles[i];
        const int tx0 = t.minX >> kTileShift, tx1 = t.maxX >> kTileShift;
        const int ty0 = t.minY >> kTileShift, ty1 = t.maxY >> kTileShift;
        for (int ty = ty0; ty <= ty1; ++ty)
            for (int tx = tx0; tx <= tx1; ++tx)
                binned[cursor[ty * tilesX + tx]++] = uint32_t(i);
    }
}

} // namespace device9
