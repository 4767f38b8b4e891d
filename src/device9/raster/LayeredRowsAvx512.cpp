// The layered rows (the cloud layers) written for AVX-512: sixteen pixels at
// a time, a tile's row in two groups, with the arithmetic of the AVX2 kernel
// operation for operation, so that the pictures are the same bytes. They
// take the groups that at most two triangles reach, both of grey texels
// under a grey diffuse colour and fog colour, blended channel by channel in
// floats, or both fogged through, whose two-alpha codes blend the stored
// bytes in 16-bit integer steps kept from layer to layer. Every other row (or
// tile) goes to the AVX2 kernel, which draws it alone as it would have drawn
// it in its tile.

#include "device9/paths/Paths.h"
#include "device9/raster/ShadedRowsAvx2.h"
#include "device9/texture/TiledTexels.h"

#include <cstring>
#include <immintrin.h>

namespace device9 {

namespace {

// Everything between push_options and pop_options is compiled for AVX-512
// and runs only where the processor has it (Path::LayeredRowsAvx512). It
// uses no library templates, whose shared out-of-line copies could
// otherwise carry AVX-512 code to other callers.
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,avx512dq,avx512vl")
// The texel loads stay scalar loads: vectorised, they become chains of
// lane extracts and inserts, slower than the loads themselves.
#pragma GCC optimize("no-tree-slp-vectorize", "no-tree-loop-vectorize")
// GCC 12 takes the undefined pass-through operand inside some AVX-512
// intrinsics (conversions, min and max) for a variable used uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

constexpr int kLanes = 16;
constexpr int kHalves = kTileSize / kLanes;

// Sat, Finite, Floor and the addressing of the AVX2 kernels, sixteen lanes.
inline __m512 Sat(__m512 v)
{
    return _mm512_max_ps(_mm512_setzero_ps(), _mm512_min_ps(_mm512_set1_ps(1.0f), v));
}

inline __m512 Finite(__m512 v)
{
    const __m512i exponent = _mm512_set1_epi32(0x7F800000);
    const __mmask16 infinite =
        _mm512_cmpeq_epi32_mask(_mm512_and_si512(_mm512_castps_si512(v), exponent), exponent);
    return _mm512_mask_mov_ps(v, infinite, _mm512_setzero_ps());
}

// floor(v) of v clamped to +-2^24, where floats are whole numbers (v is
// not NaN): one conversion rounding down. Without kClamp for v known to lie
// inside those bounds.
template <bool kClamp = true>
inline __m512i Floor(__m512 v)
{
    const __m512 limit = _mm512_set1_ps(float(1 << 24));
    if (kClamp)
        v = _mm512_max_ps(_mm512_min_ps(limit, v), _mm512_sub_ps(_mm512_setzero_ps(), limit));
    return _mm512_cvt_roundps_epi32(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}

struct Addressing {
    enum Kind { kWrap, kMirror, kClamp } kind;
    __m512i size, sizeMask, period;
    Addressing(int32_t n, DWORD mode)
        : kind(mode == D3DTADDRESS_WRAP     ? kWrap
               : mode == D3DTADDRESS_MIRROR ? kMirror
                                            : kClamp),
          size(_mm512_set1_epi32(n)), sizeMask(_mm512_set1_epi32(n - 1)),
          period(_mm512_set1_epi32(2 * n - 1))
    {}
    // With kKind of 0 or more, the addressing is of that kind.
    template <int kKind = -1>
    __m512i As(__m512i i) const
    {
        const int at = kKind >= 0 ? kKind : kind;
        if (at == kWrap)
            return _mm512_and_si512(i, sizeMask);
        if (at == kMirror) {
            // The second half of the mirror period runs back: m ^ (2n - 1).
            const __m512i m = _mm512_and_si512(i, period);
            return _mm512_mask_xor_epi32(m, _mm512_test_epi32_mask(m, size), m, period);
        }
        return _mm512_min_epi32(_mm512_max_epi32(i, _mm512_setzero_si512()), sizeMask);
    }
};

struct TexelLayout {
    __m512i tileMask; // 0 when linear
    __m128i tileShift, widthShift;
};

// TiledTexels::Offset of the texel at (u, v) for the lanes of `pass`; the
// others read the first texel. With kKind of 0 or more, both coordinates'
// addressing is of that kind; with kInRange, u and v times the texture's
// sizes are numbers within +-2^24 on the lanes of `pass`.
template <int kKind, bool kInRange>
inline __attribute__((always_inline)) __m512i
TexelOffset(__m512 u, __m512 v, __m512 texW, __m512 texH, const Addressing& addressU,
            const Addressing& addressV, const TexelLayout& layout, __mmask16 pass)
{
    if (!kInRange) {
        u = Finite(u);
        v = Finite(v);
    }
    const __m512i iu = addressU.As<kKind>(Floor<!kInRange>(_mm512_mul_ps(u, texW)));
    const __m512i jv = addressV.As<kKind>(Floor<!kInRange>(_mm512_mul_ps(v, texH)));
    const __m512i rows =
        _mm512_sll_epi32(_mm512_andnot_si512(layout.tileMask, jv), layout.widthShift);
    const __m512i inTile =
        _mm512_sll_epi32(_mm512_or_si512(_mm512_andnot_si512(layout.tileMask, iu),
                                         _mm512_and_si512(jv, layout.tileMask)),
                         layout.tileShift);
    return _mm512_maskz_mov_epi32(pass, _mm512_or_si512(_mm512_or_si512(rows, inTile),
                                                        _mm512_and_si512(iu, layout.tileMask)));
}

// The channel of bytes at `shift` as 32-bit lanes.
inline __m512i ChannelBytes(__m512i packed, int shift)
{
    return _mm512_and_si512(_mm512_srli_epi32(packed, unsigned(shift)), _mm512_set1_epi32(0xFF));
}

template <bool kFog>
void LayeredRowsAvx512(const Triangle* const* layers, int layerCount, int count,
                       const PixelState& ps, const Target& target, const TileRect& rect)
{
    const LayeredKernel avx2 = ChooseLayeredKernel(false, kFog, kDepthW);
    const TextureSampler& tex = ps.texture;
    const bool depthWrite = ps.depthWrite;
    // Grey texels under a grey fog colour.
    bool greyTexels =
        tex.palette != nullptr &&
        (!kFog || (ps.fogColour[0] == ps.fogColour[1] && ps.fogColour[1] == ps.fogColour[2]));
    if (greyTexels) {
        __m512i differ = _mm512_setzero_si512();
        for (int k = 0; k < 256; k += kLanes) {
            const __m512i c = _mm512_loadu_si512(tex.palette + k);
            const __m512i grey = _mm512_mullo_epi32(_mm512_and_si512(c, _mm512_set1_epi32(0xFF)),
                                                    _mm512_set1_epi32(0x010101));
            differ = _mm512_ternarylogic_epi32(differ, c, grey, 0xF6); // differ | (c ^ grey)
        }
        greyTexels = _mm512_test_epi32_mask(differ, _mm512_set1_epi32(0xFFFFFF)) == 0;
    }
    if (!tex.tiled || rect.x0 + kTileSize < rect.x1) {
        avx2(layers, layerCount, count, ps, target, rect);
        return;
    }

    enum Shared : int { kW, kR, kF, kShared };
    constexpr int kLayered = kMaxLayers * kMaxLayerTriangles;
    LayerEdges tri[kMaxLayerTriangles];
    // Per triangle, the |1/w| below which every layer's texel coordinates
    // are numbers well inside Floor's clamp: 2^22 over the planes' reach,
    // rounded down.
    __m512 inRangeW[kMaxLayerTriangles];
    __m512 column[kMaxLayerTriangles][kShared][kHalves];
    __m512 columnU[kLayered][kHalves], columnV[kLayered][kHalves];
    const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    int rowFirst = rect.y1, rowLast = rect.y0 - 1;
    int fogZeroCount = 0;
    for (int i = 0; i < count; ++i) {
        const Triangle& t = *layers[i];
        LayerEdges& s = tri[i];
        if (!s.SetUp(t, rect))
            continue;
        rowFirst = s.y0 < rowFirst ? s.y0 : rowFirst;
        rowLast = s.y1 > rowLast ? s.y1 : rowLast;
        s.fogZero = kFog && tex.alphaCodes && Enabled(Path::FogZeroRows) && FogZeroOver(t);
        fogZeroCount += int(s.fogZero);
        if (!s.fogZero && !(s.grey && greyTexels)) {
            avx2(layers, layerCount, count, ps, target, rect);
            return;
        }
        for (int h = 0; h < kHalves; ++h) {
            const __m512 fx = _mm512_cvtepi32_ps(
                _mm512_add_epi32(_mm512_set1_epi32(rect.x0 + kLanes * h - t.minX), iota));
            const auto fill = [&](float c, float dx) {
                return _mm512_add_ps(_mm512_set1_ps(c), _mm512_mul_ps(_mm512_set1_ps(dx), fx));
            };
            column[i][kW][h] = fill(t.pc[0], t.pdx[0]);
            column[i][kR][h] = fill(t.pc[1 + kAttrR], t.pdx[1 + kAttrR]);
            column[i][kF][h] = fill(t.pc[1 + kAttrFog], t.pdx[1 + kAttrFog]);
            for (int l = 0; l < layerCount; ++l) {
                const Triangle& lt = *layers[l * count + i];
                columnU[l * count + i][h] = fill(lt.pc[1 + kAttrU], lt.pdx[1 + kAttrU]);
                columnV[l * count + i][h] = fill(lt.pc[1 + kAttrV], lt.pdx[1 + kAttrV]);
            }
        }
        const double reach = LayerTexelReach(layers, layerCount, count, i, tex.width, tex.height,
                                             rect.x0, s.y0, s.y1);
        // NaN for a reach that is NaN: no 1/w is below it.
        inRangeW[i] = _mm512_set1_ps(float(0x1p22 / reach * (1.0 - 0x1p-20)));
    }
    if (rowFirst > rowLast)
        return;
    // Fogged-through triangles blend in integer steps, or the tile is not
    // this kernel's.
    TwoAlphaBlend fit;
    if (fogZeroCount > 0) {
        fit = tex.alphaBits == 1 ? TwoAlphaBlendFor(ps.fogColour, tex.alphaValues) : fit;
        if (!fit.fits) {
            avx2(layers, layerCount, count, ps, target, rect);
            return;
        }
        Count(Path::FogZeroRows, uint64_t(fogZeroCount) * uint64_t(layerCount));
    }
    Count(Path::LayeredRowsAvx512);
    const __m512i blendM[2] = {_mm512_set1_epi64(int64_t(fit.m[0])),
                               _mm512_set1_epi64(int64_t(fit.m[1]))};
    const __m512i blendN[2] = {_mm512_set1_epi64(int64_t(fit.n[0])),
                               _mm512_set1_epi64(int64_t(fit.n[1]))};

    const TexelLayout colourLayout{_mm512_set1_epi32((1 << tex.tileShift) - 1),
                                   _mm_cvtsi32_si128(tex.tileShift),
                                   _mm_cvtsi32_si128(tex.widthShift)};
    // The alpha codes are tiled 8 x 8 whatever the colour copy's tiles; one
    // bit a code, 32 codes a word.
    const TexelLayout alphaLayout{_mm512_set1_epi32((1 << TiledTexels::kAlphaTileShift) - 1),
                                  _mm_cvtsi32_si128(TiledTexels::kAlphaTileShift),
                                  _mm_cvtsi32_si128(tex.widthShift)};
    const __m512 texW = _mm512_set1_ps(float(tex.width)), texH = _mm512_set1_ps(float(tex.height));
    const Addressing addressU(tex.width, tex.addressU), addressV(tex.height, tex.addressV);
    // Mirrored both ways, as the clouds are: the offsets are found without
    // asking which.
    const bool mirror =
        addressU.kind == Addressing::kMirror && addressV.kind == Addressing::kMirror;
    const __m512 wScale = _mm512_set1_ps(ps.wScale);
    const __m512 fogR = _mm512_set1_ps(ps.fogColour[0]);
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 k = _mm512_set1_ps(1.0f / 255.0f);
    const uint8_t* const bytes = static_cast<const uint8_t*>(tex.tiled);
    const uint32_t* const palette = tex.palette;
    const uint32_t* const alphaCodes = tex.alphaCodes;

    // Per group of sixteen, the (at most two) triangles whose pixels may pass
    // there, in order: their lanes, 1/w, depth and the shared shading; per
    // triangle and layer the texels (or alpha code words and bits).
    constexpr int kMaxTouching = 2;
    struct Pixels {
        int triangle;
        __mmask16 mayPass;
        __m512 w, depth, dr, f, rest;
    };
    alignas(64) int32_t offsets[kMaxTouching][kMaxLayers][kLanes];
    alignas(64) uint32_t loaded[kMaxTouching][kMaxLayers][kLanes];
    alignas(64) int32_t codeBitAt[kMaxTouching][kMaxLayers][kLanes];

    for (int y = rowFirst; y <= rowLast; ++y) {
        bool anyRun = false;
        for (int i = 0; i < count; ++i) // every triangle steps to the next row
            anyRun = tri[i].Row(y) || anyRun;
        if (!anyRun)
            continue;
        float* const zrow = target.depth + size_t(y) * target.pitch;
        uint32_t* const crow = target.colour + size_t(y) * target.pitch;
        __m512 zOld[kHalves];
        __mmask16 inTile[kHalves];
        for (int h = 0; h < kHalves; ++h) {
            const int xs = rect.x0 + kLanes * h;
            inTile[h] =
                xs >= rect.x1
                    ? 0
                    : __mmask16(rect.x1 - xs >= kLanes ? 0xFFFF : (1u << (rect.x1 - xs)) - 1);
            zOld[h] = _mm512_maskz_loadu_ps(inTile[h], zrow + xs);
        }
        Pixels at[kHalves][kMaxTouching];
        int touching[kHalves] = {};
        // At most two triangles a group, both fogged through or both grey,
        // no NaN shading.
        bool mine = true;
        for (int i = 0; i < count && mine; ++i) {
            const LayerEdges& s = tri[i];
            if (s.lo > s.hi)
                continue;
            const Triangle& t = *layers[i];
            const float fy = float(y - t.minY);
            const auto rowDy = [fy](float dy) { return _mm512_set1_ps(dy * fy); };
            const __m512i loV = _mm512_set1_epi32(s.lo - 1), hiV = _mm512_set1_epi32(s.hi + 1);
            for (int h = (s.lo - rect.x0) / kLanes; h <= (s.hi - rect.x0) / kLanes; ++h) {
                const __m512i lanesX =
                    _mm512_add_epi32(_mm512_set1_epi32(rect.x0 + kLanes * h), iota);
                const __mmask16 cover =
                    _mm512_cmpgt_epi32_mask(lanesX, loV) & _mm512_cmpgt_epi32_mask(hiV, lanesX);
                const __m512 w =
                    _mm512_div_ps(one, _mm512_add_ps(column[i][kW][h], rowDy(t.pdy[0])));
                const __m512 depth = Sat(_mm512_mul_ps(w, wScale));
                const __mmask16 pass = _mm512_mask_cmp_ps_mask(cover, depth, zOld[h], _CMP_LE_OQ);
                if (pass == 0)
                    continue;
                if (touching[h] == kMaxTouching ||
                    (touching[h] == 1 && tri[at[h][0].triangle].fogZero != s.fogZero)) {
                    mine = false;
                    break;
                }
                Pixels& p = at[h][touching[h]++];
                p.triangle = i;
                p.mayPass = pass;
                p.w = w;
                p.depth = depth;
                if (!s.fogZero) {
                    const auto shared = [&](int slot, int plane) {
                        return Sat(_mm512_mul_ps(
                            _mm512_add_ps(column[i][slot][h], rowDy(t.pdy[plane])), w));
                    };
                    p.dr = shared(kR, 1 + kAttrR);
                    p.f = kFog ? shared(kF, 1 + kAttrFog) : _mm512_setzero_ps();
                    p.rest =
                        kFog ? _mm512_mul_ps(_mm512_sub_ps(one, p.f), fogR) : _mm512_setzero_ps();
                    // The grey blend needs the lanes that pass to be numbers.
                    mine = _mm512_mask_cmp_ps_mask(pass, p.dr, p.f, _CMP_UNORD_Q) == 0;
                }
            }
        }
        if (!mine) {
            avx2(layers, layerCount, count, ps, target, TileRect{rect.x0, y, rect.x1, y + 1});
            continue;
        }

        for (int h = 0; h < kHalves; ++h) {
            if (touching[h] == 0)
                continue;
            const int xs = rect.x0 + kLanes * h;
            const bool fogZero = tri[at[h][0].triangle].fogZero;
            // Every layer's offsets, then every load, then the blends.
            for (int n = 0; n < touching[h]; ++n) {
                const Pixels& p = at[h][n];
                const int i = p.triangle;
                const Triangle& t = *layers[i];
                const float fy = float(y - t.minY);
                // The texel coordinates of the lanes that may pass are numbers
                // well inside Floor's clamp where |1/w| is below inRangeW.
                const TexelLayout& layout = fogZero ? alphaLayout : colourLayout;
                const bool inRange = _mm512_mask_cmp_ps_mask(p.mayPass, _mm512_abs_ps(p.w),
                                                             inRangeW[i], _CMP_LT_OQ) == p.mayPass;
                const auto offsetsOf = [&]<int kKind, bool kInRange>()
                    __attribute__((always_inline))
                {
                    for (int l = 0; l < layerCount; ++l) {
                        const Triangle& lt = *layers[l * count + i];
                        const int li = l * count + i;
                        const __m512 u = _mm512_mul_ps(
                            _mm512_add_ps(columnU[li][h], _mm512_set1_ps(lt.pdy[1 + kAttrU] * fy)),
                            p.w);
                        const __m512 v = _mm512_mul_ps(
                            _mm512_add_ps(columnV[li][h], _mm512_set1_ps(lt.pdy[1 + kAttrV] * fy)),
                            p.w);
                        const __m512i offset = TexelOffset<kKind, kInRange>(
                            u, v, texW, texH, addressU, addressV, layout, p.mayPass);
                        if (fogZero) {
                            _mm512_store_si512(offsets[n][l], _mm512_srli_epi32(offset, 5));
                            _mm512_store_si512(codeBitAt[n][l],
                                               _mm512_and_si512(offset, _mm512_set1_epi32(31)));
                        } else {
                            _mm512_store_si512(offsets[n][l], offset);
                        }
                    }
                };
                constexpr int kMirror = Addressing::kMirror;
                if (mirror && inRange)
                    offsetsOf.template operator()<kMirror, true>();
                else if (mirror)
                    offsetsOf.template operator()<kMirror, false>();
                else
                    offsetsOf.template operator()<-1, false>();
                // Sixteen loads at a time, written out: the compiler keeps a
                // loop of them rolled. The offsets (not negative) are read and
                // the texels written two at a time, which halves the loads
                // and stores around the texels' own.
                const auto load = [&](auto read) __attribute__((always_inline))
                {
                    for (int l = 0; l < layerCount; ++l) {
                        const int32_t* const from = offsets[n][l];
                        uint32_t* const to = loaded[n][l];
#pragma GCC unroll 8
                        for (int k = 0; k < kLanes; k += 2) {
                            uint64_t pair;
                            std::memcpy(&pair, from + k, sizeof pair);
                            const uint64_t texels = uint64_t(read(int32_t(uint32_t(pair)))) |
                                                    uint64_t(read(int32_t(uint32_t(pair >> 32))))
                                                        << 32;
                            std::memcpy(to + k, &texels, sizeof texels);
                        }
                    }
                };
                if (fogZero)
                    load([&](int32_t word) { return alphaCodes[word]; });
                else
                    load([&](int32_t offset) { return palette[bytes[offset]]; });
            }

            uint32_t* const cp = crow + xs;
            const __m512i colour = _mm512_maskz_loadu_epi32(inTile[h], cp);
            // The blends of kTouching triangles layer after layer. With one,
            // the lanes that pass against the stored depth pass in every
            // layer (their depth is a number and stays the lowest) and only
            // theirs are kept at the end; with more, each triangle of each
            // layer but the first is tested against the depth the ones
            // before left, and its lanes are taken as it goes.
            const auto blendGroup = [&]<int kTouching>() __attribute__((always_inline))
            {
                const Pixels* const ps = at[h];
                __mmask16 written = 0;
                __m512 z = zOld[h];
                const auto passOf = [&](int l, int n) __attribute__((always_inline))
                {
                    __mmask16 pass = ps[n].mayPass;
                    if (kTouching > 1 && (l > 0 || n > 0))
                        pass = _mm512_mask_cmp_ps_mask(pass, ps[n].depth, z, _CMP_LE_OQ);
                    written |= pass;
                    if (depthWrite && kTouching > 1)
                        z = _mm512_mask_mov_ps(z, pass, ps[n].depth);
                    return pass;
                };
                __m512i value;
                if (fogZero) {
                    // Each pixel's four channels as 16-bit c << 8, eight
                    // pixels a register, through each layer's factors for its
                    // code. Where w is not a number or infinite, the channels
                    // become 0.
                    const __m512i high = _mm512_set1_epi16(int16_t(0xFF00));
                    const __m512i exponent = _mm512_set1_epi32(0x7F800000);
                    __mmask16 nonFinite[kTouching];
                    for (int n = 0; n < kTouching; ++n)
                        nonFinite[n] = _mm512_cmpeq_epi32_mask(
                            _mm512_and_si512(_mm512_castps_si512(ps[n].w), exponent), exponent);
                    __m512i c[2] = {
                        _mm512_slli_epi16(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(colour)), 8),
                        _mm512_slli_epi16(
                            _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(colour, 1)), 8)};
                    for (int l = 0; l < layerCount; ++l)
                        for (int n = 0; n < kTouching; ++n) {
                            const __mmask16 pass = passOf(l, n);
                            const __m512i words = _mm512_load_si512(loaded[n][l]);
                            const __m512i bit = _mm512_load_si512(codeBitAt[n][l]);
                            const __mmask16 code = _mm512_test_epi32_mask(
                                _mm512_srlv_epi32(words, bit), _mm512_set1_epi32(1));
                            for (int half = 0; half < 2; ++half) {
                                const __mmask8 sel = __mmask8(code >> (8 * half));
                                const __m512i m =
                                    _mm512_mask_blend_epi64(sel, blendM[0], blendM[1]);
                                const __m512i nn =
                                    _mm512_mask_blend_epi64(sel, blendN[0], blendN[1]);
                                const __m512i next = _mm512_and_si512(
                                    _mm512_add_epi16(_mm512_mulhi_epu16(c[half], m), nn), high);
                                if (kTouching == 1) {
                                    c[half] = next;
                                } else {
                                    const __mmask8 taken = __mmask8(pass >> (8 * half));
                                    const __mmask8 zero = __mmask8(nonFinite[n] >> (8 * half));
                                    c[half] = _mm512_mask_mov_epi64(
                                        c[half], taken,
                                        _mm512_maskz_mov_epi64(__mmask8(~zero), next));
                                }
                            }
                        }
                    const __m256i low = _mm512_cvtepi16_epi8(_mm512_srli_epi16(c[0], 8));
                    const __m256i upper = _mm512_cvtepi16_epi8(_mm512_srli_epi16(c[1], 8));
                    __m512i rgb = _mm512_inserti64x4(_mm512_castsi256_si512(low), upper, 1);
                    if (kTouching == 1)
                        rgb = _mm512_maskz_mov_epi32(__mmask16(~nonFinite[0]), rgb);
                    value = _mm512_or_si512(_mm512_set1_epi32(int32_t(0xFF000000u)), rgb);
                } else {
                    // The channels as bytes in lanes from layer to layer; where
                    // the lanes kept hold red equal to green (or to blue),
                    // fewer channels are blended.
                    __mmask16 kept = 0;
                    for (int n = 0; n < kTouching; ++n)
                        kept |= ps[n].mayPass;
                    __m512i r = ChannelBytes(colour, 16), gr = ChannelBytes(colour, 8),
                            b = ChannelBytes(colour, 0);
                    const bool redGreen = _mm512_mask_cmpneq_epi32_mask(kept, r, gr) == 0;
                    const bool greenBlue = _mm512_mask_cmpneq_epi32_mask(kept, gr, b) == 0;
                    const int distinct = redGreen && greenBlue ? 1 : redGreen ? 2 : 3;
                    // On the lanes kept every channel stays a whole number in
                    // [0, 255]: it is carried from layer to layer as a float,
                    // the value that its conversion back would give.
                    __m512 rf = _mm512_cvtepi32_ps(r), gf = _mm512_cvtepi32_ps(gr),
                           bf = _mm512_cvtepi32_ps(b);
                    for (int l = 0; l < layerCount; ++l)
                        for (int n = 0; n < kTouching; ++n) {
                            const Pixels& p = ps[n];
                            const __mmask16 pass = passOf(l, n);
                            const __m512i texel = _mm512_load_si512(loaded[n][l]);
                            __m512 sg = _mm512_mul_ps(
                                _mm512_mul_ps(_mm512_cvtepi32_ps(ChannelBytes(texel, 0)), k), p.dr);
                            const __m512 sa =
                                _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_srli_epi32(texel, 24)), k);
                            if (kFog)
                                sg = _mm512_add_ps(_mm512_mul_ps(p.f, sg), p.rest);
                            const __m512 keep = _mm512_sub_ps(one, sa);
                            const __m512 source = _mm512_mul_ps(sg, sa);
                            const auto blend = [&](__m512 & ch) __attribute__((always_inline))
                            {
                                const __m512 old = _mm512_mul_ps(ch, k);
                                const __m512 sum = _mm512_min_ps(
                                    one, _mm512_add_ps(source, _mm512_mul_ps(old, keep)));
                                const __m512 scaled =
                                    _mm512_add_ps(_mm512_mul_ps(sum, _mm512_set1_ps(255.0f)),
                                                  _mm512_set1_ps(0.5f));
                                constexpr int kTruncate = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
                                ch = kTouching == 1
                                         ? _mm512_roundscale_ps(scaled, kTruncate)
                                         : _mm512_mask_roundscale_ps(ch, pass, scaled, kTruncate);
                            };
                            blend(rf);
                            if (distinct == 3)
                                blend(gf);
                            if (distinct >= 2)
                                blend(bf);
                        }
                    r = _mm512_cvttps_epi32(rf);
                    gr = redGreen ? r : _mm512_cvttps_epi32(gf);
                    b = distinct == 1 ? r : _mm512_cvttps_epi32(bf);
                    value = _mm512_or_si512(_mm512_or_si512(_mm512_set1_epi32(int32_t(0xFF000000u)),
                                                            _mm512_slli_epi32(r, 16)),
                                            _mm512_or_si512(_mm512_slli_epi32(gr, 8), b));
                }
                if (kTouching == 1 && depthWrite)
                    z = _mm512_mask_mov_ps(z, written, ps[0].depth);
                _mm512_mask_storeu_epi32(cp, inTile[h],
                                         _mm512_mask_mov_epi32(colour, written, value));
                if (depthWrite)
                    _mm512_mask_storeu_ps(zrow + xs, inTile[h], z);
            };
            if (touching[h] == 1)
                blendGroup.template operator()<1>();
            else
                blendGroup.template operator()<2>();
        }
    }
}

#pragma GCC diagnostic pop
#pragma GCC pop_options

} // namespace

LayeredKernel ChooseLayeredKernelAvx512(bool alphaModulate, bool fog, int depth)
{
    if (alphaModulate || depth != kDepthW)
        return nullptr;
    return fog ? LayeredRowsAvx512<true> : LayeredRowsAvx512<false>;
}

} // namespace device9
