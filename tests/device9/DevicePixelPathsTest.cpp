// The row paths of blended draws against the general per-pixel path: the
// same textured, blended, fogged and depth-tested triangles drawn both ways
// must leave the same colour and depth bytes and count the same samples.

#include "DevicePathTest.h"

#include <algorithm>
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

struct PathCase {
    const char* name;
    bool textured;
    DWORD addressU, addressV;
    bool fog;
    DWORD zEnable; // D3DZB_FALSE, D3DZB_TRUE or D3DZB_USEW
    bool zWrite;
    DWORD alphaOp;
    float uvLow, uvHigh;     // texture coordinates of the vertices are drawn from here
    int alphaRef = -1;       // alpha test GREATER against this, or none
    bool fewColours = false; // a texture of at most 256 colours, as the clouds'
    bool blend = true;       // SRCALPHA / INVSRCALPHA, or opaque
};

void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.name;
}

class PixelPathsTest : public device9test::DevicePathTest,
                       public ::testing::WithParamInterface<PathCase> {
protected:
    void TearDown() override
    {
        if (texture) {
            device->SetTexture(0, nullptr);
            texture->Release();
        }
        DevicePathTest::TearDown();
    }

    // A 64 x 32 texture of random colours and alphas (some fully transparent,
    // some opaque), or of 40 such colours in random places.
    void MakeTexture(bool fewColours = false)
    {
        ASSERT_EQ(device->CreateTexture(64, 32, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture,
                                        nullptr),
                  S_OK);
        FillTexture(fewColours, 7);
    }

    void FillTexture(bool fewColours, unsigned seed)
    {
        D3DLOCKED_RECT locked;
        ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), S_OK);
        std::mt19937 random(seed);
        uint32_t colours[40];
        for (uint32_t& colour : colours)
            colour = random();
        for (int y = 0; y < 32; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(static_cast<char*>(locked.pBits) +
                                                    size_t(y) * size_t(locked.Pitch));
            for (int x = 0; x < 64; ++x) {
                uint32_t texel = fewColours ? colours[random() % 40] : random();
                if (x % 7 == 0)
                    texel &= 0x00FFFFFFu;
                else if (x % 5 == 0)
                    texel |= 0xFF000000u;
                row[x] = texel;
            }
        }
        texture->UnlockRect(0);
    }

    // Opaque terrain-like background at varied depths (fogged with the case,
    // depth as the case has it or z), then the case's
    // blended triangles: large ones across many tiles, thin ones, small
    // ones; vertices behind the near plane and beyond the guard band too.
    // Returns the samples counted while the blended triangles were drawn.
    DWORD DrawScene(const PathCase& c)
    {
        Clear(0xFF204060u);
        UseSceneCamera();
        device->SetRenderState(D3DRS_FOGCOLOR, 0x00E0C0A0u);
        device->SetRenderState(D3DRS_RANGEFOGENABLE, FALSE);
        device->SetRenderState(D3DRS_ZENABLE, c.zEnable == D3DZB_FALSE ? D3DZB_TRUE : c.zEnable);
        device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        device->SetRenderState(D3DRS_FOGENABLE, c.fog ? TRUE : FALSE);
        device->SetTexture(0, nullptr);
        device->SetFVF(kTexturedFvf);

        std::mt19937 random(11);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        const auto vertex = [&](float spread, float zLow, float zHigh) {
            const float z = zLow + (zHigh - zLow) * unit(random);
            return TexturedVertex{(unit(random) * 2.0f - 1.0f) * spread * z,
                                  (unit(random) * 2.0f - 1.0f) * spread * z * 0.75f,
                                  z,
                                  D3DCOLOR(random()),
                                  c.uvLow + (c.uvHigh - c.uvLow) * unit(random),
                                  c.uvLow + (c.uvHigh - c.uvLow) * unit(random)};
        };
        std::vector<TexturedVertex> ground;
        for (int i = 0; i < 3 * 12; ++i)
            ground.push_back(vertex(0.6f, 3.0f, 35.0f));
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(ground.size() / 3),
                                          ground.data(), sizeof ground[0]),
                  S_OK);

        device->SetRenderState(D3DRS_ZENABLE, c.zEnable);
        device->SetRenderState(D3DRS_ZWRITEENABLE, c.zWrite ? TRUE : FALSE);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, c.blend ? TRUE : FALSE);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        device->SetRenderState(D3DRS_FOGENABLE, c.fog ? TRUE : FALSE);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, c.alphaOp);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        device->SetSamplerState(0, D3DSAMP_ADDRESSU, c.addressU);
        device->SetSamplerState(0, D3DSAMP_ADDRESSV, c.addressV);
        device->SetTexture(0, c.textured ? texture : nullptr);
        device->SetRenderState(D3DRS_ALPHATESTENABLE, c.alphaRef >= 0 ? TRUE : FALSE);
        device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
        device->SetRenderState(D3DRS_ALPHAREF, DWORD(std::max(c.alphaRef, 0)));

        std::vector<TexturedVertex> blended;
        for (int i = 0; i < 3 * 10; ++i) // large, across tiles
            blended.push_back(vertex(0.8f, 2.0f, 40.0f));
        for (int i = 0; i < 3 * 10;
             ++i) // beyond the view and the guard band, through the near plane
            blended.push_back(vertex(30.0f, 0.1f, 10.0f));
        for (int i = 0; i < 40; ++i) { // thin and small ones
            TexturedVertex a = vertex(0.5f, 5.0f, 20.0f), b = a, d = a;
            b.x += (unit(random) - 0.5f) * 0.8f;
            b.y += (unit(random) - 0.5f) * 0.01f;
            d.x += (unit(random) - 0.5f) * 0.02f;
            d.y += (unit(random) - 0.5f) * 0.03f;
            blended.insert(blended.end(), {a, b, d});
        }
        IDirect3DQuery9* query = nullptr;
        EXPECT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), S_OK);
        if (!query)
            return 0;
        query->Issue(D3DISSUE_BEGIN);
        // Visibility proxies: depth tested, nothing written.
        if (c.zEnable != D3DZB_FALSE) {
            device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
            device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
            device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
            device->SetTexture(0, nullptr);
            EXPECT_EQ(
                device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 10, blended.data(), sizeof blended[0]),
                S_OK);
            device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
            device->SetRenderState(D3DRS_ZWRITEENABLE, c.zWrite ? TRUE : FALSE);
            device->SetRenderState(D3DRS_ALPHABLENDENABLE, c.blend ? TRUE : FALSE);
            device->SetTexture(0, c.textured ? texture : nullptr);
        }
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(blended.size() / 3),
                                          blended.data(), sizeof blended[0]),
                  S_OK);
        // A strip of two triangles filling the screen, as the sky is drawn.
        const TexturedVertex sky[4] = {{-30.0f, 22.0f, 25.0f, 0x80FFFFFFu, c.uvLow, c.uvLow},
                                       {30.0f, 22.0f, 25.0f, 0xC0F0E0D0u, c.uvHigh, c.uvLow},
                                       {-30.0f, -22.0f, 25.0f, 0x40FFFFFFu, c.uvLow, c.uvHigh},
                                       {30.0f, -22.0f, 25.0f, 0xFF808080u, c.uvHigh, c.uvHigh}};
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, sky, sizeof sky[0]), S_OK);
        // Again in one colour at every vertex, white as the clouds are and
        // grey with another alpha.
        for (const D3DCOLOR colour : {0xFFFFFFFFu, 0x40C0C0C0u}) {
            TexturedVertex plain[4];
            for (int i = 0; i < 4; ++i) {
                plain[i] = sky[i];
                plain[i].colour = colour;
                plain[i].z = 20.0f + float(i);
            }
            EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, plain, sizeof plain[0]),
                      S_OK);
        }
        query->Issue(D3DISSUE_END);
        DWORD samples = 0;
        EXPECT_EQ(query->GetData(&samples, sizeof samples, D3DGETDATA_FLUSH), S_OK);
        query->Release();
        return samples;
    }

    IDirect3DTexture9* texture = nullptr;

    // Draws the case with the general paths, then with the row paths (their
    // AVX2 kernels where the processor has them, and the portable passes),
    // and compares the bytes and counts.
    void ExpectRowPathsMatch(const PathCase& c)
    {
        paths.Set(device9::kNoPaths);
        const Picture general = WithSamples(DrawScene(c));
        // The scene shows something blended: many pixels are neither the
        // clear colour nor one of the opaque background's.
        EXPECT_GT(general.samples[0], 100000u);
        const Path rows = c.blend ? Path::BlendedRows : Path::OpaqueTexturedRows;
        const Path kernels = c.blend ? Path::BlendedRowsAvx2 : Path::OpaqueTexturedRowsAvx2;
        {
            SCOPED_TRACE("portable row passes");
            paths.Set(device9::kAllPaths & ~device9::Bit(kernels));
            const PathTally tally;
            EXPECT_TRUE(SamePicture(general, WithSamples(DrawScene(c))));
            EXPECT_GT(tally.Rose(rows), 0u);
            EXPECT_EQ(tally.Rose(kernels), 0u);
        }
        SKIP_UNLESS_RUNNABLE(kernels);
        SCOPED_TRACE("row kernels");
        paths.Set(device9::kAllPaths);
        const PathTally tally;
        EXPECT_TRUE(SamePicture(general, WithSamples(DrawScene(c))));
        EXPECT_GT(tally.Rose(kernels), 0u);
    }

    // The picture drawn, with the scene's count.
    Picture WithSamples(DWORD samples)
    {
        Picture out = Read();
        out.samples = {samples};
        return out;
    }
};

TEST_P(PixelPathsTest, RowPathsDrawTheGeneralPathsBytes)
{
    const PathCase& c = GetParam();
    MakeTexture(c.fewColours);
    ASSERT_NE(texture, nullptr);
    ExpectRowPathsMatch(c);
}

// The row paths sample a copy of the texels made after each lock: new
// contents, with a palette or without, are what they draw (the textured cases
// only).
class TexelLockTest : public PixelPathsTest {};

TEST_P(TexelLockTest, RowPathsSampleTheTexelsOfTheLastLock)
{
    const PathCase& c = GetParam();
    MakeTexture(c.fewColours);
    ASSERT_NE(texture, nullptr);
    DrawScene(c);
    FillTexture(!c.fewColours, 23);
    ExpectRowPathsMatch(c);
}

constexpr float kHuge = 3.0e7f; // times the texture size, beyond 2^24 texels

const PathCase kCases[] = {
    PathCase{"CloudsMirrorFogW", true, D3DTADDRESS_MIRROR, D3DTADDRESS_MIRROR, true, D3DZB_USEW,
             true, D3DTOP_SELECTARG1, -4.0f, 12.0f},
    PathCase{"MirrorFogZ", true, D3DTADDRESS_MIRROR, D3DTADDRESS_MIRROR, true, D3DZB_TRUE, true,
             D3DTOP_MODULATE, -4.0f, 12.0f},
    PathCase{"SunNoDepth", true, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, false, D3DZB_FALSE, true,
             D3DTOP_SELECTARG1, -0.5f, 1.5f},
    PathCase{"WrapNoDepthWrite", true, D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, false, D3DZB_TRUE,
             false, D3DTOP_MODULATE, -3.0f, 3.0f},
    PathCase{"NegativeCoordinates", true, D3DTADDRESS_MIRROR, D3DTADDRESS_WRAP, true, D3DZB_USEW,
             true, D3DTOP_MODULATE, -9000.0f, -10.0f},
    PathCase{"HugeCoordinates", true, D3DTADDRESS_MIRROR, D3DTADDRESS_BORDER, false, D3DZB_USEW,
             true, D3DTOP_SELECTARG1, -kHuge, kHuge},
    PathCase{"UntexturedWaterW", false, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP, false, D3DZB_USEW, true,
             D3DTOP_SELECTARG1, 0.0f, 1.0f},
    PathCase{"UntexturedFogZ", false, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP, true, D3DZB_TRUE, true,
             D3DTOP_SELECTARG1, 0.0f, 1.0f},
    PathCase{"TextAlphaTested", true, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, false, D3DZB_FALSE,
             true, D3DTOP_MODULATE, -0.5f, 1.5f, 0},
    PathCase{"AlphaTestedAgainstHalf", true, D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, false,
             D3DZB_FALSE, true, D3DTOP_SELECTARG1, -3.0f, 3.0f, 0x80},
    PathCase{"FewColoursCloudsMirrorFogW", true, D3DTADDRESS_MIRROR, D3DTADDRESS_MIRROR, true,
             D3DZB_USEW, true, D3DTOP_SELECTARG1, -4.0f, 12.0f, -1, true},
    PathCase{"FewColoursWrapClampZ", true, D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP, false, D3DZB_TRUE,
             false, D3DTOP_MODULATE, -3.0f, 3.0f, -1, true},
    PathCase{"FewColoursAlphaTested", true, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, false,
             D3DZB_FALSE, true, D3DTOP_MODULATE, -0.5f, 1.5f, 0x40, true},
    PathCase{"OpaqueMirrorFogZ", true, D3DTADDRESS_MIRROR, D3DTADDRESS_MIRROR, true, D3DZB_TRUE,
             true, D3DTOP_SELECTARG1, -4.0f, 12.0f, -1, false, false},
    PathCase{"OpaqueFewColoursW", true, D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, false, D3DZB_USEW,
             true, D3DTOP_DISABLE, -3.0f, 3.0f, -1, true, false},
    PathCase{"OpaqueNoDepthTest", true, D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP, true, D3DZB_FALSE,
             true, D3DTOP_MODULATE, -0.5f, 1.5f, -1, false, false},
};

std::vector<PathCase> TexturedCases()
{
    std::vector<PathCase> cases;
    for (const PathCase& c : kCases)
        if (c.textured)
            cases.push_back(c);
    return cases;
}

std::string CaseName(const ::testing::TestParamInfo<PathCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, PixelPathsTest, ::testing::ValuesIn(kCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Cases, TexelLockTest, ::testing::ValuesIn(TexturedCases()), CaseName);

} // namespace
