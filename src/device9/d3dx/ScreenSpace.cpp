/*
 * Draws textured rectangles in pixel units through the fixed-function pipeline and leaves the
 * caller's device state as it was. SavedState::Begin reads the current values of the states it is
 * about to change, then sets its own along with a pixel-sized projection; DrawScreenRectangle
 * relies on that setup and may be called repeatedly; End writes the saved values back. The tables
 * of constants drive both saving and restoring, so entry i of a table and entry i of the matching
 * saved array belong together.
 */
#include "device9/d3dx/ScreenSpace.h"

#include <cstring>

namespace d3dx {
namespace {

struct StateValue {
    D3DRENDERSTATETYPE state;
    DWORD value;
};

// Blends by source alpha with depth, stencil, fog, lighting and culling off. The alpha test
// (greater than 0) skips fully transparent pixels. A state added here is saved and restored as
// well, but the renderStates array must grow with it or the assertion in Begin stops the build.
constexpr StateValue kRenderStates[] = {
    {D3DRS_ZENABLE, D3DZB_FALSE},
    {D3DRS_FILLMODE, D3DFILL_SOLID},
    {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
    {D3DRS_ALPHATESTENABLE, TRUE},
    {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
    {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
    {D3DRS_CULLMODE, D3DCULL_NONE},
    {D3DRS_ALPHAREF, 0},
    {D3DRS_ALPHAFUNC, D3DCMP_GREATER},
    {D3DRS_ALPHABLENDENABLE, TRUE},
    {D3DRS_FOGENABLE, FALSE},
    {D3DRS_SPECULARENABLE, FALSE},
    {D3DRS_RANGEFOGENABLE, FALSE},
    {D3DRS_LIGHTING, FALSE},
    {D3DRS_COLORWRITEENABLE, 0xF},
    {D3DRS_BLENDOP, D3DBLENDOP_ADD},
    {D3DRS_STENCILENABLE, FALSE},
};

struct StageValue {
    DWORD stage;
    D3DTEXTURESTAGESTATETYPE type;
    DWORD value;
};

// Stage 0 multiplies texture and diffuse for both colour and alpha; disabling stage 1 ends the
// chain there, whatever the caller had set in later stages.
constexpr StageValue kStageStates[] = {
    {0, D3DTSS_COLOROP, D3DTOP_MODULATE}, {0, D3DTSS_COLORARG1, D3DTA_TEXTURE},
    {0, D3DTSS_COLORARG2, D3DTA_DIFFUSE}, {0, D3DTSS_ALPHAOP, D3DTOP_MODULATE},
    {0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE}, {0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE},
    {0, D3DTSS_TEXCOORDINDEX, 0},         {1, D3DTSS_COLOROP, D3DTOP_DISABLE},
};

struct SamplerValue {
    D3DSAMPLERSTATETYPE type;
    DWORD value;
};

// The filters are those of the Sampling asked for (point here).
constexpr SamplerValue kSamplerStates[] = {
    {D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP}, {D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP},
    {D3DSAMP_MAGFILTER, D3DTEXF_POINT},    {D3DSAMP_MINFILTER, D3DTEXF_POINT},
    {D3DSAMP_MIPFILTER, D3DTEXF_NONE},
};

D3DMATRIX Identity()
{
    D3DMATRIX m = {};
    for (int i = 0; i < 4; ++i)
        m.m[i][i] = 1.0f;
    return m;
}

struct ScreenVertex {
    float x, y, z;
    float u, v;
};
// The size is also the stride of the draw call and must match D3DFVF_XYZ | D3DFVF_TEX1: 12 bytes
// of position and 8 of texture coordinates.
static_assert(sizeof(ScreenVertex) == 20);

// The same with a diffuse colour, for colours other than white.
struct ColouredScreenVertex {
    float x, y, z;
    // The colour has to sit between position and texture coordinates, the order a flexible vertex
    // format prescribes.
    D3DCOLOR colour;
    float u, v;
};
static_assert(sizeof(ColouredScreenVertex) == 24);

} // namespace

// Does nothing when already begun, as a second pass would save the drawing state over the caller's
// values. The target gets no extra reference, so it must stay alive until End.
void SavedState::Begin(IDirect3DDevice9* target, Sampling sampling)
{
    if (device || !target)
        return;
    device = target;
    static_assert(std::size(kRenderStates) == std::tuple_size_v<decltype(renderStates)>);
    static_assert(std::size(kStageStates) == std::tuple_size_v<decltype(stageStates)>);
    static_assert(std::size(kSamplerStates) == std::tuple_size_v<decltype(samplerStates)>);
    // Everything is read before the first Set call below; mixing the two would save values that
    // were already changed.
    for (size_t i = 0; i < renderStates.size(); ++i)
        device->GetRenderState(kRenderStates[i].state, &renderStates[i]);
    for (size_t i = 0; i < stageStates.size(); ++i)
        device->GetTextureStageState(kStageStates[i].stage, kStageStates[i].type, &stageStates[i]);
    for (size_t i = 0; i < samplerStates.size(); ++i)
        device->GetSamplerState(0, kSamplerStates[i].type, &samplerStates[i]);
    device->GetTransform(D3DTS_WORLD, &world);
    device->GetTransform(D3DTS_VIEW, &view);
    device->GetTransform(D3DTS_PROJECTION, &projection);
    device->GetFVF(&fvf);
    // The declaration, shader and texture getters each add a reference to what they return. End
    // releases them, so a Begin without its End would keep those objects alive.
    device->GetVertexDeclaration(&declaration);
    device->GetVertexShader(&shader);
    device->GetTexture(0, &texture);

    for (const StateValue& s : kRenderStates)
        device->SetRenderState(s.state, s.value);
    for (const StageValue& s : kStageStates)
        device->SetTextureStageState(s.stage, s.type, s.value);
    for (const SamplerValue& s : kSamplerStates)
        device->SetSamplerState(0, s.type, s.value);
    // Runs after the table, whose point filters it replaces. End still restores both, since they
    // are saved through the same table.
    if (sampling == Sampling::Linear) {
        device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    }

    D3DVIEWPORT9 viewport = {0, 0, 800, 600, 0.0f, 1.0f};
    device->GetViewport(&viewport);
    // A viewport of zero size counts as 1, which keeps the divisions below defined.
    const double w = viewport.Width ? viewport.Width : 1;
    const double h = viewport.Height ? viewport.Height : 1;
    // Object x maps to clip (x - 0.5) * 2 / w - 1, so that the pixel centre i
    // (screen x = i) is the object point i + 0.5; y likewise, downwards.
    D3DMATRIX ortho = {};
    // With a width of 800 the scale is 0.0025 and the offset -1.00125, so x = 10 lands at 9.5 on
    // the screen, half a pixel before the centre of pixel 10. A quad from 10 to 13 thus covers
    // exactly pixels 10, 11 and 12, and at one texel per pixel the samples fall on texel centres.
    ortho.m[0][0] = float(2.0 / w);
    ortho.m[1][1] = float(-2.0 / h);
    ortho.m[2][2] = 1.0f;
    ortho.m[3][0] = float(-1.0 - 1.0 / w);
    ortho.m[3][1] = float(1.0 + 1.0 / h);
    ortho.m[3][3] = 1.0f;
    const D3DMATRIX identity = Identity();
    device->SetTransform(D3DTS_WORLD, &identity);
    device->SetTransform(D3DTS_VIEW, &identity);
    device->SetTransform(D3DTS_PROJECTION, &ortho);
    // Without a vertex shader the device applies the three matrices set above.
    device->SetVertexShader(nullptr);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
}

// Does nothing without a Begin, so cleanup code may call it at any time.
void SavedState::End()
{
    if (!device)
        return;
    for (size_t i = 0; i < renderStates.size(); ++i)
        device->SetRenderState(kRenderStates[i].state, renderStates[i]);
    for (size_t i = 0; i < stageStates.size(); ++i)
        device->SetTextureStageState(kStageStates[i].stage, kStageStates[i].type, stageStates[i]);
    for (size_t i = 0; i < samplerStates.size(); ++i)
        device->SetSamplerState(0, kSamplerStates[i].type, samplerStates[i]);
    device->SetTransform(D3DTS_WORLD, &world);
    device->SetTransform(D3DTS_VIEW, &view);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    // The layout slot holds either a declaration or an FVF: put back whichever it was.
    if (declaration) {
        device->SetVertexDeclaration(declaration);
        declaration->Release();
        declaration = nullptr;
    } else {
        device->SetFVF(fvf);
    }
    // The saved reference is given up after the device has the shader again, so the shader cannot
    // disappear in between. The texture below follows the same order.
    device->SetVertexShader(shader);
    if (shader) {
        shader->Release();
        shader = nullptr;
    }
    device->SetTexture(0, texture);
    if (texture) {
        texture->Release();
        texture = nullptr;
    }
    // Marks the object as free, so that Begin can be used again.
    device = nullptr;
}

// Needs an open SavedState::Begin, which supplies the projection, blending and sampler states. The
// rectangle covers x to x + width and y to y + height, with (u0, v0) at its top left and (u1, v1)
// at its bottom right.
void DrawScreenRectangle(IDirect3DDevice9* device, IDirect3DTexture9* texture, float x, float y,
                         float width, float height, float u0, float v0, float u1, float v1,
                         D3DCOLOR colour)
{
    const float x1 = float(double(x) + width);
    const float y1 = float(double(y) + height);
    device->SetTexture(0, texture);
    // White needs no vertex colour: without one the diffuse colour is white.
    if (colour == 0xFFFFFFFF) {
        const ScreenVertex quad[4] = {
            {x, y, 0.0f, u0, v0},
            {x1, y, 0.0f, u1, v0},
            {x, y1, 0.0f, u0, v1},
            {x1, y1, 0.0f, u1, v1},
        };
        // The layout is set for each quad because the one before may have used the other vertex
        // type. The corners run top left, top right, bottom left, bottom right, so the strip's two
        // triangles share the diagonal. DrawPrimitiveUP is done with the array when it returns, so
        // it can live on the stack.
        device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ScreenVertex));
        return;
    }
    const ColouredScreenVertex quad[4] = {
        {x, y, 0.0f, colour, u0, v0},
        {x1, y, 0.0f, colour, u1, v0},
        {x, y1, 0.0f, colour, u0, v1},
        {x1, y1, 0.0f, colour, u1, v1},
    };
    // Here the vertex colour reaches stage 0 as the diffuse input, so a colour of 0x80FFFFFF draws
    // the texture at about half its alpha.
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ColouredScreenVertex));
}

} // namespace d3dx
