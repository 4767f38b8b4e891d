// Clipping in homogeneous clip space: the near and far planes exactly, x and
// y only against the guard band.

#include "device9/geometry/Clipping.h"

#include <algorithm>
#include <cmath>

namespace device9 {

// Finds the planes a clip-space vertex lies outside and cuts polygons and segments at the planes a
// caller names. The outcodes of a primitive's vertices, or-ed together, supply the `planes` mask,
// so planes that no vertex crosses cost nothing. ClipPolygon and ClipSegment visit the planes in
// the same order, measuring with Distance and making new vertices with Intersect.
uint32_t Outcode(float x, float y, float z, float w)
{
    uint32_t code = 0;
    if (x < -w)
        code |= kOutLeft;
    if (x > w)
        code |= kOutRight;
    if (y < -w)
        code |= kOutBottom;
    if (y > w)
        code |= kOutTop;
    // The negated test also catches a NaN w, which `w <= 0` would let through.
    if (z < 0.0f || !(w > 0.0f))
        code |= kOutNear;
    if (z > w)
        code |= kOutFar;
    const float g = kGuardBand * w;
    if (x < -g)
        code |= kGuardLeft;
    if (x > g)
        code |= kGuardRight;
    if (y < -g)
        code |= kGuardBottom;
    if (y > g)
        code |= kGuardTop;
    return code;
}

namespace {

// Signed distance of v from the plane, inside >= 0.
inline float Distance(const ClipVertex& v, uint32_t plane)
{
    switch (plane) {
    case kOutNear:
        return v.z;
    case kOutFar:
        return v.w - v.z;
    case kGuardLeft:
        return v.x + kGuardBand * v.w;
    case kGuardRight:
        return kGuardBand * v.w - v.x;
    case kGuardBottom:
        return v.y + kGuardBand * v.w;
    default: // kGuardTop
        return kGuardBand * v.w - v.y;
    }
}

// The point where the edge from `in` (inside) to `out` (outside) crosses the
// plane. Always computed from the inside end, so that two triangles sharing
// the edge get the same point.
inline ClipVertex Intersect(const ClipVertex& in, float dIn, const ClipVertex& out, float dOut)
{
    // With dIn >= 0 and dOut < 0 the divisor is positive and t lies in 0..1: distances 1 and -3
    // give t = 0.25. Attributes are interpolated here before any division by w, so they stay
    // linear along the edge.
    const float t = dIn / (dIn - dOut);
    ClipVertex r;
    r.x = in.x + t * (out.x - in.x);
    r.y = in.y + t * (out.y - in.y);
    r.z = in.z + t * (out.z - in.z);
    r.w = in.w + t * (out.w - in.w);
    for (int k = 0; k < kAttrCount; ++k)
        r.attr[k] = in.attr[k] + t * (out.attr[k] - in.attr[k]);
    return r;
}

} // namespace

int ClipPolygon(ClipVertex* poly, int n, uint32_t planes, ClipVertex* scratch)
{
    static constexpr uint32_t kOrder[] = {kOutNear,    kOutFar,      kGuardLeft,
                                          kGuardRight, kGuardBottom, kGuardTop};
    ClipVertex* src = poly;
    ClipVertex* dst = scratch;
    for (uint32_t plane : kOrder) {
        if (!(planes & plane))
            continue;
        int m = 0;
        for (int i = 0; i < n; ++i) {
            const ClipVertex& a = src[i];
            const ClipVertex& b = src[(i + 1) % n];
            const float da = Distance(a, plane), db = Distance(b, plane);
            // A vertex exactly on the plane is kept. A triangle with one corner outside becomes
            // two kept corners plus two crossings, four vertices; a convex polygon grows by at
            // most one per plane, hence the room for n + 6.
            if (da >= 0.0f)
                dst[m++] = a;
            if ((da >= 0.0f) != (db >= 0.0f))
                dst[m++] = da >= 0.0f ? Intersect(a, da, b, db) : Intersect(b, db, a, da);
        }
        n = m;
        ClipVertex* t = src;
        src = dst;
        dst = t;
        if (n < 3)
            return 0;
    }
    // The buffers swap after each cut, so an odd number of cuts leaves the result in `scratch`.
    if (src != poly)
        for (int i = 0; i < n; ++i)
            poly[i] = src[i];
    // The near cut only ensures z >= 0, so w can still be zero, negative or not finite; one such
    // vertex drops the whole polygon.
    for (int i = 0; i < n; ++i)
        if (!(poly[i].w > 0.0f) || !std::isfinite(poly[i].w))
            return 0;
    return n;
}

bool ClipSegment(ClipVertex& a, ClipVertex& b, uint32_t planes)
{
    static constexpr uint32_t kOrder[] = {kOutNear,    kOutFar,      kGuardLeft,
                                          kGuardRight, kGuardBottom, kGuardTop};
    for (uint32_t plane : kOrder) {
        if (!(planes & plane))
            continue;
        const float da = Distance(a, plane), db = Distance(b, plane);
        if (da < 0.0f && db < 0.0f)
            return false;
        // The end is replaced in place, so later planes measure the shortened segment.
        if (da < 0.0f)
            a = Intersect(b, db, a, da);
        else if (db < 0.0f)
            b = Intersect(a, da, b, db);
    }
    return a.w > 0.0f && b.w > 0.0f && std::isfinite(a.w) && std::isfinite(b.w);
}

} // namespace device9
