// Consecutive blended textured draws of the same triangles and state but for
// their texture coordinates (the cloud layers) are drawn in one pass over
// each tile (Path::LayeredRows). The pass must leave the bytes and counts of
// the draws one by one, whatever the depth test, the depth writes, the fog
// (fogged through or not), the alpha and the number of layers; and it must
// not take draws that something sets apart: another state, other geometry, a
// draw between them or an open query.

#include "DevicePathTest.h"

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

// What comes between one layer and the next.
enum class Between {
    kNothing,
    kFogColour,   // another fog colour for the next layers
    kGeometry,    // the next layers' plane a little higher
    kOpaqueDraw,  // an opaque triangle that writes depth
    kQuery,       // the layers inside an occlusion query
    kVertexColour // the next layers' diffuse colour another
};

struct LayerCase {
    const char* name;
    int layers;
    Between between;
    DWORD zEnable; // D3DZB_USEW, D3DZB_TRUE or D3DZB_FALSE
    bool zWrite;
    bool fog;
    DWORD alphaOp;           // D3DTOP_SELECTARG1 (texture alpha) or D3DTOP_MODULATE
    bool fused;              // whether the pass takes the layers
    bool mirrorV = false;    // v mirrored as u is, not wrapped
    float far = 0.0f;        // added to every texture coordinate
    bool white = false;      // the triangles in front white (grey), not coloured
    bool allPastFog = false; // every triangle in front past the fog's end
};

void PrintTo(const LayerCase& c, std::ostream* os)
{
    *os << c.name;
}

class LayeredRowsTest : public device9test::DevicePathTest,
                        public ::testing::WithParamInterface<LayerCase> {
protected:
    void TearDown() override
    {
        if (texture) {
            device->SetTexture(0, nullptr);
            texture->Release();
        }
        DevicePathTest::TearDown();
    }

    // 64 x 64 grey texels at alpha 0xCC or clear white, as the clouds' are.
    void MakeTexture()
    {
        ASSERT_EQ(device->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture,
                                        nullptr),
                  S_OK);
        std::mt19937 random(5);
        D3DLOCKED_RECT locked;
        ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), S_OK);
        for (int y = 0; y < 64; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(static_cast<char*>(locked.pBits) +
                                                    size_t(y) * size_t(locked.Pitch));
            for (int x = 0; x < 64; ++x)
                row[x] = random() % 5 == 0 ? 0x00FFFFFFu
                                           : 0xCC000000u | (128 + random() % 72) * 0x010101u;
        }
        texture->UnlockRect(0);
    }

    // An opaque background, then the layers: a plane over the eye through
    // the near plane and overlapping triangles in front (some past the
    // fog's end), each layer's texture coordinates moved on.
    DWORD DrawScene(const LayerCase& c)
    {
        Clear(0xFF305070u);
        UseSceneCamera();
        device->SetRenderState(D3DRS_FOGCOLOR, 0x00FFFFFFu);
        device->SetRenderState(D3DRS_FOGENABLE, c.fog ? TRUE : FALSE);
        device->SetRenderState(D3DRS_ZENABLE, c.zEnable == D3DZB_FALSE ? D3DZB_TRUE : c.zEnable);
        device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        device->SetTexture(0, nullptr);
        device->SetFVF(kTexturedFvf);

        std::mt19937 random(11);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<TexturedVertex> ground, front;
        const auto vertex = [&](float spread, float zLow, float zHigh) {
            const float z = zLow + (zHigh - zLow) * unit(random);
            const D3DCOLOR colour = random() % 2 ? 0xFFFFFFFFu : D3DCOLOR(random() | 0x40000000u);
            return TexturedVertex{(unit(random) * 2.0f - 1.0f) * spread * z,
                                  (unit(random) * 2.0f - 1.0f) * spread * z * 0.75f,
                                  z,
                                  c.white ? 0xFFFFFFFFu : colour,
                                  unit(random),
                                  unit(random)};
        };
        for (int i = 0; i < 3 * 12; ++i)
            ground.push_back(vertex(0.6f, 3.0f, 120.0f));
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(ground.size() / 3),
                                          ground.data(), sizeof ground[0]),
                  S_OK);
        for (int i = 0; i < 3 * 4; ++i) // overlapping, in the fog's reach
            front.push_back(c.allPastFog ? vertex(0.3f, 35.0f, 60.0f) : vertex(0.3f, 4.0f, 20.0f));
        for (int i = 0; i < 3 * 3; ++i) // past the fog's end
            front.push_back(vertex(0.3f, 35.0f, 60.0f));

        device->SetRenderState(D3DRS_ZENABLE, c.zEnable);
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
        device->SetSamplerState(0, D3DSAMP_ADDRESSV,
                                c.mirrorV ? D3DTADDRESS_MIRROR : D3DTADDRESS_WRAP);
        device->SetTexture(0, texture);

        IDirect3DQuery9* query = nullptr;
        if (c.between == Between::kQuery) {
            EXPECT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), S_OK);
            if (!query)
                return 0;
            query->Issue(D3DISSUE_BEGIN);
        }
        // The plane's layers, then those of the triangles in front.
        for (const bool plane : {true, false}) {
            device->SetRenderState(D3DRS_FOGCOLOR, 0x00FFFFFFu);
            for (int layer = 0; layer < c.layers; ++layer) {
                const bool later = layer >= c.layers / 2; // past the change, if any
                if (layer == c.layers / 2 && c.between == Between::kFogColour)
                    device->SetRenderState(D3DRS_FOGCOLOR, 0x00E0C0A0u);
                if (layer == c.layers / 2 && c.between == Between::kOpaqueDraw) {
                    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
                    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, ground.data(),
                                                      sizeof ground[0]),
                              S_OK);
                    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
                }
                const bool moved = c.between == Between::kGeometry && later;
                const D3DCOLOR diffuse =
                    c.between == Between::kVertexColour && later ? 0xF0FFFFFFu : 0xFFFFFFFFu;
                std::vector<TexturedVertex> v;
                if (plane) {
                    const float o = 0.37f + 1.3f * float(layer), o8 = o + 8.0f;
                    const float y = moved ? 4.51f : 4.5f;
                    v = {{60.0f, y, 60.0f, diffuse, o, o},
                         {-60.0f, y, 60.0f, diffuse, o, o8},
                         {60.0f, y, -60.0f, diffuse, o8, o},
                         {-60.0f, y, -60.0f, diffuse, o8, o8}};
                } else {
                    v = front;
                    for (TexturedVertex& f : v) {
                        f.u += 0.21f * float(layer);
                        f.v -= 0.17f * float(layer);
                        f.y += moved ? 0.01f : 0.0f;
                        f.colour =
                            c.between == Between::kVertexColour && later ? diffuse : f.colour;
                    }
                }
                for (TexturedVertex& f : v) {
                    f.u += c.far;
                    f.v += c.far;
                }
                const D3DPRIMITIVETYPE type = plane ? D3DPT_TRIANGLESTRIP : D3DPT_TRIANGLELIST;
                const UINT primitives = plane ? 2 : UINT(v.size() / 3);
                EXPECT_EQ(device->DrawPrimitiveUP(type, primitives, v.data(), sizeof v[0]), S_OK);
            }
        }
        DWORD samples = 0;
        if (query) {
            query->Issue(D3DISSUE_END);
            EXPECT_EQ(query->GetData(&samples, sizeof samples, D3DGETDATA_FLUSH), S_OK);
            query->Release();
        }
        return samples;
    }

    Picture Drawn(const LayerCase& c)
    {
        const DWORD samples = DrawScene(c);
        Picture out = Read();
        out.samples = {samples};
        return out;
    }

    IDirect3DTexture9* texture = nullptr;
};

TEST_P(LayeredRowsTest, LayersDrawTheBytesOfTheDrawsOneByOne)
{
    const LayerCase& c = GetParam();
    SKIP_UNLESS_RUNNABLE(Path::LayeredRows);
    MakeTexture();
    ASSERT_NE(texture, nullptr);
    paths.Set(device9::kNoPaths);
    const Picture general = Drawn(c);
    // With the fog-zero rows and without, with the AVX-512 kernel and
    // without, on one thread and on three.
    const uint32_t avx2Kernel = device9::kAllPaths & ~device9::Bit(Path::LayeredRowsAvx512);
    const bool wide = c.fused && c.zEnable == D3DZB_USEW && c.alphaOp == D3DTOP_SELECTARG1 &&
                      device9::Runnable(Path::LayeredRowsAvx512);
    for (const uint32_t bits : {device9::kAllPaths, avx2Kernel, device9::Needs(Path::LayeredRows)})
        for (const int threads : {1, 3}) {
            SCOPED_TRACE((bits == device9::kAllPaths ? "every path, "
                          : bits == avx2Kernel       ? "the AVX2 kernel, "
                                                     : "the layers' paths, ") +
                         std::to_string(threads) + " threads");
            device9::SetWorkerThreads(threads);
            paths.Set(bits);
            const PathTally tally;
            EXPECT_TRUE(SamePicture(general, Drawn(c)));
            EXPECT_EQ(tally.Rose(Path::LayeredRows) > 0, c.fused);
            EXPECT_EQ(tally.Rose(Path::LayeredRowsAvx512) > 0, wide && bits == device9::kAllPaths);
        }
}

// Two layers where the pass must stay out; runs on both sides of a change
// are still taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayeredRowsTest,
    ::testing::Values(LayerCase{"FiveFoggedW", 5, Between::kNothing, D3DZB_USEW, true, true,
                                D3DTOP_SELECTARG1, true},
                      LayerCase{"FiveUnfoggedZ", 5, Between::kNothing, D3DZB_TRUE, true, false,
                                D3DTOP_SELECTARG1, true},
                      LayerCase{"ThreeModulatedNoDepthWrite", 3, Between::kNothing, D3DZB_USEW,
                                false, true, D3DTOP_MODULATE, true},
                      LayerCase{"FourNoDepthTest", 4, Between::kNothing, D3DZB_FALSE, false, true,
                                D3DTOP_SELECTARG1, true},
                      LayerCase{"FiveMirroredBothWays", 5, Between::kNothing, D3DZB_USEW, true,
                                true, D3DTOP_SELECTARG1, true, true},
                      LayerCase{"FiveUnfoggedW", 5, Between::kNothing, D3DZB_USEW, true, false,
                                D3DTOP_SELECTARG1, true},
                      LayerCase{"ThreeNoDepthWriteW", 3, Between::kNothing, D3DZB_USEW, false, true,
                                D3DTOP_SELECTARG1, true},
                      LayerCase{"FiveMirroredFarOutW", 5, Between::kNothing, D3DZB_USEW, true, true,
                                D3DTOP_SELECTARG1, true, true, 3.0e6f},
                      // Grey triangles over each other, two or more in
                      // groups of pixels, in the fog's reach and past it.
                      LayerCase{"FiveWhiteOverlappingW", 5, Between::kNothing, D3DZB_USEW, true,
                                true, D3DTOP_SELECTARG1, true, true, 0.0f, true},
                      LayerCase{"FourWhiteOverlappingNoDepthWriteW", 4, Between::kNothing,
                                D3DZB_USEW, false, true, D3DTOP_SELECTARG1, true, true, 0.0f, true},
                      LayerCase{"FiveWhiteOverlappingPastTheFogW", 5, Between::kNothing, D3DZB_USEW,
                                true, true, D3DTOP_SELECTARG1, true, true, 0.0f, true, true},
                      // Texel coordinates past Floor's clamp.
                      LayerCase{"FiveMirroredFarOut", 5, Between::kNothing, D3DZB_TRUE, true, false,
                                D3DTOP_MODULATE, true, true, 3.0e6f},
                      LayerCase{"ElevenLongerThanOnePass", 11, Between::kNothing, D3DZB_USEW, true,
                                true, D3DTOP_MODULATE, true},
                      LayerCase{"SixFogColourChanged", 6, Between::kFogColour, D3DZB_USEW, true,
                                true, D3DTOP_SELECTARG1, true},
                      LayerCase{"TwoFogColourChanged", 2, Between::kFogColour, D3DZB_USEW, true,
                                true, D3DTOP_SELECTARG1, false},
                      LayerCase{"TwoOtherGeometry", 2, Between::kGeometry, D3DZB_USEW, true, true,
                                D3DTOP_SELECTARG1, false},
                      LayerCase{"TwoOtherDiffuse", 2, Between::kVertexColour, D3DZB_TRUE, true,
                                true, D3DTOP_MODULATE, false},
                      LayerCase{"TwoOpaqueDrawBetween", 2, Between::kOpaqueDraw, D3DZB_USEW, true,
                                true, D3DTOP_SELECTARG1, false},
                      LayerCase{"FiveInsideAQuery", 5, Between::kQuery, D3DZB_USEW, true, true,
                                D3DTOP_SELECTARG1, false}),
    [](const ::testing::TestParamInfo<LayerCase>& info) { return std::string(info.param.name); });

} // namespace
