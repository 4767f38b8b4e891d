// The untextured row paths: opaque untextured draws (the terrain's), from
// Triangle records and from packed records, built for any x86-64 and for
// AVX2.

#include "device9/paths/Paths.h"
#include "device9/raster/CoveredRun.h"
#include "device9/raster/RowPaths.h"
#include "device9/setup/PackedTriangles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>

namespace device9 {

namespace {

// Sat(plane value * w) of slot `slot` on eight lanes, as the scalar path
// computes it; min and max give their second operand when unordered, so NaN
// stays NaN as in Sat.
__attribute__((target("avx2"))) inline __m256 PlaneAt(const Triangle& t, int slot, __m256 fx,
                                                      __m256 fy, __m256 w)
{
    const __m256 value = _mm256_add_ps(
        _mm256_add_ps(_mm256_set1_ps(t.pc[slot]), _mm256_mul_ps(_mm256_set1_ps(t.pdx[slot]), fx)),
        _mm256_mul_ps(_mm256_set1_ps(t.pdy[slot]), fy));
    const __m256 v = _mm256_mul_ps(value, w);
    return _mm256_max_ps(_mm256_setzero_ps(), _mm256_min_ps(_mm256_set1_ps(1.0f), v));
}

// ToByte on eight lanes: saturated, scaled, rounded by truncation; the mask
// turns the conversion's result for NaN into the scalar conversion's 0.
__attribute__((target("avx2"))) inline __m256i ByteOf(__m256 c)
{
    const __m256 sat = _mm256_max_ps(_mm256_setzero_ps(), _mm256_min_ps(_mm256_set1_ps(1.0f), c));
    const __m256 scaled =
        _mm256_add_ps(_mm256_mul_ps(sat, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f));
    return _mm256_and_si256(_mm256_cvttps_epi32(scaled), _mm256_set1_epi32(0xFF));
}

// Eight pixels of a triangle at plane offsets fx, fy: those of `active`
// that pass the depth test against `stored` are counted and get their depth
// and colour, the others keep `stored` and the colour at oldLow (lanes 0-3)
// and oldHigh (lanes 4-7; null: none).
// False when none passes (z and colour are then not set).
template <bool kColour, bool kFog, bool kUseW>
__attribute__((target("avx2"))) inline bool
ShadeLanesAvx2(const Triangle& t, const PixelState& ps, __m256 fx, __m256 fy, __m256 active,
               __m256 stored, const uint32_t* oldLow, const uint32_t* oldHigh, uint32_t& count,
               __m256& z, __m256i& colour)
{
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    __m256 w = one;
    if (kColour || kUseW) {
        const __m256 invW = _mm256_add_ps(
            _mm256_add_ps(_mm256_set1_ps(t.pc[0]), _mm256_mul_ps(_mm256_set1_ps(t.pdx[0]), fx)),
            _mm256_mul_ps(_mm256_set1_ps(t.pdy[0]), fy));
        w = _mm256_div_ps(one, invW);
    }
    __m256 depth;
    if (kUseW) {
        // q < 0 ? 0 : (q > 1 ? 1 : q), NaN kept: min and max give their
        // second operand when unordered.
        const __m256 q = _mm256_mul_ps(w, _mm256_set1_ps(ps.wScale));
        depth = _mm256_max_ps(zero, _mm256_min_ps(one, q));
    } else {
        depth = _mm256_add_ps(
            _mm256_add_ps(_mm256_set1_ps(t.z.c), _mm256_mul_ps(_mm256_set1_ps(t.z.dx), fx)),
            _mm256_mul_ps(_mm256_set1_ps(t.z.dy), fy));
    }
    const __m256 pass = _mm256_and_ps(active, _mm256_cmp_ps(depth, stored, _CMP_LE_OQ));
    const int passMask = _mm256_movemask_ps(pass);
    if (passMask == 0)
        return false;
    count += uint32_t(__builtin_popcount(passMask));
    z = _mm256_blendv_ps(stored, depth, pass);
    if (kColour) {
        __m256 r = PlaneAt(t, 1 + kAttrR, fx, fy, w), g = PlaneAt(t, 1 + kAttrG, fx, fy, w),
               b = PlaneAt(t, 1 + kAttrB, fx, fy, w);
        if (kFog) {
            const __m256 f = PlaneAt(t, 1 + kAttrFog, fx, fy, w);
            const __m256 keep = _mm256_sub_ps(one, f);
            r = _mm256_add_ps(_mm256_mul_ps(f, r),
                              _mm256_mul_ps(keep, _mm256_set1_ps(ps.fogColour[0])));
            g = _mm256_add_ps(_mm256_mul_ps(f, g),
                              _mm256_mul_ps(keep, _mm256_set1_ps(ps.fogColour[1])));
            b = _mm256_add_ps(_mm256_mul_ps(f, b),
                              _mm256_mul_ps(keep, _mm256_set1_ps(ps.fogColour[2])));
        }
        const __m256i value =
            _mm256_or_si256(_mm256_or_si256(_mm256_set1_epi32(int32_t(0xFF000000u)),
                                            _mm256_slli_epi32(ByteOf(r), 16)),
                            _mm256_or_si256(_mm256_slli_epi32(ByteOf(g), 8), ByteOf(b)));
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(oldLow));
        const __m128i high = oldHigh ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(oldHigh))
                                     : _mm_setzero_si128();
        const __m256i old = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
        colour = _mm256_castps_si256(
            _mm256_blendv_ps(_mm256_castsi256_ps(old), _mm256_castsi256_ps(value), pass));
    }
    return true;
}

// Eight lanes of a vector from an 8-bit mask: all ones where the bit is set.
__attribute__((target("avx2"))) inline __m256i LanesOf(uint32_t bits)
{
    const __m256i laneBit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(int32_t(bits)), laneBit), laneBit);
}

// Shades eight lanes of a triangle at plane offsets (fx, fy): lanes 0-3 at
// pixel offset atLow and lanes 4-7 at atHigh (with `high`; none otherwise),
// the lanes of `active` active; the lanes that are not active or fail the
// depth test write back what they read.
template <bool kColour, bool kFog, bool kUseW>
__attribute__((target("avx2"))) inline void
ShadeLanePair(const Triangle& t, const PixelState& ps, const Target& target, size_t atLow,
              bool high, size_t atHigh, __m256 fx, __m256 fy, __m256 active, uint32_t& count)
{
    float* const zp0 = target.depth + atLow;
    float* const zp1 = target.depth + atHigh;
    uint32_t* const cp0 = target.colour + atLow;
    uint32_t* const cp1 = target.colour + atHigh;
    const __m128 storedLow = _mm_loadu_ps(zp0);
    const __m128 storedHigh = high ? _mm_loadu_ps(zp1) : _mm_setzero_ps();
    const __m256 stored = _mm256_insertf128_ps(_mm256_castps128_ps256(storedLow), storedHigh, 1);
    __m256 z;
    __m256i colour;
    if (!ShadeLanesAvx2<kColour, kFog, kUseW>(t, ps, fx, fy, active, stored, cp0,
                                              high ? cp1 : nullptr, count, z, colour))
        return;
    if (ps.depthWrite) {
        _mm_storeu_ps(zp0, _mm256_castps256_ps128(z));
        if (high)
            _mm_storeu_ps(zp1, _mm256_extractf128_ps(z, 1));
    }
    if (kColour) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cp0), _mm256_castsi256_si128(colour));
        if (high)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cp1), _mm256_extracti128_si256(colour, 1));
    }
}

// The bits of `covered` (bit i: pixel x0 + i) for the pixels offset to
// offset + 7 from x0, offset being at least -32.
inline uint32_t CoveredAt(uint32_t covered, int offset)
{
    return uint32_t((uint64_t(covered) << 32) >> (offset + 32)) & 0xFFu;
}

// Shades lanes 0-3 of a triangle at pixel offset atLow and lanes 4-7 at
// atHigh (with `high`; none otherwise), 4-pixel chunks with plane offsets
// (fxLow + lane, fyLow) and (fxHigh + lane - 4, fyHigh), the lanes of `bits`
// active; the lanes that are not active or fail the depth test write back
// what they read.
template <bool kColour, bool kFog, bool kUseW>
__attribute__((target("avx2"))) inline void
ShadeChunkPair(const Triangle& t, const PixelState& ps, const Target& target, size_t atLow,
               float fxLow, float fyLow, bool high, size_t atHigh, float fxHigh, float fyHigh,
               uint32_t bits, uint32_t& count)
{
    const __m256 fx = _mm256_add_ps(_mm256_setr_ps(fxLow, fxLow, fxLow, fxLow, fxHigh - 4.0f,
                                                   fxHigh - 4.0f, fxHigh - 4.0f, fxHigh - 4.0f),
                                    _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256 fy = _mm256_setr_ps(fyLow, fyLow, fyLow, fyLow, fyHigh, fyHigh, fyHigh, fyHigh);
    ShadeLanePair<kColour, kFog, kUseW>(t, ps, target, atLow, high, atHigh, fx, fy,
                                        _mm256_castsi256_ps(LanesOf(bits)), count);
}

// The pixels of a triangle whose edge values stay within 32 bits over its
// bounds (and a tile's width beyond): each row's covered pixels (top-left
// rule, the same as the row passes) as a mask found on eight lanes at a
// time, then shaded on eight lanes as
//   - a run of at most four pixels: a 4-pixel chunk from its first pixel
//     (or ending on the tile's right edge), paired with the next such chunk
//     of a later row in one vector;
//   - a longer run: 8-pixel chunks from its first pixel, one after the other
//     (a chunk that would cross the tile's right edge ends on it).
// The terrain's larger triangles are mostly thin, with runs of a few pixels,
// so that most vectors hold two rows. Chunks lie inside the tile, whose
// pixels are this thread's: their lanes outside the run write back what they
// read.
template <bool kColour, bool kFog, bool kUseW>
__attribute__((target("avx2"))) void EdgePixelsAvx2(const Triangle& t, const PixelState& ps,
                                                    const Target& target, const TileRect& rect,
                                                    int x0, int x1, int y0, int y1, uint32_t& count)
{
    const int32_t* X = t.x;
    const int32_t* Y = t.y;
    const int ea[3] = {1, 2, 0}, eb[3] = {2, 0, 1};
    const int64_t px = int64_t(x0) << kSubPixelBits, py = int64_t(y0) << kSubPixelBits;
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // Edge values of lanes 0-7 of the row's first group (at x0), the step
    // from one group of eight to the next and from one row to the next.
    __m256i rowEdge[3], groupStep[3], rowStep[3];
    for (int e = 0; e < 3; ++e) {
        const int32_t ax = X[ea[e]], ay = Y[ea[e]], bx = X[eb[e]], by = Y[eb[e]];
        const int32_t stepX = -(by - ay) * kSubPixel;
        const bool topLeft = (ay == by && bx > ax) || by < ay;
        const int64_t edge =
            int64_t(bx - ax) * (py - ay) - int64_t(by - ay) * (px - ax) - (topLeft ? 0 : 1);
        rowEdge[e] = _mm256_add_epi32(_mm256_set1_epi32(int32_t(edge)),
                                      _mm256_mullo_epi32(lanes, _mm256_set1_epi32(stepX)));
        groupStep[e] = _mm256_set1_epi32(8 * stepX);
        rowStep[e] = _mm256_set1_epi32((bx - ax) * kSubPixel);
    }
    const int width = x1 - x0 + 1; // at most a tile's width
    const int groups = (width + 7) / 8;
    const uint32_t inBounds = width >= 32 ? ~0u : (1u << width) - 1;
    const float fx0 = float(x0 - t.minX);
    // A 4-pixel chunk waiting for a second one: its pixel offset, its
    // plane offsets and its lanes.
    bool waiting = false;
    size_t waitAt = 0;
    float waitFx = 0.0f, waitFy = 0.0f;
    uint32_t waitBits = 0;
    for (int y = y0; y <= y1; ++y) {
        // Covered: every edge value >= 0, so the sign bit of their OR clear.
        uint32_t covered = 0;
        for (int g = 0; g < groups; ++g) {
            __m256i inside = _mm256_or_si256(_mm256_or_si256(rowEdge[0], rowEdge[1]), rowEdge[2]);
            if (g > 0) {
                const __m256i step = _mm256_set1_epi32(g);
                inside = _mm256_or_si256(
                    _mm256_or_si256(
                        _mm256_add_epi32(rowEdge[0], _mm256_mullo_epi32(groupStep[0], step)),
                        _mm256_add_epi32(rowEdge[1], _mm256_mullo_epi32(groupStep[1], step))),
                    _mm256_add_epi32(rowEdge[2], _mm256_mullo_epi32(groupStep[2], step)));
            }
            covered |= uint32_t(~_mm256_movemask_ps(_mm256_castsi256_ps(inside)) & 0xFF) << (8 * g);
        }
        for (int e = 0; e < 3; ++e)
            rowEdge[e] = _mm256_add_epi32(rowEdge[e], rowStep[e]);
        covered &= inBounds;
        if (covered == 0)
            continue;
        const int first = __builtin_ctz(covered), last = 31 - __builtin_clz(covered);
        const size_t rowAt = size_t(y) * target.pitch;
        const float fy = float(y - t.minY);
        if (last - first < 4) {
            // A chunk of four from the run's first pixel, or ending on the
            // tile's right edge (the tile is at least eight pixels wide).
            const int start = std::min(x0 + first, rect.x1 - 4);
            const uint32_t bits = CoveredAt(covered, start - x0) & 0xFu;
            const size_t at = rowAt + size_t(start);
            const float fx = fx0 + float(start - x0);
            if (waiting) {
                ShadeChunkPair<kColour, kFog, kUseW>(t, ps, target, waitAt, waitFx, waitFy, true,
                                                     at, fx, fy, waitBits | bits << 4, count);
                waiting = false;
            } else {
                waiting = true;
                waitAt = at;
                waitFx = fx;
                waitFy = fy;
                waitBits = bits;
            }
            continue;
        }
        for (int from = first; from <= last; from += 8) {
            const int start = std::min(x0 + from, rect.x1 - 8);
            // Lanes before `from` belong to the chunk before.
            const uint32_t bits = CoveredAt(covered, start - x0) & (0xFFu << (x0 + from - start));
            const size_t at = rowAt + size_t(start);
            const float fx = fx0 + float(start - x0);
            ShadeChunkPair<kColour, kFog, kUseW>(t, ps, target, at, fx, fy, true, at + 4, fx + 4.0f,
                                                 fy, bits, count);
        }
    }
    if (waiting)
        ShadeChunkPair<kColour, kFog, kUseW>(t, ps, target, waitAt, waitFx, waitFy, false, 0, 0.0f,
                                             0.0f, waitBits, count);
}

// The covered pixels of a small triangle (t.cover set at setup), 16 lanes in
// two AVX2 vectors: lane l is pixel (colStart + l % kColumns, y0 + l /
// kColumns), kColumns being 4, 8 or 16. Depth and colour are read and
// written as whole 4-pixel chunks, which lie inside the tile's columns
// [colStart, colStart + kColumns) and rows [y0, y1] (the tile's pixels are
// this thread's alone); lanes that are not covered or fail the depth test
// write back what they read. Every value is the scalar path's: the same
// operations in the same order on each lane.
template <bool kColour, bool kFog, bool kUseW, int kColumns>
__attribute__((target("avx2"))) void CoveredPixelsAvx2(const Triangle& t, const PixelState& ps,
                                                       const Target& target, int x0, int x1, int y0,
                                                       int y1, int colStart, uint32_t& count)
{
    constexpr int kRows = 16 / kColumns;
    const int width = t.maxX - t.minX + 1;
    const int rows = y1 - y0 + 1; // at most kRows
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i cover = _mm256_set1_epi32(int32_t(t.cover));
    const __m256i one32 = _mm256_set1_epi32(1);
    const __m256i firstX = _mm256_set1_epi32(x0 - t.minX - 1),
                  lastX = _mm256_set1_epi32(x1 - t.minX + 1);
    const __m256i rowCount = _mm256_set1_epi32(rows);
    const int dx0 = colStart - t.minX, dy0 = y0 - t.minY;
    for (int v = 0; v < 2; ++v) {
        if (v == 1 && (kRows == 1 ? colStart + 8 > x1 : 8 / kColumns >= rows))
            break; // no pixel in the second vector
        // Column and row offsets of the lanes from (colStart, y0).
        __m256i ci, rj;
        if (kColumns == 4) {
            ci = _mm256_and_si256(lanes, _mm256_set1_epi32(3));
            rj = _mm256_add_epi32(_mm256_srli_epi32(lanes, 2), _mm256_set1_epi32(2 * v));
        } else if (kColumns == 8) {
            ci = lanes;
            rj = _mm256_set1_epi32(v);
        } else {
            ci = _mm256_add_epi32(lanes, _mm256_set1_epi32(8 * v));
            rj = _mm256_setzero_si256();
        }
        const __m256i ix = _mm256_add_epi32(ci, _mm256_set1_epi32(dx0));
        const __m256i iy = _mm256_add_epi32(rj, _mm256_set1_epi32(dy0));
        const __m256i bit = _mm256_add_epi32(_mm256_mullo_epi32(iy, _mm256_set1_epi32(width)), ix);
        __m256i active =
            _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_srlv_epi32(cover, bit), one32), one32);
        active = _mm256_and_si256(active, _mm256_cmpgt_epi32(ix, firstX));
        active = _mm256_and_si256(active, _mm256_cmpgt_epi32(lastX, ix));
        active = _mm256_and_si256(active, _mm256_cmpgt_epi32(rowCount, rj));
        if (_mm256_testz_si256(active, active))
            continue;
        // The two 4-pixel chunks of this vector; a chunk in a row past y1 is
        // neither read nor written.
        int chunkRow[2], chunkCol[2];
        for (int h = 0; h < 2; ++h) {
            const int l = 8 * v + 4 * h;
            chunkRow[h] = l / kColumns;
            chunkCol[h] = colStart + l % kColumns;
        }
        const bool high = chunkRow[1] < rows;
        const size_t at0 = size_t(y0 + chunkRow[0]) * target.pitch + chunkCol[0];
        const size_t at1 = size_t(y0 + chunkRow[1]) * target.pitch + chunkCol[1];
        ShadeLanePair<kColour, kFog, kUseW>(t, ps, target, at0, high, at1, _mm256_cvtepi32_ps(ix),
                                            _mm256_cvtepi32_ps(iy), _mm256_castsi256_ps(active),
                                            count);
    }
}

// What the untextured rows read of a triangle and its draw.
struct UntexturedPlanes {
    Plane iw, pz, pr, pg, pb, pf;
    bool depthWrite;
    float wScale;
    float fogR, fogG, fogB;
    UntexturedPlanes(const Triangle& t, const PixelState& ps)
        : iw(t.P(0)), pz(t.z), pr(t.P(1 + kAttrR)), pg(t.P(1 + kAttrG)), pb(t.P(1 + kAttrB)),
          pf(t.P(1 + kAttrFog)), depthWrite(ps.depthWrite), wScale(ps.wScale),
          fogR(ps.fogColour[0]), fogG(ps.fogColour[1]), fogB(ps.fogColour[2])
    {}
};

// One pixel, as the row loop of UntexturedRows does it; counts it in
// `count` when it passes.
template <bool kColour, bool kFog, bool kUseW>
inline __attribute__((always_inline)) void
UntexturedPixel(const Triangle& t, const UntexturedPlanes& p, const Target& target, int x, int y,
                uint32_t& count)
{
    const Plane &iw = p.iw, &pz = p.pz, &pr = p.pr, &pg = p.pg, &pb = p.pb, &pf = p.pf;
    const float fx = float(x - t.minX), fy = float(y - t.minY);
    const float w = (kColour || kUseW) ? 1.0f / (iw.c + iw.dx * fx + iw.dy * fy) : 1.0f;
    float depth;
    if (kUseW) {
        const float q = w * p.wScale;
        depth = q < 0.0f ? 0.0f : (q > 1.0f ? 1.0f : q);
    } else {
        depth = pz.c + pz.dx * fx + pz.dy * fy;
    }
    const size_t at = size_t(y) * target.pitch + x;
    if (!(depth <= target.depth[at]))
        return;
    ++count;
    if (p.depthWrite)
        target.depth[at] = depth;
    if (kColour) {
        float r = Sat((pr.c + pr.dx * fx + pr.dy * fy) * w);
        float g = Sat((pg.c + pg.dx * fx + pg.dy * fy) * w);
        float b = Sat((pb.c + pb.dx * fx + pb.dy * fy) * w);
        if (kFog) {
            const float f = Sat((pf.c + pf.dx * fx + pf.dy * fy) * w);
            r = f * r + (1.0f - f) * p.fogR;
            g = f * g + (1.0f - f) * p.fogG;
            b = f * b + (1.0f - f) * p.fogB;
        }
        target.colour[at] = 0xFF000000u | ToByte(r) << 16 | ToByte(g) << 8 | ToByte(b);
    }
}

// The pixels of a small triangle whose coverage was found at setup
// (t.cover) inside [x0, x1] x [y0, y1]: no edge walking.
template <bool kColour, bool kFog, bool kUseW, bool kAvx2>
inline __attribute__((always_inline)) void
UntexturedCover(const Triangle& t, const UntexturedPlanes& p, const PixelState& ps,
                const Target& target, const TileRect& rect, int x0, int x1, int y0, int y1,
                uint32_t& count)
{
    const int width = t.maxX - t.minX + 1;
    if constexpr (kAvx2) {
        const int height = t.maxY - t.minY + 1;
        // Bounds of 4 x 4, 8 x 2 or 16 x 1 pixels at most; taller ones
        // (two columns and more rows, say) take the loop below.
        const int columns = width <= 4 && height <= 4   ? 4
                            : width <= 8 && height <= 2 ? 8
                            : height == 1               ? 16
                                                        : 0;
        // The chunks' columns: from x0, or ending at the tile's edge.
        const int colStart = std::min(x0, rect.x1 - columns);
        if (columns != 0 && colStart >= rect.x0) {
            if (columns == 4)
                CoveredPixelsAvx2<kColour, kFog, kUseW, 4>(t, ps, target, x0, x1, y0, y1, colStart,
                                                           count);
            else if (columns == 8)
                CoveredPixelsAvx2<kColour, kFog, kUseW, 8>(t, ps, target, x0, x1, y0, y1, colStart,
                                                           count);
            else
                CoveredPixelsAvx2<kColour, kFog, kUseW, 16>(t, ps, target, x0, x1, y0, y1, colStart,
                                                            count);
            return;
        }
    }
    for (uint32_t m = t.cover; m; m &= m - 1) {
        const int bit = __builtin_ctz(m);
        const int x = t.minX + bit % width, y = t.minY + bit / width;
        if (x >= x0 && x <= x1 && y >= y0 && y <= y1)
            UntexturedPixel<kColour, kFog, kUseW>(t, p, target, x, y, count);
    }
}

// The rows of [x0, x1] x [y0, y1] by their covered runs from the edge
// values, then w, depth and colour of each run's pixels, many at a time.
template <bool kColour, bool kFog, bool kUseW>
inline __attribute__((always_inline)) void
UntexturedEdgeRows(const Triangle& t, const UntexturedPlanes& p, const Target& target, int x0,
                   int x1, int y0, int y1, uint32_t& count)
{
    const Plane &iw = p.iw, &pz = p.pz, &pr = p.pr, &pg = p.pg, &pb = p.pb, &pf = p.pf;
    const bool depthWrite = p.depthWrite;
    const float wScale = p.wScale;
    const float fogR = p.fogR, fogG = p.fogG, fogB = p.fogB;
    int64_t stepX[3], stepY[3], row[3];
    EdgeFunctions(t, x0, y0, stepX, stepY, row);
    const int n = x1 - x0 + 1; // at most a tile's width
    const float fx0 = float(x0 - t.minX);
    int64_t edge[3] = {row[0], row[1], row[2]};
    double inverseStepX[3];
    for (int e = 0; e < 3; ++e)
        inverseStepX[e] = stepX[e] != 0 ? 1.0 / double(stepX[e]) : 0.0;
    for (int y = y0; y <= y1; ++y) {
        // The row's covered run, then w, depth and colour of its pixels,
        // many at a time.
        int first = 0, last = n - 1;
        for (int e = 0; e < 3 && first <= last; ++e)
            CoveredRun(edge[e], stepX[e], inverseStepX[e], n, first, last);
        for (int e = 0; e < 3; ++e)
            edge[e] += stepY[e];
        if (first > last)
            continue;
        const float fy = float(y - t.minY);
        float* zrow = target.depth + size_t(y) * target.pitch + x0;
        uint32_t* crow = target.colour + size_t(y) * target.pitch + x0;
        alignas(32) float depthAt[kTileSize], wAt[kTileSize];
        alignas(32) int32_t pass[kTileSize];
        int32_t rowCount = 0;
        for (int i = first; i <= last; ++i) {
            const float fx = fx0 + float(i);
            const float w = (kColour || kUseW) ? 1.0f / (iw.c + iw.dx * fx + iw.dy * fy) : 1.0f;
            float depth;
            if (kUseW) {
                const float q = w * wScale;
                depth = q < 0.0f ? 0.0f : (q > 1.0f ? 1.0f : q);
            } else {
                depth = pz.c + pz.dx * fx + pz.dy * fy;
            }
            const bool passes = depth <= zrow[i];
            pass[i] = int32_t(passes);
            rowCount += int32_t(passes);
            depthAt[i] = depth;
            wAt[i] = w;
        }
        count += uint32_t(rowCount);
        if (rowCount == 0 || (!kColour && !depthWrite))
            continue; // a visibility proxy only counts
        if (kColour) {
            for (int i = first; i <= last; ++i) {
                const float fx = fx0 + float(i);
                const float w = wAt[i];
                float r = Sat((pr.c + pr.dx * fx + pr.dy * fy) * w);
                float g = Sat((pg.c + pg.dx * fx + pg.dy * fy) * w);
                float b = Sat((pb.c + pb.dx * fx + pb.dy * fy) * w);
                if (kFog) {
                    const float f = Sat((pf.c + pf.dx * fx + pf.dy * fy) * w);
                    r = f * r + (1.0f - f) * fogR;
                    g = f * g + (1.0f - f) * fogG;
                    b = f * b + (1.0f - f) * fogB;
                }
                const uint32_t value = 0xFF000000u | uint32_t(RowByte(r)) << 16 |
                                       uint32_t(RowByte(g)) << 8 | uint32_t(RowByte(b));
                crow[i] = pass[i] ? value : crow[i];
            }
        }
        if (depthWrite)
            for (int i = first; i <= last; ++i)
                zrow[i] = pass[i] ? depthAt[i] : zrow[i];
    }
}

// The common case without textures, blending or alpha test into an opaque
// target with a LESSEQUAL depth test: colour (optionally fogged) or, for
// visibility proxies, no colour at all. Same arithmetic as the general path.
// kAvx2: compiled for AVX2, whose small-triangle path is vectorised.
template <bool kColour, bool kFog, bool kUseW, bool kAvx2>
inline __attribute__((always_inline)) void
RasteriseUntexturedBody(const Triangle& t, const PixelState& ps, const Target& target,
                        const TileRect& rect, uint32_t& passed)
{
    const int x0 = std::max<int>(t.minX, rect.x0), x1 = std::min<int>(t.maxX, rect.x1 - 1);
    const int y0 = std::max<int>(t.minY, rect.y0), y1 = std::min<int>(t.maxY, rect.y1 - 1);
    if (x0 > x1 || y0 > y1)
        return;
    const UntexturedPlanes p(t, ps);
    uint32_t count = 0;
    if (t.cover) {
        UntexturedCover<kColour, kFog, kUseW, kAvx2>(t, p, ps, target, rect, x0, x1, y0, y1, count);
        passed += count;
        return;
    }
    if constexpr (kAvx2) {
        const int32_t* X = t.x;
        const int32_t* Y = t.y;
        // Vertex extents below 2^14 (64 pixels) keep every edge value the
        // chunks compute, up to a tile's width past the bounds, within
        // 2 * 2^14 * (2^14 + 2^13) < 2^31.
        constexpr int32_t kLimit = 1 << 14;
        const int32_t spanX = std::max({X[0], X[1], X[2]}) - std::min({X[0], X[1], X[2]});
        const int32_t spanY = std::max({Y[0], Y[1], Y[2]}) - std::min({Y[0], Y[1], Y[2]});
        if (spanX < kLimit && spanY < kLimit && rect.x1 - rect.x0 >= 8) {
            EdgePixelsAvx2<kColour, kFog, kUseW>(t, ps, target, rect, x0, x1, y0, y1, count);
            passed += count;
            return;
        }
    }
    UntexturedEdgeRows<kColour, kFog, kUseW>(t, p, target, x0, x1, y0, y1, count);
    passed += count;
}

// A tile's run of a draw's primitives through the body, compiled for the
// baseline and for AVX2, chosen at run time.
template <bool kColour, bool kFog, bool kUseW, bool kAvx2>
inline __attribute__((always_inline)) void
RasteriseUntexturedRun(const DrawRecord& draw, const uint32_t* indices, size_t count,
                       PixelRunner& runner, const TileRect& rect)
{
    const PixelState& ps = draw.pixel;
    const Target& target = runner.target;
    const Triangle* triangles = draw.triangles.data();
    uint32_t passed = 0;
    // The records are read in tile order, out of the caches: ask for them
    // a few triangles ahead.
    constexpr size_t kAhead = 6;
    for (size_t i = 0; i < count; ++i) {
        if (i + kAhead < count) {
            const char* next = reinterpret_cast<const char*>(triangles + indices[i + kAhead]);
            __builtin_prefetch(next);
            __builtin_prefetch(next + 64);
            __builtin_prefetch(next + sizeof(Triangle) - 1);
        }
        const Triangle& t = triangles[indices[i]];
        if (t.line)
            RasteriseLine(t, runner, rect);
        else
            RasteriseUntexturedBody<kColour, kFog, kUseW, kAvx2>(t, ps, target, rect, passed);
    }
    runner.passed += passed;
}

template <bool kColour, bool kFog, bool kUseW>
void RasteriseUntextured(const DrawRecord& draw, const uint32_t* indices, size_t count,
                         PixelRunner& runner, const TileRect& rect)
{
    RasteriseUntexturedRun<kColour, kFog, kUseW, false>(draw, indices, count, runner, rect);
}

template <bool kColour, bool kFog, bool kUseW>
__attribute__((target("avx2"))) void
RasteriseUntexturedAvx2(const DrawRecord& draw, const uint32_t* indices, size_t count,
                        PixelRunner& runner, const TileRect& rect)
{
    RasteriseUntexturedRun<kColour, kFog, kUseW, true>(draw, indices, count, runner, rect);
}

// The pixels of [x0, x1] x [y0, y1] (inside the triangle's bounds and the
// tile) that `t` covers and whose depth passes LESSEQUAL against the stored
// one, written nothing: each row's covered run (CoveredRun, as the query
// counting finds it) tested eight pixels at a time by the row paths' own lane
// code, so that each pixel's depth and test are theirs.
template <bool kUseW>
__attribute__((target("avx2"))) uint32_t CountPassingAvx2(const Triangle& t, const PixelState& ps,
                                                          const Target& target, int x0, int y0,
                                                          int x1, int y1)
{
    uint32_t count = 0;
    __m256 z;
    __m256i colour;
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    if (t.cover) {
        // Coverage found at setup, as the rasterisers use it: one lane each.
        const int width = t.maxX - t.minX + 1;
        for (uint32_t m = t.cover; m; m &= m - 1) {
            const int bit = __builtin_ctz(m);
            const int x = t.minX + bit % width, y = t.minY + bit / width;
            if (x < x0 || x > x1 || y < y0 || y > y1)
                continue;
            const __m256 active =
                _mm256_castsi256_ps(_mm256_cmpeq_epi32(lanes, _mm256_setzero_si256()));
            ShadeLanesAvx2<false, false, kUseW>(
                t, ps, _mm256_set1_ps(float(x - t.minX)), _mm256_set1_ps(float(y - t.minY)), active,
                _mm256_set1_ps(target.depth[size_t(y) * target.pitch + size_t(x)]), nullptr,
                nullptr, count, z, colour);
        }
        return count;
    }
    const int n = x1 - x0 + 1, rows = y1 - y0 + 1;
    // As CoveredPixels: only the edges that narrow some row are followed.
    NarrowingEdges edges;
    if (!edges.Find(t, x0, y0, n, rows))
        return 0;
    for (int y = y0; y <= y1; ++y) {
        int first, last;
        edges.NextRow(n, first, last);
        if (first > last)
            continue;
        const float* row = target.depth + size_t(y) * target.pitch + size_t(x0);
        const __m256 fy = _mm256_set1_ps(float(y - t.minY));
        for (int i = first; i <= last; i += 8) {
            // Lanes past the run's last pixel are neither read nor counted.
            const __m256i active = _mm256_cmpgt_epi32(_mm256_set1_epi32(last - i + 1), lanes);
            const __m256 stored = _mm256_maskload_ps(row + i, active);
            const __m256 fx =
                _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x0 + i - t.minX), lanes));
            ShadeLanesAvx2<false, false, kUseW>(t, ps, fx, fy, _mm256_castsi256_ps(active), stored,
                                                nullptr, nullptr, count, z, colour);
        }
    }
    return count;
}

// Row (high four bits) and column (low four) of each bit of a small
// triangle's cover, by the width of its bounds less one: bit b of a cover
// `width` pixels wide is pixel (b % width, b / width).
struct CoverCells {
    uint8_t cell[16][16];
    constexpr CoverCells() : cell()
    {
        for (int w = 1; w <= 16; ++w)
            for (int b = 0; b < 16; ++b)
                cell[w - 1][b] = uint8_t((b / w) << 4 | (b % w));
    }
};
inline constexpr CoverCells kCoverCells;

// The covered pixels of a small record whose bounds lie inside the tile's
// rectangle, from the record's words p (depth and colour pairs, in the order
// of the cover bits): each pixel's stored depth and colour are read and
// written back, replaced where the depth test passes, so that the loop has
// no branch on the test. `rows` holds j * pitch for j in [0, 16).
inline __attribute__((always_inline)) uint32_t PackedCoverInside(const uint32_t* p, uint32_t cover,
                                                                 const uint8_t* cells,
                                                                 const size_t* rows, float* depth,
                                                                 uint32_t* colour, bool depthWrite)
{
    // Selects by masks on SSE registers: a compiler turns selects between a
    // stored value and a new one back into branches on the test.
    const __m128i keepDepth = _mm_set1_epi32(depthWrite ? 0 : -1);
    __m128i passed = _mm_setzero_si128();
    for (uint32_t bits = cover; bits; bits &= bits - 1, p += 2) {
        const uint32_t cell = cells[__builtin_ctz(bits)];
        const size_t at = rows[cell >> 4] + (cell & 15u);
        const __m128 d = _mm_load_ss(reinterpret_cast<const float*>(p));
        const __m128 stored = _mm_load_ss(depth + at);
        // All ones where d <= stored (false with a NaN on either side).
        const __m128i pass = _mm_castps_si128(_mm_cmple_ss(d, stored));
        const __m128i write = _mm_andnot_si128(keepDepth, pass);
        const __m128 z = _mm_or_ps(_mm_and_ps(_mm_castsi128_ps(write), d),
                                   _mm_andnot_ps(_mm_castsi128_ps(write), stored));
        _mm_store_ss(depth + at, z);
        const __m128i c = _mm_cvtsi32_si128(int32_t(p[1]));
        const __m128i old = _mm_cvtsi32_si128(int32_t(colour[at]));
        colour[at] = uint32_t(
            _mm_cvtsi128_si32(_mm_or_si128(_mm_and_si128(pass, c), _mm_andnot_si128(pass, old))));
        passed = _mm_sub_epi32(passed, pass);
    }
    return uint32_t(_mm_cvtsi128_si32(passed));
}

// The same for a small record that reaches outside the rectangle: only its
// pixels inside are drawn.
__attribute__((noinline)) uint32_t PackedCoverClipped(const uint32_t* r, const Target& target,
                                                      const TileRect& rect, bool depthWrite)
{
    const uint32_t cover = r[1] & 0xFFFFu;
    const int minX = int(r[0] & 0xFFFFu);
    const int width = int(r[1] >> 16 & 15u) + 1;
    const uint32_t rowMask = (1u << width) - 1;
    const uint32_t* p = r + 2;
    uint32_t passed = 0;
    // Row by row through the cover bits.
    int y = int(r[0] >> 16);
    for (uint32_t m = cover; m; m >>= width, ++y) {
        const bool rowInside = y >= rect.y0 && y < rect.y1;
        float* const zrow = target.depth + size_t(y) * target.pitch;
        uint32_t* const crow = target.colour + size_t(y) * target.pitch;
        for (uint32_t bits = m & rowMask; bits; bits &= bits - 1, p += 2) {
            const int x = minX + __builtin_ctz(bits);
            if (!rowInside || x < rect.x0 || x >= rect.x1)
                continue;
            const float depth = __builtin_bit_cast(float, p[0]);
            if (!(depth <= zrow[x]))
                continue;
            ++passed;
            if (depthWrite)
                zrow[x] = depth;
            crow[x] = p[1];
        }
    }
    return passed;
}

// A record without cover: unpacked and drawn through the body as Triangle
// records are. Kept out of the record loop, whose registers it would take.
template <bool kFog, bool kUseW, bool kAvx2>
inline __attribute__((always_inline)) uint32_t
PackedEdge(const uint32_t* r, const PixelState& ps, const Target& target, const TileRect& rect)
{
    Triangle t;
    UnpackEdge(r, PackedLayout{kUseW, kFog}, t);
    uint32_t passed = 0;
    RasteriseUntexturedBody<true, kFog, kUseW, kAvx2>(t, ps, target, rect, passed);
    return passed;
}

template <bool kFog, bool kUseW>
__attribute__((noinline)) uint32_t PackedEdgeBaseline(const uint32_t* r, const PixelState& ps,
                                                      const Target& target, const TileRect& rect)
{
    return PackedEdge<kFog, kUseW, false>(r, ps, target, rect);
}

template <bool kFog, bool kUseW>
__attribute__((target("avx2"), noinline)) uint32_t
PackedEdgeAvx2(const uint32_t* r, const PixelState& ps, const Target& target, const TileRect& rect)
{
    return PackedEdge<kFog, kUseW, true>(r, ps, target, rect);
}

// A tile's run of a draw's packed records (PackedTriangles.h): small
// triangles write the depth and colour that setup found for their covered
// pixels where the depth test passes; the others are unpacked and go
// through the body as Triangle records do.
template <bool kFog, bool kUseW, bool kAvx2>
inline __attribute__((always_inline)) void
RasterisePackedRun(const DrawRecord& draw, const uint32_t* offsets, size_t count,
                   PixelRunner& runner, const TileRect& rect)
{
    const PixelState& ps = draw.pixel;
    const Target& target = runner.target;
    const uint32_t* words = draw.packed.words.data();
    const bool depthWrite = ps.depthWrite;
    size_t rows[16];
    for (int j = 0; j < 16; ++j)
        rows[j] = size_t(j) * size_t(target.pitch);
    // A record fits when minX - x0 and x1 - 1 - maxX (and the same in y)
    // are not negative: four 16-bit differences of word 0 and the maxima.
    uint32_t passed = 0;
    constexpr size_t kAhead = 8;
    for (size_t i = 0; i < count; ++i) {
        if (i + kAhead < count)
            __builtin_prefetch(words + offsets[i + kAhead]);
        const uint32_t* r = words + offsets[i];
        const uint32_t r1 = r[1];
        const uint32_t cover = r1 & 0xFFFFu;
        if (r1 == 1u) {
            // Bounds of one pixel, covered (most records of distant terrain).
            const int x = int(r[0] & 0xFFFFu), y = int(r[0] >> 16);
            if (x >= rect.x0 && y >= rect.y0 && x < rect.x1 && y < rect.y1) {
                const size_t at = size_t(y) * size_t(target.pitch) + size_t(x);
                passed += PackedCoverInside(r + 2, 1u, kCoverCells.cell[0], rows, target.depth + at,
                                            target.colour + at, depthWrite);
            } else {
                passed += PackedCoverClipped(r, target, rect, depthWrite);
            }
            continue;
        }
        if (cover) {
            const int minX = int(r[0] & 0xFFFFu), minY = int(r[0] >> 16);
            const int spanX = int(r1 >> 16 & 15u), spanY = int(r1 >> 20 & 15u);
            if (minX >= rect.x0 && minY >= rect.y0 && minX + spanX < rect.x1 &&
                minY + spanY < rect.y1) {
                const size_t at = size_t(minY) * size_t(target.pitch) + size_t(minX);
                passed += PackedCoverInside(r + 2, cover, kCoverCells.cell[spanX], rows,
                                            target.depth + at, target.colour + at, depthWrite);
            } else {
                passed += PackedCoverClipped(r, target, rect, depthWrite);
            }
            continue;
        }
        if constexpr (kAvx2)
            passed += PackedEdgeAvx2<kFog, kUseW>(r, ps, target, rect);
        else
            passed += PackedEdgeBaseline<kFog, kUseW>(r, ps, target, rect);
    }
    runner.passed += passed;
}

template <bool kFog, bool kUseW>
void RasterisePacked(const DrawRecord& draw, const uint32_t* offsets, size_t count,
                     PixelRunner& runner, const TileRect& rect)
{
    RasterisePackedRun<kFog, kUseW, false>(draw, offsets, count, runner, rect);
}

template <bool kFog, bool kUseW>
__attribute__((target("avx2"))) void RasterisePackedAvx2(const DrawRecord& draw,
                                                         const uint32_t* offsets, size_t count,
                                                         PixelRunner& runner, const TileRect& rect)
{
    RasterisePackedRun<kFog, kUseW, true>(draw, offsets, count, runner, rect);
}

template <bool kColour, bool kFog, bool kUseW>
UntexturedFunction ChooseUntexturedBuild()
{
    return Enabled(Path::UntexturedRowsAvx2) ? RasteriseUntexturedAvx2<kColour, kFog, kUseW>
                                             : RasteriseUntextured<kColour, kFog, kUseW>;
}

template <bool kFog, bool kUseW>
UntexturedFunction ChoosePackedBuild()
{
    return Enabled(Path::UntexturedRowsAvx2) ? RasterisePackedAvx2<kFog, kUseW>
                                             : RasterisePacked<kFog, kUseW>;
}

} // namespace

UntexturedFunction ChooseUntextured(const PixelState& ps)
{
    if (!Enabled(Path::UntexturedRows) || ps.textured || ps.blend || ps.alphaTest ||
        !ps.opaqueTarget || !ps.depthTest || ps.zFunc != D3DCMP_LESSEQUAL)
        return nullptr;
    if (ps.colourMask == 0)
        return ps.useW ? ChooseUntexturedBuild<false, false, true>()
                       : ChooseUntexturedBuild<false, false, false>();
    if (ps.colourMask != 0xF)
        return nullptr;
    if (ps.fog)
        return ps.useW ? ChooseUntexturedBuild<true, true, true>()
                       : ChooseUntexturedBuild<true, true, false>();
    return ps.useW ? ChooseUntexturedBuild<true, false, true>()
                   : ChooseUntexturedBuild<true, false, false>();
}

uint32_t CountPassingRows(const Triangle& t, const PixelState& ps, const Target& target, int x0,
                          int y0, int x1, int y1)
{
    return ps.useW ? CountPassingAvx2<true>(t, ps, target, x0, y0, x1, y1)
                   : CountPassingAvx2<false>(t, ps, target, x0, y0, x1, y1);
}

UntexturedFunction ChoosePacked(const PixelState& ps)
{
    if (ps.fog)
        return ps.useW ? ChoosePackedBuild<true, true>() : ChoosePackedBuild<true, false>();
    return ps.useW ? ChoosePackedBuild<false, true>() : ChoosePackedBuild<false, false>();
}

} // namespace device9
