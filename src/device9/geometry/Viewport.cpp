// The viewport mapping: outcodes and fixed-point screen positions of a draw's
// vertices, and of the vertices the clipper makes.

#include "device9/geometry/Viewport.h"

#include <cmath>
#include <cstring>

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
    KeepRoomFor(x, n);
    KeepRoomFor(y, n);
    KeepRoomFor(z, n);
    KeepRoomFor(invW, n);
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

namespace {

typedef float Floats __attribute__((vector_size(32)));
typedef int32_t Ints __attribute__((vector_size(32)));

// The outcodes and screen mapping of vertices [i, i + 8), with the same
// operations as ScreenMapAll's scalar loop in every lane.
// The viewport's scalars, as ToScreen computes them.
struct Mapping {
    float ox, sx, oy, sy, z0, zs;
    explicit Mapping(const D3DVIEWPORT9& vp)
        : ox(float(vp.X) + float(vp.Width) * 0.5f), sx(float(vp.Width) * 0.5f),
          oy(float(vp.Y) + float(vp.Height) * 0.5f), sy(float(vp.Height) * 0.5f), z0(vp.MinZ),
          zs(vp.MaxZ - vp.MinZ)
    {}
};

// Where MapEight writes.
struct MappedColumns {
    uint32_t* codes;
    int32_t *x, *y;
    float *z, *invW;
};

[[gnu::always_inline]] inline void MapEight(const float* const* columns, size_t i, const Mapping& m,
                                            const MappedColumns& out)
{
    Floats x, y, z, w;
    std::memcpy(&x, columns[0] + i, sizeof x);
    std::memcpy(&y, columns[1] + i, sizeof y);
    std::memcpy(&z, columns[2] + i, sizeof z);
    std::memcpy(&w, columns[3] + i, sizeof w);
    const Floats zero = {}, g = kGuardBand * w;
    Ints c = (x < -w) & int32_t(kOutLeft);
    c |= (x > w) & int32_t(kOutRight);
    c |= (y < -w) & int32_t(kOutBottom);
    c |= (y > w) & int32_t(kOutTop);
    c |= (z < zero) & int32_t(kOutNear);
    c |= ~(w > zero) & int32_t(kOutNear);
    c |= (z > w) & int32_t(kOutFar);
    c |= (x < -g) & int32_t(kGuardLeft);
    c |= (x > g) & int32_t(kGuardRight);
    c |= (y < -g) & int32_t(kGuardBottom);
    c |= (y > g) & int32_t(kGuardTop);
    std::memcpy(out.codes + i, &c, sizeof c);

    const Floats tiny = zero + kTinyW, limit = zero + kScreenLimit;
    const Floats invW = 1.0f / (w > tiny ? w : tiny);
    Floats X = m.ox + x * invW * m.sx, Y = m.oy - y * invW * m.sy;
    X = X > -limit ? X : -limit;
    X = X < limit ? X : limit;
    Y = Y > -limit ? Y : -limit;
    Y = Y < limit ? Y : limit;
    const Floats fx = (X * float(kSubPixel) + kSnapMagic) - kSnapMagic;
    const Floats fy = (Y * float(kSubPixel) + kSnapMagic) - kSnapMagic;
    const Ints sx32 = __builtin_convertvector(fx, Ints), sy32 = __builtin_convertvector(fy, Ints);
    std::memcpy(out.x + i, &sx32, sizeof sx32);
    std::memcpy(out.y + i, &sy32, sizeof sy32);
    if (out.z) {
        const Floats sz = m.z0 + z * invW * m.zs;
        std::memcpy(out.z + i, &sz, sizeof sz);
    }
    std::memcpy(out.invW + i, &invW, sizeof invW);
}

} // namespace

// Eight vertices at a time; the last ones through a block of copies whose
// lanes past the end are 0 (and whose results there are dropped).
__attribute__((target_clones("avx2", "default"))) void
ScreenMapAll(const PostVertices& pv, size_t n, const D3DVIEWPORT9& vp, uint32_t* codes,
             const ScreenVertices& out, bool depth)
{
    const float* columns[4] = {pv.x.data(), pv.y.data(), pv.z.data(), pv.w.data()};
    const Mapping m(vp);
    const MappedColumns mapped{codes, out.x, out.y, depth ? out.z : nullptr, out.invW};
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        MapEight(columns, i, m, mapped);
    if (i == n)
        return;
    const size_t rest = n - i;
    float tail[4][8] = {};
    for (int k = 0; k < 4; ++k)
        std::memcpy(tail[k], columns[k] + i, rest * sizeof(float));
    const float* tailColumns[4] = {tail[0], tail[1], tail[2], tail[3]};
    uint32_t tailCodes[8];
    int32_t tx[8], ty[8];
    float tz[8], tw[8];
    MapEight(tailColumns, 0, m, {tailCodes, tx, ty, depth ? tz : nullptr, tw});
    std::memcpy(codes + i, tailCodes, rest * sizeof(uint32_t));
    std::memcpy(out.x + i, tx, rest * sizeof(int32_t));
    std::memcpy(out.y + i, ty, rest * sizeof(int32_t));
    if (depth)
        std::memcpy(out.z + i, tz, rest * sizeof(float));
    std::memcpy(out.invW + i, tw, rest * sizeof(float));
}

} // namespace device9
