// The vertex stage and viewport mapping of a draw. The terrain's case (one
// directional light, vertex colour, linear vertex fog) runs as one AVX2 pass
// over blocks of eight vertices: position, outcodes, screen position, colour
// and fog of a block are computed in registers and stored once, where the
// separate stages make seven passes over columns of the whole draw. Every
// value comes from the same operations in the same order as in those stages
// (VertexProcessing.cpp, Clipping.cpp), so the bits are the same.

#include "device9/geometry/VertexPass.h"

#include "device9/geometry/ShaderStage.h"
#include "device9/geometry/VertexProcessing.h"
#include "device9/paths/Paths.h"

#include <bit>
#include <cmath>
#include <immintrin.h>

namespace device9 {

namespace {

enum class Fog { kNone, kDepth, kRange, kDepthStep, kRangeStep };
// Unlit; lit by one light; lit by one light whose diffuse colour, and the
// ambient sum, are the same in the three channels (one term for all three).
enum class Light { kNone, kColour, kGrey };

// The job's word columns the pass reads.
struct PassInput {
    const uint32_t *px, *py, *pz;
    const uint32_t *nx, *ny, *nz; // read when lit
    const uint32_t* colour;
    const uint32_t *tu, *tv; // null: no texture coordinates
};

// Every column the later stages read: the clip position (for the clipper),
// outcodes, screen position, 1 / w and the attributes; the screen depth and
// the alpha and texture coordinate columns are null where nothing reads them
// (VertexReads).
struct PassOutput {
    float *x, *y, *z, *w;
    uint32_t* codes;
    int32_t *sx, *sy;
    float *sz, *invW;
    float* attr[kAttrCount];
};

// The draw's scalars, computed as the separate stages compute them.
struct PassScalars {
    float clip[4][4]; // world x view x projection
    float view[4][3]; // world x view, the columns that give camera x, y, z
    float light[3];   // the normal matrix folded into the light direction
    float diffuse[3];
    float ambient[3]; // global ambient plus the light's
    float fogEnd, fogScale;
    float ox, sx, oy, sy, z0, zs; // viewport mapping
};

// The same scalars in all eight lanes.
struct PassConstants {
    __m256 clip[4][4];
    __m256 view[4][3];
    __m256 light[3], diffuse[3], ambient[3];
    __m256 fogEnd, fogScale;
    __m256 ox, sx, oy, sy, z0, zs;
};

__attribute__((target("avx2"), always_inline)) inline __m256 Load(const uint32_t* p)
{
    return _mm256_loadu_ps(reinterpret_cast<const float*>(p));
}

__attribute__((target("avx2"), always_inline)) inline __m256 Sat(__m256 v)
{
    // max(v, 0) is v > 0 ? v : 0 (NaN gives 0), min(v, 1) is v < 1 ? v : 1.
    return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
}

// v0 * m[0][j] + v1 * m[1][j] + v2 * m[2][j] + m[3][j], left to right.
template <int kColumns>
__attribute__((target("avx2"), always_inline)) inline __m256
Row(__m256 v0, __m256 v1, __m256 v2, const __m256 (&m)[4][kColumns], int j)
{
    const __m256 a = _mm256_add_ps(_mm256_mul_ps(v0, m[0][j]), _mm256_mul_ps(v1, m[1][j]));
    return _mm256_add_ps(_mm256_add_ps(a, _mm256_mul_ps(v2, m[2][j])), m[3][j]);
}

__attribute__((target("avx2"), always_inline)) inline __m256 Bit(__m256 mask, uint32_t bit)
{
    return _mm256_and_ps(mask, _mm256_castsi256_ps(_mm256_set1_epi32(int(bit))));
}

// The clip positions of the eight vertices from index i of `in` (Transform),
// into index i of `out` where `store` says so.
struct ClipPositions {
    __m256 x, y, z, w;
};

__attribute__((target("avx2"), always_inline)) inline ClipPositions
ClipBlock(const PassConstants& c, __m256 x, __m256 y, __m256 z, const PassOutput& out, size_t i)
{
    const ClipPositions p{Row(x, y, z, c.clip, 0), Row(x, y, z, c.clip, 1), Row(x, y, z, c.clip, 2),
                          Row(x, y, z, c.clip, 3)};
    if (out.x) {
        _mm256_storeu_ps(out.x + i, p.x);
        _mm256_storeu_ps(out.y + i, p.y);
        _mm256_storeu_ps(out.z + i, p.z);
        _mm256_storeu_ps(out.w + i, p.w);
    }
    return p;
}

// Eight vertices from index i of `in` into index i of `out`, the clip
// positions only where `out.x` is not null; their outcodes are or-ed into
// `codes`.
template <Light kLight, Fog kFog>
__attribute__((target("avx2"), always_inline)) inline void
Block(const PassConstants& c, const PassInput& in, const PassOutput& out, size_t i, __m256& codes)
{
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 x = Load(in.px + i), y = Load(in.py + i), z = Load(in.pz + i);

    // Clip position (Transform).
    const ClipPositions p = ClipBlock(c, x, y, z, out, i);
    const __m256 cx = p.x, cy = p.y, cz = p.z, cw = p.w;

    // Outcodes (ScreenMapAll).
    {
        const __m256 negW = _mm256_xor_ps(cw, sign);
        const __m256 g = _mm256_mul_ps(_mm256_set1_ps(kGuardBand), cw);
        const __m256 negG = _mm256_xor_ps(g, sign);
        __m256 code = Bit(_mm256_cmp_ps(cx, negW, _CMP_LT_OQ), kOutLeft);
        code = _mm256_or_ps(code, Bit(_mm256_cmp_ps(cx, cw, _CMP_GT_OQ), kOutRight));
        code = _mm256_or_ps(code, Bit(_mm256_cmp_ps(cy, negW, _CMP_LT_OQ), kOutBottom));
        code = _mm256_or_ps(code, Bit(_mm256_cmp_ps(cy, cw, _CMP_GT_OQ), kOutTop));
        // Behind the eye, or w not positive (NaN included).
        const __m256 near =
            _mm256_or_ps(_mm256_cmp_ps(cz, zero, _CMP_LT_OQ), _mm256_cmp_ps(cw, zero, _CMP_NGT_UQ));
        code = _mm256_or_ps(code, Bit(near, kOutNear));
        code = _mm256_or_ps(code, Bit(_mm256_cmp_ps(cz, cw, _CMP_GT_OQ), kOutFar));
        code = _mm256_or_ps(code, Bit(_mm256_cmp_ps(cx, negG, _CMP_LT_OQ), kGuardLeft));
        code = _mm256_or_ps(code, Bit(_mm256_cmp_ps(cx, g, _CMP_GT_OQ), kGuardRight));
        code = _mm256_or_ps(code, Bit(_mm256_cmp_ps(cy, negG, _CMP_LT_OQ), kGuardBottom));
        code = _mm256_or_ps(code, Bit(_mm256_cmp_ps(cy, g, _CMP_GT_OQ), kGuardTop));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.codes + i), _mm256_castps_si256(code));
        codes = _mm256_or_ps(codes, code);
    }

    // Viewport mapping (MapVertices).
    {
        const __m256 invW = _mm256_div_ps(one, _mm256_max_ps(cw, _mm256_set1_ps(kTinyW)));
        const __m256 limit = _mm256_set1_ps(kScreenLimit);
        const __m256 negLimit = _mm256_set1_ps(-kScreenLimit);
        __m256 X = _mm256_add_ps(c.ox, _mm256_mul_ps(_mm256_mul_ps(cx, invW), c.sx));
        __m256 Y = _mm256_sub_ps(c.oy, _mm256_mul_ps(_mm256_mul_ps(cy, invW), c.sy));
        X = _mm256_min_ps(_mm256_max_ps(X, negLimit), limit);
        Y = _mm256_min_ps(_mm256_max_ps(Y, negLimit), limit);
        const __m256 magic = _mm256_set1_ps(kSnapMagic), sub = _mm256_set1_ps(float(kSubPixel));
        const __m256 fx = _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(X, sub), magic), magic);
        const __m256 fy = _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(Y, sub), magic), magic);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.sx + i), _mm256_cvttps_epi32(fx));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.sy + i), _mm256_cvttps_epi32(fy));
        if (out.sz)
            _mm256_storeu_ps(out.sz + i,
                             _mm256_add_ps(c.z0, _mm256_mul_ps(_mm256_mul_ps(cz, invW), c.zs)));
        _mm256_storeu_ps(out.invW + i, invW);
    }

    // Vertex colour (UnpackColour), lit (LightDirectional, CombineLit).
    {
        const __m256i col = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.colour + i));
        const __m256i byte = _mm256_set1_epi32(0xFF);
        constexpr float kToUnit = 1.0f / 255.0f;
        const __m256 k = _mm256_set1_ps(kToUnit);
        __m256 r = _mm256_mul_ps(
            _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(col, 16), byte)), k);
        __m256 g =
            _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(col, 8), byte)), k);
        __m256 b = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(col, byte)), k);

        if constexpr (kLight != Light::kNone) {
            const __m256 nx = Load(in.nx + i), ny = Load(in.ny + i), nz = Load(in.nz + i);
            const __m256 d = _mm256_add_ps(
                _mm256_add_ps(_mm256_mul_ps(nx, c.light[0]), _mm256_mul_ps(ny, c.light[1])),
                _mm256_mul_ps(nz, c.light[2]));
            const __m256 f = _mm256_max_ps(d, zero);
            // The light sums start from 0 and add the light's term.
            if constexpr (kLight == Light::kGrey) {
                // The separate stages sum the light into 0 first: 0 + t
                // differs from t only for t = -0, and ambient + t then only
                // for an ambient of -0, which this pass does not take.
                const __m256 t = _mm256_add_ps(c.ambient[0], _mm256_mul_ps(c.diffuse[0], f));
                r = Sat(_mm256_mul_ps(r, t));
                g = Sat(_mm256_mul_ps(g, t));
                b = Sat(_mm256_mul_ps(b, t));
            } else {
                const __m256 lr = _mm256_add_ps(zero, _mm256_mul_ps(c.diffuse[0], f));
                const __m256 lg = _mm256_add_ps(zero, _mm256_mul_ps(c.diffuse[1], f));
                const __m256 lb = _mm256_add_ps(zero, _mm256_mul_ps(c.diffuse[2], f));
                r = Sat(_mm256_mul_ps(r, _mm256_add_ps(c.ambient[0], lr)));
                g = Sat(_mm256_mul_ps(g, _mm256_add_ps(c.ambient[1], lg)));
                b = Sat(_mm256_mul_ps(b, _mm256_add_ps(c.ambient[2], lb)));
            }
        }
        _mm256_storeu_ps(out.attr[kAttrR] + i, r);
        _mm256_storeu_ps(out.attr[kAttrG] + i, g);
        _mm256_storeu_ps(out.attr[kAttrB] + i, b);
        if (out.attr[kAttrA])
            _mm256_storeu_ps(out.attr[kAttrA] + i,
                             _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(col, 24)), k));
    }

    // Linear fog from the camera-space position (LinearFog).
    __m256 fog = one;
    if constexpr (kFog != Fog::kNone) {
        const __m256 vz = Row(x, y, z, c.view, 2);
        __m256 d;
        if constexpr (kFog == Fog::kRange || kFog == Fog::kRangeStep) {
            const __m256 vx = Row(x, y, z, c.view, 0);
            const __m256 vy = Row(x, y, z, c.view, 1);
            d = _mm256_sqrt_ps(
                _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(vx, vx), _mm256_mul_ps(vy, vy)),
                              _mm256_mul_ps(vz, vz)));
        } else {
            d = _mm256_andnot_ps(sign, vz);
        }
        if constexpr (kFog == Fog::kRangeStep || kFog == Fog::kDepthStep)
            fog = _mm256_and_ps(_mm256_cmp_ps(d, c.fogEnd, _CMP_LT_OQ), one);
        else
            fog = Sat(_mm256_mul_ps(_mm256_sub_ps(c.fogEnd, d), c.fogScale));
    }
    _mm256_storeu_ps(out.attr[kAttrFog] + i, fog);

    if (out.attr[kAttrU]) {
        _mm256_storeu_ps(out.attr[kAttrU] + i, in.tu ? Load(in.tu + i) : zero);
        _mm256_storeu_ps(out.attr[kAttrV] + i, in.tv ? Load(in.tv + i) : zero);
    }
}

__attribute__((target("avx2"))) inline PassConstants ConstantsOf(const PassScalars& s)
{
    PassConstants c;
    for (int r = 0; r < 4; ++r) {
        for (int j = 0; j < 4; ++j)
            c.clip[r][j] = _mm256_set1_ps(s.clip[r][j]);
        for (int j = 0; j < 3; ++j)
            c.view[r][j] = _mm256_set1_ps(s.view[r][j]);
    }
    for (int j = 0; j < 3; ++j) {
        c.light[j] = _mm256_set1_ps(s.light[j]);
        c.diffuse[j] = _mm256_set1_ps(s.diffuse[j]);
        c.ambient[j] = _mm256_set1_ps(s.ambient[j]);
    }
    c.fogEnd = _mm256_set1_ps(s.fogEnd);
    c.fogScale = _mm256_set1_ps(s.fogScale);
    c.ox = _mm256_set1_ps(s.ox);
    c.sx = _mm256_set1_ps(s.sx);
    c.oy = _mm256_set1_ps(s.oy);
    c.sy = _mm256_set1_ps(s.sy);
    c.z0 = _mm256_set1_ps(s.z0);
    c.zs = _mm256_set1_ps(s.zs);
    return c;
}

// Every output of the n vertices but the clip positions where `out.x` is
// null; returns the or of their outcodes.
template <Light kLight, Fog kFog>
__attribute__((target("avx2"))) uint32_t FusedPass(const PassScalars& s, const PassInput& in,
                                                   size_t n, const PassOutput& out)
{
    const PassConstants c = ConstantsOf(s);
    __m256 codeBits = _mm256_setzero_ps();
    size_t i = 0;
    // The draw's source columns are rarely in a cache (a frame's terrain
    // holds tens of megabytes of them) and the pass reads seven or more
    // streams at once: each column's line 512 vertices ahead is asked for
    // every 16 vertices (an address past a column's end is only a hint
    // that comes to nothing).
    const uint32_t* const sources[7] = {in.px, in.py, in.pz, in.nx, in.ny, in.nz, in.colour};
    for (; i + 8 <= n; i += 8) {
        if ((i & 15) == 0)
            for (const uint32_t* column : sources)
                if (column)
                    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(column) +
                                                               4 * (i + 512)),
                                 _MM_HINT_T0);
        Block<kLight, kFog>(c, in, out, i, codeBits);
    }
    __m128i bits = _mm_or_si128(_mm256_castsi256_si128(_mm256_castps_si256(codeBits)),
                                _mm256_extracti128_si256(_mm256_castps_si256(codeBits), 1));
    bits = _mm_or_si128(bits, _mm_shuffle_epi32(bits, 0x4E));
    bits = _mm_or_si128(bits, _mm_shuffle_epi32(bits, 0xB1));
    uint32_t any = uint32_t(_mm_cvtsi128_si32(bits));
    if (i == n)
        return any;

    // The last vertices through a block of copies, the lanes past the end
    // zero.
    const size_t m = n - i;
    alignas(32) uint32_t words[9][8] = {};
    const uint32_t* const* columns[9] = {&in.px, &in.py,     &in.pz, &in.nx, &in.ny,
                                         &in.nz, &in.colour, &in.tu, &in.tv};
    PassInput tail = in;
    const uint32_t** tailColumns[9] = {&tail.px, &tail.py,     &tail.pz, &tail.nx, &tail.ny,
                                       &tail.nz, &tail.colour, &tail.tu, &tail.tv};
    for (int k = 0; k < 9; ++k) {
        const uint32_t* src = *columns[k];
        if (!src)
            continue;
        for (size_t j = 0; j < m; ++j)
            words[k][j] = src[i + j];
        *tailColumns[k] = words[k];
    }
    alignas(32) float results[4 + 2 + kAttrCount][8];
    alignas(32) uint32_t codes[8];
    alignas(32) int32_t sx[8], sy[8];
    PassOutput local{results[0], results[1], results[2], results[3], codes,
                     sx,         sy,         results[4], results[5], {}};
    for (int k = 0; k < kAttrCount; ++k)
        local.attr[k] = results[6 + k];
    __m256 unused = _mm256_setzero_ps();
    Block<kLight, kFog>(c, tail, local, 0, unused);
    for (size_t j = 0; j < m; ++j) {
        if (out.x) {
            out.x[i + j] = local.x[j];
            out.y[i + j] = local.y[j];
            out.z[i + j] = local.z[j];
            out.w[i + j] = local.w[j];
        }
        out.codes[i + j] = codes[j];
        any |= codes[j];
        out.sx[i + j] = sx[j];
        out.sy[i + j] = sy[j];
        if (out.sz)
            out.sz[i + j] = local.sz[j];
        out.invW[i + j] = local.invW[j];
        for (int k = 0; k < kAttrCount; ++k)
            if (out.attr[k])
                out.attr[k][i + j] = local.attr[k][j];
    }
    return any;
}

// The clip positions alone of the n vertices, as FusedPass makes them.
__attribute__((target("avx2"))) void ClipPass(const PassScalars& s, const PassInput& in, size_t n,
                                              const PassOutput& out)
{
    const PassConstants c = ConstantsOf(s);
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        ClipBlock(c, Load(in.px + i), Load(in.py + i), Load(in.pz + i), out, i);
    if (i == n)
        return;
    const size_t m = n - i;
    alignas(32) uint32_t words[3][8] = {};
    for (size_t j = 0; j < m; ++j) {
        words[0][j] = in.px[i + j];
        words[1][j] = in.py[i + j];
        words[2][j] = in.pz[i + j];
    }
    alignas(32) float results[4][8];
    PassOutput local{};
    local.x = results[0];
    local.y = results[1];
    local.z = results[2];
    local.w = results[3];
    ClipBlock(c, Load(words[0]), Load(words[1]), Load(words[2]), local, 0);
    for (size_t j = 0; j < m; ++j) {
        out.x[i + j] = results[0][j];
        out.y[i + j] = results[1][j];
        out.z[i + j] = results[2][j];
        out.w[i + j] = results[3][j];
    }
}

using PassFunction = uint32_t (*)(const PassScalars&, const PassInput&, size_t, const PassOutput&);

template <Light kLight>
PassFunction ChooseFogPass(Fog fog)
{
    switch (fog) {
    case Fog::kNone:
        return FusedPass<kLight, Fog::kNone>;
    case Fog::kDepth:
        return FusedPass<kLight, Fog::kDepth>;
    case Fog::kRange:
        return FusedPass<kLight, Fog::kRange>;
    case Fog::kDepthStep:
        return FusedPass<kLight, Fog::kDepthStep>;
    case Fog::kRangeStep:
        return FusedPass<kLight, Fog::kRangeStep>;
    }
    return nullptr;
}

// The fixed-function state lights the vertex colour as both diffuse and
// ambient reflectance, without emissive term (RunFixedFunction's simple
// case).
bool SimpleLighting(const FixedFunction& ff)
{
    return ff.diffuseFromVertex && ff.ambientFromVertex && !ff.emissiveFromVertex &&
           ff.matEmissive[0] == 0.0f && ff.matEmissive[1] == 0.0f && ff.matEmissive[2] == 0.0f;
}

bool FusedCase(const GeometryJob& job)
{
    const VertexLayout& L = job.layout;
    const FixedFunction& ff = job.ff;
    if (job.shader || L.position < 0 || L.rhw || L.diffuse < 0)
        return false;
    return !ff.lighting || (ff.lights.size() == 1 && L.normal >= 0 && SimpleLighting(ff));
}

inline bool SameBits(float a, float b)
{
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

inline bool NegativeZero(float v)
{
    return v == 0.0f && std::signbit(v);
}

inline const uint32_t* Column(const GeometryJob& job, int k)
{
    return job.source.words + size_t(k) * job.source.column + job.first;
}

void RunFused(const GeometryJob& job, PostVertices& pv, uint32_t* codes,
              const ScreenVertices& screen, VertexReads reads)
{
    const VertexLayout& L = job.layout;
    const FixedFunction& ff = job.ff;
    const size_t n = job.count;

    PassScalars s = {};
    Light light = Light::kNone;
    for (int r = 0; r < 4; ++r) {
        for (int j = 0; j < 4; ++j)
            s.clip[r][j] = ff.worldViewProjection.m[r][j];
        for (int j = 0; j < 3; ++j)
            s.view[r][j] = ff.worldView.m[r][j];
    }
    if (ff.lighting) {
        // As LightDirectional folds the normal matrix into the direction and
        // RunFixedFunction sums the ambient terms.
        const DirectionalLight& l = ff.lights[0];
        const Mat4& nm = ff.normalMatrix;
        for (int r = 0; r < 3; ++r)
            s.light[r] = nm.m[r][0] * l.dir[0] + nm.m[r][1] * l.dir[1] + nm.m[r][2] * l.dir[2];
        for (int k = 0; k < 3; ++k) {
            s.diffuse[k] = l.diffuse[k];
            s.ambient[k] = ff.ambient[k] + l.ambient[k];
        }
        light = SameBits(s.diffuse[0], s.diffuse[1]) && SameBits(s.diffuse[0], s.diffuse[2]) &&
                        SameBits(s.ambient[0], s.ambient[1]) &&
                        SameBits(s.ambient[0], s.ambient[2]) && !NegativeZero(s.ambient[0])
                    ? Light::kGrey
                    : Light::kColour;
    }
    Fog fog = Fog::kNone;
    if (ff.fog) {
        s.fogEnd = ff.fogEnd;
        if (ff.fogEnd == ff.fogStart) {
            fog = ff.rangeFog ? Fog::kRangeStep : Fog::kDepthStep;
        } else {
            fog = ff.rangeFog ? Fog::kRange : Fog::kDepth;
            s.fogScale = 1.0f / (ff.fogEnd - ff.fogStart);
        }
    }
    const D3DVIEWPORT9& vp = job.viewport;
    s.ox = float(vp.X) + float(vp.Width) * 0.5f;
    s.sx = float(vp.Width) * 0.5f;
    s.oy = float(vp.Y) + float(vp.Height) * 0.5f;
    s.sy = float(vp.Height) * 0.5f;
    s.z0 = vp.MinZ;
    s.zs = vp.MaxZ - vp.MinZ;

    PassInput in{};
    in.px = Column(job, L.position);
    in.py = Column(job, L.position + 1);
    in.pz = Column(job, L.position + 2);
    if (ff.lighting) {
        in.nx = Column(job, L.normal);
        in.ny = Column(job, L.normal + 1);
        in.nz = Column(job, L.normal + 2);
    }
    in.colour = Column(job, L.diffuse);
    if (L.texcoord >= 0) {
        in.tu = Column(job, L.texcoord);
        in.tv = Column(job, L.texcoord + 1);
    }
    PassOutput out{pv.x.data(), pv.y.data(), pv.z.data(), pv.w.data(), codes,
                   screen.x,    screen.y,    screen.z,    screen.invW, {}};
    for (int k = 0; k < kAttrCount; ++k)
        out.attr[k] = pv.attr[k].data();
    if (!reads.depth)
        out.sz = nullptr;
    if (!reads.alphaAndTexture)
        out.attr[kAttrA] = out.attr[kAttrU] = out.attr[kAttrV] = nullptr;
    const PassFunction pass = light == Light::kGrey     ? ChooseFogPass<Light::kGrey>(fog)
                              : light == Light::kColour ? ChooseFogPass<Light::kColour>(fog)
                                                        : ChooseFogPass<Light::kNone>(fog);
    // Only the clipper reads the clip positions: of a draw whose vertices
    // need no clipping (most terrain patches) and that is not flat shaded
    // (whose triangles all go through it), they are not made at all.
    PassOutput withoutClip = out;
    withoutClip.x = withoutClip.y = withoutClip.z = withoutClip.w = nullptr;
    const uint32_t codeBits = pass(s, in, n, withoutClip);
    if ((codeBits & kNeedsClip) || job.flat)
        ClipPass(s, in, n, out);
}

} // namespace

bool TakesFusedVertexPass(const GeometryJob& job)
{
    return Enabled(Path::FusedVertexPass) && FusedCase(job);
}

ScreenVertices ProcessVertices(const GeometryJob& job, PostVertices& pv,
                               std::vector<uint32_t>& codes, ScreenStorage& storage,
                               VertexReads reads)
{
    const size_t n = job.count;
    if (TakesFusedVertexPass(job)) {
        pv.Resize(n);
        KeepRoomFor(codes, n);
        const ScreenVertices screen = storage.View(n, pv);
        RunFused(job, pv, codes.data(), screen, reads);
        Count(Path::FusedVertexPass);
        return screen;
    }
    if (job.shader)
        job.shader->Run(job, pv, reads.alphaAndTexture);
    else
        RunFixedFunction(job, pv);
    KeepRoomFor(codes, n);
    const ScreenVertices screen = storage.View(n, pv);
    ScreenMapAll(pv, n, job.viewport, codes.data(), screen, reads.depth);
    return screen;
}

} // namespace device9
