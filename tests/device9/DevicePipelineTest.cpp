// The fixed-function pipeline against hand-computed values: lighting, fog,
// texture addressing and sampling, z- and w-buffer depths, near-plane
// clipping.

#include "DeviceTestSupport.h"

#include <cmath>

using namespace device9test;

namespace {

struct LitVertex {
    float x, y, z;
    float nx, ny, nz;
    D3DCOLOR colour;
};

TEST_F(DeviceTest, DirectionalLightWithGlobalAmbientAndVertexColour)
{
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    device->SetRenderState(D3DRS_AMBIENT, 0x00555555);
    device->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1);
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 1, 1, 1};
    light.Direction = {0.0f, -4.0f, 0.0f}; // not unit length: the device normalises
    device->SetLight(0, &light);
    device->LightEnable(0, TRUE);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE);
    // N . L = 0.5 for a normal 60 degrees from up.
    const float ny = 0.5f, nz = std::sqrt(0.75f);
    const D3DCOLOR c = 0x00806040u;
    const LitVertex tri[3] = {{-0.5f, -0.5f, 0.5f, 0, ny, nz, c},
                              {0.5f, 0.5f, 0.5f, 0, ny, nz, c},
                              {0.5f, -0.5f, 0.5f, 0, ny, nz, c}};
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(LitVertex)), S_OK);
    // rgb = sat(C * (0x55 / 255 + 0.5)).
    const double k = 85.0 / 255.0 + 0.5;
    const uint32_t r = uint32_t(0x80 * k + 0.5), g = uint32_t(0x60 * k + 0.5),
                   b = uint32_t(0x40 * k + 0.5);
    const uint32_t p = Pixel(450, 300);
    EXPECT_NEAR(int(p >> 16), int(r), 1);
    EXPECT_NEAR(int((p >> 8) & 0xFF), int(g), 1);
    EXPECT_NEAR(int(p & 0xFF), int(b), 1);

    // Facing away from the light: only the ambient term remains.
    const LitVertex away[3] = {{-0.5f, -0.5f, 0.5f, 0, -1, 0, 0x00FFFFFFu},
                               {0.5f, 0.5f, 0.5f, 0, -1, 0, 0x00FFFFFFu},
                               {0.5f, -0.5f, 0.5f, 0, -1, 0, 0x00FFFFFFu}};
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, away, sizeof(LitVertex));
    EXPECT_EQ(Pixel(450, 300), 0x555555u);
}

TEST_F(DeviceTest, LitVertexWithoutColourOrNormalIsBlack)
{
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    device->LightEnable(0, TRUE);
    Clear(0xFFFFFFFFu);
    device->SetFVF(D3DFVF_XYZ);
    const float tri[9] = {-0.5f, -0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, -0.5f, 0.5f};
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, 12);
    EXPECT_EQ(Pixel(450, 300), 0u);
}

struct FogCase {
    BOOL range;
    double factor;
};

class FogTest : public DeviceTest, public ::testing::WithParamInterface<FogCase> {};

TEST_P(FogTest, LinearVertexFogAtKnownDistance)
{
    // Every vertex 5 units from the eye and at depth 4: range fog sees 5,
    // depth fog 4, so with start 0 and end 9 the factor is 4/9 or 5/9.
    const D3DMATRIX projection = Perspective(float(M_PI / 2), 4.0f / 3.0f, 1.0f, 100.0f);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    device->SetRenderState(D3DRS_RANGEFOGENABLE, GetParam().range);
    device->SetRenderState(D3DRS_FOGSTART, FloatBits(0.0f));
    device->SetRenderState(D3DRS_FOGEND, FloatBits(9.0f));
    device->SetRenderState(D3DRS_FOGCOLOR, 0x00FFFFFFu);
    device->SetFVF(kColourFvf);
    const D3DCOLOR black = 0xFF000000u;
    const ColourVertex tri[3] = {{-3, 0, 4, black}, {0, 3, 4, black}, {3, 0, 4, black}};
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(ColourVertex)), S_OK);
    // Black fogged towards white: (1 - f) * 255.
    const int expected = int((1.0 - GetParam().factor) * 255.0 + 0.5);
    const uint32_t p = Pixel(400, 250);
    EXPECT_NEAR(int(p & 0xFF), expected, 1);
    EXPECT_EQ(p >> 16, p & 0xFF);
}

INSTANTIATE_TEST_SUITE_P(Modes, FogTest,
                         ::testing::Values(FogCase{TRUE, 4.0 / 9.0}, FogCase{FALSE, 5.0 / 9.0}));

TEST_F(DeviceTest, FogOffLeavesColours)
{
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    device->SetRenderState(D3DRS_FOGCOLOR, 0x00FFFFFFu);
    DrawScreen(
        {{0, 0, 0.5f, 1, 0xFF000000u}, {8, 0, 0.5f, 1, 0xFF000000u}, {0, 8, 0.5f, 1, 0xFF000000u}});
    EXPECT_EQ(Pixel(1, 1), 0u);
}

struct TexturedScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
    float u, v;
};

struct AddressCase {
    DWORD mode;
    int texel[8]; // texel index shown at pixels 0..7 of the row
};

class AddressTest : public DeviceTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(AddressTest, PointSamplesWithAddressing)
{
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(
        device->CreateTexture(4, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
        S_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), S_OK);
    for (int i = 0; i < 4; ++i)
        static_cast<uint32_t*>(locked.pBits)[i] = 0xFF000000u | uint32_t(0x10 * (i + 1)) << 8;
    texture->UnlockRect(0);
    device->SetTexture(0, texture);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, GetParam().mode);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, GetParam().mode);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    // Pixel i sits at x = i, where u = i / 4: texel floor(u * 4) = i before addressing.
    const D3DCOLOR w = 0xFFFFFFFFu;
    const TexturedScreenVertex quad[4] = {{0, 0, 0.5f, 1, w, 0, 0.25f},
                                          {8, 0, 0.5f, 1, w, 2, 0.25f},
                                          {0, 1, 0.5f, 1, w, 0, 0.25f},
                                          {8, 1, 0.5f, 1, w, 2, 0.25f}};
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), S_OK);
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(Pixel(x, 0), uint32_t(0x10 * (GetParam().texel[x] + 1)) << 8) << "pixel " << x;
    EXPECT_EQ(Pixel(0, 1), 0u);
    device->SetTexture(0, nullptr);
    texture->Release();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AddressTest,
    ::testing::Values(AddressCase{D3DTADDRESS_MIRROR, {0, 1, 2, 3, 3, 2, 1, 0}},
                      AddressCase{D3DTADDRESS_WRAP, {0, 1, 2, 3, 0, 1, 2, 3}},
                      AddressCase{D3DTADDRESS_CLAMP, {0, 1, 2, 3, 3, 3, 3, 3}}));

TEST_F(DeviceTest, MissingTextureGivesTheDiffuseColour)
{
    device->SetTexture(0, nullptr);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    const D3DCOLOR c = 0xFF123456u;
    const TexturedScreenVertex tri[3] = {
        {0, 0, 0.5f, 1, c, 0, 0}, {8, 0, 0.5f, 1, c, 1, 0}, {0, 8, 0.5f, 1, c, 0, 1}};
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof tri[0]);
    EXPECT_EQ(Pixel(1, 1), 0x123456u);
}

TEST_F(DeviceTest, AlphaTestRejectsTransparentTexels)
{
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(
        device->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
        S_OK);
    D3DLOCKED_RECT locked;
    texture->LockRect(0, &locked, nullptr, 0);
    static_cast<uint32_t*>(locked.pBits)[0] = 0x00FF0000u; // transparent
    static_cast<uint32_t*>(locked.pBits)[1] = 0xFF00FF00u; // opaque
    texture->UnlockRect(0);
    device->SetTexture(0, texture);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    device->SetRenderState(D3DRS_ALPHAREF, 0);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    const D3DCOLOR w = 0xFFFFFFFFu;
    const TexturedScreenVertex quad[4] = {{0, 0, 0.5f, 1, w, 0, 0.5f},
                                          {2, 0, 0.5f, 1, w, 1, 0.5f},
                                          {0, 1, 0.5f, 1, w, 0, 0.5f},
                                          {2, 1, 0.5f, 1, w, 1, 0.5f}};
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]);
    EXPECT_EQ(Pixel(0, 0), 0u);
    EXPECT_EQ(Depth(0, 0), 1.0f); // a rejected pixel writes no depth
    EXPECT_EQ(Pixel(1, 0), 0x00FF00u);
    EXPECT_EQ(Depth(1, 0), 0.5f);
    device->SetTexture(0, nullptr);
    texture->Release();
}

TEST_F(DeviceTest, ZBufferAndWBufferStoreTheirOwnDepths)
{
    // A plane at view depth 10 with near 1 and far 100.
    const D3DMATRIX projection = Perspective(float(M_PI / 2), 4.0f / 3.0f, 1.0f, 100.0f);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    device->SetFVF(kColourFvf);
    const auto plane = [](float z, D3DCOLOR c) {
        return std::vector<ColourVertex>{{-50, -50, z, c}, {-50, 50, z, c}, {50, -50, z, c}};
    };
    const struct {
        DWORD mode;
        float stored; // at view depth 10
    } cases[] = {
        {D3DZB_TRUE, float(100.0 / 99.0 * (1.0 - 1.0 / 10.0))}, // zf/(zf-zn) (1 - zn/z)
        {D3DZB_USEW, 10.0f / 100.0f},                           // w / zf
    };
    for (const auto& c : cases) {
        Clear(0xFF000000u);
        device->SetRenderState(D3DRS_ZENABLE, c.mode);
        // Far plane first, then a nearer one: the nearer wins either way.
        auto far = plane(20.0f, 0xFFFF0000u);
        auto nearPlane = plane(10.0f, 0xFF00FF00u);
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, far.data(), sizeof(ColourVertex));
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, nearPlane.data(), sizeof(ColourVertex));
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, far.data(), sizeof(ColourVertex));
        EXPECT_EQ(Pixel(300, 300), 0x00FF00u) << "mode " << c.mode;
        EXPECT_NEAR(Depth(300, 300), c.stored, 2e-6) << "mode " << c.mode;
    }
}

TEST_F(DeviceTest, WBufferFallsBackToZWithoutAPerspectiveW)
{
    // Identity projection (_34 = 0): USEW behaves as a z-buffer.
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_USEW);
    device->SetFVF(kColourFvf);
    const ColourVertex tri[3] = {
        {-1, -1, 0.25f, 0xFFFFFFFFu}, {-1, 1, 0.25f, 0xFFFFFFFFu}, {1, -1, 0.25f, 0xFFFFFFFFu}};
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(ColourVertex));
    EXPECT_FLOAT_EQ(Depth(100, 400), 0.25f);
}

TEST_F(DeviceTest, TriangleCrossingTheNearPlaneIsClipped)
{
    // Two vertices at depth 2, one behind the eye at depth -2; near plane 1.
    // The visible part is the trapezoid cut at depth 1, on screen
    // (175, 300), (625, 300), (550, 450), (250, 450).
    const D3DMATRIX projection = Perspective(float(M_PI / 2), 4.0f / 3.0f, 1.0f, 100.0f);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    device->SetFVF(kColourFvf);
    const D3DCOLOR c = 0xFFFFFFFFu;
    const ColourVertex tri[3] = {{-1, -1, 2, c}, {1, -1, 2, c}, {0, 3, -2, c}};
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(ColourVertex)), S_OK);
    EXPECT_EQ(Pixel(400, 400), 0xFFFFFFu);
    EXPECT_EQ(Pixel(400, 300), 0xFFFFFFu); // the cut edge is a top edge
    EXPECT_EQ(Pixel(400, 299), 0u);
    EXPECT_EQ(Pixel(400, 450), 0u); // bottom edge excluded
    EXPECT_EQ(Pixel(400, 449), 0xFFFFFFu);
    EXPECT_EQ(Pixel(181, 310), 0xFFFFFFu); // left edge passes x = 180 at y = 310
    EXPECT_EQ(Pixel(179, 310), 0u);
    const double area = 150.0 * (450.0 + 300.0) / 2.0;
    EXPECT_NEAR(double(Covered().size()), area, area * 0.01);
    // The cut edge lies on the near plane: depth 0.
    EXPECT_NEAR(Depth(400, 300), 0.0f, 0.01f);
}

TEST_F(DeviceTest, WireframeOfAClippedTriangleDrawsOnlyItsOwnEdges)
{
    // The triangle of the test above in wireframe: its visible part is the
    // trapezoid (175, 300), (625, 300), (550, 450), (250, 450). Only the
    // three triangle edges are lines: the bottom edge and the two sides up
    // to the cut. Neither the cut on the near plane nor a diagonal through
    // the clipped part is an edge.
    const D3DMATRIX projection = Perspective(float(M_PI / 2), 4.0f / 3.0f, 1.0f, 100.0f);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    device->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
    device->SetFVF(kColourFvf);
    const D3DCOLOR c = 0xFFFFFFFFu;
    const ColourVertex tri[3] = {{-1, -1, 2, c}, {1, -1, 2, c}, {0, 3, -2, c}};
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(ColourVertex)), S_OK);
    for (int y : {310, 340, 375, 420}) {
        int lit = 0;
        for (int x = 0; x < 800; ++x)
            lit += Pixel(x, y) != 0u;
        EXPECT_EQ(lit, 2) << "row " << y; // one pixel of each side
    }
    EXPECT_EQ(Pixel(400, 300), 0u);        // no line along the cut
    EXPECT_EQ(Pixel(400, 450), 0xFFFFFFu); // the bottom edge
    EXPECT_EQ(Pixel(400, 375), 0u);
}

TEST_F(DeviceTest, TriangleBehindTheEyeDrawsNothing)
{
    const D3DMATRIX projection = Perspective(float(M_PI / 2), 4.0f / 3.0f, 1.0f, 100.0f);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    device->SetFVF(kColourFvf);
    const D3DCOLOR c = 0xFFFFFFFFu;
    const ColourVertex tri[3] = {{-1, -1, -2, c}, {1, -1, -2, c}, {0, 1, -2, c}};
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(ColourVertex));
    EXPECT_TRUE(Covered().empty());
}

} // namespace
