// The viewport mapping: outcodes and fixed-point screen positions of a draw's
// vertices, and of the vertices the clipper makes.

#include "device9/geometry/Viewport.h"

#include <cmath>

namespace device9 {

namespace {
// Rounds a pixel coordinate to the fixed-point grid (see kSnapMagic).
inline int32_t SnapToFixed(float pixels)
{
    const float v = pixels * float(kSubPixel);
    return int32_t((v + kSnapMagic) - kSnapMagic);
}
} // namespace

ScreenVertices ScreenStorage::View(size_t n, const PostVertices& pv)
{
    x.resize(n);
    y.resize(n);
    z.resize(n);
    invW.resize(n);
    ScreenVertices v{x.data(), y.data(), z.data(), invW.data(), {}};
    for (int k = 0; k < kAttrCount; ++k)
        v.attr[k] = pv.attr[k].data();
    return v;
}

void ToScreen(const ClipVertex& v, const D3DVIEWPORT9& vp, const ScreenVertices& out,
              float* const* attr, size_t i)
{
    // The same expressions as ScreenMapAll, so that a vertex shared by a
    // clipped and an unclipped triangle lands on the same point.
    const float ox = float(vp.X) + float(vp.Width) * 0.5f, sx = float(vp.Width) * 0.5f;
    const float oy = float(vp.Y) + float(vp.Height) * 0.5f, sy = float(vp.Height) * 0.5f;
    const float invW = 1.0f / (v.w > kTinyW ? v.w : kTinyW);
    float X = ox + v.x * invW * sx, Y = oy - v.y * invW * sy;
    X = X > -kScreenLimit ? X : -kScreenLimit;
    X = X < kScreenLimit ? X : kScreenLimit;
    Y = Y > -kScreenLimit ? Y : -kScreenLimit;
    Y = Y < kScreenLimit ? Y : kScreenLimit;
    out.x[i] = SnapToFixed(X);
    out.y[i] = SnapToFixed(Y);
    out.z[i] = vp.MinZ + v.z * invW * (vp.MaxZ - vp.MinZ);
    out.invW[i] = invW;
    for (int k = 0; k < kAttrCount; ++k)
        attr[k][i] = v.attr[k];
}

// The viewport mapping proper, apart so that it vectorises. (Calls to a
// function with clones go through its resolver and are never inlined; clang
// refuses noinline beside target_clones.)
__attribute__((target_clones("avx2", "default"))) void
MapVertices(const float* __restrict px, const float* __restrict py, const float* __restrict pz,
            const float* __restrict pw, size_t n, const D3DVIEWPORT9& vp, int32_t* __restrict ox32,
            int32_t* __restrict oy32, float* __restrict oz, float* __restrict ow)
{
    const float ox = float(vp.X) + float(vp.Width) * 0.5f, sx = float(vp.Width) * 0.5f;
    const float oy = float(vp.Y) + float(vp.Height) * 0.5f, sy = float(vp.Height) * 0.5f;
    const float z0 = vp.MinZ, zs = vp.MaxZ - vp.MinZ;
    for (size_t i = 0; i < n; ++i) {
        const float w = pw[i];
        // Vertices with w <= 0 are clipped and their values here unused.
        const float invW = 1.0f / (w > kTinyW ? w : kTinyW);
        float X = ox + px[i] * invW * sx, Y = oy - py[i] * invW * sy;
        X = X > -kScreenLimit ? X : -kScreenLimit;
        X = X < kScreenLimit ? X : kScreenLimit;
        Y = Y > -kScreenLimit ? Y : -kScreenLimit;
        Y = Y < kScreenLimit ? Y : kScreenLimit;
        ox32[i] = SnapToFixed(X);
        oy32[i] = SnapToFixed(Y);
        oz[i] = z0 + pz[i] * invW * zs;
        ow[i] = invW;
    }
}

__attribute__((target_clones("avx2", "default"))) void
ScreenMapAll(const PostVertices& pv, size_t n, const D3DVIEWPORT9& vp, uint32_t* codes,
             const ScreenVertices& out)
{
    const float* __restrict px = pv.x.data();
    const float* __restrict py = pv.y.data();
    const float* __restrict pz = pv.z.data();
    const float* __restrict pw = pv.w.data();
    for (size_t i = 0; i < n; ++i) {
        const float x = px[i], y = py[i], z = pz[i], w = pw[i];
        const float g = kGuardBand * w;
        uint32_t c = 0;
        c |= x < -w ? kOutLeft : 0u;
        c |= x > w ? kOutRight : 0u;
        c |= y < -w ? kOutBottom : 0u;
        c |= y > w ? kOutTop : 0u;
        c |= z < 0.0f ? kOutNear : 0u;
        c |= w > 0.0f ? 0u : kOutNear;
        c |= z > w ? kOutFar : 0u;
        c |= x < -g ? kGuardLeft : 0u;
        c |= x > g ? kGuardRight : 0u;
        c |= y < -g ? kGuardBottom : 0u;
        c |= y > g ? kGuardTop : 0u;
        codes[i] = c;
    }
    MapVertices(px, py, pz, pw, n, vp, out.x, out.y, out.z, out.invW);
}

} // namespace device9
