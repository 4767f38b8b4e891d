#pragma once

// The front end of the pipeline, run per draw on a worker thread:
// vertex processing -> primitive assembly -> clipping -> setup -> binning.

#include "device9/Pipeline.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace device9 {

// Fixed-function transform, lighting, fog and texture coordinates of the
// job's vertices [first, first + count) into `out` (indices from 0).
void RunFixedFunction(const GeometryJob& job, PostVertices& out);

// Vertices after the viewport transform, structure of arrays, as setup
// wants them: fixed-point position, depth interpolated linearly, 1/w and
// the attributes (setup divides them by w for the triangles it keeps).
struct ScreenVertices {
    int32_t* x;
    int32_t* y;
    float* z;
    float* invW;
    const float* attr[kAttrCount]; // attributes as the vertex stage left them (not / w)
};

// Storage for ScreenVertices.
struct ScreenStorage {
    std::vector<int32_t> x, y;
    std::vector<float> z, invW;
    // The viewport mapping's arrays for n vertices, attributes read from pv.
    ScreenVertices View(size_t n, const PostVertices& pv);
};

// A vertex in clip space with its attributes, for the clipper.
struct ClipVertex {
    float x, y, z, w;
    float attr[kAttrCount];
};

// Outcode bits of a clip-space position.
enum : uint32_t {
    kOutLeft = 1,
    kOutRight = 2,
    kOutBottom = 4,
    kOutTop = 8,
    kOutNear = 16,
    kOutFar = 32,
    kOutsideView = 63,
    kGuardLeft = 64,
    kGuardRight = 128,
    kGuardBottom = 256,
    kGuardTop = 512,
    kNeedsClip = kOutNear | kOutFar | kGuardLeft | kGuardRight | kGuardBottom | kGuardTop,
};

uint32_t Outcode(float x, float y, float z, float w);

// Clips the polygon against the planes named in `planes` (outcode bits
// kOutNear, kOutFar and the guard bits); returns the vertex count (0 when
// nothing is left). `poly` needs room for n + 6 vertices; `scratch` as well.
int ClipPolygon(ClipVertex* poly, int n, uint32_t planes, ClipVertex* scratch);

// Clips the segment a-b against the planes named in `planes`, as
// ClipPolygon does; false when nothing of it is left.
bool ClipSegment(ClipVertex& a, ClipVertex& b, uint32_t planes);

// The viewport mapping's constants. Screen coordinates of vertices that will
// be clipped are never used; the clamp to kScreenLimit keeps their
// conversion to fixed point defined, and 1 / w is taken of at least kTinyW.
// A pixel coordinate times kSubPixel is rounded to the fixed-point grid, to
// nearest (ties to even), by adding and removing kSnapMagic = 1.5 * 2^23,
// which leaves an integer for every |v| < 2^22: that covers the guard band
// (vertices outside it are clipped and their values unused).
inline constexpr float kScreenLimit = 1 << 20;
inline constexpr float kTinyW = 1e-30f;
inline constexpr float kSnapMagic = 12582912.0f;

// Maps a clip-space vertex through the viewport into slot i of `out`, whose
// attribute arrays `attr` it writes.
void ToScreen(const ClipVertex& v, const D3DVIEWPORT9& viewport, const ScreenVertices& out,
              float* const* attr, size_t i);

// Outcodes of every vertex, and the viewport mapping of all of them (the
// values of vertices that need clipping are not used).
void ScreenMapAll(const PostVertices& pv, size_t n, const D3DVIEWPORT9& viewport, uint32_t* codes,
                  const ScreenVertices& out);

// Sets up one triangle (culling, orientation, bounds, planes) or, in
// wireframe, its three edges, appending to `out`.
struct SetupContext {
    int vpX0, vpY0, vpX1, vpY1; // viewport pixels [x0, x1) x [y0, y1)
    DWORD cull;
    bool wireframe;
    bool depthPlane; // set up the z / w plane (in double)
    // For packed records: each small triangle's pixels are finished at setup
    // with the draw's w scale and fog.
    float wScale;
    bool fog;
    float fogColour[3];
};
void SetupTriangle(const SetupContext& context, const ScreenVertices& v, uint32_t i0, uint32_t i1,
                   uint32_t i2, std::vector<Triangle>& out);
// The same into packed records (PackedTriangles.h), for a draw that is not
// wireframe and takes the opaque untextured row path.
void SetupTriangle(const SetupContext& context, const ScreenVertices& v, uint32_t i0, uint32_t i1,
                   uint32_t i2, PackedRecords& out);

// One wireframe line from vertex a to vertex b, as SetupTriangle draws each
// edge in wireframe (no culling here).
void SetupEdge(const SetupContext& context, const ScreenVertices& v, uint32_t a, uint32_t b,
               std::vector<Triangle>& out);

// First pass over a strip's triangles k = 0 .. count - 1 (vertices k, k + 1,
// k + 2, odd ones reversed), many at a time: flags[k] = 0 when the triangle
// can be dropped (outside the view, zero area, culled, bounds without a
// pixel centre), 1 when it goes to setup, 2 when it must be clipped first.
void ClassifyStrip(const SetupContext& context, const ScreenVertices& v, const uint32_t* codes,
                   uint32_t count, uint8_t* flags);

// What set-up notes of a draw's packed records for binning as it writes
// them: each record's word offset and the one tile it lies in (kSeveralTiles
// when it touches more), the cost of their covered bounds (16 a record plus
// the bounds' pixels) and the range of tiles they touch.
inline constexpr uint32_t kSeveralTiles = UINT32_MAX;
struct RecordTiles {
    int tilesX = 0, tilesY = 0;
    // Records [0, count) noted; the arrays grow and are kept from draw to draw.
    std::vector<uint32_t> offsets, only;
    size_t count = 0;
    uint64_t cost = 0;
    int tileX0 = 0, tileY0 = 0, tileX1 = -1, tileY1 = -1;
    // Empty, for a target of width x height pixels.
    void Start(int width, int height);
    // Room for `more` records in the arrays.
    void Reserve(size_t more)
    {
        if (count + more > offsets.size()) {
            offsets.resize(2 * (count + more) + 1024);
            only.resize(offsets.size());
        }
    }
    // The record at `offset` with these pixel bounds.
    void Note(uint32_t offset, int minX, int minY, int maxX, int maxY)
    {
        Reserve(1);
        const int tx0 = minX >> kTileShift, ty0 = minY >> kTileShift;
        const int tx1 = maxX >> kTileShift, ty1 = maxY >> kTileShift;
        offsets[count] = offset;
        only[count] = tx0 == tx1 && ty0 == ty1 ? uint32_t(ty0 * tilesX + tx0) : kSeveralTiles;
        ++count;
        cost += 16 + uint64_t(maxX - minX + 1) * uint64_t(maxY - minY + 1);
        tileX0 = std::min(tileX0, tx0);
        tileY0 = std::min(tileY0, ty0);
        tileX1 = std::max(tileX1, tx1);
        tileY1 = std::max(tileY1, ty1);
    }
    // The records of `out` from word `from` on, reading their headers.
    void NoteFrom(const PackedRecords& out, size_t from, int edgeWords);
};

// Called, in strip order, for each strip triangle k of SetupStripPacked that
// must be clipped before set-up.
struct StripClipper {
    void (*call)(void* self, uint32_t k);
    void* self;
};

// The strip triangles k = 0 .. count - 1 into packed records, as ClassifyStrip
// and SetupTriangle make them (the same records in the same order), eight at
// a time in AVX2 lanes (Path::StripLanes); false, with nothing done, where
// that path does not apply (not allowed, wireframe, depth from the z / w
// plane).
// Every record appended is noted in `tiles`, which the caller has started.
bool SetupStripPacked(const SetupContext& context, const ScreenVertices& v, const uint32_t* codes,
                      uint32_t count, PackedRecords& out, const StripClipper& clipper,
                      RecordTiles& tiles);

// Groups the draw's triangles (or packed records) by the tiles their bounds
// touch.
void BinTriangles(DrawRecord& draw, int width, int height);
// The same for packed records that set-up noted in `tiles` (all of the
// draw's, in order): the same bins, without walking the records again.
void BinNotedRecords(DrawRecord& draw, const RecordTiles& tiles);

} // namespace device9
