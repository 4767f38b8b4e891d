// The shaded row paths, portable and with the AVX2 kernels: blended draws
// and opaque textured ones, row by row.

#include "device9/paths/Paths.h"
#include "device9/raster/CoveredRun.h"
#include "device9/raster/RowPaths.h"
#include "device9/raster/ShadedRowsAvx2.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace device9 {

namespace {

// The shaded row paths: draws whose colour comes out of the texture stage and
// the blend, where the untextured row paths write the interpolated colour.
// Blended draws: source alpha over an opaque target (SRCALPHA /
// INVSRCALPHA, every channel written), the colour either the diffuse colour
// or the point-sampled texel times diffuse, optionally fogged; depth tested
// LESSEQUAL against z or w, or not tested; textured ones also alpha tested
// GREATER without depth test. The clouds, the sun, the water surface, screen
// text and sprites. Each row's covered run comes from its edge values; the
// run then goes through passes that the compiler vectorises (1/w and the
// depth test; the texel addresses; the diffuse colour and fog; the shading,
// alpha test and blending), with the texel loads in a loop of their own so
// that their cache misses overlap. Every value is computed as PixelRunner
// computes it, so the pictures are those of the general path. Opaque
// textured draws (kBlend false: texture times diffuse written as it is) go
// through the same passes without the blend.

// Texel addressing of one coordinate for the row passes: power-of-two size,
// wrap, mirror or clamp (border samples as clamp), the three chosen by masks
// (0 or -1) so that the loop has no branches.
struct RowAddressing {
    int32_t size, wrap, mirror, clamp;
    explicit RowAddressing(int32_t size, DWORD mode)
        : size(size), wrap(mode == D3DTADDRESS_WRAP ? -1 : 0),
          mirror(mode == D3DTADDRESS_MIRROR ? -1 : 0), clamp(~(wrap | mirror))
    {}
    // AddressIndex of the floored texel coordinate `i` (within +-2^24).
    int32_t operator()(int32_t i) const
    {
        // i & (2 * size - 1) is the remainder of the mirror period; its
        // second half runs back: 2 * size - 1 - m, which is m ^ (2 * size - 1).
        const int32_t period = 2 * size - 1;
        const int32_t m = i & period;
        const int32_t mirrored = m ^ (-int32_t((m & size) != 0) & period);
        const int32_t wrapped = i & (size - 1);
        const int32_t clamped = std::min(std::max(i, 0), size - 1);
        return (wrapped & wrap) | (mirrored & mirror) | (clamped & clamp);
    }
};

inline int32_t RowFloor(float v)
{
    // TexelFloor for the row passes (v is not NaN): v clamped to +-2^24,
    // where floats are whole numbers and fit an int32, then floored through
    // truncation.
    constexpr float kLimit = 1 << 24;
    v = std::max(-kLimit, std::min(v, kLimit));
    const int32_t t = int32_t(v);
    return t - int32_t(float(t) > v);
}

inline bool RowFinite(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return (bits & 0x7F800000u) != 0x7F800000u;
}

// What the shaded rows read of a triangle and its draw.
struct ShadedPlanes {
    bool depthWrite;
    float wScale;
    float fogR, fogG, fogB;
    uint32_t alphaRef;
    // Planes with the same coefficients give the same values: a grey (often
    // white) diffuse colour is interpolated once.
    bool grey, alphaAsRed;
    Plane iw, pz, pr, pg, pb, pa, pf, pu, pv;
    // Texel offsets as TiledTexels lays them out; the linear texels are the
    // case of 1 x 1 tiles, a power-of-two pitch wide.
    const uint32_t* palette;
    const uint8_t* indices;
    const uint32_t* texels;
    int tileShift, widthShift;
    int32_t tileMask;
    float texWf, texHf;
    RowAddressing addressU, addressV;

    ShadedPlanes(const Triangle& t, const PixelState& ps, int depth)
        : depthWrite(depth != kDepthOff && ps.depthWrite), wScale(ps.wScale), fogR(ps.fogColour[0]),
          fogG(ps.fogColour[1]), fogB(ps.fogColour[2]), alphaRef(ps.alphaRef),
          grey(SamePlane(t, 1 + kAttrR, 1 + kAttrG) && SamePlane(t, 1 + kAttrR, 1 + kAttrB)),
          alphaAsRed(SamePlane(t, 1 + kAttrR, 1 + kAttrA)), iw(t.P(0)), pz(t.z),
          pr(t.P(1 + kAttrR)), pg(t.P(1 + kAttrG)), pb(t.P(1 + kAttrB)), pa(t.P(1 + kAttrA)),
          pf(t.P(1 + kAttrFog)), pu(t.P(1 + kAttrU)), pv(t.P(1 + kAttrV)),
          palette(ps.texture.palette), indices(static_cast<const uint8_t*>(ps.texture.tiled)),
          texels(ps.texture.tiled ? static_cast<const uint32_t*>(ps.texture.tiled)
                                  : ps.texture.texels),
          tileShift(ps.texture.tiled ? ps.texture.tileShift : 0),
          widthShift(ps.texture.tiled       ? ps.texture.widthShift
                     : ps.texture.pitch > 0 ? __builtin_ctz(unsigned(ps.texture.pitch))
                                            : 0),
          tileMask((1 << tileShift) - 1), texWf(float(ps.texture.width)),
          texHf(float(ps.texture.height)), addressU(ps.texture.width, ps.texture.addressU),
          addressV(ps.texture.height, ps.texture.addressV)
    {}

    static bool SamePlane(const Triangle& t, int a, int b)
    {
        return std::memcmp(&t.pc[a], &t.pc[b], sizeof(float)) == 0 &&
               std::memcmp(&t.pdx[a], &t.pdx[b], sizeof(float)) == 0 &&
               std::memcmp(&t.pdy[a], &t.pdy[b], sizeof(float)) == 0;
    }
};

// One row's covered run [first, last] of a triangle through the passes the
// compiler vectorises, in the order that lets their loads overlap: 1/w and
// the depth test, the texel addresses, the diffuse colour and fog, the texel
// loads, then the shading, alpha test, blending and the stores.
template <bool kTextured, bool kAlphaModulate, bool kFog, int kDepth, bool kAlphaTest, bool kBlend>
struct ShadedRun {
    const ShadedPlanes& p;
    float fx0, fy;
    int first, last;
    float* zrow;
    uint32_t* crow;
    alignas(32) float depthAt[kTileSize], wAt[kTileSize];
    alignas(32) int32_t pass[kTileSize];
    alignas(32) int32_t texelAt[kTileSize];
    alignas(32) float diffuseR[kTileSize], diffuseG[kTileSize], diffuseB[kTileSize],
        diffuseA[kTileSize], fogAt[kTileSize];
    alignas(32) uint32_t texel[kTileSize];
    alignas(32) uint32_t out[kTileSize];

    ShadedRun(const ShadedPlanes& p, float fx0, float fy, int first, int last, float* zrow,
              uint32_t* crow)
        : p(p), fx0(fx0), fy(fy), first(first), last(last), zrow(zrow), crow(crow)
    {}

    // The pixels that pass the depth test and their count.
    inline __attribute__((always_inline)) int32_t DepthTest()
    {
        const Plane &iw = p.iw, &pz = p.pz;
        int32_t rowPass = 0;
        for (int i = first; i <= last; ++i) {
            const float fx = fx0 + float(i);
            const float w = 1.0f / (iw.c + iw.dx * fx + iw.dy * fy);
            float depth = 0.0f;
            if (kDepth == kDepthW) {
                const float q = w * p.wScale;
                depth = q < 0.0f ? 0.0f : (q > 1.0f ? 1.0f : q);
            } else if (kDepth == kDepthZ) {
                depth = pz.c + pz.dx * fx + pz.dy * fy;
            }
            const bool passes = kDepth == kDepthOff || depth <= zrow[i];
            pass[i] = int32_t(passes);
            rowPass += int32_t(passes);
            depthAt[i] = depth;
            wAt[i] = w;
        }
        return rowPass;
    }

    inline __attribute__((always_inline)) void TexelOffsets()
    {
        const Plane &pu = p.pu, &pv = p.pv;
        const int32_t tileMask = p.tileMask;
        for (int i = first; i <= last; ++i) {
            const float fx = fx0 + float(i);
            const float w = wAt[i];
            float u = (pu.c + pu.dx * fx + pu.dy * fy) * w;
            float v = (pv.c + pv.dx * fx + pv.dy * fy) * w;
            u = RowFinite(u) ? u : 0.0f;
            v = RowFinite(v) ? v : 0.0f;
            const int32_t iu = p.addressU(RowFloor(u * p.texWf));
            const int32_t jv = p.addressV(RowFloor(v * p.texHf));
            const int32_t at = (jv & ~tileMask) << p.widthShift |
                               ((iu & ~tileMask) | (jv & tileMask)) << p.tileShift |
                               (iu & tileMask);
            // Pixels that failed the depth test load the first texel,
            // which stays in the cache, in place of a likely miss.
            texelAt[i] = at & -pass[i];
        }
    }

    // The diffuse colour and the fog factor, between the texel offsets and
    // the texel loads: a load of one offset right after the vector store
    // that holds it would wait for the store.
    inline __attribute__((always_inline)) void DiffuseAndFog()
    {
        const Plane &pr = p.pr, &pg = p.pg, &pb = p.pb, &pa = p.pa, &pf = p.pf;
        for (int i = first; i <= last; ++i) {
            const float fx = fx0 + float(i);
            const float w = wAt[i];
            diffuseR[i] = Sat((pr.c + pr.dx * fx + pr.dy * fy) * w);
            if (kFog)
                fogAt[i] = Sat((pf.c + pf.dx * fx + pf.dy * fy) * w);
        }
        if (!p.grey) {
            for (int i = first; i <= last; ++i) {
                const float fx = fx0 + float(i);
                const float w = wAt[i];
                diffuseG[i] = Sat((pg.c + pg.dx * fx + pg.dy * fy) * w);
                diffuseB[i] = Sat((pb.c + pb.dx * fx + pb.dy * fy) * w);
            }
        }
        if ((!kTextured || kAlphaModulate) && !p.alphaAsRed) {
            for (int i = first; i <= last; ++i) {
                const float fx = fx0 + float(i);
                diffuseA[i] = Sat((pa.c + pa.dx * fx + pa.dy * fy) * wAt[i]);
            }
        }
    }

    inline __attribute__((always_inline)) void LoadTexels()
    {
        if (p.palette)
            for (int i = first; i <= last; ++i)
                texel[i] = p.palette[p.indices[texelAt[i]]];
        else
            for (int i = first; i <= last; ++i)
                texel[i] = p.texels[texelAt[i]];
    }

    // The colours of the run, written where they pass; the pixels that
    // passed the alpha test as well.
    inline __attribute__((always_inline)) int32_t ShadeAndStore()
    {
        constexpr float k = 1.0f / 255.0f;
        const float* const dG = p.grey ? diffuseR : diffuseG;
        const float* const dB = p.grey ? diffuseR : diffuseB;
        const float* const dA = p.alphaAsRed ? diffuseR : diffuseA;
        const float fogR = p.fogR, fogG = p.fogG, fogB = p.fogB;
        const uint32_t alphaRef = p.alphaRef;
        int32_t rowKept = 0;
        for (int i = first; i <= last; ++i) {
            const float dr = diffuseR[i], dg = dG[i], db = dB[i];
            float sr, sg, sb, sa;
            if (kTextured) {
                const uint32_t tx = texel[i];
                sr = float(int32_t((tx >> 16) & 0xFF)) * k * dr;
                sg = float(int32_t((tx >> 8) & 0xFF)) * k * dg;
                sb = float(int32_t(tx & 0xFF)) * k * db;
                sa = float(int32_t(tx >> 24)) * k;
                if (kAlphaModulate)
                    sa = sa * dA[i];
            } else {
                sr = dr;
                sg = dg;
                sb = db;
                sa = dA[i];
            }
            if (kFog) {
                const float f = fogAt[i];
                sr = f * sr + (1.0f - f) * fogR;
                sg = f * sg + (1.0f - f) * fogG;
                sb = f * sb + (1.0f - f) * fogB;
            }
            const uint32_t old = crow[i];
            const float cr = float(int32_t((old >> 16) & 0xFF)) * k,
                        cg = float(int32_t((old >> 8) & 0xFF)) * k,
                        cb = float(int32_t(old & 0xFF)) * k;
            const float keep = 1.0f - sa;
            const uint32_t value = kBlend ? 0xFF000000u |
                                                uint32_t(RowByte(sr * sa + cr * keep)) << 16 |
                                                uint32_t(RowByte(sg * sa + cg * keep)) << 8 |
                                                uint32_t(RowByte(sb * sa + cb * keep))
                                          : 0xFF000000u | uint32_t(RowByte(sr)) << 16 |
                                                uint32_t(RowByte(sg)) << 8 | uint32_t(RowByte(sb));
            if (kAlphaTest) {
                // GREATER against the reference, on the alpha as a byte.
                pass[i] &= int32_t(uint32_t(RowByte(sa)) > alphaRef);
                rowKept += pass[i];
            }
            out[i] = pass[i] ? value : old;
        }
        for (int i = first; i <= last; ++i)
            crow[i] = out[i];
        if (p.depthWrite)
            for (int i = first; i <= last; ++i)
                zrow[i] = pass[i] ? depthAt[i] : zrow[i];
        return rowKept;
    }
};

template <bool kTextured, bool kAlphaModulate, bool kFog, int kDepth, bool kAlphaTest,
          bool kBlend = true>
inline __attribute__((always_inline)) void
RasteriseShadedBody(const Triangle& t, PixelRunner& runner, const TileRect& rect)
{
    const PixelState& ps = runner.ps;
    const Target& target = runner.target;
    const int x0 = std::max<int>(t.minX, rect.x0), x1 = std::min<int>(t.maxX, rect.x1 - 1);
    const int y0 = std::max<int>(t.minY, rect.y0), y1 = std::min<int>(t.maxY, rect.y1 - 1);
    if (x0 > x1 || y0 > y1)
        return;
    if (t.cover) {
        RasteriseTriangle(t, runner, rect);
        return;
    }
    const ShadedPlanes planes(t, ps, kDepth);

    int64_t stepX[3], stepY[3], row[3];
    EdgeFunctions(t, x0, y0, stepX, stepY, row);
    const int n = x1 - x0 + 1; // at most a tile's width
    const float fx0 = float(x0 - t.minX);
    uint32_t count = 0;
    int64_t edge[3] = {row[0], row[1], row[2]};
    double inverseStepX[3];
    for (int e = 0; e < 3; ++e)
        inverseStepX[e] = stepX[e] != 0 ? 1.0 / double(stepX[e]) : 0.0;
    for (int y = y0; y <= y1; ++y) {
        const float fy = float(y - t.minY);
        float* zrow = target.depth + size_t(y) * target.pitch + x0;
        uint32_t* crow = target.colour + size_t(y) * target.pitch + x0;
        // The covered pixels of a row are one run [first, last] (the
        // triangle is convex): the later passes see only those.
        int first = 0, last = n - 1;
        for (int e = 0; e < 3 && first <= last; ++e)
            CoveredRun(edge[e], stepX[e], inverseStepX[e], n, first, last);
        for (int e = 0; e < 3; ++e)
            edge[e] += stepY[e];
        if (first > last)
            continue;
        ShadedRun<kTextured, kAlphaModulate, kFog, kDepth, kAlphaTest, kBlend> run(
            planes, fx0, fy, first, last, zrow, crow);
        const int32_t rowPass = run.DepthTest();
        if (rowPass == 0)
            continue;
        if (!kAlphaTest)
            count += uint32_t(rowPass);
        if (kTextured)
            run.TexelOffsets();
        run.DiffuseAndFog();
        if (kTextured)
            run.LoadTexels();
        count += uint32_t(run.ShadeAndStore());
    }
    runner.passed += count;
}

// The same body compiled for the baseline and for AVX2, chosen at run time.
template <bool kTextured, bool kAlphaModulate, bool kFog, int kDepth, bool kAlphaTest, bool kBlend>
void RasteriseShaded(const Triangle& t, PixelRunner& runner, const TileRect& rect)
{
    RasteriseShadedBody<kTextured, kAlphaModulate, kFog, kDepth, kAlphaTest, kBlend>(t, runner,
                                                                                     rect);
}

// With AVX2 the rows go through the kernels written out for it (ShadedRowsAvx2),
// small triangles through the general path as above.
template <bool kTextured, bool kAlphaModulate, bool kFog, int kDepth, bool kAlphaTest, bool kBlend>
__attribute__((target("avx2"))) void RasteriseShadedAvx2(const Triangle& t, PixelRunner& runner,
                                                         const TileRect& rect)
{
    static const ShadedKernel rows =
        kBlend ? ChooseBlendedKernel(kTextured, kAlphaModulate, kFog, kDepth, kAlphaTest)
               : ChooseOpaqueTexturedKernel(kFog, kDepth);
    if (t.cover || !rows) {
        RasteriseShadedBody<kTextured, kAlphaModulate, kFog, kDepth, kAlphaTest, kBlend>(t, runner,
                                                                                         rect);
        return;
    }
    rows(t, runner.ps, runner.target, rect, runner.passed);
    Count(kBlend ? Path::BlendedRowsAvx2 : Path::OpaqueTexturedRowsAvx2);
}

template <bool kTextured, bool kAlphaModulate, bool kFog, int kDepth, bool kAlphaTest = false,
          bool kBlend = true>
ShadedFunction ChooseShadedBuild()
{
    return Enabled(kBlend ? Path::BlendedRowsAvx2 : Path::OpaqueTexturedRowsAvx2)
               ? RasteriseShadedAvx2<kTextured, kAlphaModulate, kFog, kDepth, kAlphaTest, kBlend>
               : RasteriseShaded<kTextured, kAlphaModulate, kFog, kDepth, kAlphaTest, kBlend>;
}

template <bool kTextured, bool kAlphaModulate>
ShadedFunction ChooseBlendedRows(const PixelState& ps)
{
    if (ps.alphaTest) {
        // Screen text and sprites: textured, alpha tested GREATER, no
        // depth test, no fog.
        if (!kTextured || ps.alphaFunc != D3DCMP_GREATER || ps.depthTest || ps.fog)
            return nullptr;
        return ChooseShadedBuild<kTextured, kAlphaModulate, false, kDepthOff, true>();
    }
    if (!ps.depthTest)
        return ps.fog ? ChooseShadedBuild<kTextured, kAlphaModulate, true, kDepthOff>()
                      : ChooseShadedBuild<kTextured, kAlphaModulate, false, kDepthOff>();
    if (ps.useW)
        return ps.fog ? ChooseShadedBuild<kTextured, kAlphaModulate, true, kDepthW>()
                      : ChooseShadedBuild<kTextured, kAlphaModulate, false, kDepthW>();
    return ps.fog ? ChooseShadedBuild<kTextured, kAlphaModulate, true, kDepthZ>()
                  : ChooseShadedBuild<kTextured, kAlphaModulate, false, kDepthZ>();
}

// The row path of an opaque textured draw: texture times diffuse colour,
// optionally fogged, no alpha test.
ShadedFunction ChooseOpaqueTexturedRows(const PixelState& ps)
{
    if (ps.alphaTest)
        return nullptr;
    if (!ps.depthTest)
        return ps.fog ? ChooseShadedBuild<true, false, true, kDepthOff, false, false>()
                      : ChooseShadedBuild<true, false, false, kDepthOff, false, false>();
    if (ps.useW)
        return ps.fog ? ChooseShadedBuild<true, false, true, kDepthW, false, false>()
                      : ChooseShadedBuild<true, false, false, kDepthW, false, false>();
    return ps.fog ? ChooseShadedBuild<true, false, true, kDepthZ, false, false>()
                  : ChooseShadedBuild<true, false, false, kDepthZ, false, false>();
}

} // namespace

ShadedFunction ChooseShadedRows(const PixelState& ps)
{
    const bool opaque = !ps.blend;
    if (!Enabled(opaque ? Path::OpaqueTexturedRows : Path::BlendedRows))
        return nullptr;
    if ((!opaque && (ps.srcBlend != D3DBLEND_SRCALPHA || ps.destBlend != D3DBLEND_INVSRCALPHA)) ||
        (opaque && !ps.textured) || ps.colourMask != 0xF || !ps.opaqueTarget ||
        (ps.depthTest && ps.zFunc != D3DCMP_LESSEQUAL))
        return nullptr;
    if (!ps.textured)
        return ChooseBlendedRows<false, false>(ps);
    const TextureSampler& s = ps.texture;
    const auto pow2 = [](int size) { return size > 0 && (size & (size - 1)) == 0; };
    const auto handled = [](DWORD mode) {
        return mode == D3DTADDRESS_WRAP || mode == D3DTADDRESS_MIRROR ||
               mode == D3DTADDRESS_CLAMP || mode == D3DTADDRESS_BORDER;
    };
    // Texel offsets are 32-bit in the row passes.
    if (!(opaque ? IsColourModulated(ps) : IsModulatedTexture(ps)) || s.linear || !s.texels ||
        !pow2(s.width) || !pow2(s.height) || s.pitch < s.width || (!s.tiled && !pow2(s.pitch)) ||
        int64_t(s.height) * s.pitch > INT32_MAX || !handled(s.addressU) || !handled(s.addressV))
        return nullptr;
    if (opaque)
        return ChooseOpaqueTexturedRows(ps);
    return ps.alphaOp == D3DTOP_MODULATE ? ChooseBlendedRows<true, true>(ps)
                                         : ChooseBlendedRows<true, false>(ps);
}

namespace {

// Equal as bits (floats: a NaN equals itself, 0 and -0 differ).
template <class T>
bool SameBits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

bool SameSampler(const TextureSampler& a, const TextureSampler& b)
{
    return a.texels == b.texels && a.width == b.width && a.height == b.height &&
           a.pitch == b.pitch && a.addressU == b.addressU && a.addressV == b.addressV &&
           a.linear == b.linear && a.tiled == b.tiled && a.palette == b.palette &&
           a.tileShift == b.tileShift && a.widthShift == b.widthShift &&
           a.alphaCodes == b.alphaCodes && a.alphaValues == b.alphaValues &&
           a.alphaBits == b.alphaBits;
}

bool SamePixelState(const PixelState& a, const PixelState& b)
{
    return a.depthTest == b.depthTest && a.depthWrite == b.depthWrite && a.useW == b.useW &&
           SameBits(a.wScale, b.wScale) && a.zFunc == b.zFunc && a.colourMask == b.colourMask &&
           a.blend == b.blend && a.srcBlend == b.srcBlend && a.destBlend == b.destBlend &&
           a.alphaTest == b.alphaTest && a.alphaFunc == b.alphaFunc && a.alphaRef == b.alphaRef &&
           a.fog == b.fog && SameBits(a.fogColour, b.fogColour) && a.textured == b.textured &&
           SameSampler(a.texture, b.texture) && a.colourOp == b.colourOp &&
           a.colourArg1 == b.colourArg1 && a.colourArg2 == b.colourArg2 && a.alphaOp == b.alphaOp &&
           a.alphaArg1 == b.alphaArg1 && a.alphaArg2 == b.alphaArg2 &&
           a.opaqueTarget == b.opaqueTarget && a.samples == b.samples;
}

// The same triangle but for the planes of the texture coordinates.
bool SameButTexture(const Triangle& a, const Triangle& b)
{
    bool same = SameBits(a.x, b.x) && SameBits(a.y, b.y) && a.minX == b.minX && a.minY == b.minY &&
                a.maxX == b.maxX && a.maxY == b.maxY && a.line == b.line && a.cover == b.cover &&
                SameBits(a.z, b.z);
    for (int s = 0; s < kPlaneSlots && same; ++s)
        if (s != 1 + kAttrU && s != 1 + kAttrV)
            same = SameBits(a.pc[s], b.pc[s]) && SameBits(a.pdx[s], b.pdx[s]) &&
                   SameBits(a.pdy[s], b.pdy[s]);
    return same;
}

// Draws made of more triangles are not compared.
constexpr size_t kMaxLayerDrawTriangles = 64;

} // namespace

bool IsNextLayer(const DrawRecord& draw, const DrawRecord& next)
{
    const PixelState& ps = draw.pixel;
    if (draw.kind != DrawRecord::Kind::Triangles || next.kind != DrawRecord::Kind::Triangles ||
        draw.isPacked || next.isPacked || !ps.blend || !ps.textured || ps.alphaTest || ps.samples ||
        draw.triangles.empty() || draw.triangles.size() > kMaxLayerDrawTriangles ||
        draw.triangles.size() != next.triangles.size() || !SamePixelState(ps, next.pixel) ||
        ChooseShadedRows(ps) == nullptr)
        return false;
    for (size_t i = 0; i < draw.triangles.size(); ++i)
        if (!SameButTexture(draw.triangles[i], next.triangles[i]))
            return false;
    return true;
}

bool RasteriseLayers(const DrawRecord* const* draws, int layerCount, const uint32_t* indices,
                     size_t count, const Target& target, const TileRect& rect)
{
    if (!Enabled(Path::LayeredRows) || layerCount < 2 || layerCount > kMaxLayers ||
        count > size_t(kMaxLayerTriangles) || rect.x1 - rect.x0 > kTileSize)
        return false;
    const PixelState& ps = draws[0]->pixel;
    const Triangle* layers[kMaxLayers * kMaxLayerTriangles];
    for (int l = 0; l < layerCount; ++l)
        for (size_t i = 0; i < count; ++i) {
            const Triangle& t = draws[l]->triangles[indices[i]];
            if (t.cover || t.line)
                return false; // the general path's pixels
            layers[size_t(l) * count + i] = &t;
        }
    const bool alphaModulate = ps.alphaOp == D3DTOP_MODULATE;
    const int depth = !ps.depthTest ? kDepthOff : ps.useW ? kDepthW : kDepthZ;
    LayeredKernel kernel = Enabled(Path::LayeredRowsAvx512)
                               ? ChooseLayeredKernelAvx512(alphaModulate, ps.fog, depth)
                               : nullptr;
    if (!kernel)
        kernel = ChooseLayeredKernel(alphaModulate, ps.fog, depth);
    kernel(layers, layerCount, int(count), ps, target, rect);
    Count(Path::LayeredRows);
    return true;
}

} // namespace device9
