#pragma once

// Every fast path of the device, in one place. A fast path stands in for a
// general path in the cases it handles and gives exactly the general path's
// bytes: the same colours, depths and query counts. Each is one bit; it runs
// where its bit and the bits of the paths it works inside (Needs) are set and
// the processor can run it (asked once). The bits start all set; only a
// PathGuard changes them, between frames (a draw already queued may take the
// paths of either setting, which give the same bytes).
//
// Every path counts how often it was taken, so that a test that compares it
// with its general path can see that it ran: otherwise a picker that declines
// makes the test compare the general path with itself. Counting costs a few
// instructions per draw, per tile of a draw or per triangle of a tile, never
// per pixel.

#include <atomic>
#include <cstdint>

namespace device9 {

// In the order a draw meets them.
enum class Path : uint32_t {
    // Vertex stage. Fixed-function draws of untransformed positions with a
    // vertex colour, unlit or lit by one directional light with the colour as
    // diffuse and ambient reflectance and no emissive term, with linear
    // vertex fog or none (the terrain): one AVX2 pass computes every output of
    // eight vertices in registers, the viewport mapping included.
    // General: the fixed-function stages, then the viewport mapping.
    // Counted per draw.
    FusedVertexPass = 1u << 0,
    // Vertex stage. vs.1.1 programs run over batches of vertices in their
    // build for AVX2, whose outputs have the same bits but for the sign of a
    // NaN, which no later stage reads. General: the build for any x86-64.
    // Counted per draw.
    ShaderAvx2 = 1u << 1,
    // Vertex stage. vs.1.1 programs whose instructions all have machine code
    // (not exp, log, logp, expp, lit, dst or a0) run as the code Create made
    // of them, every instruction for eight vertices with the values in
    // registers. General: the AVX2 build of the interpreter, instruction by
    // instruction over a group of vertices. Counted per draw.
    ShaderCode = 1u << 17,
    // Set-up. Draws that take UntexturedRows and write colour (the terrain):
    // packed records, small triangles' pixels found at set-up.
    // General: Triangle records. Counted per draw.
    PackedRecords = 1u << 2,
    // Set-up. Triangle strips of packed draws, eight triangles at a time in
    // AVX2 lanes that note each record's tiles for binning; not for
    // wireframe or depth from the z / w plane.
    // General: ClassifyStrip, SetupTriangle per triangle, binning that walks
    // the records. Counted per draw.
    StripLanes = 1u << 3,
    // Tile loop. Opaque draws tested LESS or LESSEQUAL and query boxes: the
    // triangles that the per-tile depth bounds show to fail everywhere in a
    // tile (or in strips of it) are left out, and query boxes that pass
    // everywhere are counted without rasterising them.
    // General: every triangle rasterised. Counted per triangle left out.
    DepthRejection = 1u << 4,
    // Raster. Opaque untextured draws tested LESSEQUAL, colour written or
    // none (the terrain, visibility proxies): rows of covered pixels,
    // several at a time. General: the per-pixel path. Counted per tile.
    UntexturedRows = 1u << 5,
    // Raster. The AVX2 builds of UntexturedRows and of the packed records'
    // rows. General: their builds for any x86-64. Counted per tile.
    UntexturedRowsAvx2 = 1u << 6,
    // Raster. Draws blended SRCALPHA / INVSRCALPHA, untextured or with a
    // point-sampled power-of-two texture modulated by the diffuse colour,
    // tested LESSEQUAL or not at all, alpha tested GREATER without depth
    // (clouds, sun, water, tint, text, bubbles): the portable row passes.
    // General: the per-pixel path. Counted per tile.
    BlendedRows = 1u << 7,
    // Raster. Their AVX2 kernels, for triangles without a cover mask.
    // General: the portable row passes. Counted per triangle.
    BlendedRowsAvx2 = 1u << 8,
    // Raster. Blended textured fogged triangles whose fog factor is 0 at
    // every pixel (the cloud layers past the fog's end): the colour is the
    // fog colour, and only the texture's alpha codes are read.
    // General: the fogged kernel of BlendedRowsAvx2. Counted per triangle.
    FogZeroRows = 1u << 9,
    // Raster. Opaque draws of a texture as BlendedRows samples it times the
    // diffuse colour, optionally fogged, not alpha tested: the portable row
    // passes. General: the per-pixel path. Counted per tile.
    OpaqueTexturedRows = 1u << 10,
    // Raster. Their AVX2 kernels, for triangles without a cover mask.
    // General: the portable row passes. Counted per triangle.
    OpaqueTexturedRowsAvx2 = 1u << 11,
    // Tile loop. Occlusion queries whose draws write nothing (colour mask 0,
    // no depth writes: the visibility boxes): counted on the calling thread
    // against the tiles they reach once those hold every earlier draw, then
    // left out of the tile queue, their cost not weighed by the flushes.
    // General: the tiles they reach brought up to date through them.
    // Counted per query.
    QueriesOnCaller = 1u << 12,
    // Set-up, inside StripLanes. Strip triangles whose bounds hold at most
    // 2 x 2 pixel centres get their cover in the first tests: those that
    // cover none are dropped there, before any set-up. Every small triangle
    // that covers one pixel centre becomes a record of that pixel alone (its
    // bounds, cover 1), with the depth and colour its own bounds' planes give.
    // General: the cover found with the batch's set-up, records with the
    // triangle's bounds. Counted per one-pixel record.
    OnePixelRecords = 1u << 13,
    // Raster. Runs of consecutive blended textured draws of the same
    // triangles with the same state but for the texture coordinates (the
    // cloud layers), drawn in one AVX2 pass over a tile's rows that finds
    // 1/w, depth, diffuse colour and fog once per pixel and blends every
    // layer's texel in registers, testing depth per layer.
    // General: each draw through BlendedRowsAvx2 in turn. Counted per tile.
    LayeredRows = 1u << 14,
    // Raster, inside LayeredRows. Its kernel written for AVX-512, sixteen
    // pixels at a time, for w-buffered layers whose alpha is not modulated:
    // groups that at most two triangles reach, both of grey texels under a
    // grey diffuse and fog colour or both fogged through with two alphas
    // (blended in 16-bit integer steps kept from layer to layer); other rows
    // and tiles go to the AVX2 kernel. General: the AVX2 kernel. Counted per
    // tile.
    LayeredRowsAvx512 = 1u << 15,
    // Tile loop, inside DepthRejection and UntexturedRowsAvx2. The strips
    // of a query box's triangles (draws that only count) that the depth
    // bounds leave undecided: each row's covered run found as the query
    // counting finds it and its depths tested eight at a time by the
    // untextured rows' lane code, counted with nothing written.
    // General: those strips rasterised through the untextured rows.
    // Counted per tile.
    QueryRows = 1u << 16,
};

inline constexpr int kPathCount = 18;
inline constexpr uint32_t kAllPaths = (1u << kPathCount) - 1;
inline constexpr uint32_t kNoPaths = 0;
// The paths that run only where the processor has AVX2 (and POPCNT, BMI1
// and BMI2, which come with it).
inline constexpr uint32_t kAvx2Paths =
    uint32_t(Path::FusedVertexPass) | uint32_t(Path::ShaderAvx2) | uint32_t(Path::StripLanes) |
    uint32_t(Path::UntexturedRowsAvx2) | uint32_t(Path::BlendedRowsAvx2) |
    uint32_t(Path::FogZeroRows) | uint32_t(Path::OpaqueTexturedRowsAvx2) |
    uint32_t(Path::OnePixelRecords) | uint32_t(Path::LayeredRows) |
    uint32_t(Path::LayeredRowsAvx512) | uint32_t(Path::QueryRows) | uint32_t(Path::ShaderCode);
// The paths that also need AVX-512 (F, BW, DQ and VL).
inline constexpr uint32_t kAvx512Paths = uint32_t(Path::LayeredRowsAvx512);

constexpr uint32_t Bit(Path p)
{
    return uint32_t(p);
}

constexpr int IndexOf(Path p)
{
    return __builtin_ctz(uint32_t(p));
}

// The path's bit and those of the paths it works inside.
constexpr uint32_t Needs(Path p)
{
    switch (p) {
    case Path::PackedRecords:
        return Bit(p) | Bit(Path::UntexturedRows);
    case Path::StripLanes:
        return Bit(p) | Needs(Path::PackedRecords);
    case Path::OnePixelRecords:
        return Bit(p) | Needs(Path::StripLanes);
    case Path::UntexturedRowsAvx2:
        return Bit(p) | Bit(Path::UntexturedRows);
    case Path::BlendedRowsAvx2:
        return Bit(p) | Bit(Path::BlendedRows);
    case Path::FogZeroRows:
        return Bit(p) | Needs(Path::BlendedRowsAvx2);
    case Path::OpaqueTexturedRowsAvx2:
        return Bit(p) | Bit(Path::OpaqueTexturedRows);
    case Path::LayeredRows:
        return Bit(p) | Needs(Path::BlendedRowsAvx2);
    case Path::LayeredRowsAvx512:
        return Bit(p) | Needs(Path::LayeredRows);
    case Path::QueryRows:
        return Bit(p) | Bit(Path::DepthRejection) | Needs(Path::UntexturedRowsAvx2);
    case Path::ShaderCode:
        return Bit(p) | Bit(Path::ShaderAvx2);
    default:
        return Bit(p);
    }
}

// The paths' names as written above, for messages and test names.
const char* PathName(Path p);

// Whether the processor can run the path (the AVX2 ones need AVX2, the
// AVX-512 ones AVX-512 as well).
bool Runnable(Path p);

namespace paths {
// Every path the processor can run: the bits in force at the start.
uint32_t Initial();
// The bits in force: those set, less those whose Needs are not all set or
// that the processor cannot run.
inline std::atomic<uint32_t>& Effective()
{
    static std::atomic<uint32_t> effective{Initial()};
    return effective;
}
} // namespace paths

// Whether the path is taken where it applies.
inline bool Enabled(Path p)
{
    return (paths::Effective().load(std::memory_order_relaxed) & Bit(p)) != 0;
}

// One more use of the path (or n more).
void Count(Path p, uint64_t n = 1);
// The uses of the path so far, over every thread.
uint64_t Taken(Path p);

// Sets the bits (the paths allowed) for its lifetime and restores those it
// found; nested guards restore in turn. Tests and benchmarks set paths only
// through one.
class PathGuard {
public:
    explicit PathGuard(uint32_t bits);
    ~PathGuard();
    PathGuard(const PathGuard&) = delete;
    PathGuard& operator=(const PathGuard&) = delete;

    // Sets other bits, still to be restored at the end.
    void Set(uint32_t bits);

private:
    uint32_t saved;
};

} // namespace device9
