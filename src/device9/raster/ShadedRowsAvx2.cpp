#include "device9/raster/ShadedRowsAvx2.h"

#include "device9/paths/Paths.h"
#include "device9/raster/CoveredRun.h"
#include "device9/texture/TiledTexels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>

namespace device9 {

bool FogZeroOver(const Triangle& t)
{
    constexpr int fog = 1 + kAttrFog;
    uint32_t zero = 0;
    for (const float* p : {&t.pc[fog], &t.pdx[fog], &t.pdy[fog]}) {
        uint32_t bits;
        std::memcpy(&bits, p, 4);
        zero |= bits & 0x7FFFFFFFu; // +0 or -0
    }
    if (zero != 0)
        return false;
    constexpr float kLimit = 0x1p100f; // plane values stay below FLT_MAX
    bool small = true;
    for (int s = 1 + kAttrR; s <= 1 + kAttrB; ++s)
        small = small && std::fabs(t.pc[s]) <= kLimit && std::fabs(t.pdx[s]) <= kLimit &&
                std::fabs(t.pdy[s]) <= kLimit; // false for NaN
    return small;
}

double LayerTexelReach(const Triangle* const* layers, int layerCount, int count, int i, int width,
                       int height, int x0, int y0, int y1)
{
    const Triangle& t = *layers[i];
    const auto reachOf = [](double a, double b) {
        const double fa = __builtin_fabs(a), fb = __builtin_fabs(b);
        return fa > fb ? fa : fb;
    };
    const double fxReach = reachOf(x0 - t.minX, x0 + kTileSize + 7 - t.minX);
    const double fyReach = reachOf(y0 - t.minY, y1 - t.minY);
    double reach = 0.0;
    for (int l = 0; l < layerCount; ++l) {
        const Triangle& lt = *layers[l * count + i];
        for (int k = 0; k < 2; ++k) {
            const int slot = k == 0 ? 1 + kAttrU : 1 + kAttrV;
            const double size = k == 0 ? width : height;
            const double b = (__builtin_fabs(double(lt.pc[slot])) +
                              __builtin_fabs(double(lt.pdx[slot])) * fxReach +
                              __builtin_fabs(double(lt.pdy[slot])) * fyReach) *
                             size;
            reach = b <= reach ? reach : b;
        }
    }
    return reach;
}

namespace {

// Whether blending at alpha 0 gives back every stored byte: the stored
// channel c as a float times 1/255, turned to a byte as the kernels do.
bool ByteRoundTrips()
{
    for (int c = 0; c < 256; ++c) {
        float v = float(c) * (1.0f / 255.0f);
        v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
        if ((int32_t(v * 255.0f + 0.5f) & 0xFF) != c)
            return false;
    }
    return true;
}
const bool byteRoundTrips = ByteRoundTrips();

// One channel's blend toward a fog channel at one alpha as 16-bit integer
// steps: for every stored byte c, (((c << 8) * m) >> 16) + n) >> 8 is the
// byte the float blend gives, Byte(fog * sa + c / 255 * (1 - sa)).
struct ChannelBlend {
    uint16_t m, n;
};

bool FitChannelBlend(float fog, float sa, ChannelBlend& out)
{
    const float keep = 1.0f - sa;
    int want[256];
    for (int c = 0; c < 256; ++c) {
        float v = fog * sa + float(c) * (1.0f / 255.0f) * keep;
        v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
        want[c] = int32_t(v * 255.0f + 0.5f) & 0xFF;
    }
    // The slope is about keep; the offsets that suit every byte at a slope
    // form an interval.
    const int m0 = int(keep * 65536.0f);
    for (int d = 0; d <= 2048; ++d)
        for (const int m : {m0 - d, m0 + d}) {
            if (m < 0 || m > 65535)
                continue;
            int lo = 0, hi = 65535;
            for (int c = 0; c < 256 && lo <= hi; ++c) {
                const int t = int((int64_t(c) * 256 * m) >> 16);
                lo = std::max(lo, want[c] * 256 - t);
                hi = std::min(hi, want[c] * 256 + 255 - t);
            }
            if (lo <= hi) {
                out = ChannelBlend{uint16_t(m), uint16_t(lo)};
                return true;
            }
        }
    return false;
}

} // namespace

// Found once per thread for the fog colour and alphas last asked for.
const TwoAlphaBlend& TwoAlphaBlendFor(const float fog[3], const uint8_t alphas[2])
{
    thread_local TwoAlphaBlend blend;
    if (std::memcmp(blend.fog, fog, sizeof blend.fog) == 0 &&
        std::memcmp(blend.alphas, alphas, sizeof blend.alphas) == 0)
        return blend;
    std::memcpy(blend.fog, fog, sizeof blend.fog);
    std::memcpy(blend.alphas, alphas, sizeof blend.alphas);
    blend.fits = true;
    for (int a = 0; a < 2; ++a) {
        blend.m[a] = blend.n[a] = 0;
        const float sa = float(int32_t(alphas[a])) * (1.0f / 255.0f);
        for (int channel = 0; channel < 3; ++channel) { // fog[0] is red: lane 2
            ChannelBlend c{};
            blend.fits = blend.fits && FitChannelBlend(fog[channel], sa, c);
            blend.m[a] |= uint64_t(c.m) << (16 * (2 - channel));
            blend.n[a] |= uint64_t(c.n) << (16 * (2 - channel));
        }
    }
    return blend;
}

namespace {

// Everything between push_options and pop_options is compiled for AVX2 and
// runs only where the processor has it. It uses no library templates, whose
// shared out-of-line copies could otherwise carry AVX2 code to other callers.
#pragma GCC push_options
#pragma GCC target("avx2")

// v < 0 ? 0 : (v > 1 ? 1 : v), NaN kept: min and max return their second
// operand when the comparison fails.
inline __m256 Sat(__m256 v)
{
    return _mm256_max_ps(_mm256_setzero_ps(), _mm256_min_ps(_mm256_set1_ps(1.0f), v));
}

// int32(Sat(v) * 255 + 0.5) & 0xFF; NaN truncates to 0x80000000, masked to 0.
inline __m256i Byte(__m256 v)
{
    const __m256 scaled =
        _mm256_add_ps(_mm256_mul_ps(Sat(v), _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f));
    return _mm256_and_si256(_mm256_cvttps_epi32(scaled), _mm256_set1_epi32(0xFF));
}

// Channel `shift` of packed bytes as a float times 1/255.
inline __m256 Channel(__m256i packed, int shift)
{
    const __m256i c = _mm256_and_si256(_mm256_srl_epi32(packed, _mm_cvtsi32_si128(shift)),
                                       _mm256_set1_epi32(0xFF));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(c), _mm256_set1_ps(1.0f / 255.0f));
}

// Non-finite values become 0.
inline __m256 Finite(__m256 v)
{
    const __m256i exponent = _mm256_set1_epi32(0x7F800000);
    const __m256i bits = _mm256_and_si256(_mm256_castps_si256(v), exponent);
    const __m256i infinite = _mm256_cmpeq_epi32(bits, exponent);
    return _mm256_castsi256_ps(_mm256_andnot_si256(infinite, _mm256_castps_si256(v)));
}

// floor(v) of v clamped to +-2^24, where floats are whole numbers (v is
// not NaN). Without kClamp for v known to lie inside those bounds.
template <bool kClamp = true>
inline __m256i Floor(__m256 v)
{
    const __m256 limit = _mm256_set1_ps(float(1 << 24));
    if (kClamp)
        v = _mm256_max_ps(_mm256_min_ps(limit, v), _mm256_sub_ps(_mm256_setzero_ps(), limit));
    return _mm256_cvttps_epi32(_mm256_floor_ps(v));
}

// Texel addressing of one coordinate with a power-of-two size: wrap, mirror
// or clamp (border samples as clamp).
struct Addressing {
    enum Kind { kWrap, kMirror, kClamp } kind;
    __m256i size, sizeMask, period;
    Addressing(int32_t n, DWORD mode)
        : kind(mode == D3DTADDRESS_WRAP     ? kWrap
               : mode == D3DTADDRESS_MIRROR ? kMirror
                                            : kClamp),
          size(_mm256_set1_epi32(n)), sizeMask(_mm256_set1_epi32(n - 1)),
          period(_mm256_set1_epi32(2 * n - 1))
    {}
    __m256i operator()(__m256i i) const
    {
        return kind == kWrap ? As<kWrap>(i) : kind == kMirror ? As<kMirror>(i) : As<kClamp>(i);
    }
    // The same where the kind is known.
    template <Kind kKind>
    __m256i As(__m256i i) const
    {
        if (kKind == kWrap)
            return _mm256_and_si256(i, sizeMask);
        if (kKind == kMirror) {
            // The second half of the mirror period runs back: m ^ (2n - 1).
            const __m256i m = _mm256_and_si256(i, period);
            const __m256i firstHalf =
                _mm256_cmpeq_epi32(_mm256_and_si256(m, size), _mm256_setzero_si256());
            return _mm256_xor_si256(m, _mm256_andnot_si256(firstHalf, period));
        }
        return _mm256_min_epi32(_mm256_max_epi32(i, _mm256_setzero_si256()), sizeMask);
    }
};

// The planes a draw reads, by slot of Triangle's plane arrays; the depth
// plane z / w goes in the last.
enum PlaneSlot : int {
    kSlotW,
    kSlotR = 1 + kAttrR,
    kSlotG = 1 + kAttrG,
    kSlotB = 1 + kAttrB,
    kSlotA = 1 + kAttrA,
    kSlotFog = 1 + kAttrFog,
    kSlotU = 1 + kAttrU,
    kSlotV = 1 + kAttrV,
    kSlotZ = kPlaneSlots,
    kSlots
};

constexpr int kMaxGroups = kTileSize / 8 + 1;

// The texture's layout as the kernels address it.
struct TexelLayout {
    __m128i tileShift, widthShift;
    __m256i tileMask; // 0 when linear
};

// TiledTexels::Offset of the texel at (u, v) (finite) for the lanes of
// `pass`; the others read the first texel.
// With kKind of 0 or more, both coordinates' addressing is of that kind;
// with kInRange, u times the width and v times the height lie within
// +-2^24 on the lanes of `pass`.
template <int kKind = -1, bool kInRange = false>
inline __attribute__((always_inline)) __m256i
TexelOffset(__m256 u, __m256 v, __m256 texW, __m256 texH, const Addressing& addressU,
            const Addressing& addressV, const TexelLayout& layout, __m256i pass)
{
    const auto address = [&](const Addressing& a, __m256i i) __attribute__((always_inline))
    {
        if constexpr (kKind >= 0)
            return a.As<Addressing::Kind(kKind)>(i);
        else
            return a(i);
    };
    const __m256i iu = address(addressU, Floor<!kInRange>(_mm256_mul_ps(u, texW)));
    const __m256i jv = address(addressV, Floor<!kInRange>(_mm256_mul_ps(v, texH)));
    const __m256i rows =
        _mm256_sll_epi32(_mm256_andnot_si256(layout.tileMask, jv), layout.widthShift);
    const __m256i inTile =
        _mm256_sll_epi32(_mm256_or_si256(_mm256_andnot_si256(layout.tileMask, iu),
                                         _mm256_and_si256(jv, layout.tileMask)),
                         layout.tileShift);
    return _mm256_and_si256(
        _mm256_or_si256(_mm256_or_si256(rows, inTile), _mm256_and_si256(iu, layout.tileMask)),
        pass);
}

// The texels (or alpha code words) at the offsets of groups [gFirst, gLast]:
// scalar loads, through the palette if any, more of them in flight than
// gathers give.
template <bool kFogZero>
inline __attribute__((always_inline)) void LoadTexels(const TextureSampler& tex, const void* texels,
                                                      int gFirst, int gLast, const int32_t* offsets,
                                                      uint32_t* loaded)
{
    if (kFogZero) {
        const uint32_t* const alphaCodes = tex.alphaCodes;
        for (int i = 8 * gFirst; i < 8 * gLast + 8; i += 8)
#pragma GCC unroll 8
            for (int l = 0; l < 8; ++l)
                loaded[i + l] = alphaCodes[offsets[i + l]];
    } else if (const uint32_t* const palette = tex.palette) {
        const uint8_t* const bytes = static_cast<const uint8_t*>(texels);
        for (int i = 8 * gFirst; i < 8 * gLast + 8; i += 8)
#pragma GCC unroll 8
            for (int l = 0; l < 8; ++l)
                loaded[i + l] = palette[bytes[offsets[i + l]]];
    } else {
        const uint32_t* const words = static_cast<const uint32_t*>(texels);
        for (int i = 8 * gFirst; i < 8 * gLast + 8; i += 8)
#pragma GCC unroll 8
            for (int l = 0; l < 8; ++l)
                loaded[i + l] = words[offsets[i + l]];
    }
}

// The draw's fog colour on every lane.
struct FogColour {
    __m256 r, g, b;
};

// What the fog-zero rows know of the alpha codes: codes of 2^codeShift bits,
// codes of up to 4 bits giving the alpha (times 1/255) through a table of 16
// lanes, and, for two alphas and no diffuse alpha, each channel's blend as a
// function of the stored byte alone in integer steps where they fit.
struct AlphaCodes {
    int codeBits;
    __m256i codeMask;
    __m256 alphaLow, alphaHigh;
    bool integerBlend;
    __m256i blendM[2], blendN[2];
};

// The colour of a group of a fog-zero triangle over `old`, from the alpha
// codes in `words` from bit `bit`; `diffuseAlpha` is read with
// kAlphaModulate only.
template <bool kAlphaModulate>
inline __attribute__((always_inline)) __m256i
FogZeroColour(const AlphaCodes& codes, const FogColour& fog, __m256i words, __m256i bit, __m256 w,
              __m256 diffuseAlpha, __m256i old)
{
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 k = _mm256_set1_ps(1.0f / 255.0f);
    const int codeBits = codes.codeBits;
    const __m256i code = _mm256_and_si256(_mm256_srlv_epi32(words, bit), codes.codeMask);
    const __m256i exponent = _mm256_set1_epi32(0x7F800000);
    const __m256i nonFinite =
        _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_castps_si256(w), exponent), exponent);
    if (codes.integerBlend) {
        // Each pixel's four channels as 16-bit c << 8, two pixels of each
        // 128-bit half at a time, with the code's factors spread over the
        // same lanes.
        const __m256i zero = _mm256_setzero_si256();
        const __m256i select = _mm256_sub_epi32(zero, code);
        const __m256i selectLow = _mm256_unpacklo_epi32(select, select);
        const __m256i selectHigh = _mm256_unpackhi_epi32(select, select);
        const auto channels = [&](__m256i c, __m256i sel) {
            const __m256i m = _mm256_blendv_epi8(codes.blendM[0], codes.blendM[1], sel);
            const __m256i n = _mm256_blendv_epi8(codes.blendN[0], codes.blendN[1], sel);
            return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mulhi_epu16(c, m), n), 8);
        };
        const __m256i low = channels(_mm256_unpacklo_epi8(zero, old), selectLow);
        const __m256i high = channels(_mm256_unpackhi_epi8(zero, old), selectHigh);
        const __m256i rgb = _mm256_andnot_si256(nonFinite, _mm256_packus_epi16(low, high));
        return _mm256_or_si256(_mm256_set1_epi32(int32_t(0xFF000000u)), rgb);
    }
    __m256 sa;
    if (codeBits == 8) {
        sa = _mm256_mul_ps(_mm256_cvtepi32_ps(code), k);
    } else {
        sa = _mm256_permutevar8x32_ps(codes.alphaLow, code);
        if (codeBits == 4)
            sa = _mm256_blendv_ps(sa, _mm256_permutevar8x32_ps(codes.alphaHigh, code),
                                  _mm256_castsi256_ps(_mm256_slli_epi32(code, 28)));
    }
    if (kAlphaModulate)
        sa = _mm256_mul_ps(sa, diffuseAlpha);
    if (byteRoundTrips &&
        _mm256_movemask_ps(_mm256_cmp_ps(sa, _mm256_setzero_ps(), _CMP_EQ_OQ)) == 0xFF &&
        _mm256_testz_si256(nonFinite, nonFinite)) {
        // Transparent everywhere: fog * 0 + c * 1 is c, the bytes stay (with
        // the opaque alpha written).
        return _mm256_or_si256(old, _mm256_set1_epi32(int32_t(0xFF000000u)));
    }
    // The fogged colour is the fog colour: sr * sa below with sr = fogR.
    // Where w is not finite the fog factor is NaN, and so are the channels,
    // which Byte makes 0.
    const __m256 fogR = fog.r, fogG = fog.g, fogB = fog.b;
    const __m256 keep = _mm256_sub_ps(one, sa);
    const __m256i r =
        Byte(_mm256_add_ps(_mm256_mul_ps(fogR, sa), _mm256_mul_ps(Channel(old, 16), keep)));
    const __m256i gr =
        Byte(_mm256_add_ps(_mm256_mul_ps(fogG, sa), _mm256_mul_ps(Channel(old, 8), keep)));
    const __m256i b =
        Byte(_mm256_add_ps(_mm256_mul_ps(fogB, sa), _mm256_mul_ps(Channel(old, 0), keep)));
    const __m256i rgb = _mm256_andnot_si256(
        nonFinite,
        _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(r, 16), _mm256_slli_epi32(gr, 8)), b));
    return _mm256_or_si256(_mm256_set1_epi32(int32_t(0xFF000000u)), rgb);
}

// The fog colour's part of a fogged colour, (1 - f) * fog, per channel.
struct FogRest {
    __m256 r, g, b;
};

inline FogRest FogRestOf(const FogColour& fog, __m256 f)
{
    const __m256 rest = _mm256_sub_ps(_mm256_set1_ps(1.0f), f);
    return FogRest{_mm256_mul_ps(rest, fog.r), _mm256_mul_ps(rest, fog.g),
                   _mm256_mul_ps(rest, fog.b)};
}

// The fogged (kFog: factor f, `rest` from FogRestOf) colour of a group from
// the texel (kTextured) and the diffuse colour, over `old` with kBlend, and
// its source alpha in `sa`.
template <bool kTextured, bool kAlphaModulate, bool kFog, bool kBlend>
inline __attribute__((always_inline)) __m256i
ShadedColour(const FogRest& rest, __m256i texel, __m256 dr, __m256 dg, __m256 db, __m256 da,
             __m256 f, __m256i old, __m256& sa)
{
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 k = _mm256_set1_ps(1.0f / 255.0f);
    __m256 sr, sg, sb;
    if (kTextured) {
        sr = _mm256_mul_ps(Channel(texel, 16), dr);
        sg = _mm256_mul_ps(Channel(texel, 8), dg);
        sb = _mm256_mul_ps(Channel(texel, 0), db);
        sa = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(texel, 24)), k);
        if (kAlphaModulate)
            sa = _mm256_mul_ps(sa, da);
    } else {
        sr = dr;
        sg = dg;
        sb = db;
        sa = da;
    }
    if (kFog) {
        sr = _mm256_add_ps(_mm256_mul_ps(f, sr), rest.r);
        sg = _mm256_add_ps(_mm256_mul_ps(f, sg), rest.g);
        sb = _mm256_add_ps(_mm256_mul_ps(f, sb), rest.b);
    }
    __m256i r, gr, b;
    if (kBlend) {
        const __m256 keep = _mm256_sub_ps(one, sa);
        r = Byte(_mm256_add_ps(_mm256_mul_ps(sr, sa), _mm256_mul_ps(Channel(old, 16), keep)));
        gr = Byte(_mm256_add_ps(_mm256_mul_ps(sg, sa), _mm256_mul_ps(Channel(old, 8), keep)));
        b = Byte(_mm256_add_ps(_mm256_mul_ps(sb, sa), _mm256_mul_ps(Channel(old, 0), keep)));
    } else {
        r = Byte(sr);
        gr = Byte(sg);
        b = Byte(sb);
    }
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_set1_epi32(int32_t(0xFF000000u)), _mm256_slli_epi32(r, 16)),
        _mm256_or_si256(_mm256_slli_epi32(gr, 8), b));
}

// The planes' values c + dx * fx of each slot the draw reads, per column
// group of eight pixels from gx0 (the rows add dy * fy), and each slot's dy.
template <bool kTextured, bool kAlphaModulate, bool kFog, int kDepth, bool kFogZero>
inline __attribute__((always_inline)) void
FillColumns(const Triangle& t, int gx0, int groups, bool grey, bool alphaAsRed, bool needAlpha,
            __m256 (&column)[kSlots][kMaxGroups], float (&planeDy)[kSlots])
{
    float planeC[kSlots], planeDx[kSlots];
    for (int s = 0; s < kPlaneSlots; ++s) {
        planeC[s] = t.pc[s];
        planeDx[s] = t.pdx[s];
        planeDy[s] = t.pdy[s];
    }
    planeC[kSlotZ] = t.z.c;
    planeDx[kSlotZ] = t.z.dx;
    planeDy[kSlotZ] = t.z.dy;
    const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const auto fillColumn = [&](int s) {
        for (int g = 0; g < groups; ++g) {
            const __m256 fx =
                _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(gx0 + 8 * g - t.minX), iota));
            column[s][g] = _mm256_add_ps(_mm256_set1_ps(planeC[s]),
                                         _mm256_mul_ps(_mm256_set1_ps(planeDx[s]), fx));
        }
    };
    fillColumn(kSlotW);
    if (kFogZero) {
        // Only a modulated alpha reads the diffuse colour.
        if (kAlphaModulate)
            fillColumn(alphaAsRed ? kSlotR : kSlotA);
    } else {
        fillColumn(kSlotR);
        if (!grey) {
            fillColumn(kSlotG);
            fillColumn(kSlotB);
        }
        if (needAlpha)
            fillColumn(kSlotA);
        if (kFog)
            fillColumn(kSlotFog);
    }
    if (kTextured) {
        fillColumn(kSlotU);
        fillColumn(kSlotV);
    }
    if (kDepth == kDepthZ)
        fillColumn(kSlotZ);
}

// The alpha codes as the fog-zero rows read them (for the other rows, codes
// of 8 bits that nothing reads).
template <bool kFogZero, bool kAlphaModulate>
inline __attribute__((always_inline)) AlphaCodes AlphaCodesOf(const TextureSampler& tex,
                                                              const PixelState& ps)
{
    AlphaCodes codes;
    codes.codeBits = kFogZero ? tex.alphaBits : 8;
    codes.alphaLow = codes.alphaHigh = _mm256_setzero_ps();
    codes.integerBlend = false;
    codes.blendM[0] = codes.blendM[1] = codes.blendN[0] = codes.blendN[1] = _mm256_setzero_si256();
    const int codeBits = codes.codeBits;
    codes.codeMask = _mm256_set1_epi32((1 << codeBits) - 1);
    if (kFogZero && codeBits < 8) {
        alignas(32) float alphas[16] = {};
        for (int c = 0; c < (1 << codeBits); ++c)
            alphas[c] = float(int32_t(tex.alphaValues[c])) * (1.0f / 255.0f);
        codes.alphaLow = _mm256_load_ps(alphas);
        codes.alphaHigh = _mm256_load_ps(alphas + 8);
    }
    if (kFogZero && !kAlphaModulate && codeBits == 1) {
        const TwoAlphaBlend& fit = TwoAlphaBlendFor(ps.fogColour, tex.alphaValues);
        codes.integerBlend = fit.fits;
        for (int a = 0; a < 2; ++a) {
            codes.blendM[a] = _mm256_set1_epi64x(int64_t(fit.m[a]));
            codes.blendN[a] = _mm256_set1_epi64x(int64_t(fit.n[a]));
        }
    }
    return codes;
}

// kFogZero: a blended textured fogged draw over a triangle where FogZeroOver
// holds. Each pixel's colour is then the fog colour (or, where w is not
// finite, the NaN of the fog factor's product, which makes channels 0), so
// the texels are read from the sampler's alpha codes and the texel colour,
// the diffuse colour and the fog factor are never formed.
template <bool kTextured, bool kAlphaModulate, bool kFog, int kDepth, bool kAlphaTest,
          bool kBlend = true, bool kFogZero = false>
void ShadedRowsAvx2(const Triangle& t, const PixelState& ps, const Target& target,
                    const TileRect& rect, uint32_t& passed)
{
    static_assert(!kFogZero || (kTextured && kFog && kBlend && !kAlphaTest));
    const int x0 = t.minX > rect.x0 ? t.minX : rect.x0;
    const int x1 = t.maxX < rect.x1 - 1 ? t.maxX : rect.x1 - 1;
    const int y0 = t.minY > rect.y0 ? t.minY : rect.y0;
    const int y1 = t.maxY < rect.y1 - 1 ? t.maxY : rect.y1 - 1;
    if (x0 > x1 || y0 > y1)
        return;
    if constexpr (kTextured && kFog && kBlend && !kAlphaTest && !kFogZero) {
        if (ps.texture.alphaCodes && Enabled(Path::FogZeroRows) && FogZeroOver(t)) {
            ShadedRowsAvx2<true, kAlphaModulate, true, kDepth, false, true, true>(t, ps, target,
                                                                                  rect, passed);
            Count(Path::FogZeroRows);
            return;
        }
    }
    const bool depthWrite = kDepth != kDepthOff && ps.depthWrite;
    const auto samePlane = [&](int a, int b) {
        return std::memcmp(&t.pc[a], &t.pc[b], sizeof(float)) == 0 &&
               std::memcmp(&t.pdx[a], &t.pdx[b], sizeof(float)) == 0 &&
               std::memcmp(&t.pdy[a], &t.pdy[b], sizeof(float)) == 0;
    };
    const bool grey = samePlane(kSlotR, kSlotG) && samePlane(kSlotR, kSlotB);
    const bool alphaAsRed = samePlane(kSlotR, kSlotA);
    const bool needAlpha = (!kTextured || kAlphaModulate) && !alphaAsRed;

    // Pixels go in groups of eight from x0 rounded down to a multiple of 8
    // inside the tile: lanes outside the covered run keep their values, and
    // a group that reaches past the tile's right edge loads and stores
    // through masks, so no pixel of another tile is touched.
    const int gx0 = rect.x0 + ((x0 - rect.x0) & ~7);
    const int groups = (x1 - gx0) / 8 + 1;
    const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // c + dx * fx of each plane read, per column: the rows add dy * fy.
    __m256 column[kSlots][kMaxGroups];
    float planeDy[kSlots];
    FillColumns<kTextured, kAlphaModulate, kFog, kDepth, kFogZero>(t, gx0, groups, grey, alphaAsRed,
                                                                   needAlpha, column, planeDy);

    const TextureSampler& tex = ps.texture;
    const void* const texels = tex.tiled ? tex.tiled : static_cast<const void*>(tex.texels);
    // The alpha codes are tiled 8 x 8 whatever the colour copy's tiles.
    const int texelTileShift = kFogZero ? TiledTexels::kAlphaTileShift : tex.tileShift;
    const TexelLayout layout{
        _mm_cvtsi32_si128(tex.tiled ? texelTileShift : 0),
        _mm_cvtsi32_si128(tex.tiled ? tex.widthShift
                                    : (tex.pitch > 0 ? __builtin_ctz(unsigned(tex.pitch)) : 0)),
        _mm256_set1_epi32(tex.tiled ? (1 << texelTileShift) - 1 : 0)};
    // A code of 2^codeShift bits: element `at` is in word at >> wordShift,
    // from bit (at << codeShift) & 31.
    const AlphaCodes codes = AlphaCodesOf<kFogZero, kAlphaModulate>(tex, ps);
    const int codeBits = codes.codeBits;
    const int codeShift = codeBits == 1 ? 0 : codeBits == 2 ? 1 : codeBits == 4 ? 2 : 3;
    const __m128i wordShift = _mm_cvtsi32_si128(5 - codeShift);
    const __m128i codeShift128 = _mm_cvtsi32_si128(codeShift);
    const __m256 texW = _mm256_set1_ps(float(tex.width)), texH = _mm256_set1_ps(float(tex.height));
    const Addressing addressU(tex.width, tex.addressU), addressV(tex.height, tex.addressV);
    const __m256 wScale = _mm256_set1_ps(ps.wScale);
    const FogColour fog{_mm256_set1_ps(ps.fogColour[0]), _mm256_set1_ps(ps.fogColour[1]),
                        _mm256_set1_ps(ps.fogColour[2])};
    const __m256i alphaRef = _mm256_set1_epi32(int32_t(ps.alphaRef > 255u ? 255u : ps.alphaRef));
    const __m256 one = _mm256_set1_ps(1.0f);

    int64_t stepX[3], stepY[3], edge[3];
    EdgeFunctions(t, x0, y0, stepX, stepY, edge);
    const int n = x1 - x0 + 1;
    // Where every corner of the pixels here is inside every edge, every row
    // is covered from x0 to x1 (the edge values are linear).
    bool whole = true;
    double inverseStepX[3];
    for (int e = 0; e < 3; ++e) {
        inverseStepX[e] = stepX[e] != 0 ? 1.0 / double(stepX[e]) : 0.0;
        const int64_t right = stepX[e] * (n - 1), down = stepY[e] * (y1 - y0);
        whole = whole && edge[e] >= 0 && edge[e] + right >= 0 && edge[e] + down >= 0 &&
                edge[e] + right + down >= 0;
    }

    uint32_t count = 0;
    for (int y = y0; y <= y1; ++y) {
        int first = 0, last = n - 1;
        if (!whole)
            for (int e = 0; e < 3 && first <= last; ++e)
                CoveredRun(edge[e], stepX[e], inverseStepX[e], n, first, last);
        for (int e = 0; e < 3; ++e)
            edge[e] += stepY[e];
        if (first > last)
            continue;
        const float fy = float(y - t.minY);
        __m256 rowDy[kSlots];
        for (int s = 0; s < kSlots; ++s)
            rowDy[s] = _mm256_set1_ps(planeDy[s] * fy);
        const auto plane = [&](int s, int g) { return _mm256_add_ps(column[s][g], rowDy[s]); };
        const int lo = x0 + first, hi = x0 + last;
        const __m256i loV = _mm256_set1_epi32(lo - 1), hiV = _mm256_set1_epi32(hi + 1);
        float* const zrow = target.depth + size_t(y) * target.pitch;
        uint32_t* const crow = target.colour + size_t(y) * target.pitch;
        // Two passes over the row's groups: the depth test and the texel
        // loads of every group first, so that their cache misses overlap,
        // then the shading.
        const int gFirst = (lo - gx0) / 8, gLast = (hi - gx0) / 8;
        __m256 wAt[kMaxGroups], depthAt[kMaxGroups], zOldAt[kMaxGroups];
        __m256i passAt[kMaxGroups];
        alignas(32) int32_t offsets[8 * kMaxGroups];
        alignas(32) uint32_t loaded[8 * kMaxGroups];
        alignas(32) int32_t codeBitAt[8 * kMaxGroups];
        bool any = false;
        for (int g = gFirst; g <= gLast; ++g) {
            const int xs = gx0 + 8 * g;
            const __m256i lanesX = _mm256_add_epi32(_mm256_set1_epi32(xs), iota);
            const __m256i cover =
                _mm256_and_si256(_mm256_cmpgt_epi32(lanesX, loV), _mm256_cmpgt_epi32(hiV, lanesX));
            const __m256 w = _mm256_div_ps(one, plane(kSlotW, g));
            __m256 depth = _mm256_setzero_ps(), zOld = _mm256_setzero_ps();
            __m256i pass = cover;
            if (kDepth != kDepthOff) {
                float* const zp = zrow + xs;
                depth = kDepth == kDepthW ? Sat(_mm256_mul_ps(w, wScale)) : plane(kSlotZ, g);
                zOld = xs + 8 <= rect.x1 ? _mm256_loadu_ps(zp) : _mm256_maskload_ps(zp, cover);
                pass = _mm256_and_si256(
                    pass, _mm256_castps_si256(_mm256_cmp_ps(depth, zOld, _CMP_LE_OQ)));
            }
            wAt[g] = w;
            depthAt[g] = depth;
            zOldAt[g] = zOld;
            passAt[g] = pass;
            if (_mm256_testz_si256(pass, pass)) {
                if (kTextured) // the loads below read the first texel
                    _mm256_store_si256(reinterpret_cast<__m256i*>(offsets + 8 * g),
                                       _mm256_setzero_si256());
                continue;
            }
            any = true;
            if (!kAlphaTest)
                count +=
                    uint32_t(__builtin_popcount(_mm256_movemask_ps(_mm256_castsi256_ps(pass))));
            if (kTextured) {
                const __m256 u = Finite(_mm256_mul_ps(plane(kSlotU, g), w));
                const __m256 v = Finite(_mm256_mul_ps(plane(kSlotV, g), w));
                const __m256i at = TexelOffset(u, v, texW, texH, addressU, addressV, layout, pass);
                if (kFogZero) {
                    // The word that holds the code, and the code's first bit.
                    _mm256_store_si256(reinterpret_cast<__m256i*>(offsets + 8 * g),
                                       _mm256_srl_epi32(at, wordShift));
                    _mm256_store_si256(reinterpret_cast<__m256i*>(codeBitAt + 8 * g),
                                       _mm256_and_si256(_mm256_sll_epi32(at, codeShift128),
                                                        _mm256_set1_epi32(31)));
                } else {
                    _mm256_store_si256(reinterpret_cast<__m256i*>(offsets + 8 * g), at);
                }
            }
        }
        if (!any)
            continue;
        if (kTextured)
            LoadTexels<kFogZero>(tex, texels, gFirst, gLast, offsets, loaded);
        for (int g = gFirst; g <= gLast; ++g) {
            __m256i pass = passAt[g];
            if (_mm256_testz_si256(pass, pass))
                continue;
            const int xs = gx0 + 8 * g;
            const __m256i lanesX = _mm256_add_epi32(_mm256_set1_epi32(xs), iota);
            const __m256i cover =
                _mm256_and_si256(_mm256_cmpgt_epi32(lanesX, loV), _mm256_cmpgt_epi32(hiV, lanesX));
            const bool inside = xs + 8 <= rect.x1;
            float* const zp = zrow + xs;
            uint32_t* const cp = crow + xs;
            const __m256 w = wAt[g];
            const __m256i old =
                inside ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cp))
                       : _mm256_maskload_epi32(reinterpret_cast<const int*>(cp), cover);
            // The passing lanes take `value` (and their depth); the others
            // keep what is stored.
            const auto store = [&](__m256i value) __attribute__((always_inline))
            {
                const __m256i out = _mm256_blendv_epi8(old, value, pass);
                if (inside)
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cp), out);
                else
                    _mm256_maskstore_epi32(reinterpret_cast<int*>(cp), cover, out);
                if (depthWrite) {
                    const __m256 z =
                        _mm256_blendv_ps(zOldAt[g], depthAt[g], _mm256_castsi256_ps(pass));
                    if (inside)
                        _mm256_storeu_ps(zp, z);
                    else
                        _mm256_maskstore_ps(zp, cover, z);
                }
            };
            if constexpr (kFogZero) {
                const __m256i words =
                    _mm256_load_si256(reinterpret_cast<const __m256i*>(loaded + 8 * g));
                const __m256i bit =
                    _mm256_load_si256(reinterpret_cast<const __m256i*>(codeBitAt + 8 * g));
                __m256 diffuseAlpha = _mm256_setzero_ps();
                if (kAlphaModulate)
                    diffuseAlpha = Sat(_mm256_mul_ps(plane(alphaAsRed ? kSlotR : kSlotA, g), w));
                store(FogZeroColour<kAlphaModulate>(codes, fog, words, bit, w, diffuseAlpha, old));
                continue;
            }
            __m256i texel = _mm256_setzero_si256();
            if (kTextured)
                texel = _mm256_load_si256(reinterpret_cast<const __m256i*>(loaded + 8 * g));
            const __m256 dr = Sat(_mm256_mul_ps(plane(kSlotR, g), w));
            const __m256 dg = grey ? dr : Sat(_mm256_mul_ps(plane(kSlotG, g), w));
            const __m256 db = grey ? dr : Sat(_mm256_mul_ps(plane(kSlotB, g), w));
            __m256 da = dr;
            if (needAlpha)
                da = Sat(_mm256_mul_ps(plane(kSlotA, g), w));
            __m256 f = _mm256_setzero_ps();
            if (kFog)
                f = Sat(_mm256_mul_ps(plane(kSlotFog, g), w));
            __m256 sa;
            const __m256i value = ShadedColour<kTextured, kAlphaModulate, kFog, kBlend>(
                kFog ? FogRestOf(fog, f) : FogRest{}, texel, dr, dg, db, da, f, old, sa);
            if (kAlphaTest) {
                pass = _mm256_and_si256(pass, _mm256_cmpgt_epi32(Byte(sa), alphaRef));
                count +=
                    uint32_t(__builtin_popcount(_mm256_movemask_ps(_mm256_castsi256_ps(pass))));
            }
            store(value);
        }
    }
    passed += count;
}

// ShadedColour<true, kAlphaModulate, kFog, true> over the channels r, g, b
// (bytes in lanes), taken where `pass` is set, for grey texels, a grey
// diffuse colour dr and a grey fog colour (rest: its part (1 - f) * fog), on
// lanes where dr, f and da are numbers: the fogged colour is then the same in
// every channel and each channel's blend is at least 0 and a number, so that
// Byte's saturation at 0 and its mask change nothing.
//
// Without kMasked every lane takes the new channels (the caller keeps those
// of the lanes that do not pass). Channels equal in every lane stay equal:
// with kDistinct 2 green is red and is left alone, with 1 so is blue.
template <bool kAlphaModulate, bool kFog, bool kMasked = true, int kDistinct = 3>
inline __attribute__((always_inline)) void GreyLayer(__m256i texel, __m256 dr, __m256 da, __m256 f,
                                                     __m256 rest, __m256i pass, __m256i& r,
                                                     __m256i& g, __m256i& b)
{
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 k = _mm256_set1_ps(1.0f / 255.0f);
    __m256 s = _mm256_mul_ps(Channel(texel, 0), dr);
    __m256 sa = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(texel, 24)), k);
    if (kAlphaModulate)
        sa = _mm256_mul_ps(sa, da);
    if (kFog)
        s = _mm256_add_ps(_mm256_mul_ps(f, s), rest);
    const __m256 keep = _mm256_sub_ps(one, sa);
    const __m256 source = _mm256_mul_ps(s, sa);
    const auto blend = [&](__m256i & c) __attribute__((always_inline))
    {
        const __m256 old = _mm256_mul_ps(_mm256_cvtepi32_ps(c), k);
        const __m256 v = _mm256_min_ps(one, _mm256_add_ps(source, _mm256_mul_ps(old, keep)));
        const __m256i out = _mm256_cvttps_epi32(
            _mm256_add_ps(_mm256_mul_ps(v, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
        c = kMasked ? _mm256_blendv_epi8(c, out, pass) : out;
    };
    blend(r);
    if (kDistinct == 3)
        blend(g);
    if (kDistinct >= 2)
        blend(b);
}

// The rows of a run of layers: `layers[l * count + i]` is triangle i of
// layer l, each layer's triangles those of the first but for their texture
// coordinates (no cover masks, no lines), inside a rectangle at most a tile
// wide. 1/w, the depth, the diffuse colour and the fog factor of a pixel are
// then the same in every layer and are found once; only the texels are read
// per layer. Each pixel goes through the layers' triangles in the order the
// draws give them (layer by layer, each layer's triangles in order), with
// the colour and depth that the ones before left in registers, testing
// depth against that depth: the bytes are those of the draws one after
// another. A pixel that fails the depth test against the stored depth fails
// it in every layer (a passing write only lowers the depth), so texels are
// read only where it passes there.
template <bool kAlphaModulate, bool kFog, int kDepth>
void LayeredRowsAvx2(const Triangle* const* layers, int layerCount, int count, const PixelState& ps,
                     const Target& target, const TileRect& rect)
{
    constexpr int kGroups = kTileSize / 8; // groups of eight from rect.x0
    constexpr int kLayered = kMaxLayers * kMaxLayerTriangles;
    // The planes the layers share, as columns: c + dx * fx per group.
    enum Shared : int { kW, kR, kG, kB, kA, kF, kZ, kShared };
    const bool depthWrite = kDepth != kDepthOff && ps.depthWrite;
    const TextureSampler& tex = ps.texture;
    LayerEdges tri[kMaxLayerTriangles];
    double texelReach[kMaxLayerTriangles];
    __m256 column[kMaxLayerTriangles][kShared][kGroups];
    __m256 columnU[kLayered][kGroups], columnV[kLayered][kGroups];
    const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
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
        const int g0 = (s.x0 - rect.x0) / 8, g1 = (s.x1 - rect.x0) / 8;
        for (int g = g0; g <= g1; ++g) {
            const __m256 fx = _mm256_cvtepi32_ps(
                _mm256_add_epi32(_mm256_set1_epi32(rect.x0 + 8 * g - t.minX), iota));
            const auto fill = [&](float c, float dx) {
                return _mm256_add_ps(_mm256_set1_ps(c), _mm256_mul_ps(_mm256_set1_ps(dx), fx));
            };
            column[i][kW][g] = fill(t.pc[kSlotW], t.pdx[kSlotW]);
            if (!s.fogZero) {
                column[i][kR][g] = fill(t.pc[kSlotR], t.pdx[kSlotR]);
                column[i][kG][g] = fill(t.pc[kSlotG], t.pdx[kSlotG]);
                column[i][kB][g] = fill(t.pc[kSlotB], t.pdx[kSlotB]);
                if (kFog)
                    column[i][kF][g] = fill(t.pc[kSlotFog], t.pdx[kSlotFog]);
            }
            if (kAlphaModulate)
                column[i][kA][g] = fill(t.pc[kSlotA], t.pdx[kSlotA]);
            if (kDepth == kDepthZ)
                column[i][kZ][g] = fill(t.z.c, t.z.dx);
            for (int l = 0; l < layerCount; ++l) {
                const Triangle& lt = *layers[l * count + i];
                columnU[l * count + i][g] = fill(lt.pc[kSlotU], lt.pdx[kSlotU]);
                columnV[l * count + i][g] = fill(lt.pc[kSlotV], lt.pdx[kSlotV]);
            }
        }
        texelReach[i] = LayerTexelReach(layers, layerCount, count, i, tex.width, tex.height,
                                        rect.x0, s.y0, s.y1);
    }
    if (rowFirst > rowLast)
        return;
    const bool anyFogZero = fogZeroCount > 0;
    if (anyFogZero)
        Count(Path::FogZeroRows, uint64_t(fogZeroCount) * uint64_t(layerCount));

    const void* const texels = tex.tiled ? tex.tiled : static_cast<const void*>(tex.texels);
    const __m128i widthShift = _mm_cvtsi32_si128(
        tex.tiled ? tex.widthShift : (tex.pitch > 0 ? __builtin_ctz(unsigned(tex.pitch)) : 0));
    const TexelLayout colourLayout{_mm_cvtsi32_si128(tex.tiled ? tex.tileShift : 0), widthShift,
                                   _mm256_set1_epi32(tex.tiled ? (1 << tex.tileShift) - 1 : 0)};
    // The alpha codes are tiled 8 x 8 whatever the colour copy's tiles.
    const TexelLayout alphaLayout{
        _mm_cvtsi32_si128(tex.tiled ? TiledTexels::kAlphaTileShift : 0), widthShift,
        _mm256_set1_epi32(tex.tiled ? (1 << TiledTexels::kAlphaTileShift) - 1 : 0)};
    const AlphaCodes codes = anyFogZero ? AlphaCodesOf<true, kAlphaModulate>(tex, ps)
                                        : AlphaCodesOf<false, kAlphaModulate>(tex, ps);
    const int codeBits = codes.codeBits;
    const int codeShift = codeBits == 1 ? 0 : codeBits == 2 ? 1 : codeBits == 4 ? 2 : 3;
    const __m128i wordShift = _mm_cvtsi32_si128(5 - codeShift);
    const __m128i codeShift128 = _mm_cvtsi32_si128(codeShift);
    const __m256 texW = _mm256_set1_ps(float(tex.width)), texH = _mm256_set1_ps(float(tex.height));
    const Addressing addressU(tex.width, tex.addressU), addressV(tex.height, tex.addressV);
    // Both coordinates addressed alike, or -1: mirrored both ways, as the
    // clouds are, the offsets are found without asking which.
    const int sameAddressing = addressU.kind == addressV.kind ? addressU.kind : -1;
    const __m256 wScale = _mm256_set1_ps(ps.wScale);
    const FogColour fog{_mm256_set1_ps(ps.fogColour[0]), _mm256_set1_ps(ps.fogColour[1]),
                        _mm256_set1_ps(ps.fogColour[2])};
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256i tileEnd = _mm256_set1_epi32(rect.x1);
    // Grey texels under a grey fog colour: GreyLayer for grey triangles.
    bool greyTexels =
        tex.palette != nullptr &&
        (!kFog || (ps.fogColour[0] == ps.fogColour[1] && ps.fogColour[1] == ps.fogColour[2]));
    if (greyTexels) {
        __m256i differ = _mm256_setzero_si256();
        for (int k = 0; k < 256; k += 8) {
            const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tex.palette + k));
            const __m256i rgb = _mm256_and_si256(c, _mm256_set1_epi32(0xFFFFFF));
            const __m256i grey = _mm256_mullo_epi32(_mm256_and_si256(c, _mm256_set1_epi32(0xFF)),
                                                    _mm256_set1_epi32(0x010101));
            differ = _mm256_or_si256(differ, _mm256_xor_si256(rgb, grey));
        }
        greyTexels = _mm256_testz_si256(differ, differ);
    }

    // Per triangle and group of a row: whether any lane may pass (is
    // covered and passes against the stored depth), those lanes, 1/w, the
    // depth and what the shading shares.
    struct Pixels {
        __m256i mayPass;
        __m256 w, depth, dr, dg, db, da, f;
        FogRest rest;
        bool grey; // GreyLayer applies
    };
    Pixels at[kMaxLayerTriangles][kGroups];
    __m256 zOldAt[kGroups];
    // Per layer and triangle: the texel offsets (or alpha code words and
    // first bits) of the row's groups, then what they hold.
    alignas(32) int32_t offsets[kLayered][8 * kGroups];
    alignas(32) int32_t codeBitAt[kLayered][8 * kGroups];
    alignas(32) uint32_t loaded[kLayered][8 * kGroups];

    for (int y = rowFirst; y <= rowLast; ++y) {
        int gFirst = kGroups, gLast = -1;
        for (int i = 0; i < count; ++i) {
            LayerEdges& s = tri[i];
            if (!s.Row(y))
                continue;
            const int g0 = (s.lo - rect.x0) / 8, g1 = (s.hi - rect.x0) / 8;
            gFirst = g0 < gFirst ? g0 : gFirst;
            gLast = g1 > gLast ? g1 : gLast;
        }
        if (gFirst > gLast)
            continue;
        float* const zrow = target.depth + size_t(y) * target.pitch;
        uint32_t* const crow = target.colour + size_t(y) * target.pitch;
        if (kDepth != kDepthOff)
            for (int g = gFirst; g <= gLast; ++g) {
                const int xs = rect.x0 + 8 * g;
                const __m256i lanesX = _mm256_add_epi32(_mm256_set1_epi32(xs), iota);
                float* const zp = zrow + xs;
                zOldAt[g] = xs + 8 <= rect.x1
                                ? _mm256_loadu_ps(zp)
                                : _mm256_maskload_ps(zp, _mm256_cmpgt_epi32(tileEnd, lanesX));
            }

        // What the layers share and the texel offsets of every layer first,
        // then every load, so that their misses overlap, then the shading.
        // The triangles that may pass somewhere in each group, in order.
        int8_t groupTriangles[kGroups][kMaxLayerTriangles];
        int groupCount[kGroups] = {};
        for (int i = 0; i < count; ++i) {
            const LayerEdges& s = tri[i];
            if (s.lo > s.hi)
                continue;
            const Triangle& t = *layers[i];
            const float fy = float(y - t.minY);
            const auto rowDy = [fy](float dy) { return _mm256_set1_ps(dy * fy); };
            const __m256 dyW = rowDy(t.pdy[kSlotW]);
            __m256 dyU[kMaxLayers], dyV[kMaxLayers];
            for (int l = 0; l < layerCount; ++l) {
                dyU[l] = rowDy(layers[l * count + i]->pdy[kSlotU]);
                dyV[l] = rowDy(layers[l * count + i]->pdy[kSlotV]);
            }
            const __m256i loV = _mm256_set1_epi32(s.lo - 1), hiV = _mm256_set1_epi32(s.hi + 1);
            const TexelLayout& layout = s.fogZero ? alphaLayout : colourLayout;
            const int g0 = (s.lo - rect.x0) / 8, g1 = (s.hi - rect.x0) / 8;
            for (int g = g0; g <= g1; ++g) {
                const int xs = rect.x0 + 8 * g;
                const __m256i lanesX = _mm256_add_epi32(_mm256_set1_epi32(xs), iota);
                const __m256i cover = _mm256_and_si256(_mm256_cmpgt_epi32(lanesX, loV),
                                                       _mm256_cmpgt_epi32(hiV, lanesX));
                const __m256 w = _mm256_div_ps(one, _mm256_add_ps(column[i][kW][g], dyW));
                __m256 depth = _mm256_setzero_ps();
                __m256i pass = cover;
                if (kDepth != kDepthOff) {
                    depth = kDepth == kDepthW ? Sat(_mm256_mul_ps(w, wScale))
                                              : _mm256_add_ps(column[i][kZ][g], rowDy(t.z.dy));
                    pass = _mm256_and_si256(
                        pass, _mm256_castps_si256(_mm256_cmp_ps(depth, zOldAt[g], _CMP_LE_OQ)));
                }
                if (_mm256_testz_si256(pass, pass))
                    continue;
                groupTriangles[g][groupCount[g]++] = int8_t(i);
                Pixels& p = at[i][g];
                p.mayPass = pass;
                p.w = w;
                p.depth = depth;
                const auto shared = [&](int slot, int plane) {
                    return Sat(
                        _mm256_mul_ps(_mm256_add_ps(column[i][slot][g], rowDy(t.pdy[plane])), w));
                };
                if (kAlphaModulate)
                    p.da = shared(kA, kSlotA);
                if (!s.fogZero) {
                    p.dr = shared(kR, kSlotR);
                    p.dg = s.grey ? p.dr : shared(kG, kSlotG);
                    p.db = s.grey ? p.dr : shared(kB, kSlotB);
                    if (!kAlphaModulate)
                        p.da = p.dr;
                    p.f = kFog ? shared(kF, kSlotFog) : _mm256_setzero_ps();
                    p.rest = kFog ? FogRestOf(fog, p.f) : FogRest{};
                }
                // GreyLayer needs the lanes that may pass to be numbers.
                __m256 nan = _mm256_cmp_ps(p.dr, p.f, _CMP_UNORD_Q);
                if (kAlphaModulate)
                    nan = _mm256_or_ps(nan, _mm256_cmp_ps(p.da, p.da, _CMP_UNORD_Q));
                const __m256i nanPass = _mm256_and_si256(_mm256_castps_si256(nan), pass);
                p.grey = greyTexels && s.grey && !s.fogZero && _mm256_testz_si256(nanPass, nanPass);
                // Whether every layer's texel coordinates on the lanes that
                // may pass lie well inside Floor's clamp (and so are numbers):
                // within 2^22 (a wide margin for the planes' rounding) where
                // |1/w| is at most its largest value here.
                const __m256 keptW = _mm256_and_ps(
                    _mm256_and_ps(w, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF))),
                    _mm256_castsi256_ps(pass));
                const __m256i nanW =
                    _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(w, w, _CMP_UNORD_Q)), pass);
                __m256 most = _mm256_max_ps(keptW, _mm256_permute2f128_ps(keptW, keptW, 1));
                most = _mm256_max_ps(most, _mm256_shuffle_ps(most, most, 0x4E));
                most = _mm256_max_ps(most, _mm256_shuffle_ps(most, most, 0xB1));
                const bool inRange = _mm256_testz_si256(nanW, nanW) &&
                                     texelReach[i] * double(_mm256_cvtss_f32(most)) < 0x1p22;
                // Every layer's offsets, for the addressing and the copy
                // the texels come from.
                const auto offsetsOf = [&]<int kKind, bool kFogZero, bool kInRange = false>()
                    __attribute__((always_inline))
                {
                    for (int l = 0; l < layerCount; ++l) {
                        const int li = l * count + i;
                        __m256 u = _mm256_mul_ps(_mm256_add_ps(columnU[li][g], dyU[l]), w);
                        __m256 v = _mm256_mul_ps(_mm256_add_ps(columnV[li][g], dyV[l]), w);
                        if (!kInRange) {
                            u = Finite(u);
                            v = Finite(v);
                        }
                        const __m256i offset = TexelOffset<kKind, kInRange>(
                            u, v, texW, texH, addressU, addressV, layout, pass);
                        int32_t* const to = offsets[li] + 8 * g;
                        if (kFogZero) {
                            _mm256_store_si256(reinterpret_cast<__m256i*>(to),
                                               _mm256_srl_epi32(offset, wordShift));
                            _mm256_store_si256(
                                reinterpret_cast<__m256i*>(codeBitAt[li] + 8 * g),
                                _mm256_and_si256(_mm256_sll_epi32(offset, codeShift128),
                                                 _mm256_set1_epi32(31)));
                        } else {
                            _mm256_store_si256(reinterpret_cast<__m256i*>(to), offset);
                        }
                    }
                };
                constexpr int kMirror = Addressing::kMirror;
                const bool mirror = sameAddressing == kMirror;
                if (s.fogZero) {
                    if (mirror && inRange)
                        offsetsOf.template operator()<kMirror, true, true>();
                    else if (mirror)
                        offsetsOf.template operator()<kMirror, true>();
                    else
                        offsetsOf.template operator()<-1, true>();
                } else if (mirror && inRange) {
                    offsetsOf.template operator()<kMirror, false, true>();
                } else if (mirror) {
                    offsetsOf.template operator()<kMirror, false>();
                } else {
                    offsetsOf.template operator()<-1, false>();
                }
            }
        }
        for (int g = gFirst; g <= gLast; ++g)
            for (int n = 0; n < groupCount[g]; ++n) {
                const int i = groupTriangles[g][n];
                // Eight loads at a time, written out: the compiler keeps a
                // loop of them rolled.
                const auto load = [&](auto read) __attribute__((always_inline))
                {
                    for (int l = 0; l < layerCount; ++l) {
                        const int32_t* const from = offsets[l * count + i] + 8 * g;
                        uint32_t* const to = loaded[l * count + i] + 8 * g;
                        to[0] = read(from[0]);
                        to[1] = read(from[1]);
                        to[2] = read(from[2]);
                        to[3] = read(from[3]);
                        to[4] = read(from[4]);
                        to[5] = read(from[5]);
                        to[6] = read(from[6]);
                        to[7] = read(from[7]);
                    }
                };
                if (tri[i].fogZero) {
                    load([&](int32_t at) { return tex.alphaCodes[at]; });
                } else if (const uint32_t* const palette = tex.palette) {
                    const uint8_t* const bytes = static_cast<const uint8_t*>(texels);
                    load([&](int32_t at) { return palette[bytes[at]]; });
                } else {
                    const uint32_t* const words = static_cast<const uint32_t*>(texels);
                    load([&](int32_t at) { return words[at]; });
                }
            }

        for (int g = gFirst; g <= gLast; ++g) {
            const int8_t* const triangles = groupTriangles[g];
            const int touching = groupCount[g];
            if (touching == 0)
                continue;
            const int xs = rect.x0 + 8 * g;
            const bool inside = xs + 8 <= rect.x1;
            const __m256i inTile =
                _mm256_cmpgt_epi32(tileEnd, _mm256_add_epi32(_mm256_set1_epi32(xs), iota));
            uint32_t* const cp = crow + xs;
            float* const zp = zrow + xs;
            __m256i colour = inside
                                 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cp))
                                 : _mm256_maskload_epi32(reinterpret_cast<const int*>(cp), inTile);
            __m256 z = zOldAt[g];
            // Layer li (of triangle i) blended over `colour` where `pass` holds.
            const auto blendLayer = [&](int li, int i, const Pixels& p, __m256i pass)
                __attribute__((always_inline))
            {
                const __m256i words =
                    _mm256_load_si256(reinterpret_cast<const __m256i*>(loaded[li] + 8 * g));
                __m256i value;
                if (tri[i].fogZero) {
                    const __m256i bit =
                        _mm256_load_si256(reinterpret_cast<const __m256i*>(codeBitAt[li] + 8 * g));
                    value =
                        FogZeroColour<kAlphaModulate>(codes, fog, words, bit, p.w, p.da, colour);
                } else {
                    __m256 sa;
                    value = ShadedColour<true, kAlphaModulate, kFog, true>(
                        p.rest, words, p.dr, p.dg, p.db, p.da, p.f, colour, sa);
                }
                colour = _mm256_blendv_epi8(colour, value, pass);
            };
            // The lanes of layer li (of triangle i, at p) that pass: after
            // the first, each is tested against the depth the layers before
            // it left.
            const auto depthPass = [&](int li, const Pixels& p) __attribute__((always_inline))
            {
                __m256i pass = p.mayPass;
                if (kDepth != kDepthOff && li > 0)
                    pass = _mm256_and_si256(
                        pass, _mm256_castps_si256(_mm256_cmp_ps(p.depth, z, _CMP_LE_OQ)));
                return pass;
            };
            bool grey = true;
            for (int n = 0; n < touching; ++n)
                grey = grey && at[triangles[n]][g].grey;
            if (grey) {
                // The channels as bytes in lanes from layer to layer.
                const __m256i byte = _mm256_set1_epi32(0xFF);
                __m256i r = _mm256_and_si256(_mm256_srli_epi32(colour, 16), byte);
                __m256i gr = _mm256_and_si256(_mm256_srli_epi32(colour, 8), byte);
                __m256i b = _mm256_and_si256(colour, byte);
                __m256i written = _mm256_setzero_si256();
                if (touching == 1) {
                    // One triangle: the lanes that pass against the stored
                    // depth pass in every layer (their depth is a number
                    // and stays the lowest), and only theirs are kept.
                    const int i = triangles[0];
                    const Pixels& p = at[i][g];
                    const auto chain = [&]<int kDistinct>() __attribute__((always_inline))
                    {
                        for (int l = 0; l < layerCount; ++l) {
                            const __m256i texel = _mm256_load_si256(
                                reinterpret_cast<const __m256i*>(loaded[l * count + i] + 8 * g));
                            GreyLayer<kAlphaModulate, kFog, false, kDistinct>(
                                texel, p.dr, p.da, p.f, p.rest.r, p.mayPass, r, gr, b);
                        }
                    };
                    // Where the lanes kept hold grey (or red equal to
                    // green), fewer channels are blended.
                    const __m256i other = _mm256_xor_si256(p.mayPass, _mm256_set1_epi32(-1));
                    const __m256i all = _mm256_set1_epi32(-1);
                    const bool redGreen =
                        _mm256_testc_si256(_mm256_or_si256(_mm256_cmpeq_epi32(r, gr), other), all);
                    const bool greenBlue =
                        _mm256_testc_si256(_mm256_or_si256(_mm256_cmpeq_epi32(gr, b), other), all);
                    if (redGreen && greenBlue) {
                        chain.template operator()<1>();
                        b = r;
                    } else if (redGreen) {
                        chain.template operator()<2>();
                    } else {
                        chain.template operator()<3>();
                    }
                    if (redGreen)
                        gr = r;
                    written = p.mayPass;
                    if (depthWrite)
                        z = _mm256_blendv_ps(z, p.depth, _mm256_castsi256_ps(written));
                }
                for (int l = 0; l < layerCount && touching > 1; ++l)
                    for (int n = 0; n < touching; ++n) {
                        const int i = triangles[n];
                        const Pixels& p = at[i][g];
                        const int li = l * count + i;
                        const __m256i pass = depthPass(li, p);
                        const __m256i texel =
                            _mm256_load_si256(reinterpret_cast<const __m256i*>(loaded[li] + 8 * g));
                        GreyLayer<kAlphaModulate, kFog>(texel, p.dr, p.da, p.f, p.rest.r, pass, r,
                                                        gr, b);
                        written = _mm256_or_si256(written, pass);
                        if (depthWrite)
                            z = _mm256_blendv_ps(z, p.depth, _mm256_castsi256_ps(pass));
                    }
                const __m256i value =
                    _mm256_or_si256(_mm256_or_si256(_mm256_set1_epi32(int32_t(0xFF000000u)),
                                                    _mm256_slli_epi32(r, 16)),
                                    _mm256_or_si256(_mm256_slli_epi32(gr, 8), b));
                colour = _mm256_blendv_epi8(colour, value, written);
            }
            if (!grey && touching == 1) {
                // As above, the same lanes in every layer.
                const int i = triangles[0];
                const Pixels& p = at[i][g];
                const __m256i pass = p.mayPass;
                for (int l = 0; l < layerCount; ++l) {
                    const int li = l * count + i;
                    blendLayer(li, i, p, pass);
                }
                if (depthWrite)
                    z = _mm256_blendv_ps(z, p.depth, _mm256_castsi256_ps(pass));
            }
            for (int l = 0; l < layerCount && !grey && touching > 1; ++l)
                for (int n = 0; n < touching; ++n) {
                    const int i = triangles[n];
                    const Pixels& p = at[i][g];
                    const int li = l * count + i;
                    const __m256i pass = depthPass(li, p);
                    blendLayer(li, i, p, pass);
                    if (depthWrite)
                        z = _mm256_blendv_ps(z, p.depth, _mm256_castsi256_ps(pass));
                }
            if (inside)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(cp), colour);
            else
                _mm256_maskstore_epi32(reinterpret_cast<int*>(cp), inTile, colour);
            if (depthWrite) {
                if (inside)
                    _mm256_storeu_ps(zp, z);
                else
                    _mm256_maskstore_ps(zp, inTile, z);
            }
        }
    }
}

#pragma GCC pop_options

template <bool kTextured, bool kAlphaModulate, bool kFog>
ShadedKernel ChooseKernelByDepth(int depth, bool alphaTest)
{
    if (alphaTest)
        return kTextured && !kFog && depth == kDepthOff
                   ? ShadedRowsAvx2<kTextured, kAlphaModulate, false, kDepthOff, true>
                   : nullptr;
    switch (depth) {
    case kDepthZ:
        return ShadedRowsAvx2<kTextured, kAlphaModulate, kFog, kDepthZ, false>;
    case kDepthW:
        return ShadedRowsAvx2<kTextured, kAlphaModulate, kFog, kDepthW, false>;
    default:
        return ShadedRowsAvx2<kTextured, kAlphaModulate, kFog, kDepthOff, false>;
    }
}

template <bool kTextured, bool kAlphaModulate>
ShadedKernel ChooseKernelByFog(bool fog, int depth, bool alphaTest)
{
    return fog ? ChooseKernelByDepth<kTextured, kAlphaModulate, true>(depth, alphaTest)
               : ChooseKernelByDepth<kTextured, kAlphaModulate, false>(depth, alphaTest);
}

} // namespace

ShadedKernel ChooseOpaqueTexturedKernel(bool fog, int depth)
{
    switch (depth) {
    case kDepthZ:
        return fog ? static_cast<ShadedKernel>(
                         ShadedRowsAvx2<true, false, true, kDepthZ, false, false>)
                   : ShadedRowsAvx2<true, false, false, kDepthZ, false, false>;
    case kDepthW:
        return fog ? static_cast<ShadedKernel>(
                         ShadedRowsAvx2<true, false, true, kDepthW, false, false>)
                   : ShadedRowsAvx2<true, false, false, kDepthW, false, false>;
    default:
        return fog ? static_cast<ShadedKernel>(
                         ShadedRowsAvx2<true, false, true, kDepthOff, false, false>)
                   : ShadedRowsAvx2<true, false, false, kDepthOff, false, false>;
    }
}

ShadedKernel ChooseBlendedKernel(bool textured, bool alphaModulate, bool fog, int depth,
                                 bool alphaTest)
{
    if (!textured)
        return alphaTest ? nullptr : ChooseKernelByFog<false, false>(fog, depth, false);
    return alphaModulate ? ChooseKernelByFog<true, true>(fog, depth, alphaTest)
                         : ChooseKernelByFog<true, false>(fog, depth, alphaTest);
}

LayeredKernel ChooseLayeredKernel(bool alphaModulate, bool fog, int depth)
{
    const int at = depth == kDepthZ ? 1 : depth == kDepthW ? 2 : 0;
    static const LayeredKernel kernels[2][2][3] = {
        {{LayeredRowsAvx2<false, false, kDepthOff>, LayeredRowsAvx2<false, false, kDepthZ>,
          LayeredRowsAvx2<false, false, kDepthW>},
         {LayeredRowsAvx2<false, true, kDepthOff>, LayeredRowsAvx2<false, true, kDepthZ>,
          LayeredRowsAvx2<false, true, kDepthW>}},
        {{LayeredRowsAvx2<true, false, kDepthOff>, LayeredRowsAvx2<true, false, kDepthZ>,
          LayeredRowsAvx2<true, false, kDepthW>},
         {LayeredRowsAvx2<true, true, kDepthOff>, LayeredRowsAvx2<true, true, kDepthZ>,
          LayeredRowsAvx2<true, true, kDepthW>}}};
    return kernels[alphaModulate][fog][at];
}

} // namespace device9
