// Blended textured triangles fogged through (a fog factor of 0 at every
// vertex, as the cloud layers are) take AVX2 rows that read only the
// texture's alpha codes. They must leave the bytes and counts of the general
// per-pixel path and of the rows that form every fogged colour, whatever the
// number of alphas (codes of 1, 2, 4 or 8 bits), the colours (with a palette
// or without), fog reaching some vertices only, or no fog at all.

#include "DevicePathTest.h"
#include "device9/Pipeline.h"
#include "device9/raster/Rasteriser.h"
#include "device9/texture/TiledTexels.h"

#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using device9::Path;
using device9test::FloatBits;
using device9test::Identity;
using device9test::PathTally;
using device9test::Perspective;
using device9test::Picture;
using device9test::SamePicture;

namespace {

struct TexturedVertex {
    float x, y, z;
    D3DCOLOR colour;
    float u, v;
};
constexpr DWORD kTexturedFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

struct FogZeroCase {
    const char* name;
    int alphas;             // distinct alphas of the texture
    int colours;            // distinct colours drawn from (0: any, more than a palette holds)
    DWORD alphaOp;          // D3DTOP_SELECTARG1 (texture alpha) or D3DTOP_MODULATE
    DWORD zEnable;          // D3DZB_USEW or D3DZB_TRUE
    bool zWrite;            //
    bool fog;               // off: the same triangles, not fogged
    bool rangeFog;          //
    DWORD fogColour;        //
    bool clearAlpha = true; // the alphas begin 0, 0xCC, 0xFF (as the clouds'); or 0x33, 0xCC
};

void PrintTo(const FogZeroCase& c, std::ostream* os)
{
    *os << c.name;
}

class FogZeroRowsTest : public device9test::DevicePathTest,
                        public ::testing::WithParamInterface<FogZeroCase> {
protected:
    void TearDown() override
    {
        if (texture) {
            device->SetTexture(0, nullptr);
            texture->Release();
        }
        DevicePathTest::TearDown();
    }

    // 64 x 64 texels: colours from a set of c.colours (or any), alphas from
    // a set of c.alphas.
    void MakeTexture(const FogZeroCase& c)
    {
        ASSERT_EQ(device->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture,
                                        nullptr),
                  S_OK);
        std::mt19937 random(unsigned(c.alphas * 31 + c.colours));
        std::vector<uint32_t> alphas{0x00, 0xCC, 0xFF};
        if (!c.clearAlpha)
            alphas = {0x33, 0xCC};
        while (int(alphas.size()) < c.alphas)
            alphas.push_back(1 + random() % 254);
        alphas.resize(size_t(c.alphas));
        std::vector<uint32_t> colours(size_t(c.colours));
        for (uint32_t& colour : colours)
            colour = random() & 0x00FFFFFFu;
        D3DLOCKED_RECT locked;
        ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), S_OK);
        for (int y = 0; y < 64; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(static_cast<char*>(locked.pBits) +
                                                    size_t(y) * size_t(locked.Pitch));
            for (int x = 0; x < 64; ++x) {
                const uint32_t colour =
                    colours.empty() ? random() & 0x00FFFFFFu : colours[random() % colours.size()];
                row[x] = alphas[random() % alphas.size()] << 24 | colour;
            }
        }
        texture->UnlockRect(0);
    }

    // An opaque background, then blended textured triangles: far ones past
    // the fog's end (fog 0 at every vertex) across tiles, thin and small;
    // ones that reach into the fog; and a cloud plane over the eye, through
    // the near plane. Returns the samples the blended ones counted.
    DWORD DrawScene(const FogZeroCase& c)
    {
        Clear(0xFF305070u);
        UseSceneCamera();
        device->SetRenderState(D3DRS_FOGCOLOR, c.fogColour);
        device->SetRenderState(D3DRS_RANGEFOGENABLE, c.rangeFog ? TRUE : FALSE);
        device->SetRenderState(D3DRS_FOGENABLE, c.fog ? TRUE : FALSE);
        device->SetRenderState(D3DRS_ZENABLE, c.zEnable);
        device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        device->SetTexture(0, nullptr);
        device->SetFVF(kTexturedFvf);

        std::mt19937 random(17);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        const auto vertex = [&](float spread, float zLow, float zHigh) {
            const float z = zLow + (zHigh - zLow) * unit(random);
            const D3DCOLOR colour = random() % 3 == 0 ? 0xFFFFFFFFu : D3DCOLOR(random());
            return TexturedVertex{(unit(random) * 2.0f - 1.0f) * spread * z,
                                  (unit(random) * 2.0f - 1.0f) * spread * z * 0.75f,
                                  z,
                                  colour,
                                  -4.0f + 16.0f * unit(random),
                                  -4.0f + 16.0f * unit(random)};
        };
        std::vector<TexturedVertex> ground;
        for (int i = 0; i < 3 * 16; ++i)
            ground.push_back(vertex(0.6f, 3.0f, 120.0f));
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(ground.size() / 3),
                                          ground.data(), sizeof ground[0]),
                  S_OK);

        device->SetRenderState(D3DRS_ZWRITEENABLE, c.zWrite ? TRUE : FALSE);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, c.alphaOp);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
        device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
        device->SetTexture(0, texture);

        std::vector<TexturedVertex> blended;
        for (int i = 0; i < 3 * 12; ++i) // past the fog's end, large
            blended.push_back(vertex(0.7f, 35.0f, 150.0f));
        for (int i = 0; i < 60; ++i) { // past it, thin and small
            TexturedVertex a = vertex(0.5f, 40.0f, 100.0f), b = a, d = a;
            b.x += (unit(random) - 0.5f) * 6.0f;
            b.y += (unit(random) - 0.5f) * 0.1f;
            d.x += (unit(random) - 0.5f) * 0.2f;
            d.y += (unit(random) - 0.5f) * 0.3f;
            blended.insert(blended.end(), {a, b, d});
        }
        for (int i = 0; i < 3 * 10; ++i) // some vertices in the fog's reach
            blended.push_back(vertex(0.7f, 10.0f, 60.0f));
        IDirect3DQuery9* query = nullptr;
        EXPECT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), S_OK);
        if (!query)
            return 0;
        query->Issue(D3DISSUE_BEGIN);
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(blended.size() / 3),
                                          blended.data(), sizeof blended[0]),
                  S_OK);
        // The cloud plane over the eye, 120 x 120, its texture mirrored.
        const float o = 0.37f, o8 = o + 8.0f;
        const TexturedVertex clouds[4] = {{60.0f, 4.5f, 60.0f, 0xFFFFFFFFu, o, o},
                                          {-60.0f, 4.5f, 60.0f, 0xFFFFFFFFu, o, o8},
                                          {60.0f, 4.5f, -60.0f, 0xFFFFFFFFu, o8, o},
                                          {-60.0f, 4.5f, -60.0f, 0xFFFFFFFFu, o8, o8}};
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, clouds, sizeof clouds[0]), S_OK);
        query->Issue(D3DISSUE_END);
        DWORD samples = 0;
        EXPECT_EQ(query->GetData(&samples, sizeof samples, D3DGETDATA_FLUSH), S_OK);
        query->Release();
        return samples;
    }

    // The picture drawn, with the scene's count.
    Picture WithSamples(DWORD samples)
    {
        Picture out = Read();
        out.samples = {samples};
        return out;
    }

    IDirect3DTexture9* texture = nullptr;
};

TEST_P(FogZeroRowsTest, RowsDrawTheGeneralPathsBytes)
{
    const FogZeroCase& c = GetParam();
    SKIP_UNLESS_RUNNABLE(Path::FogZeroRows);
    MakeTexture(c);
    ASSERT_NE(texture, nullptr);
    paths.Set(device9::kNoPaths);
    const Picture general = WithSamples(DrawScene(c));
    EXPECT_GT(general.samples[0], 100000u);
    for (const bool fogZero : {true, false}) {
        SCOPED_TRACE(fogZero ? "fog-zero rows" : "fogged rows");
        paths.Set(fogZero ? device9::kAllPaths
                          : device9::kAllPaths & ~device9::Bit(Path::FogZeroRows));
        const PathTally tally;
        EXPECT_TRUE(SamePicture(general, WithSamples(DrawScene(c))));
        EXPECT_GT(tally.Rose(Path::BlendedRowsAvx2), 0u);
        // Without fog no triangle is fogged through.
        EXPECT_EQ(tally.Rose(Path::FogZeroRows) > 0, fogZero && c.fog);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FogZeroRowsTest,
    ::testing::Values(FogZeroCase{"TwoAlphasW", 2, 73, D3DTOP_SELECTARG1, D3DZB_USEW, true, true,
                                  false, 0x00FFFFFFu},
                      FogZeroCase{"ThreeAlphasModulatedZ", 3, 40, D3DTOP_MODULATE, D3DZB_TRUE, true,
                                  true, false, 0x00E0C0A0u},
                      FogZeroCase{"NineAlphasNoDepthWrite", 9, 200, D3DTOP_SELECTARG1, D3DZB_USEW,
                                  false, true, true, 0x00406080u},
                      FogZeroCase{"ManyAlphasManyColours", 120, 0, D3DTOP_MODULATE, D3DZB_USEW,
                                  true, true, false, 0x000000FFu},
                      FogZeroCase{"SixteenAlphasBlackFog", 16, 0, D3DTOP_SELECTARG1, D3DZB_TRUE,
                                  true, true, true, 0x00000000u},
                      FogZeroCase{"TwoAlphasColouredFogZ", 2, 300, D3DTOP_SELECTARG1, D3DZB_TRUE,
                                  true, true, false, 0x00E0C0A0u},
                      FogZeroCase{"TwoOpaqueAlphasNoDepthWrite", 2, 73, D3DTOP_SELECTARG1,
                                  D3DZB_USEW, false, true, true, 0x00406080u, false},
                      FogZeroCase{"TwoAlphasModulated", 2, 73, D3DTOP_MODULATE, D3DZB_USEW, true,
                                  true, false, 0x00C08040u},
                      FogZeroCase{"TwoAlphasNoFog", 2, 73, D3DTOP_SELECTARG1, D3DZB_USEW, true,
                                  false, false, 0x00FFFFFFu}),
    [](const ::testing::TestParamInfo<FogZeroCase>& info) { return std::string(info.param.name); });

// Straight through the rasteriser: a triangle whose 1/w plane runs through
// 0 inside it, so that w is infinite at some pixel centres and negative
// beyond (which the pipeline's clipping never hands over). Where w is not
// finite the fogged colour is NaN and its channels 0 on the general path;
// the rows that read only alphas must give those bytes too.
TEST(FogZeroRows, NonFiniteWKeepsTheGeneralPathsBytes)
{
    constexpr int kSide = 64;
    std::vector<uint32_t> texels(kSide * kSide);
    std::mt19937 random(3);
    for (uint32_t& texel : texels)
        texel = (random() % 2 ? 0xCC000000u : 0u) | (random() & 0x00FFFFFFu);
    device9::TiledTexels tiled;
    tiled.Build(texels.data(), kSide, kSide, kSide);
    ASSERT_NE(tiled.AlphaCodes(), nullptr);

    device9::DrawRecord draw;
    device9::PixelState& ps = draw.pixel;
    ps.useW = true;
    ps.blend = true;
    ps.srcBlend = D3DBLEND_SRCALPHA;
    ps.destBlend = D3DBLEND_INVSRCALPHA;
    ps.fog = true;
    ps.fogColour[0] = 0.25f;
    ps.fogColour[1] = 0.5f;
    ps.fogColour[2] = 1.0f;
    ps.textured = true;
    ps.colourOp = D3DTOP_MODULATE;
    ps.colourArg1 = D3DTA_TEXTURE;
    ps.colourArg2 = D3DTA_DIFFUSE;
    ps.alphaOp = D3DTOP_SELECTARG1;
    ps.alphaArg1 = D3DTA_TEXTURE;
    device9::TextureSampler& s = ps.texture;
    s.texels = texels.data();
    s.width = s.height = s.pitch = kSide;
    s.addressU = s.addressV = D3DTADDRESS_MIRROR;
    s.tiled = tiled.Data();
    s.palette = tiled.Palette();
    s.tileShift = tiled.TileShift();
    s.widthShift = tiled.WidthShift();
    s.alphaCodes = tiled.AlphaCodes();
    s.alphaValues = tiled.AlphaValues();
    s.alphaBits = tiled.AlphaBits();

    // One 40 x 30 pixel triangle from (2, 1); 1/w = 0.625 - 0.0625 * fx is
    // exactly 0 in column 12 and negative right of it.
    device9::Triangle& t = draw.triangles.emplace_back();
    const int xs[3] = {2, 42, 2}, ys[3] = {1, 1, 31};
    for (int i = 0; i < 3; ++i) {
        t.x[i] = xs[i] << device9::kSubPixelBits;
        t.y[i] = ys[i] << device9::kSubPixelBits;
    }
    t.minX = 2;
    t.minY = 1;
    t.maxX = 42;
    t.maxY = 31;
    t.line = 0;
    t.cover = 0;
    t.z = device9::Plane{0.0f, 0.0f, 0.0f};
    std::memset(t.pc, 0, sizeof t.pc);
    std::memset(t.pdx, 0, sizeof t.pdx);
    std::memset(t.pdy, 0, sizeof t.pdy);
    for (int slot :
         {0, 1 + device9::kAttrR, 1 + device9::kAttrG, 1 + device9::kAttrB, 1 + device9::kAttrA}) {
        t.pc[slot] = 0.625f;
        t.pdx[slot] = -0.0625f;
    }
    t.pc[1 + device9::kAttrU] = 0.3f;
    t.pdx[1 + device9::kAttrU] = 0.011f;
    t.pdy[1 + device9::kAttrU] = -0.004f;
    t.pc[1 + device9::kAttrV] = -0.2f;
    t.pdx[1 + device9::kAttrV] = 0.003f;
    t.pdy[1 + device9::kAttrV] = 0.017f;
    const uint32_t only = 0;

    const auto draw64 = [&](std::vector<uint32_t>& colour, std::vector<float>& depth) {
        colour.assign(kSide * kSide, 0xFF806040u);
        depth.assign(kSide * kSide, 1.0f);
        const device9::Target target{colour.data(), depth.data(), kSide};
        device9::RasteriseTriangles(draw, &only, 1, target, device9::TileRect{0, 0, 32, 32});
        device9::RasteriseTriangles(draw, &only, 1, target, device9::TileRect{32, 0, 64, 32});
    };
    SKIP_UNLESS_RUNNABLE(Path::FogZeroRows);
    std::vector<uint32_t> generalColour, colour;
    std::vector<float> generalDepth, depth;
    device9::PathGuard paths(device9::kNoPaths);
    draw64(generalColour, generalDepth);
    int black = 0;
    for (uint32_t c : generalColour)
        black += c == 0xFF000000u;
    EXPECT_GT(black, 0); // the pixels where w is infinite
    for (const bool fogZero : {true, false}) {
        SCOPED_TRACE(fogZero ? "fog-zero rows" : "fogged rows");
        paths.Set(fogZero ? device9::kAllPaths
                          : device9::kAllPaths & ~device9::Bit(Path::FogZeroRows));
        const PathTally tally;
        draw64(colour, depth);
        EXPECT_EQ(tally.Rose(Path::FogZeroRows), fogZero ? 2u : 0u); // once in each tile
        EXPECT_EQ(colour, generalColour);
        EXPECT_EQ(0, std::memcmp(depth.data(), generalDepth.data(), depth.size() * sizeof(float)));
    }
}

} // namespace
