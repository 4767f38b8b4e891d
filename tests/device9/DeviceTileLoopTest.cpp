// The tile loop of the terrain's packed records against the general
// per-pixel path: small records inside a tile and across its edges, thin
// larger triangles whose rows are shaded a few pixels at a time, and a
// second draw of the same strips in other colours, whose every depth ties
// with the first (LESSEQUAL lets it through), with depth written or not and
// counted by a query. The AVX2 and the portable builds of the row paths, on
// one and on four threads, must leave the general path's colour and depth
// bytes and count its samples.

#include "DevicePathTest.h"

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

struct TileLoopCase {
    const char* name;
    int width, height; // back buffer
    DWORD zEnable;     // D3DZB_TRUE or D3DZB_USEW
    bool fog;
    bool tieWritesDepth; // the second draw of the same strips writes depth
};

void PrintTo(const TileLoopCase& c, std::ostream* os)
{
    *os << c.name;
}

class TileLoopTest : public device9test::DevicePathTest,
                     public ::testing::WithParamInterface<TileLoopCase> {
protected:
    TileLoopTest()
    {
        width = GetParam().width;
        height = GetParam().height;
    }

    // A 160 x 160 heightfield of ridges, one strip per row, in one of two
    // colourings of the same positions.
    static std::vector<std::vector<ColourVertex>> Strips(int colouring)
    {
        constexpr int kSide = 160;
        const auto vertex = [colouring](int i, int j) {
            const float x = float(i), z = float(j);
            const float h = 0.25f * std::sin(x * 0.37f + z * 0.11f) * std::cos(z * 0.23f) +
                            0.1f * std::sin(x * z * 0.021f);
            const uint32_t r = uint32_t(30 + (i * 7 + colouring * 90) % 220),
                           g = uint32_t(50 + (j * 5 + colouring * 40) % 200),
                           b = uint32_t(90 + ((i + j) * 3 + colouring * 60) % 160);
            return ColourVertex{x * 0.06f, h, z * 0.06f,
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

    void SetCamera(const TileLoopCase& c, const float eye[3], const float at[3])
    {
        const D3DMATRIX view = LookAt(eye, at);
        const D3DMATRIX identity = Identity();
        const D3DMATRIX projection =
            Perspective(0.7853982f, float(c.width) / float(c.height), 0.05f, 60.0f);
        device->SetTransform(D3DTS_WORLD, &identity);
        device->SetTransform(D3DTS_VIEW, &view);
        device->SetTransform(D3DTS_PROJECTION, &projection);
    }

    void DrawStrips(const std::vector<std::vector<ColourVertex>>& strips)
    {
        device->SetFVF(kColourFvf);
        for (const std::vector<ColourVertex>& strip : strips)
            EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, UINT(strip.size() - 2),
                                              strip.data(), sizeof strip[0]),
                      S_OK);
    }

    // Part of the terrain from nearby (larger triangles), a low view across
    // all of it (thin triangles far off, a few pixels each; some behind the
    // first view's, so that the depth bounds leave parts of tiles out), then
    // the low view again in the other colouring, counted.
    Picture Draw(const TileLoopCase& c)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF203040u, 1.0f, 0);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
        device->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
        device->SetRenderState(D3DRS_FOGSTART, FloatBits(1.0f));
        device->SetRenderState(D3DRS_FOGEND, FloatBits(20.0f));
        device->SetRenderState(D3DRS_FOGCOLOR, 0x00E0D0C0u);
        device->SetRenderState(D3DRS_FOGENABLE, c.fog ? TRUE : FALSE);
        device->SetRenderState(D3DRS_ZENABLE, c.zEnable);
        device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        // Part of the terrain close up first; then the low view, in part
        // hidden behind it.
        const float nearEye[3] = {3.0f, 1.0f, 2.0f}, nearAt[3] = {4.5f, 0.0f, 5.0f};
        SetCamera(c, nearEye, nearAt);
        DrawStrips(std::vector<std::vector<ColourVertex>>(first.begin(), first.begin() + 30));
        const float lowEye[3] = {-5.0f, 1.2f, -4.0f}, lowAt[3] = {5.0f, -0.2f, 6.0f};
        SetCamera(c, lowEye, lowAt);
        DrawStrips(first);

        IDirect3DQuery9* query = nullptr;
        EXPECT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), S_OK);
        if (query)
            query->Issue(D3DISSUE_BEGIN);
        device->SetRenderState(D3DRS_ZWRITEENABLE, c.tieWritesDepth ? TRUE : FALSE);
        SetCamera(c, lowEye, lowAt);
        DrawStrips(second);
        DWORD tieSamples = 0;
        if (query) {
            query->Issue(D3DISSUE_END);
            EXPECT_EQ(query->GetData(&tieSamples, sizeof tieSamples, D3DGETDATA_FLUSH), S_OK);
            query->Release();
        }
        Picture out = Read();
        out.samples = {tieSamples};
        return out;
    }

    const std::vector<std::vector<ColourVertex>> first = Strips(0), second = Strips(1);
};

TEST_P(TileLoopTest, PackedRecordsDrawTheGeneralPathsBytes)
{
    const TileLoopCase& c = GetParam();
    device9::SetWorkerThreads(1);
    paths.Set(device9::kNoPaths);
    const Picture general = Draw(c);
    // The second colouring ties with the first wherever the low view shows
    // terrain, and shows there.
    ASSERT_EQ(general.samples.size(), 1u);
    EXPECT_GT(general.samples[0], DWORD(c.width) * DWORD(c.height) / 20);

    const uint64_t draws = 2 * first.size() + 30;
    paths.Set(device9::kAllPaths & ~device9::Bit(Path::UntexturedRowsAvx2));
    const PathTally portableTally;
    const Picture portable = Draw(c);
    EXPECT_EQ(portableTally.Rose(Path::PackedRecords), draws);
    EXPECT_GT(portableTally.Rose(Path::UntexturedRows), 0u);
    EXPECT_EQ(portableTally.Rose(Path::UntexturedRowsAvx2), 0u);
    EXPECT_TRUE(SamePicture(general, portable)) << "packed records, portable build";

    SKIP_UNLESS_RUNNABLE(Path::UntexturedRowsAvx2);
    paths.Set(device9::kAllPaths);
    const PathTally tally;
    const Picture packed = Draw(c);
    EXPECT_EQ(tally.Rose(Path::PackedRecords), draws);
    EXPECT_GT(tally.Rose(Path::UntexturedRowsAvx2), 0u);
    EXPECT_TRUE(SamePicture(general, packed)) << "packed records";
    device9::SetWorkerThreads(4);
    EXPECT_TRUE(SamePicture(general, Draw(c))) << "packed records, four threads";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TileLoopTest,
    ::testing::Values(TileLoopCase{"FogW", 800, 600, D3DZB_USEW, true, true},
                      TileLoopCase{"FogZ", 800, 600, D3DZB_TRUE, true, true},
                      TileLoopCase{"NoFogW", 800, 600, D3DZB_USEW, false, true},
                      TileLoopCase{"NoFogZTieWithoutDepthWrites", 800, 600, D3DZB_TRUE, false,
                                   false},
                      TileLoopCase{"FogWTieWithoutDepthWrites", 800, 600, D3DZB_USEW, true, false},
                      // Partial tiles at the right and bottom: 13 and 3 pixels.
                      TileLoopCase{"NarrowEdgeTilesFogW", 653, 483, D3DZB_USEW, true, true}),
    [](const ::testing::TestParamInfo<TileLoopCase>& info) {
        return std::string(info.param.name);
    });

} // namespace
