// The device side of vertex shaders: declarations, creation through the
// shader library's validation, constants, binding, and drawing through the
// shader's outputs.

#include "DeviceTestSupport.h"

using namespace device9test;

namespace {

// vs_1_1: dcl_position v0, dcl_color v1, oPos = v0 . c0..c3, oD0 = v1.
constexpr DWORD kPassThrough[] = {
    0xFFFE0101u,                                        // vs_1_1
    0x0000001Fu, 0x80000000u, 0x900F0000u,              // dcl_position v0
    0x0000001Fu, 0x8000000Au, 0x900F0001u,              // dcl_color v1
    0x00000009u, 0xC0010000u, 0x90E40000u, 0xA0E40000u, // dp4 oPos.x, v0, c0
    0x00000009u, 0xC0020000u, 0x90E40000u, 0xA0E40001u, // dp4 oPos.y, v0, c1
    0x00000009u, 0xC0040000u, 0x90E40000u, 0xA0E40002u, // dp4 oPos.z, v0, c2
    0x00000009u, 0xC0080000u, 0x90E40000u, 0xA0E40003u, // dp4 oPos.w, v0, c3
    0x00000001u, 0xD00F0000u, 0x90E40001u,              // mov oD0, v1
    0x0000FFFFu,                                        // end
};

// Elements sit in stream 0: three floats at offset 0, then a packed colour at 12, so a vertex
// takes 16 bytes. This must match the ColourVertex array that DrawQuad passes with its own stride.
const D3DVERTEXELEMENT9 kElements[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
    D3DDECL_END()};

// Each test starts with the declaration and shader created and c0..c3 loaded, but with neither
// object bound, so a test binds what it needs before it draws.
class DeviceShaderTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        ASSERT_EQ(device->CreateVertexDeclaration(kElements, &declaration), S_OK);
        ASSERT_EQ(device->CreateVertexShader(kPassThrough, &shader), S_OK);
        // c0..c3: the columns of a transform that halves x.
        const float columns[16] = {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // The count is in registers of four floats. A FLOAT3 position reads with w = 1, so the dot
        // products give (0.5x, y, z, 1).
        ASSERT_EQ(device->SetVertexShaderConstantF(0, columns, 4), S_OK);
    }
    void TearDown() override
    {
        // Unbinding comes first, so the shader is no longer the device's current one when the test
        // drops its reference.
        device->SetVertexShader(nullptr);
        // TearDown also runs after a failed assertion in SetUp, when either pointer may still be
        // null.
        if (shader)
            shader->Release();
        if (declaration)
            declaration->Release();
        DeviceTest::TearDown();
    }

    // Draws with whatever shader and vertex format the caller has bound. A failed assertion here
    // leaves only this helper, and the calling test goes on.
    void DrawQuad(D3DCOLOR colour)
    {
        // Clip-space rectangle x in [-1, 1], y in [-1, 0]: halved by the shader.
        const ColourVertex quad[4] = {{-1, 0, 0.5f, colour},
                                      {1, 0, 0.5f, colour},
                                      {-1, -1, 0.5f, colour},
                                      {1, -1, 0.5f, colour}};
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), S_OK);
    }

    IDirect3DVertexDeclaration9* declaration = nullptr;
    IDirect3DVertexShader9* shader = nullptr;
};

TEST_F(DeviceShaderTest, DrawsThroughTheShaderOutputs)
{
    device->SetVertexDeclaration(declaration);
    device->SetVertexShader(shader);
    DrawQuad(0xFF336699u);
    // The colour element reads as (R, G, B, A); x halved: columns 200..599.
    EXPECT_EQ(Pixel(400, 450), 0x336699u);
    EXPECT_EQ(Pixel(200, 450), 0x336699u);
    EXPECT_EQ(Pixel(199, 450), 0u);
    EXPECT_EQ(Pixel(599, 450), 0x336699u);
    EXPECT_EQ(Pixel(600, 450), 0u);
    // The top edge, y = 0, maps to row 300 of 600, so row 299 is the first one left clear.
    EXPECT_EQ(Pixel(400, 299), 0u);
}

TEST_F(DeviceShaderTest, UnwrittenFogMeansNoFog)
{
    // The shader never writes oFog. With white fog enabled, a missing factor taken as full fog
    // would turn the pixel white instead of leaving the vertex colour.
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    device->SetRenderState(D3DRS_FOGCOLOR, 0x00FFFFFFu);
    device->SetVertexDeclaration(declaration);
    device->SetVertexShader(shader);
    DrawQuad(0xFF336699u);
    EXPECT_EQ(Pixel(400, 450), 0x336699u);
}

TEST_F(DeviceShaderTest, NullShaderReturnsToFixedFunction)
{
    device->SetVertexDeclaration(declaration);
    device->SetVertexShader(shader);
    device->SetVertexShader(nullptr);
    device->SetFVF(kColourFvf);
    // Column 100 tells the two paths apart: the shader's quad would start at column 200.
    DrawQuad(0xFF336699u);
    // Fixed function with identity transforms: x not halved.
    EXPECT_EQ(Pixel(100, 450), 0x336699u);
    // Starts non-null, so the null seen afterwards must have been written by GetVertexShader.
    IDirect3DVertexShader9* bound = shader;
    device->GetVertexShader(&bound);
    EXPECT_EQ(bound, nullptr);
}

TEST_F(DeviceShaderTest, ConstantsOutOfRangeAreRefused)
{
    const float v[4] = {};
    // Register 255 is the last of 256, so one register fits there and none at 256.
    EXPECT_EQ(device->SetVertexShaderConstantF(255, v, 1), S_OK);
    EXPECT_EQ(device->SetVertexShaderConstantF(256, v, 1), D3DERR_INVALIDCALL);
    // c0 still holds the fixture's 0.5, which shows that the refused write of zeros did not wrap
    // round to register 0.
    float back[8] = {};
    EXPECT_EQ(device->GetVertexShaderConstantF(0, back, 2), S_OK);
    EXPECT_EQ(back[0], 0.5f);
}

TEST_F(DeviceShaderTest, MalformedStreamsFailCleanly)
{
    // Each stream has one defect and a proper end token: a 2.0 version, an opcode outside the
    // instruction set, and a mov from v3 without a dcl.
    const DWORD wrongVersion[] = {0xFFFE0200u, 0x0000FFFFu};
    const DWORD unknownOpcode[] = {0xFFFE0101u, 0x00000063u, 0x0000FFFFu};
    const DWORD readsUndeclared[] = {0xFFFE0101u, 0x00000001u, 0xD00F0000u, 0x90E40003u,
                                     0x0000FFFFu};
    for (const DWORD* tokens : {wrongVersion, unknownOpcode, readsUndeclared}) {
        // A non-null marker that is never dereferenced; it proves that a failed creation clears
        // the output pointer.
        IDirect3DVertexShader9* bad = reinterpret_cast<IDirect3DVertexShader9*>(1);
        EXPECT_EQ(device->CreateVertexShader(tokens, &bad), D3DERR_INVALIDCALL);
        EXPECT_EQ(bad, nullptr);
    }
    IDirect3DVertexShader9* none = nullptr;
    EXPECT_EQ(device->CreateVertexShader(nullptr, &none), D3DERR_INVALIDCALL);
}

TEST_F(DeviceShaderTest, DeclarationsAreValidated)
{
    const D3DVERTEXELEMENT9 badType[] = {{0, 0, 99, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    // The offsets 0 and 12 do not overlap, so the repeated position usage with the same index is
    // the only ground for refusal.
    const D3DVERTEXELEMENT9 twice[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                       {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                       D3DDECL_END()};
    IDirect3DVertexDeclaration9* out = nullptr;
    EXPECT_EQ(device->CreateVertexDeclaration(badType, &out), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CreateVertexDeclaration(twice, &out), D3DERR_INVALIDCALL);
    EXPECT_EQ(out, nullptr);
    UINT count = 0;
    // A null array asks for the count alone, which includes the end marker: two elements plus one.
    ASSERT_EQ(declaration->GetDeclaration(nullptr, &count), S_OK);
    EXPECT_EQ(count, 3u);
}

TEST_F(DeviceShaderTest, ShaderKeepsItsTokens)
{
    UINT size = 0;
    // A null buffer asks for the size in bytes, version and end tokens included: 27 tokens of 4
    // bytes make 108.
    ASSERT_EQ(shader->GetFunction(nullptr, &size), S_OK);
    EXPECT_EQ(size, sizeof kPassThrough);
}

} // namespace
