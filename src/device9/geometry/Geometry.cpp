// The per-draw front end: vertices, primitive assembly, clipping, setup and
// binning. Runs on a worker thread; touches only its own DrawRecord.

#include "device9/geometry/Geometry.h"

#include "device9/bin/Binning.h"
#include "device9/bin/PhaseTimes.h"
#include "device9/geometry/Clipping.h"
#include "device9/geometry/ShaderStage.h"
#include "device9/geometry/VertexPass.h"
#include "device9/geometry/Viewport.h"
#include "device9/paths/Paths.h"
#include "device9/raster/Rasteriser.h"
#include "device9/setup/Setup.h"
#include "device9/setup/StripSetup.h"

#include <algorithm>
#include <type_traits>

namespace device9 {

namespace {

ClipVertex ClipOf(const PostVertices& pv, uint32_t i)
{
    ClipVertex v;
    v.x = pv.x[i];
    v.y = pv.y[i];
    v.z = pv.z[i];
    v.w = pv.w[i];
    for (int k = 0; k < kAttrCount; ++k)
        v.attr[k] = pv.attr[k][i];
    return v;
}

void FlatColour(ClipVertex* v, int n, const ClipVertex& first)
{
    for (int i = 0; i < n; ++i)
        for (int k = kAttrR; k <= kAttrA; ++k)
            v[i].attr[k] = first.attr[k];
}

// The set-up constants of a draw: its viewport inside the target, culling,
// and the w scale and fog that packed records finish small triangles with.
SetupContext SetupContextOf(const DrawRecord& draw, int width, int height)
{
    const GeometryJob& job = draw.job;
    const D3DVIEWPORT9& vp = job.viewport;
    SetupContext context;
    context.vpX0 = std::max(0, int(vp.X));
    context.vpY0 = std::max(0, int(vp.Y));
    context.vpX1 = std::min(width, int(vp.X + vp.Width));
    context.vpY1 = std::min(height, int(vp.Y + vp.Height));
    context.cull = job.cull;
    context.wireframe = job.wireframe;
    context.depthPlane = job.depthPlane;

    context.wScale = draw.pixel.wScale;
    context.fog = draw.pixel.fog;
    for (int k = 0; k < 3; ++k)
        context.fogColour[k] = draw.pixel.fogColour[k];
    return context;
}

// Chooses the kind of records the draw gets and empties them.
void StartRecords(DrawRecord& draw)
{
    const GeometryJob& job = draw.job;
    // Draws that take the opaque untextured row path get packed records.
    draw.isPacked =
        !job.wireframe && job.depthPlane == !draw.pixel.useW && TakesPackedPath(draw.pixel);
    if (draw.isPacked)
        Count(Path::PackedRecords);
    draw.triangles.clear();
    draw.packed.Clear();
    // Room for one record a primitive (up to a terrain patch's worth and
    // more) from the start: a record slot holds a different draw from frame
    // to frame, and growing it by doubling would copy the records and fault
    // in fresh pages again and again. A packed record of one pixel takes
    // four words.
    constexpr uint32_t kReserved = 8192;
    if (draw.isPacked)
        draw.packed.Reserve(4 * size_t(std::min(job.primitives, kReserved)));
    else
        draw.triangles.reserve(std::min(job.primitives, kReserved));
}

// Primitive assembly of one draw into `out` (Triangle records or packed
// records): each triangle of the list, strip or fan outside the view
// dropped, set up directly where it needs no clipping, else clipped first.
template <class Records>
class Assembly {
public:
    Assembly(const GeometryJob& job, const PostVertices& pv, const uint32_t* codes,
             const ScreenVertices& screen, const SetupContext& context, Records& out)
        : job(job), pv(pv), codes(codes), screen(screen), context(context), out(out)
    {
        for (int k = 0; k < kAttrCount; ++k) {
            clipAttrs[k] = clipAttr[k];
            clipped.attr[k] = clipAttr[k];
        }
    }

    // Every primitive of the draw; true when the strip set-up in lanes took
    // the draw and noted its records in `noted`.
    bool Run(int width, int height, RecordTiles& noted)
    {
        const uint32_t prims = job.primitives;
        switch (job.type) {
        case D3DPT_TRIANGLELIST:
            for (uint32_t k = 0; k < prims; ++k)
                AssembleTriangle(3 * k, 3 * k + 1, 3 * k + 2, 3 * k);
            return false;
        case D3DPT_TRIANGLESTRIP:
            if (!job.wireframe && !job.flat)
                return FilledStrip(width, height, noted);
            for (uint32_t k = 0; k < prims; ++k) {
                if (k & 1)
                    AssembleTriangle(k + 1, k, k + 2, k);
                else
                    AssembleTriangle(k, k + 1, k + 2, k);
            }
            return false;
        case D3DPT_TRIANGLEFAN:
            for (uint32_t k = 0; k < prims; ++k)
                AssembleTriangle(0, k + 1, k + 2, k + 1);
            return false;
        default:
            return false;
        }
    }

private:
    static constexpr bool kTriangleRecords = std::is_same_v<Records, std::vector<Triangle>>;

    // The triangle (a, b, c) whose flat colour is that of `provoking`.
    inline __attribute__((always_inline)) void AssembleTriangle(uint32_t a, uint32_t b, uint32_t c,
                                                                uint32_t provoking)
    {
        const uint32_t ca = codes[a], cb = codes[b], cc = codes[c];
        if (ca & cb & cc & kOutsideView)
            return;
        if (!((ca | cb | cc) & kNeedsClip) && !job.flat) {
            SetupTriangle(context, screen, a, b, c, out);
            return;
        }
        ClippedTriangle(a, b, c, provoking);
    }

    void ClippedTriangle(uint32_t a, uint32_t b, uint32_t c, uint32_t provoking)
    {
        const uint32_t ca = codes[a], cb = codes[b], cc = codes[c];
        ClipVertex poly[12], scratch[12];
        poly[0] = ClipOf(pv, a);
        poly[1] = ClipOf(pv, b);
        poly[2] = ClipOf(pv, c);
        if (job.flat)
            FlatColour(poly, 3, ClipOf(pv, provoking));
        const ClipVertex corners[3] = {poly[0], poly[1], poly[2]};
        const int m = ClipPolygon(poly, 3, (ca | cb | cc) & kNeedsClip, scratch);
        if (m < 3)
            return;
        for (int i = 0; i < m; ++i)
            ToScreen(poly[i], job.viewport, clipped, clipAttrs, size_t(i));
        if (job.wireframe) {
            const uint32_t code[3] = {ca, cb, cc};
            WireframeEdges(corners, code, m);
            return;
        }
        for (int i = 1; i + 1 < m; ++i)
            SetupTriangle(context, clipped, 0, uint32_t(i), uint32_t(i + 1), out);
    }

    // The visible part's winding (the m clipped vertices) decides culling;
    // then the triangle's own three edges are drawn, each clipped as a line,
    // so that neither the cut along a clip plane nor the diagonals of the
    // clipped polygon show.
    void WireframeEdges(const ClipVertex (&corners)[3], const uint32_t (&code)[3], int m)
    {
        int64_t area = 0;
        for (int i = 1; i + 1 < m; ++i)
            area += int64_t(clipX[i] - clipX[0]) * (clipY[i + 1] - clipY[0]) -
                    int64_t(clipX[i + 1] - clipX[0]) * (clipY[i] - clipY[0]);
        if (area == 0 || (job.cull == D3DCULL_CCW && area < 0) ||
            (job.cull == D3DCULL_CW && area > 0))
            return;
        for (int e = 0; e < 3; ++e) {
            ClipVertex p = corners[e], q = corners[(e + 1) % 3];
            if (!ClipSegment(p, q, (code[e] | code[(e + 1) % 3]) & kNeedsClip))
                continue;
            ToScreen(p, job.viewport, clipped, clipAttrs, 0);
            ToScreen(q, job.viewport, clipped, clipAttrs, 1);
            if constexpr (kTriangleRecords)
                SetupEdge(context, clipped, 0, 1, out);
        }
    }

    // Strip triangle k, odd ones reversed so that all keep their winding.
    void StripTriangle(uint32_t k)
    {
        const uint32_t a = (k & 1) ? k + 1 : k, b = (k & 1) ? k : k + 1;
        AssembleTriangle(a, b, k + 2, k);
    }

    // A strip neither wireframe nor flat: into packed records in lanes where
    // that path takes it, else classified many at a time (most terrain
    // triangles are rejected there) and the rest set up or clipped.
    bool FilledStrip(int width, int height, RecordTiles& noted)
    {
        const uint32_t prims = job.primitives;
        if constexpr (!kTriangleRecords) {
            const StripClipper clipper{
                [](void* self, uint32_t k) { static_cast<Assembly*>(self)->StripTriangle(k); },
                this};
            noted.Start(width, height);
            if (SetupStripPacked(context, screen, codes, prims, out, clipper, noted))
                return true;
        }
        thread_local std::vector<uint8_t> flags;
        flags.resize(prims);
        ClassifyStrip(context, screen, codes, prims, flags.data());
        for (uint32_t k = 0; k < prims; ++k) {
            if (!flags[k])
                continue;
            const uint32_t a = (k & 1) ? k + 1 : k, b = (k & 1) ? k : k + 1;
            if (flags[k] == 1)
                SetupTriangle(context, screen, a, b, k + 2, out);
            else
                AssembleTriangle(a, b, k + 2, k);
        }
        return false;
    }

    const GeometryJob& job;
    const PostVertices& pv;
    const uint32_t* codes;
    const ScreenVertices& screen;
    const SetupContext& context;
    Records& out;
    // The screen vertices of a clipped triangle.
    int32_t clipX[12], clipY[12];
    float clipZ[12], clipInvW[12], clipAttr[kAttrCount][12];
    float* clipAttrs[kAttrCount];
    ScreenVertices clipped{clipX, clipY, clipZ, clipInvW, {}};
};

} // namespace

void ProcessGeometry(DrawRecord& draw, int width, int height)
{
    DEVICE9_PHASE(Geometry);
    thread_local PostVertices pv;
    thread_local std::vector<uint32_t> codes;
    thread_local ScreenStorage screenStorage;
    StartRecords(draw);
    // Packed records read no alpha or texture coordinates, and depth only
    // from the z / w plane.
    VertexReads reads;
    if (draw.isPacked) {
        reads.depth = draw.job.depthPlane;
        reads.alphaAndTexture = false;
    }
    const ScreenVertices screen = ProcessVertices(draw.job, pv, codes, screenStorage, reads);
    const SetupContext context = SetupContextOf(draw, width, height);
    // Set when the strip set-up in lanes took the draw and noted its records.
    thread_local RecordTiles noted;
    const bool stripLanes =
        draw.isPacked ? Assembly(draw.job, pv, codes.data(), screen, context, draw.packed)
                            .Run(width, height, noted)
                      : Assembly(draw.job, pv, codes.data(), screen, context, draw.triangles)
                            .Run(width, height, noted);
    DEVICE9_PHASE(Binning);
    if (stripLanes)
        BinNotedRecords(draw, noted);
    else
        BinTriangles(draw, width, height);
}

} // namespace device9
