// The untextured opaque row paths (the terrain, and visibility proxies)
// against the general per-pixel path: terrain-like strips from far away
// (triangles of a pixel or two), from nearby (tens of pixels) and from
// close up (larger than the small-triangle paths take), through the near
// plane, across tile edges and the target's edges, drawn both ways, must
// leave the same colour and depth bytes and count the same samples, with
// any number of threads. The terrain's packed triangle records must leave
// the bytes of Triangle records, also clipped, flat shaded, inside a smaller
// viewport and without depth writes.

#include "DevicePathTest.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

using device9::Path;
using device9test::ColourVertex;
using device9test::FloatBits;
using device9test::Identity;
using device9test::kColourFvf;
using device9test::LookAt;
using device9test::PathTally;
using device9test::Perspective;
using device9test::Picture;
using device9test::SamePicture;

namespace {

struct TerrainCase {
    const char* name;
    int width, height; // back buffer
    DWORD zEnable;     // D3DZB_TRUE or D3DZB_USEW
    bool fog;
    bool colour; // colour written, or a visibility proxy (depth tested only)
    bool zWrite;
};

void PrintTo(const TerrainCase& c, std::ostream* os)
{
    *os << c.name;
}

class TerrainPathsTest : public device9test::DevicePathTest,
                         public ::testing::WithParamInterface<TerrainCase> {
protected:
    TerrainPathsTest()
    {
        width = GetParam().width;
        height = GetParam().height;
    }

    // A 97 x 97 heightfield of rolling hills with a ridge of spikes, one
    // strip per row (odd triangles reversed, as strips are), coloured by
    // height and position.
    static std::vector<std::vector<ColourVertex>> Strips()
    {
        constexpr int kSide = 96;
        const auto height = [](int i, int j) {
            const float x = float(i), z = float(j);
            float h =
                0.6f * std::sin(x * 0.21f) * std::cos(z * 0.17f) + 0.25f * std::sin(x * z * 0.013f);
            if ((i * 7 + j * 13) % 29 == 0)
                h += 1.5f; // spikes: steep, thin triangles
            return h;
        };
        const auto vertex = [&](int i, int j) {
            const uint32_t r = uint32_t(40 + (i * 5) % 200), g = uint32_t(60 + (j * 3) % 190),
                           b = uint32_t(100 + ((i + j) * 7) % 150);
            return ColourVertex{float(i) * 0.25f, height(i, j), float(j) * 0.25f,
                                D3DCOLOR(0xFF000000u | r << 16 | g << 8 | b)};
        };
        std::vector<std::vector<ColourVertex>> strips;
        for (int j = 0; j < kSide; ++j) {
            std::vector<ColourVertex> strip;
            for (int i = 0; i <= kSide; ++i) {
                strip.push_back(vertex(i, j));
                strip.push_back(vertex(i, j + 1));
            }
            strips.push_back(std::move(strip));
        }
        return strips;
    }

    // The terrain from a camera at (x, y, z) looking along (dx, dy, dz).
    void DrawTerrain(const TerrainCase& c, const float eye[3], const float at[3])
    {
        const D3DMATRIX view = LookAt(eye, at);
        const D3DMATRIX identity = Identity();
        const D3DMATRIX projection =
            Perspective(0.7853982f, float(c.width) / float(c.height), 0.05f, 80.0f);
        device->SetTransform(D3DTS_WORLD, &identity);
        device->SetTransform(D3DTS_VIEW, &view);
        device->SetTransform(D3DTS_PROJECTION, &projection);
        device->SetFVF(kColourFvf);
        for (const std::vector<ColourVertex>& strip : strips)
            EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, UINT(strip.size() - 2),
                                              strip.data(), sizeof strip[0]),
                      S_OK);
    }

    // Three views of the terrain over an opaque background, the last with
    // the case's state and counted by an occlusion query.
    Picture Draw(const TerrainCase& c)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF305070u, 1.0f, 0);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
        device->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
        device->SetRenderState(D3DRS_FOGSTART, FloatBits(2.0f));
        device->SetRenderState(D3DRS_FOGEND, FloatBits(25.0f));
        device->SetRenderState(D3DRS_FOGCOLOR, 0x00C0D0E0u);
        device->SetRenderState(D3DRS_FOGENABLE, c.fog ? TRUE : FALSE);
        device->SetRenderState(D3DRS_ZENABLE, c.zEnable);
        device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
        device->SetRenderState(D3DRS_SHADEMODE, flat ? D3DSHADE_FLAT : D3DSHADE_GOURAUD);
        if (viewport)
            device->SetViewport(viewport);
        // Far away, then close up over the middle (drawn over the first).
        const float farEye[3] = {-30.0f, 9.0f, -30.0f}, farAt[3] = {12.0f, 0.0f, 12.0f};
        DrawTerrain(c, farEye, farAt);
        const float nearEye[3] = {11.0f, 1.6f, 4.0f}, nearAt[3] = {13.0f, 0.5f, 14.0f};
        DrawTerrain(c, nearEye, nearAt);

        IDirect3DQuery9* query = nullptr;
        EXPECT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), S_OK);
        if (query)
            query->Issue(D3DISSUE_BEGIN);
        device->SetRenderState(D3DRS_ZWRITEENABLE,
                               c.zWrite && !countedWithoutWrites ? TRUE : FALSE);
        device->SetRenderState(D3DRS_COLORWRITEENABLE, c.colour ? 0xFu : 0u);
        const float middle[3] = {3.0f, 4.0f, 2.0f}, middleAt[3] = {16.0f, -1.0f, 18.0f};
        DrawTerrain(c, middle, middleAt);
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
    // Variants of Draw: flat shading, a viewport inside the target, the
    // counted view without depth writes.
    bool flat = false;
    const D3DVIEWPORT9* viewport = nullptr;
    bool countedWithoutWrites = false;
};

TEST_P(TerrainPathsTest, RowPathsDrawTheGeneralPathsBytes)
{
    const TerrainCase& c = GetParam();
    device9::SetWorkerThreads(1);
    paths.Set(device9::kNoPaths);
    const Picture general = Draw(c);
    paths.Set(device9::kAllPaths);
    const PathTally tally;
    const Picture rows = Draw(c);
    EXPECT_GT(tally.Rose(Path::UntexturedRows), 0u);
    device9::SetWorkerThreads(4);
    const Picture threaded = Draw(c);

    // Much of the target is terrain, and the counted view passes many
    // samples.
    const auto background = std::count_if(general.colour.begin(), general.colour.end(),
                                          [](uint32_t p) { return (p & 0xFFFFFFu) == 0x305070u; });
    EXPECT_LT(background, std::ptrdiff_t(general.colour.size()) / 2);
    ASSERT_EQ(general.samples.size(), 1u);
    EXPECT_GT(general.samples[0], DWORD(c.width) * DWORD(c.height) / 50);
    EXPECT_TRUE(SamePicture(general, rows)) << "row paths";
    EXPECT_TRUE(SamePicture(general, threaded)) << "row paths, four threads";
}

// The terrain's packed records (small triangles' pixels finished at setup,
// the others' planes) against Triangle records and the general path, on one
// and on four threads, as the terrain is drawn and flat shaded inside a
// viewport smaller than the target with the counted view not writing depth.
class PackedRecordsTest : public TerrainPathsTest {};

TEST_P(PackedRecordsTest, DrawTheBytesOfTriangleRecords)
{
    const TerrainCase& c = GetParam();
    const D3DVIEWPORT9 inside{37, 29, DWORD(c.width) - 101, DWORD(c.height) - 70, 0.0f, 1.0f};
    for (const bool variant : {false, true}) {
        SCOPED_TRACE(variant ? "flat, viewport, no depth writes" : "as the terrain");
        flat = variant;
        viewport = variant ? &inside : nullptr;
        countedWithoutWrites = variant;
        device9::SetWorkerThreads(1);
        paths.Set(device9::kNoPaths);
        const Picture general = Draw(c);
        paths.Set(device9::kAllPaths & ~device9::Bit(Path::PackedRecords));
        const PathTally recordsTally;
        const Picture records = Draw(c);
        EXPECT_EQ(recordsTally.Rose(Path::PackedRecords), 0u);
        EXPECT_GT(recordsTally.Rose(Path::UntexturedRows), 0u);
        paths.Set(device9::kAllPaths);
        const PathTally tally;
        const Picture packed = Draw(c);
        EXPECT_EQ(tally.Rose(Path::PackedRecords), 3 * strips.size());
        device9::SetWorkerThreads(4);
        const Picture threaded = Draw(c);

        ASSERT_EQ(general.samples.size(), 1u);
        EXPECT_GT(general.samples[0], 0u);
        EXPECT_TRUE(SamePicture(general, records)) << "Triangle records";
        EXPECT_TRUE(SamePicture(general, packed)) << "packed records";
        EXPECT_TRUE(SamePicture(general, threaded)) << "packed records, four threads";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackedRecordsTest,
    ::testing::Values(TerrainCase{"FogW", 800, 600, D3DZB_USEW, true, true, true},
                      TerrainCase{"FogZ", 800, 600, D3DZB_TRUE, true, true, true},
                      TerrainCase{"NarrowEdgeTilesNoFogZ", 645, 483, D3DZB_TRUE, false, true,
                                  true}),
    [](const ::testing::TestParamInfo<TerrainCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Cases, TerrainPathsTest,
    ::testing::Values(TerrainCase{"FogW", 800, 600, D3DZB_USEW, true, true, true},
                      TerrainCase{"FogZ", 800, 600, D3DZB_TRUE, true, true, true},
                      TerrainCase{"NoFogW", 800, 600, D3DZB_USEW, false, true, true},
                      TerrainCase{"ProxyW", 800, 600, D3DZB_USEW, true, false, false},
                      TerrainCase{"ProxyZWritten", 800, 600, D3DZB_TRUE, false, false, true},
                      // Partial tiles at the right and bottom: 2 and 5 pixels wide.
                      TerrainCase{"NarrowEdgeTilesW", 642, 485, D3DZB_USEW, true, true, true},
                      TerrainCase{"NarrowEdgeTilesZ", 645, 483, D3DZB_TRUE, false, true, true}),
    [](const ::testing::TestParamInfo<TerrainCase>& info) { return std::string(info.param.name); });

} // namespace
