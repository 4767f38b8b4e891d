// Set-up of a strip's triangles into packed records in AVX2 lanes. Strip
// triangle k takes vertices k, k + 1, k + 2, so a group of eight has its
// corners in three contiguous loads a column. Each group gets the first tests
// (outside the view, clipping, culling, bounds without a pixel centre, a
// one-pixel miss; with one-pixel records also the cover of bounds of up to
// 2 x 2 centres, those covering none dropped); most terrain triangles end
// there. The survivors are packed into batches of eight, in strip order,
// which are oriented, covered and given their planes in lanes with the
// operations of the scalar set-up in the same order (so the same bits), then
// written as records in strip order; the small triangles' pixels are
// finished in lanes, one covered pixel of every triangle a pass (with
// one-pixel records, a small triangle covering one centre is a record of
// that pixel). Triangles that need clipping, and small ones too large around
// for 32-bit edge values (cut by the viewport), go through the scalar code
// where they stand in the strip. Every record is noted for binning.

#include "device9/setup/StripSetup.h"

#include "device9/paths/Paths.h"
#include "device9/setup/PackedTriangles.h"

#include <algorithm>
#include <cstdint>
#include <immintrin.h>

namespace device9 {

// Everything up to the dispatch below is built for AVX2 (lambdas too) and
// runs only where the processor has it (with POPCNT, BMI1 and BMI2, which
// every processor with AVX2 has).
#pragma GCC push_options
#pragma GCC target("avx2,popcnt,bmi,bmi2")

namespace {

// Set bits of a lane mask or a cover, in one instruction.
inline int Ones(uint32_t bits)
{
    return __builtin_popcount(bits);
}

// A batch's lanes as set-up leaves them for writing the records.
struct alignas(32) GroupLanes {
    int32_t cover[8], pixels[8];
    int32_t x[3][8], y[3][8];
    float plane[5][3][8]; // 1 / w, red, green, blue, fog: c, dx, dy
};

struct LanePlane {
    __m256 c, dx, dy;
};

inline __m256i Select(__m256i a, __m256i b, __m256i m) // m ? b : a
{
    return _mm256_blendv_epi8(a, b, m);
}

inline __m256 Select(__m256 a, __m256 b, __m256i m)
{
    return _mm256_blendv_ps(a, b, _mm256_castsi256_ps(m));
}

// Lanes of an 8-bit lane mask as all-ones words.
inline __m256i LanesOf(uint32_t bits)
{
    const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(int(bits)), bit), bit);
}

inline uint32_t BitsOf(__m256i m)
{
    return uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(m)));
}

// v < 0 ? 0 : (v > 1 ? 1 : v), NaN kept, as the scalar code saturates:
// MAXPS gives its second operand unless the first is greater, MINPS unless
// the first is less.
inline __m256 Sat(__m256 v)
{
    return _mm256_min_ps(_mm256_set1_ps(1.0f), _mm256_max_ps(_mm256_setzero_ps(), v));
}

inline __m256i ByteOf(__m256 v)
{
    const __m256 scaled =
        _mm256_add_ps(_mm256_mul_ps(Sat(v), _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f));
    return _mm256_and_si256(_mm256_cvttps_epi32(scaled), _mm256_set1_epi32(0xFF));
}

// Value of a plane at (fx, fy): (c + dx * fx) + dy * fy.
inline __m256 At(const float (&p)[3][8], __m256 fx, __m256 fy)
{
    return _mm256_add_ps(
        _mm256_add_ps(_mm256_load_ps(p[0]), _mm256_mul_ps(_mm256_load_ps(p[1]), fx)),
        _mm256_mul_ps(_mm256_load_ps(p[2]), fy));
}

inline void Store(float (&p)[3][8], const LanePlane& q)
{
    _mm256_store_ps(p[0], q.c);
    _mm256_store_ps(p[1], q.dx);
    _mm256_store_ps(p[2], q.dy);
}

inline __m256i LoadInts(const void* p, uint32_t k)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(static_cast<const int32_t*>(p) + k));
}

inline void StoreInts(int32_t* p, __m256i q)
{
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), q);
}

inline __m256d HalfToDouble(__m256i q, int half)
{
    return _mm256_cvtepi32_pd(half ? _mm256_extracti128_si256(q, 1) : _mm256_castsi256_si128(q));
}

// The 8-bit lane mask of a comparison of two halves of doubles.
template <int Compare>
inline uint32_t CompareBits(__m256d lo, __m256d hi)
{
    return uint32_t(_mm256_movemask_pd(_mm256_cmp_pd(lo, _mm256_setzero_pd(), Compare)) |
                    _mm256_movemask_pd(_mm256_cmp_pd(hi, _mm256_setzero_pd(), Compare)) << 4);
}

struct LaneGradients {
    __m256 fdx1, fdy1, fdx2, fdy2, fox, foy;
};

inline LanePlane PlaneOf(const LaneGradients& g, __m256 a0, __m256 a1, __m256 a2)
{
    const __m256 d1 = _mm256_sub_ps(a1, a0), d2 = _mm256_sub_ps(a2, a0);
    const __m256 gx = _mm256_sub_ps(_mm256_mul_ps(d1, g.fdy2), _mm256_mul_ps(d2, g.fdy1));
    const __m256 gy = _mm256_sub_ps(_mm256_mul_ps(d2, g.fdx1), _mm256_mul_ps(d1, g.fdx2));
    const __m256 c =
        _mm256_add_ps(_mm256_add_ps(a0, _mm256_mul_ps(gx, g.fox)), _mm256_mul_ps(gy, g.foy));
    return LanePlane{c, gx, gy};
}

// The three corners of each lane's triangle in set-up order: odd strip
// triangles swap their first two vertices, and a negative area swaps the
// last two (as Orient does).
struct Corners {
    __m256i odd, negative;
    template <class V>
    void Orient(V q0, V q1, V q2, V& o0, V& o1, V& o2) const
    {
        const V a = Select(q0, q1, odd), b = Select(q1, q0, odd);
        o0 = a;
        o1 = Select(b, q2, negative);
        o2 = Select(q2, b, negative);
    }
};

struct PixelFinish {
    __m256 wScale, fogR, fogG, fogB;
    bool fog;
};

// The depth and colour, as the scalar set-up finishes them, of the pixel of
// the one bit of `low` in each lane's cover (row-major, `width` wide).
struct PixelValues {
    __m256 depth;
    __m256i colour;
};

inline PixelValues PixelOf(const PixelFinish& f, const float (&plane)[5][3][8], __m256 width,
                           __m256i low)
{
    const __m256 one = _mm256_set1_ps(1.0f);
    // The bit's index from the exponent of its float.
    const __m256i index =
        _mm256_sub_epi32(_mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(low)), 23),
                         _mm256_set1_epi32(127));
    const __m256 bitF = _mm256_cvtepi32_ps(index);
    const __m256 fy =
        _mm256_round_ps(_mm256_div_ps(bitF, width), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256 fx = _mm256_sub_ps(bitF, _mm256_mul_ps(fy, width));
    const __m256 w = _mm256_div_ps(one, At(plane[0], fx, fy));
    const __m256 d = Sat(_mm256_mul_ps(w, f.wScale));
    __m256 cr = Sat(_mm256_mul_ps(At(plane[1], fx, fy), w));
    __m256 cg = Sat(_mm256_mul_ps(At(plane[2], fx, fy), w));
    __m256 cb = Sat(_mm256_mul_ps(At(plane[3], fx, fy), w));
    if (f.fog) {
        const __m256 t = Sat(_mm256_mul_ps(At(plane[4], fx, fy), w));
        const __m256 u = _mm256_sub_ps(one, t);
        cr = _mm256_add_ps(_mm256_mul_ps(t, cr), _mm256_mul_ps(u, f.fogR));
        cg = _mm256_add_ps(_mm256_mul_ps(t, cg), _mm256_mul_ps(u, f.fogG));
        cb = _mm256_add_ps(_mm256_mul_ps(t, cb), _mm256_mul_ps(u, f.fogB));
    }
    const __m256i argb = _mm256_or_si256(
        _mm256_or_si256(_mm256_set1_epi32(int(0xFF000000u)), _mm256_slli_epi32(ByteOf(cr), 16)),
        _mm256_or_si256(_mm256_slli_epi32(ByteOf(cg), 8), ByteOf(cb)));
    return PixelValues{d, argb};
}

// The covered pixels of `rest` (bits of the covers of a batch's small
// triangles, the lanes with none left out) into their records at `offset`,
// in the order of the cover bits, one pixel of every lane a pass from pass
// `pass` on, as the scalar set-up finishes them.
void FinishPixels(const PixelFinish& f, const float (&plane)[5][3][8], __m256 width, __m256i rest,
                  const uint32_t* offset, uint32_t* words, int pass)
{
    const __m256i zero = _mm256_setzero_si256();
    alignas(32) uint32_t depth[8], colour[8];
    for (;; ++pass) {
        const uint32_t active = ~BitsOf(_mm256_cmpeq_epi32(rest, zero)) & 0xFFu;
        if (!active)
            break;
        const __m256i low = _mm256_and_si256(rest, _mm256_sub_epi32(zero, rest));
        rest = _mm256_xor_si256(rest, low);
        const PixelValues v = PixelOf(f, plane, width, low);
        _mm256_store_ps(reinterpret_cast<float*>(depth), v.depth);
        _mm256_store_si256(reinterpret_cast<__m256i*>(colour), v.colour);
        for (uint32_t m = active; m; m &= m - 1) {
            const int l = __builtin_ctz(m);
            uint32_t* p = words + offset[l] + 2 + 2 * pass;
            p[0] = depth[l];
            p[1] = colour[l];
        }
    }
}

// Triangles that passed the first tests (or must be clipped), packed into
// batches of eight in strip order with what set-up reads of their corners,
// in strip order (k, k + 1, k + 2): room for a batch and a group more.
enum QueueInt {
    kQTriangle,
    kQClip,
    kQNegative,
    kQX,
    kQY = kQX + 3,
    kQMinX = kQY + 3,
    kQMinY,
    kQMaxX,
    kQMaxY,
    kQCover, // found in the first tests (Path::OnePixelRecords), else 0
    kQInts
};
enum QueueFloat { kQArea, kQInvW, kQAttr = kQInvW + 3, kQFloats = kQAttr + 4 * 3 };

struct alignas(32) Queue {
    int32_t i[kQInts][16];
    float f[kQFloats][16];
    int n = 0;
};

// For each 8-bit lane mask, the indices of its set lanes, in order, one
// nibble each: the permutation that packs those lanes to the front.
constexpr auto kPackTable = [] {
    struct Table {
        uint32_t nibbles[256];
    } t{};
    for (uint32_t m = 0; m < 256; ++m) {
        uint32_t packed = 0, n = 0;
        for (uint32_t l = 0; l < 8; ++l)
            if (m >> l & 1)
                packed |= l << (4 * n++);
        t.nibbles[m] = packed;
    }
    return t;
}();

inline __m256i PackIndex(uint32_t mask)
{
    const __m256i shifts = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
    return _mm256_and_si256(
        _mm256_srlv_epi32(_mm256_set1_epi32(int(kPackTable.nibbles[mask])), shifts),
        _mm256_set1_epi32(7));
}

inline void Pack(int32_t* to, __m256i v, __m256i index)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_permutevar8x32_epi32(v, index));
}

inline void Pack(float* to, __m256 v, __m256i index)
{
    _mm256_storeu_ps(to, _mm256_permutevar8x32_ps(v, index));
}

// The corners of a batch's triangles in lanes, oriented clockwise, and
// their pixel bounds.
struct BatchLanes {
    __m256i xs0, xs1, xs2, ys0, ys1, ys2;
    __m256i minX, minY, maxX, maxY, width, area;
};

// The covered pixels of each lane's 16-bit cover.
inline __m256i CoverPixelsOf(__m256i cover)
{
    const __m256i m1 = _mm256_set1_epi32(0x5555), m2 = _mm256_set1_epi32(0x3333);
    cover = _mm256_sub_epi32(cover, _mm256_and_si256(_mm256_srli_epi32(cover, 1), m1));
    cover = _mm256_add_epi32(_mm256_and_si256(cover, m2),
                             _mm256_and_si256(_mm256_srli_epi32(cover, 2), m2));
    cover = _mm256_and_si256(_mm256_add_epi32(cover, _mm256_srli_epi32(cover, 4)),
                             _mm256_set1_epi32(0x0F0F));
    return _mm256_and_si256(_mm256_add_epi32(cover, _mm256_srli_epi32(cover, 8)),
                            _mm256_set1_epi32(0x1F));
}

// The sums of the lanes before each lane, and of all of them in `total`.
inline __m256i LanesBefore(__m256i v, uint32_t& total)
{
    __m256i s = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
    s = _mm256_add_epi32(s, _mm256_slli_si256(s, 8));
    const __m256i low = _mm256_permutevar8x32_epi32(s, _mm256_set1_epi32(3));
    s = _mm256_add_epi32(s, _mm256_blend_epi32(_mm256_setzero_si256(), low, 0xF0));
    total = uint32_t(_mm256_extract_epi32(s, 7));
    return _mm256_sub_epi32(s, v);
}

inline uint32_t SumOf(__m256i v)
{
    __m128i h = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0x4E));
    h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0xB1));
    return uint32_t(_mm_cvtsi128_si32(h));
}

// Room for `room` words of records, out of line: the lanes around the
// test stay in registers.
[[gnu::noinline, gnu::cold]] void GrowWords(PackedRecords& out, size_t room)
{
    while (out.words.size() < room)
        out.words.resize(out.words.size() < 4096 ? 8192 : 2 * out.words.size());
}

struct StripLanes {
    const SetupContext& c;
    const ScreenVertices& v;
    PackedRecords& out;
    const StripClipper& clipper;
    RecordTiles& tiles;
    bool fog;
    int slots;
    uint32_t edgeWords;
    PixelFinish finish;
    bool onePixel; // Path::OnePixelRecords
    GroupLanes lanes;
    // The tiles the records written in lanes touch, lane by lane.
    __m256i tileMinX, tileMinY, tileMaxX, tileMaxY;
    uint64_t onePixelRecords = 0;

    void Batch(const Queue& q, int n);
    // Their tiles into `tiles`.
    void NoteTileRange();

private:
    inline __attribute__((always_inline)) __m256i SmallCover(const BatchLanes& batch,
                                                             uint32_t& smallBits);
    inline __attribute__((always_inline)) void Planes(const Queue& q, const Corners& corners,
                                                      const BatchLanes& batch, __m256i cover);
    inline __attribute__((always_inline)) void Records(const Queue& q, uint32_t kept,
                                                       uint32_t scalar, uint32_t clipBits,
                                                       uint32_t smallBits, uint32_t (&offset)[8]);
    inline __attribute__((always_inline)) void SmallRecords(const BatchLanes& batch, __m256i cover,
                                                            uint32_t kept, uint32_t (&offset)[8],
                                                            const PixelValues& first);
};

void StripLanes::NoteTileRange()
{
    alignas(32) int32_t x0[8], y0[8], x1[8], y1[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(x0), tileMinX);
    _mm256_store_si256(reinterpret_cast<__m256i*>(y0), tileMinY);
    _mm256_store_si256(reinterpret_cast<__m256i*>(x1), tileMaxX);
    _mm256_store_si256(reinterpret_cast<__m256i*>(y1), tileMaxY);
    for (int l = 0; l < 8; ++l) {
        tiles.tileX0 = std::min(tiles.tileX0, x0[l]);
        tiles.tileY0 = std::min(tiles.tileY0, y0[l]);
        tiles.tileX1 = std::max(tiles.tileX1, x1[l]);
        tiles.tileY1 = std::max(tiles.tileY1, y1[l]);
    }
}

// The records of a batch whose kept triangles are all small, in lanes: as
// Records writes them, each small one that covers one pixel centre reduced
// to that pixel with Path::OnePixelRecords, with the pixel of the lowest
// cover bit (`first`) as FinishPixels writes it.
void StripLanes::SmallRecords(const BatchLanes& batch, __m256i cover, uint32_t kept,
                              uint32_t (&offset)[8], const PixelValues& first)
{
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i keptLanes = LanesOf(kept);
    const __m256i pixels = CoverPixelsOf(cover);
    __m256i x0 = batch.minX, y0 = batch.minY, x1 = batch.maxX, y1 = batch.maxY, bits = cover;
    if (onePixel) {
        const __m256i single = _mm256_and_si256(_mm256_cmpeq_epi32(pixels, one), keptLanes);
        if (const uint32_t singleBits = BitsOf(single)) {
            // The bit's index from the exponent of its float, its row and
            // column as FinishPixels finds them.
            const __m256i index = _mm256_sub_epi32(
                _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(cover)), 23),
                _mm256_set1_epi32(127));
            const __m256i fy = _mm256_cvttps_epi32(
                _mm256_div_ps(_mm256_cvtepi32_ps(index), _mm256_cvtepi32_ps(batch.width)));
            const __m256i fx = _mm256_sub_epi32(index, _mm256_mullo_epi32(fy, batch.width));
            const __m256i px = _mm256_add_epi32(x0, fx), py = _mm256_add_epi32(y0, fy);
            x0 = Select(x0, px, single);
            x1 = Select(x1, px, single);
            y0 = Select(y0, py, single);
            y1 = Select(y1, py, single);
            bits = Select(bits, one, single);
            onePixelRecords += uint64_t(Ones(singleBits));
        }
    }
    const __m256i spanX = _mm256_sub_epi32(x1, x0), spanY = _mm256_sub_epi32(y1, y0);
    // Each lane's first four words, lanes l and l + 4 in heads[l & 3].
    const __m256i r0 = _mm256_or_si256(x0, _mm256_slli_epi32(y0, 16));
    const __m256i r1 = _mm256_or_si256(_mm256_or_si256(bits, _mm256_slli_epi32(spanX, 16)),
                                       _mm256_slli_epi32(spanY, 20));
    const __m256i depth = _mm256_castps_si256(first.depth);
    const __m256i head0 = _mm256_unpacklo_epi32(r0, r1), head1 = _mm256_unpackhi_epi32(r0, r1);
    const __m256i pixel0 = _mm256_unpacklo_epi32(depth, first.colour);
    const __m256i pixel1 = _mm256_unpackhi_epi32(depth, first.colour);
    alignas(32) uint32_t heads[4][8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(heads[0]), _mm256_unpacklo_epi64(head0, pixel0));
    _mm256_store_si256(reinterpret_cast<__m256i*>(heads[1]), _mm256_unpackhi_epi64(head0, pixel0));
    _mm256_store_si256(reinterpret_cast<__m256i*>(heads[2]), _mm256_unpacklo_epi64(head1, pixel1));
    _mm256_store_si256(reinterpret_cast<__m256i*>(heads[3]), _mm256_unpackhi_epi64(head1, pixel1));
    // Each record's words after those of the kept lanes before it.
    const __m256i sizes = _mm256_and_si256(
        keptLanes, _mm256_add_epi32(_mm256_add_epi32(pixels, pixels), _mm256_set1_epi32(2)));
    uint32_t total;
    const __m256i at =
        _mm256_add_epi32(_mm256_set1_epi32(int(out.used)), LanesBefore(sizes, total));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(offset), at);
    // As RecordTiles::Note, in lanes.
    const __m256i tx0 = _mm256_srai_epi32(x0, kTileShift), ty0 = _mm256_srai_epi32(y0, kTileShift);
    const __m256i tx1 = _mm256_srai_epi32(x1, kTileShift), ty1 = _mm256_srai_epi32(y1, kTileShift);
    const __m256i alone =
        _mm256_and_si256(_mm256_cmpeq_epi32(tx0, tx1), _mm256_cmpeq_epi32(ty0, ty1));
    const __m256i only = Select(
        _mm256_set1_epi32(int(kSeveralTiles)),
        _mm256_add_epi32(_mm256_mullo_epi32(ty0, _mm256_set1_epi32(tiles.tilesX)), tx0), alone);
    tiles.Reserve(8);
    const __m256i index = PackIndex(kept);
    Pack(reinterpret_cast<int32_t*>(tiles.offsets.data() + tiles.count), at, index);
    Pack(reinterpret_cast<int32_t*>(tiles.only.data() + tiles.count), only, index);
    const uint32_t records = uint32_t(Ones(kept));
    tiles.count += records;
    const __m256i covered =
        _mm256_mullo_epi32(_mm256_add_epi32(spanX, one), _mm256_add_epi32(spanY, one));
    tiles.cost +=
        SumOf(_mm256_and_si256(keptLanes, _mm256_add_epi32(covered, _mm256_set1_epi32(16))));
    tileMinX = _mm256_min_epi32(tileMinX, Select(tileMinX, tx0, keptLanes));
    tileMinY = _mm256_min_epi32(tileMinY, Select(tileMinY, ty0, keptLanes));
    tileMaxX = _mm256_max_epi32(tileMaxX, Select(tileMaxX, tx1, keptLanes));
    tileMaxY = _mm256_max_epi32(tileMaxY, Select(tileMaxY, ty1, keptLanes));
    // Room for a batch of the largest records.
    const size_t room = out.used + 8 * size_t(kPackedMaxWords);
    if (out.words.size() < room)
        GrowWords(out, room);
    uint32_t* words = out.words.data();
    for (uint32_t m = kept; m; m &= m - 1) {
        const int l = __builtin_ctz(m);
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(words + offset[l]),
            _mm_load_si128(reinterpret_cast<const __m128i*>(&heads[l & 3][4 * (l >> 2)])));
    }
    out.used += total;
    out.count += records;
}

// The cover, pixel by pixel in each lane's row-major order, of the small
// triangles of `smallBits` whose edge values fit 32 bits, as CoverageMask
// finds it; the lanes that cover no pixel centre leave `smallBits`.
__m256i StripLanes::SmallCover(const BatchLanes& batch, uint32_t& smallBits)
{
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi32(1);
    const __m256i &xs0 = batch.xs0, &xs1 = batch.xs1, &xs2 = batch.xs2;
    const __m256i &ys0 = batch.ys0, &ys1 = batch.ys1, &ys2 = batch.ys2;
    const __m256i &minX = batch.minX, &minY = batch.minY, &width = batch.width, &area = batch.area;
    // Edge i opposite corner i, biased so that >= 0 means covered.
    const __m256i px = _mm256_slli_epi32(minX, kSubPixelBits);
    const __m256i py = _mm256_slli_epi32(minY, kSubPixelBits);
    __m256i edge[3], stepX[3], nextRow[3];
    const __m256i* ex[3] = {&xs0, &xs1, &xs2};
    const __m256i* ey[3] = {&ys0, &ys1, &ys2};
    const int ea[3] = {1, 2, 0}, eb[3] = {2, 0, 1};
    for (int e = 0; e < 3; ++e) {
        const __m256i eax = *ex[ea[e]], eay = *ey[ea[e]];
        const __m256i ebx = *ex[eb[e]], eby = *ey[eb[e]];
        const __m256i dx = _mm256_sub_epi32(ebx, eax), dy = _mm256_sub_epi32(eby, eay);
        // Top edge (horizontal, triangle below) or left edge: no bias.
        const __m256i topLeft = _mm256_or_si256(
            _mm256_and_si256(_mm256_cmpeq_epi32(eay, eby), _mm256_cmpgt_epi32(ebx, eax)),
            _mm256_cmpgt_epi32(eay, eby));
        edge[e] =
            _mm256_add_epi32(_mm256_sub_epi32(_mm256_mullo_epi32(dx, _mm256_sub_epi32(py, eay)),
                                              _mm256_mullo_epi32(dy, _mm256_sub_epi32(px, eax))),
                             _mm256_andnot_si256(topLeft, _mm256_set1_epi32(-1)));
        stepX[e] = _mm256_sub_epi32(zero, _mm256_slli_epi32(dy, kSubPixelBits));
        // One step past a row's last pixel: to the next row's first.
        const __m256i stepY = _mm256_slli_epi32(dx, kSubPixelBits);
        nextRow[e] = _mm256_add_epi32(stepX[e],
                                      _mm256_sub_epi32(stepY, _mm256_mullo_epi32(width, stepX[e])));
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.pixels), area);
    int pixels = 0;
    for (uint32_t m = smallBits; m; m &= m - 1)
        pixels = std::max(pixels, lanes.pixels[__builtin_ctz(m)]);
    // Pixel b's bit is set in `missed` when its centre is outside an
    // edge.
    __m256i col = zero, missed = zero;
    for (int b = 0; b < pixels; ++b) {
        const __m256i signs = _mm256_or_si256(_mm256_or_si256(edge[0], edge[1]), edge[2]);
        missed = _mm256_or_si256(
            missed, _mm256_sll_epi32(_mm256_srli_epi32(signs, 31), _mm_cvtsi32_si128(b)));
        col = _mm256_add_epi32(col, one);
        const __m256i wrap = _mm256_cmpeq_epi32(col, width);
        col = _mm256_andnot_si256(wrap, col);
        for (int e = 0; e < 3; ++e)
            edge[e] = _mm256_add_epi32(edge[e], Select(stepX[e], nextRow[e], wrap));
    }
    // The bounds' pixels (a count over 31 shifts to 0: not small).
    const __m256i inBounds = _mm256_sub_epi32(_mm256_sllv_epi32(one, area), one);
    const __m256i cover =
        _mm256_and_si256(_mm256_andnot_si256(missed, inBounds), LanesOf(smallBits));
    smallBits &= ~BitsOf(_mm256_cmpeq_epi32(cover, zero));
    return cover;
}

// The kept triangles' corners, cover and planes into `lanes`: the planes as
// GradientsOf and PlaneOf make them when depth comes from w.
void StripLanes::Planes(const Queue& q, const Corners& corners, const BatchLanes& batch,
                        __m256i cover)
{
    const __m256 s = _mm256_set1_ps(1.0f / kSubPixel);
    const auto floats = [&q](int field) { return _mm256_load_ps(q.f[field]); };
    const __m256i &xs0 = batch.xs0, &xs1 = batch.xs1, &xs2 = batch.xs2;
    const __m256i &ys0 = batch.ys0, &ys1 = batch.ys1, &ys2 = batch.ys2;
    const __m256i &minX = batch.minX, &minY = batch.minY;
    const __m256 dx1 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(xs1, xs0)), s);
    const __m256 dy1 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(ys1, ys0)), s);
    const __m256 dx2 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(xs2, xs0)), s);
    const __m256 dy2 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(ys2, ys0)), s);
    const __m256 inv =
        _mm256_div_ps(_mm256_set1_ps(float(kSubPixel) * float(kSubPixel)), floats(kQArea));
    LaneGradients g;
    g.fdx1 = _mm256_mul_ps(dx1, inv);
    g.fdy1 = _mm256_mul_ps(dy1, inv);
    g.fdx2 = _mm256_mul_ps(dx2, inv);
    g.fdy2 = _mm256_mul_ps(dy2, inv);
    const __m256i fraction = _mm256_set1_epi32(kSubPixel - 1);
    g.fox = _mm256_sub_ps(
        _mm256_cvtepi32_ps(_mm256_sub_epi32(minX, _mm256_srai_epi32(xs0, kSubPixelBits))),
        _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(xs0, fraction)), s));
    g.foy = _mm256_sub_ps(
        _mm256_cvtepi32_ps(_mm256_sub_epi32(minY, _mm256_srai_epi32(ys0, kSubPixelBits))),
        _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(ys0, fraction)), s));
    const __m256 w0 = floats(kQInvW), w1 = floats(kQInvW + 1), w2 = floats(kQInvW + 2);
    __m256 o0, o1, o2;
    corners.Orient(w0, w1, w2, o0, o1, o2);
    Store(lanes.plane[0], PlaneOf(g, o0, o1, o2));
    for (int j = 1; j < slots; ++j) {
        const int a = kQAttr + 3 * (j - 1);
        corners.Orient(_mm256_mul_ps(floats(a), w0), _mm256_mul_ps(floats(a + 1), w1),
                       _mm256_mul_ps(floats(a + 2), w2), o0, o1, o2);
        Store(lanes.plane[j], PlaneOf(g, o0, o1, o2));
    }
    StoreInts(lanes.cover, cover);
    StoreInts(lanes.x[0], xs0);
    StoreInts(lanes.x[1], xs1);
    StoreInts(lanes.x[2], xs2);
    StoreInts(lanes.y[0], ys0);
    StoreInts(lanes.y[1], ys1);
    StoreInts(lanes.y[2], ys2);
}

// The records of the batch in strip order: the kept ones written here (the
// small ones get their words reserved, their pixels come later), the ones
// to clip and the scalar ones through the scalar set-up where they stand.
void StripLanes::Records(const Queue& q, uint32_t kept, uint32_t scalarBits, uint32_t clipBits,
                         uint32_t smallBits, uint32_t (&offset)[8])
{
    // The counts, the write position and the
    // binning notes are held in locals (stores of record words could
    // otherwise change them), handed back around the scalar set-up.
    const uint32_t* cs = reinterpret_cast<const uint32_t*>(lanes.cover);
    size_t used, noted;
    uint32_t records, *words, *noteOffsets, *noteTiles;
    uint64_t cost;
    int tileX0, tileY0, tileX1, tileY1;
    const auto take = [&] {
        // Room for a batch of the largest records.
        const size_t room = out.used + 8 * size_t(kPackedMaxWords);
        if (out.words.size() < room)
            GrowWords(out, room);
        tiles.Reserve(8);
        used = out.used;
        records = out.count;
        words = out.words.data();
        noted = tiles.count;
        noteOffsets = tiles.offsets.data();
        noteTiles = tiles.only.data();
        cost = tiles.cost;
        tileX0 = tiles.tileX0;
        tileY0 = tiles.tileY0;
        tileX1 = tiles.tileX1;
        tileY1 = tiles.tileY1;
    };
    const auto give = [&] {
        out.used = used;
        out.count = records;
        tiles.count = noted;
        tiles.cost = cost;
        tiles.tileX0 = tileX0;
        tiles.tileY0 = tileY0;
        tiles.tileX1 = tileX1;
        tiles.tileY1 = tileY1;
    };
    take();
    const int tilesX = tiles.tilesX;
    for (uint32_t m = kept | clipBits | scalarBits; m; m &= m - 1) {
        const int l = __builtin_ctz(m);
        const uint32_t t = uint32_t(q.i[kQTriangle][l]), lane = 1u << l;
        if (lane & (clipBits | scalarBits)) {
            give();
            const size_t from = out.used;
            if (lane & clipBits) {
                clipper.call(clipper.self, t);
            } else {
                const uint32_t a = (t & 1) ? t + 1 : t, b = (t & 1) ? t : t + 1;
                SetupTriangle(c, v, a, b, t + 2, out);
            }
            tiles.NoteFrom(out, from, int(edgeWords));
            take();
            continue;
        }
        uint32_t x0 = uint32_t(q.i[kQMinX][l]), y0 = uint32_t(q.i[kQMinY][l]);
        uint32_t x1 = uint32_t(q.i[kQMaxX][l]), y1 = uint32_t(q.i[kQMaxY][l]);
        uint32_t bits = cs[l];
        if (onePixel && (lane & smallBits) && (bits & (bits - 1)) == 0) {
            // A record of its one pixel.
            const uint32_t b = uint32_t(__builtin_ctz(bits)), width = x1 - x0 + 1;
            x0 += b % width;
            y0 += b / width;
            x1 = x0;
            y1 = y0;
            bits = 1;
            ++onePixelRecords;
        }
        uint32_t* r = words + used;
        ++records;
        // As RecordTiles::Note.
        {
            const int tx0 = int(x0) >> kTileShift, ty0 = int(y0) >> kTileShift;
            const int tx1 = int(x1) >> kTileShift, ty1 = int(y1) >> kTileShift;
            noteOffsets[noted] = uint32_t(used);
            noteTiles[noted] =
                tx0 == tx1 && ty0 == ty1 ? uint32_t(ty0 * tilesX + tx0) : kSeveralTiles;
            ++noted;
            cost += 16 + uint64_t(x1 - x0 + 1) * uint64_t(y1 - y0 + 1);
            tileX0 = std::min(tileX0, tx0);
            tileY0 = std::min(tileY0, ty0);
            tileX1 = std::max(tileX1, tx1);
            tileY1 = std::max(tileY1, ty1);
        }
        r[0] = x0 | y0 << 16;
        if (lane & smallBits) {
            r[1] = bits | (x1 - x0) << 16 | (y1 - y0) << 20;
            offset[l] = uint32_t(used);
            used += 2 + 2 * size_t(Ones(cs[l]));
            continue;
        }
        r[1] = 0;
        r[2] = x1 | y1 << 16;
        for (int i = 0; i < 3; ++i) {
            r[3 + i] = uint32_t(lanes.x[i][l]);
            r[6 + i] = uint32_t(lanes.y[i][l]);
        }
        uint32_t* p = r + 9;
        for (int j = 0; j < slots; ++j)
            for (int k = 0; k < 3; ++k)
                *p++ = __builtin_bit_cast(uint32_t, lanes.plane[j][k][l]);
        used += edgeWords;
    }
    give();
}

// Set-up of the first n triangles of the queue, in lanes, and their records
// in strip order.
void StripLanes::Batch(const Queue& q, int n)
{
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi32(1);
    const auto ints = [&q](int field) {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(q.i[field]));
    };
    const uint32_t live = (1u << n) - 1;
    const uint32_t clipBits = live & BitsOf(ints(kQClip));
    uint32_t candidates = live & ~clipBits;

    const __m256i odd = _mm256_cmpeq_epi32(_mm256_and_si256(ints(kQTriangle), one), one);
    const Corners corners{odd, ints(kQNegative)};
    BatchLanes batch;
    corners.Orient(ints(kQX), ints(kQX + 1), ints(kQX + 2), batch.xs0, batch.xs1, batch.xs2);
    corners.Orient(ints(kQY), ints(kQY + 1), ints(kQY + 2), batch.ys0, batch.ys1, batch.ys2);
    batch.minX = ints(kQMinX);
    batch.minY = ints(kQMinY);
    batch.maxX = ints(kQMaxX);
    batch.maxY = ints(kQMaxY);
    batch.width = _mm256_add_epi32(_mm256_sub_epi32(batch.maxX, batch.minX), one);
    const __m256i height = _mm256_add_epi32(_mm256_sub_epi32(batch.maxY, batch.minY), one);
    batch.area = _mm256_mullo_epi32(batch.width, height);
    const uint32_t small =
        candidates & BitsOf(_mm256_cmpgt_epi32(_mm256_set1_epi32(17), batch.area));
    const uint32_t largeBits = candidates & ~small;
    // Edge values of a triangle at most 32 pixels around fit 32 bits.
    const __m256i loX = _mm256_min_epi32(_mm256_min_epi32(batch.xs0, batch.xs1), batch.xs2);
    const __m256i hiX = _mm256_max_epi32(_mm256_max_epi32(batch.xs0, batch.xs1), batch.xs2);
    const __m256i loY = _mm256_min_epi32(_mm256_min_epi32(batch.ys0, batch.ys1), batch.ys2);
    const __m256i hiY = _mm256_max_epi32(_mm256_max_epi32(batch.ys0, batch.ys1), batch.ys2);
    const __m256i span = _mm256_set1_epi32(32 * kSubPixel);
    const uint32_t narrow =
        BitsOf(_mm256_and_si256(_mm256_cmpgt_epi32(span, _mm256_sub_epi32(hiX, loX)),
                                _mm256_cmpgt_epi32(span, _mm256_sub_epi32(hiY, loY))));
    const uint32_t scalarBits = small & ~narrow;
    // The covers found in the first tests (none zero), then the others'.
    __m256i cover = ints(kQCover);
    const uint32_t known = ~BitsOf(_mm256_cmpeq_epi32(cover, zero)) & 0xFFu;
    uint32_t unknown = small & narrow & ~known;
    if (unknown)
        cover = _mm256_or_si256(cover, SmallCover(batch, unknown));
    const uint32_t smallBits = (small & known) | unknown;
    cover = _mm256_and_si256(cover, LanesOf(smallBits));
    const uint32_t kept = smallBits | largeBits;
    if (kept)
        Planes(q, corners, batch, cover);
    uint32_t offset[8];
    const __m256 width = _mm256_cvtepi32_ps(batch.width);
    if (!(clipBits | scalarBits | largeBits)) {
        // Every record small: its first pixel written with its header.
        if (!kept)
            return;
        const __m256i low = _mm256_and_si256(cover, _mm256_sub_epi32(zero, cover));
        SmallRecords(batch, cover, kept, offset, PixelOf(finish, lanes.plane, width, low));
        const __m256i rest = _mm256_xor_si256(cover, low);
        if (!_mm256_testz_si256(rest, rest))
            FinishPixels(finish, lanes.plane, width, rest, offset, out.words.data(), 1);
        return;
    }
    Records(q, kept, scalarBits, clipBits, smallBits, offset);
    if (smallBits)
        FinishPixels(finish, lanes.plane, width, cover, offset, out.words.data(), 0);
}

// The corners of a group of eight strip triangles in fixed point, and their
// pixel-centre bounds cut to the viewport.
struct GroupCorners {
    __m256i x0, x1, x2, y0, y1, y2;
    __m256i minX, minY, maxX, maxY;
};

// Of the candidates whose bounds are one pixel, those whose pixel centre is
// strictly outside an edge: no cover (as ClassifyStrip finds them; such a
// triangle spans under two pixels, so the edge values are exact in 32 bits).
// Those whose centre is strictly inside every edge go to `inside`: they
// cover it whatever the fill rule says of their edges.
inline __attribute__((always_inline)) uint32_t
MissedSinglePixels(const GroupCorners& g, uint32_t singleBits, uint32_t positive, uint32_t& inside)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i &x0 = g.x0, &x1 = g.x1, &x2 = g.x2, &y0 = g.y0, &y1 = g.y1, &y2 = g.y2;
    const __m256i cx = _mm256_slli_epi32(g.minX, kSubPixelBits);
    const __m256i cy = _mm256_slli_epi32(g.minY, kSubPixelBits);
    const auto edgeAt = [&](__m256i ax, __m256i ay, __m256i bx, __m256i by) {
        return _mm256_sub_epi32(
            _mm256_mullo_epi32(_mm256_sub_epi32(bx, ax), _mm256_sub_epi32(cy, ay)),
            _mm256_mullo_epi32(_mm256_sub_epi32(by, ay), _mm256_sub_epi32(cx, ax)));
    };
    const __m256i f0 = edgeAt(x1, y1, x2, y2), f1 = edgeAt(x2, y2, x0, y0),
                  f2 = edgeAt(x0, y0, x1, y1);
    const uint32_t below = BitsOf(_mm256_or_si256(_mm256_or_si256(f0, f1), f2));
    const uint32_t above = BitsOf(
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(f0, zero), _mm256_cmpgt_epi32(f1, zero)),
                        _mm256_cmpgt_epi32(f2, zero)));
    const uint32_t on = BitsOf(
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi32(f0, zero), _mm256_cmpeq_epi32(f1, zero)),
                        _mm256_cmpeq_epi32(f2, zero)));
    inside = singleBits & ~on & ((positive & ~below) | (~positive & ~above));
    return singleBits & ((positive & below) | (~positive & above));
}

// The cover of the candidates of `tinyBits`, whose bounds hold at most 2 x 2
// pixel centres, as CoverageMask finds it in their bounds cut to the
// viewport (0 in the other lanes). Such a triangle spans under three pixels
// each way, so the edge values are exact in 32 bits.
inline __attribute__((always_inline)) __m256i TinyCover(const GroupCorners& g, uint32_t tinyBits,
                                                        uint32_t setupNegative)
{
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi32(1);
    // Clockwise corners, as set-up orders them.
    const Corners corners{LanesOf(0xAAu), LanesOf(setupNegative)};
    __m256i xs[3], ys[3];
    corners.Orient(g.x0, g.x1, g.x2, xs[0], xs[1], xs[2]);
    corners.Orient(g.y0, g.y1, g.y2, ys[0], ys[1], ys[2]);
    const __m256i px = _mm256_slli_epi32(g.minX, kSubPixelBits);
    const __m256i py = _mm256_slli_epi32(g.minY, kSubPixelBits);
    // The edges' signs at the centres (0, 0), (1, 0), (0, 1) and (1, 1) of
    // the bounds, edge i opposite corner i biased so that >= 0 means covered.
    __m256i s00 = zero, s10 = zero, s01 = zero, s11 = zero;
    const int ea[3] = {1, 2, 0}, eb[3] = {2, 0, 1};
    for (int e = 0; e < 3; ++e) {
        const __m256i eax = xs[ea[e]], eay = ys[ea[e]], ebx = xs[eb[e]], eby = ys[eb[e]];
        const __m256i dx = _mm256_sub_epi32(ebx, eax), dy = _mm256_sub_epi32(eby, eay);
        const __m256i topLeft = _mm256_or_si256(
            _mm256_and_si256(_mm256_cmpeq_epi32(eay, eby), _mm256_cmpgt_epi32(ebx, eax)),
            _mm256_cmpgt_epi32(eay, eby));
        const __m256i edge =
            _mm256_add_epi32(_mm256_sub_epi32(_mm256_mullo_epi32(dx, _mm256_sub_epi32(py, eay)),
                                              _mm256_mullo_epi32(dy, _mm256_sub_epi32(px, eax))),
                             _mm256_andnot_si256(topLeft, _mm256_set1_epi32(-1)));
        const __m256i stepX = _mm256_sub_epi32(zero, _mm256_slli_epi32(dy, kSubPixelBits));
        const __m256i stepY = _mm256_slli_epi32(dx, kSubPixelBits);
        const __m256i below = _mm256_add_epi32(edge, stepY);
        s00 = _mm256_or_si256(s00, edge);
        s10 = _mm256_or_si256(s10, _mm256_add_epi32(edge, stepX));
        s01 = _mm256_or_si256(s01, below);
        s11 = _mm256_or_si256(s11, _mm256_add_epi32(below, stepX));
    }
    // Bit (y * width + x) of each centre inside the bounds and every edge.
    const __m256i wide = _mm256_cmpeq_epi32(_mm256_sub_epi32(g.maxX, g.minX), one);
    const __m256i tall = _mm256_cmpeq_epi32(_mm256_sub_epi32(g.maxY, g.minY), one);
    const __m256i all = _mm256_set1_epi32(-1);
    const auto in = [all](__m256i signs) {
        return _mm256_xor_si256(_mm256_srai_epi32(signs, 31), all);
    };
    const __m256i bit1 = _mm256_and_si256(wide, _mm256_set1_epi32(2));
    const __m256i bit2 = Select(_mm256_set1_epi32(2), _mm256_set1_epi32(4), wide);
    __m256i cover = _mm256_and_si256(in(s00), one);
    cover = _mm256_or_si256(cover, _mm256_and_si256(in(s10), bit1));
    cover = _mm256_or_si256(cover, _mm256_and_si256(_mm256_and_si256(in(s01), tall), bit2));
    cover = _mm256_or_si256(
        cover, _mm256_and_si256(_mm256_and_si256(in(s11), _mm256_and_si256(wide, tall)),
                                _mm256_set1_epi32(8)));
    return _mm256_and_si256(cover, LanesOf(tinyBits));
}

// The chosen triangles of the group from strip triangle k to the end of the
// queue, packed to the front of their lanes.
inline __attribute__((always_inline)) void Enqueue(Queue& q, uint32_t k, uint32_t chosen,
                                                   uint32_t clipBits, uint32_t setupNegative,
                                                   const GroupCorners& g, __m256i cover,
                                                   __m256 absArea, const float* const (&column)[5],
                                                   int columns)
{
    const __m256i index = PackIndex(chosen);
    const int at = q.n;
    Pack(q.i[kQTriangle] + at,
         _mm256_add_epi32(_mm256_set1_epi32(int(k)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)),
         index);
    Pack(q.i[kQClip] + at, LanesOf(clipBits), index);
    Pack(q.i[kQNegative] + at, LanesOf(setupNegative), index);
    Pack(q.i[kQX] + at, g.x0, index);
    Pack(q.i[kQX + 1] + at, g.x1, index);
    Pack(q.i[kQX + 2] + at, g.x2, index);
    Pack(q.i[kQY] + at, g.y0, index);
    Pack(q.i[kQY + 1] + at, g.y1, index);
    Pack(q.i[kQY + 2] + at, g.y2, index);
    Pack(q.i[kQMinX] + at, g.minX, index);
    Pack(q.i[kQMinY] + at, g.minY, index);
    Pack(q.i[kQMaxX] + at, g.maxX, index);
    Pack(q.i[kQMaxY] + at, g.maxY, index);
    Pack(q.i[kQCover] + at, cover, index);
    Pack(q.f[kQArea] + at, absArea, index);
    // 1 / w and the attributes, column after column (kQInvW + 3 * j).
    for (int j = 0; j < columns; ++j)
        for (int corner = 0; corner < 3; ++corner)
            Pack(q.f[kQInvW + 3 * j + corner] + at, _mm256_loadu_ps(column[j] + k + corner), index);
    q.n += Ones(chosen);
}

// The queue's entries past its first eight to the front.
inline __attribute__((always_inline)) void ShiftQueue(Queue& q)
{
    for (int f = 0; f < kQInts; ++f)
        _mm256_store_si256(reinterpret_cast<__m256i*>(q.i[f]),
                           _mm256_load_si256(reinterpret_cast<const __m256i*>(q.i[f] + 8)));
    for (int f = 0; f < kQFloats; ++f)
        _mm256_store_ps(q.f[f], _mm256_load_ps(q.f[f] + 8));
}

// Strip triangles [0, groups * 8) of the draw: the first tests (outside the
// view, clipping, culling, bounds without a pixel centre) eight strip
// triangles at a time, the rest in batches of eight survivors.
void SetupGroups(const SetupContext& c, const ScreenVertices& v, const uint32_t* codes,
                 uint32_t groups, PackedRecords& out, const StripClipper& clipper,
                 RecordTiles& tiles)
{
    const __m256i vpX0 = _mm256_set1_epi32(c.vpX0), vpY0 = _mm256_set1_epi32(c.vpY0);
    const __m256i vpX1 = _mm256_set1_epi32(c.vpX1 - 1), vpY1 = _mm256_set1_epi32(c.vpY1 - 1);
    const __m256i zero = _mm256_setzero_si256();
    const uint32_t oddBits = 0xAA;
    const bool cullNegative = c.cull == D3DCULL_CCW, cullPositive = c.cull == D3DCULL_CW;
    const bool fog = c.fog;
    // On the stack beside the loop's spilled values: a queue elsewhere can
    // share their addresses' low 12 bits, and the loads wait for the stores.
    Queue q{};
    StripLanes lanes{c,
                     v,
                     out,
                     clipper,
                     tiles,
                     fog,
                     fog ? 5 : 4,
                     uint32_t(PackedLayout{true, fog}.EdgeWords()),
                     PixelFinish{_mm256_set1_ps(c.wScale), _mm256_set1_ps(c.fogColour[0]),
                                 _mm256_set1_ps(c.fogColour[1]), _mm256_set1_ps(c.fogColour[2]),
                                 fog},
                     Enabled(Path::OnePixelRecords),
                     {},
                     _mm256_set1_epi32(INT32_MAX),
                     _mm256_set1_epi32(INT32_MAX),
                     _mm256_set1_epi32(INT32_MIN),
                     _mm256_set1_epi32(INT32_MIN)};
    const bool onePixel = lanes.onePixel;
    // The columns read, held here: the queue's stores could otherwise be
    // taken to change the pointers.
    const int32_t* const xs = v.x;
    const int32_t* const ys = v.y;
    const float* const column[5] = {v.invW, v.attr[kAttrR], v.attr[kAttrG], v.attr[kAttrB],
                                    v.attr[kAttrFog]};
    const int columns = fog ? 5 : 4;

    for (uint32_t group = 0; group < groups; ++group) {
        const uint32_t k = group * 8;
        const __m256i c0 = LoadInts(codes, k), c1 = LoadInts(codes, k + 1),
                      c2 = LoadInts(codes, k + 2);
        const __m256i all = _mm256_and_si256(_mm256_and_si256(c0, c1), c2);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(c0, c1), c2);
        const uint32_t inside = BitsOf(
            _mm256_cmpeq_epi32(_mm256_and_si256(all, _mm256_set1_epi32(kOutsideView)), zero));
        const uint32_t clipBits =
            inside & ~BitsOf(_mm256_cmpeq_epi32(
                         _mm256_and_si256(any, _mm256_set1_epi32(int(kNeedsClip))), zero));
        uint32_t candidates = inside & ~clipBits;
        if (!(candidates | clipBits))
            continue;

        GroupCorners g;
        g.x0 = LoadInts(xs, k);
        g.x1 = LoadInts(xs, k + 1);
        g.x2 = LoadInts(xs, k + 2);
        g.y0 = LoadInts(ys, k);
        g.y1 = LoadInts(ys, k + 1);
        g.y2 = LoadInts(ys, k + 2);
        const __m256i &x0 = g.x0, &x1 = g.x1, &x2 = g.x2, &y0 = g.y0, &y1 = g.y1, &y2 = g.y2;
        const __m256i loX = _mm256_min_epi32(_mm256_min_epi32(x0, x1), x2);
        const __m256i hiX = _mm256_max_epi32(_mm256_max_epi32(x0, x1), x2);
        const __m256i loY = _mm256_min_epi32(_mm256_min_epi32(y0, y1), y2);
        const __m256i hiY = _mm256_max_epi32(_mm256_max_epi32(y0, y1), y2);
        // The area of (k, k + 1, k + 2), exact: in 32 bits when every
        // candidate spans under 2^15 fixed-point steps each way (the products
        // then stay below 2^30), else in double (the fixed-point differences
        // of triangles that need no clipping stay below 2^23). Its magnitude's
        // float is rounded once, as the scalar code's float of the 64-bit
        // area.
        const __m256i ax = _mm256_sub_epi32(x1, x0), ay = _mm256_sub_epi32(y2, y0);
        const __m256i bx = _mm256_sub_epi32(x2, x0), by = _mm256_sub_epi32(y1, y0);
        const __m256i limit = _mm256_set1_epi32(1 << 15);
        const uint32_t narrow =
            BitsOf(_mm256_and_si256(_mm256_cmpgt_epi32(limit, _mm256_sub_epi32(hiX, loX)),
                                    _mm256_cmpgt_epi32(limit, _mm256_sub_epi32(hiY, loY))));
        uint32_t positive, negative;
        __m256 absArea;
        if (!(candidates & ~narrow)) {
            const __m256i area =
                _mm256_sub_epi32(_mm256_mullo_epi32(ax, ay), _mm256_mullo_epi32(bx, by));
            positive = BitsOf(_mm256_cmpgt_epi32(area, zero));
            negative = BitsOf(_mm256_cmpgt_epi32(zero, area));
            absArea = _mm256_cvtepi32_ps(_mm256_abs_epi32(area));
        } else {
            __m256d areaHalf[2];
            for (int half = 0; half < 2; ++half)
                areaHalf[half] =
                    _mm256_sub_pd(_mm256_mul_pd(HalfToDouble(ax, half), HalfToDouble(ay, half)),
                                  _mm256_mul_pd(HalfToDouble(bx, half), HalfToDouble(by, half)));
            positive = CompareBits<_CMP_GT_OQ>(areaHalf[0], areaHalf[1]);
            negative = CompareBits<_CMP_LT_OQ>(areaHalf[0], areaHalf[1]);
            const __m256d magnitude = _mm256_set1_pd(-0.0);
            absArea = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_andnot_pd(magnitude, areaHalf[1])),
                                      _mm256_cvtpd_ps(_mm256_andnot_pd(magnitude, areaHalf[0])));
        }
        // The area in set-up order: odd triangles are taken reversed.
        const uint32_t setupNegative = (negative & ~oddBits) | (positive & oddBits);
        const uint32_t setupPositive = (positive & ~oddBits) | (negative & oddBits);
        const uint32_t culled = ~(positive | negative) | (cullNegative ? setupNegative : 0u) |
                                (cullPositive ? setupPositive : 0u);
        candidates &= ~culled;
        if (!(candidates | clipBits))
            continue;
        // Pixel-centre bounds, cut to the viewport.
        const __m256i round = _mm256_set1_epi32(kSubPixel - 1);
        g.minX =
            _mm256_max_epi32(_mm256_srai_epi32(_mm256_add_epi32(loX, round), kSubPixelBits), vpX0);
        g.minY =
            _mm256_max_epi32(_mm256_srai_epi32(_mm256_add_epi32(loY, round), kSubPixelBits), vpY0);
        g.maxX = _mm256_min_epi32(_mm256_srai_epi32(hiX, kSubPixelBits), vpX1);
        g.maxY = _mm256_min_epi32(_mm256_srai_epi32(hiY, kSubPixelBits), vpY1);
        const __m256i &minX = g.minX, &minY = g.minY, &maxX = g.maxX, &maxY = g.maxY;
        candidates &= ~BitsOf(
            _mm256_or_si256(_mm256_cmpgt_epi32(minX, maxX), _mm256_cmpgt_epi32(minY, maxY)));
        // The triangle's own bounds, not cut to the viewport.
        const __m256i spanX =
            _mm256_sub_epi32(_mm256_srai_epi32(hiX, kSubPixelBits),
                             _mm256_srai_epi32(_mm256_add_epi32(loX, round), kSubPixelBits));
        const __m256i spanY =
            _mm256_sub_epi32(_mm256_srai_epi32(hiY, kSubPixelBits),
                             _mm256_srai_epi32(_mm256_add_epi32(loY, round), kSubPixelBits));
        __m256i cover = zero;
        const uint32_t singleBits =
            candidates & BitsOf(_mm256_and_si256(_mm256_cmpeq_epi32(spanX, zero),
                                                 _mm256_cmpeq_epi32(spanY, zero)));
        // Bounds of one pixel whose centre may be outside an edge.
        if (singleBits) {
            uint32_t inside;
            candidates &= ~MissedSinglePixels(g, singleBits, positive, inside);
            // With one-pixel records, a centre strictly inside is the cover;
            // one on an edge is left to the batch.
            if (onePixel)
                cover = _mm256_and_si256(LanesOf(inside), _mm256_set1_epi32(1));
        }
        // Bounds of 2 x 1, 1 x 2 or 2 x 2 pixel centres: their cover now, and
        // those that cover none dropped.
        const __m256i two = _mm256_set1_epi32(2);
        if (const uint32_t tinyBits =
                onePixel ? candidates & ~singleBits &
                               BitsOf(_mm256_and_si256(_mm256_cmpgt_epi32(two, spanX),
                                                       _mm256_cmpgt_epi32(two, spanY)))
                         : 0u) {
            const __m256i tiny = TinyCover(g, tinyBits, setupNegative);
            candidates &= ~(tinyBits & BitsOf(_mm256_cmpeq_epi32(tiny, zero)));
            cover = _mm256_or_si256(cover, tiny);
        }
        const uint32_t chosen = candidates | clipBits;
        if (!chosen)
            continue;

        // The survivors to the queue.
        Enqueue(q, k, chosen, clipBits, setupNegative, g, cover, absArea, column, columns);
        if (q.n < 8)
            continue;
        lanes.Batch(q, 8);
        // The rest of the group to the front.
        q.n -= 8;
        if (q.n == 0)
            continue;
        ShiftQueue(q);
    }
    if (q.n)
        lanes.Batch(q, q.n);
    lanes.NoteTileRange();
    if (lanes.onePixelRecords)
        Count(Path::OnePixelRecords, lanes.onePixelRecords);
}

} // namespace

#pragma GCC pop_options

bool SetupStripPacked(const SetupContext& c, const ScreenVertices& v, const uint32_t* codes,
                      uint32_t count, PackedRecords& out, const StripClipper& clipper,
                      RecordTiles& tiles)
{
    if (!Enabled(Path::StripLanes) || c.wireframe || c.depthPlane)
        return false;
    Count(Path::StripLanes);
    const uint32_t groups = count / 8, first = groups * 8;
    SetupGroups(c, v, codes, groups, out, clipper, tiles);
    // The last few triangles as the general strip path takes them.
    if (first == count)
        return true;
    ScreenVertices tail = v;
    tail.x += first;
    tail.y += first;
    uint8_t flags[8];
    ClassifyStrip(c, tail, codes + first, count - first, flags);
    const size_t from = out.used;
    for (uint32_t t = first; t < count; ++t) {
        const uint8_t flag = flags[t - first];
        if (flag == 2) {
            clipper.call(clipper.self, t);
        } else if (flag == 1) {
            const uint32_t a = (t & 1) ? t + 1 : t, b = (t & 1) ? t : t + 1;
            SetupTriangle(c, v, a, b, t + 2, out);
        }
    }
    tiles.NoteFrom(out, from, PackedLayout{true, c.fog}.EdgeWords());
    return true;
}

} // namespace device9
