// The strip set-up in lanes (SetupStripPacked) against the general strip
// path (ClassifyStrip, then SetupTriangle one triangle at a time): on strips
// mixing every kind of triangle (culled either way round, of zero area,
// missing their one pixel centre, small with 1 to 16 covered pixels, large,
// needing clipping, outside the view, across the viewport's edges, large and
// cut by the viewport to a few pixels), fogged or not, of lengths that are
// and are not multiples of eight, both must write the same words and hand
// the same triangles to clipping at the same points, and binning what the
// lanes noted of their records must give the bins of walking the records.
// With one-pixel records (the lanes' small triangles that cover one pixel
// centre reduced to that pixel) the records must write the same pixels with
// the same depths and colours, also for a table of triangles on the fill
// rule's edges, degenerate, backfacing, across tile borders and at the
// screen's edges. Whole pictures drawn through the device must not change
// when the lanes are switched off.

#include "DevicePathTest.h"
#include "device9/bin/Binning.h"
#include "device9/geometry/Clipping.h"
#include "device9/geometry/Viewport.h"
#include "device9/setup/PackedTriangles.h"
#include "device9/setup/Setup.h"
#include "device9/setup/StripSetup.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using device9::Path;
using device9test::ColourVertex;
using device9test::FloatBits;
using device9test::Identity;
using device9test::kColourFvf;
using device9test::Perspective;

namespace {

using device9::PackedRecords;
using device9::ScreenVertices;
using device9::SetupContext;

// Screen vertices and clip codes of one strip.
struct Strip {
    std::vector<int32_t> x, y;
    std::vector<float> z, invW;
    std::vector<float> attr[device9::kAttrCount];
    std::vector<uint32_t> codes;

    ScreenVertices View()
    {
        ScreenVertices v{x.data(), y.data(), z.data(), invW.data(), {}};
        for (int k = 0; k < device9::kAttrCount; ++k)
            v.attr[k] = attr[k].data();
        return v;
    }
};

// Kinds of neighbourhood a run of the strip's vertices is drawn from.
// Band: the vertices alternate between two lines across one or two rows of
// pixel centres, each pair a random step along: thin triangles covering up to
// 16 centres in their bounds.
enum class Scale { Tiny, Small, Medium, Large, Huge, Band };

class Random {
public:
    explicit Random(uint32_t seed) : state(seed) {}
    uint32_t Next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    // Uniform in [lo, hi].
    int32_t Int(int32_t lo, int32_t hi) { return lo + int32_t(Next() % uint32_t(hi - lo + 1)); }
    float Unit() { return float(Next() & 0xFFFF) / 65535.0f; }

private:
    uint32_t state;
};

// A strip of `vertices` whose runs of 6 to 30 vertices each take one scale
// around a random centre (near the viewport's edges now and then), with
// repeated vertices, lone vertices needing clipping and runs outside the
// view.
Strip MakeStrip(uint32_t seed, size_t vertices, int vpX0, int vpY0, int vpX1, int vpY1)
{
    Random rnd(seed);
    Strip s;
    s.x.resize(vertices);
    s.y.resize(vertices);
    s.z.resize(vertices);
    s.invW.resize(vertices);
    for (auto& a : s.attr)
        a.resize(vertices);
    s.codes.assign(vertices, 0);
    const int sub = device9::kSubPixel;
    size_t i = 0;
    while (i < vertices) {
        const size_t run = std::min(vertices - i, size_t(rnd.Int(6, 30)));
        const Scale scale = Scale(rnd.Int(0, 5));
        const int32_t radius = scale == Scale::Tiny     ? sub / 2
                               : scale == Scale::Small  ? 3 * sub
                               : scale == Scale::Medium ? 12 * sub
                               : scale == Scale::Large  ? 60 * sub
                                                        : 400 * sub;
        int32_t cx = rnd.Int(vpX0 * sub, vpX1 * sub), cy = rnd.Int(vpY0 * sub, vpY1 * sub);
        if (rnd.Int(0, 3) == 0) // on a viewport edge
            cx = (rnd.Int(0, 1) ? vpX0 : vpX1) * sub + rnd.Int(-sub, sub);
        if (rnd.Int(0, 3) == 0)
            cy = (rnd.Int(0, 1) ? vpY0 : vpY1) * sub + rnd.Int(-sub, sub);
        const bool outside = rnd.Int(0, 9) == 0;
        // Band lines above and below the centre row (two rows when apart).
        const int32_t rows = rnd.Int(1, 2);
        const int32_t up = rnd.Int(0, 1) ? rnd.Int(1, sub / 16) : rnd.Int(1, sub / 2 - 1);
        const int32_t down = (rows - 1) * sub + rnd.Int(sub / 8, sub / 2 - 1);
        int32_t along = cx - rnd.Int(0, 8 * sub);
        for (size_t j = 0; j < run; ++j, ++i) {
            if (scale == Scale::Band) {
                const int32_t row = cy / sub * sub;
                if (j % 2 == 0)
                    along += rnd.Int(0, 1) ? rnd.Int(sub / 2, (18 / rows) * sub)
                                           : rnd.Int((15 / rows) * sub, (17 / rows) * sub);
                s.x[i] = along + rnd.Int(-sub / 4, sub / 4);
                s.y[i] = j % 2 ? row + down : row - up;
            } else if (j > 0 && rnd.Int(0, 12) == 0) { // a repeat: zero area
                s.x[i] = s.x[i - 1];
                s.y[i] = s.y[i - 1];
            } else if (rnd.Int(0, 10) == 0) { // on a pixel centre or its row
                s.x[i] = (cx / sub + rnd.Int(-2, 2)) * sub;
                s.y[i] = (cy / sub + rnd.Int(-2, 2)) * sub + rnd.Int(0, 1) * rnd.Int(0, sub - 1);
            } else {
                s.x[i] = cx + rnd.Int(-radius, radius);
                s.y[i] = cy + rnd.Int(-radius, radius);
            }
            s.z[i] = 0.5f + 0.5f * rnd.Unit();
            s.invW[i] = 0.02f + rnd.Unit();
            for (auto& a : s.attr)
                a[i] = rnd.Unit();
            s.attr[device9::kAttrFog][i] = 1.2f * rnd.Unit() - 0.1f;
            if (outside)
                s.codes[i] = device9::kOutTop;
            else if (rnd.Int(0, 40) == 0)
                s.codes[i] = device9::kGuardLeft | (rnd.Int(0, 1) ? device9::kOutNear : 0u);
        }
    }
    return s;
}

// What a set-up left: the words of its records, and the strip triangles it
// handed to clipping with the record count at that moment.
struct SetupResult {
    std::vector<uint32_t> words;
    uint32_t count = 0;
    std::vector<std::pair<uint32_t, uint32_t>> clipped;
};

struct ClipLog {
    PackedRecords* out;
    std::vector<std::pair<uint32_t, uint32_t>>* log;
};

SetupResult Finish(const PackedRecords& out, std::vector<std::pair<uint32_t, uint32_t>> clipped)
{
    SetupResult r;
    r.words.assign(out.words.begin(), out.words.begin() + std::ptrdiff_t(out.used));
    r.count = out.count;
    r.clipped = std::move(clipped);
    return r;
}

// The general strip path, as ProcessGeometry takes it without the lanes.
SetupResult General(const SetupContext& c, Strip& s)
{
    const ScreenVertices v = s.View();
    const uint32_t count = uint32_t(s.x.size() - 2);
    std::vector<uint8_t> flags(count);
    device9::ClassifyStrip(c, v, s.codes.data(), count, flags.data());
    PackedRecords out;
    std::vector<std::pair<uint32_t, uint32_t>> clipped;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t a = (k & 1) ? k + 1 : k, b = (k & 1) ? k : k + 1;
        if (flags[k] == 1)
            device9::SetupTriangle(c, v, a, b, k + 2, out);
        else if (flags[k] == 2)
            clipped.emplace_back(k, out.count);
    }
    return Finish(out, std::move(clipped));
}

// The lanes' set-up, noting its records' tiles for a target of width x
// height pixels in `tiles`.
bool Lanes(const SetupContext& c, Strip& s, SetupResult& result, device9::RecordTiles& tiles,
           PackedRecords& out, int width = 800, int height = 600)
{
    std::vector<std::pair<uint32_t, uint32_t>> clipped;
    ClipLog log{&out, &clipped};
    const device9::StripClipper clipper{[](void* self, uint32_t k) {
                                            ClipLog& l = *static_cast<ClipLog*>(self);
                                            l.log->emplace_back(k, l.out->count);
                                        },
                                        &log};
    tiles.Start(width, height);
    if (!device9::SetupStripPacked(c, s.View(), s.codes.data(), uint32_t(s.x.size() - 2), out,
                                   clipper, tiles))
        return false;
    result = Finish(out, std::move(clipped));
    return true;
}

bool Lanes(const SetupContext& c, Strip& s, SetupResult& result)
{
    device9::RecordTiles tiles;
    PackedRecords out;
    return Lanes(c, s, result, tiles, out);
}

// Binning of the records as the lanes noted them against binning that walks
// them: the same tiles, bins, range and cost.
void ExpectSameBins(const PackedRecords& out, const device9::RecordTiles& tiles, bool fog,
                    int width, int height)
{
    device9::DrawRecord walked, noted;
    for (device9::DrawRecord* d : {&walked, &noted}) {
        d->isPacked = true;
        d->pixel.useW = true;
        d->pixel.fog = fog;
        d->packed = out;
    }
    device9::BinTriangles(walked, width, height);
    device9::BinNotedRecords(noted, tiles);
    // Each bin holds the records whose bounds touch its tile.
    const int tilesX = (width + device9::kTileSize - 1) / device9::kTileSize;
    const int tilesY = (height + device9::kTileSize - 1) / device9::kTileSize;
    std::vector<uint32_t> expected(size_t(tilesX) * size_t(tilesY) + 1, 0);
    const device9::PackedLayout layout{true, fog};
    for (size_t at = 0; at < out.used; at += size_t(device9::PackedWords(&out.words[at], layout))) {
        const device9::PackedBounds b = device9::PackedBoundsOf(&out.words[at]);
        for (int ty = b.minY / device9::kTileSize; ty <= b.maxY / device9::kTileSize; ++ty)
            for (int tx = b.minX / device9::kTileSize; tx <= b.maxX / device9::kTileSize; ++tx)
                ++expected[size_t(ty * tilesX + tx) + 1];
    }
    for (size_t t = 1; t < expected.size(); ++t)
        expected[t] += expected[t - 1];
    if (out.count) {
        EXPECT_EQ(walked.tileStart, expected);
    }
    EXPECT_EQ(noted.tileStart, walked.tileStart);
    EXPECT_EQ(noted.binned, walked.binned);
    EXPECT_EQ(noted.boundsCost, walked.boundsCost);
    EXPECT_EQ(noted.tileX0, walked.tileX0);
    EXPECT_EQ(noted.tileY0, walked.tileY0);
    EXPECT_EQ(noted.tileX1, walked.tileX1);
    EXPECT_EQ(noted.tileY1, walked.tileY1);
}

SetupContext Context(int x0, int y0, int x1, int y1, DWORD cull, bool fog)
{
    SetupContext c{};
    c.vpX0 = x0;
    c.vpY0 = y0;
    c.vpX1 = x1;
    c.vpY1 = y1;
    c.cull = cull;
    c.wireframe = false;
    c.depthPlane = false;
    c.wScale = 1.0f / 40.0f;
    c.fog = fog;
    c.fogColour[0] = 0.75f;
    c.fogColour[1] = 0.5f;
    c.fogColour[2] = 0.125f;
    return c;
}

// What the records of a result draw, in order: each small record's covered
// pixels (x, y, depth, colour), each other record's words.
std::vector<uint32_t> Drawn(const SetupResult& r, bool fog)
{
    std::vector<uint32_t> drawn;
    const device9::PackedLayout layout{true, fog};
    for (size_t at = 0; at < r.words.size();) {
        const uint32_t* w = r.words.data() + at;
        const device9::PackedBounds b = device9::PackedBoundsOf(w);
        const int width = b.maxX - b.minX + 1;
        const uint32_t* p = w + 2;
        for (uint32_t m = b.cover; m; m &= m - 1, p += 2) {
            const int bit = __builtin_ctz(m);
            drawn.insert(drawn.end(), {uint32_t(b.minX + bit % width),
                                       uint32_t(b.minY + bit / width), p[0], p[1]});
        }
        const int words = device9::PackedWords(w, layout);
        if (!b.cover)
            drawn.insert(drawn.end(), w, w + words);
        at += size_t(words);
    }
    return drawn;
}

// How many records of each kind a result holds: [0] with planes, [n] small
// with n covered pixels.
std::vector<int> Kinds(const SetupResult& r, bool fog)
{
    std::vector<int> kinds(17, 0);
    const device9::PackedLayout layout{true, fog};
    for (size_t at = 0; at < r.words.size();) {
        const uint32_t* w = r.words.data() + at;
        ++kinds[size_t(device9::CoverPixels(w[1] & 0xFFFFu))];
        at += size_t(device9::PackedWords(w, layout));
    }
    return kinds;
}

struct StripCase {
    const char* name;
    int vpX0, vpY0, vpX1, vpY1;
    DWORD cull;
    bool fog;
};

class StripSetupTest : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripSetupTest, LanesWriteTheGeneralPathsRecords)
{
    SKIP_UNLESS_RUNNABLE(Path::StripLanes);
    const device9::PathGuard paths(device9::kAllPaths & ~device9::Bit(Path::OnePixelRecords));
    const StripCase& p = GetParam();
    const SetupContext c = Context(p.vpX0, p.vpY0, p.vpX1, p.vpY1, p.cull, p.fog);
    std::vector<int> kinds(17, 0);
    size_t clipped = 0;
    // Lengths around multiples of eight, and a terrain patch's.
    for (const size_t triangles : {1, 7, 8, 9, 15, 16, 17, 63, 64, 250, 2079}) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            Strip s = MakeStrip(seed * 7919u + uint32_t(triangles), triangles + 2, p.vpX0, p.vpY0,
                                p.vpX1, p.vpY1);
            const SetupResult expected = General(c, s);
            SetupResult lanes;
            device9::RecordTiles tiles;
            PackedRecords out;
            // A target past the viewport, with part tiles at its edges.
            const int width = p.vpX1 + 3, height = p.vpY1 + 5;
            ASSERT_TRUE(Lanes(c, s, lanes, tiles, out, width, height));
            SCOPED_TRACE(std::to_string(triangles) + " triangles, seed " + std::to_string(seed));
            ASSERT_EQ(lanes.count, expected.count);
            ASSERT_EQ(lanes.clipped, expected.clipped);
            ASSERT_EQ(lanes.words.size(), expected.words.size());
            for (size_t i = 0; i < expected.words.size(); ++i)
                ASSERT_EQ(lanes.words[i], expected.words[i]) << "word " << i;
            ExpectSameBins(out, tiles, p.fog, width, height);
            const std::vector<int> k = Kinds(expected, p.fog);
            for (size_t n = 0; n < k.size(); ++n)
                kinds[n] += k[n];
            clipped += expected.clipped.size();
        }
    }
    // The strips held every kind of record, and triangles to clip.
    for (size_t n = 0; n < kinds.size(); ++n)
        EXPECT_GT(kinds[n], 0) << "records of " << n << " covered pixels (0: with planes)";
    EXPECT_GT(clipped, 0u);
}

TEST_P(StripSetupTest, OnePixelRecordsDrawTheGeneralPathsPixels)
{
    SKIP_UNLESS_RUNNABLE(Path::OnePixelRecords);
    const StripCase& p = GetParam();
    const SetupContext c = Context(p.vpX0, p.vpY0, p.vpX1, p.vpY1, p.cull, p.fog);
    const device9test::PathTally tally;
    for (const size_t triangles : {8, 17, 250, 2079}) {
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            Strip s = MakeStrip(seed * 7919u + uint32_t(triangles), triangles + 2, p.vpX0, p.vpY0,
                                p.vpX1, p.vpY1);
            const SetupResult expected = General(c, s);
            SetupResult lanes;
            device9::RecordTiles tiles;
            PackedRecords out;
            const int width = p.vpX1 + 3, height = p.vpY1 + 5;
            ASSERT_TRUE(Lanes(c, s, lanes, tiles, out, width, height));
            SCOPED_TRACE(std::to_string(triangles) + " triangles, seed " + std::to_string(seed));
            ASSERT_EQ(lanes.clipped.size(), expected.clipped.size());
            for (size_t i = 0; i < expected.clipped.size(); ++i)
                ASSERT_EQ(lanes.clipped[i].first, expected.clipped[i].first);
            ASSERT_EQ(Drawn(lanes, p.fog), Drawn(expected, p.fog));
            ExpectSameBins(out, tiles, p.fog, width, height);
        }
    }
    EXPECT_GT(tally.Rose(Path::OnePixelRecords), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StripSetupTest,
    ::testing::Values(StripCase{"CullCcwFog", 0, 0, 800, 600, D3DCULL_CCW, true},
                      StripCase{"CullCwNoFog", 0, 0, 800, 600, D3DCULL_CW, false},
                      StripCase{"NoCullFogInsideViewport", 37, 29, 699, 530, D3DCULL_NONE, true},
                      StripCase{"NoCullNoFogSmallTarget", 0, 0, 45, 37, D3DCULL_NONE, false}),
    [](const ::testing::TestParamInfo<StripCase>& info) { return std::string(info.param.name); });

// One triangle of a few pixel centres, (a, b, c) in pixels, clockwise unless
// said, and the pixels it covers under the fill rule (top and left edges in).
struct TinyCase {
    const char* name;
    float a[2], b[2], c[2];
    DWORD cull;
    int pixels;
    int x, y; // the pixel when it covers one
};

const TinyCase kTinyCases[] = {
    {"CentreInside", {9.8f, 9.7f}, {10.4f, 9.9f}, {10.0f, 10.5f}, D3DCULL_NONE, 1, 10, 10},
    {"CentreOnLeftEdge", {10.0f, 9.5f}, {10.6f, 10.2f}, {10.0f, 10.5f}, D3DCULL_NONE, 1, 10, 10},
    {"CentreOnRightEdge", {10.0f, 9.5f}, {10.0f, 10.5f}, {9.4f, 10.2f}, D3DCULL_NONE, 0, 0, 0},
    {"CentreOnTopEdge", {9.5f, 10.0f}, {10.5f, 10.0f}, {10.2f, 10.6f}, D3DCULL_NONE, 1, 10, 10},
    {"CentreOnBottomEdge", {10.5f, 10.0f}, {9.5f, 10.0f}, {9.8f, 9.4f}, D3DCULL_NONE, 0, 0, 0},
    {"CentreOnACorner", {10.0f, 10.0f}, {10.6f, 10.3f}, {10.2f, 10.7f}, D3DCULL_NONE, 0, 0, 0},
    {"CentreMissed", {10.1f, 9.6f}, {10.7f, 9.8f}, {10.3f, 10.4f}, D3DCULL_NONE, 0, 0, 0},
    {"DegenerateThroughACentre",
     {9.5f, 9.5f},
     {10.0f, 10.0f},
     {10.5f, 10.5f},
     D3DCULL_NONE,
     0,
     0,
     0},
    {"RepeatedCorner", {9.8f, 9.7f}, {9.8f, 9.7f}, {10.0f, 10.5f}, D3DCULL_NONE, 0, 0, 0},
    {"BackfacingCulled", {9.8f, 9.7f}, {10.0f, 10.5f}, {10.4f, 9.9f}, D3DCULL_CCW, 0, 0, 0},
    {"BackfacingDrawn", {9.8f, 9.7f}, {10.0f, 10.5f}, {10.4f, 9.9f}, D3DCULL_CW, 1, 10, 10},
    {"FrontCulledClockwise", {9.8f, 9.7f}, {10.4f, 9.9f}, {10.0f, 10.5f}, D3DCULL_CW, 0, 0, 0},
    {"SecondOfTwoCentres", {9.8f, 9.8f}, {11.3f, 9.9f}, {10.5f, 10.4f}, D3DCULL_NONE, 1, 11, 10},
    {"TwoCentres", {9.7f, 9.8f}, {11.3f, 9.8f}, {10.5f, 10.4f}, D3DCULL_NONE, 2, 0, 0},
    {"LowerOfTwoRows", {9.8f, 9.2f}, {10.3f, 10.6f}, {9.9f, 11.4f}, D3DCULL_NONE, -1, 0, 0},
    {"OneOfThreeAcross", {8.6f, 9.9f}, {11.4f, 9.9f}, {10.0f, 10.2f}, D3DCULL_NONE, 1, 10, 10},
    {"AcrossATileBorder", {30.8f, 9.8f}, {32.3f, 9.9f}, {31.5f, 10.4f}, D3DCULL_NONE, 1, 32, 10},
    {"AcrossATileCorner", {31.7f, 31.8f}, {32.3f, 31.8f}, {32.0f, 32.4f}, D3DCULL_NONE, 1, 32, 32},
    {"ScreenTopLeftCorner", {-0.4f, -0.3f}, {0.3f, -0.2f}, {0.1f, 0.4f}, D3DCULL_NONE, 1, 0, 0},
    {"ScreenRightEdge",
     {798.7f, 300.8f},
     {800.3f, 300.8f},
     {799.5f, 301.4f},
     D3DCULL_NONE,
     1,
     799,
     301},
    {"ScreenBottomRightCorner",
     {798.6f, 598.6f},
     {800.4f, 598.7f},
     {799.2f, 600.3f},
     D3DCULL_NONE,
     1,
     799,
     599},
};

class TinyTriangleTest : public ::testing::TestWithParam<TinyCase> {};

// The case's triangle at strip position 0 and, with its first two corners
// swapped, at position 1, among seven triangles of zero area: a group of
// eight, so that the lanes take it. The lanes' records draw what the
// general path's draw, and a triangle of one covered centre is a record of
// that pixel.
TEST_P(TinyTriangleTest, OnePixelRecordsKeepTheFillRule)
{
    SKIP_UNLESS_RUNNABLE(Path::OnePixelRecords);
    const TinyCase& t = GetParam();
    const auto fixed = [](float v) { return int32_t(std::lround(v * device9::kSubPixel)); };
    for (int odd = 0; odd < 2; ++odd) {
        SCOPED_TRACE(odd ? "odd triangle" : "even triangle");
        const float* corners[3] = {t.a, t.b, t.c};
        std::vector<const float*> order;
        if (odd)
            order = {t.b, t.b, t.a, t.c};
        else
            order = {corners[0], corners[1], corners[2]};
        while (order.size() < 10)
            order.push_back(t.c);
        Strip s;
        for (const float* p : order) {
            s.x.push_back(fixed(p[0]));
            s.y.push_back(fixed(p[1]));
            s.z.push_back(0.5f);
            s.invW.push_back(0.25f + 0.01f * float(s.x.size()));
            for (auto& a : s.attr)
                a.push_back(0.1f * float(s.x.size()));
            s.codes.push_back(0);
        }
        for (const bool fog : {false, true}) {
            const SetupContext c = Context(0, 0, 800, 600, t.cull, fog);
            const SetupResult expected = General(c, s);
            const device9test::PathTally tally;
            SetupResult lanes;
            device9::RecordTiles tiles;
            PackedRecords out;
            ASSERT_TRUE(Lanes(c, s, lanes, tiles, out));
            EXPECT_EQ(Drawn(lanes, fog), Drawn(expected, fog));
            ExpectSameBins(out, tiles, fog, 800, 600);
            const int covered = int(Drawn(expected, fog).size() / 4);
            if (t.pixels >= 0)
                EXPECT_EQ(covered, t.pixels);
            else
                EXPECT_GT(covered, 1);
            if (covered == 1) {
                ASSERT_EQ(lanes.words.size(), 4u);
                EXPECT_EQ(lanes.words[0], uint32_t(t.x) | uint32_t(t.y) << 16);
                EXPECT_EQ(lanes.words[1], 1u); // cover 1, bounds of one pixel
                EXPECT_EQ(tally.Rose(Path::OnePixelRecords), 1u);
            } else {
                EXPECT_EQ(lanes.words, expected.words);
                EXPECT_EQ(tally.Rose(Path::OnePixelRecords), 0u);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TinyTriangleTest, ::testing::ValuesIn(kTinyCases),
                         [](const ::testing::TestParamInfo<TinyCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(StripSetup, LeavesDepthPlanesWireframeAndSwitchedOffStripsToTheGeneralPath)
{
    Strip s = MakeStrip(5, 40, 0, 0, 800, 600);
    SetupResult r;
    SetupContext c = Context(0, 0, 800, 600, D3DCULL_NONE, false);
    c.depthPlane = true;
    EXPECT_FALSE(Lanes(c, s, r));
    c.depthPlane = false;
    c.wireframe = true;
    EXPECT_FALSE(Lanes(c, s, r));
    c.wireframe = false;
    device9::PathGuard paths(device9::kAllPaths & ~device9::Bit(Path::StripLanes));
    EXPECT_FALSE(Lanes(c, s, r));
    paths.Set(device9::kAllPaths);
    EXPECT_EQ(Lanes(c, s, r), device9::Runnable(Path::StripLanes));
}

// Terrain-like strips drawn through the device with the lanes and without:
// the same colour and depth bytes and sample counts, on one and on three
// threads, with w depth, fogged and not, culled and not, from a camera low
// over the ground (the near plane clips); with z depth the lanes decline
// every strip.
struct PictureCase {
    const char* name;
    DWORD zEnable;
    bool fog;
    DWORD cull;
    bool lanes; // the lanes take the strips (not with depth from the z / w plane)
};

class StripPicturesTest : public device9test::DevicePathTest,
                          public ::testing::WithParamInterface<PictureCase> {
protected:
    using Picture = device9test::Picture;

    // 60 strips of 2 x 75 + 1 vertices (149 triangles, not a multiple of 8)
    // over rolling ground with thin spikes.
    static std::vector<std::vector<ColourVertex>> Strips()
    {
        const auto vertex = [](int i, int j) {
            float h = 0.5f * std::sin(float(i) * 0.3f) * std::cos(float(j) * 0.23f);
            if ((i * 5 + j * 11) % 23 == 0)
                h += 1.2f;
            const uint32_t r = uint32_t(30 + (i * 7) % 220), g = uint32_t(50 + (j * 5) % 200),
                           b = uint32_t(90 + ((i + j) * 3) % 160);
            return ColourVertex{float(i) * 0.3f, h, float(j) * 0.3f,
                                D3DCOLOR(0xFF000000u | r << 16 | g << 8 | b)};
        };
        std::vector<std::vector<ColourVertex>> strips;
        for (int j = 0; j < 60; ++j) {
            std::vector<ColourVertex> strip;
            for (int i = 0; i < 75; ++i) {
                strip.push_back(vertex(i, j));
                strip.push_back(vertex(i, j + 1));
            }
            strip.push_back(vertex(75, j));
            strips.push_back(std::move(strip));
        }
        return strips;
    }

    Picture Draw(const PictureCase& p)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF203040u, 1.0f, 0);
        device->SetRenderState(D3DRS_CULLMODE, p.cull);
        device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
        device->SetRenderState(D3DRS_FOGSTART, FloatBits(1.0f));
        device->SetRenderState(D3DRS_FOGEND, FloatBits(18.0f));
        device->SetRenderState(D3DRS_FOGCOLOR, 0x00B0C0D0u);
        device->SetRenderState(D3DRS_FOGENABLE, p.fog ? TRUE : FALSE);
        device->SetRenderState(D3DRS_ZENABLE, p.zEnable);
        // Low over the ground, looking down the strips: the ground under the
        // eye crosses the near plane.
        const float eye[3] = {11.0f, 0.9f, 2.5f}, at[3] = {11.5f, -0.6f, 10.0f};
        const D3DMATRIX view = device9test::LookAt(eye, at);
        const D3DMATRIX identity = Identity();
        const D3DMATRIX projection = Perspective(0.9f, 800.0f / 600.0f, 0.05f, 60.0f);
        device->SetTransform(D3DTS_WORLD, &identity);
        device->SetTransform(D3DTS_VIEW, &view);
        device->SetTransform(D3DTS_PROJECTION, &projection);
        device->SetFVF(kColourFvf);
        IDirect3DQuery9* query = nullptr;
        EXPECT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), S_OK);
        if (query)
            query->Issue(D3DISSUE_BEGIN);
        for (const std::vector<ColourVertex>& strip : strips)
            EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, UINT(strip.size() - 2),
                                              strip.data(), sizeof strip[0]),
                      S_OK);
        DWORD samples = 0;
        if (query) {
            query->Issue(D3DISSUE_END);
            EXPECT_EQ(query->GetData(&samples, sizeof samples, D3DGETDATA_FLUSH), S_OK);
            query->Release();
        }
        Picture out = Read();
        out.samples = {samples};
        return out;
    }

    const std::vector<std::vector<ColourVertex>> strips = Strips();
};

TEST_P(StripPicturesTest, LanesLeaveTheGeneralPathsBytes)
{
    const PictureCase& p = GetParam();
    SKIP_UNLESS_RUNNABLE(Path::StripLanes);
    device9::SetWorkerThreads(1);
    paths.Set(device9::kAllPaths & ~device9::Bit(Path::StripLanes));
    const Picture general = Draw(p);
    paths.Set(device9::kAllPaths);
    const device9test::PathTally tally;
    const Picture lanes = Draw(p);
    EXPECT_EQ(tally.Rose(Path::StripLanes), p.lanes ? strips.size() : 0u);
    device9::SetWorkerThreads(3);
    const Picture threaded = Draw(p);

    const auto background = std::count_if(general.colour.begin(), general.colour.end(),
                                          [](uint32_t c) { return (c & 0xFFFFFFu) == 0x203040u; });
    EXPECT_LT(background, 800 * 600 / 2);
    EXPECT_GT(general.samples[0], 800u * 600u / 4);
    EXPECT_TRUE(device9test::SamePicture(general, lanes)) << "lanes";
    EXPECT_TRUE(device9test::SamePicture(general, threaded)) << "lanes, three threads";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StripPicturesTest,
    ::testing::Values(PictureCase{"FogW", D3DZB_USEW, true, D3DCULL_NONE, true},
                      PictureCase{"NoFogWCulled", D3DZB_USEW, false, D3DCULL_CCW, true},
                      PictureCase{"DeclinedFogZ", D3DZB_TRUE, true, D3DCULL_NONE, false}),
    [](const ::testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

} // namespace
