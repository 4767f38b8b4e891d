// The one-pass vertex stage against the separate stages: every column that
// setup and the clipper read (clip position, outcodes, screen position,
// depth, 1 / w, colour, alpha, fog, texture coordinates) must hold the same
// bits, for vertices behind the eye, on each clip plane and the guard band,
// outside each, at w = 0, non-finite, with normals facing away and colours
// with every byte value; lit and unlit, range and depth fog, a zero-width
// fog ramp, no fog, with and without texture coordinates, any first vertex
// and any count. States the pass does not handle must go the separate way.
// Through the device, lit and fogged terrain strips, also cut by the near
// plane, must leave the same colour and depth bytes both ways, with one
// thread and with several.

#include "DevicePathTest.h"
#include "device9/geometry/VertexPass.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using device9::GeometryJob;
using device9::Path;

struct PassCase {
    const char* name;
    bool perspective; // w = camera z (else w = 1: the clip planes at exact values)
    bool lighting;
    bool fog;
    bool range;
    bool zeroWidthFog; // fog start = end
    bool texcoord;
    uint32_t first, count;
    // States the one pass does not take.
    int lights = 1;
    bool normal = true;
    bool emissive = false;
    bool rhw = false;
    bool fused = true; // whether the one pass takes it
    // A white light and the same ambient in every channel (the terrain's).
    bool grey = false;
    // Every vertex well inside the view, none to clip: the one pass makes no
    // clip positions, which only the clipper reads.
    bool inside = false;
};

void PrintTo(const PassCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Coordinates on and beside the planes x, y = +-w, +-16 w (w = 1), past the
// screen clamp, signed zeros and non-finite values.
const float kPlaneValues[] = {-kInf, -1e7f, -17.0f, -16.0f, -1.0f, -0.5f, -0.0f, 0.0f,
                              0.5f,  1.0f,  16.0f,  17.0f,  1e7f,  kInf,  kNaN};
// Depths on and beside z = 0 and z = w (w = 1), and, under the
// perspective, behind the eye, at and near w = 0, past the far plane.
const float kDepthValues[] = {-1.0f, -1e-31f, -0.0f, 0.0f,   1e-31f, 1e-3f,
                              0.5f,  1.0f,    2.0f,  100.0f, 1e30f,  kNaN};

device9::Mat4 ViewMatrix()
{
    // A yaw and pitch with a translation, rows as the device keeps them.
    const float cy = std::cos(0.7f), sy = std::sin(0.7f), cp = std::cos(-0.3f),
                sp = std::sin(-0.3f);
    device9::Mat4 m = {{{cy, sy * sp, sy * cp, 0.0f},
                        {0.0f, cp, -sp, 0.0f},
                        {-sy, cy * sp, cy * cp, 0.0f},
                        {-3.5f, 1.25f, 7.0f, 1.0f}}};
    return m;
}

class VertexPassTest : public ::testing::TestWithParam<PassCase> {
protected:
    device9::PathGuard paths{device9::kAllPaths};

    // The source columns and the job reading them.
    void MakeJob(const PassCase& c)
    {
        const int wordsPerVertex = c.rhw ? 5 : 7 + (c.texcoord ? 2 : 0);
        const size_t column = size_t(c.first) + c.count;
        words.assign(size_t(wordsPerVertex) * column, 0);
        uint32_t state = 12345u;
        const auto random = [&state](float lo, float hi) {
            state = state * 1664525u + 1013904223u;
            return lo + (hi - lo) * float(state >> 8) / float(1 << 24);
        };
        const auto put = [&](int k, size_t i, float v) {
            std::memcpy(&words[size_t(k) * column + i], &v, 4);
        };
        constexpr size_t kPlanes = std::size(kPlaneValues), kDepths = std::size(kDepthValues);
        for (size_t i = 0; i < column; ++i) {
            // Every combination of special coordinates first, then random
            // positions around the view.
            const size_t s = i - c.first;
            float x, y, z;
            if (c.inside) {
                x = random(-0.5f, 0.5f);
                y = random(-0.5f, 0.5f);
                z = random(2.0f, 30.0f);
            } else if (i >= c.first && s < kPlanes * kPlanes * kDepths) {
                x = kPlaneValues[s % kPlanes];
                y = kPlaneValues[s / kPlanes % kPlanes];
                z = kDepthValues[s / (kPlanes * kPlanes)];
            } else {
                x = random(-3.0f, 3.0f);
                y = random(-3.0f, 3.0f);
                z = random(-1.0f, 40.0f);
            }
            put(0, i, x);
            put(1, i, y);
            put(2, i, z);
            if (c.rhw) {
                put(3, i, random(-0.5f, 2.0f));
                words[4 * column + i] = Colour(i);
                continue;
            }
            // Normals of every direction, facing the light and away, some
            // zero.
            const bool zeroNormal = i % 17 == 0;
            put(3, i, zeroNormal ? 0.0f : random(-1.0f, 1.0f));
            put(4, i, zeroNormal ? 0.0f : random(-1.0f, 1.0f));
            put(5, i, zeroNormal ? 0.0f : random(-1.0f, 1.0f));
            words[6 * column + i] = Colour(i);
            if (c.texcoord) {
                put(7, i, random(-4.0f, 4.0f));
                put(8, i, random(-4.0f, 4.0f));
            }
        }

        job = GeometryJob{};
        job.source.words = words.data();
        job.source.column = column;
        job.first = c.first;
        job.count = c.count;
        job.type = D3DPT_TRIANGLESTRIP;
        job.primitives = c.count >= 3 ? c.count - 2 : 0;
        device9::VertexLayout& L = job.layout;
        L.wordsPerVertex = wordsPerVertex;
        L.position = 0;
        L.rhw = c.rhw;
        L.diffuse = c.rhw ? 4 : 6;
        L.normal = c.rhw || !c.normal ? -1 : 3;
        L.texcoord = c.texcoord && !c.rhw ? 7 : -1;

        device9::FixedFunction& ff = job.ff;
        ff.worldView = ViewMatrix();
        if (c.perspective) {
            device9::Mat4 projection = {};
            projection.m[0][0] = 1.8f;
            projection.m[1][1] = 2.4f;
            projection.m[2][2] = 200.0f / (200.0f - 0.001f);
            projection.m[2][3] = 1.0f;
            projection.m[3][2] = -0.001f * 200.0f / (200.0f - 0.001f);
            ff.worldViewProjection = device9::Multiply(ff.worldView, projection);
        } else {
            ff.worldViewProjection = device9::Mat4::Identity();
        }
        ff.normalMatrix = device9::NormalMatrix(ff.worldView);
        ff.lighting = c.lighting;
        for (int k = 0; k < c.lights; ++k) {
            device9::DirectionalLight l{};
            const float d[3] = {0.3f + 0.2f * float(k), 0.8f, -0.52f};
            const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            for (int j = 0; j < 3; ++j)
                l.dir[j] = d[j] / len;
            l.diffuse[0] = 1.0f;
            l.diffuse[1] = c.grey ? 1.0f : 0.75f;
            l.diffuse[2] = c.grey ? 1.0f : 0.5f;
            l.diffuse[3] = 1.0f;
            l.ambient[0] = c.grey ? 0.0f : 0.1f;
            l.ambient[2] = c.grey ? 0.0f : 0.05f;
            ff.lights.push_back(l);
        }
        ff.ambient[0] = 0x55 / 255.0f;
        ff.ambient[1] = c.grey ? 0x55 / 255.0f : 0x33 / 255.0f;
        ff.ambient[2] = c.grey ? 0x55 / 255.0f : 0.0f;
        ff.diffuseFromVertex = ff.ambientFromVertex = true;
        ff.emissiveFromVertex = c.emissive;
        ff.matDiffuse[0] = ff.matDiffuse[1] = ff.matDiffuse[2] = ff.matDiffuse[3] = 1.0f;
        ff.fog = c.fog;
        ff.rangeFog = c.range;
        ff.fogStart = c.zeroWidthFog ? 0.7f : 1.0f;
        ff.fogEnd = c.zeroWidthFog ? 0.7f : 30.0f;

        job.viewport = D3DVIEWPORT9{10, 20, 640, 480, 0.25f, 0.75f};
    }

    // Every byte value in every channel within 256 consecutive vertices.
    static uint32_t Colour(size_t i)
    {
        const uint32_t v = uint32_t(i);
        return (v & 0xFF) << 24 | ((v * 7 + 3) & 0xFF) << 16 | ((v * 11 + 5) & 0xFF) << 8 |
               ((v * 13 + 1) & 0xFF);
    }

    // The bits of every output column, from outputs first filled with
    // `stale` so that a column left unwritten shows.
    std::vector<std::vector<uint32_t>> Run(uint32_t stale, device9::VertexReads reads = {})
    {
        const size_t n = job.count;
        device9::PostVertices pv;
        pv.Resize(n);
        for (auto* v : {&pv.x, &pv.y, &pv.z, &pv.w})
            Fill(*v, stale);
        for (auto& a : pv.attr)
            Fill(a, stale);
        std::vector<uint32_t> codes(n, stale);
        device9::ScreenStorage storage;
        storage.x.assign(n, int32_t(stale));
        storage.y.assign(n, int32_t(stale));
        Fill(storage.z, stale, n);
        Fill(storage.invW, stale, n);

        const device9::ScreenVertices screen =
            device9::ProcessVertices(job, pv, codes, storage, reads);
        std::vector<std::vector<uint32_t>> out;
        for (const float* p :
             {pv.x.data(), pv.y.data(), pv.z.data(), pv.w.data(), screen.z, screen.invW})
            out.push_back(Bits(p, n));
        for (int k = 0; k < device9::kAttrCount; ++k) {
            out.push_back(Bits(pv.attr[k].data(), n));
            out.push_back(Bits(screen.attr[k], n));
        }
        out.emplace_back(codes.begin(), codes.begin() + n);
        out.emplace_back(screen.x, screen.x + n);
        out.emplace_back(screen.y, screen.y + n);
        return out;
    }

    static void Fill(std::vector<float>& v, uint32_t bits, size_t n = 0)
    {
        float f;
        std::memcpy(&f, &bits, 4);
        v.assign(n ? n : v.size(), f);
    }

    // The bits of n floats, every NaN as one value: which NaN an operation
    // on NaNs returns depends on the order the compiler gives the operands
    // of an addition or multiplication, in either path.
    static std::vector<uint32_t> Bits(const float* p, size_t n)
    {
        std::vector<uint32_t> out(n);
        std::memcpy(out.data(), p, 4 * n);
        for (size_t i = 0; i < n; ++i)
            if (std::isnan(p[i]))
                out[i] = 0x7FC00000u;
        return out;
    }

    std::vector<uint32_t> words;
    GeometryJob job;
};

// Vertices that take every combination of the special coordinates.
constexpr uint32_t kPlanesCount =
    uint32_t(std::size(kPlaneValues) * std::size(kPlaneValues) * std::size(kDepthValues));

const PassCase kCases[] = {
    // name, perspective, lighting, fog, range, zero-width fog, texcoord, first, count
    {"LitRangeFog", true, true, true, true, false, false, 0, kPlanesCount + 261},
    {"LitRangeFogFlat", false, true, true, true, false, false, 3, kPlanesCount + 5},
    {"LitDepthFog", true, true, true, false, false, false, 1, kPlanesCount + 7},
    {"LitDepthFogFlat", false, true, true, false, false, false, 0, kPlanesCount + 8},
    {"LitRangeFogZeroWidth", true, true, true, true, true, false, 2, kPlanesCount + 3},
    {"LitDepthFogZeroWidth", false, true, true, false, true, false, 0, kPlanesCount + 1},
    {"LitNoFog", true, true, false, false, false, false, 5, kPlanesCount + 6},
    {"UnlitRangeFog", true, false, true, true, false, false, 0, kPlanesCount + 4},
    {"UnlitNoFogTextured", false, false, false, false, false, true, 7, kPlanesCount + 2},
    {"LitDepthFogTextured", true, true, true, false, false, true, 0, kPlanesCount},
    {"FewerThanABlock", true, true, true, true, false, false, 9, 5},
    {"OneBlock", false, true, true, false, false, true, 4, 8},
    {"GreyLitRangeFog", true, true, true, true, false, false, 0, kPlanesCount + 3, 1, true, false,
     false, true, true},
    {"GreyLitDepthFogFlat", false, true, true, false, false, false, 6, kPlanesCount + 12, 1, true,
     false, false, true, true},
    {"InsideLitRangeFog", true, true, true, true, false, false, 3, 517, 1, true, false, false, true,
     true, true},
    {"InsideUnlitNoFog", true, false, false, false, false, true, 0, 21, 1, true, false, false, true,
     false, true},
    // The separate stages only.
    {"TwoLights", true, true, true, true, false, false, 0, 300, 2, true, false, false, false},
    {"NoLights", true, true, true, true, false, false, 0, 300, 0, true, false, false, false},
    {"NoNormal", true, true, true, true, false, false, 0, 300, 1, false, false, false, false},
    {"Emissive", true, true, true, true, false, false, 0, 300, 1, true, true, false, false},
    {"PreTransformed", false, true, true, true, false, false, 0, 300, 1, true, false, true, false},
};

TEST_P(VertexPassTest, OnePassGivesTheBitsOfTheSeparateStages)
{
    const PassCase& c = GetParam();
    if (c.fused)
        SKIP_UNLESS_RUNNABLE(Path::FusedVertexPass);
    MakeJob(c);

    EXPECT_EQ(device9::TakesFusedVertexPass(job), c.fused);
    const device9test::PathTally tally;
    const auto fused = Run(0x12345678u);
    EXPECT_EQ(tally.Rose(Path::FusedVertexPass), c.fused ? 1u : 0u);
    paths.Set(device9::kAllPaths & ~device9::Bit(Path::FusedVertexPass));
    EXPECT_FALSE(device9::TakesFusedVertexPass(job));
    const auto separate = Run(0x23456789u);

    // Without a vertex to clip, the one pass leaves the clip positions
    // (columns 0 to 3) as they were.
    ASSERT_EQ(fused.size(), separate.size());
    const std::vector<uint32_t>& codes = separate[separate.size() - 3];
    bool clips = false;
    for (const uint32_t code : codes)
        clips = clips || (code & device9::kNeedsClip) != 0;
    EXPECT_EQ(clips, !c.inside);
    for (size_t k = 0; k < fused.size(); ++k) {
        ASSERT_EQ(fused[k].size(), separate[k].size());
        const bool unmade = c.fused && !clips && k < 4;
        for (size_t i = 0; i < fused[k].size(); ++i)
            ASSERT_EQ(fused[k][i], unmade ? 0x12345678u : separate[k][i])
                << "column " << k << ", vertex " << i;
    }

    // Without the screen depth, alpha and texture coordinates (as packed
    // records read them): the one pass leaves those columns as they were,
    // the separate stages' viewport mapping the screen depth, and both give
    // the same bits in all the others.
    paths.Set(device9::kAllPaths);
    const uint32_t stale = 0x3456789Au;
    const auto reduced = Run(stale, device9::VertexReads{false, false});
    ASSERT_EQ(reduced.size(), separate.size());
    for (size_t k = 0; k < reduced.size(); ++k) {
        // Columns 4 (screen depth) and 6 + 2 * attribute, 7 + 2 * attribute.
        const bool skipped = k == 4 || (c.fused && ((!clips && k < 4) || k == 12 || k == 13 ||
                                                    k == 16 || k == 17 || k == 18 || k == 19));
        for (size_t i = 0; i < reduced[k].size(); ++i)
            ASSERT_EQ(reduced[k][i], skipped ? stale : separate[k][i])
                << "column " << k << ", vertex " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, VertexPassTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Lit, range-fogged strips of a bumpy heightfield with the w-buffer (the
// terrain's state), seen from inside the field so that triangles cross the
// near plane and the guard band, and from above.
class VertexPassDeviceTest : public device9test::DevicePathTest {
protected:
    struct LitVertex {
        float x, y, z, nx, ny, nz;
        D3DCOLOR colour;
    };

    // Colour and depth bytes of the frame.
    std::vector<uint32_t> Draw()
    {
        using device9test::FloatBits;
        device->SetRenderState(D3DRS_LIGHTING, TRUE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        device->SetRenderState(D3DRS_ZENABLE, D3DZB_USEW);
        device->SetRenderState(D3DRS_AMBIENT, 0x00555555u);
        device->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1);
        device->SetRenderState(D3DRS_FOGENABLE, TRUE);
        device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
        device->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
        device->SetRenderState(D3DRS_FOGSTART, FloatBits(1.0f));
        device->SetRenderState(D3DRS_FOGEND, FloatBits(14.0f));
        device->SetRenderState(D3DRS_FOGCOLOR, 0x00C0D0E0u);
        D3DLIGHT9 light = {};
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Diffuse = {1, 1, 1, 1};
        light.Direction = {-0.6f, -0.5f, 0.4f};
        device->SetLight(0, &light);
        device->LightEnable(0, TRUE);
        device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE);
        const D3DMATRIX projection =
            device9test::Perspective(0.7853982f, 800.0f / 600.0f, 0.05f, 60.0f);
        device->SetTransform(D3DTS_PROJECTION, &projection);
        Clear(0xFFFFFFFFu);
        device->BeginScene();
        // From inside the field, looking along +z, low; then from above.
        const float views[2][4] = {{10.0f, 0.4f, 2.0f, 0.1f}, {12.0f, 9.0f, -4.0f, 0.6f}};
        for (const auto& v : views) {
            const float c = std::cos(v[3]), s = std::sin(v[3]);
            // Pitched down by v[3] about x, then moved to the eye.
            D3DMATRIX view = device9test::Identity();
            view._22 = c;
            view._23 = s;
            view._32 = -s;
            view._33 = c;
            view._41 = -v[0];
            view._42 = -(v[1] * c - v[2] * s);
            view._43 = -(v[1] * s + v[2] * c);
            device->SetTransform(D3DTS_VIEW, &view);
            for (const std::vector<LitVertex>& strip : strips)
                EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, UINT(strip.size() - 2),
                                                  strip.data(), sizeof strip[0]),
                          S_OK);
        }
        device->EndScene();
        int pitch = 0;
        const uint32_t* colour = device9::testing::BackBuffer(device, &pitch);
        const float* depth = device9::testing::DepthBuffer(device, &pitch);
        std::vector<uint32_t> out;
        for (int y = 0; y < 600; ++y)
            for (int x = 0; x < 800; ++x) {
                out.push_back(colour[size_t(y) * pitch + x]);
                out.push_back(FloatBits(depth[size_t(y) * pitch + x]));
            }
        return out;
    }

    static std::vector<std::vector<LitVertex>> Strips()
    {
        constexpr int kSide = 80;
        const auto height = [](int i, int j) {
            return 0.5f * std::sin(float(i) * 0.3f) * std::cos(float(j) * 0.23f) +
                   ((i * 7 + j * 11) % 23 == 0 ? 0.8f : 0.0f);
        };
        const auto vertex = [&](int i, int j) {
            const float dx = height(i + 1, j) - height(i - 1, j);
            const float dz = height(i, j + 1) - height(i, j - 1);
            const float len = std::sqrt(dx * dx + 0.25f + dz * dz);
            const uint32_t r = uint32_t(i * 3 % 256), g = uint32_t(j * 5 % 256),
                           b = uint32_t((i + j) * 7 % 256);
            return LitVertex{float(i) * 0.25f,
                             height(i, j),
                             float(j) * 0.25f,
                             -dx / len,
                             0.5f / len,
                             -dz / len,
                             D3DCOLOR(r << 16 | g << 8 | b)};
        };
        std::vector<std::vector<LitVertex>> out;
        for (int j = 0; j < kSide; ++j) {
            std::vector<LitVertex> strip;
            for (int i = 0; i <= kSide; ++i) {
                strip.push_back(vertex(i, j + 1));
                strip.push_back(vertex(i, j));
            }
            out.push_back(std::move(strip));
        }
        return out;
    }

    std::vector<std::vector<LitVertex>> strips = Strips();
};

TEST_F(VertexPassDeviceTest, LitFoggedTerrainHasTheBytesOfTheSeparateStages)
{
    SKIP_UNLESS_RUNNABLE(Path::FusedVertexPass);
    device9::SetWorkerThreads(1);
    paths.Set(device9::kAllPaths & ~device9::Bit(Path::FusedVertexPass));
    const std::vector<uint32_t> separate = Draw();
    ASSERT_GT(Covered(0xFFFFFF).size(), 100000u) << "the terrain should fill most of the frame";
    paths.Set(device9::kAllPaths);
    for (int threads : {1, 3}) {
        device9::SetWorkerThreads(threads);
        const device9test::PathTally tally;
        EXPECT_TRUE(Draw() == separate) << threads << " threads";
        EXPECT_EQ(tally.Rose(Path::FusedVertexPass), 2 * strips.size()) << threads << " threads";
    }
}

} // namespace
